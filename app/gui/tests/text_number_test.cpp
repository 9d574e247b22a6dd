// Code-page texts, file names and number texts.
#include <gtest/gtest.h>

#include "app/gui/number_text.h"
#include "app/gui/text_convert.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/value_text.h"

namespace app {
namespace text_number_test {
namespace {

// Each case converts both ways: to_ansi must give exactly the listed bytes, from_ansi must give
// the text back, and fits_ansi must accept the text. The empty case checks that an empty text and
// an empty byte string map to each other.
TEST(TextConvert, WindowsCodePageTexts) {
  struct Case {
    QString text;
    std::string bytes;
  };
  const Case cases[] = {
      {"Přílišžluťoučký kůň", "P\xF8\xED\x6Ci\x9A\x9Elu\x9Do\x75\xE8\x6B\xFD k\xF9\xF2"},
      {"Größe", "Gr\xF6\xDF\x65"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(to_ansi(c.text), c.bytes);
    EXPECT_EQ(from_ansi(c.bytes), c.text);
    EXPECT_TRUE(fits_ansi(c.text));
  }
  // Every byte survives a round trip; a character the code page lacks is '?'.
  std::string all;
  // All 256 byte values in order. Decoding them and encoding the result must give the same string
  // back, so each byte has a character that maps back to it.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(to_ansi(from_ansi(all)), all);
  // The literal is split because "\x80b" would be read as a single hex escape that swallows the
  // 'b'. The last character has no byte in the code page, so it becomes '?', while the others keep
  // their own bytes.
  EXPECT_EQ(to_ansi(QStringLiteral("a€b日")), "a\x80" "b?");
  EXPECT_FALSE(fits_ansi(QStringLiteral("日")));
}

// File names use UTF-8 rather than the code page: each accented letter here becomes two bytes.
// to_path and from_path must give the same bytes and the same text.
TEST(TextConvert, FileNamesAreUtf8) {
  const QString name = QStringLiteral("/tmp/Letové záznamy/Lang.dat");
  EXPECT_EQ(file_name_bytes(name), "/tmp/Letov\xC3\xA9 z\xC3\xA1znamy/Lang.dat");
  EXPECT_EQ(file_name_text(file_name_bytes(name)), name);
  EXPECT_EQ(to_path(name).native(), file_name_bytes(name));
  EXPECT_EQ(from_path(to_path(name)), name);
}

// The value is rounded to three significant digits and then printed with `decimals` places, so
// 12.345 becomes 12.3 and prints as "12.30", and 9.996 becomes 10.0 and prints as "10.00". When
// the rounded value reaches 1000 the text takes the exponent form: 999.6 gives "1E3" and 12345
// gives "1.23E4". -0.001 rounds to zero and loses its sign, and 19 decimals throws ERangeError.
TEST(NumberText, FixedWithThreeSignificantDigits) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {12.345, 2, "12.30"},   {1.5, 1, "1.5"},       {3.14159, 2, "3.14"},
      {0.012345, 2, "0.01"},  {999.6, 2, "1E3"},     {12345, 2, "1.23E4"},
      {-4.567, 2, "-4.57"},   {-0.001, 2, "0.00"},   {0, 2, "0.00"},
      {123.456, 2, "123.00"}, {9.996, 2, "10.00"},   {4.2, 0, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fixed_to_text(c.value, c.decimals), QString(c.text));
  }
  EXPECT_THROW(fixed_to_text(1.0, 19), kvt::ERangeError);
}

// float_to_text must match the engine's own float_text for each sample. The decimal separator
// comes from the engine's format settings, so setting ',' changes float_to_text and fixed_to_text,
// the exponent form included.
TEST(NumberText, OneRoutineAndOneSettingWithTheEngine) {
  for (const double v : {0.1, 1.0 / 3.0, 1e20, -2.5e-7, 12.0}) {
    EXPECT_EQ(float_to_text(v), QString::fromStdU16String(kvt::float_text(v)));
  }
  EXPECT_EQ(float_to_text(0.5), "0.5");
  kvt::FormatSettings comma = kvt::engine_format_settings();
  comma.DecimalSeparator = u',';
  kvt::ScopedFormatSettings use(comma);
  EXPECT_EQ(format_settings().DecimalSeparator, u',');
  EXPECT_EQ(float_to_text(0.5), "0,5");
  EXPECT_EQ(fixed_to_text(12.345, 2), "12,30");
  EXPECT_EQ(fixed_to_text(4.2, 1), "4,2");
  EXPECT_EQ(fixed_to_text(-12345, 2), "-1,23E4");
}

TEST(NumberText, DateTimesAndAmounts) {
  // 2013-05-01 13:45:30 as days since 1899-12-30.
  const double moment = 41395.0 + (13 * 3600 + 45 * 60 + 30) / 86400.0;
  // The separators set here replace '/' and ':' in the format strings, so "yyyy/mm/dd" gives
  // "2013.05.01". The one-argument overload uses ShortDateFormat and appends the time only when
  // the value has a fraction, so 41395.0 gives the date alone.
  kvt::FormatSettings settings = kvt::engine_format_settings();
  settings.DateSeparator = u'.';
  settings.TimeSeparator = u':';
  settings.ShortDateFormat = u"dd/mm/yyyy";
  kvt::ScopedFormatSettings use(settings);
  struct Case {
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {"yyyy/mm/dd hh:mm:ss", "2013.05.01 13:45:30"},
      {"yyyy/mm/dd", "2013.05.01"},
      {"hh:nn:ss", "13:45:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(date_time_to_text(c.format, moment), QString(c.text));
  }
  EXPECT_EQ(date_time_to_text(moment), "01.05.2013 13:45:30");
  EXPECT_EQ(date_time_to_text(41395.0), "01.05.2013");
  // 1e9 days is outside the dates the conversion accepts, so it throws EConvertError. Currency
  // text rounds to four decimals, so 12.34567 gives "12.3457", and 1e300 throws ERangeError.
  EXPECT_THROW(date_time_to_text("yyyy", 1e9), kvt::EConvertError);
  EXPECT_EQ(currency_to_text(12.34567), "12.3457");
  EXPECT_THROW(currency_to_text(1e300), kvt::ERangeError);
}

}  // namespace
}  // namespace text_number_test
}  // namespace app
