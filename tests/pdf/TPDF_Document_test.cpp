// Pages, document information, attachments and writing of a document.
#include "PdfFixtures.h"
#include "PdfInspect.h"
#include "TestPaths.h"

#include "TPDF.State.h"
#include "TPDF.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <sys/stat.h>

using namespace dynapdf;
using namespace fvtest;

namespace {

// A document in memory holding the pages of a file with the texts P1..Pn.
std::unique_ptr<TPDF> Pages(const TTempDir& Dir, int N) {
  // Every call writes the same "pages.pdf", so the most recent document owns it.
  TPdfBuilder B;
  for (int I = 1; I <= N; ++I) B.TextPage("P" + std::to_string(I));
  B.Write(Dir / "pages.pdf");
  auto Pdf = std::make_unique<TPDF>();
  // An empty name makes an in-memory document that has no output file yet.
  Pdf->CreateNewPDF("");
  EXPECT_GE(Pdf->OpenImportFile(Dir / "pages.pdf", 0, ""), 0);
  // Importing from page 1 returns the number of pages taken, which must be all N.
  EXPECT_EQ(Pdf->ImportPDFFile(1, 1.0, 1.0), N);
  Pdf->CloseImportFile();
  return Pdf;
}

std::string Texts(TPDF& Pdf, const std::string& Out) {
  // Writing the document lets the file be read back with the external tools; the page texts are
  // joined with single spaces, as in "P1 P3 P2 P4".
  EXPECT_TRUE(Pdf.OpenOutputFile(Out));
  EXPECT_TRUE(Pdf.CloseFile());
  std::string All;
  const int N = int(LoadPdf(Out)->getAllPages().size());
  for (int P = 1; P <= N; ++P) All += (P > 1 ? " " : "") + PdfText(Out, P);
  return All;
}

}  // namespace

TEST(TPDFPages, DeleteAndExchange) {
  TTempDir Dir;
  struct {
    const char* Name;
    std::function<void(TPDF&)> Edit;
    const char* Expected;
  } Cases[] = {
      {"delete first", [](TPDF& P) { EXPECT_EQ(P.DeletePage(1), 3); }, "P2 P3 P4"},
      {"delete last", [](TPDF& P) { EXPECT_EQ(P.DeletePage(4), 3); }, "P1 P2 P3"},
      {"pages behind shift down",
       [](TPDF& P) {
         // After P2 is deleted P3 moves to position 2, so the second call removes P3.
         P.DeletePage(2);
         P.DeletePage(2);
       },
       "P1 P4"},
      {"exchange neighbours", [](TPDF& P) { EXPECT_TRUE(P.ExchangePages(2, 3)); }, "P1 P3 P2 P4"},
      {"exchange first and last", [](TPDF& P) { EXPECT_TRUE(P.ExchangePages(4, 1)); }, "P4 P2 P3 P1"},
      {"exchange with itself", [](TPDF& P) { EXPECT_TRUE(P.ExchangePages(2, 2)); }, "P1 P2 P3 P4"},
      // The assembly's way of replacing page 2: append, swap into place, delete the original.
      {"replace by swap",
       [](TPDF& P) {
         // P1 P2 P3 P4 becomes P1 P4 P3 P2, and deleting page 4 then drops P2.
         EXPECT_TRUE(P.ExchangePages(2, 4));
         EXPECT_EQ(P.DeletePage(4), 3);
       },
       "P1 P4 P3"},
      {"out of range",
       [](TPDF& P) {
         EXPECT_LT(P.DeletePage(0), 0);
         EXPECT_LT(P.DeletePage(5), 0);
         EXPECT_FALSE(P.ExchangePages(1, 5));
         EXPECT_FALSE(P.EditPage(5));
         // Each of the four failed calls adds one log entry.
         EXPECT_EQ(P.GetErrLogMessageCount(), 4);
       },
       "P1 P2 P3 P4"},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh four-page document per case, so edits never carry over.
    auto Pdf = Pages(Dir, 4);
    C.Edit(*Pdf);
    EXPECT_EQ(Texts(*Pdf, Dir / "out.pdf"), C.Expected);
    EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));
  }
}

TEST(TPDFPages, EditedPageFollowsItsPage) {
  TTempDir Dir;
  auto Pdf = Pages(Dir, 3);
  // With no page open, EndPage fails.
  EXPECT_FALSE(Pdf->EndPage());
  ASSERT_TRUE(Pdf->EditPage(3));
  // Deleting a page in front of the edited one moves its index from 3 to 2.
  Pdf->DeletePage(1);
  EXPECT_EQ(Pdf->State().EditedPage, 2);
  Pdf->ExchangePages(1, 2);
  EXPECT_EQ(Pdf->State().EditedPage, 1);
  EXPECT_TRUE(Pdf->EndPage());
  // Closing the page resets the edited index to 0.
  EXPECT_EQ(Pdf->State().EditedPage, 0);
}

TEST(TPDFInfo, TextsRoundTrip) {
  TTempDir Dir;
  struct {
    TDocumentInfo Entry;
    const char* Key;
    std::string Value;
  } Cases[] = {
      {diTitle, "/Title", "Plain ASCII"},
      {diAuthor, "/Author", "Jürgen Weiß"},          // PDFDocEncoding
      {diSubject, "/Subject", "Ελληνικά – 漢字 😀"},  // UTF-16BE with a surrogate pair
      {diKeywords, "/Keywords", "a, b"},
      {diCreator, "/Creator", "Kestrin Software"},
      {diProducer, "/Producer", "Kestrin Software Folivant"},
      {diCompany, "/Company", "https://example.org"},
      {diCreationDate, "/CreationDate", "D:20240131120000+01'00'"},
  };
  TPDF Pdf;
  Pdf.CreateNewPDF(Dir / "out.pdf");
  const char* V = "stale";
  // A missing entry sets the pointer to null and replaces the old value.
  Pdf.GetDocInfo(diTitle, V);
  EXPECT_EQ(V, nullptr);
  for (auto& C : Cases) {
    ASSERT_TRUE(Pdf.SetDocInfo(C.Entry, C.Value));
    // The answer is the value's length in UTF-8 bytes, so non-ASCII entries count more than their
    // characters.
    ASSERT_EQ(Pdf.GetDocInfo(C.Entry, V), int32_t(C.Value.size()));
    EXPECT_EQ(std::string(V), C.Value);
  }
  ASSERT_TRUE(Pdf.CloseFile());
  auto Out = LoadPdf(Dir / "out.pdf");
  auto Info = Out->getTrailer().getKey("/Info");
  for (auto& C : Cases) EXPECT_EQ(Info.getKey(C.Key).getUTF8Value(), C.Value) << C.Key;
  // Stored as a reader expects: one byte per character where PDFDocEncoding fits.
  EXPECT_EQ(Info.getKey("/Author").getStringValue(), "J\xfcrgen Wei\xdf");
  // The bytes FE FF mark UTF-16BE, which the Subject needs for characters outside PDFDocEncoding.
  EXPECT_EQ(Info.getKey("/Subject").getStringValue().substr(0, 2), "\xfe\xff");
}

TEST(TPDFAttachments, EmbeddedAndAssociated) {
  TTempDir Dir;
  const std::string Xml = "<?xml version=\"1.0\"?>\n<FolivantScanprotokoll version=\"1\"/>\n";
  std::ofstream(Dir / "scan.xml", std::ios::binary) << Xml;
  std::ofstream(Dir / "big.txt", std::ios::binary) << std::string(20000, 'x');
  for (TCompressionLevel Level : {clNone, clMax}) {
    SCOPED_TRACE(Level);
    auto Pdf = Pages(Dir, 1);
    Pdf->SetCompressionLevel(Level);
    // The handle returned here is what AssociateEmbFile takes; a negative value means failure.
    const int32_t H = Pdf->AttachFile(Dir / "scan.xml", "scan.xml", false);
    ASSERT_GE(H, 0);
    EXPECT_TRUE(Pdf->AssociateEmbFile(adCatalog, -1, arAlternative, H));
    EXPECT_GE(Pdf->AttachFile(Dir / "big.txt", "Text", true), 0);
    EXPECT_LT(Pdf->AttachFile(Dir / "missing.xml", "x", false), 0);
    // 7 is no valid attachment handle, so the association is refused.
    EXPECT_FALSE(Pdf->AssociateEmbFile(adCatalog, -1, arAlternative, 7));
    ASSERT_TRUE(Pdf->OpenOutputFile(Dir / "out.pdf"));
    ASSERT_TRUE(Pdf->CloseFile());

    const std::string Out = Dir / "out.pdf";
    EXPECT_TRUE(QpdfCheckPasses(Out));
    const std::string List = RunCommand("qpdf --list-attachments " + ShellQuote(Out));
    EXPECT_NE(List.find("scan.xml"), std::string::npos) << List;
    EXPECT_EQ(RunCommand("qpdf --show-attachment=scan.xml " + ShellQuote(Out)), Xml);
    EXPECT_EQ(RunCommand("qpdf --show-attachment=big.txt " + ShellQuote(Out)), std::string(20000, 'x'));
    // Uncompressed means: the bytes stand in the file as they are.
    EXPECT_NE(ReadFileBytes(Out).find("FolivantScanprotokoll"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(Out).find(std::string(1000, 'x')), std::string::npos);

    auto Doc = LoadPdf(Out);
    auto AF = Doc->getRoot().getKey("/AF");
    ASSERT_TRUE(AF.isArray());
    // Two files are attached but only the associated one appears in /AF.
    ASSERT_EQ(AF.getArrayNItems(), 1);
    EXPECT_EQ(AF.getArrayItem(0).getKey("/AFRelationship").getName(), "/Alternative");
    EXPECT_EQ(AF.getArrayItem(0).getKey("/Desc").getUTF8Value(), "scan.xml");
    EXPECT_EQ(AF.getArrayItem(0).getKey("/F").getUTF8Value(), "scan.xml");
  }
}

TEST(TPDFWrite, OutputFiles) {
  TTempDir Dir;
  TPDF Pdf;
  // A fresh object has no document, so closing it and opening an output both fail.
  EXPECT_FALSE(Pdf.CloseFile());  // no document
  EXPECT_FALSE(Pdf.OpenOutputFile(Dir / "x.pdf"));
  // A missing directory fails creation and leaves no document open.
  EXPECT_FALSE(Pdf.CreateNewPDF(Dir / "no/such/dir/out.pdf"));
  EXPECT_FALSE(Pdf.HaveOpenDoc());

  // An in-memory document needs a named output before it can be written.
  auto Doc = Pages(Dir, 2);
  EXPECT_FALSE(Doc->OpenOutputFile(Dir / "no/such/dir/out.pdf"));
  // The file the document still reads from is not overwritten.
  EXPECT_FALSE(Doc->OpenOutputFile(Dir / "pages.pdf"));
  EXPECT_EQ(PdfText(Dir / "pages.pdf", 2), "P2");
  ASSERT_TRUE(Doc->OpenOutputFile(Dir / "out.pdf"));
  ASSERT_TRUE(Doc->CloseFile());
  EXPECT_FALSE(Doc->HaveOpenDoc());
  // CloseFile closes the document even when it succeeds, leaving 0 pages.
  EXPECT_EQ(Doc->GetPageCount(), 0);
  EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));

  // In memory without an output file: CloseFile fails and closes the document.
  auto Unnamed = Pages(Dir, 1);
  EXPECT_FALSE(Unnamed->CloseFile());
  EXPECT_FALSE(Unnamed->HaveOpenDoc());
}

TEST(TPDFWrite, CompressionAndPdfA1Structure) {
  TTempDir Dir;
  TPdfBuilder B;
  for (int I = 0; I < 3; ++I) B.TextPage("Seite " + std::to_string(I + 1));
  B.Metadata("<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'>XMPTEXT</x:xmpmeta><?xpacket end='w'?>");
  B.Write(Dir / "packed.pdf");
  // Uncompressed input: clNone keeps its streams as they are, clMax compresses them.
  RunCommand("qpdf --stream-data=uncompress " + ShellQuote(Dir / "packed.pdf") + " " + ShellQuote(Dir / "in.pdf"));
  struct {
    TCompressionLevel Level;
    bool PdfA1;
    bool ObjectStreams;
    bool PlainContent;
  } Cases[] = {{clNone, false, false, true}, {clMax, false, true, false}, {clMax, true, false, false}};
  for (auto& C : Cases) {
    // The digit added for PdfA1 separates the two clMax cases in the trace.
    SCOPED_TRACE(int(C.Level) * 10 + C.PdfA1);
    TPDF Pdf;
    Pdf.SetCompressionLevel(C.Level);
    Pdf.CreateNewPDF(Dir / "out.pdf");
    // Set after CreateNewPDF and before the import and close, so the writer sees it.
    Pdf.State().WritePdfA1 = C.PdfA1;
    ASSERT_GE(Pdf.OpenImportFile(Dir / "in.pdf", 0, ""), 0);
    ASSERT_GE(Pdf.ImportPDFFile(1, 1.0, 1.0), 0);
    Pdf.CloseImportFile();
    Pdf.SetDocInfo(diTitle, "T");  // a new, uncompressed-by-nature object
    ASSERT_TRUE(Pdf.CloseFile());
    const std::string Bytes = ReadFileBytes(Dir / "out.pdf");
    EXPECT_EQ(Bytes.find("/ObjStm") != std::string::npos, C.ObjectStreams);
    EXPECT_EQ(Bytes.find("/XRef") != std::string::npos, C.ObjectStreams);
    EXPECT_EQ(Bytes.find("(Seite 2) Tj") != std::string::npos, C.PlainContent);
    EXPECT_NE(Bytes.find("XMPTEXT"), std::string::npos);  // metadata stays readable
    if (C.PdfA1) {
      EXPECT_EQ(Bytes.substr(0, 8), "%PDF-1.4");
      EXPECT_NE(Bytes.find("/ID"), std::string::npos);
    }
    EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));
    EXPECT_EQ(PdfText(Dir / "out.pdf", 3), "Seite 3");
  }
}

TEST(TPDFErrors, LogAndCallback) {
  TTempDir Dir;
  struct TSeen {
    int Calls = 0;
    int32_t LastCode = 0;
  } Seen;
  TPDF Pdf;
  // The Data pointer given here comes back to the callback as a const void*, so it is cast back to
  // the TSeen.
  Pdf.SetOnErrorProc(&Seen, [](const void* Data, int32_t Code, const char*, int32_t) {
    auto* S = static_cast<TSeen*>(const_cast<void*>(Data));
    ++S->Calls;
    S->LastCode = Code;
    return 0;
  });
  EXPECT_EQ(Pdf.GetErrLogMessageCount(), 0);
  Pdf.CreateNewPDF("");
  EXPECT_LT(Pdf.OpenImportFile(Dir / "missing.pdf", 0, ""), 0);
  EXPECT_FALSE(Pdf.EditPage(1));
  // One entry for the failed import and one for EditPage; the callback runs once for each, and the
  // last code comes from EditPage.
  ASSERT_EQ(Pdf.GetErrLogMessageCount(), 2);
  EXPECT_EQ(Seen.Calls, 2);
  EXPECT_EQ(Seen.LastCode, E_INVALID_ARGUMENT);

  TPDFError Err{};
  Err.StructSize = sizeof(Err);
  ASSERT_TRUE(Pdf.GetErrLogMessage(0, Err));
  const char* First = Err.Msg;
  EXPECT_NE(std::string(First).find("missing.pdf"), std::string::npos);
  // Each call fails on the missing page 9, which brings the log to 52 entries, numbered 0 to 51.
  for (int I = 0; I < 50; ++I) Pdf.DeletePage(9);                        // the log grows...
  EXPECT_NE(std::string(First).find("missing.pdf"), std::string::npos);  // ...the text stays put
  // 52 is one past the last entry.
  EXPECT_FALSE(Pdf.GetErrLogMessage(52, Err));
  Err.StructSize = 8;
  EXPECT_FALSE(Pdf.GetErrLogMessage(0, Err));
}
