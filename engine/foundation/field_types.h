#pragma once
// The engine's type catalogue: the SQL type-name table (SQLFieldTypes) that
// ties storage types, declared types and the dataset framework's field types
// together, the display names of the declared types (FieldTypeDescs), the
// mappings between them, the type names used in messages, and the type
// predicates.
//
// Every mapping scans SQLFieldTypes from row 1 and takes the first row that
// matches, so the row order decides every mapping with several candidates
// (bftDateTime -> aftDateTime, not aftTimeStamp). Type names are looked up
// by their case-insensitive name CRC, never compared as texts.
// Thread safety: constant tables; the name-CRC table is built on first use
// (thread-safe) and read-only afterwards.
#include <array>
#include <cstdint>
#include <string_view>

#include "engine/foundation/KVTTypes.h"
#include "engine/foundation/dataset_field_type.h"

namespace kvt {

// A TFieldType with no row in the field-type table.
inline constexpr std::int32_t kErrUnknownFieldType = 30289;

// One row of the SQL type-name table.
struct TSQLFieldType {
  std::string_view SqlName;
  TKVTAdvancedFieldType AdvancedFieldType;
  TKVTBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

// Rows 1..59 of the table are elements 0..58.
inline constexpr std::size_t kSQLFieldTypeCount = 59;
extern const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes;

// One display name of a declared type.
struct TKVTFieldTypeDesc {
  std::string_view Name;
  TKVTAdvancedFieldType AdvancedFieldType;
};
// Rows 1..35 (every declared type but aftUnknown) are elements 0..34.
inline constexpr std::size_t kFieldTypeDescCount = 35;
extern const std::array<TKVTFieldTypeDesc, kFieldTypeDescCount> FieldTypeDescs;

// Mappings (first matching row of SQLFieldTypes).
// bftUnknown when no row carries the declared type.
TKVTBaseFieldType AdvancedToBaseFieldType(TKVTAdvancedFieldType AdvancedType) noexcept;
// aftUnknown when no row carries the storage type.
TKVTAdvancedFieldType BaseToAdvancedFieldType(TKVTBaseFieldType BaseType) noexcept;
// Throws EKVTException 30289 "Unknown DataType: '<ordinal>'" when no row
// carries the field type.
TKVTAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType FieldType);
// ftUnknown when no row carries the declared type.
TFieldType AdvancedFieldTypeToFieldType(TKVTAdvancedFieldType AdvancedType) noexcept;
// The SqlName of the first row with the type, or "Unknown".
std::string_view GetAdvancedFieldTypeName(TKVTAdvancedFieldType AdvancedType) noexcept;
std::string_view GetBaseFieldTypeName(TKVTBaseFieldType BaseType) noexcept;
// The type of the first row whose name CRC equals CalcNameCRCAnsi(Name,
// case-insensitive); bftUnknown / aftUnknown when none (never an error).
TKVTBaseFieldType SQLTypeNameToBaseFieldType(std::string_view Name);
TKVTAdvancedFieldType SQLTypeNameToAdvancedFieldType(std::string_view Name);

// The text of a reserved word (index 0..378) as the parser lists it in its
// messages. Throws ERangeError for an index outside the table.
std::u16string_view GetReservedWordText(std::int32_t Word);

// Predicates: true exactly for the listed values.
// bftBlob, bftClob, bftWideClob
bool IsBlobBaseFieldType(TKVTBaseFieldType T) noexcept;
// aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo
bool IsBlobAdvancedFieldType(TKVTAdvancedFieldType T) noexcept;
// bftVarchar, bftWideVarchar
bool IsVarcharBaseFieldType(TKVTBaseFieldType T) noexcept;
// aftString, aftWideString
bool IsVarcharAdvancedFieldType(TKVTAdvancedFieldType T) noexcept;
// bftChar, bftWideChar, bftVarchar, bftWideVarchar, bftClob, bftWideClob
bool IsStringBaseFieldType(TKVTBaseFieldType T) noexcept;
// aftChar, aftString, aftWideChar, aftWideString
bool IsStringAdvancedFieldType(TKVTAdvancedFieldType T) noexcept;
// bftWideChar, bftWideVarchar, bftWideClob
bool IsWideStringBaseFieldType(TKVTBaseFieldType T) noexcept;
// aftWideChar, aftWideString, aftWideMemo
bool IsWideStringAdvancedFieldType(TKVTAdvancedFieldType T) noexcept;
// aftBytes, aftVarBytes
bool IsBytesAdvancedFieldType(TKVTAdvancedFieldType T) noexcept;
// aftAutoInc .. aftAutoIncCardinal
bool IsAutoIncAdvancedFieldType(TKVTAdvancedFieldType T) noexcept;
// bftSignedInt8 .. bftExtended, bftCurrency
bool IsNumericBaseFieldType(TKVTBaseFieldType T) noexcept;
// bftSignedInt8 .. bftUnsignedInt32
bool IsIntegerBaseFieldType(TKVTBaseFieldType T) noexcept;
// bftDate, bftTime, bftDateTime
bool IsDateTimeBaseFieldType(TKVTBaseFieldType T) noexcept;
// aftChar .. aftTimeStamp (the CAST targets)
bool IsScalarAdvancedFieldType(TKVTAdvancedFieldType T) noexcept;

}  // namespace kvt
