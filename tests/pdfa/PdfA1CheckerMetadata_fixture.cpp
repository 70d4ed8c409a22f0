// XMP metadata: its packet, identification, schemas and its agreement with
// the document information dictionary.
#include "PdfA1Checker_fixture.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstring>
#include <functional>
#include <regex>

namespace fvtest::pdfa1 {

namespace {

// Properties are matched by these namespace URIs, not by their prefixes.
const char* const PdfaId = "http://www.aiim.org/pdfa/ns/id/";
const char* const Dc = "http://purl.org/dc/elements/1.1/";
const char* const Xmp = "http://ns.adobe.com/xap/1.0/";
const char* const Pdf = "http://ns.adobe.com/pdf/1.3/";
const char* const Mm = "http://ns.adobe.com/xap/1.0/mm/";
const char* const Extension = "http://www.aiim.org/pdfa/ns/extension/";
const char* const Schema = "http://www.aiim.org/pdfa/ns/schema#";

// The schemas XMP itself defines, each with its properties (empty:
// not listed here, every property accepted).
const std::map<std::string, std::set<std::string>>& Predefined() {
  // Built once on the first call. A schema missing from this map passes only when the packet
  // describes it in an extension schema.
  static const std::map<std::string, std::set<std::string>> Schemas = {
      {Dc,
       {"contributor", "coverage", "creator", "date", "description", "format", "identifier", "language", "publisher",
        "relation", "rights", "source", "subject", "title", "type"}},
      {Xmp,
       {"Advisory", "BaseURL", "CreateDate", "CreatorTool", "Identifier", "MetadataDate", "ModifyDate", "Nickname",
        "Thumbnails", "Label", "Rating"}},
      {Pdf, {"Keywords", "PDFVersion", "Producer", "Trapped"}},
      {Mm,
       {"DerivedFrom", "DocumentID", "History", "InstanceID", "ManagedFrom", "Manager", "ManageTo", "ManageUI",
        "ManagerVariant", "RenditionClass", "RenditionParams", "VersionID", "Versions", "LastURL", "RenditionOf",
        "SaveID"}},
      {PdfaId, {"part", "conformance", "amd", "corr"}},
      {"http://ns.adobe.com/xap/1.0/rights/", {"Certificate", "Marked", "Owner", "UsageTerms", "WebStatement"}},
      {"http://ns.adobe.com/xap/1.0/bj/", {}},
      {"http://ns.adobe.com/xap/1.0/t/pg/", {}},
      {"http://ns.adobe.com/photoshop/1.0/", {}},
      {"http://ns.adobe.com/camera-raw-settings/1.0/", {}},
      {"http://ns.adobe.com/tiff/1.0/", {}},
      {"http://ns.adobe.com/exif/1.0/", {}},
      {"http://ns.adobe.com/exif/1.0/aux/", {}},
      {"http://ns.adobe.com/xmp/1.0/DynamicMedia/", {}},
      {"http://ns.adobe.com/xmp/Identifier/qual/1.0/", {}},
      {Extension, {"schemas"}},
  };
  return Schemas;
}

// One top-level property of an rdf:Description. Metadata sets Node for the element form or Attr
// for the attribute form, never both.
struct TProperty {
  std::string Uri, Prefix, Local;
  pugi::xml_node Node;       // element form
  pugi::xml_attribute Attr;  // attribute form
  // Returns the attribute value, else the text of the first li below the element, else the
  // element's own text. For a dc:title holding an rdf:Alt with two li entries, this is the first
  // entry.
  std::string Text() const {
    if (Attr) return Attr.value();
    pugi::xml_node Li = Node.select_node(".//*[local-name()='li']").node();
    return Li ? Li.text().get() : Node.text().get();
  }
};

// Resolves a prefix through the nearest xmlns declaration on the node or its ancestors. An empty
// prefix looks up the default namespace. Returns "" when nothing declares the prefix.
std::string UriOf(pugi::xml_node Node, const std::string& Prefix) {
  const std::string Attr = Prefix.empty() ? "xmlns" : "xmlns:" + Prefix;
  for (; Node; Node = Node.parent())
    if (auto A = Node.attribute(Attr.c_str())) return A.value();
  return "";
}

// "dc:title" gives prefix "dc" and local "title". A name without a colon gives an empty prefix and
// the whole name as local.
void Split(const std::string& Qualified, std::string& Prefix, std::string& Local) {
  const size_t Colon = Qualified.find(':');
  Prefix = Colon == std::string::npos ? "" : Qualified.substr(0, Colon);
  Local = Colon == std::string::npos ? Qualified : Qualified.substr(Colon + 1);
}

// Strips "D:", keeps the leading digits and treats the rest, with apostrophes removed, as the
// zone. Missing parts are padded to 14 digits, month and day with "01" and time with "00", so a
// 4-digit year gains 0101 and then 000000. A zone written +01'00' becomes +0100.
std::string CanonicalPdfDate(std::string S) {
  if (S.rfind("D:", 0) == 0) S = S.substr(2);
  std::string Digits, Zone;
  size_t I = 0;
  for (; I < S.size() && std::isdigit(static_cast<unsigned char>(S[I])); ++I) Digits += S[I];
  for (; I < S.size(); ++I)
    if (S[I] != '\'') Zone += S[I];
  while (Digits.size() < 14) Digits += Digits.size() < 8 ? "01" : "00";
  // A missing zone and any zero offset all become Z, so they compare equal.
  if (Zone.empty() || Zone == "Z" || Zone == "+0000" || Zone == "-0000") Zone = "Z";
  return Digits + Zone;
}

// Keeps the digits up to the zone. The zone starts at Z, at +, or at a '-' from index 10 on,
// because earlier hyphens separate the date parts. Colons are dropped from the zone, so +01:00
// becomes +0100 and matches the PDF form.
std::string CanonicalXmpDate(const std::string& S) {
  std::string Digits, Zone;
  size_t I = 0;
  for (; I < S.size() && S[I] != 'Z' && S[I] != '+' && (S[I] != '-' || I < 10); ++I)
    if (std::isdigit(static_cast<unsigned char>(S[I]))) Digits += S[I];
  for (; I < S.size(); ++I)
    if (S[I] != ':') Zone += S[I];
  while (Digits.size() < 14) Digits += Digits.size() < 8 ? "01" : "00";
  if (Zone.empty() || Zone == "Z" || Zone == "+0000" || Zone == "-0000") Zone = "Z";
  return Digits + Zone;
}

}  // namespace

void TChecker::Metadata() {
  QOH M = Doc.getRoot().getKey("/Metadata");
  // With no metadata stream there is nothing more to check.
  if (!M.isStream()) return Add("xmp", "6.7.2-t01", "no metadata stream");
  // Any /Filter entry counts as compression, even an empty one.
  if (!M.getDict().getKey("/Filter").isNull()) Add("xmp", "6.7.2-t02", "the metadata stream is compressed");
  // StreamBytes decodes with qpdf_dl_all by default, so a filtered packet is still parsed after
  // its report.
  const std::string Packet = StreamBytes(M);
  const size_t Begin = Packet.find("<?xpacket");
  if (Begin != std::string::npos) {
    // When "?>" is missing, the length wraps around and substr takes the rest of the packet.
    const std::string Header = Packet.substr(Begin, Packet.find("?>", Begin) - Begin);
    if (Header.find("bytes=") != std::string::npos) Add("xmp", "6.7.5-t01", "xpacket header with bytes");
    if (Header.find("encoding=") != std::string::npos) Add("xmp", "6.7.5-t02", "xpacket header with encoding");
  }
  pugi::xml_document X;
  // The packet must parse and contain an element whose local name is RDF, under any prefix.
  if (!X.load_buffer(Packet.data(), Packet.size()) || !X.select_node("//*[local-name()='RDF']"))
    return Add("xmp", "6.7.9-t01", "metadata is not well-formed XMP");

  // The top-level properties, element and attribute forms.
  std::vector<TProperty> Properties;
  // Only direct children of RDF count as descriptions, and only their attributes and child
  // elements count as top-level properties.
  for (auto D : X.select_nodes("//*[local-name()='RDF']/*[local-name()='Description']")) {
    for (auto A : D.node().attributes()) {
      TProperty P;
      Split(A.name(), P.Prefix, P.Local);
      // Skips namespace declarations, unprefixed attributes, and rdf: and xml: attributes such as
      // rdf:about.
      if (P.Prefix == "xmlns" || P.Prefix.empty() || P.Prefix == "rdf" || P.Prefix == "xml") continue;
      P.Uri = UriOf(D.node(), P.Prefix);
      P.Attr = A;
      Properties.push_back(P);
    }
    for (auto E : D.node().children()) {
      if (E.type() != pugi::node_element) continue;
      TProperty P;
      Split(E.name(), P.Prefix, P.Local);
      // The prefix is resolved from the element itself, since it may declare its own namespace.
      P.Uri = UriOf(E, P.Prefix);
      P.Node = E;
      Properties.push_back(P);
    }
  }
  // Returns the first property with this URI and local name, so a later duplicate is ignored.
  auto Find = [&](const char* Uri, const char* Local) -> const TProperty* {
    for (auto& P : Properties)
      if (P.Uri == Uri && P.Local == Local) return &P;
    return nullptr;
  };

  // Identification.
  bool Identified = false;
  // The schema is recognised by its URI, so a wrong prefix still identifies it and is reported
  // under 6.7.11-t05.
  for (auto& P : Properties)
    if (P.Uri == PdfaId) {
      Identified = true;
      if (P.Prefix != "pdfaid") Add("xmp", "6.7.11-t05", "identification prefix is " + P.Prefix);
      if (P.Local == "amd" || P.Local == "corr") Add("xmp", "6.7.11-t04", "pdfaid:" + P.Local + " in PDF/A-1");
    }
  if (!Identified) Add("xmp", "6.7.11-t01", "no PDF/A identification schema");
  const TProperty* Part = Find(PdfaId, "part");
  const TProperty* Conformance = Find(PdfaId, "conformance");
  // A missing part or any value other than "1" fails. Conformance must be exactly "B", so "A"
  // fails too.
  if (!Part || Part->Text() != "1") Add("xmp", "6.7.11-t02", "pdfaid:part is not 1");
  if (!Conformance || Conformance->Text() != "B") Add("xmp", "6.7.11-t03", "pdfaid:conformance is not B");

  // Schemas: predefined with known properties, or described by an extension schema.
  std::set<std::string> Described;
  // Every namespaceURI value anywhere in the packet counts as describing a schema, as an element
  // or as an attribute of a Description.
  for (auto S : X.select_nodes("//*[local-name()='namespaceURI']")) Described.insert(S.node().text().get());
  for (auto S : X.select_nodes("//*[local-name()='Description']/@*[local-name()='namespaceURI']"))
    Described.insert(S.attribute().value());
  for (auto& P : Properties) {
    auto Known = Predefined().find(P.Uri);
    if (Known == Predefined().end()) {
      if (!Described.count(P.Uri))
        Add("xmp", "6.7.8-t02", P.Prefix + ":" + P.Local + " of a schema without extension description");
    } else if (!Known->second.empty() && !Known->second.count(P.Local)) {
      Add("xmp", "6.7.9-t02", "unknown property " + P.Prefix + ":" + P.Local);
    }
  }
  const std::pair<const char*, const char*> Prefixes[] = {{Extension, "pdfaExtension"},
                                                          {Schema, "pdfaSchema"},
                                                          {"http://www.aiim.org/pdfa/ns/property#", "pdfaProperty"},
                                                          {"http://www.aiim.org/pdfa/ns/type#", "pdfaType"},
                                                          {"http://www.aiim.org/pdfa/ns/field#", "pdfaField"}};
  const char* PrefixIds[] = {"6.7.8-t03", "6.7.8-t06", "6.7.8-t05", "6.7.8-t07", "6.7.8-t04"};
  // Namespace declarations are no attributes to XPath: walk the elements.
  std::function<void(pugi::xml_node)> Declarations = [&](pugi::xml_node N) {
    for (auto A : N.attributes()) {
      const std::string Name = A.name();
      if (Name.rfind("xmlns:", 0) != 0) continue;
      // Binding one of these five URIs to another prefix is reported. For example, xmlns:ext bound
      // to the extension URI gives "prefix ext for pdfaExtension".
      for (size_t I = 0; I < 5; ++I)
        if (std::strcmp(A.value(), Prefixes[I].first) == 0 && Name.substr(6) != Prefixes[I].second)
          Add("xmp", PrefixIds[I], "prefix " + Name.substr(6) + " for " + Prefixes[I].second);
    }
    for (auto C : N.children())
      if (C.type() == pugi::node_element) Declarations(C);
  };
  Declarations(X.document_element());
  // Each schema description names its schema, namespace and prefix.
  for (auto S : X.select_nodes("//*[local-name()='schemas']/*/*[local-name()='li']")) {
    const pugi::xml_node Li = S.node();
    auto Field = [&](const char* Local) {
      return Li.select_node(
          (std::string("*[local-name()='") + Local + "'] | @*[local-name()='" + Local + "']").c_str());
    };
    // Each of the three fields may be a child element or an attribute of the li.
    if (!Field("namespaceURI") || !Field("schema") || !Field("prefix"))
      Add("xmp", "6.7.8-t01", "extension schema without schema name, namespace or prefix");
  }

  // Value types of the properties the conversion writes.
  auto Container = [&](const char* Uri, const char* Local, const char* Kind) {
    // A property written as an attribute, or as an element without the expected rdf container
    // directly below it, is reported. A missing property passes.
    const TProperty* P = Find(Uri, Local);
    if (P && (P->Attr || !P->Node.select_node((std::string("*[local-name()='") + Kind + "']").c_str())))
      Add("xmp", "6.7.9-t03", P->Prefix + ":" + Local + " is no rdf:" + Kind);
  };
  Container(Dc, "title", "Alt");
  Container(Dc, "description", "Alt");
  Container(Dc, "rights", "Alt");
  Container(Dc, "creator", "Seq");
  Container(Dc, "subject", "Bag");
  // Matches the XMP date forms, from a year alone up to fractional seconds with a zone.
  // regex_match requires the whole text to match.
  static const std::regex Date(R"(\d{4}(-\d\d(-\d\d(T\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:\d\d)?)?)?)?)");
  for (auto Local : {"CreateDate", "ModifyDate", "MetadataDate"})
    if (const TProperty* P = Find(Xmp, Local); P && !std::regex_match(P->Text(), Date))
      Add("xmp", "6.7.9-t03", std::string("xmp:") + Local + " is no date");

  // Provenance.
  if (const TProperty* History = Find(Mm, "History"); History && History->Node)
    for (auto Li : History->Node.select_nodes(".//*[local-name()='li']")) {
      // Only the element form of xmpMM:History is checked. Each event must carry action,
      // parameters and when somewhere below it, as an element or an attribute.
      auto Has = [&](const char* Local) {
        return Li.node().select_node(
            (std::string(".//*[local-name()='") + Local + "'] | .//@*[local-name()='" + Local + "']").c_str());
      };
      if (!Has("action") || !Has("parameters") || !Has("when"))
        Add("xmp", "6.7.7-t01", "history event without action, parameters and when");
    }

  // Agreement with the document information.
  QOH Info = Doc.getTrailer().getKey("/Info");
  // Without an Info dictionary there is nothing to compare.
  if (!Info.isDictionary()) return;
  struct TPair {
    const char* Key;
    const char* Uri;
    const char* Local;
    const char* Id;
  };
  // Each entry gives an Info key, the schema and property it must equal, and the rule id of a
  // mismatch.
  const TPair Pairs[] = {{"/Title", Dc, "title", "6.7.3-t02"},          {"/Author", Dc, "creator", "6.7.3-t03"},
                         {"/Subject", Dc, "description", "6.7.3-t04"},  {"/Keywords", Pdf, "Keywords", "6.7.3-t05"},
                         {"/Creator", Xmp, "CreatorTool", "6.7.3-t06"}, {"/Producer", Pdf, "Producer", "6.7.3-t07"}};
  for (auto& P : Pairs) {
    // Non-string Info entries are not compared.
    if (!Info.getKey(P.Key).isString()) continue;
    const std::string V = Info.getKey(P.Key).getUTF8Value();
    const TProperty* Prop = Find(P.Uri, P.Local);
    // A missing property is given a one-byte control character as its text, so the Info value is
    // reported as differing from it.
    const std::string Text = Prop ? Prop->Text() : "\x01";
    if (V != Text) Add("xmp", P.Id, std::string(P.Key) + " \"" + V + "\" differs from its metadata \"" + Text + "\"");
    // In element form, dc:creator must hold exactly one li. The attribute form is not checked.
    if (Prop && std::string(P.Local) == "creator" && Prop->Node &&
        Prop->Node.select_nodes(".//*[local-name()='li']").size() != 1)
      Add("xmp", P.Id, "dc:creator without exactly one entry");
  }
  const TPair Dates[] = {{"/CreationDate", Xmp, "CreateDate", "6.7.3-t01"},
                         {"/ModDate", Xmp, "ModifyDate", "6.7.3-t08"}};
  for (auto& P : Dates) {
    if (!Info.getKey(P.Key).isString()) continue;
    const TProperty* Prop = Find(P.Uri, P.Local);
    // Both dates are canonicalised first, so a PDF zone of +01'00' equals an XMP zone of +01:00. A
    // missing property is reported.
    if (!Prop || CanonicalPdfDate(Info.getKey(P.Key).getUTF8Value()) != CanonicalXmpDate(Prop->Text()))
      Add("xmp", P.Id, std::string(P.Key) + " differs from its metadata");
  }
}

}  // namespace fvtest::pdfa1
