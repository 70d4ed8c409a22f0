// OCR plug-in stand-in (orientation detection and searchable one-page PDFs), on
// Tesseract 5.
//
// Every operation either succeeds or raises EIEVisionError with the reason: a
// failed status never goes unnoticed. The objects are used by one thread at a time.
//
// Values the callers pass, and what they mean here:
// - engine mode (creation): Tesseract's engine mode; 3 = the best engine the
//   language data offers.
// - segmentation setting: 1 = automatic page layout analysis.
// - document flags (BeginDocument): 0 = image with an invisible text layer.
// - page mode (AddPage): 3 = bilevel page (stored as CCITT G4), 2 = grey or colour
//   page (stored as JPEG).
// - orientation code: 0 upright; 1, 2, 3 = the page must be turned by 90, 180,
//   270 degrees counter-clockwise to stand upright.
#pragma once

#include "PixPtr.h"
#include "SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ievision {

class EIEVisionError : public rtl::Exception {
public:
  using Exception::Exception;
  const char* ClassName() const override { return "EIEVisionError"; }
};

// An image handed to the plug-in: a copy of a bitmap's pixels, or a view that
// shares them (the bitmap's pixels stay alive while the view exists). It carries
// the resolution at which the page is to be laid out.
class TIEVisionImage {
public:
  static std::unique_ptr<TIEVisionImage> CreateCopy(Pix* Source, int32_t Dpi);
  static std::unique_ptr<TIEVisionImage> CreateView(Pix* Source, int32_t Dpi);
  int32_t Width() const;
  int32_t Height() const;
  int32_t BitsPerPixel() const;
  int32_t Dpi() const { return FDpi; }
  Pix* Pixels() const { return FPix.get(); }

private:
  TIEVisionImage(lept::TPixPtr P, int32_t Dpi) : FPix(std::move(P)), FDpi(Dpi) {}
  lept::TPixPtr FPix;
  int32_t FDpi;
};

class TTessLease;  // an initialised Tesseract instance borrowed from the engine cache

// OCR engine used for orientation detection.
class OcrEngine {
public:
  ~OcrEngine();
  // 0 when the languages (or the orientation data) did not load.
  int32_t LanguagesLoaded() const;
  void SetSegmentation(int32_t Mode);
  // Finds the orientation of the image's text; Confidence: 15 and more is sure.
  void AnalyseLayout(const TIEVisionImage& Image, double& Confidence);
  // The result of the last analysis: orientation code (see above), writing
  // direction (0 left to right), text-line order (2 top to bottom), deskew angle.
  void Orientation(int32_t& Code, int32_t& WritingDirection, int32_t& TextlineOrder, double& DeskewAngle);

private:
  friend class TIEVisionLibrary;
  OcrEngine();
  std::unique_ptr<TTessLease> FOsd;
  std::unique_ptr<TTessLease> FLanguages;
  int32_t FSegmentation = 1;
  bool FAnalysed = false;
  int32_t FOrientation = 0;
};

// Writes one searchable PDF: page images with their recognised text as an
// invisible, selectable text layer.
class SearchablePdfGenerator {
public:
  ~SearchablePdfGenerator();
  int32_t LanguagesLoaded() const;
  void SetSegmentation(int32_t Mode);
  // Creates the file (UTF-16 path, which should end with ".pdf") with its title.
  void BeginDocument(const std::u16string& FileName, const std::string& Title, int32_t Flags);
  // Recognises the image and adds it as a page sized by its pixels and resolution.
  void AddPage(const TIEVisionImage& Image, int32_t PageMode);
  // Completes the file; it is whole once this returns.
  void EndDocument();

private:
  friend class TIEVisionLibrary;
  SearchablePdfGenerator();
  struct TDocument;
  std::string FDataFolder;
  std::unique_ptr<TTessLease> FTess;
  std::unique_ptr<TDocument> FDocument;
  int32_t FSegmentation = 1;
};

// The plug-in's factory.
class TIEVisionLibrary {
public:
  std::unique_ptr<OcrEngine> CreateOcrEngine(const std::string& DataFolder, const std::string& Languages,
                                             int32_t EngineMode);
  std::unique_ptr<SearchablePdfGenerator> CreateSearchablePdfGenerator(const std::string& DataFolder,
                                                                       const std::string& Languages,
                                                                       int32_t EngineMode);
};

// Loads the plug-in from a folder (the program folder); a second call keeps the
// loaded plug-in unless Reload asks for a new start. Answers whether it is usable.
bool LoadPlugin(const std::string& Folder, bool Reload);
bool PluginActive();
// The shared library object; loads the plug-in on first use. Raises
// EIEVisionError when it is not usable.
TIEVisionLibrary& IEVisionLib();

}  // namespace ievision
