/*
 * Presents a value held in a host stream as a seekable stream of its uncompressed bytes, either as
 * plain bytes at a start position or as a chain of compressed blocks, each behind a block header.
 * Opening seeks the host to the start, and for a compressed value LoadHeaders walks the chain once
 * into FHeaders. Reads map the position to a block through block_bytes, which serves the in-memory
 * pending last block or a one-block decompression cache. Writes only append: append fills the
 * pending block, WriteBlock stores each full block, and Flush stores the partial tail. The first
 * failed store stays in failure_ and is raised again by later Write, SetSize and Flush calls.
 */
#include "engine/crypto/KVTCompressedBLOBStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/crypto/stream_seek.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/checked.h"

namespace kvt {

// A compressed value in its host stream (all integers little-endian):
//
//   StartPosition -> header 0   20 bytes (block_headers_array.cpp)
//                    block 0    CompressedSize bytes: the complete output of
//                               CompressBuffer(algorithm, mode) for bytes
//                               0 .. BlockSize - 1 of the value
//   + Offset(0)   -> header 1, block 1, ... for NumBlocks blocks
//
// Rules a chain must meet, each checked when the chain is opened:
//   field               valid                            bad value (not repairing)
//   header              20 bytes left in the host        10082
//   OffsetToNextHeader  = 20 + CompressedSize            10083
//   CompressedSize      0 .. host bytes after the header 10082 (negative: 10083)
//   UncompressedSize    = BlockSize, last block 1 .. BlockSize   10088
//   Crc32               UpdateCRC32 from 0 of the block, checked when the
//                       block is first decompressed      10089
// In repair mode the chain ends at the first header that breaks a rule; the
// blocks before it are kept. Bytes after the last block belong to no block
// (left from a longer version of the value). A plain (acaNone) value is its
// UncompressedSize bytes at StartPosition.

namespace {

constexpr char16_t kTextStreamTooSmall[] = u"Stream size = %d too small. Should be at least = %d";
constexpr char16_t kTextCannotSetPosition[] =
    u"Cannot set stream position to %d. Position = %d, Size = %d";

constexpr char16_t kTextCannotWrite[] =
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// Stores destructors failed to make (UnreportedStoreFailures).
std::atomic<std::int64_t> g_unreported_store_failures{0};

// a + b without overflow, for values shown in messages only.
std::int64_t saturated_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  // Overflow needs both operands to have one sign, so b's sign picks the end: INT64_MAX plus 5
  // gives INT64_MAX, and a sum below the minimum gives INT64_MIN.
  if (__builtin_add_overflow(a, b, &r)) return b < 0 ? INT64_MIN : INT64_MAX;
  return r;
}

}  // namespace

// Higher modes get larger blocks: mode 0 gives 102400 bytes, modes 1 to 3 give 524288, modes 4 to
// 6 give 1048576, and 7 or above give 1572864.
std::int32_t TKVTCompressedBLOBStream::DefaultBlockSize(std::uint8_t Mode) noexcept {
  if (Mode == 0) return 102400;
  if (Mode <= 3) return 524288;
  if (Mode <= 6) return 1048576;
  return 1572864;
}

TKVTCompressedBLOBStream::TKVTCompressedBLOBStream(TKVTStream& Stream,
                                                   const TKVTBLOBDescriptor& BLOBDescriptor,
                                                   bool ToCreate, bool ToRepair)
    : FCompressedStream(Stream),
      FRepair(ToRepair),
      FCompressionMode(BLOBDescriptor.CompressionMode),
      FCompressionAlgorithm(BLOBDescriptor.CompressionAlgorithm),
      FBLOBDescriptor(BLOBDescriptor) {
  // Done first, because LoadHeaders raises unless the host stands exactly at StartPosition.
  SetStreamPosition(FCompressedStream, kErrBLOBSeekStart, BLOBDescriptor.StartPosition);
  SetBlockSize(BLOBDescriptor.BlockSize);
  FStartPosition = BLOBDescriptor.StartPosition;
  if (compressed()) {
    InitChain(ToCreate);
    return;
  }
  if (ToCreate) {
    FUncompressedSize = 0;
  } else {
    FUncompressedSize = BLOBDescriptor.UncompressedSize;
    const std::int64_t host_size = FCompressedStream.Size();
    // Saturating keeps both the comparison and the message from seeing a wrapped sum when
    // StartPosition plus the size overflows.
    const std::int64_t needed = saturated_add(FStartPosition, FUncompressedSize);
    // A negative size raises even in repair mode. Repair only excuses a host shorter than
    // StartPosition plus the size, e.g. StartPosition 100, size 50 and host 120.
    if (FUncompressedSize < 0 || (!ToRepair && host_size < needed)) {
      RaiseKVTError(kErrBLOBHostTooSmall, kTextStreamTooSmall, {host_size, needed});
    }
  }
  FCompressedSize = FUncompressedSize;
}

TKVTCompressedBLOBStream::~TKVTCompressedBLOBStream() {
  // Owners flush or discard first; a block still pending here is stored as
  // a last resort. A failure cannot be thrown from here, so it is counted
  // where it stays visible. A failed stream has nothing more to store.
  if (failure_ || pending_block_ < 0) return;
  try {
    Flush();
  } catch (...) {
    // Relaxed order is enough here, because the counter is only read back as a total and guards no
    // other data.
    g_unreported_store_failures.fetch_add(1, std::memory_order_relaxed);
  }
}

std::int64_t TKVTCompressedBLOBStream::UnreportedStoreFailures() noexcept {
  return g_unreported_store_failures.load(std::memory_order_relaxed);
}

void TKVTCompressedBLOBStream::check_not_failed() const {
  if (failure_) std::rethrow_exception(failure_);
}

void TKVTCompressedBLOBStream::fail_with_current() noexcept {
  // Only the first failure is kept, so an error raised while the stream is already failed does not
  // replace the cause.
  if (!failure_) failure_ = std::current_exception();
}

void TKVTCompressedBLOBStream::InitChain(bool ToCreate) {
  if (ToCreate) {
    // A new chain takes the mode's default block size when none is given and claims no blocks, so
    // LoadHeaders reads nothing from the host.
    if (FBLOBDescriptor.BlockSize == 0)
      FBLOBDescriptor.BlockSize = DefaultBlockSize(FCompressionMode);
    FBLOBDescriptor.NumBlocks = 0;
    FBLOBDescriptor.UncompressedSize = 0;
  }
  // Also checked for existing chains, because Read and TruncateBlocks divide by the block size.
  if (FBLOBDescriptor.BlockSize <= 0) {
    RaiseKVTError(
        kErrBLOBInvalidExtensionSize,
        u"Invalid extension size. NewSize = %d, UncompressedSize = %d, "
        u"ExtensionSize = %d",
        {FBLOBDescriptor.BlockSize, FBLOBDescriptor.UncompressedSize, FBLOBDescriptor.BlockSize});
  }
  // Set again because the constructor set it from the descriptor before a default could be chosen.
  SetBlockSize(FBLOBDescriptor.BlockSize);
  FUncompressedSize = 0;
  FCompressedSize = 0;
  LoadHeaders();
  // Opening leaves the value at position 0, wherever the scan left the host.
  FCurrentHeader = 0;
  FPosition = 0;
}

void TKVTCompressedBLOBStream::LoadHeaders() {
  FUncompressedSize = 0;
  FCompressedSize = 0;
  TKVTStream& host = FCompressedStream;
  const std::int64_t host_size = host.Size();
  if (host.Position() != FStartPosition) {
    RaiseKVTError(kErrBLOBSeekHeaders, kTextCannotSetPosition,
                  {FStartPosition, host.Position(), host_size});
  }
  FHeaders.SetSize(0);
  const std::int64_t block_size = BlockSize();
  std::int64_t count = FBLOBDescriptor.NumBlocks;
  // A negative block count is refused unless repairing, where it reads as an empty chain.
  if (count < 0) {
    if (!FRepair)
      RaiseKVTError(kErrBLOBHeaderTruncated, kTextStreamTooSmall, {host_size, FStartPosition});
    count = 0;
  }
  std::int64_t i = 0;
  for (; i < count; ++i) {
    const std::int64_t at = host.Position();
    // Each header passed moves at least 20 bytes on, so the scan ends with
    // the host whatever NumBlocks claims.
    if (host_size - at < kBlockHeaderSize) {
      if (FRepair) break;
      RaiseKVTError(kErrBLOBHeaderTruncated, kTextStreamTooSmall,
                    {host_size, saturated_add(at, kBlockHeaderSize)});
    }
    const TKVTCompressedStreamBlockHeader h =
        LoadBlockHeaderFromStream(host, kErrBLOBHeaderTruncated);
    // The bytes that follow this header in the host; e.g. a host of 1000 with a header at 900
    // leaves 80 bytes for the block.
    const std::int64_t left = host_size - at - kBlockHeaderSize;
    const bool last = i == count - 1;
    if (!block_header_is_consistent(h)) {
      if (FRepair) break;
      RaiseKVTError(kErrBLOBSeekNextHeader, kTextCannotSetPosition,
                    {saturated_add(at, h.OffsetToNextHeader), at, host_size});
    }
    if (h.CompressedSize > left) {
      if (FRepair) break;
      RaiseKVTError(kErrBLOBHeaderTruncated, kTextStreamTooSmall,
                    {host_size, at + kBlockHeaderSize + h.CompressedSize});
    }
    // Every block but the last holds exactly BlockSize bytes, which lets Read find a block as
    // FPosition / BlockSize. With BlockSize 524288, a 1,100,000-byte value has blocks of 524288,
    // 524288 and 51424.
    if (last ? (h.UncompressedSize < 1 || h.UncompressedSize > block_size)
             : h.UncompressedSize != block_size) {
      if (FRepair) break;
      RaiseKVTError(kErrBLOBHeaderSizeMismatch,
                    u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                    {block_size, h.UncompressedSize});
    }
    FUncompressedSize += h.UncompressedSize;
    FCompressedSize += h.CompressedSize;
    // Each header is kept with its host position, which DecompressBlock, WriteBlock and
    // TruncateBlocks use to find the block.
    FHeaders.AppendItem(h, at);
    SetStreamPosition(host, kErrBLOBSeekNextHeader, at + h.OffsetToNextHeader);
  }
  // A repaired chain rewrites the descriptor to the i blocks accepted, so the owner sees the
  // shortened value.
  if (FRepair) {
    FBLOBDescriptor.NumBlocks = i;
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  }
}

void TKVTCompressedBLOBStream::CompressBlock(const std::uint8_t* Data, std::int32_t Size,
                                             TKVTCompressedStreamBlockHeader& Header,
                                             HeapBuffer& Packed) {
  Header.UncompressedSize = Size;
  // The CRC covers the uncompressed bytes and starts from 0, the same way DecompressBlock
  // recomputes it after decoding.
  Header.Crc32 = UpdateCRC32(0, Data, Size);
  std::int32_t out_size = 0;
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, Data, Size, Packed, out_size)) {
    RaiseKVTError(kErrBLOBCompressFailed,
                  u"Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, "
                  u"OutSize = %d",
                  {FCompressionAlgorithm, FCompressionMode, Size, out_size});
  }
  // OffsetToNextHeader is left to the caller, which derives it from this size.
  Header.CompressedSize = out_size;
}

void TKVTCompressedBLOBStream::DecompressBlock(std::int64_t I, HeapBuffer& Plain) {
  const TKVTCompressedStreamBlockHeader h = FHeaders.Item(I);
  const std::int64_t at = checked_add(FHeaders.Position(I), kBlockHeaderSize);
  TKVTStream& host = FCompressedStream;
  // At least one byte is allocated, so a block with no compressed bytes still gets a buffer.
  EngineBuffer packed = make_engine_buffer(std::max<std::int64_t>(h.CompressedSize, 1));
  std::int64_t got = 0;
  // A failed seek leaves got at 0, which is reported below as a short read.
  if (host.Seek(at, soBeginning) == at) got = host.Read(packed.get(), h.CompressedSize);
  if (got != h.CompressedSize) {
    RaiseKVTError(kErrBLOBReadBlockFailed,
                  u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                  u"Bytes Read = %d",
                  {at, host.Size(), h.CompressedSize, got});
  }
  // produced goes in as the expected size; a different count coming out marks a damaged block.
  std::int32_t produced = h.UncompressedSize;
  if (!DecompressBuffer(FCompressionAlgorithm, packed.get(), h.CompressedSize, produced, Plain)) {
    RaiseKVTError(kErrBLOBDecompressFailed,
                  u"Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                  {FCompressionAlgorithm, h.CompressedSize, h.UncompressedSize});
  }
  if (produced != h.UncompressedSize) {
    // Plain is emptied on a size or CRC mismatch, so no unverified bytes stay in the buffer.
    Plain.reset();
    RaiseKVTError(kErrBLOBHeaderSizeMismatch,
                  u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                  {produced, h.UncompressedSize});
  }
  const std::uint32_t crc = UpdateCRC32(0, Plain.data(), produced);
  if (crc != h.Crc32) {
    Plain.reset();
    RaiseKVTError(kErrBLOBChecksumMismatch,
                  u"Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d", {crc, h.Crc32});
  }
}

std::int64_t TKVTCompressedBLOBStream::next_header_position() const {
  const std::int64_t n = FHeaders.ItemCount();
  // An empty chain puts its first header at StartPosition; otherwise the next header goes right
  // after the last block, as its OffsetToNextHeader gives.
  if (n == 0) return FStartPosition;
  return checked_add(FHeaders.Position(n - 1), FHeaders.Item(n - 1).OffsetToNextHeader);
}

void TKVTCompressedBLOBStream::WriteBlock(std::int64_t I, const std::uint8_t* Data,
                                          std::int32_t Size) {
  // An existing block is rewritten at its own header position; a new one goes after the last
  // block.
  const std::int64_t at = I < FHeaders.ItemCount() ? FHeaders.Position(I) : next_header_position();
  TKVTCompressedStreamBlockHeader h;
  // Whatever stops the store leaves the host's chain unlike the headers
  // (a block rewritten in place may be half overwritten): the stream fails.
  try {
    HeapBuffer packed;
    CompressBlock(Data, Size, h, packed);
    // Header plus data with no gap, which is the only step LoadHeaders accepts when it walks the
    // chain.
    h.OffsetToNextHeader = kBlockHeaderSize + h.CompressedSize;
    TKVTStream& host = FCompressedStream;
    SetStreamPosition(host, kErrBLOBSeekWriteBlock, at);
    SaveBlockHeaderToStream(h, host, kErrBLOBWriteBlockHeader);
    SaveDataToStream(packed.data(), h.CompressedSize, host, kErrBLOBWriteBlockData);
  } catch (...) {
    fail_with_current();
    throw;
  }
  if (I < FHeaders.ItemCount()) {
    FHeaders.SetSize(I + 1);
    FHeaders.Item(I) = h;
  } else {
    FHeaders.AppendItem(h, at);
  }
  if (cached_block_ == I) cached_block_ = -1;
  FCurrentHeader = I + 1;
}

const std::uint8_t* TKVTCompressedBLOBStream::block_bytes(std::int64_t I) {
  // The pending block is served from memory, since the host does not hold its current bytes.
  if (I == pending_block_) return pending_.data();
  if (cached_block_ != I) {
    // Cleared first, so a failed decompression does not leave cached_ marked as holding block I.
    cached_block_ = -1;
    DecompressBlock(I, cached_);
    cached_block_ = I;
  }
  return cached_.data();
}

std::int64_t TKVTCompressedBLOBStream::Read(void* Buffer, std::int64_t Count) {
  if (!compressed()) {
    // A nonpositive count or a position at or past the end returns 0.
    if (Count <= 0 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
    const std::int64_t want = std::min(Count, FUncompressedSize - FPosition);
    const std::int64_t at = checked_add(FStartPosition, FPosition);
    std::int64_t got = 0;
    if (FCompressedStream.Seek(at, soBeginning) == at) got = FCompressedStream.Read(Buffer, want);
    // The position follows where the host stopped, so a short read moves it only by the bytes
    // read.
    FPosition = FCompressedStream.Position() - FStartPosition;
    return got;
  }
  if (Count <= 0 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
  const std::int64_t block_size = BlockSize();
  auto* out = static_cast<std::uint8_t*>(Buffer);
  std::int64_t done = 0;
  while (done < Count && FPosition < FUncompressedSize) {
    // Fixed-size blocks give block and offset directly: with BlockSize 524288, position 600000 is
    // byte 75712 of block 1.
    const std::int64_t i = FPosition / block_size;
    const std::int64_t offset = FPosition % block_size;
    FCurrentHeader = i;
    const std::uint8_t* data = block_bytes(i);
    // The pending block's filled length is used, since its header, if any, describes the older
    // stored copy.
    const std::int64_t held =
        i == pending_block_ ? pending_bytes_ : FHeaders.Item(i).UncompressedSize;
    // The piece stops at whichever comes first: the block's end, the request's end, the value's
    // end, or the bytes the block actually holds.
    const std::int64_t piece =
        std::min({block_size - offset, Count - done, FUncompressedSize - FPosition, held - offset});
    // A block holding no more bytes than the offset gives no progress, and raising ends what would
    // otherwise loop forever.
    if (piece <= 0)
      RaiseKVTError(kErrBLOBReadFailed, u"Cannot read from stream. ReadSize = %d", {piece});
    std::memcpy(out + done, data + offset, static_cast<std::size_t>(piece));
    done += piece;
    FPosition += piece;
  }
  return done;
}

std::int64_t TKVTCompressedBLOBStream::append(const std::uint8_t* Data, std::int64_t Count) {
  const std::int64_t block_size = BlockSize();
  std::int64_t done = 0;
  while (done < Count) {
    // Without a pending block, the last stored block and the bytes left choose one of three cases.
    if (pending_block_ < 0) {
      const std::int64_t n = FHeaders.ItemCount();
      const std::int64_t last_bytes = n > 0 ? FHeaders.Item(n - 1).UncompressedSize : block_size;
      // Example with BlockSize 4: a stored last block of 2 bytes is taken back into pending_
      // before 3 new bytes arrive.
      if (last_bytes < block_size) {
        // The stored last block is partial: it is taken back into memory
        // and stored again, once, when it is full or flushed.
        const std::uint8_t* bytes = block_bytes(n - 1);
        if (pending_.empty() && !pending_.allocate(static_cast<std::size_t>(block_size), false)) {
          throw std::bad_alloc();
        }
        std::memcpy(pending_.data(), bytes, static_cast<std::size_t>(last_bytes));
        pending_block_ = n - 1;
        pending_bytes_ = last_bytes;
        cached_block_ = -1;
      } else if (Count - done >= block_size) {
        // A whole block straight from the caller's buffer.
        WriteBlock(n, Data + done, static_cast<std::int32_t>(block_size));
        done += block_size;
        FUncompressedSize += block_size;
        FPosition += block_size;
        continue;
      } else {
        // The buffer is allocated once at full block size and reused for later pending blocks.
        if (pending_.empty() && !pending_.allocate(static_cast<std::size_t>(block_size), false)) {
          throw std::bad_alloc();
        }
        // A new block n starts empty in memory; it gets a header only when stored.
        pending_block_ = n;
        pending_bytes_ = 0;
      }
    }
    // Fills the pending block up to BlockSize: in the example, 2 of the 3 bytes go here and 1
    // waits for the next pass.
    const std::int64_t piece = std::min(Count - done, block_size - pending_bytes_);
    std::memcpy(pending_.data() + pending_bytes_, Data + done, static_cast<std::size_t>(piece));
    pending_bytes_ += piece;
    done += piece;
    FUncompressedSize += piece;
    FPosition += piece;
    // A full pending block is stored at once, in place if it was taken back, and the stream has no
    // pending block again.
    if (pending_bytes_ == block_size) {
      WriteBlock(pending_block_, pending_.data(), static_cast<std::int32_t>(block_size));
      pending_block_ = -1;
      pending_bytes_ = 0;
    }
  }
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount();
  // A pending block not yet in FHeaders still counts as one of the value's blocks.
  if (pending_block_ == FHeaders.ItemCount()) ++FBLOBDescriptor.NumBlocks;
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  return done;
}

std::int64_t TKVTCompressedBLOBStream::Write(const void* Buffer, std::int64_t Count) {
  check_not_failed();
  if (!compressed()) {
    if (Count <= 0 || FPosition < 0) return 0;
    const std::int64_t at = checked_add(FStartPosition, FPosition);
    std::int64_t put = 0;
    if (FCompressedStream.Seek(at, soBeginning) == at) put = FCompressedStream.Write(Buffer, Count);
    FPosition = FCompressedStream.Position() - FStartPosition;
    // A plain value's size is taken from the host, so it covers every host byte past
    // StartPosition.
    FUncompressedSize = FCompressedStream.Size() - FStartPosition;
    FCompressedSize = FUncompressedSize;
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    if (put != Count && !failure_) {
      // The caller sees the short count; the owner's Flush sees the error.
      failure_ = std::make_exception_ptr(EKVTException(kErrBLOBWriteBlockData, kTextCannotWrite,
                                                       {at, FCompressedStream.Size(), Count, put}));
    }
    return put;
  }
  // Compressed values only grow at the end, so a position inside the value writes nothing.
  if (Count <= 0 || FPosition < FUncompressedSize) return 0;
  checked_add(FPosition, Count);
  // A position past the end is first filled with zeros up to that point, and the write then
  // appends there.
  if (FPosition > FUncompressedSize) {
    const std::int64_t target = FPosition;
    ExtendWithZeros(target);
    FPosition = target;
  }
  return append(static_cast<const std::uint8_t*>(Buffer), Count);
}

void TKVTCompressedBLOBStream::Flush() {
  check_not_failed();
  if (!compressed() || pending_block_ < 0) return;
  // A pending block with no bytes is dropped without a store.
  if (pending_bytes_ > 0) {
    WriteBlock(pending_block_, pending_.data(), static_cast<std::int32_t>(pending_bytes_));
  }
  pending_block_ = -1;
  pending_bytes_ = 0;
  // Afterwards the descriptor counts only stored blocks.
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount();
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

void TKVTCompressedBLOBStream::Discard() noexcept {
  if (!compressed() || pending_block_ < 0) return;
  pending_block_ = -1;
  pending_bytes_ = 0;
  // The headers describe exactly the blocks the host holds.
  std::int64_t stored = 0;
  // The value shrinks to the stored blocks: two stored full blocks of 524288 plus 1000 pending
  // bytes leave 1,048,576.
  for (std::int64_t i = 0; i < FHeaders.ItemCount(); ++i)
    stored += FHeaders.Item(i).UncompressedSize;
  FUncompressedSize = stored;
  if (FPosition > stored) FPosition = stored;
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount();
  FBLOBDescriptor.UncompressedSize = stored;
}

void TKVTCompressedBLOBStream::ExtendWithZeros(std::int64_t NewSize) {
  // Zeros are appended at the end, so the position moves there first.
  FPosition = FUncompressedSize;
  const std::int64_t extension = NewSize - FUncompressedSize;
  // Only growth is allowed; a size not above the current one raises.
  if (extension <= 0) {
    RaiseKVTError(kErrBLOBInvalidExtensionSize,
                  u"Invalid extension size. NewSize = %d, UncompressedSize = %d, "
                  u"ExtensionSize = %d",
                  {NewSize, FUncompressedSize, extension});
  }
  // One zero buffer of at most one block is reused: growing by 1,200,000 with BlockSize 524288
  // appends pieces of 524288, 524288 and 151424.
  const std::vector<std::uint8_t> zeros(
      static_cast<std::size_t>(std::min<std::int64_t>(extension, BlockSize())), 0);
  std::int64_t left = extension;
  while (left > 0) {
    const auto piece = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
    const std::int64_t put = append(zeros.data(), piece);
    if (put != piece) {
      RaiseKVTError(kErrBLOBExtendWriteFailed, kTextCannotWrite,
                    {FPosition, FUncompressedSize, piece, put});
    }
    left -= piece;
  }
}

void TKVTCompressedBLOBStream::TruncateBlocks(std::int64_t NewSize) {
  const std::int64_t block_size = BlockSize();
  // With BlockSize 524288, NewSize 600000 keeps block 0 and cuts block 1 to its first 75712 bytes.
  const std::int64_t k = NewSize / block_size;
  const std::int64_t r = NewSize % block_size;
  if (r == 0) {
    // Whole blocks go; their bytes stay in the host behind the last one.
    FHeaders.SetSize(k);
  } else {
    // Read before the host changes. No pending block exists here because InternalSetSize flushes
    // first.
    const std::uint8_t* kept = block_bytes(k);
    // From here on the host is changed: whatever stops the cut fails the
    // stream (the headers may already describe a block not yet written).
    try {
      TKVTCompressedStreamBlockHeader h;
      HeapBuffer packed;
      CompressBlock(kept, static_cast<std::int32_t>(r), h, packed);
      FHeaders.SetSize(k + 1);
      TKVTStream& host = FCompressedStream;
      const std::int64_t at = FHeaders.Position(k);
      // The host is cut at block k's header, which removes that block and everything after it; the
      // shortened block is written there.
      host.SetSize(at);
      if (host.Size() != at) {
        RaiseKVTError(kErrBLOBTruncateSize, u"Invalid stream size = %d. Should be = %d",
                      {host.Size(), at});
      }
      SetStreamPosition(host, kErrBLOBSeekTruncate, at);
      h.OffsetToNextHeader = kBlockHeaderSize + h.CompressedSize;
      FHeaders.Item(k) = h;
      try {
        SaveBlockHeaderToStream(h, host, kErrBLOBTruncateWriteHeader);
        SaveDataToStream(packed.data(), h.CompressedSize, host, kErrBLOBTruncateWriteData);
      } catch (const EKVTException& e) {
        // Write errors of the cut are raised again with their own code under a shorter message;
        // other errors pass through unchanged.
        if (e.NativeError() == kErrBLOBTruncateWriteHeader ||
            e.NativeError() == kErrBLOBTruncateWriteData) {
          RaiseKVTError(e.NativeError(), u"Error writing to stream");
        }
        throw;
      }
    } catch (...) {
      fail_with_current();
      throw;
    }
  }
  // Block k was rewritten or removed and the blocks after it are gone, so a cached copy of any of
  // them is stale.
  if (cached_block_ >= k) cached_block_ = -1;
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount();
}

void TKVTCompressedBLOBStream::InternalSetSize(std::int64_t NewSize) {
  check_not_failed();
  // A negative size raises before anything changes.
  if (NewSize < 0) raise_range_error();
  if (!compressed()) {
    FCompressedStream.SetSize(checked_add(FStartPosition, NewSize));
  } else if (NewSize > FUncompressedSize) {
    // Growing keeps the caller's position, which ExtendWithZeros would leave at the new end.
    const std::int64_t position = FPosition;
    ExtendWithZeros(NewSize);
    FPosition = position;
  } else if (NewSize < FUncompressedSize) {
    // Flushed first, so the pending tail is stored and TruncateBlocks can work from the headers
    // alone.
    Flush();
    TruncateBlocks(NewSize);
  }
  FUncompressedSize = NewSize;
  FBLOBDescriptor.UncompressedSize = NewSize;
  if (!compressed()) FCompressedSize = NewSize;
  if (FPosition > NewSize) FPosition = NewSize;
}

std::int64_t TKVTCompressedBLOBStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  // seek_target combines origin, offset, the current position and the value's size into the
  // target.
  std::int64_t target = seek_target(FPosition, FUncompressedSize, Offset, Origin);
  if (!compressed()) {
    const std::int64_t at = checked_add(FStartPosition, target);
    // A plain value's position follows the host, so a seek the host refuses shows in the returned
    // value.
    FCompressedStream.Seek(at, soBeginning);
    FPosition = FCompressedStream.Position() - FStartPosition;
    return FPosition;
  }
  // Compressed positions past the end are kept as set: Write fills the gap with zeros, and Read
  // returns 0 there.
  if (target <= 0) {
    target = 0;
    FCurrentHeader = 0;
  }
  FPosition = target;
  return FPosition;
}

void TKVTCompressedBLOBStream::CalcCompressionRate() {
  if (compressed() && FUncompressedSize > 0) {
    std::int64_t packed = 0;
    for (std::int64_t i = 0; i < FHeaders.ItemCount(); ++i)
      packed += FHeaders.Item(i).CompressedSize;
    FCompressedSize = packed;
    // For example, 250000 compressed bytes for a 1,000,000-byte value give 75.0. A value that
    // grows under compression gives a negative rate.
    FCompressionRate =
        (1.0 - static_cast<double>(packed) / static_cast<double>(FUncompressedSize)) * 100.0;
  } else {
    FCompressedSize = FUncompressedSize;
    FCompressionRate = 0;
  }
}

const TKVTBLOBDescriptor& TKVTCompressedBLOBStream::BLOBDescriptor() {
  // Each getter flushes first, so the host and descriptor hold the whole value; a failed stream
  // raises here instead of returning.
  Flush();
  return FBLOBDescriptor;
}

TKVTStream& TKVTCompressedBLOBStream::CompressedStream() {
  Flush();
  return FCompressedStream;
}

std::int64_t TKVTCompressedBLOBStream::CompressedSize() {
  Flush();
  // The whole host's size, which can exceed the sum of this value's blocks.
  return FCompressedStream.Size();
}

double TKVTCompressedBLOBStream::CompressionRate() {
  Flush();
  CalcCompressionRate();
  return FCompressionRate;
}

}  // namespace kvt
