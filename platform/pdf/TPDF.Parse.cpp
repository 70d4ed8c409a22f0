// TPDF::ParseContent: reports the images that the open page draws.
//
// The flag word (0x80) is accepted and ignored: the stand-in's parser offers
// only the image callback. A callback answering below 0 stops the walk.
#include "TPDF.Guard.h"
#include "TPDF.Parse.h"
#include "TPDF.State.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace dynapdf {

namespace {

// Limit on how deeply Components follows named spaces, ICC alternates and indexed bases; past it
// the count is 0, which also ends chains of resource names that point at each other.
constexpr int MaxColorSpaceDepth = 8;

// A colour space given by name resolved through the resources (device names stay).
QPDFObjectHandle Resolved(QPDFObjectHandle ColorSpace, QPDFObjectHandle Resources) {
  // Only a name with a resources dictionary is looked up; a name missing from /ColorSpace comes
  // back unchanged, so device names stay names.
  if (!ColorSpace.isName() || !Resources.isDictionary()) return ColorSpace;
  QPDFObjectHandle Named = Resources.getKey("/ColorSpace");
  return Named.isDictionary() && Named.hasKey(ColorSpace.getName()) ? Named.getKey(ColorSpace.getName()) : ColorSpace;
}

// Counts components by recursion through Resolved; Depth grows by one at each step, and 0 means
// the space is unknown.
int Components(QPDFObjectHandle ColorSpace, QPDFObjectHandle Resources, int Depth) {
  if (Depth > MaxColorSpaceDepth) return 0;
  if (ColorSpace.isName()) {
    const std::string Name = ColorSpace.getName();
    if (Name == "/DeviceGray" || Name == "/G" || Name == "/CalGray") return 1;
    if (Name == "/DeviceRGB" || Name == "/RGB" || Name == "/CalRGB") return 3;
    if (Name == "/DeviceCMYK" || Name == "/CMYK") return 4;
    // A name outside the device list is looked up. Only a lookup that yields a non-name is counted
    // further; one that yields a name counts as unknown.
    QPDFObjectHandle Named = Resolved(ColorSpace, Resources);
    return Named.isName() ? 0 : Components(Named, Resources, Depth + 1);
  }
  if (!ColorSpace.isArray() || ColorSpace.getArrayNItems() < 1 || !ColorSpace.getArrayItem(0).isName()) return 0;
  const std::string Family = ColorSpace.getArrayItem(0).getName();
  if (Family == "/ICCBased") {
    QPDFObjectHandle Profile = ColorSpace.getArrayItem(1);
    if (!Profile.isStream()) return 0;
    QPDFObjectHandle N = Profile.getDict().getKey("/N");
    // /N is trusted only in the range 1 to 32; otherwise the profile's /Alternate space decides.
    if (N.isInteger() && N.getIntValue() > 0 && N.getIntValue() <= 32) return static_cast<int>(N.getIntValue());
    return Components(Profile.getDict().getKey("/Alternate"), Resources, Depth + 1);
  }
  // An indexed space counts its base (item 1), not its one-byte palette index.
  if (Family == "/Indexed" || Family == "/I") return Components(ColorSpace.getArrayItem(1), Resources, Depth + 1);
  if (Family == "/DeviceN") {
    QPDFObjectHandle Names = ColorSpace.getArrayItem(1);
    // Counts the colourant names; for example [/DeviceN [/Cyan /Spot] ...] gives 2.
    return Names.isArray() ? Names.getArrayNItems() : 0;
  }
  if (Family == "/Separation" || Family == "/CalGray" || Family == "/DeviceGray") return 1;
  if (Family == "/CalRGB" || Family == "/Lab" || Family == "/DeviceRGB") return 3;
  if (Family == "/DeviceCMYK") return 4;
  return 0;
}

// Matches a single filter name or any entry of a filter array, under its full or abbreviated name.
bool HasFilter(QPDFObjectHandle Filter, const char* Name, const char* Abbreviation) {
  if (Filter.isName()) return Filter.getName() == Name || Filter.getName() == Abbreviation;
  if (Filter.isArray())
    for (int I = 0; I < Filter.getArrayNItems(); ++I)
      if (HasFilter(Filter.getArrayItem(I), Name, Abbreviation)) return true;
  return false;
}

bool IsIndexed(QPDFObjectHandle ColorSpace) {
  // Only the full four-item form [/Indexed base hival lookup] counts.
  return ColorSpace.isArray() && ColorSpace.getArrayNItems() == 4 && ColorSpace.getArrayItem(0).isName() &&
         (ColorSpace.getArrayItem(0).getName() == "/Indexed" || ColorSpace.getArrayItem(0).getName() == "/I");
}

// One palette entry of N components (bytes): 0 = black, 1 = white, -1 = a colour.
// In grey and RGB all components are 0 for black and 255 for white; in CMYK
// white has no ink and black is full K (with or without full C, M and Y).
int BlackOrWhite(const unsigned char* Entry, int N) {
  // True when bytes From to To-1 of the entry all equal V.
  auto All = [&](int From, int To, unsigned char V) {
    for (int I = From; I < To; ++I)
      if (Entry[I] != V) return false;
    return true;
  };
  if (N == 4) {
    // All four inks zero is white (1). Full K with C, M and Y all 0 or all 255 is black;
    // {0,0,0,255} gives 0.
    if (All(0, 4, 0)) return 1;
    return Entry[3] == 255 && (All(0, 3, 0) || All(0, 3, 255)) ? 0 : -1;
  }
  // For grey or RGB, {0,0,0} gives 0 and {255,255,255} gives 1; anything else gives -1.
  return All(0, N, 0) ? 0 : All(0, N, 255) ? 1 : -1;
}

}  // namespace

bool IsBlackWhitePalette(QPDFObjectHandle ColorSpace, QPDFObjectHandle Resources) {
  ColorSpace = Resolved(ColorSpace, Resources);
  // hival must be exactly 1, so the palette has exactly two entries.
  if (!IsIndexed(ColorSpace) || !ColorSpace.getArrayItem(2).isInteger() ||
      ColorSpace.getArrayItem(2).getIntValue() != 1)
    return false;
  // Depth starts at 1 because the indexed level has already been taken.
  const int N = Components(ColorSpace.getArrayItem(1), Resources, 1);
  if (N != 1 && N != 3 && N != 4) return false;
  QPDFObjectHandle Lookup = ColorSpace.getArrayItem(3);
  std::string Table;
  if (Lookup.isString()) {
    Table = Lookup.getStringValue();
  } else if (Lookup.isStream()) {
    // The lookup stream is decoded through qpdf's generalized filters before its bytes are read.
    std::shared_ptr<Buffer> Data = Lookup.getStreamData(qpdf_dl_generalized);
    Table.assign(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize());
  }
  // Two entries of N bytes are needed (RGB: 6 bytes); any bytes beyond them are ignored.
  if (Table.size() < static_cast<size_t>(2 * N)) return false;
  const auto* Entries = reinterpret_cast<const unsigned char*>(Table.data());
  const int First = BlackOrWhite(Entries, N), Second = BlackOrWhite(Entries + N, N);
  // One black and one white entry: {0,0,0, 255,255,255} gives 0 and 1, so true; two black entries
  // give false.
  return First >= 0 && Second >= 0 && First != Second;
}

int ColorComponents(QPDFObjectHandle ColorSpace, QPDFObjectHandle Resources) {
  return Components(ColorSpace, Resources, 0);
}

uint32_t DecodedBitsPerPixel(QPDFObjectHandle Dict, QPDFObjectHandle Resources) {
  // An image mask is always 1 bit, whatever else the dictionary says.
  if (Dict.getKey("/ImageMask").isBool() && Dict.getKey("/ImageMask").getBoolValue()) return 1;
  QPDFObjectHandle Filter = Dict.getKey("/Filter");
  if (HasFilter(Filter, "/CCITTFaxDecode", "/CCF") || HasFilter(Filter, "/JBIG2Decode", "/JBIG2Decode")) return 1;
  QPDFObjectHandle ColorSpace = Dict.getKey("/ColorSpace"), Bpc = Dict.getKey("/BitsPerComponent");
  const bool OneBit = Bpc.isInteger() && Bpc.getIntValue() == 1;
  // Checked before counting components, because such an indexed image would otherwise count as its
  // 8-bit base.
  if (OneBit && IsBlackWhitePalette(ColorSpace, Resources)) return 1;
  int N = ColorComponents(ColorSpace, Resources);
  if (N == 0) N = 3;  // a JPX image brings its colour space; assume colour
  // Only a plain one-component 1-bit image is 1 bit here. DeviceRGB at 8 bits gives 24, and an
  // unknown space also gives 24.
  if (N == 1 && OneBit && !IsIndexed(Resolved(ColorSpace, Resources))) return 1;
  return 8u * static_cast<uint32_t>(N);
}

int32_t TPDF::ParseContent(const void* Data, TPDFParseInterface& Stack, uint32_t /*Flags*/) {
  TPDFState& state = State();
  // A document and an open page are both needed before any parsing.
  if (!RequireDoc(state, "ParseContent")) return E_NO_DOCUMENT;
  if (state.EditedPage < 1) {
    state.ReportError(E_INVALID_ARGUMENT, "ParseContent: no page is open");
    return E_INVALID_ARGUMENT;
  }
  return Guarded(state, E_INVALID_ARGUMENT, "ParseContent", int32_t(E_INVALID_ARGUMENT), [&] {
    // The pages are fetched inside Guarded, so qpdf exceptions are reported as E_INVALID_ARGUMENT.
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*state.Doc).getAllPages();
    if (state.EditedPage > static_cast<int32_t>(pages.size())) {
      state.ReportError(E_INVALID_ARGUMENT, "ParseContent: the open page does not exist");
      return int32_t(E_INVALID_ARGUMENT);
    }
    for (TImageDraw& draw : CollectImageDraws(pages[state.EditedPage - 1])) {
      // The callback may be absent. A negative answer stops the walk, and the call still returns
      // 0.
      if (Stack.InsertImage && Stack.InsertImage(Data, draw.Info) < 0) break;
    }
    return int32_t(0);
  });
}

}  // namespace dynapdf
