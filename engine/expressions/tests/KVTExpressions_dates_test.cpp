// The date forms of the parser: every form parsed over a table with a date
// column and evaluated, in value expressions and in filters over rows, and
// their parse errors (code, message, line and column), among them the
// misspelt DATEADD and DATEDIFF part.
#include <optional>
#include <string>

#include "engine/expressions/KVTExprNodeDateFunction.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/date_clock.h"
#include "engine/expressions/function_forms.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/expressions/tests/lexer_test_util.h"

namespace kvt::test {
namespace KVTExpressions_dates_test {
namespace {

// 2026-12-13 (a Sunday) 15:04:05.006.
constexpr double kSunday = 46369 + (((15 * 60 + 4) * 60 + 5) * 1000 + 6) / 86400000.0;

// Table T(D datetime, S varchar(30), N integer).
class DateForms : public CursorFixture {
 protected:
  // Field numbers follow the order added here: D is 0, S is 1 and N is 2. row() relies on these
  // numbers when it writes each field.
  void SetUp() override {
    TKVTFieldDefs table;
    add(table, u"D", aftDateTime, 0);
    add(table, u"S", aftString, 30);
    add(table, u"N", aftInteger, 0);
    cursor.FTableName = u"T";
    cursor.init_fields(table);
  }
  std::byte* row(std::optional<double> d, std::optional<std::string> s = std::nullopt,
                 std::optional<std::int32_t> n = std::nullopt) {
    // Starts from an all-NULL record, so any part left out stays NULL. One variant is reused, and
    // each Clear sets its type before the value is set.
    std::byte* p = null_row();
    TKVTVariant v;
    if (d) {
      v.Clear(bftDateTime);
      v.SetAsTDateTime(*d);
      cursor.SetFieldValue(v, 0, true, p);
    }
    if (s) {
      v.Clear(bftVarchar);
      v.SetAsString(*s);
      cursor.SetFieldValue(v, 1, true, p);
    }
    if (n) {
      v.Clear(bftSignedInt32);
      v.SetAsInteger(*n);
      cursor.SetFieldValue(v, 2, true, p);
    }
    return p;
  }

  // The text's value over the row D = kSunday, S = '13.12.2026', N = 2,
  // as text ("null" for NULL).
  std::string value_of(std::u16string_view text) {
    TKVTExpression expr(nullptr, nullptr);
    expr.ParseForFilter(&cursor, text, false, false);
    // S holds the same day as D written as text, so TODATE(S, 'DD.MM.YYYY') gives the date of D.
    expr.AssignCursorBuffer(row(kSunday, "13.12.2026", 2));
    const TKVTVariant* v = expr.GetValue(true);
    if (v == nullptr) return "nil";
    if (v->IsNull()) return "null";
    // Wide string results, such as day and month names, are converted to UTF-8 so that every case
    // compares as narrow text.
    return v->IsWideStringDataType() ? utf16_to_utf8(v->AsWideString()) : v->AsString();
  }
};

TEST_F(DateForms, EvaluateToTheirValues) {
  // The day serial 46388.75 is 2027-01-01 plus three quarters of a day, which is 18:00.
  // CURRENT_DATE drops the fraction, giving hour 00. CURRENT_TIME keeps only the fraction, which
  // lands on day 0, 1899-12-30.
  FixedDateClock clock(46388.75);  // 2027-01-01 18:00
  // Held by scoped for the whole test, so SYSDATE, NOW and the CURRENT_ forms all give the fixed
  // instant.
  ScopedDateClock scoped(clock);
  // Worked values for D = 2026-12-13 15:04:05.006. QUARTER 4 * 10 + MONTH 12 = 52. ISOWEEK is 50
  // and WEEK is also 50, summing to 100. WEEKDAY 1 and DAYOFWEEK 7 give 17. DATEADD(MSECOND, -7)
  // borrows a second, so 05.006 becomes 04.999. Adding three weekdays to Sunday lands on the 16th.
  // DATEDIFF(WEEK, D, SYSDATE) spans about 19 days, which is 2 whole weeks.
  const struct {
    const char16_t* text;
    const char* value;
  } cases[] = {
      {u"YEAR(D)", "2026"},
      {u"QUARTER(D) * 10 + MONTH(D)", "52"},
      {u"DAY(D)", "13"},
      {u"WEEK(D) + ISOWEEK(D)", "100"},
      {u"WEEKDAY(D) * 10 + DAYOFWEEK(D)", "17"},
      {u"DAYOFYEAR(D)", "347"},
      {u"DAYNAME(D) || ' ' || MONTHNAME(D)", "Sunday December"},
      {u"HOUR(D) * 10000 + MINUTE(D) * 100 + SECOND(D)", "150405"},
      {u"MSECOND(D)", "6"},
      {u"EXTRACT(YEAR FROM D)", "2026"},
      {u"EXTRACT(isoweek, D)", "50"},
      {u"EXTRACT(DAYNAME FROM D)", "Sunday"},
      {u"TOSTRING(D, 'DD.MM.YYYY HH24:NN')", "13.12.2026 15:04"},
      {u"TOSTRING(D FROM 'DAY \"week\" WW')", "Sunday week WW"},
      {u"TOSTRING(TODATE(S, 'DD.MM.YYYY'), 'YYYY-MM-DD')", "2026-12-13"},
      {u"TOSTRING(TODATE('15 March 2020', 'DD MONTH YYYY'), 'YYYY-MM-DD')", "2020-03-15"},
      {u"TOSTRING(DATEADD(MONTH, N, D), 'YYYY-MM-DD HH24:NN')", "2027-02-13 15:04"},
      {u"TOSTRING(DATEADD(MSECOND, -7, D), 'SS.ZZZ')", "04.999"},
      {u"TOSTRING(DATEADD(weekday, N + 1, D), 'YYYY-MM-DD')", "2026-12-16"},
      {u"DATEDIFF(DAY, TODATE('01.12.2026', 'DD.MM.YYYY'), D)", "12"},
      {u"DATEDIFF(WEEK, D, SYSDATE)", "2"},
      {u"DATEDIFF(MILLISECOND, TODATE('1.1.1900', 'D.M.YYYY'), TODATE('1.1.2100', 'D.M.YYYY'))", "null"},
      {u"TOSTRING(SYSDATE, 'YYYY-MM-DD HH24')", "2027-01-01 18"},
      {u"TOSTRING(NOW, 'YYYY-MM-DD HH24')", "2027-01-01 18"},
      {u"TOSTRING(CURRENT_TIMESTAMP, 'YYYY-MM-DD HH24')", "2027-01-01 18"},
      {u"TOSTRING(CURRENT_DATE, 'YYYY-MM-DD HH24')", "2027-01-01 00"},
      {u"TOSTRING(CURRENT_TIME, 'YYYY-MM-DD HH24')", "1899-12-30 18"},
      {u"YEAR(NULL)", "null"},
      {u"TOSTRING(NULL, 'YYYY')", "null"},
  };
  // Also expected: DATEDIFF in milliseconds across two centuries gives NULL rather than a number,
  // and YEAR or TOSTRING of NULL gives NULL.
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    EXPECT_EQ(value_of(c.text), c.value);
  }
}

// One parsed filter is evaluated over one row per date. Only D is set; the other fields stay NULL.
TEST_F(DateForms, FilterRowsByDateParts) {
  TKVTExpression expr(nullptr, nullptr);
  expr.ParseForFilter(&cursor, u"YEAR(D) = 2020 AND MONTH(D) IN (1, 2, 3)", false, false);
  // 43921.99 is still 31 March, since the fraction is only the time of day. A NULL D and a
  // negative serial, which falls before the base day, both fail the year test.
  const struct {
    std::optional<double> d;
    bool pass;
  } rows[] = {
      {43831, true},            // 2020-01-01
      {43921.99, true},         // 2020-03-31 23:45
      {43922, false},           // 2020-04-01
      {43830.5, false},         // 2019-12-31 12:00
      {std::nullopt, false},    // NULL
      {-43831.0, false},        // 1779-12-31
  };
  for (const auto& r : rows) {
    expr.AssignCursorBuffer(row(r.d));
    // The failing serial is streamed with the message, with -1 standing for the NULL row.
    EXPECT_EQ(expr.GetResult(), r.pass) << (r.d ? *r.d : -1);
  }
}

TEST_F(DateForms, NowIsNoCall) {
  // NOW is complete without parentheses; "(" after it is a token too many.
  std::int32_t code = 0;
  // NOW is a complete operand, so the '(' after it is reported by the filter parser as an
  // unexpected token, not as a call error.
  parse_error(u"NOW()", code);
  EXPECT_EQ(code, kErrFilterUnexpectedToken);
  // EXTRACT of a word that is not a part is no form at all.
  parse_error(u"EXTRACT(DAYS FROM D)", code);
  // Only that some error is raised is checked here, not which one.
  EXPECT_NE(code, 0);
}

TEST_F(DateForms, ReportErrorsWithTokenAndPlace) {
  const ParseErrorCase cases[] = {
      {u"TODATE 'x'", kErrToDateOpenExpected, "Token '(' expected, but 'x' found at line 1, column 8"},
      {u"TODATE(, 'YYYY')", kErrToDateArgumentExpected, "Argument expected for function 'ToDate' at line 1, column 8"},
      {u"TODATE(S 'YYYY')", kErrToDateCommaExpected, "Token ',' expected, but 'YYYY' found at line 1, column 10"},
      {u"TODATE(S, D)", kErrToDateFormatExpected,
       "Const DateFormat string expected, but 'D' found at line 1, column 11"},
      {u"TODATE(S, 'YYYY' 1)", kErrToDateCloseExpected, nullptr},
      {u"TOSTRING D", kErrPairOpenExpected, nullptr},
      {u"TOSTRING(, 'YYYY')", kErrPairFirstArgumentExpected, nullptr},
      {u"TOSTRING(D 'YYYY')", kErrPairSeparatorExpected, nullptr},
      {u"TOSTRING(D,\n  S)", kErrToStringFormatExpected,
       "Const DateFormat string expected, but 'S' found at line 2, column 3"},
      {u"TOSTRING(D, 'YYYY' 1)", kErrPairCloseExpected, nullptr},
      {u"DATEADD DAY", kErrDateAddOpenExpected, "'(' symbol expected, but 'DAY' found at line 1, column 9"},
      {u"DATEADD(DAYS, 1, D)", kErrDatePartExpected, "Date part expected, but 'DAYS' found at line 1, column 9"},
      {u"DATEADD('DAY', 1, D)", kErrDatePartExpected, nullptr},
      {u"DATEADD(DAY 1, D)", kErrDateAddPartCommaExpected, "Token ',' expected, but '1' found at line 1, column 13"},
      {u"DATEADD(DAY, , D)", kErrDateAddNumberExpected,
       "Numeric argument expected for function 'DATEADD', but ',' found at line 1, column 14"},
      {u"DATEADD(DAY, 1 D)", kErrDateAddNumberCommaExpected, nullptr},
      {u"DATEADD(DAY, 1, )", kErrDateAddDateExpected, "Argument expected for function 'DATEADD' at line 1, column 17"},
      {u"DATEADD(DAY, 1, D 2)", kErrDateAddCloseExpected, "')' symbol expected, but '2' found at line 1, column 19"},
      {u"DATEDIFF DAY", kErrDateDiffOpenExpected, nullptr},
      {u"DATEDIFF(\n  FORTNIGHT, D, D)", kErrDatePartExpected,
       "Date part expected, but 'FORTNIGHT' found at line 2, column 3"},
      {u"DATEDIFF(DAY D, D)", kErrDateDiffPartCommaExpected, nullptr},
      {u"DATEDIFF(DAY, , D)", kErrDateDiffStartExpected, "Argument expected for function 'DATEDIFF' at line 1, column 15"},
      {u"DATEDIFF(DAY, D D)", kErrDateDiffStartCommaExpected, nullptr},
      {u"DATEDIFF(DAY, D, )", kErrDateDiffEndExpected, nullptr},
      {u"DATEDIFF(DAY, D, D 1)", kErrDateDiffCloseExpected, nullptr},
      {u"EXTRACT YEAR", kErrExtractOpenExpected, nullptr},
      {u"EXTRACT(YEAR D)", kErrExtractFromExpected, "FROM or ',' expected, but 'D' found at line 1, column 14"},
      {u"EXTRACT(MONTH FROM )", kErrDatePartArgumentExpected, nullptr},
      {u"EXTRACT(MONTH FROM D 1)", kErrDatePartCloseExpected, nullptr},
      {u"YEAR D", kErrDatePartOpenExpected, "Token '(' expected, but 'D' found at line 1, column 6"},
      {u"YEAR()", kErrDatePartArgumentExpected, nullptr},
      {u"DAYOFYEAR(D D)", kErrDatePartCloseExpected, "Token ')' expected, but 'D' found at line 1, column 13"},
  };
  expect_parse_errors(cases);
}

TEST_F(DateForms, HostileInputsFailCleanly) {
  // Each text either throws an engine exception whose native error must equal code, or evaluates
  // to NULL. A nonzero code whose text does not throw fails on the EXPECT_EQ against 0.
  const struct {
    const char16_t* text;
    std::int32_t code;  // 0: the value is NULL
  } cases[] = {
      {u"DATEADD(DAYS, 1, D) = D", kErrDatePartExpected},
      {u"DATEDIFF(MILLISECOND, TODATE('1.1.1800', 'D.M.YYYY'), TODATE('1.1.2000', 'D.M.YYYY'))", 0},
      {u"TODATE('1', 'YYYY-MM-DD') = D", kErrCastSourceTooShort},
      {u"TODATE('15 X 2020', 'DD MON YYYY') = D", kErrCastSourceTooShort},
      {u"TODATE('15 Mar', 'DD MON YYYY') = D", kErrCastSourceTooShort},
      {u"TODATE('3 XM', 'HH AMPM') = D", kErrDateFormatAmPmExpected},
      {u"TOSTRING(DATEADD(YEAR, 9000, D), 'YYYY')", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    TKVTExpression expr(nullptr, nullptr);
    try {
      expr.ParseForFilter(&cursor, c.text, false, false);
      // Only D is set, so S and N stay NULL; the TODATE cases parse their own literals.
      expr.AssignCursorBuffer(row(kSunday));
      const TKVTVariant* v = expr.GetValue(true);
      EXPECT_EQ(c.code, 0);
      ASSERT_NE(v, nullptr);
      EXPECT_TRUE(v->IsNull());
    } catch (const EKVTException& e) {
      // what() is streamed so that a wrong code shows the engine's message.
      EXPECT_EQ(e.NativeError(), c.code) << e.what();
    }
  }
}

// For each part word, DATEDIFF from D to D plus one unit of that part must be exactly 1. The
// lowercase and mixed-case words check that part names ignore case.
TEST_F(DateForms, EveryDatePartWordIsAccepted) {
  for (const char16_t* part : {u"YEAR", u"QUARTER", u"MONTH", u"DAY", u"DAYOFWEEK", u"WEEKDAY",
                               u"WEEK", u"HOUR", u"MINUTE", u"SECOND", u"MILLISECOND", u"MSECOND",
                               u"year", u"Millisecond"}) {
    SCOPED_TRACE(utf16_to_utf8(part));
    // Copied into a u16string so that the + concatenations below build a u16string from the
    // char16_t literals.
    const std::u16string p(part);
    EXPECT_EQ(value_of(u"DATEDIFF(" + p + u", D, DATEADD(" + p + u", 1, D))"), "1");
  }
}

}  // namespace
}  // namespace KVTExpressions_dates_test
}  // namespace kvt::test
