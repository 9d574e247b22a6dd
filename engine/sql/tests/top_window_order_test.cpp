// TOP windows over an ORDER BY that the copy sorts: the rows equal the
// same window cut from the whole ordered result, ties (kept in the order
// the rows were read), NULLs, descending keys, several keys and windows
// past the end included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/plan_choices.h"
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
// compared without case; and the leaf reads backwards indeed.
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
  };
  sql::PlanChoices& choices = sql::plan_choices();
  for (const char16_t* text : texts) {
    SCOPED_TRACE(utf16_to_utf8(text));
    choices.ReverseIndexOrder = false;
    test::SqlRun plain = test::run_sql(text);
    const std::vector<std::string> expected = test::rows_of(*plain.root);
    choices.ReverseIndexOrder = true;
    test::SqlRun reversed = test::run_sql(text);
    EXPECT_EQ(test::rows_of(*reversed.root), expected);
    auto* leaf = dynamic_cast<sql::TKVTAOTable*>(reversed.root.get());
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(leaf->ReadsBackwards());
  }
  choices.ReverseIndexOrder = true;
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

}  // namespace
}  // namespace top_window_order_test
}  // namespace kvt
