// The operator base over a fixture table: projection, filters, expression
// columns, DISTINCT (also with every record hash forced equal), TOP n and
// TOP n, m, ORDER BY through the result index (ascending, descending,
// NOCASE), duplicate column names, re-running a parametrized tree, and the
// errors of name resolution and ORDER BY. The operator cases are one table;
// each carries the SQL text it stands for and the SQLite text that gives
// the expected rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTRecordComparison.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/kept_result_database.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/operator_test_util.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace relational_algebra_test {
namespace {

using test::code_of;

using test::PassAO;

struct FixtureRow {
  std::int32_t id;
  const char16_t* name;  // nullptr: NULL
  std::int32_t grp;      // -1: NULL
};

const FixtureRow kRows[] = {{1, u"a", 1},    {2, u"A", 1},  {3, u"b", 2}, {4, u"a", 1},
                            {5, nullptr, 2}, {6, u"c", -1}, {7, u"b", 2}, {8, nullptr, 2},
                            {9, u"B", 3},    {10, u"a", 1}};

struct Item {
  const char16_t* table = u"";
  const char16_t* name = u"";  // a column, "*", or empty with expr
  const char16_t* expr = nullptr;
  const char16_t* alias = u"";
};
struct Sort {
  const char16_t* column;
  std::int32_t number;
  bool desc, nocase;
};

// One operator tree over T (alias X when `alias`): the select list, the
// filter, DISTINCT, TOP n[, m] and ORDER BY; `sql` is the statement it
// stands for, `peer` the SQLite statement giving the expected rows (empty
// when `rows` are given), `names` the result columns when checked.
struct OperatorCase {
  const char* label;
  const char16_t* sql;
  const char* peer;
  std::vector<Item> select = {};
  const char16_t* where = nullptr;
  bool distinct = false;
  std::int64_t top = -1, first = -1;
  std::vector<Sort> order = {};
  const char16_t* alias = u"";
  std::vector<std::u16string> names = {};
  std::vector<std::string> rows = {};
};

// clang-format off
const std::vector<OperatorCase>& operator_cases() {
  static const std::vector<OperatorCase> cases = {
      {"star", u"SELECT * FROM T", "SELECT ID, NAME, GRP FROM T", {}, nullptr, false, -1, -1, {}},
      {"projection", u"SELECT NAME, ID FROM T", "SELECT NAME, ID FROM T",
       {{.name = u"NAME"}, {.name = u"ID"}}, nullptr, false, -1, -1, {}, u"", {u"NAME", u"ID"}},
      {"qualified star", u"SELECT X.* FROM T X", "SELECT ID, NAME, GRP FROM T",
       {{.table = u"X", .name = u"*"}}, nullptr, false, -1, -1, {}, u"X"},
      {"filter", u"SELECT ID FROM T WHERE GRP = 2 AND ID > 3",
       "SELECT ID FROM T WHERE GRP = 2 AND ID > 3", {{.name = u"ID"}}, u"GRP = 2 AND ID > 3"},
      {"filter on names", u"SELECT ID, NAME FROM T WHERE NAME = 'a' OR NAME IS NULL",
       "SELECT ID, NAME FROM T WHERE NAME = 'a' OR NAME IS NULL", {{.name = u"ID"}, {.name = u"NAME"}},
       u"NAME = 'a' OR NAME IS NULL"},
      {"expression columns", u"SELECT ID * 10 AS TEN, ID + GRP FROM T WHERE ID < 4",
       "SELECT ID * 10, ID + GRP FROM T WHERE ID < 4",
       {{.expr = u"ID * 10", .alias = u"TEN"}, {.expr = u"ID + GRP"}}, u"ID < 4"},
      {"alias", u"SELECT ID AS K FROM T WHERE ID = 1", "SELECT ID FROM T WHERE ID = 1",
       {{.name = u"ID", .alias = u"K"}}, u"ID = 1", false, -1, -1, {}, u"", {u"K"}},
      {"distinct", u"SELECT DISTINCT NAME FROM T", "SELECT DISTINCT NAME FROM T", {{.name = u"NAME"}},
       nullptr, true},
      {"distinct two columns", u"SELECT DISTINCT NAME, GRP FROM T",
       "SELECT DISTINCT NAME, GRP FROM T", {{.name = u"NAME"}, {.name = u"GRP"}}, nullptr, true},
      // The hidden ORDER BY column takes no part in the duplicate test: each
      // value keeps its first row in table order (IDs 1, 3, 6, 9).
      {"distinct with hidden order column", u"SELECT DISTINCT GRP FROM T ORDER BY ID DESC",
       "", {{.name = u"GRP"}}, nullptr, true, -1, -1, {{u"ID", 0, true, false}}, u"", {u"GRP"},
       {"3", "NULL", "2", "1"}},
      {"top", u"SELECT TOP 3 ID FROM T", "SELECT ID FROM T LIMIT 3", {{.name = u"ID"}}, nullptr, false, 3},
      {"top 0", u"SELECT TOP 0 ID FROM T", "SELECT ID FROM T LIMIT 0", {{.name = u"ID"}}, nullptr, false, 0},
      {"top n, m", u"SELECT TOP 3, 4 ID FROM T", "SELECT ID FROM T LIMIT 3 OFFSET 3",
       {{.name = u"ID"}}, nullptr, false, 3, 4},
      {"top n, 0 starts at row 1", u"SELECT TOP 2, 0 ID FROM T", "SELECT ID FROM T LIMIT 2",
       {{.name = u"ID"}}, nullptr, false, 2, 0},
      {"top after filter", u"SELECT TOP 2, 2 ID FROM T WHERE GRP = 1",
       "SELECT ID FROM T WHERE GRP = 1 LIMIT 2 OFFSET 1", {{.name = u"ID"}}, u"GRP = 1", false, 2, 2},
      {"top after distinct", u"SELECT DISTINCT TOP 2, 2 NAME FROM T",
       "SELECT DISTINCT NAME FROM T LIMIT 2 OFFSET 1", {{.name = u"NAME"}}, nullptr, true, 2, 2},
      {"order by asc", u"SELECT ID, GRP FROM T ORDER BY GRP, ID",
       "SELECT ID, GRP FROM T ORDER BY GRP, ID", {{.name = u"ID"}, {.name = u"GRP"}}, nullptr, false,
       -1, -1, {{u"GRP", 0, false, false}, {u"ID", 0, false, false}}},
      {"order by desc", u"SELECT ID, GRP FROM T ORDER BY GRP DESC, ID DESC",
       "SELECT ID, GRP FROM T ORDER BY GRP DESC, ID DESC", {{.name = u"ID"}, {.name = u"GRP"}},
       nullptr, false, -1, -1, {{u"GRP", 0, true, false}, {u"ID", 0, true, false}}},
      // Texts sort by the engine's collation (a < A < b < B), not SQLite's
      // binary order, so the rows are given.
      {"order by desc on texts", u"SELECT ID, NAME FROM T ORDER BY NAME DESC, ID DESC", "",
       {{.name = u"ID"}, {.name = u"NAME"}}, nullptr, false, -1, -1,
       {{u"NAME", 0, true, false}, {u"ID", 0, true, false}}, u"", {},
       {"6|c", "9|B", "7|b", "3|b", "2|A", "10|a", "4|a", "1|a", "8|NULL", "5|NULL"}},
      {"order by nocase", u"SELECT NAME, ID FROM T ORDER BY NAME NOCASE, ID",
       "SELECT NAME, ID FROM T ORDER BY NAME COLLATE NOCASE, ID", {{.name = u"NAME"}, {.name = u"ID"}},
       nullptr, false, -1, -1, {{u"NAME", 0, false, true}, {u"ID", 0, false, false}}},
      {"order by number", u"SELECT NAME, ID FROM T ORDER BY 2 DESC",
       "SELECT NAME, ID FROM T ORDER BY 2 DESC", {{.name = u"NAME"}, {.name = u"ID"}}, nullptr, false,
       -1, -1, {{u"", 2, true, false}}},
      {"order by a column not selected", u"SELECT NAME FROM T WHERE GRP = 2 ORDER BY ID DESC",
       "SELECT NAME FROM T WHERE GRP = 2 ORDER BY ID DESC", {{.name = u"NAME"}}, u"GRP = 2", false, -1,
       -1, {{u"ID", 0, true, false}}, u"", {u"NAME"}},
      {"top with order", u"SELECT TOP 3, 2 ID FROM T ORDER BY ID DESC",
       "SELECT ID FROM T ORDER BY ID DESC LIMIT 3 OFFSET 1", {{.name = u"ID"}}, nullptr, false, 3, 2,
       {{u"ID", 0, true, false}}},
      {"same column twice", u"SELECT ID, ID, ID FROM T WHERE ID = 2",
       "SELECT ID, ID, ID FROM T WHERE ID = 2", {{.name = u"ID"}, {.name = u"ID"}, {.name = u"ID"}},
       u"ID = 2", false, -1, -1, {}, u"", {u"ID", u"T_ID", u"T_ID_1"}},
      {"same column twice with alias", u"SELECT X.ID, ID FROM T X WHERE ID = 2",
       "SELECT ID, ID FROM T WHERE ID = 2", {{.table = u"X", .name = u"ID"}, {.name = u"ID"}}, u"ID = 2",
       false, -1, -1, {}, u"X", {u"ID", u"X_ID"}},
      {"star and a column again", u"SELECT *, NAME FROM T WHERE ID = 3",
       "SELECT ID, NAME, GRP, NAME FROM T WHERE ID = 3", {{.name = u"*"}, {.name = u"NAME"}}, u"ID = 3",
       false, -1, -1, {}, u"", {u"ID", u"NAME", u"GRP", u"T_NAME"}},
  };
  return cases;
}
// clang-format on

using test::text_of;

class OperatorBase : public test::ComponentTest {
 protected:
  void SetUp() override {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    auto t = table();
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"NAME", ftWideString, 20);
    t->GetFieldDefs().Add(u"GRP", ftInteger, 0);
    t->CreateTable();
    t->Open();
    ASSERT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    exec_peer("CREATE TABLE T(ID INTEGER, NAME TEXT, GRP INTEGER)");
    for (const FixtureRow& r : kRows) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(r.id);
      if (r.name != nullptr) t->FieldByName(u"NAME").SetAsWideString(r.name);
      if (r.grp >= 0) t->FieldByName(u"GRP").SetAsInteger(r.grp);
      t->Post();
      exec_peer("INSERT INTO T VALUES(" + std::to_string(r.id) + ", " +
                (r.name ? "'" + utf16_to_utf8(r.name) + "'" : std::string("NULL")) + ", " +
                (r.grp >= 0 ? std::to_string(r.grp) : std::string("NULL")) + ")");
    }
  }
  void TearDown() override { sqlite3_close(peer_); }

  std::unique_ptr<TKVTTable> table() { return test::memory_table(u"T"); }
  void exec_peer(const std::string& sql) { test::peer_exec(peer_, sql); }
  std::vector<std::string> peer_rows(const char* sql) { return test::peer_rows(peer_, sql); }

  static std::unique_ptr<TKVTExpression> parse(const char16_t* text, const TKVTSQLParams* params,
                                               TKVTSQLParams* local = nullptr) {
    TKVTLexer lexer(text, params);
    EXPECT_TRUE(lexer.GetNextCommand());
    auto e = std::make_unique<TKVTExpression>(nullptr, local);
    e->ParseForValueExpression(lexer);
    return e;
  }

  // Builds the case's tree over T (a table leaf, under a pass-through
  // operator when `nested`), executes it as root and returns the leaf or
  // the root. The leaf is the fixture's row-by-row operator, or with
  // `table_leaf` the table operator (which reads its columns in place).
  std::unique_ptr<sql::TKVTAO> build(const OperatorCase& c, const TKVTSQLParams* params = nullptr,
                                     bool nested = false, bool table_leaf = false) {
    std::unique_ptr<sql::TKVTAO> leaf =
        table_leaf ? std::unique_ptr<sql::TKVTAO>(std::make_unique<sql::TKVTAOTable>(
                         nullptr, nullptr, "D", "Work", u"T", c.alias, true, false))
                   : std::make_unique<test::FixtureTableAO>(table(), c.alias);
    if (c.where != nullptr) leaf->SetFilter(parse(c.where, params));
    std::unique_ptr<sql::TKVTAO> root =
        nested ? std::unique_ptr<sql::TKVTAO>(std::make_unique<PassAO>(std::move(leaf)))
               : std::move(leaf);
    if (c.top >= 0) root->SetTopRowCount(c.first, c.top);
    std::vector<TKVTSelectListItem> items;
    for (const Item& it : c.select) {
      TKVTSelectListItem s;
      s.TableName = it.table;
      s.FieldName = it.name;
      s.AllFields = std::u16string_view(it.name) == u"*";
      s.Pseudonym = it.alias;
      if (it.expr != nullptr) {
        s.IsExpression = true;
        s.ValueExpr = parse(it.expr, params).release();
      }
      items.push_back(std::move(s));
    }
    TKVTFields owner;  // frees expressions an error leaves behind
    for (const TKVTSelectListItem& s : items) owner.Append(s);
    root->SetResultFields(owner.Items(), c.distinct);
    std::vector<TKVTSortSpecification> specs;
    for (const Sort& s : c.order) specs.push_back({u"", s.column, s.number, s.desc, s.nocase});
    if (!specs.empty()) {
      root->SetOrderBy(specs, u"");
      root->SetOrderBy(specs, u"");  // a second call changes nothing
    }
    return root;
  }

  static std::vector<std::string> rows_of(sql::TKVTAO& root) { return test::rows_of(root); }
  // A case's result: its rows, column names and the record the result
  // shows once filled, before any move.
  struct Result {
    std::vector<std::string> rows;
    std::vector<std::u16string> names;
    std::string shown;
  };
  Result run(const OperatorCase& c, bool nested, bool table_leaf = false) {
    auto root = build(c, nullptr, nested, table_leaf);
    root->Execute(true);
    Result r;
    TKVTTable& result = *root->ResultDataset();
    for (std::int32_t i = 0; i < result.FieldCount(); ++i)
      r.shown += utf16_to_utf8(result.Fields(i).AsWideString()) + "|";
    r.rows = rows_of(*root);
    r.names = names_of(*root);
    return r;
  }
  static std::vector<std::u16string> names_of(sql::TKVTAO& root) {
    std::vector<std::u16string> out;
    for (std::int32_t i = 0; i < root.ResultDataset()->FieldCount(); ++i)
      out.push_back(root.ResultDataset()->Fields(i).FieldName());
    return out;
  }
  // Runs each case, nested too, with the faster plans and with the plain
  // ones (ordered copies, indexed results, DISTINCT by record hashes), with
  // Choice off and on: both give the same rows, names and record shown
  // after the fill. OverTable builds the cases over the table operator;
  // CheckPeer also compares the rows with the peer's.
  void expect_same_both_ways(std::atomic<bool>& Choice, bool OverTable, bool CheckPeer) {
    sql::PlanChoices& choices = sql::plan_choices();
    for (const bool plain : {false, true}) {
      choices.MemorySort = !plain;
      choices.HashDistinct = !plain;
      for (bool nested : {false, true}) {
        for (const OperatorCase& c : operator_cases()) {
          SCOPED_TRACE(std::string(c.label) + (nested ? " (nested)" : "") +
                       (plain ? " (plain plans)" : ""));
          Result got[2];
          for (const bool on : {false, true}) {
            Choice = on;
            got[on] = run(c, nested, OverTable);
          }
          if (CheckPeer) {
            const std::vector<std::string> expected = c.rows.empty() ? peer_rows(c.peer) : c.rows;
            if (c.order.empty() && c.top < 0)
              EXPECT_EQ(test::sorted(got[1].rows), test::sorted(expected));
            else
              EXPECT_EQ(got[1].rows, expected);
          }
          EXPECT_EQ(got[1].rows, got[0].rows);
          // Expression columns without an alias get a name of their own
          // per run; the names the case checks are compared.
          if (!c.names.empty()) {
            EXPECT_EQ(got[1].names, got[0].names);
          }
          EXPECT_EQ(got[1].shown, got[0].shown);
        }
      }
    }
    Choice = true;
    choices.MemorySort = true;
    choices.HashDistinct = true;
  }

  test::TempFolder dir_{"sqlao"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
  sqlite3* peer_ = nullptr;
};

using test::sorted;

// Each case runs with the faster plans (ORDER BY sorted in memory, DISTINCT
// in one hash set), with the plain ones, and with the plain ones whose
// record hashes all collide.
TEST_F(OperatorBase, TreesGiveThePeersRows) {
  sql::PlanChoices& choices = sql::plan_choices();
  for (int plan = 0; plan < 3; ++plan) {
    const bool plain = plan > 0;
    const bool force_equal_hashes = plan == 2;
    choices.MemorySort = !plain;
    choices.HashDistinct = !plain;
    TKVTRecordComparison::SetForceEqualHashesForTesting(force_equal_hashes);
    for (bool nested : {false, true}) {
      for (const OperatorCase& c : operator_cases()) {
        SCOPED_TRACE(std::string(c.label) + (nested ? " (nested)" : "") +
                     (plain ? " (plain plans)" : "") +
                     (force_equal_hashes ? " (equal hashes)" : ""));
        auto root = build(c, nullptr, nested);
        root->Execute(true);
        const std::vector<std::string> expected = c.rows.empty() ? peer_rows(c.peer) : c.rows;
        const std::vector<std::string> got = rows_of(*root);
        // Without ORDER BY the order is the table's: compare as sets unless
        // TOP picks rows by position.
        if (c.order.empty() && c.top < 0)
          EXPECT_EQ(sorted(got), sorted(expected));
        else
          EXPECT_EQ(got, expected);
        if (!c.names.empty()) {
          EXPECT_EQ(names_of(*root), c.names);
        }
      }
    }
  }
  TKVTRecordComparison::SetForceEqualHashesForTesting(false);
  choices.MemorySort = true;
  choices.HashDistinct = true;
}

// The statements of the cases, built from their text over the table
// operator, give the same rows and errors with the copy of a TOP
// window walking the table's rows (TopWindowWalk) as stepping through them.
TEST_F(OperatorBase, TopWindowWalkGivesTheSteppedRows) {
  sql::PlanChoices& choices = sql::plan_choices();
  struct Result {
    std::int32_t code = 0;
    std::vector<std::string> rows;
    std::vector<std::u16string> names;
  };
  for (const OperatorCase& c : operator_cases()) {
    SCOPED_TRACE(c.label);
    Result got[2];
    for (const bool walk : {false, true}) {
      choices.TopWindowWalk = walk;
      got[walk].code = test::code_of([&] {
        test::SqlRun run = test::run_sql(c.sql);
        got[walk].rows = rows_of(*run.root);
        got[walk].names = names_of(*run.root);
      });
    }
    EXPECT_EQ(got[1].code, got[0].code);
    EXPECT_EQ(got[1].rows, got[0].rows);
    // Expression columns without an alias get a name of their own per
    // run; the names the case checks are compared.
    if (!c.names.empty()) {
      EXPECT_EQ(got[1].names, got[0].names);
    }
  }
  choices.TopWindowWalk = true;
}

// The result rows appended straight through the result table's cursor
// are the rows posted one by one through the dataset.
TEST_F(OperatorBase, DirectResultAppendGivesThePostedRows) {
  expect_same_both_ways(sql::plan_choices().DirectResultAppend, false, false);
}

// Columns copied as bytes from the table operator's source record into the
// appended result rows are the values stored one by one: each case over the
// table operator (nested: the parent reads the leaf's places through it)
// gives the peer's rows and the same rows both ways (texts, NULLs, hidden
// and repeated columns).
TEST_F(OperatorBase, ResultBytesCopyGivesTheStoredValues) {
  expect_same_both_ways(sql::plan_choices().ResultBytesCopy, true, true);
}

// The key filter's joins with a scanned row's matches read in one walk of
// the searched table's index (JoinRangeWalk) give the peer's rows and the
// key filter's rows, names and record shown: each case over the table
// operator, nested too, with the index-range search off so that integer
// keys go to the key filter.
TEST_F(OperatorBase, JoinRangeWalkGivesTheKeyFiltersRows) {
  sql::plan_choices().JoinIndexRange = false;
  expect_same_both_ways(sql::plan_choices().JoinRangeWalk, true, true);
  sql::plan_choices().JoinIndexRange = true;
}

TEST_F(OperatorBase, ExpressionColumnWithoutAliasIsNamedExpr) {
  OperatorCase c{"expr", u"SELECT ID * 2 FROM T", "", {{.expr = u"ID * 2"}}};
  auto root = build(c);
  root->Execute(true);
  const auto names = names_of(*root);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(u"Expr", 0), 0u);
  EXPECT_NE(names[0].find(u'_'), std::u16string::npos);
}

TEST_F(OperatorBase, ParametrizedTreeReRunsLikeFreshTrees) {
  // p1, p2, p1: each run of the kept tree gives what a fresh tree with that
  // value gives, for a filter on the leaf under an inner operator.
  OperatorCase c{"param",
                 u"SELECT DISTINCT NAME FROM T WHERE GRP = :p ORDER BY NAME",
                 "",
                 {{.name = u"NAME"}},
                 u"GRP = :p",
                 true,
                 -1,
                 -1,
                 {{u"NAME", 0, false, false}}};
  TKVTSQLParams params;
  TKVTSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(1);
  auto kept = build(c, &params, true);
  const auto fresh_rows = [&](std::int32_t value) {
    p->SetAsInteger(value);
    auto fresh = build(c, &params, true);
    fresh->Execute(true);
    return rows_of(*fresh);
  };
  bool first_run = true;
  for (std::int32_t value : {1, 2, 1, 3}) {
    SCOPED_TRACE(value);
    const auto expected = fresh_rows(value);
    TKVTVariant v;
    v.SetAsInteger(value);
    if (!first_run) {
      ASSERT_FALSE(kept->ParamNodes().empty());
      for (TKVTExprNode* n : kept->ParamNodes())
        static_cast<TKVTExprNodeConst*>(n)->SetDataValue(v, true);
      kept->SetRestartMaterialization(true);
    }
    kept->Execute(true);
    first_run = false;
    EXPECT_EQ(rows_of(*kept), expected);
  }
  EXPECT_TRUE(kept->Parametrized());
}

// The root's result cursor handed over leaves the result table; freeing
// it and then the tree frees each once.
TEST_F(OperatorBase, RootResultCursorIsHandedOver) {
  OperatorCase c{"handover", u"SELECT ID FROM T WHERE GRP = 3", "", {{.name = u"ID"}}, u"GRP = 3"};
  auto root = build(c);
  root->Execute(true);
  const std::int64_t rows = root->GetRecordCount();
  ASSERT_GT(rows, 0);
  std::unique_ptr<TKVTCursor> cursor = root->ResetRootAOCursorInResultDataset();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->Dataset, nullptr);
  EXPECT_EQ(root->ResultDataset()->Handle(), nullptr);
  EXPECT_EQ(cursor->GetRecordCount(), rows);
  EXPECT_EQ(root->ResetRootAOCursorInResultDataset(), nullptr);
  cursor.reset();
  root.reset();
}

TEST_F(OperatorBase, KeptTreeSeesChangedRows) {
  // A tree kept for re-running copies again: rows added between runs
  // appear, none of the first run's copy is returned.
  OperatorCase c{"kept", u"SELECT ID FROM T WHERE GRP = 3", "", {{.name = u"ID"}}, u"GRP = 3"};
  auto root = build(c, nullptr, true);
  root->SetParametrized(true);
  root->Execute(true);
  EXPECT_EQ(rows_of(*root), std::vector<std::string>{"9"});
  auto t = table();
  t->Open();
  t->Append();
  t->FieldByName(u"ID").SetAsInteger(11);
  t->FieldByName(u"GRP").SetAsInteger(3);
  t->Post();
  root->SetRestartMaterialization(true);
  root->Execute(true);
  EXPECT_EQ(sorted(rows_of(*root)), (std::vector<std::string>{"11", "9"}));
}

TEST_F(OperatorBase, CorrelatedSubQueryRunsPerOuterRow) {
  // SELECT ID, (SELECT COUNT(*) FROM T S WHERE S.GRP = O.GRP) FROM T O:
  // the sub-query's reference to O is taken out of its filter, bound to the
  // outer leaf, and its value copied in before each run.
  std::unique_ptr<sql::TKVTAO> sub = std::make_unique<test::FixtureTableAO>(table(), u"S");
  sub->SetFilter(parse(u"S.GRP = O.GRP", nullptr));
  TKVTFields sub_fields;
  TKVTSelectListItem id_item;
  id_item.FieldName = u"ID";
  sub_fields.Append(id_item);
  sub->SetResultFields(sub_fields.Items(), false);
  sub->SetupSubQuery();
  ASSERT_TRUE(sub->FindExternalFieldNodes());
  EXPECT_EQ(sub->ExternalFieldNodes().size(), 1u);

  test::FixtureTableAO outer(table(), u"O");
  outer.AssignExternalFieldNodes(*sub);
  std::vector<std::string> got;
  TKVTVariant id;
  for (outer.First(); !outer.GetEof(); outer.Next()) {
    sub->SetExternalFieldValues();
    if (sub->IsMaterialized()) sub->SetRestartMaterialization(true);
    sub->Execute(true);
    outer.GetFieldValue(id, 0, false, true);
    got.push_back(text_of(id) + "|" + std::to_string(sub->ResultDataset()->RecordCount()));
  }
  EXPECT_EQ(
      sorted(got),
      sorted(peer_rows("SELECT ID, (SELECT COUNT(*) FROM T S WHERE S.GRP = O.GRP) FROM T O")));
}

TEST_F(OperatorBase, IntoTableReceivesTheRowsInOrder) {
  // SELECT [TOP 3] ID, NAME INTO R FROM T [ORDER BY ID DESC]: with an
  // order the rows reach R through a temporary table in that order; a
  // second INTO the same table fails and leaves it as it was.
  struct IntoCase {
    const char16_t* into;
    bool order;
    std::int64_t top;
    std::vector<std::string> ids;
  } cases[] = {{u"R1", true, 3, {"10", "9", "8"}},
               {u"R2", true, -1, {"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}},
               {u"R3", false, 2, {"1", "2"}}};
  for (const IntoCase& ic : cases) {
    SCOPED_TRACE(utf16_to_utf8(ic.into));
    OperatorCase c{"into",  u"",   "",     {{.name = u"ID"}, {.name = u"NAME"}},
                   nullptr, false, ic.top, -1};
    if (ic.order) c.order = {{u"ID", 0, true, false}};
    auto root = build(c);
    root->SetResultTable(true, ic.into, "D");
    root->Execute(true);
    root.reset();
    auto r = table();
    r->SetTableName(ic.into);
    r->Open();
    std::vector<std::string> ids;
    for (r->First(); !r->Eof(); r->Next())
      ids.push_back(std::to_string(r->FieldByName(u"ID").AsInteger()));
    EXPECT_EQ(ids, ic.ids);
    EXPECT_EQ(r->FieldCount(), 2);
    r->Close();
    auto again = build(c);
    again->SetResultTable(true, ic.into, "D");
    EXPECT_EQ(code_of([&] { again->Execute(true); }), kErrAOIntoTableExists);
    again.reset();
    r->Open();
    EXPECT_EQ(r->RecordCount(), static_cast<std::int32_t>(ic.ids.size()));
  }
}

TEST_F(OperatorBase, AutoincColumnArrivesAsPlainColumn) {
  // The result table must accept the copied values as they are: its
  // column has the plain type of the same storage, without autoincrement.
  auto a = table();
  a->SetTableName(u"A");
  a->GetFieldDefs().Add(u"ID", ftAutoInc, 0);
  a->GetFieldDefs().Add(u"N", ftInteger, 0);
  a->CreateTable();
  a->Open();
  for (int n : {5, 6}) {
    a->Append();
    a->FieldByName(u"N").SetAsInteger(n);
    a->Post();
  }
  a->Close();
  test::FixtureTableAO root(std::move(a), u"");
  ASSERT_TRUE(IsAutoIncAdvancedFieldType(root.GetFieldType(0)));
  std::vector<TKVTSelectListItem> all;
  root.SetResultFields(all, false);
  root.Execute(true);
  const TKVTAdvancedFieldType t = root.ResultDataset()->AdvFieldDefs().Items(0).DataType;
  EXPECT_FALSE(IsAutoIncAdvancedFieldType(t));
  EXPECT_EQ(AdvancedToBaseFieldType(t), AdvancedToBaseFieldType(root.GetFieldType(0)));
  EXPECT_EQ(rows_of(root), (std::vector<std::string>{"1|5", "2|6"}));
}

TEST_F(OperatorBase, ErrorsNameTheColumnOrNumber) {
  std::u16string msg;
  {
    OperatorCase c{"order 3",
                   u"SELECT ID, NAME FROM T ORDER BY 3",
                   "",
                   {{.name = u"ID"}, {.name = u"NAME"}},
                   nullptr,
                   false,
                   -1,
                   -1,
                   {{u"", 3, false, false}}};
    EXPECT_EQ(code_of([&] { build(c); }, &msg), kErrAOOrderByNumber);
    EXPECT_NE(msg.find(u"FieldNo = 2, number of fields = 2"), std::u16string::npos);
  }
  {
    OperatorCase c{"order missing",
                   u"SELECT ID FROM T ORDER BY NOPE",
                   "",
                   {{.name = u"ID"}},
                   nullptr,
                   false,
                   -1,
                   -1,
                   {{u"NOPE", 0, false, false}}};
    EXPECT_EQ(code_of([&] { build(c); }, &msg), kErrAOOrderByColumnNotFound);
    EXPECT_NE(msg.find(u"Column 'NOPE' from ORDER BY clause not found"), std::u16string::npos);
  }
  {
    OperatorCase c{"select missing", u"SELECT NOPE FROM T", "", {{.name = u"NOPE"}}};
    EXPECT_EQ(code_of([&] { build(c); }, &msg), kErrAOFieldNotFound);
    EXPECT_NE(msg.find(u"Cannot find field NOPE"), std::u16string::npos);
    OperatorCase wrong_table{
        "other table", u"SELECT Z.ID FROM T", "", {{.table = u"Z", .name = u"ID"}}};
    EXPECT_EQ(code_of([&] { build(wrong_table); }), kErrAOFieldNotFound);
  }
  OperatorCase c{"names", u"SELECT ID FROM T", "", {{.name = u"ID"}}};
  auto root = build(c);
  EXPECT_EQ(code_of([&] { root->GetFieldName(3, false); }), kErrAOGetFieldNameRange);
  EXPECT_EQ(root->GetResultFieldName(3), u"");
  EXPECT_EQ(root->GetResultFieldName(0), u"ID");
  TKVTVariant v;
  EXPECT_EQ(code_of([&] { root->GetFieldValue(v, 9, false, false); }), kErrAOGetFieldValueRange);
  // NAME is not referenced: hidden, readable only with access to hidden
  // columns.
  root->First();
  EXPECT_EQ(code_of([&] { root->GetFieldValue(v, 1, false, false); }), kErrAOHiddenField);
  EXPECT_EQ(code_of([&] { root->GetFieldValue(v, 1, false, true); }), 0);
  EXPECT_EQ(code_of([&] { root->GetFieldType(-1); }), kErrAOGetFieldTypeRange);
  TKVTRecordComparison cmp(2, 10);
  EXPECT_EQ(code_of([&] { cmp.AddFieldHash(v, 2); }), kErrRecordComparisonFieldNo);
  TKVTFields fields;
  EXPECT_EQ(code_of([&] { fields.Assign(nullptr); }), kErrFieldsAssignNilSource);
}

TEST(SelectList, AssignCopiesItemsWithTheirExpressions) {
  TKVTFields source;
  source.CaseInsensitive = true;
  TKVTSelectListItem column;
  column.TableName = u"T";
  column.FieldName = u"ID";
  source.Append(column);
  TKVTSelectListItem expression;
  expression.IsExpression = true;
  expression.Pseudonym = u"E";
  TKVTLexer lexer(u"1 + 2", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  expression.ValueExpr = new TKVTExpression(nullptr, nullptr);  // owned by source from Append on
  source.Append(expression);
  source.Items()[1].ValueExpr->ParseForValueExpression(lexer);

  TKVTFields copy;
  copy.Assign(&source);
  source.Clear();  // the copy owns expressions of its own
  ASSERT_EQ(copy.ItemCount(), 2);
  EXPECT_TRUE(copy.CaseInsensitive);
  EXPECT_EQ(copy.Items()[0].FieldName, u"ID");
  EXPECT_EQ(copy.Items()[0].ValueExpr, nullptr);
  ASSERT_NE(copy.Items()[1].ValueExpr, nullptr);
  EXPECT_EQ(copy.Items()[1].ValueExpr->GetValue(false)->AsInt64(), 3);

  struct OtherFields : TKVTFields {
    const char* class_name() const noexcept override { return "TKVTOtherFields"; }
  } other;
  std::u16string msg;
  EXPECT_EQ(code_of([&] { copy.Assign(&other); }, &msg), kErrFieldsAssignInvalidClass);
  EXPECT_NE(msg.find(u"Self.ClassName = TKVTFields, Source.ClassName = TKVTOtherFields"),
            std::u16string::npos);
  EXPECT_EQ(copy.ItemCount(), 2);
}

TEST(RecordComparison, EqualValuesAreDuplicatesEvenWhenAllHashesCollide) {
  for (bool force : {false, true}) {
    TKVTRecordComparison::SetForceEqualHashesForTesting(force);
    TKVTRecordComparison cmp(2, 0);
    const auto pass = [&](const TKVTVariant& a, const TKVTVariant& b) {
      cmp.AddFieldHash(a, 0);
      cmp.AddFieldHash(b, 1);
      cmp.CalculateRecordHash();
      const TKVTVariant* key[] = {&a, &b};
      const bool ok = cmp.AppendRecordHash() || !cmp.IsDuplicate(key);
      if (ok) cmp.AddRecord(key);
      return ok;
    };
    TKVTVariant a, A, n1, n2, one;
    a.SetAsWideString(u"a");
    A.SetAsWideString(u"A");
    one.SetAsInteger(1);
    EXPECT_TRUE(pass(a, one));
    EXPECT_FALSE(pass(a, one));
    EXPECT_TRUE(pass(A, one));  // case counts
    EXPECT_TRUE(pass(n1, one));
    EXPECT_FALSE(pass(n2, one));  // NULLs are equal to each other
    EXPECT_TRUE(pass(one, n1));
  }
  TKVTRecordComparison::SetForceEqualHashesForTesting(false);
}

// A row's key: per value a NULL marker, or a marker, the byte count and the
// bytes, texts only up to their length (what follows their terminator is
// no part of the value), whatever the width of the value's type.
TEST(RecordComparison, KeyHoldsEachValuesBytesUpToItsLength) {
  TKVTVariant null_int(bftSignedInt32), five, narrow, wide, blob, real;
  five.SetAsInteger(5);
  narrow.SetData("ab\0zz", 5, bftVarchar, true, false);
  wide.SetData(u"ab\0z", 8, bftWideChar, true, false);
  blob.SetData("x\0y", 3, bftBlob, true, false);
  real.SetAsDouble(0.5);
  const TKVTVariant* values[] = {&null_int, &five, &narrow, &wide, &blob, &real};
  const auto counted = [](std::uint32_t n, std::string_view bytes) {
    std::string out(1, '\1');
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(bytes);
    return out;
  };
  const double half = 0.5;
  const std::int32_t five_bytes = 5;
  const std::string expected =
      std::string(1, '\0') +
      counted(4, std::string_view(reinterpret_cast<const char*>(&five_bytes), 4)) +
      counted(2, "ab") + counted(4, std::string_view("a\0b\0", 4)) +
      counted(3, std::string_view("x\0y", 3)) +
      counted(8, std::string_view(reinterpret_cast<const char*>(&half), 8));
  std::string key;
  TKVTRecordComparison::AppendKey(values, key);
  EXPECT_EQ(key, expected);
}

// The keeper of the result tables' temporary database holds it once,
// hands it back, and lets go of it when the session frees it first.
TEST_F(OperatorBase, KeptResultDatabaseHoldsOnceAndLetsGoWhenTheSessionFreesIt) {
  TKVTSession& s = SessionList().OpenSession("KeepResults");
  const std::int32_t before = s.DatabaseCount();
  TKVTTable t;
  t.SetSessionName("KeepResults");
  t.SetTemporary(true);
  {
    sql::KeptResultDatabase keep;
    keep.Hold(t);
    keep.Hold(t);
    ASSERT_TRUE(keep.Holds());
    EXPECT_EQ(s.DatabaseCount(), before + 1);
    keep.Release();
    EXPECT_FALSE(keep.Holds());
    EXPECT_EQ(s.DatabaseCount(), before);
  }
  sql::KeptResultDatabase keep;
  keep.Hold(t);
  ASSERT_TRUE(keep.Holds());
  s.Close();
  EXPECT_FALSE(keep.Holds());
  keep.Release();
  s.Open();
}

}  // namespace
}  // namespace relational_algebra_test
}  // namespace kvt
