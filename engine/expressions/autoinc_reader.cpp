/*
 * Implements TKVTCursorAutoincReader: both lookups resolve the column name to its position among
 * the cursor's field definitions through field_no, then ColumnType reports aftUnknown and
 * LastAutoincValue raises 30337 when there is no such column.
 */
#include "engine/expressions/autoinc_reader.h"

#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTCursor.h"

namespace kvt {

TKVTCursorAutoincReader::TKVTCursorAutoincReader(std::unique_ptr<TKVTCursor> Cursor)
    : cursor_(std::move(Cursor)) {}

TKVTCursorAutoincReader::~TKVTCursorAutoincReader() = default;

std::int32_t TKVTCursorAutoincReader::field_no(std::u16string_view ColumnName) const {
  if (!cursor_) return -1;
  const TKVTFieldDef* def = cursor_->FFieldDefs.GetFieldDefByName(ColumnName);
  if (def == nullptr) return -1;
  // The name lookup yields a definition, not its number, so the position is found by matching that
  // definition's pointer; a null cursor already gave -1.
  for (std::int32_t i = 0; i < cursor_->FFieldDefs.Count(); ++i) {
    if (cursor_->FFieldDefs.GetDef(i) == def) return i;
  }
  return -1;
}

TKVTAdvancedFieldType TKVTCursorAutoincReader::ColumnType(std::u16string_view ColumnName) {
  const std::int32_t no = field_no(ColumnName);
  return no < 0 ? aftUnknown : cursor_->FFieldDefs.GetDef(no)->FAdvancedFieldType;
}

std::int64_t TKVTCursorAutoincReader::LastAutoincValue(std::u16string_view ColumnName) {
  const std::int32_t no = field_no(ColumnName);
  if (no < 0) RaiseKVTError(kErrAutoincFieldNotFound, u"Field '%s' not found", {ColumnName});
  return cursor_->LastAutoincValue(no);
}

}  // namespace kvt
