// The processor run as a program on job directories, as its caller runs it.
#include "JobDir_fixture.h"
#include "PdfFixtures.h"
#include "ProcessRunner.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

using e2e::Exists;
using e2e::ReadFile;
using e2e::ResultLines;
using e2e::TJob;
using e2e::WriteFile;
using Lines = std::vector<std::string>;

TEST(Processor, WithoutArgumentsFailsAndWritesNothing) { EXPECT_EQ(fvtest::RunProcessor({}), 1); }

TEST(Processor, AMissingInputIsRecordedAndReportedInTheClosingMessage) {
  // TJob(0) creates the job directory with no input.pdf. Both result.txt and the closing message
  // carry the same two lines, and neither has an OutputFile line because no -publish-to is given.
  TJob Job(0);
  EXPECT_EQ(fvtest::RunProcessor({Job.WorkDirArg(), "-publish-result=" + (Job.Root / "closing.txt")}), 1);
  EXPECT_EQ(ResultLines(Job.File("result.txt")), (Lines{"Status=Error", "Message=input.pdf fehlt."}));
  EXPECT_EQ(ResultLines(Job.Root / "closing.txt"), (Lines{"Status=Error", "Message=input.pdf fehlt."}));
}

TEST(Processor, AnExistingOutputRefusesTheJobAndStays) {
  TJob Job;
  // A placeholder whose bytes are compared after the run, so any overwrite or rewrite of
  // output.pdf shows.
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
  // The closing message repeats the destination exactly as given, relative "out.pdf", even though
  // the job never ran. The missing result.txt and output.pdf show the refusal comes before any
  // processing.
  EXPECT_EQ(fvtest::RunProcessor({Job.WorkDirArg(), "-publish-result=" + Closing, "-publish-to=out.pdf"}), 1);
  EXPECT_EQ(ResultLines(Closing),
            (Lines{"Status=Error", "Message=Exception: Die Abschlussmeldung muss ausserhalb des Jobs liegen.",
                   "OutputFile=out.pdf"}));
  EXPECT_FALSE(Exists(Job.File("result.txt")));
  EXPECT_FALSE(Exists(Job.File("output.pdf")));
}

TEST(Processor, APlainJobWritesOutputPdf) {
  TJob Job;
  EXPECT_EQ(fvtest::RunProcessor({Job.WorkDirArg()}), 0);
  EXPECT_EQ(ResultLines(Job.File("result.txt")), (Lines{"Status=Success", "Message=output.pdf erstellt."}));
  EXPECT_TRUE(e2e::IsSoundPdf(Job.File("output.pdf")));
  EXPECT_FALSE(Exists(Job.File("output_klein.pdf")));
  EXPECT_FALSE(Exists(Job.File("output.tmp.pdf")));
}

TEST(Processor, PublishingCopiesTheOutputAndRemovesTheJob) {
  TJob Job;
  // An older file at the destination; after the run it must have been replaced by a sound PDF.
  WriteFile(Job.Root / "Brief.pdf", "an older published file");
  const std::string Closing = Job.Root / "closing.txt";
  EXPECT_EQ(fvtest::RunProcessor(
                {Job.WorkDirArg(), "-publish-to=" + Job.Dir + "/../Brief.pdf", "-publish-result=" + Closing}),
            0);
  EXPECT_FALSE(Exists(Job.Dir));
  EXPECT_TRUE(e2e::IsSoundPdf(Job.Root / "Brief.pdf"));
  // Without -compress no smaller copy is published next to the main file.
  EXPECT_FALSE(Exists(Job.Root / "Brief_klein.pdf"));
  EXPECT_EQ(ResultLines(Closing),
            (Lines{"Status=Success", "Message=Verarbeitung abgeschlossen.", "OutputFile=" + (Job.Root / "Brief.pdf")}));
}

TEST(Processor, ADestinationWithoutItsFolderFailsAfterTheJobAndKeepsIt) {
  TJob Job;
  const std::string Closing = Job.Root / "closing.txt";
  EXPECT_EQ(fvtest::RunProcessor(
                {Job.WorkDirArg(), "-publish-to=" + (Job.Root / "missing/Brief.pdf"), "-publish-result=" + Closing}),
            1);
  // The job itself succeeds and keeps its output; only publishing fails, so the exit is 1 and the
  // job directory stays.
  EXPECT_EQ(ResultLines(Job.File("result.txt")), (Lines{"Status=Success", "Message=output.pdf erstellt."}));
  EXPECT_TRUE(Exists(Job.File("output.pdf")));
  const Lines Closed = ResultLines(Closing);
  ASSERT_EQ(Closed.size(), 3u);
  EXPECT_EQ(Closed[0], "Status=Error");
  // Only the exception-class prefix is pinned; the rest of the message is not checked.
  EXPECT_EQ(Closed[1].rfind("Message=EInOutError: ", 0), 0u) << Closed[1];
  EXPECT_EQ(Closed[2], "OutputFile=" + (Job.Root / "missing/Brief.pdf"));
}

TEST(Processor, PublishingWithASmallerVersionCopiesBoth) {
  TJob Job;
  const std::string Closing = Job.Root / "closing.txt";
  // The extra dot in "a.b.pdf" checks that the smaller copy's suffix goes before the final ".pdf",
  // giving a.b_klein.pdf.
  EXPECT_EQ(fvtest::RunProcessor({Job.WorkDirArg(), "-compress=1", "-publish-to=" + (Job.Root / "a.b.pdf"),
                                  "-publish-result=" + Closing}),
            0);
  EXPECT_FALSE(Exists(Job.Dir));
  EXPECT_TRUE(e2e::IsSoundPdf(Job.Root / "a.b.pdf"));
  EXPECT_TRUE(e2e::IsSoundPdf(Job.Root / "a.b_klein.pdf"));
  EXPECT_EQ(ResultLines(Closing),
            (Lines{"Status=Success", "Message=Verarbeitung abgeschlossen.", "OutputFile=" + (Job.Root / "a.b.pdf")}));
}

TEST(Processor, TheSampleJobWithEveryStepIsPublishedSearchable) {
  TJob Job(0);
  for (const char* Name : {"input.pdf", "scan.xml"})
    rtl::CopyFile(fvtest::SourceDir() + "/examples/job/" + Name, Job.File(Name), true);
  const std::string Closing = Job.Root / "closing.txt";
  EXPECT_EQ(fvtest::RunProcessor({Job.WorkDirArg(), "-ocr=1", "-compress=1", "-resi=1",
                                  "-publish-to=" + (Job.Root / "Lieferung.pdf"), "-publish-result=" + Closing}),
            0);
  EXPECT_EQ(ResultLines(Closing), (Lines{"Status=Success", "Message=Verarbeitung abgeschlossen.",
                                         "OutputFile=" + (Job.Root / "Lieferung.pdf")}));
  EXPECT_FALSE(Exists(Job.Dir));
  for (const char* Name : {"Lieferung.pdf", "Lieferung_klein.pdf"}) {
    const std::string Path = Job.Root / Name;
    EXPECT_TRUE(e2e::IsSoundPdf(Path)) << Name;
    // pdftotext with "-" prints the text to stdout. Finding the word in both files shows each
    // published PDF carries searchable text.
    EXPECT_NE(fvtest::RunCommand("pdftotext " + fvtest::ShellQuote(Path) + " -").find("Lieferschein"),
              std::string::npos)
        << Name;
  }
}
