/*
 * Detects page orientation with two leased Tesseract instances. The orientation-data lease does
 * the detection, while the language lease only has to be loaded. AnalyseLayout has to succeed
 * before Orientation: each analysis first clears the stored result, and only a found orientation
 * sets it again.
 */
#include "IEVision.h"
#include "OcrThreads.h"
#include "Segmentation.h"
#include "TessEngineCache.h"

#include <tesseract/baseapi.h>

namespace ievision {

OcrEngine::OcrEngine() = default;
OcrEngine::~OcrEngine() = default;

int32_t OcrEngine::LanguagesLoaded() const {
  return FOsd && FOsd->Loaded() && FLanguages && FLanguages->Loaded() ? 1 : 0;
}

void OcrEngine::SetSegmentation(int32_t Mode) {
  SegmentationMode(Mode);  // refuses an unknown setting
  FSegmentation = Mode;
}

void OcrEngine::AnalyseLayout(const TIEVisionImage& Image, double& Confidence) {
  FAnalysed = false;
  if (!LanguagesLoaded()) throw EIEVisionError("OCR engine: language data not loaded");
  if (Image.Dpi() <= 0) throw EIEVisionError("OCR engine: image without resolution");
  UseOneOcrThread();
  tesseract::TessBaseAPI& Api = FOsd->Api();
  Api.SetPageSegMode(SegmentationMode(FSegmentation));
  Api.SetImage(Image.Pixels());
  Api.SetSourceResolution(Image.Dpi());
  int Degrees = 0;
  float OrientConf = 0, ScriptConf = 0;
  const char* Script = nullptr;
  const bool Found = Api.DetectOrientationScript(&Degrees, &OrientConf, &Script, &ScriptConf);
  // The image is cleared before the found check, so the instance is left without an image whether
  // or not text was found.
  Api.Clear();
  if (!Found) throw EIEVisionError("OCR engine: no text found to determine the orientation");
  // Tesseract answers the clockwise rotation of the image; turning it back by the
  // same angle counter-clockwise stands it upright.
  FOrientation = (Degrees / 90) % 4;
  // A clockwise rotation of 270 degrees gives 270 / 90 = 3, so code 3; Confidence is Tesseract's
  // orientation confidence.
  Confidence = OrientConf;
  FAnalysed = true;
}

void OcrEngine::Orientation(int32_t& Code, int32_t& WritingDirection, int32_t& TextlineOrder, double& DeskewAngle) {
  if (!FAnalysed) throw EIEVisionError("OCR engine: no layout analysed");
  Code = FOrientation;
  // Only the code comes from the analysis; direction, line order and deskew angle are always left
  // to right, top to bottom and 0.
  WritingDirection = tesseract::WRITING_DIRECTION_LEFT_TO_RIGHT;
  TextlineOrder = tesseract::TEXTLINE_ORDER_TOP_TO_BOTTOM;
  DeskewAngle = 0.0;
}

}  // namespace ievision
