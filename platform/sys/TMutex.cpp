// The named mutex: a robust, process-shared pthread mutex in a POSIX shared-memory
// object of the user. The object is made and initialised under an flock of its
// file, so processes that start together initialise it exactly once, and one that
// died while initialising leaves it for the next (its flock ends with it).
#include "Windows.h"

#include "SysUtils.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define FV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FV_TSAN 1
#endif
#endif
#ifdef FV_TSAN
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#endif

namespace winapi {

namespace {

#ifdef FV_TSAN
// The thread sanitizer's own view of the pthread calls loses track of a robust
// mutex whose owner died, so under it the mutex is driven through the C library's
// functions directly and described to the sanitizer by annotations instead.
struct TNativeMutexCalls {
  decltype(&pthread_mutex_lock) Lock;
  decltype(&pthread_mutex_trylock) TryLock;
  decltype(&pthread_mutex_timedlock) TimedLock;
  decltype(&pthread_mutex_unlock) Unlock;
};

const TNativeMutexCalls& Native() {
  static const TNativeMutexCalls Calls = [] {
    void* Libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    auto Find = [Libc](const char* Name) {
      void* F = Libc ? dlsym(Libc, Name) : nullptr;
      if (!F) std::abort();
      return F;
    };
    return TNativeMutexCalls{reinterpret_cast<decltype(&pthread_mutex_lock)>(Find("pthread_mutex_lock")),
                             reinterpret_cast<decltype(&pthread_mutex_trylock)>(Find("pthread_mutex_trylock")),
                             reinterpret_cast<decltype(&pthread_mutex_timedlock)>(Find("pthread_mutex_timedlock")),
                             reinterpret_cast<decltype(&pthread_mutex_unlock)>(Find("pthread_mutex_unlock"))};
  }();
  return Calls;
}
#define FV_MUTEX_LOCK Native().Lock
#define FV_MUTEX_TRYLOCK Native().TryLock
#define FV_MUTEX_TIMEDLOCK Native().TimedLock
#define FV_MUTEX_UNLOCK Native().Unlock
#else
#define FV_MUTEX_LOCK pthread_mutex_lock
#define FV_MUTEX_TRYLOCK pthread_mutex_trylock
#define FV_MUTEX_TIMEDLOCK pthread_mutex_timedlock
#define FV_MUTEX_UNLOCK pthread_mutex_unlock
#endif

constexpr uint32_t ReadyMark = 0x46564D31;  // "FVM1": the mutex below is initialised

struct TSharedMutex {
  std::atomic<uint32_t> Ready;
  pthread_mutex_t Mutex;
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

// One mapping per name and process, shared by every TMutex of that name in the
// process: the mutex then has one address here, and the owning thread with its
// recursion count can be kept beside it.
struct TMapping {
  std::string ShmName;
  int Fd = -1;
  TSharedMutex* Shared = nullptr;
  std::atomic<pid_t> OwnerTid{0};  // the thread of this process that owns it, or 0
  int Count = 0;                   // touched by the owner only
#ifdef FV_TSAN
  // What the thread sanitizer takes for the mutex: an identity of our own,
  // renewed whenever the mutex is found abandoned (its dead owner never let go).
  std::atomic<char*> TsanIdentity{nullptr};
  std::vector<std::unique_ptr<char>> TsanIdentities;  // touched by the owner only
#endif

  TMapping() { RenewTsanIdentity(); }
  ~TMapping() {
    if (Shared) {
      // Unmapping a mutex that is still held would leave it locked for good (the
      // holder's robust-list entry points into the gone mapping): give it up first.
      if (OwnerTid.load() == gettid())
        while (Count-- > 0) Unlock();
      munmap(Shared, sizeof(TSharedMutex));
    }
    if (Fd >= 0) close(Fd);
  }

  int Unlock() {
#ifdef FV_TSAN
    char* Id = TsanIdentity.load();
    __tsan_mutex_pre_unlock(Id, 0);
    const int Err = FV_MUTEX_UNLOCK(&Shared->Mutex);
    __tsan_mutex_post_unlock(Id, 0);
    return Err;
#else
    return FV_MUTEX_UNLOCK(&Shared->Mutex);
#endif
  }

  void BeforeLock() {
#ifdef FV_TSAN
    __tsan_mutex_pre_lock(TsanIdentity.load(), __tsan_mutex_try_lock);
#endif
  }

  // Err is the native lock's answer; EOWNERDEAD counts as taken.
  void AfterLock([[maybe_unused]] int Err) {
#ifdef FV_TSAN
    if (Err == EOWNERDEAD) RenewTsanIdentity();
    const bool Taken = Err == 0 || Err == EOWNERDEAD;
    __tsan_mutex_post_lock(TsanIdentity.load(), __tsan_mutex_try_lock | (Taken ? 0 : __tsan_mutex_try_lock_failed), 0);
#endif
  }

  void RenewTsanIdentity() {
#ifdef FV_TSAN
    TsanIdentities.push_back(std::make_unique<char>());
    TsanIdentity.store(TsanIdentities.back().get());
#endif
  }
};

std::shared_ptr<TMapping> OpenMapping(const std::string& ShmName) {
  auto Mapping = std::make_shared<TMapping>();
  Mapping->ShmName = ShmName;
  const int Fd = Mapping->Fd = shm_open(ShmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) rtl::RaiseLastOSError();
  // Another user's object under our name is never used.
  struct stat St {};
  if (fstat(Fd, &St) != 0) rtl::RaiseLastOSError();
  if (St.st_uid != getuid()) rtl::RaiseLastOSError(EACCES);

  while (flock(Fd, LOCK_EX) != 0)
    if (errno != EINTR) rtl::RaiseLastOSError();
  struct TUnlock {
    int Fd;
    ~TUnlock() { flock(Fd, LOCK_UN); }
  } Unlock{Fd};

  if (fstat(Fd, &St) != 0) rtl::RaiseLastOSError();
  if (St.st_size < static_cast<off_t>(sizeof(TSharedMutex)) && ftruncate(Fd, sizeof(TSharedMutex)) != 0)
    rtl::RaiseLastOSError();
  void* Map = mmap(nullptr, sizeof(TSharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  if (Map == MAP_FAILED) rtl::RaiseLastOSError();
  Mapping->Shared = static_cast<TSharedMutex*>(Map);
  if (Mapping->Shared->Ready.load(std::memory_order_acquire) != ReadyMark) InitialiseMutex(*Mapping->Shared);
  return Mapping;
}

// The process's mappings by name; built on first use, so that a TMutex made
// during static initialisation finds it ready.
struct TRegistry {
  std::mutex Lock;
  std::map<std::string, std::weak_ptr<TMapping>> Mappings;
};

TRegistry& Registry() {
  static TRegistry Instance;
  return Instance;
}

std::shared_ptr<TMapping> AcquireMapping(const std::string& ShmName) {
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Lock(R.Lock);
  if (auto Existing = R.Mappings[ShmName].lock()) return Existing;
  auto Mapping = OpenMapping(ShmName);
  R.Mappings[ShmName] = Mapping;
  return Mapping;
}

}  // namespace

struct TMutex::TState {
  std::shared_ptr<TMapping> Mapping;
};

std::string TMutex::SharedMemoryName(const std::string& Name) {
  std::string Base = Name;
  if (rtl::StartsText("Local\\", Base)) Base.erase(0, 6);
  for (char& C : Base) {
    const bool Keep =
        (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' || C == '_' || C == '-';
    if (!Keep) C = '_';
  }
  return "/fv-" + std::to_string(getuid()) + "-" + Base;
}

TMutex::TMutex(const std::string& Name) : FState(std::make_unique<TState>()) {
  FState->Mapping = AcquireMapping(SharedMemoryName(Name));
}

TMutex::~TMutex() {
  // The last handle of the process drops the mapping under the registry's lock,
  // so that a TMutex being made meanwhile never picks up a dying mapping.
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Lock(R.Lock);
  const std::string ShmName = FState->Mapping->ShmName;
  FState->Mapping.reset();
  auto It = R.Mappings.find(ShmName);
  if (It != R.Mappings.end() && It->second.expired()) R.Mappings.erase(It);
}

TWaitResult TMutex::WaitFor(uint32_t TimeoutMs) {
  TMapping& Map = *FState->Mapping;
  pthread_mutex_t* M = &Map.Shared->Mutex;
  int Err;
  Map.BeforeLock();
  if (TimeoutMs == INFINITE) {
    Err = FV_MUTEX_LOCK(M);
  } else if (TimeoutMs == 0) {
    Err = FV_MUTEX_TRYLOCK(M);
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
    Err = FV_MUTEX_TIMEDLOCK(M, &Deadline);
  }
  Map.AfterLock(Err);
  TWaitResult Result;
  switch (Err) {
    case 0: Result = TWaitResult::wrSignaled; break;
    case EOWNERDEAD:
      // The holder ended without releasing: we own it now; make it usable again.
      if (pthread_mutex_consistent(M) != 0) {
        Map.Unlock();
        return TWaitResult::wrError;
      }
      Result = TWaitResult::wrAbandoned;
      break;
    case ETIMEDOUT: return TWaitResult::wrTimeout;
    default: return TWaitResult::wrError;
  }
  const pid_t Me = gettid();
  if (Result == TWaitResult::wrSignaled && Map.OwnerTid.load() == Me) {
    ++Map.Count;
  } else {
    // A previous owner in this process that died left its entry behind.
    Map.Count = 1;
    Map.OwnerTid.store(Me);
  }
  return Result;
}

void TMutex::Release() {
  TMapping& Map = *FState->Mapping;
  if (Map.OwnerTid.load() != gettid()) rtl::RaiseLastOSError(EPERM);
  if (--Map.Count == 0) Map.OwnerTid.store(0);
  const int Err = Map.Unlock();
  if (Err) rtl::RaiseLastOSError(Err);
}

}  // namespace winapi
