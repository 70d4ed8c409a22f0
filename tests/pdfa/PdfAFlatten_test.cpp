// Pages whose look depends on transparency, or whose content exceeds the
// limits, are flattened into an opaque image with invisible text: after the
// conversion they look as before, their text can still be extracted, and the
// file passes the rule check. Pages that only seem transparent stay as they are.
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfAChangedPage_fixture.h"
#include "PdfFixtures.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <sstream>

using namespace FolivantProcessor;
using fvtest::TTempDir;
using fvtest::WriteChangedPage;
using QOH = QPDFObjectHandle;

namespace {

// A highlight of a quarter opacity over the text line, from the graphics state /GS1.
void HighlightOverText(QPDF& Doc, QOH Page, const std::string& GraphicsState) {
  // Registers GraphicsState as /GS1 in the page's ExtGState resources, then appends content that
  // uses it to fill a yellow 200 by 30 rectangle at 60,760, over the first text line.
  fvtest::Sub(Page.getKey("/Resources"), "/ExtGState").replaceKey("/GS1", QOH::parse(GraphicsState));
  fvtest::AddContent(Doc, Page, "q /GS1 gs 1 0.9 0 rg 60 760 200 30 re f Q");
}

// Every conversion in this file must succeed and leave an empty list of rule violations, so a
// failing check shows its findings joined into the message.
std::string Convert(const TTempDir& Dir, const std::string& In) {
  const std::string Out = Dir / "out.pdf";
  EXPECT_TRUE(PDFA::ConvertToPdfA(In, Out, rtl::TStringList()));
  EXPECT_EQ(fvtest::Joined(fvtest::PdfA1Violations(Out)), "");
  return Out;
}

// The images the first page paints directly.
int PageImages(const std::string& Pdf) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  // Only the page's own /XObject resources are counted; each entry whose /Subtype is /Image adds
  // one and forms add nothing.
  QOH XObjects = QOH(Doc.getAllPages().at(0)).getKey("/Resources").getKey("/XObject");
  int N = 0;
  if (XObjects.isDictionary())
    for (auto Item : XObjects.ditems()) N += Item.second.getDict().getKey("/Subtype").isNameAndEquals("/Image");
  return N;
}

// Grey rendering of page 1 at 72 dpi: one byte per point, rows from the top.
struct TGrey {
  // Filled from the PGM header read by RenderGrey.
  int Width = 0, Height = 0;
  std::string Pixels;
  // Pixels darker than mid-grey in the PDF rectangle (bottom-left origin).
  int DarkIn(int X0, int Y0, int X1, int Y1) const {
    int N = 0;
    // Rows run from the top, so the PDF band Y0 to Y1 becomes rows Height-Y1 up to Height-Y0-1;
    // for a page 842 points high, 760 to 790 covers rows 52 to 81. Each pixel below 128 counts as
    // dark.
    for (int Y = Height - Y1; Y < Height - Y0; ++Y)
      for (int X = X0; X < X1; ++X) N += static_cast<unsigned char>(Pixels[static_cast<size_t>(Y) * Width + X]) < 128;
    return N;
  }
};

TGrey RenderGrey(const std::string& Pdf) {
  TGrey G;
  // Without an output root pdftoppm writes a binary PGM of page 1 to standard output; at 72 dpi
  // one pixel is one point, which DarkIn relies on.
  const std::string Pgm = fvtest::RunCommand("pdftoppm -r 72 -gray -f 1 -l 1 " + fvtest::ShellQuote(Pdf));
  std::istringstream In(Pgm);
  std::string Magic;
  int Max = 0;
  In >> Magic >> G.Width >> G.Height >> Max;
  // Skips the single whitespace byte after the maximum grey value; the pixel bytes start right
  // after it.
  In.get();
  G.Pixels.assign(std::istreambuf_iterator<char>(In), {});
  EXPECT_EQ(Magic, "P5");
  // One byte per pixel holds only while the maximum grey value stays below 256.
  EXPECT_EQ(G.Pixels.size(), static_cast<size_t>(G.Width) * G.Height);
  return G;
}

}  // namespace

// A Multiply blend at 0.25 opacity inside a transparency group makes the page's look depend on
// transparency, so it has to be flattened.
TEST(PdfAFlatten, TextUnderATranslucentHighlightStaysVisibleAndExtractable) {
  TTempDir Dir;
  WriteChangedPage(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    HighlightOverText(Doc, Page, "<< /Type /ExtGState /ca 0.25 /BM /Multiply >>");
    Page.replaceKey("/Group", QOH::parse("<< /S /Transparency /CS /DeviceRGB >>"));
  });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  const TGrey Before = RenderGrey(Dir / "in.pdf"), After = RenderGrey(Out);
  const int TextInk = Before.DarkIn(60, 760, 260, 790);
  // Guards that the band really holds text ink, so the comparison below means something.
  ASSERT_GT(TextInk, 20);
  // After flattening the text band may differ by at most a quarter of its original dark pixels.
  EXPECT_NEAR(After.DarkIn(60, 760, 260, 790), TextInk, TextInk / 4);
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Out, 1, 50), 2.0);
  // Exactly one image: the opaque picture that replaces the page.
  EXPECT_EQ(PageImages(Out), 1);
  EXPECT_NE(fvtest::TextOf(Out).find("Visible text"), std::string::npos) << fvtest::TextOf(Out);
  // The words lie where they were: extracted from the top line, they are still there.
  const std::string Area = fvtest::RunCommand("pdftotext -x 60 -y 40 -W 200 -H 40 " + fvtest::ShellQuote(Out) + " -");
  EXPECT_NE(Area.find("Visible text"), std::string::npos) << Area;
}

// The square annotation is translucent through /CA 0.3; the conversion must paint it into the page
// image and drop it, while the opaque link stays.
TEST(PdfAFlatten, TranslucentAnnotationIsPaintedIntoThePage) {
  TTempDir Dir;
  WriteChangedPage(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    // Appearance stream of the square: a yellow fill over the whole 200 by 30 box, drawn at /Rect
    // over the text line.
    QOH Ap = Doc.newStream(std::string("1 1 0 rg 0 0 200 30 re f"));
    Ap.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    Ap.getDict().replaceKey("/BBox", QOH::parse("[0 0 200 30]"));
    QOH Annot = QOH::parse(
        "<< /Type /Annot /Subtype /Square /Rect [60 760 260 790] /F 4 /CA 0.3 /C [1 1 0] /NM (Translucent) >>");
    Annot.replaceKey("/AP", QOH::newDictionary());
    Annot.getKey("/AP").replaceKey("/N", Ap);
    QOH Link = QOH::parse("<< /Type /Annot /Subtype /Link /Rect [60 600 100 620] /Border [0 0 0] /Dest [0 /Fit] >>");
    QOH Annots = QOH::newArray();
    Annots.appendItem(Doc.makeIndirectObject(Annot));
    Annots.appendItem(Doc.makeIndirectObject(Link));
    Page.replaceKey("/Annots", Annots);
  });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  const TGrey Before = RenderGrey(Dir / "in.pdf"), After = RenderGrey(Out);
  const int TextInk = Before.DarkIn(60, 760, 260, 790);
  EXPECT_NEAR(After.DarkIn(60, 760, 260, 790), TextInk, TextInk / 4);
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Out, 1, 50), 2.0);
  QPDF Doc;
  Doc.processFile(Out.c_str());
  QOH Annots = QOH(Doc.getAllPages().at(0)).getKey("/Annots");
  ASSERT_TRUE(Annots.isArray());
  ASSERT_EQ(Annots.getArrayNItems(), 1);  // the link stays a link
  EXPECT_TRUE(Annots.getArrayItem(0).getKey("/Subtype").isNameAndEquals("/Link"));
}

// A 90 degree /Rotate and a /CropBox smaller than the page must both carry over into the flattened
// page.
TEST(PdfAFlatten, RotatedPageKeepsItsLookAndItsText) {
  TTempDir Dir;
  WriteChangedPage(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    HighlightOverText(Doc, Page, "<< /Type /ExtGState /ca 0.4 >>");
    Page.replaceKey("/Rotate", QOH::newInteger(90));
    Page.replaceKey("/CropBox", QOH::parse("[20 30 580 820]"));
  });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  EXPECT_EQ(PageImages(Out), 1);
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Out, 1, 50), 2.0);
  EXPECT_NE(fvtest::TextOf(Out).find("Visible text"), std::string::npos) << fvtest::TextOf(Out);
}

std::string Repeat(const std::string& S, int N) {
  std::string Out;
  for (int I = 0; I < N; ++I) Out += S;
  return Out;
}

// One content fragment and the name gtest shows for it.
struct TLimitCase {
  std::string Name;
  std::string Content;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TLimitCase& C, std::ostream* Out) { *Out << C.Name; }

class ContentBeyondLimits : public testing::TestWithParam<TLimitCase> {};

TEST_P(ContentBeyondLimits, FlattensThePage) {
  TTempDir Dir;
  const std::string Content = GetParam().Content;
  // Only the extra content from the case is added; the page has no transparency, so the limits
  // alone must cause the flattening.
  WriteChangedPage(Dir / "in.pdf", [&](QPDF& Doc, QOH Page) { fvtest::AddContent(Doc, Page, Content); });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  EXPECT_EQ(PageImages(Out), 1);
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Out, 1, 50), 2.0);
  EXPECT_NE(fvtest::TextOf(Out).find("Visible text"), std::string::npos);
}

// Each fragment goes past one PDF/A-1 content limit: 30 nested q, a real of 40000.5, the integer
// 4294967296, and a name 130 bytes long. The last lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    PdfA, ContentBeyondLimits,
    testing::Values(TLimitCase{"SaveNesting", Repeat("q ", 30) + "0 0 1 rg 100 100 50 50 re f " + Repeat("Q ", 30)},
                    TLimitCase{"Real", "q 0 0 1 rg 100 100 m 40000.5 100 l 100 200 l f Q"},
                    TLimitCase{"Integer", "q 0 0 1 rg 4294967296 100 m 100 100 l 100 200 l f Q"},
                    TLimitCase{"Name", "/" + std::string(130, 'N') + " BMC 0 0 1 rg 100 100 50 50 re f EMC"}),
    [](const testing::TestParamInfo<TLimitCase>& I) { return I.param.Name; });

// Opacity 1, Normal blend and /SMask /None change nothing even inside a transparency group, so the
// page must stay as it is.
TEST(PdfAFlatten, TransparencyThatChangesNothingLeavesThePageAsItIs) {
  TTempDir Dir;
  WriteChangedPage(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    HighlightOverText(Doc, Page, "<< /Type /ExtGState /ca 1 /CA 1.0 /BM /Normal /SMask /None >>");
    Page.replaceKey("/Group", QOH::parse("<< /S /Transparency /CS /DeviceRGB >>"));
  });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  // No image means the page was not flattened, and the render tolerance is tighter than for
  // flattened pages.
  EXPECT_EQ(PageImages(Out), 0);
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Out, 1, 50), 0.5);
}
