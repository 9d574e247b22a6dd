// The operands of TKVTExpression's grammar (KVTExpressions.h): NULL, TRUE
// and FALSE, numbers, quoted texts, parameters, field references, and the
// forms that other units build (sub-queries, variables and stored-function
// calls through the SQL layer's factory; built-in functions through their
// family's parser, expression_node_factory.h).
//
// Operand nodes are built case-insensitive and without the partial-key
// flag; texts are kept as 8-bit text whenever every character has a byte
// in the engine code page.
#include <string>
#include <string_view>

#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/expression_node_factory.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"

namespace kvt {

namespace {

bool is_reserved_word(const TToken& t, TReservedWord w) noexcept {
  return t.TokenType == tktReservedWord && t.ReservedWord == w;
}

// A token that can name a table or a field: a name, a bracketed or
// back-quoted text, or a reserved word. A bare operator symbol ("=", "<>",
// "+") is a name token of the lexer but names nothing here, so that a
// missing operand is reported as such.
bool is_name_like(const TToken& t) noexcept {
  if (t.TokenType == tktBracketedString || t.TokenType == tktBackQuotedString ||
      t.TokenType == tktReservedWord) {
    return true;
  }
  if (t.TokenType != tktString || t.Text.empty()) return false;
  return t.Text.find_first_not_of(u"<>=!&|^~+-*/%") != std::u16string_view::npos;
}

TKVTExprNode::NodePtr make_const(TKVTExpression* expr, const TKVTVariant& value) {
  auto node = std::make_unique<TKVTExprNodeConst>(expr, true, false);
  node->SetDataValue(value, true);
  return node;
}

// The parameter types each operand group accepts.
bool is_parameter_type_accepted(TKVTBaseFieldType t) noexcept {
  switch (t) {
    case bftLogical:
    case bftBytes:
    case bftCurrency:
    case bftChar:
    case bftWideChar:
    case bftVarchar:
    case bftWideVarchar:
    case bftClob:
    case bftWideClob:
    case bftBlob:
    case bftDate:
    case bftTime:
    case bftDateTime: return true;
    default: return t >= bftSignedInt8 && t <= bftExtended;
  }
}

}  // namespace

// The alternatives in their order; the first that gives a node wins, each
// tried from the term's start.
TKVTExpression::NodePtr TKVTExpression::ParseOperand() {
  const std::int32_t start = GetTokenPosition();
  using Parser = NodePtr (TKVTExpression::*)();
  static constexpr Parser kAlternatives[] = {
      &TKVTExpression::ParseNullConst,   &TKVTExpression::ParseBooleanConst,
      &TKVTExpression::ParseNumberOrName, &TKVTExpression::ParseStringPrimary,
      &TKVTExpression::ParseFunctionWord,
  };
  for (const Parser parse : kAlternatives) {
    if (NodePtr node = (this->*parse)()) return node;
    SetTokenPosition(start);
  }
  return nullptr;
}

TKVTExpression::NodePtr TKVTExpression::ParseNullConst() {
  if (!is_reserved_word(Token, rwNULL)) return nullptr;
  NextToken();
  return make_const(this, TKVTVariant(bftSignedInt32));
}

TKVTExpression::NodePtr TKVTExpression::ParseBooleanConst() {
  if (is_reserved_word(Token, rwTRUE) || is_reserved_word(Token, rwFALSE)) {
    TKVTVariant value;
    value.SetAsBoolean(is_reserved_word(Token, rwTRUE));
    NextToken();
    return make_const(this, value);
  }
  // [NOT] EXISTS (SELECT ...) comes next among the conditional forms.
  const std::int32_t start = GetTokenPosition();
  bool negated = false;
  if (is_reserved_word(Token, rwNOT)) {
    negated = true;
    if (!NextToken()) return nullptr;
  }
  if (is_reserved_word(Token, rwEXISTS) && NextToken()) {
    NodePtr none;
    if (NodePtr sub = ParseSubQuery(doSubQueryEXISTS, negated, doEQ, none)) return sub;
  }
  SetTokenPosition(start);
  return nullptr;
}

TKVTExpression::NodePtr TKVTExpression::ParseParameterConst(bool MakeAnsi) {
  auto node = std::make_unique<TKVTExprNodeConst>(this, true, false);
  node->SetIsParameter(true);
  node->SetParamCRC(CalcNameCRC(Token.Text, true));
  if (Token.ParamValue != nullptr) {
    TKVTVariant value;
    value.Assign(Token.ParamValue, true, false);
    if (MakeAnsi) value.ConvertWideStringToAnsiStringIfNotUnicode();
    node->SetDataValue(value, true);
  }
  // A parameter without a value (a filter's lexer has none) holds NULL of
  // no type until the statement layer sets it.
  NextToken();
  return node;
}

TKVTExpression::NodePtr TKVTExpression::ParseNumberOrName() {
  if (Token.TokenType == tktInt || Token.TokenType == tktFloat) {
    // The value type converts the digits (a number too large for 64 bits
    // raises its conversion error rather than wrapping).
    TKVTVariant value(Token.TokenType == tktInt ? bftSignedInt64 : bftDouble);
    value.SetAsString(engine_code_page().encode(Token.Text));
    NextToken();
    return make_const(this, value);
  }
  if (Token.TokenType == tktParameter) {
    const TKVTVariant* v = Token.ParamValue;
    if (v == nullptr || v->IsNull() || is_parameter_type_accepted(v->DataType())) {
      return ParseParameterConst(true);
    }
    return nullptr;
  }
  // Names: a stored function, then a variable, then a field.
  if (SqlNodeFactory* factory = GetSqlNodeFactory()) {
    if (NodePtr call = factory->ParseStoredFunctionCall(*this, *LLex)) {
      SyncToken();
      return call;
    }
    SyncToken();
    if (NodePtr variable = factory->CreateVariable(*this, Token)) {
      NextToken();
      return variable;
    }
  }
  if (NodePtr field = ParseFieldReference()) return field;
  // A scalar sub-query: (SELECT ...) or SELECT ...
  NodePtr none;
  return ParseSubQuery(doSubQuery, false, doEQ, none);
}

TKVTExpression::NodePtr TKVTExpression::ParseFieldReference() {
  if (!is_name_like(Token)) return nullptr;
  const std::int32_t start = GetTokenPosition();
  const auto refuse = [&] {
    SetTokenPosition(start);
    return nullptr;
  };
  TToken first = Token;
  TToken field = Token;
  std::u16string_view table;
  NextToken();
  if (IsTokenText(Token, u".")) {
    if (!NextToken() || !is_name_like(Token)) return refuse();
    table = first.Text;
    field = Token;
    NextToken();
  }
  // Reserved words name fields only when bracketed or back-quoted; a name
  // followed by "(" is a call.
  if (field.TokenType == tktReservedWord || IsTokenText(Token, u"(")) return refuse();
  return std::make_unique<TKVTExprNodeField>(this, LCursor, field.Text, table);
}

TKVTExpression::NodePtr TKVTExpression::ParseStringPrimary() {
  if (Token.TokenType == tktQuotedString) {
    TKVTVariant value(bftWideVarchar);
    value.SetAsWideString(Token.Text);
    value.ConvertWideStringToAnsiStringIfNotUnicode();
    NextToken();
    return make_const(this, value);
  }
  return nullptr;
}

TKVTExpression::NodePtr TKVTExpression::ParseFunctionWord() {
  if (Token.TokenType != tktReservedWord) return nullptr;
  const FunctionWord* word = FindFunctionWord(Token.ReservedWord);
  if (word == nullptr) return nullptr;
  return ParseFunctionForm(*this, *word);
}

}  // namespace kvt
