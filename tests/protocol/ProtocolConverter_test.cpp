/*
 * Tests how TFolivantProtocol loads a scan protocol and what it reports: validation messages, page
 * and scan-run counts, the attribute list, the summary, and the reset between loads. Each test
 * builds XML with the ProtocolFixtures helpers and loads it through LoadFromFile from a file in a
 * temporary directory. LoadMessage turns an rtl::Exception into its message, so a table of cases
 * can compare texts. XML-layer exceptions are tested directly, because they keep their own types.
 * The last test checks the attribute list against rtl::TStringList fed with the same entries.
 */
#include "Folivant.ProtocolConverter.h"
#include "ProtocolFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"
#include "XMLDoc.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

using Folivant::ProtocolConverter::ReadNodeAttribute;
using Folivant::ProtocolConverter::TFolivantProtocol;
using namespace fvtest;

namespace {

// R1 together with OnePage forms the smallest valid protocol, one declared page that is scanned
// page 1; most cases break just one part of it.
const std::string R1 = R"(Version="1" DocumentID="D-1" OutputPages="1")";
const std::string OnePage = "<OutputPages>" + ScannedPage("1") + "</OutputPages>";

// Loads Xml and answers the failure message, or "" on success.
std::string LoadMessage(TFolivantProtocol& P, const TTempDir& Dir, const std::string& Xml) {
  // Only rtl::Exception is turned into text; any exception not derived from it propagates and
  // fails the calling test.
  try {
    // Each call overwrites scan.xml in Dir, so one directory serves any number of loads.
    P.LoadFromFile(WriteText(Dir / "scan.xml", Xml));
    return {};
  } catch (const rtl::Exception& E) {
    return E.Message();
  }
}

}  // namespace

TEST(ProtocolConverter, RefusesInvalidProtocolsWithTheFirstViolation) {
  struct Case {
    const char* What;
    std::string Xml;
    std::string Message;
  };
  const std::string Unknown = "Unbekanntes Folivant-Scanprotokoll.";
  const std::string Sequence = "Die PDF-Seitenfolge im Scanprotokoll ist ungueltig.";
  const std::string Declared = "Die PDF-Seitenzahl stimmt nicht mit dem Protokoll ueberein.";
  const std::string RunCounts = "Ungueltige Seitenzahlen im Scandurchlauf.";
  // Runs always puts the valid OnePage list first, so only the scan runs can be at fault.
  auto Pages = [](const std::string& Inner) { return "<OutputPages>" + Inner + "</OutputPages>"; };
  auto Runs = [&](const std::string& Inner) { return OnePage + "<ScanRuns>" + Inner + "</ScanRuns>"; };
  // Each case shows which check fires first. The root name and the page list name are compared
  // with case, and Version must read exactly "1". Version is checked before DocumentID. For each
  // page the number is checked before Status. The declared count is checked after all pages and
  // before the scan runs. Page numbers may not carry a trailing blank. Every run is checked, and
  // captured pages must sum within a 32-bit int (2147483647 + 1 is refused).
  const Case Cases[] = {
      {"root name in other case", "<folivantScanprotokoll Version=\"1\" DocumentID=\"D\"/>", Unknown},
      {"other root", "<Protokoll Version=\"1\" DocumentID=\"D\"/>", Unknown},
      {"version absent", Protocol(R"(DocumentID="D")", OnePage), Unknown},
      {"version 1.0", Protocol(R"(Version="1.0" DocumentID="D")", OnePage), Unknown},
      {"version with blank", Protocol(R"(Version=" 1" DocumentID="D")", OnePage), Unknown},
      {"version before document id", Protocol(R"(Version="2")", ""), Unknown},
      {"document id absent", Protocol(R"(Version="1" OutputPages="1")", OnePage),
       "Die DocumentID fehlt im Scanprotokoll."},
      {"document id empty", Protocol(R"(Version="1" DocumentID="")", OnePage),
       "Die DocumentID fehlt im Scanprotokoll."},
      {"page list absent", Protocol(R1, "<outputPages/>"), "Die PDF-Seiten fehlen im Scanprotokoll."},
      {"first page 0", Protocol(R1, Pages(ScannedPage("0"))), Sequence},
      {"first page 2", Protocol(R1, Pages(ScannedPage("2"))), Sequence},
      {"gap", Protocol(R1, Pages(ScannedPage("1") + ScannedPage("3"))), Sequence},
      {"repetition", Protocol(R1, Pages(ScannedPage("1") + ScannedPage("1"))), Sequence},
      {"number absent", Protocol(R1, Pages(R"(<Page Status="KeineScanherkunft"/>)")), Sequence},
      {"not a number", Protocol(R1, Pages(ScannedPage("eins"))), Sequence},
      {"trailing blank", Protocol(R1, Pages(ScannedPage("1 "))), Sequence},
      {"sequence before status", Protocol(R1, Pages(ScannedPage("1") + R"(<Page PDFPage="5" Status="x"/>)")), Sequence},
      {"status in other case", Protocol(R1, Pages(R"(<Page PDFPage="1" Status="gescannteSeite" ImageID="i"/>)")),
       "Unbekannte Seitenherkunft: gescannteSeite"},
      {"status absent", Protocol(R1, Pages(R"(<Page PDFPage="1" ImageID="i"/>)")), "Unbekannte Seitenherkunft: "},
      {"image id empty", Protocol(R1, Pages(ScannedPage("1", ""))), "ImageID einer gescannten PDF-Seite fehlt."},
      {"image id absent", Protocol(R1, Pages(R"(<Page PDFPage="1" Status="GescannteSeite"/>)")),
       "ImageID einer gescannten PDF-Seite fehlt."},
      {"declared count too high", Protocol(R"(Version="1" DocumentID="D" OutputPages="2")", OnePage), Declared},
      {"declared count absent", Protocol(R"(Version="1" DocumentID="D")", OnePage), Declared},
      {"page in other case is not counted",
       Protocol(R"(Version="1" DocumentID="D" OutputPages="2")", Pages(ScannedPage("1") + R"(<page PDFPage="2"/>)")),
       Declared},
      {"declared count after every page",
       Protocol(R"(Version="1" DocumentID="D" OutputPages="9")",
                Pages(ScannedPage("1") + R"(<Page PDFPage="2" Status="?"/>)")),
       "Unbekannte Seitenherkunft: ?"},
      {"declared count before scan runs",
       Protocol(R"(Version="1" DocumentID="D" OutputPages="2")", Runs(ScanRun("1", "2"))), Declared},
      {"blank above captured", Protocol(R1, Runs(ScanRun("1", "2"))), RunCounts},
      {"captured absent", Protocol(R1, Runs(R"(<ScanRun BlankPagesRemoved="0"/>)")), RunCounts},
      {"blank absent", Protocol(R1, Runs(R"(<ScanRun CapturedPages="3"/>)")), RunCounts},
      {"negative", Protocol(R1, Runs(ScanRun("-1", "-1"))), RunCounts},
      {"later run", Protocol(R1, Runs(ScanRun("2", "2") + ScanRun("2", "x"))), RunCounts},
      {"sum beyond 32 bits", Protocol(R1, Runs(ScanRun("2147483647", "0") + ScanRun("1", "0"))), RunCounts},
  };
  TTempDir Dir;
  // A fresh P per case keeps one case's results out of the next.
  for (const Case& C : Cases) {
    TFolivantProtocol P;
    EXPECT_EQ(LoadMessage(P, Dir, C.Xml), C.Message) << C.What;
  }
}

TEST(ProtocolConverter, ReadsPagesAttributesAndScanRuns) {
  // Entries apply in document order under name-value list rules. A later name equal ignoring case
  // replaces the line in place with the later spelling, and an empty value removes the entry
  // ("Weg", then "weg"). Entries without a name or Value, and elements other than Attribute, are
  // skipped. Page numbers " 1", "+2" and "03" read as 1, 2, 3. The Seite element and comments are
  // skipped, and only the first OutputPages list counts. The Lauf element is skipped, but a zero
  // run still counts.
  const std::string Xml = Protocol(R"(Version="1" DocumentID="Akte 4711" OutputPages="3")",
                                   "<Attributes>"
                                   "  <Attribute IndexName=\"Folv-AusgabeSeiten\"><Value>99</Value></Attribute>"
                                   "  <Attribute IndexName=\"Kunde\"><Value>Meier &amp; Co</Value></Attribute>"
                                   "  <Attribute IndexName=\"Folv-Scanner\"><Value>alt</Value></Attribute>"
                                   "  <!-- skipped: no name, no value, other element -->"
                                   "  <Attribute><Value>ohne Name</Value></Attribute>"
                                   "  <Attribute IndexName=\"OhneWert\"/>"
                                   "  <Eintrag IndexName=\"Fremd\"><Value>x</Value></Eintrag>"
                                   "  <Attribute IndexName=\"Weg\"><Value>bald geloescht</Value></Attribute>"
                                   "  <Attribute IndexName=\"FOLV-SCANNER\"><Value>Fujitsu fi-7160</Value></Attribute>"
                                   "  <Attribute IndexName=\"weg\"><Value/></Attribute>"
                                   "</Attributes>"
                                   "<OutputPages>" +
                                       ScannedPage(" 1") + "<!-- c --><Seite PDFPage=\"2\"/>" +
                                       R"(<Page PDFPage="+2" Status="KeineScanherkunft"/>)" + ScannedPage("03") +
                                       "</OutputPages>"
                                       "<OutputPages><Page PDFPage=\"7\"/></OutputPages>"
                                       "<ScanRuns>" +
                                       ScanRun("4", "2") + "<Lauf CapturedPages=\"1\" BlankPagesRemoved=\"9\"/>" +
                                       ScanRun("0", "0") + ScanRun("3", "3") + "</ScanRuns>");
  TTempDir Dir;
  TFolivantProtocol P;
  ASSERT_EQ(LoadMessage(P, Dir, Xml), "");

  EXPECT_EQ(P.DocumentID(), "Akte 4711");
  // Three pages, two with status GescannteSeite (1 and 3) and one KeineScanherkunft (2).
  EXPECT_EQ(P.OutputCount(), 3);
  EXPECT_EQ(P.ScannedCount(), 2);
  EXPECT_EQ(P.ImportedCount(), 1);
  EXPECT_EQ(P.PageOrigins().Lines(), (std::vector<std::string>{"Gescannt", "Keine Scanherkunft", "Gescannt"}));
  // The given Folv-AusgabeSeiten=99 keeps its place and takes the computed 3. The other computed
  // entries follow in fixed order. Scanned 4 + 0 + 3 = 7 pages, blanks 2 + 0 + 3 = 5, three runs.
  EXPECT_EQ(P.Attributes().Lines(), (std::vector<std::string>{
                                        "Folv-AusgabeSeiten=3",
                                        "Kunde=Meier & Co",
                                        "FOLV-SCANNER=Fujitsu fi-7160",
                                        "Folv-NichtGescannteSeiten=1",
                                        "Folv-PDFScanseiten=2",
                                        "Folv-GescanntSeiten=7",
                                        "Folv-LeerseitenEntfernt=5",
                                        "Folv-Scandurchlaeufe=3",
                                    }));
  // The scanner tail takes the final FOLV-SCANNER value, found by name regardless of case.
  EXPECT_EQ(P.Summary(),
            "2 von 3 PDF-Seiten gescannt; 1 ohne Scanherkunft. 3 Scandurchlauf/Scandurchlaeufe mit 7 erfassten "
            "Seiten, davon 5 Leerseiten entfernt. Scanner: Fujitsu fi-7160.");
}

// An empty page list with a declared count of 0 is valid. Without scan runs all sums are 0, the
// six computed entries still appear, and the summary has no tail.
TEST(ProtocolConverter, EmptyProtocolWithoutScanRunsCountsZero) {
  TTempDir Dir;
  TFolivantProtocol P;
  ASSERT_EQ(LoadMessage(P, Dir, Protocol(R"(Version="1" DocumentID="D" OutputPages="0")", "<OutputPages/>")), "");
  EXPECT_EQ(P.OutputCount(), 0);
  EXPECT_EQ(P.PageOrigins().Count(), 0);
  EXPECT_EQ(P.Attributes().Lines(),
            (std::vector<std::string>{"Folv-AusgabeSeiten=0", "Folv-NichtGescannteSeiten=0", "Folv-PDFScanseiten=0",
                                      "Folv-GescanntSeiten=0", "Folv-LeerseitenEntfernt=0", "Folv-Scandurchlaeufe=0"}));
  EXPECT_EQ(P.Summary(),
            "0 von 0 PDF-Seiten gescannt; 0 ohne Scanherkunft. 0 Scandurchlauf/Scandurchlaeufe mit 0 erfassten "
            "Seiten, davon 0 Leerseiten entfernt.");
}

// Tails appear in the fixed order Scanner, Quelle, Beginn, whatever the order of the entries. An
// empty value removes the entry and a blanks-only value adds no tail. The timestamp is passed on
// as given.
TEST(ProtocolConverter, SummaryTailsFollowTheNonEmptyEntriesInFixedOrder) {
  const std::string Base =
      "1 von 1 PDF-Seiten gescannt; 0 ohne Scanherkunft. 0 Scandurchlauf/Scandurchlaeufe mit 0 erfassten "
      "Seiten, davon 0 Leerseiten entfernt.";
  struct Case {
    std::string Entries;
    std::string Tail;
  };
  const Case Cases[] = {
      {"", ""},
      {Entry("Folv-Scanner", "S"), " Scanner: S."},
      {Entry("Folv-Scanquelle", "ADF duplex"), " Quelle: ADF duplex."},
      {Entry("Folv-Scanzeitpunkt", "2024-05-02T08:15:00Z"), " Beginn (UTC): 2024-05-02T08:15:00Z."},
      {Entry("Folv-Scanzeitpunkt", "T") + Entry("Folv-Scanquelle", "Q") + Entry("Folv-Scanner", "S"),
       " Scanner: S. Quelle: Q. Beginn (UTC): T."},
      {Entry("Folv-Scanner", "") + Entry("Folv-Scanquelle", "  "), ""},
  };
  TTempDir Dir;
  for (const Case& C : Cases) {
    TFolivantProtocol P;
    ASSERT_EQ(LoadMessage(P, Dir, Protocol(R1, "<Attributes>" + C.Entries + "</Attributes>" + OnePage)), "");
    EXPECT_EQ(P.Summary(), Base + C.Tail) << C.Entries;
  }
}

TEST(ProtocolConverter, EveryLoadStartsClean) {
  TTempDir Dir;
  TFolivantProtocol P;
  // Rich fills every part, so the second, smaller load shows whether anything of it remains.
  const std::string Rich = Protocol(R"(Version="1" DocumentID="A" OutputPages="2")",
                                    "<Attributes>" + Entry("Folv-Scanner", "S") + Entry("Alt", "1") + "</Attributes>" +
                                        "<OutputPages>" + ScannedPage("1") + ScannedPage("2") + "</OutputPages>" +
                                        "<ScanRuns>" + ScanRun("5", "1") + "</ScanRuns>");
  ASSERT_EQ(LoadMessage(P, Dir, Rich), "");
  ASSERT_EQ(LoadMessage(P, Dir, Protocol(R"(Version="1" DocumentID="B" OutputPages="1")", OnePage)), "");
  EXPECT_EQ(P.DocumentID(), "B");
  EXPECT_EQ(P.OutputCount(), 1);
  EXPECT_EQ(P.ScannedCount(), 1);
  EXPECT_EQ(P.PageOrigins().Count(), 1);
  EXPECT_EQ(P.Attributes().Values("Alt"), "");
  EXPECT_EQ(P.Attributes().Values("Folv-GescanntSeiten"), "0");
  // Six entries, all computed: Folv-Scanner and Alt from the earlier load are gone.
  EXPECT_EQ(P.Attributes().Count(), 6);
  EXPECT_EQ(P.Summary().find("Scanner"), std::string::npos);

  // A failed load clears the earlier results as well and builds no summary.
  ASSERT_EQ(LoadMessage(P, Dir, Rich), "");
  // The page list jumps from 1 to 3 and fails.
  EXPECT_NE(LoadMessage(P, Dir, Protocol(R1, "<OutputPages>" + ScannedPage("1") + ScannedPage("3") + "</OutputPages>")),
            "");
  // The count reads 1 rather than Rich's 2, so the earlier value is gone even though the load
  // failed.
  EXPECT_EQ(P.OutputCount(), 1);
  EXPECT_EQ(P.Summary(), "");
  EXPECT_EQ(P.Attributes().Count(), 0);
}

// A missing file and an unclosed root raise EDOMParseError. A Value split by a comment raises
// EXMLDocError. Neither is turned into a protocol message.
TEST(ProtocolConverter, XmlLayerFailuresPassThroughUnchanged) {
  TTempDir Dir;
  TFolivantProtocol P;
  EXPECT_THROW(P.LoadFromFile(Dir / "fehlt.xml"), xmldoc::EDOMParseError);
  EXPECT_THROW(P.LoadFromFile(WriteText(Dir / "scan.xml", "<FolivantScanprotokoll Version=\"1\">")),
               xmldoc::EDOMParseError);
  // A value with more than text in it cannot be read as an entry.
  const std::string Mixed = Protocol(R1,
                                     "<Attributes><Attribute IndexName=\"A\"><Value>a<!-- x -->b</Value>"
                                     "</Attribute></Attributes>" +
                                         OnePage);
  EXPECT_THROW(P.LoadFromFile(WriteText(Dir / "scan.xml", Mixed)), xmldoc::EXMLDocError);
}

// Names match with case ("A" is not "a"), an empty attribute reads like a missing one, and a
// default-constructed node gives "" instead of failing.
TEST(ProtocolConverter, ReadNodeAttributeGivesEmptyTextForMissingNodeOrAttribute) {
  TTempDir Dir;
  xmldoc::TXMLDocument Doc;
  Doc.LoadFromFile(WriteText(Dir / "a.xml", R"(<r a="x" e=""/>)"));
  const xmldoc::IXMLNode Root = Doc.DocumentElement();
  EXPECT_EQ(ReadNodeAttribute(Root, "a"), "x");
  EXPECT_EQ(ReadNodeAttribute(Root, "A"), "");
  EXPECT_EQ(ReadNodeAttribute(Root, "e"), "");
  EXPECT_EQ(ReadNodeAttribute(xmldoc::IXMLNode(), "a"), "");
}

// The entries are set through an index of their names; they must come out as the
// name-value list's own rules would leave them, names holding "=" included.
TEST(ProtocolConverter, EntriesFollowTheNameValueListRules) {
  // The names include case variants, names holding "=", and a lower-case spelling of a computed
  // entry that the computed value must later replace. The empty value deletes, and "x=y" holds a
  // separator.
  const char* Names[] = {"a", "A", "b", "a=b", "A=c", "Folv-Scanner", "folv-scandurchlaeufe"};
  const char* Values[] = {"", "1", "2", "x=y"};
  // The fixed seed makes the 400 draws the same on every run.
  std::mt19937 Random(4711);
  std::string Entries;
  rtl::TStringList Expected;
  for (int I = 0; I < 400; ++I) {
    const std::string Name = Names[Random() % std::size(Names)];
    const std::string Value = Values[Random() % std::size(Values)];
    Entries += Entry(Name, Value);
    // Expected gets the same SetValue calls in the same order as the converter's entries.
    Expected.SetValue(Name, Value);
  }
  // The computed entries follow in the order the converter adds them, with the values for R1 plus
  // OnePage: one page, scanned, no runs.
  for (const char* Computed : {"Folv-AusgabeSeiten=1", "Folv-NichtGescannteSeiten=0", "Folv-PDFScanseiten=1",
                               "Folv-GescanntSeiten=0", "Folv-LeerseitenEntfernt=0", "Folv-Scandurchlaeufe=0"}) {
    const std::string Line(Computed);
    // The split is at the first "=", which is right because computed names hold none.
    Expected.SetValue(Line.substr(0, Line.find('=')), Line.substr(Line.find('=') + 1));
  }
  TTempDir Dir;
  TFolivantProtocol P;
  ASSERT_EQ(LoadMessage(P, Dir, Protocol(R1, "<Attributes>" + Entries + "</Attributes>" + OnePage)), "");
  // Comparing whole line lists checks order, spelling and removals at once.
  EXPECT_EQ(P.Attributes().Lines(), Expected.Lines());
}
