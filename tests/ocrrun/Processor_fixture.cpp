/*
 * Runs the processor binary as a forked child that writes its stdout and stderr to a log, and
 * checks what a job leaves behind. The constructor forks and execs at once. Wait reaps the child
 * once and keeps its status in FStatus, which Kill and the destructor read so that a reaped pid is
 * never signalled.
 */
#include "Processor_fixture.h"

#include "Classes.h"
#include "PdfFixtures.h"
#include "SysUtils.h"
#include "TestPaths.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace ocrrun {

TProcessorProcess::TProcessorProcess(const std::vector<std::string>& Args, const std::string& LogFile,
                                     const std::string& Program) {
  std::vector<std::string> Argv{Program.empty() ? fvtest::ProgramFile() : Program};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> CArgs;
  // CArgs points into the strings of Argv, so Argv must outlive execv; both are built before fork.
  for (std::string& A : Argv) CArgs.push_back(A.data());
  CArgs.push_back(nullptr);
  const std::string Log = LogFile.empty() ? "/dev/null" : LogFile;

  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    // Appends, so processes can share one log; if open fails the child keeps the parent's output.
    const int Fd = open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (Fd >= 0) {
      dup2(Fd, STDOUT_FILENO);
      dup2(Fd, STDERR_FILENO);
    }
    execv(CArgs[0], CArgs.data());
    // Reached only when execv fails, so Wait reports 127; _exit skips the atexit handlers and
    // stdio flushes copied from the parent.
    _exit(127);
  }
}

TProcessorProcess::~TProcessorProcess() {
  if (FStatus == -1 && FPid > 0) {
    Kill();
    Wait();
  }
}

int TProcessorProcess::Wait() {
  if (FStatus == -1) {
    int Status = 0;
    while (waitpid(FPid, &Status, 0) < 0)
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    // For example, a child ended by SIGKILL (9) gives 128 + 9 = 137.
    FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  return FStatus;
}

void TProcessorProcess::Kill() {
  if (FStatus == -1) kill(FPid, SIGKILL);
}

std::string ResultValue(const std::string& JobDir, const std::string& Key) {
  rtl::TStringList Lines;
  Lines.LoadFromFile(rtl::JoinPath(JobDir, "result.txt"));
  return Lines.Values(Key);
}

std::vector<std::string> Leftovers(const std::string& Dir) {
  std::vector<std::string> Found;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
    const std::string Name = Entry.path().filename().string();
    // "out.tmp.pdf" matches through its last 8 characters; a name of exactly ".tmp.pdf" does not,
    // because the size must exceed 8.
    if (Name.rfind("Lumetra_", 0) == 0 || (Name.size() > 8 && Name.substr(Name.size() - 8) == ".tmp.pdf"))
      Found.push_back(Name);
  }
  return Found;
}

bool FilesEqual(const std::string& A, const std::string& B) { return rtl::ReadFileBytes(A) == rtl::ReadFileBytes(B); }

}  // namespace ocrrun
