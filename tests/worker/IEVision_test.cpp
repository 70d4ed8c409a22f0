// The OCR plug-in: orientation detection and the searchable one-page PDF.
#include "IEVision.h"
#include "PageImages.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

using namespace ievision;

namespace {

// The trailing slash matters, because callers append file names such as "deu.traineddata"
// directly.
std::string DataFolder() { return fvtest::ProgramDir() + "/tessdata/"; }

// Each sample word must appear somewhere in Text, and a missing one is reported together with the
// whole text.
void ExpectSampleText(const std::string& Text) {
  for (const char* Word : fvtest::SampleWords)
    EXPECT_NE(Text.find(Word), std::string::npos) << Word << " in:\n" << Text;
}

// Writes one page through the generator, as the worker does.
void WritePage(const std::string& File, Pix* Page, int Dpi, int PageMode) {
  // Uses language "deu" with engine mode 3. A failed ASSERT returns only from this helper, so the
  // calling test carries on.
  auto Generator = IEVisionLib().CreateSearchablePdfGenerator(DataFolder(), "deu", 3);
  ASSERT_NE(Generator->LanguagesLoaded(), 0);
  Generator->SetSegmentation(1);
  // The file name goes in as UTF-16, and this title is what the test later reads back from the
  // PDF.
  Generator->BeginDocument(rtl::Utf8ToUtf16(File), "Kestrin Folivant Pro", 0);
  auto Image = TIEVisionImage::CreateView(Page, Dpi);
  Generator->AddPage(*Image, PageMode);
  Generator->EndDocument();
}

}  // namespace

TEST(SearchablePdf, OnePageWithImageAndInvisibleTextLayer) {
  fvtest::TTempDir Dir;
  struct TCase {
    int Depth, Dpi, Mode;
    const char* Filter;
  } Cases[] = {{1, 300, 3, "/CCITTFaxDecode"}, {32, 200, 2, "/DCTDecode"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Depth);
    auto Page = fvtest::RenderSamplePage(C.Dpi, C.Depth);
    // A name outside ASCII checks the wide path on its way to the file system.
    const std::string File = Dir / ("Seite_ä_" + std::to_string(C.Depth) + ".pdf");
    WritePage(File, Page.get(), C.Dpi, C.Mode);
    ExpectSampleText(fvtest::PdfText(File));
    EXPECT_EQ(fvtest::PdfTitle(File), "Kestrin Folivant Pro");
    const std::string Bytes = rtl::ReadFileBytes(File);
    EXPECT_NE(Bytes.find(C.Filter), std::string::npos);
    // The page has the image's size (380 x 170 pt), and the text layer lies where
    // the text is in the image: "Rechnung" on the first line, right of "Die".
    const auto Box = fvtest::PdfPageBox(File);
    // The same point size is expected at 300 and at 200 dpi, so the page follows the image's
    // physical size, not its pixel count.
    EXPECT_NEAR(Box.Width, 380, 1);
    EXPECT_NEAR(Box.Height, 170, 1);
    const auto Word = fvtest::PdfWordBox(File, "Rechnung");
    EXPECT_NEAR(Word.Left, 64, 12);
    EXPECT_NEAR(Word.Top, 22, 8);
  }
}

TEST(SearchablePdf, LanguagesThatDoNotLoadAreReportedAndRefused) {
  fvtest::TTempDir Dir;
  // "zzz" does not load, "deu+zzz" fails as a whole although deu alone loads, and an empty list
  // loads nothing; all three must report 0.
  for (const char* Languages : {"zzz", "deu+zzz", ""}) {
    SCOPED_TRACE(Languages);
    auto Generator = IEVisionLib().CreateSearchablePdfGenerator(DataFolder(), Languages, 3);
    EXPECT_EQ(Generator->LanguagesLoaded(), 0);
    // A generator without languages refuses to begin a document.
    EXPECT_THROW(Generator->BeginDocument(rtl::Utf8ToUtf16(Dir / "x.pdf"), "T", 0), EIEVisionError);
    auto Engine = IEVisionLib().CreateOcrEngine(DataFolder(), Languages, 3);
    EXPECT_EQ(Engine->LanguagesLoaded(), 0);
  }
  // An engine also needs the orientation data.
  fvtest::TTempDir NoOsd;
  // Only deu.traineddata is copied, so the folder lacks the orientation data the OCR engine needs
  // but the generator does not.
  rtl::CopyFile(DataFolder() + "deu.traineddata", NoOsd / "deu.traineddata", true);
  EXPECT_EQ(IEVisionLib().CreateOcrEngine(NoOsd.Path() + "/", "deu", 3)->LanguagesLoaded(), 0);
  EXPECT_NE(IEVisionLib().CreateSearchablePdfGenerator(NoOsd.Path() + "/", "deu", 3)->LanguagesLoaded(), 0);
}

TEST(SearchablePdf, FailuresRaise) {
  fvtest::TTempDir Dir;
  auto Page = fvtest::RenderSamplePage(100, 8);
  auto Image = TIEVisionImage::CreateView(Page.get(), 100);
  auto Generator = IEVisionLib().CreateSearchablePdfGenerator(DataFolder(), "deu", 3);
  EXPECT_THROW(Generator->AddPage(*Image, 2), EIEVisionError);  // nothing begun
  // A missing folder and a name ending in .tif are both refused by BeginDocument.
  EXPECT_THROW(Generator->BeginDocument(rtl::Utf8ToUtf16(Dir / "no/such/folder.pdf"), "T", 0), EIEVisionError);
  EXPECT_THROW(Generator->BeginDocument(rtl::Utf8ToUtf16(Dir / "page.tif"), "T", 0), EIEVisionError);
  // After a successful begin, page mode 5, an end with no page and segmentation 7 each throw, as
  // does engine mode 9.
  Generator->BeginDocument(rtl::Utf8ToUtf16(Dir / "page.pdf"), "T", 0);
  EXPECT_THROW(Generator->AddPage(*Image, 5), EIEVisionError);
  EXPECT_THROW(Generator->EndDocument(), EIEVisionError);  // no page yet
  EXPECT_THROW(Generator->SetSegmentation(7), EIEVisionError);
  EXPECT_THROW(IEVisionLib().CreateOcrEngine(DataFolder(), "deu", 9), EIEVisionError);
}

TEST(OcrEngine, OrientationCodeTellsTheCounterClockwiseTurn) {
  auto Upright = fvtest::RenderSamplePage(200, 8);
  auto Engine = IEVisionLib().CreateOcrEngine(DataFolder(), "deu", 3);
  ASSERT_NE(Engine->LanguagesLoaded(), 0);
  Engine->SetSegmentation(1);
  // Turned clockwise by q quarter turns, the page needs q counter-clockwise ones.
  for (int Quads = 0; Quads < 4; ++Quads) {
    SCOPED_TRACE(Quads);
    lept::TPixPtr Turned(pixRotateOrth(Upright.get(), Quads));
    auto Copy = TIEVisionImage::CreateCopy(Turned.get(), 200);
    double Confidence = 0;
    Engine->AnalyseLayout(*Copy, Confidence);
    int32_t Code = -1, Direction = -1, Order = -1;
    double Deskew = 1;
    // Only Code is checked: for example, a page turned clockwise once must report code 1.
    Engine->Orientation(Code, Direction, Order, Deskew);
    EXPECT_EQ(Code, Quads);
  }
}

TEST(OcrEngine, BlankPageHasNoOrientation) {
  lept::TPixPtr White(pixCreate(400, 300, 8));
  // Every pixel is 255, so this is a white page without any text.
  pixSetAllArbitrary(White.get(), 255);
  auto Engine = IEVisionLib().CreateOcrEngine(DataFolder(), "deu", 3);
  auto Copy = TIEVisionImage::CreateCopy(White.get(), 150);
  double Confidence = 0;
  // Layout analysis finds nothing to orient, so it throws, and the later orientation query throws
  // too; its outputs stay unset because no value is expected.
  EXPECT_THROW(Engine->AnalyseLayout(*Copy, Confidence), EIEVisionError);
  int32_t Code, Direction, Order;
  double Deskew;
  EXPECT_THROW(Engine->Orientation(Code, Direction, Order, Deskew), EIEVisionError);
}
