#pragma once
// The program's date-time number (as the logger, the battery tags and the
// settings store it): days since 1899-12-30 as a double, the fraction being
// the time of day. Conversions to and from civil local time.
//
// Pure functions, thread safe.
#include <cstdint>
#include <optional>

namespace plat {

struct CivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Days since 1899-12-30 of a civil date-time; nullopt when a field is out of
// range (month 1-12, day within the month, hour < 24, ...; year 1-9999).
std::optional<double> encode_date_time(const CivilDateTime& t);
// The civil date-time of a date-time number, rounded to the millisecond;
// nullopt for NaN, infinities and values outside years 1-9999.
std::optional<CivilDateTime> decode_date_time(double value);
// The local time of this machine now.
CivilDateTime local_now();

}  // namespace plat
