/*
 * Stores an engine value into a dataset field. The field's type decides the path before the
 * value's does: date, time and large-integer fields take a converted value of any type. BLOB and
 * memo fields take raw bytes or text. Every other field goes through the platform's variant.
 */
#include "engine/sql/sql_field_assign.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/components/framework/field.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"

namespace kvt {

void AssignVariantToField(const TKVTVariant* Value, dbf::Field& Field) {
  if (Value == nullptr) RaiseKVTError(kErrSQLAssignValueIsNull, u"Value is Null");
  if (Value->IsNull()) {
    Field.Clear();
    return;
  }
  // These field types are set from a conversion of the value, whatever type the value holds, so a
  // text value here must parse as a date or an integer.
  switch (Field.DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      Field.SetAsDateTime(Value->AsTDateTime());
      return;
    case ftLargeint:
      Field.SetAsLargeInt(Value->AsInt64());
      return;
    default:
      break;
  }
  if (Field.IsBlob()) {
    const TKVTBaseFieldType type = Value->DataType();
    if (type == bftBlob || type == bftClob || type == bftWideClob) {
      // A BLOB value (TOBLOB, another BLOB field) goes in byte for byte,
      // zero bytes included; a wide memo reads its bytes as UTF-16.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(Value->PData());
      const auto size = static_cast<std::size_t>(Value->DataSize());
      if (Field.DataType() == ftWideMemo) {
        // The byte count is halved, rounding down, so an odd trailing byte is dropped: 5 bytes
        // give 2 UTF-16 characters.
        std::u16string text(size / sizeof(char16_t), u'\0');
        std::memcpy(text.data(), bytes, text.size() * sizeof(char16_t));
        Field.SetAsWideString(text);
      } else {
        Field.SetAsBytes(std::vector<std::uint8_t>(bytes, bytes + size));
      }
      return;
    }
    if (Field.DataType() == ftWideMemo || Value->IsWideStringDataType()) {
      Field.SetAsWideString(Value->AsWideString());
    } else {
      // A text goes in up to its terminating zero.
      std::string bytes = Value->AsString();
      // The text is cut at its first zero when it has one: "ab\0cd" keeps "ab".
      bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
      Field.SetAsString(bytes);
    }
    return;
  }
  Field.SetValue(Value->AsVariant());
}

}  // namespace kvt
