// Page rendering: text pages kept, render class and resolution per page, blank
// renderings dropped, and the hand-over to the queue.
#include "ImageEn.h"
#include "PageImages.h"
#include "PdfFixtures.h"
#include "PipelineHarness.h"
#include "Raised.h"

#include "SysUtils.h"
#include "TPDF.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <functional>
#include <thread>

using namespace Lumetra::Pipeline;
using fvtest::Raised;
using fvtest::TPipelineHarness;

namespace {

// Every test starts from these options; a depth of 20 is larger than the page count of any input
// below, so RenderPages never waits on a full queue.
TOcrPipelineOptions Options() {
  TOcrPipelineOptions O;
  O.OcrLanguages = "deu";
  O.ImageQueueDepth = 20;  // no worker runs: every job stays queued
  return O;
}

// The input imported into a library instance, as the run does it.
std::unique_ptr<dynapdf::TPDF> Import(const std::string& File) {
  // A negative result from opening or importing throws with the file name, so a broken fixture
  // stops the test with a clear message.
  auto Pdf = std::make_unique<dynapdf::TPDF>();
  Pdf->CreateNewPDF("");
  if (Pdf->OpenImportFile(File, 0, "") < 0 || Pdf->ImportPDFFile(1, 1.0, 1.0) < 0)
    throw std::runtime_error("import failed: " + File);
  Pdf->CloseImportFile();
  return Pdf;
}

// Width and Format come from decoding the job's bytes, and Tiff from the file signature, so the
// test checks what the renderer really wrote.
struct TQueued {
  int Page, Dpi, Width;
  imageen::TIEPixelFormat Format;
  bool Tiff;
};

// Takes every job out of the queue and describes it.
std::vector<TQueued> Drain(TPipelineHarness& H) {
  auto& Queue = fvtest::TOcrPdfPipelineTestAccess::Queue(H.Pipeline());
  // The queue is closed first, so Pop returns false once the queue is empty, and the loop ends
  // without waiting for more jobs.
  Queue.Close();
  std::vector<TQueued> Out;
  std::unique_ptr<TImageJob> Job;
  while (Queue.Pop(Job, H.Control().Task())) {
    // The renderer must hand each stream over rewound to its start.
    EXPECT_EQ(Job->Data->Position(), 0);
    imageen::TIEBitmap B;
    EXPECT_TRUE(B.LoadFromStream(*Job->Data));
    // "II*\0" is the little-endian TIFF signature; a JPEG job fails this check.
    const bool Tiff = Job->Data->Size() > 4 && std::memcmp(Job->Data->Memory(), "II*\0", 4) == 0;
    Out.push_back({Job->PageNumber, Job->Dpi, B.Width(), B.PixelFormat(), Tiff});
  }
  return Out;
}

}  // namespace

// Worked widths: page 2 is 144 pt, which is 2 inch, and at the 300 dpi default for a 1-bit page it
// gives 600 px. A4 at 200 dpi gives 595 / 72 * 200 = 1652.8, which is about 1653 px. With the
// list, page 5 at 50 dpi gives 2 * 50 = 100 px. The mixed page renders as colour because of its
// 24-bit image.
TEST(RenderPages, RenderClassFollowsTheDeepestImageAndResolutionTheList) {
  fvtest::TTempDir Dir;
  fvtest::TPdfBuilder B;
  B.TextPage("Kurz")                                              // no image
      .ImagePage(fvtest::TRawImage::Pattern(200, 100, 1), 100)    // 1-bit only
      .ImagePage(fvtest::TRawImage::Pattern(200, 100, 8), 100)    // 8-bit grey
      .MixedImagePage(100, 50, 100)                               // 1-bit plus 24-bit
      .ImagePage(fvtest::TRawImage::Pattern(200, 100, 24), 100);  // 24-bit
  B.Write(Dir / "in.pdf");
  using imageen::ie1g, imageen::ie8g, imageen::ie24RGB;
  // Widths: A4 is 595 pt, the image pages 144 pt, the mixed page 72 pt.
  const std::vector<TQueued> Defaults = {{1, 200, 1653, ie24RGB, false},
                                         {2, 300, 600, ie1g, true},
                                         {3, 200, 400, ie8g, false},
                                         {4, 200, 200, ie24RGB, false},
                                         {5, 200, 400, ie24RGB, false}};
  const std::vector<TQueued> Listed = {{1, 72, 595, ie24RGB, false},
                                       {2, 150, 300, ie1g, true},
                                       {3, 100, 200, ie8g, false},
                                       {4, 300, 300, ie24RGB, false},
                                       {5, 50, 100, ie24RGB, false}};
  for (bool WithList : {false, true}) {
    SCOPED_TRACE(WithList);
    TPipelineHarness H(Options(), 5);
    // Entry i of the list sets the resolution of page i + 1 and replaces the default that the
    // render class would choose.
    if (WithList) fvtest::TOcrPdfPipelineTestAccess::SetPageDpis(H.Pipeline(), {72, 150, 100, 300, 50});
    auto Pdf = Import(Dir / "in.pdf");
    fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), *Pdf);
    const auto Jobs = Drain(H);
    const auto& Expected = WithList ? Listed : Defaults;
    ASSERT_EQ(Jobs.size(), Expected.size());
    for (size_t I = 0; I < Jobs.size(); ++I) {
      SCOPED_TRACE(I + 1);
      EXPECT_EQ(Jobs[I].Page, Expected[I].Page);
      EXPECT_EQ(Jobs[I].Dpi, Expected[I].Dpi);
      // A tolerance of 2 px absorbs rounding from points to pixels.
      EXPECT_NEAR(Jobs[I].Width, Expected[I].Width, 2);
      EXPECT_EQ(Jobs[I].Format, Expected[I].Format);
      EXPECT_EQ(Jobs[I].Tiff, Expected[I].Tiff);
    }
    EXPECT_TRUE(H.Messages().empty()) << "rendered pages are counted by the workers";
  }
}

TEST(RenderPages, TextPagesFromOneHundredUtf16UnitsAreKept) {
  // "A" reads as one character of two UTF-16 code units; blanks, tabs and line
  // breaks around the text do not count, blanks inside do.
  const auto Line = [](const std::string& Text) { return "BT /F1 5 Tf 20 800 Td (" + Text + ") Tj ET\n"; };
  const std::string X96(96, 'x');
  fvtest::TTempDir Dir;
  rtl::WriteFileBytes(Dir / "in.pdf", fvtest::PdfWithPages({
                                          Line("   " + X96 + "x A   "),  // 96 + 1 + 1 + 2 = 100
                                          Line("   " + X96 + "A   "),    // 99
                                          Line(X96 + "xxxx"),            // 100 without a wide character
                                      }));
  struct TCase {
    bool Keep;
    std::vector<int> Rendered;
    std::vector<std::string> Messages;
  } Cases[] = {{true, {2}, {"3:1", "3:2"}}, {false, {1, 2, 3}, {}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Keep);
    auto O = Options();
    O.KeepTextPages = C.Keep;
    TPipelineHarness H(O, 3);
    fvtest::TOcrPdfPipelineTestAccess::SetPageDpis(H.Pipeline(), {40, 40, 40});  // a text page ignores it
    auto Pdf = Import(Dir / "in.pdf");
    fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), *Pdf);
    std::vector<int> Rendered;
    for (const auto& J : Drain(H)) Rendered.push_back(J.Page);
    EXPECT_EQ(Rendered, C.Rendered);
    EXPECT_EQ(H.Messages(), C.Messages);
    // When text pages are not kept, pages 1 and 3 are rendered like page 2, and their results
    // would come from a worker, which never runs here.
    for (int Page : {1, 3}) {
      const TPageResult* R = H.Result(Page);
      if (!C.Keep) {
        EXPECT_EQ(R, nullptr);
        continue;
      }
      ASSERT_NE(R, nullptr);
      EXPECT_EQ(R->Kind, prOriginal);
      // A kept page uses the original page, so no one-page file is named.
      EXPECT_EQ(R->PdfFile, "");
    }
  }
}

TEST(RenderPages, BlankRenderingsAreDroppedAndCounted) {
  fvtest::TTempDir Dir;
  fvtest::TPdfBuilder B;
  // Two empty text pages surround one image page; with RemoveBlankPages, renderings judged blank
  // are dropped before they are queued.
  B.TextPage("").ImagePage(fvtest::TRawImage::Pattern(200, 100, 8), 100).TextPage("");
  B.Write(Dir / "in.pdf");
  auto O = Options();
  O.RemoveBlankPages = true;
  TPipelineHarness H(O, 3);
  auto Pdf = Import(Dir / "in.pdf");
  fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), *Pdf);
  const auto Jobs = Drain(H);
  ASSERT_EQ(Jobs.size(), 1u);
  EXPECT_EQ(Jobs[0].Page, 2);
  for (int Page : {1, 3}) {
    ASSERT_NE(H.Result(Page), nullptr);
    EXPECT_EQ(H.Result(Page)->Kind, prSkipped);
  }
  // Each skipped page counts as settled, so message 3 runs 1 and then 2, as for kept text pages.
  EXPECT_EQ(H.Messages(), (std::vector<std::string>{"3:1", "3:2"}));
}

TEST(RenderPages, EndsWithTheReasonTheQueueRefused) {
  fvtest::TTempDir Dir;
  fvtest::TPdfBuilder B;
  for (int I = 0; I < 3; ++I) B.ImagePage(fvtest::TRawImage::Pattern(200, 100, 8), 100);
  B.Write(Dir / "in.pdf");

  {  // closed without a reason
    TPipelineHarness H(Options(), 3);
    // The queue is closed before rendering, so the first Push is refused and the refusal ends
    // RenderPages with EAbort.
    fvtest::TOcrPdfPipelineTestAccess::Queue(H.Pipeline()).Close();
    auto Pdf = Import(Dir / "in.pdf");
    EXPECT_EQ(Raised([&] { fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), *Pdf); }),
              "EAbort: ImageQueue wurde geschlossen");
  }
  {  // a worker's failure while the renderer waits on a full queue
    auto O = Options();
    // With a depth of 1 and no worker, the second page's Push waits behind the first. The failure
    // set after 300 ms ends that wait, and its text is raised with the Exception class in front.
    O.ImageQueueDepth = 1;
    TPipelineHarness H(O, 3);
    auto Pdf = Import(Dir / "in.pdf");
    std::thread Failing([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      fvtest::TOcrPdfPipelineTestAccess::SetFailure(H.Pipeline(), "Seite 1, Seitenbild laden: Exception: X");
    });
    EXPECT_EQ(Raised([&] { fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), *Pdf); }),
              "Exception: Seite 1, Seitenbild laden: Exception: X");
    Failing.join();
  }
  {  // a stop request
    TPipelineHarness H(Options(), 3);
    // The stop is requested before rendering starts, and RenderPages reports it as EAbort.
    H.Control().Terminate();
    auto Pdf = Import(Dir / "in.pdf");
    EXPECT_EQ(Raised([&] { fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), *Pdf); }),
              "EAbort: Anwenderabbruch");
  }
}

TEST(RenderPages, PageSizeLimits) {
  fvtest::TTempDir Dir;
  // At the 200 dpi default, a 0.1 pt page is 0.1 / 72 * 200, about 0.28 px wide, and the renderer
  // raises it to one pixel.
  fvtest::TPdfBuilder().TextPage("", 0.1, 0.1).Write(Dir / "tiny.pdf");
  // At 200 dpi this page would be 40000 x 40000 px; the check below looks only at the message's
  // prefix and at the library's own wording.
  fvtest::TPdfBuilder().TextPage("", 14400, 14400).Write(Dir / "huge.pdf");  // 200 x 200 inches
  {                                                                          // a page under one pixel becomes one pixel
    TPipelineHarness H(Options(), 1);
    auto Pdf = Import(Dir / "tiny.pdf");
    fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), *Pdf);
    const auto Jobs = Drain(H);
    ASSERT_EQ(Jobs.size(), 1u);
    EXPECT_EQ(Jobs[0].Width, 1);
  }
  {  // a page too large to render says so
    TPipelineHarness H(Options(), 1);
    auto Pdf = Import(Dir / "huge.pdf");
    const std::string Error = Raised([&] { fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), *Pdf); });
    // rfind with position 0 is true only when Error starts with the prefix.
    EXPECT_EQ(Error.rfind("Exception: Seite 1: Rendering fehlgeschlagen: ", 0), 0u) << Error;
    EXPECT_NE(Error.find("too large to render at 200 dpi"), std::string::npos) << Error;
  }
}

TEST(BlankPageImage, WhiteFromNinetyNinePointSevenSixPercent) {
  struct TCase {
    int BlackPixels;
    bool Blank;
  } Cases[] = {{0, true}, {24, true}, {25, false}, {10000, false}};  // of 10000 pixels
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.BlackPixels);
    lept::TPixPtr P(pixCreate(100, 100, 1));
    // Pixels are set row by row from the top left; in a 1-bit pix, a value of 1 is black.
    for (int I = 0; I < C.BlackPixels; ++I) pixSetPixel(P.get(), I % 100, I / 100, 1);
    const std::string File = fvtest::EncodeG4(P.get(), 300);
    rtl::TMemoryStream S;
    S.Write(File.data(), File.size());
    S.SetPosition(17);  // the test reads from the start wherever the stream stands
    EXPECT_EQ(IsBlankPageImage(S, 0.0024), C.Blank);
    // The stream is left at its start after the test, whatever the result.
    EXPECT_EQ(S.Position(), 0);
  }
  rtl::TMemoryStream Garbage;
  Garbage.Write("kein Bild", 9);
  // Bytes that do not decode as an image raise an exception; they are not reported as a blank
  // page.
  EXPECT_EQ(Raised([&] { IsBlankPageImage(Garbage, 0.0024); }),
            "Exception: Leerseitenprüfung: Bild konnte nicht geladen werden");
}
