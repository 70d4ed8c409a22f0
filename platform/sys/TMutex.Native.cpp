/*
 * Supplies the table of pthread mutex calls and the sanitizer's annotations. Under the thread
 * sanitizer, the table holds the C library's own functions, looked up with dlsym so that the
 * sanitizer's interceptors are skipped. TSanitizerView then reports each lock attempt and unlock
 * itself, keyed on an identity address of its own. Without the sanitizer, the table holds the
 * plain functions and every view method is empty.
 */
#include "TMutex.Native.h"

#include <cerrno>

#if defined(__SANITIZE_THREAD__)
#define FV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FV_TSAN 1
#endif
#endif

#ifdef FV_TSAN
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <vector>
#endif

namespace winapi::native {

#ifdef FV_TSAN

// The C library's own functions, past the sanitizer's interceptors.
const TMutexCalls& MutexCalls() {
  static const TMutexCalls Calls = [] {
    // RTLD_NOLOAD finds libc only if it is already loaded; Find aborts when it is not or a name is
    // missing, so no entry is ever null.
    void* Libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    auto Find = [Libc](const char* Name) {
      void* F = Libc ? dlsym(Libc, Name) : nullptr;
      if (!F) std::abort();
      return F;
    };
    return TMutexCalls{reinterpret_cast<decltype(TMutexCalls::Lock)>(Find("pthread_mutex_lock")),
                       reinterpret_cast<decltype(TMutexCalls::TryLock)>(Find("pthread_mutex_trylock")),
                       reinterpret_cast<decltype(TMutexCalls::TimedLock)>(Find("pthread_mutex_timedlock")),
                       reinterpret_cast<decltype(TMutexCalls::Unlock)>(Find("pthread_mutex_unlock")),
                       reinterpret_cast<decltype(TMutexCalls::Consistent)>(Find("pthread_mutex_consistent"))};
  }();
  return Calls;
}

struct TSanitizerView::TState {
  // The address the sanitizer knows this mutex by; any locking thread reads it.
  std::atomic<char*> Identity{nullptr};
  // Earlier identities are kept, so an address the sanitizer has seen is never reused.
  std::vector<std::unique_ptr<char>> Identities;  // touched by the owner only
  void Renew() {
    Identities.push_back(std::make_unique<char>());
    Identity.store(Identities.back().get());
  }
};

TSanitizerView::TSanitizerView() : FState(std::make_unique<TState>()) { FState->Renew(); }
TSanitizerView::~TSanitizerView() = default;

void TSanitizerView::BeforeLock() { __tsan_mutex_pre_lock(FState->Identity.load(), __tsan_mutex_try_lock); }

void TSanitizerView::AfterLock(int Err) {
  // An abandoned mutex gets a new identity before post_lock, so the sanitizer sees a fresh mutex
  // and not one still held by the dead thread.
  if (Err == EOWNERDEAD) FState->Renew();
  const bool Taken = Err == 0 || Err == EOWNERDEAD;
  // A lock that was not taken, such as ETIMEDOUT, is marked as a failed try, so the sanitizer
  // records no ownership.
  __tsan_mutex_post_lock(FState->Identity.load(), __tsan_mutex_try_lock | (Taken ? 0 : __tsan_mutex_try_lock_failed),
                         0);
}

void TSanitizerView::BeforeUnlock() { __tsan_mutex_pre_unlock(FState->Identity.load(), 0); }
void TSanitizerView::AfterUnlock() { __tsan_mutex_post_unlock(FState->Identity.load(), 0); }

#else

const TMutexCalls& MutexCalls() {
  static const TMutexCalls Calls{pthread_mutex_lock, pthread_mutex_trylock, pthread_mutex_timedlock,
                                 pthread_mutex_unlock, pthread_mutex_consistent};
  return Calls;
}

struct TSanitizerView::TState {};
TSanitizerView::TSanitizerView() = default;
TSanitizerView::~TSanitizerView() = default;
void TSanitizerView::BeforeLock() {}
void TSanitizerView::AfterLock(int) {}
void TSanitizerView::BeforeUnlock() {}
void TSanitizerView::AfterUnlock() {}

#endif

}  // namespace winapi::native
