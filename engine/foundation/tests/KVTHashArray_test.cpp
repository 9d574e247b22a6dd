/*
 * Tests TKVTHashArray, which sorts 32-bit values into buckets by a bit field of the value, stores
 * each distinct value once and can keep fixed-size data beside it. The tests check its memory and
 * count figures, its growth by pages and its refusal of bad bit fields or unexpected data.
 */
#include "engine/foundation/KVTHashArray.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTHashArray_test {
namespace {

TEST(TKVTHashArray, AppendTellsNewValuesFromSeenOnes) {
  // A bucket field of 8 bits starting at bit 0 gives 256 bucket heads of 8 bytes each, which is
  // the 2048 bytes of KeyMemAllocated.
  TKVTHashArray h(0, 100, 0, 8);
  EXPECT_EQ(h.MaxKeyCount(), 255u);
  EXPECT_EQ(h.MaxElementCount(), 1u << 24);
  EXPECT_EQ(h.KeyMemAllocated(), 256 * 8);
  // Append returns true only for a value not stored yet; repeating it returns false and adds
  // nothing.
  EXPECT_TRUE(h.Append(0x12345678));
  EXPECT_FALSE(h.Append(0x12345678));
  EXPECT_EQ(h.ValueElementCount(), 1);
  EXPECT_TRUE(h.Append(0x00000078));  // same bucket (low 8 bits), other value
  EXPECT_EQ(h.KeyElementCount(), 1);
  EXPECT_TRUE(h.Append(0x00000079));
  EXPECT_EQ(h.KeyElementCount(), 2);
  EXPECT_EQ(h.ValueElementCount(), 3);
  // Two value blocks of 100 x 4 bytes.
  EXPECT_EQ(h.DataMemAllocated(), 800);
  EXPECT_EQ(h.TotalMemAllocated(), 2048 + 800);
}

TEST(TKVTHashArray, BucketBlocksGrowByAPage) {
  TKVTHashArray h(4, 2, 4, 4);  // 2 values of 8 bytes per page; bucket bits 4..7
  EXPECT_EQ(h.KeyMask(), 0xF0u);
  const std::uint32_t data = 0xDEADBEEF;
  // All five values share bits 4..7, so one bucket takes them all and its block grows twice.
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_TRUE(h.Append(0x30 | (i << 8), &data));
  EXPECT_EQ(h.KeyElementCount(), 1);
  EXPECT_EQ(h.ReallocMemCount(), 2);  // 2 -> 4 -> 6 values of room
  EXPECT_EQ(h.DataMemAllocated(), 3 * 16);
  const std::byte* stored = h.FindData(0x230);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::memcmp(stored, &data, 4), 0);
  EXPECT_EQ(h.FindData(0x999), nullptr);
}

TEST(TKVTHashArray, Errors) {
  for (const auto& [start, size] : {std::pair{0, 0}, {0, 32}, {0, -1}, {25, 8}, {-1, 8}}) {
    SCOPED_TRACE(testing::Message() << start << "," << size);
    // A bit field that is empty, 32 bits wide, negative in size or start, or reaching past bit 31
    // (25 + 8) is refused at construction with 11662.
    EXPECT_KVT_ERROR(TKVTHashArray(0, 10, start, size), 11662);
  }
  TKVTHashArray h(0, 10, 0, 8);
  const int data = 1;
  // This array refuses data with 11665 and stores nothing, so the same value can still be appended
  // as new afterwards.
  EXPECT_KVT_ERROR(h.Append(5, &data), 11665);
  EXPECT_EQ(h.ValueElementCount(), 0);  // nothing half-stored
  EXPECT_TRUE(h.Append(5));
}

}  // namespace
}  // namespace KVTHashArray_test
}  // namespace kvt
