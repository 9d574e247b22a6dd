// Date parts against fixed anchors and an independent calendar
// (std::chrono, the ISO 8601 week from its definition), and date-format
// strings: tokens, reading, writing, their size bound and round trips with
// English, Czech and German names.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/KVTDateFormat.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt::test {
namespace KVTDateFormat_test {
namespace {

using namespace std::chrono;

// The TDateTime of a civil date (days since 1899-12-30).
double serial(int y, unsigned m, unsigned d) {
  return static_cast<double>(
      (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30}).count());
}

TEST(DateParts, HoldTheAnchors) {
  struct Row {
    int y;
    unsigned m, d;
    double serial;
    int day_of_year, weekday, day_of_week, week, iso_week, iso_year;
  };
  const Row rows[] = {
      {2021, 1, 1, 44197, 1, 6, 5, 1, 53, 2020},   {2021, 1, 4, 44200, 4, 2, 1, 2, 1, 2021},
      {2020, 12, 31, 44196, 366, 5, 4, 53, 53, 2020}, {2019, 12, 30, 43829, 364, 2, 1, 53, 1, 2020},
      {2024, 12, 31, 45657, 366, 3, 2, 53, 1, 2025}, {2027, 1, 1, 46388, 1, 6, 5, 1, 53, 2026},
      {2023, 1, 1, 44927, 1, 1, 7, 1, 52, 2022},   {2018, 1, 1, 43101, 1, 2, 1, 1, 1, 2018},
      {2018, 1, 8, 43108, 8, 2, 1, 2, 2, 2018},    {2020, 2, 29, 43890, 60, 7, 6, 9, 9, 2020},
      {2026, 12, 13, 46369, 347, 1, 7, 50, 50, 2026}, {1899, 12, 30, 0, 364, 7, 6, 53, 52, 1899},
      {2012, 12, 31, 41274, 366, 2, 1, 54, 1, 2013},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d);
    const double dt = r.serial + 0.75;  // the time of day changes nothing
    ASSERT_EQ(serial(r.y, r.m, r.d), r.serial);
    EXPECT_EQ(DatePartDayOfYear(dt), r.day_of_year);
    EXPECT_EQ(DatePartWeekDay(dt), r.weekday);
    EXPECT_EQ(DatePartDayOfWeekISO(dt), r.day_of_week);
    EXPECT_EQ(DatePartWeek(dt), r.week);
    EXPECT_EQ(DatePartISOWeek(dt), r.iso_week);
    std::int32_t iso_year = 0;
    std::uint16_t week = 0, dow = 0;
    DecodeDateISOWeek(dt, iso_year, week, dow);
    EXPECT_EQ(iso_year, r.iso_year);
    EXPECT_EQ(dow, r.day_of_week);
    EXPECT_EQ(DatePartYear(dt), r.y);
    EXPECT_EQ(DatePartMonth(dt), r.m);
    EXPECT_EQ(DatePartYearStart(dt), serial(r.y, 1, 1));
    EXPECT_EQ(DatePartHour(dt), 18);
  }
}

// The ISO 8601 week date by its definition: the week (Monday to Sunday)
// belongs to the year of its Thursday, and is numbered from that year's
// first Thursday.
struct IsoDate {
  int year;
  unsigned week;
};
IsoDate iso_by_definition(sys_days d) {
  const unsigned iso_wd = weekday{d}.iso_encoding();
  const sys_days thursday = d - days{iso_wd - 1} + days{3};
  const year_month_day t{thursday};
  const sys_days jan1 = sys_days{t.year() / January / 1};
  return {static_cast<int>(t.year()), static_cast<unsigned>((thursday - jan1).count() / 7 + 1)};
}

std::string text_of(sys_days d) {
  const year_month_day ymd{d};
  return std::to_string(static_cast<int>(ymd.year())) + "-" +
         std::to_string(static_cast<unsigned>(ymd.month())) + "-" +
         std::to_string(static_cast<unsigned>(ymd.day()));
}

void expect_calendar(sys_days d, unsigned plain_week) {
  const double dt = static_cast<double>((d - sys_days{year{1899} / December / 30}).count());
  const IsoDate want = iso_by_definition(d);
  std::int32_t y = 0;
  std::uint16_t w = 0, dow = 0;
  DecodeDateISOWeek(dt, y, w, dow);
  ASSERT_EQ(y, want.year) << text_of(d);
  ASSERT_EQ(w, want.week) << text_of(d);
  ASSERT_EQ(DatePartISOWeek(dt), want.week);
  ASSERT_EQ(dow, weekday{d}.iso_encoding());
  ASSERT_EQ(DatePartDayOfWeekISO(dt), weekday{d}.iso_encoding());
  ASSERT_EQ(DatePartWeekDay(dt), weekday{d}.c_encoding() + 1);
  const year_month_day ymd{d};
  ASSERT_EQ(DatePartDayOfYear(dt), (d - sys_days{ymd.year() / January / 1}).count() + 1);
  if (plain_week != 0) {
    ASSERT_EQ(DatePartWeek(dt), plain_week) << text_of(d);
  }
}

TEST(DateParts, FollowAnIndependentCalendarEveryDay1601To2400) {
  // The plain week counted as its rule says: 1 on 1 January, one more at
  // each Monday after it.
  unsigned week = 0;
  for (sys_days d = sys_days{year{1601} / January / 1}; d < sys_days{year{2401} / January / 1};
       d += days{1}) {
    const year_month_day ymd{d};
    if (ymd.month() == January && ymd.day() == day{1}) {
      week = 1;
    } else if (weekday{d} == Monday) {
      ++week;
    }
    expect_calendar(d, week);
  }
}

TEST(DateParts, FollowAnIndependentCalendarAtRandomDates1To9999) {
  std::mt19937_64 rng(20261213);
  const sys_days first = sys_days{year{1} / January / 1};
  const sys_days last = sys_days{year{9999} / December / 31};
  std::uniform_int_distribution<int> pick(0, (last - first).count());
  for (int i = 0; i < 200000; ++i) expect_calendar(first + days{pick(rng)}, 0);
  expect_calendar(first, 1);
  expect_calendar(last, 0);
}

TEST(DateParts, RefuseDatesOutsideTheYears1To9999) {
  for (const double dt : {-693594.0, 2958466.0, 1e300}) {
    EXPECT_THROW(DatePartYear(dt), EConvertError) << dt;
    EXPECT_THROW(DatePartISOWeek(dt), EConvertError) << dt;
  }
  EXPECT_EQ(DatePartYear(-693593.0), 1);  // 0001-01-01
  // Before 1899-12-30 the time of day is the fraction's magnitude.
  EXPECT_EQ(DatePartHour(-1.25), 6);
  EXPECT_EQ(DatePartDayOfYear(-1.25), 363);
}

// --- format strings -----------------------------------------------------------------------------

std::string tokens(std::u16string_view format) {
  return utf16_to_utf8(TDateFormater(format).DebugGetTokenList());
}

TEST(DateFormat, TokenizesLongestKeywordsAndLiterals) {
  const struct {
    const char16_t* format;
    const char* tokens;
  } cases[] = {
      {u"yyyy-mm-dd", "1 <dfYYYY> = 'yyyy'\r\n2 <dfText> = '-'\r\n3 <dfMM> = 'mm'\r\n"
                      "4 <dfText> = '-'\r\n5 <dfDD> = 'dd'\r\n"},
      {u"MMDDYYYY", "1 <dfMM> = 'MM'\r\n2 <dfDD> = 'DD'\r\n3 <dfYYYY> = 'YYYY'\r\n"},
      {u"YYY", "1 <dfYY> = 'YY'\r\n2 <dfText> = 'Y'\r\n"},
      {u"DD \"of\" MONTH",
       "1 <dfDD> = 'DD'\r\n2 <dfText> = ' '\r\n3 <dfText> = 'of'\r\n4 <dfText> = ' '\r\n"
       "5 <dfMONTH> = 'MONTH'\r\n"},
      {u"MonthMonMM", "1 <dfMONTH> = 'Month'\r\n2 <dfMON> = 'Mon'\r\n3 <dfMM> = 'MM'\r\n"},
      {u"HH24HH12HHH", "1 <dfHH24> = 'HH24'\r\n2 <dfHH12> = 'HH12'\r\n3 <dfHH> = 'HH'\r\n"
                       "4 <dfH> = 'H'\r\n"},
      {u"DDDDAYDYDWD", "1 <dfDDD> = 'DDD'\r\n2 <dfDAY> = 'DAY'\r\n3 <dfDY> = 'DY'\r\n"
                       "4 <dfDW> = 'DW'\r\n5 <dfD> = 'D'\r\n"},
      // The other quote belongs to a literal; '' is an empty literal; an
      // unclosed literal runs to the end.
      {u"'a\"b'''x", "1 <dfText> = 'a\"b'\r\n2 <dfText> = ''\r\n3 <dfText> = 'x'\r\n"},
      {u"Q 'YY", "1 <dfQ> = 'Q'\r\n2 <dfText> = ' '\r\n3 <dfText> = 'YY'\r\n"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.format));
    EXPECT_EQ(tokens(c.format), c.tokens);
  }
}

// Dates as text, so that a failing row shows what was read.
std::string read(std::u16string_view format, std::u16string_view text) {
  const double dt = TDateFormater(format).ToDate(text);
  return utf16_to_utf8(TDateFormater(u"YYYY-MM-DD HH24:NN:SS.ZZZ").TOString(dt));
}

TEST(DateFormat, ReadsTexts) {
  const struct {
    const char16_t* format;
    const char16_t* text;
    const char* date;
  } cases[] = {
      {u"DD.MM.YYYY", u"31.12.1999", "1999-12-31 00:00:00.000"},
      {u"D.M.YYYY", u"1.2.2020", "2020-02-01 00:00:00.000"},
      {u"DD.MM.YYYY", u"1.2.2020", "2020-02-01 00:00:00.000"},
      {u"YY-MM-DD", u"29-01-01", "2029-01-01 00:00:00.000"},
      {u"YY-MM-DD", u"30-01-01", "1930-01-01 00:00:00.000"},
      {u"HH:NN", u"13:45", "1899-12-30 13:45:00.000"},
      {u"HH12:NN AMPM", u"03:15 PM", "1899-12-30 15:15:00.000"},
      {u"HH12:NN AMPM", u"03:15 pm", "1899-12-30 15:15:00.000"},
      {u"RM YYYY", u"IV 2021", "1899-12-30 00:00:00.000"},  // no day: the date part is 0
      {u"DD RM YYYY", u"01 IV 2021", "2021-04-01 00:00:00.000"},
      {u"DD RM YYYY", u"01 IX 2021", "2021-09-01 00:00:00.000"},
      {u"DD RM YYYY", u"01 XII 2021", "2021-12-01 00:00:00.000"},
      {u"DD RM YYYY", u"01 viii 2021", "2021-08-01 00:00:00.000"},  // any case
      {u"YYYY Q DD", u"2021 2 01", "2021-04-01 00:00:00.000"},
      {u"DD.MM.YYYY HH24:NN:SS.ZZZ", u"05.06.2021 23:59:58.7", "2021-06-05 23:59:58.007"},
      {u"YYYY DDD", u"2020 366", "2020-12-31 00:00:00.000"},
      {u"YYYY DDD", u"2021 32", "2021-02-01 00:00:00.000"},
      // Month and day names, long or short, any case, longest first.
      {u"DD MONTH YYYY", u"15 March 2020", "2020-03-15 00:00:00.000"},
      {u"DD MONTH YYYY", u"15 mar 2020", "2020-03-15 00:00:00.000"},
      {u"DD MON YYYY", u"15 SEPTEMBER 2020", "2020-09-15 00:00:00.000"},
      {u"DAY, DD.MM.YYYY", u"Wednesday, 02.06.2021", "2021-06-02 00:00:00.000"},
      {u"DY DW DD.MM.YYYY", u"wed 3 02.06.2021", "2021-06-02 00:00:00.000"},
      // AM and PM apply after every token: 12 AM is midnight, 12 PM and
      // TOSTRING's 00 PM noon, and AMPM may stand before the hour.
      {u"HH:NN AMPM", u"12:30 AM", "1899-12-30 00:30:00.000"},
      {u"HH:NN AMPM", u"12:30 PM", "1899-12-30 12:30:00.000"},
      {u"HH:NN AMPM", u"00:30 PM", "1899-12-30 12:30:00.000"},
      {u"AMPM HH:NN", u"PM 03:00", "1899-12-30 15:00:00.000"},
      // Literal text is skipped by its length, and the rest of the text
      // after the last token is not read.
      {u"DD \"of\" MM YYYY", u"07 xx 08 2021 tail", "2021-08-07 00:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.format) + " / " + utf16_to_utf8(c.text));
    EXPECT_EQ(read(c.format, c.text), c.date);
  }
}

TEST(DateFormat, RefusesTextsThatDoNotFit) {
  const struct {
    const char16_t* format;
    const char16_t* text;
    std::int32_t code;  // 0: the conversion error
  } cases[] = {
      {u"YYYY-MM-DD", u"1", 0},             // ends inside the year
      {u"YYYY-MM-DD", u"2020-01", 0},       // ends at the text "-"
      {u"YYYY-MM-DD", u"2020-01-", 0},      // ends where the day begins
      {u"DD MON YYYY", u"15 X 2020", 0},    // no month name
      {u"DD MONTH YYYY", u"15 Mars", 0},    // the name matches, the year is missing
      {u"DAY DD.MM.YYYY", u"Someday 01.01.2020", 0},
      {u"DD RM YYYY", u"01 XX 2021", 0},    // not a Roman month
      {u"DD RM YYYY", u"01 IIII 2021", 0},
      {u"DD RM YYYY", u"01 2021", 0},
      {u"YYYY Q", u"2021 5", 0},
      {u"YYYY DW", u"2021 8", 0},
      {u"DD.MM.YYYY", u"xx.01.2020", 0},
      {u"DD.MM.YYYY", u"30.02.2020", 0},    // no such day
      {u"DD.MM.YYYY", u"01.13.2020", 0},
      {u"HH24:NN", u"24:00", 0},
      {u"HH24:NN", u"12:60", 0},
      {u"YYYY DDD", u"2021 366", 0},
      {u"HH12:NN AMPM", u"03:15 XM", kErrDateFormatAmPmExpected},
      {u"HH12:NN AMPM", u"03:15 P", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.format) + " / " + utf16_to_utf8(c.text));
    const TDateFormater f(c.format);
    if (c.code != 0) {
      EXPECT_KVT_ERROR(f.ToDate(c.text), c.code);
    } else {
      EXPECT_THROW(f.ToDate(c.text), EConvertError);
    }
  }
  try {
    TDateFormater(u"HH AMPM").ToDate(u"03 XM");
    ADD_FAILURE();
  } catch (const EKVTException& e) {
    EXPECT_EQ(utf16_to_utf8(e.message()),
              "AM/PM word expected, but 'XM' found - Native error: 30129");
  }
}

TEST(DateFormat, WritesDatesAndBoundsTheirSize) {
  // 2021-06-02 (a Wednesday) 15:04:05.007.
  const double dt = serial(2021, 6, 2) + (15 * 3600000 + 4 * 60000 + 5 * 1000 + 7) / 86400000.0;
  const double noon = serial(2021, 6, 2) + 0.5;
  const struct {
    const char16_t* format;
    double dt;
    const char* text;
    std::int32_t size;
  } cases[] = {
      {u"DD.MM.YYYY", dt, "02.06.2021", 10},
      {u"RM", dt, "VI", 4},
      {u"YYYY YY YEAR Q", dt, "2021 21 2021 2", 14},
      {u"MONTH MON MM M", dt, "June Jun 06 6", 19},
      {u"DDD DD D", dt, "153 02 2", 9},
      {u"DAY DY DW", dt, "Wednesday Wed 3", 19},
      {u"HH12 HH24 HH H12 H24 H", dt, "03 15 03 3 15 3", 17},
      {u"NN N SS S ZZZ Z", dt, "04 4 05 5 007 7", 19},
      {u"HH12 AMPM", noon, "00 PM", 5},
      {u"HH12 AMPM", serial(2021, 6, 2), "00 AM", 5},
      {u"DD \"of\" MONTH", dt, "02 of June", 15},
      {u"'DD'", dt, "DD", 2},
      {u"", dt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.format));
    const TDateFormater f(c.format);
    EXPECT_EQ(utf16_to_utf8(f.TOString(c.dt)), c.text);
    EXPECT_EQ(f.GetStringMaxSize(), c.size);
  }
  EXPECT_THROW(TDateFormater(u"YYYY").TOString(1e7), EConvertError);
}

// --- round trips with national names -------------------------------------------------------------

FormatSettings czech() {
  FormatSettings s;
  s.LongMonthNames = {u"leden",    u"únor",  u"březen", u"duben",  u"květen",   u"červen",
                      u"červenec", u"srpen", u"září",   u"říjen", u"listopad", u"prosinec"};
  s.ShortMonthNames = {u"led", u"úno", u"bře", u"dub", u"kvě", u"čvn",
                       u"čvc", u"srp", u"zář", u"říj", u"lis", u"pro"};
  s.LongDayNames = {u"neděle", u"pondělí", u"úterý", u"středa", u"čtvrtek", u"pátek", u"sobota"};
  s.ShortDayNames = {u"ne", u"po", u"út", u"st", u"čt", u"pá", u"so"};
  return s;
}

FormatSettings german() {
  FormatSettings s;
  s.LongMonthNames = {u"Januar", u"Februar", u"März",     u"April",   u"Mai",      u"Juni",
                      u"Juli",   u"August",  u"September", u"Oktober", u"November", u"Dezember"};
  s.ShortMonthNames = {u"Jan", u"Feb", u"Mär", u"Apr", u"Mai", u"Jun",
                       u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"};
  s.LongDayNames = {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch",
                    u"Donnerstag", u"Freitag", u"Samstag"};
  s.ShortDayNames = {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"};
  return s;
}

TEST(DateFormat, RoundTripsEveryKeywordWithNationalNames) {
  // Dates that show every month and weekday, times on both sides of noon,
  // midnight and noon, and the first and last days the formats can write.
  std::vector<double> dates;
  for (unsigned m = 1; m <= 12; ++m) {
    dates.push_back(serial(2021, m, m + 3) + (m * 7 % 24 * 3600000 + m * 61001) / 86400000.0);
  }
  dates.push_back(serial(2024, 2, 29));
  dates.push_back(serial(2024, 2, 29) + 0.5);
  dates.push_back(serial(1, 1, 1) + 0.25);
  dates.push_back(serial(9999, 12, 31) + 86399999 / 86400000.0);
  dates.push_back(serial(1850, 7, 4) - 0.375);  // before 1899-12-30: a negative time

  // Each keyword in front of a complete date and time: the keyword's text
  // must be read exactly, whatever its length, for the rest to fit.
  const std::u16string full = u"|YYYY-MM-DD HH24:NN:SS.ZZZ";
  std::vector<std::u16string> formats;
  for (const std::u16string_view k : kDateFormatKeywords) formats.push_back(std::u16string(k) + full);
  // Formats whose date comes from names, Roman months, day numbers and the
  // 12-hour clock.
  for (const char16_t* f : {u"DD MONTH YYYY HH24:NN:SS.ZZZ", u"DAY, D. MON YYYY H24:N:S.Z",
                            u"dy dd.rm.yyyy hh12:nn:ss.zzz ampm", u"YEAR DDD H12:N:S:Z AMPM",
                            u"Month/DD/YYYY DW HH24NNSSZZZ", u"\"year\" YYYY, day DDD, HH24:NN:SS.ZZZ"}) {
    formats.emplace_back(f);
  }

  for (const auto& [language, settings] :
       {std::pair{"English", FormatSettings{}}, std::pair{"Czech", czech()},
        std::pair{"German", german()}}) {
    ScopedFormatSettings scoped(settings);
    for (const std::u16string& format : formats) {
      const TDateFormater f(format);
      for (const double dt : dates) {
        SCOPED_TRACE(std::string(language) + " " + utf16_to_utf8(format) + " " + std::to_string(dt));
        const std::u16string text = f.TOString(dt);
        EXPECT_LE(static_cast<std::int32_t>(text.size()), f.GetStringMaxSize());
        const double back = f.ToDate(text);
        EXPECT_EQ(f.TOString(back), text);
        EXPECT_NEAR(back, dt, 0.5 / 86400000.0);
      }
    }
  }
}

TEST(DateFormat, SizeFollowsLongerNationalNames) {
  FormatSettings s;
  s.LongMonthNames[8] = u"Septembrius";  // 11
  s.LongDayNames[3] = u"Wednesdayyyyyy";  // 14
  s.ShortDayNames[0] = u"Sunn";
  ScopedFormatSettings scoped(s);
  EXPECT_EQ(TDateFormater(u"MONTH").GetStringMaxSize(), 11);
  EXPECT_EQ(TDateFormater(u"DAY").GetStringMaxSize(), 14);
  EXPECT_EQ(TDateFormater(u"DY").GetStringMaxSize(), 4);
  EXPECT_EQ(TDateFormater(u"MON").GetStringMaxSize(), 3);
}

TEST(DateFormat, AssignCopiesTheTokens) {
  TDateFormater a(u"DD.MM.YYYY");
  TDateFormater b;
  b.Assign(&a);
  EXPECT_EQ(b.Tokens(), a.Tokens());
  EXPECT_KVT_ERROR(b.Assign(nullptr), kErrDateFormatAssignNil);
}

}  // namespace
}  // namespace KVTDateFormat_test
}  // namespace kvt::test
