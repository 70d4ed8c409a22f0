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
// the page count.
//
// Images are decoded, resampled and encoded on a pool of threads (one per
// hardware core), fed page by page ahead of the page being reported, while
// the estimated memory of the images in work stays within a budget of a few
// pages' images. The document itself is touched by the calling thread only,
// results are applied in page order and the progress callbacks come from the
// calling thread, so the file written is the same whatever the thread count.
// JPEGs are decoded at a reduced DCT scale, averaged down row by row and
// encoded as the rows come, so a grey or colour image is never held as
// pixels; new image data waits in a temporary file until the document is
// written.
#pragma once

#include "TPDF.Parse.h"
#include "TPDF.Render.h"
#include "TPDF.State.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjGen.hh>

#include <memory>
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

enum class TImageClass { Bilevel, Gray, Color };
enum class TImageEncoding { None, Generic, Dct, G4 };

// What shrinking one image takes, copied out of the document so that any
// thread can do it: the image as it is, the size and filter it gets.
struct TImageWork {
  TImageClass Class = TImageClass::Gray;
  TImageEncoding Encoding = TImageEncoding::None;
  int Width = 0, Height = 0;  // as it is
  bool BlackIs1 = false;      // CCITT only
  int ColorTransform = -1;    // JPEG only: as the PDF sets it, -1 as the JPEG says
  int OutWidth = 0, OutHeight = 0;
  bool Scaled = false;
  uint32_t Filter = 0, Quality = 0;
  std::string Raw;                  // the stream's data as stored (LoadImageData)
  std::string RawFilter, RawParms;  // generic filters only: /Filter and /DecodeParms in PDF syntax
  size_t Cost() const;              // memory the work takes while it runs, estimated
};

// The new data of a shrunk image: Flate, JPEG or CCITT G4 (plain values, so
// that it can travel between threads).
struct TShrunkImage {
  enum TFilter { Flate, Jpeg, G4 } Filter = Flate;
  bool BlackIs1 = false;  // G4 only
  std::string Data;
  int Width = 0, Height = 0, Bpc = 0;
};

// Whether the parameters ask to shrink Image and the optimiser can decode it
// exactly; fills Work without its data. Reads the dictionary only.
bool PlanImage(QPDFObjectHandle Image, const TImageResolution& Resolution, const TOptimizeParams& Params,
               TImageWork& Work);
// Copies the image's stream data into Work.
void LoadImageData(QPDFObjectHandle Image, TImageWork& Work);
// Decodes, resamples and encodes; false when the image cannot be decoded or
// the new data would not be smaller. Touches no document: safe on any thread,
// and the answer depends on Work alone.
bool ShrinkImage(const TImageWork& Work, TShrunkImage& Out);
// Gives Image the new data (written to the store) and size.
void ReplaceImage(QPDFObjectHandle Image, const TShrunkImage& Shrunk, TImageStore& Store);

// Runs shrinking work on a pool of threads; results come back in the order
// the work was given. Work that fails leaves no result (the image stays).
class TImagePool {
public:
  // Threads workers (at least one); Budget bounds the estimated memory of the
  // work given and not yet taken back, except that one piece is always allowed.
  TImagePool(unsigned Threads, size_t Budget);
  ~TImagePool();  // waits for the running work; the rest is dropped
  TImagePool(const TImagePool&) = delete;
  TImagePool& operator=(const TImagePool&) = delete;

  bool Fits(const TImageWork& Work) const;  // within the budget now
  void Give(TImageWork Work);
  // The result of the oldest work given and not yet taken; waits for it.
  bool Take(TShrunkImage& Out);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Worker threads of the optimiser: 0 (the default) is one per hardware core.
void SetOptimizeThreads(unsigned Count);
unsigned OptimizeThreads();

// Decodes CCITT G4 data of a 1-bit image into a leptonica image (1 = black as
// displayed). Null when the data cannot be decoded.
PIX* DecodeG4(const std::string& Data, int Width, int Height, bool BlackIs1);

// Takes the rows of an image one by one, top to bottom: Width x Channels
// bytes each (grey, or RGB).
class TRowSink {
public:
  virtual ~TRowSink() = default;
  virtual void Put(const uint8_t* Row) = 0;
};

// Rows into an 8 bpp grey or 32 bpp RGB image.
class TPixRows : public TRowSink {
public:
  explicit TPixRows(PIX* Pix) : FPix(Pix) {}
  void Put(const uint8_t* Row) override;

private:
  PIX* FPix;
  int FNext = 0;
};

// A progressive JPEG with Huffman tables optimised for it (smaller at the
// same quality), chroma subsampled 2x2 for colour, made of rows as they come,
// so that the image never has to be held as pixels: only libjpeg's
// coefficients are.
class TJpegWriter : public TRowSink {
public:
  TJpegWriter(int Width, int Height, int Channels, int Quality);
  ~TJpegWriter() override;
  TJpegWriter(const TJpegWriter&) = delete;
  TJpegWriter& operator=(const TJpegWriter&) = delete;
  void Put(const uint8_t* Row) override;
  // The JPEG, once every row came; false when libjpeg failed at any point.
  bool Finish(std::string& Out);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Averages rows of Width x Height pixels of 1 (grey) or 3 (RGB) channels
// down to OutWidth x OutHeight (at most as large), row by row as they arrive,
// and hands each target row on as it is complete.
class TAreaResampler {
public:
  TAreaResampler(int Width, int Height, int Channels, int OutWidth, int OutHeight, TRowSink& Out);
  TAreaResampler(int Width, int Height, int Channels, PIX* Out);  // into an image of the target size
  void Row(const uint8_t* Source);                                // the next source row, Width x Channels bytes
  bool Done() const;                                              // every source row came and every target row is made

private:
  TAreaResampler(int Width, int Height, int Channels, int OutWidth, int OutHeight, TRowSink* Out,
                 std::unique_ptr<TPixRows> Own);
  struct TSpread {
    int Target;           // first target column
    float First, Second;  // weights for it and the next
  };
  template <int C>
  void Spread(const uint8_t* Source);
  void Emit(const std::vector<float>& Row);

  std::unique_ptr<TPixRows> FOwnSink;
  int FWidth, FHeight, FChannels;
  TRowSink& FOut;
  int FOutWidth, FOutHeight;
  double FScaleY;
  std::vector<TSpread> FSpread;
  std::vector<float> FRow, FCurrent, FNext;
  std::vector<uint8_t> FBytes;
  int FReceived = 0, FEmitted = 0;
};

// Grey or RGB image data averaged down to OutWidth x OutHeight as it is
// decoded, into Out: a JPEG decoded at the smallest DCT scale that is not
// below the target, or data of the generic filters. False when the data does
// not decode to Width x Height pixels of Channels channels. ColorTransform is
// the PDF's /ColorTransform of a 3-component JPEG (-1 when it sets none).
bool DecodeJpegScaled(const std::string& Jpeg, int Width, int Height, int Channels, int ColorTransform, int OutWidth,
                      int OutHeight, TRowSink& Out);
bool DecodeStreamScaled(const TImageWork& Work, int Channels, TRowSink& Out);
// Decodes data of PDF's generic filters (Flate, LZW, ...) into Out, in a
// document of its own, so that any thread can.
bool DecodeGeneric(const TImageWork& Work, Pipeline* Out);

// Makes every reference to a stream point to one object among streams with
// equal dictionaries and data. Answers the number of streams merged away.
size_t MergeIdenticalStreams(QPDF& Doc);

}  // namespace dynapdf
