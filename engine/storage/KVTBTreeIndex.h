#pragma once
// KVTBTreeIndex: TKVTBTreeIndex, the engine's B-tree index (index type
// itBTree): the abstract index of KVTIndex.h over the tree of KVTBTree.h,
// whose pages are pages of the owning table (state type dbstIndex, the
// table's current TableState with every page call). Positions are key
// paths; each session's last position is kept (TKVTKeyPathCache) so that
// stepping to the next or prior record walks the sibling links instead of
// searching from the root.
//
// Building a new index over existing rows (CreateIndex with a cursor)
// reads the rows through the table's record manager (GetRecordBuffer,
// grmNext from FirstPosition) rather than through a cursor of the tables
// layer, which sits above this one.
//
// A unique check that finds its key missing remembers where the key goes:
// the insert of that key that follows (the table checks, then inserts)
// puts the entry there without a second descent.
//
// Range scans keep a copy of the entries of the leaf they stand in, and a
// scan without end condition tests each entry's key against its start
// condition instead of finding the last match first; both give the
// results of walking paths to a precomputed end, with fewer page reads.
//
// Record numbers: without an active visibility set, the index keeps the
// entry counts of its leaves in key order (prefix sums), valid while the
// table's TableState and the index's own change counter stay the same, so
// asking the number of every row in turn is not quadratic. With an active
// set the leaves are walked and the visible entries counted.
//
// Ownership: the index owns its definition copy, key layout, path cache
// and record-number cache; it borrows the table (TKVTStorageTable), which
// outlives it. Thread safety: one operation at a time (the table's locks);
// the per-call state (session of the call, key buffers) lives in the
// object. FThreadSync is there for callers and never taken here.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/schema/KVTIndex.h"
#include "engine/storage/KVTBTree.h"
#include "engine/storage/btree_key_compare.h"
#include "engine/storage/btree_key_path.h"
#include "engine/storage/change_set_mark.h"
#include "engine/storage/page_read_holds.h"
#include "engine/storage/search_page_holds.h"
#include "engine/storage/storage_table.h"

namespace kvt {

// Native error codes raised by TKVTBTreeIndex and its key-path cache.
inline constexpr std::int32_t kErrIndexNilPointer = 20082;
inline constexpr std::int32_t kErrKeyPathNotFound = 11630;
inline constexpr std::int32_t kErrIndexFieldMissing = 20043;
inline constexpr std::int32_t kErrPrimaryKeyDuplicate = 20084;
inline constexpr std::int32_t kErrUniqueKeyDuplicate = 20085;
inline constexpr std::int32_t kErrIndexGetRecordCurrent = 20053;
inline constexpr std::int32_t kErrComparePositionsNilFirst = 10384;
inline constexpr std::int32_t kErrComparePositionsNilSecond = 10385;
inline constexpr std::int32_t kErrIndexEmpty = 20074;
inline constexpr std::int32_t kErrRecNoTooBig = 20075;
inline constexpr std::int32_t kErrInvalidRecNo = 20083;
inline constexpr std::int32_t kErrFindRecordNilInfo = 20077;
inline constexpr std::int32_t kErrFindRecordInvalidParams = 20078;
inline constexpr std::int32_t kErrIndexKeyNotFound = 20027;

// An index entry whose row the table's record manager does not find.
inline constexpr std::int32_t kErrIndexEntryWithoutRow = 20086;

// The last position of each session, with the record it belongs to.
// Thread safety: one thread at a time (the owning index's caller).
class TKVTKeyPathCache {
 public:
  // Forgets the session's item (every item for -1).
  void Clear(std::int32_t SessionID);
  // A copy of the session's path. A session without an item gets one (for
  // RecordID, with an empty path) and an empty path. When Clear is set or
  // the item belongs to another record, the item's path is emptied first.
  TKVTKeyPath GetKeyPath(std::int32_t SessionID, const TKVTRecordID& RecordID, bool Clear);
  // Stores RecordID and a copy of KeyPath in the session's item. Throws
  // EKVTException 11630 when the session has no item.
  void SetKeyPath(std::int32_t SessionID, const TKVTRecordID& RecordID, const TKVTKeyPath& KeyPath);
  std::size_t Count() const noexcept { return FItems.size(); }

 private:
  struct TKVTKeyPathCacheItem {
    std::int32_t SessionID;
    TKVTRecordID RecordID;
    TKVTKeyPath KeyPath;
  };
  TKVTKeyPathCacheItem* find(std::int32_t SessionID) noexcept;
  std::vector<TKVTKeyPathCacheItem> FItems;  // at most one per session
};

// The state of one range scan (CreateSearchInfo): its direction, fixed by
// the first record it returns, where it stops and where it stands.
class TKVTBTreeSearchInfo final : public TKVTIndexSearchInfo {
 public:
  bool GoForward = false;
  bool Started = false;
  std::optional<TKVTKeyPath> EndPosition;  // none: see EndByStart
  TKVTKeyPath CurrentPosition;

  // A scan without end condition ends where its start condition stops
  // holding: the entries that satisfy one condition are contiguous in key
  // order, so testing each entry's key gives the same end as a path to the
  // last matching entry, without a second descent. The condition's key is
  // copied (the caller's buffer need not outlive the call).
  bool EndByStart = false;
  TKVTSearchCondition EndCondition = scNone;
  std::int32_t EndKeyFieldCount = 0;
  std::vector<std::byte> EndKey;

  // A copy of the entries of the leaf the scan stands in, valid while the
  // table state, the index's change counter and the table's page read
  // epoch (which also moves when changes are thrown away) are those
  // recorded: steps within one leaf read no page.
  std::int32_t LeafPageNo = -1;
  std::uint32_t LeafTableState = 0;
  std::uint64_t LeafChanges = 0;
  std::uint64_t LeafReadEpoch = 0;
  std::int32_t LeafEntrySize = 0;
  std::int32_t LeafEntryCount = 0;
  std::vector<std::byte> LeafEntries;
  // LeafEntries holds every entry of the leaf; else only the entry of the
  // scan's first record (often the only one, a point lookup), and the
  // leaf's page is read again where more is needed.
  bool LeafWhole = false;
  // Without the whole copy: the leaf's first and last entries, in order.
  std::vector<std::byte> LeafBounds;

  // Reused states (Reuse was called) remember the leaf of a scan's first
  // step too, with the path that reached it: the next scan whose start key
  // lies inside that leaf (after its first key, at or before its last) finds
  // its start there without descending from the root, while the leaf is
  // valid by the rules above (its page is read again from Pages).
  bool KeepLeaf = false;
  TKVTKeyPath LeafPath;
  std::int32_t LeafLastFound = 0;  // the entry the last such start found

  // Reused states keep the index pages their searches read (the upper
  // levels and the last leaf), so the next search's descent reads them
  // without a lookup under the cache's lock while they are current
  // (search_page_holds.h).
  SearchPageHolds Pages;

  bool Reuse() noexcept override;
};

// A walk in index order that goes on from the entry a step reached
// (TKVTBTreeIndex::BeginWalk, WalkNext, EndWalk): its place, the leaf it
// reads the entries from (one get, kept from one row to the next and given
// back when the walk moves to another leaf or ends) and what the tree was
// when the walk took its place. One thread at a time, the index's caller.
class TKVTBTreeIndexWalk {
 public:
  TKVTBTreeIndexWalk() = default;
  ~TKVTBTreeIndexWalk() { release_leaf(); }
  TKVTBTreeIndexWalk(const TKVTBTreeIndexWalk&) = delete;
  TKVTBTreeIndexWalk& operator=(const TKVTBTreeIndexWalk&) = delete;

 private:
  friend class TKVTBTreeIndex;
  void release_leaf() noexcept {
    if (leaf_ != nullptr) access_->ReleaseIndexPage(leaf_);
    leaf_ = nullptr;
  }

  TKVTBTreePageAccess* access_ = nullptr;  // the index's, which outlives the walk
  TKVTPage* leaf_ = nullptr;               // held: the leaf at the end of path_, or null
  TKVTKeyPath path_;
  TKVTRecordID record_;  // the record of the entry path_ names
  bool placed_ = false;  // path_ names record_'s entry (no step failed half-way)
  std::int32_t session_ = -1;
  bool forward_ = true;
  // The tree as the walk found it: its root, the table state, the index's
  // change counter and the table's page read epoch.
  std::int32_t root_ = -1;
  std::uint32_t table_state_ = 0;
  std::uint64_t changes_ = 0;
  std::uint64_t read_epoch_ = 0;
};

// A record's place in a B-tree index (CreateIndexPosition).
class TKVTBTreeIndexPosition final : public TKVTIndexPosition {
 public:
  TKVTKeyPath Path;
};

class TKVTBTreeIndex final : public TKVTIndex {
 public:
  // aTable (borrowed) is the index's table. Throws 11881 for a null
  // manager, 11882 for a null table.
  TKVTBTreeIndex(TKVTBaseIndexManager* aIndexManager, TKVTStorageTable* aTable);
  ~TKVTBTreeIndex() override;

  // --- TKVTIndex, in slot order --------------------------------------------
  void ClearIndexCache(std::int32_t SessionID) override;
  // Copies the definition, builds the key layout (20043 for a column that
  // names no field; 20080 "Index key too long..." when two entries of the
  // key do not fit in one page of the table's store), makes a new empty
  // root (its number into RootPageNo of aIndexDef and of the copy) and
  // inserts every row of the table. A primary or unique index refuses rows
  // with equal keys (20084 / 20085, the constraint texts). On failure the
  // pages of the new tree are released and both RootPageNo are -1.
  void CreateIndex(TKVTCursor& Cursor, TKVTIndexDef& aIndexDef) override;
  // Copies the definition, builds the key layout (20043, 20080 as above)
  // and makes page pageNo, allocated by the caller, an empty root.
  void CreateIndex(std::int32_t SessionID, std::int32_t pageNo, TKVTIndexDef& aIndexDef) override;
  // Nothing without pages. EmptyIndex: frees every page below the root and
  // makes the root an empty root again. Otherwise frees every page; the
  // own copy's RootPageNo becomes -1, so the object no longer reaches them.
  void DropIndex(std::int32_t SessionID, bool EmptyIndex) override;
  // Copies the definition and builds the key layout (20043). A key too long
  // for two entries per page still opens; inserting a second entry into a
  // page then raises 20080.
  void OpenIndex(const TKVTIndexDef& aIndexDef) override;
  // grmNext / grmPrior from NavigationInfo's position (FirstPosition,
  // LastPosition, or the record RecordID whose contents are RecordBuffer):
  // grrOK with the record read by the table's record manager into
  // RecordBuffer, grrEOF after the last (LastPosition set), grrBOF before
  // the first (FirstPosition set), grrError when the current record has no
  // entry. An index without entries answers grrEOF. 20053 for grmCurrent;
  // kErrIndexEntryWithoutRow for an entry whose row the record manager
  // does not find (a damaged index or table: the walk does not end there
  // as if the index had no more entries).
  void GetRecordBuffer(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo) override;
  std::unique_ptr<TKVTIndexPosition> CreateIndexPosition() override;
  void FreeIndexPosition(std::unique_ptr<TKVTIndexPosition>& IndexPosition) override;
  // 20082 for a null record buffer or a position not made by this kind of
  // index.
  bool GetIndexPosition(std::int32_t SessionID, const TKVTRecordID& RecordID,
                        const std::byte* RecordBuffer, TKVTIndexPosition* IndexPosition) override;
  // 10384 / 10385 for a null (or foreign) first / second position; 20051 /
  // 20052 for paths of different trees.
  std::int32_t CompareRecordPositionsInIndex(const TKVTIndexPosition* RecordPosition1,
                                             const TKVTIndexPosition* RecordPosition2) override;
  std::int64_t GetRecNoByRecordID(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                  const std::byte* RecordBuffer,
                                  const TKVTRecordVisibility* Bitmap) override;
  // 20074 for an index without entries, 20075 past the last (visible)
  // entry, 20083 for a RecNo below 1.
  TKVTRecordID GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo,
                                  const TKVTRecordVisibility* Bitmap) override;
  std::unique_ptr<TKVTIndexSearchInfo> CreateSearchInfo() override;
  void FreeSearchInfo(std::unique_ptr<TKVTIndexSearchInfo>& SearchInfo) override;
  // Range scan step. With a start condition the scan starts at its first
  // (forward; last backward) matching entry and ends at the last (first)
  // entry matching the end condition, or the start condition when there is
  // no end condition; without one it runs from the first (last) entry, or
  // from the caller's record, to the index's end. 20077 for a null (or
  // foreign) SearchInfo, 20078 for Restart on a started scan, 20082 for a
  // condition without key buffer.
  bool FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                  const TKVTScanSearchCondition* StartScanCondition,
                  const TKVTScanSearchCondition* EndScanCondition,
                  const std::byte* RecordBuffer, TKVTRecordID& RecordID,
                  TKVTIndexSearchInfo* SearchInfo) override;
  std::int32_t CompareRecordBuffersByIndex(const std::byte* Buffer1, const std::byte* Buffer2,
                                           std::int32_t IndexFieldCount) override;
  // From Condition1 alone: -1 for a lower bound (scGreater,
  // scGreaterEqual), 1 for an upper bound (scLower, scLowerEqual), else 0
  // (also for a null condition).
  std::int32_t CompareConditions(const TKVTScanSearchCondition* Condition1,
                                 const TKVTScanSearchCondition* Condition2) override;
  // (fraction before the high bound - fraction before the low bound) x
  // TableRecordCount, rounded half to even, clamped to 0 ..
  // TableRecordCount; the same whichever order the bounds come in. A null
  // bound leaves that side open.
  std::int64_t GetApproxRangeRecordCount(std::int32_t SessionID, std::int64_t TableRecordCount,
                                         const TKVTScanSearchCondition* RangeCondition1,
                                         const TKVTScanSearchCondition* RangeCondition2) override;
  // True unless the index is primary or unique and holds an entry with an
  // equal key (NULL equals NULL, so a second all-NULL key is refused).
  bool CanInsertRecord(std::int32_t SessionID, const std::byte* RecordBuffer) override;
  bool CanUpdateRecord(std::int32_t SessionID, const std::byte* OldRecordBuffer,
                       const std::byte* NewRecordBuffer) override;
  // The first entry of an index without pages creates its root (its number
  // into the own copy's RootPageNo). 20080 as KVTBTree.h.
  void InsertRecord(TKVTCursor& Cursor) override;
  // 20027 when the record has no entry.
  void DeleteRecord(TKVTCursor& Cursor) override;
  // Moves the entry from the key of FEditRecordBuffer to the key of
  // FCurrentRecordBuffer; equal keys touch no page. 20027 when the old
  // entry is missing.
  void UpdateRecord(TKVTCursor& Cursor) override;

  // --- for the table and the tests --------------------------------------------
  // Whether an entry's key equals Key's (scEqual over its KeyFieldCount
  // columns): FindRecord's answer for a restarted forward scan, without
  // the record id. With a reused state (TKVTIndexKeySearch) a key inside
  // the leaf the state keeps is answered there: the second probe into a
  // leaf copies the whole leaf, and the probes after it read no page while
  // the table state, the change counter and the read epoch stand. Other
  // keys descend as FindRecord does. Errors as FindRecord's.
  // Goes on with a forward scan FindRecord started with a start condition
  // alone (its end is where the condition stops holding): appends to Out
  // the record ids of the entries after the scan's current one that the
  // scan's copy of its leaf holds and that satisfy the condition, Max at
  // most, and leaves the scan on the last one given (the next FindRecord
  // goes on after it). Reads no page and compares no more than
  // FindRecord's steps would. Gives nothing where the copy is not the
  // whole leaf or is no longer current by FindRecord's rules (the next
  // FindRecord reads the leaf again), nor for another kind of scan. Ended
  // is set when an entry of the copy fails the condition: the scan has no
  // further entry.
  std::size_t NextInLeaf(std::int32_t SessionID, TKVTIndexSearchInfo* SearchInfo,
                         std::size_t Max, std::vector<TKVTRecordID>& Out, bool& Ended);
  bool KeyExists(std::int32_t SessionID, const TKVTScanSearchCondition& Key,
                 TKVTIndexSearchInfo* SearchInfo);
  std::int32_t RootPageNo() const noexcept;
  // Walks in index order from the entry the session's last GetRecordBuffer
  // step reached, reading each next (prior) entry from the leaf the walk
  // keeps instead of finding the place again per entry. BeginWalk takes the
  // place the step left for RecordID (false when it left none: the caller
  // steps). WalkNext gives the next entry's row as the next GetRecordBuffer
  // step would: Row with NavigationInfo's RecordID, RecordBuffer, flags and
  // result set as that step sets them, and the step's errors (a damaged
  // page or sibling link, kErrIndexEntryWithoutRow); End at the index's end
  // (nothing read: the caller's step gives the end's answer); Stale when the
  // tree, the table state or the page read epoch moved since the walk took
  // its place (nothing read: the caller steps from the last row). EndWalk
  // gives the leaf back and leaves the walk's place as the session's last
  // position, as the steps leave theirs.
  enum class WalkStep { Row, End, Stale };
  bool BeginWalk(std::int32_t SessionID, const TKVTRecordID& RecordID, bool Forward,
                 TKVTBTreeIndexWalk& Walk);
  WalkStep WalkNext(TKVTBTreeIndexWalk& Walk, TKVTNavigationInfo& NavigationInfo);
  void EndWalk(TKVTBTreeIndexWalk& Walk) noexcept;
  const TKVTBTreeKeyRef& KeyRef() const noexcept { return FKeyRef; }
  TKVTKeyPathCache& KeyPathCache() noexcept { return FKeyPathCache; }
  TKVTReadWriteThreadSyncBySingleCriticalSection& ThreadSync() noexcept { return FThreadSync; }
  // Runs the tree's integrity check (20028-20034, 20081); nothing without
  // pages.
  void CheckIntegrity(std::int32_t SessionID);
  // The index's pages as the session sees them, for walks over the tree
  // (the database verifier). Valid until the next call on the index.
  TKVTBTreePageAccess& PageAccess(std::int32_t SessionID);
  // Leaf walks made to rebuild the record-number cache (for tests).
  std::int64_t RecNoCacheBuilds() const noexcept { return rec_no_builds_; }

 private:
  // TKVTBTreePageAccess over the table's cache for the session of the
  // call; every change moves the index's change counter.
  class page_access final : public TKVTBTreePageAccess {
   public:
    explicit page_access(TKVTStorageTable& Table) noexcept : table_(Table), reads_(&Table) {}
    TKVTPage* NewIndexPage() override;
    TKVTPage* GetIndexPage(std::int32_t PageNo) override;
    TKVTPage* GetIndexPageForUpdate(std::int32_t PageNo) override;
    // The page UpdatePage handed over last, while the mark holds
    // (change_set_mark.h).
    bool IsOwnChangedPage(const TKVTPage* Page) override;
    void ReleaseIndexPage(TKVTPage* Page) noexcept override;
    void FreeIndexPage(TKVTPage* Page) override;
    void UpdatePage(TKVTPage* Page) override;
    void FreePageNo(std::int32_t PageNo);
    std::int32_t session_ = -1;
    // The pages kept by the search state of the call (FindRecord with a
    // reused state), which reads go through instead of reads_; else null.
    SearchPageHolds* search_pages_ = nullptr;
    // Atomic: a session closing the table moves it without the table's
    // session lock (ClearIndexCache) while another session reads it.
    std::atomic<std::uint64_t> changes_{0};

   private:
    TKVTStorageTable& table_;
    PageReadHolds<4> reads_;  // the index pages read last
    ChangeSetMark marked_;    // the index page UpdatePage handed over last
  };
  // The entry counts of the leaves in key order.
  struct leaf_counts {
    bool valid = false;
    std::uint32_t table_state = 0;
    std::uint64_t changes = 0;
    std::int32_t root = -1;
    std::vector<std::int32_t> pages;                // leaves left to right
    std::vector<std::int64_t> before;               // entries before leaf i; last: total
    std::unordered_map<std::int32_t, std::size_t> slot;  // leaf page -> i
  };

  void use_session(std::int32_t SessionID) noexcept { access_.session_ = SessionID; }
  TKVTIndexDef& def() const;
  void build_key_ref();
  void check_key_fits_page() const;
  // The key of RecordBuffer into Key (resized, zero-filled).
  void make_key(const std::byte* RecordBuffer, std::vector<std::byte>& Key) const;
  void make_condition_key(const TKVTScanSearchCondition& Condition, std::vector<std::byte>& Key) const;
  bool locate(const TKVTRecordID& RecordID, const std::byte* RecordBuffer, TKVTKeyPath& Path);
  bool move_position(bool Restart, TKVTKeyPath& Path, bool GoForward);
  // KeyReady: key2_ already holds Condition's (Start's) key. Leaf: where
  // the descent copies the entry it ends at (BTreeLeafCopy).
  bool find_by(const TKVTScanSearchCondition& Condition, bool First, TKVTKeyPath& Path,
               bool KeyReady = false, BTreeLeafCopy* Leaf = nullptr);
  bool find_start_position(bool Restart, bool GoForward, const TKVTScanSearchCondition* Start,
                           const TKVTRecordID& RecordID, const std::byte* RecordBuffer,
                           TKVTKeyPath& Path, bool KeyReady = false,
                           BTreeLeafCopy* Leaf = nullptr);
  // Entry EntryNo of the leaf at the end of Path, from the scan's copy of
  // that leaf (read again when stale). 20068 when the path names no entry.
  const std::byte* scan_entry(TKVTBTreeSearchInfo& Info, const TKVTKeyPath& Path);
  // The start of a forward scan from Condition (scEqual or scGreaterEqual)
  // into Path from the state's copy of its last leaf; nullopt when the copy
  // is stale or the start may lie outside that leaf (the caller descends),
  // else whether an entry satisfies the condition. key2_ holds Condition's
  // key.
  std::optional<bool> start_in_kept_leaf(TKVTBTreeSearchInfo& Info,
                                         const TKVTScanSearchCondition& Condition,
                                         TKVTKeyPath& Path);
  // Whether the state's kept leaf is still the leaf it copied (table
  // state, change counter, read epoch and path as recorded).
  bool kept_leaf_current(const TKVTBTreeSearchInfo& Info) const;
  // KeyExists from the kept leaf: nullopt when the key may lie in another
  // leaf or the leaf is stale. REQUIRES: key2_ holds the key and the
  // compare count is set.
  std::optional<bool> exists_in_kept_leaf(TKVTBTreeSearchInfo& Info);
  void forget_positions_if_stale();
  // Whether the tree, the table state and the read epoch are as Walk found
  // them.
  bool walk_current(const TKVTBTreeIndexWalk& Walk) const;
  // Reads row NavigationInfo.RecordID, the reference of the entry at the
  // end of Path, into NavigationInfo's buffer by the table's record
  // manager; kErrIndexEntryWithoutRow when it is not there.
  void read_entry_row(const TKVTKeyPath& Path, TKVTNavigationInfo& NavigationInfo);
  void invalidate_caches() noexcept;
  void refresh_leaf_counts();
  std::int64_t walk_rec_no(const TKVTKeyPath& Position, const TKVTRecordVisibility* Bitmap);
  TKVTRecordID walk_record_id(std::int64_t RecNo, const TKVTRecordVisibility* Bitmap);
  // Placed as TKVTBTree::InsertLeafEntry's.
  void insert_key(const std::byte* Key, const TKVTRecordID& RecordID,
                  TKVTBTreeInsertPlace* Placed = nullptr);
  void delete_key(const std::byte* Key, const TKVTRecordID& RecordID);

  TKVTStorageTable* const LTable;  // borrowed
  page_access access_;
  TKVTBTreeKeyRef FKeyRef;
  TKVTBTree FTree{access_, FKeyRef};
  TKVTReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  TKVTKeyPathCache FKeyPathCache;
  // (TableState, change counter) the cached paths were stored under.
  std::uint32_t paths_table_state_ = 0;
  std::uint64_t paths_changes_ = 0;
  leaf_counts leaf_counts_;
  std::int64_t rec_no_builds_ = 0;
  std::vector<std::byte> key1_, key2_;  // per-call key buffers
  // The entry FindRecord's start descent ended at, and the table's page
  // read epoch read before that descent: scan_entry takes the scan's first
  // entry from it when the path still names that entry, instead of getting
  // the leaf a second time.
  BTreeLeafCopy start_leaf_;
  std::uint64_t start_leaf_epoch_ = 0;
  // Where the key a unique check found missing goes, so that inserting
  // that key right after the check descends no second time. Valid for the
  // next insert of the session while the index and the table state have
  // not changed since; used once.
  // `valid` is atomic because closing the table in another session clears
  // it; the other fields are written and read only by the inserting
  // session, under the table's write lock. It is stored with release order
  // (no sequentially consistent store, a locked exchange on x86, for every
  // row): no load after it depends on a total order with other stores.
  struct insert_memo {
    std::atomic<bool> valid{false};
    std::int32_t session = -1;
    std::int32_t root = -1;
    std::uint32_t table_state = 0;
    std::uint64_t changes = 0;
    std::vector<std::byte> key;
    TKVTBTreeInsertPlace place;
  };
  insert_memo insert_memo_;
  // Where the session's last insertion went when its leaf took it without
  // a split. It stays valid while the root, the table state and the read
  // epoch are those recorded after it (a commit, a rollback and every page
  // added to or freed from the table move the epoch) and no other change
  // went through this index (deletes, updates, definitions and the page
  // access handed out clear it; the change counter cannot serve, as the
  // table moves it after every insertion). A key above every key of the
  // tree then goes after it (TKVTBTree::AppendPlace, which checks the leaf
  // again): rows appended in key order neither probe nor insert with a
  // descent from the root. `valid` as insert_memo's.
  struct append_memo {
    std::atomic<bool> valid{false};
    std::int32_t session = -1;
    std::int32_t root = -1;
    std::uint32_t table_state = 0;
    std::uint64_t read_epoch = 0;
    TKVTBTreeInsertPlace place;
  };
  append_memo append_memo_;
  TKVTBTreeInsertPlace placed_;     // where the insertion in progress went
  TKVTBTreeInsertPlace append_at_;  // where it goes after the last one
  // The place for key1_ after the session's last insertion (append_memo);
  // false when there is none.
  bool append_place(std::int32_t SessionID, TKVTBTreeInsertPlace& Place);
  // Notes placed_ as the session's last insertion, or forgets it.
  void note_insertion(std::int32_t SessionID);
};

}  // namespace kvt
