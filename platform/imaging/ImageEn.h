// Imaging stand-in (page images and their processing), on leptonica.
#pragma once

#include <string>

namespace imageen {

// Initialises the OCR plug-in from a folder (the program folder). Answers whether
// the plug-in is usable; a second call without Reload keeps the loaded plug-in.
bool IEInitializeIEVision(const std::string& Folder, bool Reload = false);

}  // namespace imageen
