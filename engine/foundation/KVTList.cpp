#include "engine/foundation/KVTList.h"

#include <algorithm>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"

namespace kvt {

namespace {

constexpr char16_t kTextInvalidIndex[] = u"Invalid index %d, count = %d";

}  // namespace

TKVTList::TKVTList(std::int32_t size, std::int32_t DefaultAllocBy, std::int32_t MaximumAllocBy)
    : FDeAllocBy(DefaultAllocBy), FAllocBy(DefaultAllocBy), FMaxAllocBy(MaximumAllocBy) {
  SetCapacity(size);
}

// Capacity rule for a new capacity Value:
//   0                  Count and Capacity 0, the storage released
//   above Capacity     the grow step doubles (up to the bound), then
//                      Capacity + step, or Value when that is more
//   below Capacity     when the surplus exceeds the shrink step, the
//                      capacity drops by one shrink step (not down to
//                      Value) and the shrink step doubles (up to the bound)
void TKVTList::SetCapacity(std::int32_t Value) {
  if (Value < 0 || (Value > 0 && Value < FCount))
    RaiseKVTError(kErrListInvalidCapacity, u"Invalid capacity = $d");
  if (Value == 0) {
    FCount = 0;
    FCapacity = 0;
    std::vector<void*>().swap(FItems);
    return;
  }
  if (FCapacity < Value) {
    FAllocBy = std::min(checked_mul(FAllocBy, 2), FMaxAllocBy);
    FCapacity = std::max(checked_add(FCapacity, FAllocBy), Value);
  } else if (FDeAllocBy < FCapacity - Value) {
    FCapacity -= FDeAllocBy;
    FDeAllocBy = std::min(checked_mul(FDeAllocBy, 2), FMaxAllocBy);
  }
  FItems.resize(static_cast<std::size_t>(FCapacity), nullptr);
}

void TKVTList::SetCount(std::int32_t Value) {
  if (Value < 0) RaiseKVTError(kErrListInvalidCapacity, u"Invalid capacity = $d");
  if (Value == 0) {
    SetCapacity(0);
    return;
  }
  if (FCapacity < Value) SetCapacity(Value);
  if (Value > FCount) {
    std::fill(FItems.begin() + FCount, FItems.begin() + Value, nullptr);
  }
  FCount = Value;
}

void TKVTList::Clear() { SetCapacity(0); }

std::int32_t TKVTList::IndexOf(const void* Item) const noexcept {
  for (std::int32_t i = 0; i < FCount; ++i) {
    if (FItems[static_cast<std::size_t>(i)] == Item) return i;
  }
  return -1;
}

std::int32_t TKVTList::Add(void* Item) {
  SetCapacity(checked_add(FCount, 1));
  FItems[static_cast<std::size_t>(FCount)] = Item;
  return FCount++;
}

std::int32_t TKVTList::Remove(const void* Item) {
  const std::int32_t at = IndexOf(Item);
  if (at >= 0) Delete(at);
  return at;
}

void TKVTList::Delete(std::int32_t Index) {
  if (Index < 0 || Index >= FCount)
    RaiseKVTError(kErrListDeleteIndex, kTextInvalidIndex, {Index, FCount});
  if (FCount == 1) {
    SetCapacity(0);
    return;
  }
  std::move(FItems.begin() + Index + 1, FItems.begin() + FCount, FItems.begin() + Index);
  --FCount;
  FItems[static_cast<std::size_t>(FCount)] = nullptr;
  SetCapacity(FCount);
}

void* TKVTList::GetItem(std::int32_t Index) const {
  if (Index < 0 || Index >= FCount)
    RaiseKVTError(kErrListGetItemIndex, kTextInvalidIndex, {Index, FCount});
  return FItems[static_cast<std::size_t>(Index)];
}

void TKVTList::SetItem(std::int32_t Index, void* Item) {
  if (Index < 0 || Index >= FCount)
    RaiseKVTError(kErrListSetItemIndex, kTextInvalidIndex, {Index, FCount});
  FItems[static_cast<std::size_t>(Index)] = Item;
}

}  // namespace kvt
