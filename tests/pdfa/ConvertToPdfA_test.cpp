// The PDF/A-1b conversion of whole documents, checked rule by rule.
#include "FolivantProcessor.Core.h"
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfA1Sources_fixture.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

using namespace FolivantProcessor;
using fvtest::TTempDir;

class ConvertSource : public ::testing::TestWithParam<fvtest::TPdfA1Source> {};

TEST_P(ConvertSource, ConformsRendersAlikeAndKeepsTextAndPages) {
  const auto& Source = GetParam();
  TTempDir Dir;
  const std::string In = fvtest::WritePdfA1Source(Source.Name, Dir.Path());
  const std::string Out = Dir / "out.pdf";
  // The checks see the fault in the source ...
  EXPECT_TRUE(fvtest::Breaks(fvtest::PdfA1Violations(In), Source.BrokenRule))
      << fvtest::Joined(fvtest::PdfA1Violations(In));

  ASSERT_TRUE(PDFA::ConvertToPdfA(In, Out, rtl::TStringList()));

  // ... and none in the result.
  const auto Findings = fvtest::PdfA1Violations(Out);
  EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
  EXPECT_EQ(fvtest::PageCountOf(In), fvtest::PageCountOf(Out));
  EXPECT_NE(fvtest::TextOf(Out).find(Source.Text), std::string::npos) << fvtest::TextOf(Out);
  const double Difference = fvtest::RenderDifference(In, Out, 1);
  EXPECT_GE(Difference, 0);
  EXPECT_LT(Difference, 6.0);
}

INSTANTIATE_TEST_SUITE_P(OneBrokenRuleEach, ConvertSource, ::testing::ValuesIn(fvtest::PdfA1Sources()),
                         [](const auto& Info) {
                           std::string N = Info.param.Name;
                           for (auto& C : N)
                             if (C == '-') C = '_';
                           return N;
                         });

// The common case of the OCR run: a page written by Tesseract (page image plus
// invisible text in its embedded glyph-less font).
TEST(ConvertToPdfA, TesseractPageConformsAndStaysSearchable) {
  TTempDir Dir;
  const std::string In = fvtest::SourceDir() + "/tests/pdfa/data/tesseract-page.pdf";
  const std::string Out = Dir / "out.pdf";
  ASSERT_TRUE(PDFA::ConvertToPdfA(In, Out, rtl::TStringList()));
  const auto Findings = fvtest::PdfA1Violations(Out);
  EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
  EXPECT_EQ(fvtest::TextOf(In), fvtest::TextOf(Out));
  EXPECT_LT(fvtest::RenderDifference(In, Out, 1), 1.0);
}
