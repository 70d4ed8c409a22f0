// Jobs with the scan protocol, run through the processor program.
#include "Classes.h"
#include "PdfFixtures.h"
#include "ProcessRunner.h"
#include "ProtocolFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>

#include <vector>

using namespace fvtest;
using Strings = std::vector<std::string>;

namespace {

// Outputs() reports these names in this order, temporary files included, so a leftover one shows
// up in the comparison.
const char* const OutputNames[] = {"output.pdf", "output.tmp.pdf", "output_klein.pdf", "output_klein.tmp.pdf"};

// A job directory with a PDF of text pages and an image page, and scan.xml when given.
struct TResiJob {
  TTempDir Root;
  // The blank in the directory name puts one into every path given to the processor and to qpdf.
  std::string Dir = Root / "Job 1";
  TResiJob(int Pages, const std::string& ScanXml) {
    rtl::ForceDirectories(Dir);
    TPdfBuilder Pdf;
    // Pages - 1 text pages and then one image page, so the PDF has exactly Pages pages.
    for (int I = 1; I < Pages; ++I) Pdf.TextPage("Seite " + std::to_string(I));
    Pdf.ImagePage(TRawImage::Pattern(600, 400, 24), 300).Write(File("input.pdf"));
    // An empty ScanXml leaves scan.xml absent.
    if (!ScanXml.empty()) WriteText(File("scan.xml"), ScanXml);
  }
  std::string File(const std::string& Name) const { return Dir + "/" + Name; }
  int Run(const Strings& Options) const {
    Strings Args{"-workdir=" + Dir};
    Args.insert(Args.end(), Options.begin(), Options.end());
    return RunProcessor(Args);
  }
  // result.txt is read as name=value lines, and a missing key gives "".
  std::string Result(const std::string& Key) const {
    rtl::TStringList Lines;
    Lines.LoadFromFile(File("result.txt"));
    return Lines.Values(Key);
  }
  Strings Outputs() const {
    Strings Found;
    for (const char* Name : OutputNames)
      if (rtl::FileExists(File(Name))) Found.push_back(Name);
    return Found;
  }
};

// A protocol text whose bytes show any change: CR LF line ends, umlauts, a comment.
std::string ProtocolBytes(int Pages) {
  // Any conversion of line ends, encoding or comments by the processor would make the attached
  // bytes differ from these.
  return rtl::ReplaceAll(ValidProtocol(Pages), "\n", "\r\n") +
         "<!-- Pr\xC3\xBC"
         "fung \xE2\x80\x93 Ende -->\r\n";
}

// What a reader finds attached to the PDF: the names qpdf lists and, for a single
// attachment, its bytes and whether the catalog associates it as an alternative.
struct TAttachment {
  Strings Names;
  std::string Bytes;
  bool Uncompressed = false;
  bool AlternativeOfCatalog = false;
  int Pages = 0;
};

// Each listing line holding " -> " gives one attachment name, taken from the line start up to that
// arrow.
TAttachment ReadAttachment(const std::string& Pdf) {
  TAttachment A;
  int Code = 0;
  const std::string Listing = RunCommand("qpdf --list-attachments " + ShellQuote(Pdf), &Code);
  EXPECT_EQ(Code, 0) << Listing;
  for (size_t Pos = 0; (Pos = Listing.find(" -> ", Pos)) != std::string::npos; Pos += 4) {
    const size_t Start = Listing.rfind('\n', Pos);
    A.Names.push_back(
        Listing.substr(Start == std::string::npos ? 0 : Start + 1, Pos - (Start == std::string::npos ? 0 : Start + 1)));
  }
  // Bytes are read only when exactly one attachment exists.
  if (A.Names.size() == 1)
    A.Bytes = RunCommand("qpdf --show-attachment=" + ShellQuote(A.Names[0]) + " " + ShellQuote(Pdf));

  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  A.Pages = static_cast<int>(Doc.getAllPages().size());
  QPDFEmbeddedFileDocumentHelper Files(Doc);
  const auto Spec = Files.getEmbeddedFile(A.Names.empty() ? "" : A.Names[0]);
  // Without a file spec, Uncompressed and AlternativeOfCatalog stay false.
  if (!Spec) return A;
  // No /Filter key on the embedded stream means its bytes are stored uncompressed.
  A.Uncompressed = !Spec->getEmbeddedFileStream().getDict().hasKey("/Filter");
  QPDFObjectHandle AF = Doc.getRoot().getKey("/AF");
  // The catalog's /AF array must hold the same file spec object, matched by object and generation
  // number, marked /AFRelationship /Alternative.
  if (AF.isArray())
    for (QPDFObjectHandle Item : AF.aitems())
      if (Item.getObjGen() == Spec->getObjectHandle().getObjGen() &&
          Item.getKey("/AFRelationship").isNameAndEquals("/Alternative"))
        A.AlternativeOfCatalog = true;
  return A;
}

}  // namespace

TEST(ResiJob, EmbedsTheProtocolUnchangedInEveryOutput) {
  struct Case {
    Strings Options;
    Strings Outputs;
    std::string Message;
  };
  // -compress=1 adds output_klein.pdf, and -override=1 leaves only output.pdf. In every case no
  // temporary file remains and each output carries the protocol.
  const Case Cases[] = {
      {{"-resi=1"}, {"output.pdf"}, "output.pdf erstellt."},
      {{"-resi=1", "-compress=1"}, {"output.pdf", "output_klein.pdf"}, "output.pdf und output_klein.pdf erstellt."},
      {{"-resi=1", "-compress=1", "-override=1"}, {"output.pdf"}, "output.pdf erstellt."},
  };
  const std::string Protocol = ProtocolBytes(3);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Options.back());
    TResiJob Job(3, Protocol);
    ASSERT_EQ(Job.Run(C.Options), 0) << Job.Result("Message");
    EXPECT_EQ(Job.Result("Status"), "Success");
    EXPECT_EQ(Job.Result("Message"), C.Message);
    ASSERT_EQ(Job.Outputs(), C.Outputs);
    for (const std::string& Output : C.Outputs) {
      SCOPED_TRACE(Output);
      const TAttachment A = ReadAttachment(Job.File(Output));
      EXPECT_EQ(A.Names, Strings{"scan.xml"});
      // Compared with == so a mismatch prints the short note instead of both byte strings.
      EXPECT_TRUE(A.Bytes == Protocol) << "attached bytes differ from scan.xml";
      EXPECT_TRUE(A.Uncompressed);
      EXPECT_TRUE(A.AlternativeOfCatalog);
      EXPECT_EQ(A.Pages, 3);
    }
  }
}

TEST(ResiJob, WithoutResiTheProtocolIsNeitherReadNorAttached) {
  // This scan.xml is not well-formed, and the job still succeeds, so without -resi the file is
  // never parsed.
  TResiJob Job(2, "<kein Protokoll");
  ASSERT_EQ(Job.Run({"-compress=1"}), 0) << Job.Result("Message");
  for (const std::string& Output : Job.Outputs()) {
    const TAttachment A = ReadAttachment(Job.File(Output));
    EXPECT_TRUE(A.Names.empty()) << Output;
    EXPECT_FALSE(A.AlternativeOfCatalog) << Output;
  }
}

TEST(ResiJob, APageCountThatDiffersFromThePdfFailsWithoutOutput) {
  struct Case {
    int ProtocolPages;
    Strings Options;
    std::string Message;
  };
  // The protocols declare 2, 4 or 0 pages against the PDF's 3. The job exits with 1, reports Error
  // and leaves no output or temporary file.
  const Case Cases[] = {
      {2, {"-resi=1"}, "Seitenzahl verschieden: PDF 3, Scanprotokoll 2."},
      {4, {"-resi=1", "-compress=1"}, "Seitenzahl verschieden: PDF 3, Scanprotokoll 4."},
      {0, {"-resi=1", "-compress=1", "-override=1"}, "Seitenzahl verschieden: PDF 3, Scanprotokoll 0."},
  };
  for (const Case& C : Cases) {
    TResiJob Job(3, ValidProtocol(C.ProtocolPages));
    EXPECT_EQ(Job.Run(C.Options), 1) << C.Message;
    EXPECT_EQ(Job.Result("Status"), "Error");
    EXPECT_EQ(Job.Result("Message"), C.Message);
    EXPECT_EQ(Job.Outputs(), Strings{}) << C.Message;
  }
}

TEST(ResiJob, AnUnusableProtocolFailsTheJobWithItsMessage) {
  struct Case {
    const char* What;
    std::string ScanXml;
    bool OutputThere;
    std::string MessageStart;
  };
  // In the third case an output.pdf written beforehand survives, because the protocol is refused
  // before existing outputs are looked at. The DOCTYPE message comes from the XML layer and
  // continues with the file's URL, so only its start is compared.
  const Case Cases[] = {
      {"missing", "", false, "scan.xml fehlt."},
      {"invalid",
       Protocol(R"(Version="1" DocumentID="D" OutputPages="1")",
                R"(<OutputPages><Page PDFPage="1" Status="GescannteSeite"/></OutputPages>)"),
       false, "ImageID einer gescannten PDF-Seite fehlt."},
      {"invalid, read before the outputs test", Protocol(R"(Version="2" DocumentID="D")", ""), true,
       "Unbekanntes Folivant-Scanprotokoll."},
      {"document type declaration", "<!DOCTYPE FolivantScanprotokoll>\n" + ValidProtocol(3), false,
       "A document type declaration is not allowed. Line: 1 <!DOCTYPE FolivantScanprotokoll> URL: file://"},
  };
  for (const Case& C : Cases) {
    TResiJob Job(3, C.ScanXml);
    if (C.OutputThere) WriteText(Job.File("output.pdf"), "earlier");
    EXPECT_EQ(Job.Run({"-resi=1", "-compress=1"}), 1) << C.What;
    EXPECT_EQ(Job.Result("Status"), "Error") << C.What;
    // rfind with position 0 returns 0 only when the message begins with MessageStart.
    EXPECT_EQ(Job.Result("Message").rfind(C.MessageStart, 0), 0u) << C.What << ": " << Job.Result("Message");
    EXPECT_EQ(Job.Outputs(), C.OutputThere ? Strings{"output.pdf"} : Strings{}) << C.What;
  }
}
