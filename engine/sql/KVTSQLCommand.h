#pragma once
// KVTSQLCommand: TKVTSQLCommand, the base of every SQL statement class, and
// the token helpers through which every statement parser reads its command.
// A statement is made by the processor's dispatch, parsed once (Parse, run
// by the dispatch right after construction), executed by ExecSQL and, when
// the processor keeps it for a script with parameters, executed again by
// Reopen with its parse results kept.
//
// Parse errors name the offending token with its line and column; each
// raise site has a native code of its own (the codes below).
//
// Ownership: a statement owns what its parse creates; it borrows the lexer
// (only while it parses), the session of its database context and the
// local parameters of a stored-function call. The database and session
// names of its context are wiped (0xFF bytes) when the statement is freed.
// Thread safety: one thread at a time (the thread of the owning processor).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/KVTLexer.h"
#include "engine/schema/KVTSession.h"

namespace kvt {

class TKVTCursor;
class TKVTDataSet;
class TKVTExprNode;
class TKVTFields;
class TKVTSQLParams;
class TKVTTable;
class TKVTWideStringList;

// Parse errors of the statement dispatch and of the token helpers.
inline constexpr std::int32_t kErrSQLBlankCommand = 30146;        // "Blank SQL command"
inline constexpr std::int32_t kErrSQLCreateObjectType = 30147;    // after CREATE
inline constexpr std::int32_t kErrSQLCreateEnd = 30148;
inline constexpr std::int32_t kErrSQLDropObjectType = 30149;      // after DROP
inline constexpr std::int32_t kErrSQLDropEnd = 30150;
inline constexpr std::int32_t kErrSQLAlterObjectType = 30151;     // after ALTER
inline constexpr std::int32_t kErrSQLAlterEnd = 30152;
inline constexpr std::int32_t kErrSQLExecuteObjectType = 12176;   // after EXECUTE
inline constexpr std::int32_t kErrSQLExecuteEnd = 12177;
inline constexpr std::int32_t kErrSQLEmptyObjectType = 12459;     // after EMPTY
inline constexpr std::int32_t kErrSQLEmptyEnd = 12460;
inline constexpr std::int32_t kErrSQLRenameEnd = 30353;           // after RENAME
inline constexpr std::int32_t kErrSQLReservedWordNoStatement = 30153;
inline constexpr std::int32_t kErrSQLNoStatement = 30154;
inline constexpr std::int32_t kErrSQLUnexpectedEnd = 30161;       // GetNextTokenExpected
inline constexpr std::int32_t kErrSQLTableNameExpected = 30230;
inline constexpr std::int32_t kErrSQLMemoryTableNameExpected = 30231;
inline constexpr std::int32_t kErrSQLTableAliasExpected = 12430;
inline constexpr std::int32_t kErrSQLFieldNamesNoName = 10406;
inline constexpr std::int32_t kErrSQLFieldNamesFirst = 10408;
inline constexpr std::int32_t kErrSQLFieldListNoField = 10409;   // ParseFieldList item
inline constexpr std::int32_t kErrSQLFieldListNoName = 10410;    // after "," in ParseFieldList
inline constexpr std::int32_t kErrSQLAssignNil = 12184;           // "Nil pointer occured"
inline constexpr std::int32_t kErrSQLAssignClass = 12185;
// A statement whose run released what a new run needs (it was not kept
// for re-running) is run again: "Nil pointer occured".
inline constexpr std::int32_t kErrSQLStatementUsedUp = 30157;

// The messages of the parse errors.
inline constexpr std::u16string_view kMsgSQLUnexpectedEnd =
    u"Unexpected end of SQL command found at line %d, column %d";
inline constexpr std::u16string_view kMsgSQLTokenExpected =
    u"SQL token expected, but '%s' found at line %d, column %d";
inline constexpr std::u16string_view kMsgSQLObjectTypeExpected =
    u"Object type keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::u16string_view kMsgSQLTableNameExpected =
    u"Table name expected, but '%s' found at line %d, column %d";
inline constexpr std::u16string_view kMsgSQLUnexpectedToken =
    u"Unexpected token '%s' found at line %d, column %d";

// A set of token types (bit n for TTokenType n).
class TokenSet {
 public:
  constexpr TokenSet() = default;
  constexpr TokenSet(std::initializer_list<TTokenType> Types) {
    for (TTokenType t : Types) bits_ |= 1u << t;
  }
  constexpr bool Empty() const noexcept { return bits_ == 0; }
  constexpr bool Has(TTokenType t) const noexcept { return (bits_ >> t) & 1u; }
  constexpr TokenSet operator|(TokenSet o) const noexcept { return TokenSet(bits_ | o.bits_); }

 private:
  constexpr explicit TokenSet(std::uint32_t b) : bits_(b) {}
  std::uint32_t bits_ = 0;
};

// The token sets the parsers use.
inline constexpr TokenSet kNameTokens{tktString, tktQuotedString, tktBracketedString,
                                      tktBackQuotedString};
inline constexpr TokenSet kNameOrKeywordTokens = kNameTokens | TokenSet{tktReservedWord};
inline constexpr TokenSet kNameKeywordOrLeftParenTokens =
    kNameOrKeywordTokens | TokenSet{tktLeftParenthesis};
inline constexpr TokenSet kNameKeywordOrIntTokens = kNameOrKeywordTokens | TokenSet{tktInt};
inline constexpr TokenSet kRightParenOrCommaTokens{tktRightParenthesis, tktComma};
inline constexpr TokenSet kLeftParenToken{tktLeftParenthesis};
inline constexpr TokenSet kDotToken{tktDot};
inline constexpr TokenSet kKeywordTokens{tktReservedWord};

class TKVTSQLCommand {
 public:
  // Copies the database context; nothing parsed yet (the dispatch calls
  // Parse; a statement made with a null lexer is an empty shell that Assign
  // fills).
  TKVTSQLCommand(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                 const void* aStoredFunction);
  TKVTSQLCommand(const TKVTSQLCommand&) = delete;
  TKVTSQLCommand& operator=(const TKVTSQLCommand&) = delete;
  virtual ~TKVTSQLCommand();

  virtual const char* ClassName() const noexcept = 0;

  // --- virtual operations ------------------------------------------------------
  // Runs the statement again with its parse results kept (FReopen is true
  // during the run and false afterwards, also after a failure).
  // kErrSQLStatementUsedUp when a run without keeping released it.
  virtual void Reopen(bool RequestLive, bool& ReadOnly);
  // New values into the parameter nodes of the statement's expressions,
  // found by name.
  virtual void UpdateParams(const TKVTSQLParams& SQLParams);
  // A table component with no owner on the statement's database, table and
  // session.
  virtual std::unique_ptr<TKVTTable> CreateTableObject();
  virtual void Parse() {}
  virtual void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) = 0;
  // The rows of the last run, owned by the statement; null without rows.
  virtual TKVTCursor* GetResultCursor() { return nullptr; }
  virtual TKVTDataSet* GetResultDataset() { return nullptr; }
  virtual void UpdateExpressionParams() {}
  // A new, unparsed statement of the same class with the same stored
  // function and database context; null for a class that cannot be copied.
  virtual std::unique_ptr<TKVTSQLCommand> CreateCopy() const { return nullptr; }
  // 12184 for a null Source, 12185 for another class; copies the target
  // and table names.
  virtual void Assign(const TKVTSQLCommand* Source);

  // CreateCopy bound to aSession (or this statement's context when null)
  // and LocalParams, then Assign and UpdateExpressionParams. Null when the
  // class makes no copies.
  std::unique_ptr<TKVTSQLCommand> MakeCopy(TKVTBaseSession* aSession,
                                           TKVTSQLParams* LocalParams) const;

  // --- kept statements ----------------------------------------------------------
  // The processor marks the statements of a script with parameter values:
  // they are run again by Reopen and must keep what a run needs.
  void SetKeptForRerun(bool Value) noexcept { FKeptForRerun = Value; }
  bool KeptForRerun() const noexcept { return FKeptForRerun; }
  // A statement that released what another run needs says so; Reopen then
  // refuses with a clean error.
  void MarkUsedUp() noexcept { FUsedUp = true; }
  bool UsedUp() const noexcept { return FUsedUp; }

  // --- token helpers ---------------------------------------------------------------
  // The lexer's current token into Token; false (type tktNone) without one.
  bool GetCurrentToken();
  // Advances and copies; false (type tktNone, text kept) at the end.
  bool GetNextToken();
  // Advances as GetNextToken. At the end: false with ErrorCode -1, else
  // 30161 at the command's last token. Otherwise true when Set is empty or
  // holds the token's type; else false with ErrorCode -1, else ErrorCode
  // with Message and the token's text, line and column.
  bool GetNextTokenExpected(TokenSet Set, std::int32_t ErrorCode, std::u16string_view Message);
  bool GetInMemory() const noexcept;
  std::string GetDatabaseName() const;
  std::string GetSessionName() const;
  // Reads [MEMORY] [database "."] table [[AS] alias] from the current token.
  void ParseTableName();
  // name {"," name} into List.
  void ParseFieldNames(std::vector<std::u16string>& List);
  // Field references {"," field reference} (GROUP BY) appended to Fields
  // as plain select-list items: table and field name, no expression, no
  // alias. 10409 (at the item's first token) for an item that is not a
  // plain field reference; 10410 when "," is followed by neither a name
  // nor a keyword. Ends at the first token after an item that is not ",".
  void ParseFieldList(TKVTFields& Fields);
  // In-memory flag, database, table (table components) and session names.
  void InitTableComponent(TKVTDataSet& Table);

  // Raises Code with Message, naming Token's text, line and column.
  [[noreturn]] void RaiseTokenError(std::int32_t Code, std::u16string_view Message) const;
  // Raises Code "Unexpected end ..." at the last token of the command.
  [[noreturn]] void RaiseUnexpectedEnd(std::int32_t Code) const;

  // --- state --------------------------------------------------------------------------
  TKVTLexer* LLex;       // borrowed while parsing; null for an unparsed copy
  TToken Token;          // the current token of the parse
  std::int64_t RowsAffected = 0;
  bool FReopen = false;
  std::vector<TKVTExprNode*> LParamExprNodes;  // nodes of the expressions, borrowed
  const void* LStoredFunction;
  TKVTSQLParams* LParams = nullptr;            // borrowed
  bool IntoMemory = false;
  std::string IntoDatabase;
  std::u16string IntoTable;
  std::string DatabaseName;
  std::u16string TableName;
  std::u16string TableAlias;
  TKVTSQLDatabaseParams FDatabaseParams;

 private:
  bool FKeptForRerun = false;
  bool FUsedUp = false;
};

}  // namespace kvt
