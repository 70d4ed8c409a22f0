// Fonts of the PDF/A-1b conversion: replacement programs embedded as subsets that
// select the same glyphs, subset CIDFonts with their CIDSet, and font numbers of
// any size or type.
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <functional>
#include <map>

using namespace FolivantProcessor;
using fvtest::TTempDir;
using QOH = QPDFObjectHandle;

namespace {

// A system font file; the tests that embed it or count its glyphs depend on it being installed at
// this path.
const std::string LiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// The fully decoded data of a stream, with all filters undone.
std::string Bytes(QOH Stream) {
  auto B = Stream.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

// A one-page text document from the shared builder, changed by Change.
void WriteChanged(const std::string& Path, const std::function<void(QPDF&, QOH Page)>& Change) {
  // The page is built in a side file, changed by Change through qpdf, written to Path, and the
  // side file is removed.
  const std::string Plain = Path + ".plain.pdf";
  fvtest::TPdfBuilder().TextPage("Schrift").Write(Plain);
  QPDF Doc;
  Doc.processFile(Plain.c_str());
  Change(Doc, Doc.getAllPages().at(0));
  QPDFWriter W(Doc, Path.c_str());
  W.write();
  std::remove(Plain.c_str());
}

// Parses Dict and stores it as an indirect object of Doc, so fonts can be shared by reference.
QOH FontDict(QPDF& Doc, const std::string& Dict) { return Doc.makeIndirectObject(QOH::parse(Dict)); }

// Text in the standard 14 fonts, WinAnsi, standard, built-in and /Differences
// encodings, with umlauts, a euro sign and symbols.
void WriteStandard14Page(const std::string& Path) {
  WriteChanged(Path, [](QPDF& Doc, QOH Page) {
    QOH Fonts = QOH::newDictionary();
    // F2's /Differences give codes 65, 66 and 90 the glyphs Adieresis, Odieresis and germandbls,
    // so "ABZ" shows Ä, Ö and ß. F3 has no encoding, and F4 and F5 use the built-in encodings of
    // their symbol fonts.
    const std::pair<const char*, const char*> Defs[] = {
        {"/F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {"/F2",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Type /Encoding"
         " /BaseEncoding /WinAnsiEncoding /Differences [ 65 /Adieresis /Odieresis 90 /germandbls ] >> >>"},
        {"/F3", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
        {"/F4", "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"},
        {"/F5", "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"},
        {"/F6", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"},
        {"/F7", "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding /WinAnsiEncoding >>"}};
    for (auto& [Key, Def] : Defs) Fonts.replaceKey(Key, FontDict(Doc, Def));
    Page.getKey("/Resources").replaceKey("/Font", Fonts);
    // utf8_to_win_ansi turns the umlauts, the dash and the euro into WinAnsi bytes. The F6 line
    // uses TJ with a -250 kern and the F7 line uses the ' operator, so these show operators are
    // covered too.
    const std::string Content =
        "BT 72 760 Td 16 TL\n"
        "/F1 12 Tf (" +
        QUtil::utf8_to_win_ansi("Grüße aus Köln – Äpfel, Öl und Übermut kosten 25 €.") +
        ") Tj T*\n"
        "/F2 12 Tf (ABZ: Times mit eigenen Zeichen) Tj T*\n"
        "/F3 12 Tf (Courier: it's 100% fest) Tj T*\n"
        "/F4 12 Tf (abgdp) Tj T*\n"
        "/F5 12 Tf (3456) Tj T*\n"
        "/F6 12 Tf [(Fett) -250 (gedruckt)] TJ T*\n"
        "/F7 12 Tf (" +
        QUtil::utf8_to_win_ansi("Kursiv geschrieben, Maß für Maß") +
        ") ' \n"
        "ET\n";
    Page.replaceKey("/Contents", Doc.newStream(Content));
  });
}

// The cmap subtables of a TrueType program as (platform, encoding) pairs.
std::vector<std::pair<int, int>> CmapsOf(const std::string& Program) {
  // A FreeType library is opened and closed for each call; a program it cannot load gives an empty
  // list.
  FT_Library Lib;
  FT_Init_FreeType(&Lib);
  FT_Face Face;
  std::vector<std::pair<int, int>> Maps;
  if (FT_New_Memory_Face(Lib, reinterpret_cast<const FT_Byte*>(Program.data()), static_cast<FT_Long>(Program.size()), 0,
                         &Face) == 0) {
    for (int I = 0; I < Face->num_charmaps; ++I)
      Maps.emplace_back(Face->charmaps[I]->platform_id, Face->charmaps[I]->encoding_id);
    FT_Done_Face(Face);
  }
  FT_Done_FreeType(Lib);
  return Maps;
}

bool HasSubsetTag(const std::string& BaseFont) {
  // getName keeps the leading slash, so the tag sits at positions 1 to 6 and '+' at position 7,
  // and at least one more character must follow. "/ABCDEF+X" is the shortest name that passes.
  if (BaseFont.size() < 9 || BaseFont[7] != '+') return false;
  for (size_t I = 1; I < 7; ++I)
    if (BaseFont[I] < 'A' || BaseFont[I] > 'Z') return false;
  return true;
}

}  // namespace

TEST(PdfAFonts, StandardFontsBecomeSmallSubsetsThatShowAndExtractTheSameText) {
  TTempDir Dir;
  WriteStandard14Page(Dir / "in.pdf");
  ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList()));
  // Whole files replacing all seven fonts must stay under 60 KiB, which only small subsets allow.
  EXPECT_LT(fvtest::ReadFileBytes(Dir / "out.pdf").size(), 60u * 1024);
  const auto Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
  EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
  // The input's own extraction is the reference; the check for "Grüße aus Köln" makes sure the
  // WinAnsi text really came through before the two are compared.
  const std::string Text = fvtest::TextOf(Dir / "in.pdf");
  ASSERT_NE(std::string::npos, Text.find("Grüße aus Köln")) << Text;
  EXPECT_EQ(Text, fvtest::TextOf(Dir / "out.pdf"));
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Dir / "out.pdf", 1, 100), 0.5);

  QPDF Out;
  Out.processFile((Dir / "out.pdf").c_str());
  QOH Page = Out.getAllPages().at(0);
  QOH Fonts = Page.getKey("/Resources").getKey("/Font");
  // All seven font resources survive under their keys.
  ASSERT_EQ(7u, Fonts.getKeys().size());
  for (auto& [Key, Font] : Fonts.ditems()) {
    const std::string Name = Font.getKey("/BaseFont").getName();
    EXPECT_TRUE(HasSubsetTag(Name)) << Key << " " << Name;
    EXPECT_TRUE(Font.getKey("/ToUnicode").isStream()) << Key;
    QOH Descriptor = Font.getKey("/FontDescriptor");
    // A TrueType replacement must be symbolic: masking the flags with 36 keeps Symbolic (4) and
    // Nonsymbolic (32), and only 4 means Symbolic is set and Nonsymbolic clear.
    if (Font.getKey("/Subtype").isNameAndEquals("/TrueType")) {
      // Symbolic: no encoding, one (3,0) cmap.
      EXPECT_FALSE(Font.hasKey("/Encoding")) << Key;
      EXPECT_EQ(4, Descriptor.getKey("/Flags").getIntValue() & 36) << Key;
      EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 0}}), CmapsOf(Bytes(Descriptor.getKey("/FontFile2")))) << Key;
    } else {
      // Every other font must be a CFF program under /FontFile3 with /Type1C and list its glyphs
      // in /CharSet.
      EXPECT_TRUE(Descriptor.getKey("/FontFile3").getDict().getKey("/Subtype").isNameAndEquals("/Type1C")) << Key;
      EXPECT_TRUE(Descriptor.getKey("/CharSet").isString()) << Key;
    }
  }
}

// A font that fontconfig cannot find goes to the callback, which replaces it by
// Arial; codes the old encoding gave other glyphs keep showing those.
TEST(PdfAFonts, CallbackReplacementKeepsTheGlyphsOfDifferences) {
  TTempDir Dir;
  WriteChanged(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    QOH Fonts = QOH::newDictionary();
    Fonts.replaceKey("/F1", FontDict(Doc,
                                     "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFontAnywhere"
                                     " /Encoding << /Differences [ 97 /Udieresis /eacute ] >> >>"));
    Page.getKey("/Resources").replaceKey("/Font", Fonts);
    // With these /Differences, code 97 (a) shows Udieresis, 98 (b) shows eacute and 99 (c) keeps
    // c, which is why the expected text is "Üéc".
    Page.replaceKey("/Contents", Doc.newStream(std::string("BT /F1 24 Tf 72 700 Td (abc) Tj ET\n")));
  });
  ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList()));
  EXPECT_EQ("Üéc", fvtest::TextOf(Dir / "out.pdf"));
  const auto Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
  EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
  // The same words set in Liberation Sans as a reference rendering.
  WriteChanged(Dir / "ref.pdf", [&](QPDF& Doc, QOH Page) {
    QOH Fonts = QOH::newDictionary();
    // The reference embeds the whole Liberation Sans with WinAnsi codes for the same three
    // characters.
    QOH File = Doc.newStream(fvtest::ReadFileBytes(LiberationSans));
    QOH Font = FontDict(Doc,
                        "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding"
                        " /FontDescriptor << /Type /FontDescriptor /FontName /LiberationSans /Flags 32"
                        " /FontBBox [-544 -303 1302 980] /ItalicAngle 0 /Ascent 905 /Descent -212"
                        " /CapHeight 729 /StemV 80 >> >>");
    Font.getKey("/FontDescriptor").replaceKey("/FontFile2", File);
    Fonts.replaceKey("/F1", Font);
    Page.getKey("/Resources").replaceKey("/Font", Fonts);
    Page.replaceKey("/Contents",
                    Doc.newStream("BT /F1 24 Tf 72 700 Td (" + QUtil::utf8_to_win_ansi("Üéc") + ") Tj ET\n"));
  });
  // The tolerance is much tighter than in the other comparisons: the replacement must draw nearly
  // the same pixels as the reference.
  EXPECT_LT(fvtest::RenderDifference(Dir / "ref.pdf", Dir / "out.pdf", 1, 100), 0.05);
}

namespace {

// Liberation Sans embedded whole as a simple TrueType font; Numbers gives its
// /FirstChar, /LastChar and /Widths.
QOH EmbeddedSimpleFont(QPDF& Doc, const std::string& Numbers) {
  // Numbers goes in raw between the encoding and the descriptor, so any bad /FirstChar, /LastChar
  // or /Widths reach the conversion unchanged. /Flags 32 marks the font as nonsymbolic.
  QOH Font = FontDict(Doc, "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding " +
                               Numbers +
                               " /FontDescriptor << /Type /FontDescriptor /FontName /LiberationSans /Flags 32"
                               " /FontBBox [-544 -303 1302 980] /ItalicAngle 0 /Ascent 905 /Descent -212"
                               " /CapHeight 729 /StemV 80 >> >>");
  Font.getKey("/FontDescriptor").replaceKey("/FontFile2", Doc.newStream(fvtest::ReadFileBytes(LiberationSans)));
  return Font;
}

// Liberation Sans embedded whole as an Identity-H CIDFont; Entries adds /W, /DW or
// /CIDToGIDMap (Map, when given, as the CIDs' glyphs).
QOH EmbeddedCidFont(QPDF& Doc, const std::string& BaseFont, const std::string& Entries,
                    const std::vector<unsigned>& Map = {}) {
  // Entries goes in raw, so /W, /DW or even a /CIDToGIDMap name from a case reach the conversion
  // unchanged.
  QOH Cid = QOH::parse("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + BaseFont +
                       " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> " + Entries +
                       " /FontDescriptor << /Type /FontDescriptor /FontName /" + BaseFont +
                       " /Flags 4 /FontBBox [-544 -303 1302 980] /ItalicAngle 0 /Ascent 905 /Descent -212"
                       " /CapHeight 729 /StemV 80 >> >>");
  Cid.getKey("/FontDescriptor").replaceKey("/FontFile2", Doc.newStream(fvtest::ReadFileBytes(LiberationSans)));
  if (!Map.empty()) {
    std::string Bytes;
    // Each glyph index becomes two big-endian bytes, with CID n at bytes 2n and 2n+1: 36 gives 00
    // 24 and 60000 gives EA 60.
    for (unsigned G : Map) Bytes += std::string{static_cast<char>(G >> 8), static_cast<char>(G & 0xFF)};
    Cid.replaceKey("/CIDToGIDMap", Doc.newStream(Bytes));
  } else if (!Cid.hasKey("/CIDToGIDMap")) {
    Cid.replaceKey("/CIDToGIDMap", QOH::newName("/Identity"));
  }
  QOH Font = FontDict(Doc, "<< /Type /Font /Subtype /Type0 /BaseFont /" + BaseFont + " /Encoding /Identity-H >>");
  QOH Descendants = QOH::newArray();
  Descendants.appendItem(Doc.makeIndirectObject(Cid));
  Font.replaceKey("/DescendantFonts", Descendants);
  return Font;
}

void WriteFontPage(const std::string& Path, const std::function<QOH(QPDF&)>& MakeFont, const std::string& Shown) {
  WriteChanged(Path, [&](QPDF& Doc, QOH Page) {
    QOH Fonts = QOH::newDictionary();
    Fonts.replaceKey("/F1", MakeFont(Doc));
    Page.getKey("/Resources").replaceKey("/Font", Fonts);
    // Shown must be a complete PDF string operand, literal or hex, since it goes straight before
    // Tj.
    Page.replaceKey("/Contents", Doc.newStream("BT /F1 24 Tf 72 700 Td " + Shown + " Tj ET\n"));
  });
}

// The CIDFont under F1, read from the converted file; this only works for a Type0 font.
QOH FirstFontDescendant(QPDF& Doc) {
  QOH Page = Doc.getAllPages().at(0);
  return Page.getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/DescendantFonts").getArrayItem(0);
}

}  // namespace

// A kept subset CIDFont lists the CIDs its program holds; a font that is no subset
// gets no list.
TEST(PdfAFonts, KeptSubsetCidFontsGetTheirCidSet) {
  // The glyph count of the font file, read by FreeType, sets the size of the full CIDSet.
  int Glyphs = 0;
  {
    QPDF Doc;
    Doc.emptyPDF();
    FT_Library Lib;
    FT_Init_FreeType(&Lib);
    FT_Face Face;
    ASSERT_EQ(0, FT_New_Face(Lib, LiberationSans.c_str(), 0, &Face));
    Glyphs = static_cast<int>(Face->num_glyphs);
    FT_Done_Face(Face);
    FT_Done_FreeType(Lib);
  }
  // One bit per glyph, highest bit first; the last byte keeps only its first Glyphs % 8 bits. With
  // 10 glyphs that is two bytes, FF and C0.
  std::string AllGlyphs((Glyphs + 7) / 8, '\xFF');
  if (Glyphs % 8) AllGlyphs.back() = static_cast<char>(0xFF << (8 - Glyphs % 8));
  struct TCase {
    const char* BaseFont;
    std::vector<unsigned> Map;
    std::string CidSet;  // empty: none expected
  };
  // The second case maps CIDs 0 to 3 to glyphs 0, 36, 60000 and 37; glyph 60000 lies past the
  // font, so only CIDs 0, 1 and 3 are set, 1101 0000 or D0. The third case has no subset tag, so
  // no CIDSet is expected.
  const TCase Cases[] = {{"ABCDEF+LiberationSans", {}, AllGlyphs},
                         {"ABCDEF+LiberationSans", {0, 36, 60000, 37}, "\xD0"},  // CID 2 names no glyph
                         {"LiberationSans", {}, ""}};
  for (const auto& C : Cases) {
    TTempDir Dir;
    WriteFontPage(
        Dir / "in.pdf", [&](QPDF& Doc) { return EmbeddedCidFont(Doc, C.BaseFont, "", C.Map); }, "<00010003>");
    ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList())) << C.BaseFont;
    QPDF Out;
    Out.processFile((Dir / "out.pdf").c_str());
    QOH CidSet = FirstFontDescendant(Out).getKey("/FontDescriptor").getKey("/CIDSet");
    EXPECT_EQ(C.CidSet, CidSet.isStream() ? Bytes(CidSet) : "") << C.BaseFont << " " << C.Map.size();
    const auto Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
    EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
  }
}

// Font numbers of any size or type: each document converts to a conforming file
// whose widths agree with the program, or fails with a message.
TEST(PdfAFonts, HostileFontNumbersConvertOrFailCleanly) {
  // A number too big for any integer type, with a fraction as well.
  const std::string Huge = "99999999999999999999999999999999999999999.5";
  std::string ManyRanges;
  // 3000 ranges, each giving every CID from 0 to 65535 the width 1000.
  for (int I = 0; I < 3000; ++I) ManyRanges += "0 65535 1000 ";
  // The flag picks a CIDFont with /W and /DW over a simple font with /FirstChar, /LastChar and
  // /Widths. The numbers are extreme integers, huge reals, reversed ranges and values of the wrong
  // type.
  const std::pair<bool, std::string> Cases[] = {
      {false, "/FirstChar 9223372036854775807 /LastChar 9223372036854775807 /Widths [500]"},
      {false, "/FirstChar -9223372036854775807 /LastChar 0 /Widths [500 500]"},
      {false, "/FirstChar " + Huge + " /LastChar -" + Huge + " /Widths [500]"},
      {false, "/FirstChar 72 /LastChar (x) /Widths [2147483647 -2147483647 " + Huge + " /N (s) null -" + Huge + "]"},
      {false, "/FirstChar 72.7 /LastChar 33 /Widths << /A 1 >>"},
      {false, "/FirstChar /Name /LastChar 255 /Widths 5"},
      {true, "/W [0 [9223372036854775807 -9223372036854775807 " + Huge + "]] /DW " + Huge},
      {true, "/W [-5 10 500 0 9223372036854775807 500 4294967295 [1 2] 3] /DW /Name"},
      {true, "/W [2147483647 -2147483647 5 " + Huge + " [1] 0 [] ] /DW -9223372036854775807"},
      {true, "/W [" + ManyRanges + "] /DW 0.5"}};
  for (auto& [Cid, Numbers] : Cases) {
    TTempDir Dir;
    WriteFontPage(
        Dir / "in.pdf",
        [&](QPDF& Doc) {
          return Cid ? EmbeddedCidFont(Doc, "LiberationSans", Numbers) : EmbeddedSimpleFont(Doc, Numbers);
        },
        Cid ? "<00480061006C006C006F>" : "(Hallo)");  // without /ToUnicode both read as "Hallo"
    // Only the first 80 characters label the case, since the range case runs to many kilobytes.
    const std::string Case = Numbers.substr(0, 80);
    // Either the conversion succeeds and the file is checked below, or it throws an rtl::Exception
    // whose message starts with "PDF " and leaves no out.pdf.
    try {
      ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList())) << Case;
    } catch (const rtl::Exception& E) {
      EXPECT_EQ("PDF ", E.Message().substr(0, 4)) << Case;
      EXPECT_FALSE(rtl::FileExists(Dir / "out.pdf")) << Case;
      continue;
    }
    const auto Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
    EXPECT_TRUE(Findings.empty()) << Case << "\n" << fvtest::Joined(Findings);
    EXPECT_EQ("H", fvtest::TextOf(Dir / "out.pdf").substr(0, 1)) << Case;  // the text is still there
  }
}
