// Font programs for the conformance conversion: finding replacement fonts through
// fontconfig, reading font programs with FreeType, subsetting them with HarfBuzz,
// the simple-font encodings and the codes the content shows.
// Shared by the TPDF.Conformance.Font*.cpp sources only.
#pragma once

#include "TPDF.Conformance.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <bitset>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace dynapdf::conformance {

// ---- encodings of simple fonts
enum TBaseEncoding { beNone, beStandard, beWinAnsi, beMacRoman, beSymbol, beZapfDingbats };
const uint16_t* BaseEncodingTable(TBaseEncoding E);  // null for beNone

struct TSimpleEncoding {
  TBaseEncoding Base = beNone;             // beNone: the font program's own encoding
  std::map<int, std::string> Differences;  // code -> glyph name (without "/")
};
// Reads /Encoding; Default is the base when the entry names none.
TSimpleEncoding ReadEncoding(QPDFObjectHandle Encoding, TBaseEncoding Default);
// The code point a "uniXXXX" or "uXXXX[XX]" glyph name stands for; 0 for other names.
uint32_t UnicodeOfGlyphName(const std::string& Name);

// ---- a font program loaded with FreeType
class TFontProgram {
public:
  TFontProgram();
  ~TFontProgram();
  TFontProgram(const TFontProgram&) = delete;
  TFontProgram& operator=(const TFontProgram&) = delete;
  bool Load(std::string Bytes, int Index = 0);
  FT_Face Face() const { return FFace; }
  bool HasTable(uint32_t Tag) const;
  std::string Table(uint32_t Tag) const;
  int NumGlyphs() const { return FFace ? static_cast<int>(FFace->num_glyphs) : 0; }
  // Advance width of a glyph in thousandths of the em.
  int Width(unsigned Glyph) const;
  unsigned GlyphOfUnicode(uint32_t U) const;
  unsigned GlyphOfName(const std::string& Name) const;
  std::string GlyphName(unsigned Glyph) const;
  // Glyph -> the lowest code point the Unicode cmap maps to it.
  std::map<unsigned, uint32_t> UnicodeOfGlyphs() const;
  // The glyph a simple font's code selects, by the rules for TrueType or Type 1.
  unsigned GlyphOfCode(const TSimpleEncoding& E, int Code, bool TrueType, bool Symbolic) const;
  int Scale(long FontUnits) const;  // font units -> thousandths of the em

private:
  FT_Library FLib = nullptr;
  FT_Face FFace = nullptr;
  std::string FBytes;  // FreeType reads the program from here
};

// ---- fontconfig
// The file of the best installed match for a family, weight (100..900) and slant.
// False when nothing of that family (or a metric-compatible one) is installed,
// unless AnyMatch takes whatever fontconfig offers.
bool FindFontFile(const std::string& Family, int Weight, bool Italic, bool AnyMatch, std::string& Path, int& Index);

// ---- subsets made with HarfBuzz
struct TProgramSubset {
  std::string Program;                    // the subset program (a whole TrueType file, or a bare CFF)
  std::map<unsigned, unsigned> NewGlyph;  // glyph of the full program -> glyph of the subset
};
// A TrueType subset with the glyphs that CodeToGlyph names (and .notdef), whose only
// cmap is a symbolic (3,0) one mapping each code, at 0x00xx and at 0xF0xx, to its glyph.
bool SubsetSymbolicTrueType(const std::string& Bytes, int Index, const std::map<int, unsigned>& CodeToGlyph,
                            TProgramSubset& Out);
// The bare CFF program of an OpenType file cut down to Glyphs (and .notdef).
bool SubsetCff(const std::string& Bytes, int Index, const std::set<unsigned>& Glyphs, TProgramSubset& Out);
// Six capital letters for the name of a subset, derived from what it holds.
std::string SubsetTag(const std::string& Seed);

// ---- codes shown with each font, read from every content stream
struct TFontUsage {
  std::map<QPDFObjGen, std::bitset<256>> Codes;  // single-byte codes per font dictionary
  std::set<QPDFObjGen> Unknown;                  // fonts of content that could not be read
};
TFontUsage ReadFontUsage(QPDF& Doc);

// ---- font dictionaries
std::string FontNameOf(QPDFObjectHandle Font);  // /BaseFont without "/" and subset tag
bool IsEmbedded(QPDFObjectHandle Descriptor);
// The codes the content shows with Font; false when that is not known (the font
// is not used by any content that could be read), so that any code may be shown.
bool CodesShownWith(TPDFState& S, QPDFObjectHandle Font, std::bitset<256>& Codes);
// Embeds the program Bytes (font Index of the file) in Font as a subset of the
// glyphs it shows; a negative code when the program is unusable.
int32_t EmbedReplacement(TPDFState& S, QPDFObjectHandle Font, const std::string& Bytes, int Index, int Weight,
                         bool Italic);
// An embedded simple TrueType font whose encoding PDF/A-1 forbids (a non-symbolic
// one with /Differences or a base other than WinAnsi or MacRoman, a symbolic one
// with /Encoding or more than one cmap subtable) re-embedded as a symbolic subset
// of its own program that shows the same glyphs. 1 when it was, 0 when the font
// needed nothing, a negative code on failure.
int32_t SettleTrueTypeEncoding(TPDFState& S, QPDFObjectHandle Font);
// /Type, /BaseFont, /Subtype and the program format of a font dictionary as
// PDF 1.4 defines them.
void SettleFontDictionary(QPDFObjectHandle Font);
// A composite font's CMap embedded (unless Identity-H or Identity-V), with the
// writing mode of its program and the character collection of its CIDFont.
void SettleCMap(TPDFState& S, QPDFObjectHandle Font);
// Lists every glyph name of a Type 1 subset in its descriptor's /CharSet.
void WriteCharSet(QPDFObjectHandle Descriptor, const TFontProgram& P);

// ---- numbers of font dictionaries, which may be of any size or type
// V as an integer within [Lo, Hi]: reals rounded, values outside clamped, other
// types (and NaN) give Default.
int FontNumber(QPDFObjectHandle V, int Lo, int Hi, int Default);

}  // namespace dynapdf::conformance
