// Index key layout and key order: NULL rules, descending columns, texts
// through the engine collation, the numeric types, and partial-key
// comparison.
#include "engine/storage/btree_key_compare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace btree_key_compare_test {
namespace {

// The n bytes at p, copied as they lie in memory.
std::vector<std::byte> bytes_of(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::byte*>(p);
  return {b, b + n};
}
// The value's bytes in host order. The key parts compare them as native values of the column type.
template <typename T>
std::vector<std::byte> val(T v) {
  return bytes_of(&v, sizeof v);
}
// A text of s.size() bytes followed by zeros up to size. The text must not be longer than size.
std::vector<std::byte> ansi(const std::string& s, std::size_t size) {
  std::vector<std::byte> out(size, std::byte{0});
  std::memcpy(out.data(), s.data(), s.size());
  return out;
}
// A UTF-16 text, each unit written low byte first and zero-padded. Size must be at least twice the
// length.
std::vector<std::byte> wide(const std::u16string& s, std::size_t size) {
  std::vector<std::byte> out(size, std::byte{0});
  for (std::size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = static_cast<std::byte>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<std::byte>(s[i] >> 8);
  }
  return out;
}

// A one-column key of value v (nullopt: NULL).
std::vector<std::byte> key1(const std::optional<std::vector<std::byte>>& v, std::size_t size) {
  // The layout is a flag byte followed by size value bytes. Flag 1 means NULL and leaves the value
  // bytes zero, and flag 0 is followed by v.
  std::vector<std::byte> k(size + 1, std::byte{0});
  if (!v) {
    k[0] = std::byte{1};
  } else {
    std::memcpy(k.data() + 1, v->data(), v->size());
  }
  return k;
}

// A or b set to nullopt stands for a NULL key. Expected is the sign CompareKeys must give for a
// against b.
struct Case {
  const char* name;
  TKVTBaseFieldType type;
  std::int32_t size;
  bool descending;
  bool case_insensitive;
  std::optional<std::vector<std::byte>> a, b;
  int expected;
};

TEST(BTreeKeyCompare, OrdersOneColumnAsTheTypeSays) {
  // The "unordered double" case expects 0 in both directions, so a NaN compares equal to 1.0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case shows a rule of the type. Text compares stop at the first zero byte. Any nonzero
  // logical equals any other. A datetime orders by its first four bytes, the date, before the
  // time, so date 10 with time 0 comes after date 9 with time 999. Descending flips both values
  // and NULLs. A blob against NULL still orders.
  const std::vector<Case> cases = {
      {"both NULL equal", bftSignedInt32, 4, false, false, std::nullopt, std::nullopt, 0},
      {"NULL before a value", bftChar, 8, false, false, std::nullopt, ansi("A", 8), -1},
      {"NULL after a value when descending", bftChar, 8, true, false, std::nullopt, ansi("A", 8), 1},
      {"case-insensitive equal", bftChar, 8, false, true, ansi("abc", 8), ansi("ABC", 8), 0},
      {"case-sensitive differ", bftChar, 8, false, false, ansi("abc", 8), ansi("ABC", 8), -1},
      {"bytes after terminator ignored", bftChar, 8, false, false, ansi(std::string("ab\0x", 4), 8),
       ansi("ab", 8), 0},
      {"wide texts", bftWideChar, 12, false, false, wide(u"b", 12), wide(u"a", 12), 1},
      {"wide case-insensitive", bftWideVarchar, 12, false, true, wide(u"Zed", 12), wide(u"zed", 12), 0},
      {"unsigned 32 large after 1", bftUnsignedInt32, 4, false, false, val<std::uint32_t>(4000000000u),
       val<std::uint32_t>(1), 1},
      {"signed 32 -1 before 1", bftSignedInt32, 4, false, false, val<std::int32_t>(-1),
       val<std::int32_t>(1), -1},
      {"signed 8", bftSignedInt8, 1, false, false, val<std::int8_t>(-5), val<std::int8_t>(3), -1},
      {"unsigned 8", bftUnsignedInt8, 1, false, false, val<std::uint8_t>(200), val<std::uint8_t>(3), 1},
      {"signed 16", bftSignedInt16, 2, false, false, val<std::int16_t>(-300), val<std::int16_t>(2), -1},
      {"unsigned 16", bftUnsignedInt16, 2, false, false, val<std::uint16_t>(60000),
       val<std::uint16_t>(2), 1},
      {"signed 64", bftSignedInt64, 8, false, false, val<std::int64_t>(-(1LL << 40)),
       val<std::int64_t>(1), -1},
      {"signed 64 extremes", bftSignedInt64, 8, false, false,
       val<std::int64_t>(std::numeric_limits<std::int64_t>::min()),
       val<std::int64_t>(std::numeric_limits<std::int64_t>::max()), -1},
      {"signed 32 extremes", bftSignedInt32, 4, false, false,
       val<std::int32_t>(std::numeric_limits<std::int32_t>::max()),
       val<std::int32_t>(std::numeric_limits<std::int32_t>::min()), 1},
      {"signed 64 equal", bftSignedInt64, 8, false, false, val<std::int64_t>(-7),
       val<std::int64_t>(-7), 0},
      {"NULL before a signed 64", bftSignedInt64, 8, false, false, std::nullopt,
       val<std::int64_t>(std::numeric_limits<std::int64_t>::min()), -1},
      {"time", bftTime, 4, false, false, val<std::int32_t>(-1), val<std::int32_t>(0), -1},
      {"descending int", bftSignedInt64, 8, true, false, val<std::int64_t>(1), val<std::int64_t>(2), 1},
      {"double", bftDouble, 8, false, false, val(1.5), val(-2.0), 1},
      {"unordered double equal", bftDouble, 8, false, false, val(nan), val(1.0), 0},
      {"currency", bftCurrency, 8, false, false, val(0.01), val(0.02), -1},
      {"single", bftSingle, 4, false, false, val(1.0f), val(2.0f), -1},
      {"extended", bftExtended, 10, false, false, bytes_of(std::vector<long double>{3.0L}.data(), 10),
       bytes_of(std::vector<long double>{2.5L}.data(), 10), 1},
      {"logical 2 equals 1", bftLogical, 2, false, false, val<std::uint16_t>(2), val<std::uint16_t>(1), 0},
      {"logical false before true", bftLogical, 2, false, false, val<std::uint16_t>(0),
       val<std::uint16_t>(0xFFFF), -1},
      {"date", bftDate, 4, false, false, val<std::int32_t>(693594), val<std::int32_t>(693595), -1},
      {"datetime date first", bftDateTime, 8, false, false,
       [] { auto v = val<std::int32_t>(10); auto t = val<std::int32_t>(0); v.insert(v.end(), t.begin(), t.end()); return v; }(),
       [] { auto v = val<std::int32_t>(9); auto t = val<std::int32_t>(999); v.insert(v.end(), t.begin(), t.end()); return v; }(),
       1},
      {"datetime then time", bftDateTime, 8, false, false,
       [] { auto v = val<std::int32_t>(10); auto t = val<std::int32_t>(-5); v.insert(v.end(), t.begin(), t.end()); return v; }(),
       [] { auto v = val<std::int32_t>(10); auto t = val<std::int32_t>(5); v.insert(v.end(), t.begin(), t.end()); return v; }(),
       -1},
      {"blob with a NULL side has an order", bftBlob, 6, false, false, std::nullopt, val<std::uint16_t>(1), -1},
  };
  // Each pair is checked both ways, so the order must be antisymmetric: swapping the keys must
  // negate the result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKVTBTreeKeyRef ref;
    // The arguments are field 0, record offset 1, the value size, the type, descending and
    // case-insensitive.
    ref.AddPart(0, 1, c.size, c.type, c.descending, c.case_insensitive);
    const auto ka = key1(c.a, static_cast<std::size_t>(c.size));
    const auto kb = key1(c.b, static_cast<std::size_t>(c.size));
    EXPECT_EQ(ref.CompareKeys(ka.data(), kb.data()), c.expected);
    EXPECT_EQ(ref.CompareKeys(kb.data(), ka.data()), -c.expected);
  }
}

// These types have an order only against NULL. Once both sides hold values, the compare raises
// 30047.
TEST(BTreeKeyCompare, TypesWithoutKeyOrderRaise) {
  for (TKVTBaseFieldType t : {bftBlob, bftBytes, bftVarBytes, bftBFile}) {
    SCOPED_TRACE(static_cast<int>(t));
    TKVTBTreeKeyRef ref;
    ref.AddPart(0, 1, 6, t, false, false);
    const auto a = key1(val<std::uint16_t>(1), 6);
    const auto b = key1(val<std::uint16_t>(2), 6);
    EXPECT_KVT_ERROR(ref.CompareKeys(a.data(), b.data()), 30047);
  }
}

// Record buffer: NULL bitmap byte 0, int32 field 0 at 1, char[8] field 1
// at 5. Key: flag, int32, flag, char[8].
TEST(BTreeKeyCompare, BuildsKeysFromRecordBuffersAndComparesPartially) {
  TKVTBTreeKeyRef ref;
  ref.AddPart(0, 1, 4, bftSignedInt32, false, false);
  ref.AddPart(1, 5, 8, bftChar, false, true);
  // KeySize is 14, from (1 + 4) for the int32 part plus (1 + 8) for the char part. Part 1 starts
  // at 5, after the int32 part's flag and value.
  EXPECT_EQ(ref.KeySize(), 14);
  EXPECT_EQ(ref.Part(1).OffsetInKeyBuffer, 5);
  EXPECT_EQ(ref.CompareFieldCount(), 2);

  // The record is 13 bytes: 1 bitmap byte, 4 bytes at offset 1 and 8 bytes at offset 5.
  std::vector<std::byte> rec(13, std::byte{0});
  const std::int32_t v = 0x01020304;
  std::memcpy(rec.data() + 1, &v, 4);
  // The key copies all 8 bytes, including the z's after the terminator, although comparison
  // ignores them.
  std::memcpy(rec.data() + 5, "ab\0zzzzz", 8);
  EngineBuffer key = ref.AllocKeyBuffer();
  ref.MakeKeyFromRecordBuffer(rec.data(), key.get());
  // The int32 is copied in host byte order, so 0x01020304 shows as 4, 3, 2, 1 here on a
  // little-endian host.
  const std::vector<std::byte> expected = {
      std::byte{0}, std::byte{4}, std::byte{3}, std::byte{2}, std::byte{1}, std::byte{0},
      std::byte{'a'}, std::byte{'b'}, std::byte{0}, std::byte{'z'}, std::byte{'z'},
      std::byte{'z'}, std::byte{'z'}, std::byte{'z'}};
  EXPECT_EQ(std::vector<std::byte>(key.get(), key.get() + 14), expected);

  // Field 0 NULL: only the flag is written.
  rec[0] = std::byte{1};
  EngineBuffer null_key = ref.AllocKeyBuffer();
  ref.MakeKeyFromRecordBuffer(rec.data(), null_key.get());
  // The NULL flag is set and the value byte stays zero.
  EXPECT_EQ(null_key[0], std::byte{1});
  EXPECT_EQ(null_key[1], std::byte{0});
  // A NULL first column sorts before any value, so the other columns are never reached.
  EXPECT_EQ(ref.CompareKeys(null_key.get(), key.get()), -1);

  // Keys differing only in the second column: equal with one part.
  std::memcpy(rec.data() + 5, "zz\0\0\0\0\0\0", 8);
  rec[0] = std::byte{0};
  EngineBuffer other = ref.AllocKeyBuffer();
  ref.MakeKeyFromRecordBuffer(rec.data(), other.get());
  // With both parts compared, "ab" sorts before "zz".
  EXPECT_EQ(ref.CompareKeys(key.get(), other.get()), -1);
  {
    // The scope limits comparison to the first part, where both keys hold 0x01020304. Leaving the
    // scope restores the count of 2.
    TKVTCompareFieldCountScope one(ref, 1);
    EXPECT_EQ(ref.CompareKeys(key.get(), other.get()), 0);
  }
  EXPECT_EQ(ref.CompareFieldCount(), 2);
}

TEST(BTreeKeyCompare, RefusesKeysTooLongForTwoEntriesPerPage) {
  // 2 × (KeySize + 6) + 18 must fit: KeySize 2,033 fits 4,096, 2,034 not.
  EXPECT_NO_THROW(CheckIndexKeyFitsPage(u"ix", 2033, 4096));
  EXPECT_KVT_ERROR(CheckIndexKeyFitsPage(u"ix", 2034, 4096), 20080);
  EXPECT_KVT_ERROR(CheckIndexKeyFitsPage(u"ix", 0, 4096), 20080);
  TKVTBTreeKeyRef ref;
  // A zero size, an int32 given 2 bytes, and 70000 bytes are each refused.
  EXPECT_KVT_ERROR(ref.AddPart(0, 1, 0, bftChar, false, false), 20080);
  EXPECT_KVT_ERROR(ref.AddPart(0, 1, 2, bftSignedInt32, false, false), 20080);
  EXPECT_KVT_ERROR(ref.AddPart(0, 1, 70000, bftChar, false, false), 20080);
  // A refused part is not added.
  EXPECT_EQ(ref.PartCount(), 0);
}

}  // namespace
}  // namespace btree_key_compare_test
}  // namespace kvt
