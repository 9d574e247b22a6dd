// Engine foundation benchmarks. Workloads (each beside its peer, same data):
//   BM_Crc32/{kvt,zlib}/<bytes>   CRC-32 of a random buffer: our
//                                 UpdateCRC32 against zlib's crc32.
//   BM_NameCrc/{kvt,zlib}         name CRC of 20-character names: our
//                                 case-insensitive CalcNameCRC (upper-casing
//                                 included) against zlib's crc32 over the
//                                 same UTF-16 bytes.
//   BM_Compare/{kvt,plain}        one comparison of a pair of texts: the
//                                 engine collation, case-sensitive, against
//                                 std::u16string::compare (code-unit order).
//   BM_CompareNoCase/kvt          the same, case-insensitive (no peer).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/collation.h"

namespace {

std::vector<std::uint8_t> random_buffer(std::size_t n) {
  std::mt19937 rng(12345);
  std::vector<std::uint8_t> buf(n);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  return buf;
}

void BM_Crc32_kvt(benchmark::State& state) {
  const auto buf = random_buffer(static_cast<std::size_t>(state.range(0)));
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = kvt::crc32_update(crc, buf.data(), buf.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Crc32_zlib(benchmark::State& state) {
  const auto buf = random_buffer(static_cast<std::size_t>(state.range(0)));
  uLong crc = 0;
  for (auto _ : state) {
    crc = crc32(crc, buf.data(), static_cast<uInt>(buf.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Crc32_kvt)->Name("BM_Crc32/kvt")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Crc32_zlib)->Name("BM_Crc32/zlib")->Arg(64)->Arg(4096)->Arg(1 << 20);

// Mixed-case names with Czech letters, 20 characters each.
std::vector<std::u16string> names(std::size_t count) {
  static const char16_t kChars[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789"
                                   u"\u010D\u0159\u0161\u017E\u00E1\u00ED\u00E9\u016F";
  std::mt19937 rng(777);
  std::vector<std::u16string> out(count);
  for (auto& s : out) {
    s.resize(20);
    for (auto& c : s) c = kChars[rng() % (std::size(kChars) - 1)];
  }
  return out;
}

void BM_NameCrc_kvt(benchmark::State& state) {
  const auto n = names(256);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvt::CalcNameCRC(n[i++ & 255], true));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NameCrc_zlib(benchmark::State& state) {
  const auto n = names(256);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& s = n[i++ & 255];
    benchmark::DoNotOptimize(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size() * 2)));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_NameCrc_kvt)->Name("BM_NameCrc/kvt");
BENCHMARK(BM_NameCrc_zlib)->Name("BM_NameCrc/zlib");

// Pairs that share a prefix half of the time, as neighbouring index keys do.
std::vector<std::pair<std::u16string, std::u16string>> pairs() {
  const auto a = names(512);
  std::vector<std::pair<std::u16string, std::u16string>> out;
  for (std::size_t i = 0; i < 256; ++i) {
    std::u16string b = (i % 2) ? a[i].substr(0, 12) + a[256 + i].substr(12) : a[256 + i];
    out.emplace_back(a[i], std::move(b));
  }
  return out;
}

void BM_Compare_kvt(benchmark::State& state) {
  const auto p = pairs();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [x, y] = p[i++ & 255];
    benchmark::DoNotOptimize(kvt::collate_compare(x, y, true));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CompareNoCase_kvt(benchmark::State& state) {
  const auto p = pairs();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [x, y] = p[i++ & 255];
    benchmark::DoNotOptimize(kvt::collate_compare(x, y, false));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Compare_plain(benchmark::State& state) {
  const auto p = pairs();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [x, y] = p[i++ & 255];
    benchmark::DoNotOptimize(x.compare(y));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Compare_kvt)->Name("BM_Compare/kvt");
BENCHMARK(BM_Compare_plain)->Name("BM_Compare/plain");
BENCHMARK(BM_CompareNoCase_kvt)->Name("BM_CompareNoCase/kvt");

}  // namespace

BENCHMARK_MAIN();
