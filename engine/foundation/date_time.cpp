#include "engine/foundation/date_time.h"

#include <cmath>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"

namespace kvt {

namespace {

// Days from 0000-03-01 based civil calendar arithmetic (proleptic
// Gregorian), valid for the whole Int32 day range. Returns the days since
// 1970-01-01.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) noexcept {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                 // [0, 399]
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;        // [0, 146096]
  return era * 146097 + doe - 719468;
}

CalendarDate civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return {static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m),
          static_cast<std::uint32_t>(d)};
}

// Day number of 1970-01-01 (date(1970, 1, 1).toordinal()).
constexpr std::int64_t kUnixEpochDay = 719163;

bool is_leap(std::int32_t y) noexcept { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Frac as the platform computes it: x - Trunc(x), keeping the sign of x.
double frac(double x) noexcept { return x - std::trunc(x); }

}  // namespace

TDateTime KVTDateToDateTime(std::int32_t Date) {
  if (Date == kKVTNullDate) return 0.0;
  return static_cast<TDateTime>(checked_sub<std::int32_t>(Date, kKVTDateDelta));
}

std::int32_t DateTimeToKVTDate(TDateTime DateTime) {
  const double t = std::trunc(DateTime);
  // Trunc of a value outside the Int64 range (or of NaN) is an invalid
  // floating-point operation on the platform.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) throw EInvalidOp();
  const auto days = checked_add<std::int64_t>(static_cast<std::int64_t>(t), kKVTDateDelta);
  return narrow<std::int32_t>(days);
}

TDateTime KVTTimeToDateTime(std::int32_t Time) {
  if (Time == kKVTNoTime) return 0.0;
  return frac(static_cast<double>(Time) / kMSecsPerDay);
}

std::int32_t DateTimeToKVTTime(TDateTime DateTime) {
  if (!std::isfinite(DateTime)) throw EInvalidOp();
  // |Frac| < 1, so the product is below 86,400,000 in magnitude and fits.
  // nearbyint rounds halves to even under the default rounding mode.
  return static_cast<std::int32_t>(std::nearbyint(frac(DateTime) * kMSecsPerDay));
}

TDateTime KVTDateTimeToDateTime(const TKVTDateTime& Value) {
  TDateTime result = KVTDateToDateTime(Value.Date);
  if (Value.Time != kKVTNoTime) result += KVTTimeToDateTime(Value.Time);
  return result;
}

TKVTDateTime DateTimeToKVTDateTime(TDateTime DateTime) {
  return {DateTimeToKVTDate(DateTime), DateTimeToKVTTime(DateTime)};
}

double kvt_datetime_rounded_ms(TDateTime DateTime) {
  const TKVTDateTime v = DateTimeToKVTDateTime(DateTime);
  // Back as a TDateTime, the days n = Date - 693594 and the fraction
  // Time / 86400000 (of n's sign) share one double. Below 2^22 days its
  // last bit is at most 2^-31 of a day (0.04 ms), so Trunc gives n back and
  // the rounded fraction gives Time back: the result is n's and Time's.
  // The null date, the missing time (-1) and a whole day of rounding
  // (Time 86400000, whose fraction is 0) convert otherwise.
  constexpr std::int64_t kExactDays = (std::int64_t{1} << 22) - 2;
  const std::int64_t days = std::int64_t{v.Date} - kKVTDateDelta;
  if (v.Date != kKVTNullDate && v.Time != kKVTNoTime && v.Time > -kMSecsPerDay &&
      v.Time < kMSecsPerDay && days > -kExactDays && days < kExactDays) {
    return static_cast<double>(v.Date) * kMSecsPerDay + v.Time;
  }
  const TKVTDateTime back = DateTimeToKVTDateTime(KVTDateTimeToDateTime(v));
  return static_cast<double>(back.Date) * kMSecsPerDay + back.Time;
}

std::int32_t encode_kvt_date(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  static constexpr std::uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30,
                                                    31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > kDaysInMonth[month - 1] + ((month == 2 && is_leap(year)) ? 1u : 0u)) {
    throw EConvertError(u"Invalid argument to date encode");
  }
  return static_cast<std::int32_t>(days_from_civil(year, month, day) + kUnixEpochDay);
}

CalendarDate decode_kvt_date(std::int32_t date) noexcept {
  return civil_from_days(std::int64_t{date} - kUnixEpochDay);
}

}  // namespace kvt
