// The SQL layer's node factory: sub-query nodes over parsed queries.
#include "engine/sql/sql_node_factory.h"

#include <memory>
#include <mutex>
#include <utility>

#include "engine/expressions/KVTExpressions.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTExprNodeSubQuery.h"
#include "engine/sql/KVTStoredFunctionCatalogue.h"
#include "engine/sql/KVTStoredFunctions.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/sql/KVTSQLUnion.h"

namespace kvt::sql {

// The sub-query is parsed from the expression's own lexer, so its tokens are consumed here and the
// expression's parse resumes after them. The context copies the expression's session, names,
// in-memory and case flags and parameters, and asks for live results.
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
  // Local parameters are set before Parse so the sub-query's text can refer to them.
  query->LParams = Expr.LocalParams();
  query->Parse();
  query->LLex = nullptr;  // the lexer is the expression's
  // The node takes ownership of the parsed query and of the source node.
  return std::make_unique<TKVTExprNodeSubQuery>(&Expr, Operator, std::move(query), bNot,
                                                std::move(SourceNode), ComparisonOperator, true,
                                                false);
}

TKVTExprNode::NodePtr TKVTSqlNodeFactory::CreateVariable(TKVTExpression& Expr,
                                                         const TToken& Token) {
  // Only a string token or the reserved word RESULT can name a variable. Any other token gives
  // nullptr, which leaves it to the parser.
  if (Token.TokenType != tktString && !IsReservedWord(Token, rwRESULT)) return nullptr;
  // A plain variable name gets a node tied to no function, with index -1. Any other name must be a
  // parameter of the stored function being parsed, and its index comes from GetParamIndex.
  if (IsVariableName(Token.Text)) {
    return std::make_unique<TKVTExprNodeVariable>(&Expr, Token.Text, nullptr, -1);
  }
  TKVTStoredFunction* function = Expr.StoredFunction();
  if (function == nullptr) return nullptr;
  const std::int32_t index = function->GetParamIndex(Token.Text);
  if (index < 0) return nullptr;
  return std::make_unique<TKVTExprNodeVariable>(&Expr, Token.Text, function, index);
}

TKVTExprNode::NodePtr TKVTSqlNodeFactory::ParseStoredFunctionCall(TKVTExpression& Expr,
                                                                  TKVTLexer& Lexer) {
  TToken token;
  if (!Lexer.GetCurrentToken(token) || !IsNameToken(token) || IsVariableName(token.Text)) {
    return nullptr;
  }
  // A parameter or variable of the function being parsed is no call.
  if (Expr.StoredFunction() != nullptr && Expr.StoredFunction()->GetParamIndex(token.Text) >= 0) {
    return nullptr;
  }
  TToken next;
  // The next token is only looked at, not consumed, to tell a call with parentheses from a bare
  // name.
  const bool parenthesis = Lexer.LookNextToken(next) && next.TokenType == tktLeftParenthesis;
  // A function being defined is searched before the session's stored functions. The session is
  // searched only when it is a local session and the token is a string.
  TKVTStoredFunction* function = FindFunctionBeingDefined(token.Text);
  auto* session = dynamic_cast<TKVTLocalSession*>(Expr.Session());
  if (function == nullptr && session != nullptr && token.TokenType == tktString) {
    function = session->GetStoredFunctionByName(token.Text);
  }
  if (function == nullptr) {
    // name(...) is a call in any case: an unknown name is reported as such
    // rather than as a syntax error at the parenthesis.
    if (parenthesis && token.TokenType == tktString && session != nullptr) {
      RaiseKVTError(kErrSFCallNotFound, kMsgSFCannotFind, {token.Text});
    }
    return nullptr;
  }
  // The node carries the function's own name, not the token's spelling.
  const std::u16string name = function->FunctionName();
  std::unique_ptr<TKVTExpressions> args =
      ParseCallArguments(Expr.Session(), Lexer, *function, token, Expr.StoredFunction(), &Expr);
  return std::make_unique<TKVTExprNodeStoredFunction>(&Expr, name, std::move(args));
}

void RegisterSqlNodeFactory() {
  // The static factory lives for the whole process, so the pointer handed to the parser stays
  // valid. call_once sets it a single time even under concurrent calls.
  static TKVTSqlNodeFactory factory;
  static std::once_flag once;
  std::call_once(once, [] { SetSqlNodeFactory(&factory); });
  // Databases get the SQL layer's stored-function catalogue.
  TKVTSQLStoredFunctionManager::Register();
}

}  // namespace kvt::sql
