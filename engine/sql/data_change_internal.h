#pragma once
// data_change_internal: helpers shared by the INSERT, UPDATE and DELETE
// statements only: a value expression in a statement's context and the
// "Token '%s' expected" parse error.
#include <memory>
#include <string_view>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/sql/KVTSQLCommand.h"

namespace kvt::sql_dml {

// A new expression with the statement's session, stored function,
// parameters, in-memory flag, database and session names.
inline std::unique_ptr<TKVTExpression> new_expression(const TKVTSQLCommand& C) {
  auto e = std::make_unique<TKVTExpression>(
      C.FDatabaseParams.Session, C.LParams, nullptr, nullptr,
      static_cast<TKVTStoredFunction*>(const_cast<void*>(C.LStoredFunction)));
  // The statement's parameters are read through, never changed.
  e->SetParams(const_cast<TKVTSQLParams*>(C.FDatabaseParams.Params));
  e->SetInMemory(C.GetInMemory());
  e->SetDatabaseName(C.GetDatabaseName());
  e->SetSessionName(C.GetSessionName());
  e->SetCaseInsensitive(C.FDatabaseParams.CaseInsensitive);
  return e;
}

// Raises Code "Token '<Expected>' expected, but '<token>' found ...".
[[noreturn]] inline void raise_expected(const TKVTSQLCommand& C, std::int32_t Code,
                                        std::u16string_view Expected) {
  RaiseKVTError(Code, u"Token '%s' expected, but '%s' found at line %d, column %d",
                {Expected, C.Token.Text, C.Token.LineNum, C.Token.ColumnNum});
}

// Gives every expression of List the statement's stored function, local
// parameters and session.
inline void update_expression_params(const TKVTSQLCommand& C, const TKVTExpressions& List) {
  for (std::int32_t i = 0; i < List.Count(); ++i) {
    TKVTExpression* e = List.Items(i);
    e->SetStoredFunction(static_cast<TKVTStoredFunction*>(const_cast<void*>(C.LStoredFunction)));
    e->SetLocalParams(C.LParams);
    e->UpdateExpressionParams();
  }
}

}  // namespace kvt::sql_dml
