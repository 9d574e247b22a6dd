#pragma once
// KVTRecordBitmap: the records a cursor shows while a filter or a range
// restricts it, in the cursor's order. The table data fills it with a scan
// (ShowRecord), keeps it up to date after inserts and edits, navigates and
// numbers records through it; the B-tree index asks it which records are
// visible (TKVTRecordVisibility).
//
// Ownership: a bitmap owns its visible list and borrows its table through
// TKVTRecordBitmapTable; the table outlives every cursor and so every bitmap.
// Thread safety: one thread at a time; the table's locks cover every use.
#include <cstdint>

#include "engine/foundation/KVTArrays.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/schema/KVTIndex.h"
#include "engine/tables/record_position_map.h"

namespace kvt {

// Native error codes raised by TKVTRecordBitmap (the nil table is also
// raised by the find-record cache).
inline constexpr std::int32_t kErrRecordMapDuplicateID = 11328;
inline constexpr std::int32_t kErrRecordLookupNil = 10425;
inline constexpr std::int32_t kErrRecordBitmapItemNo = 11326;
inline constexpr std::int32_t kErrInsertVisibleMissing = 11332;
inline constexpr std::int32_t kErrHideRecordMissing = 11327;

// What a bitmap reads of its table. The table data implements it (its
// InMemory and Temporary flags choose the order of record ids, its record
// count scales the growth of the visible list).
class TKVTRecordBitmapTable {
 public:
  virtual ~TKVTRecordBitmapTable() = default;
  virtual bool InMemory() const = 0;
  virtual bool Temporary() const = 0;
  // The number of records in the table.
  virtual std::int64_t InternalGetRecordCount() = 0;
};

// Visible records: a list of ids without repeats. Record numbers are
// 1-based positions in the list. The list is "sorted" while every id was
// appended above the one before (in the table's order of ids); lookups then
// halve the list. Once it is unsorted, an id -> position map built on first
// use answers them; appends keep the map, inserts and removals elsewhere
// drop it until the next lookup.
class TKVTRecordBitmap final : public TKVTRecordVisibility {
 public:
  // An empty, inactive bitmap. Throws EKVTException 10425 when aTableData is
  // null.
  explicit TKVTRecordBitmap(TKVTRecordBitmapTable* aTableData);
  TKVTRecordBitmap(const TKVTRecordBitmap&) = delete;
  TKVTRecordBitmap& operator=(const TKVTRecordBitmap&) = delete;
  ~TKVTRecordBitmap() override = default;

  TKVTRecordBitmapTable& TableData() const noexcept { return *FTableData; }
  const TKVTRecordIDArray& VisibleRecords() const noexcept { return FVisibleRecords; }

  // Active: the bitmap restricts the cursor. Setting it switches distinct
  // mode off; deactivating also empties the list.
  bool Active() const override { return FActive; }
  void SetActive(bool Value);
  // Whether the cursor had an index applied when the table filled it.
  bool Indexed() const noexcept { return FIndexed; }
  void SetIndexed(bool Value) noexcept { FIndexed = Value; }
  // Distinct mode: every id IsRecordVisible is asked about becomes visible.
  bool Distinct() const noexcept { return FDistinct; }
  void SetDistinct(bool Value) noexcept { FDistinct = Value; }

  std::int64_t GetRecordCount() const noexcept { return FVisibleRecords.ItemCount(); }
  // The record's 1-based position, or -1 when it is not visible.
  std::int64_t GetRecNoByRecordID(const TKVTRecordID& RecordID) const;
  // The record at 1-based position RecNo. Throws 11326 outside 1 .. count.
  TKVTRecordID GetRecordIDByRecNo(std::int64_t RecNo) const;
  // Whether the record is visible. In distinct mode an id not yet visible
  // is appended first, and the answer is true.
  bool IsRecordVisible(const TKVTRecordID& RecordID) const override;

  // Inserts a record at the end (bLast), at the front (bFirst) or right
  // after PriorRecordID; the list counts as unsorted afterwards. Throws
  // 11332 when PriorRecordID is needed and not visible, 11328 when RecordID
  // is visible already; the list is unchanged then.
  void InsertVisibleRecord(const TKVTRecordID& RecordID, const TKVTRecordID& PriorRecordID,
                           bool bFirst, bool bLast);
  // Appends a record. Throws 11328 when it is visible already.
  void ShowRecord(const TKVTRecordID& RecordID);
  // Removes a record. Throws 11327 when it is not visible.
  void HideRecord(const TKVTRecordID& RecordID);
  // Empties the list; it counts as sorted again.
  void ClearVisibleRecords();

  // One step among the visible records from NavigationInfo.RecordID and its
  // FirstPosition / LastPosition flags, by GetRecordMode:
  //   inactive                       grrError
  //   no visible record              grrEOF
  //   before the first               current grrError, next the first id,
  //                                  prior grrBOF
  //   after the last                 current grrError, next grrEOF, prior
  //                                  the last id
  //   on a record (not visible:      current grrOK, next the following id
  //   grrError)                      or grrEOF, prior the preceding id or
  //                                  grrBOF
  // RecordID changes only with grrOK; the flags are left to the caller.
  void GetRecord(TKVTNavigationInfo& NavigationInfo) const;

  // Scales the growth of the visible list to the table: the largest step is
  // a tenth of its record count (1000 for an empty table), the first a
  // hundredth of that, at least 10.
  void PrepareBitmapForActivation();

 private:
  // Position of RecordID in the list, or -1.
  std::int32_t find_position(const TKVTRecordID& RecordID) const;
  // The same, trying the position of the last lookup and its neighbours
  // first (walks step from one record to the next).
  std::int32_t find_position_near_hint(const TKVTRecordID& RecordID) const;
  void append(const TKVTRecordID& RecordID) const;
  void drop_positions() const noexcept;

  TKVTRecordBitmapTable* FTableData;  // borrowed
  // Mutable: distinct mode appends from the const IsRecordVisible, and
  // lookups keep their map and hint.
  mutable TKVTRecordIDArray FVisibleRecords;
  bool FActive = false;
  bool FIndexed = false;
  bool FDistinct = false;
  // id key -> position, complete while positions_valid_ (unsorted lists).
  mutable RecordPositionMap positions_;
  mutable bool positions_valid_ = false;
  mutable std::int32_t hint_ = 0;
};

}  // namespace kvt
