// The SQL processor: the statement dispatch on the first word or two, the
// parse errors with their places, scripts run statement after statement
// with their rows affected summed, and statements kept for runs with new
// parameter values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/sql/KVTDDLObjects.h"
#include "engine/sql/KVTDDLTable.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLInsert.h"
#include "engine/sql/KVTSQLProcedural.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/tests/sql_test_commands.h"

namespace kvt {
namespace sql_processor_test {
namespace {

using K = TKVTStatementKind;
using test::CountingCommand;
using test::RunLog;
using test::TestProcessor;

// Every first word of the dispatch table: the class it chooses and the
// token its parse starts at.
TEST(SQLDispatch, FirstWordsChooseTheStatementAndWhereItsParseStarts) {
  struct Case {
    std::u16string sql;
    K kind;
    std::u16string start;
  };
  const std::vector<Case> cases = {
      {u"SELECT 1", K::Union, u"SELECT"},
      {u"GET TABLES", K::Union, u"GET"},
      {u"(SELECT a FROM t) UNION (SELECT b FROM u)", K::Union, u"("},
      {u"INSERT INTO t VALUES (1)", K::Insert, u"INSERT"},
      {u"UPDATE t SET a = 1", K::Update, u"UPDATE"},
      {u"DELETE FROM t", K::Delete, u"DELETE"},
      {u"CREATE TABLE t (a INT)", K::CreateTable, u"TABLE"},
      {u"CREATE UNIQUE INDEX i ON t (a)", K::CreateIndex, u"UNIQUE"},
      {u"create index i on t (a)", K::CreateIndex, u"index"},
      {u"CREATE VIEW v AS SELECT 1", K::CreateView, u"VIEW"},
      {u"CREATE DATABASE d", K::CreateDatabase, u"DATABASE"},
      {u"CREATE FUNCTION f", K::CreateStoredFunction, u"FUNCTION"},
      {u"CREATE PROCEDURE p", K::CreateStoredFunction, u"PROCEDURE"},
      {u"DROP TABLE t", K::DropTable, u"TABLE"},
      {u"DROP INDEX t.i", K::DropIndex, u"INDEX"},
      {u"DROP VIEW v", K::DropView, u"VIEW"},
      {u"DROP DATABASE d", K::DropDatabase, u"DATABASE"},
      {u"DROP FUNCTION f", K::DropStoredFunction, u"FUNCTION"},
      {u"DROP PROCEDURE p", K::DropStoredFunction, u"PROCEDURE"},
      {u"ALTER TABLE t ADD b INT", K::AlterTable, u"TABLE"},
      {u"ALTER FUNCTION f", K::AlterStoredFunction, u"FUNCTION"},
      {u"ALTER PROCEDURE p", K::AlterStoredFunction, u"PROCEDURE"},
      {u"EXECUTE FUNCTION f", K::ExecuteStoredFunction, u"FUNCTION"},
      {u"EXECUTE PROCEDURE p", K::ExecuteStoredFunction, u"PROCEDURE"},
      {u"EMPTY TABLE t", K::EmptyTable, u"TABLE"},
      {u"RENAME TABLE a TO b", K::RenameTable, u"a"},
      {u"RENAME a TO b", K::RenameTable, u"a"},
      {u"START TRANSACTION", K::StartTransaction, u"START"},
      {u"COMMIT", K::Commit, u"COMMIT"},
      {u"ROLLBACK", K::Rollback, u"ROLLBACK"},
      {u"IF 1 = 1 THEN x := 1", K::IfThenElse, u"IF"},
      {u"BEGIN x := 1 END", K::BeginEndBlock, u"BEGIN"},
      {u"x := 5", K::Assign, u"x"},
      {u"RESULT := 5", K::Assign, u"RESULT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    TestProcessor p;
    p.PrepareStatement(c.sql);
    p.OpenQuery(nullptr);
    ASSERT_EQ(p.kinds.size(), 1u);
    EXPECT_EQ(p.kinds[0], c.kind);
    ASSERT_EQ(p.log.starts.size(), 1u);
    EXPECT_EQ(p.log.starts[0], c.start);
  }
}

// Through the real processor: recognised statements whose classes are
// not built end in the "not supported" error; words that begin no
// statement and broken second words fail with their codes, naming the
// token and its place (or the last token's place at the command's end).
TEST(SQLDispatch, RecognisedStatementsAndParseErrorsWithTheirPlaces) {
  struct Case {
    std::u16string sql;
    std::int32_t code;
    std::u16string text;  // part of the message; empty: not checked
  };
  const std::vector<Case> cases = {
      {u"SELECT 1", kErrSelectFromExpected, u"Token 'FROM' expected"},
      {u"INSERT t VALUES (1)", kErrInsertInto, u"'INTO' expected, but 't' found at line 1, column 8"},
      // Definition statements parse; without a database they fail on their
      // own terms.
      {u"CREATE TABLE t (a INT)", kErrDDLUnknownType, u"'INT' at line 1, column 19"},
      {u"RENAME TABLE a TO b", kErrDDLAlterNoSession, u""},
      {u"COMMIT", kErrTransactionNoSession, u""},
      {u"BEGIN x := 1; END", kErrAssignNotDefined, u"variable 'x' is not defined"},
      {u"x := 5", kErrAssignNotDefined, u"variable 'x' is not defined"},
      {u"WHERE a = 1", kErrSQLReservedWordNoStatement, u"'WHERE' found at line 1, column 1"},
      {u"  \r\n  ORDER BY a", kErrSQLReservedWordNoStatement, u"'ORDER' found at line 2, column 3"},
      {u"RESULT", kErrSQLNoStatement, u"'RESULT' found at line 1, column 1"},
      {u"foo bar", kErrSQLNoStatement, u"'foo' found at line 1, column 1"},
      {u"'text'", kErrSQLNoStatement, u"'text' found"},
      {u"CREATE TRIGGER tr", kErrSQLCreateObjectType, u"'TRIGGER' found at line 1, column 8"},
      {u"CREATE", kErrSQLCreateEnd, u"at line 1, column 1"},
      {u"DROP SEQUENCE s", kErrSQLDropObjectType, u"'SEQUENCE' found"},
      {u"DROP", kErrSQLDropEnd, u""},
      {u"ALTER INDEX i", kErrSQLAlterObjectType, u"'INDEX' found"},
      {u"ALTER", kErrSQLAlterEnd, u""},
      {u"EXECUTE TABLE t", kErrSQLExecuteObjectType, u"'TABLE' found"},
      {u"EXECUTE", kErrSQLExecuteEnd, u""},
      {u"EMPTY INDEX i", kErrSQLEmptyObjectType, u"'INDEX' found"},
      {u"EMPTY", kErrSQLEmptyEnd, u""},
      {u"RENAME", kErrSQLRenameEnd, u""},
      {u"RENAME TABLE", kErrSQLRenameEnd, u"at line 1, column 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    TKVTLocalSQLProcessor p(nullptr, false);
    p.PrepareStatement(c.sql);
    std::u16string message;
    EXPECT_EQ(test::code_of([&] { p.OpenQuery(nullptr); }, &message), c.code);
    if (!c.text.empty()) {
      EXPECT_NE(message.find(c.text), std::u16string::npos) << utf16_to_utf8(message);
    }
    EXPECT_TRUE(p.FNeverOpened);
  }
}

// 30161 of the token helper: a required token past the command's end,
// placed at the command's last token; with -1 the helper only answers.
TEST(SQLDispatch, ExpectedTokenAtTheEndOfTheCommand) {
  struct ExpectingCommand : TKVTSQLCommand {
    using TKVTSQLCommand::TKVTSQLCommand;
    const char* ClassName() const noexcept override { return "ExpectingCommand"; }
    void ExecSQL(bool, bool, bool&) override {}
  };
  TKVTLexer lexer(u"DELETE FROM\r\n  t", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  ExpectingCommand cmd(&lexer, TKVTSQLDatabaseParams{}, nullptr);
  ASSERT_TRUE(cmd.GetCurrentToken());
  EXPECT_TRUE(cmd.GetNextTokenExpected(kKeywordTokens, 1, u"x"));
  std::u16string message;
  EXPECT_EQ(test::code_of(
                [&] { cmd.GetNextTokenExpected(kKeywordTokens, 30230, kMsgSQLTableNameExpected); },
                &message),
            30230);
  EXPECT_NE(message.find(u"'t' found at line 2, column 3"), std::u16string::npos);
  EXPECT_FALSE(cmd.GetNextTokenExpected(kNameTokens, -1, u""));
  EXPECT_EQ(
      test::code_of([&] { cmd.GetNextTokenExpected(kNameTokens, 30230, kMsgSQLTableNameExpected); },
                    &message),
      kErrSQLUnexpectedEnd);
  EXPECT_NE(message.find(u"at line 2, column 3"), std::u16string::npos);
}

// The table-name and field-name readers of the statement parsers, with
// their errors.
TEST(SQLDispatch, TableAndFieldNameReaders) {
  struct ParsingCommand : TKVTSQLCommand {
    using TKVTSQLCommand::TKVTSQLCommand;
    const char* ClassName() const noexcept override { return "ParsingCommand"; }
    void ExecSQL(bool, bool, bool&) override {}
  };
  TKVTSQLDatabaseParams context;
  context.ParamsSet = true;
  context.DatabaseName = "CTX";
  struct Case {
    std::u16string sql;
    std::int32_t code;
    bool memory;
    std::string database;
    std::u16string table, alias, next;
  };
  const std::vector<Case> cases = {
      {u"t", 0, false, "CTX", u"t", u"", u""},
      {u"d.t AS x WHERE", 0, false, "d", u"t", u"x", u"WHERE"},
      {u"[my t] y", 0, false, "CTX", u"my t", u"y", u""},
      {u"MEMORY t", 0, true, "", u"t", u"", u""},
      {u"t.(x)", 0, false, "CTX", u"t", u"", u"("},
      {u"(x)", kErrSQLTableNameExpected, false, "", u"", u"", u""},
      {u"MEMORY 5", kErrSQLMemoryTableNameExpected, false, "", u"", u"", u""},
      {u"t AS (x)", kErrSQLTableAliasExpected, false, "", u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    TKVTLexer lexer(c.sql, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    ParsingCommand cmd(&lexer, context, nullptr);
    cmd.GetCurrentToken();
    EXPECT_EQ(test::code_of([&] { cmd.ParseTableName(); }), c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(cmd.IntoMemory, c.memory);
    EXPECT_EQ(cmd.DatabaseName, c.database);
    EXPECT_EQ(cmd.TableName, c.table);
    EXPECT_EQ(cmd.TableAlias, c.alias);
    EXPECT_EQ(std::u16string(cmd.Token.TokenType == tktNone ? u"" : cmd.Token.Text), c.next);
  }
  const std::vector<std::pair<std::u16string, std::int32_t>> fields = {
      {u"a, [b c], `d` FROM", 0},
      {u"a, (b)", kErrSQLFieldNamesNoName},
      {u"(a)", kErrSQLFieldNamesFirst}};
  for (const auto& [sql, code] : fields) {
    SCOPED_TRACE(utf16_to_utf8(sql));
    TKVTLexer lexer(sql, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    ParsingCommand cmd(&lexer, context, nullptr);
    cmd.GetCurrentToken();
    std::vector<std::u16string> list;
    EXPECT_EQ(test::code_of([&] { cmd.ParseFieldNames(list); }), code);
    if (code == 0) {
      EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b c", u"d"}));
    }
  }
}

// The field-reference list of GROUP BY: plain select-list items, and the
// errors naming the offending token and its place.
TEST(SQLDispatch, FieldListReader) {
  struct ParsingCommand : TKVTSQLCommand {
    using TKVTSQLCommand::TKVTSQLCommand;
    const char* ClassName() const noexcept override { return "ParsingCommand"; }
    void ExecSQL(bool, bool, bool&) override {}
  };
  using Names = std::vector<std::pair<std::u16string, std::u16string>>;
  struct Case {
    std::u16string sql;
    std::int32_t code;
    Names items;            // table and field names (code 0)
    std::u16string where;   // the message's token and place (code != 0)
  };
  const std::vector<Case> cases = {
      {u"a, t.b,\n [c d] ORDER BY a", 0, {{u"", u"a"}, {u"t", u"b"}, {u"", u"c d"}}, u"ORDER"},
      {u"a", 0, {{u"", u"a"}}, u""},
      {u"a + 1", kErrSQLFieldListNoField, {}, u"'a' found at line 1, column 1"},
      {u"a,\n  b * 2", kErrSQLFieldListNoField, {}, u"'b' found at line 2, column 3"},
      {u"a, 5", kErrSQLFieldListNoName, {}, u"'5' found at line 1, column 4"},
      {u"a, (b)", kErrSQLFieldListNoName, {}, u"'(' found at line 1, column 4"},
      {u"a,", kErrSQLUnexpectedEnd, {}, u"at line 1, column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.sql));
    TKVTLexer lexer(c.sql, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    ParsingCommand cmd(&lexer, TKVTSQLDatabaseParams{}, nullptr);
    cmd.GetCurrentToken();
    TKVTFields fields;
    std::u16string message;
    EXPECT_EQ(test::code_of([&] { cmd.ParseFieldList(fields); }, &message), c.code);
    if (c.code != 0) {
      EXPECT_NE(message.find(c.where), std::u16string::npos) << utf16_to_utf8(message);
      continue;
    }
    Names got;
    for (const TKVTSelectListItem& item : fields.Items()) {
      got.emplace_back(item.TableName, item.FieldName);
      EXPECT_FALSE(item.IsExpression);
      EXPECT_FALSE(item.AllFields);
      EXPECT_EQ(item.ValueExpr, nullptr);
      EXPECT_TRUE(item.Pseudonym.empty());
    }
    EXPECT_EQ(got, c.items);
    EXPECT_EQ(std::u16string(cmd.Token.TokenType == tktNone ? u"" : cmd.Token.Text), c.where);
  }
}

// A script runs statement after statement in order; the rows affected are
// summed; a trailing ";" and line break add no statement.
TEST(SQLProcessor, ScriptRunsInOrderAndSumsRowsAffected) {
  TestProcessor p;
  p.PrepareStatement(u"INSERT 1; INSERT 20;\r\n INSERT 300;\r\n");
  EXPECT_EQ(p.OpenQuery(nullptr), nullptr);
  EXPECT_EQ(p.log.executed, (std::vector<std::int64_t>{1, 20, 300}));
  EXPECT_EQ(p.FRowsAffected, 321);
  EXPECT_TRUE(p.FReadOnly);
  // Nothing kept without parameter values: a second run parses again.
  EXPECT_EQ(p.KeptCount(), 0);
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.log.starts.size(), 6u);
  EXPECT_EQ(p.log.reopens, 0);
  EXPECT_EQ(p.FRowsAffected, 321);
}

TEST(SQLProcessor, RowsAffectedSumOverflowIsAnError) {
  TestProcessor p;
  const std::string big = std::to_string(std::numeric_limits<std::int64_t>::max());
  p.PrepareStatement(u"INSERT 1; INSERT " + utf8_to_utf16(big));
  EXPECT_THROW(p.OpenQuery(nullptr), EIntOverflow);
  EXPECT_TRUE(p.FNeverOpened);
  EXPECT_EQ(p.KeptCount(), 0);
}

// With parameter values every statement is kept and re-run; values are
// handed over only when they changed (compared as values: two values with
// the same 32-bit hash still count as a change).
TEST(SQLProcessor, KeptStatementsRerunAndTakeChangedValues) {
  // Two integers whose parameter hashes collide.
  std::int64_t a = 0, b = 0;
  {
    TKVTSQLParams probe;
    TKVTSQLParam* v = probe.AddCreated();
    v->SetName(u"v");
    std::unordered_map<std::uint32_t, std::int64_t> seen;
    for (std::int64_t i = 1;; ++i) {
      v->SetAsInt64(i);
      auto [it, fresh] = seen.emplace(probe.GetHashValue(), i);
      if (!fresh) {
        a = it->second;
        b = i;
        break;
      }
    }
  }
  TestProcessor p;
  TKVTSQLParam* v = p.FSQLParams.AddCreated();
  v->SetName(u"v");
  v->SetAsInt64(a);
  p.PrepareStatement(u"INSERT 2; INSERT 3");
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.KeptCount(), 2);
  p.OpenQuery(nullptr);  // unchanged values
  EXPECT_EQ(p.log.reopens, 2);
  EXPECT_EQ(p.log.param_updates, 0);
  EXPECT_FALSE(p.FParamsChanged);
  v->SetAsInt64(b);      // same hash, other value
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.log.param_updates, 2);
  EXPECT_TRUE(p.FParamsChanged);
  EXPECT_EQ(p.log.starts.size(), 2u);  // parsed once
  EXPECT_EQ(p.FRowsAffected, 5);
}

// A run with values that fails in its second statement keeps nothing;
// the next run parses the whole script again.
TEST(SQLProcessor, FailedRunDropsKeptStatements) {
  TestProcessor p;
  p.FSQLParams.AddCreated()->SetName(u"v");
  p.PrepareStatement(u"INSERT 1; INSERT 2 FAIL");
  EXPECT_EQ(test::code_of([&] { p.OpenQuery(nullptr); }), kErrNotSupportedYet);
  EXPECT_TRUE(p.FNeverOpened);
  EXPECT_EQ(p.KeptCount(), 0);
  EXPECT_EQ(p.LastStatement(), nullptr);
  EXPECT_EQ(test::code_of([&] { p.OpenQuery(nullptr); }), kErrNotSupportedYet);
  EXPECT_EQ(p.log.starts.size(), 4u);
  EXPECT_EQ(p.log.reopens, 0);
}

// A statement that released what a new run needs refuses Reopen cleanly
// and stays usable for nothing else; FReopen is cleared after failures.
TEST(SQLProcessor, UsedUpStatementRefusesReopen) {
  TestProcessor p;
  p.PrepareStatement(u"INSERT 7 USEUP");
  p.OpenQuery(nullptr);
  TKVTSQLCommand* last = p.LastStatement();
  ASSERT_NE(last, nullptr);
  bool ro = false;
  EXPECT_EQ(test::code_of([&] { last->Reopen(false, ro); }), kErrSQLStatementUsedUp);
  EXPECT_FALSE(last->FReopen);
  // The processor itself re-parses and runs again.
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.log.executed, (std::vector<std::int64_t>{7, 7}));
}

}  // namespace
}  // namespace sql_processor_test
}  // namespace kvt
