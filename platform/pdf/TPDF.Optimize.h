// The optimiser of the TPDF stand-in.
//
// Optimize(Flags, Params) works on the in-memory document in two phases:
//  1. the page phase, announced as progress type 3 with the page count and
//     reported page by page (only when progress callbacks are set): on each page
//     unused resources are dropped, and, with parameters, every image XObject
//     that the page is the first to draw is resampled and recompressed (one
//     image at a time: decode, resample, encode, replace);
//  2. identical streams are merged into one object.
// Objects that nothing refers to are left out when the document is written, and
// streams without a filter are Flate-compressed by the writer (unless the
// compression level was set to clNone).
//
// Flag words: the stand-in does the same under every flag word; the processor's
// 0x4278 (with parameters) and 0x60 (without) both ask for the clean-up above.
// Without parameters the work is lossless: no image is touched.
//
// With parameters, an image's effective resolution is its pixel count over its
// placed size on the page (through the content's transformation matrices), the
// highest of all its placements when it is drawn more than once. Per class
// (1-bit, grey, colour), an image more than 1 % above Min*Res is resampled to
// Res*Images (area-mapped for grey and colour; 1-bit through a grey
// intermediate, thresholded); every image handled is re-encoded with the
// class's filter: 1 = JPEG at JPEGQuality, 8 = CCITT G4 (lossless), any other
// value = Flate (lossless). The new data replaces the old only when it is
// smaller. JPEG images that need no resampling are not re-encoded.
// 1-bit images (stencil masks and two-colour palettes included) are resampled
// as samples, so their colour space and /Decode array stay as they are.
// Images are kept as they are when the optimiser cannot decode them exactly:
// soft masks (having or being one), colour-key masks, /Decode arrays reaching
// outside 0..1, colour spaces other than DeviceGray, DeviceRGB, ICCBased with 1
// or 3 components and palettes of 1-bit images (CMYK, Lab, deeper palettes,
// ...), depths other than 1 and 8 bits, JPX, JBIG2, CCITT other than unaligned
// G4, JPEGs with decode parameters other than /ColorTransform, and inline
// images; so are images that only annotations,
// patterns or fonts draw. Text and vector content are never changed, nor is
// the page count. Memory: one image at a time, JPEGs decoded at a reduced DCT
// scale and averaged down row by row; new image data waits in a temporary file
// until the document is written.
#pragma once

#include "TPDF.Parse.h"
#include "TPDF.Render.h"
#include "TPDF.State.h"

#include <qpdf/QPDFObjGen.hh>

#include <string>
#include <vector>

namespace dynapdf {

// The highest effective resolution, per axis, at which an image is drawn.
struct TImageResolution {
  double X = 0;
  double Y = 0;
};

// Where optimised image data waits until the document is written: a temporary
// file, so memory does not grow with the number of images optimised.
class TImageStore {
public:
  TImageStore();
  // Gives Image the new data (written to the store) with its filter and parameters.
  void Replace(QPDFObjectHandle Image, const std::string& Data, QPDFObjectHandle Filter, QPDFObjectHandle DecodeParms);

private:
  std::shared_ptr<QPDFObjectHandle::StreamDataProvider> FSpill;
};

// Resamples and recompresses one image XObject by the parameters. Answers true
// when the image was replaced. Throws what qpdf throws for a damaged document
// and when the store cannot be written; an image it cannot decode stays as it is.
bool OptimizeImage(QPDFObjectHandle Image, const TImageResolution& Resolution, const TOptimizeParams& Params,
                   TImageStore& Store);

// Decodes CCITT G4 data of a 1-bit image into a leptonica image (1 = black as
// displayed). Null when the data cannot be decoded.
PIX* DecodeG4(const std::string& Data, int Width, int Height, bool BlackIs1);

// Averages rows of Width x Height pixels of 1 (grey) or 3 (RGB) channels
// into Out (8 or 32 bpp, at most as large), row by row as they arrive.
class TAreaResampler {
public:
  TAreaResampler(int Width, int Height, int Channels, PIX* Out);
  void Row(const uint8_t* Source);  // the next source row, Width x Channels bytes
  bool Done() const;                // every source row came and every target row is made

private:
  struct TSpread {
    int Target;           // first target column
    float First, Second;  // weights for it and the next
  };
  template <int C>
  void Spread(const uint8_t* Source);
  void Emit(const std::vector<float>& Row);

  int FWidth, FHeight, FChannels;
  PIX* FOut;
  int FOutWidth, FOutHeight;
  double FScaleY;
  std::vector<TSpread> FSpread;
  std::vector<float> FRow, FCurrent, FNext;
  int FReceived = 0, FEmitted = 0;
};

// Grey or RGB image data at OutWidth x OutHeight: a JPEG decoded at the
// smallest DCT scale that is not below the target, or any stream qpdf decodes,
// each averaged down as it is decoded. Null when the data does not decode to
// Width x Height pixels of Channels channels. ColorTransform is the PDF's
// /ColorTransform of a 3-component JPEG (-1 when it sets none).
TPixPtr DecodeJpegScaled(const std::string& Jpeg, int Width, int Height, int Channels, int ColorTransform, int OutWidth,
                         int OutHeight);
TPixPtr DecodeStreamScaled(QPDFObjectHandle Image, int Width, int Height, int Channels, int OutWidth, int OutHeight);

// Encodes an 8 bpp grey or 32 bpp RGB image as a baseline JPEG.
bool EncodeJpeg(PIX* Pix, int Quality, std::string& Out);

// Makes every reference to a stream point to one object among streams with
// equal dictionaries and data. Answers the number of streams merged away.
size_t MergeIdenticalStreams(QPDF& Doc);

}  // namespace dynapdf
