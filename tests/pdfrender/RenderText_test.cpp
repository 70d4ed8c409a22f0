// Text extraction and page rendering of the in-memory document.
#include "ImageFixtures.h"
#include "PdfFixtures.h"
#include "TPDF.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <memory>

using namespace dynapdf;

namespace {

std::string TextPage(const std::string& Text) { return "BT /F1 24 Tf 72 720 Td (" + Text + ") Tj ET"; }

struct TPixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using TPix = std::unique_ptr<PIX, TPixDeleter>;

class RenderText : public ::testing::Test {
protected:
  // Page 1: text; page 2: other text; page 3: 200 x 100 pt with a black box on its left half.
  void SetUp() override {
    fvtest::TPdfBuilder doc;
    doc.ContentPage(TextPage("Erste Seite"));
    doc.ContentPage(TextPage("Zweite Seite"));
    doc.ContentPage("0 g 0 0 100 100 re f", 200, 100);
    doc.Write(Dir / "in.pdf");
    Pdf = fvtest::OpenInLibrary(Dir / "in.pdf");
  }

  // Renders page and reads the image file back: its leptonica format, pixels and resolution.
  TPix Render(int Page, uint32_t Dpi, TPDFPixFormat PixFmt, int Filter, TImageFormat Format, l_int32& FileFormat) {
    EXPECT_TRUE(Pdf->RenderPageToImage(Page, "", Dpi, 0, 0, rfOcrPage, PixFmt, Filter, Format));
    size_t size = 0;
    const uint8_t* data = Pdf->GetImageBuffer(size);
    if (!data || size == 0) return nullptr;
    findFileFormatBuffer(data, &FileFormat);
    if (FileFormat == IFF_TIFF) {  // which TIFF compression
      l_int32 w, h, bps, spp, res, cmap;
      readHeaderMemTiff(data, size, 0, &w, &h, &bps, &spp, &res, &cmap, &FileFormat);
    }
    TPix pix(pixReadMem(data, size));
    Pdf->FreeImageBuffer();
    EXPECT_EQ(Pdf->GetImageBuffer(size), nullptr);
    EXPECT_EQ(size, 0u);
    return pix;
  }

  fvtest::TTempDir Dir;
  std::unique_ptr<TPDF> Pdf;
};

}  // namespace

TEST_F(RenderText, ExtractsPageTextOfTheDocumentInMemory) {
  std::string text;
  ASSERT_TRUE(Pdf->ExtractText(1, tfPageText, nullptr, text));
  EXPECT_NE(text.find("Erste Seite"), std::string::npos);
  ASSERT_TRUE(Pdf->ExtractText(2, tfPageText, nullptr, text));
  EXPECT_NE(text.find("Zweite Seite"), std::string::npos);
  EXPECT_EQ(text.find("Erste"), std::string::npos);

  ASSERT_GE(Pdf->DeletePage(1), 0);
  ASSERT_TRUE(Pdf->ExtractText(1, tfPageText, nullptr, text));
  EXPECT_NE(text.find("Zweite Seite"), std::string::npos);
  EXPECT_FALSE(Pdf->ExtractText(3, tfPageText, nullptr, text));
  EXPECT_FALSE(Pdf->ExtractText(0, tfPageText, nullptr, text));
}

TEST_F(RenderText, RendersImageFilesOfEachRenderClass) {
  struct TCase {
    TPDFPixFormat PixFmt;
    int Filter;
    TImageFormat Format;
    uint32_t Dpi;
    l_int32 FileFormat;
    l_int32 Depth;
  } cases[] = {
      {pxf1Bit, 3, ifmTIFF, 300, IFF_TIFF_G4, 1},
      {pxfGray, 1, ifmJPEG, 200, IFF_JFIF_JPEG, 8},
      {pxfRGB, 1, ifmJPEG, 150, IFF_JFIF_JPEG, 32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Dpi);
    l_int32 format = IFF_UNKNOWN;
    TPix pix = Render(3, c.Dpi, c.PixFmt, c.Filter, c.Format, format);
    ASSERT_TRUE(pix);
    EXPECT_EQ(format, c.FileFormat);
    EXPECT_EQ(pixGetDepth(pix.get()), c.Depth);
    EXPECT_EQ(pixGetWidth(pix.get()), static_cast<l_int32>(200.0 * c.Dpi / 72 + 0.5));
    EXPECT_EQ(pixGetHeight(pix.get()), static_cast<l_int32>(100.0 * c.Dpi / 72 + 0.5));
    EXPECT_EQ(pixGetXRes(pix.get()), static_cast<l_int32>(c.Dpi));
    EXPECT_EQ(pixGetYRes(pix.get()), static_cast<l_int32>(c.Dpi));
    // The black box fills the left half, the right half stays white.
    TPix grey(pixConvertTo8(pix.get(), 0));
    l_uint32 left = 0, right = 0;
    pixGetPixel(grey.get(), pixGetWidth(grey.get()) / 4, pixGetHeight(grey.get()) / 2, &left);
    pixGetPixel(grey.get(), pixGetWidth(grey.get()) * 3 / 4, pixGetHeight(grey.get()) / 2, &right);
    EXPECT_LT(left, 40u);
    EXPECT_GT(right, 215u);
  }
}

TEST_F(RenderText, BilevelRenderingThresholdsWithoutDithering) {
  fvtest::TPdfBuilder doc;
  doc.ContentPage("0.3 g 0 0 50 100 re f 0.7 g 50 0 50 100 re f", 100, 100);
  doc.Write(Dir / "grey.pdf");
  Pdf = fvtest::OpenInLibrary(Dir / "grey.pdf");
  l_int32 format = IFF_UNKNOWN;
  TPix pix = Render(1, 144, pxf1Bit, 3, ifmTIFF, format);
  ASSERT_TRUE(pix);
  // Dark grey becomes all black, light grey all white: no dither pattern.
  BOX* leftBox = boxCreate(10, 10, 60, 180);
  BOX* rightBox = boxCreate(110, 10, 60, 180);
  TPix left(pixClipRectangle(pix.get(), leftBox, nullptr));
  TPix right(pixClipRectangle(pix.get(), rightBox, nullptr));
  boxDestroy(&leftBox);
  boxDestroy(&rightBox);
  l_int32 black = 0;
  pixCountPixels(left.get(), &black, nullptr);
  EXPECT_EQ(black, 60 * 180);
  pixCountPixels(right.get(), &black, nullptr);
  EXPECT_EQ(black, 0);
}

TEST_F(RenderText, RefusesWhatItCannotMake) {
  size_t size = 0;
  EXPECT_FALSE(Pdf->RenderPageToImage(1, "", 100, 0, 0, 0, pxf1Bit, 1, ifmJPEG));
  EXPECT_FALSE(Pdf->RenderPageToImage(1, "", 100, 0, 0, 0, pxfRGB, 3, ifmTIFF));
  EXPECT_FALSE(Pdf->RenderPageToImage(1, "", 100, 0, 0, 0, static_cast<TPDFPixFormat>(7), 1, ifmJPEG));
  EXPECT_FALSE(Pdf->RenderPageToImage(4, "", 100, 0, 0, 0, pxfRGB, 1, ifmJPEG));
  EXPECT_EQ(Pdf->GetImageBuffer(size), nullptr);

  // 200 x 200 inches at 300 dpi would be 3.6 gigapixels: refused before any memory is taken.
  fvtest::TPdfBuilder huge;
  huge.ContentPage("0 g 0 0 10 10 re f", 14400, 14400);
  huge.Write(Dir / "huge.pdf");
  Pdf = fvtest::OpenInLibrary(Dir / "huge.pdf");
  EXPECT_FALSE(Pdf->RenderPageToImage(1, "", 300, 0, 0, 0, pxfGray, 1, ifmJPEG));
  EXPECT_EQ(Pdf->GetImageBuffer(size), nullptr);
  EXPECT_GT(Pdf->GetErrLogMessageCount(), 0);
  // The same page at a resolution within the budget renders.
  EXPECT_TRUE(Pdf->RenderPageToImage(1, "", 4, 0, 0, 0, pxfGray, 1, ifmJPEG));
}
