#pragma once
// PageCacheLock: the readers/writer lock of a page cache's page lists
// (KVTCache.h). Every page get and release passes it, nearly always for
// reading, so a reader takes it with one atomic operation on a state word
// (reader count plus three flag bits) while no writer holds or waits; a
// writer that finds the lock free and nobody waiting takes and gives it
// back with one compare-and-swap each; the other writers, and a reader that
// meets one, go through the mutex.
//
// Rules: readers share; a writer excludes everybody else. A writer sets its
// waiting bit, after which new readers wait, and waits until the readers
// that hold the lock have drained. The writing thread may take read and
// write locks again, each paired with its own unlock. A thread that holds
// a read lock of any page-cache lock and asks for another is let in while a
// writer only waits (else a second get in the same thread would wait for a
// writer that waits for the thread). A wait past LockWaitTimeout (engine
// clock) throws EKVTException 12362 (reading) or 12363 (writing) and leaves
// the lock unchanged. A reader cannot upgrade: its write wait times out.
//
// Ownership: created and destroyed by its cache; must be free when
// destroyed. Thread safety: internally synchronized; call from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string_view>

#include "engine/foundation/KVTCriticalSection.h"

namespace kvt {

class KVT_CAPABILITY("mutex") PageCacheLock final : public TKVTReadWriteThreadSync {
 public:
  PageCacheLock(const void* pOwner, std::string_view OwnerClassName, std::string_view OwnerDesc);
  ~PageCacheLock() override;

  void WaitAndLockForRead() override KVT_ACQUIRE_SHARED();
  void WaitAndLockForWrite() override KVT_ACQUIRE();
  // An unlock of a free lock changes nothing (and asserts in debug builds).
  void Unlock() override KVT_RELEASE_GENERIC();

  // Snapshots for tests: 0 free; n > 0 held by n read locks; negative
  // write-held (minus the writer's locks, its re-entries included).
  std::int32_t active() const;
  std::int32_t waiting_writers() const;
  std::int32_t waiting_readers() const;

 private:
  // State word: readers holding the lock, plus the two writer bits and the
  // bit a reader sets before it waits for a writer (so that the writer's
  // unlock takes the mutex and wakes it).
  static constexpr std::uint32_t kWriterHolds = 1u << 31;
  static constexpr std::uint32_t kWriterWaits = 1u << 30;
  static constexpr std::uint32_t kReadersWait = 1u << 29;
  static constexpr std::uint32_t kReaderMask = kReadersWait - 1;

  void lock_read_slow();
  void unlock_write();
  void wake_drained();

  std::atomic<std::uint32_t> state_{0};
  mutable detail::StateMutex FSect;
  std::condition_variable FChanged;
  // The writer's thread and its lock count (write and re-entries). Only the
  // writing thread changes them, while it holds the lock; another thread
  // reading writer_thread_ never finds its own id there.
  std::atomic<std::int32_t> writer_thread_{-1};
  std::atomic<std::int64_t> writer_locks_{0};
  std::int32_t writers_waiting_ KVT_GUARDED_BY(FSect) = 0;
  std::int32_t readers_waiting_ KVT_GUARDED_BY(FSect) = 0;
};

}  // namespace kvt
