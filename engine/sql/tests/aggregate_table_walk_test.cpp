// Aggregates without grouping over a base table read in one walk of the
// table's rows (the plan choice AggregateTableWalk) against the same
// statements stepping through the table's dataset: the same values of the
// same types, the same errors, also over the session's own uncommitted
// deletes, updates and inserts, on a disk and an in-memory database. The
// table has a long text and a BLOB column that the sums do not read (left
// unread by the disk table's walk; in the address-sanitized build a read of
// such a slot stops the test).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTAOGroupBy.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "engine/sql/tests/table_walk_fixture.h"
#include "platform/core/utf.h"

namespace kvt {
namespace aggregate_table_walk_test {
namespace {

// T(ID, NAME long text, Q, L, F, B BLOB) with NULLs in every column but ID,
// and E, empty, of the same columns; in memory or in a file (the
// parameter: true for memory).
class AggregateTableWalk : public test::TableWalkTest {
 protected:
  AggregateTableWalk() : TableWalkTest("aggwalk") {}
  std::atomic<bool>& choice() const override { return sql::plan_choices().AggregateTableWalk; }
  bool walked(sql::TKVTAO& root) const override {
    const auto* g = dynamic_cast<sql::TKVTAOGroupBy*>(&root);
    return g != nullptr && g->WalkedChild();
  }

  void SetUp() override {
    open_database();
    for (const char16_t* name : {u"T", u"E"}) {
      auto t = table(name);
      t->GetFieldDefs().Add(u"ID", ftInteger, 0);
      t->GetFieldDefs().Add(u"NAME", ftWideString, 100);
      t->GetFieldDefs().Add(u"Q", ftSmallint, 0);
      t->GetFieldDefs().Add(u"L", ftLargeint, 0);
      t->GetFieldDefs().Add(u"F", ftFloat, 0);
      t->GetFieldDefs().Add(u"B", ftBlob, 0);
      t->CreateTable();
    }
    auto t = table(u"T");
    t->Open();
    for (int i = 0; i < 400; ++i) {
      t->Append();
      fill(*t, i);
      t->Post();
    }
  }

  // Row i's values: a text of 40 to 99 characters, NULLs on their own
  // strides, fractions that make the float sum depend on its order.
  static void fill(TKVTTable& t, int i) {
    t.FieldByName(u"ID").SetAsInteger(i);
    if (i % 7 != 3)
      t.FieldByName(u"NAME").SetAsWideString(std::u16string(40 + i % 60, u"abcdefgh"[i % 8]));
    if (i % 5 != 1) t.FieldByName(u"Q").SetAsInteger(i % 300 - 150);
    if (i % 9 != 2) t.FieldByName(u"L").SetAsLargeInt(std::int64_t{i} * 40'000'000'000LL);
    if (i % 11 != 4) t.FieldByName(u"F").SetAsFloat(i * 0.1 + 1e15 * (i % 3 == 0));
    if (i % 4 == 0)
      t.FieldByName(u"B").SetAsBytes(std::vector<std::uint8_t>(30, static_cast<std::uint8_t>(i)));
  }
};

// clang-format off
const test::WalkCase kCases[] = {
    {u"SELECT SUM(ID) FROM T", true},
    {u"SELECT SUM(Q), SUM(L), SUM(F), AVG(F), AVG(Q), COUNT(F) FROM T", true},
    {u"SELECT MIN(NAME), MAX(NAME), COUNT(NAME), COUNT(*) FROM T", true},
    {u"SELECT SUM(ID * F) + COUNT(*), MAX(L) - MIN(Q) AS D FROM T", true},
    {u"SELECT COUNT(DISTINCT Q), SUM(DISTINCT ID), SUM(ALL Q) FROM T", true},
    {u"SELECT SUM(ID) FROM T HAVING SUM(Q) < 0", true},
    {u"SELECT SUM(ID) FROM T HAVING SUM(Q) > 0", true},
    {u"SELECT DISTINCT SUM(L) FROM T", true},
    {u"SELECT SUM(ID), MAX(NAME), COUNT(*) FROM E", true},
    {u"SELECT SUM(Q) + (SELECT COUNT(*) FROM T) FROM T", true},
    // A sub-query inside the aggregate reads a table, also the walked one,
    // while the walk holds its rows.
    {u"SELECT SUM(Q + (SELECT COUNT(*) FROM E)), SUM(ID - (SELECT MIN(ID) FROM T)) FROM T", true},
    // Stepped: a BLOB read, a filter on the table, the record count, a join,
    // a column read outside the aggregates.
    {u"SELECT SUM(ID), COUNT(B) FROM T", false},
    {u"SELECT SUM(ID), MIN(NAME) FROM T WHERE Q > 2", false},
    {u"SELECT COUNT(*) FROM T", false},
    {u"SELECT SUM(T.ID) FROM T, E", false},
    {u"SELECT SUM(ID) FROM T HAVING ID > 0", false},
    // Errors alike.
    {u"SELECT SUM(NAME) FROM T", true},
    {u"SELECT SUM(ID) + MAX(NAME) FROM T", true},
};
// clang-format on

TEST_P(AggregateTableWalk, WalkGivesTheSteppedValuesTypesAndErrors) {
  for (const test::WalkCase& c : kCases) expect_same_both_ways(c.text, c.walks);
}

// The session's own changes inside a transaction are what both ways read;
// after the rollback both read the stored rows again.
TEST_P(AggregateTableWalk, WalkReadsTheSessionsUncommittedChanges) {
  expect_same_over_uncommitted_changes(
      {u"SELECT SUM(ID), SUM(Q), SUM(L), SUM(F), MAX(NAME), COUNT(*) + COUNT(NAME) FROM T"},
      {u"T"},
      [](TKVTTable& t, int /*i*/) {
        t.FieldByName(u"Q").SetAsInteger(7);
        t.FieldByName(u"NAME").SetAsWideString(u"zz changed");
      },
      [](TKVTTable& t, int k) { fill(t, k); });
}

INSTANTIATE_TEST_SUITE_P(Database, AggregateTableWalk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InMemory" : "OnDisk";
                         });

}  // namespace
}  // namespace aggregate_table_walk_test
}  // namespace kvt
