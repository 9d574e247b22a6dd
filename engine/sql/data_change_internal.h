#pragma once
// data_change_internal: helpers shared by the INSERT, UPDATE and DELETE
// statements only: a value expression in a statement's context, the
// "Token '%s' expected" parse error, the internal query each of them parses,
// copies and releases.
#include <memory>
#include <utility>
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

// Makes Out the statement's internal query (a Query built on the
// statement's lexer, database parameters and stored function, then Extra),
// parses it from the lexer's current token and lets go of the lexer. Out is
// set before the parse, so a query that fails to parse is still the
// statement's to free.
template <class Query, class... Extra>
void parse_internal_query(const TKVTSQLCommand& C, std::unique_ptr<Query>& Out, Extra... extra) {
  Out = std::make_unique<Query>(C.LLex, C.FDatabaseParams, C.LStoredFunction, extra...);
  Out->LParams = C.LParams;
  Out->GetCurrentToken();
  Out->Parse();
  Out->LLex = nullptr;
}

// Out becomes a copy of Src's internal query (none when Src has none).
template <class Query>
void copy_internal_query(std::unique_ptr<Query>& Out, const std::unique_ptr<Query>& Src) {
  Out.reset();
  if (!Src) return;
  auto copy = Src->CreateCopy();
  copy->Assign(Src.get());
  Out.reset(static_cast<Query*>(copy.release()));
}

// Runs Run. A statement not kept for re-runs then calls Release, which frees
// what the run used, and is marked used up; after a failed run too, whose
// error goes on.
template <class RunFn, class ReleaseFn>
void run_then_release(TKVTSQLCommand& C, RunFn&& Run, ReleaseFn&& Release) {
  try {
    std::forward<RunFn>(Run)();
  } catch (...) {
    if (!C.KeptForRerun()) {
      Release();
      C.MarkUsedUp();
    }
    throw;
  }
  if (!C.KeptForRerun()) {
    Release();
    C.MarkUsedUp();
  }
}

}  // namespace kvt::sql_dml
