// The optimiser's worker threads. Work is handed out in the order given and
// taken back in that order, so the document changes in the same order, and
// ends up the same, whatever the number of threads.
#include "TPDF.Optimize.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace dynapdf {

namespace {

std::atomic<unsigned> ThreadSetting{0};

}  // namespace

void SetOptimizeThreads(unsigned Count) { ThreadSetting = Count; }

unsigned OptimizeThreads() {
  const unsigned count = ThreadSetting;
  return count > 0 ? count : std::max(1u, std::thread::hardware_concurrency());
}

struct TImagePool::TState {
  struct TSlot {
    TImageWork Work;
    size_t Cost = 0;
    bool Done = false, Shrunk = false;
    TShrunkImage Result;
  };

  size_t Budget = 0;
  size_t Given = 0;                          // cost of the work given and not taken back
  std::deque<std::shared_ptr<TSlot>> Order;  // given, not taken back (calling thread only)
  std::mutex Lock;
  std::condition_variable WorkCame, WorkDone;
  std::deque<std::shared_ptr<TSlot>> Waiting;  // given, not started (under Lock)
  bool Stopping = false;                       // under Lock
  std::vector<std::thread> Threads;

  void Run() {
    for (;;) {
      std::shared_ptr<TSlot> slot;
      {
        std::unique_lock<std::mutex> hold(Lock);
        WorkCame.wait(hold, [&] { return Stopping || !Waiting.empty(); });
        if (Stopping) return;
        slot = std::move(Waiting.front());
        Waiting.pop_front();
      }
      TShrunkImage result;
      bool shrunk = false;
      // An image that cannot be shrunk stays as it is, whatever the reason.
      try {
        shrunk = ShrinkImage(slot->Work, result);
      } catch (const std::exception&) {
        shrunk = false;
      }
      // The input is not needed any more; free it before the next piece.
      slot->Work.Raw = std::string();
      std::lock_guard<std::mutex> hold(Lock);
      slot->Result = std::move(result);
      slot->Shrunk = shrunk;
      slot->Done = true;
      WorkDone.notify_all();
    }
  }
};

TImagePool::TImagePool(unsigned Threads, size_t Budget) : FState(std::make_unique<TState>()) {
  // Each worker allocates its image buffers from a malloc arena of its own,
  // which would keep them once freed; buffers of a megabyte and more are
  // mapped and given back instead, so memory stays within the budget.
  static std::once_flag mapLargeBuffers;
  std::call_once(mapLargeBuffers, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
  FState->Budget = Budget;
  const unsigned count = std::max(1u, Threads);
  try {
    for (unsigned i = 0; i < count; ++i) FState->Threads.emplace_back([state = FState.get()] { state->Run(); });
  } catch (...) {
    // No thread may outlive the pool, also when starting one fails.
    {
      std::lock_guard<std::mutex> hold(FState->Lock);
      FState->Stopping = true;
    }
    FState->WorkCame.notify_all();
    for (std::thread& t : FState->Threads) t.join();
    throw;
  }
}

TImagePool::~TImagePool() {
  {
    std::lock_guard<std::mutex> hold(FState->Lock);
    FState->Stopping = true;
  }
  FState->WorkCame.notify_all();
  for (std::thread& t : FState->Threads) t.join();
}

bool TImagePool::Fits(const TImageWork& Work) const {
  return FState->Order.empty() || FState->Given + Work.Cost() <= FState->Budget;
}

void TImagePool::Give(TImageWork Work) {
  auto slot = std::make_shared<TState::TSlot>();
  slot->Cost = Work.Cost();
  slot->Work = std::move(Work);
  FState->Given += slot->Cost;
  FState->Order.push_back(slot);
  {
    std::lock_guard<std::mutex> hold(FState->Lock);
    FState->Waiting.push_back(slot);
  }
  FState->WorkCame.notify_one();
}

bool TImagePool::Take(TShrunkImage& Out) {
  if (FState->Order.empty()) return false;
  std::shared_ptr<TState::TSlot> slot = std::move(FState->Order.front());
  FState->Order.pop_front();
  FState->Given -= slot->Cost;
  std::unique_lock<std::mutex> hold(FState->Lock);
  FState->WorkDone.wait(hold, [&] { return slot->Done; });
  if (!slot->Shrunk) return false;
  Out = std::move(slot->Result);
  return true;
}

}  // namespace dynapdf
