/*
 * Checks both utf16_from_wide overloads against a table of UTF-32 inputs, covering BMP text,
 * surrogate pairs at both ends of the supplementary range, and U+FFFD in place of invalid values.
 */
#include "platform/hid/wide_string.h"

#include <string>

#include <gtest/gtest.h>

namespace plat {
namespace wide_string_test {
namespace {

TEST(WideString, ConvertsUtf32ToUtf16) {
  struct Case {
    const char* what;
    std::wstring in;
    std::u16string out;
  };
  const Case cases[] = {
      {"empty", L"", u""},
      {"ASCII", L"ZuMEK Logger", u"ZuMEK Logger"},
      {"BMP edges", std::wstring{0x00E9, 0x20AC, 0xD7FF, 0xE000, 0xFFFF}, u"\u00E9\u20AC\uD7FF\uE000\uFFFF"},
      {"first and last supplementary code points",
       std::wstring{0x10000, 0x10FFFF}, std::u16string{0xD800, 0xDC00, 0xDBFF, 0xDFFF}},
      {"emoji between letters", std::wstring{L'a', 0x1F600, L'b'},
       std::u16string{u'a', 0xD83D, 0xDE00, u'b'}},
      {"lone surrogates are no code points",
       std::wstring{0xD800, L'x', 0xDFFF}, std::u16string{0xFFFD, u'x', 0xFFFD}},
      {"past U+10FFFF and negative", std::wstring{0x110000, static_cast<wchar_t>(-1)},
       std::u16string{0xFFFD, 0xFFFD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16_from_wide(std::wstring_view(c.in)), c.out);
    // c_str() stops at the first zero unit, so the pointer overload sees the same text only
    // because no case contains an embedded L'\0'.
    EXPECT_EQ(utf16_from_wide(c.in.c_str()), c.out);
  }
  // A null pointer gives an empty string.
  EXPECT_EQ(utf16_from_wide(static_cast<const wchar_t*>(nullptr)), u"");
}

}  // namespace
}  // namespace wide_string_test
}  // namespace plat
