/*
 * Tests the checked integer helpers. Add, subtract, multiply, divide, modulo and negate raise a
 * platform exception instead of wrapping; narrow and trunc_to convert only values that fit;
 * checked_index tests bounds; and wrap converts modulo the width. The first test pins results
 * right at each type's limits, and the second maps each faulting case to the exception type it
 * must raise.
 */
#include "engine/foundation/checked.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kvt {
namespace checked_test {
namespace {

template <typename T>
constexpr T kMax = std::numeric_limits<T>::max();
template <typename T>
constexpr T kMin = std::numeric_limits<T>::min();

TEST(Checked, ResultsAtTheLimits) {
  EXPECT_EQ(checked_add(kMax<std::int32_t> - 1, 1), kMax<std::int32_t>);
  EXPECT_EQ(checked_sub(kMin<std::int32_t> + 1, 1), kMin<std::int32_t>);
  // 3037000499 is the largest integer whose square fits in int64; 3037000500 squared would
  // overflow.
  EXPECT_EQ(checked_mul(std::int64_t{3037000499}, std::int64_t{3037000499}),
            std::int64_t{9223372030926249001});
  EXPECT_EQ(checked_add(std::uint8_t{200}, std::uint8_t{55}), std::uint8_t{255});
  EXPECT_EQ(checked_sub(std::uint32_t{5}, std::uint32_t{5}), 0u);
  EXPECT_EQ(checked_neg(kMax<std::int64_t>), kMin<std::int64_t> + 1);
  EXPECT_EQ(checked_div(kMin<std::int32_t>, 1), kMin<std::int32_t>);
  // Division truncates toward zero and the remainder takes the dividend's sign, as the built-in
  // operators do.
  EXPECT_EQ(checked_div(-7, 2), -3);
  EXPECT_EQ(checked_mod(-7, 2), -1);
  // INT64_MIN mod -1 gives 0, although INT64_MIN / -1 overflows in the next test.
  EXPECT_EQ(checked_mod(kMin<std::int64_t>, std::int64_t{-1}), 0);
  // Mixed operands are computed exactly, then fitted to the named type.
  EXPECT_EQ(checked_add<std::int64_t>(kMax<std::uint32_t>, -1), 4294967294LL);
  EXPECT_EQ(checked_sub<std::int32_t>(std::uint32_t{1}, std::uint32_t{2}), -1);
  EXPECT_EQ(narrow<std::uint8_t>(255), 255);
  EXPECT_EQ(narrow<std::int8_t>(-128), -128);
  EXPECT_EQ(narrow<std::uint32_t>(std::int64_t{4294967295}), kMax<std::uint32_t>);
  // trunc_to drops the fraction before the range check, so -2147483648.9 becomes -2147483648,
  // which fits, and -0.5 becomes 0, which fits uint8.
  EXPECT_EQ(trunc_to<std::int32_t>(-2147483648.9L), kMin<std::int32_t>);
  EXPECT_EQ(trunc_to<std::int64_t>(9223372036854775807.0L - 1024), 9223372036854774783LL);
  EXPECT_EQ(trunc_to<std::uint8_t>(255.99L), 255);
  EXPECT_EQ(trunc_to<std::uint8_t>(-0.5L), 0);
  // An index below the size is accepted and comes back as an unsigned size.
  EXPECT_EQ(checked_index(4, 5), 4u);
  // wrap reduces modulo 2 to the width: 300 - 256 = 44, and 0xFFFFFFFF reads as -1 in int32.
  EXPECT_EQ(wrap<std::uint8_t>(300), 44);
  EXPECT_EQ(wrap<std::int32_t>(std::uint32_t{0xFFFFFFFF}), -1);
  static_assert(checked_add(1, 2) == 3);  // usable in constant expressions
}

TEST(Checked, FaultsRaiseThePlatformErrors) {
  // Kind selects the exception type in the switch below, because EXPECT_THROW needs that type at
  // compile time; std::function lets each case carry its own lambda.
  enum Kind { Overflow, Range, DivZero, InvalidOp };
  struct Case {
    const char* what;
    std::function<void()> op;
    Kind kind;
  };
  const Case cases[] = {
      {"int32 max + 1", [] { checked_add(kMax<std::int32_t>, 1); }, Overflow},
      {"int32 min - 1", [] { checked_sub(kMin<std::int32_t>, 1); }, Overflow},
      {"int64 max * 2", [] { checked_mul(kMax<std::int64_t>, std::int64_t{2}); }, Overflow},
      {"uint8 255 + 1", [] { checked_add(std::uint8_t{255}, std::uint8_t{1}); }, Overflow},
      {"uint32 0 - 1", [] { checked_sub(0u, 1u); }, Overflow},
      {"-int64 min", [] { checked_neg(kMin<std::int64_t>); }, Overflow},
      {"int32 min / -1", [] { checked_div(kMin<std::int32_t>, -1); }, Overflow},
      {"x / 0", [] { checked_div(5, 0); }, DivZero},
      {"x mod 0", [] { checked_mod(5u, 0u); }, DivZero},
      {"300 -> uint8", [] { narrow<std::uint8_t>(300); }, Range},
      {"-1 -> uint16", [] { narrow<std::uint16_t>(-1); }, Range},
      {"2^31 -> int32", [] { narrow<std::int32_t>(std::int64_t{2147483648}); }, Range},
      {"-1 -> size_t", [] { checked_index(-1, 5); }, Range},
      {"5 of 5", [] { checked_index(5, 5); }, Range},
      {"256.0 -> uint8", [] { trunc_to<std::uint8_t>(256.0L); }, Range},
      {"2^63 -> int64", [] { trunc_to<std::int64_t>(9223372036854775808.0L); }, Range},
      {"-2^31-1 -> int32", [] { trunc_to<std::int32_t>(-2147483649.0L); }, Range},
      {"NaN -> int32",
       [] { trunc_to<std::int32_t>(std::numeric_limits<long double>::quiet_NaN()); },
       InvalidOp},
      {"inf -> int64",
       [] { trunc_to<std::int64_t>(std::numeric_limits<long double>::infinity()); }, InvalidOp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Finite values out of range raise ERangeError, while NaN and infinity raise EInvalidOp
    // instead.
    switch (c.kind) {
      case Overflow: EXPECT_THROW(c.op(), EIntOverflow); break;
      case Range: EXPECT_THROW(c.op(), ERangeError); break;
      case DivZero: EXPECT_THROW(c.op(), EDivByZero); break;
      case InvalidOp: EXPECT_THROW(c.op(), EInvalidOp); break;
    }
  }
}

}  // namespace
}  // namespace checked_test
}  // namespace kvt
