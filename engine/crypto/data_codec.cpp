#include "engine/crypto/data_codec.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/KVTCYXUtil.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"

namespace kvt {

// Stored form of a buffer, little-endian. C is the compressor's output
// (CompressBuffer, never empty), U the plain size, N the plain bytes when
// nothing is compressed. The CRC-32 is CalcBufferCRC32 from 0 over the
// plain (not yet encrypted) bytes that follow the CRC field; encryption
// covers everything after the CRC field as one buffer (EncryptBuffer, same
// length).
//
// No compression, no cipher: the bytes as they are (the decoder returns
// them unchanged).
//
// Compression only:
//  off size field             meaning, valid values               bad value
//   0   4   UncompressedSize  Int32 U; 1 .. MaxSize, and for zlib    false
//                             <= C * 1032 + 64 (deflate's limit)
//   4   C   compressed bytes  decompress to exactly U bytes          false
// Shorter than 4 bytes: false.
//
// Cipher only:
//  off size field             meaning, valid values               bad value
//   0   4   Crc               CRC-32 of the N plain bytes            false
//   4   N   data              encrypted                              -
// Shorter than 5 bytes: false.
//
// Compression and cipher:
//  off size field             meaning, valid values               bad value
//   0   4   Crc               CRC-32 of the 4 + C plain bytes at 4   false
//   4   4   UncompressedSize  Int32 U (encrypted), as above          false
//   8   C   compressed bytes  (encrypted), as above                  false
// Shorter than 9 bytes: false.
namespace {

constexpr std::int32_t kOffCrc = 0;
constexpr std::int32_t kCrcSize = 4;
constexpr std::int32_t kSizeFieldSize = 4;
constexpr std::int32_t kCompressedHeaderSize = kSizeFieldSize;               // compression only
constexpr std::int32_t kCipherHeaderSize = kCrcSize;                    // cipher only
constexpr std::int32_t kBothHeaderSize = kCrcSize + kSizeFieldSize;     // both
static_assert(kOffCrc + kCrcSize + kSizeFieldSize == kBothHeaderSize);

// Stored form of a stream, written from the destination's position on:
//
// No compression, no cipher: the source copied unchanged.
//
// Cipher only: the source in blocks of BlockSize bytes (the last one
// shorter), each encrypted by itself, one after the other with no header;
// the reader finds the borders by the same BlockSize.
//
// Compression (with or without cipher), per block of at most BlockSize
// source bytes:
//  off size field             meaning, valid values               bad value
//   0   4   CompressedSize    Int32 S; 1 .. MaxStoredBlockSize       11369
//   4   4   UncompressedSize  Int32 U; 1 .. BlockSize                11369
//   8   S   compressed block  encrypted by itself when a cipher is   11370 when it
//                             set; decompresses to exactly U bytes   does not
// A header or block cut short by the end of the source: 11366 / 11367.
constexpr std::int32_t kCodecBlockHeaderSize = 8;

// deflate cannot expand data by more than 1032:1.
constexpr std::int64_t kMaxZlibRatio = 1032;

// The four parameter checks; Base is 12246 for the writers, 12250 for the
// readers.
void check_parameters(const TKVTCryptoInfo& CryptoInfo, TKVTCompressionAlgorithm Algorithm,
                      std::uint8_t Mode, std::int32_t Base) {
  if (Algorithm > acaPPM) {
    RaiseKVTError(Base, u"Error - invalid compression algorithm = %d",
                  {static_cast<std::int64_t>(Algorithm)});
  }
  if (Mode > 9) {
    RaiseKVTError(Base + 1, u"Error - invalid compression mode = %d",
                  {static_cast<std::int64_t>(Mode)});
  }
  if (CryptoInfo.CryptoAlgorithm > kMaxCryptoAlgorithm) {
    RaiseKVTError(Base + 2, u"Error - invalid crypto algorithm = %d",
                  {static_cast<std::int64_t>(CryptoInfo.CryptoAlgorithm)});
  }
  if (CryptoInfo.CryptoMode > kMaxCryptoMode) {
    RaiseKVTError(Base + 3, u"Error - invalid crypto mode = %d",
                  {static_cast<std::int64_t>(CryptoInfo.CryptoMode)});
  }
}

[[noreturn]] void raise_compress_failed(TKVTCompressionAlgorithm Algorithm, std::uint8_t Mode,
                                        std::int64_t InSize, std::int64_t OutSize) {
  RaiseKVTError(
      kErrCodecCompressFailed,
      u"Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
      {static_cast<std::int64_t>(Algorithm), static_cast<std::int64_t>(Mode), InSize, OutSize});
}

void check_block_size(std::int32_t BlockSize) {
  if (BlockSize <= 0)
    RaiseKVTError(kErrCodecBlockSizeZero, u"Stream block size = 0 is not allowed");
}

// InSize bytes decompressed into a new engine block of exactly Expected
// bytes; empty when Expected lies outside 1 .. MaxSize (or beyond what zlib
// can expand InSize bytes to) or the data does not decode to that size.
EngineBuffer decompress_exact(TKVTCompressionAlgorithm Algorithm, const std::byte* In,
                              std::int32_t InSize, std::int32_t Expected, std::int32_t MaxSize) {
  if (InSize <= 0 || Expected <= 0 || Expected > MaxSize) return {};
  if (Algorithm == acaZLIB && Expected > std::int64_t{InSize} * kMaxZlibRatio + 64) return {};
  HeapBuffer out;
  std::int32_t out_size = Expected;
  if (!DecompressBuffer(Algorithm, In, InSize, out_size, out) || out_size != Expected) return {};
  EngineBuffer plain = make_engine_buffer(Expected);
  std::memcpy(plain.get(), out.data(), static_cast<std::size_t>(Expected));
  return plain;
}

// DecryptBuffer that reports the cipher's refusal of the data (a length its
// mode cannot take) as false.
bool decrypt_stored(const TKVTCryptoInfo& CryptoInfo, std::byte* Data, std::int32_t Size) {
  try {
    DecryptBuffer(CryptoInfo, Data, Size);
    return true;
  } catch (const ECYXException&) {
    return false;
  }
}

void report(const TKVTProgressEvent& OnProgress, TKVTStream& Sender, double Percent,
            bool& Abort) {
  if (OnProgress) OnProgress(Sender, Percent, Abort);
}

double percent_read(TKVTStream& Source) {
  const std::int64_t size = Source.Size();
  return size > 0 ? static_cast<double>(Source.Position()) / static_cast<double>(size) * 100.0
                  : 100.0;
}

}  // namespace

std::int64_t MaxStoredBlockSize(std::int32_t BlockSize) noexcept {
  const std::int64_t n = std::max<std::int32_t>(BlockSize, 0);
  return n + n / 4 + 1024;
}

CodecOutput EncryptAndCompressBuffer(const TKVTCryptoInfo& CryptoInfo,
                                     TKVTCompressionAlgorithm CompressionAlgorithm,
                                     std::uint8_t CompressionMode, const void* InBuffer,
                                     std::int32_t InSize) {
  check_parameters(CryptoInfo, CompressionAlgorithm, CompressionMode, kErrEncodeParameterBase);
  const bool compress = CompressionAlgorithm != acaNone;
  const bool encrypt = CryptoInfo.CryptoAlgorithm != craNone;
  CodecOutput out;
  if ((!compress && !encrypt) || InSize <= 0 || InBuffer == nullptr) {
    out.OutBuffer = static_cast<const std::byte*>(InBuffer);
    out.OutSize = InSize;
    return out;
  }
  if (compress) {
    HeapBuffer packed;
    std::int32_t packed_size = 0;
    const std::int32_t header = encrypt ? kBothHeaderSize : kCompressedHeaderSize;
    if (!CompressBuffer(CompressionAlgorithm, CompressionMode, InBuffer, InSize, packed,
                        packed_size) ||
        packed_size <= 0 || packed_size > std::numeric_limits<std::int32_t>::max() - header) {
      raise_compress_failed(CompressionAlgorithm, CompressionMode, InSize, packed_size);
    }
    const std::int32_t total = packed_size + header;
    out.Block = make_engine_buffer(total);
    std::byte* p = out.Block.get();
    put_le_u32(p + header - kSizeFieldSize, static_cast<std::uint32_t>(InSize));
    std::memcpy(p + header, packed.data(), static_cast<std::size_t>(packed_size));
    if (encrypt) {
      put_le_u32(p + kOffCrc, CalcBufferCRC32(0, p + kCrcSize, total - kCrcSize));
      EncryptBuffer(CryptoInfo, p + kCrcSize, total - kCrcSize);
    }
    out.OutSize = total;
  } else {
    if (InSize > std::numeric_limits<std::int32_t>::max() - kCipherHeaderSize) throw ERangeError();
    const std::int32_t total = InSize + kCipherHeaderSize;
    out.Block = make_engine_buffer(total);
    std::byte* p = out.Block.get();
    put_le_u32(p + kOffCrc, CalcBufferCRC32(0, InBuffer, InSize));
    std::memcpy(p + kCipherHeaderSize, InBuffer, static_cast<std::size_t>(InSize));
    EncryptBuffer(CryptoInfo, p + kCipherHeaderSize, InSize);
    out.OutSize = total;
  }
  out.OutBuffer = out.Block.get();
  return out;
}

bool DecryptAndDecompressBuffer(const TKVTCryptoInfo& CryptoInfo,
                                TKVTCompressionAlgorithm CompressionAlgorithm,
                                std::uint8_t CompressionMode, EngineBuffer& Buffer,
                                std::int32_t& Size, std::int32_t MaxSize) {
  check_parameters(CryptoInfo, CompressionAlgorithm, CompressionMode, kErrDecodeParameterBase);
  if (Size <= 0 || !Buffer) {
    Buffer.reset();
    Size = 0;
    return true;
  }
  const bool compress = CompressionAlgorithm != acaNone;
  const bool encrypt = CryptoInfo.CryptoAlgorithm != craNone;
  if (!compress && !encrypt) return true;

  if (!encrypt) {
    if (Size < kCompressedHeaderSize) return false;
    // The stored block is released whatever the outcome.
    const EngineBuffer stored = std::move(Buffer);
    const std::int32_t stored_size = Size;
    Size = 0;
    const std::int32_t expected = le_get<std::int32_t>(stored.get());
    EngineBuffer plain = decompress_exact(CompressionAlgorithm, stored.get() + kCompressedHeaderSize,
                                          stored_size - kCompressedHeaderSize, expected, MaxSize);
    if (!plain) return false;
    Buffer = std::move(plain);
    Size = expected;
    return true;
  }

  if (!compress) {
    if (Size <= kCipherHeaderSize) return false;
    const std::int32_t n = Size - kCipherHeaderSize;
    EngineBuffer plain = make_engine_buffer(n);
    std::memcpy(plain.get(), Buffer.get() + kCipherHeaderSize, static_cast<std::size_t>(n));
    if (!decrypt_stored(CryptoInfo, plain.get(), n) ||
        CalcBufferCRC32(0, plain.get(), n) != le_u32(Buffer.get() + kOffCrc)) {
      return false;  // the caller's buffer stays as it was
    }
    Buffer = std::move(plain);
    Size = n;
    return true;
  }

  if (Size <= kBothHeaderSize) return false;
  const std::uint32_t stored_crc = le_u32(Buffer.get() + kOffCrc);
  const std::int32_t n = Size - kCrcSize;
  EngineBuffer work = make_engine_buffer(n);
  std::memcpy(work.get(), Buffer.get() + kCrcSize, static_cast<std::size_t>(n));
  Buffer.reset();
  Size = 0;
  if (!decrypt_stored(CryptoInfo, work.get(), n) ||
      CalcBufferCRC32(0, work.get(), n) != stored_crc) {
    return false;
  }
  const std::int32_t expected = le_get<std::int32_t>(work.get());
  EngineBuffer plain = decompress_exact(CompressionAlgorithm, work.get() + kSizeFieldSize,
                                        n - kSizeFieldSize, expected, MaxSize);
  if (!plain) return false;
  Buffer = std::move(plain);
  Size = expected;
  return true;
}

void EncryptAndCompressStream(const TKVTCryptoInfo& CryptoInfo,
                              TKVTCompressionAlgorithm CompressionAlgorithm,
                              std::uint8_t CompressionMode, std::int32_t BlockSize,
                              TKVTStream& Source, TKVTStream& Dest,
                              const TKVTProgressEvent& OnProgress) {
  check_parameters(CryptoInfo, CompressionAlgorithm, CompressionMode, kErrEncodeParameterBase);
  Source.SetBlockSize(BlockSize);
  Source.SetOnProgress(OnProgress);
  const bool compress = CompressionAlgorithm != acaNone;
  const bool encrypt = CryptoInfo.CryptoAlgorithm != craNone;
  if (!compress && !encrypt) {
    Source.SaveToStream(Dest);
    return;
  }
  check_block_size(BlockSize);
  bool abort = false;
  report(OnProgress, Source, 0, abort);
  EngineBuffer block = make_engine_buffer(BlockSize);
  const std::int64_t max_stored = MaxStoredBlockSize(BlockSize);
  // One compressed block buffer for the whole stream.
  HeapBuffer packed;
  while (!abort && Source.Position() < Source.Size()) {
    const auto n = static_cast<std::int32_t>(
        std::min<std::int64_t>(BlockSize, Source.Size() - Source.Position()));
    LoadDataFromStream(block.get(), n, Source, kErrEncodeReadBlock);
    if (!compress) {
      EncryptBuffer(CryptoInfo, block.get(), n);
      SaveDataToStream(block.get(), n, Dest, kErrEncodeWriteBlock);
    } else {
      std::int32_t packed_size = 0;
      // A block the reader would refuse is never written.
      if (!CompressBuffer(CompressionAlgorithm, CompressionMode, block.get(), n, packed,
                          packed_size) ||
          packed_size <= 0 || packed_size > max_stored) {
        raise_compress_failed(CompressionAlgorithm, CompressionMode, n, packed_size);
      }
      if (encrypt) EncryptBuffer(CryptoInfo, packed.data(), packed_size);
      std::byte header[kCodecBlockHeaderSize];
      put_le_u32(header, static_cast<std::uint32_t>(packed_size));
      put_le_u32(header + 4, static_cast<std::uint32_t>(n));
      SaveDataToStream(header, kCodecBlockHeaderSize, Dest, kErrEncodeWriteHeader);
      SaveDataToStream(packed.data(), packed_size, Dest, kErrEncodeWritePacked);
    }
    report(OnProgress, Source, percent_read(Source), abort);
  }
  block.reset();
  if (!abort) report(OnProgress, Source, 100, abort);
}

void DecryptAndDecompressStream(const TKVTCryptoInfo& CryptoInfo,
                                TKVTCompressionAlgorithm CompressionAlgorithm,
                                std::uint8_t CompressionMode, std::int32_t BlockSize,
                                TKVTStream& Source, TKVTStream& Dest,
                                const TKVTProgressEvent& OnProgress) {
  check_parameters(CryptoInfo, CompressionAlgorithm, CompressionMode, kErrDecodeParameterBase);
  Dest.SetBlockSize(BlockSize);
  Dest.SetOnProgress(OnProgress);
  const bool compress = CompressionAlgorithm != acaNone;
  const bool encrypt = CryptoInfo.CryptoAlgorithm != craNone;
  if (!compress && !encrypt) {
    const std::int64_t from = Source.Position();
    Dest.LoadFromStreamWithPosition(Source, from, Source.Size() - from);
    return;
  }
  check_block_size(BlockSize);
  bool abort = false;
  report(OnProgress, Source, 0, abort);
  if (!compress) {
    EngineBuffer block = make_engine_buffer(BlockSize);
    while (!abort && Source.Position() < Source.Size()) {
      const auto n = static_cast<std::int32_t>(
          std::min<std::int64_t>(BlockSize, Source.Size() - Source.Position()));
      LoadDataFromStream(block.get(), n, Source, kErrDecodeReadBlock);
      DecryptBuffer(CryptoInfo, block.get(), n);
      SaveDataToStream(block.get(), n, Dest, kErrDecodeWriteBlock);
      report(OnProgress, Source, percent_read(Source), abort);
    }
  } else {
    const std::int64_t max_stored = MaxStoredBlockSize(BlockSize);
    EngineBuffer packed;
    std::int32_t capacity = 0;
    // One block buffer of each kind for the whole stream.
    HeapBuffer plain;
    while (!abort && Source.Position() < Source.Size()) {
      std::byte header[kCodecBlockHeaderSize];
      LoadDataFromStream(header, kCodecBlockHeaderSize, Source, kErrDecodeReadHeader);
      const std::int32_t packed_size = le_get<std::int32_t>(header);
      const std::int32_t plain_size = le_get<std::int32_t>(header + 4);
      if (packed_size <= 0 || packed_size > max_stored || plain_size <= 0 ||
          plain_size > BlockSize) {
        RaiseKVTError(
            kErrDecodeFailed, u"Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
            {static_cast<std::int64_t>(CompressionAlgorithm),
             static_cast<std::int64_t>(packed_size), static_cast<std::int64_t>(plain_size)});
      }
      const std::int64_t position = Source.Position();
      const std::int64_t size = Source.Size();
      if (packed_size > size - position) {
        // Cut short: refused before a block is allocated for it.
        RaiseKVTError(kErrDecodeReadPacked,
                      u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                      u"Bytes Read = %d",
                      {position, size, static_cast<std::int64_t>(packed_size), std::int64_t{0}});
      }
      if (packed_size > capacity) {
        packed.reset();
        packed = make_engine_buffer(packed_size);
        capacity = packed_size;
      }
      LoadDataFromStream(packed.get(), packed_size, Source, kErrDecodeReadPacked);
      if (encrypt) DecryptBuffer(CryptoInfo, packed.get(), packed_size);
      std::int32_t produced = plain_size;
      if (!DecompressBuffer(CompressionAlgorithm, packed.get(), packed_size, produced, plain) ||
          produced != plain_size) {
        RaiseKVTError(kErrDecodeSizeMismatch,
                      u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                      {static_cast<std::int64_t>(produced), static_cast<std::int64_t>(plain_size)});
      }
      SaveDataToStream(plain.data(), plain_size, Dest, kErrDecodeWritePlain);
      report(OnProgress, Source, percent_read(Source), abort);
    }
  }
  if (!abort) report(OnProgress, Source, 100, abort);
}

}  // namespace kvt
