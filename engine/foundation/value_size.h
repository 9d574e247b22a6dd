#pragma once
// Storage sizes of the engine's value types and copies of typed variables
// into new engine buffers (the value type's setters use them).
//
// Ownership: CopyValueToNewBuffer hands the caller a new block of
// EngineMemoryManager() in an EngineBuffer.
// Thread safety: pure functions (allocation is internally synchronized).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTTypes.h"

namespace kvt {

// A data type whose value size is not known.
inline constexpr std::int32_t kErrValueSizeUnknownType = 30050;

// Storage size of a fixed-size base type (integers, floating point, dates,
// logical, currency); 0 for texts, BLOBs, bytes and the unknown types.
constexpr std::int32_t fixed_value_size(TKVTBaseFieldType t) noexcept {
  switch (t) {
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
      return 10;
    default:
      return 0;
  }
}

// Bytes a value of DataType occupies: texts Len + 1 (ANSI) or (Len + 1) x 2
// (UTF-16) with Len in characters; bftBytes / bftVarBytes Len; BLOB types 8
// (the reference a record holds); bftExtended 10; the other fixed types
// their size (Len ignored). Throws EKVTException 30050 for bftUnknown,
// bftBFile and values outside the enumeration, ERangeError for a negative
// Len of a text or bytes type, EIntOverflow when the size passes Int32.
std::int32_t GetValueDataSize(TKVTBaseFieldType DataType, std::int32_t Len);

// Copies a value into a new engine buffer; Buffer receives the block and
// BufferSize its size.
// Texts (bftChar, bftVarchar: Source is ANSI; bftWideChar, bftWideVarchar:
// Source is UTF-16): an empty text gives an empty Buffer and size 0;
// otherwise a zero-filled block of GetValueDataSize(DataType, length) bytes
// holding the characters and the terminator.
// Every other type: Source points at the raw value, GetValueDataSize
// (DataType, 0) bytes are copied (10 for bftExtended; bftBytes and
// bftVarBytes give an empty Buffer and size 0).
// Failures are thrown: 30050 for an unknown type, the memory manager's
// errors (30004, 30015) when the block cannot be had, EInvalidCast when the
// overload does not fit DataType.
void CopyValueToNewBuffer(TKVTBaseFieldType DataType, std::string_view Source,
                          EngineBuffer& Buffer, std::int32_t& BufferSize);
void CopyValueToNewBuffer(TKVTBaseFieldType DataType, std::u16string_view Source,
                          EngineBuffer& Buffer, std::int32_t& BufferSize);
void CopyValueToNewBuffer(TKVTBaseFieldType DataType, const void* Source,
                          EngineBuffer& Buffer, std::int32_t& BufferSize);

// Byte length of a zero-terminated text: for the wide declared types
// (IsWideStringAdvancedFieldType) the bytes before the first zero 16-bit
// unit, for all others the bytes before the first zero byte; 0 for nullptr.
std::int32_t GetStrByteLength(const void* Buffer, TKVTAdvancedFieldType AdvancedType) noexcept;
// The same, reading no more than MaxBytes bytes (MaxBytes rounded down to
// whole units when no terminator is among them).
std::int32_t GetStrByteLength(const void* Buffer, TKVTAdvancedFieldType AdvancedType,
                              std::size_t MaxBytes) noexcept;

}  // namespace kvt
