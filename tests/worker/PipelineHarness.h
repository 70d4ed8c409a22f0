// A pipeline object for the rendering and worker tests: its own OCR task, a work
// folder, and a mutex name of its own so that tests never meet the real one.
#pragma once

#include "Lumetra.Pipeline.h"
#include "TestPaths.h"
#include "PipelineTestAccess.h"

#include <memory>
#include <string>
#include <vector>

namespace fvtest {

using Lumetra::Pipeline::TOcrPdfPipelineTestAccess;

class TPipelineHarness {
public:
  explicit TPipelineHarness(const Lumetra::Pipeline::TOcrPipelineOptions& Options, int32_t PageCount = 1);
  ~TPipelineHarness();

  Lumetra::Pipeline::TOcrPdfPipeline& Pipeline() { return *FPipeline; }
  otl::IOmniTaskControl& Control() { return *FControl; }
  const std::string& WorkDir() const { return FWorkDir; }
  std::string WorkFile(const std::string& Name) const { return FWorkDir + "/" + Name; }

  // Queues a page image (the queue takes it) and, with Close, closes the queue.
  void Queue(int32_t Page, int32_t Dpi, const std::string& ImageFile);
  void CloseQueue();
  void RunWorker() { TOcrPdfPipelineTestAccess::RunWorker(*FPipeline); }
  std::string Failure() { return TOcrPdfPipelineTestAccess::Failure(*FPipeline); }
  const Lumetra::Pipeline::TPageResult* Result(int32_t Page) {
    return TOcrPdfPipelineTestAccess::Result(*FPipeline, Page);
  }
  winapi::TMutex& Mutex() { return TOcrPdfPipelineTestAccess::Mutex(*FPipeline); }
  // True when this thread can take the mutex at once (it is released again).
  bool MutexFree();
  // Every message sent so far, as "id:value".
  std::vector<std::string> Messages();

private:
  otl::IOmniTaskControlPtr FControl;
  TTempDir FDir;
  std::string FWorkDir;
  std::string FMutexName;
  std::unique_ptr<Lumetra::Pipeline::TOcrPdfPipeline> FPipeline;
};

}  // namespace fvtest
