// PDF/A-1b: JPEG 2000 images are stored again as plain 8-bit samples. The
// image's /ColorSpace, when present, says how to read the decoded channels;
// without it the file's own colour information does. An opacity channel that
// /SMaskInData asks for is composited over white, since PDF/A-1 has no soft masks.
#include "TPDF.Conformance.Jpx.h"
#include "TPDF.Conformance.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

namespace dynapdf::conformance {

namespace {

bool IsJpx(QPDFObjectHandle Dict) {
  QPDFObjectHandle Filter = Dict.getKey("/Filter");
  return Filter.isNameAndEquals("/JPXDecode") ||
         (Filter.isArray() && Filter.getArrayNItems() == 1 && Filter.getArrayItem(0).isNameAndEquals("/JPXDecode"));
}

// Channels of one pixel in colour space CS (0 when unknown); Indexed counts its index.
int ChannelsOf(QPDFObjectHandle CS) {
  if (CS.isName()) {
    const std::string N = CS.getName();
    return N == "/DeviceGray" ? 1 : N == "/DeviceRGB" ? 3 : N == "/DeviceCMYK" ? 4 : 0;
  }
  if (!CS.isArray() || CS.getArrayNItems() == 0 || !CS.getArrayItem(0).isName()) return 0;
  const std::string Family = CS.getArrayItem(0).getName();
  if (Family == "/Indexed" || Family == "/CalGray" || Family == "/Separation") return 1;
  if (Family == "/CalRGB" || Family == "/Lab") return 3;
  if (Family == "/ICCBased" && CS.getArrayItem(1).isStream()) {
    QPDFObjectHandle N = CS.getArrayItem(1).getDict().getKey("/N");
    return N.isInteger() ? static_cast<int>(N.getIntValue()) : 0;
  }
  if (Family == "/DeviceN" && CS.getArrayItem(1).isArray()) return CS.getArrayItem(1).getArrayNItems();
  return 0;
}

bool IsSubtractive(QPDFObjectHandle CS) {
  if (CS.isNameAndEquals("/DeviceCMYK")) return true;
  if (!CS.isArray() || CS.getArrayNItems() == 0) return false;
  QPDFObjectHandle Family = CS.getArrayItem(0);
  return Family.isNameAndEquals("/Separation") || Family.isNameAndEquals("/DeviceN") || ChannelsOf(CS) == 4;
}

// The colour space the file's header describes.
QPDFObjectHandle FileColourSpace(QPDF& Doc, const TJpxImage& Image, int Channels) {
  const int N = IccComponents(Image.IccProfile);
  if (N > 0 && N <= Channels && Image.IccProfile.compare(16, 4, "Lab ") != 0) {
    QPDFObjectHandle Profile = Doc.newStream(Image.IccProfile);
    Profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(N));
    QPDFObjectHandle CS = QPDFObjectHandle::newArray();
    CS.appendItem(QPDFObjectHandle::newName("/ICCBased"));
    CS.appendItem(Profile);
    return CS;
  }
  switch (Image.Colour) {
    case TJpxColour::Gray: return QPDFObjectHandle::newName("/DeviceGray");
    case TJpxColour::RGB:
      if (Channels >= 3) return QPDFObjectHandle::newName("/DeviceRGB");
      break;
    case TJpxColour::CMYK:
      if (Channels >= 4) return QPDFObjectHandle::newName("/DeviceCMYK");
      break;
    default: break;
  }
  return QPDFObjectHandle::newName(Channels >= 4 ? "/DeviceCMYK" : Channels == 3 ? "/DeviceRGB" : "/DeviceGray");
}

}  // namespace

bool ReencodeJpx(TPDFState& S, QPDFObjectHandle Image) {
  QPDFObjectHandle D = Image.getDict();
  if (!IsJpx(D)) return false;
  QPDFObjectHandle Given = D.getKey("/ColorSpace");
  const bool Indexed =
      Given.isArray() && Given.getArrayNItems() > 0 && Given.getArrayItem(0).isNameAndEquals("/Indexed");
  auto Raw = Image.getRawStreamData();
  TJpxImage Decoded;
  std::string Why;
  if (!DecodeJpx(Raw->getBuffer(), Raw->getSize(), Indexed, Decoded, Why)) {
    S.ReportError(E_CONFORMANCE, "JPEG 2000 image cannot be decoded: " + Why);
    return false;
  }
  // Colour channels come first; the opacity channel is the one the file marks,
  // or else the one after the colour channels.
  const int Available = Decoded.Channels - (Decoded.AlphaChannel >= 0 ? 1 : 0);
  int Colours = Given.isNull() ? 0 : ChannelsOf(Given);
  if (Colours == 0 || Colours > Available) Colours = Available >= 4 ? 4 : Available >= 3 ? 3 : 1;
  QPDFObjectHandle CS =
      Given.isNull() || ChannelsOf(Given) != Colours ? FileColourSpace(*S.Doc, Decoded, Colours) : Given;
  QPDFObjectHandle SMaskInData = D.getKey("/SMaskInData");
  const bool UseAlpha =
      SMaskInData.isInteger() && SMaskInData.getIntValue() != 0 && !D.getKey("/SMask").isStream() && !Indexed;
  int Alpha = Decoded.AlphaChannel;
  if (Alpha < 0 && Decoded.Channels > Colours) Alpha = Colours;
  std::vector<int> Order;
  for (int C = 0; C < Decoded.Channels && static_cast<int>(Order.size()) < Colours; ++C)
    if (C != Decoded.AlphaChannel) Order.push_back(C);

  const bool Premultiplied = Decoded.Premultiplied || (SMaskInData.isInteger() && SMaskInData.getIntValue() == 2);
  const int White = IsSubtractive(CS) ? 0 : 255;
  const size_t Pixels = static_cast<size_t>(Decoded.Width) * Decoded.Height;
  std::string Samples(Pixels * Colours, '\0');
  for (size_t P = 0; P < Pixels; ++P) {
    const uint8_t* In = &Decoded.Data[P * Decoded.Channels];
    const int A = UseAlpha && Alpha >= 0 ? In[Alpha] : 255;
    for (int C = 0; C < Colours; ++C) {
      const int V = In[Order[static_cast<size_t>(C)]];
      const int Out = Premultiplied ? V + ((255 - A) * White + 127) / 255 : (A * V + (255 - A) * White + 127) / 255;
      Samples[P * Colours + C] = static_cast<char>(std::min(Out, 255));
    }
  }
  Image.replaceStreamData(Samples, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  D.replaceKey("/Width", QPDFObjectHandle::newInteger(Decoded.Width));
  D.replaceKey("/Height", QPDFObjectHandle::newInteger(Decoded.Height));
  D.replaceKey("/ColorSpace", CS);
  D.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  RemoveKey(D, "/SMaskInData");
  RemoveKey(D, "/DecodeParms");
  // A soft mask of its own may be JPEG 2000 too; it is read before it is flattened.
  if (D.getKey("/SMask").isStream()) ReencodeJpx(S, D.getKey("/SMask"));
  return true;
}

}  // namespace dynapdf::conformance
