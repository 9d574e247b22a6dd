#include "app/gui/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/value_text.h"

namespace app {

namespace {
constexpr int kSignificantDigits = 3;

// "d.ddE n" from printf's "-d.dde+nn": trailing zeros of the mantissa
// dropped, the exponent without sign or leading zeros when positive.
QString scientific_text(const char* printed, int exponent) {
  std::u16string text;
  const char* p = printed;
  if (*p == '-') text += u'-', ++p;
  text += static_cast<char16_t>(*p++);
  std::u16string fraction;
  if (*p == '.')
    for (++p; *p >= '0' && *p <= '9'; ++p) fraction += static_cast<char16_t>(*p);
  while (!fraction.empty() && fraction.back() == u'0') fraction.pop_back();
  if (!fraction.empty()) text += format_settings().DecimalSeparator + fraction;
  text += u'E';
  for (const char c : std::to_string(exponent)) text += static_cast<char16_t>(c);
  return QString::fromStdU16String(text);
}

}  // namespace

const kvt::FormatSettings& format_settings() { return kvt::engine_format_settings(); }

QString float_to_text(double value) { return QString::fromStdU16String(kvt::float_text(value)); }

QString fixed_to_text(double value, int decimals) {
  if (decimals < 0 || decimals > 18)
    return QString::fromStdU16String(kvt::fixed_float_text(value, decimals));  // raises
  if (!std::isfinite(value)) return float_to_text(value);
  // The decimal exponent after rounding to three significant digits.
  char scientific[64];
  std::snprintf(scientific, sizeof scientific, "%.*e", kSignificantDigits - 1, value);
  const char* e = std::strchr(scientific, 'e');
  const int exponent = e != nullptr ? std::atoi(e + 1) : 0;
  if (exponent >= kSignificantDigits) return scientific_text(scientific, exponent);
  // Round once, at the third significant digit or at the last decimal,
  // whichever comes first; pad the rest with zeros.
  const int kept = std::min(kSignificantDigits - 1 - exponent, decimals);
  std::u16string text = kvt::fixed_float_text(value, kept);
  if (decimals > kept) {
    if (kept == 0) text += format_settings().DecimalSeparator;
    text.append(static_cast<std::size_t>(decimals - kept), u'0');
  }
  // A value that rounds to zero is written without a sign.
  if (!text.empty() && text.front() == u'-' &&
      text.find_first_not_of(std::u16string(u"-0") + format_settings().DecimalSeparator) ==
          std::u16string::npos)
    text.erase(0, 1);
  return QString::fromStdU16String(text);
}

QString currency_to_text(double value) {
  return QString::fromStdU16String(kvt::currency_text(value));
}

QString date_time_to_text(double value) {
  return QString::fromStdU16String(kvt::date_time_text(value));
}

QString date_time_to_text(const QString& format, double value) {
  return QString::fromStdU16String(kvt::format_date_time_text(format.toStdU16String(), value));
}

}  // namespace app
