/*
 * Tests of the wide string list: splitting text into lines, the two stream forms (8-bit code page
 * text, or a FF FE mark followed by UTF-16), the Unicode flag, editing with its change events,
 * sorting, assignment and export, the update bracket, the file form, and SplitNameList. The
 * helpers strings_of, saved and load turn a list into a vector, into the bytes it saves, and back
 * from bytes. With them each test compares plain values instead of walking the list.
 */
#include "engine/foundation/KVTWideStringList.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt {
namespace KVTWideStringList_test {
namespace {

using test::Bytes;
using test::CappedStream;
using test::fill_stream;
using test::hex;
using test::stream_bytes;

// Exports through ExportToTstrings into a fresh vector, so cases compare against vector literals.
std::vector<std::u16string> strings_of(const TKVTWideStringList& list) {
  std::vector<std::u16string> out;
  list.ExportToTstrings(&out);
  return out;
}

Bytes saved(TKVTWideStringList& list) {
  TKVTMemoryStream s;
  list.SaveToStream(s);
  return stream_bytes(s);
}

void load(TKVTWideStringList& list, const Bytes& bytes) {
  TKVTMemoryStream s;
  fill_stream(s, bytes);
  list.LoadFromStream(s);
}

TEST(TKVTWideStringList, LineSplitting) {
  struct Case {
    const char* what;
    std::u16string text;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {"CR LF lines with an empty one", u"a\r\n\r\nb\r\n", {u"a", u"", u"b"}},
      {"LF CR ends two lines", u"x\n\ry", {u"x", u"", u"y"}},
      {"CR alone and LF alone", u"a\rb\nc", {u"a", u"b", u"c"}},
      {"a final break adds no line", u"a\nb\n", {u"a", u"b"}},
      {"U+0000 ends a line", std::u16string(u"a\0b", 3), {u"a", u"b"}},
      {"U+0000 after a break is skipped", std::u16string(u"a\r\n\0b", 5), {u"a", u"b"}},
      {"only a break", u"\r\n", {u""}},
      {"no break", u"abc", {u"abc"}},
      {"empty", u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTWideStringList list;
    // The stale line shows that SetText replaces the whole content; the empty-text case then
    // expects no lines at all.
    list.Add(u"old");
    list.SetText(c.text);
    EXPECT_EQ(strings_of(list), c.lines);
  }
  TKVTWideStringList list;
  // GetText ends every line with CR LF, so the lines "a", "", "b" give back this exact text, final
  // break included.
  list.SetText(u"a\r\n\r\nb\r\n");
  EXPECT_EQ(list.GetText(), u"a\r\n\r\nb\r\n");
}

TEST(TKVTWideStringList, StreamFormGolden) {
  struct Case {
    const char* what;
    std::vector<std::u16string> strings;
    const char* bytes;
    bool unicode;
  };
  // The 8-bit form puts CR LF after every line. The wide form writes no break after the last line,
  // as the third case shows: FF FE, then "ab", CR LF and U+0101, with no trailing break. In the
  // last case the 8-bit bytes would begin like the mark, so the save uses the wide form while
  // Unicode() stays false.
  const Case cases[] = {
      {"8-bit form keeps the final break", {u"abc"}, "61 62 63 0D 0A", false},
      {"code page letters stay 8-bit", {u"\u010D\u0159", u""}, "E8 F8 0D 0A 0D 0A", false},
      {"a character beyond the code page",
       {u"ab", u"\u0101"},
       "FF FE 61 00 62 00 0D 00 0A 00 01 01",
       true},
      {"a Latin-1 letter the code page lacks", {u"\u00E0"}, "FF FE E0 00", true},
      {"an empty 8-bit list", {}, "", false},
      {"8-bit text that would read as the mark", {u"\u02D9\u0163"}, "FF FE D9 02 63 01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTWideStringList list;
    for (const auto& s : c.strings) list.Add(s);
    EXPECT_EQ(list.Unicode(), c.unicode);
    EXPECT_EQ(saved(list), hex(c.bytes));

    TKVTWideStringList back;
    load(back, hex(c.bytes));
    EXPECT_EQ(strings_of(back), c.strings);
    // Saving what was loaded gives the same bytes, so the form a load picks agrees with the form a
    // save picks.
    EXPECT_EQ(saved(back), hex(c.bytes));
  }
}

TEST(TKVTWideStringList, LoadingChoosesTheForm) {
  TKVTWideStringList list;
  // After the mark only one byte is left, so the whole stream is read as 8-bit text and the mark's
  // two bytes become letters of the line.
  load(list, hex("FF FE 41"));  // odd length: 8-bit text
  EXPECT_EQ(strings_of(list), (std::vector<std::u16string>{u"\u02D9\u0163A"}));
  load(list, hex("FF FE 41 00"));
  EXPECT_EQ(strings_of(list), (std::vector<std::u16string>{u"A"}));
  load(list, hex("FF FE"));  // only the mark: an empty list
  EXPECT_EQ(list.Count(), 0);

  // An empty stream is an empty list, and a change.
  list.Add(u"x");
  int changes = 0;
  list.SetOnChange([&](TKVTWideStringList&) { ++changes; });
  // Loading an empty stream clears the list and still fires exactly one change event.
  load(list, {});
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(changes, 1);

  // Loading reads from the position to the end.
  TKVTMemoryStream s;
  fill_stream(s, hex("7A 7A 61 0D 0A 62"));
  // Position 2 skips the leading "zz", which shows that loading starts at the current position,
  // not at the beginning.
  s.SetPosition(2);
  list.LoadFromStream(s);
  EXPECT_EQ(strings_of(list), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(TKVTWideStringList, UnicodeFlag) {
  TKVTWideStringList list;
  list.Add(u"a");
  list.Add(u"\u0101");
  EXPECT_TRUE(list.Unicode());
  // Clear keeps the flag on, so the empty list still saves the mark.
  list.Clear();  // kept
  EXPECT_TRUE(list.Unicode());
  EXPECT_EQ(saved(list), hex("FF FE"));
  list.SetText(u"plain");  // set afresh
  EXPECT_FALSE(list.Unicode());
  list.SetStrings(0, u"\u4E2D");
  EXPECT_TRUE(list.Unicode());
  list.Add(u"b");
  list.Delete(1);  // not a Unicode string: stays on
  EXPECT_TRUE(list.Unicode());
  // The flag is recomputed only when the deleted string is one that needs the wide form.
  list.Delete(0);  // the Unicode one: recomputed
  EXPECT_FALSE(list.Unicode());
}

TEST(TKVTWideStringList, EditingAndOnChange) {
  TKVTWideStringList list;
  std::vector<std::string> events;
  list.SetOnChange([&](TKVTWideStringList& l) { events.push_back(std::to_string(l.Count())); });
  EXPECT_EQ(list.Add(u"x"), 0);
  // A duplicate Add returns -1 and appends nothing, yet it still records an event.
  EXPECT_EQ(list.Add(u"x", true), -1);  // present: nothing appended
  EXPECT_EQ(list.Add(u"X", true), 1);   // exact comparison
  EXPECT_EQ(list.IndexOf(u"X"), 1);
  EXPECT_EQ(list.GetStrings(-1), u"");
  EXPECT_EQ(list.GetStrings(2), u"");
  list.SetStrings(5, u"ignored");
  list.Delete(2);     // nothing to delete, still a change
  list.Remove(u"x");  // no change event
  EXPECT_EQ(strings_of(list), (std::vector<std::u16string>{u"X"}));
  // Each event records the count after its call: the three Adds, the out-of-range SetStrings and
  // the Delete fire events; Remove fires none.
  EXPECT_EQ(events, (std::vector<std::string>{"1", "1", "2", "2", "2"}));

  list.SetText(u"b\r\nA\r\nc");
  list.Sort();
  EXPECT_EQ(strings_of(list), (std::vector<std::u16string>{u"A", u"b", u"c"}));
}

TEST(TKVTWideStringList, SortMatchesCollationOrder) {
  TKVTWideStringList list;
  const std::vector<std::u16string> words = {u"delta", u"Alpha", u"charlie", u"bravo", u"alpha",
                                             u"echo",  u"Bravo", u"a",       u"",      u"\u010Dan"};
  for (int round = 0; round < 3; ++round) {
    // Three rounds put duplicates in the list, so the check covers equal neighbours as well as
    // order.
    for (const auto& w : words) list.Add(w);
  }
  list.Sort();
  const auto sorted = strings_of(list);
  ASSERT_EQ(sorted.size(), words.size() * 3);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    EXPECT_LE(WideCompareStrings(sorted[i - 1], sorted[i], false), 0) << i;
  }
}

TEST(TKVTWideStringList, AssignExportAndErrors) {
  TKVTWideStringList source;
  source.SetText(u"one\r\ntwo");
  TKVTWideStringList list;
  int changes = 0;
  list.SetOnChange([&](TKVTWideStringList&) { ++changes; });
  list.Assign(&source);
  EXPECT_EQ(strings_of(list), strings_of(source));
  const std::vector<std::u16string> plain = {u"p", u"q"};
  list.Assign(&plain);
  EXPECT_EQ(strings_of(list), plain);
  EXPECT_EQ(changes, 2);

  EXPECT_KVT_ERROR(list.Assign(static_cast<const TKVTWideStringList*>(nullptr)), 11947);
  // The null Assign fails with 11947, and the change event runs all the same.
  EXPECT_EQ(changes, 3);  // the change event runs after a failure too
  EXPECT_KVT_ERROR(list.ExportToTstrings(nullptr), 12110);

  CappedStream no_room(0);
  EXPECT_KVT_ERROR(list.SaveToStream(no_room), 11953);
  list.Add(u"\u0101");
  // The list is now Unicode, so the mark is written first: with no room the mark fails (11950);
  // with room for exactly the mark, the text after it fails (11951).
  EXPECT_KVT_ERROR(list.SaveToStream(no_room), 11950);
  CappedStream mark_only(2);
  EXPECT_KVT_ERROR(list.SaveToStream(mark_only), 11951);
}

TEST(TKVTWideStringList, UpdateBracketNestsTheListsOwnCalls) {
  TKVTWideStringList list;
  list.BeginUpdate();
  list.Add(u"a");
  // Inside the bracket GetText is "a\r\n", so the new text "a\r\nb" sets two lines; EndUpdate adds
  // the final break to what GetText returns.
  list.SetText(list.GetText() + u"b");
  EXPECT_EQ(list.Count(), 2);
  list.EndUpdate();
  EXPECT_EQ(list.GetText(), u"a\r\nb\r\n");
}

TEST(TKVTWideStringList, FileForm) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvtlistXXXXXX").string();
  // mkdtemp replaces the XXXXXX in place to make a unique directory, and remove_all deletes it at
  // the end.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  TKVTWideStringList list;
  list.SetText(u"SELECT *\r\nFROM \u0101");
  list.SaveToFile(dir / "q.sql");
  TKVTWideStringList back;
  back.LoadFromFile(dir / "q.sql");
  EXPECT_EQ(back.GetText(), list.GetText());
  EXPECT_KVT_ERROR(back.LoadFromFile(dir / "none.sql"), 10105);
  std::filesystem::remove_all(dir);
}

TEST(SplitNameList, Items) {
  struct Case {
    const char* what;
    std::u16string text;
    std::vector<std::u16string> items;
  };
  // Items are split at ';' and ','. Blanks around an item are trimmed. An empty slot between
  // separators is dropped, but an item made only of blanks is kept as an empty string. Text with
  // no separator stays whole and untrimmed.
  const Case cases[] = {
      {"separators, blanks and an empty item", u"a; b,,c ", {u"a", u"b", u"c"}},
      {"no separator: whole and untrimmed", u" a ", {u" a "}},
      {"a trailing separator", u"a;", {u"a"}},
      {"a leading separator", u";a", {u"a"}},
      {"an item of blanks", u"a;  ;b", {u"a", u"", u"b"}},
      {"empty", u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTWideStringList list;
    SplitNameList(c.text, list);
    EXPECT_EQ(strings_of(list), c.items);
  }
}

}  // namespace
}  // namespace KVTWideStringList_test
}  // namespace kvt
