/*
 * Wraps a Leptonica image for the plug-in together with the resolution its page is laid out at.
 * CreateCopy duplicates the pixels, while CreateView shares them, and both refuse a null source
 * with EIEVisionError.
 */
#include "IEVision.h"

#include <leptonica/allheaders.h>

namespace ievision {

std::unique_ptr<TIEVisionImage> TIEVisionImage::CreateCopy(Pix* Source, int32_t Dpi) {
  if (!Source) throw EIEVisionError("no image to copy");
  return std::unique_ptr<TIEVisionImage>(new TIEVisionImage(lept::CopyPix(Source), Dpi));
}

std::unique_ptr<TIEVisionImage> TIEVisionImage::CreateView(Pix* Source, int32_t Dpi) {
  if (!Source) throw EIEVisionError("no image to share");
  return std::unique_ptr<TIEVisionImage>(new TIEVisionImage(lept::ClonePix(Source), Dpi));
}

int32_t TIEVisionImage::Width() const { return pixGetWidth(FPix.get()); }
int32_t TIEVisionImage::Height() const { return pixGetHeight(FPix.get()); }
int32_t TIEVisionImage::BitsPerPixel() const { return pixGetDepth(FPix.get()); }

}  // namespace ievision
