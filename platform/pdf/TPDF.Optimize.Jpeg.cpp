// JPEG decoding and encoding of optimised images with libjpeg. Decoding scales
// in the DCT domain where it can (cheaper and smaller than full resolution);
// encoding is progressive with Huffman tables optimised per image (smaller files
// at the same quality), chroma subsampled 2x2 for colour.
#include "TPDF.Optimize.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace dynapdf {

namespace {

struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1); }
void OnJpegMessage(j_common_ptr) {}

// Runs the compression; kept free of C++ objects with destructors, as a
// libjpeg failure leaves it by longjmp.
bool Compress(PIX* pix, int quality, uint8_t* row, unsigned char** out, unsigned long* outSize) {
  const int width = pixGetWidth(pix), height = pixGetHeight(pix), depth = pixGetDepth(pix), wpl = pixGetWpl(pix);
  jpeg_compress_struct cinfo;
  TJpegError error;
  cinfo.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = OnJpegError;
  error.Manager.output_message = OnJpegMessage;
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = depth == 8 ? 1 : 3;
  cinfo.in_color_space = depth == 8 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const l_uint32* data = pixGetData(pix);
  while (cinfo.next_scanline < cinfo.image_height) {
    const l_uint32* line = data + static_cast<size_t>(cinfo.next_scanline) * wpl;
    if (depth == 8) {
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
    } else {
      for (int x = 0; x < width; ++x) {
        row[3 * x] = static_cast<uint8_t>(line[x] >> 24);
        row[3 * x + 1] = static_cast<uint8_t>(line[x] >> 16);
        row[3 * x + 2] = static_cast<uint8_t>(line[x] >> 8);
      }
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Decodes into the resampler; kept free of C++ objects with destructors, as a
// libjpeg failure leaves it by longjmp.
bool Decompress(const std::string* jpeg, int width, int height, int channels, int transform, int outWidth,
                int outHeight, uint8_t** row, size_t* rowSize, TAreaResampler** sink, PIX* out) {
  jpeg_decompress_struct cinfo;
  TJpegError error;
  cinfo.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = OnJpegError;
  error.Manager.output_message = OnJpegMessage;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg->data()), static_cast<unsigned long>(jpeg->size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.num_components != channels ||
      static_cast<int>(cinfo.image_width) != width || static_cast<int>(cinfo.image_height) != height) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // The PDF's colour transform overrides the JPEG's markers.
  if (channels == 3 && transform >= 0) cinfo.jpeg_color_space = transform ? JCS_YCbCr : JCS_RGB;
  cinfo.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The smallest scale n/8 that keeps the image at least as large as the target.
  cinfo.scale_denom = 8;
  cinfo.scale_num = 8;
  for (unsigned n = 1; n < 8; ++n)
    if (static_cast<long long>(width) * n >= 8LL * outWidth && static_cast<long long>(height) * n >= 8LL * outHeight) {
      cinfo.scale_num = n;
      break;
    }
  jpeg_calc_output_dimensions(&cinfo);
  if (static_cast<int>(cinfo.output_width) < outWidth || static_cast<int>(cinfo.output_height) < outHeight) {
    cinfo.scale_num = 8;
    jpeg_calc_output_dimensions(&cinfo);
  }
  *rowSize = static_cast<size_t>(cinfo.output_width) * channels;
  *row = static_cast<uint8_t*>(std::malloc(*rowSize));
  *sink =
      new TAreaResampler(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), channels, out);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {*row};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    (*sink)->Row(*row);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

TPixPtr DecodeJpegScaled(const std::string& Jpeg, int Width, int Height, int Channels, int ColorTransform, int OutWidth,
                         int OutHeight) {
  TPixPtr out(pixCreateNoInit(OutWidth, OutHeight, Channels == 1 ? 8 : 32));
  if (!out) return nullptr;
  uint8_t* row = nullptr;
  size_t rowSize = 0;
  TAreaResampler* sink = nullptr;
  const bool ok =
      Decompress(&Jpeg, Width, Height, Channels, ColorTransform, OutWidth, OutHeight, &row, &rowSize, &sink, out.get());
  std::unique_ptr<TAreaResampler> owned(sink);
  std::free(row);
  if (!ok || !owned || !owned->Done()) return nullptr;
  return out;
}

bool EncodeJpeg(PIX* pix, int quality, std::string& out) {
  const int depth = pixGetDepth(pix);
  if ((depth != 8 && depth != 32) || pixGetColormap(pix)) return false;
  std::vector<uint8_t> row(static_cast<size_t>(pixGetWidth(pix)) * 3);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(pix, quality, row.data(), &buffer, &size);
  if (ok && buffer) out.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return ok && !out.empty();
}

}  // namespace dynapdf
