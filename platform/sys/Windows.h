// Operating-system stand-in: the named mutex shared between processes, COM
// initialisation (nothing to do on Linux), moving files and debug output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace winapi {

constexpr uint32_t INFINITE = 0xFFFFFFFF;

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// A mutex shared by every process of the same user that uses the same name (the
// Linux counterpart of a Windows session's "Local\" namespace), owned per thread.
// Built on a robust, process-shared POSIX mutex in shared memory: a holder that
// ends without releasing leaves it abandoned, which the next waiter sees once.
// Waiters get it in the order in which their waits began (a wait that times out
// gives up its place), so a thread that releases it and asks again at once comes
// after those already waiting, in whatever process they are.
class TMutex {
public:
  // Creates the mutex or opens the existing one; not owned after creation.
  // Raises rtl::EOSError when it can neither be created nor opened.
  explicit TMutex(const std::string& Name);
  ~TMutex();
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;
  // INFINITE waits without a time limit. A thread that owns the mutex may take it
  // again; it is free once Release has matched every successful wait.
  TWaitResult WaitFor(uint32_t TimeoutMs);
  void Release();  // raises rtl::EOSError when the calling thread does not own it
  // The shared-memory object behind a mutex name: "/fv2-<uid>-<name>", the "Local\"
  // prefix dropped and every character outside [A-Za-z0-9._-] replaced by "_".
  // The number is that of the object's layout: builds with another layout never
  // meet this one under the same name.
  static std::string SharedMemoryName(const std::string& Name);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

using HRESULT = int32_t;
constexpr uint32_t COINIT_MULTITHREADED = 0;
constexpr HRESULT S_OK = 0;
HRESULT CoInitializeEx(void* Reserved, uint32_t CoInit);
void CoUninitialize();

// Renames a file without replacing an existing target.
bool MoveFileW(const std::string& ExistingFileName, const std::string& NewFileName);

// Debug output goes to standard error, unchanged (no line end added).
void OutputDebugStringA(const char* Text);

}  // namespace winapi
