// PDF/A-1b: document structure, streams, images and XObjects.
#include "TPDF.Conformance.h"

#include <qpdf/QPDF.hh>

namespace dynapdf::conformance {

namespace {

bool FilterChainHas(QPDFObjectHandle Filter, const std::string& Name) {
  if (Filter.isName()) return Filter.getName() == Name;
  if (Filter.isArray())
    for (auto Item : Filter.aitems())
      if (Item.isName() && Item.getName() == Name) return true;
  return false;
}

// LZW is not allowed: the data is stored decoded and compressed again with Flate
// when the document is written.
void ReplaceLzw(TPDFState& S, QPDFObjectHandle Stream) {
  QPDFObjectHandle Dict = Stream.getDict();
  if (!FilterChainHas(Dict.getKey("/Filter"), "/LZWDecode")) return;
  try {
    auto Data = Stream.getStreamData(qpdf_dl_generalized);
    Stream.replaceStreamData(Data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  } catch (const std::exception&) {
    try {  // LZW in front of DCT: keep the decoded samples
      auto Data = Stream.getStreamData(qpdf_dl_all);
      Stream.replaceStreamData(Data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    } catch (const std::exception& E) {
      S.ReportError(E_CONFORMANCE, std::string("LZW-compressed stream cannot be re-encoded: ") + E.what());
    }
  }
}

void FixImage(QPDFObjectHandle Dict) {
  if (Dict.getKey("/Interpolate").isBool()) Dict.removeKey("/Interpolate");
  RemoveKey(Dict, "/Alternates");
  RemoveKey(Dict, "/OPI");
  QPDFObjectHandle Intent = Dict.getKey("/Intent");
  if (!Intent.isNull() &&
      !(Intent.isNameAndEquals("/RelativeColorimetric") || Intent.isNameAndEquals("/AbsoluteColorimetric") ||
        Intent.isNameAndEquals("/Perceptual") || Intent.isNameAndEquals("/Saturation")))
    Dict.removeKey("/Intent");
}

void FixForm(QPDFObjectHandle Dict) {
  RemoveKey(Dict, "/OPI");
  RemoveKey(Dict, "/PS");
  RemoveKey(Dict, "/Ref");
  if (Dict.getKey("/Subtype2").isNameAndEquals("/PS")) Dict.removeKey("/Subtype2");
}

void FixExtGState(QPDFObjectHandle GS) {
  RemoveKey(GS, "/TR");
  if (GS.hasKey("/TR2") && !GS.getKey("/TR2").isNameAndEquals("/Default")) GS.removeKey("/TR2");
  QPDFObjectHandle HT = GS.getKey("/HT");
  if (HT.isDictionary() || HT.isStream()) {
    QPDFObjectHandle D = HT.isStream() ? HT.getDict() : HT;
    QPDFObjectHandle Type = D.getKey("/HalftoneType");
    if (!(Type.isInteger() && (Type.getIntValue() == 1 || Type.getIntValue() == 5)))
      GS.removeKey("/HT");
    else
      RemoveKey(D, "/TransferFunction");
  }
}

void FixCatalog(QPDF& Doc) {
  QPDFObjectHandle Root = Doc.getRoot();
  for (const char* Key : {"/OCProperties", "/AA", "/AF", "/Version", "/Collection", "/Requirements", "/NeedsRendering"})
    RemoveKey(Root, Key);
  QPDFObjectHandle Names = Root.getKey("/Names");
  RemoveKey(Names, "/JavaScript");
  RemoveKey(Names, "/EmbeddedFiles");
  QPDFObjectHandle Form = Root.getKey("/AcroForm");
  RemoveKey(Form, "/XFA");
  // Encryption cannot survive into the new file; the key must not be copied either.
  RemoveKey(Doc.getTrailer(), "/Encrypt");
}

}  // namespace

void FixStructure(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  FixCatalog(Doc);
  ForEachDictionary(Doc, [&](QPDFObjectHandle& H) {
    QPDFObjectHandle Dict = H.isStream() ? H.getDict() : H;
    // Additional actions, optional content membership, embedded file streams and
    // associated files have no place in PDF/A-1.
    for (const char* Key : {"/AA", "/OC", "/EF", "/AF"}) RemoveKey(Dict, Key);
    if (H.isStream()) {
      for (const char* Key : {"/F", "/FFilter", "/FDecodeParms"}) RemoveKey(Dict, Key);
      ReplaceLzw(S, H);
      QPDFObjectHandle Subtype = Dict.getKey("/Subtype");
      if (Subtype.isNameAndEquals("/Image")) FixImage(Dict);
      if (Subtype.isNameAndEquals("/Form")) FixForm(Dict);
      if (Subtype.isNameAndEquals("/PS")) EmptyXObject(H);  // the viewer draws nothing either
    }
    QPDFObjectHandle GStates = Dict.getKey("/ExtGState");
    if (GStates.isDictionary())
      for (auto Item : GStates.ditems())
        if (Item.second.isDictionary()) FixExtGState(Item.second);
  });
}

}  // namespace dynapdf::conformance
