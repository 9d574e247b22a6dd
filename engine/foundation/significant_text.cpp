// Numbers with a few significant digits and fixed decimals (significant_text.h).
#include "engine/foundation/significant_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/value_text.h"

namespace kvt {

namespace {

// "d.ddE n" from printf's "-d.dde+nn": trailing zeros of the mantissa
// dropped, the exponent without "+" or leading zeros, as float_text writes.
std::u16string exponent_text(const char* printed, int exponent) {
  std::u16string text;
  const char* p = printed;
  if (*p == '-') text += u'-', ++p;
  text += static_cast<char16_t>(*p++);
  std::u16string fraction;
  if (*p == '.')
    for (++p; *p >= '0' && *p <= '9'; ++p) fraction += static_cast<char16_t>(*p);
  while (!fraction.empty() && fraction.back() == u'0') fraction.pop_back();
  if (!fraction.empty()) text += engine_format_settings().DecimalSeparator + fraction;
  text += u'E';
  for (const char c : std::to_string(exponent)) text += static_cast<char16_t>(c);
  return text;
}

}  // namespace

std::u16string significant_fixed_text(long double v, int Significant, int Decimals) {
  if (Significant < 1 || Significant > 18 || Decimals < 0 || Decimals > 18) throw ERangeError();
  if (!std::isfinite(v)) return float_text(v);
  // The decimal exponent after rounding to Significant digits.
  char scientific[64];
  std::snprintf(scientific, sizeof scientific, "%.*Le", Significant - 1, v);
  const char* e = std::strchr(scientific, 'e');
  const int exponent = e != nullptr ? std::atoi(e + 1) : 0;
  if (exponent >= Significant) return exponent_text(scientific, exponent);
  // Round once, at the last significant digit or at the last decimal,
  // whichever comes first; pad the rest with zeros.
  const int kept = std::min(Significant - 1 - exponent, Decimals);
  std::u16string text = fixed_float_text(v, kept);
  const char16_t separator = engine_format_settings().DecimalSeparator;
  if (Decimals > kept) {
    if (kept == 0) text += separator;
    text.append(static_cast<std::size_t>(Decimals - kept), u'0');
  }
  // A value that rounds to zero is written without a sign.
  if (!text.empty() && text.front() == u'-' &&
      text.find_first_not_of(std::u16string(u"-0") + separator) == std::u16string::npos)
    text.erase(0, 1);
  return text;
}

}  // namespace kvt
