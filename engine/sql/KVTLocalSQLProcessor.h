#pragma once
// KVTLocalSQLProcessor: the statement processor of the local engine.
// TKVTBaseSQLProcessor chooses a statement's class from the first word or
// two of its command (ParseSQLCommand); TKVTLocalSQLProcessor runs a script
// statement after statement (OpenQuery) and hands back the result cursor of
// the last one.
//
// A script run with parameter values keeps all its statements: later runs
// execute them again through Reopen, after handing them the new values
// when the values differ from the last run's (compared value by value).
// So does a script without values whose statements all return rows when
// FKeepPreparedQueries is set (an explicitly prepared query): later runs
// reuse the statements' operator trees instead of parsing and building
// them again. A statement that handed over the cursor of a table it reads
// live cannot run again from its tree: the script is then parsed again on
// the next run. Any other script run without values keeps only its last
// statement (its cursor stays valid); a later run parses the script again. A failed run frees
// every statement, so the next run starts from the text. The rows affected
// are summed over the script (64-bit, overflow raises EIntOverflow).
//
// Statements whose classes are not built yet are recognised by the
// dispatch and end in kErrNotSupportedYet ("Error - operation is not
// supported").
//
// Ownership: the processor owns its statements and the lexer of a run; it
// borrows the query component and the session of its database context.
// Thread safety: one thread at a time (the owning component's or session's).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/schema/KVTSQLProcessor.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTSQLCommand.h"

namespace kvt {

class TKVTDataSet;

// The statement classes the dispatch tells apart.
enum class TKVTStatementKind : std::uint8_t {
  Union,                  // SELECT, GET, "(": a query expression
  Insert,
  Update,
  Delete,
  CreateTable,
  CreateIndex,            // CREATE UNIQUE / INDEX
  CreateView,
  CreateDatabase,
  CreateStoredFunction,   // CREATE FUNCTION / PROCEDURE
  DropTable,
  DropIndex,
  DropView,
  DropDatabase,
  DropStoredFunction,
  AlterTable,
  AlterStoredFunction,
  ExecuteStoredFunction,
  EmptyTable,
  RenameTable,
  StartTransaction,
  Commit,
  Rollback,
  IfThenElse,
  BeginEndBlock,
  Assign,                 // name := value, RESULT := value
};

class TKVTBaseSQLProcessor : public TKVTSQLProcessor {
 public:
  // An ordinary script's processor: no stored function, empty context.
  explicit TKVTBaseSQLProcessor(TKVTQuery* Query = nullptr) : TKVTSQLProcessor(Query) {}
  // The processor of a stored function's body on aSession.
  TKVTBaseSQLProcessor(const void* aStoredFunction, TKVTBaseSession* aSession);
  ~TKVTBaseSQLProcessor() override;

  // Token is the first token of the lexer's current command. Chooses the
  // class (advancing the lexer to the second keyword where the first word
  // needs one), makes the statement and parses it.
  std::unique_ptr<TKVTSQLCommand> ParseSQLCommand(TKVTLexer& Lexer, TToken& Token);

  // The class of the command starting at Token, the lexer left where the
  // statement's parse starts (without making the statement).
  static TKVTStatementKind ClassifyCommand(TKVTLexer& Lexer, TToken& Token);

  const void* LStoredFunction = nullptr;
  TKVTSQLDatabaseParams FDefaultDatabaseParams;

 protected:
  // Makes the (unparsed) statement of Kind over Lexer. A statement class
  // that is not built yet raises kErrNotSupportedYet.
  virtual std::unique_ptr<TKVTSQLCommand> CreateStatement(TKVTStatementKind Kind,
                                                          TKVTLexer& Lexer);
  // The table, index, transaction, database and view statements; null for
  // any other kind.
  std::unique_ptr<TKVTSQLCommand> CreateDefinitionStatement(TKVTStatementKind Kind,
                                                            TKVTLexer& Lexer);
};

class TKVTLocalSQLProcessor : public TKVTBaseSQLProcessor {
 public:
  // Query: the query component that owns the processor, or null (a view's
  // processor); its context (session, database, names, parameters, flags)
  // fills FDefaultDatabaseParams.
  TKVTLocalSQLProcessor(TKVTDataSet* Query, bool CaseIns);
  ~TKVTLocalSQLProcessor() override;

  // Runs the script (first run) or the kept statements and returns the
  // result cursor of the last statement, positioned on its first record
  // (null when that statement returns no rows). With TableNames, the names
  // of the tables each query of the script reads in the database of the
  // processor's session are added to it, each once.
  TKVTCursor* OpenQuery(TKVTWideStringList* TableNames) override;
  void UpdateParams() override;
  // Hands the result cursor of the last statement run over to the caller,
  // so that it outlives the processor (a view opened as a cursor). Null
  // when the last statement returned no rows, or when its cursor cannot
  // leave it: copied rows (a temporary table of the statement's session),
  // or a live result filtered through the statement's own condition, stay
  // the statement's, valid only while the processor lives.
  std::unique_ptr<TKVTCursor> ResetRootAOCursorInResultDataset();

  // The statements kept for later runs (empty unless the first run had
  // parameter values) and the last statement of a run without values.
  std::int32_t KeptCount() const noexcept { return static_cast<std::int32_t>(FQueryList.size()); }
  TKVTSQLCommand* LastStatement() const noexcept {
    return FQuery ? FQuery.get() : FQueryList.empty() ? nullptr : FQueryList.back().get();
  }
  bool KeepsStatements() const noexcept { return FKeepList; }

  // Set by the owner before the first run: a script without parameter
  // values whose statements all return rows is kept for later runs.
  bool FKeepPreparedQueries = false;

 private:
  void FreeQueries() noexcept;
  TKVTCursor* RunScript(TKVTWideStringList* TableNames);
  TKVTCursor* RerunKept(TKVTWideStringList* TableNames);
  static bool RerunnableFromTree(const TKVTSQLCommand& Statement);
  TKVTCursor* Account(TKVTSQLCommand& Statement, TKVTWideStringList* TableNames);
  // The parameter values in their stream form, for comparing runs.
  std::string ParamsImage() const;

  std::unique_ptr<TKVTSQLCommand> FQuery;
  std::vector<std::unique_ptr<TKVTSQLCommand>> FQueryList;
  bool FKeepList = false;      // FQueryList is in use
  std::string FLastParamsImage;  // the values of the last run
};

}  // namespace kvt
