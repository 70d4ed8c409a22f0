// Conversion of a finished PDF to PDF/A-1b through the PDF library.
#pragma once

#include "Classes.h"
#include "TPDF.h"

#include <string>

namespace FolivantProcessor::PDFA {

// The maker's web address, written as the company entry of every PDF/A document.
extern const char* const MakerWebAddress;

bool ConvertToPdfA(const std::string& Source, const std::string& Destination, const rtl::TStringList& Info);
bool ConvertWithConformance(dynapdf::TPDF& PDF, dynapdf::TConformanceType Type, const std::string& Source,
                            const std::string& Destination, const rtl::TStringList& Info);

int32_t PdfErrorToDebugOutput(const void* Data, int32_t ErrCode, const char* ErrMessage, int32_t ErrType);
int32_t ReplaceMissingFont(const void* Data, int32_t PDFFont, const char* FontName, int32_t Style, int32_t StdFontIndex,
                           bool IsSymbolFont);
int32_t ReplaceIccProfileByType(const void* Data, dynapdf::TICCProfileType Type, int32_t ColorSpace);

// Folder of the running program without a trailing delimiter.
std::string GetApplicationDir();
// Removes one trailing path delimiter ("/"), if there is one.
std::string StripTrailingBackslash(const std::string& S);

}  // namespace FolivantProcessor::PDFA
