// Engine stream benchmarks. Workloads (each beside its peer, same data):
//   BM_MemStreamWrite/{kvt,memcpy}/<chunk>  1 MiB written in chunks of
//                                 <chunk> bytes: a memory stream (rewound,
//                                 so its buffer is already grown) against
//                                 memcpy into a plain buffer.
//   BM_MemStreamRead/{kvt,memcpy}/<chunk>   1 MiB read back in chunks of
//                                 <chunk> bytes: LoadDataFromStream (the
//                                 checked field read every stored format
//                                 uses) against memcpy out of a buffer.
//   BM_MemStreamGrow/kvt/<chunk>  1 MiB appended to a new memory stream
//                                 (its step-wise growth included; no peer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/foundation/KVTStream.h"

namespace {

constexpr std::int64_t kTotal = 1 << 20;

// Fixed seed, so every run and both peers of a workload see the same bytes; each 32-bit draw keeps
// only its low byte.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 rng(4242);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

void BM_MemStreamWrite_kvt(benchmark::State& state) {
  const std::int64_t chunk = state.range(0);
  const auto src = random_bytes(static_cast<std::size_t>(chunk));
  kvt::TKVTMemoryStream s;
  // Sizing once outside the timed loop keeps growth out of the write timing; growth is measured on
  // its own in BM_MemStreamGrow.
  s.SetSize(kTotal);
  for (auto _ : state) {
    // Rewinding makes each pass overwrite the same 1 MiB instead of appending past it.
    s.SetPosition(0);
    // The loop assumes chunk divides kTotal; with 8 it runs 131,072 writes per pass, with 4096 it
    // runs 256.
    for (std::int64_t done = 0; done < kTotal; done += chunk) {
      kvt::SaveDataToStream(src.data(), chunk, s, 1);
    }
    benchmark::ClobberMemory();
  }
  // Every chunk is a copy of src, so comparing only the first chunk bytes, plus the size, checks
  // the last pass. The size stays kTotal because the writes end exactly at kTotal.
  if (s.StreamSize() != kTotal || std::memcmp(s.Buffer(), src.data(), src.size()) != 0) {
    state.SkipWithError("stream content is wrong");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_MemStreamWrite_memcpy(benchmark::State& state) {
  const std::int64_t chunk = state.range(0);
  const auto src = random_bytes(static_cast<std::size_t>(chunk));
  std::vector<std::uint8_t> dst(kTotal);
  for (auto _ : state) {
    for (std::int64_t done = 0; done < kTotal; done += chunk) {
      // The destination offset comes from done here, where the stream advances its own position.
      std::memcpy(dst.data() + done, src.data(), static_cast<std::size_t>(chunk));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_MemStreamRead_kvt(benchmark::State& state) {
  const std::int64_t chunk = state.range(0);
  const auto data = random_bytes(kTotal);
  kvt::TKVTMemoryStream s;
  // Filled once, untimed; each pass rewinds and reads this content back.
  s.Write(data.data(), kTotal);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(chunk));
  std::uint64_t sum = 0;
  for (auto _ : state) {
    s.SetPosition(0);
    for (std::int64_t done = 0; done < kTotal; done += chunk) {
      kvt::LoadDataFromStream(out.data(), chunk, s, 1);
      // Folding one byte of every chunk into sum makes each read's result used, so the copy cannot
      // be dropped.
      sum += out[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_MemStreamRead_memcpy(benchmark::State& state) {
  const std::int64_t chunk = state.range(0);
  const auto data = random_bytes(kTotal);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(chunk));
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::int64_t done = 0; done < kTotal; done += chunk) {
      std::memcpy(out.data(), data.data() + done, static_cast<std::size_t>(chunk));
      // Unlike the stream call, a plain memcpy is visible to the compiler, so this barrier keeps
      // it from being merged or elided.
      benchmark::ClobberMemory();
      sum += out[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_MemStreamGrow_kvt(benchmark::State& state) {
  const std::int64_t chunk = state.range(0);
  const auto src = random_bytes(static_cast<std::size_t>(chunk));
  for (auto _ : state) {
    // A new stream each iteration, so every pass starts empty and pays for its growth; its
    // destruction is timed too.
    kvt::TKVTMemoryStream s;
    for (std::int64_t done = 0; done < kTotal; done += chunk) {
      kvt::SaveDataToStream(src.data(), chunk, s, 1);
    }
    benchmark::DoNotOptimize(s.Buffer());
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

}  // namespace

// Both chunk sizes divide 1 MiB evenly, which the write and read loops rely on.
BENCHMARK(BM_MemStreamWrite_kvt)->Name("BM_MemStreamWrite/kvt")->Arg(8)->Arg(4096);
BENCHMARK(BM_MemStreamWrite_memcpy)->Name("BM_MemStreamWrite/memcpy")->Arg(8)->Arg(4096);
BENCHMARK(BM_MemStreamRead_kvt)->Name("BM_MemStreamRead/kvt")->Arg(8)->Arg(4096);
BENCHMARK(BM_MemStreamRead_memcpy)->Name("BM_MemStreamRead/memcpy")->Arg(8)->Arg(4096);
BENCHMARK(BM_MemStreamGrow_kvt)->Name("BM_MemStreamGrow/kvt")->Arg(8)->Arg(4096);

BENCHMARK_MAIN();
