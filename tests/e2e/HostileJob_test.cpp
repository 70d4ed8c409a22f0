// The processor run by a caller that plays tricks with paths, links and the
// environment: every run ends with exit 0 and its output, or exit 1 and a clear
// Error, and no published file is lost.
#include "JobDir_fixture.h"
#include "ProcessRunner.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>

using e2e::Exists;
using e2e::ReadFile;
using e2e::ResultLines;
using e2e::WriteFile;
using Lines = std::vector<std::string>;

namespace {

// Root with a job directory "deep/job" holding a two-page "input.pdf", and "link"
// pointing at "deep/job".
struct TLinkedJob : e2e::TJob {
  std::string Job = Dir;
  std::string Link = Root / "link";
  TLinkedJob() : TJob(2, "deep/job") { symlink(Job.c_str(), Link.c_str()); }
};

// Sets an environment variable for the life of the object.
class TEnvironment {
public:
  TEnvironment(const char* AName, const char* AValue) : FName(AName) {
    if (const char* Old = std::getenv(AName)) FOld = Old;
    setenv(AName, AValue, 1);
  }
  ~TEnvironment() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

private:
  const char* FName;
  std::optional<std::string> FOld;
};

}  // namespace

TEST(HostileJob, AClosingMessageAtTheDestinationIsRefusedBeforeAnythingIsDone) {
  TLinkedJob J;
  const std::string Destination = J.Root / "Brief.pdf";
  EXPECT_EQ(fvtest::RunProcessor({"-workdir=" + J.Job, "-publish-to=" + Destination, "-publish-result=" + Destination}),
            1);
  EXPECT_EQ(
      ResultLines(Destination),
      (Lines{"Status=Error", "Message=Exception: Die Abschlussmeldung darf keine veroeffentlichte PDF-Datei ersetzen.",
             "OutputFile=" + Destination}));
  EXPECT_FALSE(Exists(J.Job + "/result.txt"));
  EXPECT_TRUE(Exists(J.Job + "/input.pdf"));
}

// "link/.." is the parent of the link's target for the kernel: the job directory
// "link/../job" is "deep/job", and a destination there would go with the job.
TEST(HostileJob, ADestinationInsideTheJobReachedThroughALinkIsRefused) {
  TLinkedJob J;
  const std::string Closing = J.Root / "closing.txt";
  EXPECT_EQ(fvtest::RunProcessor({"-workdir=" + J.Link + "/../job", "-publish-to=" + J.Job + "/Brief.pdf",
                                  "-publish-result=" + Closing}),
            1);
  EXPECT_EQ(ResultLines(Closing)[1], "Message=Exception: Die Zieldatei darf nicht im Jobverzeichnis liegen.");
  EXPECT_TRUE(e2e::IsSoundPdf(J.Job + "/output.pdf"));
  EXPECT_FALSE(Exists(J.Job + "/Brief.pdf"));
}

TEST(HostileJob, AJobDirectoryGivenAsALinkIsRemovedWithItsContents) {
  TLinkedJob J;
  EXPECT_EQ(fvtest::RunProcessor({"-workdir=" + J.Link, "-publish-to=" + (J.Root / "Brief.pdf")}), 0);
  EXPECT_TRUE(e2e::IsSoundPdf(J.Root / "Brief.pdf"));
  EXPECT_FALSE(Exists(J.Job));
  EXPECT_FALSE(Exists(J.Link));
  EXPECT_TRUE(Exists(J.Root / "deep"));
}

// A platform asked for that cannot be opened ends like a missing display: the job
// runs on Qt's offscreen platform.
TEST(HostileJob, AWindowPlatformThatCannotBeOpenedFallsBackToOffscreen) {
  const TEnvironment Display("DISPLAY", ":77");
  for (const char* Platform : {"kein-solches-platform", "xcb", ""}) {
    SCOPED_TRACE(Platform);
    const TEnvironment Asked("QT_QPA_PLATFORM", Platform);
    TLinkedJob J;
    EXPECT_EQ(fvtest::RunProcessor({"-workdir=" + J.Job}), 0);
    EXPECT_EQ(ResultLines(J.Job + "/result.txt"), (Lines{"Status=Success", "Message=output.pdf erstellt."}));
  }
}
