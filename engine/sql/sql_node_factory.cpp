// The SQL layer's node factory: sub-query nodes over parsed queries.
#include "engine/sql/sql_node_factory.h"

#include <memory>
#include <mutex>
#include <utility>

#include "engine/expressions/KVTExpressions.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTExprNodeSubQuery.h"
#include "engine/sql/KVTSQLUnion.h"

namespace kvt::sql {

TKVTExprNode::NodePtr TKVTSqlNodeFactory::CreateSubQuery(TKVTExpression& Expr, TKVTLexer& Lexer,
                                                         TKVTDataOperator Operator, bool bNot,
                                                         TKVTExprNode::NodePtr SourceNode,
                                                         TKVTDataOperator ComparisonOperator) {
  TKVTSQLDatabaseParams context;
  context.Session = Expr.Session();
  context.ParamsSet = true;
  context.DatabaseName = Expr.DatabaseName();
  context.SessionName = Expr.SessionName();
  context.InMemory = Expr.InMemory();
  context.RequestLive = true;
  context.Params = Expr.Params();
  context.CaseInsensitive = Expr.CaseInsensitive();
  auto query = std::make_unique<TKVTSQLUnion>(&Lexer, context, Expr.StoredFunction(), true);
  query->LParams = Expr.LocalParams();
  query->Parse();
  query->LLex = nullptr;  // the lexer is the expression's
  return std::make_unique<TKVTExprNodeSubQuery>(&Expr, Operator, std::move(query), bNot,
                                                std::move(SourceNode), ComparisonOperator, true,
                                                false);
}

TKVTExprNode::NodePtr TKVTSqlNodeFactory::CreateVariable(TKVTExpression& /*Expr*/,
                                                         const TToken& /*Token*/) {
  return nullptr;
}

TKVTExprNode::NodePtr TKVTSqlNodeFactory::ParseStoredFunctionCall(TKVTExpression& /*Expr*/,
                                                                  TKVTLexer& /*Lexer*/) {
  return nullptr;
}

void RegisterSqlNodeFactory() {
  static TKVTSqlNodeFactory factory;
  static std::once_flag once;
  std::call_once(once, [] { SetSqlNodeFactory(&factory); });
}

}  // namespace kvt::sql
