// The OCR worker: page images in, searchable one-page PDFs and page results out;
// every failure recorded with page, stage, class and message, and nothing held.
#include "PageImages.h"
#include "PipelineHarness.h"

#include "SysUtils.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <thread>

using namespace Lumetra::Pipeline;
using fvtest::TPipelineHarness;

namespace {

// Eight places are enough for the most pages any test below queues before the worker starts, so
// Queue never blocks on the test thread.
TOcrPipelineOptions Options(bool AutoRotate = false, double Contrast = 0) {
  TOcrPipelineOptions O;
  O.OcrLanguages = "deu";
  O.ImageQueueDepth = 8;  // the tests queue every page before the worker starts
  O.AutoRotatePages = AutoRotate;
  O.Contrast = Contrast;
  return O;
}

bool Contains(const std::vector<std::string>& List, const std::string& Item) {
  return std::find(List.begin(), List.end(), Item) != List.end();
}

// Checks that the page was recognised into the work folder's one-page file. The file's text must
// contain every sample word and carry the fixed document title; because PdfText returns an empty
// string on a file that does not load, a missing file fails on the words.
void ExpectOcrPage(TPipelineHarness& H, int Page, const char* FileName) {
  const TPageResult* R = H.Result(Page);
  ASSERT_NE(R, nullptr) << "page " << Page;
  EXPECT_EQ(R->Kind, prOCR);
  EXPECT_EQ(R->PdfFile, H.WorkFile(FileName));
  const std::string Text = fvtest::PdfText(R->PdfFile);
  for (const char* Word : fvtest::SampleWords) EXPECT_NE(Text.find(Word), std::string::npos) << Word << ":\n" << Text;
  EXPECT_EQ(fvtest::PdfTitle(R->PdfFile), "Kestrin Folivant Pro");
}

}  // namespace

// The harness has twelve result slots but only pages 1, 2 and 12 are queued; results go to the
// slot of the page number, and the file names pad that number to six digits.
TEST(OcrWorker, TurnsEveryKindOfPageImageIntoASearchablePage) {
  // Contrast applies to the grey and the colour page; the bilevel page keeps its
  // pixels and its compression.
  TPipelineHarness H(Options(false, 40), 12);
  auto Bilevel = fvtest::RenderSamplePage(300, 1);
  auto Grey = fvtest::RenderSamplePage(200, 8);
  auto Colour = fvtest::RenderSamplePage(200, 32);
  H.Queue(1, 300, fvtest::EncodeG4(Bilevel.get(), 300));
  H.Queue(2, 200, fvtest::EncodeJpeg(Grey.get(), 72));  // the job's resolution wins over the file's
  H.Queue(12, 200, fvtest::EncodeJpeg(Colour.get(), 200));
  H.CloseQueue();
  H.RunWorker();

  EXPECT_EQ(H.Failure(), "");
  ExpectOcrPage(H, 1, "page_000001.pdf");
  ExpectOcrPage(H, 2, "page_000002.pdf");
  ExpectOcrPage(H, 12, "page_000012.pdf");
  // The grey page was rendered at 200 dpi, so it is about 1056 px wide. At the job's 200 dpi that
  // gives back 380 pt; if the file's 72 dpi had won, the page would be about 1056 pt wide.
  EXPECT_NEAR(fvtest::PdfPageBox(H.WorkFile("page_000002.pdf")).Width, 380, 1);
  const std::string Pdf1 = rtl::ReadFileBytes(H.WorkFile("page_000001.pdf"));
  const std::string Pdf2 = rtl::ReadFileBytes(H.WorkFile("page_000002.pdf"));
  // The bilevel page keeps CCITT compression in its one-page PDF.
  EXPECT_NE(Pdf1.find("/CCITTFaxDecode"), std::string::npos);
  EXPECT_NE(Pdf2.find("/DeviceGray"), std::string::npos) << "grey stays grey after the contrast change";
  // Each of the three pages recognised sends message 3 with a running count.
  EXPECT_EQ(H.Messages(), (std::vector<std::string>{"3:1", "3:2", "3:3"}));
  // The worker must have released the mutex by the time it ends.
  EXPECT_TRUE(H.MutexFree());
}

TEST(OcrWorker, TurnsARotatedPageUpright) {
  TPipelineHarness H(Options(true), 2);
  auto Upright = fvtest::RenderSamplePage(300, 1);
  // A quarter turn makes the 380 x 170 pt page 170 x 380 pt, so its upright size below shows that
  // the worker turned it back.
  lept::TPixPtr TurnedRight(pixRotateOrth(Upright.get(), 1));  // lying on its side, clockwise
  H.Queue(1, 300, fvtest::EncodeG4(TurnedRight.get(), 300));
  H.Queue(2, 300, fvtest::EncodeG4(Upright.get(), 300));
  H.CloseQueue();
  H.RunWorker();

  EXPECT_EQ(H.Failure(), "");
  ExpectOcrPage(H, 1, "page_000001.pdf");
  ExpectOcrPage(H, 2, "page_000002.pdf");
  // Upright again: landscape like the original, still bilevel, at the job's resolution.
  const auto Box = fvtest::PdfPageBox(H.WorkFile("page_000001.pdf"));
  EXPECT_NEAR(Box.Width, 380, 1);
  EXPECT_NEAR(Box.Height, 170, 1);
  EXPECT_NE(rtl::ReadFileBytes(H.WorkFile("page_000001.pdf")).find("/CCITTFaxDecode"), std::string::npos);
  const auto Messages = H.Messages();
  EXPECT_TRUE(Contains(Messages, "0:Seite 1: um 90 Grad gegen den Uhrzeigersinn gedreht."));
  // The only message with id 0 is the rotation note for page 1.
  EXPECT_EQ(std::count_if(Messages.begin(), Messages.end(), [](const std::string& M) { return M[0] == '0'; }), 1)
      << "the upright page sends nothing";
}

// A plain white page gives the orientation step no text to work with; the page must still get a
// result, and the first message explains why it stayed unrotated.
TEST(OcrWorker, PageWithoutTextIsRecognisedUnrotatedWhenOrientationFails) {
  TPipelineHarness H(Options(true));
  lept::TPixPtr White(pixCreate(600, 400, 8));
  pixSetAllArbitrary(White.get(), 255);
  H.Queue(1, 150, fvtest::EncodeJpeg(White.get(), 150));
  H.CloseQueue();
  H.RunWorker();
  EXPECT_EQ(H.Failure(), "");
  ASSERT_NE(H.Result(1), nullptr);
  const auto Messages = H.Messages();
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages[0].rfind("0:Seite 1: Ausrichtung konnte nicht ermittelt werden (", 0), 0u) << Messages[0];
}

TEST(OcrWorker, FailuresAreRecordedWithPageStageClassAndMessage) {
  auto Page = fvtest::RenderSamplePage(150, 8);
  const std::string Good = fvtest::EncodeJpeg(Page.get(), 150);
  fvtest::TTempDir BrokenData;
  // A file of 4096 'x' bytes takes the place of the German language data, so loading the languages
  // fails.
  rtl::WriteFileBytes(BrokenData / "deu.traineddata", std::string(4096, 'x'));

  struct TCase {
    const char* Name;
    std::string Image;
    bool AutoRotate;
    bool BreakLanguages;
    bool EmptyPageFile;
    std::string Failure;
  } Cases[] = {
      {"unloadable", "kein Bild", false, false, false,
       "Seite 7, Seitenbild laden: Exception: Bild konnte nicht geladen werden"},
      {"no pixels", "P5\n0 10\n255\n", false, false, false,
       "Seite 7, Seitenbild laden: Exception: Das Seitenbild hat keine gueltigen Abmessungen"},
      {"languages", Good, false, true, false,
       "Seite 7, OCR-PDF-Generator initialisieren: Exception: OCR-Sprachen konnten nicht geladen werden"},
      {"languages for rotation", Good, true, true, false,
       "Seite 7, Seitendrehung initialisieren: Exception: OCR-Sprachen fuer die Seitendrehung konnten nicht "
       "geladen werden"},
      {"empty page file", Good, false, false, true,
       "Seite 7, OCR-Einseiten-PDF pruefen: Exception: Leeres Einseiten-PDF"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPipelineHarness H(Options(C.AutoRotate), 8);
    if (C.BreakLanguages) TOcrPdfPipelineTestAccess::UseDataPath(H.Pipeline(), BrokenData.Path() + "/");
    // The page file's bytes vanish: the one-page PDF reads as empty.
    if (C.EmptyPageFile) {
      // The link must exist before the worker writes the page file, so that the worker's output
      // goes to /dev/null.
      ASSERT_EQ(symlink("/dev/null", H.WorkFile("page_000007.pdf").c_str()), 0);
    }
    H.Queue(7, 150, C.Image);
    H.Queue(8, 150, Good);  // never taken: the failure stops the worker
    H.CloseQueue();
    H.RunWorker();
    EXPECT_EQ(H.Failure(), C.Failure);
    // After a failure, neither the failing page nor the page still in the queue has a result, and
    // the mutex is free again.
    EXPECT_EQ(H.Result(7), nullptr);
    EXPECT_EQ(H.Result(8), nullptr);
    EXPECT_TRUE(H.MutexFree());
  }
}

TEST(OcrWorker, WaitForTheMutexEndsWithAStopOrAnotherFailure) {
  struct TCase {
    bool Stop;
    std::string Failure;
  } Cases[] = {
      {true, "Seite 1, Warten auf IEVision: EAbort: Anwenderabbruch"},
      {false, "Seite 4, OCR-Seite erzeugen: Exception: anderer Worker"},  // stays the first text
  };
  for (const auto& C : Cases) {
    TPipelineHarness H(Options());
    // This thread holds the mutex, so the worker blocks while it waits for it.
    ASSERT_EQ(H.Mutex().WaitFor(0), winapi::TWaitResult::wrSignaled);  // another holder
    H.Queue(1, 150, "egal");
    H.CloseQueue();
    std::thread Worker([&] { H.RunWorker(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // After 250 ms, either a stop request or another worker's failure must end the worker's wait.
    if (C.Stop)
      H.Control().Terminate();
    else
      TOcrPdfPipelineTestAccess::SetFailure(H.Pipeline(), C.Failure);
    Worker.join();
    H.Mutex().Release();
    // A failure set while the worker waits stays the recorded failure, and the worker's own end
    // does not overwrite it.
    EXPECT_EQ(H.Failure(), C.Failure);
    EXPECT_EQ(H.Result(1), nullptr);
  }
}

TEST(OcrWorker, AbandonedMutexFailsOneWaiterAndIsFreeAgain) {
  TPipelineHarness H(Options());
  // The thread takes the mutex and ends without releasing it, which leaves the mutex abandoned;
  // the worker's wait reports that as a failure, and the mutex can be taken afterwards.
  std::thread([&] { H.Mutex().WaitFor(0); }).join();  // ends while holding it
  H.Queue(1, 150, "egal");
  H.CloseQueue();
  H.RunWorker();
  EXPECT_EQ(H.Failure(),
            "Seite 1, Warten auf IEVision: Exception: Die vorherige OCR-Verarbeitung wurde unerwartet beendet. "
            "Den OCR-Auftrag bitte erneut starten.");
  EXPECT_TRUE(H.MutexFree());
}
