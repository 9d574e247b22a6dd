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
#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/storage/tests/laid_out_table.h"
#include "engine/storage/tests/new_disk_database.h"
#include "fuzz/seed_tool.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;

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
// catalogue entry; its rows vary with their number.
class SeedTable : public test::LaidOutTable {
 public:
  using LaidOutTable::LaidOutTable;

  // Row n: the key n, NULLs and value sizes varying with n; BLOBs of every
  // eighth row are longer than a page (a chain), the others short items.
  TKVTRecordID add(std::int32_t n) {
    std::vector<std::byte> rb = buffer();
    for (std::int32_t f = 0; f < defs().Count(); ++f) {
      const TKVTFieldDef& def = *defs().GetDef(f);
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
          if (!null) {
            const std::int32_t size = n % 8 == 0 ? page_manager().PageSize() + 40 : 8 + n % 20;
            set_blob(rb, def, static_cast<std::size_t>(size),
                     static_cast<std::uint8_t>('0' + n % 10));
          }
          break;
        default:
          break;
      }
      SetFieldNull(rb.data(), f, null);
    }
    return insert(rb);
  }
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
  SeedTable flights(*pm, u"Flights",
                    {{u"I", bftSignedInt32, 0},
                     {u"V", bftVarchar, 12},
                     {u"B", bftBlob, 0},
                     {u"W", bftWideVarchar, 6}},
                    100);
  fill(flights, seed, seed.flights);
  SeedTable notes(*pm, u"Notes",
                  {{u"I", bftSignedInt32, 0}, {u"B", bftBlob, 0}, {u"C", bftChar, big}}, 101);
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
    fuzz::report_seed(path, problem, failures);
  }
  return fuzz::finish_seed_check(failures, "fuzz_database_seeds", dir, std::size(kSeeds),
                                 "database seeds clean");
}

}  // namespace
}  // namespace kvt

int main(int argc, char** argv) {
  return kvt::fuzz::seed_tool_main(argc, argv, kvt::write_seeds, kvt::check_seeds);
}
