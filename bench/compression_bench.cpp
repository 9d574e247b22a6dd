// CompressBuffer / DecompressBuffer against the libraries' own one-shot
// calls on the same buffers, and the PPM coder's speed and ratio.
//
// Workloads (MB/s of uncompressed bytes; the counter "ratio" is compressed
// size / input size):
//   Compress/{kvt,direct}/{zlib1,zlib6,zlib9,bzip1,bzip9}/{text,random,zeros}/<bytes>
//   Decompress/{kvt,direct}/...                        the same buffers back
//   Compress/kvt/ppm1..ppm9/..., Decompress/kvt/ppm1..ppm9/...  (no peer;
//   the same buffers as zlib and bzip2, random data up to 64 KiB; 100
//   bytes at ppm1, ppm5 and ppm9)
// kvt is CompressBuffer / DecompressBuffer (output buffer allocated, grown
// and cut by the binding); direct is compress2 / uncompress and
// BZ2_bzBuffToBuff{Compress,Decompress} into a malloc'd buffer of the
// library's bound. The figure to watch is the kvt/direct ratio (goal: at
// most 1.05). PPM at 100 bytes shows the fixed cost of a call (model memory
// and start).
#include <benchmark/benchmark.h>

#include <bzlib.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/crypto/tests/compression_test_util.h"

namespace {

using kvt::test::Bytes;

enum class Lib { Zlib, Bzip2, Ppm };

struct Codec {
  const char* name;
  Lib lib;
  int mode;
};

const Bytes& data_of(const std::string& kind, std::size_t size) {
  static std::map<std::pair<std::string, std::size_t>, Bytes> cache;
  Bytes& b = cache[{kind, size}];
  if (b.empty()) {
    b = kind == "text" ? kvt::test::text_rows(size) : kind == "random" ? kvt::test::random_bytes(size)
                                                                         : Bytes(size, 0);
  }
  return b;
}

kvt::TKVTCompressionAlgorithm algorithm_of(Lib lib) {
  return lib == Lib::Zlib ? kvt::acaZLIB : lib == Lib::Bzip2 ? kvt::acaBZIP : kvt::acaPPM;
}

Bytes kvt_compress(const Codec& c, const Bytes& in) {
  kvt::HeapBuffer out;
  std::int32_t size = 0;
  if (!kvt::CompressBuffer(algorithm_of(c.lib), static_cast<std::uint8_t>(c.mode), in.data(),
                           static_cast<std::int32_t>(in.size()), out, size)) {
    return {};
  }
  return Bytes(out.data(), out.data() + size);
}

// One direct library call into a malloc'd buffer of the library's bound;
// returns the compressed size (0 on failure).
std::size_t direct_compress(const Codec& c, const Bytes& in, std::uint8_t*& out) {
  if (c.lib == Lib::Zlib) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    out = static_cast<std::uint8_t*>(std::malloc(size));
    if (out == nullptr || compress2(out, &size, in.data(), static_cast<uLong>(in.size()), c.mode) != Z_OK) {
      return 0;
    }
    return size;
  }
  auto size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
  out = static_cast<std::uint8_t*>(std::malloc(size));
  if (out == nullptr ||
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &size,
                               const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                               static_cast<unsigned>(in.size()), c.mode, 0, 0) != BZ_OK) {
    return 0;
  }
  return size;
}

bool direct_decompress(const Codec& c, const Bytes& packed, std::size_t expected) {
  auto* out = static_cast<std::uint8_t*>(std::malloc(expected));
  bool ok = false;
  if (c.lib == Lib::Zlib) {
    uLongf size = expected;
    ok = uncompress(out, &size, packed.data(), static_cast<uLong>(packed.size())) == Z_OK &&
         size == expected;
  } else {
    auto size = static_cast<unsigned>(expected);
    ok = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &size,
                                    const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                    static_cast<unsigned>(packed.size()), 0, 0) == BZ_OK &&
         size == expected;
  }
  benchmark::DoNotOptimize(out);
  std::free(out);
  return ok;
}

void report(benchmark::State& state, std::size_t in_size, std::size_t packed_size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in_size));
  state.counters["ratio"] = static_cast<double>(packed_size) / static_cast<double>(in_size);
}

void compress_kvt(benchmark::State& state, Codec c, std::string kind, std::size_t size) {
  const Bytes& in = data_of(kind, size);
  std::size_t packed = 0;
  for (auto _ : state) {
    kvt::HeapBuffer out;
    std::int32_t out_size = 0;
    if (!kvt::CompressBuffer(algorithm_of(c.lib), static_cast<std::uint8_t>(c.mode), in.data(),
                             static_cast<std::int32_t>(in.size()), out, out_size)) {
      state.SkipWithError("CompressBuffer failed");
      break;
    }
    packed = static_cast<std::size_t>(out_size);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size(), packed);
}

void compress_direct(benchmark::State& state, Codec c, std::string kind, std::size_t size) {
  const Bytes& in = data_of(kind, size);
  std::size_t packed = 0;
  for (auto _ : state) {
    std::uint8_t* out = nullptr;
    packed = direct_compress(c, in, out);
    benchmark::DoNotOptimize(out);
    std::free(out);
    if (packed == 0) {
      state.SkipWithError("library call failed");
      break;
    }
  }
  report(state, in.size(), packed);
}

void decompress_kvt(benchmark::State& state, Codec c, std::string kind, std::size_t size) {
  const Bytes& in = data_of(kind, size);
  const Bytes packed = kvt_compress(c, in);
  for (auto _ : state) {
    kvt::HeapBuffer out;
    auto out_size = static_cast<std::int32_t>(in.size());
    if (!kvt::DecompressBuffer(algorithm_of(c.lib), packed.data(),
                               static_cast<std::int32_t>(packed.size()), out_size, out)) {
      state.SkipWithError("DecompressBuffer failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size(), packed.size());
}

void decompress_direct(benchmark::State& state, Codec c, std::string kind, std::size_t size) {
  const Bytes& in = data_of(kind, size);
  const Bytes packed = kvt_compress(c, in);  // byte-identical to the library's
  for (auto _ : state) {
    if (!direct_decompress(c, packed, in.size())) {
      state.SkipWithError("library call failed");
      break;
    }
  }
  report(state, in.size(), packed.size());
}

void register_all() {
  const Codec peers[] = {{"zlib1", Lib::Zlib, 1}, {"zlib6", Lib::Zlib, 6}, {"zlib9", Lib::Zlib, 9},
                         {"bzip1", Lib::Bzip2, 1}, {"bzip9", Lib::Bzip2, 9}};
  const Codec ppm[] = {{"ppm1", Lib::Ppm, 1}, {"ppm2", Lib::Ppm, 2}, {"ppm3", Lib::Ppm, 3},
                       {"ppm4", Lib::Ppm, 4}, {"ppm5", Lib::Ppm, 5}, {"ppm6", Lib::Ppm, 6},
                       {"ppm7", Lib::Ppm, 7}, {"ppm8", Lib::Ppm, 8}, {"ppm9", Lib::Ppm, 9}};
  const char* kinds[] = {"text", "random", "zeros"};
  // The test build's smoke run (KVT_BENCH_SMOKE) only checks that every
  // workload runs: small inputs keep it to a second under the sanitizers.
  const bool smoke = std::getenv("KVT_BENCH_SMOKE") != nullptr;
  std::vector<std::size_t> sizes = {1433, 65536, 1048576};
  std::vector<std::size_t> ppm_sizes = {100, 1433, 65536, 1048576};
  if (smoke) sizes = ppm_sizes = {1433};
  for (const char* kind : kinds) {
    for (const std::size_t size : sizes) {
      for (const Codec& c : peers) {
        const std::string tail = std::string(c.name) + "/" + kind + "/" + std::to_string(size);
        benchmark::RegisterBenchmark(("Compress/kvt/" + tail).c_str(), compress_kvt, c, kind, size);
        benchmark::RegisterBenchmark(("Compress/direct/" + tail).c_str(), compress_direct, c, kind,
                                     size);
        benchmark::RegisterBenchmark(("Decompress/kvt/" + tail).c_str(), decompress_kvt, c, kind,
                                     size);
        benchmark::RegisterBenchmark(("Decompress/direct/" + tail).c_str(), decompress_direct, c,
                                     kind, size);
      }
    }
    for (const std::size_t size : ppm_sizes) {
      // Random data run PPM at about 1 MB/s whatever the size: 1 MiB of
      // them adds seconds to every smoke run and nothing to the figures.
      if (size > 65536 && std::string(kind) == "random") continue;
      for (const Codec& c : ppm) {
        // The latency of a small call is shown at the first, middle and
        // last mode only.
        if (size == 100 && c.mode != 1 && c.mode != 5 && c.mode != 9) continue;
        const std::string tail = std::string(c.name) + "/" + kind + "/" + std::to_string(size);
        benchmark::RegisterBenchmark(("Compress/kvt/" + tail).c_str(), compress_kvt, c, kind, size);
        benchmark::RegisterBenchmark(("Decompress/kvt/" + tail).c_str(), decompress_kvt, c, kind,
                                     size);
      }
    }
  }
}

const int registered = (register_all(), 0);

}  // namespace
BENCHMARK_MAIN();
