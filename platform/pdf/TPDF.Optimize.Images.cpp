// Resampling and recompression of one image XObject.
#include "TPDF.Limits.h"
#include "TPDF.Optimize.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dynapdf {

namespace {

using TClass = TImageClass;
using TEncoding = TImageEncoding;

// Filter codes of the optimiser's parameters.
constexpr uint32_t FilterJpeg = 1;
constexpr uint32_t FilterG4 = 8;
// Placements are measured in points from rounded page sizes; an image this
// little above its threshold counts as at the threshold.
constexpr double ThresholdTolerance = 1.01;

std::vector<std::string> FilterNames(QPDFObjectHandle filter) {
  std::vector<std::string> names;
  if (filter.isName())
    names.push_back(filter.getName());
  else if (filter.isArray())
    for (int i = 0; i < filter.getArrayNItems(); ++i)
      names.push_back(filter.getArrayItem(i).isName() ? filter.getArrayItem(i).getName() : std::string());
  return names;
}

bool IsGenericFilter(const std::string& f) {
  return f == "/FlateDecode" || f == "/LZWDecode" || f == "/ASCIIHexDecode" || f == "/ASCII85Decode" ||
         f == "/RunLengthDecode";
}

// The number of components of a colour space whose samples the optimiser may
// resample: device grey and RGB, ICC profiles of 1 or 3 components, and, for
// 1-bit images only, palettes (whose indices stay indices).
bool Components(QPDFObjectHandle cs, int bpc, int& components) {
  if (cs.isNameAndEquals("/DeviceGray"))
    components = 1;
  else if (cs.isNameAndEquals("/DeviceRGB"))
    components = 3;
  else if (cs.isArray() && cs.getArrayNItems() == 2 && cs.getArrayItem(0).isNameAndEquals("/ICCBased") &&
           cs.getArrayItem(1).isStream()) {
    QPDFObjectHandle n = cs.getArrayItem(1).getDict().getKey("/N");
    if (!n.isInteger() || (n.getIntValue() != 1 && n.getIntValue() != 3)) return false;
    components = static_cast<int>(n.getIntValue());
  } else if (cs.isArray() && cs.getArrayNItems() == 4 && cs.getArrayItem(0).isNameAndEquals("/Indexed") && bpc == 1)
    components = 1;
  else
    return false;
  return true;
}

// A /Decode array maps samples linearly; within 0..1 nothing is clipped, so
// averaging samples and then decoding equals decoding and then averaging.
bool LinearDecode(QPDFObjectHandle decode, int components) {
  if (decode.isNull()) return true;
  if (!decode.isArray() || decode.getArrayNItems() != 2 * components) return false;
  for (int i = 0; i < decode.getArrayNItems(); ++i) {
    QPDFObjectHandle v = decode.getArrayItem(i);
    if (!v.isNumber() || v.getNumericValue() < 0 || v.getNumericValue() > 1) return false;
  }
  return true;
}

// The single parameter dictionary of a one-filter image, null when there is none.
QPDFObjectHandle SingleParms(QPDFObjectHandle parms) {
  if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
  return parms.isDictionary() ? parms : QPDFObjectHandle::newNull();
}

// A JPEG's colour transform as the PDF sets it (-1: as the JPEG's own markers
// say). False for parameters other than /ColorTransform, which the decoder
// would not honour.
bool JpegColorTransform(QPDFObjectHandle parms, int components, int& transform) {
  transform = -1;
  if (parms.isNull() || (parms.isArray() && parms.getArrayNItems() == 0)) return true;
  parms = SingleParms(parms);
  if (parms.isNull()) return false;
  for (const std::string& key : parms.getKeys()) {
    QPDFObjectHandle v = parms.getKey(key);
    if (key != "/ColorTransform" || !v.isInteger() || v.getIntValue() < 0 || v.getIntValue() > 1) return false;
    // One component is never transformed.
    if (components == 3) transform = static_cast<int>(v.getIntValue());
  }
  return true;
}

// What kind of image this is, when the optimiser can decode it exactly.
// 1-bit images are worked on as samples, so their colour space (a palette too)
// and /Decode array stay as they are.
bool Classify(QPDFObjectHandle dict, TImageWork& src) {
  for (const char* key : {"/SMask", "/Mask", "/SMaskInData", "/Alternates", "/OPI"})
    if (dict.hasKey(key) && !dict.getKey(key).isNull()) return false;
  QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height"), bpc = dict.getKey("/BitsPerComponent");
  const bool stencil = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  if (stencil && bpc.isNull()) bpc = QPDFObjectHandle::newInteger(1);
  if (!w.isInteger() || !h.isInteger() || !bpc.isInteger() || w.getIntValue() < 1 || h.getIntValue() < 1 ||
      w.getIntValue() > 100000 || h.getIntValue() > 100000)
    return false;
  src.Width = static_cast<int>(w.getIntValue());
  src.Height = static_cast<int>(h.getIntValue());
  int components = 0;
  if (stencil) {
    if (bpc.getIntValue() != 1) return false;
    components = 1;
  } else if (!Components(dict.getKey("/ColorSpace"), static_cast<int>(bpc.getIntValue()), components)) {
    return false;
  }
  if (!LinearDecode(dict.getKey("/Decode"), components)) return false;

  const std::vector<std::string> filters = FilterNames(dict.getKey("/Filter"));
  if (filters.empty())
    src.Encoding = TEncoding::None;
  else if (filters.size() == 1 && filters[0] == "/DCTDecode")
    src.Encoding = TEncoding::Dct;
  else if (filters.size() == 1 && filters[0] == "/CCITTFaxDecode")
    src.Encoding = TEncoding::G4;
  else if (std::all_of(filters.begin(), filters.end(), IsGenericFilter))
    src.Encoding = TEncoding::Generic;
  else
    return false;

  if (src.Encoding == TEncoding::Dct &&
      !JpegColorTransform(dict.getKey("/DecodeParms"), components, src.ColorTransform))
    return false;
  if (src.Encoding == TEncoding::G4) {
    QPDFObjectHandle parms = SingleParms(dict.getKey("/DecodeParms"));
    auto integer = [&](const char* key, long long fallback) {
      QPDFObjectHandle v = parms.isDictionary() ? parms.getKey(key) : QPDFObjectHandle::newNull();
      return v.isInteger() ? v.getIntValue() : fallback;
    };
    auto boolean = [&](const char* key) {
      QPDFObjectHandle v = parms.isDictionary() ? parms.getKey(key) : QPDFObjectHandle::newNull();
      return v.isBool() && v.getBoolValue();
    };
    // Only unaligned G4 whose rows are the image's rows.
    if (integer("/K", 0) >= 0 || boolean("/EncodedByteAlign") || integer("/Columns", 1728) != src.Width ||
        integer("/Rows", src.Height) != src.Height || components != 1 || bpc.getIntValue() != 1)
      return false;
    src.BlackIs1 = boolean("/BlackIs1");
    src.Class = TClass::Bilevel;
    return true;
  }
  if (components == 1 && bpc.getIntValue() == 1 && src.Encoding != TEncoding::Dct)
    src.Class = TClass::Bilevel;
  else if (bpc.getIntValue() == 8)
    src.Class = components == 1 ? TClass::Gray : TClass::Color;
  else
    return false;
  return true;
}

// A 1-bit image's pixels (1 = sample 0, black for DeviceGray). Null when the
// data does not decode to the image.
TPixPtr DecodeBilevel(const TImageWork& work) {
  if (work.Encoding == TEncoding::G4) return TPixPtr(DecodeG4(work.Raw, work.Width, work.Height, work.BlackIs1));
  std::string decoded;
  if (work.Encoding == TEncoding::Generic) {
    Pl_String sink("image", nullptr, decoded);
    if (!DecodeGeneric(work, &sink)) return nullptr;
  }
  const std::string& data = work.Encoding == TEncoding::None ? work.Raw : decoded;
  const size_t rowBytes = (static_cast<size_t>(work.Width) + 7) / 8;
  if (data.size() < rowBytes * work.Height) return nullptr;
  TPixPtr pix(pixCreate(work.Width, work.Height, 1));
  if (!pix) return nullptr;
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < work.Height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(data.data()) + rowBytes * y;
    l_uint32* line = pixGetData(pix.get()) + static_cast<size_t>(y) * wpl;
    // DeviceGray's 0 is black, leptonica's 1 is.
    for (size_t i = 0; i < rowBytes; ++i) SET_DATA_BYTE(line, i, static_cast<uint8_t>(~row[i]));
  }
  if (work.Width % 32) pixSetPadBits(pix.get(), 0);
  return pix;
}

// A grey or colour image averaged down to the target size as it is decoded, into Out.
bool DecodeScaled(const TImageWork& work, TRowSink& out) {
  const int channels = work.Class == TClass::Gray ? 1 : 3;
  if (work.Encoding == TEncoding::Dct)
    return DecodeJpegScaled(work.Raw, work.Width, work.Height, channels, work.ColorTransform, work.OutWidth,
                            work.OutHeight, out);
  return DecodeStreamScaled(work, channels, out);
}

// A 1-bit image scaled: to grey, which averages the pixels each target pixel
// covers, then thresholded at mid-grey.
TPixPtr ScaleBilevel(PIX* pix, int w, int h) {
  const float fx = static_cast<float>(w) / pixGetWidth(pix), fy = static_cast<float>(h) / pixGetHeight(pix);
  TPixPtr grey;
  if (std::abs(fx - fy) < 0.001f) {
    grey.reset(pixScaleToGray(pix, fx));
  } else {
    TPixPtr eight(pixConvert1To8(nullptr, pix, 255, 0));
    if (eight) grey.reset(pixScaleAreaMap(eight.get(), fx, fy));
  }
  if (!grey) return nullptr;
  return TPixPtr(pixThresholdToBinary(grey.get(), 128));
}

std::string Flate(const std::string& data) {
  std::string out;
  Pl_String sink("image", nullptr, out);
  Pl_Flate flate("image", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  return out;
}

// Encodes as G4 (1-bit images whose filter asks for it) or Flate.
bool Encode(PIX* pix, TClass cls, uint32_t filter, TShrunkImage& out) {
  if (cls == TClass::Bilevel && filter == FilterG4) {
    L_COMP_DATA* cid = nullptr;
    if (pixGenerateCIData(pix, L_G4_ENCODE, 0, 0, &cid) || !cid) return false;
    out.Data.assign(reinterpret_cast<const char*>(cid->datacomp), cid->nbytescomp);
    out.BlackIs1 = cid->minisblack != 0;
    l_CIDataDestroy(&cid);
    out.Filter = TShrunkImage::G4;
    return true;
  }
  // Any other filter code: Flate, lossless.
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  std::string raw;
  if (cls == TClass::Bilevel) {
    const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
    raw.resize(rowBytes * h);
    for (int y = 0; y < h; ++y) {
      const l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
      for (size_t i = 0; i < rowBytes; ++i) raw[rowBytes * y + i] = static_cast<char>(~GET_DATA_BYTE(line, i));
    }
  } else {
    const int channels = cls == TClass::Gray ? 1 : 3;
    raw.resize(static_cast<size_t>(w) * channels * h);
    char* p = raw.data();
    for (int y = 0; y < h; ++y) {
      const l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
      for (int x = 0; x < w; ++x) {
        if (channels == 1) {
          *p++ = static_cast<char>(GET_DATA_BYTE(line, x));
        } else {
          *p++ = static_cast<char>(line[x] >> 24);
          *p++ = static_cast<char>(line[x] >> 16);
          *p++ = static_cast<char>(line[x] >> 8);
        }
      }
    }
  }
  out.Data = Flate(raw);
  out.Filter = TShrunkImage::Flate;
  return true;
}

}  // namespace

size_t TImageWork::Cost() const {
  // The JPEG encoder's coefficients (2 bytes a sample, chroma subsampled 2x2),
  // or the resampled pixels for Flate (4 bytes for colour); 1-bit images at
  // full resolution and through a grey intermediate.
  const size_t out = static_cast<size_t>(OutWidth) * OutHeight;
  const bool jpeg = Filter == FilterJpeg;
  const size_t working = Class == TClass::Bilevel ? static_cast<size_t>(Width) * Height / 8 + 2 * out
                         : Class == TClass::Gray  ? (jpeg ? 2 : 1) * out
                                                  : (jpeg ? 3 : 4) * out;
  return Raw.size() + working;
}

bool PlanImage(QPDFObjectHandle image, const TImageResolution& res, const TOptimizeParams& p, TImageWork& work) {
  QPDFObjectHandle dict = image.getDict();
  if (!Classify(dict, work)) return false;

  uint32_t minRes, target;
  switch (work.Class) {
    case TClass::Bilevel: minRes = p.Min1BitRes, target = p.Res1BitImages, work.Filter = p.Filter1Bit; break;
    case TClass::Gray: minRes = p.MinGrayRes, target = p.ResGrayImages, work.Filter = p.FilterGray; break;
    default: minRes = p.MinColorRes, target = p.ResColorImages, work.Filter = p.FilterColor; break;
  }
  work.Quality = p.JPEGQuality;
  const bool resample = minRes > 0 && target > 0 && std::max(res.X, res.Y) > minRes * ThresholdTolerance;
  const double sx = resample && res.X > target ? target / res.X : 1.0;
  const double sy = resample && res.Y > target ? target / res.Y : 1.0;
  work.Scaled = sx < 1.0 || sy < 1.0;
  // Without resampling, a JPEG stays (decoding and encoding again only loses),
  // and so does G4 data when G4 is the target.
  if (!work.Scaled && (work.Encoding == TEncoding::Dct || (work.Encoding == TEncoding::G4 && work.Filter == FilterG4)))
    return false;
  work.OutWidth = std::max(1, static_cast<int>(std::lround(work.Width * sx)));
  work.OutHeight = std::max(1, static_cast<int>(std::lround(work.Height * sy)));
  if (work.Encoding == TEncoding::Generic) {
    work.RawFilter = dict.getKey("/Filter").unparseResolved();
    work.RawParms = dict.getKey("/DecodeParms").unparseResolved();
  }
  // A bilevel image is decoded whole, the others row by row.
  if (work.Class == TClass::Bilevel)
    RequireImageSizeWithin(dict, 1, "image " + image.unparse());
  else
    RequirePredictorRowsWithin(dict.getKey("/DecodeParms"), MaxDecodedImageBytes, "image " + image.unparse());
  return true;
}

void LoadImageData(QPDFObjectHandle image, TImageWork& work) {
  std::shared_ptr<Buffer> raw = image.getRawStreamData();
  work.Raw.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

bool ShrinkImage(const TImageWork& work, TShrunkImage& out) {
  if (work.Class != TClass::Bilevel && work.Filter == FilterJpeg) {
    // Straight from the decoder through the resampler into the encoder.
    TJpegWriter jpeg(work.OutWidth, work.OutHeight, work.Class == TClass::Gray ? 1 : 3,
                     static_cast<int>(std::min<uint32_t>(work.Quality, 100)));
    if (!DecodeScaled(work, jpeg) || !jpeg.Finish(out.Data)) return false;
    out.Filter = TShrunkImage::Jpeg;
    out.Width = work.OutWidth;
    out.Height = work.OutHeight;
  } else {
    TPixPtr pix;
    if (work.Class == TClass::Bilevel) {
      pix = DecodeBilevel(work);
      if (pix && work.Scaled) pix = ScaleBilevel(pix.get(), work.OutWidth, work.OutHeight);
    } else {
      pix.reset(pixCreate(work.OutWidth, work.OutHeight, work.Class == TClass::Gray ? 8 : 32));
      TPixRows rows(pix.get());
      if (pix && !DecodeScaled(work, rows)) pix.reset();
    }
    if (!pix || !Encode(pix.get(), work.Class, work.Filter, out)) return false;
    // Scaling a 1-bit image rounds its size its own way.
    out.Width = pixGetWidth(pix.get());
    out.Height = pixGetHeight(pix.get());
  }
  // What the image costs now: its encoded data, or for unfiltered data what
  // the writer's Flate compression will make of it.
  const size_t current = work.Encoding == TEncoding::None ? Flate(work.Raw).size() : work.Raw.size();
  if (out.Data.size() >= current) return false;
  out.Bpc = work.Class == TClass::Bilevel ? 1 : 8;
  return true;
}

void ReplaceImage(QPDFObjectHandle image, const TShrunkImage& shrunk, TImageStore& store) {
  QPDFObjectHandle filter, parms = QPDFObjectHandle::newNull();
  switch (shrunk.Filter) {
    case TShrunkImage::G4:
      filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
      parms = QPDFObjectHandle::newDictionary();
      parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
      parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(shrunk.Width));
      parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(shrunk.Height));
      parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(shrunk.BlackIs1));
      break;
    case TShrunkImage::Jpeg: filter = QPDFObjectHandle::newName("/DCTDecode"); break;
    default: filter = QPDFObjectHandle::newName("/FlateDecode"); break;
  }
  store.Replace(image, shrunk.Data, filter, parms);
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(shrunk.Width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(shrunk.Height));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(shrunk.Bpc));
}

}  // namespace dynapdf
