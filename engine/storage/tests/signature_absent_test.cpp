// The database signature is built at run time, so no program or library of
// this build carries its four bytes: a program with a database appended
// behind it would otherwise be found at its own code. The test reads every
// object, library and executable of the build tree; in a program that
// carries an appended database, the first occurrence must be that
// database's valid header.
#include <gtest/gtest.h>

#include <string.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/KVTConst.h"
#include "engine/storage/KVTDatabaseFile.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;

bool is_binary(const std::string& head) {
  return head.rfind("\x7f" "ELF", 0) == 0 || head.rfind("!<arch>\n", 0) == 0;
}

TEST(SignatureAbsent, NoBuiltBinaryCarriesTheSignature) {
  const auto& sig = DatabaseSignature();
  const std::string needle(sig.begin(), sig.end());
  std::size_t scanned = 0;
  for (const auto& e : fs::recursive_directory_iterator(KVT_BUILD_TREE)) {
    if (!e.is_regular_file() || e.path().string().find("CMakeFiles/CMakeTmp") != std::string::npos)
      continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes(8, '\0');
    in.read(bytes.data(), 8);
    if (!in || !is_binary(bytes)) continue;
    bytes.resize(static_cast<std::size_t>(e.file_size()));
    in.read(bytes.data() + 8, static_cast<std::streamsize>(bytes.size() - 8));
    ++scanned;
    const void* hit = ::memmem(bytes.data(), bytes.size(), needle.data(), needle.size());
    if (hit == nullptr) continue;
    const std::int64_t at = static_cast<const char*>(hit) - bytes.data();
    // Only a database appended behind the program may carry it.
    TKVTDatabaseFile f;
    TKVTAccessMode am = amReadOnly;
    TKVTShareMode sm = smShared;
    f.OpenFile(e.path().string(), {}, am, sm, false);
    EXPECT_TRUE(f.IsDBHeaderValid(at)) << e.path() << " at " << at;
    f.CloseFile();
  }
  EXPECT_GT(scanned, 10u);  // the tree was found and holds this build
}

}  // namespace
}  // namespace kvt
