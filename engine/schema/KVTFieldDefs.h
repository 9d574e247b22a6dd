#pragma once
// KVTFieldDefs: the definition of a table column and the table's ordered
// column list, which also fixes the layout of a record buffer.
//
// Record buffer of n fields (memory and disk records alike):
//   bytes 0 .. ceil(n/8) - 1   NULL bitmap: field i is NULL when bit i mod 8
//                              of byte i div 8 is set (least significant bit
//                              first)
//   from ceil(n/8)             the field values one after the other, no
//                              padding: field i at MemoryOffset (memory
//                              record) or DiskOffset (disk record), taking
//                              MemoryDataSize or DiskDataSize bytes
// MemoryDataSize = GetValueDataSize(base type, FieldSize); DiskDataSize
// equals it except for the BLOB and varchar base types, whose disk record
// holds the 6-byte TKVTRecordID of the value kept outside the record.
//
// The field definition's stream form, with its engine-version gate, is
// tabled in KVTFieldDefs.cpp.
// Ownership and thread safety as KVTMetaObjectDefs.h.
#include <cstddef>
#include <cstdint>

#include "engine/crypto/KVTCompression.h"
#include "engine/foundation/KVTTypes.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTMetaObjectDefs.h"

namespace kvt {

// Native error codes raised by TKVTFieldDef (stream codes: load / save of
// each stored field).
inline constexpr std::int32_t kErrUnsupportedAdvancedType = 30007;
inline constexpr std::int32_t kErrUnsupportedBaseType = 30008;
inline constexpr std::int32_t kErrLoadFieldBaseType = 10187;
inline constexpr std::int32_t kErrLoadFieldAdvancedType = 10188;
inline constexpr std::int32_t kErrLoadFieldSize = 10189;
inline constexpr std::int32_t kErrLoadFieldBLOBAlgorithm = 10192;
inline constexpr std::int32_t kErrLoadFieldBLOBMode = 10193;
inline constexpr std::int32_t kErrLoadFieldBLOBBlockSize = 10194;
inline constexpr std::int32_t kErrLoadFieldSequenceID = 10195;
inline constexpr std::int32_t kErrLoadFieldAutoincIncrement = 10690;
inline constexpr std::int32_t kErrLoadFieldAutoincInitialValue = 10691;
inline constexpr std::int32_t kErrLoadFieldAutoincMinValue = 10692;
inline constexpr std::int32_t kErrLoadFieldAutoincMaxValue = 10693;
inline constexpr std::int32_t kErrLoadFieldAutoincCycled = 10694;
inline constexpr std::int32_t kErrSaveFieldBaseType = 10170;
inline constexpr std::int32_t kErrSaveFieldAdvancedType = 10171;
inline constexpr std::int32_t kErrSaveFieldSize = 10172;
inline constexpr std::int32_t kErrSaveFieldBLOBAlgorithm = 10175;
inline constexpr std::int32_t kErrSaveFieldBLOBMode = 10176;
inline constexpr std::int32_t kErrSaveFieldBLOBBlockSize = 10177;
inline constexpr std::int32_t kErrSaveFieldSequenceID = 10178;
inline constexpr std::int32_t kErrSaveFieldAutoincIncrement = 10685;
inline constexpr std::int32_t kErrSaveFieldAutoincInitialValue = 10686;
inline constexpr std::int32_t kErrSaveFieldAutoincMinValue = 10687;
inline constexpr std::int32_t kErrSaveFieldAutoincMaxValue = 10688;
inline constexpr std::int32_t kErrSaveFieldAutoincCycled = 10689;

// The format version of the table metadata that new tables write; the
// field manager of a table starts with it.
inline constexpr double kDefaultEngineVersion = 7.0;
// From this version on, varchar fields carry the BLOB settings too.
inline constexpr double kVarcharBlobItemsEngineVersion = 2.099;
// Disk bytes of a BLOB or varchar field: the address of the value.
inline constexpr std::int32_t kOutOfRecordValueSize = 6;

class TKVTFieldDef : public TKVTMetaObjectDef {
 public:
  TKVTFieldDef() = default;

  // Types, FieldSize, the data sizes and offsets, SequenceDefObjectId, a
  // copy of the default value, the BLOB and autoincrement settings; not
  // FieldNoReference, not EngineVersion. EInvalidCast when Source is not a
  // field definition.
  void Assign(const TKVTMetaObjectDef& Source) override;
  // The form of KVTFieldDefs.cpp under this definition's EngineVersion.
  // Reading checks the type bytes (10187, 10188) and that the field size
  // gives a storage size (10189), then recomputes the data sizes.
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTFieldDef"; }

  // Sets the declared type and FieldSize, derives the storage type and
  // recomputes the data sizes. 30007 "Unsuported data type '%s'" when the
  // declared type has no storage type (the declared type stays set and the
  // storage type becomes bftUnknown).
  void SetFieldDefDataType(TKVTAdvancedFieldType AdvancedFieldType, std::int32_t FieldSize);
  // The same from the storage type; 30008 when it has no declared type.
  void SetFieldDefDataType(TKVTBaseFieldType BaseFieldType, std::int32_t FieldSize);
  // MemoryDataSize := DiskDataSize := GetValueDataSize(base type,
  // FieldSize); DiskDataSize := 6 for BLOB and varchar types. Throws as
  // GetValueDataSize.
  void RecalcDataSizes();

  bool HasBlobItems() const noexcept;  // items 6 to 8 of the form present
  bool IsAutoInc() const noexcept { return IsAutoIncAdvancedFieldType(FAdvancedFieldType); }

  // Fields as the engine names them; properties of the same names without
  // the F.
  TKVTBaseFieldType FBaseFieldType = bftUnknown;
  TKVTAdvancedFieldType FAdvancedFieldType = aftUnknown;
  std::int32_t FFieldSize = 0;
  std::int32_t FDiskDataSize = 0;
  std::int32_t FMemoryDataSize = 0;
  std::int32_t FDiskOffset = 0;
  std::int32_t FMemoryOffset = 0;
  std::int32_t FFieldNoReference = 0;  // in a visible list: the table field shown
  std::int32_t FSequenceDefObjectId = -1;
  TKVTVariant FDefaultValue{bftUnknown};
  TKVTCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
  std::uint8_t FBLOBCompressionMode = 0;
  std::int32_t FBLOBBlockSize = 102400;
  std::int64_t FAutoincIncrement = 1;
  std::int64_t FAutoincInitialValue = 0;
  std::int64_t FAutoincMinValue = 0;
  std::int64_t FAutoincMaxValue = 9223372036854775807LL;
  std::uint8_t FAutoincCycled = 0;  // byte Boolean
  double FEngineVersion = 0;        // the format the definition streams in
};

class TKVTFieldDefs : public TKVTMetaObjectDefs {
 public:
  TKVTMetaObjectDef* InternalAddCreated() override;
  // Count, then every field definition, each streamed under EngineVersion
  // (copied into it first).
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTFieldDefs"; }
  bool is_item(const TKVTMetaObjectDef& Def) const noexcept override {
    return dynamic_cast<const TKVTFieldDef*>(&Def) != nullptr;
  }

  TKVTFieldDef* AddCreated() { return static_cast<TKVTFieldDef*>(InternalAddCreated()); }
  TKVTFieldDef* GetDef(std::int32_t Index) const {
    return static_cast<TKVTFieldDef*>(TKVTMetaObjectDefs::GetDef(Index));
  }
  TKVTFieldDef* GetFieldDefByName(std::u16string_view Name) const {
    return static_cast<TKVTFieldDef*>(GetDefByName(Name));
  }

  // Computes the offsets of the record layout above and the three flags.
  // EIntOverflow when a record would pass 2 GiB.
  void RecalcFieldOffsets();
  // ceil(n/8) + the sum of MemoryDataSize.
  std::int32_t GetMemoryRecordBufferSize() const;
  // Nothing unless DefaultValuesExists. Otherwise, for each field whose
  // default is not null: the default's bytes go to the field's MemoryOffset
  // (at most MemoryDataSize bytes, a text always ending in its terminator)
  // and the field's NULL bit is cleared.
  // REQUIRES: RecordBuffer holds GetMemoryRecordBufferSize() bytes and the
  // offsets are current (RecalcFieldOffsets).
  void ApplyDefaultValuesToRecordBuffer(std::byte* RecordBuffer) const;

  bool FVarcharOrBLOBFieldsExists = false;
  bool FAutoIncFieldsExists = false;
  bool FDefaultValuesExists = false;
  double FEngineVersion = 0;
};

// Bytes of the NULL bitmap of a record of FieldCount fields.
constexpr std::int32_t null_bitmap_size(std::int32_t FieldCount) noexcept {
  return (FieldCount + 7) / 8;
}

}  // namespace kvt
