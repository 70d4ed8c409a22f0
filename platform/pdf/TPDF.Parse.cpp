// TPDF::ParseContent: reports the images that the open page draws.
//
// The flag word (0x80) is accepted and ignored: the stand-in's parser offers
// only the image callback. A callback answering below 0 stops the walk.
#include "TPDF.Guard.h"
#include "TPDF.Parse.h"
#include "TPDF.State.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

namespace dynapdf {

namespace {

constexpr int MaxColorSpaceDepth = 8;

int Components(QPDFObjectHandle cs, QPDFObjectHandle resources, int depth) {
  if (depth > MaxColorSpaceDepth) return 0;
  if (cs.isName()) {
    const std::string n = cs.getName();
    if (n == "/DeviceGray" || n == "/G" || n == "/CalGray") return 1;
    if (n == "/DeviceRGB" || n == "/RGB" || n == "/CalRGB") return 3;
    if (n == "/DeviceCMYK" || n == "/CMYK") return 4;
    if (resources.isDictionary()) {
      QPDFObjectHandle named = resources.getKey("/ColorSpace");
      if (named.isDictionary() && named.hasKey(n)) return Components(named.getKey(n), resources, depth + 1);
    }
    return 0;
  }
  if (!cs.isArray() || cs.getArrayNItems() < 1 || !cs.getArrayItem(0).isName()) return 0;
  const std::string family = cs.getArrayItem(0).getName();
  if (family == "/ICCBased") {
    QPDFObjectHandle profile = cs.getArrayItem(1);
    if (!profile.isStream()) return 0;
    QPDFObjectHandle n = profile.getDict().getKey("/N");
    if (n.isInteger() && n.getIntValue() > 0 && n.getIntValue() <= 32) return static_cast<int>(n.getIntValue());
    return Components(profile.getDict().getKey("/Alternate"), resources, depth + 1);
  }
  if (family == "/Indexed" || family == "/I") return Components(cs.getArrayItem(1), resources, depth + 1);
  if (family == "/DeviceN") {
    QPDFObjectHandle names = cs.getArrayItem(1);
    return names.isArray() ? names.getArrayNItems() : 0;
  }
  if (family == "/Separation" || family == "/CalGray" || family == "/DeviceGray") return 1;
  if (family == "/CalRGB" || family == "/Lab" || family == "/DeviceRGB") return 3;
  if (family == "/DeviceCMYK") return 4;
  return 0;
}

bool HasFilter(QPDFObjectHandle filter, const char* name, const char* abbreviation) {
  if (filter.isName()) return filter.getName() == name || filter.getName() == abbreviation;
  if (filter.isArray())
    for (int i = 0; i < filter.getArrayNItems(); ++i)
      if (HasFilter(filter.getArrayItem(i), name, abbreviation)) return true;
  return false;
}

}  // namespace

int ColorComponents(QPDFObjectHandle ColorSpace, QPDFObjectHandle Resources) {
  return Components(ColorSpace, Resources, 0);
}

uint32_t DecodedBitsPerPixel(QPDFObjectHandle dict, QPDFObjectHandle resources) {
  if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) return 1;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (HasFilter(filter, "/CCITTFaxDecode", "/CCF") || HasFilter(filter, "/JBIG2Decode", "/JBIG2Decode")) return 1;
  int components = ColorComponents(dict.getKey("/ColorSpace"), resources);
  if (components == 0) components = 3;  // a JPX image brings its colour space; assume colour
  QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
  QPDFObjectHandle cs = dict.getKey("/ColorSpace");
  const bool indexed = cs.isArray() && cs.getArrayNItems() > 0 && cs.getArrayItem(0).isName() &&
                       (cs.getArrayItem(0).getName() == "/Indexed" || cs.getArrayItem(0).getName() == "/I");
  if (components == 1 && !indexed && bpc.isInteger() && bpc.getIntValue() == 1) return 1;
  return 8u * static_cast<uint32_t>(components);
}

int32_t TPDF::ParseContent(const void* Data, TPDFParseInterface& Stack, uint32_t /*Flags*/) {
  TPDFState& state = State();
  if (!RequireDoc(state, "ParseContent")) return E_NO_DOCUMENT;
  if (state.EditedPage < 1) {
    state.ReportError(E_INVALID_ARGUMENT, "ParseContent: no page is open");
    return E_INVALID_ARGUMENT;
  }
  return Guarded(state, E_INVALID_ARGUMENT, "ParseContent", int32_t(E_INVALID_ARGUMENT), [&] {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*state.Doc).getAllPages();
    if (state.EditedPage > static_cast<int32_t>(pages.size())) {
      state.ReportError(E_INVALID_ARGUMENT, "ParseContent: the open page does not exist");
      return int32_t(E_INVALID_ARGUMENT);
    }
    for (TImageDraw& draw : CollectImageDraws(pages[state.EditedPage - 1])) {
      if (Stack.InsertImage && Stack.InsertImage(Data, draw.Info) < 0) break;
    }
    return int32_t(0);
  });
}

}  // namespace dynapdf
