#pragma once
// SQL type names and the engine's declared column types, both ways, for
// CAST, the column definitions of the statement parsers and the export of
// tables to SQL. Both directions read the foundation's SQL type-name table
// (SQLFieldTypes, field_types.h) and take its first matching row.
// Thread safety: constant data and pure functions.
#include <string_view>

#include "engine/foundation/KVTTypes.h"
#include "engine/foundation/field_types.h"

namespace kvt {

// Name -> type is the foundation's SQLTypeNameToAdvancedFieldType
// (field_types.h): any letter case, aftUnknown for a name the table does
// not hold.

// The SQL name of the first row of the table with AdvancedType (so "FLOAT"
// for aftDouble, "CHAR" for aftChar); the empty text when no row has it.
std::string_view AdvancedFieldTypeToSQLTypeName(TKVTAdvancedFieldType AdvancedType) noexcept;

}  // namespace kvt
