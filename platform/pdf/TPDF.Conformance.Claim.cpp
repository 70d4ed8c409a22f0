// The PDF/A claim of a document about to be written. The claim is the PDF/A
// identification (pdfaid) in the XMP metadata; a written file keeps it only when
// it can hold: embedded files break PDF/A-1 and PDF/A-2, so a document that
// carries any loses the claim, and a PDF/A-1 claim that stays is written with the
// PDF/A-1 file structure.
#include "TPDF.Conformance.h"

#include <pugixml.hpp>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <cstring>
#include <sstream>
#include <vector>

namespace dynapdf::conformance {

namespace {

const char* const PdfAIdNamespace = "http://www.aiim.org/pdfa/ns/id/";

// The metadata packet, parsed with every node that is written back (processing
// instructions, comments, white space).
struct TXmp {
  pugi::xml_document Xml;
  std::vector<std::string> IdPrefixes;  // "pdfaid:" and whatever else names the namespace
  bool Parsed = false;
  bool MentionsId = false;  // the namespace occurs in the bytes
};

template <typename TVisit>
void ForEachElement(pugi::xml_node Root, TVisit&& Visit) {
  std::vector<pugi::xml_node> Stack{Root};
  while (!Stack.empty()) {
    pugi::xml_node N = Stack.back();
    Stack.pop_back();
    if (N.type() == pugi::node_element) Visit(N);
    for (pugi::xml_node C = N.first_child(); C; C = C.next_sibling()) Stack.push_back(C);
  }
}

bool StartsWith(const char* Name, const std::string& Prefix) {
  return std::strncmp(Name, Prefix.data(), Prefix.size()) == 0;
}

bool IsIdName(const TXmp& X, const char* Name) {
  for (auto& P : X.IdPrefixes)
    if (StartsWith(Name, P)) return true;
  return false;
}

bool ReadXmp(QPDFObjectHandle Metadata, TXmp& X) {
  if (!Metadata.isStream()) return false;
  std::string Bytes;
  try {
    auto Data = Metadata.getStreamData(qpdf_dl_all);
    Bytes.assign(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize());
  } catch (const std::exception&) {
    return false;  // unreadable for every reader: no claim anyone can see
  }
  X.MentionsId = Bytes.find(PdfAIdNamespace) != std::string::npos;
  if (!X.MentionsId) return false;
  X.Parsed =
      X.Xml.load_buffer(Bytes.data(), Bytes.size(), pugi::parse_full | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!X.Parsed) return true;
  ForEachElement(X.Xml, [&](pugi::xml_node N) {
    for (pugi::xml_attribute A : N.attributes())
      if (StartsWith(A.name(), "xmlns:") && std::strcmp(A.value(), PdfAIdNamespace) == 0)
        X.IdPrefixes.push_back(std::string(A.name() + 6) + ":");
  });
  return true;
}

int ClaimedPart(const TXmp& X) {
  int Part = 0;
  ForEachElement(X.Xml, [&](pugi::xml_node N) {
    if (Part) return;
    const auto IsPart = [&](const char* Name) {
      return IsIdName(X, Name) && std::strcmp(std::strchr(Name, ':'), ":part") == 0;
    };
    if (IsPart(N.name())) Part = N.text().as_int();
    for (pugi::xml_attribute A : N.attributes())
      if (!Part && IsPart(A.name())) Part = A.as_int();
  });
  return Part;
}

void DropClaim(QPDF& Doc, QPDFObjectHandle Metadata, TXmp& X) {
  if (!X.Parsed) {  // a claim that cannot be edited cannot stay either
    Doc.getRoot().removeKey("/Metadata");
    return;
  }
  std::vector<pugi::xml_node> Elements;
  ForEachElement(X.Xml, [&](pugi::xml_node N) {
    if (IsIdName(X, N.name())) {
      Elements.push_back(N);
      return;
    }
    std::vector<pugi::xml_attribute> Attributes;
    for (pugi::xml_attribute A : N.attributes())
      if (IsIdName(X, A.name()) || (StartsWith(A.name(), "xmlns:") && std::strcmp(A.value(), PdfAIdNamespace) == 0))
        Attributes.push_back(A);
    for (auto& A : Attributes) N.remove_attribute(A);
  });
  for (auto& N : Elements) N.parent().remove_child(N);
  std::ostringstream Out;
  X.Xml.save(Out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  Metadata.replaceStreamData(Out.str(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

bool CarriesEmbeddedFiles(QPDF& Doc) {
  QPDFObjectHandle Root = Doc.getRoot();
  if (Root.hasKey("/AF") || Root.getKey("/Names").getKeyIfDict("/EmbeddedFiles").isDictionary()) return true;
  bool Found = false;
  ForEachDictionary(Doc, [&](QPDFObjectHandle& H) { Found = Found || (H.isDictionary() && H.hasKey("/EF")); });
  return Found;
}

}  // namespace

bool SettlePdfAClaim(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  QPDFObjectHandle Metadata = Doc.getRoot().getKey("/Metadata");
  TXmp X;
  if (!ReadXmp(Metadata, X)) return S.WritePdfA1;
  const int Part = X.Parsed ? ClaimedPart(X) : 0;
  if ((!X.Parsed || Part == 1 || Part == 2) && CarriesEmbeddedFiles(Doc)) {
    DropClaim(Doc, Metadata, X);
    return S.WritePdfA1;
  }
  return S.WritePdfA1 || Part == 1;
}

}  // namespace dynapdf::conformance
