// Value-type benchmarks: the cost of TKVTVariant against the same operation
// on plain C++ scalars (the ratio is the value type's overhead). Workloads
// (each beside its peer, on the same data from a fixed seed):
//   BM_Compare/{int,double,text,date}/{kvt,plain}
//                              one comparison of neighbouring values of an
//                              array: Compare (no NULLs) against <, and for
//                              texts the engine collation against
//                              std::string::compare (byte order).
//   BM_Compare/mixed/{kvt,plain}
//                              Int32 against Double: the conversion to the
//                              common type on the stack.
//   BM_Add/{int,double}/{kvt,plain}
//                              one step of a SUM: Add into an accumulator
//                              against += with the same checks (integer
//                              overflow, an infinite sum of finite terms),
//                              which the value's semantics require.
//   BM_Add/mixed/{kvt,plain}   Int32 terms into an Int64 sum (a running sum
//                              over an INTEGER column): the common type
//                              widens each term; the peer is BM_Add/int's.
//   BM_Convert/{int,float,text,date}/{kvt,plain}
//                              int -> text, double -> text, text -> int and
//                              date -> text through the typed setters of a
//                              value of the target type, against
//                              std::to_chars / std::from_chars /
//                              std::chrono with snprintf.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/foundation/KVTVariant.h"

namespace {

using kvt::TKVTVariant;

// With a power of two, i & (kCount - 1) equals i % kCount, so an index of 1024 wraps to 0; any
// other count would make the mask skip slots.
constexpr std::size_t kCount = 1024;  // a power of two: i & (kCount - 1)

// One generator, seeded once on first use and shared by ints(), doubles() and texts(), so each
// call continues the same stream and what it returns depends on how many draws came before it.
std::mt19937_64& rng() {
  static std::mt19937_64 r(4242);
  return r;
}

std::vector<std::int32_t> ints() {
  std::vector<std::int32_t> v(kCount);
  // The draw modulo 2000000 lies in 0..1999999, so after the shift each value is in
  // -1000000..999999 and fits an Int32 with room to spare.
  for (auto& x : v) x = static_cast<std::int32_t>(rng()() % 2000000) - 1000000;
  return v;
}
std::vector<double> doubles() {
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> v(kCount);
  for (auto& x : v) x = d(rng());
  return v;
}
std::vector<std::string> texts() {
  std::vector<std::string> v(kCount);
  for (auto& s : v) {
    // Each text is 12 lowercase letters, one draw modulo 26 per letter.
    for (int k = 0; k < 12; ++k) s.push_back(static_cast<char>('a' + rng()() % 26));
  }
  return v;
}

// Values built once, outside the timed loops.
template <typename T, typename Set>
std::vector<std::unique_ptr<TKVTVariant>> values(const std::vector<T>& xs, Set set) {
  // Each value is a default-constructed variant on the heap, given its type and content only by
  // the setter passed in.
  std::vector<std::unique_ptr<TKVTVariant>> out;
  for (const T& x : xs) {
    out.push_back(std::make_unique<TKVTVariant>());
    set(*out.back(), x);
  }
  return out;
}

template <typename T, typename Set>
void compare_kvt(benchmark::State& state, const std::vector<T>& xs, Set set) {
  // The values are built before the loop, so only Compare is timed.
  const auto vs = values(xs, set);
  std::size_t i = 0;
  int lower = 0;
  for (auto _ : state) {
    // Element i is compared with its neighbour; at i = 1023 the mask wraps the neighbour to slot
    // 0, so every comparison stays inside the array. Only results equal to cmprLower are counted.
    lower += vs[i & (kCount - 1)]->Compare(*vs[(i + 1) & (kCount - 1)], false, false, false) ==
             kvt::cmprLower;
    ++i;
  }
  // Keeping the count live stops the compiler from dropping the comparisons.
  benchmark::DoNotOptimize(lower);
  state.SetItemsProcessed(state.iterations());
}

template <typename T>
void compare_plain(benchmark::State& state, const std::vector<T>& xs) {
  std::size_t i = 0;
  int lower = 0;
  for (auto _ : state) {
    const T& a = xs[i & (kCount - 1)];
    const T& b = xs[(i + 1) & (kCount - 1)];
    // Passing the address makes the compiler treat the element as observed, so the load is
    // repeated each iteration instead of being hoisted or vectorised.
    benchmark::DoNotOptimize(&a);
    // For strings this is byte-order operator<, and for the date pairs it is std::pair's
    // lexicographic order: first component, then second.
    lower += a < b;
    ++i;
  }
  benchmark::DoNotOptimize(lower);
  state.SetItemsProcessed(state.iterations());
}

void BM_Compare_int_kvt(benchmark::State& s) {
  compare_kvt(s, ints(), [](TKVTVariant& v, std::int32_t x) { v.SetAsInteger(x); });
}
void BM_Compare_int_plain(benchmark::State& s) { compare_plain(s, ints()); }
void BM_Compare_double_kvt(benchmark::State& s) {
  compare_kvt(s, doubles(), [](TKVTVariant& v, double x) { v.SetAsDouble(x); });
}
void BM_Compare_double_plain(benchmark::State& s) { compare_plain(s, doubles()); }
void BM_Compare_text_kvt(benchmark::State& s) {
  compare_kvt(s, texts(), [](TKVTVariant& v, const std::string& x) { v.SetAsString(x); });
}
void BM_Compare_text_plain(benchmark::State& s) { compare_plain(s, texts()); }
void BM_Compare_date_kvt(benchmark::State& s) {
  compare_kvt(s, ints(), [](TKVTVariant& v, std::int32_t x) {
    // Worked example: x = -1234 gives x / 1000 = -1 and x % 1000 = -234, so {729999, 766000}.
    // Since % keeps the sign of x, the second component is always in 1000..1999000, and the first
    // in 729000..730999.
    v.SetAsKVTDateTime({730000 + x / 1000, (x % 1000 + 1000) * 1000});
  });
}
void BM_Compare_date_plain(benchmark::State& s) {
  std::vector<std::pair<std::int32_t, std::int32_t>> xs;
  // The same derivation as the kvt version, so both sides order identical pairs.
  for (const std::int32_t x : ints()) xs.emplace_back(730000 + x / 1000, (x % 1000 + 1000) * 1000);
  compare_plain(s, xs);
}
void BM_Compare_mixed_kvt(benchmark::State& state) {
  const auto is = ints();
  const auto ds = doubles();
  const auto a = values(is, [](TKVTVariant& v, std::int32_t x) { v.SetAsInteger(x); });
  const auto b = values(ds, [](TKVTVariant& v, double x) { v.SetAsDouble(x); });
  std::size_t i = 0;
  int lower = 0;
  for (auto _ : state) {
    // Both arrays use the same index, so each Int32 is paired with the Double drawn at the same
    // position.
    lower += a[i & (kCount - 1)]->Compare(*b[i & (kCount - 1)], false, false, false) == kvt::cmprLower;
    ++i;
  }
  benchmark::DoNotOptimize(lower);
  state.SetItemsProcessed(state.iterations());
}
void BM_Compare_mixed_plain(benchmark::State& state) {
  const auto a = ints();
  const auto b = doubles();
  std::size_t i = 0;
  int lower = 0;
  for (auto _ : state) {
    const std::int32_t x = a[i & (kCount - 1)];
    benchmark::DoNotOptimize(x);
    // Every Int32 converts to double exactly, so this comparison loses nothing.
    lower += static_cast<double>(x) < b[i & (kCount - 1)];
    ++i;
  }
  benchmark::DoNotOptimize(lower);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Compare_int_kvt)->Name("BM_Compare/int/kvt");
BENCHMARK(BM_Compare_int_plain)->Name("BM_Compare/int/plain");
BENCHMARK(BM_Compare_double_kvt)->Name("BM_Compare/double/kvt");
BENCHMARK(BM_Compare_double_plain)->Name("BM_Compare/double/plain");
BENCHMARK(BM_Compare_text_kvt)->Name("BM_Compare/text/kvt");
BENCHMARK(BM_Compare_text_plain)->Name("BM_Compare/text/plain");
BENCHMARK(BM_Compare_date_kvt)->Name("BM_Compare/date/kvt");
BENCHMARK(BM_Compare_date_plain)->Name("BM_Compare/date/plain");
BENCHMARK(BM_Compare_mixed_kvt)->Name("BM_Compare/mixed/kvt");
BENCHMARK(BM_Compare_mixed_plain)->Name("BM_Compare/mixed/plain");

// --- SUM ----------------------------------------------------------------------

// Terms made by Set from the 32-bit test integers, added into an Int64 sum.
template <typename Set>
void add_into_int64(benchmark::State& state, Set set) {
  // The accumulator starts as an Int64 zero and every term comes from the set function, so the
  // terms' type alone separates BM_Add/int from BM_Add/mixed.
  const auto vs = values(ints(), set);
  TKVTVariant acc;
  acc.SetAsInt64(0);
  std::size_t i = 0;
  // Since every term has magnitude at most 1000000, an Int64 overflow would need about 9.2e12
  // same-sign terms.
  for (auto _ : state) acc.Add(*vs[i++ & (kCount - 1)]);
  benchmark::DoNotOptimize(acc.AsInt64());
  state.SetItemsProcessed(state.iterations());
}
void BM_Add_int_kvt(benchmark::State& state) {
  add_into_int64(state, [](TKVTVariant& v, std::int32_t x) { v.SetAsInt64(x); });
}
void BM_Add_int_plain(benchmark::State& state) {
  const auto xs = ints();
  std::int64_t acc = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    // The builtin stores the wrapped sum and returns true when it does not fit in Int64; the Int32
    // term is widened first.
    if (__builtin_add_overflow(acc, xs[i++ & (kCount - 1)], &acc)) {
      throw std::overflow_error("sum");
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Add_double_kvt(benchmark::State& state) {
  const auto vs = values(doubles(), [](TKVTVariant& v, double x) { v.SetAsDouble(x); });
  TKVTVariant acc;
  acc.SetAsDouble(0);
  std::size_t i = 0;
  for (auto _ : state) acc.Add(*vs[i++ & (kCount - 1)]);
  benchmark::DoNotOptimize(acc.AsDouble());
  state.SetItemsProcessed(state.iterations());
}
void BM_Add_double_plain(benchmark::State& state) {
  const auto xs = doubles();
  double acc = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const double x = xs[i++ & (kCount - 1)];
    const double sum = acc + x;
    // The throw fires only when two finite numbers add up to an infinity; a sum that was already
    // infinite, or an infinite term, passes through unchanged.
    if (std::isinf(sum) && std::isfinite(acc) && std::isfinite(x)) {
      throw std::overflow_error("sum");
    }
    acc = sum;
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Add_mixed_kvt(benchmark::State& state) {
  add_into_int64(state, [](TKVTVariant& v, std::int32_t x) { v.SetAsInteger(x); });
}

BENCHMARK(BM_Add_int_kvt)->Name("BM_Add/int/kvt");
BENCHMARK(BM_Add_int_plain)->Name("BM_Add/int/plain");
BENCHMARK(BM_Add_double_kvt)->Name("BM_Add/double/kvt");
BENCHMARK(BM_Add_double_plain)->Name("BM_Add/double/plain");
BENCHMARK(BM_Add_mixed_kvt)->Name("BM_Add/mixed/kvt");
// The same function is registered a second time under this name, so it runs and reports twice.
BENCHMARK(BM_Add_int_plain)->Name("BM_Add/mixed/plain");

// --- conversions ----------------------------------------------------------------

void BM_Convert_int_kvt(benchmark::State& state) {
  const auto xs = ints();
  // The variant is constructed with the text type, so SetAsInteger has to format the number as
  // text.
  TKVTVariant v(kvt::bftVarchar);
  std::size_t i = 0;
  for (auto _ : state) {
    v.SetAsInteger(xs[i++ & (kCount - 1)]);  // into the text type
    benchmark::DoNotOptimize(v.PData());
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Convert_int_plain(benchmark::State& state) {
  const auto xs = ints();
  // The longest Int32 text, "-2147483648", is 11 characters, so 16 leaves room for the terminator
  // that to_chars does not write itself.
  char buf[16];
  std::size_t i = 0;
  for (auto _ : state) {
    // r.ptr points just past the last digit; the next line terminates the text there.
    auto r = std::to_chars(buf, buf + sizeof buf, xs[i++ & (kCount - 1)]);
    *r.ptr = 0;
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Convert_float_kvt(benchmark::State& state) {
  const auto xs = doubles();
  TKVTVariant v(kvt::bftVarchar);
  std::size_t i = 0;
  for (auto _ : state) {
    v.SetAsDouble(xs[i++ & (kCount - 1)]);
    benchmark::DoNotOptimize(v.PData());
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Convert_float_plain(benchmark::State& state) {
  const auto xs = doubles();
  char buf[32];
  std::size_t i = 0;
  for (auto _ : state) {
    // General format with 15 significant digits keeps every value in -1e6..1e6 well within 32
    // bytes, exponent form included.
    auto r = std::to_chars(buf, buf + sizeof buf, xs[i++ & (kCount - 1)],
                           std::chars_format::general, 15);
    *r.ptr = 0;
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Convert_text_kvt(benchmark::State& state) {
  std::vector<std::string> xs;
  for (const std::int32_t x : ints()) xs.push_back(std::to_string(x));
  // The variant is constructed as Int32, so SetAsString must parse the text into a number.
  TKVTVariant v(kvt::bftSignedInt32);
  std::size_t i = 0;
  for (auto _ : state) {
    v.SetAsString(xs[i++ & (kCount - 1)]);  // into the integer type
    benchmark::DoNotOptimize(v.PData());
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Convert_text_plain(benchmark::State& state) {
  std::vector<std::string> xs;
  for (const std::int32_t x : ints()) xs.push_back(std::to_string(x));
  std::size_t i = 0;
  std::int32_t out = 0;
  for (auto _ : state) {
    const std::string& s = xs[i++ & (kCount - 1)];
    // The strings come from std::to_string of Int32 values, so each one parses whole into out.
    std::from_chars(s.data(), s.data() + s.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Convert_date_kvt(benchmark::State& state) {
  const auto xs = ints();
  TKVTVariant v(kvt::bftVarchar);
  std::size_t i = 0;
  for (auto _ : state) {
    // The day number lies in 729000..730999, for example x = 999999 gives 730999.
    v.SetAsKVTDate(730000 + xs[i++ & (kCount - 1)] / 1000);
    benchmark::DoNotOptimize(v.PData());
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Convert_date_plain(benchmark::State& state) {
  using namespace std::chrono;
  const auto xs = ints();
  // "YYYY-MM-DD" is 10 characters plus the terminator, well inside 16.
  char buf[16];
  std::size_t i = 0;
  for (auto _ : state) {
    // The day number, less a fixed offset, becomes a sys_days, and year_month_day splits it into
    // civil year, month and day.
    const year_month_day ymd{sys_days{days{730000 + xs[i++ & (kCount - 1)] / 1000 - 719163}}};
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Convert_int_kvt)->Name("BM_Convert/int/kvt");
BENCHMARK(BM_Convert_int_plain)->Name("BM_Convert/int/plain");
BENCHMARK(BM_Convert_float_kvt)->Name("BM_Convert/float/kvt");
BENCHMARK(BM_Convert_float_plain)->Name("BM_Convert/float/plain");
BENCHMARK(BM_Convert_text_kvt)->Name("BM_Convert/text/kvt");
BENCHMARK(BM_Convert_text_plain)->Name("BM_Convert/text/plain");
BENCHMARK(BM_Convert_date_kvt)->Name("BM_Convert/date/kvt");
BENCHMARK(BM_Convert_date_plain)->Name("BM_Convert/date/plain");

}  // namespace

// The macro supplies main, which parses the benchmark flags and runs every registered workload.
BENCHMARK_MAIN();
