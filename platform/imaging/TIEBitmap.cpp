/*
 * Loads image data into a bitmap and converts it between the three pixel formats, using leptonica.
 * LoadFromStream reads from the stream's position to its end and treats a portable anymap with a
 * zero dimension as an empty image. It decodes anything else and normalises it to 1, 8 or 32 bits
 * per pixel, filling Params only when they are enabled. SetPixelFormat and GetIEVisionImage work
 * on the pixels held in FPix, which is null for an empty bitmap.
 */
#include "ImageEn.h"

#include <leptonica/allheaders.h>

#include <cctype>

namespace imageen {
namespace {

// Leptonica refuses images without pixels, which image files may still declare.
// Only the portable anymap header is simple enough to read here; it tells whether
// a file declares a width or height of 0.
bool DeclaresNoPixels(const uint8_t* Data, size_t Size) {
  // Only the magic "P1" to "P6" is examined; any other data is left to leptonica to judge.
  if (Size < 3 || Data[0] != 'P' || Data[1] < '1' || Data[1] > '6') return false;
  size_t I = 2;
  long Dims[2];
  for (long& Dim : Dims) {
    while (I < Size && (std::isspace(Data[I]) || Data[I] == '#')) {
      if (Data[I] == '#')
        while (I < Size && Data[I] != '\n') ++I;
      else
        ++I;
    }
    // A header without a number here is malformed; answering false lets leptonica reject it.
    if (I >= Size || !std::isdigit(Data[I])) return false;
    // Digits are added only while the value is below a million, which keeps it from overflowing;
    // only whether it is 0 matters.
    Dim = 0;
    while (I < Size && std::isdigit(Data[I]) && Dim < 1000000) Dim = Dim * 10 + (Data[I++] - '0');
  }
  // For example, "P5 0 480" gives the dimensions 0 and 480 and answers true.
  return Dims[0] == 0 || Dims[1] == 0;
}

// Brings a decoded image into one of the bitmap's three formats.
lept::TPixPtr Normalise(lept::TPixPtr P) {
  if (pixGetColormap(P.get())) {
    // A 1-bit image with a palette stays 1 bit. Other palettes resolve to grey or colour depending
    // on the palette's content.
    const int Type = pixGetDepth(P.get()) == 1 ? REMOVE_CMAP_TO_BINARY : REMOVE_CMAP_BASED_ON_SRC;
    P.reset(pixRemoveColormap(P.get(), Type));
    if (!P) return P;
  }
  switch (pixGetDepth(P.get())) {
    case 1:
    case 8: return P;
    case 32:
      // A 32-bit image is kept as colour, with its fourth sample ignored.
      pixSetSpp(P.get(), 3);  // alpha is not kept
      return P;
    // 16-bit grey keeps its most significant byte, so 0xABCD becomes 0xAB.
    case 16: return lept::TPixPtr(pixConvert16To8(P.get(), L_MS_BYTE));
    // Remaining depths, such as 2 or 4 bits, become 8-bit grey without a palette.
    default: return lept::TPixPtr(pixConvertTo8(P.get(), 0));
  }
}

}  // namespace

TIEBitmap::TIEBitmap() = default;
TIEBitmap::~TIEBitmap() = default;

bool TIEBitmap::LoadFromStream(rtl::TMemoryStream& Stream) {
  FPix.reset();
  // A position past the end is clamped, so Size comes out 0 instead of wrapping around.
  const int64_t Pos = Stream.Position() < Stream.Size() ? Stream.Position() : Stream.Size();
  const uint8_t* Data = Stream.Memory() + Pos;
  const size_t Size = static_cast<size_t>(Stream.Size() - Pos);
  // The stream is left at its end whatever the outcome, matching the rule that loading consumes
  // the rest of the stream.
  Stream.SetPosition(Stream.Size());
  if (Size == 0) return false;
  if (DeclaresNoPixels(Data, Size)) {
    // An empty image resets the parameters, so their resolution reads 0.
    if (FParamsEnabled) FParams = TIOParams();
    return true;
  }

  l_int32 Format = 0, W = 0, H = 0, Bps = 0, Spp = 0, HasCmap = 0;
  // The header gives the bits per sample and samples per pixel as the file stores them, before
  // Normalise changes the depth.
  if (pixReadHeaderMem(Data, Size, &Format, &W, &H, &Bps, &Spp, &HasCmap) != 0) return false;
  lept::TPixPtr P(pixReadMem(Data, Size));
  if (!P) return false;
  // Read from the decoded image before Normalise may replace it with a converted one.
  const l_int32 XRes = pixGetXRes(P.get()), YRes = pixGetYRes(P.get());
  P = Normalise(std::move(P));
  if (!P) return false;
  FPix = std::move(P);
  if (FParamsEnabled) {
    FParams.BitsPerSample = Bps;
    FParams.SamplesPerPixel = Spp;
    FParams.DpiX = XRes;
    FParams.DpiY = YRes;
  }
  return true;
}

int32_t TIEBitmap::Width() const { return FPix ? pixGetWidth(FPix.get()) : 0; }
int32_t TIEBitmap::Height() const { return FPix ? pixGetHeight(FPix.get()) : 0; }

TIEPixelFormat TIEBitmap::PixelFormat() const {
  if (!FPix) return ienull;
  switch (pixGetDepth(FPix.get())) {
    case 1: return ie1g;
    case 8: return ie8g;
    default: return ie24RGB;
  }
}

void TIEBitmap::SetPixelFormat(TIEPixelFormat Value) {
  // Does nothing for an empty bitmap or when the format already matches.
  if (!FPix || Value == PixelFormat()) return;
  Pix* Src = FPix.get();
  lept::TPixPtr Grey;
  lept::TPixPtr Out;
  switch (Value) {
    case ie1g:
      if (pixGetDepth(Src) == 32) {
        // Thresholding works on grey, so colour is first reduced to its luminance.
        Grey.reset(pixConvertRGBToLuminance(Src));
        if (!Grey) throw rtl::EOutOfMemory("Bildumwandlung: zu wenig Speicher");
        Src = Grey.get();
      }
      // For example, grey 127 becomes black and grey 128 becomes white.
      Out.reset(pixThresholdToBinary(Src, 128));  // values below 128 become black
      break;
    case ie8g:
      // From 1 bit, white pixels (bit 0) become 255 and black pixels (bit 1) become 0. From 32
      // bits, the luminance is taken.
      Out.reset(pixGetDepth(Src) == 1 ? pixConvert1To8(nullptr, Src, 255, 0) : pixConvertRGBToLuminance(Src));
      break;
    // From 1 or 8 bits, each pixel gets its grey value in all three channels.
    case ie24RGB: Out.reset(pixConvertTo32(Src)); break;
    // Asking for no format empties the bitmap.
    case ienull: FPix.reset(); return;
  }
  if (!Out) throw rtl::EOutOfMemory("Bildumwandlung: zu wenig Speicher");
  // Runs while FPix still holds the old image, so its resolution passes to the new one before the
  // old one is released.
  pixCopyResolution(Out.get(), FPix.get());
  FPix = std::move(Out);
}

std::unique_ptr<ievision::TIEVisionImage> TIEBitmap::GetIEVisionImage(bool Clone) {
  // The plug-in is loaded on demand from the program folder, so even an empty bitmap raises when
  // it cannot be loaded.
  if (!ievision::PluginActive() && !ievision::LoadPlugin(rtl::ProgramDir(), false))
    throw ievision::EIEVisionError("IEVision plug-in is not active");
  if (!FPix) return nullptr;
  // Only the horizontal resolution is passed. It is 0 unless loading filled Params or it was set.
  return Clone ? ievision::TIEVisionImage::CreateCopy(FPix.get(), FParams.DpiX)
               : ievision::TIEVisionImage::CreateView(FPix.get(), FParams.DpiX);
}

void TIEBitmap::ReplacePixels(lept::TPixPtr Value) { FPix = std::move(Value); }

}  // namespace imageen
