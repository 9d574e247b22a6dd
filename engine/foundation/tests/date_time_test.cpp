#include "engine/foundation/date_time.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/KVTExcept.h"

namespace kvt {
namespace date_time_test {
namespace {

// Day numbers of calendar dates, generated once with Python's
// datetime.date(y, m, d).toordinal() (proleptic Gregorian, 0001-01-01 = 1).
struct DayCase {
  std::int32_t year;
  std::uint32_t month, day;
  std::int32_t ordinal;
};
constexpr DayCase kDays[] = {
    {1, 1, 1, 1},           {1, 1, 2, 2},           {1, 2, 28, 59},
    {1, 3, 1, 60},          {1, 12, 31, 365},       {2, 1, 1, 366},
    {4, 2, 29, 1155},       {100, 2, 28, 36218},    {100, 3, 1, 36219},
    {400, 2, 29, 145791},   {1000, 6, 15, 365043},  {1582, 10, 4, 577725},
    {1582, 10, 15, 577736}, {1600, 2, 29, 584082},  {1700, 3, 1, 620607},
    {1800, 12, 31, 657436}, {1899, 12, 29, 693593}, {1899, 12, 30, 693594},
    {1899, 12, 31, 693595}, {1900, 1, 1, 693596},   {1900, 2, 28, 693654},
    {1900, 3, 1, 693655},   {1970, 1, 1, 719163},   {1999, 12, 31, 730119},
    {2000, 1, 1, 730120},   {2000, 2, 29, 730179},  {2000, 3, 1, 730180},
    {2024, 2, 29, 738945},  {2038, 1, 19, 744018},  {2100, 2, 28, 766703},
    {2100, 3, 1, 766704},   {2400, 2, 29, 876276},  {5000, 7, 4, 1826032},
    {9999, 12, 31, 3652059},
};

TEST(KVTDate, DayNumbersMatchTheProlepticCalendar) {
  for (const DayCase& c : kDays) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(encode_kvt_date(c.year, c.month, c.day), c.ordinal);
    EXPECT_EQ(decode_kvt_date(c.ordinal), (CalendarDate{c.year, c.month, c.day}));
    // Through the platform's TDateTime and back.
    const TDateTime dt = KVTDateToDateTime(c.ordinal);
    EXPECT_EQ(dt, c.ordinal - 693594.0);
    EXPECT_EQ(DateTimeToKVTDate(dt), c.ordinal);
  }
  // Consecutive day numbers are consecutive dates across a long span.
  CalendarDate prev = decode_kvt_date(693000);
  for (std::int32_t n = 693001; n < 700000; ++n) {
    const CalendarDate d = decode_kvt_date(n);
    if (d.day != 1) {
      ASSERT_EQ(d.day, prev.day + 1) << n;
    } else {
      ASSERT_TRUE(d.month != prev.month) << n;
    }
    prev = d;
  }
}

TEST(KVTDate, RejectsDatesThatDoNotExist) {
  struct Case {
    std::int32_t y;
    std::uint32_t m, d;
  };
  for (const Case& c : {Case{2023, 2, 29}, Case{1900, 2, 29}, Case{2024, 13, 1}, Case{2024, 0, 1},
                        Case{2024, 4, 31}, Case{2024, 1, 0}, Case{0, 1, 1}, Case{10000, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    EXPECT_THROW(encode_kvt_date(c.y, c.m, c.d), EConvertError);
  }
}

TEST(KVTDateTime, ConvertsBothWays) {
  // Values chosen so that the time of day is a whole number of milliseconds
  // in binary, so the round trip is exact. Before 1899-12-30 the time part
  // comes out negative (the fraction of a negative TDateTime), and is kept.
  struct Case {
    TDateTime dt;
    TKVTDateTime kvt;
  };
  const Case cases[] = {
      {0.0, {693594, 0}},
      {1.5, {693595, 43200000}},
      {45000.75, {738594, 64800000}},
      {-0.5, {693594, -43200000}},
      {-1.25, {693593, -21600000}},
      {-693593.0, {1, 0}},
      {-693593.75, {1, -64800000}},
      {2958465.25, {3652059, 21600000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    const TKVTDateTime kvt = DateTimeToKVTDateTime(c.dt);
    EXPECT_EQ(kvt.Date, c.kvt.Date);
    EXPECT_EQ(kvt.Time, c.kvt.Time);
    EXPECT_EQ(KVTDateTimeToDateTime(kvt), c.dt);
  }
  // Times round to the nearest millisecond.
  EXPECT_EQ(DateTimeToKVTTime(1.0 + 1234.4 / kMSecsPerDay), 1234);
  EXPECT_EQ(DateTimeToKVTTime(1.0 + 1234.6 / kMSecsPerDay), 1235);
}

TEST(KVTDateTime, NullDateAndMissingTime) {
  EXPECT_EQ(KVTDateToDateTime(kKVTNullDate), 0.0);
  EXPECT_EQ(KVTTimeToDateTime(kKVTNoTime), 0.0);
  EXPECT_EQ(KVTDateTimeToDateTime({700000, kKVTNoTime}), 700000.0 - 693594.0);
  EXPECT_EQ(KVTDateTimeToDateTime({kKVTNullDate, 43200000}), 0.5);
  // A converted value always has a time part: 0 at midnight, never -1.
  EXPECT_EQ(DateTimeToKVTDateTime(12.0).Time, 0);
}

TEST(KVTDateTime, OutOfRangeValuesRaise) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(DateTimeToKVTDate(1e10), ERangeError);
  EXPECT_THROW(DateTimeToKVTDate(-2147483649.0 - 693594.0), ERangeError);
  EXPECT_EQ(DateTimeToKVTDate(2147483647.0 - 693594.0), 2147483647);
  EXPECT_THROW(DateTimeToKVTDate(1e300), EInvalidOp);
  EXPECT_THROW(DateTimeToKVTDate(nan), EInvalidOp);
  EXPECT_THROW(DateTimeToKVTTime(nan), EInvalidOp);
  EXPECT_THROW(DateTimeToKVTTime(inf), EInvalidOp);
  EXPECT_THROW(KVTDateToDateTime(kKVTNullDate + 1), EIntOverflow);
}

// The rounded milliseconds equal the way there, back and there again
// (what a date-time field stores), also where that way is not exact.
TEST(KVTDateTime, RoundedMillisecondsEqualTheWayThereAndBack) {
  auto three_ways = [](double x) {
    const TKVTDateTime v = DateTimeToKVTDateTime(KVTDateTimeToDateTime(DateTimeToKVTDateTime(x)));
    return static_cast<double>(v.Date) * kMSecsPerDay + v.Time;
  };
  const double ms = 1.0 / kMSecsPerDay;
  std::vector<double> xs = {
      0.0, 41395.57326678241, -1.5, -0.25, 2958465.9999999, -693593.5,
      0.4 * ms, -0.6 * ms,             // a time of -1 ms, which reads as no time
      1.0 - 0.3 * ms, -2.0 + 0.3 * ms,  // rounded to a whole day
      4194301.75 - 693594.0, 4194302.25, -4194302.25, 4194304.123456789,  // around 2^22 days
      2147483647.0 - 693594.0 - 0.123456789,  // the largest day: the way back rounds
      -2147483648.0 - 693594.0 - 0.5,         // the null date's number
  };
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> any(-3e6, 3e6);
  for (int i = 0; i < 2000; ++i) xs.push_back(any(rng));
  for (const double x : xs) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << x);
    EXPECT_EQ(kvt_datetime_rounded_ms(x), three_ways(x));
  }
  EXPECT_THROW(kvt_datetime_rounded_ms(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
  EXPECT_THROW(kvt_datetime_rounded_ms(1e10), ERangeError);
  // The day after the null date has no TDateTime: the way back overflows.
  EXPECT_THROW(kvt_datetime_rounded_ms(-2147483647.0 - 693594.0 - 0.5), EIntOverflow);
}

}  // namespace
}  // namespace date_time_test
}  // namespace kvt
