#pragma once
// KVTDateFormat: the calendar arithmetic of the date expression nodes and
// their format strings.
//
// The date-part functions give the year, month, day of year, weekdays,
// week numbers (plain and ISO 8601) and hour of a TDateTime. Weekdays are
// counted from the day number of date_time.h (day 1 is 0001-01-01, a
// Monday): the ISO weekday is ((day - 1) mod 7) + 1 (Monday 1), the
// Sunday-first weekday (day mod 7) + 1. A TDateTime before 1899-12-30 is
// read as value_text.h's decode_date_time reads it (the date truncated,
// the time of day from the fraction's magnitude). Dates outside the years
// 1 to 9999 raise EConvertError.
//
// TDateFormater turns a format such as 'DD.MM.YYYY HH24:NN' into tokens
// once; ToDate reads texts by them (SQL TODATE), TOString writes dates by
// them (SQL TOSTRING) and GetStringMaxSize bounds what TOString writes.
// Keywords are found case-insensitively, the longest first ("MONTH" before
// "MON" before "MM" before "M"); text in single or double quotes is
// literal, and so is every other character. Month and day names come from
// the engine's FormatSettings, read at each call.
//
// ToDate raises EConvertError for a text that does not fit the format (a
// missing digit, an unknown month or day name or Roman month, the end of the
// text where the format wants more, an impossible date or time) and
// EKVTException 30129 for an AM/PM place holding something else; it never
// reads past the text.
//
// Ownership: a formatter owns its tokens. Thread safety: a formatter is
// immutable after construction (except through Assign) and may be read
// from any thread; the name tables are constants.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/date_time.h"
#include "engine/foundation/value_text.h"

namespace kvt {

// ToDate: the AM/PM place holds neither "AM" nor "PM" ("AM/PM word
// expected, but '%s' found").
inline constexpr std::int32_t kErrDateFormatAmPmExpected = 30129;
// Assign from a nil source ("Nil pointer occured").
inline constexpr std::int32_t kErrDateFormatAssignNil = 12200;

// The token kinds, in the order of the keyword table.
enum class TDateFormatType : std::uint8_t {
  dfYYYY, dfYY, dfYEAR, dfQ, dfMONTH, dfMON, dfMM, dfM, dfRM, dfDDD, dfDD, dfDAY, dfDY, dfDW,
  dfD, dfHH12, dfHH24, dfHH, dfH12, dfH24, dfH, dfNN, dfN, dfSS, dfS, dfZZZ, dfZ, dfAMPM,
  dfText,
};

// The keyword of each kind dfYYYY .. dfAMPM (dfText has none).
inline constexpr std::array<std::u16string_view, 28> kDateFormatKeywords = {
    u"YYYY", u"YY", u"YEAR", u"Q",    u"MONTH", u"MON", u"MM", u"M",   u"RM", u"DDD",
    u"DD",   u"DAY", u"DY",  u"DW",   u"D",     u"HH12", u"HH24", u"HH", u"H12", u"H24",
    u"H",    u"NN", u"N",    u"SS",   u"S",     u"ZZZ", u"Z",  u"AMPM"};

// English names for DAYNAME (Sunday first, by DatePartWeekDay - 1) and
// MONTHNAME (by month - 1); they do not follow the locale.
inline constexpr std::array<std::u16string_view, 7> kEnglishDayNames = {
    u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
inline constexpr std::array<std::u16string_view, 12> kEnglishMonthNames = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};

// --- date parts --------------------------------------------------------------------------------

// The day number and time of day of dt (decode_date_time) within the years
// 1 to 9999.
DayMoment DatePartMoment(TDateTime dt);

std::uint16_t DatePartYear(TDateTime dt);
// 1 January of dt's year.
TDateTime DatePartYearStart(TDateTime dt);
// 1 on 1 January, up to 366.
std::uint16_t DatePartDayOfYear(TDateTime dt);
std::uint16_t DatePartMonth(TDateTime dt);
// Monday 1 .. Sunday 7.
std::uint16_t DatePartDayOfWeekISO(TDateTime dt);
// Sunday 1 .. Saturday 7.
std::uint16_t DatePartWeekDay(TDateTime dt);
inline std::uint16_t DatePartDayNumberOfYear(TDateTime dt) { return DatePartDayOfYear(dt); }
inline std::uint16_t DayOfWeekISOForWeeks(TDateTime dt) { return DatePartDayOfWeekISO(dt); }
// The ISO 8601 week date: weeks run Monday to Sunday, week 1 holds the
// year's first Thursday. Year may be the year before or after dt's.
void DecodeDateISOWeek(TDateTime dt, std::int32_t& Year, std::uint16_t& Week,
                       std::uint16_t& DayOfWeek);
// 1 plus the Mondays from 2 January up to and including dt: 1 January is
// always in week 1, and the last days of a year may be in week 54.
std::uint16_t DatePartWeek(TDateTime dt);
std::uint16_t DatePartISOWeek(TDateTime dt);
std::uint16_t DatePartHour(TDateTime dt);
inline std::uint16_t DatePartHourOfDay(TDateTime dt) { return DatePartHour(dt); }

// --- format strings ----------------------------------------------------------------------------

struct TDateFormatToken {
  TDateFormatType TokenType = TDateFormatType::dfText;
  // The format's characters that made the token: a keyword as written (in
  // its own case), literal text without its quotes.
  std::u16string Text;
  friend bool operator==(const TDateFormatToken&, const TDateFormatToken&) = default;
};

class TDateFormater {
 public:
  explicit TDateFormater(std::u16string_view DateFormat = {});

  // The date and time the text gives by the format (see the header
  // comment for the errors). Without year, month or day the date part is
  // 1899-12-30; DDD sets the date when month and day are absent.
  TDateTime ToDate(std::u16string_view Str) const;
  // The date written by the format. EConvertError for a date outside the
  // years 1 to 9999.
  std::u16string TOString(TDateTime dt) const;
  // The longest text TOString writes, in UTF-16 units: the fixed figure of
  // each kind (a month name 9, a day name 12, short names 3), or the
  // longest name of the engine's settings where that is longer.
  std::int32_t GetStringMaxSize() const;
  // Copies Source's tokens. 12200 for a nil Source.
  void Assign(const TDateFormater* Source);
  // One line per token: "1 <dfYYYY> = 'yyyy'" and "2 <dfText> = '-'",
  // each ending in CR LF.
  std::u16string DebugGetTokenList() const;

  const std::vector<TDateFormatToken>& Tokens() const noexcept { return FDateFormat; }

 private:
  void tokenize(std::u16string_view Format);

  std::vector<TDateFormatToken> FDateFormat;
};

}  // namespace kvt
