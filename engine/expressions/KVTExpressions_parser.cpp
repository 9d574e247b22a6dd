// The operator grammar of TKVTExpression (KVTExpressions.h): operator
// recognition, priorities, prefix operators, the operator loop, the postfix
// predicates IS, IN, BETWEEN and LIKE, quantified comparisons, and the
// building of operator nodes.
//
// Grammar, as the engine has always read it (stored view texts and
// function bodies are re-parsed with it, so it is part of their meaning):
//  - AND and OR have the same, lowest priority and group left to right:
//    a OR b AND c is (a OR b) AND c;
//  - higher priorities bind more tightly, equal ones group left to right
//    (4 NOT; 3 * / MOD & SHL SHR; 2 + - || | XOR; 1 comparisons and the
//    predicates);
//  - NOT, "!" and "~" take the whole expression to their right;
//  - a postfix predicate binds to the single term (or parenthesised
//    operand) before it: a + b = NULL is a + (b IS NULL); a second one
//    applies to the first one's result;
//  - = NULL, = '', <> NULL, <> '' are IS [NOT] NULL;
//  - "||" is OR unless a side is known to be a text (then concatenation);
//  - the elements of an IN list may go without commas.
// Nesting (parentheses, prefix operators, lists, patterns) is limited to
// kMaxParseNesting levels and trees to kMaxTreeHeight, so a hostile text
// ends in an error instead of exhausting the stack.
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/expr_node_description.h"
#include "engine/expressions/expression_node_factory.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"

namespace kvt {

namespace {

constexpr std::size_t kMaxTokenTextInMessage = 64;

// A token text for a message: at most 64 UTF-16 units (never half a
// surrogate pair), followed by "..." when cut.
std::u16string message_text(std::u16string_view text) {
  if (text.size() <= kMaxTokenTextInMessage) return std::u16string(text);
  std::size_t n = kMaxTokenTextInMessage;
  if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return std::u16string(text.substr(0, n)) + u"...";
}

bool is_word(const TToken& t, TReservedWord w) noexcept {
  return t.TokenType == tktReservedWord && t.ReservedWord == w;
}

bool is_comparison_operator(TKVTDataOperator op) noexcept { return op >= doEQ && op <= doLE; }

bool is_postfix(TKVTDataOperator op) noexcept {
  switch (op) {
    case doISNULL:
    case doISNOTNULL:
    case doTRUE:
    case doFALSE:
    case doIN:
    case doNOTIN:
    case doBETWEEN:
    case doNOTBETWEEN:
    case doLIKE:
    case doNOTLIKE: return true;
    default: return false;
  }
}

// Whether a side of "||" or "+" makes it a concatenation: its type, as far
// as it is known while parsing, is a text.
bool is_text_operand(TKVTExprNode& node) {
  return IsStringFunctionNode(&node) || IsStringAdvancedFieldType(node.GetDataType());
}

}  // namespace

// Counts one level of nesting for its lifetime; 12526 beyond the limit.
class TKVTExpression::NestingGuard {
 public:
  explicit NestingGuard(TKVTExpression& expr) : expr_(expr) {
    if (expr_.nesting_ >= kMaxParseNesting) expr_.RaiseTooComplex();
    ++expr_.nesting_;
  }
  ~NestingGuard() { --expr_.nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  TKVTExpression& expr_;
};

// --- tokens ---------------------------------------------------------------------------------

bool TKVTExpression::NextToken() { return LLex->GetNextToken(Token); }

std::int32_t TKVTExpression::GetTokenPosition() const noexcept { return LLex->GetCurrentTokenNo(); }

void TKVTExpression::SetTokenPosition(std::int32_t Position) {
  LLex->SetCurrentTokenNo(Position, Token);
}

bool TKVTExpression::HasTokenAfterCurrent() const {
  TToken next;
  return LLex->LookNextToken(next);
}

void TKVTExpression::SyncToken() { LLex->GetCurrentToken(Token); }

TKVTExpression::NodePtr TKVTExpression::ParseNested(bool WholeExpression, bool Required) {
  const NestingGuard guard(*this);
  return ParseExpression(WholeExpression, Required, false);
}

TKVTExpression::NodePtr TKVTExpression::ParseNestedTerm() {
  const NestingGuard guard(*this);
  if (IsTokenText(Token, u")")) return nullptr;
  return ParseTerm();
}

// --- errors -------------------------------------------------------------------------------------

void TKVTExpression::RaiseTokenError(std::int32_t Code, std::u16string_view Text) const {
  RaiseKVTError(Code, Text, {message_text(Token.Text), Token.LineNum, Token.ColumnNum});
}

void TKVTExpression::RaiseExpressionExpected(std::int32_t Code) const {
  RaiseTokenError(Code, u"Expression expected, but '%s' found at line %d, column %d");
}

void TKVTExpression::RaiseOperandsMissing(std::int32_t Code, const TKVTExprNode* Node1,
                                          const TKVTExprNode* Node2, TKVTDataOperator Op) const {
  RaiseKVTError(Code,
                u"Error parsing operator - some operands not parsed, operand1 = %s, operand2 = "
                u"%s, operator = '%s', token = %s, line = %d, column = %d",
                {GetNodeDescription(Node1), GetNodeDescription(Node2), GetOperatorName(Op),
                 message_text(Token.Text), Token.LineNum, Token.ColumnNum});
}

void TKVTExpression::RaiseTooComplex() const {
  RaiseKVTError(kErrExpressionTooComplex, u"Expression too complex at line %d, column %d",
                {Token.LineNum, Token.ColumnNum});
}

TKVTExpression::NodePtr TKVTExpression::CheckHeight(NodePtr Node) {
  if (Node && Node->Height() > kMaxTreeHeight) RaiseTooComplex();
  return Node;
}

// --- operators -------------------------------------------------------------------------------------

// The operator at the current token. Two-word forms (NOT IN, IS NOT NULL,
// ...) leave the position on their last word, "= NULL" and "= ''" on the
// NULL or ''; a form that does not complete leaves the position unchanged.
TKVTDataOperator TKVTExpression::ParseOperator() {
  if (Token.TokenType == tktNone || IsTokenText(Token, u")")) return doUNDEFINED;
  const auto sym = [this](std::u16string_view s) { return IsTokenText(Token, s); };
  const auto next_is_null = [this] {
    TToken next;
    return LLex->LookNextToken(next) && (is_word(next, rwNULL) || IsEmptyQuotedString(next));
  };
  if (sym(u"<")) return doLT;
  if (sym(u">")) return doGT;
  if (sym(u"=") || sym(u"==")) {
    if (!next_is_null()) return doEQ;
    NextToken();
    return doISNULL;
  }
  if (sym(u"<>") || sym(u"!=")) {
    if (!next_is_null()) return doNE;
    NextToken();
    return doISNOTNULL;
  }
  if (sym(u"<=")) return doLE;
  if (sym(u">=")) return doGE;
  if (is_word(Token, rwAND) || sym(u"&&")) return doAND;
  if (is_word(Token, rwOR) || sym(u"||")) return doOR;
  if (sym(u"~")) return doBitwiseNOT;
  if (sym(u"&")) return doBitwiseAND;
  if (sym(u"|")) return doBitwiseOR;
  if (is_word(Token, rwSHL) || sym(u"<<")) return doSHL;
  if (is_word(Token, rwSHR) || sym(u">>")) return doSHR;
  if (is_word(Token, rwXOR) || sym(u"^")) return doXOR;
  if (sym(u"+")) return doADD;
  if (sym(u"-")) return doSUB;
  if (sym(u"*")) return doMUL;
  if (sym(u"%") || is_word(Token, rwMOD)) return doMOD;
  if (sym(u"/") || is_word(Token, rwDIV)) return doDIV;
  if (is_word(Token, rwNOT)) {
    TToken next;
    if (!LLex->LookNextToken(next)) return doUNDEFINED;
    TKVTDataOperator op = doUNDEFINED;
    if (is_word(next, rwBETWEEN)) op = doNOTBETWEEN;
    if (is_word(next, rwIN)) op = doNOTIN;
    if (is_word(next, rwLIKE)) op = doNOTLIKE;
    if (op != doUNDEFINED) NextToken();
    return op;
  }
  if (is_word(Token, rwIS)) {
    const std::int32_t start = GetTokenPosition();
    TKVTDataOperator op = doUNDEFINED;
    if (NextToken()) {
      if (is_word(Token, rwNULL) || is_word(Token, rwUNKNOWN)) {
        op = doISNULL;
      } else if (is_word(Token, rwTRUE)) {
        op = doTRUE;
      } else if (is_word(Token, rwFALSE)) {
        op = doFALSE;
      } else if (is_word(Token, rwNOT) && NextToken()) {
        if (is_word(Token, rwNULL) || is_word(Token, rwUNKNOWN)) op = doISNOTNULL;
        if (is_word(Token, rwFALSE)) op = doTRUE;
        if (is_word(Token, rwTRUE)) op = doFALSE;
      }
    }
    if (op == doUNDEFINED) SetTokenPosition(start);
    return op;
  }
  if (is_word(Token, rwLIKE)) return doLIKE;
  if (is_word(Token, rwIN)) return doIN;
  if (is_word(Token, rwBETWEEN)) return doBETWEEN;
  return doUNDEFINED;
}

// "~" is a prefix operator only: between two operands it ends the
// expression (rather than dropping the right operand).
bool TKVTExpression::IsOperatorAccepted(TKVTDataOperator Op, bool ConcatOnly) const {
  if (Op == doUNDEFINED || Op == doBitwiseNOT || is_postfix(Op)) return false;
  return !ConcatOnly || IsTokenText(Token, u"+") || IsTokenText(Token, u"||");
}

std::int32_t TKVTExpression::GetOperatorPriority(TKVTDataOperator Op) noexcept {
  switch (Op) {
    case doNOT: return 4;
    case doMUL:
    case doDIV:
    case doMOD:
    case doBitwiseNOT:
    case doBitwiseAND:
    case doSHL:
    case doSHR: return 3;
    case doADD:
    case doSUB:
    case doCONCAT:
    case doBitwiseOR:
    case doXOR: return 2;
    default: break;
  }
  if (is_comparison_operator(Op) || is_postfix(Op)) return 1;
  return 0;
}

TKVTExpression::NodePtr TKVTExpression::CreateOperatorNode(NodePtr Node1, NodePtr Node2,
                                                           TKVTDataOperator Op) {
  NodePtr node;
  switch (Op) {
    case doEQ:
    case doNE:
    case doGT:
    case doLT:
    case doGE:
    case doLE:
      if (!Node1 || !Node2) RaiseOperandsMissing(kErrComparisonOperands, Node1.get(), Node2.get(), Op);
      node = std::make_unique<TKVTExprNodeComparison>(this, Op, std::move(Node1), std::move(Node2),
                                                      F3ValueLogic, FCaseInsensitive, FPartialKey);
      break;
    case doNOT:
    case doFALSE:
      if (!Node1) RaiseOperandsMissing(kErrNotOperand, nullptr, nullptr, Op);
      node = std::make_unique<TKVTExprNodeBoolean>(this, doNOT, std::move(Node1), FCaseInsensitive,
                                                   FPartialKey);
      break;
    case doTRUE:
      return Node1;
    case doISNULL:
    case doISNOTNULL:
      if (!Node1) RaiseOperandsMissing(kErrIsNullOperand, nullptr, nullptr, Op);
      node = std::make_unique<TKVTExprNodeBoolean>(this, Op, std::move(Node1), FCaseInsensitive,
                                                   FPartialKey);
      break;
    case doAND:
    case doOR:
      if (!Node1 || !Node2) RaiseOperandsMissing(kErrBinaryOperands, Node1.get(), Node2.get(), Op);
      if (Op == doOR && (is_text_operand(*Node1) || is_text_operand(*Node2))) {
        node = CreateConcatNode(this, std::move(Node1), std::move(Node2));
      } else if (dynamic_cast<TKVTExprNodeBoolean*>(Node1.get()) != nullptr &&
                 Node1->Operator() == Op) {
        Node1->AddChild(std::move(Node2));  // a AND b AND c: one node
        node = std::move(Node1);
      } else {
        node = std::make_unique<TKVTExprNodeBoolean>(this, Op, std::move(Node1), std::move(Node2),
                                                     FCaseInsensitive, FPartialKey);
      }
      break;
    case doADD:
    case doSUB:
    case doMUL:
    case doDIV:
    case doMOD:
      if (!Node1 || !Node2) RaiseOperandsMissing(kErrBinaryOperands, Node1.get(), Node2.get(), Op);
      if (Op == doADD && (is_text_operand(*Node1) || is_text_operand(*Node2))) {
        node = CreateConcatNode(this, std::move(Node1), std::move(Node2));
      } else if (Op == doADD && IsArithmeticNode(Node1.get(), doADD)) {
        Node1->AddChild(std::move(Node2));  // a + b + c: one node
        node = std::move(Node1);
      } else {
        std::vector<NodePtr> operands;
        operands.push_back(std::move(Node1));
        operands.push_back(std::move(Node2));
        node = CreateArithmeticNode(this, Op, std::move(operands), FCaseInsensitive, FPartialKey);
      }
      break;
    case doBitwiseNOT: {
      if (!Node1) RaiseOperandsMissing(kErrBitwiseNotOperand, nullptr, nullptr, Op);
      std::vector<NodePtr> operands;
      operands.push_back(std::move(Node1));
      node = CreateArithmeticNode(this, Op, std::move(operands), FCaseInsensitive, FPartialKey);
      break;
    }
    case doBitwiseAND:
    case doBitwiseOR:
    case doSHL:
    case doSHR:
    case doXOR: {
      if (!Node1 || !Node2) RaiseOperandsMissing(kErrBitwiseOperands, Node1.get(), Node2.get(), Op);
      std::vector<NodePtr> operands;
      operands.push_back(std::move(Node1));
      operands.push_back(std::move(Node2));
      node = CreateArithmeticNode(this, Op, std::move(operands), FCaseInsensitive, FPartialKey);
      break;
    }
    default:
      return nullptr;
  }
  return CheckHeight(std::move(node));
}

// --- the grammar ------------------------------------------------------------------------------------

TKVTExpression::NodePtr TKVTExpression::ParseExpression(bool WholeExpression, bool Required,
                                                        bool ConcatOnly) {
  const std::int32_t start = GetTokenPosition();
  if (IsTokenText(Token, u")")) return nullptr;
  NodePtr node = WholeExpression ? ParseOperatorLoop(Required, ConcatOnly) : ParseTerm();
  if (node) {
    bool applied = false;
    node = ParsePostfixPredicate(std::move(node), applied);
    // A quantified comparison without a sub-query gave nothing: the
    // caller's rule for a missing operand applies.
    if (applied && !node) return nullptr;
  }
  if (!node) {
    SetTokenPosition(start);
    if (Required) RaiseExpressionExpected(kErrTermExpected);
  }
  return node;
}

TKVTExpression::NodePtr TKVTExpression::ParseTerm() {
  const std::int32_t start = GetTokenPosition();
  if (is_word(Token, rwNOT) || IsTokenText(Token, u"!")) {
    if (!NextToken()) RaiseExpressionExpected(kErrNotAtEnd);
    if (is_word(Token, rwEXISTS)) {
      SetTokenPosition(start);
      return ParseOperand();  // NOT EXISTS (...)
    }
    const NestingGuard guard(*this);
    NodePtr operand = ParseExpression(true, true, false);
    return CheckHeight(std::make_unique<TKVTExprNodeBoolean>(this, doNOT, std::move(operand),
                                                             FCaseInsensitive, FPartialKey));
  }
  if (IsTokenText(Token, u"~")) {
    if (!NextToken()) RaiseExpressionExpected(kErrBitwiseNotAtEnd);
    const NestingGuard guard(*this);
    std::vector<NodePtr> operands;
    operands.push_back(ParseExpression(true, true, false));
    return CheckHeight(
        CreateArithmeticNode(this, doBitwiseNOT, std::move(operands), FCaseInsensitive, FPartialKey));
  }
  // A sign reads its operand the same way for "+" and "-": a parenthesised
  // expression or one term. A unary plus is then dropped.
  const bool plus = IsTokenText(Token, u"+");
  if (plus || IsTokenText(Token, u"-")) {
    if (!NextToken()) RaiseExpressionExpected(plus ? kErrPlusAtEnd : kErrMinusAtEnd);
    const NestingGuard guard(*this);
    NodePtr operand;
    if (IsTokenText(Token, u"(")) {
      if (!NextToken()) RaiseExpressionExpected(plus ? kErrPlusAtEnd : kErrMinusParenAtEnd);
      operand = ParseExpression(true, false, false);
      // A missing ")" is accepted here: -(a + b at the end reads as -(a + b).
      if (operand && IsTokenText(Token, u")")) NextToken();
    } else {
      operand = ParseExpression(false, false, false);
    }
    if (!operand || plus) return operand;
    // A numeric literal is negated at once (the value a negation node
    // would compute on every row).
    auto* literal = dynamic_cast<TKVTExprNodeConst*>(operand.get());
    if (literal != nullptr && !literal->IsParameter() && !literal->StoredValue().IsNull() &&
        literal->StoredValue().IsNumericDataType()) {
      TKVTVariant negated;
      negated.Assign(&literal->StoredValue(), true, false);
      negated.InvertValue();
      literal->SetDataValue(negated, true);
      return operand;
    }
    std::vector<NodePtr> operands;
    operands.push_back(std::move(operand));
    return CheckHeight(
        CreateArithmeticNode(this, doSUB, std::move(operands), FCaseInsensitive, FPartialKey));
  }
  return ParseOperand();
}

TKVTExpression::NodePtr TKVTExpression::ParsePostfixPredicate(NodePtr Node, bool& Applied) {
  Applied = false;
  const std::int32_t start = GetTokenPosition();
  const TKVTDataOperator op = ParseOperator();
  switch (op) {
    case doISNULL:
    case doISNOTNULL:
    case doTRUE:
    case doFALSE:
      Node = CreateOperatorNode(std::move(Node), nullptr, op);
      NextToken();
      Applied = true;
      return Node;
    case doIN:
    case doNOTIN: {
      NextToken();
      NodePtr in = ParseInPredicate(Node, op);
      if (!in) RaiseExpressionExpected(kErrInListExpected);
      Applied = true;
      return CheckHeight(std::move(in));
    }
    case doBETWEEN:
    case doNOTBETWEEN: {
      NextToken();
      NodePtr between = ParseBetweenPredicate(Node, op);
      if (!between) RaiseExpressionExpected(kErrBetweenBoundsExpected);
      Applied = true;
      return CheckHeight(std::move(between));
    }
    case doLIKE:
    case doNOTLIKE: {
      NextToken();
      NodePtr like = ParseLikePredicate(Node, op);
      if (!like) RaiseExpressionExpected(kErrLikePatternExpected);
      Applied = true;
      return CheckHeight(std::move(like));
    }
    default:
      break;
  }
  if (is_comparison_operator(op)) {
    // A quantified comparison: x op [NOT] ANY | SOME | ALL (SELECT ...).
    if (NextToken()) {
      bool negated = false;
      bool more = true;
      if (is_word(Token, rwNOT)) {
        negated = true;
        more = NextToken();
      }
      if (more) {
        TKVTDataOperator quantifier = doUNDEFINED;
        if (is_word(Token, rwANY) || is_word(Token, rwSOME)) quantifier = doSubQueryANY;
        if (is_word(Token, rwALL)) quantifier = doSubQueryALL;
        if (quantifier != doUNDEFINED && NextToken()) {
          Applied = true;
          return CheckHeight(ParseSubQuery(quantifier, negated, op, Node));
        }
      }
    }
  }
  SetTokenPosition(start);
  return Node;
}

TKVTExpression::NodePtr TKVTExpression::ParsePostfixPredicates(NodePtr Node) {
  while (Node) {
    bool applied = false;
    Node = ParsePostfixPredicate(std::move(Node), applied);
    if (!applied) break;
  }
  return Node;
}

TKVTExpression::NodePtr TKVTExpression::ReadOperand(std::int32_t ParenAtEndCode) {
  if (!IsTokenText(Token, u"(")) return ParsePostfixPredicates(ParseExpression(false, false, false));
  if (!NextToken()) RaiseExpressionExpected(ParenAtEndCode);
  NodePtr inner;
  {
    const NestingGuard guard(*this);
    inner = ParseExpression(true, false, false);
  }
  if (!inner) return nullptr;
  if (!IsTokenText(Token, u")")) {
    RaiseTokenError(kErrRightParenExpected, u"')' symbol expected, but '%s' found at line %d, column %d");
  }
  NextToken();
  // A parenthesised operand stands where a term stands: the predicates
  // after it apply to it.
  return ParsePostfixPredicates(std::move(inner));
}

TKVTExpression::NodePtr TKVTExpression::ParseOperatorLoop(bool Required, bool ConcatOnly) {
  NodePtr left = ReadOperand(kErrLeftParenAtEnd);
  if (!left) {
    if (Required) RaiseExpressionExpected(kErrLeftOperandExpected);
    return nullptr;
  }
  return ParseOperatorRun(std::move(left), -1, true, ConcatOnly);
}

// Left, then operator and operand pairs. An operator that binds more
// tightly than the one before it takes the operand before it into a nested
// run (at most one per priority level, so the recursion stays shallow);
// equal priorities group to the left.
TKVTExpression::NodePtr TKVTExpression::ParseOperatorRun(NodePtr Left, std::int32_t Bound,
                                                         bool First, bool ConcatOnly) {
  while (true) {
    const std::int32_t before = GetTokenPosition();
    const TKVTDataOperator op = ParseOperator();
    if (!IsOperatorAccepted(op, ConcatOnly)) {
      SetTokenPosition(before);
      return Left;
    }
    const std::int32_t priority = GetOperatorPriority(op);
    if (Bound >= 0 && priority <= Bound) {
      SetTokenPosition(before);
      return Left;
    }
    if (!HasTokenAfterCurrent()) {
      // The first operator of an expression needs its right operand; a
      // later one at the end of the command ends the expression before it.
      if (First) return CreateOperatorNode(std::move(Left), nullptr, op);
      SetTokenPosition(before);
      return Left;
    }
    NextToken();
    NodePtr right = ReadOperand(First ? kErrMiddleParenAtEnd : kErrRightParenAtEnd);
    if (!right) {
      NodePtr node = CreateOperatorNode(std::move(Left), nullptr, op);
      if (!node) RaiseExpressionExpected(kErrLeftOperandExpected);
      return node;
    }
    First = false;
    right = ParseOperatorRun(std::move(right), priority, false, ConcatOnly);
    Left = CreateOperatorNode(std::move(Left), std::move(right), op);
  }
}

// --- predicates ----------------------------------------------------------------------------------------

TKVTExpression::NodePtr TKVTExpression::ParseInPredicate(NodePtr& Node, TKVTDataOperator Op) {
  const std::int32_t start = GetTokenPosition();
  if (NodePtr sub = ParseSubQuery(doSubQueryIN, Op == doNOTIN, doEQ, Node)) return sub;
  SetTokenPosition(start);
  if (!IsTokenText(Token, u"(") || !NextToken()) return nullptr;
  const NestingGuard guard(*this);
  auto in = std::make_unique<TKVTExprNodeBoolean>(this, Op, std::move(Node), true, false);
  while (true) {
    NodePtr element = ParseExpression(true, true, false);
    if (!element) return nullptr;  // x IN (): no element at ")"
    in->AddChild(std::move(element));
    if (IsTokenText(Token, u",")) {
      if (!NextToken()) return nullptr;
      continue;
    }
    if (IsTokenText(Token, u")")) break;
    if (Token.TokenType == tktNone) return nullptr;
    // Any other token starts the next element: x IN (1 2) is x IN (1, 2).
  }
  NextToken();
  return in;
}

TKVTExpression::NodePtr TKVTExpression::ParseBetweenBound(std::int32_t ParenAtEndCode) {
  if (!IsTokenText(Token, u"(")) return ParseExpression(false, false, false);
  if (!NextToken()) RaiseExpressionExpected(ParenAtEndCode);
  const NestingGuard guard(*this);
  NodePtr bound = ParseExpression(true, false, false);
  if (bound && IsTokenText(Token, u")")) NextToken();
  return bound;
}

TKVTExpression::NodePtr TKVTExpression::ParseBetweenPredicate(NodePtr& Node, TKVTDataOperator Op) {
  const std::int32_t start = GetTokenPosition();
  NodePtr lower = ParseBetweenBound(kErrBetweenLowerParenAtEnd);
  if (lower && is_word(Token, rwAND) && NextToken()) {
    if (NodePtr upper = ParseBetweenBound(kErrBetweenUpperParenAtEnd)) {
      return std::make_unique<TKVTExprNodeBoolean>(this, Op, std::move(Node), std::move(lower),
                                                   std::move(upper), FCaseInsensitive, FPartialKey);
    }
  }
  SetTokenPosition(start);
  return nullptr;
}

TKVTExpression::NodePtr TKVTExpression::ParseLikePredicate(NodePtr& Node, TKVTDataOperator Op) {
  const std::int32_t start = GetTokenPosition();
  const NestingGuard guard(*this);
  NodePtr pattern;
  if (IsTokenText(Token, u"(")) {
    if (!NextToken()) RaiseExpressionExpected(kErrLikeParenAtEnd);
    pattern = ParseExpression(true, false, false);
    if (pattern && IsTokenText(Token, u")")) NextToken();
  } else {
    // The pattern ends at the first operator other than + and ||.
    pattern = ParseExpression(true, false, true);
  }
  if (!pattern) {
    SetTokenPosition(start);
    return nullptr;
  }
  NodePtr escape;
  if (is_word(Token, rwESCAPE) && HasTokenAfterCurrent()) {
    NextToken();
    escape = ParseExpression(false, false, false);
    if (!escape) {
      SetTokenPosition(start);
      return nullptr;
    }
  }
  return std::make_unique<TKVTExprNodeBoolean>(this, Op, std::move(Node), std::move(pattern),
                                               std::move(escape), FCaseInsensitive, FPartialKey);
}

TKVTExpression::NodePtr TKVTExpression::ParseSubQuery(TKVTDataOperator Operator, bool bNot,
                                                      TKVTDataOperator ComparisonOperator,
                                                      NodePtr& SourceNode) {
  const std::int32_t start = GetTokenPosition();
  bool parenthesis = false;
  if (IsTokenText(Token, u"(") && NextToken()) parenthesis = true;
  if (!is_word(Token, rwSELECT)) {
    SetTokenPosition(start);
    return nullptr;
  }
  SqlNodeFactory* factory = GetSqlNodeFactory();
  if (factory == nullptr) RaiseNotSupportedYet(kErrNotSupportedYet);
  NodePtr node = factory->CreateSubQuery(*this, *LLex, Operator, bNot, std::move(SourceNode),
                                         ComparisonOperator);
  SyncToken();
  if (node && parenthesis && IsTokenText(Token, u")")) NextToken();
  return node;
}

}  // namespace kvt
