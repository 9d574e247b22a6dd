#pragma once
// Shared by the SQL tests: SQL text made into a statement by the
// processor's dispatch over a database of session "Work" (in memory unless
// asked otherwise), its operator tree built and executed, so a test reads
// the root's result table (test::rows_of) as the operator tests do.
#include <memory>
#include <string>
#include <string_view>

#include "engine/expressions/KVTLexer.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/KVTSQLCursorCommand.h"

namespace kvt::test {

// The statement parsed from the first command of text on database Db (of
// the in-memory databases unless InMemory is false).
inline std::unique_ptr<TKVTSQLCommand> parse_statement(std::u16string_view text,
                                                       bool CaseInsensitive = false,
                                                       const char* Db = "D", bool InMemory = true) {
  TKVTLocalSQLProcessor p(nullptr, CaseInsensitive);
  TKVTSQLDatabaseParams& c = p.FDefaultDatabaseParams;
  c.ParamsSet = true;
  c.DatabaseName = Db;
  c.SessionName = "Work";
  c.InMemory = InMemory;
  c.CaseInsensitive = CaseInsensitive;
  TKVTLexer lexer(std::u16string(text), nullptr);
  lexer.GetNextCommand();
  TToken token;
  lexer.GetCurrentToken(token);
  std::unique_ptr<TKVTSQLCommand> statement = p.ParseSQLCommand(lexer, token);
  statement->LLex = nullptr;
  return statement;
}

// A statement with its executed tree (the tree may borrow from it).
struct SqlRun {
  std::unique_ptr<TKVTSQLCommand> statement;
  std::unique_ptr<sql::TKVTAO> root;
};

inline SqlRun run_sql(std::u16string_view text, bool CaseInsensitive = false,
                      const char* Db = "D", bool InMemory = true) {
  SqlRun run;
  run.statement = parse_statement(text, CaseInsensitive, Db, InMemory);
  auto& cursor_command = dynamic_cast<TKVTSQLCursorCommand&>(*run.statement);
  run.root = cursor_command.BuildAOTree(nullptr, nullptr);
  run.root->Execute(true);
  return run;
}

}  // namespace kvt::test
