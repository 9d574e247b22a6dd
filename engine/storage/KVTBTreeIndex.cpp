#include "engine/storage/KVTBTreeIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/table_managers.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/storage/btree_page_format.h"

namespace kvt {
namespace {

constexpr auto kIndexState = TKVTDBStateType::dbstIndex;

// Texts of the message table used here.
constexpr std::size_t kTextCircular = 112;     // "Index integrity violated. Circular links..."
constexpr std::size_t kTextFieldMissing = 119;  // "Cannot find index field '%s'"
constexpr std::size_t kTextGrmCurrent = 122;
constexpr std::size_t kTextEmptyIndex = 125;
constexpr std::size_t kTextRecNoTooBig = 126;
constexpr std::size_t kTextInvalidParams = 137;
constexpr std::size_t kTextInvalidPosition = 138;
constexpr std::size_t kTextEntryNotFound = 139;
constexpr std::size_t kTextBadRecNo = 264;  // "Invalid value = %d for SetRecNo"
constexpr std::size_t kTextPrimaryDuplicate = 84;
constexpr std::size_t kTextIntegrity = 143;  // "Index integrity violated. PageNo=%d EntryNo=%d"
constexpr std::size_t kTextUniqueDuplicate = 85;

// The index object's own checks of what callers hand it.
[[noreturn]] void raise_nil() { RaisePointerIsNil(kErrIndexNilPointer); }

std::int32_t session_of(const TKVTCursor& Cursor) {
  if (Cursor.FSession == nullptr) raise_nil();
  return Cursor.FSession->FSessionID;
}

// Whether an entry's key stands in relation Condition to a search key, c
// being the comparison of the entry's key with the search key.
bool key_satisfies(TKVTSearchCondition Condition, int c) noexcept {
  switch (Condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return true;
  }
}

// Points the index's page reads at a search state's kept pages for one
// call, and back at the index's own holds when it ends.
class search_pages_scope {
 public:
  search_pages_scope(SearchPageHolds*& Target, SearchPageHolds* Pages) noexcept
      : target_(Target) {
    target_ = Pages;
  }
  ~search_pages_scope() { target_ = nullptr; }
  search_pages_scope(const search_pages_scope&) = delete;
  search_pages_scope& operator=(const search_pages_scope&) = delete;

 private:
  SearchPageHolds*& target_;
};

bool visible(const TKVTRecordVisibility* Bitmap, const TKVTRecordID& RecordID) {
  return Bitmap == nullptr || !Bitmap->Active() || Bitmap->IsRecordVisible(RecordID);
}

// One hold on an index page with its B-tree view; released on scope exit.
// A hold ForUpdate has the session's own copy, to be changed.
class held_page {
 public:
  held_page(TKVTBTreePageAccess& Access, std::int32_t PageNo, const TKVTBTreeKeyRef& KeyRef,
            bool ForUpdate = false)
      : access_(Access),
        view_(ForUpdate ? Access.GetIndexPageForUpdate(PageNo) : Access.GetIndexPage(PageNo),
              KeyRef) {}
  held_page(const held_page&) = delete;
  held_page& operator=(const held_page&) = delete;
  ~held_page() { access_.ReleaseIndexPage(view_.Page()); }
  TKVTBTreePage* operator->() noexcept { return &view_; }
  TKVTBTreePage& operator*() noexcept { return view_; }

 private:
  TKVTBTreePageAccess& access_;
  TKVTBTreePage view_;
};

[[noreturn]] void raise_chain(std::int32_t page_no) {
  RaiseKVTError(kErrIndexPageCorrupt, u"Index page is corrupt: %s. PageNo = %d",
                {u"leaf chain", page_no});
}

}  // namespace

// ---------------------------------------------------------------------------
// Key-path cache

TKVTKeyPathCache::TKVTKeyPathCacheItem* TKVTKeyPathCache::find(std::int32_t SessionID) noexcept {
  for (auto& item : FItems)
    if (item.SessionID == SessionID) return &item;
  return nullptr;
}

void TKVTKeyPathCache::Clear(std::int32_t SessionID) {
  if (SessionID == -1) {
    FItems.clear();
    return;
  }
  std::erase_if(FItems, [&](const TKVTKeyPathCacheItem& i) { return i.SessionID == SessionID; });
}

TKVTKeyPath TKVTKeyPathCache::GetKeyPath(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                         bool Clear) {
  TKVTKeyPathCacheItem* item = find(SessionID);
  if (item == nullptr) {
    FItems.push_back({SessionID, RecordID, TKVTKeyPath{}});
    return TKVTKeyPath{};
  }
  if (Clear || !(item->RecordID == RecordID)) item->KeyPath.Clear();
  return item->KeyPath;
}

void TKVTKeyPathCache::SetKeyPath(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                  const TKVTKeyPath& KeyPath) {
  TKVTKeyPathCacheItem* item = find(SessionID);
  if (item == nullptr)
    RaiseKVTError(kErrKeyPathNotFound, kMessageTable[265],
                  {SessionID, RecordID.PageNo, RecordID.PageItemNo,
                   static_cast<std::int32_t>(FItems.size())});
  item->RecordID = RecordID;
  item->KeyPath = KeyPath;
}

// ---------------------------------------------------------------------------
// Page access over the table

TKVTPage* TKVTBTreeIndex::page_access::NewIndexPage() {
  ++changes_;
  return table_.AddPage(session_, kIndexState, table_.TableState(), false);
}

TKVTPage* TKVTBTreeIndex::page_access::GetIndexPage(std::int32_t PageNo) {
  if (search_pages_ != nullptr) {
    // Leaves go to the one lower slot; the upper levels stay by number.
    const auto is_leaf = [](const TKVTPage* Page) {
      const std::byte* b = Page->PageBuffer();
      return b == nullptr || Page->PageSize() <= static_cast<std::int32_t>(btree_page::kIsLeafOffset) ||
             b[btree_page::kIsLeafOffset] != std::byte{0};
    };
    return search_pages_->get(table_, session_, PageNo, kIndexState, table_.TableState(), is_leaf);
  }
  return reads_.get(session_, PageNo, kIndexState, table_.TableState());
}

// The cache copies a shared page into the change set (MakeCopy) and leaves
// the shared object to the sessions that may hold it.
TKVTPage* TKVTBTreeIndex::page_access::GetIndexPageForUpdate(std::int32_t PageNo) {
  ++changes_;
  return table_.GetPage(session_, PageNo, kIndexState, table_.TableState(), true, true, true);
}

bool TKVTBTreeIndex::page_access::IsOwnChangedPage(const TKVTPage* Page) {
  if (!marked_.holds(Page, session_, table_.TableState(), table_.PageReadEpoch())) return false;
  ++changes_;
  return true;
}

void TKVTBTreeIndex::page_access::ReleaseIndexPage(TKVTPage* Page) noexcept {
  try {
    if (search_pages_ != nullptr) {
      search_pages_->put(table_, Page);
    } else {
      table_.PutPage(Page);
    }
  } catch (...) {
    // A release cannot fail in a way the caller could mend; the error that
    // is already on its way (if any) is the one to report.
  }
}

void TKVTBTreeIndex::page_access::FreeIndexPage(TKVTPage* Page) { FreePageNo(Page->PageNo()); }

void TKVTBTreeIndex::page_access::FreePageNo(std::int32_t PageNo) {
  ++changes_;
  table_.RemovePage(session_, PageNo, kIndexState, table_.TableState());
}

void TKVTBTreeIndex::page_access::UpdatePage(TKVTPage* Page) {
  ++changes_;
  // A leaf made writable for an insert is handed over again once its
  // entry is in: within one read epoch that costs nothing.
  const std::uint32_t state = table_.TableState();
  if (marked_.holds(Page, session_, state, table_.PageReadEpoch())) return;
  marked_.clear();
  table_.UpdatePage(session_, Page, kIndexState, state, false);
  marked_.set(Page, session_, state, table_.PageReadEpoch());
}

// ---------------------------------------------------------------------------
// Life, definition, key layout

TKVTBTreeIndex::TKVTBTreeIndex(TKVTBaseIndexManager* aIndexManager, TKVTStorageTable* aTable)
    : TKVTIndex(aIndexManager, aTable != nullptr), LTable(aTable), access_(*aTable) {}

TKVTBTreeIndex::~TKVTBTreeIndex() = default;

std::int32_t TKVTBTreeIndex::RootPageNo() const noexcept {
  return FIndexDef ? FIndexDef->FRootPageNo : -1;
}

TKVTIndexDef& TKVTBTreeIndex::def() const {
  if (!FIndexDef) raise_nil();
  return *FIndexDef;
}

void TKVTBTreeIndex::build_key_ref() {
  const TKVTIndexDef& d = def();
  const TKVTFieldDefs& fields = LTable->FieldDefs();
  TKVTBTreeKeyRef ref;
  for (std::int32_t i = 0; i < d.ColumnCount(); ++i) {
    const TKVTIndexColumn& column = d.GetIndexColumn(i);
    std::int32_t field_no = -1;
    for (std::int32_t f = 0; f < fields.Count(); ++f) {
      if (fields.GetDef(f)->NameCRC() == column.FNameCRC) {
        field_no = f;
        break;
      }
    }
    if (field_no < 0)
      RaiseKVTError(kErrIndexFieldMissing, kMessageTable[kTextFieldMissing], {column.FFieldName});
    const TKVTFieldDef& field = *fields.GetDef(field_no);
    ref.AddPart(field_no, field.FMemoryOffset, field.FMemoryDataSize, field.FBaseFieldType,
                column.Descending(), column.CaseInsensitive());
  }
  ref.SetReferenceSize(static_cast<std::uint16_t>(kRecordIDSize));
  FKeyRef = std::move(ref);
}

void TKVTBTreeIndex::check_key_fits_page() const {
  const TKVTPageManager* store = LTable->PageManager();
  if (store == nullptr) raise_nil();
  CheckIndexKeyFitsPage(def().Name(), FKeyRef.KeySize(), store->PageSize());
}

void TKVTBTreeIndex::make_key(const std::byte* RecordBuffer, std::vector<std::byte>& Key) const {
  if (RecordBuffer == nullptr) raise_nil();
  // Zero-filled first, so the value bytes of NULL columns are always the
  // same; never empty, since a null key means "no key" to the tree.
  const auto size = static_cast<std::size_t>(std::max(FKeyRef.KeySize(), 1));
  if (Key.size() == size) {
    std::memset(Key.data(), 0, size);  // the usual call: a key of this index made before
  } else {
    Key.assign(size, std::byte{0});
  }
  FKeyRef.MakeKeyFromRecordBuffer(RecordBuffer, Key.data());
}

void TKVTBTreeIndex::make_condition_key(const TKVTScanSearchCondition& Condition,
                                        std::vector<std::byte>& Key) const {
  make_key(static_cast<const std::byte*>(Condition.KeyRecordBuffer), Key);
}

void TKVTBTreeIndex::invalidate_caches() noexcept {
  leaf_counts_.valid = false;
  insert_memo_.valid.store(false, std::memory_order_release);
  append_memo_.valid.store(false, std::memory_order_release);
  FKeyPathCache.Clear(-1);
  // Leaf copies kept by reused search states are checked against it.
  ++access_.changes_;
}

void TKVTBTreeIndex::ClearIndexCache(std::int32_t SessionID) {
  FKeyPathCache.Clear(SessionID);
  // The table calls this after it threw changes away; the counts may
  // describe pages that are gone, and so may the insert memo and the leaf
  // copies of reused search states. Each is checked against the change
  // counter, so moving it drops them all: the caller may not hold the
  // table's session lock, so nothing else of the index is written here.
  ++access_.changes_;
}

void TKVTBTreeIndex::CreateIndex(TKVTCursor& Cursor, TKVTIndexDef& aIndexDef) {
  TKVTIndex::CreateIndex(Cursor, aIndexDef);
  invalidate_caches();
  build_key_ref();
  check_key_fits_page();
  use_session(session_of(Cursor));
  TKVTBaseRecordManager* rows = LTable->RecordManager();
  if (rows == nullptr) raise_nil();

  const std::int32_t root = FTree.CreateRoot();
  FIndexDef->FRootPageNo = root;
  aIndexDef.FRootPageNo = root;
  try {
    const TKVTIndexDef& d = *FIndexDef;
    const bool unique = d.Primary() || d.Unique();
    const std::int32_t size =
        std::max(rows->RecordBufferSize(), LTable->FieldDefs().GetMemoryRecordBufferSize());
    std::vector<std::byte> record(static_cast<std::size_t>(std::max(size, 1)), std::byte{0});
    TKVTNavigationInfo nav;
    nav.SessionID = access_.session_;
    nav.FirstPosition = true;
    nav.RecordBuffer = record.data();
    for (;;) {
      nav.GetRecordMode = grmNext;
      rows->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) break;
      nav.FirstPosition = false;
      nav.LastPosition = false;
      make_key(record.data(), key1_);
      if (unique) {
        // A unique index over rows that already repeat a key would hold
        // the duplicates from the start: refuse it.
        TKVTKeyPath path;
        if (FTree.FindByCondition(root, true, key1_.data(), scEqual, path)) {
          if (d.Primary())
            RaiseKVTError(kErrPrimaryKeyDuplicate, kMessageTable[kTextPrimaryDuplicate],
                          {d.Name()});
          RaiseKVTError(kErrUniqueKeyDuplicate, kMessageTable[kTextUniqueDuplicate], {d.Name()});
        }
      }
      FTree.InsertLeafEntry(root, key1_.data(), nav.RecordID);
    }
  } catch (...) {
    try {
      FTree.FreeAllPages(root);
      access_.FreePageNo(root);
    } catch (...) {
      // The change set of the session is cancelled by the table anyway;
      // the first error is the one to report.
    }
    FIndexDef->FRootPageNo = -1;
    aIndexDef.FRootPageNo = -1;
    invalidate_caches();
    throw;
  }
}

void TKVTBTreeIndex::CreateIndex(std::int32_t SessionID, std::int32_t pageNo,
                                 TKVTIndexDef& aIndexDef) {
  TKVTIndex::CreateIndex(SessionID, pageNo, aIndexDef);
  invalidate_caches();
  build_key_ref();
  check_key_fits_page();
  use_session(SessionID);
  {
    held_page root(access_, pageNo, FKeyRef, true);
    root->InitAsRoot();
    access_.UpdatePage(root->Page());
  }
  FIndexDef->FRootPageNo = pageNo;
  aIndexDef.FRootPageNo = pageNo;
}

void TKVTBTreeIndex::DropIndex(std::int32_t SessionID, bool EmptyIndex) {
  const std::int32_t root = RootPageNo();
  if (root == -1) return;
  use_session(SessionID);
  invalidate_caches();
  FTree.FreeAllPages(root);
  if (EmptyIndex) {
    held_page page(access_, root, FKeyRef, true);
    page->InitAsRoot();
    access_.UpdatePage(page->Page());
  } else {
    access_.FreePageNo(root);
    FIndexDef->FRootPageNo = -1;
  }
}

void TKVTBTreeIndex::OpenIndex(const TKVTIndexDef& aIndexDef) {
  TKVTIndex::OpenIndex(aIndexDef);
  invalidate_caches();
  build_key_ref();
}

// ---------------------------------------------------------------------------
// Positions and navigation

bool TKVTBTreeIndex::locate(const TKVTRecordID& RecordID, const std::byte* RecordBuffer,
                            TKVTKeyPath& Path) {
  Path.Clear();
  const std::int32_t root = RootPageNo();
  if (root == -1) return false;
  make_key(RecordBuffer, key1_);
  return FTree.FindEntry(root, key1_.data(), RecordID, Path);
}

bool TKVTBTreeIndex::move_position(bool Restart, TKVTKeyPath& Path, bool GoForward) {
  if (Restart) {
    const std::int32_t root = RootPageNo();
    if (root == -1) return false;
    return GoForward ? FTree.GetFirstPosition(root, Path) : FTree.GetLastPosition(root, Path);
  }
  return GoForward ? FTree.NextPosition(Path) : FTree.PriorPosition(Path);
}

void TKVTBTreeIndex::forget_positions_if_stale() {
  // A cached path records entry numbers and counts; after any change of
  // the tree (or a commit of another session) it may point past entries
  // that moved, so every cached path is dropped and positions are found
  // again from the record.
  const std::uint32_t state = LTable->TableState();
  if (state != paths_table_state_ || access_.changes_ != paths_changes_) {
    FKeyPathCache.Clear(-1);
    paths_table_state_ = state;
    paths_changes_ = access_.changes_;
  }
}

void TKVTBTreeIndex::GetRecordBuffer(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo) {
  TKVTNavigationInfo& n = NavigationInfo;
  if (n.GetRecordMode == grmCurrent)
    RaiseKVTError(kErrIndexGetRecordCurrent, kMessageTable[kTextGrmCurrent]);
  use_session(SessionID);
  const std::int32_t root = RootPageNo();
  if (root == -1) {
    n.GetRecordResult = grrEOF;
    return;
  }
  forget_positions_if_stale();
  const bool from_edge = n.FirstPosition || n.LastPosition;
  TKVTKeyPath path = FKeyPathCache.GetKeyPath(SessionID, n.RecordID, from_edge);
  bool positioned;
  bool moved = false;
  if (n.FirstPosition) {
    positioned = FTree.GetFirstPosition(root, path);
    moved = true;
  } else if (n.LastPosition) {
    positioned = FTree.GetLastPosition(root, path);
    moved = true;
  } else {
    positioned = path.Count > 0 ||
                 (n.RecordBuffer != nullptr &&
                  locate(n.RecordID, static_cast<const std::byte*>(n.RecordBuffer), path));
    if (positioned)
      moved = n.GetRecordMode == grmNext ? FTree.NextPosition(path) : FTree.PriorPosition(path);
  }
  if (!positioned) {
    // From an edge this means the index has no entries: the same answer as
    // an index without pages, not an error.
    n.GetRecordResult = from_edge ? grrEOF : grrError;
    return;
  }
  if (!moved) {
    if (n.GetRecordMode == grmNext) {
      n.GetRecordResult = grrEOF;
      n.FirstPosition = false;
      n.LastPosition = true;
    } else {
      n.GetRecordResult = grrBOF;
      n.FirstPosition = true;
      n.LastPosition = false;
    }
    return;
  }
  n.GetRecordResult = grrOK;
  n.FirstPosition = false;
  n.LastPosition = false;
  n.RecordID = FTree.GetReferenceAtPosition(path);
  read_entry_row(path, n);
  FKeyPathCache.SetKeyPath(SessionID, n.RecordID, path);
}

void TKVTBTreeIndex::read_entry_row(const TKVTKeyPath& Path, TKVTNavigationInfo& NavigationInfo) {
  TKVTNavigationInfo& n = NavigationInfo;
  TKVTBaseRecordManager* rows = LTable->RecordManager();
  if (rows == nullptr) raise_nil();
  const TKVTGetRecordMode mode = n.GetRecordMode;
  n.GetRecordMode = grmCurrent;
  try {
    rows->GetRecordBuffer(n);
  } catch (...) {
    n.GetRecordMode = mode;
    throw;
  }
  n.GetRecordMode = mode;
  if (n.GetRecordResult != grrOK) {
    const TKVTKeyPathItem& leaf = Path.Items[static_cast<std::size_t>(Path.Count - 1)];
    RaiseKVTError(kErrIndexEntryWithoutRow, kMessageTable[kTextIntegrity],
                  {leaf.PageNo, leaf.EntryNo});
  }
}

// ---------------------------------------------------------------------------
// Walks in index order

bool TKVTBTreeIndex::walk_current(const TKVTBTreeIndexWalk& Walk) const {
  return RootPageNo() == Walk.root_ && LTable->TableState() == Walk.table_state_ &&
         access_.changes_.load(std::memory_order_relaxed) == Walk.changes_ &&
         LTable->PageReadEpoch() == Walk.read_epoch_;
}

bool TKVTBTreeIndex::BeginWalk(std::int32_t SessionID, const TKVTRecordID& RecordID, bool Forward,
                               TKVTBTreeIndexWalk& Walk) {
  Walk.release_leaf();
  Walk.access_ = &access_;
  const std::int32_t root = RootPageNo();
  if (root == -1) return false;
  // The step that reached RecordID left its path here, under the table
  // state and change count it checked; a path left before a later change
  // is dropped, as the next step would drop it.
  forget_positions_if_stale();
  Walk.path_ = FKeyPathCache.GetKeyPath(SessionID, RecordID, false);
  if (Walk.path_.Count <= 0) return false;
  Walk.record_ = RecordID;
  Walk.placed_ = true;
  Walk.session_ = SessionID;
  Walk.forward_ = Forward;
  Walk.root_ = root;
  Walk.table_state_ = LTable->TableState();
  Walk.changes_ = access_.changes_.load(std::memory_order_relaxed);
  Walk.read_epoch_ = LTable->PageReadEpoch();
  return true;
}

TKVTBTreeIndex::WalkStep TKVTBTreeIndex::WalkNext(TKVTBTreeIndexWalk& Walk,
                                                  TKVTNavigationInfo& NavigationInfo) {
  // Between two rows the caller's visitor ran: anything it changed in the
  // index or the table moves one of the marks, and the caller's step then
  // finds the place again from the last row.
  if (Walk.access_ != &access_ || Walk.path_.Count <= 0 || !walk_current(Walk)) {
    return WalkStep::Stale;
  }
  use_session(Walk.session_);
  TKVTKeyPath& path = Walk.path_;
  const std::int32_t leaf_before = path.Items[static_cast<std::size_t>(path.Count - 1)].PageNo;
  // The step's own move: within a leaf it reads no page; across leaves it
  // follows the sibling links (and their errors) as the step does.
  Walk.placed_ = false;
  const bool moved = Walk.forward_ ? FTree.NextPosition(path) : FTree.PriorPosition(path);
  if (!moved) {
    Walk.placed_ = true;  // a move that finds no entry leaves the path as it was
    return WalkStep::End;
  }
  TKVTNavigationInfo& n = NavigationInfo;
  n.GetRecordResult = grrOK;
  n.FirstPosition = false;
  n.LastPosition = false;
  const TKVTKeyPathItem& item = path.Items[static_cast<std::size_t>(path.Count - 1)];
  if (Walk.leaf_ == nullptr || item.PageNo != leaf_before) {
    Walk.release_leaf();
    Walk.leaf_ = access_.GetIndexPage(item.PageNo);
    TKVTBTreePage(Walk.leaf_, FKeyRef).CheckPage();
    // The gets of this call are the walk's own reads: the leaf it holds now
    // is the one a new get would give.
    Walk.read_epoch_ = LTable->PageReadEpoch();
  }
  const TKVTBTreePage leaf(Walk.leaf_, FKeyRef);
  if (!leaf.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf.EntryCount())
    RaiseKVTError(kErrIndexInvalidPosition, kMessageTable[kTextInvalidPosition]);
  n.RecordID = LoadRecordID(leaf.GetPReference(item.EntryNo));
  Walk.record_ = n.RecordID;
  read_entry_row(path, n);
  Walk.placed_ = true;
  return WalkStep::Row;
}

void TKVTBTreeIndex::EndWalk(TKVTBTreeIndexWalk& Walk) noexcept {
  Walk.release_leaf();
  if (Walk.access_ != &access_ || !Walk.placed_ || Walk.path_.Count <= 0) return;
  try {
    // The place of the last row the walk read, as its step would have left
    // it; a tree that moved since keeps nothing.
    if (walk_current(Walk)) FKeyPathCache.SetKeyPath(Walk.session_, Walk.record_, Walk.path_);
  } catch (...) {
    // Only a session without a cache item raises, and the step that began
    // the walk made one; without it the next step finds its place by key.
  }
  Walk.path_.Clear();
  Walk.placed_ = false;
}

std::unique_ptr<TKVTIndexPosition> TKVTBTreeIndex::CreateIndexPosition() {
  return std::make_unique<TKVTBTreeIndexPosition>();
}

void TKVTBTreeIndex::FreeIndexPosition(std::unique_ptr<TKVTIndexPosition>& IndexPosition) {
  IndexPosition.reset();
}

bool TKVTBTreeIndex::GetIndexPosition(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                      const std::byte* RecordBuffer,
                                      TKVTIndexPosition* IndexPosition) {
  auto* position = dynamic_cast<TKVTBTreeIndexPosition*>(IndexPosition);
  if (position == nullptr || RecordBuffer == nullptr) raise_nil();
  use_session(SessionID);
  return locate(RecordID, RecordBuffer, position->Path);
}

std::int32_t TKVTBTreeIndex::CompareRecordPositionsInIndex(
    const TKVTIndexPosition* RecordPosition1, const TKVTIndexPosition* RecordPosition2) {
  const auto* p1 = dynamic_cast<const TKVTBTreeIndexPosition*>(RecordPosition1);
  const auto* p2 = dynamic_cast<const TKVTBTreeIndexPosition*>(RecordPosition2);
  if (p1 == nullptr) RaiseNilPointer(kErrComparePositionsNilFirst);
  if (p2 == nullptr) RaiseNilPointer(kErrComparePositionsNilSecond);
  return p1->Path.Compare(p2->Path);
}

// ---------------------------------------------------------------------------
// Record numbers

void TKVTBTreeIndex::refresh_leaf_counts() {
  const std::int32_t root = RootPageNo();
  const std::uint32_t state = LTable->TableState();
  leaf_counts& c = leaf_counts_;
  if (c.valid && c.table_state == state && c.changes == access_.changes_ && c.root == root) return;
  leaf_counts fresh;
  fresh.table_state = state;
  fresh.changes = access_.changes_;
  fresh.root = root;
  std::int64_t total = 0;
  TKVTKeyPath path;
  if (root != -1 && FTree.GetFirstPosition(root, path)) {
    std::int32_t no = path.Items[static_cast<std::size_t>(path.Count - 1)].PageNo;
    while (no != -1) {
      if (!fresh.slot.emplace(no, fresh.pages.size()).second)
        RaiseKVTError(kErrIndexCircularLinks, kMessageTable[kTextCircular], {no, 0});
      held_page leaf(access_, no, FKeyRef);
      leaf->CheckPage();
      if (!leaf->IsLeaf()) raise_chain(no);
      fresh.pages.push_back(no);
      fresh.before.push_back(total);
      total += leaf->EntryCount();
      no = leaf->RightPageNo();
    }
  }
  fresh.before.push_back(total);
  fresh.valid = true;
  leaf_counts_ = std::move(fresh);
  ++rec_no_builds_;
}

// Counts the (visible) entries up to and including Position, walking the
// leaves to its left.
std::int64_t TKVTBTreeIndex::walk_rec_no(const TKVTKeyPath& Position,
                                         const TKVTRecordVisibility* Bitmap) {
  const TKVTKeyPathItem& at = Position.Items[static_cast<std::size_t>(Position.Count - 1)];
  std::int64_t count = 0;
  std::unordered_set<std::int32_t> seen;
  std::int32_t no = at.PageNo;
  bool first = true;
  while (no != -1) {
    if (!seen.insert(no).second)
      RaiseKVTError(kErrIndexCircularLinks, kMessageTable[kTextCircular], {no, 0});
    held_page leaf(access_, no, FKeyRef);
    leaf->CheckPage();
    if (!leaf->IsLeaf()) raise_chain(no);
    const std::int32_t last = first ? std::min(at.EntryNo, leaf->EntryCount() - 1)
                                    : leaf->EntryCount() - 1;
    if (Bitmap == nullptr || !Bitmap->Active()) {
      count += last + 1;
    } else {
      for (std::int32_t i = 0; i <= last; ++i)
        if (visible(Bitmap, LoadRecordID(leaf->GetPReference(i)))) ++count;
    }
    first = false;
    no = leaf->LeftPageNo();
  }
  return count;
}

std::int64_t TKVTBTreeIndex::GetRecNoByRecordID(std::int32_t SessionID,
                                                const TKVTRecordID& RecordID,
                                                const std::byte* RecordBuffer,
                                                const TKVTRecordVisibility* Bitmap) {
  use_session(SessionID);
  TKVTKeyPath path;
  if (!locate(RecordID, RecordBuffer, path)) return -1;
  if (Bitmap != nullptr && Bitmap->Active()) return walk_rec_no(path, Bitmap);
  const TKVTKeyPathItem& leaf = path.Items[static_cast<std::size_t>(path.Count - 1)];
  for (int attempt = 0; attempt < 2; ++attempt) {
    refresh_leaf_counts();
    const auto it = leaf_counts_.slot.find(leaf.PageNo);
    if (it != leaf_counts_.slot.end()) {
      const std::size_t i = it->second;
      if (leaf_counts_.before[i + 1] - leaf_counts_.before[i] == leaf.EntryCount)
        return leaf_counts_.before[i] + leaf.EntryNo + 1;
    }
    // The counts disagree with the tree (changes thrown away under the
    // same table state): count again once, then walk.
    leaf_counts_.valid = false;
  }
  return walk_rec_no(path, nullptr);
}

// The RecNo-th (visible) entry, walking the leaves from the first.
TKVTRecordID TKVTBTreeIndex::walk_record_id(std::int64_t RecNo,
                                            const TKVTRecordVisibility* Bitmap) {
  TKVTKeyPath path;
  if (!move_position(true, path, true))
    RaiseKVTError(kErrIndexEmpty, kMessageTable[kTextEmptyIndex]);
  std::int64_t counted = 0;
  std::unordered_set<std::int32_t> seen;
  std::int32_t no = path.Items[static_cast<std::size_t>(path.Count - 1)].PageNo;
  while (no != -1) {
    if (!seen.insert(no).second)
      RaiseKVTError(kErrIndexCircularLinks, kMessageTable[kTextCircular], {no, 0});
    held_page leaf(access_, no, FKeyRef);
    leaf->CheckPage();
    if (!leaf->IsLeaf()) raise_chain(no);
    const std::int32_t n = leaf->EntryCount();
    if (Bitmap == nullptr || !Bitmap->Active()) {
      if (counted + n >= RecNo)
        return LoadRecordID(leaf->GetPReference(static_cast<std::int32_t>(RecNo - 1 - counted)));
      counted += n;
    } else {
      for (std::int32_t i = 0; i < n; ++i) {
        const TKVTRecordID id = LoadRecordID(leaf->GetPReference(i));
        if (visible(Bitmap, id) && ++counted == RecNo) return id;
      }
    }
    no = leaf->RightPageNo();
  }
  RaiseKVTError(kErrRecNoTooBig, kMessageTable[kTextRecNoTooBig]);
}

TKVTRecordID TKVTBTreeIndex::GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo,
                                                const TKVTRecordVisibility* Bitmap) {
  use_session(SessionID);
  if (RecNo < 1) RaiseKVTError(kErrInvalidRecNo, kMessageTable[kTextBadRecNo], {RecNo});
  if (RootPageNo() == -1) RaiseKVTError(kErrIndexEmpty, kMessageTable[kTextEmptyIndex]);
  if (Bitmap != nullptr && Bitmap->Active()) return walk_record_id(RecNo, Bitmap);
  for (int attempt = 0; attempt < 2; ++attempt) {
    refresh_leaf_counts();
    const std::vector<std::int64_t>& before = leaf_counts_.before;
    if (before.back() == 0 || RecNo > before.back()) break;  // the walk tells which error
    const auto j = std::upper_bound(before.begin(), before.end(), RecNo - 1) - before.begin();
    const auto i = static_cast<std::size_t>(j - 1);
    held_page leaf(access_, leaf_counts_.pages[i], FKeyRef);
    leaf->CheckPage();
    if (leaf->IsLeaf() && leaf->EntryCount() == before[i + 1] - before[i])
      return LoadRecordID(leaf->GetPReference(static_cast<std::int32_t>(RecNo - 1 - before[i])));
    leaf_counts_.valid = false;
  }
  return walk_record_id(RecNo, nullptr);
}

// ---------------------------------------------------------------------------
// Range scans

namespace {
// The B-tree search info behind Info, or nullptr: the class is final, so a
// type comparison decides (cheaper than a dynamic_cast on every search).
TKVTBTreeSearchInfo* btree_search_info(TKVTIndexSearchInfo* Info) noexcept {
  if (Info == nullptr || typeid(*Info) != typeid(TKVTBTreeSearchInfo)) return nullptr;
  return static_cast<TKVTBTreeSearchInfo*>(Info);
}
}  // namespace

std::unique_ptr<TKVTIndexSearchInfo> TKVTBTreeIndex::CreateSearchInfo() {
  return std::make_unique<TKVTBTreeSearchInfo>();
}

void TKVTBTreeIndex::FreeSearchInfo(std::unique_ptr<TKVTIndexSearchInfo>& SearchInfo) {
  SearchInfo.reset();
}

bool TKVTBTreeSearchInfo::Reuse() noexcept {
  GoForward = false;
  Started = false;
  EndPosition.reset();
  CurrentPosition.Clear();
  EndByStart = false;
  KeepLeaf = true;
  return true;
}

bool TKVTBTreeIndex::kept_leaf_current(const TKVTBTreeSearchInfo& Info) const {
  return Info.LeafPageNo != -1 && Info.LeafEntryCount > 0 && Info.LeafPath.Count > 0 &&
         Info.LeafTableState == LTable->TableState() && Info.LeafChanges == access_.changes_ &&
         Info.LeafReadEpoch == LTable->PageReadEpoch() &&
         Info.LeafPath.Items[static_cast<std::size_t>(Info.LeafPath.Count - 1)].PageNo ==
             Info.LeafPageNo;
}

std::optional<bool> TKVTBTreeIndex::start_in_kept_leaf(TKVTBTreeSearchInfo& Info,
                                                       const TKVTScanSearchCondition& Condition,
                                                       TKVTKeyPath& Path) {
  if (!kept_leaf_current(Info)) return std::nullopt;
  TKVTCompareFieldCountScope scope(FKeyRef, Condition.KeyFieldCount);
  const std::ptrdiff_t size = Info.LeafEntrySize;
  const std::byte* entries = Info.LeafEntries.data();
  const std::byte* first = entries;
  const std::byte* last = entries + (Info.LeafEntryCount - 1) * size;
  if (!Info.LeafWhole) {
    first = Info.LeafBounds.data();
    last = first + size;
  }
  // Entries equal to the key may stand in the leaf before this one unless
  // the leaf's first key is below it; past the last key the first match
  // lies in a later leaf.
  if (FKeyRef.CompareKeys(first, key2_.data()) >= 0) return std::nullopt;
  if (FKeyRef.CompareKeys(last, key2_.data()) < 0) return std::nullopt;
  // Without the copy the leaf's page is read, which must still look as it
  // did when its entry was taken.
  std::optional<held_page> leaf;
  if (!Info.LeafWhole) {
    leaf.emplace(access_, Info.LeafPageNo, FKeyRef);
    TKVTBTreePage& page = **leaf;
    page.CheckPage();
    if (!page.IsLeaf() || page.EntryCount() != Info.LeafEntryCount ||
        page.EntrySize() != Info.LeafEntrySize)
      return std::nullopt;
    entries = page.GetPKey(0);
  }
  const auto entry = [entries, size](std::int32_t i) { return entries + i * size; };
  // The first entry at or after the key: entry 0 is below it, the last not.
  // Probes in key order land at or just after the previous answer, which is
  // tried first.
  std::int32_t lo = 0, hi = Info.LeafEntryCount - 1;
  for (std::int32_t at = Info.LeafLastFound; at > lo && at <= hi && at <= Info.LeafLastFound + 1;
       ++at) {
    if (FKeyRef.CompareKeys(entry(at - 1), key2_.data()) >= 0) break;
    if (FKeyRef.CompareKeys(entry(at), key2_.data()) >= 0) {
      lo = at - 1;
      hi = at;
      break;
    }
    if (at == hi) break;
    lo = at;
  }
  while (hi - lo > 1) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (FKeyRef.CompareKeys(entry(mid), key2_.data()) < 0)
      lo = mid;
    else
      hi = mid;
  }
  Info.LeafLastFound = hi;
  if (Condition.Condition == scEqual && FKeyRef.CompareKeys(entry(hi), key2_.data()) != 0)
    return false;
  Path.AssignFilled(Info.LeafPath);
  Path.Items[static_cast<std::size_t>(Path.Count - 1)].EntryNo = hi;
  return true;
}

std::optional<bool> TKVTBTreeIndex::exists_in_kept_leaf(TKVTBTreeSearchInfo& Info) {
  if (!kept_leaf_current(Info)) return std::nullopt;
  const std::ptrdiff_t size = Info.LeafEntrySize;
  const std::int32_t count = Info.LeafEntryCount;
  if (!Info.LeafWhole) {
    // Only the leaf's bounds are kept: a key between them reads the page,
    // which must still look as it did, and keeps the whole leaf from now
    // on (a second probe into one leaf announces more).
    const std::byte* bounds = Info.LeafBounds.data();
    if (FKeyRef.CompareKeys(bounds, key2_.data()) > 0 ||
        FKeyRef.CompareKeys(bounds + size, key2_.data()) < 0)
      return std::nullopt;
    held_page leaf(access_, Info.LeafPageNo, FKeyRef);
    TKVTBTreePage& page = *leaf;
    page.CheckPage();
    if (!page.IsLeaf() || page.EntryCount() != count || page.EntrySize() != size)
      return std::nullopt;
    const std::byte* first = page.GetPKey(0);
    Info.LeafEntries.assign(first, first + count * size);
    Info.LeafWhole = true;
  }
  const std::byte* entries = Info.LeafEntries.data();
  const auto entry = [entries, size](std::int32_t i) { return entries + i * size; };
  // Equal keys may go on in the leaves beside this one, but one inside it
  // is enough; a key outside its first and last may lie in another leaf.
  if (FKeyRef.CompareKeys(entry(0), key2_.data()) > 0 ||
      FKeyRef.CompareKeys(entry(count - 1), key2_.data()) < 0)
    return std::nullopt;
  // Probes in key order land at or just after the previous answer: the two
  // entries there are tried before the binary search.
  std::int32_t lo = 0, hi = count - 1;
  const std::int32_t near = std::clamp(Info.LeafLastFound, 0, count - 1);
  for (std::int32_t at = near; at <= near + 1 && at <= hi; ++at) {
    const int c = FKeyRef.CompareKeys(entry(at), key2_.data());
    Info.LeafLastFound = at;
    if (c == 0) return true;
    if (c > 0) {
      hi = at - 1;
      break;
    }
    lo = at + 1;
  }
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const int c = FKeyRef.CompareKeys(entry(mid), key2_.data());
    Info.LeafLastFound = mid;
    if (c == 0) return true;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return false;
}

bool TKVTBTreeIndex::KeyExists(std::int32_t SessionID, const TKVTScanSearchCondition& Key,
                               TKVTIndexSearchInfo* SearchInfo) {
  TKVTBTreeSearchInfo* info = btree_search_info(SearchInfo);
  if (info != nullptr && info->KeepLeaf && !info->Started && Key.Condition == scEqual) {
    use_session(SessionID);
    if (RootPageNo() == -1) return false;
    search_pages_scope pages(access_.search_pages_, &info->Pages);
    make_condition_key(Key, key2_);
    TKVTCompareFieldCountScope scope(FKeyRef, Key.KeyFieldCount);
    if (const std::optional<bool> kept = exists_in_kept_leaf(*info)) return *kept;
  }
  TKVTRecordID found;
  return FindRecord(SessionID, true, true, &Key, nullptr, nullptr, found, SearchInfo);
}

bool TKVTBTreeIndex::find_by(const TKVTScanSearchCondition& Condition, bool First,
                             TKVTKeyPath& Path, bool KeyReady, BTreeLeafCopy* Leaf) {
  Path.Clear();
  const std::int32_t root = RootPageNo();
  if (root == -1) return false;
  if (!KeyReady) make_condition_key(Condition, key2_);
  TKVTCompareFieldCountScope scope(FKeyRef, Condition.KeyFieldCount);
  return FTree.FindByCondition(root, First, key2_.data(), Condition.Condition, Path, Leaf);
}

bool TKVTBTreeIndex::find_start_position(bool Restart, bool GoForward,
                                         const TKVTScanSearchCondition* Start,
                                         const TKVTRecordID& RecordID,
                                         const std::byte* RecordBuffer, TKVTKeyPath& Path,
                                         bool KeyReady, BTreeLeafCopy* Leaf) {
  if (Start == nullptr) {
    if (Restart) return move_position(true, Path, GoForward);
    return RecordBuffer != nullptr && locate(RecordID, RecordBuffer, Path);
  }
  if (!find_by(*Start, GoForward, Path, KeyReady, Leaf)) return false;
  if (Restart) return true;
  // Continue from the caller's record: when it lies before the range (in
  // the scan's direction) the coming step must land on the range's first
  // entry, so stand one entry before it; otherwise step on from the record.
  TKVTKeyPath current;
  if (RecordBuffer == nullptr || !locate(RecordID, RecordBuffer, current)) return false;
  const int c = current.Compare(Path);
  if (GoForward ? c < 0 : c > 0) {
    if (GoForward)
      FTree.PriorPosition(Path);
    else
      FTree.NextPosition(Path);
  } else {
    Path = current;
  }
  return true;
}

const std::byte* TKVTBTreeIndex::scan_entry(TKVTBTreeSearchInfo& Info, const TKVTKeyPath& Path) {
  if (Path.Count <= 0) RaiseKVTError(kErrIndexInvalidPosition, kMessageTable[kTextInvalidPosition]);
  const TKVTKeyPathItem& item = Path.Items[static_cast<std::size_t>(Path.Count - 1)];
  const std::uint32_t state = LTable->TableState();
  const std::uint64_t epoch = LTable->PageReadEpoch();
  if (Info.LeafPageNo != item.PageNo || !Info.LeafWhole || Info.LeafTableState != state ||
      Info.LeafChanges != access_.changes_ || Info.LeafReadEpoch != epoch) {
    Info.LeafPageNo = -1;
    Info.LeafWhole = false;
    // Marks the leaf copy as what this leaf holds for this table state,
    // change count and read epoch.
    auto remember_leaf = [&] {
      Info.LeafPageNo = item.PageNo;
      Info.LeafTableState = state;
      Info.LeafChanges = access_.changes_;
      Info.LeafReadEpoch = epoch;
      Info.LeafPath.AssignFilled(Path);
    };
    BTreeLeafCopy& copy = start_leaf_;
    if (!Info.Started && copy.taken && copy.page_no == item.PageNo &&
        copy.entry_no == item.EntryNo && start_leaf_epoch_ == epoch) {
      // The start descent ended at this entry a moment ago, in this call:
      // its copy is what the leaf holds.
      copy.taken = false;
      Info.LeafEntrySize = copy.entry_size;
      Info.LeafEntryCount = copy.entry_count;
      Info.LeafEntries.swap(copy.entry);
      if (Info.KeepLeaf) {
        Info.LeafBounds.swap(copy.bounds);
        remember_leaf();
      }
      return Info.LeafEntries.data();
    }
    held_page leaf(access_, item.PageNo, FKeyRef);
    leaf->CheckPage();
    if (!leaf->IsLeaf())
      RaiseKVTError(kErrIndexInvalidPosition, kMessageTable[kTextInvalidPosition]);
    if (item.EntryNo < 0 || item.EntryNo >= leaf->EntryCount())
      RaiseKVTError(kErrIndexInvalidPosition, kMessageTable[kTextInvalidPosition]);
    Info.LeafEntrySize = leaf->EntrySize();
    Info.LeafEntryCount = leaf->EntryCount();
    if (!Info.Started) {
      // The first record of a scan (often the only one, a point lookup):
      // take just its entry. A reused state remembers the leaf, for the
      // next scan's start (start_in_kept_leaf).
      const std::byte* e = leaf->GetPKey(item.EntryNo);
      Info.LeafEntries.assign(e, e + Info.LeafEntrySize);
      if (Info.KeepLeaf) {
        const std::byte* last = leaf->GetPKey(Info.LeafEntryCount - 1);
        Info.LeafBounds.assign(leaf->GetPKey(0), leaf->GetPKey(0) + Info.LeafEntrySize);
        Info.LeafBounds.insert(Info.LeafBounds.end(), last, last + Info.LeafEntrySize);
        remember_leaf();
      }
      return Info.LeafEntries.data();
    }
    const std::byte* first = leaf->GetPKey(0);
    Info.LeafEntries.assign(first, first + static_cast<std::ptrdiff_t>(Info.LeafEntryCount) *
                                               Info.LeafEntrySize);
    Info.LeafWhole = true;
    remember_leaf();
  }
  if (item.EntryNo < 0 || item.EntryNo >= Info.LeafEntryCount)
    RaiseKVTError(kErrIndexInvalidPosition, kMessageTable[kTextInvalidPosition]);
  return Info.LeafEntries.data() + static_cast<std::ptrdiff_t>(item.EntryNo) * Info.LeafEntrySize;
}

bool TKVTBTreeIndex::FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                                const TKVTScanSearchCondition* StartScanCondition,
                                const TKVTScanSearchCondition* EndScanCondition,
                                const std::byte* RecordBuffer, TKVTRecordID& RecordID,
                                TKVTIndexSearchInfo* SearchInfo) {
  TKVTBTreeSearchInfo* info = btree_search_info(SearchInfo);
  if (info == nullptr) RaisePointerIsNil(kErrFindRecordNilInfo);
  if (Restart && info->Started)
    RaiseKVTError(kErrFindRecordInvalidParams, kMessageTable[kTextInvalidParams]);
  use_session(SessionID);
  if (RootPageNo() == -1) return false;
  search_pages_scope pages(access_.search_pages_, info->KeepLeaf ? &info->Pages : nullptr);
  bool found = true;
  // A reused state looks for an equal key from the first entry at or after
  // it, which the end check below then tests: a key that is not there
  // still leaves the leaf where it would be, which the next key searched
  // is likely to land in too.
  const TKVTScanSearchCondition* start = StartScanCondition;
  TKVTScanSearchCondition from_key;
  // A restart from a start condition makes the start's key once, into
  // key2_: the kept leaf, the descent and the end check below compare with
  // it, and nothing between them makes another key there.
  const bool start_key = Restart && start != nullptr;
  if (start_key) make_condition_key(*start, key2_);
  std::optional<bool> kept;
  if (Restart && info->KeepLeaf && GoForward && start != nullptr &&
      (start->Condition == scEqual || start->Condition == scGreaterEqual)) {
    if (start->Condition == scEqual && EndScanCondition == nullptr) {
      from_key = *start;
      from_key.Condition = scGreaterEqual;
      start = &from_key;
    }
    kept = start_in_kept_leaf(*info, *start, info->CurrentPosition);
  }
  start_leaf_.taken = false;
  if (kept) {
    found = *kept;
  } else if (Restart || !info->Started) {
    start_leaf_epoch_ = LTable->PageReadEpoch();
    found = find_start_position(Restart, GoForward, start, RecordID, RecordBuffer,
                                info->CurrentPosition, start_key,
                                info->Started ? nullptr : &start_leaf_);
  }
  if (found && !info->Started) {
    info->EndPosition.reset();
    info->EndByStart = false;
    if (EndScanCondition != nullptr && StartScanCondition != nullptr) {
      TKVTKeyPath end;
      found = find_by(*EndScanCondition, !GoForward, end);
      if (found) info->EndPosition = end;
    } else if (StartScanCondition != nullptr) {
      // The start condition has a match (the start position): the scan
      // ends at the first entry that no longer satisfies it.
      info->EndByStart = true;
      info->EndCondition = StartScanCondition->Condition;
      info->EndKeyFieldCount = StartScanCondition->KeyFieldCount;
      if (start_key) {
        info->EndKey = key2_;  // the key of the same key buffer
      } else {
        make_condition_key(*StartScanCondition, info->EndKey);
      }
    }
  }
  if (found && !Restart) found = move_position(false, info->CurrentPosition, GoForward);
  if (found && info->EndPosition) {
    const int c = info->CurrentPosition.Compare(*info->EndPosition);
    found = GoForward ? c <= 0 : c >= 0;
  }
  if (!found) return false;
  const std::byte* entry = scan_entry(*info, info->CurrentPosition);
  if (info->EndByStart) {
    TKVTCompareFieldCountScope scope(FKeyRef, info->EndKeyFieldCount);
    const int c = FKeyRef.CompareKeys(entry, info->EndKey.data());
    if (!key_satisfies(info->EndCondition, c)) return false;
  }
  RecordID = LoadRecordID(entry + FKeyRef.KeySize());
  if (!info->Started) {
    info->GoForward = GoForward;
    info->Started = true;
  }
  return true;
}

std::size_t TKVTBTreeIndex::NextInLeaf(std::int32_t SessionID, TKVTIndexSearchInfo* SearchInfo,
                                       std::size_t Max, std::vector<TKVTRecordID>& Out,
                                       bool& Ended) {
  Ended = false;
  TKVTBTreeSearchInfo* info = btree_search_info(SearchInfo);
  if (info == nullptr || !info->Started || !info->GoForward || !info->EndByStart ||
      info->EndPosition || !info->LeafWhole || Max == 0)
    return 0;
  TKVTKeyPath& path = info->CurrentPosition;
  if (path.Count <= 0) return 0;
  TKVTKeyPathItem& item = path.Items[static_cast<std::size_t>(path.Count - 1)];
  use_session(SessionID);
  // The copy serves under the rules scan_entry keeps it by.
  if (info->LeafPageNo != item.PageNo || info->LeafTableState != LTable->TableState() ||
      info->LeafChanges != access_.changes_ || info->LeafReadEpoch != LTable->PageReadEpoch() ||
      item.EntryNo < 0 || item.EntryNo >= info->LeafEntryCount ||
      item.EntryCount != info->LeafEntryCount)
    return 0;
  const auto entry_size = static_cast<std::ptrdiff_t>(info->LeafEntrySize);
  const std::byte* entry = info->LeafEntries.data() + (item.EntryNo + 1) * entry_size;
  // An equal key is most often the same bytes over the compared columns (a
  // NULL column's value bytes are zero in every key): those are equal
  // without the typed comparison, which decides every other entry.
  std::size_t same_bytes = 0;
  if (info->EndCondition == scEqual && info->EndKeyFieldCount > 0 &&
      info->EndKeyFieldCount <= FKeyRef.PartCount()) {
    const TKVTKeyPart& last = FKeyRef.Part(info->EndKeyFieldCount - 1);
    same_bytes = static_cast<std::size_t>(last.OffsetInKeyBuffer + last.Size);
    if (same_bytes > info->EndKey.size() || same_bytes > static_cast<std::size_t>(entry_size))
      same_bytes = 0;
  }
  TKVTCompareFieldCountScope scope(FKeyRef, info->EndKeyFieldCount);
  std::size_t given = 0;
  for (std::int32_t e = item.EntryNo + 1; e < info->LeafEntryCount && given < Max;
       ++e, entry += entry_size) {
    const bool same = same_bytes != 0 && std::memcmp(entry, info->EndKey.data(), same_bytes) == 0;
    if (!same &&
        !key_satisfies(info->EndCondition, FKeyRef.CompareKeys(entry, info->EndKey.data()))) {
      Ended = true;
      break;
    }
    Out.push_back(LoadRecordID(entry + FKeyRef.KeySize()));
    ++given;
  }
  item.EntryNo += static_cast<std::int32_t>(given);
  return given;
}

std::int32_t TKVTBTreeIndex::CompareRecordBuffersByIndex(const std::byte* Buffer1,
                                                         const std::byte* Buffer2,
                                                         std::int32_t IndexFieldCount) {
  make_key(Buffer1, key1_);
  make_key(Buffer2, key2_);
  TKVTCompareFieldCountScope scope(FKeyRef, IndexFieldCount);
  return FKeyRef.CompareKeys(key1_.data(), key2_.data());
}

std::int32_t TKVTBTreeIndex::CompareConditions(const TKVTScanSearchCondition* Condition1,
                                               const TKVTScanSearchCondition* /*Condition2*/) {
  if (Condition1 == nullptr) return 0;
  switch (Condition1->Condition) {
    case scGreater:
    case scGreaterEqual: return -1;
    case scLower:
    case scLowerEqual: return 1;
    default: return 0;
  }
}

std::int64_t TKVTBTreeIndex::GetApproxRangeRecordCount(
    std::int32_t SessionID, std::int64_t TableRecordCount,
    const TKVTScanSearchCondition* RangeCondition1, const TKVTScanSearchCondition* RangeCondition2) {
  use_session(SessionID);
  const std::int32_t root = RootPageNo();
  if (root == -1 || TableRecordCount <= 0) return 0;
  const TKVTScanSearchCondition* c1 = RangeCondition1;
  const TKVTScanSearchCondition* c2 = RangeCondition2;
  if (c1 == nullptr) std::swap(c1, c2);  // the bound that is given decides the order
  const bool c1_low = CompareConditions(c1, c2) < 0;
  const TKVTScanSearchCondition* low = c1_low ? c1 : c2;
  const TKVTScanSearchCondition* high = c1_low ? c2 : c1;
  TKVTKeyPath low_path, high_path, first_path, last_path;
  const bool low_found =
      low != nullptr ? find_by(*low, true, low_path) : FTree.GetFirstPosition(root, low_path);
  if (!low_found) return 0;
  const bool high_found =
      high != nullptr ? find_by(*high, false, high_path) : FTree.GetLastPosition(root, high_path);
  if (!high_found) return 0;
  // The first and last entries' paths tell how full the first and last
  // pages of each level are.
  double f1 = 0, f2 = 0;
  if (!FTree.GetFirstPosition(root, first_path) || !FTree.GetLastPosition(root, last_path) ||
      !ApproxFractionsBefore(first_path, low_path, high_path, last_path, f1, f2)) {
    f1 = low_path.GetApproxRecNoInPercents();
    f2 = high_path.GetApproxRecNoInPercents();
  }
  const double estimate = std::nearbyint((f2 - f1) * static_cast<double>(TableRecordCount));
  if (!(estimate > 0)) return 0;
  if (estimate >= static_cast<double>(TableRecordCount)) return TableRecordCount;
  return static_cast<std::int64_t>(estimate);
}

// ---------------------------------------------------------------------------
// Uniqueness and changes

bool TKVTBTreeIndex::CanInsertRecord(std::int32_t SessionID, const std::byte* RecordBuffer) {
  const std::int32_t root = RootPageNo();
  if (root == -1 || !(FIndexDef->Primary() || FIndexDef->Unique())) return true;
  use_session(SessionID);
  make_key(RecordBuffer, key1_);
  TKVTCompareFieldCountScope scope(FKeyRef, FKeyRef.PartCount());
  insert_memo_.valid.store(false, std::memory_order_release);
  const TKVTBTree::unique_probe probe =
      append_place(SessionID, insert_memo_.place)
          ? TKVTBTree::unique_probe::Missing
          : FTree.ProbeUniqueKey(root, key1_.data(), insert_memo_.place);
  switch (probe) {
    case TKVTBTree::unique_probe::Found:
      return false;
    case TKVTBTree::unique_probe::Missing:
      insert_memo_.valid.store(true, std::memory_order_release);
      insert_memo_.session = SessionID;
      insert_memo_.root = root;
      insert_memo_.table_state = LTable->TableState();
      insert_memo_.changes = access_.changes_;
      insert_memo_.key.assign(key1_.begin(), key1_.end());
      return true;
    case TKVTBTree::unique_probe::Unsure:
      break;
  }
  TKVTKeyPath path;
  return !FTree.FindByCondition(root, true, key1_.data(), scEqual, path);
}

bool TKVTBTreeIndex::CanUpdateRecord(std::int32_t SessionID, const std::byte* OldRecordBuffer,
                                     const std::byte* NewRecordBuffer) {
  make_key(OldRecordBuffer, key1_);
  make_key(NewRecordBuffer, key2_);
  {
    TKVTCompareFieldCountScope scope(FKeyRef, FKeyRef.PartCount());
    if (FKeyRef.CompareKeys(key1_.data(), key2_.data()) == 0) return true;
  }
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

void TKVTBTreeIndex::insert_key(const std::byte* Key, const TKVTRecordID& RecordID,
                                TKVTBTreeInsertPlace* Placed) {
  TKVTIndexDef& d = def();
  if (d.FRootPageNo == -1) d.FRootPageNo = FTree.CreateRoot();
  FTree.InsertLeafEntry(d.FRootPageNo, Key, RecordID, Placed);
}

bool TKVTBTreeIndex::append_place(std::int32_t SessionID, TKVTBTreeInsertPlace& Place) {
  const append_memo& m = append_memo_;
  if (!m.valid || m.session != SessionID || m.root != RootPageNo() ||
      m.table_state != LTable->TableState() || m.read_epoch == 0 ||
      m.read_epoch != LTable->PageReadEpoch())
    return false;
  return FTree.AppendPlace(m.place, key1_.data(), Place);
}

void TKVTBTreeIndex::note_insertion(std::int32_t SessionID) {
  append_memo& m = append_memo_;
  m.valid.store(false, std::memory_order_release);
  if (placed_.LeafPageNo == -1) return;
  m.session = SessionID;
  m.root = RootPageNo();
  m.table_state = LTable->TableState();
  m.read_epoch = LTable->PageReadEpoch();
  m.place = placed_;
  m.valid.store(true, std::memory_order_release);
}

void TKVTBTreeIndex::delete_key(const std::byte* Key, const TKVTRecordID& RecordID) {
  const std::int32_t root = RootPageNo();
  if (root == -1 || !FTree.DeleteLeafEntry(root, Key, RecordID))
    RaiseKVTError(kErrIndexKeyNotFound, kMessageTable[kTextEntryNotFound]);
}

void TKVTBTreeIndex::InsertRecord(TKVTCursor& Cursor) {
  const std::int32_t session = session_of(Cursor);
  use_session(session);
  make_key(Cursor.FCurrentRecordBuffer, key1_);
  const insert_memo& m = insert_memo_;
  const bool placed = m.valid && m.session == session && m.root == RootPageNo() &&
                      m.changes == access_.changes_ && m.table_state == LTable->TableState() &&
                      m.key == key1_;
  insert_memo_.valid.store(false, std::memory_order_release);
  // Rows appended in key order go after the last entry without a descent.
  const bool append = !placed && append_place(session, append_at_);
  append_memo_.valid.store(false, std::memory_order_release);
  bool done =
      placed && FTree.InsertLeafEntryAt(m.place, key1_.data(), Cursor.CurrentRecordID, &placed_);
  if (!done && append)
    done = FTree.InsertLeafEntryAt(append_at_, key1_.data(), Cursor.CurrentRecordID, &placed_);
  if (!done) insert_key(key1_.data(), Cursor.CurrentRecordID, &placed_);
  note_insertion(session);
}

void TKVTBTreeIndex::DeleteRecord(TKVTCursor& Cursor) {
  append_memo_.valid.store(false, std::memory_order_release);
  use_session(session_of(Cursor));
  make_key(Cursor.FCurrentRecordBuffer, key1_);
  delete_key(key1_.data(), Cursor.CurrentRecordID);
}

void TKVTBTreeIndex::UpdateRecord(TKVTCursor& Cursor) {
  make_key(Cursor.FEditRecordBuffer, key1_);
  make_key(Cursor.FCurrentRecordBuffer, key2_);
  {
    TKVTCompareFieldCountScope scope(FKeyRef, FKeyRef.PartCount());
    if (FKeyRef.CompareKeys(key1_.data(), key2_.data()) == 0) return;
  }
  append_memo_.valid.store(false, std::memory_order_release);
  use_session(session_of(Cursor));
  delete_key(key1_.data(), Cursor.CurrentRecordID);
  insert_key(key2_.data(), Cursor.CurrentRecordID);
}

// ---------------------------------------------------------------------------
// For the table and the tests

void TKVTBTreeIndex::CheckIntegrity(std::int32_t SessionID) {
  use_session(SessionID);
  const std::int32_t root = RootPageNo();
  if (root != -1) FTree.CheckIntegrity(root);
}

TKVTBTreePageAccess& TKVTBTreeIndex::PageAccess(std::int32_t SessionID) {
  // Whoever takes the pages may change them.
  append_memo_.valid.store(false, std::memory_order_release);
  use_session(SessionID);
  return access_;
}

}  // namespace kvt
