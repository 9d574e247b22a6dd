// Loads arbitrary bytes as a stored-function catalogue block (the full
// form, with its 8-byte header) into the catalogue of a small in-memory
// database, then lists it (sorted and not), exports it, makes the first
// use of every entry (parsing its text) and runs each procedure without
// parameters against the database.
//
// Checked: every failure is one of the engine's errors; anything else
// escaping aborts. A failed load leaves the catalogue empty.
//
// Work is bounded by counts, not by the clock: the input is cut at
// kMaxBytes, at most kMaxEntries entries are used and run, and a run
// nests calls at most as deep as the engine allows (128) and starts at
// most kMaxCalls calls (a body may call itself twice). The database
// holds one table of four rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/sql/KVTStoredFunctions.h"
#include "engine/sql/sql_node_factory.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalSession.h"
#include "fuzz/sql_fuzz_fixture.h"

namespace {

using namespace kvt;
using kvt::fuzz::engine_error_of;

constexpr std::size_t kMaxBytes = 8192;
constexpr std::size_t kMaxEntries = 8;
constexpr std::int64_t kMaxCalls = 2000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "stored function catalogue check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVTMainScope main;
  sql::RegisterSqlNodeFactory();
  TKVTDatabase* db = &fuzz::open_memory_database("Fuzz", "SFF");
  {
    TKVTTable t;
    fuzz::bind_memory_table(t, "Fuzz", "SFF", u"T");
    t.GetFieldDefs().Add(u"A", ftInteger, 0);
    t.CreateTable();
    t.Open();
    for (int r = 0; r < 4; ++r) {
      t.Append();
      t.FieldByName(u"A").SetAsInteger(r);
      t.Post();
    }
    t.Close();
  }
  auto* local = static_cast<TKVTLocalSession*>(db->Handle());
  TKVTStoredFunctionManager* catalogue = local->DatabaseData()->EnsureStoredFunctionCatalogue();
  check(catalogue != nullptr, "no catalogue");

  TKVTMemoryStream stream;
  const std::size_t n = std::min(size, kMaxBytes);
  if (n > 0) stream.Write(data, static_cast<std::int64_t>(n));
  stream.SetPosition(0);
  const bool load_failed = engine_error_of([&] {
    catalogue->Lock(true);
    try {
      catalogue->Load(stream, false);
    } catch (...) {
      catalogue->Unlock(true);
      throw;
    }
    catalogue->Unlock(true);
  });
  std::vector<std::u16string> names, texts;
  check(!engine_error_of([&] { catalogue->GetStoredFunctions(names, &texts, false); }),
        "listing failed");
  if (load_failed) check(names.empty(), "a failed load left entries");
  engine_error_of([&] { catalogue->GetStoredFunctions(names, &texts, true); });
  std::u16string sql;
  engine_error_of([&] { catalogue->ExportStoredFunctionsToSQL(sql); });
  names.resize(std::min(names.size(), kMaxEntries));
  for (const std::u16string& name : names) {
    TKVTStoredFunction* f = nullptr;
    engine_error_of([&] { f = catalogue->GetStoredFunctionByName(name, local); });
    if (f == nullptr || f->ResultType() != bftUnknown || f->ParamCount() != 0) continue;
    TKVTVariant unused;
    ScopedStoredFunctionCallBudget budget(kMaxCalls);
    engine_error_of([&] { catalogue->ExecuteStoredFunction(local, name, unused, nullptr); });
  }
  return 0;
}
