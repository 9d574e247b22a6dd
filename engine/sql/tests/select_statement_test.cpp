// Query blocks and query expressions as parsed: ORDER BY items,
// the shape of set-operator trees (INTERSECT binding tighter, parentheses,
// CORRESPONDING), where an ORDER BY and an INTO target are taken from,
// clauses after the last one read (ignored), aliases, GET TABLES, FROM
// items and joins, copies; and a statement prepared and run as a
// sub-query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLCursorCommand.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/KVTTableReference.h"
#include "engine/sql/tests/memory_database_fixture.h"
#include "engine/sql/tests/sql_text_runner.h"
#include "engine/sql/tests/sqlite_peer.h"
#include "platform/core/utf.h"

namespace kvt {
namespace select_statement_test {
namespace {

using test::code_of;

TKVTSQLUnion& as_union(TKVTSQLCommand& c) { return dynamic_cast<TKVTSQLUnion&>(c); }
TKVTSQLSelect& first_select(TKVTSQLCommand& c) {
  TKVTQueryExprNode* n = as_union(c).RootNode();
  while (n->NodeType != qetSelect) n = n->Left.get();
  return *n->SelectCommand;
}

TEST(SelectStatement, OrderByItems) {
  auto s =
      test::parse_statement(u"SELECT a, b FROM t ORDER BY 2 DESC NOCASE, t.b, c ASC, d NOCASE");
  const auto& specs = first_select(*s).OrderBySpecs;
  ASSERT_EQ(specs.size(), 4u);
  EXPECT_EQ(specs[0].ColumnNumber, 2);
  EXPECT_TRUE(specs[0].Descending);
  EXPECT_TRUE(specs[0].CaseInsensitive);
  EXPECT_EQ(specs[1].TableName, u"t");
  EXPECT_EQ(specs[1].ColumnName, u"b");
  EXPECT_EQ(specs[1].ColumnNumber, -1);
  EXPECT_FALSE(specs[2].Descending);
  EXPECT_FALSE(specs[2].CaseInsensitive);
  EXPECT_TRUE(specs[3].CaseInsensitive);
  auto i = test::parse_statement(u"SELECT a FROM t ORDER BY INDEX ix");
  EXPECT_EQ(first_select(*i).OrderByIndex, u"ix");
  EXPECT_TRUE(first_select(*i).OrderBySpecs.empty());
}

// The shape of the node tree: operator types left to right, "S" for a
// query block, as "(left OP right)".
std::string shape(const TKVTQueryExprNode& n) {
  if (n.NodeType == qetSelect) return "S";
  const char* op = n.NodeType == qetUnion ? " U " : n.NodeType == qetExcept ? " E " : " I ";
  return "(" + shape(*n.Left) + op + shape(*n.Right) + ")";
}

TEST(SelectStatement, SetOperatorTrees) {
  struct Case {
    const char16_t* sql;
    std::string shape;
  };
  const Case cases[] = {
      {u"SELECT a FROM t", "S"},
      {u"SELECT a FROM t INTERSECT SELECT a FROM u UNION SELECT a FROM v", "((S I S) U S)"},
      {u"SELECT a FROM t UNION SELECT a FROM u INTERSECT SELECT a FROM v", "(S U (S I S))"},
      {u"SELECT a FROM t UNION SELECT a FROM u EXCEPT SELECT a FROM v", "((S U S) E S)"},
      {u"SELECT a FROM t MINUS SELECT a FROM u", "(S E S)"},
      {u"(SELECT a FROM t UNION SELECT a FROM u) INTERSECT SELECT a FROM v", "((S U S) I S)"},
      {u"(SELECT a FROM t UNION SELECT a FROM u)", "(S U S)"},
      {u"SELECT a FROM t UNION (SELECT a FROM u UNION SELECT a FROM v)", "(S U (S U S))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    auto s = test::parse_statement(c.sql);
    EXPECT_EQ(shape(*as_union(*s).RootNode()), c.shape);
  }
  auto all =
      test::parse_statement(u"SELECT a FROM t UNION ALL CORRESPONDING BY (a, b) SELECT a FROM u");
  const TKVTQueryExprNode& n = *as_union(*all).RootNode();
  EXPECT_TRUE(n.All);
  EXPECT_TRUE(n.Corresponding);
  ASSERT_NE(n.CorrespondingFields, nullptr);
  EXPECT_EQ(*n.CorrespondingFields, (std::vector<std::u16string>{u"a", u"b"}));
  auto corr = test::parse_statement(u"SELECT a FROM t UNION CORRESPONDING SELECT a FROM u");
  EXPECT_TRUE(as_union(*corr).RootNode()->Corresponding);
  EXPECT_EQ(as_union(*corr).RootNode()->CorrespondingFields, nullptr);
  EXPECT_FALSE(as_union(*corr).RootNode()->All);
}

// An ORDER BY before the first set operator belongs to the first query
// block; one after the last operand to the whole expression.
// INTO comes from the first query block naming one, whatever the
// root's operator.
TEST(SelectStatement, WhereOrderAndIntoAreTakenFrom) {
  auto before = test::parse_statement(u"SELECT a FROM t ORDER BY a UNION SELECT a FROM u");
  EXPECT_EQ(first_select(*before).OrderBySpecs.size(), 1u);
  EXPECT_TRUE(as_union(*before).OrderBySpecs.empty());
  auto after = test::parse_statement(u"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1");
  EXPECT_TRUE(first_select(*after).OrderBySpecs.empty());
  ASSERT_EQ(as_union(*after).OrderBySpecs.size(), 1u);
  EXPECT_EQ(as_union(*after).OrderBySpecs[0].ColumnNumber, 1);

  struct Case {
    const char16_t* sql;
    std::u16string into;
  };
  const Case cases[] = {
      {u"SELECT a INTO r FROM t", u"r"},
      {u"SELECT a INTO r FROM t UNION SELECT a FROM u", u"r"},
      {u"SELECT a FROM t UNION SELECT a INTO r2 FROM u", u"r2"},
      {u"SELECT a INTO r FROM t EXCEPT SELECT a FROM u", u"r"},
      {u"SELECT a FROM t INTERSECT SELECT a INTO r FROM u", u"r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    auto s = test::parse_statement(c.sql);
    EXPECT_EQ(s->IntoTable, c.into);
  }
  // The target's database does not become the database of FROM tables.
  auto other = test::parse_statement(u"SELECT a INTO other.r FROM t");
  EXPECT_EQ(other->IntoDatabase, "other");
  EXPECT_EQ(first_select(*other).FromTables[0]->DatabaseName, "D");
}

// Clauses after the last one read are ignored; so is a clause standing
// after one that comes later in the fixed order.
TEST(SelectStatement, TokensAfterTheLastClauseAreIgnored) {
  auto grouped = test::parse_statement(u"SELECT Name FROM tModels ORDER BY Name GROUP BY ID");
  EXPECT_EQ(first_select(*grouped).GroupByFields.ItemCount(), 0);
  EXPECT_EQ(first_select(*grouped).OrderBySpecs.size(), 1u);
  auto where = test::parse_statement(u"SELECT * FROM t ORDER BY a WHERE b = 1");
  EXPECT_EQ(first_select(*where).SearchCondition, nullptr);
  // LIMIT is no reserved word: it names the table.
  auto limit = test::parse_statement(u"SELECT * FROM t LIMIT 10");
  EXPECT_EQ(first_select(*limit).FromTables[0]->Pseudonym, u"LIMIT");
}

TEST(SelectStatement, SelectListAliases) {
  struct Case {
    const char16_t* sql;
    std::u16string alias;
  };
  const Case cases[] = {{u"SELECT a b FROM t", u"b"},
                        {u"SELECT a DESC FROM t", u"DESC"},
                        {u"SELECT a AS [x y] FROM t", u"x y"},
                        {u"SELECT a FROM t", u""},
                        {u"SELECT a + 1 total FROM t", u"total"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    auto s = test::parse_statement(c.sql);
    ASSERT_EQ(first_select(*s).SelectList.ItemCount(), 1);
    EXPECT_EQ(first_select(*s).SelectList.Items()[0].Pseudonym, c.alias);
  }
  auto star = test::parse_statement(u"SELECT t.*, u.a FROM t, u");
  const auto& items = first_select(*star).SelectList.Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].AllFields);
  EXPECT_EQ(items[0].TableName, u"t");
  EXPECT_FALSE(items[1].IsExpression);
  EXPECT_EQ(items[1].FieldName, u"a");
}

TEST(SelectStatement, GetTablesOrdersByTheColumnGiven) {
  for (const auto& [sql, column] : std::vector<std::pair<const char16_t*, std::int32_t>>{
           {u"GET TABLES", 1}, {u"GET TABLES 2", 2}}) {
    auto s = test::parse_statement(sql);
    TKVTSQLSelect& g = first_select(*s);
    EXPECT_TRUE(g.AllFields);
    ASSERT_EQ(g.FromTables.size(), 1u);
    EXPECT_TRUE(g.FromTables[0]->SystemTable);
    EXPECT_EQ(g.FromTables[0]->TableName, u"TABLES");
    ASSERT_EQ(g.OrderBySpecs.size(), 1u);
    EXPECT_EQ(g.OrderBySpecs[0].ColumnNumber, column);
  }
}

// A FROM item followed by joins becomes a left-deep tree; a JOIN whose
// right item has its own joins nests to the right.
TEST(SelectStatement, FromItemsAndJoins) {
  auto left_deep =
      test::parse_statement(u"SELECT * FROM a JOIN b USING (x) LEFT OUTER JOIN c USING (y)");
  const TKVTTableReference& r = *first_select(*left_deep).FromTables[0];
  ASSERT_EQ(r.TableType, attJoinedTable);
  EXPECT_EQ(r.JoinType, ajtLeftOuter);
  EXPECT_EQ(*r.UsingFields, std::vector<std::u16string>{u"y"});
  EXPECT_EQ(r.RightTable->TableName, u"c");
  ASSERT_EQ(r.LeftTable->TableType, attJoinedTable);
  EXPECT_EQ(*r.LeftTable->UsingFields, std::vector<std::u16string>{u"x"});
  EXPECT_EQ(r.LeftTable->LeftTable->TableName, u"a");
  EXPECT_EQ(r.LeftTable->RightTable->TableName, u"b");

  auto crossed = test::parse_statement(u"SELECT * FROM a JOIN b ON a.x = b.x CROSS JOIN c");
  const TKVTTableReference& x = *first_select(*crossed).FromTables[0];
  EXPECT_EQ(x.JoinType, ajtCross);
  EXPECT_EQ(x.SearchCondition, nullptr);
  EXPECT_EQ(x.RightTable->TableName, u"c");
  EXPECT_NE(x.LeftTable->SearchCondition, nullptr);

  // The right item takes its own joins, and the first ON after them.
  auto nested = test::parse_statement(u"SELECT * FROM a JOIN b NATURAL FULL JOIN c ON a.x = b.x");
  const TKVTTableReference& n = *first_select(*nested).FromTables[0];
  EXPECT_EQ(n.JoinType, ajtInner);
  EXPECT_EQ(n.SearchCondition, nullptr);
  EXPECT_EQ(n.LeftTable->TableName, u"a");
  ASSERT_EQ(n.RightTable->TableType, attJoinedTable);
  EXPECT_TRUE(n.RightTable->NaturalJoin);
  EXPECT_EQ(n.RightTable->JoinType, ajtFullOuter);
  EXPECT_NE(n.RightTable->SearchCondition, nullptr);

  auto names = test::parse_statement(u"SELECT * FROM MEMORY m, other.t AS o, (u)");
  const auto& items = first_select(*names).FromTables;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0]->InMemory);
  EXPECT_EQ(items[0]->DatabaseName, "MEMORY");
  EXPECT_EQ(items[0]->TableName, u"m");
  EXPECT_EQ(items[1]->DatabaseName, "other");
  EXPECT_EQ(items[1]->Pseudonym, u"o");
  EXPECT_EQ(items[2]->TableName, u"u");
}

// A FROM sub-query is kept parsed and as text rebuilt from its tokens:
// one blank apart, strings in single quotes, names in brackets and back
// quotes with their closing character doubled inside; the text lexes back
// to the same tokens.
TEST(SelectStatement, FromSubQueryTextIsRebuiltFromItsTokens) {
  auto s = test::parse_statement(
      u"SELECT * FROM (select  a,\"x'y\" ,[b]]c]\n FROM `t``u` WHERE (a = :p)) AS s");
  const TKVTTableReference& item = *first_select(*s).FromTables[0];
  EXPECT_EQ(item.TableType, attSubQuery);
  EXPECT_EQ(item.Pseudonym, u"s");
  ASSERT_NE(item.SubQuery, nullptr);
  EXPECT_EQ(item.SubQuerySQL, u"select a , 'x''y' , [b]]c] FROM `t``u` WHERE ( a = :'p' )");
  TKVTLexer original(u"select  a,\"x'y\" ,[b]]c]\n FROM `t``u` WHERE (a = :p)", nullptr);
  TKVTLexer rebuilt(item.SubQuerySQL, nullptr);
  ASSERT_TRUE(original.GetNextCommand());
  ASSERT_TRUE(rebuilt.GetNextCommand());
  const auto& a = original.CurrentCommand().Tokens;
  const auto& b = rebuilt.CurrentCommand().Tokens;
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].TokenType, b[i].TokenType) << i;
    EXPECT_EQ(a[i].Text, b[i].Text) << i;
  }
}

// A copy is deep and independent; a copy of a sub-query is a sub-query.
TEST(SelectStatement, CopiesAreDeepAndKeepTheSubQueryMark) {
  auto s = test::parse_statement(
      u"SELECT a, b + 1 AS c FROM t JOIN u ON t.x = u.x WHERE a > 1 GROUP BY a HAVING "
      u"COUNT(*) > 1 UNION SELECT a, b FROM v ORDER BY 1");
  std::unique_ptr<TKVTSQLCommand> copy = s->MakeCopy(nullptr, nullptr);
  ASSERT_NE(copy, nullptr);
  s.reset();
  TKVTSQLUnion& u = as_union(*copy);
  EXPECT_EQ(shape(*u.RootNode()), "(S U S)");
  EXPECT_EQ(u.OrderBySpecs.size(), 1u);
  TKVTSQLSelect& first = first_select(u);
  EXPECT_EQ(first.SelectList.ItemCount(), 2);
  ASSERT_NE(first.SelectList.Items()[1].ValueExpr, nullptr);
  EXPECT_EQ(first.SelectList.Items()[1].Pseudonym, u"c");
  ASSERT_NE(first.SearchCondition, nullptr);
  ASSERT_NE(first.HavingCondition, nullptr);
  EXPECT_EQ(first.GroupByFields.ItemCount(), 1);
  ASSERT_NE(first.FromTables[0]->SearchCondition, nullptr);
  EXPECT_EQ(first.FromTables[0]->RightTable->TableName, u"u");

  TKVTSQLDatabaseParams context;
  context.ParamsSet = true;
  context.DatabaseName = "D";
  TKVTSQLUnion sub(nullptr, context, nullptr, true);
  std::unique_ptr<TKVTSQLCommand> sub_copy = sub.MakeCopy(nullptr, nullptr);
  EXPECT_TRUE(as_union(*sub_copy).FSubQuery);
}

// Tables of the in-memory database "D".
class SelectRun : public test::MemoryDatabaseTest {
 protected:
  SelectRun() : MemoryDatabaseTest("sqlselect") {
    auto t = test::memory_table(u"T");
    t->GetFieldDefs().Add(u"ID", ftInteger, 0);
    t->GetFieldDefs().Add(u"V", ftInteger, 0);
    t->CreateTable();
    t->Open();
    for (int i : {3, 1, 2, 1}) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(i);
      t->FieldByName(u"V").SetAsInteger(10 * i);
      t->Post();
    }
  }
};

// A non-correlated sub-query prepared for IN is ordered by its first
// column; it is run again on request; running it unprepared is refused.
TEST_F(SelectRun, SubQueryIsPreparedAndRun) {
  auto s = test::parse_statement(u"SELECT ID FROM T WHERE V > 10");
  auto& q = dynamic_cast<TKVTSQLCursorCommand&>(*s);
  EXPECT_EQ(code_of([&] { q.ExecuteSubQuery(); }), kErrSubQueryRunNoTree);
  EXPECT_FALSE(q.PrepareSubQuery(true));
  q.ExecuteSubQuery();
  EXPECT_EQ(test::rows_of(*q.GetRootAO()), (std::vector<std::string>{"2", "3"}));
  q.ExecuteSubQuery();
  EXPECT_EQ(test::rows_of(*q.GetRootAO()), (std::vector<std::string>{"2", "3"}));
  // A second preparation would need the parse results the first consumed.
  EXPECT_EQ(code_of([&] { q.PrepareSubQuery(false); }), kErrSQLStatementUsedUp);
}

// OpenQuery with a table list adds, each once, the tables every query of
// the script reads in the database of the processor's session (tables of
// a FROM sub-query too, the table listing none); the cursor handed over
// by ResetRootAOCursorInResultDataset outlives the processor.
TEST_F(SelectRun, ProcessorListsTheTablesReadAndHandsItsCursorOver) {
  auto u = test::memory_table(u"U");
  u->GetFieldDefs().Add(u"ID", ftInteger, 0);
  u->CreateTable();
  const auto open = [&](TKVTLocalSQLProcessor& p, std::u16string_view sql,
                        TKVTWideStringList* names) {
    test::engine_session(*db_).SetDatabaseParams(p.FDefaultDatabaseParams);
    p.PrepareStatement(sql);
    return p.OpenQuery(names);
  };
  struct Case {
    std::u16string sql;
    std::u16string names;  // the list's text
  };
  const Case cases[] = {
      {u"SELECT U.ID FROM U JOIN T ON T.ID = U.ID; SELECT * FROM T, (SELECT ID FROM U) X",
       u"U\r\nT\r\n"},
      {u"SELECT * FROM (SELECT ID FROM T WHERE ID > 1) X", u"T\r\n"},
      {u"GET TABLES", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    TKVTLocalSQLProcessor p(nullptr, false);
    TKVTWideStringList names;
    ASSERT_NE(open(p, c.sql, &names), nullptr);
    EXPECT_EQ(utf16_to_utf8(names.GetText()), utf16_to_utf8(c.names));
  }

  // A live result leaves with its rows; copied rows, and a live result
  // that the statement's own condition filters, stay the statement's.
  struct Handed {
    std::u16string sql;
    bool live;
    std::int32_t column;
    std::vector<std::int64_t> values;  // empty: nothing handed over
  };
  const Handed handed[] = {
      {u"SELECT * FROM T", true, 1, {10, 10, 20, 30}},
      {u"SELECT V FROM T WHERE ID > 1 UNION SELECT V FROM T WHERE ID > 2", false, 0, {}},
      {u"SELECT V FROM T WHERE ID > 1", true, 0, {}},
  };
  for (const Handed& h : handed) {
    SCOPED_TRACE(utf16_to_utf8(h.sql) + (h.live ? " live" : " copied"));
    std::unique_ptr<TKVTCursor> kept;
    {
      TKVTLocalSQLProcessor p(nullptr, false);
      p.FRequestLive = h.live;
      TKVTCursor* result = open(p, h.sql, nullptr);
      ASSERT_NE(result, nullptr);
      kept = p.ResetRootAOCursorInResultDataset();
      if (h.values.empty()) {
        EXPECT_TRUE(kept == nullptr);
        continue;
      }
      ASSERT_TRUE(kept != nullptr);
      EXPECT_EQ(kept.get(), result);
      EXPECT_TRUE(p.ResetRootAOCursorInResultDataset() == nullptr);  // handed over once
    }
    std::vector<std::byte> buffer(static_cast<std::size_t>(kept->FRecordBufferSize));
    kept->FCurrentRecordBuffer = buffer.data();
    std::vector<std::int64_t> values;
    kept->InternalFirst();
    while (kept->GetRecordBuffer(grmNext) == grrOK) {
      TKVTVariant v;
      kept->GetFieldValue(v, h.column, false, true);
      values.push_back(v.AsInt64());
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, h.values);
  }
}

// HAVING in a statement that does not aggregate is refused, not ignored;
// with grouping it filters the groups.
TEST_F(SelectRun, HavingNeedsAggregation) {
  EXPECT_EQ(code_of([&] { test::run_sql(u"SELECT ID FROM T HAVING ID > 1"); }),
            kErrSelectHavingNotApplicable);
  test::SqlRun run = test::run_sql(u"SELECT ID, COUNT(*) FROM T GROUP BY ID HAVING COUNT(*) > 1");
  EXPECT_EQ(test::rows_of(*run.root), std::vector<std::string>{"1|2"});
}

}  // namespace
}  // namespace select_statement_test
}  // namespace kvt
