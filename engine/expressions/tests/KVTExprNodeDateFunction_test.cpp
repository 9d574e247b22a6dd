// Date nodes: the parts of a date (NULL, pure dates and times), TODATE's
// result types, TOSTRING, the clock functions through a fixed clock, the
// DATEADD and DATEDIFF anchors, declared types and sizes, the errors, and
// copies that evaluate like their sources.
#include "engine/expressions/KVTExprNodeDateFunction.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/expressions/date_clock.h"
#include "engine/foundation/format_settings.h"
#include "engine/expressions/tests/value_node_test_util.h"

namespace kvt {
namespace KVTExprNodeDateFunction_test {
namespace {

using namespace test;

// Converts a calendar date and time to the day serial the tests build values from: whole days
// since 1899-12-30 plus the fraction of the day. For example, 21:07:09.250 gives a fraction of
// 76029.25 / 86400.
double serial(int y, unsigned m, unsigned d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  using namespace std::chrono;
  const auto days_since = (sys_days{year{y} / month{m} / day{d}} -
                           sys_days{year{1899} / December / 30}).count();
  const double frac = ((h * 60 + n) * 60 + s + ms / 1000.0) / 86400.0;
  // Before 1899-12-30 the fraction is subtracted, so the time moves away from zero: 1899-12-29
  // 06:00 gives -1 - 0.25 = -1.25. The 1850 HOUR, DAY and TODATE cases rely on this.
  return days_since >= 0 ? days_since + frac : days_since - frac;
}

NodePtr lit_dt(double dt, TKVTBaseFieldType type = bftDateTime) {
  // The value is built as a datetime and then cast, so bftDate and bftTime literals hold a pure
  // date or a pure time taken from the same serial.
  TKVTVariant v(bftDateTime);
  v.SetAsTDateTime(dt);
  v.Cast(type);
  return const_node(v);
}

// An empty format is the default, for operators that take no format.
NodePtr date_fn(TKVTDataOperator op, NodePtr x, std::u16string_view format = {}) {
  return std::make_unique<TKVTExprNodeDateFunction>(nullptr, op, std::move(x), format);
}
NodePtr date_add(TKVTDatePart part, NodePtr n, NodePtr d) {
  return std::make_unique<TKVTExprNodeDateAddFunction>(nullptr, part, std::move(n), std::move(d));
}
NodePtr date_diff(TKVTDatePart part, NodePtr s, NodePtr e) {
  return std::make_unique<TKVTExprNodeDateDiffFunction>(nullptr, part, std::move(s), std::move(e));
}

// A date or time value as "D 2020-02-29", "T 12:30:00.000" or
// "DT 2020-02-29 12:30:00.000"; other values as test::show does.
std::string show_date(const TKVTVariant* v) {
  // NULL, missing and non-date values fall back to test::show, so "N" and plain numbers read as
  // they do in NodeCase tables.
  if (v == nullptr || v->IsNull() || !v->IsDateTimeDataType()) return show(v);
  // The base type picks a quoted prefix within the format, and a date prints no time while a time
  // prints no date. This makes the type of each TODATE result visible in the expected text.
  const char16_t* format = v->DataType() == bftDate   ? u"\"D \"YYYY-MM-DD"
                           : v->DataType() == bftTime ? u"\"T \"HH24:NN:SS.ZZZ"
                                                      : u"\"DT \"YYYY-MM-DD HH24:NN:SS.ZZZ";
  return utf16_to_utf8(TDateFormater(format).TOString(v->AsTDateTime()));
}

// Like NodeCase, but compared through show_date, so the expected text also carries whether the
// result is a date, a time or a datetime.
struct DateCase {
  const char* what;
  NodePtr node;
  const char* result;
};
template <std::size_t N>
void run_date_cases(DateCase (&cases)[N]) {
  for (DateCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(show_date(c.node->GetDataValue()), c.result);
  }
}

TEST(DateNode, PartsOfADate) {
  // 2026-12-13 is a Sunday, and most parts below derive from it. For example, DAYOFYEAR is 334
  // days through November plus 13, which gives 347.
  const double sunday = serial(2026, 12, 13, 21, 7, 9, 250);
  // WEEKDAY numbers Sunday 1 while DAYOFWEEK numbers it 7. ISOWEEK places 2021-01-01 in week 53,
  // and a pure time has the year of 1899-12-30.
  NodeCase cases[] = {
      {"YEAR(NULL)", date_fn(doYEAR, lit_null(bftDateTime)), "N"},
      {"MONTH(NULL)", date_fn(doMONTH, lit_null()), "N"},
      {"DAY(NULL)", date_fn(doDAY, lit_null(bftDate)), "N"},
      {"DAYNAME(NULL)", date_fn(doDAYNAME, lit_null()), "N"},
      {"YEAR", date_fn(doYEAR, lit_dt(sunday)), "2026"},
      {"QUARTER March", date_fn(doQUARTER, lit_dt(serial(2021, 3, 31))), "1"},
      {"QUARTER April", date_fn(doQUARTER, lit_dt(serial(2021, 4, 1))), "2"},
      {"QUARTER December", date_fn(doQUARTER, lit_dt(sunday)), "4"},
      {"MONTH", date_fn(doMONTH, lit_dt(sunday)), "12"},
      {"DAY", date_fn(doDAY, lit_dt(sunday)), "13"},
      {"WEEKDAY", date_fn(doWEEKDAY, lit_dt(sunday)), "1"},
      {"DAYOFWEEK", date_fn(doDAYOFWEEK, lit_dt(sunday)), "7"},
      {"DAYNAME", date_fn(doDAYNAME, lit_dt(sunday)), "Sunday"},
      {"MONTHNAME", date_fn(doMONTHNAME, lit_dt(sunday)), "December"},
      {"HOUR", date_fn(doHOUR, lit_dt(sunday)), "21"},
      {"MINUTE", date_fn(doMINUTE, lit_dt(sunday)), "7"},
      {"SECOND", date_fn(doSECOND, lit_dt(sunday)), "9"},
      {"MSECOND", date_fn(doMSECOND, lit_dt(sunday)), "250"},
      {"DAYOFYEAR", date_fn(doDAYOFYEAR, lit_dt(sunday)), "347"},
      {"ISOWEEK", date_fn(doISOWEEK, lit_dt(serial(2021, 1, 1))), "53"},
      {"WEEK", date_fn(doWEEK, lit_dt(serial(2012, 12, 31))), "54"},
      {"HOUR of a pure date", date_fn(doHOUR, lit_dt(serial(2021, 1, 1), bftDate)), "0"},
      {"YEAR of a pure time", date_fn(doYEAR, lit_dt(0.5, bftTime)), "1899"},
      {"HOUR before 1899-12-30", date_fn(doHOUR, lit_dt(serial(1850, 7, 4, 9))), "9"},
      {"DAY before 1899-12-30", date_fn(doDAY, lit_dt(serial(1850, 7, 4, 9))), "4"},
      {"YEAR of a date text", date_fn(doYEAR, lit_str("2020-02-29")), "2020"},
  };
  // After the table, a serial of 1e7 days lies beyond the year 9999. YEAR of it must raise
  // kErrCastSourceTooShort rather than give a part.
  run_node_cases(cases);
  // Dates beyond the year 9999 have no parts.
  EXPECT_KVT_ERROR(date_fn(doYEAR, lit_double(1e7))->GetDataValue(), kErrCastSourceTooShort);
}

TEST(DateNode, TextsAndDates) {
  // TODATE picks its result type from the parsed value. No date part gives a time, and a zero time
  // gives a date, so "00:00" alone comes out as the date 1899-12-30. Any other time with a date
  // gives a datetime.
  DateCase cases[] = {
      {"TODATE time only", date_fn(doTODATE, lit_str("13:45"), u"HH24:NN"), "T 13:45:00.000"},
      {"TODATE date only", date_fn(doTODATE, lit_str("29.02.2020"), u"DD.MM.YYYY"), "D 2020-02-29"},
      {"TODATE midnight is a date", date_fn(doTODATE, lit_str("29.02.2020 00:00"), u"DD.MM.YYYY HH24:NN"),
       "D 2020-02-29"},
      {"TODATE date and time", date_fn(doTODATE, lit_str("29.02.2020 00:01"), u"DD.MM.YYYY HH24:NN"),
       "DT 2020-02-29 00:01:00.000"},
      {"TODATE 1899-12-30 00:00 is a date", date_fn(doTODATE, lit_str("00:00"), u"HH24:NN"), "D 1899-12-30"},
      {"TODATE before 1899-12-30", date_fn(doTODATE, lit_wide(u"04.07.1850 09:00"), u"DD.MM.YYYY HH24:NN"),
       "DT 1850-07-04 09:00:00.000"},
      {"TODATE(NULL)", date_fn(doTODATE, lit_null(bftVarchar), u"DD.MM.YYYY"), "N"},
      {"TOSTRING(NULL)", date_fn(doTOString, lit_null(bftDateTime), u"DD.MM.YYYY"), "N"},
      {"TOSTRING", date_fn(doTOString, lit_dt(serial(2026, 12, 13, 15, 4)), u"DAY DD.MM.YYYY HH12:NN AMPM"),
       "Sunday 13.12.2026 03:04 PM"},
      {"TOSTRING of a date text", date_fn(doTOString, lit_str("2020-02-29"), u"DD/MM"), "29/02"},
  };
  run_date_cases(cases);

  // TOSTRING gives 8-bit text when the engine code page holds every
  // character, 16-bit text otherwise.
  FormatSettings s;
  // Sets the first long month name to Cyrillic text, which the test expects the engine code page
  // not to hold.
  s.LongMonthNames[0] = u"январь";
  ScopedFormatSettings scoped(s);
  // MONTH of a January date uses that name, so the text must be wide. The digits of DD fit, so
  // that result is bftChar.
  NodePtr wide = date_fn(doTOString, lit_dt(serial(2021, 1, 5)), u"MONTH");
  EXPECT_EQ(wide->GetDataValue()->DataType(), bftWideVarchar);
  NodePtr ansi = date_fn(doTOString, lit_dt(serial(2021, 1, 5)), u"DD");
  EXPECT_EQ(ansi->GetDataValue()->DataType(), bftChar);
  // TODATE raises the formatter's errors.
  EXPECT_KVT_ERROR(date_fn(doTODATE, lit_str("1"), u"YYYY-MM-DD")->GetDataValue(),
                   kErrCastSourceTooShort);
  EXPECT_KVT_ERROR(date_fn(doTODATE, lit_str("03 XM"), u"HH AMPM")->GetDataValue(),
                   kErrDateFormatAmPmExpected);
}

TEST(DateNode, ClockFunctionsReadTheClockAtEveryEvaluation) {
  // A fixed clock installed through ScopedDateClock gives the clock functions known values; Set
  // later moves it.
  FixedDateClock clock(serial(2026, 12, 13, 15, 4, 5, 6));
  ScopedDateClock scoped(clock);
  NodePtr sysdate = date_fn(doSYSDATE, nullptr);
  NodePtr today = date_fn(doCURRENT_DATE, nullptr);
  NodePtr now = date_fn(doCURRENT_TIME, nullptr);
  EXPECT_EQ(show_date(sysdate->GetDataValue()), "DT 2026-12-13 15:04:05.006");
  EXPECT_EQ(show_date(today->GetDataValue()), "D 2026-12-13");
  EXPECT_EQ(show_date(now->GetDataValue()), "T 15:04:05.006");
  // The same nodes read again must show the new time, so none of them may keep the value it first
  // computed.
  clock.Set(serial(2027, 1, 1, 0, 0, 1));
  EXPECT_EQ(show_date(sysdate->GetDataValue()), "DT 2027-01-01 00:00:01.000");
  EXPECT_EQ(show_date(today->GetDataValue()), "D 2027-01-01");
}

TEST(DateNode, DateAddHoldsTheCalendarAnchors) {
  // Month arithmetic clamps to the last day of the month. 2020-01-31 plus one month is 2020-02-29
  // and in 2021 it is 02-28, while plus two months lands on 03-31 straight from the 31st.
  DateCase cases[] = {
      {"MONTH +1 of 2020-01-31", date_add(dpMONTH, lit_int(1), lit_dt(serial(2020, 1, 31))),
       "DT 2020-02-29 00:00:00.000"},
      {"MONTH +1 of 2021-01-31", date_add(dpMONTH, lit_int(1), lit_dt(serial(2021, 1, 31))),
       "DT 2021-02-28 00:00:00.000"},
      {"MONTH +2 of 2020-01-31", date_add(dpMONTH, lit_int(2), lit_dt(serial(2020, 1, 31))),
       "DT 2020-03-31 00:00:00.000"},
      {"MONTH -1 of 2020-03-31", date_add(dpMONTH, lit_int(-1), lit_dt(serial(2020, 3, 31))),
       "DT 2020-02-29 00:00:00.000"},
      {"QUARTER +1 of 2020-11-30", date_add(dpQUARTER, lit_int(1), lit_dt(serial(2020, 11, 30))),
       "DT 2021-02-28 00:00:00.000"},
      {"YEAR +1 of 2020-02-29", date_add(dpYEAR, lit_int(1), lit_dt(serial(2020, 2, 29))),
       "DT 2021-02-28 00:00:00.000"},
      {"HOUR +1 of 2020-12-31 23:30", date_add(dpHOUR, lit_int(1), lit_dt(serial(2020, 12, 31, 23, 30))),
       "DT 2021-01-01 00:30:00.000"},
      {"MILLISECOND -1 of 2021-01-01", date_add(dpMILLISECOND, lit_int(-1), lit_dt(serial(2021, 1, 1))),
       "DT 2020-12-31 23:59:59.999"},
      {"WEEK +2", date_add(dpWEEK, lit_int(2), lit_dt(serial(2026, 12, 13))), "DT 2026-12-27 00:00:00.000"},
      // The operand's type stays: hours added to a date are dropped.
      {"HOUR +5 of a DATE", date_add(dpHOUR, lit_int(5), lit_dt(serial(2021, 1, 1), bftDate)), "D 2021-01-01"},
      {"DAY +1 of a DATE", date_add(dpDAY, lit_int(1), lit_dt(serial(2021, 1, 1), bftDate)), "D 2021-01-02"},
      // Beyond the year 9999 the result is NULL.
      {"YEAR past 9999", date_add(dpYEAR, lit_int(9000), lit_dt(serial(2021, 1, 1))), "N"},
      {"MILLISECOND 2e9", date_add(dpMILLISECOND, lit_i32(2000000000), lit_dt(serial(2021, 1, 1))),
       "DT 2021-01-24 03:33:20.000"},
      {"DAY +1 of NULL", date_add(dpDAY, lit_int(1), lit_null(bftDateTime)), "N"},
  };
  // For the 2e9 case, 2,000,000,000 ms is 2,000,000 s, which is 23 days (1,987,200 s) plus 12,800
  // s, that is 03:33:20. So the result is 2021-01-24 03:33:20.
  run_date_cases(cases);
  // A NULL count raises error 30016, where a NULL date instead gives NULL.
  EXPECT_KVT_ERROR(date_add(dpMONTH, lit_null(), lit_dt(serial(2021, 1, 1)))->GetDataValue(), 30016);
}

TEST(DateNode, DateDiffHoldsTheCalendarAnchors) {
  // DATEDIFF counts the part boundaries crossed, not elapsed units. 2020-01-31 to 02-01 is one
  // month, 02-28 23:59 to 03-01 is two days, and Saturday to Sunday is one week while Sunday to
  // the next Saturday is none.
  NodeCase cases[] = {
      {"MONTH 2020-01-31 -> 2020-02-01", date_diff(dpMONTH, lit_dt(serial(2020, 1, 31)), lit_dt(serial(2020, 2, 1))), "1"},
      {"YEAR 2020-12-31 -> 2021-01-01", date_diff(dpYEAR, lit_dt(serial(2020, 12, 31)), lit_dt(serial(2021, 1, 1))), "1"},
      {"DAY 2020-02-28 23:59 -> 2020-03-01", date_diff(dpDAY, lit_dt(serial(2020, 2, 28, 23, 59)), lit_dt(serial(2020, 3, 1))), "2"},
      {"DAY 2020-03-01 -> 2020-02-28", date_diff(dpDAY, lit_dt(serial(2020, 3, 1)), lit_dt(serial(2020, 2, 28))), "-2"},
      {"WEEK Sat -> Sun", date_diff(dpWEEK, lit_dt(serial(2026, 12, 12)), lit_dt(serial(2026, 12, 13))), "1"},
      {"WEEK Sun -> Sat", date_diff(dpWEEK, lit_dt(serial(2026, 12, 13)), lit_dt(serial(2026, 12, 19))), "0"},
      {"MILLISECOND over 24 days", date_diff(dpMILLISECOND, lit_dt(serial(2021, 1, 1)), lit_dt(serial(2021, 1, 25))), "2073600000"},
      {"MILLISECOND over 25 days", date_diff(dpMILLISECOND, lit_dt(serial(2021, 1, 1)), lit_dt(serial(2021, 1, 26))), "N"},
      {"MILLISECOND over 200 years", date_diff(dpMILLISECOND, lit_dt(serial(1900, 1, 1)), lit_dt(serial(2100, 1, 1))), "N"},
      {"QUARTER", date_diff(dpQUARTER, lit_dt(serial(2020, 3, 31)), lit_dt(serial(2020, 4, 1))), "1"},
      {"HOUR", date_diff(dpHOUR, lit_dt(serial(2020, 3, 31, 10, 59)), lit_dt(serial(2020, 3, 31, 11))), "1"},
      {"DAY of date texts", date_diff(dpDAY, lit_str("2020-02-28"), lit_str("2020-03-01")), "2"},
      {"DAY from NULL", date_diff(dpDAY, lit_null(bftDate), lit_dt(serial(2020, 3, 1))), "N"},
  };
  // The millisecond cases mark the limit. 24 days is 2,073,600,000, which still fits a signed
  // 32-bit integer (at most 2,147,483,647), while 25 days is 2,160,000,000 and gives NULL.
  run_node_cases(cases);

  // The operands' own values are not converted by the difference.
  NodePtr diff = date_diff(dpDAY, lit_str("2020-02-28"), lit_str("2020-03-01"));
  // Images of the constant operands are taken before and after evaluation, and the date texts must
  // still read the same.
  const std::vector<std::string> before = constant_images(*diff);
  diff->GetDataValue();
  EXPECT_EQ(constant_images(*diff), before);
}

TEST(DateNode, DeclaredTypesAndSizes) {
  // TOSTRING's size follows its format, 10 for DD.MM.YYYY. DATEADD declares its date operand's
  // type, so a text operand gives aftString.
  TypeCase cases[] = {
      {"SYSDATE", date_fn(doSYSDATE, nullptr), aftDateTime, 0},
      {"CURRENT_DATE", date_fn(doCURRENT_DATE, nullptr), aftDateTime, 0},
      {"CURRENT_TIME", date_fn(doCURRENT_TIME, nullptr), aftDateTime, 0},
      {"TODATE", date_fn(doTODATE, lit_str("x"), u"DD"), aftDateTime, 0},
      {"TOSTRING", date_fn(doTOString, lit_null(), u"DD.MM.YYYY"), aftString, 10},
      {"TOSTRING RM MONTH DAY", date_fn(doTOString, lit_null(), u"RM MONTH DAY"), aftString, 27},
      {"DAYNAME", date_fn(doDAYNAME, lit_null()), aftString, 9},
      {"MONTHNAME", date_fn(doMONTHNAME, lit_null()), aftString, 9},
      {"YEAR", date_fn(doYEAR, lit_null()), aftWord, 0},
      {"WEEK", date_fn(doWEEK, lit_null()), aftWord, 0},
      {"DATEADD of a DATE", date_add(dpDAY, lit_int(1), lit_dt(0, bftDate)), aftDate, 0},
      {"DATEADD of a text", date_add(dpDAY, lit_int(1), lit_str("2020-01-01")), aftString, 0},
      {"DATEDIFF", date_diff(dpDAY, lit_str("a"), lit_str("b")), aftInteger, 0},
  };
  run_type_cases(cases);
}

TEST(DateNode, RaiseTheirErrors) {
  // Each missing operand and the unknown operator has its own error, and value and type requests
  // raise different codes for the same fault.
  EXPECT_KVT_ERROR(date_fn(doADD, lit_int(1))->GetDataValue(), kErrDateUnknownOperator);
  EXPECT_KVT_ERROR(date_fn(doADD, lit_int(1))->GetDataType(), kErrDateTypeUnknownOperator);
  EXPECT_KVT_ERROR(date_fn(doYEAR, nullptr)->GetDataValue(), kErrDatePartArgumentMissing);
  EXPECT_KVT_ERROR(date_add(dpDAY, lit_int(1), nullptr)->GetDataValue(), kErrDateAddNoDate);
  EXPECT_KVT_ERROR(date_add(dpDAY, lit_int(1), nullptr)->GetDataType(), kErrDateAddTypeNoDate);
  EXPECT_KVT_ERROR(date_diff(dpDAY, nullptr, lit_int(1))->GetDataValue(), kErrDateDiffNoStart);
  EXPECT_KVT_ERROR(date_diff(dpDAY, lit_int(1), nullptr)->GetDataValue(), kErrDateDiffNoEnd);
}

TEST(DateNode, CopiesEvaluateLikeTheirSources) {
  const double d = serial(2020, 1, 31, 10);
  NodePtr sources[] = {
      date_fn(doTOString, lit_dt(d), u"DAY DD MONTH YYYY"),
      date_fn(doISOWEEK, lit_dt(d)),
      date_add(dpMONTH, lit_int(1), lit_dt(d)),
      date_diff(dpQUARTER, lit_dt(d), lit_dt(serial(2021, 1, 1))),
  };
  for (NodePtr& source : sources) {
    SCOPED_TRACE(source->className());
    NodePtr copy = source->MakeCopy(nullptr);
    // Copies are compared through show_date, so they must match in the type of the value as well
    // as in its text.
    EXPECT_EQ(show_date(copy->GetDataValue()), show_date(source->GetDataValue()));
    EXPECT_EQ(copy->GetDataType(), source->GetDataType());
    EXPECT_EQ(copy->GetDataSize(), source->GetDataSize());
  }
}

}  // namespace
}  // namespace KVTExprNodeDateFunction_test
}  // namespace kvt
