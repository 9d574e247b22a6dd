// Stress of the readers/writer lock in both modes: several threads read,
// write, re-enter and (nested) upgrade at random, and in the not-nested mode
// waits time out on a manual clock. Each phase is a fixed number of
// operations per thread; nothing depends on how fast they run. Invariants
// are checked with atomics; the plain counter `value` is touched only under
// the lock, so a lock that let two writers (or a writer and a reader) in at
// once shows up as a data race under ThreadSanitizer, and as a wrong total
// everywhere. A held section stays open for a fixed number of checks and
// never gives its core away: a holder that yields on a loaded machine is
// parked while every other thread waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/tests/lock_test_util.h"

namespace kvt {
namespace rw_lock_stress_test {
namespace {

using RWLock = TKVTReadWriteThreadSyncByCriticalSections;
using test::wait_until;

constexpr int kThreads = 6;
constexpr int kIterations = 4000;
// The checks a held section makes: long enough that the other threads come
// to wait for it, short enough that no holder is preempted as a rule.
constexpr int kHoldChecks = 32;
// A clock moved 1 ms per operation stays below the lock time-out for the
// whole phase, so no wait on it can time out.
static_assert(kThreads * kIterations < static_cast<int>(LockWaitTimeout));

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

  // Inside a read lock: the value and the absence of writers hold for the
  // whole section.
  void read_section() {
    readers.fetch_add(1);
    const std::int64_t a = value;
    for (int i = 0; i < kHoldChecks; ++i) {
      check(writers.load() == 0);
      check(value == a);
    }
    readers.fetch_sub(1);
  }
  // Inside a write lock; `own_readers` of the readers are this thread's.
  // No other writer or reader enters while the section is open.
  void write_section(int own_readers = 0) {
    check(writers.fetch_add(1) == 0);
    ++value;
    increments.fetch_add(1);
    for (int i = 0; i < kHoldChecks; ++i) {
      check(readers.load() == own_readers);
      check(writers.load() == 1);
    }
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

// Runs kIterations random operations on each thread. `clock`, when given,
// moves on 1 ms after each operation (waiters rank by it). `extra` replaces
// thread 0's operations; while it has not finished its kIterations, the
// other threads go on past theirs, so that it always finds them at work.
void run_threads(Shared& s, bool nested, ManualEngineClock* clock = nullptr,
                 const std::function<void(int)>& extra = nullptr) {
  std::atomic<bool> extra_done{extra == nullptr};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      if (extra && t == 0) {
        for (int i = 0; i < kIterations; ++i) extra(i);
        extra_done.store(true);
        return;
      }
      for (int i = 0; i < kIterations || !extra_done.load(); ++i) {
        random_operation(s, rng, nested, t == 1);
        if (clock != nullptr) clock->advance(1);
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
  ManualEngineClock clock;
  RWLock lock(false, nullptr, {}, {}, &clock);
  Shared s(lock);
  run_threads(s, false, &clock);
  EXPECT_EQ(s.violations.load(), 0);
  EXPECT_EQ(s.timeouts.load(), 0);
  EXPECT_EQ(s.value, s.increments.load());
  EXPECT_EQ(lock.active(), 0);
}

// Thread 0 now and then holds the write lock until another thread's wait
// for it has timed out: whenever a wait has begun since its last move of
// the clock, it moves the clock past the time-out. Those waits fail, the
// lock stays consistent and everyone goes on. Only thread 0 moves the
// clock, so every other wait ends by the lock, never by the time.
TEST(RWLockStress, NotNestedWithTimeouts) {
  ManualEngineClock clock;
  RWLock lock(false, nullptr, {}, {}, &clock);
  Shared s(lock);
  int rounds = 0, expirations = 0;  // thread 0's
  std::mt19937 rng0(99);
  run_threads(s, false, nullptr, [&](int i) {
    if (i % 8 != 0) {
      random_operation(s, rng0, false, false);
      return;
    }
    ++rounds;
    lock.WaitAndLockForWrite();
    s.write_section();
    // The others keep working until thread 0 is done, so they come to wait
    // for this lock. A waiter reads its start before it begins to wait on
    // the clock, so a move after its wait began times it out (it cannot
    // take the lock instead while thread 0 holds it).
    const int timeouts_before = s.timeouts.load();
    std::uint64_t waits_at_move = 0;
    bool moved = false;
    if (wait_until([&] {
          if (s.timeouts.load() != timeouts_before) return true;
          const std::uint64_t waits = clock.wait_count();
          if (clock.waiter_count() != 0 && (!moved || waits != waits_at_move)) {
            waits_at_move = waits;
            moved = true;
            clock.advance(LockWaitTimeout + 1);
          }
          return false;
        })) {
      ++expirations;
    }
    lock.Unlock();
  });
  EXPECT_EQ(s.violations.load(), 0);
  EXPECT_EQ(s.value, s.increments.load());
  EXPECT_EQ(lock.active(), 0);
  EXPECT_EQ(lock.waiting_readers() + lock.waiting_writers(), 0);
  EXPECT_EQ(expirations, rounds);
  EXPECT_GE(s.timeouts.load(), expirations);
}

}  // namespace
}  // namespace rw_lock_stress_test
}  // namespace kvt
