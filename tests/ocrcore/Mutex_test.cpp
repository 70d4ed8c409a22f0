// The named mutex, between threads and between processes.
#include "MutexHelper.h"
#include "SysUtils.h"
#include "TestPaths.h"
#include "Windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace winapi;

namespace {

// Waits in 100 ms slices as a worker does; an abandoned mutex is released at once.
TWaitResult AcquireInSlices(TMutex& M) {
  // Timeouts just loop. An abandoned mutex is released here and still returned as wrAbandoned, so
  // the caller does not hold it.
  for (;;) {
    const TWaitResult R = M.WaitFor(100);
    if (R == TWaitResult::wrTimeout) continue;
    if (R == TWaitResult::wrAbandoned) M.Release();
    return R;
  }
}

}  // namespace

TEST(NamedMutex, SharedMemoryNameIsPerUserAndSanitised) {
  const std::string Uid = std::to_string(getuid());
  EXPECT_EQ(TMutex::SharedMemoryName("Local\\Kestrin.FolivantProcessor.IEVisionPDF.v1"),
            "/fv2-" + Uid + "-Kestrin.FolivantProcessor.IEVisionPDF.v1");
  // The "Local\\" prefix is dropped and the uid is put in front. Slash, space, backslash and each
  // non-ASCII byte become "_", while dots stay, so the two trailing bytes give "__".
  EXPECT_EQ(TMutex::SharedMemoryName("Local\\a/b c\\..\xC3\xA4"), "/fv2-" + Uid + "-a_b_c_..__");
}

TEST(NamedMutex, TwoHandlesOfOneNameExcludeEachOtherAcrossThreads) {
  fvtest::TTestMutexName Name;
  TMutex A(Name.Name()), B(Name.Name());
  ASSERT_EQ(A.WaitFor(0), TWaitResult::wrSignaled);
  // The owning thread may take it again; it stays held until it has been released as often as it
  // was taken.
  EXPECT_EQ(A.WaitFor(0), TWaitResult::wrSignaled) << "the owner may take it again";
  // B waits on another thread: a lock held by one thread blocks other threads, even through a
  // second handle.
  auto Other = std::async(std::launch::async, [&] { return B.WaitFor(50); });
  EXPECT_EQ(Other.get(), TWaitResult::wrTimeout);
  A.Release();
  Other = std::async(std::launch::async, [&] { return B.WaitFor(50); });
  EXPECT_EQ(Other.get(), TWaitResult::wrTimeout) << "still held once";
  A.Release();
  Other = std::async(std::launch::async, [&] {
    const auto R = B.WaitFor(1000);
    if (R == TWaitResult::wrSignaled) B.Release();
    return R;
  });
  EXPECT_EQ(Other.get(), TWaitResult::wrSignaled);
  // Releasing a mutex this thread does not hold throws EOSError.
  EXPECT_THROW(A.Release(), rtl::EOSError) << "not owned";
}

TEST(NamedMutex, GuardsPlainDataBetweenThreads) {
  fvtest::TTestMutexName Name;
  constexpr int Threads = 4, Rounds = 500;
  int Counter = 0;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&] {
      TMutex M(Name.Name());
      for (int I = 0; I < Rounds; ++I) {
        ASSERT_EQ(AcquireInSlices(M), TWaitResult::wrSignaled);
        // Read, yield, write: without exclusion, two workers would store the same value, and the
        // total would fall below 4 * 500 = 2000.
        const int Seen = Counter;
        std::this_thread::yield();
        Counter = Seen + 1;
        M.Release();
      }
    });
  for (auto& W : Workers) W.join();
  EXPECT_EQ(Counter, Threads * Rounds);
}

TEST(NamedMutex, AThreadThatEndsHoldingItLeavesItAbandonedOnce) {
  fvtest::TTestMutexName Name;
  TMutex M(Name.Name());
  // The thread ends while still holding the mutex.
  std::thread([&] { ASSERT_EQ(M.WaitFor(INFINITE), TWaitResult::wrSignaled); }).join();
  // The next wait gets the mutex as abandoned, which also grants ownership, so it must be
  // released; after that, waits report signalled again.
  EXPECT_EQ(M.WaitFor(1000), TWaitResult::wrAbandoned);
  M.Release();
  EXPECT_EQ(M.WaitFor(1000), TWaitResult::wrSignaled);
  M.Release();
}

TEST(NamedMutex, TwoProcessesSerialise) {
  fvtest::TTestMutexName Name;
  TMutex M(Name.Name());
  fvtest::TMutexHolder Holder(Name.Name(), 300);
  ASSERT_EQ(Holder.Read(10000), 'L');
  // The helper holds the mutex for 300 ms, so a 100 ms wait times out.
  EXPECT_EQ(M.WaitFor(100), TWaitResult::wrTimeout);
  ASSERT_EQ(AcquireInSlices(M), TWaitResult::wrSignaled);
  // Read(0) finds "R" at once, because the helper writes it before releasing.
  EXPECT_EQ(Holder.Read(0), 'R') << "acquired only after the other process let go";
  M.Release();
  const int Status = Holder.Wait();
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

TEST(NamedMutex, GoesToTheWaitersInTheOrderTheyCame) {
  fvtest::TTestMutexName Name;
  TMutex M(Name.Name());
  for (int Round = 1; Round <= 3; ++Round) {
    SCOPED_TRACE(Round);
    ASSERT_EQ(AcquireInSlices(M), TWaitResult::wrSignaled);
    fvtest::TMutexHolder Waiting(Name.Name(), 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it is in its wait now
    // Asking again right after the release finds the waiting process ahead in line.
    M.Release();
    // Hand-over follows arrival order: the waiting helper, not this immediate re-request, gets the
    // mutex, holds it 50 ms and releases it.
    const TWaitResult Again = M.WaitFor(0);
    EXPECT_EQ(Again, TWaitResult::wrTimeout);
    // If the mutex was wrongly granted, releasing it keeps the ownership count right for the next
    // rounds.
    if (Again == TWaitResult::wrSignaled) M.Release();
    ASSERT_EQ(AcquireInSlices(M), TWaitResult::wrSignaled);
    EXPECT_EQ(Waiting.Read(0), 'L') << "the waiting process had its turn first";
    EXPECT_EQ(Waiting.Read(0), 'R');
    M.Release();
  }
}

TEST(NamedMutex, AWaiterKilledInLineHoldsNobodyUp) {
  fvtest::TTestMutexName Name;
  TMutex M(Name.Name());
  ASSERT_EQ(M.WaitFor(0), TWaitResult::wrSignaled);
  fvtest::TMutexHolder Killed(Name.Name(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The killed waiter's place in line must be skipped, so that Next, which queued after it, gets
  // the mutex on release.
  Killed.Kill();
  Killed.Wait();
  fvtest::TMutexHolder Next(Name.Name(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  M.Release();
  EXPECT_EQ(Next.Read(5000), 'L');
}

TEST(NamedMutex, AKilledHolderLeavesItAbandonedForExactlyOneWaiter) {
  fvtest::TTestMutexName Name;
  fvtest::TMutexHolder Holder(Name.Name(), -1);
  ASSERT_EQ(Holder.Read(10000), 'L');
  constexpr int Waiters = 3;
  std::vector<std::future<TWaitResult>> Results;
  for (int I = 0; I < Waiters; ++I)
    Results.push_back(std::async(std::launch::async, [&] {
      TMutex M(Name.Name());
      const TWaitResult R = AcquireInSlices(M);
      if (R == TWaitResult::wrSignaled) M.Release();
      return R;
    }));
  // The 150 ms lets all three waiters enter their 100 ms slices before the holder dies.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Holder.Kill();
  Holder.Wait();
  int Abandoned = 0, Signaled = 0;
  for (auto& R : Results) {
    const TWaitResult V = R.get();
    Abandoned += V == TWaitResult::wrAbandoned;
    Signaled += V == TWaitResult::wrSignaled;
  }
  // Only the first to acquire sees wrAbandoned. AcquireInSlices releases it at once, so the other
  // two then get it signalled.
  EXPECT_EQ(Abandoned, 1);
  EXPECT_EQ(Signaled, Waiters - 1);
  // A process that comes later finds it free and normal.
  fvtest::TMutexHolder Next(Name.Name(), 0);
  EXPECT_EQ(Next.Read(10000), 'L');
  const int Status = Next.Wait();
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

TEST(NamedMutex, ProcessesStartingTogetherShareOneInitialisedMutex) {
  fvtest::TTestMutexName Name;
  std::vector<std::unique_ptr<fvtest::TMutexHolder>> Holders;
  // Without AwaitWaiting, all six helpers start at once instead of one after another.
  for (int I = 0; I < 6; ++I) Holders.push_back(std::make_unique<fvtest::TMutexHolder>(Name.Name(), 20, false));
  // They race to create the fresh mutex; a second initialisation or a waiter on an
  // uninitialised one would show as a failed wait (exit status 3) or a hang.
  for (auto& H : Holders) {
    // Each helper must write W, L and R in that order and exit with status 0.
    EXPECT_EQ(H->Read(10000), 'W');
    EXPECT_EQ(H->Read(10000), 'L');
    EXPECT_EQ(H->Read(10000), 'R');
    const int Status = H->Wait();
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
}

TEST(NamedMutex, TakesOverWhatACreatorLeftThatDiedBeforeInitialising) {
  for (off_t LeftSize : {off_t{0}, off_t{4096}}) {
    fvtest::TTestMutexName Name;
    const std::string Shm = TMutex::SharedMemoryName(Name.Name());
    // Leaves a shared-memory object of size 0 or 4096 that no TMutex has set up, as a creator that
    // died early would.
    const int Fd = shm_open(Shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(ftruncate(Fd, LeftSize), 0);
    close(Fd);
    TMutex M(Name.Name());
    // Opening the name must take that object over and produce a working mutex.
    ASSERT_EQ(M.WaitFor(1000), TWaitResult::wrSignaled) << LeftSize;
    fvtest::TMutexHolder Other(Name.Name(), 0);
    // Zero within 300 ms means no "L" arrived: the other process is still waiting.
    EXPECT_EQ(Other.Read(300), 0) << "held here, so the other process waits";
    M.Release();
    EXPECT_EQ(Other.Read(10000), 'L');
  }
}

TEST(SystemCalls, ComIsANoOpAndMovesNeverReplace) {
  // COM initialisation only reports S_OK.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
  fvtest::TTempDir Dir;
  rtl::WriteFileBytes(Dir / "a", "A");
  rtl::WriteFileBytes(Dir / "b", "B");
  // MoveFileW refuses an existing target and leaves it untouched; to a free name it moves the
  // file.
  EXPECT_FALSE(MoveFileW(Dir / "a", Dir / "b"));
  EXPECT_EQ(rtl::ReadFileBytes(Dir / "b"), "B");
  EXPECT_TRUE(MoveFileW(Dir / "a", Dir / "c"));
  EXPECT_EQ(rtl::ReadFileBytes(Dir / "c"), "A");
  EXPECT_FALSE(rtl::FileExists(Dir / "a"));
  testing::internal::CaptureStderr();
  OutputDebugStringA("Zeile ohne Ende");
  // The text reaches stderr exactly, with no line end added.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Zeile ohne Ende");
}
