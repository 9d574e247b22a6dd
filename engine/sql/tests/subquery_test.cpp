// Sub-queries run as SQL text through the statement processor over two
// tables with NULLs, duplicates and mixed-case strings: scalar, IN,
// EXISTS, ANY/SOME/ALL, correlated or not, and sub-queries in FROM, against
// SQLite's rows (ANY and ALL written for SQLite as EXISTS forms); how often
// a query runs (counted); a kept script re-run with new parameter values;
// the dialect's IN rules (a NULL left operand, values the column cannot
// hold) and copies of sub-query nodes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTExprNodeSubQuery.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/cursor_table.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/sql_node_factory.h"
#include "engine/sql/tests/operator_test_util.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace subquery_test {
namespace {

using test::sorted;

struct TRow {
  std::int32_t id, a;  // a: -1 is NULL
  const char* s;       // nullptr: NULL
};
const TRow kT[] = {{1, 1, "a"},     {2, 2, "B"}, {3, 2, "b"}, {4, -1, "c"},
                   {5, 3, nullptr}, {6, 5, "A"}, {7, 7, "d"}, {8, 1, "e"}};
struct URow {
  std::int32_t id, b;
  const char* s;
};
const URow kU[] = {{10, 1, "A"},           {11, 2, "b"},     {12, 2, "x"},
                   {13, -1, "abcdefghij"}, {14, 4, nullptr}, {15, 1, "a"}};

class SubQuery : public test::ComponentTest {
 protected:
  void SetUp() override {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    ASSERT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    make(u"T", u"A", "CREATE TABLE T(ID INTEGER, A INTEGER, S TEXT)");
    make(u"U", u"B", "CREATE TABLE U(ID INTEGER, B INTEGER, S TEXT)");
    make(u"E", u"B", "CREATE TABLE E(ID INTEGER, B INTEGER, S TEXT)");
    // UI: U's rows with indexes on B and S, which a sub-query reads
    // through.
    make(u"UI", u"B", "CREATE TABLE UI(ID INTEGER, B INTEGER, S TEXT)");
    test::memory_table(u"UI")->AddIndex(u"IX_B", u"B", {});
    test::memory_table(u"UI")->AddIndex(u"IX_S", u"S", {});
    for (const TRow& r : kT) insert(u"T", u"A", "T", r.id, r.a, r.s);
    for (const URow& r : kU) insert(u"U", u"B", "U", r.id, r.b, r.s);
    for (const URow& r : kU) insert(u"UI", u"B", "UI", r.id, r.b, r.s);
  }
  void TearDown() override { sqlite3_close(peer_); }

  void make(const char16_t* name, const char16_t* col, const char* peer_sql) {
    auto t = test::memory_table(name);
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(col, ftInteger, 0);
    t->GetFieldDefs().Add(u"S", ftWideString, 10);
    t->CreateTable();
    test::peer_exec(peer_, peer_sql);
  }
  void insert(const char16_t* name, const char16_t* col, const std::string& peer_name,
              std::int32_t id, std::int32_t v, const char* s) {
    auto t = test::memory_table(name);
    t->Open();
    t->Append();
    t->FieldByName(u"ID").SetAsInteger(id);
    if (v >= 0) t->FieldByName(col).SetAsInteger(v);
    if (s != nullptr) t->FieldByName(u"S").SetAsWideString(utf8_to_utf16(s));
    t->Post();
    test::peer_exec(peer_, "INSERT INTO " + peer_name + " VALUES(" + std::to_string(id) + ", " +
                               (v >= 0 ? std::to_string(v) : "NULL") + ", " +
                               (s ? "'" + std::string(s) + "'" : std::string("NULL")) + ")");
  }

  // A processor over the database with its script; rows() runs it.
  struct Script {
    Script(TKVTDatabase& db, std::u16string_view sql) {
      test::engine_session(db).SetDatabaseParams(p.FDefaultDatabaseParams);
      p.FDefaultDatabaseParams.Params = &p.FSQLParams;
      p.PrepareStatement(sql);
      view.SetSessionName("Work");
      view.SetInMemory(true);
      view.SetDatabaseName("D");
    }
    std::vector<std::string> rows() {
      view.Close();
      TKVTCursor* c = p.OpenQuery(nullptr);
      EXPECT_NE(c, nullptr);
      std::vector<std::string> out;
      if (c == nullptr) return out;
      view.OpenOver(c);
      TKVTVariant v;
      for (view.First(); !view.Eof(); view.Next()) {
        std::string row;
        for (std::int32_t i = 0; i < view.FieldCount(); ++i) {
          if (i > 0) row += "|";
          view.GetFieldValue(v, i, false, false);
          row += test::text_of(v);
        }
        out.push_back(row);
      }
      return out;
    }
    TKVTLocalSQLProcessor p{nullptr, false};
    sql::TKVTCursorTable view;
  };
  std::vector<std::string> rows(std::u16string_view sql) { return Script(*db_, sql).rows(); }
  std::vector<std::string> peer_rows(const char* sql) { return test::peer_rows(peer_, sql); }

  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
  sqlite3* peer_ = nullptr;
};

TEST_F(SubQuery, QueriesGiveThePeersRows) {
  struct Case {
    const char16_t* sql;
    const char* peer;
  };
  // clang-format off
  const Case cases[] = {
      // scalar, not correlated; several rows give the first one
      {u"SELECT ID, (SELECT MAX(B) FROM U) FROM T", "SELECT ID, (SELECT MAX(B) FROM U) FROM T"},
      {u"SELECT ID FROM T WHERE A = (SELECT MIN(B) FROM U)",
       "SELECT ID FROM T WHERE A = (SELECT MIN(B) FROM U)"},
      {u"SELECT ID, (SELECT B FROM U WHERE B = 2) FROM T WHERE ID < 3",
       "SELECT ID, 2 FROM T WHERE ID < 3"},
      {u"SELECT ID, (SELECT MAX(B) FROM U WHERE B < 0) FROM T WHERE ID = 1",
       "SELECT ID, NULL FROM T WHERE ID = 1"},
      // scalar, correlated
      {u"SELECT ID, (SELECT COUNT(*) FROM U WHERE U.B = T.A) FROM T",
       "SELECT ID, (SELECT COUNT(*) FROM U WHERE U.B = T.A) FROM T"},
      {u"SELECT ID FROM T WHERE A < (SELECT MAX(U.ID) - 12 FROM U WHERE U.B = T.A)",
       "SELECT ID FROM T WHERE A < (SELECT MAX(U.ID) - 12 FROM U WHERE U.B = T.A)"},
      // IN, not correlated and correlated; a NULL left operand is in nothing
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM U)",
       "SELECT ID FROM T WHERE A IN (SELECT B FROM U)"},
      {u"SELECT ID FROM T WHERE A NOT IN (SELECT B FROM U WHERE B IS NOT NULL) AND A IS NOT NULL",
       "SELECT ID FROM T WHERE A NOT IN (SELECT B FROM U WHERE B IS NOT NULL) AND A IS NOT NULL"},
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE U.ID > T.ID + 8)",
       "SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE U.ID > T.ID + 8)"},
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM E)", "SELECT ID FROM T WHERE 0"},
      // TOP picks the query's rows in its own order, not in the order of
      // IN's search
      {u"SELECT ID FROM T WHERE A IN (SELECT TOP 2 B FROM U)",
       "SELECT ID FROM T WHERE A IN (SELECT B FROM U LIMIT 2)"},
      {u"SELECT ID FROM T WHERE A NOT IN (SELECT TOP 1, 3 B FROM UI) AND A IS NOT NULL",
       "SELECT ID FROM T WHERE A NOT IN (SELECT B FROM UI LIMIT 1 OFFSET 2)"},
      {u"SELECT ID FROM T WHERE S IN (SELECT TOP 3 S FROM U)",
       "SELECT ID FROM T WHERE S COLLATE NOCASE IN (SELECT S FROM U LIMIT 3)"},
      {u"SELECT ID FROM T WHERE A IN (SELECT TOP 1 B FROM U WHERE U.ID > T.ID + 10)",
       "SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE U.ID > T.ID + 10 LIMIT 1)"},
      // IN compares texts as the sub-query node does: without case
      {u"SELECT ID FROM T WHERE S IN (SELECT S FROM U)",
       "SELECT ID FROM T WHERE S COLLATE NOCASE IN (SELECT S FROM U)"},
      // over indexes of the sub-query's table, filtered
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM UI WHERE ID > 11)",
       "SELECT ID FROM T WHERE A IN (SELECT B FROM UI WHERE ID > 11)"},
      {u"SELECT ID FROM T WHERE S IN (SELECT S FROM UI WHERE ID <> 15)",
       "SELECT ID FROM T WHERE S COLLATE NOCASE IN (SELECT S FROM UI WHERE ID <> 15)"},
      {u"SELECT ID FROM T WHERE A = ANY (SELECT B FROM UI WHERE UI.ID > T.ID + 9)",
       "SELECT ID FROM T WHERE EXISTS (SELECT 1 FROM UI WHERE UI.ID > T.ID + 9 AND T.A = UI.B)"},
      // EXISTS
      {u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.B = T.A)",
       "SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.B = T.A)"},
      {u"SELECT ID FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE U.B = T.A)",
       "SELECT ID FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE U.B = T.A)"},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM E)", "SELECT ID FROM T WHERE 0"},
      {u"SELECT ID FROM T WHERE NOT EXISTS (SELECT * FROM E)", "SELECT ID FROM T"},
      // ANY / SOME / ALL
      {u"SELECT ID FROM T WHERE A = ANY (SELECT B FROM U)",
       "SELECT ID FROM T WHERE EXISTS (SELECT 1 FROM U WHERE T.A = U.B)"},
      {u"SELECT ID FROM T WHERE A > SOME (SELECT B FROM U WHERE B > 1)",
       "SELECT ID FROM T WHERE EXISTS (SELECT 1 FROM U WHERE B > 1 AND T.A > U.B)"},
      {u"SELECT ID FROM T WHERE A >= ALL (SELECT B FROM U WHERE B IS NOT NULL)",
       "SELECT ID FROM T WHERE A >= (SELECT MAX(B) FROM U)"},
      {u"SELECT ID FROM T WHERE A < ALL (SELECT B FROM U WHERE U.ID > T.ID + 10 AND B IS NOT NULL)",
       "SELECT ID FROM T WHERE A IS NOT NULL AND NOT EXISTS (SELECT 1 FROM U WHERE U.ID > T.ID + 10 "
       "AND B IS NOT NULL AND NOT (T.A < U.B))"},
      {u"SELECT ID FROM T WHERE A > ALL (SELECT B FROM E)", "SELECT ID FROM T"},
      {u"SELECT ID FROM T WHERE A > ANY (SELECT B FROM E)", "SELECT ID FROM T WHERE 0"},
      {u"SELECT ID FROM T WHERE A <> ALL (SELECT B FROM U WHERE B IS NOT NULL) AND A IS NOT NULL",
       "SELECT ID FROM T WHERE A NOT IN (SELECT B FROM U WHERE B IS NOT NULL)"},
      // sub-queries in FROM, alone and joined
      {u"SELECT X.B FROM (SELECT B FROM U WHERE B > 1) X",
       "SELECT X.B FROM (SELECT B FROM U WHERE B > 1) X"},
      {u"SELECT T.ID, X.N FROM T JOIN (SELECT B, COUNT(*) AS N FROM U GROUP BY B) X ON T.A = X.B",
       "SELECT T.ID, X.N FROM T JOIN (SELECT B, COUNT(*) AS N FROM U GROUP BY B) X ON T.A = X.B"},
      // nested
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE U.ID IN (SELECT ID + 9 FROM T))",
       "SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE U.ID IN (SELECT ID + 9 FROM T))"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    try {
      EXPECT_EQ(sorted(rows(c.sql)), sorted(peer_rows(c.peer)));
    } catch (const EKVTException& e) {
      ADD_FAILURE() << utf16_to_utf8(e.message());
    }
  }
}

TEST_F(SubQuery, DialectRulesOfIn) {
  struct Case {
    const char* label;
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      // IN never yields NULL: a NULL left operand is FALSE, NOT IN TRUE,
      // and a NULL among the values does not make NOT IN unknown.
      {"NULL IN", u"SELECT ID FROM T WHERE ID = 4 AND A IN (SELECT B FROM U)", {}},
      {"NULL NOT IN", u"SELECT ID FROM T WHERE ID = 4 AND A NOT IN (SELECT B FROM U)", {"4"}},
      {"NULL NOT IN empty", u"SELECT ID FROM T WHERE ID = 4 AND A NOT IN (SELECT B FROM E)", {"4"}},
      {"NOT IN beside a NULL value",
       u"SELECT ID FROM T WHERE A NOT IN (SELECT B FROM U)",
       {"4", "5", "6", "7"}},
      // The value must survive being written into the column's type.
      {"2.5 is no integer", u"SELECT ID FROM T WHERE 2.5 IN (SELECT B FROM U)", {}},
      {"2.0 is one", u"SELECT ID FROM T WHERE ID = 1 AND 2.0 IN (SELECT B FROM U)", {"1"}},
      {"a text longer than the column",
       u"SELECT ID FROM T WHERE 'abcdefghijk' IN (SELECT S FROM U)",
       {}},
      {"a text the column holds",
       u"SELECT ID FROM T WHERE ID = 1 AND 'ABCDEFGHIJ' IN (SELECT S FROM U)",
       {"1"}},
      // ANY in the value form: no row equal and a NULL among them is NULL.
      {"= ANY with NULL",
       u"SELECT ID FROM T WHERE ID = 7 AND (A = ANY (SELECT B FROM U)) IS NULL",
       {"7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      EXPECT_EQ(sorted(rows(c.sql)), sorted(c.rows));
    } catch (const EKVTException& e) {
      ADD_FAILURE() << utf16_to_utf8(e.message());
    }
  }
}

// IN over a query that is not correlated, answered from a hash set of
// integers or by the key search: the same rows either way (NULLs, values
// of another type than the column's, texts, empty and nested queries;
// query rows read from their table or copied by a union or grouping).
TEST_F(SubQuery, InSetGivesTheKeySearchsRows) {
  struct Case {
    const char16_t* sql;
    bool hashed;  // the set answers (integers on both sides)
  };
  // clang-format off
  const Case cases[] = {
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM U)", true},
      {u"SELECT ID FROM T WHERE A NOT IN (SELECT B FROM U)", true},
      {u"SELECT ID FROM T WHERE ID IN (SELECT ID - 9 FROM U) OR A IN (SELECT B FROM UI WHERE ID > 11)", true},
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE U.ID IN (SELECT ID + 9 FROM T))", true},
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM E)", false},
      {u"SELECT ID FROM T WHERE 2.5 IN (SELECT B FROM U)", false},
      {u"SELECT ID FROM T WHERE ID < 3 AND 2.0 IN (SELECT B FROM U)", false},
      {u"SELECT ID FROM T WHERE S IN (SELECT S FROM U)", false},
      {u"SELECT ID FROM T WHERE 'abcdefghijk' NOT IN (SELECT S FROM U)", false},
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM U UNION SELECT ID FROM T WHERE ID > 6)", true},
      {u"SELECT ID FROM T WHERE A IN (SELECT COUNT(*) FROM U GROUP BY B)", true},
      {u"SELECT ID FROM T WHERE A NOT IN (SELECT B FROM U WHERE B IS NULL)", false},
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM UI WHERE S > 'a') AND ID NOT IN (SELECT ID FROM E)", true},
  };
  // clang-format on
  sql::PlanChoices& choices = sql::plan_choices();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    try {
      choices.HashInSet = false;
      const std::uint64_t before = TKVTExprNodeSubQuery::InSetAnswerCount();
      std::vector<std::string> searched = rows(c.sql);
      EXPECT_EQ(TKVTExprNodeSubQuery::InSetAnswerCount(), before);
      choices.HashInSet = true;
      std::vector<std::string> hashed = rows(c.sql);
      EXPECT_EQ(hashed, searched);
      EXPECT_EQ(TKVTExprNodeSubQuery::InSetAnswerCount() > before, c.hashed);
    } catch (const EKVTException& e) {
      ADD_FAILURE() << utf16_to_utf8(e.message());
    }
  }
  choices.HashInSet = true;
}

// A correlated EXISTS over an indexed column answered by a key lookup
// per outer row, or by running the query per row: the same rows either
// way. Outer NULLs and values of another type run the query; other shapes
// (more conditions, an unindexed or text column, expressions selected,
// TOP) never take the probe.
TEST_F(SubQuery, KeyProbeGivesTheRowsOfTheRunQuery) {
  struct Case {
    const char16_t* sql;
    bool probed;
  };
  // clang-format off
  const Case cases[] = {
      {u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM UI WHERE UI.B = T.A)", true},
      {u"SELECT ID FROM T WHERE NOT EXISTS (SELECT * FROM UI WHERE T.A = UI.B)", true},
      {u"SELECT ID, EXISTS (SELECT B FROM UI WHERE UI.B = T.ID) FROM T", true},
      {u"SELECT ID FROM T WHERE ID > 2 AND EXISTS (SELECT ID FROM UI WHERE UI.B = T.ID - 1)", false},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM UI WHERE UI.B = T.A AND UI.ID > 11)", false},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.B = T.A)", false},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM UI WHERE UI.S = T.S)", false},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT B + 1 FROM UI WHERE UI.B = T.A)", false},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT TOP 1 * FROM UI WHERE UI.B = T.A)", false},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT COUNT(*) FROM UI WHERE UI.B = T.A)", false},
  };
  // clang-format on
  sql::PlanChoices& choices = sql::plan_choices();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    try {
      choices.CorrelatedKeyProbe = false;
      const std::uint64_t before = TKVTExprNodeSubQuery::KeyProbeAnswerCount();
      std::vector<std::string> run = rows(c.sql);
      EXPECT_EQ(TKVTExprNodeSubQuery::KeyProbeAnswerCount(), before);
      choices.CorrelatedKeyProbe = true;
      EXPECT_EQ(rows(c.sql), run);
      EXPECT_EQ(TKVTExprNodeSubQuery::KeyProbeAnswerCount() > before, c.probed);
    } catch (const EKVTException& e) {
      ADD_FAILURE() << utf16_to_utf8(e.message());
    }
  }
  choices.CorrelatedKeyProbe = true;
  // The probe reads the table as it is when the statement runs again.
  Script kept(*db_, u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM UI WHERE UI.B = T.A)");
  const std::vector<std::string> first = sorted(kept.rows());
  EXPECT_EQ(first, sorted(peer_rows("SELECT ID FROM T WHERE EXISTS (SELECT * FROM UI WHERE UI.B = T.A)")));
  insert(u"UI", u"B", "UI", 16, 7, "q");
  EXPECT_EQ(sorted(kept.rows()),
            sorted(peer_rows("SELECT ID FROM T WHERE EXISTS (SELECT * FROM UI WHERE UI.B = T.A)")));
}

TEST_F(SubQuery, NonCorrelatedRunsOncePerExecutionCorrelatedPerRow) {
  struct Case {
    const char16_t* sql;
    std::uint64_t runs;
  };
  const Case cases[] = {
      {u"SELECT ID FROM T WHERE A IN (SELECT B FROM U)", 1},
      {u"SELECT ID, (SELECT MAX(B) FROM U) FROM T", 1},
      {u"SELECT ID FROM T WHERE A > ALL (SELECT B FROM U WHERE B < 2)", 1},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.B = T.A)", std::size(kT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    const std::uint64_t before = TKVTExprNodeSubQuery::RunCount();
    rows(c.sql);
    EXPECT_EQ(TKVTExprNodeSubQuery::RunCount() - before, c.runs);
  }
  // A kept script: the sub-query runs once per run and sees the new value.
  Script s(*db_, u"SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE U.ID >= :p)");
  TKVTSQLParam* p = s.p.FSQLParams.AddCreated();
  p->SetName(u"p");
  for (std::int32_t value : {11, 15, 11, 16}) {
    SCOPED_TRACE(value);
    p->SetAsInteger(value);
    const std::uint64_t before = TKVTExprNodeSubQuery::RunCount();
    const auto got = s.rows();
    EXPECT_EQ(TKVTExprNodeSubQuery::RunCount() - before, 1u);
    const std::string peer =
        "SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE U.ID >= " + std::to_string(value) + ")";
    EXPECT_EQ(sorted(got), sorted(peer_rows(peer.c_str())));
  }
}

TEST_F(SubQuery, KeptScriptRerunsFromSubQueriesWithNewValues) {
  // p1, p2, p1: each run gives what a fresh script with that value gives.
  const char16_t* sql =
      u"SELECT X.B, X.N FROM (SELECT B, COUNT(*) AS N FROM U WHERE U.ID <= :p GROUP BY B) X";
  Script kept(*db_, sql);
  TKVTSQLParam* p = kept.p.FSQLParams.AddCreated();
  p->SetName(u"p");
  for (std::int32_t value : {12, 15, 12}) {
    SCOPED_TRACE(value);
    p->SetAsInteger(value);
    Script fresh(*db_, sql);
    TKVTSQLParam* q = fresh.p.FSQLParams.AddCreated();
    q->SetName(u"p");
    q->SetAsInteger(value);
    const auto expected = fresh.rows();
    EXPECT_EQ(sorted(kept.rows()), sorted(expected));
    const std::string peer =
        "SELECT B, COUNT(*) FROM U WHERE ID <= " + std::to_string(value) + " GROUP BY B";
    EXPECT_EQ(sorted(expected), sorted(peer_rows(peer.c_str())));
  }
}

TEST_F(SubQuery, SubQueriesInsideJoinConditions) {
  // The rest of ON holds sub-queries: not correlated, correlated with
  // either side of the join, in inner and outer joins. A kept script runs
  // the statement again with new parameter values (p1, p2, p1), each run
  // equal to a fresh script's and to the peer's rows.
  struct Case {
    const char16_t* sql;  // :p is a parameter, 0 where none
    const char* peer;     // "%" stands for the parameter's value
    std::vector<std::int32_t> values;
  };
  // clang-format off
  const Case cases[] = {
      // an outer join decides with the parts that read the preserved side
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND U.ID IN (SELECT ID FROM UI WHERE ID > 11)",
       "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND U.ID IN (SELECT ID FROM UI WHERE ID > 11)", {}},
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND T.ID IN (SELECT ID - 9 FROM UI WHERE ID > 11)",
       "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND T.ID IN (SELECT ID - 9 FROM UI WHERE ID > 11)", {}},
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND U.ID - T.ID > (SELECT MIN(ID) - 5 FROM UI)",
       "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND U.ID - T.ID > (SELECT MIN(ID) - 5 FROM UI)", {}},
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = T.ID + 9)",
       "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = T.ID + 9)", {}},
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND NOT EXISTS (SELECT * FROM UI WHERE UI.ID = U.ID + T.ID - 1)",
       "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND NOT EXISTS (SELECT * FROM UI WHERE UI.ID = U.ID + T.ID - 1)", {}},
      {u"SELECT T.ID, U.ID FROM T RIGHT JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = U.ID + 1)",
       "SELECT T.ID, U.ID FROM U LEFT JOIN T ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = U.ID + 1)", {}},
      // an inner join
      {u"SELECT T.ID, U.ID FROM T JOIN U ON T.A = U.B AND U.ID > (SELECT MIN(ID) FROM UI)",
       "SELECT T.ID, U.ID FROM T JOIN U ON T.A = U.B AND U.ID > (SELECT MIN(ID) FROM UI)", {}},
      {u"SELECT T.ID, U.ID FROM T JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = U.ID + 1)",
       "SELECT T.ID, U.ID FROM T JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = U.ID + 1)", {}},
      {u"SELECT T.ID, U.ID FROM T JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = T.ID + 9)",
       "SELECT T.ID, U.ID FROM T JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = T.ID + 9)", {}},
      // kept scripts with a parameter inside the sub-query
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND U.ID IN (SELECT ID FROM UI WHERE ID >= :p)",
       "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND U.ID IN (SELECT ID FROM UI WHERE ID >= %)",
       {11, 15, 11}},
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND T.ID IN (SELECT ID - 9 FROM UI WHERE ID >= :p)",
       "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND T.ID IN (SELECT ID - 9 FROM UI WHERE ID >= %)",
       {11, 15, 11}},
      {u"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = T.ID + :p)",
       "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = T.ID + %)",
       {9, 5, 9}},
      {u"SELECT T.ID, U.ID FROM T JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = U.ID + :p)",
       "SELECT T.ID, U.ID FROM T JOIN U ON T.A = U.B AND EXISTS (SELECT * FROM UI WHERE UI.ID = U.ID + %)",
       {1, 0, 1}},
  };
  // clang-format on
  const auto peer_of = [](const char* text, std::int32_t value) {
    std::string s = text;
    const std::size_t at = s.find('%');
    if (at != std::string::npos) s.replace(at, 1, std::to_string(value));
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    try {
      if (c.values.empty()) {
        EXPECT_EQ(sorted(rows(c.sql)), sorted(peer_rows(c.peer)));
        continue;
      }
      Script kept(*db_, c.sql);
      TKVTSQLParam* p = kept.p.FSQLParams.AddCreated();
      p->SetName(u"p");
      for (std::int32_t value : c.values) {
        SCOPED_TRACE(value);
        p->SetAsInteger(value);
        Script fresh(*db_, c.sql);
        TKVTSQLParam* q = fresh.p.FSQLParams.AddCreated();
        q->SetName(u"p");
        q->SetAsInteger(value);
        const auto expected = sorted(fresh.rows());
        EXPECT_EQ(expected, sorted(peer_rows(peer_of(c.peer, value).c_str())));
        EXPECT_EQ(sorted(kept.rows()), expected);
      }
    } catch (const EKVTException& e) {
      ADD_FAILURE() << utf16_to_utf8(e.message());
    }
  }
  // Not correlated: once per run of a kept script, also when run again.
  const char* once =
      "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.A = U.B AND T.ID IN (SELECT ID - 9 FROM UI)";
  Script kept(*db_, utf8_to_utf16(once));
  for (int run = 0; run < 2; ++run) {
    const std::uint64_t before = TKVTExprNodeSubQuery::RunCount();
    EXPECT_EQ(sorted(kept.rows()), sorted(peer_rows(once)));
    EXPECT_EQ(TKVTExprNodeSubQuery::RunCount() - before, 1u);
  }
}

TEST_F(SubQuery, CopiesKeepTheirQueryAndFindCorrelationAgain) {
  // A copy of a correlated node (as a stored function's statements are
  // copied) is still a sub-query, finds its outer reference again and
  // gives the original's rows.
  sql::RegisterSqlNodeFactory();
  for (const char16_t* text : {u"EXISTS (SELECT * FROM U WHERE U.B = T.A)",
                               u"A IN (SELECT B FROM U WHERE U.ID > T.ID + 8)"}) {
    SCOPED_TRACE(utf16_to_utf8(text));
    TKVTLexer lexer(text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TKVTExpression original(&test::engine_session(*db_), nullptr);
    original.SetDatabaseName("D");
    original.SetSessionName("Work");
    original.SetInMemory(true);
    original.ParseForBooleanExpression(lexer);
    TKVTExpression copy(&test::engine_session(*db_), nullptr);
    copy.Assign(original, true);
    auto* node = dynamic_cast<TKVTExprNodeSubQuery*>(copy.RootExprNode());
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->Query(), nullptr);
    EXPECT_TRUE(node->Query()->FSubQuery);
    EXPECT_TRUE(node->GetCorrelated());
    std::vector<std::string> got[2];
    for (int which = 0; which < 2; ++which) {
      TKVTExpression& e = which == 0 ? original : copy;
      test::FixtureTableAO outer(test::memory_table(u"T"), u"");
      e.AssignAO(&outer);
      TKVTVariant id;
      for (outer.First(); !outer.GetEof(); outer.Next()) {
        if (!e.GetResult()) continue;
        outer.GetFieldValue(id, 0, false, true);
        got[which].push_back(test::text_of(id));
      }
    }
    EXPECT_EQ(got[0], got[1]);
    EXPECT_FALSE(got[0].empty());
  }
}

TEST_F(SubQuery, FromSubQueryNamesTheTablesItReads) {
  TKVTLexer lexer(u"SELECT X.B FROM (SELECT U.B FROM U, E WHERE U.B = E.B) X", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TKVTSQLDatabaseParams context;
  test::engine_session(*db_).SetDatabaseParams(context);
  TKVTSQLUnion query(&lexer, context, nullptr, false);
  query.Parse();
  bool read_only = true;
  query.ExecSQL(true, false, read_only);
  std::vector<std::u16string> names;
  query.GetRootAO()->GetTableNames(&test::engine_session(*db_), names);
  EXPECT_EQ(
      sorted(std::vector<std::string>{utf16_to_utf8(names.at(0)), utf16_to_utf8(names.at(1))}),
      (std::vector<std::string>{"E", "U"}));
}

TEST_F(SubQuery, Errors) {
  struct Case {
    const char16_t* sql;
    std::int32_t code;
  };
  const Case cases[] = {
      {u"SELECT ID FROM T WHERE A IN (SELECT NOPE FROM U)", kErrAOFieldNotFound},
      {u"SELECT X.B FROM (SELECT NOPE FROM U) X", kErrAOTableOpen},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT * FROM MISSING)", kErrAOTableNotExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    EXPECT_EQ(test::code_of([&] { rows(c.sql); }), c.code);
  }
  // The database serves the next statement.
  EXPECT_EQ(rows(u"SELECT ID FROM T WHERE A IN (SELECT B FROM U WHERE B = 5)").size(), 0u);
}

}  // namespace
}  // namespace subquery_test
}  // namespace kvt
