// TPDF conformance operations: CheckConformance, output intents, replacement of
// fonts and ICC profiles.
//
// CheckConformance(ctPDFA_1b_2005, ...) makes the in-memory document conform to
// PDF/A-1b and asks CloseFile for a PDF 1.4 file structure. The option word is
// accepted as given; every repair is always done, since a partial conversion
// would not conform. ctNormalize rewrites pages and resources cleanly.
#include "TPDF.Conformance.h"
#include "TPDF.Guard.h"

#include "SysUtils.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QUtil.hh>

#include <exception>

namespace dynapdf {

using namespace conformance;

// Options are ignored and only two types are accepted. All repairs run inside Guarded; the PDF/A
// result is SettleColour's value, and E_CONFORMANCE if the document has no pages.
int32_t TPDF::CheckConformance(TConformanceType Type, uint32_t /*Options*/, const void* UserData,
                               TOnFontNotFoundProc OnFontNotFound, TOnReplaceICCProfile OnReplaceICCProfile) {
  TPDFState& S = State();
  if (!RequireDoc(S, "CheckConformance")) return E_NO_DOCUMENT;
  if (Type != ctNormalize && Type != ctPDFA_1b_2005) {
    S.ReportError(E_INVALID_ARGUMENT,
                  rtl::Format("CheckConformance: conformance type %d is not supported", static_cast<int>(Type)));
    return E_INVALID_ARGUMENT;
  }
  // The conformance state is reset, so font and colour-space handles from an earlier call no
  // longer apply.
  StateOf(S) = TPDFConformanceState{};
  const int32_t Result = Guarded(S, E_CONFORMANCE, "CheckConformance", int32_t(E_CONFORMANCE), [&]() -> int32_t {
    if (Type == ctNormalize) return NormalizeDocument(S);
    // A document without pages (a source that could not be imported) must not
    // turn into an empty "conforming" file.
    if (S.Doc->getAllPages().empty()) {
      S.ReportError(E_CONFORMANCE, "CheckConformance: the document has no pages");
      return E_CONFORMANCE;
    }
    RemoveHiddenContent(S);
    FixStructure(S);
    FlattenPages(S);
    FixActionsAndAnnotations(S);
    RemoveTransparency(S);
    RewriteContent(S);
    EmbedFonts(*this, S, UserData, OnFontNotFound);
    // SettleColour's result is also the call's result; any value other than 1 causes annotation
    // colours to be dropped.
    const int32_t Intent = SettleColour(S, UserData, OnReplaceICCProfile);
    if (Intent != 1) DropAnnotationColours(S);
    WriteXmpMetadata(S);
    CheckLimits(S);  // on what is written, after every repair
    // Set only when every step ran through to here.
    S.WritePdfA1 = true;
    return Intent;
  });
  // Marked as touched even when the conversion failed.
  Touch(S);
  return Result;
}

// The file must read as an ICC profile with a nonzero component count. Its bytes become the
// /DestOutputProfile stream with /N set to that count.
int32_t TPDF::AddOutputIntent(const std::string& ICCFile) {
  TPDFState& S = State();
  if (!RequireDoc(S, "AddOutputIntent")) return E_NO_DOCUMENT;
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
  return Guarded(S, E_INVALID_ARGUMENT, "AddOutputIntent", int32_t(E_INVALID_ARGUMENT), [&] {
    QPDF& Doc = *S.Doc;
    QPDFObjectHandle Stream = Doc.newStream(Profile);
    Stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(N));
    std::string Description = IccDescription(Profile);
    // Falls back to the file name when the profile has no description.
    if (Description.empty()) Description = rtl::ExtractFileName(ICCFile);
    QPDFObjectHandle Intent = QPDFObjectHandle::newDictionary();
    Intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
    Intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
    Intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newUnicodeString(Description));
    Intent.replaceKey("/Info", QPDFObjectHandle::newUnicodeString(Description));
    Intent.replaceKey("/DestOutputProfile", Stream);
    // PDF/A allows one destination profile only, so the new intent replaces all others.
    QPDFObjectHandle Intents = QPDFObjectHandle::newArray();
    // The intent is made indirect, while the array is stored directly in the catalog.
    Intents.appendItem(Doc.makeIndirectObject(Intent));
    Doc.getRoot().replaceKey("/OutputIntents", Intents);
    Touch(S);
    return int32_t(0);
  });
}

// PDFFont is an index into the font list built by the last CheckConformance call.
int32_t TPDF::ReplaceFont(int32_t PDFFont, const std::string& Family, int32_t Style, bool /*NameIsFamilyName*/) {
  TPDFState& S = State();
  if (!RequireDoc(S, "ReplaceFont")) return E_NO_DOCUMENT;
  auto& Fonts = StateOf(S).Fonts;
  if (PDFFont < 0 || static_cast<size_t>(PDFFont) >= Fonts.size()) {
    S.ReportError(E_INVALID_ARGUMENT, "ReplaceFont: invalid font handle");
    return E_INVALID_ARGUMENT;
  }
  return Guarded(S, E_INVALID_ARGUMENT, "ReplaceFont", int32_t(E_INVALID_ARGUMENT),
                 [&] { return ReplaceFontProgram(S, Fonts[static_cast<size_t>(PDFFont)], Family, Style); });
}

// The weight sits in the top 12 bits; Style 0x19000000 gives 0x190 = 400.
int32_t TPDF::WeightFromStyle(int32_t Style) {
  return static_cast<int32_t>((static_cast<uint32_t>(Style) & 0xFFF00000u) >> 20);
}

// ColorSpace is an index into the colour slots of the last CheckConformance call.
int32_t TPDF::ReplaceICCProfile(int32_t ColorSpace, const std::string& ICCFile) {
  TPDFState& S = State();
  if (!RequireDoc(S, "ReplaceICCProfile")) return E_NO_DOCUMENT;
  auto& Slots = StateOf(S).ColourSlots;
  if (ColorSpace < 0 || static_cast<size_t>(ColorSpace) >= Slots.size()) {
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
  return Guarded(S, E_INVALID_ARGUMENT, "ReplaceICCProfile", int32_t(E_INVALID_ARGUMENT),
                 [&] { return ReplaceColourSlot(S, Slots[static_cast<size_t>(ColorSpace)], Profile); });
}

namespace conformance {

// Created on first use and shared afterwards.
TPDFConformanceState& StateOf(TPDFState& S) {
  if (!S.Conformance) S.Conformance = std::make_shared<TPDFConformanceState>();
  return *S.Conformance;
}

// Does nothing for non-dictionaries or absent keys, so callers may pass null or missing objects.
void RemoveKey(QPDFObjectHandle Dict, const std::string& Key) {
  if (Dict.isDictionary() && Dict.hasKey(Key)) Dict.removeKey(Key);
}

// Keeps only /Length and turns the stream into an empty form XObject with a zero-size BBox, so
// every reference to it draws nothing.
void EmptyXObject(QPDFObjectHandle Stream) {
  QPDFObjectHandle Dict = Stream.getDict();
  for (auto Key : Dict.getKeys())
    if (Key != "/Length") Dict.removeKey(Key);
  Dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  Dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  Dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 0 0]"));
  Stream.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

}  // namespace conformance
}  // namespace dynapdf
