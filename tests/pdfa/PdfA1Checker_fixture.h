// The parts of the PDF/A-1b rule checker, shared by its source files. Each
// finding names its rule family (as PdfA1Violations documents) and the rule id
// of the public PDF/A-1b validation profile ("6.1.7-t02").
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fvtest::pdfa1 {

using QOH = QPDFObjectHandle;

std::string StreamBytes(QOH Stream, qpdf_stream_decode_level_e Level = qpdf_dl_all);
// Every object reachable from the trailer, arrays included, each once.
void WalkAll(QPDF& Doc, const std::function<void(QOH)>& Visit);
// Every dictionary and stream reachable from the trailer, each once.
void Walk(QPDF& Doc, const std::function<void(QOH)>& Visit);
std::string NameOf(QOH H);  // the name, or "" when H is no name
QOH DictOf(QOH H);          // the stream dictionary of a stream, else H

// The text a font's codes were shown with, gathered by the content scan.
struct TFontUse {
  QOH Font;
  std::set<unsigned> Codes;  // character codes (two-byte codes for Type 0 fonts)
  bool Visible = false;      // shown with a rendering mode other than 3
};

struct TChecker {
  std::string Path;
  std::string File;  // the whole file
  QPDF Doc;
  std::vector<std::string> Findings;
  int IntentComponents = 0;  // of the PDF/A-1 output intent; 0 = none
  std::map<QPDFObjGen, TFontUse> FontUses;

  void Add(const std::string& Family, const std::string& Id, const std::string& What);

  void Syntax();        // header, trailer, cross-reference table, objects, streams
  void Limits();        // implementation limits of objects
  void OutputIntent();  // must run before the colour checks
  void Graphics();      // colour spaces, images, XObjects, graphics states, transparency
  void Content();       // content streams of pages, forms and appearances
  void Fonts();         // after Content: glyphs and widths are checked where they are used
  void Interactive();   // annotations, actions, forms, embedded files, optional content
  void Metadata();      // XMP and the document information

  // Colour-space family of a space: 1 grey, 3 RGB, 4 CMYK, 0 none (device
  // independent or a pattern); Resources resolve named spaces.
  int SpaceFamily(QOH Space, QOH Resources, int Depth = 0);
  // Reports device colour of family F used without a matching output intent
  // (and without a default space in Resources).
  void DeviceColour(int F, QOH Resources, const std::string& Where);
  void IccProfile(QOH Stream, bool Output);
};

// Limits and hexadecimal strings of one token, in the file or in a content stream.
void CheckToken(TChecker& C, const QPDFTokenizer::Token& T);

}  // namespace fvtest::pdfa1
