#pragma once
// params: the parameters of a dataset that runs SQL text. A Param is a name,
// a data type, a value and whether it is bound (given its value directly,
// so a master dataset does not supply it); Params is the ordered list of
// them, found by name without regard to letter case.
//
// Ownership: Params owns its Param objects; Items and the finders borrow
// them for as long as the list holds them.
// Thread safety: one thread at a time (the dataset's).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/dataset_field_type.h"
#include "engine/foundation/variant.h"

namespace kvt::dbf {

class Component;

class Param {
 public:
  explicit Param(std::u16string_view Name = {}, TFieldType DataType = ftUnknown)
      : FName(Name), FDataType(DataType) {}

  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string_view Value) { FName.assign(Value); }
  TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType Value) noexcept { FDataType = Value; }
  const Variant& Value() const noexcept { return FValue; }
  // Any value; the data type stays.
  void SetValue(const Variant& Value);
  bool Bound() const noexcept { return FBound; }
  void SetBound(bool Value) noexcept { FBound = Value; }
  bool IsNull() const noexcept { return FValue.IsNull() || FValue.IsEmpty(); }
  // NULL; the data type stays.
  void Clear() noexcept { FValue = Variant::Null(); }

  // Typed setters: each sets the data type and the value and binds.
  void SetAsInteger(std::int32_t Value);
  void SetAsLargeInt(std::int64_t Value);
  void SetAsFloat(double Value);
  void SetAsBoolean(bool Value);
  // An 8-bit text of the engine code page.
  void SetAsString(std::string Value);
  void SetAsWideString(std::u16string Value);
  // Days since 1899-12-30 with the time of day as the fraction.
  void SetAsDateTime(double Value);
  void SetAsBlob(std::string Bytes);
  // NULL of the given type, bound.
  void SetNull(TFieldType DataType);

  // Name, type, value and bound from Source.
  void Assign(const Param& Source);

 private:
  std::u16string FName;
  TFieldType FDataType;
  Variant FValue = Variant::Null();
  bool FBound = false;
};

class Params {
 public:
  Params() = default;
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // "List index out of bounds (%d)" outside 0 .. Count - 1.
  Param& Items(std::int32_t Index) const;
  // Appends a parameter (NULL, unbound) and returns it.
  Param& CreateParam(TFieldType DataType, std::u16string_view Name);
  void Clear() noexcept { FItems.clear(); }
  // The first parameter named Name (letter case ignored), or null.
  Param* FindParam(std::u16string_view Name) const;
  // FindParam; "Parameter '%s' not found" (for AComponent) when none.
  Param& ParamByName(std::u16string_view Name, const Component* AComponent = nullptr) const;
  // A copy of every parameter of Source.
  void Assign(const Params& Source);
  // For each parameter of Source, the one of the same name here takes its
  // type, value and bound.
  void AssignValues(const Params& Source);

 private:
  std::vector<std::unique_ptr<Param>> FItems;
};

}  // namespace kvt::dbf
