// The named mutex: a robust, process-shared pthread mutex in a POSIX shared-memory
// object of the user, with a line of waiters beside it, so that the mutex goes to
// the waiters in the order in which they began to wait (a plain mutex lets the
// thread that just released it take it straight back, and a waiting process may
// starve). The object is made and initialised under an flock of its file, so
// processes that start together initialise it exactly once, and one that died
// while initialising leaves it for the next (its flock ends with it).
//
// The line: each waiter takes a ticket and holds a robust "alive" mutex of its
// slot while it waits. Only the first live waiter in line goes for the mutex
// itself; the others sleep on a futex word that changes whenever a waiter leaves
// the line. A waiter that died in line is found by its abandoned alive mutex and
// its slot freed. A holder that dies leaves the mutex itself abandoned, which the
// next waiter sees once.
#include "TMutex.Native.h"
#include "Windows.h"

#include "SysUtils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace winapi {

namespace {

using native::MutexCalls;
using TSteadyClock = std::chrono::steady_clock;

constexpr uint32_t ReadyMark = 0x46564D32;  // "FVM2": the state below is initialised
// More waiters than slots wait without a place in line.
constexpr int WaiterSlots = 64;
// A waiter that is not first in line looks again at least this often, so that one
// that died in line holds up the others only briefly.
constexpr int RecheckMs = 50;

struct TWaiterSlot {
  pthread_mutex_t Alive;         // held by the waiter while it stands in line
  std::atomic<uint64_t> Ticket;  // its place in line; 0 = slot free
};

struct TSharedMutex {
  std::atomic<uint32_t> Ready;
  pthread_mutex_t Mutex;  // the named mutex itself (recursive)
  pthread_mutex_t Line;   // guards joining, leaving and reading the line
  std::atomic<uint64_t> NextTicket;
  std::atomic<uint32_t> LineChanged;  // futex word: changes whenever a waiter leaves the line
  TWaiterSlot Waiters[WaiterSlots];
};

int InitRobust(pthread_mutex_t& M, int Type) {
  pthread_mutexattr_t Attr;
  int Err = pthread_mutexattr_init(&Attr);
  if (Err) return Err;
  Err = pthread_mutexattr_setpshared(&Attr, PTHREAD_PROCESS_SHARED);
  if (!Err) Err = pthread_mutexattr_setrobust(&Attr, PTHREAD_MUTEX_ROBUST);
  if (!Err) Err = pthread_mutexattr_settype(&Attr, Type);
  if (!Err) Err = pthread_mutex_init(&M, &Attr);
  pthread_mutexattr_destroy(&Attr);
  return Err;
}

void InitialiseMutex(TSharedMutex& Shared) {
  int Err = InitRobust(Shared.Mutex, PTHREAD_MUTEX_RECURSIVE);
  if (!Err) Err = InitRobust(Shared.Line, PTHREAD_MUTEX_NORMAL);
  for (TWaiterSlot& Slot : Shared.Waiters) {
    if (!Err) Err = InitRobust(Slot.Alive, PTHREAD_MUTEX_NORMAL);
    Slot.Ticket.store(0);
  }
  if (Err) rtl::RaiseLastOSError(Err);
  Shared.NextTicket.store(0);
  Shared.LineChanged.store(0);
  Shared.Ready.store(ReadyMark, std::memory_order_release);
}

// Takes a robust mutex without waiting; one left by a dead holder is taken over.
bool TryTakeOver(pthread_mutex_t& M) {
  const int Err = MutexCalls().TryLock(&M);
  if (Err == EOWNERDEAD) return MutexCalls().Consistent(&M) == 0;
  return Err == 0;
}

// Holds the line's lock for one look at the line or one change of it. A holder
// that died under it may have left a slot half made: First frees such a slot as
// stale. Should the lock be unusable, the line is not kept: no order, but no
// failure either.
class TLineLock {
public:
  explicit TLineLock(TSharedMutex& S) : FS(S) {
    const int Err = MutexCalls().Lock(&FS.Line);
    FHeld = Err == 0 || (Err == EOWNERDEAD && MutexCalls().Consistent(&FS.Line) == 0);
  }
  ~TLineLock() {
    if (FHeld) MutexCalls().Unlock(&FS.Line);
  }
  TLineLock(const TLineLock&) = delete;
  TLineLock& operator=(const TLineLock&) = delete;
  bool Held() const { return FHeld; }

private:
  TSharedMutex& FS;
  bool FHeld = false;
};

void LineChanged(TSharedMutex& S) {
  S.LineChanged.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&S.LineChanged), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void SleepUntilLineChanges(TSharedMutex& S, uint32_t Seen, std::chrono::milliseconds For) {
  const auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(For).count();
  timespec Timeout{static_cast<time_t>(Ns / 1000000000), static_cast<long>(Ns % 1000000000)};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&S.LineChanged), FUTEX_WAIT, Seen, &Timeout, nullptr, 0);
}

// The calling thread's place in line, from joining until it leaves.
class TPlaceInLine {
public:
  explicit TPlaceInLine(TSharedMutex& S) : FS(S) {
    TLineLock Lock(S);
    for (int I = 0; Lock.Held() && I < WaiterSlots; ++I) {
      TWaiterSlot& Slot = S.Waiters[I];
      if (Slot.Ticket.load() != 0 || !TryTakeOver(Slot.Alive)) continue;
      FTicket = S.NextTicket.fetch_add(1) + 1;
      Slot.Ticket.store(FTicket);
      FSlot = I;
      return;
    }
  }
  ~TPlaceInLine() {
    if (FSlot < 0) return;
    {
      TLineLock Lock(FS);
      FS.Waiters[FSlot].Ticket.store(0);
      MutexCalls().Unlock(&FS.Waiters[FSlot].Alive);
    }
    LineChanged(FS);
  }
  TPlaceInLine(const TPlaceInLine&) = delete;
  TPlaceInLine& operator=(const TPlaceInLine&) = delete;

  // True when no live waiter stands before this one; frees the slots of dead ones.
  bool First() {
    if (FSlot < 0) return true;  // no place in line: no order to keep
    bool First = true, Freed = false;
    {
      TLineLock Lock(FS);
      if (!Lock.Held()) return true;
      for (TWaiterSlot& Slot : FS.Waiters) {
        const uint64_t Ticket = Slot.Ticket.load();
        if (Ticket == 0 || Ticket >= FTicket) continue;
        if (!TryTakeOver(Slot.Alive)) {
          First = false;  // its waiter is alive
          continue;
        }
        Slot.Ticket.store(0);
        MutexCalls().Unlock(&Slot.Alive);
        Freed = true;
      }
    }
    if (Freed) LineChanged(FS);
    return First;
  }

private:
  TSharedMutex& FS;
  int FSlot = -1;
  uint64_t FTicket = 0;
};

// One mapping per name and process, shared by every TMutex of that name in the
// process: the mutex then has one address here, and the owning thread with its
// recursion count can be kept beside it.
struct TMapping {
  std::string ShmName;
  int Fd = -1;
  TSharedMutex* Shared = nullptr;
  std::atomic<pid_t> OwnerTid{0};  // the thread of this process that owns it, or 0
  int Count = 0;                   // touched by the owner only
  native::TSanitizerView Sanitizer;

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
    Sanitizer.BeforeUnlock();
    const int Err = MutexCalls().Unlock(&Shared->Mutex);
    Sanitizer.AfterUnlock();
    return Err;
  }

  // Takes the mutex itself; Deadline empty = no time limit. EOWNERDEAD counts as taken.
  int Lock(const TSteadyClock::time_point* Deadline) {
    pthread_mutex_t* M = &Shared->Mutex;
    Sanitizer.BeforeLock();
    int Err;
    if (!Deadline) {
      Err = MutexCalls().Lock(M);
    } else {
      const auto Left = std::max(TSteadyClock::duration::zero(), *Deadline - TSteadyClock::now());
      if (Left == TSteadyClock::duration::zero()) {
        Err = MutexCalls().TryLock(M);
        if (Err == EBUSY) Err = ETIMEDOUT;
      } else {
        timespec At{};
        clock_gettime(CLOCK_REALTIME, &At);
        const auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Left).count();
        At.tv_sec += static_cast<time_t>(Ns / 1000000000);
        At.tv_nsec += static_cast<long>(Ns % 1000000000);
        if (At.tv_nsec >= 1000000000L) {
          At.tv_sec += 1;
          At.tv_nsec -= 1000000000L;
        }
        Err = MutexCalls().TimedLock(M, &At);
      }
    }
    Sanitizer.AfterLock(Err);
    return Err;
  }

  // Waits in line, then takes the mutex itself.
  int LockInTurn(uint32_t TimeoutMs) {
    const bool Unlimited = TimeoutMs == INFINITE;
    const auto Deadline = TSteadyClock::now() + std::chrono::milliseconds(Unlimited ? 0 : TimeoutMs);
    TPlaceInLine Place(*Shared);
    for (;;) {
      const uint32_t Seen = Shared->LineChanged.load();
      if (Place.First()) return Lock(Unlimited ? nullptr : &Deadline);
      auto Sleep = std::chrono::milliseconds(RecheckMs);
      if (!Unlimited) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TSteadyClock::now());
        if (Left <= std::chrono::milliseconds::zero()) return ETIMEDOUT;
        Sleep = std::min(Sleep, Left);
      }
      SleepUntilLineChanges(*Shared, Seen, Sleep);
    }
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
  return "/fv2-" + std::to_string(getuid()) + "-" + Base;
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
  const pid_t Me = gettid();
  // The owner takes it again at once; everyone else waits for their turn.
  const bool Owner = Map.OwnerTid.load() == Me;
  const int Err = Owner ? Map.Lock(nullptr) : Map.LockInTurn(TimeoutMs);
  TWaitResult Result;
  switch (Err) {
    case 0: Result = TWaitResult::wrSignaled; break;
    case EOWNERDEAD:
      // The holder ended without releasing: we own it now; make it usable again.
      if (MutexCalls().Consistent(&Map.Shared->Mutex) != 0) {
        Map.Unlock();
        return TWaitResult::wrError;
      }
      Result = TWaitResult::wrAbandoned;
      break;
    case ETIMEDOUT: return TWaitResult::wrTimeout;
    default: return TWaitResult::wrError;
  }
  if (Result == TWaitResult::wrSignaled && Owner) {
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
