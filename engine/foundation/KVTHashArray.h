#pragma once
// KVTHashArray: tells whether a 32-bit hash value was seen before (the SQL
// layer drops repeated result rows by their record hash). Two different
// items with equal hash values count as the same; callers that need exact
// duplicates compare further themselves. Each value may carry FDataSize
// bytes of caller data.
//
// The values are kept in buckets chosen by KeySize bits of the hash that
// start at bit KeyStartBitNo. The counts and byte statistics follow the
// engine's bucket layout (a table of 8-byte bucket entries, one value block
// per used bucket growing by FPageSize = AllocBy x (4 + DataSize) bytes), so
// callers see the same figures; the lookup itself is a hash set, so a
// million distinct values do not cost a million scans of a bucket.
//
// Thread safety: one owner; the owner's lock covers every use.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kvt {

// Native error codes raised by TKVTHashArray.
inline constexpr std::int32_t kErrHashArrayInvalidKeySize = 11662;
inline constexpr std::int32_t kErrHashArrayInvalidDataSize = 11665;
inline constexpr std::int32_t kErrHashArrayTooManyElements = 11664;

class TKVTHashArray {
 public:
  // Throws EKVTException 11662 unless 1 <= KeySize < 32 and the bucket bits
  // lie within the 32 bits (0 <= KeyStartBitNo <= 32 - KeySize). DataSize
  // below 0 counts as 0, AllocBy below 1 as 1.
  TKVTHashArray(std::int32_t DataSize, std::int32_t AllocBy, std::int32_t KeyStartBitNo,
                std::int32_t KeySize);
  TKVTHashArray(const TKVTHashArray&) = delete;
  TKVTHashArray& operator=(const TKVTHashArray&) = delete;

  // Stores HashValue (and a copy of FDataSize bytes of Data when Data is
  // given) and returns true, or returns false without change when the
  // value is already stored. Throws 11665 when Data is given but the array
  // carries no data (nothing changes), 11664 when the bucket would hold
  // more than FMaxElementCount values.
  bool Append(std::uint32_t HashValue, const void* Data = nullptr);
  // The data stored with HashValue; nullptr when the value is not stored
  // or the array carries no data.
  const std::byte* FindData(std::uint32_t HashValue) const;

  std::int32_t DataSize() const noexcept { return FDataSize; }
  std::int32_t PageSize() const noexcept { return FPageSize; }
  std::int32_t ValueElementSize() const noexcept { return FValueElementSize; }
  std::int32_t KeyElementCount() const noexcept { return FKeyElementCount; }
  std::int64_t ValueElementCount() const noexcept { return FValueElementCount; }
  std::uint32_t MaxKeyCount() const noexcept { return FMaxKeyCount; }
  std::uint32_t MaxElementCount() const noexcept { return FMaxElementCount; }
  std::uint32_t KeyMask() const noexcept { return FKeyMask; }
  std::int32_t ReallocMemCount() const noexcept { return FReallocMemCount; }
  std::int64_t KeyMemAllocated() const noexcept { return FKeyMemAllocated; }
  std::int64_t DataMemAllocated() const noexcept { return FDataMemAllocated; }
  std::int64_t TotalMemAllocated() const noexcept { return FTotalMemAllocated; }

 private:
  struct Bucket {
    std::uint32_t count = 0;       // values in the bucket
    std::int64_t block_bytes = 0;  // bytes of its value block
  };
  struct Value {
    std::size_t data_offset = 0;  // into data_
  };

  std::int32_t FDataSize;
  std::int32_t FPageSize;
  std::int32_t FAllocBy;
  std::int32_t FKeyStartBitNo;
  std::int32_t FKeySize;
  std::int32_t FKeyElementSize = 8;
  std::int32_t FValueElementSize;
  std::int64_t FKeyMemAllocated = 0;
  std::int64_t FDataMemAllocated = 0;
  std::int64_t FTotalMemAllocated = 0;
  std::int32_t FKeyElementCount = 0;
  std::int64_t FValueElementCount = 0;
  std::uint32_t FMaxKeyCount;
  std::uint32_t FMaxElementCount;
  std::uint32_t FKeyMask;
  std::int32_t FReallocMemCount = 0;

  std::unordered_map<std::uint32_t, Bucket> buckets_;  // used buckets by number
  std::unordered_map<std::uint32_t, Value> values_;    // stored hash values
  std::vector<std::byte> data_;                        // FDataSize bytes per value
};

}  // namespace kvt
