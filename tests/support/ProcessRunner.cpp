/*
 * Starts a program with posix_spawn under the current environment. It then polls the child every
 * 20 ms with a non-blocking wait until the child ends or the deadline passes, and turns the wait
 * status into an exit code.
 */
#include "ProcessRunner.h"

#include "TestPaths.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace fvtest {

int RunProgram(const std::string& Program, const std::vector<std::string>& Args, int TimeoutSeconds) {
  std::vector<std::string> Strings{Program};
  Strings.insert(Strings.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  // Argv points into Strings, so Strings must stay alive until posix_spawn has run.
  for (std::string& S : Strings) Argv.push_back(S.data());
  Argv.push_back(nullptr);

  pid_t Pid = 0;
  if (posix_spawn(&Pid, Program.c_str(), nullptr, nullptr, Argv.data(), environ) != 0) return -1;

  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
  int Status = 0;
  for (;;) {
    const pid_t R = waitpid(Pid, &Status, WNOHANG);
    if (R == Pid) break;
    if (R < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Pid, SIGKILL);
      // The blocking wait after SIGKILL reaps the killed child, so no zombie is left behind.
      waitpid(Pid, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

int RunProcessor(const std::vector<std::string>& Args, int TimeoutSeconds) {
  return RunProgram(ProgramFile(), Args, TimeoutSeconds);
}

}  // namespace fvtest
