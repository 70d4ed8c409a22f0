#include "TessEngineCache.h"

#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace ievision {
namespace {

// Bounds the memory of idle instances: a few per language set, a few in all.
constexpr size_t MaxIdlePerKey = 2;
constexpr size_t MaxIdleTotal = 6;

struct TCache {
  std::mutex Lock;
  std::map<std::string, std::vector<std::unique_ptr<tesseract::TessBaseAPI>>> Idle;
  size_t IdleCount = 0;
};

TCache& Cache() {
  static TCache* Instance = new TCache;  // outlives every thread that returns an instance
  return *Instance;
}

std::vector<std::string> SplitLanguages(const std::string& Languages) {
  std::vector<std::string> Codes;
  std::stringstream In(Languages);
  for (std::string Code; std::getline(In, Code, '+');)
    if (!Code.empty()) Codes.push_back(Code);
  return Codes;
}

// Tesseract reports a missing secondary language only on its error output: the
// list of what really loaded decides.
bool AllLanguagesLoaded(const tesseract::TessBaseAPI& Api, const std::string& Languages) {
  std::vector<std::string> Loaded;
  Api.GetLoadedLanguagesAsVector(&Loaded);
  const auto Wanted = SplitLanguages(Languages);
  if (Wanted.empty()) return false;
  return std::all_of(Wanted.begin(), Wanted.end(), [&](const std::string& Code) {
    return std::find(Loaded.begin(), Loaded.end(), Code) != Loaded.end();
  });
}

}  // namespace

TTessLease::TTessLease(std::string Key, std::unique_ptr<tesseract::TessBaseAPI> Api, bool Loaded)
    : FKey(std::move(Key)), FApi(std::move(Api)), FLoaded(Loaded) {}

TTessLease::~TTessLease() {
  if (!FLoaded || !FApi) return;
  FApi->Clear();
  TCache& C = Cache();
  std::lock_guard<std::mutex> Guard(C.Lock);
  auto& Slot = C.Idle[FKey];
  if (Slot.size() >= MaxIdlePerKey || C.IdleCount >= MaxIdleTotal) return;  // FApi is released
  Slot.push_back(std::move(FApi));
  ++C.IdleCount;
}

std::unique_ptr<TTessLease> LeaseTesseract(const std::string& DataFolder, const std::string& Languages,
                                           int32_t EngineMode) {
  const std::string Key = DataFolder + '\n' + Languages + '\n' + std::to_string(EngineMode);
  {
    TCache& C = Cache();
    std::lock_guard<std::mutex> Guard(C.Lock);
    auto It = C.Idle.find(Key);
    if (It != C.Idle.end() && !It->second.empty()) {
      auto Api = std::move(It->second.back());
      It->second.pop_back();
      --C.IdleCount;
      return std::make_unique<TTessLease>(Key, std::move(Api), true);
    }
  }
  // Tesseract keeps shared language data in a static cache that complains about
  // instances still alive when it is destroyed; idle instances go first at exit.
  static std::once_flag ExitHook;
  auto Api = std::make_unique<tesseract::TessBaseAPI>();
  const bool Loaded =
      !Languages.empty() &&
      Api->Init(DataFolder.c_str(), Languages.c_str(), static_cast<tesseract::OcrEngineMode>(EngineMode)) == 0 &&
      AllLanguagesLoaded(*Api, Languages);
  if (Loaded) std::call_once(ExitHook, [] { std::atexit(ClearTesseractCache); });
  return std::make_unique<TTessLease>(Key, std::move(Api), Loaded);
}

void ClearTesseractCache() {
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> Dropped;
  TCache& C = Cache();
  std::lock_guard<std::mutex> Guard(C.Lock);
  for (auto& [Key, List] : C.Idle)
    for (auto& Api : List) Dropped.push_back(std::move(Api));
  C.Idle.clear();
  C.IdleCount = 0;
}

}  // namespace ievision
