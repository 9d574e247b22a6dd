/*
 * Checks the value-size rules end to end. It covers the byte size each base type reports, the
 * errors for unknown types and for bad or overflowing lengths, how the three CopyValueToNewBuffer
 * overloads fill or empty the output buffer, and how GetStrByteLength finds a terminator with and
 * without a byte bound.
 */
#include "engine/foundation/value_size.h"

#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace value_size_test {
namespace {

// Each row gives a type, a length and the expected size. For example, bftWideVarchar 10 gives (10
// + 1) x 2 = 22, and bftSignedInt8 with 99 gives 1 because fixed types ignore the length.
TEST(ValueSize, SizesOfEachType) {
  struct Case {
    TKVTBaseFieldType type;
    std::int32_t len, size;
  };
  const Case cases[] = {
      {bftVarchar, 10, 11},   {bftChar, 0, 1},          {bftWideVarchar, 10, 22},
      {bftWideChar, 0, 2},    {bftBytes, 7, 7},         {bftVarBytes, 0, 0},
      {bftExtended, 0, 10},   {bftSignedInt8, 99, 1},   {bftUnsignedInt16, 0, 2},
      {bftLogical, 0, 2},     {bftSingle, 0, 4},        {bftDate, 0, 4},
      {bftTime, 0, 4},        {bftDateTime, 0, 8},      {bftBlob, 0, 8},
      {bftWideClob, 0, 8},    {bftCurrency, 0, 8},      {bftSignedInt64, 0, 8},
  };
  for (const Case& c : cases) {
    // Labels a failing row with the enum's integer value.
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(GetValueDataSize(c.type, c.len), c.size);
  }
}

TEST(ValueSize, RejectsUnknownTypesAndBadLengths) {
  EXPECT_KVT_ERROR(GetValueDataSize(bftUnknown, 0), 30050);
  EXPECT_KVT_ERROR(GetValueDataSize(bftBFile, 0), 30050);
  // The raw value 26, cast to the enum, is expected to reach the same unknown-type error.
  EXPECT_KVT_ERROR(GetValueDataSize(static_cast<TKVTBaseFieldType>(26), 0), 30050);
  try {
    GetValueDataSize(bftUnknown, 0);
  } catch (const EKVTException& e) {
    // The message carries the type's name and the native error number.
    EXPECT_STREQ(e.what(), "Unknown DataType: 'Unknown' - Native error: 30050");
  }
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_THROW(GetValueDataSize(bftChar, kMax), EIntOverflow);
  // kMax / 2 = 1073741823, plus 1 is 1073741824, and doubling that passes Int32.
  EXPECT_THROW(GetValueDataSize(bftWideVarchar, kMax / 2), EIntOverflow);
  // 1073741822 + 1 = 1073741823, and doubling gives 2147483646, which is kMax - 1.
  EXPECT_EQ(GetValueDataSize(bftWideVarchar, kMax / 2 - 1), kMax - 1);
  EXPECT_THROW(GetValueDataSize(bftChar, -1), ERangeError);
  EXPECT_THROW(GetValueDataSize(bftBytes, -1), ERangeError);
}

TEST(ValueSize, CopyValueToNewBuffer) {
  EngineBuffer buf;
  // Starts at -1 so each call is seen to overwrite it.
  std::int32_t size = -1;

  CopyValueToNewBuffer(bftVarchar, std::string_view("abc"), buf, size);
  ASSERT_EQ(size, 4);
  EXPECT_EQ(engine_buffer_size(buf), 4);
  EXPECT_EQ(std::memcmp(buf.get(), "abc", 4), 0);  // terminator included

  // Two UTF-16 units plus the terminator give 6 bytes.
  CopyValueToNewBuffer(bftWideChar, std::u16string_view(u"ab"), buf, size);
  ASSERT_EQ(size, 6);
  EXPECT_EQ(std::memcmp(buf.get(), u"ab", 6), 0);

  // An empty text also drops the block left by the previous call.
  CopyValueToNewBuffer(bftChar, std::string_view(), buf, size);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0);

  const std::int32_t i = -123456;
  CopyValueToNewBuffer(bftSignedInt32, &i, buf, size);
  ASSERT_EQ(size, 4);
  EXPECT_EQ(std::memcmp(buf.get(), &i, 4), 0);

  const long double x = 1.0L / 3;
  CopyValueToNewBuffer(bftExtended, &x, buf, size);
  ASSERT_EQ(size, 10);
  EXPECT_EQ(std::memcmp(buf.get(), &x, 10), 0);

  // bftBytes has size 0 at length 0, so nothing is copied.
  CopyValueToNewBuffer(bftBytes, &i, buf, size);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0);

  // Failures are raised, not turned into an empty (NULL) value.
  EXPECT_KVT_ERROR(CopyValueToNewBuffer(bftUnknown, &i, buf, size), 30050);
  EXPECT_THROW(CopyValueToNewBuffer(bftVarchar, &i, buf, size), EInvalidCast);
  EXPECT_THROW(CopyValueToNewBuffer(bftSignedInt32, std::string_view("1"), buf, size),
               EInvalidCast);
}

TEST(ValueSize, StrByteLength) {
  // The zero unit after "ab" ends the text at 4 bytes.
  const char16_t wide[] = u"ab\0cd";
  const char ansi[] = "abc\0de";
  EXPECT_EQ(GetStrByteLength(wide, aftWideString), 4);
  EXPECT_EQ(GetStrByteLength(wide, aftWideMemo), 4);
  EXPECT_EQ(GetStrByteLength(ansi, aftString), 3);
  EXPECT_EQ(GetStrByteLength(wide, aftString), 1);  // 'a' then a zero byte
  EXPECT_EQ(GetStrByteLength(nullptr, aftWideChar), 0);
  EXPECT_EQ(GetStrByteLength(nullptr, aftChar), 0);
  // Bounded: no terminator within the first bytes.
  EXPECT_EQ(GetStrByteLength(ansi, aftChar, 2), 2);
  // A bound of 3 bytes holds only one whole unit, so the result is 2.
  EXPECT_EQ(GetStrByteLength(wide, aftWideChar, 3), 2);
  // The terminator comes before the bound, so the bound does not matter.
  EXPECT_EQ(GetStrByteLength(wide, aftWideChar, 100), 4);
}

}  // namespace
}  // namespace value_size_test
}  // namespace kvt
