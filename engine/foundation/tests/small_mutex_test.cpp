#include "engine/foundation/small_mutex.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvt {
namespace small_mutex_test {
namespace {

// Threads that take the mutex by waiting and by trying, each increment a
// read and a later write (compiler fences between) so that waiters pile up
// and sleep: every increment counts, a held mutex refuses another thread's
// try, and the mutex is free at the end.
TEST(SmallMutex, ExcludesWaitersAndTriers) {
  SmallMutex mutex;
  std::int64_t counter = 0;  // guarded by mutex
  std::int64_t tried = 0;    // guarded by mutex
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t == 0 && mutex.try_lock()) {
          ++tried;
        } else {
          mutex.lock();
        }
        const std::int64_t before = counter;
        for (int k = 0; k < 8; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
        counter = before + 1;
        mutex.unlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, std::int64_t{kThreads} * kRounds);
  EXPECT_LE(tried, std::int64_t{kRounds});
  ASSERT_TRUE(mutex.try_lock());
  std::thread other([&] { EXPECT_FALSE(mutex.try_lock()); });
  other.join();
  mutex.unlock();
  const std::lock_guard<SmallMutex> guard(mutex);  // a BasicLockable
}

}  // namespace
}  // namespace small_mutex_test
}  // namespace kvt
