// PDF/A-1b: every font embedded, with widths that agree with its program.
//
// A font without a program gets one found through fontconfig: the standard 14
// fonts the metric-compatible Liberation (text) or URW (symbol) fonts, other
// fonts their own family when it is installed. What has no such font goes to the
// font-not-found callback, which replaces it through ReplaceFont.
#include "TPDF.Conformance.Fonts.h"

#include "SysUtils.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cmath>
#include <set>

namespace dynapdf::conformance {

namespace {

constexpr int FlagFixedPitch = 1, FlagSerif = 2, FlagSymbolic = 4, FlagNonsymbolic = 32, FlagItalic = 64;
constexpr int32_t StyleItalic = 1;

struct TStandardFont {
  const char* Name;
  const char* Family;
  int Weight;
  bool Italic;
};
const TStandardFont StandardFonts[14] = {{"Courier", "Liberation Mono", 400, false},
                                         {"Courier-Bold", "Liberation Mono", 700, false},
                                         {"Courier-BoldOblique", "Liberation Mono", 700, true},
                                         {"Courier-Oblique", "Liberation Mono", 400, true},
                                         {"Helvetica", "Liberation Sans", 400, false},
                                         {"Helvetica-Bold", "Liberation Sans", 700, false},
                                         {"Helvetica-BoldOblique", "Liberation Sans", 700, true},
                                         {"Helvetica-Oblique", "Liberation Sans", 400, true},
                                         {"Symbol", "Standard Symbols PS", 400, false},
                                         {"Times-Bold", "Liberation Serif", 700, false},
                                         {"Times-BoldItalic", "Liberation Serif", 700, true},
                                         {"Times-Italic", "Liberation Serif", 400, true},
                                         {"Times-Roman", "Liberation Serif", 400, false},
                                         {"ZapfDingbats", "D050000L", 400, false}};

std::string NameOf(QPDFObjectHandle Font) {
  QPDFObjectHandle N = Font.getKey("/BaseFont");
  std::string S = N.isName() ? N.getName().substr(1) : "";
  if (S.size() > 7 && S[6] == '+') S = S.substr(7);  // subset tag
  return S;
}

bool IsEmbedded(QPDFObjectHandle Descriptor) {
  return Descriptor.isDictionary() &&
         (Descriptor.getKey("/FontFile").isStream() || Descriptor.getKey("/FontFile2").isStream() ||
          Descriptor.getKey("/FontFile3").isStream());
}

std::string StreamBytes(QPDFObjectHandle Stream) {
  auto B = Stream.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

int StyleWeight(const std::string& Name, QPDFObjectHandle Descriptor) {
  QPDFObjectHandle W = Descriptor.isDictionary() ? Descriptor.getKey("/FontWeight") : QPDFObjectHandle();
  if (W.isNumber()) return static_cast<int>(W.getNumericValue());
  const std::string L = rtl::LowerCaseAscii(Name);
  if (L.find("black") != std::string::npos || L.find("heavy") != std::string::npos) return 900;
  if (L.find("semibold") != std::string::npos || L.find("demi") != std::string::npos) return 600;
  if (L.find("bold") != std::string::npos) return 700;
  if (L.find("light") != std::string::npos) return 300;
  return 400;
}

bool StyleItalicOf(const std::string& Name, QPDFObjectHandle Descriptor) {
  const std::string L = rtl::LowerCaseAscii(Name);
  if (L.find("italic") != std::string::npos || L.find("oblique") != std::string::npos) return true;
  if (!Descriptor.isDictionary()) return false;
  QPDFObjectHandle F = Descriptor.getKey("/Flags"), A = Descriptor.getKey("/ItalicAngle");
  return (F.isInteger() && (F.getIntValue() & FlagItalic)) || (A.isNumber() && A.getNumericValue() != 0);
}

QPDFObjectHandle WidthsArray(const std::vector<int>& W) {
  QPDFObjectHandle A = QPDFObjectHandle::newArray();
  for (int V : W) A.appendItem(QPDFObjectHandle::newInteger(V));
  return A;
}

// Points a simple font at its new embedded program: type, name, the widths of
// all 256 codes and the descriptor that holds the program.
void SetSimpleFontProgram(QPDFObjectHandle Font, const std::string& Subtype, const std::string& Name,
                          const std::vector<int>& Widths, QPDFObjectHandle Descriptor) {
  Font.replaceKey("/Subtype", QPDFObjectHandle::newName(Subtype));
  Font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + Name));
  Font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(0));
  Font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(255));
  Font.replaceKey("/Widths", WidthsArray(Widths));
  Font.replaceKey("/FontDescriptor", Descriptor);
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

// A TrueType program for a simple font: WinAnsi encoding, with differences for
// codes whose glyph the old encoding chose otherwise.
int32_t EmbedTrueType(TPDFState& S, QPDFObjectHandle Font, const std::string& Bytes, const TFontProgram& P, int Weight,
                      bool Italic) {
  QPDF& Doc = *S.Doc;
  const bool WasTrueType = Font.getKey("/Subtype").isNameAndEquals("/TrueType");
  const TSimpleEncoding Old = ReadEncoding(Font.getKey("/Encoding"), beStandard);
  const uint16_t* Win = BaseEncodingTable(beWinAnsi);
  std::vector<int> Widths(256);
  QPDFObjectHandle Differences = QPDFObjectHandle::newArray();
  int LastDiff = -2;
  for (int Code = 0; Code < 256; ++Code) {
    const unsigned WinGlyph = P.GlyphOfUnicode(Win[Code]);
    unsigned Wanted = P.GlyphOfCode(Old, Code, true, false);
    if (!Wanted && Old.Base == beNone && !WasTrueType) Wanted = P.GlyphOfUnicode(BaseEncodingTable(beStandard)[Code]);
    unsigned Used = WinGlyph;
    if (Wanted && Wanted != WinGlyph) {
      const std::string GlyphName = P.GlyphName(Wanted);
      if (!GlyphName.empty()) {
        if (LastDiff != Code - 1) Differences.appendItem(QPDFObjectHandle::newInteger(Code));
        Differences.appendItem(QPDFObjectHandle::newName("/" + GlyphName));
        LastDiff = Code;
        Used = Wanted;
      }
    }
    Widths[static_cast<size_t>(Code)] = P.Width(Used);
  }
  const char* PsName = FT_Get_Postscript_Name(P.Face());
  const std::string Name = PsName ? PsName : "ReplacementFont";
  int Flags = FlagNonsymbolic | (Italic ? FlagItalic : 0);
  if (FT_IS_FIXED_WIDTH(P.Face())) Flags |= FlagFixedPitch;
  if (rtl::LowerCaseAscii(P.Face()->family_name ? P.Face()->family_name : "").find("serif") != std::string::npos &&
      rtl::LowerCaseAscii(P.Face()->family_name).find("sans") == std::string::npos)
    Flags |= FlagSerif;
  QPDFObjectHandle Descriptor = MakeDescriptor(Doc, P, Name, Flags, Weight, Italic);
  QPDFObjectHandle File = Doc.newStream(Bytes);
  File.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(Bytes.size())));
  Descriptor.replaceKey("/FontFile2", File);
  if (Differences.getArrayNItems() == 0) {
    Font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  } else {
    QPDFObjectHandle Enc = QPDFObjectHandle::newDictionary();
    Enc.replaceKey("/Type", QPDFObjectHandle::newName("/Encoding"));
    Enc.replaceKey("/BaseEncoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    Enc.replaceKey("/Differences", Differences);
    Font.replaceKey("/Encoding", Enc);
  }
  SetSimpleFontProgram(Font, "/TrueType", Name, Widths, Descriptor);
  return 0;
}

// A CFF program (from an OpenType file) for a Type 1 font: the font keeps its
// encoding, which selects glyphs by name as before.
int32_t EmbedCff(TPDFState& S, QPDFObjectHandle Font, const std::string& Cff, int Weight, bool Italic) {
  QPDF& Doc = *S.Doc;
  TFontProgram P;
  if (!P.Load(Cff)) return E_CONFORMANCE;
  const TSimpleEncoding E = ReadEncoding(Font.getKey("/Encoding"), beNone);
  std::vector<int> Widths(256);
  bool Letters = P.GlyphOfUnicode('a') != 0;
  for (int Code = 0; Code < 256; ++Code)
    Widths[static_cast<size_t>(Code)] = P.Width(P.GlyphOfCode(E, Code, false, false));
  const char* PsName = FT_Get_Postscript_Name(P.Face());
  const std::string Name = PsName ? PsName : "ReplacementFont";
  QPDFObjectHandle Descriptor = MakeDescriptor(
      Doc, P, Name, (Letters ? FlagNonsymbolic : FlagSymbolic) | (Italic ? FlagItalic : 0), Weight, Italic);
  QPDFObjectHandle File = Doc.newStream(Cff);
  File.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1C"));
  Descriptor.replaceKey("/FontFile3", File);
  SetSimpleFontProgram(Font, "/Type1", Name, Widths, Descriptor);
  return 0;
}

// ---- widths of embedded fonts

void SyncSimpleWidths(QPDFObjectHandle Font, QPDFObjectHandle Descriptor, const TFontProgram& P, bool TrueType) {
  QPDFObjectHandle Flags = Descriptor.getKey("/Flags");
  const bool Symbolic =
      Flags.isInteger() && (Flags.getIntValue() & FlagSymbolic) && !(Flags.getIntValue() & FlagNonsymbolic);
  const TSimpleEncoding E = ReadEncoding(Font.getKey("/Encoding"), TrueType && !Symbolic ? beStandard : beNone);
  QPDFObjectHandle First = Font.getKey("/FirstChar"), Widths = Font.getKey("/Widths");
  int FirstChar = First.isInteger() ? static_cast<int>(First.getIntValue()) : 0;
  std::vector<int> W;
  if (Widths.isArray()) {
    for (auto Item : Widths.aitems())
      W.push_back(Item.isNumber() ? static_cast<int>(std::lround(Item.getNumericValue())) : 0);
  } else {
    FirstChar = 0;
    W.assign(256, -1);
  }
  bool Changed = !Widths.isArray();
  for (size_t I = 0; I < W.size(); ++I) {
    const int Code = FirstChar + static_cast<int>(I);
    if (Code < 0 || Code > 255) continue;
    const unsigned G = P.GlyphOfCode(E, Code, TrueType, Symbolic);
    if (!G && W[I] >= 0) continue;  // the program lacks the glyph: nothing to agree with
    const int Actual = P.Width(G);
    if (std::abs(Actual - W[I]) > 1) {
      W[I] = Actual;
      Changed = true;
    }
  }
  if (!Changed) return;
  Font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(FirstChar));
  Font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(FirstChar + static_cast<int>(W.size()) - 1));
  Font.replaceKey("/Widths", WidthsArray(W));
}

// The names of every glyph of a Type 1 subset, as its descriptor must list them.
void WriteCharSet(QPDFObjectHandle Descriptor, const TFontProgram& P) {
  std::string CharSet;
  for (int G = 0; G < P.NumGlyphs(); ++G) {
    const std::string N = P.GlyphName(static_cast<unsigned>(G));
    if (!N.empty() && N != ".notdef") CharSet += "/" + N;
  }
  if (!CharSet.empty()) Descriptor.replaceKey("/CharSet", QPDFObjectHandle::newString(CharSet));
}

void SyncCidWidths(QPDFObjectHandle CidFont, const TFontProgram& P) {
  // Glyph of each CID: Identity or the CIDToGIDMap stream.
  QPDFObjectHandle Map = CidFont.getKey("/CIDToGIDMap");
  std::string MapBytes;
  if (Map.isStream())
    MapBytes = StreamBytes(Map);
  else if (!Map.isName())
    CidFont.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));
  const size_t Cids = Map.isStream() ? MapBytes.size() / 2 : static_cast<size_t>(P.NumGlyphs());
  QPDFObjectHandle DW = CidFont.getKey("/DW");
  const int Default = DW.isNumber() ? static_cast<int>(std::lround(DW.getNumericValue())) : 1000;
  // The widths that /W states now.
  std::map<unsigned, int> Stated;
  QPDFObjectHandle W = CidFont.getKey("/W");
  if (W.isArray()) {
    const int N = W.getArrayNItems();
    for (int I = 0; I < N;) {
      QPDFObjectHandle A = W.getArrayItem(I);
      if (!A.isInteger() || I + 1 >= N) break;
      QPDFObjectHandle B = W.getArrayItem(I + 1);
      if (B.isArray()) {
        unsigned Cid = static_cast<unsigned>(A.getIntValue());
        for (auto V : B.aitems()) Stated[Cid++] = V.isNumber() ? static_cast<int>(std::lround(V.getNumericValue())) : 0;
        I += 2;
      } else if (B.isInteger() && I + 2 < N && W.getArrayItem(I + 2).isNumber()) {
        const int V = static_cast<int>(std::lround(W.getArrayItem(I + 2).getNumericValue()));
        for (long long C = A.getIntValue(); C <= B.getIntValue() && C - A.getIntValue() < 65536; ++C)
          Stated[static_cast<unsigned>(C)] = V;
        I += 3;
      } else {
        break;
      }
    }
  }
  std::vector<int> Actual(Cids);
  std::vector<int> WidthOfGlyph(65536, -1);  // glyph ids are 16-bit
  bool Changed = false;
  for (size_t Cid = 0; Cid < Cids; ++Cid) {
    unsigned G = Map.isStream() ? (static_cast<unsigned char>(MapBytes[2 * Cid]) << 8) |
                                      static_cast<unsigned char>(MapBytes[2 * Cid + 1])
                                : static_cast<unsigned>(Cid) & 0xFFFF;
    int& Cached = WidthOfGlyph[G];
    if (Cached < 0) Cached = P.Width(G);
    const int Width = Cached;
    Actual[Cid] = Width;
    auto S = Stated.find(static_cast<unsigned>(Cid));
    const int Now = S != Stated.end() ? S->second : Default;
    if (std::abs(Now - Width) > 1 && (G != 0 || S != Stated.end())) Changed = true;
  }
  if (!Changed) return;
  // Runs of equal width as "first last width", other CIDs at the default width.
  QPDFObjectHandle NewW = QPDFObjectHandle::newArray();
  for (size_t Cid = 0; Cid < Cids;) {
    size_t End = Cid;
    while (End + 1 < Cids && Actual[End + 1] == Actual[Cid]) ++End;
    if (Actual[Cid] != Default) {
      NewW.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(Cid)));
      NewW.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(End)));
      NewW.appendItem(QPDFObjectHandle::newInteger(Actual[Cid]));
    }
    Cid = End + 1;
  }
  CidFont.replaceKey("/W", NewW);
}

void RequestReplacement(TPDF& PDF, TPDFState& S, QPDFObjectHandle Font, const void* UserData,
                        TOnFontNotFoundProc OnFontNotFound) {
  const std::string Name = NameOf(Font);
  QPDFObjectHandle Descriptor = Font.getKey("/FontDescriptor");
  const int Weight = StyleWeight(Name, Descriptor);
  const int32_t Style =
      static_cast<int32_t>((static_cast<uint32_t>(Weight) << 20) | (StyleItalicOf(Name, Descriptor) ? StyleItalic : 0));
  auto& Fonts = StateOf(S).Fonts;
  Fonts.push_back(Font);
  const int32_t Handle = static_cast<int32_t>(Fonts.size() - 1);
  QPDFObjectHandle Flags = Descriptor.isDictionary() ? Descriptor.getKey("/Flags") : QPDFObjectHandle();
  const bool Symbolic = Flags.isInteger() && (Flags.getIntValue() & FlagSymbolic);
  int StdIndex = -1;
  for (int I = 0; I < 14; ++I)
    if (Name == StandardFonts[I].Name) StdIndex = I;
  (void)PDF;
  if (!OnFontNotFound || OnFontNotFound(UserData, Handle, Name.c_str(), Style, StdIndex, Symbolic) < 0 ||
      !IsEmbedded(Font.getKey("/FontDescriptor")))
    S.ReportError(E_CONFORMANCE, "PDF/A-1b: the font " + Name + " is not embedded and could not be replaced");
}

}  // namespace

namespace {

// Embeds the installed font of a family in place of a simple font's missing
// program. Answers a negative code and the reason on failure.
int32_t EmbedFamily(TPDFState& S, QPDFObjectHandle Font, const std::string& Family, int32_t Style, bool AnyMatch,
                    std::string& Error) {
  QPDFObjectHandle Subtype = Font.getKey("/Subtype");
  if (!(Subtype.isNameAndEquals("/Type1") || Subtype.isNameAndEquals("/TrueType") ||
        Subtype.isNameAndEquals("/MMType1"))) {
    Error = "ReplaceFont: only simple fonts can be replaced";
    return E_INVALID_ARGUMENT;
  }
  const int Weight = static_cast<int>((static_cast<uint32_t>(Style) & 0xFFF00000u) >> 20);
  const bool Italic = (Style & StyleItalic) != 0;
  std::string Path;
  int Index = 0;
  if (!FindFontFile(Family, Weight > 0 ? Weight : 400, Italic, AnyMatch, Path, Index)) {
    Error = "ReplaceFont: no font of the family " + Family + " is installed";
    return E_CONFORMANCE;
  }
  std::string Bytes;
  try {
    Bytes = rtl::ReadFileBytes(Path);
  } catch (const std::exception&) {
    Error = "ReplaceFont: cannot read " + Path;
    return E_OPEN_FAILED;
  }
  TFontProgram P;
  if (Bytes.compare(0, 4, "ttcf") == 0 || !P.Load(Bytes, Index)) {
    Error = "ReplaceFont: unusable font file " + Path;
    return E_CONFORMANCE;
  }
  ++S.Generation;
  if (P.HasTable(TTAG_glyf)) return EmbedTrueType(S, Font, Bytes, P, Weight, Italic);
  if (P.HasTable(TTAG_CFF)) {
    if (EmbedCff(S, Font, P.Table(TTAG_CFF), Weight, Italic) == 0) return 0;
  }
  Error = "ReplaceFont: unsupported font program " + Path;
  return E_CONFORMANCE;
}

}  // namespace

int32_t ReplaceFontProgram(TPDFState& S, QPDFObjectHandle Font, const std::string& Family, int32_t Style) {
  std::string Error;
  const int32_t R = EmbedFamily(S, Font, Family, Style, true, Error);
  if (R < 0) S.ReportError(R, Error);
  return R;
}

void SyncFontWidths(TPDFState& S, QPDFObjectHandle Font) {
  const bool Type0 = Font.getKey("/Subtype").isNameAndEquals("/Type0");
  QPDFObjectHandle Target = Type0 ? Font.getKey("/DescendantFonts").getArrayItem(0) : Font;
  if (!Target.isDictionary()) return;
  QPDFObjectHandle Descriptor = Target.getKey("/FontDescriptor");
  if (!IsEmbedded(Descriptor)) return;
  try {
    QPDFObjectHandle File = Descriptor.getKey("/FontFile2");
    const bool TrueType = File.isStream();
    if (!TrueType)
      File =
          Descriptor.getKey("/FontFile").isStream() ? Descriptor.getKey("/FontFile") : Descriptor.getKey("/FontFile3");
    // CID-keyed CFF maps CIDs through its own charset; FreeType keeps that inside.
    if (Type0 && !TrueType) return;
    TFontProgram P;
    if (!P.Load(StreamBytes(File))) {
      S.ReportError(E_CONFORMANCE, "PDF/A-1b: the embedded program of " + NameOf(Target) + " cannot be read");
      return;
    }
    if (Type0) {
      SyncCidWidths(Target, P);
      return;
    }
    SyncSimpleWidths(Target, Descriptor, P, TrueType);
    const std::string Base = Target.getKey("/BaseFont").isName() ? Target.getKey("/BaseFont").getName() : "";
    if (!TrueType && Base.size() > 8 && Base[7] == '+') WriteCharSet(Descriptor, P);
  } catch (const std::exception& E) {
    S.ReportError(E_CONFORMANCE, "PDF/A-1b: the font " + NameOf(Target) + " cannot be checked: " + E.what());
  }
}

void EmbedFonts(TPDF& PDF, TPDFState& S, const void* UserData, TOnFontNotFoundProc OnFontNotFound) {
  std::set<QPDFObjGen> Seen;
  std::vector<QPDFObjectHandle> Fonts;
  for (auto& Resources : AllResourceDictionaries(*S.Doc)) {
    QPDFObjectHandle Dict = Resources.getKey("/Font");
    if (!Dict.isDictionary()) continue;
    for (auto Item : Dict.ditems()) {
      QPDFObjectHandle F = Item.second;
      if (!F.isDictionary() || (F.isIndirect() && !Seen.insert(F.getObjGen()).second)) continue;
      Fonts.push_back(F);
    }
  }
  for (auto& Font : Fonts) {
    QPDFObjectHandle Subtype = Font.getKey("/Subtype");
    if (Subtype.isNameAndEquals("/Type3")) continue;
    if (Subtype.isNameAndEquals("/Type0")) {
      QPDFObjectHandle Cid = Font.getKey("/DescendantFonts").isArray() ? Font.getKey("/DescendantFonts").getArrayItem(0)
                                                                       : QPDFObjectHandle();
      if (!Cid.isDictionary() || !IsEmbedded(Cid.getKey("/FontDescriptor")))
        S.ReportError(E_CONFORMANCE, "PDF/A-1b: the CID font " + NameOf(Font) + " is not embedded");
      else
        SyncFontWidths(S, Font);
      continue;
    }
    if (IsEmbedded(Font.getKey("/FontDescriptor"))) {
      SyncFontWidths(S, Font);
      continue;
    }
    // Not embedded: the standard font's stand-in, or the font's own family.
    const std::string Name = NameOf(Font);
    QPDFObjectHandle Descriptor = Font.getKey("/FontDescriptor");
    std::string Family = Name.substr(0, Name.find_first_of(",-"));
    int Weight = StyleWeight(Name, Descriptor);
    bool Italic = StyleItalicOf(Name, Descriptor);
    for (const auto& Std : StandardFonts)
      if (Name == Std.Name) {
        Family = Std.Family;
        Weight = Std.Weight;
        Italic = Std.Italic;
      }
    if (Name == "Arial" || Name.rfind("Arial,", 0) == 0 || Name.rfind("Arial-", 0) == 0) Family = "Arial";
    const int32_t Style = static_cast<int32_t>((static_cast<uint32_t>(Weight) << 20) | (Italic ? StyleItalic : 0));
    std::string Error;
    if (EmbedFamily(S, Font, Family, Style, false, Error) >= 0) continue;
    // The callback gets its chance before anything counts as failed.
    RequestReplacement(PDF, S, Font, UserData, OnFontNotFound);
  }
}

}  // namespace dynapdf::conformance
