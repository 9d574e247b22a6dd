// DATEADD and DATEDIFF against a table computed by stepping unit by unit,
// plus the cases that must not loop.
#include <gtest/gtest.h>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/value_text.h"

namespace kvt {
namespace KVTVariant_dates_test {
namespace {

struct Moment {
  int year, month, day, hour, minute, second, ms;
};
struct DateDiffCase {
  TKVTDatePart part;
  Moment start, end;
  long long expected;
};
struct DateAddCase {
  TKVTDatePart part;
  Moment moment;
  std::int32_t number;
  bool has_result;
  Moment result;
};

#include "engine/foundation/tests/date_add_diff_cases.inc"

// Clears to bftDateTime before storing, so the variant always ends up a date-time. The time part
// is milliseconds since midnight: for 01:02:03.004 it is ((1*60+2)*60+3)*1000+4 = 3723004.
void set_moment(TKVTVariant& v, const Moment& m) {
  const std::int32_t day = encode_kvt_date(m.year, static_cast<std::uint32_t>(m.month),
                                           static_cast<std::uint32_t>(m.day));
  v.Clear(bftDateTime);
  v.SetAsTDateTime(encode_date_time(day, ((m.hour * 60 + m.minute) * 60 + m.second) * 1000 + m.ms));
}

// Used only for SCOPED_TRACE, so a failing row prints its part and moments with zero-padded
// fields.
std::string text(const Moment& m) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", m.year, m.month, m.day,
                m.hour, m.minute, m.second, m.ms);
  return buf;
}

TEST(KVTVariantDates, DateDiffMatchesStepping) {
  for (const DateDiffCase& c : kDateDiffCases) {
    SCOPED_TRACE(std::to_string(c.part) + " " + text(c.start) + " .. " + text(c.end));
    TKVTVariant a, b, r;
    set_moment(a, c.start);
    set_moment(b, c.end);
    r.DateDiff(c.part, a, b);
    // ASSERT returns from the whole test, so one NULL result skips every later row of the table.
    ASSERT_FALSE(r.IsNull());
    EXPECT_EQ(r.DataType(), bftSignedInt32);
    EXPECT_EQ(r.AsInteger(), c.expected);
  }
}

TEST(KVTVariantDates, DateAddMatchesStepping) {
  for (const DateAddCase& c : kDateAddCases) {
    SCOPED_TRACE(std::to_string(c.part) + " " + text(c.moment) + " + " + std::to_string(c.number));
    TKVTVariant v, expected;
    set_moment(v, c.moment);
    v.DateAdd(c.part, c.number);
    // Rows without a result must leave the variant NULL and untyped; their result field is never
    // read.
    if (!c.has_result) {
      EXPECT_TRUE(v.IsNull());
      EXPECT_EQ(v.DataType(), bftUnknown);
      continue;
    }
    set_moment(expected, c.result);
    ASSERT_FALSE(v.IsNull());
    // Both sides go through AsKVTDateTime, so they are compared in the same encoding.
    EXPECT_EQ(v.AsKVTDateTime(), expected.AsKVTDateTime());
  }
}

TEST(KVTVariantDates, KeepsTheTypeAndNeverLoops) {
  TKVTVariant d;
  d.SetAsKVTDate(encode_kvt_date(2024, 1, 31));
  // Adding one month to January 31 clamps to the last day of February, which is the 29th in leap
  // year 2024.
  d.DateAdd(dpMONTH, 1);
  EXPECT_EQ(d.DataType(), bftDate);
  EXPECT_EQ(d.AsKVTDate(), encode_kvt_date(2024, 2, 29));

  TKVTVariant t;
  // 23:00 plus two hours wraps past midnight to 01:00, which is 3600000 ms, and the value stays
  // bftTime.
  t.SetAsKVTTime(23 * 3600000);
  t.DateAdd(dpHOUR, 2);
  EXPECT_EQ(t.DataType(), bftTime);
  EXPECT_EQ(t.AsKVTTime(), 3600000);

  // The largest counts finish at once.
  TKVTVariant far;
  far.SetAsKVTDate(encode_kvt_date(1, 1, 1));
  // INT32_MAX milliseconds is about 24.9 days, so the sum stays in range and must not be NULL.
  far.DateAdd(dpMILLISECOND, INT32_MAX);
  EXPECT_FALSE(far.IsNull());
  TKVTVariant a, b, r;
  // Two hundred years is roughly 6.3e12 milliseconds, far above what Int32 holds.
  a.SetAsKVTDate(encode_kvt_date(1800, 1, 1));
  b.SetAsKVTDate(encode_kvt_date(2000, 1, 1));
  r.DateDiff(dpMILLISECOND, a, b);  // beyond Int32: NULL
  EXPECT_TRUE(r.IsNull());
  EXPECT_EQ(r.DataType(), bftUnknown);

  // Texts are read as date-times (and cast in place); nulls give NULL.
  TKVTVariant s, e, n;
  s.SetAsString("2023-12-31");
  e.SetAsString("2024-01-01");
  // The two dates are one day apart but cross a year boundary, and that crossing counts as 1.
  n.DateDiff(dpYEAR, s, e);
  EXPECT_EQ(n.AsInteger(), 1);
  EXPECT_EQ(s.DataType(), bftDateTime);
  // nul is given only a type and no value, and x is expected to come out NULL.
  TKVTVariant nul(bftDate), x;
  x.DateDiff(dpDAY, nul, e);
  EXPECT_TRUE(x.IsNull());
  TKVTVariant bad;
  bad.SetAsString("no date");
  bad.DateAdd(dpDAY, 1);
  EXPECT_TRUE(bad.IsNull());
  EXPECT_EQ(bad.DataType(), bftUnknown);
  // dpUNDEFINED changes nothing.
  TKVTVariant u;
  u.SetAsInteger(5);
  u.DateAdd(dpUNDEFINED, 1);
  EXPECT_EQ(u.AsInteger(), 5);
}

}  // namespace
}  // namespace KVTVariant_dates_test
}  // namespace kvt
