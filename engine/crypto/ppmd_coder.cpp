#include "engine/crypto/ppmd_coder.h"

#include <cstddef>
#include <memory>
#include <new>

#include "engine/crypto/compression_internal.h"
#include "engine/crypto/ppmd_model.h"
#include "engine/crypto/ppmd_suballocator.h"
#include "engine/crypto/range_coder.h"

namespace kvt {

// PPM data, little-endian:
//  off size field            meaning                                  bad value
//   0   4   parameter word   bits 0-3: maximum model order - 1         order 1: fail
//                            bits 4-11: model memory in MiB - 1        -
//                            bits 12-15: 6, the variant letter G - 'A' other: fail
//                            bits 16-31: 0                             other: fail
//   4   ..  coded symbols    range coder output: every input byte,     corrupt: fail
//                            then the end symbol (an escape out of
//                            every context), then the coder's four
//                            flush bytes; a decoder that needs input
//                            past the end fails (the data is cut short)
// Example: order 16 with 100 MiB is the word 0x663F, bytes 3F 66 00 00.
namespace {

constexpr std::size_t kWordSize = 4;
constexpr std::uint32_t kVariantG = 'G' - 'A';
constexpr std::uint32_t kOrderMask = 0xF, kMemoryShift = 4, kMemoryMask = 0xFF, kVariantShift = 12;
constexpr int kMaxMemoryMB = 256;

std::uint32_t model_bytes(int memory_mb) { return static_cast<std::uint32_t>(memory_mb) << 20; }

}  // namespace

std::uint32_t PpmParameterWord(int MaxOrder, int MemoryMB) noexcept {
  return (static_cast<std::uint32_t>(MaxOrder - 1) & kOrderMask) |
         ((static_cast<std::uint32_t>(MemoryMB - 1) & kMemoryMask) << kMemoryShift) |
         (kVariantG << kVariantShift);
}

std::int32_t PpmCompress(const void* InBuf, std::int32_t InSize, HeapBuffer& OutBuf,
                         int MaxOrder, int MemoryMB) noexcept {
  std::uint32_t restarts = 0;
  return ppmd::compress(InBuf, InSize, OutBuf, MaxOrder, MemoryMB, restarts);
}

std::int32_t ppmd::compress(const void* InBuf, std::int32_t InSize, HeapBuffer& OutBuf,
                            int MaxOrder, int MemoryMB, std::uint32_t& restarts) noexcept {
  restarts = 0;
  if (InBuf == nullptr || InSize <= 0 || MaxOrder < ppmd::kMinModelOrder ||
      MaxOrder > ppmd::kMaxModelOrder || MemoryMB < 1 || MemoryMB > kMaxMemoryMB) {
    OutBuf.reset();
    return 0;
  }
  const auto in_size = static_cast<std::size_t>(InSize);
  const std::size_t first =
      std::min(in_size + in_size / 20 + 50, detail::kMaxCodecOutput);
  // The buffer keeps its block: allocate() reuses it for the output.
  try {
    if (!OutBuf.allocate(first, false)) return 0;
    const std::uint32_t word = PpmParameterWord(MaxOrder, MemoryMB);
    for (std::size_t i = 0; i < kWordSize; ++i) {
      OutBuf.data()[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    ppmd::SubAllocator memory;
    if (!memory.start(model_bytes(MemoryMB))) {
      OutBuf.reset();
      return 0;
    }
    auto model = std::make_unique<ppmd::Model>(MaxOrder, memory);
    ppmd::RangeEncoder rc(OutBuf, kWordSize, detail::kMaxCodecOutput);
    const auto* in = static_cast<const std::uint8_t*>(InBuf);
    for (std::size_t i = 0; i < in_size; ++i) model->encode_symbol(rc, in[i]);
    model->encode_symbol(rc, ppmd::kEndSymbol);
    rc.flush();
    restarts = model->restart_count();
    if (!OutBuf.resize(rc.position())) {
      OutBuf.reset();
      return 0;
    }
    return static_cast<std::int32_t>(rc.position());
  } catch (const ppmd::PpmError&) {
  } catch (const std::bad_alloc&) {
  }
  OutBuf.reset();
  return 0;
}

std::int32_t PpmDecompress(const void* InBuf, std::int32_t InSize, void* OutBuf,
                           std::int32_t OutSize) noexcept {
  if (InBuf == nullptr || InSize < static_cast<std::int32_t>(kWordSize) || OutBuf == nullptr ||
      OutSize <= 0) {
    return 0;
  }
  const auto* in = static_cast<const std::uint8_t*>(InBuf);
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < kWordSize; ++i) word |= std::uint32_t{in[i]} << (8 * i);
  if ((word >> kVariantShift) != kVariantG) return 0;
  const int max_order = static_cast<int>(word & kOrderMask) + 1;
  const int memory_mb = static_cast<int>((word >> kMemoryShift) & kMemoryMask) + 1;
  if (max_order < ppmd::kMinModelOrder) return 0;
  try {
    ppmd::SubAllocator memory;
    if (!memory.start(model_bytes(memory_mb))) return 0;
    auto model = std::make_unique<ppmd::Model>(max_order, memory);
    ppmd::RangeDecoder rc(in + kWordSize, static_cast<std::size_t>(InSize) - kWordSize);
    auto* out = static_cast<std::uint8_t*>(OutBuf);
    const auto limit = static_cast<std::size_t>(OutSize);
    std::size_t produced = 0;
    for (;;) {
      const int symbol = model->decode_symbol(rc);
      if (symbol == ppmd::kEndSymbol) break;
      if (produced == limit) return 0;
      out[produced++] = static_cast<std::uint8_t>(symbol);
    }
    return static_cast<std::int32_t>(produced);
  } catch (const ppmd::PpmError&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

}  // namespace kvt
