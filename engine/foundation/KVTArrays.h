#pragma once
// KVTArrays: the engine's growable arrays of 32-bit integers, 64-bit
// integers and record addresses. They share one growth rule: the growth
// step doubles (up to a bound) before each growth, and the storage is cut
// only when the surplus exceeds the shrink step, which then doubles too.
// So long append runs reallocate rarely and short arrays stay small.
//
// Indexes are checked: an index outside the items raises ERangeError.
// Counts and steps are checked arithmetic (EIntOverflow).
// Thread safety: one owner; the owner's lock covers every use.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/checked.h"

namespace kvt {

namespace detail {

// The storage and growth rule shared by the arrays. I is the count and
// index type. The storage is a vector whose size is AllocItemCount (its
// capacity may be larger: the vector grows geometrically underneath, so
// appending stays linear even when the bound keeps the step small).
template <typename T, typename I>
class GrowableArray {
 public:
  using value_type = T;
  using index_type = I;

  // An array of `size` zero items whose steps start at DefaultAllocBy and
  // never exceed MaximumAllocBy.
  GrowableArray(I size, I DefaultAllocBy, I MaximumAllocBy)
      : FAllocBy(DefaultAllocBy), FdeAllocBy(DefaultAllocBy), FMaxAllocBy(MaximumAllocBy) {
    SetSize(size);
  }

  I ItemCount() const noexcept { return FItemCount; }
  I AllocItemCount() const noexcept { return FAllocItemCount; }
  I AllocBy() const noexcept { return FAllocBy; }
  I deAllocBy() const noexcept { return FdeAllocBy; }
  I MaxAllocBy() const noexcept { return FMaxAllocBy; }

  // The items in use.
  std::span<T> Items() noexcept { return {FItems.data(), static_cast<std::size_t>(FItemCount)}; }
  std::span<const T> Items() const noexcept {
    return {FItems.data(), static_cast<std::size_t>(FItemCount)};
  }
  // Checked access (ERangeError outside 0 .. ItemCount - 1).
  const T& Item(I ItemNo) const { return FItems[checked_index(ItemNo, FItemCount)]; }
  void SetItem(I ItemNo, const T& Value) { FItems[checked_index(ItemNo, FItemCount)] = Value; }

  // Resize rule:
  //   0                      count and storage 0, the storage released
  //   above AllocItemCount   AllocBy doubles (up to MaxAllocBy), then the
  //                          storage grows to AllocItemCount + AllocBy, or
  //                          to newSize when that is more
  //   below ItemCount        when the surplus exceeds deAllocBy, deAllocBy
  //                          doubles (up to MaxAllocBy) and the storage is
  //                          cut to exactly newSize
  // Items the array gains are zero. ERangeError for a negative newSize.
  void SetSize(I newSize) {
    if (newSize < 0) raise_range_error();
    if (newSize == 0) {
      FItemCount = 0;
      FAllocItemCount = 0;
      std::vector<T>().swap(FItems);
      return;
    }
    if (newSize > FAllocItemCount) {
      FAllocBy = std::min<I>(checked_mul<I>(FAllocBy, 2), FMaxAllocBy);
      const I grown = checked_add<I>(FAllocItemCount, FAllocBy);
      FAllocItemCount = grown > newSize ? grown : newSize;
      FItems.resize(static_cast<std::size_t>(FAllocItemCount));
    } else if (newSize < FItemCount && FAllocItemCount - newSize > FdeAllocBy) {
      FdeAllocBy = std::min<I>(checked_mul<I>(FdeAllocBy, 2), FMaxAllocBy);
      FItems.resize(static_cast<std::size_t>(newSize));
      FAllocItemCount = newSize;
    }
    if (newSize > FItemCount) {
      std::fill(FItems.begin() + FItemCount, FItems.begin() + newSize, T{});
    }
    FItemCount = newSize;
  }

  // No items in use; the storage stays for the items to come, which are
  // zero when gained, as SetSize gives them. For arrays emptied and filled
  // again over and over, so each round neither frees nor re-zeroes it.
  void clear_keeping_storage() noexcept { FItemCount = 0; }

  // Stores Value at the end.
  void Append(const T& Value) {
    SetSize(checked_add<I>(FItemCount, 1));
    FItems[static_cast<std::size_t>(FItemCount - 1)] = Value;
  }
  // Stores Value at ItemNo, moving the items from there up one place; at
  // the end when ItemNo is not below ItemCount. ERangeError for a negative
  // ItemNo.
  void Insert(I ItemNo, const T& Value) {
    if (ItemNo < 0) raise_range_error();
    const I old_count = FItemCount;
    SetSize(checked_add<I>(old_count, 1));
    if (ItemNo >= old_count) {
      FItems[static_cast<std::size_t>(old_count)] = Value;
    } else {
      std::move_backward(FItems.begin() + ItemNo, FItems.begin() + old_count,
                         FItems.begin() + old_count + 1);
      FItems[static_cast<std::size_t>(ItemNo)] = Value;
    }
  }
  // Removes the item at ItemNo; ERangeError outside the items.
  void Delete(I ItemNo) {
    const std::size_t at = checked_index(ItemNo, FItemCount);
    std::move(FItems.begin() + at + 1, FItems.begin() + FItemCount, FItems.begin() + at);
    SetSize(FItemCount - 1);
  }
  // Index of the first item equal to Value, or -1.
  I IndexOf(const T& Value) const noexcept {
    for (I i = 0; i < FItemCount; ++i) {
      if (FItems[static_cast<std::size_t>(i)] == Value) return i;
    }
    return -1;
  }
  bool IsValueExists(const T& Value) const noexcept { return IndexOf(Value) >= 0; }
  // Appends Value when it is not there yet; true when appended.
  bool Add(const T& Value) {
    if (IsValueExists(Value)) return false;
    Append(Value);
    return true;
  }
  // Deletes the first item equal to Value, if any.
  void Remove(const T& Value) {
    const I at = IndexOf(Value);
    if (at >= 0) Delete(at);
  }
  // Moves the item at ItemNo: neighbours swap; a move down puts it at
  // NewItemNo; a move up puts it before the item that was at NewItemNo
  // (ending at NewItemNo - 1, so NewItemNo may be ItemCount). ERangeError
  // for an index outside those bounds.
  void MoveTo(I ItemNo, I NewItemNo) {
    const std::size_t from = checked_index(ItemNo, FItemCount);
    if (NewItemNo == ItemNo) return;
    if (NewItemNo > ItemNo + 1) {
      const std::size_t to = checked_index(NewItemNo, static_cast<std::size_t>(FItemCount) + 1);
      const T moved = FItems[from];
      std::move(FItems.begin() + from + 1, FItems.begin() + to, FItems.begin() + from);
      FItems[to - 1] = moved;
      return;
    }
    const std::size_t to = checked_index(NewItemNo, FItemCount);
    if (to + 1 == from || from + 1 == to) {
      std::swap(FItems[from], FItems[to]);
      return;
    }
    const T moved = FItems[from];  // a move down by two or more
    std::move_backward(FItems.begin() + to, FItems.begin() + from, FItems.begin() + from + 1);
    FItems[to] = moved;
  }
  // Copies Count items from FromItemNo into Dest from its start; nothing
  // for an empty array. ERangeError when the items or Dest are too few.
  void CopyTo(std::span<T> Dest, I FromItemNo, I Count) const {
    if (FItemCount == 0 || Count <= 0) return;
    if (FromItemNo < 0 || Count > FItemCount - FromItemNo ||
        static_cast<std::size_t>(Count) > Dest.size()) {
      raise_range_error();
    }
    std::copy_n(FItems.begin() + FromItemNo, Count, Dest.begin());
  }
  // Becomes a copy of Source's items.
  void Assign(const GrowableArray& Source) {
    if (&Source == this) return;
    SetSize(Source.FItemCount);
    std::copy_n(Source.FItems.begin(), Source.FItemCount, FItems.begin());
  }
  // Storage of exactly NewAllocItemCount items, both steps
  // min(MaxAllocBy, NewAllocItemCount), NewItemCount items in use.
  // ERangeError unless 0 <= NewItemCount <= NewAllocItemCount.
  void Realloc(I NewItemCount, I NewAllocItemCount) {
    if (NewItemCount < 0 || NewItemCount > NewAllocItemCount) raise_range_error();
    std::vector<T> storage(static_cast<std::size_t>(NewAllocItemCount));
    std::copy_n(FItems.begin(), std::min(FItemCount, NewItemCount), storage.begin());
    FItems.swap(storage);
    FAllocItemCount = NewAllocItemCount;
    FAllocBy = FdeAllocBy = std::min(FMaxAllocBy, NewAllocItemCount);
    FItemCount = NewItemCount;
  }

 protected:
  std::vector<T> FItems;

 private:
  I FItemCount = 0;
  I FAllocBy;
  I FdeAllocBy;
  I FMaxAllocBy;
  I FAllocItemCount = 0;
};

}  // namespace detail

// Growable array of signed 32-bit integers.
class TKVTIntegerArray : public detail::GrowableArray<std::int32_t, std::int32_t> {
 public:
  explicit TKVTIntegerArray(std::int32_t size = 0, std::int32_t DefaultAllocBy = 10,
                            std::int32_t MaximumAllocBy = 100)
      : GrowableArray(size, DefaultAllocBy, MaximumAllocBy) {}
};

// Growable array of signed 64-bit integers with 64-bit counts.
class TKVTInt64Array : public detail::GrowableArray<std::int64_t, std::int64_t> {
 public:
  explicit TKVTInt64Array(std::int64_t size = 0, std::int64_t DefaultAllocBy = 10,
                          std::int64_t MaximumAllocBy = 100)
      : GrowableArray(size, DefaultAllocBy, MaximumAllocBy) {}
};

// Growable array of record addresses with its own sort and search. The
// flags choose the order (KVTRecordID.h): InMemory first, then Temporary,
// else the disk order. Sorted is true after creation and after Sort; the
// owner clears it when it appends an address out of order and keeps the
// largest appended address in MaxRecordID (never read by the array).
class TKVTRecordIDArray : public detail::GrowableArray<TKVTRecordID, std::int32_t> {
 public:
  explicit TKVTRecordIDArray(std::int32_t size = 0, std::int32_t DefaultAllocBy = 10,
                             std::int32_t MaximumAllocBy = 100)
      : GrowableArray(size, DefaultAllocBy, MaximumAllocBy) {}

  bool Sorted() const noexcept { return FSorted; }
  void SetSorted(bool Value) noexcept { FSorted = Value; }
  bool InMemory() const noexcept { return FInMemory; }
  void SetInMemory(bool Value) noexcept { FInMemory = Value; }
  bool Temporary() const noexcept { return FTemporary; }
  void SetTemporary(bool Value) noexcept { FTemporary = Value; }
  const TKVTRecordID& MaxRecordID() const noexcept { return FMaxRecordID; }
  void SetMaxRecordID(const TKVTRecordID& Value) noexcept { FMaxRecordID = Value; }

  // -1, 0 or 1 by the order the flags select.
  int CompareRecordID(const TKVTRecordID& RecordID1, const TKVTRecordID& RecordID2) const noexcept;
  // Sorts by CompareRecordID (addresses that compare equal keep their
  // order) and sets Sorted.
  void Sort();
  // Index of RecordID, or -1. Unsorted or short (<= 10 items) arrays are
  // scanned for an item with equal PageNo and PageItemNo; a sorted array is
  // searched by CompareRecordID.
  std::int32_t FindRecordByID(const TKVTRecordID& RecordID) const;

 private:
  bool FSorted = true;
  bool FInMemory = false;
  bool FTemporary = false;
  TKVTRecordID FMaxRecordID;
};

}  // namespace kvt
