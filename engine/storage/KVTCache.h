#pragma once
// KVTCache: the page caches. All page traffic of the engine goes through
// them. A cache keeps the pages every session may read (the shared pages)
// and, for the one session changing data at the moment, its change set:
// the pages it changed, the numbers it allocated and the numbers it freed.
// ApplyChanges writes the changed pages through the store and makes them
// shared; CancelChanges throws the change set away.
//   TKVTCache          the cache itself
//   TKVTDatabaseCache  the cache each page store owns; parent of the table
//                      caches of a disk database
//   TKVTTableCache     one per table; moves its table's shared pages to and
//                      from its parent
//
// Page life: a page object is in at most one of the two arrays and Parent
// names it. Page objects are reference counted (KVTPage.h): each array
// holding the page and each get not yet released holds one reference, so
// a page that leaves an array while another thread holds it stays valid
// until its last PutPage, and a page that left the arrays is never handed
// out again. Gets pin the page under the lookup lock; the sweep frees only
// pages with no pins, under the shared-pages write lock. The shared pages
// are found by page number through a hash index, which also keeps where
// each page's bytes lie: a lookup asks for their first line (and the lines
// the caller's PageLineHint names) alongside the page object.
//
// Eviction: a sweep drops the pages that are stale, and the unpinned pages
// idle for longer than the cache manager's idle time; while the engine
// memory manager holds more than the manager's memory limit, unpinned
// pages go too, least recently used first (TKVTPage::AccessStamp), until
// memory is under the limit or the unpinned pages left hold only the
// manager's cache floor: pages every lookup passes (the upper levels of a
// B-tree) stay, even when memory no sweep can free passes the limit.
//
// State refresh after a commit is lazy: each commit is logged and a shared
// page is brought up to date (or dropped as stale) when a lookup or the
// sweep next meets it. The log keeps the last 64 runs of commits, a run
// being commits each of which moves both of its states one step on from
// the commit before (one table change per commit, the usual case), so a
// page that was not touched for many such commits is still kept; a page
// behind the oldest run kept is dropped. The outcome equals refreshing
// every shared page at each commit.
//
// Lock order: ActiveSync (change set) before SharedSync (shared pages); a
// table cache's SharedSync before its parent's; the cache manager's list
// locks before any SharedSync; a page's own lock is innermost (copies and
// re-reads only). The store's own locks come after a cache's locks.
// Thread safety: internally synchronized; any thread may call any
// operation. A session's change set is used by that session's threads.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/KVTPageArray.h"
#include "engine/storage/page_cache_lock.h"
#include "engine/storage/page_no_map.h"

namespace kvt {

// Native error codes raised by the page caches.
inline constexpr std::int32_t kErrModificationAlreadyStarted = 11828;
inline constexpr std::int32_t kErrGetPageInvalidParameters = 11801;
inline constexpr std::int32_t kErrRemovePageExists = 11807;
inline constexpr std::int32_t kErrRemovePagesExists = 11846;
inline constexpr std::int32_t kErrImportPagesInvalidTable = 11865;

class TKVTPageManager;
class TKVTCacheManagerThread;

class TKVTCache {
 public:
  // A cache of PageManager's pages (borrowed; outlives the cache),
  // registered with the current cache manager as a table-list cache.
  explicit TKVTCache(TKVTPageManager* PageManager);
  // Unregisters, frees the shared pages and cancels open changes.
  virtual ~TKVTCache();
  TKVTCache(const TKVTCache&) = delete;
  TKVTCache& operator=(const TKVTCache&) = delete;

  virtual const char* ClassName() const noexcept { return "TKVTCache"; }

  // The page PageNo with one more get. ReadPage fills a new page from the
  // store (and re-reads a shared page whose state differs); UpdatePage puts
  // it into SessionID's change set; MakeCopy (only with UpdatePage) leaves
  // every page object another get holds untouched: a shared page held by
  // someone else is copied, one held by nobody else moves to the change set
  // and is read again from the store by others. 11828 when another session
  // is changing; 11801 for MakeCopy without UpdatePage or SessionID -1.
  // Release the result with PutPage.
  TKVTPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                    std::uint32_t State, bool ReadPage, bool UpdatePage, bool MakeCopy);
  // Releases one get (a page freed while held goes now when it was the last).
  // StampClock as TKVTPage::unpin's; a page of the change set is never
  // stamped (the commit that makes it shared stamps it).
  void PutPage(TKVTPage* Page, bool StampClock = true);
  // Hands a page got for reading to SessionID's change set.
  void UpdatePage(std::int32_t SessionID, TKVTPage* Page, TKVTDBStateType StateType,
                  std::uint32_t State, bool MakeCopy);
  // A new page in the change set (a freed number first, else a new one from
  // the store); use count 0 with DoNotUse, else 1 (release with PutPage).
  TKVTPage* AddPage(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                    bool DoNotUse);
  // NumPagesToAdd new pages; their numbers are appended to Pages.
  void AddPages(TKVTPageArray& Pages, std::int32_t NumPagesToAdd, bool ConsecutiveOrder,
                std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                bool DoNotUse);
  // Frees one page (11807 when already freed in the change set).
  void RemovePage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                  std::uint32_t State);
  // Frees the last NumPagesFromEnd numbers of Pages (all when 0); 11846 when
  // one was already freed (nothing changes then).
  void RemovePages(const TKVTPageArray& Pages, std::int32_t SessionID, TKVTDBStateType StateType,
                   std::uint32_t State, std::int32_t NumPagesFromEnd);
  // Commits the change set. A store error while writing goes to the caller;
  // the pages already written are dropped from the shared pages (they are
  // read again) and the rest stay in the change set for CancelChanges.
  // The cache remembers which page numbers the call wrote and which it had
  // added, until the next call or RevokeAppliedChanges.
  void ApplyChanges(std::uint32_t State1, TKVTDBStateType StateType2, std::uint32_t State2);
  // The last ApplyChanges did not reach the file after all (the write group
  // it wrote in was rolled back): the shared pages it wrote are dropped (they
  // are read again) and the page numbers its change set had added go back
  // to the store. Nothing when it wrote nothing or was revoked already.
  void RevokeAppliedChanges() noexcept;
  void CancelChanges();
  // Frees every shared page.
  void ClearAllSharedPages();
  // Frees the stale shared pages and the unpinned ones idle for longer than
  // the manager's idle time; then, while the engine memory is at or above
  // the manager's limit, unpinned pages of this cache least recently used
  // first, as MemoryRuleEvictionCount tells.
  void ClearSharedCache();
  // The first half of ClearSharedCache (stale and idle pages only).
  void ClearIdleSharedPages();

  // An unpinned shared page the memory limit may evict.
  struct EvictionCandidate {
    std::uint64_t stamp;   // TKVTPage::AccessStamp when listed
    std::int32_t page_no;
    std::int64_t bytes;    // what evicting it frees (its own buffer)
    TKVTCache* cache;
    static bool older(const EvictionCandidate& a, const EvictionCandidate& b) noexcept {
      return a.stamp < b.stamp;
    }
  };
  // Appends this cache's unpinned shared pages that own their buffer to
  // Out (a page on a buffer it borrows from the store frees no memory).
  void CollectEvictionCandidates(std::vector<EvictionCandidate>& Out) const;
  // How many of Oldest (sorted by EvictionCandidate::older) the memory
  // rule evicts, given the engine memory in use and the limit: the oldest
  // go while memory would still be at or above the limit without them,
  // but never so many that the candidates left hold fewer than Floor
  // bytes. So when memory no eviction can free passes the limit on its
  // own, the cache shrinks to the floor and no further.
  static std::size_t MemoryRuleEvictionCount(const std::vector<EvictionCandidate>& Oldest,
                                             std::int64_t MemoryInUse, std::int64_t MemoryLimit,
                                             std::int64_t Floor) noexcept;
  // Frees the shared pages of these numbers that nobody holds now; returns
  // how many went.
  std::int32_t EvictUnpinned(const std::vector<std::int32_t>& PageNos);

  // Snapshots for tests and diagnostics.
  std::int32_t ActiveSessionID() const noexcept { return FActiveSessionID.load(); }
  std::int32_t SharedPageCount() const;
  std::int32_t UpdatedPageCount() const;
  std::int32_t AddedPageCount() const;
  std::int32_t DeletedPageCount() const;
  bool IsPageShared(std::int32_t PageNo) const;
  bool IsPageInChangeSet(std::int32_t PageNo) const;
  TKVTPageManager* PageManager() const noexcept { return LPageManager; }
  // Moves on (never 0) at every change after which a page object got for
  // reading may no longer be the one a get would hand out, or may have its
  // bytes changed in place: a page handed to a change set, added or freed,
  // a commit, a rollback, a shared page dropped, replaced or moved. A
  // reader may keep page objects (by reference, page_read_holds.h) and use
  // them again while this stays the same. A change set that takes over a
  // page only when nobody pins it moves the epoch on before it looks at the
  // pins; a reader pins a kept page before it reads the epoch again.
  // A page already in the change set is handed out again (GetPage,
  // UpdatePage) without moving the epoch: its object stays the one a get
  // hands out, and its bytes change in place at any time, so nothing that
  // depends on a page's bytes is kept for a page of the change set
  // (TKVTPage::Updated).
  std::uint64_t ReadEpoch() const noexcept { return FReadEpoch.load(); }
  // The list tag (TKVTPage::Parent) of the change set's pages.
  const void* ChangeSetArray() const noexcept { return &FUpdatedPages; }

 protected:
  // For the descendants: IsDatabaseCache picks the cache manager's list.
  TKVTCache(TKVTPageManager* PageManager, bool IsDatabaseCache);

  // A new page object (reference count 0) of the store for PageNo, run
  // through the store's InitPage; Updated unless Parent is the shared pages.
  virtual TKVTPage* CreatePage(std::int32_t PageNo, TKVTDBStateType StateType,
                               const void* Parent, std::uint32_t State);

  // The shared page of PageNo, or nullptr. REQUIRES FSharedSync (read).
  TKVTPage* find_shared_locked(std::int32_t PageNo) const KVT_REQUIRES_SHARED(FSharedSync);
  // Shared-list helpers; REQUIRE FSharedSync held for writing.
  // Inserts or replaces (the old object loses the list's reference). It
  // may throw (no room for the entry) before the list holds Page, so a
  // caller hands a new page object's ownership over only after it returns.
  void put_shared_locked(TKVTPage* Page) KVT_REQUIRES(FSharedSync);
  // Removes the entry of PageNo (when Only is given, only if it is Only);
  // returns whether an entry was removed.
  // Takes Page out of the shared pages when it is listed there and held
  // by one get only (the caller's); the list's reference passes to the
  // caller. False otherwise.
  bool take_sole_shared(TKVTPage* Page, std::int32_t PageNo);
  bool drop_shared_locked(std::int32_t PageNo, TKVTPage* Only = nullptr) KVT_REQUIRES(FSharedSync);
  // Brings a shared page up to the latest commit; false (and the page is
  // dropped from the array) when it is not current.
  bool refresh_shared_locked(TKVTPage* Page) KVT_REQUIRES(FSharedSync);
  // The same without dropping: true when the page is current.
  bool page_is_current_locked(TKVTPage* Page) KVT_REQUIRES(FSharedSync);
  // Moves every shared page to `to` (which must be locked by the caller
  // too), each after a refresh; with TableID >= 0 only that table's pages.
  void move_shared_pages_locked(TKVTCache& to, std::int32_t TableID)
      KVT_REQUIRES(FSharedSync, to.FSharedSync);

  TKVTPageManager* const LPageManager;  // borrowed
  TKVTCacheManagerThread* const manager_;  // borrowed, registered with
  const bool is_database_cache_;

  std::atomic<std::uint64_t> FReadEpoch{1};
  void bump_read_epoch() noexcept { FReadEpoch.fetch_add(1); }

  mutable PageCacheLock FSharedSync;
  // The shared pages by page number (each entry holds one reference); its
  // address is the Parent tag of the shared pages.
  PageNoMap FSharedPages KVT_GUARDED_BY(FSharedSync);
  // Lazy state refresh (guarded by FSharedSync).
  struct CommitRecord {
    std::uint32_t State1, FState1;
    TKVTDBStateType StateType2;
    std::uint32_t State2, FState2;
  };
  // Commits First .. Last; commit First + k has the record Rec with State1
  // and FState1 advanced by k (uint32 arithmetic, wrapping as the table
  // counters do) and the same metadata part.
  struct CommitRun {
    std::uint64_t First, Last;
    CommitRecord Rec;
    CommitRecord at(std::uint64_t CommitNo) const noexcept;
  };
  static constexpr std::size_t kCommitLogSize = 64;  // runs
  std::uint64_t FCommitNo KVT_GUARDED_BY(FSharedSync) = 0;
  std::deque<CommitRun> FCommitLog KVT_GUARDED_BY(FSharedSync);
  // Logs commit FCommitNo + 1 (extending the last run when it fits).
  void log_commit_locked(const CommitRecord& Rec) KVT_REQUIRES(FSharedSync);

  mutable PageCacheLock FActiveSync KVT_ACQUIRED_BEFORE(FSharedSync);
  std::atomic<std::int32_t> FActiveSessionID{-1};
  TKVTPageArray FAddedPages KVT_GUARDED_BY(FActiveSync){0, 1, 100};
  TKVTPageArray FDeletedPages KVT_GUARDED_BY(FActiveSync){0, 1, 100};
  TKVTSortedPageArray FUpdatedPages KVT_GUARDED_BY(FActiveSync){0, 10, 1000};
  std::uint32_t FState1 KVT_GUARDED_BY(FActiveSync) = 0;
  std::uint32_t FState2 KVT_GUARDED_BY(FActiveSync) = 0;
  // What the last ApplyChanges wrote and added, for RevokeAppliedChanges.
  std::vector<std::int32_t> FAppliedWritten KVT_GUARDED_BY(FActiveSync);
  TKVTPageArray FAppliedAdded KVT_GUARDED_BY(FActiveSync){0, 1, 100};

 private:
  friend class TKVTCacheManagerThread;
  friend class TKVTTableCache;
  // REQUIRES FActiveSync held for writing.
  void begin_changes_locked(std::int32_t SessionID, TKVTDBStateType StateType,
                            std::uint32_t State) KVT_REQUIRES(FActiveSync);
  void BeginChanges(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State);
  static void CopyPage(TKVTPage* Source, TKVTPage* Target);
  bool RefreshPageState(TKVTPage* Page, std::uint32_t State1, std::uint32_t State2,
                        TKVTDBStateType StateType2, std::uint32_t FState1v,
                        std::uint32_t FState2v);
  // A page for the change set, as AddPage step 3. REQUIRES FActiveSync (write).
  TKVTPage* new_change_page_locked(std::int32_t PageNo, std::int32_t SessionID,
                                   TKVTDBStateType StateType, std::uint32_t State, bool DoNotUse)
      KVT_REQUIRES(FActiveSync);
  // Re-reads a shared page into a fresh object that takes its place.
  TKVTPage* ReloadPage(TKVTPage* Page);
  void clear_change_set_locked() noexcept KVT_REQUIRES(FActiveSync);
  // RemovePage step 2: the change set's page of PageNo leaves (or is
  // flagged Deleted while held); the number leaves the added numbers.
  // REQUIRES FActiveSync (write).
  void remove_change_page_locked(std::int32_t PageNo) KVT_REQUIRES(FActiveSync);
};

class TKVTDatabaseCache : public TKVTCache {
 public:
  explicit TKVTDatabaseCache(TKVTPageManager* PageManager);
  ~TKVTDatabaseCache() override;
  const char* ClassName() const noexcept override { return "TKVTDatabaseCache"; }

  // Registers / unregisters a table cache that imported pages from this
  // one. AddChildren passes on a failure (std::bad_alloc): the caller
  // then does not count the cache as registered.
  void AddChildren(TKVTCache* Cache);
  void DeleteChildren(TKVTCache* Cache);
  std::size_t ChildCount() const;

 private:
  friend class TKVTTableCache;
  mutable TKVTReadWriteThreadSyncBySingleCriticalSection FChildrenSync;
  std::vector<TKVTCache*> FChildren KVT_GUARDED_BY(FChildrenSync);
};

class TKVTTableCache : public TKVTCache {
 public:
  // ParentCache (borrowed, may be null) outlives the table cache.
  TKVTTableCache(TKVTPageManager* PageManager, TKVTCache* ParentCache);
  // Cancels open changes and exports the pages to the parent.
  ~TKVTTableCache() override;
  const char* ClassName() const noexcept override { return "TKVTTableCache"; }

  std::int32_t TableID() const noexcept { return FTableID.load(); }
  void SetTableID(std::int32_t v) noexcept { FTableID.store(v); }
  TKVTCache* ParentCache() const noexcept { return LParentCache; }

  // Moves the parent's shared pages of this table into this cache (11865
  // when TableID is -1; nothing without a parent).
  void ImportPagesFromParent();
  // Moves all shared pages back to the parent (only with a parent and a
  // TableID other than -1).
  void ExportPagesToParent();

 protected:
  TKVTPage* CreatePage(std::int32_t PageNo, TKVTDBStateType StateType,
                       const void* Parent, std::uint32_t State) override;

 private:
  TKVTCache* const LParentCache;  // borrowed
  std::atomic<std::int32_t> FTableID{-1};
  std::atomic<bool> FAddedToParentCache{false};
};

}  // namespace kvt
