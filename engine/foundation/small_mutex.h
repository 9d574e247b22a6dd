#pragma once
// small_mutex: SmallMutex, a plain (not re-entrant) mutex for short
// critical sections taken on every read of a page, where std::mutex's calls
// into the C library cost more than the work they guard. Taking a free
// mutex is one compare-and-swap and giving it back one exchange, both
// inline; only a thread that finds it held waits, on a futex, after marking
// that somebody waits, and only an unlock that sees the mark wakes one
// waiter. It meets the BasicLockable and Lockable requirements, so
// std::lock_guard and std::unique_lock take it as they take std::mutex.
//
// Ownership: none. Thread safety: any thread; must be free when destroyed.
#include <atomic>
#include <cstdint>

namespace kvt {

class SmallMutex {
 public:
  SmallMutex() noexcept = default;
  SmallMutex(const SmallMutex&) = delete;
  SmallMutex& operator=(const SmallMutex&) = delete;

  void lock() noexcept {
    std::uint32_t expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      wait_for_lock();
    }
  }
  // Takes the mutex when it is free; never waits.
  bool try_lock() noexcept {
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  // REQUIRES: the calling thread holds the mutex.
  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) wake_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kContended = 2;  // held, and a thread may wait

  // Waits until the calling thread holds the mutex (marked contended then).
  void wait_for_lock() noexcept;
  void wake_one() noexcept;

  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace kvt
