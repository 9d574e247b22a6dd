// TKVTLocalSession: the export of a whole database as an SQL script. Each
// table is written by the table export (table_sql_export) through a cursor
// of its own; the foreign keys of all tables follow at the end, so a replay
// adds them once every table exists.
#include <memory>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/table_sql_export.h"

namespace kvt {

std::u16string TKVTLocalSession::ExportDatabaseToSQL(
    bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes, bool AddDropIndexCommand,
    bool ExportData, bool ExportBLOBFields, bool UseBracketsForNames, bool ExportForeignKeys,
    bool ExportStoredFunctions, bool ExportViews) {
  TKVTWideStringList tables;
  GetTablesList(tables);
  if (tables.Count() == 0) return {};  // nothing to export, not even functions
  const TKVTSQLExportOptions options{ExportStructure, AddDropTableCommand, ExportIndexes,
                                    AddDropIndexCommand, ExportData,     ExportBLOBFields,
                                    UseBracketsForNames, ExportForeignKeys};
  std::u16string result, foreign_keys;
  for (std::int32_t i = 0; i < tables.Count(); ++i) {
    const std::u16string name = tables.GetStrings(i);
    // A view's cursor comes from the SQL layer, which refuses it today.
    if (!ExportViews && FindView(name) != nullptr) continue;
    std::unique_ptr<TKVTCursor> created = CreateCursor(name, true);
    auto* cursor = dynamic_cast<TKVTLocalCursor*>(created.get());
    if (cursor == nullptr) RaiseNotSupportedYet(kErrNotSupportedYet);
    cursor->FExclusive = false;
    cursor->FReadOnly = true;
    cursor->FInMemory = FInMemory;
    cursor->FTemporary = FTemporary;
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    try {
      ExportTableStatements(*cursor, options, result, foreign_keys);
    } catch (...) {
      cursor->CloseTable();
      throw;
    }
    cursor->CloseTable();
  }
  if (ExportForeignKeys) {
    result.append(u"\r\n");
    result.append(foreign_keys);
  }
  if (ExportStoredFunctions) ExportStoredFunctionsToSQL(result);
  return result;
}

}  // namespace kvt
