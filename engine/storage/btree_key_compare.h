#pragma once
// B-tree index keys: the layout of a key built from a record buffer
// (TKVTBTreeKeyRef with one TKVTKeyPart per index column) and the key
// comparison that orders index entries.
//
// Key layout, per column in index-column order (no padding):
//   size                 content
//   1                    null flag: 1 = NULL, 0 = a value follows
//   FMemoryDataSize      the field's bytes exactly as in the record buffer
//                        (string fields: the whole fixed-size buffer,
//                        bytes after the terminator included)
// A NULL column writes only its flag; key buffers are zero-filled when
// allocated, so the value bytes of a NULL column are deterministic.
//
// Order: NULL before every value; strings through the engine collation
// (collation.h); Logical 0 before non-zero; unordered floats are equal; a
// descending column negates its part's result.
// Thread safety: one thread at a time. CompareFieldCount is lowered by a
// partial-key search for the length of that search only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTTypes.h"

namespace kvt {

// An index key longer than its page allows or than the key buffer holds.
inline constexpr std::int32_t kErrIndexKeyTooLong = 20080;

// One column of an index key.
struct TKVTKeyPart {
  std::int32_t OffsetInKeyBuffer = 0;     // offset of the null flag in the key
  std::int32_t OffsetInRecordBuffer = 0;  // the field's FMemoryOffset
  std::int32_t FieldNo = 0;               // the field's NULL bit
  std::int32_t Size = 0;                  // FMemoryDataSize + 1
  TKVTBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// The key layout of one index (its parts) and the comparison of two keys.
class TKVTBTreeKeyRef {
 public:
  TKVTBTreeKeyRef() = default;

  // Appends a column: its key offset is the running key size. A data size
  // below 1 or a key that would exceed 65,535 bytes raises 20080.
  void AddPart(std::int32_t FieldNo, std::int32_t OffsetInRecordBuffer,
               std::int32_t MemoryDataSize, TKVTBaseFieldType DataType, bool Descending,
               bool CaseInsensitive);

  std::int32_t KeySize() const noexcept { return FKeySize; }
  std::uint16_t ReferenceSize() const noexcept { return FReferenceSize; }
  void SetReferenceSize(std::uint16_t v) noexcept { FReferenceSize = v; }
  bool KeyIsReference() const noexcept { return FKeyIsReference; }
  std::int32_t CompareFieldCount() const noexcept { return FCompareFieldCount; }
  // Clamped to 0 .. PartCount. Inline for the usual call, which keeps the
  // count as it is (every search sets it and puts it back).
  void SetCompareFieldCount(std::int32_t v) noexcept {
    if (v != FCompareFieldCount) change_compare_field_count(v);
  }
  std::int32_t PartCount() const noexcept { return static_cast<std::int32_t>(Parts.size()); }
  // 8 or 4 when the parts compared are one ascending signed 64- or 32-bit
  // integer column (CompareKeys then compares two keys that are not NULL
  // as those integers); else 0.
  std::int32_t IntegerKeyBytes() const noexcept { return FIntegerKeyBytes; }
  const TKVTKeyPart& Part(std::int32_t i) const { return Parts.at(static_cast<std::size_t>(i)); }

  // A zero-filled buffer of KeySize bytes from the engine memory manager.
  EngineBuffer AllocKeyBuffer() const;

  // Writes every part of the key of RecordBuffer into KeyBuffer.
  // REQUIRES: RecordBuffer holds the NULL bitmap and every part's field;
  // KeyBuffer holds KeySize bytes.
  void MakeKeyFromRecordBuffer(const std::byte* RecordBuffer, std::byte* KeyBuffer) const;

  // Compares the first CompareFieldCount parts: -1, 0 or 1. A part of a
  // type without key order raises 30047 unless one side is NULL.
  // A key of one ascending 32- or 64-bit integer column (the usual key of
  // a lookup) is compared here, inline, when neither side is NULL.
  int CompareKeys(const std::byte* KeyBuffer1, const std::byte* KeyBuffer2) const {
    if (FIntegerKeyBytes != 0 && KeyBuffer1[0] == std::byte{0} && KeyBuffer2[0] == std::byte{0}) {
      if (FIntegerKeyBytes == 8) return compare_integers<std::int64_t>(KeyBuffer1, KeyBuffer2);
      return compare_integers<std::int32_t>(KeyBuffer1, KeyBuffer2);
    }
    return compare_parts(KeyBuffer1, KeyBuffer2);
  }

  // True when the first Size bytes of both references are equal.
  static bool CompareReferences(const std::byte* Reference1, const std::byte* Reference2,
                                std::int32_t Size) noexcept;

 private:
  template <typename T>
  static int compare_integers(const std::byte* KeyBuffer1, const std::byte* KeyBuffer2) noexcept {
    T a, b;
    std::memcpy(&a, KeyBuffer1 + 1, sizeof a);  // host order, as in the record buffer
    std::memcpy(&b, KeyBuffer2 + 1, sizeof b);
    return (a > b) - (a < b);
  }
  // The comparison part by part, for every layout.
  int compare_parts(const std::byte* KeyBuffer1, const std::byte* KeyBuffer2) const;
  // Sets FIntegerKeyBytes from the parts compared.
  void update_integer_key() noexcept;
  // SetCompareFieldCount's work for a count other than the present one.
  void change_compare_field_count(std::int32_t v) noexcept;

  std::int32_t FKeySize = 0;
  std::uint16_t FReferenceSize = 0;
  bool FKeyIsReference = false;
  std::int32_t FCompareFieldCount = 0;
  // 8 or 4 when the parts compared are one ascending signed 64- or 32-bit
  // integer column; else 0.
  std::int32_t FIntegerKeyBytes = 0;
  std::vector<TKVTKeyPart> Parts;
};

// Raises 20080 when two entries of a key of KeySize bytes do not fit in a
// page of PageSize bytes (leaf entries: KeySize + 6, node entries:
// KeySize + 4, after the 18-byte page header). IndexName names the index
// in the message.
void CheckIndexKeyFitsPage(std::u16string_view IndexName, std::int32_t KeySize,
                           std::int32_t PageSize);

// RAII: lowers a key reference's CompareFieldCount for one search and
// restores it afterwards, also on failure.
class TKVTCompareFieldCountScope {
 public:
  TKVTCompareFieldCountScope(TKVTBTreeKeyRef& KeyRef, std::int32_t Count) noexcept
      : FKeyRef(KeyRef), FSaved(KeyRef.CompareFieldCount()) {
    KeyRef.SetCompareFieldCount(Count);
  }
  ~TKVTCompareFieldCountScope() { FKeyRef.SetCompareFieldCount(FSaved); }
  TKVTCompareFieldCountScope(const TKVTCompareFieldCountScope&) = delete;
  TKVTCompareFieldCountScope& operator=(const TKVTCompareFieldCountScope&) = delete;

 private:
  TKVTBTreeKeyRef& FKeyRef;
  std::int32_t FSaved;
};

}  // namespace kvt
