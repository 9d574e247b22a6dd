#include "engine/sql/sql_field_assign.h"

#include <string>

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
    if (Field.DataType() == ftWideMemo || Value->IsWideStringDataType()) {
      Field.SetAsWideString(Value->AsWideString());
    } else {
      // A text goes in up to its terminating zero.
      std::string bytes = Value->AsString();
      bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
      Field.SetAsString(bytes);
    }
    return;
  }
  Field.SetValue(Value->AsVariant());
}

}  // namespace kvt
