#include "platform/core/utf.h"

#include <gtest/gtest.h>

namespace plat {
namespace utf_test {
namespace {

TEST(Utf, RoundTripAndMalformedInput) {
  const std::u16string text = u"a\u00E9\u010C\u20AC\U0001F600";
  EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(text)), text);
  EXPECT_EQ(utf16_to_utf8(u"\xD800x"), "\xEF\xBF\xBDx");            // lone surrogate
  EXPECT_EQ(utf8_to_utf16("\xC3"), u"\uFFFD");                      // truncated sequence
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(utf8_to_utf16("\xF5\x80\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // beyond U+10FFFF
}

}  // namespace
}  // namespace utf_test
}  // namespace plat
