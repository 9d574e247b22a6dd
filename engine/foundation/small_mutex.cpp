#include "engine/foundation/small_mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvt {

namespace {
// The futex word of a mutex: the kernel compares and waits on its 32 bits.
int* futex_word(std::atomic<std::uint32_t>& state) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(int));
  return reinterpret_cast<int*>(&state);
}
}  // namespace

void SmallMutex::wait_for_lock() noexcept {
  // Marked contended before each sleep, so the holder's unlock wakes a
  // sleeper; a thread that took the mutex this way leaves the mark, which
  // at worst costs one needless wake-up.
  while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
    // Returns at once when the word is no longer kContended, on a wake-up
    // or on a signal; each case tries again.
    ::syscall(SYS_futex, futex_word(state_), FUTEX_WAIT_PRIVATE, kContended, nullptr, nullptr, 0);
  }
}

void SmallMutex::wake_one() noexcept {
  ::syscall(SYS_futex, futex_word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace kvt
