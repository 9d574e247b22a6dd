#include "engine/foundation/KVTArrays.h"

#include <algorithm>

namespace kvt {

namespace {

// Above this many items a sorted array is searched instead of scanned.
constexpr std::int32_t kLinearSearchLimit = 10;

}  // namespace

int TKVTRecordIDArray::CompareRecordID(const TKVTRecordID& RecordID1,
                                       const TKVTRecordID& RecordID2) const noexcept {
  if (FInMemory) return compare_record_id_in_memory(RecordID1, RecordID2);
  if (FTemporary) return compare_record_id_temporary(RecordID1, RecordID2);
  return compare_record_id_disk(RecordID1, RecordID2);
}

void TKVTRecordIDArray::Sort() {
  // A stable merge sort: O(n log n) on every input, and addresses equal in
  // the chosen order (the in-memory order ignores PageItemNo) keep the
  // order they were appended in.
  auto items = Items();
  std::stable_sort(
      items.begin(), items.end(),
      [this](const TKVTRecordID& a, const TKVTRecordID& b) { return CompareRecordID(a, b) < 0; });
  FSorted = true;
}

std::int32_t TKVTRecordIDArray::FindRecordByID(const TKVTRecordID& RecordID) const {
  const auto items = Items();
  if (!FSorted || ItemCount() <= kLinearSearchLimit) {
    const auto it = std::find(items.begin(), items.end(), RecordID);
    return it == items.end() ? -1 : static_cast<std::int32_t>(it - items.begin());
  }
  const auto it = std::lower_bound(
      items.begin(), items.end(), RecordID,
      [this](const TKVTRecordID& a, const TKVTRecordID& b) { return CompareRecordID(a, b) < 0; });
  if (it == items.end() || CompareRecordID(*it, RecordID) != 0) return -1;
  return static_cast<std::int32_t>(it - items.begin());
}

}  // namespace kvt
