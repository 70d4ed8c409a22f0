// PDF/A-1b: every font embedded, with widths that agree with its program.
//
// A font without a program gets one found through fontconfig: the standard 14
// fonts the metric-compatible Liberation (text) or URW (symbol) fonts, other
// fonts their own family when it is installed. What has no such font goes to the
// font-not-found callback, which replaces it through ReplaceFont. Replacements are
// embedded as subsets of the glyphs the content shows.
#include "TPDF.Conformance.Fonts.h"

#include "SysUtils.h"

#include <qpdf/QPDF.hh>

#include <set>

namespace dynapdf::conformance {

namespace {

// Bit values of the font descriptor's /Flags entry in PDF: Symbolic is bit 3 and Italic is bit 7.
constexpr int FlagSymbolic = 4, FlagItalic = 64;
// Style packs the weight into bits 20 and up, with italic in bit 0. For example, bold italic is
// (700 << 20) | 1.
constexpr int32_t StyleItalic = 1;

struct TStandardFont {
  const char* Name;
  const char* Family;
  int Weight;
  bool Italic;
};
// The installed family, weight and slant used in place of each standard 14 font. BaseFont names
// are matched exactly, and the array position is the StdIndex passed to the font-not-found
// callback.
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

// A numeric /FontWeight wins and goes through FontNumber with bounds 100 and 900 and a fallback of
// 400. Otherwise keywords in the name decide. "semibold" is tested before "bold", so
// "Arial-SemiBold" gives 600 rather than 700.
int StyleWeight(const std::string& Name, QPDFObjectHandle Descriptor) {
  QPDFObjectHandle W = Descriptor.isDictionary() ? Descriptor.getKey("/FontWeight") : QPDFObjectHandle();
  if (W.isNumber()) return FontNumber(W, 100, 900, 400);
  const std::string L = rtl::LowerCaseAscii(Name);
  if (L.find("black") != std::string::npos || L.find("heavy") != std::string::npos) return 900;
  if (L.find("semibold") != std::string::npos || L.find("demi") != std::string::npos) return 600;
  if (L.find("bold") != std::string::npos) return 700;
  if (L.find("light") != std::string::npos) return 300;
  return 400;
}

// A slant word in the name is enough. Otherwise the Italic flag or a nonzero /ItalicAngle decides.
bool StyleItalicOf(const std::string& Name, QPDFObjectHandle Descriptor) {
  const std::string L = rtl::LowerCaseAscii(Name);
  if (L.find("italic") != std::string::npos || L.find("oblique") != std::string::npos) return true;
  if (!Descriptor.isDictionary()) return false;
  QPDFObjectHandle F = Descriptor.getKey("/Flags"), A = Descriptor.getKey("/ItalicAngle");
  return (F.isInteger() && (F.getIntValue() & FlagItalic)) || (A.isNumber() && A.getNumericValue() != 0);
}

void RequestReplacement(TPDF& PDF, TPDFState& S, QPDFObjectHandle Font, const void* UserData,
                        TOnFontNotFoundProc OnFontNotFound) {
  const std::string Name = FontNameOf(Font);
  QPDFObjectHandle Descriptor = Font.getKey("/FontDescriptor");
  const int Weight = StyleWeight(Name, Descriptor);
  const int32_t Style =
      static_cast<int32_t>((static_cast<uint32_t>(Weight) << 20) | (StyleItalicOf(Name, Descriptor) ? StyleItalic : 0));
  // The font's position in the state's font list is the handle the callback receives and passes
  // back to identify it.
  auto& Fonts = StateOf(S).Fonts;
  Fonts.push_back(Font);
  const int32_t Handle = static_cast<int32_t>(Fonts.size() - 1);
  QPDFObjectHandle Flags = Descriptor.isDictionary() ? Descriptor.getKey("/Flags") : QPDFObjectHandle();
  const bool Symbolic = Flags.isInteger() && (Flags.getIntValue() & FlagSymbolic);
  int StdIndex = -1;
  // Exact-name match against the standard 14. StdIndex stays -1 for any other font.
  for (int I = 0; I < 14; ++I)
    if (Name == StandardFonts[I].Name) StdIndex = I;
  (void)PDF;
  // The descriptor is looked up afresh because the callback may have embedded a program. A
  // negative answer, no callback, or a font still unembedded afterwards counts as failure.
  if (!OnFontNotFound || OnFontNotFound(UserData, Handle, Name.c_str(), Style, StdIndex, Symbolic) < 0 ||
      !IsEmbedded(Font.getKey("/FontDescriptor")))
    S.ReportError(E_CONFORMANCE, "PDF/A-1b: the font " + Name + " is not embedded and could not be replaced");
}

}  // namespace

std::string FontNameOf(QPDFObjectHandle Font) {
  QPDFObjectHandle N = Font.getKey("/BaseFont");
  std::string S = N.isName() ? N.getName().substr(1) : "";
  // Drops a six-letter subset prefix, so "ABCDEF+Arial" gives "Arial".
  if (S.size() > 7 && S[6] == '+') S = S.substr(7);  // subset tag
  return S;
}

// A program under any of the three font-file keys counts as embedded.
bool IsEmbedded(QPDFObjectHandle Descriptor) {
  return Descriptor.isDictionary() &&
         (Descriptor.getKey("/FontFile").isStream() || Descriptor.getKey("/FontFile2").isStream() ||
          Descriptor.getKey("/FontFile3").isStream());
}

bool CodesShownWith(TPDFState& S, QPDFObjectHandle Font, std::bitset<256>& Codes) {
  TPDFConformanceState& C = StateOf(S);
  // All content is parsed once per state and the result is cached for later calls.
  if (!C.FontUsage) C.FontUsage = std::make_shared<TFontUsage>(ReadFontUsage(*S.Doc));
  // Answers false, meaning all glyphs must stay, for direct fonts and for fonts used in content
  // that failed to parse. A font selected with Tf but never shown answers true with no codes set.
  if (!Font.isIndirect() || C.FontUsage->Unknown.count(Font.getObjGen())) return false;
  auto It = C.FontUsage->Codes.find(Font.getObjGen());
  if (It == C.FontUsage->Codes.end()) return false;
  Codes = It->second;
  return true;
}

namespace {

// Embeds the installed font of a family in place of a simple font's missing
// program. Answers a negative code and the reason on failure.
int32_t EmbedFamily(TPDFState& S, QPDFObjectHandle Font, const std::string& Family, int32_t Style, bool AnyMatch,
                    std::string& Error) {
  QPDFObjectHandle Subtype = Font.getKey("/Subtype");
  // Only simple fonts are handled. Type0 and Type3 fonts are refused with E_INVALID_ARGUMENT.
  if (!(Subtype.isNameAndEquals("/Type1") || Subtype.isNameAndEquals("/TrueType") ||
        Subtype.isNameAndEquals("/MMType1"))) {
    Error = "ReplaceFont: only simple fonts can be replaced";
    return E_INVALID_ARGUMENT;
  }
  // Unpacks the weight from bits 20 and up. A Style without weight bits falls back to 400 below.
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
  if (EmbedReplacement(S, Font, Bytes, Index, Weight, Italic) < 0) {
    Error = "ReplaceFont: unusable font file " + Path;
    return E_CONFORMANCE;
  }
  ++S.Generation;
  return 0;
}

}  // namespace

// AnyMatch is true here, so whatever family fontconfig picks as nearest is accepted. Failures are
// also reported to the state.
int32_t ReplaceFontProgram(TPDFState& S, QPDFObjectHandle Font, const std::string& Family, int32_t Style) {
  std::string Error;
  const int32_t R = EmbedFamily(S, Font, Family, Style, true, Error);
  if (R < 0) S.ReportError(R, Error);
  return R;
}

void EmbedFonts(TPDF& PDF, TPDFState& S, const void* UserData, TOnFontNotFoundProc OnFontNotFound) {
  std::set<QPDFObjGen> Seen;
  std::vector<QPDFObjectHandle> Fonts;
  for (auto& Resources : AllResourceDictionaries(*S.Doc)) {
    QPDFObjectHandle Dict = Resources.getKey("/Font");
    if (!Dict.isDictionary()) continue;
    for (const std::string& Key : Dict.getKeys()) {
      QPDFObjectHandle F = Dict.getKey(Key);
      if (!F.isDictionary()) continue;
      if (!F.isIndirect()) {  // the codes each font shows are kept by object
        F = S.Doc->makeIndirectObject(F);
        Dict.replaceKey(Key, F);
      }
      // A font shared by several resource dictionaries is handled only once.
      if (Seen.insert(F.getObjGen()).second) Fonts.push_back(F);
    }
  }
  for (auto& Font : Fonts) {
    SettleFontDictionary(Font);
    if (Font.getKey("/DescendantFonts").isArray())
      for (auto Kid : Font.getKey("/DescendantFonts").aitems()) SettleFontDictionary(Kid);
    QPDFObjectHandle Subtype = Font.getKey("/Subtype");
    // Type3 glyphs are content procedures with no program to embed.
    if (Subtype.isNameAndEquals("/Type3")) continue;
    if (Subtype.isNameAndEquals("/Type0")) {
      SettleCMap(S, Font);
      // Only the first descendant is checked, and a Type0 font without one is reported as not
      // embedded.
      QPDFObjectHandle Cid = Font.getKey("/DescendantFonts").isArray() ? Font.getKey("/DescendantFonts").getArrayItem(0)
                                                                       : QPDFObjectHandle();
      if (!Cid.isDictionary() || !IsEmbedded(Cid.getKey("/FontDescriptor")))
        S.ReportError(E_CONFORMANCE, "PDF/A-1b: the CID font " + FontNameOf(Font) + " is not embedded");
      else
        SyncFontWidths(S, Font);
      continue;
    }
    if (IsEmbedded(Font.getKey("/FontDescriptor"))) {
      const int32_t Settled = SettleTrueTypeEncoding(S, Font);
      // A negative result is an error, 0 leads to width syncing, and a positive result leaves the
      // widths as they are.
      if (Settled < 0)
        S.ReportError(E_CONFORMANCE, "PDF/A-1b: the encoding of the font " + FontNameOf(Font) + " cannot be settled");
      else if (Settled == 0)
        SyncFontWidths(S, Font);
      continue;
    }
    // Not embedded: the standard font's stand-in, or the font's own family.
    const std::string Name = FontNameOf(Font);
    QPDFObjectHandle Descriptor = Font.getKey("/FontDescriptor");
    // The family is the name up to the first comma or hyphen. For example, "Verdana,Bold" gives
    // "Verdana" and "TimesNewRoman-Italic" gives "TimesNewRoman".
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
    // AnyMatch is false here, so a nearest font of another family is not embedded automatically
    // and the font is left to the callback instead.
    if (EmbedFamily(S, Font, Family, Style, false, Error) >= 0) continue;
    // The callback gets its chance before anything counts as failed.
    RequestReplacement(PDF, S, Font, UserData, OnFontNotFound);
  }
}

}  // namespace dynapdf::conformance
