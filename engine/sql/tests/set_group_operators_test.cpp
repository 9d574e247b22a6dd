// Set operations and grouping over generated tables (NULLs, duplicates,
// mixed-case texts) in a case-insensitive and a case-sensitive database.
// The cases are one table each; every case carries the SQL text it stands
// for and the SQLite text that gives the expected rows (compared as
// multisets: texts order by the engine's collation, not SQLite's).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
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
#include "engine/foundation/collation.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTAOGroupBy.h"
#include "engine/sql/KVTAOUnion.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/hash_groups.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/operator_test_util.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace set_group_operators_test {
namespace {

using test::code_of;

using test::text_of;

using test::sorted;

// Seven names picked by (i + shift) % 7, so each repeats every seven rows. A null pointer stands
// for a NULL name. The pairs "a"/"A" and "b"/"B" differ only in case, and "ab" has "a" as a
// prefix. For example, row 3 of A and row 0 of B both land on index 3 and get NULL.
const char16_t* const kNames[] = {u"a", u"A", u"b", nullptr, u"B", u"ab", u"c"};

// One operand: columns of a table (empty: all), with an optional filter.
struct Operand {
  // Name of the table the operand's leaf reads, passed to leaf().
  const char16_t* table;
  // Columns handed to select_list(); an empty list sets an empty result list on the leaf.
  std::vector<const char16_t*> columns;
  // Filter text, parsed as a value expression and set as the leaf's filter; nullptr leaves the
  // leaf unfiltered.
  const char16_t* where = nullptr;
};

// One set operation, described twice. The left, right, type, all, corresponding and by fields
// build the operator tree directly. The sql field is the same operation as statement text. Both
// forms must give the rows that peer yields in SQLite.
struct SetCase {
  const char* label;
  const char16_t* sql;
  // SQLite text for the expected rows. An empty string means the expected rows are the literal
  // rows below instead. SQLite has no CORRESPONDING, so for those cases this text names the
  // matched columns itself.
  const char* peer;
  Operand left, right;
  sql::TKVTUnionType type;
  // Turned into the union's distinct argument as !all in set_tree().
  bool all;
  // Read only when peer is empty; for example "except all" expects no rows.
  std::vector<std::string> rows = {};  // expected rows when not from the peer
  bool corresponding = false;
  // Names for CORRESPONDING BY. An empty list means no BY clause, and set_tree() then passes
  // nullptr rather than an empty list.
  std::vector<const char16_t*> by = {};  // CORRESPONDING BY names
};

// clang-format off
const std::vector<SetCase>& set_cases() {
  using enum sql::TKVTUnionType;
  // Built once and shared by three tests. "Intersect all keeps scan rows" works out as three 1s in
  // ONES against one 1 in ONE, giving three rows. "Three against two columns" expects only the two
  // shared columns to come out. The corresponding-by case gives its BY name in lower case, and
  // both case settings must still match it to NAME.
  static const std::vector<SetCase> cases = {
      {"union", u"SELECT NAME, GRP FROM A UNION SELECT NAME, GRP FROM B",
       "SELECT NAME, GRP FROM A UNION SELECT NAME, GRP FROM B",
       {u"A", {u"NAME", u"GRP"}}, {u"B", {u"NAME", u"GRP"}}, autUnion, false},
      {"union all", u"SELECT NAME, GRP FROM A UNION ALL SELECT NAME, GRP FROM B",
       "SELECT NAME, GRP FROM A UNION ALL SELECT NAME, GRP FROM B",
       {u"A", {u"NAME", u"GRP"}}, {u"B", {u"NAME", u"GRP"}}, autUnion, true},
      {"intersect", u"SELECT NAME, GRP FROM A INTERSECT SELECT NAME, GRP FROM B",
       "SELECT NAME, GRP FROM A INTERSECT SELECT NAME, GRP FROM B",
       {u"A", {u"NAME", u"GRP"}}, {u"B", {u"NAME", u"GRP"}}, autIntersect, false},
      {"intersect, smaller left", u"SELECT NAME FROM A WHERE ID < 3 INTERSECT SELECT NAME FROM B",
       "SELECT NAME FROM A WHERE ID < 3 INTERSECT SELECT NAME FROM B",
       {u"A", {u"NAME"}, u"ID < 3"}, {u"B", {u"NAME"}}, autIntersect, false},
      {"except", u"SELECT NAME, GRP FROM A EXCEPT SELECT NAME, GRP FROM B",
       "SELECT NAME, GRP FROM A EXCEPT SELECT NAME, GRP FROM B",
       {u"A", {u"NAME", u"GRP"}}, {u"B", {u"NAME", u"GRP"}}, autExcept, false},
      {"except of a filtered right", u"SELECT NAME FROM A EXCEPT SELECT NAME FROM B WHERE GRP = 1",
       "SELECT NAME FROM A EXCEPT SELECT NAME FROM B WHERE GRP = 1",
       {u"A", {u"NAME"}}, {u"B", {u"NAME"}, u"GRP = 1"}, autExcept, false},
      {"intersect with an empty operand", u"SELECT NAME FROM A INTERSECT SELECT NAME FROM B WHERE ID < 0",
       "SELECT NAME FROM A INTERSECT SELECT NAME FROM B WHERE ID < 0",
       {u"A", {u"NAME"}}, {u"B", {u"NAME"}, u"ID < 0"}, autIntersect, false},
      {"three against two columns", u"SELECT NAME, GRP, ID FROM A UNION ALL SELECT NAME, GRP FROM B",
       "SELECT NAME, GRP FROM A UNION ALL SELECT NAME, GRP FROM B",
       {u"A", {u"NAME", u"GRP", u"ID"}}, {u"B", {u"NAME", u"GRP"}}, autUnion, true},
      {"corresponding", u"SELECT NAME, GRP FROM A UNION CORRESPONDING SELECT GRP, NAME FROM B",
       "SELECT NAME, GRP FROM A UNION SELECT NAME, GRP FROM B",
       {u"A", {u"NAME", u"GRP"}}, {u"B", {u"GRP", u"NAME"}}, autUnion, false, {}, true},
      {"corresponding by", u"SELECT ID, NAME FROM A EXCEPT CORRESPONDING BY (NAME) SELECT GRP, NAME FROM B",
       "SELECT NAME FROM A EXCEPT SELECT NAME FROM B WHERE GRP = 1",
       {u"A", {u"ID", u"NAME"}}, {u"B", {u"GRP", u"NAME"}, u"GRP = 1"}, autExcept, false, {}, true,
       {u"name"}},
      // Every qualifying scan row is kept under ALL.
      {"intersect all keeps scan rows", u"SELECT K FROM ONES INTERSECT ALL SELECT K FROM ONE", "",
       {u"ONES", {u"K"}}, {u"ONE", {u"K"}}, autIntersect, true, {"1", "1", "1"}},
      {"except all", u"SELECT K FROM ONES EXCEPT ALL SELECT K FROM ONE", "",
       {u"ONES", {u"K"}}, {u"ONE", {u"K"}}, autExcept, true, {}},
      // INTEGER 1, LARGEINT 1 and FLOAT 1.0 are one value.
      {"integer union largeint", u"SELECT K FROM ONES UNION SELECT L FROM ONE", "",
       {u"ONES", {u"K"}}, {u"ONE", {u"L"}}, autUnion, false, {"1"}},
      {"integer intersect float", u"SELECT K FROM ONES INTERSECT SELECT F FROM ONE", "",
       {u"ONES", {u"K"}}, {u"ONE", {u"F"}}, autIntersect, false, {"1"}},
      {"largeint except float", u"SELECT L FROM ONE EXCEPT SELECT F FROM ONE", "",
       {u"ONE", {u"L"}}, {u"ONE", {u"F"}}, autExcept, false, {}},
  };
  return cases;
}
// clang-format on

struct GroupCase {
  const char* label;
  const char16_t* sql;
  const char* peer;
  const char16_t* table;
  // Grouping columns; an empty list makes group_tree() pass nullptr, so the whole input forms one
  // group.
  std::vector<const char16_t*> group;
  std::vector<const char16_t*> select;  // a column, or an expression when it holds "("
  // HAVING text, set as the group operator's filter after its select list.
  const char16_t* having = nullptr;
};

// clang-format off
const std::vector<GroupCase>& group_cases() {
  // Built once and shared. Over the empty table E, the cases check both forms: with a grouping
  // list, and without one. The G tables hold 20000 rows spread over 1, 10 and 10000 keys.
  static const std::vector<GroupCase> cases = {
      {"by integer", u"SELECT GRP, COUNT(*), SUM(ID), MIN(ID), MAX(ID) FROM A GROUP BY GRP",
       "SELECT GRP, COUNT(*), SUM(ID), MIN(ID), MAX(ID) FROM A GROUP BY GRP",
       u"A", {u"GRP"}, {u"GRP", u"COUNT(*)", u"SUM(ID)", u"MIN(ID)", u"MAX(ID)"}},
      {"by text: case-sensitive keys, NULLs together",
       u"SELECT NAME, COUNT(*), COUNT(GRP), SUM(ID) FROM A GROUP BY NAME",
       "SELECT NAME, COUNT(*), COUNT(GRP), SUM(ID) FROM A GROUP BY NAME",
       u"A", {u"NAME"}, {u"NAME", u"COUNT(*)", u"COUNT(GRP)", u"SUM(ID)"}},
      {"by two columns", u"SELECT NAME, GRP, COUNT(*) FROM A GROUP BY NAME, GRP",
       "SELECT NAME, GRP, COUNT(*) FROM A GROUP BY NAME, GRP",
       u"A", {u"NAME", u"GRP"}, {u"NAME", u"GRP", u"COUNT(*)"}},
      {"aggregates only", u"SELECT COUNT(*), SUM(ID) FROM A GROUP BY GRP",
       "SELECT COUNT(*), SUM(ID) FROM A GROUP BY GRP", u"A", {u"GRP"}, {u"COUNT(*)", u"SUM(ID)"}},
      {"having", u"SELECT GRP, COUNT(*) FROM A GROUP BY GRP HAVING SUM(ID) > 100",
       "SELECT GRP, COUNT(*) FROM A GROUP BY GRP HAVING SUM(ID) > 100",
       u"A", {u"GRP"}, {u"GRP", u"COUNT(*)"}, u"SUM(ID) > 100"},
      {"sums and counts of a column with NULLs",
       u"SELECT NAME, SUM(ID), COUNT(GRP) FROM A GROUP BY NAME",
       "SELECT NAME, SUM(ID), COUNT(GRP) FROM A GROUP BY NAME",
       u"A", {u"NAME"}, {u"NAME", u"SUM(ID)", u"COUNT(GRP)"}},
      {"count(*) alone", u"SELECT COUNT(*) FROM A", "SELECT COUNT(*) FROM A", u"A", {}, {u"COUNT(*)"}},
      {"count(*) with another aggregate", u"SELECT COUNT(*) + SUM(ID) FROM A",
       "SELECT COUNT(*) + SUM(ID) FROM A", u"A", {}, {u"COUNT(*) + SUM(ID)"}},
      {"count(*) with an aggregated having", u"SELECT COUNT(*) FROM A HAVING SUM(ID) < 0",
       "SELECT COUNT(*) FROM A HAVING SUM(ID) < 0", u"A", {}, {u"COUNT(*)"}, u"SUM(ID) < 0"},
      {"empty input with grouping list", u"SELECT GRP, COUNT(*) FROM E GROUP BY GRP",
       "SELECT GRP, COUNT(*) FROM E GROUP BY GRP", u"E", {u"GRP"}, {u"GRP", u"COUNT(*)"}},
      {"empty input without grouping list", u"SELECT COUNT(*), MAX(ID) FROM E",
       "SELECT COUNT(*), MAX(ID) FROM E", u"E", {}, {u"COUNT(*)", u"MAX(ID)"}},
      {"count(*) alone over empty input", u"SELECT COUNT(*) FROM E", "SELECT COUNT(*) FROM E", u"E",
       {}, {u"COUNT(*)"}},
      {"1 group", u"SELECT K, COUNT(*), SUM(V), MAX(V) FROM G1 GROUP BY K",
       "SELECT K, COUNT(*), SUM(V), MAX(V) FROM G1 GROUP BY K", u"G1", {u"K"},
       {u"K", u"COUNT(*)", u"SUM(V)", u"MAX(V)"}},
      {"10 groups", u"SELECT K, COUNT(*), SUM(V), MAX(V) FROM G10 GROUP BY K",
       "SELECT K, COUNT(*), SUM(V), MAX(V) FROM G10 GROUP BY K", u"G10", {u"K"},
       {u"K", u"COUNT(*)", u"SUM(V)", u"MAX(V)"}},
      {"10000 groups", u"SELECT K, COUNT(*), SUM(V), MAX(V) FROM G10000 GROUP BY K",
       "SELECT K, COUNT(*), SUM(V), MAX(V) FROM G10000 GROUP BY K", u"G10000", {u"K"},
       {u"K", u"COUNT(*)", u"SUM(V)", u"MAX(V)"}},
  };
  return cases;
}
// clang-format on

class SetGroupOperators : public test::ComponentTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Runs for each parameter. It builds the in-memory database "D", with case-insensitivity taken
  // from the parameter, and an in-memory SQLite peer. Every table is then created and filled
  // identically on both sides, so the expected rows can come from the peer.
  void SetUp() override {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    db_->SetInMemory(true);
    db_->SetCaseInsensitive(GetParam());
    db_->CreateDatabase();
    db_->Open();
    ASSERT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    // A and B: IDs with duplicates, mixed-case names and NULLs.
    for (const char16_t* name : {u"A", u"B"}) {
      // A gets 60 rows and B 45. B's shift of 3 moves both its names and its groups, so the two
      // tables only partly overlap.
      const int n = name[0] == u'A' ? 60 : 45;
      const int shift = name[0] == u'A' ? 0 : 3;
      create(name, {{u"ID", ftInteger}, {u"NAME", ftWideString}, {u"GRP", ftInteger}},
             "ID INTEGER, NAME TEXT, GRP INTEGER");
      auto t = table(name);
      t->Open();
      for (int i = 0; i < n; ++i) {
        // With shift 0, row i of A takes kNames[i % 7]; with shift 3, B's row 0 takes kNames[3],
        // which is NULL.
        const char16_t* nm = kNames[(i + shift) % 7];
        // For A, i = 3 gives 9 % 5 = 4, so row 3 of A has a NULL GRP as well as a NULL name. B's
        // row 1 gives (3 + 3) % 5 = 1.
        const int grp = (i * 3 + shift) % 5;  // 4 stands for NULL
        t->Append();
        // i % 17 repeats IDs. A's 60 rows hold IDs 0 to 8 four times each and IDs 9 to 16 three
        // times each, since 60 = 3 * 17 + 9.
        t->FieldByName(u"ID").SetAsInteger(i % 17);
        // A NULL name or group is simply not set, so the appended row keeps NULL there, matching
        // the NULL written to the peer.
        if (nm != nullptr) t->FieldByName(u"NAME").SetAsWideString(nm);
        if (grp != 4) t->FieldByName(u"GRP").SetAsInteger(grp);
        t->Post();
        // The same values go to SQLite, with names in single quotes; none of kNames contains a
        // quote.
        peer("INSERT INTO " + utf16_to_utf8(name) + " VALUES(" + std::to_string(i % 17) + ", " +
             (nm ? "'" + utf16_to_utf8(nm) + "'" : std::string("NULL")) + ", " +
             (grp != 4 ? std::to_string(grp) : std::string("NULL")) + ")");
      }
    }
    // E stays empty, for the empty-input grouping cases.
    create(u"E", {{u"ID", ftInteger}, {u"GRP", ftInteger}}, "ID INTEGER, GRP INTEGER");
    // ONES holds three rows with K = 1, the duplicates that the ALL cases count.
    create(u"ONES", {{u"K", ftInteger}}, "K INTEGER");
    // ONE is a single row holding the value 1 as LARGEINT, FLOAT and INTEGER. It tests that the
    // three types compare as one value. Its BL column is never set and gives a type with no common
    // type for the error cases.
    create(u"ONE", {{u"L", ftLargeint}, {u"F", ftFloat}, {u"K", ftInteger}, {u"BL", ftBlob}},
           "L INTEGER, F REAL, K INTEGER, BL BLOB");
    {
      auto t = table(u"ONES");
      t->Open();
      for (int i = 0; i < 3; ++i) {
        t->Append();
        t->FieldByName(u"K").SetAsInteger(1);
        t->Post();
      }
      auto o = table(u"ONE");
      o->Open();
      o->Append();
      o->FieldByName(u"L").SetAsLargeInt(1);
      o->FieldByName(u"F").SetAsFloat(1.0);
      o->FieldByName(u"K").SetAsInteger(1);
      o->Post();
    }
    // G1, G10 and G10000 each hold 20000 rows with V = i % 1000.
    for (int groups : {1, 10, 10000}) {
      const std::u16string name = u"G" + utf8_to_utf16(std::to_string(groups));
      create(name, {{u"K", ftInteger}, {u"V", ftInteger}}, "K INTEGER, V INTEGER");
      auto t = table(name);
      t->Open();
      // One transaction around the 20000 peer inserts, instead of SQLite committing after each
      // one.
      peer("BEGIN");
      for (int i = 0; i < 20000; ++i) {
        // 7919 shares no factor with 10 or 10000, so i * 7919 walks through every residue. G10000
        // thus gets exactly two rows per key, G10 2000 per key, and G1 only key 0.
        const int k = (i * 7919) % groups;
        t->Append();
        t->FieldByName(u"K").SetAsInteger(k);
        t->FieldByName(u"V").SetAsInteger(i % 1000);
        t->Post();
        peer("INSERT INTO " + utf16_to_utf8(name) + " VALUES(" + std::to_string(k) + ", " +
             std::to_string(i % 1000) + ")");
      }
      peer("COMMIT");
    }
  }
  // Only the peer is closed here; db_ belongs to session_.
  void TearDown() override { sqlite3_close(peer_); }

  struct Col {
    const char16_t* name;
    TFieldType type;
  };
  // Creates the engine table, then the peer table from peer_cols. The two column lists are written
  // separately and must describe the same columns in the same order.
  void create(std::u16string_view name, std::vector<Col> cols, const std::string& peer_cols) {
    auto t = table(name);
    // Wide strings get size 20 and other types size 0; UnionOrderNamesAndSizes reads back the 20.
    for (const Col& c : cols) t->GetFieldDefs().Add(c.name, c.type, c.type == ftWideString ? 20 : 0);
    t->CreateTable();
    peer("CREATE TABLE " + utf16_to_utf8(name) + "(" + peer_cols + ")");
  }
  // Each call returns a new table object for the same name; callers open it themselves when they
  // need rows.
  std::unique_ptr<TKVTTable> table(std::u16string_view name) { return test::memory_table(name); }
  void peer(const std::string& sql) { test::peer_exec(peer_, sql); }
  std::vector<std::string> peer_rows(const char* sql) { return test::peer_rows(peer_, sql); }
  static std::unique_ptr<TKVTExpression> parse(const char16_t* text) {
    return test::parse_value_expression(text);
  }
  // A table leaf with the select list (columns or expressions; empty: all).
  std::unique_ptr<sql::TKVTAO> leaf(std::u16string_view name,
                                    const std::vector<const char16_t*>& select,
                                    const char16_t* where = nullptr) {
    // The leaf's case setting and filter are set before its select list.
    std::unique_ptr<sql::TKVTAO> ao = std::make_unique<test::FixtureTableAO>(table(name), u"");
    ao->SetCaseInsensitive(GetParam());
    if (where != nullptr) ao->SetFilter(parse(where));
    select_list(*ao, select);
    return ao;
  }
  static void select_list(sql::TKVTAO& ao, const std::vector<const char16_t*>& select,
                          bool distinct = false) {
    // Each expression is released from its unique_ptr into the item, so items takes over freeing
    // it.
    TKVTFields items;  // frees expressions an error leaves behind
    for (const char16_t* s : select) {
      TKVTSelectListItem it;
      // Any text containing "(" is parsed as an expression, so "COUNT(*) + SUM(ID)" is one item.
      // "GRP" stays a plain field name.
      if (std::u16string_view(s).find(u'(') != std::u16string_view::npos) {
        it.IsExpression = true;
        it.ValueExpr = parse(s).release();
      } else {
        it.FieldName = s;
      }
      items.Append(it);
    }
    // distinct defaults to false; set operations pass their distinct flag to the union's
    // constructor instead.
    ao.SetResultFields(items.Items(), distinct);
  }
  // Plain names only, for GROUP BY and CORRESPONDING BY lists.
  static void field_list(TKVTFields& f, const std::vector<const char16_t*>& names) {
    for (const char16_t* n : names) {
      TKVTSelectListItem it;
      it.FieldName = n;
      f.Append(it);
    }
  }
  // Builds a union operator over two leaves built from the case's operands. The constructor takes
  // corresponding before distinct, and distinct is !c.all.
  std::unique_ptr<sql::TKVTAO> set_tree(const SetCase& c) {
    TKVTFields by;
    field_list(by, c.by);
    auto ao = std::make_unique<sql::TKVTAOUnion>(
        nullptr, nullptr, "Work", leaf(c.left.table, c.left.columns, c.left.where),
        leaf(c.right.table, c.right.columns, c.right.where), c.type, c.corresponding, !c.all,
        c.by.empty() ? nullptr : &by);
    ao->SetCaseInsensitive(GetParam());
    return ao;
  }
  // The leaf reads every column of the table. The group operator then takes the grouping list, or
  // nullptr when there is none, then its own select list, then HAVING as its filter.
  std::unique_ptr<sql::TKVTAO> group_tree(const GroupCase& c) {
    TKVTFields by;
    field_list(by, c.group);
    auto ao = std::make_unique<sql::TKVTAOGroupBy>(nullptr, nullptr, "Work", leaf(c.table, {}),
                                                   c.group.empty() ? nullptr : &by);
    ao->SetCaseInsensitive(GetParam());
    select_list(*ao, c.select);
    if (c.having != nullptr) ao->SetFilter(parse(c.having));
    return ao;
  }
  static std::vector<std::string> rows_of(sql::TKVTAO& root) { return test::rows_of(root); }

  // Members are built in this order: the temporary folder, the "Work" session whose name the
  // operators are given, then the database that SetUp creates in it.
  test::TempFolder dir_{"sqlset"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
  sqlite3* peer_ = nullptr;
};

// Each case is compared as a sorted multiset, because the row order of the engine and of SQLite
// need not agree.
TEST_P(SetGroupOperators, SetOperationsGiveThePeersRows) {
  for (const SetCase& c : set_cases()) {
    SCOPED_TRACE(c.label);
    auto root = set_tree(c);
    root->Execute(true);
    // The peer's rows are used when peer text is given, otherwise the case's literal rows.
    const std::vector<std::string> expected = c.peer[0] != '\0' ? peer_rows(c.peer) : c.rows;
    EXPECT_EQ(sorted(rows_of(*root)), sorted(expected));
  }
}

TEST_P(SetGroupOperators, GroupingGivesThePeersAggregates) {
  for (const GroupCase& c : group_cases()) {
    SCOPED_TRACE(c.label);
    auto root = group_tree(c);
    root->Execute(true);
    EXPECT_EQ(sorted(rows_of(*root)), sorted(peer_rows(c.peer)));
  }
}

// The same cases as SQL text through the statements' trees.
TEST_P(SetGroupOperators, CasesAsSQLTextGiveTheSameRows) {
  for (const SetCase& c : set_cases()) {
    SCOPED_TRACE(c.label);
    test::SqlRun run;
    // Running the text must raise no error; a code of 0 is required before the rows are compared.
    ASSERT_EQ(test::code_of([&] { run = test::run_sql(c.sql, GetParam()); }), 0);
    const std::vector<std::string> expected = c.peer[0] != '\0' ? peer_rows(c.peer) : c.rows;
    EXPECT_EQ(sorted(rows_of(*run.root)), sorted(expected));
  }
  for (const GroupCase& c : group_cases()) {
    SCOPED_TRACE(c.label);
    test::SqlRun run;
    ASSERT_EQ(test::code_of([&] { run = test::run_sql(c.sql, GetParam()); }), 0);
    EXPECT_EQ(sorted(rows_of(*run.root)), sorted(peer_rows(c.peer)));
  }
}

// Hash grouping (number, date and text keys) gives the rows of the ordered plan
// in the same order: groups in key order, NULL first, plain columns read
// from the group's last row; errors alike. Each case runs both ways.
TEST_P(SetGroupOperators, HashGroupingGivesTheOrderedPlansRows) {
  // Plan choices are shared, mutable state that every later plan reads, so this test sets
  // HashGrouping itself before each run.
  sql::PlanChoices& choices = sql::plan_choices();
  // Runs the same closure with hash grouping off, then on. The error codes must match, and the row
  // lists must match in order, since they are not sorted.
  const auto both_ways = [&](const std::function<std::vector<std::string>(bool)>& run) {
    std::vector<std::string> plain, hashed;
    choices.HashGrouping = false;
    const std::int32_t plain_code = code_of([&] { plain = run(false); });
    choices.HashGrouping = true;
    const std::int32_t hashed_code = code_of([&] { hashed = run(true); });
    EXPECT_EQ(hashed_code, plain_code);
    EXPECT_EQ(hashed, plain);
  };
  for (const GroupCase& c : group_cases()) {
    SCOPED_TRACE(c.label);
    both_ways([&](bool hash) {
      auto root = group_tree(c);
      root->Execute(true);
      const auto& g = dynamic_cast<sql::TKVTAOGroupBy&>(*root);
      // A list without keys keeps the plain plan.
      EXPECT_EQ(g.HashGrouped(), hash && !c.group.empty());
      return rows_of(*root);
    });
  }
  // These texts go only through the SQL runner. They add other aggregates, expressions over group
  // columns, WHERE with HAVING, ORDER BY, DISTINCT, TOP, joins, correlated sub-queries, IN, mixed
  // FLOAT and LARGEINT keys, and a text that may end in an error, whose code must then match too.
  const char16_t* const texts[] = {
      u"SELECT GRP, MIN(NAME), MAX(ID), AVG(ID), COUNT(DISTINCT ID), SUM(DISTINCT ID) FROM A "
      u"GROUP BY GRP",
      u"SELECT GRP, GROUP_CONCAT(NAME), GROUP_CONCAT(ID, '-'), STDDEV(ID) FROM A GROUP BY GRP",
      u"SELECT ID, GRP, COUNT(*), MIN(NAME) FROM A GROUP BY ID, GRP",
      u"SELECT GRP * 2, ID + 1, SUM(ID) + COUNT(*) FROM A GROUP BY GRP",
      u"SELECT GRP, COUNT(*) FROM A WHERE ID > 3 GROUP BY GRP HAVING COUNT(*) > 2 AND GRP > 0",
      u"SELECT GRP, SUM(ID) AS S FROM A GROUP BY GRP ORDER BY S DESC",
      u"SELECT DISTINCT COUNT(*) FROM A GROUP BY GRP",
      u"SELECT TOP 2 GRP, COUNT(*) FROM A GROUP BY GRP",
      u"SELECT A.GRP, COUNT(*), MAX(B.NAME) FROM A, B WHERE A.ID = B.ID GROUP BY A.GRP",
      u"SELECT GRP, (SELECT COUNT(*) FROM B WHERE B.GRP = A.GRP) FROM A GROUP BY GRP",
      u"SELECT GRP, (SELECT COUNT(*) FROM B WHERE B.ID = A.ID) FROM A GROUP BY GRP",
      u"SELECT GRP, COUNT(*) FROM A GROUP BY GRP HAVING MAX(ID) > ID",
      u"SELECT GRP, COUNT(*) FROM A WHERE GRP IN (SELECT GRP FROM B GROUP BY GRP) GROUP BY GRP",
      u"SELECT F, L, COUNT(*), SUM(K) FROM ONE GROUP BY F, L",
      u"SELECT K, SUM(V) FROM G10 GROUP BY K HAVING MAX(V) > 990",
      u"SELECT GRP, SUM(NAME) FROM A GROUP BY GRP",
      u"SELECT GRP, COUNT(*) FROM E GROUP BY GRP",
      u"SELECT NAME, COUNT(*), MAX(ID) FROM A GROUP BY NAME ORDER BY NAME DESC",
      u"SELECT NAME, GRP, MIN(ID) FROM B GROUP BY GRP, NAME",
      u"SELECT B.NAME, COUNT(*), SUM(A.GRP) FROM A, B WHERE A.ID = B.ID GROUP BY B.NAME",
      u"SELECT B.NAME, COUNT(*) FROM A JOIN B ON A.GRP = B.GRP GROUP BY B.NAME",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(utf16_to_utf8(text));
    // The closure ignores its argument; the shared switch alone picks the plan.
    both_ways([&](bool) {
      test::SqlRun run = test::run_sql(text, GetParam());
      return rows_of(*run.root);
    });
  }
  // Leaves hash grouping switched on for the tests that run after this one.
  choices.HashGrouping = true;
}

// DISTINCT and UNION find the same duplicates, INTERSECT and EXCEPT the
// same rows, in one hash set of value bytes as through record hashes and
// kept values: the set cases and the texts give the same rows in the same
// order both ways, each plan choice turned off on its own.
// Aggregates read the number columns of the operators below them in
// place: over a join, a sub-query in FROM and the NULL-extended rows of an
// outer join, their values are the peer's.
TEST_P(SetGroupOperators, AggregatesOverJoinsGiveThePeersValues) {
  struct Case {
    const char16_t* ours;
    const char* peer;
  };
  // Each engine text is the same as its SQLite text, so the two results can be compared directly.
  const Case cases[] = {
      {u"SELECT SUM(A.ID), SUM(B.ID), COUNT(B.GRP) FROM A JOIN B ON A.ID = B.ID",
       "SELECT SUM(A.ID), SUM(B.ID), COUNT(B.GRP) FROM A JOIN B ON A.ID = B.ID"},
      {u"SELECT T.GRP, SUM(T.ID), COUNT(T.G2) FROM (SELECT A.GRP, A.ID, B.GRP AS G2 FROM A JOIN B "
       u"ON A.ID = B.ID) AS T GROUP BY T.GRP",
       "SELECT T.GRP, SUM(T.ID), COUNT(T.G2) FROM (SELECT A.GRP, A.ID, B.GRP AS G2 FROM A JOIN B "
       "ON A.ID = B.ID) AS T GROUP BY T.GRP"},
      {u"SELECT SUM(A.ID), COUNT(B.ID), COUNT(B.GRP) FROM A LEFT JOIN B ON A.ID = B.GRP",
       "SELECT SUM(A.ID), COUNT(B.ID), COUNT(B.GRP) FROM A LEFT JOIN B ON A.ID = B.GRP"},
      // Text keys of a join's side come in runs of equal bytes (case and
      // NULL apart), read in place; the NULL-extended side is read as values.
      {u"SELECT B.NAME, COUNT(*) FROM A JOIN B ON A.GRP = B.GRP GROUP BY B.NAME",
       "SELECT B.NAME, COUNT(*) FROM A JOIN B ON A.GRP = B.GRP GROUP BY B.NAME"},
      {u"SELECT T.NAME, T.GRP, COUNT(*), SUM(T.ID) FROM (SELECT B.NAME, B.GRP, A.ID FROM A JOIN B "
       u"ON A.GRP = B.GRP) AS T GROUP BY T.NAME, T.GRP",
       "SELECT T.NAME, T.GRP, COUNT(*), SUM(T.ID) FROM (SELECT B.NAME, B.GRP, A.ID FROM A JOIN B "
       "ON A.GRP = B.GRP) AS T GROUP BY T.NAME, T.GRP"},
      {u"SELECT B.NAME, COUNT(*), COUNT(B.ID) FROM A LEFT JOIN B ON A.ID = B.GRP GROUP BY B.NAME",
       "SELECT B.NAME, COUNT(*), COUNT(B.ID) FROM A LEFT JOIN B ON A.ID = B.GRP GROUP BY B.NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    test::SqlRun run;
    ASSERT_EQ(test::code_of([&] { run = test::run_sql(c.ours, GetParam()); }), 0);
    // Compared as sorted multisets, since join order may differ between the engines.
    EXPECT_EQ(sorted(rows_of(*run.root)), sorted(peer_rows(c.peer)));
  }
}

// Switches off one hash-set choice at a time and compares error codes and ordered rows. Every set
// case's text is run, plus texts with DISTINCT, chained UNIONs, ALL, mixed number types, ORDER BY
// and an expression operand.
TEST_P(SetGroupOperators, OneHashSetFindsTheRecordComparisonsRows) {
  sql::PlanChoices& choices = sql::plan_choices();
  const char16_t* const texts[] = {
      u"SELECT DISTINCT NAME, GRP FROM A",
      u"SELECT DISTINCT GRP FROM A ORDER BY GRP DESC",
      u"SELECT DISTINCT F, L FROM ONE",
      u"SELECT DISTINCT V / 3, K FROM G10",
      u"SELECT DISTINCT A.GRP, B.NAME FROM A, B WHERE A.ID = B.ID",
      u"SELECT NAME FROM A UNION SELECT NAME FROM B UNION SELECT NAME FROM E",
      u"SELECT ID, NAME FROM A INTERSECT ALL SELECT ID, NAME FROM B",
      u"SELECT GRP, ID FROM A EXCEPT ALL SELECT GRP, ID FROM B",
      u"SELECT F FROM ONE INTERSECT SELECT K FROM ONES",
      u"SELECT L, F FROM ONE EXCEPT SELECT K, K FROM ONES",
      u"SELECT K FROM G10 INTERSECT SELECT V FROM G10 ORDER BY 1 DESC",
      u"SELECT UPPER(NAME) FROM A EXCEPT SELECT NAME FROM B",
  };
  std::vector<std::u16string> all;
  for (const SetCase& c : set_cases()) all.push_back(c.sql);
  all.insert(all.end(), std::begin(texts), std::end(texts));
  // Each pass ends with its flag set to true. So while HashSetMembership is switched, HashDistinct
  // is already back on.
  for (std::atomic<bool>* flag : {&choices.HashDistinct, &choices.HashSetMembership}) {
    for (const std::u16string& text : all) {
      SCOPED_TRACE(utf16_to_utf8(text));
      std::vector<std::string> plain, hashed;
      *flag = false;
      const std::int32_t plain_code = code_of([&] {
        test::SqlRun run = test::run_sql(text, GetParam());
        plain = rows_of(*run.root);
      });
      *flag = true;
      const std::int32_t hashed_code = code_of([&] {
        test::SqlRun run = test::run_sql(text, GetParam());
        hashed = rows_of(*run.root);
      });
      EXPECT_EQ(hashed_code, plain_code);
      EXPECT_EQ(hashed, plain);
    }
  }
}

// The operand rows come left first, then right; UNION keeps the first of
// equal rows; the column takes the left name and the larger size.
TEST_P(SetGroupOperators, UnionOrderNamesAndSizes) {
  // No CORRESPONDING and no distinct: ONE's single 1 comes first, then ONES's three, giving four
  // rows.
  auto root = std::make_unique<sql::TKVTAOUnion>(nullptr, nullptr, "Work", leaf(u"ONE", {u"K"}),
                                                 leaf(u"ONES", {u"K"}), sql::autUnion, false,
                                                 false, nullptr);
  root->Execute(true);
  EXPECT_EQ(rows_of(*root), (std::vector<std::string>{"1", "1", "1", "1"}));
  // A distinct union whose operands have different first column names, ID and GRP.
  auto named = std::make_unique<sql::TKVTAOUnion>(
      nullptr, nullptr, "Work", leaf(u"A", {u"ID", u"NAME"}, u"ID = 2"),
      leaf(u"B", {u"GRP", u"NAME"}, u"ID = 1"), sql::autUnion, false, true, nullptr);
  // Read before Execute: the constructor already sets the column links. Both NAME columns have
  // size 20.
  EXPECT_EQ(named->FieldLinks()[0].FieldName, u"ID");
  EXPECT_EQ(named->FieldLinks()[1].FieldSize, 20);
  named->Execute(true);
  const auto rows = rows_of(*named);
  ASSERT_FALSE(rows.empty());
  // A's rows with ID 2 precede B's rows with ID 1.
  EXPECT_EQ(rows.front().substr(0, 2), "2|");
  // The result dataset's first column also takes the left operand's name.
  EXPECT_EQ(named->ResultDataset()->Fields(0).FieldName(), u"ID");
}

// An expected construction error. sql only shows in the trace what the construction stands for;
// code is the value code_of must return.
struct ErrorCase {
  const char* label;
  const char16_t* sql;
  std::int32_t code;
};

TEST_P(SetGroupOperators, ConstructionErrors) {
  using enum sql::TKVTUnionType;
  // Builds the union on the stack so that any error comes from its constructor. The lambda takes
  // distinct before corresponding and passes them in the constructor's order. with_by chooses
  // between an empty list and no list at all.
  const auto set_op = [&](std::unique_ptr<sql::TKVTAO> l, std::unique_ptr<sql::TKVTAO> r,
                          sql::TKVTUnionType type, bool distinct, bool corresponding,
                          std::vector<const char16_t*> by, bool with_by) {
    TKVTFields list;
    field_list(list, by);
    sql::TKVTAOUnion u(nullptr, nullptr, "Work", std::move(l), std::move(r), type, corresponding,
                       distinct, with_by ? &list : nullptr);
  };
  // The error may come from the group operator's constructor or from setting its select list
  // afterwards.
  const auto group = [&](std::vector<const char16_t*> by, std::vector<const char16_t*> select) {
    TKVTFields list;
    field_list(list, by);
    sql::TKVTAOGroupBy g(nullptr, nullptr, "Work", leaf(u"A", {}), by.empty() ? nullptr : &list);
    select_list(g, select);
  };
  const std::vector<std::pair<ErrorCase, std::function<void()>>> cases = {
      {{"no common type", u"SELECT K FROM ONE UNION SELECT BL FROM ONE", kErrCompareIncompatibleTypes},
       [&] { set_op(leaf(u"ONE", {u"K"}), leaf(u"ONE", {u"BL"}), autUnion, true, false, {}, false); }},
      {{"non-scalar pair in UNION ALL", u"SELECT BL FROM ONE UNION ALL SELECT BL FROM ONE",
        kErrCompareIncompatibleTypes},
       [&] { set_op(leaf(u"ONE", {u"BL"}), leaf(u"ONE", {u"BL"}), autUnion, false, false, {}, false); }},
      {{"non-scalar pair in INTERSECT", u"SELECT BL FROM ONE INTERSECT SELECT BL FROM ONE",
        kErrCompareIncompatibleTypes},
       [&] { set_op(leaf(u"ONE", {u"BL"}), leaf(u"ONE", {u"BL"}), autIntersect, true, false, {}, false); }},
      {{"empty BY list", u"SELECT K FROM ONE UNION CORRESPONDING BY () SELECT K FROM ONES",
        kErrUnionEmptyCorrespondingList},
       [&] { set_op(leaf(u"ONE", {u"K"}), leaf(u"ONES", {u"K"}), autUnion, true, true, {}, true); }},
      {{"BY name without partner", u"SELECT K, L FROM ONE UNION CORRESPONDING BY (L) SELECT K FROM ONES",
        kErrAOFieldNotFound},
       [&] { set_op(leaf(u"ONE", {u"K", u"L"}), leaf(u"ONES", {u"K"}), autUnion, true, true, {u"L"}, true); }},
      {{"corresponding name without partner", u"SELECT L FROM ONE UNION CORRESPONDING SELECT K FROM ONES",
        kErrAOFieldNotFound},
       [&] { set_op(leaf(u"ONE", {u"L"}), leaf(u"ONES", {u"K"}), autUnion, true, true, {}, false); }},
      {{"left operand without columns", u"(operand without select list) UNION SELECT K FROM ONES",
        kErrUnionLeftWithoutColumns},
       [&] {
         // This left leaf never gets a select list, unlike every leaf made by leaf().
         set_op(std::make_unique<test::FixtureTableAO>(table(u"ONE"), u""), leaf(u"ONES", {u"K"}),
                autUnion, true, false, {}, false);
       }},
      {{"column not grouped", u"SELECT NAME, COUNT(*) FROM A GROUP BY GRP", kErrGroupByFieldNotGrouped},
       [&] { group({u"GRP"}, {u"NAME", u"COUNT(*)"}); }},
      {{"column without grouping list", u"SELECT ID, COUNT(*) FROM A", kErrGroupByFieldNotGrouped},
       [&] { group({}, {u"ID", u"COUNT(*)"}); }},
      {{"unknown grouping column", u"SELECT COUNT(*) FROM A GROUP BY NOPE", kErrGroupByInvalidField},
       [&] { group({u"NOPE"}, {u"COUNT(*)"}); }},
  };
  for (const auto& [c, run] : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + utf16_to_utf8(c.sql));
    // code_of runs the closure and returns the code of the error raised, which must equal the
    // case's code.
    EXPECT_EQ(code_of(run), c.code);
  }
}

// One key column finds integer groups by number until another kind of
// value comes; from then on every key (the earlier numbers too) goes
// through the canonical keys, where 2.0 is the group of 2. The groups come
// out NULL first, then by value.
TEST(HashGroupsKeys, IntegerGroupsSurviveTheSwitchToCanonicalKeys) {
  struct Step {
    // Picks how the key variant is typed before the value is set.
    int kind;  // 0 integer, 1 double, 2 NULL
    double value;
    // The value Enter() must return: true when the row opens a new group.
    bool starts_group;
  };
  // In order: 5, -3 and NULL open groups. The double 2.5 opens one and switches to canonical keys.
  // 5.0 joins the group of 5, -3 joins its own, 7 opens the fifth group, and NULL and 7.0 join
  // existing ones.
  const Step steps[] = {{0, 5, true},  {0, -3, true}, {0, 5, false},  {2, 0, true},
                        {1, 2.5, true}, {1, 5, false}, {0, -3, false}, {0, 7, true},
                        {2, 0, false}, {1, 7, false}};
  sql::HashGroups groups;
  // One column per row, and that column is the key.
  groups.Reset({}, 1, 1);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    // The row is filled through Row() before each Enter().
    TKVTVariant& v = *groups.Row()[0];
    // A variant keeps its type when set: each value starts from its own.
    if (s.kind == 0) {
      v.Clear(bftSignedInt32);
      v.SetAsInteger(static_cast<std::int32_t>(s.value));
    }
    if (s.kind == 1) {
      v.Clear(bftDouble);
      v.SetAsDouble(s.value);
    }
    // NULL needs no type; the variant keeps the type from its last Clear().
    if (s.kind == 2) v.SetNull();
    EXPECT_EQ(groups.Enter(), s.starts_group);
  }
  // Finish() returns the group count, and Select(i) then makes the i-th group in output order
  // current for Value().
  ASSERT_EQ(groups.Finish(), 5u);
  groups.Select(0);
  EXPECT_TRUE(groups.Value(0).IsNull());
  std::vector<double> keys;
  for (std::size_t i = 1; i < 5; ++i) {
    groups.Select(i);
    keys.push_back(groups.Value(0).AsDouble());
  }
  EXPECT_EQ(keys, (std::vector<double>{-3, 2.5, 5, 7}));
}

// Texts the collation finds equal (a completely ignorable control character
// aside) share a group, as they share a run of the ordered plan's index;
// the groups come out NULL first, then in collation order (case counts),
// each with the value of its last row.
TEST(HashGroupsKeys, TextsEqualForTheCollationShareAGroup) {
  ASSERT_EQ(collate_compare(u"ab", u"a\u0001b", true), 0);
  const char16_t* const texts[] = {u"b", u"ab", nullptr, u"AB", u"a\u0001b", u"\u00E1b", u"b"};
  const bool starts[] = {true, true, true, true, false, true, false};
  sql::HashGroups groups;
  groups.Reset({}, 1, 1);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    TKVTVariant& v = *groups.Row()[0];
    v.Clear(bftWideVarchar);
    if (texts[i] != nullptr) v.SetAsWideString(texts[i]);
    EXPECT_EQ(groups.Enter(), starts[i]) << i;
  }
  ASSERT_EQ(groups.Finish(), 5u);
  std::vector<std::u16string> out;
  for (std::size_t i = 0; i < 5; ++i) {
    groups.Select(i);
    out.push_back(groups.Value(0).IsNull() ? u"NULL" : groups.Value(0).AsWideString());
  }
  EXPECT_EQ(out, (std::vector<std::u16string>{u"NULL", u"a\u0001b", u"AB", u"\u00E1b", u"b"}));
}

// A text key repeated from row to row is put through the collation once
// per run; every other text still finds its own group: a prefix, another
// case, a collation-equal text, the same text after a NULL, the same bytes
// in the other key column.
TEST(HashGroupsKeys, RepeatedTextKeysFindTheirGroups) {
  const struct {
    const char16_t* wide;  // key column 0; nullptr: NULL
    const char* ansi;      // key column 1
    // Two key columns per row; a row joins a group only if both columns match.
    bool starts;
  } rows[] = {
      {u"ab", "x", true},          {u"ab", "x", false},  {u"a", "x", true},
      {u"ab", "X", true},          {u"a\u0001b", "x", false}, {nullptr, "x", true},
      {u"ab", "x", false},         {u"x", "ab", true},   {u"ab", "ab", true},
      {u"x", "ab", false},
  };
  sql::HashGroups groups;
  // Two columns per row, both keys.
  groups.Reset({}, 2, 2);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    TKVTVariant& w = *groups.Row()[0];
    w.Clear(bftWideVarchar);
    if (rows[i].wide != nullptr) w.SetAsWideString(rows[i].wide);
    TKVTVariant& a = *groups.Row()[1];
    a.Clear(bftVarchar);
    a.SetAsString(rows[i].ansi);
    EXPECT_EQ(groups.Enter(), rows[i].starts) << i;
  }
  // Groups: (ab,x), (a,x), (ab,X), (NULL,x), (x,ab) and (ab,ab). Collation-equal and repeated rows
  // join these.
  EXPECT_EQ(groups.Finish(), 6u);
}

// A row whose key is held exactly as the previous row's joins that row's
// group and still leaves its other values as the group's last; a NULL
// after an integer group, and 0.0 after -0.0, find their groups by value.
TEST(HashGroupsKeys, RowsRepeatingTheKeyKeepTheirOwnValues) {
  const struct {
    int kind;  // 0 integer, 1 double, 2 NULL
    double key;
    const char16_t* value;
    bool starts;
  } rows[] = {{0, 5, u"p", true},  {2, 0, u"q", true},    {0, 5, u"r", false},
              {2, 0, u"s", false}, {1, -0.0, u"t", true}, {1, 0.0, u"u", false},
              {1, 0.0, u"v", false}};
  sql::HashGroups groups;
  // One key column followed by one value column.
  groups.Reset({}, 1, 2);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    TKVTVariant& k = *groups.Row()[0];
    if (rows[i].kind == 0) {
      k.Clear(bftSignedInt32);
      k.SetAsInteger(static_cast<std::int32_t>(rows[i].key));
    }
    if (rows[i].kind == 1) {
      k.Clear(bftDouble);
      k.SetAsDouble(rows[i].key);
    }
    if (rows[i].kind == 2) k.SetNull();
    // The value column is rewritten on every row; each group reports the value of its last row.
    TKVTVariant& v = *groups.Row()[1];
    v.Clear(bftWideVarchar);
    v.SetAsWideString(rows[i].value);
    EXPECT_EQ(groups.Enter(), rows[i].starts) << i;
  }
  // The rows give a NULL group (last value s), a zero group where -0.0 and 0.0 meet (last value
  // v), and the group of 5 (last value r).
  ASSERT_EQ(groups.Finish(), 3u);
  std::vector<std::u16string> last;
  for (std::size_t i = 0; i < 3; ++i) {
    groups.Select(i);
    last.push_back(groups.Value(1).AsWideString());
  }
  // Output order is NULL, then 0, then 5.
  EXPECT_EQ(last, (std::vector<std::u16string>{u"s", u"v", u"r"}));
}

// NaN keys share one group, which comes after every number (NaN compares
// equal to all of them, so the order gives it a place of its own).
TEST(HashGroupsKeys, NaNKeysShareOneGroupAfterTheNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double keys[] = {nan, 1, nan, -1, 0.5, nan, 1, -2, 3};
  sql::HashGroups groups;
  groups.Reset({}, 1, 1);
  for (const double k : keys) {
    TKVTVariant& v = *groups.Row()[0];
    v.Clear(bftDouble);
    v.SetAsDouble(k);
    // Enter()'s result is not checked here; only the final groups are.
    groups.Enter();
  }
  // Six groups: one for NaN, plus 1, -1, 0.5, -2 and 3. Repeated 1s and NaNs join existing groups.
  ASSERT_EQ(groups.Finish(), 6u);
  std::vector<double> out;
  for (std::size_t i = 0; i < 5; ++i) {
    groups.Select(i);
    out.push_back(groups.Value(0).AsDouble());
  }
  EXPECT_EQ(out, (std::vector<double>{-2, -1, 0.5, 1, 3}));
  // The sixth group, after all five numbers, holds NaN.
  groups.Select(5);
  EXPECT_TRUE(std::isnan(groups.Value(0).AsDouble()));
}

// Every SetGroupOperators test runs twice: with false (case-sensitive) and with true
// (case-insensitive). The flag reaches the database, each operator and run_sql.
INSTANTIATE_TEST_SUITE_P(CaseSetting, SetGroupOperators, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "CaseInsensitive" : "CaseSensitive";
                         });

}  // namespace
}  // namespace set_group_operators_test
}  // namespace kvt
