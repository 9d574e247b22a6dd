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
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTAOJoin.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/tests/operator_test_util.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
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
  void TearDown() override { sqlite3_close(peer_); }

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

  // Runs every case in every variant against the peer.
  void run_all_cases() {
    for (const JoinCase& c : join_cases()) {
      const std::vector<std::string> expected = sorted(peer_rows(c.peer));
      for (int variant = 0; variant < 8; ++variant) {
        const bool swapped = (variant & 1) != 0;
        table_operator_leaves_ = (variant & 2) != 0;
        // Join keys compare case-sensitively also in a case-insensitive
        // database: 'a' never meets 'A'.
        const bool case_insensitive = (variant & 4) != 0;
        SCOPED_TRACE(std::string(c.label) + (swapped ? " (swapped)" : "") +
                     (table_operator_leaves_ ? " (table operators)" : "") +
                     (case_insensitive ? " (case-insensitive)" : ""));
        auto j = build(c, swapped);
        j->SetCaseInsensitive(case_insensitive);
        j->Execute(true);
        EXPECT_EQ(sorted(rows_of(*j)), expected);
      }
    }
  }

  bool table_operator_leaves_ = false;
  test::TempFolder dir_{"sqljoin"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_ = nullptr;  // owned by session_
  sqlite3* peer_ = nullptr;
};

TEST_F(JoinOperator, JoinsGiveThePeersRowsInBothChildOrders) { run_all_cases(); }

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
    for (bool case_insensitive : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (case_insensitive ? " (case-insensitive)" : ""));
      test::SqlRun run = test::run_sql(text, case_insensitive);
      EXPECT_EQ(sorted(rows_of(*run.root)), sorted(peer_rows(c.peer)));
    }
  }
}

TEST_F(JoinOperator, IndexesOnEitherSideLeaveTheRowsAlone) {
  table(u"A")->AddIndex(u"AX", u"X", 0);
  table(u"B")->AddIndex(u"BX", u"X", dbf::ixCaseInsensitive);
  table(u"B")->AddIndex(u"BT", u"T", dbf::ixDescending);
  run_all_cases();
}

TEST_F(JoinOperator, StarOverUsingListsBothJoinColumnsAndBareNameIsLeft) {
  TKVTFields l1, l2;
  fill(l1, {{u"A", u"X"}});
  fill(l2, {{u"B", u"X"}});
  sql::TKVTAOJoin j(nullptr, nullptr, "Work", leaf(u"A", nullptr), leaf(u"B", nullptr), ajtInner,
                    false, true, &l1, &l2);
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

}  // namespace
}  // namespace kvt
