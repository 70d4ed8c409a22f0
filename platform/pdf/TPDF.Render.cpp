// TPDF::RenderPageToImage and the image buffer: a page as a complete image file.
#include "TPDF.Guard.h"
#include "TPDF.Limits.h"
#include "TPDF.Render.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace dynapdf {

namespace {

// Chooses the pix depth (1, 8 or 32 bits), poppler's bitmap format and the encoder.
enum class TRenderKind { Bilevel, Gray, Color };

// Rows are rendered in bands of about this many pixels, so poppler's bitmap
// never doubles the memory of the page image.
constexpr uint64_t BandPixels = 16'000'000;

// Kind is set only when true is returned; the three accepted triples are the only ones.
bool KindFor(TPDFPixFormat PixFmt, int32_t Filter, TImageFormat Format, TRenderKind& Kind) {
  if (PixFmt == pxf1Bit && Filter == 3 && Format == ifmTIFF)
    Kind = TRenderKind::Bilevel;
  else if (PixFmt == pxfGray && Filter == 1 && Format == ifmJPEG)
    Kind = TRenderKind::Gray;
  else if (PixFmt == pxfRGB && Filter == 1 && Format == ifmJPEG)
    Kind = TRenderKind::Color;
  else
    return false;
  return true;
}

// Copies one rendered band into the page image, rows [Top, Top + band height).
void CopyBand(const poppler::image& Band, PIX* Pix, int Top, TRenderKind Kind) {
  const int width = Band.width();
  // Leptonica rows are arrays of 32-bit words, wpl of them per row, so the row start is Top + y
  // times wpl.
  const int wpl = pixGetWpl(Pix);
  l_uint32* const data = pixGetData(Pix);
  for (int y = 0; y < Band.height(); ++y) {
    const auto* src =
        reinterpret_cast<const uint8_t*>(Band.const_data()) + static_cast<size_t>(y) * Band.bytes_per_row();
    l_uint32* line = data + static_cast<size_t>(Top + y) * wpl;
    switch (Kind) {
      case TRenderKind::Gray:
        // SET_DATA_BYTE places each grey byte at its position inside leptonica's native-order
        // words.
        for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, src[x]);
        break;
      case TRenderKind::Color:
        for (int x = 0; x < width; ++x)
          line[x] = (l_uint32(src[3 * x]) << 24) | (l_uint32(src[3 * x + 1]) << 16) | (l_uint32(src[3 * x + 2]) << 8);
        break;
      case TRenderKind::Bilevel:
        // Mid-grey threshold, no dithering; leptonica's 1 is black, leftmost pixel in the high bit.
        for (int x0 = 0; x0 < width; x0 += 32) {
          // Each word packs 32 pixels. For width 40, a second word holds 8 pixels and its
          // remaining bits stay 0 (white).
          l_uint32 word = 0;
          const int end = std::min(width, x0 + 32);
          for (int x = x0; x < end; ++x)
            if (src[x] < 128) word |= 0x80000000u >> (x - x0);
          line[x0 / 32] = word;
        }
        break;
    }
  }
}

}  // namespace

bool TPDF::RenderPageToImage(int32_t PageNum, const std::string& OutFile, uint32_t Resolution, int32_t Width,
                             int32_t Height, uint32_t /*Flags*/, TPDFPixFormat PixFmt, int32_t Filter,
                             TImageFormat Format) {
  TPDFState& state = State();
  TPDFRenderCache& cache = RenderCache(state);
  // The buffer is cleared first, so any failure below leaves GetImageBuffer reporting no image.
  cache.ImageBuffer.reset();
  cache.ImageSize = 0;
  if (!RequireDoc(state, "RenderPageToImage")) return false;
  TRenderKind kind;
  if (!KindFor(PixFmt, Filter, Format, kind)) {
    state.ReportError(E_INVALID_ARGUMENT,
                      "RenderPageToImage: unsupported combination of pixel format, filter and image format");
    return false;
  }
  // The image is only kept in memory: a file name or a fixed pixel size is rejected, and the
  // resolution must be 1 to 10000 dpi.
  if (!OutFile.empty() || Width != 0 || Height != 0 || Resolution == 0 || Resolution > 10000) {
    state.ReportError(E_INVALID_ARGUMENT, "RenderPageToImage: unsupported render arguments");
    return false;
  }
  return Guarded(state, E_INVALID_ARGUMENT, "RenderPageToImage", false, [&] {
    std::unique_ptr<poppler::page> page = CurrentPopplerPage(state, PageNum);
    // Content limits are checked before any pixel is allocated.
    RequirePageContentWithinLimits(*state.Doc, PageNum, false);
    // The size poppler gives the page: the crop box at the resolution, turned by /Rotate.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    double wPt = std::abs(box.width()), hPt = std::abs(box.height());
    const auto orientation = page->orientation();
    // A page turned by 90 or 270 degrees swaps its width and height.
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) std::swap(wPt, hPt);
    // A page smaller than one pixel still becomes one pixel.
    const double w = std::max(1.0, wPt * Resolution / 72.0 + 0.5), h = std::max(1.0, hPt * Resolution / 72.0 + 0.5);
    // The limit is checked in double before the casts to int, so huge sizes cannot overflow.
    if (w * h > static_cast<double>(MaxRenderPixels)) {
      state.ReportError(E_INVALID_ARGUMENT, "RenderPageToImage: page " + std::to_string(PageNum) +
                                                " is too large to render at " + std::to_string(Resolution) + " dpi (" +
                                                std::to_string(static_cast<uint64_t>(w)) + " x " +
                                                std::to_string(static_cast<uint64_t>(h)) + " pixels, at most " +
                                                std::to_string(MaxRenderPixels) + ")");
      return false;
    }
    const int width = static_cast<int>(w), height = static_cast<int>(h);

    TPixPtr pix(pixCreate(width, height, kind == TRenderKind::Bilevel ? 1 : kind == TRenderKind::Gray ? 8 : 32));
    if (!pix) throw std::bad_alloc();
    pixSetResolution(pix.get(), Resolution, Resolution);

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    // The bilevel kind also renders grey; CopyBand then thresholds it.
    renderer.set_image_format(kind == TRenderKind::Color ? poppler::image::format_rgb24 : poppler::image::format_gray8);
    // For width 1240, a band is 16,000,000 / 1240 = 12903 rows, so A4 at 150 dpi is one band. Very
    // wide pages still get at least one row.
    const int bandRows = static_cast<int>(std::max<uint64_t>(1, BandPixels / static_cast<uint64_t>(width)));
    for (int top = 0; top < height; top += bandRows) {
      const int rows = std::min(bandRows, height - top);
      const poppler::image band = renderer.render_page(page.get(), Resolution, Resolution, 0, top, width, rows);
      // A band of the wrong size is treated as a rendering failure rather than copied.
      if (!band.is_valid() || band.width() != width || band.height() != rows) {
        state.ReportError(E_INVALID_ARGUMENT,
                          "RenderPageToImage: page " + std::to_string(PageNum) + " cannot be rendered");
        return false;
      }
      CopyBand(band, pix.get(), top, kind);
    }

    l_uint8* data = nullptr;
    size_t size = 0;
    // A nonzero l_ok means failure. Bilevel pages become G4 TIFF; the others become JPEG.
    const l_ok failed = kind == TRenderKind::Bilevel ? pixWriteMemTiff(&data, &size, pix.get(), IFF_TIFF_G4)
                                                     : pixWriteMemJpeg(&data, &size, pix.get(), RenderJpegQuality, 0);
    // The encoder's memory is owned at once, so it is freed on every return path.
    std::unique_ptr<uint8_t, TLeptFree> owned(data);
    if (failed || !data || size == 0) {
      state.ReportError(E_INVALID_ARGUMENT,
                        "RenderPageToImage: page " + std::to_string(PageNum) + " cannot be encoded");
      return false;
    }
    cache.ImageBuffer = std::move(owned);
    cache.ImageSize = size;
    return true;
  });
}

const uint8_t* TPDF::GetImageBuffer(size_t& BufSize) {
  TPDFRenderCache& cache = RenderCache(State());
  // With no image, the size is 0 and the pointer is null.
  BufSize = cache.ImageBuffer ? cache.ImageSize : 0;
  return cache.ImageBuffer.get();
}

void TPDF::FreeImageBuffer() {
  // Without a render cache there is no buffer, and none is created just to clear it.
  if (!State().Render) return;
  State().Render->ImageBuffer.reset();
  State().Render->ImageSize = 0;
}

}  // namespace dynapdf
