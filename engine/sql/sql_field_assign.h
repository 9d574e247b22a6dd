#pragma once
// sql_field_assign: AssignVariantToField, how the data-change statements
// store an engine value into a dataset field: NULL clears the field,
// date and time fields take the platform's date-time, large integers a
// 64-bit integer, BLOB and memo fields the value's bytes (a BLOB value all
// of them, read as UTF-16 by a wide memo; a text up to its terminating
// zero), every other field the platform's variant.
//
// Ownership: borrows the value and the field.
// Thread safety: the field's dataset's thread.
#include <cstdint>

namespace kvt {

namespace dbf {
class Field;
}
class TKVTVariant;

// No value given: "Value is Null".
inline constexpr std::int32_t kErrSQLAssignValueIsNull = 30359;

// Stores Value into Field. 30359 for a null pointer; the field's and the
// value's conversion errors pass on.
void AssignVariantToField(const TKVTVariant* Value, dbf::Field& Field);

}  // namespace kvt
