// The seeds of the database fuzz targets that are whole databases: small
// pages, few rows, every structure the targets walk. `write DIR` builds
// them into DIR/<target>/; `check DIR` opens the ones in DIR/<target>/ and
// fails unless the database verifier finds each clean and as deep as it was
// built (tables, rows, index entries), so a format change that leaves a
// seed unreadable shows up in the tests rather than as a shallow fuzz run.
//
// A table seed holds two tables laid out as the disk table data lays them
// out (tables list, metadata, most-updated-data and lock files, page map):
//   Flights  I Int32 (indexed; two B-tree levels on 128-byte pages), V varchar,
//            B BLOB (small items and page chains), W wide varchar (zlib)
//   Notes    I Int32 (indexed), B BLOB, C char longer than a page (every
//            row spans a row page and continuation pages)
// with a few rows deleted, so the row pages have free slots.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/table_managers.h"
#include "engine/schema/tests/schema_test_doubles.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/storage/KVTDiskStoredFunctionManager.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTSessionsFile.h"
#include "engine/storage/KVTTableListFile.h"
#include "engine/storage/KVTTableLockFile.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/storage/tests/fake_stored_function_catalogue.h"
#include "engine/storage/tests/new_disk_database.h"
#include "engine/storage/tests/storage_table_double.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kSession = 1;

// One seed: where it goes, how it is built and what the verifier must
// find in it.
struct Seed {
  const char* target;
  const char* name;
  std::uint16_t page_size;
  std::int32_t flights;  // rows added to Flights (-1: no tables at all)
  std::int32_t notes;    // rows added to Notes
  std::int32_t deleted;  // rows 2, 4, ... deleted again from each table (as many as it has)
};

std::int32_t deleted_of(const Seed& seed, std::int32_t rows) {
  return std::min(seed.deleted, rows / 2);
}

constexpr Seed kSeeds[] = {
    {"database_tables", "tables_128", 128, 16, 3, 2},
    {"database_tables", "tables_512", 512, 8, 1, 1},
    {"database_tables", "new_database", 128, -1, 0, 0},
    {"database_open", "tables_128", 128, 6, 1, 1},
    {"database_open", "system_files", 512, -1, 0, 0},
};

// The open target's database behind other bytes (as appended to an
// executable): kStubSize bytes without the database signature, then the
// seed kStubbed of that target.
constexpr std::size_t kStubSize = 600;
constexpr const char* kStubbed = "system_files";

// A table of the seed with an index on its first field, its files and its
// catalogue entry; rows are added and deleted through the record manager
// and the index, and save() commits them with the table's files.
class SeedTable {
 public:
  struct Field {
    const char16_t* name;
    TKVTBaseFieldType type;
    std::int32_t size;
  };

  SeedTable(TKVTDiskPageManager& pm, std::int32_t table_id, std::u16string name,
            const std::vector<Field>& fields)
      : pm_(pm), name_(std::move(name)) {
    item_.TableID = table_id;
    table_ = std::make_unique<test::StorageTableDouble>(&pm_, item_.TableID, name_);
    TKVTFieldDefs& defs = table_->defs();
    for (const Field& f : fields) {
      TKVTFieldDef* def = defs.AddCreated();
      def->SetName(f.name);
      def->SetFieldDefDataType(f.type, f.size);
      if (f.type == bftWideVarchar) {
        def->FBLOBCompressionAlgorithm = acaZLIB;
        def->FBLOBCompressionMode = 1;
      }
    }
    defs.FEngineVersion = pm_.DBHeader().Version;
    defs.RecalcFieldOffsets();
    const TKVTFieldDef& last = *defs.GetDef(defs.Count() - 1);
    rm_ = std::make_unique<TKVTDiskRecordManager>(
        defs.GetMemoryRecordBufferSize(), last.FDiskOffset + last.FDiskDataSize, table_.get());
    table_->set_record_manager(rm_.get());
    TKVTIndexDef index_def;
    index_def.SetName(u"IX");
    index_def.SetColumnCount(1);
    index_def.GetIndexColumn(0).SetFieldName(fields[0].name);
    index_ = std::make_unique<TKVTBTreeIndex>(&manager_, table_.get());
    index_->OpenIndex(index_def);
    session_.FSessionID = kSession;
    cursor_.FSession = &session_;

    meta_ = std::make_unique<TKVTInternalDBFile>(&pm_, KVTPageTypeIDTableMetadata, item_.TableID,
                                                 false, false, &table_->cache());
    mud_ = std::make_unique<TKVTInternalDBFile>(&pm_, KVTPageTypeIDTableMostUpdated, item_.TableID,
                                                false, false, &table_->cache());
    pm_.BeginGroup();
    meta_->CreateFile(0, kSession, TKVTDBStateType::dbstTableMetaData, table_->TableState());
    mud_->CreateFile(0, kSession, TKVTDBStateType::dbstTableMostUpdatedData, table_->TableState());
    TKVTTableLockFile lock(&pm_, &table_->cache(), item_.TableID, 1000);
    item_.LockFilePageNo = lock.CreateFile(kSession, table_->TableState());
    pm_.EndGroup();
    item_.MetaDataFilePageNo = meta_->StartPageNo();
    item_.MostUpdatedDataFilePageNo = mud_->StartPageNo();
    save();
    TKVTTableListFile list(&pm_);
    list.OpenFile(test::tables_list_page(pm_));
    list.Load();
    TKVTTableState state;
    state.TableState = table_->TableState();
    list.CreateTable(item_, state, name_, u"");
    list.Save();
    list.SaveTableState(item_, state);
  }

  // Row n: the key n, NULLs and value sizes varying with n; BLOBs of every
  // third row are longer than a page (a chain), the others short items.
  TKVTRecordID add(std::int32_t n) {
    std::vector<std::byte> rb(static_cast<std::size_t>(rm_->RecordBufferSize()), std::byte{0});
    const TKVTFieldDefs& defs = table_->defs();
    for (std::int32_t f = 0; f < defs.Count(); ++f) {
      const TKVTFieldDef& def = *defs.GetDef(f);
      std::byte* at = rb.data() + def.FMemoryOffset;
      const bool null = f > 0 && n % 5 == f;  // the key (field 0) is never NULL
      switch (def.FBaseFieldType) {
        case bftSignedInt32:
          std::memcpy(at, &n, 4);
          break;
        case bftVarchar:
        case bftChar: {
          const std::int32_t length = std::min(n % 7 + 1, def.FMemoryDataSize - 1);
          for (std::int32_t i = 0; i < length; ++i) {
            at[i] = static_cast<std::byte>('a' + (n + i) % 26);
          }
          break;
        }
        case bftWideVarchar: {
          const std::int32_t length = std::min(n % 3 + 1, def.FMemoryDataSize / 2 - 1);
          for (std::int32_t i = 0; i < length; ++i) at[2 * i] = static_cast<std::byte>('A' + i);
          break;
        }
        case bftBlob:
          SetBLOBModified(false, rb.data(), def);
          if (!null) set_blob(rb, def, n % 8 == 0 ? pm_.PageSize() + 40 : 8 + n % 20, n);
          break;
        default:
          break;
      }
      SetFieldNull(rb.data(), f, null);
    }
    TKVTRecordID id;
    rm_->AddRecord(rb.data(), id, kSession);
    cursor_.FCurrentRecordBuffer = rb.data();
    cursor_.CurrentRecordID = id;
    index_->InsertRecord(cursor_);
    return id;
  }

  void remove(TKVTRecordID id) {
    std::vector<std::byte> rb(static_cast<std::size_t>(rm_->RecordBufferSize()), std::byte{0});
    TKVTNavigationInfo nav;
    nav.SessionID = kSession;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = rb.data();
    rm_->GetRecordBuffer(nav);
    cursor_.FCurrentRecordBuffer = rb.data();
    cursor_.CurrentRecordID = id;
    index_->DeleteRecord(cursor_);
    rm_->DeleteRecord(id, kSession);
  }

  // Rewrites the metadata (with the index's root) and the most-updated
  // data, then commits the session's changes in one write group.
  void save() {
    TKVTIndexDefs indexes;
    indexes.AddCreated()->Assign(*index_->IndexDef());
    TKVTConstraintDefs constraints;
    TKVTMemoryStream& ms = *meta_->DataStream();
    ms.SetSize(0);
    table_->defs().SaveToStream(ms);
    indexes.SaveToStream(ms);
    constraints.SaveToStream(ms);
    TKVTMemoryStream& us = *mud_->DataStream();
    us.SetSize(0);
    const std::int32_t sequences = 0;
    SaveDataToStream(&sequences, 4, us, 99002);
    rm_->SaveTablePFSMapToStream(us);
    meta_->WriteFile(kSession, TKVTDBStateType::dbstTableMetaData, table_->TableState());
    mud_->WriteFile(kSession, TKVTDBStateType::dbstTableMostUpdatedData, table_->TableState());
    table_->commit();
  }

 private:
  // A BLOB value of `size` bytes in the engine's memory block form (block
  // count, uncompressed size, bytes); the record manager takes the block.
  static void set_blob(std::vector<std::byte>& rb, const TKVTFieldDef& def, std::int32_t size,
                       std::int32_t n) {
    auto* block = static_cast<std::byte*>(EngineMemoryManager().GetMem(12 + std::int64_t{size}));
    const std::int32_t blocks = 1;
    const std::int64_t uncompressed = size;
    std::memcpy(block, &blocks, 4);
    std::memcpy(block + 4, &uncompressed, 8);
    std::memset(block + 12, '0' + n % 10, static_cast<std::size_t>(size));
    set_blob_block_address(block, rb.data(), def);
    SetBLOBModified(true, rb.data(), def);
  }

  TKVTDiskPageManager& pm_;
  std::u16string name_;
  TKVTTableListItem item_;
  std::unique_ptr<test::StorageTableDouble> table_;
  std::unique_ptr<TKVTDiskRecordManager> rm_;
  TKVTBaseIndexManager manager_{nullptr};
  std::unique_ptr<TKVTBTreeIndex> index_;
  test::TestSession session_;
  test::TestCursor cursor_;
  std::unique_ptr<TKVTInternalDBFile> meta_;
  std::unique_ptr<TKVTInternalDBFile> mud_;
};

void fill(SeedTable& table, const Seed& seed, std::int32_t rows) {
  std::vector<TKVTRecordID> ids;
  for (std::int32_t n = 1; n <= rows; ++n) ids.push_back(table.add(n));
  for (std::int32_t k = 0; k < deleted_of(seed, rows); ++k)
    table.remove(ids[static_cast<std::size_t>(2 * k + 1)]);
  table.save();
}

void build(const Seed& seed, const std::string& path) {
  auto pm = test::new_disk_database(path, seed.page_size, 4);
  if (seed.flights < 0) return;
  const std::int32_t big = seed.page_size + 40;
  SeedTable flights(*pm, 100, u"Flights",
                    {{u"I", bftSignedInt32, 0},
                     {u"V", bftVarchar, 12},
                     {u"B", bftBlob, 0},
                     {u"W", bftWideVarchar, 6}});
  fill(flights, seed, seed.flights);
  SeedTable notes(*pm, 101, u"Notes",
                  {{u"I", bftSignedInt32, 0}, {u"B", bftBlob, 0}, {u"C", bftChar, big}});
  fill(notes, seed, seed.notes);
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

int write_seeds(const fs::path& dir) {
  for (const Seed& seed : kSeeds) {
    fs::create_directories(dir / seed.target);
    const std::string path = (dir / seed.target / seed.name).string();
    fs::remove(path);
    build(seed, path);
    std::printf("%s: %ju bytes\n", path.c_str(), static_cast<std::uintmax_t>(fs::file_size(path)));
  }
  const fs::path open_dir = dir / "database_open";
  std::vector<std::uint8_t> bytes(kStubSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::vector<std::uint8_t> db = read_bytes((open_dir / kStubbed).string());
  bytes.insert(bytes.end(), db.begin(), db.end());
  write_bytes((open_dir / "behind_executable").string(), bytes);
  return 0;
}

// Opens one seed read only and verifies it; a message when it falls short.
std::string check_seed(const Seed& seed, const std::string& path) {
  if (!fs::exists(path)) return "missing";
  TKVTDiskPageManager pm(TKVTLockParams{});
  bool read_only = true;
  pm.OpenDatabase(path, {}, read_only, true, true);
  const test::VerifierReport r = test::VerifyDatabase(pm);
  if (!r.clean()) return "not clean:\n" + r.text();
  const std::int32_t tables = seed.flights < 0 ? 0 : 2;
  std::int64_t rows = 0;
  if (seed.flights >= 0) {
    rows = seed.flights - deleted_of(seed, seed.flights);
    rows += seed.notes - deleted_of(seed, seed.notes);
  }
  if (r.tables != tables || r.rows != rows || (tables > 0 && r.index_entries == 0)) {
    return "holds " + std::to_string(r.tables) + " tables, " + std::to_string(r.rows) + " rows, " +
           std::to_string(r.index_entries) + " index entries; built with " +
           std::to_string(tables) + " tables, " + std::to_string(rows) + " rows and indexes";
  }
  return {};
}

int check_seeds(const fs::path& dir) {
  int failures = 0;
  for (const Seed& seed : kSeeds) {
    const std::string path = (dir / seed.target / seed.name).string();
    std::string problem;
    try {
      problem = check_seed(seed, path);
    } catch (const Exception& e) {
      problem = std::string("cannot open: ") + e.what();
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
      ++failures;
    }
  }
  if (failures > 0) {
    std::fprintf(stderr, "rebuild the seeds with: fuzz_database_seeds write %s\n",
                 dir.string().c_str());
    return 1;
  }
  std::printf("%zu database seeds clean\n", std::size(kSeeds));
  return 0;
}

}  // namespace
}  // namespace kvt

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: %s write|check CORPUS_DIR\n", argv[0]);
    return 2;
  }
  try {
    return std::strcmp(argv[1], "write") == 0 ? kvt::write_seeds(argv[2])
                                              : kvt::check_seeds(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
