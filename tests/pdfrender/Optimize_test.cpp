// The optimiser: resampling by effective resolution, recompression, safety
// limits, lossless clean-up and progress.
#include "ContentPdf.h"
#include "TPDF.Optimize.h"
#include "TPDF.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>
#include <thread>
#include <utility>
#include <vector>

using namespace dynapdf;

namespace {

// The processor's shrinking parameters.
TOptimizeParams ShrinkParams() {
  // Zero-initialised, and StructSize tells the library which layout it gets. The tests below
  // expect an image above its minimum to end at its target resolution. A 600 dpi grey image on 2
  // inches ends as 400 px (200 dpi) /DCTDecode. A 1-bit one ends as 600 px (300 dpi)
  // /CCITTFaxDecode.
  TOptimizeParams p{};
  p.StructSize = sizeof(TOptimizeParams);
  p.Min1BitRes = 300;
  p.MinGrayRes = 250;
  p.MinColorRes = 250;
  p.Res1BitImages = 300;
  p.ResGrayImages = 200;
  p.ResColorImages = 200;
  p.Filter1Bit = 8;
  p.FilterGray = 1;
  p.FilterColor = 1;
  p.JPEGQuality = 65;
  return p;
}

// Pages of 2 x 2 inches (144 pt), each filled by one image unless said otherwise.
constexpr double Side = 144;

// One flag set goes with Params and another without; the lossless test below uses the latter and
// expects no resampling. EXPECT rather than ASSERT lets the caller's checks still run, and the
// returned path lets calls be chained.
std::string Optimized(const std::string& In, const std::string& Out, const TOptimizeParams* Params) {
  auto pdf = fvtest::OpenInLibrary(In);
  EXPECT_TRUE(pdf->Optimize(Params ? 0x4278 : 0x60, Params));
  EXPECT_TRUE(pdf->OpenOutputFile(Out));
  EXPECT_TRUE(pdf->CloseFile());
  return Out;
}

void ExpectSameLook(const std::string& A, const std::string& B, double Tolerance) {
  // 30 dpi keeps the comparison cheap: a 144 pt page becomes 60 x 60 pixels.
  const auto a = fvtest::RenderGrey(A, 30), b = fvtest::RenderGrey(B, 30);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_LT(fvtest::MeanDifference(a[i], b[i]), Tolerance);
  }
}

// "-" makes pdftotext write to standard output, so the text can be compared directly.
std::string Text(const std::string& Path) { return fvtest::Run("pdftotext '" + Path + "' -"); }

}  // namespace

TEST(Optimize, ResamplesAndRecompressesByEffectiveResolution) {
  fvtest::TTempDir dir;
  fvtest::TContentPdf doc;
  // Each call adds a page of Side x Side with the image stretched over all of it.
  auto fill = [&](const std::string& im) { doc.Page(fvtest::PlaceImage(im, 0, 0, Side, Side), Side, Side); };
  // 1: 600 dpi grey; 2: 600 dpi 1-bit; 3: 150 dpi RGB; 4: 600 dpi grey with a
  // soft mask; 5: text; 6 and 7: one grey image at 150 and at 600 dpi;
  // 8: 600 dpi 1-bit CCITT G4; 9: 300 dpi grey JPEG; 10: 300 dpi colour JPEG;
  // 11: as 8, coded the other way round (/BlackIs1 flipped).
  fill(doc.Image(fvtest::ImageDict(1200, 1200, 8), fvtest::ScanPixels(1200, 1200, 8)));
  fill(doc.Image(fvtest::ImageDict(1200, 1200, 1), fvtest::ScanPixels(1200, 1200, 1)));
  // 300 px over 2 inches is 150 dpi, below MinColorRes 250, so it keeps its width and is only
  // recompressed.
  fill(doc.Image(fvtest::ImageDict(300, 300, 24), fvtest::ScanPixels(300, 300, 24)));
  const std::string mask = doc.Image(fvtest::ImageDict(50, 50, 8), fvtest::ScanPixels(50, 50, 8));
  fill(doc.Image(fvtest::ImageDict(1200, 1200, 8, "/SMask " + doc.Ref(mask)), fvtest::ScanPixels(1200, 1200, 8)));
  doc.Page("BT /F1 12 Tf 10 100 Td (Text bleibt Text) Tj ET", Side, Side);
  // Drawn at 576 pt (8 inches, 150 dpi) on page 6 and at 144 pt (600 dpi) on page 7. Both pages
  // are expected to end with one shared 400 px object, which is 200 dpi on page 7.
  const std::string shared = doc.Image(fvtest::ImageDict(1200, 1200, 8), fvtest::ScanPixels(1200, 1200, 8));
  doc.Page(fvtest::PlaceImage(shared, 0, 0, 576, 576), 576, 576);
  fill(shared);
  bool blackIs1 = false;
  // The encoder's BlackIs1 goes into /DecodeParms so the G4 data reads back as the same picture.
  const std::string g4 = fvtest::G4Of(fvtest::ScanPixels(1200, 1200, 1), 1200, 1200, blackIs1);
  fill(doc.Image(fvtest::ImageDict(1200, 1200, 1,
                                   "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1200 /Rows 1200 /BlackIs1 " +
                                       std::string(blackIs1 ? "true" : "false") + " >>"),
                 g4));
  // 600 px over 2 inches is 300 dpi, above MinGrayRes 250, so the JPEG is resampled to 400 px.
  fill(doc.Image(fvtest::ImageDict(600, 600, 8, "/Filter /DCTDecode"),
                 fvtest::JpegOf(fvtest::ScanPixels(600, 600, 8), 600, 600, 8)));
  fill(doc.Image(fvtest::ImageDict(600, 600, 24, "/Filter /DCTDecode"),
                 fvtest::JpegOf(fvtest::ScanPixels(600, 600, 24), 600, 600, 24)));
  std::string inverted = fvtest::ScanPixels(1200, 1200, 1);
  for (char& c : inverted) c = static_cast<char>(~c);
  // The inverted bits are coded, and /BlackIs1 is written the other way round from what the
  // encoder reports, so page 11 looks like page 8. blackIs1 is overwritten here.
  const std::string g4Inverted = fvtest::G4Of(inverted, 1200, 1200, blackIs1);
  fill(doc.Image(fvtest::ImageDict(1200, 1200, 1,
                                   "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1200 /Rows 1200 /BlackIs1 " +
                                       std::string(blackIs1 ? "false" : "true") + " >>"),
                 g4Inverted));
  doc.Write(dir / "in.pdf");

  // out is the lossless result, the size and look baseline for the shrunk file.
  const std::string out = Optimized(dir / "in.pdf", dir / "out.pdf", nullptr), in = dir / "in.pdf";
  const std::string shrunk = [&] {
    const TOptimizeParams params = ShrinkParams();
    return Optimized(in, dir / "shrunk.pdf", &params);
  }();

  struct TExpect {
    int Page;
    const char* Filter;
    int Width;
  };
  // The soft mask itself is not drawn; the images of page 4 keep their data.
  const std::vector<TExpect> expected = {
      {1, "/DCTDecode", 400},  {2, "/CCITTFaxDecode", 600},  {3, "/DCTDecode", 300},      {4, "/FlateDecode", 1200},
      {6, "/DCTDecode", 400},  {7, "/DCTDecode", 400},       {8, "/CCITTFaxDecode", 600}, {9, "/DCTDecode", 400},
      {10, "/DCTDecode", 400}, {11, "/CCITTFaxDecode", 600},
  };
  // The input names every image on every page through one shared resource dictionary. Keying by
  // page therefore relies on the optimised file naming, on each page, only what that page draws.
  std::map<int, fvtest::TPlacedImage> byPage;
  for (const auto& image : fvtest::ImagesOf(shrunk))
    if (image.Width != 50) byPage[image.Page] = image;
  for (const TExpect& e : expected) {
    SCOPED_TRACE("page " + std::to_string(e.Page));
    ASSERT_TRUE(byPage.count(e.Page));
    EXPECT_EQ(byPage[e.Page].Filter, e.Filter);
    EXPECT_EQ(byPage[e.Page].Width, e.Width);
    EXPECT_EQ(byPage[e.Page].Height, e.Width);
  }
  // The image shared by pages 6 and 7 stays one object after resampling.
  EXPECT_EQ(byPage[6].Object, byPage[7].Object);

  int code = -1;
  fvtest::Run("qpdf --check '" + shrunk + "' >/dev/null 2>&1", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fvtest::Run("qpdf --show-npages '" + shrunk + "'"), "11\n");
  EXPECT_EQ(Text(shrunk), Text(in));
  EXPECT_NE(Text(shrunk).find("Text bleibt Text"), std::string::npos);
  // Shrinking must save over 40% against the lossless result.
  EXPECT_LT(fvtest::ReadFileBytes(shrunk).size(), fvtest::ReadFileBytes(out).size() * 3 / 5);
  // Resampling may shift grey by up to 6 on average, while lossless output must render all but
  // identically.
  ExpectSameLook(in, shrunk, 6);
  ExpectSameLook(in, out, 0.01);
}

TEST(Optimize, ShrinksPalettesDecodeArraysMasksAndJpegsWithColorTransform) {
  fvtest::TTempDir dir;
  fvtest::TContentPdf doc;
  // Palettes with two entries at 1 bit are expected as 300 px CCITT data. 8-bit ones are expected
  // as 200 px JPEG.
  const int n = 600;  // 600 dpi on a 1-inch page: far above every threshold
  const std::string bits = fvtest::ScanPixels(n, n, 1);
  std::string inverted = bits;
  for (char& c : inverted) c = static_cast<char>(~c);
  bool blackIs1 = false;
  const std::string g4 = fvtest::G4Of(bits, n, n, blackIs1);
  // No /Rows entry, unlike the first test; the height comes from /Height.
  const std::string g4Parms =
      "/DecodeParms << /K -1 /Columns 600 /BlackIs1 " + std::string(blackIs1 ? "true" : "false") + " >>";
  struct TCase {
    std::string Dict, Data;
    const char* Filter;
    int Width;
  };
  const std::vector<TCase> cases = {
      // Scanners' bilevel pages: two-colour palettes, either way round, and in colour.
      {"<< /Width 600 /Height 600 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>", bits,
       "/CCITTFaxDecode", 300},
      {"<< /Width 600 /Height 600 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceGray 1 <FF00>] >>", inverted,
       "/CCITTFaxDecode", 300},
      {"<< /Width 600 /Height 600 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 <203080F0E0A0>] "
       "/Filter /CCITTFaxDecode " +
           g4Parms + " >>",
       g4, "/CCITTFaxDecode", 300},
      {fvtest::ImageDict(n, n, 1, "/Decode [1 0]"), inverted, "/CCITTFaxDecode", 300},
      {"<< /Width 600 /Height 600 /ImageMask true /Decode [1 0] >>", bits, "/CCITTFaxDecode", 300},
      {fvtest::ImageDict(n, n, 8, "/Decode [1 0]"), fvtest::ScanPixels(n, n, 8), "/DCTDecode", 200},
      // /ColorTransform: meaningless for one component; 0 shows the coded
      // YCbCr values as RGB, which the new JPEG must show the same.
      {fvtest::ImageDict(n, n, 8, "/Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>"),
       fvtest::JpegOf(fvtest::ScanPixels(n, n, 8), n, n, 8), "/DCTDecode", 200},
      {fvtest::ImageDict(n, n, 24, "/Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>"),
       fvtest::JpegOf(fvtest::ScanPixels(n, n, 24), n, n, 24), "/DCTDecode", 200},
      {fvtest::ImageDict(n, n, 24, "/Filter /DCTDecode /DecodeParms [<< /ColorTransform 1 >>]"),
       fvtest::JpegOf(fvtest::ScanPixels(n, n, 24), n, n, 24), "/DCTDecode", 200},
  };
  // Each case gets its own 1-inch page, so the case index plus 1 is its page.
  for (const TCase& c : cases) doc.Page(fvtest::PlaceImage(doc.Image(c.Dict, c.Data), 0, 0, 72, 72), 72, 72);
  doc.Write(dir / "in.pdf");

  const TOptimizeParams params = ShrinkParams();
  const std::string out = Optimized(dir / "in.pdf", dir / "out.pdf", &params);
  std::map<int, fvtest::TPlacedImage> byPage;
  for (const auto& image : fvtest::ImagesOf(out)) byPage[image.Page] = image;
  QPDF shrunk;
  shrunk.processFile(out.c_str());
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(shrunk).getAllPages();
  // At 72 dpi each 1-inch page renders to 72 x 72 pixels.
  const auto before = fvtest::RenderGrey(dir / "in.pdf", 72), after = fvtest::RenderGrey(out, 72);
  ASSERT_EQ(after.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Dict);
    const int page = static_cast<int>(i) + 1;
    EXPECT_EQ(byPage[page].Filter, cases[i].Filter);
    EXPECT_EQ(byPage[page].Width, cases[i].Width);
    // The colour space and /Decode array stay with the samples they describe.
    const std::map<std::string, QPDFObjectHandle> images =
        pages[i].getAttribute("/Resources", false).getKey("/XObject").getDictAsMap();
    ASSERT_EQ(images.size(), 1u);
    QPDFObjectHandle image = images.begin()->second;
    // The dictionary as written, parsed back. A key absent from both unparses to null on both
    // sides and still compares equal.
    QPDFObjectHandle original = QPDFObjectHandle::parse(cases[i].Dict);
    for (const char* key : {"/ColorSpace", "/Decode", "/ImageMask"})
      EXPECT_EQ(image.getDict().getKey(key).unparseResolved(), original.getKey(key).unparseResolved()) << key;
    // Each page must render within a mean grey difference of 8.
    EXPECT_LT(fvtest::MeanDifference(before[i], after[i]), 8);
  }
}

TEST(Optimize, KeepsImagesItCannotHandleSafely) {
  fvtest::TTempDir dir;
  fvtest::TContentPdf doc;
  const int n = 600;  // 600 dpi on a 1-inch page: far above every threshold
  const std::string grey = fvtest::ScanPixels(n, n, 8), rgb = fvtest::ScanPixels(n, n, 24);
  // A four-component ICC colour space resource, used by the seventh image.
  const std::string icc4 = doc.IccColorSpace("/C4", 4);
  const std::vector<std::pair<std::string, std::string>> images = {
      {fvtest::ImageDict(n, n, 8, "/Decode [1 -1]"), grey},
      {"<< /Width 4800 /Height 600 /BitsPerComponent 1 /ColorSpace /DeviceGray /SMask " +
           doc.Ref(doc.Image(fvtest::ImageDict(10, 10, 8), std::string(100, 'x'))) + " >>",
       grey},
      {fvtest::ImageDict(n, n, 8, "/Filter /DCTDecode /DecodeParms << /ColorTransform 0 /Unknown 1 >>"),
       fvtest::JpegOf(grey, n, n, 8)},
      {"<< /Width 600 /Height 600 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 255 " +
           doc.Ref(doc.Image("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "x")) + "] >>",
       grey},
      {"<< /Width 300 /Height 600 /BitsPerComponent 16 /ColorSpace /DeviceGray >>", grey},
      {fvtest::ImageDict(n, n, 32), fvtest::ScanPixels(n, n, 32)},
      {"<< /Width 150 /Height 600 /BitsPerComponent 8 /ColorSpace " + icc4 + " >>", grey},
      {"<< /Width 600 /Height 200 /BitsPerComponent 8 /ColorSpace /Lab >>", grey},
      {fvtest::ImageDict(n, n, 24, "/Mask [0 10 0 10 0 10]"), rgb},
  };
  // Each image sits on its own 1-inch page at 600 dpi, well above every minimum, so only a refusal
  // keeps it at full size.
  for (const auto& [dict, data] : images) doc.Page(fvtest::PlaceImage(doc.Image(dict, data), 0, 0, 72, 72), 72, 72);
  doc.Write(dir / "in.pdf");

  const TOptimizeParams params = ShrinkParams();
  auto pdf = fvtest::OpenInLibrary(dir / "in.pdf");
  ASSERT_TRUE(pdf->Optimize(0x4278, &params));
  ASSERT_TRUE(pdf->OpenOutputFile(dir / "out.pdf"));
  ASSERT_TRUE(pdf->CloseFile());
  const auto before = fvtest::ImagesOf(dir / "in.pdf"), after = fvtest::ImagesOf(dir / "out.pdf");
  std::map<int, fvtest::TPlacedImage> kept;
  // Images 1 pixel wide, such as the palette lookup stream, are not drawn and are left out.
  for (const auto& image : after)
    if (image.Width > 1) kept[image.Page] = image;
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(images[i].first);
    const int page = static_cast<int>(i) + 1;
    ASSERT_TRUE(kept.count(page));
    EXPECT_EQ(kept[page].Filter,
              images[i].first.find("/DCTDecode") != std::string::npos ? "/DCTDecode" : "/FlateDecode");
    // Reads the number after "/Width " from the dictionary text: the offset 7 skips the name and
    // one space.
    EXPECT_EQ(kept[page].Width, std::stoi(images[i].first.substr(images[i].first.find("/Width") + 7)));
  }
  // Kept images must render the same as before.
  ExpectSameLook(dir / "in.pdf", dir / "out.pdf", 0.01);
}

namespace {

// The progress callbacks are plain functions, so the record they fill is reached through this
// global. It is set only while a test runs.
std::vector<std::pair<int, int>>* Calls = nullptr;
int32_t OnInit(const void* Data, int32_t Type, int32_t Max) {
  // The data pointer must be the one handed to SetProgressProc.
  EXPECT_EQ(Data, Calls);
  // The type is negated so these entries cannot be mistaken for page numbers, which start at 1.
  Calls->push_back({-Type, Max});
  return 0;
}
int32_t OnPage(const void*, int32_t Page) {
  Calls->push_back({Page, 0});
  return 0;
}

}  // namespace

TEST(Optimize, ReportsThePagePhaseOnlyWhileOptimizing) {
  fvtest::TTempDir dir;
  fvtest::TContentPdf doc;
  for (int i = 0; i < 3; ++i)
    doc.Page(
        fvtest::PlaceImage(doc.Image(fvtest::ImageDict(600, 600, 8), fvtest::ScanPixels(600, 600, 8)), 0, 0, 72, 72),
        72, 72);
  doc.Write(dir / "in.pdf");
  for (bool withParams : {true, false}) {
    SCOPED_TRACE(withParams);
    std::vector<std::pair<int, int>> calls;
    Calls = &calls;
    auto pdf = fvtest::OpenInLibrary(dir / "in.pdf");
    pdf->SetProgressProc(&calls, OnInit, OnPage);
    std::string text;
    // Text extraction and rendering must not report progress; only Optimize may.
    pdf->ExtractText(1, 7, nullptr, text);
    pdf->RenderPageToImage(1, "", 72, 0, 0, 0, pxfGray, 1, ifmJPEG);
    EXPECT_TRUE(calls.empty());
    const TOptimizeParams params = ShrinkParams();
    ASSERT_TRUE(pdf->Optimize(withParams ? 0x4278 : 0x60, withParams ? &params : nullptr));
    // One init call with a maximum of 3, then pages 1 to 3 in order, whether or not params are
    // given.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{-3, 3}, {1, 0}, {2, 0}, {3, 0}}));
    Calls = nullptr;
  }
}

namespace {

// Deflates through a qpdf pipeline into a string. finish() flushes the compressor before the
// string is read.
std::string Deflated(const std::string& Data) {
  std::string out;
  Pl_String sink("deflated", nullptr, out);
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
  flate.finish();
  return out;
}

std::vector<int>* PagesSeen = nullptr;
std::thread::id* CallingThread = nullptr;
int32_t OnAnyInit(const void*, int32_t, int32_t) { return 0; }
int32_t OnPageOnCallingThread(const void*, int32_t Page) {
  // A page reported from any thread other than the caller's adds -1, which breaks the expected
  // sequence.
  if (std::this_thread::get_id() != *CallingThread) PagesSeen->push_back(-1);
  PagesSeen->push_back(Page);
  return 0;
}

}  // namespace

TEST(Optimize, WritesTheSameFileWhateverTheThreadCount) {
  fvtest::TTempDir dir;
  fvtest::TContentPdf doc;
  // Every kind the threads work on, several pages ahead of the one reported:
  // JPEG, unfiltered, predictor-coded Flate and 1-bit images of different sizes.
  for (int i = 0; i < 4; ++i) {
    // Sizes 400, 440, 480 and 520 px on 1-inch pages give four pages per step, 16 in all.
    const int n = 400 + 40 * i;
    auto fill = [&](const std::string& im) { doc.Page(fvtest::PlaceImage(im, 0, 0, 72, 72), 72, 72); };
    fill(doc.Image(fvtest::ImageDict(n, n, 24, "/Filter /DCTDecode"),
                   fvtest::JpegOf(fvtest::ScanPixels(n, n, 24), n, n, 24)));
    fill(doc.Image(fvtest::ImageDict(n, n, 8), fvtest::ScanPixels(n, n, 8)));
    // The 1-bit image is 3n px, 1200 to 1560 dpi, so it too lies far above its minimum.
    fill(doc.Image(fvtest::ImageDict(3 * n, 3 * n, 1), fvtest::ScanPixels(3 * n, 3 * n, 1)));
    std::string rows;  // PNG "up" predictor rows: a tag byte, then differences to the row above
    const std::string pixels = fvtest::ScanPixels(n, n, 8);
    for (int y = 0; y < n; ++y) {
      rows.push_back(2);
      for (int x = 0; x < n; ++x)
        rows.push_back(static_cast<char>(pixels[y * n + x] - (y ? pixels[(y - 1) * n + x] : 0)));
    }
    fill(doc.Image(
        fvtest::ImageDict(n, n, 8,
                          "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns " + std::to_string(n) + " >>"),
        Deflated(rows)));
  }
  doc.Write(dir / "in.pdf");

  const TOptimizeParams params = ShrinkParams();
  std::vector<std::string> files;
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    SetOptimizeThreads(threads);
    std::vector<int> pages;
    std::thread::id self = std::this_thread::get_id();
    PagesSeen = &pages;
    CallingThread = &self;
    auto pdf = fvtest::OpenInLibrary(dir / "in.pdf");
    pdf->SetProgressProc(nullptr, OnAnyInit, OnPageOnCallingThread);
    EXPECT_TRUE(pdf->Optimize(0x4278, &params));
    const std::string out = dir / ("out" + std::to_string(threads) + ".pdf");
    EXPECT_TRUE(pdf->OpenOutputFile(out));
    EXPECT_TRUE(pdf->CloseFile());
    PagesSeen = nullptr;
    // Page by page, in order, on the thread that called.
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    files.push_back(fvtest::ReadFileBytes(out));
  }
  SetOptimizeThreads(0);
  // Running with 1 and with 8 threads must give byte-identical files.
  EXPECT_TRUE(files[0] == files[1]);
  // Every image was shrunk, the predictor-coded ones too.
  for (const auto& image : fvtest::ImagesOf(dir / "out8.pdf")) EXPECT_LE(image.Width, 300) << image.Page;
  ExpectSameLook(dir / "in.pdf", dir / "out8.pdf", 6);
}

TEST(Optimize, LosslessWorkMergesStreamsAndDropsUnusedResources) {
  fvtest::TTempDir dir;
  fvtest::TContentPdf doc;
  const std::string pixels = fvtest::ScanPixels(600, 600, 8);
  // a and b hold identical data in two objects.
  const std::string a = doc.Image(fvtest::ImageDict(600, 600, 8), pixels);
  const std::string b = doc.Image(fvtest::ImageDict(600, 600, 8), pixels);
  // Named in the shared resources but drawn on no page.
  const std::string unused = doc.Image(fvtest::ImageDict(600, 600, 24), fvtest::ScanPixels(600, 600, 24));
  doc.Page(fvtest::PlaceImage(a, 0, 0, 72, 72), 72, 72);
  doc.Page(fvtest::PlaceImage(b, 0, 0, 72, 72), 72, 72);
  doc.Write(dir / "in.pdf");

  const std::string out = Optimized(dir / "in.pdf", dir / "out.pdf", nullptr);
  const auto images = fvtest::ImagesOf(out);
  ASSERT_EQ(images.size(), 2u);  // the unused colour image is gone
  // The duplicate images are merged into one object.
  EXPECT_EQ(images[0].Object, images[1].Object);
  EXPECT_EQ(images[0].Width, 600);  // lossless: no resampling
  // The output must be under half the input size.
  EXPECT_LT(fvtest::ReadFileBytes(out).size() * 2, fvtest::ReadFileBytes(dir / "in.pdf").size());
  ExpectSameLook(dir / "in.pdf", out, 0.01);
}
