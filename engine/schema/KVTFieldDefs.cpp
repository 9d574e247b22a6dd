/*
 * Describes the table's columns and moves them to and from streams and record buffers.
 * TKVTFieldDef holds one column's type, sizes, BLOB and autoincrement settings and default,
 * reading and writing them in the item order of the table above. TKVTFieldDefs reads a count and
 * then each definition, handing every definition the collection's EngineVersion before it is read
 * or written. It lays the columns out after the NULL bitmap and fills a new record with defaults.
 * Sizes come from RecalcDataSizes on each definition, but offsets and the Exists flags come only
 * from RecalcFieldOffsets, so that must run after loading or editing the collection.
 */
#include "engine/schema/KVTFieldDefs.h"

#include <memory>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/value_size.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Field definition (little-endian), after the definition head. V is the
// definition's EngineVersion, which the collection sets before reading and
// writing; a reader must use the version the writer used.
//  #  size field                     write read  present when
//  3   1   BaseFieldType             10170 10187 always; a type without a
//                                                storage size: 10187
//  4   1   AdvancedFieldType         10171 10188 always; unknown: 10188
//  5   4   FieldSize (Int32)         10172 10189 always; a size the type
//                                                cannot store: 10189
//  6   1   BLOBCompressionAlgorithm  10175 10192 BLOB base type, or varchar
//                                                base type and V >= 2.099
//  7   1   BLOBCompressionMode       10176 10193 as 6
//  8   4   BLOBBlockSize (Int32)     10177 10194 as 6
//  9   4   SequenceDefObjectId       10178 10195 autoincrement declared type
// 10   8   AutoincIncrement          10685 10690 as 9
// 11   8   AutoincInitialValue       10686 10691 as 9
// 12   8   AutoincMinValue           10687 10692 as 9
// 13   8   AutoincMaxValue           10688 10693 as 9
// 14   1   AutoincCycled (byte)      10689 10694 as 9
// 15   n   DefaultValue (value form  10179 10183 not an autoincrement type
//          of KVTVariant.h)          ..    ..
// Reading makes the default null after item 5 (an autoincrement field keeps
// a null default) and recomputes the data sizes at the end. Offsets and
// FieldNoReference are not stored.
// Example (V = 7.0): the column Name, object id 2, bftVarchar, aftString,
// size 100, no compression, block size 102400, null default:
//   08 00 00 00 4E 00 61 00 6D 00 65 00 | 02 00 00 00 | 03 | 02 |
//   64 00 00 00 | 00 | 00 | 00 90 01 00 | 00 FF
// ---------------------------------------------------------------------------

void TKVTFieldDef::Assign(const TKVTMetaObjectDef& Source) {
  const auto& src = def_cast<TKVTFieldDef>(Source);
  // Returns early on self-assignment, so nothing, the default value included, is copied over
  // itself.
  if (&src == this) return;
  TKVTMetaObjectDef::Assign(Source);
  FBaseFieldType = src.FBaseFieldType;
  FAdvancedFieldType = src.FAdvancedFieldType;
  FFieldSize = src.FFieldSize;
  FDiskDataSize = src.FDiskDataSize;
  FMemoryDataSize = src.FMemoryDataSize;
  FDiskOffset = src.FDiskOffset;
  FMemoryOffset = src.FMemoryOffset;
  FSequenceDefObjectId = src.FSequenceDefObjectId;
  FDefaultValue.Assign(&src.FDefaultValue, true, false);
  FBLOBCompressionAlgorithm = src.FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = src.FBLOBCompressionMode;
  FBLOBBlockSize = src.FBLOBBlockSize;
  FAutoincIncrement = src.FAutoincIncrement;
  FAutoincInitialValue = src.FAutoincInitialValue;
  FAutoincMinValue = src.FAutoincMinValue;
  FAutoincMaxValue = src.FAutoincMaxValue;
  FAutoincCycled = src.FAutoincCycled;
}

bool TKVTFieldDef::HasBlobItems() const noexcept {
  // Matches items 6 to 8 of the table: a BLOB column always carries them, a varchar column only
  // from kVarcharBlobItemsEngineVersion on. The answer therefore depends on FEngineVersion having
  // been set to the writer's version.
  return IsBlobBaseFieldType(FBaseFieldType) ||
         (IsVarcharBaseFieldType(FBaseFieldType) &&
          FEngineVersion >= kVarcharBlobItemsEngineVersion);
}

void TKVTFieldDef::RecalcDataSizes() {
  // Both sizes start as the value size of the type and FieldSize. A BLOB or varchar column keeps
  // its full value in memory but only kOutOfRecordValueSize bytes in the disk record.
  const std::int32_t size = GetValueDataSize(FBaseFieldType, FFieldSize);
  FMemoryDataSize = size;
  FDiskDataSize = size;
  if (IsBlobBaseFieldType(FBaseFieldType) || IsVarcharBaseFieldType(FBaseFieldType)) {
    FDiskDataSize = kOutOfRecordValueSize;
  }
}

void TKVTFieldDef::SetFieldDefDataType(TKVTAdvancedFieldType AdvancedFieldType,
                                       std::int32_t FieldSize) {
  // When the type has no base type, the definition keeps the new advanced type and size with
  // bftUnknown as its base, and the sizes are not recalculated.
  FAdvancedFieldType = AdvancedFieldType;
  FFieldSize = FieldSize;
  FBaseFieldType = AdvancedToBaseFieldType(AdvancedFieldType);
  if (FBaseFieldType == bftUnknown) {
    RaiseKVTError(kErrUnsupportedAdvancedType, u"Unsuported data type '%s'",
                  {GetAdvancedFieldTypeName(AdvancedFieldType)});
  }
  RecalcDataSizes();
}

void TKVTFieldDef::SetFieldDefDataType(TKVTBaseFieldType BaseFieldType, std::int32_t FieldSize) {
  FBaseFieldType = BaseFieldType;
  FFieldSize = FieldSize;
  // Mirror of the overload above: it derives the advanced type from the base type, with the same
  // state left behind on failure.
  FAdvancedFieldType = BaseToAdvancedFieldType(BaseFieldType);
  if (FAdvancedFieldType == aftUnknown) {
    RaiseKVTError(kErrUnsupportedBaseType, u"Unsuported data type '%s'",
                  {GetBaseFieldTypeName(BaseFieldType)});
  }
  RecalcDataSizes();
}

void TKVTFieldDef::LoadFromStream(TKVTStream& Stream) {
  TKVTMetaObjectDef::LoadFromStream(Stream);
  const auto base = load_le_from_stream<std::uint8_t>(Stream, kErrLoadFieldBaseType);
  // Rejects any value past the enumeration, bftUnknown and bftBFile before casting, so no unlisted
  // base type reaches HasBlobItems or RecalcDataSizes.
  if (base >= kBaseFieldTypeCount || base == bftUnknown || base == bftBFile) {
    raise_stream_read_error(Stream, kErrLoadFieldBaseType, 1, 1);
  }
  FBaseFieldType = static_cast<TKVTBaseFieldType>(base);
  const auto adv = load_le_from_stream<std::uint8_t>(Stream, kErrLoadFieldAdvancedType);
  if (adv >= kAdvancedFieldTypeCount)
    raise_stream_read_error(Stream, kErrLoadFieldAdvancedType, 1, 1);
  FAdvancedFieldType = static_cast<TKVTAdvancedFieldType>(adv);
  FFieldSize = load_le_from_stream<std::int32_t>(Stream, kErrLoadFieldSize);
  // Cleared before the optional items, so an autoincrement column, whose default is not in the
  // stream, ends with a null default.
  FDefaultValue.Clear(bftUnknown);
  // The base type was read above, so this presence test, like IsAutoInc below, sees the stored
  // type, exactly as SaveToStream did when it wrote.
  if (HasBlobItems()) {
    FBLOBCompressionAlgorithm = static_cast<TKVTCompressionAlgorithm>(
        load_le_from_stream<std::uint8_t>(Stream, kErrLoadFieldBLOBAlgorithm));
    FBLOBCompressionMode = load_le_from_stream<std::uint8_t>(Stream, kErrLoadFieldBLOBMode);
    FBLOBBlockSize = load_le_from_stream<std::int32_t>(Stream, kErrLoadFieldBLOBBlockSize);
  }
  if (IsAutoInc()) {
    FSequenceDefObjectId = load_le_from_stream<std::int32_t>(Stream, kErrLoadFieldSequenceID);
    FAutoincIncrement = load_le_from_stream<std::int64_t>(Stream, kErrLoadFieldAutoincIncrement);
    FAutoincInitialValue =
        load_le_from_stream<std::int64_t>(Stream, kErrLoadFieldAutoincInitialValue);
    FAutoincMinValue = load_le_from_stream<std::int64_t>(Stream, kErrLoadFieldAutoincMinValue);
    FAutoincMaxValue = load_le_from_stream<std::int64_t>(Stream, kErrLoadFieldAutoincMaxValue);
    FAutoincCycled = load_le_from_stream<std::uint8_t>(Stream, kErrLoadFieldAutoincCycled);
  } else {
    FDefaultValue.LoadFromStream(Stream);
  }
  // Sizes are never stored and are always derived from the type and FieldSize just read; a failure
  // is reported as a bad FieldSize item (10189) of this stream.
  try {
    RecalcDataSizes();
  } catch (const Exception&) {
    // A negative size, or one whose storage passes Int32.
    raise_stream_read_error(Stream, kErrLoadFieldSize, 4, 4);
  }
}

// Must write the items in the same order and under the same HasBlobItems and IsAutoInc tests that
// LoadFromStream uses, since the reader decides from those tests which items follow.
void TKVTFieldDef::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  save_le_to_stream<std::uint8_t>(FBaseFieldType, Stream, kErrSaveFieldBaseType);
  save_le_to_stream<std::uint8_t>(FAdvancedFieldType, Stream, kErrSaveFieldAdvancedType);
  save_le_to_stream<std::int32_t>(FFieldSize, Stream, kErrSaveFieldSize);
  if (HasBlobItems()) {
    save_le_to_stream<std::uint8_t>(FBLOBCompressionAlgorithm, Stream, kErrSaveFieldBLOBAlgorithm);
    save_le_to_stream<std::uint8_t>(FBLOBCompressionMode, Stream, kErrSaveFieldBLOBMode);
    save_le_to_stream<std::int32_t>(FBLOBBlockSize, Stream, kErrSaveFieldBLOBBlockSize);
  }
  if (IsAutoInc()) {
    save_le_to_stream<std::int32_t>(FSequenceDefObjectId, Stream, kErrSaveFieldSequenceID);
    save_le_to_stream<std::int64_t>(FAutoincIncrement, Stream, kErrSaveFieldAutoincIncrement);
    save_le_to_stream<std::int64_t>(FAutoincInitialValue, Stream, kErrSaveFieldAutoincInitialValue);
    save_le_to_stream<std::int64_t>(FAutoincMinValue, Stream, kErrSaveFieldAutoincMinValue);
    save_le_to_stream<std::int64_t>(FAutoincMaxValue, Stream, kErrSaveFieldAutoincMaxValue);
    save_le_to_stream<std::uint8_t>(FAutoincCycled, Stream, kErrSaveFieldAutoincCycled);
  } else {
    FDefaultValue.SaveToStream(Stream);
  }
}

// ---------------------------------------------------------------------------
// Field definitions: Int32 count (10158 / 10159), then every field
// definition in order.
// ---------------------------------------------------------------------------

// The least a field definition takes: head, 3 type items, a null default.
constexpr std::int64_t kMinFieldDefSize = kMinDefHeadSize + 1 + 1 + 4 + 2;

// Creates an empty definition and appends it; the collection keeps ownership and returns the new
// entry.
TKVTMetaObjectDef* TKVTFieldDefs::InternalAddCreated() {
  return Add(std::make_unique<TKVTFieldDef>());
}

void TKVTFieldDefs::LoadFromStream(TKVTStream& Stream) {
  // Reads the Int32 count and passes kMinFieldDefSize, the fewest bytes one definition can take.
  const std::int32_t count = load_count(Stream, kMinFieldDefSize);
  for (std::int32_t i = 0; i < count; ++i) {
    TKVTFieldDef* def = AddCreated();
    // Set before the load because HasBlobItems reads it while deciding whether items 6 to 8 are
    // present.
    def->FEngineVersion = FEngineVersion;
    def->LoadFromStream(Stream);
  }
}

void TKVTFieldDefs::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDefs::SaveToStream(Stream);
  for (std::int32_t i = 0; i < Count(); ++i) {
    TKVTFieldDef* def = GetDef(i);
    // Stamps the collection's version on each definition so its HasBlobItems test gives the answer
    // the reader will get after doing the same.
    def->FEngineVersion = FEngineVersion;
    def->SaveToStream(Stream);
  }
}

void TKVTFieldDefs::RecalcFieldOffsets() {
  FVarcharOrBLOBFieldsExists = false;
  FAutoIncFieldsExists = false;
  FDefaultValuesExists = false;
  // Fields start right after the NULL bitmap, ceil(n/8) bytes. With 10 fields that is 2 bytes, so
  // field 0 sits at 2. If field 0 takes 4 bytes in memory and on disk, field 1 sits at 6 in both
  // layouts. The two layouts part after a varchar or BLOB field, whose disk size differs.
  std::int32_t disk = null_bitmap_size(Count());
  std::int32_t memory = disk;
  for (std::int32_t i = 0; i < Count(); ++i) {
    TKVTFieldDef* def = GetDef(i);
    // The three flags are reset above and recomputed here on every call, so they follow the
    // current set of fields.
    if (IsBlobBaseFieldType(def->FBaseFieldType) || IsVarcharBaseFieldType(def->FBaseFieldType)) {
      FVarcharOrBLOBFieldsExists = true;
    }
    if (def->IsAutoInc()) FAutoIncFieldsExists = true;
    // Lets ApplyDefaultValuesToRecordBuffer return at once for a table with no defaults.
    if (!def->FDefaultValue.IsNull()) FDefaultValuesExists = true;
    def->FDiskOffset = disk;
    def->FMemoryOffset = memory;
    disk = checked_add(disk, def->FDiskDataSize);
    memory = checked_add(memory, def->FMemoryDataSize);
  }
}

// Adds the same bitmap and memory sizes as RecalcFieldOffsets, so it gives the end of the last
// memory slot without depending on the stored offsets.
std::int32_t TKVTFieldDefs::GetMemoryRecordBufferSize() const {
  std::int32_t size = null_bitmap_size(Count());
  for (std::int32_t i = 0; i < Count(); ++i) size = checked_add(size, GetDef(i)->FMemoryDataSize);
  return size;
}

void TKVTFieldDefs::ApplyDefaultValuesToRecordBuffer(std::byte* RecordBuffer) const {
  // Reads the flag set by RecalcFieldOffsets, and the offsets used below come from that call too.
  if (!FDefaultValuesExists) return;
  for (std::int32_t i = 0; i < Count(); ++i) {
    const TKVTFieldDef* def = GetDef(i);
    if (def->FDefaultValue.IsNull()) continue;
    // A field's NULL bit, numbered by its position i, is cleared only when copy_value_to_field
    // reports success. Otherwise the bit keeps whatever the caller left, and InternalInitRecord
    // sets every bit before calling this.
    if (copy_value_to_field(def->FDefaultValue, RecordBuffer + def->FMemoryOffset,
                            def->FMemoryDataSize, def->FBaseFieldType)) {
      SetFieldNull(RecordBuffer, i, false);
    }
  }
}

}  // namespace kvt
