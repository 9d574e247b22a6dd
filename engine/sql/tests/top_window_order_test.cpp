// TOP windows over an ORDER BY that the copy sorts: the rows equal the
// same window cut from the whole ordered result, ties (kept in the order
// the rows were read), NULLs, descending keys, several keys and windows
// past the end included.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/foundation/collation.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/quick_text_order.h"
#include "engine/sql/top_rows_keeper.h"
#include "engine/sql/tests/memory_database_fixture.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace top_window_order_test {
namespace {

// T(ID, V integer with ties and NULLs, W double, S text) in "D".
class TopWindowOrder : public test::MemoryDatabaseTest {
 protected:
  TopWindowOrder() : MemoryDatabaseTest("sqltop") {
    auto t = test::memory_table(u"T");
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"V", ftInteger, 0);
    t->GetFieldDefs().Add(u"W", ftFloat, 0);
    t->GetFieldDefs().Add(u"S", ftWideString, 4);
    t->CreateTable();
    t->Open();
    for (int i = 0; i < 60; ++i) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(i);
      if (i % 11 != 3) t->FieldByName(u"V").SetAsInteger((i * 37) % 7);
      t->FieldByName(u"W").SetAsFloat(((i * 13) % 17) / 4.0);
      t->FieldByName(u"S").SetAsWideString(utf8_to_utf16(std::string(1, "cabd"[i % 4])));
      t->Post();
    }
  }
  std::vector<std::string> rows(const std::u16string& text) {
    test::SqlRun run = test::run_sql(text);
    return test::rows_of(*run.root);
  }
};

TEST_F(TopWindowOrder, WindowsEqualTheCutOfTheWholeOrderedResult) {
  const char16_t* orders[] = {u"V", u"V DESC", u"V, W DESC", u"W DESC, V", u"S, V DESC", u"W"};
  const struct {
    int count, first;  // TOP count, first (0: none given)
  } windows[] = {{1, 0}, {5, 0}, {3, 4}, {7, 55}, {100, 0}, {2, 70}};
  for (const char16_t* order : orders) {
    for (const char16_t* where : {u"", u" WHERE ID > 10"}) {
      const std::u16string tail = std::u16string(where) + u" ORDER BY " + order;
      const std::vector<std::string> all = rows(u"SELECT ID, V, W FROM T" + tail);
      for (const auto& w : windows) {
        std::u16string top = utf8_to_utf16(std::to_string(w.count));
        if (w.first > 0) top += u", " + utf8_to_utf16(std::to_string(w.first));
        const std::u16string text = u"SELECT TOP " + top + u" ID, V, W FROM T" + tail;
        SCOPED_TRACE(utf16_to_utf8(text));
        const std::size_t from =
            std::min(all.size(), static_cast<std::size_t>(std::max(w.first, 1) - 1));
        const std::size_t to = std::min(all.size(), from + static_cast<std::size_t>(w.count));
        EXPECT_EQ(rows(text), std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                       all.begin() + static_cast<std::ptrdiff_t>(to)));
      }
    }
  }
}

// An ORDER BY that an index gives read backwards: the rows equal those of
// the sorted copy (equal keys in the same order, NULLs last for DESC), for
// whole results and TOP windows, with filters, several keys and keys
// compared without case; and the leaf reads backwards indeed, keeping each
// run of equal keys in memory or stepping over the index to find it.
TEST_F(TopWindowOrder, BackwardsIndexReadGivesTheSortedCopysRows) {
  auto t = test::memory_table(u"X");
  t->GetFieldDefs().Add(u"ID", ftInteger, 0);
  t->GetFieldDefs().Add(u"V", ftInteger, 0);
  t->GetFieldDefs().Add(u"S", ftWideString, 4);
  t->CreateTable();
  t->AddIndex(u"X_V", u"V", 0);
  t->AddIndex(u"X_VID", u"V;ID", 0, u"ID");
  t->AddIndex(u"X_S", u"S", dbf::ixCaseInsensitive, u"", u"S");
  t->Open();
  // Rows appended out of key order, so the index order is not the rows'.
  for (int i = 0; i < 60; ++i) {
    t->Append();
    t->FieldByName(u"ID").SetAsInteger(i);
    if (i % 11 != 3) t->FieldByName(u"V").SetAsInteger((i * 37) % 7);
    t->FieldByName(u"S").SetAsWideString(utf8_to_utf16(std::string(1, "cAbDaBCd"[i % 8])));
    t->Post();
  }
  t->Close();
  const char16_t* texts[] = {
      u"SELECT * FROM X ORDER BY V DESC",
      u"SELECT ID, V FROM X WHERE ID > 20 ORDER BY V DESC",
      u"SELECT TOP 5 ID, V FROM X ORDER BY V DESC",
      u"SELECT TOP 3, 9 ID, V FROM X ORDER BY V DESC",
      u"SELECT TOP 1 ID FROM X ORDER BY V DESC",
      u"SELECT TOP 100 ID, V FROM X WHERE V < 3 ORDER BY V DESC",
      u"SELECT TOP 7 ID, V FROM X ORDER BY V DESC, ID",
      u"SELECT DISTINCT TOP 4 V FROM X ORDER BY V DESC",
      u"SELECT TOP 5 ID FROM X WHERE ID > 1000 ORDER BY V DESC",
      u"SELECT ID, V FROM X WHERE ID = 7 OR ID = 3 ORDER BY V DESC",
      u"SELECT ID, S FROM X ORDER BY S DESC NOCASE",
      u"SELECT TOP 6 ID, S FROM X WHERE ID < 50 ORDER BY S DESC NOCASE",
      u"SELECT TOP 9 V * 10 + ID AS E, V FROM X ORDER BY V DESC",
      u"SELECT TOP 8 S, ID FROM X ORDER BY V DESC, ID",
  };
  sql::PlanChoices& choices = sql::plan_choices();
  for (const char16_t* text : texts) {
    SCOPED_TRACE(utf16_to_utf8(text));
    choices.ReverseIndexOrder = false;
    test::SqlRun plain = test::run_sql(text);
    const std::vector<std::string> expected = test::rows_of(*plain.root);
    choices.ReverseIndexOrder = true;
    for (const bool buffered : {true, false}) {
      SCOPED_TRACE(buffered ? "run kept in memory" : "run found over the index");
      choices.ReverseRunBuffer = buffered;
      test::SqlRun reversed = test::run_sql(text);
      EXPECT_EQ(test::rows_of(*reversed.root), expected);
      auto* leaf = dynamic_cast<sql::TKVTAOTable*>(reversed.root.get());
      ASSERT_NE(leaf, nullptr);
      EXPECT_TRUE(leaf->ReadsBackwards());
    }
  }
  choices.ReverseIndexOrder = true;
  choices.ReverseRunBuffer = true;
}

// A TOP window over keys the window keeper does not take (texts, with
// and without case, expressions, DISTINCT) kept by the in-memory sort and
// cut back as rows come: the rows equal the indexed copy's window. The
// table is larger than the sort's cutting step, so windows are cut several
// times, ties and NULLs across the cuts included.
TEST_F(TopWindowOrder, WindowKeptBySortGivesTheIndexedCopysRows) {
  auto t = test::memory_table(u"Y");
  t->GetFieldDefs().Add(u"ID", ftInteger, 0);
  t->GetFieldDefs().Add(u"V", ftInteger, 0);
  t->GetFieldDefs().Add(u"W", ftFloat, 0);
  t->GetFieldDefs().Add(u"S", ftWideString, 6);
  t->CreateTable();
  t->Open();
  const char* words[] = {"pear", "Apple", "apple", "fig", "Fig", "kiwi", "date"};
  for (int i = 0; i < 2600; ++i) {
    t->Append();
    t->FieldByName(u"ID").SetAsInteger(i);
    if (i % 13 != 5) t->FieldByName(u"V").SetAsInteger((i * 7919) % 211);
    t->FieldByName(u"W").SetAsFloat(((i * 31) % 97) / 8.0);
    if (i % 17 != 2) t->FieldByName(u"S").SetAsWideString(utf8_to_utf16(words[(i * 5) % 7]));
    t->Post();
  }
  t->Close();
  const char16_t* texts[] = {
      u"SELECT TOP 5 ID, S FROM Y ORDER BY S",
      u"SELECT TOP 7, 1200 ID, S FROM Y ORDER BY S DESC, ID",
      u"SELECT TOP 9 ID, S FROM Y ORDER BY S NOCASE, V DESC",
      u"SELECT TOP 8 ID, S FROM Y WHERE ID > 100 ORDER BY S DESC NOCASE",
      u"SELECT TOP 1100 ID, S, V FROM Y ORDER BY S, V",
      u"SELECT DISTINCT TOP 6 S, V FROM Y ORDER BY V DESC",
      u"SELECT DISTINCT TOP 4, 3 S FROM Y ORDER BY S",
      u"SELECT TOP 4 ID, V * 2 + 1 AS E FROM Y ORDER BY E",
      u"SELECT TOP 6 ID, W / 2 AS E FROM Y ORDER BY E DESC, ID",
      u"SELECT TOP 3 ID, S FROM Y WHERE ID > 5000 ORDER BY S",
      u"SELECT TOP 5 ID FROM Y ORDER BY S DESC, ID",
      u"SELECT TOP 6 V * 3 - ID AS F, ID FROM Y ORDER BY ID + V DESC",
  };
  sql::PlanChoices& choices = sql::plan_choices();
  for (const char16_t* text : texts) {
    SCOPED_TRACE(utf16_to_utf8(text));
    choices.TopWindowSort = false;
    test::SqlRun plain = test::run_sql(text);
    const std::vector<std::string> expected = test::rows_of(*plain.root);
    choices.TopWindowSort = true;
    test::SqlRun kept = test::run_sql(text);
    EXPECT_EQ(test::rows_of(*kept.root), expected);
  }
  choices.TopWindowSort = true;
}


// Select-list expressions over the columns a table operator copies read
// those columns straight from the source's record: the values equal the
// ones computed here, NULL operands (NULL results) and 64-bit values
// included, with the expression as the TOP window's key, as a plain
// column of a sorted copy and over a join (whose columns are read as
// values).
TEST_F(TopWindowOrder, ExpressionsOverCopiedColumnsGiveTheirValues) {
  auto t = test::memory_table(u"X");
  t->GetFieldDefs().Add(u"ID", ftInteger, 0);
  t->GetFieldDefs().Add(u"A", ftInteger, 0);
  t->GetFieldDefs().Add(u"B", ftLargeint, 0);
  t->CreateTable();
  t->Open();
  struct Row {
    std::int64_t id, a, b;
    bool a_null, b_null;
  };
  std::vector<Row> data;
  for (int i = 0; i < 40; ++i) {
    const Row r{i, (i * 37) % 23 - 11, std::int64_t{5000000000} * (i % 3) - i, i % 7 == 2,
                i % 9 == 4};
    data.push_back(r);
    t->Append();
    t->FieldByName(u"ID").SetAsInteger(i);
    if (!r.a_null) t->FieldByName(u"A").SetAsInteger(static_cast<std::int32_t>(r.a));
    if (!r.b_null) t->FieldByName(u"B").SetAsLargeInt(r.b);
    t->Post();
  }
  t->Close();
  auto z = test::memory_table(u"Z");
  z->GetFieldDefs().Add(u"K", ftInteger, 0);
  z->CreateTable();
  z->Open();
  for (int i = 0; i < 40; ++i) {
    z->Append();
    z->FieldByName(u"K").SetAsInteger(i);
    z->Post();
  }
  z->Close();
  const auto text = [](bool null, std::int64_t v) {
    return null ? std::string("NULL") : std::to_string(v);
  };
  // ID | A * 2 - ID | B + A, in the order of ID.
  std::vector<std::string> by_id;
  for (const Row& r : data)
    by_id.push_back(std::to_string(r.id) + "|" + text(r.a_null, r.a * 2 - r.id) + "|" +
                    text(r.a_null || r.b_null, r.b + r.a));
  EXPECT_EQ(rows(u"SELECT ID, A * 2 - ID AS E, B + A AS F FROM X ORDER BY ID"), by_id);
  EXPECT_EQ(rows(u"SELECT ID, A * 2 - ID AS E, B + A AS F FROM X JOIN Z ON X.ID = Z.K "
                 u"ORDER BY ID"),
            by_id);
  // TOP 6 by B - ID (NULLs first, then by value; no ties).
  std::vector<std::pair<std::int64_t, std::int64_t>> keyed;  // (key, ID); NULL keys first
  for (const Row& r : data)
    keyed.emplace_back(r.b_null ? std::numeric_limits<std::int64_t>::min() : r.b - r.id, r.id);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> top;
  for (std::size_t i = 0; i < 6; ++i) {
    const Row& r = data[static_cast<std::size_t>(keyed[i].second)];
    top.push_back(std::to_string(r.id) + "|" + text(r.b_null, r.b - r.id));
  }
  EXPECT_EQ(rows(u"SELECT TOP 6 ID, B - ID AS E FROM X ORDER BY E"), top);
}


// The quick order of texts against the window's last key decides only
// where the collator gives the same answer, for both case modes, in UTF-16
// and in the engine code page: every pair of a set of texts made of
// letters of both cases, digits, spaces, punctuation, accents and control
// characters, prefixes of each other included.
TEST(QuickTextOrder, DecidesOnlyAsTheCollatorDoes) {
  std::vector<std::u16string> texts = {u"", u"a", u"A", u"b", u"ab", u"aB", u"Ab", u"a b", u"a-b",
                                       u"a1", u"a10", u"a9", u"1", u" ", u"  a", u"z", u"Z ",
                                       u"\u00e9", u"e\u0301", u"ea", u"E", u"a\u0001", u"a.b"};
  // Words from a small alphabet, so that long shared prefixes are common.
  const std::u16string alphabet = u"aAbB 0-9z\u00e1";
  std::uint32_t seed = 12345;
  for (int i = 0; i < 120; ++i) {
    std::u16string w;
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t length = (seed >> 16) % 6;
    for (std::uint32_t k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      w.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    texts.push_back(w);
  }
  // Long texts sharing a prefix, differing (or not deciding) past the first
  // eight bytes.
  for (const char16_t* t :
       {u"flight number 12xxxx", u"flight number 13xxxx", u"flight number 1xxxxx",
        u"flight number 12xxx", u"flight number 12xxxx ", u"flight-number 12xxxx",
        u"flight number 12x\u00e9xx", u"Flight Number 12XXXX", u"flight number 12xxxx\u0001"})
    texts.push_back(t);
  const auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  int decided = 0;
  for (const std::u16string& a : texts) {
    for (const std::u16string& b : texts) {
      const int quick = sql::quick_text_order<char16_t>(a, b);
      // Given the characters found equal by comparing bytes, and the run of
      // B's characters with a weight, the walk from the first difference
      // answers as the whole walk does.
      const std::size_t same =
          sql::equal_prefix_bytes(reinterpret_cast<const std::byte*>(a.data()),
                                  reinterpret_cast<const std::byte*>(b.data()),
                                  std::min(a.size(), b.size()) * 2) /
          2;
      EXPECT_EQ(sql::quick_text_order_after<char16_t>(
                    std::u16string_view(a), std::u16string_view(b), same,
                    sql::plain_prefix_length(std::u16string_view(b))),
                quick)
          << utf16_to_utf8(a) << " | " << utf16_to_utf8(b);
      // The same texts in the code page, where they are ASCII.
      const std::string na(a.begin(), a.end()), nb(b.begin(), b.end());
      const auto is_ascii = [](const std::u16string& t) {
        return std::all_of(t.begin(), t.end(), [](char16_t c) { return c < 128; });
      };
      const bool ascii = is_ascii(a) && is_ascii(b);
      if (quick == sql::kTextOrderUndecided) {
        if (ascii) {
          EXPECT_EQ(sql::quick_text_order<char>(na, nb), sql::kTextOrderUndecided);
        }
        continue;
      }
      ++decided;
      for (const bool case_sensitive : {true, false}) {
        SCOPED_TRACE(utf16_to_utf8(a) + " | " + utf16_to_utf8(b));
        EXPECT_EQ(sign(collate_compare(a, b, case_sensitive)), quick);
        if (!ascii) continue;
        EXPECT_EQ(sql::quick_text_order<char>(na, nb), quick);
        EXPECT_EQ(sign(collate_compare_ansi(na, nb, case_sensitive)), quick);
      }
    }
  }
  // Most pairs are decided without the collator.
  EXPECT_GT(decided, static_cast<int>(texts.size() * texts.size() / 2));
}

// The window keeper admits a superset of the window whose first rows, in
// the index's order (equal keys in arrival order, NULL first), are the
// window of all rows: integer keys of several widths and signs, negative
// values, the 64-bit extremes, ties and NULLs, both directions.
TEST(TopRowsKeeper, AdmittedRowsHoldTheWindow) {
  const TKVTBaseFieldType types[] = {bftSignedInt16, bftSignedInt32, bftSignedInt64,
                                     bftUnsignedInt32};
  for (const TKVTBaseFieldType type : types) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(type)) + (descending ? " DESC" : " ASC"));
      // Keys; nullopt for NULL.
      std::vector<std::optional<std::int64_t>> keys;
      std::uint32_t seed = 7;
      for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::int64_t r = static_cast<std::int64_t>((seed >> 16) % 41) - 20;
        if (i % 37 == 5) {
          keys.emplace_back();
        } else if (type == bftUnsignedInt32) {
          keys.emplace_back(r + 20 + (i % 50 == 7 ? 4000000000 : 0));
        } else if (type == bftSignedInt64 && i % 29 == 3) {
          keys.emplace_back(i % 2 == 0 ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max());
        } else {
          keys.emplace_back(r * (type == bftSignedInt16 ? 1000 : 100000));
        }
      }
      const auto value_of = [&](const std::optional<std::int64_t>& k, TKVTVariant& v) {
        if (!k) {
          v.Clear(type);
          return;
        }
        const std::int16_t i16 = static_cast<std::int16_t>(*k);
        const std::int32_t i32 = static_cast<std::int32_t>(*k);
        const std::uint32_t u32 = static_cast<std::uint32_t>(*k);
        const std::int64_t i64 = *k;
        switch (type) {
          case bftSignedInt16: v.SetData(&i16, sizeof i16, type, true, false); break;
          case bftSignedInt32: v.SetData(&i32, sizeof i32, type, true, false); break;
          case bftUnsignedInt32: v.SetData(&u32, sizeof u32, type, true, false); break;
          default: v.SetData(&i64, sizeof i64, type, true, false); break;
        }
      };
      // The index's order of row numbers: by key (NULL first), then arrival.
      const auto before = [&](std::size_t a, std::size_t b) {
        const auto& x = keys[a];
        const auto& y = keys[b];
        if (x.has_value() != y.has_value()) return !x.has_value() != descending;
        if (!x || *x == *y) return false;
        return (*x < *y) != descending;
      };
      for (const std::int64_t limit : {1, 10, 40}) {
        sql::TopRowsKeeper keeper(limit, {descending});
        std::vector<std::size_t> admitted;
        for (std::size_t i = 0; i < keys.size(); ++i) {
          value_of(keys[i], keeper.Key()[0]);
          if (keeper.Admits()) admitted.push_back(i);
        }
        std::vector<std::size_t> all(keys.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        std::stable_sort(all.begin(), all.end(), before);
        std::stable_sort(admitted.begin(), admitted.end(), before);
        all.resize(static_cast<std::size_t>(limit));
        ASSERT_GE(admitted.size(), all.size()) << limit;
        admitted.resize(all.size());
        EXPECT_EQ(admitted, all) << limit;
      }
    }
  }
}

// The equal leading bytes of two buffers, wherever the first difference
// lies relative to the eight-byte steps, and with none at all.
TEST(QuickTextOrder, EqualPrefixBytesFindsTheFirstDifference) {
  for (std::size_t size = 0; size <= 25; ++size) {
    std::vector<std::byte> a(size), b(size);
    for (std::size_t i = 0; i < size; ++i) a[i] = b[i] = static_cast<std::byte>(0x41 + i);
    SCOPED_TRACE(size);
    EXPECT_EQ(sql::equal_prefix_bytes(a.data(), b.data(), size), size);
    for (std::size_t at = 0; at < size; ++at) {
      for (const std::byte flip : {std::byte{0x01}, std::byte{0x80}}) {
        std::vector<std::byte> c = b;
        c[at] ^= flip;
        // A later difference too: only the first one counts.
        if (at + 1 < size) c[size - 1] ^= std::byte{0x10};
        EXPECT_EQ(sql::equal_prefix_bytes(a.data(), c.data(), size), at) << at;
      }
    }
  }
}

// The length of a UTF-16 text in bytes at any address: the first zero
// character wherever it lies relative to the four-character steps, after
// characters whose units hold zero bytes or the top bit, or none within
// the bytes.
TEST(QuickTextOrder, WideTextLengthStopsAtTheFirstZeroCharacter) {
  const char16_t units[] = {u'a', 0x0100, 0x8000, 0xFFFF, 0x0001, u'z', 0x00FF};
  for (std::size_t max = 0; max <= 13; ++max) {
    for (std::size_t zero_at = 0; zero_at <= max; ++zero_at) {
      SCOPED_TRACE(std::to_string(max) + " / " + std::to_string(zero_at));
      std::u16string text(max, u'x');
      for (std::size_t i = 0; i < max; ++i) text[i] = units[(i * 3 + max) % std::size(units)];
      if (zero_at < max) text[zero_at] = 0;
      // A second zero after the first must not count.
      if (zero_at + 2 < max) text[zero_at + 2] = 0;
      // One byte off the text's own alignment.
      std::vector<std::byte> bytes(2 * max + 1);
      std::memcpy(bytes.data() + 1, text.data(), 2 * max);
      EXPECT_EQ(sql::wide_text_length(bytes.data() + 1, max), zero_at);
    }
  }
}

}  // namespace
}  // namespace top_window_order_test
}  // namespace kvt
