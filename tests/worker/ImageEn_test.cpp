// Page images: loading by content, pixel formats, and the processing the OCR
// worker and the blank test rely on.
#include "ImageEn.h"
#include "PageImages.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

using namespace imageen;

namespace {

// Writes Offset filler bytes before Bytes and leaves the position at Offset. With Offset 7, the
// data starts at byte 7, and a reader must begin there rather than at 0.
rtl::TMemoryStream StreamOf(const std::string& Bytes, int64_t Offset = 0) {
  rtl::TMemoryStream S;
  S.Write(std::string(static_cast<size_t>(Offset), 'x').data(), static_cast<size_t>(Offset));
  S.Write(Bytes.data(), Bytes.size());
  S.SetPosition(Offset);
  return S;
}

// A grey image with one row of the given values.
lept::TPixPtr GreyRow(std::initializer_list<int> Values) {
  // Width is the number of values and height is 1, in 8-bit grey.
  lept::TPixPtr P(pixCreate(static_cast<int>(Values.size()), 1, 8));
  int X = 0;
  for (int V : Values) pixSetPixel(P.get(), X++, 0, static_cast<l_uint32>(V));
  return P;
}

// Gives B the result of lept::ClonePix(P), while the caller's TPixPtr keeps P.
void Load(TIEBitmap& B, Pix* P) { B.ReplacePixels(lept::ClonePix(P)); }

}  // namespace

TEST(ImageEnLoad, ReaderFollowsContentAndParamsFollowFile) {
  auto Page1 = fvtest::RenderSamplePage(150, 1);
  auto Page8 = fvtest::RenderSamplePage(100, 8);
  auto Page32 = fvtest::RenderSamplePage(96, 32);
  struct TCase {
    const char* Name;
    std::string Bytes;
    TIEPixelFormat Format;
    int Bps;
    int Dpi;
  } Cases[] = {
      {"G4 TIFF", fvtest::EncodeG4(Page1.get(), 150), ie1g, 1, 150},
      {"grey JPEG", fvtest::EncodeJpeg(Page8.get(), 100), ie8g, 8, 100},
      {"colour JPEG", fvtest::EncodeJpeg(Page32.get(), 96), ie24RGB, 8, 96},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Loading starts at the stream's position, not at its start.
    auto S = StreamOf(C.Bytes, 7);
    TIEBitmap B;
    // Enabled before loading, so that bits per sample and resolution taken from the file can be
    // checked.
    B.SetParamsEnabled(true);
    ASSERT_TRUE(B.LoadFromStream(S));
    EXPECT_EQ(B.PixelFormat(), C.Format);
    // The expected width is the 150 dpi page scaled to each case's resolution, so a 100 dpi render
    // is about two thirds as wide; the tolerance of 1 absorbs rounding.
    EXPECT_NEAR(B.Width(), pixGetWidth(Page1.get()) * C.Dpi / 150, 1);
    // The colour JPEG reports 8, not 24, because the value counts bits per channel.
    EXPECT_EQ(B.Params().BitsPerSample, C.Bps);
    EXPECT_EQ(B.Params().Dpi(), C.Dpi);
  }
}

TEST(ImageEnLoad, UnreadableDataFailsAndEmptyImageLoadsEmpty) {
  TIEBitmap B;
  auto Empty = StreamOf("");
  // An empty stream, unreadable bytes and a JPEG cut to 20 bytes all fail, and the bitmap is left
  // with no pixel format.
  EXPECT_FALSE(B.LoadFromStream(Empty));
  auto Garbage = StreamOf(std::string(500, '\x17'));
  EXPECT_FALSE(B.LoadFromStream(Garbage));
  auto Cut = StreamOf(fvtest::EncodeJpeg(GreyRow({1, 2, 3}).get(), 72).substr(0, 20));
  EXPECT_FALSE(B.LoadFromStream(Cut));
  EXPECT_EQ(B.PixelFormat(), ienull);

  // A PGM header with width 0 and height 10 loads successfully but gives a 0 x 0 bitmap, which
  // yields no IEVision image.
  auto NoPixels = StreamOf("P5\n0 10\n255\n");
  EXPECT_TRUE(B.LoadFromStream(NoPixels));
  EXPECT_EQ(B.Width(), 0);
  EXPECT_EQ(B.Height(), 0);
  EXPECT_EQ(B.GetIEVisionImage(false), nullptr);
}

TEST(ImageEnProc, ConversionToOneBitTakesTheNearerOfBlackAndWhite) {
  TIEBitmap B;
  Load(B, GreyRow({0, 127, 128, 255}).get());
  TImageEnProc Proc;
  Proc.SetAttachedIEBitmap(&B);
  // With the fixed threshold, 0 and 127 become black while 128 and 255 become white, since 128 is
  // 127 from white and 128 from black.
  Proc.ConvertTo(ie1g, ieptFixedHalftone8, iedtSolid);
  ASSERT_EQ(B.PixelFormat(), ie1g);
  const bool Black[] = {true, true, false, false};
  for (int X = 0; X < 4; ++X) {
    l_uint32 V = 0;
    pixGetPixel(B.Pixels(), X, 0, &V);
    // In a 1-bit leptonica image a set bit is black.
    EXPECT_EQ(V == 1, Black[X]) << "x=" << X;
  }
}

TEST(ImageEnProc, DominantColourOfOneBitImage) {
  struct TCase {
    std::initializer_list<int> Row;
    TColor Color;
    double Share;
  } Cases[] = {
      {{255, 255, 255, 0}, clWhite, 75.0},
      {{255, 255, 0, 0}, clWhite, 50.0},  // a tie counts as white
      {{255, 0, 0, 0}, clBlack, 75.0},
  };
  for (const auto& C : Cases) {
    TIEBitmap B;
    Load(B, GreyRow(C.Row).get());
    TImageEnProc Proc;
    Proc.SetAttachedIEBitmap(&B);
    Proc.ConvertTo(ie1g, ieptFixedHalftone8, iedtSolid);
    TColor Color = clNone;
    // The share is a percentage, so four pixels give steps of 25: three white pixels out of four
    // give 75.
    EXPECT_DOUBLE_EQ(Proc.GetDominantColor(Color), C.Share);
    EXPECT_EQ(Color, C.Color);
  }
}

TEST(ImageEnProc, RotateTurnsCounterClockwise) {
  // A 4 x 2 image, black only in its top-right corner.
  struct TCase {
    double Angle;
    int W, H, X, Y;  // size afterwards and where the black corner went
  } Cases[] = {{90, 2, 4, 0, 0}, {180, 4, 2, 0, 1}, {270, 2, 4, 1, 3}};
  for (TIEPixelFormat Format : {ie1g, ie8g, ie24RGB}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(testing::Message() << "format " << Format << " angle " << C.Angle);
      lept::TPixPtr P(pixCreate(4, 2, 8));
      pixSetAllArbitrary(P.get(), 255);
      pixSetPixel(P.get(), 3, 0, 0);
      TIEBitmap B;
      Load(B, P.get());
      B.SetPixelFormat(Format);
      TImageEnProc Proc;
      Proc.SetAttachedIEBitmap(&B);
      Proc.Rotate(C.Angle, ierNone, clWhite);
      EXPECT_EQ(B.PixelFormat(), Format);
      ASSERT_EQ(B.Width(), C.W);
      ASSERT_EQ(B.Height(), C.H);
      // Converting to 1-bit afterwards lets one black-pixel count serve all three formats.
      B.SetPixelFormat(ie1g);
      l_int32 Black = 0;
      pixCountPixels(B.Pixels(), &Black, nullptr);
      l_uint32 V = 0;
      pixGetPixel(B.Pixels(), C.X, C.Y, &V);
      EXPECT_EQ(Black, 1);
      EXPECT_EQ(V, 1u);
    }
  }
}

TEST(ImageEnProc, ContrastSpreadsTonesAroundMidGrey) {
  TIEBitmap B;
  Load(B, GreyRow({60, 128, 200}).get());
  TImageEnProc Proc;
  Proc.SetAttachedIEBitmap(&B);
  // Contrast 0 must leave the tones as they were. Contrast 50 must push them away from 128, which
  // itself stays within 1, and keep the image 8-bit grey.
  Proc.Contrast(0);
  l_uint32 V[3];
  for (int X = 0; X < 3; ++X) pixGetPixel(B.Pixels(), X, 0, &V[X]);
  EXPECT_EQ(V[0], 60u);
  EXPECT_EQ(V[2], 200u);
  Proc.Contrast(50);
  for (int X = 0; X < 3; ++X) pixGetPixel(B.Pixels(), X, 0, &V[X]);
  EXPECT_LT(V[0], 60u);
  EXPECT_NEAR(V[1], 128u, 1);
  EXPECT_GT(V[2], 200u);
  EXPECT_EQ(B.PixelFormat(), ie8g);
}

TEST(ImageEnIEVision, ViewSharesPixelsAndOutlivesTheBitmap) {
  auto Bitmap = std::make_unique<TIEBitmap>();
  Load(*Bitmap, GreyRow({10, 20, 30}).get());
  Bitmap->Params().SetDpi(240);
  // false asks for a view sharing the bitmap's pixel data, and true asks for a separate copy.
  auto View = Bitmap->GetIEVisionImage(false);
  auto Copy = Bitmap->GetIEVisionImage(true);
  ASSERT_TRUE(View && Copy);
  EXPECT_EQ(pixGetData(View->Pixels()), pixGetData(Bitmap->Pixels()));
  EXPECT_NE(pixGetData(Copy->Pixels()), pixGetData(Bitmap->Pixels()));
  EXPECT_EQ(View->Dpi(), 240);
  // After the bitmap is destroyed, the view still reads 30, so the view keeps the shared pixels
  // alive.
  Bitmap.reset();
  l_uint32 V = 0;
  pixGetPixel(View->Pixels(), 2, 0, &V);
  EXPECT_EQ(V, 30u);
}

TEST(WidePaths, Utf8AndUtf16RoundTrip) {
  struct TCase {
    std::string Utf8;
    std::u16string Utf16;
  } Cases[] = {
      {"/tmp/a.pdf", u"/tmp/a.pdf"},
      {"Grüße", u"Grüße"},
      {"\xF0\x9D\x84\x9E", u"\xD834\xDD1E"},  // beyond the Basic Multilingual Plane
  };
  // Each case must convert both ways, including four UTF-8 bytes to a surrogate pair.
  for (const auto& C : Cases) {
    EXPECT_EQ(rtl::Utf8ToUtf16(C.Utf8), C.Utf16);
    EXPECT_EQ(rtl::Utf16ToUtf8(C.Utf16), C.Utf8);
  }
  // The literals are split so the hex escape ends before "b". The invalid byte 0xFF then decodes
  // to U+FFFD, and its neighbours are kept.
  EXPECT_EQ(rtl::Utf8ToUtf16("a\xFF"
                             "b"),
            u"a\xFFFD"
            "b");
}
