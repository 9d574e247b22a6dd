// The grids' value texts (display_texts.h).
#include "app/db/display_texts.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/db/model_id.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/significant_text.h"
#include "platform/core/date_time.h"

namespace app {
namespace {

// Widens byte by byte; it is given only the ASCII digits snprintf writes.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string two_digits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return widen(buf);
}

std::u16string date_part(const plat::CivilDateTime& t) {
  char year[8];
  std::snprintf(year, sizeof year, "%04d", t.year);
  // With '/' as the separator, 15 June 2023 gives "2023/06/15".
  const char16_t sep = kvt::engine_format_settings().DateSeparator;
  return widen(year) + sep + two_digits(t.month) + sep + two_digits(t.day);
}

std::u16string time_part(const plat::CivilDateTime& t) {
  const char16_t sep = kvt::engine_format_settings().TimeSeparator;
  return two_digits(t.hour) + sep + two_digits(t.minute) + sep + two_digits(t.second);
}

}  // namespace

std::u16string english_text(std::string_view, std::u16string_view English) {
  return std::u16string(English);
}

std::u16string fixed_notation(double value) { return kvt::significant_fixed_text(value, 3, 2); }

std::u16string model_type_text(int value, const Translator& translate) {
  struct Name {
    const char* msg;
    const char16_t* english;
  };
  static constexpr Name kNames[] = {{"MsgAirplane", u"Airplane"}, {"MsgHelicopter", u"Helicopter"},
                                    {"MsgCar", u"Car"},           {"MsgCopter", u"Copter"},
                                    {"MsgShip", u"Ship"},         {"MsgOther", u"Other"}};
  // Out-of-range values are rejected before indexing the six names; an empty translate gives the
  // English name.
  if (value < 0 || value > 5) return u"N/A";
  const Name& n = kNames[value];
  return translate ? translate(n.msg, n.english) : std::u16string(n.english);
}

std::u16string battery_type_text(int value) {
  static constexpr const char16_t* kNames[] = {u"LiPol", u"LiIon", u"LiFe", u"NiMh", u"NiCd", u"Other"};
  if (value < 0 || value > 5) return u"N/A";
  return kNames[value];
}

std::u16string id_pattern_text(double value) {
  if (std::isnan(value)) return u"-";
  return id_hex(value, 16);
}

std::u16string date_time_text(double value) {
  const auto t = plat::decode_date_time(value);
  // Empty when decode_date_time yields no value; a single blank joins date and time.
  return t ? date_part(*t) + u' ' + time_part(*t) : std::u16string();
}

std::u16string date_text(double value) {
  const auto t = plat::decode_date_time(value);
  return t ? date_part(*t) : std::u16string();
}

std::u16string seconds_as_time_text(double seconds) {
  // Seconds become a fraction of a day: 3725 s is about 0.0431 days, shown as "01:02:05"; only
  // hour, minute and second are printed, so whole days fall away.
  const auto t = plat::decode_date_time(seconds / 86400.0);
  return t ? time_part(*t) : std::u16string();
}

// 4096 gives 1.0 and so "1.00 G".
std::u16string g_text(int value) { return fixed_notation(value / 4096.0) + u" G"; }

// 4200 mV gives 4.2, shown as "4.20 V".
std::u16string voltage_text(double millivolts) { return fixed_notation(millivolts / 1000.0) + u" V"; }

}  // namespace app
