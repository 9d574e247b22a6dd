// Joins on a float column whose searched side's index is read in one walk
// of each scanned value's equal keys (the plan choice JoinRangeWalk)
// against the same statements searching that side by the key filter: the
// same rows in the same order, the same types, the same errors and the
// same record shown after the fill, also over the session's own
// uncommitted changes, on a disk and an in-memory database; and which
// statements walk. The models' ids repeat in no order, some flights name
// no model or a NULL one, and zero comes as 0 and -0.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/KVTTable.h"
#include "engine/sql/KVTAOJoin.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/table_walk_fixture.h"

namespace kvt {
namespace join_range_walk_test {
namespace {

// M(ID float, NAME) indexed on ID; F(FID, MID float, T1, T2) indexed on MID;
// G, F's rows with a BLOB column; in memory or in a file (the parameter:
// true for memory).
class JoinRangeWalk : public test::TableWalkTest {
 protected:
  JoinRangeWalk() : TableWalkTest("joinwalk") {}
  std::atomic<bool>& choice() const override { return sql::plan_choices().JoinRangeWalk; }
  // A run walked when the count of joins' walking runs moved during it
  // (its tree may be gone once its result is filled).
  bool walked(sql::TKVTAO& /*root*/) const override {
    const std::uint64_t runs = sql::TKVTAOJoin::RangeWalkRuns();
    const bool moved = runs != walk_runs_;
    walk_runs_ = runs;
    return moved;
  }
  mutable std::uint64_t walk_runs_ = sql::TKVTAOJoin::RangeWalkRuns();

  void SetUp() override {
    open_database();
    auto m = table(u"M");
    m->GetFieldDefs().Add(u"ID", ftFloat, 0);
    m->GetFieldDefs().Add(u"NAME", ftWideString, 20);
    m->CreateTable();
    m->AddIndex(u"MBYID", u"ID", 0);
    m->Open();
    for (int i = 0; i < 9; ++i) {
      m->Append();
      if (i == 8)
        m->FieldByName(u"ID").SetAsFloat(-0.0);
      else
        m->FieldByName(u"ID").SetAsFloat(model_id(i));
      m->FieldByName(u"NAME").SetAsWideString(u"Model " + std::u16string(1, u"ABCAB"[i % 5]));
      m->Post();
    }
    for (const char16_t* name : {u"F", u"G"}) {
      auto f = table(name);
      f->GetFieldDefs().Add(u"FID", ftInteger, 0);
      f->GetFieldDefs().Add(u"MID", ftFloat, 0);
      f->GetFieldDefs().Add(u"T1", ftInteger, 0);
      f->GetFieldDefs().Add(u"T2", ftInteger, 0);
      if (name[0] == u'G') f->GetFieldDefs().Add(u"B", ftBlob, 0);
      f->CreateTable();
      f->AddIndex(std::u16string(name) + u"BYMID", u"MID", 0);
      f->Open();
      for (int i = 0; i < 300; ++i) {
        f->Append();
        fill(*f, i);
        f->Post();
      }
    }
  }

  // Model ids with fractions, one of them 0.
  static double model_id(int m) { return m == 7 ? 0.0 : 44000.0 + m * 7.123456789; }

  // Flight i: its model by a stride out of order (10: no model of that id,
  // 11: NULL, 12: -0), its times with NULLs.
  static void fill(TKVTTable& t, int i) {
    t.FieldByName(u"FID").SetAsInteger(i);
    const int m = (i * 7) % 13;
    if (m == 10)
      t.FieldByName(u"MID").SetAsFloat(1.5);
    else if (m == 12)
      t.FieldByName(u"MID").SetAsFloat(-0.0);
    else if (m != 11)
      t.FieldByName(u"MID").SetAsFloat(model_id(m % 9));
    if (i % 6 != 2) t.FieldByName(u"T1").SetAsInteger(i % 50);
    t.FieldByName(u"T2").SetAsInteger(i % 17);
  }
};

#define JOIN_FM u"(SELECT * FROM F JOIN M ON F.MID = M.ID) AS O"

// clang-format off
const test::WalkCase kCases[] = {
    // The window's chart and total over the derived join, read live.
    {u"SELECT NAME, COUNT(*) AS N FROM " JOIN_FM u" GROUP BY NAME ORDER BY N DESC", true},
    {u"SELECT SUM(O.T1) + SUM(O.T2) AS S, COUNT(O.T1) FROM " JOIN_FM, true},
    // The join copied, in both written orders, with the flights' order.
    {u"SELECT F.FID, M.NAME, F.T1, F.MID FROM F JOIN M ON F.MID = M.ID ORDER BY F.FID", true},
    // F read in its own order: the key filter searches it through another
    // index than the cursor's, which the walk leaves alone.
    {u"SELECT * FROM M JOIN F ON M.ID = F.MID", false},
    // Outer joins: models without flights and flights without models.
    {u"SELECT M.NAME, M.ID, F.FID FROM M LEFT JOIN F ON M.ID = F.MID", true},
    {u"SELECT F.FID, M.NAME FROM M RIGHT JOIN F ON M.ID = F.MID", true},
    {u"SELECT M.NAME, COUNT(F.FID) FROM M LEFT JOIN F ON M.ID = F.MID GROUP BY M.NAME", true},
    // The key filter stays: a full join, a match condition, a filter on
    // the searched table, a BLOB column to read in place.
    {u"SELECT M.NAME, F.FID FROM M FULL JOIN F ON M.ID = F.MID", false},
    {u"SELECT M.NAME, F.FID FROM M LEFT JOIN F ON M.ID = F.MID AND M.NAME > F.MID", false},
    {u"SELECT M.NAME, F.FID FROM M JOIN F ON M.ID = F.MID WHERE F.T1 > 30", false},
    {u"SELECT M.NAME, G.FID FROM M JOIN G ON M.ID = G.MID", false},
    // Errors alike.
    {u"SELECT SUM(O.NAME) FROM " JOIN_FM, true},
};
// clang-format on

TEST_P(JoinRangeWalk, WalkGivesTheKeyFiltersRowsTypesAndErrors) {
  for (const test::WalkCase& c : kCases) expect_same_both_ways(c.text, c.walks);
}

// A walk budget of one record leaves every scanned value with matches to
// the key filter: the same rows again.
TEST_P(JoinRangeWalk, ValuesPastTheBudgetAreSearchedByTheKeyFilter) {
  sql::PlanChoices& choices = sql::plan_choices();
  const std::size_t budget = choices.JoinRangeWalkBudget;
  choices.JoinRangeWalkBudget = 1;
  for (const test::WalkCase& c : kCases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    const test::WalkOutcome searched = run(c.text, false);
    const test::WalkOutcome walked_run = run(c.text, true);
    EXPECT_EQ(walked_run.code, searched.code);
    EXPECT_EQ(walked_run.shown, searched.shown);
    EXPECT_EQ(walked_run.rows, searched.rows);
  }
  choices.JoinRangeWalkBudget = budget;
}

// The session's own changes inside a transaction (deleted flights, moved
// and new ones) are what both ways read; after the rollback both read the
// stored rows again.
TEST_P(JoinRangeWalk, WalkReadsTheSessionsUncommittedChanges) {
  expect_same_over_uncommitted_changes(
      {u"SELECT NAME, COUNT(*) AS N, SUM(O.T1) AS S FROM " JOIN_FM u" GROUP BY NAME ORDER BY NAME"},
      {u"F"}, [](TKVTTable& t, int /*i*/) { t.FieldByName(u"MID").SetAsFloat(model_id(1)); },
      [](TKVTTable& t, int k) { fill(t, k); });
}

// Runs of equal keys longer than an index leaf and than the entries the
// walk takes from one leaf at once: L holds 1,200 flights of three models
// (400 each, in no order), and the session's own changes move many
// of them to one model inside a transaction. Both ways give the same rows
// in the same order.
TEST_P(JoinRangeWalk, LongRunsOfEqualKeysCrossIndexLeaves) {
  auto l = table(u"L");
  l->GetFieldDefs().Add(u"FID", ftInteger, 0);
  l->GetFieldDefs().Add(u"MID", ftFloat, 0);
  l->GetFieldDefs().Add(u"T1", ftInteger, 0);
  l->CreateTable();
  l->AddIndex(u"LBYMID", u"MID", 0);
  l->Open();
  const auto fill_long = [](TKVTTable& t, int i) {
    t.FieldByName(u"FID").SetAsInteger(i);
    t.FieldByName(u"MID").SetAsFloat(model_id((i * 7) % 3));
    t.FieldByName(u"T1").SetAsInteger(i % 41);
  };
  for (int i = 0; i < 1200; ++i) {
    l->Append();
    fill_long(*l, i);
    l->Post();
  }
  l->Close();
  for (const char16_t* text :
       {u"SELECT M.NAME, L.FID, L.T1 FROM L JOIN M ON L.MID = M.ID",
        u"SELECT NAME, COUNT(*) AS N, SUM(O.T1) AS S FROM (SELECT * FROM L JOIN M ON L.MID = M.ID) "
        u"AS O GROUP BY NAME ORDER BY NAME"})
    expect_same_both_ways(text, true);
  expect_same_over_uncommitted_changes(
      {u"SELECT M.NAME, L.FID, L.T1 FROM L JOIN M ON L.MID = M.ID"}, {u"L"},
      [](TKVTTable& t, int /*i*/) { t.FieldByName(u"MID").SetAsFloat(model_id(1)); }, fill_long);
}

INSTANTIATE_TEST_SUITE_P(Database, JoinRangeWalk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InMemory" : "OnDisk";
                         });

}  // namespace
}  // namespace join_range_walk_test
}  // namespace kvt
