#pragma once
// FormatSettings: the process-wide settings by which the engine writes and
// reads the text forms of numbers, dates and times (the decimal separator,
// the short date format, the long time format, the AM/PM texts, the month
// and day names). Query results show values in these forms, and texts
// stored into typed columns are read by them.
//
// The settings are chosen once at program start (the program fills them
// from the user's locale) and are constant afterwards; tests swap them with
// ScopedFormatSettings.
// Thread safety: engine_format_settings() may be read from any thread;
// set_engine_format_settings() is for program start (before engine threads
// run) and for single-threaded tests.
#include <array>
#include <string>

namespace kvt {

struct FormatSettings {
  // Separator of the integer and fractional parts of numbers.
  char16_t DecimalSeparator = u'.';
  // Replaces "/" in ShortDateFormat and ":" in LongTimeFormat.
  char16_t DateSeparator = u'-';
  char16_t TimeSeparator = u':';
  // Date format: d dd (day), m mm (month), mmm mmmm (month names),
  // yy yyyy (year), "/" (DateSeparator), quoted text, other characters as
  // they are. The order of d, m and y also decides how dates are read.
  std::u16string ShortDateFormat = u"yyyy/mm/dd";
  // Time format: h hh (hour), n nn or m mm after an hour (minute), s ss
  // (second), z zzz (millisecond), "ampm" (TimeAMString/TimePMString, and
  // a 12-hour clock), "am/pm" and "a/p" (those letters), ":"
  // (TimeSeparator), quoted text.
  std::u16string LongTimeFormat = u"hh:nn:ss";
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";
  std::array<std::u16string, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                    u"May", u"Jun", u"Jul", u"Aug",
                                                    u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<std::u16string, 12> LongMonthNames = {
      u"January", u"February", u"March",     u"April",   u"May",      u"June",
      u"July",    u"August",   u"September", u"October", u"November", u"December"};
  // Day names, Sunday first (the date-format strings' DAY and DY).
  std::array<std::u16string, 7> ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                 u"Thu", u"Fri", u"Sat"};
  std::array<std::u16string, 7> LongDayNames = {u"Sunday",   u"Monday", u"Tuesday",
                                                u"Wednesday", u"Thursday", u"Friday",
                                                u"Saturday"};
  // A two-digit year yy is read as the year ending in yy that lies within
  // the TwoDigitYearCenturyWindow years before the current year and the
  // 100 - TwoDigitYearCenturyWindow years after it.
  int TwoDigitYearCenturyWindow = 50;
};

// The engine's settings (the defaults above until the program sets them).
const FormatSettings& engine_format_settings() noexcept;
// Replaces the engine's settings. Program start and tests only.
void set_engine_format_settings(const FormatSettings& Settings);

// Tests: sets the engine's settings for the life of the object, then puts
// the previous ones back.
class ScopedFormatSettings {
 public:
  explicit ScopedFormatSettings(const FormatSettings& Settings)
      : saved_(engine_format_settings()) {
    set_engine_format_settings(Settings);
  }
  ~ScopedFormatSettings() { set_engine_format_settings(saved_); }
  ScopedFormatSettings(const ScopedFormatSettings&) = delete;
  ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

 private:
  FormatSettings saved_;
};

}  // namespace kvt
