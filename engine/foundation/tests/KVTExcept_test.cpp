/*
 * Checks the engine's text formatting, exception types and message table. format_text expands
 * printf-like directives from a list of FormatArg values. EKVTException builds its message from a
 * text, optional arguments and a code appended as " - Native error: " with at least five digits,
 * and what() gives that message in UTF-8. The platform error classes carry fixed texts and sit
 * under EIntError or EMathError. The message table is checked by its size, by chosen entries and
 * by a CRC-64 over its first 502 texts from a local bitwise routine, so any change to those texts
 * fails the test.
 */
#include "engine/foundation/KVTExcept.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvt {
namespace KVTExcept_test {
namespace {

// Converts to UTF-8 so gtest can print readable values on a mismatch.
std::string utf8(const std::u16string& s) { return utf16_to_utf8(s); }

// An unscoped enum with a fixed byte type, used to show that such a value formats as its number:
// tmSecond prints 7.
enum TestMode : std::uint8_t { tmFirst, tmSecond = 7 };

// FormatArg borrows the texts it points at, so the tables below hold only
// literals (a FormatArg is meant to live within one call).
TEST(Format, Directives) {
  // %p must print this as sixteen upper-case hex digits, zero-padded on the left.
  const void* ptr = reinterpret_cast<const void*>(std::uintptr_t{0x1234ABCD});
  struct Case {
    const char16_t* fmt;
    std::vector<FormatArg> args;
    const char16_t* expected;
  };
  // Points to note in the expected strings: %D acts as %d; %u and %x read a negative value at its
  // own width, so int8 -1 gives 255; %e writes a signed three-digit exponent while %g writes none;
  // %g turns to exponent form at 1e15 and below 0.0001; "%1:s" picks an argument by index and the
  // next plain %s continues after it; surplus arguments are ignored.
  const Case cases[] = {
      {u"plain text", {}, u"plain text"},
      {u"100%%", {}, u"100%"},
      {u"%d", {42}, u"42"},
      {u"%d", {std::int64_t{-9223372036854775807LL - 1}}, u"-9223372036854775808"},
      {u"%d", {std::uint64_t{18446744073709551615ULL}}, u"18446744073709551615"},
      {u"%.5d", {2011}, u"02011"},
      {u"%.5d", {-5}, u"-00005"},
      {u"%.5d", {123456}, u"123456"},
      {u"[%5d|%-5d]", {7, 7}, u"[    7|7    ]"},
      {u"%*d", {5, 42}, u"   42"},
      {u"%D", {3}, u"3"},
      {u"%d", {tmSecond}, u"7"},
      {u"%u", {std::int32_t{-1}}, u"4294967295"},
      {u"%u", {std::int8_t{-1}}, u"255"},
      {u"%x", {255}, u"FF"},
      {u"%.4x", {255}, u"00FF"},
      {u"%x", {std::int64_t{-1}}, u"FFFFFFFFFFFFFFFF"},
      {u"%s", {u"abc"}, u"abc"},
      {u"%.2s", {u"abc"}, u"ab"},
      {u"[%5s|%-5s]", {u"abc", u"abc"}, u"[  abc|abc  ]"},
      {u"%s", {"Caf\xE9 \x8A"}, u"Caf\u00E9 \u0160"},  // 8-bit text: Windows-1250
      {u"%s", {std::u16string_view(u"\u010Ce\u0161tina")}, u"\u010Ce\u0161tina"},
      {u"%f", {1.5}, u"1.50"},
      {u"%.3f", {2.0 / 3.0}, u"0.667"},
      {u"%.0f", {2.75L}, u"3"},
      {u"%8.1f", {-3.14}, u"    -3.1"},
      {u"%e", {1234.5}, u"1.23450000000000E+003"},
      {u"%.3e", {1234.5}, u"1.23E+003"},
      {u"%.2e", {-1e-10}, u"-1.0E-010"},
      {u"%.3e", {0.0}, u"0.00E+000"},
      {u"%g", {1e20}, u"1E20"},
      {u"%g", {1.5e-7}, u"1.5E-7"},
      {u"%g", {0.0001}, u"0.0001"},
      {u"%g", {0.00001}, u"1E-5"},
      {u"%g", {123.456}, u"123.456"},
      {u"%g", {0.1}, u"0.1"},
      {u"%g", {1e14}, u"100000000000000"},
      {u"%g", {1e15}, u"1E15"},
      {u"%g", {-2.5}, u"-2.5"},
      {u"%g", {0.0}, u"0"},
      {u"%.3g", {1234.5}, u"1.23E3"},
      {u"%g", {std::numeric_limits<double>::quiet_NaN()}, u"NAN"},
      {u"%f", {-std::numeric_limits<double>::infinity()}, u"-INF"},
      {u"%p", {ptr}, u"000000001234ABCD"},
      {u"%1:s %0:s %s", {u"a", u"b"}, u"b a b"},
      {u"%d", {1, 2, u"extra"}, u"1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.fmt));
    EXPECT_EQ(utf8(format_text(c.fmt, c.args)), utf8(c.expected));
  }
}

TEST(Format, RejectsMismatchedOrMissingArguments) {
  struct Case {
    const char16_t* fmt;
    std::vector<FormatArg> args;
  };
  // Each of these must raise EConvertError: a type that does not fit the directive, too few
  // arguments, an unknown directive, a trailing %, a width with no directive, an index past the
  // list, a non-integer or negative * width, or a width that is too large.
  const Case cases[] = {
      {u"%d", {u"text"}},        {u"%d", {1.5}},         {u"%d", {}},
      {u"%s", {5}},              {u"%f", {5}},           {u"%x", {2.0}},
      {u"%p", {5}},              {u"%s %s", {u"a"}},     {u"%q", {1}},
      {u"abc%", {1}},            {u"%5", {1}},           {u"%3:d", {1, 2}},
      {u"%*d", {u"w", 1}},       {u"%*d", {-1, 1}},      {u"%.*f", {1.0, 1.0}},
      {u"%99999999d", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.fmt));
    EXPECT_THROW(format_text(c.fmt, c.args), EConvertError);
  }
}

// Codes below five digits are zero-padded to five, and longer ones are printed whole, as 123456
// shows.
TEST(EKVTException, MessageEndsWithFiveDigitCode) {
  struct Case {
    std::int32_t code;
    const char16_t* text;
    const char* expected;
  };
  const Case cases[] = {
      {30001, u"Invalid pointer", "Invalid pointer - Native error: 30001"},
      {2011, u"x", "x - Native error: 02011"},
      {5, u"", " - Native error: 00005"},
      {123456, u"big", "big - Native error: 123456"},
      // Without arguments the text is taken as it is, placeholders included.
      {30286, u"100% %d", "100% %d - Native error: 30286"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const EKVTException e(c.code, c.text);
    EXPECT_EQ(e.NativeError(), c.code);
    EXPECT_STREQ(e.what(), c.expected);
  }
}

// When the arguments do not fit, the raw text is kept with " Arguments are invalid!" added instead
// of a throw; surplus arguments are ignored as in format_text.
TEST(EKVTException, FormatsArgumentsOrSaysTheyAreInvalid) {
  const std::u16string limit = u"Memory limit exceeded (Limit = %d bytes)";
  struct Case {
    std::vector<FormatArg> args;
    const char* expected;
  };
  const Case cases[] = {
      {{1024}, "Memory limit exceeded (Limit = 1024 bytes) - Native error: 30004"},
      {{u"1024"},
       "Memory limit exceeded (Limit = %d bytes) Arguments are invalid! - Native error: 30004"},
      {{},
       "Memory limit exceeded (Limit = %d bytes) Arguments are invalid! - Native error: 30004"},
      {{1024, 2048}, "Memory limit exceeded (Limit = 1024 bytes) - Native error: 30004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const EKVTException e(30004, limit, std::span<const FormatArg>(c.args));
    EXPECT_EQ(e.NativeError(), 30004);
    EXPECT_STREQ(e.what(), c.expected);
  }
}

// A raise inside a handler can quote the inner message, which already ends with its own code, so
// the outer text carries both codes in order.
TEST(EKVTException, WrapsAnInnerMessage) {
  try {
    try {
      RaiseKVTError(30286, u"Cannot alocate 0 bytes");
    } catch (const EKVTException& inner) {
      RaiseKVTError(30015, u"GetMem error: %s", {inner.message()});
    }
    FAIL() << "nothing raised";
  } catch (const Exception& outer) {
    // Caught through the common base, as "catch any failure" sites do.
    const auto* e = dynamic_cast<const EKVTException*>(&outer);
    // The caught object must still be the EKVTException itself, with the outer code.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->NativeError(), 30015);
    EXPECT_EQ(e->message(),
              u"GetMem error: Cannot alocate 0 bytes - Native error: 30286 - Native error: 30015");
  }
}

// Characters outside Latin-1, including one outside the basic plane, must survive formatting, and
// what() must hold the same message encoded as UTF-8.
TEST(EKVTException, WhatIsUtf8OfTheMessage) {
  const EKVTException e(10001, u"Tabulka '%s' nenalezena", {u"\u010Cty\u0159i \U0001F600"});
  EXPECT_EQ(e.message(), u"Tabulka '\u010Cty\u0159i \U0001F600' nenalezena - Native error: 10001");
  EXPECT_STREQ(e.what(),
               "Tabulka '\xC4\x8Cty\xC5\x99i \xF0\x9F\x98\x80' nenalezena - Native error: 10001");
}

// Each platform error is caught through Exception and checked for its class_name, its place under
// EIntError or EMathError, not being an EKVTException, and its fixed text.
TEST(PlatformErrors, KindsAndTexts) {
  struct Case {
    std::function<void()> raise;
    const char* class_name;
    bool int_error;
    bool math_error;
    const char* text;
  };
  const Case cases[] = {
      {[] { throw ERangeError(); }, "ERangeError", true, false, "Range check error"},
      {[] { throw EIntOverflow(); }, "EIntOverflow", true, false, "Integer overflow"},
      {[] { throw EDivByZero(); }, "EDivByZero", true, false, "Division by zero"},
      {[] { throw EInvalidOp(); }, "EInvalidOp", false, true, "Invalid floating point operation"},
      {[] { throw EZeroDivide(); }, "EZeroDivide", false, true, "Floating point division by zero"},
      {[] { throw EOverflow(); }, "EOverflow", false, true, "Floating point overflow"},
      {[] { throw EConvertError(u"'x' is not a valid integer value"); }, "EConvertError", false,
       false, "'x' is not a valid integer value"},
      {[] { throw EInvalidCast(); }, "EInvalidCast", false, false, "Invalid type cast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_name);
    try {
      c.raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.class_name(), c.class_name);
      EXPECT_EQ(dynamic_cast<const EIntError*>(&e) != nullptr, c.int_error);
      EXPECT_EQ(dynamic_cast<const EMathError*>(&e) != nullptr, c.math_error);
      EXPECT_EQ(dynamic_cast<const EKVTException*>(&e), nullptr);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// Pins the table's size and the texts at the borders between the engine's group and the ones
// appended after it.
TEST(MessageTable, HoldsTheEngineTexts) {
  EXPECT_EQ(kMessageTable.size(), 514u);
  EXPECT_EQ(kMessageTable.front(), u"Unknown Access mode: '%d'");
  EXPECT_EQ(kMessageTable[501], u"Cannot open database '%s'");
  // The dataset framework's own texts and the components' follow the
  // engine's.
  EXPECT_EQ(kMessageTable[502], u"Cannot perform this operation on a closed dataset");
  EXPECT_EQ(kMessageTable[503], u"No index for fields '%s'");
  EXPECT_EQ(kMessageTable[504], u"List index out of bounds (%d)");
  EXPECT_EQ(kMessageTable[505], u"Error - database '%s' needs recovery, open it once");
  EXPECT_EQ(kMessageTable[506], u"Cannot perform this operation on an empty dataset");
  EXPECT_EQ(kMessageTable[507], u"Record not found");
  EXPECT_EQ(kMessageTable[508], u"Field '%s' cannot be modified");
  EXPECT_EQ(kMessageTable[509], u"Parameter '%s' not found");
  // Then the program's database services'.
  EXPECT_EQ(kMessageTable[512], u"Error - '%s' is not the service table name of a model");
  EXPECT_EQ(kMessageTable.back(), u"Error - output file '%s' is the database file itself");
  for (const char16_t* text : {u"Invalid pointer", u"Memory limit exceeded (Limit = %d bytes)",
                               u"Cannot alocate 0 bytes", u"Invalid capacity = $d",
                               u"Error - cannot convert BLOB value \"%s\", format = %d",
                               u"Error loading stored functions: \r\n%s"}) {
    SCOPED_TRACE(utf8(text));
    EXPECT_TRUE(is_message_text(text));
  }
  EXPECT_FALSE(is_message_text(u"Invalid pointer."));
  // No entry in the table may be empty.
  for (const auto text : kMessageTable) EXPECT_FALSE(text.empty());
}

// CRC-64/XZ (reflected polynomial 0x42F0E1EBA9EA3693, all-ones start and
// final inversion), bit by bit: slow, short and independent of the CRC unit.
std::uint64_t crc64_xz(std::uint64_t crc, const std::vector<std::uint8_t>& bytes) {
  // Inverting on entry and on return gives the all-ones start and the final inversion; the inner
  // loop shifts one bit at a time and xors in the reflected polynomial when the dropped bit is 1.
  crc = ~crc;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xC96C5795D7870F42ULL : 0);
  }
  return ~crc;
}

// The texts are shown to users and quoted by callers word for word, so every
// one of them is pinned: the digest covers the engine's 502 texts in table
// order (each as UTF-16LE code units followed by one zero unit), and any
// edit, reordering, insertion or removal changes it; the texts appended
// after them are spelled out in HoldsTheEngineTexts. The two texts below are spelled out
// because they were once reworded by mistake.
TEST(MessageTable, EveryTextIsPinned) {
  const std::string check = "123456789";
  // The standard check input for CRC-64/XZ: matching its published check value proves the helper
  // right before it is used on the table.
  EXPECT_EQ(crc64_xz(0, {check.begin(), check.end()}), 0x995DC9BBDF1939FAULL);

  std::vector<std::uint8_t> bytes;
  // Each text goes in as UTF-16LE, low byte first, then a zero unit, which is the layout the
  // pinned digest covers.
  for (const std::u16string_view text : std::span(kMessageTable).first(502)) {
    for (const char16_t unit : text) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
  }
  // The byte count pins the total length apart from the digest; the 502 terminators account for
  // 1004 of the 59080 bytes.
  EXPECT_EQ(bytes.size(), 59080u);
  EXPECT_EQ(crc64_xz(0, bytes), 0xF65EECD496D0C63DULL);

  EXPECT_EQ(kMessageTable[59], u"Sort specification expected, but '%s' found at line %d, column %d");
  EXPECT_EQ(kMessageTable[451],
            u"Error checking constraint foreign key '%s' in table '%s' - invalid column "
            u"specification, column index = %d, column object id = %d");
}

}  // namespace
}  // namespace KVTExcept_test
}  // namespace kvt
