// KVTLocalCursor: the export of the cursor's table as an SQL script; the
// script itself is written by table_sql_export.
#include <string>

#include "engine/schema/KVTSession.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/table_sql_export.h"

namespace kvt {

std::u16string TKVTLocalCursor::ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand,
                                                 bool ExportIndexes, bool AddDropIndexCommand,
                                                 bool ExportData, bool ExportBLOBFields,
                                                 bool UseBracketsForNames,
                                                 bool ExportForeignKeys) {
  const TKVTSQLExportOptions options{ExportStructure, AddDropTableCommand, ExportIndexes,
                                    AddDropIndexCommand, ExportData,     ExportBLOBFields,
                                    UseBracketsForNames, ExportForeignKeys};
  std::u16string result, foreign_keys;
  // A stored view is written from its definition (its column names and
  // comment are not the cursor's), as the database export does.
  const TKVTViewDef* view =
      FIsView && FSession != nullptr ? FSession->FindView(FViewName) : nullptr;
  if (view != nullptr) {
    ExportViewStatements(*view, options, result);
    return result;
  }
  ExportTableStatements(*this, options, result, foreign_keys);
  if (ExportForeignKeys) result.append(foreign_keys);
  return result;
}

}  // namespace kvt
