// Document information entries.
//
// Texts are UTF-8 on the interface and PDF text strings in the document:
// PDFDocEncoding where it can hold the text, UTF-16BE otherwise. An entry set to
// an empty text stays set: an import into the document fills only the entries
// that were never set, so a later import cannot bring back what was cleared.
#include "TPDF.Guard.h"
#include "TPDF.h"
#include "TPDF.State.h"

#include "SysUtils.h"

namespace dynapdf {

namespace {

const char* InfoKey(TDocumentInfo DInfo) {
  switch (DInfo) {
    case diAuthor: return "/Author";
    case diCreator: return "/Creator";
    case diKeywords: return "/Keywords";
    case diProducer: return "/Producer";
    case diSubject: return "/Subject";
    case diTitle: return "/Title";
    case diCompany: return "/Company";
    case diCreationDate: return "/CreationDate";
  }
  return nullptr;
}

}  // namespace

bool TPDF::SetDocInfo(TDocumentInfo DInfo, const std::string& Value) {
  auto& S = *FState;
  if (!RequireDoc(S, "SetDocInfo")) return false;
  const char* Key = InfoKey(DInfo);
  if (!Key) {
    S.ReportError(E_INVALID_ARGUMENT, rtl::Format("SetDocInfo: unknown entry %d", int(DInfo)));
    return false;
  }
  return Guarded(S, E_INVALID_ARGUMENT, "SetDocInfo", false, [&] {
    QPDF& Doc = *S.Doc;
    QPDFObjectHandle Info = Doc.getTrailer().getKey("/Info");
    if (!Info.isDictionary()) {
      Info = Doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
      Doc.getTrailer().replaceKey("/Info", Info);
    }
    Info.replaceKey(Key, QPDFObjectHandle::newUnicodeString(Value));
    Touch(S);
    return true;
  });
}

int32_t TPDF::GetDocInfo(TDocumentInfo DInfo, const char*& Value) {
  auto& S = *FState;
  Value = nullptr;
  if (!RequireDoc(S, "GetDocInfo")) return E_NO_DOCUMENT;
  const char* Key = InfoKey(DInfo);
  if (!Key) {
    S.ReportError(E_INVALID_ARGUMENT, rtl::Format("GetDocInfo: unknown entry %d", int(DInfo)));
    return E_INVALID_ARGUMENT;
  }
  return Guarded(S, E_INVALID_ARGUMENT, "GetDocInfo", int32_t(E_INVALID_ARGUMENT), [&] {
    QPDFObjectHandle Entry = S.Doc->getTrailer().getKey("/Info").getKeyIfDict(Key);
    if (!Entry.isString()) return int32_t(0);
    S.TextScratch = Entry.getUTF8Value();
    Value = S.TextScratch.c_str();
    return int32_t(S.TextScratch.size());
  });
}

}  // namespace dynapdf
