// ORDER BY sorted in memory: the rows, ties and NULLs included, equal those
// of the copy into an indexed table for every key type, direction, case
// mode and statement shape (filters, DISTINCT, joins, grouping, kept
// trees), also when the rows pass the memory budget part-way and the copy
// goes on the indexed way.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/memory_database_fixture.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace memory_sort_test {

using namespace kvt;

// T(ID, I integer with ties and NULLs, L large integer, W float with a NaN,
// S wide text of mixed case and accents, A 8-bit text, B logical, DT date
// and time, M memo) and U(ID, K) in "D".
class MemorySort : public test::MemoryDatabaseTest {
 protected:
  MemorySort() : MemoryDatabaseTest("sqlmemsort") {
    auto t = test::memory_table(u"T");
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"I", ftInteger, 0);
    t->GetFieldDefs().Add(u"L", ftLargeint, 0);
    t->GetFieldDefs().Add(u"W", ftFloat, 0);
    t->GetFieldDefs().Add(u"S", ftWideString, 6);
    t->GetFieldDefs().Add(u"A", ftString, 5);
    t->GetFieldDefs().Add(u"B", ftBoolean, 0);
    t->GetFieldDefs().Add(u"DT", ftDateTime, 0);
    t->GetFieldDefs().Add(u"M", ftMemo, 0);
    t->CreateTable();
    t->Open();
    const char16_t* texts[] = {u"b",  u"B",   u"\u00E1", u"a",   u"A",
                               u"ab", u"",    u"Zed",    u"zed", u"a b"};
    const char* ansi[] = {"x", "X", "y", "", "xy", "Y"};
    for (int i = 0; i < 90; ++i) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(i);
      if (i % 13 != 4) t->FieldByName(u"I").SetAsInteger((i * 37) % 9 - 4);
      if (i % 17 != 2) t->FieldByName(u"L").SetAsLargeInt((std::int64_t{i % 5} - 2) << 40);
      if (i == 50)
        t->FieldByName(u"W").SetAsFloat(std::numeric_limits<double>::quiet_NaN());
      else if (i % 19 != 6)
        t->FieldByName(u"W").SetAsFloat(((i * 13) % 11) / 4.0 - 1);
      if (i % 23 != 7) t->FieldByName(u"S").SetAsWideString(texts[(i * 7) % 10]);
      if (i % 29 != 8) t->FieldByName(u"A").SetAsString(ansi[(i * 5) % 6]);
      if (i % 31 != 9) t->FieldByName(u"B").SetAsBoolean(i % 3 == 0);
      if (i % 37 != 10) t->FieldByName(u"DT").SetAsDateTime(40000.0 + (i % 4) - 0.25 * (i % 3));
      if (i % 4 != 1)
        t->FieldByName(u"M").SetAsString(std::string(1 + i % 40, 'm') + std::to_string(i));
      t->Post();
    }
    auto u = test::memory_table(u"U");
    u->GetFieldDefs().Add(u"ID", ftInteger, 0);
    u->GetFieldDefs().Add(u"K", ftInteger, 0);
    u->CreateTable();
    u->Open();
    for (int i = 0; i < 30; ++i) {
      u->Append();
      u->FieldByName(u"ID").SetAsInteger(i);
      u->FieldByName(u"K").SetAsInteger((i * 7) % 9 - 4);
      u->Post();
    }
  }
  ~MemorySort() override {
    sql::plan_choices().MemorySort = true;
    sql::plan_choices().MemorySortBudget = kBudget;
  }
  static constexpr std::size_t kBudget = std::size_t{256} << 20;
};

// How a statement is run: the indexed copy, the sort in memory, or the
// sort in memory whose budget runs out after a few rows.
enum class SortPlan { Indexed, InMemory, PastBudget };

struct Ran {
  std::vector<std::string> rows;
  std::int32_t result_indexes = -1;  // of the root's result table
};

Ran run_with(SortPlan plan, const std::u16string& text, bool case_insensitive) {
  sql::PlanChoices& choices = sql::plan_choices();
  choices.MemorySort = plan != SortPlan::Indexed;
  choices.MemorySortBudget = plan == SortPlan::PastBudget ? 300 : std::size_t{256} << 20;
  test::SqlRun run = test::run_sql(text, case_insensitive);
  Ran out;
  out.rows = test::rows_of(*run.root);
  out.result_indexes = run.root->ResultDataset()->AdvIndexDefs().Count();
  return out;
}

TEST_F(MemorySort, RowsEqualTheIndexedCopysForEveryKeyAndShape) {
  const struct {
    const char16_t* text;
    bool sorted_in_memory;  // plain columns only: else the indexed copy
  } cases[] = {
      {u"SELECT ID, I FROM T ORDER BY I", true},
      {u"SELECT ID, I FROM T ORDER BY I DESC", true},
      {u"SELECT ID FROM T ORDER BY L DESC, I", true},
      {u"SELECT ID, W FROM T ORDER BY W", true},
      {u"SELECT ID, S FROM T ORDER BY S", true},
      {u"SELECT ID, S FROM T ORDER BY S NOCASE, ID DESC", true},
      {u"SELECT ID, S FROM T ORDER BY S DESC", true},
      {u"SELECT ID, A FROM T ORDER BY A", true},
      {u"SELECT ID, A FROM T ORDER BY A DESC NOCASE", true},
      {u"SELECT ID, B FROM T ORDER BY B, DT DESC", true},
      {u"SELECT ID, DT FROM T ORDER BY DT", true},
      {u"SELECT ID, M FROM T ORDER BY I DESC, ID", true},
      {u"SELECT * FROM T WHERE ID > 20 AND I <> 0 ORDER BY I, S", true},
      {u"SELECT DISTINCT I, B FROM T ORDER BY B DESC, I", true},
      {u"SELECT DISTINCT S FROM T ORDER BY S", true},
      {u"SELECT T.ID, U.ID FROM T JOIN U ON T.I = U.K ORDER BY U.ID DESC, T.ID", true},
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.I = U.K ORDER BY T.I, U.ID", true},
      {u"SELECT I, COUNT(*) FROM T GROUP BY I ORDER BY I DESC", true},
      {u"SELECT I, COUNT(*) AS N FROM T GROUP BY I ORDER BY N, I", false},
      {u"SELECT ID, I + 1 AS J FROM T ORDER BY J, ID", false},
  };
  for (const auto& c : cases) {
    for (const bool case_insensitive : {false, true}) {
      const std::u16string text = c.text;
      SCOPED_TRACE(utf16_to_utf8(text) + (case_insensitive ? " (no case)" : ""));
      const Ran indexed = run_with(SortPlan::Indexed, text, case_insensitive);
      ASSERT_GT(indexed.rows.size(), 3u);
      const Ran memory = run_with(SortPlan::InMemory, text, case_insensitive);
      EXPECT_EQ(memory.rows, indexed.rows);
      // The float NaN cannot be ordered here: that copy goes the indexed
      // way after the NaN row, as it does past the budget.
      const bool has_nan = text.find(u"BY W") != std::u16string::npos;
      EXPECT_EQ(memory.result_indexes, c.sorted_in_memory && !has_nan ? 0 : 1);
      const Ran past = run_with(SortPlan::PastBudget, text, case_insensitive);
      EXPECT_EQ(past.rows, indexed.rows);
      EXPECT_EQ(past.result_indexes, 1);
    }
  }
}

// A tree kept for running again sorts the rows of each run.
TEST_F(MemorySort, KeptTreeSortsEachRunsRows) {
  const std::u16string text = u"SELECT ID, S, I FROM T ORDER BY S DESC, I";
  const Ran indexed = run_with(SortPlan::Indexed, text, false);
  sql::plan_choices().MemorySort = true;
  std::unique_ptr<TKVTSQLCommand> statement = test::parse_statement(text);
  std::unique_ptr<sql::TKVTAO> kept =
      dynamic_cast<TKVTSQLCursorCommand&>(*statement).BuildAOTree(nullptr, nullptr);
  kept->SetParametrized(true);
  kept->Execute(true);
  EXPECT_EQ(test::rows_of(*kept), indexed.rows);
  auto t = test::memory_table(u"T");
  t->Open();
  t->Append();
  t->FieldByName(u"ID").SetAsInteger(1000);
  t->FieldByName(u"S").SetAsWideString(u"zz");
  t->Post();
  t->Close();
  const Ran after = run_with(SortPlan::Indexed, text, false);
  ASSERT_EQ(after.rows.front(), "1000|zz|NULL");
  sql::plan_choices().MemorySort = true;
  kept->SetRestartMaterialization(true);
  kept->Execute(true);
  EXPECT_EQ(test::rows_of(*kept), after.rows);
}

}  // namespace memory_sort_test
