#pragma once
// KVTIndexManager: TKVTIndexManager, the index manager a table data uses.
// It extends the schema layer's TKVTBaseIndexManager (the definitions and
// their stream form, which the storage layer's indexes already take as
// their manager) with the indexes themselves: it creates, opens, empties
// and drops B-tree indexes (TKVTBTreeIndex, the only index class), routes
// every insert, update and delete of a row to all indexes, steps through
// the table in an index's order and compares record buffers by an index.
// Indexes are named by the ObjectID of their definition, never by
// position.
//
// Open indexes are shared handles: an operation that is using an index
// (a navigation step, a comparison) keeps it alive even when another call
// closes or drops it meanwhile; closing removes the index from the open
// list and the object goes with its last holder.
//
// Stream form: the index definitions (KVTIndexDefs.cpp), then the page
// store's own part (TKVTPageManager::SaveToStream) when the table has one.
//
// Ownership: owns the definitions and the open-index list; borrows its
// table data, which owns it and outlives it.
// Thread safety: a mutex guards the open-index list; everything else runs
// under the table's locks (one change at a time per table).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/KVTRecordID.h"
#include "engine/schema/KVTIndex.h"
#include "engine/schema/kept_indexes.h"
#include "engine/schema/table_managers.h"

namespace kvt {

class TKVTCursor;
class TKVTWideStringList;

inline constexpr std::int32_t kErrIndexNotFound = 20018;        // "Index not found"
inline constexpr std::int32_t kErrIndexByIDNotFound = 11497;    // "Cannot find index by ID = %d"
// A step in index order from a row that exists but that the index does not
// hold (a damaged index): "Error - cannot load record (...) in table '%s'".
inline constexpr std::int32_t kErrIndexStepFromRowWithoutEntry = 20390;

class TKVTIndexManager : public TKVTBaseIndexManager {
 public:
  // Empty definitions, no open index. TableData (borrowed) may be null
  // only for a manager whose indexes are never opened.
  explicit TKVTIndexManager(TKVTTableData* TableData);
  // Closes every open index.
  ~TKVTIndexManager() override;

  // Replaces the definitions by a copy of aIndexDefs (object ids and root
  // pages kept).
  virtual void CreateIndexDefs(const TKVTIndexDefs& aIndexDefs);

  // Whether / which index (its ObjectID, or -1) serves the listed columns
  // with the markers (TKVTIndexDefs::FindIndex).
  bool IsIndexExists(const TKVTWideStringList* FieldNames, const TKVTWideStringList* AscDescList,
                     const TKVTWideStringList* CaseSensitivityList) const;
  std::int32_t FindIndex(const TKVTWideStringList* FieldNames,
                         const TKVTWideStringList* AscDescList,
                         const TKVTWideStringList* CaseSensitivityList) const;
  // Forgets the cached positions of SessionID (-1: of every session) in
  // every open index.
  void ClearIndexCache(std::int32_t SessionID);
  // The open index of that id, or null.
  std::shared_ptr<TKVTIndex> FindOpenIndex(std::int32_t IndexID);
  // A number that moves on whenever the open-index list changes (an index
  // opened, closed or every one let go), unique across every manager of
  // the process. While it stays, OpenIndex hands out the index it handed
  // out before for the same id: a caller that keeps that index with the
  // number read before it asked may use it again without the list's lock.
  std::uint64_t OpenListVersion() const noexcept {
    return FOpenListVersion.load(std::memory_order_acquire);
  }
  // The index of that id among those InsertRecord kept in Kept, when they
  // came from this manager and its open list has not changed since (then
  // it is the index OpenIndex would give, without the list's lock or a
  // share); else null. Valid while Kept holds it.
  TKVTIndex* KeptIndex(const KeptIndexes& Kept, std::int32_t IndexID) const noexcept;
  // Gives IndexDef a new object id, appends a copy and builds the index
  // over the table's rows (the copy then takes the root page). A failed
  // build removes the copy again and passes the error on. The new index is
  // not left open. Returns the new ObjectID.
  std::int32_t CreateIndex(TKVTCursor& Cursor, TKVTIndexDef& IndexDef);
  // The open index of that id, opened first when needed; 20018 "Index not
  // found" when no definition has that id.
  std::shared_ptr<TKVTIndex> OpenIndex(std::int32_t IndexID);
  // Takes the index of that id out of the open list (nothing when it is
  // not open).
  void CloseIndex(std::int32_t IndexID);
  // Releases the index's pages (closing it also on failure), then removes
  // its definition.
  void DropIndex(std::int32_t SessionID, std::int32_t IndexID);
  void DropAllIndexes(std::int32_t SessionID);
  // Removes every entry of the index and keeps an empty root (closing it
  // also on failure); the definition stays.
  void EmptyIndex(std::int32_t SessionID, std::int32_t IndexID);
  void EmptyAllIndexes(std::int32_t SessionID);
  // One step in the order of index NavigationInfo.IndexID. Away from both
  // ends the current row (NavigationInfo.RecordID) is read again first;
  // when it no longer exists the answer is grrError and no index is asked;
  // when it exists but the index has no entry for it,
  // kErrIndexStepFromRowWithoutEntry. Read errors of rows and index pages
  // pass through.
  // The current row's read for the step leaves the varchar texts outside
  // the index's key unread (SkipValues); the row the step reaches is read
  // as NavigationInfo.SkipValues asks, and so is the current row again when
  // the step reaches none.
  void GetRecordBuffer(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo);
  // Goes on from the row a GetRecordBuffer step (grmNext or grmPrior) has
  // just reached, NavigationInfo as that step left it: reads each following
  // row as the next steps would (the same rows, ids, flags, buffer reads
  // and errors) along the index's leaves, without finding the place in the
  // index again per row, and calls Visitor after each. False when the
  // visitor ended the walk (at its row); true when the caller is to take
  // the next step itself: at the index's end (the step answers it), when
  // the index, its open list, the table state or the page read epoch moved
  // since the walk took its place (a visitor's change), or when the index
  // is not a B-tree index.
  bool WalkOn(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo,
              TKVTRecordVisitor& Visitor);
  // Row changes, in definition order, each followed by ClearIndexCache(-1)
  // of that index. InsertRecord: after the row was added, the cursor's
  // FCurrentRecordBuffer at CurrentRecordID; a moved root is copied into
  // the definition. UpdateRecord: before the row changes, old contents in
  // FEditRecordBuffer, new in FCurrentRecordBuffer. DeleteRecord: before
  // the row goes; the row is read again into FCurrentRecordBuffer, and a
  // row that is already gone touches no index. InsertRecord keeps the
  // indexes it went through in the cursor (FKeptIndexes) and takes them
  // from there at the cursor's next insert while the open list has not
  // changed since (OpenListVersion).
  void InsertRecord(TKVTCursor& Cursor);
  void UpdateRecord(TKVTCursor& Cursor);
  void DeleteRecord(TKVTCursor& Cursor);
  // -1, 0 or 1 in the index's order over its first IndexFieldCount
  // columns (0: all; 11497 when no definition has that id). The index is
  // closed afterwards, also on failure.
  std::int32_t CompareRecordBuffersByIndex(std::int32_t IndexID, const std::byte* Buffer1,
                                           const std::byte* Buffer2, std::int32_t IndexFieldCount);
  // A new empty index for every definition, on pages allocated in one call
  // (state type dbstIndex, the table's state, not used for other data);
  // each index is closed afterwards. Nothing without definitions.
  void CreateAllIndexes(std::int32_t SessionID);

  // The number of open indexes (for tests and diagnostics).
  std::size_t OpenIndexCount();

 protected:
  // A new index object of this manager (a B-tree index over the table).
  virtual std::unique_ptr<TKVTIndex> NewIndex();
  void LoadPageData(TKVTStream& Stream) override;
  void SavePageData(TKVTStream& Stream) override;

 private:
  // The definition of that id, or null.
  TKVTIndexDef* definition(std::int32_t IndexID) const noexcept;
  // Tables of more fields read every text on the step's read of the
  // current row.
  static constexpr std::int32_t kKeyReadMaxFields = 64;
  // Skip's first FieldDefs().Count() flags set for the varchar fields
  // outside index IndexID's key; false (Skip not to be used) when there
  // are none, the table has too many fields or the index is not found.
  bool key_only_skip_values(std::int32_t IndexID,
                            std::array<std::uint8_t, kKeyReadMaxFields>& Skip) const;

  // Moves FOpenListVersion on to a number no manager used before.
  // REQUIRES FOpenIndexSync held.
  void bump_open_list_version() noexcept;

  std::mutex FOpenIndexSync;
  std::vector<std::shared_ptr<TKVTIndex>> FOpenIndexList;  // at most one per ObjectID
  std::atomic<std::uint64_t> FOpenListVersion;              // written under FOpenIndexSync
};

}  // namespace kvt
