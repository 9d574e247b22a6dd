#include "engine/expressions/KVTLexer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/wipe.h"

namespace kvt {

// ---------------------------------------------------------------------------
// How a command is scanned
//
// One pass over the script from FCurrentPos. Per character c:
//  - ';' ends the command outside parentheses; inside them it is dropped
//    (it joins no token, is not counted in the column): f(a;b) is f ( ab ).
//  - "--" and "//" start a line comment, "/*" a block comment (an unclosed
//    one runs to the end without error). Comments are cut out as if they
//    were not there, so they neither end nor start a token: a/*x*/b is ab.
//  - Anything else either starts a token (the boundary rule of
//    StartsNewToken), continues the open one, or, as white space, ends it.
// Texts in quotes or brackets are scanned in one step (ScanString): the
// closing character is found first, then the content is copied once.
//
// Columns count every character except carriage returns and these: the
// opening quote of a text, a ':' that begins a parameter with the white
// space after it, the second character of a doubled '=', '<', '>' or '&',
// and a ';' inside parentheses. Lines count every line feed of the script.
// ---------------------------------------------------------------------------

namespace {

// The script's longest length: lines and columns (int32) stay below it + 2.
constexpr std::size_t kMaxScriptLength = std::numeric_limits<std::int32_t>::max() - 2;
// A hexadecimal number holds at most this many digits after its leading
// zeros: one more could not be told apart from a wrapped value.
constexpr int kMaxHexDigits = 16;

constexpr std::u16string_view kMissingRightParenthesisText =
    u"Missing symbol ')' at line %d, column %d";
constexpr std::u16string_view kUnexpectedRightParenthesisText =
    u"Unexpected symbol ')' found at line %d, column %d";
constexpr std::u16string_view kUnterminatedStringText = u"Unterminated string at line %d, column %d";
constexpr std::u16string_view kInvalidNumericSymbolText =
    u"Invalid numeric symbol '%s' at line %d, column %d";

bool is_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

bool is_hex_digit(char16_t c) noexcept {
  return is_digit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

char16_t ascii_upper(char16_t c) noexcept {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

// The decimal text of v.
std::u16string_view decimal_text(std::int64_t v, char16_t (&out)[24]) noexcept {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, v);
  std::size_t n = 0;
  for (const char* q = digits; q != result.ptr; ++q) out[n++] = static_cast<char16_t>(*q);
  return {out, n};
}

}  // namespace

// Per-command scanning state; lines and columns live in the lexer, as they
// run on across commands.
struct TKVTLexer::ScanState {
  std::int32_t depth = 0;       // parenthesis depth
  char16_t prev = u' ';         // previous character of the scan
  bool open = false;            // the last token is still being built
  bool started = false;         // a token was started in this command
  bool string_open = false;     // the script ended inside a quoted text
  bool hex = false;             // the open number is hexadecimal
  int hex_digits = 0;           // its significant digits so far
  std::size_t text_skip = 0;    // leading units of the open text not in Text (the ':')
  std::int32_t lparen_line = 0, lparen_column = 0;  // last '(' of the command
  std::int32_t rparen_line = 0, rparen_column = 0;  // last ')' of the command
  std::int32_t string_line = 0, string_column = 0;  // where the last text began
};

// ---------------------------------------------------------------------------
// TSQLCommand
// ---------------------------------------------------------------------------

TSQLCommand::~TSQLCommand() { Release(); }

void TSQLCommand::Release() noexcept {
  Tokens.clear();
  CurrentTokenNo = 0;
  FParamValues.clear();
  FTexts.clear();
}

// ---------------------------------------------------------------------------
// TKVTLexer
// ---------------------------------------------------------------------------

TKVTLexer::TKVTLexer(std::u16string SQLScript, const TKVTSQLParams* SQLParams)
    : FSQL(std::move(SQLScript)), FSQLParams(SQLParams), FSQLScriptLength(FSQL.size()) {
  if (FSQLScriptLength > kMaxScriptLength) {
    WipeAndFreeWideString(FSQL, false);
    throw ERangeError();
  }
}

TKVTLexer::~TKVTLexer() {
  FCurrentCommand.Release();
  WipeAndFreeWideString(FSQL, false);
}

bool TKVTLexer::GetNextCommand() {
  // Empty commands (";;", "; -- note\n;") are skipped, so a script loop
  // never stops before the commands after them. Each scan consumes at
  // least one character, so this ends.
  for (;;) {
    if (ScanCommand()) {
      ++FCurrentCommandNo;
      return true;
    }
    if (FCurrentPos >= FSQLScriptLength) return false;
  }
}

bool TKVTLexer::ScanCommand() {
  FCurrentCommand.Release();
  column = 1;
  ScanState st;
  const std::u16string_view s = FSQL;
  const std::size_t len = FSQLScriptLength;
  const auto next_char = [&](std::size_t i) { return i + 1 < len ? s[i + 1] : u' '; };

  std::size_t p = FCurrentPos;
  while (p < len) {
    char16_t c = s[p];
    if (c == u';') {
      if (st.depth > 0) {
        ++p;
        continue;
      }
      FinishCommand(st, p + 1);
      return st.started;
    }
    if ((c == u'-' && next_char(p) == u'-') || (c == u'/' && next_char(p) == u'/')) {
      // The comment's line feed is counted here, where the comment starts.
      column = 1;
      ++line;
      ++p;
      while (p < len && s[p] != u'\n') ++p;
      if (p < len) ++p;
      continue;
    }
    if (c == u'/' && next_char(p) == u'*') {
      p += 2;
      column += 2;
      while (p < len && !(s[p] == u'*' && next_char(p) == u'/')) CountChar(s[p++]);
      if (p < len) {
        p += 2;
        column += 2;
      }
      continue;
    }

    const bool ws = IsWhiteSpaceChar(c);
    if (st.open && ws) FinishToken(st);
    const bool starts = StartsNewToken(st, c);
    if (st.open && starts) FinishToken(st);
    if (starts) {
      p = StartToken(st, p, c);
      if (st.string_open) {  // the text ran to the end of the script
        p = len;
        break;
      }
      // A doubled '<', '>', '&', '|' or '=' is one token; the second
      // character is not counted in the column.
      if ((c == u'<' || c == u'>' || c == u'&' || c == u'|' || c == u'=') && next_char(p) == c) {
        FCurrentCommand.FTexts.append(c);
        RefreshLastText(st);
        ++p;
      }
    } else if (st.open && !ws) {
      ContinueToken(st, p, c);
    }
    CountChar(c);
    st.prev = c;
    ++p;
  }
  FinishCommand(st, p);
  return st.started;
}

// With no token open every character but white space starts one. With one
// open, these do: > < = ( ) , / * : |; a '.' after anything but a number;
// anything but a digit after a lone '.'; '+' or '-' after a name; '+' or
// '-' after a decimal number unless they follow its 'E'; and '+', '-', '.'
// after a hexadecimal number (0xE-1 is 14, -, 1). Everything else continues
// the open token, so a name holds any character but white space, these and
// '+' and '-' (a$b, x#1 and a'b are names).
bool TKVTLexer::StartsNewToken(const ScanState& st, char16_t c) const {
  if (!st.open) return !IsWhiteSpaceChar(c);
  switch (c) {
    case u'>': case u'<': case u'=': case u'(': case u')':
    case u',': case u'/': case u'*': case u':': case u'|':
      return true;
    default:
      break;
  }
  const TTokenType type = FCurrentCommand.Tokens.back().TokenType;
  if (type == tktInt && st.hex) return c == u'+' || c == u'-' || c == u'.';
  if (c == u'.' && type != tktInt) return true;
  if (type == tktDot && !is_digit(c)) return true;
  if (type == tktString && (c == u'+' || c == u'-')) return true;
  if (type == tktInt && (c == u'+' || c == u'-') && ascii_upper(st.prev) != u'E') return true;
  return false;
}

std::size_t TKVTLexer::StartToken(ScanState& st, std::size_t p, char16_t& c) {
  const std::u16string_view s = FSQL;
  const std::size_t len = FSQLScriptLength;
  const auto next_char = [&](std::size_t i) { return i + 1 < len ? s[i + 1] : u' '; };
  TokenTextStore& texts = FCurrentCommand.FTexts;

  st.started = true;
  texts.begin();
  texts.append(c);
  TToken& tok = FCurrentCommand.Tokens.emplace_back();
  tok.LineNum = line;
  tok.ColumnNum = column;
  st.open = true;
  st.hex = false;
  st.hex_digits = 0;
  st.text_skip = 0;
  bool colon = false;

  if (c == u':') {
    std::size_t q = p + 1;
    while (q < len && IsWhiteSpaceChar(s[q])) ++q;
    if (q >= len || (s[q] == u';' && st.depth <= 0)) {
      // Nothing but white space follows before the command ends: a lone
      // ':' (a name to the parsers), not a parameter.
      tok.TokenType = tktString;
      return p;
    }
    // The skipped white space counts no column, but its line feeds count.
    for (std::size_t i = p + 1; i < q; ++i) {
      if (s[i] == u'\n') {
        ++line;
        column = 1;
      }
    }
    c = s[q];
    p = q;
    texts.append(c);
    colon = true;
    if (c == u'=') {
      tok.TokenType = tktAssign;
    } else {
      tok.TokenType = tktString;
      tok.Parameter = 1;
    }
    // A number cannot follow ':' (it would be neither a number nor a
    // parameter name): the ':' is refused where it stands.
    if (is_digit(c)) RaiseInvalidNumeric(st, p, u':', tok.LineNum, tok.ColumnNum);
  }

  switch (c) {
    case u'\'': case u'"': case u'`': case u'[':
      texts.truncate_open(colon ? 1 : 0);
      tok.TokenType = c == u'`' ? tktBackQuotedString
                      : c == u'[' ? tktBracketedString
                                  : tktQuotedString;
      p = ScanString(st, p, c);
      if (!st.string_open) c = s[p];
      FinishToken(st);
      return p;
    case u'$':
      tok.TokenType = tktInt;
      st.hex = true;
      texts.truncate_open(0);
      break;
    case u'!':
      tok.TokenType = tktString;
      texts.truncate_open(0);
      texts.append(u'!');
      if (next_char(p) == u'=') {
        texts.append(u'=');
        ++p;
        ++column;
      }
      FinishToken(st);
      break;
    case u'~':
      tok.TokenType = tktString;
      texts.truncate_open(0);
      texts.append(u'~');
      FinishToken(st);
      break;
    case u'(':
      tok.TokenType = tktLeftParenthesis;
      FinishToken(st);
      ++st.depth;
      st.lparen_line = line;
      st.lparen_column = column;
      break;
    case u')':
      --st.depth;
      st.rparen_line = line;
      st.rparen_column = column;
      tok.TokenType = tktRightParenthesis;
      FinishToken(st);
      break;
    case u'.':
      tok.TokenType = tktDot;
      break;
    case u',':
      tok.TokenType = tktComma;
      FinishToken(st);
      break;
    default:
      if (is_digit(c)) {
        tok.TokenType = tktInt;
      } else if (tok.TokenType == tktNone) {
        tok.TokenType = tktString;
      }
      break;
  }

  // Operators end their token at once; '||', '<=', '<>' and '>=' are read
  // whole here.
  const auto finish_with_next_if = [&](bool completes) {
    if (completes) {
      texts.append(next_char(p));
      ++p;
      ++column;
    }
    FinishToken(st);
  };
  switch (c) {
    case u'-': case u'+': case u'*': case u'/': case u'=':
      FinishToken(st);
      break;
    case u'|': finish_with_next_if(next_char(p) == u'|'); break;
    case u'<': finish_with_next_if(next_char(p) == u'=' || next_char(p) == u'>'); break;
    case u'>': finish_with_next_if(next_char(p) == u'='); break;
    default:
      break;
  }
  return p;
}

// A text in quotes, back quotes or brackets whose opener is at p. A doubled
// closer stands for one closer. First the closer is found (counting lines
// and columns on the way), then the content is copied into the text store
// once, so a text of any length costs time linear in it. Returns the
// closer's position, or the script's length when the script ends first
// (st.string_open then stays set).
std::size_t TKVTLexer::ScanString(ScanState& st, std::size_t p, char16_t opener) {
  const std::u16string_view s = FSQL;
  const std::size_t len = FSQLScriptLength;
  const char16_t closer = opener == u'[' ? u']' : opener;
  st.string_line = line;
  st.string_column = column;
  st.string_open = true;

  std::size_t content = 0;
  std::size_t end = len;
  for (std::size_t q = p + 1; q < len;) {
    const char16_t ch = s[q];
    if (ch == closer) {
      if (q + 1 < len && s[q + 1] == closer) {
        ++content;
        column += 2;
        q += 2;
        continue;
      }
      end = q;
      st.string_open = false;
      break;
    }
    ++content;
    CountChar(ch);
    ++q;
  }

  TokenTextStore& texts = FCurrentCommand.FTexts;
  texts.reserve(content);
  for (std::size_t r = p + 1; r < end;) {
    const std::size_t k = std::min(s.find(closer, r), end);
    texts.append(s.substr(r, k - r));
    if (k >= end) break;
    texts.append(closer);  // the first of a doubled pair
    r = k + 2;
  }
  return end;
}

// Adds c to the open token. A number takes only what a number can hold:
// decimal digits, '.', an exponent ('E' and the sign after it), a lower-case
// 'x' right after a lone 0 (from then on only hexadecimal digits, at most
// 16 after the leading zeros); anything else raises 30062 at c.
void TKVTLexer::ContinueToken(ScanState& st, std::size_t p, char16_t c) {
  TToken& tok = FCurrentCommand.Tokens.back();
  TokenTextStore& texts = FCurrentCommand.FTexts;
  if (tok.TokenType == tktInt) {
    if (st.hex) {
      if (!is_hex_digit(c)) RaiseInvalidNumeric(st, p, c, line, column);
      if (st.hex_digits > 0 || c != u'0') {
        if (st.hex_digits == kMaxHexDigits) RaiseInvalidNumeric(st, p, c, line, column);
        ++st.hex_digits;
      }
      texts.append(c);
      return;
    }
    if (c == u'x') {
      if (texts.open_text() != u"0") RaiseInvalidNumeric(st, p, c, line, column);
      texts.truncate_open(0);
      st.hex = true;
      return;
    }
    const bool fits = is_digit(c) || c == u'.' || c == u'E' || c == u'e' || c == u'+' || c == u'-';
    if (!fits) RaiseInvalidNumeric(st, p, c, line, column);
  } else if (tok.TokenType == tktDot && is_digit(c)) {
    // .5 is a number; :.5 is neither a number nor a parameter.
    if (tok.Parameter > 0) RaiseInvalidNumeric(st, p, u':', tok.LineNum, tok.ColumnNum);
    tok.TokenType = tktInt;
  }
  texts.append(c);
}

void TKVTLexer::FinishToken(ScanState& st) {
  if (!st.open) return;
  st.open = false;
  TToken& tok = FCurrentCommand.Tokens.back();
  TokenTextStore& texts = FCurrentCommand.FTexts;

  if (tok.TokenType == tktInt) {
    const std::u16string_view text = texts.open_text();
    if (st.hex) {
      char16_t buffer[24];
      const std::u16string_view value = decimal_text(HexTextToInt64(text), buffer);
      texts.truncate_open(0);
      texts.append(value);
    } else if (text.find(u'.') != text.npos || text.find_first_of(u"Ee") != text.npos) {
      tok.TokenType = tktFloat;
    }
  }
  if (tok.Parameter > 0 && (tok.TokenType == tktString || tok.TokenType == tktQuotedString ||
                            tok.TokenType == tktBackQuotedString)) {
    st.text_skip = 1;  // the ':'
    tok.TokenType = tktParameter;
    RefreshLastText(st);
    if (FSQLParams != nullptr) {
      auto value = std::make_unique<TKVTVariant>(bftUnknown);
      if (const TKVTSQLParam* source = FSQLParams->GetParamByName(tok.Text)) {
        value->Assign(source, true, false);
      }
      tok.ParamValue = value.get();
      FCurrentCommand.FParamValues.push_back(std::move(value));
    }
    return;
  }
  RefreshLastText(st);
  if (tok.TokenType == tktString) {
    const TReservedWord word = ReservedWordOf(tok.Text);
    if (word != rwNone) {
      tok.ReservedWord = word;
      tok.TokenType = tktReservedWord;
    }
  }
}

void TKVTLexer::FinishCommand(ScanState& st, std::size_t end_pos) {
  FinishToken(st);
  FCurrentPos = end_pos;
  FCurrentCommand.CurrentTokenNo = 0;
  if (st.depth > 0) {
    RaiseKVTError(kErrMissingRightParenthesis, kMissingRightParenthesisText,
                  {st.lparen_line, st.lparen_column});
  }
  if (st.depth < 0) {
    RaiseKVTError(kErrUnexpectedRightParenthesis, kUnexpectedRightParenthesisText,
                  {st.rparen_line, st.rparen_column});
  }
  st.prev = u' ';
  if (st.string_open) {
    RaiseKVTError(kErrUnterminatedString, kUnterminatedStringText,
                  {st.string_line, st.string_column});
  }
}

void TKVTLexer::RefreshLastText(const ScanState& st) noexcept {
  if (FCurrentCommand.Tokens.empty()) return;
  FCurrentCommand.Tokens.back().Text = FCurrentCommand.FTexts.open_text().substr(
      std::min(st.text_skip, FCurrentCommand.FTexts.open_text().size()));
}

void TKVTLexer::CountChar(char16_t c) noexcept {
  if (c == u'\n') {
    ++line;
    column = 1;
  } else if (c != u'\r') {
    ++column;
  }
}

void TKVTLexer::RaiseInvalidNumeric(ScanState& st, std::size_t p, char16_t c,
                                    std::int32_t at_line, std::int32_t at_column) {
  RefreshLastText(st);
  st.open = false;
  FCurrentPos = p + 1;  // a further GetNextCommand goes on after c
  FCurrentCommand.CurrentTokenNo = 0;
  const char16_t text[1] = {c};
  RaiseKVTError(kErrInvalidNumericSymbol, kInvalidNumericSymbolText,
                {std::u16string_view(text, 1), at_line, at_column});
}

// ---------------------------------------------------------------------------
// Token navigation
// ---------------------------------------------------------------------------

const TToken* TKVTLexer::TokenAt(std::int64_t index) const noexcept {
  if (index < 0 || index >= FCurrentCommand.NumTokens()) return nullptr;
  return &FCurrentCommand.Tokens[static_cast<std::size_t>(index)];
}

bool TKVTLexer::GetCurrentToken(TToken& Token) const {
  const TToken* t = TokenAt(FCurrentCommand.CurrentTokenNo);
  if (t == nullptr) {
    Token.TokenType = tktNone;
    return false;
  }
  Token = *t;
  return true;
}

bool TKVTLexer::LookNextToken(TToken& Token) const {
  const TToken* t = TokenAt(std::int64_t{FCurrentCommand.CurrentTokenNo} + 1);
  if (t == nullptr) {
    Token.TokenType = tktNone;
    return false;
  }
  Token = *t;
  return true;
}

bool TKVTLexer::GetNextToken(TToken& Token) {
  const bool found = LookNextToken(Token);
  // The cursor moves on past the end too (parsers step back from there);
  // it stops at the largest index rather than wrap.
  if (FCurrentCommand.CurrentTokenNo < std::numeric_limits<std::int32_t>::max()) {
    ++FCurrentCommand.CurrentTokenNo;
  }
  return found;
}

bool TKVTLexer::SetCurrentTokenNo(std::int32_t TokenNo, TToken& Token) {
  FCurrentCommand.CurrentTokenNo = TokenNo;
  return GetCurrentToken(Token);
}

void TKVTLexer::SetNumTokensInCurrentCommand(std::int32_t NewNumTokens) {
  if (NewNumTokens < 0) throw ERangeError();
  FCurrentCommand.Tokens.resize(static_cast<std::size_t>(NewNumTokens));
  FCurrentCommand.CurrentTokenNo = 0;
}

bool TKVTLexer::KVTIsBoooleanOperator() const {
  const TToken* t = TokenAt(FCurrentCommand.CurrentTokenNo);
  if (t == nullptr) return false;
  if (t->ReservedWord == rwNOT) {
    const TToken* next = TokenAt(std::int64_t{FCurrentCommand.CurrentTokenNo} + 1);
    return next != nullptr && next->ReservedWord == rwLIKE;
  }
  switch (t->ReservedWord) {
    case rwAND: case rwBETWEEN: case rwIN: case rwIS: case rwLIKE: case rwOR:
      return true;
    default:
      break;
  }
  for (const std::u16string_view op : {u">", u"<", u"=", u"==", u"<>", u"!=", u">=", u"<="}) {
    if (IsTokenText(*t, op)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Recording
// ---------------------------------------------------------------------------

void TKVTLexer::StartSaveScript() noexcept {
  if (FSaveScript) return;
  std::size_t start = FCurrentPos;
  while (start < FSQLScriptLength && (FSQL[start] == u';' || IsWhiteSpaceChar(FSQL[start]))) {
    ++start;
  }
  FSaveScript = true;
  FSaveScriptStart = start;
}

std::u16string TKVTLexer::StopSaveScript(bool GetResult) {
  if (!FSaveScript) return {};
  FSaveScript = false;
  if (!GetResult) return {};
  const std::size_t start = FSaveScriptStart;
  // The text up to and including the character at FCurrentPos (the one
  // after the command's ';'), then a ';' and then a carriage return there
  // when a character follows each; never past the script's end.
  if (FCurrentPos < start) return {};
  std::size_t n = FCurrentPos - start + 1;
  const auto at = [&](std::size_t count) -> char16_t {
    const std::size_t i = start + count - 1;
    return i < FSQLScriptLength ? FSQL[i] : u'\0';
  };
  const auto followed = [&](std::size_t count) { return start + count < FSQLScriptLength; };
  if (at(n) == u';' && followed(n)) ++n;
  if (at(n) == u'\r' && followed(n)) ++n;
  n = std::min(n, FSQLScriptLength - std::min(start, FSQLScriptLength));
  return std::u16string(FSQL, start, n);
}

// ---------------------------------------------------------------------------
// Token tests and text routines
// ---------------------------------------------------------------------------

bool IsReservedWord(const TToken& Token, TReservedWord RW) noexcept {
  return Token.TokenType == tktReservedWord && (Token.ReservedWord == RW || RW == rwNone);
}

bool IsTokenText(const TToken& Token, std::u16string_view S) noexcept {
  return Token.Text == S && Token.TokenType != tktQuotedString &&
         Token.TokenType != tktBracketedString && Token.TokenType != tktBackQuotedString;
}

bool IsEmptyQuotedString(const TToken& Token) noexcept {
  return Token.TokenType == tktQuotedString && Token.Text.empty();
}

bool IsNameToken(const TToken& Token) noexcept {
  return Token.TokenType == tktString || Token.TokenType == tktQuotedString ||
         Token.TokenType == tktBracketedString || Token.TokenType == tktBackQuotedString;
}

bool IsQuotedToken(const TToken& Token) noexcept {
  return Token.TokenType == tktQuotedString || Token.TokenType == tktBackQuotedString;
}

bool IsWhiteSpaceChar(char16_t c) noexcept {
  return c == u'\t' || c == u'\r' || c == u'\n' || c == u' ';
}

std::int32_t HexDigitValue(char16_t c) noexcept {
  if (c >= u'1' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return 0;
}

std::int64_t HexTextToInt64(std::u16string_view S) noexcept {
  // Modulo 2^64 on purpose (the two's-complement reading of the digits).
  std::uint64_t v = 0;
  for (const char16_t c : S) v = v * 16 + static_cast<std::uint64_t>(HexDigitValue(c));
  return wrap<std::int64_t>(v);
}

namespace {

// Appends opener, text with every closer doubled, closer.
void append_quoted(TokenTextStore& out, std::u16string_view text, char16_t opener,
                   char16_t closer) {
  out.append(opener);
  for (std::size_t r = 0; r < text.size();) {
    const std::size_t k = std::min(text.find(closer, r), text.size());
    out.append(text.substr(r, k - r));
    if (k == text.size()) break;
    out.append(closer);
    out.append(closer);
    r = k + 1;
  }
  out.append(closer);
}

// Appends "0x" and the 16 hexadecimal digits of the two's-complement form
// of `decimal`, the text of a negative integer token.
void append_hex(TokenTextStore& out, std::u16string_view decimal) {
  char digits[24];
  std::size_t n = 0;
  for (const char16_t c : decimal) {
    if (n == sizeof digits) break;
    digits[n++] = static_cast<char>(c);
  }
  std::int64_t value = 0;
  std::from_chars(digits, digits + n, value);
  const std::uint64_t bits = static_cast<std::uint64_t>(value);
  out.append(u"0x");
  for (int shift = 60; shift >= 0; shift -= 4) {
    out.append(u"0123456789ABCDEF"[(bits >> shift) & 0xF]);
  }
}

}  // namespace

std::u16string ReplacePositionalParams(std::u16string_view SQL) {
  TKVTLexer lexer{std::u16string(SQL), nullptr};
  // The result is built in a wiping store: a growing std::u16string would
  // leave copies of the script in freed memory.
  TokenTextStore out;
  out.begin();
  std::int32_t counter = -1;
  while (lexer.GetNextCommand()) {
    for (const TToken& t : lexer.CurrentCommand().Tokens) {
      switch (t.TokenType) {
        case tktParameter:
          out.append(u':');
          append_quoted(out, t.Text, u'`', u'`');
          break;
        case tktQuotedString:
          append_quoted(out, t.Text, u'"', u'"');
          break;
        case tktBackQuotedString:
          append_quoted(out, t.Text, u'`', u'`');
          break;
        case tktBracketedString:
          // A ']' inside is doubled, else the name would end there.
          append_quoted(out, t.Text, u'[', u']');
          break;
        default:
          if (t.TokenType == tktString && t.Text == u"?") {
            counter = checked_add(counter, 1);
            char16_t buffer[24];
            out.append(u":KVT_MS_Param");
            out.append(decimal_text(counter, buffer));
          } else if (t.TokenType == tktInt && !t.Text.empty() && t.Text.front() == u'-') {
            // Only a hexadecimal number gives a negative integer token; in
            // decimal it would come back as '-' and a number (one beyond
            // the 64-bit range for the smallest), so it goes back in hex.
            append_hex(out, t.Text);
          } else {
            out.append(t.Text);
          }
          break;
      }
      out.append(u' ');
    }
    out.append(u"; ");
  }
  if (counter < 0) return std::u16string(SQL);
  return std::u16string(out.open_text());
}

}  // namespace kvt
