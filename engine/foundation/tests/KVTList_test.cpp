#include "engine/foundation/KVTList.h"

#include <gtest/gtest.h>

#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTList_test {
namespace {

int slots[100];

TEST(TKVTList, CapacityGrowsByDoublingStepsAndShrinksOneStepAtATime) {
  TKVTList list(0, 10, 100);
  EXPECT_EQ(list.Capacity(), 0);
  // Every Add asks for Count + 1: growth doubles the step first (20, then
  // 40), and a surplus beyond the shrink step trims one shrink step (10,
  // then 20), so the list with much spare room shrinks as it is added to.
  const std::pair<int, int> count_to_capacity[] = {{1, 20},  {2, 10},  {10, 10},
                                                   {11, 50}, {12, 30}, {25, 30}};
  int added = 0;
  for (const auto& [count, capacity] : count_to_capacity) {
    while (added < count) list.Add(&slots[added++]);
    SCOPED_TRACE(count);
    EXPECT_EQ(list.Capacity(), capacity);
  }
  for (int i = 0; i < 25; ++i) EXPECT_EQ(list.GetItem(i), &slots[i]);
  list.Delete(24);
  EXPECT_EQ(list.Count(), 24);
  EXPECT_EQ(list.Capacity(), 30);  // a surplus of 6 is within the shrink step
}

TEST(TKVTList, CountIndexRemoveClear) {
  TKVTList list(5, 10, 100);  // room, not items
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 20);
  EXPECT_EQ(list.Add(&slots[1]), 0);
  EXPECT_EQ(list.Add(&slots[2]), 1);
  EXPECT_EQ(list.Add(&slots[1]), 2);
  EXPECT_EQ(list.IndexOf(&slots[1]), 0);
  EXPECT_EQ(list.Remove(&slots[1]), 0);
  EXPECT_EQ(list.GetItem(0), &slots[2]);
  EXPECT_EQ(list.GetItem(1), &slots[1]);
  EXPECT_EQ(list.Remove(&slots[9]), -1);
  list.SetCount(4);  // new slots are null
  EXPECT_EQ(list.GetItem(3), nullptr);
  list.SetItem(3, &slots[3]);
  EXPECT_EQ(list.GetItem(3), &slots[3]);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  // Deleting the only item empties the storage.
  list.Add(&slots[4]);
  list.Delete(0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(TKVTList, Errors) {
  TKVTList list;
  list.Add(&slots[0]);
  EXPECT_KVT_ERROR(list.SetItem(1, nullptr), 11610);
  EXPECT_KVT_ERROR(list.GetItem(-1), 11611);
  EXPECT_KVT_ERROR(list.Delete(1), 11612);
  EXPECT_KVT_ERROR(list.SetCapacity(-1), 11613);
  EXPECT_KVT_ERROR(list.SetCount(-1), 11613);
  list.Add(&slots[1]);
  EXPECT_KVT_ERROR(list.SetCapacity(1), 11613);  // below Count would lose items
  EXPECT_EQ(list.Count(), 2);
}

}  // namespace
}  // namespace KVTList_test
}  // namespace kvt
