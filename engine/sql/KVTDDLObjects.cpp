/*
 * Parses and runs the index, transaction, database and view statements, plus the token-to-text and
 * list-freeing helpers they use. Each Parse walks the statement's tokens with GetNextToken or
 * GetNextTokenExpected and raises a coded error at the first token that does not fit. It stores
 * what it reads in the statement's fields, and ExecSQL later acts on those fields alone. A copy of
 * a statement is made in two steps: CreateCopy builds a new command of the same class with the
 * same database params and stored-function reference, then Assign copies the parsed fields from
 * the source.
 */
#include "engine/sql/KVTDDLObjects.h"

#include <charconv>
#include <string>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTCYXUtil.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/sql_view_hooks.h"
#include "platform/core/utf.h"

namespace kvt {

namespace {

// The arguments are the expected text, the found token's text, and the token's line and column.
constexpr std::u16string_view kMsgObjTokenExpected =
    u"Token '%s' expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgDatabaseNameExpected =
    u"Error - database name or MEMORY keyword expected, but '%s' found at line %d, column %d";

// Never returns: it formats kMsgObjTokenExpected with the current token's text and position and
// raises Code.
[[noreturn]] void raise_object_expected(const TKVTSQLCommand& C, std::int32_t Code,
                                        std::u16string_view Expected) {
  RaiseKVTError(Code, kMsgObjTokenExpected,
                {Expected, C.Token.Text, C.Token.LineNum, C.Token.ColumnNum});
}

// Raises a nil-pointer error with the caller's Code when the statement has no session, so callers
// can use the reference directly.
TKVTBaseSession& statement_session(const TKVTSQLCommand& C, std::int32_t Code) {
  if (C.FDatabaseParams.Session == nullptr) RaiseNilPointer(Code);
  return *C.FDatabaseParams.Session;
}

// Wraps Text in Open and Close and doubles every Close inside it. Occurrences of Open are left as
// they are. Example with '[' and ']': a]b becomes [a]]b]. With '"' on both sides, say "hi" becomes
// "say ""hi""".
std::u16string doubled_inside(std::u16string_view Text, char16_t Open, char16_t Close) {
  std::u16string out(1, Open);
  for (char16_t ch : Text) {
    out += ch;
    if (ch == Close) out += ch;
  }
  out += Close;
  return out;
}

// Refreshes the table's index definitions with Update, then searches them by name. Returns true
// when IndexOf finds the index (a non-negative position).
bool index_listed(TKVTTable& Table, std::u16string_view Name) {
  Table.GetIndexDefs().Update();
  return Table.GetIndexDefs().IndexOf(Name) >= 0;
}

}  // namespace

// Only the quoted, bracketed, back-quoted and parameter token types are re-wrapped; every other
// token's text is returned unchanged. Example: a parameter token with text p becomes :`p`.
std::u16string TokenToSQLText(const TToken& Token) {
  switch (Token.TokenType) {
    case tktQuotedString: return doubled_inside(Token.Text, u'"', u'"');
    case tktBracketedString: return doubled_inside(Token.Text, u'[', u']');
    case tktBackQuotedString: return doubled_inside(Token.Text, u'`', u'`');
    case tktParameter: return u":" + doubled_inside(Token.Text, u'`', u'`');
    default: return std::u16string(Token.Text);
  }
}

// Each reset runs inside its own try, so an exception while freeing one entry does not stop the
// entries after it.
void FreeListObjects(std::vector<std::unique_ptr<TKVTSQLCommand>>& List) noexcept {
  for (auto& item : List) {
    try {
      item.reset();
    } catch (...) {
      // The next one is freed all the same.
    }
  }
}

// --- CREATE INDEX and DROP INDEX ---------------------------------------------------------

void TKVTDDLCreateIndex::Parse() {
  // Unlike the other parsers, this one starts on the current token, which must be UNIQUE or INDEX.
  if (!GetCurrentToken()) RaiseKVTError(kErrIndexBlank, u"Blank SQL command");
  constexpr std::u16string_view index_text =
      u"'INDEX' keyword expected, but '%s' found at line %d, column %d";
  if (IsReservedWord(Token, rwUNIQUE)) {
    Unique = true;
    GetNextTokenExpected(kKeywordTokens, kErrIndexUniqueWord, index_text);
  }
  if (!IsReservedWord(Token, rwINDEX)) RaiseTokenError(kErrIndexWord, index_text);
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  // IF NOT EXISTS: each word is fetched and checked on its own, with its own error codes for a
  // wrong token type and for a wrong word.
  if (IsReservedWord(Token, rwIF)) {
    constexpr std::u16string_view not_text =
        u"'NOT' keyword expected, but '%s' found at line %d, column %d";
    constexpr std::u16string_view exists_text =
        u"'EXISTS' keyword expected, but '%s' found at line %d, column %d";
    GetNextTokenExpected(kKeywordTokens, kErrIndexNotWord, not_text);
    if (!IsReservedWord(Token, rwNOT)) RaiseTokenError(kErrIndexNot, not_text);
    GetNextTokenExpected(kKeywordTokens, kErrIndexExistsWord, exists_text);
    if (!IsReservedWord(Token, rwEXISTS)) RaiseTokenError(kErrIndexExists, exists_text);
    IfNotExists = true;
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  // The index name may be a name token or a keyword token.
  if (!kNameOrKeywordTokens.Has(Token.TokenType))
    RaiseTokenError(kErrIndexName, u"index name expected, but '%s' found at line %d, column %d");
  IndexName.assign(Token.Text);
  constexpr std::u16string_view on_text =
      u"'ON' keyword expected, but '%s' found at line %d, column %d";
  GetNextTokenExpected(kKeywordTokens, kErrIndexOnWord, on_text);
  if (!IsReservedWord(Token, rwON)) RaiseTokenError(kErrIndexOn, on_text);
  GetNextTokenExpected(kNameOrKeywordTokens, kErrIndexTable, kMsgSQLTableNameExpected);
  // MEMORY before the table name marks an in-memory table; the table name is the token that
  // follows it.
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    GetNextTokenExpected(kNameOrKeywordTokens, kErrIndexMemoryTable, kMsgSQLTableNameExpected);
    // MEMORY in an in-memory statement names its own database's table.
    if (GetInMemory()) DatabaseName = GetDatabaseName();
  }
  TableName.assign(Token.Text);
  GetNextTokenExpected(TokenSet{tktLeftParenthesis}, kErrIndexParen,
                       u"'(' symbol expected, but '%s' found at line %d, column %d");
  // Each pass reads one column name, then its modifiers up to a comma or ')'. Other words between
  // them are skipped, and a later modifier overrides an earlier one: a DESC ASC ends with desc
  // false.
  for (;;) {
    GetNextTokenExpected(kNameOrKeywordTokens, kErrIndexField,
                         u"Field name expected, but '%s' found at line %d, column %d");
    TKVTIndexField field;
    field.FieldName.assign(Token.Text);
    for (;;) {
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
      if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis) break;
      if (IsReservedWord(Token, rwASC)) field.desc = false;
      else if (IsReservedWord(Token, rwDESC)) field.desc = true;
      else if (IsReservedWord(Token, rwCASE)) field.nocase = false;
      else if (IsReservedWord(Token, rwNOCASE)) field.nocase = true;
    }
    // The field is stored before the ')' test, so the last column of the list is kept.
    KVTIndexFields.push_back(field);
    if (Token.TokenType == tktRightParenthesis) break;
  }
  // Nothing may follow the column list.
  if (GetNextToken()) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
}

// Builds three semicolon-separated lists: every column, the DESC columns only, and the NOCASE
// columns only. Example: (a DESC, b NOCASE, c) gives fields "a;b;c", desc "a" and nocase "b".
void TKVTDDLCreateIndex::ExecSQL(bool, bool, bool&) {
  std::u16string fields, desc, nocase;
  for (const TKVTIndexField& f : KVTIndexFields) {
    auto join = [&f](std::u16string& Text) {
      if (!Text.empty()) Text += u';';
      Text += f.FieldName;
    };
    join(fields);
    if (f.desc) join(desc);
    if (f.nocase) join(nocase);
  }
  std::unique_ptr<TKVTTable> table = CreateTableObject();
  table->SetExclusive(true);
  table->Open();
  // With IF NOT EXISTS, an index already listed under the same name makes this a no-op. Without
  // it, AddIndex is always called.
  if (!(IfNotExists && index_listed(*table, IndexName)))
    table->AddIndex(IndexName, fields, Unique ? dbf::ixUnique : dbf::IndexOptions{0}, desc, nocase);
  table->Close();
}

// The copy carries no parsed fields; Assign fills them in.
std::unique_ptr<TKVTSQLCommand> TKVTDDLCreateIndex::CreateCopy() const {
  return std::make_unique<TKVTDDLCreateIndex>(nullptr, FDatabaseParams, LStoredFunction);
}

// The static_cast requires Source to be a TKVTDDLCreateIndex.
void TKVTDDLCreateIndex::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto& s = static_cast<const TKVTDDLCreateIndex&>(*Source);
  Unique = s.Unique;
  IfNotExists = s.IfNotExists;
  IndexName = s.IndexName;
  KVTIndexFields = s.KVTIndexFields;
  IntoMemory = s.IntoMemory;
}

// Accepts [IF EXISTS] [MEMORY] table.index and nothing after it. It starts with GetNextToken, so
// the current token is the word before.
void TKVTDDLDropIndex::Parse() {
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrDropIndexEnd);
  if (IsReservedWord(Token, rwIF)) {
    constexpr std::u16string_view exists_text =
        u"'EXISTS' keyword expected, but '%s' found at line %d, column %d";
    GetNextTokenExpected(kKeywordTokens, kErrDropIndexExistsWord, exists_text);
    if (!IsReservedWord(Token, rwEXISTS)) RaiseTokenError(kErrDropIndexExists, exists_text);
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrDropIndexExistsEnd);
    IfExists = true;
  }
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    GetNextTokenExpected(kNameOrKeywordTokens, kErrDropIndexMemoryTable, kMsgSQLTableNameExpected);
    if (GetInMemory()) DatabaseName = GetDatabaseName();
  }
  TableName.assign(Token.Text);
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrDropIndexNoDot);
  // A dot must separate the table name from the index name.
  if (Token.TokenType != tktDot) raise_object_expected(*this, kErrDropIndexDot, u".");
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrDropIndexNoName);
  IndexName.assign(Token.Text);
  if (GetNextToken()) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
}

void TKVTDDLDropIndex::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TKVTTable> table = CreateTableObject();
  table->SetExclusive(true);
  table->Open();
  // DeleteIndex is skipped only when IF EXISTS was given and the index is not listed. In every
  // other case it is called.
  if (!(IfExists && !index_listed(*table, IndexName))) table->DeleteIndex(IndexName);
  table->Close();
}

std::unique_ptr<TKVTSQLCommand> TKVTDDLDropIndex::CreateCopy() const {
  return std::make_unique<TKVTDDLDropIndex>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTDDLDropIndex::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto& s = static_cast<const TKVTDDLDropIndex&>(*Source);
  IfExists = s.IfExists;
  IndexName = s.IndexName;
  IntoMemory = s.IntoMemory;
}

// --- transactions ------------------------------------------------------------------------

void TKVTStartTransaction::Parse() {
  // Exactly one token, TRANSACTION, must follow, with nothing after it.
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrStartEnd);
  if (!IsReservedWord(Token, rwTRANSACTION))
    RaiseTokenError(kErrStartWord, u"SQL token expected, but '%s' found at line %d, column %d");
  if (GetNextToken()) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
}

void TKVTStartTransaction::ExecSQL(bool, bool, bool&) {
  statement_session(*this, kErrTransactionNoSession).StartTransaction();
}

std::unique_ptr<TKVTSQLCommand> TKVTStartTransaction::CreateCopy() const {
  return std::make_unique<TKVTStartTransaction>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTCommit::Parse() {
  // Only FLUSH is recognised. It sets the flag that Commit receives.
  if (GetNextToken() && IsReservedWord(Token, rwFLUSH)) FFlushFileBuffers = true;
}

void TKVTCommit::ExecSQL(bool, bool, bool&) {
  statement_session(*this, kErrTransactionNoSession).Commit(FFlushFileBuffers);
}

std::unique_ptr<TKVTSQLCommand> TKVTCommit::CreateCopy() const {
  return std::make_unique<TKVTCommit>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTCommit::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  FFlushFileBuffers = static_cast<const TKVTCommit&>(*Source).FFlushFileBuffers;
}

void TKVTRollback::ExecSQL(bool, bool, bool&) {
  statement_session(*this, kErrTransactionNoSession).Rollback();
}

std::unique_ptr<TKVTSQLCommand> TKVTRollback::CreateCopy() const {
  return std::make_unique<TKVTRollback>(nullptr, FDatabaseParams, LStoredFunction);
}

// --- CREATE DATABASE and DROP DATABASE ---------------------------------------------------

TKVTDatabaseManagement::~TKVTDatabaseManagement() { WipeByteString(FPassword); }

// The password is copied along with the other fields, and both the source and the copy wipe their
// own password when destroyed.
void TKVTDatabaseManagement::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCommand::Assign(Source);
  const auto& s = static_cast<const TKVTDatabaseManagement&>(*Source);
  FInMemory = s.FInMemory;
  FDatabaseName = s.FDatabaseName;
  FDatabaseFileName = s.FDatabaseFileName;
  FDatabaseFileNameUnicode = s.FDatabaseFileNameUnicode;
  FMaxSessionsCount = s.FMaxSessionsCount;
  FPageSize = s.FPageSize;
  FPassword = s.FPassword;
}

// The error codes are parameters, so CREATE and DROP share this grammar but report their own
// numbers. WithOptions enables PAGESIZE and MAXSESSIONSCOUNT.
void TKVTDatabaseManagement::ParseDatabase(bool WithOptions, std::int32_t BlankCode,
                                           std::int32_t FileCode, std::int32_t FileNameCode,
                                           std::int32_t MemoryNameCode, std::int32_t WordCode) {
  if (!GetNextToken()) RaiseKVTError(BlankCode, u"Blank SQL command");
  if (!kNameOrKeywordTokens.Has(Token.TokenType)) RaiseTokenError(FileCode, kMsgDatabaseNameExpected);
  if (IsReservedWord(Token, rwFILE)) {
    FInMemory = false;
    GetNextTokenExpected(kNameOrKeywordTokens, FileNameCode, kMsgDatabaseNameExpected);
    // The file name is converted to UTF-8 and also serves as the database name.
    FDatabaseFileName = plat::utf16_to_utf8(Token.Text);
    FDatabaseName = FDatabaseFileName;
    while (GetNextToken() && Token.TokenType == tktReservedWord) {
      if (!WithOptions) break;
      std::int32_t* target = nullptr;
      if (IsReservedWord(Token, rwPAGESIZE)) target = &FPageSize;
      else if (IsReservedWord(Token, rwMAXSESSIONSCOUNT)) target = &FMaxSessionsCount;
      if (target == nullptr) continue;
      if (!GetNextToken()) break;
      // An option value must be an integer token that parses completely into 32 bits. Example:
      // PAGESIZE 4096 stores 4096, while a value too large for the type leaves the field
      // unchanged.
      if (Token.TokenType != tktInt) continue;  // a word leaves the value as it was
      const std::string text = plat::utf16_to_utf8(Token.Text);
      std::int32_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size()) *target = value;
    }
    // The loop ends either at the end of the statement (tktNone) or at a token that is not a
    // reserved word, and the latter is an error.
    if (Token.TokenType != tktNone) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
  } else if (IsReservedWord(Token, rwMEMORY)) {
    FInMemory = true;
    GetNextTokenExpected(kNameOrKeywordTokens, MemoryNameCode, kMsgDatabaseNameExpected);
    FDatabaseName = plat::utf16_to_utf8(Token.Text);
    if (GetNextToken()) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
  } else {
    // The first word was neither FILE nor MEMORY.
    raise_object_expected(*this, WordCode, u"MEMORY");
  }
}

// The session is looked up by the statement's session name. Each file name is set only when it is
// non-empty, so an empty one leaves the component's own value in place.
std::unique_ptr<TKVTDatabase> TKVTDatabaseManagement::MakeDatabase() const {
  TKVTSession* session = SessionList().FindSession(GetSessionName());
  auto db = std::make_unique<TKVTDatabase>(session);
  db->SetSkipDatabaseNameCheck(true);
  db->SetInMemory(FInMemory);
  db->SetDatabaseName(FDatabaseName);
  if (!FDatabaseFileName.empty()) db->SetDatabaseFileNameAnsi(FDatabaseFileName);
  if (!FDatabaseFileNameUnicode.empty()) db->SetDatabaseFileNameUnicode(FDatabaseFileNameUnicode);
  return db;
}

void TKVTCreateDatabase::Parse() {
  ParseDatabase(true, kErrCreateDatabaseBlank, kErrCreateDatabaseKind, kErrCreateDatabaseFileName,
                kErrCreateDatabaseMemoryName, kErrCreateDatabaseWord);
}

// Only positive option values are applied, which makes the cast to unsigned safe from negatives.
// Zero, the value when an option is not given, keeps the component's defaults.
void TKVTCreateDatabase::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TKVTDatabase> db = MakeDatabase();
  if (FMaxSessionsCount > 0)
    db->Options().SetMaxSessionCount(static_cast<std::uint32_t>(FMaxSessionsCount));
  if (FPageSize > 0) db->Options().SetPageSize(static_cast<std::uint32_t>(FPageSize));
  db->CreateDatabase();
}

std::unique_ptr<TKVTSQLCommand> TKVTCreateDatabase::CreateCopy() const {
  return std::make_unique<TKVTCreateDatabase>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTDropDatabase::Parse() {
  ParseDatabase(false, kErrDropDatabaseBlank, kErrDropDatabaseKind, kErrDropDatabaseFileName,
                kErrDropDatabaseMemoryName, kErrDropDatabaseWord);
}

void TKVTDropDatabase::ExecSQL(bool, bool, bool&) { MakeDatabase()->DeleteDatabase(); }

std::unique_ptr<TKVTSQLCommand> TKVTDropDatabase::CreateCopy() const {
  return std::make_unique<TKVTDropDatabase>(nullptr, FDatabaseParams, LStoredFunction);
}

// --- CREATE VIEW and DROP VIEW -----------------------------------------------------------

void TKVTDDLCreateView::Parse() {
  if (!GetNextToken()) RaiseKVTError(kErrCreateViewBlank, u"Blank SQL command");
  if (IsReservedWord(Token, rwIF)) {
    // A missing token and a wrong word raise the same error.
    if (!GetNextToken() || !IsReservedWord(Token, rwNOT))
      raise_object_expected(*this, kErrCreateViewNot, u"NOT EXISTS");
    if (!GetNextToken() || !IsReservedWord(Token, rwEXISTS))
      raise_object_expected(*this, kErrCreateViewExists, u"EXISTS");
    FIfNotExists = true;
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  if (!kNameTokens.Has(Token.TokenType))
    RaiseTokenError(kErrCreateViewName, u"View name expected, but '%s' found at line %d, column %d");
  TableName.assign(Token.Text);
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrCreateViewNameEnd);
  // Optional column list. Any token counts as a name. An empty "()" is accepted and leaves
  // FColumnNames null, because the list is kept only when it has at least one entry.
  if (Token.TokenType == tktLeftParenthesis) {
    auto names = std::make_unique<TKVTWideStringList>();
    for (;;) {
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrCreateViewColumnsEnd);
      // A ')' ends the list here only when no name has been read yet, which is the empty-list
      // case.
      if (Token.TokenType == tktRightParenthesis && names->Count() == 0) break;
      names->Add(Token.Text);
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrCreateViewColumnsEnd);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma)
        RaiseTokenError(kErrCreateViewColumnSeparator,
                        u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrCreateViewAfterColumns);
    if (names->Count() > 0) FColumnNames = std::move(names);
  }
  if (!IsReservedWord(Token, rwAS)) raise_object_expected(*this, kErrCreateViewAs, u"AS");
  if (!GetNextToken()) RaiseUnexpectedEnd(kErrCreateViewSelectEnd);
  if (!IsReservedWord(Token, rwSELECT)) raise_object_expected(*this, kErrCreateViewSelect, u"SELECT");
  // The select text starts at SELECT and collects every later token, rebuilt and separated by
  // single spaces, until the end or COMMENT.
  FSelectStatement = TokenToSQLText(Token);
  while (GetNextToken()) {
    // COMMENT ends the select text. ParseCommentText reads the comment, and nothing may follow it.
    if (IsReservedWord(Token, rwCOMMENT)) {
      ParseCommentText();
      if (GetNextToken()) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
      break;
    }
    // WITH CHECK OPTION is removed from the text and sets FWithCheckOption. A WITH or WITH CHECK
    // followed by something else stays in the text, followed by that token. Example: WITH x is
    // appended as " WITH x".
    if (IsReservedWord(Token, rwWITH)) {
      if (!GetNextToken()) RaiseUnexpectedEnd(kErrCreateViewWithEnd);
      if (IsReservedWord(Token, rwCHECK)) {
        if (!GetNextToken()) RaiseUnexpectedEnd(kErrCreateViewCheckEnd);
        if (IsReservedWord(Token, rwOPTION)) {
          FWithCheckOption = true;
          continue;
        }
        FSelectStatement += u" WITH CHECK";
      } else {
        FSelectStatement += u" WITH";
      }
    }
    FSelectStatement += u' ';
    FSelectStatement += TokenToSQLText(Token);
  }
}

void TKVTDDLCreateView::ExecSQL(bool, bool, bool&) {
  TKVTBaseSession& session = statement_session(*this, kErrCreateViewNoSession);
  // TableExists is asked about the name, so with IF NOT EXISTS any existing table or view of that
  // name makes this a no-op.
  if (FIfNotExists && session.TableExists(TableName)) return;
  // Explicit column names are checked against the select text before the view is created.
  if (FColumnNames) sql::CheckViewColumnNames(session, TableName, FSelectStatement, *FColumnNames);
  session.CreateView(TableName, FSelectStatement, FColumnNames.get(), FWithCheckOption, FComment);
}

std::unique_ptr<TKVTSQLCommand> TKVTDDLCreateView::CreateCopy() const {
  return std::make_unique<TKVTDDLCreateView>(nullptr, FDatabaseParams, LStoredFunction);
}

// The column list is deep-copied, so the copy does not share the source's list.
void TKVTDDLCreateView::Assign(const TKVTSQLCommand* Source) {
  TKVTDDLTableManipulation::Assign(Source);
  const auto& s = static_cast<const TKVTDDLCreateView&>(*Source);
  FIfNotExists = s.FIfNotExists;
  FWithCheckOption = s.FWithCheckOption;
  FSelectStatement = s.FSelectStatement;
  if (s.FColumnNames) {
    FColumnNames = std::make_unique<TKVTWideStringList>();
    FColumnNames->Assign(s.FColumnNames.get());
  } else {
    FColumnNames.reset();
  }
}

void TKVTDDLDropView::Parse() {
  if (!GetNextToken()) RaiseKVTError(kErrDropViewBlank, u"Blank SQL command");
  if (IsReservedWord(Token, rwIF)) {
    if (!GetNextToken() || !IsReservedWord(Token, rwEXISTS))
      raise_object_expected(*this, kErrDropViewExists, u"EXISTS");
    FIfExists = true;
    if (!GetNextToken()) RaiseUnexpectedEnd(kErrSQLUnexpectedEnd);
  }
  if (!kNameTokens.Has(Token.TokenType))
    RaiseTokenError(kErrDropViewName, u"View name expected, but '%s' found at line %d, column %d");
  TableName.assign(Token.Text);
  if (GetNextToken()) {
    if (IsReservedWord(Token, rwCASCADE)) FCascade = true;
    if (IsReservedWord(Token, rwCASCADE) || IsReservedWord(Token, rwRESTRICT)) GetNextToken();
  }
  if (Token.TokenType != tktNone) RaiseTokenError(kErrDDLTrailingToken, kMsgSQLUnexpectedToken);
}

void TKVTDDLDropView::ExecSQL(bool, bool, bool&) {
  TKVTBaseSession& session = statement_session(*this, kErrDropViewNoSession);
  // IF EXISTS: a missing view is no error, as for DROP TABLE.
  if (FIfExists && session.FindView(TableName) == nullptr) return;
  session.DropView(TableName, FCascade);
}

std::unique_ptr<TKVTSQLCommand> TKVTDDLDropView::CreateCopy() const {
  return std::make_unique<TKVTDDLDropView>(nullptr, FDatabaseParams, LStoredFunction);
}

void TKVTDDLDropView::Assign(const TKVTSQLCommand* Source) {
  TKVTDDLTableManipulation::Assign(Source);
  const auto& s = static_cast<const TKVTDDLDropView&>(*Source);
  FCascade = s.FCascade;
  FIfExists = s.FIfExists;
}

}  // namespace kvt
