// TKVTLocalSession: the export of a whole database as an SQL script. Each
// table is written by the table export (table_sql_export) through a cursor
// of its own; the foreign keys of all tables follow, so a replay adds them
// once every table exists, then the stored functions, and last the views,
// whose queries may read any of them.
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTViewDefs.h"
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
  // Views are written from their stored definitions, after everything
  // their queries may read (tables, foreign keys, stored functions), each
  // after the views listed before it.
  std::vector<std::u16string> views;
  for (std::int32_t i = 0; i < tables.Count(); ++i) {
    const std::u16string name = tables.GetStrings(i);
    if (FindView(name) != nullptr) {
      views.push_back(name);
      continue;
    }
    const std::unique_ptr<TKVTLocalCursor> cursor = table_cursor(name);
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
  if (ExportViews) {
    for (const std::u16string& name : views) {
      // A view dropped meanwhile is left out.
      if (const TKVTViewDef* view = FindView(name)) ExportViewStatements(*view, options, result);
    }
  }
  return result;
}

}  // namespace kvt
