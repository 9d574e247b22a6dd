// Stress test of the page caches: one database cache with three table
// caches over a copying store; six worker threads, each its own session,
// read, change, allocate, free, commit, cancel, import and export at
// random while the cache-manager thread sweeps on a manual clock that the
// workers move an hour on every few operations, with every unpinned page
// evictable. Page content describes itself (number, version, checksum), so
// a reader sees torn or foreign content at once. Expected contention
// (11828, another session is changing) is counted, not failed. A watchdog
// aborts when no worker makes any progress for a minute (a deadlock). At
// the end the store's page count must balance.
//
// Each worker runs a fixed number of operations (about two seconds under
// ThreadSanitizer); KVT_LONG_STRESS=<n> runs n times as many. Built in the
// ThreadSanitizer build (label tsan) and in the test build (ASan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/engine_clock.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/cache_manager.h"
#include "engine/storage/page_cache_lock.h"
#include "engine/storage/tests/page_store_test_util.h"

namespace kvt {
namespace cache_stress_test {
namespace {

constexpr auto kData = TKVTDBStateType::dbstData;
constexpr auto kNone = TKVTDBStateType::dbstNone;
constexpr int kWorkers = 6;
constexpr int kStablePages = 48;

// Layout: [0..3] page number, [4..7] version, [8..11] checksum of the rest.
std::uint32_t checksum(const std::byte* p, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 12; i < size; ++i) h = (h ^ std::to_integer<std::uint8_t>(p[i])) * 16777619u;
  return h;
}
void write_content(TKVTPage* page, std::uint32_t version) {
  std::byte* p = page->PageBuffer();
  const std::int32_t no = page->PageNo();
  std::memcpy(p, &no, 4);
  std::memcpy(p + 4, &version, 4);
  for (std::size_t i = 12; i < static_cast<std::size_t>(page->PageSize()); ++i) {
    p[i] = static_cast<std::byte>((static_cast<std::uint32_t>(no) * 31 + version * 7 + i) & 0xFF);
  }
  const std::uint32_t c = checksum(p, static_cast<std::size_t>(page->PageSize()));
  std::memcpy(p + 8, &c, 4);
}
// True when the content is whole and belongs to the page.
bool content_ok(const TKVTPage* page, std::uint32_t* version = nullptr) {
  const std::byte* p = page->PageBuffer();
  std::int32_t no;
  std::uint32_t v, c;
  std::memcpy(&no, p, 4);
  std::memcpy(&v, p + 4, 4);
  std::memcpy(&c, p + 8, 4);
  if (version) *version = v;
  return no == page->PageNo() && c == checksum(p, static_cast<std::size_t>(page->PageSize()));
}

constexpr long kOpsPerWorker = 2000;
// The manager's clock moves an hour after every this many operations of a
// worker: each move lets the manager thread sweep once.
constexpr long kOpsPerClockMove = 8;

long ops_per_worker() {
  if (const char* s = std::getenv("KVT_LONG_STRESS")) {
    const long n = std::atol(s);
    if (n > 0) return n * kOpsPerWorker;
  }
  return kOpsPerWorker;
}

struct Counters {
  std::atomic<long> ops{0}, contention{0}, bad_content{0}, unexpected{0}, commits{0};
};

TEST(CacheStress, ConcurrentSessionsSweepAndMoves) {
  ManualEngineClock manager_clock(0);
  CacheSweepSettings settings;
  settings.sweep_period_ms = 1;
  settings.poll_ms = 1;
  settings.idle_ms = 0;
  settings.memory_limit = 0;
  TKVTCacheManagerThread manager(&manager_clock, settings);
  const ScopedCacheManager use_manager(manager);

  test::CopyingPageStore store(256);
  TKVTCache& db = *store.Cache();
  std::vector<std::unique_ptr<TKVTTableCache>> tables;
  for (int t = 1; t <= 3; ++t) {
    tables.push_back(std::make_unique<TKVTTableCache>(&store, &db));
    tables.back()->SetTableID(t);
  }
  std::vector<TKVTCache*> caches{&db};
  for (auto& t : tables) caches.push_back(t.get());

  // The stable pages: never freed, read and rewritten by every worker.
  std::vector<std::int32_t> stable;
  for (int i = 0; i < kStablePages; ++i) {
    TKVTPage* p = db.AddPage(100, kData, 1, false);
    write_content(p, 0);
    stable.push_back(p->PageNo());
    db.PutPage(p);
  }
  db.ApplyChanges(1, kNone, 0);

  Counters n;
  std::atomic<bool> done{false};
  // Pages each worker allocated and committed, per cache.
  std::vector<std::vector<std::vector<std::int32_t>>> owned(
      kWorkers, std::vector<std::vector<std::int32_t>>(caches.size()));

  std::thread watchdog([&] {
    long last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const long now_ops = n.ops.load();
      if (now_ops != last) {
        last = now_ops;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(60)) {
        std::fprintf(stderr, "cache stress: no progress for 60 s (deadlock?)\n");
        std::abort();
      }
    }
  });

  const long ops = ops_per_worker();
  auto worker = [&](int w) {
    const std::int32_t sid = w + 1;
    std::mt19937 rng(1234u + static_cast<unsigned>(w));
    auto pick = [&](int n_) { return static_cast<int>(rng() % static_cast<unsigned>(n_)); };
    for (long i = 0; i < ops; ++i) {
      n.ops.fetch_add(1);
      if (i % kOpsPerClockMove == 0) manager_clock.advance(3'600'000);
      const int ci = pick(static_cast<int>(caches.size()));
      TKVTCache& c = *caches[static_cast<std::size_t>(ci)];
      const int op = pick(10);
      try {
        if (op < 4) {  // read and check
          TKVTPage* p = c.GetPage(sid, stable[static_cast<std::size_t>(pick(kStablePages))], kData,
                                  1, true, false, false);
          p->Lock();
          if (!content_ok(p)) n.bad_content.fetch_add(1);
          p->Unlock();
          c.PutPage(p);
        } else if (op < 7) {  // change a stable page, commit or cancel
          const bool copy = pick(2) == 0;
          TKVTPage* p = c.GetPage(sid, stable[static_cast<std::size_t>(pick(kStablePages))], kData,
                                  1, true, true, copy);
          p->Lock();
          std::uint32_t v = 0;
          if (!content_ok(p, &v)) n.bad_content.fetch_add(1);
          write_content(p, v + 1);
          p->Unlock();
          c.PutPage(p);
          if (pick(3) == 0) {
            c.CancelChanges();
          } else {
            c.ApplyChanges(1, kNone, 0);
            n.commits.fetch_add(1);
          }
        } else if (op < 9) {  // allocate and free
          auto& mine = owned[static_cast<std::size_t>(w)][static_cast<std::size_t>(ci)];
          std::vector<std::int32_t> added;
          if (pick(2) == 0) {
            TKVTPageArray pages;
            c.AddPages(pages, 1 + pick(3), pick(2) == 0, sid, kData, 1, true);
            for (std::int32_t i = 0; i < pages.Count(); ++i) added.push_back(pages[i]);
            for (const std::int32_t no : added) {
              TKVTPage* p = c.GetPage(sid, no, kData, 1, false, true, false);
              write_content(p, 0);
              c.PutPage(p);
            }
          } else {
            TKVTPage* p = c.AddPage(sid, kData, 1, false);
            write_content(p, 0);
            added.push_back(p->PageNo());
            c.PutPage(p);
          }
          std::vector<std::int32_t> removed;
          if (!mine.empty() && pick(2) == 0) {
            const std::int32_t no = mine.back();
            c.RemovePage(sid, no, kData, 1);
            removed.push_back(no);
          }
          if (pick(4) == 0) {
            c.CancelChanges();
          } else {
            c.ApplyChanges(1, kNone, 0);
            n.commits.fetch_add(1);
            for (std::size_t k = 0; k < removed.size(); ++k) mine.pop_back();
            mine.insert(mine.end(), added.begin(), added.end());
          }
        } else {  // move a table's pages
          auto& t = *tables[static_cast<std::size_t>(pick(3))];
          if (pick(2) == 0) {
            t.ImportPagesFromParent();
          } else {
            t.ExportPagesToParent();
          }
        }
      } catch (const EKVTException& e) {
        if (e.NativeError() == 11828) {
          n.contention.fetch_add(1);
        } else {
          n.unexpected.fetch_add(1);
          std::fprintf(stderr, "worker %d: %s\n", w, e.what());
        }
        // A session that became active and then failed must not block
        // the others.
        if (c.ActiveSessionID() == sid) c.CancelChanges();
      }
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) workers.emplace_back(worker, w);
  for (auto& t : workers) t.join();
  done.store(true);
  watchdog.join();

  EXPECT_EQ(n.bad_content.load(), 0);
  EXPECT_EQ(n.unexpected.load(), 0);
  EXPECT_GT(n.commits.load(), 0);
  std::printf("ops %ld, commits %ld, contention %ld, sweeps %llu\n", n.ops.load(),
              n.commits.load(), n.contention.load(),
              static_cast<unsigned long long>(manager.sweep_count()));

  // Every page allocated and committed is still counted by the store, and
  // every stable page holds a whole version.
  std::size_t expected = stable.size();
  for (const auto& per_worker : owned) {
    for (const auto& per_cache : per_worker) expected += per_cache.size();
  }
  EXPECT_EQ(static_cast<std::size_t>(store.PageCount()), expected);
  for (const std::int32_t no : stable) {
    TKVTPage probe(&store, nullptr);
    probe.SetPageNo(no);
    probe.AllocPageBuffer();
    store.DirectReadPage(&probe);
    EXPECT_TRUE(content_ok(&probe)) << "page " << no;
  }
  tables.clear();
}

// The page lists' lock alone: readers on the one-operation path against a
// writer that changes two plain fields together. A reader must never see
// them apart, and ThreadSanitizer reports any read the lock does not order
// after the write it sees. Fixed operation counts; no timing.
TEST(CacheStress, PageListLockWriterAgainstFastReaders) {
  PageCacheLock lock(nullptr, "test", "lock");
  std::uint64_t first = 0, second = 0;  // guarded by lock
  constexpr int kReaders = 3;
  constexpr int kReads = 20'000;
  constexpr int kWrites = 2'000;
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        lock.WaitAndLockForRead();
        if (first != second) ++torn;
        if (i % 64 == 0) {
          // A thread that reads may read again while the writer waits.
          lock.WaitAndLockForRead();
          if (first != second) ++torn;
          lock.Unlock();
        }
        lock.Unlock();
      }
    });
  }
  for (int i = 0; i < kWrites; ++i) {
    lock.WaitAndLockForWrite();
    ++first;
    if (i % 16 == 0) {
      lock.WaitAndLockForRead();  // the writer re-enters
      lock.Unlock();
    }
    ++second;
    lock.Unlock();
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(lock.active(), 0);
  EXPECT_EQ(first, static_cast<std::uint64_t>(kWrites));
}

}  // namespace
}  // namespace cache_stress_test
}  // namespace kvt
