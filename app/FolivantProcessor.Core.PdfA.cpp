#include "FolivantProcessor.Core.h"
#include "SysUtils.h"

namespace FolivantProcessor {

void ConvertToPdfA1bInPlace(const std::string&) {
  throw rtl::Exception("PDF/A-1b-Konvertierung ist in dieser Version nicht verfuegbar.");
}

}  // namespace FolivantProcessor
