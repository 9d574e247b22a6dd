// Loads arbitrary bytes as the table files of the table component: once as
// a file of several tables (the table count, then each table's stream) and
// once as a one-table file, into an in-memory database that holds a table
// KEEP. Every input must end in loaded tables or an engine error; nothing
// may crash, read outside a buffer, hang or allocate without bound. A load
// that fails must leave the database's tables as they were (KEEP with its
// rows, nothing else), also when the input names KEEP and so replaces it.
// A load that succeeds has its tables read whole, then the database is set
// back to KEEP alone.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTMemoryDatabaseData.h"

namespace {

using namespace kvt;

// The process-wide state and the database with its table KEEP.
struct Harness {
  KVTMainScope main;
  TKVTDatabase* db = nullptr;  // owned by the session
  TKVTMemoryStream keep;       // KEEP as a table stream, to set it back
  std::int64_t keep_rows = 0;

  Harness() {
    TKVTSession& session = SessionList().OpenSession("FuzzTables");
    db = new TKVTDatabase(&session);
    db->SetDatabaseName("F");
    db->SetInMemory(true);
    db->CreateDatabase();
    db->Open();
    {
      // Decompressed blocks are bounded as in the memory-stream target.
      DatabaseDataListLock lock;
      auto* data = dynamic_cast<TKVTMemoryDatabaseData*>(FindDatabaseData(true, false, "F", u""));
      if (data == nullptr) ::abort();
      data->FStreamLoadLimit = 1 << 24;
    }
    auto t = table(u"KEEP");
    t->GetFieldDefs().Add(u"ID", ftInteger);
    t->GetFieldDefs().Add(u"NAME", ftWideString, 20);
    t->GetIndexDefs().Add(u"BY_ID", u"ID", dbf::ixPrimary);
    t->CreateTable();
    t->Open();
    for (int i = 0; i < 5; ++i) {
      t->Append();
      t->FieldByName(u"ID").SetAsInteger(i);
      t->FieldByName(u"NAME").SetAsWideString(u"row");
      t->Post();
    }
    t->Close();
    keep_rows = 5;
    t->SaveTableToStream(keep, TCompressionAlgorithm::caNone, 0, 4096);
  }

  std::unique_ptr<TKVTTable> table(std::u16string_view name = {}) const {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("FuzzTables");
    t->SetInMemory(true);
    t->SetDatabaseName("F");
    t->SetTableName(name);
    return t;
  }
  std::vector<std::u16string> names() const { return table()->GetTableNames(); }

  // Reads every record of every table; a bounded walk.
  void read_all() {
    for (const std::u16string& name : names()) {
      auto t = table(name);
      t->Open();
      std::int64_t n = 0;
      for (t->First(); !t->Eof() && n < 100000; t->Next(), ++n) {
        for (std::int32_t i = 0; i < t->FieldCount(); ++i) (void)t->Fields(i).IsNull();
      }
      t->Close();
    }
  }
  std::int64_t keep_count() {
    auto t = table(u"KEEP");
    t->Open();
    std::int64_t n = 0;
    for (t->First(); !t->Eof(); t->Next()) ++n;
    t->Close();
    return n;
  }
  // KEEP alone again.
  void reset() {
    for (const std::u16string& name : names()) table(name)->DeleteTable(true);
    keep.SetPosition(0);
    table()->LoadTableFromStream(keep);
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

template <typename Load>
void run_load(Harness& h, const std::uint8_t* data, std::size_t size, Load load) {
  TKVTMemoryStream stream;
  if (size > 0) stream.Write(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  bool loaded = false;
  try {
    load(stream);
    loaded = true;
  } catch (const Exception&) {
  }
  if (!loaded) {
    const std::vector<std::u16string> after = h.names();
    if (after.size() != 1 || after[0] != u"KEEP" || h.keep_count() != h.keep_rows) ::abort();
    return;
  }
  try {
    h.read_all();
  } catch (const Exception&) {
  }
  h.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  run_load(h, data, size, [&](TKVTStream& s) { h.table()->LoadAllTablesFromStream(s); });
  run_load(h, data, size, [&](TKVTStream& s) { h.table()->LoadTableFromStream(s); });
  return 0;
}
