// Source PDFs that each break one PDF/A-1 rule, for the conversion tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fvtest {

struct TPdfA1Source {
  std::string Name;        // also the file name, without ".pdf"
  std::string BrokenRule;  // the rule name of PdfA1Violations that the source breaks
  std::string Text;        // text that must survive the conversion
};

inline void PrintTo(const TPdfA1Source& S, std::ostream* Out) { *Out << S.Name; }

// The sources written by WritePdfA1Source, one per broken rule.
const std::vector<TPdfA1Source>& PdfA1Sources();
// Writes the named source into Dir and answers its path.
std::string WritePdfA1Source(const std::string& Name, const std::string& Dir);

// A text page with one 40 x 20 image in Space ("/DeviceRGB", "/DeviceCMYK",
// "/DeviceGray", or "/ICCBased" with the profile file IccProfile).
void WriteImageDocument(const std::string& Path, const std::string& Space, const std::string& IccProfile = "");
// Data encoded with LZW (9-bit codes; short data only) and a JPEG 2000 file of
// an RGB test pattern, for sources with filters PDF/A-1 forbids.
std::string LzwEncode(const std::string& In);
std::string Jp2Image(int W, int H);
// A text page whose font is the non-embedded BaseFont (a WinAnsi Type 1 font).
void WriteFontDocument(const std::string& Path, const std::string& BaseFont);

}  // namespace fvtest
