// PDF/A-1b: images with soft masks are composited over white.
#include "TPDF.Conformance.h"
#include "TPDF.Limits.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>

namespace dynapdf::conformance {

namespace {

// Decoded image samples, 8 bits per component.
struct TSamples {
  // DecodeSamples fills this; Components is that of the colour space, so an indexed image gets its
  // palette base's components, not 1.
  int Width = 0, Height = 0, Components = 0;
  bool Subtractive = false;      // white is 0 (CMYK, separations) instead of the maximum
  QPDFObjectHandle ColourSpace;  // the space of the samples (the base of an indexed space)
  std::vector<uint8_t> Data;     // Width * Height * Components
};

// Components of a colour space and whether it is subtractive; 0 means the image cannot be
// composited here. An ICCBased space counts as subtractive exactly when /N is 4.
int ComponentsOf(QPDFObjectHandle CS, bool& Subtractive) {
  Subtractive = false;
  if (CS.isArray() && CS.getArrayNItems() > 0) {
    const std::string Family = CS.getArrayItem(0).isName() ? CS.getArrayItem(0).getName() : "";
    if (Family == "/ICCBased") {
      QPDFObjectHandle N =
          CS.getArrayItem(1).isStream() ? CS.getArrayItem(1).getDict().getKey("/N") : QPDFObjectHandle::newNull();
      const int Count = N.isInteger() ? static_cast<int>(N.getIntValue()) : 0;
      Subtractive = Count == 4;
      return Count;
    }
    if (Family == "/CalGray") return 1;
    if (Family == "/CalRGB") return 3;
    if (Family == "/Separation") {
      Subtractive = true;
      return 1;
    }
    if (Family == "/DeviceN" && CS.getArrayItem(1).isArray()) {
      Subtractive = true;
      return CS.getArrayItem(1).getArrayNItems();
    }
    return 0;  // Lab, Indexed, Pattern: handled by the caller or not at all
  }
  if (CS.isNameAndEquals("/DeviceGray")) return 1;
  if (CS.isNameAndEquals("/DeviceRGB")) return 3;
  if (CS.isNameAndEquals("/DeviceCMYK")) {
    Subtractive = true;
    return 4;
  }
  return 0;
}

// Sample I (0-based) of a row of Bits-bit samples, scaled to 8 bits.
uint8_t SampleAt(const uint8_t* Row, size_t I, int Bits) {
  // Scaling makes the top value 255: a 2-bit 3 gives 3 * 85 = 255, a 4-bit 15 gives 15 * 17 = 255,
  // and 16-bit samples keep their high byte. Other depths such as 12 give 0.
  switch (Bits) {
    case 8: return Row[I];
    case 16: return Row[2 * I];
    case 1: return (Row[I / 8] >> (7 - I % 8)) & 1 ? 255 : 0;
    case 2: return static_cast<uint8_t>(((Row[I / 4] >> (6 - 2 * (I % 4))) & 3) * 85);
    case 4: return static_cast<uint8_t>(((Row[I / 2] >> (4 - 4 * (I % 2))) & 15) * 17);
    default: return 0;
  }
}
// The raw index of an indexed sample.
unsigned IndexAt(const uint8_t* Row, size_t I, int Bits) {
  // Indices stay unscaled; a 16-bit depth gives index 0.
  switch (Bits) {
    case 8: return Row[I];
    case 1: return (Row[I / 8] >> (7 - I % 8)) & 1;
    case 2: return (Row[I / 4] >> (6 - 2 * (I % 4))) & 3;
    case 4: return (Row[I / 2] >> (4 - 4 * (I % 2))) & 15;
    default: return 0;
  }
}

// Expands an image to 8-bit samples of its (base) colour space, resolving an indexed image through
// its palette; false when size, depth, space or data length do not fit.
bool DecodeSamples(QPDFObjectHandle Image, TSamples& Out) {
  QPDFObjectHandle D = Image.getDict();
  if (!D.getKey("/Width").isInteger() || !D.getKey("/Height").isInteger()) return false;
  Out.Width = static_cast<int>(D.getKey("/Width").getIntValue());
  Out.Height = static_cast<int>(D.getKey("/Height").getIntValue());
  const int Bits =
      D.getKey("/BitsPerComponent").isInteger() ? static_cast<int>(D.getKey("/BitsPerComponent").getIntValue()) : 8;
  if (Out.Width <= 0 || Out.Height <= 0 || Bits <= 0 || Bits > 16) return false;
  QPDFObjectHandle CS = D.getKey("/ColorSpace");
  std::string Palette;
  int Hival = 0;
  // An indexed space is recognised only as a four-item array; its palette may be a string or a
  // stream.
  if (CS.isArray() && CS.getArrayNItems() == 4 && CS.getArrayItem(0).isNameAndEquals("/Indexed")) {
    QPDFObjectHandle Lookup = CS.getArrayItem(3);
    if (Lookup.isString()) {
      Palette = Lookup.getStringValue();
    } else if (Lookup.isStream()) {
      auto B = Lookup.getStreamData(qpdf_dl_all);
      Palette.assign(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
    }
    Hival = CS.getArrayItem(2).isInteger() ? static_cast<int>(CS.getArrayItem(2).getIntValue()) : 0;
    Out.ColourSpace = CS.getArrayItem(1);
  } else {
    Out.ColourSpace = CS;
  }
  Out.Components = ComponentsOf(Out.ColourSpace, Out.Subtractive);
  if (Out.Components <= 0) return false;
  const bool Indexed = !Palette.empty();
  // An indexed image stores one index per pixel but expands to the base space's components.
  const int InComponents = Indexed ? 1 : Out.Components;
  RequireImageSizeWithin(D, Out.Components, "image " + Image.unparse());
  auto Raw = Image.getStreamData(qpdf_dl_all);
  // Rows are padded to whole bytes: 10 pixels of one 1-bit component take (10 + 7) / 8 = 2 bytes.
  const size_t Stride = (static_cast<size_t>(Out.Width) * InComponents * Bits + 7) / 8;
  if (Raw->getSize() < Stride * Out.Height) return false;
  Out.Data.resize(static_cast<size_t>(Out.Width) * Out.Height * Out.Components);
  uint8_t* Dst = Out.Data.data();
  for (int Y = 0; Y < Out.Height; ++Y) {
    const uint8_t* Row = Raw->getBuffer() + Stride * Y;
    for (int X = 0; X < Out.Width; ++X) {
      if (Indexed) {
        // Indices above /Hival are clamped to it, and palette bytes past the palette's end give 0.
        const unsigned Index = std::min<unsigned>(IndexAt(Row, X, Bits), static_cast<unsigned>(Hival));
        for (int C = 0; C < Out.Components; ++C) {
          const size_t P = Index * Out.Components + C;
          *Dst++ = P < Palette.size() ? static_cast<uint8_t>(Palette[P]) : 0;
        }
      } else {
        for (int C = 0; C < Out.Components; ++C)
          *Dst++ = SampleAt(Row, static_cast<size_t>(X) * InComponents + C, Bits);
      }
    }
  }
  return true;
}

// Writes the samples unfiltered, so /DecodeParms must go too; the space becomes the palette's
// base, turning an indexed image into a direct one.
void StoreSamples(QPDFObjectHandle Image, const TSamples& S) {
  QPDFObjectHandle D = Image.getDict();
  Image.replaceStreamData(std::string(reinterpret_cast<const char*>(S.Data.data()), S.Data.size()),
                          QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  D.replaceKey("/ColorSpace", S.ColourSpace);
  D.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  for (const char* Key : {"/Decode", "/SMaskInData", "/DecodeParms"}) RemoveKey(D, Key);
}

}  // namespace

// Composites an image over white through its soft mask, then removes the mask either way; true
// only when the compositing happened.
bool FlattenSoftMask(TPDFState& S, QPDFObjectHandle Image) {
  QPDFObjectHandle D = Image.getDict();
  QPDFObjectHandle Mask = D.getKey("/SMask");
  TSamples Pixels, Alpha;
  bool Done = false;
  try {
    if (Mask.isStream() && DecodeSamples(Image, Pixels)) {
      QPDFObjectHandle MaskDict = Mask.getDict();
      // A mask without /ColorSpace is given /DeviceGray so that DecodeSamples can count its single
      // component.
      if (!MaskDict.hasKey("/ColorSpace")) MaskDict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
      if (DecodeSamples(Mask, Alpha) && Alpha.Components == 1) {
        std::vector<int> Matte;
        QPDFObjectHandle M = MaskDict.getKey("/Matte");
        if (M.isArray() && M.getArrayNItems() == Pixels.Components)
          for (auto V : M.aitems()) {
            // A matte colour is a colour: components from 0 to 1.
            const double C = V.isNumber() ? V.getNumericValue() : 0;
            // Matte components are clamped to 0..1 and scaled, e.g. 0.5 gives lround(127.5) = 128.
            Matte.push_back(static_cast<int>(std::lround((C > 0 ? std::min(C, 1.0) : 0) * 255)));
          }
        // White is 0 for subtractive spaces, so a transparent CMYK pixel becomes no ink.
        const int White = Pixels.Subtractive ? 0 : 255;
        for (int Y = 0; Y < Pixels.Height; ++Y) {
          // The mask may differ in size and is sampled by nearest neighbour: with 100 image rows
          // and 50 mask rows, row 99 reads mask row 49.
          const int My = static_cast<int>(static_cast<int64_t>(Y) * Alpha.Height / Pixels.Height);
          for (int X = 0; X < Pixels.Width; ++X) {
            const int Mx = static_cast<int>(static_cast<int64_t>(X) * Alpha.Width / Pixels.Width);
            const int A = Alpha.Data[static_cast<size_t>(My) * Alpha.Width + Mx];
            uint8_t* P = &Pixels.Data[(static_cast<size_t>(Y) * Pixels.Width + X) * Pixels.Components];
            for (int C = 0; C < Pixels.Components; ++C) {
              // Premultiplied samples (Matte) already hold a * c + (1 - a) * m.
              const int V = Matte.empty() ? (A * P[C] + (255 - A) * White + 127) / 255
                                          : P[C] + ((255 - A) * (White - Matte[C])) / 255;
              // Without a matte, A = 128 over white turns 200 into (128 * 200 + 127 * 255 + 127) /
              // 255 = 227; the clamp keeps matte results inside a byte.
              P[C] = static_cast<uint8_t>(std::clamp(V, 0, 255));
            }
          }
        }
        StoreSamples(Image, Pixels);
        Done = true;
      }
    }
  } catch (const ELimitExceeded& E) {
    // Images past the size limit are reported; other decoding failures leave the image
    // uncomposited without a report.
    S.ReportError(E_CONFORMANCE, E.what());
    Done = false;
  } catch (const std::exception&) {
    Done = false;
  }
  // Samples that cannot be decoded (CCITT, JBIG2) are drawn opaque.
  RemoveKey(D, "/SMask");
  RemoveKey(D, "/SMaskInData");
  return Done;
}

// Turns an image mask of 2, 4, 8 or 16 bits per sample into a 1-bit mask; false when it is no such
// mask or its data cannot be read, the latter reported.
bool FixImageMaskDepth(TPDFState& S, QPDFObjectHandle Image) {
  QPDFObjectHandle D = Image.getDict();
  QPDFObjectHandle Bits = D.getKey("/BitsPerComponent");
  if (!D.getKey("/ImageMask").isBool() || !D.getKey("/ImageMask").getBoolValue() || !Bits.isInteger() ||
      Bits.getIntValue() == 1)
    return false;
  const int In = static_cast<int>(Bits.getIntValue());
  const long long W = D.getKey("/Width").isInteger() ? D.getKey("/Width").getIntValue() : 0;
  const long long H = D.getKey("/Height").isInteger() ? D.getKey("/Height").getIntValue() : 0;
  std::shared_ptr<Buffer> Raw;
  try {
    // A decoding failure leaves Raw empty, which is reported below.
    Raw = Image.getStreamData(qpdf_dl_generalized);
  } catch (const std::exception&) {
    Raw.reset();
  }
  // With W = 10 and 4 bits, an input row is (40 + 7) / 8 = 5 bytes and an output row (10 + 7) / 8
  // = 2.
  const size_t InStride = static_cast<size_t>((W * In + 7) / 8), OutStride = static_cast<size_t>((W + 7) / 8);
  if ((In != 2 && In != 4 && In != 8 && In != 16) || W <= 0 || H <= 0 || !Raw ||
      Raw->getSize() < InStride * static_cast<size_t>(H)) {
    S.ReportError(E_CONFORMANCE, "image mask with more than one bit per sample cannot be read");
    return false;
  }
  // A mask paints or not: samples in the upper half of their range count as 1.
  std::string Out(OutStride * static_cast<size_t>(H), '\0');
  for (long long Y = 0; Y < H; ++Y) {
    const uint8_t* Row = Raw->getBuffer() + InStride * static_cast<size_t>(Y);
    for (long long X = 0; X < W; ++X) {
      const uint8_t V = SampleAt(Row, static_cast<size_t>(X), In);
      // Bits fill from the most significant: X = 9 goes in byte 1 as 0x80 >> 1 = 0x40. A 2-bit
      // sample of 2 (170) sets one, 1 (85) does not.
      if (V >= 128) Out[OutStride * Y + X / 8] = static_cast<char>(Out[OutStride * Y + X / 8] | (0x80 >> (X % 8)));
    }
  }
  Image.replaceStreamData(Out, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  D.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
  // The data is now unfiltered, so old decode parameters would no longer match; /Decode stays,
  // keeping the mask's polarity.
  RemoveKey(D, "/DecodeParms");
  return true;
}

// Keeps the high byte of each 16-bit sample; false when the depth is not 16 or the data cannot be
// decoded, the latter reported.
bool ReduceTo8Bits(TPDFState& S, QPDFObjectHandle Image) {
  QPDFObjectHandle D = Image.getDict();
  if (!D.getKey("/BitsPerComponent").isInteger() || D.getKey("/BitsPerComponent").getIntValue() != 16) return false;
  std::shared_ptr<Buffer> Raw;
  try {
    Raw = Image.getStreamData(qpdf_dl_generalized);
  } catch (const std::exception& E) {
    S.ReportError(E_CONFORMANCE, std::string("16-bit image cannot be decoded: ") + E.what());
    return false;
  }
  // 16-bit rows hold no padding, so the high byte of every sample is every other byte.
  std::string Samples(Raw->getSize() / 2, '\0');
  for (size_t I = 0; I < Samples.size(); ++I) Samples[I] = static_cast<char>(Raw->getBuffer()[2 * I]);
  Image.replaceStreamData(Samples, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  D.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  RemoveKey(D, "/DecodeParms");
  // /Decode maps the range of the samples whatever their depth; colour-key ranges are samples.
  QPDFObjectHandle Mask = D.getKey("/Mask");
  if (Mask.isArray()) {
    QPDFObjectHandle Ranges = QPDFObjectHandle::newArray();
    for (auto V : Mask.aitems())
      Ranges.appendItem(QPDFObjectHandle::newInteger(V.isInteger() ? V.getIntValue() >> 8 : 0));
    D.replaceKey("/Mask", Ranges);
  }
  return true;
}

}  // namespace dynapdf::conformance
