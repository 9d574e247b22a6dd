// Select lists and ORDER BY items of the SQL statements.
#include "engine/sql/KVTSelectList.h"

#include <memory>
#include <string_view>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/wipe.h"

namespace kvt {

TKVTFields::~TKVTFields() { Clear(); }

void TKVTFields::Append(const TKVTSelectListItem& Item) { FItems.push_back(Item); }

void TKVTFields::Clear() noexcept {
  for (TKVTSelectListItem& item : FItems) {
    try {
      // An exception while deleting an expression is swallowed, so the other items are still freed
      // and Clear itself never throws.
      delete item.ValueExpr;
    } catch (...) {
      // Clearing goes on: the remaining items must be freed all the same.
    }
    item.ValueExpr = nullptr;
    WipeAndFreeWideString(item.TableName, false);
    WipeAndFreeWideString(item.FieldName, false);
    WipeAndFreeWideString(item.Pseudonym, false);
  }
  FItems.clear();
}

void TKVTFields::Assign(const TKVTFields* Source) {
  if (Source == nullptr) RaiseNilPointer(kErrFieldsAssignNilSource);
  // Classes are compared by their class_name strings, so a subclass that overrides it cannot be
  // assigned to or from a plain TKVTFields.
  if (std::string_view(Source->class_name()) != class_name()) {
    throw EKVTException(kErrFieldsAssignInvalidClass, kMessageTable[177],
                        {class_name(), Source->class_name()});
  }
  // Assigning a list to itself returns only after the checks, and before Clear would destroy the
  // items about to be copied.
  if (Source == this) return;
  Clear();
  CaseInsensitive = Source->CaseInsensitive;
  FItems.reserve(Source->FItems.size());
  for (const TKVTSelectListItem& src : Source->FItems) {
    TKVTSelectListItem item = src;
    item.ValueExpr = nullptr;
    if (src.ValueExpr != nullptr) {
      // Each copy is made on the source expression's session and held by a unique_ptr until
      // stored, so a failing Assign frees it.
      auto copy = std::make_unique<TKVTExpression>(src.ValueExpr->Session(), nullptr);
      copy->Assign(*src.ValueExpr, true);
      item.ValueExpr = copy.release();
    }
    FItems.push_back(std::move(item));
  }
}

void TKVTFields::UpdateExpressionParams(TKVTStoredFunction* LStoredFunction,
                                        TKVTSQLParams* LParams, TKVTBaseSession* LSession) {
  for (TKVTSelectListItem& item : FItems) {
    // Items whose expression an operator has taken over are skipped.
    if (item.ValueExpr == nullptr) continue;
    item.ValueExpr->SetStoredFunction(LStoredFunction);
    item.ValueExpr->SetLocalParams(LParams);
    if (LSession != nullptr) item.ValueExpr->SetSession(LSession);
    item.ValueExpr->UpdateExpressionParams();
  }
}

}  // namespace kvt
