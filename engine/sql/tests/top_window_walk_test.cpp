// TOP windows over an ORDER BY copied from a base table in one walk of its
// rows (the plan choice TopWindowWalk) against the same statements stepping
// through the table's dataset: the same rows in the same order (ties in the
// order the rows are read, NULL keys first), the same types, the same
// errors, also over the session's own uncommitted changes, on a disk and an
// in-memory database; and which statements walk. The table has a long text
// and a BLOB column that most windows do not read (left unread by the
// walk; in the address-sanitized build a read of such a slot stops the
// test). The same rows in an indexed table give the windows cut from a
// read through an index, forwards or backwards, whose walk ends at the
// window's end; backwards, a run of equal keys comes in index order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "engine/sql/tests/table_walk_fixture.h"
#include "platform/core/utf.h"

namespace kvt {
namespace top_window_walk_test {
namespace {

// T(ID, V integer with ties and NULLs, L 64-bit, W float, NAME long text,
// B BLOB) and E, empty, of the same columns; X, T's rows, and XE, empty,
// with the indexes XV (V), XL (L descending) and XN (NAME without case);
// in memory or in a file (the parameter: true for memory).
class TopWindowWalk : public test::TableWalkTest {
 protected:
  TopWindowWalk() : TableWalkTest("topwalk") {}
  std::atomic<bool>& choice() const override { return sql::plan_choices().TopWindowWalk; }
  bool walked(sql::TKVTAO& root) const override { return root.WalkedRows(); }

  void SetUp() override {
    open_database();
    for (const char16_t* name : {u"T", u"E", u"X", u"XE"}) {
      auto t = table(name);
      add_columns(*t);
      t->CreateTable();
      if (name[0] == u'X') {
        t->AddIndex(u"XV", u"V", 0);
        t->AddIndex(u"XL", u"L", 0, u"L");
        t->AddIndex(u"XN", u"NAME", dbf::ixCaseInsensitive, {}, u"NAME");
      }
    }
    for (const char16_t* name : {u"T", u"X"}) {
      auto t = table(name);
      t->Open();
      for (int i = 0; i < 500; ++i) {
        t->Append();
        fill(*t, i);
        t->Post();
      }
    }
  }

  // Row i's values: V with many ties (13 values) and NULLs, L spread over
  // the 64-bit range with both signs, texts of 40 to 99 characters.
  // The columns of T, E, X, XE and X2.
  static void add_columns(TKVTTable& t) {
    t.GetFieldDefs().Add(u"ID", ftInteger, 0);
    t.GetFieldDefs().Add(u"V", ftInteger, 0);
    t.GetFieldDefs().Add(u"L", ftLargeint, 0);
    t.GetFieldDefs().Add(u"W", ftFloat, 0);
    t.GetFieldDefs().Add(u"NAME", ftWideString, 100);
    t.GetFieldDefs().Add(u"B", ftBlob, 0);
  }
  static void fill(TKVTTable& t, int i) {
    t.FieldByName(u"ID").SetAsInteger(i);
    if (i % 17 != 5) t.FieldByName(u"V").SetAsInteger((i * 7919) % 13 - 6);
    if (i % 9 != 2)
      t.FieldByName(u"L").SetAsLargeInt((std::int64_t{i} * 7919 % 501 - 250) * 30'000'000'000LL);
    if (i % 11 != 4) t.FieldByName(u"W").SetAsFloat(((i * 31) % 97) / 8.0);
    if (i % 7 != 3)
      t.FieldByName(u"NAME").SetAsWideString(std::u16string(40 + i % 60, u"pAaFfkd"[i % 7]));
    if (i % 4 == 0)
      t.FieldByName(u"B").SetAsBytes(std::vector<std::uint8_t>(30, static_cast<std::uint8_t>(i)));
  }
};

// clang-format off
const test::WalkCase kCases[] = {
    // Number keys (the window keeper), ties and NULLs inside and at the
    // window's edge, either direction, a first row, several keys.
    {u"SELECT TOP 10 ID, V FROM T ORDER BY V", true},
    {u"SELECT TOP 45 ID, V FROM T ORDER BY V DESC", true},
    {u"SELECT TOP 7, 30 ID, V FROM T ORDER BY V", true},
    {u"SELECT TOP 12 ID, V, W FROM T ORDER BY V DESC, W", true},
    {u"SELECT TOP 9 ID, L FROM T ORDER BY L DESC", true},
    {u"SELECT TOP 6 ID FROM T ORDER BY W, ID DESC", true},
    {u"SELECT TOP 600 ID, V FROM T ORDER BY V", true},
    {u"SELECT TOP 5 ID, V FROM E ORDER BY V", true},
    // Keys the in-memory sort keeps: texts, expressions, DISTINCT.
    {u"SELECT TOP 8 ID, NAME FROM T ORDER BY NAME NOCASE, ID", true},
    {u"SELECT TOP 11 ID, V * 3 - ID AS X FROM T ORDER BY X", true},
    {u"SELECT TOP 6 ID, V FROM T ORDER BY L + V DESC", true},
    {u"SELECT DISTINCT TOP 7 V, W FROM T ORDER BY V DESC", true},
    {u"SELECT DISTINCT TOP 4, 3 V FROM T ORDER BY V", true},
    // Stepped: a BLOB read, a filter on the table, no order, a sub-query
    // in the select list.
    {u"SELECT TOP 4 ID, B FROM T ORDER BY V", false},
    {u"SELECT TOP 4 ID, V FROM T WHERE ID > 100 ORDER BY V", false},
    {u"SELECT TOP 3 ID, V FROM T", false},
    {u"SELECT TOP 5 ID, (SELECT COUNT(*) FROM E) AS C FROM T ORDER BY V", false},
    // Errors alike: a row's expression fails in the middle of the rows.
    {u"SELECT TOP 5 ID, NAME * 2 AS X FROM T ORDER BY X", true},
    // Cut from a forward read through an index: ties and NULL keys (first)
    // at the window's edge, a descending index, keys without case, more
    // rows asked than there are, an empty table, a first row, DISTINCT,
    // an expression, a row's failure inside the window.
    {u"SELECT TOP 20 ID, V FROM X ORDER BY V", true},
    {u"SELECT TOP 33 ID, V, W FROM X ORDER BY V", true},
    {u"SELECT TOP 9 ID, L FROM X ORDER BY L DESC", true},
    {u"SELECT TOP 12 ID, NAME FROM X ORDER BY NAME NOCASE", true},
    {u"SELECT TOP 600 ID, V, NAME FROM X ORDER BY V", true},
    {u"SELECT TOP 5 ID, V FROM XE ORDER BY V", true},
    {u"SELECT TOP 7, 30 ID, V FROM X ORDER BY V", true},
    {u"SELECT DISTINCT TOP 4 V FROM X ORDER BY V", true},
    {u"SELECT TOP 11 ID, V * 3 - ID AS Y FROM X ORDER BY V", true},
    {u"SELECT TOP 5 ID, NAME * 2 AS Y FROM X ORDER BY V", true},
    // Cut from a read through an index backwards: ties inside and at the
    // window's edge, NULL keys (last) at the edge, an ascending read of a
    // descending index, keys without case, more rows asked than there
    // are, an empty table, a first row, DISTINCT, an expression, a row's
    // failure inside the window.
    {u"SELECT TOP 20 ID, V FROM X ORDER BY V DESC", true},
    {u"SELECT TOP 45 ID, V, W FROM X ORDER BY V DESC", true},
    {u"SELECT TOP 480 ID, V FROM X ORDER BY V DESC", true},
    {u"SELECT TOP 9 ID, L FROM X ORDER BY L", true},
    {u"SELECT TOP 12 ID, NAME FROM X ORDER BY NAME DESC NOCASE", true},
    {u"SELECT TOP 600 ID, V, NAME FROM X ORDER BY V DESC", true},
    {u"SELECT TOP 5 ID, V FROM XE ORDER BY V DESC", true},
    {u"SELECT TOP 7, 30 ID, V FROM X ORDER BY V DESC", true},
    {u"SELECT DISTINCT TOP 4 V FROM X ORDER BY V DESC", true},
    {u"SELECT DISTINCT TOP 4, 3 V FROM X ORDER BY V DESC", true},
    {u"SELECT TOP 11 ID, V * 3 - ID AS Y FROM X ORDER BY V DESC", true},
    {u"SELECT TOP 5 ID, NAME * 2 AS Y FROM X ORDER BY V DESC", true},
    // Stepped over an index: a range or filter on the cursor, a BLOB
    // read, no order, either direction.
    {u"SELECT TOP 6 ID, V FROM X WHERE V > 2 ORDER BY V", false},
    {u"SELECT TOP 6 ID, V FROM X WHERE V > 2 ORDER BY V DESC", false},
    {u"SELECT TOP 6 ID, V FROM X WHERE ID > 100 ORDER BY V DESC", false},
    {u"SELECT TOP 4 ID, B FROM X ORDER BY V DESC", false},
    {u"SELECT TOP 6 ID, V FROM X WHERE ID > 100 ORDER BY V", false},
    {u"SELECT TOP 6 ID, V FROM X WHERE ID * 2 > V + 300 OR V IS NULL ORDER BY V", false},
    {u"SELECT TOP 4 ID, B FROM X ORDER BY V", false},
    {u"SELECT TOP 3 ID, V FROM X", false},
};
// clang-format on

TEST_P(TopWindowWalk, WalkGivesTheSteppedRowsTypesAndErrors) {
  for (const test::WalkCase& c : kCases) expect_same_both_ways(c.text, c.walks);
}

// A window over one 32- or 64-bit integer key, whose rows outside the full
// window are told by the key's number read in place, is the first rows of
// the whole ordered result: ties at the window's edge and NULL keys
// (first) included.
TEST_P(TopWindowWalk, IntegerKeyWindowIsTheCutOfTheOrderedRows) {
  for (const char16_t* order : {u"V", u"V DESC", u"L", u"L DESC"}) {
    const std::u16string tail = std::u16string(u" ID, V, L FROM T ORDER BY ") + order;
    const test::WalkOutcome all = run((u"SELECT" + tail).c_str(), true);
    ASSERT_EQ(all.code, 0);
    for (const int count : {1, 30, 41, 200}) {
      const std::u16string text = u"SELECT TOP " + utf8_to_utf16(std::to_string(count)) + tail;
      SCOPED_TRACE(utf16_to_utf8(text));
      const test::WalkOutcome window = run(text.c_str(), true);
      EXPECT_TRUE(window.walked);
      EXPECT_EQ(window.rows, std::vector<std::string>(all.rows.begin(), all.rows.begin() + count));
    }
  }
}

// A window cut from a read through an index, either way, is the first
// rows of the whole ordered result, however many are asked (more than the
// table holds too; edges inside a run of ties and inside the NULL keys):
// the walk ends exactly at the window's end.
TEST_P(TopWindowWalk, IndexWindowIsTheCutOfTheIndexOrder) {
  for (const char16_t* order :
       {u"V", u"L DESC", u"NAME NOCASE", u"V DESC", u"L", u"NAME DESC NOCASE"}) {
    const std::u16string tail = std::u16string(u" ID, V, L FROM X ORDER BY ") + order;
    const test::WalkOutcome all = run((u"SELECT" + tail).c_str(), true);
    ASSERT_EQ(all.code, 0);
    ASSERT_EQ(all.rows.size(), 500u);
    for (const std::size_t count : {1u, 20u, 41u, 499u, 500u, 600u}) {
      const std::u16string text = u"SELECT TOP " + utf8_to_utf16(std::to_string(count)) + tail;
      SCOPED_TRACE(utf16_to_utf8(text));
      const test::WalkOutcome window = run(text.c_str(), true);
      EXPECT_TRUE(window.walked);
      EXPECT_EQ(window.rows, std::vector<std::string>(
                                 all.rows.begin(),
                                 all.rows.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(count, all.rows.size()))));
    }
  }
}

// Read backwards, a run of equal keys comes as the forward index gives
// it (the rows in the order they were added), as a stable sort by the key
// descending gives them: the window of 20 inside the first run is that
// run's 20 first rows, not its 20 last read backwards.
TEST_P(TopWindowWalk, BackwardWindowGivesEachRunInIndexOrder) {
  const test::WalkOutcome all = run(u"SELECT ID, V FROM X ORDER BY V", true);
  ASSERT_EQ(all.code, 0);
  // The greatest key's rows, in index order (ascending IDs: added so).
  std::vector<std::string> top_run;
  const std::string top_key = "|" + all.rows.back().substr(all.rows.back().find('|') + 1);
  for (const std::string& row : all.rows)
    if (row.size() > top_key.size() &&
        row.compare(row.size() - top_key.size(), top_key.size(), top_key) == 0)
      top_run.push_back(row);
  ASSERT_GT(top_run.size(), 20u);
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walked" : "stepped");
    const test::WalkOutcome window = run(u"SELECT TOP 20 ID, V FROM X ORDER BY V DESC", walk);
    EXPECT_EQ(window.walked, walk);
    EXPECT_EQ(window.rows, std::vector<std::string>(top_run.begin(), top_run.begin() + 20));
  }
}

// A two-column index read backwards: the run is of rows equal in both
// columns, also where one column of the index is descending.
TEST_P(TopWindowWalk, BackwardWindowOverTwoColumnIndex) {
  {
    auto t = table(u"X2");
    add_columns(*t);
    t->CreateTable();
    t->AddIndex(u"X2VW", u"V;W", 0);
    t->AddIndex(u"X2VN", u"V;NAME", 0, u"NAME");
    t->Open();
    for (int i = 0; i < 300; ++i) {
      t->Append();
      fill(*t, i % 150);
      t->Post();
    }
  }
  const test::WalkCase cases[] = {
      {u"SELECT TOP 30 ID, V, W FROM X2 ORDER BY V DESC, W DESC", true},
      {u"SELECT TOP 277 ID, V, W FROM X2 ORDER BY V DESC, W DESC", true},
      {u"SELECT TOP 40 ID, V, NAME FROM X2 ORDER BY V DESC, NAME", true},
      {u"SELECT TOP 3, 25 ID, W FROM X2 ORDER BY V DESC, W DESC", true},
  };
  for (const test::WalkCase& c : cases) expect_same_both_ways(c.text, c.walks);
}

// The session's own changes inside a transaction are what both ways read;
// after the rollback both read the stored rows again.
TEST_P(TopWindowWalk, WalkReadsTheSessionsUncommittedChanges) {
  expect_same_over_uncommitted_changes(
      {u"SELECT TOP 20 ID, V, NAME FROM T ORDER BY V DESC",
       u"SELECT TOP 15 ID, NAME FROM T ORDER BY NAME, ID DESC",
       u"SELECT TOP 25 ID, V, NAME FROM X ORDER BY V",
       u"SELECT TOP 25 ID, V, NAME FROM X ORDER BY V DESC"},
      {u"T", u"X"},
      [](TKVTTable& t, int i) {
        t.FieldByName(u"V").SetAsInteger(100 + i % 4);
        t.FieldByName(u"NAME").SetAsWideString(u"A changed");
      },
      [this](TKVTTable& t, int k) { fill(t, k); });
}

INSTANTIATE_TEST_SUITE_P(Database, TopWindowWalk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InMemory" : "OnDisk";
                         });

}  // namespace
}  // namespace top_window_walk_test
}  // namespace kvt
