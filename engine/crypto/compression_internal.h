#pragma once
// The buffer loops shared by the zlib and bzip2 bindings (KVTZlib.cpp,
// KVTBZip2D.cpp): one drives a library's compressor to the end of its stream
// into a growing heap buffer, the other drives a decompressor under an
// output bound. A codec adapter wraps one library stream:
//
//   void set_output(std::uint8_t* p, std::size_t n);  next output space
//   std::size_t avail_in() const, avail_out() const;
//   std::uint64_t total_out() const;
//   Step step();           one library call (finish / no flush)
//   [[noreturn]] void raise_no_memory();        compressors only
//   [[noreturn]] void raise_no_progress();      compressors only
//
// Thread safety: call-local state only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "engine/crypto/heap_buffer.h"

namespace kvt::detail {

enum class Step : std::uint8_t { More, End, Error };

// Compressed and uncompressed sizes are 32-bit signed integers.
inline constexpr std::size_t kMaxCodecOutput = std::numeric_limits<std::int32_t>::max();
// The compressors' output grows by this many bytes whenever it runs out.
inline constexpr std::size_t kCompressGrowth = 256;

// The first output size of a compressor: the input + 10 % + 12 bytes,
// rounded up to a multiple of 256 (enough for zlib at every level).
inline std::size_t first_compress_size(std::size_t in_size) noexcept {
  return (in_size + in_size / 10 + 12 + 255) & ~std::size_t{255};
}

// Runs `codec` (its input already set) to the end of its stream. On return
// `out` holds exactly the compressed bytes. Raises through the adapter (its
// library's error class) on a library error, on no memory, or when the
// output would exceed kMaxCodecOutput; `out` is then empty.
template <class Codec>
void compress_to_end(Codec& codec, HeapBuffer& out, std::size_t in_size) {
  const std::size_t first = std::min(first_compress_size(in_size), kMaxCodecOutput);
  if (!out.allocate(first, false)) codec.raise_no_memory();
  try {
    codec.set_output(out.data(), out.size());
    for (;;) {
      const std::size_t in_before = codec.avail_in();
      const std::uint64_t out_before = codec.total_out();
      if (codec.step() == Step::End) break;
      if (codec.avail_out() == 0) {
        const std::size_t used = out.size();
        const std::size_t grown = used + kCompressGrowth;
        if (grown > kMaxCodecOutput || !out.resize(grown)) codec.raise_no_memory();
        codec.set_output(out.data() + used, grown - used);
      } else if (codec.avail_in() == in_before && codec.total_out() == out_before) {
        codec.raise_no_progress();
      }
    }
    if (codec.total_out() == 0 || !out.resize(static_cast<std::size_t>(codec.total_out()))) {
      codec.raise_no_memory();
    }
  } catch (...) {
    out.reset();
    throw;
  }
}

// Runs `codec` (its input already set) until its stream ends. With
// expected > 0 the output may not exceed `expected` bytes: the buffer is
// allocated at that size and a stream that would go on past it fails; with
// expected == 0 the buffer starts at the input size rounded up to 256 and
// doubles up to kMaxCodecOutput. A truncated stream (the input ends, or a
// call makes no progress, before the end) fails, as does any library error.
// Returns true with `out` cut to the bytes produced (at least one); false
// with `out` empty.
template <class Codec>
bool decompress_bounded(Codec& codec, HeapBuffer& out, std::size_t in_size,
                        std::size_t expected) {
  const std::size_t limit = expected > 0 ? std::min(expected, kMaxCodecOutput) : kMaxCodecOutput;
  const std::size_t first =
      expected > 0 ? limit : std::min(std::max<std::size_t>((in_size + 255) & ~std::size_t{255}, 256), limit);
  if (!out.allocate(first, false)) return false;
  codec.set_output(out.data(), out.size());
  std::uint8_t probe = 0;
  bool probing = false;  // the output is full: any further byte is too many
  for (;;) {
    const std::size_t in_before = codec.avail_in();
    const std::uint64_t out_before = codec.total_out();
    const Step step = codec.step();
    if (step == Step::Error || (probing && codec.total_out() != out_before)) {
      out.reset();
      return false;
    }
    if (step == Step::End) break;
    if (codec.avail_in() == in_before && codec.total_out() == out_before) {
      out.reset();  // no progress: the input ended before the stream did
      return false;
    }
    if (codec.avail_out() == 0 && !probing) {
      const auto used = static_cast<std::size_t>(codec.total_out());
      if (used >= limit) {
        codec.set_output(&probe, 1);
        probing = true;
      } else {
        const std::size_t grown = std::min(limit, used * 2);
        if (!out.resize(grown)) {
          out.reset();
          return false;
        }
        codec.set_output(out.data() + used, grown - used);
      }
    }
  }
  const std::uint64_t produced = codec.total_out();
  if (produced == 0 || !out.resize(static_cast<std::size_t>(produced))) {
    out.reset();
    return false;
  }
  return true;
}

}  // namespace kvt::detail
