/*
 * Calendar arithmetic and date format strings for the expression engine. Every date part first
 * goes through moment_of, which rejects values outside the years 1 to 9999 and splits a TDateTime
 * into a day number (day 1 = 0001-01-01) and milliseconds of the day; the other results are
 * derived from that day number. TDateFormater::tokenize turns a format into a token list once.
 * ToDate walks that list with a TextReader that never moves past the end of the text, and TOString
 * walks the same list to write each part. GetStringMaxSize adds a fixed bound per token, widened
 * by the engine's current name settings.
 */
#include "engine/expressions/KVTDateFormat.h"

#include <algorithm>
#include <cstddef>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/value_text.h"

namespace kvt {

namespace {

using T = TDateFormatType;

constexpr std::int64_t kFirstDay = 1;        // 0001-01-01
constexpr std::int64_t kLastDay = 3652059;  // 9999-12-31

// Remainder with the sign of b (for b > 0, in 0 .. b-1). For example floor_mod(-3, 7) is 4, where
// plain % would give -3.
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}
// Division rounded toward minus infinity, built on floor_mod: floor_div(-3, 7) is (-3 - 4) / 7 =
// -1.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  return (a - floor_mod(a, b)) / b;
}

// The day number (day 1 = 0001-01-01) of a proleptic Gregorian date of any
// year, year 0 included (the ISO week rule looks at the year before year 1).
constexpr std::int64_t day_of_civil(std::int64_t y, std::int64_t m, std::int64_t d) noexcept {
  // The year is counted from 1 March, so January and February belong to the year before and the
  // leap day falls last in a counted year.
  y -= m <= 2 ? 1 : 0;
  // Each era is 400 Gregorian years (146097 days); flooring keeps yoe in 0 .. 399 even for year 0
  // and earlier.
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Day within the March-based year: March gives (0 + 2) / 5 = 0, and January gives (153 * 10 + 2)
  // / 5 = 306, so day 1 of January is 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719163;  // days since 1970, then from 0001-01-01
}
static_assert(day_of_civil(1, 1, 1) == 1);
static_assert(day_of_civil(1899, 12, 30) == kKVTDateDelta);

constexpr bool is_leap(std::int64_t y) noexcept {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// Day 1 is a Monday, so day 1 gives floor_mod(0, 7) + 1 = 1 and day 7 gives 7.
constexpr std::uint16_t iso_weekday(std::int64_t day) noexcept {
  return static_cast<std::uint16_t>(floor_mod(day - 1, 7) + 1);
}
// Sunday-first count on the same day numbers: day 1 (Monday) gives 2 and day 7 (Sunday) gives 1.
constexpr std::uint16_t sunday_first_weekday(std::int64_t day) noexcept {
  return static_cast<std::uint16_t>(floor_mod(day, 7) + 1);
}

[[noreturn]] void raise_convert(std::u16string_view what) { throw EConvertError(std::u16string(what)); }

// The moment of dt within the years 1 to 9999.
DayMoment moment_of(TDateTime dt) {
  // Far-off numbers, NaN and infinities fail here, before the decoding
  // would raise a floating-point error for them.
  if (!(dt > -693595.0 && dt < 2958467.0)) raise_convert(u"Date outside the years 1 to 9999");
  // The range test above is written as a negated inside test so that NaN, whose comparisons are
  // all false, fails it too. This second check applies the year limits to the decoded day number
  // itself.
  const DayMoment m = decode_date_time(dt);
  if (m.day < kFirstDay || m.day > kLastDay) raise_convert(u"Date outside the years 1 to 9999");
  return m;
}

// The cast cannot truncate, because moment_of has already limited day numbers to 1 .. 3652059.
CalendarDate civil_of(std::int64_t day) noexcept {
  return decode_kvt_date(static_cast<std::int32_t>(day));
}

// Days since 1 January of the same year, counted from 1: 1 January gives 1 and 31 December of a
// leap year gives 366.
std::uint16_t day_of_year(std::int64_t day) noexcept {
  return static_cast<std::uint16_t>(day - day_of_civil(civil_of(day).year, 1, 1) + 1);
}

struct IsoWeek {
  std::int32_t year;
  std::uint16_t week;
};

// The ISO week of a day number, by the rule of 1 January's weekday.
IsoWeek iso_week_of(std::int64_t day) noexcept {
  const std::int32_t year = civil_of(day).year;
  const std::int64_t jan1 = day_of_civil(year, 1, 1);
  // The weekday of 1 January decides where week 1 starts. If 1 January falls Monday to Thursday (j
  // <= 4), its week is week 1 and the j - 1 days before it in that week are added. Otherwise j - 8
  // is added, a negative shift, and the days before the first Monday belong to the year before.
  const std::int64_t j = iso_weekday(jan1);
  std::int64_t n = day - jan1 + 1;
  n += j <= 4 ? j - 1 : j - 8;
  // Example: with 1 January a Friday (j = 5), 1 January gives n = 1 - 3 = -2, so it takes the week
  // of 31 December. That year's n is positive, so the recursion stops after one step.
  if (n < 1) return iso_week_of(jan1 - 1);  // the last week of the year before
  // Weeks are counted by rounding n / 7 up: n = 4 gives week 1 and n = 8 gives week 2.
  auto week = static_cast<std::uint16_t>(n / 7 + (n % 7 != 0 ? 1 : 0));
  // A week 53 whose 31 December falls Monday to Wednesday holds fewer than four days of this year,
  // so it is week 1 of the next year.
  if (week >= 53 && iso_weekday(day_of_civil(year, 12, 31)) <= 3) return {year + 1, 1};
  return {year, week};
}

}  // namespace

// --- date parts --------------------------------------------------------------------------------

DayMoment DatePartMoment(TDateTime dt) { return moment_of(dt); }

std::uint16_t DatePartYear(TDateTime dt) {
  return static_cast<std::uint16_t>(civil_of(moment_of(dt).day).year);
}

TDateTime DatePartYearStart(TDateTime dt) {
  const std::int64_t day = moment_of(dt).day;
  return static_cast<TDateTime>(day_of_civil(civil_of(day).year, 1, 1) - kKVTDateDelta);
}

std::uint16_t DatePartDayOfYear(TDateTime dt) { return day_of_year(moment_of(dt).day); }

std::uint16_t DatePartMonth(TDateTime dt) {
  return static_cast<std::uint16_t>(civil_of(moment_of(dt).day).month);
}

std::uint16_t DatePartDayOfWeekISO(TDateTime dt) { return iso_weekday(moment_of(dt).day); }

std::uint16_t DatePartWeekDay(TDateTime dt) { return sunday_first_weekday(moment_of(dt).day); }

void DecodeDateISOWeek(TDateTime dt, std::int32_t& Year, std::uint16_t& Week,
                       std::uint16_t& DayOfWeek) {
  const std::int64_t day = moment_of(dt).day;
  const IsoWeek w = iso_week_of(day);
  Year = w.year;
  Week = w.week;
  DayOfWeek = iso_weekday(day);
}

std::uint16_t DatePartWeek(TDateTime dt) {
  const std::int64_t day = moment_of(dt).day;
  const std::int64_t jan1 = day_of_civil(civil_of(day).year, 1, 1);
  // Example: with 1 January a Sunday (ISO 7), 1 January gives (1 + 5) / 7 + 1 = 1 and Monday 2
  // January gives 7 / 7 + 1 = 2. With 1 January a Monday, 8 January is the first day of week 2.
  return static_cast<std::uint16_t>((day - jan1 + 1 + iso_weekday(jan1) - 2) / 7 + 1);
}

std::uint16_t DatePartISOWeek(TDateTime dt) { return iso_week_of(moment_of(dt).day).week; }

std::uint16_t DatePartHour(TDateTime dt) {
  // There are 3600000 ms in an hour, so the result is 0 .. 23.
  return static_cast<std::uint16_t>(moment_of(dt).ms / 3600000);
}

// --- tokenizing ----------------------------------------------------------------------------------

namespace {

// The tokenizer's longest-first search starts at this length.
constexpr std::size_t kLongestKeyword = 5;  // "MONTH"

// Only ASCII letters are upper-cased. The index of the matching keyword is the token kind, because
// kDateFormatKeywords lists the keywords in the order of TDateFormatType.
bool keyword_kind(std::u16string_view candidate, T& kind) noexcept {
  std::u16string upper(candidate);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  for (std::size_t i = 0; i < kDateFormatKeywords.size(); ++i) {
    if (kDateFormatKeywords[i] == upper) {
      kind = static_cast<T>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

TDateFormater::TDateFormater(std::u16string_view DateFormat) { tokenize(DateFormat); }

void TDateFormater::tokenize(std::u16string_view f) {
  FDateFormat.clear();
  std::u16string pending;
  // Turns the run of plain characters collected so far into one dfText token. The clear after the
  // move is needed because a moved-from string has an unspecified value.
  const auto flush = [&] {
    if (!pending.empty()) FDateFormat.push_back({T::dfText, std::move(pending)});
    pending.clear();
  };
  std::size_t i = 0;
  while (i < f.size()) {
    const char16_t c = f[i];
    if (c == u'\'' || c == u'"') {
      flush();
      // The literal ends at the next copy of the same quote character, so the other kind of quote
      // may appear inside it. Two quotes in a row add an empty dfText token.
      const std::size_t close = f.find(c, i + 1);
      if (close == std::u16string_view::npos) {
        // A literal never closed runs to the end of the format.
        pending = f.substr(i + 1);
        break;
      }
      FDateFormat.push_back({T::dfText, std::u16string(f.substr(i + 1, close - i - 1))});
      i = close + 1;
      continue;
    }
    bool found = false;
    // Tries lengths from min(5, remaining) down to 1, and the first match is kept. For example
    // "MMDD" rejects "MMDD" and "MMD", then takes "MM", and "HH24" matches before "HH".
    for (std::size_t len = std::min(kLongestKeyword, f.size() - i); len >= 1 && !found; --len) {
      T kind{};
      if (keyword_kind(f.substr(i, len), kind)) {
        flush();
        FDateFormat.push_back({kind, std::u16string(f.substr(i, len))});
        i += len;
        found = true;
      }
    }
    // A character that starts no keyword joins pending, so neighbouring plain characters become a
    // single text token.
    if (!found) pending.push_back(f[i++]);
  }
  flush();
}

void TDateFormater::Assign(const TDateFormater* Source) {
  if (Source == nullptr) RaiseNilPointer(kErrDateFormatAssignNil);
  // Self-assignment is skipped; from any other Source the whole token list is copied.
  if (Source != this) FDateFormat = Source->FDateFormat;
}

std::u16string TDateFormater::DebugGetTokenList() const {
  std::u16string out;
  std::int32_t n = 0;
  for (const TDateFormatToken& t : FDateFormat) {
    out += format_text(u"%d", {++n});
    // dfText is handled apart because it is the one kind past the 28 keyword entries, so looking
    // it up in kDateFormatKeywords would read out of range.
    if (t.TokenType == T::dfText) {
      out += u" <dfText> = '";
    } else {
      out += u" <df";
      out += kDateFormatKeywords[static_cast<std::size_t>(t.TokenType)];
      out += u"> = '";
    }
    out += t.Text;
    out += u"'\r\n";
  }
  return out;
}

// --- reading -------------------------------------------------------------------------------------

namespace {

// Entry m is the numeral of month m + 1. ToDate matches against it and TOString writes from it.
constexpr std::array<std::u16string_view, 12> kRomanMonths = {
    u"I", u"II", u"III", u"IV", u"V", u"VI", u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};

[[noreturn]] void raise_mismatch() { raise_convert(u"The text does not match the date format"); }

// A cursor over the text that never moves past its end: asking for a
// character that is not there is the conversion error.
class TextReader {
 public:
  explicit TextReader(std::u16string_view s) : s_(s) {}

  std::size_t left() const noexcept { return s_.size() - p_; }
  std::u16string_view rest() const noexcept { return s_.substr(p_); }
  void skip(std::size_t n) {
    if (n > left()) raise_mismatch();
    p_ += n;
  }
  // Exactly n decimal digits.
  std::int32_t fixed_digits(std::size_t n) {
    if (n > left()) raise_mismatch();
    std::int32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v * 10 + digit(s_[p_ + k]);
    p_ += n;
    return v;
  }
  // One digit, then more while they are digits, up to n in all.
  std::int32_t digits_up_to(std::size_t n) {
    if (left() == 0) raise_mismatch();
    std::int32_t v = digit(s_[p_++]);
    for (std::size_t k = 1; k < n && left() > 0 && is_digit(s_[p_]); ++k) {
      v = v * 10 + digit(s_[p_++]);
    }
    return v;
  }
  // The longest of Names that the text continues with, ignoring case;
  // its index, or the conversion error when none does.
  template <std::size_t N>
  std::size_t longest_name(const std::array<std::u16string_view, N>* const* lists,
                           std::size_t list_count) {
    std::size_t best_len = 0;
    std::size_t best = 0;
    for (std::size_t l = 0; l < list_count; ++l) {
      for (std::size_t i = 0; i < N; ++i) {
        const std::u16string_view name = (*lists[l])[i];
        // A name replaces the current best only when it is strictly longer. Among names of equal
        // length the first list wins, and empty names are never matched. Because the result is an
        // index, the same index in every list stands for the same month or day.
        if (name.empty() || name.size() <= best_len || name.size() > left()) continue;
        if (WideUpperCaseText(s_.substr(p_, name.size())) == WideUpperCaseText(name)) {
          best_len = name.size();
          best = i;
        }
      }
    }
    if (best_len == 0) raise_mismatch();
    p_ += best_len;
    return best;
  }
  // A Roman month: the run of I, V and X (any case) must be one of I .. XII.
  std::int32_t roman_month() {
    // The run is taken greedily, up to 5 characters. An I, V or X directly after the month in the
    // text therefore joins the run and can make it fail: "XIV" is not in the table.
    std::size_t n = 0;
    std::u16string run;
    while (n < left() && n < 5) {
      char16_t c = s_[p_ + n];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      if (c != u'I' && c != u'V' && c != u'X') break;
      run.push_back(c);
      ++n;
    }
    for (std::size_t m = 0; m < kRomanMonths.size(); ++m) {
      if (kRomanMonths[m] == run) {
        p_ += n;
        return static_cast<std::int32_t>(m + 1);
      }
    }
    // raise_mismatch never returns, so no return value is needed after the loop. An empty run
    // never matches and ends here too.
    raise_mismatch();
  }

 private:
  static bool is_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }
  static std::int32_t digit(char16_t c) {
    if (!is_digit(c)) raise_convert(u"Invalid number in the date text");
    return c - u'0';
  }

  std::u16string_view s_;
  std::size_t p_ = 0;
};

// The month and day names ToDate accepts: the settings' long and short
// names and the English ones.
struct NameLists {
  std::array<std::u16string_view, 12> long_months, short_months, english_short_months;
  std::array<std::u16string_view, 7> long_days, short_days, english_short_days;
};

// The views point into the settings' strings and into kEnglishMonthNames and kEnglishDayNames, so
// the result must not outlive the settings it was read from.
NameLists name_lists(const FormatSettings& s) {
  NameLists n;
  for (std::size_t i = 0; i < 12; ++i) {
    n.long_months[i] = s.LongMonthNames[i];
    n.short_months[i] = s.ShortMonthNames[i];
    n.english_short_months[i] = kEnglishMonthNames[i].substr(0, 3);
  }
  for (std::size_t i = 0; i < 7; ++i) {
    n.long_days[i] = s.LongDayNames[i];
    n.short_days[i] = s.ShortDayNames[i];
    n.english_short_days[i] = kEnglishDayNames[i].substr(0, 3);
  }
  return n;
}

enum class Meridiem : std::uint8_t { None, AM, PM };

}  // namespace

TDateTime TDateFormater::ToDate(std::u16string_view Str) const {
  TextReader r(Str);
  // A part the format never reads stays 0, and ToDate treats 0 as absent when it builds the date.
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  std::int32_t day_of_year_read = 0;
  Meridiem meridiem = Meridiem::None;
  const FormatSettings& settings = engine_format_settings();
  const NameLists names = name_lists(settings);
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case T::dfYYYY:
      case T::dfYEAR: year = r.fixed_digits(4); break;
      case T::dfYY: {
        const std::int32_t y = r.fixed_digits(2);
        // Two-digit years pivot at 30: "29" gives 2029 and "30" gives 1930.
        year = y < 30 ? 2000 + y : 1900 + y;
        break;
      }
      case T::dfQ: {
        const std::int32_t q = r.fixed_digits(1);
        if (q < 1 || q > 4) raise_convert(u"Invalid quarter in the date text");
        // A quarter sets the month to its first month: q = 2 gives April (4).
        month = 3 * q - 2;
        break;
      }
      case T::dfMONTH:
      case T::dfMON: {
        const std::array<std::u16string_view, 12>* lists[] = {
            &names.long_months, &names.short_months, &kEnglishMonthNames,
            &names.english_short_months};
        month = static_cast<std::int32_t>(r.longest_name(lists, 4)) + 1;
        break;
      }
      case T::dfMM:
      case T::dfM: month = r.digits_up_to(2); break;
      case T::dfRM: month = r.roman_month(); break;
      case T::dfDDD: day_of_year_read = r.digits_up_to(3); break;
      case T::dfDD:
      case T::dfD: day = r.digits_up_to(2); break;
      case T::dfDAY:
      case T::dfDY: {
        const std::array<std::u16string_view, 7>* lists[] = {
            &names.long_days, &names.short_days, &kEnglishDayNames, &names.english_short_days};
        // A weekday name must be present and is consumed, but it is not checked against the date
        // that is read.
        r.longest_name(lists, 4);
        break;
      }
      case T::dfDW: {
        const std::int32_t w = r.fixed_digits(1);
        if (w < 1 || w > 7) raise_convert(u"Invalid weekday in the date text");
        break;
      }
      case T::dfHH12:
      case T::dfHH24:
      case T::dfHH:
      case T::dfH12:
      case T::dfH24:
      // All six hour tokens read the same up to two digits. Only an AM/PM token changes how the
      // hour is read.
      case T::dfH: hour = r.digits_up_to(2); break;
      case T::dfNN:
      case T::dfN: minute = r.digits_up_to(2); break;
      case T::dfSS:
      case T::dfS: second = r.digits_up_to(2); break;
      case T::dfZZZ:
      // Milliseconds are read as written, not as a fraction: "5" gives 5 ms, not 500.
      case T::dfZ: msec = r.digits_up_to(3); break;
      case T::dfAMPM: {
        if (r.left() < 2) raise_mismatch();
        const std::u16string word = WideUpperCaseText(r.rest().substr(0, 2));
        if (word == u"PM") {
          meridiem = Meridiem::PM;
        } else if (word == u"AM") {
          meridiem = Meridiem::AM;
        } else {
          RaiseKVTError(kErrDateFormatAmPmExpected, u"AM/PM word expected, but '%s' found",
                        {r.rest().substr(0, 2)});
        }
        r.skip(2);
        break;
      }
      // Moves on by the literal's length and raises when the text is shorter than that.
      case T::dfText: r.skip(t.Text.size()); break;
    }
  }
  // AM and PM apply to the hour wherever it stood: 12 AM is midnight, 12 PM
  // noon, and 00 PM (TOString's noon) noon too.
  if (meridiem == Meridiem::PM && hour < 12) hour += 12;
  // Example: "07 PM" gives 19, "12 AM" gives 0, and "13 PM" stays 13.
  if (meridiem == Meridiem::AM && hour == 12) hour = 0;
  // The range test comes after the AM/PM change, so "12 AM" passes as 0, and an hour of 24 fails
  // even with AM/PM.
  if (hour > 23 || minute > 59 || second > 59 || msec > 999) {
    raise_convert(u"Invalid argument to time encode");
  }
  // kKVTDateDelta is the day number of 1899-12-30, as the static_assert above shows. It stays the
  // date when neither case below applies.
  std::int64_t date = kKVTDateDelta;
  // A day-of-year counts only when both month and day are absent and a year is present, and a DDD
  // of 0 counts as absent. Example: year 2024 with DDD 60 gives day_of_civil(2024, 1, 1) + 59,
  // which is 29 February.
  if (month == 0 && day == 0 && day_of_year_read != 0 && year != 0) {
    if (day_of_year_read > (is_leap(year) ? 366 : 365)) raise_convert(u"Invalid argument to date encode");
    date = day_of_civil(year, 1, 1) + day_of_year_read - 1;
  } else if (year != 0 && month != 0 && day != 0) {
    if (month > 12) raise_convert(u"Invalid argument to date encode");
    date = encode_kvt_date(year, static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day));
  }
  // Milliseconds of the day: 13:05:09.250 gives ((13 * 60 + 5) * 60 + 9) * 1000 + 250 = 47109250.
  // The largest value, 86399999, fits in int32.
  return encode_date_time(date, ((hour * 60 + minute) * 60 + second) * 1000 + msec);
}

// --- writing ---------------------------------------------------------------------------------------

namespace {

void append_number(std::u16string& out, std::int32_t v, std::int32_t width) {
  // The precision in "%.*d" is a minimum digit count, padded with zeros: width 2 writes 5 as "05".
  // A wider value is never cut.
  out += format_text(u"%.*d", {width, v});
}

}  // namespace

std::u16string TDateFormater::TOString(TDateTime dt) const {
  const DayMoment m = moment_of(dt);
  const CalendarDate c = civil_of(m.day);
  const auto year = static_cast<std::int32_t>(c.year);
  const auto month = static_cast<std::int32_t>(c.month);
  const auto day = static_cast<std::int32_t>(c.day);
  const std::int32_t hour = m.ms / 3600000;
  const std::int32_t minute = m.ms / 60000 % 60;
  const std::int32_t second = m.ms / 1000 % 60;
  const std::int32_t msec = m.ms % 1000;
  const FormatSettings& settings = engine_format_settings();
  // This index runs Sunday-first from 0 into the settings' day names, while DW below writes the
  // ISO number (Monday 1).
  const std::size_t weekday = sunday_first_weekday(m.day) - 1u;
  std::u16string out;
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case T::dfYYYY:
      case T::dfYEAR: append_number(out, year, 4); break;
      case T::dfYY: append_number(out, year % 100, 2); break;
      case T::dfQ: append_number(out, (month - 1) / 3 + 1, 1); break;
      case T::dfMONTH: out += settings.LongMonthNames[static_cast<std::size_t>(month - 1)]; break;
      case T::dfMON: out += settings.ShortMonthNames[static_cast<std::size_t>(month - 1)]; break;
      case T::dfMM: append_number(out, month, 2); break;
      case T::dfM: append_number(out, month, 1); break;
      case T::dfRM: out += kRomanMonths[static_cast<std::size_t>(month - 1)]; break;
      case T::dfDDD: append_number(out, day_of_year(m.day), 1); break;
      case T::dfDD: append_number(out, day, 2); break;
      case T::dfD: append_number(out, day, 1); break;
      case T::dfDAY: out += settings.LongDayNames[weekday]; break;
      case T::dfDY: out += settings.ShortDayNames[weekday]; break;
      case T::dfDW: append_number(out, iso_weekday(m.day), 1); break;
      case T::dfHH12:
      // Both 12-hour forms write hour % 12, so noon and midnight both write "00" (15:00 writes
      // "03"). Only an AM/PM token tells them apart, which is why ToDate reads "00 PM" as noon.
      case T::dfHH: append_number(out, hour % 12, 2); break;
      case T::dfH12:
      case T::dfH: append_number(out, hour % 12, 1); break;
      case T::dfHH24: append_number(out, hour, 2); break;
      case T::dfH24: append_number(out, hour, 1); break;
      case T::dfNN: append_number(out, minute, 2); break;
      case T::dfN: append_number(out, minute, 1); break;
      case T::dfSS: append_number(out, second, 2); break;
      case T::dfS: append_number(out, second, 1); break;
      case T::dfZZZ: append_number(out, msec, 3); break;
      case T::dfZ: append_number(out, msec, 1); break;
      case T::dfAMPM: out += hour >= 12 ? u"PM" : u"AM"; break;
      case T::dfText: out += t.Text; break;
    }
  }
  return out;
}

namespace {

template <std::size_t N>
std::int32_t longest(const std::array<std::u16string, N>& names, std::int32_t at_least) {
  std::size_t n = static_cast<std::size_t>(at_least);
  for (const std::u16string& s : names) n = std::max(n, s.size());
  return static_cast<std::int32_t>(n);
}

}  // namespace

std::int32_t TDateFormater::GetStringMaxSize() const {
  const FormatSettings& settings = engine_format_settings();
  std::int64_t size = 0;
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case T::dfYYYY:
      case T::dfYEAR:
      // YYYY writes four digits for the years 1 to 9999, and the longest Roman month, "VIII", is
      // four characters.
      case T::dfRM: size += 4; break;
      case T::dfQ: size += 1; break;
      case T::dfMONTH: size += longest(settings.LongMonthNames, 9); break;
      case T::dfDAY: size += longest(settings.LongDayNames, 12); break;
      case T::dfMON: size += longest(settings.ShortMonthNames, 3); break;
      case T::dfDY: size += longest(settings.ShortDayNames, 3); break;
      case T::dfDDD:
      case T::dfZZZ:
      // Z writes milliseconds without padding, so it can take three characters, like ZZZ.
      case T::dfZ: size += 3; break;
      case T::dfText: size += static_cast<std::int64_t>(t.Text.size()); break;
      // All other tokens write at most two characters: two-digit fields, AM or PM, DW, and
      // single-digit forms that can grow to two.
      default: size += 2; break;
    }
  }
  // The sum is kept in 64 bits and then clamped, so a very long format cannot overflow the int32
  // result.
  return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

}  // namespace kvt
