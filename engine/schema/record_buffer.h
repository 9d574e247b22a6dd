#pragma once
// Field access in record buffers (layout in KVTFieldDefs.h): the NULL
// bitmap, the record-buffer codec that cursors and tables read and write
// field values through, and the bounded copy of a value into a field's slot.
//
// Every copy into a record stays inside the field's MemoryDataSize bytes,
// and a text copied into a text field always ends in its terminator (one
// zero byte, two for UTF-16), cut at a character boundary when it is longer
// than the field: later zero-terminated reads never run into the next field.
// Text fields here are bftChar, bftVarchar (1-byte characters), bftWideChar
// and bftWideVarchar (2-byte units).
//
// Ownership: everything is borrowed for the call.
// Thread safety: pure functions over the caller's buffers.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/KVTTypes.h"

namespace kvt {

// Native error codes raised by the record-buffer field accessors.
inline constexpr std::int32_t kErrGetFieldDataFieldNo = 10000;
inline constexpr std::int32_t kErrGetFieldDataNilRecord = 10001;
inline constexpr std::int32_t kErrGetFieldDataWideText = 70733;
inline constexpr std::int32_t kErrGetFieldDataText = 10733;
inline constexpr std::int32_t kErrGetFieldDataValue = 10002;
inline constexpr std::int32_t kErrSetFieldDataFieldNo = 10004;
inline constexpr std::int32_t kErrSetFieldDataText = 10734;
inline constexpr std::int32_t kErrSetFieldDataValue = 10732;
inline constexpr std::int32_t kErrBLOBAddressTooLarge = 10594;

class TKVTFieldDef;
class TKVTFieldDefs;
class TKVTVariant;

// Bytes of one character of a text field: 1 or 2; 0 for other types.
std::int32_t text_unit_size(TKVTBaseFieldType FieldType) noexcept;

// The NULL bit of field FieldNo. REQUIRES: FieldNo >= 0 and the bitmap
// holds the bit.
bool IsFieldNull(const std::byte* RecordBuffer, std::int32_t FieldNo) noexcept;
void SetFieldNull(std::byte* RecordBuffer, std::int32_t FieldNo, bool Null) noexcept;

// Copies Value's bytes into the Size bytes at Dest as a value of a field of
// FieldType: a text field takes the text up to its terminator, at most
// Size / unit - 1 characters, then a terminator; any other field at most
// Size bytes. False (nothing written) for a null value.
bool copy_value_to_field(const TKVTVariant& Value, std::byte* Dest, std::int32_t Size,
                         TKVTBaseFieldType FieldType);
// The same for a value's bytes as they stand: Data, DataSize bytes of a
// value of FieldType (a record slot read as a value holds its whole slot).
// False (nothing written) when Size is not positive.
bool copy_bytes_to_field(const std::byte* Data, std::int32_t DataSize, std::byte* Dest,
                         std::int32_t Size, TKVTBaseFieldType FieldType);

// Reads table field FieldNo of RecordBuffer (RecordBufferSize bytes) into
// Buffer. False when the field's NULL bit is set. True without copying when
// Buffer is null or the field is a BLOB type. A text field gives its text
// and terminator, at most MemoryDataSize bytes (a text that fills its slot
// is cut by one character to make room for the terminator); any other
// field gives MemoryDataSize bytes.
// Throws EKVTException 10000 "Invalid field number - FieldNo = %d,
// FieldCount = %d" for a field number outside the definitions, 10001 for a
// null RecordBuffer, and "Error getting field data - FieldNo = %d,
// MemoryOffset = %d, MemoryDataSize = %d" when the slot lies outside
// RecordBufferSize: 70733 for a UTF-16 text field, 10733 for an 8-bit text
// field, 10002 for any other. Text scans never read past MemoryDataSize
// (whole 2-byte units for UTF-16), so a slot without a terminator (a
// damaged record) gives its text cut to make room for one.
// REQUIRES: Buffer (when given) holds MemoryDataSize bytes.
bool GetFieldDataFromRecordBuffer(std::int32_t FieldNo, const TKVTFieldDefs& FieldDefs,
                                  void* Buffer, const std::byte* RecordBuffer,
                                  std::int64_t RecordBufferSize);

// Writes Buffer's value into table field FieldNo of RecordBuffer. A null
// Buffer sets the NULL bit. Otherwise the bit is cleared and the value
// copied to MemoryOffset: a text field takes at most MemoryDataSize / unit
// - 1 characters of the zero-terminated text at Buffer and a terminator (an
// empty text sets the NULL bit instead); any other field MemoryDataSize
// bytes. Throws 10004 for a bad field number, 10734 for a null
// RecordBuffer, and "Error getting field data - ..." when the slot lies
// outside RecordBufferSize: 10734 for a text field, 10732 for any other.
// The text at Buffer is scanned for its terminator only as far as the
// field can hold.
void SetFieldDataToRecordBuffer(std::int32_t FieldNo, const TKVTFieldDefs& FieldDefs,
                                const void* Buffer, std::byte* RecordBuffer,
                                std::int64_t RecordBufferSize);

// BLOB slot of a memory record buffer (MemoryDataSize 8 bytes at the
// field's MemoryOffset; the stored row holds DiskDataSize = 6 of them):
//   off size field    meaning
//   0   6    value    not modified: the stored item's TKVTRecordID;
//                     modified: the 48-bit little-endian address of an
//                     engine memory block [NumBlocks Int32][UncompressedSize
//                     Int64][compressed-stream bytes]
//   6   2    marker   0x0F0F modified, 0xF0F0 not modified (the word right
//                     after the field's DiskDataSize bytes)
inline constexpr std::uint16_t kBLOBModifiedMarker = 0x0F0F;
inline constexpr std::uint16_t kBLOBNotModifiedMarker = 0xF0F0;
inline constexpr std::size_t kBLOBBlockAddressSize = 6;

// True when the field's marker word is 0x0F0F.
// REQUIRES: RecordBuffer holds the field's slot (offsets current).
bool IsBLOBModified(const std::byte* RecordBuffer, const TKVTFieldDef& FieldDef) noexcept;
// Writes the marker word: 0x0F0F when Modified, 0xF0F0 when not.
void SetBLOBModified(bool Modified, std::byte* RecordBuffer, const TKVTFieldDef& FieldDef) noexcept;
// The block address held in bytes 0..5 of the field's slot.
void* blob_block_address(const std::byte* RecordBuffer, const TKVTFieldDef& FieldDef) noexcept;
// Stores Block's address in bytes 0..5 of the field's slot (the marker is
// left alone). Throws EKVTException 10594 "Invalid pointer" when the
// address does not fit 48 bits (nothing is written then).
void set_blob_block_address(const void* Block, std::byte* RecordBuffer,
                            const TKVTFieldDef& FieldDef);

}  // namespace kvt
