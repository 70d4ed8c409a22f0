#include "Folivant.ProtocolConverter.h"

#include "SysUtils.h"

#include <deque>
#include <unordered_map>
#include <vector>

namespace Folivant::ProtocolConverter {

using xmldoc::IXMLNode;
using xmldoc::IXMLNodeList;

namespace {

// Whole numbers as the run-time reads them; any other text is -1.
int32_t WholeNumber(const std::string& S) {
  int32_t Value;
  return rtl::TryStrToInt(S, Value) ? Value : -1;
}

// The entries of the element "Attributes" set by the rules of the name-value list
// (the first line of a name, in any case, is replaced in its place or deleted by an
// empty value; a new name is appended), in time linear in their number: a protocol
// may hold a hundred thousand entries.
class TEntries {
public:
  void SetValue(const std::string& Name, const std::string& Value) {
    // A line's name ends at its first "=": the index holds no name with "=" in it,
    // so such a name never finds a line.
    const auto Found = FFirst.find(rtl::LowerCaseAscii(Name));
    const bool Exists = Found != FFirst.end() && !Found->second.empty();
    if (Value.empty()) {
      if (Exists) {
        FLines[Found->second.front()].clear();
        Found->second.pop_front();
      }
      return;
    }
    if (Exists) {
      FLines[Found->second.front()] = Name + "=" + Value;
      return;
    }
    FFirst[rtl::LowerCaseAscii(Name.substr(0, Name.find('=')))].push_back(FLines.size());
    FLines.push_back(Name + "=" + Value);
  }

  void AddTo(rtl::TStringList& List) const {
    for (const std::string& Line : FLines)
      if (!Line.empty()) List.Add(Line);
  }

private:
  std::vector<std::string> FLines;  // a deleted line is empty
  // Per lower-case name, the places of its lines in order; the first one is found.
  std::unordered_map<std::string, std::deque<size_t>> FFirst;
};

}  // namespace

std::string ReadNodeAttribute(const IXMLNode& ANode, const std::string& AName) {
  if (!ANode || !ANode.HasAttribute(AName)) return {};
  return ANode.GetAttribute(AName);
}

TFolivantProtocol::TFolivantProtocol()
    : FAttributes(std::make_unique<rtl::TStringList>()), FPageOrigins(std::make_unique<rtl::TStringList>()) {}

TFolivantProtocol::~TFolivantProtocol() {
  FPageOrigins.reset();
  FAttributes.reset();
}

void TFolivantProtocol::Clear() {
  FAttributes->Clear();
  FPageOrigins->Clear();
  FDocumentID.clear();
  FSummary.clear();
  FOutputCount = FScannedCount = FImportedCount = FCapturedCount = FBlankCount = FRunCount = 0;
}

void TFolivantProtocol::LoadFromFile(const std::string& AFileName) {
  Clear();
  // The document lives only for this call.
  const auto Document = std::make_unique<xmldoc::TXMLDocument>();
  Document->LoadFromFile(AFileName);

  const IXMLNode Root = Document->DocumentElement();
  if (!Root || Root.NodeName() != "FolivantScanprotokoll" || ReadNodeAttribute(Root, "Version") != "1")
    throw rtl::Exception("Unbekanntes Folivant-Scanprotokoll.");

  FDocumentID = ReadNodeAttribute(Root, "DocumentID");
  if (FDocumentID.empty()) throw rtl::Exception("Die DocumentID fehlt im Scanprotokoll.");

  ReadAttributes(Root);
  ReadPages(Root);
  if (WholeNumber(ReadNodeAttribute(Root, "OutputPages")) != FOutputCount)
    throw rtl::Exception("Die PDF-Seitenzahl stimmt nicht mit dem Protokoll ueberein.");
  ReadScanRuns(Root);
  SetComputedEntries();
  BuildSummary();
}

void TFolivantProtocol::ReadAttributes(const IXMLNode& Root) {
  const IXMLNode List = Root.ChildNodes().FindNode("Attributes");
  if (!List) return;
  TEntries Entries;
  const IXMLNodeList Children = List.ChildNodes();
  for (int I = 0; I < Children.Count(); ++I) {
    const IXMLNode Entry = Children.Nodes(I);
    if (Entry.NodeName() != "Attribute") continue;
    const std::string Name = ReadNodeAttribute(Entry, "IndexName");
    const IXMLNode Value = Entry.ChildNodes().FindNode("Value");
    if (!Name.empty() && Value) Entries.SetValue(Name, Value.Text());
  }
  Entries.AddTo(*FAttributes);
}

void TFolivantProtocol::ReadPages(const IXMLNode& Root) {
  const IXMLNode List = Root.ChildNodes().FindNode("OutputPages");
  if (!List) throw rtl::Exception("Die PDF-Seiten fehlen im Scanprotokoll.");
  const IXMLNodeList Children = List.ChildNodes();
  for (int I = 0; I < Children.Count(); ++I) {
    const IXMLNode Page = Children.Nodes(I);
    if (Page.NodeName() != "Page") continue;
    if (WholeNumber(ReadNodeAttribute(Page, "PDFPage")) != int64_t{FOutputCount} + 1)
      throw rtl::Exception("Die PDF-Seitenfolge im Scanprotokoll ist ungueltig.");
    const std::string Status = ReadNodeAttribute(Page, "Status");
    if (Status == "GescannteSeite") {
      if (ReadNodeAttribute(Page, "ImageID").empty()) throw rtl::Exception("ImageID einer gescannten PDF-Seite fehlt.");
      ++FScannedCount;
      FPageOrigins->Add("Gescannt");
    } else if (Status == "KeineScanherkunft") {
      ++FImportedCount;
      FPageOrigins->Add("Keine Scanherkunft");
    } else {
      throw rtl::Exception(rtl::Format("Unbekannte Seitenherkunft: %s", Status));
    }
    ++FOutputCount;
  }
}

void TFolivantProtocol::ReadScanRuns(const IXMLNode& Root) {
  const IXMLNode List = Root.ChildNodes().FindNode("ScanRuns");
  if (!List) return;
  const IXMLNodeList Children = List.ChildNodes();
  for (int I = 0; I < Children.Count(); ++I) {
    const IXMLNode Run = Children.Nodes(I);
    if (Run.NodeName() != "ScanRun") continue;
    ++FRunCount;
    const int32_t Captured = WholeNumber(ReadNodeAttribute(Run, "CapturedPages"));
    const int32_t Blank = WholeNumber(ReadNodeAttribute(Run, "BlankPagesRemoved"));
    // Sums beyond the 32-bit range are refused like any other impossible count.
    if (Captured < 0 || Blank < 0 || Captured < Blank ||
        __builtin_add_overflow(FCapturedCount, Captured, &FCapturedCount) ||
        __builtin_add_overflow(FBlankCount, Blank, &FBlankCount))
      throw rtl::Exception("Ungueltige Seitenzahlen im Scandurchlauf.");
  }
}

void TFolivantProtocol::SetComputedEntries() {
  FAttributes->SetValue("Folv-AusgabeSeiten", std::to_string(FOutputCount));
  FAttributes->SetValue("Folv-NichtGescannteSeiten", std::to_string(FImportedCount));
  FAttributes->SetValue("Folv-PDFScanseiten", std::to_string(FScannedCount));
  FAttributes->SetValue("Folv-GescanntSeiten", std::to_string(FCapturedCount));
  FAttributes->SetValue("Folv-LeerseitenEntfernt", std::to_string(FBlankCount));
  FAttributes->SetValue("Folv-Scandurchlaeufe", std::to_string(FRunCount));
}

void TFolivantProtocol::BuildSummary() {
  FSummary = rtl::Format(
      "%d von %d PDF-Seiten gescannt; %d ohne Scanherkunft. %d Scandurchlauf/Scandurchlaeufe mit %d erfassten "
      "Seiten, davon %d Leerseiten entfernt.",
      FScannedCount, FOutputCount, FImportedCount, FRunCount, FCapturedCount, FBlankCount);
  const std::string Scanner = FAttributes->Values("Folv-Scanner");
  const std::string Source = FAttributes->Values("Folv-Scanquelle");
  const std::string Started = FAttributes->Values("Folv-Scanzeitpunkt");
  if (!Scanner.empty()) FSummary += " Scanner: " + Scanner + ".";
  if (!Source.empty()) FSummary += " Quelle: " + Source + ".";
  if (!Started.empty()) FSummary += " Beginn (UTC): " + Started + ".";
}

}  // namespace Folivant::ProtocolConverter
