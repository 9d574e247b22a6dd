// The page lists' readers/writer lock: sharing and the writer's re-entry,
// a waiting writer holding back new readers but not a thread that already
// reads, a writer's unlock waking whoever waits for it, and time-outs on a
// manual clock that leave the lock as it was.
#include "engine/storage/page_cache_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"

namespace kvt {
namespace page_cache_lock_test {
namespace {

// Polls a condition a bounded number of times, yielding between tries.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2'000'000; ++i) {
    if (pred()) return true;
    std::this_thread::yield();
  }
  return pred();
}

// One thread: a sequence of locks ('r', 'w') and unlocks ('u') with the
// active() snapshot after each step.
TEST(PageCacheLock, SingleThreadSequences) {
  struct Case {
    const char* steps;
    std::vector<std::int32_t> active;
  };
  const Case cases[] = {
      {"rruu", {1, 2, 1, 0}},
      {"wu", {-1, 0}},
      // The writer re-enters for reading and writing, each with an unlock.
      {"wrwuuu", {-1, -2, -3, -2, -1, 0}},
      // After a write the fast path is open again.
      {"wuru", {-1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    PageCacheLock lock(nullptr, "test", "lock");
    std::size_t i = 0;
    for (const char* s = c.steps; *s != '\0'; ++s, ++i) {
      if (*s == 'r') lock.WaitAndLockForRead();
      if (*s == 'w') lock.WaitAndLockForWrite();
      if (*s == 'u') lock.Unlock();
      EXPECT_EQ(lock.active(), c.active[i]) << "step " << i;
    }
  }
}

// A writer waits for the reader that holds the lock; a new reader waits
// behind the writer; the holding reader may read again meanwhile (it would
// otherwise wait for a writer that waits for it). The writer's change is
// seen by the reader that came after it.
TEST(PageCacheLock, WaitingWriterHoldsBackNewReadersOnly) {
  PageCacheLock lock(nullptr, "test", "lock");
  int value = 0;  // guarded by lock
  std::atomic<int> order{0};
  int writer_at = 0, reader_at = 0, reader_saw = 0;

  lock.WaitAndLockForRead();
  std::thread writer([&] {
    lock.WaitAndLockForWrite();
    value = 42;
    writer_at = ++order;
    lock.Unlock();
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting_writers() == 1; }));
  std::thread reader([&] {
    lock.WaitAndLockForRead();
    reader_saw = value;
    reader_at = ++order;
    lock.Unlock();
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting_readers() == 1; }));

  lock.WaitAndLockForRead();  // the holder reads again past the writer
  EXPECT_EQ(lock.active(), 2);
  EXPECT_EQ(order.load(), 0);
  lock.Unlock();
  EXPECT_EQ(order.load(), 0);  // one read lock still held
  lock.Unlock();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at, 1);
  EXPECT_EQ(reader_at, 2);
  EXPECT_EQ(reader_saw, 42);
  EXPECT_EQ(lock.active(), 0);
}

// A writer that took the free lock gives it back to a reader or a writer
// that waits for it: the waiter gets in without the (manual) clock moving,
// so a wake-up the unlock forgot would leave it waiting.
TEST(PageCacheLock, WriterUnlockWakesWaiter) {
  ManualEngineClock clock(1000);
  const ScopedEngineClock use_clock(clock);
  for (const bool waiter_writes : {false, true}) {
    SCOPED_TRACE(waiter_writes ? "writer waits" : "reader waits");
    PageCacheLock lock(nullptr, "test", "lock");
    int value = 0;  // guarded by lock
    std::atomic<bool> got_in{false};
    int saw = 0;
    lock.WaitAndLockForWrite();
    std::thread waiter([&] {
      if (waiter_writes) {
        lock.WaitAndLockForWrite();
      } else {
        lock.WaitAndLockForRead();
      }
      saw = value;
      got_in = true;
      lock.Unlock();
    });
    ASSERT_TRUE(eventually([&] {
      return (waiter_writes ? lock.waiting_writers() : lock.waiting_readers()) == 1 &&
             clock.waiter_count() == 1;
    }));
    value = 7;
    lock.Unlock();
    const bool woken = eventually([&] { return got_in.load(); });
    // A waiter left asleep is let go by time, so the test ends either way.
    for (int i = 0; i < 10'000 && !got_in.load(); ++i) clock.advance(LockWaitTimeout / 8);
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(saw, 7);
    EXPECT_EQ(lock.active(), 0);
    lock.WaitAndLockForWrite();  // free again: taken at once
    EXPECT_EQ(lock.active(), -1);
    lock.Unlock();
  }
}

// Waits past the lock time-out throw their error and leave the lock as it
// was: a timed-out writer no longer holds readers back.
TEST(PageCacheLock, TimeOutsLeaveTheLockUnchanged) {
  ManualEngineClock clock(1000);
  const ScopedEngineClock use_clock(clock);
  PageCacheLock lock(nullptr, "test", "lock");

  struct Case {
    bool holder_writes;
    std::int32_t expected_error;
  };
  for (const Case c : {Case{false, kErrRWLockWriteTimeout}, Case{true, kErrRWLockReadTimeout}}) {
    SCOPED_TRACE(c.holder_writes ? "reader waits" : "writer waits");
    if (c.holder_writes) {
      lock.WaitAndLockForWrite();
    } else {
      lock.WaitAndLockForRead();
    }
    std::atomic<std::int32_t> error{0};
    std::thread waiter([&] {
      try {
        if (c.holder_writes) {
          lock.WaitAndLockForRead();
        } else {
          lock.WaitAndLockForWrite();
        }
        lock.Unlock();
      } catch (const EKVTException& e) {
        error = e.NativeError();
      }
    });
    ASSERT_TRUE(eventually([&] {
      return (c.holder_writes ? lock.waiting_readers() : lock.waiting_writers()) == 1 &&
             clock.waiter_count() == 1;
    }));
    // Time moves in steps until the waiter gives up (bounded).
    for (int i = 0; i < 10'000 && error.load() == 0; ++i) {
      clock.advance(LockWaitTimeout / 8);
      eventually([&] { return error.load() != 0 || clock.waiter_count() == 1; });
    }
    waiter.join();
    EXPECT_EQ(error.load(), c.expected_error);
    EXPECT_EQ(lock.active(), c.holder_writes ? -1 : 1);
    EXPECT_EQ(lock.waiting_writers() + lock.waiting_readers(), 0);
    lock.Unlock();
    lock.WaitAndLockForRead();  // the fast path is open again
    EXPECT_EQ(lock.active(), 1);
    lock.Unlock();
  }
}

}  // namespace
}  // namespace page_cache_lock_test
}  // namespace kvt
