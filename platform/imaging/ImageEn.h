// Imaging stand-in (page images and their processing), on leptonica.
//
// A bitmap holds its pixels in one of three formats: 1 bit per pixel (black and
// white), 8-bit grey, or 24-bit colour. Loading converts whatever the file holds
// into the nearest of them (palettes are resolved, alpha is dropped).
#pragma once

#include "Classes.h"
#include "IEVision.h"
#include "PixPtr.h"

#include <cstdint>
#include <memory>
#include <string>

namespace imageen {

using TColor = uint32_t;  // 0x00BBGGRR; white and black read the same either way
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlack = 0x000000;
constexpr TColor clNone = 0x1FFFFFFF;

enum TIEPixelFormat { ienull, ie1g, ie8g, ie24RGB };
enum TIEPaletteType { ieptFixedHalftone8 };
enum TIEDitherType { iedtSolid };  // no dithering: each pixel becomes the nearer of black and white
enum TIEAntialiasMode { ierNone };

// Input/output parameters of an image: what the loaded file said, and the
// resolution that goes with the pixels.
class TIOParams {
public:
  int32_t DpiX = 0;
  int32_t DpiY = 0;
  int32_t BitsPerSample = 0;    // of the loaded file
  int32_t SamplesPerPixel = 0;  // of the loaded file
  int32_t Dpi() const { return DpiX; }
  void SetDpi(int32_t Value) { DpiX = DpiY = Value; }
};

class TIEBitmap {
public:
  TIEBitmap();
  ~TIEBitmap();
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  // With its own parameters enabled, loading fills Params from the file.
  bool ParamsEnabled() const { return FParamsEnabled; }
  void SetParamsEnabled(bool Value) { FParamsEnabled = Value; }
  TIOParams& Params() { return FParams; }

  // Reads an image file from the stream's position to its end, the reader chosen
  // by the content. False when the data is no readable image; the bitmap is then
  // empty. A file that declares no pixels (width or height 0) loads as an empty
  // bitmap.
  bool LoadFromStream(rtl::TMemoryStream& Stream);

  int32_t Width() const;
  int32_t Height() const;
  TIEPixelFormat PixelFormat() const;
  // Converts the pixels: to 1 bit each pixel becomes the nearer of black and white.
  void SetPixelFormat(TIEPixelFormat Value);

  // True: a new IEVision image with a copy of the pixels. False: one that shares
  // the pixels and carries the horizontal resolution of Params. Null for an empty
  // bitmap. Raises ievision::EIEVisionError when the plug-in is not usable.
  std::unique_ptr<ievision::TIEVisionImage> GetIEVisionImage(bool Clone);

  // The pixels, for the stand-in's processing.
  Pix* Pixels() const { return FPix.get(); }
  void ReplacePixels(lept::TPixPtr Value);

private:
  lept::TPixPtr FPix;
  TIOParams FParams;
  bool FParamsEnabled = false;
};

// Processing that works in place on an attached bitmap.
class TImageEnProc {
public:
  TImageEnProc() = default;
  TIEBitmap* AttachedIEBitmap() const { return FBitmap; }
  void SetAttachedIEBitmap(TIEBitmap* Value) { FBitmap = Value; }

  // Amount -100..100: negative flattens, positive steepens the tones around mid grey.
  void Contrast(double Amount);
  // Turns the image counter-clockwise by Angle degrees; uncovered area gets Background.
  void Rotate(double Angle, TIEAntialiasMode Antialias, TColor Background);
  void ConvertTo(TIEPixelFormat Format, TIEPaletteType Palette, TIEDitherType Dither);
  // The most frequent colour and its share of all pixels in percent. For a 1-bit
  // image: white when at least as many pixels are white as black, else black.
  double GetDominantColor(TColor& Color);

private:
  TIEBitmap& Bitmap() const;
  TIEBitmap* FBitmap = nullptr;
};

// Initialises the OCR plug-in from a folder (the program folder). Answers whether
// the plug-in is usable; a second call without Reload keeps the loaded plug-in.
bool IEInitializeIEVision(const std::string& Folder, bool Reload = false);

}  // namespace imageen
