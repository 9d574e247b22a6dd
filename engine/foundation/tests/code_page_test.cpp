/*
 * Tests the single-byte code pages: decoding and encoding between bytes and UTF-16, per-byte upper
 * and lower case, and the process-wide engine code page chosen by number. In Windows-1250 and
 * Windows-1252, each of the 256 bytes decodes to its own character and encodes back. A character
 * outside the page encodes as a question mark.
 */
#include "engine/foundation/code_page.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/KVTExcept.h"

namespace kvt {
namespace code_page_test {
namespace {

TEST(CodePage, EveryByteSurvivesARoundTrip) {
  for (const CodePage* cp : {&CodePage::windows_1250(), &CodePage::windows_1252()}) {
    SCOPED_TRACE(cp->number());
    std::string all;
    // All 256 byte values are used, so the round trip shows the mapping is one-to-one on both
    // pages.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string text = cp->decode(all);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_TRUE(cp->can_encode(text));
    EXPECT_EQ(cp->encode(text), all);
  }
}

TEST(CodePage, Windows1250Characters) {
  const CodePage& cp = CodePage::windows_1250();
  struct Case {
    std::uint8_t byte;
    char16_t ch;
  };
  const Case cases[] = {
      {0x41, u'A'},      {0x80, u'\u20AC'}, {0x81, u'\u0081'},  // undefined: kept as C1
      {0x8A, u'\u0160'}, {0x9A, u'\u0161'}, {0xC8, u'\u010C'}, {0xE8, u'\u010D'},
      {0xD8, u'\u0158'}, {0xF8, u'\u0159'}, {0xDF, u'\u00DF'}, {0xFF, u'\u02D9'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(cp.to_unicode(c.byte), c.ch);
    EXPECT_EQ(cp.from_unicode(c.ch), c.byte);
  }
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  const CodePage& cp = CodePage::windows_1250();
  // à and ñ are not in Windows-1250; an emoji is one character (a surrogate
  // pair); a lone surrogate is one character too.
  const std::u16string text = u"\u010Dà\u00F1x\U0001F600y\xD800z";
  // Each unmappable character gives a single '?'; the emoji's surrogate pair gives one, not two,
  // and č still encodes as 0xE8.
  EXPECT_EQ(cp.encode(text), "\xE8??x?y?z");
  EXPECT_FALSE(cp.can_encode(text));
  EXPECT_FALSE(cp.can_encode(u"\u00E0"));
  EXPECT_TRUE(cp.can_encode(u"\u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148"));
  // Windows-1252 has à and š but not č.
  EXPECT_EQ(CodePage::windows_1252().encode(u"\u00E0\u0161\u010D"), "\xE0\x9A?");
}

TEST(CodePage, CaseTables) {
  const CodePage& cp = CodePage::windows_1250();
  // Case mapping works byte by byte; ß and digits have no other case and stay unchanged.
  EXPECT_EQ(cp.upper("\xE8\x9A\x9E" "abc\xDF" "1"), "\xC8\x8A\x8E" "ABC\xDF" "1");
  EXPECT_EQ(cp.lower("\xC8\x8A\x8E" "ABC"), "\xE8\x9A\x9E" "abc");
  EXPECT_EQ(cp.to_upper(0xB5), 0xB5);  // µ: its upper case (Greek Mu) is not in the code page
  const CodePage& latin = CodePage::windows_1252();
  EXPECT_EQ(latin.to_upper(0xFF), 0x9F);  // ÿ -> Ÿ
  EXPECT_EQ(latin.to_lower(0x9F), 0xFF);
}

TEST(CodePage, EngineCodePageIsChosenByNumber) {
  EXPECT_EQ(engine_code_page().number(), 1250);
  EXPECT_FALSE(set_engine_code_page(437));
  EXPECT_EQ(engine_code_page().number(), 1250);
  EXPECT_TRUE(set_engine_code_page(1252));
  EXPECT_EQ(engine_code_page().number(), 1252);
  // Restores 1250, because the engine code page is shared state that later tests read.
  EXPECT_TRUE(set_engine_code_page(1250));
}

}  // namespace
}  // namespace code_page_test
}  // namespace kvt
