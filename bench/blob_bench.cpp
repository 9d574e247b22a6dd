// Compressed BLOB stream benchmarks. Workloads (each beside its peer, on the
// same 8 MiB of text-like rows):
//   BM_BLOBReadSeq/{kvt,memstream}     the whole value read in order in 4 KiB
//                                      pieces: a zlib (mode 1, 512 KiB
//                                      blocks) BLOB stream against a plain
//                                      memory stream holding the same bytes.
//   BM_BLOBReadRandom/{kvt,memstream}  2,048 reads of 4 KiB at offsets drawn
//                                      from a fixed seed.
//   BM_BLOBWrite/kvt/<chunk>           the 8 MiB appended to a new value in
//                                      pieces of <chunk> bytes (no peer).
// The figure to report is the ratio kvt / memstream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/foundation/KVTStream.h"

namespace {

// kTotal is 8 << 20 = 8,388,608 bytes. A sequential pass therefore makes 8,388,608 / 4,096 = 2,048
// reads of kPiece bytes, the same count as kRandomReads.
constexpr std::int64_t kTotal = 8 << 20;
constexpr std::int64_t kPiece = 4096;
constexpr int kRandomReads = 2048;

// The rows are built once per process from a fixed seed, so every run and both peers read the same
// bytes.
const std::vector<std::uint8_t>& value_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    static const char* const kWords[] = {"flight", "model",   "battery", "throttle", "voltage",
                                         "start",  "landing", "motion",  "pilot",    "time"};
    std::mt19937 rng(4242);
    std::string s;
    // Each pass appends one row of the form number;word;number CRLF until the text reaches at
    // least kTotal bytes.
    while (static_cast<std::int64_t>(s.size()) < kTotal) {
      s += std::to_string(rng() % 5000) + ";" + kWords[rng() % 10] + ";" +
           std::to_string(rng() % 1000) + "\r\n";
    }
    // The loop can overshoot by up to one row, so the last row is cut to make the value exactly
    // kTotal bytes.
    s.resize(kTotal);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }();
  return bytes;
}

kvt::TKVTBLOBDescriptor zlib_descriptor() {
  kvt::TKVTBLOBDescriptor d;
  d.CompressionAlgorithm = kvt::acaZLIB;
  d.CompressionMode = 1;
  return d;
}

// The stored value and its descriptor, built once.
struct StoredValue {
  kvt::TKVTMemoryStream host;
  kvt::TKVTBLOBDescriptor d;
};
StoredValue& stored_value() {
  // Allocated on first use and kept for the rest of the process, so every benchmark reads the same
  // stored value.
  static StoredValue* value = [] {
    auto* v = new StoredValue;
    kvt::TKVTCompressedBLOBStream s(v->host, zlib_descriptor(), true, false);
    s.Write(value_bytes().data(), kTotal);
    // The descriptor is taken after the whole value has been written and while s is still alive.
    v->d = s.BLOBDescriptor();
    return v;
  }();
  return *value;
}

kvt::TKVTMemoryStream& plain_value() {
  static kvt::TKVTMemoryStream* stream = [] {
    auto* s = new kvt::TKVTMemoryStream;
    s->Write(value_bytes().data(), kTotal);
    return s;
  }();
  return *stream;
}

// There are 2,048 offsets from seed 77, each in [0, kTotal - kPiece), so every 4 KiB read ends
// inside the value. Each call returns the same offsets, so both peers read the same places.
std::vector<std::int64_t> random_offsets() {
  std::mt19937_64 rng(77);
  std::vector<std::int64_t> out(kRandomReads);
  for (auto& o : out) o = static_cast<std::int64_t>(rng() % (kTotal - kPiece));
  return out;
}

// Reads in order; checks the bytes once.
void read_seq(benchmark::State& state, kvt::TKVTStream& s) {
  // out holds the whole value, so each piece lands at its own offset and the check after the loop
  // can compare all 8 MiB.
  std::vector<std::uint8_t> out(kTotal);
  for (auto _ : state) {
    s.SetPosition(0);
    for (std::int64_t at = 0; at < kTotal; at += kPiece) s.Read(out.data() + at, kPiece);
    benchmark::ClobberMemory();
  }
  // The check runs after the timed loop and sees the bytes of the last iteration.
  if (std::memcmp(out.data(), value_bytes().data(), kTotal) != 0) {
    state.SkipWithError("read bytes differ");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void read_random(benchmark::State& state, kvt::TKVTStream& s) {
  const auto offsets = random_offsets();
  std::vector<std::uint8_t> out(kPiece);
  for (auto _ : state) {
    for (const std::int64_t at : offsets) {
      s.SetPosition(at);
      s.Read(out.data(), kPiece);
    }
    benchmark::ClobberMemory();
  }
  // out holds only the last piece read, so only the piece at offsets.back() is compared.
  if (std::memcmp(out.data(), value_bytes().data() + offsets.back(), kPiece) != 0) {
    state.SkipWithError("read bytes differ");
  }
  // Each iteration moves 2,048 × 4,096 = 8 MiB, the same as a sequential pass.
  state.SetBytesProcessed(state.iterations() * kRandomReads * kPiece);
}

void BM_BLOBReadSeq_kvt(benchmark::State& state) {
  // Each benchmark opens its own stream over the shared stored value and its descriptor.
  kvt::TKVTCompressedBLOBStream s(stored_value().host, stored_value().d, false, false);
  read_seq(state, s);
}
void BM_BLOBReadSeq_memstream(benchmark::State& state) { read_seq(state, plain_value()); }

void BM_BLOBReadRandom_kvt(benchmark::State& state) {
  kvt::TKVTCompressedBLOBStream s(stored_value().host, stored_value().d, false, false);
  read_random(state, s);
}
void BM_BLOBReadRandom_memstream(benchmark::State& state) { read_random(state, plain_value()); }

void BM_BLOBWrite_kvt(benchmark::State& state) {
  // The chunk is 4,096 or 1 MiB, and kTotal must be a multiple of it for the last Write to stay
  // inside the value: 2,048 writes or 8 writes.
  const std::int64_t chunk = state.range(0);
  kvt::TKVTBLOBDescriptor d;
  for (auto _ : state) {
    // A fresh host and stream are created in each iteration, so their construction and destruction
    // are timed with the writes.
    kvt::TKVTMemoryStream host;
    kvt::TKVTCompressedBLOBStream s(host, zlib_descriptor(), true, false);
    for (std::int64_t at = 0; at < kTotal; at += chunk) s.Write(value_bytes().data() + at, chunk);
    // Only the last iteration's descriptor survives the loop; it is checked after the loop.
    d = s.BLOBDescriptor();
  }
  if (d.UncompressedSize != kTotal) state.SkipWithError("value size is wrong");
  state.SetBytesProcessed(state.iterations() * kTotal);
}

}  // namespace

BENCHMARK(BM_BLOBReadSeq_kvt)->Name("BM_BLOBReadSeq/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BLOBReadSeq_memstream)
    ->Name("BM_BLOBReadSeq/memstream")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BLOBReadRandom_kvt)->Name("BM_BLOBReadRandom/kvt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BLOBReadRandom_memstream)
    ->Name("BM_BLOBReadRandom/memstream")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BLOBWrite_kvt)
    ->Name("BM_BLOBWrite/kvt")
    ->Arg(4096)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
