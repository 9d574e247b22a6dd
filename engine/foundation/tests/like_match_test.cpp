#include "engine/foundation/like_match.h"

#include <sqlite3.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/code_page.h"

namespace kvt {
namespace like_match_test {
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

TEST(Like, EscapeMakesWildcardsLiteral) {
  struct Case {
    const char* text;
    const char* pattern;
    bool ci;
    bool match;
  };
  // Escape character '!'.
  const Case cases[] = {
      {"50%", "50!%", false, true},
      {"50!abc", "50!%", false, false},
      {"50", "50!%", false, false},
      {"a_b", "a!_b", false, true},
      {"axb", "a!_b", false, false},
      {"a!b", "a!!b", false, true},
      {"a!!b", "a!!b", false, false},
      {"50% off", "%!%%", false, true},
      {"50 off", "%!%%", false, false},
      {"ab", "!ab", false, true},        // escaping an ordinary character keeps it literal
      {"a", "a!", false, false},         // a lone escape at the end matches nothing
      {"a!", "a!", false, false},
      {"", "!", false, false},
      {"A%C", "a!%c", true, true},       // escaped characters are literals: folded like others
      {"AXC", "a!%c", true, false},
      {"abc", "a%", false, true},        // unescaped wildcards keep their meaning
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' LIKE '" << c.pattern << "' ESCAPE '!' ci="
                                    << c.ci);
    EXPECT_EQ(IsLike(c.text, c.pattern, c.ci, '!'), c.match);
    EXPECT_EQ(IsLikeWide(widen(c.text), widen(c.pattern), c.ci, u'!'), c.match);
  }
  // The escape character may be a wildcard itself: then that wildcard is
  // only ever an escape.
  EXPECT_TRUE(IsLike("a%", "a%%", false, '%'));
  EXPECT_FALSE(IsLike("ab", "a%%", false, '%'));
  EXPECT_TRUE(IsLike("ab", "a%b", false, '%'));
  // The escape character is recognised as written, before case folding.
  EXPECT_TRUE(IsLike("a_", "ax_", true, 'x'));
  EXPECT_FALSE(IsLike("ab", "ax_", true, 'x'));
  EXPECT_FALSE(IsLike("ab", "aX_", true, 'x'));  // 'X' is no escape: literal X, then any
}

TEST(Like, PatternAnalysedOnceMatchesManyTexts) {
  const WideLikePattern ci(u"%Ž_Ř%", true);
  EXPECT_TRUE(ci.Matches(u"xžAř"));
  EXPECT_TRUE(ci.Matches(u"ŽxŘ"));
  EXPECT_FALSE(ci.Matches(u"ŽŘ"));
  EXPECT_TRUE(ci.Matches(u"ŽxŘ"));  // a second use of the same object agrees
  const LikePattern exact("a!%%", false, '!');
  EXPECT_TRUE(exact.Matches("a%"));
  EXPECT_TRUE(exact.Matches(std::string_view("a%zz\0yy", 7)));
  EXPECT_FALSE(exact.Matches("ab"));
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

// The same with an escape character: SQLite also takes the character after
// the escape literally and lets a pattern ending in a lone escape match
// nothing.
TEST(Like, EscapeAgreesWithSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr), SQLITE_OK);
  std::mt19937 rng(77);
  const char alphabet[] = "ab!%_";
  auto random_text = [&](std::size_t kinds) {
    std::string s(rng() % 8, ' ');
    for (char& ch : s) ch = alphabet[rng() % kinds];
    return s;
  };
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 LIKE ?2 ESCAPE '!'", -1, &st, nullptr), SQLITE_OK);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = random_text(5);
    const std::string pattern = random_text(5);
    sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const bool expected = sqlite3_column_int(st, 0) != 0;
    sqlite3_reset(st);
    ASSERT_EQ(IsLike(text, pattern, false, '!'), expected)
        << "'" << text << "' LIKE '" << pattern << "' ESCAPE '!'";
    ASSERT_EQ(IsLikeWide(widen(text), widen(pattern), false, u'!'), expected)
        << "'" << text << "' LIKE '" << pattern << "' ESCAPE '!'";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace like_match_test
}  // namespace kvt
