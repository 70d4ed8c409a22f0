#include "FolivantProcessor.Core.h"
#include "SysUtils.h"

namespace FolivantProcessor {

void RunOcr(const std::string&, const std::string&, const std::string&, const std::string&,
            const TProcessorProgress&) {
  throw rtl::Exception("OCR ist in dieser Version nicht verfuegbar.");
}

}  // namespace FolivantProcessor
