/*
 * Keeps a table's index definitions and one shared open index object per definition id, held in a
 * list guarded by FOpenIndexSync. Indexes are opened on first use and stay open for row changes,
 * while drop, empty, create and compare close them again afterwards. Each change to the open list
 * takes a fresh process-wide number as the list version. A cursor's kept indexes from its last
 * insert are reused only while that version is unchanged, and an index walk stops as soon as the
 * version moves. Stepping along an index first re-reads the current row, with non-key text slots
 * skipped, so that a missing row or a missing index entry can be told apart.
 */
#include "engine/tables/KVTIndexManager.h"

#include <algorithm>
#include <span>
#include <type_traits>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/unread_slots.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTPageArray.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/search_read_fields.h"

namespace kvt {

namespace {

// Gives -1 when the cursor has no session.
std::int32_t cursor_session_id(const TKVTCursor& Cursor) {
  return Cursor.FSession != nullptr ? Cursor.FSession->FSessionID : -1;
}

// Runs Step, then Close, also when Step throws.
template <typename Step, typename Close>
auto then_close(Step&& step, Close&& close) {
  // Close runs once after Step returns, or in the handler before Step's exception is rethrown; a
  // value from Step is returned only after Close has run.
  try {
    if constexpr (std::is_void_v<decltype(step())>) {
      step();
      close();
    } else {
      auto result = step();
      close();
      return result;
    }
  } catch (...) {
    close();
    throw;
  }
}

}  // namespace

namespace {
// The source of open-list numbers: each is handed out once in the process,
// so a number kept from a manager that is gone never matches a later one.
std::atomic<std::uint64_t> g_open_list_versions{1};
}  // namespace

// Takes a fresh number, so this manager's version differs from that of any other manager,
// including an earlier one at the same address.
TKVTIndexManager::TKVTIndexManager(TKVTTableData* TableData)
    : TKVTBaseIndexManager(TableData),
      FOpenListVersion(g_open_list_versions.fetch_add(1, std::memory_order_relaxed)) {}

TKVTIndexManager::~TKVTIndexManager() {
  std::lock_guard<std::mutex> guard(FOpenIndexSync);
  FOpenIndexList.clear();
  bump_open_list_version();
}

// Called under FOpenIndexSync on every add, remove or clear of the open list; the release store
// pairs with the acquire load in InsertRecord.
void TKVTIndexManager::bump_open_list_version() noexcept {
  FOpenListVersion.store(g_open_list_versions.fetch_add(1, std::memory_order_relaxed),
                         std::memory_order_release);
}

// Only the definitions are replaced; indexes already in the open list are left as they are.
void TKVTIndexManager::CreateIndexDefs(const TKVTIndexDefs& aIndexDefs) {
  FIndexDefs.Assign(aIndexDefs);
}

bool TKVTIndexManager::IsIndexExists(const TKVTWideStringList* FieldNames,
                                     const TKVTWideStringList* AscDescList,
                                     const TKVTWideStringList* CaseSensitivityList) const {
  return FIndexDefs.IsIndexExists(FieldNames, AscDescList, CaseSensitivityList);
}

std::int32_t TKVTIndexManager::FindIndex(const TKVTWideStringList* FieldNames,
                                         const TKVTWideStringList* AscDescList,
                                         const TKVTWideStringList* CaseSensitivityList) const {
  return FIndexDefs.FindIndex(FieldNames, AscDescList, CaseSensitivityList);
}

// Null when no definition has this object id; the cast assumes every entry of FIndexDefs is an
// index definition.
TKVTIndexDef* TKVTIndexManager::definition(std::int32_t IndexID) const noexcept {
  return static_cast<TKVTIndexDef*>(FIndexDefs.GetDefByObjectId(IndexID));
}

std::unique_ptr<TKVTIndex> TKVTIndexManager::NewIndex() {
  return std::make_unique<TKVTBTreeIndex>(this, static_cast<TKVTStorageTable*>(FTableData));
}

// The list is copied under the lock and the caches are cleared outside it; the shared pointers
// keep each index alive even if CloseIndex removes it meanwhile.
void TKVTIndexManager::ClearIndexCache(std::int32_t SessionID) {
  std::vector<std::shared_ptr<TKVTIndex>> open;
  {
    std::lock_guard<std::mutex> guard(FOpenIndexSync);
    open = FOpenIndexList;
  }
  for (const auto& index : open) index->ClearIndexCache(SessionID);
}

// Linear search by object id; an index whose IndexDef is null never matches.
std::shared_ptr<TKVTIndex> TKVTIndexManager::FindOpenIndex(std::int32_t IndexID) {
  std::lock_guard<std::mutex> guard(FOpenIndexSync);
  for (const auto& index : FOpenIndexList) {
    if (index->IndexDef() != nullptr && index->IndexDef()->ObjectID() == IndexID) return index;
  }
  return nullptr;
}

// The index is opened outside the lock, so two callers may open the same id at once; whoever locks
// second gets the first caller's object, and its own object is released when it returns.
std::shared_ptr<TKVTIndex> TKVTIndexManager::OpenIndex(std::int32_t IndexID) {
  if (auto open = FindOpenIndex(IndexID)) return open;
  const TKVTIndexDef* def = definition(IndexID);
  // Raised when the id has no definition, before any index object is built.
  if (def == nullptr) RaiseKVTError(kErrIndexNotFound, u"Index not found");
  std::shared_ptr<TKVTIndex> index = NewIndex();
  index->OpenIndex(*def);
  std::lock_guard<std::mutex> guard(FOpenIndexSync);
  // Another caller may have opened it meanwhile: keep one per id.
  for (const auto& other : FOpenIndexList) {
    if (other->IndexDef() != nullptr && other->IndexDef()->ObjectID() == IndexID) return other;
  }
  FOpenIndexList.push_back(index);
  // The version moves only when an index is actually added.
  bump_open_list_version();
  return index;
}

void TKVTIndexManager::CloseIndex(std::int32_t IndexID) {
  // Declared before the guard, so it is destroyed after the mutex is released and the index's
  // destructor runs unlocked.
  std::shared_ptr<TKVTIndex> closing;  // released after the lock
  std::lock_guard<std::mutex> guard(FOpenIndexSync);
  const auto it = std::find_if(FOpenIndexList.begin(), FOpenIndexList.end(), [&](const auto& i) {
    return i->IndexDef() != nullptr && i->IndexDef()->ObjectID() == IndexID;
  });
  // Closing an id that is not open does nothing and leaves the version unchanged.
  if (it == FOpenIndexList.end()) return;
  closing = std::move(*it);
  FOpenIndexList.erase(it);
  bump_open_list_version();
}

std::size_t TKVTIndexManager::OpenIndexCount() {
  std::lock_guard<std::mutex> guard(FOpenIndexSync);
  return FOpenIndexList.size();
}

// The new definition is stored before the index is built, and the handler removes it again by id
// if the build throws; once the build succeeds, IndexDef is copied into the stored entry again so
// values the build wrote into it are kept.
std::int32_t TKVTIndexManager::CreateIndex(TKVTCursor& Cursor, TKVTIndexDef& IndexDef) {
  IndexDef.SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
  const std::int32_t id = IndexDef.ObjectID();
  FIndexDefs.AddCreated()->Assign(IndexDef);
  try {
    std::unique_ptr<TKVTIndex> index = NewIndex();
    index->CreateIndex(Cursor, IndexDef);
  } catch (...) {
    const std::int32_t n = FIndexDefs.GetDefNumberByObjectId(id);
    if (n >= 0) FIndexDefs.Delete(n);
    throw;
  }
  if (TKVTIndexDef* entry = definition(id)) entry->Assign(IndexDef);
  return id;
}

// The index is closed whether the drop returns or throws, but the definition is removed only after
// a drop that returns, so a failed drop leaves the index defined.
void TKVTIndexManager::DropIndex(std::int32_t SessionID, std::int32_t IndexID) {
  std::shared_ptr<TKVTIndex> index = OpenIndex(IndexID);
  then_close([&] { index->DropIndex(SessionID, false); }, [&] { CloseIndex(IndexID); });
  const std::int32_t n = FIndexDefs.GetDefNumberByObjectId(IndexID);
  if (n >= 0) FIndexDefs.Delete(n);
}

// Each pass drops definition 0, which DropIndex removes; a throw stops the loop with the remaining
// definitions still in place.
void TKVTIndexManager::DropAllIndexes(std::int32_t SessionID) {
  while (FIndexDefs.Count() > 0) DropIndex(SessionID, FIndexDefs.GetIndexDef(0)->ObjectID());
}

// The same call as DropIndex with its flag set to true, and the definition is kept.
void TKVTIndexManager::EmptyIndex(std::int32_t SessionID, std::int32_t IndexID) {
  std::shared_ptr<TKVTIndex> index = OpenIndex(IndexID);
  then_close([&] { index->DropIndex(SessionID, true); }, [&] { CloseIndex(IndexID); });
}

void TKVTIndexManager::EmptyAllIndexes(std::int32_t SessionID) {
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    EmptyIndex(SessionID, FIndexDefs.GetIndexDef(i)->ObjectID());
  }
}

// One AddPages call asks for n pages, and index i is created on pages[i]; with three definitions,
// definition 0 gets pages[0] and definition 2 gets pages[2]. Each index is closed after it is
// created.
void TKVTIndexManager::CreateAllIndexes(std::int32_t SessionID) {
  const std::int32_t n = FIndexDefs.Count();
  if (n == 0) return;
  TKVTPageArray pages;
  FTableData->AddPages(pages, n, false, SessionID, TKVTDBStateType::dbstIndex,
                       FTableData->TableState(), true);
  for (std::int32_t i = 0; i < n; ++i) {
    TKVTIndexDef* def = FIndexDefs.GetIndexDef(i);
    const std::int32_t id = def->ObjectID();
    std::shared_ptr<TKVTIndex> index = OpenIndex(id);
    then_close([&] { index->CreateIndex(SessionID, pages[i], *def); },
               [&] { CloseIndex(id); });
  }
}

// Away from the first and last positions, a copy of NavigationInfo re-reads the current row with
// grmCurrent before the index moves; a copy is used so that the caller's mode and result stay
// unchanged for the step.
void TKVTIndexManager::GetRecordBuffer(std::int32_t SessionID,
                                       TKVTNavigationInfo& NavigationInfo) {
  // The current row is read again for its key (and to see that it is
  // still there): texts outside the key stay in the store. Should the step
  // not move to another row, the buffer gets the current row in full again.
  std::array<std::uint8_t, kKeyReadMaxFields> key_only{};
  bool skipped = false;
  TKVTNavigationInfo current = NavigationInfo;
  TKVTBaseRecordManager* rows = FTableData->RecordManager();
  if (!NavigationInfo.FirstPosition && !NavigationInfo.LastPosition) {
    current.GetRecordResult = grrOK;
    current.GetRecordMode = grmCurrent;
    if (rows == nullptr) RaiseNilPointer(kErrTableHasNoRecordManager);
    // True only when at least one varchar field outside the index key is flagged to be skipped.
    skipped = key_only_skip_values(NavigationInfo.IndexID, key_only);
    current.SkipValues = skipped ? key_only.data() : nullptr;
    rows->GetRecordBuffer(current);
    if (current.GetRecordResult == grrError) {
      // The row we stand on is gone: the step has no place to start from.
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
  }
  std::shared_ptr<TKVTIndex> index = OpenIndex(NavigationInfo.IndexID);
  const TKVTRecordID from = NavigationInfo.RecordID;
  const bool from_row = !NavigationInfo.FirstPosition && !NavigationInfo.LastPosition;
  try {
    index->GetRecordBuffer(SessionID, NavigationInfo);
  } catch (...) {
    // The slots that the key-only read left unfilled are cleared before the exception passes on.
    if (skipped) clear_unread_slots(FTableData->FieldDefs(),
                                    static_cast<std::byte*>(NavigationInfo.RecordBuffer));
    throw;
  }
  // The step did not move, so the row is read again in full, with the caller's SkipValues, and the
  // step's own result is put back afterwards.
  if (skipped && NavigationInfo.GetRecordResult != grrOK) {
    const TKVTGetRecordResult result = NavigationInfo.GetRecordResult;
    current.GetRecordResult = grrOK;
    current.SkipValues = NavigationInfo.SkipValues;
    try {
      rows->GetRecordBuffer(current);
    } catch (...) {
      clear_unread_slots(FTableData->FieldDefs(),
                         static_cast<std::byte*>(NavigationInfo.RecordBuffer));
      throw;
    }
    NavigationInfo.GetRecordResult = result;
  }
  if (from_row && NavigationInfo.GetRecordResult == grrError) {
    // The row is there (read above), its entry is not: not an end of the
    // walk but a damaged index.
    RaiseKVTError(kErrIndexStepFromRowWithoutEntry,
                  u"Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'",
                  {from.PageNo, static_cast<std::int32_t>(from.PageItemNo),
                   FTableData->TableName()});
  }
}

// Gives false only when the visitor asks to stop; not being a B-tree index, failing to begin, a
// changed open list and reaching a step that is not a row all give true.
bool TKVTIndexManager::WalkOn(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo,
                              TKVTRecordVisitor& Visitor) {
  // Read before the walk, so any open or close made during a visit is noticed at the next turn.
  const std::uint64_t version = OpenListVersion();
  // The step has just opened the index: it is in the open list.
  const std::shared_ptr<TKVTIndex> index = FindOpenIndex(NavigationInfo.IndexID);
  auto* btree = dynamic_cast<TKVTBTreeIndex*>(index.get());
  if (btree == nullptr) return true;
  TKVTBTreeIndexWalk walk;
  if (!btree->BeginWalk(SessionID, NavigationInfo.RecordID,
                        NavigationInfo.GetRecordMode == grmNext, walk)) {
    return true;
  }
  // Ends the walk on every exit, including a visitor that throws.
  struct end_walk {
    TKVTBTreeIndex& index;
    TKVTBTreeIndexWalk& walk;
    ~end_walk() { index.EndWalk(walk); }
  } end{*btree, walk};
  for (;;) {
    // A visitor that closed or dropped an index leaves changes made through
    // another index object, which the walk's marks do not see.
    if (OpenListVersion() != version) return true;
    if (btree->WalkNext(walk, NavigationInfo) != TKVTBTreeIndex::WalkStep::Row) return true;
    if (!Visitor.Visit(NavigationInfo.RecordID)) return false;
  }
}

// Sets flag 1 for each varchar-type field that is not part of the index. Example: with fields ID
// int, Name varchar and Notes varchar, and Name marked by note_index_fields, the flags come out 0,
// 0, 1 and the result is true.
bool TKVTIndexManager::key_only_skip_values(
    std::int32_t IndexID, std::array<std::uint8_t, kKeyReadMaxFields>& Skip) const {
  const TKVTFieldDefs& defs = FTableData->FieldDefs();
  const std::int32_t n = defs.Count();
  // No varchar or BLOB field, or more fields than the array holds, means nothing is skipped.
  if (!defs.FVarcharOrBLOBFieldsExists || n > kKeyReadMaxFields) return false;
  const std::span<std::uint8_t> read(Skip.data(), static_cast<std::size_t>(n));
  std::fill(read.begin(), read.end(), std::uint8_t{0});
  if (!note_index_fields(IndexID, FIndexDefs, defs, read)) return false;
  bool any = false;
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint8_t& flag = Skip[static_cast<std::size_t>(i)];
    flag = flag == 0 && IsVarcharBaseFieldType(defs.GetDef(i)->FBaseFieldType) ? 1 : 0;
    any = any || flag != 0;
  }
  return any;
}

TKVTIndex* TKVTIndexManager::KeptIndex(const KeptIndexes& Kept,
                                       std::int32_t IndexID) const noexcept {
  // Null unless this manager filled the kept list under the current version.
  if (Kept.manager != this || Kept.list_version != OpenListVersion()) return nullptr;
  for (const auto& index : Kept.indexes) {
    if (index->IndexDef() != nullptr && index->IndexDef()->ObjectID() == IndexID) {
      return index.get();
    }
  }
  return nullptr;
}

void TKVTIndexManager::InsertRecord(TKVTCursor& Cursor) {
  // The indexes of the cursor's last insert serve while the open list has
  // not changed since: each is then the one OpenIndex would give for its
  // definition (checked by id, as OpenIndex finds it). Else they are
  // opened again and kept, under the list's version read before the opens.
  KeptIndexes& kept = Cursor.FKeptIndexes;
  const std::uint64_t version = FOpenListVersion.load(std::memory_order_acquire);
  const auto count = static_cast<std::size_t>(FIndexDefs.Count());
  // A kept list from another manager, an older version or a different definition count is dropped
  // and rebuilt.
  if (kept.manager != this || kept.list_version != version || kept.indexes.size() != count) {
    kept.clear();
    kept.indexes.reserve(count);
  }
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TKVTIndexDef* def = FIndexDefs.GetIndexDef(i);
    const auto at = static_cast<std::size_t>(i);
    if (at < kept.indexes.size()) {
      const TKVTIndexDef* kept_def = kept.indexes[at]->IndexDef();
      // A slot whose index no longer has this definition's id is replaced by whatever OpenIndex
      // gives for it.
      if (kept_def == nullptr || kept_def->ObjectID() != def->ObjectID()) {
        kept.indexes[at] = OpenIndex(def->ObjectID());
      }
    } else {
      kept.indexes.push_back(OpenIndex(def->ObjectID()));
    }
    // The kept list holds its share for the call.
    TKVTIndex* index = kept.indexes[at].get();
    index->InsertRecord(Cursor);
    index->ClearIndexCache(-1);
    const TKVTIndexDef* own = index->IndexDef();
    // When the index's own definition reports a different root page after the insert, that page is
    // copied into this manager's definition.
    if (own != nullptr && own->FRootPageNo != def->FRootPageNo) def->FRootPageNo = own->FRootPageNo;
  }
  // The version stored is the one read before the opens. A call that added indexes moved the
  // version, so the next insert rebuilds the list through OpenIndex, which now finds them open;
  // the insert after that reuses the list.
  kept.manager = this;
  kept.list_version = version;
}

// The indexes stay open after each update; -1 is passed as the session to ClearIndexCache, as in
// InsertRecord and DeleteRecord.
void TKVTIndexManager::UpdateRecord(TKVTCursor& Cursor) {
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    std::shared_ptr<TKVTIndex> index = OpenIndex(FIndexDefs.GetIndexDef(i)->ObjectID());
    index->UpdateRecord(Cursor);
    index->ClearIndexCache(-1);
  }
}

// The current row is re-read into the cursor's current buffer; a row that is already gone leaves
// every index untouched.
void TKVTIndexManager::DeleteRecord(TKVTCursor& Cursor) {
  TKVTBaseRecordManager* rows = FTableData->RecordManager();
  if (rows == nullptr) RaiseNilPointer(kErrTableHasNoRecordManager);
  TKVTNavigationInfo current;
  current.SessionID = cursor_session_id(Cursor);
  current.GetRecordMode = grmCurrent;
  current.RecordID = Cursor.CurrentRecordID;
  current.RecordBuffer = Cursor.FCurrentRecordBuffer;
  rows->GetRecordBuffer(current);
  if (current.GetRecordResult == grrError) return;  // already gone: nothing to remove
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    std::shared_ptr<TKVTIndex> index = OpenIndex(FIndexDefs.GetIndexDef(i)->ObjectID());
    index->DeleteRecord(Cursor);
    index->ClearIndexCache(-1);
  }
}

// An IndexFieldCount of 0 stands for all of the index's columns; the index is closed after the
// comparison, whether it returns or throws.
std::int32_t TKVTIndexManager::CompareRecordBuffersByIndex(std::int32_t IndexID,
                                                           const std::byte* Buffer1,
                                                           const std::byte* Buffer2,
                                                           std::int32_t IndexFieldCount) {
  std::int32_t count = IndexFieldCount;
  if (count == 0) {
    const TKVTIndexDef* def = definition(IndexID);
    if (def == nullptr) RaiseKVTError(kErrIndexByIDNotFound, u"Cannot find index by ID = %d", {IndexID});
    count = def->ColumnCount();
  }
  std::shared_ptr<TKVTIndex> index = OpenIndex(IndexID);
  return then_close([&] { return index->CompareRecordBuffersByIndex(Buffer1, Buffer2, count); },
                    [&] { CloseIndex(IndexID); });
}

// Does nothing when there is no table data or no page manager; otherwise the table's whole page
// manager is loaded from the stream.
void TKVTIndexManager::LoadPageData(TKVTStream& Stream) {
  if (FTableData == nullptr) return;
  if (TKVTPageManager* pm = FTableData->PageManager()) pm->LoadFromStream(Stream);
}

// Mirrors LoadPageData: the table's page manager, if any, writes itself to the stream.
void TKVTIndexManager::SavePageData(TKVTStream& Stream) {
  if (FTableData == nullptr) return;
  if (TKVTPageManager* pm = FTableData->PageManager()) pm->SaveToStream(Stream);
}

}  // namespace kvt
