/*
 * Converts between civil date-times and the program's date-time number: whole days since the epoch
 * date, with the time of day as the fraction. Encoding checks each field and lets std::chrono
 * reject impossible days. Decoding truncates toward zero and splits off the fraction as
 * milliseconds. For values below zero the fraction counts away from zero in both directions, so
 * the two functions agree. local_now reads the system clock through the C library's local-time
 * conversion.
 */
#include "platform/core/date_time.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace plat {
namespace {

using namespace std::chrono;

// 1899-12-30 is day zero of the date-time number.
constexpr sys_days kEpoch = sys_days{year{1899} / December / 30};
constexpr std::int64_t kMsPerDay = 86'400'000;

}  // namespace

std::optional<double> encode_date_time(const CivilDateTime& t) {
  if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 || t.millisecond < 0 ||
      t.millisecond > 999) {
    return std::nullopt;
  }
  // A day below 1 is mapped to 0 rather than cast, so ymd.ok() rejects it instead of an unsigned
  // wrap producing some valid-looking day.
  const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)},
                           day{static_cast<unsigned>(t.day < 1 ? 0 : t.day)}};
  if (!ymd.ok()) return std::nullopt;
  const double days = static_cast<double>((sys_days{ymd} - kEpoch).count());
  // For example, 06:00:00.000 is 21,600,000 ms, a fraction of 0.25.
  const double fraction =
      static_cast<double>(((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond) /
      static_cast<double>(kMsPerDay);
  // Before day zero the time of day counts away from zero, as the number's
  // sign applies to the whole value (-1.25 is 1899-12-29 06:00).
  return days < 0 ? days - fraction : days + fraction;
}

std::optional<CivilDateTime> decode_date_time(double value) {
  if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) return std::nullopt;
  // trunc rounds toward zero, and the fraction is taken as an absolute value. For -1.25, whole is
  // -1 and ms is 21,600,000, so the result is the day before the epoch at 06:00.
  double whole = std::trunc(value);
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * kMsPerDay));
  // A value a hair below the next whole day rounds to 86,400,000 ms. That becomes 0 ms, and whole
  // moves one day away from zero.
  if (ms >= kMsPerDay) {  // rounding reached the next day
    ms -= kMsPerDay;
    whole += value < 0 ? -1.0 : 1.0;
  }
  const year_month_day ymd{kEpoch + days{static_cast<std::int64_t>(whole)}};
  CivilDateTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.millisecond = static_cast<int>(ms % 1000);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.minute = static_cast<int>(ms / 60'000 % 60);
  t.hour = static_cast<int>(ms / 3'600'000);
  return t;
}

CivilDateTime local_now() {
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  CivilDateTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
  // Milliseconds come from the same reading as the seconds above, so the fields belong to one
  // instant.
  t.millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return t;
}

}  // namespace plat
