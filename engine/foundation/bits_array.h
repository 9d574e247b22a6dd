#pragma once
// TKVTBitsArray: a bit map with a running count of its set bits, and its
// stream form (part of stored in-memory databases; layout tabled in
// bits_array.cpp). The memory and temporary page managers mark their
// allocated pages in one, a table's record-buffer pool its used buffers.
//
// Bit i is bit (i mod 8) of byte (i div 8), least significant bit first.
// The bits of the last byte beyond Size() ("spare bits") are stored but are
// no bits of the array: SetAllBits writes whole bytes of 0xFF, spare bits
// included (so 10 bits set are stored and saved as FF FF), a loaded form
// keeps them as they were read (FF 03 and FF FF give the same array, and
// each saves back as it was read), and a shrink leaves the bits it cuts
// off in the last byte as they were. No query, count, search or
// comparison sees them, and a growth clears those that become bits of the
// array, so they never come back as set bits.
//
// Ownership: the array owns its storage, a block of the engine memory
// manager (absent while the array is empty).
// Thread safety: one thread at a time (the owner locks).
#include <cstdint>

#include "engine/foundation/KVTMemory.h"

namespace kvt {

// Native error codes raised by TKVTBitsArray: one per raise site, and per
// field of the stream form for a short write and a short read.
inline constexpr std::int32_t kErrBitsGetBit = 10394;
inline constexpr std::int32_t kErrBitsSetBit = 10395;
inline constexpr std::int32_t kErrBitsPosition = 10428;
inline constexpr std::int32_t kErrBitsScanPastEnd = 10456;
inline constexpr std::int32_t kErrBitsBitNo = 10429;
inline constexpr std::int32_t kErrBitsNilStorage = 10399;
inline constexpr std::int32_t kErrBitsWriteBitCount = 10398;
inline constexpr std::int32_t kErrBitsWriteNonZero = 10427;
inline constexpr std::int32_t kErrBitsWriteBits = 10400;
inline constexpr std::int32_t kErrBitsReadBitCount = 10401;
inline constexpr std::int32_t kErrBitsReadNonZero = 10426;
inline constexpr std::int32_t kErrBitsReadBits = 10402;

class TKVTStream;

class TKVTBitsArray {
 public:
  TKVTBitsArray() = default;
  TKVTBitsArray(const TKVTBitsArray&) = delete;
  TKVTBitsArray& operator=(const TKVTBitsArray&) = delete;
  ~TKVTBitsArray() = default;

  // The number of bits.
  std::int32_t Size() const noexcept { return FBitCount; }
  // Sets the number of bits: new bits are clear (also those that were
  // spare bits of the last byte); when shrinking, the bits cut off are
  // dropped and the count is taken again. Throws
  // ERangeError for a negative Value, the memory manager's errors when the
  // storage cannot grow (the array is then unchanged).
  void SetSize(std::int32_t Value);
  // The number of set bits.
  std::int32_t NonZeroBitCount() const noexcept { return FNonZeroBitCount; }

  // Throws EKVTException 10394 (GetBit) or 10395 (SetBit) when BitNo is not
  // within 0 .. Size() - 1.
  bool GetBit(std::int32_t BitNo) const;
  void SetBit(std::int32_t BitNo, bool Value);
  // Sets every bit: every storage byte becomes 0xFF, spare bits included.
  void SetAllBits() noexcept;

  // The number of the set bit whose rank among the set bits (counted from
  // bit 0) is BitPosition. Throws 10428 when BitPosition is negative or not
  // below NonZeroBitCount().
  std::int32_t GetBitNoByBitPosition(std::int32_t BitPosition) const;
  // The number of set bits among bits 0 .. BitNo, minus one, and never
  // below 0 (for a set bit: its rank). Throws 10429 when BitNo is not
  // within 0 .. Size() - 1.
  std::int32_t GetBitPositionByBitNo(std::int32_t BitNo) const;

  // The first bit from bit 0 whose value is Value: true with BitNo set to
  // it, or false (BitNo unchanged) when there is none.
  bool Find(bool Value, std::int32_t& BitNo) const noexcept;
  // The first bit at or after From whose value is Value; -1 when none.
  std::int32_t find_from(bool Value, std::int32_t From) const noexcept;

  // The stream form. Saving throws the write error of the field that could
  // not be written (10398, 10427, 10400). Loading replaces the array only
  // when the whole form was read: a short or corrupt form throws the read
  // error of its field (10401 also for a negative bit count, 10426, 10402)
  // and leaves the array as it was. The stored count of set bits is not
  // trusted: the loaded bits are counted again.
  void SaveToStream(TKVTStream& Stream) const;
  void LoadFromStream(TKVTStream& Stream);

  // Counts the set bits of bits 0 .. Size() - 1.
  std::int32_t CountNonZeroBits() const noexcept;

  // Same size and same bits (spare bits do not count).
  bool operator==(const TKVTBitsArray& Other) const noexcept;

  // The storage (nullptr while empty), (Size() + 7) / 8 bytes, as saved:
  // the spare bits of the last byte may be set.
  const std::uint8_t* data() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(FBits.get());
  }

 private:
  std::uint8_t* bytes() noexcept { return reinterpret_cast<std::uint8_t*>(FBits.get()); }
  std::int32_t byte_count() const noexcept {
    return static_cast<std::int32_t>((FBitCount + 7LL) / 8);
  }
  // The bits of the last storage byte that belong to the array.
  std::uint8_t last_byte_mask() const noexcept;

  EngineBuffer FBits;
  std::int32_t FBitCount = 0;
  std::int32_t FNonZeroBitCount = 0;
};

}  // namespace kvt
