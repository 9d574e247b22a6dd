#pragma once
// The block headers of a compressed BLOB: the 20-byte header that precedes
// each compressed block in its host stream (layout tabled in
// block_headers_array.cpp, with its reader and writer), and
// TKVTCompressedStreamBlockHeadersArray, the in-memory list of a BLOB's
// headers with the host-stream position of each.
//
// The array grows and shrinks its storage in steps that double from 10 up
// to 10,000 items, as the engine's growable arrays do, keeping the two
// storages (headers, positions) the same length.
// Ownership: the array owns its items.
// Thread safety: one thread at a time (the owning BLOB stream's).
#include <cstdint>
#include <vector>

namespace kvt {

class TKVTStream;

struct TKVTCompressedStreamBlockHeader {
  std::int32_t CompressedSize = 0;      // compressed bytes after the header
  std::int32_t UncompressedSize = 0;    // bytes of the block decompressed
  std::uint32_t Crc32 = 0;              // UpdateCRC32 from 0 of those bytes
  std::int64_t OffsetToNextHeader = 0;  // 20 + CompressedSize
};

// Bytes of a stored block header.
inline constexpr std::int64_t kBlockHeaderSize = 20;

// Writes the header's 20 bytes at the stream's position; fewer written
// raises ErrorCode.
void SaveBlockHeaderToStream(const TKVTCompressedStreamBlockHeader& Header, TKVTStream& Stream,
                             std::int32_t ErrorCode);
// Reads 20 bytes at the stream's position into a header; fewer left raises
// ErrorCode (nothing is consumed then). The fields are not judged here: see
// block_header_is_consistent.
TKVTCompressedStreamBlockHeader LoadBlockHeaderFromStream(TKVTStream& Stream,
                                                          std::int32_t ErrorCode);
// Whether a header read from a stream can be a header the engine wrote:
// both sizes not negative and OffsetToNextHeader = 20 + CompressedSize.
bool block_header_is_consistent(const TKVTCompressedStreamBlockHeader& Header) noexcept;

class TKVTCompressedStreamBlockHeadersArray {
 public:
  TKVTCompressedStreamBlockHeadersArray() = default;
  TKVTCompressedStreamBlockHeadersArray(const TKVTCompressedStreamBlockHeadersArray&) = delete;
  TKVTCompressedStreamBlockHeadersArray& operator=(const TKVTCompressedStreamBlockHeadersArray&) =
      delete;

  // Sets the number of items: new items are zero; a cut drops the items
  // past NewSize. Throws ERangeError for a negative NewSize.
  void SetSize(std::int64_t NewSize);
  // Appends Value with the host position Pos of its header.
  void AppendItem(const TKVTCompressedStreamBlockHeader& Value, std::int64_t Pos);
  // The index of the last item whose position is not above Pos (the
  // positions ascend with the index): 0 when the array is empty or Pos lies
  // before every item; ItemCount() - 1 when Pos lies beyond the last one.
  std::int32_t FindPosition(std::int64_t Pos) const;

  std::int64_t ItemCount() const noexcept { return ItemCount_; }
  // Item I and its position. Throw ERangeError unless 0 <= I < ItemCount().
  TKVTCompressedStreamBlockHeader& Item(std::int64_t I);
  const TKVTCompressedStreamBlockHeader& Item(std::int64_t I) const;
  std::int64_t& Position(std::int64_t I);
  std::int64_t Position(std::int64_t I) const;

  // The storage's bookkeeping: slots held, and the current growth and
  // shrink steps.
  std::int64_t AllocItemCount() const noexcept { return AllocItemCount_; }
  std::int64_t AllocBy() const noexcept { return AllocBy_; }
  std::int64_t DeAllocBy() const noexcept { return DeAllocBy_; }
  static constexpr std::int64_t kMaxAllocBy = 10000;

 private:
  std::int64_t AllocBy_ = 10;
  std::int64_t DeAllocBy_ = 10;
  std::int64_t AllocItemCount_ = 0;
  // Both hold AllocItemCount_ elements; element i of both describes block i.
  std::vector<TKVTCompressedStreamBlockHeader> Items_;
  std::vector<std::int64_t> Positions_;
  std::int64_t ItemCount_ = 0;
};

}  // namespace kvt
