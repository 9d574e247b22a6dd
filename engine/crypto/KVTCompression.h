#pragma once
// KVTCompression: the engine's only compression entry points. CompressBuffer
// and DecompressBuffer dispatch by algorithm to zlib (KVTZlib.h), bzip2
// (KVTBZip2D.h) or the PPM coder (ppmd_coder.h) with a mode byte 0 .. 9 that
// each algorithm reads as its own parameter:
//
//   algorithm  mode is                                 valid modes
//   acaZLIB    the zlib compression level              0 .. 9 (0 stores)
//   acaBZIP    the bzip2 block size in 100,000 bytes   1 .. 9
//   acaPPM     the row of the PPM table below          1 .. 9
//
//   PPM mode            1  2  3   4   5   6   7    8    9
//   maximum order       2  3  4   5   7   8  10   13   16
//   model memory, MiB   2  3  7  16  30  30  45  100  100
//
// The compressed bytes are the algorithm's own format with nothing added.
// Both routines report failure by their result and never raise.
//
// Ownership: the output is a HeapBuffer that the caller owns.
// Thread safety: re-entrant for every algorithm (each call has its own
// library stream or PPM model), so calls may run in parallel.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto/heap_buffer.h"

namespace kvt {

// Stored as one byte in BLOB descriptors, internal-file headers and field
// definitions.
enum TKVTCompressionAlgorithm : std::uint8_t {
  acaNone = 0,
  acaZLIB = 1,
  acaBZIP = 2,
  acaPPM = 3,
};

// Compresses InSize bytes at InBuf. OutSize is 0 and OutBuf empty first.
// Returns false for acaNone or an unknown algorithm, InSize <= 0, a mode
// the algorithm does not accept, any failure of the algorithm, or an empty
// output; true with OutBuf holding OutSize bytes otherwise.
bool CompressBuffer(TKVTCompressionAlgorithm Algorithm, std::uint8_t Mode, const void* InBuf,
                    std::int32_t InSize, HeapBuffer& OutBuf, std::int32_t& OutSize) noexcept;

// Decompresses the InSize bytes at InBuf. On entry OutSize is the expected
// uncompressed size; on success it is the size produced, which is then
// exactly the expected size: data that would decode to more, or ends short
// of it, fails. OutSize 0 on entry means "unknown" for zlib and bzip2 (the
// output may then grow up to 2 GiB - 1 bytes); PPM needs the size.
// Returns false (OutSize 0, OutBuf empty) for acaNone or an unknown
// algorithm, InSize <= 0, OutSize < 0, truncated, corrupt or oversized data,
// or no memory.
bool DecompressBuffer(TKVTCompressionAlgorithm Algorithm, const void* InBuf, std::int32_t InSize,
                      std::int32_t& OutSize, HeapBuffer& OutBuf) noexcept;

// The algorithm whose name ("NONE", "ZLIB", "BZIP", "PPM") equals Name
// upper-cased by the engine code page; acaNone for any other name.
TKVTCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name);
// The algorithm's name; an empty text for a value outside the four.
std::string CompressionAlgorithmToStr(TKVTCompressionAlgorithm Algorithm);

// The PPM model of a mode (the table above); nothing for a mode outside
// 1 .. 9.
struct PpmModeParameters {
  int MaxOrder;
  int MemoryMB;
};
std::optional<PpmModeParameters> ppm_mode_parameters(std::uint8_t Mode) noexcept;

}  // namespace kvt
