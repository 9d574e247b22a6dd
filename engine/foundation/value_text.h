#pragma once
// Text forms of the engine's scalar values: how integers, floating-point
// numbers, currency amounts, dates and times are written as text and read
// back, by the engine's FormatSettings (format_settings.h). The value type's
// conversions (KVTVariant_convert.cpp) and its ROUND / TRUNCATE results use
// them.
//
// Rules chosen here:
//   integers   written as decimal digits with "-"; read with leading blanks
//              allowed, then an optional sign, then decimal digits or
//              hexadecimal digits after "$" or "0x"; nothing may follow.
//   floats     written in the general form: 15 significant digits, trailing
//              zeros removed, fixed notation for decimal exponents -4 .. 14,
//              otherwise "d.dddE[-]n"; NAN, INF, -INF. Read with "." or the
//              settings' decimal separator, an optional exponent, NAN/INF.
//   currency   the amount rounded half to even to 4 decimals, written
//              without trailing zeros; read with the settings' separator
//              (at most the nearest 4-decimal amount is kept).
//   dates      ShortDateFormat; times LongTimeFormat; a date-time is the
//              date, a blank and the time, the time left out at midnight.
// Every reader throws EConvertError for a text it cannot read.
// Thread safety: pure functions reading the process-wide settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/date_time.h"

namespace kvt {

// --- numbers ---------------------------------------------------------------

// The general form of v (rules above) with the decimal separator.
std::u16string float_text(long double v);
// Room float_chars writes into.
inline constexpr std::size_t kFloatCharsSize = 64;
// The general form of v in ASCII with "." as the decimal point, written
// to Out (kFloatCharsSize chars of room); returns the end of the text.
char* float_chars(long double v, char* Out);
// v with exactly Decimals decimals (0 .. 18), rounded by the formatter, with
// the decimal separator. ERangeError for Decimals outside 0 .. 18.
std::u16string fixed_float_text(long double v, int Decimals);
// The currency text of v. ERangeError when v rounded to 4 decimals lies
// outside +-922337203685477.5807 (or is not finite).
std::u16string currency_text(double v);

// Readers of ANSI (engine code page bytes) and UTF-16 texts.
std::int64_t parse_int64_text(std::string_view Text);
std::int64_t parse_int64_text(std::u16string_view Text);
long double parse_float_text(std::string_view Text);
long double parse_float_text(std::u16string_view Text);
double parse_currency_text(std::string_view Text);
double parse_currency_text(std::u16string_view Text);

// --- dates and times -------------------------------------------------------

// A moment as the calendar sees it: the day number and the milliseconds
// since midnight (0 .. 86399999).
struct DayMoment {
  std::int64_t day;
  std::int32_t ms;
  friend bool operator==(const DayMoment&, const DayMoment&) = default;
};

// The moment of a TDateTime: its date part (truncated) and the magnitude of
// its fraction of a day, rounded to the millisecond. A TDateTime before
// 1899-12-30 keeps its time as a negative fraction, which reads as the same
// time of day. EInvalidOp for NaN, infinities and values whose millisecond
// count passes Int64.
DayMoment decode_date_time(TDateTime Value);
// The inverse: Day - 693594 plus the fraction of the day, subtracted for days
// before 1899-12-30, so decode_date_time gives the moment back.
TDateTime encode_date_time(std::int64_t Day, std::int32_t Ms) noexcept;

// Texts of a day number, a time of day (ms 0 .. 86399999) and a date-time.
// EConvertError for a date outside the years 1 .. 9999.
std::u16string date_text(std::int64_t Day);
std::u16string time_text(std::int32_t Ms);
std::u16string date_time_text(TDateTime Value);
// Value written by Format, a format of the tokens ShortDateFormat and
// LongTimeFormat use (an "m" run right after an hour is the minute).
// EConvertError for a date outside the years 1 .. 9999, EInvalidOp as
// decode_date_time.
std::u16string format_date_time_text(std::u16string_view Format, TDateTime Value);

// Readers; the results are TDateTime values (a date: its day; a time: its
// fraction of a day; a date-time: both). A date-time text may also be a
// date alone or a time alone.
TDateTime parse_date_text(std::u16string_view Text);
TDateTime parse_time_text(std::u16string_view Text);
TDateTime parse_date_time_text(std::u16string_view Text);

}  // namespace kvt
