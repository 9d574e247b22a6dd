// INSERT, UPDATE and DELETE run as SQL text through the query component over
// tables of an in-memory database: values by name and by position, defaults,
// parameters run again with new values, INSERT ... SELECT with a refused
// row, the rewrite of UPDATE and DELETE into their internal SELECT, the
// bulk and the record-by-record ways, rows that move in the index order
// while they are updated, parse errors with the table left as it was, and
// statements used up by their run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/query/KVTQuery.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLInsert.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/query/tests/query_test_util.h"
#include "engine/sql/KVTSQLUpdate.h"
#include "platform/core/utf.h"

namespace kvt {
namespace data_change_query_test {
namespace {

using test::query_error_of;

class DataChangeQuery : public test::QueryDatabaseTest {
 protected:
  DataChangeQuery() : QueryDatabaseTest("dml") { open_database(true); }

  // T: ID autoincrement, A integer, B integer with default 7, S text.
  void make_t(const std::vector<int>& a_values, bool index_on_a = false) {
    auto t = table(u"T");
    t->AdvFieldDefs().Add(u"ID", aftAutoInc, 0, false);
    t->AdvFieldDefs().Add(u"A", aftInteger, 0, false);
    t->AdvFieldDefs().Add(u"B", aftInteger, 0, false)->DefaultValue.SetAsInteger(7);
    t->AdvFieldDefs().Add(u"S", aftWideString, 20, false);
    t->CreateTable();
    if (index_on_a) t->AddIndex(u"IX_A", u"A", {});
    t->Open();
    for (int a : a_values) {
      t->Append();
      t->FieldByName(u"A").SetAsInteger(a);
      t->Post();
    }
  }
  // Every row of a table as "v1|v2|...", sorted.
  std::vector<std::string> rows(const std::u16string& name) const {
    std::vector<std::string> out = stored_rows(name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DataChangeQuery, InsertFillsColumnsByNameByPositionAndWithDefaults) {
  struct Case {
    const char16_t* sql;
    const char* row;  // the one row of T afterwards
  };
  const Case cases[] = {
      {u"INSERT INTO T (A, B) VALUES (1, 2)", "1|1|2|NULL"},
      {u"INSERT INTO T (B, A) VALUES (1, 2)", "1|2|1|NULL"},
      {u"INSERT INTO T (S, A) VALUES ('xy', 2 * 3)", "1|6|7|xy"},
      {u"INSERT INTO T (A) VALUES (3)", "1|3|7|NULL"},
      {u"INSERT INTO T", "1|NULL|7|NULL"},
      {u"INSERT INTO T VALUES (5, 4, NULL, 'p')", "5|4|NULL|p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    make_t({});
    EXPECT_EQ(exec(c.sql), 1);
    EXPECT_EQ(rows(u"T"), std::vector<std::string>{c.row});
    table(u"T")->DeleteTable();
  }
}

// Each statement fails with its code, the table stays as it was, and the
// next statement runs.
TEST_F(DataChangeQuery, RefusedStatementsLeaveTheTableAndTheNextStatementRuns) {
  struct Case {
    const char16_t* sql;
    std::int32_t code;
    const char16_t* text;  // part of the message
  };
  const Case cases[] = {
      {u"INSERT T VALUES (1)", kErrInsertInto, u"Token 'INTO' expected, but 'T' found at line 1, column 8"},
      {u"INSERT INTO T (A, 1) VALUES (1, 2)", kErrInsertFieldName, u"'1' found"},
      {u"INSERT INTO T (A B) VALUES (1)", kErrInsertListSeparator, u"'B' found"},
      {u"INSERT INTO T (A)", kErrInsertListEnd, u"Unexpected end"},
      {u"INSERT INTO T VALUES 1", kErrInsertValuesParen, u"'1' found"},
      {u"INSERT INTO T VALUES (1,", kErrMissingRightParenthesis, u"Missing symbol ')'"},
      {u"INSERT INTO T (A) VALUES (1, 2)", kErrInsertListLengths, u"L1 = 1, L2 = 2"},
      {u"INSERT INTO T (A, B) VALUES (1)", kErrInsertListLengths, u"L1 = 2, L2 = 1"},
      {u"INSERT INTO T (A) VALUES (1), (2)", kErrInsertSeveralRows, u"',' found"},
      {u"INSERT INTO T VALUES (1, 2, 3, 'x', 5)", kErrInsertTooManyValues, u"Field #5"},
      {u"INSERT INTO T (A, NOPE) VALUES (1, 2)", -1, u"NOPE"},
      {u"UPDATE T A = 1", kErrUpdateSet, u"Token 'SET' expected, but '=' found"},
      {u"UPDATE T SET A 1", kErrUpdateEquals, u"Token '=' expected"},
      {u"UPDATE T SET A = 1 ORDER BY B", kErrUpdateComma, u"Token ',' expected, but 'ORDER'"},
      {u"UPDATE T SET A = 1,", kErrUpdateEnd, u"Unexpected end"},
      {u"UPDATE T SET A = A + 1 WHERE A > 0 ORDER BY B", kErrUpdateReadOnly,
       u"Error in SQL UPDATE statement. Read-only dataset returned, TableName = T"},
      {u"DELETE FROM T WHERE A > 0 ORDER BY B", kErrUpdateReadOnly, u"DELETE"},
      {u"DELETE T", kErrSelectFromExpected, u"Token 'FROM' expected, but 'T' found"},
  };
  make_t({1, 2, 3});
  const std::vector<std::string> before = rows(u"T");
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    std::u16string message;
    EXPECT_EQ(query_error_of([&] { exec(c.sql); }, &message), c.code) << utf16_to_utf8(message);
    EXPECT_NE(message.find(c.text), std::u16string::npos) << utf16_to_utf8(message);
    EXPECT_EQ(rows(u"T"), before);
    EXPECT_EQ(exec(u"UPDATE T SET S = NULL WHERE A = 1"), 1);
  }
}

// The command the lexer holds after the statement's parse, tokens one
// blank apart.
std::string rewritten(const std::u16string& sql) {
  TKVTBaseSQLProcessor p;
  TKVTLexer lexer(sql, nullptr);
  lexer.GetNextCommand();
  TToken token;
  lexer.GetCurrentToken(token);
  auto statement = p.ParseSQLCommand(lexer, token);
  std::string out;
  for (const TToken& t : lexer.CurrentCommand().Tokens) {
    if (!out.empty()) out += " ";
    out += utf16_to_utf8(t.Text);
  }
  return out;
}

TEST(DataChangeRewrite, UpdateAndDeleteBecomeTheirInternalSelect) {
  struct Case {
    const char16_t* sql;
    const char* select;
  };
  const Case cases[] = {
      {u"UPDATE t SET a = 1", "select * from t"},
      {u"UPDATE t x SET a = 1 WHERE x.b = 2", "select * from t x WHERE x . b = 2"},
      {u"UPDATE t AS x SET a = 1, b = a + 2 WHERE b > 1", "select * from t x WHERE b > 1"},
      {u"UPDATE MEMORY t SET a = 1", "select * from MEMORY t"},
      {u"UPDATE MEMORY m2.t SET a = 1", "select * from MEMORY m2 . t"},
      // The database named with a disk table stays in the rewrite.
      {u"UPDATE db.t SET a = 1 WHERE a > 0", "select * from db . t WHERE a > 0"},
      {u"UPDATE t SET a = 1 WHERE a > 0 ORDER BY a", "select * from t WHERE a > 0 ORDER BY a"},
      {u"DELETE FROM t WHERE c = 1", "select * FROM t WHERE c = 1"},
      {u"DELETE FROM db.t", "select * FROM db . t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    EXPECT_EQ(rewritten(c.sql), c.select);
  }
}

// Constants change every matching row in one cursor operation; other values
// and a record handler of the database component go record by record. Each
// way reports the rows that matched.
TEST_F(DataChangeQuery, UpdateAndDeleteTakeTheBulkOrTheRecordWay) {
  struct Case {
    const char16_t* sql;
    bool handler;
    std::int64_t affected;
    std::int32_t handler_calls;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"UPDATE T SET B = 1, S = 'k' WHERE A > 1", false, 2, 0,
       {"1|1|7|NULL", "2|2|1|k", "3|3|1|k"}},
      {u"UPDATE T SET B = 1 WHERE A > 1", true, 2, 2, {"1|1|7|NULL", "2|2|1|NULL", "3|3|1|NULL"}},
      {u"UPDATE T SET B = A * 10, A = B WHERE A <> 2", false, 2, 0,
       {"1|7|10|NULL", "2|2|7|NULL", "3|7|30|NULL"}},
      {u"UPDATE T SET B = A * 10", true, 3, 3, {"1|1|10|NULL", "2|2|20|NULL", "3|3|30|NULL"}},
      {u"UPDATE T SET B = (SELECT MAX(A) FROM T) WHERE A < 3", false, 2, 0,
       {"1|1|3|NULL", "2|2|3|NULL", "3|3|7|NULL"}},
      {u"UPDATE T x SET B = (SELECT COUNT(*) FROM T u WHERE u.A <= x.A)", false, 3, 0,
       {"1|1|1|NULL", "2|2|2|NULL", "3|3|3|NULL"}},
      {u"DELETE FROM T WHERE A >= 2", false, 2, 0, {"1|1|7|NULL"}},
      {u"DELETE FROM T WHERE A >= 2", true, 2, 2, {"1|1|7|NULL"}},
      {u"DELETE FROM T WHERE ID IN (SELECT A + 1 FROM T WHERE A < 3)", false, 2, 0,
       {"1|1|7|NULL"}},
      {u"DELETE FROM T", true, 3, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    make_t({1, 2, 3});
    std::int32_t calls = 0;
    db_->BeforeUpdateRecord = nullptr;
    db_->BeforeDeleteRecord = nullptr;
    if (c.handler) {
      db_->BeforeUpdateRecord = [&](dbf::Component*, std::u16string_view, const TKVTFieldValues&,
                                    const TKVTFieldValues&, bool&) { ++calls; };
      db_->BeforeDeleteRecord = [&](dbf::Component*, std::u16string_view, const TKVTFieldValues&,
                                    bool&) { ++calls; };
    }
    EXPECT_EQ(exec(c.sql), c.affected);
    EXPECT_EQ(calls, c.handler_calls);
    db_->BeforeUpdateRecord = nullptr;
    db_->BeforeDeleteRecord = nullptr;
    EXPECT_EQ(rows(u"T"), c.rows);
    table(u"T")->DeleteTable();
  }
}

// A row that leaves the filtered result, or moves ahead in the index
// order, is updated once and no row is skipped.
TEST_F(DataChangeQuery, RecordByRecordUpdateChangesEachRowOnce) {
  struct Case {
    const char16_t* sql;
    bool index_on_a;
    bool below_ten;  // the WHERE condition: A < 10, else A > 0
  };
  const Case cases[] = {
      {u"UPDATE T SET A = A + 1 WHERE A < 10", false, true},
      {u"UPDATE T SET A = A + 1 WHERE A < 10", true, true},
      {u"UPDATE T SET A = A + 1 WHERE A > 0 ORDER BY A", true, false},
  };
  std::vector<int> values;
  for (int a = -1; a <= 11; ++a) values.push_back(a);
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql) + (c.index_on_a ? " (index on A)" : ""));
    make_t(values, c.index_on_a);
    EXPECT_EQ(exec(c.sql), 11);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int a = values[i];
      const bool matches = c.below_ten ? a < 10 : a > 0;
      expected.push_back(std::to_string(i + 1) + "|" + std::to_string(matches ? a + 1 : a) +
                         "|7|NULL");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows(u"T"), expected);
    table(u"T")->DeleteTable();
  }
}

TEST_F(DataChangeQuery, InsertSelectCopiesTheRowsAndReportsRefusedOnes) {
  make_t({1, 2, 3});
  auto u = table(u"U");
  u->AdvFieldDefs().Add(u"A", aftInteger, 0, false);
  u->AdvFieldDefs().Add(u"B", aftInteger, 0, false);
  u->CreateTable();
  u->AddIndex(u"UX_A", u"A", dbf::ixUnique);

  EXPECT_EQ(exec(u"INSERT INTO U SELECT A, ID * 10 FROM T WHERE A > 1"), 2);
  EXPECT_EQ(rows(u"U"), (std::vector<std::string>{"2|20", "3|30"}));
  // With the column list the i-th query column goes to the i-th named one.
  EXPECT_EQ(exec(u"INSERT INTO U (B, A) SELECT 5, A + 10 FROM T WHERE A = 1"), 1);
  EXPECT_EQ(rows(u"U"), (std::vector<std::string>{"11|5", "2|20", "3|30"}));

  // A = 2 is refused by the unique index; 'x' does not fit the integer
  // column and its row is left out rather than stored without the value.
  exec(u"UPDATE T SET S = 'x' WHERE A = 3");
  exec(u"UPDATE T SET S = '4' WHERE A = 1");
  exec(u"INSERT INTO T (A, S) VALUES (9, '9')");
  std::u16string message;
  EXPECT_EQ(query_error_of([&] { exec(u"INSERT INTO U (A, B) SELECT A + 1, S FROM T"); }, &message),
            kErrInsertFromSelect);
  EXPECT_NE(message.find(u"Error - INSERT from SELECT failed, table name = U, error log: "),
            std::u16string::npos);
  EXPECT_NE(message.find(u"was not imported due to error"), std::u16string::npos)
      << utf16_to_utf8(message);
  EXPECT_EQ(rows(u"U"), (std::vector<std::string>{"10|9", "11|5", "2|20", "3|30"}));
  // A query column beyond the column list goes nowhere.
  EXPECT_EQ(exec(u"INSERT INTO U (B) SELECT 99, A FROM T WHERE A = 1"), 1);
  EXPECT_EQ(rows(u"U"), (std::vector<std::string>{"10|9", "11|5", "2|20", "3|30", "NULL|99"}));
}

TEST_F(DataChangeQuery, ParameterisedStatementsRunAgainWithNewValues) {
  make_t({1, 2, 3});
  q_.SQL().SetText(u"INSERT INTO T (A, S) VALUES (:p, 'n')");
  q_.ParamByName(u"p").SetAsInteger(0);
  q_.Prepare();
  for (int p : {40, 50}) {
    q_.ParamByName(u"p").SetAsInteger(p);
    q_.ExecSQL();
    EXPECT_EQ(q_.RowsAffected(), 1);
  }
  ASSERT_NE(q_.StmtHandle(), nullptr);
  EXPECT_EQ(q_.StmtHandle()->KeptCount(), 1);
  // A failed run leaves the kept statement ready for the next one.
  q_.ParamByName(u"p").SetAsString("not a number");
  EXPECT_NE(query_error_of([&] { q_.ExecSQL(); }), 0);
  q_.ParamByName(u"p").SetAsInteger(60);
  q_.ExecSQL();
  EXPECT_EQ(q_.RowsAffected(), 1);

  TKVTQuery u;
  bind(u);
  u.SQL().SetText(u"UPDATE T SET B = :b WHERE A IN (SELECT A FROM T WHERE A <= :a)");
  u.ParamByName(u"b").SetAsInteger(100);
  u.ParamByName(u"a").SetAsInteger(1);
  u.ExecSQL();
  EXPECT_EQ(u.RowsAffected(), 1);
  u.ParamByName(u"b").SetAsInteger(200);
  u.ParamByName(u"a").SetAsInteger(2);
  u.ExecSQL();
  EXPECT_EQ(u.RowsAffected(), 2);

  TKVTQuery d;
  bind(d);
  d.SQL().SetText(u"DELETE FROM T WHERE A = :a");
  for (int a : {3, 50}) {
    d.ParamByName(u"a").SetAsInteger(a);
    d.ExecSQL();
    EXPECT_EQ(d.RowsAffected(), 1);
  }
  EXPECT_EQ(rows(u"T"),
            (std::vector<std::string>{"1|1|200|NULL", "2|2|200|NULL", "4|40|7|n", "6|60|7|n"}));
}

// A database named with the table is the one changed, for disk databases
// as for in-memory ones.
TEST_F(DataChangeQuery, UpdateAndDeleteChangeTheTableOfTheNamedDatabase) {
  for (const char* name : {"X", "Y"}) {
    auto* db = new TKVTDatabase(&session_);
    db->SetDatabaseName(name);
    db->SetDatabaseFileNameAnsi(dir_.path(std::string(name) + ".kvt"));
    db->CreateDatabase();
    db->Open();
    TKVTTable t;
    t.SetSessionName("Work");
    t.SetDatabaseName(name);
    t.SetTableName(u"T");
    t.AdvFieldDefs().Add(u"A", aftInteger, 0, false);
    t.CreateTable();
    t.Open();
    for (int a : {1, 2}) {
      t.Append();
      t.Fields(0).SetAsInteger(a);
      t.Post();
    }
  }
  auto rows_in = [&](const char* db) {
    TKVTTable t;
    t.SetSessionName("Work");
    t.SetDatabaseName(db);
    t.SetTableName(u"T");
    t.Open();
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.Fields(0).AsInteger());
    std::sort(out.begin(), out.end());
    return out;
  };
  TKVTQuery q;
  q.SetSessionName("Work");
  q.SetDatabaseName("X");
  q.SQL().SetText(u"UPDATE Y.T SET A = A + 10 WHERE A = 2");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  q.SQL().SetText(u"DELETE FROM Y.T WHERE A = 1");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(rows_in("Y"), std::vector<int>{12});
  EXPECT_EQ(rows_in("X"), (std::vector<int>{1, 2}));
}

// A statement that was not kept for another run releases its internal
// SELECT: a second run is refused cleanly and changes nothing.
TEST_F(DataChangeQuery, UsedUpStatementsRefuseAnotherRun) {
  make_t({1, 2, 3});
  for (const char16_t* sql : {u"UPDATE T SET A = A + 1", u"DELETE FROM T WHERE A = 2",
                              u"INSERT INTO T (A) SELECT A FROM T"}) {
    SCOPED_TRACE(utf16_to_utf8(sql));
    TKVTLocalSQLProcessor p(nullptr, false);
    TKVTSQLDatabaseParams& c = p.FDefaultDatabaseParams;
    c.ParamsSet = true;
    c.DatabaseName = "D";
    c.SessionName = "Work";
    c.InMemory = true;
    TKVTLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    TToken token;
    lexer.GetCurrentToken(token);
    auto statement = p.ParseSQLCommand(lexer, token);
    statement->LLex = nullptr;
    bool read_only = false;
    statement->ExecSQL(true, false, read_only);
    const std::vector<std::string> after_first = rows(u"T");
    EXPECT_EQ(query_error_of([&] { statement->ExecSQL(true, false, read_only); }),
              kErrSQLStatementUsedUp);
    EXPECT_EQ(rows(u"T"), after_first);
  }
}

}  // namespace
}  // namespace data_change_query_test
}  // namespace kvt
