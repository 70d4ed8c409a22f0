// Assembly of the output from page results, the input's document information
// and the normalisation, on real PDFs.
#include "PdfFixtures.h"
#include "PipelineHarness_fixture.h"
#include "PipelineTestAccess.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

using namespace Lumetra::Pipeline;
using ocrrun::PageTexts;
using ocrrun::RunOnTask;

namespace {

using TKinds = std::vector<TPageResultKind>;
using TTexts = std::vector<std::string>;

// Input pages "I1".."In" and, for every OCR page p, a one-page "Op" file.
class AssemblyTest : public ::testing::Test {
protected:
  // Writes input.pdf with Pages text pages reading "I1".."In", replacing any earlier one, and
  // returns its path.
  std::string Input(int Pages) {
    fvtest::TPdfBuilder Builder;
    for (int p = 1; p <= Pages; ++p) Builder.TextPage("I" + std::to_string(p));
    Builder.Write(Dir / "input.pdf");
    return Dir / "input.pdf";
  }
  // Writes the OCR file for Page, for example page 2 becomes "page_000002.pdf", with
  // PageCountOfFile pages each showing "O2". More than one page gives a file the assembly must
  // reject.
  std::string OcrPage(int Page, int PageCountOfFile = 1) {
    const std::string File = Dir / rtl::Format("page_%.6d.pdf", Page);
    fvtest::TPdfBuilder Builder;
    for (int i = 0; i < PageCountOfFile; ++i) Builder.TextPage("O" + std::to_string(Page));
    Builder.Write(File);
    return File;
  }
  // Builds one result per kind, numbered from 1. Only prOCR results get an OCR file; the others
  // get an empty path.
  std::vector<std::unique_ptr<TPageResult>> Results(const TKinds& Kinds) {
    std::vector<std::unique_ptr<TPageResult>> R;
    for (size_t i = 0; i < Kinds.size(); ++i) {
      const int Page = static_cast<int>(i) + 1;
      R.push_back(std::make_unique<TPageResult>(Page, Kinds[i], Kinds[i] == prOCR ? OcrPage(Page) : ""));
    }
    return R;
  }
  // Assembles Results for an input of InputPages pages into "merged.pdf";
  // answers the failure text or empty.
  std::string Assemble(const std::string& Source, int PageCount, std::vector<std::unique_ptr<TPageResult>> R,
                       bool Optimize = false, bool Terminate = false) {
    // The failure text comes from RunOnTask, which catches what the body throws and records it as
    // "class: message".
    const ocrrun::TTaskOutcome Outcome = RunOnTask(
        [&](const otl::IOmniTaskPtr& Task) {
          TOcrPdfPipeline Pipeline(Task, ocrrun::ProcessorOptions(Source, Dir / "ocr.pdf", Dir.Path()));
          TOcrPdfPipelineTestAccess::Options(Pipeline).OptimizePDF = Optimize;
          // SetResults hands over the results as if the pages had been processed, so
          // AssembleOutput runs without rendering or OCR.
          TOcrPdfPipelineTestAccess::SetResults(Pipeline, PageCount, std::move(R));
          // With Terminate, RunOnTask sets the stop flag right after the start. This busy wait
          // makes sure the flag is visible before the assembly begins, so the abort comes from the
          // assembly's own check.
          while (Terminate && !Task->Terminated()) {
          }
          TOcrPdfPipelineTestAccess::AssembleOutput(Pipeline, Dir / "merged.pdf");
        },
        Terminate);
    return Outcome.Error;
  }

  fvtest::TTempDir Dir;
};

// Each case gives the kind of every input page and the texts the merged PDF must hold. prOriginal
// keeps input page "Ip", prOCR takes "Op" from its OCR file, and prSkipped drops the page. For
// example, {Original, OCR, Skipped, OCR} gives "I1", "O2", "O4".
TEST_F(AssemblyTest, PutsEveryKindOfPageInPlace) {
  struct TCase {
    TKinds Kinds;
    bool Optimize;
    TTexts Expected;
  };
  const TCase Cases[] = {
      {{prOriginal, prOCR, prSkipped, prOCR}, false, {"I1", "O2", "O4"}},
      {{prOriginal, prOriginal, prOriginal}, true, {"I1", "I2", "I3"}},
      {{prSkipped, prOCR, prOriginal, prSkipped}, false, {"O2", "I3"}},
      {{prOCR, prOCR}, true, {"O1", "O2"}},
  };
  for (const TCase& C : Cases) {
    const std::string Source = Input(static_cast<int>(C.Kinds.size()));
    // The previous case's merged.pdf is removed so the page texts read below belong to this case.
    rtl::DeleteFile(Dir / "merged.pdf");
    ASSERT_EQ(Assemble(Source, static_cast<int>(C.Kinds.size()), Results(C.Kinds), C.Optimize), "");
    EXPECT_EQ(PageTexts(Dir / "merged.pdf"), C.Expected);
  }
}

TEST_F(AssemblyTest, OcrPagesAloneNeverOpenTheInput) {
  // The source does not exist: only the OCR pages are imported, in page order.
  ASSERT_EQ(Assemble(Dir / "missing.pdf", 3, Results({prOCR, prSkipped, prOCR})), "");
  EXPECT_EQ(PageTexts(Dir / "merged.pdf"), (TTexts{"O1", "O3"}));
}

// Each assembly below fails with the text of its first problem.
TEST_F(AssemblyTest, ReportsWhatKeepsTheDocumentFromBeingBuilt) {
  const std::string Missing = Dir / "missing.pdf";
  // All blank: fails before the (missing) input is opened.
  EXPECT_EQ(Assemble(Missing, 2, Results({prSkipped, prSkipped})), "Exception: Alle Seiten wurden als leer erkannt");

  // Six original pages with the results for pages 3 and 5 removed; only page 3, the first gap, is
  // named.
  auto Gaps = Results({prOriginal, prOriginal, prOriginal, prOriginal, prOriginal, prOriginal});
  Gaps[2].reset();
  Gaps[4].reset();
  EXPECT_EQ(Assemble(Input(6), 6, std::move(Gaps)), "Exception: Ergebnis für Seite 3 fehlt");

  auto TwoPageOcr = Results({prOriginal, prOriginal});
  // Page 2's OCR file has two pages where one is expected.
  TwoPageOcr[1] = std::make_unique<TPageResult>(2, prOCR, OcrPage(2, 2));
  EXPECT_EQ(Assemble(Input(2), 2, std::move(TwoPageOcr)), "Exception: OCR-Seite 2: unerwartete Seitenzahl");

  auto NoFile = Results({prOriginal, prOriginal});
  // Page 2's OCR file path points to no file.
  NoFile[1] = std::make_unique<TPageResult>(2, prOCR, Dir / "gone.pdf");
  EXPECT_EQ(Assemble(Input(2), 2, std::move(NoFile)), "Exception: OCR-Seite 2: PDF konnte nicht geöffnet werden");

  // The input has changed since it was read: 3 pages instead of 4.
  EXPECT_EQ(Assemble(Input(3), 4, Results({prOriginal, prOCR, prOriginal, prOriginal})),
            "Exception: Seitenzahl der importierten Original-PDF stimmt nicht");

  // An original page needs the input, which does not exist here.
  EXPECT_EQ(Assemble(Missing, 1, Results({prOriginal})), "Exception: Original-PDF konnte nicht geöffnet werden");
  EXPECT_LE(rtl::FileSize(Dir / "merged.pdf"), 0);  // a failed assembly never writes its document
}

TEST_F(AssemblyTest, StopRequestEndsTheAssemblyWithoutWritingIt) {
  // A stop request fails with EAbort and its text, and merged.pdf is left unwritten.
  EXPECT_EQ(Assemble(Input(2), 2, Results({prOriginal, prOCR}), false, true), "EAbort: Anwenderabbruch");
  EXPECT_LE(rtl::FileSize(Dir / "merged.pdf"), 0);
}

TEST_F(AssemblyTest, DocumentInformationKeepsPresentNonEmptyEntriesInReadingOrder) {
  // Entries are written as Author, Title, Keywords, Subject. The expected list below has Subject
  // before Keywords and no Title.
  fvtest::TPdfBuilder()
      .TextPage("x")
      .Info("/Author", "Anna Müller")
      .Info("/Title", "")
      .Info("/Keywords", "Rechnung; Lieferung")
      .Info("/Subject", "Prüfbericht")
      .Write(Dir / "info.pdf");
  fvtest::TPdfBuilder().TextPage("x").Write(Dir / "plain.pdf");
  std::vector<std::string> WithInfo, WithoutInfo;
  // Both pipelines run inside the task body, each reading the info of its own source. The second
  // file has no info entries at all.
  const auto Outcome = RunOnTask([&](const otl::IOmniTaskPtr& Task) {
    TOcrPdfPipeline Pipeline(Task, ocrrun::ProcessorOptions(Dir / "info.pdf", Dir / "ocr.pdf", Dir.Path()));
    WithInfo = TOcrPdfPipelineTestAccess::ReadDocumentInfo(Pipeline, Dir / "info.pdf");
    TOcrPdfPipeline Plain(Task, ocrrun::ProcessorOptions(Dir / "plain.pdf", Dir / "ocr.pdf", Dir.Path()));
    WithoutInfo = TOcrPdfPipelineTestAccess::ReadDocumentInfo(Plain, Dir / "plain.pdf");
  });
  ASSERT_EQ(Outcome.Error, "");
  // Title is present but empty, so it gives no line.
  EXPECT_EQ(WithInfo, (TTexts{"Author=Anna Müller", "Subject=Prüfbericht", "Keywords=Rechnung; Lieferung"}));
  EXPECT_TRUE(WithoutInfo.empty());
}

TEST_F(AssemblyTest, NormalisationWritesACleanCopyOrNamesTheFailure) {
  const std::string Source = Input(2);
  std::string Missing;
  const auto Outcome = RunOnTask([&](const otl::IOmniTaskPtr& Task) {
    TOcrPdfPipeline Pipeline(Task, ocrrun::ProcessorOptions(Source, Dir / "ocr.pdf", Dir.Path()));
    // The first call must succeed; its copy is checked below for page texts and with qpdf.
    TOcrPdfPipelineTestAccess::NormalizePdf(Pipeline, Source, Dir / "normalized.pdf");
    try {
      // A missing source throws with the message checked below, and never.pdf must not be created.
      TOcrPdfPipelineTestAccess::NormalizePdf(Pipeline, Dir / "missing.pdf", Dir / "never.pdf");
    } catch (const rtl::Exception& E) {
      Missing = E.Message();
    }
  });
  ASSERT_EQ(Outcome.Error, "");
  EXPECT_EQ(PageTexts(Dir / "normalized.pdf"), (TTexts{"I1", "I2"}));
  int Exit = -1;
  // Exit status 0 means qpdf found no problems in the normalised copy.
  fvtest::RunCommand("qpdf --check " + fvtest::ShellQuote(Dir / "normalized.pdf") + " >/dev/null 2>&1", &Exit);
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(Missing, "PDF zur Normalisierung konnte nicht geöffnet werden");
  EXPECT_FALSE(rtl::FileExists(Dir / "never.pdf"));
}

}  // namespace
