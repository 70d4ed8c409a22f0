// The stand-in's conformance operations used directly: normalisation and
// output intents.
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfA1RuleFixtures_fixture.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TPDF.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

using namespace dynapdf;
using fvtest::TTempDir;

namespace {

// Starts a new document, imports File into it and closes the import file. Because these ASSERTs
// sit in a void helper, a failure returns from the helper only and the calling test goes on.
void Import(TPDF& PDF, const std::string& File) {
  ASSERT_TRUE(PDF.CreateNewPDF(""));
  ASSERT_GE(PDF.OpenImportFile(File, 0, ""), 0);
  ASSERT_GE(PDF.ImportPDFFile(1, 1.0, 1.0), 0);
  PDF.CloseImportFile();
}

// Opens the output file and closes the document, producing the PDF that the tests then read back
// with QPDF.
void Write(TPDF& PDF, const std::string& File) {
  ASSERT_TRUE(PDF.OpenOutputFile(File));
  ASSERT_TRUE(PDF.CloseFile());
}

}  // namespace

// The input page gets contents as an array of two streams, one with a comment and irregular
// spacing, plus a font nothing uses. After normalisation the contents must be a single stream
// without the comment that still draws the rectangle, the unused font must be gone, and the text
// and rendering must match the input.
TEST(TPDFConformance, NormalisationRewritesContentAndDropsUnusedResources) {
  TTempDir Dir;
  fvtest::TPdfBuilder().TextPage("Normalised text").Write(Dir / "plain.pdf");
  {
    // Content in two streams with a comment, and a font that nothing uses.
    QPDF Doc;
    Doc.processFile((Dir / "plain.pdf").c_str());
    QPDFObjectHandle Page = Doc.getAllPages().at(0);
    QPDFObjectHandle Contents = QPDFObjectHandle::newArray();
    Contents.appendItem(Page.getKey("/Contents"));
    Contents.appendItem(Doc.newStream(std::string("% a comment\nq   0 0 1 rg\n\n 100 300 200 100 re f Q")));
    Page.replaceKey("/Contents", Contents);
    Page.getKey("/Resources")
        .getKey("/Font")
        .replaceKey("/Unused", QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"));
    // The QPDF document lives only inside this block, so it is closed before TPDF reads the
    // written file.
    const std::string In = Dir / "in.pdf";
    QPDFWriter W(Doc, In.c_str());
    W.write();
  }
  TPDF PDF;
  PDF.SetCompressionLevel(clMax);
  Import(PDF, Dir / "in.pdf");
  // A result of zero or more counts as success, for normalisation with the OCR-result option.
  EXPECT_GE(PDF.CheckConformance(ctNormalize, coNormalizeOcrResult, nullptr, nullptr, nullptr), 0);
  Write(PDF, Dir / "out.pdf");

  QPDF Out;
  Out.processFile((Dir / "out.pdf").c_str());
  QPDFObjectHandle Page = Out.getAllPages().at(0);
  ASSERT_TRUE(Page.getKey("/Contents").isStream());
  auto Data = Page.getKey("/Contents").getStreamData();
  const std::string Content(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize());
  // No % left anywhere shows the comment was dropped. The intact rectangle operands show the
  // second stream was merged rather than lost.
  EXPECT_EQ(std::string::npos, Content.find('%')) << Content;
  EXPECT_NE(std::string::npos, Content.find("100 300 200 100 re")) << Content;
  EXPECT_FALSE(Page.getKey("/Resources").getKey("/Font").hasKey("/Unused"));
  EXPECT_EQ(fvtest::TextOf(Dir / "in.pdf"), fvtest::TextOf(Dir / "out.pdf"));
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Dir / "out.pdf", 1), 0.5);
}

// For each profile the intent must have /S /GTS_PDFA1, and its /DestOutputProfile must hold the
// exact file bytes with /N equal to the profile's component count: 3, 1 and 4 here.
TEST(TPDFConformance, OutputIntentCarriesTheProfileWithItsComponentCount) {
  const std::string Icc = FolivantProcessor::PDFA::GetApplicationDir() + "/ICC/";
  const std::pair<std::string, int> Cases[] = {{"sRGB.icc", 3}, {"gray.icc", 1}, {"ISOcoated_v2_bas.ICC", 4}};
  for (auto& [File, N] : Cases) {
    TTempDir Dir;
    fvtest::TPdfBuilder().TextPage("Intent").Write(Dir / "in.pdf");
    TPDF PDF;
    Import(PDF, Dir / "in.pdf");
    EXPECT_GE(PDF.AddOutputIntent(Icc + File), 0) << File;
    Write(PDF, Dir / "out.pdf");
    QPDF Out;
    Out.processFile((Dir / "out.pdf").c_str());
    QPDFObjectHandle Intent = Out.getRoot().getKey("/OutputIntents").getArrayItem(0);
    EXPECT_TRUE(Intent.getKey("/S").isNameAndEquals("/GTS_PDFA1")) << File;
    QPDFObjectHandle Profile = Intent.getKey("/DestOutputProfile");
    EXPECT_EQ(N, Profile.getDict().getKey("/N").getIntValue()) << File;
    auto Bytes = Profile.getStreamData();
    EXPECT_EQ(fvtest::ReadFileBytes(Icc + File),
              std::string(reinterpret_cast<const char*>(Bytes->getBuffer()), Bytes->getSize()));
  }
}

// Negative results mean refusal. Without a document, neither an intent nor a conformance check is
// accepted. With a document, both a missing file and 200 bytes of 'x' that form no ICC profile are
// refused.
TEST(TPDFConformance, UnusableProfilesAndMissingDocumentsAreRefused) {
  TTempDir Dir;
  rtl::WriteFileBytes(Dir / "not.icc", std::string(200, 'x'));
  TPDF PDF;
  EXPECT_LT(PDF.AddOutputIntent(Dir / "not.icc"), 0);  // no document yet
  EXPECT_LT(PDF.CheckConformance(ctPDFA_1b_2005, 0, nullptr, nullptr, nullptr), 0);
  fvtest::TPdfBuilder().TextPage("Intent").Write(Dir / "in.pdf");
  Import(PDF, Dir / "in.pdf");
  EXPECT_LT(PDF.AddOutputIntent(Dir / "missing.icc"), 0);
  EXPECT_LT(PDF.AddOutputIntent(Dir / "not.icc"), 0);
}

// Fonts whose dictionaries or encodings PDF/A-1 forbids are settled without
// changing a glyph or a character: the page renders and reads as before ("abc"
// shown through differences that swap a and b reads "bac" before and after).
TEST(TPDFConformance, FontsAreSettledKeepingGlyphsAndText) {
  using QOH = QPDFObjectHandle;
  // Each case changes the fixture's font F1, or adds a Type0 font F0. The loop then paints "abc
  // Rule" with F1 and requires a successful conversion, no PDF/A-1 findings, the same extracted
  // text and a render difference below 0.2.
  const std::pair<const char*, void (*)(fvtest::TRuleDoc&)> Cases[] = {
      {"non-symbolic with differences",
       [](fvtest::TRuleDoc& D) {
         // The differences map code 97 to /b and code 98 to /a, so the painted "abc" shows and
         // reads as "bac".
         D.Resources("/Font").getKey("/F1").replaceKey(
             "/Encoding", QOH::parse("<< /BaseEncoding /WinAnsiEncoding /Differences [97 /b /a] >>"));
       }},
      {"symbolic with an encoding and three cmaps",
       [](fvtest::TRuleDoc& D) {
         QOH F = D.Resources("/Font").getKey("/F1");
         // Flags 4 marks the font as symbolic while it keeps its encoding.
         F.getKey("/FontDescriptor").replaceKey("/Flags", QOH::newInteger(4));
       }},
      {"OpenType program as FontFile3", [](fvtest::TRuleDoc& D) { D.F1ProgramAsOpenType(); }},
      {"predefined CMap",
       [](fvtest::TRuleDoc& D) {
         // A Type0 font with the predefined CMap and Japan1 system info, painted with three
         // two-byte codes on a line of its own.
         D.Type0(QOH::newName("/UniJIS-UCS2-H"))
             .getKey("/DescendantFonts")
             .getArrayItem(0)
             .replaceKey("/CIDSystemInfo", QOH::parse("<< /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >>"));
         D.Paint("BT /F0 36 Tf 72 500 Td <004100420043> Tj ET");
       }},
  };
  for (auto& [Name, Change] : Cases) {
    TTempDir Dir;
    // Change runs before the common paint, so a Type0 case draws its own line first.
    fvtest::WriteRuleFixture(Dir / "in.pdf", [&](fvtest::TRuleDoc& D) {
      Change(D);
      D.Paint("BT /F1 36 Tf 72 600 Td (abc Rule) Tj ET");
    });
    ASSERT_TRUE(FolivantProcessor::PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList())) << Name;
    const auto Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
    EXPECT_TRUE(Findings.empty()) << Name << "\n" << fvtest::Joined(Findings);
    EXPECT_EQ(fvtest::TextOf(Dir / "in.pdf"), fvtest::TextOf(Dir / "out.pdf")) << Name;
    EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Dir / "out.pdf", 1, 72), 0.2) << Name;
  }
}
