// Runs the processor program as a process on job directories and reads what it
// leaves there.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace ocrrun {

// One started processor; killed and reaped when it goes, if still running.
class TProcessorProcess {
public:
  // Args follow the program name; the process's output goes to LogFile (or is dropped).
  explicit TProcessorProcess(const std::vector<std::string>& Args, const std::string& LogFile = "",
                             const std::string& Program = "");
  ~TProcessorProcess();
  TProcessorProcess(const TProcessorProcess&) = delete;
  TProcessorProcess& operator=(const TProcessorProcess&) = delete;
  // The exit code; 128 + signal number when a signal ended it.
  int Wait();
  void Kill();
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
  int FStatus = -1;
};

// Starts the processor, waits for it and answers its exit code.
int RunProcessor(const std::vector<std::string>& Args);

// The value of Key in the job's "result.txt" (empty when absent).
std::string ResultValue(const std::string& JobDir, const std::string& Key);

// Entries of Dir that a finished OCR run must not leave: "Lumetra_*" folders and
// files, "*.tmp.pdf".
std::vector<std::string> Leftovers(const std::string& Dir);

bool FilesEqual(const std::string& A, const std::string& B);

}  // namespace ocrrun
