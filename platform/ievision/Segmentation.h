// The segmentation setting of the OCR objects, in Tesseract's terms.
#pragma once

#include "IEVision.h"

#include <tesseract/publictypes.h>

namespace ievision {

inline tesseract::PageSegMode SegmentationMode(int32_t Setting) {
  if (Setting == 1) return tesseract::PSM_AUTO;
  throw EIEVisionError(rtl::Format("invalid segmentation setting %d", Setting));
}

}  // namespace ievision
