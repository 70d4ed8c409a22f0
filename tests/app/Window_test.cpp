// The window, its start timer and the job driver with its closing message.
#include "AppTest_fixture.h"
#include "FolivantProcessor.Main.h"
#include "Forms.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "System.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

using namespace FolivantProcessor;
using apptest::Exists;
using apptest::ReadFile;
using apptest::ResultBytes;
using apptest::WriteFile;

TEST(Window, IsBuiltWithItsSettingsAndRefusesToCloseWhileProcessing) {
  TProcessorForm Form(nullptr, {"-workdir=/nowhere"});
  EXPECT_EQ(Form.Caption(), "Folivant Processor");
  EXPECT_EQ(Form.Width(), 390);  // the offscreen platform draws no frame
  EXPECT_EQ(Form.Height(), 115);
  EXPECT_EQ(Form.StatusText(), "PDF wird vorbereitet ...");
  EXPECT_EQ(Form.ProgressPosition(), 0);
  EXPECT_EQ(Form.Options().OcrLanguages, "deu");
  EXPECT_TRUE(Form.Processing());
  Form.Show();
  Form.Close();
  EXPECT_TRUE(Form.Visible());
}

TEST(Window, SetProgressClampsThePosition) {
  TProcessorForm Form(nullptr, {});
  const std::pair<int, int> Cases[] = {{-5, 0}, {0, 0}, {42, 42}, {100, 100}, {250, 100}};
  for (const auto& [Given, Shown] : Cases) {
    Form.SetProgress(Given, "Schritt " + std::to_string(Given));
    EXPECT_EQ(Form.ProgressPosition(), Shown);
    EXPECT_EQ(Form.StatusText(), "Schritt " + std::to_string(Given));
  }
}

TEST(Window, TheStartTimerRunsTheJobOnceAndTheWindowThenCloses) {
  rtl::ExitCode = 0;
  TProcessorForm Form(nullptr, {});
  Form.Show();
  const uint64_t Deadline = rtl::GetTickCount64() + 5000;
  while (Form.Processing() && rtl::GetTickCount64() < Deadline) vcl::Application().ProcessMessages();
  EXPECT_FALSE(Form.Processing());
  EXPECT_FALSE(Form.Visible());
  EXPECT_EQ(rtl::ExitCode, 1);
  EXPECT_EQ(Form.StatusText(), "Die PDF-Verarbeitung ist fehlgeschlagen.");
}

namespace {

struct TDriverRun {
  int ExitCode;
  std::string Status;
  int Position;
};

TDriverRun Drive(const std::vector<std::string>& Args) {
  rtl::ExitCode = 0;
  TProcessorForm Form(nullptr, Args);
  Form.StartTimerTick(nullptr);
  EXPECT_FALSE(Form.Processing());
  return {rtl::ExitCode, Form.StatusText(), Form.ProgressPosition()};
}

}  // namespace

TEST(JobDriver, AFailedJobReportsTheMessageOfResultTxt) {
  fvtest::TTempDir Root;
  rtl::ForceDirectories(Root / "job");
  const TDriverRun R = Drive(
      {"-workdir=" + (Root / "job"), "-publish-result=" + (Root / "closing.txt"), "-publish-to=relative/Brief.pdf"});
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_EQ(R.Status, "input.pdf fehlt.");
  EXPECT_EQ(R.Position, 0);
  EXPECT_EQ(ReadFile(Root / "closing.txt"),
            ResultBytes({"Status=Error", "Message=input.pdf fehlt.", "OutputFile=relative/Brief.pdf"}));
}

TEST(JobDriver, WithoutResultTxtTheFallbackTextIsReported) {
  fvtest::TTempDir Root;
  const TDriverRun R = Drive({"-workdir=" + (Root / "missing"), "-publish-result=" + (Root / "closing.txt")});
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_EQ(ReadFile(Root / "closing.txt"),
            ResultBytes({"Status=Error", "Message=Die PDF-Verarbeitung ist fehlgeschlagen."}));
}

TEST(JobDriver, AClosingMessageInsideTheJobIsRefusedAndWrittenThere) {
  // "JOB" differs from "job" only in case: refused, though on Linux it is another folder.
  for (const char* Name : {"job/closing.txt", "job/./sub/../closing.txt", "job/../JOB/closing.txt"}) {
    SCOPED_TRACE(Name);
    fvtest::TTempDir Root;
    const std::string Job = Root / "job";
    rtl::ForceDirectories(Job + "/sub");
    rtl::ForceDirectories(Root / "JOB");
    WriteFile(Job + "/input.pdf", "%PDF-1.4\n");
    const std::string Closing = Root / Name;
    const TDriverRun R = Drive({"-workdir=" + Job, "-publish-result=" + Closing, "-publish-to=" + (Root / "x.pdf")});
    EXPECT_EQ(R.ExitCode, 1);
    const std::string Message = "Exception: Die Abschlussmeldung muss ausserhalb des Jobs liegen.";
    EXPECT_EQ(R.Status, Message);
    EXPECT_EQ(ReadFile(Closing), ResultBytes({"Status=Error", "Message=" + Message, "OutputFile=" + (Root / "x.pdf")}));
    EXPECT_FALSE(Exists(Job + "/result.txt"));
  }
}

TEST(JobDriver, AClosingMessagePathThatIsTheJobDirectoryReachesOnlyTheStatusLine) {
  for (const char* Suffix : {"", "/"}) {
    fvtest::TTempDir Root;
    const TDriverRun R = Drive({"-workdir=" + Root.Path(), "-publish-result=" + Root.Path() + std::string(Suffix)});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Status.rfind("Abschlussmeldung konnte nicht geschrieben werden: ", 0), 0u) << R.Status;
    EXPECT_FALSE(Exists(Root / "result.txt"));
  }
}

TEST(JobDriver, AClosingMessageWithoutAJobDirectoryCarriesTheClassName) {
  fvtest::TTempDir Root;
  const TDriverRun R = Drive({"-publish-result=" + (Root / "closing.txt")});
  EXPECT_EQ(R.ExitCode, 1);
  rtl::TStringList Closing;
  Closing.LoadFromFile(Root / "closing.txt");
  EXPECT_EQ(Closing.Values("Status"), "Error");
  EXPECT_EQ(Closing.Values("Message").rfind("EArgumentException: ", 0), 0u) << Closing.Values("Message");
  EXPECT_EQ(Closing.Count(), 2);
}

namespace {

struct TFinishableJob {
  fvtest::TTempDir Root;
  std::string Job = Root / "job";
  TFinishableJob() {
    rtl::ForceDirectories(Job);
    fvtest::TPdfBuilder().TextPage("Seite 1").Write(Job + "/input.pdf");
  }
};

}  // namespace

TEST(JobDriver, ASuccessfulRunEndsAtHundredWithFertig) {
  TFinishableJob J;
  const TDriverRun R = Drive(
      {"-workdir=" + J.Job, "-publish-to=" + (J.Root / "Brief.pdf"), "-publish-result=" + (J.Root / "closing.txt")});
  EXPECT_EQ(R.ExitCode, 0);
  EXPECT_EQ(R.Status, "Fertig");
  EXPECT_EQ(R.Position, 100);
  EXPECT_FALSE(Exists(J.Job));
  EXPECT_EQ(ReadFile(J.Root / "closing.txt"), ResultBytes({"Status=Success", "Message=Verarbeitung abgeschlossen.",
                                                           "OutputFile=" + (J.Root / "Brief.pdf")}));
}

TEST(JobDriver, ADestinationInsideTheJobIsFoundAfterTheJobHasRun) {
  TFinishableJob J;
  const TDriverRun R = Drive(
      {"-workdir=" + J.Job, "-publish-to=" + J.Job + "/x/../Brief.pdf", "-publish-result=" + (J.Root / "closing.txt")});
  EXPECT_EQ(R.ExitCode, 1);
  const std::string Message = "Exception: Die Zieldatei darf nicht im Jobverzeichnis liegen.";
  EXPECT_EQ(R.Status, Message);
  EXPECT_EQ(R.Position, 94);
  EXPECT_TRUE(Exists(J.Job + "/output.pdf"));
  EXPECT_EQ(ReadFile(J.Job + "/result.txt"), ResultBytes({"Status=Success", "Message=output.pdf erstellt."}));
  EXPECT_EQ(ReadFile(J.Root / "closing.txt"),
            ResultBytes({"Status=Error", "Message=" + Message, "OutputFile=" + J.Job + "/Brief.pdf"}));
}

TEST(JobDriver, AClosingMessageThatCannotBeWrittenAfterSuccessLeavesTheBar) {
  struct TCase {
    bool Publish;
    int Position;
  };
  for (const TCase C : {TCase{false, 100}, TCase{true, 99}}) {
    TFinishableJob J;
    std::vector<std::string> Args = {"-workdir=" + J.Job, "-publish-result=" + (J.Root / "no-folder/closing.txt")};
    if (C.Publish) Args.push_back("-publish-to=" + (J.Root / "Brief.pdf"));
    const TDriverRun R = Drive(Args);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Position, C.Position);
    EXPECT_EQ(R.Status.rfind("Abschlussmeldung konnte nicht geschrieben werden: Datei ", 0), 0u) << R.Status;
    EXPECT_EQ(Exists(J.Root / "Brief.pdf"), C.Publish);
  }
}
