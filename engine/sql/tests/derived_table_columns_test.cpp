// Sub-queries in FROM whose rows carry only the columns the outer query
// reads: every case gives the rows, column names, types and sizes (or the
// error) of the plan that copies every column, and the narrowed plan
// really drops what nobody reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/sql/KVTAOGroupBy.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/memory_database_fixture.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace derived_table_columns_test {
namespace {

// What a statement gives: its columns (name, type, size), then its rows;
// or the error code.
std::vector<std::string> outcome(const std::u16string& text) {
  std::vector<std::string> out;
  try {
    test::SqlRun run = test::run_sql(text);
    TKVTTable& r = *run.root->ResultDataset();
    std::string columns;
    for (std::int32_t i = 0; i < r.FieldCount(); ++i) {
      const auto& def = r.AdvFieldDefs().Items(i);
      columns += utf16_to_utf8(def.Name) + ":" + std::to_string(static_cast<int>(def.DataType)) + ":" +
                 std::to_string(def.Size) + " ";
    }
    out.push_back(columns);
    for (std::string& row : test::rows_of(*run.root)) out.push_back(std::move(row));
  } catch (const EKVTException& e) {
    out.push_back("error " + std::to_string(e.NativeError()));
  } catch (const std::exception& e) {
    out.push_back(std::string("failure ") + e.what());
  }
  return out;
}

// The plan choice for one scope; the default comes back afterwards.
class PruningSetting {
 public:
  explicit PruningSetting(bool On) { sql::plan_choices().DerivedColumnPruning = On; }
  ~PruningSetting() { sql::plan_choices().DerivedColumnPruning = true; }
  PruningSetting(const PruningSetting&) = delete;
  PruningSetting& operator=(const PruningSetting&) = delete;
};

// F(ID, ModelID, D, A, B, S fixed text) flights of M(ID, Name, Kind)
// models; some flights name no model, some names are shared.
class DerivedTableColumns : public test::MemoryDatabaseTest {
 protected:
  DerivedTableColumns() : MemoryDatabaseTest("sqlderived") {
    auto m = test::memory_table(u"M");
    m->GetFieldDefs().Add(u"ID", ftInteger, 0);
    m->GetFieldDefs().Add(u"Name", ftFixedWideChar, 12);
    m->GetFieldDefs().Add(u"Kind", ftInteger, 0);
    m->CreateTable();
    m->Open();
    for (int i = 0; i < 8; ++i) {
      m->Append();
      m->FieldByName(u"ID").SetAsInteger(100 + i);
      m->FieldByName(u"Name").SetAsWideString(u"Model " + utf8_to_utf16(std::to_string(i % 5)));
      m->FieldByName(u"Kind").SetAsInteger(i % 3);
      m->Post();
    }
    auto f = test::memory_table(u"F");
    f->GetFieldDefs().Add(u"ID", ftInteger, 0);
    f->GetFieldDefs().Add(u"ModelID", ftInteger, 0);
    f->GetFieldDefs().Add(u"D", ftFloat, 0);
    f->GetFieldDefs().Add(u"A", ftInteger, 0);
    f->GetFieldDefs().Add(u"B", ftInteger, 0);
    f->GetFieldDefs().Add(u"S", ftFixedWideChar, 20);
    f->CreateTable();
    f->Open();
    for (int i = 0; i < 120; ++i) {
      f->Append();
      f->FieldByName(u"ID").SetAsInteger(i);
      f->FieldByName(u"ModelID").SetAsInteger(100 + (i * 7) % 9);  // 108: no model
      f->FieldByName(u"D").SetAsFloat(((i * 31) % 97) / 8.0);
      if (i % 13 != 5) f->FieldByName(u"A").SetAsInteger((i * 17) % 11);
      f->FieldByName(u"B").SetAsInteger(i % 6);
      f->FieldByName(u"S").SetAsWideString(utf8_to_utf16(std::string(1 + i % 4, "xyzw"[i % 4])));
      f->Post();
    }
  }
};

// The derived tables of the program's texts and their neighbours: every
// column, columns read only by a clause, DISTINCT, sets, grouping and TOP
// inside, the derived table beside other tables, and errors.
std::vector<std::u16string> derived_table_cases() {
  const std::u16string join = u"(SELECT * FROM F JOIN M ON F.ModelID = M.ID)";
  const std::u16string grid =
      u"(SELECT F.D, M.Name, (F.A + F.B) AS [AB], F.*, M.* FROM F JOIN M ON F.ModelID = M.ID "
      u"ORDER BY D)";
  const std::u16string cases[] = {
      // the program's totals and chart over the joined flights
      u"SELECT (SUM(X.A) + SUM(X.B)) AS Total FROM " + join + u" AS X",
      u"SELECT Name, COUNT(*) AS Cnt FROM " + join + u" AS X GROUP BY Name ORDER BY Cnt DESC, Name",
      u"SELECT (SUM(X.A) + SUM(X.AB)) AS Total FROM " + grid + u" AS X",
      u"SELECT Name, COUNT(*) AS Cnt FROM " + grid + u" AS X GROUP BY Name ORDER BY Cnt DESC, Name",
      // every column, and a clash of two ID columns
      u"SELECT * FROM " + join + u" AS X ORDER BY 1",
      u"SELECT X.* FROM " + grid + u" AS X",
      u"SELECT X.ID, X.M_ID, X.Name FROM " + join + u" AS X ORDER BY X.ID",
      u"SELECT ID FROM " + grid + u" AS X ORDER BY ID",
      // columns read only by WHERE, ORDER BY, GROUP BY or HAVING
      u"SELECT ID FROM " + join + u" AS X WHERE Kind = 2 ORDER BY D, ID",
      u"SELECT Kind, SUM(A) AS SA FROM " + join + u" AS X GROUP BY Kind HAVING SUM(B) > 10 ORDER BY Kind",
      u"SELECT COUNT(*) AS C FROM " + join + u" AS X",
      u"SELECT A FROM (SELECT A, B FROM F WHERE S = 'zzz') X ORDER BY A",
      // DISTINCT, set operations, grouping and TOP inside
      u"SELECT ModelID FROM (SELECT DISTINCT ModelID, B FROM F) X ORDER BY ModelID",
      u"SELECT COUNT(*) AS C FROM (SELECT DISTINCT ModelID, B FROM F) X",
      u"SELECT COUNT(*) AS C FROM (SELECT ModelID, A FROM F UNION SELECT ID, Kind FROM M) X",
      u"SELECT MAX(N) AS MX, COUNT(*) AS G FROM (SELECT ModelID, COUNT(*) AS N FROM F GROUP BY ModelID) X",
      u"SELECT SUM(A) AS SA FROM (SELECT TOP 5 * FROM F ORDER BY D DESC, ID) X",
      u"SELECT ID FROM (SELECT TOP 7, 3 * FROM F ORDER BY S, ID) X",
      u"SELECT ID FROM (SELECT TOP 7 * FROM F) X",
      // an expression, a column selected twice, a derived table inside one
      u"SELECT SUM(AB) AS SAB FROM (SELECT F.A + F.B AS AB, F.* FROM F) X",
      u"SELECT X.A2, X.A FROM (SELECT A AS A2, A, B FROM F) X ORDER BY 1, 2",
      u"SELECT SUM(A) AS SA FROM (SELECT * FROM (SELECT * FROM F) Y WHERE B > 3) X",
      // the derived table beside other tables
      u"SELECT M.Name, X.A FROM M LEFT JOIN (SELECT * FROM F WHERE A > 5) X ON X.ModelID = M.ID "
      u"ORDER BY M.Name, X.A",
      u"SELECT X.ID FROM (SELECT * FROM F) X WHERE EXISTS (SELECT * FROM M WHERE M.ID = X.ModelID "
      u"AND M.Kind = 1) ORDER BY X.ID",
      u"SELECT COUNT(*) AS C FROM (SELECT ModelID AS ID, A FROM F) X NATURAL JOIN M",
      u"SELECT X.ID FROM (SELECT * FROM F) X, M WHERE X.ModelID = M.ID AND M.Kind = 0 ORDER BY X.ID",
      // the statement's WHERE over the query: the program's search, a
      // renamed and an aliased column, a text compared with a number, the
      // null-supplying side of an outer join, TOP and an expression inside
      u"SELECT X.D, X.Name, (X.A + X.B) AS [AB2], X.* FROM " + join +
          u" AS X WHERE (X.Kind = 0) AND (X.D > 2) AND (X.D < '9.5') ORDER BY D, X.ID",
      u"SELECT X.ID, X.M_ID FROM " + join + u" AS X WHERE X.M_ID = 103 OR X.B * 2 = X.Kind ORDER BY X.ID",
      u"SELECT X.MID FROM (SELECT ModelID AS MID, A FROM F) X WHERE X.MID = 102 AND X.A IS NOT NULL "
      u"ORDER BY 1",
      u"SELECT X.ID, X.Name FROM (SELECT * FROM F LEFT JOIN M ON F.ModelID = M.ID) X "
      u"WHERE X.Kind IS NULL OR X.Name = 'Model 1' ORDER BY X.ID",
      u"SELECT X.ID FROM (SELECT * FROM M RIGHT JOIN F ON F.ModelID = M.ID) X "
      u"WHERE X.Kind IS NULL AND X.B > 2 ORDER BY X.ID",
      u"SELECT ID FROM (SELECT TOP 20 * FROM F ORDER BY ID) X WHERE B = 1 ORDER BY ID",
      u"SELECT ID, AB FROM (SELECT A + B AS AB, ID FROM F) X WHERE AB > 7 AND ID > 10 ORDER BY ID",
      u"SELECT ID FROM (SELECT * FROM F WHERE B < 4) X WHERE UPPER(S) = 'YY' AND X.ID IN "
      u"(SELECT ModelID - 90 FROM F) ORDER BY ID",
      // errors stay the same
      u"SELECT Nope FROM " + join + u" AS X",
      u"SELECT ID FROM " + join + u" AS X WHERE X.Nope = 1",
      u"SELECT A FROM (SELECT Nope FROM F) X",
      u"SELECT A FROM (SELECT * FROM F) X ORDER BY INDEX Nope",
  };
  return std::vector<std::u16string>(std::begin(cases), std::end(cases));
}

TEST_F(DerivedTableColumns, NarrowedRowsEqualTheFullCopy) {
  for (const std::u16string& text : derived_table_cases()) {
    SCOPED_TRACE(utf16_to_utf8(text));
    std::vector<std::string> full, narrowed;
    {
      const PruningSetting off(false);
      full = outcome(text);
    }
    narrowed = outcome(text);
    EXPECT_EQ(narrowed, full);
    EXPECT_GT(full.size(), 0u);
  }
}

TEST_F(DerivedTableColumns, OnlyTheColumnsReadAreCopied) {
  const struct {
    const char16_t* text;
    std::int32_t narrowed, full;  // columns of the sub-query's rows
  } cases[] = {
      // the first column stays too: it keeps a table's rows when none is read
      {u"SELECT X.A FROM (SELECT * FROM F) X", 2, 6},
      {u"SELECT X.A FROM (SELECT TOP 3 * FROM F ORDER BY S) X", 3, 6},
      {u"SELECT X.A FROM (SELECT * FROM F ORDER BY D) X", 3, 6},  // its order key stays
      {u"SELECT X.A, X.S FROM (SELECT * FROM F) X WHERE B > 1", 4, 6},
      {u"SELECT X.A + X.B AS AB FROM (SELECT * FROM F) X", 3, 6},
      {u"SELECT X.* FROM (SELECT * FROM F) X", 6, 6},
      {u"SELECT X.A FROM (SELECT DISTINCT * FROM F) X", 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    for (const bool on : {true, false}) {
      const PruningSetting setting(on);
      test::SqlRun run = test::run_sql(c.text);
      auto* table = dynamic_cast<sql::TKVTAOTable*>(run.root.get());
      ASSERT_NE(table, nullptr);
      ASSERT_NE(table->SourceDataset(), nullptr);
      EXPECT_EQ(table->SourceDataset()->FieldCount(), on ? c.narrowed : c.full);
    }
  }
}

// The plan choice of reading a sub-query's rows without a second copy,
// for one scope; the default comes back afterwards.
class LiveSetting {
 public:
  explicit LiveSetting(bool On) { sql::plan_choices().DerivedTableLive = On; }
  ~LiveSetting() { sql::plan_choices().DerivedTableLive = true; }
  LiveSetting(const LiveSetting&) = delete;
  LiveSetting& operator=(const LiveSetting&) = delete;
};

TEST_F(DerivedTableColumns, RowsReadLiveEqualTheCopy) {
  for (const std::u16string& text : derived_table_cases()) {
    SCOPED_TRACE(utf16_to_utf8(text));
    std::vector<std::string> copied;
    {
      const LiveSetting off(false);
      copied = outcome(text);
    }
    EXPECT_EQ(outcome(text), copied);
  }
}

// Which derived tables under a grouping are read without a second copy:
// the outer query's own filter or order keeps the copy. The child runs
// first, so its plan is seen before the root frees it.
TEST_F(DerivedTableColumns, OnlyRowsReadAsTheyAreGoLive) {
  const std::u16string join = u"(SELECT * FROM F JOIN M ON F.ModelID = M.ID)";
  const struct {
    std::u16string text;
    bool live;
  } cases[] = {
      {u"SELECT (SUM(X.A) + SUM(X.B)) AS Total FROM " + join + u" AS X", true},
      {u"SELECT Name, COUNT(*) AS Cnt FROM " + join + u" AS X GROUP BY Name ORDER BY Cnt DESC, Name",
       true},
      {u"SELECT SUM(X.A + X.B) AS S FROM (SELECT DISTINCT A, B FROM F) X", true},
      {u"SELECT COUNT(*) AS C FROM " + join + u" AS X WHERE X.Kind = 1", false},
      {u"SELECT B, COUNT(*) AS C FROM (SELECT TOP 9 * FROM F ORDER BY ID) X GROUP BY B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    std::vector<std::string> copied;
    {
      const LiveSetting off(false);
      copied = outcome(c.text);
    }
    std::unique_ptr<TKVTSQLCommand> statement = test::parse_statement(c.text);
    std::unique_ptr<sql::TKVTAO> root =
        dynamic_cast<TKVTSQLCursorCommand&>(*statement).BuildAOTree(nullptr, nullptr);
    auto* table = dynamic_cast<sql::TKVTAOTable*>(root->LeftAO());
    ASSERT_NE(table, nullptr);
    table->Execute(false);
    EXPECT_EQ(table->Live(), c.live);
    root->Execute(true);
    std::vector<std::string> got = test::rows_of(*root);
    ASSERT_GT(copied.size(), 1u);
    EXPECT_EQ(got, std::vector<std::string>(copied.begin() + 1, copied.end()));
  }
}

// The plan choice of reading a join's rows as it finds them, for one
// scope; the default comes back afterwards.
class JoinLiveSetting {
 public:
  explicit JoinLiveSetting(bool On) { sql::plan_choices().JoinResultLive = On; }
  ~JoinLiveSetting() { sql::plan_choices().JoinResultLive = true; }
  JoinLiveSetting(const JoinLiveSetting&) = delete;
  JoinLiveSetting& operator=(const JoinLiveSetting&) = delete;
};

TEST_F(DerivedTableColumns, JoinRowsReadLiveEqualTheCopy) {
  std::vector<std::u16string> texts = derived_table_cases();
  // groupings over joins run again inside other queries
  texts.push_back(
      u"SELECT M.ID FROM M WHERE M.Kind < (SELECT SUM(F.B) FROM F JOIN M AS M2 ON "
      u"F.ModelID = M2.ID WHERE M2.Kind = M.Kind) ORDER BY M.ID");
  texts.push_back(
      u"SELECT ID FROM M WHERE ID IN (SELECT ModelID FROM (SELECT F.ModelID, M.Kind FROM F JOIN M "
      u"ON F.ModelID = M.ID) X GROUP BY ModelID HAVING COUNT(Kind) > 14) ORDER BY ID");
  // sums of both sides of outer joins: a side that stands NULL adds nothing
  texts.push_back(
      u"SELECT SUM(X.Kind) AS SK, COUNT(X.Kind) AS CK, SUM(X.A) AS SA FROM (SELECT F.A, M.Kind "
      u"FROM F LEFT JOIN M ON F.ModelID = M.ID) X");
  texts.push_back(
      u"SELECT Kind, SUM(A) AS SA, SUM(Kind) AS SK FROM (SELECT F.A, M.Kind FROM F LEFT JOIN M "
      u"ON F.ModelID = M.ID) X GROUP BY Kind ORDER BY Kind");
  texts.push_back(
      u"SELECT SUM(F.A) AS SA, SUM(M.Kind) AS SK, COUNT(*) AS C FROM M LEFT JOIN F ON F.ModelID = "
      u"M.ID AND F.B > 4");
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(utf16_to_utf8(text));
    std::vector<std::string> copied;
    {
      const JoinLiveSetting off(false);
      copied = outcome(text);
    }
    EXPECT_EQ(outcome(text), copied);
  }
}

// Which joins a grouping reads as they find their rows, straight or
// through a sub-query in FROM: a count answered from the record count, a
// filter or order of the outer table, an expression or order in the query
// and DISTINCT keep the copy.
TEST_F(DerivedTableColumns, OnlyJoinsReadOnceForwardGoLive) {
  const std::u16string on = u"F JOIN M ON F.ModelID = M.ID";
  const std::u16string join = u"(SELECT * FROM " + on + u")";
  const struct {
    std::u16string text;
    bool live;
  } cases[] = {
      {u"SELECT (SUM(X.A) + SUM(X.B)) AS Total FROM " + join + u" AS X", true},
      {u"SELECT Name, COUNT(*) AS Cnt FROM " + join + u" AS X GROUP BY Name ORDER BY Cnt DESC, Name",
       true},
      {u"SELECT Kind, SUM(A) AS SA FROM " + join + u" AS X GROUP BY Kind HAVING SUM(B) > 10", true},
      {u"SELECT SUM(X.A) AS S FROM (SELECT F.A, M.Kind FROM F LEFT JOIN M ON F.ModelID = M.ID) X",
       true},
      {u"SELECT M.Name, COUNT(F.ID) AS C FROM " + on + u" GROUP BY M.Name", true},
      {u"SELECT SUM(F.A) AS S, MAX(M.Kind) AS K FROM F FULL JOIN M ON F.ModelID = M.ID", true},
      {u"SELECT COUNT(*) AS C FROM " + join + u" AS X", false},
      {u"SELECT SUM(X.A) AS S FROM " + join + u" AS X WHERE X.Kind = 1", false},
      {u"SELECT SUM(X.AB) AS S FROM (SELECT F.A + F.B AS AB FROM " + on + u") X", false},
      {u"SELECT SUM(X.A) AS S FROM (SELECT * FROM " + on + u" ORDER BY D) X", false},
      {u"SELECT DISTINCT M.Kind, COUNT(F.ID) AS C FROM " + on + u" GROUP BY M.Kind, M.Name", false},
      {u"SELECT SUM(F.A) AS S FROM " + on + u" WHERE F.B > M.Kind", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    std::vector<std::string> copied;
    {
      const JoinLiveSetting off(false);
      copied = outcome(c.text);
    }
    EXPECT_EQ(outcome(c.text), copied);
    ASSERT_GT(copied.size(), 1u);
    test::SqlRun run = test::run_sql(c.text);
    auto* group = dynamic_cast<sql::TKVTAOGroupBy*>(run.root.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->ReadChildLive(), c.live);
  }
}

// The plan choice of filtering inside a sub-query in FROM, for one scope;
// the default comes back afterwards.
class PushdownSetting {
 public:
  explicit PushdownSetting(bool On) { sql::plan_choices().DerivedFilterPushdown = On; }
  ~PushdownSetting() { sql::plan_choices().DerivedFilterPushdown = true; }
  PushdownSetting(const PushdownSetting&) = delete;
  PushdownSetting& operator=(const PushdownSetting&) = delete;
};

TEST_F(DerivedTableColumns, FilterInsideTheQueryGivesTheFilteredCopy) {
  for (const std::u16string& text : derived_table_cases()) {
    SCOPED_TRACE(utf16_to_utf8(text));
    std::vector<std::string> outside;
    {
      const PushdownSetting off(false);
      outside = outcome(text);
    }
    EXPECT_EQ(outcome(text), outside);
  }
}

// Where the statement's WHERE filters inside the query, the query copies
// only the rows kept; TOP inside and a part that reads a sub-query or an
// expression column keep (those) rows in the query's copy.
TEST_F(DerivedTableColumns, OnlyTheRowsKeptAreCopiedByTheQuery) {
  const std::u16string join = u"(SELECT * FROM F JOIN M ON F.ModelID = M.ID)";
  const struct {
    std::u16string text;
    bool filtered_inside;
  } cases[] = {
      {u"SELECT X.D, X.* FROM " + join + u" AS X WHERE X.Kind = 0 AND X.D > 2 ORDER BY D, X.ID", true},
      {u"SELECT X.ID FROM (SELECT * FROM F LEFT JOIN M ON F.ModelID = M.ID) X WHERE X.Kind IS NULL",
       true},
      {u"SELECT ID FROM (SELECT TOP 20 * FROM F ORDER BY ID) X WHERE B = 1", false},
      {u"SELECT ID FROM (SELECT A + B AS AB, ID FROM F) X WHERE AB > 7", false},
      {u"SELECT ID FROM (SELECT * FROM F) X WHERE X.ID IN (SELECT ModelID - 90 FROM F)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    std::int64_t copied[2] = {0, 0};
    std::size_t rows = 0;
    for (const bool on : {false, true}) {
      const PushdownSetting setting(on);
      test::SqlRun run = test::run_sql(c.text);
      auto* table = dynamic_cast<sql::TKVTAOTable*>(run.root.get());
      ASSERT_NE(table, nullptr);
      ASSERT_NE(table->SourceDataset(), nullptr);
      copied[on] = table->SourceDataset()->RecordCount();
      rows = test::rows_of(*run.root).size();
    }
    if (c.filtered_inside) {
      EXPECT_EQ(copied[1], static_cast<std::int64_t>(rows));
      EXPECT_LT(copied[1], copied[0]);
    } else {
      EXPECT_EQ(copied[1], copied[0]);
    }
  }
}

}  // namespace
}  // namespace derived_table_columns_test
}  // namespace kvt
