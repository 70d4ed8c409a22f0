// The window, its start timer and the job driver with its closing message.
#include "AppTest_fixture.h"
#include "FolivantProcessor.Main.h"
#include "Forms.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "System.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

using namespace FolivantProcessor;
using apptest::Exists;
using apptest::ReadFile;
using apptest::ResultBytes;
using apptest::WriteFile;

TEST(Window, IsBuiltWithItsSettingsAndRefusesToCloseWhileProcessing) {
  // Only a workdir is given and the timer has not run, yet the window already counts as
  // processing, so Close is refused and it stays visible.
  TProcessorForm Form(nullptr, {"-workdir=/nowhere"});
  EXPECT_EQ(Form.Caption(), "Folivant Processor");
  EXPECT_EQ(Form.Width(), 390);  // the offscreen platform draws no frame
  EXPECT_EQ(Form.Height(), 115);
  EXPECT_EQ(Form.StatusText(), "PDF wird vorbereitet ...");
  EXPECT_EQ(Form.ProgressPosition(), 0);
  // Without an OCR language argument, the options hold "deu".
  EXPECT_EQ(Form.Options().OcrLanguages, "deu");
  EXPECT_TRUE(Form.Processing());
  Form.Show();
  Form.Close();
  EXPECT_TRUE(Form.Visible());
}

TEST(Window, SetProgressClampsThePosition) {
  TProcessorForm Form(nullptr, {});
  // Positions below 0 show as 0 and above 100 as 100, while the text is shown unchanged.
  const std::pair<int, int> Cases[] = {{-5, 0}, {0, 0}, {42, 42}, {100, 100}, {250, 100}};
  for (const auto& [Given, Shown] : Cases) {
    Form.SetProgress(Given, "Schritt " + std::to_string(Given));
    EXPECT_EQ(Form.ProgressPosition(), Shown);
    EXPECT_EQ(Form.StatusText(), "Schritt " + std::to_string(Given));
  }
}

TEST(Window, TheStartTimerRunsTheJobOnceAndTheWindowThenCloses) {
  // ExitCode is process-wide, so it is reset here, and a value left by an earlier test cannot make
  // the check pass.
  rtl::ExitCode = 0;
  TProcessorForm Form(nullptr, {});
  Form.Show();
  // The 5000 ms deadline bounds the loop, so a job that never starts fails the test instead of
  // hanging it.
  const uint64_t Deadline = rtl::GetTickCount64() + 5000;
  while (Form.Processing() && rtl::GetTickCount64() < Deadline) vcl::Application().ProcessMessages();
  EXPECT_FALSE(Form.Processing());
  EXPECT_FALSE(Form.Visible());
  // With no arguments there is no job directory, so the run fails: exit 1 and the general failure
  // text.
  EXPECT_EQ(rtl::ExitCode, 1);
  EXPECT_EQ(Form.StatusText(), "Die PDF-Verarbeitung ist fehlgeschlagen.");
}

namespace {

// The three results of one driver run that the tests compare.
struct TDriverRun {
  int ExitCode;
  std::string Status;
  int Position;
};

// Calls the start timer's handler directly and synchronously, so the job, publishing and closing
// message are all done when it returns, and Processing must be false by then.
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
  // The status shows the job's own message read back from result.txt, and the bar stays at 0.
  EXPECT_EQ(R.Status, "input.pdf fehlt.");
  EXPECT_EQ(R.Position, 0);
  EXPECT_EQ(ReadFile(Root / "closing.txt"),
            ResultBytes({"Status=Error", "Message=input.pdf fehlt.", "OutputFile=relative/Brief.pdf"}));
}

TEST(JobDriver, WithoutResultTxtTheFallbackTextIsReported) {
  fvtest::TTempDir Root;
  // The missing job directory leaves no result.txt to read, so the fallback text is used. Without
  // -publish-to there is no OutputFile line.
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
    // All three spellings resolve into the job, the last one only by ignoring case. The check runs
    // before the job, the refusal text carries the class name "Exception: ", and the closing
    // message is still written at the refused path.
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
    // With or without a trailing delimiter, the closing path is the job directory itself, so the
    // write fails. The error reaches only the status line, and no result.txt is made.
    const TDriverRun R = Drive({"-workdir=" + Root.Path(), "-publish-result=" + Root.Path() + std::string(Suffix)});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Status.rfind("Abschlussmeldung konnte nicht geschrieben werden: ", 0), 0u) << R.Status;
    EXPECT_FALSE(Exists(Root / "result.txt"));
  }
}

TEST(JobDriver, AClosingMessageWithoutAJobDirectoryCarriesTheClassName) {
  fvtest::TTempDir Root;
  // Without -workdir the run fails with an EArgumentException, and its class name begins the
  // message.
  const TDriverRun R = Drive({"-publish-result=" + (Root / "closing.txt")});
  EXPECT_EQ(R.ExitCode, 1);
  rtl::TStringList Closing;
  Closing.LoadFromFile(Root / "closing.txt");
  EXPECT_EQ(Closing.Values("Status"), "Error");
  EXPECT_EQ(Closing.Values("Message").rfind("EArgumentException: ", 0), 0u) << Closing.Values("Message");
  // Exactly two lines: there is no OutputFile line without -publish-to.
  EXPECT_EQ(Closing.Count(), 2);
}

namespace {

struct TFinishableJob {
  fvtest::TTempDir Root;
  std::string Job = Root / "job";
  TFinishableJob() {
    rtl::ForceDirectories(Job);
    // One page with text, so the job can run to success.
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
  // A successful run removes the job directory.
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
  // The bar keeps its last position: 100 without publishing, 99 after it. Brief.pdf exists only
  // when publishing ran.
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

// The closing message is written last; at a published file's path it would
// replace the PDF after the job directory is gone. A line break in the destination
// would split the closing message's last line.
TEST(JobDriver, PublishPathsThatWouldDestroyAResultAreRefusedBeforeTheJob) {
  struct TCase {
    const char* What;
    std::string Destination;  // below the root
    std::string Closing;      // below the root
    bool Compress;
    std::string Message;
  };
  const std::string SameFile = "Exception: Die Abschlussmeldung darf keine veroeffentlichte PDF-Datei ersetzen.";
  // Each SameFile case lets the closing path meet a published file: the same path, the same path
  // spelt with "." and "..", the destination through the alias, the smaller copy's name under
  // compression, and a link that points at the destination before it exists. A CR or LF in the
  // destination gets its own refusal.
  const TCase Cases[] = {
      {"the destination", "out/Brief.pdf", "out/Brief.pdf", false, SameFile},
      {"the destination, spelt otherwise", "out/Brief.pdf", "out/../out/./Brief.pdf", false, SameFile},
      {"the destination through a link", "alias/Brief.pdf", "out/Brief.pdf", false, SameFile},
      {"the smaller copy", "out/Brief.pdf", "out/Brief_klein.pdf", true, SameFile},
      {"a link to the destination yet to be made", "out/Brief.pdf", "dangling.txt", false, SameFile},
      {"a line feed", "out/Brief\n.pdf", "closing.txt", false,
       "Exception: Die Zieldatei darf keinen Zeilenumbruch enthalten."},
      {"a carriage return", "out/Brief\r.pdf", "closing.txt", false,
       "Exception: Die Zieldatei darf keinen Zeilenumbruch enthalten."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TFinishableJob J;
    rtl::ForceDirectories(J.Root / "out");
    ASSERT_EQ(symlink((J.Root / "out").c_str(), (J.Root / "alias").c_str()), 0);
    // The link target is relative and is resolved from Root, the link's directory. It dangles
    // until publishing would create out/Brief.pdf through the alias.
    ASSERT_EQ(symlink("alias/Brief.pdf", (J.Root / "dangling.txt").c_str()), 0);
    const TDriverRun R = Drive({"-workdir=" + J.Job, "-publish-to=" + (J.Root / C.Destination),
                                "-publish-result=" + (J.Root / C.Closing), C.Compress ? "-compress=1" : "-compress=0"});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Status, C.Message);
    EXPECT_FALSE(Exists(J.Job + "/result.txt"));  // the job did not run
    // The expected OutputFile line has each CR and LF in the destination replaced by a space, so
    // it stays one line.
    const std::string OneLine = rtl::ReplaceAll(rtl::ReplaceAll(J.Root / C.Destination, "\r", " "), "\n", " ");
    EXPECT_EQ(ReadFile(J.Root / C.Closing),
              ResultBytes({"Status=Error", "Message=" + C.Message, "OutputFile=" + OneLine}));
  }
}

TEST(JobDriver, AClosingMessageBesideTheDestinationIsWrittenAfterPublishing) {
  TFinishableJob J;
  // Without a smaller version the "_klein" name is free.
  const TDriverRun R = Drive({"-workdir=" + J.Job, "-publish-to=" + (J.Root / "Brief.pdf"),
                              "-publish-result=" + (J.Root / "Brief_klein.pdf")});
  EXPECT_EQ(R.ExitCode, 0);
  // The published file still starts as a PDF, while the closing message went to the free _klein
  // name.
  EXPECT_EQ(ReadFile(J.Root / "Brief.pdf").rfind("%PDF-", 0), 0u);
  EXPECT_EQ(ReadFile(J.Root / "Brief_klein.pdf"), ResultBytes({"Status=Success", "Message=Verarbeitung abgeschlossen.",
                                                               "OutputFile=" + (J.Root / "Brief.pdf")}));
}

// A hostile input can put megabytes and any bytes into a failure message: the
// status line and the result files show its beginning, as one line of UTF-8, and
// the label never reads it as markup.
TEST(JobDriver, AHugeOrOddMessageIsShownShortAsPlainText) {
  TProcessorForm Form(nullptr, {});
  // The tags in this text make the label easy to find. Its text format must be plain, so they are
  // shown as written.
  Form.SetProgress(5, "<b>fett</b>");
  bool Found = false;
  for (QWidget* W : QApplication::allWidgets())
    if (auto* Label = qobject_cast<QLabel*>(W); Label && Label->text() == "<b>fett</b>") {
      EXPECT_EQ(Label->textFormat(), Qt::PlainText);
      Found = true;
    }
  EXPECT_TRUE(Found);

  // 8 << 20 = 8388608 bytes after the prefix. The status keeps the first MaxShownText - 4 bytes
  // and appends " ...", so it is exactly MaxShownText bytes long.
  const std::string Huge = "Unbekannte Seitenherkunft: " + std::string(8 << 20, 'x');
  Form.SetProgress(5, Huge);
  EXPECT_EQ(Form.StatusText().size(), MaxShownText);
  EXPECT_EQ(Form.StatusText(), Huge.substr(0, MaxShownText - 4) + " ...");
}
