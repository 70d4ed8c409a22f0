// Hand-built PDFs with exactly the content a parser, renderer or optimiser test needs.
//
//   fvtest::TContentPdf pdf;
//   std::string im = pdf.Image("<< /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
//                              std::string(4, '\x80'));
//   pdf.Page("q 100 0 0 100 0 0 cm " + im + " Do Q");
//   pdf.Write(dir / "in.pdf");
//
// All pages and forms share one resource dictionary: every image and form made
// so far, and the font /F1 (Helvetica).
#pragma once

#include <memory>
#include <string>
#include <vector>

class QPDF;
namespace dynapdf {
class TPDF;
}

namespace fvtest {

class TContentPdf {
public:
  TContentPdf();
  ~TContentPdf();
  TContentPdf(const TContentPdf&) = delete;
  TContentPdf& operator=(const TContentPdf&) = delete;

  // An image XObject from a dictionary in PDF syntax (/Type and /Subtype are
  // added) and its stream data, stored as given. Answers its resource name.
  std::string Image(const std::string& Dict, const std::string& Data);
  // A reference to the object behind a resource name, in PDF syntax ("12 0 R").
  std::string Ref(const std::string& Name);
  // A form XObject with the given content and a unit bounding box of 1000 x 1000.
  std::string Form(const std::string& Content, const std::string& Matrix = "[1 0 0 1 0 0]");
  // Names an extra resource, e.g. a colour space: Kind "/ColorSpace", Value in PDF syntax.
  void Resource(const std::string& Kind, const std::string& Name, const std::string& Value);
  // Names an ICCBased colour space with N components (a placeholder profile) as
  // a colour-space resource; answers the colour space's object in PDF syntax.
  std::string IccColorSpace(const std::string& Name, int N);
  void Page(const std::string& Content, double WidthPt = 595, double HeightPt = 842);
  void Write(const std::string& Path);
  QPDF& Doc();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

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

std::string ReadFileBytes(const std::string& Path);
// Runs a shell command; answers its standard output and sets ExitCode.
std::string Run(const std::string& Command, int* ExitCode = nullptr);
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
