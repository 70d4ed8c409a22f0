#include "FolivantProcessor.Core.h"
#include "SysUtils.h"

namespace FolivantProcessor {

void RewritePdf(const std::string&, const std::string&, const std::string&, int, bool, const TProcessorProgress&,
                int, int) {
  throw rtl::Exception("PDF-Verarbeitung ist in dieser Version nicht verfuegbar.");
}

}  // namespace FolivantProcessor
