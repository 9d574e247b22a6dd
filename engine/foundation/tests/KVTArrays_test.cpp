/*
 * Tests the growable integer arrays and the record-address array. For the integer arrays it covers
 * storage growth and shrink steps, editing, range checks, copying and reallocation. For record
 * addresses it covers their 6-byte stored form, the stream round trip, and the three orders used
 * for sorting and lookup. Two helpers build a small integer array and copy its items into a
 * vector, so expected contents compare in one assertion.
 */
#include "engine/foundation/KVTArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt {
namespace KVTArrays_test {
namespace {

using test::hex;

std::vector<std::int32_t> items_of(const TKVTIntegerArray& a) {
  return {a.Items().begin(), a.Items().end()};
}

TKVTIntegerArray make_array(std::initializer_list<std::int32_t> values) {
  // Zero items, a first step of 10 and a step bound of 100: the same parameters the growth test
  // traces.
  TKVTIntegerArray a(0, 10, 100);
  for (const std::int32_t v : values) a.Append(v);
  return a;
}

TEST(GrowableArray, StorageGrowsByDoublingStepsUpToTheBound) {
  TKVTIntegerArray a(0, 10, 100);
  std::vector<std::int32_t> capacities;
  for (int i = 0; i < 341; ++i) {
    const std::int32_t before = a.AllocItemCount();
    a.Append(i);
    if (a.AllocItemCount() != before) capacities.push_back(a.AllocItemCount());
  }
  // The step doubles before each growth until it reaches the bound 100, then stays there: 0+20,
  // 20+40, 60+80, 140+100, 240+100, 340+100. The 341st append is the one that forces 440.
  EXPECT_EQ(capacities, (std::vector<std::int32_t>{20, 60, 140, 240, 340, 440}));
  EXPECT_EQ(a.ItemCount(), 341);
  EXPECT_EQ(a.Item(340), 340);

  // SetSize(0) releases the storage; the steps keep their grown values.
  a.SetSize(0);
  EXPECT_EQ(a.ItemCount(), 0);
  EXPECT_EQ(a.AllocItemCount(), 0);
  EXPECT_EQ(a.AllocBy(), 100);
}

TEST(GrowableArray, StartsWithZeroItemsAndShrinksPastTheShrinkStep) {
  TKVTInt64Array a(5, 10, 100);
  // The first constructor argument is the starting item count, and those items start as zero.
  EXPECT_EQ(a.ItemCount(), 5);
  EXPECT_TRUE(
      std::all_of(a.Items().begin(), a.Items().end(), [](std::int64_t v) { return v == 0; }));
  a.SetSize(100);  // storage 100 (step 20 < 100)
  a.SetSize(95);   // surplus 5: kept
  EXPECT_EQ(a.AllocItemCount(), 100);
  a.SetSize(50);  // surplus 50 > 10: cut, shrink step doubles
  EXPECT_EQ(a.AllocItemCount(), 50);
  EXPECT_EQ(a.deAllocBy(), 20);
  // Items regained after a shrink read as zero.
  a.SetItem(49, 7);
  a.SetSize(49);
  a.SetSize(50);
  // The 7 was written before dropping to 49 items; reading 0 after regaining the slot shows it was
  // cleared, not merely hidden.
  EXPECT_EQ(a.Item(49), 0);
}

TEST(GrowableArray, ClearKeepingStorageRegainsZeroItems) {
  TKVTIntegerArray a = make_array({4, 5, 6});
  const std::int32_t storage = a.AllocItemCount();
  // The item count drops to 0 while the storage stays, as the next two checks confirm.
  a.clear_keeping_storage();
  EXPECT_EQ(a.ItemCount(), 0);
  EXPECT_EQ(a.AllocItemCount(), storage);
  // The old values never come back: regained items are zero, appends land
  // at the start.
  a.SetSize(2);
  EXPECT_EQ(items_of(a), (std::vector<std::int32_t>{0, 0}));
  a.clear_keeping_storage();
  a.Append(9);
  // Inserting at 0 shifts the 9 to index 1, so items restart from the front of the kept storage.
  a.Insert(0, 8);
  EXPECT_EQ(items_of(a), (std::vector<std::int32_t>{8, 9}));
  EXPECT_EQ(a.AllocItemCount(), storage);
}

TEST(GrowableArray, EditingOperations) {
  struct Case {
    const char* what;
    void (*op)(TKVTIntegerArray&);
    std::vector<std::int32_t> expected;
  };
  // Each case runs on a fresh 0..5 array. When MoveTo moves an item up, it lands before the
  // target: MoveTo(2, 5) takes out 2 and reinserts it at index 4. A target equal to the item count
  // puts the item last.
  const Case cases[] = {
      {"insert in the middle", [](TKVTIntegerArray& a) { a.Insert(1, 9); }, {0, 9, 1, 2, 3, 4, 5}},
      {"insert past the end appends",
       [](TKVTIntegerArray& a) { a.Insert(77, 9); },
       {0, 1, 2, 3, 4, 5, 9}},
      {"delete the first", [](TKVTIntegerArray& a) { a.Delete(0); }, {1, 2, 3, 4, 5}},
      {"delete the last", [](TKVTIntegerArray& a) { a.Delete(5); }, {0, 1, 2, 3, 4}},
      {"remove a value", [](TKVTIntegerArray& a) { a.Remove(3); }, {0, 1, 2, 4, 5}},
      {"remove an absent value", [](TKVTIntegerArray& a) { a.Remove(42); }, {0, 1, 2, 3, 4, 5}},
      {"add an absent value",
       [](TKVTIntegerArray& a) { EXPECT_TRUE(a.Add(6)); },
       {0, 1, 2, 3, 4, 5, 6}},
      {"add a present value",
       [](TKVTIntegerArray& a) { EXPECT_FALSE(a.Add(2)); },
       {0, 1, 2, 3, 4, 5}},
      {"move to a neighbour swaps",
       [](TKVTIntegerArray& a) { a.MoveTo(2, 3); },
       {0, 1, 3, 2, 4, 5}},
      {"move down", [](TKVTIntegerArray& a) { a.MoveTo(4, 1); }, {0, 4, 1, 2, 3, 5}},
      {"move up ends before the target",
       [](TKVTIntegerArray& a) { a.MoveTo(2, 5); },
       {0, 1, 3, 4, 2, 5}},
      {"move up to the end", [](TKVTIntegerArray& a) { a.MoveTo(0, 6); }, {1, 2, 3, 4, 5, 0}},
      {"move to itself", [](TKVTIntegerArray& a) { a.MoveTo(3, 3); }, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTIntegerArray a = make_array({0, 1, 2, 3, 4, 5});
    c.op(a);
    EXPECT_EQ(items_of(a), c.expected);
  }
}

TEST(GrowableArray, IndexesOutsideTheItemsAreRefused) {
  TKVTIntegerArray a = make_array({10, 20, 30});
  EXPECT_THROW(a.Delete(3), ERangeError);  // would silently drop the last item
  EXPECT_THROW(a.Delete(-1), ERangeError);
  EXPECT_THROW(a.Insert(-1, 5), ERangeError);
  // A source equal to the count is refused. A target may equal the count (MoveTo(0, 6) on six
  // items works) but may not exceed it, as MoveTo(0, 4) on three items shows.
  EXPECT_THROW(a.MoveTo(3, 0), ERangeError);
  EXPECT_THROW(a.MoveTo(0, 4), ERangeError);
  EXPECT_THROW((void)a.Item(3), ERangeError);
  EXPECT_THROW(a.SetSize(-1), ERangeError);
  // None of the refused calls changed the items.
  EXPECT_EQ(items_of(a), (std::vector<std::int32_t>{10, 20, 30}));
  TKVTIntegerArray empty;
  EXPECT_THROW(empty.Delete(0), ERangeError);
  EXPECT_EQ(empty.ItemCount(), 0);
}

TEST(GrowableArray, CopyAssignRealloc) {
  TKVTIntegerArray a = make_array({1, 2, 3, 4});
  std::int32_t dest[3] = {};
  // CopyTo(dest, start, count) copies items 1..3, which are 2, 3, 4.
  a.CopyTo(dest, 1, 3);
  EXPECT_EQ(dest[0], 2);
  EXPECT_EQ(dest[2], 4);
  // Start 2 plus count 3 reaches index 5, past the four items.
  EXPECT_THROW(a.CopyTo(dest, 2, 3), ERangeError);  // past the items
  // The destination span holds one element, too few for two items.
  EXPECT_THROW(a.CopyTo(std::span<std::int32_t>(dest, 1), 0, 2), ERangeError);

  TKVTIntegerArray b;
  b.Assign(a);
  EXPECT_EQ(items_of(b), items_of(a));

  TKVTInt64Array big(0, 10, 100);
  big.Append(5);
  big.Append(6);
  // Realloc sets the item count to 1 and the storage to 500. It keeps the first item and leaves
  // the grow step at 100.
  big.Realloc(1, 500);
  EXPECT_EQ(big.ItemCount(), 1);
  EXPECT_EQ(big.AllocItemCount(), 500);
  EXPECT_EQ(big.AllocBy(), 100);
  EXPECT_EQ(big.Item(0), 5);
  // A count of 10 does not fit in storage of 5.
  EXPECT_THROW(big.Realloc(10, 5), ERangeError);
}

// --- record addresses --------------------------------------------------------

TEST(TKVTRecordID, StoredFormGolden) {
  // PageNo is stored as 4 little-endian bytes, then PageItemNo as 2: FE FF FF FF reads as -2 and
  // 34 12 as 0x1234.
  const test::Bytes golden = hex("FE FF FF FF 34 12");
  const TKVTRecordID id = LoadRecordID(golden.data());
  EXPECT_EQ(id.PageNo, -2);
  EXPECT_EQ(id.PageItemNo, 0x1234);
  test::Bytes out(kRecordIDSize);
  StoreRecordID(id, out.data());
  EXPECT_EQ(out, golden);

  TKVTMemoryStream s;
  SaveRecordIDToStream(id, s, 1);
  EXPECT_EQ(test::stream_bytes(s), golden);
  s.SetPosition(0);
  EXPECT_EQ(LoadRecordIDFromStream(s, 2), id);
  test::fill_stream(s, hex("01 02 03"));
  // The last argument is the error number raised when the stream runs short; here three bytes are
  // fewer than one record address.
  EXPECT_KVT_ERROR(LoadRecordIDFromStream(s, 3), 3);
}

TEST(TKVTRecordIDArray, CompareOrders) {
  struct Case {
    TKVTRecordID a, b;
    int disk, in_memory, temporary;
  };
  // The disk order compares signed PageNo, then PageItemNo. The in-memory order compares signed
  // PageNo only. The temporary order compares PageItemNo first, then PageNo as unsigned.
  const Case cases[] = {
      {{1, 5}, {1, 7}, -1, 0, -1},
      {{-1, 0}, {1, 0}, -1, -1, 1},  // -1 is 0xFFFFFFFF unsigned
      {{2, 0}, {1, 9}, 1, 1, -1},    // the temporary order looks at PageItemNo first
      {{3, 3}, {3, 3}, 0, 0, 0},
  };
  TKVTRecordIDArray disk, memory, temporary;
  memory.SetInMemory(true);
  // This array follows the in-memory column although both flags are set.
  memory.SetTemporary(true);  // the in-memory flag wins
  temporary.SetTemporary(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.PageNo << ":" << c.a.PageItemNo << " vs " << c.b.PageNo
                                    << ":" << c.b.PageItemNo);
    EXPECT_EQ(disk.CompareRecordID(c.a, c.b), c.disk);
    EXPECT_EQ(memory.CompareRecordID(c.a, c.b), c.in_memory);
    EXPECT_EQ(temporary.CompareRecordID(c.a, c.b), c.temporary);
    // Swapping the arguments negates the result; this is checked for the disk order only.
    EXPECT_EQ(disk.CompareRecordID(c.b, c.a), -c.disk);
  }
}

TEST(TKVTRecordIDArray, SortAndFindInEveryOrder) {
  std::mt19937 rng(12345);
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    TKVTRecordIDArray a;
    a.SetInMemory(mode == 1);
    a.SetTemporary(mode == 2);
    std::vector<TKVTRecordID> ids;
    for (int i = 0; i < 200; ++i) {
      // Distinct addresses; in-memory ones differ in PageNo.
      ids.push_back({static_cast<std::int32_t>(i * 37 % 401) - 200,
                     static_cast<std::uint16_t>(mode == 1 ? 0 : (i * 13) % 7)});
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    for (const auto& id : ids) a.Append(id);
    a.SetSorted(false);
    // Unsorted: found by the scan.
    for (const auto& id : ids)
      ASSERT_EQ(a.Items()[static_cast<std::size_t>(a.FindRecordByID(id))], id);

    a.Sort();
    EXPECT_TRUE(a.Sorted());
    const auto items = a.Items();
    for (std::size_t i = 1; i < items.size(); ++i) {
      // A strict less-than also proves that no two items compare equal under the array's order.
      ASSERT_LT(a.CompareRecordID(items[i - 1], items[i]), 0);
    }
    for (const auto& id : ids) ASSERT_EQ(items[static_cast<std::size_t>(a.FindRecordByID(id))], id);
    // These two values lie beyond either end of -200..200, so misses past both ends are checked.
    EXPECT_EQ(a.FindRecordByID({9999, 0}), -1);
    EXPECT_EQ(a.FindRecordByID({-9999, 0}), -1);
  }
}

TEST(TKVTRecordIDArray, ShortArraysAreScannedByBothFields) {
  TKVTRecordIDArray a;
  a.SetInMemory(true);
  a.Append({4, 1});
  a.Append({4, 2});
  EXPECT_EQ(a.FindRecordByID({4, 2}), 1);  // the scan ignores the order flags
  // {4, 3} shares its PageNo with both items, yet it is not found, so the scan compares PageItemNo
  // even though the in-memory order would not.
  EXPECT_EQ(a.FindRecordByID({4, 3}), -1);
}

}  // namespace
}  // namespace KVTArrays_test
}  // namespace kvt
