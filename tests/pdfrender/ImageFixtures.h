// Images and renderings for the parser, renderer and optimiser tests: scan-like
// pixels and their encodings, the images a written file holds, page renderings
// to compare, and a library instance holding a file.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace dynapdf {
class TPDF;
}

namespace fvtest {

// Synthetic scan-like pixels with structure: a light page with dark bars, a
// frame and a gradient band; rows top to bottom, no padding except 1-bit rows
// (MSB first, whole bytes, 0 = black). Bits 1, 8, 24 or 32 (CMYK).
std::string ScanPixels(int Width, int Height, int Bits);
// The pixels as a baseline JPEG (8 or 24 bits).
std::string JpegOf(const std::string& Pixels, int Width, int Height, int Bits, int Quality = 90);

// The dictionary of an unfiltered image of those pixels (DeviceGray, DeviceRGB
// or DeviceCMYK); the writer compresses it with Flate. Extra adds entries.
std::string ImageDict(int Width, int Height, int Bits, const std::string& Extra = "");
// Content that paints the image Name over a page of WidthPt x HeightPt.
std::string PlaceImage(const std::string& Name, double X, double Y, double WidthPt, double HeightPt);

// The pixels as CCITT G4 data (1-bit input); BlackIs1 tells how to read it back.
std::string G4Of(const std::string& Pixels, int Width, int Height, bool& BlackIs1);

// An image XObject drawn on a page, as a file holds it.
struct TPlacedImage {
  int Page = 0;
  int Object = 0;      // object number
  std::string Filter;  // last filter name, empty when none
  int Width = 0, Height = 0, Bpc = 0;
};
// The image XObjects that each page's resources name, in page order.
std::vector<TPlacedImage> ImagesOf(const std::string& Path);

// Page renderings in grey by pdftoppm at Dpi, one per page: rows of bytes.
struct TGreyPage {
  int Width = 0, Height = 0;
  std::vector<unsigned char> Pixels;
};
std::vector<TGreyPage> RenderGrey(const std::string& Path, int Dpi);
// The mean absolute difference of two renderings of equal size (255 when the sizes differ).
double MeanDifference(const TGreyPage& A, const TGreyPage& B);

// A library instance holding the file at Path, imported as the processor does.
std::unique_ptr<dynapdf::TPDF> OpenInLibrary(const std::string& Path);

}  // namespace fvtest
