// Rewriting a PDF through the library, and the optimiser's progress bridge.
#include "PdfFixtures.h"
#include "PdfInspect.h"
#include "TestPaths.h"

#include "FolivantProcessor.Core.h"
#include "FolivantProcessor.PDFA.h"
#include "SysUtils.h"

#include <fstream>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <sys/stat.h>

using namespace FolivantProcessor;
using namespace fvtest;

namespace {

// Only rtl::Exception is turned into its message; any other exception propagates and fails the
// test.
std::string FailureOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const rtl::Exception& E) {
    return E.Message();
  }
  return "";
}

// Every link of the file as "from page -> to page" (0 when the target is no page
// of the file), and every outline item as "outline -> page"; an annotation whose
// /P is not its page reads "from page -> P broken".
std::vector<std::string> LinkTargets(const std::string& Path) {
  auto Doc = LoadPdf(Path);
  std::vector<QPDFObjectHandle> Pages = Doc->getAllPages();
  // Matches the array's first item against each page by object and generation number; a direct
  // object, an empty or non-array destination, or an unknown page gives "0".
  auto PageNumber = [&](QPDFObjectHandle Dest) {
    if (Dest.isArray() && Dest.getArrayNItems() > 0)
      for (size_t I = 0; I < Pages.size(); ++I)
        if (Dest.getArrayItem(0).isIndirect() && Dest.getArrayItem(0).getObjGen() == Pages[I].getObjGen())
          return std::to_string(I + 1);
    return std::string("0");
  };
  std::vector<std::string> Links;
  for (size_t I = 0; I < Pages.size(); ++I) {
    const std::string From = std::to_string(I + 1);
    QPDFObjectHandle Annots = Pages[I].getKey("/Annots");
    if (!Annots.isArray()) continue;
    for (auto& Annot : Annots.aitems()) {
      if (!Annot.getKey("/Subtype").isNameAndEquals("/Link")) continue;
      // A /Dest entry wins; otherwise the destination is read from a GoTo action's /D.
      QPDFObjectHandle Dest = Annot.hasKey("/Dest") ? Annot.getKey("/Dest") : Annot.getKey("/A").getKey("/D");
      Links.push_back(From + " -> " + PageNumber(Dest));
      // Compares the annotation's /P with the page that lists it, so an annotation left pointing
      // at a page of the source is reported.
      if (Annot.getKey("/P").getObjGen() != Pages[I].getObjGen()) Links.push_back(From + " -> P broken");
    }
  }
  // Only top-level outline items are read.
  for (auto& Item : QPDFOutlineDocumentHelper(*Doc).getTopLevelOutlines())
    Links.push_back("outline -> " + PageNumber(Item.getDest()));
  return Links;
}

}  // namespace

TEST(RewritePdf, KeepsLinksToEveryPageForwardAndBackward) {
  TTempDir Dir;
  // A table of contents on page 1 links forward (as /Dest and as GoTo actions),
  // page 3 links back to it and on to page 4.
  TPdfBuilder()
      .TextPage("Inhalt")
      .TextPage("Kapitel 1")
      .ScannedPage(EncodeJpeg(TRawImage::Pattern(800, 600, 24), 400), 400)
      .TextPage("Kapitel 3")
      .Link(1, 2)
      .Link(1, 3, true)
      .Link(1, 4)
      .Link(3, 1, true)
      .Link(3, 4)
      .Link(4, 2)
      .Outline("Kapitel 3", 4)
      .Write(Dir / "input.pdf");
  // The order follows the pages, then each page's /Annots order, then the outlines, so any
  // reordering of annotations also fails the comparison.
  const std::vector<std::string> Expected = {"1 -> 2", "1 -> 3", "1 -> 4",      "3 -> 1",
                                             "3 -> 4", "4 -> 2", "outline -> 4"};
  ASSERT_EQ(LinkTargets(Dir / "input.pdf"), Expected);

  // The fourth argument is the page count a scan log expects (see the Failures cases); the fifth
  // enables the shrinking pass.
  RewritePdf(Dir / "input.pdf", "", Dir / "rewritten.pdf", -1, false, nullptr, 0, 0);
  RewritePdf(Dir / "input.pdf", "", Dir / "shrunk.pdf", -1, true, nullptr, 0, 0);
  ASSERT_TRUE(PDFA::ConvertToPdfA(Dir / "input.pdf", Dir / "pdfa.pdf", rtl::TStringList()));
  // The same file is checked through plain rewriting, shrinking and PDF/A conversion, so a path
  // that rebuilds pages must still point links at the copied pages.
  for (const char* Out : {"rewritten.pdf", "shrunk.pdf", "pdfa.pdf"}) {
    SCOPED_TRACE(Out);
    EXPECT_EQ(LinkTargets(Dir / Out), Expected);
    EXPECT_TRUE(QpdfCheckPasses(Dir / Out));
  }
}

TEST(RewritePdf, KeepsTheDocumentAndLeavesTheSourceAlone) {
  TTempDir Dir;
  TPdfBuilder()
      .TextPage("Erste Seite")
      .ScannedPage(EncodeJpeg(TRawImage::Pattern(200, 150, 24), 100), 100)
      .TextPage("Dritte Seite")
      .Info("/Title", "Bericht")
      .Outline("Drei", 3)
      .Write(Dir / "input.pdf");
  const std::string Before = ReadFileBytes(Dir / "input.pdf");
  std::ofstream(Dir / "scan.xml", std::ios::binary) << "<FolivantScanprotokoll/>";

  for (const char* Xml : {"", "scan.xml"}) {
    SCOPED_TRACE(Xml);
    const std::string Out = Dir / "output.tmp.pdf";
    // Removed first so that a file left by the previous iteration cannot pass the checks.
    std::remove(Out.c_str());
    // The non-empty name attaches the scan log and asks for 3 pages, which matches the input.
    RewritePdf(Dir / "input.pdf", *Xml ? Dir / Xml : "", Out, *Xml ? 3 : -1, false, nullptr, 0, 0);
    EXPECT_EQ(ReadFileBytes(Dir / "input.pdf"), Before);
    EXPECT_TRUE(QpdfCheckPasses(Out));
    EXPECT_EQ(PdfText(Out, 3), "Dritte Seite");
    // Renders at 36 dpi and compares bytes, so any visible change to a page fails.
    for (int P = 1; P <= 3; ++P) EXPECT_EQ(RenderPage(Out, P), RenderPage(Dir / "input.pdf", P)) << P;
    auto Doc = LoadPdf(Out);
    EXPECT_EQ(Doc->getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Bericht");
    EXPECT_TRUE(Doc->getRoot().hasKey("/Outlines"));
    EXPECT_EQ(Doc->getRoot().hasKey("/AF"), *Xml != 0);
    const std::string List = RunCommand("qpdf --list-attachments " + ShellQuote(Out));
    EXPECT_EQ(List.find("scan.xml") != std::string::npos, *Xml != 0) << List;
  }
}

TEST(RewritePdf, Failures) {
  TTempDir Dir;
  TPdfBuilder().TextPage("1").TextPage("2").TextPage("3").Write(Dir / "input.pdf");
  TPdfBuilder().TextPage("x").Encrypt("user", "owner").Write(Dir / "locked.pdf");
  // Starts like a PDF but has no objects, so opening it fails.
  std::ofstream(Dir / "broken.pdf") << "%PDF-1.4\nnichts\n";
  const std::string Out = Dir / "out.pdf";
  // Each case must fail with exactly this message.
  struct {
    std::string Src, Xml, Out;
    int Expected;
    std::string Message;
  } Cases[] = {
      {Dir / "input.pdf", "", Out, 2, "Seitenzahl verschieden: PDF 3, Scanprotokoll 2."},
      {Dir / "missing.pdf", "", Out, -1, "PDF konnte nicht zum Import geoeffnet werden."},
      {Dir / "broken.pdf", "", Out, -1, "PDF konnte nicht zum Import geoeffnet werden."},
      {Dir / "locked.pdf", "", Out, -1, "PDF konnte nicht zum Import geoeffnet werden."},
      {Dir / "input.pdf", Dir / "missing.xml", Out, 3, "Scanprotokoll konnte nicht angehaengt werden."},
      {Dir / "input.pdf", "", Dir / "no/dir/out.pdf", -1, "Ausgabe-PDF konnte nicht geoeffnet werden."},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    // The output path of the last case lies in a missing directory, so the open of the output
    // fails there.
    EXPECT_EQ(FailureOf([&] { RewritePdf(C.Src, C.Xml, C.Out, C.Expected, false, nullptr, 0, 0); }), C.Message);
    EXPECT_FALSE(rtl::FileExists(Out));  // nothing is written before the output is opened
  }
}

TEST(RewritePdf, PageCountMismatchStopsBeforeOptimising) {
  TTempDir Dir;
  TPdfBuilder().TextPage("1").TextPage("2").TextPage("3").Write(Dir / "input.pdf");
  int Reports = 0;
  TProcessorProgress Progress = [&](int, const std::string&) { ++Reports; };
  EXPECT_EQ(FailureOf([&] { RewritePdf(Dir / "input.pdf", "", Dir / "out.pdf", 2, true, Progress, 5, 90); }),
            "Seitenzahl verschieden: PDF 3, Scanprotokoll 2.");
  // No report at all: the count is checked before the optimiser's progress starts.
  EXPECT_EQ(Reports, 0);
  EXPECT_FALSE(rtl::FileExists(Dir / "out.pdf"));
}

TEST(OptimizeProgress, Positions) {
  std::vector<std::pair<int, std::string>> Seen;
  // The callback, a base of 90 and a span of 7; a report's position is base + count × span /
  // maximum in integer arithmetic.
  TOptimizeProgress P([&](int Pos, const std::string& Text) { Seen.emplace_back(Pos, Text); }, 90, 7);
  using Rep = std::vector<std::pair<int, std::string>>;

  TOptimizeProgress::OnProgress(&P, 1);  // before any announcement
  TOptimizeProgress::InitProgress(&P, 3, 12);
  // 90 + 6·7/12 = 90 + 42/12 = 93; then 90 + 84/12 = 97 and 90 + 168/12 = 104.
  TOptimizeProgress::OnProgress(&P, 6);
  TOptimizeProgress::OnProgress(&P, 12);
  TOptimizeProgress::OnProgress(&P, 24);  // beyond the maximum: not limited
  EXPECT_EQ(Seen, (Rep{{93, "PDF-Verkleinerung: 6 von 12 Seiten"},
                       {97, "PDF-Verkleinerung: 12 von 12 Seiten"},
                       {104, "PDF-Verkleinerung: 24 von 12 Seiten"}}));

  Seen.clear();
  // Only phase 3 reports; other phases neither report nor replace the maximum of 12.
  TOptimizeProgress::InitProgress(&P, 1, 50);  // another phase: silent, maximum kept
  TOptimizeProgress::OnProgress(&P, 3);
  EXPECT_TRUE(Seen.empty());
  TOptimizeProgress::InitProgress(&P, 3, 0);  // counted phase without pages: silent
  TOptimizeProgress::OnProgress(&P, 3);
  EXPECT_TRUE(Seen.empty());
  // The callbacks are static and take the object as a pointer; a null pointer is answered with 0.
  EXPECT_EQ(TOptimizeProgress::InitProgress(nullptr, 3, 10), 0);
  EXPECT_EQ(TOptimizeProgress::OnProgress(nullptr, 3), 0);

  TOptimizeProgress Unset(nullptr, 90, 7);
  TOptimizeProgress::InitProgress(&Unset, 3, 12);
  // With no callback the count is accepted and nothing is reported.
  EXPECT_EQ(TOptimizeProgress::OnProgress(&Unset, 6), 0);

  // 32-bit arithmetic: the product wraps before the division.
  TOptimizeProgress Wide([&](int Pos, const std::string&) { Seen.emplace_back(Pos, ""); }, 0, 1 << 30);
  TOptimizeProgress::InitProgress(&Wide, 3, 2);
  TOptimizeProgress::OnProgress(&Wide, 4);  // 4 * 2^30 wraps to 0
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].first, 0);
}

TEST(RewritePdf, OptimisingReportsPageProgress) {
  TTempDir Dir;
  TPdfBuilder()
      .ScannedPage(EncodeJpeg(TRawImage::Pattern(600, 400, 24), 400), 400)
      .TextPage("Zwei")
      .ScannedPage(EncodeG4Tiff(TRawImage::Pattern(800, 600, 1), 600), 600)
      .Write(Dir / "input.pdf");
  std::vector<std::pair<int, std::string>> Seen;
  TProcessorProgress Progress = [&](int Pos, const std::string& Text) { Seen.emplace_back(Pos, Text); };
  RewritePdf(Dir / "input.pdf", "", Dir / "out.pdf", 3, true, Progress, 5, 90);
  ASSERT_FALSE(Seen.empty());
  // The last report is 5 + 3·90/3 = 95 once all three pages are done.
  EXPECT_EQ(Seen.back(), (std::pair<int, std::string>{95, "PDF-Verkleinerung: 3 von 3 Seiten"}));
  EXPECT_TRUE(QpdfCheckPasses(Dir / "out.pdf"));
  EXPECT_EQ(PdfText(Dir / "out.pdf", 2), "Zwei");
  // Without Optimize nothing is reported, whatever Base and Span say.
  Seen.clear();
  RewritePdf(Dir / "input.pdf", "", Dir / "plain.pdf", -1, false, Progress, 5, 90);
  EXPECT_TRUE(Seen.empty());
}
