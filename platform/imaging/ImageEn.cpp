#include "ImageEn.h"

namespace imageen {

bool IEInitializeIEVision(const std::string&, bool) { return true; }

}  // namespace imageen
