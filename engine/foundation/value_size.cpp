/*
 * Computes how many bytes a value of each base field type occupies, and copies typed values into
 * newly allocated engine buffers. GetValueDataSize first asks fixed_value_size, then handles
 * texts, bytes and BLOB types. The CopyValueToNewBuffer overloads are chosen by the kind of
 * source. Each one rejects a DataType that does not fit it before touching the outputs, then
 * clears the outputs so any later failure leaves an empty buffer and size 0. GetStrByteLength
 * finds a text's terminator, either without a limit or within a byte bound.
 */
#include "engine/foundation/value_size.h"

#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/field_types.h"

namespace kvt {

namespace {

// Produces error 30050 with the type's name, for example "Unknown DataType: 'Unknown'".
[[noreturn]] void raise_unknown_type(TKVTBaseFieldType DataType) {
  RaiseKVTError(kErrValueSizeUnknownType, u"Unknown DataType: '%s'",
                {GetBaseFieldTypeName(DataType)});
}

bool is_ansi_text(TKVTBaseFieldType t) { return t == bftChar || t == bftVarchar; }
bool is_wide_text(TKVTBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }

// Turns a character count into Int32 before the size is computed, throwing EIntOverflow for counts
// above Int32's maximum.
std::int32_t text_length(std::size_t units) {
  if (units > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw EIntOverflow();
  }
  return static_cast<std::int32_t>(units);
}

}  // namespace

std::int32_t GetValueDataSize(TKVTBaseFieldType DataType, std::int32_t Len) {
  // Fixed-size types return here and Len is never checked, so bftSignedInt8 with Len 99 gives 1.
  if (const std::int32_t fixed = fixed_value_size(DataType); fixed != 0) return fixed;
  switch (DataType) {
    case bftChar:
    case bftVarchar:
      if (Len < 0) throw ERangeError();
      // The extra byte is the terminator: Len 10 gives 11, and Len Int32 max overflows.
      return checked_add<std::int32_t>(Len, 1);
    case bftWideChar:
    case bftWideVarchar:
      if (Len < 0) throw ERangeError();
      // The add and the multiply are each checked, so either step can raise EIntOverflow.
      return checked_mul<std::int32_t>(checked_add<std::int32_t>(Len, 1), 2);
    case bftBytes:
    case bftVarBytes:
      if (Len < 0) throw ERangeError();
      return Len;
    case bftBlob:
    case bftClob:
    case bftWideClob:
      return 8;  // the reference a record holds
    default:  // the fixed-size types are answered above; the rest are unknown
      break;
  }
  // Reached only by types that are neither fixed-size nor listed in the switch.
  raise_unknown_type(DataType);
}

void CopyValueToNewBuffer(TKVTBaseFieldType DataType, std::string_view Source,
                          EngineBuffer& Buffer, std::int32_t& BufferSize) {
  // Thrown before the outputs are reset, so a mismatched call leaves the caller's previous buffer
  // in place.
  if (!is_ansi_text(DataType)) throw EInvalidCast();
  // Outputs are cleared first, so an empty source, an unknown type or a failed allocation all
  // leave an empty buffer and size 0.
  Buffer.reset();
  BufferSize = 0;
  if (Source.empty()) return;
  const std::int32_t size = GetValueDataSize(DataType, text_length(Source.size()));
  // The block is zero-filled and only the characters are copied, so the final byte becomes the
  // terminator: "abc" gives 4 bytes ending in 0.
  EngineBuffer block = make_zeroed_engine_buffer(size);
  std::memcpy(block.get(), Source.data(), Source.size());
  // The caller's buffer takes the block only once the copy is complete.
  Buffer = std::move(block);
  BufferSize = size;
}

void CopyValueToNewBuffer(TKVTBaseFieldType DataType, std::u16string_view Source,
                          EngineBuffer& Buffer, std::int32_t& BufferSize) {
  if (!is_wide_text(DataType)) throw EInvalidCast();
  Buffer.reset();
  BufferSize = 0;
  if (Source.empty()) return;
  const std::int32_t size = GetValueDataSize(DataType, text_length(Source.size()));
  EngineBuffer block = make_zeroed_engine_buffer(size);
  // Copies two bytes per unit; the last two bytes stay zero and form the terminator.
  std::memcpy(block.get(), Source.data(), Source.size() * sizeof(char16_t));
  Buffer = std::move(block);
  BufferSize = size;
}

void CopyValueToNewBuffer(TKVTBaseFieldType DataType, const void* Source,
                          EngineBuffer& Buffer, std::int32_t& BufferSize) {
  // Text types must go through the string overloads, which know the text's length.
  if (is_ansi_text(DataType) || is_wide_text(DataType)) throw EInvalidCast();
  Buffer.reset();
  BufferSize = 0;
  // With length 0, bftBytes and bftVarBytes report 0, while BLOB types report 8 and copy that many
  // bytes from Source.
  const std::int32_t size = GetValueDataSize(DataType, 0);
  if (size == 0) return;
  // This block is not zeroed because the copy overwrites every byte.
  EngineBuffer block = make_engine_buffer(size);
  std::memcpy(block.get(), Source, static_cast<std::size_t>(size));
  Buffer = std::move(block);
  BufferSize = size;
}

namespace {

// Both GetStrByteLength overloads funnel here; MaxBytes is read only when bounded is true.
std::int32_t str_byte_length(const void* Buffer, TKVTAdvancedFieldType AdvancedType,
                             std::size_t MaxBytes, bool bounded) noexcept {
  // A null buffer counts as an empty text.
  if (Buffer == nullptr) return 0;
  const auto* p = static_cast<const std::uint8_t*>(Buffer);
  std::size_t n = 0;
  // Wide texts advance one two-byte unit at a time until both bytes are zero. When bounded, the
  // scan stops once a whole unit no longer fits, so MaxBytes 3 yields 2.
  if (IsWideStringAdvancedFieldType(AdvancedType)) {
    // Units are read bytewise: text buffers in records are not aligned.
    while ((!bounded || n + 2 <= MaxBytes) && (p[n] != 0 || p[n + 1] != 0)) n += 2;
  } else if (!bounded) {
    n = std::strlen(reinterpret_cast<const char*>(p));
  } else {
    // With no zero in the first MaxBytes bytes, the whole bound is the length.
    const void* zero = std::memchr(p, 0, MaxBytes);
    n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p) : MaxBytes;
  }
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  // Lengths beyond Int32 are clamped to its maximum.
  return static_cast<std::int32_t>(n < kMax ? n : kMax);
}

}  // namespace

std::int32_t GetStrByteLength(const void* Buffer, TKVTAdvancedFieldType AdvancedType) noexcept {
  return str_byte_length(Buffer, AdvancedType, 0, false);
}

std::int32_t GetStrByteLength(const void* Buffer, TKVTAdvancedFieldType AdvancedType,
                              std::size_t MaxBytes) noexcept {
  return str_byte_length(Buffer, AdvancedType, MaxBytes, true);
}

}  // namespace kvt
