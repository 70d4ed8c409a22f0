/*
 * Stands in for the OCR plug-in's loader and factory. Loading only checks that the linked
 * Tesseract reports major version 5. The factory fills each engine or generator with initialised
 * Tesseract instances leased from the engine cache. PluginLock serialises loading, while
 * PluginLoaded can be read without it.
 */
#include "IEVision.h"
#include "TessEngineCache.h"

#include <tesseract/baseapi.h>

#include <atomic>
#include <mutex>

namespace ievision {
namespace {

std::mutex PluginLock;
std::atomic<bool> PluginLoaded{false};

// Accepts only modes from Tesseract's legacy-only engine up to its default, and both factory
// methods check this before leasing.
void CheckEngineMode(int32_t EngineMode) {
  if (EngineMode < tesseract::OEM_TESSERACT_ONLY || EngineMode > tesseract::OEM_DEFAULT)
    throw EIEVisionError(rtl::Format("invalid OCR engine mode %d", EngineMode));
}

}  // namespace

// The plug-in is Tesseract, linked into the program: loading it means checking
// that the library is the major version this stand-in was written for.
bool LoadPlugin(const std::string& /*Folder*/, bool Reload) {
  std::lock_guard<std::mutex> Guard(PluginLock);
  // Without Reload a loaded plug-in answers true at once; with it the Tesseract cache is emptied
  // so later leases start fresh.
  if (PluginLoaded && !Reload) return true;
  if (Reload) ClearTesseractCache();
  const std::string Version = tesseract::TessBaseAPI::Version();
  // Only a version text beginning with "5." counts as loaded.
  PluginLoaded = Version.rfind("5.", 0) == 0;
  return PluginLoaded;
}

bool PluginActive() { return PluginLoaded; }

TIEVisionLibrary& IEVisionLib() {
  // Created once; while the plug-in is unusable, each call tries loading again before raising.
  static TIEVisionLibrary Library;
  if (!PluginActive() && !LoadPlugin(rtl::ProgramDir(), false))
    throw EIEVisionError("IEVision plug-in is not available (Tesseract 5 required)");
  return Library;
}

std::unique_ptr<OcrEngine> TIEVisionLibrary::CreateOcrEngine(const std::string& DataFolder,
                                                             const std::string& Languages, int32_t EngineMode) {
  CheckEngineMode(EngineMode);
  std::unique_ptr<OcrEngine> Engine(new OcrEngine);
  // The engine holds two leases: one with the orientation data for detection and one with the
  // caller's languages.
  Engine->FOsd = LeaseTesseract(DataFolder, "osd", EngineMode);
  Engine->FLanguages = LeaseTesseract(DataFolder, Languages, EngineMode);
  return Engine;
}

std::unique_ptr<SearchablePdfGenerator> TIEVisionLibrary::CreateSearchablePdfGenerator(const std::string& DataFolder,
                                                                                       const std::string& Languages,
                                                                                       int32_t EngineMode) {
  CheckEngineMode(EngineMode);
  std::unique_ptr<SearchablePdfGenerator> Generator(new SearchablePdfGenerator);
  Generator->FDataFolder = DataFolder;
  Generator->FTess = LeaseTesseract(DataFolder, Languages, EngineMode);
  return Generator;
}

}  // namespace ievision
