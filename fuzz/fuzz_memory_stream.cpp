// Loads arbitrary bytes as a saved in-memory database (the memory database
// stream, also the container of the logger's firmware files): table
// headers, compressed blocks, definitions, page stores, records, BLOB items
// and the stored-function block. Every input must end in a loaded database
// or an engine error; nothing may crash, read outside a buffer, hang or
// allocate without bound.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/tests/schema_test_doubles.h"
#include "engine/tables/KVTMemoryDatabaseData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvt;
  TKVTMemoryDatabaseData db;
  db.FStreamLoadLimit = 1 << 24;
  test::TestSession session;
  session.FSessionID = 2;
  TKVTMemoryStream stream;
  if (size > 0) stream.Write(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  try {
    db.LoadDatabaseFromStream(&session, stream);
  } catch (const Exception&) {
  }
  return 0;
}
