/*
 * Implements the shared table object that every cursor opening a table works through. It builds
 * the "Main" and "CursorList" locks and, when a page store is given, a table cache; every page
 * operation goes to that cache. The create methods swap in the sequence, field, index and
 * constraint managers, first taking new object ids from the database data. Constraints are checked
 * through the constraint manager and through each unique or primary index that no key constraint
 * covers. OpenTable and CloseTable keep the cursor list; the record caches are made for the first
 * cursor and freed after the last.
 */
#include "engine/tables/KVTTableData.h"

#include <algorithm>
#include <set>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/engine_random.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTSession.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/tables/KVTDatabaseData.h"
#include "platform/core/date_time.h"

namespace kvt {

namespace {

// An encoding that yields no value gives 0, so the modification date is then 0 rather than an
// error.
double now_date_time() { return plat::encode_date_time(plat::local_now()).value_or(0); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TKVTTableData::TKVTTableData(TKVTDatabaseData* aDatabaseData, TKVTPageManager* aPageManager)
    : FDatabaseData(aDatabaseData),
      FThreadSync(std::make_unique<TKVTReadWriteThreadSyncByCriticalSections>(
          true, this, "TKVTTableData", "Main")),
      FCursorListThreadSync(std::make_unique<TKVTReadWriteThreadSyncByCriticalSections>(
          true, this, "TKVTTableData", "CursorList")) {
  // Both counters start from their initial values; only the data counter and the date are set
  // here.
  FTableState.TableState = 0;
  FTableState.LastModificationDate = now_date_time();
  // Without a page store there is no table cache, and every page operation later raises
  // kErrTableHasNoCache through cache().
  if (aPageManager != nullptr) {
    FCache = std::make_unique<TKVTTableCache>(aPageManager, aPageManager->Cache());
  }
}

TKVTTableData::~TKVTTableData() {
  // The qualified call runs this class's FreeRecordCaches; inside a destructor a derived override
  // could not run in any case.
  if (FRecordCachesExist) TKVTTableData::FreeRecordCaches();
  FIndexManager.reset();
  FFieldManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
  FSequenceManager.reset();
  FCursorList.clear();
  FCache.reset();
}

// ---------------------------------------------------------------------------
// State counters

double TKVTTableData::Now() const { return now_date_time(); }

void TKVTTableData::IncTableState(TKVTLastTableOperation Operation) {
  // The top value is tested for explicitly: 0xFFFFFFFE goes to 0xFFFFFFFF, and the next call goes
  // to 0.
  FTableState.TableState = FTableState.TableState == 0xFFFFFFFFu ? 0 : FTableState.TableState + 1;
  FTableState.LastTableOperation = Operation;
  FTableState.LastModificationDate = Now();
}

void TKVTTableData::IncTableMetaDataState(TKVTLastTableOperation Operation) {
  // The +1 is done in int after promotion, so the cast brings it back to a byte; 254 goes to 255,
  // and 255 goes to 0.
  FTableState.TableMetaDataState = FTableState.TableMetaDataState == 255
                                       ? 0
                                       : static_cast<std::uint8_t>(FTableState.TableMetaDataState + 1);
  FTableState.LastModificationDate = Now();
  FTableState.LastTableOperation = Operation;
}

std::uint32_t TKVTTableData::GetRandomTableState() { return engine_random(0xFFFFFFFFu); }

std::uint8_t TKVTTableData::GetRandomTableMetaDataState() {
  const std::uint32_t r1 = engine_random(0xFFFFFFFFu);
  const std::uint32_t r2 = engine_random(0xFFFFFFFFu);
  // The low five bits of r2 pick a right shift of 0..31 bits of r1, and the lowest byte is kept.
  // With a shift of 28 only four bits of r1 are left, so the result is 0..15; small values are
  // more likely than large ones.
  return static_cast<std::uint8_t>((r1 >> (r2 & 31u)) & 0xFFu);
}

void TKVTTableData::SetTableFailureFlag(bool Value) {
  if (Value) {
    // Only bit 0 changes. Setting turns 0x0006 into 0x0007, and clearing turns 0x0007 back into
    // 0x0006.
    FTableState.TableFailureFlags = static_cast<std::uint16_t>(FTableState.TableFailureFlags | 1u);
  } else {
    FTableState.TableFailureFlags = static_cast<std::uint16_t>(FTableState.TableFailureFlags & ~1u);
  }
}

// ---------------------------------------------------------------------------
// Names, locks, layout

void TKVTTableData::SetTableName(std::u16string_view Value) {
  // The name and its CRC are set together so that lookups by CRC match the stored name; true asks
  // for the case-insensitive form.
  FTableName.assign(Value);
  FTableNameCRC = CalcNameCRC(Value, true);
}

// Lock wrapper: read or write chosen at run time and given back by the
// matching Unlock call, which the thread-safety analysis cannot follow.
void TKVTTableData::LockTableData(bool WriteMode) KVT_NO_THREAD_SAFETY_ANALYSIS {
  FThreadSync->Lock(WriteMode);
}
void TKVTTableData::UnlockTableData() KVT_NO_THREAD_SAFETY_ANALYSIS { FThreadSync->Unlock(); }
void TKVTTableData::LockCursorList(bool WriteMode) KVT_NO_THREAD_SAFETY_ANALYSIS {
  FCursorListThreadSync->Lock(WriteMode);
}
void TKVTTableData::UnlockCursorList() KVT_NO_THREAD_SAFETY_ANALYSIS {
  FCursorListThreadSync->Unlock();
}

namespace {

// The definitions of a table without a field manager: none.
const TKVTFieldDefs& no_field_defs() {
  // A function-local static is built once on first use, and the reference stays valid for the
  // whole program, so callers can keep it.
  static const TKVTFieldDefs kNoFields;
  return kNoFields;
}

}  // namespace

const TKVTFieldDefs& TKVTTableData::FieldDefs() const {
  // Asked once or twice per record read: the usual case comes first.
  if (FFieldManager != nullptr) [[likely]] return FFieldManager->FFieldDefs;
  return no_field_defs();
}

// The buffer ends where the last field ends. This holds because RecalcFieldOffsets lays the fields
// out in definition order. Example: last offset 40 plus 8 bytes gives 48.
std::int32_t TKVTTableData::CalcRecordBufferSize() const {
  const TKVTFieldDefs& defs = FieldDefs();
  if (defs.Count() == 0) {
    RaiseKVTError(kErrNoFieldsSpecified, u"Error creating table - no fields were specified");
  }
  const TKVTFieldDef* last = defs.GetDef(defs.Count() - 1);
  return last->FMemoryOffset + last->FMemoryDataSize;
}

void TKVTTableData::InitCursorRecordSize(TKVTCursor& Cursor) {
  // The size is computed first so that a table without fields raises 10131 before GetDef(0) is
  // read on an empty set.
  const std::int32_t size = CalcRecordBufferSize();
  Cursor.FFieldValuesOffset = FieldDefs().GetDef(0)->FMemoryOffset;
  Cursor.FRecordSize = size;
}

std::int64_t TKVTTableData::InternalGetRecordCount() {
  return FRecordManager != nullptr ? FRecordManager->GetRecordCount() : 0;
}

// ---------------------------------------------------------------------------
// Managers

void TKVTTableData::AssignNewObjectIds(TKVTMetaObjectDefs& Defs) {
  // The ids are written into the caller's definitions in order, so the caller sees them and any
  // copy made afterwards carries them.
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    Defs.GetDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
  }
}

void TKVTTableData::CreateSequenceManager() {
  FSequenceManager.reset();
  // The old manager is destroyed before the new one is built, so two sequence managers never exist
  // at once.
  FSequenceManager = std::make_unique<TKVTBaseSequenceManager>(FDatabaseData);
}

void TKVTTableData::CreateFieldManager(TKVTFieldDefs& FieldDefs) {
  FFieldManager.reset();
  // The field manager receives the sequence manager present at this moment, which may be null.
  FFieldManager = std::make_unique<TKVTBaseFieldManager>(this, FSequenceManager.get());
  // Ids go into the caller's FieldDefs before Assign, so the manager's copy and the caller's
  // collection share the same ids.
  AssignNewObjectIds(FieldDefs);
  FFieldManager->FFieldDefs.Assign(FieldDefs);
  // Offsets are recomputed on the copy. CalcRecordBufferSize and InitCursorRecordSize read them
  // from there.
  FFieldManager->FFieldDefs.RecalcFieldOffsets();
  FBLOBFieldsPresent = false;
  const TKVTFieldDefs& defs = FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTFieldDef* f = defs.GetDef(i);
    if (!IsBlobBaseFieldType(f->FBaseFieldType)) continue;
    FBLOBFieldsPresent = true;
    // Only the first BLOB field with block size 0 is named. By then the manager is replaced and
    // FBLOBFieldsPresent is true, and later fields are not checked.
    if (f->FBLOBBlockSize == 0) {
      RaiseKVTError(kErrBlobBlockSizeZero, u"BLOB block size should be > 0 for field %s",
                    {f->Name()});
    }
  }
}

void TKVTTableData::CreateIndexManager(TKVTIndexDefs& IndexDefs) {
  FIndexManager.reset();
  // Ids are assigned before the manager is built, so CreateIndexDefs copies definitions that
  // already carry their ids.
  AssignNewObjectIds(IndexDefs);
  FIndexManager = std::make_unique<TKVTIndexManager>(this);
  FIndexManager->CreateIndexDefs(IndexDefs);
}

void TKVTTableData::CreateConstraintManager(TKVTConstraintDefs& ConstraintDefs) {
  FConstraintManager.reset();
  AssignNewObjectIds(ConstraintDefs);
  FConstraintManager = std::make_unique<TKVTBaseConstraintManager>(this);
  FConstraintManager->FConstraintDefs.Assign(ConstraintDefs);
  // Linking looks up fields and indexes by object id, so the field and index managers must exist
  // before this call. Auto names are filled in only after linking succeeds.
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

// ---------------------------------------------------------------------------
// The constraint manager's view of the table

const TKVTIndexDefs* TKVTTableData::ConstraintIndexDefs() const {
  return FIndexManager != nullptr ? &FIndexManager->FIndexDefs : nullptr;
}

std::int32_t TKVTTableData::NewConstraintObjectId() { return FDatabaseData->GetNewObjectId(); }

bool TKVTTableData::IsUniqueConstraintFailed(TKVTCursor& Cursor, std::int32_t SessionID,
                                             std::int32_t IndexID,
                                             const std::byte* NewRecordBuffer,
                                             const std::byte* OldRecordBuffer, bool ToInsert,
                                             const TKVTRecordID& /*CurrentRecordID*/) {
  // An empty table can hold no duplicate, so no index is opened and nothing is raised even when
  // the index manager is missing.
  if (InternalGetRecordCount() <= 0) return false;
  if (FIndexManager == nullptr) RaiseKVTError(kErrIndexNotFound, u"Index not found");
  // The cursor's kept share holds a kept index for the call.
  std::shared_ptr<TKVTIndex> opened;
  // A kept index is used without taking a share. Otherwise the index is opened, and `opened` keeps
  // it alive until the function returns.
  TKVTIndex* index = FIndexManager->KeptIndex(Cursor.FKeptIndexes, IndexID);
  if (index == nullptr) {
    opened = FIndexManager->OpenIndex(IndexID);
    index = opened.get();
  }
  // The index answers whether the key may go in, and the result is negated: true means the key
  // would be refused.
  return ToInsert ? !index->CanInsertRecord(SessionID, NewRecordBuffer)
                  : !index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}


namespace {

// Calls visit(index) for each unique and primary index of the table that
// no PK or UNIQUE constraint stands for (a table created with such an
// index and no key constraint, a key constraint deleted from its index, a
// temporary table), in definition order, until a visit answers true; true
// then. Nothing is allocated: the table asks this for every row it writes.
template <typename Visit>
bool any_unguarded_unique_index(const TKVTIndexManager* Indexes,
                                const TKVTBaseConstraintManager* Keys, Visit&& visit) {
  if (Indexes == nullptr) return false;
  const TKVTIndexDefs& defs = Indexes->FIndexDefs;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTIndexDef* index = defs.GetIndexDef(i);
    // Only unique and primary indexes can refuse a key, so the others are skipped before the
    // constraints are searched.
    if (!index->Unique() && !index->Primary()) continue;
    bool guarded = false;
    if (Keys != nullptr) {
      const TKVTConstraintDefs& cons = Keys->FConstraintDefs;
      for (std::int32_t k = 0; k < cons.Count() && !guarded; ++k) {
        const TKVTConstraintDef* def = cons.GetDef(k);
        if (def->ConstraintType() != ctPK && def->ConstraintType() != ctUnique) continue;
        // The cast relies on ctPK and ctUnique definitions being TKVTConstraintDefUnique. Example:
        // unique index A with id 7 and primary index B with id 9, plus a PK constraint whose
        // FIndexObjectID is 9. Only A is visited.
        guarded = static_cast<const TKVTConstraintDefUnique*>(def)->FIndexObjectID ==
                  index->ObjectID();
      }
    }
    if (!guarded && visit(*index)) return true;
  }
  return false;
}

}  // namespace

bool TKVTTableData::HasRecordChecks() const {
  // A non-empty constraint manager is enough; the index scan below runs only when it is missing or
  // empty.
  if (FConstraintManager != nullptr && !FConstraintManager->Empty()) return true;
  return any_unguarded_unique_index(FIndexManager.get(), FConstraintManager.get(),
                                    [](const TKVTIndexDef&) { return true; });
}

void TKVTTableData::CheckConstraints(TKVTCursor& Cursor, std::int32_t SessionID,
                                     const std::byte* NewRecordBuffer,
                                     const std::byte* OldRecordBuffer, bool ToInsert,
                                     const TKVTRecordID& CurrentRecordID, bool SkipFKCheck) {
  if (FConstraintManager != nullptr && !FConstraintManager->Empty()) {
    // Constraint checks go first, so a constraint violation is raised before any index duplicate
    // is looked for.
    FConstraintManager->CheckConstraints(Cursor, SessionID, NewRecordBuffer, OldRecordBuffer,
                                         ToInsert, CurrentRecordID, SkipFKCheck);
  }
  // A unique index refuses a duplicate key whether or not a constraint
  // names it; NULL key parts compare equal here as they do for UNIQUE.
  any_unguarded_unique_index(
      FIndexManager.get(), FConstraintManager.get(), [&](const TKVTIndexDef& index) {
        if (IsUniqueConstraintFailed(Cursor, SessionID, index.ObjectID(), NewRecordBuffer,
                                     OldRecordBuffer, ToInsert, CurrentRecordID)) {
          RaiseKVTError(kErrUniqueConstraintDuplicate,
                        u"Constraint unique '%s' violated. Duplicate found.", {index.Name()});
        }
        // The visitor answers false, so every unguarded index is checked. The walk ends only when
        // one of them raises.
        return false;
      });
}

void TKVTTableData::CreateAutoincSequences() {
  // Without either manager no sequences are made and no field is linked.
  if (FFieldManager == nullptr || FSequenceManager == nullptr) return;
  TKVTFieldDefs& defs = FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    TKVTFieldDef* f = defs.GetDef(i);
    if (!f->IsAutoInc()) continue;
    const std::u16string name = FSequenceManager->GenerateSequenceName(true, f->Name(), FTableName);
    const std::int32_t id = FDatabaseData->GetNewObjectId();
    TKVTSequenceDef* seq = FSequenceManager->FSequenceDefs.AddCreated();
    seq->SetName(name);
    seq->SetObjectID(id);
    seq->FDataType = f->FBaseFieldType;
    seq->FMinValue = f->FAutoincMinValue;
    seq->FMaxValue = f->FAutoincMaxValue;
    seq->FLastValue = f->FAutoincInitialValue;
    seq->FIncrement = f->FAutoincIncrement;
    // Any nonzero setting counts as cycled.
    seq->FCycled = f->FAutoincCycled != 0;
    // The field keeps the sequence's object id. SaveSequencesToStream later finds the sequence
    // through this id.
    f->FSequenceDefObjectId = seq->ObjectID();
  }
}

// Sequence block of the most-updated data, little-endian:
//  order size     field    meaning                                  bad value
//  1     4        N        Int32: autoincrement fields of the table  negative, or more than
//                                                                     the bytes left hold: 10218
//  2     N items  sequences TKVTSequenceDef stream form, in field order
//                          (each field has a sequence of its own)
void TKVTTableData::SaveSequencesToStream(TKVTStream& Stream) {
  // The sequences are collected before anything is written. A missing sequence therefore raises
  // 20303 with the stream untouched.
  std::vector<const TKVTSequenceDef*> sequences;
  std::set<std::int32_t> written;
  std::int32_t count = 0;
  const TKVTFieldDefs& defs = FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTFieldDef* f = defs.GetDef(i);
    if (!f->IsAutoInc()) continue;
    ++count;
    // A sequence id already listed is not added again.
    if (!written.insert(f->FSequenceDefObjectId).second) continue;
    const TKVTMetaObjectDef* seq =
        FSequenceManager != nullptr
            ? FSequenceManager->FSequenceDefs.GetDefByObjectId(f->FSequenceDefObjectId)
            : nullptr;
    if (seq == nullptr) RaiseNilPointer(kErrAutoincSequenceMissing);
    sequences.push_back(static_cast<const TKVTSequenceDef*>(seq));
  }
  save_le_to_stream<std::int32_t>(count, Stream, kErrSequenceBlockWrite);
  for (const TKVTSequenceDef* seq : sequences) seq->SaveToStream(Stream);
}

void TKVTTableData::LoadSequencesFromStream(TKVTStream& Stream) {
  // Loading into a table without a sequence manager creates one first.
  if (FSequenceManager == nullptr) CreateSequenceManager();
  kvt::LoadSequencesFromStream(FSequenceManager->FSequenceDefs, Stream);
}

// ---------------------------------------------------------------------------
// Cursors

void TKVTTableData::CreateRecordCaches() {
  // CalcRecordBufferSize raises 10131 for a table without fields, and then the flag stays false.
  FRecordBufferCache = std::make_unique<TKVTRecordBufferCache>(CalcRecordBufferSize());
  FRecordCachesExist = true;
}

void TKVTTableData::FreeRecordCaches() {
  FRecordBufferCache.reset();
  FRecordCachesExist = false;
}

void TKVTTableData::OpenTable(TKVTCursor& Cursor) {
  WriteLockGuard lock(cursor_list_lock());
  // The cursor joins the list before the caches are made and before it reads the table
  // definitions, all under the same write lock.
  FCursorList.push_back(&Cursor);
  if (!FRecordCachesExist) CreateRecordCaches();
  Cursor.FIsOpen = true;
  Cursor.UpdateTableDefinitions();
  Cursor.FComment = FComment;
}

void TKVTTableData::CloseTable(TKVTCursor& Cursor) {
  WriteLockGuard lock(cursor_list_lock());
  // A cursor that is not in the list is tolerated; the rest of the close still runs.
  const auto it = std::find(FCursorList.begin(), FCursorList.end(), &Cursor);
  if (it != FCursorList.end()) FCursorList.erase(it);
  // The cursor is already out of the list when this raises, so a retry would not find it there.
  if (Cursor.FSession == nullptr) RaiseNilPointer(kErrCloseTableNoSession);
  const std::int32_t session = Cursor.FSession->FSessionID;
  bool session_still_open = false;
  bool other_exclusive = false;
  // The loop looks for cursors of the same session, which keep that session's index cache. It also
  // looks for exclusive cursors of other sessions; exclusive cursors of the same session are
  // ignored. Cursors without a session count for neither.
  for (const TKVTCursor* c : FCursorList) {
    if (c->FSession == nullptr) continue;
    if (c->FSession->FSessionID == session) {
      session_still_open = true;
    } else if (c->FExclusive) {
      other_exclusive = true;
    }
  }
  if (FIndexManager != nullptr && FIndexManager->FIndexDefs.Count() > 0 && !session_still_open) {
    // A session's cached index positions are dropped only when its last cursor on this table
    // closes.
    FIndexManager->ClearIndexCache(session);
  }
  // Example: session 1 closes its exclusive cursor while session 2 holds only shared cursors.
  // FExclusive becomes false.
  FExclusive = other_exclusive;
  if (FCursorList.empty() && FRecordCachesExist) FreeRecordCaches();
}

bool TKVTTableData::CheckCannotOpenExclusive(TKVTCursor* Cursor) {
  // Only an exclusive open can be refused; a null cursor is never refused.
  if (Cursor == nullptr || !Cursor->FExclusive) return false;
  ReadLockGuard lock(cursor_list_lock());
  if (Cursor->FSession == nullptr) return false;
  for (const TKVTCursor* c : FCursorList) {
    // Any cursor of another session blocks the open. Cursors of the same session and cursors
    // without a session do not.
    if (c->FSession != nullptr && c->FSession->FSessionID != Cursor->FSession->FSessionID) {
      return true;
    }
  }
  return false;
}

std::vector<TKVTCursor*> TKVTTableData::CursorList() {
  ReadLockGuard lock(cursor_list_lock());
  // The list is returned as a copy, so callers can walk it after the read lock is released.
  return FCursorList;
}

void TKVTTableData::LoadTableFromStream(TKVTCursor& /*Cursor*/, TKVTStream& /*Stream*/) {
  // Any cursor in the list blocks the load. The base class does nothing further.
  if (!CursorList().empty()) {
    RaiseKVTError(kErrLoadTableOpen, u"Cannot load table '%s'. Table is open by another dataset",
                  {FTableName});
  }
}

void TKVTTableData::SaveTableToStream(TKVTStream& /*Stream*/,
                                      TKVTCompressionAlgorithm /*CompressionAlgorithm*/,
                                      std::uint8_t /*CompressionMode*/,
                                      std::int32_t /*BlockSize*/, bool SkipCheckIsTableOpened) {
  if (!SkipCheckIsTableOpened && !CursorList().empty()) {
    RaiseKVTError(kErrSaveTableOpen, u"Cannot save table '%s'. Table is open by another dataset",
                  {FTableName});
  }
}

// ---------------------------------------------------------------------------
// Page operations

TKVTTableCache& TKVTTableData::cache() const {
  // Every page operation below goes through here, so a table without cache raises
  // kErrTableHasNoCache rather than dereferencing null.
  if (FCache == nullptr) RaiseNilPointer(kErrTableHasNoCache);
  return *FCache;
}

TKVTPage* TKVTTableData::AddPage(std::int32_t SessionID, TKVTDBStateType StateType,
                                 std::uint32_t State, bool DoNotUse) {
  return cache().AddPage(SessionID, StateType, State, DoNotUse);
}

void TKVTTableData::RemovePage(std::int32_t SessionID, std::int32_t PageNo,
                               TKVTDBStateType StateType, std::uint32_t State) {
  cache().RemovePage(SessionID, PageNo, StateType, State);
}

void TKVTTableData::AddPages(TKVTPageArray& Pages, std::int32_t NumPagesToAdd,
                             bool ConsecutiveOrder, std::int32_t SessionID,
                             TKVTDBStateType StateType, std::uint32_t State, bool DoNotUse) {
  cache().AddPages(Pages, NumPagesToAdd, ConsecutiveOrder, SessionID, StateType, State, DoNotUse);
}

void TKVTTableData::RemovePages(const TKVTPageArray& Pages, std::int32_t SessionID,
                                TKVTDBStateType StateType, std::uint32_t State,
                                std::int32_t NumPagesFromEnd) {
  cache().RemovePages(Pages, SessionID, StateType, State, NumPagesFromEnd);
}

TKVTPage* TKVTTableData::GetPage(std::int32_t SessionID, std::int32_t PageNo,
                                 TKVTDBStateType StateType, std::uint32_t State, bool ReadPage,
                                 bool UpdatePage, bool MakeCopy) {
  return cache().GetPage(SessionID, PageNo, StateType, State, ReadPage, UpdatePage, MakeCopy);
}

void TKVTTableData::PutPage(TKVTPage* Page) { cache().PutPage(Page); }

// This differs from PutPage only in the false second argument passed to the cache's PutPage.
void TKVTTableData::PutKeptPage(TKVTPage* Page) { cache().PutPage(Page, false); }

std::uint64_t TKVTTableData::PageReadEpoch() const {
  // Unlike the other page operations, this answers 0 instead of raising when there is no cache.
  return FCache != nullptr ? FCache->ReadEpoch() : 0;
}

void TKVTTableData::UpdatePage(std::int32_t SessionID, TKVTPage* Page, TKVTDBStateType StateType,
                               std::uint32_t State, bool MakeCopy) {
  cache().UpdatePage(SessionID, Page, StateType, State, MakeCopy);
}

void TKVTTableData::ApplyChanges(std::uint32_t State1, TKVTDBStateType StateType2,
                                 std::uint32_t State2) {
  cache().ApplyChanges(State1, StateType2, State2);
}

// CancelChanges, like ApplyChanges, raises kErrTableHasNoCache when there is no cache.
void TKVTTableData::CancelChanges() { cache().CancelChanges(); }

}  // namespace kvt
