// KVTTableData_definitions: the storage-independent part of a table's
// definition changes: the checks of a new table's fields, indexes and
// constraints; dropping, emptying and renaming the table; renaming a field;
// adding, dropping and emptying indexes. The storage engines call these
// inside their own overrides, before or after their storage work, holding
// the table's locks; only the cursor list is read under its own lock here
// (re-entrant, so a caller may hold it already).
//
// Foreign keys between tables (dropping the other side of a key, renaming
// the table inside other tables' keys) go through the foreign-key
// operations of the table data, which are reached only when the table has
// such keys; a table without foreign keys never needs them.
#include "engine/tables/KVTTableData.h"

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/string_helpers.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTDatabaseData.h"

namespace kvt {

namespace {

// How many times each upper-cased name occurs.
using name_counts = std::map<std::u16string, int>;

bool is_foreign_key(const TKVTConstraintDef& Def) {
  return Def.ConstraintType() == ctFK || Def.ConstraintType() == ctFKAction;
}

bool has_foreign_keys(const TKVTBaseConstraintManager* Manager) {
  return Manager != nullptr && (Manager->FConstraintDefs.ForeignKeysExists() ||
                                Manager->FConstraintDefs.ForeignKeysActionsExists());
}

std::int32_t session_id_or_raise(const TKVTCursor& Cursor, std::int32_t Code) {
  if (Cursor.FSession == nullptr) RaiseNilPointer(Code);
  return Cursor.FSession->FSessionID;
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks of a new table's definitions

void TKVTTableData::CheckFieldDefs(const TKVTFieldDefs& FieldDefs) const {
  if (FieldDefs.Count() == 0) {
    RaiseKVTError(kErrNoFieldsDefined, u"Cannot create table '%s'. No fields were defined",
                  {FTableName});
  }
  std::vector<std::u16string> upper;
  name_counts counts;
  for (std::int32_t i = 0; i < FieldDefs.Count(); ++i) {
    upper.push_back(WideUpperCaseText(FieldDefs.GetDef(i)->Name()));
    ++counts[upper.back()];
  }
  for (std::int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const std::u16string& name = upper[static_cast<std::size_t>(i)];
    if (FieldDefs.GetDef(i)->Name().empty()) {
      RaiseKVTError(kErrUnnamedField, u"Cannot create table '%s'. Unnamed fields are not allowed",
                    {FTableName});
    }
    if (counts[name] > 1) {
      RaiseKVTError(kErrDuplicateFieldName, u"Cannot create table '%s'. Duplicate field name '%s'",
                    {FTableName, name});
    }
  }
}

void TKVTTableData::CheckIndexDefs(const TKVTIndexDefs& IndexDefs) const {
  std::vector<std::u16string> upper;
  name_counts counts;
  for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
    upper.push_back(WideUpperCaseText(IndexDefs.GetIndexDef(i)->Name()));
    ++counts[upper.back()];
  }
  std::int32_t primary = 0;
  for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const TKVTIndexDef* def = IndexDefs.GetIndexDef(i);
    const std::u16string& name = upper[static_cast<std::size_t>(i)];
    if (def->Name().empty()) {
      RaiseKVTError(kErrUnnamedIndex, u"Cannot create table '%s'. Unnamed indexes are not allowed",
                    {FTableName});
    }
    if (def->ColumnCount() == 0) {
      RaiseKVTError(kErrIndexWithoutFields,
                    u"Cannot create table '%s'. No fields defined in index '%s'",
                    {FTableName, name});
    }
    if (counts[name] > 1) {
      RaiseKVTError(kErrDuplicateIndexName, u"Cannot create table '%s'. Duplicate index name '%s'",
                    {FTableName, name});
    }
    if (def->Primary()) ++primary;
  }
  if (primary > 1) {
    RaiseKVTError(kErrMultiplePrimaryKeys,
                  u"Cannot create table '%s'. Error in indexes definition - multiple primary "
                  u"indexes are not allowed",
                  {FTableName});
  }
}

void TKVTTableData::CheckConstraintDefs(const TKVTConstraintDefs& ConstraintDefs) const {
  // Unnamed constraints are named later and never clash here.
  name_counts counts;
  for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const std::u16string& name = ConstraintDefs.GetDef(i)->Name();
    if (!name.empty()) ++counts[WideUpperCaseText(name)];
  }
  for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const std::u16string& name = ConstraintDefs.GetDef(i)->Name();
    if (name.empty()) continue;
    const std::u16string upper = WideUpperCaseText(name);
    if (counts[upper] > 1) {
      RaiseKVTError(kErrDuplicateConstraintName,
                    u"Cannot create table '%s'. Duplicate constraint name '%s'",
                    {FTableName, upper});
    }
  }
}

// ---------------------------------------------------------------------------
// Dropping, emptying and renaming the table

void TKVTTableData::DeleteTable(TKVTBaseSession* Session, bool Cascade, bool DesignMode) {
  if (!DesignMode && !CursorList().empty()) {
    RaiseKVTError(kErrDeleteTableOpen,
                  u"Cannot delete table '%s'. Table is open by another dataset", {FTableName});
  }
  if (!has_foreign_keys(FConstraintManager.get())) return;
  if (!Cascade) {
    RaiseKVTError(kErrDeleteTableForeignKey,
                  u"Cannot delete table '%s' - foreign key constraint(s) violated", {FTableName});
  }
  TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
  // The other side of a key that names another table lives in that table's
  // constraints and goes there first. Keys of the table on itself need
  // nothing beyond this table.
  if (Session != nullptr) DropForeignKeysInOtherTables(Session);
  // The table no longer takes part in any key: its own key entries go, and
  // with them both flags.
  defs.ExtractForeignKeys(nullptr);
}

void TKVTTableData::EmptyTable(TKVTCursor& Cursor, bool /*SkipFKCheck*/) {
  if (!CursorList().empty()) {
    RaiseKVTError(kErrEmptyTableOpenElsewhere,
                  u"Cannot delete table '%s'. Table is open by another dataset", {FTableName});
  }
  EmptyAllIndexes(session_id_or_raise(Cursor, kErrEmptyTableNilSession));
}

void TKVTTableData::RenameTable(TKVTCursor& Cursor, std::u16string_view NewTableName) {
  if (!CursorList().empty()) {
    RaiseKVTError(kErrRenameTableOpenElsewhere,
                  u"Cannot rename table '%s'. Table is open by another dataset", {FTableName});
  }
  if (has_foreign_keys(FConstraintManager.get())) {
    const std::u16string old_name = FTableName;
    RenameReferencesInOtherTables(Cursor, old_name, NewTableName);
  }
  SetTableName(NewTableName);
  IncTableMetaDataState(ltoRename);
}

// ---------------------------------------------------------------------------
// Fields

void TKVTTableData::RenameField(TKVTCursor& /*Cursor*/, std::u16string_view FieldName,
                                std::u16string_view NewFieldName) {
  TKVTFieldDef* field = FFieldManager != nullptr
                            ? static_cast<TKVTFieldDef*>(
                                  FFieldManager->FFieldDefs.GetDefByName(FieldName))
                            : nullptr;
  if (field == nullptr) RaiseKVTError(kErrRenameFieldMissing, u"Field '%s' not found", {FieldName});
  if (FFieldManager->FFieldDefs.GetDefByName(NewFieldName) != nullptr) {
    RaiseKVTError(kErrRenameFieldDuplicate, u"Cannot rename field '%s'. Field '%s' already exists",
                  {FieldName, NewFieldName});
  }
  const std::u16string upper = WideUpperCaseText(field->Name());
  if (FIndexManager != nullptr) {
    const TKVTIndexDefs& indexes = FIndexManager->FIndexDefs;
    for (std::int32_t i = 0; i < indexes.Count(); ++i) {
      const TKVTIndexDef* index = indexes.GetIndexDef(i);
      for (const auto& column : index->FIndexColumns) {
        if (WideUpperCaseText(column->FFieldName) == upper) {
          RaiseKVTError(kErrRenameFieldInIndex,
                        u"Cannot rename field '%s' in table '%s' - index '%s' includes this field",
                        {field->Name(), FTableName, index->Name()});
        }
      }
    }
  }
  if (FConstraintManager != nullptr && FConstraintManager->FConstraintDefs.ForeignKeysExists()) {
    const TKVTConstraintDefs& defs = FConstraintManager->FConstraintDefs;
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      const TKVTConstraintDef* def = defs.GetDef(i);
      if (!is_foreign_key(*def)) continue;
      const auto& fk = static_cast<const TKVTConstraintDefForeignKeyAction&>(*def);
      for (const TKVTConstraintColumn& column : fk.Columns) {
        if (column.ColumnObjectID == field->ObjectID()) {
          RaiseKVTError(
              kErrRenameFieldInForeignKey,
              u"Cannot rename field '%s' in table '%s' - foreign key '%s' includes this field",
              {field->Name(), FTableName, fk.Name()});
        }
      }
    }
  }
  field->SetName(NewFieldName);
  IncTableMetaDataState(ltoRenameField);
}

// ---------------------------------------------------------------------------
// Indexes

void TKVTTableData::refresh_cursor_index_defs() {
  WriteLockGuard lock(cursor_list_lock());
  for (TKVTCursor* cursor : FCursorList) {
    cursor->GetIndexDefs().Assign(FIndexManager->FIndexDefs);
    cursor->UpdateIndexDefinitions();
  }
}

void TKVTTableData::AddIndex(TKVTIndexDef& IndexDef, TKVTCursor& Cursor) {
  EngineBuffer position = Cursor.SavePosition();
  try {
    if (FIndexManager == nullptr) {
      TKVTIndexDefs none;
      CreateIndexManager(none);
    }
    FIndexManager->CreateIndex(Cursor, IndexDef);
    if (!IndexDef.Temporary() && !Cursor.FTemporary) {
      if (FConstraintManager == nullptr) {
        TKVTConstraintDefs none;
        CreateConstraintManager(none);
      }
      FConstraintManager->AddConstraintFromIndex(IndexDef);
    }
    refresh_cursor_index_defs();
  } catch (...) {
    Cursor.RestorePosition(position);
    throw;
  }
  Cursor.RestorePosition(position);
  TKVTCursor::FreePosition(position);
  IncTableMetaDataState(ltoAddIndex);
  IncTableState(ltoAddIndex);
}

void TKVTTableData::DeleteIndex(std::int32_t IndexID, TKVTCursor& Cursor) {
  const std::int32_t session = session_id_or_raise(Cursor, kErrDeleteIndexNilSession);
  const TKVTMetaObjectDef* def =
      FIndexManager != nullptr ? FIndexManager->FIndexDefs.GetDefByObjectId(IndexID) : nullptr;
  // Nothing changes for an id that names no index.
  if (def == nullptr) RaiseKVTError(kErrIndexNotFound, u"Index not found");
  const bool keyed = !static_cast<const TKVTIndexDef*>(def)->Temporary() && !Cursor.FTemporary;
  // The index goes first: when dropping its pages fails, its constraint
  // still stands beside it.
  FIndexManager->DropIndex(session, IndexID);
  if (keyed && FConstraintManager != nullptr) {
    FConstraintManager->DeleteConstraintForIndexID(IndexID);
  }
  refresh_cursor_index_defs();
  IncTableMetaDataState(ltoDeleteIndex);
  IncTableState(ltoDeleteIndex);
}

void TKVTTableData::EmptyIndex(std::int32_t IndexID, std::int32_t SessionID) {
  if (FIndexManager == nullptr) RaiseKVTError(kErrIndexNotFound, u"Index not found");
  FIndexManager->EmptyIndex(SessionID, IndexID);
  IncTableState(ltoEmptyIndex);
}

void TKVTTableData::DeleteAllIndexes(TKVTCursor& Cursor) {
  if (FIndexManager == nullptr) return;
  // Through the virtual slot, so an engine's override runs for each index.
  while (FIndexManager->FIndexDefs.Count() > 0) {
    DeleteIndex(FIndexManager->FIndexDefs.GetIndexDef(0)->ObjectID(), Cursor);
  }
}

void TKVTTableData::EmptyAllIndexes(std::int32_t SessionID) {
  if (FIndexManager != nullptr) FIndexManager->EmptyAllIndexes(SessionID);
}

}  // namespace kvt
