/*
 * Implements the parameter list. Each typed setter on a Param records a data type and then goes
 * through SetValue, which stores the value and marks the parameter bound. Params owns its
 * parameters in the order they were created. Name lookups take the first match that
 * collate_compare reports equal, and Items and ParamByName report a bad index or a missing name as
 * a database error. Assign rebuilds the list as copies, while AssignValues only overwrites
 * parameters that already exist here.
 */
#include "engine/components/framework/params.h"

#include "engine/components/framework/database_error.h"
#include "engine/foundation/collation.h"

namespace kvt::dbf {

void Param::SetValue(const Variant& Value) {
  FValue = Value;
  FBound = true;
}

void Param::SetAsInteger(std::int32_t Value) {
  FDataType = ftInteger;
  SetValue(Variant::Integer(Value));
}

void Param::SetAsLargeInt(std::int64_t Value) {
  FDataType = ftLargeint;
  SetValue(Variant::Int64(Value));
}

void Param::SetAsFloat(double Value) {
  FDataType = ftFloat;
  SetValue(Variant::Double(Value));
}

void Param::SetAsBoolean(bool Value) {
  FDataType = ftBoolean;
  SetValue(Variant::Boolean(Value));
}

void Param::SetAsString(std::string Value) {
  FDataType = ftString;
  SetValue(Variant::String(std::move(Value)));
}

void Param::SetAsWideString(std::u16string Value) {
  FDataType = ftWideString;
  SetValue(Variant::UString(std::move(Value)));
}

void Param::SetAsDateTime(double Value) {
  FDataType = ftDateTime;
  SetValue(Variant::Date(Value));
}

void Param::SetAsBlob(std::string Bytes) {
  FDataType = ftBlob;
  SetValue(Variant::String(std::move(Bytes)));
}

void Param::SetNull(TFieldType DataType) {
  FDataType = DataType;
  SetValue(Variant::Null());
}

void Param::Assign(const Param& Source) {
  FName = Source.FName;
  FDataType = Source.FDataType;
  FValue = Source.FValue;
  FBound = Source.FBound;
}

Param& Params::Items(std::int32_t Index) const {
  // The check is made on the signed index before the size_t cast below, where -1 would otherwise
  // become a huge offset.
  if (Index < 0 || Index >= Count()) {
    DatabaseError(format_text(framework_message(FrameworkMessage::ListIndexOutOfBounds), {Index}));
  }
  return *FItems[static_cast<std::size_t>(Index)];
}

Param& Params::CreateParam(TFieldType DataType, std::u16string_view Name) {
  FItems.push_back(std::make_unique<Param>(Name, DataType));
  return *FItems.back();
}

Param* Params::FindParam(std::u16string_view Name) const {
  for (const auto& p : FItems) {
    // With duplicate names, the earliest created parameter is the one found.
    if (collate_compare(p->Name(), Name, false) == 0) return p.get();
  }
  return nullptr;
}

Param& Params::ParamByName(std::u16string_view Name, const Component* AComponent) const {
  Param* p = FindParam(Name);
  if (p == nullptr) {
    DatabaseError(format_text(framework_message(FrameworkMessage::ParamNotFound), {Name}),
                  AComponent);
  }
  return *p;
}

void Params::Assign(const Params& Source) {
  // Self-assignment would clear FItems and then copy from the emptied list, so every parameter
  // would be lost.
  if (&Source == this) return;
  FItems.clear();
  // The type and empty name given to CreateParam are overwritten at once by Param::Assign.
  for (const auto& p : Source.FItems) CreateParam(ftUnknown, {}).Assign(*p);
}

void Params::AssignValues(const Params& Source) {
  for (const auto& s : Source.FItems) {
    if (Param* p = FindParam(s->Name())) {
      // The name is kept before Assign because Source's name may differ from this one in letter
      // case; setting it back keeps the spelling used here.
      const std::u16string name = p->Name();
      p->Assign(*s);
      p->SetName(name);
    }
  }
}

}  // namespace kvt::dbf
