/*
 * Maps a stored operation byte to its name and sorts table-info records by table name, ignoring
 * case. The sort hands partitioning to middle_pivot_sort through three index-based callbacks:
 * compare, swap, and a failure report that raises error 12131.
 */
#include "engine/foundation/table_info.h"

#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/middle_pivot_sort.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {

std::u16string LastTableOperationName(std::uint8_t Op) {
  // Op can come from a byte read from a file, so any value at or past the end of the names table
  // gets the fixed text rather than an out-of-range read.
  if (Op >= TableOperationNames.size()) return u"UNKNOWN OPERATION";
  return std::u16string(TableOperationNames[Op]);
}

std::int32_t CompareTableInfoByName(const TKVTTableInfo& A, const TKVTTableInfo& B) {
  return WideCompareStrings(A.TableName, B.TableName, false);
}

void SwapTableInfo(TKVTTableInfoArray& A, std::int32_t I, std::int32_t J) {
  // Both indexes are checked before anything moves, so a bad index throws and leaves A untouched.
  const std::size_t i = checked_index(I, A.size());
  const std::size_t j = checked_index(J, A.size());
  if (i != j) std::swap(A[i], A[j]);
}

void SortTableInfoArray(TKVTTableInfoArray& A, std::int32_t Lo, std::int32_t Hi) {
  if (A.size() < 2 || Lo >= Hi) return;
  // Checking the two ends is enough because the sort only touches items Lo through Hi. The return
  // values are discarded, since these calls serve only as range checks.
  checked_index(Lo, A.size());
  checked_index(Hi, A.size());
  auto compare = [&](std::int32_t a, std::int32_t b) { return CompareTableInfoByName(A[a], A[b]); };
  auto swap = [&](std::int32_t a, std::int32_t b) { std::swap(A[a], A[b]); };
  // middle_pivot_sort calls this only when a partition fails to shrink the range. The error
  // reports both cursors, the bounds and the item count.
  auto stuck = [&](std::int32_t i, std::int32_t j, std::int32_t min, std::int32_t max) {
    RaiseKVTError(kErrTableInfoSortRange,
                  u"Sorting error in TKVTTableInfoArray: i = %d, j = %d, min = %d, max = %d, "
                  u"ItemCount = %d",
                  {i, j, min, max, A.size()});
  };
  middle_pivot_sort(Lo, Hi, compare, swap, stuck);
}

}  // namespace kvt
