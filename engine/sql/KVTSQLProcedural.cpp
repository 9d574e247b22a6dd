/*
 * Implements the procedural statements: assignment with :=, BEGIN ... END blocks, IF ... THEN ...
 * ELSE, and CREATE, DROP, ALTER and EXECUTE FUNCTION. CreateProceduralStatement maps a statement
 * kind to its class. Nested statements are parsed through a short-lived TKVTBaseSQLProcessor that
 * copies the owner's database parameters, and they are detached from the lexer afterwards. Before
 * an expression is evaluated it is rebound to the statement's session, stored function and local
 * parameters. Assign rebuilds expressions and nested commands against the receiving statement's
 * own session and parameters. CREATE, DROP and EXECUTE FUNCTION require the session to be a
 * TKVTLocalSession.
 */
#include "engine/sql/KVTSQLProcedural.h"

#include <utility>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTStoredFunctions.h"
#include "engine/sql/sql_texts.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt {

namespace {

using sql_texts::kMsgTokenExpectedFound;
constexpr std::u16string_view kMsgNoSession =
    u"Error - active session does not exist. Check DatabaseName, InMemory properties of TKVTQuery "
    u"/ TKVTTable";
constexpr std::u16string_view kMsgNameExpected =
    u"Error - function name expected at line %d, column %d";
using sql_texts::kMsgInvalidTokenType;
constexpr std::u16string_view kMsgAlterType =
    u"Error - the type of ALTER FUNCTION is expected, but '%s' found at line %d, column %d";

// Overwrites a text before it is released.
void wipe(std::u16string& S) noexcept {
  for (char16_t& c : S) c = u'\xFFFF';
  S.clear();
}

// The owning stored function is held as a const void pointer; the cast restores its type and drops
// const for the expression API.
TKVTStoredFunction* function_of(const void* P) {
  return static_cast<TKVTStoredFunction*>(const_cast<void*>(P));
}

using sql_texts::type_name;

// An expression for Statement: its session, parameters, names and function.
std::unique_ptr<TKVTExpression> make_expression(TKVTSQLCommand& Statement) {
  auto e = std::make_unique<TKVTExpression>(Statement.FDatabaseParams.Session, Statement.LParams,
                                            nullptr, &Statement,
                                            function_of(Statement.LStoredFunction));
  // The database parameters hold the parameter list as const; SetParams takes it non-const.
  e->SetParams(const_cast<TKVTSQLParams*>(Statement.FDatabaseParams.Params));
  e->SetInMemory(Statement.GetInMemory());
  e->SetDatabaseName(Statement.GetDatabaseName());
  e->SetSessionName(Statement.GetSessionName());
  e->SetCaseInsensitive(Statement.FDatabaseParams.CaseInsensitive);
  return e;
}

std::unique_ptr<TKVTExpression> copy_expression(const TKVTExpression* Source,
                                                TKVTSQLCommand& Statement) {
  // A null source yields null, so an absent expression stays absent in the copy.
  if (Source == nullptr) return nullptr;
  auto e = make_expression(Statement);
  e->Assign(*Source, true);
  // After copying, the session, local parameters and function are pointed at the receiving
  // statement, not the source.
  e->SetSession(Statement.FDatabaseParams.Session);
  e->SetLocalParams(Statement.LParams);
  e->SetStoredFunction(function_of(Statement.LStoredFunction));
  return e;
}

void bind_expression(TKVTExpression* E, TKVTSQLCommand& Statement) {
  if (E == nullptr) return;
  E->SetSession(Statement.FDatabaseParams.Session);
  E->SetStoredFunction(function_of(Statement.LStoredFunction));
  E->SetLocalParams(Statement.LParams);
  // Parameters are resolved again after rebinding, so parameter nodes read the new local
  // parameters.
  E->UpdateExpressionParams();
}

// The statement's parameter nodes, when it runs with parameter values.
void collect_parameters(TKVTSQLCommand& Statement, TKVTExpression& E) {
  if (Statement.FDatabaseParams.Params != nullptr && Statement.FDatabaseParams.Params->Count() > 0) {
    E.ExtractAllParameterNodes(Statement.LParamExprNodes);
  }
}

// The processor is used only for parsing nested statements and inherits the owner's parameters and
// case sensitivity.
std::unique_ptr<TKVTBaseSQLProcessor> processor_for(const TKVTSQLCommand& Statement) {
  auto p = std::make_unique<TKVTBaseSQLProcessor>(Statement.LStoredFunction,
                                                  Statement.FDatabaseParams.Session);
  p->FDefaultDatabaseParams = Statement.FDatabaseParams;
  p->FCaseInsensitive = Statement.FDatabaseParams.CaseInsensitive;
  return p;
}

TKVTLocalSession* local_session(const TKVTSQLCommand& Statement, std::int32_t NoSession,
                                std::int32_t NotLocal) {
  TKVTBaseSession* s = Statement.FDatabaseParams.Session;
  // Both failures use the same message but different codes, which tells "no session" apart from
  // "not a local session".
  if (s == nullptr) RaiseKVTError(NoSession, kMsgNoSession);
  auto* local = dynamic_cast<TKVTLocalSession*>(s);
  if (local == nullptr) RaiseKVTError(NotLocal, kMsgNoSession);
  return local;
}

std::unique_ptr<TKVTSQLCommand> copy_command(const std::unique_ptr<TKVTSQLCommand>& Source,
                                             TKVTSQLCommand& Owner) {
  if (!Source) return nullptr;
  std::unique_ptr<TKVTSQLCommand> copy = Source->MakeCopy(Owner.FDatabaseParams.Session, Owner.LParams);
  // A copy that comes back null is raised as an error rather than stored.
  if (!copy) RaiseNilPointer(kErrSQLAssignNil);
  return copy;
}

}  // namespace

std::unique_ptr<TKVTSQLCommand> CreateProceduralStatement(TKVTStatementKind Kind, TKVTLexer& Lexer,
                                                          const TKVTSQLDatabaseParams& Params,
                                                          const void* StoredFunction) {
  using K = TKVTStatementKind;
  switch (Kind) {
    case K::Assign: return std::make_unique<TKVTSQLAssign>(&Lexer, Params, StoredFunction);
    case K::BeginEndBlock:
      return std::make_unique<TKVTRSQLBeginEndCommandsBlock>(&Lexer, Params, StoredFunction);
    case K::IfThenElse: return std::make_unique<TKVTSQLIfThenElse>(&Lexer, Params, StoredFunction);
    case K::CreateStoredFunction:
      return std::make_unique<TKVTCreateStoredFunction>(&Lexer, Params, StoredFunction);
    case K::DropStoredFunction:
      return std::make_unique<TKVTDropStoredFunction>(&Lexer, Params, StoredFunction);
    case K::AlterStoredFunction:
      return std::make_unique<TKVTAlterStoredFunction>(&Lexer, Params, StoredFunction);
    case K::ExecuteStoredFunction:
      return std::make_unique<TKVTExecuteStoredFunction>(&Lexer, Params, StoredFunction);
    // Other kinds return null; they are not procedural statements.
    default: return nullptr;
  }
}

// --- blocks ---------------------------------------------------------------------------------

void ParseCommandsBlock(TKVTBaseSQLProcessor& Processor, TKVTLexer& Lexer, TToken& Token,
                        std::vector<std::unique_ptr<TKVTSQLCommand>>& Commands) {
  // depth counts BEGIN minus END. For "BEGIN x := 1 END", BEGIN raises it to 1, the statement
  // leaves it at 1, END drops it to 0 and the loop returns. Called on a token other than BEGIN,
  // the loop parses one statement and returns.
  std::int32_t depth = 0;
  for (;;) {
    bool on_token;
    if (IsReservedWord(Token, rwBEGIN) || IsReservedWord(Token, rwEND)) {
      depth += IsReservedWord(Token, rwBEGIN) ? 1 : -1;
      on_token = Lexer.GetNextToken(Token);
    } else {
      Commands.push_back(ParseBlockStatement(Processor, Lexer, Token, kErrBlockStatement));
      // The statement leaves the lexer after itself.
      const TToken last = Token;
      on_token = Lexer.GetCurrentToken(Token);
      // When the statement used up the current command, the last token is kept so errors have a
      // position.
      if (!on_token) Token = last;
    }
    if (depth <= 0) return;
    // The block continues in the lexer's next command; when there is none, the block is unclosed
    // and the error reports the last token's position.
    if (!on_token) {
      const TToken last = Token;
      if (!Lexer.GetNextCommand() || !Lexer.GetCurrentToken(Token)) {
        RaiseKVTError(kErrBlockEnd, kMsgSQLUnexpectedEnd, {last.LineNum, last.ColumnNum});
      }
    }
  }
}

std::unique_ptr<TKVTSQLCommand> ParseBlockStatement(TKVTBaseSQLProcessor& Processor,
                                                    TKVTLexer& Lexer, TToken& Token,
                                                    std::int32_t ErrorCode) {
  std::unique_ptr<TKVTSQLCommand> command = Processor.ParseSQLCommand(Lexer, Token);
  if (!command) {
    RaiseKVTError(ErrorCode,
                  u"Error - cannot parse SQL command, token = '%s', line = %d, column = %d",
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  // The nested command keeps no lexer pointer once it is parsed; the lexer belongs to the
  // enclosing parse.
  command->LLex = nullptr;
  return command;
}

// --- := ---------------------------------------------------------------------------------------

TKVTSQLAssign::~TKVTSQLAssign() = default;

void TKVTSQLAssign::Parse() {
  if (!GetCurrentToken()) RaiseUnexpectedEnd(kErrAssignEnd);
  // The target must be a string token or the reserved word RESULT.
  if (Token.TokenType != tktString && !IsReservedWord(Token, rwRESULT)) {
    RaiseKVTError(kErrAssignTarget,
                  u"Error - variable name expected, but '%s' found at line %d, column %d",
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  const std::u16string name(Token.Text);
  FExpression = make_expression(*this);
  TKVTStoredFunction* function = function_of(LStoredFunction);
  // A variable name is checked before the function's parameters, so a variable wins over a
  // parameter with the same name. A parameter is bound by its index. Any other name is refused.
  if (IsVariableName(name)) {
    FVariable = std::make_unique<TKVTExprNodeVariable>(FExpression.get(), name, nullptr, -1);
  } else if (function != nullptr && function->GetParamIndex(name) >= 0) {
    FVariable = std::make_unique<TKVTExprNodeVariable>(FExpression.get(), name, function,
                                                       function->GetParamIndex(name));
  } else {
    RaiseKVTError(kErrAssignNotDefined, u"Error - variable '%s' is not defined in this function",
                  {name});
  }
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrAssignNoOperator);
  if (Token.TokenType != tktAssign) {
    RaiseKVTError(kErrAssignOperator, kMsgTokenExpectedFound,
                  {u":=", Token.Text, Token.LineNum, Token.ColumnNum});
  }
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrAssignNoValue);
  FExpression->ParseForValueExpression(*LLex);
  collect_parameters(*this, *FExpression);
}

void TKVTSQLAssign::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
  // A statement whose target or expression was never set up cannot run.
  if (!FExpression || !FVariable) RaiseNilPointer(kErrSQLStatementUsedUp);
  bind_expression(FExpression.get(), *this);
  const TKVTVariant* value = FExpression->GetValue(true);
  TKVTVariant* target = FVariable->GetDataValue();
  // No value sets the target to null of unknown type. When the value is the target itself, the
  // self-assignment is skipped.
  if (value == nullptr) {
    target->SetNull(bftUnknown);
  } else if (value != target) {
    target->Assign(value, true, false);
  }
}

void TKVTSQLAssign::UpdateExpressionParams() { bind_expression(FExpression.get(), *this); }

void TKVTSQLAssign::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto* s = static_cast<const TKVTSQLAssign*>(Source);
  FExpression = copy_expression(s->FExpression.get(), *this);
  // The variable is copied against the new expression, so it refers to the copy's expression tree.
  FVariable = s->FVariable ? s->FVariable->MakeCopy(FExpression.get()) : nullptr;
}

// --- BEGIN ... END -------------------------------------------------------------------------------

TKVTRSQLBeginEndCommandsBlock::~TKVTRSQLBeginEndCommandsBlock() {
  while (!FCommands.empty()) FCommands.pop_back();
}

void TKVTRSQLBeginEndCommandsBlock::Parse() {
  // The caller must leave Token on BEGIN; no token is read before the check.
  if (!IsReservedWord(Token, rwBEGIN)) {
    RaiseKVTError(kErrBlockBegin, kMsgTokenExpectedFound,
                  {u"BEGIN", Token.Text, Token.LineNum, Token.ColumnNum});
  }
  auto processor = processor_for(*this);
  ParseCommandsBlock(*processor, *LLex, Token, FCommands);
}

void TKVTRSQLBeginEndCommandsBlock::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
  for (const auto& command : FCommands) {
    // A null entry in the block is raised as an error instead of being skipped.
    if (!command) RaiseNilPointer(kErrBlockNil);
    command->ExecSQL(IsRoot, RequestLive, ReadOnly);
    // The block's count is the sum of its commands' counts.
    RowsAffected += command->RowsAffected;
  }
}

void TKVTRSQLBeginEndCommandsBlock::UpdateParams(const TKVTSQLParams& SQLParams) {
  for (const auto& command : FCommands) command->UpdateParams(SQLParams);
}

void TKVTRSQLBeginEndCommandsBlock::UpdateExpressionParams() {
  for (const auto& command : FCommands) {
    // Nested commands share the block's local parameters before rebinding.
    command->LParams = LParams;
    command->UpdateExpressionParams();
  }
}

void TKVTRSQLBeginEndCommandsBlock::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto* s = static_cast<const TKVTRSQLBeginEndCommandsBlock*>(Source);
  FCommands.clear();
  for (const auto& command : s->FCommands) FCommands.push_back(copy_command(command, *this));
}

// --- IF ... THEN ... ELSE ---------------------------------------------------------------------

TKVTSQLIfThenElse::~TKVTSQLIfThenElse() = default;

void TKVTSQLIfThenElse::Parse() {
  if (!GetCurrentToken()) RaiseUnexpectedEnd(kErrIfEnd);
  if (!IsReservedWord(Token, rwIF)) {
    RaiseKVTError(kErrIfExpected, kMsgTokenExpectedFound,
                  {u"IF", Token.Text, Token.LineNum, Token.ColumnNum});
  }
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrIfNoCondition);
  FIfCondition = make_expression(*this);
  FIfCondition->ParseForBooleanExpression(*LLex);
  collect_parameters(*this, *FIfCondition);
  // If the condition used up the command, the last token is kept so that the THEN error has a
  // position.
  const TToken last = Token;
  if (!GetCurrentToken()) Token = last;
  if (!IsReservedWord(Token, rwTHEN)) {
    RaiseKVTError(kErrIfThenExpected, kMsgTokenExpectedFound,
                  {u"THEN", Token.Text, Token.LineNum, Token.ColumnNum});
  }
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrIfNoThen);
  auto processor = processor_for(*this);
  FThenCommand = processor->ParseSQLCommand(*LLex, Token);
  FThenCommand->LLex = nullptr;
  // ELSE is optional and is looked for only on the token left after the THEN command.
  if (GetCurrentToken() && IsReservedWord(Token, rwELSE)) {
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrIfNoElse);
    FElseCommand = processor->ParseSQLCommand(*LLex, Token);
    FElseCommand->LLex = nullptr;
  }
}

void TKVTSQLIfThenElse::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
  if (!FIfCondition) RaiseNilPointer(kErrIfNilCondition);
  bind_expression(FIfCondition.get(), *this);
  // A false condition with no ELSE runs nothing and leaves RowsAffected as it was.
  if (FIfCondition->GetResult()) {
    if (!FThenCommand) RaiseNilPointer(kErrIfNilThen);
    FThenCommand->ExecSQL(IsRoot, RequestLive, ReadOnly);
    RowsAffected = FThenCommand->RowsAffected;
  } else if (FElseCommand) {
    FElseCommand->ExecSQL(IsRoot, RequestLive, ReadOnly);
    RowsAffected = FElseCommand->RowsAffected;
  }
}

void TKVTSQLIfThenElse::UpdateParams(const TKVTSQLParams& SQLParams) {
  TKVTSQLCommand::UpdateParams(SQLParams);
  if (FThenCommand) FThenCommand->UpdateParams(SQLParams);
  if (FElseCommand) FElseCommand->UpdateParams(SQLParams);
}

void TKVTSQLIfThenElse::UpdateExpressionParams() {
  bind_expression(FIfCondition.get(), *this);
  // Only the branches that exist are rebound; ELSE may be null.
  for (TKVTSQLCommand* c : {FThenCommand.get(), FElseCommand.get()}) {
    if (c == nullptr) continue;
    c->LParams = LParams;
    c->UpdateExpressionParams();
  }
}

void TKVTSQLIfThenElse::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto* s = static_cast<const TKVTSQLIfThenElse*>(Source);
  FIfCondition = copy_expression(s->FIfCondition.get(), *this);
  FThenCommand = copy_command(s->FThenCommand, *this);
  FElseCommand = copy_command(s->FElseCommand, *this);
}

// --- CREATE FUNCTION -------------------------------------------------------------------------

TKVTCreateStoredFunction::~TKVTCreateStoredFunction() { wipe(FSQLScript); }

void TKVTCreateStoredFunction::Parse() {
  TKVTLocalSession* session =
      local_session(*this, kErrCreateFunctionNoSession, kErrCreateFunctionNotLocal);
  // The session parses the definition into LCreateStoredFunction and the script text into
  // FSQLScript.
  session->ParseStoredFunction(*LLex, Token, LCreateStoredFunction, FSQLScript);
}

void TKVTCreateStoredFunction::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
  TKVTLocalSession* session =
      local_session(*this, kErrCreateFunctionRunNoSession, kErrCreateFunctionRunNotLocal);
  // The parsed function is moved into the session by the first run, so a second run finds it
  // empty.
  if (!LCreateStoredFunction) {
    RaiseKVTError(kErrCreateFunctionUsedUp,
                  u"Error - this CREATE FUNCTION statement has already created its function; "
                  u"prepare the statement again to run it once more");
  }
  session->CreateStoredFunction(std::move(LCreateStoredFunction), FSQLScript);
  // The script is wiped once the function has been created.
  wipe(FSQLScript);
}

void TKVTCreateStoredFunction::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  // Only the script text is copied here.
  FSQLScript = static_cast<const TKVTCreateStoredFunction*>(Source)->FSQLScript;
}

// --- DROP FUNCTION ----------------------------------------------------------------------------

void TKVTDropStoredFunction::Parse() {
  // Parse starts one token before the name and steps onto it.
  if (!GetNextToken()) {
    RaiseKVTError(kErrDropFunctionNoName, kMsgNameExpected, {Token.LineNum, Token.ColumnNum});
  }
  if (!IsNameToken(Token)) {
    RaiseKVTError(kErrDropFunctionInvalidName, kMsgInvalidTokenType,
                  {type_name(Token), Token.Text, Token.LineNum, Token.ColumnNum});
  }
  FFunctionName = Token.Text;
  // The lexer is stepped past the name, leaving it after the statement.
  GetNextToken();
}

void TKVTDropStoredFunction::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
  local_session(*this, kErrDropFunctionNoSession, kErrDropFunctionNotLocal)
      ->DropStoredFunction(FFunctionName);
}

void TKVTDropStoredFunction::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  FFunctionName = static_cast<const TKVTDropStoredFunction*>(Source)->FFunctionName;
}

// --- ALTER FUNCTION ---------------------------------------------------------------------------

void TKVTAlterStoredFunction::Parse() {
  if (!GetNextToken()) {
    RaiseKVTError(kErrAlterFunctionNoName, kMsgNameExpected, {Token.LineNum, Token.ColumnNum});
  }
  if (!IsNameToken(Token)) {
    RaiseKVTError(kErrAlterFunctionInvalidName, kMsgInvalidTokenType,
                  {type_name(Token), Token.Text, Token.LineNum, Token.ColumnNum});
  }
  FFunctionName = Token.Text;
  if (!GetNextToken()) {
    RaiseKVTError(kErrAlterFunctionNoType,
                  u"Error - the type of ALTER FUNCTION is expected at line %d, column %d",
                  {Token.LineNum, Token.ColumnNum});
  }
  constexpr std::u16string_view kMsgScript =
      u"Error - new function script in ALTER FUNCTION is expected, but '%s' found at line %d, "
      u"column %d";
  // A quoted script right after the name is read as MODIFY with no keyword.
  if (IsQuotedToken(Token)) {
    FAlterType = TAlterType::atModifyFunction;
    FNewScript = Token.Text;
  } else if (IsReservedWord(Token, rwMODIFY)) {
    if (!GetNextToken()) RaiseTokenError(kErrAlterFunctionNoScript, kMsgScript);
    if (!IsQuotedToken(Token)) RaiseTokenError(kErrAlterFunctionScriptNotQuoted, kMsgScript);
    FAlterType = TAlterType::atModifyFunction;
    FNewScript = Token.Text;
  } else if (IsReservedWord(Token, rwRENAME)) {
    if (!GetNextToken() || !IsReservedWord(Token, rwTO)) {
      RaiseTokenError(kErrAlterFunctionNoTo, kMsgAlterType);
    }
    if (!GetNextToken() || !IsNameToken(Token)) {
      RaiseTokenError(kErrAlterFunctionNewName,
                      u"Error - new function name in ALTER FUNCTION is expected, but '%s' found "
                      u"at line %d, column %d");
    }
    FAlterType = TAlterType::atRenameFunction;
    FNewFunctionName = Token.Text;
  } else if (Token.TokenType == tktReservedWord) {
    RaiseTokenError(kErrAlterFunctionReservedWord, kMsgAlterType);
  } else {
    RaiseTokenError(kErrAlterFunctionOtherToken, kMsgAlterType);
  }
  // The position is kept for the "not parsed" error raised at run time.
  FErrLine = Token.LineNum;
  FErrColumn = Token.ColumnNum;
  GetNextToken();
}

void TKVTAlterStoredFunction::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
  // ALTER needs a session, but not specifically a local one.
  TKVTBaseSession* session = FDatabaseParams.Session;
  if (session == nullptr) RaiseNilPointer(kErrAlterFunctionNoSession);
  switch (FAlterType) {
    case TAlterType::atModifyFunction:
      session->AlterStoredFunction(FFunctionName, FNewScript);
      break;
    case TAlterType::atRenameFunction:
      session->AlterStoredFunctionRename(FFunctionName, FNewFunctionName);
      break;
    // This branch is reached when Parse never set FAlterType.
    default:
      RaiseKVTError(kErrAlterFunctionNotParsed,
                    u"Error - error in ALTER FUNCTION, the type is not parsed at line %d, column %d",
                    {FErrLine, FErrColumn});
  }
}

void TKVTAlterStoredFunction::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto* s = static_cast<const TKVTAlterStoredFunction*>(Source);
  FFunctionName = s->FFunctionName;
  FNewScript = s->FNewScript;
  FNewFunctionName = s->FNewFunctionName;
  FAlterType = s->FAlterType;
  FErrLine = s->FErrLine;
  FErrColumn = s->FErrColumn;
}

// --- EXECUTE FUNCTION -------------------------------------------------------------------------

TKVTExecuteStoredFunction::~TKVTExecuteStoredFunction() = default;

void TKVTExecuteStoredFunction::Parse() {
  if (!GetNextToken()) {
    RaiseKVTError(kErrExecuteFunctionNoName, kMsgNameExpected, {Token.LineNum, Token.ColumnNum});
  }
  if (!IsNameToken(Token)) {
    RaiseKVTError(kErrExecuteFunctionInvalidName, kMsgInvalidTokenType,
                  {type_name(Token), Token.Text, Token.LineNum, Token.ColumnNum});
  }
  // The session is needed while parsing, because it parses the call's arguments.
  auto* session = dynamic_cast<TKVTLocalSession*>(FDatabaseParams.Session);
  if (session == nullptr) {
    RaiseKVTError(kErrExecuteFunctionNoSession,
                  u"Error - cannot execute function as current SQL processor has no default "
                  u"session. Check SQL script and database settings of TKVTQuery. Token = '%s', "
                  u"line = %d, column = %d",
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  const TToken name = Token;
  // A function found by FindFunctionBeingDefined has its arguments parsed against that definition;
  // otherwise the session looks the function up and parses them.
  TKVTStoredFunction* function = FindFunctionBeingDefined(Token.Text);
  if (function != nullptr) {
    FParams = ParseCallArguments(session, *LLex, *function, Token, function_of(LStoredFunction),
                                 nullptr);
  } else {
    function = session->ParseStoredFunctionParams(*LLex, function_of(LStoredFunction), Token, FParams);
  }
  if (function == nullptr) {
    RaiseKVTError(kErrExecuteFunctionNotFound,
                  u"Error - cannot execute function as its call was not parsed correctly. Check "
                  u"function name and parameters. Token = '%s', line = %d, column = %d",
                  {name.Text, name.LineNum, name.ColumnNum});
  }
  // The function's own name is stored, and the run looks the function up by that name again.
  FFunctionName = function->FunctionName();
}

void TKVTExecuteStoredFunction::ExecSQL(bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
  TKVTBaseSession* session = FDatabaseParams.Session;
  if (session == nullptr || FFunctionName.empty()) RaiseNilPointer(kErrExecuteFunctionNil);
  // The lookup is repeated at run time, so a function dropped after parsing fails here.
  TKVTStoredFunction* function = session->GetStoredFunctionByName(FFunctionName);
  if (function == nullptr) RaiseKVTError(kErrSFCallNotFound, kMsgSFCannotFind, {FFunctionName});
  // EXECUTE runs procedures: a result would have nowhere to go.
  if (function->ResultType() != bftUnknown) RaiseNilPointer(kErrSFNoResultValue);
  TKVTSQLParams values;
  if (FParams) {
    // One empty value is created per argument, and BindCallArguments fills them.
    for (std::int32_t i = 0; i < FParams->Count(); ++i) values.AddCreated();
    BindCallArguments(FParams.get(), LParams, &values);
  }
  TKVTVariant unused;
  // A false return is reported with the same error as a function that was not found.
  if (!session->ExecuteStoredFunction(FFunctionName, unused, &values)) {
    RaiseKVTError(kErrSFCallNotFound, kMsgSFCannotFind, {FFunctionName});
  }
}

void TKVTExecuteStoredFunction::UpdateExpressionParams() {
  if (!FParams) return;
  // Each argument expression is rebound to this statement.
  for (std::int32_t i = 0; i < FParams->Count(); ++i) bind_expression(FParams->Items(i), *this);
}

void TKVTExecuteStoredFunction::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto* s = static_cast<const TKVTExecuteStoredFunction*>(Source);
  FFunctionName = s->FFunctionName;
  if (s->FParams) {
    // The arguments are copied into a fresh list owned by this statement.
    FParams = std::make_unique<TKVTExpressions>();
    FParams->Assign(s->FParams.get());
  } else {
    FParams.reset();
  }
}

}  // namespace kvt
