// Page images on their way to the workers, and the outcome of each page.
#include "Lumetra.Pipeline.h"

#include <chrono>

namespace Lumetra::Pipeline {

namespace {

// The stop request wakes nobody: waits re-check it every slice.
constexpr std::chrono::milliseconds WaitSlice(100);

bool Terminated(const IOmniTaskPtr& Task) { return Task && Task->Terminated(); }

}  // namespace

TImageJob::TImageJob() : Data(std::make_unique<rtl::TMemoryStream>()) {}

TImageJob::~TImageJob() = default;

TPageResult::TPageResult(int32_t APageNumber, TPageResultKind AKind, const std::string& APdfFile)
    : PageNumber(APageNumber), Kind(AKind), PdfFile(APdfFile) {}

TImageQueue::TImageQueue(int32_t Capacity) : FCapacity(Capacity >= 1 ? Capacity : 1) {}

TImageQueue::~TImageQueue() {
  // No other thread uses the queue any more: free what is left, oldest first.
  while (!FItems.empty()) FItems.pop_front();
}

bool TImageQueue::Push(std::unique_ptr<TImageJob>& Item, const IOmniTaskPtr& Task) {
  std::unique_lock<std::mutex> Lock(FLock);
  while (!(static_cast<int32_t>(FItems.size()) < FCapacity || FClosed || FAborted || Terminated(Task)))
    FCondition.wait_for(Lock, WaitSlice);
  const bool Accepted = !FClosed && !FAborted && !Terminated(Task);
  if (Accepted) {
    FItems.push_back(std::move(Item));
    FCondition.notify_all();
  }
  return Accepted;
}

bool TImageQueue::Pop(std::unique_ptr<TImageJob>& Item, const IOmniTaskPtr& Task) {
  Item.reset();
  std::unique_lock<std::mutex> Lock(FLock);
  while (FItems.empty() && !FClosed && !FAborted && !Terminated(Task)) FCondition.wait_for(Lock, WaitSlice);
  const bool Taken = !FAborted && !Terminated(Task) && !FItems.empty();
  if (Taken) {
    Item = std::move(FItems.front());
    FItems.pop_front();
    FCondition.notify_all();
  }
  return Taken;
}

void TImageQueue::Close() {
  std::lock_guard<std::mutex> Lock(FLock);
  FClosed = true;
  FCondition.notify_all();
}

void TImageQueue::Abort() {
  std::lock_guard<std::mutex> Lock(FLock);
  FAborted = true;
  FCondition.notify_all();
}

}  // namespace Lumetra::Pipeline
