// The named mutex: a robust, process-shared pthread mutex in a POSIX shared-memory
// object of the user. The object is made and initialised under an flock of its
// file, so processes that start together initialise it exactly once, and one that
// died while initialising leaves it for the next (its flock ends with it).
#include "Windows.h"

#include "SysUtils.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winapi {

namespace {

constexpr uint32_t ReadyMark = 0x46564D31;  // "FVM1": the mutex below is initialised

struct TSharedMutex {
  std::atomic<uint32_t> Ready;
  pthread_mutex_t Mutex;
};

// Closes the descriptor unless released; for the failure paths of opening.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
};

void InitialiseMutex(TSharedMutex& Shared) {
  pthread_mutexattr_t Attr;
  int Err = pthread_mutexattr_init(&Attr);
  if (Err) rtl::RaiseLastOSError(Err);
  Err = pthread_mutexattr_setpshared(&Attr, PTHREAD_PROCESS_SHARED);
  if (!Err) Err = pthread_mutexattr_setrobust(&Attr, PTHREAD_MUTEX_ROBUST);
  if (!Err) Err = pthread_mutexattr_settype(&Attr, PTHREAD_MUTEX_RECURSIVE);
  if (!Err) Err = pthread_mutex_init(&Shared.Mutex, &Attr);
  pthread_mutexattr_destroy(&Attr);
  if (Err) rtl::RaiseLastOSError(Err);
  Shared.Ready.store(ReadyMark, std::memory_order_release);
}

}  // namespace

struct TMutex::TState {
  int Fd = -1;
  TSharedMutex* Shared = nullptr;
};

std::string TMutex::SharedMemoryName(const std::string& Name) {
  std::string Base = Name;
  if (rtl::StartsText("Local\\", Base)) Base.erase(0, 6);
  for (char& C : Base) {
    const bool Keep = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
                      C == '.' || C == '_' || C == '-';
    if (!Keep) C = '_';
  }
  return "/fv-" + std::to_string(getuid()) + "-" + Base;
}

TMutex::TMutex(const std::string& Name) : FState(std::make_unique<TState>()) {
  const std::string ShmName = SharedMemoryName(Name);
  TFd File;
  File.Fd = shm_open(ShmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (File.Fd < 0) rtl::RaiseLastOSError();
  // Another user's object under our name is never used.
  struct stat St{};
  if (fstat(File.Fd, &St) != 0) rtl::RaiseLastOSError();
  if (St.st_uid != getuid()) rtl::RaiseLastOSError(EACCES);

  while (flock(File.Fd, LOCK_EX) != 0)
    if (errno != EINTR) rtl::RaiseLastOSError();
  struct TUnlock {
    int Fd;
    ~TUnlock() { flock(Fd, LOCK_UN); }
  } Unlock{File.Fd};

  if (fstat(File.Fd, &St) != 0) rtl::RaiseLastOSError();
  if (St.st_size < static_cast<off_t>(sizeof(TSharedMutex)) &&
      ftruncate(File.Fd, sizeof(TSharedMutex)) != 0)
    rtl::RaiseLastOSError();
  void* Map = mmap(nullptr, sizeof(TSharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, File.Fd, 0);
  if (Map == MAP_FAILED) rtl::RaiseLastOSError();
  auto* Shared = static_cast<TSharedMutex*>(Map);
  if (Shared->Ready.load(std::memory_order_acquire) != ReadyMark) {
    try {
      InitialiseMutex(*Shared);
    } catch (...) {
      munmap(Map, sizeof(TSharedMutex));
      throw;
    }
  }
  FState->Shared = Shared;
  FState->Fd = File.Fd;
  File.Fd = -1;
}

TMutex::~TMutex() {
  if (!FState || !FState->Shared) return;
  // Unmapping a mutex that this thread still holds would leave it locked for good
  // (its robust-list entry points into the gone mapping): give it up first.
  while (pthread_mutex_unlock(&FState->Shared->Mutex) == 0) {
  }
  munmap(FState->Shared, sizeof(TSharedMutex));
  close(FState->Fd);
}

TWaitResult TMutex::WaitFor(uint32_t TimeoutMs) {
  pthread_mutex_t* M = &FState->Shared->Mutex;
  int Err;
  if (TimeoutMs == INFINITE) {
    Err = pthread_mutex_lock(M);
  } else if (TimeoutMs == 0) {
    Err = pthread_mutex_trylock(M);
    if (Err == EBUSY) Err = ETIMEDOUT;
  } else {
    timespec Deadline{};
    clock_gettime(CLOCK_REALTIME, &Deadline);
    Deadline.tv_sec += TimeoutMs / 1000;
    Deadline.tv_nsec += static_cast<long>(TimeoutMs % 1000) * 1000000L;
    if (Deadline.tv_nsec >= 1000000000L) {
      Deadline.tv_sec += 1;
      Deadline.tv_nsec -= 1000000000L;
    }
    Err = pthread_mutex_timedlock(M, &Deadline);
  }
  switch (Err) {
    case 0:
      return TWaitResult::wrSignaled;
    case ETIMEDOUT:
      return TWaitResult::wrTimeout;
    case EOWNERDEAD:
      // The holder ended without releasing: we own it now, in a usable state.
      if (pthread_mutex_consistent(M) != 0) return TWaitResult::wrError;
      return TWaitResult::wrAbandoned;
    default:
      return TWaitResult::wrError;
  }
}

void TMutex::Release() {
  const int Err = pthread_mutex_unlock(&FState->Shared->Mutex);
  if (Err) rtl::RaiseLastOSError(Err);
}

}  // namespace winapi
