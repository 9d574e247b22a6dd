// Stress of the readers/writer lock in both modes: several threads read,
// write, re-enter and (nested) upgrade at random, and in the not-nested mode
// waits time out on a manual clock. Each phase is bounded in iterations and
// in time. Invariants are checked with atomics; the plain counter `value`
// is touched only under the lock, so a lock that let two writers (or a
// writer and a reader) in at once shows up as a data race under
// ThreadSanitizer, and as a wrong total everywhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"

namespace kvt {
namespace {

using RWLock = TKVTReadWriteThreadSyncByCriticalSections;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 6;
constexpr int kIterations = 4000;
constexpr auto kPhaseTime = std::chrono::milliseconds(1200);

struct Shared {
  explicit Shared(RWLock& l) : lock(l) {}
  RWLock& lock;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  std::atomic<std::int64_t> increments{0};
  std::atomic<int> timeouts{0};
  std::int64_t value = 0;  // only under the lock

  void check(bool ok) {
    if (!ok) violations.fetch_add(1);
  }

  // Inside a read lock.
  void read_section() {
    readers.fetch_add(1);
    check(writers.load() == 0);
    const std::int64_t a = value;
    std::this_thread::yield();
    check(value == a);
    readers.fetch_sub(1);
  }
  // Inside a write lock; `own_readers` of the readers are this thread's.
  void write_section(int own_readers = 0) {
    check(writers.fetch_add(1) == 0);
    check(readers.load() == own_readers);
    ++value;
    increments.fetch_add(1);
    std::this_thread::yield();
    check(writers.fetch_sub(1) == 1);
  }
};

// One random operation; returns false when a wait timed out (then nothing
// is held). `upgrader`: may read and then upgrade to writing (nested only;
// one such thread per lock, since two reading upgraders deadlock).
bool random_operation(Shared& s, std::mt19937& rng, bool nested, bool upgrader) {
  const unsigned op = rng() % 10;
  try {
    if (op < 5) {
      s.lock.WaitAndLockForRead();
      s.read_section();
      if (op == 0) {  // re-entered read
        s.lock.WaitAndLockForRead();
        s.read_section();
        s.lock.Unlock();
      }
      s.lock.Unlock();
    } else if (op == 9 && nested && upgrader) {
      s.lock.WaitAndLockForRead();
      s.readers.fetch_add(1);
      s.check(s.writers.load() == 0);
      s.lock.WaitAndLockForWrite();  // upgrade once the other readers left
      s.write_section(1);
      s.readers.fetch_sub(1);
      s.lock.Unlock();
      s.lock.Unlock();
    } else {
      s.lock.WaitAndLockForWrite();
      s.write_section();
      if (op >= 8) {  // the writer re-enters for reading and writing
        s.lock.WaitAndLockForRead();
        s.lock.WaitAndLockForWrite();
        s.write_section();
        s.lock.Unlock();
        s.lock.Unlock();
      }
      s.lock.Unlock();
    }
  } catch (const EKVTException& e) {
    s.check(!nested && (e.NativeError() == 12362 || e.NativeError() == 12363));
    s.timeouts.fetch_add(1);
    return false;
  }
  return true;
}

void run_threads(Shared& s, bool nested, const std::function<void(int)>& extra = nullptr) {
  const auto deadline = Clock::now() + kPhaseTime;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      for (int i = 0; i < kIterations && Clock::now() < deadline; ++i) {
        if (extra && t == 0) {
          extra(i);
        } else {
          random_operation(s, rng, nested, t == 1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST(RWLockStress, Nested) {
  RWLock lock(true);
  Shared s(lock);
  run_threads(s, true);
  EXPECT_EQ(s.violations.load(), 0);
  EXPECT_EQ(s.timeouts.load(), 0);
  EXPECT_EQ(s.value, s.increments.load());
  EXPECT_EQ(lock.active(), 0);
  EXPECT_EQ(lock.holder_count(), 0);
}

TEST(RWLockStress, NotNested) {
  RWLock lock(false);
  Shared s(lock);
  run_threads(s, false);
  EXPECT_EQ(s.violations.load(), 0);
  EXPECT_EQ(s.timeouts.load(), 0);
  EXPECT_EQ(s.value, s.increments.load());
  EXPECT_EQ(lock.active(), 0);
}

// Thread 0 now and then holds the write lock until it sees another thread
// wait on the clock, then moves the clock past the time-out: those waits
// fail, the lock stays consistent and everyone goes on.
TEST(RWLockStress, NotNestedWithTimeouts) {
  ManualEngineClock clock;
  RWLock lock(false, nullptr, {}, {}, &clock);
  Shared s(lock);
  std::atomic<int> expirations{0};
  std::mt19937 rng0(99);
  run_threads(s, false, [&](int i) {
    if (i % 8 != 0) {
      random_operation(s, rng0, false, false);
      return;
    }
    lock.WaitAndLockForWrite();
    s.write_section();
    auto give_up = Clock::now() + std::chrono::milliseconds(200);
    while (clock.waiter_count() == 0 && Clock::now() < give_up) std::this_thread::yield();
    const int timeouts_before = s.timeouts.load();
    clock.advance(LockWaitTimeout + 1);
    // Keep the lock until a waiter has seen the new time and failed (it
    // would take the lock instead if it were free by then).
    give_up = Clock::now() + std::chrono::milliseconds(200);
    while (s.timeouts.load() == timeouts_before && Clock::now() < give_up) {
      std::this_thread::yield();
    }
    if (s.timeouts.load() != timeouts_before) expirations.fetch_add(1);
    lock.Unlock();
  });
  EXPECT_EQ(s.violations.load(), 0);
  EXPECT_EQ(s.value, s.increments.load());
  EXPECT_EQ(lock.active(), 0);
  EXPECT_EQ(lock.waiting_readers() + lock.waiting_writers(), 0);
  EXPECT_GT(expirations.load(), 0);
  EXPECT_GE(s.timeouts.load(), expirations.load());
}

}  // namespace
}  // namespace kvt
