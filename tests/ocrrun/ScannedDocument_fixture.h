// Scanned-like test documents: pages of German text rendered to images and
// wrapped as image-only pages, with optional pages that keep a text layer.
#pragma once

#include <string>
#include <vector>

namespace ocrrun {

enum class TPageKind { GreyScan, BilevelScan, ColourScan, Text };

struct TPageContent {
  TPageKind Kind = TPageKind::GreyScan;
  std::string Text;  // lines separated by '\n'
};

// A few lines of German text, different for every page number; with MinLines, as
// many paragraphs as it takes to reach that many lines.
std::string GermanPageText(int PageNumber, int MinLines = 0);

// Page size in points of every page the writer makes (A6 keeps OCR fast).
struct TPageSize {
  double Width = 298;
  double Height = 420;
};

// Writes a document with one page per content entry. Scanned pages are rendered at
// ScanDpi: grey and colour pages (blue ink on cream paper) as JPEG, bilevel pages as CCITT G4.
void WriteScannedDocument(const std::string& Path, const std::vector<TPageContent>& Pages, int ScanDpi = 200,
                          TPageSize Size = {});

// Shorthand: Count grey scans of GermanPageText(1..Count).
void WriteScannedDocument(const std::string& Path, int Count, int ScanDpi = 200, TPageSize Size = {});

}  // namespace ocrrun
