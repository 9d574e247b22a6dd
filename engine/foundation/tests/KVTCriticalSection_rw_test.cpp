/*
 * Drives TKVTReadWriteThreadSyncByCriticalSections from the test thread and from LockThread
 * helpers, and checks through its counters how the nested and non-nested modes grant, queue and
 * release read and write locks. active() is positive for readers and negative while a writer holds
 * the lock. In nested mode it counts holding threads, and in non-nested mode it counts lock calls,
 * so one writer that re-enters twice reads -3. A ManualEngineClock passed to the constructor moves
 * waiting time only when the test calls advance(). That is how the tests reach the timeout and the
 * ordering by wait length without real sleeps. Before releasing anything, each test uses
 * wait_until to see the waiter counted, so results do not depend on when a thread starts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/lock_test_util.h"
#include "engine/foundation/thread_id.h"

namespace kvt {
namespace KVTCriticalSection_rw_test {
namespace {

using test::LockThread;
using test::wait_until;
using RWLock = TKVTReadWriteThreadSyncByCriticalSections;

// --- nested -----------------------------------------------------------------

TEST(RWLockNested, HolderReentersAndSoleReaderUpgrades) {
  // true selects nested mode, where a thread's repeated locks are tallied per thread by
  // lock_count_of_current_thread rather than in active().
  RWLock lock(true);
  lock.WaitAndLockForRead();
  lock.WaitAndLockForRead();
  EXPECT_EQ(lock.active(), 1);  // one holding thread
  lock.WaitAndLockForWrite();   // the only holder: upgraded at once
  EXPECT_EQ(lock.active(), -1);
  // Two reads plus the upgrade: all three are counted for this thread alone.
  EXPECT_EQ(lock.lock_count_of_current_thread(), 3);
  lock.WaitAndLockForRead();  // the writer may read too
  EXPECT_EQ(lock.lock_count_of_current_thread(), 4);

  LockThread other(lock);
  // other wants to read while this thread writes, so it has to queue; the wait below confirms it
  // is queued before any unlock.
  other.read();
  ASSERT_TRUE(wait_until([&] { return lock.waiting_readers() == 1; }));
  // Three of the four unlocks leave one lock held, so the write lock stays and other is still
  // blocked.
  for (int i = 0; i < 3; ++i) lock.Unlock();
  EXPECT_EQ(lock.active(), -1);  // still written by this thread
  EXPECT_FALSE(other.idle());
  // The last unlock frees the lock and hands it to the queued reader, turning active() to 1.
  lock.Unlock();
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(lock.active(), 1);
  EXPECT_EQ(lock.lock_count_of_current_thread(), 0);
  other.unlock();
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(lock.active(), 0);
  // After both threads release, holder_count() shows nothing is still recorded for either thread.
  EXPECT_EQ(lock.holder_count(), 0);
}

TEST(RWLockNested, ReadersShareAndUpgradeWaitsForTheOthers) {
  RWLock lock(true);
  LockThread a(lock), b(lock), c(lock);
  a.read();
  b.read();
  ASSERT_EQ(a.finish(), 0);
  ASSERT_EQ(b.finish(), 0);
  EXPECT_EQ(lock.active(), 2);

  a.write();  // a holds a read lock, b too: a must wait
  ASSERT_TRUE(wait_until([&] { return lock.waiting_writers() == 1; }));
  c.write();  // not a holder: waits as well
  ASSERT_TRUE(wait_until([&] { return lock.waiting_writers() == 2; }));
  // With b gone, a is the sole holder, so its upgrade goes through ahead of c, which holds
  // nothing.
  b.unlock();
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(lock.active(), -1);
  EXPECT_FALSE(c.idle());

  a.unlock();  // a keeps the lock, still as the writer, until its last unlock
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(lock.active(), -1);
  EXPECT_FALSE(c.idle());
  // a made one read and one write, so this second unlock balances them, and only now does c get
  // the write lock.
  a.unlock();
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(lock.active(), -1);
  c.unlock();
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(lock.active(), 0);
}

// A thread holding nothing gets error 11638, and the lock state is left as it was.
TEST(RWLockNested, UnlockByAThreadThatHoldsNothingFails) {
  RWLock lock(true);
  try {
    lock.Unlock();
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), 11638);
    // The thread's id and the number of holding threads.
    EXPECT_NE(std::string(e.what()).find("Invalid item number - ItemNo = "), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(", ItemCount = 0 - Native error: 11638"),
              std::string::npos)
        << e.what();
  }
  LockThread other(lock);
  other.write();
  ASSERT_EQ(other.finish(), 0);
  // The same error arises while another thread writes, and the failed unlock must not disturb that
  // writer's hold.
  EXPECT_KVT_ERROR(lock.Unlock(), 11638);
  EXPECT_EQ(lock.active(), -1);  // unchanged
  other.unlock();
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(lock.active(), 0);
}

// --- not nested -------------------------------------------------------------

TEST(RWLockNotNested, WriterReentersEachLockWithItsOwnUnlock) {
  // false selects non-nested mode: each lock call by the writer adds to active(), and each needs
  // its own unlock.
  RWLock lock(false);
  lock.WaitAndLockForWrite();
  lock.WaitAndLockForRead();
  // The write holder may lock again, for read or write, without waiting; the count goes -1, -2,
  // -3.
  lock.WaitAndLockForWrite();
  EXPECT_EQ(lock.active(), -3);
  EXPECT_EQ(lock.active_thread_id(), current_thread_id());
  LockThread other(lock);
  other.read();
  ASSERT_TRUE(wait_until([&] { return lock.waiting_readers() == 1; }));
  // Two of the three unlocks leave -1, so the queued reader still waits.
  lock.Unlock();
  lock.Unlock();
  EXPECT_FALSE(other.idle());
  EXPECT_EQ(lock.active(), -1);
  lock.Unlock();
  EXPECT_EQ(other.finish(), 0);
  // The reader got in, so active_thread_id now names it rather than this thread.
  EXPECT_EQ(lock.active(), 1);
  EXPECT_NE(lock.active_thread_id(), current_thread_id());
  other.unlock();
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(lock.active(), 0);
  // -1 shows that no thread is recorded once the lock is free.
  EXPECT_EQ(lock.active_thread_id(), -1);
}

// Two readers share the lock; the writer queued behind them enters only after the second one
// leaves.
TEST(RWLockNotNested, WriterWaitsForEveryReader) {
  RWLock lock(false);
  LockThread r1(lock), r2(lock), w(lock);
  r1.read();
  r2.read();
  ASSERT_EQ(r1.finish(), 0);
  ASSERT_EQ(r2.finish(), 0);
  w.write();
  ASSERT_TRUE(wait_until([&] { return lock.waiting_writers() == 1; }));
  r1.unlock();
  ASSERT_EQ(r1.finish(), 0);
  EXPECT_FALSE(w.idle());
  r2.unlock();
  EXPECT_EQ(w.finish(), 0);
  EXPECT_EQ(lock.active(), -1);
  w.unlock();
  EXPECT_EQ(w.finish(), 0);
}

// The holder of the write lock takes it again at once even while others
// have waited long for it (they wait for this very holder).
TEST(RWLockNotNested, WriterReentersAheadOfLongWaiters) {
  ManualEngineClock clock(1000);
  RWLock lock(false, nullptr, {}, {}, &clock);
  LockThread holder(lock), r(lock), w(lock);
  holder.write();
  ASSERT_EQ(holder.finish(), 0);
  r.read();
  w.write();
  ASSERT_TRUE(
      wait_until([&] { return lock.waiting_readers() == 1 && lock.waiting_writers() == 1; }));
  clock.advance(20000);  // the waiters' levels are now far above 0
  // The holder's further requests are granted at once, so active() reaches -3 while both waiters
  // stay blocked.
  holder.write();
  EXPECT_EQ(holder.finish(), 0);
  holder.read();
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_EQ(lock.active(), -3);
  for (int i = 0; i < 3; ++i) holder.unlock();
  EXPECT_EQ(holder.finish(), 0);
  // Both waiters get their turn, in either order (readers and writers do
  // not rank each other).
  ASSERT_TRUE(wait_until([&] { return r.idle() || w.idle(); }));
  // Whichever waiter entered is bound to first, and the other must still be blocked, since a
  // reader and a writer exclude each other.
  LockThread& first = r.idle() ? r : w;
  LockThread& second = r.idle() ? w : r;
  EXPECT_FALSE(second.idle());
  first.unlock();
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
  second.unlock();
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(lock.active(), 0);
}

// Each case holds the lock with one writer or two readers, and a third thread waits on the clock;
// code 12363 marks a writer's timeout and 12362 a reader's.
TEST(RWLockNotNested, WaitPastTheTimeoutFailsAndLeavesTheLockAlone) {
  struct Case {
    const char* what;
    bool holder_writes;
    bool waiter_writes;
    std::int32_t code;
  };
  const Case cases[] = {
      {"writer behind readers", false, true, 12363},
      {"writer behind a writer", true, true, 12363},
      {"reader behind a writer", true, false, 12362},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Near the wrap of the counter, so the elapsed time crosses it.
    ManualEngineClock clock(0xFFFFFFFFu - 20000);
    RWLock lock(false, nullptr, {}, {}, &clock);
    LockThread h1(lock), h2(lock), waiter(lock);
    std::int32_t holders = 1;
    if (c.holder_writes) {
      h1.write();
    } else {
      h1.read();
      h2.read();
      holders = 2;
    }
    ASSERT_EQ(h1.finish(), 0);
    ASSERT_EQ(h2.finish(), 0);
    const std::int32_t held = lock.active();
    EXPECT_EQ(held, c.holder_writes ? -1 : 2);

    std::string message;
    // The wait runs on the waiter's thread, and the text is saved before rethrowing so that
    // finish() still reports the code.
    waiter.post([&] {
      try {
        c.waiter_writes ? lock.WaitAndLockForWrite() : lock.WaitAndLockForRead();
      } catch (const EKVTException& e) {
        message = e.what();
        throw;
      }
    });
    auto waiting = [&] {
      return c.waiter_writes ? lock.waiting_writers() : lock.waiting_readers();
    };
    // waiter_count() == 1 ensures the waiter is asleep on the clock, so the advance below reaches
    // a real wait.
    ASSERT_TRUE(wait_until([&] { return waiting() == 1 && clock.waiter_count() == 1; }));
    // A rise in wait_count after the advance proves the waiter woke at exactly the limit and chose
    // to wait again instead of failing.
    const std::uint64_t waits = clock.wait_count();
    clock.advance(LockWaitTimeout);  // exactly the limit: still waiting
    ASSERT_TRUE(wait_until([&] { return clock.wait_count() > waits; }));
    EXPECT_FALSE(waiter.idle());
    // One more millisecond passes the limit; the text shows the elapsed time as one above the
    // maximum, so the wrap of the counter did not upset the subtraction.
    clock.advance(1);
    EXPECT_EQ(waiter.finish(), c.code);
    EXPECT_EQ(message,
              "Error - critical section timeout exceeded. Elapsed time, ms = 40961. "
              "Maximum wait time, ms = 40960. - Native error: " +
                  std::to_string(c.code));
    // The timed-out waiter leaves neither a change to the holders' count nor a queued entry
    // behind.
    EXPECT_EQ(lock.active(), held);
    EXPECT_EQ(waiting(), 0);

    h1.unlock();
    ASSERT_EQ(h1.finish(), 0);
    if (holders == 2) {
      h2.unlock();
      ASSERT_EQ(h2.finish(), 0);
    }
    EXPECT_EQ(lock.active(), 0);
  }
}

// Among waiting writers (and among waiting readers) the one that has waited
// longer goes first.
TEST(RWLockNotNested, LongestWaitingWriterGoesFirst) {
  ManualEngineClock clock(5);
  RWLock lock(false, nullptr, {}, {}, &clock);
  LockThread holder(lock), early(lock), late(lock);
  holder.write();
  ASSERT_EQ(holder.finish(), 0);
  early.write();
  ASSERT_TRUE(wait_until([&] { return lock.waiting_writers() == 1; }));
  clock.advance(500);  // early's level: 500 div 161 = 3
  late.write();
  ASSERT_TRUE(wait_until([&] { return lock.waiting_writers() == 2; }));
  // With two writers queued, the release picks early, the longer waiter, and late stays queued
  // with waiting_writers() at 1.
  holder.unlock();
  ASSERT_EQ(holder.finish(), 0);
  EXPECT_EQ(early.finish(), 0);
  EXPECT_FALSE(late.idle());
  EXPECT_EQ(lock.waiting_writers(), 1);
  early.unlock();
  EXPECT_EQ(late.finish(), 0);
  late.unlock();
  EXPECT_EQ(late.finish(), 0);
  EXPECT_EQ(lock.active(), 0);
}

// Three readers that queued at different times behind one writer all enter together when it
// leaves, so active() becomes 3.
TEST(RWLockNotNested, WaitingReadersAllEnterWhenTheWriterLeaves) {
  ManualEngineClock clock;
  RWLock lock(false, nullptr, {}, {}, &clock);
  LockThread writer(lock), r1(lock), r2(lock), r3(lock);
  writer.write();
  ASSERT_EQ(writer.finish(), 0);
  r1.read();
  ASSERT_TRUE(wait_until([&] { return lock.waiting_readers() == 1; }));
  clock.advance(1000);
  r2.read();
  r3.read();
  ASSERT_TRUE(wait_until([&] { return lock.waiting_readers() == 3; }));
  writer.unlock();
  EXPECT_EQ(r1.finish(), 0);
  EXPECT_EQ(r2.finish(), 0);
  EXPECT_EQ(r3.finish(), 0);
  EXPECT_EQ(lock.active(), 3);
  for (LockThread* r : {&r1, &r2, &r3}) {
    r->unlock();
    EXPECT_EQ(r->finish(), 0);
  }
  EXPECT_EQ(lock.active(), 0);
}

TEST(RWLockNotNestedDeathTest, UnlockOfAFreeLockChangesNothing) {
  // The threadsafe style runs the death check in a freshly started process, which suits a binary
  // that has already started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RWLock lock(false);
  // In debug builds the unlock aborts with this text; otherwise it returns, and the checks below
  // show the free lock untouched.
  EXPECT_DEBUG_DEATH(lock.Unlock(), "unlock of a free lock");
  EXPECT_EQ(lock.active(), 0);
  EXPECT_EQ(lock.active_thread_id(), -1);
}

TEST(RWLock, GuardsAndOwnerName) {
  int owner = 0;
  for (const bool nested : {true, false}) {
    SCOPED_TRACE(nested);
    // The owner pointer and the two names make up OwnerName: class, description, then the address
    // text.
    RWLock lock(nested, &owner, "TKVTPageCache", "SharedSync");
    EXPECT_EQ(lock.AllowNestedLocks(), nested);
    // rfind at position 0 checks only the prefix, because the address of owner differs from run to
    // run.
    EXPECT_EQ(lock.OwnerName().rfind("TKVTPageCache - SharedSync - ", 0), 0u);
    {
      ReadLockGuard read(lock);
      EXPECT_EQ(lock.active(), 1);
    }
    {
      WriteLockGuard write(lock);
      EXPECT_EQ(lock.active(), -1);
      // Inside a write guard, Lock(false) is a re-entry by the holder and must return at once in
      // both modes.
      lock.Lock(false);
      lock.Unlock();
    }
    EXPECT_EQ(lock.active(), 0);
  }
}

}  // namespace
}  // namespace KVTCriticalSection_rw_test
}  // namespace kvt
