/*
 * Checks encode_date_time and decode_date_time against fixed day values, where 1899-12-30 at
 * midnight is 0 and the fraction is the time of day. It also checks that impossible fields and
 * unrepresentable values are refused, and that a last-millisecond time stays on its own day.
 */
#include "platform/core/date_time.h"

#include <cmath>

#include <gtest/gtest.h>

namespace plat {
namespace date_time_test {
namespace {

TEST(DateTime, EncodesAndDecodesKnownDays) {
  struct Case {
    CivilDateTime t;
    double value;
  };
  // Worked example for the negative case: 1899-12-29 is day -1, and 06:00 is a quarter day. That
  // quarter is added away from zero, giving -1.25 rather than -0.75.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{2023, 6, 15, 12, 0, 0, 0}, 45092.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before day zero the time counts away from zero
      {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto v = encode_date_time(c.t);
    ASSERT_TRUE(v);
    EXPECT_DOUBLE_EQ(*v, c.value);
    // Decodes the table's value rather than *v, so a decode mismatch is reported apart from an
    // encode mismatch.
    const auto back = decode_date_time(c.value);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->year, c.t.year);
    EXPECT_EQ(back->month, c.t.month);
    EXPECT_EQ(back->day, c.t.day);
    EXPECT_EQ(back->hour, c.t.hour);
    EXPECT_EQ(back->minute, c.t.minute);
  }
}

TEST(DateTime, RejectsInvalidFieldsAndValues) {
  EXPECT_FALSE(encode_date_time({2023, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(encode_date_time({2023, 13, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(encode_date_time({2023, 1, 1, 24, 0, 0, 0}));
  // NaN carries no date, so decoding it is expected to yield an empty result.
  EXPECT_FALSE(decode_date_time(std::nan("")));
  EXPECT_FALSE(decode_date_time(1e300));
}

TEST(DateTime, MillisecondsRoundTripWithoutSpillingIntoTheNextDay) {
  // The last millisecond of a leap day; a decode that rounds up would land on day 30 or on March
  // 1.
  const CivilDateTime t{2024, 2, 29, 23, 59, 59, 999};
  const auto v = encode_date_time(t);
  ASSERT_TRUE(v);
  const auto back = decode_date_time(*v);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->day, 29);
  EXPECT_EQ(back->millisecond, 999);
}

}  // namespace
}  // namespace date_time_test
}  // namespace plat
