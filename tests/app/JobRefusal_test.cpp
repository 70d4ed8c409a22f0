// The checks of the job road before any PDF work, in their order.
#include "AppTest_fixture.h"
#include "FolivantProcessor.Core.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <vector>

using namespace FolivantProcessor;
using apptest::Exists;
using apptest::ReadFile;
using apptest::ResultBytes;
using apptest::WriteFile;

using apptest::JobOptions;
using apptest::RunJob;
using apptest::TReport;

TEST(JobRoad, WithoutAJobDirectoryNothingIsWrittenOrReported) {
  fvtest::TTempDir Dir;
  WriteFile(Dir / "file", "x");
  for (const std::string& WorkDir : {std::string(), Dir / "missing", Dir / "file"}) {
    const auto R = RunJob(JobOptions(WorkDir));
    EXPECT_EQ(R.Result, 1);
    EXPECT_TRUE(R.Reports.empty());
  }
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
  const std::string Outputs = "Das Job-Verzeichnis enthaelt bereits eine Ausgabe.";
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
    O.Compress = true;
    const auto R = RunJob(O);
    EXPECT_EQ(R.Result, 1);
    EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Error", "Message=" + C.Message}));
    EXPECT_EQ(R.Reports, (std::vector<TReport>{{0, "PDF wird vorbereitet ..."}}));
    for (const auto& F : C.Files) EXPECT_EQ(ReadFile(Dir / F), "content of " + F);
  }
}

TEST(JobRoad, TheScanProtocolIsReadBeforeTheOutputsAreTested) {
  fvtest::TTempDir Dir;
  WriteFile(Dir / "input.pdf", "%PDF-1.4\n");
  WriteFile(Dir / "scan.xml", "<kein-scanprotokoll/>");
  WriteFile(Dir / "output.pdf", "old");
  TProcessorOptions O = JobOptions(Dir.Path());
  O.Resi = true;
  EXPECT_EQ(RunJob(O).Result, 1);
  rtl::TStringList Result;
  Result.LoadFromFile(Dir / "result.txt");
  EXPECT_EQ(Result.Values("Status"), "Error");
  EXPECT_NE(Result.Values("Message"), "Das Job-Verzeichnis enthaelt bereits eine Ausgabe.");
  EXPECT_NE(Result.Values("Message"), "");
}

TEST(JobRoad, AResultFileThatCannotBeWrittenEndsTheJobQuietly) {
  fvtest::TTempDir Dir;
  WriteFile(Dir / "input.pdf", "%PDF-1.4\n");
  rtl::ForceDirectories(Dir / "result.txt");
  const auto R = RunJob(JobOptions(Dir.Path()));
  EXPECT_EQ(R.Result, 1);
  EXPECT_TRUE(R.Reports.empty());
  EXPECT_FALSE(Exists(Dir / "output.tmp.pdf"));
}

TEST(JobRoad, AnUnsetProgressCallbackIsNeverCalled) {
  fvtest::TTempDir Dir;
  EXPECT_EQ(RunProcessorJob(JobOptions(Dir.Path()), TProcessorProgress()), 1);
  EXPECT_EQ(ReadFile(Dir / "result.txt"), ResultBytes({"Status=Error", "Message=input.pdf fehlt."}));
}
