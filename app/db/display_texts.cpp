// The grids' value texts (display_texts.h).
#include "app/db/display_texts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/db/model_id.h"
#include "engine/foundation/format_settings.h"
#include "platform/core/date_time.h"

namespace app {
namespace {

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string two_digits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return widen(buf);
}

std::u16string date_part(const plat::CivilDateTime& t) {
  char year[8];
  std::snprintf(year, sizeof year, "%04d", t.year);
  const char16_t sep = kvt::engine_format_settings().DateSeparator;
  return widen(year) + sep + two_digits(t.month) + sep + two_digits(t.day);
}

std::u16string time_part(const plat::CivilDateTime& t) {
  const char16_t sep = kvt::engine_format_settings().TimeSeparator;
  return two_digits(t.hour) + sep + two_digits(t.minute) + sep + two_digits(t.second);
}

// A non-negative value rounded half away from zero to `keep` decimals,
// written "ddd.dd" (no point for keep 0). The value's exact decimal digits
// decide, so ties of binary fractions (0.125) round up.
std::string round_half_away(double value, int keep) {
  char exact[400];
  std::snprintf(exact, sizeof exact, "%.60f", value);
  std::string s(exact);
  const std::size_t point = s.find('.');
  std::string digits = s.substr(0, point) + s.substr(point + 1, static_cast<std::size_t>(keep));
  if (s[point + 1 + static_cast<std::size_t>(keep)] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0)
      digits.insert(0, 1, '1');
    else
      ++digits[i - 1];
  }
  if (keep > 0) digits.insert(digits.size() - static_cast<std::size_t>(keep), 1, '.');
  return digits;
}

}  // namespace

std::u16string english_text(std::string_view, std::u16string_view English) {
  return std::u16string(English);
}

std::u16string fixed_notation(double value) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  // The decimal exponent of the value rounded to three significant digits.
  char sci[32];
  std::snprintf(sci, sizeof sci, "%.2e", value);
  const char* e = std::strchr(sci, 'e');
  const int exponent = e != nullptr ? std::atoi(e + 1) : 0;
  std::string text;
  if (exponent >= 3) {
    // d.dd with trailing zeros dropped, then E, sign and two digits.
    std::string mantissa(sci, static_cast<std::size_t>(e - sci));
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    char exp[16];
    std::snprintf(exp, sizeof exp, "E+%02d", exponent);
    text = mantissa + exp;
  } else {
    // Rounded half away from zero at the third significant digit, or at
    // the second decimal when that comes first; then padded to two decimals.
    const int keep = exponent >= 0 ? 2 - exponent : 2;
    text = round_half_away(std::fabs(value), keep);
    text.append(static_cast<std::size_t>(2 - keep), '0');
    if (keep == 0) text.insert(text.size() - 2, 1, '.');
    if (value < 0 && text.find_first_not_of("0.") != std::string::npos) text.insert(0, 1, '-');
  }
  std::u16string out = widen(text);
  for (char16_t& c : out)
    if (c == u'.') c = kvt::engine_format_settings().DecimalSeparator;
  return out;
}

std::u16string model_type_text(int value, const Translator& translate) {
  struct Name {
    const char* msg;
    const char16_t* english;
  };
  static constexpr Name kNames[] = {{"MsgAirplane", u"Airplane"}, {"MsgHelicopter", u"Helicopter"},
                                    {"MsgCar", u"Car"},           {"MsgCopter", u"Copter"},
                                    {"MsgShip", u"Ship"},         {"MsgOther", u"Other"}};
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
  return t ? date_part(*t) + u' ' + time_part(*t) : std::u16string();
}

std::u16string date_text(double value) {
  const auto t = plat::decode_date_time(value);
  return t ? date_part(*t) : std::u16string();
}

std::u16string seconds_as_time_text(double seconds) {
  const auto t = plat::decode_date_time(seconds / 86400.0);
  return t ? time_part(*t) : std::u16string();
}

std::u16string g_text(int value) { return fixed_notation(value / 4096.0) + u" G"; }

std::u16string voltage_text(double millivolts) { return fixed_notation(millivolts / 1000.0) + u" V"; }

}  // namespace app
