/*
 * Records 32-bit hash values in a set and refuses repeats, while keeping per-bucket counts and
 * byte figures alongside. The constructor derives the bucket mask and the size limits. Append
 * checks for a repeat, enforces the bucket's value limit, copies any data into one shared byte
 * vector, then updates the figures. FindData reads that data back by its offset.
 */
#include "engine/foundation/KVTHashArray.h"

#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"

namespace kvt {

namespace {

constexpr std::int32_t kHashBits = 32;
constexpr std::int32_t kHashValueSize = 4;

}  // namespace

TKVTHashArray::TKVTHashArray(std::int32_t DataSize, std::int32_t AllocBy,
                             std::int32_t KeyStartBitNo, std::int32_t KeySize)
    : FDataSize(DataSize < 0 ? 0 : DataSize),
      FAllocBy(AllocBy < 1 ? 1 : AllocBy),
      FKeyStartBitNo(KeyStartBitNo),
      FKeySize(KeySize) {
  if (KeySize < 1 || KeySize >= kHashBits || KeyStartBitNo < 0 ||
      KeyStartBitNo > kHashBits - KeySize) {
    RaiseKVTError(kErrHashArrayInvalidKeySize,
                  u"Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d",
                  {KeySize, kHashBits});
  }
  FValueElementSize = checked_add(kHashValueSize, FDataSize);
  FPageSize = checked_mul(FAllocBy, FValueElementSize);
  // Example: KeySize 8 and KeyStartBitNo 4 give 255 keys, 2^24 values per bucket and the mask
  // 0xFF0.
  FMaxKeyCount = (std::uint32_t{1} << KeySize) - 1;
  FMaxElementCount = std::uint32_t{1} << (kHashBits - KeySize);
  FKeyMask = FMaxKeyCount << KeyStartBitNo;
  // The bucket table: one 8-byte entry per bucket number.
  FKeyMemAllocated = (std::int64_t{FMaxKeyCount} + 1) * FKeyElementSize;
  FTotalMemAllocated = FKeyMemAllocated;
}

bool TKVTHashArray::Append(std::uint32_t HashValue, const void* Data) {
  if (Data != nullptr && FDataSize < 1) {
    RaiseKVTError(kErrHashArrayInvalidDataSize, u"Invalid data size = %d", {FDataSize});
  }
  // The repeat test comes before the bucket limit, so a repeat in a full bucket returns false
  // instead of throwing.
  if (values_.contains(HashValue)) return false;

  // Example: 0x1234 & 0xFF0 = 0x230, and shifting right by 4 gives bucket 35.
  const std::uint32_t bucket_no = (HashValue & FKeyMask) >> FKeyStartBitNo;
  const auto found = buckets_.find(bucket_no);
  if (found != buckets_.end() && found->second.count >= FMaxElementCount) {
    RaiseKVTError(kErrHashArrayTooManyElements, u"Invalid count = %d, max count = %d",
                  {found->second.count, FMaxElementCount});
  }

  Value value;
  if (FDataSize > 0) {
    // An offset is stored, not a pointer, because the resize below may move data_.
    value.data_offset = data_.size();
    data_.resize(data_.size() + static_cast<std::size_t>(FDataSize));
    if (Data != nullptr) {
      std::memcpy(data_.data() + value.data_offset, Data, static_cast<std::size_t>(FDataSize));
    }
  }
  values_.emplace(HashValue, value);

  if (found == buckets_.end()) {
    // A new bucket takes its first value block.
    ++FKeyElementCount;
    buckets_.emplace(bucket_no, Bucket{1, FPageSize});
    FDataMemAllocated += FPageSize;
    FTotalMemAllocated += FPageSize;
  } else {
    Bucket& bucket = found->second;
    const std::int64_t needed =
        (std::int64_t{bucket.count} + 1) * static_cast<std::int64_t>(FValueElementSize);
    // Example: with AllocBy 2 and DataSize 4, an element is 8 bytes and a page is 16. The third
    // value needs 24 bytes, so the block grows to 32 and one reallocation is counted.
    if (bucket.block_bytes < needed) {
      bucket.block_bytes += FPageSize;
      ++FReallocMemCount;
      FDataMemAllocated += FPageSize;
      FTotalMemAllocated += FPageSize;
    }
    ++bucket.count;
  }
  ++FValueElementCount;
  return true;
}

const std::byte* TKVTHashArray::FindData(std::uint32_t HashValue) const {
  // An array without data has nothing to return, even for a stored value.
  if (FDataSize < 1) return nullptr;
  const auto it = values_.find(HashValue);
  return it == values_.end() ? nullptr : data_.data() + it->second.data_offset;
}

}  // namespace kvt
