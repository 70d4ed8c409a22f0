// PDF/A-1b: no transparency. Soft-masked images are composited over white,
// constant alpha and blend modes fall back to opaque normal painting, and
// transparency groups are dropped.
#include "TPDF.Conformance.h"

#include <qpdf/QPDF.hh>

namespace dynapdf::conformance {

namespace {

// Forces the soft mask to /None, any alpha other than 1 to 1.0, and any blend mode other than
// Normal or Compatible to Normal; absent keys stay absent.
void FixExtGState(QPDFObjectHandle GS) {
  if (GS.hasKey("/SMask") && !GS.getKey("/SMask").isNameAndEquals("/None"))
    GS.replaceKey("/SMask", QPDFObjectHandle::newName("/None"));
  for (const char* Key : {"/CA", "/ca"}) {
    QPDFObjectHandle A = GS.getKey(Key);
    if (A.isNumber() && A.getNumericValue() != 1.0) GS.replaceKey(Key, QPDFObjectHandle::newReal(1.0, 1));
  }
  QPDFObjectHandle BM = GS.getKey("/BM");
  if (!BM.isNull() && !BM.isNameAndEquals("/Normal") && !BM.isNameAndEquals("/Compatible"))
    GS.replaceKey("/BM", QPDFObjectHandle::newName("/Normal"));
}

bool IsTransparencyGroup(QPDFObjectHandle Group) {
  return Group.isDictionary() && Group.getKey("/S").isNameAndEquals("/Transparency");
}

}  // namespace

void RemoveTransparency(TPDFState& S) {
  ForEachDictionary(*S.Doc, [&](QPDFObjectHandle& H) {
    QPDFObjectHandle Dict = H.isStream() ? H.getDict() : H;
    // Only transparency groups are removed; other groups stay.
    if (IsTransparencyGroup(Dict.getKey("/Group"))) Dict.removeKey("/Group");
    if (H.isStream() && Dict.getKey("/Subtype").isNameAndEquals("/Image")) {
      // Each image goes through these steps in this order, and then its soft mask is flattened if
      // it has one.
      ReencodeJpx(S, H);
      ReduceTo8Bits(S, H);
      FixImageMaskDepth(S, H);
      if (Dict.hasKey("/SMask") || Dict.hasKey("/SMaskInData")) FlattenSoftMask(S, H);
    }
    // Graphics states are fixed under any dictionary or stream that has /ExtGState, not only under
    // pages.
    QPDFObjectHandle GStates = Dict.getKey("/ExtGState");
    if (GStates.isDictionary())
      for (auto Item : GStates.ditems())
        if (Item.second.isDictionary()) FixExtGState(Item.second);
  });
}

}  // namespace dynapdf::conformance
