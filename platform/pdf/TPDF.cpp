#include "TPDF.h"
#include "TPDF.State.h"

#include "SysUtils.h"

namespace dynapdf {

TPDF::TPDF(const std::string& LibName) { throw rtl::Exception("Error: Cannot find " + LibName); }
TPDF::~TPDF() = default;

}  // namespace dynapdf
