#include "engine/foundation/block_headers_array.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/le_bytes.h"

namespace kvt {

// Block header, 20 bytes, little-endian, right before its block's
// compressed bytes in the host stream:
//  off size field               meaning; valid values
//   0   4   CompressedSize      Int32, bytes of compressed data that follow; >= 0
//   4   4   UncompressedSize    Int32, bytes of the block decompressed; >= 0
//   8   4   Crc32               UInt32, UpdateCRC32 from 0 over those bytes
//  12   8   OffsetToNextHeader  Int64, from this header to the next: 20 + CompressedSize
// The header is read and written as one piece; whoever walks a chain of
// headers judges the values (block_header_is_consistent, the block size).
constexpr std::size_t kOffCompressedSize = 0;
constexpr std::size_t kOffUncompressedSize = 4;
constexpr std::size_t kOffCrc32 = 8;
constexpr std::size_t kOffOffsetToNextHeader = 12;
static_assert(kOffOffsetToNextHeader + 8 == kBlockHeaderSize);

void SaveBlockHeaderToStream(const TKVTCompressedStreamBlockHeader& Header, TKVTStream& Stream,
                             std::int32_t ErrorCode) {
  std::uint8_t bytes[kBlockHeaderSize];
  le_put(bytes + kOffCompressedSize, Header.CompressedSize);
  le_put(bytes + kOffUncompressedSize, Header.UncompressedSize);
  le_put(bytes + kOffCrc32, Header.Crc32);
  le_put(bytes + kOffOffsetToNextHeader, Header.OffsetToNextHeader);
  SaveDataToStream(bytes, kBlockHeaderSize, Stream, ErrorCode);
}

TKVTCompressedStreamBlockHeader LoadBlockHeaderFromStream(TKVTStream& Stream,
                                                          std::int32_t ErrorCode) {
  require_stream_bytes(Stream, kBlockHeaderSize, ErrorCode);
  std::uint8_t bytes[kBlockHeaderSize];
  LoadDataFromStream(bytes, kBlockHeaderSize, Stream, ErrorCode);
  TKVTCompressedStreamBlockHeader h;
  h.CompressedSize = le_get<std::int32_t>(bytes + kOffCompressedSize);
  h.UncompressedSize = le_get<std::int32_t>(bytes + kOffUncompressedSize);
  h.Crc32 = le_get<std::uint32_t>(bytes + kOffCrc32);
  h.OffsetToNextHeader = le_get<std::int64_t>(bytes + kOffOffsetToNextHeader);
  return h;
}

bool block_header_is_consistent(const TKVTCompressedStreamBlockHeader& Header) noexcept {
  return Header.CompressedSize >= 0 && Header.UncompressedSize >= 0 &&
         Header.OffsetToNextHeader == kBlockHeaderSize + Header.CompressedSize;
}

void TKVTCompressedStreamBlockHeadersArray::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) raise_range_error();
  if (NewSize == 0) {
    // Both storages are released; the steps keep their values.
    ItemCount_ = 0;
    AllocItemCount_ = 0;
    Items_ = {};
    Positions_ = {};
    return;
  }
  if (NewSize > AllocItemCount_) {
    AllocBy_ = std::min(2 * AllocBy_, kMaxAllocBy);
    const std::int64_t stepped = checked_add(AllocItemCount_, AllocBy_);
    const std::int64_t slots = stepped > NewSize ? stepped : NewSize;
    Items_.resize(narrow<std::size_t>(slots));
    Positions_.resize(narrow<std::size_t>(slots));
    AllocItemCount_ = slots;
  } else if (NewSize < ItemCount_ && AllocItemCount_ - NewSize > DeAllocBy_) {
    DeAllocBy_ = std::min(2 * DeAllocBy_, kMaxAllocBy);
    Items_.resize(static_cast<std::size_t>(NewSize));
    Positions_.resize(static_cast<std::size_t>(NewSize));
    AllocItemCount_ = NewSize;
  }
  // Slots past the items in use hold zeros, as new slots do.
  for (std::int64_t i = NewSize; i < ItemCount_ && i < AllocItemCount_; ++i) {
    Items_[static_cast<std::size_t>(i)] = {};
    Positions_[static_cast<std::size_t>(i)] = 0;
  }
  ItemCount_ = NewSize;
}

void TKVTCompressedStreamBlockHeadersArray::AppendItem(const TKVTCompressedStreamBlockHeader& Value,
                                                       std::int64_t Pos) {
  SetSize(checked_add(ItemCount_, std::int64_t{1}));
  Items_[static_cast<std::size_t>(ItemCount_ - 1)] = Value;
  Positions_[static_cast<std::size_t>(ItemCount_ - 1)] = Pos;
}

std::int32_t TKVTCompressedStreamBlockHeadersArray::FindPosition(std::int64_t Pos) const {
  if (ItemCount_ == 0) return 0;
  const auto begin = Positions_.begin();
  const auto end = begin + ItemCount_;
  // The first item whose position is above Pos; the one before it is the
  // answer (none before it: Pos lies before every item).
  const auto above = std::upper_bound(begin, end, Pos);
  const std::int64_t index = above == begin ? 0 : (above - begin) - 1;
  return narrow<std::int32_t>(index);
}

TKVTCompressedStreamBlockHeader& TKVTCompressedStreamBlockHeadersArray::Item(std::int64_t I) {
  return Items_[checked_index(I, static_cast<std::size_t>(ItemCount_))];
}

const TKVTCompressedStreamBlockHeader& TKVTCompressedStreamBlockHeadersArray::Item(
    std::int64_t I) const {
  return Items_[checked_index(I, static_cast<std::size_t>(ItemCount_))];
}

std::int64_t& TKVTCompressedStreamBlockHeadersArray::Position(std::int64_t I) {
  return Positions_[checked_index(I, static_cast<std::size_t>(ItemCount_))];
}

std::int64_t TKVTCompressedStreamBlockHeadersArray::Position(std::int64_t I) const {
  return Positions_[checked_index(I, static_cast<std::size_t>(ItemCount_))];
}

}  // namespace kvt
