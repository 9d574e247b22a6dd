/*
 * Implements the checked access to the current level's item, the ordering of two paths through one
 * tree, and two position estimates that read a path as a mixed-radix number: entry numbers are the
 * digits, recorded page entry counts the bases. ItemNo picks the level CurrentPageNo reads and
 * writes; Count bounds what the other methods read.
 */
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

// Levels are compared only down to the first differing EntryNo; a differing page above that
// raises, since entry numbers on different pages do not order.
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
  // From the leaf up, a counts the leaf slots one entry of the level covers. Example: root entry 1
  // of 4, leaf entry 2 of 10: b = 2 + 1 × 10 = 12, a = 40, giving 0.3.
  for (std::int32_t i = Count - 1; i >= 0; --i) {
    const auto& item = Items[static_cast<std::size_t>(i)];
    b += static_cast<std::int64_t>(item.EntryNo) * a;
    a *= item.EntryCount > 0 ? item.EntryCount : 1;
  }
  return static_cast<double>(b) / static_cast<double>(a);
}

bool ApproxFractionsBefore(const TKVTKeyPath& First, const TKVTKeyPath& Low,
                           const TKVTKeyPath& High, const TKVTKeyPath& Last,
                           double& LowFraction, double& HighFraction) noexcept {
  const std::int32_t levels = Last.Count;
  if (levels <= 0 || levels > TKVTKeyPath::kMaxLevels || First.Count != levels ||
      Low.Count != levels || High.Count != levels)
    return false;
  // From the leaf level up: Weight, the leaf entries below one entry of the
  // level; FirstSize, those below the first page of the level below.
  double low = 0, high = 0, last = 0, weight = 1, first_size = 0;
  // Example: leaf pages of 4, 10 and 10 entries; Low at root entry 1, leaf entry 3: the leaf level
  // adds 3, sets first_size 4 and weight 10; the root adds 4, so low = 7. Last at root entry 2,
  // leaf entry 9 gives 9 + 4 + 10 = 23, so LowFraction = 7/24.
  for (std::int32_t i = levels - 1; i >= 0; --i) {
    const auto at = static_cast<std::size_t>(i);
    const std::int32_t first_page = First.Items[at].PageNo;
    // The entries before a position's entry on this level's page; on the
    // level's first page, its first entry leads to the first page below.
    const auto before = [&](const TKVTKeyPathItem& item) {
      if (i == levels - 1 || item.PageNo != first_page || item.EntryNo == 0)
        return item.EntryNo * weight;
      return first_size + (item.EntryNo - 1) * weight;
    };
    low += before(Low.Items[at]);
    high += before(High.Items[at]);
    last += before(Last.Items[at]);
    // An EntryNo equal to the first page's entry count gives the leaf entries under that whole
    // page, the first_size of the level above.
    first_size = before({first_page, First.Items[at].EntryCount, 0});
    weight *= std::max({Low.Items[at].EntryCount, High.Items[at].EntryCount,
                        Last.Items[at].EntryCount, 1});
  }
  // Last stands on the last entry, so the entries before it plus one count them all; min caps each
  // fraction at 1.
  const double total = last + 1;
  LowFraction = std::min(low / total, 1.0);
  HighFraction = std::min(high / total, 1.0);
  return true;
}

}  // namespace kvt
