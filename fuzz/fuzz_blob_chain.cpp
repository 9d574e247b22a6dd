// Feeds arbitrary bytes to the compressed BLOB stream as its host stream:
// the chain loader must turn every damaged or hostile chain into an engine
// error, and the reads, a cut and an append on whatever it accepts must
// neither crash nor hang.
//
// Input: byte 0 = algorithm (low 2 bits: none, zlib, bzip2, PPM); byte 1 =
// mode (mod 10); bytes 2-3 = block size - 1 (little-endian, mod 16,384);
// byte 4 = NumBlocks (signed); byte 5 = flags (bit 0 repair mode, bit 1
// also cut and append); bytes 6-7 = UncompressedSize of a plain value
// (little-endian); the rest is the host stream, the chain starting at 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 8;
  if (size < kHead) return 0;
  kvt::TKVTBLOBDescriptor d;
  d.CompressionAlgorithm = static_cast<kvt::TKVTCompressionAlgorithm>(data[0] & 3);
  d.CompressionMode = static_cast<std::uint8_t>(data[1] % 10);
  d.BlockSize = 1 + ((data[2] | (data[3] << 8)) % 16384);
  d.NumBlocks = static_cast<std::int8_t>(data[4]);
  d.UncompressedSize = data[6] | (data[7] << 8);
  const bool repair = (data[5] & 1) != 0;
  const bool change = (data[5] & 2) != 0;

  kvt::TKVTMemoryStream host;
  host.Write(data + kHead, static_cast<std::int64_t>(size - kHead));
  try {
    kvt::TKVTCompressedBLOBStream blob(host, d, false, repair);
    std::vector<std::uint8_t> piece(4096);
    const auto read_all = [&] {
      blob.SetPosition(0);
      std::int64_t total = 0;
      while (total < blob.Size()) {
        const std::int64_t got = blob.Read(piece.data(), 4096);
        if (got <= 0) break;
        total += got;
      }
      if (total > blob.Size()) __builtin_trap();
    };
    read_all();
    if (change) {
      blob.SetSize(blob.Size() / 2);
      blob.Seek(0, kvt::soEnd);
      blob.Write(piece.data(), 100);
      blob.Flush();
      read_all();
    }
  } catch (const kvt::Exception&) {
    // Every refusal is an engine error.
  }
  return 0;
}
