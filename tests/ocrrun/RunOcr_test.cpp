// The OCR task driver in-process: progress from the page messages, the failure
// text of the pipeline, and a progress callback that fails while the task runs.
#include "FolivantProcessor.Core.h"
#include "PdfFixtures.h"
#include "Processor_fixture.h"
#include "ScannedDocument_fixture.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

using FolivantProcessor::RunOcr;
using ocrrun::TPageKind;

namespace {

using TShown = std::vector<std::pair<int, std::string>>;

class RunOcrTest : public ::testing::Test {
protected:
  std::string Input() const { return Dir / "input.pdf"; }
  std::string Output() const { return Dir / "ocr.pdf"; }
  // Runs the driver; answers its failure text or empty.
  std::string Run(const FolivantProcessor::TProcessorProgress& Progress, const std::string& Languages = "deu") {
    try {
      RunOcr(Input(), Output(), Dir.Path(), Languages, Progress);
      return "";
    } catch (const rtl::Exception& E) {
      return E.Message();
    }
  }
  fvtest::TTempDir Dir;
};

TEST_F(RunOcrTest, ShowsEveryPageCountOnceAndMakesTheSearchablePdf) {
  ocrrun::WriteScannedDocument(
      Input(), {{TPageKind::GreyScan, ocrrun::GermanPageText(1)}, {TPageKind::Text, ocrrun::GermanPageText(2)}});
  TShown Shown;
  ASSERT_EQ(Run([&](int Position, const std::string& Text) { Shown.emplace_back(Position, Text); }), "");
  // A count stored by the worker and one stored by the renderer may arrive swapped.
  std::sort(Shown.begin(), Shown.end());
  EXPECT_EQ(Shown, (TShown{{45, "OCR: 1 von 2 Seiten"}, {90, "OCR: 2 von 2 Seiten"}}));
  const std::string Text = fvtest::RunCommand("pdftotext " + fvtest::ShellQuote(Output()) + " -");
  EXPECT_NE(Text.find("Lieferschein"), std::string::npos) << Text;
  EXPECT_EQ(ocrrun::Leftovers(Dir.Path()), std::vector<std::string>{});
}

TEST_F(RunOcrTest, PipelineFailureArrivesAsClassAndMessage) {
  fvtest::TPdfBuilder().TextPage(ocrrun::GermanPageText(1)).TextPage(ocrrun::GermanPageText(2)).Write(Input());
  TShown Shown;
  auto Record = [&](int Position, const std::string& Text) { Shown.emplace_back(Position, Text); };
  EXPECT_EQ(Run(Record, "xx").rfind("Exception: OCR-Sprache \"xx\" ist nicht installiert (", 0), 0u);

  // The work root's page-resolution list reaches the pipeline.
  rtl::WriteFileBytes(Dir / "page-dpi.txt", "300\r\n");
  EXPECT_EQ(Run(Record), "Exception: Seiten-DPI: 1 Werte fuer 2 PDF-Seiten.");
  rtl::DeleteFile(Dir / "page-dpi.txt");

  rtl::DeleteFile(Input());
  EXPECT_EQ(Run(Record), "Exception: Eingabe-PDF nicht gefunden");
  EXPECT_TRUE(Shown.empty());
  EXPECT_FALSE(rtl::FileExists(Output()));
}

TEST_F(RunOcrTest, RunsWithoutProgressCallback) {
  fvtest::TPdfBuilder().TextPage(ocrrun::GermanPageText(2)).Write(Input());
  EXPECT_EQ(Run(nullptr), "");
  EXPECT_GT(rtl::FileSize(Output()), 0);
}

TEST_F(RunOcrTest, FailingProgressStopsTheTaskBeforeReleasingIt) {
  // The text page is counted at once while the scanned page is still being recognised.
  ocrrun::WriteScannedDocument(
      Input(), {{TPageKind::Text, ocrrun::GermanPageText(1)}, {TPageKind::GreyScan, ocrrun::GermanPageText(2)}});
  EXPECT_EQ(Run([](int, const std::string&) { throw rtl::Exception("Anzeige defekt"); }), "Anzeige defekt");
  EXPECT_EQ(ocrrun::Leftovers(Dir.Path()), std::vector<std::string>{});
}

}  // namespace
