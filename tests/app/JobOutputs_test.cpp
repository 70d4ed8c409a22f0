// Which outputs a job makes without OCR, and what they hold.
#include "../protocol/ProtocolFixtures.h"
#include "AppTest_fixture.h"
#include "FolivantProcessor.Core.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace FolivantProcessor;
using apptest::Exists;
using apptest::JobOptions;
using apptest::ReadFile;
using apptest::ResultBytes;
using apptest::RunJob;
using apptest::TReport;

namespace {

// A colour scan with grain, which lossless compression cannot make small.
fvtest::TRawImage GrainyScan(int Width, int Height) {
  // Three bytes per pixel at 24 bits; the width is widened to size_t before multiplying so the
  // size cannot overflow int.
  fvtest::TRawImage Image{Width, Height, 24, std::string(static_cast<size_t>(Width) * Height * 3, '\0')};
  uint32_t State = 12345;
  for (char& C : Image.Pixels) {
    // A linear congruential step with a fixed seed, so every run yields the same image; the top
    // five bits give each byte a value from 160 to 191.
    State = State * 1664525u + 1013904223u;
    C = static_cast<char>(160 + (State >> 27));
  }
  return Image;
}

// Two pages, one of them a 600 dpi colour scan that the optimiser brings down.
void WriteInput(const std::string& Path) {
  // A text page first, then the scan placed at 600 dpi, giving the two pages every page count
  // below expects.
  fvtest::TPdfBuilder().TextPage("Rechnung 4711").ImagePage(GrainyScan(600, 800), 600).Write(Path);
}

int PageCount(const std::string& Path) {
  int Code = 0;
  const std::string Out = fvtest::RunCommand("qpdf --show-npages " + fvtest::ShellQuote(Path), &Code);
  // -1 when qpdf fails, so a missing or unreadable file never matches a real count.
  return Code == 0 ? std::stoi(Out) : -1;
}

std::string Attachments(const std::string& Path) {
  // Errors are merged into the output, so a failure message is shown along with any listing.
  return fvtest::RunCommand("qpdf --list-attachments " + fvtest::ShellQuote(Path) + " 2>&1");
}

// True when the listing names "scan.xml" anywhere in its text.
bool HasAttachment(const std::string& Path) { return Attachments(Path).find("scan.xml") != std::string::npos; }

struct TJob {
  fvtest::TTempDir Dir;
  // Each job gets its own temporary directory holding a freshly written two-page input.pdf.
  TJob() { WriteInput(Dir / "input.pdf"); }
  std::string operator/(const std::string& Name) const { return Dir / Name; }
};

// Intermediate files that a successful job must not leave behind.
const char* const Temporaries[] = {"output.tmp.pdf", "output_klein.tmp.pdf", "output.tmp.pdfa.pdf",
                                   "output_klein.tmp.pdfa.pdf"};

}  // namespace

TEST(JobOutputs, APlainJobRewritesTheInputOnce) {
  // Override without compression must change nothing, so both settings expect the same outputs.
  for (bool Override : {false, true}) {
    SCOPED_TRACE(Override ? "override alone" : "plain");
    TJob Job;
    const std::string Input = ReadFile(Job / "input.pdf");
    fvtest::WriteText(Job / "scan.xml", "<kein-scanprotokoll/>");  // not read without resi
    TProcessorOptions O = JobOptions(Job.Dir.Path());
    O.OverrideOriginal = Override;
    const auto R = RunJob(O);
    ASSERT_EQ(R.Result, 0) << ReadFile(Job / "result.txt");
    // Without compression or the protocol there is no step at 5 or 90; the job goes straight from
    // preparing to finishing.
    EXPECT_EQ(R.Reports, (std::vector<TReport>{{0, "PDF wird vorbereitet ..."},
                                               {95, "PDF wird fertiggestellt ..."},
                                               {98, "Ausgabedateien werden fertiggestellt ..."},
                                               {100, "Fertig"}}));
    EXPECT_EQ(ReadFile(Job / "result.txt"), ResultBytes({"Status=Success", "Message=output.pdf erstellt."}));
    EXPECT_EQ(PageCount(Job / "output.pdf"), 2);
    EXPECT_FALSE(HasAttachment(Job / "output.pdf"));
    EXPECT_FALSE(Exists(Job / "output_klein.pdf"));
    for (const char* T : Temporaries) EXPECT_FALSE(Exists(Job / T)) << T;
    // The job leaves the input byte for byte as it was.
    EXPECT_EQ(ReadFile(Job / "input.pdf"), Input);
  }
}

TEST(JobOutputs, WithTheScanProtocolTheOutputCarriesIt) {
  TJob Job;
  fvtest::WriteText(Job / "scan.xml", fvtest::ValidProtocol(2));
  TProcessorOptions O = JobOptions(Job.Dir.Path());
  O.Resi = true;
  const auto R = RunJob(O);
  ASSERT_EQ(R.Result, 0) << ReadFile(Job / "result.txt");
  // Without compression the step after preparing is embedding at 90.
  EXPECT_EQ(R.Reports[1], (TReport{90, "Scanprotokoll wird eingebettet ..."}));
  EXPECT_TRUE(HasAttachment(Job / "output.pdf")) << Attachments(Job / "output.pdf");
}

TEST(JobOutputs, CompressingMakesASmallerSecondFile) {
  TJob Job;
  TProcessorOptions O = JobOptions(Job.Dir.Path());
  O.Compress = true;
  const auto R = RunJob(O);
  ASSERT_EQ(R.Result, 0) << ReadFile(Job / "result.txt");
  EXPECT_EQ(ReadFile(Job / "result.txt"),
            ResultBytes({"Status=Success", "Message=output.pdf und output_klein.pdf erstellt."}));
  EXPECT_EQ(PageCount(Job / "output.pdf"), 2);
  EXPECT_EQ(PageCount(Job / "output_klein.pdf"), 2);
  // The optimised file must be less than half the size of the full one.
  EXPECT_LT(rtl::FileSize(Job / "output_klein.pdf") * 2, rtl::FileSize(Job / "output.pdf"));
  for (const char* T : Temporaries) EXPECT_FALSE(Exists(Job / T)) << T;

  // At least four reports, so the indices below stay valid.
  ASSERT_GE(R.Reports.size(), 4u);
  EXPECT_EQ(R.Reports[0], (TReport{0, "PDF wird vorbereitet ..."}));
  EXPECT_EQ(R.Reports[1], (TReport{5, "PDF wird verkleinert ..."}));
  // All reports between the shrink step and the last two stay within 5 to 95.
  for (size_t I = 2; I + 2 < R.Reports.size(); ++I) {
    EXPECT_GE(R.Reports[I].Position, 5);
    EXPECT_LE(R.Reports[I].Position, 95);
  }
  EXPECT_EQ(R.Reports[R.Reports.size() - 2], (TReport{98, "Ausgabedateien werden fertiggestellt ..."}));
  EXPECT_EQ(R.Reports.back(), (TReport{100, "Fertig"}));
}

TEST(JobOutputs, CompressingWithOverrideOptimisesTheOnlyOutput) {
  TJob Plain;
  // A plain run of the same input gives the size the optimised output is measured against.
  ASSERT_EQ(RunJob(JobOptions(Plain.Dir.Path())).Result, 0);

  TJob Job;
  TProcessorOptions O = JobOptions(Job.Dir.Path());
  O.Compress = true;
  O.OverrideOriginal = true;
  ASSERT_EQ(RunJob(O).Result, 0) << ReadFile(Job / "result.txt");
  EXPECT_EQ(ReadFile(Job / "result.txt"), ResultBytes({"Status=Success", "Message=output.pdf erstellt."}));
  // With override the optimised file takes the name output.pdf and no second file is made.
  EXPECT_FALSE(Exists(Job / "output_klein.pdf"));
  EXPECT_EQ(PageCount(Job / "output.pdf"), 2);
  EXPECT_LT(rtl::FileSize(Job / "output.pdf") * 2, rtl::FileSize(Plain / "output.pdf"));
}

TEST(JobOutputs, WithTheScanProtocolEveryOutputCarriesIt) {
  TJob Job;
  fvtest::WriteText(Job / "scan.xml", fvtest::ValidProtocol(2));
  TProcessorOptions O = JobOptions(Job.Dir.Path());
  O.Resi = true;
  O.Compress = true;
  const auto R = RunJob(O);
  ASSERT_EQ(R.Result, 0) << ReadFile(Job / "result.txt");
  // With compression the shrink step comes second even when the protocol is embedded.
  EXPECT_EQ(R.Reports[1], (TReport{5, "PDF wird verkleinert ..."}));
  EXPECT_TRUE(HasAttachment(Job / "output.pdf")) << Attachments(Job / "output.pdf");
  EXPECT_TRUE(HasAttachment(Job / "output_klein.pdf"));

  // The same protocol without compression, where embedding is the second step instead.
  TJob Embedding;
  fvtest::WriteText(Embedding / "scan.xml", fvtest::ValidProtocol(2));
  TProcessorOptions E = JobOptions(Embedding.Dir.Path());
  E.Resi = true;
  const auto RE = RunJob(E);
  ASSERT_EQ(RE.Result, 0);
  EXPECT_EQ(RE.Reports[1], (TReport{90, "Scanprotokoll wird eingebettet ..."}));
  EXPECT_TRUE(HasAttachment(Embedding / "output.pdf"));
}

TEST(JobOutputs, APageCountOtherThanTheProtocolsFailsAndKeepsWhatWasWritten) {
  TJob Job;
  // A protocol for three pages against the two-page input.
  fvtest::WriteText(Job / "scan.xml", fvtest::ValidProtocol(3));
  TProcessorOptions O = JobOptions(Job.Dir.Path());
  O.Resi = true;
  const auto R = RunJob(O);
  EXPECT_EQ(R.Result, 1);
  rtl::TStringList Result;
  Result.LoadFromFile(Job / "result.txt");
  EXPECT_EQ(Result.Values("Status"), "Error");
  EXPECT_EQ(Result.Values("Message"), "Seitenzahl verschieden: PDF 2, Scanprotokoll 3.");
  // Nothing is published under output.pdf, and the reports end at the embedding step, where the
  // counts were compared.
  EXPECT_FALSE(Exists(Job / "output.pdf"));
  EXPECT_EQ(R.Reports.back(), (TReport{90, "Scanprotokoll wird eingebettet ..."}));
}

TEST(JobOutputs, AFailedLastMoveLeavesTheSmallerOutputAndRefusesTheNextRun) {
  TJob Job;
  // A folder is no file for the outputs test, but a move never replaces it.
  rtl::ForceDirectories(Job / "output.pdf");
  TProcessorOptions O = JobOptions(Job.Dir.Path());
  O.Compress = true;
  EXPECT_EQ(RunJob(O).Result, 1);
  rtl::TStringList Result;
  Result.LoadFromFile(Job / "result.txt");
  EXPECT_EQ(Result.Values("Status"), "Error");
  // The smaller file was already moved into place while the full one is still under its temporary
  // name.
  EXPECT_TRUE(rtl::FileExists(Job / "output_klein.pdf"));
  EXPECT_TRUE(rtl::FileExists(Job / "output.tmp.pdf"));

  // The leftover output makes the next run stop with its own message.
  const auto Again = RunJob(O);
  EXPECT_EQ(Again.Result, 1);
  EXPECT_EQ(ReadFile(Job / "result.txt"),
            ResultBytes({"Status=Error", "Message=Das Job-Verzeichnis enthaelt bereits eine Ausgabe."}));
}

namespace {

bool IsPdfA(const std::string& Path) {
  // pdfinfo -meta prints the XMP metadata, where a PDF/A identification carries the pdfaid:part
  // property.
  return fvtest::RunCommand("pdfinfo -meta " + fvtest::ShellQuote(Path) + " 2>&1").find("pdfaid:part") !=
         std::string::npos;
}

}  // namespace

// The OCR rows of the decision table. The input page holds enough text to be taken
// over without recognition, so the rows run fast; what is checked is which file is
// a copy of "ocr.pdf", which carries the scan protocol and which is PDF/A-1b.
TEST(JobOutputs, WithOcrTheOutputsFollowTheDecisionTable) {
  struct TCase {
    const char* Name;
    bool Compress, Override, Resi;
    bool FullIsCopy;    // "output.pdf" byte-identical to "ocr.pdf"
    bool Smaller;       // "output_klein.pdf" made
    int FirstPosition;  // the report after OCR
    std::string FirstText;
  };
  const std::string Shrink = "PDF wird verkleinert ...";
  // output.pdf stays a copy of ocr.pdf unless the protocol is attached or compression with
  // override replaces it by the optimised file; only compression without override adds
  // output_klein.pdf.
  const TCase Cases[] = {
      {"ocr", false, false, false, true, false, 95, "PDF wird fertiggestellt ..."},
      {"ocr override", false, true, false, true, false, 95, "PDF wird fertiggestellt ..."},
      {"ocr resi", false, false, true, false, false, 90, "Scanprotokoll wird eingebettet ..."},
      {"ocr compress", true, false, false, true, true, 90, Shrink},
      {"ocr compress resi", true, false, true, false, true, 90, Shrink},
      {"ocr compress override", true, true, false, false, false, 90, Shrink},
      {"ocr compress override resi", true, true, true, false, false, 90, Shrink},
  };
  const std::string Text =
      "Dieser Absatz ist lang genug, um ohne Texterkennung uebernommen zu werden: mehr als einhundert Zeichen.";
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    fvtest::TTempDir Dir;
    fvtest::TPdfBuilder().TextPage(Text).Write(Dir / "input.pdf");
    fvtest::WriteText(Dir / "scan.xml", fvtest::ValidProtocol(1));
    TProcessorOptions O = JobOptions(Dir.Path());
    O.OCR = true;
    O.Compress = C.Compress;
    O.OverrideOriginal = C.Override;
    O.Resi = C.Resi;
    const auto R = RunJob(O);
    ASSERT_EQ(R.Result, 0) << ReadFile(Dir / "result.txt");

    const std::string Ocr = ReadFile(Dir / "ocr.pdf");
    EXPECT_TRUE(IsPdfA(Dir / "ocr.pdf"));
    // Compares whole contents, so any attachment or optimisation shows as a difference.
    EXPECT_EQ(ReadFile(Dir / "output.pdf") == Ocr, C.FullIsCopy);
    EXPECT_EQ(HasAttachment(Dir / "output.pdf"), C.Resi);
    EXPECT_EQ(Exists(Dir / "output_klein.pdf"), C.Smaller);
    if (C.Smaller) {
      EXPECT_EQ(HasAttachment(Dir / "output_klein.pdf"), C.Resi);
    }
    // An optimised result without the scan protocol is made PDF/A-1b again.
    if (C.Compress && !C.Resi) {
      EXPECT_TRUE(IsPdfA(Dir / (C.Smaller ? "output_klein.pdf" : "output.pdf")));
    }
    for (const char* T : Temporaries) EXPECT_FALSE(Exists(Dir / T)) << T;

    // The first report with the row's expected text must carry the row's position, 90 or 95.
    auto After =
        std::find_if(R.Reports.begin(), R.Reports.end(), [&](const TReport& Rep) { return Rep.Text == C.FirstText; });
    ASSERT_NE(After, R.Reports.end());
    EXPECT_EQ(*After, (TReport{C.FirstPosition, C.FirstText}));
    EXPECT_EQ(R.Reports.back(), (TReport{100, "Fertig"}));
  }
}
