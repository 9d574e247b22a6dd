#pragma once
// KVTPageArray: the two page-number containers of the page storage.
//   TKVTPageArray        distinct page numbers in insertion order (the
//                        numbers a session allocated or freed, the pages
//                        of a file or table)
//   TKVTSortedPageArray  pairs (page number, page object) ascending by
//                        number, numbers unique (a cache's shared pages and
//                        change set); the page objects are not owned
// Both grow and shrink by the engine's array rule (KVTArrays.h).
// TKVTPageArray keeps a hash index beside its items, so duplicate tests and
// Find cost O(1) and appending stays linear however large the array grows.
//
// Thread safety: one thread at a time; the owner's lock covers every use.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/foundation/KVTArrays.h"

namespace kvt {

// Native error codes raised by the page arrays.
inline constexpr std::int32_t kErrPageArrayExists = 11812;
inline constexpr std::int32_t kErrSortedInsertFirstExists = 11802;
inline constexpr std::int32_t kErrSortedInsertExists = 11803;
inline constexpr std::int32_t kErrSortedDeleteCount = 11799;
inline constexpr std::int32_t kErrSortedDeleteNotFound = 11800;

class TKVTPage;

class TKVTPageArray {
 public:
  explicit TKVTPageArray(std::int32_t size = 0, std::int32_t DefaultAllocBy = 1,
                         std::int32_t MaximumAllocBy = 100);

  std::int32_t Count() const noexcept { return FItems.ItemCount(); }
  std::int32_t AllocItemCount() const noexcept { return FItems.AllocItemCount(); }
  // The number at ItemIndex; -1 outside 0 .. Count - 1.
  std::int32_t GetItem(std::int32_t ItemIndex) const noexcept;
  std::int32_t operator[](std::int32_t ItemIndex) const noexcept { return GetItem(ItemIndex); }
  // Ignored outside 0 .. Count - 1. Setting a number that another item
  // holds raises 11812.
  void SetItem(std::int32_t ItemIndex, std::int32_t PageNo);
  // Position of the number, -1 when absent.
  std::int32_t Find(std::int32_t value) const noexcept;
  bool Contains(std::int32_t value) const noexcept { return FIndex.count(value) != 0; }
  // Appends an absent number and returns its position; a present one
  // returns -1 with InsertIfNotExist and raises 11812 otherwise.
  std::int32_t Insert(std::int32_t value, bool InsertIfNotExist = false);
  // Removes the number when present.
  void Delete(std::int32_t value);
  // Removes the item at pos (ignored outside the items).
  void DeleteByPosition(std::int32_t pos);
  void Assign(const TKVTPageArray& v);
  // Appends the last NumPagesToAdd numbers of v in their order (all of v
  // when 0 or not below v's count); returns how many. A number already
  // here raises 11812 (nothing is appended then).
  std::int32_t AppendFrom(const TKVTPageArray& v, std::int32_t NumPagesToAdd);
  // AppendFrom, then v loses the moved numbers.
  std::int32_t MoveFrom(TKVTPageArray& v, std::int32_t NumPagesToAdd);
  // New items are 0 and may only be set by SetItem afterwards when 0 is
  // not yet in the array; shrinking drops the last items.
  void SetSize(std::int32_t newSize);
  void Clear() { SetSize(0); }

 private:
  void reindex_from(std::int32_t pos);

  detail::GrowableArray<std::int32_t, std::int32_t> FItems;
  // number -> position, for every item.
  std::unordered_map<std::int32_t, std::int32_t> FIndex;
};

class TKVTSortedPageArray {
 public:
  explicit TKVTSortedPageArray(std::int32_t size = 0, std::int32_t DefaultAllocBy = 10,
                               std::int32_t MaximumAllocBy = 1000);

  std::int32_t Count() const noexcept { return FKeys.ItemCount(); }
  // Position of key with its page in value, or -1 with value null.
  std::int32_t Find(std::int32_t key, TKVTPage*& value) const noexcept;
  TKVTPage* FindValue(std::int32_t key) const noexcept;
  // Inserts the pair at its sorted position. A key already present raises
  // 11802 when the array holds one item, 11803 otherwise.
  void Insert(std::int32_t key, TKVTPage* value);
  // Removes the pair of key. IgnoreErrors: an empty array or absent key is
  // ignored; otherwise they raise 11799 and 11800.
  void Delete(std::int32_t key, bool IgnoreErrors);
  // By position; -1 / null outside 0 .. Count - 1 (setters ignore it).
  std::int32_t GetKey(std::int32_t pos) const noexcept;
  TKVTPage* GetValue(std::int32_t pos) const noexcept;
  void SetKey(std::int32_t pos, std::int32_t key) noexcept;
  void SetValue(std::int32_t pos, TKVTPage* value) noexcept;
  // Binary search: position of an equal key, else where key keeps order.
  std::int32_t FindPosition(std::int32_t key) const noexcept;
  // Position of an equal key or -1.
  std::int32_t IndexOf(std::int32_t key) const noexcept;
  void InsertAt(std::int32_t pos, std::int32_t key, TKVTPage* value);
  void DeleteAt(std::int32_t pos);
  // Keeps the first newCount pairs (callers compact with SetKey/SetValue).
  void Truncate(std::int32_t newCount);
  // No pairs; storage of up to kKeptStorageItems pairs is kept for reuse.
  void Clear();

 private:
  static constexpr std::int32_t kKeptStorageItems = 2048;

  detail::GrowableArray<std::int32_t, std::int32_t> FKeys;
  detail::GrowableArray<TKVTPage*, std::int32_t> FValues;
};

}  // namespace kvt
