/*
 * Holds scan conditions as unique_ptr-owned objects in a vector. Conditions are appended through
 * AddExpression, or through AddCondition, which copies its argument, and are removed by Delete.
 * Range errors report the item number together with the count.
 */
#include "engine/foundation/KVTScanSearchCondition.h"

#include "engine/foundation/KVTExcept.h"

namespace kvt {

namespace {

constexpr char16_t kTextInvalidItemNo[] = u"Invalid item number - ItemNo = %d, ItemCount = %d";

}  // namespace

void TKVTScanSearchConditionArray::raise_invalid_item_no(std::int32_t ItemNo) const {
  RaiseKVTError(kErrScanConditionItemNo, kTextInvalidItemNo, {ItemNo, Count()});
}

void TKVTScanSearchConditionArray::AddExpression(TKVTExpression* Expression) {
  auto condition = std::make_unique<TKVTScanSearchCondition>();
  condition->Expression = Expression;
  FItems.push_back(std::move(condition));
}

void TKVTScanSearchConditionArray::AddCondition(
    const TKVTScanSearchCondition& ScanSearchCondition) {
  // A condition needs either an expression or an index; one with IndexID -1 and no expression is
  // refused before anything is appended.
  if (ScanSearchCondition.Expression == nullptr && ScanSearchCondition.IndexID < 0) {
    RaiseKVTError(kErrInvalidScanCondition, u"Invalid scan condition - indexID = %d, count = %d",
                  {ScanSearchCondition.IndexID, Count()});
  }
  auto condition = std::make_unique<TKVTScanSearchCondition>();
  condition->Assign(ScanSearchCondition);
  FItems.push_back(std::move(condition));
}

void TKVTScanSearchConditionArray::Delete(std::int32_t ItemNo) {
  if (ItemNo < 0 || ItemNo >= Count())
    RaiseKVTError(kErrScanConditionItemNo, kTextInvalidItemNo, {ItemNo, Count()});
  // An empty slot is raised as 10414 before the erase; erase frees the condition and shifts the
  // later items down by one.
  if (!FItems[static_cast<std::size_t>(ItemNo)]) RaiseNilPointer(kErrScanConditionNilItem);
  FItems.erase(FItems.begin() + ItemNo);
}

}  // namespace kvt
