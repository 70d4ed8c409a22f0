// Text extraction and rendering of the TPDF stand-in.
//
// poppler reads a serialised snapshot of the in-memory qpdf document. The
// snapshot and the poppler document are kept per document generation, so a
// run over many pages serialises the document once, not once per page.
//
// What the stand-in does with the values the processor passes:
// - ExtractText: the flag word (7) and the area are accepted; the text is always
//   the page's text in reading order. An area restricts it to that rectangle
//   (PDF user space, origin bottom left).
// - RenderPageToImage: the render flag word (0x01E00000) is accepted and
//   ignored; anti-aliasing is on. Width and height must be 0 (the resolution
//   alone decides the size), the output file must be empty (the image stays in
//   the instance's image buffer). Supported combinations:
//     pxf1Bit + filter 3 + ifmTIFF  -> 1-bit CCITT G4 TIFF, grey rendering
//                                      thresholded at mid-grey (no dithering)
//     pxfGray + filter 1 + ifmJPEG  -> 8-bit grey JPEG
//     pxfRGB  + filter 1 + ifmJPEG  -> 24-bit RGB JPEG
//   Every other combination fails. The resolution is written into the file.
//   A page of more than MaxRenderPixels pixels fails instead of exhausting memory.
#pragma once

#include "TPDF.State.h"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdint>
#include <memory>
#include <string>

namespace poppler {
class document;
}

namespace dynapdf {

// The largest rendering the stand-in makes: 200 megapixels (A4 at about 1700
// dpi). Pages are rendered in bands, so memory stays near one byte per pixel
// for grey and 1-bit renderings and four bytes per pixel for colour.
constexpr uint64_t MaxRenderPixels = 200'000'000;
// JPEG quality of rendered pages.
constexpr int RenderJpegQuality = 85;

struct TLeptFree {
  void operator()(uint8_t* p) const { lept_free(p); }
};
struct TPixFree {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using TPixPtr = std::unique_ptr<PIX, TPixFree>;

struct TPDFRenderCache {
  TPDFRenderCache();
  ~TPDFRenderCache();

  // Snapshot of the document for poppler, valid for one generation of one document.
  uint64_t Generation = 0;
  const QPDF* Source = nullptr;
  std::unique_ptr<poppler::document> Document;

  // The image file made by the last RenderPageToImage.
  std::unique_ptr<uint8_t, TLeptFree> ImageBuffer;
  size_t ImageSize = 0;
};

// The instance's render cache, created on first use.
TPDFRenderCache& RenderCache(TPDFState& State);
// poppler's view of the open in-memory document as it is now; throws when it
// cannot be read (the calling operation reports it, see TPDF.Guard.h).
poppler::document* CurrentPopplerDocument(TPDFState& State);
// poppler's view of one page (1-based) of the document as it is now; throws when
// there is no such page.
std::unique_ptr<poppler::page> CurrentPopplerPage(TPDFState& State, int32_t PageNum);

}  // namespace dynapdf
