/*
 * Keeps a disk table's definitions and its most-updated data (sequences and the PFS map) in two
 * internal page files per table, found through the database's table list. OpenTable looks up the
 * list entry and takes an X or IS table lock. On the first cursor it loads the metadata, builds
 * the record manager, then loads the most-updated data; the last CloseTable stores any pending
 * data and drops the managers. Create, recreate, delete, empty, rename and the field, index and
 * foreign-key changes run under the table-data lock and group their page writes with
 * RunInWriteGroup. When one of these fails, pending changes are cancelled and the table state is
 * read again before the error is rethrown.
 */
#include "engine/tables/KVTDiskTableData.h"

#include <exception>
#include <type_traits>
#include <utility>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTTableLockFile.h"
#include "engine/tables/KVTDiskDatabaseData.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTLocalBLOBStream.h"
#include "engine/tables/table_data_internal.h"

namespace kvt {

namespace {


// A cursor without a session yields -1; OpenTable and CloseTable raise on a negative ID, while
// other callers pass it on unchanged.
std::int32_t session_of(const TKVTCursor& Cursor) {
  return Cursor.FSession != nullptr ? Cursor.FSession->FSessionID : -1;
}

// Runs Work under the table-data write lock.
template <typename Work>
void under_table_lock(TKVTTableData& Table, Work&& work) {
  // The guard is released when the scope ends, so an exception thrown by work still unlocks the
  // table data.
  WriteLockGuard lock(Table.table_data_lock());
  work();
}


}  // namespace

// Marks the data as disk-based and not temporary. A positive RandomSearchRetryCount option
// replaces the inherited retry count, while zero or a negative value leaves it alone. A lock
// manager is created only when none exists yet.
TKVTDiskTableData::TKVTDiskTableData(TKVTDiskDatabaseData* DiskDatabaseData,
                                     TKVTDiskPageManager* DiskPageManager)
    : TKVTAdvancedTableData(DiskDatabaseData, DiskPageManager),
      FDiskDatabaseData(DiskDatabaseData),
      FDiskPageManager(DiskPageManager) {
  FInMemory = false;
  FTemporary = false;
  if (DiskDatabaseData->FOptions.RandomSearchRetryCount > 0) {
    FRandomSearchRetryCount =
        static_cast<std::int32_t>(DiskDatabaseData->FOptions.RandomSearchRetryCount);
  }
  if (LockManager() == nullptr) CreateLockManager();
}

// Releases the record and sequence managers first, then the three file objects.
TKVTDiskTableData::~TKVTDiskTableData() {
  FRecordManager.reset();
  FSequenceManager.reset();
  free_file_objects();
}

// ---------------------------------------------------------------------------
// Helpers

TKVTPageManager* TKVTDiskTableData::GetPageManager() const { return FDiskPageManager; }

// Checked accessor: it raises a nil-pointer error instead of dereferencing a missing page manager.
TKVTDiskPageManager& TKVTDiskTableData::disk() const {
  if (FDiskPageManager == nullptr) RaiseNilPointer(kErrDiskTableNilPageManager);
  return *FDiskPageManager;
}

// Code lets each caller report its own error. The call raises both when there is no record manager
// and when the record manager is not a disk record manager.
TKVTDiskRecordManager& TKVTDiskTableData::disk_records(std::int32_t Code) const {
  auto* rm = dynamic_cast<TKVTDiskRecordManager*>(FRecordManager.get());
  if (rm == nullptr) RaiseNilPointer(Code);
  return *rm;
}

// Prefers the Unicode name. Otherwise each byte of the narrow name becomes one UTF-16 unit.
std::u16string TKVTDiskTableData::database_name() const {
  if (!FDiskDatabaseData->FDatabaseNameUnicode.empty()) {
    return FDiskDatabaseData->FDatabaseNameUnicode;
  }
  const std::string& a = FDiskDatabaseData->FDatabaseName;
  return std::u16string(a.begin(), a.end());
}

void TKVTDiskTableData::raise_in_use(std::int32_t Code) const {
  RaiseKVTError(Code, u"Error - table '%s' is in use", {FTableName});
}

void TKVTDiskTableData::raise_missing(std::int32_t Code, std::u16string_view Name) const {
  RaiseKVTError(Code, u"Table '%s' does not exist in the database file '%s'",
                {Name, database_name()});
}

void TKVTDiskTableData::raise_in_transaction(std::int32_t Code) const {
  RaiseKVTError(Code, u"Cannot perform this operation inside a transaction");
}

// The record size is where the last field ends: its disk offset plus its disk data size. For
// example, a last field at offset 40 with 8 bytes gives 48, so the last def must be the one placed
// furthest on disk. An empty field list raises.
std::int32_t TKVTDiskTableData::GetRecordSize() const {
  const TKVTFieldDefs& defs = FieldDefs();
  if (defs.Count() == 0) {
    RaiseKVTError(kErrDiskRecordSizeNoFields, u"Error creating table - no fields were specified");
  }
  const TKVTFieldDef& last = *defs.GetDef(defs.Count() - 1);
  return last.FDiskOffset + last.FDiskDataSize;
}

// While FEntryRemoved is set (DeleteTable, after the catalogue entry is gone), the list holds no
// state slot, so the cached FTableState is returned; SaveTableState skips the write in the same
// case.
TKVTTableState TKVTDiskTableData::LoadTableState() {
  if (FEntryRemoved) return FTableState;
  return FDiskDatabaseData->TableList().LoadTableState(FTableItem);
}

void TKVTDiskTableData::SaveTableState() {
  if (FEntryRemoved) return;
  FDiskDatabaseData->TableList().SaveTableState(FTableItem, FTableState);
}

// The old manager is destroyed before the new one is built. GetRecordSize raises when the field
// list is empty, so the field defs must be in place first.
void TKVTDiskTableData::CreateRecordManager() {
  FRecordManager.reset();
  FRecordManager = std::make_unique<TKVTDiskRecordManager>(CalcRecordBufferSize(),
                                                           GetRecordSize(), this);
}

// Both files are keyed by FTableItem.TableID, which must already be set. create_new_table sets it
// from GetNewTableID just before calling this. The call first frees all three file objects, the
// lock file included.
void TKVTDiskTableData::new_file_objects() {
  free_file_objects();
  TKVTDiskPageManager* pm = &disk();
  FTableMetaDataFile = std::make_unique<TKVTInternalDBFile>(
      pm, KVTPageTypeIDTableMetadata, FTableItem.TableID, false, false, Cache());
  FTableMostUpdatedFile = std::make_unique<TKVTInternalDBFile>(
      pm, KVTPageTypeIDTableMostUpdated, FTableItem.TableID, false, false, Cache());
}

// noexcept because the destructor and the failure paths call it; resetting an empty pointer does
// nothing.
void TKVTDiskTableData::free_file_objects() noexcept {
  FTableMetaDataFile.reset();
  FTableMostUpdatedFile.reset();
  FTableLockFile.reset();
}

// ---------------------------------------------------------------------------
// Metadata and most-updated data

void TKVTDiskTableData::SaveMetaData(std::int32_t SessionID) {
  // The stream holds field defs, then index defs, then constraint defs, the order in which
  // OpenTableFiles reads them back. A missing manager is written as empty defs so that the
  // sections after it stay in place. The size is set to 0 first so that no old bytes trail the new
  // data.
  if (!FTableMetaDataFile || !FFieldManager) RaiseNilPointer(kErrSaveMetaDataNil);
  TKVTMemoryStream& s = *FTableMetaDataFile->DataStream();
  s.SetSize(0);
  // Stamps the database header's engine version before the field defs are serialized.
  FFieldManager->EngineVersion = disk().DBHeader().Version;
  FFieldManager->SaveToStream(s);
  if (FIndexManager) {
    FIndexManager->SaveToStream(s);
  } else {
    TKVTIndexDefs none;
    none.SaveToStream(s);
  }
  if (FConstraintManager) {
    FConstraintManager->SaveToStream(s);
  } else {
    TKVTConstraintDefs none;
    none.SaveToStream(s);
  }
  FTableMetaDataFile->WriteFile(SessionID, TKVTDBStateType::dbstTableMetaData,
                                FTableState.TableState);
}

// A table that is not open has nothing loaded, so the call returns without writing.
void TKVTDiskTableData::SaveMostUpdatedData(std::int32_t SessionID) {
  if (!FTableMostUpdatedFile || !FRecordManager) return;  // not open: nothing loaded to save
  TKVTMemoryStream& s = *FTableMostUpdatedFile->DataStream();
  s.SetSize(0);
  // Sequences first, then the PFS map: LoadMostUpdatedData reads them in that order.
  SaveSequencesToStream(s);
  disk_records(kErrMostUpdatedNilRecords).SaveTablePFSMapToStream(s);
  FTableMostUpdatedFile->WriteFile(SessionID, TKVTDBStateType::dbstTableMostUpdatedData,
                                   FTableState.TableState);
}

// A table that is not open only runs the base load. An open one reads the file, rewinds its stream
// and fills the sequences and the PFS map before the base load runs.
void TKVTDiskTableData::LoadMostUpdatedData(std::int32_t SessionID) {
  if (!FTableMostUpdatedFile || !FRecordManager) {
    TKVTAdvancedTableData::LoadMostUpdatedData(SessionID);
    return;
  }
  // The transaction writer's version in memory may be newer than its
  // change set's: stored first, or the load below would drop it. (LockTable
  // stores it before taking FLockSync, so this never runs under that lock.)
  SaveMostUpdatedDataIfPending();
  FTableMostUpdatedFile->ReadFile(SessionID, TKVTDBStateType::dbstTableMostUpdatedData,
                                  FTableState.TableState);
  TKVTMemoryStream& s = *FTableMostUpdatedFile->DataStream();
  // ReadFile leaves the position unknown, so the stream is rewound to read from the start.
  s.SetPosition(0);
  LoadSequencesFromStream(s);
  disk_records(kErrMostUpdatedNilRecords).LoadTablePFSMapFromStream(s);
  TKVTAdvancedTableData::LoadMostUpdatedData(SessionID);
}

// ---------------------------------------------------------------------------
// Opening and closing the files

void TKVTDiskTableData::OpenTableFiles(std::int32_t SessionID) {
  // Outside a transaction (negative TransactionSessionID) the cache pulls pages from its parent;
  // CloseTableFiles and CreateTable export them back.
  Cache()->SetTableID(FTableItem.TableID);
  if (TransactionSessionID() < 0) Cache()->ImportPagesFromParent();
  // Missing constraint, sequence and field managers are created empty so that the loads below have
  // targets. The index manager is always new.
  if (!FConstraintManager) {
    TKVTConstraintDefs none;
    CreateConstraintManager(none);
  }
  if (!FSequenceManager) CreateSequenceManager();
  if (!FFieldManager) {
    TKVTFieldDefs none;
    CreateFieldManager(none);
  }
  FIndexManager = std::make_unique<TKVTIndexManager>(this);
  new_file_objects();
  // The state comes first because the metadata read is checked against TableMetaDataState.
  FTableState = LoadTableState();

  // The files start at the page numbers stored in the table-list entry, so FTableItem must hold
  // the current entry.
  FTableMetaDataFile->OpenFile(FTableItem.MetaDataFilePageNo);
  FTableMetaDataFile->ReadFile(SessionID, TKVTDBStateType::dbstTableMetaData,
                               FTableState.TableMetaDataState);
  TKVTMemoryStream& s = *FTableMetaDataFile->DataStream();
  s.SetPosition(0);
  FFieldManager->EngineVersion = disk().DBHeader().Version;
  FFieldManager->LoadFromStream(s);
  // Offsets are recalculated from the loaded defs. GetRecordSize depends on them, and
  // CreateRecordManager below calls it.
  FFieldManager->FFieldDefs.RecalcFieldOffsets();
  FIndexManager->LoadFromStream(s);
  FConstraintManager->LoadFromStream(s);
  // Set to true if at least one field has a BLOB base type, and false when no field does.
  FBLOBFieldsPresent = false;
  const TKVTFieldDefs& defs = FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (IsBlobBaseFieldType(defs.GetDef(i)->FBaseFieldType)) FBLOBFieldsPresent = true;
  }
  // The record manager must exist before the most-updated data loads, because that load fills its
  // PFS map through disk_records.
  CreateRecordManager();
  FTableMostUpdatedFile->OpenFile(FTableItem.MostUpdatedDataFilePageNo);
  // The state is read again right before the most-updated data, whose read is checked against
  // TableState.
  FTableState = LoadTableState();
  LoadMostUpdatedData(SessionID);
  // Set only after every step succeeded; a throw above leaves the table marked as closed.
  FIsTableOpened = true;
}

// Drops every manager but keeps the file objects, which free_file_objects releases. DeleteTable
// relies on this to delete the files after closing. Errors from exporting the cache pages are
// swallowed because the function is noexcept.
void TKVTDiskTableData::CloseTableFiles() noexcept {
  FRecordManager.reset();
  FSequenceManager.reset();
  FIndexManager.reset();
  FConstraintManager.reset();
  FFieldManager.reset();
  FIsTableOpened = false;
  if (TransactionSessionID() < 0 && Cache() != nullptr) {
    try {
      Cache()->ExportPagesToParent();
    } catch (...) {
      // The pages stay in this cache; the next open imports what it needs.
    }
  }
}

// Used when the last cursor closes. The pending most-updated data is stored first; the files are
// closed only if that succeeds.
void TKVTDiskTableData::close_files_keeping_pending() {
  try {
    SaveMostUpdatedDataIfPending();
  } catch (...) {
    // The files stay open, as if a cursor still used them, so the
    // transaction's most-updated data stays in memory for its commit to
    // store; the close itself succeeds.
    return;
  }
  CloseTableFiles();
}

// The first open reads the list entry under the tables-list lock. Every open then takes an X lock
// for an exclusive cursor or an IS lock otherwise. The cursor is registered under the cursor-list
// lock, opening the files first if needed. A failure is captured and handled after the cursor-list
// lock is left: the files are closed if no cursor remains, the table lock just taken is released,
// and the error is rethrown.
void TKVTDiskTableData::OpenTable(TKVTCursor& Cursor) {
  under_table_lock(*this, [&] {
    const std::int32_t session = session_of(Cursor);
    if (session < 0)
      RaiseKVTError(kErrOpenTableSession, u"Error - invalid session ID = %d", {session});
    if (!FIsTableOpened) {
      // File objects left from an earlier open are freed before the entry is read again.
      free_file_objects();
      {
        TKVTDiskDatabaseData::TableListLock table_list(
            *FDiskDatabaseData, false, kErrOpenTableListLock, kErrOpenTableListUnlock);
        TKVTTableListFile& list = FDiskDatabaseData->TableList();
        list.Load();
        std::u16string comment;
        // Looked up by name CRC and name; a missing entry raises the "does not exist" error naming
        // the database file.
        if (!list.GetTableItemIfExists(CalcNameCRC(Cursor.FTableName, true), Cursor.FTableName,
                                       FTableItem, comment)) {
          raise_missing(kErrOpenTableMissing, Cursor.FTableName);
        }
        FComment = comment;
        FCreationDate = FTableItem.CreationDate;
        // The tables-list lock is released here, before the database-data lock is taken for the
        // name.
        table_list.Release();
      }
      // Other threads look table data up by name under the database-data
      // lock: a new spelling is written under it too (the CRC stays).
      if (TableName() != Cursor.FTableName) {
        WriteLockGuard names(FDiskDatabaseData->database_data_lock());
        SetTableName(Cursor.FTableName);
      }
    } else if (CheckCannotOpenExclusive(&Cursor)) {
      RaiseKVTError(kErrOpenTableExclusive,
                    u"Error - table '%s' is already opened in exclusive mode", {FTableName});
    }
    const bool exclusive = Cursor.FExclusive;
    // CloseTable releases the same mode, chosen again from Cursor.FExclusive, so that flag must
    // not change while the cursor is open.
    const bool locked = exclusive ? TryToLockTableX(session) : TryToLockTableIS(session);
    if (!locked) {
      RaiseKVTError(exclusive ? kErrOpenTableLockExclusive : kErrOpenTableLockShared,
                    u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d",
                    {std::u16string(exclusive ? u"X" : u"IS"), FTableName, session});
    }
    std::exception_ptr failure;
    bool none_left = false;
    {
      WriteLockGuard cursors(cursor_list_lock());
      try {
        if (!FIsTableOpened) {
          // The exclusive flag is recorded only by the open that loads the files; later cursors
          // leave it as set.
          FExclusive = exclusive;
          OpenTableFiles(session);
        }
        TKVTTableData::OpenTable(Cursor);
      } catch (...) {
        failure = std::current_exception();
        // Read while the cursor-list lock is still held, so the count matches the failed
        // registration.
        none_left = FCursorList.empty();
      }
    }
    if (failure) {
      if (none_left) CloseTableFiles();
      if (exclusive) {
        TryToUnlockTableX(session);
      } else {
        TryToUnlockTableIS(session);
      }
      std::rethrow_exception(failure);
    }
  });
}

// Only a cursor found in FCursorList is closed and unlocked; an unknown cursor returns without
// touching any lock. Removing the last cursor closes the files but keeps pending most-updated
// data. If the base close throws and no cursor remains, the files are closed before the error is
// rethrown. The table lock is released after the cursor-list lock is left.
void TKVTDiskTableData::CloseTable(TKVTCursor& Cursor) {
  if (!FIsTableOpened) return;
  bool listed = false;
  {
    WriteLockGuard cursors(cursor_list_lock());
    try {
      // Linear scan for this exact cursor object; the || stops comparing once it has been found.
      for (TKVTCursor* c : FCursorList) listed = listed || c == &Cursor;
      if (listed) {
        TKVTTableData::CloseTable(Cursor);
        if (FCursorList.empty()) close_files_keeping_pending();
      }
    } catch (...) {
      if (FCursorList.empty()) CloseTableFiles();
      throw;
    }
  }
  if (!listed) return;
  const std::int32_t session = session_of(Cursor);
  if (session < 0)
    RaiseKVTError(kErrCloseTableSession, u"Error - invalid session ID = %d", {session});
  if (Cursor.FExclusive) {
    TryToUnlockTableX(session);
  } else {
    TryToUnlockTableIS(session);
  }
}

// Unused means no cursor has the files open and no transaction still counts on this table data.
bool TKVTDiskTableData::IsUnused() { return !FIsTableOpened && TransactionCount() == 0; }

// ---------------------------------------------------------------------------
// Definition changes

void TKVTDiskTableData::cancel_and_reload() noexcept {
  try {
    CancelChanges();
  } catch (...) {
  }
  try {
    FTableState = LoadTableState();
  } catch (...) {
  }
}

// Metadata, optionally the most-updated data, the applied changes (stamped with the table state
// and the metadata state) and the table-list state form one write group. If anything fails, the
// changes are cancelled, the state is reloaded and the error is rethrown.
void TKVTDiskTableData::commit_definition_change(std::int32_t SessionID,
                                                 bool WithMostUpdatedData) {
  try {
    RunInWriteGroup(disk(), [&] {
      SaveMetaData(SessionID);
      if (WithMostUpdatedData) SaveMostUpdatedData(SessionID);
      ApplyChanges(FTableState.TableState, TKVTDBStateType::dbstTableMetaData,
                   FTableState.TableMetaDataState);
      SaveTableState();
    });
  } catch (...) {
    cancel_and_reload();
    throw;
  }
}

// Builds all managers from the new defs. The record manager follows the field manager because its
// size comes from the field defs, and the cursor's record size is set from the new record manager.
void TKVTDiskTableData::install_managers(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs,
                                         TKVTIndexDefs& IndexDefs,
                                         TKVTConstraintDefs& ConstraintDefs) {
  CreateSequenceManager();
  CreateFieldManager(FieldDefs);
  CreateIndexManager(IndexDefs);
  CreateConstraintManager(ConstraintDefs);
  CreateAutoincSequences();
  CreateRecordManager();
  InitCursorRecordSize(Cursor);
  // Each foreign key registers its action in its referenced table, which
  // stores it; the keys of this table are stored with its definitions.
  if (ConstraintDefs.ForeignKeysExists()) LinkForeignKeys(Cursor);
}

// Validates the defs and refuses while the table is open. It then creates the table, or recreates
// it if the list already holds the name. A failure cancels, reloads, closes and frees everything
// before the rethrow. On success outside a transaction, the cache's pages go to the parent.
void TKVTDiskTableData::CreateTable(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs,
                                    TKVTIndexDefs& IndexDefs,
                                    TKVTConstraintDefs& ConstraintDefs) {
  under_table_lock(*this, [&] {
    FExclusive = true;
    if (FieldDefs.Count() == 0) {
      RaiseKVTError(kErrCreateDiskTableNoFields,
                    u"Error creating table - no fields were specified");
    }
    CheckFieldDefs(FieldDefs);
    CheckIndexDefs(IndexDefs);
    CheckConstraintDefs(ConstraintDefs);
    if (FIsTableOpened) raise_in_use(kErrCreateTableInUse);
    bool exists = false;
    {
      TKVTDiskDatabaseData::TableListLock table_list(
          *FDiskDatabaseData, false, kErrCreateTableListLock, kErrCreateTableListUnlock);
      TKVTTableListFile& list = FDiskDatabaseData->TableList();
      list.Load();
      TKVTTableListItem item;
      exists = list.GetTableItemIfExists(CalcNameCRC(Cursor.FTableName, true), Cursor.FTableName,
                                         item);
      // The entry is copied only when it exists, so that recreate_table opens the existing table's
      // files.
      if (exists) FTableItem = item;
      table_list.Release();
    }
    try {
      if (exists) {
        recreate_table(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
      } else {
        create_new_table(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
      }
    } catch (...) {
      cancel_and_reload();
      CloseTableFiles();
      free_file_objects();
      throw;
    }
    if (TransactionSessionID() < 0) Cache()->ExportPagesToParent();
  });
}

// Starts from a fresh state with random state stamps and ltoCreateTable. The new table ID comes
// first, because the cache and all three file objects are keyed by it. The start pages of the
// files and the lock file are recorded in FTableItem before list.CreateTable stores the entry. The
// table is closed and its file objects freed at the end, so creating leaves it not open.
void TKVTDiskTableData::create_new_table(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs,
                                         TKVTIndexDefs& IndexDefs,
                                         TKVTConstraintDefs& ConstraintDefs) {
  const std::int32_t session = session_of(Cursor);
  FTableState = TKVTTableState{};
  FTableState.TableState = GetRandomTableState();
  FTableState.TableMetaDataState = GetRandomTableMetaDataState();
  FTableState.TableFailureFlags = 0;
  FTableState.LastTableOperation = ltoCreateTable;
  SetTableName(Cursor.FTableName);
  FComment = Cursor.FComment;
  FTableItem = TKVTTableListItem{};
  FTableItem.TableNameCRC = FTableNameCRC;
  // The table's pages (indexes, files, definitions) and its catalogue
  // entry are one write group, so a crash leaves no pages that nothing
  // owns. The tables-list lock comes before the group; the list's own
  // CreateTable checks the name again under it.
  FDiskDatabaseData->with_table_list(
      true, kErrNewTableListLock, kErrNewTableListUnlock, true, [&](TKVTTableListFile& list) {
        FTableItem.TableID = list.GetNewTableID();
        Cache()->SetTableID(FTableItem.TableID);
        new_file_objects();
        FTableLockFile = std::make_unique<TKVTTableLockFile>(&disk(), Cache(), FTableItem.TableID,
                                                             MaxWaitLockTime());
        install_managers(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
        // Indexes, both files, the lock file and the list entry are written in one group inside
        // the tables-list lock.
        RunInWriteGroup(disk(), [&] {
          FIndexManager->CreateAllIndexes(session);
          FTableMetaDataFile->CreateFile(0, session, TKVTDBStateType::dbstTableMetaData,
                                         FTableState.TableMetaDataState);
          FTableMostUpdatedFile->CreateFile(0, session, TKVTDBStateType::dbstTableMostUpdatedData,
                                            FTableState.TableState);
          FTableItem.MetaDataFilePageNo = FTableMetaDataFile->StartPageNo();
          FTableItem.MostUpdatedDataFilePageNo = FTableMostUpdatedFile->StartPageNo();
          FTableItem.LockFilePageNo = FTableLockFile->CreateFile(session, FTableState.TableState);
          FTableItem.CreationDate = Now();
          SaveMetaData(session);
          SaveMostUpdatedData(session);
          ApplyChanges(FTableState.TableState, TKVTDBStateType::dbstTableMetaData,
                       FTableState.TableMetaDataState);
          FTableState.LastModificationDate = Now();
          list.CreateTable(FTableItem, FTableState, FTableName, FComment);
          list.Save();
          list.SaveTableState(FTableItem, FTableState);
        });
      });
  CloseTableFiles();
  free_file_objects();
}

// Opens the existing files, drops the old indexes and rows, installs and saves the new
// definitions, and stamps new random state values. After closing the files, it updates the list
// entry's creation date and comment in a separate write group. If the entry is no longer in the
// list, that update is skipped without an error.
void TKVTDiskTableData::recreate_table(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs,
                                       TKVTIndexDefs& IndexDefs,
                                       TKVTConstraintDefs& ConstraintDefs) {
  const std::int32_t session = session_of(Cursor);
  OpenTableFiles(session);
  TKVTTableData::DeleteTable(Cursor.FSession, true, false);
  RunInWriteGroup(disk(), [&] {
    // The old indexes go with their pages and the rows with theirs; the new
    // definitions get fresh root pages.
    if (FIndexManager && FIndexManager->FIndexDefs.Count() > 0) {
      FIndexManager->DropAllIndexes(session);
    }
    FRecordManager->Empty(session);
    install_managers(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
    FIndexManager->CreateAllIndexes(session);
    SaveMetaData(session);
    SaveMostUpdatedData(session);
    FTableState.TableState = GetRandomTableState();
    FTableState.TableMetaDataState = GetRandomTableMetaDataState();
    FTableState.TableFailureFlags = 0;
    FTableState.LastTableOperation = ltoCreateTable;
    ApplyChanges(FTableState.TableState, TKVTDBStateType::dbstTableMetaData,
                 FTableState.TableMetaDataState);
    FTableState.LastModificationDate = Now();
    SaveTableState();
  });
  CloseTableFiles();

  FDiskDatabaseData->with_table_list(
      true, kErrRecreateTableListLock, kErrRecreateTableListUnlock, true,
      [&](TKVTTableListFile& list) {
        TKVTTableListItem item;
        std::int32_t index = -1;
        // The entry vanished while the list was unlocked: the entry is left untouched and no error
        // is raised.
        if (!list.GetTableItemIfExists(FTableNameCRC, FTableName, item, index)) return;
        FTableItem.CreationDate = Now();
        FComment = Cursor.FComment;
        RunInWriteGroup(disk(), [&] {
          list.UpdateTableItem(index, FTableItem, FComment);
          list.Save();
        });
      });
}

// Refuses while the table is open. Under the tables-list lock and one outer write group, it
// removes either the table's entry or a view of that name, raising if neither exists. For a table,
// it then frees the pages: indexes, rows, both files and the lock file. Any failure marks the list
// as not loaded, so that the next use reads it from the file.
void TKVTDiskTableData::DeleteTable(TKVTBaseSession* Session, bool Cascade, bool DesignMode) {
  under_table_lock(*this, [&] {
    FExclusive = true;
    if (FIsTableOpened) raise_in_use(kErrDeleteTableInUse);
    const std::int32_t session = Session != nullptr ? Session->FSessionID : -1;
    TKVTTableListFile& list = FDiskDatabaseData->TableList();
    TKVTDiskDatabaseData::TableListLock table_list(
        *FDiskDatabaseData, true, kErrDeleteTableListLock, kErrDeleteTableListLock);
    // The entry's removal and the freeing of the table's pages are one
    // write group: a crash leaves the table whole or gone, and no pages
    // that nothing owns. A failure rolls both back; the list is read again.
    try {
      RunInWriteGroup(disk(), [&] {
        bool is_table = false;
        TKVTTableListItem item;
        std::int32_t index = -1;
        std::u16string comment;
        {
          try {
            list.Load();
          } catch (...) {
            // A failed load may leave the in-memory list partly read, so it is marked for a reload
            // before the rethrow.
            list.SetNotLoaded(true);
            throw;
          }
          is_table = list.GetTableItemIfExists(FTableNameCRC, FTableName, item, index);
          if (is_table) {
            FTableItem = item;
            // The state slot goes with the entry: read the state first.
            FTableState = list.LoadTableState(item);
            // A drop that the table's foreign keys refuse (no CASCADE) is
            // refused before the entry goes: the table stays whole.
            if (!Cascade) {
              // The files are opened only to read the constraint defs and are closed again before
              // any raise.
              OpenTableFiles(session);
              const TKVTBaseConstraintManager* m = ConstraintManager();
              const bool keys = m != nullptr && (m->FConstraintDefs.ForeignKeysExists() ||
                                                 m->FConstraintDefs.ForeignKeysActionsExists());
              CloseTableFiles();
              if (keys) {
                RaiseKVTError(kErrDeleteTableForeignKey,
                              u"Cannot delete table '%s' - foreign key constraint(s) violated",
                              {FTableName});
              }
            }
            list.GetTableItemIfExists(FTableNameCRC, FTableName, item, comment);
            list.DeleteViewsByTable(FTableName, Cascade);
            // The X lock is held only while the entry is deleted and the list saved, and it is
            // released on both paths.
            if (!TryToLockTableX(session)) {
              RaiseKVTError(kErrDeleteTableNotExclusive,
                            u"Error - table '%s' is not opened in exclusive mode", {FTableName});
            }
            try {
              RunInWriteGroup(disk(), [&] {
                list.DeleteTable(FTableNameCRC, FTableName);
                list.Save();
              });
            } catch (...) {
              list.SetNotLoaded(true);
              TryToUnlockTableX(session);
              throw;
            }
            TryToUnlockTableX(session);
          } else {
            if (!list.ViewExists(FTableName)) raise_missing(kErrDeleteTableMissing, FTableName);
            try {
              RunInWriteGroup(disk(), [&] {
                list.DropView(FTableName, Cascade);
                list.Save();
              });
            } catch (...) {
              list.SetNotLoaded(true);
              throw;
            }
          }
        }
        if (!is_table) return;

        // The entry is gone: now the table's pages.
        FEntryRemoved = true;
        // A scope guard: FEntryRemoved is cleared on every exit from this lambda, including
        // throws.
        struct entry_flag {
          bool& flag;
          ~entry_flag() { flag = false; }
        } reset_flag{FEntryRemoved};
        // The entry is already gone, so OpenTableFiles reads the state from the cached FTableState
        // (see LoadTableState).
        OpenTableFiles(session);
        try {
          TKVTTableData::DeleteTable(Session, Cascade, DesignMode);
        } catch (...) {
          // Put the entry back in the loaded list (not saved: the file still
          // holds it after a failed save, and a reload reads the file).
          list.SetNotLoaded(true);
          CloseTableFiles();
          throw;
        }
        try {
          RunInWriteGroup(disk(), [&] {
            if (FIndexManager && FIndexManager->FIndexDefs.Count() > 0) {
              FIndexManager->DropAllIndexes(session);
            }
            FRecordManager->Empty(session);
            // CloseTableFiles drops the managers but keeps the file objects, so the DeleteFile
            // calls below still have them.
            CloseTableFiles();
            FTableMetaDataFile->DeleteFile(session, TKVTDBStateType::dbstTableMetaData,
                                           FTableState.TableMetaDataState);
            FTableMostUpdatedFile->DeleteFile(session, TKVTDBStateType::dbstTableMostUpdatedData,
                                              FTableState.TableState);
            // No lock file object is kept from the open (new_file_objects frees it), so a fresh
            // one is built for the entry's lock-file page.
            FTableLockFile = std::make_unique<TKVTTableLockFile>(&disk(), Cache(),
                                                                 FTableItem.TableID,
                                                                 MaxWaitLockTime());
            FTableLockFile->DeleteFile(FTableItem.LockFilePageNo, session, FTableState.TableState);
            ApplyChanges(FTableState.TableState, TKVTDBStateType::dbstNone, 0);
          });
        } catch (...) {
          CloseTableFiles();
          try {
            CancelChanges();
          } catch (...) {
          }
          throw;
        }
        // Runs only after the pages were freed. It clears the shared cache and then frees the file
        // objects.
        Cache()->ClearSharedCache();
        free_file_objects();
      });
    } catch (...) {
      list.SetNotLoaded(true);
      throw;
    }
    table_list.Release();
  });
}

// The checks run under the table-data lock. OpenTable is called outside that lock because it takes
// the lock itself, and it locks in the cursor's own X or IS mode. The table is refused when any
// cursor has it open, or when either the table or the cursor's session is in a transaction. A
// failed emptying is cancelled and reloaded; the cursor is then closed, any close error is
// swallowed, and the original error is rethrown.
void TKVTDiskTableData::EmptyTable(TKVTCursor& Cursor, bool SkipFKCheck) {
  (void)SkipFKCheck;  // no foreign-key actions exist before the constraint layer
  // The checks and the emptying run under the table-data lock; the table is
  // opened for the emptying and closed afterwards outside it (OpenTable
  // takes that lock itself).
  under_table_lock(*this, [&] {
    if (FIsTableOpened) raise_in_use(kErrEmptyTableInUse);
    if (TransactionSessionID() >= 0 ||
        (Cursor.FSession != nullptr && Cursor.FSession->InTransaction())) {
      raise_in_transaction(kErrEmptyTableInTransaction);
    }
  });
  const std::int32_t session = session_of(Cursor);
  OpenTable(Cursor);
  try {
    under_table_lock(*this, [&] {
      try {
        RunInWriteGroup(disk(), [&] {
          EmptyAllIndexes(session);
          FRecordManager->Empty(session);
          // The operation is recorded in the table state before the most-updated data is saved and
          // the changes are applied.
          IncTableState(ltoEmpty);
          SaveMostUpdatedData(session);
          ApplyChanges(FTableState.TableState, TKVTDBStateType::dbstNone, 0);
          SaveTableState();
        });
      } catch (...) {
        cancel_and_reload();
        throw;
      }
    });
  } catch (...) {
    try {
      CloseTable(Cursor);
    } catch (...) {
    }
    throw;
  }
  CloseTable(Cursor);
}

// Checks under the tables-list lock that the new name is free and the old entry exists, then opens
// the files. After the base rename, the old name is set back while the list entry and metadata are
// rewritten in one write group. The new name and its CRC are set only after that group succeeds.
// Any failure restores the old name and closes the files; success closes them too.
void TKVTDiskTableData::RenameTable(TKVTCursor& Cursor, std::u16string_view NewTableName) {
  under_table_lock(*this, [&] {
    FExclusive = true;
    const std::u16string old_name = FTableName;
    const std::u16string new_name(NewTableName);
    if (FIsTableOpened) raise_in_use(kErrRenameTableInUse);
    const std::int32_t session = session_of(Cursor);
    TKVTTableListFile& list = FDiskDatabaseData->TableList();
    {
      TKVTDiskDatabaseData::TableListLock table_list(
          *FDiskDatabaseData, false, kErrRenameTableListLock, kErrRenameTableListUnlock);
      list.Load();
      TKVTTableListItem item;
      if (list.TableExists(new_name)) {
        RaiseKVTError(kErrRenameDiskTableExists,
                      u"Cannot rename table '%s' to '%s' - table with such name already exists",
                      {old_name, new_name});
      }
      // Looked up under the current CRC and the old name; a missing entry raises the "does not
      // exist" error.
      if (!list.GetTableItemIfExists(FTableNameCRC, old_name, item)) {
        raise_missing(kErrRenameTableMissing, old_name);
      }
      FTableItem = item;
      OpenTableFiles(session);
      table_list.Release();
    }
    try {
      TKVTTableData::RenameTable(Cursor, new_name);
      {
        TKVTDiskDatabaseData::TableListLock table_list(
            *FDiskDatabaseData, true, kErrRenameTableRestoreLock, kErrRenameTableRestoreUnlock);
        SetTableName(old_name);
        try {
          list.Load();
          RunInWriteGroup(disk(), [&] {
            list.RenameTable(old_name, new_name);
            SaveMetaData(session);
            ApplyChanges(FTableState.TableState, TKVTDBStateType::dbstTableMetaData,
                         FTableState.TableMetaDataState);
            list.Save();
            SaveTableState();
          });
        } catch (...) {
          list.SetNotLoaded(true);
          cancel_and_reload();
          throw;
        }
        SetTableName(new_name);
        FTableItem.TableNameCRC = FTableNameCRC;
        table_list.Release();
      }
    } catch (...) {
      SetTableName(old_name);
      CloseTableFiles();
      throw;
    }
    CloseTableFiles();
  });
}

// Always raises a not-supported error.
void TKVTDiskTableData::LoadTableFromStream(TKVTCursor&, TKVTStream&) {
  RaiseNotSupportedYet(kErrLoadTableFromStreamNotSupported);
}

// Always raises a not-supported error; none of its arguments are read.
void TKVTDiskTableData::SaveTableToStream(TKVTStream&, TKVTCompressionAlgorithm, std::uint8_t,
                                          std::int32_t, bool) {
  RaiseNotSupportedYet(kErrSaveTableToStreamNotSupported);
}

// Requires the table itself to be open in exclusive mode and not in a transaction. The field list
// is rewritten by the base, and only the metadata is committed, without the most-updated data.
void TKVTDiskTableData::RenameField(TKVTCursor& Cursor, std::u16string_view FieldName,
                                    std::u16string_view NewFieldName) {
  under_table_lock(*this, [&] {
    if (!FIsTableOpened || !FExclusive) {
      RaiseKVTError(kErrRenameFieldNotExclusive,
                    u"Error - table '%s' is not opened in exclusive mode", {FTableName});
    }
    if (TransactionSessionID() >= 0) raise_in_transaction(kErrRenameFieldInTransaction);
    TKVTTableData::RenameField(Cursor, FieldName, NewFieldName);
    commit_definition_change(session_of(Cursor), false);
  });
}

// An index change: only on an exclusive cursor (NotExclusiveCode) and
// outside a transaction (InTransactionCode), made in one write group with
// the cursor list locked, cancelled and reloaded when it fails, then
// committed.
template <typename Change>
void TKVTDiskTableData::change_indexes(TKVTCursor& Cursor, std::int32_t NotExclusiveCode,
                                       std::int32_t InTransactionCode, Change&& change) {
  // This checks the cursor's exclusive flag, not the table's. The change runs with the cursor-list
  // lock held, which is released before the commit. The commit also stores the most-updated data.
  // commit_definition_change already cancels on its own failure; this outer catch covers failures
  // of the change itself.
  under_table_lock(*this, [&] {
    if (!Cursor.FExclusive) {
      RaiseKVTError(NotExclusiveCode, u"Error - table '%s' is not opened in exclusive mode",
                    {FTableName});
    }
    if (TransactionSessionID() >= 0) raise_in_transaction(InTransactionCode);
    // The index's pages and the definitions that name them are one write
    // group: a crash leaves no pages that nothing owns.
    try {
      RunInWriteGroup(disk(), [&] {
        {
          WriteLockGuard cursors(cursor_list_lock());
          change();
        }
        commit_definition_change(session_of(Cursor), true);
      });
    } catch (...) {
      cancel_and_reload();
      throw;
    }
  });
}

void TKVTDiskTableData::AddIndex(TKVTIndexDef& IndexDef, TKVTCursor& Cursor) {
  change_indexes(Cursor, kErrAddIndexNotExclusive, kErrAddIndexInTransaction,
                 [&] { TKVTTableData::AddIndex(IndexDef, Cursor); });
}

void TKVTDiskTableData::DeleteIndex(std::int32_t IndexID, TKVTCursor& Cursor) {
  change_indexes(Cursor, kErrDeleteIndexNotExclusive, kErrDeleteIndexInTransaction,
                 [&] { TKVTTableData::DeleteIndex(IndexID, Cursor); });
}

void TKVTDiskTableData::DeleteAllIndexes(TKVTCursor& Cursor) {
  if (!Cursor.FExclusive) {
    RaiseKVTError(kErrDeleteAllIndexesNotExclusive,
                  u"Error - table '%s' is not opened in exclusive mode", {FTableName});
  }
  // Each index is one committed change (the base calls DeleteIndex).
  TKVTTableData::DeleteAllIndexes(Cursor);
}

// ---------------------------------------------------------------------------
// Foreign keys

template <typename Change>
auto TKVTDiskTableData::change_foreign_keys(TKVTCursor& Cursor, Change&& change) {
  // Holds the table-data lock for the change and the commit. A table that is not open only has its
  // in-memory defs changed, with no commit.
  WriteLockGuard lock(table_data_lock());
  // Chosen at compile time: a void change returns nothing, and any other change has its result
  // returned after the commit.
  if constexpr (std::is_void_v<decltype(change())>) {
    change();
    if (FIsTableOpened) commit_definition_change(session_of(Cursor), false);
  } else {
    auto result = change();
    if (FIsTableOpened) commit_definition_change(session_of(Cursor), false);
    return result;
  }
}

void TKVTDiskTableData::AddForeignKey(TKVTCursor& Cursor,
                                      const TKVTConstraintDefForeignKey& ConstraintDef) {
  change_foreign_keys(Cursor, [&] { TKVTTableData::AddForeignKey(Cursor, ConstraintDef); });
}

TKVTConstraintDefForeignKeyAction* TKVTDiskTableData::AddForeignKeyAction(
    TKVTCursor& Cursor, const TKVTConstraintDefForeignKey& ConstraintDef,
    std::int32_t ReferencedTableObjectID, std::u16string_view TableName) {
  // The action pointer comes from the base and is returned only after the commit, if there is one,
  // succeeds.
  return change_foreign_keys(Cursor, [&] {
    return TKVTTableData::AddForeignKeyAction(Cursor, ConstraintDef, ReferencedTableObjectID,
                                              TableName);
  });
}

void TKVTDiskTableData::DeleteConstraint(TKVTCursor& Cursor, std::u16string_view Name,
                                         bool Cascade, bool FKPartialDelete) {
  change_foreign_keys(
      Cursor, [&] { TKVTTableData::DeleteConstraint(Cursor, Name, Cascade, FKPartialDelete); });
}

void TKVTDiskTableData::RenameReferenceTableName(TKVTCursor& Cursor, std::u16string_view OldName,
                                                 std::u16string_view NewName) {
  change_foreign_keys(
      Cursor, [&] { TKVTTableData::RenameReferenceTableName(Cursor, OldName, NewName); });
}

// ---------------------------------------------------------------------------
// Record numbers

std::int64_t TKVTDiskTableData::GetBitmapRecNoByRecordID(const TKVTRecordID& RecordID) {
  return disk_records(kErrRecNoNilRecords).GetBitmapRecNoByRecordID(RecordID);
}

TKVTRecordID TKVTDiskTableData::GetRecordIDByBitmapRecNo(std::int64_t RecordNo) {
  return disk_records(kErrRecordIDNilRecords).GetRecordIDByBitmapRecNo(RecordNo);
}

// Orders record IDs by page number, then by item within the page. For example, (5,2) against (5,7)
// gives -1, and (6,0) against (5,9) gives 1.
std::int32_t TKVTDiskTableData::CompareRecordID(const TKVTRecordID& RecordID1,
                                                const TKVTRecordID& RecordID2) {
  if (RecordID1.PageNo == RecordID2.PageNo && RecordID1.PageItemNo == RecordID2.PageItemNo) {
    return 0;
  }
  if (RecordID1.PageNo > RecordID2.PageNo ||
      (RecordID1.PageNo == RecordID2.PageNo && RecordID1.PageItemNo > RecordID2.PageItemNo)) {
    return 1;
  }
  return -1;
}

// A page number of -1 in the result means no record has that number in the cursor's session. That
// raises, and the cursor's current record stays as it was.
void TKVTDiskTableData::InternalSetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) {
  const TKVTRecordID id =
      disk_records(kErrRecordIDNilRecords).GetRecordIDByRecNo(RecNo, session_of(Cursor));
  if (id.PageNo == -1) {
    RaiseKVTError(kErrCannotSetRecNo, u"Error - cannot set RecNo = %d, TableName = '%s'",
                  {RecNo, FTableName});
  }
  Cursor.CurrentRecordID = id;
}

std::int64_t TKVTDiskTableData::InternalGetRecNo(TKVTCursor& Cursor) {
  return disk_records(kErrRecNoNilRecords)
      .GetRecNoByRecordID(Cursor.CurrentRecordID, session_of(Cursor));
}

// A table with no record manager has no rows to empty, so the call does nothing.
void TKVTDiskTableData::EmptyAllRecords(std::int32_t SessionID) {
  if (FRecordManager) FRecordManager->Empty(SessionID);
}

// ---------------------------------------------------------------------------
// Stored BLOB values

TKVTStream* TKVTDiskTableData::CreateStoredBLOBStream(TKVTCursor& Cursor, std::int32_t FieldNo,
                                                      TKVTBLOBOpenMode OpenMode) {
  const TKVTFieldDef& f = blob_field_def(FieldNo);
  if (f.FBLOBBlockSize <= 0)
    RaiseKVTError(kErrStoredBLOBBlockSize, u"Stream block size = 0 is not allowed");
  // The stored value's address: a record id in the slot's first 6 bytes.
  const TKVTRecordID id = LoadRecordID(Cursor.FCurrentRecordBuffer + f.FMemoryOffset);
  TKVTBLOBDescriptor d = table_data_internal::field_descriptor(f);
  // The caller (the base's InternalCreateBlobStream, under the cursor's
  // table lock) reaches here with the record current; the table-data lock
  // is held only for the item read, so nothing waits inside it.
  EngineBuffer buffer;
  TKVTDataItemHeader header;
  std::int64_t size = 0;
  {
    WriteLockGuard lock(table_data_lock());
    disk_records(kErrStoredBLOBNilData)
        .ReadDataItem(session_of(Cursor), id, size, buffer, header, false);
  }
  // A size of 0 with no buffer gives an empty stream; a positive size without a buffer raises.
  if (buffer.get() == nullptr && size > 0) RaiseNilPointer(kErrStoredBLOBNilData);
  d.NumBlocks = header.NumBlocks;
  d.UncompressedSize = header.UncompressedSize;
  auto host = std::make_unique<TKVTTemporaryStream>();
  // A short write into the host stream raises, so the value never starts with part of its data
  // missing.
  if (size > 0 && host->Write(buffer.get(), size) != size) {
    RaiseNilPointer(kErrStoredBLOBNilData);
  }
  host->SetPosition(0);
  // The value stream refers to the host object. Moving the unique_ptr into the local stream keeps
  // that object at the same address, so the reference stays valid.
  auto value = std::make_unique<TKVTCompressedBLOBStream>(*host, d, false, false);
  return new TKVTLocalBLOBStream(std::move(host), std::move(value), &Cursor, OpenMode, FieldNo);
}

}  // namespace kvt
