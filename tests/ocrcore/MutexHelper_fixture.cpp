/*
 * Lets a test run its own binary again as a helper process that holds a named mutex. At load, a
 * static initialiser reads an environment variable; when it is set, the process runs the helper
 * and exits before GoogleTest starts. TMutexHolder spawns /proc/self/exe with that variable set to
 * hold time and mutex name, then reads the helper's one-byte marks from a pipe on its stdout.
 */
#include "MutexHelper.h"

#include "Windows.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fvtest {

namespace {

constexpr const char* HelperVariable = "FVTEST_MUTEX_HELPER";  // "<hold ms> <mutex name>"

// In the helper process this runs before GoogleTest starts, and never returns.
[[noreturn]] void RunHelper(const char* Spec) {
  char* Rest = nullptr;
  // For "300 Local\\X", HoldMs is 300 and Rest points at the space, so the name starts one past
  // it.
  const long HoldMs = std::strtol(Spec, &Rest, 10);
  winapi::TMutex Mutex(std::string(Rest + 1));
  // Exit status 4 marks a failed write and 3 a failed wait; the tests expect 0.
  if (write(STDOUT_FILENO, "W", 1) != 1) _exit(4);
  const auto R = Mutex.WaitFor(winapi::INFINITE);
  // An abandoned mutex is owned just as a signalled one is.
  if (R != winapi::TWaitResult::wrSignaled && R != winapi::TWaitResult::wrAbandoned) _exit(3);
  if (write(STDOUT_FILENO, "L", 1) != 1) _exit(4);
  if (HoldMs < 0) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(HoldMs));
  // "R" goes out before the release, so whoever acquires next already finds it in the pipe.
  if (write(STDOUT_FILENO, "R", 1) != 1) _exit(4);
  Mutex.Release();
  _exit(0);
}

const bool HelperChecked = [] {
  if (const char* Spec = std::getenv(HelperVariable)) RunHelper(Spec);
  return true;
}();

std::atomic<int> NameCounter{0};

}  // namespace

TTestMutexName::TTestMutexName()
    : FName("Local\\FolivantTest." + std::to_string(getpid()) + "." + std::to_string(NameCounter++)) {}

TTestMutexName::~TTestMutexName() { shm_unlink(winapi::TMutex::SharedMemoryName(FName).c_str()); }

TMutexHolder::TMutexHolder(const std::string& MutexName, int HoldMs, bool AwaitWaiting) {
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  std::vector<std::string> Env;
  for (char** E = environ; *E; ++E) Env.emplace_back(*E);
  Env.push_back(std::string(HelperVariable) + "=" + std::to_string(HoldMs) + " " + MutexName);
  std::vector<char*> EnvP;
  for (auto& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  std::string Self = "/proc/self/exe";
  char* Argv[] = {Self.data(), nullptr};
  const int Err = posix_spawn(&FPid, "/proc/self/exe", &Actions, nullptr, Argv, EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  // The parent closes its write end, so Read sees end of file once the helper dies.
  close(Pipe[1]);
  if (Err != 0) {
    close(Pipe[0]);
    throw std::runtime_error("posix_spawn");
  }
  FOut = Pipe[0];
  if (AwaitWaiting && Read(10000) != 'W') throw std::runtime_error("mutex helper did not start");
}

TMutexHolder::~TMutexHolder() {
  if (FPid > 0) {
    Kill();
    Wait();
  }
  if (FOut >= 0) close(FOut);
}

char TMutexHolder::Read(int TimeoutMs) {
  pollfd P{FOut, POLLIN, 0};
  // Timeout, end of file and errors all give 0; a TimeoutMs of 0 only checks what is already
  // there.
  if (poll(&P, 1, TimeoutMs) <= 0) return 0;
  char C = 0;
  return read(FOut, &C, 1) == 1 ? C : 0;
}

void TMutexHolder::Kill() {
  // SIGKILL leaves the helper no chance to release, so a held mutex becomes abandoned.
  if (FPid > 0) kill(FPid, SIGKILL);
}

int TMutexHolder::Wait() {
  int Status = -1;
  if (FPid > 0) {
    // Retries on EINTR. Clearing FPid makes a second Wait return -1 and lets the destructor skip
    // the kill.
    while (waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }
  return Status;
}

}  // namespace fvtest
