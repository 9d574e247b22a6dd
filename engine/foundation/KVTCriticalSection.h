#pragma once
// KVTCriticalSection: the engine's lock interface TKVTReadWriteThreadSync
// (lock for reading, lock for writing, unlock) and its two implementations:
// TKVTReadWriteThreadSyncBySingleCriticalSection, in which reading and
// writing enter one re-entrant mutex, and the readers/writer lock
// TKVTReadWriteThreadSyncByCriticalSections (nested or not nested, see its
// comment). Each lock carries a readable identity, FOwnerName: the owner's
// class name, an optional description and the owner's address.
// Sources: KVTCriticalSection.cpp (interface, plain lock),
// KVTCriticalSection_rw.cpp (readers/writer lock).
//
// Ownership: a lock is created and destroyed by its owner and must be free
// when destroyed; it only remembers the owner's address, never uses it.
// Thread safety: the lock operations may be called from any thread; the
// owner name is set in the constructor and constant afterwards.
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/small_mutex.h"
#include "engine/foundation/thread_annotations.h"
#include "engine/foundation/thread_id.h"

namespace kvt {

// Native error codes raised by the readers/writer lock
// (KVTCriticalSection_rw.cpp): a read or write wait past its time-out, a
// release by a thread that does not hold the lock.
inline constexpr std::int32_t kErrRWLockReadTimeout = 12362;
inline constexpr std::int32_t kErrRWLockWriteTimeout = 12363;
inline constexpr std::int32_t kErrRWLockNotHolder = 11638;

class KVT_CAPABILITY("mutex") TKVTReadWriteThreadSync {
 public:
  TKVTReadWriteThreadSync(const TKVTReadWriteThreadSync&) = delete;
  TKVTReadWriteThreadSync& operator=(const TKVTReadWriteThreadSync&) = delete;
  virtual ~TKVTReadWriteThreadSync() = default;

  // Waits until the calling thread may read (resp. write) and takes the lock.
  virtual void WaitAndLockForRead() KVT_ACQUIRE_SHARED() = 0;
  virtual void WaitAndLockForWrite() KVT_ACQUIRE() = 0;
  // Gives back one level of the lock the calling thread holds.
  virtual void Unlock() KVT_RELEASE_GENERIC() = 0;

  // WaitAndLockForWrite when Exclusive, else WaitAndLockForRead.
  void Lock(bool Exclusive) KVT_NO_THREAD_SAFETY_ANALYSIS;

  const void* Owner() const noexcept { return FOwner; }
  // "<owner class> - <description> - <address as 8+ hex digits>", with
  // "NULL Pointer" for a null owner and no description part when empty.
  // Made when asked: locks are made with every table and page, and the
  // name is only read for diagnostics.
  std::string OwnerName() const;

 protected:
  // pOwner may be null; OwnerClassName is the owner's class name as the
  // engine spells it ("TKVTTableData").
  TKVTReadWriteThreadSync(const void* pOwner, std::string_view OwnerClassName,
                          std::string_view OwnerDesc);
  void SetOwner(const void* pOwner, std::string_view OwnerClassName, std::string_view OwnerDesc);

 private:
  const void* FOwner = nullptr;
  // The owner's class and description part of the name.
  std::string FOwnerLabel;
};

// Plain mutual exclusion: a reader and a writer exclude each other as two
// writers do. Re-entrant for the holding thread; never times out.
//
// The lock itself is a SmallMutex (one compare-and-swap to take when free,
// a futex wait only when held); a thread finds it on the lock again by the
// holder's thread id, and the re-entry depth is the holder's own.
class KVT_CAPABILITY("mutex") TKVTReadWriteThreadSyncBySingleCriticalSection final
    : public TKVTReadWriteThreadSync {
 public:
  TKVTReadWriteThreadSyncBySingleCriticalSection(const void* pOwner = nullptr,
                                                 std::string_view OwnerClassName = {},
                                                 std::string_view OwnerDesc = {});

  void WaitAndLockForRead() override KVT_ACQUIRE_SHARED() { enter(); }
  void WaitAndLockForWrite() override KVT_ACQUIRE() { enter(); }
  // Gives back one level; the holder's last one frees the lock. Asserts in
  // debug builds when the calling thread does not hold it.
  void Unlock() override KVT_RELEASE_GENERIC() {
    assert(holder_.load(std::memory_order_relaxed) == current_thread_id() && depth_ > 0);
    if (--depth_ != 0) return;
    holder_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Takes the lock when it is free or held by the calling thread.
  bool TryLock() KVT_TRY_ACQUIRE(true) {
    const std::int32_t me = current_thread_id();
    if (holder_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    take(me);
    return true;
  }

 private:
  void enter() {
    const std::int32_t me = current_thread_id();
    // Only this thread ever writes its own id here, and it clears it before
    // it gives the lock back, so a relaxed read cannot mistake another
    // holder for this thread.
    if (holder_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    mutex_.lock();
    take(me);
  }
  void take(std::int32_t me) noexcept {
    holder_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  SmallMutex mutex_;
  // The holding thread's id; 0 while free.
  std::atomic<std::int32_t> holder_{0};
  // The holder's re-entry depth; read and written by the holder only.
  std::uint32_t depth_ = 0;
};

// The engine's usual name for the plain lock.
using TKVTCriticalSection = TKVTReadWriteThreadSyncBySingleCriticalSection;

class EngineClock;

namespace detail {
// std::mutex declared as a capability (libstdc++'s carries no annotations),
// with a scoped holder that condition variables can wait on.
class KVT_CAPABILITY("mutex") StateMutex {
 public:
  std::mutex& native() noexcept { return m_; }

 private:
  std::mutex m_;
};
class KVT_SCOPED_CAPABILITY StateLock {
 public:
  explicit StateLock(StateMutex& m) KVT_ACQUIRE(m) : lock_(m.native()) {}
  ~StateLock() KVT_RELEASE() = default;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  std::unique_lock<std::mutex>& native() noexcept { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};
}  // namespace detail

// ---------------------------------------------------------------------------
// TKVTReadWriteThreadSyncByCriticalSections: a readers/writer lock, created
// in one of two modes.
//
// Nested (bAllowNestedLocks): re-entrant per thread. The lock keeps each
// holding thread with its lock count. A thread that holds the lock may lock
// it again for reading or writing at once; a thread that alone holds read
// locks is upgraded by a write lock. Others read while no thread writes and
// write while nobody holds it. Waits have no time-out (a deadlock, e.g. two
// reading holders that both ask to write, waits for ever). An unlock by a
// thread that holds nothing throws EKVTException 11638.
//
// Not nested: threads are not recorded, except the one that took the free
// lock. Readers share; a writer excludes everybody else; the thread holding
// the write lock may take read and write locks again, each paired with its
// own unlock (a reader cannot upgrade: its write lock waits for itself and
// times out). Among waiting readers, and among waiting writers, the one that
// has waited longest goes first (by wait level, in steps of 161 ms). A wait
// that passes LockWaitTimeout (40,960 ms) throws EKVTException 12362
// (reading) or 12363 (writing) and leaves the lock unchanged.
//
// Ownership: created and destroyed by its owner; must be free when
// destroyed. It borrows the clock it was given, which must outlive it.
// Thread safety: internally synchronized; call from any thread.
// ---------------------------------------------------------------------------
class KVT_CAPABILITY("mutex") TKVTReadWriteThreadSyncByCriticalSections final
    : public TKVTReadWriteThreadSync {
 public:
  // clock: the time base of the not-nested time-outs; nullptr uses the
  // process-wide engine clock (engine_clock.h) at each wait.
  explicit TKVTReadWriteThreadSyncByCriticalSections(bool bAllowNestedLocks,
                                                     const void* pOwner = nullptr,
                                                     std::string_view OwnerClassName = {},
                                                     std::string_view OwnerDesc = {},
                                                     EngineClock* clock = nullptr);
  ~TKVTReadWriteThreadSyncByCriticalSections() override;

  void WaitAndLockForRead() override KVT_ACQUIRE_SHARED();
  void WaitAndLockForWrite() override KVT_ACQUIRE();
  // Not nested: an unlock of a free lock changes nothing (and asserts in
  // debug builds).
  void Unlock() override KVT_RELEASE_GENERIC();

  bool AllowNestedLocks() const noexcept { return FAllowNestedLocks; }

  // Snapshots for diagnostics and tests.
  // 0 free; n > 0 read-held (nested: by n threads; not nested: n read
  // locks); negative write-held (not nested: minus the write holder's locks).
  std::int32_t active() const;
  // The thread that took the free lock; -1 while free.
  std::int32_t active_thread_id() const;
  // Nested: the number of holding threads (0 when not nested).
  std::int32_t holder_count() const;
  // The calling thread's lock count (nested only; 0 when not a holder).
  std::int64_t lock_count_of_current_thread() const;
  // Threads waiting right now to read and to write.
  std::int32_t waiting_readers() const;
  std::int32_t waiting_writers() const;

 private:
  struct Holder {
    std::int32_t ThreadID;
    std::int64_t NumLocks;
  };

  void nested_lock(bool write);
  void nested_unlock();
  void not_nested_lock(bool write);
  void not_nested_unlock();
  Holder* find_holder(std::int32_t thread_id) KVT_REQUIRES(FSect);
  // The highest wait level, at `now`, of the waiters that began at `starts`.
  static std::uint8_t highest_level(const std::vector<std::uint32_t>& starts, std::uint32_t now);
  bool may_take_not_nested(bool write, std::int32_t thread_id, std::uint32_t now,
                           std::uint8_t level) KVT_REQUIRES(FSect);
  void wake_waiters() KVT_REQUIRES(FSect);
  EngineClock& clock() const noexcept;

  const bool FAllowNestedLocks;
  EngineClock* const clock_;  // borrowed; nullptr: the engine clock

  mutable detail::StateMutex FSect;
  std::condition_variable FChanged;
  std::int32_t FActive KVT_GUARDED_BY(FSect) = 0;
  std::int32_t FActiveThreadID KVT_GUARDED_BY(FSect) = -1;
  // Nested: threads inside a read or a write wait.
  std::int32_t FNumWantToRead KVT_GUARDED_BY(FSect) = 0;
  std::int32_t FNumWantToWrite KVT_GUARDED_BY(FSect) = 0;
  // Nested: the holding threads and their lock counts.
  std::vector<Holder> FActiveThreads KVT_GUARDED_BY(FSect);
  // Not nested: the start ticks of the waiting readers and writers, from
  // which their wait levels follow.
  std::vector<std::uint32_t> read_waits_ KVT_GUARDED_BY(FSect);
  std::vector<std::uint32_t> write_waits_ KVT_GUARDED_BY(FSect);
  // Bumped whenever a waiter may be able to go on.
  std::uint64_t version_ KVT_GUARDED_BY(FSect) = 0;
};

// Holds a lock for writing (resp. reading) for the lifetime of the guard.
class KVT_SCOPED_CAPABILITY WriteLockGuard {
 public:
  explicit WriteLockGuard(TKVTReadWriteThreadSync& lock) KVT_ACQUIRE(lock) : lock_(lock) {
    lock_.WaitAndLockForWrite();
  }
  ~WriteLockGuard() KVT_RELEASE() { lock_.Unlock(); }
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

 private:
  TKVTReadWriteThreadSync& lock_;
};

class KVT_SCOPED_CAPABILITY ReadLockGuard {
 public:
  explicit ReadLockGuard(TKVTReadWriteThreadSync& lock) KVT_ACQUIRE_SHARED(lock) : lock_(lock) {
    lock_.WaitAndLockForRead();
  }
  ~ReadLockGuard() KVT_RELEASE() { lock_.Unlock(); }
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;

 private:
  TKVTReadWriteThreadSync& lock_;
};

}  // namespace kvt
