/*
 * Reads and writes single field values inside a record buffer, which starts with a null bitmap
 * (one bit per field number) and holds each field in the slot given by its definition's memory
 * offset and size. Text fields are kept zero-terminated in units of one or two bytes and cut to
 * leave room for the terminator; other types are copied byte for byte. The get and set routines
 * check the field number and the slot's bounds before touching memory, and keep the null bit in
 * step with the value. BLOB slots hold a block address and a two-byte modified marker, both stored
 * little-endian byte by byte.
 */
#include "engine/schema/record_buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTFieldDefs.h"

namespace kvt {

namespace {

// Characters of the zero-terminated text at p, reading at most MaxUnits.
std::int32_t bounded_units(const std::byte* p, std::int32_t Unit, std::int32_t MaxUnits) noexcept {
  // Stops at the first terminator unit, and a two-byte unit counts only when both bytes are zero.
  // For example, with Unit 2 and the bytes "A\0B\0\0\0", the result is 2. When no terminator lies
  // within MaxUnits, MaxUnits itself is returned, so the count never exceeds the caller's room.
  for (std::int32_t i = 0; i < MaxUnits; ++i) {
    const std::byte* u = p + static_cast<std::ptrdiff_t>(i) * Unit;
    if (u[0] == std::byte{0} && (Unit == 1 || u[1] == std::byte{0})) return i;
  }
  return MaxUnits;
}

// Writes Units characters from Source and the terminator into Dest.
void put_text(std::byte* Dest, const std::byte* Source, std::int32_t Units, std::int32_t Unit) {
  // Dest needs Units * Unit bytes plus one more unit for the terminator. memmove allows Source and
  // Dest to overlap, and the terminator is written even when Units is 0.
  const auto bytes = static_cast<std::size_t>(Units) * static_cast<std::size_t>(Unit);
  if (bytes != 0) std::memmove(Dest, Source, bytes);
  std::memset(Dest + bytes, 0, static_cast<std::size_t>(Unit));
}

const TKVTFieldDef& field_at(const TKVTFieldDefs& FieldDefs, std::int32_t FieldNo,
                             std::int32_t ErrorCode) {
  // The range check runs before GetDef, so a bad number raises instead of indexing past the
  // definitions.
  if (FieldNo < 0 || FieldNo >= FieldDefs.Count()) {
    RaiseKVTError(ErrorCode, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                  {FieldNo, FieldDefs.Count()});
  }
  return *FieldDefs.GetDef(FieldNo);
}

void check_slot(const TKVTFieldDef& Def, std::int32_t FieldNo, std::int64_t RecordBufferSize,
                std::int32_t ErrorCode) {
  // The end is summed in 64 bits so that offset plus size cannot overflow. For example, offset 10
  // and size 8 in a 16-byte buffer give an end of 18, which raises. FieldNo / 8 must also lie
  // inside the buffer so that its bitmap byte can be read.
  const std::int64_t end = std::int64_t{Def.FMemoryOffset} + Def.FMemoryDataSize;
  if (FieldNo / 8 >= RecordBufferSize || Def.FMemoryOffset < 0 || Def.FMemoryDataSize < 0 ||
      end > RecordBufferSize) {
    RaiseKVTError(ErrorCode,
                  u"Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                  {FieldNo, Def.FMemoryOffset, Def.FMemoryDataSize});
  }
}

}  // namespace

// Returns 0 for every non-text type, and callers then copy raw bytes.
std::int32_t text_unit_size(TKVTBaseFieldType FieldType) noexcept {
  switch (FieldType) {
    case bftChar:
    case bftVarchar:
      return 1;
    case bftWideChar:
    case bftWideVarchar:
      return 2;
    default:
      return 0;
  }
}

bool IsFieldNull(const std::byte* RecordBuffer, std::int32_t FieldNo) noexcept {
  // A set bit means null. For example, field 10 uses byte 1, bit 2. Nothing here checks the
  // buffer's bounds.
  const auto byte = std::to_integer<std::uint8_t>(RecordBuffer[FieldNo / 8]);
  return (byte >> (FieldNo % 8)) & 1u;
}

void SetFieldNull(std::byte* RecordBuffer, std::int32_t FieldNo, bool Null) noexcept {
  const std::byte bit{static_cast<std::uint8_t>(1u << (FieldNo % 8))};
  if (Null) {
    RecordBuffer[FieldNo / 8] |= bit;
  } else {
    RecordBuffer[FieldNo / 8] &= ~bit;
  }
}

bool copy_value_to_field(const TKVTVariant& Value, std::byte* Dest, std::int32_t Size,
                         TKVTBaseFieldType FieldType) {
  // A null value returns false and leaves Dest untouched.
  if (Value.IsNull()) return false;
  return copy_bytes_to_field(Value.PData(), Value.DataSize(), Dest, Size, FieldType);
}

bool copy_bytes_to_field(const std::byte* Data, std::int32_t DataSize, std::byte* Dest,
                         std::int32_t Size, TKVTBaseFieldType FieldType) {
  if (Size <= 0) return false;
  const std::int32_t unit = text_unit_size(FieldType);
  if (unit != 0) {
    // room is the number of characters that fit once the terminator's unit is reserved. For
    // example, Size 10 with unit 2 gives room 4, so at most 4 characters plus the terminator are
    // written, 10 bytes in all. A Size below one unit gives -1 and returns false.
    const std::int32_t room = Size / unit - 1;
    if (room < 0) return false;
    const std::int32_t units = bounded_units(Data, unit, std::min(room, DataSize / unit));
    put_text(Dest, Data, units, unit);
  } else {
    // Copies the smaller of the two sizes, and any bytes of Dest beyond that keep their old
    // contents.
    const std::int32_t n = std::min(Size, DataSize);
    if (n > 0) std::memmove(Dest, Data, static_cast<std::size_t>(n));
  }
  return true;
}

bool GetFieldDataFromRecordBuffer(std::int32_t FieldNo, const TKVTFieldDefs& FieldDefs,
                                  void* Buffer, const std::byte* RecordBuffer,
                                  std::int64_t RecordBufferSize) {
  const TKVTFieldDef& def = field_at(FieldDefs, FieldNo, kErrGetFieldDataFieldNo);
  if (RecordBuffer == nullptr) RaiseNilPointer(kErrGetFieldDataNilRecord);
  // The copy's error code names the kind of value: UTF-16 text, 8-bit text,
  // anything else.
  const std::int32_t copy_code = text_unit_size(def.FBaseFieldType) == 2 ? kErrGetFieldDataWideText
                                 : text_unit_size(def.FBaseFieldType) == 1 ? kErrGetFieldDataText
                                                                           : kErrGetFieldDataValue;
  // The error code is chosen before check_slot so that a bounds error names the kind of value.
  check_slot(def, FieldNo, RecordBufferSize, copy_code);
  if (IsFieldNull(RecordBuffer, FieldNo)) return false;
  // A null Buffer only asks whether the field has a value. A BLOB reports that it has one without
  // copying, since its slot holds a block address.
  if (Buffer == nullptr || IsBlobBaseFieldType(def.FBaseFieldType)) return true;
  const std::byte* slot = RecordBuffer + def.FMemoryOffset;
  auto* out = static_cast<std::byte*>(Buffer);
  const std::int32_t unit = text_unit_size(def.FBaseFieldType);
  if (unit != 0) {
    // The scan is bounded by the slot, so a record without a terminator is never read past its
    // field. Buffer needs FMemoryDataSize bytes.
    const std::int32_t room = def.FMemoryDataSize / unit - 1;
    if (room >= 0) put_text(out, slot, bounded_units(slot, unit, room), unit);
  } else if (def.FMemoryDataSize > 0) {
    std::memcpy(out, slot, static_cast<std::size_t>(def.FMemoryDataSize));
  }
  return true;
}

void SetFieldDataToRecordBuffer(std::int32_t FieldNo, const TKVTFieldDefs& FieldDefs,
                                const void* Buffer, std::byte* RecordBuffer,
                                std::int64_t RecordBufferSize) {
  const TKVTFieldDef& def = field_at(FieldDefs, FieldNo, kErrSetFieldDataFieldNo);
  if (RecordBuffer == nullptr) RaiseNilPointer(kErrSetFieldDataText);
  check_slot(
      def, FieldNo, RecordBufferSize,
      text_unit_size(def.FBaseFieldType) != 0 ? kErrSetFieldDataText : kErrSetFieldDataValue);
  // Null is set but the slot's old bytes stay as they were.
  if (Buffer == nullptr) {
    SetFieldNull(RecordBuffer, FieldNo, true);
    return;
  }
  const auto* in = static_cast<const std::byte*>(Buffer);
  std::byte* slot = RecordBuffer + def.FMemoryOffset;
  const std::int32_t unit = text_unit_size(def.FBaseFieldType);
  if (unit != 0) {
    const std::int32_t room = def.FMemoryDataSize / unit - 1;
    const std::int32_t units = room < 0 ? 0 : bounded_units(in, unit, room);
    // Empty text is stored as null; for example, "" leaves units at 0 and sets the null bit.
    if (units == 0) {
      SetFieldNull(RecordBuffer, FieldNo, true);
      return;
    }
    put_text(slot, in, units, unit);
  } else if (def.FMemoryDataSize > 0) {
    // Reads exactly FMemoryDataSize bytes from Buffer, so the caller must supply that many.
    std::memmove(slot, in, static_cast<std::size_t>(def.FMemoryDataSize));
  }
  // The null bit is cleared only after the value has been written.
  SetFieldNull(RecordBuffer, FieldNo, false);
}

bool IsBLOBModified(const std::byte* RecordBuffer, const TKVTFieldDef& FieldDef) noexcept {
  // The marker sits right after FDiskDataSize bytes of the slot and is read byte by byte, so host
  // byte order and alignment do not matter. Any word other than kBLOBModifiedMarker counts as not
  // modified.
  const std::byte* m = RecordBuffer + FieldDef.FMemoryOffset + FieldDef.FDiskDataSize;
  const auto word = static_cast<std::uint16_t>(std::to_integer<unsigned>(m[0]) |
                                               (std::to_integer<unsigned>(m[1]) << 8));
  return word == kBLOBModifiedMarker;
}

void SetBLOBModified(bool Modified, std::byte* RecordBuffer, const TKVTFieldDef& FieldDef) noexcept {
  std::byte* m = RecordBuffer + FieldDef.FMemoryOffset + FieldDef.FDiskDataSize;
  const std::uint16_t word = Modified ? kBLOBModifiedMarker : kBLOBNotModifiedMarker;
  m[0] = static_cast<std::byte>(word & 0xFF);
  m[1] = static_cast<std::byte>(word >> 8);
}

void* blob_block_address(const std::byte* RecordBuffer, const TKVTFieldDef& FieldDef) noexcept {
  const std::byte* p = RecordBuffer + FieldDef.FMemoryOffset;
  std::uint64_t address = 0;
  // Builds the address little-endian from the slot's first kBLOBBlockAddressSize bytes, mirroring
  // set_blob_block_address.
  for (std::size_t i = 0; i < kBLOBBlockAddressSize; ++i) {
    address |= std::uint64_t{std::to_integer<std::uint8_t>(p[i])} << (8 * i);
  }
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

void set_blob_block_address(const void* Block, std::byte* RecordBuffer,
                            const TKVTFieldDef& FieldDef) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(Block));
  // An address too wide for the stored bytes raises before any byte is written, so the slot keeps
  // its old address.
  if ((address >> (8 * kBLOBBlockAddressSize)) != 0)
    RaiseKVTError(kErrBLOBAddressTooLarge, u"Invalid pointer");
  std::byte* p = RecordBuffer + FieldDef.FMemoryOffset;
  for (std::size_t i = 0; i < kBLOBBlockAddressSize; ++i) {
    p[i] = static_cast<std::byte>((address >> (8 * i)) & 0xFF);
  }
}

}  // namespace kvt
