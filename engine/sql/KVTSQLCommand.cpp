/*
 * Holds what the SQL commands share: construction from a lexer and database parameters, re-running
 * through Reopen, passing new parameter values to parameter nodes, and copying a command for
 * another session. Token helpers read from the lexer and raise errors that carry line and column.
 * ParseTableName, ParseFieldNames and ParseFieldList read the INTO target and column lists.
 * ParseTableName sets IntoMemory, DatabaseName, TableName and TableAlias, and InitTableComponent
 * later applies them to a table component.
 */
#include "engine/sql/KVTSQLCommand.h"

#include <cstring>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTCYXUtil.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/sql/KVTSelectList.h"

namespace kvt {

TKVTSQLCommand::TKVTSQLCommand(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                               const void* aStoredFunction)
    : LLex(Lexer), LStoredFunction(aStoredFunction), FDatabaseParams(aDatabaseParams) {}

// The database and session names are wiped when the command goes away.
TKVTSQLCommand::~TKVTSQLCommand() {
  WipeByteString(FDatabaseParams.DatabaseName);
  WipeByteString(FDatabaseParams.SessionName);
}

// FReopen is true only while ExecSQL runs; the catch clears it and rethrows, so a failed run does
// not leave the command marked as reopening.
void TKVTSQLCommand::Reopen(bool RequestLive, bool& ReadOnly) {
  if (FUsedUp) RaiseNilPointer(kErrSQLStatementUsedUp);
  FReopen = true;
  try {
    ExecSQL(true, RequestLive, ReadOnly);
  } catch (...) {
    FReopen = false;
    throw;
  }
  FReopen = false;
}

// Each node looks up its parameter by name CRC; a node with no matching parameter, or one that is
// not a constant node, keeps its current value.
void TKVTSQLCommand::UpdateParams(const TKVTSQLParams& SQLParams) {
  for (TKVTExprNode* node : LParamExprNodes) {
    const std::int32_t i = SQLParams.FindByNameCRC(node->ParamCRC());
    if (i < 0) continue;
    if (TKVTExprNodeConst* c = node->AsConstNode()) c->SetDataValue(*SQLParams.Items(i), true);
  }
}

std::unique_ptr<TKVTTable> TKVTSQLCommand::CreateTableObject() {
  auto table = std::make_unique<TKVTTable>(nullptr);
  InitTableComponent(*table);
  return table;
}

// Only a command of the same class is accepted; Assign copies the INTO target, database and table
// name, but not the alias.
void TKVTSQLCommand::Assign(const TKVTSQLCommand* Source) {
  if (Source == nullptr) RaiseNilPointer(kErrSQLAssignNil);
  if (std::strcmp(ClassName(), Source->ClassName()) != 0) {
    RaiseKVTError(kErrSQLAssignClass,
                  u"Error in Assign method - invalid source class. Self.ClassName = %s, "
                  u"Source.ClassName = %s",
                  {ClassName(), Source->ClassName()});
  }
  IntoMemory = Source->IntoMemory;
  IntoDatabase = Source->IntoDatabase;
  IntoTable = Source->IntoTable;
  DatabaseName = Source->DatabaseName;
  TableName = Source->TableName;
}

// When a session is given it fills the copy's database parameters, else this command's parameters
// are copied; Assign and UpdateExpressionParams run after that. Null when CreateCopy gives none.
std::unique_ptr<TKVTSQLCommand> TKVTSQLCommand::MakeCopy(TKVTBaseSession* aSession,
                                                         TKVTSQLParams* LocalParams) const {
  std::unique_ptr<TKVTSQLCommand> copy = CreateCopy();
  if (!copy) return nullptr;
  copy->LParams = LocalParams;
  if (aSession != nullptr) {
    aSession->SetDatabaseParams(copy->FDatabaseParams);
  } else {
    copy->FDatabaseParams = FDatabaseParams;
  }
  copy->Assign(this);
  copy->UpdateExpressionParams();
  return copy;
}

// --- token helpers -------------------------------------------------------------------

bool TKVTSQLCommand::GetCurrentToken() {
  if (LLex == nullptr) {
    Token.TokenType = tktNone;
    return false;
  }
  return LLex->GetCurrentToken(Token);
}

// At the end of input the token type becomes tktNone but the previous token's text is kept, so a
// later error can still quote the last token read.
bool TKVTSQLCommand::GetNextToken() {
  if (LLex == nullptr) {
    Token.TokenType = tktNone;
    return false;
  }
  const std::u16string_view text = Token.Text;
  if (LLex->GetNextToken(Token)) return true;
  Token.TokenType = tktNone;
  Token.Text = text;
  return false;
}

void TKVTSQLCommand::RaiseTokenError(std::int32_t Code, std::u16string_view Message) const {
  RaiseKVTError(Code, Message, {Token.Text, Token.LineNum, Token.ColumnNum});
}

// Reports the position of the current command's last token, because at the end of input Token's
// line and column may be stale.
void TKVTSQLCommand::RaiseUnexpectedEnd(std::int32_t Code) const {
  std::int32_t line = Token.LineNum, column = Token.ColumnNum;
  if (LLex != nullptr && !LLex->CurrentCommand().Tokens.empty()) {
    const TToken& last = LLex->CurrentCommand().Tokens.back();
    line = last.LineNum;
    column = last.ColumnNum;
  }
  RaiseKVTError(Code, kMsgSQLUnexpectedEnd, {line, column});
}

// An ErrorCode of -1 makes both the end of input and a token outside Set return false instead of
// raising; an empty Set accepts any token.
bool TKVTSQLCommand::GetNextTokenExpected(TokenSet Set, std::int32_t ErrorCode,
                                          std::u16string_view Message) {
  if (!GetNextToken()) {
    if (ErrorCode == -1) return false;
    RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  if (Set.Empty() || Set.Has(Token.TokenType)) return true;
  if (ErrorCode == -1) return false;
  RaiseTokenError(ErrorCode, Message);
}

bool TKVTSQLCommand::GetInMemory() const noexcept {
  return FDatabaseParams.ParamsSet && FDatabaseParams.InMemory;
}

std::string TKVTSQLCommand::GetDatabaseName() const {
  // An explicit DatabaseName wins; else the parameters' name is used when they are set; else the
  // empty DatabaseName is returned.
  if (!DatabaseName.empty() || !FDatabaseParams.ParamsSet) return DatabaseName;
  return FDatabaseParams.DatabaseName;
}

std::string TKVTSQLCommand::GetSessionName() const {
  return FDatabaseParams.ParamsSet ? FDatabaseParams.SessionName : std::string();
}

void TKVTSQLCommand::ParseTableName() {
  if (!kNameOrKeywordTokens.Has(Token.TokenType)) {
    RaiseTokenError(kErrSQLTableNameExpected, kMsgSQLTableNameExpected);
  }
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    GetNextTokenExpected(kNameTokens, kErrSQLMemoryTableNameExpected, kMsgSQLTableNameExpected);
  }
  TableName.assign(Token.Text);
  // For "db.t x": TableName first holds "db", then DatabaseName becomes "db", TableName "t" and
  // the alias "x". When no name follows the dot, the lexer goes back to the token after the dot.
  if (GetNextToken() && Token.TokenType == tktDot) {
    const std::int32_t dot = LLex->GetCurrentTokenNo();
    if (GetNextToken() && IsNameToken(Token)) {
      DatabaseName = utf16_to_utf8(TableName);
      TableName.assign(Token.Text);
      GetNextToken();
    } else {
      LLex->SetCurrentTokenNo(dot + 1, Token);
    }
  }
  if (IsReservedWord(Token, rwAS)) {
    GetNextTokenExpected(kNameTokens, kErrSQLTableAliasExpected,
                         u"Field pseudonym expected, but '%s' found at line %d, column %d");
    TableAlias.assign(Token.Text);
    GetNextToken();
  } else if (IsNameToken(Token)) {
    TableAlias.assign(Token.Text);
    GetNextToken();
  }
  // A session opened in memory makes the target in memory; when the target's kind matches the
  // session's and no database was named, the session's database is taken.
  if (!IntoMemory && GetInMemory()) IntoMemory = true;
  if (IntoMemory == GetInMemory() && DatabaseName.empty()) DatabaseName = GetDatabaseName();
}

void TKVTSQLCommand::ParseFieldNames(std::vector<std::u16string>& List) {
  if (!IsNameToken(Token)) {
    RaiseTokenError(kErrSQLFieldNamesFirst,
                    u"Field name expected, but '%s' found at line %d, column %d");
  }
  for (;;) {
    List.emplace_back(Token.Text);
    if (!GetNextToken() || Token.TokenType != tktComma) return;
    GetNextTokenExpected(kNameTokens, kErrSQLFieldNamesNoName, kMsgSQLUnexpectedToken);
  }
}

void TKVTSQLCommand::ParseFieldList(TKVTFields& Fields) {
  for (;;) {
    // The item's first token names the item when it is no field reference.
    const TToken first = Token;
    TKVTExpression expr(FDatabaseParams.Session, LParams);
    expr.ParseForValueExpression(*LLex);
    if (!expr.IsField()) {
      // Token is restored so that the error quotes the item's first token, not the token where
      // expression parsing stopped.
      Token = first;
      RaiseTokenError(kErrSQLFieldListNoField,
                      u"Field name expected, but '%s' found at line %d, column %d");
    }
    TKVTSelectListItem item;
    expr.GetFieldInfo(item.TableName, item.FieldName);
    Fields.Append(item);
    // GetCurrentToken is used because the expression parser has already moved past the item.
    if (!GetCurrentToken() || Token.TokenType != tktComma) return;
    GetNextTokenExpected(kNameOrKeywordTokens, kErrSQLFieldListNoName, kMsgSQLUnexpectedToken);
  }
}

// The table is in memory when the session or INTO MEMORY says so. An explicit database name is
// set, else the session's when the target is not in memory. Only a TKVTTable receives the table
// name.
void TKVTSQLCommand::InitTableComponent(TKVTDataSet& Table) {
  Table.SetInMemory(GetInMemory() || IntoMemory);
  if (!DatabaseName.empty()) {
    Table.SetDatabaseName(DatabaseName);
  } else if (!IntoMemory) {
    Table.SetDatabaseName(GetDatabaseName());
  }
  if (auto* table = dynamic_cast<TKVTTable*>(&Table)) table->SetTableName(TableName);
  Table.SetSessionName(GetSessionName());
}

}  // namespace kvt
