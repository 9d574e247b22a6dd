#pragma once
// KVTLexer: the SQL lexer. Splits a script (UTF-16 text) into commands, one
// at a time, and each command into tokens; every parser of the engine reads
// SQL through it, walking the tokens of the current command forwards and
// backwards by index. The lexer knows no grammar.
//
// Ownership: the lexer owns its copy of the script and the current command;
// the command owns its token texts (a TokenTextStore) and the parameter
// values of its parameter tokens. A TToken only refers to both, so copying a
// token is cheap and never copies its text; the views and pointers it holds
// stay valid until the next GetNextCommand or the lexer's destruction,
// whichever comes first. The parameter list is borrowed and must outlive
// the lexer. The script and all token texts are overwritten with 0xFF bytes
// before their memory is released.
// Thread safety: one thread at a time. The constant tables are immutable.
//
// States: created (no command) --GetNextCommand true--> a current command
// (tokens navigable) --GetNextCommand false--> exhausted (no tokens).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/token_text_store.h"
#include "engine/foundation/KVTConst.h"

namespace kvt {

class TKVTSQLParams;
class TKVTVariant;

// Raised by GetNextCommand; the command's tokens scanned so far stay in
// CurrentCommand, and the next GetNextCommand goes on after the place where
// the fault was found.
// A command ends with more '(' than ')': at the last '(' of the command.
inline constexpr std::int32_t kErrMissingRightParenthesis = 30059;
// A command ends with more ')' than '(': at the last ')' of the command.
inline constexpr std::int32_t kErrUnexpectedRightParenthesis = 30060;
// The script ends inside a quoted, bracketed or back-quoted text: where it
// began.
inline constexpr std::int32_t kErrUnterminatedString = 30061;
// A character that cannot continue a number (also a hexadecimal number of
// more than 16 significant digits, and a number written right after ':'):
// names the character, at its line and column.
inline constexpr std::int32_t kErrInvalidNumericSymbol = 30062;

enum TTokenType : std::uint8_t {
  tktNone,              // no token (what the getters report past the end)
  tktString,            // a name, a word that is not reserved, an operator
  tktQuotedString,      // text in apostrophes or double quotes
  tktBracketedString,   // text in square brackets
  tktInt,               // an integer in decimal (hexadecimal converted)
  tktFloat,             // a number with '.' or an exponent
  tktReservedWord,      // a reserved word (ReservedWord says which)
  tktParameter,         // ':' and a name: a named parameter
  tktLeftParenthesis,   // '('
  tktRightParenthesis,  // ')'
  tktComma,             // ','
  tktDot,               // '.'
  tktBackQuotedString,  // text in back quotes
  tktAssign,            // ':='
};

// The names of the token types in the order above, for messages.
inline constexpr std::array<std::u16string_view, 14> TokenTypeNames = {
    u"tktNone",     u"tktString",           u"tktQuotedString",      u"tktBracketedString",
    u"tktInt",      u"tktFloat",            u"tktReservedWord",      u"tktParameter",
    u"tktLeftParenthesis", u"tktRightParenthesis", u"tktComma",      u"tktDot",
    u"tktBackQuotedString", u"tktAssign",
};

// One token. Trivially copyable: it borrows its text and parameter value
// from the command that holds it (see the header comment for how long).
struct TToken {
  TTokenType TokenType = tktNone;
  // 1 when the token began with ':' followed by something other than '='
  // (it stays 1 on the finished parameter token); else 0.
  std::uint8_t Parameter = 0;
  // The reserved word of a tktReservedWord token; rwNone for every other.
  TReservedWord ReservedWord = rwNone;
  // As written for names, words and operators (case kept); the content
  // without quotes for quoted, bracketed and back-quoted texts (doubled
  // closers taken once); the name without ':' for parameters; the decimal
  // value for hexadecimal numbers.
  std::u16string_view Text;
  // For a parameter token when the lexer has parameter values: the value
  // of the parameter of that name, or NULL of no type when there is none.
  // Null otherwise.
  TKVTVariant* ParamValue = nullptr;
  std::int32_t LineNum = 0;    // line of the first character, from 1
  std::int32_t ColumnNum = 0;  // column of the first character, from 1
};

// The current command: its tokens and the parser's cursor into them.
// Statement parsers may rewrite Tokens (cut a command short, splice in
// tokens); texts of new tokens go through StoreText so the command owns them.
class TSQLCommand {
 public:
  TSQLCommand() = default;
  TSQLCommand(const TSQLCommand&) = delete;
  TSQLCommand& operator=(const TSQLCommand&) = delete;
  ~TSQLCommand();

  std::int32_t NumTokens() const noexcept { return static_cast<std::int32_t>(Tokens.size()); }
  // A copy of `text` owned by the command, valid as its other token texts.
  std::u16string_view StoreText(std::u16string_view text) { return FTexts.store(text); }
  // The command's text store (its work counters serve tests).
  const TokenTextStore& Texts() const noexcept { return FTexts; }

  std::vector<TToken> Tokens;
  std::int32_t CurrentTokenNo = 0;  // 0-based; may pass the last token

 private:
  friend class TKVTLexer;
  // Frees the parameter values and wipes the texts; no tokens remain.
  void Release() noexcept;

  TokenTextStore FTexts;
  std::vector<std::unique_ptr<TKVTVariant>> FParamValues;
};

class TKVTLexer {
 public:
  // The lexer takes the script (move it in to avoid a copy) and borrows
  // SQLParams (may be null: parameter tokens then carry no value).
  // Throws ERangeError for a script too long for 32-bit lines and columns
  // (more than 2^31 - 3 characters).
  TKVTLexer(std::u16string SQLScript, const TKVTSQLParams* SQLParams);
  TKVTLexer(const TKVTLexer&) = delete;
  TKVTLexer& operator=(const TKVTLexer&) = delete;
  ~TKVTLexer();

  // Scans the next command that holds a token into CurrentCommand, skipping
  // empty ones (";;", a ';' after a comment); the cursor is 0. False when no
  // token remains in the script (the command is then empty). Throws the
  // codes above. Invalidates every token handed out before.
  bool GetNextCommand();

  // Copy token CurrentTokenNo; when there is none, set only
  // Token.TokenType to tktNone and return false.
  bool GetCurrentToken(TToken& Token) const;
  // The same for the token after CurrentTokenNo, without moving.
  bool LookNextToken(TToken& Token) const;
  // LookNextToken, then CurrentTokenNo + 1 whether or not there was one.
  bool GetNextToken(TToken& Token);
  std::int32_t GetCurrentTokenNo() const noexcept { return FCurrentCommand.CurrentTokenNo; }
  // Moves the cursor (backtracking) and returns GetCurrentToken.
  bool SetCurrentTokenNo(std::int32_t TokenNo, TToken& Token);
  // Resizes the command to NewNumTokens (new tokens are empty, tktNone) and
  // puts the cursor on 0. ERangeError for a negative count.
  void SetNumTokensInCurrentCommand(std::int32_t NewNumTokens);

  // Starts recording the script text at the lexer's position, moved over
  // ';' and white space; nothing while a recording runs.
  void StartSaveScript() noexcept;
  // Ends the recording. With GetResult: the text from its start to the
  // lexer's position, a directly following ';' and then a carriage return
  // included (never past the script's end); else, or with no recording
  // running, the empty text.
  std::u16string StopSaveScript(bool GetResult);
  bool SaveScript() const noexcept { return FSaveScript; }

  // The current token is a comparison or Boolean operator: AND, BETWEEN,
  // IN, IS, LIKE, OR, NOT followed by LIKE, or one of the symbols
  // > < = == <> != >= <= (never a quoted text). False with no current token.
  bool KVTIsBoooleanOperator() const;

  const TSQLCommand& CurrentCommand() const noexcept { return FCurrentCommand; }
  TSQLCommand& CurrentCommand() noexcept { return FCurrentCommand; }

 private:
  struct ScanState;

  // Scans from FCurrentPos to the end of one command (a ';' outside
  // parentheses or the end of the script); true when it held a token.
  bool ScanCommand();
  bool StartsNewToken(const ScanState& st, char16_t c) const;
  // Starts a token with the character at p; returns the position of the
  // last character it consumed and sets c to that character.
  std::size_t StartToken(ScanState& st, std::size_t p, char16_t& c);
  std::size_t ScanString(ScanState& st, std::size_t p, char16_t opener);
  void ContinueToken(ScanState& st, std::size_t p, char16_t c);
  void FinishToken(ScanState& st);
  void FinishCommand(ScanState& st, std::size_t end_pos);
  // Re-points the last token's Text at the store's open text.
  void RefreshLastText(const ScanState& st) noexcept;
  void CountChar(char16_t c) noexcept;
  [[noreturn]] void RaiseInvalidNumeric(ScanState& st, std::size_t p, char16_t c,
                                        std::int32_t at_line, std::int32_t at_column);
  const TToken* TokenAt(std::int64_t index) const noexcept;

  std::u16string FSQL;                  // owned, wiped in the destructor
  const TKVTSQLParams* FSQLParams;      // borrowed, may be null
  std::size_t FSQLScriptLength;
  std::size_t FCurrentPos = 0;          // where the next command's scan starts
  std::int32_t FCurrentCommandNo = -1;  // commands returned so far - 1
  TSQLCommand FCurrentCommand;
  bool FSaveScript = false;
  std::size_t FSaveScriptStart = 0;     // valid while FSaveScript
  // Current line (through the whole script) and column (from 1 at the start
  // of each command and after each line feed). Both stay below the script
  // length + 2, which the constructor bounds, so they cannot overflow.
  std::int32_t line = 1;
  std::int32_t column = 1;
};

// Token tests.
// TokenType is tktReservedWord and (ReservedWord is RW or RW is rwNone).
bool IsReservedWord(const TToken& Token, TReservedWord RW) noexcept;
// Text equals S exactly (case-sensitive) and the token is no quoted,
// bracketed or back-quoted text: how parsers match operator symbols.
bool IsTokenText(const TToken& Token, std::u16string_view S) noexcept;
// A quoted text that is empty.
bool IsEmptyQuotedString(const TToken& Token) noexcept;
// A plain, quoted, bracketed or back-quoted name.
bool IsNameToken(const TToken& Token) noexcept;
// A quoted or back-quoted text.
bool IsQuotedToken(const TToken& Token) noexcept;

// Tab, carriage return, line feed and space.
bool IsWhiteSpaceChar(char16_t c) noexcept;
// 1-9 for '1'-'9', 10-15 for 'A'-'F' and 'a'-'f', 0 for any other character.
std::int32_t HexDigitValue(char16_t c) noexcept;
// The hexadecimal value of S (HexDigitValue of each character), modulo 2^64
// as a two's-complement value; S of at most 16 digits never wraps.
std::int64_t HexTextToInt64(std::u16string_view S) noexcept;

// Re-emits SQL from its tokens with every "?" token replaced by
// ":KVT_MS_Param<n>" (n from 0): tokens separated by spaces, each command
// followed by "; ", parameters as ':' and their name in back quotes, quoted
// texts in double quotes, back-quoted and bracketed texts as such (closers
// inside doubled), negative integers (from hexadecimal numbers) in
// hexadecimal. SQL unchanged when it holds no "?" token. Throws the
// lexer's codes.
std::u16string ReplacePositionalParams(std::u16string_view SQL);

}  // namespace kvt
