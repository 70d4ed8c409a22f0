// The C library calls that drive the named mutex, and what the thread sanitizer
// is told about it. Only TMutex.Native.cpp knows whether the program is built
// with the thread sanitizer; without it the table holds the plain functions and
// the sanitizer view does nothing.
#pragma once

#include <memory>
#include <pthread.h>
#include <time.h>

namespace winapi::native {

struct TMutexCalls {
  int (*Lock)(pthread_mutex_t*);
  int (*TryLock)(pthread_mutex_t*);
  int (*TimedLock)(pthread_mutex_t*, const timespec*);
  int (*Unlock)(pthread_mutex_t*);
  int (*Consistent)(pthread_mutex_t*);
};

const TMutexCalls& MutexCalls();

// The sanitizer's picture of one named mutex of this process. The sanitizer's
// own view of the pthread calls loses track of a robust mutex whose owner died,
// so the mutex is described to it by annotations: a lock attempt with its
// outcome (an abandoned mutex gets a new identity, since its dead owner never let
// go), and an unlock.
class TSanitizerView {
public:
  TSanitizerView();
  ~TSanitizerView();
  TSanitizerView(const TSanitizerView&) = delete;
  TSanitizerView& operator=(const TSanitizerView&) = delete;
  void BeforeLock();
  void AfterLock(int Err);  // Err: the lock call's answer; 0 and EOWNERDEAD mean taken
  void BeforeUnlock();
  void AfterUnlock();

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace winapi::native
