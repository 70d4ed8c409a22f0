// Embeds a replacement program in a simple font that has none, as a subset of
// the glyphs its text shows:
// - a TrueType program becomes a symbolic TrueType font without /Encoding, whose
//   single (3,0) cmap maps each code straight to its glyph, so any encoding of the
//   old font (differences included) keeps selecting the same characters;
// - a CFF program becomes a Type1C font whose /Differences name each code's glyph.
// Both get a /ToUnicode map, so the text stays extractable whatever the codes are.
// An embedded TrueType font whose encoding PDF/A-1 forbids is made the same kind
// of symbolic subset of its own program.
#include "TPDF.Conformance.Fonts.h"

#include "SysUtils.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cstdio>

namespace dynapdf::conformance {

namespace {

constexpr int FlagFixedPitch = 1, FlagSerif = 2, FlagSymbolic = 4, FlagNonsymbolic = 32, FlagItalic = 64;

// The glyph of each code the font shows, and the character it stands for.
struct TCodeGlyphs {
  std::map<int, unsigned> Glyph;    // code -> glyph of the full replacement program
  std::map<int, uint32_t> Unicode;  // code -> character (for /ToUnicode)
};

// The encoding a font without /Encoding (or with differences only) starts from.
TBaseEncoding DefaultEncoding(QPDFObjectHandle Font, const std::string& Name) {
  if (Name == "Symbol") return beSymbol;
  if (Name == "ZapfDingbats") return beZapfDingbats;
  QPDFObjectHandle D = Font.getKey("/FontDescriptor");
  QPDFObjectHandle Flags = D.isDictionary() ? D.getKey("/Flags") : QPDFObjectHandle();
  const bool Symbolic =
      Flags.isInteger() && (Flags.getIntValue() & FlagSymbolic) && !(Flags.getIntValue() & FlagNonsymbolic);
  return Symbolic ? beNone : beStandard;
}

// Finds the glyph of every code in Codes the way the old font would have: by its
// difference name, by its base encoding's character, else by the program's own
// encoding (or, for a program without one, the standard encoding).
TCodeGlyphs ResolveCodes(QPDFObjectHandle Font, const std::string& Name, const std::bitset<256>& Codes,
                         const TFontProgram& Program, const TFontProgram& Names) {
  const TSimpleEncoding E = ReadEncoding(Font.getKey("/Encoding"), DefaultEncoding(Font, Name));
  const uint16_t* Base = BaseEncodingTable(E.Base);
  const uint16_t* Standard = BaseEncodingTable(beStandard);
  const std::map<unsigned, uint32_t> Characters = Program.UnicodeOfGlyphs();
  const std::map<unsigned, uint32_t> NameCharacters = Names.UnicodeOfGlyphs();
  TCodeGlyphs R;
  for (int Code = 0; Code < 256; ++Code) {
    if (!Codes.test(static_cast<size_t>(Code))) continue;
    auto Diff = E.Differences.find(Code);
    unsigned G = Names.GlyphOfCode(E, Code, false, false);
    if (!G && Diff == E.Differences.end() && !Base) G = Names.GlyphOfUnicode(Standard[Code]);
    R.Glyph[Code] = G;
    uint32_t U = Diff == E.Differences.end() && Base ? Base[Code] : 0;
    if (!U && Diff != E.Differences.end()) U = UnicodeOfGlyphName(Diff->second);
    if (!U && G) {
      if (auto C = Characters.find(G); C != Characters.end())
        U = C->second;
      else if (auto N = NameCharacters.find(G); N != NameCharacters.end())
        U = N->second;
    }
    if (U) R.Unicode[Code] = U;
  }
  return R;
}

QPDFObjectHandle Integers(const std::vector<int>& Values) {
  QPDFObjectHandle A = QPDFObjectHandle::newArray();
  for (int V : Values) A.appendItem(QPDFObjectHandle::newInteger(V));
  return A;
}

std::string Utf16Hex(uint32_t U) {
  char Buf[16];
  if (U < 0x10000) {
    std::snprintf(Buf, sizeof Buf, "%04X", static_cast<unsigned>(U));
  } else {
    U -= 0x10000;
    std::snprintf(Buf, sizeof Buf, "%04X%04X", static_cast<unsigned>(0xD800 + (U >> 10)),
                  static_cast<unsigned>(0xDC00 + (U & 0x3FF)));
  }
  return Buf;
}

QPDFObjectHandle ToUnicodeMap(QPDF& Doc, const std::map<int, uint32_t>& Unicode) {
  std::string CMap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
  // At most 100 entries per block.
  for (auto It = Unicode.begin(); It != Unicode.end();) {
    std::string Block;
    int N = 0;
    for (; It != Unicode.end() && N < 100; ++It, ++N)
      Block += rtl::Format("<%02X> <", It->first) + Utf16Hex(It->second) + ">\n";
    CMap += std::to_string(N) + " beginbfchar\n" + Block + "endbfchar\n";
  }
  CMap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return Doc.newStream(CMap);
}

QPDFObjectHandle MakeDescriptor(QPDF& Doc, const TFontProgram& P, const std::string& Name, int Flags, int Weight,
                                bool Italic) {
  FT_Face F = P.Face();
  QPDFObjectHandle D = QPDFObjectHandle::newDictionary();
  D.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
  D.replaceKey("/FontName", QPDFObjectHandle::newName("/" + Name));
  D.replaceKey("/Flags", QPDFObjectHandle::newInteger(Flags));
  QPDFObjectHandle Box = QPDFObjectHandle::newArray();
  for (long V : {F->bbox.xMin, F->bbox.yMin, F->bbox.xMax, F->bbox.yMax})
    Box.appendItem(QPDFObjectHandle::newInteger(P.Scale(V)));
  D.replaceKey("/FontBBox", Box);
  double Angle = Italic ? -12 : 0;
  if (auto* Post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(F, FT_SFNT_POST)))
    Angle = static_cast<double>(Post->italicAngle) / 65536.0;
  D.replaceKey("/ItalicAngle", QPDFObjectHandle::newReal(Angle, 1));
  D.replaceKey("/Ascent", QPDFObjectHandle::newInteger(P.Scale(F->ascender)));
  D.replaceKey("/Descent", QPDFObjectHandle::newInteger(P.Scale(F->descender)));
  int Cap = P.Scale(F->ascender);
  if (auto* Os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(F, FT_SFNT_OS2)))
    if (Os2->version >= 2 && Os2->sCapHeight > 0) Cap = P.Scale(Os2->sCapHeight);
  D.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(Cap));
  D.replaceKey("/StemV", QPDFObjectHandle::newInteger(Weight >= 600 ? 140 : 80));
  D.replaceKey("/MissingWidth", QPDFObjectHandle::newInteger(P.Width(0)));
  return Doc.makeIndirectObject(D);
}

int StyleFlags(const TFontProgram& P, bool Italic) {
  int Flags = Italic ? FlagItalic : 0;
  if (FT_IS_FIXED_WIDTH(P.Face())) Flags |= FlagFixedPitch;
  const std::string Family = rtl::LowerCaseAscii(P.Face()->family_name ? P.Face()->family_name : "");
  if (Family.find("serif") != std::string::npos && Family.find("sans") == std::string::npos) Flags |= FlagSerif;
  return Flags;
}

std::string PostScriptName(const TFontProgram& P) {
  const char* Name = FT_Get_Postscript_Name(P.Face());
  return Name ? Name : "ReplacementFont";
}

// Points a simple font at its new embedded program: type, name, the widths of the
// codes from the first to the last it shows, the descriptor and the /ToUnicode map.
void SetSimpleFont(QPDF& Doc, QPDFObjectHandle Font, const std::string& Subtype, const std::string& Name,
                   const TCodeGlyphs& Codes, const std::vector<int>& Widths, QPDFObjectHandle Descriptor) {
  Font.replaceKey("/Subtype", QPDFObjectHandle::newName(Subtype));
  Font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + Name));
  Font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(Codes.Glyph.begin()->first));
  Font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(Codes.Glyph.rbegin()->first));
  Font.replaceKey("/Widths", Integers(Widths));
  Font.replaceKey("/FontDescriptor", Descriptor);
  if (!Font.getKey("/ToUnicode").isStream() && !Codes.Unicode.empty())
    Font.replaceKey("/ToUnicode", ToUnicodeMap(Doc, Codes.Unicode));
}

// Widths of the codes from the first to the last: a code without a glyph shows
// .notdef, and so has its width.
std::vector<int> WidthsOf(const TCodeGlyphs& Codes, const TFontProgram& P) {
  std::vector<int> Widths;
  for (int Code = Codes.Glyph.begin()->first; Code <= Codes.Glyph.rbegin()->first; ++Code) {
    auto It = Codes.Glyph.find(Code);
    Widths.push_back(P.Width(It == Codes.Glyph.end() ? 0 : It->second));
  }
  return Widths;
}

std::string TagSeed(const std::string& Name, const TCodeGlyphs& Codes) {
  std::string Seed = Name;
  for (auto& [Code, Glyph] : Codes.Glyph) Seed += rtl::Format(" %d:%u", Code, Glyph);
  return Seed;
}

int32_t EmbedTrueType(TPDFState& S, QPDFObjectHandle Font, const TCodeGlyphs& Codes, const std::string& Bytes,
                      int Index, const TFontProgram& P, int Weight, bool Italic) {
  TProgramSubset Subset;
  if (!SubsetSymbolicTrueType(Bytes, Index, Codes.Glyph, Subset)) return E_CONFORMANCE;
  QPDF& Doc = *S.Doc;
  const std::string Name = SubsetTag(TagSeed(PostScriptName(P), Codes)) + "+" + PostScriptName(P);
  QPDFObjectHandle Descriptor = MakeDescriptor(Doc, P, Name, StyleFlags(P, Italic) | FlagSymbolic, Weight, Italic);
  QPDFObjectHandle File = Doc.newStream(Subset.Program);
  File.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(Subset.Program.size())));
  Descriptor.replaceKey("/FontFile2", File);
  if (Font.hasKey("/Encoding")) Font.removeKey("/Encoding");  // the cmap alone selects the glyphs
  SetSimpleFont(Doc, Font, "/TrueType", Name, Codes, WidthsOf(Codes, P), Descriptor);
  return 0;
}

int32_t EmbedCff(TPDFState& S, QPDFObjectHandle Font, const TCodeGlyphs& Codes, const std::string& Bytes, int Index,
                 const TFontProgram& P, int Weight, bool Italic) {
  std::set<unsigned> Glyphs;
  for (auto& [Code, Glyph] : Codes.Glyph) Glyphs.insert(Glyph);
  TProgramSubset Subset;
  TFontProgram Cff;
  if (!SubsetCff(Bytes, Index, Glyphs, Subset) || !Cff.Load(Subset.Program)) return E_CONFORMANCE;
  // Every code the font shows names its glyph; the base encoding covers the rest.
  QPDFObjectHandle Differences = QPDFObjectHandle::newArray();
  int Next = -1;
  for (auto& [Code, Glyph] : Codes.Glyph) {
    const std::string GlyphName = Cff.GlyphName(Subset.NewGlyph[Glyph]);
    if (GlyphName.empty()) continue;
    if (Code != Next) Differences.appendItem(QPDFObjectHandle::newInteger(Code));
    Differences.appendItem(QPDFObjectHandle::newName("/" + GlyphName));
    Next = Code + 1;
  }
  QPDFObjectHandle Encoding = QPDFObjectHandle::newDictionary();
  Encoding.replaceKey("/Type", QPDFObjectHandle::newName("/Encoding"));
  QPDFObjectHandle OldEncoding = Font.getKey("/Encoding");
  QPDFObjectHandle OldBase = OldEncoding.isDictionary() ? OldEncoding.getKey("/BaseEncoding") : OldEncoding;
  if (OldBase.isName()) Encoding.replaceKey("/BaseEncoding", OldBase);
  Encoding.replaceKey("/Differences", Differences);
  Font.replaceKey("/Encoding", Encoding);

  QPDF& Doc = *S.Doc;
  const std::string Name = SubsetTag(TagSeed(PostScriptName(P), Codes)) + "+" + PostScriptName(P);
  const int Kind = P.GlyphOfUnicode('a') ? FlagNonsymbolic : FlagSymbolic;
  QPDFObjectHandle Descriptor = MakeDescriptor(Doc, P, Name, StyleFlags(P, Italic) | Kind, Weight, Italic);
  QPDFObjectHandle File = Doc.newStream(Subset.Program);
  File.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1C"));
  Descriptor.replaceKey("/FontFile3", File);
  SetSimpleFont(Doc, Font, "/Type1", Name, Codes, WidthsOf(Codes, P), Descriptor);
  WriteCharSet(Descriptor, Cff);
  return 0;
}

}  // namespace

int32_t SettleTrueTypeEncoding(TPDFState& S, QPDFObjectHandle Font) {
  if (!Font.getKey("/Subtype").isNameAndEquals("/TrueType")) return 0;
  QPDFObjectHandle D = Font.getKey("/FontDescriptor");
  QPDFObjectHandle File = D.isDictionary() ? D.getKey("/FontFile2") : QPDFObjectHandle();
  if (!File.isStream()) return 0;
  auto Data = File.getStreamData(qpdf_dl_all);
  const std::string Bytes(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize());
  TFontProgram P;
  if (!P.Load(Bytes)) return 0;  // an unreadable program is reported where widths are synchronised
  const int Flags = FontNumber(D.getKey("/Flags"), 0, 0x7FFFFFFF, 0);
  QPDFObjectHandle Enc = Font.getKey("/Encoding");
  QPDFObjectHandle Base = Enc.isDictionary() ? Enc.getKey("/BaseEncoding") : Enc;
  const bool Allowed = Flags & FlagSymbolic
                           ? Enc.isNull() && P.Face()->num_charmaps == 1
                           : (Base.isNameAndEquals("/WinAnsiEncoding") || Base.isNameAndEquals("/MacRomanEncoding")) &&
                                 !(Enc.isDictionary() && Enc.hasKey("/Differences"));
  if (Allowed) return 0;

  // The glyphs the codes select now, by the rules for TrueType fonts.
  const bool Symbolic = (Flags & FlagSymbolic) && !(Flags & FlagNonsymbolic);
  const TSimpleEncoding E = ReadEncoding(Enc, Symbolic ? beNone : beStandard);
  const uint16_t* Table = Symbolic ? nullptr : BaseEncodingTable(E.Base);
  std::bitset<256> Codes;
  const bool Known = CodesShownWith(S, Font, Codes);
  if (!Known) Codes.set();
  const std::map<unsigned, uint32_t> Characters = P.UnicodeOfGlyphs();
  TCodeGlyphs R;
  for (int Code = 0; Code < 256; ++Code) {
    if (!Codes.test(static_cast<size_t>(Code))) continue;
    const unsigned G = P.GlyphOfCode(E, Code, true, Symbolic);
    if (!G && !Known) continue;
    R.Glyph[Code] = G;
    auto Diff = E.Differences.find(Code);
    uint32_t U = Diff != E.Differences.end() ? UnicodeOfGlyphName(Diff->second) : Table ? Table[Code] : 0;
    if (auto C = Characters.find(G); !U && G && C != Characters.end() && (C->second < 0xE000 || C->second > 0xF8FF))
      U = C->second;
    if (U) R.Unicode[Code] = U;
  }
  if (R.Glyph.empty()) {
    R.Glyph[32] = P.GlyphOfUnicode(32);
    R.Unicode[32] = 32;
  }
  QPDFObjectHandle Angle = D.getKey("/ItalicAngle");
  const bool Italic = (Flags & FlagItalic) || (Angle.isNumber() && Angle.getNumericValue() != 0);
  const int Weight = D.getKey("/FontWeight").isNumber() ? FontNumber(D.getKey("/FontWeight"), 100, 900, 400)
                     : FontNumber(D.getKey("/StemV"), 0, 1000, 80) >= 140 ? 700
                                                                          : 400;
  const int32_t Result = EmbedTrueType(S, Font, R, Bytes, 0, P, Weight, Italic);
  if (Result < 0) return Result;
  ++S.Generation;
  return 1;
}

int32_t EmbedReplacement(TPDFState& S, QPDFObjectHandle Font, const std::string& Bytes, int Index, int Weight,
                         bool Italic) {
  TFontProgram P;
  if (!P.Load(Bytes, Index)) return E_CONFORMANCE;
  std::bitset<256> Codes;
  const bool Known = CodesShownWith(S, Font, Codes);
  const bool TrueType = P.HasTable(TTAG_glyf);
  // The bare CFF program knows the glyph names and its own encoding.
  TFontProgram Cff;
  if (!TrueType && !(P.HasTable(TTAG_CFF) && Cff.Load(P.Table(TTAG_CFF)))) return E_CONFORMANCE;
  TCodeGlyphs Glyphs = ResolveCodes(Font, FontNameOf(Font), Codes, P, TrueType ? P : Cff);
  if (!Known)  // every code that has a glyph, since any may be shown
    std::erase_if(Glyphs.Glyph, [](const auto& Item) { return Item.second == 0; });
  if (Glyphs.Glyph.empty()) {
    Glyphs.Glyph[32] = P.GlyphOfUnicode(32);  // a font that shows nothing still needs a program
    Glyphs.Unicode[32] = 32;
  }
  return TrueType ? EmbedTrueType(S, Font, Glyphs, Bytes, Index, P, Weight, Italic)
                  : EmbedCff(S, Font, Glyphs, Bytes, Index, P, Weight, Italic);
}

}  // namespace dynapdf::conformance
