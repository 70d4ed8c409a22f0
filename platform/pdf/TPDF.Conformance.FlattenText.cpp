// The invisible text of a flattened page: every word of the old page, drawn in
// render mode 3 over the place where the image shows it, so that it can still
// be found, selected and extracted.
//
// The font is a CIDFont made from the replacement family's program, cut down to
// the characters of the page: each character gets its own CID, mapped to its
// glyph (or .notdef) and to its Unicode value, so even characters the program
// lacks stay extractable.
#include "TPDF.Conformance.Content.h"
#include "TPDF.Conformance.Fonts.h"

#include "SysUtils.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <stdexcept>

namespace dynapdf::conformance {

namespace {

// Share of the font size that poppler's word boxes span, and where the baseline lies in them.
constexpr double BoxHeight = 0.925, BaselineDepth = 0.207;

// Gives four upper-case hex digits. Values above 0xFFFF would give more digits, which is why
// InvisibleText keeps every CID at or below 0xFFFF.
std::string Hex4(unsigned V) { return rtl::Format("%04X", V); }

// For example, U+1F600 minus 0x10000 is 0xF600. The high half is 0xD800 + 0x3D = D83D and the low
// half is 0xDC00 + 0x200 = DE00, which gives D83DDE00.
std::string Utf16(uint32_t U) {
  if (U < 0x10000) return Hex4(U);
  U -= 0x10000;
  return Hex4(0xD800 + (U >> 10)) + Hex4(0xDC00 + (U & 0x3FF));
}

std::string Num(double V) { return QUtil::double_to_string(V, 3); }

QPDFObjectHandle ToUnicode(QPDF& Doc, const std::vector<uint32_t>& Characters) {
  std::string CMap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Entries are written in bfchar blocks of at most 100. For example, 250 characters give blocks
  // of 100, 100 and 50.
  for (size_t First = 0; First < Characters.size(); First += 100) {
    const size_t Last = std::min(Characters.size(), First + 100);
    CMap += std::to_string(Last - First) + " beginbfchar\n";
    for (size_t I = First; I < Last; ++I)
      CMap += "<" + Hex4(static_cast<unsigned>(I + 1)) + "> <" + Utf16(Characters[I]) + ">\n";
    CMap += "endbfchar\n";
  }
  CMap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return Doc.newStream(CMap);
}

// Builds one indirect Type0 font whose CIDs run from 1 to N in the order of the characters. The
// constructor finds and loads the program and looks up one glyph per character, and Build then
// embeds a subset with widths, maps and ToUnicode. Any failure throws, and the caller of
// FlattenPage reports it for the page.
class TTextFont {
public:
  // Characters must not hold more than 65535 entries.
  TTextFont(TPDFState& S, const std::vector<uint32_t>& Characters) : FCharacters(Characters) {
    std::string Path;
    int Index = 0;
    if (!FindFontFile("Arial", 400, false, true, Path, Index))
      throw std::runtime_error("no font for the invisible text");
    FBytes = rtl::ReadFileBytes(Path);
    FIndex = Index;
    if (!FProgram.Load(FBytes, Index)) throw std::runtime_error("unreadable font for the invisible text: " + Path);
    // There is one glyph per character, in the same order, so FGlyphs[CID - 1] pairs with
    // FCharacters[CID - 1].
    for (uint32_t U : Characters) FGlyphs.push_back(FProgram.GlyphOfUnicode(U));
    Build(*S.Doc);
  }
  QPDFObjectHandle Font;
  // Advance of the character with this CID, in thousandths of the font size.
  int Width(unsigned Cid) const { return FWidths[Cid - 1]; }

private:
  void Build(QPDF& Doc) {
    std::map<int, unsigned> CidToGlyph;
    // The keys are CIDs, so the subsetter sees the same numbering as the CIDToGIDMap built below.
    for (size_t I = 0; I < FGlyphs.size(); ++I) CidToGlyph[static_cast<int>(I + 1)] = FGlyphs[I];
    TProgramSubset Subset;
    if (!SubsetSymbolicTrueType(FBytes, FIndex, CidToGlyph, Subset))
      throw std::runtime_error("the font for the invisible text cannot be subset");
    const char* PsName = FT_Get_Postscript_Name(FProgram.Face());
    std::string Seed = PsName ? PsName : "Text";
    // The seed lists every character, so the tag depends on the page's character set as well as on
    // the font's name.
    for (uint32_t U : FCharacters) Seed += rtl::Format(" %u", U);
    const std::string Name = SubsetTag(Seed) + "+" + (PsName ? PsName : "Text");

    // Map holds two big-endian bytes for each CID from 0 to N, and CidSet holds one bit per CID,
    // most significant bit first. For example, N = 10 gives 22 map bytes and (10 + 8) / 8 = 2 set
    // bytes.
    std::string Map(2 * (FGlyphs.size() + 1), '\0'), CidSet((FGlyphs.size() + 8) / 8, '\0');
    QPDFObjectHandle Widths = QPDFObjectHandle::newArray();
    for (size_t Cid = 0; Cid <= FGlyphs.size(); ++Cid) {
      // NewGlyph turns a glyph of the full program into its number in the subset. CID 0 maps to
      // glyph 0.
      const unsigned Glyph = Cid == 0 ? 0 : Subset.NewGlyph[FGlyphs[Cid - 1]];
      Map[2 * Cid] = static_cast<char>(Glyph >> 8);
      Map[2 * Cid + 1] = static_cast<char>(Glyph & 0xFF);
      // For example, CID 9 sets bit 0x40 of byte 1.
      CidSet[Cid / 8] = static_cast<char>(CidSet[Cid / 8] | (0x80 >> (Cid % 8)));
      if (Cid == 0) continue;
      // Widths are stored from CID 1 onward, so Width(Cid) reads FWidths[Cid - 1] and the /W array
      // starts at CID 1.
      FWidths.push_back(FProgram.Width(FGlyphs[Cid - 1]));
      Widths.appendItem(QPDFObjectHandle::newInteger(FWidths.back()));
    }
    FT_Face F = FProgram.Face();
    QPDFObjectHandle Descriptor =
        QPDFObjectHandle::parse("<< /Type /FontDescriptor /Flags 4 /ItalicAngle 0 /StemV 80 >>");
    Descriptor.replaceKey("/FontName", QPDFObjectHandle::newName("/" + Name));
    QPDFObjectHandle Box = QPDFObjectHandle::newArray();
    for (long V : {F->bbox.xMin, F->bbox.yMin, F->bbox.xMax, F->bbox.yMax})
      Box.appendItem(QPDFObjectHandle::newInteger(FProgram.Scale(V)));
    Descriptor.replaceKey("/FontBBox", Box);
    Descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(FProgram.Scale(F->ascender)));
    Descriptor.replaceKey("/Descent", QPDFObjectHandle::newInteger(FProgram.Scale(F->descender)));
    // CapHeight reuses the ascender. The box, ascent and descent all pass through Scale.
    Descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(FProgram.Scale(F->ascender)));
    QPDFObjectHandle File = Doc.newStream(Subset.Program);
    File.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(Subset.Program.size())));
    Descriptor.replaceKey("/FontFile2", File);
    Descriptor.replaceKey("/CIDSet", Doc.newStream(CidSet));

    QPDFObjectHandle CidFont = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
    CidFont.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + Name));
    CidFont.replaceKey("/FontDescriptor", Doc.makeIndirectObject(Descriptor));
    QPDFObjectHandle W = QPDFObjectHandle::newArray();
    // /W takes the form [1 [w1 w2 ...]], which gives consecutive widths starting at CID 1. CID 0
    // falls back to /DW 1000.
    W.appendItem(QPDFObjectHandle::newInteger(1));
    W.appendItem(Widths);
    CidFont.replaceKey("/W", W);
    CidFont.replaceKey("/CIDToGIDMap", Doc.newStream(Map));

    Font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
    Font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + Name));
    QPDFObjectHandle Descendants = QPDFObjectHandle::newArray();
    Descendants.appendItem(Doc.makeIndirectObject(CidFont));
    Font.replaceKey("/DescendantFonts", Descendants);
    Font.replaceKey("/ToUnicode", ToUnicode(Doc, FCharacters));
    // The font is made indirect last, so callers get the indirect object that goes into /F0.
    Font = Doc.makeIndirectObject(Font);
  }

  std::vector<uint32_t> FCharacters;  // CID - 1 -> character
  std::vector<unsigned> FGlyphs;      // CID - 1 -> glyph of the full program
  std::vector<int> FWidths;           // CID - 1 -> advance
  std::string FBytes;
  int FIndex = 0;
  TFontProgram FProgram;
};

}  // namespace

std::string InvisibleText(TPDFState& S, const std::vector<TTextWord>& Words, double PageHeight,
                          QPDFObjectHandle& Font) {
  // Characters are numbered by first appearance across all words, starting at 1. For example, the
  // words "ab" and "ba" give a = 1 and b = 2. Beyond 65535 distinct characters, new ones are left
  // out of their words.
  std::map<uint32_t, unsigned> CidOf;
  std::vector<uint32_t> Characters;
  for (const TTextWord& W : Words)
    for (uint32_t U : W.Text)
      if (!CidOf.count(U) && Characters.size() < 0xFFFF) {
        Characters.push_back(U);
        CidOf[U] = static_cast<unsigned>(Characters.size());
      }
  // With no characters, no font is built and Font is left untouched.
  if (Characters.empty()) return "";
  TTextFont F(S, Characters);
  Font = F.Font;
  // One BT...ET block holds every word. Render mode 3 neither fills nor strokes the glyphs.
  std::string Ops = "BT 3 Tr\n";
  for (const TTextWord& W : Words) {
    std::string Codes;
    double Advance = 0;
    for (uint32_t U : W.Text) {
      auto It = CidOf.find(U);
      if (It == CidOf.end()) continue;
      Codes += Hex4(It->second);
      Advance += F.Width(It->second);
    }
    // A word whose characters were all left out, or whose glyphs have no advance, is skipped. This
    // also keeps the Tz division below from dividing by zero.
    if (Codes.empty() || Advance <= 0) continue;
    // The box in display space with the y axis up; words may run in any of four directions.
    const bool Across = W.Rotation % 2 == 0;
    // The word boxes have y running down from the top, so subtracting from PageHeight flips it.
    // For example, Y = 100 with height 12 on a 792 pt page gives Top 692 and Bottom 680.
    const double Left = W.X, Right = W.X + W.Width, Top = PageHeight - W.Y, Bottom = Top - W.Height;
    const double Thickness = Across ? W.Height : W.Width, Length = Across ? W.Width : W.Height;
    // The size is recovered from the box's thickness. A word box 9.25 pt thick gives Size 10, with
    // the baseline 2.07 pt in from its bottom edge.
    const double Size = Thickness / BoxHeight, Depth = Size * BaselineDepth;
    // The start point is where the baseline meets the start of the word in its writing direction.
    // For the quarter turns, Cos and Sin turn the text matrix.
    double X = Left, Y = Bottom + Depth, Cos = 1, Sin = 0;
    switch (W.Rotation) {
      case 1: X = Left + Depth, Y = Top, Cos = 0, Sin = -1; break;
      case 2: X = Right, Y = Top - Depth, Cos = -1, Sin = 0; break;
      case 3: X = Right - Depth, Y = Bottom, Cos = 0, Sin = 1; break;
      default: break;
    }
    if (Size <= 0) continue;
    // Horizontal scaling makes the word's natural advance, Advance * Size / 1000 points, fill the
    // box length. For example, an advance of 2000 at size 10 is 20 pt, so a 30 pt box gives Tz
    // 150. The clamp keeps Tz between 1 and 1000.
    const double Scale = std::clamp(100.0 * Length / (Advance * Size / 1000.0), 1.0, 1000.0);
    Ops += "/F0 " + Num(Size) + " Tf " + Num(Scale) + " Tz " + Num(Cos) + " " + Num(Sin) + " " + Num(-Sin) + " " +
           Num(Cos) + " " + Num(X) + " " + Num(Y) + " Tm <" + Codes + "> Tj\n";
  }
  // The BT is closed even when every word was skipped.
  return Ops + "ET\n";
}

}  // namespace dynapdf::conformance
