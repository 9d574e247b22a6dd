// Kept page reads (page_read_holds.h) over a real table cache: a kept page
// is handed out again only while nothing may have changed it, and keeping
// it never pins it.
#include "engine/storage/page_read_holds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "engine/foundation/engine_clock.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/search_page_holds.h"
#include "engine/storage/tests/page_store_test_util.h"
#include "engine/storage/tests/storage_table_double.h"

namespace kvt {
namespace page_read_holds_test {
namespace {

using test::byte_at;
constexpr auto kData = TKVTDBStateType::dbstData;

struct Fixture {
  test::CopyingPageStore store;
  test::StorageTableDouble table{&store, 7};
  PageReadHolds<2> holds{&table};

  // A committed page of session 1 filled with `fill`.
  std::int32_t committed_page(std::uint8_t fill) {
    TKVTPage* p = table.AddPage(1, kData, table.TableState(), false);
    std::memset(p->PageBuffer(), fill, static_cast<std::size_t>(p->PageSize()));
    const std::int32_t no = p->PageNo();
    table.PutPage(p);
    table.commit();
    return no;
  }
  // Session's read of page `no` through the holds: its first byte.
  int read(std::int32_t session, std::int32_t no, TKVTPage** object = nullptr) {
    TKVTPage* p = holds.get(session, no, kData, table.TableState());
    const int b = byte_at(p, 0);
    if (object != nullptr) *object = p;
    table.PutPage(p);
    return b;
  }
  // Session 1 rewrites page `no` (a copy when someone holds the shared one)
  // and commits.
  void rewrite(std::int32_t no, std::uint8_t fill, bool commit = true) {
    TKVTPage* p = table.GetPage(1, no, kData, table.TableState(), true, true, true);
    std::memset(p->PageBuffer(), fill, static_cast<std::size_t>(p->PageSize()));
    table.PutPage(p);
    if (commit) table.commit();
  }
};

TEST(PageReadHolds, KeptPageIsHandedOutAgainUnpinned) {
  Fixture f;
  const std::int32_t no = f.committed_page(0x11);
  TKVTPage* first = nullptr;
  TKVTPage* second = nullptr;
  EXPECT_EQ(f.read(2, no, &first), 0x11);
  EXPECT_EQ(first->UseCount(), 0);  // kept by reference only
  EXPECT_EQ(f.read(2, no, &second), 0x11);
  EXPECT_EQ(second, first);
  // The sweep may drop it meanwhile; the next read gets the page anew.
  f.table.cache().ClearAllSharedPages();
  const int reads = f.store.reads();
  EXPECT_EQ(f.read(2, no), 0x11);
  EXPECT_EQ(f.store.reads(), reads + 1);
}

TEST(PageReadHolds, ChangesOfAnySessionAreSeenAfterwards) {
  // A reader's kept page against: another session's commit, that session's
  // uncommitted change (not seen by the reader, seen by itself), a
  // rollback, and a change made while the reader's page was kept unpinned
  // (the writer takes the shared object over instead of copying it).
  Fixture f;
  const std::int32_t no = f.committed_page(0x11);
  EXPECT_EQ(f.read(2, no), 0x11);
  f.rewrite(no, 0x22);
  EXPECT_EQ(f.read(2, no), 0x22);

  f.rewrite(no, 0x33, false);
  EXPECT_EQ(f.read(2, no), 0x22);
  EXPECT_EQ(f.read(1, no), 0x33);
  f.table.rollback();
  EXPECT_EQ(f.read(1, no), 0x22);
  EXPECT_EQ(f.read(2, no), 0x22);

  // Session 1 reads it too (kept), then changes it without a copy.
  TKVTPage* p = f.table.GetPage(1, no, kData, f.table.TableState(), true, true, false);
  p->PageBuffer()[0] = std::byte{0x44};
  f.table.PutPage(p);
  EXPECT_EQ(f.read(1, no), 0x44);
  f.table.commit();
  EXPECT_EQ(f.read(2, no), 0x44);
}

TEST(PageReadHolds, MorePagesThanSlotsAndAFreedNumberReused) {
  // More pages than slots, and a page freed and committed in between: the
  // holds never hand out a page the cache no longer has.
  Fixture f;
  const std::int32_t a = f.committed_page(1);
  const std::int32_t b = f.committed_page(2);
  const std::int32_t c = f.committed_page(3);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(f.read(2, a), 1);
    EXPECT_EQ(f.read(2, b), 2);
    EXPECT_EQ(f.read(2, c), 3);
  }
  f.table.RemovePage(1, b, kData, f.table.TableState());
  f.table.commit();
  TKVTPage* p = f.table.AddPage(1, kData, f.table.TableState(), false);
  ASSERT_EQ(p->PageNo(), b);  // the freed number again
  std::memset(p->PageBuffer(), 9, static_cast<std::size_t>(p->PageSize()));
  f.table.PutPage(p);
  f.table.commit();
  EXPECT_EQ(f.read(2, b), 9);
}

TEST(PageReadHolds, NotesLiveOnlyWhileTheKeptBytesCannotChange) {
  // A note goes with its kept page: it starts empty when a slot takes a
  // page, survives reads at the same epoch, and is not offered once the
  // epoch moved or for a page of a change set (changed in place).
  struct Note {
    int value = 0;
  };
  Fixture f;
  PageReadHolds<2, Note> holds{&f.table};
  const std::int32_t no = f.committed_page(0x11);
  const auto get = [&](std::int32_t session) {
    return holds.get(session, no, kData, f.table.TableState());
  };
  TKVTPage* p = get(2);
  ASSERT_TRUE(holds.note(p).has_value());
  EXPECT_EQ(holds.note(p)->value, 0);
  holds.set_note(p, Note{7});
  f.table.PutPage(p);
  // The find that hands the note over in the same step gives the same.
  std::optional<Note> kept;
  p = holds.find(2, no, kData, f.table.TableState(), kept);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->value, 7);
  EXPECT_EQ(holds.note(p)->value, 7);
  f.table.PutPage(p);
  // The get after a miss (session 3 has no slot yet) hands out the note
  // note() gives for the page object: the one kept with it, whichever
  // session's slot holds it.
  std::optional<Note> missed;
  p = holds.get_missed(3, no, kData, f.table.TableState(), missed);
  EXPECT_EQ(byte_at(p, 0), 0x11);
  ASSERT_TRUE(missed.has_value());
  EXPECT_EQ(missed->value, holds.note(p)->value);
  f.table.PutPage(p);

  // Another session's commit; the slot kept under the old table state
  // stays until reused, and its note is not the new page's.
  f.rewrite(no, 0x22);
  EXPECT_EQ(holds.find(2, no, kData, f.table.TableState()), nullptr);
  p = get(2);
  EXPECT_EQ(byte_at(p, 0), 0x22);
  ASSERT_TRUE(holds.note(p).has_value());
  EXPECT_EQ(holds.note(p)->value, 0);
  holds.set_note(p, Note{8});
  // Held, the page cannot be taken over, so the writer works on a copy;
  // the epoch moves and the note is no longer offered.
  f.rewrite(no, 0x33, false);
  EXPECT_FALSE(holds.note(p).has_value());
  f.table.PutPage(p);

  // The writer's own change-set page: kept, but never with a note.
  p = get(1);
  EXPECT_EQ(byte_at(p, 0), 0x33);
  EXPECT_TRUE(p->Updated());
  EXPECT_FALSE(holds.note(p).has_value());
  TKVTPage* again = holds.find(1, no, kData, f.table.TableState(), kept);
  EXPECT_EQ(again, p);
  EXPECT_FALSE(kept.has_value());
  f.table.PutPage(again);
  f.table.PutPage(p);
  // The get after a miss hands out no note for a change-set page either.
  std::optional<Note> fresh{Note{5}};
  p = holds.get_missed(1, no, kData, f.table.TableState(), fresh);
  EXPECT_EQ(byte_at(p, 0), 0x33);
  EXPECT_FALSE(fresh.has_value());
  f.table.PutPage(p);
  f.table.rollback();
}

// A search state's holds: pages kept by number (upper slots) and the one
// lower page are handed out again without a store read while nothing
// changed, and every change of any session is seen afterwards.
TEST(SearchPageHolds, KeptPagesAndChangesOfAnySession) {
  Fixture f;
  SearchPageHolds holds;
  const std::int32_t upper = f.committed_page(0x11);
  const std::int32_t lower = f.committed_page(0x55);
  const auto is_lower = [lower](const TKVTPage* p) { return p->PageNo() == lower; };
  const auto read = [&](std::int32_t session, std::int32_t no, TKVTPage** object = nullptr) {
    TKVTPage* p = holds.get(f.table, session, no, kData, f.table.TableState(), is_lower);
    const int b = byte_at(p, 0);
    if (object != nullptr) *object = p;
    f.table.PutPage(p);
    return b;
  };
  TKVTPage* first = nullptr;
  TKVTPage* again = nullptr;
  EXPECT_EQ(read(2, upper, &first), 0x11);
  EXPECT_EQ(read(2, lower), 0x55);
  EXPECT_EQ(first->UseCount(), 0);  // kept by reference only
  const int reads = f.store.reads();
  EXPECT_EQ(read(2, upper, &again), 0x11);
  EXPECT_EQ(read(2, lower), 0x55);
  EXPECT_EQ(again, first);
  EXPECT_EQ(f.store.reads(), reads);

  // Another session's commit, its uncommitted change (not the reader's),
  // a rollback, a change made while the page was kept unpinned, and a page
  // the sweep dropped.
  f.rewrite(upper, 0x22);
  EXPECT_EQ(read(2, upper), 0x22);
  f.rewrite(lower, 0x66, false);
  EXPECT_EQ(read(2, lower), 0x55);
  EXPECT_EQ(read(1, lower), 0x66);
  f.table.rollback();
  EXPECT_EQ(read(1, lower), 0x55);
  TKVTPage* p = f.table.GetPage(1, upper, kData, f.table.TableState(), true, true, false);
  p->PageBuffer()[0] = std::byte{0x44};
  f.table.PutPage(p);
  f.table.commit();
  EXPECT_EQ(read(2, upper), 0x44);
  f.table.cache().ClearAllSharedPages();
  EXPECT_EQ(read(2, upper), 0x44);
  EXPECT_EQ(read(2, lower), 0x55);
}

// A page the search holds keep is handed out and given back many times
// without its use time stamped on the engine clock at each give-back; the
// holds stamp it when they let it go, so the cache's idle sweep sees it as
// used until then. A page they no longer keep is stamped at its give-back.
TEST(SearchPageHolds, KeptPageUseTimeIsStampedWhenLetGo) {
  ManualEngineClock clock(1000);
  const ScopedEngineClock use_clock(clock);
  Fixture f;
  SearchPageHolds holds;
  const std::int32_t upper = f.committed_page(0x11);
  const std::int32_t leaf = f.committed_page(0x22);
  const std::int32_t other_leaf = f.committed_page(0x33);
  const auto is_leaf = [&](const TKVTPage* p) { return p->PageNo() != upper; };
  const auto get = [&](std::int32_t no) {
    return holds.get(f.table, 2, no, kData, f.table.TableState(), is_leaf);
  };
  // The first gets settle the read epoch; from then on the page is kept.
  for (int i = 0; i < 2; ++i) holds.put(f.table, get(upper));
  const std::uint64_t epoch = f.table.PageReadEpoch();
  TKVTPage* kept = get(upper);
  kept->add_ref();  // the test's own reference, so the checks below may read it
  holds.put(f.table, kept);
  clock.set(9000);
  TKVTPage* again = get(upper);
  holds.put(f.table, again);
  ASSERT_EQ(again, kept);
  ASSERT_EQ(f.table.PageReadEpoch(), epoch);
  EXPECT_EQ(kept->UseCount(), 0);
  EXPECT_LT(kept->LastAccessTime(), 9000u);  // not stamped while kept

  // The leaf slot takes another page while the first leaf is still out:
  // that one is no longer kept and its give-back stamps it.
  TKVTPage* old_leaf = get(leaf);
  TKVTPage* new_leaf = get(other_leaf);
  new_leaf->add_ref();
  clock.set(10000);
  holds.put(f.table, old_leaf);
  EXPECT_EQ(old_leaf->LastAccessTime(), 10000u);
  holds.put(f.table, new_leaf);

  clock.set(12000);
  holds.clear();
  EXPECT_EQ(kept->LastAccessTime(), 12000u);
  EXPECT_EQ(new_leaf->LastAccessTime(), 12000u);
  TKVTPage::release(kept);
  TKVTPage::release(new_leaf);
}

}  // namespace
}  // namespace page_read_holds_test
}  // namespace kvt
