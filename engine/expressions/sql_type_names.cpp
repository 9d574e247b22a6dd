/*
 * Scans SQLFieldTypes in order and returns the first matching row's SQL name, or an empty view.
 */
#include "engine/expressions/sql_type_names.h"

namespace kvt {

std::string_view AdvancedFieldTypeToSQLTypeName(TKVTAdvancedFieldType AdvancedType) noexcept {
  for (const TSQLFieldType& row : SQLFieldTypes) {
    if (row.AdvancedFieldType == AdvancedType) return row.SqlName;
  }
  return {};
}

}  // namespace kvt
