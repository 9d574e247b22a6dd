// Opens arbitrary bytes as a database file (read only) and runs the
// database verifier over it: the system directory, the tables list, each
// table's metadata, most-updated-data and lock files, the page map list
// and its table-PFS pages, row pages, value items (read through the record
// manager as well) and index trees. Every input must end in a report or an
// engine exception; nothing may crash, read outside a buffer or hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/database_verifier.h"

namespace {

std::string scratch_path() {
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(base) + "/kvt_fuzz_database_tables_" + std::to_string(::getpid()) + ".db";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvt;
  static const std::string path = scratch_path();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool read_only = true;
    pm.OpenDatabase(path, {}, read_only, true, true);
    // The verifier keeps a record per page: stay with small databases.
    if (pm.GetTotalPageCount() <= 4096) (void)test::VerifyDatabase(pm);
  } catch (const Exception&) {
  }
  ::unlink(path.c_str());
  ::unlink((path + "-kvtj").c_str());
  return 0;
}
