#include "engine/foundation/KVTScanSearchCondition.h"

#include "engine/foundation/KVTExcept.h"

namespace kvt {

namespace {

constexpr char16_t kTextInvalidItemNo[] = u"Invalid item number - ItemNo = %d, ItemCount = %d";

}  // namespace

TKVTScanSearchCondition& TKVTScanSearchConditionArray::Item(std::int32_t ItemNo) {
  if (ItemNo < 0 || ItemNo >= Count())
    RaiseKVTError(kErrScanConditionItemNo, kTextInvalidItemNo, {ItemNo, Count()});
  return *FItems[static_cast<std::size_t>(ItemNo)];
}

const TKVTScanSearchCondition& TKVTScanSearchConditionArray::Item(std::int32_t ItemNo) const {
  if (ItemNo < 0 || ItemNo >= Count())
    RaiseKVTError(kErrScanConditionItemNo, kTextInvalidItemNo, {ItemNo, Count()});
  return *FItems[static_cast<std::size_t>(ItemNo)];
}

void TKVTScanSearchConditionArray::AddExpression(IndexScanExpression* Expression) {
  auto condition = std::make_unique<TKVTScanSearchCondition>();
  condition->Expression = Expression;
  FItems.push_back(std::move(condition));
}

void TKVTScanSearchConditionArray::AddCondition(
    const TKVTScanSearchCondition& ScanSearchCondition) {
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
  if (!FItems[static_cast<std::size_t>(ItemNo)]) RaiseNilPointer(kErrScanConditionNilItem);
  FItems.erase(FItems.begin() + ItemNo);
}

void TKVTScanSearchConditionArray::ExtractConditionsFromExpressions(
    const TKVTIndexDefs& IndexDefs, TKVTExtractedConditionsInfo& Info) {
  // The extraction appends to this array: walk only the conditions present
  // now, by index (the condition objects themselves never move).
  const std::int32_t count = Count();
  for (std::int32_t i = 0; i < count; ++i) {
    IndexScanExpression* expression = FItems[static_cast<std::size_t>(i)]->Expression;
    if (expression != nullptr) expression->ExtractIndexScanConditions(IndexDefs, *this, Info);
  }
}

void TKVTScanSearchConditionArray::ReturnConditionsToExpressions(
    TKVTExtractedConditionsInfo& Info) {
  std::size_t done = 0;
  try {
    for (; done < Info.size(); ++done) {
      TKVTExtractedConditionInfo& entry = Info[done];
      if (entry.Expression == nullptr) RaisePointerIsNil(kErrScanConditionNilExpression);
      if (entry.Node == nullptr) RaisePointerIsNil(kErrScanConditionNilNode);
      if (!entry.KeyRecordBuffer) RaisePointerIsNil(kErrScanConditionNilKeyBuffer);
      entry.Expression->AddNode(entry.Node);
      entry.Node = nullptr;  // the expression owns it now
      free_engine_buffer(entry.KeyRecordBuffer);
    }
  } catch (...) {
    Info.erase(Info.begin(), Info.begin() + static_cast<std::ptrdiff_t>(done));
    throw;
  }
  Info.clear();
}

}  // namespace kvt
