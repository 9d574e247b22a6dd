#pragma once
// KVTList: the engine's list of untyped pointers. It never owns what its
// pointers point to. Its capacity grows by a step that doubles up to a
// bound and shrinks by one shrink step at a time: every Add asks for
// Count + 1, so adding to a list with much spare room also trims it.
//
// Thread safety: one owner; the owner's lock covers every use.
#include <cstdint>
#include <vector>

namespace kvt {

// Native error codes raised by TKVTList.
inline constexpr std::int32_t kErrListInvalidCapacity = 11613;
inline constexpr std::int32_t kErrListDeleteIndex = 11612;
inline constexpr std::int32_t kErrListGetItemIndex = 11611;
inline constexpr std::int32_t kErrListSetItemIndex = 11610;

class TKVTList {
 public:
  // An empty list with room for `size` pointers; steps start at
  // DefaultAllocBy and never exceed MaximumAllocBy.
  explicit TKVTList(std::int32_t size = 0, std::int32_t DefaultAllocBy = 10,
                    std::int32_t MaximumAllocBy = 100);
  TKVTList(const TKVTList&) = delete;
  TKVTList& operator=(const TKVTList&) = delete;
  virtual ~TKVTList() = default;

  std::int32_t Count() const noexcept { return FCount; }
  std::int32_t Capacity() const noexcept { return FCapacity; }

  // 0 empties the list (SetCapacity(0)); otherwise the capacity grows to
  // Value when it is smaller, and the new slots are null. Throws
  // EKVTException 11613 for a negative Value.
  virtual void SetCount(std::int32_t Value);
  // Capacity rule (see KVTList.cpp). Throws 11613 for a negative Value or
  // one below Count (other than 0, which empties the list).
  virtual void SetCapacity(std::int32_t Value);
  // SetCapacity(0).
  virtual void Clear();
  // Index of the first slot holding Item, or -1.
  virtual std::int32_t IndexOf(const void* Item) const noexcept;
  // Appends Item (after SetCapacity(Count + 1)) and returns its index.
  virtual std::int32_t Add(void* Item);
  // Deletes the first slot holding Item, if any; returns its index or -1.
  virtual std::int32_t Remove(const void* Item);
  // Removes the slot at Index. Throws 11612 outside 0 .. Count - 1.
  virtual void Delete(std::int32_t Index);

  // Throws 11611 (get) or 11610 (set) outside 0 .. Count - 1.
  void* GetItem(std::int32_t Index) const;
  void SetItem(std::int32_t Index, void* Item);

 private:
  std::vector<void*> FItems;  // FCapacity slots
  std::int32_t FCount = 0;
  std::int32_t FCapacity = 0;
  std::int32_t FDeAllocBy;
  std::int32_t FAllocBy;
  std::int32_t FMaxAllocBy;
};

}  // namespace kvt
