/*
 * Lays out a cursor's record buffer, reads and writes its fields, and saves and restores its
 * position. set_record_layout derives every offset from the field definitions: the null bitmap
 * first, then the field data, then a bookmark (record id plus a flag byte). A key buffer reuses
 * that layout with only a record id after the field data. Field numbers are either visible
 * numbers, mapped to table fields through FFieldNoReference (which ReceiveFieldNoReferences
 * loads), or direct table numbers. field_slot bounds-checks both kinds before any buffer access.
 * BLOB values are read through a stream that is closed after both a good and a failed read.
 */
#include "engine/schema/KVTCursor.h"

#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/whole_stream_read.h"
#include "engine/schema/index_key_search.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

// Saved position (8 bytes of engine memory):
//  off size field           meaning
//   0   1   FirstPosition   0 / 1
//   1   1   LastPosition    0 / 1
//   2   6   CurrentRecordID stored form of KVTRecordID.h
constexpr std::size_t kPosOffFirst = 0, kPosOffLast = 1, kPosOffRecordID = 2;
// The record id fills the saved position from offset 2 to its end, so a change to kRecordIDSize or
// kSavedPositionSize stops the build here rather than overrunning the buffer.
static_assert(kPosOffRecordID + kRecordIDSize == kSavedPositionSize);

TKVTCursor::TKVTCursor() = default;
TKVTCursor::~TKVTCursor() = default;

void TKVTCursor::set_record_layout() {
  const std::int32_t n = FFieldDefs.Count();
  // With no fields, a stays at the bitmap size, and the field values, the bookmark and the key all
  // begin right after the bitmap.
  std::int32_t a = null_bitmap_size(n);
  if (n > 0) {
    const TKVTFieldDef* last = FFieldDefs.GetDef(n - 1);
    // The end of the last definition's data is taken as the end of the field area, so the
    // definitions must be ordered by memory offset.
    a = checked_add(last->FMemoryOffset, last->FMemoryDataSize);
    FFieldValuesOffset = FFieldDefs.GetDef(0)->FMemoryOffset;
  } else {
    FFieldValuesOffset = a;
  }
  FBookmarkOffset = a;
  FKeyOffset = a;
  // A key buffer holds the field area and a record id. A record holds the field area and the whole
  // bookmark, whose flag byte follows the record id.
  FKeyBufferSize = checked_add(a, static_cast<std::int32_t>(kRecordIDSize));
  FRecordSize = checked_add(a, kBookmarkSize);
  FRecordBufferSize = FRecordSize;
  // Calculated fields begin where the stored record ends. The buffer size equals the record size,
  // so no bytes are reserved for them here.
  FCalculatedFieldsOffset = FRecordSize;
}

// The old name is looked up first, so a missing field is reported before a clash. Renaming a field
// to its own name raises kErrRenameFieldExists, because the lookup of the new name finds the field
// itself.
void TKVTCursor::RenameField(std::u16string_view FieldName, std::u16string_view NewFieldName) {
  TKVTMetaObjectDef* def = FFieldDefs.GetDefByName(FieldName);
  if (def == nullptr) RaiseKVTError(kErrRenameFieldNotFound, u"Field '%s' not found", {FieldName});
  if (FFieldDefs.GetDefByName(NewFieldName) != nullptr) {
    RaiseKVTError(kErrRenameFieldExists, u"Cannot rename field '%s'. Field '%s' already exists",
                  {FieldName, NewFieldName});
  }
  def->SetName(NewFieldName);
}

void TKVTCursor::InternalInitRecord(std::byte* RecordBuffer, bool InsertMode) {
  // 0xFF over the bitmap marks every field NULL, and the data bytes are left as they were. Default
  // values are written only for inserts on a non-temporary cursor.
  std::memset(RecordBuffer, 0xFF, static_cast<std::size_t>(null_bitmap_size(FFieldDefs.Count())));
  if (InsertMode && !FTemporary) FFieldDefs.ApplyDefaultValuesToRecordBuffer(RecordBuffer);
}

void TKVTCursor::InternalRefresh() {
  // Filters are dropped and re-activated through the dataset before the position is checked.
  if (IsFilterApplied()) {
    DeactivateFilters();
    if (Dataset != nullptr) Dataset->ActivateFilters();
  }
  // The tries run in order: current, then next, then prior record. Only when all three fail, or
  // there is no current buffer, does the cursor move to the first record.
  if (FCurrentRecordBuffer == nullptr || (GetRecordBuffer(grmCurrent) != grrOK &&
                                          GetRecordBuffer(grmNext) != grrOK &&
                                          GetRecordBuffer(grmPrior) != grrOK)) {
    InternalFirst();
  }
}

void TKVTCursor::SetIndexName(std::u16string_view Value) {
  FIndexName.assign(Value);
  const TKVTMetaObjectDef* def = FIndexDefs.GetDefByName(FIndexName);
  // The name is kept even when no index has it, and FIndexID is then -1.
  FIndexID = def != nullptr ? def->ObjectID() : -1;
}

bool TKVTCursor::GetFieldData(std::int32_t FieldNo, void* Buffer,
                              const std::byte* RecordBuffer) const {
  // FieldNo counts visible fields. It is translated to a table field through FFieldNoReference
  // before the buffer is touched.
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count()) {
    RaiseKVTError(kErrGetFieldDataNumber, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                  {FieldNo, FVisibleFieldDefs.Count()});
  }
  return GetFieldDataFromRecordBuffer(FVisibleFieldDefs.GetDef(FieldNo)->FFieldNoReference,
                                      FFieldDefs, Buffer, RecordBuffer, FRecordBufferSize);
}

void TKVTCursor::SetFieldData(std::int32_t FieldNo, const void* Buffer,
                              std::byte* RecordBuffer) const {
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count()) {
    RaiseKVTError(kErrSetFieldDataNumber, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                  {FieldNo, FVisibleFieldDefs.Count()});
  }
  SetFieldDataToRecordBuffer(FVisibleFieldDefs.GetDef(FieldNo)->FFieldNoReference, FFieldDefs,
                             Buffer, RecordBuffer, FRecordBufferSize);
}

TKVTCursor::FieldSlot TKVTCursor::field_slot(std::int32_t FieldNo, bool DirectAccess,
                                             std::int32_t DirectCode,
                                             std::int32_t VisibleCode) const {
  const TKVTFieldDefs& defs = DirectAccess ? FFieldDefs : FVisibleFieldDefs;
  const std::int32_t code = DirectAccess ? DirectCode : VisibleCode;
  // Direct access counts table fields and uses FieldNo itself as the null bit. Visible access
  // takes the null bit from FFieldNoReference.
  if (FieldNo < 0 || FieldNo >= defs.Count()) {
    RaiseKVTError(code, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                  {FieldNo, defs.Count()});
  }
  const TKVTFieldDef* def = defs.GetDef(FieldNo);
  const std::int32_t null_bit = DirectAccess ? FieldNo : def->FFieldNoReference;
  // The sum is done in 64 bits so a large offset plus size cannot wrap. For example, offset 100
  // and size 8 against a buffer of 104 gives end 108, which raises.
  const std::int64_t end = std::int64_t{def->FMemoryOffset} + def->FMemoryDataSize;
  if (null_bit < 0 || null_bit >= FFieldDefs.Count() || def->FMemoryOffset < 0 ||
      def->FMemoryDataSize < 0 || end > FRecordBufferSize) {
    RaiseKVTError(code,
                  u"Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                  {FieldNo, def->FMemoryOffset, def->FMemoryDataSize});
  }
  return {def, null_bit};
}

void TKVTCursor::GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool DirectAccess,
                               bool CopyFlag) {
  const FieldSlot slot =
      field_slot(FieldNo, DirectAccess, kErrGetFieldValueNumber, kErrGetFieldValueNilRecord);
  if (FCurrentRecordBuffer == nullptr) RaiseNilPointer(kErrGetFieldValueNilRecord);
  // A NULL field clears Value to the field's type instead of leaving its previous content.
  if (IsFieldNull(FCurrentRecordBuffer, slot.NullBit)) {
    Value.Clear(slot.Def->FBaseFieldType);
    return;
  }
  if (IsBlobBaseFieldType(slot.Def->FBaseFieldType)) {
    GetBLOBValue(Value, slot.NullBit);
    return;
  }
  Value.SetData(FCurrentRecordBuffer + slot.Def->FMemoryOffset, slot.Def->FMemoryDataSize,
                slot.Def->FBaseFieldType, CopyFlag, false);
}

void TKVTCursor::SetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool DirectAccess,
                               std::byte* RecordBuffer) {
  const FieldSlot slot =
      field_slot(FieldNo, DirectAccess, kErrSetFieldValueNumber, kErrSetFieldValueNilRecord);
  std::byte* record = RecordBuffer != nullptr ? RecordBuffer : FCurrentRecordBuffer;
  if (record == nullptr) RaiseNilPointer(kErrSetFieldValueNilRecord);
  // A null Value only sets the null bit; the field's bytes stay as they were.
  if (Value.IsNull()) {
    SetFieldNull(record, slot.NullBit, true);
    return;
  }
  const TKVTFieldDef& def = *slot.Def;
  if (IsBlobBaseFieldType(def.FBaseFieldType)) {
    RaiseKVTError(DirectAccess ? kErrSetBlobValueDirect : kErrSetBlobValue,
                  u"Setting blob field value is not allowed in this method, FieldNo = %d, "
                  u"TableName = %s",
                  {FieldNo, FTableName});
  }
  // Visible access always casts Value, while direct access casts only on a type mismatch. Either
  // way the caller's Value is changed in place.
  if (!DirectAccess || Value.DataType() != def.FBaseFieldType) Value.Cast(def.FBaseFieldType);
  // When copy_value_to_field reports failure, the field is stored as NULL rather than with partial
  // data.
  if (copy_value_to_field(Value, record + def.FMemoryOffset, def.FMemoryDataSize,
                          def.FBaseFieldType)) {
    SetFieldNull(record, slot.NullBit, false);
  } else {
    SetFieldNull(record, slot.NullBit, true);
  }
}

// aFieldNo is a table field number, the null bit that field_slot returns.
void TKVTCursor::GetBLOBValue(TKVTVariant& V, std::int32_t aFieldNo) {
  const TKVTFieldDef* def = FFieldDefs.GetDef(aFieldNo);
  V.Clear(def->FBaseFieldType);
  // Streams are opened by visible field number: the first visible field
  // showing table field aFieldNo (the same number without a projection).
  std::int32_t visible = -1;
  for (std::int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) {
    if (FVisibleFieldDefs.GetDef(i)->FFieldNoReference == aFieldNo) {
      visible = i;
      break;
    }
  }
  if (visible < 0) {
    RaiseKVTError(kErrGetBLOBValueNumber, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                  {aFieldNo, FVisibleFieldDefs.Count()});
  }
  const auto read = [&] {
    TKVTStream* stream = InternalCreateBlobStream(false, visible, bomRead);
    // Without a stream, V stays cleared to the field's type.
    if (stream == nullptr) return;
    // The size a damaged BLOB states is checked before it is allocated and
    // believed only as far as its content goes.
    const std::int32_t term = def->FBaseFieldType == bftWideClob ? 2 : 1;
    std::int64_t size = 0;
    EngineBuffer data = ReadWholeStream(*stream, INT32_MAX, term, kErrGetBLOBValueRead, size);
    // An empty BLOB leaves V cleared. Otherwise the buffer keeps the terminator bytes, so its
    // length is size plus 1, or plus 2 for a wide CLOB.
    if (size <= 0) return;
    V.InternalSetBuffer(data.release(), narrow<std::int32_t>(size + term));
  };
  // The field is closed whatever the read gives. The close also stores a
  // writer still open on the field: after a good read its failure is
  // raised, so a value that did not reach the record buffer is not lost
  // unseen; after a failed read the read's error is the one passed on.
  try {
    read();
  } catch (...) {
    try {
      InternalCloseBLOB(visible);
    } catch (...) {
      // The read's error is reported.
    }
    throw;
  }
  InternalCloseBLOB(visible);
}

EngineBuffer TKVTCursor::AllocateRecordBuffer() {
  EngineBuffer buffer = make_engine_buffer(FRecordBufferSize);
  // The temporary record buffer is created once, on the first allocation, and kept by the cursor.
  // The returned buffer belongs to the caller.
  if (!FTempRecordBuffer) FTempRecordBuffer = make_engine_buffer(FRecordBufferSize);
  return buffer;
}

EngineBuffer TKVTCursor::AllocateKeyRecordBuffer() { return make_engine_buffer(FKeyBufferSize); }

void TKVTCursor::InternalInitKeyBuffer(std::byte* RecordBuffer) {
  // The whole key buffer, including the record id after the field data, is zeroed before the null
  // bits are set. Defaults are never applied to keys.
  std::memset(RecordBuffer, 0, static_cast<std::size_t>(FKeyBufferSize));
  InternalInitRecord(RecordBuffer, false);
}

EngineBuffer TKVTCursor::SavePosition() const {
  return SavedPosition(FirstPosition, LastPosition, CurrentRecordID);
}

EngineBuffer TKVTCursor::SavedPosition(bool FirstPosition, bool LastPosition,
                                       const TKVTRecordID& RecordID) {
  EngineBuffer pos = make_engine_buffer(kSavedPositionSize);
  pos[kPosOffFirst] = std::byte{static_cast<std::uint8_t>(FirstPosition ? 1 : 0)};
  pos[kPosOffLast] = std::byte{static_cast<std::uint8_t>(LastPosition ? 1 : 0)};
  StoreRecordID(RecordID, pos.get() + kPosOffRecordID);
  return pos;
}

void TKVTCursor::RestorePosition(const EngineBuffer& Pos) {
  // An empty buffer leaves the position unchanged. On restore, any nonzero flag byte reads as
  // true.
  if (!Pos) return;
  FirstPosition = Pos[kPosOffFirst] != std::byte{0};
  LastPosition = Pos[kPosOffLast] != std::byte{0};
  CurrentRecordID = LoadRecordID(Pos.get() + kPosOffRecordID);
}

void TKVTCursor::GetCalcFieldsAndBookMarkData(bool bInsert) {
  // The check uses the full bookmark size, which covers the record id and the flag byte written
  // after it.
  if (FCurrentRecordBuffer == nullptr || FBookmarkOffset < 0 ||
      std::int64_t{FBookmarkOffset} + kBookmarkSize > FRecordBufferSize) {
    raise_range_error();
  }
  StoreRecordID(CurrentRecordID, FCurrentRecordBuffer + FBookmarkOffset);
  FCurrentRecordBuffer[FBookmarkOffset + static_cast<std::int32_t>(kRecordIDSize)] =
      std::byte{bInsert ? kBookmarkFlagInserted : kBookmarkFlagStored};
  // Calculated fields are refilled only after the bookmark is in place.
  if (Dataset != nullptr) Dataset->ClearAndGetCalcFields(FCurrentRecordBuffer);
}

std::int32_t TKVTCursor::GetDiskRecordSize() const {
  // A table without fields has no disk record. The size is the end of the last field's disk data,
  // which assumes disk offsets ascend.
  if (FFieldDefs.Count() == 0) {
    RaiseKVTError(kErrCursorRecordSizeNoFields, u"Error creating table - no fields were specified");
  }
  const TKVTFieldDef* last = FFieldDefs.GetDef(FFieldDefs.Count() - 1);
  return checked_add(last->FDiskOffset, last->FDiskDataSize);
}

void TKVTCursor::UpdateIndexDefinitions() {
  if (Dataset != nullptr) Dataset->UpdateIndexDefinitions(*this);
}

void TKVTCursor::ReceiveFieldNoReferences(TKVTStream& Stream) {
  // One little-endian int32 is read per visible field, in visible order. The values are not
  // range-checked here; field_slot checks them when a field is used.
  for (std::int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) {
    FVisibleFieldDefs.GetDef(i)->FFieldNoReference =
        load_le_from_stream<std::int32_t>(Stream, kErrLoadFieldNoReference);
  }
}

}  // namespace kvt
