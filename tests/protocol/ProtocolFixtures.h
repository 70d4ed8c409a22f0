// Small scan-protocol texts for the tests.
#pragma once

#include "SysUtils.h"

#include <string>

namespace fvtest {

// RootAttributes go into the root tag as raw text, for example R"(Version="1" DocumentID="D")".
// Body sits between newlines under an XML declaration for UTF-8.
inline std::string Protocol(const std::string& RootAttributes, const std::string& Body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FolivantScanprotokoll " + RootAttributes + ">\n" + Body +
         "\n</FolivantScanprotokoll>\n";
}

// Passing "" as ImageID gives an attribute that is present but empty.
inline std::string ScannedPage(const std::string& Number, const std::string& ImageID = "img") {
  return "<Page PDFPage=\"" + Number + "\" Status=\"GescannteSeite\" ImageID=\"" + ImageID + "\"/>";
}

inline std::string ScanRun(const std::string& Captured, const std::string& Blank) {
  return "<ScanRun CapturedPages=\"" + Captured + "\" BlankPagesRemoved=\"" + Blank + "\"/>";
}

inline std::string Entry(const std::string& Name, const std::string& Value) {
  return "<Attribute IndexName=\"" + Name + "\"><Value>" + Value + "</Value></Attribute>";
}

// A valid protocol of Pages scanned pages.
inline std::string ValidProtocol(int Pages) {
  // Pages are numbered 1 to Pages with ImageIDs scan-1 and so on. With 0 the list is empty and
  // OutputPages is "0". The one run captures Pages pages with no blanks removed.
  std::string List;
  for (int I = 1; I <= Pages; ++I) List += ScannedPage(std::to_string(I), "scan-" + std::to_string(I));
  return Protocol("Version=\"1\" DocumentID=\"DOC-1\" OutputPages=\"" + std::to_string(Pages) + "\"",
                  "<Attributes>" + Entry("Folv-Scanner", "Testscanner") + "</Attributes>\n<OutputPages>" + List +
                      "</OutputPages>\n<ScanRuns>" + ScanRun(std::to_string(Pages), "0") + "</ScanRuns>");
}

// Returning Path lets the write nest inside a LoadFromFile call.
inline std::string WriteText(const std::string& Path, const std::string& Text) {
  rtl::WriteFileBytes(Path, Text);
  return Path;
}

}  // namespace fvtest
