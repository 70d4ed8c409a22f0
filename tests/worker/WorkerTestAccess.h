// Reaches the pipeline object's private state for the rendering and worker tests,
// and runs them the way the pipeline run does.
#pragma once

#include "Lumetra.Pipeline.h"
#include "TPDF.h"

#include <string>
#include <vector>

namespace Lumetra::Pipeline {

class TOcrPdfPipelineTestAccess {
public:
  static void Prepare(TOcrPdfPipeline& P, int32_t PageCount, const std::string& WorkDir) {
    P.FPageCount = PageCount;
    P.FOCRQueue.resize(static_cast<size_t>(PageCount));
    P.FWorkDir = WorkDir;
  }
  static void UseMutex(TOcrPdfPipeline& P, const std::string& Name) {
    P.FIEVisionMutex = std::make_unique<winapi::TMutex>(Name);
  }
  static winapi::TMutex& Mutex(TOcrPdfPipeline& P) { return *P.FIEVisionMutex; }
  static void UseDataPath(TOcrPdfPipeline& P, const std::string& Folder) { P.FOcrDataPath = Folder; }
  static void SetPageDpis(TOcrPdfPipeline& P, std::vector<int32_t> Dpis) { P.FPageDpis = std::move(Dpis); }
  static TImageQueue& Queue(TOcrPdfPipeline& P) { return *P.FImageQueue; }
  static const TPageResult* Result(const TOcrPdfPipeline& P, int32_t Page) {
    return P.FOCRQueue[static_cast<size_t>(Page - 1)].get();
  }
  static std::string Failure(TOcrPdfPipeline& P) {
    std::lock_guard<std::mutex> Lock(*P.FResultLock);
    return P.FFailure;
  }
  static void SetFailure(TOcrPdfPipeline& P, const std::string& Text) { P.SetFailure(Text); }
  static void RenderPages(TOcrPdfPipeline& P, dynapdf::TPDF& PDF) { P.RenderPages(PDF); }
  // One worker thread that works until the queue answers false.
  static void RunWorker(TOcrPdfPipeline& P) {
    TOcrPipelineWorker Worker(&P);
    Worker.Start();
    Worker.WaitFor();
  }
};

}  // namespace Lumetra::Pipeline
