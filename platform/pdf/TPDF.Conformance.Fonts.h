// Font programs for the conformance conversion: finding replacement fonts through
// fontconfig, reading font programs with FreeType, and the simple-font encodings.
// Shared by the TPDF.Conformance.Font*.cpp sources only.
#pragma once

#include "TPDF.Conformance.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <string>

namespace dynapdf::conformance {

// ---- encodings of simple fonts
enum TBaseEncoding { beNone, beStandard, beWinAnsi, beMacRoman };
const uint16_t* BaseEncodingTable(TBaseEncoding E);  // null for beNone

struct TSimpleEncoding {
  TBaseEncoding Base = beNone;             // beNone: the font program's own encoding
  std::map<int, std::string> Differences;  // code -> glyph name (without "/")
};
// Reads /Encoding; Default is the base when the entry names none.
TSimpleEncoding ReadEncoding(QPDFObjectHandle Encoding, TBaseEncoding Default);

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

}  // namespace dynapdf::conformance
