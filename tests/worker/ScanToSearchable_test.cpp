// A scanned page on its whole way: rendered from the input, recognised by the
// worker, and written as a searchable one-page PDF.
#include "PdfFixtures.h"
#include "PipelineHarness.h"

#include "SysUtils.h"
#include "TPDF.h"

#include <gtest/gtest.h>

using namespace Lumetra::Pipeline;

namespace {

const char* const Words[] = {"Rechnung", "Kästen", "gestern", "bezahlt"};

// An image of German text as a scanner would deliver it: a text page rendered to
// an image file, in the given class.
std::string ScanOfText(dynapdf::TPDFPixFormat PixFmt, int Dpi) {
  fvtest::TTempDir Dir;
  fvtest::TPdfBuilder B;
  B.TextPage("Die Rechnung über fünf Kästen\nwurde gestern pünktlich bezahlt.", 300, 120);
  B.Write(Dir / "text.pdf");
  dynapdf::TPDF Pdf;
  Pdf.CreateNewPDF("");
  EXPECT_GE(Pdf.OpenImportFile(Dir / "text.pdf", 0, ""), 0);
  EXPECT_GE(Pdf.ImportPDFFile(1, 1.0, 1.0), 0);
  Pdf.CloseImportFile();
  const bool Bilevel = PixFmt == dynapdf::pxf1Bit;
  EXPECT_TRUE(Pdf.RenderPageToImage(1, "", Dpi, 0, 0, dynapdf::rfOcrPage, PixFmt, Bilevel ? 3 : 1,
                                    Bilevel ? dynapdf::ifmTIFF : dynapdf::ifmJPEG));
  size_t Size = 0;
  const uint8_t* Bytes = Pdf.GetImageBuffer(Size);
  std::string Image(reinterpret_cast<const char*>(Bytes), Size);
  Pdf.FreeImageBuffer();
  return Image;
}

}  // namespace

TEST(ScanToSearchable, ScannedPagesBecomeSearchablePages) {
  fvtest::TTempDir Dir;
  fvtest::TPdfBuilder Scans;
  Scans.ScannedPage(ScanOfText(dynapdf::pxf1Bit, 300), 300).ScannedPage(ScanOfText(dynapdf::pxfRGB, 200), 200);
  Scans.Write(Dir / "scan.pdf");

  TOcrPipelineOptions O;
  O.OcrLanguages = "deu";
  O.KeepTextPages = true;  // a scan has no text: both pages are rendered
  fvtest::TPipelineHarness H(O, 2);
  {
    dynapdf::TPDF Pdf;
    Pdf.CreateNewPDF("");
    ASSERT_GE(Pdf.OpenImportFile(Dir / "scan.pdf", 0, ""), 0);
    ASSERT_EQ(Pdf.ImportPDFFile(1, 1.0, 1.0), 2);
    Pdf.CloseImportFile();
    fvtest::TOcrPdfPipelineTestAccess::RenderPages(H.Pipeline(), Pdf);
  }
  H.CloseQueue();
  H.RunWorker();
  ASSERT_EQ(H.Failure(), "");

  for (int Page : {1, 2}) {
    SCOPED_TRACE(Page);
    const TPageResult* R = H.Result(Page);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->Kind, prOCR);
    const std::string Text = fvtest::RunCommand("pdftotext -enc UTF-8 " + fvtest::ShellQuote(R->PdfFile) + " -");
    for (const char* Word : Words) EXPECT_NE(Text.find(Word), std::string::npos) << Word << " in:\n" << Text;
  }
  const std::string Images = fvtest::RunCommand("pdfimages -list " + fvtest::ShellQuote(H.Result(1)->PdfFile));
  EXPECT_NE(Images.find("ccitt"), std::string::npos) << Images;
  EXPECT_NE(fvtest::RunCommand("pdfimages -list " + fvtest::ShellQuote(H.Result(2)->PdfFile)).find("jpeg"),
            std::string::npos);
}
