// PDF/A-1b: colour. The output intent follows the colours the document paints
// with: the device colours first (RGB before CMYK), else the families of its
// ICC-based and calibrated colours, else grey. Device colour of the other family
// and ICC profiles newer than version 2 are handed to the ICC-profile callback,
// whose profile then takes their place.
#include "TPDF.Conformance.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <set>

namespace dynapdf::conformance {

namespace {

// Bit flags, so that several families can be held in one unsigned with |.
enum : unsigned { UseGray = 1, UseRGB = 2, UseCMYK = 4 };

// Filled by ScanDocument. Families comes from device names and painting operators, and IccFamilies
// from calibrated and ICC-based spaces. NewerProfiles lists the profile streams that need a
// replacement, and SeenProfiles makes sure a profile shared by many colour spaces is read and
// corrected only once.
struct TUsage {
  unsigned Families = 0;                        // device colour
  unsigned IccFamilies = 0;                     // ICC-based and calibrated colour, by its number of components
  std::vector<QPDFObjectHandle> NewerProfiles;  // ICC streams above version 2
  std::set<QPDFObjGen> SeenProfiles;
};

// /G, /RGB and /CMYK are the short names used in inline images. Any other name, such as a named
// resource, yields 0 and adds no family.
unsigned FamilyOfName(const std::string& Name) {
  if (Name == "/DeviceGray" || Name == "/G") return UseGray;
  if (Name == "/DeviceRGB" || Name == "/RGB") return UseRGB;
  if (Name == "/DeviceCMYK" || Name == "/CMYK") return UseCMYK;
  return 0;
}

// The depth limit of 8 stops the recursion on base spaces that refer back to themselves.
void NoteColourSpace(QPDFObjectHandle CS, TUsage& U, int Depth = 0) {
  if (Depth > 8) return;
  if (CS.isName()) {
    U.Families |= FamilyOfName(CS.getName());
    return;
  }
  // Arrays that are empty or do not start with a name are not colour spaces this code can read, so
  // they add nothing.
  if (!CS.isArray() || CS.getArrayNItems() == 0 || !CS.getArrayItem(0).isName()) return;
  const std::string Family = CS.getArrayItem(0).getName();
  if (Family == "/CalRGB") U.IccFamilies |= UseRGB;
  if (Family == "/CalGray") U.IccFamilies |= UseGray;
  if (Family == "/ICCBased") {
    QPDFObjectHandle Profile = CS.getArrayItem(1);
    if (!Profile.isStream()) return;
    // insert().second is true only the first time a profile object is met.
    if (U.SeenProfiles.insert(Profile.getObjGen()).second) {
      try {
        auto Data = Profile.getStreamData(qpdf_dl_all);
        const std::string Bytes(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize());
        // The profile's header states its colour space; a differing /N is a
        // mislabel, and readers go by the profile.
        const int Stated = IccComponents(Bytes);
        // /N is rewritten in place to match the header. For example, a profile declared /N 3 whose
        // header says CMYK gets /N 4.
        if (Stated != 0) Profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(Stated));
        if (IccMajorVersion(Bytes) > 2 || Stated == 0) U.NewerProfiles.push_back(Profile);
      } catch (const std::exception&) {
        U.NewerProfiles.push_back(Profile);
      }
    }
    // /N is read after any correction, so the family follows the profile header. It is noted on
    // every visit, not just the first.
    QPDFObjectHandle N = Profile.getDict().getKey("/N");
    const int Components = N.isInteger() ? static_cast<int>(N.getIntValue()) : 0;
    // Component counts other than 1, 3 and 4 add no family.
    if (Components == 4) U.IccFamilies |= UseCMYK;
    if (Components == 3) U.IccFamilies |= UseRGB;
    if (Components == 1) U.IccFamilies |= UseGray;
  } else if (Family == "/Indexed" || Family == "/Pattern") {
    // The base space of Indexed and Pattern is item 1. The alternate space of Separation and
    // DeviceN is item 2.
    if (CS.getArrayNItems() > 1) NoteColourSpace(CS.getArrayItem(1), U, Depth + 1);
  } else if (Family == "/Separation" || Family == "/DeviceN") {
    if (CS.getArrayNItems() > 2) NoteColourSpace(CS.getArrayItem(2), U, Depth + 1);
  }
}

// Device colour set by operators and inline images of one content stream.
void ScanContent(const std::string& Data, TUsage& U) {
  // allowEOF lets the end of the data arrive as a tt_eof token, which ends the loop.
  auto Input = std::make_shared<BufferInputSource>("content", Data);
  QPDFTokenizer Tok;
  Tok.allowEOF();
  std::string LastName;
  for (;;) {
    QPDFTokenizer::Token T = Tok.readToken(Input, "content", true);
    const auto Type = T.getType();
    if (Type == QPDFTokenizer::tt_eof || Type == QPDFTokenizer::tt_bad) break;
    if (Type == QPDFTokenizer::tt_name) {
      LastName = T.getValue();
      // Inside an inline image dictionary the colour space follows /CS or /ColorSpace.
      U.Families |= FamilyOfName(LastName);
      continue;
    }
    if (Type != QPDFTokenizer::tt_word) continue;
    const std::string& Op = T.getValue();
    if (Op == "g" || Op == "G")
      U.Families |= UseGray;
    else if (Op == "rg" || Op == "RG")
      U.Families |= UseRGB;
    else if (Op == "k" || Op == "K")
      U.Families |= UseCMYK;
    else if (Op == "ID") {
      // After ID, the single white-space byte is skipped. expectInlineImage then makes the next
      // token the raw image data, which is consumed here, so binary bytes are never read as
      // operators.
      char Ch;
      Input->read(&Ch, 1);
      Tok.expectInlineImage(Input);
      Tok.readToken(Input, "content", true);
    }
  }
}

void ScanDocument(QPDF& Doc, TUsage& U) {
  ForEachDictionary(Doc, [&](QPDFObjectHandle& H) {
    QPDFObjectHandle Dict = H.isStream() ? H.getDict() : H;
    // Image masks paint with the current colour, so their dictionaries add no colour space.
    if (Dict.getKey("/ImageMask").isBool() && Dict.getKey("/ImageMask").getBoolValue()) return;
    QPDFObjectHandle CS = Dict.getKey("/ColorSpace");
    // A /ColorSpace dictionary is a resource dictionary's set of named spaces. Anything else is a
    // direct space of an image, shading or similar. Group dictionaries are left out of that case.
    if (CS.isDictionary()) {  // a resource dictionary's colour spaces
      for (auto Item : CS.ditems()) NoteColourSpace(Item.second, U);
    } else if (!CS.isNull() && !Dict.getKey("/Type").isNameAndEquals("/Group")) {
      NoteColourSpace(CS, U);
    }
  });
  for (auto& C : AllContentStreams(Doc)) {
    for (auto& Stream : C.Streams) {
      try {
        // Generalized decoding only; a stream it cannot decode throws and is handled below.
        auto Data = Stream.getStreamData(qpdf_dl_generalized);
        ScanContent(std::string(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize()), U);
      } catch (const std::exception&) {
        U.Families |= UseGray;  // unreadable content paints nothing a viewer could show
      }
    }
  }
}

// Every count other than 4 and 3 maps to grey, including 0 for a missing /N.
TICCProfileType TypeOfComponents(int N) { return N == 4 ? ictCMYK : N == 3 ? ictRGB : ictGray; }

// Returns Icc when CS is the device name itself. Arrays are changed in place through their base or
// alternate item and returned, and anything else is returned unchanged.
QPDFObjectHandle ReplaceDeviceName(QPDFObjectHandle CS, const std::string& Device, QPDFObjectHandle Icc,
                                   int Depth = 0) {
  if (CS.isNameAndEquals(Device)) return Icc;
  if (Depth < 8 && CS.isArray() && CS.getArrayNItems() > 1 && CS.getArrayItem(0).isName()) {
    const std::string Family = CS.getArrayItem(0).getName();
    // For example, [/Indexed /DeviceRGB 255 <...>] has its base space at 1, and [/Separation /Spot
    // /DeviceCMYK fn] has its alternate at 2.
    const int Index = (Family == "/Indexed" || Family == "/Pattern")      ? 1
                      : (Family == "/Separation" || Family == "/DeviceN") ? 2
                                                                          : -1;
    if (Index > 0 && Index < CS.getArrayNItems())
      CS.setArrayItem(Index, ReplaceDeviceName(CS.getArrayItem(Index), Device, Icc, Depth + 1));
  }
  return CS;
}

}  // namespace

// SettleColour runs in four steps: scan the document, choose the output intent, queue slots, then
// hand each slot to the callback. Its result is the intent: 1 for RGB, 2 for CMYK, 3 for grey.
int32_t SettleColour(TPDFState& S, const void* UserData, TOnReplaceICCProfile OnReplace) {
  QPDF& Doc = *S.Doc;
  TUsage U;
  ScanDocument(Doc, U);
  // Device RGB or CMYK decides when present. Otherwise the ICC families decide. For example, with
  // only g in the content and one ICCBased /N 4 space, Families is Gray and Painted becomes
  // IccFamilies, CMYK, which gives intent 2.
  const unsigned Painted = (U.Families & (UseRGB | UseCMYK)) ? U.Families : U.IccFamilies;
  // RGB wins when both families are painted; grey is chosen only when neither is.
  const int32_t Intent = (Painted & UseRGB) ? 1 : (Painted & UseCMYK) ? 2 : 3;
  auto& Slots = StateOf(S).ColourSlots;
  // Only device CMYK beside an RGB intent is queued. Its slot has a null Profile, which marks it
  // as device colour rather than a profile stream.
  if (Intent == 1 && (U.Families & UseCMYK)) Slots.push_back(TColourSlot{ictCMYK, QPDFObjectHandle()});
  for (auto& Profile : U.NewerProfiles) {
    QPDFObjectHandle N = Profile.getDict().getKey("/N");
    // The slot family follows /N as corrected by NoteColourSpace.
    Slots.push_back(TColourSlot{TypeOfComponents(N.isInteger() ? static_cast<int>(N.getIntValue()) : 0), Profile});
  }
  for (size_t I = 0; I < Slots.size(); ++I) {
    const char* What = Slots[I].Profile.isStream() ? "an ICC profile newer than version 2"
                                                   : "DeviceCMYK colour beside the RGB output intent";
    // Without a callback, each slot is reported and the intent is still returned.
    if (!OnReplace) {
      S.ReportError(E_CONFORMANCE, std::string("PDF/A-1b: ") + What + " cannot be replaced without a profile");
      continue;
    }
    // The callback receives the slot's position in Slots. A negative result counts as not
    // replaced.
    if (OnReplace(UserData, Slots[I].Family, static_cast<int32_t>(I)) < 0)
      S.ReportError(E_CONFORMANCE, std::string("PDF/A-1b: ") + What + " was not replaced");
  }
  return Intent;
}

int32_t ReplaceColourSlot(TPDFState& S, const TColourSlot& Slot, const std::string& Profile) {
  // The new profile must have the slot's component count. For example, an RGB profile for a CMYK
  // slot gives N 3 against Wanted 4 and is rejected before anything changes.
  const int N = IccComponents(Profile);
  const int Wanted = Slot.Family == ictCMYK ? 4 : Slot.Family == ictRGB ? 3 : 1;
  if (N != Wanted) {
    S.ReportError(E_INVALID_ARGUMENT, "ReplaceICCProfile: the profile does not match the colour space");
    return E_INVALID_ARGUMENT;
  }
  // Generation is raised only once the profile has been accepted.
  ++S.Generation;
  QPDFObjectHandle Existing = Slot.Profile;
  if (Existing.isStream()) {
    // Passing null filter and parms stores the new data unfiltered. /Range is removed, and /N
    // already matches.
    Existing.replaceStreamData(Profile, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    RemoveKey(Existing.getDict(), "/Range");
    return 0;
  }
  QPDF& Doc = *S.Doc;
  const std::string Device = N == 4 ? "/DeviceCMYK" : N == 3 ? "/DeviceRGB" : "/DeviceGray";
  QPDFObjectHandle Stream = Doc.newStream(Profile);
  Stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(N));
  QPDFObjectHandle Icc = QPDFObjectHandle::newArray();
  Icc.appendItem(QPDFObjectHandle::newName("/ICCBased"));
  Icc.appendItem(Stream);
  // One indirect array is shared by every use, so the profile is stored only once.
  Icc = Doc.makeIndirectObject(Icc);
  // Explicit uses of the device space (images, shadings, resources) name the
  // profile directly; operators and inline images reach it as the default space.
  ForEachDictionary(Doc, [&](QPDFObjectHandle& H) {
    QPDFObjectHandle Dict = H.isStream() ? H.getDict() : H;
    QPDFObjectHandle CS = Dict.getKey("/ColorSpace");
    if (CS.isDictionary()) {
      for (auto Key : CS.getKeys()) CS.replaceKey(Key, ReplaceDeviceName(CS.getKey(Key), Device, Icc));
    } else if (!CS.isNull() && !Dict.getKey("/Type").isNameAndEquals("/Group")) {
      Dict.replaceKey("/ColorSpace", ReplaceDeviceName(CS, Device, Icc));
    }
  });
  const std::string DefaultKey = N == 4 ? "/DefaultCMYK" : N == 3 ? "/DefaultRGB" : "/DefaultGray";
  // A page that inherits no resources through its /Parent chain gets an empty dictionary, so that
  // it can carry the default space.
  for (QPDFObjectHandle Page : Doc.getAllPages()) {
    bool Has = false;
    for (QPDFObjectHandle Node = Page; Node.isDictionary() && !Has; Node = Node.getKey("/Parent"))
      Has = Node.getKey("/Resources").isDictionary();
    if (!Has) Page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
  }
  for (auto& Resources : AllResourceDictionaries(Doc)) {
    QPDFObjectHandle Spaces = Resources.getKey("/ColorSpace");
    if (!Spaces.isDictionary()) {
      Spaces = QPDFObjectHandle::newDictionary();
      Resources.replaceKey("/ColorSpace", Spaces);
    }
    // Any existing default space of the same family is overwritten.
    Spaces.replaceKey(DefaultKey, Icc);
  }
  return 0;
}

}  // namespace dynapdf::conformance
