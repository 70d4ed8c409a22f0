// Initialised Tesseract instances kept for reuse: loading language data costs far
// more than recognising a small page, and every page asks for the same languages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace ievision {

// One Tesseract instance for a data folder and a "+"-joined language list, used by
// one owner at a time. A loaded instance goes back to the cache when the lease ends.
class TTessLease {
public:
  TTessLease(std::string Key, std::unique_ptr<tesseract::TessBaseAPI> Api, bool Loaded);
  ~TTessLease();
  TTessLease(const TTessLease&) = delete;
  TTessLease& operator=(const TTessLease&) = delete;
  // False when the language data did not load; the instance is then unusable.
  bool Loaded() const { return FLoaded; }
  tesseract::TessBaseAPI& Api() { return *FApi; }

private:
  std::string FKey;
  std::unique_ptr<tesseract::TessBaseAPI> FApi;
  bool FLoaded;
};

// An idle cached instance, or a new one initialised with the languages.
std::unique_ptr<TTessLease> LeaseTesseract(const std::string& DataFolder, const std::string& Languages,
                                           int32_t EngineMode);
// Drops every idle instance (the next lease loads the data again).
void ClearTesseractCache();

}  // namespace ievision
