#include "engine/tables/expression_locate_parser.h"

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTCursor.h"

namespace kvt {

namespace {

// A locate condition with the parameter list its key values live in. The
// list is handed to the expression before it is built, which only keeps
// its address.
class locate_condition : private TKVTSQLParams, public TKVTExpression {
 public:
  explicit locate_condition(TKVTBaseSession* Session)
      : TKVTSQLParams(), TKVTExpression(Session, static_cast<TKVTSQLParams*>(this)) {}
};

void free_condition(TKVTExpression* Expression) {
  delete static_cast<locate_condition*>(Expression);
}

}  // namespace

TKVTLocateConditionParser::ExpressionPtr TKVTExpressionLocateParser::ParseForLocate(
    TKVTCursor& Cursor, std::u16string_view KeyFields, const Variant& KeyValues,
    bool CaseInsensitive, bool PartialKey) {
  ExpressionPtr condition(new locate_condition(Cursor.FSession), &free_condition);
  TKVTWideStringList names;
  SplitNameList(KeyFields, names);
  // The plain form checks names against values and reports as the parser
  // does; the reusable form is then built over the same names.
  TKVTExpression check(Cursor.FSession, nullptr);
  check.ParseForLocate(&Cursor, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  TKVTSQLParams& params = *condition->LocalParams();
  for (std::int32_t i = 0; i < names.Count(); ++i) params.AddCreated();
  condition->ParseForLocate(&Cursor, names, CaseInsensitive, PartialKey);
  condition->SetLocateParams(KeyValues);
  return condition;
}

void TKVTExpressionLocateParser::SetLocateParams(TKVTExpression& Expression,
                                                 const Variant& KeyValues) {
  Expression.SetLocateParams(KeyValues);
}

}  // namespace kvt
