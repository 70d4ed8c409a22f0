// TPDF conformance operations: CheckConformance, output intents, replacement of
// fonts and ICC profiles.
//
// CheckConformance(ctPDFA_1b_2005, ...) makes the in-memory document conform to
// PDF/A-1b and asks CloseFile for a PDF 1.4 file structure. The option word is
// accepted as given; every repair is always done, since a partial conversion
// would not conform. ctNormalize rewrites pages and resources cleanly.
#include "TPDF.Conformance.h"

#include "SysUtils.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QUtil.hh>

#include <exception>

namespace dynapdf {

using namespace conformance;

int32_t TPDF::CheckConformance(TConformanceType Type, uint32_t /*Options*/, const void* UserData,
                               TOnFontNotFoundProc OnFontNotFound, TOnReplaceICCProfile OnReplaceICCProfile) {
  TPDFState& S = State();
  if (!S.Doc) {
    S.ReportError(E_NO_DOCUMENT, "CheckConformance: no open document");
    return E_NO_DOCUMENT;
  }
  StateOf(S) = TPDFConformanceState{};
  try {
    if (Type == ctNormalize) return NormalizeDocument(S);
    if (Type != ctPDFA_1b_2005) {
      S.ReportError(E_INVALID_ARGUMENT,
                    rtl::Format("CheckConformance: conformance type %d is not supported", static_cast<int>(Type)));
      return E_INVALID_ARGUMENT;
    }
    // A document without pages (a source that could not be imported) must not
    // turn into an empty "conforming" file.
    if (S.Doc->getAllPages().empty()) {
      S.ReportError(E_CONFORMANCE, "PDF/A conversion: the document has no pages");
      return E_CONFORMANCE;
    }
    FixStructure(S);
    FixActionsAndAnnotations(S);
    RemoveTransparency(S);
    EmbedFonts(*this, S, UserData, OnFontNotFound);
    const int32_t Intent = SettleColour(S, UserData, OnReplaceICCProfile);
    WriteXmpMetadata(S);
    S.WritePdfA1 = true;
    ++S.Generation;
    return Intent;
  } catch (const std::exception& E) {
    ++S.Generation;
    S.ReportError(E_CONFORMANCE, std::string("PDF/A conversion failed: ") + E.what());
    return E_CONFORMANCE;
  }
}

int32_t TPDF::AddOutputIntent(const std::string& ICCFile) {
  TPDFState& S = State();
  if (!S.Doc) return E_NO_DOCUMENT;
  std::string Profile;
  try {
    Profile = rtl::ReadFileBytes(ICCFile);
  } catch (const std::exception&) {
    S.ReportError(E_OPEN_FAILED, "AddOutputIntent: cannot read " + ICCFile);
    return E_OPEN_FAILED;
  }
  const int N = IccComponents(Profile);
  if (N == 0) {
    S.ReportError(E_INVALID_ARGUMENT, "AddOutputIntent: not an ICC profile: " + ICCFile);
    return E_INVALID_ARGUMENT;
  }
  QPDF& Doc = *S.Doc;
  QPDFObjectHandle Stream = Doc.newStream(Profile);
  Stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(N));
  std::string Description = IccDescription(Profile);
  if (Description.empty()) Description = rtl::ExtractFileName(ICCFile);
  QPDFObjectHandle Intent = QPDFObjectHandle::newDictionary();
  Intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
  Intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
  Intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newUnicodeString(Description));
  Intent.replaceKey("/Info", QPDFObjectHandle::newUnicodeString(Description));
  Intent.replaceKey("/DestOutputProfile", Stream);
  // PDF/A allows one destination profile only, so the new intent replaces all others.
  QPDFObjectHandle Intents = QPDFObjectHandle::newArray();
  Intents.appendItem(Doc.makeIndirectObject(Intent));
  Doc.getRoot().replaceKey("/OutputIntents", Intents);
  ++S.Generation;
  return 0;
}

int32_t TPDF::ReplaceFont(int32_t PDFFont, const std::string& Family, int32_t Style, bool /*NameIsFamilyName*/) {
  TPDFState& S = State();
  auto& Fonts = StateOf(S).Fonts;
  if (!S.Doc || PDFFont < 0 || static_cast<size_t>(PDFFont) >= Fonts.size()) {
    S.ReportError(E_INVALID_ARGUMENT, "ReplaceFont: invalid font handle");
    return E_INVALID_ARGUMENT;
  }
  return ReplaceFontProgram(S, Fonts[static_cast<size_t>(PDFFont)], Family, Style);
}

int32_t TPDF::WeightFromStyle(int32_t Style) {
  return static_cast<int32_t>((static_cast<uint32_t>(Style) & 0xFFF00000u) >> 20);
}

int32_t TPDF::ReplaceICCProfile(int32_t ColorSpace, const std::string& ICCFile) {
  TPDFState& S = State();
  auto& Slots = StateOf(S).ColourSlots;
  if (!S.Doc || ColorSpace < 0 || static_cast<size_t>(ColorSpace) >= Slots.size()) {
    S.ReportError(E_INVALID_ARGUMENT, "ReplaceICCProfile: invalid colour space handle");
    return E_INVALID_ARGUMENT;
  }
  std::string Profile;
  try {
    Profile = rtl::ReadFileBytes(ICCFile);
  } catch (const std::exception&) {
    S.ReportError(E_OPEN_FAILED, "ReplaceICCProfile: cannot read " + ICCFile);
    return E_OPEN_FAILED;
  }
  return ReplaceColourSlot(S, Slots[static_cast<size_t>(ColorSpace)], Profile);
}

namespace conformance {

TPDFConformanceState& StateOf(TPDFState& S) {
  if (!S.Conformance) S.Conformance = std::make_shared<TPDFConformanceState>();
  return *S.Conformance;
}

void RemoveKey(QPDFObjectHandle Dict, const std::string& Key) {
  if (Dict.isDictionary() && Dict.hasKey(Key)) Dict.removeKey(Key);
}

}  // namespace conformance
}  // namespace dynapdf
