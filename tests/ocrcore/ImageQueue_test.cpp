// The bounded page-image queue between the renderer and the workers.
#include "Lumetra.Pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

using namespace Lumetra::Pipeline;
using Clock = std::chrono::steady_clock;

namespace {

// Number of TCountedJob objects alive. SetUp resets it and TearDown requires zero, so a job the
// queue leaks leaves it above zero.
std::atomic<int> LiveJobs{0};

// A job that counts how many are alive, so that lost or leaked jobs show.
class TCountedJob : public TImageJob {
public:
  explicit TCountedJob(int Page) {
    PageNumber = Page;
    LiveJobs++;
  }
  ~TCountedJob() override { LiveJobs--; }
};

// Returned as unique_ptr to the base, so the queue frees jobs through TImageJob and the virtual
// destructor keeps the count right.
std::unique_ptr<TImageJob> Job(int Page) { return std::make_unique<TCountedJob>(Page); }

struct TTask {
  // A task with an empty body. Push and Pop take its handle, and one test calls Terminate on the
  // control to stop every wait.
  otl::IOmniTaskControlPtr Control = otl::CreateTask([](const otl::IOmniTaskPtr&) {}, "queue");
  otl::IOmniTaskPtr Task = Control->Task();
};

long long MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

class ImageQueue : public ::testing::Test {
protected:
  void SetUp() override { LiveJobs = 0; }
  void TearDown() override { EXPECT_EQ(LiveJobs, 0) << "every job is freed exactly once"; }
  TTask T;
};

}  // namespace

TEST_F(ImageQueue, ACapacityBelowOneHoldsOneJobAndAFullQueueHoldsTheProducerUntilAPop) {
  // Capacities 0 and -3 are expected to behave like 1: one job fits and a second Push blocks.
  for (int Capacity : {0, -3, 1}) {
    TImageQueue Q(Capacity);
    auto First = Job(1);
    ASSERT_TRUE(Q.Push(First, T.Task));
    // A successful Push takes ownership and leaves the caller's pointer null.
    EXPECT_EQ(First, nullptr);
    std::atomic<bool> Pushed{false};
    auto Producer = std::async(std::launch::async, [&] {
      auto Second = Job(2);
      const bool R = Q.Push(Second, T.Task);
      Pushed = true;
      return R;
    });
    // 250 ms gives the producer time to reach the blocking Push; Pushed still being false shows it
    // is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(Pushed) << "capacity " << Capacity << ": the second push waits";
    std::unique_ptr<TImageJob> Item;
    ASSERT_TRUE(Q.Pop(Item, T.Task));
    EXPECT_EQ(Item->PageNumber, 1);
    // Popping job 1 frees the single slot, so the blocked Push completes and returns true.
    EXPECT_TRUE(Producer.get());
    ASSERT_TRUE(Q.Pop(Item, T.Task));
    EXPECT_EQ(Item->PageNumber, 2);
  }
}

TEST_F(ImageQueue, CloseRefusesPushesAndDrainsInOrder) {
  TImageQueue Q(5);
  for (int Page = 1; Page <= 3; ++Page) {
    auto J = Job(Page);
    ASSERT_TRUE(Q.Push(J, T.Task));
  }
  Q.Close();
  auto Refused = Job(4);
  EXPECT_FALSE(Q.Push(Refused, T.Task));
  ASSERT_NE(Refused, nullptr) << "a refused job stays with the caller";
  EXPECT_EQ(Refused->PageNumber, 4);
  std::unique_ptr<TImageJob> Item;
  for (int Page = 1; Page <= 3; ++Page) {
    ASSERT_TRUE(Q.Pop(Item, T.Task));
    EXPECT_EQ(Item->PageNumber, Page);
  }
  // Once the three jobs are drained, Pop on a closed queue returns false and leaves Item null.
  EXPECT_FALSE(Q.Pop(Item, T.Task));
  EXPECT_EQ(Item, nullptr);
}

TEST_F(ImageQueue, AbortStopsAtOnceAndDestructionFreesWhatIsQueued) {
  {
    TImageQueue Q(5);
    for (int Page = 1; Page <= 2; ++Page) {
      auto J = Job(Page);
      ASSERT_TRUE(Q.Push(J, T.Task));
    }
    Q.Abort();
    // Item starts non-null. Pop after Abort returns false and resets it, freeing job 9, even
    // though two jobs are still queued.
    std::unique_ptr<TImageJob> Item = Job(9);
    EXPECT_FALSE(Q.Pop(Item, T.Task));
    EXPECT_EQ(Item, nullptr);
    auto J = Job(3);
    EXPECT_FALSE(Q.Push(J, T.Task));
    // Two jobs sit in the queue and job 3 stays with the caller; job 9 is already freed.
    EXPECT_EQ(LiveJobs, 3) << "two queued, one refused";
  }
  // TearDown checks that the queue freed the two it held.
}

TEST_F(ImageQueue, CloseAndAbortInEitherOrderRefuseEverything) {
  // Either order leaves the queue refusing new pushes and not handing out the job already queued.
  for (bool AbortFirst : {false, true}) {
    TImageQueue Q(3);
    auto Queued = Job(1);
    ASSERT_TRUE(Q.Push(Queued, T.Task));
    if (AbortFirst) {
      Q.Abort();
      Q.Close();
    } else {
      Q.Close();
      Q.Abort();
    }
    auto J = Job(2);
    EXPECT_FALSE(Q.Push(J, T.Task));
    std::unique_ptr<TImageJob> Item;
    EXPECT_FALSE(Q.Pop(Item, T.Task));
  }
}

TEST_F(ImageQueue, CloseAndAbortFromAnotherThreadEndWaits) {
  for (bool UseAbort : {false, true}) {
    // Full is at capacity, so its Push blocks; Empty holds nothing, so its Pop blocks. The 150 ms
    // sleep lets both threads reach their waits.
    TImageQueue Full(1), Empty(1);
    auto Held = Job(1);
    ASSERT_TRUE(Full.Push(Held, T.Task));
    auto Pusher = std::async(std::launch::async, [&] {
      auto J = Job(2);
      return Full.Push(J, T.Task);
    });
    auto Popper = std::async(std::launch::async, [&] {
      std::unique_ptr<TImageJob> Item;
      return Empty.Pop(Item, T.Task);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (UseAbort) {
      Full.Abort();
      Empty.Abort();
    } else {
      Full.Close();
      Empty.Close();
    }
    // Both blocked calls end with false, whether the queues are closed or aborted.
    EXPECT_FALSE(Pusher.get());
    EXPECT_FALSE(Popper.get());
  }
}

TEST_F(ImageQueue, AStopRequestEndsEveryWaitWithinAboutOneSlice) {
  TImageQueue Full(1), Empty(1);
  auto Held = Job(1);
  ASSERT_TRUE(Full.Push(Held, T.Task));
  std::vector<std::future<bool>> Waits;
  // Three pushers wait on Full and three poppers wait on Empty, six blocked calls in all on the
  // same task.
  for (int I = 0; I < 3; ++I) {
    Waits.push_back(std::async(std::launch::async, [&, I] {
      auto J = Job(10 + I);
      return Full.Push(J, T.Task);
    }));
    Waits.push_back(std::async(std::launch::async, [&] {
      std::unique_ptr<TImageJob> Item;
      return Empty.Pop(Item, T.Task);
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto Start = Clock::now();
  T.Control->Terminate();
  for (auto& W : Waits) EXPECT_FALSE(W.get());
  // 400 ms bounds how long all six waits may take to notice the stopped task.
  EXPECT_LT(MsSince(Start), 400);
  // A stopped task also refuses a queue that has room and jobs.
  std::unique_ptr<TImageJob> Item;
  EXPECT_FALSE(Full.Pop(Item, T.Task));
  auto J = Job(2);
  EXPECT_FALSE(Empty.Push(J, T.Task));
}

TEST_F(ImageQueue, OneProducerManyConsumersHandOverEveryJobOnce) {
  // 500 jobs pass through a queue of capacity 3 to 4 consumers, so the producer blocks most of the
  // time.
  constexpr int Pages = 500, Consumers = 4;
  TImageQueue Q(3);
  std::mutex SeenLock;
  std::multiset<int> Seen;
  std::vector<std::thread> Workers;
  for (int W = 0; W < Consumers; ++W)
    Workers.emplace_back([&] {
      std::unique_ptr<TImageJob> Item;
      // Pop returns false once the queue is closed and drained, which ends each worker loop.
      while (Q.Pop(Item, T.Task)) {
        std::lock_guard<std::mutex> L(SeenLock);
        Seen.insert(Item->PageNumber);
      }
    });
  for (int Page = 1; Page <= Pages; ++Page) {
    auto J = Job(Page);
    ASSERT_TRUE(Q.Push(J, T.Task));
    // Limit: 3 queued plus one held by each consumer plus one gives 8 alive jobs. A queue that
    // never blocked the producer would let the count grow past that.
    EXPECT_LE(LiveJobs, 3 + Consumers + 1) << "the queue holds the producer back";
  }
  Q.Close();
  for (auto& W : Workers) W.join();
  // Exactly 500 entries, each page counted once, shows that no job was lost or handed to two
  // consumers.
  ASSERT_EQ(Seen.size(), static_cast<size_t>(Pages));
  for (int Page = 1; Page <= Pages; ++Page) EXPECT_EQ(Seen.count(Page), 1u) << Page;
}
