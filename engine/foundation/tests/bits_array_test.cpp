#include "engine/foundation/bits_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt {
namespace bits_array_test {
namespace {

using test::Bytes;
using test::hex;

// A memory stream that accepts only `limit` bytes in all.
class ShortWriteStream : public TKVTMemoryStream {
 public:
  explicit ShortWriteStream(std::int64_t limit) : limit_(limit) {}
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    const std::int64_t n = std::min(Count, limit_ - written_);
    if (n <= 0) return 0;
    written_ += n;
    return TKVTMemoryStream::Write(Buffer, n);
  }

 private:
  std::int64_t limit_;
  std::int64_t written_ = 0;
};

void make_bits(TKVTBitsArray& bits, std::int32_t size, std::initializer_list<std::int32_t> set) {
  bits.SetSize(size);
  for (const std::int32_t b : set) bits.SetBit(b, true);
}

Bytes saved(const TKVTBitsArray& bits) {
  TKVTMemoryStream stream;
  bits.SaveToStream(stream);
  return test::stream_bytes(stream);
}

void load(TKVTBitsArray& bits, const Bytes& bytes) {
  TKVTMemoryStream stream;
  test::fill_stream(stream, bytes);
  bits.LoadFromStream(stream);
}

// 10 bits, bits 3 and 7 set.
const Bytes kGolden = hex("0A000000 | 02000000 | 88 00");

TEST(BitsArray, GoldenStreamForm) {
  TKVTBitsArray bits;
  load(bits, kGolden);
  EXPECT_EQ(bits.Size(), 10);
  EXPECT_EQ(bits.NonZeroBitCount(), 2);
  for (std::int32_t i = 0; i < 10; ++i) EXPECT_EQ(bits.GetBit(i), i == 3 || i == 7) << i;
  EXPECT_EQ(saved(bits), kGolden);

  TKVTBitsArray built;
  make_bits(built, 10, {3, 7});
  EXPECT_EQ(saved(built), kGolden);

  TKVTBitsArray empty;
  EXPECT_EQ(saved(empty), hex("00000000 00000000"));
  load(bits, hex("00000000 00000000"));
  EXPECT_EQ(bits.Size(), 0);
  EXPECT_EQ(bits.NonZeroBitCount(), 0);
}

TEST(BitsArray, RanksOfSetBits) {
  TKVTBitsArray bits;
  make_bits(bits, 10, {3, 7});
  EXPECT_EQ(bits.GetBitNoByBitPosition(0), 3);
  EXPECT_EQ(bits.GetBitNoByBitPosition(1), 7);
  struct Case {
    std::int32_t bit_no, position;
  };
  for (const Case c : {Case{7, 1}, Case{5, 0}, Case{2, 0}, Case{3, 0}, Case{9, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.bit_no);
    EXPECT_EQ(bits.GetBitPositionByBitNo(c.bit_no), c.position);
  }
}

// Every query of the array against a plain vector<bool> of its bits: each
// bit, the counts, ranks both ways (and the rank error just past the
// count), searches for both values from every few positions, Find, and
// equality with an array built bit by bit.
void expect_model(const TKVTBitsArray& bits, const std::vector<bool>& model) {
  const auto size = static_cast<std::int32_t>(model.size());
  ASSERT_EQ(bits.Size(), size);
  for (std::int32_t i = 0; i < size; ++i) ASSERT_EQ(bits.GetBit(i), model[i]) << i;
  const auto count = static_cast<std::int32_t>(std::count(model.begin(), model.end(), true));
  ASSERT_EQ(bits.NonZeroBitCount(), count);
  ASSERT_EQ(bits.CountNonZeroBits(), count);
  std::vector<std::int32_t> set_bits;
  for (std::int32_t i = 0; i < size; ++i) {
    if (model[i]) set_bits.push_back(i);
  }
  for (std::int32_t r = 0; r < count; ++r) ASSERT_EQ(bits.GetBitNoByBitPosition(r), set_bits[r]);
  EXPECT_KVT_ERROR(bits.GetBitNoByBitPosition(count), 10428);
  std::int32_t rank = 0;
  for (std::int32_t i = 0; i < size; ++i) {
    rank += model[i] ? 1 : 0;
    ASSERT_EQ(bits.GetBitPositionByBitNo(i), std::max(rank - 1, 0)) << i;
  }
  for (const bool value : {false, true}) {
    for (std::int32_t from = 0; from <= size; from += 1 + size / 17) {
      const auto it = std::find(model.begin() + from, model.end(), value);
      const std::int32_t expected =
          it == model.end() ? -1 : static_cast<std::int32_t>(it - model.begin());
      ASSERT_EQ(bits.find_from(value, from), expected) << value << " from " << from;
    }
    std::int32_t bit_no = -7;
    const bool found = bits.Find(value, bit_no);
    const auto first = std::find(model.begin(), model.end(), value);
    ASSERT_EQ(found, first != model.end());
    ASSERT_EQ(bit_no, found ? first - model.begin() : -7);
  }
  TKVTBitsArray built;
  built.SetSize(size);
  for (std::int32_t i = 0; i < size; ++i) built.SetBit(i, model[i]);
  EXPECT_TRUE(bits == built);
}

// Sizes around the byte and word boundaries and random fillings (sparse,
// dense, full); the stream form round-trips.
TEST(BitsArray, AgreesWithAPlainModel) {
  std::mt19937 rng(2140);
  for (const std::int32_t size : {1, 7, 8, 9, 63, 64, 65, 130, 1000}) {
    for (const double density : {0.02, 0.5, 0.97, 1.0}) {
      SCOPED_TRACE(testing::Message() << size << " bits, density " << density);
      TKVTBitsArray bits;
      bits.SetSize(size);
      std::vector<bool> model(static_cast<std::size_t>(size));
      std::bernoulli_distribution coin(density);
      for (std::int32_t i = 0; i < size; ++i) {
        model[i] = coin(rng);
        bits.SetBit(i, model[i]);
        bits.SetBit(i, model[i]);  // setting the same value twice counts once
      }
      expect_model(bits, model);
      TKVTBitsArray copy;
      load(copy, saved(bits));
      ASSERT_EQ(saved(copy), saved(bits));
      expect_model(copy, model);
    }
  }
}

// SetAllBits writes whole bytes: the spare bits of the last byte are set
// too, and the stream form shows them (10 bits: FF FF). Every query still
// sees exactly Size() set bits.
TEST(BitsArray, SetAllBitsStoresWholeBytes) {
  TKVTBitsArray ten;
  ten.SetSize(10);
  ten.SetAllBits();
  EXPECT_EQ(ten.NonZeroBitCount(), 10);
  EXPECT_EQ(saved(ten), hex("0A000000 0A000000 FF FF"));
  for (const std::int32_t size : {1, 7, 8, 9, 10, 15, 16, 17, 63, 64, 65, 71, 72, 73}) {
    SCOPED_TRACE(testing::Message() << size << " bits");
    TKVTBitsArray bits;
    bits.SetSize(size);
    bits.SetBit(0, true);
    bits.SetAllBits();
    Bytes want = hex("00000000 00000000");
    want[0] = static_cast<std::uint8_t>(size);
    want[4] = static_cast<std::uint8_t>(size);
    want.insert(want.end(), static_cast<std::size_t>((size + 7) / 8), 0xFF);
    EXPECT_EQ(saved(bits), want);
    expect_model(bits, std::vector<bool>(static_cast<std::size_t>(size), true));
    // Emptied, the array lets go of its storage and counts nothing.
    bits.SetSize(0);
    EXPECT_EQ(bits.data(), nullptr);
    expect_model(bits, {});
  }
  TKVTBitsArray empty;
  empty.SetAllBits();
  EXPECT_EQ(saved(empty), hex("00000000 00000000"));
}

TEST(BitsArray, BadBitNumbersFail) {
  TKVTBitsArray bits;
  make_bits(bits, 10, {3, 7});
  EXPECT_KVT_ERROR(bits.GetBit(10), 10394);
  EXPECT_KVT_ERROR(bits.GetBit(-1), 10394);
  EXPECT_KVT_ERROR(bits.SetBit(10, true), 10395);
  EXPECT_KVT_ERROR(bits.SetBit(-1, false), 10395);
  EXPECT_KVT_ERROR(bits.GetBitNoByBitPosition(2), 10428);
  EXPECT_KVT_ERROR(bits.GetBitNoByBitPosition(-1), 10428);
  EXPECT_KVT_ERROR(bits.GetBitPositionByBitNo(10), 10429);
  EXPECT_KVT_ERROR(bits.GetBitPositionByBitNo(-1), 10429);
  EXPECT_THROW(bits.SetSize(-1), ERangeError);
  EXPECT_EQ(bits.Size(), 10);
  try {
    bits.GetBit(12);
  } catch (const EKVTException& e) {
    EXPECT_STREQ(e.what(), "Invalid bit no = 12, number of bits = 10 - Native error: 10394");
  }
  TKVTBitsArray empty;
  EXPECT_KVT_ERROR(empty.GetBit(0), 10394);
  EXPECT_KVT_ERROR(empty.GetBitNoByBitPosition(0), 10428);
}

// The spare bits of the last byte may be set (SetAllBits, a loaded form,
// a shrink): each way of getting them, with the stored form it gives. No
// query sees them, the form saves back byte for byte and loads to an equal
// array, and growing the array by any amount brings none of them back as a
// set bit.
TEST(BitsArray, SetSpareBitsNeverShowAsBits) {
  const auto all_set = [](std::int32_t size) {
    return [size](TKVTBitsArray& b) {
      b.SetSize(size);
      b.SetAllBits();
    };
  };
  const auto loaded = [](const char* form) {
    return [form](TKVTBitsArray& b) { load(b, hex(form)); };
  };
  struct Case {
    const char* what;
    std::function<void(TKVTBitsArray&)> make;
    std::vector<std::int32_t> set;  // the bits of the array that are set
    std::int32_t size;
    const char* form;  // the stored form it saves
  };
  const auto range = [](std::int32_t n) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
    return v;
  };
  const Case cases[] = {
      {"SetAllBits, 10 bits", all_set(10), range(10), 10, "0A000000 0A000000 FF FF"},
      {"SetAllBits, then bit 9 cleared",
       [&](TKVTBitsArray& b) {
         all_set(10)(b);
         b.SetBit(9, false);
       },
       range(9), 10, "0A000000 09000000 FF FD"},
      {"SetAllBits, then bits 8 and 9 cleared",
       [&](TKVTBitsArray& b) {
         all_set(10)(b);
         b.SetBit(8, false);
         b.SetBit(9, false);
       },
       range(8), 10, "0A000000 08000000 FF FC"},
      {"SetAllBits, 65 bits (spare bits behind a full word)", all_set(65), range(65), 65,
       "41000000 41000000 FFFFFFFFFFFFFFFF FF"},
      {"loaded with clear spare bits", loaded("0A000000 0A000000 FF 03"), range(10), 10,
       "0A000000 0A000000 FF 03"},
      {"loaded with set spare bits", loaded("0A000000 0A000000 FF FF"), range(10), 10,
       "0A000000 0A000000 FF FF"},
      {"loaded: only spare bits set", loaded("0A000000 06000000 00 FC"), {}, 10,
       "0A000000 00000000 00 FC"},
      {"loaded: rank search through a word", loaded("42000000 01000000 0000000000000000 FC"),
       {}, 66, "42000000 00000000 0000000000000000 FC"},
      {"shrunk from 16 set bits to 10",
       [&](TKVTBitsArray& b) {
         make_bits(b, 16, {});
         for (std::int32_t i = 0; i < 16; ++i) b.SetBit(i, true);
         b.SetSize(10);
       },
       range(10), 10, "0A000000 0A000000 FF FF"},
      {"shrunk from 16 set bits to 5, into one byte",
       [&](TKVTBitsArray& b) {
         all_set(16)(b);
         b.SetSize(5);
       },
       range(5), 5, "05000000 05000000 FF"},
      {"SetAllBits on 64, shrunk to 60", [&](TKVTBitsArray& b) {
         all_set(64)(b);
         b.SetSize(60);
       },
       range(60), 60, "3C000000 3C000000 FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> model(static_cast<std::size_t>(c.size));
    for (const std::int32_t i : c.set) model[static_cast<std::size_t>(i)] = true;
    TKVTBitsArray bits;
    c.make(bits);
    expect_model(bits, model);
    EXPECT_EQ(saved(bits), hex(c.form));
    TKVTBitsArray copy;
    load(copy, saved(bits));
    EXPECT_EQ(saved(copy), hex(c.form));
    EXPECT_TRUE(copy == bits);
    for (const std::int32_t grow : {1, 2, 5, 6, 7, 8, 9, 70}) {
      SCOPED_TRACE(testing::Message() << "grown by " << grow);
      TKVTBitsArray grown;
      c.make(grown);
      grown.SetSize(c.size + grow);
      std::vector<bool> wider = model;
      wider.resize(static_cast<std::size_t>(c.size + grow), false);
      expect_model(grown, wider);
    }
  }
}

// A stored form is not trusted: every cut fails with the code of the field
// it cuts and leaves the array as it was; a wrong count of set bits is
// mended, set spare bits are kept but not counted; a negative or oversized
// bit count is refused before anything is allocated.
TEST(BitsArray, LoadRejectsOrMendsBadForms) {
  for (std::size_t cut = 0; cut < kGolden.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    TKVTBitsArray bits;
    make_bits(bits, 3, {1});
    const std::int32_t code = cut < 4 ? 10401 : cut < 8 ? 10426 : 10402;
    EXPECT_KVT_ERROR(load(bits, Bytes(kGolden.begin(), kGolden.begin() + cut)), code);
    EXPECT_EQ(bits.Size(), 3);
    EXPECT_EQ(bits.NonZeroBitCount(), 1);
    EXPECT_TRUE(bits.GetBit(1));
  }

  struct Case {
    const char* what;
    const char* bytes;
    std::int32_t code;      // 0: loads
    std::int32_t size;      // when it loads
    std::int32_t non_zero;  //
  };
  const Case cases[] = {
      {"negative bit count", "FFFFFFFF 00000000", 10401, 0, 0},
      {"most negative bit count", "00000080 00000000 FF", 10401, 0, 0},
      {"bit count far beyond the data", "FFFFFF7F 00000000 FFFF", 10402, 0, 0},
      {"stored count too high", "0A000000 07000000 88 00", 0, 10, 2},
      {"stored count negative", "0A000000 FBFFFFFF 88 00", 0, 10, 2},
      {"spare bits set", "0A000000 0A000000 FF FF", 0, 10, 10},
      {"more bytes follow", "03000000 01000000 02 EE EE", 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTBitsArray bits;
    const std::int64_t held_before = EngineMemoryManager().TotalMemAllocated();
    if (c.code != 0) {
      EXPECT_KVT_ERROR(load(bits, hex(c.bytes)), c.code);
      EXPECT_EQ(bits.Size(), 0);
      EXPECT_LE(EngineMemoryManager().TotalMemAllocated(), held_before + 4096);
      continue;
    }
    load(bits, hex(c.bytes));
    EXPECT_EQ(bits.Size(), c.size);
    EXPECT_EQ(bits.NonZeroBitCount(), c.non_zero);
    EXPECT_EQ(bits.CountNonZeroBits(), c.non_zero);
    // Rank queries stay within the bits actually set.
    EXPECT_KVT_ERROR(bits.GetBitNoByBitPosition(c.non_zero), 10428);
  }
}

TEST(BitsArray, ShortWritesNameTheirField) {
  TKVTBitsArray bits;
  make_bits(bits, 10, {3, 7});
  struct Case {
    std::int64_t limit;
    std::int32_t code;
  };
  for (const Case c :
       {Case{0, 10398}, Case{3, 10398}, Case{4, 10427}, Case{8, 10400}, Case{9, 10400}}) {
    SCOPED_TRACE(c.limit);
    ShortWriteStream stream(c.limit);
    EXPECT_KVT_ERROR(bits.SaveToStream(stream), c.code);
  }
}

}  // namespace
}  // namespace bits_array_test
}  // namespace kvt
