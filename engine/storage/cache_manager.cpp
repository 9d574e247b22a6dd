// The cache-manager thread (cache_manager.h).
#include "engine/storage/cache_manager.h"

#include <algorithm>
#include <atomic>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/engine_clock.h"
#include "engine/storage/KVTCache.h"

namespace kvt {

TKVTCacheManagerThread::TKVTCacheManagerThread(EngineClock* clock, CacheSweepSettings settings)
    : clock_(clock),
      settings_(settings),
      memory_limit_(settings.memory_limit),
      cache_floor_(settings.cache_floor),
      FDatabaseThreadSync(false, this, "TKVTCacheManagerThread", "DatabaseSync"),
      FTableThreadSync(false, this, "TKVTCacheManagerThread", "TableSync") {}

TKVTCacheManagerThread::~TKVTCacheManagerThread() { Terminate(); }

std::uint32_t TKVTCacheManagerThread::now() const noexcept {
  return clock_ ? clock_->tick_count() : GetEngineTickCount();
}

std::int64_t TKVTCacheManagerThread::cache_floor() const noexcept {
  const std::int64_t set = cache_floor_.load();
  if (set >= 0) return set;
  return std::max<std::int64_t>(0, memory_limit() / 4);
}

void TKVTCacheManagerThread::start_locked() {
  if (started_ || terminated_ || !settings_.run_thread) return;
  started_ = true;
  thread_ = std::thread([this] { Execute(); });
}

void TKVTCacheManagerThread::AddCache(TKVTCache* Cache, bool IsDatabaseCache) {
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    if (terminated_) return;
    start_locked();
  }
  TKVTReadWriteThreadSyncByCriticalSections& sync =
      IsDatabaseCache ? FDatabaseThreadSync : FTableThreadSync;
  WriteLockGuard g(sync);
  auto& list = IsDatabaseCache ? FDatabaseCacheList : FTableCacheList;
  list.push_back(Cache);
}

void TKVTCacheManagerThread::RemoveCache(TKVTCache* Cache, bool IsDatabaseCache) {
  TKVTReadWriteThreadSyncByCriticalSections& sync =
      IsDatabaseCache ? FDatabaseThreadSync : FTableThreadSync;
  // Removal happens even after termination: the cache is about to go and
  // sweep() may still be called directly.
  WriteLockGuard g(sync);
  auto& list = IsDatabaseCache ? FDatabaseCacheList : FTableCacheList;
  const auto it = std::find(list.begin(), list.end(), Cache);
  if (it != list.end()) list.erase(it);
}

void TKVTCacheManagerThread::Terminate() {
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    terminated_ = true;
  }
  state_cv_.notify_all();
  std::lock_guard<std::mutex> j(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

bool TKVTCacheManagerThread::Terminated() const {
  std::lock_guard<std::mutex> lk(state_mutex_);
  return terminated_;
}

void TKVTCacheManagerThread::clear_idle_pages(const std::vector<TKVTCache*>& Caches) {
  for (TKVTCache* c : Caches) {
    try {
      c->ClearIdleSharedPages();
    } catch (...) {
      // A lock time-out: the next sweep tries again.
    }
  }
}

void TKVTCacheManagerThread::sweep() {
  {
    ReadLockGuard g(FTableThreadSync);
    clear_idle_pages(FTableCacheList);
  }
  {
    ReadLockGuard g(FDatabaseThreadSync);
    clear_idle_pages(FDatabaseCacheList);
  }
  try {
    evict_least_recently_used();
  } catch (...) {
    // No memory to list the pages, or a lock time-out: the next sweep
    // tries again.
  }
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    ++sweeps_;
  }
  state_cv_.notify_all();
}

void TKVTCacheManagerThread::evict_least_recently_used() {
  const std::int64_t limit = memory_limit();
  if (EngineMemoryManager().TotalMemAllocated() < limit) return;
  // Both list locks for the whole pass (table list first, as the sweep):
  // no cache listed goes away meanwhile.
  ReadLockGuard t(FTableThreadSync);
  ReadLockGuard d(FDatabaseThreadSync);
  std::vector<TKVTCache::EvictionCandidate> candidates;
  for (TKVTCache* c : FTableCacheList) c->CollectEvictionCandidates(candidates);
  for (TKVTCache* c : FDatabaseCacheList) c->CollectEvictionCandidates(candidates);
  std::sort(candidates.begin(), candidates.end(), TKVTCache::EvictionCandidate::older);
  // The memory is read again after the listing, so that what it counts
  // and the pages listed are as close in time as they can be.
  const std::size_t n = TKVTCache::MemoryRuleEvictionCount(
      candidates, EngineMemoryManager().TotalMemAllocated(), limit, cache_floor());
  // Each cache's share evicted under one lock.
  std::stable_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n),
                   [](const auto& a, const auto& b) { return a.cache < b.cache; });
  std::vector<std::int32_t> batch;
  for (std::size_t i = 0; i < n;) {
    TKVTCache* cache = candidates[i].cache;
    batch.clear();
    for (; i < n && candidates[i].cache == cache; ++i) batch.push_back(candidates[i].page_no);
    cache->EvictUnpinned(batch);
  }
}

std::uint64_t TKVTCacheManagerThread::sweep_count() const {
  std::lock_guard<std::mutex> lk(state_mutex_);
  return sweeps_;
}

std::uint64_t TKVTCacheManagerThread::wait_sweeps_beyond(std::uint64_t n) const {
  std::unique_lock<std::mutex> lk(state_mutex_);
  state_cv_.wait(lk, [&] { return sweeps_ > n || terminated_; });
  return sweeps_;
}

std::size_t TKVTCacheManagerThread::cache_count() const {
  std::size_t n = 0;
  {
    ReadLockGuard g(FTableThreadSync);
    n += FTableCacheList.size();
  }
  ReadLockGuard g(FDatabaseThreadSync);
  return n + FDatabaseCacheList.size();
}

void TKVTCacheManagerThread::Execute() {
  EngineClock& waits = clock_ ? *clock_ : system_engine_clock();
  std::uint32_t last = now();
  std::unique_lock<std::mutex> lk(state_mutex_);
  while (!terminated_) {
    if (GetTickCountDiff(now(), last) > settings_.sweep_period_ms) {
      lk.unlock();
      sweep();
      last = now();
      lk.lock();
      continue;
    }
    waits.wait_for(state_cv_, lk, settings_.poll_ms, [this] { return terminated_; });
  }
}

namespace {
struct ProcessManagerHolder {
  // Never deleted: caches destroyed during static destruction may still
  // unregister from it. Its thread is stopped and joined at exit.
  TKVTCacheManagerThread* manager = new TKVTCacheManagerThread();
  ~ProcessManagerHolder() { manager->Terminate(); }
};
std::atomic<TKVTCacheManagerThread*> g_current{nullptr};
}  // namespace

TKVTCacheManagerThread& process_cache_manager() {
  static ProcessManagerHolder holder;
  return *holder.manager;
}

TKVTCacheManagerThread& current_cache_manager() {
  TKVTCacheManagerThread* m = g_current.load(std::memory_order_acquire);
  return m ? *m : process_cache_manager();
}

void use_own_cache_manager_after_fork() {
  CacheSweepSettings settings;
  settings.run_thread = false;
  // Never freed: the manager serves the child's caches until it ends.
  static auto* manager = new TKVTCacheManagerThread(nullptr, settings);
  g_current.store(manager, std::memory_order_release);
}

ScopedCacheManager::ScopedCacheManager(TKVTCacheManagerThread& manager) noexcept
    : previous_(g_current.exchange(&manager, std::memory_order_acq_rel)) {}

ScopedCacheManager::~ScopedCacheManager() { g_current.store(previous_, std::memory_order_release); }

}  // namespace kvt
