/*
 * Parses the built-in function forms once the expression parser has found a function word, with
 * one public reader per family. Each reader wraps the expression in a Form, which reads tokens,
 * requires symbols and nested arguments, and raises coded errors that carry the current token's
 * text and position. Each reader starts with the lexer on the function word and builds its node
 * only after reading the form's tokens; arguments are whole nested expressions from ParseNested.
 * Errors are raised as exceptions. A nullptr result comes only from CAST and EXTRACT when the
 * tokens after the word do not make their form. COALESCE and CASE catch inner errors and re-raise
 * them under their own code with the inner message attached.
 */
#include "engine/expressions/function_forms.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expressions/KVTExprNodeAggregated.h"
#include "engine/expressions/KVTExprNodeArithmetic.h"
#include "engine/expressions/KVTExprNodeConditional.h"
#include "engine/expressions/KVTExprNodeCast.h"
#include "engine/expressions/KVTExprNodeDateFunction.h"
#include "engine/expressions/KVTExprNodeStringFunction.h"
#include "engine/expressions/KVTExprNodeSystem.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {

namespace {

using NodePtr = TKVTExprNode::NodePtr;

// Keeps messages bounded when the offending token is a huge literal: a 10,000-unit quoted string
// is shown as its first 64 units plus "...".
constexpr std::size_t kMaxFormTokenText = 64;

// A token text for a message: at most 64 UTF-16 units (never half a
// surrogate pair), followed by "..." when cut.
std::u16string form_message_text(std::u16string_view text) {
  if (text.size() <= kMaxFormTokenText) return std::u16string(text);
  std::size_t n = kMaxFormTokenText;
  // When the 64th unit (index 63) is a high surrogate, keeping it would split a pair, so the cut
  // moves back one and 63 units plus "..." are shown.
  if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return std::u16string(text.substr(0, n)) + u"...";
}

// Meant for the ASCII operator names from GetOperatorName: each byte becomes one UTF-16 unit
// unchanged.
std::u16string widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Reads one function form: the tokens, the messages of its errors, and the
// arguments, each a whole nested expression.
class Form {
 public:
  // The default message name is the operator's text. Readers such as POS, TRIM, CAST and DATEADD
  // replace it with set_name so that their errors use that name.
  Form(TKVTExpression& expr, const FunctionWord& word)
      : expr_(expr), op_(word.Operator), name_(widen(GetOperatorName(word.Operator))) {}

  TKVTExpression& expr() const noexcept { return expr_; }
  TKVTDataOperator op() const noexcept { return op_; }
  // Refers to the expression's current token, which changes on each advance, so readers copy a
  // token's text into their own string before advancing when they need it afterwards.
  const TToken& token() const noexcept { return expr_.CurrentToken(); }
  bool at(std::u16string_view s) const noexcept { return IsTokenText(token(), s); }
  // Matches by token type and word id, so a quoted string that spells the word does not count.
  bool at(TReservedWord w) const noexcept {
    return token().TokenType == tktReservedWord && token().ReservedWord == w;
  }
  // Every step through the form goes through here, so the Form and the expression always share one
  // position.
  void advance() { expr_.AdvanceToken(); }

  // The current token must be Symbol; else the error Code as Kind says.
  enum class Kind : std::uint8_t { Token, Open, Close };
  // On a match the symbol is consumed. On a mismatch missing never returns, so advance runs only
  // after a match. How picks the message: Open and Close give the fixed "(" or ")" texts, and
  // Token names Symbol.
  void expect(std::u16string_view Symbol, std::int32_t Code, Kind How = Kind::Token) {
    if (!at(Symbol)) missing(Code, How, Symbol);
    advance();
  }
  // The Open and Close cases call raise_found, which is [[noreturn]], so they never fall through
  // to the generic Token message after the switch.
  [[noreturn]] void missing(std::int32_t Code, Kind How, std::u16string_view Expected) const {
    switch (How) {
      case Kind::Open: raise_found(Code, u"'(' symbol expected, but '%s' found at line %d, column %d");
      case Kind::Close: raise_found(Code, u"')' symbol expected, but '%s' found at line %d, column %d");
      case Kind::Token: break;
    }
    // Expected is inserted between quotes as given, so callers pass texts such as ",' or 'IN" to
    // make the message read Token ',' or 'IN' expected.
    RaiseKVTError(Code, u"Token '%s' expected, but '%s' found at line %d, column %d",
                  {Expected, form_message_text(token().Text), token().LineNum, token().ColumnNum});
  }

  // A whole expression; without one the error Code, as Kind says.
  enum class Arg : std::uint8_t { Any, String, Numeric };
  // Uses ParseNested(true, false), the pair that every ParseNested call in this file passes, and
  // hands a null result to checked. A caller of argument therefore always gets a non-null node or
  // an exception.
  NodePtr argument(std::int32_t Code, Arg How = Arg::Any) {
    return checked(expr_.ParseNested(true, false), Code, How);
  }
  // A non-null Node passes through untouched. How only chooses the message text: Any names the
  // function, while String and Numeric also quote the token found. The node's own kind is not
  // checked.
  NodePtr checked(NodePtr Node, std::int32_t Code, Arg How) const {
    if (Node) return Node;
    switch (How) {
      case Arg::Any:
        RaiseKVTError(Code, u"Argument expected for function '%s' at line %d, column %d",
                      {name_, token().LineNum, token().ColumnNum});
      case Arg::String:
        RaiseKVTError(Code,
                      u"String argument expected for function '%s', but '%s' found at line %d, "
                      u"column %d",
                      {name_, form_message_text(token().Text), token().LineNum, token().ColumnNum});
      case Arg::Numeric:
        RaiseKVTError(Code,
                      u"Numeric argument expected for function '%s', but '%s' found at line %d, "
                      u"column %d",
                      {name_, form_message_text(token().Text), token().LineNum, token().ColumnNum});
    }
    // Not reached for the three listed kinds, since each case raises; it ends the function for a
    // How outside them.
    return nullptr;
  }

  // Messages name the form by its operator's text unless it names itself.
  void set_name(std::u16string_view Name) { name_ = Name; }

  // Text must hold three placeholders in order: the cut token text, then the line, then the
  // column.
  [[noreturn]] void raise_found(std::int32_t Code, std::u16string_view Text) const {
    RaiseKVTError(Code, Text,
                  {form_message_text(token().Text), token().LineNum, token().ColumnNum});
  }

 private:
  // The Form borrows the expression and must not outlive it; each public reader creates one on the
  // stack for the duration of one form.
  TKVTExpression& expr_;
  TKVTDataOperator op_;
  // Owned, so set_name may be given a temporary, such as the widened operator name in
  // parse_extract.
  std::u16string name_;
};

// Shared constructor for the simple string forms, with the trailing flags fixed at true and false.
// TRIM with a side word builds its node directly, because it also passes the trim type and the
// expression's own flags.
NodePtr make_string_node(TKVTExpression& expr, TKVTDataOperator op, NodePtr a, NodePtr b = nullptr,
                         NodePtr c = nullptr) {
  return std::make_unique<TKVTExprNodeStringFunction>(&expr, op, std::move(a), std::move(b),
                                                      std::move(c), true, false);
}

// --- arithmetic ----------------------------------------------------------------------------------

bool takes_second_argument(TKVTDataOperator op) noexcept {
  // MOD, POWER and ATAN2 require exactly two arguments; a missing "," after the first is an error.
  return op == doMOD || op == doPOWER || op == doATAN2;
}

bool takes_optional_argument(TKVTDataOperator op) noexcept {
  // ROUND, TRUNCATE, HEX and LOG take a second argument only when a "," follows the first:
  // ROUND(x) gives one operand and ROUND(x, 2) gives two.
  return op == doROUND || op == doTRUNCATE || op == doHEX || op == doLOG;
}

// --- string functions --------------------------------------------------------------------------

NodePtr parse_pos(Form& f) {
  // POS is the message name for both spellings, POSITION and POS.
  f.set_name(u"POS");
  f.expect(u"(", kErrPosOpenExpected);
  // POSITION(a IN b): a is one term, since a whole expression would read
  // "a IN b" as the IN predicate. Otherwise the argument is a whole
  // expression followed by ",".
  const std::int32_t start = f.expr().TokenPosition();
  // The speculative term read is undone through the saved position. For POSITION('a' IN s), 'a' is
  // followed by IN and kept. For POS(s1 || s2, t), s1 is followed by ||, so the lexer returns to
  // start and all of s1 || s2 is read again as one argument.
  NodePtr first = f.expr().ParseNestedTerm();
  if (first && f.at(rwIN)) {
    f.advance();
  } else {
    // The term is dropped before rewinding, so only the reparsed argument is kept.
    first.reset();
    f.expr().RestoreTokenPosition(start);
    first = f.argument(kErrPosFirstArgumentExpected);
    // After a whole expression either separator is accepted; the message then reads Token ',' or
    // 'IN' expected.
    if (!f.at(u",") && !f.at(rwIN)) f.missing(kErrPosSeparatorExpected, Form::Kind::Token, u",' or 'IN");
    f.advance();
  }
  // first and second keep source order in both spellings, so the node always gets two children.
  NodePtr second = f.argument(kErrPosSecondArgumentExpected);
  f.expect(u")", kErrPosCloseExpected);
  return make_string_node(f.expr(), doPOS, std::move(first), std::move(second));
}

NodePtr parse_trim(Form& f) {
  f.expect(u"(", kErrStringOpenExpected);
  // The type defaults to leading but is used only after a LEADING, TRAILING or BOTH word. Plain
  // TRIM(x) builds a one-operand node without any type.
  TKVTTrimType type = attLeading;
  bool with_char = true;
  if (f.at(rwLEADING)) {
    type = attLeading;
  } else if (f.at(rwTRAILING)) {
    type = attTrailing;
  } else if (f.at(rwBOTH)) {
    type = attBoth;
  } else {
    with_char = false;
  }
  if (!with_char) {
    NodePtr text = f.argument(kErrStringArgumentExpected, Form::Arg::String);
    f.expect(u")", kErrStringCloseExpected);
    return make_string_node(f.expr(), doTRIM, std::move(text));
  }
  // Only on this path is the side word consumed; plain TRIM(x) never advances past "(" before
  // reading its argument.
  f.advance();
  f.set_name(u"TRIM");
  // The character comes first, then FROM, then the text. TRIM(LEADING '0' FROM s) gives the
  // children '0' and s with attLeading.
  NodePtr c = f.argument(kErrTrimCharExpected, Form::Arg::String);
  if (!f.at(rwFROM)) f.missing(kErrTrimFromExpected, Form::Kind::Token, u"FROM");
  f.advance();
  NodePtr text = f.argument(kErrTrimTextExpected, Form::Arg::String);
  f.expect(u")", kErrTrimCloseExpected);
  // Unlike make_string_node, this constructor takes the trim type and the expression's
  // CaseInsensitive and PartialKey settings.
  return std::make_unique<TKVTExprNodeStringFunction>(&f.expr(), doTRIM, std::move(c),
                                                      std::move(text), type,
                                                      f.expr().CaseInsensitive(),
                                                      f.expr().PartialKey());
}

// Reads both SUBSTRING(x, start[, length]) and SUBSTRING(x FROM start [FOR length]). The
// separators may be mixed, so SUBSTRING(x FROM 2, 3) is accepted.
NodePtr parse_substring(Form& f) {
  f.expect(u"(", kErrSubstringOpenExpected);
  NodePtr text = f.argument(kErrSubstringTextExpected);
  if (!f.at(u",") && !f.at(rwFROM)) {
    f.missing(kErrSubstringFromExpected, Form::Kind::Token, u",' or 'from");
  }
  f.advance();
  NodePtr start = f.argument(kErrSubstringStartExpected);
  NodePtr length;
  // The length is optional; without it make_string_node receives nullptr as the third child.
  if (f.at(u",") || f.at(rwFOR)) {
    f.advance();
    length = f.argument(kErrSubstringStartExpected);
  } else if (!f.at(u")")) {
    // Any token other than ")" after start is reported here before expect sees it, so the message
    // lists all three tokens that may follow.
    f.missing(kErrSubstringForExpected, Form::Kind::Token, u")' or ',' or 'FOR");
  }
  f.expect(u")", kErrSubstringCloseExpected);
  return make_string_node(f.expr(), doSUBString, std::move(text), std::move(start),
                          std::move(length));
}

// Reads the two-argument forms CONCAT(a, b) and REPEAT(a, b). The operator comes from the table
// entry, so both share this reader and both build a plain two-child node.
NodePtr parse_pair(Form& f) {
  f.expect(u"(", kErrPairOpenExpected);
  NodePtr first = f.argument(kErrPairFirstArgumentExpected);
  if (!f.at(u",") && !f.at(rwFROM)) f.missing(kErrPairSeparatorExpected, Form::Kind::Token, u",");
  f.advance();
  NodePtr second = f.argument(kErrPairSecondArgumentExpected);
  f.expect(u")", kErrPairCloseExpected);
  return make_string_node(f.expr(), f.op(), std::move(first), std::move(second));
}

NodePtr parse_replace(Form& f) {
  f.expect(u"(", kErrReplaceOpenExpected);
  NodePtr text = f.argument(kErrReplaceTextExpected);
  f.expect(u",", kErrReplaceFirstCommaExpected);
  NodePtr find = f.argument(kErrReplaceFindExpected);
  f.expect(u",", kErrReplaceSecondCommaExpected);
  NodePtr with = f.argument(kErrReplaceWithExpected);
  f.expect(u")", kErrReplaceCloseExpected);
  return make_string_node(f.expr(), doREPLACE, std::move(text), std::move(find), std::move(with));
}

// --- LASTAUTOINC and CAST ----------------------------------------------------------------------

NodePtr parse_lastautoinc(Form& f) {
  // The reader factory is checked before any token is consumed, so the error points at the word
  // LASTAUTOINC itself.
  TKVTExpression& expr = f.expr();
  TKVTAutoincReaderFactory* factory = expr.AutoincReaderFactory();
  if (factory == nullptr) {
    RaiseKVTError(kErrLastAutoincNoReader,
                  u"LASTAUTOINC cannot be read here: no table reader is set for the expression at "
                  u"line %d, column %d",
                  {f.token().LineNum, f.token().ColumnNum});
  }
  f.advance();
  f.expect(u"(", kErrLastAutoincOpenExpected);
  // The table defaults to the expression's session and database. MEMORY clears the database name
  // and marks the lookup as in-memory.
  TKVTAutoincTable table;
  table.SessionName = expr.SessionName();
  table.DatabaseName = expr.DatabaseName();
  bool memory = false;
  if (f.at(rwMEMORY)) {
    memory = true;
    table.DatabaseName.clear();
    f.advance();
  }
  // Any single token is taken as the first name. It is copied before advance, because token() then
  // moves on.
  std::u16string first(f.token().Text);
  f.advance();
  // LASTAUTOINC(t, col) gives table t in the default database. LASTAUTOINC(db t, col) has no ","
  // after db, so db becomes DatabaseName, converted to UTF-8, and the next token is the table.
  if (f.at(u",")) {
    table.TableName = std::move(first);
  } else {
    // [database] table: the first name was the database.
    table.DatabaseName = utf16_to_utf8(first);
    table.TableName = std::u16string(f.token().Text);
    f.advance();
    if (!f.at(u",")) f.missing(kErrLastAutoincCommaExpected, Form::Kind::Token, u",");
  }
  f.advance();
  // The column name is likewise any single token, copied before advancing.
  std::u16string column(f.token().Text);
  f.advance();
  if (!f.at(u")")) f.missing(kErrLastAutoincCloseExpected, Form::Kind::Token, u")");
  // The lookup is in-memory if MEMORY was written or if the expression itself is in-memory.
  table.InMemory = memory || expr.InMemory();
  NodePtr node = std::make_unique<TKVTExprNodeSystem>(&expr, doLASTAUTOINC, *factory,
                                                      std::move(table), std::move(column));
  // The node is built while the lexer is still on ")", which is consumed only afterwards.
  f.advance();
  return node;
}

// Reads CAST(x AS type[(size)]) or CAST(x, type...). It returns nullptr without raising when "("
// is missing or when the operand is not followed by AS or ","; this function does not rewind the
// tokens already read.
NodePtr parse_cast(Form& f) {
  f.set_name(u"CAST");
  f.advance();
  if (!f.at(u"(")) return nullptr;
  f.advance();
  NodePtr operand = f.expr().ParseNested(true, false);
  if (!operand || !(f.at(rwAS) || f.at(u","))) return nullptr;
  f.advance();
  // A view of the current token's text, used only before the next advance.
  const std::u16string_view type_name = f.token().Text;
  TKVTAdvancedFieldType type = aftUnknown;
  // Type names are ASCII words; anything else names no type.
  if (type_name.find_first_not_of(
          u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
          std::u16string_view::npos &&
      !type_name.empty()) {
    // Only a non-empty word made of ASCII letters, digits and "_" reaches the lookup; a token such
    // as a quoted 'x y' stays aftUnknown and is rejected below.
    type = SQLTypeNameToAdvancedFieldType(std::string(type_name.begin(), type_name.end()));
  }
  // Unknown and non-scalar types are both refused. The message carries
  // GetAdvancedFieldTypeName(type), so an unrecognised word is reported under aftUnknown's name
  // rather than as the text written.
  if (!IsScalarAdvancedFieldType(type)) {
    RaiseKVTError(kErrCastTypeNotAllowed, u"Cannot convert an expression to specified type: '%s'",
                  {GetAdvancedFieldTypeName(type)});
  }
  f.advance();
  NodePtr size;
  if (f.at(u"(")) {
    f.advance();
    // The size is a whole nested expression. A null result raises the numeric-argument message,
    // but the node's kind is not checked.
    size = f.checked(f.expr().ParseNested(true, false), kErrCastSizeExpected, Form::Arg::Numeric);
    // The size's own ")" is required like the form's: a token in its
    // place is an error, not a separator to skip.
    f.expect(u")", kErrCastCloseExpected);
  }
  // The form's own ")" comes after the size's, so CAST(x AS T(10)) needs both.
  f.expect(u")", kErrCastCloseExpected);
  return std::make_unique<TKVTExprNodeCast>(&f.expr(), std::move(operand), type, std::move(size));
}

// --- date functions ------------------------------------------------------------------------------

bool is_date_part_operator(TKVTDataOperator op) noexcept {
  // Accepts the operators in the enumeration range doYEAR..doMSECOND plus DAYOFYEAR, ISOWEEK and
  // WEEK, which are listed separately. The range test depends on the order of the enumeration.
  return (op >= doYEAR && op <= doMSECOND) || op == doDAYOFYEAR || op == doISOWEEK ||
         op == doWEEK;
}

// The unit word of DATEADD and DATEDIFF; a token that is none raises the
// date-part error, so a misspelt unit never reaches the value type.
TKVTDatePart parse_date_part(Form& f) {
  struct Unit {
    std::u16string_view word;
    TKVTDatePart part;
  };
  // DAYOFWEEK and WEEKDAY are accepted as spellings of the day unit, and MSECOND as a spelling of
  // MILLISECOND.
  static constexpr Unit kUnits[] = {
      {u"YEAR", dpYEAR},     {u"QUARTER", dpQUARTER},     {u"MONTH", dpMONTH},
      {u"DAY", dpDAY},       {u"DAYOFWEEK", dpDAY},       {u"WEEKDAY", dpDAY},
      {u"WEEK", dpWEEK},     {u"HOUR", dpHOUR},           {u"MINUTE", dpMINUTE},
      {u"SECOND", dpSECOND}, {u"MILLISECOND", dpMILLISECOND}, {u"MSECOND", dpMILLISECOND},
  };
  // Any token that is not a quoted string is compared by its upper-cased text, so day, Day and DAY
  // match alike whatever type the lexer gave them; 'DAY' in quotes is refused.
  if (f.token().TokenType != tktQuotedString) {
    const std::u16string upper = WideUpperCaseText(f.token().Text);
    for (const Unit& u : kUnits) {
      if (upper == u.word) {
        f.advance();
        return u.part;
      }
    }
  }
  // raise_found never returns, so no return is needed after the loop.
  f.raise_found(kErrDatePartExpected, u"Date part expected, but '%s' found at line %d, column %d");
}

// The quoted format of TODATE and TOSTRING.
std::u16string date_format(Form& f, std::int32_t Code) {
  // Only a quoted string literal is taken as the format; an expression that yields a string is
  // refused with Code.
  if (f.token().TokenType != tktQuotedString) {
    f.raise_found(Code, u"Const DateFormat string expected, but '%s' found at line %d, column %d");
  }
  // Copied before advance, because the token text does not outlive the current token.
  std::u16string format(f.token().Text);
  f.advance();
  return format;
}

// The format is optional; SYSDATE, CURRENT_TIME, CURRENT_DATE and the date parts pass the empty
// default.
NodePtr make_date_node(TKVTExpression& expr, TKVTDataOperator op, NodePtr x = nullptr,
                       std::u16string_view format = {}) {
  return std::make_unique<TKVTExprNodeDateFunction>(&expr, op, std::move(x), format);
}

NodePtr parse_todate(Form& f) {
  f.set_name(u"ToDate");
  f.expect(u"(", kErrToDateOpenExpected);
  // Reads TODATE(x, 'format'): the first argument is any expression, and the second must be a
  // literal read by date_format.
  NodePtr x = f.argument(kErrToDateArgumentExpected);
  f.expect(u",", kErrToDateCommaExpected);
  const std::u16string format = date_format(f, kErrToDateFormatExpected);
  f.expect(u")", kErrToDateCloseExpected);
  return make_date_node(f.expr(), doTODATE, std::move(x), format);
}

NodePtr parse_tostring(Form& f) {
  // Reads TOSTRING(x, 'format'); FROM is also accepted in place of the ",".
  f.expect(u"(", kErrPairOpenExpected);
  NodePtr x = f.argument(kErrPairFirstArgumentExpected);
  if (!f.at(u",") && !f.at(rwFROM)) f.missing(kErrPairSeparatorExpected, Form::Kind::Token, u",");
  f.advance();
  const std::u16string format = date_format(f, kErrToStringFormatExpected);
  f.expect(u")", kErrPairCloseExpected);
  return make_date_node(f.expr(), doTOString, std::move(x), format);
}

NodePtr parse_dateadd(Form& f) {
  f.set_name(u"DATEADD");
  // Checked by hand rather than with expect, so the message is the fixed "(" text given by
  // Kind::Open.
  if (!f.at(u"(")) f.missing(kErrDateAddOpenExpected, Form::Kind::Open, u"(");
  f.advance();
  // In DATEADD(DAY, 7, d) the unit is a word read by parse_date_part, not an expression, and it is
  // stored on the node as a TKVTDatePart; the number and the date remain child expressions.
  const TKVTDatePart part = parse_date_part(f);
  f.expect(u",", kErrDateAddPartCommaExpected);
  NodePtr number = f.argument(kErrDateAddNumberExpected, Form::Arg::Numeric);
  f.expect(u",", kErrDateAddNumberCommaExpected);
  NodePtr date = f.argument(kErrDateAddDateExpected);
  // Reported with Kind::Close, so the message is the fixed ")" text.
  if (!f.at(u")")) f.missing(kErrDateAddCloseExpected, Form::Kind::Close, u")");
  f.advance();
  return std::make_unique<TKVTExprNodeDateAddFunction>(&f.expr(), part, std::move(number),
                                                       std::move(date));
}

NodePtr parse_datediff(Form& f) {
  f.set_name(u"DATEDIFF");
  if (!f.at(u"(")) f.missing(kErrDateDiffOpenExpected, Form::Kind::Open, u"(");
  f.advance();
  // DATEDIFF(unit, start, end) reads its unit the same way as DATEADD; start and end become the
  // two child expressions in source order.
  const TKVTDatePart part = parse_date_part(f);
  f.expect(u",", kErrDateDiffPartCommaExpected);
  NodePtr start = f.argument(kErrDateDiffStartExpected);
  f.expect(u",", kErrDateDiffStartCommaExpected);
  NodePtr end = f.argument(kErrDateDiffEndExpected);
  if (!f.at(u")")) f.missing(kErrDateDiffCloseExpected, Form::Kind::Close, u")");
  f.advance();
  return std::make_unique<TKVTExprNodeDateDiffFunction>(&f.expr(), part, std::move(start),
                                                        std::move(end));
}

// EXTRACT(part FROM x), EXTRACT(part, x): nullptr when the word after "("
// is not a part.
NodePtr parse_extract(Form& f) {
  f.expect(u"(", kErrExtractOpenExpected);
  const TToken& t = f.token();
  // The part must be a reserved word whose table entry has a date-part operator. EXTRACT(YEAR FROM
  // d) finds rwYEAR's entry and builds the same node as YEAR(d).
  const FunctionWord* part =
      t.TokenType == tktReservedWord ? FindFunctionWord(t.ReservedWord) : nullptr;
  // A word such as SUM has an entry but an operator that is not a date part, so it also gives
  // nullptr.
  if (part == nullptr || !is_date_part_operator(part->Operator)) return nullptr;
  const TKVTDataOperator op = part->Operator;
  f.advance();
  if (!f.at(rwFROM) && !f.at(u",")) {
    f.raise_found(kErrExtractFromExpected, u"FROM or ',' expected, but '%s' found at line %d, column %d");
  }
  f.advance();
  // Once the part is known the message name switches to its operator, so later errors name YEAR
  // rather than EXTRACT.
  f.set_name(widen(GetOperatorName(op)));
  NodePtr x = f.argument(kErrDatePartArgumentExpected);
  f.expect(u")", kErrDatePartCloseExpected);
  return make_date_node(f.expr(), op, std::move(x));
}

// Reads YEAR(x), MONTH(x), DAYNAME(x) and every other date word not handled earlier, each with one
// argument; the operator comes from the table entry.
NodePtr parse_date_part_function(Form& f) {
  f.expect(u"(", kErrDatePartOpenExpected);
  NodePtr x = f.argument(kErrDatePartArgumentExpected);
  f.expect(u")", kErrDatePartCloseExpected);
  return make_date_node(f.expr(), f.op(), std::move(x));
}

// --- conditional forms --------------------------------------------------------------------------

bool at_end(const Form& f) noexcept { return f.token().TokenType == tktNone; }

// Reports an error raised inside a COALESCE list or after CASE as Code,
// carrying the first error's message.
[[noreturn]] void raise_wrapped(const Form& f, std::int32_t Code, std::u16string_view Text,
                                const Exception& Inner) {
  // The outer message takes the line, the column and the inner message, in that order. The
  // position is where the inner error left the lexer, not where the form began.
  RaiseKVTError(Code, Text, {f.token().LineNum, f.token().ColumnNum, Inner.message()});
}

NodePtr parse_isnull(Form& f) {
  // ISNULL(a) or ISNULL(a, b); b stays null when there is no ",".
  f.advance();
  if (!f.at(u"(")) f.missing(kErrIsNullOpenExpected, Form::Kind::Open, u"(");
  f.advance();
  NodePtr a = f.argument(kErrIsNullArgumentExpected);
  NodePtr b;
  if (f.at(u",")) {
    f.advance();
    b = f.argument(kErrIsNullArgumentExpected);
  }
  // A missing ")" has its own "Missing symbol" message that reports only the position, not the
  // token found.
  if (!f.at(u")")) {
    RaiseKVTError(kErrIsNullCloseMissing, u"Missing symbol ')' at line %d, column %d",
                  {f.token().LineNum, f.token().ColumnNum});
  }
  f.advance();
  return std::make_unique<TKVTExprNodeIsNullFunction>(&f.expr(), doISNULLFUNCTION, std::move(a),
                                                      std::move(b));
}

NodePtr parse_nullif(Form& f) {
  f.advance();
  if (!f.at(u"(")) f.missing(kErrNullIfOpenExpected, Form::Kind::Open, u"(");
  f.advance();
  // NULLIF takes exactly two arguments, unlike ISNULL.
  NodePtr a = f.argument(kErrNullIfFirstArgumentExpected);
  // The "," has no code of its own: without it the second argument is
  // missing.
  if (!f.at(u",")) f.checked(nullptr, kErrNullIfSecondArgumentExpected, Form::Arg::Any);
  f.advance();
  NodePtr b = f.argument(kErrNullIfSecondArgumentExpected);
  if (!f.at(u")")) {
    RaiseKVTError(kErrNullIfCloseMissing, u"Missing symbol ')' at line %d, column %d",
                  {f.token().LineNum, f.token().ColumnNum});
  }
  f.advance();
  return std::make_unique<TKVTExprNodeNullIfFunction>(&f.expr(), doNULLIFFUNCTION, std::move(a),
                                                      std::move(b));
}

// COALESCE(a [, b ...]): the arguments are separated by "," exactly; a
// missing separator or an empty argument is an error, never skipped.
std::vector<NodePtr> parse_coalesce_list(Form& f) {
  std::vector<NodePtr> list;
  // COALESCE() with nothing inside is refused before anything is parsed.
  if (f.at(u")")) {
    RaiseKVTError(kErrCoalesceEmptyList,
                  u"Error - cannot parse COALESCE. Parameters missed at line %d, column %d.",
                  {f.token().LineNum, f.token().ColumnNum});
  }
  for (;;) {
    NodePtr node = f.expr().ParseNested(true, false);
    // When ParseNested gives nothing while the lexer stands on ",", ")" or the end of input, the
    // argument was empty, as in COALESCE(a,,b), and the separator code is raised. Any other stop
    // raises the nil-pointer error.
    if (!node) {
      if (f.at(u",") || f.at(u")") || at_end(f)) f.checked(nullptr, kErrCoalesceSeparatorExpected, Form::Arg::Any);
      RaiseNilPointer(kErrCoalesceNil);
    }
    list.push_back(std::move(node));
    // ")" ends the list; any other token must be a "," before the next argument.
    if (f.at(u")")) break;
    if (!f.at(u",")) f.missing(kErrCoalesceSeparatorExpected, Form::Kind::Token, u",");
    f.advance();
    // A "," followed by the end of input is reported under its own code.
    if (at_end(f)) f.checked(nullptr, kErrCoalesceNothingAfterComma, Form::Arg::Any);
  }
  // The list reader consumes the closing ")", so parse_coalesce builds the node right after it
  // returns.
  f.advance();
  return list;
}

NodePtr parse_coalesce(Form& f) {
  // IFNULL and COALESCE share this reader. The word chooses only the message name; both build the
  // same node from a list of one or more arguments.
  f.set_name(f.at(rwIFNULL) ? u"IFNULL" : u"COALESCE");
  f.advance();
  if (!f.at(u"(")) f.missing(kErrCoalesceOpenExpected, Form::Kind::Open, u"(");
  f.advance();
  if (at_end(f)) f.checked(nullptr, kErrCoalesceArgumentExpected, Form::Arg::Any);
  std::vector<NodePtr> list;
  // Errors inside the list, including its own coded ones, are re-raised as kErrCoalesceParameters
  // carrying the first message. Errors up to the "(" keep their own codes.
  try {
    list = parse_coalesce_list(f);
  } catch (const Exception& e) {
    raise_wrapped(f, kErrCoalesceParameters,
                  u"Error - cannot parse COALESCE parameters at line %d, column %d. Error: \r\n%s", e);
  }
  return std::make_unique<TKVTExprNodeCoalesceFunction>(&f.expr(), std::move(list));
}

// After the word CASE: the simple form's operand, the branches, ELSE, END.
NodePtr parse_case_body(Form& f) {
  // nil_unless turns a null parse into the nil-pointer error with Code, so every element stored in
  // list is non-null.
  const auto nil_unless = [&](NodePtr Node, std::int32_t Code) {
    if (!Node) RaiseNilPointer(Code);
    return Node;
  };
  // next_required consumes the keyword and refuses the end of input directly after it.
  const auto next_required = [&](std::int32_t Code) {
    f.advance();
    if (at_end(f)) f.checked(nullptr, Code, Form::Arg::Any);
  };
  std::vector<NodePtr> list;
  // CASE x WHEN ... is the simple form and CASE WHEN ... the searched form; the simple form's
  // operand becomes the first entry of list.
  const bool simple = !f.at(rwWHEN);
  if (simple) list.push_back(nil_unless(f.expr().ParseNested(true, false), kErrCaseOperandNil));
  std::int32_t num_when = 0;
  for (;;) {
    if (f.at(rwWHEN)) {
      next_required(kErrCaseEndsAfterWhen);
      // Each branch appends its value and then its result. CASE x WHEN 1 THEN 'a' ELSE 'b' END
      // gives the list x, 1, 'a', 'b' with num_when 1.
      list.push_back(nil_unless(f.expr().ParseNested(true, false), kErrCaseValueNil));
      if (!f.at(rwTHEN)) f.missing(kErrCaseThenExpected, Form::Kind::Token, u"THEN");
      next_required(kErrCaseEndsAfterThen);
      list.push_back(nil_unless(f.expr().ParseNested(true, false), kErrCaseResultNil));
      ++num_when;
      continue;
    }
    // No WHEN has been seen yet: END or the end of input means an empty CASE, and any other token
    // a missing WHEN.
    if (num_when == 0) {
      if (f.at(rwEND) || at_end(f)) {
        RaiseKVTError(kErrCaseEmptyList,
                      u"Error - cannot parse CASE. Parameters missed at line %d, column %d.",
                      {f.token().LineNum, f.token().ColumnNum});
      }
      f.missing(kErrCaseWhenExpected, Form::Kind::Token, u"WHEN");
    }
    if (f.at(rwELSE)) {
      // ELSE reuses the after-WHEN and value codes. Its result is appended last and must be
      // followed by END.
      next_required(kErrCaseEndsAfterWhen);
      list.push_back(nil_unless(f.expr().ParseNested(true, false), kErrCaseValueNil));
      if (!f.at(rwEND)) f.missing(kErrCaseEndExpected, Form::Kind::Token, u"END");
    } else if (!f.at(rwEND)) {
      f.missing(kErrCaseEndExpected, Form::Kind::Token, u"END");
    }
    f.advance();
    // The node gets simple and num_when together with the flat list, since the list alone does not
    // show whether an operand leads it or an ELSE result ends it.
    return std::make_unique<TKVTExprNodeCase>(&f.expr(), simple, num_when, std::move(list));
  }
}

NodePtr parse_case(Form& f) {
  f.set_name(u"CASE");
  f.advance();
  // The end of input right after CASE is checked before the wrapping try, so it keeps
  // kErrCaseAtEnd instead of kErrCaseOperator.
  if (at_end(f)) f.checked(nullptr, kErrCaseAtEnd, Form::Arg::Any);
  try {
    return parse_case_body(f);
  } catch (const Exception& e) {
    raise_wrapped(f, kErrCaseOperator,
                  u"Error - cannot parse CASE operator at line %d, column %d. Error: \r\n%s", e);
  }
}

// --- aggregates ---------------------------------------------------------------------------------

NodePtr parse_aggregate(Form& f) {
  TKVTExpression& expr = f.expr();
  const TKVTDataOperator op = f.op();
  f.advance();
  bool distinct = false;
  // DISTINCT may be written before "(" or inside it, and both set the same flag.
  if (f.at(rwDISTINCT)) {
    distinct = true;
    f.advance();
  }
  f.expect(u"(", kErrAggregateOpenExpected);
  // COUNT(*) becomes a doCOUNTALL node with no operand. Once DISTINCT has been seen, the *
  // shortcut is not taken.
  if (op == doCOUNT && !distinct && f.at(u"*")) {
    f.advance();
    f.expect(u")", kErrCountAllCloseExpected);
    return std::make_unique<TKVTExprNodeAggregated>(&expr, doCOUNTALL);
  }
  if (f.at(rwDISTINCT)) {
    distinct = true;
    f.advance();
  }
  // ASC is accepted and ignored; DESC sets desc, which is passed to the node.
  if (f.at(rwASC)) f.advance();
  bool desc = false;
  if (f.at(rwDESC)) {
    desc = true;
    f.advance();
  }
  NodePtr x = f.argument(kErrAggregateArgumentExpected);
  NodePtr y;
  // A second argument is read only for GROUP_CONCAT and STDDEV; GROUP_CONCAT(x, sep) keeps sep as
  // the node's second operand.
  if ((op == doGROUP_CONCAT || op == doSTDDEV) && f.at(u",")) {
    f.advance();
    y = f.argument(kErrAggregateSecondArgumentExpected);
    if (op == doSTDDEV) y.reset();  // read, not used
  }
  f.expect(u")", kErrAggregateCloseExpected);
  return std::make_unique<TKVTExprNodeAggregated>(&expr, op, distinct, std::move(x), desc,
                                                  std::move(y));
}

}  // namespace

TKVTExprNode::NodePtr ParseArithmeticFunction(TKVTExpression& Expr, const FunctionWord& Word) {
  Form f(Expr, Word);
  const TKVTDataOperator op = Word.Operator;
  f.advance();
  std::vector<NodePtr> operands;
  // RANDOM and PI stand alone; with "(" they take an argument as ABS does.
  if ((op == doRANDOM || op == doPI) && !f.at(u"(")) {
    // PI written alone yields an arithmetic node with no operands, and the lexer stays on the
    // token after the word.
    return CreateArithmeticNode(&Expr, op, std::move(operands), true, false);
  }
  if (!f.at(u"(")) f.missing(kErrMathOpenExpected, Form::Kind::Open, u"(");
  f.advance();
  // argument never returns null, so every operand pushed here is non-null and CreateArithmeticNode
  // skips none of them.
  operands.push_back(f.argument(kErrMathArgumentExpected));
  if (takes_second_argument(op)) {
    f.expect(u",", kErrMathCommaExpected);
    operands.push_back(f.argument(kErrMathSecondArgumentExpected));
  } else if (takes_optional_argument(op) && f.at(u",")) {
    f.advance();
    operands.push_back(f.argument(kErrMathOptionalArgumentExpected));
  }
  // Reported with Kind::Close, so a stray token after the arguments gives the fixed ")" message.
  if (!f.at(u")")) f.missing(kErrMathCloseExpected, Form::Kind::Close, u")");
  f.advance();
  return CreateArithmeticNode(&Expr, op, std::move(operands), true, false);
}

TKVTExprNode::NodePtr ParseStringFunction(TKVTExpression& Expr, const FunctionWord& Word) {
  Form f(Expr, Word);
  // Consumes the function word, so each string reader starts on the "(".
  f.advance();
  switch (Word.Operator) {
    case doPOS: return parse_pos(f);
    case doLENGTH: {
      f.set_name(u"LENGTH");
      f.expect(u"(", kErrLengthOpenExpected);
      NodePtr x = f.argument(kErrLengthArgumentExpected);
      f.expect(u")", kErrLengthCloseExpected);
      // LENGTH uses the generic argument message, while the default forms below ask for a string
      // argument.
      return make_string_node(Expr, doLENGTH, std::move(x));
    }
    case doTRIM: return parse_trim(f);
    case doSUBString: return parse_substring(f);
    // CONCAT(a, b) written as a function builds a plain two-child node; only CreateConcatNode
    // merges chains.
    case doCONCAT:
    case doREPEAT: return parse_pair(f);
    case doREPLACE: return parse_replace(f);
    default: {
      // UPPER, LOWER, LTRIM, RTRIM, ASCII, CHR.
      f.expect(u"(", kErrStringOpenExpected);
      NodePtr x = f.argument(kErrStringArgumentExpected, Form::Arg::String);
      f.expect(u")", kErrStringCloseExpected);
      return make_string_node(Expr, Word.Operator, std::move(x));
    }
  }
}

TKVTExprNode::NodePtr ParseSystemOrCastFunction(TKVTExpression& Expr, const FunctionWord& Word) {
  Form f(Expr, Word);
  // Neither reader is advanced here: parse_lastautoinc checks its reader factory before moving,
  // and parse_cast advances itself.
  if (Word.Operator == doLASTAUTOINC) return parse_lastautoinc(f);
  return parse_cast(f);
}

TKVTExprNode::NodePtr ParseConditionalFunction(TKVTExpression& Expr, const FunctionWord& Word) {
  Form f(Expr, Word);
  switch (Word.Operator) {
    case doISNULLFUNCTION: return parse_isnull(f);
    case doNULLIFFUNCTION: return parse_nullif(f);
    // COALESCE, IFNULL and CASE share doUNDEFINED, so the current word decides: CASE goes to
    // parse_case and the other two to parse_coalesce.
    default: return f.at(rwCASE) ? parse_case(f) : parse_coalesce(f);
  }
}

TKVTExprNode::NodePtr ParseAggregateFunction(TKVTExpression& Expr, const FunctionWord& Word) {
  Form f(Expr, Word);
  // Aggregates consume their own word, because DISTINCT may follow it before the "(".
  return parse_aggregate(f);
}

TKVTExprNode::NodePtr ParseBlobFunction(TKVTExpression& Expr, const FunctionWord& Word) {
  Form f(Expr, Word);
  f.advance();
  f.expect(u"(", kErrToBlobOpenExpected);
  // Reads TOBLOB('text'[, HEX | MIME64]). The value must be a literal, and MIME64 is the format
  // when none is given.
  if (f.token().TokenType != tktQuotedString) {
    f.raise_found(kErrToBlobTextExpected,
                  u"Const BLOB value as quoted string expected, but '%s' found at line %d, column %d");
  }
  // Base64 and hexadecimal texts are ASCII; other characters fail the
  // decoding with the node's own error.
  const std::string text = engine_code_page().encode(f.token().Text);
  f.advance();
  TKVTBLOBValueFormat format = bvfMIME64;
  if (f.at(u",")) {
    f.advance();
    // HEX is matched as the reserved word, the same word that starts the HEX function; any word
    // other than HEX or MIME64 is refused.
    if (f.at(rwHEX)) {
      format = bvfHEX;
    } else if (!f.at(rwMIME64)) {
      f.raise_found(kErrToBlobFormatExpected,
                    u"BLOB value format expected, but '%s' found at line %d, column %d");
    }
    f.advance();
  }
  // The ")" is required after the format or, when there is none, directly after the literal.
  f.expect(u")", kErrToBlobCloseExpected);
  return std::make_unique<TKVTExprNodeBLOBFunction>(&Expr, doTOBLOB, std::string_view(text), format);
}

TKVTExprNode::NodePtr ParseDateFunction(TKVTExpression& Expr, const FunctionWord& Word) {
  Form f(Expr, Word);
  const TReservedWord w = Word.Word;
  f.advance();
  switch (Word.Operator) {
    // The current date and time stand alone: "NOW()" is NOW followed by "(".
    case doSYSDATE:
    case doCURRENT_TIME:
    case doCURRENT_DATE: return make_date_node(Expr, Word.Operator);
    case doTODATE: return parse_todate(f);
    case doTOString: return parse_tostring(f);
    default: break;
  }
  // DATEADD, DATEDIFF and EXTRACT share doUNDEFINED in the table, so they are told apart by the
  // word; every remaining word is a single-argument date part.
  if (w == rwDATEADD) return parse_dateadd(f);
  if (w == rwDATEDIFF) return parse_datediff(f);
  if (w == rwEXTRACT) return parse_extract(f);
  return parse_date_part_function(f);
}

}  // namespace kvt
