// PDF/A-1b: the CMaps of composite fonts. A predefined CMap other than
// Identity-H and Identity-V is embedded from the system's copy of Adobe's CMap
// resources (Debian poppler-data); an embedded CMap's dictionary states the
// writing mode its program has and the character collection of its CIDFont.
#include "TPDF.Conformance.Fonts.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace dynapdf::conformance {

namespace {

using QOH = QPDFObjectHandle;

const char* const CMapFolder = "/usr/share/poppler/cMap";

std::string Match(const std::string& Text, const char* Pattern) {
  std::smatch M;
  return std::regex_search(Text, M, std::regex(Pattern)) ? M[1].str() : "";
}

int WModeOf(const std::string& Program) {
  const std::string W = Match(Program, R"(/WMode\s+(\d+))");
  return W.empty() ? 0 : std::stoi(W);
}

// The predefined CMap Name as an embedded stream, with the CMaps it uses; null
// when it is not installed.
QOH EmbeddedCMap(QPDF& Doc, const std::string& Name, int Depth) {
  if (Depth > 4 || Name.find('/') != std::string::npos || Name.find("..") != std::string::npos) return QOH();
  std::error_code Ec;
  for (const auto& Collection : std::filesystem::directory_iterator(CMapFolder, Ec)) {
    const std::filesystem::path File = Collection.path() / Name;
    if (!std::filesystem::is_regular_file(File, Ec)) continue;
    std::ifstream In(File, std::ios::binary);
    const std::string Program((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    QOH Info = QOH::newDictionary();
    Info.replaceKey("/Registry", QOH::newString(Match(Program, R"(/Registry\s*\(([^)]*)\))")));
    Info.replaceKey("/Ordering", QOH::newString(Match(Program, R"(/Ordering\s*\(([^)]*)\))")));
    const std::string Supplement = Match(Program, R"(/Supplement\s+(\d+))");
    Info.replaceKey("/Supplement", QOH::newInteger(Supplement.empty() ? 0 : std::stoll(Supplement)));
    QOH Stream = Doc.newStream(Program);
    QOH Dict = Stream.getDict();
    Dict.replaceKey("/Type", QOH::newName("/CMap"));
    Dict.replaceKey("/CMapName", QOH::newName("/" + Name));
    Dict.replaceKey("/CIDSystemInfo", Info);
    Dict.replaceKey("/WMode", QOH::newInteger(WModeOf(Program)));
    const std::string Used = Match(Program, R"(/([^\s/]+)\s+usecmap)");
    if (!Used.empty()) {
      QOH Base =
          Used == "Identity-H" || Used == "Identity-V" ? QOH::newName("/" + Used) : EmbeddedCMap(Doc, Used, Depth + 1);
      if (Base.isNull()) return QOH();
      Dict.replaceKey("/UseCMap", Base);
    }
    return Stream;
  }
  return QOH();
}

}  // namespace

void SettleCMap(TPDFState& S, QOH Font) {
  QOH Encoding = Font.getKey("/Encoding");
  if (Encoding.isName() && !Encoding.isNameAndEquals("/Identity-H") && !Encoding.isNameAndEquals("/Identity-V")) {
    QOH Embedded = EmbeddedCMap(*S.Doc, Encoding.getName().substr(1), 0);
    if (Embedded.isNull())
      return S.ReportError(E_CONFORMANCE, "PDF/A-1b: the CMap " + Encoding.getName().substr(1) + " of the font " +
                                              FontNameOf(Font) + " cannot be embedded");
    Font.replaceKey("/Encoding", Embedded);
    Encoding = Embedded;
  }
  if (!Encoding.isStream()) return;
  QOH Dict = Encoding.getDict();
  auto Data = Encoding.getStreamData(qpdf_dl_all);
  const int WMode = WModeOf(std::string(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize()));
  if (!Dict.getKey("/WMode").isInteger() || Dict.getKey("/WMode").getIntValue() != WMode)
    Dict.replaceKey("/WMode", QOH::newInteger(WMode));
  QOH Kids = Font.getKey("/DescendantFonts");
  QOH Info = Kids.isArray() && Kids.getArrayNItems() > 0 ? Kids.getArrayItem(0).getKey("/CIDSystemInfo") : QOH();
  if (!Info.isDictionary()) return;
  // The CMap labels its CIDs as its CIDFont's: the glyphs stay those the CIDs select.
  QOH Own = Dict.getKey("/CIDSystemInfo");
  auto Same = [&](const char* Key) {
    return Own.isDictionary() && Own.getKey(Key).isString() && Info.getKey(Key).isString() &&
           Own.getKey(Key).getStringValue() == Info.getKey(Key).getStringValue();
  };
  if (!Same("/Registry") || !Same("/Ordering")) Dict.replaceKey("/CIDSystemInfo", Info.shallowCopy());
}

}  // namespace dynapdf::conformance
