#pragma once
// Field: one column of a dataset as code reads and writes it: its name,
// number, kind (a table column or a calculated column), framework type and
// size, display settings, and typed accessors over kvt::Variant. One class
// for every type: the type enum decides the buffer form.
//
// A field's bytes move between the field and its dataset in the
// framework's buffer form (below; DataSize bytes); the dataset decides
// where they live (a record buffer, the calculated area, a key buffer).
// Buffer forms, little-endian:
//   String, FixedChar        code-page bytes, zero-terminated; Size + 1
//   WideString, FixedWideChar UTF-16, zero-terminated; (Size + 1) * 2
//   Shortint, Byte 1; Smallint, Word 2; Integer, LongWord, AutoInc 4;
//   Largeint 8 (two's complement or unsigned by type)
//   Float, Currency          IEEE double; 8
//   Boolean                  int16: 0 false, any other true (written -1); 2
//   Date                     int32 day number, 0001-01-01 = 1; 4
//   Time                     int32 milliseconds of the day; 4
//   DateTime                 double: (day number) x 86,400,000 plus the
//                            milliseconds of the day; 8
//   TimeStamp                Year int16, Month, Day, Hour, Minute, Second
//                            uint16, Fractions uint32 (milliseconds); 16
//   Bytes, VarBytes          Size raw bytes
//   BLOB and memo types      none (DataSize 0): read and written whole
//                            through the dataset's BLOB hooks
//
// Ownership: a field belongs to its dataset, which it borrows.
// Thread safety: the dataset's thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/dataset_field_type.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/variant.h"

namespace kvt::dbf {

class DataSet;

enum class FieldKind : std::uint8_t { Data, Calculated, Lookup };
enum class Alignment : std::uint8_t { Left, Right, Center };

// The buffer form's size for a type and declared size (0 for the BLOB
// types and ftUnknown).
std::int32_t field_data_size(TFieldType DataType, std::int32_t Size);
bool is_blob_type(TFieldType DataType) noexcept;
// The value a buffer form holds. REQUIRES: Data holds field_data_size bytes.
Variant field_buffer_to_variant(TFieldType DataType, std::int32_t Size, const std::byte* Data);
// Value converted to the type and written in its buffer form (Out holds
// field_data_size bytes and is filled whole). Texts are cut to Size
// characters. Throws the engine's conversion and range errors for values
// that do not convert; EDatabaseError for a BLOB or unknown type.
void variant_to_field_buffer(TFieldType DataType, std::int32_t Size, const Variant& Value,
                             std::byte* Out);

class Field {
 public:
  Field(DataSet& Owner, std::u16string Name, TFieldType DataType, std::int32_t Size,
        FieldKind Kind);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;
  virtual ~Field() = default;

  DataSet& GetDataSet() const noexcept { return *FDataSet; }
  const std::u16string& FieldName() const noexcept { return FFieldName; }
  // Data fields: 1-based position among the dataset's field definitions.
  // Calculated fields: numbers below 1.
  std::int32_t FieldNo() const noexcept { return FFieldNo; }
  void SetFieldNo(std::int32_t Value) noexcept { FFieldNo = Value; }
  FieldKind Kind() const noexcept { return FKind; }
  TFieldType DataType() const noexcept { return FDataType; }
  std::int32_t Size() const noexcept { return FSize; }
  // field_data_size of the type and size, both fixed at construction.
  std::int32_t DataSize() const noexcept { return FDataSize; }
  // Calculated fields: offset of the field's slot in the calculated area
  // (one byte 0 / 0xFF for "has a value", then DataSize bytes).
  std::int32_t Offset() const noexcept { return FOffset; }
  void SetOffset(std::int32_t Value) noexcept { FOffset = Value; }
  bool IsBlob() const noexcept { return is_blob_type(FDataType); }

  bool Required = false;
  bool ReadOnly = false;
  bool Visible = true;
  std::u16string DisplayLabel;  // empty: the field name
  std::int32_t DisplayWidth = 0;
  Alignment FieldAlignment = Alignment::Left;
  const std::u16string& DisplayName() const noexcept {
    return DisplayLabel.empty() ? FFieldName : DisplayLabel;
  }

  // The value of the dataset's active record (Null when the field is NULL
  // or there is no active record).
  bool IsNull() const;
  Variant Value() const;
  // Writes Value (Null or Empty clears the field); the dataset checks that
  // it may be written.
  void SetValue(const Variant& Value);
  void Clear() { SetValue(Variant::Null()); }

  // Typed forms of Value; a NULL field reads as 0, false, an empty text.
  std::u16string AsWideString() const;
  void SetAsWideString(std::u16string_view Value);
  std::string AsString() const;  // engine code page
  void SetAsString(std::string_view Value);
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t Value);
  std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  double AsCurrency() const;
  void SetAsCurrency(double Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime Value);
  std::vector<std::uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<std::uint8_t>& Value);

  // Copies Source's value (NULL included).
  void Assign(const Field& Source) { SetValue(Source.Value()); }
  // Assign without the detour through a value when both fields hold the
  // same buffer form (same data type and size, a number, a float, a
  // date-time or a text): the bytes go straight across, as Assign would
  // write them. False, with nothing written, for any other pair: the
  // caller then uses Assign.
  bool AssignSameForm(const Field& Source);
  // Hook before the dataset takes a written buffer; nothing here.
  virtual void Validate(const std::byte* /*Buffer*/) {}

  // The text shown for the field: OnGetText when set (DisplayText true for
  // display, false for editing), else AsWideString.
  std::function<void(Field& Sender, std::u16string& Text, bool DisplayText)> OnGetText;
  std::u16string DisplayText() const { return get_text(true); }
  std::u16string Text() const { return get_text(false); }

 private:
  std::u16string get_text(bool Display) const;
  // Validates and hands a fixed-width buffer form holding Value to the
  // dataset.
  template <typename T>
  void write_fixed_form(T Value);

  DataSet* FDataSet;  // borrowed: the owner
  std::u16string FFieldName;
  TFieldType FDataType;
  std::int32_t FSize;
  std::int32_t FDataSize;  // field_data_size(FDataType, FSize)
  FieldKind FKind;
  std::int32_t FFieldNo = 0;
  std::int32_t FOffset = 0;
};

}  // namespace kvt::dbf
