#include "engine/foundation/collation.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {
namespace collation_test {
namespace {

// The engine's case-sensitive order, frozen: index pages store keys in this
// order, so any change here (an ICU upgrade, a changed setting) would make
// existing indexes unreadable. Never regenerate this list to make the test
// pass; find out what changed instead.
const std::u16string kGoldenOrder[] = {
    u"", u" ", u"_", u"-", u".", u"[", u"]", u"@", u"#", u"%", u"$", u"0", u"1", u"10",
    u"2", u"9", u"a", u"A", u"\u00E1", u"\u00C1", u"\u00E0", u"\u00E4", u"\u00C4", u"a b",
    u"a_b", u"a-b", u"a.b", u"a'b", u"a[b]", u"a1", u"a10", u"a2", u"ab", u"aB", u"Ab",
    u"AB", u"abc", u"b", u"B", u"c", u"C", u"\u010D", u"\u010C", u"ch", u"Ch", u"CH",
    u"cz", u"d", u"\u010F", u"e", u"\u00E9", u"\u011B", u"h", u"i", u"\u00ED", u"n",
    u"\u0148", u"o", u"\u00F6", u"\u00D6", u"r", u"\u0159", u"\u0158", u"s", u"\u0161",
    u"\u0160", u"ss", u"\u00DF", u"st", u"strasse", u"Strasse", u"Stra\u00DFe", u"t",
    u"\u0165", u"u", u"\u00FA", u"\u016F", u"\u00FC", u"\u00DC", u"z", u"\u017E",
    u"\u017D", u"zurich", u"Z\u00FCrich",
};

TEST(Collation, GoldenCaseSensitiveOrder) {
  std::vector<std::u16string> v(std::begin(kGoldenOrder), std::end(kGoldenOrder));
  std::mt19937 rng(4242);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(v.begin(), v.end(), rng);
    std::sort(v.begin(), v.end(), [](const std::u16string& a, const std::u16string& b) {
      return collate_compare(a, b, true) < 0;
    });
    for (std::size_t i = 0; i < v.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "position " << i);
      ASSERT_EQ(utf16_to_utf8(v[i]), utf16_to_utf8(kGoldenOrder[i]));
    }
  }
  // No two entries are equal case-sensitively, and the order is consistent
  // both ways round.
  for (std::size_t i = 0; i + 1 < std::size(kGoldenOrder); ++i) {
    SCOPED_TRACE(utf16_to_utf8(kGoldenOrder[i]));
    EXPECT_LT(collate_compare(kGoldenOrder[i], kGoldenOrder[i + 1], true), 0);
    EXPECT_GT(collate_compare(kGoldenOrder[i + 1], kGoldenOrder[i], true), 0);
  }
}

TEST(Collation, IgnoringCaseKeepsAccents) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int ci;  // sign of the case-insensitive comparison
    int cs;  // sign of the case-sensitive comparison
  };
  const Case cases[] = {
      {u"abc", u"ABC", 0, -1},
      {u"\u010Daj", u"\u010CAJ", 0, -1},
      {u"Zurich", u"z\u00FCrich", -1, -1},     // the accent decides before case
      {u"strasse", u"STRASSE", 0, -1},
      {u"Stra\u00DFe", u"strasse", 1, 1},       // ß sorts after ss even ignoring case
      {u"a", u"\u00E1", -1, -1},
      {u"TABLE1", u"table2", -1, -1},
      {u"a_b", u"A-B", -1, -1},                 // punctuation is not ignored
      {u"", u"a", -1, -1},
      {u"same", u"same", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.a) + " vs " + utf16_to_utf8(c.b));
    const int ci = collate_compare(c.a, c.b, false);
    const int cs = collate_compare(c.a, c.b, true);
    EXPECT_EQ((ci > 0) - (ci < 0), c.ci);
    EXPECT_EQ((cs > 0) - (cs < 0), c.cs);
    EXPECT_EQ(WideCompareStrings(c.a, c.b, false), ci);
    EXPECT_EQ(collate_compare(c.b, c.a, false), -ci);
  }
}

TEST(Collation, AnsiTextsCompareAsTheirCharacters) {
  // Windows-1250: 0xE8 is č, 0xC8 is Č.
  EXPECT_EQ(collate_compare_ansi("\xE8" "aj", "\xC8" "AJ", false), 0);
  EXPECT_LT(collate_compare_ansi("caj", "\xE8" "aj", true), 0);
  EXPECT_LT(collate_compare_ansi("\xE8" "aj", "daj", true), 0);
  EXPECT_EQ(collate_compare_ansi("abc", "abc", true), 0);
}

// Sort keys stand in for comparisons when rows are sorted: every pair of
// the golden texts (plus texts with embedded control characters and an
// ANSI pair) must compare by key exactly as by collate_compare, in both
// case modes.
TEST(Collation, SortKeysCompareAsTheTexts) {
  std::vector<std::u16string> texts(std::begin(kGoldenOrder), std::end(kGoldenOrder));
  texts.push_back(u"a\u0001b");
  texts.push_back(u"a\tb");
  texts.push_back(std::u16string(300, u'x'));
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const bool case_sensitive : {true, false}) {
    std::vector<std::string> keys(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      collate_sort_key(texts[i], case_sensitive, keys[i]);
      EXPECT_EQ(keys[i].find('\0'), std::string::npos);
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t j = 0; j < texts.size(); ++j)
        ASSERT_EQ(sign(keys[i].compare(keys[j])),
                  sign(collate_compare(texts[i], texts[j], case_sensitive)))
            << i << " " << j << " case " << case_sensitive;
  }
  std::string a = "prefix:", b;
  collate_sort_key_ansi("abc", false, a);
  collate_sort_key_ansi("ABC", false, b);
  EXPECT_EQ(a.substr(7), b);  // appended after what the buffer held
}

// Plain ASCII texts are compared by a table of weights rather than by the
// collator; the two must never disagree. A table of the hard cases, then
// thousands of random pairs drawn from small alphabets (so that equal
// prefixes, equal letters in other case and one text a prefix of the other
// are frequent), with and without characters the table leaves to the
// collator (ignorable controls, accents, non-Latin letters).
int sign_of(int v) { return (v > 0) - (v < 0); }

void expect_same_as_collator(const std::u16string& a, const std::u16string& b) {
  for (const bool cs : {true, false}) {
    const int want = sign_of(collate_compare_collator(a, b, cs));
    ASSERT_EQ(sign_of(collate_compare(a, b, cs)), want)
        << utf16_to_utf8(a) << " | " << utf16_to_utf8(b) << " case " << cs;
    ASSERT_EQ(sign_of(collate_compare(b, a, cs)), -want);
    // The same characters as bytes of the engine code page, where they
    // have one.
    const CodePage& page = engine_code_page();
    std::string na, nb;
    bool narrow_ok = true;
    for (const auto& [in, out] : {std::pair{&a, &na}, std::pair{&b, &nb}}) {
      for (const char16_t ch : *in) {
        bool found = false;
        for (int byte = 1; byte < 256 && !found; ++byte) {
          if (page.to_unicode(static_cast<std::uint8_t>(byte)) == ch) {
            out->push_back(static_cast<char>(byte));
            found = true;
          }
        }
        narrow_ok = narrow_ok && found;
      }
    }
    if (narrow_ok) {
      ASSERT_EQ(sign_of(collate_compare_ansi(na, nb, cs)), want)
          << utf16_to_utf8(a) << " | " << utf16_to_utf8(b) << " ansi, case " << cs;
      // Stored with a terminator, and with bytes after it that do not count.
      const std::string za = na + '\0', zb = nb + std::string("\0z", 2);
      ASSERT_EQ(sign_of(collate_compare_ansi_z(za.data(), za.size(), zb.data(), zb.size(), cs)),
                want)
          << utf16_to_utf8(a) << " | " << utf16_to_utf8(b) << " ansi with terminator, case " << cs;
      ASSERT_EQ(sign_of(collate_compare_ansi_z(na.data(), na.size(), nb.data(), nb.size(), cs)),
                want);
    }
  }
}

TEST(Collation, AsciiShortcutGivesTheCollatorsResult) {
  const std::u16string table[] = {
      u"", u" ", u"  ", u"a", u"A", u"b", u"B", u"ab", u"aB", u"Ab", u"AB", u"abc", u"ABC",
      u"a b", u"a  b", u"ab ", u" ab", u"a-b", u"a_b", u"a.b", u"a'b", u"a,b", u"a;b", u"a!b",
      u"a~b", u"a`b", u"a^b", u"a|b", u"a\\b", u"a/b", u"a{b", u"a(b", u"a<b", u"a=b", u"a+b",
      u"a*b", u"a&b", u"a#b", u"a%b", u"a$b", u"a@b", u"a\"b", u"0", u"1", u"01", u"10", u"9",
      u"a1", u"a10", u"a2", u"A1", u"1a", u"1A", u"x", u"xx", u"xxx", u"xX", u"Xx", u"XX",
      u"a\tb", u"a\nb", u"a\rb", u"a\u000Bb", u"a\u000Cb", u"a\u0001b", u"\u0001", u"a\u007Fb",
      u"a\u001Fb", u"\u00E1", u"a\u00E1", u"a\u0301", u"A\u0301", u"\u00C1b", u"ss",
      u"\u00DF", u"\u0430", u"a\u0430", u"\u4E00", u"l\u00B7l", u"L\u00B7", u"l", u"L", u"lm",
      u"l\u00B7", u"l\u0387", u"Ll", u"l\u00B7m", u"ch", u"Ch",
      u"ij", u"IJ", u"\u0133", u"a\uFFFE", u"\U0001F600", u"a\U0001F600", u"al", u"all",
      u"alm", u"alL", u"al\u00B7l", u"all\u00B7", u"xl", u"xL", u"l ", u"l\u0001",
  };
  for (const std::u16string& a : table)
    for (const std::u16string& b : table) expect_same_as_collator(a, b);

  std::mt19937 rng(5150);
  const std::u16string plain = u"aAbBlLmzZ049 _-.,'!\t";
  const std::u16string mixed =
      u"aAlLm0 -\u0001\u007F\u00B7\u0387\u00E1\u00C1\u0301\u0430\u00DF\u4E00\uFDD1";
  for (int round = 0; round < 4000; ++round) {
    const std::u16string& alphabet = round % 4 == 3 ? mixed : plain;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 6);
    std::u16string a, b;
    for (int k = length(rng); k > 0; --k) a.push_back(alphabet[pick(rng)]);
    // Often b starts as a copy of a, then differs in one place or length.
    if (round % 2 == 0) {
      b = a;
      if (!b.empty() && round % 3 != 0) b[pick(rng) % b.size()] = alphabet[pick(rng)];
      else b.push_back(alphabet[pick(rng)]);
    } else {
      for (int k = length(rng); k > 0; --k) b.push_back(alphabet[pick(rng)]);
    }
    expect_same_as_collator(a, b);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(Collation, EachThreadHasItsOwnCollator) {
  // Concurrent comparisons must neither race (the sanitizers watch) nor
  // disagree with the single-threaded result.
  std::vector<int> expected;
  for (std::size_t i = 0; i + 1 < std::size(kGoldenOrder); ++i) {
    expected.push_back(collate_compare(kGoldenOrder[i + 1], kGoldenOrder[i], false));
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i + 1 < std::size(kGoldenOrder); ++i) {
          if (collate_compare(kGoldenOrder[i + 1], kGoldenOrder[i], false) != expected[i]) {
            ++failures[t];
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace collation_test
}  // namespace kvt
