// The join operator over two fixture tables with NULL keys, duplicate keys
// and keys differing only in case: every join kind against SQLite's rows,
// with the children in both orders; match conditions that decide matches
// inside outer joins; filters below and above an outer join; NATURAL and
// USING column resolution; and the errors of the column lists. Each case
// carries the SQL text it stands for and the SQLite text giving the
// expected rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTAOGroupBy.h"
#include "engine/sql/KVTAOJoin.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/tests/operator_test_util.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace join_operators_test {
namespace {

using test::code_of;

struct ARow {
  std::int32_t id;
  const char16_t* x;  // nullptr: NULL
  std::int32_t f, t;  // -1: NULL
};
const ARow kA[] = {{1, u"a", 1, 5}, {2, u"A", 0, 3}, {3, u"b", 1, -1}, {4, nullptr, 1, 2},
                   {5, u"a", 0, 7}, {6, u"c", 1, 1}, {7, u"b", -1, 4}};
const ARow kB[] = {{10, u"a", -1, 4},    {11, u"a", -1, 6}, {12, u"B", -1, 1}, {13, u"b", -1, 9},
                   {14, nullptr, -1, 2}, {15, u"d", -1, 3}, {16, u"A", -1, 2}};

struct Col {
  const char16_t* table;
  const char16_t* name;
};

// One join of A (left) and B (right): the kind, the join-column pairs (ON
// equalities or USING), the rest of ON as the join's match condition,
// filters on either input (ON parts pushed into the null-supplying side)
// and on the join (WHERE).
struct JoinCase {
  const char* label;
  const char16_t* sql;
  const char* peer;
  TKVTJoinType kind;
  std::vector<Col> left_cols = {}, right_cols = {};
  const char16_t* match = nullptr;
  const char16_t* a_filter = nullptr;
  const char16_t* b_filter = nullptr;
  const char16_t* where = nullptr;
  bool natural = false, using_list = false;
  bool empty_b = false;
};

#define SEL_AB "SELECT A.ID, A.X, A.T, B.ID, B.X, B.T FROM "

// clang-format off
const std::vector<JoinCase>& join_cases() {
  static const std::vector<JoinCase> cases = {
      {"cross", u"SELECT * FROM A, B", SEL_AB "A CROSS JOIN B", ajtCross},
      {"cross with empty side", u"SELECT * FROM A, B", SEL_AB "A CROSS JOIN B WHERE 0", ajtCross,
       {}, {}, nullptr, nullptr, nullptr, nullptr, false, false, true},
      {"inner", u"SELECT * FROM A JOIN B ON A.X = B.X", SEL_AB "A JOIN B ON A.X = B.X", ajtInner,
       {{u"A", u"X"}}, {{u"B", u"X"}}},
      {"inner on two columns", u"SELECT * FROM A JOIN B ON A.X = B.X AND A.T = B.T",
       SEL_AB "A JOIN B ON A.X = B.X AND A.T = B.T", ajtInner,
       {{u"A", u"X"}, {u"A", u"T"}}, {{u"B", u"X"}, {u"B", u"T"}}},
      {"inner, pair written right side first", u"SELECT * FROM A JOIN B ON B.T = A.T",
       SEL_AB "A JOIN B ON A.T = B.T", ajtInner, {{u"B", u"T"}}, {{u"A", u"T"}}},
      {"inner from a WHERE equality", u"SELECT * FROM A, B WHERE A.T = B.T",
       SEL_AB "A, B WHERE A.T = B.T", ajtInner, {{u"A", u"T"}}, {{u"B", u"T"}}},
      {"left", u"SELECT * FROM A LEFT JOIN B ON A.X = B.X", SEL_AB "A LEFT JOIN B ON A.X = B.X",
       ajtLeftOuter, {{u"A", u"X"}}, {{u"B", u"X"}}},
      {"right", u"SELECT * FROM A RIGHT JOIN B ON A.X = B.X", SEL_AB "A RIGHT JOIN B ON A.X = B.X",
       ajtRightOuter, {{u"A", u"X"}}, {{u"B", u"X"}}},
      {"full", u"SELECT * FROM A FULL JOIN B ON A.X = B.X", SEL_AB "A FULL JOIN B ON A.X = B.X",
       ajtFullOuter, {{u"A", u"X"}}, {{u"B", u"X"}}},
      {"left on numbers, searched side filtered",
       u"SELECT * FROM A LEFT JOIN B ON A.T = B.T AND B.ID > 11",
       SEL_AB "A LEFT JOIN B ON A.T = B.T AND B.ID > 11", ajtLeftOuter, {{u"A", u"T"}},
       {{u"B", u"T"}}, nullptr, nullptr, u"ID > 11"},
      {"full on numbers", u"SELECT * FROM A FULL JOIN B ON A.T = B.T",
       SEL_AB "A FULL JOIN B ON A.T = B.T", ajtFullOuter, {{u"A", u"T"}}, {{u"B", u"T"}}},
      {"full with empty side", u"SELECT * FROM A FULL JOIN B ON A.X = B.X",
       SEL_AB "A LEFT JOIN B ON A.X = B.X AND 0", ajtFullOuter, {{u"A", u"X"}}, {{u"B", u"X"}},
       nullptr, nullptr, nullptr, nullptr, false, false, true},
      // The rest of ON decides matches: unmatched A rows stay, NULL-extended.
      {"left, ON condition on the preserved side",
       u"SELECT * FROM A LEFT JOIN B ON A.X = B.X AND A.F = 1",
       SEL_AB "A LEFT JOIN B ON A.X = B.X AND A.F = 1", ajtLeftOuter, {{u"A", u"X"}},
       {{u"B", u"X"}}, u"A.F = 1"},
      {"left, residual comparison", u"SELECT * FROM A LEFT JOIN B ON A.X = B.X AND A.T < B.T",
       SEL_AB "A LEFT JOIN B ON A.X = B.X AND A.T < B.T", ajtLeftOuter, {{u"A", u"X"}},
       {{u"B", u"X"}}, u"A.T < B.T"},
      {"full, residual comparison", u"SELECT * FROM A FULL JOIN B ON A.X = B.X AND A.T < B.T",
       SEL_AB "A FULL JOIN B ON A.X = B.X AND A.T < B.T", ajtFullOuter, {{u"A", u"X"}},
       {{u"B", u"X"}}, u"A.T < B.T"},
      {"right, residual comparison", u"SELECT * FROM A RIGHT JOIN B ON A.X = B.X AND A.T < B.T",
       SEL_AB "A RIGHT JOIN B ON A.X = B.X AND A.T < B.T", ajtRightOuter, {{u"A", u"X"}},
       {{u"B", u"X"}}, u"A.T < B.T"},
      // An ON part on the null-supplying side goes into that input.
      {"left, ON condition on the null-supplying side",
       u"SELECT * FROM A LEFT JOIN B ON A.X = B.X AND B.T > 3",
       SEL_AB "A LEFT JOIN B ON A.X = B.X AND B.T > 3", ajtLeftOuter, {{u"A", u"X"}},
       {{u"B", u"X"}}, nullptr, nullptr, u"T > 3"},
      // A WHERE equality between the sides of an outer join filters the
      // joined rows; it is no join key.
      {"left, WHERE equality between the sides",
       u"SELECT * FROM A LEFT JOIN B ON A.X = B.X WHERE A.T = B.T",
       SEL_AB "A LEFT JOIN B ON A.X = B.X WHERE A.T = B.T", ajtLeftOuter, {{u"A", u"X"}},
       {{u"B", u"X"}}, nullptr, nullptr, nullptr, u"A.T = B.T"},
      {"left, WHERE on the null-supplying side",
       u"SELECT * FROM A LEFT JOIN B ON A.X = B.X WHERE B.ID IS NULL",
       SEL_AB "A LEFT JOIN B ON A.X = B.X WHERE B.ID IS NULL", ajtLeftOuter, {{u"A", u"X"}},
       {{u"B", u"X"}}, nullptr, nullptr, nullptr, u"B.ID IS NULL"},
      {"using", u"SELECT * FROM A JOIN B USING (X)", SEL_AB "A JOIN B USING (X)", ajtInner,
       {{u"A", u"X"}}, {{u"B", u"X"}}, nullptr, nullptr, nullptr, nullptr, false, true},
      {"full using", u"SELECT * FROM A FULL JOIN B USING (T)", SEL_AB "A FULL JOIN B USING (T)",
       ajtFullOuter, {{u"A", u"T"}}, {{u"B", u"T"}}, nullptr, nullptr, nullptr, nullptr, false, true},
      {"natural", u"SELECT * FROM A NATURAL JOIN B", SEL_AB "A JOIN B ON A.X = B.X AND A.T = B.T",
       ajtInner, {}, {}, nullptr, nullptr, nullptr, nullptr, true},
  };
  return cases;
}
// clang-format on

TKVTJoinType mirrored(TKVTJoinType t) {
  if (t == ajtLeftOuter) return ajtRightOuter;
  if (t == ajtRightOuter) return ajtLeftOuter;
  return t;
}

using test::text_of;

using test::sorted;

class JoinOperator : public test::ComponentTest {
 protected:
  void SetUp() override {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    db_->SetInMemory(true);
    db_->CreateDatabase();
    db_->Open();
    ASSERT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    make(u"A", kA, true);
    make(u"B", kB, false);
    make(u"E", nullptr, false);  // empty, B's columns
    auto c = table(u"C");        // no column in common with A
    c->GetFieldDefs().Add(u"Z", ftInteger, 0);
    c->CreateTable();
  }
  void TearDown() override {
    use_plan(Plan::Hash);
    sql::plan_choices().HashJoinBudget = PlanChoicesDefaultHashJoinBudget();
    sql::plan_choices().IndexedSideHash = true;
    sql::plan_choices().IndexedSideHashRatio = kDefaultIndexedSideHashRatio;
    sqlite3_close(peer_);
  }

  // The ways a keyed join finds its matches: a hash table where no index
  // serves, a key search in the searched side's index and a key filter.
  enum class Plan { Hash, IndexKeySearch, KeyFilter };
  static constexpr Plan kPlans[] = {Plan::Hash, Plan::IndexKeySearch, Plan::KeyFilter};
  static void use_plan(Plan p) {
    sql::plan_choices().HashJoin = p == Plan::Hash;
    sql::plan_choices().JoinIndexRange = p != Plan::KeyFilter;
  }
  static inline const std::size_t kDefaultIndexedSideHashRatio =
      sql::plan_choices().IndexedSideHashRatio;
  static std::size_t PlanChoicesDefaultHashJoinBudget() {
    static const std::size_t budget = sql::plan_choices().HashJoinBudget;
    return budget;
  }
  static std::string plan_label(Plan p) {
    return p == Plan::Hash ? "" : p == Plan::IndexKeySearch ? " (index search)" : " (key filter)";
  }

  template <std::size_t N>
  void make(const char16_t* name, const ARow (&rows)[N], bool with_f) {
    make(name, rows, N, with_f);
  }
  void make(const char16_t* name, const ARow* rows, std::size_t n, bool with_f) {
    auto t = table(name);
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"X", ftWideString, 10);
    if (with_f) t->GetFieldDefs().Add(u"F", ftInteger, 0);
    t->GetFieldDefs().Add(u"T", ftInteger, 0);
    t->CreateTable();
    t->Open();
    const std::string tn = utf16_to_utf8(name);
    exec_peer("CREATE TABLE " + tn + "(ID INTEGER, X TEXT" + (with_f ? ", F INTEGER" : "") +
              ", T INTEGER)");
    const auto num = [](std::int32_t v) {
      return v >= 0 ? std::to_string(v) : std::string("NULL");
    };
    for (std::size_t i = 0; i < n; ++i) {
      const ARow& r = rows[i];
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(r.id);
      if (r.x != nullptr) t->FieldByName(u"X").SetAsWideString(r.x);
      if (with_f && r.f >= 0) t->FieldByName(u"F").SetAsInteger(r.f);
      if (r.t >= 0) t->FieldByName(u"T").SetAsInteger(r.t);
      t->Post();
      exec_peer("INSERT INTO " + tn + " VALUES(" + std::to_string(r.id) + ", " +
                (r.x ? "'" + utf16_to_utf8(r.x) + "'" : std::string("NULL")) +
                (with_f ? ", " + num(r.f) : std::string()) + ", " + num(r.t) + ")");
    }
  }
  void make(const char16_t* name, std::nullptr_t, bool with_f) { make(name, kB, 0, with_f); }

  std::unique_ptr<TKVTTable> table(const char16_t* name) { return test::memory_table(name); }
  void exec_peer(const std::string& sql) { test::peer_exec(peer_, sql); }
  std::vector<std::string> peer_rows(const char* sql) { return test::peer_rows(peer_, sql); }
  static std::unique_ptr<TKVTExpression> parse(const char16_t* text) {
    return test::parse_value_expression(text);
  }
  std::unique_ptr<sql::TKVTAO> leaf(const char16_t* name, const char16_t* filter) {
    std::unique_ptr<sql::TKVTAO> l;
    if (table_operator_leaves_)
      l = std::make_unique<sql::TKVTAOTable>(nullptr, nullptr, "D", "Work", name, u"", true, false);
    else
      l = std::make_unique<test::FixtureTableAO>(table(name), u"");
    if (filter != nullptr) l->SetFilter(parse(filter));
    return l;
  }
  static void fill(TKVTFields& list, const std::vector<Col>& cols) {
    for (const Col& c : cols) {
      TKVTSelectListItem s;
      s.TableName = c.table;
      s.FieldName = c.name;
      list.Append(s);
    }
  }

  // The case's join, B as the left child when `swapped`.
  std::unique_ptr<sql::TKVTAOJoin> build(const JoinCase& c, bool swapped) {
    auto a = leaf(u"A", c.a_filter);
    auto b = leaf(c.empty_b ? u"E" : u"B", c.b_filter);
    TKVTFields l1, l2;
    fill(l1, c.left_cols);
    std::vector<Col> right_cols = c.right_cols;
    for (Col& col : right_cols)
      if (c.empty_b) col.table = u"E";
    fill(l2, right_cols);
    std::unique_ptr<TKVTExpression> match = c.match ? parse(c.match) : nullptr;
    std::unique_ptr<sql::TKVTAOJoin> j;
    if (swapped) {
      j = std::make_unique<sql::TKVTAOJoin>(nullptr, nullptr, "Work", std::move(b), std::move(a),
                                            mirrored(c.kind), c.natural, c.using_list, &l2, &l1,
                                            std::move(match));
    } else {
      j = std::make_unique<sql::TKVTAOJoin>(nullptr, nullptr, "Work", std::move(a), std::move(b),
                                            c.kind, c.natural, c.using_list, &l1, &l2,
                                            std::move(match));
    }
    if (c.where != nullptr) j->SetFilter(parse(c.where));
    const char16_t* bn = c.empty_b ? u"E" : u"B";
    TKVTFields items;
    for (Col col : std::vector<Col>{
             {u"A", u"ID"}, {u"A", u"X"}, {u"A", u"T"}, {bn, u"ID"}, {bn, u"X"}, {bn, u"T"}}) {
      TKVTSelectListItem s;
      s.TableName = col.table;
      s.FieldName = col.name;
      items.Append(s);
    }
    j->SetResultFields(items.Items(), false);
    return j;
  }

  static std::vector<std::string> rows_of(sql::TKVTAO& root) { return test::rows_of(root); }

  // Runs every case in every variant against the peer, with matches found
  // through a hash table, a key search in an index and a key filter.
  void run_all_cases() {
    for (const JoinCase& c : join_cases()) {
      const std::vector<std::string> expected = sorted(peer_rows(c.peer));
      for (int variant = 0; variant < 24; ++variant) {
        const bool swapped = (variant & 1) != 0;
        table_operator_leaves_ = (variant & 2) != 0;
        // Join keys compare case-sensitively also in a case-insensitive
        // database: 'a' never meets 'A'.
        const bool case_insensitive = (variant & 4) != 0;
        const Plan plan = kPlans[variant / 8];
        use_plan(plan);
        SCOPED_TRACE(std::string(c.label) + (swapped ? " (swapped)" : "") +
                     (table_operator_leaves_ ? " (table operators)" : "") +
                     (case_insensitive ? " (case-insensitive)" : "") + plan_label(plan));
        auto j = build(c, swapped);
        j->SetCaseInsensitive(case_insensitive);
        j->Execute(true);
        EXPECT_EQ(sorted(rows_of(*j)), expected);
      }
    }
    use_plan(Plan::Hash);
  }

  bool table_operator_leaves_ = false;
  test::TempFolder dir_{"sqljoin"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
  sqlite3* peer_ = nullptr;
};

TEST_F(JoinOperator, JoinsGiveThePeersRowsInBothChildOrders) { run_all_cases(); }

// The cross joins of a tree.
int cross_joins(kvt::TKVTAO* AO) {
  if (AO == nullptr) return 0;
  TKVTJoinType type = ajtInner;
  const int own = AO->IsJoin(type) && type == ajtCross ? 1 : 0;
  return own + cross_joins(AO->LeftAO()) + cross_joins(AO->RightAO());
}

// A FROM list whose WHERE equalities do not follow its order is joined
// through those equalities: the rows (and the columns of "*", in FROM
// order) are the peer's and the left-to-right plan's, with fewer cross
// joins where a keyed join was possible.
TEST_F(JoinOperator, CommaListsJoinThroughTheirWhereEqualities) {
  const struct {
    const char* text;
    int cross_joins;  // left in the reordered plan
  } cases[] = {
      {"SELECT * FROM A A1, B, A A2 WHERE A2.T = B.T AND A1.ID = A2.ID", 0},
      {"SELECT * FROM A A1, B, A A2 WHERE A2.T = B.T AND A1.ID = A2.ID ORDER BY 1, 5, 9", 0},
      {"SELECT A.ID, B1.ID, B2.ID FROM A, B B1, B B2 WHERE A.T = B2.T AND B2.X = B1.X", 0},
      {"SELECT * FROM B B1, A A1, B B2, A A2 WHERE A2.F = 1 AND A2.T = B2.T AND A1.X = B2.X", 1},
      {"SELECT COUNT(*) AS N FROM A A1, B B1, B B2 WHERE A1.T = B2.T", 1},
      {"SELECT * FROM B B1, A A1, B B2, A A2 WHERE B2.ID = A2.ID AND A1.T = A2.T AND "
       "B1.X = A1.X",
       0},
      {"SELECT A.ID, B.T FROM A, E, B WHERE A.T = B.T AND E.ID = A.ID", 0},
  };
  sql::PlanChoices& choices = sql::plan_choices();
  const auto column_names = [](sql::TKVTAO& root) {
    std::vector<std::u16string> names;
    for (std::int32_t i = 0; i < root.ResultDataset()->FieldCount(); ++i)
      names.push_back(root.ResultDataset()->Fields(i).FieldName());
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::u16string text = utf8_to_utf16(c.text);
    choices.ConnectedJoinOrder = false;
    test::SqlRun plain = test::run_sql(text);
    choices.ConnectedJoinOrder = true;
    test::SqlRun joined = test::run_sql(text);
    EXPECT_EQ(sorted(rows_of(*joined.root)), sorted(rows_of(*plain.root)));
    EXPECT_EQ(sorted(rows_of(*joined.root)), sorted(peer_rows(c.text)));
    EXPECT_EQ(column_names(*joined.root), column_names(*plain.root));
    // The tree before it runs (a run frees the children).
    std::unique_ptr<TKVTSQLCommand> statement = test::parse_statement(text);
    std::unique_ptr<sql::TKVTAO> tree =
        dynamic_cast<TKVTSQLCursorCommand&>(*statement).BuildAOTree(nullptr, nullptr);
    EXPECT_EQ(cross_joins(tree.get()), c.cross_joins);
  }
  choices.ConnectedJoinOrder = true;
}

// Indexes on the join columns of either side (a case-insensitive one among
// them) leave the rows alone.
// The same cases as SQL text: the statement's tree gives the rows the
// operators give, in both case settings.
TEST_F(JoinOperator, CasesAsSQLTextGiveThePeersRows) {
  const std::u16string star = u"SELECT * FROM ";
  for (const JoinCase& c : join_cases()) {
    if (c.empty_b) continue;
    const std::u16string sql = c.sql;
    ASSERT_EQ(sql.rfind(star, 0), 0u) << c.label;
    const std::u16string text =
        u"SELECT A.ID, A.X, A.T, B.ID, B.X, B.T FROM " + sql.substr(star.size());
    for (int variant = 0; variant < 6; ++variant) {
      const bool case_insensitive = (variant & 1) != 0;
      const Plan plan = kPlans[variant / 2];
      use_plan(plan);
      SCOPED_TRACE(std::string(c.label) + (case_insensitive ? " (case-insensitive)" : "") +
                   plan_label(plan));
      test::SqlRun run = test::run_sql(text, case_insensitive);
      EXPECT_EQ(sorted(rows_of(*run.root)), sorted(peer_rows(c.peer)));
    }
  }
  use_plan(Plan::Hash);
}

// Every keyed case under a grouping that reads the join once, forward: the
// join's rows read as it finds them give the copy's groups and the peer's.
// A join filtered by WHERE keeps its copy; the others go live.
TEST_F(JoinOperator, JoinRowsReadLiveByAGroupingEqualTheCopy) {
  const std::u16string star = u"SELECT * FROM ";
  const std::string sel = SEL_AB;
  const std::u16string cols = u"A.ID, A.X, A.T, B.ID, B.X, B.T";
  for (const JoinCase& c : join_cases()) {
    if (c.empty_b || c.kind == ajtCross) continue;
    const std::u16string sql = c.sql;
    const std::u16string text = u"SELECT " + cols + u", COUNT(*) AS N FROM " +
                                sql.substr(star.size()) + u" GROUP BY " + cols;
    const std::string peer = "SELECT A.ID, A.X, A.T, B.ID, B.X, B.T, COUNT(*) FROM " +
                             std::string(c.peer).substr(sel.size()) +
                             " GROUP BY A.ID, A.X, A.T, B.ID, B.X, B.T";
    const std::vector<std::string> expected = sorted(peer_rows(peer.c_str()));
    for (const Plan plan : kPlans) {
      use_plan(plan);
      std::vector<std::string> got[2];
      for (const bool live : {false, true}) {
        sql::plan_choices().JoinResultLive = live;
        SCOPED_TRACE(std::string(c.label) + plan_label(plan) + (live ? " (live)" : " (copied)"));
        test::SqlRun run = test::run_sql(text);
        auto* group = dynamic_cast<sql::TKVTAOGroupBy*>(run.root.get());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->ReadChildLive(), live && c.where == nullptr);
        got[live] = sorted(rows_of(*run.root));
        EXPECT_EQ(got[live], expected);
      }
      EXPECT_EQ(got[1], got[0]);
    }
  }
  sql::plan_choices().JoinResultLive = true;
  use_plan(Plan::Hash);
}

TEST_F(JoinOperator, IndexesOnEitherSideLeaveTheRowsAlone) {
  table(u"A")->AddIndex(u"AX", u"X", 0);
  table(u"B")->AddIndex(u"BX", u"X", dbf::ixCaseInsensitive);
  table(u"B")->AddIndex(u"BT", u"T", dbf::ixDescending);
  run_all_cases();
}

TEST_F(JoinOperator, StarOverUsingListsBothJoinColumnsAndBareNameIsLeft) {
  // USING (X), then NATURAL (ID, X and T in common): the same resolution.
  for (bool natural : {false, true}) {
    SCOPED_TRACE(natural ? "natural" : "using");
    TKVTFields l1, l2;
    fill(l1, {{u"A", u"X"}});
    fill(l2, {{u"B", u"X"}});
    sql::TKVTAOJoin j(nullptr, nullptr, "Work", leaf(u"A", nullptr), leaf(u"B", nullptr),
                      ajtInner, natural, !natural, &l1, &l2);
    std::vector<std::int32_t> m;
    EXPECT_EQ(j.FieldExists(u"X", u"", false, &m, false), 1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(j.FieldLinks()[static_cast<std::size_t>(m[0])].AO, j.LeftAO());
    m.clear();
    EXPECT_EQ(j.FieldExists(u"X", u"B", false, &m, false),
              1);  // qualified: the right one
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(j.FieldLinks()[static_cast<std::size_t>(m[0])].AO, j.RightAO());
    m.clear();
    EXPECT_EQ(j.FieldExists(u"*", u"", false, &m, false), 7);  // both X columns
  }
}

TEST_F(JoinOperator, ColumnListErrorsNameTheColumn) {
  const auto make_join = [&](std::vector<Col> c1, std::vector<Col> c2, bool natural,
                             const char16_t* right = u"B") {
    TKVTFields l1, l2;
    fill(l1, c1);
    fill(l2, c2);
    sql::TKVTAOJoin j(nullptr, nullptr, "Work", leaf(u"A", nullptr), leaf(right, nullptr),
                      ajtLeftOuter, natural, false, &l1, &l2);
  };
  EXPECT_EQ(code_of([&] { make_join({{u"A", u"X"}}, {}, false); }), kErrJoinListLength);
  EXPECT_EQ(code_of([&] {
              make_join({{u"A", u"NOPE"}}, {{u"B", u"X"}}, false);
            }),
            kErrJoinInvalidField1);
  EXPECT_EQ(code_of([&] {
              make_join({{u"A", u"X"}}, {{u"B", u"NOPE"}}, false);
            }),
            kErrJoinInvalidField2);
  // A LEFT JOIN without an equality between its sides.
  EXPECT_EQ(code_of([&] { make_join({}, {}, false); }), kErrJoinNoColumns);
  EXPECT_EQ(code_of([&] { make_join({}, {}, true, u"C"); }), kErrJoinNoColumns);
  EXPECT_EQ(code_of([&] { make_join({{u"A", u"X"}}, {{u"A", u"T"}}, false); }), kErrJoinSameSide);
}

TEST_F(JoinOperator, AmbiguousUnqualifiedJoinColumnIsRefusedWithItsCount) {
  TKVTFields l1, l2, m1, m2;
  fill(l1, {{u"A", u"X"}});
  fill(l2, {{u"B", u"X"}});
  auto ab =
      std::make_unique<sql::TKVTAOJoin>(nullptr, nullptr, "Work", leaf(u"A", nullptr),
                                        leaf(u"B", nullptr), ajtInner, false, false, &l1, &l2);
  fill(m1, {{u"", u"T"}});  // A.T or B.T
  fill(m2, {{u"C", u"Z"}});
  try {
    sql::TKVTAOJoin j(nullptr, nullptr, "Work", std::move(ab), leaf(u"C", nullptr), ajtInner, false,
                      false, &m1, &m2);
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrJoinInvalidField1);
    EXPECT_NE(e.message().find(u"FieldExists = 2"), std::u16string::npos)
        << utf16_to_utf8(e.message());
  }
}

TEST_F(JoinOperator, TablesListsTheDatabasesTablesWithEightColumns) {
  sql::TKVTAOTable t(nullptr, nullptr, "D", "Work", u"TABLES", u"", true, false);
  EXPECT_TRUE(t.IsSystemTable());
  TKVTFields items;
  TKVTSelectListItem star;
  star.FieldName = u"*";
  star.AllFields = true;
  items.Append(star);
  t.SetResultFields(items.Items(), false);
  t.Execute(true);
  TKVTTable& r = *t.ResultDataset();
  std::vector<std::u16string> names;
  for (std::int32_t i = 0; i < r.FieldCount(); ++i) names.push_back(r.Fields(i).FieldName());
  EXPECT_EQ(names, (std::vector<std::u16string>{
                       u"Table Name", u"Creation Date", u"Last Modification Date",
                       u"Last Operation", u"Status", u"State", u"MetaData State", u"Comment"}));
  std::vector<std::string> tables;
  TKVTVariant v;
  for (r.First(); !r.Eof(); r.Next()) {
    r.GetFieldValue(v, 0, false, false);
    tables.push_back(text_of(v));
    r.GetFieldValue(v, 4, false, false);
    EXPECT_EQ(text_of(v), "0000");
    r.GetFieldValue(v, 6, false, false);
    EXPECT_EQ(text_of(v).size(), 2u);
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"A", "B", "C", "E"}));
}

TEST_F(JoinOperator, TablesOrderByNumberIsRangeChecked) {
  sql::TKVTAOTable t(nullptr, nullptr, "D", "Work", u"TABLES", u"", true, false);
  TKVTFields items;
  TKVTSelectListItem star;
  star.FieldName = u"*";
  star.AllFields = true;
  items.Append(star);
  t.SetResultFields(items.Items(), false);
  EXPECT_EQ(code_of([&] {
              t.SetOrderBy({{u"", u"", 9, false, false}}, u"");
            }),
            kErrAOOrderByNumber);
  t.SetOrderBy({{u"", u"", 1, true, true}}, u"");
  t.Execute(true);
  TKVTVariant v;
  std::vector<std::string> tables;
  for (t.ResultDataset()->First(); !t.ResultDataset()->Eof(); t.ResultDataset()->Next()) {
    t.ResultDataset()->GetFieldValue(v, 0, false, false);
    tables.push_back(text_of(v));
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"E", "C", "B", "A"}));
}

TEST_F(JoinOperator, TableOperatorOpenErrors) {
  EXPECT_EQ(code_of([&] {
              sql::TKVTAOTable t(nullptr, nullptr, "D", "Work", u"NOPE", u"", true, false);
            }),
            kErrAOTableNotExists);
  EXPECT_EQ(code_of([&] {
              sql::TKVTAOTable t(nullptr, nullptr, "NODB", "Work", u"A", u"", false, false);
            }),
            kErrAOTableOpen);
}

// The searched side carries the index the join asked its child for, not
// made active, case-sensitive also in a case-insensitive database; the
// rows come in the scanned side's order, a FULL join's rest rows last.
TEST_F(JoinOperator, SearchedSideCarriesTheRequestedIndexAndRowsFollowTheScannedSide) {
  sql::plan_choices().HashJoin = false;  // the plan that searches an indexed copy
  struct KindCase {
    TKVTJoinType kind;
    bool left_searched;  // the left child is searched, the right scanned
  };
  for (const KindCase& k : {KindCase{ajtInner, true}, KindCase{ajtLeftOuter, false},
                            KindCase{ajtRightOuter, true}, KindCase{ajtFullOuter, true}}) {
    for (bool ci : {false, true}) {
      SCOPED_TRACE(std::to_string(k.kind) + (ci ? " case-insensitive" : ""));
      JoinCase c{"order", u"", "", k.kind, {{u"A", u"X"}}, {{u"B", u"X"}}};
      auto j = build(c, false);
      j->SetCaseInsensitive(ci);
      j->SetParametrized(true);  // keeps the children and their result tables
      j->Execute(true);
      auto* searched = static_cast<sql::TKVTAO*>(k.left_searched ? j->LeftAO() : j->RightAO());
      auto* scanned = static_cast<sql::TKVTAO*>(k.left_searched ? j->RightAO() : j->LeftAO());
      TKVTCursor* cur = searched->ResultDataset()->Handle();
      ASSERT_EQ(cur->FIndexDefs.Count(), 1);
      EXPECT_FALSE(cur->FIndexDefs.GetIndexDef(0)->GetIndexColumn(0).CaseInsensitive());
      EXPECT_EQ(cur->FIndexID, -1);  // not active: the child's rows keep their order
      EXPECT_EQ(scanned->ResultDataset()->Handle()->FIndexDefs.Count(), 0);
      // Result columns: A.ID, A.X, A.T, B.ID, B.X, B.T.
      const std::int32_t scan_id = k.left_searched ? 3 : 0;
      TKVTTable& r = *j->ResultDataset();
      TKVTVariant v;
      std::int64_t last = -1;
      bool rest = false;
      for (r.First(); !r.Eof(); r.Next()) {
        r.GetFieldValue(v, scan_id, false, false);
        if (v.IsNull()) {
          rest = true;  // a FULL join's never-matched searched rows
          continue;
        }
        EXPECT_FALSE(rest) << "scanned row after the rest rows";
        EXPECT_GE(v.AsInt64(), last);
        last = v.AsInt64();
      }
      EXPECT_EQ(rest, k.kind == ajtFullOuter);
    }
  }
  sql::plan_choices().HashJoin = true;
}

// A hash join reads the searched side once: an outer join's rows come in
// exactly the index search's order (matches of a row in the searched
// side's order), no child is asked for an index, an inner join hashes
// the smaller side and follows the larger one, and an index of the
// searched side's table keeps the index search.
TEST_F(JoinOperator, HashJoinKeepsTheIndexSearchsRowsAndOrder) {
  const auto run = [&](const JoinCase& c, bool hash) {
    sql::plan_choices().HashJoin = hash;
    auto j = build(c, false);
    j->SetParametrized(true);  // keeps the children and their result tables
    j->Execute(true);
    EXPECT_EQ(j->UsedHashJoin(), hash);
    return j;
  };
  for (const bool table_leaves : {false, true}) {
    table_operator_leaves_ = table_leaves;
    for (const TKVTJoinType kind : {ajtLeftOuter, ajtRightOuter}) {
      for (const char16_t* key : {u"X", u"T"}) {
        SCOPED_TRACE(std::to_string(kind) + " on " + utf16_to_utf8(key) +
                     (table_leaves ? " (table operators)" : ""));
        const JoinCase c{"order", u"", "", kind, {{u"A", key}}, {{u"B", key}}, u"A.ID <> 3"};
        auto hashed = run(c, true);
        for (kvt::TKVTAO* child : {hashed->LeftAO(), hashed->RightAO()}) {
          TKVTTable* t = static_cast<sql::TKVTAO*>(child)->ResultDataset();
          EXPECT_EQ(t->Handle()->FIndexDefs.Count(), 0);
        }
        EXPECT_EQ(rows_of(*hashed), rows_of(*run(c, false)));
      }
    }
    // A (3 rows after its filter) is hashed, B's rows lead.
    const JoinCase inner{"inner", u"", "", ajtInner, {{u"A", u"X"}}, {{u"B", u"X"}},
                         nullptr, u"ID < 4"};
    auto j = run(inner, true);
    std::vector<std::string> b_ids;
    for (const std::string& row : rows_of(*j)) {
      std::size_t at = 0;
      for (int field = 0; field < 3; ++field) at = row.find('|', at) + 1;
      b_ids.push_back(row.substr(at, row.find('|', at) - at));  // B.ID
    }
    EXPECT_EQ(b_ids, (std::vector<std::string>{"10", "11", "13", "16"}));
  }
  table_operator_leaves_ = true;
  table(u"B")->AddIndex(u"BX", u"X", 0);
  sql::plan_choices().HashJoin = true;
  auto j = build(JoinCase{"left", u"", "", ajtLeftOuter, {{u"A", u"X"}}, {{u"B", u"X"}}}, false);
  j->Execute(true);
  EXPECT_FALSE(j->UsedHashJoin());
  EXPECT_EQ(sorted(rows_of(*j)), sorted(peer_rows(SEL_AB "A LEFT JOIN B ON A.X = B.X")));
}

// A hash table past its budget goes into an indexed temporary table: every
// case gives the rows of the hash table, in its order.
TEST_F(JoinOperator, HashJoinPastItsBudgetGivesTheSameRowsInTheSameOrder) {
  const std::size_t budget = PlanChoicesDefaultHashJoinBudget();
  int spilled = 0;
  for (const JoinCase& c : join_cases()) {
    for (int variant = 0; variant < 4; ++variant) {
      const bool swapped = (variant & 1) != 0;
      table_operator_leaves_ = (variant & 2) != 0;
      SCOPED_TRACE(std::string(c.label) + (swapped ? " (swapped)" : "") +
                   (table_operator_leaves_ ? " (table operators)" : ""));
      std::vector<std::vector<std::string>> rows;
      for (const std::size_t b : {budget, std::size_t{1}}) {
        sql::plan_choices().HashJoinBudget = b;
        auto j = build(c, swapped);
        j->Execute(true);
        // With a budget of one byte every hash table with a row goes over.
        if (b == budget) {
          EXPECT_FALSE(j->HashJoinSpilled());
        }
        if (j->HashJoinSpilled()) ++spilled;
        rows.push_back(rows_of(*j));
      }
      EXPECT_EQ(rows[1], rows[0]);
    }
  }
  EXPECT_GT(spilled, 0);
}

// Where the searched table has its own index on the join column, the join
// reads it live through that index (no copy is made) and gives the table
// its index selection back, also after a FULL join's rest rows; a LEFT
// join's rows come in the key filter's order (equal keys too), also
// through a unique index.
TEST_F(JoinOperator, IndexKeySearchReadsTheTableLiveAndKeepsItsOrder) {
  table(u"B")->AddIndex(u"BT", u"T", 0);
  table_operator_leaves_ = true;
  for (const TKVTJoinType kind : {ajtLeftOuter, ajtFullOuter}) {
    SCOPED_TRACE(std::to_string(kind));
    const JoinCase c{"keyed", u"", "", kind, {{u"A", u"T"}}, {{u"B", u"T"}}, nullptr,
                     nullptr, u"ID <> 13"};
    std::vector<std::vector<std::string>> rows;
    // The hash plan is chosen, but B's index serves: the key search.
    for (const Plan plan : {Plan::Hash, Plan::KeyFilter}) {
      use_plan(plan);
      auto j = build(c, false);
      j->SetParametrized(true);  // keeps the children and their result tables
      j->Execute(true);
      EXPECT_FALSE(j->UsedHashJoin());
      auto* b = dynamic_cast<sql::TKVTAOTable*>(j->RightAO());
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(b->Live());
      if (plan == Plan::Hash) {
        EXPECT_EQ(b->SourceDataset()->IndexName(), u"");
      }
      rows.push_back(rows_of(*j));
    }
    const std::string peer = std::string(SEL_AB "A ") +
                             (kind == ajtLeftOuter ? "LEFT" : "FULL") +
                             " JOIN (SELECT * FROM B WHERE ID <> 13) B ON A.T = B.T";
    EXPECT_EQ(sorted(rows[0]), sorted(peer_rows(peer.c_str())));
    if (kind == ajtLeftOuter)
      EXPECT_EQ(rows[0], rows[1]);
    else
      EXPECT_EQ(sorted(rows[0]), sorted(rows[1]));
  }
  // Searched through a unique index (B LEFT JOIN A, A searched): one match
  // per value, the next value's row not taken for it.
  table(u"A")->AddIndex(u"AID", u"ID", dbf::ixUnique);
  const JoinCase unique{"unique", u"", "", ajtRightOuter, {{u"A", u"ID"}}, {{u"B", u"T"}}};
  std::vector<std::vector<std::string>> rows;
  for (const Plan plan : {Plan::Hash, Plan::KeyFilter}) {
    use_plan(plan);
    auto j = build(unique, true);
    j->Execute(true);
    rows.push_back(rows_of(*j));
  }
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(sorted(rows[0]), sorted(peer_rows(SEL_AB "B LEFT JOIN A ON A.ID = B.T")));
}

// A searched side read once through its index into a hash table gives the
// rows of the key searches in the same order (B's equal keys included),
// also where the table goes over its budget and the key searches take
// over, and both tables keep their index selection.
TEST_F(JoinOperator, IndexedSideHashGivesTheKeySearchsRowsInTheirOrder) {
  table(u"A")->AddIndex(u"AT", u"T", 0);
  table(u"B")->AddIndex(u"BT", u"T", 0);
  table_operator_leaves_ = true;
  sql::plan_choices().IndexedSideHashRatio = 0;  // whatever the sides' sizes
  struct Variant {
    const char* label;
    bool on;
    std::size_t budget;
  };
  const Variant variants[] = {{"key searches", false, PlanChoicesDefaultHashJoinBudget()},
                              {"hash table", true, PlanChoicesDefaultHashJoinBudget()},
                              {"hash table past its budget", true, 1}};
  int hashed = 0;
  for (const JoinCase& c : join_cases()) {
    if (c.empty_b || c.kind == ajtCross) continue;
    const std::vector<std::string> expected = sorted(peer_rows(c.peer));
    for (const bool swapped : {false, true}) {
      std::vector<std::string> searched;
      for (const Variant& v : variants) {
        SCOPED_TRACE(std::string(c.label) + (swapped ? " (swapped), " : ", ") + v.label);
        sql::plan_choices().IndexedSideHash = v.on;
        sql::plan_choices().HashJoinBudget = v.budget;
        auto j = build(c, swapped);
        j->SetParametrized(true);  // keeps the children to look at
        j->Execute(true);
        const std::vector<std::string> rows = rows_of(*j);
        EXPECT_EQ(sorted(rows), expected);
        if (!v.on) {
          searched = rows;
        } else {
          EXPECT_EQ(rows, searched);
        }
        if (v.on && v.budget > 1 && j->UsedHashJoin()) ++hashed;
        for (kvt::TKVTAO* child : {j->LeftAO(), j->RightAO()}) {
          auto* t = dynamic_cast<sql::TKVTAOTable*>(child);
          ASSERT_NE(t, nullptr);
          EXPECT_EQ(t->SourceDataset()->IndexName(), u"");
        }
      }
    }
  }
  // The cases on T (both sides indexed) take the hash table.
  EXPECT_GE(hashed, 10);
}

// Join columns of different types meet in their common type: an INTEGER
// 2 meets FLOAT 2.0 and LARGEINT 2, never 1.5 or a value beyond the
// integer range (5000000000 does not meet its low 32 bits, 705032704);
// an 8-bit text meets the same wide text, not another case. So with every
// plan, also where an index of the searched side serves the search, and
// with both kinds of leaves.
// The key filter's plan with a scanned row's matches read in one walk of
// the searched table's index (JoinRangeWalk) gives the rows the key filter
// gives, in the same order, in every case and child order; also with
// B's equal keys in one index and with a walk budget of one row, where
// the rows with more matches are left to the key filter. A walk is taken
// only where a table operator reads a base table without a match
// condition or a full join.
TEST_F(JoinOperator, RangeWalkGivesTheKeyFiltersRowsInTheirOrder) {
  sql::PlanChoices& choices = sql::plan_choices();
  const std::size_t budget = choices.JoinRangeWalkBudget;
  use_plan(Plan::KeyFilter);
  int walks = 0;
  for (const bool indexed : {false, true}) {
    if (indexed) table(u"B")->AddIndex(u"BT", u"T", 0);
    for (const JoinCase& c : join_cases()) {
      if (c.kind == ajtCross) continue;
      for (int variant = 0; variant < 8; ++variant) {
        const bool swapped = (variant & 1) != 0;
        table_operator_leaves_ = (variant & 2) != 0;
        const bool small_budget = (variant & 4) != 0;
        SCOPED_TRACE(std::string(c.label) + (swapped ? " (swapped)" : "") +
                     (table_operator_leaves_ ? " (table operators)" : "") +
                     (small_budget ? " (one-row budget)" : "") + (indexed ? " (B.T indexed)" : ""));
        choices.JoinRangeWalkBudget = small_budget ? 1 : budget;
        std::vector<std::string> got[2];
        bool walked[2] = {false, false};
        for (const bool walk : {false, true}) {
          choices.JoinRangeWalk = walk;
          auto j = build(c, swapped);
          j->Execute(true);
          got[walk] = rows_of(*j);
          walked[walk] = j->RangeWalked();
        }
        EXPECT_EQ(got[1], got[0]);
        EXPECT_FALSE(walked[0]);
        if (walked[1]) ++walks;
        if (c.kind == ajtFullOuter || c.match != nullptr || !table_operator_leaves_) {
          EXPECT_FALSE(walked[1]);
        }
      }
    }
  }
  EXPECT_GT(walks, 0);
  choices.JoinRangeWalk = true;
  choices.JoinRangeWalkBudget = budget;
  table_operator_leaves_ = false;
  use_plan(Plan::Hash);
}

TEST_F(JoinOperator, JoinColumnsOfDifferentTypesMeetInTheirCommonType) {
  const auto make_numbers = [&](const char16_t* name, TFieldType type, const char* peer_type,
                                const std::vector<const char*>& values) {
    auto t = table(name);
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"V", type, type == ftString || type == ftWideString ? 10 : 0);
    t->CreateTable();
    t->Open();
    const std::string tn = utf16_to_utf8(name);
    exec_peer("CREATE TABLE " + tn + "(ID INTEGER, V " + peer_type + ")");
    std::int32_t id = 0;
    for (const char* v : values) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(++id);
      if (v != nullptr) {
        std::string text = v;  // a text without the peer's quotes
        if (text.front() == '\'') text = text.substr(1, text.size() - 2);
        t->FieldByName(u"V").SetAsString(text);
      }
      t->Post();
      exec_peer("INSERT INTO " + tn + " VALUES(" + std::to_string(id) + ", " +
                (v != nullptr ? v : "NULL") + ")");
    }
  };
  make_numbers(u"NI", ftInteger, "INTEGER", {"1", "2", "3", nullptr, "2", "-7", "705032704"});
  make_numbers(u"NF", ftFloat, "REAL", {"1.0", "1.5", "2.0", nullptr, "4.0", "-7.0"});
  make_numbers(u"NL", ftLargeint, "INTEGER", {"1", "2", "5000000000", nullptr, "-7"});
  make_numbers(u"NA", ftString, "TEXT", {"'a'", "'B'", "'b'", nullptr, "'c'", "'a'"});
  make_numbers(u"NW", ftWideString, "TEXT", {"'A'", "'b'", "'a'", nullptr, "'c'"});
  struct NumCase {
    const char16_t* right;
    TKVTJoinType kind;
    const char* peer;
    const char16_t* left = u"NI";
  };
  const NumCase cases[] = {
      {u"NF", ajtInner, "SELECT NI.ID, NF.ID FROM NI JOIN NF ON NI.V = NF.V"},
      {u"NF", ajtFullOuter, "SELECT NI.ID, NF.ID FROM NI FULL JOIN NF ON NI.V = NF.V"},
      {u"NL", ajtInner, "SELECT NI.ID, NL.ID FROM NI JOIN NL ON NI.V = NL.V"},
      {u"NL", ajtFullOuter, "SELECT NI.ID, NL.ID FROM NI FULL JOIN NL ON NI.V = NL.V"},
      {u"NW", ajtInner, "SELECT NA.ID, NW.ID FROM NA JOIN NW ON NA.V = NW.V", u"NA"},
      {u"NW", ajtFullOuter, "SELECT NA.ID, NW.ID FROM NA FULL JOIN NW ON NA.V = NW.V", u"NA"},
  };
  const auto run_cases = [&](Plan plan, bool indexed) {
    use_plan(plan);
    for (const NumCase& c : cases) {
      const std::vector<std::string> expected = sorted(peer_rows(c.peer));
      for (bool swapped : {false, true}) {
        SCOPED_TRACE(std::string(c.peer) + (swapped ? " (swapped)" : "") +
                     (indexed ? " (indexed)" : "") + plan_label(plan));
        TKVTFields ln, lr, items;
        fill(ln, {{c.left, u"V"}});
        fill(lr, {{c.right, u"V"}});
        fill(items, {{c.left, u"ID"}, {c.right, u"ID"}});
        auto ni = leaf(c.left, nullptr);
        auto other = leaf(c.right, nullptr);
        std::unique_ptr<sql::TKVTAOJoin> j;
        if (swapped)
          j = std::make_unique<sql::TKVTAOJoin>(nullptr, nullptr, "Work", std::move(other),
                                                std::move(ni), c.kind, false, false, &lr, &ln);
        else
          j = std::make_unique<sql::TKVTAOJoin>(nullptr, nullptr, "Work", std::move(ni),
                                                std::move(other), c.kind, false, false, &ln, &lr);
        j->SetResultFields(items.Items(), false);
        j->Execute(true);
        EXPECT_EQ(sorted(rows_of(*j)), expected);
      }
    }
  };
  for (const bool indexed : {false, true}) {
    if (indexed)
      for (const char16_t* name : {u"NI", u"NF", u"NL", u"NA", u"NW"})
        table(name)->AddIndex(std::u16string(name) + u"_V", u"V", 0);
    // Table operators hand their integer columns to the join in place.
    for (const bool table_leaves : {false, true}) {
      SCOPED_TRACE(table_leaves ? "table operators" : "fixture leaves");
      table_operator_leaves_ = table_leaves;
      for (const Plan plan : kPlans) run_cases(plan, indexed);
    }
  }
}

// A kept join tree whose filters hold a parameter, run with p1, p2, p1,
// gives each time what a fresh tree with that value gives: the filter on
// the searched side, the one on the scanned side and the one on the join.
TEST_F(JoinOperator, ParametrizedJoinReRunsLikeFreshTrees) {
  struct ParamCase {
    const char* label;
    TKVTJoinType kind;
    const char16_t* a_filter;
    const char16_t* b_filter;
    const char16_t* where;
  };
  const ParamCase cases[] = {
      {"left, searched side", ajtLeftOuter, nullptr, u"T > :p", nullptr},
      {"left, scanned side", ajtLeftOuter, u"T > :p", nullptr, nullptr},
      {"full, join filter", ajtFullOuter, nullptr, nullptr, u"A.T < :p OR B.T < :p"},
      {"inner, both sides", ajtInner, u"T >= :p", u"T >= :p", nullptr},
  };
  TKVTSQLParams params;
  TKVTSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  const auto parse_p = [&](const char16_t* text) -> std::unique_ptr<TKVTExpression> {
    if (text == nullptr) return nullptr;
    TKVTLexer lexer(text, &params);
    EXPECT_TRUE(lexer.GetNextCommand());
    auto e = std::make_unique<TKVTExpression>(nullptr, nullptr);
    e->ParseForValueExpression(lexer);
    return e;
  };
  for (const ParamCase& pc : cases) {
    SCOPED_TRACE(pc.label);
    const auto make = [&] {
      JoinCase c{pc.label, u"", "", pc.kind, {{u"A", u"X"}}, {{u"B", u"X"}}};
      auto j = build(c, false);
      if (pc.a_filter != nullptr) j->LeftAO()->SetFilter(parse_p(pc.a_filter));
      if (pc.b_filter != nullptr) j->RightAO()->SetFilter(parse_p(pc.b_filter));
      if (pc.where != nullptr) j->SetFilter(parse_p(pc.where));
      return j;
    };
    p->SetAsInteger(3);
    auto kept = make();
    bool first_run = true;
    for (std::int32_t value : {3, 6, 3, 0}) {
      SCOPED_TRACE(value);
      p->SetAsInteger(value);
      auto fresh = make();
      fresh->Execute(true);
      const std::vector<std::string> expected = rows_of(*fresh);
      if (!first_run) {
        ASSERT_FALSE(kept->ParamNodes().empty());
        TKVTVariant v;
        v.SetAsInteger(value);
        for (TKVTExprNode* n : kept->ParamNodes())
          static_cast<TKVTExprNodeConst*>(n)->SetDataValue(v, true);
        kept->SetRestartMaterialization(true);
      }
      kept->Execute(true);
      first_run = false;
      EXPECT_EQ(sorted(rows_of(*kept)), sorted(expected));
    }
  }
}

// SELECT * over a join of tables with the same column names renames the
// later duplicates: table, "_", name, then "_1" for a name taken already;
// A.* on a two-level join lists A's columns only.
TEST_F(JoinOperator, DuplicateColumnNamesAreRenamedAndTableStarListsOneTable) {
  const auto star_names = [&](const char16_t* table_name) {
    TKVTFields l1, l2, m1, m2, items;
    fill(l1, {{u"A", u"X"}});
    fill(l2, {{u"B", u"X"}});
    auto ab = std::make_unique<sql::TKVTAOJoin>(nullptr, nullptr, "Work", leaf(u"A", nullptr),
                                                leaf(u"B", nullptr), ajtInner, false, false, &l1,
                                                &l2);
    fill(m1, {{u"A", u"ID"}});
    fill(m2, {{u"E", u"ID"}});
    auto e = std::make_unique<test::FixtureTableAO>(table(u"E"), u"B");  // E named B by alias
    sql::TKVTAOJoin j(nullptr, nullptr, "Work", std::move(ab), std::move(e), ajtLeftOuter, false,
                      false, &m1, &m2);
    TKVTSelectListItem star;
    star.TableName = table_name;
    star.FieldName = u"*";
    star.AllFields = true;
    items.Append(star);
    j.SetResultFields(items.Items(), false);
    j.Execute(true);
    std::vector<std::u16string> names;
    for (std::int32_t i = 0; i < j.ResultDataset()->FieldCount(); ++i)
      names.push_back(j.ResultDataset()->Fields(i).FieldName());
    return names;
  };
  EXPECT_EQ(star_names(u""),
            (std::vector<std::u16string>{u"ID", u"X", u"F", u"T", u"B_ID", u"B_X", u"B_T",
                                         u"B_ID_1", u"B_X_1", u"B_T_1"}));
  EXPECT_EQ(star_names(u"A"), (std::vector<std::u16string>{u"ID", u"X", u"F", u"T"}));
}

// Grouping over table operators and joins: COUNT(*) answered from the
// child's record count counts only the rows its filter accepts, and
// SELECT * with GROUP BY keeps the bare columns.
TEST_F(JoinOperator, GroupingOverTablesAndJoinsCountsFilteredRows) {
  struct GroupOverCase {
    const char* label;
    const char* peer;
    bool join;
    const char16_t* filter;  // on the table, or on the join
    const char16_t* by;      // grouping column or nullptr
    const char16_t* select;  // "COUNT(*)" or "*"
  };
  const GroupOverCase cases[] = {
      {"count over a filtered table", "SELECT COUNT(*) FROM A WHERE T > 2", false, u"T > 2",
       nullptr, u"COUNT(*)"},
      {"count over a filtered join",
       "SELECT COUNT(*) FROM A JOIN B ON A.X = B.X WHERE A.T < B.T", true, u"A.T < B.T", nullptr,
       u"COUNT(*)"},
      {"star grouped by a key", "SELECT * FROM A GROUP BY ID", false, nullptr, u"ID", u"*"},
  };
  for (const GroupOverCase& c : cases) {
    const std::vector<std::string> expected = sorted(peer_rows(c.peer));
    for (bool table_ops : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (table_ops ? " (table operators)" : ""));
      table_operator_leaves_ = table_ops;
      std::unique_ptr<sql::TKVTAO> child;
      if (c.join) {
        TKVTFields l1, l2;
        fill(l1, {{u"A", u"X"}});
        fill(l2, {{u"B", u"X"}});
        child = std::make_unique<sql::TKVTAOJoin>(nullptr, nullptr, "Work", leaf(u"A", nullptr),
                                                  leaf(u"B", nullptr), ajtInner, false, false,
                                                  &l1, &l2);
        child->SetFilter(parse(c.filter));
      } else {
        child = leaf(u"A", c.filter);
      }
      TKVTFields by, items;
      if (c.by != nullptr) fill(by, {{u"", c.by}});
      sql::TKVTAOGroupBy g(nullptr, nullptr, "Work", std::move(child),
                           c.by != nullptr ? &by : nullptr);
      TKVTSelectListItem it;
      if (std::u16string_view(c.select) == u"*") {
        it.FieldName = u"*";
        it.AllFields = true;
      } else {
        it.IsExpression = true;
        it.ValueExpr = parse(c.select).release();
      }
      items.Append(it);
      g.SetResultFields(items.Items(), false);
      g.Execute(true);
      EXPECT_EQ(sorted(rows_of(g)), expected);
    }
  }
}

// In a case-insensitive database the rest of ON compares texts as its
// comparisons were parsed, ignoring case, while join keys stay binary:
// 'B' <> 'b' fails there, 'B' = 'b' as a key fails too.
TEST_F(JoinOperator, RestOfOnFollowsTheDatabaseCaseWhileKeysStayBinary) {
  const auto make_pq = [&](const char16_t* name,
                           const std::vector<std::pair<std::int32_t, const char16_t*>>& rows) {
    auto t = table(name);
    t->GetFieldDefs().Add(u"K", ftInteger, 0);
    t->GetFieldDefs().Add(u"S", ftWideString, 10);
    t->CreateTable();
    t->Open();
    const std::string tn = utf16_to_utf8(name);
    exec_peer("CREATE TABLE " + tn + "(K INTEGER, S TEXT)");
    for (const auto& [k, v] : rows) {
      t->Append();
      t->FieldByName(u"K").SetAsInteger(k);
      t->FieldByName(u"S").SetAsWideString(v);
      t->Post();
      exec_peer("INSERT INTO " + tn + " VALUES(" + std::to_string(k) + ", '" + utf16_to_utf8(v) +
                "')");
    }
  };
  make_pq(u"P", {{1, u"a"}, {2, u"B"}, {3, u"c"}});
  make_pq(u"Q", {{1, u"A"}, {2, u"b"}, {3, u"c"}, {1, u"a"}});
  struct CaseRow {
    bool ci;
    const char16_t* key;  // the join column of both sides
    const char16_t* rest;
    TKVTJoinType kind;
    const char* peer;
  };
  const CaseRow cases[] = {
      {false, u"K", u"P.S <> Q.S", ajtLeftOuter,
       "SELECT P.K, P.S, Q.S FROM P LEFT JOIN Q ON P.K = Q.K AND P.S <> Q.S"},
      {true, u"K", u"P.S <> Q.S", ajtLeftOuter,
       "SELECT P.K, P.S, Q.S FROM P LEFT JOIN Q ON P.K = Q.K AND P.S <> Q.S COLLATE NOCASE"},
      {true, u"S", nullptr, ajtInner, "SELECT P.K, P.S, Q.S FROM P JOIN Q ON P.S = Q.S"},
      {true, u"S", nullptr, ajtFullOuter, "SELECT P.K, P.S, Q.S FROM P FULL JOIN Q ON P.S = Q.S"},
  };
  for (const CaseRow& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + (c.ci ? " (case-insensitive)" : ""));
    std::unique_ptr<TKVTExpression> rest;
    if (c.rest != nullptr) {
      TKVTLexer lexer(c.rest, nullptr);
      ASSERT_TRUE(lexer.GetNextCommand());
      rest = std::make_unique<TKVTExpression>(nullptr, nullptr);
      rest->SetCaseInsensitive(c.ci);
      rest->ParseForValueExpression(lexer);
    }
    TKVTFields l1, l2, items;
    fill(l1, {{u"P", c.key}});
    fill(l2, {{u"Q", c.key}});
    fill(items, {{u"P", u"K"}, {u"P", u"S"}, {u"Q", u"S"}});
    sql::TKVTAOJoin j(nullptr, nullptr, "Work", leaf(u"P", nullptr), leaf(u"Q", nullptr), c.kind,
                      false, false, &l1, &l2, std::move(rest));
    j.SetCaseInsensitive(c.ci);
    j.SetResultFields(items.Items(), false);
    j.Execute(true);
    EXPECT_EQ(sorted(rows_of(j)), sorted(peer_rows(c.peer)));
  }
}

}  // namespace
}  // namespace join_operators_test
}  // namespace kvt

#undef SEL_AB
