#include "engine/tables/KVTMemoryTableData.h"

#include <cstring>
#include <exception>
#include <type_traits>

#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTPage.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTMemoryDatabaseData.h"
#include "engine/tables/table_data_internal.h"

namespace kvt {

namespace {
std::int32_t memory_sid_of(const TKVTCursor& Cursor) {
  return Cursor.FSession != nullptr ? Cursor.FSession->FSessionID : -1;
}
}  // namespace

// The table's record manager: each row change goes through the undo log.
class TKVTMemoryTableData::LoggingRecordManager final : public TKVTMemoryRecordManager {
 public:
  LoggingRecordManager(MemoryUndoLog& Log, const TKVTFieldDefs& FieldDefs, std::int32_t Size,
                       std::int32_t AllocBy)
      : TKVTMemoryRecordManager(FieldDefs, Size, AllocBy, &Log), log_(Log) {}
  bool AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t SessionID) override {
    return log_.add(RecordBuffer, RecordID, SessionID);
  }
  bool UpdateRecord(std::byte* RecordBuffer, const TKVTRecordID& RecordID,
                    std::int32_t SessionID) override {
    return log_.update(RecordBuffer, RecordID, SessionID);
  }
  bool DeleteRecord(TKVTRecordID& RecordID, std::int32_t SessionID) override {
    return log_.remove(RecordID, SessionID);
  }

 private:
  MemoryUndoLog& log_;
};

// The table's index page store. The plain memory store lends its slot
// buffers to page objects, so an index change would land in the store at
// once and a cancelled change could not be taken back. Here every page
// object works on its own copy, written back to the slot only when the
// table cache applies its changes; cancelling then leaves the slots as they
// were.
class TKVTMemoryTableData::PageStore final : public TKVTMemoryPageManager {
 public:
  void InitPage(TKVTPage* aPage) override {
    const std::byte* slot = slot_buffer(aPage->PageNo());
    if (slot == nullptr) {
      TKVTMemoryPageManager::InitPage(aPage);
      return;
    }
    aPage->AllocPageBuffer();
    std::memcpy(aPage->PageBuffer(), slot, kPageSize);
  }
};

TKVTMemoryTableData::TKVTMemoryTableData(TKVTDatabaseData* aDatabaseData,
                                         std::int32_t AllocRecordsBy)
    : TKVTAdvancedTableData(aDatabaseData, nullptr),  // its own store and cache, below
      FAllocRecordsBy(AllocRecordsBy),
      FPageManager(std::make_unique<PageStore>()) {
  FCache = std::make_unique<TKVTTableCache>(FPageManager.get(), nullptr);
  FInMemory = true;
  FTemporary = false;
  CreateLockManager();
  FTableState.LastModificationDate = Now();
}

double TKVTMemoryTableData::Now() const {
  if (const auto* memory = dynamic_cast<const TKVTMemoryDatabaseData*>(FDatabaseData)) {
    return memory->Now();
  }
  return TKVTTableData::Now();
}

TKVTMemoryTableData::~TKVTMemoryTableData() {
  // Changes still logged are the rows' now; their released blocks go.
  undo_.discard_to(0);
  if (auto* rows = MemoryRecordManager()) {
    rows->SetBlobBlockSink(nullptr);
    rows->release_blob_values();  // frees them (no sink)
  }
  undo_.attach(nullptr, nullptr);
  FRecordManager.reset();
  FIndexManager.reset();
  FCache.reset();  // before the page store it works on
}

void TKVTMemoryTableData::CreateRecordManager() {
  WriteLockGuard hold(undo_sync_);
  undo_.attach(nullptr, nullptr);
  FRecordManager.reset();
  auto rows = std::make_unique<LoggingRecordManager>(undo_, FieldDefs(), CalcRecordBufferSize(),
                                                     FAllocRecordsBy);
  undo_.attach(rows.get(), &FieldDefs());
  FRecordManager = std::move(rows);
}

void TKVTMemoryTableData::CreateTable(TKVTCursor& Cursor, TKVTFieldDefs& FieldDefs,
                                      TKVTIndexDefs& IndexDefs,
                                      TKVTConstraintDefs& ConstraintDefs) {
  if (FieldDefs.GetCount() == 0) {
    RaiseKVTError(kErrCreateMemoryTableNoFields,
                  u"Error creating table - no fields were specified");
  }
  SetTableName(Cursor.FTableName);
  CheckFieldDefs(FieldDefs);
  CheckIndexDefs(IndexDefs);
  CheckConstraintDefs(ConstraintDefs);
  CreateSequenceManager();
  CreateFieldManager(FieldDefs);
  CreateIndexManager(IndexDefs);
  CreateConstraintManager(ConstraintDefs);
  CreateAutoincSequences();
  CreateRecordManager();
  if (IndexManager() != nullptr && IndexManager()->FIndexDefs.Count() > 0) {
    IndexManager()->CreateAllIndexes(memory_sid_of(Cursor));
    ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
  }
  InitCursorRecordSize(Cursor);
  FComment = Cursor.FComment;
  FCreationDate = Now();
  // Each foreign key registers its action in its referenced table.
  if (ConstraintDefs.ForeignKeysExists()) LinkForeignKeys(Cursor);
}

template <typename Op>
auto TKVTMemoryTableData::guarded(TKVTBaseSession* Session, Op&& op) {
  WriteLockGuard hold(undo_sync_);
  const bool outer = depth_ == 0 && !(Session != nullptr && Session->GetInTransaction());
  const std::size_t mark = undo_.size();
  ++depth_;
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{depth_};
  try {
    if constexpr (std::is_void_v<decltype(op())>) {
      op();
      if (outer) undo_.discard_to(mark);
    } else {
      auto result = op();
      if (outer) {
        if (result) {
          undo_.discard_to(mark);
        } else {
          undo_.undo_to(mark);
        }
      }
      return result;
    }
  } catch (...) {
    // The index changes a page it got for reading before it hands the page
    // to the change set, so an operation that failed in between can leave
    // a changed page among the shared ones, which cancelling the change set
    // does not reach. The shared pages go; they are copied again from the
    // store, which holds only applied changes.
    if (FCache != nullptr) FCache->ClearAllSharedPages();
    if (outer) {
      try {
        undo_.undo_to(mark);
      } catch (...) {
        // The first error is the one the caller sees.
      }
    }
    throw;
  }
}

bool TKVTMemoryTableData::InsertRecord(TKVTCursor& Cursor) {
  return guarded(Cursor.FSession, [&] { return TKVTAdvancedTableData::InsertRecord(Cursor); });
}
bool TKVTMemoryTableData::DeleteRecord(TKVTCursor& Cursor) {
  return guarded(Cursor.FSession, [&] { return TKVTAdvancedTableData::DeleteRecord(Cursor); });
}
bool TKVTMemoryTableData::UpdateRecord(TKVTCursor& Cursor) {
  return guarded(Cursor.FSession, [&] { return TKVTAdvancedTableData::UpdateRecord(Cursor); });
}
void TKVTMemoryTableData::DeleteVisibleRecords(TKVTCursor& Cursor) {
  guarded(Cursor.FSession, [&] { TKVTAdvancedTableData::DeleteVisibleRecords(Cursor); });
}
void TKVTMemoryTableData::UpdateVisibleRecords(TKVTCursor& Cursor,
                                               const TKVTWideStringList& FieldNames,
                                               std::span<const TKVTVariant* const> FieldValues,
                                               bool SkipFKCheck) {
  guarded(Cursor.FSession, [&] {
    TKVTAdvancedTableData::UpdateVisibleRecords(Cursor, FieldNames, FieldValues, SkipFKCheck);
  });
}

void TKVTMemoryTableData::EmptyAllRecords(std::int32_t /*SessionID*/) {
  if (MemoryRecordManager() == nullptr) return;
  WriteLockGuard hold(undo_sync_);
  undo_.empty_store();
}

void TKVTMemoryTableData::EmptyTable(TKVTCursor& Cursor, bool SkipFKCheck) {
  guarded(Cursor.FSession, [&] {
    table_data_internal::cancel_changes_on_failure(*this, [&] {
      TKVTTableData::EmptyTable(Cursor, SkipFKCheck);
      EmptyAllRecords(memory_sid_of(Cursor));
      IncTableState(ltoEmpty);
      ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
    });
  });
}

template <typename Change>
void TKVTMemoryTableData::change_index(TKVTBaseSession* Session, Change&& change) {
  if (TransactionSessionID() != -1) {
    RaiseKVTError(kErrMemoryIndexInTransaction,
                  u"Cannot perform this operation inside a transaction");
  }
  guarded(Session, [&] {
    table_data_internal::cancel_changes_on_failure(*this, [&] {
      change();
      ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
    });
  });
}

void TKVTMemoryTableData::AddIndex(TKVTIndexDef& IndexDef, TKVTCursor& Cursor) {
  change_index(Cursor.FSession, [&] { TKVTAdvancedTableData::AddIndex(IndexDef, Cursor); });
}

void TKVTMemoryTableData::DeleteIndex(std::int32_t IndexID, TKVTCursor& Cursor) {
  change_index(Cursor.FSession, [&] { TKVTAdvancedTableData::DeleteIndex(IndexID, Cursor); });
}

void TKVTMemoryTableData::EmptyIndex(std::int32_t IndexID, std::int32_t SessionID) {
  change_index(nullptr, [&] { TKVTAdvancedTableData::EmptyIndex(IndexID, SessionID); });
}

void TKVTMemoryTableData::DeleteTable(TKVTBaseSession* Session, bool Cascade, bool DesignMode) {
  if (Session == nullptr) RaiseNilPointer(kErrMemoryDropNoSession);
  // A transaction keeps the tables it touched until it ends: a table freed
  // under it would be committed or rolled back after its end.
  auto* host = dynamic_cast<TableTransactionHost*>(Session);
  if (TransactionSessionID() != -1 ||
      (host != nullptr && Session->GetInTransaction() && host->IsTableDataInTransaction(this))) {
    RaiseKVTError(kErrMemoryDropInTransaction,
                  u"Cannot perform this operation inside a transaction");
  }
  const std::int32_t session_id = Session->FSessionID;
  if (!TryToLockTableX(session_id)) {
    RaiseKVTError(kErrMemoryDropNotExclusive, u"Error - table '%s' is not opened in exclusive mode",
                  {FTableName});
  }
  try {
    // Sessions of one thread share their id, so the lock alone does not
    // keep out their cursors.
    if (!DesignMode && !CursorList().empty()) {
      RaiseKVTError(kErrDeleteTableOpen,
                    u"Cannot delete table '%s'. Table is open by another dataset", {FTableName});
    }
    auto* memory = dynamic_cast<TKVTMemoryDatabaseData*>(FDatabaseData);
    if (memory == nullptr || !memory->CheckDeleteTableOrView(FTableName, Cascade)) {
      guarded(Session, [&] {
        try {
          TKVTTableData::DeleteTable(Session, Cascade, DesignMode);
          if (IndexManager() != nullptr && IndexManager()->FIndexDefs.Count() > 0) {
            IndexManager()->DropAllIndexes(session_id);
          }
          EmptyAllRecords(session_id);
          ApplyChanges(TableState(), TKVTDBStateType::dbstNone, 0);
        } catch (...) {
          try {
            CancelChanges();
          } catch (...) {
            // The first error is the one the caller sees.
          }
          throw;
        }
      });
    }
  } catch (...) {
    TryToUnlockTableX(session_id);
    throw;
  }
  TryToUnlockTableX(session_id);
}

void TKVTMemoryTableData::RenameTable(TKVTCursor& Cursor, std::u16string_view NewTableName) {
  if (DatabaseData()->TableExists(Cursor.FSession, NewTableName)) {
    RaiseKVTError(kErrRenameMemoryTableExists,
                  u"Cannot rename table '%s' to '%s' - table with such name already exists",
                  {FTableName, std::u16string(NewTableName)});
  }
  TKVTTableData::RenameTable(Cursor, NewTableName);
}

void TKVTMemoryTableData::OpenTable(TKVTCursor& Cursor) {
  SetTableName(Cursor.FTableName);
  const std::int32_t session_id = memory_sid_of(Cursor);
  const bool x = Cursor.FExclusive;
  if (x ? !TryToLockTableX(session_id) : !TryToLockTableIS(session_id)) {
    RaiseKVTError(x ? kErrMemoryLockExclusive : kErrMemoryLockShared,
                  u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d",
                  {std::u16string(x ? u"X" : u"IS"), FTableName, session_id});
  }
  try {
    TKVTAdvancedTableData::OpenTable(Cursor);
  } catch (...) {
    if (x) {
      TryToUnlockTableX(session_id);
    } else {
      TryToUnlockTableIS(session_id);
    }
    throw;
  }
  FIsTableOpened = true;
}

void TKVTMemoryTableData::CloseTable(TKVTCursor& Cursor) {
  const std::int32_t session_id = memory_sid_of(Cursor);
  if (Cursor.FExclusive) {
    TryToUnlockTableX(session_id);
  } else {
    TryToUnlockTableIS(session_id);
  }
  TKVTAdvancedTableData::CloseTable(Cursor);
  if (CursorList().empty()) FIsTableOpened = false;
  if (FCache != nullptr) FCache->ClearSharedCache();
}

TKVTRecordID TKVTMemoryTableData::GetRecordIDByBitmapRecNo(std::int64_t RecordNo) {
  return {static_cast<std::int32_t>(RecordNo), 0};
}

std::int32_t TKVTMemoryTableData::CompareRecordID(const TKVTRecordID& RecordID1,
                                                  const TKVTRecordID& RecordID2) {
  if (RecordID1.PageNo == RecordID2.PageNo) return 0;
  return RecordID1.PageNo > RecordID2.PageNo ? 1 : -1;
}

void TKVTMemoryTableData::InternalSetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) {
  if (MemoryRecordManager() == nullptr) RaiseNilPointer(kErrSetRecNoNilManager);
  const std::int64_t slot = MemoryRecordManager()->GetRecordIDByRecNo(RecNo - 1);
  if (slot == -1) return;
  Cursor.CurrentRecordID = {static_cast<std::int32_t>(slot), 0};
}

std::int64_t TKVTMemoryTableData::InternalGetRecNo(TKVTCursor& Cursor) {
  if (MemoryRecordManager() == nullptr) RaiseNilPointer(kErrGetRecNoNilManager);
  return MemoryRecordManager()->GetRecNoByRecordID(Cursor.CurrentRecordID.PageNo);
}

void TKVTMemoryTableData::Commit(std::int32_t aSessionID) {
  WriteLockGuard hold(undo_sync_);
  const bool writer = aSessionID == TransactionSessionID();
  TKVTAdvancedTableData::Commit(aSessionID);
  if (writer) undo_.discard_to(0);
}

void TKVTMemoryTableData::Rollback(std::int32_t aSessionID) {
  WriteLockGuard hold(undo_sync_);
  std::exception_ptr failure;
  if (aSessionID == TransactionSessionID()) {
    try {
      undo_.undo_to(0);
    } catch (...) {
      // The rows not put back keep the transaction's changes: the
      // transaction still ends here, and the caller learns of it.
      failure = std::current_exception();
      undo_.discard_to(0);
    }
  }
  TKVTAdvancedTableData::Rollback(aSessionID);
  if (failure) std::rethrow_exception(failure);
}

std::size_t TKVTMemoryTableData::UndoEntryCount() {
  WriteLockGuard hold(undo_sync_);
  return undo_.size();
}

}  // namespace kvt
