// KVTLocalCursor: opening and closing, the record-buffer layout, and the
// operations that change a table's definition or move a whole table into or
// out of a stream. Every one of them first takes the session's database
// data, through which the table data of FTableName is found or created.
#include <exception>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/string_helpers.h"
#include "engine/schema/index_key_search.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/memory_database_stream.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/KVTTemporaryTableData.h"

namespace kvt {

namespace {

[[noreturn]] void raise_table_not_found(std::int32_t Code, std::u16string_view TableName) {
  RaiseKVTError(Code, u"Table not found, table name = %s", {TableName});
}

[[noreturn]] void raise_in_transaction(std::int32_t Code) {
  RaiseKVTError(Code, u"Cannot perform this operation inside a transaction");
}

[[noreturn]] void raise_not_exclusive(std::int32_t Code, std::u16string_view TableName) {
  RaiseKVTError(Code, u"Error - table '%s' is not opened in exclusive mode", {TableName});
}

// What a record bitmap reads of the cursor's table data.
class TableDataBitmapSource final : public TKVTRecordBitmapTable {
 public:
  explicit TableDataBitmapSource(TKVTTableData& Table) : FTable(Table) {}
  bool InMemory() const override { return FTable.InMemory(); }
  bool Temporary() const override { return FTable.Temporary(); }
  std::int64_t InternalGetRecordCount() override { return FTable.InternalGetRecordCount(); }

 private:
  TKVTTableData& FTable;
};

// A copy of the definitions the table data may change (it gives new object
// ids; an index's RootPageNo is reset when asked), or empty ones for null.
void copy_defs(const TKVTMetaObjectDefs* Source, TKVTMetaObjectDefs& Target) {
  if (Source != nullptr) Target.Assign(*Source);
}

void reset_root_pages(TKVTIndexDefs& IndexDefs) {
  for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) IndexDefs.GetIndexDef(i)->FRootPageNo = -1;
}

std::int32_t count_of(const TKVTMetaObjectDefs* Defs) { return Defs != nullptr ? Defs->Count() : 0; }

}  // namespace

// --- helpers ------------------------------------------------------------------------

TKVTDatabaseData& TKVTLocalCursor::session_database_data() {
  auto* session = dynamic_cast<TKVTLocalSession*>(FSession);
  FDatabaseData = session != nullptr ? session->DatabaseData() : nullptr;
  if (FDatabaseData == nullptr) RaiseNilPointer(kErrCursorNoDatabaseData);
  return *FDatabaseData;
}

bool TKVTLocalCursor::in_transaction() const {
  return FSession != nullptr && FSession->GetInTransaction();
}

void TKVTLocalCursor::free_record_bitmap() noexcept {
  delete FRecordBitmap;
  FRecordBitmap = nullptr;
  FBitmapTable.reset();
}

void TKVTLocalCursor::reset_position_state() {
  FirstPosition = true;
  LastPosition = false;
  FBLOBStreams.clear();
  free_record_bitmap();
  FBitmapTable = std::make_unique<TableDataBitmapSource>(*FTableData);
  FRecordBitmap = new TKVTRecordBitmap(FBitmapTable.get());
}

void TKVTLocalCursor::release_table_data() noexcept {
  // A disk table's drop, empty and rename work on a table data of their
  // own; the memory and temporary ones stay in their database.
  TKVTTableData* table = FTableData;
  FTableData = nullptr;
  // The table data may have opened the table for this cursor while it
  // worked (a disk table's empty does); the cursor stays closed.
  FIsOpen = false;
  if (table == nullptr || memory_or_temporary() || FDatabaseData == nullptr) return;
  try {
    FDatabaseData->FreeTableDataIfUnused(table);
  } catch (...) {
    // The table data stays listed; its database data frees it later.
  }
}

void TKVTLocalCursor::refresh_index_and_constraint_defs() {
  if (FTableData == nullptr) return;
  if (FTableData->IndexManager() != nullptr) {
    FIndexDefs.Assign(FTableData->IndexManager()->FIndexDefs);
  }
  if (FTableData->ConstraintManager() != nullptr) {
    FConstraintDefs.Assign(FTableData->ConstraintManager()->FConstraintDefs);
  }
}

std::u16string TKVTLocalCursor::ReadTableNameFromStream(TKVTStream& Stream) {
  return kvt::ReadTableNameFromStream(Stream);
}

// --- definitions and layout ------------------------------------------------------------

void TKVTLocalCursor::InternalInitFieldDefs() {
  FFieldDefs.Clear();
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  if (FTableData != nullptr && FTableData->FieldManager() != nullptr) {
    FFieldDefs.Assign(FTableData->FieldManager()->FFieldDefs);
  }
  FFieldDefs.RecalcFieldOffsets();
  // FRecordSize = E + 7 (bookmark at E, its flag at E + 6), key buffer E + 6.
  set_record_layout();
  if (!FSettingProjection) {
    FVisibleFieldDefs.Assign(FFieldDefs);
    for (std::int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) {
      FVisibleFieldDefs.GetDef(i)->FFieldNoReference = i;
    }
  }
  FConstraintDefs.Clear();
  if (FTableData != nullptr && FTableData->ConstraintManager() != nullptr) {
    FConstraintDefs.Assign(FTableData->ConstraintManager()->FConstraintDefs);
  }
}

void TKVTLocalCursor::UpdateTableDefinitions() {
  if (!FIsOpen) return;
  FIndexDefs.Clear();
  if (FTableData != nullptr && FTableData->IndexManager() != nullptr) {
    FIndexDefs.Assign(FTableData->IndexManager()->FIndexDefs);
  }
  // Copies the field and constraint definitions.
  InternalInitFieldDefs();
}

bool TKVTLocalCursor::TableDefinitionsDiffer(const TKVTFieldDefs* FieldDefs,
                                             const TKVTIndexDefs* IndexDefs,
                                             const TKVTConstraintDefs* ConstraintDefs) const {
  if (FFieldDefs.Count() != count_of(FieldDefs)) return true;
  for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TKVTFieldDef* mine = FFieldDefs.GetDef(i);
    const TKVTFieldDef* given = FieldDefs->GetDef(i);
    if (mine->NameCRC() != given->NameCRC() ||
        mine->FAdvancedFieldType != given->FAdvancedFieldType ||
        mine->FFieldSize != given->FFieldSize) {
      return true;
    }
  }
  if (FIndexDefs.Count() != count_of(IndexDefs)) return true;
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    const TKVTIndexDef* mine = FIndexDefs.GetIndexDef(i);
    const TKVTIndexDef* given = IndexDefs->GetIndexDef(i);
    if (mine->NameCRC() != given->NameCRC() || mine->ColumnCount() != given->ColumnCount() ||
        mine->FIndexType != given->FIndexType || mine->FPrimary != given->FPrimary ||
        mine->FUnique != given->FUnique) {
      return true;
    }
  }
  if (FConstraintDefs.Count() != count_of(ConstraintDefs)) return true;
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TKVTConstraintDef* mine = FConstraintDefs.GetDef(i);
    const TKVTConstraintDef* given = ConstraintDefs->GetDef(i);
    if (mine->NameCRC() != given->NameCRC() || mine->ConstraintType() != given->ConstraintType()) {
      return true;
    }
  }
  return false;
}

// --- opening and closing -------------------------------------------------------------

void TKVTLocalCursor::OpenTableByFieldDefs(const TKVTFieldDefs* FieldDefs,
                                           const TKVTIndexDefs* IndexDefs,
                                           const TKVTConstraintDefs* ConstraintDefs) {
  if (FIsView || FIsOpen) return;
  TKVTDatabaseData& database = session_database_data();
  auto lifetime = database.LockTableDataLifetime();
  TKVTTableData* table = memory_or_temporary() ? database.FindTableData(*this)
                                                : database.FindOrCreateTableData(*this);
  const bool create_now = FInMemory && count_of(FieldDefs) > 0 && table == nullptr;
  // Creates the table in FTableData from copies of the definitions; a
  // failure frees the table data again.
  auto create_table = [&] {
    TKVTFieldDefs fields;
    TKVTIndexDefs indexes;
    TKVTConstraintDefs constraints;
    copy_defs(FieldDefs, fields);
    copy_defs(IndexDefs, indexes);
    copy_defs(ConstraintDefs, constraints);
    FTableData->CreateTable(*this, fields, indexes, constraints);
  };
  if (table == nullptr) {
    if (!create_now && !database.TableExists(FSession, FTableName)) {
      RaiseKVTError(kErrCursorTableDoesNotExist, u"Table '%s' does not exist", {FTableName});
    }
    FTableData = database.CreateTableData(*this);
    if (create_now) {
      try {
        create_table();
      } catch (...) {
        database.FreeTableData(FTableData);
        FTableData = nullptr;
        throw;
      }
    }
  } else {
    FTableData = table;
  }
  FTableData->OpenTable(*this);
  // At design time an empty in-memory table follows the definitions the
  // dataset was given; a table that holds records keeps its own.
  if (FInMemory && FIsDesignMode && count_of(FieldDefs) > 0 &&
      TableDefinitionsDiffer(FieldDefs, IndexDefs, ConstraintDefs) &&
      FTableData->GetRecordCount(*this, false) <= 0) {
    try {
      FTableData->CloseTable(*this);
      create_table();
      FTableData->OpenTable(*this);
    } catch (...) {
      database.FreeTableData(FTableData);
      FTableData = nullptr;
      FIsOpen = false;
      throw;
    }
  }
  reset_position_state();
  FIsOpen = true;
  FDoNotCloseTableData = false;
}

void TKVTLocalCursor::OpenTable(TKVTTableData* aTableData) {
  if (FIsView) return;
  FTableData = aTableData;
  FirstPosition = true;
  LastPosition = false;
  FIndexDefs.Clear();
  FConstraintDefs.Clear();
  refresh_index_and_constraint_defs();
  FBLOBStreams.clear();
  InternalInitFieldDefs();
  reset_position_state();
  FIsOpen = true;
  FDoNotCloseTableData = true;
}

void TKVTLocalCursor::CloseTable() {
  FTempRecordBuffer.reset();
  // The kept key-search state and the kept indexes of inserts share
  // indexes of the table data.
  FKeySearch.reset();
  FKeptIndexes.clear();
  // Closing and freeing the table data happen together against other
  // threads' opens (LockTableDataLifetime).
  std::unique_lock<std::recursive_mutex> lifetime;
  if (FTableData != nullptr && FDatabaseData != nullptr) {
    lifetime = FDatabaseData->LockTableDataLifetime();
  }
  // The cursor is closed whatever the table data answers; its first error
  // is passed on afterwards.
  std::exception_ptr failure;
  if (FTableData != nullptr) {
    // A cursor bound with OpenTable is not in the cursor list and leaves
    // the table data as it found it.
    if (!FDoNotCloseTableData) {
      try {
        FTableData->CloseTable(*this);
      } catch (...) {
        failure = std::current_exception();
      }
      if (FTemporary) {
        FTableData = nullptr;
      } else {
        try {
          if (TKVTDatabaseData* owner = FTableData->DatabaseData()) {
            owner->FreeTableDataIfUnused(FTableData);
          }
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
    }
    FTableData = nullptr;
  }
  free_record_bitmap();
  // The dataset filter is the cursor's; the SQL filter is the statement's,
  // which frees it.
  FFilterExpression = nullptr;
  filter_expression_.reset();
  FSQLFilterExpression = nullptr;
  FFieldDefs.Clear();
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FIndexDefs.Clear();
  try {
    ClearBLOBStreams(false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FBLOBStreams.clear();
  FConstraintDefs.Clear();
  FIsOpen = false;
  FDoNotCloseTableData = false;
  if (failure) std::rethrow_exception(failure);
}

// --- creating, dropping, emptying, renaming -------------------------------------------

void TKVTLocalCursor::CreateTable(const TKVTFieldDefs& FieldDefs, const TKVTIndexDefs& IndexDefs,
                                  const TKVTConstraintDefs& ConstraintDefs) {
  CloseTable();
  TKVTDatabaseData& database = session_database_data();
  if (memory_or_temporary() && database.TableExists(FSession, FTableName)) DeleteTable(false);
  TKVTTableData* table = database.FindOrCreateTableData(*this);
  if (table == nullptr) RaiseNilPointer(kErrCursorCreateNoTableData);
  TKVTFieldDefs fields;
  TKVTIndexDefs indexes;
  TKVTConstraintDefs constraints;
  fields.Assign(FieldDefs);
  indexes.Assign(IndexDefs);
  constraints.Assign(ConstraintDefs);
  reset_root_pages(indexes);
  // The cursor stays closed and keeps no pointer to the table data, which
  // its database owns and may free before the cursor is opened.
  table->CreateTable(*this, fields, indexes, constraints);
}

// The table data a drop or a field rename works on: a memory or temporary
// table's own; for a disk table (refused inside a transaction with
// InTransactionCode) a table data made for the change (MadeHere), after
// refusing with OpenCode / OpenText a table that other cursors have open,
// which the new table data would not see.
TKVTTableData* TKVTLocalCursor::table_data_for_change(std::int32_t InTransactionCode,
                                                      std::int32_t OpenCode,
                                                      std::u16string_view OpenText,
                                                      bool& MadeHere) {
  TKVTDatabaseData& database = session_database_data();
  MadeHere = false;
  if (memory_or_temporary()) return database.FindTableData(*this);
  if (in_transaction()) raise_in_transaction(InTransactionCode);
  TKVTTableData* open = database.FindTableData(*this);
  if (open != nullptr && !open->CursorList().empty()) {
    RaiseKVTError(OpenCode, OpenText, {FTableName});
  }
  MadeHere = true;
  return database.CreateTableData(*this);
}

void TKVTLocalCursor::DeleteTable(bool Cascade) {
  auto lifetime = session_database_data().LockTableDataLifetime();
  CloseTable();
  TKVTDatabaseData& database = session_database_data();
  bool made_here = false;
  TKVTTableData* table =
      table_data_for_change(kErrCursorDeleteInTransaction, kErrCursorDeleteTableOpen,
                            u"Cannot delete table '%s'. Table is open by another dataset",
                            made_here);
  if (table == nullptr) {
    if (!database.FInMemory) raise_table_not_found(kErrCursorDeleteNotFound, FTableName);
    database.DropView(FSession, FTableName, Cascade);
    return;
  }
  FTableData = table;
  try {
    table->DeleteTable(FSession, Cascade, false);
  } catch (...) {
    // A memory table that could not be dropped stays; the disk table data
    // made for the drop goes.
    FTableData = nullptr;
    if (made_here) database.FreeTableData(table);
    throw;
  }
  FTableData = nullptr;
  // A temporary table data goes with its dropped table.
  if (!FTemporary) database.FreeTableData(table);
}

bool TKVTLocalCursor::empty_by_deleting_rows() {
  if (FIsView || FTemporary) return false;
  CloseTable();
  // A missing table is left to the caller's error.
  TKVTDatabaseData& database = session_database_data();
  if (FInMemory ? database.FindTableData(*this) == nullptr
                : !database.TableExists(FSession, FTableName)) {
    return false;
  }
  OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  bool referenced = false;
  try {
    const TKVTBaseConstraintManager* m = table_data().ConstraintManager();
    if (m != nullptr) {
      const TKVTConstraintDefs& defs = m->FConstraintDefs;
      const std::u16string own = WideUpperCaseText(FTableName);
      for (std::int32_t i = 0; i < defs.Count() && !referenced; ++i) {
        const TKVTConstraintDef* def = defs.GetDef(i);
        if (def->ConstraintType() != ctFKAction) continue;
        // A key of the table on itself loses its rows with the table's.
        const auto& action = static_cast<const TKVTConstraintDefForeignKeyAction&>(*def);
        referenced = WideUpperCaseText(action.FReferencedTableName) != own;
      }
    }
    if (referenced) {
      EngineBuffer buffer = AllocateRecordBuffer();
      FCurrentRecordBuffer = buffer.get();
      struct buffer_reset {
        TKVTLocalCursor& c;
        ~buffer_reset() { c.FCurrentRecordBuffer = nullptr; }
      } reset{*this};
      InternalFirst();
      DeleteVisibleRecords();
    }
  } catch (...) {
    try {
      CloseTable();
    } catch (...) {
    }
    throw;
  }
  CloseTable();
  return referenced;
}

void TKVTLocalCursor::EmptyTable() {
  auto lifetime = session_database_data().LockTableDataLifetime();
  if (empty_by_deleting_rows()) return;
  CloseTable();
  TKVTDatabaseData& database = session_database_data();
  TKVTTableData* table = memory_or_temporary() ? database.FindTableData(*this)
                                                : database.FindOrCreateTableData(*this);
  if (table == nullptr) raise_table_not_found(kErrCursorEmptyNotFound, FTableName);
  FTableData = table;
  try {
    table->EmptyTable(*this, false);
  } catch (...) {
    release_table_data();
    throw;
  }
  release_table_data();
}

void TKVTLocalCursor::EmptyOwnTemporaryTable() {
  auto* table = dynamic_cast<TKVTTemporaryTableData*>(&table_data());
  if (table == nullptr)
    RaiseKVTError(kErrTemporaryNotSupported, u"Error - operation is not supported");
  table->EmptyForSoleCursor(*this);
  reset_position_state();
}

void TKVTLocalCursor::RenameTable(std::u16string_view NewTableName) {
  auto lifetime = session_database_data().LockTableDataLifetime();
  CloseTable();
  TKVTDatabaseData& database = session_database_data();
  TKVTTableData* table = nullptr;
  if (memory_or_temporary()) {
    table = database.FindTableData(*this);
  } else {
    if (in_transaction()) raise_in_transaction(kErrCursorRenameInTransaction);
    table = database.FindOrCreateTableData(*this);
  }
  if (table == nullptr) raise_table_not_found(kErrCursorRenameNotFound, FTableName);
  FTableData = table;
  try {
    table->RenameTable(*this, NewTableName);
  } catch (...) {
    release_table_data();
    throw;
  }
  FTableName.assign(NewTableName);
  release_table_data();
}

void TKVTLocalCursor::RenameField(std::u16string_view FieldName, std::u16string_view NewFieldName) {
  auto lifetime = session_database_data().LockTableDataLifetime();
  CloseTable();
  bool made_here = false;
  TKVTTableData* table =
      table_data_for_change(kErrCursorRenameFieldInTransaction, kErrCursorRenameFieldTableOpen,
                            u"Error - table '%s' is in use", made_here);
  if (table == nullptr) raise_table_not_found(kErrCursorRenameFieldNotFound, FTableName);
  FTableData = table;
  // The table data opens the cursor for the change; afterwards the cursor
  // is closed again, whatever happened.
  std::exception_ptr failure;
  try {
    table->OpenTable(*this);
    table->RenameField(*this, FieldName, NewFieldName);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    table->CloseTable(*this);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FTableData = nullptr;
  if (made_here) FDatabaseData->FreeTableData(table);
  FDoNotCloseTableData = false;
  CloseTable();
  if (failure) std::rethrow_exception(failure);
}

// --- constraints and indexes of an open cursor ---------------------------------------------

void TKVTLocalCursor::AddForeignKey(const TKVTConstraintDefForeignKey& ConstraintDef) {
  if (FTableData == nullptr) raise_table_not_found(kErrCursorAddFKNotFound, FTableName);
  if (!FExclusive) raise_not_exclusive(kErrCursorAddFKNotExclusive, FTableName);
  FTableData->AddForeignKey(*this, ConstraintDef);
  refresh_index_and_constraint_defs();
}

void TKVTLocalCursor::DeleteConstraint(std::u16string_view Name, bool Cascade,
                                       bool FKPartialDelete) {
  if (FTableData == nullptr) {
    raise_table_not_found(kErrCursorDeleteConstraintNotFound, FTableName);
  }
  if (!FExclusive) raise_not_exclusive(kErrCursorDeleteConstraintNotExclusive, FTableName);
  FTableData->DeleteConstraint(*this, Name, Cascade, FKPartialDelete);
  refresh_index_and_constraint_defs();
}

void TKVTLocalCursor::AddIndex(const TKVTIndexDef& IndexDef) {
  if (FIndexDefs.GetIndexDefByName(IndexDef.Name()) != nullptr) {
    RaiseKVTError(kErrCursorIndexExists, u"Cannot create index '%s'. Index already exists",
                  {IndexDef.Name()});
  }
  TKVTIndexDef index;
  index.Assign(IndexDef);
  table_data().AddIndex(index, *this);
  refresh_index_and_constraint_defs();
}

void TKVTLocalCursor::DeleteIndex(std::u16string_view Name) {
  const TKVTIndexDef* index = FIndexDefs.GetIndexDefByName(Name);
  if (index == nullptr) {
    RaiseKVTError(kErrCursorIndexNotFound, u"Cannot delete index '%s'. Index not found", {Name});
  }
  const std::int32_t id = index->ObjectID();
  table_data().DeleteIndex(id, *this);
  refresh_index_and_constraint_defs();
}

void TKVTLocalCursor::DeleteAllIndexes() {
  table_data().DeleteAllIndexes(*this);
  refresh_index_and_constraint_defs();
}

TKVTIndexDefs& TKVTLocalCursor::GetIndexDefs() {
  if (FTableData != nullptr && FTableData->IndexManager() != nullptr) {
    FIndexDefs.Assign(FTableData->IndexManager()->FIndexDefs);
  }
  return FIndexDefs;
}

std::u16string TKVTLocalCursor::FindIndex(const TKVTWideStringList& FieldNamesList,
                                          const TKVTWideStringList& AscDescList,
                                          const TKVTWideStringList& CaseSensitivityList) {
  const TKVTIndexManager* manager = table_data().IndexManager();
  if (manager == nullptr) return {};
  const std::int32_t id = manager->FindIndex(&FieldNamesList, &AscDescList, &CaseSensitivityList);
  const TKVTMetaObjectDef* index = id == -1 ? nullptr : manager->FIndexDefs.GetDefByObjectId(id);
  return index != nullptr ? index->Name() : std::u16string();
}

bool TKVTLocalCursor::IsTemporaryTable() {
  return FTableData != nullptr && FTableData->Temporary();
}

bool TKVTLocalCursor::IsMemoryTable() { return FTableData != nullptr && FTableData->InMemory(); }

// --- table streams -------------------------------------------------------------------------

void TKVTLocalCursor::LoadTableFromStream(TKVTStream& Stream) {
  struct CreateTableStarted {
    bool& flag;
    explicit CreateTableStarted(bool& f) : flag(f) { flag = true; }
    ~CreateTableStarted() { flag = false; }
  } started(FCreateTableStarted);
  TKVTDatabaseData& database = session_database_data();
  if (!FTemporary) FTableName = ReadTableNameFromStream(Stream);
  if (database.TableExists(FSession, FTableName)) DeleteTable(true);
  TKVTTableData* table = database.FindOrCreateTableData(*this);
  if (table == nullptr) raise_table_not_found(kErrCursorStreamNotFound, FTableName);
  FTableData = table;
  try {
    table->LoadTableFromStream(*this, Stream);
  } catch (...) {
    FTableData = nullptr;
    database.FreeTableData(table);
    throw;
  }
  // The table stays loaded in its database; the cursor stays closed.
  FTableName = table->TableName();
  FTableData = nullptr;
}

void TKVTLocalCursor::SaveTableToStream(TKVTStream& Stream,
                                        TKVTCompressionAlgorithm CompressionAlgorithm,
                                        std::uint8_t CompressionMode, std::int32_t BlockSize,
                                        bool SkipCheckIsTableOpened, bool DoNotCloseTable) {
  if (FSession == nullptr) RaiseNilPointer(kErrCursorSaveNoSession);
  auto* session = dynamic_cast<TKVTLocalSession*>(FSession);
  FDatabaseData = session != nullptr ? session->DatabaseData() : nullptr;
  if (FDatabaseData == nullptr) {
    RaiseKVTError(kErrCursorSaveNoDatabaseData,
                  u"DatabaseData not found. DatabaseName = %s, DatabaseFileName = %s, "
                  u"DatabaseFileNameUnicode = %s, InMemory = %s, Temporary = %s",
                  {FSession->FDatabaseName, FSession->FDatabaseFileName,
                   FSession->FDatabaseFileNameUnicode,
                   FSession->FInMemory ? u"True" : u"False",
                   FSession->FTemporary ? u"True" : u"False"});
  }
  TKVTTableData* table = FDatabaseData->FindTableData(*this);
  if (table == nullptr) raise_table_not_found(kErrCursorStreamNotFound, FTableName);
  FTableData = table;
  table->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize,
                           SkipCheckIsTableOpened);
  if (!DoNotCloseTable) {
    FTableData = nullptr;
    table->CloseTable(*this);
  }
}

}  // namespace kvt
