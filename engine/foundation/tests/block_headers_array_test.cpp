/*
 * Tests the compressed-stream block header and the growable array that stores headers with their
 * stream positions. A header is read from and written to a stream as twenty little-endian bytes.
 * The consistency cases accept a header when its sizes are non-negative and its offset to the next
 * header equals the header size plus the compressed size. They reject an offset that falls short
 * of or past that point. The array grows by a step that doubles up to a cap, shrinks only when
 * enough slots are spare, and maps a stream position back to the block that holds it.
 */
#include "engine/foundation/block_headers_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt {
namespace block_headers_array_test {
namespace {

using test::hex;

// Builds a header that passes block_header_is_consistent: zero CRC, and an offset kBlockHeaderSize
// past the compressed data, so header(16) gives offset 36.
TKVTCompressedStreamBlockHeader header(std::int32_t compressed, std::int32_t uncompressed = 0) {
  return {compressed, uncompressed, 0, kBlockHeaderSize + compressed};
}

TEST(BlockHeader, GoldenBytes) {
  // Fields in order: compressed size 16, uncompressed size 0x19000 = 102400, CRC 0xA1B2C3D4, then
  // a 64-bit offset of 36, each stored little-endian, which makes 20 bytes.
  const auto bytes = hex("10000000 | 00900100 | D4C3B2A1 | 2400000000000000");
  TKVTMemoryStream stream;
  test::fill_stream(stream, bytes);
  const TKVTCompressedStreamBlockHeader h = LoadBlockHeaderFromStream(stream, 10082);
  EXPECT_EQ(h.CompressedSize, 16);
  EXPECT_EQ(h.UncompressedSize, 102400);
  EXPECT_EQ(h.Crc32, 0xA1B2C3D4u);
  EXPECT_EQ(h.OffsetToNextHeader, 36);
  EXPECT_EQ(stream.Position(), 20);
  EXPECT_TRUE(block_header_is_consistent(h));

  TKVTMemoryStream out;
  // Saving the loaded header reproduces the golden bytes exactly, so save is the inverse of load.
  SaveBlockHeaderToStream(h, out, 10100);
  EXPECT_EQ(test::stream_bytes(out), bytes);

  // A short header: the caller's code, nothing consumed.
  test::fill_stream(stream, test::Bytes(bytes.begin(), bytes.begin() + 19));
  EXPECT_KVT_ERROR(LoadBlockHeaderFromStream(stream, 10082), 10082);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(BlockHeader, Consistency) {
  struct Case {
    const char* what;
    TKVTCompressedStreamBlockHeader h;
    bool ok;
  };
  const Case cases[] = {
      {"empty block", {0, 0, 0, 20}, true},
      {"usual block", {700, 102400, 5, 720}, true},
      {"negative compressed size", {-4, 10, 0, 16}, false},
      {"negative uncompressed size", {4, -1, 0, 24}, false},
      {"offset short of the data", {700, 10, 0, 700}, false},
      {"offset past the data", {700, 10, 0, 721}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(block_header_is_consistent(c.h), c.ok);
  }
}

TEST(BlockHeadersArray, GrowsInDoublingStepsUpToTenThousand) {
  TKVTCompressedStreamBlockHeadersArray a;
  EXPECT_EQ(a.AllocItemCount(), 0);
  std::vector<std::int64_t> slots_after;  // slots after each growth
  std::int64_t last = 0;
  for (std::int32_t i = 0; i < 30300; ++i) {
    a.AppendItem(header(i), 1000 + 20LL * i);
    if (a.AllocItemCount() != last) {
      last = a.AllocItemCount();
      slots_after.push_back(last);
    }
  }
  // The gaps between these sizes are 20, 40, 80 and so on up to 5120, then 10000 each time: the
  // step doubles after every growth until doubling would pass 10000, and then it stays there. A
  // growth happens only when an append finds every slot full.
  const std::vector<std::int64_t> expected = {20,   60,   140,   300,   620,   1260,
                                              2540, 5100, 10220, 20220, 30220, 40220};
  EXPECT_EQ(slots_after, expected);
  EXPECT_EQ(a.AllocBy(), 10000);
  EXPECT_EQ(a.ItemCount(), 30300);
  // Item i came from header(i), so its CompressedSize equals its index; Position returns the value
  // passed with AppendItem.
  EXPECT_EQ(a.Item(12345).CompressedSize, 12345);
  EXPECT_EQ(a.Position(30299), 1000 + 20LL * 30299);
}

TEST(BlockHeadersArray, ShrinksOnlyPastTheStep) {
  TKVTCompressedStreamBlockHeadersArray a;
  for (std::int32_t i = 0; i < 141; ++i) a.AppendItem(header(i), i);
  // The 141st item overflows the 140 slots, and the growth from 140 to 300 adds 160, which is the
  // AllocBy checked after SetSize(0).
  ASSERT_EQ(a.AllocItemCount(), 300);
  a.SetSize(100);  // 200 spare slots > 10: cut to 100, step 20
  EXPECT_EQ(a.AllocItemCount(), 100);
  EXPECT_EQ(a.DeAllocBy(), 20);
  a.SetSize(95);  // 5 spare slots: kept
  EXPECT_EQ(a.AllocItemCount(), 100);
  EXPECT_EQ(a.ItemCount(), 95);
  EXPECT_EQ(a.Item(94).CompressedSize, 94);
  a.SetSize(96);  // back within the slots: the item comes back zero
  EXPECT_EQ(a.Item(95).CompressedSize, 0);
  EXPECT_EQ(a.Position(95), 0);
  a.SetSize(0);
  EXPECT_EQ(a.ItemCount(), 0);
  EXPECT_EQ(a.AllocItemCount(), 0);
  EXPECT_EQ(a.AllocBy(), 160);  // the steps keep their values
  EXPECT_EQ(a.DeAllocBy(), 20);
  // Negative sizes, and indices outside 0 to ItemCount minus 1, raise ERangeError.
  EXPECT_THROW(a.SetSize(-1), ERangeError);
  EXPECT_THROW(a.Item(0), ERangeError);
  EXPECT_THROW(a.Position(-1), ERangeError);
}

TEST(BlockHeadersArray, FindPosition) {
  TKVTCompressedStreamBlockHeadersArray a;
  // An empty array answers 0 for any position.
  EXPECT_EQ(a.FindPosition(0), 0);
  EXPECT_EQ(a.FindPosition(12345), 0);
  for (const std::int64_t pos : {100, 150, 400}) a.AppendItem(header(1), pos);
  struct Case {
    std::int64_t pos;
    std::int32_t index;
  };
  // FindPosition returns the last item whose stored position is at most pos; a position before the
  // first item still gives 0, and any position after the last gives the last index.
  for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{100, 0}, Case{149, 0}, Case{150, 1},
                       Case{399, 1}, Case{400, 2}, Case{1'000'000'000'000, 2}}) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(a.FindPosition(c.pos), c.index);
  }
  // Against a linear search over many sizes; spare slots beyond the items
  // in use (zeros) must not count.
  std::mt19937 rng(3123);
  // Sizes up to 70 cross the growths at 20 and 60 slots, so most arrays leave spare slots behind
  // their items.
  for (std::int32_t n = 1; n <= 70; ++n) {
    TKVTCompressedStreamBlockHeadersArray b;
    std::vector<std::int64_t> positions;
    std::int64_t p = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      // Positions rise by 1 to 50 each step, so they are strictly increasing; q runs from 0 to two
      // past the last position, which probes every gap and both ends.
      p += 1 + rng() % 50;
      positions.push_back(p);
      b.AppendItem(header(1), p);
    }
    for (std::int64_t q = 0; q <= p + 2; ++q) {
      std::int32_t expected = 0;
      for (std::int32_t i = 0; i < n; ++i) {
        if (positions[i] <= q) expected = i;
      }
      ASSERT_EQ(b.FindPosition(q), expected) << n << " items, pos " << q;
    }
  }
}

}  // namespace
}  // namespace block_headers_array_test
}  // namespace kvt
