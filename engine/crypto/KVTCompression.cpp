/*
 * Maps an algorithm byte and a mode byte onto the zlib, bzip2 or PPM routines and turns their
 * results into one contract: true with a positive size, or false with size 0 and an empty buffer.
 * Both coders clear the size first. They then send every failure through the same reset at the
 * end. The name table's order matches the enum values, which is what lets the two text conversions
 * index it directly.
 */
#include "engine/crypto/KVTCompression.h"

#include <array>
#include <exception>

#include "engine/crypto/KVTBZip2D.h"
#include "engine/crypto/KVTZlib.h"
#include "engine/crypto/ppmd_coder.h"
#include "engine/foundation/code_page.h"

namespace kvt {

namespace {

constexpr std::array<std::string_view, 4> kAlgorithmNames = {"NONE", "ZLIB", "BZIP", "PPM"};

constexpr std::array<PpmModeParameters, 9> kPpmModes = {{
    {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 30}, {8, 30}, {10, 45}, {13, 100}, {16, 100}}};

}  // namespace

std::optional<PpmModeParameters> ppm_mode_parameters(std::uint8_t Mode) noexcept {
  // Mode 0 is refused before the subtraction can wrap; mode 4, for example, reads index 3, which
  // is order 5 with 16 MiB.
  if (Mode < 1 || Mode > kPpmModes.size()) return std::nullopt;
  return kPpmModes[Mode - 1u];
}

bool CompressBuffer(TKVTCompressionAlgorithm Algorithm, std::uint8_t Mode, const void* InBuf,
                    std::int32_t InSize, HeapBuffer& OutBuf, std::int32_t& OutSize) noexcept {
  OutSize = 0;
  if (InBuf == nullptr || InSize <= 0) {
    OutBuf.reset();
    return false;
  }
  // The buffer keeps its block: allocate() reuses it for the output.
  try {
    switch (Algorithm) {
      case acaZLIB:
        ZlibCompressBuf(InBuf, InSize, OutBuf, OutSize, Mode);
        break;
      case acaBZIP:
        BZip2CompressBuf(InBuf, InSize, OutBuf, OutSize, Mode);
        break;
      case acaPPM: {
        const auto ppm = ppm_mode_parameters(Mode);
        // An unknown PPM mode leaves OutSize 0, which the shared tail turns into failure.
        if (!ppm) break;
        OutSize = PpmCompress(InBuf, InSize, OutBuf, ppm->MaxOrder, ppm->MemoryMB);
        break;
      }
      default:
        break;
    }
  } catch (const std::exception&) {
    OutSize = 0;
  }
  if (OutSize > 0) return true;
  OutSize = 0;
  OutBuf.reset();
  return false;
}

bool DecompressBuffer(TKVTCompressionAlgorithm Algorithm, const void* InBuf, std::int32_t InSize,
                      std::int32_t& OutSize, HeapBuffer& OutBuf) noexcept {
  // The expected size is read before OutSize is cleared, because the same parameter carries it in.
  const std::int32_t expected = OutSize;
  OutSize = 0;
  if (InBuf == nullptr || InSize <= 0 || expected < 0) {
    OutBuf.reset();
    return false;
  }
  // The buffer keeps its block: allocate() reuses it for the output.
  bool ok = false;
  switch (Algorithm) {
    case acaZLIB:
      ok = ZlibDecompressBuf(InBuf, InSize, expected, OutSize, OutBuf);
      break;
    case acaBZIP:
      ok = BZip2DecompressBuf(InBuf, InSize, expected, OutSize, OutBuf);
      break;
    case acaPPM:
      // PPM cannot grow its output, so it needs a positive expected size and a block of exactly
      // that size.
      if (expected > 0 && OutBuf.allocate(static_cast<std::size_t>(expected), false)) {
        OutSize = PpmDecompress(InBuf, InSize, OutBuf.data(), expected);
        ok = OutSize > 0;
      }
      break;
    default:
      break;
  }
  if (ok && OutSize > 0 && (expected == 0 || OutSize == expected)) return true;
  OutSize = 0;
  OutBuf.reset();
  return false;
}

TKVTCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name) {
  const std::string upper = engine_code_page().upper(Name);
  for (std::size_t i = 0; i < kAlgorithmNames.size(); ++i) {
    // The table index equals the enum value, so "NONE" and any unknown name both give acaNone.
    if (upper == kAlgorithmNames[i]) return static_cast<TKVTCompressionAlgorithm>(i);
  }
  return acaNone;
}

std::string CompressionAlgorithmToStr(TKVTCompressionAlgorithm Algorithm) {
  if (Algorithm >= kAlgorithmNames.size()) return {};
  return std::string(kAlgorithmNames[Algorithm]);
}

}  // namespace kvt
