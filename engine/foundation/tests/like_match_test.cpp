#include "engine/foundation/like_match.h"

#include <sqlite3.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/code_page.h"

namespace kvt {
namespace {

std::u16string widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

TEST(Like, PatternTable) {
  struct Case {
    const char* text;
    const char* pattern;
    bool ci;
    bool match;
  };
  const Case cases[] = {
      {"", "%", false, true},
      {"", "%%", false, true},      // every "%" may match nothing
      {"a", "a%%", false, true},
      {"a", "a%", false, true},
      {"a", "%a%", false, true},
      {"", "_", false, false},
      {"", "", false, true},
      {"a", "", false, false},
      {"abc", "abc", false, true},
      {"abc", "abcd", false, false},
      {"abc", "ab", false, false},
      {"abc", "a_c", false, true},
      {"abc", "___", false, true},
      {"abc", "____", false, false},
      {"abc", "%c", false, true},
      {"abc", "%b%", false, true},
      {"abc", "%d%", false, false},
      {"aXbXc", "a%b%c", false, true},
      {"ab", "a%b%c", false, false},
      {"mississippi", "%iss%ppi", false, true},
      {"mississippi", "mis%is%ip_i", false, true},
      {"mississippi", "%ss%ss%ss%", false, false},
      {"ABC", "abc", true, true},
      {"abc", "A%C", true, true},
      {"ABC", "abc", false, false},
      {"a_b", "a\\_b", false, false},  // no escape character
      {"50%", "50%", false, true},
      {"50", "50\\%", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' LIKE '" << c.pattern << "' ci=" << c.ci);
    EXPECT_EQ(IsLike(c.text, c.pattern, c.ci), c.match);
    EXPECT_EQ(IsLikeWide(widen(c.text), widen(c.pattern), c.ci), c.match);
  }
}

TEST(Like, CaseFoldingBeyondAscii) {
  EXPECT_TRUE(IsLikeWide(u"Žluťoučký kůň", u"žLUŤ%KŮŇ", true));
  EXPECT_FALSE(IsLikeWide(u"Žluťoučký kůň", u"žLUŤ%KŮŇ", false));
  EXPECT_FALSE(IsLikeWide(u"Straße", u"STRASSE", true));  // one character is not two
  EXPECT_TRUE(IsLikeWide(u"ÄÖÜ", u"äöü", true));
  // 8-bit texts are bytes of the engine code page (Windows-1250).
  const CodePage& cp = engine_code_page();
  EXPECT_TRUE(IsLike(cp.encode(u"čeština"), cp.encode(u"ČEŠ%"), true));
  EXPECT_FALSE(IsLike(cp.encode(u"čeština"), cp.encode(u"ČEŠ%"), false));
}

TEST(Like, StopsAtTerminatorAndStaysLinear) {
  EXPECT_TRUE(IsLike(std::string_view("abc\0zzz", 7), "abc", false));
  EXPECT_TRUE(IsLikeWide(std::u16string_view(u"abc\0zzz", 7), u"a%c", false));
  EXPECT_TRUE(IsLike(nullptr, "%", false));
  EXPECT_FALSE(IsLike(nullptr, "_", false));
  // A pattern that makes a backtracking matcher explode.
  const std::string text(5000, 'a');
  EXPECT_FALSE(IsLike(text, "%a%a%a%a%a%a%a%a%b", false));
  EXPECT_TRUE(IsLike(text + "b", "%a%a%a%a%a%a%a%a%b", false));
}

// Compares with SQLite's LIKE on texts and patterns where the dialects
// agree: ASCII letters, "%" and "_", no ESCAPE. SQLite folds ASCII case by
// default; PRAGMA case_sensitive_like turns that off.
TEST(Like, AgreesWithSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::mt19937 rng(2024);
  const char alphabet[] = "abAB%_";
  auto random_text = [&](bool wildcards) {
    std::string s(rng() % 8, ' ');
    for (char& ch : s) ch = alphabet[rng() % (wildcards ? 6 : 4)];
    return s;
  };
  for (const bool ci : {true, false}) {
    SCOPED_TRACE(ci);
    ASSERT_EQ(sqlite3_exec(db, ci ? "PRAGMA case_sensitive_like=OFF" : "PRAGMA case_sensitive_like=ON",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 LIKE ?2", -1, &st, nullptr), SQLITE_OK);
    for (int i = 0; i < 4000; ++i) {
      const std::string text = random_text(false);
      const std::string pattern = random_text(true);
      sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      const bool expected = sqlite3_column_int(st, 0) != 0;
      sqlite3_reset(st);
      ASSERT_EQ(IsLike(text, pattern, ci), expected) << "'" << text << "' LIKE '" << pattern << "'";
      ASSERT_EQ(IsLikeWide(widen(text), widen(pattern), ci), expected)
          << "'" << text << "' LIKE '" << pattern << "'";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace kvt
