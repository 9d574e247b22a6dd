#pragma once
// Helpers shared by the benchmarks: the smoke switch CTest sets, database
// files in the system's temporary folder, rows made once per process, and
// the loop that times work on a fresh object per iteration. The benchmarks
// run on one thread; so do these.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kvt::bench {

// Set by CTest for the smoke run: each benchmark once, on few rows.
inline bool smoke() { return std::getenv("KVT_BENCH_SMOKE") != nullptr; }

// "/tmp/kvt_<bench>_<pid>_<name>": a file of this process's own, so that
// runs side by side do not meet.
inline std::string temp_db_path(const std::string& bench, const std::string& name) {
  return "/tmp/kvt_" + bench + "_" + std::to_string(::getpid()) + "_" + name;
}

// Removes a database file with its journals (ours and SQLite's).
inline void remove_db_files(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-kvtj").c_str());
  ::unlink((path + "-journal").c_str());
}

// Rows 0 .. count - 1 built by Row(i), made on the first call and kept to
// the end of the process (the same count on every call).
template <typename Row>
const std::vector<Row>& rows_made_once(std::int64_t count) {
  static const std::vector<Row> all = [count] {
    std::vector<Row> v;
    v.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) v.emplace_back(i);
    return v;
  }();
  return all;
}

// Per iteration: a fresh object from make() (untimed), run(object) (timed),
// then after(object) and its destruction (untimed).
template <typename Make, typename Run, typename After>
void time_on_fresh(benchmark::State& state, Make make, Run run, After after) {
  for (auto _ : state) {
    state.PauseTiming();
    auto object = make();
    state.ResumeTiming();
    run(*object);
    state.PauseTiming();
    after(*object);
    object.reset();
    state.ResumeTiming();
  }
}
template <typename Make, typename Run>
void time_on_fresh(benchmark::State& state, Make make, Run run) {
  time_on_fresh(state, make, run, [](auto&) {});
}

}  // namespace kvt::bench
