// PageCacheLock (page_cache_lock.h): the page lists' readers/writer lock.
//
// The state word holds the number of read locks and two bits a writer
// sets. A reader adds one with a compare-and-swap when neither bit is set;
// otherwise it goes through FSect. The writer bits change only under
// FSect, so a reader there sees them stable. A writer sets kWriterWaits
// (fast readers stop), waits under FSect until the read count drains to 0,
// then sets kWriterHolds. The reader whose unlock drains the count while a
// writer waits takes FSect to wake it; the writer checks the count under
// FSect before it waits, so that wake-up cannot be lost.
//
// A writer that finds the word 0 (no reader, no writer, nobody waiting)
// sets kWriterHolds with one compare-and-swap and no mutex; its last unlock
// swaps kWriterHolds back to 0 the same way. So a reader under FSect also
// adds itself with a compare-and-swap against the word it looked at. Anybody who may wait for it
// has set a bit in the word first, under FSect (a writer kWriterWaits, a
// reader kReadersWait), so that swap fails and the unlock goes through
// FSect and wakes them. kReadersWait is only a hint: a writer that takes
// the lock under FSect keeps it while readers are counted waiting, and an
// unlock under FSect clears it after waking them.
#include "engine/storage/page_cache_lock.h"

#include <algorithm>
#include <cassert>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/thread_id.h"

namespace kvt {

namespace {

constexpr std::u16string_view kPageCacheLockTimeoutText =
    u"Error - critical section timeout exceeded. Elapsed time, ms = %d. Maximum wait time, ms = "
    u"%d.";
// Waiters look at the clock at least this often.
constexpr std::uint32_t kPageCacheLockWaitStep = LockWaitTimeout / 255 + 1;

// Read locks of page-cache locks the calling thread holds (any lock): a
// thread that already reads is never made to wait for a waiting writer.
thread_local int t_page_cache_reads = 0;

}  // namespace

PageCacheLock::PageCacheLock(const void* pOwner, std::string_view OwnerClassName,
                             std::string_view OwnerDesc)
    : TKVTReadWriteThreadSync(pOwner, OwnerClassName, OwnerDesc) {}

PageCacheLock::~PageCacheLock() {
  assert(state_.load() == 0 && "a lock must be free when it is destroyed");
}

void PageCacheLock::WaitAndLockForRead() KVT_NO_THREAD_SAFETY_ANALYSIS {
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  while ((s & (kWriterHolds | kWriterWaits)) == 0) {
    if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      ++t_page_cache_reads;
      return;
    }
  }
  lock_read_slow();
}

void PageCacheLock::lock_read_slow() {
  const std::int32_t me = current_thread_id();
  EngineClock& clk = engine_clock();
  detail::StateLock lock(FSect);
  bool waiting = false;
  std::uint32_t start = 0;
  for (;;) {
    const std::uint32_t s = state_.load(std::memory_order_acquire);
    bool taken = false;
    if ((s & kWriterHolds) != 0) {
      if (writer_thread_.load(std::memory_order_relaxed) == me) {
        writer_locks_.store(writer_locks_.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
        taken = true;
      }
    } else if ((s & kWriterWaits) == 0 || t_page_cache_reads > 0) {
      // A compare-and-swap, not an add: a writer may take the free lock
      // without the mutex between the load above and this step.
      std::uint32_t seen = s;
      if (!state_.compare_exchange_strong(seen, s + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        continue;  // the word moved: look again
      }
      ++t_page_cache_reads;
      taken = true;
    }
    if (taken) {
      if (waiting) --readers_waiting_;
      return;
    }
    const std::uint32_t now = clk.tick_count();
    if (!waiting) {
      start = now;
      waiting = true;
      ++readers_waiting_;
    }
    const std::uint32_t elapsed = GetTickCountDiff(now, start);
    if (elapsed > LockWaitTimeout) {
      --readers_waiting_;
      RaiseKVTError(kErrRWLockReadTimeout, kPageCacheLockTimeoutText,
                    {elapsed, LockWaitTimeout});
    }
    // Before the wait: a writer's unlock then goes through FSect.
    state_.fetch_or(kReadersWait, std::memory_order_relaxed);
    const std::uint32_t seen = s & (kWriterHolds | kWriterWaits);
    clk.wait_for(FChanged, lock.native(),
                 std::min(LockWaitTimeout + 1 - elapsed, kPageCacheLockWaitStep),
                 [&]() KVT_NO_THREAD_SAFETY_ANALYSIS {
                   return (state_.load() & (kWriterHolds | kWriterWaits)) != seen;
                 });
  }
}

void PageCacheLock::WaitAndLockForWrite() KVT_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t me = current_thread_id();
  std::uint32_t free_word = 0;
  if (state_.compare_exchange_strong(free_word, kWriterHolds, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
    writer_thread_.store(me, std::memory_order_relaxed);
    writer_locks_.store(1, std::memory_order_relaxed);
    return;
  }
  if ((free_word & kWriterHolds) != 0 && writer_thread_.load(std::memory_order_relaxed) == me) {
    writer_locks_.store(writer_locks_.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    return;
  }
  EngineClock& clk = engine_clock();
  detail::StateLock lock(FSect);
  ++writers_waiting_;
  state_.fetch_or(kWriterWaits, std::memory_order_acq_rel);
  bool timing = false;
  std::uint32_t start = 0;
  for (;;) {
    const std::uint32_t s = state_.load(std::memory_order_acquire);
    if ((s & kWriterHolds) == 0 && (s & kReaderMask) == 0) {
      --writers_waiting_;
      // No reader holds and none can come in (the bits are set), so the
      // word is the writer's to set.
      state_.store(kWriterHolds | (writers_waiting_ > 0 ? kWriterWaits : 0u) |
                       (readers_waiting_ > 0 ? kReadersWait : 0u),
                   std::memory_order_relaxed);
      writer_thread_.store(me, std::memory_order_relaxed);
      writer_locks_.store(1, std::memory_order_relaxed);
      return;
    }
    const std::uint32_t now = clk.tick_count();
    if (!timing) {
      start = now;
      timing = true;
    }
    const std::uint32_t elapsed = GetTickCountDiff(now, start);
    if (elapsed > LockWaitTimeout) {
      if (--writers_waiting_ == 0 && (s & kWriterHolds) == 0) {
        state_.fetch_and(~kWriterWaits, std::memory_order_acq_rel);
      }
      FChanged.notify_all();
      RaiseKVTError(kErrRWLockWriteTimeout, kPageCacheLockTimeoutText,
                    {elapsed, LockWaitTimeout});
    }
    clk.wait_for(FChanged, lock.native(),
                 std::min(LockWaitTimeout + 1 - elapsed, kPageCacheLockWaitStep),
                 [&]() KVT_NO_THREAD_SAFETY_ANALYSIS { return state_.load() != s; });
  }
}

void PageCacheLock::Unlock() KVT_NO_THREAD_SAFETY_ANALYSIS {
  const std::uint32_t s = state_.load(std::memory_order_relaxed);
  if ((s & kWriterHolds) != 0) {
    // While a writer holds the lock no other thread holds it at all.
    unlock_write();
    return;
  }
  if ((s & kReaderMask) == 0) {
    // Callers pair their locks; an unlock too many is a bug of the caller.
    assert(false && "unlock of a free lock");
    return;
  }
  --t_page_cache_reads;
  const std::uint32_t before = state_.fetch_sub(1, std::memory_order_release);
  if ((before & kWriterWaits) != 0 && (before & kReaderMask) == 1) wake_drained();
}

void PageCacheLock::unlock_write() {
  // Only the writing thread gets here (see Unlock).
  const std::int64_t locks = writer_locks_.load(std::memory_order_relaxed);
  if (locks > 1) {
    writer_locks_.store(locks - 1, std::memory_order_relaxed);
    return;
  }
  writer_locks_.store(0, std::memory_order_relaxed);
  writer_thread_.store(-1, std::memory_order_relaxed);
  std::uint32_t held = kWriterHolds;
  if (state_.compare_exchange_strong(held, 0u, std::memory_order_release,
                                     std::memory_order_relaxed)) {
    return;  // nobody waits
  }
  detail::StateLock lock(FSect);
  state_.store(writers_waiting_ > 0 ? kWriterWaits : 0u, std::memory_order_release);
  if (writers_waiting_ > 0 || readers_waiting_ > 0) FChanged.notify_all();
}

void PageCacheLock::wake_drained() {
  detail::StateLock lock(FSect);
  FChanged.notify_all();
}

std::int32_t PageCacheLock::active() const {
  detail::StateLock lock(FSect);
  const std::uint32_t s = state_.load();
  if ((s & kWriterHolds) != 0) return static_cast<std::int32_t>(-writer_locks_.load());
  return static_cast<std::int32_t>(s & kReaderMask);
}

std::int32_t PageCacheLock::waiting_writers() const {
  detail::StateLock lock(FSect);
  return writers_waiting_;
}

std::int32_t PageCacheLock::waiting_readers() const {
  detail::StateLock lock(FSect);
  return readers_waiting_;
}

}  // namespace kvt
