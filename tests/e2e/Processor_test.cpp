// The processor run as a program on job directories, as its caller runs it.
#include "JobDir_fixture.h"
#include "ProcessRunner.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

using e2e::Exists;
using e2e::ReadFile;
using e2e::ResultLines;
using e2e::WriteFile;
using Lines = std::vector<std::string>;

namespace {

// A job directory "job" with "input.pdf" inside a temporary root.
struct TJob {
  fvtest::TTempDir Root;
  std::string Dir = Root / "job";
  explicit TJob(int Pages = 2) {
    rtl::ForceDirectories(Dir);
    if (Pages > 0) WriteFile(File("input.pdf"), e2e::TinyPdf(Pages));
  }
  std::string File(const std::string& Name) const { return Dir + "/" + Name; }
  std::string WorkDirArg() const { return "-workdir=" + Dir; }
};

}  // namespace

TEST(Processor, WithoutArgumentsFailsAndWritesNothing) {
  EXPECT_EQ(fvtest::RunProcessor({}), 1);
}

TEST(Processor, AMissingInputIsRecordedAndReportedInTheClosingMessage) {
  TJob Job(0);
  EXPECT_EQ(fvtest::RunProcessor({Job.WorkDirArg(), "-publish-result=" + (Job.Root / "closing.txt")}), 1);
  EXPECT_EQ(ResultLines(Job.File("result.txt")), (Lines{"Status=Error", "Message=input.pdf fehlt."}));
  EXPECT_EQ(ResultLines(Job.Root / "closing.txt"), (Lines{"Status=Error", "Message=input.pdf fehlt."}));
}

TEST(Processor, AnExistingOutputRefusesTheJobAndStays) {
  TJob Job;
  WriteFile(Job.File("output.pdf"), "earlier output");
  EXPECT_EQ(fvtest::RunProcessor({Job.WorkDirArg(), "-compress=1"}), 1);
  EXPECT_EQ(ResultLines(Job.File("result.txt")),
            (Lines{"Status=Error", "Message=Das Job-Verzeichnis enthaelt bereits eine Ausgabe."}));
  EXPECT_EQ(ReadFile(Job.File("output.pdf")), "earlier output");
  EXPECT_FALSE(Exists(Job.File("output_klein.pdf")));
}

TEST(Processor, AClosingMessageInsideTheJobIsRefusedBeforeTheJobRuns) {
  TJob Job;
  const std::string Closing = Job.Dir + "/./Result.txt";
  EXPECT_EQ(fvtest::RunProcessor({Job.WorkDirArg(), "-publish-result=" + Closing, "-publish-to=out.pdf"}), 1);
  EXPECT_EQ(ResultLines(Closing), (Lines{"Status=Error",
                                         "Message=Exception: Die Abschlussmeldung muss ausserhalb des Jobs liegen.",
                                         "OutputFile=out.pdf"}));
  EXPECT_FALSE(Exists(Job.File("result.txt")));
  EXPECT_FALSE(Exists(Job.File("output.pdf")));
}
