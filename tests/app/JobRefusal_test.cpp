// The checks of the job road before any PDF work, in their order.
#include "AppTest_fixture.h"
#include "FolivantProcessor.Core.h"
#include "SysUtils.h"
#include "PdfFixtures.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

using namespace FolivantProcessor;
using apptest::Exists;
using apptest::ReadFile;
using apptest::ResultBytes;
using apptest::WriteFile;

using apptest::JobOptions;
using apptest::RunJob;
using apptest::TReport;

namespace {

// A job directory "job" with a stub "input.pdf", beside room for files outside the job.
struct TJobInRoot {
  fvtest::TTempDir Root;
  // Job must stay declared after Root, because its initialiser reads Root and members are
  // initialised in declaration order.
  std::string Job = Root / "job";
  TJobInRoot() {
    rtl::ForceDirectories(Job);
    // The stub holds only a header line, so a case that gets past every refusal fails at import
    // instead of succeeding.
    WriteFile(Job + "/input.pdf", "%PDF-1.4\n");
  }
};

}  // namespace

TEST(JobRoad, WithoutAJobDirectoryNothingIsWrittenOrReported) {
  fvtest::TTempDir Dir;
  WriteFile(Dir / "file", "x");
  // Three kinds of unusable job directory are tried: an empty name, a path that does not exist and
  // a regular file. Each must exit 1 without a single progress report.
  for (const std::string& WorkDir : {std::string(), Dir / "missing", Dir / "file"}) {
    const auto R = RunJob(JobOptions(WorkDir));
    EXPECT_EQ(R.Result, 1);
    EXPECT_TRUE(R.Reports.empty());
  }
  // No result.txt appears beside the file, and the missing directory is not created along the way.
  EXPECT_FALSE(Exists(Dir / "result.txt"));
  EXPECT_FALSE(Exists(Dir / "missing"));
}

TEST(JobRoad, RefusalsComeInTheirOrderAndLeaveEverythingInPlace) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Files;
    bool Ocr;
    bool Resi;
    std::string Message;
  };
  // All output-name cases share this message, so they show only that the output check fired, not
  // which name it found.
  const std::string Outputs = "Das Job-Verzeichnis enthaelt bereits eine Ausgabe.";
  // The first two cases fix the order: with output.pdf present, a missing input.pdf, or a missing
  // scan.xml under Resi, is still the fault reported. "outputs before ocr.pdf" shows that the
  // output check runs ahead of the ocr.pdf check.
  const TCase Cases[] = {
      {"input before outputs", {"output.pdf", "scan.xml"}, false, true, "input.pdf fehlt."},
      {"scan.xml before outputs", {"input.pdf", "output.pdf"}, false, true, "scan.xml fehlt."},
      {"output.pdf", {"input.pdf", "output.pdf"}, false, false, Outputs},
      {"output.tmp.pdf", {"input.pdf", "output.tmp.pdf"}, false, false, Outputs},
      {"output_klein.pdf", {"input.pdf", "output_klein.pdf"}, false, false, Outputs},
      {"output_klein.tmp.pdf", {"input.pdf", "output_klein.tmp.pdf"}, false, false, Outputs},
      {"outputs before ocr.pdf", {"input.pdf", "ocr.pdf", "output.tmp.pdf"}, true, false, Outputs},
      {"ocr.pdf", {"input.pdf", "ocr.pdf"}, true, false, "ocr.pdf existiert bereits im Job."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    fvtest::TTempDir Dir;
    for (const auto& F : C.Files) WriteFile(Dir / F, "content of " + F);
    TProcessorOptions O = JobOptions(Dir.Path());
    O.OCR = C.Ocr;
    O.Resi = C.Resi;
    // Compress is set in every case, so the output_klein names are tried with the smaller copy
    // requested.
    O.Compress = true;
    const auto R = RunJob(O);
    EXPECT_EQ(R.Result, 1);
    EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Error", "Message=" + C.Message}));
    // The single expected report shows that each refusal comes after the first progress message
    // and before any other.
    EXPECT_EQ(R.Reports, (std::vector<TReport>{{0, "PDF wird vorbereitet ..."}}));
    // Every file that was there before must read back byte for byte, so a refusal neither removes
    // nor overwrites anything.
    for (const auto& F : C.Files) EXPECT_EQ(ReadFile(Dir / F), "content of " + F);
  }
}

TEST(JobRoad, TheScanProtocolIsReadBeforeTheOutputsAreTested) {
  fvtest::TTempDir Dir;
  WriteFile(Dir / "input.pdf", "%PDF-1.4\n");
  // This scan.xml is not a valid protocol. Because the expected error is not the outputs message,
  // the protocol is parsed, and fails, before the existing output.pdf is noticed.
  WriteFile(Dir / "scan.xml", "<kein-scanprotokoll/>");
  WriteFile(Dir / "output.pdf", "old");
  TProcessorOptions O = JobOptions(Dir.Path());
  O.Resi = true;
  EXPECT_EQ(RunJob(O).Result, 1);
  rtl::TStringList Result;
  Result.LoadFromFile(Dir / "result.txt");
  EXPECT_EQ(Result.Values("Status"), "Error");
  // The parser's exact wording is not fixed here; the message only has to be non-empty and
  // different from the outputs message.
  EXPECT_NE(Result.Values("Message"), "Das Job-Verzeichnis enthaelt bereits eine Ausgabe.");
  EXPECT_NE(Result.Values("Message"), "");
}

TEST(JobRoad, AResultFileThatCannotBeWrittenEndsTheJobQuietly) {
  fvtest::TTempDir Dir;
  WriteFile(Dir / "input.pdf", "%PDF-1.4\n");
  // A directory at the name result.txt makes the result file impossible to write.
  rtl::ForceDirectories(Dir / "result.txt");
  const auto R = RunJob(JobOptions(Dir.Path()));
  EXPECT_EQ(R.Result, 1);
  // When no result file can be written, nothing is reported at all, not even the first progress
  // message.
  EXPECT_TRUE(R.Reports.empty());
  EXPECT_FALSE(Exists(Dir / "output.tmp.pdf"));
  EXPECT_EQ(rtl::ListFileNames(Dir.Path()), std::vector<std::string>{"input.pdf"});  // no half-written file left
}

TEST(JobRoad, AnUnsetProgressCallbackIsNeverCalled) {
  fvtest::TTempDir Dir;
  // A default-constructed progress callback is skipped. The job still reaches its first refusal
  // and writes result.txt.
  EXPECT_EQ(RunProcessorJob(JobOptions(Dir.Path()), TProcessorProgress()), 1);
  EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Error", "Message=input.pdf fehlt."}));
}

// Through a symbolic link the job would read any file the processor may read and
// quote it into the world-readable "result.txt".
TEST(JobRoad, InputFilesThatAreLinksOrTooLargeAreRefused) {
  struct TCase {
    const char* Name;
    std::string Linked;  // a job file made a link to a file outside the job
    bool Ocr;
    bool Resi;
    std::string Message;
  };
  const std::string Linked = " ist ein symbolischer Link; der Job liest nur Dateien im Job-Verzeichnis.";
  // The dangling case links to a file that does not exist, so the refusal must rest on the name
  // being a link, not on reading its target.
  const TCase Cases[] = {
      {"input.pdf", "input.pdf", false, false, "input.pdf" + Linked},
      {"scan.xml", "scan.xml", false, true, "scan.xml" + Linked},
      {"page-dpi.txt", "page-dpi.txt", true, false, "page-dpi.txt" + Linked},
      {"a dangling page-dpi.txt", "page-dpi.txt", true, false, "page-dpi.txt" + Linked},
      {"page-dpi.txt too large", "", true, false, "page-dpi.txt ist zu gross (hoechstens 1048576 Bytes)."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TJobInRoot J;
    WriteFile(J.Root / "secret.txt", "<FolivantScanprotokoll>geheim</FolivantScanprotokoll>\n");
    // The case name picks the setup: "dangling" links to a missing file, a non-empty Linked
    // replaces that job file with a link to secret.txt, and an empty Linked writes an oversized
    // page-dpi.txt.
    if (std::string(C.Name).find("dangling") != std::string::npos) {
      ASSERT_EQ(symlink((J.Root / "missing.txt").c_str(), (J.Job + "/" + C.Linked).c_str()), 0);
    } else if (!C.Linked.empty()) {
      // TJobInRoot has already written input.pdf, and symlink fails on an existing path, so the
      // file is deleted first.
      rtl::DeleteFile(J.Job + "/" + C.Linked);
      ASSERT_EQ(symlink((J.Root / "secret.txt").c_str(), (J.Job + "/" + C.Linked).c_str()), 0);
    } else {
      // (1 << 20) + 1 = 1048577 newline bytes, one byte past the 1048576 quoted in the expected
      // message.
      WriteFile(J.Job + "/page-dpi.txt", std::string((1 << 20) + 1, '\n'));
    }
    TProcessorOptions O = JobOptions(J.Job);
    O.OCR = C.Ocr;
    O.Resi = C.Resi;
    EXPECT_EQ(RunJob(O).Result, 1);
    EXPECT_EQ(ReadFile(J.Job + "/result.txt"), ResultBytes({"Status=Error", "Message=" + C.Message}));
    // No later stage starts: neither ocr.pdf nor output.tmp.pdf is created.
    EXPECT_FALSE(Exists(J.Job + "/ocr.pdf"));
    EXPECT_FALSE(Exists(J.Job + "/output.tmp.pdf"));
  }
}

// A rewrite that keeps no page has lost the document; it must never be reported
// as a success.
TEST(JobRoad, ADocumentWithoutPagesIsNoSuccessfulRewrite) {
  fvtest::TTempDir Dir;
  fvtest::TPdfBuilder().Write(Dir / "input.pdf");
  for (const bool Compress : {false, true}) {
    SCOPED_TRACE(Compress);
    // Removes any output.tmp.pdf the previous pass may have left, so both passes start from the
    // same directory.
    rtl::DeleteFile(Dir / "output.tmp.pdf");
    TProcessorOptions O = JobOptions(Dir.Path());
    O.Compress = Compress;
    O.OverrideOriginal = true;
    EXPECT_EQ(RunJob(O).Result, 1);
    // With and without compression, the page-less document fails as an import, and neither output
    // file is left behind.
    EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Error", "Message=PDF-Import fehlgeschlagen."}));
    EXPECT_FALSE(Exists(Dir / "output.pdf"));
    EXPECT_FALSE(Exists(Dir / "output.tmp.pdf"));
  }
}

// The job's own files are never written through a link: an output name taken by a
// link refuses the job, and "result.txt" replaces a link instead of following it.
TEST(JobRoad, LinksAtTheNamesOfItsOwnFilesAreNotWrittenThrough) {
  struct TCase {
    std::string Name;
    bool Ocr;
    std::string Message;
  };
  const TCase Cases[] = {
      {"output.pdf", false, "Das Job-Verzeichnis enthaelt bereits eine Ausgabe."},
      {"output.tmp.pdf", false, "Das Job-Verzeichnis enthaelt bereits eine Ausgabe."},
      {"output_klein.tmp.pdf", false, "Das Job-Verzeichnis enthaelt bereits eine Ausgabe."},
      {"ocr.pdf", true, "ocr.pdf existiert bereits im Job."},
      {"result.txt", false, "PDF konnte nicht zum Import geoeffnet werden."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TJobInRoot J;
    WriteFile(J.Root / "existing.txt", "not to be touched");
    // For result.txt the link points at an existing file, to show that it is replaced and not
    // written through. For the output names it points at a file that must never come into being.
    const std::string Target = C.Name == "result.txt" ? "existing.txt" : "created.pdf";
    ASSERT_EQ(symlink((J.Root / Target).c_str(), (J.Job + "/" + C.Name).c_str()), 0);
    TProcessorOptions O = JobOptions(J.Job);
    O.OCR = C.Ocr;
    O.Compress = true;
    EXPECT_EQ(RunJob(O).Result, 1);
    EXPECT_EQ(ReadFile(J.Job + "/result.txt"), ResultBytes({"Status=Error", "Message=" + C.Message}));
    // If created.pdf is absent, nothing was written through an output link. If existing.txt is
    // unchanged, the result.txt link was replaced rather than followed.
    EXPECT_FALSE(Exists(J.Root / "created.pdf"));
    EXPECT_EQ(ReadFile(J.Root / "existing.txt"), "not to be touched");
  }
}
