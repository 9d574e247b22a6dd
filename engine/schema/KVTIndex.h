#pragma once
// KVTIndex: TKVTIndex, the abstract index of one table. The table's index
// manager creates one object per index it opens and routes row changes,
// navigation in index order, range scans, record numbers and uniqueness
// checks to it; the storage layer implements it (KVTBTreeIndex.h). Also
// the small interfaces an index needs of its callers: the visible-record
// set of a cursor (TKVTRecordVisibility) and the opaque position and
// search-state objects an index hands out.
//
// Ownership: an index owns FIndexDef, its own copy of the definition it
// works on (callers' definitions are never kept); it borrows its manager
// and the manager's table, which outlive it. Positions and search infos
// belong to the caller that asked for them.
// Thread safety: one operation at a time on an index object; the table's
// locks serialise its callers.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/KVTScanSearchCondition.h"
#include "engine/schema/KVTIndexDefs.h"

namespace kvt {

// A TKVTIndex built without its index manager or its table.
inline constexpr std::int32_t kErrIndexNilManager = 11881;
inline constexpr std::int32_t kErrIndexNilTable = 11882;

class TKVTBaseIndexManager;
class TKVTCursor;
class TKVTTableData;  // the table shared by its cursors (tables layer)

// The visible-record set of a cursor (its record bitmap, tables layer):
// while Active, record numbers count only the visible records.
class TKVTRecordVisibility {
 public:
  virtual ~TKVTRecordVisibility() = default;
  virtual bool Active() const = 0;
  virtual bool IsRecordVisible(const TKVTRecordID& RecordID) const = 0;
};

// A record's place in one index (CreateIndexPosition); each index kind
// derives its own.
class TKVTIndexPosition {
 public:
  virtual ~TKVTIndexPosition() = default;
};

// The state a series of FindRecord calls carries (CreateSearchInfo).
class TKVTIndexSearchInfo {
 public:
  virtual ~TKVTIndexSearchInfo() = default;
  // Makes the state ready for a new scan from its first step, keeping what
  // stays valid between scans (checked again before use), so that a holder
  // running many short scans on one index keeps one state. False where this
  // kind of state cannot be reused: the holder then creates a new one.
  virtual bool Reuse() noexcept { return false; }
};

class TKVTIndex {
 public:
  // Binds the index to aIndexManager and its table data. Throws
  // EKVTException 11881 "Nil pointer occured" for a null manager, 11882
  // for a manager without table data.
  explicit TKVTIndex(TKVTBaseIndexManager* aIndexManager);
  TKVTIndex(const TKVTIndex&) = delete;
  TKVTIndex& operator=(const TKVTIndex&) = delete;
  virtual ~TKVTIndex();

  // --- virtual operations, in the engine's order -----------------------------
  // Forgets the positions cached for SessionID (every session for -1).
  virtual void ClearIndexCache(std::int32_t SessionID) = 0;
  // Builds the index over the table's existing records and writes its
  // root page number into aIndexDef. The base keeps a copy of aIndexDef.
  virtual void CreateIndex(TKVTCursor& Cursor, TKVTIndexDef& aIndexDef);
  // Makes page pageNo (already allocated) an empty index and writes pageNo
  // into RootPageNo of aIndexDef and of the own copy. The base keeps a copy
  // of aIndexDef.
  virtual void CreateIndex(std::int32_t SessionID, std::int32_t pageNo, TKVTIndexDef& aIndexDef);
  // EmptyIndex: removes every entry and keeps an empty root; otherwise
  // releases every page of the index.
  virtual void DropIndex(std::int32_t SessionID, bool EmptyIndex) = 0;
  // Attaches to an existing index. The base keeps a copy of aIndexDef.
  virtual void OpenIndex(const TKVTIndexDef& aIndexDef);
  // One navigation step in index order.
  virtual void GetRecordBuffer(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo) = 0;
  virtual std::unique_ptr<TKVTIndexPosition> CreateIndexPosition() = 0;
  // Frees the position and leaves IndexPosition null.
  virtual void FreeIndexPosition(std::unique_ptr<TKVTIndexPosition>& IndexPosition) = 0;
  // Fills IndexPosition with the place of the record (RecordID, whose
  // contents are RecordBuffer); false when the index has no entry for it.
  virtual bool GetIndexPosition(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                const std::byte* RecordBuffer,
                                TKVTIndexPosition* IndexPosition) = 0;
  // Negative, 0 or positive as position 1 lies before, at or after 2.
  virtual std::int32_t CompareRecordPositionsInIndex(const TKVTIndexPosition* RecordPosition1,
                                                     const TKVTIndexPosition* RecordPosition2) = 0;
  // The record's 1-based number in index order, -1 when it has no entry;
  // an active Bitmap (may be null) restricts the numbering to its records.
  virtual std::int64_t GetRecNoByRecordID(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                          const std::byte* RecordBuffer,
                                          const TKVTRecordVisibility* Bitmap) = 0;
  // The record with that 1-based number in index order.
  virtual TKVTRecordID GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo,
                                          const TKVTRecordVisibility* Bitmap) = 0;
  virtual std::unique_ptr<TKVTIndexSearchInfo> CreateSearchInfo() = 0;
  virtual void FreeSearchInfo(std::unique_ptr<TKVTIndexSearchInfo>& SearchInfo) = 0;
  // The next record of a range scan, forwards or backwards, within the two
  // conditions (either may be null); RecordBuffer and RecordID name the
  // caller's current record. False when there is none.
  virtual bool FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                          const TKVTScanSearchCondition* StartScanCondition,
                          const TKVTScanSearchCondition* EndScanCondition,
                          const std::byte* RecordBuffer, TKVTRecordID& RecordID,
                          TKVTIndexSearchInfo* SearchInfo) = 0;
  // Compares the keys of two record buffers over their first
  // IndexFieldCount columns: -1, 0 or 1.
  virtual std::int32_t CompareRecordBuffersByIndex(const std::byte* Buffer1,
                                                   const std::byte* Buffer2,
                                                   std::int32_t IndexFieldCount) = 0;
  // Orders two scan conditions as range bounds.
  virtual std::int32_t CompareConditions(const TKVTScanSearchCondition* Condition1,
                                         const TKVTScanSearchCondition* Condition2) = 0;
  // Estimated number of records between two bounds, 0 .. TableRecordCount.
  virtual std::int64_t GetApproxRangeRecordCount(std::int32_t SessionID,
                                                 std::int64_t TableRecordCount,
                                                 const TKVTScanSearchCondition* RangeCondition1,
                                                 const TKVTScanSearchCondition* RangeCondition2) = 0;
  // False when the record's key would break the index's uniqueness.
  virtual bool CanInsertRecord(std::int32_t SessionID, const std::byte* RecordBuffer) = 0;
  virtual bool CanUpdateRecord(std::int32_t SessionID, const std::byte* OldRecordBuffer,
                               const std::byte* NewRecordBuffer) = 0;
  // Add, remove or move the entry of the cursor's current record
  // (FCurrentRecordBuffer, CurrentRecordID; the old contents of a changed
  // record in FEditRecordBuffer).
  virtual void InsertRecord(TKVTCursor& Cursor) = 0;
  virtual void DeleteRecord(TKVTCursor& Cursor) = 0;
  virtual void UpdateRecord(TKVTCursor& Cursor) = 0;

  // The own copy of the definition (null until created or opened).
  const TKVTIndexDef* IndexDef() const noexcept { return FIndexDef.get(); }
  TKVTBaseIndexManager* IndexManager() const noexcept { return LIndexManager; }

 protected:
  // For an index whose table reaches it through an interface of its own
  // layer (the storage's table interface): TableGiven tells whether it has
  // one (11882 when not); LTableData is the manager's, which may be null.
  TKVTIndex(TKVTBaseIndexManager* aIndexManager, bool TableGiven);

  // FIndexDef := a fresh copy of aIndexDef.
  void copy_definition(const TKVTIndexDef& aIndexDef);

  TKVTBaseIndexManager* LIndexManager;  // borrowed
  TKVTTableData* LTableData;            // borrowed (the manager's)
  std::unique_ptr<TKVTIndexDef> FIndexDef;
};

}  // namespace kvt
