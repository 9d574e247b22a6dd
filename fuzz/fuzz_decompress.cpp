// Feeds arbitrary bytes to DecompressBuffer as zlib, bzip2 and PPM data with
// a bounded expected size. Nothing may crash, hang or allocate beyond the
// bound, and a success must deliver exactly the expected size.
//
// Input: bytes 0-1 = the expected size - 1 (little-endian, so 1 .. 65,536);
// the rest is the compressed data.
#include <cstddef>
#include <cstdint>

#include "engine/crypto/KVTCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::int32_t expected = 1 + (data[0] | (data[1] << 8));
  for (const auto algorithm : {kvt::acaZLIB, kvt::acaBZIP, kvt::acaPPM}) {
    kvt::HeapBuffer out;
    std::int32_t out_size = expected;
    const bool ok = kvt::DecompressBuffer(algorithm, data + 2, static_cast<std::int32_t>(size - 2),
                                          out_size, out);
    if (ok && (out_size != expected || out.size() != static_cast<std::size_t>(expected))) {
      __builtin_trap();
    }
    if (!ok && (out_size != 0 || !out.empty())) __builtin_trap();
  }
  return 0;
}
