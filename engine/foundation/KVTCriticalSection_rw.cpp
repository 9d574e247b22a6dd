// The readers/writer lock TKVTReadWriteThreadSyncByCriticalSections
// (declared in KVTCriticalSection.h).
//
// All state lives under FSect; a thread that cannot have the lock waits on
// FChanged, which is notified when the lock becomes free (or a waiter
// leaves) while others wait. Waiting threads never poll the lock.
//
// Not-nested fairness: each waiter's wait level grows with the time it has
// waited (wait_level over LockWaitTimeout: one step per 161 ms). A reader
// may take the lock only when no waiting reader has a higher level, and a
// writer only when no waiting writer has; so the longest-waiting reader,
// and the longest-waiting writer, goes first. Readers and writers do not
// order each other, and the thread that holds the write lock re-enters at
// once: it must not queue behind waiters that wait for it.
#include <algorithm>
#include <cassert>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/thread_id.h"

namespace kvt {

namespace {

constexpr std::u16string_view kTimeoutText =
    u"Error - critical section timeout exceeded. Elapsed time, ms = %d. Maximum wait time, ms = "
    u"%d.";
constexpr std::u16string_view kNotHolderText = u"Invalid item number - ItemNo = %d, ItemCount = %d";

// One wait-level step of the lock time-out: waiters re-check at least this
// often, so a level change is never missed for long.
constexpr std::uint32_t kLevelStep = LockWaitTimeout / 255 + 1;

void erase_one(std::vector<std::uint32_t>& starts, std::uint32_t start) {
  const auto it = std::find(starts.begin(), starts.end(), start);
  assert(it != starts.end());
  if (it != starts.end()) starts.erase(it);
}

}  // namespace

TKVTReadWriteThreadSyncByCriticalSections::TKVTReadWriteThreadSyncByCriticalSections(
    bool bAllowNestedLocks, const void* pOwner, std::string_view OwnerClassName,
    std::string_view OwnerDesc, EngineClock* clock)
    : TKVTReadWriteThreadSync(pOwner, OwnerClassName, OwnerDesc),
      FAllowNestedLocks(bAllowNestedLocks),
      clock_(clock) {}

TKVTReadWriteThreadSyncByCriticalSections::~TKVTReadWriteThreadSyncByCriticalSections() {
  detail::StateLock lock(FSect);
  assert(FActive == 0 && "a lock must be free when it is destroyed");
  assert(FNumWantToRead == 0 && FNumWantToWrite == 0 && read_waits_.empty() &&
         write_waits_.empty());
}

EngineClock& TKVTReadWriteThreadSyncByCriticalSections::clock() const noexcept {
  return clock_ != nullptr ? *clock_ : engine_clock();
}

void TKVTReadWriteThreadSyncByCriticalSections::WaitAndLockForRead() {
  if (FAllowNestedLocks) {
    nested_lock(false);
  } else {
    not_nested_lock(false);
  }
}

void TKVTReadWriteThreadSyncByCriticalSections::WaitAndLockForWrite() {
  if (FAllowNestedLocks) {
    nested_lock(true);
  } else {
    not_nested_lock(true);
  }
}

void TKVTReadWriteThreadSyncByCriticalSections::Unlock() {
  if (FAllowNestedLocks) {
    nested_unlock();
  } else {
    not_nested_unlock();
  }
}

void TKVTReadWriteThreadSyncByCriticalSections::wake_waiters() {
  ++version_;
  FChanged.notify_all();
}

// --- nested -----------------------------------------------------------------

TKVTReadWriteThreadSyncByCriticalSections::Holder*
TKVTReadWriteThreadSyncByCriticalSections::find_holder(std::int32_t thread_id) {
  if (FActive == 0) return nullptr;
  for (Holder& h : FActiveThreads) {
    if (h.ThreadID == thread_id) return &h;
  }
  return nullptr;
}

void TKVTReadWriteThreadSyncByCriticalSections::nested_lock(bool write) {
  const std::int32_t me = current_thread_id();
  detail::StateLock lock(FSect);
  std::int32_t& want = write ? FNumWantToWrite : FNumWantToRead;
  bool waiting = false;
  for (;;) {
    Holder* holder = find_holder(me);
    const bool may_take = write
                              ? (FActive == 0 || (holder != nullptr && FActiveThreads.size() == 1))
                              : (holder != nullptr || FActive >= 0);
    if (may_take) {
      if (waiting) --want;
      if (holder != nullptr) {
        ++holder->NumLocks;
      } else {
        FActiveThreads.push_back({me, 1});
        if (!write) ++FActive;
      }
      if (write) FActive = -1;
      return;
    }
    if (!waiting) {
      ++want;
      waiting = true;
    }
    const std::uint64_t seen = version_;
    FChanged.wait(lock.native(), [&]() KVT_NO_THREAD_SAFETY_ANALYSIS { return version_ != seen; });
  }
}

void TKVTReadWriteThreadSyncByCriticalSections::nested_unlock() {
  const std::int32_t me = current_thread_id();
  detail::StateLock lock(FSect);
  Holder* holder = find_holder(me);
  if (holder == nullptr) {
    RaiseKVTError(kErrRWLockNotHolder, kNotHolderText,
                  {me, static_cast<std::int32_t>(FActiveThreads.size())});
  }
  if (--holder->NumLocks > 0) return;
  FActiveThreads.erase(FActiveThreads.begin() + (holder - FActiveThreads.data()));
  FActive = FActive > 0 ? FActive - 1 : 0;
  if (FNumWantToRead > 0 || FNumWantToWrite > 0) wake_waiters();
}

// --- not nested -------------------------------------------------------------

std::uint8_t TKVTReadWriteThreadSyncByCriticalSections::highest_level(
    const std::vector<std::uint32_t>& starts, std::uint32_t now) {
  std::uint8_t highest = 0;
  for (const std::uint32_t start : starts) {
    highest = std::max(highest, wait_level(GetTickCountDiff(now, start), LockWaitTimeout));
  }
  return highest;
}

bool TKVTReadWriteThreadSyncByCriticalSections::may_take_not_nested(bool write,
                                                                    std::int32_t thread_id,
                                                                    std::uint32_t now,
                                                                    std::uint8_t level) {
  // The writer itself re-enters without regard to the waiters.
  if (FActive < 0) return FActiveThreadID == thread_id;
  if (write && FActive != 0) return false;
  const auto& rivals = write ? write_waits_ : read_waits_;
  return rivals.empty() || highest_level(rivals, now) <= level;
}

void TKVTReadWriteThreadSyncByCriticalSections::not_nested_lock(bool write) {
  const std::int32_t me = current_thread_id();
  EngineClock& clk = clock();
  detail::StateLock lock(FSect);
  auto& my_waits = write ? write_waits_ : read_waits_;
  bool waiting = false;
  std::uint32_t start = 0;
  for (;;) {
    // Before its first refusal a thread has waited 0 ms (level 0); it needs
    // the time only to rank the rivals already waiting.
    const bool need_time = waiting || !my_waits.empty();
    const std::uint32_t now = need_time ? clk.tick_count() : 0;
    const std::uint32_t elapsed = waiting ? GetTickCountDiff(now, start) : 0;
    const std::uint8_t level = wait_level(elapsed, LockWaitTimeout);
    if (may_take_not_nested(write, me, now, level)) {
      if (FActive < 0) {
        --FActive;
      } else if (write) {
        FActive = -1;
      } else {
        ++FActive;
      }
      if (FActiveThreadID == -1) FActiveThreadID = me;
      if (waiting) {
        erase_one(my_waits, start);
        // More readers may follow this one, and with this waiter gone
        // another may now rank highest.
        if (!read_waits_.empty() || !write_waits_.empty()) wake_waiters();
      }
      return;
    }
    if (!waiting) {
      start = need_time ? now : clk.tick_count();
      my_waits.push_back(start);
      waiting = true;
    }
    if (elapsed > LockWaitTimeout) {
      erase_one(my_waits, start);
      wake_waiters();
      RaiseKVTError(write ? kErrRWLockWriteTimeout : kErrRWLockReadTimeout, kTimeoutText,
                    {elapsed, LockWaitTimeout});
    }
    const std::uint64_t seen = version_;
    const std::uint32_t until_timeout = LockWaitTimeout + 1 - elapsed;
    clk.wait_for(FChanged, lock.native(), std::min(until_timeout, kLevelStep),
                 [&]() KVT_NO_THREAD_SAFETY_ANALYSIS { return version_ != seen; });
  }
}

void TKVTReadWriteThreadSyncByCriticalSections::not_nested_unlock() {
  detail::StateLock lock(FSect);
  if (FActive == 0) {
    // Callers pair their locks; an unlock too many is a bug of the caller.
    assert(false && "unlock of a free lock");
    return;
  }
  FActive += FActive < 0 ? 1 : -1;
  if (FActive == 0) {
    FActiveThreadID = -1;
    if (!read_waits_.empty() || !write_waits_.empty()) wake_waiters();
  }
}

// --- snapshots --------------------------------------------------------------

std::int32_t TKVTReadWriteThreadSyncByCriticalSections::active() const {
  detail::StateLock lock(FSect);
  return FActive;
}

std::int32_t TKVTReadWriteThreadSyncByCriticalSections::active_thread_id() const {
  detail::StateLock lock(FSect);
  return FActiveThreadID;
}

std::int32_t TKVTReadWriteThreadSyncByCriticalSections::holder_count() const {
  detail::StateLock lock(FSect);
  return static_cast<std::int32_t>(FActiveThreads.size());
}

std::int64_t TKVTReadWriteThreadSyncByCriticalSections::lock_count_of_current_thread() const {
  const std::int32_t me = current_thread_id();
  detail::StateLock lock(FSect);
  for (const Holder& h : FActiveThreads) {
    if (h.ThreadID == me) return h.NumLocks;
  }
  return 0;
}

std::int32_t TKVTReadWriteThreadSyncByCriticalSections::waiting_readers() const {
  detail::StateLock lock(FSect);
  return FAllowNestedLocks ? FNumWantToRead : static_cast<std::int32_t>(read_waits_.size());
}

std::int32_t TKVTReadWriteThreadSyncByCriticalSections::waiting_writers() const {
  detail::StateLock lock(FSect);
  return FAllowNestedLocks ? FNumWantToWrite : static_cast<std::int32_t>(write_waits_.size());
}

}  // namespace kvt
