// The pipeline run in-process on a real task: checks, messages, the final step
// and the clean-up on every path.
#include "PdfFixtures.h"
#include "PipelineHarness_fixture.h"
#include "Processor_fixture.h"
#include "ScannedDocument_fixture.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Lumetra::Pipeline;
using ocrrun::Leftovers;
using ocrrun::RunOnTask;
using ocrrun::TTaskOutcome;

namespace {

using TIds = std::vector<uint16_t>;
using TTexts = std::vector<std::string>;

// Creates out/ up front so Destination's folder exists; work files go under Dir.
class PipelineRunTest : public ::testing::Test {
protected:
  PipelineRunTest() { rtl::ForceDirectories(OutDir()); }
  std::string OutDir() const { return Dir / "out"; }
  std::string Destination() const { return Dir / "out/ocr.pdf"; }

  // Options start from the processor's job defaults, and Adjust may change them before the
  // pipeline is built. The whole pipeline then runs on a task.
  TTaskOutcome Run(const std::string& Source, const std::function<void(TOcrPipelineOptions&)>& Adjust = {}) {
    return RunOnTask([&](const otl::IOmniTaskPtr& Task) {
      TOcrPipelineOptions Options = ocrrun::ProcessorOptions(Source, Destination(), Dir.Path());
      if (Adjust) Adjust(Options);
      TOcrPdfPipeline Pipeline(Task, Options);
      Pipeline.Run();
    });
  }
  // Both the work root and the out folder must be free of leftovers.
  void ExpectNothingLeftBehind() {
    EXPECT_EQ(Leftovers(Dir.Path()), TTexts{});
    EXPECT_EQ(Leftovers(OutDir()), TTexts{});
  }

  fvtest::TTempDir Dir;
};

// Each case is refused before any message is sent: a missing file, a folder as source, an existing
// destination, a PDF without pages, and a DPI file with 3 values for 4 pages.
TEST_F(PipelineRunTest, RefusedInputsLeaveNothingAndSendNothing) {
  fvtest::TPdfBuilder().TextPage(ocrrun::GermanPageText(2)).Write(Dir / "input.pdf");
  int Exit = -1;
  fvtest::RunCommand("qpdf --empty " + fvtest::ShellQuote(Dir / "empty.pdf"), &Exit);
  ASSERT_EQ(Exit, 0);
  fvtest::TPdfBuilder().TextPage("1").TextPage("2").TextPage("3").TextPage("4").Write(Dir / "four.pdf");
  rtl::WriteFileBytes(Dir / "dpi.txt", "300\n300\n200\n");

  struct TCase {
    std::string Source;
    bool DestinationExists;
    std::string DpiFile;
    std::string Error;
  };
  const TCase Cases[] = {
      {Dir / "missing.pdf", false, "", "Exception: Eingabe-PDF nicht gefunden"},
      {Dir.Path(), false, "", "Exception: Eingabe-PDF nicht gefunden"},
      {Dir / "input.pdf", true, "", "Exception: Zieldatei existiert bereits"},
      {Dir / "empty.pdf", false, "", "Exception: Eingabe-PDF enthält keine Seiten"},
      {Dir / "four.pdf", false, Dir / "dpi.txt", "Exception: Seiten-DPI: 3 Werte fuer 4 PDF-Seiten."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Error);
    // The destination is cleared for each case and recreated only where the case wants it present.
    rtl::DeleteFile(Destination());
    if (C.DestinationExists) rtl::WriteFileBytes(Destination(), "x");
    const TTaskOutcome Outcome = Run(C.Source, [&](TOcrPipelineOptions& O) { O.PageDpiFile = C.DpiFile; });
    EXPECT_EQ(Outcome.Error, C.Error);
    // No message at all, not even the page count, may reach the owner.
    EXPECT_EQ(Outcome.Ids(), TIds{});
    ExpectNothingLeftBehind();
  }
}

// Two text pages need no OCR and pass every step. The messages come in a fixed order, and the
// first carries the page count.
TEST_F(PipelineRunTest, TextPagesRunThroughEveryStepAndReportInOrder) {
  fvtest::TPdfBuilder()
      .TextPage(ocrrun::GermanPageText(1))
      .TextPage(ocrrun::GermanPageText(2))
      .Write(Dir / "input.pdf");
  const TTaskOutcome Outcome = Run(Dir / "input.pdf");
  ASSERT_EQ(Outcome.Error, "");
  EXPECT_EQ(Outcome.Ids(), (TIds{OcrMsgPageCount, OcrMsgInfo, OcrMsgPagesFinished, OcrMsgPagesFinished, OcrMsgInfo,
                                 OcrMsgTiming, OcrMsgInfo, OcrMsgTiming, OcrMsgInfo, OcrMsgTiming, OcrMsgTiming}));
  EXPECT_EQ(Outcome.Messages[0].MsgData.AsInteger(), 2);
  // The four notes are: start, page summary, start of assembly, and the PDF/A conversion.
  EXPECT_EQ(Outcome.Texts(OcrMsgInfo),
            (TTexts{"Start: 2 Seiten, 1 Worker, Queue 2, Render-DPI 1-Bit 300 / sonst 200",
                    "Seiten: 0 OCR, 2 Text übernommen, 0 leer",
                    "Rendering und OCR abgeschlossen. Setze PDF-Seiten zusammen.", "Wandle das PDF in PDF/A um."}));
  const TTexts Timings = Outcome.Texts(OcrMsgTiming);
  ASSERT_EQ(Timings.size(), 4u);
  // S accepts a number with exactly two decimals, for example "0.37 s".
  const std::string S = "[0-9]+\\.[0-9]{2} s";
  EXPECT_TRUE(
      std::regex_match(Timings[0], std::regex("Rendern/Queue: " + S + "; OCR-Nachlauf: " + S + "; zusammen: " + S)))
      << Timings[0];
  EXPECT_TRUE(std::regex_match(Timings[1], std::regex("Zusammenbau/Optimierung: " + S))) << Timings[1];
  EXPECT_TRUE(std::regex_match(Timings[2], std::regex("Finalisierung: " + S + "; Gesamtzeit: " + S))) << Timings[2];
  // The last timing names the finished file.
  EXPECT_EQ(Timings[3], "OCR-PDF erstellt: " + Destination());

  EXPECT_EQ(ocrrun::PageTexts(Destination()).size(), 2u);
  EXPECT_NE(fvtest::ReadFileBytes(Destination()).find("GTS_PDFA1"), std::string::npos);
  ExpectNothingLeftBehind();
}

// Each case sets the two final-step options, and only the notes after the assembly note differ.
// Page texts match the input in every case, and the PDF/A marker appears only with MakePDFA.
TEST_F(PipelineRunTest, FinalStepFollowsTheOptions) {
  fvtest::TPdfBuilder().TextPage(ocrrun::GermanPageText(2)).Write(Dir / "input.pdf");
  struct TCase {
    bool MakePDFA, OptimizePDF;
    TTexts LastNotes;  // the notes after the assembly note
    bool PdfA;
  };
  const TCase Cases[] = {
      {false, false, {}, false},
      {false, true, {"Normalisiere das OCR-PDF."}, false},
      {true, false, {"Wandle das PDF in PDF/A um."}, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.MakePDFA << C.OptimizePDF);
    rtl::DeleteFile(Destination());
    const TTaskOutcome Outcome = Run(Dir / "input.pdf", [&](TOcrPipelineOptions& O) {
      O.MakePDFA = C.MakePDFA;
      O.OptimizePDF = C.OptimizePDF;
    });
    ASSERT_EQ(Outcome.Error, "");
    TTexts Notes = Outcome.Texts(OcrMsgInfo);
    // The first three notes (start, page summary and assembly) are the same in every case.
    Notes.erase(Notes.begin(), Notes.begin() + 3);
    EXPECT_EQ(Notes, C.LastNotes);
    EXPECT_EQ(ocrrun::PageTexts(Destination()), ocrrun::PageTexts(Dir / "input.pdf"));
    EXPECT_EQ(fvtest::ReadFileBytes(Destination()).find("GTS_PDFA1") != std::string::npos, C.PdfA);
    ExpectNothingLeftBehind();
  }
}

TEST_F(PipelineRunTest, RenderingTimeEndsWhenTheLastPageIsQueued) {
  // One scanned page: it is queued at once, and its recognition is the time after that.
  ocrrun::WriteScannedDocument(Dir / "input.pdf", {{ocrrun::TPageKind::GreyScan, ocrrun::GermanPageText(1, 20)}});
  const TTaskOutcome Outcome = Run(Dir / "input.pdf");
  ASSERT_EQ(Outcome.Error, "");
  const TTexts Timings = Outcome.Texts(OcrMsgTiming);
  ASSERT_FALSE(Timings.empty());
  std::smatch M;
  // A comma is also accepted as decimal mark here, and each number is captured as whole part and
  // two decimals.
  const std::string S = "([0-9]+)[.,]([0-9]{2}) s";
  ASSERT_TRUE(
      std::regex_match(Timings[0], M, std::regex("Rendern/Queue: " + S + "; OCR-Nachlauf: " + S + "; zusammen: " + S)))
      << Timings[0];
  // Seconds(I) joins groups 2I+1 and 2I+2: I = 0 reads Rendern/Queue, 1 reads OCR-Nachlauf, and 2
  // reads the total.
  const auto Seconds = [&](int I) { return std::stod(M[2 * I + 1].str() + "." + M[2 * I + 2].str()); };
  // The page is recognised after it is queued, so the time after queuing must exceed 0.05 s.
  EXPECT_GT(Seconds(1), 0.05) << Timings[0];
  // Each value is rounded to two decimals, so the two parts may differ from the total by about a
  // hundredth; 0.011 allows for that.
  EXPECT_NEAR(Seconds(0) + Seconds(1), Seconds(2), 0.011) << Timings[0];
}

// The run must fail with text starting "Exception: Seite 1, ", and must write no destination and
// leave no work files.
TEST_F(PipelineRunTest, WorkerFailureEndsTheRunAndRemovesItsPages) {
  ocrrun::WriteScannedDocument(Dir / "input.pdf", 2);
  // Past the language check, a language the engine cannot load makes the first page fail in the worker.
  const TTaskOutcome Failed = RunOnTask([&](const otl::IOmniTaskPtr& Task) {
    TOcrPdfPipeline Pipeline(Task, ocrrun::ProcessorOptions(Dir / "input.pdf", Destination(), Dir.Path()));
    TOcrPdfPipelineTestAccess::Options(Pipeline).OcrLanguages = "zz";
    Pipeline.Run();
  });
  EXPECT_EQ(Failed.Error.rfind("Exception: Seite 1, ", 0), 0u) << Failed.Error;
  EXPECT_FALSE(rtl::FileExists(Destination()));
  ExpectNothingLeftBehind();
}

}  // namespace
