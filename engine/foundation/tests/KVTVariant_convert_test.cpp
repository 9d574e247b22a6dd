// Conversions between the value types, the common-type rule and the text
// forms under two sets of format settings.
#include <cmath>
#include <cstring>
#include <string_view>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/value_text.h"
#include "platform/core/date_time.h"

namespace kvt {
namespace KVTVariant_convert_test {
namespace {

template <typename I>
std::int64_t load_int(const void* p) {
  I v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// '.' with ISO dates, and ',' with day-first dates and a 12-hour clock.
FormatSettings dot_settings() {
  // Starts from the default settings and overrides only these fields. The '/' in a date format is
  // written as DateSeparator, so "yyyy/mm/dd" gives "2024-02-29".
  FormatSettings s;
  s.DecimalSeparator = u'.';
  s.DateSeparator = u'-';
  s.ShortDateFormat = u"yyyy/mm/dd";
  s.LongTimeFormat = u"hh:nn:ss";
  return s;
}
// Under these settings a date-time is written as "29.2.2024 1:05:09 odp.", as DateAndTimeTexts
// checks: day and month without leading zeros, and the AM/PM strings taken from the settings.
FormatSettings comma_settings() {
  FormatSettings s;
  s.DecimalSeparator = u',';
  s.DateSeparator = u'.';
  s.ShortDateFormat = u"d/m/yyyy";
  s.LongTimeFormat = u"h:nn:ss ampm";
  s.TimeAMString = u"dop.";
  s.TimePMString = u"odp.";
  return s;
}

// Returns the text of the Exception that f raises, or an empty string if f returns normally;
// exceptions of other types propagate.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return {};
}

// Each case casts a value to a type and reads the result back as text (or
// expects an error code).
TEST(KVTVariantConvert, CastTable) {
  // Dot settings for the whole table fix the text results, for example dates as "2024-02-29" and
  // fractions with '.'.
  ScopedFormatSettings settings(dot_settings());
  // A row expects either a successful cast, read back through AsString, or an error code; error is
  // 0 for success rows.
  struct Case {
    const char* what;
    void (*fill)(TKVTVariant&);
    TKVTBaseFieldType to;
    const char* expected;  // AsString of the result
    std::int32_t error;    // or the error
  };
  // Rules the rows show: integer texts may start with blanks and use '$' or '0x' hex, but a
  // trailing blank or a fraction fails with 30051. Doubles become integers by dropping the
  // fraction, so 2.5 gives 2 and -2.5 gives -2. Currency keeps four decimals, so 1.23455 gives
  // 1.2346. "tRuE" and "1" read as True, "yes" as False. Values out of range fail with 30051, and
  // pairs with no conversion fail with 30052.
  const Case cases[] = {
      {"text to int", [](TKVTVariant& v) { v.SetAsString("12"); }, bftSignedInt32, "12", 0},
      {"text with blanks before", [](TKVTVariant& v) { v.SetAsString("  -7"); }, bftSignedInt8, "-7", 0},
      {"hex text", [](TKVTVariant& v) { v.SetAsString("$ff"); }, bftSignedInt32, "255", 0},
      {"0x text", [](TKVTVariant& v) { v.SetAsString("-0x10"); }, bftSignedInt64, "-16", 0},
      {"trailing blank", [](TKVTVariant& v) { v.SetAsString("12 "); }, bftSignedInt32, "", 30051},
      {"fraction to int", [](TKVTVariant& v) { v.SetAsString("12.5"); }, bftSignedInt32, "", 30051},
      {"3e9 to cardinal", [](TKVTVariant& v) { v.SetAsString("3000000000"); }, bftUnsignedInt32, "3000000000", 0},
      {"int64 text", [](TKVTVariant& v) { v.SetAsString("-9223372036854775808"); }, bftSignedInt64, "-9223372036854775808", 0},
      {"int64 text beyond", [](TKVTVariant& v) { v.SetAsString("9223372036854775808"); }, bftSignedInt64, "", 30051},
      {"text 1.5 to double", [](TKVTVariant& v) { v.SetAsString("1.5"); }, bftDouble, "1.5", 0},
      {"text to single overflow", [](TKVTVariant& v) { v.SetAsString("1e39"); }, bftSingle, "", 30051},
      {"text underflow", [](TKVTVariant& v) { v.SetAsString("1e-5000"); }, bftExtended, "0", 0},
      {"text true", [](TKVTVariant& v) { v.SetAsString("tRuE"); }, bftLogical, "True", 0},
      {"text 1", [](TKVTVariant& v) { v.SetAsString("1"); }, bftLogical, "True", 0},
      {"text yes", [](TKVTVariant& v) { v.SetAsString("yes"); }, bftLogical, "False", 0},
      {"text to currency", [](TKVTVariant& v) { v.SetAsString("1.23455"); }, bftCurrency, "1.2346", 0},
      {"text to date", [](TKVTVariant& v) { v.SetAsString("2024-02-29"); }, bftDate, "2024-02-29", 0},
      {"impossible date", [](TKVTVariant& v) { v.SetAsString("2023-02-29"); }, bftDate, "", 30051},
      {"text to time", [](TKVTVariant& v) { v.SetAsString("13:05:09.250"); }, bftTime, "13:05:09", 0},
      {"text to datetime", [](TKVTVariant& v) { v.SetAsString("2024-02-29 13:05"); }, bftDateTime, "2024-02-29 13:05:00", 0},
      {"int -1 to byte", [](TKVTVariant& v) { v.SetAsInteger(-1); }, bftUnsignedInt8, "", 30051},
      {"int 300 to byte", [](TKVTVariant& v) { v.SetAsInteger(300); }, bftUnsignedInt8, "", 30051},
      {"word 300 to byte", [](TKVTVariant& v) { v.SetAsWord(300); }, bftUnsignedInt8, "", 30051},
      {"int64 to int32", [](TKVTVariant& v) { v.SetAsInt64(1LL << 31); }, bftSignedInt32, "", 30051},
      {"int64 to int32 at its floor", [](TKVTVariant& v) { v.SetAsInt64(-(1LL << 31)); }, bftSignedInt32, "-2147483648", 0},
      {"int64 to word at its top", [](TKVTVariant& v) { v.SetAsInt64(65535); }, bftUnsignedInt16, "65535", 0},
      {"int -1 to cardinal", [](TKVTVariant& v) { v.SetAsInteger(-1); }, bftUnsignedInt32, "", 30051},
      {"cardinal to int32 beyond", [](TKVTVariant& v) { v.SetAsCardinal(2147483648u); }, bftSignedInt32, "", 30051},
      {"int64 to date", [](TKVTVariant& v) { v.SetAsInt64(1LL << 40); }, bftDate, "", 30051},
      {"cardinal to int64", [](TKVTVariant& v) { v.SetAsCardinal(4294967295u); }, bftSignedInt64, "4294967295", 0},
      {"int to datetime", [](TKVTVariant& v) { v.SetAsInteger(738945); }, bftDateTime, "2024-02-29", 0},
      {"double 2.5 to int", [](TKVTVariant& v) { v.SetAsDouble(2.5); }, bftSignedInt32, "2", 0},
      {"double -2.5 to int", [](TKVTVariant& v) { v.SetAsDouble(-2.5); }, bftSignedInt32, "-2", 0},
      {"double 1e10 to int", [](TKVTVariant& v) { v.SetAsDouble(1e10); }, bftSignedInt32, "", 30051},
      {"NaN to int", [](TKVTVariant& v) { v.SetAsDouble(std::nan("")); }, bftSignedInt64, "", 30051},
      {"NaN to logical", [](TKVTVariant& v) { v.SetAsDouble(std::nan("")); }, bftLogical, "False", 0},
      {"double to single overflow", [](TKVTVariant& v) { v.SetAsDouble(1e300); }, bftSingle, "", 30051},
      {"double to time rounds", [](TKVTVariant& v) { v.SetAsDouble(1500.5); }, bftTime, "00:00:01", 0},
      {"double to datetime", [](TKVTVariant& v) { v.SetAsDouble(738945.75); }, bftDateTime, "2024-02-29 18:00:00", 0},
      {"currency to date", [](TKVTVariant& v) { v.SetAsCurrency(1); }, bftDate, "", 30052},
      {"currency to int", [](TKVTVariant& v) { v.SetAsCurrency(7.9); }, bftSignedInt16, "7", 0},
      {"date to double", [](TKVTVariant& v) { v.SetAsKVTDate(693594); }, bftDouble, "693594", 0},
      {"date to time", [](TKVTVariant& v) { v.SetAsKVTDate(86400001); }, bftTime, "00:00:00", 0},
      {"null date to text", [](TKVTVariant& v) { v.SetAsKVTDate(kKVTNullDate); }, bftVarchar, "", 30052},
      {"no time to text", [](TKVTVariant& v) { v.SetAsKVTTime(-1); }, bftVarchar, "", 30052},
      {"date outside 1..9999", [](TKVTVariant& v) { v.SetAsKVTDate(0); }, bftVarchar, "", 30051},
      {"date to int8", [](TKVTVariant& v) { v.SetAsKVTDate(693594); }, bftSignedInt8, "", 30051},
      {"logical to int", [](TKVTVariant& v) { v.SetAsBoolean(true); }, bftSignedInt32, "1", 0},
      {"logical to date", [](TKVTVariant& v) { v.SetAsBoolean(true); }, bftDate, "", 30052},
      {"logical to currency", [](TKVTVariant& v) { v.SetAsBoolean(true); }, bftCurrency, "", 30052},
      {"int to blob", [](TKVTVariant& v) { v.SetAsInteger(1); }, bftBlob, "", 30052},
      {"bytes to int", [](TKVTVariant& v) { v.SetData("\x01", 1, bftBytes, true, false); }, bftSignedInt32, "", 30052},
      {"to unknown", [](TKVTVariant& v) { v.SetAsInteger(1); }, bftUnknown, "", 30052},
  };
  // Error rows check only the code; the value is not read afterwards.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTVariant v;
    c.fill(v);
    if (c.error != 0) {
      EXPECT_KVT_ERROR(v.Cast(c.to), c.error);
      continue;
    }
    // On success the variant takes the target type, and its text is checked under the dot
    // settings.
    ASSERT_NO_THROW(v.Cast(c.to));
    EXPECT_EQ(v.DataType(), c.to);
    EXPECT_EQ(v.AsString(), c.expected);
  }
}

// A failed Cast names both types by their engine names and leaves the value and its type as they
// were.
TEST(KVTVariantConvert, CastErrorNamesBothTypesAndKeepsTheValue) {
  TKVTVariant v;
  v.SetAsString("12.5");
  const std::string m = message_of([&] { v.Cast(bftSignedInt32); });
  EXPECT_NE(m.find("Cannot cast from 'STRING' to 'INTEGER'"), std::string::npos) << m;
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.AsString(), "12.5");
  // The type setter turns the failure into a null of the new type.
  v.SetDataType(bftSignedInt32);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
}

// A value converted again and again reuses its bytes: each result is whole,
// whether it grows past the inline bytes or shrinks back, a failed
// conversion leaves a null value of the type, and a text taken from the
// value's own bytes is copied before they are written.
TEST(KVTVariantConvert, RepeatedSettersGiveWholeResults) {
  // A typed null keeps its type: each setter below converts into VARCHAR text instead of retyping
  // the value.
  TKVTVariant text(bftVarchar);
  text.SetAsInt64(INT64_MIN);
  EXPECT_EQ(text.AsString(), "-9223372036854775808");
  text.SetAsInteger(7);
  EXPECT_EQ(text.AsString(), "7");
  // The size is 2, "7" and its terminator, after the longer int64 text, so the bytes shrink with
  // the value.
  EXPECT_EQ(text.DataSize(), 2);
  text.SetAsInt64(123456789012345678);
  EXPECT_EQ(text.AsString(), "123456789012345678");
  text.SetAsDouble(1.5);
  EXPECT_EQ(text.AsString(), "1.5");
  EXPECT_EQ(text.DataType(), bftVarchar);
  text.SetAsString("a text longer than the inline bytes");
  // The new text is a 20-character slice of the value's own bytes, starting at offset 2. The
  // expected "text longer than the" shows that the source is copied before it is overwritten.
  text.SetAsString(std::string_view(reinterpret_cast<const char*>(text.PData()) + 2, 20));
  EXPECT_EQ(text.AsString(), "text longer than the");

  // An INTEGER-typed value parses the text it is given.
  TKVTVariant number(bftSignedInt32);
  number.SetAsString("42");
  EXPECT_EQ(number.AsInteger(), 42);
  // Unreadable text fails with 30051 and leaves a null that keeps its INTEGER type, ready for the
  // next setter.
  EXPECT_KVT_ERROR(number.SetAsString("forty"), 30051);
  EXPECT_TRUE(number.IsNull());
  EXPECT_EQ(number.DataType(), bftSignedInt32);
  number.SetAsString("-7");
  EXPECT_EQ(number.AsInteger(), -7);
  // INT64_MAX does not fit the 32-bit type, so the setter throws and the value becomes null.
  EXPECT_THROW(number.SetAsInt64(INT64_MAX), Exception);
  EXPECT_TRUE(number.IsNull());
}

// The setters' direct paths between integers and 8-bit texts give what the
// general conversion gives: the same value or the same error, the same
// text and size, also for a value whose bytes are reused.
TEST(KVTVariantConvert, IntegerTextSettersAgreeWithTheGeneralConversion) {
  // The texts straddle the int32 and int64 limits and include long runs of leading zeros, signs,
  // blanks, fractions and hex prefixes. Some carry zero bytes inside, as string_views with
  // explicit sizes.
  const std::string_view texts[] = {
      "0", "-0", "7", "-7", "0042", "2147483647", "-2147483648", "2147483648", "-2147483649",
      "123456789012345678", "-123456789012345678", "1234567890123456789",
      "9223372036854775807", "-9223372036854775808", "9223372036854775808",
      "000000000000000000001", "000000002147483647", "999999999999999999", " 5", "5 ", "+5", "-", "--5", "5a", "1.5", "$1F", "0x1F",
      std::string_view("12\0x", 4), std::string_view("\0" "5", 2), std::string_view("-\0" "5", 3)};
  // Each target type gets a fresh value per text and one value reused across all texts, so that
  // leftovers in reused bytes would show.
  for (const TKVTBaseFieldType type : {bftSignedInt32, bftSignedInt64}) {
    TKVTVariant reused(type);
    for (const std::string_view text : texts) {
      SCOPED_TRACE(std::string(text) + " into type " + std::to_string(type));
      std::int64_t want = 0;
      // The reference is ConvertValue on the text as VARCHAR: either its error code, or its result
      // read at the target's width.
      const std::int32_t want_error = test::code_of([&] {
        std::int32_t size = 0;
        const EngineBuffer b =
            ConvertValue(text.data(), static_cast<std::int32_t>(text.size()), bftVarchar, type, size);
        want = type == bftSignedInt32 ? load_int<std::int32_t>(b.get()) : load_int<std::int64_t>(b.get());
      });
      TKVTVariant fresh(type);
      // Both variants must raise the same error code as the reference; the value is compared only
      // when there is no error.
      for (TKVTVariant* v : {&fresh, &reused}) {
        const std::int32_t error = test::code_of([&] { v->SetAsString(text); });
        ASSERT_EQ(error, want_error);
        if (error == 0) {
          EXPECT_EQ(v->DataType(), type);
          EXPECT_EQ(v->AsInt64(), want);
        }
      }
    }
  }
  // The numbers sit where the count of digits changes (9/10, 99/100, 999999999/1000000000) and at
  // the int32 limits, where the text length and size change.
  const std::int32_t numbers[] = {INT32_MIN, -1000000000, -999999999, -1000000, -10, -1, 0, 9,
                                  10, 99, 100, 99999, 9999999, 10000000, 999999999, 1000000000,
                                  INT32_MAX};
  for (const TKVTBaseFieldType type : {bftVarchar, bftChar}) {
    TKVTVariant reused(type);
    // reused starts with a text longer than any number's, so each integer must shrink it.
    reused.SetAsString("a text longer than the inline bytes");
    for (const std::int32_t x : numbers) {
      SCOPED_TRACE(std::to_string(x));
      std::int32_t size = 0;
      const EngineBuffer b = ConvertValue(&x, 4, bftSignedInt32, type, size);
      TKVTVariant fresh(type);
      // fresh appears twice, so its second write goes over a number's text written in the first.
      for (TKVTVariant* v : {&fresh, &reused, &fresh}) {
        v->SetAsInteger(x);
        EXPECT_EQ(v->DataType(), type);
        // The size must match ConvertValue's count, and the text must match its bytes read up to
        // the first zero.
        EXPECT_EQ(v->DataSize(), size);
        EXPECT_EQ(v->AsString(), std::string(reinterpret_cast<const char*>(b.get())));
      }
    }
  }
}

// Date and time formats written token by token, under the default settings
// (0) and under other separators and AM/PM texts (1), at five moments:
// 2024-02-29 13:05:09.007, 0001-01-01 00:00, 9999-12-31 23:59:59.999,
// 2024-02-29 00:30 and 2024-02-29 12:00.
TEST(KVTVariantConvert, DateTimeFormatTokens) {
  // A row gives the settings (0 for defaults, 1 for other), a format, and the expected text at
  // each of the five moments in order.
  struct Case {
    int settings;
    const char16_t* format;
    const char16_t* want[5];
  };
  // The rows show: ':' writes TimeSeparator and '/' writes DateSeparator. "m" right after an hour
  // token means minutes, otherwise month, so "hnm" gives 13, 5, 2. "ampm" writes the settings'
  // strings, while "AM/PM", "am/pm" and "a/p" write their own letter case. With any of these,
  // hours 0 and 12 both show as 12. Quoted text is copied, and a lone "a" or "A" is literal.
  const Case cases[] = {
      {0, u"yyyy/mm/dd", {u"2024-02-29", u"0001-01-01", u"9999-12-31", u"2024-02-29", u"2024-02-29"}},
      {0, u"d/m/yy", {u"29-2-24", u"1-1-01", u"31-12-99", u"29-2-24", u"29-2-24"}},
      {0, u"dd mmm yyyy", {u"29 Feb 2024", u"01 Jan 0001", u"31 Dec 9999", u"29 Feb 2024", u"29 Feb 2024"}},
      {0, u"dddd", {u"29", u"01", u"31", u"29", u"29"}},
      {0, u"mmmm d, yyyy", {u"February 29, 2024", u"January 1, 0001", u"December 31, 9999", u"February 29, 2024", u"February 29, 2024"}},
      {0, u"hh:nn:ss.zzz", {u"13:05:09.007", u"00:00:00.000", u"23:59:59.999", u"00:30:00.000", u"12:00:00.000"}},
      {0, u"h:mm:ss ampm", {u"1:05:09 PM", u"12:00:00 AM", u"11:59:59 PM", u"12:30:00 AM", u"12:00:00 PM"}},
      {0, u"h:m a/p", {u"1:5 p", u"12:0 a", u"11:59 p", u"12:30 a", u"12:0 p"}},
      {0, u"H:MM AM/PM", {u"1:05 PM", u"12:00 AM", u"11:59 PM", u"12:30 AM", u"12:00 PM"}},
      {0, u"hh:nn am/pm", {u"01:05 pm", u"12:00 am", u"11:59 pm", u"12:30 am", u"12:00 pm"}},
      {0, u"'at' hh \"o'clock\" z", {u"at 13 o'clock 7", u"at 00 o'clock 0", u"at 23 o'clock 999", u"at 00 o'clock 0", u"at 12 o'clock 0"}},
      {0, u"yyyy-mm-ddThh:nn:ss", {u"2024-02-29T13:05:09", u"0001-01-01T00:00:00", u"9999-12-31T23:59:59", u"2024-02-29T00:30:00", u"2024-02-29T12:00:00"}},
      {0, u"y yy yyy yyyyy", {u"24 24 2024 2024", u"01 01 0001 0001", u"99 99 9999 9999", u"24 24 2024 2024", u"24 24 2024 2024"}},
      {0, u"hh/mm", {u"13-05", u"00-00", u"23-59", u"00-30", u"12-00"}},
      {0, u"hh mm", {u"13 05", u"00 00", u"23 59", u"00 30", u"12 00"}},
      {0, u"ampmx", {u"PMx", u"AMx", u"PMx", u"AMx", u"PMx"}},
      {0, u"A/", {u"A-", u"A-", u"A-", u"A-", u"A-"}},
      {0, u"a", {u"a", u"a", u"a", u"a", u"a"}},
      {0, u"yyyy 'abc", {u"2024 abc", u"0001 abc", u"9999 abc", u"2024 abc", u"2024 abc"}},
      {0, u"", {u"", u"", u"", u"", u""}},
      {0, u"m/hh:mm:ss/mm", {u"2-13:05:09-02", u"1-00:00:00-01", u"12-23:59:59-12", u"2-00:30:00-02", u"2-12:00:00-02"}},
      {0, u"hnm", {u"1352", u"001", u"235912", u"0302", u"1202"}},
      {0, u"AmPm hh", {u"PM 01", u"AM 12", u"PM 11", u"AM 12", u"PM 12"}},
      {1, u"yyyy/mm/dd", {u"2024.02.29", u"0001.01.01", u"9999.12.31", u"2024.02.29", u"2024.02.29"}},
      {1, u"d/m/yy", {u"29.2.24", u"1.1.01", u"31.12.99", u"29.2.24", u"29.2.24"}},
      {1, u"dd mmm yyyy", {u"29 Feb 2024", u"01 Jan 0001", u"31 Dec 9999", u"29 Feb 2024", u"29 Feb 2024"}},
      {1, u"dddd", {u"29", u"01", u"31", u"29", u"29"}},
      {1, u"mmmm d, yyyy", {u"February 29, 2024", u"January 1, 0001", u"December 31, 9999", u"February 29, 2024", u"February 29, 2024"}},
      {1, u"hh:nn:ss.zzz", {u"13_05_09.007", u"00_00_00.000", u"23_59_59.999", u"00_30_00.000", u"12_00_00.000"}},
      {1, u"h:mm:ss ampm", {u"1_05_09 nachm.", u"12_00_00 vorm.", u"11_59_59 nachm.", u"12_30_00 vorm.", u"12_00_00 nachm."}},
      {1, u"h:m a/p", {u"1_5 p", u"12_0 a", u"11_59 p", u"12_30 a", u"12_0 p"}},
      {1, u"H:MM AM/PM", {u"1_05 PM", u"12_00 AM", u"11_59 PM", u"12_30 AM", u"12_00 PM"}},
      {1, u"hh:nn am/pm", {u"01_05 pm", u"12_00 am", u"11_59 pm", u"12_30 am", u"12_00 pm"}},
      {1, u"'at' hh \"o'clock\" z", {u"at 13 o'clock 7", u"at 00 o'clock 0", u"at 23 o'clock 999", u"at 00 o'clock 0", u"at 12 o'clock 0"}},
      {1, u"yyyy-mm-ddThh:nn:ss", {u"2024-02-29T13_05_09", u"0001-01-01T00_00_00", u"9999-12-31T23_59_59", u"2024-02-29T00_30_00", u"2024-02-29T12_00_00"}},
      {1, u"y yy yyy yyyyy", {u"24 24 2024 2024", u"01 01 0001 0001", u"99 99 9999 9999", u"24 24 2024 2024", u"24 24 2024 2024"}},
      {1, u"hh/mm", {u"13.05", u"00.00", u"23.59", u"00.30", u"12.00"}},
      {1, u"hh mm", {u"13 05", u"00 00", u"23 59", u"00 30", u"12 00"}},
      {1, u"ampmx", {u"nachm.x", u"vorm.x", u"nachm.x", u"vorm.x", u"nachm.x"}},
      {1, u"A/", {u"A.", u"A.", u"A.", u"A.", u"A."}},
      {1, u"a", {u"a", u"a", u"a", u"a", u"a"}},
      {1, u"yyyy 'abc", {u"2024 abc", u"0001 abc", u"9999 abc", u"2024 abc", u"2024 abc"}},
      {1, u"", {u"", u"", u"", u"", u""}},
      {1, u"m/hh:mm:ss/mm", {u"2.13_05_09.02", u"1.00_00_00.01", u"12.23_59_59.12", u"2.00_30_00.02", u"2.12_00_00.02"}},
      {1, u"hnm", {u"1352", u"001", u"235912", u"0302", u"1202"}},
      {1, u"AmPm hh", {u"nachm. 01", u"vorm. 12", u"nachm. 11", u"vorm. 12", u"nachm. 12"}},
  };
  // Day and milliseconds: 47109007 = 13 h (46800000) + 5 min (300000) + 9007 ms, 1800000 ms is
  // 00:30, and 43200000 ms is 12:00.
  const DayMoment moments[] = {{738945, 47109007}, {1, 0}, {3652059, 86399999}, {738945, 1800000},
                               {738945, 43200000}};
  // other changes only the separators and the AM/PM strings, so month names stay as in the
  // defaults.
  FormatSettings other;
  other.DateSeparator = u'.';
  other.TimeSeparator = u'_';
  other.TimeAMString = u"vorm.";
  other.TimePMString = u"nachm.";
  for (const Case& c : cases) {
    // With default settings the date separator comes out as '-' and the time separator as ':', as
    // the settings-0 rows expect.
    ScopedFormatSettings scoped(c.settings == 0 ? FormatSettings{} : other);
    for (std::size_t k = 0; k < std::size(moments); ++k) {
      const TDateTime value = encode_date_time(moments[k].day, moments[k].ms);
      // Twice: the second run reads the format the first one kept.
      for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(format_date_time_text(c.format, value), c.want[k])
            << c.settings << " " << std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format)) << " " << k;
      }
    }
  }
}

// A date cast to date-time has Time -1, so a day alone carries no time of day.
TEST(KVTVariantConvert, DateTimeNumbers) {
  TKVTVariant d;
  d.SetAsKVTDate(693594);
  d.Cast(bftDateTime);
  EXPECT_EQ(d.AsKVTDateTime(), (TKVTDateTime{693594, -1}));
  // As a number, a date-time is the day plus the fraction of the day: 12:00 is 0.5, so every
  // floating type and currency read 693594.5.
  for (const TKVTBaseFieldType t : {bftDouble, bftExtended, bftCurrency}) {
    SCOPED_TRACE(static_cast<int>(t));
    TKVTVariant v;
    v.SetAsKVTDateTime({693594, 43200000});
    v.Cast(t);
    EXPECT_EQ(v.AsDouble(), 693594.5);
  }
  // Single and extended truncate to the millisecond, double rounds.
  TKVTVariant e;
  // 1.9999999 ms expressed as a fraction of a day: extended gives time 1, double gives 2.
  e.SetAsExtended(1.9999999L / 86400000);
  e.Cast(bftDateTime);
  EXPECT_EQ(e.AsKVTDateTime().Time, 1);
  TKVTVariant f;
  f.SetAsDouble(1.9999999 / 86400000);
  f.Cast(bftDateTime);
  EXPECT_EQ(f.AsKVTDateTime().Time, 2);
}

// A text cast to a character large object keeps its terminating zero as data: 3 bytes for "ab".
TEST(KVTVariantConvert, TextToClobKeepsItsTerminator) {
  TKVTVariant v;
  v.SetAsString("ab");
  v.Cast(bftClob);
  EXPECT_TRUE(v.IsBlob());
  EXPECT_EQ(v.AsString(), std::string("ab\0", 3));
}

// A cast between 8-bit text types reuses the same bytes; PData is unchanged.
TEST(KVTVariantConvert, SameWidthTextCastKeepsTheBytes) {
  TKVTVariant v;
  v.SetAsString("abc");
  const std::byte* p = v.PData();
  v.Cast(bftChar);
  EXPECT_EQ(v.DataType(), bftChar);
  EXPECT_EQ(v.PData(), p);
  // A null value only changes its type.
  TKVTVariant n(bftVarchar);
  n.Cast(bftDate);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.DataType(), bftDate);
}

// Texts keep every character in the width the target holds.
TEST(KVTVariantConvert, TextWidths) {
  // Casting wide text to a wide character large object adds a terminator unit as data; casting
  // back to wide VARCHAR drops it.
  TKVTVariant w;
  w.SetAsWideString(u"a\u4E2D");  // a character without a byte in 1250
  w.Cast(bftWideClob);
  EXPECT_EQ(w.AsWideString(), std::u16string(u"a\u4E2D\0", 3));
  w.Cast(bftWideVarchar);
  EXPECT_EQ(w.AsWideString(), u"a\u4E2D");

  TKVTVariant a;
  a.SetAsString("\xE8" "au");  // "čau" in Windows-1250
  a.Cast(bftWideClob);
  // 8 bytes: three UTF-16 units plus the terminator, at 2 bytes each.
  EXPECT_EQ(a.DataSize(), 8);
  a.Cast(bftWideVarchar);
  EXPECT_EQ(a.AsWideString(), u"\u010Dau");
  a.Cast(bftVarchar);
  EXPECT_EQ(a.AsString(), "\xE8" "au");
  // Narrowing a character the code page lacks gives '?'.
  TKVTVariant x;
  x.SetAsWideString(u"\u4E2D");
  // The 8-bit text holds '?' for the character.
  x.Cast(bftVarchar);
  EXPECT_EQ(x.AsString(), "?");
}

// Narrowing happens only when every character has a byte in the code page. WideVarchar and
// WideChar then become bftChar, and WideClob becomes bftClob; otherwise the type stays wide.
TEST(KVTVariantConvert, NarrowsWideTextsTheCodePageCanHold) {
  struct Case {
    std::u16string text;
    TKVTBaseFieldType type, expected;
  };
  const Case cases[] = {
      {u"abc", bftWideVarchar, bftChar},
      {u"\u010Dau", bftWideChar, bftChar},      // č is in Windows-1250
      {u"\u00E0", bftWideVarchar, bftWideVarchar},  // à is not
      {u"\u0100", bftWideVarchar, bftWideVarchar},
      {u"abc", bftWideClob, bftClob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    TKVTVariant v;
    v.SetAsWideString(c.text);
    v.Cast(c.type);
    v.ConvertWideStringToAnsiStringIfNotUnicode();
    EXPECT_EQ(v.DataType(), c.expected);
    // Only the first c.text.size() units are compared, so anything after them is not checked.
    EXPECT_EQ(v.AsWideString().substr(0, c.text.size()), c.text);
  }
}

TEST(KVTVariantConvert, UnnormalExtendedReadsAsNaN) {
  TKVTVariant v;
  // Ten bytes that the test names an unnormal extended value: they read as NaN, and converting
  // them to an integer fails with 30051.
  const unsigned char unnormal[10] = {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F};
  v.SetData(unnormal, 10, bftExtended, true, false);
  EXPECT_TRUE(std::isnan(v.AsExtended()));
  EXPECT_KVT_ERROR(v.AsInteger(), 30051);
}

// --- common type --------------------------------------------------------------------------

TEST(KVTVariantConvert, CommonType) {
  // Each pair is checked in both orders. Signed beside unsigned widens to the next signed type
  // that holds both, for example int32 with uint32 giving int64. Currency wins over double, and a
  // date wins over text. A pair with no common type gives bftUnknown.
  struct Case {
    TKVTBaseFieldType a, b, expected;
  };
  const Case cases[] = {
      {bftSignedInt8, bftUnsignedInt8, bftSignedInt16},
      {bftSignedInt8, bftUnsignedInt16, bftSignedInt32},
      {bftSignedInt16, bftUnsignedInt32, bftSignedInt64},
      {bftSignedInt32, bftUnsignedInt32, bftSignedInt64},
      {bftCurrency, bftSignedInt32, bftCurrency},
      {bftCurrency, bftDouble, bftCurrency},
      {bftSignedInt32, bftVarchar, bftVarchar},
      {bftVarchar, bftDate, bftDate},
      {bftDate, bftTime, bftDateTime},
      {bftDate, bftDateTime, bftDate},
      {bftClob, bftWideVarchar, bftWideVarchar},
      {bftLogical, bftCurrency, bftUnknown},
      {bftBlob, bftVarchar, bftUnknown},
      {bftBytes, bftBytes, bftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
    EXPECT_EQ(GetCommonBaseFieldType(c.a, c.b), c.expected);
    EXPECT_EQ(GetCommonBaseFieldType(c.b, c.a), c.expected);
  }
  // Advanced types: an auto-increment integer absorbs a smallint, and shortint with byte widen to
  // smallint.
  EXPECT_EQ(GetCommonAdvancedFieldType(aftAutoIncInteger, aftSmallint), aftAutoIncInteger);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftSmallint, aftLargeint), aftLargeint);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftShortint, aftByte), aftSmallint);
  // Texts are comparable when they have the same character width, whatever their storage kind.
  EXPECT_TRUE(AreStringTypesComparable(bftChar, bftClob));
  EXPECT_FALSE(AreStringTypesComparable(bftChar, bftWideChar));
}

// Every pair with a common type converts both sides into it for values
// that fit (the table and the conversions agree).
TEST(KVTVariantConvert, EveryCommonTypeIsReachable) {
  std::mt19937 rng(7);
  // Type numbers run from 1 to kBaseFieldTypeCount - 1, over every ordered pair.
  for (int a = 1; a < kBaseFieldTypeCount; ++a) {
    for (int b = 1; b < kBaseFieldTypeCount; ++b) {
      const auto ta = static_cast<TKVTBaseFieldType>(a);
      const auto tb = static_cast<TKVTBaseFieldType>(b);
      const TKVTBaseFieldType c = GetCommonBaseFieldType(ta, tb);
      // Pairs with no common type are skipped, as are blob sources, which are never filled.
      if (c == bftUnknown || IsBlobBaseFieldType(ta)) continue;
      SCOPED_TRACE(std::to_string(a) + "," + std::to_string(b));
      TKVTVariant v(ta);
      // A small number every type can take (texts: its digits; dates: a
      // day); digits are no date text, nor a date a number's text.
      if (IsDateTimeBaseFieldType(ta) && IsStringBaseFieldType(c)) continue;
      if (IsStringBaseFieldType(ta) && IsDateTimeBaseFieldType(c)) continue;
      // The integer 1..100 is stored into the type ta by conversion, then cast to the common type.
      v.SetAsInteger(static_cast<std::int32_t>(rng() % 100 + 1));
      EXPECT_NO_THROW(v.Cast(c));
    }
  }
}

// --- text forms ---------------------------------------------------------------------------

TEST(KVTVariantConvert, FloatTexts) {
  // dot is the text under the dot settings; the comma form is derived from it by replacing each
  // '.'.
  struct Case {
    long double v;
    const char16_t* dot;
  };
  // Fifteen significant digits: 2/3 gives 0.666666666666667 and 0.1+0.2 gives 0.3. 1e15 and 1.5e-7
  // switch to exponent form, while 0.0001 and 123456789012345 stay plain.
  const Case cases[] = {
      {1.5L, u"1.5"},           {-0.25L, u"-0.25"},         {1e20L, u"1E20"},
      {1.5e-7L, u"1.5E-7"},     {0.0001L, u"0.0001"},       {123456789012345.0L, u"123456789012345"},
      {1e15L, u"1E15"},         {0.1L + 0.2L, u"0.3"},      {2.0L / 3, u"0.666666666666667"},
      {0.0L, u"0"},
  };
  for (const Case& c : cases) {
    ScopedFormatSettings dot(dot_settings());
    EXPECT_EQ(float_text(c.v), c.dot);
    ScopedFormatSettings comma(comma_settings());
    std::u16string expected = c.dot;
    for (char16_t& ch : expected) {
      if (ch == u'.') ch = u',';
    }
    EXPECT_EQ(float_text(c.v), expected);
  }
  EXPECT_EQ(float_text(std::numeric_limits<long double>::infinity()), u"INF");
  EXPECT_EQ(currency_text(-1234.56789), u"-1234.5679");
  EXPECT_EQ(currency_text(0.03125), u"0.0312");  // 312.5 units: half to even
  // Amounts too large for currency throw ERangeError instead of giving a text.
  EXPECT_THROW(currency_text(1e300), ERangeError);
}

// The general form follows the engine formatter's %.15g for every
// magnitude.
TEST(KVTVariantConvert, FloatTextIsTheFormattersGeneralForm) {
  // v is a mantissa in -10..10 scaled by 2^-70..2^69. Each value is checked both as long double
  // and after rounding to double.
  ScopedFormatSettings dot(dot_settings());
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<long double> mant(-10, 10);
  for (int i = 0; i < 3000; ++i) {
    const long double v = std::ldexp(mant(rng), static_cast<int>(rng() % 140) - 70);
    const long double d = static_cast<double>(v);
    EXPECT_EQ(float_text(v), format_text(u"%.15g", {v}));
    EXPECT_EQ(float_text(d), format_text(u"%.15g", {d}));
  }
}

// A number stored into an 8-bit text type is the code page's form of its
// UTF-16 text, and a wide text type holds that text, for every kind of
// floating-point source and decimal separator (ASCII or not), '?' standing
// for a separator the code page lacks.
TEST(KVTVariantConvert, FloatIntoTextTypesMatchesFloatText) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The values sit where the plain and exponent forms switch (near 1e-4 and 1e15), at the limits
  // of double and long double, at subnormals, at infinities and at NaN.
  const long double values[] = {
      0.0L, -0.0L, 1.0L, -1.0L, 0.1L, 0.5L, 1e-4L, 9.99999999999999e-5L, 1e-5L,
      123456789012345.0L, 999999999999999.0L, 1e15L, 999999999999999.5L, 1e16L, 1e20L,
      1e100L, -1.5e-300L, std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::lowest(),
      std::numeric_limits<long double>::max(), std::numeric_limits<long double>::min(),
      1.0L / 3, -2.0L / 3, 0.1L + 0.2L, 1.7976931348623157e308L * 10, inf, -inf,
      std::numeric_limits<double>::quiet_NaN()};
  FormatSettings middle_dot = dot_settings();
  middle_dot.DecimalSeparator = u'\u00B7';  // a byte of the code page, not ASCII
  FormatSettings no_byte = dot_settings();
  no_byte.DecimalSeparator = u'\u066B';  // no byte of the code page
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<long double> mant(-10, 10);
  std::vector<long double> all(std::begin(values), std::end(values));
  // A hundred random values scaled by 2^-200..2^199 are added to the fixed ones.
  for (int i = 0; i < 100; ++i) all.push_back(std::ldexp(mant(rng), static_cast<int>(rng() % 400) - 200));
  for (const FormatSettings& fs : {dot_settings(), comma_settings(), middle_dot, no_byte}) {
    ScopedFormatSettings scoped(fs);
    for (const long double x : all) {
      const auto d = static_cast<double>(x);
      const auto f = static_cast<float>(x);
      struct Source {
        const char* what;
        long double as_long;
        std::function<void(TKVTVariant&)> set;
      };
      // as_long holds the value each source actually stores, so float_text gives the text at that
      // source's precision.
      const Source sources[] = {
          {"double", d, [d](TKVTVariant& v) { v.SetAsDouble(d); }},
          {"single", f, [f](TKVTVariant& v) { v.SetAsSingle(f); }},
          {"extended", x, [x](TKVTVariant& v) { v.SetAsExtended(x); }},
      };
      for (const Source& src : sources) {
        SCOPED_TRACE(std::string(src.what) + " " + std::to_string(static_cast<double>(x)) + " sep " +
                     std::to_string(static_cast<int>(fs.DecimalSeparator)));
        // Wide types must hold this text as it is; 8-bit types must hold the code page's encoding
        // of it.
        const std::u16string text = float_text(src.as_long);
        for (const TKVTBaseFieldType t : {bftVarchar, bftChar, bftWideVarchar}) {
          TKVTVariant v(t);
          src.set(v);
          ASSERT_EQ(v.DataType(), t);
          if (t == bftWideVarchar) {
            EXPECT_EQ(v.AsWideString(), text);
          } else {
            EXPECT_EQ(v.AsString(), engine_code_page().encode(text));
          }
        }
      }
    }
  }
}

// Values written as text and read back are the same values, under either
// set of format settings; floating-point values are compared at the 15
// digits their text carries.
TEST(KVTVariantConvert, TextRoundTrips) {
  // A fixed seed makes each run draw the same values.
  std::mt19937_64 rng(20240611);
  for (const FormatSettings& fs : {dot_settings(), comma_settings()}) {
    ScopedFormatSettings scoped(fs);
    SCOPED_TRACE(std::string(1, static_cast<char>(fs.DecimalSeparator)));
    for (int i = 0; i < 300; ++i) {
      TKVTVariant text;
      // Integers.
      const auto n = static_cast<std::int64_t>(rng());
      TKVTVariant iv;
      iv.SetAsInt64(n);
      // Clear resets text to a null VARCHAR, so the SetAsString after it stores the text instead
      // of converting it.
      text.Clear(bftVarchar);
      text.SetAsString(iv.AsString());
      text.Cast(bftSignedInt64);
      EXPECT_EQ(text.AsInt64(), n);
      // Doubles (15 significant digits).
      const double d = std::ldexp(static_cast<double>(rng() % 1000000007) - 5e8,
                                  static_cast<int>(rng() % 200) - 100);
      TKVTVariant dv;
      dv.SetAsDouble(d);
      const std::u16string dt = dv.AsWideString();
      TKVTVariant back;
      back.SetAsWideString(dt);
      back.Cast(bftDouble);
      EXPECT_NEAR(back.AsDouble(), d, std::fabs(d) * 1e-14) << std::string(dt.begin(), dt.end());
      back.Cast(bftWideVarchar);
      // The text must be reproduced exactly: text to double to text.
      EXPECT_EQ(back.AsWideString(), dt);
      // Currency amounts of 4 decimals.
      const double c = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000000) - 1000000000000) / 10000;
      TKVTVariant cv;
      cv.SetAsCurrency(c);
      TKVTVariant cb;
      cb.SetAsString(cv.AsString());
      cb.Cast(bftCurrency);
      EXPECT_EQ(cb.AsCurrency(), c);
      // Date-times of the years 1..9999 to the second (the time formats
      // carry no milliseconds).
      const auto day = static_cast<std::int32_t>(1 + rng() % 3652059);
      const auto ms = static_cast<std::int32_t>(rng() % 86400) * 1000;
      TKVTVariant tv;
      tv.SetAsTDateTime(encode_date_time(day, ms));
      TKVTVariant tb;
      tb.SetAsString(tv.AsString());
      tb.Cast(bftDateTime);
      EXPECT_EQ(tb.AsTDateTime(), tv.AsTDateTime()) << tv.AsString();
    }
  }
}

TEST(KVTVariantConvert, DateAndTimeTexts) {
  {
    ScopedFormatSettings s(comma_settings());
    TKVTVariant v;
    // 13 h + 5 min + 9 s after midnight.
    v.SetAsKVTDateTime({738945, 13 * 3600000 + 5 * 60000 + 9000});
    EXPECT_EQ(v.AsWideString(), u"29.2.2024 1:05:09 odp.");
    v.SetAsKVTDateTime({738945, 0});
    EXPECT_EQ(v.AsWideString(), u"29.2.2024");  // midnight: no time
    TKVTVariant t(bftTime);
    t.SetAsString("12:30:00 dop.");
    // "12:30:00 dop." reads as 00:30, because 12 with the AM string is hour 0.
    EXPECT_EQ(t.AsKVTTime(), 30 * 60000);  // 12 AM is midnight
    TKVTVariant d(bftDate);
    d.SetAsString("1.3.2024");
    // 738946 is the day after 2024-02-29, so 1.3.2024 in day-first form.
    EXPECT_EQ(d.AsKVTDate(), 738946);
    TKVTVariant f(bftDouble);
    f.SetAsString("1.5");  // "." is read whatever the separator
    EXPECT_EQ(f.AsDouble(), 1.5);
    f.SetAsString("2,5");
    EXPECT_EQ(f.AsDouble(), 2.5);
    TKVTVariant c(bftCurrency);
    c.SetAsString("-3,14159");
    // The currency keeps four decimals, rounding -3.14159 to -3.1416.
    EXPECT_EQ(c.AsCurrency(), -3.1416);
  }
  ScopedFormatSettings s(dot_settings());
  // A two-digit year lies in the window around the current year.
  TKVTVariant y(bftDate);
  y.SetAsString("24-02-29");
  // The window depends on the local clock's year, so the bounds are taken at run time.
  const std::int32_t current = plat::local_now().year;
  const std::int32_t year = decode_kvt_date(y.AsKVTDate()).year;
  EXPECT_EQ(year % 100, 24);
  EXPECT_GE(year, current - 50);
  EXPECT_LT(year, current + 50);
  // Times before 1899-12-30 keep their negative time part and read back.
  TKVTVariant old;
  old.SetAsTDateTime(encode_date_time(693593, 6 * 3600000));
  // A moment before day 693594 stores its time part as negative, -6 h, yet its text shows
  // 06:00:00.
  EXPECT_EQ(old.AsKVTDateTime(), (TKVTDateTime{693593, -6 * 3600000}));
  EXPECT_EQ(old.AsString(), "1899-12-29 06:00:00");
}

}  // namespace
}  // namespace KVTVariant_convert_test
}  // namespace kvt
