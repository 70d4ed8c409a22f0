// Starts the processor as a process that can be killed, and reads what it leaves
// in job directories.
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

// The value of Key in the job's "result.txt" (empty when absent).
std::string ResultValue(const std::string& JobDir, const std::string& Key);

// Entries of Dir that a finished OCR run must not leave: "Lumetra_*" folders and
// files, "*.tmp.pdf".
std::vector<std::string> Leftovers(const std::string& Dir);

bool FilesEqual(const std::string& A, const std::string& B);

}  // namespace ocrrun
