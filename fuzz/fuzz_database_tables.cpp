// Opens arbitrary bytes as a database file (read only) and runs the
// database verifier over it: the system directory, the tables list, each
// table's metadata, most-updated-data and lock files, the page map list
// and its table-PFS pages, row pages, value items (read through the record
// manager as well) and index trees. Every input must end in a report or an
// engine exception; nothing may crash, read outside a buffer or hang. The
// file lives in memory (memory_database_file.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/database_verifier.h"
#include "fuzz/memory_database_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvt;
  const std::string& path = fuzz::use_as_database_file(data, size);
  try {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool read_only = true;
    pm.OpenDatabase(path, {}, read_only, true, true);
    // The verifier keeps a record per page: stay with small databases.
    if (pm.GetTotalPageCount() <= 4096) (void)test::VerifyDatabase(pm);
  } catch (const Exception&) {
  }
  return 0;
}
