/*
 * Tests of the string helpers: per-code-point case conversion that keeps the text's length, a
 * length count bounded by the first zero or a limit, and the wipe helpers with the global switch
 * that governs them.
 */
#include "engine/foundation/string_helpers.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/wipe.h"

namespace kvt {
namespace string_helpers_test {
namespace {

TEST(CaseConversion, PerCodePointKeepingLength) {
  struct Case {
    const char16_t* text;
    const char16_t* upper;
    const char16_t* lower;
  };
  const Case cases[] = {
      {u"", u"", u""},
      {u"Table_1", u"TABLE_1", u"table_1"},
      {u"\u017Elu\u0165ou\u010Dk\u00FD K\u016F\u0148", u"\u017DLU\u0164OU\u010CK\u00DD K\u016E\u0147",
       u"\u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148"},
      {u"Stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},  // ß has no single upper case
      {u"\u00E4\u00F6\u00FC", u"\u00C4\u00D6\u00DC", u"\u00E4\u00F6\u00FC"},
      {u"\U00010428x", u"\U00010400X", u"\U00010428x"},  // Deseret: a surrogate pair
      {u"a\xD800" "b", u"A\xD800" "B", u"a\xD800" "b"},  // a lone surrogate stays
  };
  for (const Case& c : cases) {
    // The trace shows the failing case as UTF-8, so a mismatch names its input readably.
    SCOPED_TRACE(utf16_to_utf8(c.text));
    EXPECT_EQ(WideUpperCaseText(c.text), c.upper);
    EXPECT_EQ(WideLowerCaseText(c.text), c.lower);
  }
}

TEST(StrLenA, StopsAtTheFirstZeroOrTheBound) {
  EXPECT_EQ(StrLenA("abc"), 3);
  EXPECT_EQ(StrLenA(""), 0);
  EXPECT_EQ(StrLenA(nullptr), 0);
  const char buf[4] = {'a', 'b', 'c', 'd'};  // no terminator
  // No terminator within the bound, so the count stops at the bound: 4.
  EXPECT_EQ(StrLenA(buf, sizeof buf), 4u);
  EXPECT_EQ(StrLenA("ab\0cd", 5), 2u);
}

TEST(Wipe, FollowsTheSwitchUnlessForced) {
  // The switch is global, so each test resets it before and after to leave later tests the
  // default.
  EngineWipeEnabled.reset_for_testing();
  EXPECT_TRUE(should_wipe(false));
  EXPECT_FALSE(should_wipe(true));
  EngineWipeEnabled = true;
  EXPECT_TRUE(should_wipe(true));
  EngineWipeEnabled.reset_for_testing();
}

TEST(Wipe, OverwritesTheWholeBuffer) {
  // A shorter text left in a longer buffer: the old tail is wiped too.
  std::string s(40, 'x');
  s = "short";
  // The check below expects at least 40 characters of 0xFF, so wiping reaches the old tail beyond
  // "short".
  wipe_string(s);
  EXPECT_GE(s.size(), 40u);
  for (char ch : s) ASSERT_EQ(static_cast<unsigned char>(ch), 0xFF);

  std::u16string w = u"password";
  wipe_string(w);
  for (char16_t ch : w) ASSERT_EQ(ch, 0xFFFF);

  // Both wipe-and-free calls must leave an empty string, whatever their flag.
  WipeAndFreeAnsiString(s, false);
  EXPECT_TRUE(s.empty());
  WipeAndFreeWideString(w, true);
  EXPECT_TRUE(w.empty());

  char buf[8] = "secret!";
  secure_fill(buf, sizeof buf, 0xFF);
  for (char ch : buf) EXPECT_EQ(static_cast<unsigned char>(ch), 0xFF);
  secure_fill(nullptr, 5, 0);  // no-op
}

}  // namespace
}  // namespace string_helpers_test
}  // namespace kvt
