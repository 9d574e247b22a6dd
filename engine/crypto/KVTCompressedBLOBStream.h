#pragma once
// KVTCompressedBLOBStream: a BLOB value read and written as a stream of its
// uncompressed bytes while it is stored in a host stream (a temporary
// stream, a memory block, a table's BLOB file) as a chain of separately
// compressed blocks, each after a 20-byte block header
// (block_headers_array.h). With acaNone the value is plain bytes at the
// start position instead. The chain's layout is tabled in
// KVTCompressedBLOBStream.cpp, above the loader.
//
// The value can only be appended to (or cut). Full blocks reach the host
// as they are completed; the last, partial block is kept in memory and
// compressed once, when the stream is flushed: by Flush(), by the getters
// of BLOBDescriptor, CompressedStream, CompressedSize and CompressionRate
// and by a size change. Reads decompress each block once and keep the last.
//
// Storing the value: an owner that keeps the value calls Flush() (or a
// flushing getter) before it reads the host or the descriptor; one that
// drops it calls Discard(). A failure to store a block into the host (or a
// plain value's short write) leaves the stream failed for good: Failed()
// is true and every later Write, SetSize, Flush and flushing getter raises
// that first error again, so a half-stored value can never pass for a whole
// one; reads still serve what the stream holds. The destructor stores a
// block still pending only as a last resort: it cannot throw, so a failure
// there is counted in UnreportedStoreFailures() (the owner skipped its
// Flush; the value is lost).
//
// Ownership: borrows the host stream, which must outlive the stream; owns
// its header array, its copy of the descriptor and its block buffers.
// Thread safety: one thread at a time (the cursor's that opened the value);
// UnreportedStoreFailures() from any thread.
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/crypto/heap_buffer.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/block_headers_array.h"

namespace kvt {

// Native error codes raised by TKVTCompressedBLOBStream.
inline constexpr std::int32_t kErrBLOBSeekStart = 10103;
inline constexpr std::int32_t kErrBLOBHostTooSmall = 10081;
inline constexpr std::int32_t kErrBLOBInvalidExtensionSize = 10098;
inline constexpr std::int32_t kErrBLOBSeekHeaders = 10080;
inline constexpr std::int32_t kErrBLOBHeaderTruncated = 10082;
inline constexpr std::int32_t kErrBLOBSeekNextHeader = 10083;
inline constexpr std::int32_t kErrBLOBHeaderSizeMismatch = 10088;
inline constexpr std::int32_t kErrBLOBCompressFailed = 10085;
inline constexpr std::int32_t kErrBLOBReadBlockFailed = 10086;
inline constexpr std::int32_t kErrBLOBDecompressFailed = 10087;
inline constexpr std::int32_t kErrBLOBChecksumMismatch = 10089;
inline constexpr std::int32_t kErrBLOBSeekWriteBlock = 10099;
inline constexpr std::int32_t kErrBLOBWriteBlockHeader = 10100;
inline constexpr std::int32_t kErrBLOBWriteBlockData = 10101;
inline constexpr std::int32_t kErrBLOBReadFailed = 10090;
inline constexpr std::int32_t kErrBLOBExtendWriteFailed = 10097;
inline constexpr std::int32_t kErrBLOBTruncateSize = 10093;
inline constexpr std::int32_t kErrBLOBSeekTruncate = 10094;
inline constexpr std::int32_t kErrBLOBTruncateWriteHeader = 10095;
inline constexpr std::int32_t kErrBLOBTruncateWriteData = 10096;

// Where and how a BLOB value is stored; the owner keeps it with the row.
struct TKVTBLOBDescriptor {
  std::int32_t BlockSize = 0;         // uncompressed bytes per block (all but the last)
  std::int64_t NumBlocks = 0;         // blocks in the chain
  std::int64_t UncompressedSize = 0;  // the value's size
  std::int64_t StartPosition = 0;     // host position of header 0 (or of the plain bytes)
  TKVTCompressionAlgorithm CompressionAlgorithm = acaNone;
  std::uint8_t CompressionMode = 0;   // 0 .. 9
  std::uint8_t Reserved[2] = {0, 0};  // not used
};

class TKVTCompressedBLOBStream : public TKVTStream {
 public:
  // Opens the value Descriptor describes in Stream; ToCreate starts an
  // empty value at StartPosition (BlockSize 0 takes the mode's default),
  // ToRepair accepts a chain cut short (the blocks before the first missing
  // or damaged header are kept, NumBlocks and UncompressedSize lowered to
  // them). Throws EKVTException: 10103 when the host does not take
  // StartPosition; 10081 when a plain value is longer than the host; on a
  // chain that is not one this stream writes (unless repairing): 10082
  // (header or block past the host's end), 10083 (a header whose next-header
  // offset is not 20 + its compressed size, or negative sizes), 10088 (a
  // block's uncompressed size other than BlockSize, or outside 1 .. BlockSize
  // for the last), 10098 for a block size below 1.
  TKVTCompressedBLOBStream(TKVTStream& Stream, const TKVTBLOBDescriptor& BLOBDescriptor,
                           bool ToCreate, bool ToRepair);
  // Stores a block still pending (see the header comment: owners flush or
  // discard first, so normally nothing is left); never throws.
  ~TKVTCompressedBLOBStream() override;

  // Up to Count bytes of the value at the position. Throws 10086 (block cut
  // short in the host), 10087 (undecodable), 10088 (wrong size), 10089
  // (CRC mismatch) for the first damaged block a read touches.
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // Compressed value: appends at the end (a position past the end fills the
  // gap with zeros first); a position inside the value writes nothing and
  // returns 0. Throws 10085 when a block cannot be compressed and the write
  // errors of the host (10099-10102); either fails the stream. A plain value
  // returns the bytes the host took; fewer than Count fails the stream
  // (Flush raises 10101). A failed stream raises its error again.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // Positions past the end are allowed; a negative one becomes 0 (compressed
  // value). Throws ERangeError for an unknown origin or an overflow.
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  // Grows with zero bytes or cuts the value (10091-10098 as tabled in the
  // source; a failed host write fails the stream); a position past the new
  // end moves to it. A failed stream raises its error again.
  void SetSize(std::int64_t NewSize) override { InternalSetSize(NewSize); }
  std::int64_t GetSize() override { return FUncompressedSize; }

  // Compresses and stores the pending partial block, so that the host and
  // the descriptor describe the whole value. Throws as Write: the error of
  // this store, or the one that failed the stream before. The pending block
  // stays unstored after a failure.
  void Flush();
  // Drops the pending partial block unstored, for an owner that throws the
  // value away: the value becomes the blocks the host holds, and the
  // destructor finds nothing to store.
  void Discard() noexcept;
  // True once a store into the host failed (see the header comment).
  bool Failed() const noexcept { return static_cast<bool>(failure_); }
  // Stores that destructors found pending and failed to make, in this
  // process: each one a value lost because its owner did not flush.
  static std::int64_t UnreportedStoreFailures() noexcept;

  // Flushed first (raising as Flush): the descriptor with NumBlocks and
  // UncompressedSize of the value as stored.
  const TKVTBLOBDescriptor& BLOBDescriptor();
  TKVTStream& CompressedStream();
  // The host stream's size.
  std::int64_t CompressedSize();
  // Percentage saved, (1 - compressed / uncompressed) x 100; 0 for a plain
  // or empty value.
  double CompressionRate();
  std::uint8_t CompressionMode() const noexcept { return FCompressionMode; }
  TKVTCompressionAlgorithm CompressionAlgorithm() const noexcept { return FCompressionAlgorithm; }
  bool Repair() const noexcept { return FRepair; }
  // The default block size of a new chain for a compression mode.
  static std::int32_t DefaultBlockSize(std::uint8_t Mode) noexcept;

 private:
  bool compressed() const noexcept { return FCompressionAlgorithm != acaNone; }
  void CalcCompressionRate();
  void InitChain(bool ToCreate);
  void LoadHeaders();
  void CompressBlock(const std::uint8_t* Data, std::int32_t Size,
                     TKVTCompressedStreamBlockHeader& Header, HeapBuffer& Packed);
  void DecompressBlock(std::int64_t I, HeapBuffer& Plain);
  // Stores Size bytes as block I (the last block of the chain afterwards).
  void WriteBlock(std::int64_t I, const std::uint8_t* Data, std::int32_t Size);
  void ExtendWithZeros(std::int64_t NewSize);
  void TruncateBlocks(std::int64_t NewSize);
  void InternalSetSize(std::int64_t NewSize);
  std::int64_t append(const std::uint8_t* Data, std::int64_t Count);
  // The plain bytes of block I: the pending block or the read cache.
  const std::uint8_t* block_bytes(std::int64_t I);
  std::int64_t next_header_position() const;
  // Raises the error that failed the stream, if any.
  void check_not_failed() const;
  // Keeps the exception in flight as the stream's failure (first one wins).
  void fail_with_current() noexcept;

  TKVTStream& FCompressedStream;  // borrowed
  bool FRepair = false;
  TKVTCompressedStreamBlockHeadersArray FHeaders;
  std::int64_t FUncompressedSize = 0;
  std::int64_t FCompressedSize = 0;
  std::int64_t FStartPosition = 0;
  std::int64_t FCurrentHeader = 0;
  std::int64_t FPosition = 0;
  std::uint8_t FCompressionMode = 0;
  TKVTCompressionAlgorithm FCompressionAlgorithm = acaNone;
  double FCompressionRate = 0;
  TKVTBLOBDescriptor FBLOBDescriptor;

  // The last block while it is partial and not yet stored: block
  // pending_block_ of pending_bytes_ bytes (pending_block_ < 0: none).
  HeapBuffer pending_;
  std::int64_t pending_block_ = -1;
  std::int64_t pending_bytes_ = 0;
  // The last block decompressed for reading (cached_block_ < 0: none).
  HeapBuffer cached_;
  std::int64_t cached_block_ = -1;
  // The first failed store; set once, never cleared.
  std::exception_ptr failure_;
};

}  // namespace kvt
