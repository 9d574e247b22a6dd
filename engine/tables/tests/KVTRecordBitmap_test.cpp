// The record bitmap: record numbers, navigation, the sorted flag and
// duplicate ids, activation, distinct mode, and a model test against a
// plain vector of ids under random changes.
#include "engine/tables/KVTRecordBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTRecordBitmap_test {
namespace {

// The table the bitmap is built on. Each answer comes from a public field, so a test can choose
// the id order (temporary), the in-memory flag and the record count that sets growth.
class FakeTable : public TKVTRecordBitmapTable {
 public:
  bool InMemory() const override { return in_memory; }
  bool Temporary() const override { return temporary; }
  std::int64_t InternalGetRecordCount() override { return record_count; }
  bool in_memory = false;
  bool temporary = false;
  std::int64_t record_count = 0;
};

// The item number defaults to 0, so rid(5) is (page 5, item 0).
TKVTRecordID rid(std::int32_t page, std::uint16_t item = 0) { return {page, item}; }

// Copies the visible list in its stored order. Record numbers 1..n follow this same order.
std::vector<TKVTRecordID> ids_of(const TKVTRecordBitmap& bitmap) {
  const auto items = bitmap.VisibleRecords().Items();
  return {items.begin(), items.end()};
}

// A bitmap of one table showing the given ids in that order, active.
struct Fixture {
  // Ids are shown before activation, and they survive it: RecordNumbers counts all three
  // afterwards.
  explicit Fixture(std::initializer_list<TKVTRecordID> ids = {}) {
    for (const auto& id : ids) bitmap.ShowRecord(id);
    bitmap.SetActive(true);
  }
  // Declared before the bitmap, so it is built before the bitmap's constructor receives its
  // address and may call it.
  FakeTable table;
  TKVTRecordBitmap bitmap{&table};
};

// A null table is refused when the bitmap is constructed, not on first use.
TEST(TKVTRecordBitmap, RefusesMissingTable) {
  EXPECT_KVT_ERROR(TKVTRecordBitmap(nullptr), kErrRecordLookupNil);
}

// Record numbers are 1-based positions in the order the ids were shown. An absent id gives -1
// instead of raising, but an out-of-range number raises.
TEST(TKVTRecordBitmap, RecordNumbers) {
  Fixture f{rid(5, 1), rid(7, 2), rid(9, 0)};
  EXPECT_EQ(f.bitmap.GetRecordCount(), 3);
  EXPECT_EQ(f.bitmap.GetRecNoByRecordID(rid(5, 1)), 1);
  EXPECT_EQ(f.bitmap.GetRecNoByRecordID(rid(9, 0)), 3);
  EXPECT_EQ(f.bitmap.GetRecNoByRecordID(rid(7, 1)), -1);  // same page, other item
  EXPECT_EQ(f.bitmap.GetRecordIDByRecNo(2), rid(7, 2));
  // 0 and 4 lie just outside 1..3, and -1 is a plain negative. The lowest int64 is a value that
  // overflows if one is subtracted from it.
  for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{4}, std::int64_t{-1},
                                 std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(bad);
    EXPECT_KVT_ERROR(f.bitmap.GetRecordIDByRecNo(bad), kErrRecordBitmapItemNo);
  }
  // The message counts from zero: asking for record 4 of 3 reports ItemNo = 3 against ItemCount =
  // 3.
  try {
    f.bitmap.GetRecordIDByRecNo(4);
  } catch (const EKVTException& e) {
    EXPECT_NE(std::string(e.what()).find("ItemNo = 3, ItemCount = 3"), std::string::npos)
        << e.what();
  }
}

// Each case builds a bitmap, sets the position flags, mode and start id, then runs one GetRecord
// step. It checks the result, the id afterwards, and that both position flags come back unchanged.
TEST(TKVTRecordBitmap, NavigationSteps) {
  enum class State { Inactive, Empty, ThreeRecords };
  struct Case {
    const char* what;
    State state;
    bool first, last;
    TKVTGetRecordMode mode;
    TKVTRecordID from;
    TKVTGetRecordResult result;
    TKVTRecordID id;  // RecordID afterwards
  };
  // gone is never shown. Where a position flag is set it starts from gone to show that the flag
  // wins. Otherwise it shows that starting from a hidden id gives grrError.
  const TKVTRecordID a = rid(1), b = rid(2), c = rid(3), gone = rid(99);
  // Before-first and after-last mirror each other. Current is an error at either end, and moving
  // inward yields the first or last id. Moving outward gives BOF or EOF and leaves the id alone.
  const Case cases[] = {
      {"inactive", State::Inactive, false, false, grmNext, a, grrError, a},
      {"inactive before first", State::Inactive, true, false, grmNext, a, grrError, a},
      {"empty current", State::Empty, false, false, grmCurrent, a, grrEOF, a},
      {"empty next from first", State::Empty, true, false, grmNext, a, grrEOF, a},
      {"empty prior from last", State::Empty, false, true, grmPrior, a, grrEOF, a},
      {"before first: current", State::ThreeRecords, true, false, grmCurrent, gone, grrError, gone},
      {"before first: next", State::ThreeRecords, true, false, grmNext, gone, grrOK, a},
      {"before first: prior", State::ThreeRecords, true, false, grmPrior, gone, grrBOF, gone},
      {"after last: current", State::ThreeRecords, false, true, grmCurrent, gone, grrError, gone},
      {"after last: next", State::ThreeRecords, false, true, grmNext, gone, grrEOF, gone},
      {"after last: prior", State::ThreeRecords, false, true, grmPrior, gone, grrOK, c},
      {"on a record: current", State::ThreeRecords, false, false, grmCurrent, b, grrOK, b},
      {"on a record: next", State::ThreeRecords, false, false, grmNext, a, grrOK, b},
      {"on a record: prior", State::ThreeRecords, false, false, grmPrior, c, grrOK, b},
      {"next from the last", State::ThreeRecords, false, false, grmNext, c, grrEOF, c},
      {"prior from the first", State::ThreeRecords, false, false, grmPrior, a, grrBOF, a},
      {"from a hidden record", State::ThreeRecords, false, false, grmNext, gone, grrError, gone},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f;
    if (k.state == State::ThreeRecords) {
      for (const auto& id : {a, b, c}) f.bitmap.ShowRecord(id);
    }
    // The fixture activates the bitmap, so the inactive cases switch it off again.
    if (k.state == State::Inactive) f.bitmap.SetActive(false);
    TKVTNavigationInfo info;
    info.FirstPosition = k.first;
    info.LastPosition = k.last;
    info.GetRecordMode = k.mode;
    info.RecordID = k.from;
    // No case expects grrReloadCache, so each case proves GetRecord wrote its own result.
    info.GetRecordResult = grrReloadCache;
    f.bitmap.GetRecord(info);
    EXPECT_EQ(info.GetRecordResult, k.result);
    EXPECT_EQ(info.RecordID, k.id);
    EXPECT_EQ(info.FirstPosition, k.first);
    EXPECT_EQ(info.LastPosition, k.last);
  }
}

// The sorted flag holds while every id shown is above the current maximum.
TEST(TKVTRecordBitmap, SortedFlagAndDuplicates) {
  Fixture f;
  for (std::int32_t p : {1, 2, 5}) f.bitmap.ShowRecord(rid(p));
  EXPECT_TRUE(f.bitmap.VisibleRecords().Sorted());
  EXPECT_EQ(f.bitmap.VisibleRecords().MaxRecordID(), rid(5));

  // Any id shown twice is refused, the last one as well as an earlier one,
  // and the list stays as it was.
  EXPECT_KVT_ERROR(f.bitmap.ShowRecord(rid(5)), kErrRecordMapDuplicateID);
  // rid(2) is neither the maximum nor the last id, so the duplicate check is not limited to a
  // compare against MaxRecordID.
  EXPECT_KVT_ERROR(f.bitmap.ShowRecord(rid(2)), kErrRecordMapDuplicateID);
  EXPECT_EQ(f.bitmap.GetRecordCount(), 3);
  EXPECT_TRUE(f.bitmap.VisibleRecords().Sorted());

  // Hiding the last id and showing it again keeps the list sorted.
  f.bitmap.HideRecord(rid(5));
  // After the hide, rid(5) is again above every visible id, so showing it keeps the order
  // ascending.
  f.bitmap.ShowRecord(rid(5));
  EXPECT_TRUE(f.bitmap.VisibleRecords().Sorted());

  // A lower id makes it unsorted for good, even when higher ids follow.
  f.bitmap.ShowRecord(rid(3));
  // rid(8) is above everything shown, yet the flag stays false once it has been cleared.
  f.bitmap.ShowRecord(rid(8));
  EXPECT_FALSE(f.bitmap.VisibleRecords().Sorted());
  // Duplicates are still found with the flag off, whether the id is an earlier one (2) or the last
  // one (8).
  EXPECT_KVT_ERROR(f.bitmap.ShowRecord(rid(2)), kErrRecordMapDuplicateID);
  EXPECT_KVT_ERROR(f.bitmap.ShowRecord(rid(8)), kErrRecordMapDuplicateID);
  // The list keeps its show order and is never re-sorted.
  EXPECT_EQ(ids_of(f.bitmap), (std::vector{rid(1), rid(2), rid(5), rid(3), rid(8)}));

  // Clearing resets the flag to sorted but leaves the bitmap active.
  f.bitmap.ClearVisibleRecords();
  EXPECT_TRUE(f.bitmap.VisibleRecords().Sorted());
  EXPECT_EQ(f.bitmap.GetRecordCount(), 0);
  EXPECT_TRUE(f.bitmap.Active());
}

TEST(TKVTRecordBitmap, OrderOfIdsFollowsTheTable) {
  // (page 2, item 0) after (page 1, item 9) is ascending in every order but
  // the temporary one, where the item number is the high part.
  struct Case {
    const char* what;
    bool in_memory, temporary, sorted;
  };
  // On disk and in memory, (1,9) then (2,0) is ascending. In the temporary order the item is the
  // high part, so 9 then 0 descends.
  for (const Case& k : {Case{"disk", false, false, true}, Case{"in-memory", true, false, true},
                        Case{"temporary", false, true, false}}) {
    SCOPED_TRACE(k.what);
    FakeTable table;
    table.in_memory = k.in_memory;
    table.temporary = k.temporary;
    TKVTRecordBitmap bitmap(&table);
    bitmap.ShowRecord(rid(1, 9));
    bitmap.ShowRecord(rid(2, 0));
    EXPECT_EQ(bitmap.VisibleRecords().Sorted(), k.sorted);
    // The lookup finds the id whether the flag says sorted or not.
    EXPECT_EQ(bitmap.GetRecNoByRecordID(rid(2, 0)), 2);
  }
}

TEST(TKVTRecordBitmap, ActivationAndDistinctMode) {
  Fixture f{rid(1), rid(2)};
  // The bitmap is already active from the fixture.
  f.bitmap.SetActive(true);  // activating again keeps the list
  EXPECT_EQ(f.bitmap.GetRecordCount(), 2);

  // In distinct mode IsRecordVisible answers true for any id and appends each unseen one at the
  // end. rid(1) was already shown, so only 4 and 3 are added, in the order asked.
  f.bitmap.SetDistinct(true);
  // Every id asked about becomes visible once: asking again (the index
  // numbers its entries anew) adds nothing.
  for (int round = 0; round < 2; ++round) {
    for (std::int32_t p : {4, 3, 1}) EXPECT_TRUE(f.bitmap.IsRecordVisible(rid(p)));
  }
  EXPECT_EQ(ids_of(f.bitmap), (std::vector{rid(1), rid(2), rid(4), rid(3)}));
  // Activating again turns distinct mode off and keeps the four ids, so an unseen rid(9) is no
  // longer visible.
  f.bitmap.SetActive(true);
  EXPECT_FALSE(f.bitmap.Distinct());
  EXPECT_FALSE(f.bitmap.IsRecordVisible(rid(9)));
  EXPECT_EQ(f.bitmap.GetRecordCount(), 4);

  f.bitmap.SetDistinct(true);
  // Deactivating drops distinct mode and empties the list, which then counts as sorted again.
  f.bitmap.SetActive(false);
  EXPECT_FALSE(f.bitmap.Distinct());
  EXPECT_EQ(f.bitmap.GetRecordCount(), 0);
  EXPECT_TRUE(f.bitmap.VisibleRecords().Sorted());
  EXPECT_FALSE(f.bitmap.IsRecordVisible(rid(1)));
}

TEST(TKVTRecordBitmap, InsertAndHide) {
  Fixture f{rid(10), rid(20)};
  // The arguments are the new id, the anchor, first and last. With last set, the id goes to the
  // end and the anchor is ignored.
  f.bitmap.InsertVisibleRecord(rid(30), rid(0), false, true);
  // First set puts rid(5) in front. It is below the maximum, so the list is now unsorted.
  f.bitmap.InsertVisibleRecord(rid(5), rid(0), true, false);
  // With neither flag set, the id is placed right after the anchor: 15 follows 10.
  f.bitmap.InsertVisibleRecord(rid(15), rid(10), false, false);
  EXPECT_FALSE(f.bitmap.VisibleRecords().Sorted());
  EXPECT_EQ(ids_of(f.bitmap), (std::vector{rid(5), rid(10), rid(15), rid(20), rid(30)}));

  // Each refused call below must leave the list exactly as it was.
  const auto before = ids_of(f.bitmap);
  // An anchor that is not visible is refused before the duplicate check could matter.
  EXPECT_KVT_ERROR(f.bitmap.InsertVisibleRecord(rid(40), rid(99), false, false),
                   kErrInsertVisibleMissing);
  // A duplicate is refused whether it goes after an anchor (213) or first (215).
  EXPECT_KVT_ERROR(f.bitmap.InsertVisibleRecord(rid(20), rid(5), false, false),
                   kErrRecordMapDuplicateID);
  EXPECT_KVT_ERROR(f.bitmap.InsertVisibleRecord(rid(20), rid(0), true, false),
                   kErrRecordMapDuplicateID);
  EXPECT_KVT_ERROR(f.bitmap.HideRecord(rid(99)), kErrHideRecordMissing);
  EXPECT_EQ(ids_of(f.bitmap), before);

  // Hiding renumbers the records that follow: rid(15) moves from 3 to 2.
  f.bitmap.HideRecord(rid(10));
  EXPECT_EQ(f.bitmap.GetRecNoByRecordID(rid(15)), 2);
  EXPECT_EQ(f.bitmap.GetRecNoByRecordID(rid(10)), -1);
  // A second hide of the same id raises, because it is no longer in the list.
  EXPECT_KVT_ERROR(f.bitmap.HideRecord(rid(10)), kErrHideRecordMissing);
}

// PrepareBitmapForActivation sets the first and largest growth steps from the table's record
// count.
TEST(TKVTRecordBitmap, GrowthScalesWithTheTable) {
  struct Case {
    std::int64_t records;
    std::int32_t first, largest;
  };
  // 0 and 9 records give the same steps. At 99 records the largest step (9) falls below the first
  // (10). With 2^40 records the steps still fit in int32, and the largest equals INT32_MAX.
  for (const Case& k : {Case{0, 10, 1000}, Case{9, 10, 1000}, Case{99, 10, 9},
                        Case{50'000, 50, 5'000}, Case{std::int64_t{1} << 40, 21'474'836, 2'147'483'647}}) {
    SCOPED_TRACE(k.records);
    FakeTable table;
    table.record_count = k.records;
    TKVTRecordBitmap bitmap(&table);
    bitmap.PrepareBitmapForActivation();
    EXPECT_EQ(bitmap.VisibleRecords().AllocBy(), k.first);
    EXPECT_EQ(bitmap.VisibleRecords().MaxAllocBy(), k.largest);
  }
  // What the list holds survives, with its flags.
  FakeTable table;
  table.in_memory = true;
  TKVTRecordBitmap bitmap(&table);
  bitmap.ShowRecord(rid(3));
  bitmap.ShowRecord(rid(1));
  bitmap.PrepareBitmapForActivation();
  EXPECT_EQ(ids_of(bitmap), (std::vector{rid(3), rid(1)}));
  EXPECT_FALSE(bitmap.VisibleRecords().Sorted());
  EXPECT_TRUE(bitmap.VisibleRecords().InMemory());
  EXPECT_KVT_ERROR(bitmap.ShowRecord(rid(1)), kErrRecordMapDuplicateID);
}

// Walks the bitmap both ways and checks order, numbers and visibility
// against the model.
void check_against_model(const TKVTRecordBitmap& bitmap, const std::vector<TKVTRecordID>& model,
                         const std::set<std::uint64_t>& absent_probe) {
  // Counts are compared first, so the walks below are bounded by a known size.
  ASSERT_EQ(bitmap.GetRecordCount(), static_cast<std::int64_t>(model.size()));
  TKVTNavigationInfo info;
  // The walk starts before the first record. After one step FirstPosition is cleared, so later
  // steps go on from the returned RecordID.
  info.FirstPosition = true;
  info.GetRecordMode = grmNext;
  std::vector<TKVTRecordID> walked;
  for (;;) {
    bitmap.GetRecord(info);
    if (info.GetRecordResult != grrOK) break;
    walked.push_back(info.RecordID);
    info.FirstPosition = false;
    // Stops a bitmap that never reports EOF from looping forever.
    ASSERT_LE(walked.size(), model.size()) << "the walk does not end";
  }
  EXPECT_EQ(info.GetRecordResult, grrEOF);
  EXPECT_EQ(walked, model);

  info = {};
  info.LastPosition = true;
  info.GetRecordMode = grmPrior;
  std::vector<TKVTRecordID> back;
  for (;;) {
    bitmap.GetRecord(info);
    if (info.GetRecordResult != grrOK) break;
    back.push_back(info.RecordID);
    info.LastPosition = false;
    ASSERT_LE(back.size(), model.size()) << "the walk does not end";
  }
  // Moving back from after-last on an empty bitmap gives EOF, not BOF, matching the "empty prior
  // from last" navigation case.
  EXPECT_EQ(info.GetRecordResult, model.empty() ? grrEOF : grrBOF);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, model);

  for (std::size_t i = 0; i < model.size(); ++i) {
    // Each id and its number must map both ways: position i is record i+1.
    ASSERT_EQ(bitmap.GetRecNoByRecordID(model[i]), static_cast<std::int64_t>(i) + 1);
    ASSERT_EQ(bitmap.GetRecordIDByRecNo(static_cast<std::int64_t>(i) + 1), model[i]);
    ASSERT_TRUE(bitmap.IsRecordVisible(model[i]));
  }
  for (const std::uint64_t key : absent_probe) {
    // The probe key is unpacked the same way key packs it: page above bit 16, item in the low 16
    // bits.
    const TKVTRecordID id = rid(static_cast<std::int32_t>(key >> 16), static_cast<std::uint16_t>(key));
    ASSERT_FALSE(bitmap.IsRecordVisible(id));
    ASSERT_EQ(bitmap.GetRecNoByRecordID(id), -1);
  }
}

TEST(TKVTRecordBitmap, ModelUnderRandomChanges) {
  // Both orders run, because the temporary order ranks the item number above the page.
  for (const bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary order" : "disk order");
    FakeTable table;
    table.temporary = temporary;
    TKVTRecordBitmap bitmap(&table);
    bitmap.SetActive(true);
    std::vector<TKVTRecordID> model;
    std::set<std::uint64_t> used;
    // Fixed seeds keep every run, and every failure, repeatable.
    std::mt19937 rng(temporary ? 7 : 11);
    auto key = [](const TKVTRecordID& id) {
      // The page is cast to uint32 before shifting, so negative pages still give distinct keys.
      return (std::uint64_t{static_cast<std::uint32_t>(id.PageNo)} << 16) | id.PageItemNo;
    };
    auto fresh_id = [&] {
      for (;;) {
        // Pages -20..379 and items 0..3 include negative pages and nonzero items, where the two
        // orders disagree. used holds every visible id, so a fresh id is never a duplicate.
        const TKVTRecordID id = rid(static_cast<std::int32_t>(rng() % 400) - 20,
                                    static_cast<std::uint16_t>(rng() % 4));
        if (used.insert(key(id)).second) return id;
      }
    };
    // Starts above the random page range (at most 379), so the rising run never collides with
    // fresh_id.
    std::int32_t ascending_page = 1000;
    for (int step = 0; step < 1500; ++step) {
      // Ops 0-2 append a rising id, 3-4 append any id, 5-6 insert and 7-8 hide. 9 checks the
      // duplicate refusal. Hide and refusal do nothing on an empty model.
      const unsigned op = rng() % 10;
      if (op < 3) {  // a scan's ascending append
        const TKVTRecordID id = rid(ascending_page++, 0);
        used.insert(key(id));
        bitmap.ShowRecord(id);
        model.push_back(id);
      } else if (op < 5) {  // append of any id
        const TKVTRecordID id = fresh_id();
        bitmap.ShowRecord(id);
        model.push_back(id);
      } else if (op < 7) {  // insert first, last or after a visible record
        const TKVTRecordID id = fresh_id();
        const unsigned where = rng() % 3;
        // With an empty model there is no anchor, so the insert always goes first.
        if (where == 0 || model.empty()) {
          bitmap.InsertVisibleRecord(id, rid(0), true, false);
          model.insert(model.begin(), id);
        } else if (where == 1) {
          bitmap.InsertVisibleRecord(id, rid(0), false, true);
          model.push_back(id);
        } else {
          const std::size_t at = rng() % model.size();
          bitmap.InsertVisibleRecord(id, model[at], false, false);
          // The model mirrors an insert after the anchor: it lands at position at+1.
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at) + 1, id);
        }
      } else if (op < 9 && !model.empty()) {  // hide
        const std::size_t at = rng() % model.size();
        bitmap.HideRecord(model[at]);
        // A hidden id leaves used, so fresh_id may show it again later.
        used.erase(key(model[at]));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (!model.empty()) {  // a repeat is always refused (F16)
        EXPECT_KVT_ERROR(bitmap.ShowRecord(model[rng() % model.size()]), kErrRecordMapDuplicateID);
      }
      // Every 100 steps a full check runs, probing up to 20 ids from the same range that are not
      // visible.
      if (step % 100 == 99) {
        std::set<std::uint64_t> probe;
        for (int i = 0; i < 20; ++i) {
          const TKVTRecordID id = rid(static_cast<std::int32_t>(rng() % 400) - 20,
                                      static_cast<std::uint16_t>(rng() % 4));
          if (!used.count(key(id))) probe.insert(key(id));
        }
        // A fatal failure inside the helper stops this test here instead of running on.
        ASSERT_NO_FATAL_FAILURE(check_against_model(bitmap, model, probe));
      }
    }
  }
}

TEST(TKVTRecordBitmap, LargeUnsortedSetIsNotScannedPerLookup) {
  // 200,000 ids in random order: a linear search per lookup would take
  // hours here; the position map keeps the whole test short.
  constexpr std::int32_t kCount = 200'000;
  FakeTable table;
  TKVTRecordBitmap bitmap(&table);
  std::vector<std::int32_t> pages(kCount);
  std::iota(pages.begin(), pages.end(), 1);
  std::shuffle(pages.begin(), pages.end(), std::mt19937(3));
  // The shuffled pages make the list unsorted from the second id on.
  for (const std::int32_t p : pages) bitmap.ShowRecord(rid(p));
  bitmap.SetActive(true);
  ASSERT_FALSE(bitmap.VisibleRecords().Sorted());
  for (std::int32_t i = 0; i < kCount; i += 7) {
    // The id at shuffle position i must be record i+1.
    ASSERT_EQ(bitmap.GetRecNoByRecordID(rid(pages[static_cast<std::size_t>(i)])), i + 1);
  }
  for (std::int32_t p = 1; p <= kCount; ++p) ASSERT_TRUE(bitmap.IsRecordVisible(rid(p)));
  ASSERT_FALSE(bitmap.IsRecordVisible(rid(kCount + 1)));
  // Removing from the middle and walking on stays correct.
  bitmap.HideRecord(rid(pages[100]));
  TKVTNavigationInfo info;
  info.RecordID = rid(pages[99]);
  info.GetRecordMode = grmNext;
  bitmap.GetRecord(info);
  ASSERT_EQ(info.GetRecordResult, grrOK);
  EXPECT_EQ(info.RecordID, rid(pages[101]));
  EXPECT_EQ(bitmap.GetRecNoByRecordID(rid(pages[101])), 101);
}

}  // namespace
}  // namespace KVTRecordBitmap_test
}  // namespace kvt
