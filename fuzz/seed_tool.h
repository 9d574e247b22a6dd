#pragma once
// The command line the seed builders share: `write DIR` builds a target's
// seeds under DIR, `check DIR` proves the ones there still load, with one
// line per seed that does not and a closing line. Single-threaded tools.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

namespace kvt::fuzz {

// Prints "<path>: <problem>" and counts the seed as failed; an empty
// problem is a seed that passed.
inline void report_seed(const std::string& path, const std::string& problem, int& failures) {
  if (problem.empty()) return;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
  ++failures;
}

// The end of a check: on failures how to rebuild the seeds (1), else how
// many passed, as "<count> <passed>" (0).
inline int finish_seed_check(int failures, const char* tool, const std::filesystem::path& dir,
                             std::size_t count, const char* passed) {
  if (failures > 0) {
    std::fprintf(stderr, "rebuild the seeds with: %s write %s\n", tool, dir.string().c_str());
    return 1;
  }
  std::printf("%zu %s\n", count, passed);
  return 0;
}

// main(): write(dir) or check(dir) as the first argument says; 2 for a
// wrong command line, 1 for an exception.
template <typename Write, typename Check>
int seed_tool_main(int argc, char** argv, Write write, Check check) {
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: %s write|check CORPUS_DIR\n", argv[0]);
    return 2;
  }
  try {
    return std::strcmp(argv[1], "write") == 0 ? write(argv[2]) : check(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace kvt::fuzz
