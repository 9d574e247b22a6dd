// Loads arbitrary bytes as a temporary table stream (field definitions,
// index definitions with their pages, the record manager's counts and
// records, the BLOB stream), then reads the loaded table in physical order,
// in each index's order and its BLOB values. Every input must end in a
// loaded table or an engine error; nothing may crash, read outside a
// buffer, hang or allocate without bound. A small TEMP budget makes larger
// inputs spill.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/KVTExcept.h"
#include "engine/tables/KVTTemporaryRecordManager.h"
#include "fuzz/temporary_stream_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvt;
  static const auto session = [] {
    SetTemporaryRecordBudget(64 * 1024);
    return fuzz::temporary_session();
  }();
  try {
    fuzz::load_and_read(*session, data, size);
  } catch (const Exception&) {
  }
  return 0;
}
