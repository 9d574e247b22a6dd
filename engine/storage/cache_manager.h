#pragma once
// The cache-manager thread: a background thread that frees the idle shared
// pages of every registered page cache. Every sweep period (10,000 ms on
// the engine clock) it runs ClearIdleSharedPages on each table cache, then
// on each database cache: a shared page goes when nobody holds it and it
// has been idle for an hour. Then, when the engine memory manager holds
// 20 MB or more, the unpinned pages of all caches go least recently used
// first until memory is back under the limit, but the cached pages never
// shrink below a floor (a quarter of the limit by default): memory the
// sweep cannot free (in-memory tables, a transaction's changed pages)
// may pass the limit on its own, and the pages every lookup passes then
// still stay. The limits are settings, so tests can force them.
//
// One process-wide instance (process_cache_manager()) serves the caches by
// default; it starts its thread when the first cache registers and stops
// and joins it when the process ends. Tests build their own instance on a
// ManualEngineClock and make new caches register with it through
// ScopedCacheManager.
//
// Lock order: a list lock (DatabaseSync, TableSync) before any cache's
// shared-pages lock. RemoveCache takes the list lock for writing, so it
// returns only after a sweep over that cache has finished.
// Thread safety: internally synchronized; call from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"

namespace kvt {

class EngineClock;
class TKVTCache;

struct CacheSweepSettings {
  std::uint32_t sweep_period_ms = 10'000;  // a sweep runs when more has passed
  std::uint32_t poll_ms = 100;             // the thread looks at the time this often
  std::uint32_t idle_ms = 3'600'000;       // a page idle for more is evictable
  std::int64_t memory_limit = 20'971'520;  // engine bytes from which unpinned pages go (LRU)
  // Bytes of unpinned cached pages the memory rule always leaves; below 0,
  // a quarter of the memory limit at the time of the sweep.
  std::int64_t cache_floor = -1;
  bool run_thread = true;                  // false: sweeps only by sweep() (tests)
};

class TKVTCacheManagerThread {
 public:
  // clock: the time base of ticks and waits (borrowed, must outlive the
  // object); nullptr reads ticks from the process-wide engine clock and
  // waits on the system clock. The thread starts at the first AddCache.
  explicit TKVTCacheManagerThread(EngineClock* clock = nullptr,
                                  CacheSweepSettings settings = {});
  // Terminates and joins the thread.
  ~TKVTCacheManagerThread();
  TKVTCacheManagerThread(const TKVTCacheManagerThread&) = delete;
  TKVTCacheManagerThread& operator=(const TKVTCacheManagerThread&) = delete;

  // Registers or unregisters a cache (ignored once terminated). A cache is
  // destroyed only after RemoveCache.
  void AddCache(TKVTCache* Cache, bool IsDatabaseCache);
  void RemoveCache(TKVTCache* Cache, bool IsDatabaseCache);

  // Stops the thread and waits for it.
  void Terminate();
  bool Terminated() const;

  const CacheSweepSettings& settings() const noexcept { return settings_; }
  // The engine memory from which unpinned pages go; starts at the
  // settings' memory_limit and may be changed at any time.
  std::int64_t memory_limit() const noexcept { return memory_limit_.load(); }
  void set_memory_limit(std::int64_t bytes) noexcept { memory_limit_.store(bytes); }
  // The bytes of unpinned cached pages the memory rule leaves (at least
  // 0); set_cache_floor with a negative value goes back to a quarter of
  // the memory limit.
  std::int64_t cache_floor() const noexcept;
  void set_cache_floor(std::int64_t bytes) noexcept { cache_floor_.store(bytes); }
  // The page idle test's time now.
  std::uint32_t now() const noexcept;

  // One sweep on the calling thread (table caches, then database caches).
  void sweep();
  // Sweeps done so far; blocks until more than n were done (or the thread
  // is terminated) and returns the count.
  std::uint64_t sweep_count() const;
  std::uint64_t wait_sweeps_beyond(std::uint64_t n) const;
  std::size_t cache_count() const;

 private:
  void Execute();
  void start_locked();
  // The idle rule of a sweep over one list (its lock held by the caller).
  static void clear_idle_pages(const std::vector<TKVTCache*>& Caches);
  // The memory rule of a sweep, over the pages of every cache listed.
  void evict_least_recently_used();

  EngineClock* const clock_;  // borrowed; may be null
  const CacheSweepSettings settings_;
  std::atomic<std::int64_t> memory_limit_;
  std::atomic<std::int64_t> cache_floor_;

  mutable TKVTReadWriteThreadSyncByCriticalSections FDatabaseThreadSync;
  mutable TKVTReadWriteThreadSyncByCriticalSections FTableThreadSync;
  std::vector<TKVTCache*> FDatabaseCacheList KVT_GUARDED_BY(FDatabaseThreadSync);
  std::vector<TKVTCache*> FTableCacheList KVT_GUARDED_BY(FTableThreadSync);

  mutable std::mutex state_mutex_;
  mutable std::condition_variable state_cv_;
  bool terminated_ = false;        // guarded by state_mutex_
  bool started_ = false;           // guarded by state_mutex_
  std::uint64_t sweeps_ = 0;       // guarded by state_mutex_
  std::thread thread_;             // started under state_mutex_, joined by Terminate
  std::mutex join_mutex_;
};

// The process-wide manager (created on first use; its thread is joined when
// the process ends; the object itself stays until then).
TKVTCacheManagerThread& process_cache_manager();
// The manager new caches register with: the one a ScopedCacheManager set,
// else the process-wide one.
TKVTCacheManagerThread& current_cache_manager();

// For a process forked from one whose manager thread runs: the thread does
// not exist in the child and the manager's locks may have been copied held,
// so from this call on the child's new caches register with a manager of
// its own that has no thread (it sweeps only when asked). Call first in
// the child, and use no cache made before the fork.
void use_own_cache_manager_after_fork();

// Makes new caches register with `manager` for the object's lifetime.
class ScopedCacheManager {
 public:
  explicit ScopedCacheManager(TKVTCacheManagerThread& manager) noexcept;
  ~ScopedCacheManager();
  ScopedCacheManager(const ScopedCacheManager&) = delete;
  ScopedCacheManager& operator=(const ScopedCacheManager&) = delete;

 private:
  TKVTCacheManagerThread* previous_;
};

}  // namespace kvt
