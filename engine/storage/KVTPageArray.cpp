// TKVTPageArray and TKVTSortedPageArray (KVTPageArray.h).
#include "engine/storage/KVTPageArray.h"

#include <algorithm>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/storage_messages.h"

namespace kvt {

namespace {
// Raises code with the page-already-exists text, passing the page number and the position where
// that number already sits as the message's two arguments.
[[noreturn]] void raise_exists(std::int32_t code, std::int32_t page_no, std::int32_t index) {
  RaiseKVTError(code, storage_text::PageAlreadyExists(), {page_no, index});
}
}  // namespace

// ---------------------------------------------------------------------------
// TKVTPageArray
// ---------------------------------------------------------------------------

TKVTPageArray::TKVTPageArray(std::int32_t size, std::int32_t DefaultAllocBy,
                             std::int32_t MaximumAllocBy)
    : FItems(0, DefaultAllocBy, MaximumAllocBy) {
  // FItems starts empty and SetSize then adds size zero items, so the index gets its entry for 0
  // (0 -> position 0) just as any later growth gives it.
  SetSize(size);
}

std::int32_t TKVTPageArray::GetItem(std::int32_t ItemIndex) const noexcept {
  if (ItemIndex < 0 || ItemIndex >= Count()) return -1;
  return FItems.Items()[static_cast<std::size_t>(ItemIndex)];
}

void TKVTPageArray::SetItem(std::int32_t ItemIndex, std::int32_t PageNo) {
  if (ItemIndex < 0 || ItemIndex >= Count()) return;
  const std::int32_t old = FItems.Items()[static_cast<std::size_t>(ItemIndex)];
  // Checked before the duplicate test: writing the number an item already holds would otherwise
  // find that item in the index and raise.
  if (old == PageNo) return;
  // Any other item holding PageNo raises 11812 before anything changes, so a failed set leaves
  // items and index as they were.
  const auto it = FIndex.find(PageNo);
  if (it != FIndex.end()) raise_exists(kErrPageArrayExists, PageNo, it->second);
  auto o = FIndex.find(old);
  // Only an entry pointing at this position is removed: after SetSize several items can be 0 while
  // the index names only the first, e.g. [0,0,0] indexed 0->0; setting item 2 to 5 leaves 0->0 in
  // place.
  if (o != FIndex.end() && o->second == ItemIndex) FIndex.erase(o);
  FItems.SetItem(ItemIndex, PageNo);
  FIndex[PageNo] = ItemIndex;
}

std::int32_t TKVTPageArray::Find(std::int32_t value) const noexcept {
  const auto it = FIndex.find(value);
  return it == FIndex.end() ? -1 : it->second;
}

std::int32_t TKVTPageArray::Insert(std::int32_t value, bool InsertIfNotExist) {
  const auto it = FIndex.find(value);
  if (it != FIndex.end()) {
    if (InsertIfNotExist) return -1;
    raise_exists(kErrPageArrayExists, value, it->second);
  }
  // The position is taken before the append, and the index is written only after it, so a throwing
  // Append leaves the index untouched.
  const std::int32_t pos = Count();
  FItems.Append(value);
  FIndex.emplace(value, pos);
  return pos;
}

void TKVTPageArray::reindex_from(std::int32_t pos) {
  const auto items = FItems.Items();
  // After a delete, each item from pos on has moved down one place, so its index entry is
  // rewritten; the cost is the length of that tail.
  for (std::size_t i = static_cast<std::size_t>(pos); i < items.size(); ++i) {
    FIndex[items[i]] = static_cast<std::int32_t>(i);
  }
}

void TKVTPageArray::Delete(std::int32_t value) {
  const std::int32_t pos = Find(value);
  if (pos >= 0) DeleteByPosition(pos);
}

void TKVTPageArray::DeleteByPosition(std::int32_t pos) {
  if (pos < 0 || pos >= Count()) return;
  const std::int32_t value = FItems.Items()[static_cast<std::size_t>(pos)];
  auto it = FIndex.find(value);
  // Same rule as SetItem: a repeated zero that is not the indexed one has no entry of its own to
  // drop.
  if (it != FIndex.end() && it->second == pos) FIndex.erase(it);
  FItems.Delete(pos);
  reindex_from(pos);
}

void TKVTPageArray::Assign(const TKVTPageArray& v) {
  // Without this guard SetSize(0) would empty v before it is read.
  if (&v == this) return;
  SetSize(0);
  // Insert with InsertIfNotExist skips a number already taken instead of raising, so the copy can
  // be shorter than v when v repeats a number.
  for (const std::int32_t n : v.FItems.Items()) Insert(n, true);
}

std::int32_t TKVTPageArray::AppendFrom(const TKVTPageArray& v, std::int32_t NumPagesToAdd) {
  const std::int32_t count = v.Count();
  // Example: v holds 10 numbers; NumPagesToAdd 3 takes positions 7 to 9, while 0, a negative value
  // or 12 takes all 10. An empty v gives 0.
  const std::int32_t n = (NumPagesToAdd <= 0 || NumPagesToAdd >= count) ? count : NumPagesToAdd;
  const auto src = v.FItems.Items().subspan(static_cast<std::size_t>(count - n));
  // Check first, so a duplicate leaves this array unchanged.
  for (std::size_t i = 0; i < src.size(); ++i) {
    const auto it = FIndex.find(src[i]);
    if (it != FIndex.end()) raise_exists(kErrPageArrayExists, src[i], it->second);
  }
  for (const std::int32_t p : src) Insert(p, true);
  return n;
}

std::int32_t TKVTPageArray::MoveFrom(TKVTPageArray& v, std::int32_t NumPagesToAdd) {
  // AppendFrom took the tail of v, so cutting v's count by n drops exactly the moved numbers; if
  // AppendFrom raises, v is left whole.
  const std::int32_t n = AppendFrom(v, NumPagesToAdd);
  v.SetSize(v.Count() - n);
  return n;
}

void TKVTPageArray::SetSize(std::int32_t newSize) {
  const std::int32_t old = Count();
  if (newSize < old) {
    const auto items = FItems.Items();
    // std::max keeps a negative size from starting the loop below 0; only entries pointing at the
    // dropped position are erased, so a zero indexed earlier stays.
    for (std::size_t i = static_cast<std::size_t>(std::max(newSize, 0)); i < items.size(); ++i) {
      auto it = FIndex.find(items[i]);
      if (it != FIndex.end() && it->second == static_cast<std::int32_t>(i)) FIndex.erase(it);
    }
  }
  FItems.SetSize(newSize);
  // A fresh map: clear() would walk every bucket of a once-large index
  // each time a small array is emptied.
  if (newSize == 0 && !FIndex.empty()) std::unordered_map<std::int32_t, std::int32_t>().swap(FIndex);
  // New items are 0; index the first of them when 0 is not there yet.
  if (newSize > old && !FIndex.count(0)) FIndex.emplace(0, old);
}

// ---------------------------------------------------------------------------
// TKVTSortedPageArray
// ---------------------------------------------------------------------------

TKVTSortedPageArray::TKVTSortedPageArray(std::int32_t size, std::int32_t DefaultAllocBy,
                                         std::int32_t MaximumAllocBy)
    : FKeys(size, DefaultAllocBy, MaximumAllocBy), FValues(size, DefaultAllocBy, MaximumAllocBy) {}

std::int32_t TKVTSortedPageArray::FindPosition(std::int32_t key) const noexcept {
  const auto keys = FKeys.Items();
  // lower_bound needs FKeys ascending, which SetKey does not check; e.g. keys [3, 8, 12] give 1
  // for 8, 2 for 9 and 3 (Count) for 20.
  return static_cast<std::int32_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
}

std::int32_t TKVTSortedPageArray::IndexOf(std::int32_t key) const noexcept {
  const std::int32_t pos = FindPosition(key);
  // pos equals Count when key is above every key, so it is bounds-checked before the key is read.
  return (pos < Count() && FKeys.Items()[static_cast<std::size_t>(pos)] == key) ? pos : -1;
}

std::int32_t TKVTSortedPageArray::Find(std::int32_t key, TKVTPage*& value) const noexcept {
  const std::int32_t pos = IndexOf(key);
  value = pos >= 0 ? FValues.Items()[static_cast<std::size_t>(pos)] : nullptr;
  return pos;
}

TKVTPage* TKVTSortedPageArray::FindValue(std::int32_t key) const noexcept {
  TKVTPage* v = nullptr;
  Find(key, v);
  return v;
}

void TKVTSortedPageArray::Insert(std::int32_t key, TKVTPage* value) {
  const std::int32_t pos = FindPosition(key);
  if (pos < Count() && FKeys.Items()[static_cast<std::size_t>(pos)] == key) {
    // The code depends on the count: 11802 when the array holds one item, 11803 otherwise; the key
    // and its position go into the message.
    raise_exists(Count() == 1 ? kErrSortedInsertFirstExists : kErrSortedInsertExists, key, pos);
  }
  InsertAt(pos, key, value);
}

void TKVTSortedPageArray::Delete(std::int32_t key, bool IgnoreErrors) {
  // The empty case is tested first and reports the count 0, so an empty array never reaches the
  // search.
  if (Count() == 0) {
    if (IgnoreErrors) return;
    RaiseKVTError(kErrSortedDeleteCount, storage_text::InvalidItemCount(), {Count()});
  }
  const std::int32_t pos = IndexOf(key);
  if (pos < 0) {
    if (IgnoreErrors) return;
    RaiseKVTError(kErrSortedDeleteNotFound, storage_text::ElementNotFound(), {key, Count()});
  }
  DeleteAt(pos);
}

std::int32_t TKVTSortedPageArray::GetKey(std::int32_t pos) const noexcept {
  return (pos < 0 || pos >= Count()) ? -1 : FKeys.Items()[static_cast<std::size_t>(pos)];
}

TKVTPage* TKVTSortedPageArray::GetValue(std::int32_t pos) const noexcept {
  return (pos < 0 || pos >= Count()) ? nullptr : FValues.Items()[static_cast<std::size_t>(pos)];
}

void TKVTSortedPageArray::SetKey(std::int32_t pos, std::int32_t key) noexcept {
  if (pos >= 0 && pos < Count()) FKeys.Items()[static_cast<std::size_t>(pos)] = key;
}

void TKVTSortedPageArray::SetValue(std::int32_t pos, TKVTPage* value) noexcept {
  if (pos >= 0 && pos < Count()) FValues.Items()[static_cast<std::size_t>(pos)] = value;
}

void TKVTSortedPageArray::InsertAt(std::int32_t pos, std::int32_t key, TKVTPage* value) {
  // Keys go in first; if the value insert throws, the key is taken out again so both arrays keep
  // the same count. The position is not checked against the key order.
  FKeys.Insert(pos, key);
  try {
    FValues.Insert(pos, value);
  } catch (...) {
    FKeys.Delete(pos);
    throw;
  }
}

void TKVTSortedPageArray::DeleteAt(std::int32_t pos) {
  if (pos < 0 || pos >= Count()) return;
  FKeys.Delete(pos);
  FValues.Delete(pos);
}

void TKVTSortedPageArray::Truncate(std::int32_t newCount) {
  // Only shrinks: a negative count or one not below Count is ignored, and both arrays are cut
  // together.
  if (newCount < 0 || newCount >= Count()) return;
  FKeys.SetSize(newCount);
  FValues.SetSize(newCount);
}

void TKVTSortedPageArray::Clear() {
  // A cache's change set is cleared at every commit and filled again by
  // the next: storage of a usual size is kept, not freed and zeroed anew
  // each time; a large transaction's is given back.
  if (FKeys.AllocItemCount() <= kKeptStorageItems) {
    FKeys.clear_keeping_storage();
    FValues.clear_keeping_storage();
    return;
  }
  FKeys.SetSize(0);
  FValues.SetSize(0);
}

}  // namespace kvt
