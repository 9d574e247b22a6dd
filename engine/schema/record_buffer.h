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

// Reads table field FieldNo of RecordBuffer (RecordBufferSize bytes) into
// Buffer. False when the field's NULL bit is set. True without copying when
// Buffer is null or the field is a BLOB type. A text field gives its text
// and terminator, at most MemoryDataSize bytes (a text that fills its slot
// is cut by one character to make room for the terminator); any other
// field gives MemoryDataSize bytes.
// Throws EKVTException 10000 "Invalid field number - FieldNo = %d,
// FieldCount = %d" for a field number outside the definitions, 10001 for a
// null RecordBuffer, 10002 "Error getting field data - ..." when the slot
// lies outside RecordBufferSize.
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
// RecordBuffer, 10732 when the slot lies outside RecordBufferSize.
void SetFieldDataToRecordBuffer(std::int32_t FieldNo, const TKVTFieldDefs& FieldDefs,
                                const void* Buffer, std::byte* RecordBuffer,
                                std::int64_t RecordBufferSize);

}  // namespace kvt
