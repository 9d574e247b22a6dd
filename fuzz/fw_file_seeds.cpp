// Builds the seeds of fuzz/corpus/fw_file: firmware files written by the
// program's writer (one word, a small image, an image with rows beyond its
// size, a checksum that does not match). `write DIR` writes them into
// DIR/fw_file/; `check DIR` reads each back and checks that it still reads
// as built.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/KVTMain.h"
#include "fuzz/fw_file_harness.h"
#include "fuzz/seed_tool.h"

namespace app {
namespace {

namespace fs = std::filesystem;

struct Seed {
  const char* name;
  std::uint32_t words;
  std::uint32_t declared;  // the size written into the parameter row
  std::uint32_t sum_offset;
  bool reads_whole;        // the words read and the sum matches
};

constexpr Seed kSeeds[] = {
    {"one_word", 1, 1, 0, true},
    {"small_image", 300, 300, 0, true},
    {"extra_rows", 40, 30, 0, false},  // the sum covers all 40 rows
    {"sum_off_by_one", 20, 20, 1, false},
};

int write_seeds(const fs::path& dir) {
  kvt::KVTMainScope main_scope;
  TFFWdatCryptDBFileSupport fw;
  fs::create_directories(dir / "fw_file");
  for (const Seed& s : kSeeds) {
    std::vector<std::uint32_t> words(s.words);
    for (std::uint32_t i = 0; i < s.words; ++i) words[i] = 0xFFFFFF00u + i * 977u;
    fw.FWcryptFileCreate();
    std::uint32_t sum = 0;
    fw.InsertFwDataItems(words, s.words, sum);
    fw.InsertFwParamItems(u"ZuMEK", 205, 45000.5, s.declared, sum + s.sum_offset);
    fw.SaveFile((dir / "fw_file" / s.name).string());
  }
  return 0;
}

int check_seeds(const fs::path& dir) {
  kvt::KVTMainScope main_scope;
  TFFWdatCryptDBFileSupport fw;
  int failures = 0;
  for (const Seed& s : kSeeds) {
    const std::string path = (dir / "fw_file" / s.name).string();
    std::string problem;
    try {
      const fuzz::FwReadResult r = fuzz::read_fw_file(fw, path);
      if (!r.params || r.size != s.declared) problem = "parameter row differs";
      else if (r.sum_matches != s.reads_whole) problem = "words or sum read differently";
    } catch (const std::exception& e) {
      problem = e.what();
    }
    kvt::fuzz::report_seed(path, problem, failures);
  }
  return kvt::fuzz::finish_seed_check(failures, "fuzz_fw_file_seeds", dir, std::size(kSeeds),
                                      "firmware-file seeds read as built");
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) {
  return kvt::fuzz::seed_tool_main(argc, argv, app::write_seeds, app::check_seeds);
}
