// Publishing, the inside-the-job test and the read-back of the job's message.
#include "AppTest_fixture.h"
#include "FolivantProcessor.Main.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace FolivantProcessor;
using apptest::Exists;
using apptest::ReadFile;
using apptest::WriteFile;

TEST(InsideJob, ComparesFullPathsCaseInsensitivelyAndOnlyWholeNames) {
  struct TCase {
    std::string Path;
    std::string WorkDir;
    bool Inside;
  };
  // Trailing delimiters on either side are ignored, and so is the case of A-Z. "." and ".." are
  // resolved before comparing, and a match must end at a path delimiter, so "/jobs/123.txt" is
  // outside "/jobs/12". "/jobs/12/../r.txt" resolves to "/jobs/r.txt", which is outside. The root
  // "/" contains every path.
  const TCase Cases[] = {
      {"/jobs/12", "/jobs/12", true},
      {"/jobs/12/", "/jobs/12", true},
      {"/jobs/12", "/jobs/12/", true},
      {"/JOBS/12/r.txt", "/jobs/12", true},
      {"/jobs/12/a/../r.txt", "/jobs/12", true},
      {"/jobs/x/../12/./r.txt", "/jobs/12", true},
      {"/jobs/12/../r.txt", "/jobs/12", false},
      {"/jobs/123.txt", "/jobs/12", false},
      {"/jobs/12.txt", "/jobs/12", false},
      {"/jobs", "/jobs/12", false},
      {"/anything/at/all", "/", true},
      {"/jobs/\xC3\x84/r.txt", "/jobs/\xC3\xA4", false},  // only A-Z ignore their case
  };
  for (const auto& C : Cases) EXPECT_EQ(IsInsideJob(C.Path, C.WorkDir), C.Inside) << C.Path << " in " << C.WorkDir;
}

TEST(InsideJob, RelativePathsAreResolvedAgainstTheCurrentDirectory) {
  // Both arguments are taken against the current directory: "r.txt" lands inside Cwd, "." names
  // Cwd itself, and "../r.txt" lands in its parent.
  const std::string Cwd = rtl::GetCurrentDir();
  EXPECT_TRUE(IsInsideJob("r.txt", Cwd));
  EXPECT_TRUE(IsInsideJob(Cwd + "/x", "."));
  EXPECT_FALSE(IsInsideJob("../r.txt", Cwd));
}

TEST(InsideJob, APathThatCannotBeMadeFullRaises) {
  // An empty or blank path, or an empty job directory, raises instead of answering false.
  EXPECT_ANY_THROW(IsInsideJob("", "/jobs/1"));
  EXPECT_ANY_THROW(IsInsideJob("   ", "/jobs/1"));
  EXPECT_ANY_THROW(IsInsideJob("/tmp/r.txt", ""));
}

TEST(InsideJob, ALinkIntoTheJobDirectoryCountsAsInside) {
  fvtest::TTempDir Dir;
  rtl::ForceDirectories(Dir / "job");
  // alias is a link to job, so a path through it counts as inside, while a file beside the job
  // does not.
  ASSERT_EQ(symlink((Dir / "job").c_str(), (Dir / "alias").c_str()), 0);
  EXPECT_TRUE(IsInsideJob(Dir / "alias/out.pdf", Dir / "job"));
  EXPECT_FALSE(IsInsideJob(Dir / "out.pdf", Dir / "job"));
}

// The kernel resolves ".." after a symbolic link from the link's target, so a text
// comparison of "link/../x" would point elsewhere than the file that is written.
TEST(InsideJob, AParentStepAfterALinkIsResolvedAsTheKernelResolvesIt) {
  fvtest::TTempDir Dir;
  rtl::ForceDirectories(Dir / "deep/job");
  ASSERT_EQ(symlink((Dir / "deep/job").c_str(), (Dir / "link").c_str()), 0);
  struct TCase {
    std::string Path;
    std::string WorkDir;
    bool Inside;
  };
  // Dir/link resolves to Dir/deep/job, so "link/.." is Dir/deep. link/../job/out.pdf is therefore
  // Dir/deep/job/out.pdf (inside), and link/../out.pdf is Dir/deep/out.pdf (outside). In the last
  // case the job resolves to Dir/deep/job, so Dir/job/out.pdf is outside.
  const TCase Cases[] = {
      {Dir / "link/../job/out.pdf", Dir / "deep/job", true},  // text says Dir/job/out.pdf
      {Dir / "deep/job/out.pdf", Dir / "link/../job", true},  // job given through the link
      {Dir / "link/../out.pdf", Dir / "deep/job", false},
      {Dir / "job/out.pdf", Dir / "link/../job", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsInsideJob(C.Path, C.WorkDir), C.Inside) << C.Path << " in " << C.WorkDir;
}

TEST(SmallerCopy, TakesTheNameWithoutItsLastExtension) {
  // Only the last extension of the file name is dropped before "_klein.pdf" is appended. A name
  // without an extension keeps all of it, and a dot in a folder name is not taken for an
  // extension.
  EXPECT_EQ(SmallerCopyName("/archiv/Brief.pdf"), "/archiv/Brief_klein.pdf");
  EXPECT_EQ(SmallerCopyName("/archiv/Brief"), "/archiv/Brief_klein.pdf");
  EXPECT_EQ(SmallerCopyName("/archiv/a.b.pdf"), "/archiv/a.b_klein.pdf");
  EXPECT_EQ(SmallerCopyName("/ar.chiv/Brief"), "/ar.chiv/Brief_klein.pdf");
}

TEST(JobMessage, IsTheFirstMessageLineOfResultTxt) {
  fvtest::TTempDir Dir;
  // Without a result.txt the message is empty, not an error.
  EXPECT_EQ(ReadJobMessage(Dir.Path()), "");
  struct TCase {
    std::string Content;
    std::string Message;
  };
  // The three leading bytes and CRLF endings do not disturb the lookup. The key matches regardless
  // of case ("MESSAGE"), only the first Message line counts, and the value is everything after the
  // first "=" ("a=b"). "Messages" and "Message " do not match, and an empty value gives "".
  const TCase Cases[] = {
      {"\xEF\xBB\xBFStatus=Error\r\nMessage=input.pdf fehlt.\r\n", "input.pdf fehlt."},
      {"MESSAGE=a=b\nMessage=second\n", "a=b"},
      {"Status=Success\r\nMessage=output.pdf erstellt.\r\n", "output.pdf erstellt."},
      {"Messages=x\r\nMessage =y\r\n", ""},
      {"Message=\r\n", ""},
  };
  for (const auto& C : Cases) {
    WriteFile(Dir / "result.txt", C.Content);
    EXPECT_EQ(ReadJobMessage(Dir.Path()), C.Message) << C.Content;
  }
}

namespace {

// A job directory as a successful job leaves it.
struct TFinishedJob {
  fvtest::TTempDir Root;
  std::string Job = Root / "job";
  // Smaller decides whether output_klein.pdf exists. The read-only file in a read-only folder
  // means removing the job must cope with entries that forbid writing.
  TFinishedJob(bool Smaller) {
    rtl::ForceDirectories(Job + "/sub");
    WriteFile(Job + "/input.pdf", "input");
    WriteFile(Job + "/output.pdf", "full-size output");
    if (Smaller) WriteFile(Job + "/output_klein.pdf", "small output");
    WriteFile(Job + "/result.txt", "Status=Success");
    WriteFile(Job + "/sub/readonly.txt", "x");
    chmod((Job + "/sub/readonly.txt").c_str(), 0444);
    chmod((Job + "/sub").c_str(), 0555);
    WriteFile(Root / "keep.txt", "outside");
    // The link points at keep.txt outside the job; the tests expect keep.txt to survive, so
    // removal deletes the link, not its target.
    symlink((Root / "keep.txt").c_str(), (Job + "/link").c_str());
  }
};

// Builds the command line of one publishing run, passing compress and override as 0 or 1.
std::vector<std::string> ArgsFor(const std::string& Job, const std::string& PublishTo, bool Compress, bool Override) {
  return {"-workdir=" + Job, "-publish-to=" + PublishTo, Compress ? "-compress=1" : "-compress=0",
          Override ? "-override=1" : "-override=0"};
}

}  // namespace

TEST(Publishing, CopiesBothVersionsAndRemovesTheJobDirectory) {
  TFinishedJob J(true);
  // The old small copy is longer than the new one, so a copy that did not truncate would leave its
  // tail behind and fail the comparison.
  WriteFile(J.Root / "Brief_klein.pdf", "an older small copy, longer than the new one");
  TProcessorForm Form(nullptr, ArgsFor(J.Job, J.Root / "Brief.pdf", true, false));
  Form.PublishOutput();
  EXPECT_EQ(ReadFile(J.Root / "Brief.pdf"), "full-size output");
  EXPECT_EQ(ReadFile(J.Root / "Brief_klein.pdf"), "small output");
  EXPECT_FALSE(Exists(J.Job));
  EXPECT_EQ(ReadFile(J.Root / "keep.txt"), "outside");
  // PublishOutput stops at 99 with the removal status. The 100 and "Fertig" seen in the driver
  // tests come after it.
  EXPECT_EQ(Form.ProgressPosition(), 99);
  EXPECT_EQ(Form.StatusText(), "Temporaere Dateien werden entfernt ...");
}

TEST(Publishing, AJobDirectoryNamedThroughALinkGoesWithItsTarget) {
  TFinishedJob J(false);
  const std::string Alias = J.Root / "alias";
  ASSERT_EQ(symlink(J.Job.c_str(), Alias.c_str()), 0);
  // Both spellings of the alias must remove the real job directory and the link itself, and leave
  // keep.txt alone.
  for (const std::string& WorkDir : {Alias + "/", Alias}) {
    SCOPED_TRACE(WorkDir);
    TProcessorForm Form(nullptr, ArgsFor(WorkDir, J.Root / "Brief.pdf", false, false));
    Form.PublishOutput();
    EXPECT_EQ(ReadFile(J.Root / "Brief.pdf"), "full-size output");
    EXPECT_FALSE(Exists(J.Job));
    EXPECT_FALSE(Exists(Alias));
    EXPECT_EQ(ReadFile(J.Root / "keep.txt"), "outside");
    // After the first pass the job and its link are gone, so they are rebuilt for the second
    // spelling to meet the same state.
    if (WorkDir.back() == '/') {  // again, for the link named without the delimiter
      rtl::ForceDirectories(J.Job);
      WriteFile(J.Job + "/output.pdf", "full-size output");
      ASSERT_EQ(symlink(J.Job.c_str(), Alias.c_str()), 0);
    }
  }
}

TEST(Publishing, WithOverrideOnlyTheDestinationIsWritten) {
  TFinishedJob J(false);
  const std::string Cwd = rtl::GetCurrentDir();
  // The destination is relative and is resolved against the current directory, so the process
  // moves to Root. It moves back before any expectation, so later tests are not left there.
  ASSERT_EQ(chdir(J.Root.Path().c_str()), 0);
  TProcessorForm Form(nullptr, ArgsFor(J.Job, "Brief.pdf", true, true));
  Form.PublishOutput();
  ASSERT_EQ(chdir(Cwd.c_str()), 0);
  // PublishTo holds the destination as a full path after publishing.
  EXPECT_EQ(Form.PublishTo(), J.Root / "Brief.pdf");
  EXPECT_EQ(ReadFile(J.Root / "Brief.pdf"), "full-size output");
  // With override set, no smaller copy is written, even though compress is on.
  EXPECT_FALSE(Exists(J.Root / "Brief_klein.pdf"));
  EXPECT_FALSE(Exists(J.Job));
}

TEST(Publishing, RefusalsCopyNothingAndKeepTheJob) {
  struct TCase {
    const char* Name;
    bool Compress;
    std::string Remove;       // an output missing from the job
    std::string EmptyOut;     // an output left empty
    std::string Destination;  // relative to the root
    std::string Message;      // empty: a run-time failure of the copy
  };
  // The missing-folder case expects only that something is raised; its message is not fixed.
  const TCase Cases[] = {
      {"destination in job", false, "", "", "job/x/Brief.pdf", "Die Zieldatei darf nicht im Jobverzeichnis liegen."},
      {"no output.pdf", false, "output.pdf", "", "Brief.pdf", "Der Prozessor hat kein gueltiges output.pdf erstellt."},
      {"empty output.pdf", false, "", "output.pdf", "Brief.pdf",
       "Der Prozessor hat kein gueltiges output.pdf erstellt."},
      {"no small output", true, "output_klein.pdf", "", "Brief.pdf",
       "Der Prozessor hat kein gueltiges output_klein.pdf erstellt."},
      {"empty small output", true, "", "output_klein.pdf", "Brief.pdf",
       "Der Prozessor hat kein gueltiges output_klein.pdf erstellt."},
      {"missing folder", true, "", "", "missing/Brief.pdf", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFinishedJob J(true);
    if (!C.Remove.empty()) rtl::DeleteFile(J.Job + "/" + C.Remove);
    if (!C.EmptyOut.empty()) WriteFile(J.Job + "/" + C.EmptyOut, "");
    TProcessorForm Form(nullptr, ArgsFor(J.Job, J.Root / C.Destination, C.Compress, false));
    try {
      Form.PublishOutput();
      // Reaching this line means PublishOutput returned, which counts as a failure in every case.
      ADD_FAILURE() << "published";
    } catch (const rtl::Exception& E) {
      if (!C.Message.empty()) {
        EXPECT_EQ(E.Message(), C.Message);
        // Refusals raise the base exception class, not a derived one.
        EXPECT_STREQ(E.ClassName(), "Exception");
      }
    }
    // PublishTo is the full destination even when publishing is refused.
    EXPECT_EQ(Form.PublishTo(), J.Root / C.Destination);
    EXPECT_FALSE(Exists(J.Root / "Brief.pdf"));
    EXPECT_FALSE(Exists(J.Root / "Brief_klein.pdf"));
    // The job directory stays with its input and result, so the job can be inspected or published
    // again.
    EXPECT_TRUE(Exists(J.Job + "/input.pdf"));
    EXPECT_TRUE(Exists(J.Job + "/result.txt"));
  }
}
