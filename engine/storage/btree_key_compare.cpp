/*
 * Builds and compares fixed-layout B-tree index keys. A TKVTBTreeKeyRef is described by parts
 * added in order with AddPart; each part takes one null-flag byte followed by the field's value
 * bytes, placed one after another in the key buffer. MakeKeyFromRecordBuffer fills a key from a
 * record, reading null-ness from the bit map at the record's start. compare_parts compares two
 * keys part by part over the first FCompareFieldCount parts, with nulls below values and
 * descending parts inverted. update_integer_key records whether that compared prefix is a single
 * ascending leading integer part, and CheckIndexKeyFitsPage checks that two entries fit one page.
 */
#include "engine/storage/btree_key_compare.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/collation.h"
#include "engine/foundation/field_types.h"

namespace kvt {
namespace {

constexpr std::int32_t kIndexPageHeaderBytes = 18;  // see btree_page_format.h
constexpr std::int32_t kLeafReferenceSize = 6;
// The whole key, flag bytes included, must stay within 65535 bytes; AddPart enforces this.
constexpr std::int32_t kMaxKeySize = std::numeric_limits<std::uint16_t>::max();

template <typename T>
T load_le(const std::byte* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);  // keys copy record-buffer values, which are in host order
  return v;
}

template <typename T>
int three_way(const T& a, const T& b) noexcept {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;  // equal, or unordered floats
}

// The 8-bit text of a value area, up to its terminator or its end.
std::string_view ansi_text(const std::byte* p, std::int32_t size) noexcept {
  // memchr searches only within size bytes, so a value with no terminator yields its whole area.
  const auto* c = reinterpret_cast<const char*>(p);
  const auto n = static_cast<std::size_t>(size);
  const void* z = std::memchr(c, 0, n);
  return {c, z ? static_cast<std::size_t>(static_cast<const char*>(z) - c) : n};
}

// The UTF-16 text of a value area, up to its terminator or its end.
std::u16string wide_text(const std::byte* p, std::int32_t size) {
  std::u16string s;
  // The i + 1 < size bound drops an odd trailing byte. Each unit is built low byte first: bytes
  // 0x41 0x00 give u'A'.
  for (std::int32_t i = 0; i + 1 < size; i += 2) {
    const auto lo = static_cast<char16_t>(p[i]);
    const auto hi = static_cast<char16_t>(p[i + 1]);
    const auto ch = static_cast<char16_t>(lo | (hi << 8));
    if (ch == 0) break;
    s.push_back(ch);
  }
  return s;
}

long double load_extended(const std::byte* p) noexcept {
  // The build fails on targets whose long double is not the 80-bit form, because the 10 bytes are
  // copied straight into it.
  static_assert(std::numeric_limits<long double>::digits == 64,
                "bftExtended keys need the x87 80-bit long double");
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
}

// Compares two present values of one part (both start at the value bytes).
int compare_values(const TKVTKeyPart& part, const std::byte* a, const std::byte* b) {
  // A part's Size includes its flag byte, so the value occupies Size - 1 bytes.
  const std::int32_t size = part.Size - 1;
  switch (part.DataType) {
    case bftChar:
    case bftVarchar:
    case bftClob: {
      // The third argument is the negation of CaseInsensitive, so passing true asks for a
      // case-sensitive comparison. three_way then folds the collation result to -1, 0 or 1.
      const int r = collate_compare_ansi(ansi_text(a, size), ansi_text(b, size),
                                         !part.CaseInsensitive);
      return three_way(r, 0);
    }
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      const int r = collate_compare(wide_text(a, size), wide_text(b, size), !part.CaseInsensitive);
      return three_way(r, 0);
    }
    case bftSignedInt8: return three_way(load_le<std::int8_t>(a), load_le<std::int8_t>(b));
    case bftSignedInt16: return three_way(load_le<std::int16_t>(a), load_le<std::int16_t>(b));
    case bftSignedInt32:
    case bftDate:
    case bftTime: return three_way(load_le<std::int32_t>(a), load_le<std::int32_t>(b));
    case bftSignedInt64: return three_way(load_le<std::int64_t>(a), load_le<std::int64_t>(b));
    case bftUnsignedInt8: return three_way(load_le<std::uint8_t>(a), load_le<std::uint8_t>(b));
    case bftUnsignedInt16: return three_way(load_le<std::uint16_t>(a), load_le<std::uint16_t>(b));
    case bftUnsignedInt32: return three_way(load_le<std::uint32_t>(a), load_le<std::uint32_t>(b));
    case bftSingle: return three_way(load_le<float>(a), load_le<float>(b));
    case bftDouble:
    case bftCurrency: return three_way(load_le<double>(a), load_le<double>(b));
    case bftExtended: return three_way(load_extended(a), load_extended(b));
    case bftDateTime: {
      // The first four bytes decide; the second four only break a tie.
      const int d = three_way(load_le<std::int32_t>(a), load_le<std::int32_t>(b));
      if (d != 0) return d;
      return three_way(load_le<std::int32_t>(a + 4), load_le<std::int32_t>(b + 4));
    }
    case bftLogical:
      // Any nonzero value counts as true, and false sorts before true.
      return three_way(load_le<std::uint16_t>(a) != 0, load_le<std::uint16_t>(b) != 0);
    default:
      // Unknown types raise, so no comparison result is produced for them.
      RaiseKVTError(kErrCompareUnknownType, kMessageTable[88],
                    {GetBaseFieldTypeName(part.DataType)});
  }
}

// The value size each fixed-size type needs; 0 for texts (any size).
std::int32_t fixed_value_size(TKVTBaseFieldType t) noexcept {
  switch (t) {
    case bftSignedInt8:
    case bftUnsignedInt8: return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical: return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime: return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftCurrency:
    case bftDateTime: return 8;
    case bftExtended: return 10;
    default: return 0;
  }
}

}  // namespace

void TKVTBTreeKeyRef::AddPart(std::int32_t FieldNo, std::int32_t OffsetInRecordBuffer,
                              std::int32_t MemoryDataSize, TKVTBaseFieldType DataType,
                              bool Descending, bool CaseInsensitive) {
  const std::int32_t need = fixed_value_size(DataType);
  // The last test keeps FKeySize plus the new part and its flag byte within 65535. With FKeySize
  // 65000, the part may be at most 534 bytes, which brings the key to exactly 65535.
  if (MemoryDataSize < 1 || MemoryDataSize < need || FieldNo < 0 || OffsetInRecordBuffer < 0 ||
      MemoryDataSize > kMaxKeySize - 1 - FKeySize)
    RaiseKVTError(kErrIndexKeyTooLong,
                  u"Index key too long or invalid. KeySize = %d, PartSize = %d",
                  {FKeySize, MemoryDataSize});
  TKVTKeyPart part;
  part.OffsetInKeyBuffer = FKeySize;
  part.OffsetInRecordBuffer = OffsetInRecordBuffer;
  part.FieldNo = FieldNo;
  part.Size = MemoryDataSize + 1;
  part.DataType = DataType;
  part.Descending = Descending;
  part.CaseInsensitive = CaseInsensitive;
  Parts.push_back(part);
  FKeySize += part.Size;
  // Adding a part resets the compared prefix to all parts.
  FCompareFieldCount = PartCount();
  update_integer_key();
}

void TKVTBTreeKeyRef::change_compare_field_count(std::int32_t v) noexcept {
  // v is clamped to the range 0 to PartCount. The early return skips only the recomputation,
  // because an unchanged count gives the same flag.
  if (v < 0) v = 0;
  if (v > PartCount()) v = PartCount();
  if (v == FCompareFieldCount) return;  // the integer-key flag stays as it is
  FCompareFieldCount = v;
  update_integer_key();
}

void TKVTBTreeKeyRef::update_integer_key() noexcept {
  FIntegerKeyBytes = 0;
  // Only a compared prefix of exactly one part can be an integer key; zero parts, or two or more,
  // leave FIntegerKeyBytes at 0.
  if (FCompareFieldCount != 1) return;
  const TKVTKeyPart& part = Parts.front();
  if (part.Descending || part.OffsetInKeyBuffer != 0) return;
  switch (part.DataType) {
    case bftSignedInt64:
      FIntegerKeyBytes = 8;
      break;
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      FIntegerKeyBytes = 4;
      break;
    default:
      break;
  }
}

EngineBuffer TKVTBTreeKeyRef::AllocKeyBuffer() const {
  // A key with no parts still gets a one-byte buffer.
  return make_zeroed_engine_buffer(FKeySize > 0 ? FKeySize : 1);
}

void TKVTBTreeKeyRef::MakeKeyFromRecordBuffer(const std::byte* RecordBuffer,
                                              std::byte* KeyBuffer) const {
  for (const TKVTKeyPart& part : Parts) {
    const auto bit = static_cast<unsigned>(part.FieldNo);
    // Field n's null bit is bit n % 8 of record byte n / 8, least significant bit first. Field 10,
    // for example, is bit 2 of byte 1.
    const bool is_null =
        (std::to_integer<unsigned>(RecordBuffer[bit / 8]) >> (bit % 8) & 1u) != 0;
    std::byte* flag = KeyBuffer + part.OffsetInKeyBuffer;
    // A null part sets only its flag and leaves its value bytes as they were; compare_parts never
    // reads them, because two nulls compare equal.
    if (is_null) {
      *flag = std::byte{1};
    } else {
      *flag = std::byte{0};
      std::memcpy(flag + 1, RecordBuffer + part.OffsetInRecordBuffer,
                  static_cast<std::size_t>(part.Size - 1));
    }
  }
}

int TKVTBTreeKeyRef::compare_parts(const std::byte* KeyBuffer1, const std::byte* KeyBuffer2) const {
  for (std::int32_t i = 0; i < FCompareFieldCount; ++i) {
    const TKVTKeyPart& part = Parts[static_cast<std::size_t>(i)];
    const std::byte* a = KeyBuffer1 + part.OffsetInKeyBuffer;
    const std::byte* b = KeyBuffer2 + part.OffsetInKeyBuffer;
    // Any nonzero flag byte counts as null, not only 1.
    const bool null_a = *a != std::byte{0};
    const bool null_b = *b != std::byte{0};
    int r;
    if (null_a && null_b)
      r = 0;
    else if (null_a)
      r = -1;
    else if (null_b)
      r = 1;
    else
      r = compare_values(part, a + 1, b + 1);
    // The negation also flips the null order, so in a descending part nulls sort after values.
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

bool TKVTBTreeKeyRef::CompareReferences(const std::byte* Reference1, const std::byte* Reference2,
                                        std::int32_t Size) noexcept {
  // A size of zero or less counts as equal without reading either reference.
  return Size <= 0 || std::memcmp(Reference1, Reference2, static_cast<std::size_t>(Size)) == 0;
}

void CheckIndexKeyFitsPage(std::u16string_view IndexName, std::int32_t KeySize,
                           std::int32_t PageSize) {
  // Two entries plus the page header must fit. With KeySize 100: 2 x (100 + 6) + 18 = 230. For a
  // 4096-byte page the largest allowed key is (4096 - 18) / 2 - 6 = 2033.
  const std::int64_t need =
      2 * (static_cast<std::int64_t>(KeySize) + kLeafReferenceSize) + kIndexPageHeaderBytes;
  if (KeySize < 1 || need > PageSize)
    RaiseKVTError(kErrIndexKeyTooLong,
                  u"Index key too long. Index = %s, KeySize = %d, PageSize = %d",
                  {IndexName, KeySize, PageSize});
}

}  // namespace kvt
