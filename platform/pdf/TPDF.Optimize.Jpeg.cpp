// JPEG decoding and encoding of optimised images with libjpeg. Decoding scales
// in the DCT domain where it can (cheaper and smaller than full resolution);
// encoding is progressive with Huffman tables optimised per image (smaller files
// at the same quality), chroma subsampled 2x2 for colour. Rows pass from the
// decoder through the resampler into the encoder as they are made.
#include "TPDF.Optimize.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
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

// Decodes into the resampler; kept free of C++ objects with destructors, as a
// libjpeg failure leaves it by longjmp.
bool Decompress(const std::string* jpeg, int width, int height, int channels, int transform, int outWidth,
                int outHeight, uint8_t** row, size_t* rowSize, TAreaResampler** sink, TRowSink* out) {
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
  *sink = new TAreaResampler(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), channels,
                             outWidth, outHeight, *out);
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

bool DecodeJpegScaled(const std::string& Jpeg, int Width, int Height, int Channels, int ColorTransform, int OutWidth,
                      int OutHeight, TRowSink& Out) {
  uint8_t* row = nullptr;
  size_t rowSize = 0;
  TAreaResampler* sink = nullptr;
  const bool ok =
      Decompress(&Jpeg, Width, Height, Channels, ColorTransform, OutWidth, OutHeight, &row, &rowSize, &sink, &Out);
  std::unique_ptr<TAreaResampler> owned(sink);
  std::free(row);
  return ok && owned && owned->Done();
}

struct TJpegWriter::TState {
  jpeg_compress_struct Info;
  TJpegError Error;
  unsigned char* Buffer = nullptr;
  unsigned long Size = 0;
  bool Started = false, Failed = false;
};

// Every call into libjpeg sets the jump target first, in a frame without C++
// objects with destructors, as a libjpeg failure leaves by longjmp.
TJpegWriter::TJpegWriter(int Width, int Height, int Channels, int Quality) : FState(std::make_unique<TState>()) {
  TState& s = *FState;
  s.Info.err = jpeg_std_error(&s.Error.Manager);
  s.Error.Manager.error_exit = OnJpegError;
  s.Error.Manager.output_message = OnJpegMessage;
  if (setjmp(s.Error.Jump)) {
    s.Failed = true;
    return;
  }
  jpeg_create_compress(&s.Info);
  s.Started = true;
  jpeg_mem_dest(&s.Info, &s.Buffer, &s.Size);
  s.Info.image_width = static_cast<JDIMENSION>(Width);
  s.Info.image_height = static_cast<JDIMENSION>(Height);
  s.Info.input_components = Channels;
  s.Info.in_color_space = Channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s.Info);
  jpeg_set_quality(&s.Info, std::clamp(Quality, 1, 100), TRUE);
  s.Info.optimize_coding = TRUE;
  jpeg_simple_progression(&s.Info);
  jpeg_start_compress(&s.Info, TRUE);
}

TJpegWriter::~TJpegWriter() {
  if (FState->Started) jpeg_destroy_compress(&FState->Info);
  std::free(FState->Buffer);
}

void TJpegWriter::Put(const uint8_t* Row) {
  TState& s = *FState;
  if (s.Failed || s.Info.next_scanline >= s.Info.image_height) return;
  if (setjmp(s.Error.Jump)) {
    s.Failed = true;
    return;
  }
  JSAMPROW rows[1] = {const_cast<JSAMPROW>(Row)};
  jpeg_write_scanlines(&s.Info, rows, 1);
}

bool TJpegWriter::Finish(std::string& Out) {
  TState& s = *FState;
  if (s.Failed || s.Info.next_scanline != s.Info.image_height) return false;
  if (setjmp(s.Error.Jump)) return false;
  jpeg_finish_compress(&s.Info);
  if (!s.Buffer || s.Size == 0) return false;
  Out.assign(reinterpret_cast<const char*>(s.Buffer), s.Size);
  return true;
}

}  // namespace dynapdf
