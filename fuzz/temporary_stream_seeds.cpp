// The seeds of the temporary-stream fuzz target: temporary table streams
// saved from small tables (plain, indexed, with BLOB values, with both).
// `write DIR` writes them into DIR/temporary_stream/; `check DIR` loads the
// ones there and fails unless each loads whole with the records it was
// built with, so a format change that leaves a seed unreadable shows up in
// the tests rather than as a shallow fuzz run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "fuzz/seed_tool.h"
#include "fuzz/temporary_stream_harness.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;

struct Seed {
  const char* name;
  fuzz::SeedTable table;
};
constexpr Seed kSeeds[] = {
    {"plain", {false, false, 6}},
    {"indexed", {false, true, 40}},
    {"blobs", {true, false, 7}},
    {"indexed_blobs", {true, true, 12}},
};

int write_seeds(const fs::path& dir) {
  auto session = fuzz::temporary_session();
  fs::create_directories(dir / "temporary_stream");
  for (const Seed& seed : kSeeds) {
    const std::vector<std::uint8_t> bytes = fuzz::make_table_stream(*session, seed.table);
    const fs::path path = dir / "temporary_stream" / seed.name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  }
  return 0;
}

int check_seeds(const fs::path& dir) {
  auto session = fuzz::temporary_session();
  int failures = 0;
  for (const Seed& seed : kSeeds) {
    const fs::path path = dir / "temporary_stream" / seed.name;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::string problem;
    try {
      if (!in && bytes.empty()) {
        problem = "missing";
      } else {
        const std::int64_t rows = fuzz::load_and_read(*session, bytes.data(), bytes.size());
        if (rows != seed.table.rows) {
          problem = "holds " + std::to_string(rows) + " records, built with " +
                    std::to_string(seed.table.rows);
        }
      }
    } catch (const Exception& e) {
      problem = std::string("cannot load: ") + e.what();
    }
    fuzz::report_seed(path.string(), problem, failures);
  }
  return fuzz::finish_seed_check(failures, "fuzz_temporary_stream_seeds", dir, std::size(kSeeds),
                                 "temporary stream seeds load");
}

}  // namespace
}  // namespace kvt

int main(int argc, char** argv) {
  return kvt::fuzz::seed_tool_main(argc, argv, kvt::write_seeds, kvt::check_seeds);
}
