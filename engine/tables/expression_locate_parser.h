#pragma once
// expression_locate_parser: the find-record cache's locate parser
// (TKVTLocateConditionParser, record_caches.h) made of the expressions
// layer's parser: a condition "key field i = key value i" in its reusable
// form, whose key values are the entries of a parameter list the condition
// carries with it, so that new values load without parsing again.
//
// Ownership: each condition owns its parameter list; the deleter of the
// returned pointer frees both.
// Thread safety: stateless; a condition is used by one thread at a time.
#include "engine/tables/record_caches.h"

namespace kvt {

class TKVTExpressionLocateParser final : public TKVTLocateConditionParser {
 public:
  // The key fields (separated by ";" or ",") of Cursor equal to KeyValues
  // (one value or one array element per field), compared in two-valued
  // logic. The parser's errors (30112 when the counts differ, 12389
  // without names, 30115 for a missing field); nothing is left behind then.
  ExpressionPtr ParseForLocate(TKVTCursor& Cursor, std::u16string_view KeyFields,
                               const Variant& KeyValues, bool CaseInsensitive,
                               bool PartialKey) override;
  // Loads other key values (12392 for another number of them).
  // REQUIRES: Expression came from ParseForLocate above.
  void SetLocateParams(TKVTExpression& Expression, const Variant& KeyValues) override;
};

}  // namespace kvt
