// The cache-manager thread, driven by a manual clock.
#include "engine/storage/cache_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/foundation/engine_clock.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/tests/page_store_test_util.h"

namespace kvt {
namespace cache_manager_test {
namespace {

constexpr auto kData = TKVTDBStateType::dbstData;

// This spins until the manager thread is blocked on the clock, so that advancing the clock always
// wakes a waiting thread.
void wait_until_waiting(ManualEngineClock& clock) {
  while (clock.waiter_count() == 0) std::this_thread::yield();
}

TEST(CacheManager, SweepsEveryPeriodOnTheEngineClock) {
  ManualEngineClock clock(5000);
  const ScopedEngineClock use_clock(clock);
  CacheSweepSettings settings;
  // With no memory pressure, only idleness older than 1000 ms frees a page.
  settings.memory_limit = std::numeric_limits<std::int64_t>::max();
  settings.idle_ms = 1000;
  TKVTCacheManagerThread manager(&clock, settings);
  const ScopedCacheManager use_manager(manager);
  test::CopyingPageStore store;
  TKVTCache& cache = *store.Cache();
  // Building the store registered its cache with the scoped manager.
  EXPECT_EQ(manager.cache_count(), 1u);
  TKVTPage* a = cache.AddPage(1, kData, 1, false);
  TKVTPage* b = cache.AddPage(1, kData, 1, false);
  const std::int32_t a_no = a->PageNo();
  const std::int32_t b_no = b->PageNo();
  cache.PutPage(a);
  // Page a is returned and committed, so it becomes sweepable. Page b stays pinned.
  cache.ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  wait_until_waiting(clock);
  // 10,000 ms is not yet more than the period.
  clock.advance(10'000);
  while (clock.wait_count() < 2) std::this_thread::yield();
  EXPECT_EQ(manager.sweep_count(), 0u);
  clock.advance(1);
  // One more millisecond makes the wait exceed the period, so a sweep must follow.
  EXPECT_GE(manager.wait_sweeps_beyond(0), 1u);
  EXPECT_FALSE(cache.IsPageShared(a_no));  // idle, unpinned: freed
  EXPECT_TRUE(cache.IsPageShared(b_no));   // still held
  cache.PutPage(b);
}

TEST(CacheManager, RemovedCachesAreNotSweptAndTerminateJoins) {
  ManualEngineClock clock(0);
  CacheSweepSettings settings;
  // No thread is started, so sweep() is called directly.
  settings.run_thread = false;
  TKVTCacheManagerThread manager(&clock, settings);
  {
    const ScopedCacheManager use_manager(manager);
    test::CopyingPageStore store;
    TKVTTableCache table(&store, store.Cache());
    // The table cache registers alongside the store's own cache, and both deregister when
    // destroyed.
    EXPECT_EQ(manager.cache_count(), 2u);
  }
  EXPECT_EQ(manager.cache_count(), 0u);
  manager.sweep();
  manager.Terminate();
  EXPECT_TRUE(manager.Terminated());
  // Registration after the end is ignored.
  manager.AddCache(nullptr, false);
  EXPECT_EQ(manager.cache_count(), 0u);
}

TEST(CacheManager, ProcessManagerServesCachesByDefault) {
  TKVTCacheManagerThread& m = process_cache_manager();
  // Without a ScopedCacheManager in force, the process-wide manager serves new caches.
  EXPECT_EQ(&current_cache_manager(), &m);
  const std::size_t before = m.cache_count();
  {
    test::CopyingPageStore store;
    // A store registers its cache on construction and removes it on destruction.
    EXPECT_EQ(m.cache_count(), before + 1);
  }
  EXPECT_EQ(m.cache_count(), before);
}

}  // namespace
}  // namespace cache_manager_test
}  // namespace kvt
