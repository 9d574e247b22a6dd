/*
 * Turns each command of an SQL script into a statement object, runs the script, and keeps the
 * statements for later runs when it can. ClassifyCommand picks a kind from the first word, and
 * from the next word for CREATE, DROP, ALTER, EXECUTE, EMPTY and RENAME. CreateStatement maps that
 * kind to a class. OpenQuery then calls one of two paths. RunScript parses and executes every
 * command and uses FKeepList to decide whether the statements stay in FQueryList. RerunKept
 * reopens those kept statements after any new parameter values were handed to them. Both paths
 * pass each statement through Account, and on failure they free everything so the next run starts
 * from the text.
 */
#include "engine/sql/KVTLocalSQLProcessor.h"

#include "engine/components/KVTDataSet.h"
#include "engine/foundation/KVTCYXUtil.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/checked.h"
#include "engine/schema/KVTCursor.h"
#include "engine/sql/KVTDDLObjects.h"
#include "engine/sql/KVTDDLTable.h"
#include "engine/sql/KVTSQLDelete.h"
#include "engine/sql/KVTSQLInsert.h"
#include "engine/sql/KVTSQLProcedural.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/KVTSQLUpdate.h"
#include "engine/sql/sql_node_factory.h"
#include "engine/sql/sql_view_hooks.h"

namespace kvt {

namespace {

// The second keyword after CREATE, DROP, ALTER, EXECUTE or EMPTY: the
// lexer is advanced to it; a missing one or one outside the word's list
// raises the word's codes.
struct SecondWord {
  TReservedWord Word;
  TKVTStatementKind Kind;
};

// Leaves Token on the second keyword when it matches. For example, "CREATE VIEW" returns
// CreateView with Token on VIEW, and "CREATE SEQUENCE" raises WrongCode at SEQUENCE.
TKVTStatementKind second_word(TKVTLexer& Lexer, TToken& Token,
                              std::initializer_list<SecondWord> Words, std::int32_t WrongCode,
                              std::int32_t EndCode) {
  // The first word is copied so that an end of text right after it is reported at that word's
  // position, since Token itself may have been overwritten by then.
  const TToken first = Token;
  if (!Lexer.GetNextToken(Token)) {
    RaiseKVTError(EndCode, kMsgSQLUnexpectedEnd, {first.LineNum, first.ColumnNum});
  }
  for (const SecondWord& w : Words) {
    if (IsReservedWord(Token, w.Word)) return w.Kind;
  }
  RaiseKVTError(WrongCode, kMsgSQLObjectTypeExpected,
                {Token.Text, Token.LineNum, Token.ColumnNum});
}

}  // namespace

TKVTBaseSQLProcessor::TKVTBaseSQLProcessor(const void* aStoredFunction,
                                           TKVTBaseSession* aSession)
    : LStoredFunction(aStoredFunction) {
  FDefaultDatabaseParams.Session = aSession;
}

// The database and session names are wiped before their strings are released.
TKVTBaseSQLProcessor::~TKVTBaseSQLProcessor() {
  WipeByteString(FDefaultDatabaseParams.DatabaseName);
  WipeByteString(FDefaultDatabaseParams.SessionName);
}

TKVTStatementKind TKVTBaseSQLProcessor::ClassifyCommand(TKVTLexer& Lexer, TToken& Token) {
  using K = TKVTStatementKind;
  // RESULT is excluded from the switch so that "RESULT := value" reaches the assignment check
  // below instead of the default error.
  if (Token.TokenType == tktReservedWord && Token.ReservedWord != rwRESULT) {
    switch (Token.ReservedWord) {
      case rwSELECT:
      case rwGET: return K::Union;
      case rwINSERT: return K::Insert;
      case rwUPDATE: return K::Update;
      case rwDELETE: return K::Delete;
      case rwCREATE:
        return second_word(Lexer, Token,
                           {{rwTABLE, K::CreateTable}, {rwUNIQUE, K::CreateIndex},
                            {rwINDEX, K::CreateIndex}, {rwVIEW, K::CreateView},
                            {rwDATABASE, K::CreateDatabase},
                            {rwFUNCTION, K::CreateStoredFunction},
                            {rwPROCEDURE, K::CreateStoredFunction}},
                           kErrSQLCreateObjectType, kErrSQLCreateEnd);
      case rwDROP:
        return second_word(Lexer, Token,
                           {{rwTABLE, K::DropTable}, {rwINDEX, K::DropIndex},
                            {rwVIEW, K::DropView}, {rwDATABASE, K::DropDatabase},
                            {rwFUNCTION, K::DropStoredFunction},
                            {rwPROCEDURE, K::DropStoredFunction}},
                           kErrSQLDropObjectType, kErrSQLDropEnd);
      case rwALTER:
        return second_word(Lexer, Token,
                           {{rwTABLE, K::AlterTable}, {rwFUNCTION, K::AlterStoredFunction},
                            {rwPROCEDURE, K::AlterStoredFunction}},
                           kErrSQLAlterObjectType, kErrSQLAlterEnd);
      case rwEXECUTE:
        return second_word(Lexer, Token,
                           {{rwFUNCTION, K::ExecuteStoredFunction},
                            {rwPROCEDURE, K::ExecuteStoredFunction}},
                           kErrSQLExecuteObjectType, kErrSQLExecuteEnd);
      case rwEMPTY:
        return second_word(Lexer, Token, {{rwTABLE, K::EmptyTable}}, kErrSQLEmptyObjectType,
                           kErrSQLEmptyEnd);
      case rwRENAME: {
        const TToken first = Token;
        if (!Lexer.GetNextToken(Token)) {
          RaiseKVTError(kErrSQLRenameEnd, kMsgSQLUnexpectedEnd, {first.LineNum, first.ColumnNum});
        }
        // TABLE after RENAME is optional: both "RENAME TABLE a ..." and "RENAME a ..." leave Token
        // on the name. Text that ends after TABLE raises kErrSQLRenameEnd at the position of
        // TABLE.
        if (IsReservedWord(Token, rwTABLE) && !Lexer.GetNextToken(Token)) {
          RaiseKVTError(kErrSQLRenameEnd, kMsgSQLUnexpectedEnd,
                        {Token.LineNum, Token.ColumnNum});
        }
        return K::RenameTable;
      }
      case rwSTART: return K::StartTransaction;
      case rwCOMMIT: return K::Commit;
      case rwROLLBACK: return K::Rollback;
      case rwIF: return K::IfThenElse;
      case rwBEGIN: return K::BeginEndBlock;
      default:
        RaiseKVTError(kErrSQLReservedWordNoStatement, kMsgSQLTokenExpected,
                      {Token.Text, Token.LineNum, Token.ColumnNum});
    }
  }
  // A non-reserved first token (or RESULT) followed by := is an assignment, as in "x := 1". A
  // leading "(" starts a query expression, and anything else raises kErrSQLNoStatement.
  TToken next;
  if (Lexer.LookNextToken(next) && next.TokenType == tktAssign) return K::Assign;
  if (Token.TokenType == tktLeftParenthesis) return K::Union;
  RaiseKVTError(kErrSQLNoStatement, kMsgSQLTokenExpected,
                {Token.Text, Token.LineNum, Token.ColumnNum});
}

std::unique_ptr<TKVTSQLCommand> TKVTBaseSQLProcessor::ParseSQLCommand(TKVTLexer& Lexer,
                                                                      TToken& Token) {
  // Set before the statement is made, so that the statement sees the processor's current case
  // setting.
  FDefaultDatabaseParams.CaseInsensitive = FCaseInsensitive;
  const TKVTStatementKind kind = ClassifyCommand(Lexer, Token);
  std::unique_ptr<TKVTSQLCommand> statement = CreateStatement(kind, Lexer);
  // After classification this is the token the lexer was left on, which is the second keyword for
  // two-word commands.
  statement->Token = Token;
  statement->Parse();
  return statement;
}

// The kinds are tried in a fixed order: queries and the three data statements, then the procedural
// factory, then the definition classes. A kind that none of them makes ends in
// kErrNotSupportedYet.
std::unique_ptr<TKVTSQLCommand> TKVTBaseSQLProcessor::CreateStatement(TKVTStatementKind Kind,
                                                                      TKVTLexer& Lexer) {
  // SELECT, GET TABLES and "(": a query expression.
  if (Kind == TKVTStatementKind::Union)
    return std::make_unique<TKVTSQLUnion>(&Lexer, FDefaultDatabaseParams, LStoredFunction, false);
  // INSERT, UPDATE and DELETE.
  if (Kind == TKVTStatementKind::Insert)
    return std::make_unique<TKVTSQLInsert>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
  if (Kind == TKVTStatementKind::Update)
    return std::make_unique<TKVTSQLUpdate>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
  if (Kind == TKVTStatementKind::Delete)
    return std::make_unique<TKVTSQLDelete>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
  if (auto procedural = CreateProceduralStatement(Kind, Lexer, FDefaultDatabaseParams, LStoredFunction))
    return procedural;
  if (std::unique_ptr<TKVTSQLCommand> ddl = CreateDefinitionStatement(Kind, Lexer)) return ddl;
  RaiseNotSupportedYet(kErrNotSupportedYet);
}

std::unique_ptr<TKVTSQLCommand> TKVTBaseSQLProcessor::CreateDefinitionStatement(
    TKVTStatementKind Kind, TKVTLexer& Lexer) {
  using K = TKVTStatementKind;
  const TKVTSQLDatabaseParams& p = FDefaultDatabaseParams;
  const void* f = LStoredFunction;
  switch (Kind) {
    case K::CreateTable: return std::make_unique<TKVTDDLCreateTable>(&Lexer, p, f);
    case K::DropTable: return std::make_unique<TKVTDDLDropTable>(&Lexer, p, f);
    case K::EmptyTable: return std::make_unique<TKVTDDLEmptyTable>(&Lexer, p, f);
    case K::AlterTable: return std::make_unique<TKVTDDLAlterTable>(&Lexer, p, f);
    case K::RenameTable: return std::make_unique<TKVTDDLRenameTable>(&Lexer, p, f);
    case K::CreateIndex: return std::make_unique<TKVTDDLCreateIndex>(&Lexer, p, f);
    case K::DropIndex: return std::make_unique<TKVTDDLDropIndex>(&Lexer, p, f);
    case K::StartTransaction: return std::make_unique<TKVTStartTransaction>(&Lexer, p, f);
    case K::Commit: return std::make_unique<TKVTCommit>(&Lexer, p, f);
    case K::Rollback: return std::make_unique<TKVTRollback>(&Lexer, p, f);
    case K::CreateDatabase: return std::make_unique<TKVTCreateDatabase>(&Lexer, p, f);
    case K::DropDatabase: return std::make_unique<TKVTDropDatabase>(&Lexer, p, f);
    case K::CreateView: return std::make_unique<TKVTDDLCreateView>(&Lexer, p, f);
    case K::DropView: return std::make_unique<TKVTDDLDropView>(&Lexer, p, f);
    // Stored-function, IF, BEGIN and assignment kinds are not handled here. The null return lets
    // CreateStatement fall through to its final error.
    default: return nullptr;
  }
}

// --- the local processor ---------------------------------------------------------------

TKVTLocalSQLProcessor::TKVTLocalSQLProcessor(TKVTDataSet* Query, bool CaseIns) {
  // Statements parse sub-queries through the SQL layer's node factory.
  sql::RegisterSqlNodeFactory();
  sql::RegisterSqlViewHooks();
  FCaseInsensitive = CaseIns;
  if (Query != nullptr) {
    TKVTSQLDatabaseParams& p = FDefaultDatabaseParams;
    p.Session = Query->GetBaseSession();
    p.ParamsSet = true;
    p.InMemory = Query->InMemory();
    p.DatabaseName = Query->DatabaseName();
    p.SessionName = Query->SessionName();
    // The parameters point at the processor's own list, so the values set on the processor are the
    // ones the statements read.
    p.Params = &FSQLParams;
    p.CaseInsensitive = Query->CaseInsensitive();
  }
}

TKVTLocalSQLProcessor::~TKVTLocalSQLProcessor() { FreeQueries(); }

void TKVTLocalSQLProcessor::FreeQueries() noexcept {
  FQuery.reset();
  // Statements are freed last first; a destructor does not throw.
  while (!FQueryList.empty()) FQueryList.pop_back();
  FKeepList = false;
}

std::string TKVTLocalSQLProcessor::ParamsImage() const {
  TKVTMemoryStream stream;
  FSQLParams.SaveToStream(stream);
  // A stream with no buffer gives an empty image, which still compares equal between two runs that
  // both have no buffer.
  const auto* data = reinterpret_cast<const char*>(stream.Buffer());
  return data == nullptr ? std::string()
                         : std::string(data, static_cast<std::size_t>(stream.StreamSize()));
}

// Sets FParamsChanged so that OpenQuery's caller can see this run received new values.
void TKVTLocalSQLProcessor::UpdateParams() {
  for (auto& statement : FQueryList) statement->UpdateParams(FSQLParams);
  FParamsChanged = true;
}

TKVTCursor* TKVTLocalSQLProcessor::OpenQuery(TKVTWideStringList* TableNames) {
  // New values are found by comparing them with the last run's, so values
  // whose hashes collide still reach the kept statements.
  FParamsChanged = false;
  if (FSQLParams.Count() > 0) {
    std::string image = ParamsImage();
    // Values are handed over only on the rerun path: the statements must already have been opened
    // and kept. Example: the first run with a=1 only records the image; the second run with a=2
    // finds a different image, calls UpdateParams, and then takes RerunKept.
    if (!FNeverOpened && FKeepList && image != FLastParamsImage) UpdateParams();
    FLastParamsImage = std::move(image);
    FParamsHash = FSQLParams.GetHashValue();
  }
  FRowsAffected = 0;
  // Nothing kept (a first run, or a run without values): parse the script.
  if (FNeverOpened || !FKeepList) return RunScript(TableNames);
  return RerunKept(TableNames);
}

TKVTCursor* TKVTLocalSQLProcessor::Account(TKVTSQLCommand& Statement,
                                           TKVTWideStringList* TableNames) {
  // The sum is checked, so a total beyond 64 bits raises instead of wrapping.
  FRowsAffected = checked_add(FRowsAffected, Statement.RowsAffected);
  TKVTCursor* result = Statement.GetResultCursor();
  if (result != nullptr) result->InternalFirst();
  if (TableNames != nullptr) {
    // Only cursor statements list the tables they read. The true argument asks the list to add
    // each name once.
    if (auto* query = dynamic_cast<TKVTSQLCursorCommand*>(&Statement)) {
      for (const std::u16string& name : query->TablesRead()) TableNames->Add(name, true);
    }
  }
  return result;
}

// Only a cursor statement whose cursor does not read a temporary table gives up its cursor. Every
// other case returns null and leaves the cursor with the statement.
std::unique_ptr<TKVTCursor> TKVTLocalSQLProcessor::ResetRootAOCursorInResultDataset() {
  TKVTSQLCommand* last = LastStatement();
  auto* query = dynamic_cast<TKVTSQLCursorCommand*>(last);
  if (query == nullptr) return nullptr;
  // Copied rows live in a temporary table of the statement's own session,
  // which goes with the processor: that cursor cannot leave it.
  TKVTCursor* result = query->GetResultCursor();
  if (result == nullptr || result->IsTemporaryTable()) return nullptr;
  return query->ReleaseResultCursor();
}

// Statements that return no cursor can always be reopened from their tree.
bool TKVTLocalSQLProcessor::RerunnableFromTree(const TKVTSQLCommand& Statement) {
  // A live table's cursor handed over to the caller leaves the kept tree
  // without its source's cursor: the next run parses the script again.
  const auto* query = dynamic_cast<const TKVTSQLCursorCommand*>(&Statement);
  return query == nullptr || !query->HandedOverLiveCursor();
}

TKVTCursor* TKVTLocalSQLProcessor::RunScript(TKVTWideStringList* TableNames) {
  FreeQueries();
  const bool values = FSQLParams.Count() > 0;
  // With values every statement is kept; a prepared query without values
  // keeps its statements while each one returns rows (a query can be run
  // again from its tree), else it parses the script on every run.
  FKeepList = values || FKeepPreparedQueries;
  TKVTCursor* result = nullptr;
  std::unique_ptr<TKVTLexer> lexer;
  try {
    // The lexer lives only for this run. It is destroyed when RunScript returns or throws.
    lexer = std::make_unique<TKVTLexer>(FSqlText, &FSQLParams);
    lexer->StartSaveScript();
    while (lexer->GetNextCommand()) {
      // Frees the previous statement when it was not kept; a kept one has already been moved into
      // FQueryList.
      FQuery.reset();
      TToken token;
      if (!lexer->GetCurrentToken(token)) RaiseKVTError(kErrSQLBlankCommand, u"Blank SQL command");
      FQuery = ParseSQLCommand(*lexer, token);
      // Detached because the lexer is destroyed at the end of the run, while a kept statement
      // lives on.
      FQuery->LLex = nullptr;  // the lexer is the run's; the statement is parsed
      // Without values, keeping requires every statement to return rows. The first statement that
      // does not return rows drops the ones kept so far, and the script is parsed again next time.
      if (FKeepList && !values && dynamic_cast<TKVTSQLCursorCommand*>(FQuery.get()) == nullptr) {
        // This statement is parsed again next time, so the script is.
        FKeepList = false;
        FQueryList.clear();
      }
      // The decision is captured before execution, because RerunnableFromTree below can clear
      // FKeepList only after this statement has been pushed.
      const bool keep = FKeepList;
      FQuery->SetKeptForRerun(keep);
      lexer->StopSaveScript(false);
      lexer->StartSaveScript();
      FQuery->ExecSQL(true, FRequestLive, FReadOnly);
      // The reference stays valid after the move, because moving the unique_ptr does not move the
      // statement it owns.
      TKVTSQLCommand& statement = *FQuery;
      if (keep) FQueryList.push_back(std::move(FQuery));
      // A statement that handed over a live cursor stays in the list for this run. However,
      // FKeepList falls, so the next OpenQuery takes RunScript, and that path frees the list
      // first.
      if (!RerunnableFromTree(statement)) FKeepList = false;
      result = Account(statement, TableNames);
    }
    FNeverOpened = false;
    // When every statement was kept, FQuery has already been moved out. Otherwise it still owns
    // the last statement, and that statement's cursor stays valid until the next run.
    if (FKeepList) FQuery.reset();
  } catch (...) {
    FreeQueries();
    FNeverOpened = true;
    throw;
  }
  return result;
}

TKVTCursor* TKVTLocalSQLProcessor::RerunKept(TKVTWideStringList* TableNames) {
  TKVTCursor* result = nullptr;
  try {
    for (auto& statement : FQueryList) {
      statement->Reopen(FRequestLive, FReadOnly);
      result = Account(*statement, TableNames);
      // Reopening runs over the whole list even after one statement turns out not to be
      // rerunnable. Only the next OpenQuery parses the script again.
      if (!RerunnableFromTree(*statement)) FKeepList = false;
    }
  } catch (...) {
    FreeQueries();
    FNeverOpened = true;
    throw;
  }
  return result;
}

}  // namespace kvt
