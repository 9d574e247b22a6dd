// Feeds arbitrary bytes to DecryptAndDecompressStream as the stored block
// stream of each compression algorithm, with and without a cipher. A damaged
// stream must end in an EKVTException (any other exception, a crash or a
// hang is a finding); what it writes never exceeds what the block headers
// allow.
//
// Input: byte 0 = bits 0-1 the compression algorithm, bit 2 the cipher on;
// bytes 1-2 = BlockSize - 1 (little-endian, so 1 .. 65,536); the rest is the
// stored stream.
#include <cstddef>
#include <cstdint>

#include "engine/crypto/data_codec.h"
#include "engine/foundation/KVTExcept.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  const auto algorithm = static_cast<kvt::TKVTCompressionAlgorithm>(data[0] & 3);
  kvt::TKVTCryptoInfo info;
  if (data[0] & 4) {
    info.CryptoAlgorithm = kvt::craRijndael_128;
    info.CryptoMode = kvt::acmCTS;
    info.set_key("fuzz codec key 1", 16);
  }
  const std::int32_t block_size = 1 + (data[1] | (data[2] << 8));
  kvt::TKVTMemoryStream source, dest;
  source.Write(data + 3, static_cast<std::int64_t>(size - 3));
  source.SetPosition(0);
  try {
    kvt::DecryptAndDecompressStream(info, algorithm, 0, block_size, source, dest, nullptr);
  } catch (const kvt::EKVTException&) {
    return 0;
  }
  // Each block yields at most BlockSize bytes, and a block takes at least
  // 9 stored bytes (compressed) or 1 (cipher only, none).
  const std::int64_t blocks = static_cast<std::int64_t>(size - 3);
  if (dest.Size() > blocks * block_size) __builtin_trap();
  return 0;
}
