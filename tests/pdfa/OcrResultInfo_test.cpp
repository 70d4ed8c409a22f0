// The document information of the processor's PDF/A results, from a real OCR
// job: the title is the input's, and an input without one gives a result
// without one, not the title of the one-page searchable PDFs.
#include "PdfA1Checks_fixture.h"
#include "PdfFixtures.h"
#include "ProcessRunner.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

using fvtest::TTempDir;

namespace {

std::string Title(const std::string& Pdf) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  QPDFObjectHandle V = Doc.getTrailer().getKey("/Info").getKeyIfDict("/Title");
  return V.isString() ? V.getUTF8Value() : "<absent>";
}

}  // namespace

TEST(OcrResultInfo, TheTitleIsTheInputsOrNone) {
  const std::pair<const char*, const char*> Cases[] = {{"", "<absent>"}, {"Lieferschein 4702", "Lieferschein 4702"}};
  for (auto& [InputTitle, Expected] : Cases) {
    SCOPED_TRACE(InputTitle);
    TTempDir Job;
    fvtest::TPdfBuilder Input;
    Input.ScannedPage(fvtest::EncodeJpeg(fvtest::TRawImage::Pattern(400, 560, 8), 100), 100);
    if (*InputTitle) Input.Info("/Title", InputTitle);
    Input.Write(Job / "input.pdf");
    // OCR with shrinking in place: the OCR result and its second conversion.
    ASSERT_EQ(0, fvtest::RunProcessor({"-workdir=" + Job.Path(), "-ocr=1", "-compress=1", "-override=1"}))
        << fvtest::ReadFileBytes(Job / "result.txt");
    EXPECT_EQ(Expected, Title(Job / "ocr.pdf"));
    const auto Findings = fvtest::PdfA1Violations(Job / "ocr.pdf");
    EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
    EXPECT_EQ("<absent>", Title(Job / "output.pdf"));  // converted again with an empty list
  }
}
