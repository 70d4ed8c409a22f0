// The option "ocr" end to end: the processor started as a process on job
// directories with generated scanned documents.
#include "PdfFixtures.h"
#include "ProcessRunner.h"
#include "Processor_fixture.h"
#include "ScannedDocument_fixture.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <unistd.h>

using ocrrun::Leftovers;
using ocrrun::ResultValue;
using ocrrun::TPageKind;
using ocrrun::TProcessorProcess;

namespace {

using TNames = std::vector<std::string>;

// Builds one Page element per output page, with PDFPage and ImageID counted from 1 and every
// Status "GescannteSeite". For example, Pages = 2 gives IMG-1 and IMG-2.
std::string ScanXml(int Pages) {
  std::string Xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FolivantScanprotokoll Version=\"1\" "
      "DocumentID=\"OCR-TEST\" OutputPages=\"" +
      std::to_string(Pages) + "\">\n  <OutputPages>\n";
  for (int p = 1; p <= Pages; ++p)
    Xml += "    <Page PDFPage=\"" + std::to_string(p) + "\" Status=\"GescannteSeite\" ImageID=\"IMG-" +
           std::to_string(p) + "\"/>\n";
  return Xml + "  </OutputPages>\n</FolivantScanprotokoll>\n";
}

// Extra goes before the quoted file, and pdftotext gets "-" so it prints the text on standard
// output. Standard error is dropped and standard output is returned.
std::string Command(const std::string& Tool, const std::string& File, const std::string& Extra = "") {
  return fvtest::RunCommand(Tool + " " + Extra + " " + fvtest::ShellQuote(File) + (Tool == "pdftotext" ? " -" : "") +
                            " 2>/dev/null");
}

// The "emb" column of every font that pdffonts lists.
std::vector<std::string> FontEmbedded(const std::string& File) {
  // pdffonts prints a header and a rule before one row per font. The offset of the "emb" column in
  // the header locates each row's three-character value.
  std::istringstream Lines(Command("pdffonts", File));
  std::string Header, Rule, Line;
  std::getline(Lines, Header);
  std::getline(Lines, Rule);
  const size_t Column = Header.find("emb");
  std::vector<std::string> Embedded;
  while (std::getline(Lines, Line))
    if (Line.size() > Column + 3) Embedded.push_back(Line.substr(Column, 3));
  return Embedded;
}

// Searchable PDF/A-1b: version 1.4, the PDF/A output intent, every font embedded.
void ExpectSearchablePdfA(const std::string& File) {
  // Every failed expectation below names the file.
  SCOPED_TRACE(File);
  const std::string Bytes = fvtest::ReadFileBytes(File);
  // The first eight bytes are the PDF version header.
  EXPECT_EQ(Bytes.substr(0, 8), "%PDF-1.4");
  EXPECT_NE(Bytes.find("GTS_PDFA1"), std::string::npos);
  const std::vector<std::string> Fonts = FontEmbedded(File);
  // An empty font list would let the loop below pass without checking anything, so emptiness is
  // checked on its own.
  EXPECT_FALSE(Fonts.empty());
  for (const std::string& Emb : Fonts) EXPECT_EQ(Emb, "yes");
  const std::string Text = Command("pdftotext", File);
  // The extracted text must contain both words.
  EXPECT_NE(Text.find("Lieferschein"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Rechnung"), std::string::npos) << Text;
}

class OcrJobTest : public ::testing::Test {
protected:
  std::string Job(const std::string& Name = "job") {
    const std::string Path = Dir / Name;
    rtl::ForceDirectories(Path);
    return Path;
  }
  fvtest::TTempDir Dir;
};

// Page 1 is a grey scan and page 2 a text page. The job must succeed with ocr.pdf as a searchable
// PDF/A and output.pdf byte-identical to it.
TEST_F(OcrJobTest, MakesASearchablePdfAAndKeepsTextPagesUnchanged) {
  const std::string JobDir = Job();
  ocrrun::WriteScannedDocument(JobDir + "/input.pdf", {{TPageKind::GreyScan, ocrrun::GermanPageText(1)},
                                                       {TPageKind::Text, ocrrun::GermanPageText(2)}});
  ASSERT_EQ(fvtest::RunProcessor({"-workdir=" + JobDir, "-ocr=1"}), 0) << ResultValue(JobDir, "Message");
  EXPECT_EQ(ResultValue(JobDir, "Status"), "Success");
  EXPECT_EQ(ResultValue(JobDir, "Message"), "output.pdf erstellt.");

  const std::string Ocr = JobDir + "/ocr.pdf";
  ExpectSearchablePdfA(Ocr);
  EXPECT_TRUE(ocrrun::FilesEqual(Ocr, JobDir + "/output.pdf"));
  // The text page keeps its own text and gets no page image.
  EXPECT_EQ(Command("pdftotext", Ocr, "-f 2 -l 2"), Command("pdftotext", JobDir + "/input.pdf", "-f 2 -l 2"));
  const std::string Images = Command("pdfimages", Ocr, "-list");
  // Rows of pdfimages -list begin with the right-aligned page number. A row for page 1 and none
  // for page 2 means only the scanned page carries an image.
  EXPECT_NE(Images.find("\n   1 "), std::string::npos) << Images;
  EXPECT_EQ(Images.find("\n   2 "), std::string::npos) << Images;
  EXPECT_EQ(Leftovers(JobDir), TNames{});
}

TEST_F(OcrJobTest, EveryOcrRowOfTheJobTableProducesItsFiles) {
  struct TRow {
    bool Compress, Override, Resi;
    bool Small;            // "output_klein.pdf" is made
    std::string PdfAgain;  // the optimised file converted to PDF/A-1b again, if any
  };
  const TRow Rows[] = {
      {false, false, true, false, ""}, {true, false, false, true, "output_klein.pdf"},
      {true, false, true, true, ""},   {true, true, false, false, "output.pdf"},
      {true, true, true, false, ""},
  };
  // The jobs run at once; their OCR takes turns through the named mutex.
  std::vector<std::string> Jobs;
  std::vector<std::unique_ptr<TProcessorProcess>> Processes;
  // Each job gets a one-page scan and a scan protocol and is started without waiting, so all five
  // run together.
  for (const TRow& R : Rows) {
    const std::string JobDir = Job("job" + std::to_string(Jobs.size()));
    ocrrun::WriteScannedDocument(JobDir + "/input.pdf", 1);
    rtl::WriteFileBytes(JobDir + "/scan.xml", ScanXml(1));
    Processes.push_back(std::make_unique<TProcessorProcess>(
        TNames{"-workdir=" + JobDir, "-ocr=1", std::string("-compress=") + (R.Compress ? "1" : "0"),
               std::string("-override=") + (R.Override ? "1" : "0"), std::string("-resi=") + (R.Resi ? "1" : "0")}));
    Jobs.push_back(JobDir);
  }
  for (size_t i = 0; i < Jobs.size(); ++i) {
    const TRow& R = Rows[i];
    const std::string& JobDir = Jobs[i];
    SCOPED_TRACE(::testing::Message() << "compress " << R.Compress << " override " << R.Override << " resi " << R.Resi);
    // ASSERT ends the test at the first failing job and shows that job's message.
    ASSERT_EQ(Processes[i]->Wait(), 0) << ResultValue(JobDir, "Message");
    EXPECT_EQ(ResultValue(JobDir, "Message"),
              R.Small ? "output.pdf und output_klein.pdf erstellt." : "output.pdf erstellt.");
    EXPECT_EQ(rtl::FileExists(JobDir + "/output_klein.pdf"), R.Small);
    EXPECT_TRUE(rtl::FileExists(JobDir + "/ocr.pdf"));
    // output.pdf is always checked; output_klein.pdf only when the row expects it.
    TNames Outputs{"output.pdf"};
    if (R.Small) Outputs.push_back("output_klein.pdf");
    for (const std::string& Name : Outputs) {
      const std::string File = JobDir + "/" + Name;
      EXPECT_NE(Command("pdftotext", File).find("Lieferschein"), std::string::npos) << Name;
      // scan.xml must be listed as an attachment exactly when resi is on.
      EXPECT_EQ(Command("pdfdetach", File, "-list").find("scan.xml") != std::string::npos, R.Resi) << Name;
    }
    if (!R.PdfAgain.empty()) ExpectSearchablePdfA(JobDir + "/" + R.PdfAgain);
    EXPECT_EQ(Leftovers(JobDir), TNames{});
  }
}

// A program folder of its own, with a language file that the engine cannot load.
std::string ProgramWithBrokenLanguage(const std::string& Folder) {
  rtl::ForceDirectories(Folder + "/tessdata");
  const std::string Program = Folder + "/FolivantProcessor";
  if (link(fvtest::ProgramFile().c_str(), Program.c_str()) != 0) rtl::CopyFile(fvtest::ProgramFile(), Program, true);
  const std::string Tessdata = fvtest::ProgramDir() + "/tessdata/";
  for (const char* Name : {"deu.traineddata", "pdf.ttf"})
    EXPECT_EQ(symlink((Tessdata + Name).c_str(), (Folder + "/tessdata/" + Name).c_str()), 0);
  EXPECT_EQ(symlink((fvtest::ProgramDir() + "/ICC").c_str(), (Folder + "/ICC").c_str()), 0);
  rtl::WriteFileBytes(Folder + "/tessdata/zz.traineddata", "kein Sprachmodell");
  return Program;
}

// Each case fails at a different point: an uninstalled language, a DPI file with 2 values for 1
// page, an input without pages, and an unloadable language in the worker. Every case must exit 1,
// report Error with its message start and leave no files.
TEST_F(OcrJobTest, FailuresLeaveTheTextInTheResultAndNothingBehind) {
  struct TCase {
    std::string Name;
    std::string Languages;
    std::string PageDpi;
    bool NoPages;
    bool BrokenLanguage;
    std::string MessageStart;
  };
  const TCase Cases[] = {
      {"language", "xx", "", false, false, "Exception: OCR-Sprache \"xx\" ist nicht installiert ("},
      {"dpi", "deu", "300\n300\n", false, false, "Exception: Seiten-DPI: 2 Werte fuer 1 PDF-Seiten."},
      {"nopages", "deu", "", true, false, "Exception: Eingabe-PDF enthält keine Seiten"},
      {"worker", "zz", "", false, true, "Exception: Seite 1, "},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string JobDir = Job(C.Name);
    if (C.NoPages) {
      int Exit = -1;
      // qpdf --empty writes a PDF with no pages.
      fvtest::RunCommand("qpdf --empty " + fvtest::ShellQuote(JobDir + "/input.pdf"), &Exit);
      ASSERT_EQ(Exit, 0);
    } else {
      ocrrun::WriteScannedDocument(JobDir + "/input.pdf", 1);
    }
    if (!C.PageDpi.empty()) rtl::WriteFileBytes(JobDir + "/page-dpi.txt", C.PageDpi);
    // An empty Program starts the normal processor.
    const std::string Program = C.BrokenLanguage ? ProgramWithBrokenLanguage(Dir / "program") : "";
    TProcessorProcess Processor({"-workdir=" + JobDir, "-ocr=1", "-languages=" + C.Languages}, "", Program);
    EXPECT_EQ(Processor.Wait(), 1);
    EXPECT_EQ(ResultValue(JobDir, "Status"), "Error");
    const std::string Message = ResultValue(JobDir, "Message");
    // rfind from position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(Message.rfind(C.MessageStart, 0), 0u) << Message;
    EXPECT_EQ(Leftovers(JobDir), TNames{});
    EXPECT_FALSE(rtl::FileExists(JobDir + "/ocr.pdf"));
    EXPECT_FALSE(rtl::FileExists(JobDir + "/output.pdf"));
  }
}

}  // namespace
