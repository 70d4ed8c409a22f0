/*
 * Builds PDF/A-1b test files for tests that each break one rule. WriteRuleFixture writes a plain
 * text page and reopens it with qpdf inside a TRuleDoc. It gives the document base XMP, an
 * embedded Liberation Sans TrueType font as /F1 and an sRGB output intent, and only then calls the
 * test's Change. Afterwards it wraps the XMP in a metadata stream, writes the file with options
 * chosen by TRuleDoc's flags, and applies the raw byte edits last. TRuleDoc's helpers add
 * resources, content, images, annotations, fields, fonts and CMaps to the one page and the
 * catalog. ReplaceSameLength keeps raw edits from moving any offset.
 */
#include "PdfA1RuleFixtures_fixture.h"

#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <stdexcept>

namespace fvtest {

namespace {

using QOH = QPDFObjectHandle;

// A fixed system path read by Widths, TrueType and Type0; Widths throws when FreeType cannot open
// it.
const char* const LiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Big-endian reads, as TrueType tables store them; at() throws std::out_of_range rather than
// reading past the end of the font.
unsigned Get16(const std::string& B, size_t At) {
  return static_cast<unsigned char>(B.at(At)) << 8 | static_cast<unsigned char>(B.at(At + 1));
}
unsigned long Get32(const std::string& B, size_t At) { return (Get16(B, At) << 16) | Get16(B, At + 2); }
void Put16(std::string& B, size_t At, unsigned V) {
  B.at(At) = static_cast<char>(V >> 8);
  B.at(At + 1) = static_cast<char>(V & 0xFF);
}

// The font program with a single cmap subtable: its (3,1) subtable, relabelled
// (3,0) as symbolic fonts have it.
std::string WithOneSymbolCmap(std::string Font) {
  // The table directory starts at byte 12 with 16-byte records (tag, checksum, offset, length), so
  // the cmap offset sits at Record+8. Inside cmap, the subtable count is at +2, and 8-byte
  // encoding records (platform, encoding, offset) start at +4.
  const unsigned Tables = Get16(Font, 4);
  for (unsigned T = 0; T < Tables; ++T) {
    const size_t Record = 12 + 16 * T;
    if (Font.compare(Record, 4, "cmap") != 0) continue;
    const size_t Cmap = Get32(Font, Record + 8);
    const unsigned Subtables = Get16(Font, Cmap + 2);
    for (unsigned S = 0; S < Subtables; ++S) {
      const size_t Sub = Cmap + 4 + 8 * S;
      if (Get16(Font, Sub) != 3 || Get16(Font, Sub + 2) != 1) continue;
      // The (3,1) subtable's offset is saved before the first record is overwritten.
      const std::string Offset = Font.substr(Sub + 4, 4);
      // The count becomes 1 and the first record becomes platform 3, encoding 0, pointing at the
      // (3,1) data. Later records keep their bytes but lie beyond the declared count. The font's
      // length does not change.
      Put16(Font, Cmap + 2, 1);
      Put16(Font, Cmap + 4, 3);
      Put16(Font, Cmap + 6, 0);
      Font.replace(Cmap + 8, 4, Offset);
      return Font;
    }
  }
  throw std::runtime_error("no (3,1) cmap in the fixture font");
}

// Advance widths in thousandths of an em: of the ASCII codes 32..126, or
// (Glyphs) of every glyph in glyph order.
QOH Widths(bool Glyphs) {
  // FT_LOAD_NO_SCALE gives advances in font units; these are scaled by 1000 / units_per_EM and
  // rounded, so 1139 units at 2048 per em give lround(556.15) = 556. Without Glyphs, 95 entries
  // cover codes 32..126, matching TrueType's /FirstChar and /LastChar, and a character with no
  // glyph maps to glyph 0. A failing FT_Get_Advance leaves A at 0.
  FT_Library Lib;
  FT_Face Face;
  FT_Init_FreeType(&Lib);
  if (FT_New_Face(Lib, LiberationSans, 0, &Face)) throw std::runtime_error("cannot read the fixture font");
  QOH Widths = QOH::newArray();
  const unsigned Count = Glyphs ? static_cast<unsigned>(Face->num_glyphs) : 95;
  for (unsigned I = 0; I < Count; ++I) {
    FT_Fixed A = 0;
    FT_Get_Advance(Face, Glyphs ? I : FT_Get_Char_Index(Face, 32 + I), FT_LOAD_NO_SCALE, &A);
    Widths.appendItem(QOH::newInteger(std::lround(A * 1000.0 / Face->units_per_EM)));
  }
  FT_Done_Face(Face);
  FT_Done_FreeType(Lib);
  return Widths;
}

// The metrics are fixed; only the flags and the program vary. The program becomes a new /FontFile2
// stream, and the descriptor is returned indirect.
QOH Descriptor(QPDF& Pdf, long long Flags, const std::string& Program) {
  QOH D = QOH::parse(
      "<< /Type /FontDescriptor /FontName /LiberationSans /FontBBox [-544 -303 1302 980] /ItalicAngle 0 "
      "/Ascent 905 /Descent -212 /CapHeight 688 /StemV 80 >>");
  D.replaceKey("/Flags", QOH::newInteger(Flags));
  D.replaceKey("/FontFile2", Pdf.newStream(Program));
  return Pdf.makeIndirectObject(D);
}

// The description every document starts with. Its dc:title equals the /Title the plain document
// gets in WriteRuleFixture, and tests edit it as text through D.Xmp.
const char* const BaseXmp =
    "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
    "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Rule fixture</rdf:li></rdf:Alt></dc:title>\n"
    "</rdf:Description>";

}  // namespace

// Reads the page's /Resources directly, so the page must have one. Kind is replaced only when
// absent or not a dictionary, so repeated calls return the same subdictionary.
QOH TRuleDoc::Resources(const char* Kind) {
  QOH R = Page.getKey("/Resources");
  if (!R.getKey(Kind).isDictionary()) R.replaceKey(Kind, QOH::newDictionary());
  return R.getKey(Kind);
}

// The existing /Contents, whether one stream or an array, becomes an array with the new stream
// last. Content streams run in order, so Content paints over earlier ones, and state set by an
// earlier Paint, such as a gs, still applies.
void TRuleDoc::Paint(const std::string& Content) {
  QOH Old = Page.getKey("/Contents");
  QOH Array = Old.isArray() ? Old : QOH::newArray();
  if (!Old.isArray()) Array.appendItem(Old);
  Array.appendItem(Pdf.newStream(Content));
  Page.replaceKey("/Contents", Array);
}

// Data is stored unfiltered, and each entry of Dict is copied over the stream dictionary,
// replacing keys of the same name.
QOH TRuleDoc::Stream(const std::string& Data, const std::string& Dict) {
  QOH S = Pdf.newStream(Data);
  QOH D = QOH::parse(Dict);
  for (auto& Key : D.getKeys()) S.getDict().replaceKey(Key, D.getKey(Key));
  return S;
}

// Form XObject defaults with a 100 x 100 box; entries of Dict such as /Group or /Ref are added or
// replace the defaults.
QOH TRuleDoc::Form(const std::string& Content, const std::string& Dict) {
  QOH F = Stream(Content, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>");
  QOH D = QOH::parse(Dict);
  for (auto& Key : D.getKeys()) F.getDict().replaceKey(Key, D.getKey(Key));
  return F;
}

// Data is W*H*Components*Bits/8 bytes, rounded down: 96 for 8-bit RGB, 4 for a 1-bit mask. An
// empty Space sets no /ColorSpace. The name counts the XObjects already present, so the first one
// is /Im1. The image is painted 160 x 80 at (300, 600).
QOH TRuleDoc::Image(const std::string& Space, int Components, int Bits, const std::string& Dict) {
  const int W = 8, H = 4;
  std::string Data;
  for (int I = 0; I < W * H * Components * Bits / 8; ++I) Data += static_cast<char>(I * 37 % 256);
  QOH I = Stream(Data, "<< /Type /XObject /Subtype /Image /Width 8 /Height 4 >>");
  I.getDict().replaceKey("/BitsPerComponent", QOH::newInteger(Bits));
  if (!Space.empty()) I.getDict().replaceKey("/ColorSpace", QOH::parse(Space));
  QOH D = QOH::parse(Dict);
  for (auto& Key : D.getKeys()) I.getDict().replaceKey(Key, D.getKey(Key));
  const std::string Name = "/Im" + std::to_string(Resources("/XObject").getKeys().size() + 1);
  Resources("/XObject").replaceKey(Name, I);
  Paint("q 160 0 0 80 300 600 cm " + Name + " Do Q");
  return I;
}

// /Rect and /Type are filled in only when Dict lacks them, and the appearance is a blue square
// form. The dictionary is made indirect before it joins /Annots, so changes made through the
// returned handle reach the page's annotation.
QOH TRuleDoc::Annot(const std::string& Dict, bool WithAppearance) {
  QOH A = QOH::parse(Dict);
  if (!A.hasKey("/Rect")) A.replaceKey("/Rect", QOH::parse("[100 400 200 500]"));
  if (!A.hasKey("/Type")) A.replaceKey("/Type", QOH::newName("/Annot"));
  if (WithAppearance) {
    QOH Ap = QOH::newDictionary();
    Ap.replaceKey("/N", Form("0 0 1 rg 0 0 100 100 re f"));
    A.replaceKey("/AP", Ap);
  }
  A = Pdf.makeIndirectObject(A);
  if (!Page.getKey("/Annots").isArray()) Page.replaceKey("/Annots", QOH::newArray());
  Page.getKey("/Annots").appendItem(A);
  return A;
}

// Field and widget share one dictionary: /Subtype becomes /Widget and /T "field". /F defaults to
// 4, the print flag. The first widget creates an /AcroForm with an empty /Fields.
QOH TRuleDoc::Widget(const std::string& FieldType, const std::string& Dict, bool WithAppearance) {
  QOH W = Annot(Dict, WithAppearance);
  W.replaceKey("/Subtype", QOH::newName("/Widget"));
  W.replaceKey("/T", QOH::newString("field"));
  if (!W.hasKey("/F")) W.replaceKey("/F", QOH::newInteger(4));
  if (!FieldType.empty()) W.replaceKey("/FT", QOH::newName(FieldType));
  QOH Root = Pdf.getRoot();
  if (!Root.getKey("/AcroForm").isDictionary()) Root.replaceKey("/AcroForm", QOH::parse("<< /Fields [] >>"));
  Root.getKey("/AcroForm").getKey("/Fields").appendItem(W);
  return W;
}

// Moves the field's identity (/FT, /T) to a new indirect parent. /Fields is replaced outright, so
// it lists only this parent even if other fields were added before. It needs a prior Widget call,
// which creates /AcroForm.
QOH TRuleDoc::ParentField(QOH Widget) {
  QOH Field = Pdf.makeIndirectObject(QOH::parse("<< /FT /Tx /T (parent) /Kids [] >>"));
  Field.getKey("/Kids").appendItem(Widget);
  Widget.replaceKey("/Parent", Field);
  Widget.removeKey("/FT");
  Widget.removeKey("/T");
  Pdf.getRoot().getKey("/AcroForm").replaceKey("/Fields", QOH::newArray());
  Pdf.getRoot().getKey("/AcroForm").getKey("/Fields").appendItem(Field);
  return Field;
}

// Non-symbolic: WinAnsi encoding, Flags 32 (nonsymbolic) and the program unchanged. Symbolic:
// Flags 4 (symbolic), no /Encoding and the program reduced to one (3,0) cmap. Both get the 95
// widths for codes 32..126. The caller decides where the font goes; WriteRuleFixture makes it /F1.
QOH TRuleDoc::TrueType(bool Symbolic) {
  const std::string Program = ReadFileBytes(LiberationSans);
  QOH F = QOH::parse("<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 126 >>");
  F.replaceKey("/Widths", Widths(false));
  if (!Symbolic) F.replaceKey("/Encoding", QOH::newName("/WinAnsiEncoding"));
  F.replaceKey("/FontDescriptor", Descriptor(Pdf, Symbolic ? 4 : 32, Symbolic ? WithOneSymbolCmap(Program) : Program));
  return Pdf.makeIndirectObject(F);
}

// Needs /F1 to have a /FontFile2. The same stream object moves to the new key, so its data is
// unchanged and only its /Subtype and the descriptor key differ.
void TRuleDoc::F1ProgramAsOpenType() {
  QOH Descriptor = Resources("/Font").getKey("/F1").getKey("/FontDescriptor");
  QOH Program = Descriptor.getKey("/FontFile2");
  Program.getDict().replaceKey("/Subtype", QOH::newName("/OpenType"));
  Descriptor.removeKey("/FontFile2");
  Descriptor.replaceKey("/FontFile3", Program);
}

// With /CIDToGIDMap /Identity, CID n is glyph n, so /W as [0 [w0 w1 ...]] gives consecutive CIDs
// from 0 their widths in glyph order. The font replaces any existing /F0.
QOH TRuleDoc::Type0(QOH Encoding) {
  QOH Cid = QOH::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /LiberationSans /CIDToGIDMap /Identity "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>");
  Cid.replaceKey("/FontDescriptor", Descriptor(Pdf, 32, ReadFileBytes(LiberationSans)));
  QOH W = QOH::newArray();
  W.appendItem(QOH::newInteger(0));
  W.appendItem(Widths(true));
  Cid.replaceKey("/W", W);
  QOH F = QOH::parse("<< /Type /Font /Subtype /Type0 /BaseFont /LiberationSans >>");
  F.replaceKey("/Encoding", Encoding);
  QOH Kids = QOH::newArray();
  Kids.appendItem(Pdf.makeIndirectObject(Cid));
  F.replaceKey("/DescendantFonts", Kids);
  F = Pdf.makeIndirectObject(F);
  Resources("/Font").replaceKey("/F0", F);
  return F;
}

// The codespace is 0000..FFFF, and one cidrange maps each code c to FirstCid + c; with FirstCid
// 70000, code 0001 gives 70001 and FFFF gives 135535. The stream's WMode, the dictionary's WMode
// and the dictionary's /Ordering are set separately, so dictionary and program can disagree. The
// program's own CIDSystemInfo is always Identity.
QOH TRuleDoc::CMap(const std::string& Ordering, int WModeInDict, int WModeInStream, long long FirstCid) {
  const std::string Data =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
      "/CMapName /Fixture-H def /CMapType 1 def /WMode " +
      std::to_string(WModeInStream) +
      " def\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 begincidrange <0000> <FFFF> " +
      std::to_string(FirstCid) + " endcidrange\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  QOH C = Stream(Data, "<< /Type /CMap /CMapName /Fixture-H >>");
  C.getDict().replaceKey("/CIDSystemInfo", QOH::parse("<< /Registry (Adobe) /Supplement 0 >>"));
  C.getDict().getKey("/CIDSystemInfo").replaceKey("/Ordering", QOH::newString(Ordering));
  C.getDict().replaceKey("/WMode", QOH::newInteger(WModeInDict));
  return C;
}

// An empty IccFile removes /OutputIntents entirely. Otherwise the colour-space signature at ICC
// header offset 16 sets /N: "GRAY" 1, "CMYK" 4, anything else 3. The whole array is replaced by a
// single GTS_PDFA1 intent.
void TRuleDoc::ReplaceOutputIntent(const std::string& IccFile) {
  if (IccFile.empty()) return Pdf.getRoot().removeKey("/OutputIntents");
  const std::string Profile = ReadFileBytes(IccFile);
  QOH P = Pdf.newStream(Profile);
  const int N = Profile.compare(16, 4, "GRAY") == 0 ? 1 : Profile.compare(16, 4, "CMYK") == 0 ? 4 : 3;
  P.getDict().replaceKey("/N", QOH::newInteger(N));
  QOH Intent =
      QOH::parse("<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Custom) /Info (Fixture profile) >>");
  Intent.replaceKey("/DestOutputProfile", P);
  QOH Intents = QOH::newArray();
  Intents.appendItem(Pdf.makeIndirectObject(Intent));
  Pdf.getRoot().replaceKey("/OutputIntents", Intents);
}

// Assumes the trailer has an /Info dictionary; the plain document gets one with its /Title.
void TRuleDoc::Info(const std::string& Key, const std::string& Value) {
  Pdf.getTrailer().getKey("/Info").replaceKey(Key, QOH::newString(Value));
}

// Resolved against ProgramDir, not the working directory.
std::string TRuleDoc::Icc(const std::string& Name) { return ProgramDir() + "/ICC/" + Name; }

// Equal lengths keep every xref and /Length offset valid. Only the first match at or after From
// changes; an unequal Replace throws std::logic_error and a missing Find throws
// std::runtime_error.
void ReplaceSameLength(std::string& Bytes, const std::string& Find, const std::string& Replace, size_t From) {
  if (Find.size() != Replace.size()) throw std::logic_error("raw edits must keep every offset");
  const size_t At = Bytes.find(Find, From);
  if (At == std::string::npos) throw std::runtime_error("raw edit: not found: " + Find);
  Bytes.replace(At, Find.size(), Replace);
}

void WriteRuleFixture(const std::string& Path, const std::function<void(TRuleDoc&)>& Change) {
  const std::string Plain = Path + ".plain.pdf";
  // The plain file sits beside Path under an extra suffix and is removed once the fixture is
  // written.
  TPdfBuilder().TextPage("Rule fixture").Info("/Title", "Rule fixture").Write(Plain);
  QPDF Pdf;
  Pdf.processFile(Plain.c_str());
  // The builder's page is the only one; at(0) throws if it is missing.
  TRuleDoc D{Pdf, Pdf.getAllPages().at(0)};
  D.Xmp = BaseXmp;
  // The font, the XMP and the intent are in place before Change, so a rule can alter, replace or
  // remove any of them.
  D.Resources("/Font").replaceKey("/F1", D.TrueType());
  D.ReplaceOutputIntent(TRuleDoc::Icc("sRGB.icc"));
  Change(D);
  // Cleared Xmp leaves the catalog without /Metadata.
  if (!D.Xmp.empty()) {
    // The packet is the begin header, the xmpmeta and RDF wrapper around the description, and a
    // writable end marker.
    const std::string Packet = D.XmpPacketBegin +
                               "\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                               "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
                               D.Xmp + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    QOH M = Pdf.newStream();
    M.getDict().replaceKey("/Subtype", QOH::newName("/XML"));
    // qpdf writes streams of /Type /Metadata uncompressed whatever it is asked.
    if (!D.XmpCompressed) M.getDict().replaceKey("/Type", QOH::newName("/Metadata"));
    // The packet is deflated here and marked /FlateDecode, because the writer below compresses
    // nothing itself.
    if (D.XmpCompressed) {
      Pl_Buffer Out("xmp");
      Pl_Flate Flate("xmp", &Out, Pl_Flate::a_deflate);
      Flate.writeString(Packet);
      Flate.finish();
      auto Compressed = Out.getBufferSharedPointer();
      M.replaceStreamData(std::string(reinterpret_cast<const char*>(Compressed->getBuffer()), Compressed->getSize()),
                          QOH::newName("/FlateDecode"), QOH::newNull());
    } else {
      M.replaceStreamData(Packet, QOH::newNull(), QOH::newNull());
    }
    Pdf.getRoot().replaceKey("/Metadata", M);
  }
  {
    // The writer lives in its own block so it is gone before the file is read back for raw edits.
    // No compression and qpdf_dl_none keep stream text as given, so raw edits can find it. The
    // newline before endstream gives the "\nendstream" some edits look for.
    QPDFWriter W(Pdf, Path.c_str());
    W.setCompressStreams(false);
    W.setDecodeLevel(qpdf_dl_none);
    W.setNewlineBeforeEndstream(true);
    // The version is forced to 1.4 only when neither object streams nor encryption are asked for;
    // otherwise qpdf chooses it.
    if (D.ObjectStreams || D.Encrypt) {
      W.setObjectStreamMode(D.ObjectStreams ? qpdf_o_generate : qpdf_o_disable);
    } else {
      W.forcePDFVersion("1.4");
      W.setObjectStreamMode(qpdf_o_disable);
    }
    if (D.Linearize) W.setLinearization(true);
    // R6 encryption with an empty user password, so the file opens without one, and "owner" as the
    // owner password.
    if (D.Encrypt)
      W.setR6EncryptionParameters("", "owner", true, true, false, false, false, false, qpdf_r3p_full, true);
    W.write();
  }
  // Removed even when the raw edits below throw? No: only after a successful write; the raw edits
  // run after it.
  std::remove(Plain.c_str());
  // Raw edits run in the order they were added, on the bytes of the written file, which is then
  // rewritten; with none, the file stays as qpdf wrote it.
  if (D.Raw.empty()) return;
  std::string Bytes = ReadFileBytes(Path);
  for (auto& Edit : D.Raw) Edit(Bytes);
  rtl::WriteFileBytes(Path, Bytes);
}

}  // namespace fvtest
