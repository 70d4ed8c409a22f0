// JPEG 2000 decoding with OpenJPEG. A JP2 file may hold any boxes between its
// signature and the codestream; OpenJPEG reads the header boxes wherever they
// are, applies palette and channel definition, and leaves colour conversion to
// the caller, which is done here for YCC.
#include "TPDF.Conformance.Jpx.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace dynapdf::conformance {

namespace {

// In-memory source handed to OpenJPEG as the stream's user data; At is the read position, and the
// skip and seek callbacks keep it within 0 to Size.
struct TMemory {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
};

// Copies up to Count bytes from At onwards. Once At has reached Size it returns (OPJ_SIZE_T)-1,
// which OpenJPEG reads as end of stream. Example: Size 100, At 90, Count 64 copies 10 bytes and
// sets At to 100, so the next call returns -1.
OPJ_SIZE_T ReadMemory(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto* M = static_cast<TMemory*>(User);
  if (M->At >= M->Size) return static_cast<OPJ_SIZE_T>(-1);
  const size_t N = std::min<size_t>(Count, M->Size - M->At);
  std::memcpy(Buffer, M->Data + M->At, N);
  M->At += N;
  return N;
}

// Relative skip, clamped to the data, returning the distance actually moved, which may be less
// than asked. Example: Size 100, At 90, Count 50 gives Target 100, so it returns 10; a negative
// Count can move back no further than 0.
OPJ_OFF_T SkipMemory(OPJ_OFF_T Count, void* User) {
  auto* M = static_cast<TMemory*>(User);
  const OPJ_OFF_T Target =
      std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(M->At) + Count, 0, static_cast<OPJ_OFF_T>(M->Size));
  const OPJ_OFF_T Moved = Target - static_cast<OPJ_OFF_T>(M->At);
  M->At = static_cast<size_t>(Target);
  return Moved;
}

// Absolute seek; a negative position or one past the end is refused and At is left unchanged,
// while To equal to Size is accepted.
OPJ_BOOL SeekMemory(OPJ_OFF_T To, void* User) {
  auto* M = static_cast<TMemory*>(User);
  if (To < 0 || static_cast<size_t>(To) > M->Size) return OPJ_FALSE;
  M->At = static_cast<size_t>(To);
  return OPJ_TRUE;
}

// Error handler: each message overwrites the previous one, so Error holds only the last error,
// with trailing line breaks removed; a null message clears it.
void KeepMessage(const char* Message, void* User) {
  std::string& Error = *static_cast<std::string*>(User);
  Error = Message ? Message : "";
  while (!Error.empty() && (Error.back() == '\n' || Error.back() == '\r')) Error.pop_back();
}
void IgnoreMessage(const char*, void*) {}

// Deleters so the codec, stream and image are released on every early return of DecodeWith.
struct TCodecDeleter {
  void operator()(opj_codec_t* C) const { opj_destroy_codec(C); }
};
struct TStreamDeleter {
  void operator()(opj_stream_t* S) const { opj_stream_destroy(S); }
};
struct TImageDeleter {
  void operator()(opj_image_t* I) const { opj_image_destroy(I); }
};
using TOpjImage = std::unique_ptr<opj_image_t, TImageDeleter>;

// Compares the first 12 bytes with the JP2 signature box; data shorter than that never counts as a
// JP2 file.
bool IsJp2File(const uint8_t* Data, size_t Size) {
  static const uint8_t Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return Size >= sizeof Signature && std::memcmp(Data, Signature, sizeof Signature) == 0;
}

// One decode attempt in the given format. It returns null on any failure, and Error then holds the
// last message OpenJPEG reported, if any. Memory lives in this frame and is used only by the
// stream destroyed here.
TOpjImage DecodeWith(OPJ_CODEC_FORMAT Format, const uint8_t* Data, size_t Size, std::string& Error) {
  std::unique_ptr<opj_codec_t, TCodecDeleter> Codec(opj_create_decompress(Format));
  if (!Codec) return nullptr;
  opj_set_error_handler(Codec.get(), KeepMessage, &Error);
  opj_set_warning_handler(Codec.get(), IgnoreMessage, nullptr);
  opj_set_info_handler(Codec.get(), IgnoreMessage, nullptr);
  opj_dparameters_t Parameters;
  opj_set_default_decoder_parameters(&Parameters);
  if (!opj_setup_decoder(Codec.get(), &Parameters)) return nullptr;
  // Truncated codestreams are decoded as far as they go, as viewers show them.
  opj_decoder_set_strict_mode(Codec.get(), OPJ_FALSE);
  opj_codec_set_threads(Codec.get(), 1);
  TMemory Memory{Data, Size};
  // 64 KiB read buffer; OPJ_TRUE makes it an input stream.
  std::unique_ptr<opj_stream_t, TStreamDeleter> Stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!Stream) return nullptr;
  opj_stream_set_user_data(Stream.get(), &Memory, nullptr);
  // Tells OpenJPEG the total number of bytes the source holds.
  opj_stream_set_user_data_length(Stream.get(), Size);
  opj_stream_set_read_function(Stream.get(), ReadMemory);
  opj_stream_set_skip_function(Stream.get(), SkipMemory);
  opj_stream_set_seek_function(Stream.get(), SeekMemory);
  opj_image_t* Raw = nullptr;
  // Raw may already be allocated when header reading fails, so it is released here.
  if (!opj_read_header(Stream.get(), Codec.get(), &Raw)) {
    opj_image_destroy(Raw);
    return nullptr;
  }
  TOpjImage Image(Raw);
  // Both the decode and the end of decompression must succeed; on failure the image is released by
  // TOpjImage.
  if (!opj_decode(Codec.get(), Stream.get(), Image.get()) || !opj_end_decompress(Codec.get(), Stream.get()))
    return nullptr;
  return Image;
}

// A component's sample at full-image position X, Y, scaled to 8 bits unless Raw.
class TComponentReader {
public:
  // FOffset shifts signed samples into the unsigned range, and FMax is the largest unsigned value
  // at this precision. Example: signed 12-bit gives offset 2048 and FMax 4095. A precision of 0,
  // or of 63 or more, falls back to FMax 255.
  TComponentReader(const opj_image_comp_t& C, int Width, int Height, bool Raw)
      : FC(C), FWidth(Width), FHeight(Height), FRaw(Raw) {
    FOffset = C.sgnd && C.prec > 0 ? (int64_t{1} << (C.prec - 1)) : 0;
    FMax = C.prec > 0 && C.prec < 63 ? (int64_t{1} << C.prec) - 1 : 255;
  }
  // Maps the full-image position to the component grid proportionally, clamped to its last sample.
  // Example: Width 100, component width 50, X 99 gives 99*50/100 = 49.
  uint8_t At(int X, int Y) const {
    // Subsampled components cover the image with fewer samples.
    const size_t Cx = std::min<size_t>(static_cast<size_t>(X) * FC.w / FWidth, FC.w - 1);
    const size_t Cy = std::min<size_t>(static_cast<size_t>(Y) * FC.h / FHeight, FC.h - 1);
    // Out-of-range samples are clamped to 0..FMax after the signed offset is applied.
    const int64_t V = std::clamp<int64_t>(int64_t{FC.data[Cy * FC.w + Cx]} + FOffset, 0, FMax);
    // Raw samples are not scaled; values above 255 saturate.
    if (FRaw) return static_cast<uint8_t>(std::min<int64_t>(V, 255));
    if (FC.prec == 8) return static_cast<uint8_t>(V);
    // Rounded rescale to 0..255. Example: prec 12, V 2048 gives (2048*255+2047)/4095 = 128; prec
    // 1, V 1 gives 255.
    return static_cast<uint8_t>((V * 255 + FMax / 2) / FMax);
  }

private:
  // Refers into the decoded image, so a reader must not outlive that image.
  const opj_image_comp_t& FC;
  int FWidth, FHeight;
  bool FRaw;
  int64_t FOffset = 0, FMax = 255;
};

// Rounds to nearest, then clamps; -3.6 becomes -4, then 0.
uint8_t Clamp8(double V) { return static_cast<uint8_t>(std::clamp(std::lround(V), 0L, 255L)); }

// Converts three channels starting at First in place for every pixel, using the full-range JPEG
// YCbCr equations. Example: Y 128, Cb 128, Cr 255 gives R 306 clamped to 255, G 37, B 128.
void YccToRgb(TJpxImage& Out, int First) {
  for (size_t P = 0; P < static_cast<size_t>(Out.Width) * Out.Height; ++P) {
    uint8_t* S = &Out.Data[P * Out.Channels + First];
    const double Y = S[0], Cb = S[1] - 128.0, Cr = S[2] - 128.0;
    S[0] = Clamp8(Y + 1.402 * Cr);
    S[1] = Clamp8(Y - 0.344136 * Cb - 0.714136 * Cr);
    S[2] = Clamp8(Y + 1.772 * Cb);
  }
}

}  // namespace

// Decodes into Out as 8-bit samples, interleaved per pixel in component order. Error is cleared
// first. Out is replaced only after the image and all its components have passed the checks, so
// earlier failures leave it untouched.
bool DecodeJpx(const uint8_t* Data, size_t Size, bool RawSamples, TJpxImage& Out, std::string& Error) {
  Error.clear();
  TOpjImage Image;
  if (IsJp2File(Data, Size)) {
    Image = DecodeWith(OPJ_CODEC_JP2, Data, Size, Error);
  } else {
    // A bare codestream, or a file whose signature is damaged: try both.
    Image = DecodeWith(OPJ_CODEC_J2K, Data, Size, Error);
    // A failed JP2 retry overwrites the J2K message only when it reports one of its own.
    if (!Image) Image = DecodeWith(OPJ_CODEC_JP2, Data, Size, Error);
  }
  // The generic message is used only when OpenJPEG reported nothing.
  if (!Image || Image->numcomps == 0 || Image->x1 <= Image->x0 || Image->y1 <= Image->y0) {
    if (Error.empty()) Error = "no image in the data";
    return false;
  }
  const opj_image_t& I = *Image;
  // The reader indexes w-1 and h-1 and reads data, so every component needs samples and a nonzero
  // size.
  for (OPJ_UINT32 C = 0; C < I.numcomps; ++C)
    if (!I.comps[C].data || I.comps[C].w == 0 || I.comps[C].h == 0 || I.comps[C].prec == 0) {
      Error = "a component has no samples";
      return false;
    }
  // Reset so that nothing from a previous decode into Out survives.
  Out = TJpxImage{};
  Out.Width = static_cast<int>(I.x1 - I.x0);
  Out.Height = static_cast<int>(I.y1 - I.y0);
  Out.Channels = static_cast<int>(I.numcomps);
  // Only the first alpha component is used; OpenJPEG marks premultiplied alpha with the value 2.
  for (OPJ_UINT32 C = 0; C < I.numcomps; ++C)
    if (I.comps[C].alpha && Out.AlphaChannel < 0) {
      Out.AlphaChannel = static_cast<int>(C);
      Out.Premultiplied = I.comps[C].alpha == 2;
    }
  std::vector<TComponentReader> Readers;
  for (OPJ_UINT32 C = 0; C < I.numcomps; ++C) Readers.emplace_back(I.comps[C], Out.Width, Out.Height, RawSamples);
  // Size computed in size_t so that Width*Height*Channels cannot overflow int.
  Out.Data.resize(static_cast<size_t>(Out.Width) * Out.Height * Out.Channels);
  uint8_t* Dst = Out.Data.data();
  for (int Y = 0; Y < Out.Height; ++Y)
    for (int X = 0; X < Out.Width; ++X)
      for (const auto& R : Readers) *Dst++ = R.At(X, Y);

  const int ColourChannels = Out.Channels - (Out.AlphaChannel >= 0 ? 1 : 0);
  // Other colour spaces leave Out.Colour as set by the reset above.
  switch (I.color_space) {
    case OPJ_CLRSPC_GRAY: Out.Colour = TJpxColour::Gray; break;
    case OPJ_CLRSPC_SRGB: Out.Colour = TJpxColour::RGB; break;
    case OPJ_CLRSPC_CMYK: Out.Colour = TJpxColour::CMYK; break;
    default: break;
  }
  // YCC is stored as luma and two chroma channels, often with the chroma
  // subsampled; a codestream without colour information that subsamples its
  // second channel is YCC too.
  const bool Ycc = I.color_space == OPJ_CLRSPC_SYCC || I.color_space == OPJ_CLRSPC_EYCC ||
                   (I.color_space <= OPJ_CLRSPC_UNSPECIFIED && I.numcomps >= 3 && I.comps[0].dx == 1 &&
                    I.comps[0].dy == 1 && (I.comps[1].dx > 1 || I.comps[1].dy > 1));
  // Channels 0 to 2 are converted, so conversion needs three colour channels, scaled samples, and
  // no alpha in channel 0.
  if (Ycc && ColourChannels >= 3 && !RawSamples && Out.AlphaChannel != 0) {
    YccToRgb(Out, 0);
    Out.Colour = TJpxColour::RGB;
  }
  // The ICC profile is copied as raw bytes for the caller.
  if (I.icc_profile_buf && I.icc_profile_len > 0)
    Out.IccProfile.assign(reinterpret_cast<const char*>(I.icc_profile_buf), I.icc_profile_len);
  return true;
}

}  // namespace dynapdf::conformance
