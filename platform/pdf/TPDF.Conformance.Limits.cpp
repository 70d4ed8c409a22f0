// Implementation limits of the document's objects that PDF/A-1 readers may rely
// on. A value beyond them cannot be changed without changing what it means, so
// the conversion refuses such a document rather than write it.
#include "TPDF.Conformance.h"

#include <qpdf/QPDF.hh>

#include <cctype>
#include <cstdlib>
#include <set>

namespace dynapdf::conformance {

namespace {

constexpr long long MaxInteger = 2147483647LL;
constexpr long long MinInteger = -2147483648LL;
constexpr size_t MaxString = 65535;
constexpr size_t MaxName = 127;
constexpr int MaxArray = 8191;
constexpr size_t MaxDictionary = 4095;
constexpr unsigned long long MaxCid = 65535;

// Skips white space and comments of a CMap program.
void SkipSpace(const std::string& P, size_t& At) {
  while (At < P.size()) {
    if (std::isspace(static_cast<unsigned char>(P[At]))) {
      ++At;
    } else if (P[At] == '%') {
      while (At < P.size() && P[At] != '\n' && P[At] != '\r') ++At;
    } else {
      break;
    }
  }
}

// A hexadecimal code <...> as a number; false when none is at At.
bool ReadCode(const std::string& P, size_t& At, unsigned long long& Code) {
  SkipSpace(P, At);
  if (At >= P.size() || P[At] != '<') return false;
  const size_t End = P.find('>', At);
  if (End == std::string::npos) return false;
  Code = 0;
  for (size_t I = At + 1; I < End; ++I) {
    const char C = static_cast<char>(std::tolower(static_cast<unsigned char>(P[I])));
    if (C >= '0' && C <= '9') Code = (Code << 4) | static_cast<unsigned long long>(C - '0');
    if (C >= 'a' && C <= 'f') Code = (Code << 4) | static_cast<unsigned long long>(C - 'a' + 10);
  }
  At = End + 1;
  return true;
}

bool ReadNumber(const std::string& P, size_t& At, unsigned long long& Value) {
  SkipSpace(P, At);
  if (At >= P.size() || !std::isdigit(static_cast<unsigned char>(P[At]))) return false;
  char* End = nullptr;
  Value = std::strtoull(P.c_str() + At, &End, 10);
  At = static_cast<size_t>(End - P.c_str());
  return true;
}

// The highest CID an embedded CMap maps a code to.
unsigned long long HighestCid(const std::string& P) {
  unsigned long long Highest = 0;
  for (const bool Ranges : {true, false}) {
    const std::string Begin = Ranges ? "begincidrange" : "begincidchar";
    for (size_t At = P.find(Begin); At != std::string::npos; At = P.find(Begin, At)) {
      At += Begin.size();
      unsigned long long Low = 0, High = 0, Cid = 0;
      while (ReadCode(P, At, Low) && (!Ranges || ReadCode(P, At, High)) && ReadNumber(P, At, Cid)) {
        const unsigned long long Last = Ranges && High > Low ? Cid + (High - Low) : Cid;
        if (Last > Highest) Highest = Last;
      }
    }
  }
  return Highest;
}

struct TFindings {
  std::set<std::string> Exceeded;  // one message per kind of limit
  void Add(const std::string& What) { Exceeded.insert(What); }
};

void CheckName(const std::string& Name, TFindings& F) {
  if (Name.size() > MaxName + 1) F.Add("a name longer than 127 bytes");  // the name holds its slash
}

void CheckValue(QPDFObjectHandle H, TFindings& F) {
  if (H.isInteger()) {
    const long long V = H.getIntValue();
    if (V > MaxInteger || V < MinInteger) F.Add("an integer beyond 32 bits");
  } else if (H.isString()) {
    if (H.getStringValue().size() > MaxString) F.Add("a string longer than 65535 bytes");
  } else if (H.isName()) {
    CheckName(H.getName(), F);
  }
}

bool IsPageTreeNode(QPDFObjectHandle Dict) {
  return Dict.isDictionary() && Dict.getKey("/Type").isNameAndEquals("/Pages");
}

void CheckCMap(QPDFObjectHandle Font, TFindings& F) {
  if (!Font.getKey("/Subtype").isNameAndEquals("/Type0")) return;
  QPDFObjectHandle CMap = Font.getKey("/Encoding");
  if (!CMap.isStream()) return;
  try {
    auto Data = CMap.getStreamData(qpdf_dl_all);
    if (HighestCid(std::string(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize())) > MaxCid)
      F.Add("a CMap with CIDs above 65535");
  } catch (const std::exception&) {
    // An unreadable CMap is the font step's concern.
  }
}

}  // namespace

void CheckLimits(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  TFindings F;
  WalkGraph(Doc, [&F](QPDFObjectHandle& H, const std::function<void(QPDFObjectHandle)>& Push) {
    if (H.isArray()) {
      if (H.getArrayNItems() > MaxArray) F.Add("an array with more than 8191 elements");
      for (auto Item : H.aitems()) Push(Item);
    } else if (H.isDictionary() || H.isStream()) {
      QPDFObjectHandle Dict = H.isStream() ? H.getDict() : H;
      if (Dict.getKeys().size() > MaxDictionary) F.Add("a dictionary with more than 4095 entries");
      CheckCMap(Dict, F);
      for (auto Item : Dict.ditems()) {
        CheckName(Item.first, F);
        // The page tree is laid out by the document itself, not taken from the source.
        if (Item.first == "/Kids" && IsPageTreeNode(Dict)) {
          for (auto Kid : Item.second.aitems()) Push(Kid);
          continue;
        }
        Push(Item.second);
      }
    } else {
      CheckValue(H, F);
    }
  });
  for (const auto& What : F.Exceeded)
    S.ReportError(E_CONFORMANCE, "PDF/A-1b: the document holds " + What + ", beyond the limits of PDF/A-1");
}

}  // namespace dynapdf::conformance
