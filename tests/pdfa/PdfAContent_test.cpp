// Content the conversion rewrites: rendering intents, interpolated inline
// images, 16-bit images, optional content that is off and hidden annotations.
// The converted page must look as the source did and pass the rule check.
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfAChangedPage_fixture.h"
#include "PdfA1Sources_fixture.h"
#include "PdfFixtures.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>

using namespace FolivantProcessor;
using fvtest::AddContent;
using fvtest::Sub;
using fvtest::TTempDir;
using fvtest::WriteChangedPage;
using QOH = QPDFObjectHandle;

namespace {

// Decodes through qpdf's generalized filters, so the tests search the content operators as text
// rather than compressed bytes.
std::string Bytes(QOH Stream) {
  auto B = Stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

// The decoded content of the first page, its streams joined.
std::string PageContent(const std::string& Pdf) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  QOH Contents = QOH(Doc.getAllPages().at(0)).getKey("/Contents");
  // A single stream is returned as it is. Otherwise /Contents is read as an array, and its streams
  // are joined with newlines so tokens from adjacent streams cannot run together.
  if (Contents.isStream()) return Bytes(Contents);
  std::string All;
  for (auto S : Contents.aitems()) All += Bytes(S) + "\n";
  return All;
}

std::string Convert(const TTempDir& Dir, const std::string& In) {
  const std::string Out = Dir / "out.pdf";
  // EXPECT rather than ASSERT is used here, so a failed conversion or a leftover rule violation is
  // reported while the caller still gets the output path.
  EXPECT_TRUE(PDFA::ConvertToPdfA(In, Out, rtl::TStringList()));
  EXPECT_EQ(fvtest::Joined(fvtest::PdfA1Violations(Out)), "");
  return Out;
}

}  // namespace

struct TContentRuleCase {
  std::string Name;
  std::function<void(QPDF&, QOH)> Change;
  std::string Forbidden;  // must not be left in the page's content
};
// Lets gtest print a case by its name in failure messages.
void PrintTo(const TContentRuleCase& C, std::ostream* Out) { *Out << C.Name; }

class ContentRules : public testing::TestWithParam<TContentRuleCase> {};

TEST_P(ContentRules, AreRewrittenWithoutChangingTheLook) {
  TTempDir Dir;
  // Each case alters the plain page through its Change callback. The output is then checked three
  // ways: the forbidden token is gone from the content, the page text survives, and the rendering
  // stays close to the source.
  WriteChangedPage(Dir / "in.pdf", GetParam().Change);
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  // On failure the whole page content is printed, so the leftover token can be seen in context.
  EXPECT_EQ(PageContent(Out).find(GetParam().Forbidden), std::string::npos) << PageContent(Out);
  EXPECT_NE(fvtest::TextOf(Out).find("Visible text"), std::string::npos);
  // The source and the output must render nearly alike; the limit here is 1.0, against 0.5 in the
  // layer test.
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Out, 1, 50), 1.0);
}

// The last argument names each instance after its case, for example
// PdfA/ContentRules.AreRewrittenWithoutChangingTheLook/UnknownIntent.
INSTANTIATE_TEST_SUITE_P(
    PdfA, ContentRules,
    testing::Values(TContentRuleCase{"UnknownIntent",
                                     [](QPDF& Doc, QOH Page) {
                                       // /Vivid is not a PDF rendering intent, so the ri operand
                                       // has to be rewritten. The blue square gives the render
                                       // comparison something to measure.
                                       AddContent(Doc, Page, "/Vivid ri 0 0 1 rg 100 100 50 50 re f");
                                     },
                                     "/Vivid"},
                    TContentRuleCase{"InterpolatedInlineImage",
                                     [](QPDF& Doc, QOH Page) {
                                       // Two 2 x 1 grey inline images, one with the abbreviated
                                       // key /I and one with the full /Interpolate. The forbidden
                                       // string is "true", so neither flag may stay true in the
                                       // output.
                                       AddContent(
                                           Doc, Page,
                                           "q 80 0 0 40 100 300 cm BI /W 2 /H 1 /CS /G /BPC 8 /I true ID \x20\xE0 EI Q "
                                           "q 80 0 0 40 200 300 cm BI /W 2 /H 1 /CS /G /BPC 8 /Interpolate true ID "
                                           "\x20\xE0 EI Q");
                                     },
                                     "true"},
                    TContentRuleCase{"LzwInlineImage",
                                     [](QPDF& Doc, QOH Page) {
                                       // Four grey samples are compressed by the fixture's LZW
                                       // encoder, and the newline separates the binary data from
                                       // EI. The image must come out without /LZW.
                                       AddContent(Doc, Page,
                                                  "q 80 0 0 40 100 300 cm BI /W 4 /H 1 /CS /G /BPC 8 /F /LZW ID " +
                                                      fvtest::LzwEncode("\x20\xE0\x60\x20") + "\nEI Q");
                                     },
                                     "/LZW"}),

    [](const testing::TestParamInfo<TContentRuleCase>& I) { return I.param.Name; });

TEST(PdfAContent, GraphicsStateIntentBecomesAValidOne) {
  TTempDir Dir;
  WriteChangedPage(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    // Sub creates /ExtGState in the page resources when it is absent. The unknown intent sits in
    // the state's /RI here, not in the content stream.
    Sub(Page.getKey("/Resources"), "/ExtGState").replaceKey("/G1", QOH::parse("<< /Type /ExtGState /RI /Vivid >>"));
    AddContent(Doc, Page, "/G1 gs 0 0 1 rg 100 100 50 50 re f");
  });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  QPDF Doc;
  Doc.processFile(Out.c_str());
  QOH GS = QOH(Doc.getAllPages().at(0)).getKey("/Resources").getKey("/ExtGState").getKey("/G1");
  // The unknown intent must be replaced by /RelativeColorimetric, not merely dropped, for this
  // check to pass.
  EXPECT_TRUE(GS.getKey("/RI").isNameAndEquals("/RelativeColorimetric")) << GS.unparse();
}

TEST(PdfAContent, SixteenBitImageKeepsItsLookWithEightBits) {
  TTempDir Dir;
  WriteChangedPage(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    // A horizontal RGB ramp with distinct high and low bytes, and an inverted grey one.
    std::string Rgb, Grey;
    for (int Y = 0; Y < 16; ++Y)
      for (int X = 0; X < 64; ++X) {
        // Each pixel gets three 16-bit samples, high byte first. The high byte rises with X by 4,
        // 8 and 12 per channel, modulo 256, and the low byte stays 0x5A. At X = 40 the high bytes
        // are 160, 64 (320 mod 256) and 224 (480 mod 256).
        for (int C = 0; C < 3; ++C) Rgb += {static_cast<char>(X * 4 * (C + 1) % 256), static_cast<char>(0x5A)};
        // The grey high byte is X * 4, at most 252 for X = 63, with low byte 0xA5. 16 rows of 64
        // pixels give 2048 grey bytes and 6144 RGB bytes.
        Grey += {static_cast<char>(X * 4), static_cast<char>(0xA5)};
      }
    QOH Im = Doc.newStream(Rgb);
    Im.getDict().replaceKey("/Subtype", QOH::newName("/Image"));
    Im.getDict().replaceKey("/Width", QOH::newInteger(64));
    Im.getDict().replaceKey("/Height", QOH::newInteger(16));
    Im.getDict().replaceKey("/ColorSpace", QOH::newName("/DeviceRGB"));
    Im.getDict().replaceKey("/BitsPerComponent", QOH::newInteger(16));
    QOH G = Doc.newStream(Grey);
    G.getDict().replaceKey("/Subtype", QOH::newName("/Image"));
    G.getDict().replaceKey("/Width", QOH::newInteger(64));
    G.getDict().replaceKey("/Height", QOH::newInteger(16));
    G.getDict().replaceKey("/ColorSpace", QOH::newName("/DeviceGray"));
    G.getDict().replaceKey("/BitsPerComponent", QOH::newInteger(16));
    // The inverting decode array means the render comparison also covers an image whose samples
    // map backwards.
    G.getDict().replaceKey("/Decode", QOH::parse("[1 0]"));
    Sub(Page.getKey("/Resources"), "/XObject").replaceKey("/Im1", Im);
    Sub(Page.getKey("/Resources"), "/XObject").replaceKey("/Im2", G);
    // Both images are drawn at 400 x 200 points, so a wrong sample reduction shows clearly in the
    // render difference.
    AddContent(Doc, Page, "q 400 0 0 200 100 300 cm /Im1 Do Q q 400 0 0 200 100 50 cm /Im2 Do Q");
  });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  QPDF Doc;
  Doc.processFile(Out.c_str());
  // Every XObject left in the page resources must have 8 bits per component; the resource name is
  // printed on failure.
  for (auto Item : QOH(Doc.getAllPages().at(0)).getKey("/Resources").getKey("/XObject").ditems())
    EXPECT_EQ(Item.second.getDict().getKey("/BitsPerComponent").getIntValue(), 8) << Item.first;
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Out, 1, 50), 1.0);
}

TEST(PdfAContent, ContentOfLayersThatAreOffIsRemovedAndTheRestKept) {
  TTempDir Dir;
  WriteChangedPage(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    // Two optional content groups. Only Off is listed in the default configuration's /OFF array,
    // so On stays visible.
    QOH Off = Doc.makeIndirectObject(QOH::parse("<< /Type /OCG /Name (Off) >>"));
    QOH On = Doc.makeIndirectObject(QOH::parse("<< /Type /OCG /Name (On) >>"));
    QOH Props = QOH::parse("<< /D << /OFF [] >> /OCGs [] >>");
    Props.getKey("/OCGs").appendItem(Off);
    Props.getKey("/OCGs").appendItem(On);
    Props.getKey("/D").getKey("/OFF").appendItem(Off);
    Doc.getRoot().replaceKey("/OCProperties", Props);
    // A membership dictionary that is visible only when every group is on.
    QOH AllOn = QOH::parse("<< /Type /OCMD /P /AllOn /OCGs [] >>");
    AllOn.getKey("/OCGs").appendItem(Off);
    AllOn.getKey("/OCGs").appendItem(On);
    // /L0, /L1 and /L2 are the property names that the BDC operators below refer to.
    QOH Properties = Sub(Page.getKey("/Resources"), "/Properties");
    Properties.replaceKey("/L0", Off);
    Properties.replaceKey("/L1", On);
    Properties.replaceKey("/L2", AllOn);
    // This form XObject is hidden by its own /OC entry rather than by marked content. It shares
    // the page resources so that /F1 resolves.
    QOH Form = Doc.newStream(std::string("BT /F1 12 Tf 72 500 Td (Hidden form) Tj ET"));
    Form.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    Form.getDict().replaceKey("/BBox", QOH::parse("[0 0 595 842]"));
    Form.getDict().replaceKey("/Resources", Page.getKey("/Resources"));
    Form.getDict().replaceKey("/OC", Off);
    Sub(Page.getKey("/Resources"), "/XObject").replaceKey("/Fm1", Form);
    // The /Span BMC section nested inside /L0 must go with it, so EMC pairs have to be matched.
    // /L2 is hidden because AllOn also needs Off. The text after all sections must stay.
    AddContent(Doc, Page,
               "/OC /L0 BDC BT /F1 12 Tf 72 600 Td (Secret) Tj ET /Span BMC 0 0 1 rg 0 0 50 50 re f EMC EMC "
               "/OC /L1 BDC BT /F1 12 Tf 72 580 Td (Layer on) Tj ET EMC "
               "/OC /L2 BDC BT /F1 12 Tf 72 560 Td (Both on) Tj ET EMC /Fm1 Do "
               "BT /F1 12 Tf 72 540 Td (After layers) Tj ET");
  });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  const std::string Text = fvtest::TextOf(Out);
  // Text from the off group, from the AllOn membership and from the hidden form must be gone,
  // while the other three lines remain.
  for (const char* Gone : {"Secret", "Both on", "Hidden form"}) EXPECT_EQ(Text.find(Gone), std::string::npos) << Gone;
  for (const char* Kept : {"Visible text", "Layer on", "After layers"})
    EXPECT_NE(Text.find(Kept), std::string::npos) << Kept;
  // A viewer honouring the layers shows what the converted page shows.
  EXPECT_LT(fvtest::RenderDifference(Dir / "in.pdf", Out, 1, 50), 0.5);
}

TEST(PdfAContent, HiddenAnnotationsAreRemovedNotShown) {
  TTempDir Dir;
  WriteChangedPage(Dir / "in.pdf", [](QPDF& Doc, QOH Page) {
    // A single group that the default configuration turns off, used only by the third annotation.
    QOH Off = Doc.makeIndirectObject(QOH::parse("<< /Type /OCG /Name (Off) >>"));
    QOH Props = QOH::parse("<< /D << /OFF [] >> /OCGs [] >>");
    Props.getKey("/OCGs").appendItem(Off);
    Props.getKey("/D").getKey("/OFF").appendItem(Off);
    Doc.getRoot().replaceKey("/OCProperties", Props);
    QOH Annots = QOH::newArray();
    // Flags: 2 hidden, 32 not viewed, 4 printed; the last one shows.
    for (const char* F : {"2", "36", "4 /OC", "4"}) {
      const std::string Flags(F);
      // substr(0, 2) takes the numeric flags ("4 /OC" gives "4 "), and the whole entry becomes
      // /NM, so the survivor can be identified by name.
      QOH A = QOH::parse("<< /Type /Annot /Subtype /Square /Rect [100 100 300 300] /C [1 0 0] /F " +
                         Flags.substr(0, 2) + " /NM (" + Flags + ") >>");
      // Only the "4 /OC" entry gets the off group: it is printed, but hidden by optional content.
      if (Flags.find("/OC") != std::string::npos) A.replaceKey("/OC", Off);
      Annots.appendItem(Doc.makeIndirectObject(A));
    }
    Page.replaceKey("/Annots", Annots);
  });
  const std::string Out = Convert(Dir, Dir / "in.pdf");
  QPDF Doc;
  Doc.processFile(Out.c_str());
  QOH Annots = QOH(Doc.getAllPages().at(0)).getKey("/Annots");
  ASSERT_TRUE(Annots.isArray());
  // Of the four annotations, only the one with flag 4 and no /OC may remain.
  ASSERT_EQ(Annots.getArrayNItems(), 1);
  EXPECT_EQ(Annots.getArrayItem(0).getKey("/NM").getUTF8Value(), "4");
}
