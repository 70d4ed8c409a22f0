// Reaches the pipeline object's private state for the tests of its shared state.
#pragma once

#include "Lumetra.Pipeline.h"

namespace Lumetra::Pipeline {

class TOcrPdfPipelineTestAccess {
public:
  // Each accessor returns the pipeline's private member itself, by reference.
  static const TOcrPipelineOptions& Options(const TOcrPdfPipeline& P) { return P.FOptions; }
  static const std::string& OcrDataPath(const TOcrPdfPipeline& P) { return P.FOcrDataPath; }
  static const std::vector<int32_t>& PageDpis(const TOcrPdfPipeline& P) { return P.FPageDpis; }
  // What the run does before rendering: one empty result slot per page.
  static void SizeResults(TOcrPdfPipeline& P, int32_t PageCount) {
    P.FPageCount = PageCount;
    // Slots start empty, and page n later goes to index n - 1.
    P.FOCRQueue.resize(static_cast<size_t>(PageCount));
  }
  static const TPageResult* Result(const TOcrPdfPipeline& P, int32_t Page) {
    // Page 1 reads index 0; null means no result has been stored for that page.
    return P.FOCRQueue[static_cast<size_t>(Page - 1)].get();
  }
  static int32_t PagesFinished(const TOcrPdfPipeline& P) { return P.FPagesFinished; }
  // Both dereference the pipeline's pointer, so it must be set; the tests call UseMutex before
  // using Mutex.
  static TImageQueue& Queue(TOcrPdfPipeline& P) { return *P.FImageQueue; }
  static winapi::TMutex& Mutex(TOcrPdfPipeline& P) { return *P.FIEVisionMutex; }
  static void UseMutex(TOcrPdfPipeline& P, const std::string& Name) {
    // Replaces the pipeline's named mutex with one under the test's own name.
    P.FIEVisionMutex = std::make_unique<winapi::TMutex>(Name);
  }
  static void CheckAborted(TOcrPdfPipeline& P) { P.CheckAborted(); }
  static void SetFailure(TOcrPdfPipeline& P, const std::string& Text) { P.SetFailure(Text); }
  static void AddResult(TOcrPdfPipeline& P, std::unique_ptr<TPageResult> R) { P.AddResult(std::move(R)); }
};

}  // namespace Lumetra::Pipeline
