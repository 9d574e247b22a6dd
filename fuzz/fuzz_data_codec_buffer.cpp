// Feeds arbitrary bytes to DecryptAndDecompressBuffer as the stored form of
// each compression algorithm, with and without a cipher. A damaged form must
// give false (never an exception, a crash or an allocation beyond the
// bound); a success must deliver 1 .. the bound bytes.
//
// Input: byte 0 = bits 0-1 the compression algorithm, bit 2 the cipher on;
// the rest is the stored form.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/crypto/data_codec.h"

namespace {
constexpr std::int32_t kBound = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const auto algorithm = static_cast<kvt::TKVTCompressionAlgorithm>(data[0] & 3);
  kvt::TKVTCryptoInfo info;
  if (data[0] & 4) {
    info.CryptoAlgorithm = kvt::craRijndael_128;
    info.CryptoMode = kvt::acmCTS;
    info.set_key("fuzz codec key 1", 16);
  }
  auto stored_size = static_cast<std::int32_t>(size - 1);
  kvt::EngineBuffer buffer = kvt::make_engine_buffer(stored_size);
  std::memcpy(buffer.get(), data + 1, size - 1);
  std::int32_t out_size = stored_size;
  const bool ok = kvt::DecryptAndDecompressBuffer(info, algorithm, 1, buffer, out_size, kBound);
  if (ok && algorithm != kvt::acaNone && (out_size <= 0 || out_size > kBound || !buffer)) {
    __builtin_trap();
  }
  if (ok && out_size > 0 && kvt::engine_buffer_size(buffer) < out_size) __builtin_trap();
  return 0;
}
