#include "engine/foundation/bits_array.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/le_bytes.h"

namespace kvt {

namespace {

constexpr std::u16string_view kTextInvalidBitNo = u"Invalid bit no = %d, number of bits = %d";

// The set bits among the first n bytes at p.
std::int64_t count_bits(const std::uint8_t* p, std::int64_t n) noexcept {
  std::int64_t count = 0;
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) count += std::popcount(le_u64(p + i));
  for (; i < n; ++i) count += std::popcount(p[i]);
  return count;
}

}  // namespace

std::uint8_t TKVTBitsArray::last_byte_mask() const noexcept {
  const std::int32_t used = FBitCount % 8;
  return used == 0 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>((1u << used) - 1);
}

void TKVTBitsArray::SetSize(std::int32_t Value) {
  if (Value < 0) raise_range_error();
  if (Value == 0) {
    FBits.reset();
    FBitCount = 0;
    FNonZeroBitCount = 0;
    return;
  }
  const std::int64_t new_bytes = (Value + 7LL) / 8;
  if (!FBits) {
    FBits = make_zeroed_engine_buffer(new_bytes);
  } else if (new_bytes != byte_count()) {
    void* block = FBits.release();
    try {
      EngineMemoryManager().ReallocMemAndClearTail(block, new_bytes);
    } catch (...) {
      FBits = adopt_engine_buffer(block);
      throw;
    }
    FBits = adopt_engine_buffer(block);
  }
  const std::int32_t old_count = FBitCount;
  FBitCount = Value;
  if (Value < old_count) {
    // The bits cut off stay in the last byte as spare bits; the count
    // leaves them out.
    FNonZeroBitCount = CountNonZeroBits();
    return;
  }
  // Growth: the added bytes are zero, but spare bits of the old last byte
  // that become bits of the array may be set (SetAllBits, a loaded form, a
  // shrink): they are cleared, the ones still beyond Value stay as they are.
  const std::int32_t used = old_count % 8;
  if (used != 0 && Value > old_count) {
    const std::int64_t j = old_count / 8;
    const std::int64_t upto = std::min<std::int64_t>(8, Value - j * 8);
    const unsigned joining = ((1u << upto) - 1) & ~((1u << used) - 1);
    bytes()[j] &= static_cast<std::uint8_t>(~joining);
  }
}

bool TKVTBitsArray::GetBit(std::int32_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount)
    RaiseKVTError(kErrBitsGetBit, kTextInvalidBitNo, {BitNo, FBitCount});
  return (data()[BitNo / 8] >> (BitNo % 8)) & 1u;
}

void TKVTBitsArray::SetBit(std::int32_t BitNo, bool Value) {
  if (BitNo < 0 || BitNo >= FBitCount)
    RaiseKVTError(kErrBitsSetBit, kTextInvalidBitNo, {BitNo, FBitCount});
  std::uint8_t& byte = bytes()[BitNo / 8];
  const auto mask = static_cast<std::uint8_t>(1u << (BitNo % 8));
  if (((byte & mask) != 0) == Value) return;
  if (Value) {
    byte |= mask;
    ++FNonZeroBitCount;
  } else {
    byte &= static_cast<std::uint8_t>(~mask);
    --FNonZeroBitCount;
  }
}

void TKVTBitsArray::SetAllBits() noexcept {
  if (FBitCount == 0) return;
  // Whole bytes: the stored and saved form of 10 set bits is FF FF.
  std::memset(bytes(), 0xFF, static_cast<std::size_t>(byte_count()));
  FNonZeroBitCount = FBitCount;
}

std::int32_t TKVTBitsArray::CountNonZeroBits() const noexcept {
  if (FBitCount == 0) return 0;
  const std::int64_t n = byte_count();
  const unsigned last = data()[n - 1] & last_byte_mask();
  return static_cast<std::int32_t>(count_bits(data(), n - 1) + std::popcount(last));
}

bool TKVTBitsArray::operator==(const TKVTBitsArray& Other) const noexcept {
  if (FBitCount != Other.FBitCount || FNonZeroBitCount != Other.FNonZeroBitCount) return false;
  if (FBitCount == 0) return true;
  const std::int64_t n = byte_count();
  if (std::memcmp(data(), Other.data(), static_cast<std::size_t>(n - 1)) != 0) return false;
  return ((data()[n - 1] ^ Other.data()[n - 1]) & last_byte_mask()) == 0;
}

std::int32_t TKVTBitsArray::GetBitNoByBitPosition(std::int32_t BitPosition) const {
  if (BitPosition < 0 || BitPosition >= FNonZeroBitCount) {
    RaiseKVTError(kErrBitsPosition, kTextInvalidBitNo, {BitPosition, FNonZeroBitCount});
  }
  if (FNonZeroBitCount == FBitCount) return BitPosition;
  // Skip whole words, then whole bytes, while the set bits they hold stay
  // at or below the rank sought; the scan never leaves the storage. The
  // last byte is read without its spare bits.
  const std::uint8_t* p = data();
  const std::int64_t n = byte_count();
  const auto byte_at = [&](std::int64_t j) -> unsigned {
    return j == n - 1 ? p[j] & last_byte_mask() : p[j];
  };
  std::int64_t seen = 0;
  std::int64_t j = 0;
  for (; j + 8 <= n - 1; j += 8) {
    const int c = std::popcount(le_u64(p + j));
    if (seen + c > BitPosition) break;
    seen += c;
  }
  for (; j < n; ++j) {
    const int c = std::popcount(byte_at(j));
    if (seen + c > BitPosition) break;
    seen += c;
  }
  if (j >= n) RaiseKVTError(kErrBitsScanPastEnd, kTextInvalidBitNo, {BitPosition, FBitCount});
  const unsigned b = byte_at(j);
  for (int bit = 0; bit < 8; ++bit) {
    if ((b >> bit) & 1u) {
      if (seen == BitPosition) return static_cast<std::int32_t>(j * 8 + bit);
      ++seen;
    }
  }
  // Unreachable: byte j holds the bit sought.
  RaiseKVTError(kErrBitsScanPastEnd, kTextInvalidBitNo, {BitPosition, FBitCount});
}

std::int32_t TKVTBitsArray::GetBitPositionByBitNo(std::int32_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount)
    RaiseKVTError(kErrBitsBitNo, kTextInvalidBitNo, {BitNo, FBitCount});
  if (FNonZeroBitCount == FBitCount) return BitNo;
  const std::uint8_t* p = data();
  std::int64_t sum = count_bits(p, BitNo / 8);
  const unsigned low_bits = (2u << (BitNo % 8)) - 1;  // bits 0 .. BitNo mod 8
  sum += std::popcount(static_cast<unsigned>(p[BitNo / 8]) & low_bits);
  return sum > 0 ? static_cast<std::int32_t>(sum - 1) : 0;
}

std::int32_t TKVTBitsArray::find_from(bool Value, std::int32_t From) const noexcept {
  if (From < 0) From = 0;
  if (From >= FBitCount) return -1;
  if (Value ? FNonZeroBitCount == 0 : FNonZeroBitCount == FBitCount) return -1;
  const std::uint8_t* p = data();
  const std::int64_t n = byte_count();
  // Look for a set bit in the data, or in its complement when Value is
  // false; bits before From are masked off in the first byte.
  const std::uint8_t flip = Value ? 0x00 : 0xFF;
  std::int64_t j = From / 8;
  std::uint8_t first = static_cast<std::uint8_t>((p[j] ^ flip) & (0xFFu << (From % 8)));
  std::int64_t found = -1;
  if (first != 0) {
    found = j * 8 + std::countr_zero(first);
  } else {
    const std::uint64_t flip64 = Value ? 0 : ~std::uint64_t{0};
    for (++j; j + 8 <= n && found < 0; j += 8) {
      const std::uint64_t w = le_u64(p + j) ^ flip64;
      if (w != 0) found = j * 8 + std::countr_zero(w);
    }
    for (; j < n && found < 0; ++j) {
      const auto b = static_cast<std::uint8_t>(p[j] ^ flip);
      if (b != 0) found = j * 8 + std::countr_zero(b);
    }
  }
  // Spare bits lie after every bit of the array: a hit on one (set or
  // clear) means no bit of the array matched.
  return found >= 0 && found < FBitCount ? static_cast<std::int32_t>(found) : -1;
}

bool TKVTBitsArray::Find(bool Value, std::int32_t& BitNo) const noexcept {
  const std::int32_t found = find_from(Value, 0);
  if (found < 0) return false;
  BitNo = found;
  return true;
}

// Stream form, little-endian:
//  off  size        field            valid values; what the reader does
//   0   4           BitCount         Int32, >= 0; negative: 10401
//   4   4           NonZeroBitCount  Int32, the set bits among the first
//                                    BitCount; not trusted: the reader
//                                    counts the bits itself
//   8   (BitCount   the bits         bit i = bit (i mod 8) of byte i div 8;
//        + 7) / 8                    absent when BitCount is 0; fewer bytes
//                                    left than that: 10402 before any
//                                    allocation. The spare bits of the
//                                    last byte are 1 after SetAllBits (10
//                                    set bits: FF FF), else as they came;
//                                    the reader takes any value and keeps
//                                    them, so a form saves back unchanged
constexpr std::int64_t kOffBitCount = 0;
constexpr std::int64_t kOffNonZeroBitCount = 4;
constexpr std::int64_t kOffBits = 8;
static_assert(kOffNonZeroBitCount == kOffBitCount + 4 && kOffBits == kOffNonZeroBitCount + 4);

void TKVTBitsArray::SaveToStream(TKVTStream& Stream) const {
  save_le_to_stream(FBitCount, Stream, kErrBitsWriteBitCount);
  save_le_to_stream(FNonZeroBitCount, Stream, kErrBitsWriteNonZero);
  if (FBitCount <= 0) return;
  if (!FBits) RaiseNilPointer(kErrBitsNilStorage);
  SaveDataToStream(data(), byte_count(), Stream, kErrBitsWriteBits);
}

void TKVTBitsArray::LoadFromStream(TKVTStream& Stream) {
  const auto bit_count = load_le_from_stream<std::int32_t>(Stream, kErrBitsReadBitCount);
  if (bit_count < 0) raise_stream_read_error(Stream, kErrBitsReadBitCount, bit_count, 0);
  (void)load_le_from_stream<std::int32_t>(Stream, kErrBitsReadNonZero);
  TKVTBitsArray loaded;
  if (bit_count > 0) {
    const std::int64_t n = (bit_count + 7LL) / 8;
    require_stream_bytes(Stream, n, kErrBitsReadBits);
    loaded.FBits = make_engine_buffer(n);
    loaded.FBitCount = bit_count;
    LoadDataFromStream(loaded.FBits.get(), n, Stream, kErrBitsReadBits);
    loaded.FNonZeroBitCount = loaded.CountNonZeroBits();
  }
  std::swap(FBits, loaded.FBits);
  std::swap(FBitCount, loaded.FBitCount);
  std::swap(FNonZeroBitCount, loaded.FNonZeroBitCount);
}

}  // namespace kvt
