/*
 * Tests the engine routines and table-info helpers one routine at a time: hash mixing over every
 * selector value, byte extraction, lock-wait totals with their range and overflow errors, days per
 * month, code-page text checks, unique-name building, and sorting and swapping of table-info
 * arrays. MakeUniqueName reads shared process state, the engine clock and the engine random
 * generator, so its test installs a manual clock and reseeds the generator before drawing the
 * expected values. The helpers infos and names build arrays from bare table names and flatten them
 * back into one comma-terminated string, so a whole order is checked with a single compare.
 */
#include "engine/foundation/engine_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/engine_random.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/table_info.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/thread_id.h"

namespace kvt {
namespace engine_routines_test {
namespace {

// Each row names, for A's bytes 3, 2, 1, 0, the byte of B combined with it.
// With A = 0 and B's bytes 0..3 = 11 22 33 44 the result spells the row.
TEST(EngineRoutines, MixHashValuesTable) {
  // The loop picks row n % 12, so the selector repeats with period 12 across all 256 values; for
  // example, n = 13 uses row 1, 0x11442233.
  const std::uint32_t expected[12] = {
      0x11223344, 0x11442233, 0x44223311, 0x33442211, 0x33114422, 0x33221144,
      0x44113322, 0x22441133, 0x22114433, 0x11443322, 0x33224411, 0x22113344,
  };
  // Byte 0 of this value is 0x11 and byte 3 is 0x44, which are the bytes 11 22 33 44 named above.
  const std::uint32_t b = 0x44332211;
  const std::uint32_t a = 0xDEADBEEF;
  for (int n = 0; n < 256; ++n) {
    SCOPED_TRACE(n);
    const auto N = static_cast<std::uint8_t>(n);
    EXPECT_EQ(MixHashValues(0, b, N), expected[n % 12]);
    // With a nonzero A the result is A XORed with the same row, so the byte arrangement depends
    // only on B and N.
    EXPECT_EQ(MixHashValues(a, b, N), a ^ expected[n % 12]);
  }
}

TEST(EngineRoutines, GetCardinalByte) {
  EXPECT_EQ(GetCardinalByte(0xA1B2C3D4, 0), 0xD4);
  EXPECT_EQ(GetCardinalByte(0xA1B2C3D4, 1), 0xC3);
  EXPECT_EQ(GetCardinalByte(0xA1B2C3D4, 2), 0xB2);
  EXPECT_EQ(GetCardinalByte(0xA1B2C3D4, 3), 0xA1);
  // Indexes past 3, up to the largest selector 255, give 0 instead of wrapping or failing.
  EXPECT_EQ(GetCardinalByte(0xA1B2C3D4, 4), 0);
  EXPECT_EQ(GetCardinalByte(0xA1B2C3D4, 255), 0);
}

TEST(EngineRoutines, GetLockWaitTime) {
  struct Case {
    std::int32_t retries, delay;
    std::uint32_t total;
  };
  // The accepted cases show that a zero delay counts one millisecond per retry (5 x 0 gives 5),
  // that -1 x -1 gives 1, and that 65535 x 65537 is exactly 0xFFFFFFFF, the largest total that
  // fits.
  for (const Case c : {Case{0, 0, 0}, Case{5, 0, 5}, Case{10, 100, 1000}, Case{0, 100, 0},
                       Case{65535, 65537, 0xFFFFFFFFu}, Case{-1, -1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.retries << " x " << c.delay);
    EXPECT_EQ(GetLockWaitTime({c.retries, c.delay}), c.total);
  }
  // A negative count or delay alone gives ERangeError; a product past 32 bits gives EIntOverflow,
  // and 65536 x 65536 = 2^32 is one past the largest total.
  EXPECT_THROW(GetLockWaitTime({-1, 0}), ERangeError);
  EXPECT_THROW(GetLockWaitTime({10, -1}), ERangeError);
  EXPECT_THROW(GetLockWaitTime({65536, 65536}), EIntOverflow);
  EXPECT_THROW(GetLockWaitTime({0x7FFFFFFF, 0x7FFFFFFF}), EIntOverflow);
}

TEST(EngineRoutines, GetDaysInMonth) {
  struct Case {
    std::uint16_t month;
    std::int32_t year;
    std::uint16_t days;
  };
  // Years divisible by 4 are leap years, except centuries not divisible by 400; the rule also
  // holds for year 0 and negative years (-4 is leap). Months outside 1..12, such as 0 and 13, get
  // 31 days.
  for (const Case c :
       {Case{2, 1900, 28}, Case{2, 2000, 29}, Case{2, 2024, 29}, Case{2, 2023, 28}, Case{2, -4, 29},
        Case{2, 0, 29}, Case{1, 2023, 31}, Case{4, 2023, 30}, Case{6, 1, 30}, Case{9, 1, 30},
        Case{11, 1, 30}, Case{12, 1, 31}, Case{13, 2023, 31}, Case{0, 2023, 31}}) {
    SCOPED_TRACE(testing::Message() << c.month << "/" << c.year);
    EXPECT_EQ(GetDaysInMonth(c.month, c.year), c.days);
  }
}

// "Unicode" means: an 8-bit copy in the engine code page (Windows-1250)
// would lose a character.
TEST(EngineRoutines, IsUnicodeText) {
  struct Case {
    const char16_t* text;
    bool unicode;
  };
  for (const Case c :
       {Case{u"", false}, Case{u"Flights", false},
        Case{u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD", false},  // Czech
        Case{u"\u20AC 5", false},        // the euro sign is in the code page
        Case{u"\u00E0 la carte", true},  // a-grave is not (though below U+0100)
        Case{u"\u6F22", true}, Case{u"\U0001F600", true}}) {
    SCOPED_TRACE(plat::utf16_to_utf8(c.text));
    EXPECT_EQ(IsUnicodeText(c.text), c.unicode);
  }
}

TEST(EngineRoutines, MakeUniqueName) {
  ManualEngineClock clock(0x12345678);
  const ScopedEngineClock use(clock);
  // Seeding, drawing twice, then seeding again records the two values MakeUniqueName will draw
  // next, because the generator replays its sequence after each reseed with 77.
  engine_random_seed(77);
  const std::uint32_t r1 = engine_random(0x7FFFFFFF);
  const std::uint32_t r2 = engine_random(0x7FFFFFFF);
  engine_random_seed(77);
  // The two tick readings are equal here, so they cancel out.
  EXPECT_EQ(MakeUniqueName("TEMPORARY_TABLE_"), "TEMPORARY_TABLE_" + std::to_string(r1 ^ r2) + "_" +
                                                    std::to_string(current_thread_id()));
  // Each call advances the random generator, so two names differ even with the clock frozen; rfind
  // from position 0 checks that the prefix leads the name.
  const std::string a = MakeUniqueName("X");
  const std::string b = MakeUniqueName("X");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("X", 0), 0u);
}

TEST(EngineRoutines, InternalFileCompressionThreshold) {
  EXPECT_EQ(InternalFileCompressionThreshold.load(), 1433);
}

TEST(TableInfo, LastTableOperationName) {
  EXPECT_EQ(LastTableOperationName(ltoCreateTable), u"CREATE TABLE");
  EXPECT_EQ(LastTableOperationName(ltoRenameReferencedTableName), u"RENAME REFERENCED TABLE");
  EXPECT_EQ(LastTableOperationName(ltoSetAutoInc), u"SET AUTO-INC VALUE");
  EXPECT_EQ(LastTableOperationName(ltoCreateView), u"CREATE VIEW");
  // Codes past the last named operation, here 16 and 255, map to a fallback text rather than
  // failing.
  EXPECT_EQ(LastTableOperationName(16), u"UNKNOWN OPERATION");
  EXPECT_EQ(LastTableOperationName(255), u"UNKNOWN OPERATION");
}

// Each entry gets the given name and empty or zero values in its other members.
TKVTTableInfoArray infos(std::initializer_list<const char16_t*> names) {
  TKVTTableInfoArray a;
  for (const char16_t* n : names) a.push_back({n, u"", {}, 0});
  return a;
}

// An empty array gives an empty string.
std::u16string names(const TKVTTableInfoArray& a) {
  std::u16string out;
  for (const auto& i : a) out += i.TableName + u",";
  return out;
}

TEST(TableInfo, SortByNameIgnoresCase) {
  auto a = infos({u"tModels", u"Service", u"ALPHA", u"flights", u"beta", u"Zeta"});
  // Both bounds are inclusive indexes, so 0 .. size - 1 covers the whole array; comparison ignores
  // case, which puts "beta" between "ALPHA" and "flights".
  SortTableInfoArray(a, 0, static_cast<std::int32_t>(a.size()) - 1);
  EXPECT_EQ(names(a), u"ALPHA,beta,flights,Service,tModels,Zeta,");

  // Only the range given is sorted.
  auto b = infos({u"d", u"c", u"b", u"a", u"0"});
  SortTableInfoArray(b, 1, 3);
  EXPECT_EQ(names(b), u"d,a,b,c,0,");

  // Many random names, duplicates included.
  std::mt19937 rng(5);
  TKVTTableInfoArray c;
  for (int i = 0; i < 300; ++i) {
    std::u16string n;
    for (int k = 0, len = 1 + static_cast<int>(rng() % 4); k < len; ++k) {
      // Names have 1 to 4 letters from a..e or A..E, so equal names and names differing only in
      // case are frequent.
      n += static_cast<char16_t>((rng() % 2 ? u'a' : u'A') + rng() % 5);
    }
    c.push_back({n, u"", {}, static_cast<double>(i)});
  }
  SortTableInfoArray(c, 0, static_cast<std::int32_t>(c.size()) - 1);
  // This checks only that no neighbour compares greater under the sort's own comparator; it does
  // not check stability.
  EXPECT_TRUE(std::is_sorted(c.begin(), c.end(), [](const auto& x, const auto& y) {
    return CompareTableInfoByName(x, y) < 0;
  }));

  TKVTTableInfoArray one = infos({u"x"});
  SortTableInfoArray(one, 0, 5);  // fewer than two items: nothing to do
  TKVTTableInfoArray empty;
  SortTableInfoArray(empty, 0, -1);
  // Bounds are checked once there are two or more items: the five-item b throws for a right bound
  // of 5 or a left bound of -1.
  EXPECT_THROW(SortTableInfoArray(b, 0, 5), ERangeError);
  EXPECT_THROW(SortTableInfoArray(b, -1, 2), ERangeError);
}

TEST(TableInfo, Swap) {
  auto a = infos({u"a", u"b", u"c"});
  SwapTableInfo(a, 0, 2);
  EXPECT_EQ(names(a), u"c,b,a,");
  // Swapping an index with itself leaves the array unchanged; an index outside 0..size-1 on either
  // side throws ERangeError.
  SwapTableInfo(a, 1, 1);
  EXPECT_EQ(names(a), u"c,b,a,");
  EXPECT_THROW(SwapTableInfo(a, 0, 3), ERangeError);
  EXPECT_THROW(SwapTableInfo(a, -1, 0), ERangeError);
}

}  // namespace
}  // namespace engine_routines_test
}  // namespace kvt
