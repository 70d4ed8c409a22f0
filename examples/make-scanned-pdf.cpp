// Writes a scanned-like PDF of German text pages for examples and benchmarks.
//
//   make-scanned-pdf OUT.pdf KINDS [DPI] [a4|a5|a6]
//
// KINDS has one letter per page: g = grey scan (JPEG), c = colour scan (JPEG),
// b = bilevel scan (CCITT G4), t = page with a text layer. Every page is filled with text. Scans are rendered at
// DPI (default 200).
#include "ScannedDocument_fixture.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make-scanned-pdf OUT.pdf KINDS [DPI] [a4|a5|a6]\n";
    return 2;
  }
  const std::string Kinds = argv[2];
  const int Dpi = argc > 3 ? std::atoi(argv[3]) : 200;
  const std::string Size = argc > 4 ? argv[4] : "a4";
  ocrrun::TPageSize Page{595, 842};
  if (Size == "a5") Page = {420, 595};
  if (Size == "a6") Page = {298, 420};

  std::vector<ocrrun::TPageContent> Pages;
  for (size_t i = 0; i < Kinds.size(); ++i) {
    // Full pages, as a letter would be: 14 pt lines between margins of 72 pt.
    const int Lines = static_cast<int>((Page.Height - 144) / 14);
    const std::string Text = ocrrun::GermanPageText(static_cast<int>(i) + 1, Lines);
    switch (Kinds[i]) {
      case 'g': Pages.push_back({ocrrun::TPageKind::GreyScan, Text}); break;
      case 'b': Pages.push_back({ocrrun::TPageKind::BilevelScan, Text}); break;
      case 'c': Pages.push_back({ocrrun::TPageKind::ColourScan, Text}); break;
      case 't': Pages.push_back({ocrrun::TPageKind::Text, Text}); break;
      default: std::cerr << "unknown page kind '" << Kinds[i] << "'\n"; return 2;
    }
  }
  try {
    ocrrun::WriteScannedDocument(argv[1], Pages, Dpi, Page);
  } catch (const std::exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
  return 0;
}
