// Reading font programs with FreeType and finding font files with fontconfig.
#include "TPDF.Conformance.Fonts.h"

#include <fontconfig/fontconfig.h>
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

namespace dynapdf::conformance {

// Starts from Default and changes the base only for the three named encodings. An unknown or
// absent /BaseEncoding therefore keeps the caller's default.
TSimpleEncoding ReadEncoding(QPDFObjectHandle Encoding, TBaseEncoding Default) {
  TSimpleEncoding E;
  E.Base = Default;
  auto BaseOf = [&](QPDFObjectHandle Name) {
    if (Name.isNameAndEquals("/StandardEncoding"))
      E.Base = beStandard;
    else if (Name.isNameAndEquals("/WinAnsiEncoding"))
      E.Base = beWinAnsi;
    else if (Name.isNameAndEquals("/MacRomanEncoding"))
      E.Base = beMacRoman;
  };
  if (Encoding.isName()) {
    BaseOf(Encoding);
  } else if (Encoding.isDictionary()) {
    BaseOf(Encoding.getKey("/BaseEncoding"));
    QPDFObjectHandle D = Encoding.getKey("/Differences");
    // In a /Differences array an integer sets the next code and each following name takes that
    // code, then increments it. For example, [32 /space /exclam] maps 32 to "space" and 33 to
    // "exclam".
    int Code = 0;
    if (D.isArray())
      for (auto Item : D.aitems()) {
        // Clamping to -1..256 makes an out-of-range start code skip the names after it instead of
        // wrapping into the table.
        if (Item.isInteger())
          Code = static_cast<int>(std::clamp<long long>(Item.getIntValue(), -1, 256));
        else if (Item.isName() && Code >= 0 && Code < 256)
          E.Differences[Code++] = Item.getName().substr(1);
      }
  }
  return E;
}

uint32_t UnicodeOfGlyphName(const std::string& Name) {
  // "uniXXXX" and "uXXXX" to "uXXXXXX": the code point in hexadecimal.
  std::string Hex;
  // A seven-character name starting with "uni" keeps four hex digits; otherwise a 'u' name of five
  // to seven characters keeps four to six. For example, "uni20AC" gives 0x20AC and "u1F600" gives
  // 0x1F600.
  if (Name.size() == 7 && Name.rfind("uni", 0) == 0)
    Hex = Name.substr(3);
  else if (Name.size() >= 5 && Name.size() <= 7 && Name[0] == 'u')
    Hex = Name.substr(1);
  // Only uppercase hex digits are accepted, so std::stoul below cannot throw and reads at most six
  // digits. Lowercase or other characters answer 0, the same as "no code point".
  if (Hex.empty() || Hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return 0;
  const unsigned long U = std::stoul(Hex, nullptr, 16);
  // Values beyond Unicode's range and UTF-16 surrogate values are refused with 0.
  return U <= 0x10FFFF && (U < 0xD800 || U > 0xDFFF) ? static_cast<uint32_t>(U) : 0;
}

TFontProgram::TFontProgram() { FT_Init_FreeType(&FLib); }
TFontProgram::~TFontProgram() {
  if (FFace) FT_Done_Face(FFace);
  if (FLib) FT_Done_FreeType(FLib);
}

bool TFontProgram::Load(std::string Bytes, int Index) {
  // A program loads only once. A second call, or a failed FreeType init, answers false.
  if (!FLib || FFace) return false;
  // FreeType reads a memory face from the caller's buffer, so the bytes live in FBytes for as long
  // as the face does.
  FBytes = std::move(Bytes);
  if (FT_New_Memory_Face(FLib, reinterpret_cast<const FT_Byte*>(FBytes.data()), static_cast<FT_Long>(FBytes.size()),
                         Index, &FFace) != 0) {
    FFace = nullptr;
    return false;
  }
  return true;
}

bool TFontProgram::HasTable(uint32_t Tag) const {
  FT_ULong Len = 0;
  // A length query with a null buffer. It answers false for non-SFNT faces such as bare Type 1,
  // and for empty tables.
  return FFace && FT_IS_SFNT(FFace) && FT_Load_Sfnt_Table(FFace, Tag, 0, nullptr, &Len) == 0 && Len > 0;
}

std::string TFontProgram::Table(uint32_t Tag) const {
  FT_ULong Len = 0;
  if (!HasTable(Tag)) return "";
  // The first call gets the length and the second fills the buffer of that size.
  FT_Load_Sfnt_Table(FFace, Tag, 0, nullptr, &Len);
  std::string Out(Len, '\0');
  FT_Load_Sfnt_Table(FFace, Tag, 0, reinterpret_cast<FT_Byte*>(Out.data()), &Len);
  return Out;
}

// Converts font units to the PDF's 1000-per-em glyph space, using 1000 when units_per_EM is 0. For
// example, 1229 units at 2048 per em gives 600.1, which rounds to 600.
int TFontProgram::Scale(long FontUnits) const {
  const int Upm = FFace && FFace->units_per_EM ? FFace->units_per_EM : 1000;
  return static_cast<int>(std::lround(static_cast<double>(FontUnits) * 1000.0 / Upm));
}

int TFontProgram::Width(unsigned Glyph) const {
  FT_Fixed Advance = 0;
  // With NO_SCALE the advance is in font units, which Scale then converts. A failed lookup gives
  // width 0.
  if (!FFace || FT_Get_Advance(FFace, Glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &Advance) != 0) return 0;
  return Scale(Advance);
}

unsigned TFontProgram::GlyphOfUnicode(uint32_t U) const {
  // Selecting the Unicode charmap changes the face's active charmap, which GlyphOfCode also
  // switches. Code point 0 is never looked up.
  if (!FFace || U == 0 || FT_Select_Charmap(FFace, FT_ENCODING_UNICODE) != 0) return 0;
  return FT_Get_Char_Index(FFace, U);
}

// Tries, in order: the program's own glyph names, "uniXXXX"/"uXXXX" names, the small table of
// common names, and finally a one-character name by its byte value. The result is 0 when nothing
// matches.
unsigned TFontProgram::GlyphOfName(const std::string& Name) const {
  if (!FFace) return 0;
  if (FT_HAS_GLYPH_NAMES(FFace)) {
    const unsigned G = FT_Get_Name_Index(FFace, Name.c_str());
    if (G) return G;
  }
  if (const uint32_t U = UnicodeOfGlyphName(Name)) return GlyphOfUnicode(U);
  // A few names that text fonts commonly spell differently.
  static const std::map<std::string, uint32_t> Common = {
      {"space", 0x20},       {"hyphen", 0x2D},   {"quotesingle", 0x27}, {"quoteright", 0x2019},
      {"quoteleft", 0x2018}, {"bullet", 0x2022}, {"endash", 0x2013},    {"emdash", 0x2014},
      {"Euro", 0x20AC},      {"nbspace", 0xA0},  {"sfthyphen", 0xAD}};
  auto It = Common.find(Name);
  if (It != Common.end()) return GlyphOfUnicode(It->second);
  if (Name.size() == 1) return GlyphOfUnicode(static_cast<unsigned char>(Name[0]));
  return 0;
}

std::map<unsigned, uint32_t> TFontProgram::UnicodeOfGlyphs() const {
  std::map<unsigned, uint32_t> Result;
  if (!FFace || FT_Select_Charmap(FFace, FT_ENCODING_UNICODE) != 0) return Result;
  FT_UInt Glyph = 0;
  // The walk ends when FreeType reports glyph 0, and it visits codes in ascending order.
  for (FT_ULong U = FT_Get_First_Char(FFace, &Glyph); Glyph != 0; U = FT_Get_Next_Char(FFace, U, &Glyph))
    Result.emplace(Glyph, static_cast<uint32_t>(U));  // the lowest code point wins
  return Result;
}

std::string TFontProgram::GlyphName(unsigned Glyph) const {
  char Buf[128] = {0};
  // The name is truncated to the 127 characters the buffer holds. Faces without glyph names give
  // an empty string.
  if (!FFace || !FT_HAS_GLYPH_NAMES(FFace) || FT_Get_Glyph_Name(FFace, Glyph, Buf, sizeof Buf) != 0) return "";
  return Buf;
}

unsigned TFontProgram::GlyphOfCode(const TSimpleEncoding& E, int Code, bool TrueType, bool Symbolic) const {
  if (!FFace) return 0;
  auto Diff = E.Differences.find(Code);
  // For symbolic TrueType the (3,0) cmap is tried with the code in the 0xF000 page, then bare,
  // then the 0xF100 and 0xF200 pages. Only when no (3,0) cmap yields a glyph does the first (1,0)
  // cmap answer, even with 0.
  if (TrueType && Symbolic) {
    // Symbolic TrueType: the (3,0) cmap at F0xx or the (1,0) cmap, by code.
    for (int I = 0; I < FFace->num_charmaps; ++I) {
      FT_CharMap M = FFace->charmaps[I];
      if (M->platform_id == 3 && M->encoding_id == 0) {
        FT_Set_Charmap(FFace, M);
        for (unsigned Base : {0xF000u, 0u, 0xF100u, 0xF200u})
          if (unsigned G = FT_Get_Char_Index(FFace, Base + Code)) return G;
      }
    }
    for (int I = 0; I < FFace->num_charmaps; ++I) {
      FT_CharMap M = FFace->charmaps[I];
      if (M->platform_id == 1 && M->encoding_id == 0) {
        FT_Set_Charmap(FFace, M);
        return FT_Get_Char_Index(FFace, Code);
      }
    }
    return 0;
  }
  // For other fonts a /Differences name takes precedence over the base encoding.
  if (Diff != E.Differences.end()) return GlyphOfName(Diff->second);
  if (const uint16_t* Table = BaseEncodingTable(E.Base)) {
    // The code is masked to 0..255 before indexing the base table. A TrueType font stops here even
    // with glyph 0, while Type 1 and CFF programs go on to their built-in encodings.
    const unsigned G = GlyphOfUnicode(Table[Code & 0xFF]);
    if (G || TrueType) return G;
  }
  // The program's own encoding (Type 1 and CFF fonts).
  for (FT_Encoding Enc : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT})
    if (FT_Select_Charmap(FFace, Enc) == 0)
      if (unsigned G = FT_Get_Char_Index(FFace, Code)) return G;
  return 0;
}

namespace {

// Keeps only lowercased letters and digits, so "Times New Roman" and "TimesNewRoman" both become
// "timesnewroman".
std::string NormalisedFamily(const std::string& S) {
  std::string Out;
  for (char C : S)
    if (std::isalnum(static_cast<unsigned char>(C)))
      Out += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Out;
}

// Families that fontconfig offers as metric-compatible stand-ins.
bool MetricAlias(const std::string& Wanted, const std::string& Found) {
  // Keys and values are normalised family names. A wanted family counts as found only when
  // fontconfig returned exactly its listed substitute.
  static const std::map<std::string, std::string> Aliases = {
      {"arial", "liberationsans"},   {"helvetica", "liberationsans"},        {"timesnewroman", "liberationserif"},
      {"times", "liberationserif"},  {"timesroman", "liberationserif"},      {"couriernew", "liberationmono"},
      {"courier", "liberationmono"}, {"arialnarrow", "liberationsansnarrow"}};
  auto It = Aliases.find(Wanted);
  return It != Aliases.end() && It->second == Found;
}

}  // namespace

namespace {

// The stand-in's own fontconfig configuration, loaded once and released at exit
// (the library's default configuration would stay allocated until the end).
FcConfig* FontConfig() {
  // The mutex makes the lazy load happen at most once across threads. A failed load leaves Config
  // null and is retried on the next call.
  static std::mutex Lock;
  static std::unique_ptr<FcConfig, void (*)(FcConfig*)> Config(nullptr, FcConfigDestroy);
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Config) Config.reset(FcInitLoadConfigAndFonts());
  return Config.get();
}

}  // namespace

bool FindFontFile(const std::string& Family, int Weight, bool Italic, bool AnyMatch, std::string& Path, int& Index) {
  FcConfig* Config = FontConfig();
  if (!Config) return false;
  std::unique_ptr<FcPattern, void (*)(FcPattern*)> Pattern(FcPatternCreate(), FcPatternDestroy);
  FcPatternAddString(Pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(Family.c_str()));
  // FcWeightFromOpenType converts the 100..900 OpenType weight to fontconfig's weight scale.
  FcPatternAddInteger(Pattern.get(), FC_WEIGHT, FcWeightFromOpenType(Weight));
  FcPatternAddInteger(Pattern.get(), FC_SLANT, Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(Pattern.get(), FC_SCALABLE, FcTrue);
  // Fontconfig expects configuration and default substitution to run on a pattern before
  // FcFontMatch.
  FcConfigSubstitute(Config, Pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(Pattern.get());
  FcResult Result = FcResultNoMatch;
  std::unique_ptr<FcPattern, void (*)(FcPattern*)> Match(FcFontMatch(Config, Pattern.get(), &Result), FcPatternDestroy);
  // FcFontMatch returns the nearest font even for an unrelated family, which is why the family
  // check below exists.
  if (!Match || Result != FcResultMatch) return false;
  FcChar8* File = nullptr;
  FcChar8* Found = nullptr;
  if (FcPatternGetString(Match.get(), FC_FILE, 0, &File) != FcResultMatch) return false;
  if (FcPatternGetString(Match.get(), FC_FAMILY, 0, &Found) != FcResultMatch) return false;
  const std::string Wanted = NormalisedFamily(Family), Got = NormalisedFamily(reinterpret_cast<const char*>(Found));
  // Unless AnyMatch is set, the match must be the requested family or its metric alias. For
  // example, "Helvetica" accepts "Liberation Sans", but not "DejaVu Sans".
  if (!AnyMatch && Wanted != Got && !MetricAlias(Wanted, Got)) return false;
  Path = reinterpret_cast<const char*>(File);
  // Index selects the face in a collection file and defaults to the first.
  if (FcPatternGetInteger(Match.get(), FC_INDEX, 0, &Index) != FcResultMatch) Index = 0;
  return true;
}

}  // namespace dynapdf::conformance
