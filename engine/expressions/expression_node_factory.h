#pragma once
// How the expression parser builds the nodes that do not belong to its own
// grammar: one factory function per node family for the operator nodes
// (arithmetic, concatenation), the table of function words with the family
// that parses each, and the interface through which the SQL layer supplies
// sub-query, variable and stored-function nodes.
//
// A family whose node classes are not in this library yet raises the
// engine's not-supported error (kErrNotSupportedYet) in its one function
// below (expression_node_factory.cpp), so that a filter or statement that
// uses it fails with a clear error instead of a wrong tree.
//
// Ownership: the factories return owned nodes and take over the operands
// they are given (also when they raise). The SQL-layer factory is borrowed
// from the caller of SetSqlNodeFactory and must outlive its registration.
// Thread safety: the functions are stateless; SetSqlNodeFactory is meant
// for program start (or a test's set-up), before expressions are parsed.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTConst.h"

namespace kvt {

class TKVTExpression;

// --- operator nodes --------------------------------------------------------------------
// Arithmetic and bitwise operators: + - * / MOD, ~, &, |, SHL, SHR, XOR
// (and negation: doSUB with one operand). Operands in source order.
TKVTExprNode::NodePtr CreateArithmeticNode(TKVTExpression* Expr, TKVTDataOperator Op,
                                           std::vector<TKVTExprNode::NodePtr> Operands,
                                           bool CaseInsensitive, bool PartialKey);
// A concatenation of Node1 and Node2 ("||" or "+" between texts): appended
// to Node1 when Node1 is already a concatenation.
TKVTExprNode::NodePtr CreateConcatNode(TKVTExpression* Expr, TKVTExprNode::NodePtr Node1,
                                       TKVTExprNode::NodePtr Node2);
// Whether Node is a string-function node with a text result (a
// concatenation among them; not LENGTH, POS or ASCII).
bool IsStringFunctionNode(const TKVTExprNode* Node) noexcept;
// Whether Node is an arithmetic node with that operator.
bool IsArithmeticNode(const TKVTExprNode* Node, TKVTDataOperator Op) noexcept;

// --- function words ------------------------------------------------------------------------
// The families of the built-in function forms.
enum class FunctionFamily : std::uint8_t {
  Aggregate,     // COUNT, AVG, MAX, MIN, SUM, STDDEV, GROUP_CONCAT
  Arithmetic,    // ABS .. PI, MOD(), ROUND, HEX, ...
  String,        // POSITION, LENGTH, UPPER .. REPLACE
  Date,          // SYSDATE, NOW, TODATE, DATEADD, EXTRACT, YEAR .. MSECOND, TOSTRING
  Conditional,   // ISNULL, NULLIF, COALESCE, IFNULL, CASE
  SystemOrCast,  // LASTAUTOINC, CAST
  Blob,          // TOBLOB
};

struct FunctionWord {
  TReservedWord Word;
  FunctionFamily Family;
  TKVTDataOperator Operator;  // doUNDEFINED where the form decides
};

// The entry for a reserved word that starts a function form; nullptr for
// any other word.
const FunctionWord* FindFunctionWord(TReservedWord Word) noexcept;

// Parses the function form that starts at Expr's current token (Word's
// entry) and returns its node, leaving the lexer after the form; nullptr
// when the tokens there do not make the form. One function per family.
TKVTExprNode::NodePtr ParseFunctionForm(TKVTExpression& Expr, const FunctionWord& Word);

// --- nodes of the SQL layer ------------------------------------------------------------------
// What the SQL layer registers so that expressions can hold sub-queries,
// variables and stored-function calls.
class SqlNodeFactory {
 public:
  virtual ~SqlNodeFactory() = default;
  // Parses the query that starts at the lexer's current token (the word
  // SELECT) and returns the sub-query node over it, leaving the lexer on
  // the token after the query. SourceNode (may be null) is the tested
  // operand of IN, ANY, SOME and ALL; the node takes it over.
  virtual TKVTExprNode::NodePtr CreateSubQuery(TKVTExpression& Expr, TKVTLexer& Lexer,
                                               TKVTDataOperator Operator, bool bNot,
                                               TKVTExprNode::NodePtr SourceNode,
                                               TKVTDataOperator ComparisonOperator) = 0;
  // The variable node that Token names (a session variable, or a
  // parameter or variable of Expr's stored function); nullptr when it
  // names none. Consumes no token.
  virtual TKVTExprNode::NodePtr CreateVariable(TKVTExpression& Expr, const TToken& Token) = 0;
  // When the current token names a stored function of Expr's session:
  // parses the call's arguments and returns the call node, leaving the
  // lexer after the call; otherwise nullptr, the lexer unmoved.
  virtual TKVTExprNode::NodePtr ParseStoredFunctionCall(TKVTExpression& Expr,
                                                        TKVTLexer& Lexer) = 0;
};

// The registered factory; nullptr until the SQL layer sets one. Without
// one, variables and stored functions are not looked for and a sub-query
// raises kErrNotSupportedYet.
SqlNodeFactory* GetSqlNodeFactory() noexcept;
// Registers Factory (nullptr unregisters); returns the one it replaces.
SqlNodeFactory* SetSqlNodeFactory(SqlNodeFactory* Factory) noexcept;

}  // namespace kvt
