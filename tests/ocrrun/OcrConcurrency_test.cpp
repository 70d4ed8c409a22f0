// Several processors at once, and a processor killed while it holds the named
// mutex. Each test gets a private /dev/shm, so the mutex it sees is its own and a
// mutex it abandons never reaches other tests.
#include "Lumetra.Pipeline.h"
#include "ProcessRunner.h"
#include "Processor_fixture.h"
#include "ScannedDocument_fixture.h"
#include "SysUtils.h"
#include "TestPaths.h"
#include "Windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <thread>

using ocrrun::ResultValue;
using ocrrun::TProcessorProcess;

namespace {

using TNames = std::vector<std::string>;

// Gives this process a mount namespace of its own and makes all mounts private, so nothing mounted
// here propagates back. It then mounts a fresh tmpfs on /dev/shm, which processors started later
// inherit. Any failing step returns false, as happens without the needed privileges.
bool IsolateSharedMemory() {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/dev/shm", "tmpfs", 0, nullptr) == 0;
}

class OcrConcurrencyTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Without isolation the test is skipped, so a real shared mutex is never touched.
    if (!IsolateSharedMemory()) GTEST_SKIP() << "needs a private /dev/shm (run as root)";
  }
  std::string Job(const std::string& Name, int Pages) {
    const std::string Path = Dir / Name;
    rtl::ForceDirectories(Path);
    ocrrun::WriteScannedDocument(Path + "/input.pdf", Pages);
    return Path;
  }
  fvtest::TTempDir Dir;
};

// All three processors are started before any is waited for, so they run together. Each must exit
// 0 with a non-empty ocr.pdf and no leftovers.
TEST_F(OcrConcurrencyTest, ProcessorsStartedTogetherAllSucceed) {
  std::vector<std::string> Jobs;
  std::vector<std::unique_ptr<TProcessorProcess>> Processes;
  for (int i = 0; i < 3; ++i) {
    Jobs.push_back(Job("job" + std::to_string(i), 1));
    Processes.push_back(std::make_unique<TProcessorProcess>(TNames{"-workdir=" + Jobs.back(), "-ocr=1"}));
  }
  for (size_t i = 0; i < Jobs.size(); ++i) {
    EXPECT_EQ(Processes[i]->Wait(), 0) << ResultValue(Jobs[i], "Message");
    EXPECT_GT(rtl::FileSize(Jobs[i] + "/ocr.pdf"), 0);
    EXPECT_EQ(ocrrun::Leftovers(Jobs[i]), TNames{});
  }
}

// True once the named mutex is held by someone else; a free mutex is let go again.
bool MutexHeldElsewhere() {
  winapi::TMutex Mutex(Lumetra::Pipeline::IEVisionMutexName);
  // A zero timeout probes without blocking. A timeout means another process holds the mutex.
  // Signaled or abandoned means the probe now owns it, so it is released at once to avoid holding
  // up the processor.
  switch (Mutex.WaitFor(0)) {
    case winapi::TWaitResult::wrTimeout: return true;
    case winapi::TWaitResult::wrSignaled:
    case winapi::TWaitResult::wrAbandoned: Mutex.Release(); return false;
    default: return false;
  }
}

// Polls every 5 ms, for at most 120 s, until the four-page job holds the mutex. It then kills the
// job so the mutex is abandoned, and Wait reports 128 + SIGKILL.
TEST_F(OcrConcurrencyTest, KilledProcessorMakesTheNextJobFailOnceThenOcrWorksAgain) {
  const std::string Killed = Job("killed", 4);
  {
    TProcessorProcess Processor({"-workdir=" + Killed, "-ocr=1"});
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!MutexHeldElsewhere()) {
      ASSERT_LT(std::chrono::steady_clock::now(), Deadline) << "the processor never took the mutex";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Processor.Kill();
    EXPECT_EQ(Processor.Wait(), 128 + SIGKILL);
  }

  const std::string Next = Job("next", 1);
  // The next job finds the abandoned mutex, exits 1 with the message and leaves nothing behind.
  // The job after it exits 0, so the failure happens only once.
  EXPECT_EQ(fvtest::RunProcessor({"-workdir=" + Next, "-ocr=1"}), 1);
  const std::string Message = ResultValue(Next, "Message");
  EXPECT_NE(Message.find("Die vorherige OCR-Verarbeitung wurde unerwartet beendet. Den OCR-Auftrag bitte erneut "
                         "starten."),
            std::string::npos)
      << Message;
  EXPECT_EQ(ocrrun::Leftovers(Next), TNames{});

  const std::string After = Job("after", 1);
  EXPECT_EQ(fvtest::RunProcessor({"-workdir=" + After, "-ocr=1"}), 0) << ResultValue(After, "Message");
}

}  // namespace
