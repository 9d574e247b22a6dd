// The grid texts: fixed notation, types, bit patterns, dates and times, in
// the locale's separators.
#include "app/db/display_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "app/db/model_id.h"
#include "engine/foundation/format_settings.h"
#include "platform/core/date_time.h"

namespace app {
namespace display_texts_test {
namespace {

// Dereferences the encoder's result with no check, so every call in this file passes a real
// calendar date and time.
double at(int y, int mo, int d, int h, int mi, int s) {
  return *plat::encode_date_time({y, mo, d, h, mi, s, 0});
}

// Each case builds its text lazily, so every one runs under the slash date separator set below and
// the trace names the failing case.
TEST(DisplayTexts, GiveTheGridTexts) {
  struct Case {
    const char* what;
    std::function<std::u16string()> text;
    std::u16string expected;
  };
  // A default Translator: the type cases that use it expect the English names, while the
  // translated case passes a lambda that returns the message key itself.
  const Translator none;
  // From the expectations, fixed_notation rounds to two decimals without a minus sign on zero, and
  // switches to exponent form once the rounded value reaches 1,000: 99.96 carries to 100.00, while
  // 999.6 gives 1E3 and 12,345 gives 1.23E4.
  const Case cases[] = {
      {"90,000 s drop the day", [] { return seconds_as_time_text(90000); }, u"01:00:00"},
      {"59 s", [] { return seconds_as_time_text(59); }, u"00:00:59"},
      {"4,096 is one g", [] { return g_text(4096); }, u"1.00 G"},
      {"-2,048", [] { return g_text(-2048); }, u"-0.50 G"},
      {"12.345 V keeps three digits", [] { return voltage_text(12345); }, u"12.30 V"},
      {"4.2 V", [] { return voltage_text(4200); }, u"4.20 V"},
      {"0.125, a tie, rounds as the engine's formatter does", [] { return fixed_notation(0.125); }, u"0.12"},
      {"0.135 rounds at two decimals", [] { return fixed_notation(0.135); }, u"0.14"},
      {"0.0001 is zero", [] { return fixed_notation(-0.0001); }, u"0.00"},
      {"99.96 carries", [] { return fixed_notation(99.96); }, u"100.00"},
      {"999.6 becomes scientific", [] { return fixed_notation(999.6); }, u"1E3"},
      {"12,345 in the engine's exponent form", [] { return fixed_notation(12345); }, u"1.23E4"},
      {"type 0", [&] { return model_type_text(0, none); }, u"Airplane"},
      {"type 5", [&] { return model_type_text(5, none); }, u"Other"},
      {"type 6", [&] { return model_type_text(6, none); }, u"N/A"},
      {"type -1", [&] { return model_type_text(-1, none); }, u"N/A"},
      {"translated type",
       [] { return model_type_text(1, [](std::string_view m, std::u16string_view) { return std::u16string(m.begin(), m.end()); }); },
       u"MsgHelicopter"},
      {"battery 3", [] { return battery_type_text(3); }, u"NiMh"},
      {"battery 6", [] { return battery_type_text(6); }, u"N/A"},
      {"bit pattern", [] { return id_pattern_text(at(2023, 6, 15, 12, 0, 0)); }, u"40E6049000000000"},
      {"not a number", [] { return id_pattern_text(std::nan("")); }, u"-"},
      {"pattern of 1.0, 12 digits", [] { return id_hex(1.0, 12); }, u"3FF0000000000000"},
      {"pattern of 0, 12 digits", [] { return id_hex(0.0, 12); }, u"000000000000"},
      {"date-time", [] { return date_time_text(at(2023, 6, 15, 8, 5, 9)); }, u"2023/06/15 08:05:09"},
      {"date", [] { return date_text(at(987, 1, 2, 0, 0, 0)); }, u"0987/01/02"},
      {"no date", [] { return date_text(std::nan("")); }, u""},
  };
  // Only the date separator differs from the defaults here, so the dates come out with slashes and
  // the decimals keep a point.
  kvt::FormatSettings slash;
  slash.DateSeparator = u'/';
  kvt::ScopedFormatSettings scope(slash);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text(), c.expected);
  }
  // An ID at a whole hour has all-zero low bits, and for any ID the low bits are the bit pattern
  // cut to 32 bits.
  EXPECT_EQ(id_low_bits(at(2023, 6, 15, 12, 0, 0)), 0u);
  EXPECT_EQ(id_low_bits(at(2023, 6, 15, 12, 34, 56)), static_cast<std::uint32_t>(id_bit_pattern(at(2023, 6, 15, 12, 34, 56))));
}

// Every separator comes from the scoped settings: 6,144 is 1.5 G and shows with a comma, and the
// exponent form's mantissa takes the comma as well.
TEST(DisplayTexts, FollowTheLocaleSeparators) {
  kvt::FormatSettings czech;
  czech.DecimalSeparator = u',';
  czech.DateSeparator = u'.';
  czech.TimeSeparator = u'-';
  kvt::ScopedFormatSettings scope(czech);
  EXPECT_EQ(g_text(6144), u"1,50 G");
  EXPECT_EQ(date_time_text(at(2023, 6, 15, 8, 5, 9)), u"2023.06.15 08-05-09");
  EXPECT_EQ(fixed_notation(1234.5), u"1,23E3");
}

}  // namespace
}  // namespace display_texts_test
}  // namespace app
