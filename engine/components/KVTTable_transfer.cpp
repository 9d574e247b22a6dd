// TKVTTable: restructure, repair and transfer of one table (KVTTable.h).
//
// A restructure or copying repair builds the new table under a temporary
// name, copies the records into it with the record copier and then puts it
// in the old table's place: the old table is dropped (with the foreign
// keys that named it, which were first made again to name the copy) and
// the copy renamed. Until the old table is dropped every failure leaves it
// as it was and drops the copy. On a disk database the whole sequence is
// one write group: a killed process leaves the old table or the new one,
// each with all its rows and the foreign keys that named it.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "engine/components/KVTBatchMove.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"
#include "engine/components/database_file_ops.h"
#include "engine/components/definition_mapping.h"
#include "engine/components/framework/dataset.h"
#include "engine/components/record_copier.h"
#include "engine/components/table_stream_undo.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/engine_routines.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/definition_write_group.h"

namespace kvt {

namespace {

// The text of the exception in flight: its message, or "Unknown error" for
// an object that is no exception class instance.
std::u16string transfer_error_text() {
  // Rethrows the exception being handled so each catch can pick its text, so it must be called
  // only from inside a catch handler; a bare throw with no exception in flight ends the program
  // through std::terminate.
  try {
    throw;
  } catch (const Exception& e) {
    return e.message();
  } catch (const std::exception& e) {
    return utf8_to_utf16(e.what());
  } catch (...) {
    return u"Unknown error";
  }
}

// "Error - <operation> table '<name>' failed. <what>[ '<copy>'] due to
// error: \r\n<text>\r\n".
void append_restructure_error(std::u16string& Log, std::u16string_view Operation,
                              std::u16string_view TableName, std::u16string_view What,
                              std::u16string_view CopyName, std::u16string_view Text) {
  Log.append(u"Error - ").append(Operation).append(u" table '").append(TableName);
  Log.append(u"' failed. ").append(What);
  // An empty copy name leaves out the quoted part, so the line reads "...failed. <what> due to
  // error:" for steps that do not concern the copy.
  if (!CopyName.empty()) Log.append(u" '").append(CopyName).append(u"'");
  Log.append(u" due to error: \r\n").append(Text).append(u"\r\n");
}

// Runs Work on the table's database component, opened for the call and
// handed back afterwards whatever happens. The table must be closed;
// NoDatabaseCode ("Nil pointer occured") when there is no database.
template <typename Work>
void with_transfer_database(TKVTTable& Table, std::int32_t NoDatabaseCode, Work&& work) {
  // CheckInactive comes first, so an open table raises before any database component is opened and
  // nothing needs handing back.
  Table.CheckInactive();
  TKVTDatabase* db = Table.OpenDatabase();
  if (db == nullptr) RaiseNilPointer(NoDatabaseCode);
  // The database is handed back on both paths: in the catch before rethrowing, and after the try
  // once the work has returned.
  try {
    work(*db);
  } catch (...) {
    TKVTDataSet::CloseDatabase(db);
    throw;
  }
  TKVTDataSet::CloseDatabase(db);
}

// Closes and drops the copy, ignoring its own errors.
void drop_restructure_copy(TKVTTable& Copy) noexcept {
  try {
    // Close runs only on an active copy, so a copy that never opened is just dropped; DeleteTable
    // runs either way.
    if (Copy.Active()) Copy.Close();
    Copy.DeleteTable(true);
  } catch (...) {
  }
}

void close_quietly(TKVTTable& Table) noexcept {
  try {
    Table.Close();
  } catch (...) {
  }
}

// The engine's database data behind a connected database component.
TKVTDatabaseData* restructure_database_data(TKVTDatabase* Database) {
  // Yields null when there is no database component or when its handle is not a local session; the
  // caller passes that result on as it is.
  auto* session = Database != nullptr ? dynamic_cast<TKVTLocalSession*>(Database->Handle()) : nullptr;
  return session != nullptr ? session->DatabaseData() : nullptr;
}

}  // namespace

bool TKVTTable::RestructureTable() {
  std::u16string log;
  // The log is local and thrown away; the result is still false whenever any error line was
  // written.
  return RestructureTable(log);
}

bool TKVTTable::RestructureTable(std::u16string& Log) {
  return RestructureOrRepair(false, Log, nullptr, nullptr);
}

bool TKVTTable::RepairTable(bool UseLowLevelTableAccess) {
  std::u16string log;
  return RepairTable(log, UseLowLevelTableAccess, nullptr, nullptr);
}

bool TKVTTable::RepairTable(std::u16string& Log, bool UseLowLevelTableAccess,
                            TKVTDatabase* NewDatabase, TKVTForeignKeyDefs* FKDefs) {
  // Without low-level access a repair is the copy-based sequence shared with restructure; only the
  // low-level path works on the cursor itself.
  if (!UseLowLevelTableAccess) return RestructureOrRepair(true, Log, NewDatabase, FKDefs);
  bool result = false;
  run_table_operation(kErrTableRepairNoCursor, true, kCheckName, [&](TKVTCursor& c) {
    std::unique_ptr<TKVTConstraintDefs> keys;
    // Constraint definitions are gathered only when the caller asked for foreign keys, and they
    // are converted into FKDefs after the cursor repair returns.
    if (FKDefs != nullptr) keys = std::make_unique<TKVTConstraintDefs>();
    result = c.RepairTable(Log, NewDatabase != nullptr ? NewDatabase->Handle() : nullptr,
                           keys.get());
    if (FKDefs != nullptr) ConstraintDefsToForeignKeyDefs(*keys, *FKDefs, true);
  });
  return result;
}

bool TKVTTable::RestructureOrRepair(bool Repair, std::u16string& Log, TKVTDatabase* NewDatabase,
                                    TKVTForeignKeyDefs* FKDefs) {
  CheckInactive();
  const std::u16string operation = Repair ? u"repair" : u"restructure";
  const std::u16string table_name = FTableName;
  // The caller's exclusive setting is saved here and restored near the end, after the copy has
  // been released, so the table opens exclusively throughout the sequence.
  const bool exclusive = FExclusive;
  // Success is judged by this offset: any line appended after it makes the whole call return
  // false, even when every step returned normally.
  const std::size_t log_at_entry = Log.size();
  FExclusive = true;
  // Set for the whole sequence and cleared again after run, whatever it returns.
  FRepairCursors = Repair;
  auto copy = std::make_unique<TKVTTable>();
  std::u16string copy_name;
  // Each failure appends one line built from the operation, the table name and the text of the
  // exception in flight, so it may be called only from inside a catch.
  auto fail = [&](std::u16string_view What, bool NameCopy) {
    append_restructure_error(Log, operation, table_name, What, NameCopy ? copy_name : u"",
                             transfer_error_text());
  };
  auto run = [&]() -> bool {
    // The copy: same kind of database, this table's session.
    copy->SetInMemory(InMemory());
    if (Temporary()) copy->SetTemporary(true);
    copy->SetDatabaseName(NewDatabase != nullptr ? NewDatabase->DatabaseName() : DatabaseName());
    copy->SetSessionName(SessionName());
    if (NewDatabase != nullptr) {
      // A copy into another database keeps the table's own name there, so no unique name is
      // searched for and the old table is left in place.
      copy_name = table_name;
    } else {
      const std::string prefix =
          std::string(kRestructureCopyPrefix) + utf16_to_utf8(table_name) + "_";
      // The name is set on the copy before each Exists check, so the loop tries prefix-based names
      // until one names no table yet; MakeUniqueName is called again on every pass.
      do {
        copy_name = utf8_to_utf16(MakeUniqueName(prefix));
        copy->SetTableName(copy_name);
      } while (copy->Exists());
    }
    // Set again after the branch so the NewDatabase case, which skips the loop, also gets its
    // name.
    copy->SetTableName(copy_name);
    copy->SetComment(FComment);
    // The copy starts with no field or index definitions, so only what is assigned below ends up
    // in the new table.
    copy->GetFieldDefs().Clear();
    copy->AdvIndexDefs().Clear();

    try {
      if (Repair) {
        // A repair reads the definitions from the open table itself; the table is closed again
        // before the copy is created.
        Open();
        copy->AdvFieldDefs().Assign(AdvFieldDefs());
        IndexDefsAssign(GetIndexDefs(), copy->GetIndexDefs());
        // Copying into another database does not put the foreign keys in the copy; they are handed
        // to the caller through FKDefs when it gave one.
        if (NewDatabase != nullptr) {
          if (FKDefs != nullptr) FKDefs->Assign(ForeignKeyDefs());
        } else {
          copy->ForeignKeyDefs().Assign(ForeignKeyDefs());
          // Foreign keys of the table that point at itself are made to name the copy, so they
          // still point at the same rows once the copy is renamed.
          RenameForeignKeyReferences(table_name, copy_name, copy->ForeignKeyDefs());
        }
        Close();
      } else {
        // A restructure takes the new structure from the pending restructure definitions rather
        // than from the current table.
        copy->AdvFieldDefs().Assign(RestructureFieldDefs());
        IndexDefsAssign(RestructureIndexDefs(), copy->GetIndexDefs());
        copy->ForeignKeyDefs().Assign(RestructureForeignKeyDefs());
        RenameForeignKeyReferences(table_name, copy_name, copy->ForeignKeyDefs());
      }
    } catch (...) {
      close_quietly(*this);
      fail(u"Cannot create structure for new table", false);
      return false;
    }
    try {
      copy->CreateTable();
    } catch (...) {
      // Reported with the copy's name in the line.
      fail(u"Cannot create temporary table", true);
      return false;
    }
    try {
      copy->Open();
    } catch (...) {
      fail(u"Cannot open temporary table", true);
      drop_restructure_copy(*copy);
      return false;
    }
    try {
      // The source opens only after the copy is open, so a failure here drops the copy as well.
      Open();
    } catch (...) {
      fail(u"Cannot open source table", false);
      close_quietly(*this);
      drop_restructure_copy(*copy);
      return false;
    }
    // Records the log length so both kinds of copy failure, an error text from the copier or an
    // exception, are caught by one length check below.
    const std::size_t before_copy = Log.size();
    try {
      std::u16string copier_log;
      TKVTCopyOptions options;
      options.ProgressOnSource = true;
      options.Operation =
          Repair ? TKVTTableOperation::tbopRepair : TKVTTableOperation::tbopRestructure;
      CopyDataSetRecords(*this, *copy, options, copier_log);
      // Row errors come back as text rather than as an exception and are logged as one line with
      // that text.
      if (!copier_log.empty()) {
        append_restructure_error(Log, operation, table_name, u"Cannot copy data", u"",
                                 copier_log);
      }
    } catch (...) {
      fail(u"Cannot copy records to temporary table", false);
    }
    // Any line written during the copy, from either source, drops the copy and leaves the old
    // table untouched.
    if (Log.size() != before_copy) {
      close_quietly(*this);
      drop_restructure_copy(*copy);
      return false;
    }
    try {
      copy->Close();
    } catch (...) {
      fail(u"Cannot close temporary table", false);
      close_quietly(*this);
      drop_restructure_copy(*copy);
      return false;
    }
    if (NewDatabase == nullptr) {
      try {
        // The tables that reference this one get new keys naming the copy before the old table is
        // dropped, since dropping it also drops the keys that named it.
        RecreateReferencingForeignKeys(*copy);
      } catch (...) {
        fail(u"Cannot recreate foreign keys referencing this table", false);
        close_quietly(*this);
        drop_restructure_copy(*copy);
        return false;
      }
    }
    Close();
    // A copy into another database ends here with the original still in place.
    if (NewDatabase != nullptr) return true;
    try {
      // From here on the old table is gone; a failure while dropping it still drops the copy.
      DeleteTable(true);
    } catch (...) {
      fail(u"Cannot delete table", false);
      close_quietly(*this);
      drop_restructure_copy(*copy);
      return false;
    }
    try {
      RenameRestructuredCopy(*copy, table_name);
    } catch (...) {
      // The rows stay in the copy, under its name.
      fail(u"Cannot rename temporary table", true);
      return false;
    }
    return true;
  };
  bool result = false;
  // The database stays connected for the whole sequence, which on a disk
  // database is one write group (a copy into another database is not).
  TKVTDatabase* database = nullptr;
  // Built only when copying within the same database, so the definition changes of the whole
  // sequence are committed together below.
  std::optional<TKVTDefinitionWriteGroup> group;
  try {
    if (NewDatabase == nullptr) {
      database = OpenDatabase();
      // The database component stays open from here until the write group has been committed.
      group.emplace(restructure_database_data(database));
    }
    result = run();
  } catch (...) {
    // A failure outside the logged steps (the copy's name, closing the
    // table) ends the operation as one more log line.
    fail(u"Cannot create structure for new table", false);
    result = false;
  }
  FRepairCursors = false;
  // The copy component is released before the commit, while the database connection is still held.
  copy.reset();
  FExclusive = exclusive;
  // Leaves the table closed on every path, whichever step failed.
  close_quietly(*this);
  if (group) {
    try {
      // Commit runs after run has returned, so a failure here overturns a result that run had
      // reported as true.
      group->Commit();
    } catch (...) {
      // Rolled back: the table is as it was before the call.
      fail(u"Cannot write changes", false);
      result = false;
    }
  }
  if (database != nullptr) TKVTDataSet::CloseDatabase(database);
  // Example: every step returns normally but the copier logged one bad row; result is true yet the
  // log grew, so the call returns false.
  return result && Log.size() == log_at_entry;
}

void TKVTTable::RecreateReferencingForeignKeys(TKVTTable& Copy) {
  // Walks this table's own constraint list; only foreign-key action entries lead to a change in
  // another table.
  const TKVTConstraintDefs& constraints = ConstraintDefs();
  for (std::int32_t i = 0; i < constraints.Count(); ++i) {
    const auto* def = constraints.GetDef(i);
    if (def->ConstraintType() != ctFKAction) continue;
    // The cast rests on the ctFKAction check just above.
    const auto& action = static_cast<const TKVTConstraintDefForeignKeyAction&>(*def);
    TKVTTable referencing;
    // The referencing table is looked up in the same kind of database and session as the copy and
    // is opened exclusively.
    referencing.SetInMemory(Copy.InMemory());
    if (Copy.Temporary()) referencing.SetTemporary(true);
    referencing.SetDatabaseName(Copy.DatabaseName());
    referencing.SetSessionName(Copy.SessionName());
    referencing.SetExclusive(true);
    referencing.SetTableName(action.FReferencedTableName);
    referencing.Open();
    // The action entry names the referencing key it stands for.
    const std::u16string& key_name =
        action.FReferencedFKName.empty() ? action.Name() : action.FReferencedFKName;
    const TKVTForeignKeyDef* key = referencing.ForeignKeyDefs().Find(key_name);
    if (key == nullptr) {
      // A missing key throws, and RestructureOrRepair turns that into the log line about
      // recreating foreign keys and drops the copy.
      throw EKVTException(kErrTableReferencingKeyMissing, u"Cannot find foreign key '%s'",
                          {key_name});
    }
    TKVTForeignKeyDef made;
    // The prefix keeps the new key's name apart from the existing one, which is still in place at
    // this point.
    made.Name = std::u16string(kRecreatedForeignKeyPrefix) + key->Name;
    made.Columns = key->Columns;
    // The columns stay the referencing table's own; only the referenced table changes, to the
    // copy's name, while the match type and both actions come from the action entry.
    made.ReferencedTableName = Copy.TableName();
    made.MatchType = static_cast<TKVTForeignKeyMatchType>(action.FMatchType);
    made.DeleteAction = static_cast<TKVTForeignKeyAction>(action.FDeleteAction);
    made.UpdateAction = static_cast<TKVTForeignKeyAction>(action.FUpdateAction);
    // Closed before AddForeignKey, which then works on the closed table.
    referencing.Close();
    referencing.AddForeignKey(made);
  }
}

// --- import and export ---------------------------------------------------------------------

bool TKVTTable::ImportTable(dbf::DataSet& SourceTable) {
  std::u16string log;
  return ImportTable(SourceTable, log);
}

bool TKVTTable::ImportTable(dbf::DataSet& SourceTable, std::u16string& Log) {
  CheckInactive();
  const std::size_t log_at_entry = Log.size();
  // All five definition lists are cleared, so the new table takes its definitions only from the
  // source.
  GetIndexDefs().Clear();
  AdvIndexDefs().Clear();
  GetFieldDefs().Clear();
  AdvFieldDefs().Clear();
  ForeignKeyDefs().Clear();
  // A closed table reads its definitions first.
  if (!SourceTable.GetFieldDefs().Updated()) SourceTable.GetFieldDefs().Update();
  if (auto* source = dynamic_cast<TKVTDataSet*>(&SourceTable)) {
    AssignDefinitions(*source);
    // Variable-length ANSI strings become fixed-length CHAR of the same
    // size, as for any other source below.
    for (std::int32_t i = 0; i < AdvFieldDefs().Count(); ++i) {
      TKVTAdvFieldDef& f = AdvFieldDefs().Items(i);
      // Only aftString changes to aftChar; the framework field definitions are then rebuilt from
      // the altered advanced list.
      if (f.DataType == aftString) f.DataType = aftChar;
    }
    AdvFieldDefsToDBFieldDefs(AdvFieldDefs(), GetFieldDefs());
  } else {
    GetFieldDefs().Assign(SourceTable.GetFieldDefs());
    // Field types the engine does not keep (the framework has no Oracle
    // LOB types to map).
    for (std::int32_t i = 0; i < GetFieldDefs().Count(); ++i) {
      dbf::FieldDef& f = GetFieldDefs()[i];
      // BCD fields become float and variable strings become fixed-length strings; every other type
      // is copied unchanged.
      if (f.DataType == ftBCD) f.DataType = ftFloat;
      else if (f.DataType == ftString) f.DataType = ftFixedChar;
    }
  }
  try {
    // A create failure is logged and ends the import; nothing has been copied at that point.
    CreateTable();
  } catch (...) {
    Log.append(u"Error importing table. Cannot create table due to error: ")
        .append(transfer_error_text())
        .append(u"\r\n");
    return false;
  }
  Open();
  // A missing cursor after opening raises instead of being logged.
  if (Handle() == nullptr) RaiseNilPointer(kErrTableImportNoCursor);
  std::u16string copier_log;
  TKVTCopyOptions options;
  options.ProgressOnSource = false;
  options.Operation = TKVTTableOperation::tbopImport;
  // A closed source is opened for the copy and closed again.
  const bool source_opened = !SourceTable.Active();
  try {
    if (source_opened) SourceTable.Open();
    CopyDataSetRecords(SourceTable, *this, options, copier_log);
  } catch (...) {
    // An exception replaces whatever the copier had already logged, so the log gets its text in
    // one line.
    copier_log = transfer_error_text();
  }
  if (source_opened) {
    try {
      // Errors from closing the source are ignored so they cannot hide the copy result.
      SourceTable.Close();
    } catch (...) {
    }
  }
  if (!copier_log.empty()) {
    Log.append(u"Error importing table. Cannot copy data due to error: ")
        .append(copier_log)
        .append(u"\r\n");
  }
  // A temporary table keeps its creation mark, so closing does not drop it.
  if (Temporary() && Handle() != nullptr) Handle()->FCreateTableStarted = true;
  Close();
  // True only when neither the create nor the copy logged anything.
  return Log.size() == log_at_entry;
}

bool TKVTTable::ExportTable(dbf::DataSet& DestinationTable,
                            const std::function<void()>& CreateTablePointer) {
  std::u16string log;
  return ExportTable(DestinationTable, CreateTablePointer, log);
}

bool TKVTTable::ExportTable(dbf::DataSet& DestinationTable,
                            const std::function<void()>& CreateTablePointer,
                            std::u16string& Log) {
  const std::size_t log_at_entry = Log.size();
  const bool was_open = Active();
  std::optional<dbf::Bookmark> mark;
  // A bookmark is taken only when the table was open, so its place can be restored afterwards.
  if (was_open) mark = GetBookmark();
  DestinationTable.Close();
  // The table is closed and opened again even when it was already open; the bookmark is used to
  // return to the earlier row.
  Close();
  Open();
  if (Handle() == nullptr) RaiseNilPointer(kErrTableExportNoCursor);
  // A destination of the engine's own kind gets the advanced field definitions with its framework
  // definitions rebuilt from them; any other destination gets the framework definitions.
  if (auto* dest = dynamic_cast<TKVTDataSet*>(&DestinationTable)) {
    dest->AdvFieldDefs().Assign(AdvFieldDefs());
    AdvFieldDefsToDBFieldDefs(AdvFieldDefs(), dest->GetFieldDefs());
  } else {
    DestinationTable.GetFieldDefs().Assign(GetFieldDefs());
  }
  bool copied = false;
  try {
    // The callback is optional and may create the destination table; an exception from it skips
    // the open and is logged as a create failure.
    if (CreateTablePointer) CreateTablePointer();
    try {
      DestinationTable.Open();
      // Set only when the destination opened, which is the sole condition for copying rows.
      copied = true;
    } catch (...) {
      Log.append(u"Error exporting table. Cannot open destination table due to error: ")
          .append(transfer_error_text())
          .append(u"\r\n");
    }
  } catch (...) {
    Log.append(u"Error exporting table. Cannot create table due to error: ")
        .append(transfer_error_text())
        .append(u"\r\n");
  }
  if (copied) {
    std::u16string copier_log;
    TKVTCopyOptions options;
    options.ProgressOnSource = true;
    options.Operation = TKVTTableOperation::tbopExport;
    try {
      CopyDataSetRecords(*this, DestinationTable, options, copier_log);
    } catch (...) {
      // As in the import, an exception replaces the copier's own text.
      copier_log = transfer_error_text();
    }
    if (!copier_log.empty()) {
      Log.append(u"Error exporting table. Cannot copy data due to error: ")
          .append(copier_log)
          .append(u"\r\n");
    }
  }
  if (was_open) {
    // The saved row is returned to only if its bookmark is still valid; otherwise the table stays
    // open at the place the reopen left it.
    if (mark.has_value() && BookmarkValid(&*mark)) GotoBookmark(*mark);
  } else {
    Close();
  }
  return Log.size() == log_at_entry;
}

std::u16string TKVTTable::ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand,
                                           bool ExportIndexes, bool AddDropIndexCommand,
                                           bool ExportData, bool ExportBLOBFields,
                                           bool UseBracketsForNames, bool ExportForeignKeys) {
  const bool was_open = Active();
  if (was_open) {
    // An open table refreshes its definitions from the cursor; a closed one is opened for the
    // export and closed again afterwards.
    GetTableDefinitions(Handle());
  } else {
    Open();
  }
  std::u16string text;
  try {
    text = Handle()->ExportTableToSQL(ExportStructure, AddDropTableCommand, ExportIndexes,
                                      AddDropIndexCommand, ExportData, ExportBLOBFields,
                                      UseBracketsForNames, ExportForeignKeys);
  } catch (...) {
    // Only a table this call opened is closed again when the export throws; the exception then
    // goes on to the caller.
    if (!was_open) close_quietly(*this);
    throw;
  }
  if (!was_open) Close();
  return text;
}

// --- streams and files -----------------------------------------------------------------------

void TKVTTable::SaveTableToStream(TKVTStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                                  std::uint8_t CompressionMode, std::int32_t BlockSize) {
  run_table_operation(kErrTableSaveStreamNoCursor, true, kCheckNone, [&](TKVTCursor& c) {
    // The compression algorithm is converted to the engine's own value before the cursor writes
    // the table.
    c.SaveTableToStream(Stream, CompressionAlgorithmToKVT(CompressionAlgorithm),
                        CompressionMode, BlockSize, false, false);
  });
}

void TKVTTable::LoadTableFromStream(TKVTStream& Stream) {
  CheckInactive();
  // A load that fails takes back what it made and the table it replaced.
  auto twin = std::make_unique<TKVTTable>();
  twin->SetSessionName(SessionName());
  twin->SetInMemory(InMemory());
  if (Temporary()) twin->SetTemporary(true);
  twin->SetDatabaseName(DatabaseName());
  twin->SetTableName(FTableName);
  TableStreamUndo undo;
  // Keep runs before the load starts, so the undo has what it needs when the cursor fails partway.
  undo.Keep(*twin, Stream);
  try {
    run_table_operation(kErrTableLoadStreamNoCursor, true, kCheckNone, [&](TKVTCursor& c) {
      c.LoadTableFromStream(Stream);
      // After a load the component takes the table name the cursor holds.
      FTableName = c.FTableName;
    });
  } catch (...) {
    // The undo runs before the exception goes on, so the caller sees the failure only after the
    // table has been taken back.
    undo.Undo(*twin);
    throw;
  }
}

void TKVTTable::SaveTablesToStream(const TKVTWideStringList* TableList, TKVTStream& Stream,
                                   TCompressionAlgorithm CompressionAlgorithm,
                                   std::uint8_t CompressionMode, std::int32_t BlockSize) {
  // These three methods pass the work on to the database component, which is opened and handed
  // back around the call; the table itself must be closed.
  with_transfer_database(*this, kErrTableSaveTablesNoDatabase, [&](TKVTDatabase& db) {
    db.SaveTablesToStream(TableList, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
  });
}

void TKVTTable::SaveAllTablesToStream(TKVTStream& Stream,
                                      TCompressionAlgorithm CompressionAlgorithm,
                                      std::uint8_t CompressionMode, std::int32_t BlockSize) {
  with_transfer_database(*this, kErrTableSaveAllTablesNoDatabase, [&](TKVTDatabase& db) {
    db.SaveAllTablesToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize);
  });
}

void TKVTTable::LoadAllTablesFromStream(TKVTStream& Stream) {
  with_transfer_database(*this, kErrTableLoadAllTablesNoDatabase,
                         [&](TKVTDatabase& db) { db.LoadAllTablesFromStream(Stream); });
}

void TKVTTable::SaveTableToFile(const std::string& FileName,
                                TCompressionAlgorithm CompressionAlgorithm,
                                std::uint8_t CompressionMode, std::int32_t BlockSize,
                                const std::u16string& FileNameUnicode) {
  AtomicFileWriter writer(file_name_pair_path(FileName, FileNameUnicode, false));
  // Commit is reached only when the save returned without throwing.
  SaveTableToStream(writer.Stream(), CompressionAlgorithm, CompressionMode, BlockSize);
  writer.Commit();
}

void TKVTTable::LoadTableFromFile(const std::string& FileName,
                                  const std::u16string& FileNameUnicode) {
  // The file is opened for reading and others are denied write access while the table loads from
  // it.
  TKVTFileStream stream(file_name_pair_path(FileName, FileNameUnicode, false),
                        file_mode::kOpenRead | file_mode::kShareDenyWrite);
  LoadTableFromStream(stream);
}

void TKVTTable::SaveTablesToFile(const TKVTWideStringList* TableList, const std::string& FileName,
                                 TCompressionAlgorithm CompressionAlgorithm,
                                 std::uint8_t CompressionMode, std::int32_t BlockSize,
                                 const std::u16string& FileNameUnicode) {
  // As for a single table, the file is committed only after every listed table has been written.
  AtomicFileWriter writer(file_name_pair_path(FileName, FileNameUnicode, false));
  SaveTablesToStream(TableList, writer.Stream(), CompressionAlgorithm, CompressionMode,
                     BlockSize);
  writer.Commit();
}

void TKVTTable::SaveAllTablesToFile(const std::string& FileName,
                                    TCompressionAlgorithm CompressionAlgorithm,
                                    std::uint8_t CompressionMode, std::int32_t BlockSize,
                                    const std::u16string& FileNameUnicode) {
  AtomicFileWriter writer(file_name_pair_path(FileName, FileNameUnicode, false));
  SaveAllTablesToStream(writer.Stream(), CompressionAlgorithm, CompressionMode, BlockSize);
  writer.Commit();
}

void TKVTTable::LoadAllTablesFromFile(const std::string& FileName,
                                      const std::u16string& FileNameUnicode) {
  TKVTFileStream stream(file_name_pair_path(FileName, FileNameUnicode, false),
                        file_mode::kOpenRead | file_mode::kShareDenyWrite);
  LoadAllTablesFromStream(stream);
}

std::int64_t TKVTTable::BatchMove(TKVTDataSet& ASource, TKVTBatchMode AMode) {
  // The batch move has this table as destination, the given dataset as source and this table's
  // progress handler; it is freed when the method returns, after its moved count has been read.
  auto move = std::make_unique<TKVTBatchMove>();
  move->SetDestination(this);
  move->SetSource(&ASource);
  move->Mode = AMode;
  move->OnProgress = OnProgress;
  move->Execute();
  return move->MovedCount();
}

}  // namespace kvt
