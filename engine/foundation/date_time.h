#pragma once
// The engine's date and time representation (TKVTDateTime, KVTTypes.h) and
// its conversions to and from the platform's TDateTime (a double: days since
// 1899-12-30 plus the fraction of the day), plus the calendar helpers that
// turn day numbers into years, months and days (proleptic Gregorian).
//
// Day numbers: day 1 is 0001-01-01; 1899-12-30 (TDateTime 0) is 693594.
// A TDateTime before 1899-12-30 with a time of day gives a negative time
// part (Frac of a negative number is negative); converting back gives the
// same TDateTime. This is kept on purpose: such values are stored in records
// and index keys.
// Thread safety: pure functions.
#include <cstdint>

#include "engine/foundation/KVTTypes.h"

namespace kvt {

// The platform's date-time: days since 1899-12-30 plus the fraction of the day.
using TDateTime = double;

inline constexpr std::int32_t kKVTNullDate = INT32_MIN;
inline constexpr std::int32_t kKVTNoTime = -1;
inline constexpr std::int32_t kKVTDateDelta = 693594;  // day number of 1899-12-30
inline constexpr std::int32_t kMSecsPerDay = 86400000;

// The null date gives 0.0; otherwise Date - 693594. EIntOverflow when the
// subtraction leaves the Int32 range.
TDateTime KVTDateToDateTime(std::int32_t Date);
// Trunc(DateTime) + 693594. ERangeError when the result leaves Int32;
// EInvalidOp for NaN, infinities and values beyond the Int64 range.
std::int32_t DateTimeToKVTDate(TDateTime DateTime);
// -1 gives 0.0; otherwise the fractional part of Time / 86400000.
TDateTime KVTTimeToDateTime(std::int32_t Time);
// Round(Frac(DateTime) x 86400000), halves to even. EInvalidOp for NaN and
// infinities.
std::int32_t DateTimeToKVTTime(TDateTime DateTime);
// KVTDateToDateTime(Date) plus KVTTimeToDateTime(Time) unless Time is -1.
TDateTime KVTDateTimeToDateTime(const TKVTDateTime& Value);
// Date and Time by the conversions above (so Time is 0, not -1, at midnight).
TKVTDateTime DateTimeToKVTDateTime(TDateTime DateTime);
// The milliseconds from day 0 of the value DateTime becomes in the engine's
// day and millisecond form and back: Date x 86400000 + Time of
// DateTimeToKVTDateTime(KVTDateTimeToDateTime(DateTimeToKVTDateTime(x))),
// computed from one conversion wherever the way back is exact (every
// calendar date), and through the whole way elsewhere. Raises what
// DateTimeToKVTDateTime raises.
double kvt_datetime_rounded_ms(TDateTime DateTime);

// Calendar helpers (ours).
struct CalendarDate {
  std::int32_t year;   // may be 0 or negative for day numbers below 1
  std::uint32_t month;  // 1..12
  std::uint32_t day;    // 1..31
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};
// The day number of a date of the years 1..9999. EConvertError for a date
// that does not exist (2023-02-29, month 13, year 0).
std::int32_t encode_kvt_date(std::int32_t year, std::uint32_t month, std::uint32_t day);
// The proleptic Gregorian date of any day number (callers test for the
// null date first; it decodes like any other number).
CalendarDate decode_kvt_date(std::int32_t date) noexcept;

}  // namespace kvt
