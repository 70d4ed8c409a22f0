// What is written around a PDF/A-1b document: the bytes of the file structure,
// the PDF/A claim of later rewrites, and the document information.
#include "FolivantProcessor.Core.h"
#include "FolivantProcessor.PDFA.h"
#include "PdfA1Checks_fixture.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

using namespace FolivantProcessor;
using fvtest::TTempDir;
using QOH = QPDFObjectHandle;

namespace {

// Faults of the PDF/A-1 file structure, read from the bytes: the header with its
// binary comment, every stream's /Length against its data and the end-of-line
// marker before endstream, cross-reference and object streams, the trailer /ID.
// Counts the empty streams seen, so a test knows it met one.
std::vector<std::string> StructureFaults(const std::string& Path, int* EmptyStreams = nullptr) {
  std::vector<std::string> Faults;
  const std::string Bytes = fvtest::ReadFileBytes(Path);
  if (Bytes.compare(0, 9, "%PDF-1.4\n") != 0) Faults.push_back("header " + Bytes.substr(0, 8));
  int High = 0;
  for (size_t I = 10; I < Bytes.size() && Bytes[I] != '\n' && Bytes[9] == '%'; ++I)
    High += static_cast<unsigned char>(Bytes[I]) > 127;
  if (High < 4) Faults.push_back("no binary comment");
  if (Bytes.find("/ObjStm") != std::string::npos || Bytes.find("/XRef") != std::string::npos)
    Faults.push_back("object or cross-reference streams");
  QPDF Doc;
  Doc.processFile(Path.c_str());
  QOH Id = Doc.getTrailer().getKey("/ID");
  if (!Id.isArray() || Id.getArrayNItems() != 2 || !Id.getArrayItem(0).isString()) Faults.push_back("no /ID");
  if (EmptyStreams) *EmptyStreams = 0;
  for (auto& [Og, Entry] : Doc.getXRefTable()) {
    if (Entry.getType() != 1) continue;
    QOH Object = Doc.getObject(Og);
    if (!Object.isStream()) continue;
    const std::string Name = Og.unparse(' ');
    size_t Data = Bytes.find("stream", Bytes.find(">>", static_cast<size_t>(Entry.getOffset())));
    Data += Bytes.compare(Data + 6, 2, "\r\n") == 0 ? 8 : 7;
    const size_t Length = static_cast<size_t>(Object.getDict().getKey("/Length").getIntValue());
    const size_t End = Bytes.find("endstream", Data);
    if (End == std::string::npos || Data + Length > End) {
      Faults.push_back(Name + ": /Length runs past endstream");
      continue;
    }
    const std::string Between = Bytes.substr(Data + Length, End - Data - Length);
    if (Between != "\n" && Between != "\r\n" && Between != "\r")
      Faults.push_back(Name + ": \"" + Between + "\" between the data and endstream");
    if (Length == 0 && EmptyStreams) ++*EmptyStreams;
  }
  return Faults;
}

// The pdfaid:part of the XMP metadata, 0 when there is none.
int ClaimedPart(const std::string& Path) {
  QPDF Doc;
  Doc.processFile(Path.c_str());
  QOH M = Doc.getRoot().getKey("/Metadata");
  if (!M.isStream()) return 0;
  auto B = M.getStreamData(qpdf_dl_all);
  const std::string Xmp(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
  const size_t At = Xmp.find("<pdfaid:part>");
  return At == std::string::npos ? 0 : std::atoi(Xmp.c_str() + At + 13);
}

std::string Metadata(const std::string& Path) {
  QPDF Doc;
  Doc.processFile(Path.c_str());
  QOH M = Doc.getRoot().getKey("/Metadata");
  if (!M.isStream()) return "";
  auto B = M.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

// A text page whose content continues in a second, empty stream, written with
// object streams and compressed: everything the conversion's writer must undo.
void WriteSourceWithEmptyStream(const std::string& Path) {
  const std::string Plain = Path + ".plain.pdf";
  fvtest::TPdfBuilder().TextPage("Seite mit leerem Strom").TextPage("Zweite Seite").Write(Plain);
  QPDF Doc;
  Doc.processFile(Plain.c_str());
  QOH Page = Doc.getAllPages().at(0);
  QOH Contents = QOH::newArray();
  Contents.appendItem(Page.getKey("/Contents"));
  Contents.appendItem(Doc.newStream(std::string()));
  Page.replaceKey("/Contents", Contents);
  QPDFWriter W(Doc, Path.c_str());
  W.setObjectStreamMode(qpdf_o_generate);
  W.write();
}

std::string InfoEntry(const std::string& Pdf, const std::string& Key) {
  QPDF Doc;
  Doc.processFile(Pdf.c_str());
  QOH V = Doc.getTrailer().getKey("/Info").getKeyIfDict(Key);
  return V.isString() ? V.getUTF8Value() : "<absent>";
}

}  // namespace

TEST(PdfAFile, ConversionWritesThePdfA1FileStructure) {
  TTempDir Dir;
  WriteSourceWithEmptyStream(Dir / "in.pdf");
  ASSERT_FALSE(StructureFaults(Dir / "in.pdf").empty());
  ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", rtl::TStringList()));
  int Empty = 0;
  const auto Faults = StructureFaults(Dir / "out.pdf", &Empty);
  EXPECT_TRUE(Faults.empty()) << fvtest::Joined(Faults);
  EXPECT_GE(Empty, 1);
  EXPECT_EQ("Seite mit leerem Strom Zweite Seite", fvtest::TextOf(Dir / "out.pdf"));
  EXPECT_EQ(1, ClaimedPart(Dir / "out.pdf"));
}

// A rewrite of a PDF/A-1b document keeps its claim and its file structure, also
// when shrunk; one that embeds the scan protocol claims nothing, since PDF/A-1
// forbids the attachment, and may then use what newer PDF versions offer.
TEST(PdfAFile, RewriteKeepsTheClaimOnlyWithoutTheScanProtocol) {
  TTempDir Dir;
  fvtest::TPdfBuilder()
      .TextPage("Archivseite")
      .ImagePage(fvtest::TRawImage::Pattern(300, 200, 24), 150)
      .Write(Dir / "in.pdf");
  ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "pdfa.pdf", rtl::TStringList()));
  rtl::WriteFileBytes(Dir / "scan.xml", "<?xml version=\"1.0\"?>\n<FolivantScanprotokoll version=\"1\"/>\n");
  const struct { bool WithScanXml, Optimize; } Cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "scan.xml " << C.WithScanXml << ", optimised " << C.Optimize);
    const std::string Out = Dir / "out.pdf";
    RewritePdf(Dir / "pdfa.pdf", C.WithScanXml ? Dir / "scan.xml" : "", Out, 2, C.Optimize, {}, 0, 0);
    if (C.WithScanXml) {
      EXPECT_EQ(0, ClaimedPart(Out));
      EXPECT_EQ(std::string::npos, Metadata(Out).find("http://www.aiim.org/pdfa/ns/id/"));
      EXPECT_NE(std::string::npos, Metadata(Out).find("<pdf:Producer>Kestrin Software Folivant</pdf:Producer>"));
      EXPECT_NE(std::string::npos, fvtest::RunCommand("pdfdetach -list " + fvtest::ShellQuote(Out)).find("scan.xml"));
    } else {
      EXPECT_EQ(1, ClaimedPart(Out));
      const auto Faults = StructureFaults(Out);
      EXPECT_TRUE(Faults.empty()) << fvtest::Joined(Faults);
      const auto Findings = fvtest::PdfA1Violations(Out);
      EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
    }
    EXPECT_EQ("Archivseite", fvtest::TextOf(Out));
  }
}

// The conversion sets author, title, subject and keywords from its list, empty
// ones included: what the imported document carries does not fill them again.
TEST(PdfAFile, InformationSetByTheConversionIsNotRefilledByTheImport) {
  TTempDir Dir;
  fvtest::TPdfBuilder()
      .TextPage("Seite")
      .Info("/Title", "Kestrin Folivant Pro")
      .Info("/Author", "Seitenautor")
      .Info("/Subject", "Seitenbetreff")
      .Info("/Keywords", "Seite")
      .Info("/CreationDate", "D:20200102030405Z")
      .Write(Dir / "in.pdf");
  rtl::TStringList Info;
  Info.Add("Title=Lieferschein");
  ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "in.pdf", Dir / "out.pdf", Info));
  EXPECT_EQ("Lieferschein", InfoEntry(Dir / "out.pdf", "/Title"));
  for (auto Key : {"/Author", "/Subject", "/Keywords"}) EXPECT_EQ("<absent>", InfoEntry(Dir / "out.pdf", Key)) << Key;
  EXPECT_EQ(std::string::npos, Metadata(Dir / "out.pdf").find("Seite"));
  // What the conversion leaves alone still comes from the document.
  EXPECT_EQ("D:20200102030405Z", InfoEntry(Dir / "out.pdf", "/CreationDate"));
  const auto Findings = fvtest::PdfA1Violations(Dir / "out.pdf");
  EXPECT_TRUE(Findings.empty()) << fvtest::Joined(Findings);
}
