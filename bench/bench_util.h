#pragma once
// Helpers shared by the benchmarks: the smoke switch CTest sets, database
// files in the system's temporary folder, rows made once per process, and
// the loop that times work on a fresh object per iteration, and the peak
// memory of a piece of work. The benchmarks run on one thread; so do these.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/cache_manager.h"

namespace kvt::bench {

// Set by CTest for the smoke run: each benchmark once, on few rows.
inline bool smoke() { return std::getenv("KVT_BENCH_SMOKE") != nullptr; }

// The largest table size to run: KVT_BENCH_MAX_ROWS (e.g. 100000 skips the
// million-row runs), else 1,000,000.
inline std::int64_t bench_max_rows() {
  const char* cap = std::getenv("KVT_BENCH_MAX_ROWS");
  return cap != nullptr ? std::atoll(cap) : 1000000;
}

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

// VmRSS or VmHWM of this process in bytes (0 when /proc is unreadable).
inline std::int64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1) * 1024;
  }
  return 0;
}

// Runs work in a forked child and returns how far its resident memory rose
// above where it started (the child's high-water mark starts at its size
// at the fork); -1 when the child could not run or failed.
template <typename Work>
std::int64_t peak_growth_bytes(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // The parent's cache-manager thread is not in the child.
    use_own_cache_manager_after_fork();
    const std::int64_t start = status_bytes("VmRSS");
    work();
    const std::int64_t growth = status_bytes("VmHWM") - start;
    const bool sent = ::write(fds[1], &growth, sizeof growth) == sizeof growth;
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::int64_t growth = -1;
  if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

// --- peak memory in a fresh process ------------------------------------------
//
// A forked child starts with its parent's heap: memory the parent freed and
// the allocator kept serves the child without any growth, and code pages the
// child runs are mapped into it anew and counted as growth. For the peak of
// work that builds up and gives back much memory (a bulk insert), the
// program runs itself once more instead: the fresh run sets up, marks its
// resident size (and sets its high-water mark to it), does the work and
// hands back how far the high-water mark rose above the mark.
//
//   parent: peak_in_fresh_process("bulk:kvt:1000000")
//           runs "<this program> --kvt-peak=bulk:kvt:1000000" with fd 3 a pipe
//   child:  main() calls run_peak_child(argc, argv, work) before anything
//           else; work(key, mark) sets up, calls mark() and does the work;
//           the growth goes to fd 3 as one int64 (host order)

inline constexpr std::string_view kPeakArg = "--kvt-peak=";
inline constexpr int kPeakFd = 3;

// -1 when the run could not start or failed.
inline std::int64_t peak_in_fresh_process(const std::string& key) {
  char exe[4096];
  const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return -1;
  exe[len] = '\0';
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kPeakFd);  // dup2 clears close-on-exec
  std::string arg = std::string(kPeakArg) + key;
  char* child_argv[] = {exe, arg.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, exe, &actions, nullptr, child_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::int64_t growth = -1;
  if (spawned == 0) {
    if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) growth = -1;
  }
  ::close(fds[0]);
  return growth;
}

// True when this run is a fresh run for peak_in_fresh_process: then it has
// done the work and reported, and main() returns exit_code.
inline bool run_peak_child(
    int argc, char** argv,
    const std::function<void(const std::string& key, const std::function<void()>& mark)>& work,
    int& exit_code) {
  if (argc != 2 || std::string_view(argv[1]).substr(0, kPeakArg.size()) != kPeakArg) {
    return false;
  }
  std::int64_t start = -1;
  work(std::string(argv[1] + kPeakArg.size()), [&start] {
    // "5" sets the high-water mark to the present resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    start = status_bytes("VmRSS");
  });
  const std::int64_t growth = start < 0 ? -1 : status_bytes("VmHWM") - start;
  exit_code = ::write(kPeakFd, &growth, sizeof growth) == sizeof growth && growth >= 0 ? 0 : 1;
  return true;
}

}  // namespace kvt::bench
