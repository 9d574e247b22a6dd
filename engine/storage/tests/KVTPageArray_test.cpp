// The page-number arrays.
#include "engine/storage/KVTPageArray.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "engine/storage/tests/page_store_test_util.h"

namespace kvt {
namespace KVTPageArray_test {
namespace {

// Builds an array by calling Insert in list order; since Insert appends, {5, 9, 2} sits at
// positions 0, 1, 2 rather than sorted.
TKVTPageArray make(std::initializer_list<std::int32_t> v) {
  TKVTPageArray a;
  for (const auto n : v) a.Insert(n);
  return a;
}

// Copies the Count() entries through operator[] so whole arrays can be compared with EXPECT_EQ.
std::vector<std::int32_t> items(const TKVTPageArray& a) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < a.Count(); ++i) out.push_back(a[i]);
  return out;
}

TEST(PageArray, InsertFindDelete) {
  TKVTPageArray a = make({5, 9, 2});
  EXPECT_EQ(a.Find(9), 1);
  EXPECT_EQ(a.Find(3), -1);
  // With the second argument true, a duplicate is refused with -1; with false it raises 11812.
  EXPECT_EQ(a.Insert(9, true), -1);
  EXPECT_KVT_ERROR(a.Insert(9, false), 11812);
  // Insert returns the new item's position: 3, after the three items already held.
  EXPECT_EQ(a.Insert(4), 3);
  a.Delete(5);
  EXPECT_EQ(items(a), (std::vector<std::int32_t>{9, 2, 4}));
  // Positions stay right after a delete in the middle.
  EXPECT_EQ(a.Find(2), 1);
  EXPECT_EQ(a.Find(4), 2);
  a.DeleteByPosition(7);  // ignored
  // Removing 9 at position 0 shifts 4 down from position 2 to 1.
  a.DeleteByPosition(0);
  EXPECT_EQ(a.Find(4), 1);
  EXPECT_EQ(a.GetItem(-1), -1);
  // Only {2, 4} remain, so position 2 is one past the end, just like -1.
  EXPECT_EQ(a.GetItem(2), -1);
  a.SetItem(5, 1);  // ignored
  a.SetItem(0, 11);
  EXPECT_EQ(a.Find(11), 0);
  // SetItem replaces the value, so the old value 2 can no longer be found.
  EXPECT_EQ(a.Find(2), -1);
  // 4 already sits at position 1, so writing it into position 0 would duplicate it.
  EXPECT_KVT_ERROR(a.SetItem(0, 4), 11812);
}

TEST(PageArray, AppendFromAndMoveFromCases) {
  struct Case {
    const char* name;
    std::int32_t num;
    std::vector<std::int32_t> appended;
    std::vector<std::int32_t> source_after_move;
  };
  // A count of 0, or one at least the source's size, takes every item; otherwise the last num
  // items are taken in order.
  const Case cases[] = {
      {"0 takes all", 0, {7, 8, 9}, {}},
      {"2 takes the last two", 2, {8, 9}, {7}},
      {"count or more takes all", 5, {7, 8, 9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TKVTPageArray v = make({7, 8, 9});
    TKVTPageArray a = make({1});
    EXPECT_EQ(a.AppendFrom(v, c.num), static_cast<std::int32_t>(c.appended.size()));
    std::vector<std::int32_t> want{1};
    want.insert(want.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(items(a), want);
    // AppendFrom copies and leaves the source unchanged, while MoveFrom below removes what it
    // moved.
    EXPECT_EQ(items(v), (std::vector<std::int32_t>{7, 8, 9}));

    TKVTPageArray src = make({7, 8, 9});
    TKVTPageArray dst;
    dst.MoveFrom(src, c.num);
    EXPECT_EQ(items(dst), c.appended);
    EXPECT_EQ(items(src), c.source_after_move);
    // 9 is moved in every case, so the source's lookup must no longer find it.
    EXPECT_EQ(src.Find(9), -1);
  }
  // A duplicate leaves the target unchanged.
  TKVTPageArray a = make({8});
  EXPECT_KVT_ERROR(a.AppendFrom(make({7, 8, 9}), 0), 11812);
  // Even 7, which comes before the duplicate 8 in the source, is not appended.
  EXPECT_EQ(items(a), (std::vector<std::int32_t>{8}));
}

TEST(PageArray, AssignAndSizeRule) {
  TKVTPageArray a(0, 1, 4);
  for (std::int32_t i = 0; i < 20; ++i) a.Insert(i * 3);
  EXPECT_GE(a.AllocItemCount(), 20);
  TKVTPageArray b;
  b.Assign(a);
  EXPECT_EQ(items(b), items(a));
  a.SetSize(2);
  EXPECT_EQ(items(a), (std::vector<std::int32_t>{0, 3}));
  // 30 was item 10, cut off by SetSize(2), so the lookup forgets it too.
  EXPECT_EQ(a.Find(30), -1);
  // Because the lookup forgot 30, re-inserting it raises no duplicate error and it lands at
  // position 2.
  EXPECT_EQ(a.Insert(30), 2);
  a.SetSize(0);
  EXPECT_EQ(a.Count(), 0);
  // Shrinking to zero also gives the storage back.
  EXPECT_EQ(a.AllocItemCount(), 0);
  EXPECT_EQ(a.Find(0), -1);
}

TEST(PageArray, LargeArrayStaysFastAndConsistent) {
  // Would be quadratic with a linear duplicate test: 200,000 appends and
  // lookups must stay well within the test's time.
  TKVTPageArray a;
  for (std::int32_t i = 0; i < 200000; ++i) a.Insert(i * 2);
  // Samples every 997th item; item i holds i * 2.
  for (std::int32_t i = 0; i < 200000; i += 997) ASSERT_EQ(a.Find(i * 2), i);
  // 1000 is item 500, so this is a duplicate.
  EXPECT_EQ(a.Insert(1000, true), -1);
}

TEST(SortedPageArray, OrderDuplicatesAndDelete) {
  TKVTSortedPageArray s;
  int dummy[3];
  auto* p = reinterpret_cast<TKVTPage*>(&dummy[0]);
  s.Insert(5, p);
  EXPECT_KVT_ERROR(s.Insert(5, p), 11802);  // one item
  s.Insert(1, p + 0);
  s.Insert(3, p + 0);
  EXPECT_EQ(s.GetKey(0), 1);
  EXPECT_EQ(s.GetKey(1), 3);
  EXPECT_EQ(s.GetKey(2), 5);
  // The same duplicate fails with a different code now that the array holds three items.
  EXPECT_KVT_ERROR(s.Insert(3, p), 11803);
  // The out value starts non-null so the test shows Find clears it on a miss.
  TKVTPage* v = reinterpret_cast<TKVTPage*>(1);
  EXPECT_EQ(s.Find(4, v), -1);
  EXPECT_EQ(v, nullptr);
  // FindPosition gives the insertion point: 4 falls between 3 and 5, and 9 goes past the end at
  // Count().
  EXPECT_EQ(s.FindPosition(4), 2);
  EXPECT_EQ(s.FindPosition(9), 3);
  // With true, deleting an absent key is ignored; with false it raises 11800.
  s.Delete(4, true);
  EXPECT_EQ(s.Count(), 3);
  EXPECT_KVT_ERROR(s.Delete(4, false), 11800);
  s.Delete(3, false);
  EXPECT_EQ(s.IndexOf(5), 1);
  EXPECT_EQ(s.GetKey(7), -1);
  EXPECT_EQ(s.GetValue(-1), nullptr);
  s.Clear();
  s.Delete(1, true);
  // An empty array reports 11799, not 11800.
  EXPECT_KVT_ERROR(s.Delete(1, false), 11799);
}

TEST(SortedPageArray, RefilledAfterClearHoldsOnlyTheNewPairs) {
  // Small and large fillings: Clear keeps a small storage for reuse and
  // gives a large one back; either way nothing of the last round remains.
  int dummy[2];
  auto* a = reinterpret_cast<TKVTPage*>(&dummy[0]);
  auto* b = reinterpret_cast<TKVTPage*>(&dummy[1]);
  for (const std::int32_t n : {3, 5000}) {
    SCOPED_TRACE(n);
    TKVTSortedPageArray s;
    for (std::int32_t round = 0; round < 3; ++round) {
      // Keys are inserted in descending order, so each one goes in front. The round offset makes
      // every round's keys differ, e.g. n = 3, round 1 gives 3, 5, 7, so a pair left from an
      // earlier round would show up in the checks.
      for (std::int32_t i = n; i > 0; --i) s.Insert(i * 2 + round, round % 2 ? b : a);
      ASSERT_EQ(s.Count(), n);
      EXPECT_EQ(s.GetKey(0), 2 + round);
      EXPECT_EQ(s.GetKey(n - 1), n * 2 + round);
      EXPECT_EQ(s.FindValue(2 + round), round % 2 ? b : a);
      s.Clear();
      EXPECT_EQ(s.Count(), 0);
      EXPECT_EQ(s.FindValue(2 + round), nullptr);
      EXPECT_EQ(s.GetValue(0), nullptr);
    }
  }
}

}  // namespace
}  // namespace KVTPageArray_test
}  // namespace kvt
