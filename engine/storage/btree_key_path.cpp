#include "engine/storage/btree_key_path.h"

#include <algorithm>

#include "engine/foundation/KVTExcept.h"

namespace kvt {

void TKVTKeyPath::raise_add_item(std::int32_t aPageNo, std::int32_t aEntryNo,
                                 std::int32_t aEntryCount) const {
  RaiseKVTError(kErrKeyPathAddItem, kMessageTable[240], {ItemNo, aPageNo, aEntryNo, aEntryCount});
}

std::int32_t TKVTKeyPath::CurrentPageNo() const {
  if (ItemNo < 0 || ItemNo >= Count) RaiseKVTError(kErrIndexPathPosition, kMessageTable[138]);
  return Items[static_cast<std::size_t>(ItemNo)].PageNo;
}

void TKVTKeyPath::SetCurrentPageNo(std::int32_t v) {
  if (ItemNo < 0 || ItemNo >= Count) RaiseKVTError(kErrIndexPathPosition, kMessageTable[138]);
  Items[static_cast<std::size_t>(ItemNo)].PageNo = v;
}

bool TKVTKeyPath::PageExists(std::int32_t aPageNo) const noexcept {
  for (std::int32_t i = 0; i < Count && i < kMaxLevels; ++i)
    if (Items[static_cast<std::size_t>(i)].PageNo == aPageNo) return true;
  return false;
}

int TKVTKeyPath::Compare(const TKVTKeyPath& aKeyPath) const {
  if (Count != aKeyPath.Count) RaiseKVTError(kErrKeyPathCountMismatch, kMessageTable[121]);
  for (std::int32_t i = 0; i < Count; ++i) {
    const auto& a = Items[static_cast<std::size_t>(i)];
    const auto& b = aKeyPath.Items[static_cast<std::size_t>(i)];
    if (a.PageNo != b.PageNo) RaiseKVTError(kErrKeyPathPageMismatch, kMessageTable[121]);
    if (a.EntryNo != b.EntryNo) return a.EntryNo < b.EntryNo ? -1 : 1;
  }
  return 0;
}

double TKVTKeyPath::GetApproxRecNoInPercents() const noexcept {
  std::int64_t a = 1, b = 0;
  for (std::int32_t i = Count - 1; i >= 0; --i) {
    const auto& item = Items[static_cast<std::size_t>(i)];
    b += static_cast<std::int64_t>(item.EntryNo) * a;
    a *= item.EntryCount > 0 ? item.EntryCount : 1;
  }
  return static_cast<double>(b) / static_cast<double>(a);
}

bool ApproxFractionsBefore(const TKVTKeyPath& Low, const TKVTKeyPath& High,
                           const TKVTKeyPath& Last, double& LowFraction,
                           double& HighFraction) noexcept {
  const std::int32_t levels = Last.Count;
  if (levels <= 0 || levels > TKVTKeyPath::kMaxLevels || Low.Count != levels ||
      High.Count != levels)
    return false;
  // Entries before each position, counted from the leaf level up: an
  // entry of a level stands for Weight leaf entries.
  double low = 0, high = 0, last = 0, weight = 1;
  for (std::int32_t i = levels - 1; i >= 0; --i) {
    const auto at = static_cast<std::size_t>(i);
    low += Low.Items[at].EntryNo * weight;
    high += High.Items[at].EntryNo * weight;
    last += Last.Items[at].EntryNo * weight;
    const std::int32_t fullest =
        std::max({Low.Items[at].EntryCount, High.Items[at].EntryCount, Last.Items[at].EntryCount, 1});
    weight *= fullest;
  }
  const double total = last + 1;
  LowFraction = std::min(low / total, 1.0);
  HighFraction = std::min(high / total, 1.0);
  return true;
}

}  // namespace kvt
