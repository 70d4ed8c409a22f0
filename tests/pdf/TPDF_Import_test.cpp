// Import into a document: pages, what an empty document takes over, passwords,
// damaged files.
#include "PdfFixtures.h"
#include "PdfInspect.h"
#include "TestPaths.h"

#include "TPDF.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

using namespace dynapdf;
using namespace fvtest;

namespace {

// Imports Files in order (each at DestPage, 0 = append) into a new document and writes Out.
void Assemble(const std::vector<std::pair<std::string, int>>& Files, const std::string& Out) {
  // Imports every file into a fresh TPDF, closing each import file before the next, and opens the
  // output only once all imports are done.
  TPDF Pdf;
  ASSERT_TRUE(Pdf.CreateNewPDF(""));
  Pdf.SetImportFlags(ifImportAll);
  Pdf.SetImportFlags2(if2Rewrite);
  for (auto& [File, Dest] : Files) {
    ASSERT_GE(Pdf.OpenImportFile(File, 0, ""), 0) << File;
    // Dest 0 becomes one past the last page, so the pages are appended: after a three-page import,
    // 0 turns into 4.
    ASSERT_GE(Pdf.ImportPDFFile(Dest ? Dest : Pdf.GetPageCount() + 1, 1.0, 1.0), 0) << File;
    Pdf.CloseImportFile();
  }
  ASSERT_TRUE(Pdf.OpenOutputFile(Out));
  ASSERT_TRUE(Pdf.CloseFile());
  // CloseFile writes and closes the document, so none may remain open afterwards.
  EXPECT_FALSE(Pdf.HaveOpenDoc());
}

// Returns the string value of Key in the trailer's /Info dictionary; a missing /Info, a missing
// key or a non-string value all give "<absent>".
std::string InfoOf(QPDF& Pdf, const std::string& Key) {
  auto V = Pdf.getTrailer().getKey("/Info").getKeyIfDict(Key);
  return V.isString() ? V.getUTF8Value() : "<absent>";
}

}  // namespace

// One file into an empty document: besides the pages, the information entries, XMP metadata,
// outlines, page labels and form field must be carried over.
TEST(TPDFImport, EmptyDocumentTakesOverWhatARewriteKeeps) {
  TTempDir Dir;
  TPdfBuilder()
      .TextPage("Seite eins")
      .TextPage("Seite zwei")
      .TextFieldPage("Name", "Erika", true)
      .Info("/Title", "Prüfbericht")
      .Info("/Author", "Jürgen")
      .Info("/Company", "Kestrin")
      .Metadata("<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>")
      .Outline("Anfang", 1)
      .Outline("Formular", 3)
      .PageLabel(1, 'r')
      .PageLabel(3, 'D', "F-")
      .Write(Dir / "in.pdf");
  Assemble({{Dir / "in.pdf", 1}}, Dir / "out.pdf");

  auto Out = LoadPdf(Dir / "out.pdf");
  ASSERT_EQ(Out->getAllPages().size(), 3u);
  EXPECT_EQ(InfoOf(*Out, "/Title"), "Prüfbericht");
  EXPECT_EQ(InfoOf(*Out, "/Author"), "Jürgen");
  EXPECT_EQ(InfoOf(*Out, "/Company"), "Kestrin");
  EXPECT_TRUE(Out->getRoot().getKey("/Metadata").isStream());

  QPDFOutlineDocumentHelper Outlines(*Out);
  auto Top = Outlines.getTopLevelOutlines();
  ASSERT_EQ(Top.size(), 2u);
  EXPECT_EQ(Top[1].getTitle(), "Formular");
  // Comparing object and generation numbers checks that the outline targets the third page object
  // itself, not merely a page with the same content.
  EXPECT_EQ(Top[1].getDestPage().getObjGen(), Out->getAllPages()[2].getObjGen());

  QPDFPageLabelDocumentHelper Labels(*Out);
  // qpdf's page index is zero-based: 1 is the second page, still in the roman range that begins at
  // the first page, and 2 is the third page, where the range with prefix F- begins.
  EXPECT_EQ(Labels.getLabelForPage(1).getKey("/S").getName(), "/r");
  EXPECT_EQ(Labels.getLabelForPage(2).getKey("/P").getUTF8Value(), "F-");

  QPDFAcroFormDocumentHelper Form(*Out);
  auto Fields = Form.getFormFields();
  ASSERT_EQ(Fields.size(), 1u);
  EXPECT_EQ(Fields[0].getValueAsString(), "Erika");
  // The field's widget must still sit on the third page.
  EXPECT_EQ(Form.getWidgetAnnotationsForPage(Out->getAllPages()[2]).size(), 1u);

  EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));
  EXPECT_EQ(PdfText(Dir / "out.pdf", 2), "Seite zwei");
}

// Entries set on the new document before the import, even an empty one, are not replaced by the
// source's values.
TEST(TPDFImport, InformationSetBeforeTheImportWins) {
  TTempDir Dir;
  TPdfBuilder().TextPage("x").Info("/Producer", "Fremd").Info("/Author", "Quelle").Write(Dir / "in.pdf");
  TPDF Pdf;
  Pdf.CreateNewPDF("");
  Pdf.SetDocInfo(diProducer, "Kestrin Software Folivant");
  Pdf.SetDocInfo(diAuthor, "");  // set, though empty: not filled by the import
  ASSERT_GE(Pdf.OpenImportFile(Dir / "in.pdf", 0, ""), 0);
  ASSERT_GE(Pdf.ImportPDFFile(1, 1.0, 1.0), 0);
  // GetDocInfo points V at the stored value; V is reused for the second query.
  const char* V = nullptr;
  Pdf.GetDocInfo(diProducer, V);
  EXPECT_STREQ(V, "Kestrin Software Folivant");
  Pdf.GetDocInfo(diAuthor, V);
  EXPECT_STREQ(V, "");
}

// Pages are inserted before Dest, so Dest 2 places B1 and B2 between A1 and A2; a Dest past the
// end, here 99, appends just like 4.
TEST(TPDFImport, PagesGoBeforeTheDestinationPageOrAfterTheLast) {
  TTempDir Dir;
  TPdfBuilder().TextPage("A1").TextPage("A2").TextPage("A3").Info("/Title", "A").Write(Dir / "a.pdf");
  TPdfBuilder().TextPage("B1").TextPage("B2").Info("/Title", "B").Outline("B", 1).Write(Dir / "b.pdf");
  struct {
    int Dest;
    std::vector<std::string> Pages;
  } Cases[] = {
      {1, {"B1", "B2", "A1", "A2", "A3"}},
      {2, {"A1", "B1", "B2", "A2", "A3"}},
      {4, {"A1", "A2", "A3", "B1", "B2"}},
      {99, {"A1", "A2", "A3", "B1", "B2"}},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Dest);
    // a.pdf goes into the empty document and so provides the title; b.pdf then meets a document
    // that already has pages.
    Assemble({{Dir / "a.pdf", 1}, {Dir / "b.pdf", C.Dest}}, Dir / "out.pdf");
    // PdfText counts pages from 1, hence I + 1.
    for (size_t I = 0; I < C.Pages.size(); ++I) EXPECT_EQ(PdfText(Dir / "out.pdf", int(I) + 1), C.Pages[I]);
    // A non-empty document takes only the pages.
    auto Out = LoadPdf(Dir / "out.pdf");
    EXPECT_EQ(InfoOf(*Out, "/Title"), "A");
    EXPECT_FALSE(Out->getRoot().hasKey("/Outlines"));
  }
}

// Fields of both files must end up in the output's one form; values are compared as a set, so
// their order does not matter.
TEST(TPDFImport, FormFieldsOfLaterFilesJoinTheForm) {
  TTempDir Dir;
  TPdfBuilder().TextFieldPage("Eins", "1", true).Write(Dir / "a.pdf");
  TPdfBuilder().TextFieldPage("Zwei", "2", true).Write(Dir / "b.pdf");
  Assemble({{Dir / "a.pdf", 1}, {Dir / "b.pdf", 0}}, Dir / "out.pdf");
  auto Out = LoadPdf(Dir / "out.pdf");
  QPDFAcroFormDocumentHelper Form(*Out);
  std::set<std::string> Values;
  for (auto& F : Form.getFormFields()) Values.insert(F.getValueAsString());
  EXPECT_EQ(Values, (std::set<std::string>{"1", "2"}));
  EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));
}

// Seven pages with images of 1, 8, 24 and 32 bits, a JPEG scan, a G4 TIFF scan and a mixed page;
// each must render identically before and after the import.
TEST(TPDFImport, ImagesSurviveAndRenderAlike) {
  TTempDir Dir;
  TPdfBuilder()
      .ImagePage(TRawImage::Pattern(120, 90, 1), 100)
      .ImagePage(TRawImage::Pattern(120, 90, 8), 100)
      .ImagePage(TRawImage::Pattern(120, 90, 24), 100)
      .ImagePage(TRawImage::Pattern(120, 90, 32), 100)
      .ScannedPage(EncodeJpeg(TRawImage::Pattern(160, 120, 24), 150), 150)
      .ScannedPage(EncodeG4Tiff(TRawImage::Pattern(160, 120, 1), 150), 150)
      .MixedImagePage(100, 60, 100)
      .Write(Dir / "in.pdf");
  Assemble({{Dir / "in.pdf", 1}}, Dir / "out.pdf");
  EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));
  for (int P = 1; P <= 7; ++P) {
    SCOPED_TRACE(P);
    const std::string Before = RenderPage(Dir / "in.pdf", P);
    // Requiring more than 100 bytes keeps two empty renders from matching.
    EXPECT_GT(Before.size(), 100u);
    EXPECT_EQ(RenderPage(Dir / "out.pdf", P), Before);
  }
}

TEST(TPDFImport, SameFileTwiceGivesTwoPages) {
  TTempDir Dir;
  TPdfBuilder().TextPage("Einmal").Write(Dir / "a.pdf");
  TPDF Pdf;
  Pdf.CreateNewPDF(Dir / "out.pdf");
  ASSERT_GE(Pdf.OpenImportFile(Dir / "a.pdf", 0, ""), 0);
  // The import file stays open, so its page can be imported twice: first at 1, then at 2, after
  // the first copy.
  ASSERT_EQ(Pdf.ImportPDFFile(1, 1.0, 1.0), 1);
  ASSERT_EQ(Pdf.ImportPDFFile(2, 1.0, 1.0), 1);
  Pdf.CloseImportFile();
  EXPECT_EQ(Pdf.GetPageCount(), 2);
  ASSERT_TRUE(Pdf.CloseFile());
  EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));
  EXPECT_EQ(PdfText(Dir / "out.pdf", 2), "Einmal");
}

TEST(TPDFImport, Passwords) {
  TTempDir Dir;
  TPdfBuilder().TextPage("Geheim").Encrypt("", "owner").Write(Dir / "owner.pdf");
  TPdfBuilder().TextPage("Geheim").Encrypt("user", "owner").Write(Dir / "user.pdf");

  // Owner password only: opens, imports, and is written without encryption.
  Assemble({{Dir / "owner.pdf", 1}}, Dir / "out.pdf");
  EXPECT_FALSE(LoadPdf(Dir / "out.pdf")->isEncrypted());
  EXPECT_EQ(PdfText(Dir / "out.pdf", 1), "Geheim");

  TPDF Pdf;
  Pdf.CreateNewPDF("");
  // Without the user password opening fails, and IsWrongPwd recognises the code as a password
  // failure.
  const int32_t Rc = Pdf.OpenImportFile(Dir / "user.pdf", 0, "");
  EXPECT_LT(Rc, 0);
  EXPECT_TRUE(Pdf.IsWrongPwd(Rc));
  EXPECT_LT(Pdf.ImportPDFFile(1, 1.0, 1.0), 0);  // nothing is open
  // The same file opens once the user password is given.
  EXPECT_GE(Pdf.OpenImportFile(Dir / "user.pdf", 0, "user"), 0);
}

TEST(TPDFImport, DamagedAndUnreadableFiles) {
  TTempDir Dir;
  TPdfBuilder().TextPage("Erste").TextPage("Zweite").Write(Dir / "cut.pdf");
  // Without its end (startxref, %%EOF): the cross-reference is found by scanning.
  const std::string Whole = ReadFileBytes(Dir / "cut.pdf");
  // The last occurrence of "xref" is the one inside startxref, so the file now ends just after
  // "start", without the offset and %%EOF.
  TruncateFile(Dir / "cut.pdf", Whole.rfind("xref"));
  std::vector<std::string> Warnings;
  TPDF Pdf;
  // A lambda without captures converts to the plain function pointer the callback takes; Data
  // carries the vector instead.
  Pdf.SetOnErrorProc(&Warnings, [](const void* Data, int32_t, const char* Msg, int32_t) {
    static_cast<std::vector<std::string>*>(const_cast<void*>(Data))->push_back(Msg);
    return 0;
  });
  Pdf.CreateNewPDF("");
  ASSERT_GE(Pdf.OpenImportFile(Dir / "cut.pdf", 0, ""), 0);
  // Both pages of the cut file are still imported.
  EXPECT_EQ(Pdf.ImportPDFFile(1, 1.0, 1.0), 2);
  EXPECT_FALSE(Warnings.empty());             // the repair is reported...
  EXPECT_EQ(Pdf.GetErrLogMessageCount(), 0);  // ...but is no error

  TPdfBuilder().TextPage("x").Write(Dir / "stub.pdf");
  TruncateFile(Dir / "stub.pdf", 20);
  std::ofstream(Dir / "text.pdf") << "kein PDF";
  for (const char* Name : {"stub.pdf", "text.pdf", "missing.pdf"}) {
    SCOPED_TRACE(Name);
    const int32_t Rc = Pdf.OpenImportFile(Dir / Name, 0, "");
    EXPECT_LT(Rc, 0);
    EXPECT_FALSE(Pdf.IsWrongPwd(Rc));
  }
  // Each of the three failed opens adds one entry and the repair added none, hence 3.
  EXPECT_EQ(Pdf.GetErrLogMessageCount(), 3);
}

// 300 files are imported one by one while the soft limit on open descriptors is 64.
TEST(TPDFImport, HundredsOfOnePageFilesNeedFewDescriptors) {
  TTempDir Dir;
  constexpr int Files = 300;
  for (int I = 1; I <= Files; ++I)
    TPdfBuilder().TextPage("Seite " + std::to_string(I)).Write(Dir / ("p" + std::to_string(I) + ".pdf"));
  // The closed sources are read only when the document is written; with one
  // descriptor each they would exceed this limit several times over.
  rlimit Old{};
  getrlimit(RLIMIT_NOFILE, &Old);
  rlimit Low = Old;
  // Only the soft limit is lowered, so it can be set back to Old afterwards.
  Low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Low), 0);
  bool Written = false;
  {
    TPDF Pdf;
    Pdf.CreateNewPDF(Dir / "out.pdf");
    for (int I = 1; I <= Files; ++I) {
      ASSERT_GE(Pdf.OpenImportFile(Dir / ("p" + std::to_string(I) + ".pdf"), 0, ""), 0) << I;
      ASSERT_EQ(Pdf.ImportPDFFile(I, 1.0, 1.0), 1);
      Pdf.CloseImportFile();
    }
    // The result is kept and asserted only after the limit is restored, with the TPDF destroyed at
    // the end of the block before that, so a failed write does not leave later tests at 64
    // descriptors.
    Written = Pdf.CloseFile();
  }
  setrlimit(RLIMIT_NOFILE, &Old);
  ASSERT_TRUE(Written);
  EXPECT_EQ(LoadPdf(Dir / "out.pdf")->getAllPages().size(), size_t(Files));
  EXPECT_EQ(PdfText(Dir / "out.pdf", 1), "Seite 1");
  EXPECT_EQ(PdfText(Dir / "out.pdf", Files), "Seite 300");
}

TEST(TPDFImport, InheritedPageAttributesAreKept) {
  TTempDir Dir;
  TPdfBuilder().TextPage("Quer", 400, 300).Write(Dir / "plain.pdf");
  {
    // Move size, rotation and resources up to the page tree's root.
    auto Pdf = LoadPdf(Dir / "plain.pdf");
    QPDFObjectHandle Page = Pdf->getAllPages()[0];
    QPDFObjectHandle Root = Pdf->getRoot().getKey("/Pages");
    // With /MediaBox and /Resources removed from the page, the output page can only get them
    // through inheritance from the root.
    for (const char* Key : {"/MediaBox", "/Resources"}) {
      Root.replaceKey(Key, Page.getKey(Key));
      Page.removeKey(Key);
    }
    Root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    const std::string In = Dir / "in.pdf";  // the writer keeps the name's pointer
    QPDFWriter W(*Pdf, In.c_str());
    W.write();
  }
  Assemble({{Dir / "in.pdf", 1}}, Dir / "out.pdf");
  auto Out = LoadPdf(Dir / "out.pdf");
  QPDFObjectHandle Page = Out->getAllPages()[0];
  EXPECT_EQ(Page.getKey("/MediaBox").unparseResolved(), "[ 0 0 400 300 ]");
  EXPECT_EQ(Page.getKey("/Rotate").getIntValue(), 90);
  EXPECT_EQ(PdfText(Dir / "out.pdf", 1), "Quer");
  // Rendering must match the source pixel for pixel, rotation included.
  EXPECT_EQ(RenderPage(Dir / "out.pdf", 1), RenderPage(Dir / "in.pdf", 1));
}
