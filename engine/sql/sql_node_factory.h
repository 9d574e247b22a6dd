#pragma once
// The SQL layer's node factory for the expression parser: a "(SELECT ..."
// operand, EXISTS, IN, ANY, SOME and ALL become sub-query nodes over a
// query expression parsed from the expression's lexer, with a database
// context taken from the expression (its session, names, in-memory flag,
// statement and local parameters, stored function; live results
// requested). Variables and stored-function calls are not built yet: the
// factory finds none, as the parser does without a factory.
//
// Ownership: the factory is one process-wide object without state.
// Thread safety: RegisterSqlNodeFactory may be called from any thread; the
// factory itself keeps no state.
#include "engine/expressions/expression_node_factory.h"

namespace kvt::sql {

class TKVTSqlNodeFactory : public SqlNodeFactory {
 public:
  TKVTExprNode::NodePtr CreateSubQuery(TKVTExpression& Expr, TKVTLexer& Lexer,
                                       TKVTDataOperator Operator, bool bNot,
                                       TKVTExprNode::NodePtr SourceNode,
                                       TKVTDataOperator ComparisonOperator) override;
  TKVTExprNode::NodePtr CreateVariable(TKVTExpression& Expr, const TToken& Token) override;
  TKVTExprNode::NodePtr ParseStoredFunctionCall(TKVTExpression& Expr, TKVTLexer& Lexer) override;
};

// Registers the factory with the expression parser (once; later calls do
// nothing). The engine's start (InitKVTMain, through sql_engine_start.cpp)
// and the statement processor call it, so filters, search conditions and
// any SQL run through the engine parse sub-queries.
void RegisterSqlNodeFactory();

}  // namespace kvt::sql
