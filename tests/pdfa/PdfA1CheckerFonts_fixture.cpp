// Fonts: dictionaries, embedded programs, subsets, composite fonts and CMaps,
// encodings, and the glyphs and widths of the codes that the content shows.
#include "PdfA1Checker_fixture.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>

namespace fvtest::pdfa1 {

namespace {

// Names carry their slash, as /BaseFont does. A simple font with one of these names and no
// embedded program skips the FirstChar, LastChar and Widths checks.
const std::set<std::string> Standard14 = {
    "/Times-Roman", "/Times-Bold",     "/Times-Italic",      "/Times-BoldItalic",
    "/Helvetica",   "/Helvetica-Bold", "/Helvetica-Oblique", "/Helvetica-BoldOblique",
    "/Courier",     "/Courier-Bold",   "/Courier-Oblique",   "/Courier-BoldOblique",
    "/Symbol",      "/ZapfDingbats"};

// Unicode of the WinAnsi codes 0x80..0x9F; the rest of the upper half is Latin-1.
const unsigned WinAnsiHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Codes 0x80 to 0x9F go through the table and every other code is returned unchanged. For example,
// 0x80 gives 0x20AC and 0x41 stays 0x41.
unsigned WinAnsiUnicode(unsigned Code) { return Code >= 0x80 && Code < 0xA0 ? WinAnsiHigh[Code - 0x80] : Code; }

// Program keeps the font bytes alive for as long as the face exists, because FreeType reads a
// memory face from the caller's buffer. Face is null when parsing fails, and callers test it
// before any other member is used.
struct TFace {
  FT_Library Lib = nullptr;
  FT_Face Face = nullptr;
  std::string Program;
  TFace(const std::string& Bytes) : Program(Bytes) {
    FT_Init_FreeType(&Lib);
    if (FT_New_Memory_Face(Lib, reinterpret_cast<const FT_Byte*>(Program.data()), static_cast<FT_Long>(Program.size()),
                           0, &Face))
      Face = nullptr;
  }
  ~TFace() {
    if (Face) FT_Done_Face(Face);
    FT_Done_FreeType(Lib);
  }
  // Takes the unscaled advance in font units and converts it to a 1000-unit em. For example, 1229
  // units in a 2048 em give lround(600.1), which is 600.
  int Width(unsigned Glyph) const {
    FT_Fixed A = 0;
    FT_Get_Advance(Face, Glyph, FT_LOAD_NO_SCALE, &A);
    const double Em = Face->units_per_EM ? Face->units_per_EM : 1000;
    return static_cast<int>(std::lround(A * 1000.0 / Em));
  }
  // Returns 0 when the face has no charmap for Encoding. Both lookups change the face's active
  // charmap.
  unsigned CharIndex(FT_Encoding Encoding, unsigned Code) const {
    if (FT_Select_Charmap(Face, Encoding)) return 0;
    return FT_Get_Char_Index(Face, Code);
  }
  // Finds the cmap subtable by platform and encoding ID, and returns 0 when no subtable matches.
  unsigned CmapIndex(int Platform, int Encoding, unsigned Code) const {
    for (int I = 0; I < Face->num_charmaps; ++I)
      if (Face->charmaps[I]->platform_id == Platform && Face->charmaps[I]->encoding_id == Encoding) {
        FT_Set_Charmap(Face, Face->charmaps[I]);
        return FT_Get_Char_Index(Face, Code);
      }
    return 0;
  }
};

// The glyph of a simple font's code, 0 when the program lacks it.
unsigned SimpleGlyph(const TFace& F, QOH Font, bool Symbolic, unsigned Code) {
  const bool TrueType = Font.getKey("/Subtype").isNameAndEquals("/TrueType");
  QOH Enc = Font.getKey("/Encoding");
  QOH Diff = Enc.isDictionary() ? Enc.getKey("/Differences") : QOH();
  std::string Name;
  // An integer sets the next code, and each following name takes that code and moves on. [32
  // /space /A] gives 32 for space and 33 for A. A later entry for the same code wins.
  for (int I = 0, At = 0; Diff.isArray() && I < Diff.getArrayNItems(); ++I) {
    QOH Item = Diff.getArrayItem(I);
    if (Item.isInteger())
      At = static_cast<int>(Item.getIntValue());
    else if (Item.isName() && At++ == static_cast<int>(Code))
      Name = Item.getName().substr(1);
  }
  // Differences names are used only when the program carries glyph names; if the name is not
  // found, the code falls through to the cmap lookups.
  if (!Name.empty() && FT_HAS_GLYPH_NAMES(F.Face)) {
    const unsigned G = FT_Get_Name_Index(F.Face, Name.c_str());
    if (G) return G;
  }
  // A symbolic TrueType font tries the (3,0) subtable at the code and at the code plus 0xF000,
  // 0xF100 and 0xF200, then the (1,0) subtable.
  if (TrueType && Symbolic) {
    for (unsigned Base : {0u, 0xF000u, 0xF100u, 0xF200u})
      if (unsigned G = F.CmapIndex(3, 0, Base + Code)) return G;
    return F.CmapIndex(1, 0, Code);
  }
  // Type 1 programs that are symbolic or have no /Encoding are looked up through their custom or
  // standard encoding first.
  if (!TrueType && (Symbolic || Enc.isNull())) {
    for (FT_Encoding E : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD})
      if (unsigned G = F.CharIndex(E, Code)) return G;
  }
  // Every other case maps the code through WinAnsi to Unicode and looks it up in the Unicode
  // charmap.
  return F.CharIndex(FT_ENCODING_UNICODE, WinAnsiUnicode(Code));
}

}  // namespace

// Walk visits objects, and every /Font resource entry adds its font plus any descendant CIDFonts
// to All. Seen keeps each indirect font from being added twice.
void TChecker::Fonts() {
  std::vector<QOH> All;
  std::set<QPDFObjGen> Seen;
  auto Collect = [&](QOH F) {
    if (!F.isDictionary() || (F.isIndirect() && !Seen.insert(F.getObjGen()).second)) return;
    All.push_back(F);
    QOH Kids = F.getKey("/DescendantFonts");
    for (int I = 0; Kids.isArray() && I < Kids.getArrayNItems(); ++I)
      if (Kids.getArrayItem(I).isDictionary() && Seen.insert(Kids.getArrayItem(I).getObjGen()).second)
        All.push_back(Kids.getArrayItem(I));
  };
  Walk(Doc, [&](QOH H) {
    QOH Fonts = DictOf(H).getKey("/Font");
    if (Fonts.isDictionary())
      for (auto Item : Fonts.ditems()) Collect(Item.second);
  });

  // The codes shown with each font; a CIDFont's are those of its Type 0 parent.
  std::map<QPDFObjGen, const TFontUse*> Uses;
  // Codes shown with an Identity-H or Identity-V Type 0 font are CIDs, so its first descendant
  // shares the parent's use record. With other CMaps, the descendant gets no code checks.
  for (auto& [Og, Use] : FontUses) {
    Uses[Og] = &Use;
    QOH Kids = Use.Font.getKey("/DescendantFonts");
    if (Kids.isArray() && Kids.getArrayNItems() > 0 && Kids.getArrayItem(0).isIndirect() &&
        (Use.Font.getKey("/Encoding").isNameAndEquals("/Identity-H") ||
         Use.Font.getKey("/Encoding").isNameAndEquals("/Identity-V")))
      Uses[Kids.getArrayItem(0).getObjGen()] = &Use;
  }
  // Matches a subset tag of six capitals and a plus sign, as in "/ABCDEF+Helvetica".
  static const std::regex Subset("^/[A-Z]{6}\\+.*");
  for (QOH Font : All) {
    const std::string Sub = NameOf(Font.getKey("/Subtype"));
    const std::string Name = Font.getKey("/BaseFont").isName() ? Font.getKey("/BaseFont").getName() : "?";
    if (!Font.getKey("/Type").isNameAndEquals("/Font")) Add("font", "6.3.2-t01", Name + ": /Type is not /Font");
    static const std::set<std::string> Subtypes = {"/Type1", "/MMType1",      "/TrueType",    "/Type3",
                                                   "/Type0", "/CIDFontType0", "/CIDFontType2"};
    if (!Subtypes.count(Sub)) Add("font", "6.3.2-t02", Name + ": unknown /Subtype");
    if (Sub != "/Type3" && !Font.getKey("/BaseFont").isName()) Add("font", "6.3.2-t03", "font without /BaseFont");
    QOH D = Font.getKey("/FontDescriptor");
    QOH Program;
    for (auto Key : {"/FontFile", "/FontFile2", "/FontFile3"})
      if (D.isDictionary() && D.getKey(Key).isStream()) Program = D.getKey(Key);
    const bool Simple = Sub == "/Type1" || Sub == "/MMType1" || Sub == "/TrueType" || Sub == "/Type3";
    // /Widths must have exactly LastChar - FirstChar + 1 entries. For example, FirstChar 32 and
    // LastChar 126 need 95 entries.
    if (Simple && !(Standard14.count(Name) && !Program.isInitialized())) {
      if (!Font.getKey("/FirstChar").isInteger()) Add("font", "6.3.2-t04", Name + ": no /FirstChar");
      if (!Font.getKey("/LastChar").isInteger()) Add("font", "6.3.2-t05", Name + ": no /LastChar");
      QOH W = Font.getKey("/Widths");
      if (!W.isArray() || !Font.getKey("/FirstChar").isInteger() || !Font.getKey("/LastChar").isInteger() ||
          W.getArrayNItems() != Font.getKey("/LastChar").getIntValue() - Font.getKey("/FirstChar").getIntValue() + 1)
        Add("font", "6.3.2-t06", Name + ": /Widths missing or of the wrong size");
    }
    // A Type 0 font gets only CMap checks here. Its descendant is also in All and gets the program
    // checks.
    if (Sub == "/Type0") {
      QOH Enc = Font.getKey("/Encoding");
      if (Enc.isName() && !Enc.isNameAndEquals("/Identity-H") && !Enc.isNameAndEquals("/Identity-V"))
        Add("font", "6.3.3.3-t01", Name + ": CMap " + Enc.getName() + " not embedded");
      if (Enc.isStream()) {
        const std::string Cmap = StreamBytes(Enc);
        const size_t W = Cmap.find("/WMode");
        // The stream's /WMode is read as the number in the text right after "/WMode". A missing
        // key counts as 0 both in the stream and in the dictionary.
        const int Written = W == std::string::npos ? 0 : std::atoi(Cmap.c_str() + W + 6);
        const int Stated =
            Enc.getDict().getKey("/WMode").isInteger() ? int(Enc.getDict().getKey("/WMode").getIntValue()) : 0;
        if (Written != Stated) Add("font", "6.3.3.3-t02", Name + ": CMap /WMode differs from its stream");
        QOH Kid = Font.getKey("/DescendantFonts").isArray() ? Font.getKey("/DescendantFonts").getArrayItem(0) : QOH();
        QOH A = Enc.getDict().getKey("/CIDSystemInfo"), B = Kid.isDictionary() ? Kid.getKey("/CIDSystemInfo") : QOH();
        auto Text = [](QOH Info, const char* Key) {
          return Info.isDictionary() && Info.getKey(Key).isString() ? Info.getKey(Key).getUTF8Value() : "?";
        };
        if (Text(A, "/Registry") != Text(B, "/Registry") || Text(A, "/Ordering") != Text(B, "/Ordering"))
          Add("font", "6.3.3.1-t01", Name + ": CIDSystemInfo of CMap and CIDFont differ");
        // Captures the CID of cidchar lines "<code> cid" and of cidrange lines "<lo> <hi> cid".
        // Each value above 65535 is reported.
        static const std::regex Cid("<[0-9A-Fa-f]+>\\s*(?:<[0-9A-Fa-f]+>\\s*)?(\\d+)");
        for (std::sregex_iterator I(Cmap.begin(), Cmap.end(), Cid), E; I != E; ++I)
          if (std::strtoull((*I)[1].str().c_str(), nullptr, 10) > 65535)
            Add("limits", "6.1.12-t10", Name + ": CID above 65535");
      }
      continue;
    }
    if (Sub == "/Type3") continue;
    if (!Program.isInitialized()) {
      Add("font", "6.3.4-t01", Name + " is not embedded");
      continue;
    }
    if (D.getKey("/FontFile3").isStream()) {
      const std::string Kind = NameOf(Program.getDict().getKey("/Subtype"));
      if (!Kind.empty() && Kind != "/Type1C" && Kind != "/CIDFontType0C")
        Add("font", "6.3.2-t07", Name + ": font program of subtype " + Kind);
    }
    const bool IsSubset = std::regex_match(Name, Subset);
    if (IsSubset && (Sub == "/Type1" || Sub == "/MMType1") && !D.getKey("/CharSet").isString())
      Add("font", "6.3.5-t02", Name + ": Type 1 subset without /CharSet");
    if (IsSubset && (Sub == "/CIDFontType0" || Sub == "/CIDFontType2") && !D.getKey("/CIDSet").isStream())
      Add("font", "6.3.5-t03", Name + ": CIDFont subset without /CIDSet");
    if (Sub == "/CIDFontType2" && !Font.getKey("/CIDToGIDMap").isName() && !Font.getKey("/CIDToGIDMap").isStream())
      Add("font", "6.3.3.2-t01", Name + ": no CIDToGIDMap");

    const TFace F(StreamBytes(Program));
    if (!F.Face) {
      Add("font", "6.3.4-t01", Name + ": unreadable font program");
      continue;
    }
    // Flag bit 3, with value 4, is the Symbolic flag of the font descriptor. A missing /Flags
    // counts as not symbolic.
    const long long Flags = D.getKey("/Flags").isInteger() ? D.getKey("/Flags").getIntValue() : 0;
    const bool Symbolic = (Flags & 4) != 0;
    if (Sub == "/TrueType") {
      QOH Enc = Font.getKey("/Encoding");
      if (Symbolic) {
        if (!Enc.isNull()) Add("font", "6.3.7-t02", Name + ": symbolic TrueType font with /Encoding");
        if (F.Face->num_charmaps != 1)
          Add("font", "6.3.7-t03",
              Name + ": symbolic TrueType program with " + std::to_string(F.Face->num_charmaps) + " cmap subtables");
      } else {
        // A non-symbolic TrueType font needs a WinAnsi or MacRoman name, either directly or as
        // /BaseEncoding of a dictionary with no /Differences.
        QOH Base = Enc.isDictionary() ? Enc.getKey("/BaseEncoding") : Enc;
        if (!(Base.isNameAndEquals("/WinAnsiEncoding") || Base.isNameAndEquals("/MacRomanEncoding")) ||
            (Enc.isDictionary() && Enc.hasKey("/Differences")))
          Add("font", "6.3.7-t01", Name + ": non-symbolic TrueType font without plain WinAnsi or MacRoman encoding");
      }
    }

    // Glyphs and widths of the codes shown.
    auto U = Uses.find(Font.getObjGen());
    // Glyph and width checks run only for indirect fonts that content actually used.
    if (!Font.isIndirect() || U == Uses.end()) continue;
    if (Sub == "/CIDFontType2") {
      // A CIDToGIDMap stream has two big-endian bytes per CID, so CID 5 reads bytes 10 and 11. A
      // CID past the end maps to 0. /Identity, or no map, keeps the glyph equal to the CID.
      const std::string Map = Font.getKey("/CIDToGIDMap").isStream() ? StreamBytes(Font.getKey("/CIDToGIDMap")) : "";
      const int DW = Font.getKey("/DW").isNumber() ? static_cast<int>(Font.getKey("/DW").getNumericValue()) : 1000;
      std::map<unsigned, int> W;
      QOH WA = Font.getKey("/W");
      // "c [w1 w2]" gives consecutive CIDs their own widths, and "first last w" gives a whole
      // range one width. [10 [500 600] 20 22 700] gives 10 and 11 the widths 500 and 600, and 20
      // to 22 the width 700.
      for (int I = 0; WA.isArray() && I + 1 < WA.getArrayNItems();) {
        unsigned C = static_cast<unsigned>(WA.getArrayItem(I).getIntValue());
        if (WA.getArrayItem(I + 1).isArray()) {
          for (auto V : WA.getArrayItem(I + 1).aitems()) W[C++] = static_cast<int>(std::lround(V.getNumericValue()));
          I += 2;
        } else {
          for (long long E = WA.getArrayItem(I + 1).getIntValue(); C <= E && I + 2 < WA.getArrayNItems(); ++C)
            W[C] = static_cast<int>(std::lround(WA.getArrayItem(I + 2).getNumericValue()));
          I += 3;
        }
      }
      for (unsigned Cid : U->second->Codes) {
        unsigned G = Cid;
        if (!Map.empty())
          G = 2 * Cid + 1 < Map.size()
                  ? (static_cast<unsigned char>(Map[2 * Cid]) << 8 | static_cast<unsigned char>(Map[2 * Cid + 1]))
                  : 0;
        // A glyph ID beyond the program, or glyph 0 for a nonzero CID, counts as missing. It is
        // reported only for visible use, and its width is not compared.
        if (G >= static_cast<unsigned>(F.Face->num_glyphs) || (G == 0 && Cid != 0)) {
          if (U->second->Visible) Add("font", "6.3.5-t01", Name + ": CID " + std::to_string(Cid) + " has no glyph");
          continue;
        }
        const int Stated = W.count(Cid) ? W[Cid] : DW;
        // Widths may differ from the program's advance by one unit in 1000 before a difference is
        // reported.
        if (std::abs(Stated - F.Width(G)) > 1)
          Add("widths", "6.3.6-t01",
              Name + ": CID " + std::to_string(Cid) + " is " + std::to_string(Stated) + ", glyph " +
                  std::to_string(F.Width(G)));
      }
    } else if (Simple) {
      const long long First = Font.getKey("/FirstChar").isInteger() ? Font.getKey("/FirstChar").getIntValue() : 0;
      QOH Widths = Font.getKey("/Widths");
      for (unsigned Code : U->second->Codes) {
        const unsigned G = SimpleGlyph(F, Font, Symbolic, Code);
        if (G == 0) {
          if (U->second->Visible) Add("font", "6.3.5-t01", Name + ": code " + std::to_string(Code) + " has no glyph");
          continue;
        }
        // This is an index into /Widths. With FirstChar 32, code 65 reads entry 33, and codes
        // outside the array are not width-checked.
        const long long At = static_cast<long long>(Code) - First;
        if (!Widths.isArray() || At < 0 || At >= Widths.getArrayNItems()) continue;
        const int Stated = static_cast<int>(std::lround(Widths.getArrayItem(static_cast<int>(At)).getNumericValue()));
        if (std::abs(Stated - F.Width(G)) > 1)
          Add("widths", "6.3.6-t01",
              Name + ": code " + std::to_string(Code) + " is " + std::to_string(Stated) + ", glyph " +
                  std::to_string(F.Width(G)));
      }
    }
  }
}

}  // namespace fvtest::pdfa1
