/*
 * Sets up a pipeline object with a task that does nothing, a work folder inside a temporary
 * directory, and a mutex name made of the process id and a per-process counter, so no two
 * harnesses or test processes share one. The constructor hands the mutex, the result slots and the
 * work folder to the pipeline through the test access class. The destructor destroys the pipeline
 * before it unlinks the shared memory behind the mutex name.
 */
#include "PipelineHarness.h"

#include "SysUtils.h"

#include <atomic>
#include <sys/mman.h>
#include <unistd.h>

namespace fvtest {

TPipelineHarness::TPipelineHarness(const Lumetra::Pipeline::TOcrPipelineOptions& Options, int32_t PageCount)
    : FControl(otl::CreateTask([](const otl::IOmniTaskPtr&) {}, "Folivant OCR")) {
  static std::atomic<int> Counter{0};
  FWorkDir = FDir / "work";
  rtl::ForceDirectories(FWorkDir);
  FMutexName = "Local\\Kestrin.WorkerTest." + std::to_string(getpid()) + "." + std::to_string(++Counter);
  FPipeline = std::make_unique<Lumetra::Pipeline::TOcrPdfPipeline>(FControl->Task(), Options);
  TOcrPdfPipelineTestAccess::UseMutex(*FPipeline, FMutexName);
  TOcrPdfPipelineTestAccess::SetResults(*FPipeline, PageCount);
  TOcrPdfPipelineTestAccess::UseWorkDir(*FPipeline, FWorkDir);
}

TPipelineHarness::~TPipelineHarness() {
  FPipeline.reset();
  shm_unlink(winapi::TMutex::SharedMemoryName(FMutexName).c_str());
}

void TPipelineHarness::Queue(int32_t Page, int32_t Dpi, const std::string& ImageFile) {
  auto Job = std::make_unique<Lumetra::Pipeline::TImageJob>();
  Job->PageNumber = Page;
  Job->Dpi = Dpi;
  Job->Data->Write(ImageFile.data(), ImageFile.size());
  Job->Data->SetPosition(Job->Data->Size());  // the worker must rewind it
  if (!TOcrPdfPipelineTestAccess::Queue(*FPipeline).Push(Job, FControl->Task()))
    throw std::runtime_error("queue refused the job");
}

void TPipelineHarness::CloseQueue() { TOcrPdfPipelineTestAccess::Queue(*FPipeline).Close(); }

bool TPipelineHarness::MutexFree() {
  // A zero timeout only tests the mutex without waiting; a timeout or an abandoned result both
  // count as not free.
  if (Mutex().WaitFor(0) != winapi::TWaitResult::wrSignaled) return false;
  // The mutex is released at once, so the check itself does not block the worker or a later check.
  Mutex().Release();
  return true;
}

std::vector<std::string> TPipelineHarness::Messages() {
  std::vector<std::string> Out;
  otl::TOmniMessage M;
  while (FControl->Comm().Receive(M)) Out.push_back(std::to_string(M.MsgID) + ":" + M.MsgData.AsString());
  return Out;
}

}  // namespace fvtest
