// Page caches: change sets, commit and rollback, state refresh, shared
// page lifetime, import and export between parent and child caches.
#include "engine/storage/KVTCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/tests/allocation_failure.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/storage/cache_manager.h"
#include "engine/storage/tests/page_store_test_util.h"

namespace kvt {
namespace KVTCache_test {
namespace {

using test::byte_at;
using test::CopyingPageStore;
constexpr auto kData = TKVTDBStateType::dbstData;
constexpr auto kMeta = TKVTDBStateType::dbstTableMetaData;
constexpr auto kIndex = TKVTDBStateType::dbstIndex;

// A store with one committed page of content `fill`, state `state`.
struct Fixture {
  CopyingPageStore store;
  TKVTCache& cache() { return *store.Cache(); }

  std::int32_t committed_page(std::uint8_t fill, std::uint32_t state = 1) {
    TKVTPage* p = cache().AddPage(1, kData, state, false);
    std::memset(p->PageBuffer(), fill, p->PageSize());
    const std::int32_t no = p->PageNo();
    cache().PutPage(p);
    cache().ApplyChanges(state, TKVTDBStateType::dbstNone, 0);
    return no;
  }
};

TEST(Cache, SecondSessionIsRefusedUntilCommit) {
  Fixture f;
  TKVTPage* p = f.cache().AddPage(1, kData, 1, true);
  ASSERT_NE(p, nullptr);
  try {
    f.cache().AddPage(2, kData, 7, true);
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), 11828);
    EXPECT_NE(std::string(e.what()).find("SessionID = 2, FActiveSessionID = 1, StateType = 3, "
                                         "State = 7, ClassName = TKVTDatabaseCache"),
              std::string::npos)
        << e.what();
  }
  EXPECT_KVT_ERROR(f.cache().GetPage(2, p->PageNo(), kData, 1, true, true, false), 11828);
  // Reading stays open to every session (the uncommitted page is not seen).
  EXPECT_EQ(f.cache().ActiveSessionID(), 1);
  f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(f.cache().ActiveSessionID(), -1);
  TKVTPage* q = f.cache().AddPage(2, kData, 1, false);
  f.cache().PutPage(q);
  f.cache().CancelChanges();
}

TEST(Cache, RacingSessionsLetExactlyOneIn) {
  // Eight sessions begin changes on an idle cache at once: one becomes
  // active, every other gets 11828, and the change set holds only the
  // winner's pages.
  for (int round = 0; round < 20; ++round) {
    Fixture f;
    std::atomic<int> ready{0}, won{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= 8; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        try {
          f.cache().AddPage(t, kData, 1, true);
          won.fetch_add(1);
        } catch (const EKVTException& e) {
          if (e.NativeError() == 11828) refused.fetch_add(1);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(f.cache().UpdatedPageCount(), 1);
    f.cache().CancelChanges();
  }
}

TEST(Cache, InvalidGetPageParameters) {
  Fixture f;
  EXPECT_KVT_ERROR(f.cache().GetPage(1, 0, kData, 0, false, false, true), 11801);
  EXPECT_KVT_ERROR(f.cache().GetPage(-1, 0, kData, 0, false, false, false), 11801);
}

TEST(Cache, FreedNumberIsReusedAndNotCountedAsAdded) {
  Fixture f;
  const std::int32_t a = f.committed_page(0x11);
  f.cache().RemovePage(1, a, kData, 2);
  EXPECT_EQ(f.cache().DeletedPageCount(), 1);
  EXPECT_KVT_ERROR(f.cache().RemovePage(1, a, kData, 2), 11807);
  TKVTPage* p = f.cache().AddPage(1, kData, 2, true);
  EXPECT_EQ(p->PageNo(), a);
  EXPECT_EQ(f.cache().AddedPageCount(), 0);
  EXPECT_EQ(f.cache().DeletedPageCount(), 0);
  TKVTPage* n = f.cache().AddPage(1, kData, 2, true);
  EXPECT_NE(n->PageNo(), a);
  EXPECT_EQ(f.cache().AddedPageCount(), 1);
  f.cache().ApplyChanges(2, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(f.store.PageCount(), 2);
}

TEST(Cache, PageRemovedWhileHeldGoesAtItsLastRelease) {
  Fixture f;
  TKVTPage* p = f.cache().AddPage(1, kData, 1, false);  // use count 1
  const std::int32_t no = p->PageNo();
  f.cache().RemovePage(1, no, kData, 1);
  EXPECT_TRUE(p->Deleted());
  EXPECT_TRUE(f.cache().IsPageInChangeSet(no));
  p->PageBuffer()[0] = std::byte{1};  // still valid while held
  f.cache().PutPage(p);
  EXPECT_FALSE(f.cache().IsPageInChangeSet(no));
  f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(f.store.PageCount(), 0);
}

TEST(Cache, DeletedPageHeldAcrossCommitStaysValid) {
  Fixture f;
  TKVTPage* p = f.cache().AddPage(1, kData, 1, false);
  f.cache().RemovePage(1, p->PageNo(), kData, 1);
  f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  // The commit dropped the page from the arrays; the holder's get keeps it.
  EXPECT_EQ(p->UseCount(), 1);
  p->PageBuffer()[1] = std::byte{2};
  f.cache().PutPage(p);
}

TEST(Cache, CommitWritesAndSharesTheChangedPages) {
  Fixture f;
  const std::int32_t no = f.committed_page(0x5A);
  TKVTPage* p = f.cache().GetPage(3, no, kData, 1, true, false, false);
  EXPECT_EQ(byte_at(p, 0), 0x5A);
  f.cache().PutPage(p);
  EXPECT_EQ(std::to_integer<int>(f.store.image(no)[10]), 0x5A);
  EXPECT_TRUE(f.cache().IsPageShared(no));
  EXPECT_EQ(f.cache().UpdatedPageCount(), 0);
}

TEST(Cache, GetForUpdateWithCopyLeavesTheSharedObject) {
  Fixture f;
  const std::int32_t no = f.committed_page(0x10);
  TKVTPage* shared = f.cache().GetPage(2, no, kData, 1, true, false, false);
  TKVTPage* mine = f.cache().GetPage(1, no, kData, 1, true, true, true);
  EXPECT_NE(mine, shared);
  EXPECT_TRUE(shared->Updated());
  EXPECT_TRUE(f.cache().IsPageShared(no));
  EXPECT_TRUE(f.cache().IsPageInChangeSet(no));
  mine->PageBuffer()[0] = std::byte{0x20};
  EXPECT_EQ(byte_at(shared, 0), 0x10);
  // The session sees its own change; another session the shared one.
  TKVTPage* again = f.cache().GetPage(1, no, kData, 1, true, false, false);
  EXPECT_EQ(again, mine);
  TKVTPage* other = f.cache().GetPage(2, no, kData, 1, true, false, false);
  EXPECT_EQ(other, shared);
  f.cache().PutPage(again);
  f.cache().PutPage(other);
  f.cache().PutPage(mine);
  f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  // The old shared object, still held, was replaced but not freed.
  EXPECT_EQ(byte_at(shared, 0), 0x10);
  EXPECT_EQ(shared->UseCount(), 1);
  f.cache().PutPage(shared);
  TKVTPage* now = f.cache().GetPage(2, no, kData, 1, true, false, false);
  EXPECT_EQ(byte_at(now, 0), 0x20);
  f.cache().PutPage(now);
}

TEST(Cache, GetForUpdateWithoutCopyTakesTheSharedObjectOver) {
  Fixture f;
  const std::int32_t no = f.committed_page(0x10);
  TKVTPage* shared = f.cache().GetPage(2, no, kData, 1, true, false, false);
  f.cache().PutPage(shared);
  TKVTPage* mine = f.cache().GetPage(1, no, kData, 1, true, true, false);
  EXPECT_EQ(mine, shared);
  EXPECT_FALSE(f.cache().IsPageShared(no));
  EXPECT_TRUE(f.cache().IsPageInChangeSet(no));
  f.cache().PutPage(mine);
  f.cache().CancelChanges();
  // Cancelled: the next read comes from the store.
  const int reads = f.store.reads();
  TKVTPage* p = f.cache().GetPage(2, no, kData, 1, true, false, false);
  EXPECT_EQ(f.store.reads(), reads + 1);
  f.cache().PutPage(p);
}

TEST(Cache, UpdatePageHandsAReadPageToTheChangeSet) {
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "with copy" : "without copy");
    Fixture f;
    const std::int32_t no = f.committed_page(0x10);
    TKVTPage* p = f.cache().GetPage(1, no, kData, 1, true, false, false);
    f.cache().UpdatePage(1, p, kData, 1, copy);
    EXPECT_TRUE(p->Updated());
    EXPECT_EQ(p->Parent(), f.cache().ChangeSetArray());
    EXPECT_EQ(f.cache().IsPageShared(no), copy);
    f.cache().UpdatePage(1, p, kData, 1, copy);  // already there: nothing
    EXPECT_EQ(f.cache().UpdatedPageCount(), 1);
    p->PageBuffer()[0] = std::byte{0x30};
    f.cache().PutPage(p);
    f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
    EXPECT_EQ(std::to_integer<int>(f.store.image(no)[0]), 0x30);
    EXPECT_TRUE(f.cache().IsPageShared(no));
  }
}

TEST(Cache, CancelGivesAddedNumbersBack) {
  Fixture f;
  const std::int32_t kept = f.committed_page(0x01);
  TKVTPageArray pages;
  f.cache().AddPages(pages, 3, false, 1, kData, 2, true);
  EXPECT_EQ(pages.Count(), 3);
  EXPECT_EQ(f.store.PageCount(), 4);
  f.cache().RemovePage(1, kept, kData, 2);
  f.cache().CancelChanges();
  EXPECT_EQ(f.store.PageCount(), 1);
  EXPECT_TRUE(f.store.has_page(kept));
  EXPECT_EQ(f.cache().UpdatedPageCount(), 0);
  EXPECT_EQ(f.cache().DeletedPageCount(), 0);
  EXPECT_TRUE(f.cache().IsPageShared(kept));
}

TEST(Cache, AddPagesReusesFreedNumbersAndRemovePagesChecksFirst) {
  Fixture f;
  TKVTPageArray pages;
  f.cache().AddPages(pages, 4, false, 1, kData, 1, true);
  f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  f.cache().RemovePages(pages, 1, kData, 2, 2);  // the last two
  EXPECT_EQ(f.cache().DeletedPageCount(), 2);
  EXPECT_KVT_ERROR(f.cache().RemovePages(pages, 1, kData, 2, 0), 11846);
  EXPECT_EQ(f.cache().DeletedPageCount(), 2);  // nothing changed
  TKVTPageArray more;
  f.cache().AddPages(more, 3, false, 1, kData, 2, true);
  ASSERT_EQ(more.Count(), 3);
  EXPECT_TRUE(pages.Contains(more[0]));
  EXPECT_TRUE(pages.Contains(more[1]));
  EXPECT_FALSE(pages.Contains(more[2]));
  EXPECT_EQ(f.cache().AddedPageCount(), 1);
  f.cache().ApplyChanges(2, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(f.store.PageCount(), 5);
}

TEST(Cache, CommitDropsSharedPagesOfOldStates) {
  Fixture f;
  const std::int32_t old_page = f.committed_page(0x01, 1);
  const std::int32_t last_page = f.committed_page(0x02, 1);
  // last_page is re-read under state 2 (its object keeps state 1 until a
  // commit refreshes it: the session passes 2 as its latest state).
  TKVTPage* q = f.cache().AddPage(1, kData, 2, true);
  (void)q;
  f.cache().ApplyChanges(3, TKVTDBStateType::dbstNone, 0);
  // old_page (state 1, neither 3 nor the session's last 2) was dropped.
  const int reads = f.store.reads();
  TKVTPage* p = f.cache().GetPage(2, old_page, kData, 3, true, false, false);
  EXPECT_EQ(f.store.reads(), reads + 1);
  EXPECT_EQ(byte_at(p, 0), 0x01);
  f.cache().PutPage(p);
  (void)last_page;
}

TEST(Cache, RefreshKeepsPagesOfTheSessionsLastState) {
  Fixture f;
  const std::int32_t page = f.committed_page(0x01, 5);
  TKVTPage* q = f.cache().AddPage(1, kData, 5, true);  // FState1 = 5
  (void)q;
  f.cache().ApplyChanges(6, TKVTDBStateType::dbstNone, 0);
  const int reads = f.store.reads();
  TKVTPage* p = f.cache().GetPage(2, page, kData, 6, true, false, false);
  EXPECT_EQ(f.store.reads(), reads);  // still cached, state now 6
  EXPECT_EQ(p->State(), 6u);
  f.cache().PutPage(p);
}

TEST(Cache, MetadataStateRefreshesPagesOfThatType) {
  Fixture f;
  TKVTPage* m = f.cache().AddPage(1, kMeta, 10, false);
  const std::int32_t no = m->PageNo();
  f.cache().PutPage(m);
  f.cache().ApplyChanges(1, kMeta, 10);
  EXPECT_EQ(m->State(), 10u);
  TKVTPage* d = f.cache().AddPage(1, kData, 2, true);
  (void)d;
  f.cache().ApplyChanges(2, kMeta, 11);  // 10 was the session's last: kept
  int reads = f.store.reads();
  TKVTPage* r = f.cache().GetPage(2, no, kMeta, 11, true, false, false);
  EXPECT_EQ(r->State(), 11u);
  EXPECT_EQ(f.store.reads(), reads);
  f.cache().PutPage(r);
  TKVTPage* m2 = f.cache().AddPage(1, kMeta, 20, true);  // last metadata state 20
  (void)m2;
  f.cache().ApplyChanges(3, kMeta, 21);  // 11 is neither 21 nor 20: dropped
  r = f.cache().GetPage(2, no, kMeta, 21, true, false, false);
  EXPECT_EQ(f.store.reads(), reads + 1);
  f.cache().PutPage(r);
}

TEST(Cache, MismatchedStateIsReReadOnEveryGet) {
  Fixture f;
  const std::int32_t no = f.committed_page(0x01, 1);
  const int reads = f.store.reads();
  f.store.set_byte(no, 0, 0x99);
  for (int i = 1; i <= 2; ++i) {
    TKVTPage* p = f.cache().GetPage(2, no, kData, 4, true, false, false);
    EXPECT_EQ(f.store.reads(), reads + i);
    EXPECT_EQ(byte_at(p, 0), 0x99);
    EXPECT_EQ(p->State(), 1u);  // the object keeps its state
    f.cache().PutPage(p);
  }
  // Without ReadPage nothing is read.
  TKVTPage* p = f.cache().GetPage(2, no, kData, 4, false, false, false);
  EXPECT_EQ(f.store.reads(), reads + 2);
  f.cache().PutPage(p);
}

TEST(Cache, FailedReReadDropsThePage) {
  Fixture f;
  const std::int32_t no = f.committed_page(0x01, 1);
  f.store.fail_reads(true);
  EXPECT_KVT_ERROR(f.cache().GetPage(2, no, kData, 4, true, false, false), 99002);
  EXPECT_FALSE(f.cache().IsPageShared(no));
  EXPECT_KVT_ERROR(f.cache().GetPage(2, no + 1, kData, 4, true, false, false), 99002);
  f.store.fail_reads(false);
}

TEST(Cache, PagesMoreThan64CommitsBehindAreDropped) {
  Fixture f;
  const std::int32_t no = f.committed_page(0x01, 1);
  for (int i = 0; i < 65; ++i) {
    TKVTPage* p = f.cache().AddPage(1, kData, 1, true);
    (void)p;
    f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);  // state stays 1
  }
  const int reads = f.store.reads();
  TKVTPage* p = f.cache().GetPage(2, no, kData, 1, true, false, false);
  EXPECT_EQ(f.store.reads(), reads + 1);
  f.cache().PutPage(p);
  // Within the log, the same page stays cached.
  for (int i = 0; i < 10; ++i) {
    TKVTPage* q = f.cache().AddPage(1, kData, 1, true);
    (void)q;
    f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  }
  p = f.cache().GetPage(2, no, kData, 1, true, false, false);
  EXPECT_EQ(f.store.reads(), reads + 1);
  f.cache().PutPage(p);
}

// A commit through the session's change set of page Writer: the session's
// state (FState1, or FState2 for a metadata request) is Begin, then the
// commit passes State1 and the metadata part.
void commit_with(TKVTCache& c, std::int32_t Writer, TKVTDBStateType BeginType,
                 std::uint32_t Begin, std::uint32_t State1, TKVTDBStateType StateType2,
                 std::uint32_t State2) {
  c.PutPage(c.GetPage(1, Writer, BeginType, Begin, false, true, false));
  c.ApplyChanges(State1, StateType2, State2);
}

TEST(Cache, PagesStayCachedOverLongRunsOfOneStepCommits) {
  struct Case {
    const char* name;
    std::uint32_t first;   // State1 of the first commit of the run
    std::uint32_t behind;  // the session's state at begin is State1 - behind
    bool kept;
  };
  // One step per commit (also across the counter's wrap) keeps the page;
  // a run whose commits skip a state drops it at its second commit.
  const Case cases[] = {{"one step", 2, 1, true},
                        {"wrapping", 0xFFFFFF00u, 1, true},
                        {"skipping", 2, 2, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    const std::int32_t writer = f.committed_page(0x02, k.first - k.behind);
    // The page under test holds the state the first commit refreshes.
    TKVTPage* p = f.cache().GetPage(2, 1'000'000, kIndex, k.first - k.behind, false, false, false);
    f.cache().PutPage(p);
    constexpr std::uint32_t kCommits = 1000;
    for (std::uint32_t i = 0; i < kCommits; ++i) {
      commit_with(f.cache(), writer, kData, k.first + i - k.behind, k.first + i,
                  TKVTDBStateType::dbstNone, 0);
    }
    // Without ReadPage a dropped page comes back as a new object of the
    // requested state.
    p = f.cache().GetPage(2, 1'000'000, kIndex, 7, false, false, false);
    EXPECT_EQ(p->State(), k.kept ? k.first + kCommits - 1 : 7u);
    f.cache().PutPage(p);
  }
}

TEST(Cache, LazyRefreshEqualsRefreshingAtEveryCommit) {
  // Random commits (mostly one step on, some repeating, skipping or
  // jumping the state, some with metadata states; one start wraps the
  // counter); pages of three kinds are looked at in random order, and each
  // one's survival and state must be what refreshing every shared page at
  // every commit gives.
  for (const std::uint32_t start : {1u, 0xFFFFFFC0u}) {
    SCOPED_TRACE(start);
    Fixture f;
    const std::int32_t writer = f.committed_page(0x03, start);
    std::mt19937 rng(start);
    struct Model {
      std::int32_t no;
      TKVTDBStateType type;
      std::uint32_t state;
      bool dropped;
    };
    std::vector<Model> pages;
    const TKVTDBStateType kinds[] = {kData, kIndex, kMeta};
    for (std::int32_t i = 0; i < 9; ++i) {
      TKVTPage* p = f.cache().AddPage(1, kinds[i % 3], start, false);
      pages.push_back({p->PageNo(), kinds[i % 3], start, false});
      f.cache().PutPage(p);
    }
    f.cache().ApplyChanges(start, TKVTDBStateType::dbstNone, 0);
    std::uint32_t s1 = start, fs1 = start, s2 = start, fs2 = start;  // as the cache holds them
    int drops = 0, probes = 0, kind = 0, repeat = 0;
    for (int step = 0; step < 3000; ++step) {
      // Kinds come in stretches, so that runs of each of them form.
      if (repeat-- <= 0) {
        kind = static_cast<int>(rng() % 16);
        repeat = static_cast<int>(rng() % 6);
      }
      TKVTDBStateType begin_type = kData, type2 = TKVTDBStateType::dbstNone;
      std::uint32_t begin = s1, next1 = s1 + 1, next2 = 0;
      if (kind == 0) {
        next1 = s1;  // the state stays
      } else if (kind == 1) {
        next1 = s1 + 2;  // skips one
      } else if (kind == 2) {
        begin = s1 + 5;  // another change moved it meanwhile
        next1 = s1 + 6;
      } else if (kind == 4) {
        begin = s1 - 1;  // the session is one state behind
      } else if (kind == 3) {
        begin_type = kMeta;  // a transaction commit with metadata
        begin = s2;
        type2 = kMeta;
        next2 = s2 + 1;
      }
      commit_with(f.cache(), writer, begin_type, begin, next1, type2, next2);
      (begin_type == kMeta ? fs2 : fs1) = begin;
      for (Model& m : pages) {
        if (m.dropped) continue;
        const bool meta = type2 != TKVTDBStateType::dbstNone && m.type == type2;
        const std::uint32_t to = meta ? next2 : next1;
        m.dropped = m.state != to && m.state != (meta ? fs2 : fs1);
        m.state = to;
      }
      s1 = next1;
      if (type2 != TKVTDBStateType::dbstNone) s2 = next2;
      if (rng() % 3 != 0) continue;
      Model& m = pages[rng() % pages.size()];
      // A kept page of the state asked for is not read; a kept one of
      // another state is read into a new object that keeps its state; a
      // dropped one comes back as a new object of the state asked for.
      const std::uint32_t current = m.type == kMeta ? s2 : s1;
      const int reads = f.store.reads();
      TKVTPage* p = f.cache().GetPage(2, m.no, m.type, current, true, false, false);
      const bool read = m.dropped || m.state != current;
      ASSERT_EQ(f.store.reads(), reads + (read ? 1 : 0)) << "step " << step << " page " << m.no;
      ASSERT_EQ(p->State(), m.dropped ? current : m.state) << "step " << step;
      f.cache().PutPage(p);
      ++probes;
      if (m.dropped) {
        ++drops;
        m = {m.no, m.type, current, false};
      }
    }
    EXPECT_GT(drops, 10);  // both outcomes were met
    EXPECT_GT(probes - drops, 100);
  }
}

TEST(Cache, FailedCommitLeavesNoPageInBothArrays) {
  Fixture f;
  const std::int32_t a = f.committed_page(0x01);
  const std::int32_t b = f.committed_page(0x02);
  // A reader holds b, so the change set gets a copy of it; a is held by
  // nobody else and moves.
  TKVTPage* reader = f.cache().GetPage(2, b, kData, 1, true, false, false);
  TKVTPage* pa = f.cache().GetPage(1, a, kData, 1, true, true, true);
  TKVTPage* pb = f.cache().GetPage(1, b, kData, 1, true, true, true);
  EXPECT_FALSE(f.cache().IsPageShared(a));
  EXPECT_NE(pb, reader);
  pa->PageBuffer()[0] = std::byte{0x11};
  pb->PageBuffer()[0] = std::byte{0x22};
  EXPECT_EQ(byte_at(reader, 0), 0x02);
  f.cache().PutPage(pa);
  f.cache().PutPage(pb);
  f.cache().PutPage(reader);
  f.store.fail_writes_after(1);
  EXPECT_KVT_ERROR(f.cache().ApplyChanges(2, TKVTDBStateType::dbstNone, 0), 99004);
  f.store.fail_writes_after(-1);
  // Page a reached the store: its stale shared copy is gone.
  EXPECT_FALSE(f.cache().IsPageShared(a));
  EXPECT_TRUE(f.cache().IsPageShared(b));
  f.cache().CancelChanges();
  EXPECT_EQ(f.cache().UpdatedPageCount(), 0);
  TKVTPage* rb = f.cache().GetPage(2, b, kData, 1, true, false, false);
  EXPECT_EQ(byte_at(rb, 0), 0x02);
  f.cache().PutPage(rb);
}

// A commit whose writes the store rolled back afterwards (a failed write
// group) is revoked: the shared pages it wrote go (they are read again) and
// the numbers it added go back to the store; nothing else changes, and only
// the last commit can be revoked, once.
TEST(Cache, RevokingACommitDropsItsPagesAndGivesItsNewNumbersBack) {
  Fixture f;
  const std::int32_t a = f.committed_page(0x01);
  const std::int32_t b = f.committed_page(0x02);
  // A commit without a change set wrote nothing: b's commit is not revoked.
  f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  f.cache().RevokeAppliedChanges();
  EXPECT_TRUE(f.store.has_page(b));
  EXPECT_TRUE(f.cache().IsPageShared(b));

  TKVTPage* pa = f.cache().GetPage(1, a, kData, 1, true, true, false);
  pa->PageBuffer()[0] = std::byte{0x11};
  f.cache().PutPage(pa);
  TKVTPage* pc = f.cache().AddPage(1, kData, 2, false);
  const std::int32_t c = pc->PageNo();
  f.cache().PutPage(pc);
  f.cache().ApplyChanges(2, TKVTDBStateType::dbstNone, 0);
  EXPECT_TRUE(f.cache().IsPageShared(a) && f.cache().IsPageShared(c));
  EXPECT_EQ(f.store.PageCount(), 3);
  const std::uint64_t epoch = f.cache().ReadEpoch();
  f.cache().RevokeAppliedChanges();
  EXPECT_NE(f.cache().ReadEpoch(), epoch);
  EXPECT_FALSE(f.cache().IsPageShared(a));
  EXPECT_FALSE(f.cache().IsPageShared(c));
  EXPECT_TRUE(f.cache().IsPageShared(b));
  EXPECT_FALSE(f.store.has_page(c));
  EXPECT_TRUE(f.store.has_page(a) && f.store.has_page(b));
  f.cache().RevokeAppliedChanges();
  EXPECT_EQ(f.store.PageCount(), 2);
  EXPECT_TRUE(f.cache().IsPageShared(b));
}

// The read epoch moves on when a page joins the change set or leaves it,
// and stays while a page already there is handed out again for a change:
// kept readers (page_read_holds.h) then keep what they hold, and the
// handed-out object is the change set's.
TEST(Cache, ReadEpochMovesOnlyWhenTheChangeSetChanges) {
  Fixture f;
  const std::int32_t a = f.committed_page(0x01);
  const std::int32_t b = f.committed_page(0x02);
  std::uint64_t epoch = f.cache().ReadEpoch();
  const auto moved = [&] {
    const std::uint64_t now = f.cache().ReadEpoch();
    const bool m = now != epoch;
    epoch = now;
    return m;
  };
  TKVTPage* read = f.cache().GetPage(1, a, kData, 1, true, false, false);
  f.cache().PutPage(read);
  EXPECT_FALSE(moved()) << "a read";

  TKVTPage* pa = f.cache().GetPage(1, a, kData, 1, true, true, false);
  EXPECT_TRUE(moved()) << "a shared page joins the change set";
  EXPECT_TRUE(f.cache().IsPageInChangeSet(a));
  TKVTPage* again = f.cache().GetPage(1, a, kData, 1, true, true, true);
  EXPECT_FALSE(moved()) << "the same page got again for a change";
  EXPECT_EQ(again, pa);
  f.cache().UpdatePage(1, pa, kData, 1, false);
  EXPECT_FALSE(moved()) << "the same page handed over again";
  // Another session is still refused while the change set is open.
  EXPECT_KVT_ERROR(f.cache().GetPage(2, a, kData, 1, true, true, false), 11828);
  EXPECT_KVT_ERROR(f.cache().UpdatePage(2, pa, kData, 1, false), 11828);
  pa->PageBuffer()[0] = std::byte{0x11};
  f.cache().PutPage(again);
  f.cache().PutPage(pa);

  TKVTPage* pb = f.cache().GetPage(1, b, kData, 1, true, false, false);
  f.cache().UpdatePage(1, pb, kData, 1, false);
  EXPECT_TRUE(moved()) << "a read page handed to the change set";
  f.cache().PutPage(pb);
  f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  EXPECT_TRUE(moved()) << "a commit";

  TKVTPage* committed = f.cache().GetPage(1, a, kData, 1, true, false, false);
  EXPECT_EQ(committed->PageBuffer()[0], std::byte{0x11});
  f.cache().PutPage(committed);
  TKVTPage* pc = f.cache().GetPage(1, a, kData, 1, true, true, true);
  EXPECT_TRUE(moved()) << "a committed page joins a new change set";
  f.cache().PutPage(pc);
  f.cache().CancelChanges();
  EXPECT_TRUE(moved()) << "a rollback";
}

TEST(Cache, ImportAndExportBetweenDatabaseAndTableCache) {
  Fixture f;
  const std::int32_t db_page = f.committed_page(0x01);
  TKVTTableCache table(&f.store, f.store.Cache());
  EXPECT_KVT_ERROR(table.ImportPagesFromParent(), 11865);
  table.SetTableID(5);
  TKVTPage* t = table.AddPage(1, kData, 1, false);
  const std::int32_t tno = t->PageNo();
  EXPECT_EQ(t->TableID(), 5);
  table.PutPage(t);
  table.ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  EXPECT_TRUE(table.IsPageShared(tno));
  table.ExportPagesToParent();
  EXPECT_FALSE(table.IsPageShared(tno));
  EXPECT_TRUE(f.cache().IsPageShared(tno));
  table.ImportPagesFromParent();
  EXPECT_TRUE(table.IsPageShared(tno));
  EXPECT_FALSE(f.cache().IsPageShared(tno));
  EXPECT_TRUE(f.cache().IsPageShared(db_page));  // another owner's page stays
  EXPECT_FALSE(table.IsPageShared(db_page));
  EXPECT_EQ(f.store.Cache()->ChildCount(), 1u);
  // The table cache's destructor gives its pages back.
}

// A registration that fails reaches the caller, and the import with it;
// the table cache is then not counted as registered.
TEST(Cache, AFailedRegistrationWithTheParentReachesTheCaller) {
  Fixture f;
  TKVTTableCache table(&f.store, f.store.Cache());
  table.SetTableID(5);
  {
    test::FailAllocation fail;
    EXPECT_THROW(f.store.Cache()->AddChildren(&table), std::bad_alloc);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_EQ(f.store.Cache()->ChildCount(), 0u);
  table.ImportPagesFromParent();
  EXPECT_EQ(f.store.Cache()->ChildCount(), 1u);
  table.ExportPagesToParent();
  EXPECT_EQ(f.store.Cache()->ChildCount(), 0u);
}

// A page read from the store is freed, not leaked, when the cache cannot
// grow its list of shared pages to hold it: each allocation of the reads is
// refused in turn (the leak check of the sanitizer build catches a page
// object left behind), and the cache stays usable and correct afterwards.
TEST(Cache, AReadPageIsFreedWhenTheSharedListCannotTakeIt) {
  Fixture f;
  std::vector<std::int32_t> pages;
  for (int i = 0; i < 40; ++i) pages.push_back(f.committed_page(static_cast<std::uint8_t>(i)));
  bool refused = false;
  for (std::int64_t n = 1; n < 200; ++n) {
    f.cache().ClearAllSharedPages();
    bool threw = false;
    {
      test::FailAllocation fail(n);
      try {
        for (const std::int32_t no : pages) {
          f.cache().PutPage(f.cache().GetPage(3, no, kData, 1, true, false, false));
        }
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      if (!fail.fired()) break;
    }
    refused = refused || threw;
  }
  EXPECT_TRUE(refused);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    TKVTPage* p = f.cache().GetPage(3, pages[i], kData, 1, true, false, false);
    EXPECT_EQ(byte_at(p, 0), static_cast<int>(i));
    f.cache().PutPage(p);
  }
}

// Pages taken into a change set (as an index update takes its pages) are
// freed, not leaked, when an allocation on the way is refused: a shared page
// this get alone holds, one that another get holds too (with and without a
// shared copy), one read again for another state, one not in the cache
// yet. Each allocation is refused in turn; the leak check of the sanitizer
// build catches a page object left behind, and the cache reads every page
// right afterwards.
TEST(Cache, PagesTakenForChangeAreFreedWhenAnAllocationIsRefused) {
  Fixture f;
  constexpr int kEach = 12;
  enum Kind { kSole, kHeldCopy, kHeldNoCopy, kOtherState, kUncached, kKinds };
  std::vector<std::int32_t> pages;
  for (int i = 0; i < kKinds * kEach; ++i) {
    pages.push_back(f.committed_page(static_cast<std::uint8_t>(i)));
  }
  const auto kind_of = [](std::size_t i) { return static_cast<Kind>(i % kKinds); };
  bool refused = false;
  for (std::int64_t n = 1; n < 2000; ++n) {
    SCOPED_TRACE(n);
    f.cache().ClearAllSharedPages();
    std::vector<TKVTPage*> held;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (kind_of(i) == kUncached) continue;
      TKVTPage* p = f.cache().GetPage(3, pages[i], kData, 1, true, false, false);
      if (kind_of(i) == kHeldCopy || kind_of(i) == kHeldNoCopy) {
        held.push_back(p);
      } else {
        f.cache().PutPage(p);
      }
    }
    bool threw = false, fired = false;
    {
      test::FailAllocation fail(n);
      try {
        for (std::size_t i = 0; i < pages.size(); ++i) {
          const Kind k = kind_of(i);
          const std::uint32_t state = k == kOtherState ? 2 : 1;
          f.cache().PutPage(
              f.cache().GetPage(3, pages[i], kData, state, true, true, k != kHeldNoCopy));
        }
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      fired = fail.fired();
    }
    for (TKVTPage* p : held) f.cache().PutPage(p);
    f.cache().CancelChanges();
    refused = refused || threw;
    if (!fired) break;
  }
  EXPECT_TRUE(refused);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    TKVTPage* p = f.cache().GetPage(3, pages[i], kData, 1, true, false, false);
    EXPECT_EQ(byte_at(p, 0), static_cast<int>(i));
    f.cache().PutPage(p);
  }
}

TEST(Cache, TableCacheDestructorExportsAndUnregisters) {
  Fixture f;
  std::int32_t no = -1;
  {
    TKVTTableCache table(&f.store, f.store.Cache());
    table.SetTableID(9);
    table.ImportPagesFromParent();
    TKVTPage* t = table.AddPage(1, kData, 1, false);
    no = t->PageNo();
    table.PutPage(t);
    table.ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  }
  EXPECT_TRUE(f.cache().IsPageShared(no));
  EXPECT_EQ(f.store.Cache()->ChildCount(), 0u);
}

TEST(Cache, MemoryStoreRoundTripThroughTheCache) {
  TKVTMemoryPageManager store;
  TKVTCache& cache = *store.Cache();
  TKVTPage* p = cache.AddPage(1, kIndex, 1, false);
  p->PageBuffer()[7] = std::byte{0x77};
  const std::int32_t no = p->PageNo();
  cache.PutPage(p);
  cache.ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  store.ClearCache();
  TKVTPage* r = cache.GetPage(2, no, kIndex, 1, true, false, false);
  EXPECT_EQ(byte_at(r, 7), 0x77);
  cache.PutPage(r);
  cache.RemovePage(1, no, kIndex, 2);
  cache.ApplyChanges(2, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(store.PageCount(), 0);
}

// A cache manager without a thread (sweeps run when the test calls
// sweep()) on a manual clock that is the engine clock too; the caches made
// while it lives register with it.
struct ManualSweeps {
  explicit ManualSweeps(std::int64_t memory_limit, std::uint32_t start = 0)
      : clock(start), manager(&clock, settings(memory_limit)) {}
  static CacheSweepSettings settings(std::int64_t memory_limit) {
    CacheSweepSettings s;
    s.run_thread = false;
    s.memory_limit = memory_limit;
    return s;
  }
  ManualEngineClock clock;
  ScopedEngineClock use_clock{clock};
  TKVTCacheManagerThread manager;
  ScopedCacheManager use_manager{manager};
};
constexpr std::int64_t kNoMemoryLimit = std::numeric_limits<std::int64_t>::max();

// Eviction by idle time and by memory use, on a manual clock; the sweep is
// called directly (the manager runs no thread).
TEST(CacheEviction, IdleTimeAndMemoryLimit) {
  ManualSweeps sweeps(kNoMemoryLimit, 1000);
  Fixture f;
  const std::int32_t idle = f.committed_page(0x01);
  const std::int32_t held_no = f.committed_page(0x02);
  TKVTPage* p = f.cache().GetPage(2, idle, kData, 1, false, false, false);
  f.cache().PutPage(p);  // released at 1000
  TKVTPage* held = f.cache().GetPage(2, held_no, kData, 1, false, false, false);
  sweeps.clock.advance(3'600'000);
  sweeps.manager.sweep();
  EXPECT_TRUE(f.cache().IsPageShared(idle));
  sweeps.clock.advance(1);
  sweeps.manager.sweep();
  EXPECT_FALSE(f.cache().IsPageShared(idle));
  EXPECT_TRUE(f.cache().IsPageShared(held_no));  // pinned pages stay
  f.cache().PutPage(held);
}

TEST(CacheEviction, MemoryLimitEvictsEveryUnpinnedPage) {
  ManualSweeps sweeps(0);
  Fixture f;
  const std::int32_t a = f.committed_page(0x01);
  const std::int32_t b = f.committed_page(0x02);
  TKVTPage* held = f.cache().GetPage(2, b, kData, 1, false, false, false);
  sweeps.manager.sweep();
  EXPECT_FALSE(f.cache().IsPageShared(a));
  EXPECT_TRUE(f.cache().IsPageShared(b));
  f.cache().PutPage(held);
}

// The memory rule's count over candidates of 100 bytes each (oldest
// first): memory at or above the limit is brought under it, the
// candidates left never hold less than the floor.
TEST(CacheEviction, MemoryRuleCount) {
  const std::vector<TKVTCache::EvictionCandidate> oldest(10, {0, 0, 100, nullptr});
  const struct {
    std::int64_t memory, limit, floor;
    std::size_t evicted;
  } cases[] = {
      {999, 1000, 0, 0},     // under the limit
      {1000, 1000, 0, 1},    // at it: one byte under is enough
      {1250, 1000, 0, 3},    // 251 bytes to free
      {1250, 1000, 800, 2},  // the floor stops at 800 bytes left
      {5000, 1000, 300, 7},  // no eviction gets under: down to the floor
      {5000, 1000, 0, 10},
      {5000, 1000, 2000, 0},  // the floor is above what is cached
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TKVTCache::MemoryRuleEvictionCount(oldest, c.memory, c.limit, c.floor), c.evicted)
        << "memory " << c.memory << ", floor " << c.floor;
  }
}

// A B-tree of three levels as a lookup walks it: a root, the inner page
// of the leaf's half, then a leaf. Every page starts cold, so each first
// read of a page is a read from the store.
struct LookupTree {
  static constexpr int kLeaves = 30;
  explicit LookupTree(Fixture& f) : f(f) {
    for (int i = 0; i < kLeaves + 3; ++i) {
      TKVTPage* p = f.cache().AddPage(1, kData, 1, false);
      pages.push_back(p->PageNo());
      f.cache().PutPage(p);
    }
    f.cache().ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
    f.cache().ClearAllSharedPages();
  }
  void read(std::int32_t no) {
    f.cache().PutPage(f.cache().GetPage(2, no, kData, 1, true, false, false));
  }
  void lookup(int leaf) {
    read(root());
    read(inner(leaf % 2));
    read(this->leaf(leaf));
  }
  std::int32_t root() const { return pages[0]; }
  std::int32_t inner(int i) const { return pages[static_cast<std::size_t>(1 + i)]; }
  std::int32_t leaf(int i) const { return pages[static_cast<std::size_t>(3 + i)]; }

  Fixture& f;
  std::vector<std::int32_t> pages;
};

// A lookup loop runs across a sweep that must free ten pages' worth: the
// oldest leaves go, the pages every lookup passes stay, and so do the
// leaves read last.
TEST(CacheEviction, MemoryLimitEvictsLeastRecentlyUsedAndKeepsUpperPages) {
  ManualSweeps sweeps(kNoMemoryLimit);
  sweeps.manager.set_cache_floor(0);  // the ten pages must go, however few are cached
  Fixture f;
  LookupTree tree(f);
  for (int i = 0; i < 20; ++i) tree.lookup(i);
  const std::int32_t page_size = f.store.PageSize();
  sweeps.manager.set_memory_limit(EngineMemoryManager().TotalMemAllocated() - 10 * page_size);
  sweeps.manager.sweep();
  const int reads_before = f.store.reads();
  for (int i = 20; i < LookupTree::kLeaves; ++i) tree.lookup(i);
  // Only the new leaves were read: the upper pages stayed cached.
  EXPECT_EQ(f.store.reads() - reads_before, LookupTree::kLeaves - 20);
  EXPECT_TRUE(f.cache().IsPageShared(tree.root()));
  EXPECT_TRUE(f.cache().IsPageShared(tree.inner(0)));
  EXPECT_TRUE(f.cache().IsPageShared(tree.inner(1)));
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(f.cache().IsPageShared(tree.leaf(i))) << "leaf " << i;
  for (int i = 14; i < LookupTree::kLeaves; ++i) {
    EXPECT_TRUE(f.cache().IsPageShared(tree.leaf(i))) << "leaf " << i;
  }
}

// Memory no sweep can free passes the limit on its own (an open change
// set's pages): a sweep after every lookup shrinks the cache to its floor
// and no further, so each lookup reads only its own leaf from the store.
// The floor holds the pages of the last two lookups: pages used between
// the same two page reads share an access stamp, and the floor must not
// cut through such a tie.
TEST(CacheEviction, LookupLoopKeepsUpperPagesWhenOtherMemoryPassesTheLimit) {
  ManualSweeps sweeps(kNoMemoryLimit);
  Fixture f;
  LookupTree tree(f);
  const std::int32_t page_size = f.store.PageSize();
  sweeps.manager.set_cache_floor(6 * page_size);
  sweeps.manager.set_memory_limit(EngineMemoryManager().TotalMemAllocated());
  for (int i = 0; i < 40; ++i) f.cache().PutPage(f.cache().AddPage(1, kData, 2, false));
  const int reads_before = f.store.reads();
  for (int i = 0; i < LookupTree::kLeaves; ++i) {
    tree.lookup(i);
    sweeps.manager.sweep();
    EXPECT_LE(f.cache().SharedPageCount(), 6) << "after lookup " << i;
  }
  // The root and both inner pages once, then one leaf per lookup.
  EXPECT_EQ(f.store.reads() - reads_before, 3 + LookupTree::kLeaves);
  EXPECT_TRUE(f.cache().IsPageShared(tree.root()));
  EXPECT_TRUE(f.cache().IsPageShared(tree.inner(0)));
  EXPECT_TRUE(f.cache().IsPageShared(tree.inner(1)));
  f.cache().CancelChanges();
}

}  // namespace
}  // namespace KVTCache_test
}  // namespace kvt
