#pragma once
// TKVTKeyPath: the position of one entry of a B-tree index as the path of
// (page, entry, entry count) items from the root down to it, one item per
// level (at most 32 levels). The tree operations (KVTBTree.h) record and
// walk it; the index keeps one per session to step record by record.
// Thread safety: a plain value; one thread at a time.
#include <array>
#include <cstdint>

namespace kvt {

// Native error codes raised by the key path (also used by the b-tree).
inline constexpr std::int32_t kErrKeyPathAddItem = 11660;
inline constexpr std::int32_t kErrIndexInvalidPosition = 20068;
inline constexpr std::int32_t kErrIndexPathPosition = 20069;
inline constexpr std::int32_t kErrKeyPathCountMismatch = 20051;
inline constexpr std::int32_t kErrKeyPathPageMismatch = 20052;

enum TKVTKeyPathPosition : std::uint8_t {
  kppUnknown,
  kppOnKey,
  kppBeforeKey,
  kppAfterKey,
  kppBOF,
  kppEOF,
};

struct TKVTKeyPathItem {
  std::int32_t PageNo = -1;
  std::int32_t EntryNo = 0;     // the entry's position in that page
  std::int32_t EntryCount = 0;  // the page's entry count when recorded
};

class TKVTKeyPath {
 public:
  static constexpr std::int32_t kMaxLevels = 32;

  std::array<TKVTKeyPathItem, kMaxLevels> Items{};
  std::int32_t Count = 0;
  std::int32_t ItemNo = 0;
  TKVTKeyPathPosition PositionType = kppUnknown;  // not used by the tree
  std::int32_t IndexState = 0;                    // not used by the tree

  void Clear() noexcept {
    Count = 0;
    ItemNo = 0;
  }
  // Writes item ItemNo and raises ItemNo and Count; an ItemNo outside
  // 0..31 raises 11660. Inline: a descent adds one item per level.
  void AddItem(std::int32_t aPageNo, std::int32_t aEntryNo, std::int32_t aEntryCount) {
    if (ItemNo < 0 || ItemNo >= kMaxLevels) raise_add_item(aPageNo, aEntryNo, aEntryCount);
    Items[static_cast<std::size_t>(ItemNo)] = {aPageNo, aEntryNo, aEntryCount};
    ++ItemNo;
    ++Count;
  }
  void DeleteLastItem() noexcept {
    --Count;
    --ItemNo;
  }
  void IncLevel() noexcept { ++ItemNo; }
  void DecLevel() noexcept { --ItemNo; }
  // Items[ItemNo].PageNo; an ItemNo outside the filled items raises 20069.
  std::int32_t CurrentPageNo() const;
  // Writes Items[ItemNo].PageNo (20069 likewise): CurrentPageNo is a
  // read-write property of the path, though the tree only reads it.
  void SetCurrentPageNo(std::int32_t v);
  bool PageExists(std::int32_t aPageNo) const noexcept;
  void Assign(const TKVTKeyPath& Source) noexcept { *this = Source; }
  // Assign for the filled part only: the items 0 .. Source.Count - 1 and
  // the fields after the array. The items past Count hold nothing a path
  // reads (every read stays below Count), so they are not copied: a path
  // is mostly a few levels of the 32 it has room for.
  void AssignFilled(const TKVTKeyPath& Source) noexcept {
    const std::int32_t n = Source.Count < 0            ? 0
                           : Source.Count < kMaxLevels ? Source.Count
                                                       : kMaxLevels;
    for (std::int32_t i = 0; i < n; ++i) {
      Items[static_cast<std::size_t>(i)] = Source.Items[static_cast<std::size_t>(i)];
    }
    Count = Source.Count;
    ItemNo = Source.ItemNo;
    PositionType = Source.PositionType;
    IndexState = Source.IndexState;
  }
  // Level by level from the root: -1, 0 or 1 by the first differing
  // EntryNo. Paths of different length raise 20051, different pages at a
  // level 20052.
  int Compare(const TKVTKeyPath& aKeyPath) const;
  // The fraction (0 <= value < 1) of the index's entries before the
  // position, assuming equally full pages.
  double GetApproxRecNoInPercents() const noexcept;

 private:
  // AddItem's error for a full path.
  [[noreturn]] void raise_add_item(std::int32_t aPageNo, std::int32_t aEntryNo,
                                   std::int32_t aEntryCount) const;
};

// The fractions (0 <= value < 1) of the index's entries before the
// positions Low and High, First and Last being the positions of its first
// and last entries; all four paths of one tree. A page is taken to hold as
// many entries as the fullest page of its level on the Low, High and Last
// paths, except the first pages, whose counts the First path gives.
// Ascending keys leave every page full but the first (a root split halves)
// and the last of each level, which the fraction of one path alone counts
// as full. Trees of equally full pages give GetApproxRecNoInPercents'
// fractions. False (nothing set) for paths of different depths.
bool ApproxFractionsBefore(const TKVTKeyPath& First, const TKVTKeyPath& Low,
                           const TKVTKeyPath& High, const TKVTKeyPath& Last,
                           double& LowFraction, double& HighFraction) noexcept;

}  // namespace kvt
