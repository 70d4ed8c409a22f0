// A conforming PDF/A-1b document to break one rule at a time: a text page set
// in embedded Liberation Sans, an sRGB output intent, and XMP that identifies
// PDF/A-1b and agrees with the document information.
#pragma once

#include <qpdf/QPDF.hh>

#include <functional>
#include <string>
#include <vector>

namespace fvtest {

struct TRuleDoc {
  using QOH = QPDFObjectHandle;
  TRuleDoc(QPDF& Pdf, QOH Page) : Pdf(Pdf), Page(Page) {}
  QPDF& Pdf;
  QOH Page;
  // The rdf:Description of the XMP packet, written after the changes; empty
  // leaves the document without metadata.
  std::string Xmp;
  std::string XmpPacketBegin = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  bool XmpCompressed = false;
  bool Encrypt = false;
  bool ObjectStreams = false;
  bool Linearize = false;
  // Edits of the written bytes; they must keep every offset.
  std::vector<std::function<void(std::string&)>> Raw;

  QOH Resources(const char* Kind);  // the page's resource subdictionary, made on demand
  void Paint(const std::string& Content);
  QOH Stream(const std::string& Data, const std::string& Dict = "<< >>");
  QOH Form(const std::string& Content, const std::string& Dict = "<< >>");
  // An 8-bit image of W x H pixels, painted at the top of the page.
  QOH Image(const std::string& Space, int Components, int Bits = 8, const std::string& Dict = "<< >>");
  // An annotation on the page; WithAppearance gives it an /AP /N stream.
  QOH Annot(const std::string& Dict, bool WithAppearance = true);
  // A text field's widget; FieldType as /FT (empty: none).
  QOH Widget(const std::string& FieldType, const std::string& Dict = "<< >>", bool WithAppearance = true);
  // A text field "parent" whose only kid is Widget (which gives up its own /FT and
  // /T); the form lists the parent alone.
  QOH ParentField(QOH Widget);
  // Embedded Liberation Sans as a simple TrueType font (WinAnsi, right widths),
  // used by text painted with it; Symbolic keeps one (3,0) cmap and no /Encoding.
  QOH TrueType(bool Symbolic = false);
  // Moves the page font /F1's program to /FontFile3, marked as OpenType.
  void F1ProgramAsOpenType();
  // A Type 0 font /F0 over Liberation Sans as CIDFontType2 with identity maps
  // and the glyphs' widths;
  // Encoding is the CMap (a name or an embedded CMap stream).
  QOH Type0(QOH Encoding);
  // An embedded CMap stream mapping every two-byte code to CIDs from FirstCid.
  QOH CMap(const std::string& Ordering, int WModeInDict, int WModeInStream, long long FirstCid = 0);
  void ReplaceOutputIntent(const std::string& IccFile);  // "" removes it
  void Info(const std::string& Key, const std::string& Value);
  static std::string Icc(const std::string& Name);  // a profile of the program's ICC folder
};

// Writes the document after Change, then applies its raw edits.
void WriteRuleFixture(const std::string& Path, const std::function<void(TRuleDoc&)>& Change);

// Replaces the first Find after From with Replace, which must be as long.
void ReplaceSameLength(std::string& Bytes, const std::string& Find, const std::string& Replace, size_t From = 0);

}  // namespace fvtest
