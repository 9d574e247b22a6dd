#pragma once
// The engine's data codec: turns a buffer, or a whole stream block by block,
// into its stored form (optional compression, a CRC-32 of the plain bytes,
// optional encryption) and back. The internal files of a disk database keep
// their content in the buffer form; backup and restore use the stream form.
// Both stored layouts are tabled in data_codec.cpp above the coders.
//
// The compression algorithm and mode and the crypto settings are not part
// of a stored form: the owner keeps them and passes the same ones back.
//
// Ownership: new blocks come from EngineMemoryManager() and are handed out
// as EngineBuffer; streams are borrowed for the call.
// Thread safety: no state of its own; one thread at a time per stream or
// buffer.
#include <cstddef>
#include <cstdint>

#include "engine/crypto/KVTCompression.h"
#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {

// Native error codes raised by the buffer and stream codecs.
inline constexpr std::int32_t kErrCodecCompressFailed = 12254;
inline constexpr std::int32_t kErrCodecBlockSizeZero = 12255;
// Parameter checks: base + 0 bad compression algorithm, + 1 bad compression
// mode, + 2 bad crypto algorithm, + 3 bad crypto mode.
inline constexpr std::int32_t kErrEncodeParameterBase = 12246;
inline constexpr std::int32_t kErrDecodeParameterBase = 12250;
inline constexpr std::int32_t kErrEncodeReadBlock = 11360;
inline constexpr std::int32_t kErrEncodeWriteBlock = 11361;
inline constexpr std::int32_t kErrEncodeWriteHeader = 11362;
inline constexpr std::int32_t kErrEncodeWritePacked = 11363;
inline constexpr std::int32_t kErrDecodeReadBlock = 11364;
inline constexpr std::int32_t kErrDecodeWriteBlock = 11365;
inline constexpr std::int32_t kErrDecodeReadHeader = 11366;
inline constexpr std::int32_t kErrDecodeReadPacked = 11367;
inline constexpr std::int32_t kErrDecodeWritePlain = 11368;
inline constexpr std::int32_t kErrDecodeFailed = 11369;
inline constexpr std::int32_t kErrDecodeSizeMismatch = 11370;

// The largest plain size a buffer decoder accepts from a stored header when
// the caller gives no tighter bound.
inline constexpr std::int32_t kMaxDecodedBufferSize = 1 << 30;

// The output of EncryptAndCompressBuffer. OutBuffer points into Block when
// the codec made a new block, and at the caller's input itself when neither
// compression nor encryption applied (Block is empty then).
struct CodecOutput {
  EngineBuffer Block;
  const std::byte* OutBuffer = nullptr;
  std::int32_t OutSize = 0;
};

// Encodes InSize bytes at InBuffer. With no compression and no cipher, or
// InSize <= 0, or a null InBuffer, the output is the input (pointer and
// size). Otherwise Block holds the stored form.
// Throws EKVTException 12246 "Error - invalid compression algorithm = %d",
// 12247 (mode > 9), 12248 (crypto algorithm > 12), 12249 (crypto mode > 8);
// 12254 "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d,
// OutSize = %d" when the compressor produced nothing; the cipher's errors
// pass through (KVTCrypto.h).
CodecOutput EncryptAndCompressBuffer(const TKVTCryptoInfo& CryptoInfo,
                                     TKVTCompressionAlgorithm CompressionAlgorithm,
                                     std::uint8_t CompressionMode, const void* InBuffer,
                                     std::int32_t InSize);

// Decodes the Size bytes of Buffer (a block of the caller) in place of it.
// True with Buffer empty and Size 0 for an empty input; true with the
// buffer unchanged when neither compression nor encryption applies; true
// with Buffer replaced by a new block of the plain bytes on success.
// False for a damaged stored form (too short, CRC mismatch, a stored plain
// size outside 1 .. MaxSize, data that does not decompress to exactly that
// size). On false the buffer is unchanged when the input was too short or,
// for the encrypted-only form, failed its check; in every other false case
// it has been freed (Buffer empty, Size 0).
// Throws EKVTException 12250 .. 12253 for parameters as the encoder's
// 12246 .. 12249. CompressionMode is only checked.
// REQUIRES: Size <= the size of Buffer's block.
bool DecryptAndDecompressBuffer(const TKVTCryptoInfo& CryptoInfo,
                                TKVTCompressionAlgorithm CompressionAlgorithm,
                                std::uint8_t CompressionMode, EngineBuffer& Buffer,
                                std::int32_t& Size,
                                std::int32_t MaxSize = kMaxDecodedBufferSize);

// Writes Source in its stored stream form to Dest at Dest's position. Sets
// Source's BlockSize and OnProgress first. With no compression and no
// cipher, the whole of Source (from position 0) is copied unchanged;
// otherwise Source is read from its current position to its end.
// OnProgress, when set, is called with 0 first, after every block, and with
// 100 at the end unless a call set Abort (which stops after that block).
// Throws EKVTException 12246 .. 12249 as the buffer encoder, 12255 for
// BlockSize <= 0, 12254 when a block does not compress, 11360 .. 11363 for
// a short read or write.
void EncryptAndCompressStream(const TKVTCryptoInfo& CryptoInfo,
                              TKVTCompressionAlgorithm CompressionAlgorithm,
                              std::uint8_t CompressionMode, std::int32_t BlockSize,
                              TKVTStream& Source, TKVTStream& Dest,
                              const TKVTProgressEvent& OnProgress);

// Reads a stored stream form from Source's position to its end and writes
// the plain bytes to Dest. Sets Dest's BlockSize and OnProgress first. The
// same BlockSize as the writer's must be given. Progress as the writer's.
// Throws EKVTException 12250 .. 12253, 12255 as above; 11364 .. 11368 for a
// short read or write; 11369 "Decompress buffer failed. CompAlg = %d,
// InSize = %d, OutSize = %d" for a block header outside
// 0 < CompressedSize <= MaxStoredBlockSize(BlockSize) and
// 0 < UncompressedSize <= BlockSize; 11370 "Decompress buffer failed.
// UncompSize = %d, Header.UncompSize = %d" for a block that does not
// decompress to exactly its UncompressedSize.
void DecryptAndDecompressStream(const TKVTCryptoInfo& CryptoInfo,
                                TKVTCompressionAlgorithm CompressionAlgorithm,
                                std::uint8_t CompressionMode, std::int32_t BlockSize,
                                TKVTStream& Source, TKVTStream& Dest,
                                const TKVTProgressEvent& OnProgress);

// The largest CompressedSize a stream block of BlockSize plain bytes may
// have: above what any of the three compressors makes of incompressible
// data.
std::int64_t MaxStoredBlockSize(std::int32_t BlockSize) noexcept;

}  // namespace kvt
