/*
 * Makes seed table streams for the temporary-stream fuzz target and reads loaded streams back, all
 * through local cursors of one session. make_table_stream defines ID, NAME, an optional
 * zlib-compressed BLOB field and an optional index on NAME, inserts the rows and saves the table
 * data to a memory stream. load_and_read writes the bytes into a memory stream and loads them as a
 * table. It then scans the table in physical order, reading the BLOB values of the first 64
 * records, and walks it once in each index the index manager lists. OpenCursor gives each cursor
 * its own zeroed record buffer.
 */
#include "fuzz/temporary_stream_harness.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTTemporaryTableData.h"
#include "engine/tables/tests/dataset_blob_stream_double.h"

namespace kvt::fuzz {

namespace {

// Bytes of one BLOB value read at most (a hostile value may claim more).
constexpr std::int64_t kMaxValueRead = 1 << 20;

// A cursor of Session on Table, open, with its own record buffer.
struct OpenCursor {
  std::unique_ptr<TKVTLocalCursor> cursor;
  std::vector<std::byte> buffer;
  OpenCursor(TKVTLocalSession& Session, const std::u16string& Table,
             const std::u16string& Index = {}) {
    cursor.reset(static_cast<TKVTLocalCursor*>(Session.CreateCursor(Table, false).release()));
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // The size is read only after the open, from the cursor of the opened table.
    buffer.assign(static_cast<std::size_t>(cursor->FRecordBufferSize), std::byte{0});
    cursor->FCurrentRecordBuffer = buffer.data();
    if (!Index.empty()) cursor->SetIndexName(Index);
  }
};

void read_value(TKVTLocalCursor& c, std::int32_t Field) {
  test::DatasetBlobStream d(c, Field, bomRead);
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::int64_t done = 0;
  // Reads in 64 KiB chunks until a read returns nothing or an error, or 1 MiB is reached. The data
  // itself is discarded: the reads are what is exercised.
  while (done < kMaxValueRead) {
    const std::int64_t n = d.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    if (n <= 0) break;
    done += n;
  }
}

}  // namespace

std::unique_ptr<TKVTLocalSession> temporary_session() {
  auto s = std::make_unique<TKVTLocalSession>();
  s->FTemporary = true;
  s->SetConnected(true);
  return s;
}

std::vector<std::uint8_t> make_table_stream(TKVTLocalSession& Session, const SeedTable& Table) {
  TKVTFieldDefs f;
  auto add = [&](const char16_t* name, TKVTAdvancedFieldType type, std::int32_t size) {
    TKVTFieldDef* d = f.AddCreated();
    d->SetName(name);
    d->SetFieldDefDataType(type, size);
    return d;
  };
  add(u"ID", aftInteger, 0);
  add(u"NAME", aftString, 12);
  if (Table.blob) {
    TKVTFieldDef* b = add(u"DATA", aftBlob, 0);
    b->FBLOBBlockSize = 512;
    b->FBLOBCompressionAlgorithm = acaZLIB;
    b->FBLOBCompressionMode = 1;
  }
  TKVTIndexDefs ix;
  if (Table.index) {
    TKVTIndexDef* def = ix.AddCreated();
    def->SetName(u"IXNAME");
    def->SetColumnCount(1);
    def->GetIndexColumn(0).SetFieldName(u"NAME");
  }
  TKVTConstraintDefs cons;
  std::unique_ptr<TKVTLocalCursor> maker(
      static_cast<TKVTLocalCursor*>(Session.CreateCursor(u"T", false).release()));
  maker->CreateTable(f, ix, cons);
  OpenCursor open(Session, maker->FTableName);
  TKVTLocalCursor& c = *open.cursor;
  for (std::int32_t i = 0; i < Table.rows; ++i) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    TKVTVariant id, name;
    id.SetAsInt64(i);
    c.SetFieldValue(id, 0, false);
    // Distinct for the first 1000 rows, since 7919 and 1000 share no factor; for example, i = 3
    // gives 23757 % 1000 = 757, so "n757".
    name.SetAsString("n" + std::to_string((i * 7919) % 1000));
    c.SetFieldValue(name, 1, false);
    // Rows with i % 5 == 0 get no value written. For example, i = 7 writes 2 x 700 = 1400 bytes,
    // byte k being (7k) mod 256.
    if (Table.blob && i % 5 != 0) {
      test::DatasetBlobStream d(c, 2, bomWrite);
      std::vector<std::uint8_t> value(static_cast<std::size_t>(i % 5) * 700);
      for (std::size_t k = 0; k < value.size(); ++k) value[k] = static_cast<std::uint8_t>(k * i);
      d.Write(value.data(), static_cast<std::int64_t>(value.size()));
    }
    c.InternalPost(true);
    // InternalPost reports through FErrorCode, so each insert is checked here.
    if (c.FErrorCode != 0) RaiseKVTError(99000, u"seed insert failed");
  }
  TKVTMemoryStream out;
  c.FTableData->SaveTableToStream(out, acaNone, 0, 0, true);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(out.GetSize()));
  std::memcpy(bytes.data(), out.Buffer(), bytes.size());
  return bytes;
}

std::int64_t load_and_read(TKVTLocalSession& Session, const std::uint8_t* Bytes,
                           std::size_t Size) {
  TKVTMemoryStream in;
  // Empty input skips Write, so Bytes may be null when Size is 0.
  if (Size > 0) in.Write(Bytes, static_cast<std::int64_t>(Size));
  in.SetPosition(0);
  std::unique_ptr<TKVTLocalCursor> loader(
      static_cast<TKVTLocalCursor*>(Session.CreateCursor(u"T", false).release()));
  // A damaged stream may throw here; the exception leaves load_and_read uncaught.
  loader->LoadTableFromStream(in);
  // From here the table exists; the first cursor's close drops it.
  OpenCursor open(Session, loader->FTableName);
  TKVTLocalCursor& c = *open.cursor;
  const TKVTFieldDefs& defs = c.FTableData->FieldDefs();
  std::int64_t records = 0;
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    ++records;
    // Every record is still counted, so the return value covers the whole physical scan.
    if (records > 64) continue;  // values of the first records only
    for (std::int32_t f = 0; f < defs.Count(); ++f) {
      if (!IsBlobBaseFieldType(defs.GetDef(f)->FBaseFieldType)) continue;
      try {
        read_value(c, f);
      } catch (const Exception&) {
        // A damaged value is an engine error; the scan goes on.
      }
    }
  }
  // Names are copied first, so opening index cursors does not iterate the manager's live
  // definitions.
  std::vector<std::u16string> indexes;
  if (const TKVTIndexManager* m = c.FTableData->IndexManager()) {
    for (std::int32_t i = 0; i < m->FIndexDefs.Count(); ++i) {
      indexes.push_back(m->FIndexDefs.GetIndexDef(i)->Name());
    }
  }
  for (const std::u16string& name : indexes) {
    OpenCursor by_index(Session, loader->FTableName, name);
    TKVTLocalCursor& ic = *by_index.cursor;
    ic.InternalFirst();
    std::int64_t seen = 0;
    while (ic.GetRecordBuffer(grmNext) == grrOK && seen <= records) ++seen;
  }
  return records;
}

}  // namespace kvt::fuzz
