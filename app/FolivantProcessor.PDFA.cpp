/*
 * The PDF/A conversion entry point: every call raises an exception, whatever the arguments.
 */
#include "FolivantProcessor.PDFA.h"
#include "SysUtils.h"

namespace FolivantProcessor::PDFA {

const char* const MakerWebAddress = "https://www.kestrin-software.de";

bool ConvertToPdfA(const std::string&, const std::string&, const rtl::TStringList&) {
  throw rtl::Exception("PDF/A-1b-Konvertierung ist in dieser Version nicht verfuegbar.");
}

}  // namespace FolivantProcessor::PDFA
