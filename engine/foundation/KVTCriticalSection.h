#pragma once
// KVTCriticalSection: the engine's lock interface TKVTReadWriteThreadSync
// (lock for reading, lock for writing, unlock) and its plain implementation
// TKVTReadWriteThreadSyncBySingleCriticalSection, in which reading and
// writing enter one re-entrant mutex. The readers/writer implementation
// lives in its own unit. Each lock carries a readable identity, FOwnerName:
// the owner's class name, an optional description and the owner's address.
//
// Ownership: a lock is created and destroyed by its owner and must be free
// when destroyed; it only remembers the owner's address, never uses it.
// Thread safety: the lock operations may be called from any thread; the
// owner name is set in the constructor and constant afterwards.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/foundation/thread_annotations.h"

namespace kvt {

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
  const std::string& OwnerName() const noexcept { return FOwnerName; }

 protected:
  // pOwner may be null; OwnerClassName is the owner's class name as the
  // engine spells it ("TKVTTableData").
  TKVTReadWriteThreadSync(const void* pOwner, std::string_view OwnerClassName,
                          std::string_view OwnerDesc);
  void SetOwner(const void* pOwner, std::string_view OwnerClassName, std::string_view OwnerDesc);

 private:
  const void* FOwner = nullptr;
  std::string FOwnerName;
};

// Plain mutual exclusion: a reader and a writer exclude each other as two
// writers do. Re-entrant for the holding thread; never times out.
class KVT_CAPABILITY("mutex") TKVTReadWriteThreadSyncBySingleCriticalSection final
    : public TKVTReadWriteThreadSync {
 public:
  TKVTReadWriteThreadSyncBySingleCriticalSection(const void* pOwner = nullptr,
                                                 std::string_view OwnerClassName = {},
                                                 std::string_view OwnerDesc = {});

  void WaitAndLockForRead() override KVT_ACQUIRE_SHARED();
  void WaitAndLockForWrite() override KVT_ACQUIRE();
  void Unlock() override KVT_RELEASE_GENERIC();
  // Takes the lock when it is free or held by the calling thread.
  bool TryLock() KVT_TRY_ACQUIRE(true);

 private:
  std::recursive_mutex FSect;
};

// The engine's usual name for the plain lock.
using TKVTCriticalSection = TKVTReadWriteThreadSyncBySingleCriticalSection;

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
