// ParseContent reports each image a page draws with its decoded pixel depth.
#include "ImageFixtures.h"
#include "PdfFixtures.h"
#include "TPDF.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace dynapdf;

namespace {

// Points at the vector of the running DepthsOf call and is null between calls.
std::vector<uint32_t>* Collected = nullptr;

int32_t Collect(const void*, TPDFImage& Image) {
  // Records only the decoded depth of each reported image, in the order they are drawn.
  Collected->push_back(Image.BitsPerPixel);
  return 0;
}

// Builds a one-page document with Setup, parses page 1 and answers the depths reported.
std::vector<uint32_t> DepthsOf(const std::function<std::string(fvtest::TPdfBuilder&)>& Setup) {
  fvtest::TTempDir dir;
  fvtest::TPdfBuilder doc;
  // The single page's content is whatever Setup returns; Setup may also add resources to the
  // builder.
  doc.ContentPage(Setup(doc));
  doc.Write(dir / "in.pdf");
  auto pdf = fvtest::OpenInLibrary(dir / "in.pdf");
  std::vector<uint32_t> depths;
  Collected = &depths;
  // Zero-initialised, so InsertImage is the only callback set.
  TPDFParseInterface stack{};
  stack.InsertImage = Collect;
  // ParseContent works on the page EditPage opened, and EndPage closes it again.
  EXPECT_TRUE(pdf->EditPage(1));
  EXPECT_GE(pdf->ParseContent(pdf.get(), stack, pfImagesOnly), 0);
  pdf->EndPage();
  Collected = nullptr;
  return depths;
}

// Draws the image as a 100 x 100 pt square at 10, 10.
std::string Draw(const std::string& Name) { return fvtest::PlaceImage(Name, 10, 10, 100, 100); }

// An 8 x 1 image over a two-entry palette with the given lookup table.
std::string Palette1Bit(const std::string& Lookup, const std::string& Base = "/DeviceRGB") {
  // A hival of 1 gives two palette entries, so the image takes one byte of data: 8 pixels of 1
  // bit.
  return "<< /Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace [/Indexed " + Base + " 1 " + Lookup + "] >>";
}

struct TDepthCase {
  const char* Name;
  std::function<std::string(fvtest::TPdfBuilder&)> Setup;
  std::vector<uint32_t> Expected;
};

}  // namespace

// Depths are those of the decoded pixels, not of the stored samples. An indexed 8-bit image over
// RGB reports 24. A 1-bit palette counts as 1 only if it holds black and white.
TEST(ParseContent, ReportsDecodedDepthPerImageDrawn) {
  const std::string grey = fvtest::ScanPixels(4, 4, 8), rgb = fvtest::ScanPixels(4, 4, 24);
  const std::vector<TDepthCase> cases = {
      {"text only", [](auto&) { return std::string("BT /F1 12 Tf 72 720 Td (Hallo) Tj ET"); }, {}},
      {"1-bit", [](auto& d) { return Draw(d.Image(fvtest::ImageDict(8, 2, 1), std::string(2, '\x0f'))); }, {1}},
      {"image mask",
       [](auto& d) {
         return Draw(d.Image("<< /Width 8 /Height 2 /BitsPerComponent 1 /ImageMask true >>", std::string(2, '\0')));
       },
       {1}},
      {"CCITT",
       [](auto& d) {
         return Draw(
             d.Image("<< /Width 8 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray "
                     "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 >> >>",
                     std::string(4, '\0')));
       },
       {1}},
      {"grey", [&](auto& d) { return Draw(d.Image(fvtest::ImageDict(4, 4, 8), grey)); }, {8}},
      {"RGB", [&](auto& d) { return Draw(d.Image(fvtest::ImageDict(4, 4, 24), rgb)); }, {24}},
      {"indexed over RGB",
       [](auto& d) {
         return Draw(
             d.Image("<< /Width 2 /Height 1 /BitsPerComponent 8 "
                     "/ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] >>",
                     std::string("\x00\x01", 2)));
       },
       {24}},
      // A scanner's 1-bit page as a two-entry palette: black and white in either
      // order over any base is 1-bit; other colours, or more bits, are not.
      {"black/white palette over RGB",
       [](auto& d) { return Draw(d.Image(Palette1Bit("<000000FFFFFF>"), "\x0f")); },
       {1}},
      {"white/black palette over grey",
       [](auto& d) { return Draw(d.Image(Palette1Bit("<FF00>", "/DeviceGray"), "\x0f")); },
       {1}},
      {"white/black palette over CMYK",
       [](auto& d) { return Draw(d.Image(Palette1Bit("<00000000000000FF>", "/DeviceCMYK"), "\x0f")); },
       {1}},
      {"black/white palette in a lookup stream",
       [](auto& d) {
         // The lookup table is a stream holding two three-byte entries, referred to from the
         // palette instead of written inline.
         const std::string table =
             d.Ref(d.Image("<< /Width 1 /Height 1 /BitsPerComponent 8 >>", std::string("\0\0\0\xff\xff\xff", 6)));
         return Draw(d.Image(Palette1Bit(table), "\x0f"));
       },
       {1}},
      {"red/white palette", [](auto& d) { return Draw(d.Image(Palette1Bit("<FF0000FFFFFF>"), "\x0f")); }, {24}},
      {"black/black palette", [](auto& d) { return Draw(d.Image(Palette1Bit("<000000000000>"), "\x0f")); }, {24}},
      {"black/white palette at 8 bits",
       [](auto& d) {
         return Draw(
             d.Image("<< /Width 8 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>",
                     std::string(8, '\1')));
       },
       {24}},
      {"CMYK", [](auto& d) { return Draw(d.Image(fvtest::ImageDict(2, 2, 32), fvtest::ScanPixels(2, 2, 32))); }, {32}},
      {"ICC grey",
       [&](auto& d) {
         // One component gives an 8-bit depth, as with /DeviceGray.
         const std::string cs = d.IccColorSpace("/CS0", 1);
         return Draw(d.Image("<< /Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace " + cs + " >>", grey));
       },
       {8}},
      {"inline ICC RGB through a named colour space",
       [](auto& d) {
         // Only the colour-space resource is needed here; the inline image names it as /CS0.
         d.IccColorSpace("/CS0", 3);
         return std::string("q 100 0 0 100 10 10 cm BI /W 1 /H 1 /CS /CS0 /BPC 8 ID \x10\x20\x30 EI Q");
       },
       {24}},
      {"inline grey image",
       [](auto&) { return std::string("q 100 0 0 100 10 10 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x20\x30\x40 EI Q"); },
       {8}},
      {"inline image mask",
       [](auto&) { return std::string("q 100 0 0 100 10 10 cm BI /W 8 /H 1 /IM true ID \xF0 EI Q"); },
       {1}},
      {"RGB and 1-bit on one page",
       [&](auto& d) {
         // Depths follow drawing order: RGB first, then 1-bit.
         return Draw(d.Image(fvtest::ImageDict(4, 4, 24), rgb)) +
                Draw(d.Image(fvtest::ImageDict(8, 2, 1), std::string(2, '\x0f')));
       },
       {24, 1}},
      {"form drawn twice reports its image per draw",
       [&](auto& d) {
         // The form's image is reported once for each time the form is drawn.
         const std::string form = d.Form(Draw(d.Image(fvtest::ImageDict(4, 4, 24), rgb)));
         return form + " Do " + form + " Do";
       },
       {24, 24}},
  };
  for (const TDepthCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DepthsOf(c.Setup), c.Expected);
  }
}

TEST(ParseContent, FormThatDrawsItselfEnds) {
  // The form's content names itself: the shared resources make /Fm2 draw /Fm2.
  const auto depths = DepthsOf([](fvtest::TPdfBuilder& d) {
    const std::string im = d.Image(fvtest::ImageDict(4, 4, 8), fvtest::ScanPixels(4, 4, 8));
    const std::string form = d.Form(Draw(im) + " /Fm2 Do");
    // The self-reference depends on the form getting the name /Fm2.
    EXPECT_EQ(form, "/Fm2");
    return form + " Do";
  });
  EXPECT_EQ(depths, std::vector<uint32_t>{8});
}

TEST(ParseContent, FailsWithoutOpenPage) {
  fvtest::TTempDir dir;
  fvtest::TPdfBuilder doc;
  doc.ContentPage("");
  doc.Write(dir / "in.pdf");
  auto pdf = fvtest::OpenInLibrary(dir / "in.pdf");
  TPDFParseInterface stack{};
  stack.InsertImage = Collect;
  // With no page opened by EditPage and a null first argument, ParseContent must fail with a
  // negative result.
  EXPECT_LT(pdf->ParseContent(nullptr, stack, pfImagesOnly), 0);
}
