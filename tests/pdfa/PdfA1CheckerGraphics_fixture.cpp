// Output intent, colour spaces, images, XObjects, graphics states and
// transparency, as the objects state them.
#include "PdfA1Checker_fixture.h"

namespace fvtest::pdfa1 {

namespace {

// Matches the same four names as the content scan's copy of this test.
bool IsRenderingIntent(const std::string& Name) {
  return Name == "/RelativeColorimetric" || Name == "/AbsoluteColorimetric" || Name == "/Perceptual" ||
         Name == "/Saturation";
}

// /Filter may be one name or an array, and any entry equal to Name counts. A missing /Filter
// yields a null handle, which matches nothing.
bool HasFilter(QOH Dict, const char* Name) {
  QOH Filter = Dict.getKey("/Filter");
  for (auto F : Filter.isArray() ? Filter.getArrayAsVector() : std::vector<QOH>{Filter})
    if (F.isNameAndEquals(Name)) return true;
  return false;
}

}  // namespace

// Reads the profile header: byte 8 is the major version, bytes 12 to 15 the device class and bytes
// 16 to 19 the colour space. A profile shorter than 132 bytes leaves all three empty and fails
// every check.
void TChecker::IccProfile(QOH Stream, bool Output) {
  const std::string Icc = StreamBytes(Stream);
  const std::string Class = Icc.size() >= 132 ? Icc.substr(12, 4) : "";
  const std::string Space = Icc.size() >= 132 ? Icc.substr(16, 4) : "";
  const bool Old = Icc.size() >= 132 && static_cast<unsigned char>(Icc[8]) <= 2;
  const std::string Id = Output ? "6.2.2-t01" : "6.2.3.2-t01";
  const std::string Family = Output ? "intent" : "colour";
  if (!Old) Add(Family, Id, "ICC profile newer than version 2");
  // Output intents allow only printer and monitor classes and no Lab. Colour spaces also allow
  // scanner and colour-space classes, and Lab.
  const bool ClassOk = Class == "prtr" || Class == "mntr" || (!Output && (Class == "scnr" || Class == "spac"));
  const bool SpaceOk = Space == "RGB " || Space == "CMYK" || Space == "GRAY" || (!Output && Space == "Lab ");
  if (!ClassOk) Add(Family, Id, "ICC profile of class '" + Class + "'");
  if (!SpaceOk) Add(Family, Id, "ICC profile of colour space '" + Space + "'");
  // Components is 0 for an unknown space, so /N can never match it and an /N mismatch is always
  // added as well.
  const int Components = Space == "GRAY" ? 1 : Space == "CMYK" ? 4 : (Space == "RGB " || Space == "Lab ") ? 3 : 0;
  QOH N = Stream.getDict().getKey("/N");
  if (!N.isInteger() || N.getIntValue() != Components)
    Add(Family, "6.2.3.2-t02", "/N does not match the ICC profile's colour space");
}

// Each destination profile, in any intent, must be the same object as the first one found. Only
// /GTS_PDFA1 intents have their profile checked and set IntentComponents, and the last such intent
// wins.
void TChecker::OutputIntent() {
  QOH Intents = Doc.getRoot().getKey("/OutputIntents");
  if (!Intents.isArray()) return;
  QOH First;
  for (auto I : Intents.aitems()) {
    QOH P = I.getKey("/DestOutputProfile");
    if (P.isStream()) {
      if (First.isInitialized() && First.getObjGen() != P.getObjGen())
        Add("intent", "6.2.2-t02", "output intents with different destination profiles");
      if (!First.isInitialized()) First = P;
    }
    if (!I.getKey("/S").isNameAndEquals("/GTS_PDFA1")) continue;
    if (!P.isStream()) {
      Add("intent", "6.2.2-t01", "output intent without destination profile");
      continue;
    }
    IccProfile(P, true);
    const std::string Icc = StreamBytes(P);
    const std::string Space = Icc.size() > 20 ? Icc.substr(16, 4) : "";
    IntentComponents = Space == "RGB " ? 3 : Space == "CMYK" ? 4 : Space == "GRAY" ? 1 : 0;
  }
}

// Returns 1, 3 or 4 for a space that resolves to DeviceGray, DeviceRGB or DeviceCMYK, and 0
// otherwise. A named space is resolved with null resources, so it cannot name another space.
// Recursion stops past depth 8.
int TChecker::SpaceFamily(QOH CS, QOH Resources, int Depth) {
  if (Depth > 8) return 0;
  if (CS.isName()) {
    const std::string Name = CS.getName();
    if (Name == "/DeviceRGB" || Name == "/RGB") return 3;
    if (Name == "/DeviceCMYK" || Name == "/CMYK") return 4;
    if (Name == "/DeviceGray" || Name == "/G") return 1;
    QOH Named = Resources.isDictionary() ? Resources.getKey("/ColorSpace") : QOH();
    if (Named.isDictionary() && Named.hasKey(Name)) return SpaceFamily(Named.getKey(Name), QOH(), Depth + 1);
    return 0;
  }
  if (!CS.isArray() || CS.getArrayNItems() < 1) return 0;
  const std::string F = NameOf(CS.getArrayItem(0));
  // ICCBased is a calibrated space: its profile is checked, and it returns 0 so no device-colour
  // rule applies.
  if (F == "/ICCBased") {
    if (CS.getArrayNItems() > 1 && CS.getArrayItem(1).isStream()) IccProfile(CS.getArrayItem(1), false);
    return 0;
  }
  // Indexed and Pattern resolve to their base space, so [/Indexed /DeviceRGB 255 <...>] gives 3.
  if ((F == "/Indexed" || F == "/I" || F == "/Pattern") && CS.getArrayNItems() > 1)
    return SpaceFamily(CS.getArrayItem(1), Resources, Depth + 1);
  if (F == "/DeviceN" && CS.getArrayItem(1).isArray() && CS.getArrayItem(1).getArrayNItems() > 8)
    Add("limits", "6.1.12-t09", "DeviceN with more than 8 components");
  // Separation and DeviceN resolve through their alternate space, which is item 2.
  if ((F == "/Separation" || F == "/DeviceN") && CS.getArrayNItems() > 2)
    return SpaceFamily(CS.getArrayItem(2), Resources, Depth + 1);
  return 0;
}

// Gray passes under any output intent. RGB and CMYK pass only when the intent has the same number
// of components, or when Resources names the matching Default space. With a CMYK intent, rg gives
// F = 3 and needs /DefaultRGB.
void TChecker::DeviceColour(int F, QOH Resources, const std::string& Where) {
  if (F == 0 || (F == 1 ? IntentComponents != 0 : IntentComponents == F)) return;
  QOH CS = Resources.isDictionary() ? Resources.getKey("/ColorSpace") : QOH();
  const char* Default = F == 4 ? "/DefaultCMYK" : F == 3 ? "/DefaultRGB" : "/DefaultGray";
  if (CS.isDictionary() && CS.hasKey(Default)) return;
  const char* Id = F == 3 ? "6.2.3.3-t01" : F == 4 ? "6.2.3.3-t02" : "6.2.3.3-t03";
  const char* Space = F == 3 ? "DeviceRGB" : F == 4 ? "DeviceCMYK" : "DeviceGray";
  Add("colour", Id, std::string(Space) + " without matching output intent: " + Where);
}

// Walk hands each object to the callback, and DictOf gives its dictionary, a stream's dictionary
// included. The checks below use the object's own keys.
void TChecker::Graphics() {
  Walk(Doc, [&](QOH H) {
    QOH D = DictOf(H);
    const std::string Subtype = NameOf(D.getKey("/Subtype"));
    if (H.isStream() && Subtype == "/Image") {
      if (!D.getKey("/ColorSpace").isNull()) DeviceColour(SpaceFamily(D.getKey("/ColorSpace"), QOH()), QOH(), "image");
      if (D.hasKey("/Alternates")) Add("image", "6.2.4-t01", "image with /Alternates");
      if (D.getKey("/Interpolate").isBool() && D.getKey("/Interpolate").getBoolValue())
        Add("image", "6.2.4-t03", "/Interpolate true");
      const bool Mask = D.getKey("/ImageMask").isBool() && D.getKey("/ImageMask").getBoolValue();
      QOH Bpc = D.getKey("/BitsPerComponent");
      // A missing /BitsPerComponent counts as 1, so an image without it raises neither bit check.
      const long long Bits = Bpc.isInteger() ? Bpc.getIntValue() : 1;
      if (!Mask && Bits != 1 && Bits != 2 && Bits != 4 && Bits != 8)
        Add("image", "6.2.4-t04", "image with " + std::to_string(Bits) + " bits per component");
      if (Mask && Bits != 1) Add("image", "6.2.4-t05", "image mask with more than 1 bit per component");
      if (D.hasKey("/Intent") && !IsRenderingIntent(NameOf(D.getKey("/Intent"))))
        Add("rendering", "6.2.9-t01", "image with an unknown rendering intent");
      if (HasFilter(D, "/JPXDecode")) Add("image", "6.1.10-jpx", "JPEG 2000 image (a filter newer than PDF 1.4)");
    }
    if (H.isStream() && (Subtype == "/Image" || Subtype == "/Form")) {
      if (D.hasKey("/OPI")) Add("image", "6.2.4-t02", "XObject with /OPI");
      if (D.hasKey("/SMask")) Add("transparency", "6.4-t02", "XObject with a soft mask");
    }
    if (H.isStream() && Subtype == "/Form") {
      if (D.getKey("/Subtype2").isNameAndEquals("/PS") || D.hasKey("/PS"))
        Add("image", "6.2.5-t01", "form XObject with PostScript");
      if (D.hasKey("/Ref")) Add("image", "6.2.6-t01", "reference XObject");
    }
    if (H.isStream() && Subtype == "/PS") Add("image", "6.2.7-t01", "PostScript XObject");
    QOH G = D.getKey("/Group");
    if (G.isDictionary() && G.getKey("/S").isNameAndEquals("/Transparency"))
      Add("transparency", "6.4-t03", "transparency group");
    if (H.isStream() && HasFilter(D, "/LZWDecode")) Add("lzw", "6.1.10-t01", "LZW-compressed stream");
    // Any object with /ShadingType is taken as a shading. Its colour space is resolved without
    // resources.
    if (D.hasKey("/ShadingType") && !D.getKey("/ColorSpace").isNull())
      DeviceColour(SpaceFamily(D.getKey("/ColorSpace"), QOH()), QOH(), "shading");
    QOH GS = D.getKey("/ExtGState");
    // The remaining checks cover the graphics states of an /ExtGState resource dictionary that
    // this object holds.
    if (!GS.isDictionary()) return;
    for (auto Item : GS.ditems()) {
      QOH E = Item.second;
      if (!E.isDictionary()) continue;
      if (E.hasKey("/SMask") && !E.getKey("/SMask").isNameAndEquals("/None"))
        Add("transparency", "6.4-t01", "soft mask in a graphics state");
      if (E.getKey("/CA").isNumber() && E.getKey("/CA").getNumericValue() != 1.0)
        Add("transparency", "6.4-t05", "/CA below 1");
      if (E.getKey("/ca").isNumber() && E.getKey("/ca").getNumericValue() != 1.0)
        Add("transparency", "6.4-t06", "/ca below 1");
      QOH BM = E.getKey("/BM");
      // /BM may be one name or an array. Each entry other than /Normal or /Compatible is reported.
      for (auto M : BM.isArray() ? BM.getArrayAsVector() : std::vector<QOH>{BM})
        if (!M.isNull() && !M.isNameAndEquals("/Normal") && !M.isNameAndEquals("/Compatible"))
          Add("transparency", "6.4-t04", "blend mode " + NameOf(M));
      if (E.hasKey("/TR")) Add("image", "6.2.8-t01", "transfer function /TR");
      if (E.hasKey("/TR2") && !E.getKey("/TR2").isNameAndEquals("/Default"))
        Add("image", "6.2.8-t02", "transfer function /TR2");
      if (E.hasKey("/RI") && !IsRenderingIntent(NameOf(E.getKey("/RI"))))
        Add("rendering", "6.2.9-t01", "graphics state with an unknown rendering intent");
    }
  });
}

}  // namespace fvtest::pdfa1
