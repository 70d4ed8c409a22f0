// Runs this test binary again as a helper process that takes a named mutex.
#pragma once

#include <string>
#include <sys/types.h>

namespace fvtest {

// A mutex name of its own per test, removed again afterwards, so that tests never
// meet the processor's real mutex or each other.
class TTestMutexName {
public:
  TTestMutexName();
  ~TTestMutexName();
  const std::string& Name() const { return FName; }

private:
  std::string FName;
};

// The helper opens the mutex, writes "W" and waits for it; once it holds it, it
// writes "L", then either releases it after HoldMs ("R" written just before the
// release) or, with HoldMs < 0, keeps it until it is killed. With AwaitWaiting
// the constructor returns once the helper has written "W" (and takes that "W");
// without, it returns at once.
class TMutexHolder {
public:
  TMutexHolder(const std::string& MutexName, int HoldMs, bool AwaitWaiting = true);
  ~TMutexHolder();
  TMutexHolder(const TMutexHolder&) = delete;
  TMutexHolder& operator=(const TMutexHolder&) = delete;
  // The next byte of the helper's output, or 0 at its end or after TimeoutMs.
  char Read(int TimeoutMs);
  void Kill();
  int Wait();  // the exit status as waitpid reports it

private:
  pid_t FPid = -1;
  int FOut = -1;
};

}  // namespace fvtest
