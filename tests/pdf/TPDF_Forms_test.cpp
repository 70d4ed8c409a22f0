// Flattening form fields into page content.
#include "PdfFixtures.h"
#include "PdfInspect.h"
#include "TestPaths.h"

#include "TPDF.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

using namespace dynapdf;
using namespace fvtest;

namespace {

// Adds a link annotation to page 1 and, if asked, sets /NeedAppearances.
void AddLinkAndFlag(const std::string& In, const std::string& Out, bool NeedAppearances) {
  // Relies on page 1 already having an /Annots array and, when NeedAppearances is set, on the root
  // holding an /AcroForm dictionary; the link is added as an indirect object.
  auto Pdf = LoadPdf(In);
  QPDFObjectHandle Page = Pdf->getAllPages()[0];
  QPDFObjectHandle Link = Pdf->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [72 72 200 90] /Border [0 0 0] "
                              "/A << /S /URI /URI (https://example.org) >> >>"));
  Page.getKey("/Annots").appendItem(Link);
  if (NeedAppearances)
    Pdf->getRoot().getKey("/AcroForm").replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
  // Out.c_str() must stay valid until write() finishes; Out is the caller's string and outlives W.
  QPDFWriter W(*Pdf, Out.c_str());
  W.write();
}

}  // namespace

// After FlattenForm the form must be gone from the catalog and the widget from the page, the link
// must stay, and the field value must appear as page text, also when the field had no appearance
// stream.
TEST(TPDFForms, FieldsBecomePageContentOtherAnnotationsStay) {
  TTempDir Dir;
  struct {
    const char* Name;
    bool WithAppearance;
    bool NeedAppearances;
  } Cases[] = {
      {"with appearance", true, false}, {"without appearance", false, false}, {"viewer asked to redraw", true, true}};
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPdfBuilder().TextFieldPage("Name", "Erika Mustermann", C.WithAppearance).Write(Dir / "form.pdf");
    AddLinkAndFlag(Dir / "form.pdf", Dir / "in.pdf", C.NeedAppearances);

    TPDF Pdf;
    Pdf.CreateNewPDF(Dir / "out.pdf");
    ASSERT_GE(Pdf.OpenImportFile(Dir / "in.pdf", 0, ""), 0);
    ASSERT_GE(Pdf.ImportPDFFile(1, 1.0, 1.0), 0);
    Pdf.CloseImportFile();
    EXPECT_TRUE(Pdf.FlattenForm());
    ASSERT_TRUE(Pdf.CloseFile());

    auto Out = LoadPdf(Dir / "out.pdf");
    EXPECT_FALSE(Out->getRoot().hasKey("/AcroForm"));
    QPDFObjectHandle Page = Out->getAllPages()[0];
    QPDFObjectHandle Annots = Page.getKey("/Annots");
    ASSERT_TRUE(Annots.isArray());
    // One entry left: the widget was removed and only the link remains.
    ASSERT_EQ(Annots.getArrayNItems(), 1);
    EXPECT_EQ(Annots.getArrayItem(0).getKey("/Subtype").getName(), "/Link");
    EXPECT_EQ(PdfText(Dir / "out.pdf", 1), "Formular Erika Mustermann");
    EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));
  }
}

// FlattenForm fails without a document but succeeds on one that has no form, leaving its text as
// it was.
TEST(TPDFForms, NothingToFlatten) {
  TTempDir Dir;
  TPdfBuilder().TextPage("Ohne Formular").Write(Dir / "in.pdf");
  TPDF Pdf;
  EXPECT_FALSE(Pdf.FlattenForm());  // no document
  Pdf.CreateNewPDF(Dir / "out.pdf");
  ASSERT_GE(Pdf.OpenImportFile(Dir / "in.pdf", 0, ""), 0);
  ASSERT_GE(Pdf.ImportPDFFile(1, 1.0, 1.0), 0);
  EXPECT_TRUE(Pdf.FlattenForm());
  ASSERT_TRUE(Pdf.CloseFile());
  EXPECT_EQ(PdfText(Dir / "out.pdf", 1), "Ohne Formular");
}
