// Whole-database operations of the database component against plain file
// copies and SQLite, on disk files in the system's temporary folder, each
// side with its default durability.
//   BM_Backup/<kvt_plain|file_copy|sqlite_backup>  a database of
//       KVT_BENCH_BACKUP_MIB MiB (default 256; rows of a 4 KiB BLOB): a
//       backup without compression or cipher, blocks of 100 KiB; a plain
//       read/write copy of the same file with the same block size, synced;
//       SQLite's online backup (sqlite3_backup_step with -1) of a SQLite
//       database of the same rows. Bytes per second of the database.
//   BM_BackupZlib1/<backup|restore>  the same database backed up with zlib
//       level 1, and restored from that backup.
//   BM_Compact/<kvt|sqlite>  a table of bench_max_rows() rows (integer key
//       with an index, integer, double, varchar(30), date-time) with every
//       second row deleted: CompactDatabase against VACUUM, each on a fresh
//       copy of the same file.
//   BM_CopyDatabase/<kvt|sqlite>  the same file: CopyDatabase against
//       VACUUM INTO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_sqlite_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

// 100 KiB blocks, used both as the backup block size and as the plain copy's buffer, so both sides
// move blocks of the same size.
constexpr std::int32_t kBackupBlock = 102400;
constexpr std::size_t kBlobBytes = 4096;

std::string temp_path(const std::string& name) {
  return temp_db_path("database_maintenance_bench", name);
}

// Turns the requested MiB into a row count by dividing by the blob plus 200. With the default 256
// MiB, 268435456 / 4296 = 62484 rows. An unset variable means 256. A value atoll cannot read gives
// 0, and so 0 rows.
std::int64_t backup_rows() {
  if (smoke()) return 64;
  const char* mib = std::getenv("KVT_BENCH_BACKUP_MIB");
  const std::int64_t size = (mib != nullptr ? std::atoll(mib) : 256) << 20;
  return size / static_cast<std::int64_t>(kBlobBytes + 200);
}
std::int64_t table_rows() { return smoke() ? 2000 : bench_max_rows(); }

// Returns 0 when stat fails, so a missing file reports a size of 0.
std::int64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Copies From to To with read/write of `block` bytes and syncs To.
void plain_copy(const std::string& from, const std::string& to, std::size_t block) {
  // O_TRUNC lets the same target be overwritten on every run. Any failed open or read, and any
  // short write, aborts the process instead of retrying.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) std::abort();
  std::vector<char> buffer(block);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) std::abort();
    // A read of 0 bytes is end of file.
    if (n == 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
  }
  // fdatasync flushes the copy's data before returning, so the timed copy includes that flush.
  if (::fdatasync(out) != 0) std::abort();
  ::close(in);
  ::close(out);
}

// A BLOB of 4 KiB: half text of the row number, half pseudo-random bytes.
std::vector<std::uint8_t> blob_of(std::int64_t i) {
  // Deterministic per row, so both databases store identical bytes. The first half is runs of 16
  // equal letters that shift with the row number, and the second half comes from a xorshift seeded
  // by the row. For row 0 the seed is 1 instead of 0; a xorshift started at 0 would stay 0.
  std::vector<std::uint8_t> b(kBlobBytes);
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 1;
  for (std::size_t k = 0; k < b.size(); ++k) {
    if (k < b.size() / 2) {
      b[k] = static_cast<std::uint8_t>('a' + (i + static_cast<std::int64_t>(k / 16)) % 26);
    } else {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b[k] = static_cast<std::uint8_t>(x);
    }
  }
  return b;
}

// Pads with 'x' or truncates to exactly 20 characters. Row 5 gives "flight number 5" plus five
// x's; row 123456 already has 20 characters and stays unchanged.
std::string text_of(std::int64_t i) {
  std::string s = "flight number " + std::to_string(i);
  s.resize(20, 'x');
  return s;
}

// The component state and a database component named "B" on `path`.
struct KvtFiles {
  // Declared first, so it is constructed before session and db and destroyed after them.
  KVTMainScope main_;
  // table() and the tables it makes find this session by the name "Bench".
  TKVTSession& session = SessionList().OpenSession("Bench");
  TKVTDatabase* db = nullptr;  // owned by the session

  // The name "B" is how the tables from table() reach this database.
  explicit KvtFiles(const std::string& path) {
    db = new TKVTDatabase(&session);
    db->SetDatabaseName("B");
    db->SetDatabaseFileNameAnsi(path);
  }
  // Returns an unopened table that refers to this session and database by name; the caller owns
  // it.
  std::unique_ptr<TKVTTable> table(std::u16string_view name) const {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Bench");
    t->SetDatabaseName("B");
    t->SetTableName(name);
    return t;
  }
  // Creates the database with table `name` (`define` adds its fields and
  // indexes) and appends `rows` rows in one transaction, `fill` setting row
  // i's fields; `finish` then runs on the open table before the database
  // closes.
  void create_filled_table(std::u16string_view name, const std::function<void(TKVTTable&)>& define,
                           std::int64_t rows, const std::function<void(TKVTTable&, std::int64_t)>& fill,
                           const std::function<void(TKVTTable&)>& finish = nullptr) {
    // The database is created and opened, the table is defined, created and opened, and all rows
    // go in one commit. finish runs after that commit while the table is still open. The table is
    // released before Close so it closes before its database does.
    db->CreateDatabase();
    db->Open();
    auto t = table(name);
    define(*t);
    t->CreateTable();
    t->Open();
    db->StartTransaction();
    for (std::int64_t i = 0; i < rows; ++i) {
      t->Append();
      fill(*t, i);
      t->Post();
    }
    db->Commit();
    if (finish) finish(*t);
    t.reset();
    db->Close();
  }
};

// Builds, once per process, the BLOB database of both sides.
struct BackupFiles {
  std::string kvt = temp_path("backup.kvt");
  std::string sqlite = temp_path("backup.sqlite");
  // Files left from earlier runs are removed first. The KvtFiles here is a temporary destroyed at
  // the end of its statement, so the kvt component is gone before the SQLite file is built from
  // the same rows.
  BackupFiles() {
    remove_db_files(kvt);
    remove_db_files(sqlite);
    const std::int64_t rows = backup_rows();
    KvtFiles(kvt).create_filled_table(
        u"B",
        [](TKVTTable& t) {
          t.GetFieldDefs().Add(u"K", ftInteger);
          t.GetFieldDefs().Add(u"DATA", ftBlob);
        },
        rows,
        [](TKVTTable& t, std::int64_t i) {
          t.FieldByName(u"K").SetAsInteger(static_cast<std::int32_t>(i));
          t.FieldByName(u"DATA").SetAsBytes(blob_of(i));
        });
    SqliteConnection s(sqlite.c_str());
    s.exec("CREATE TABLE b (k INTEGER, data BLOB)");
    s.prepare_insert("INSERT INTO b VALUES (?, ?)");
    s.exec("BEGIN");
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::vector<std::uint8_t> b = blob_of(i);
      sqlite3_bind_int(s.ins, 1, static_cast<int>(i));
      // SQLITE_TRANSIENT makes SQLite take its own copy of the blob, which goes out of scope each
      // iteration.
      sqlite3_bind_blob(s.ins, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      s.insert_row();
    }
    s.exec("COMMIT");
  }
  ~BackupFiles() {
    remove_db_files(kvt);
    remove_db_files(sqlite);
  }
};
// Built on first use by a backup benchmark, so runs that skip those benchmarks never build the 256
// MiB files. The files are removed when the static is destroyed at exit.
const BackupFiles& backup_files() {
  static const BackupFiles files;
  return files;
}

// Builds, once per process, the half-deleted table of both sides.
struct TableFiles {
  std::string kvt = temp_path("half.kvt");
  std::string sqlite = temp_path("half.sqlite");
  TableFiles() {
    remove_db_files(kvt);
    remove_db_files(sqlite);
    const std::int64_t rows = table_rows();
    {
      KvtFiles f(kvt);
      f.create_filled_table(
          u"T",
          [](TKVTTable& t) {
            t.GetFieldDefs().Add(u"K", ftInteger);
            t.GetFieldDefs().Add(u"N", ftInteger);
            t.GetFieldDefs().Add(u"X", ftFloat);
            t.GetFieldDefs().Add(u"NAME", ftString, 30);
            t.GetFieldDefs().Add(u"D", ftDateTime);
            t.GetIndexDefs().Add(u"IX_K", u"K", 0);
          },
          rows,
          [](TKVTTable& t, std::int64_t i) {
            t.FieldByName(u"K").SetAsInteger(static_cast<std::int32_t>(i));
            t.FieldByName(u"N").SetAsInteger(static_cast<std::int32_t>(i * 7));
            t.FieldByName(u"X").SetAsFloat(static_cast<double>(i) * 0.5);
            t.FieldByName(u"NAME").SetAsString(text_of(i));
            // Each row is 1/1440 of a day later than the one before it, so row 1440 is exactly one
            // day after row 0. SQLite gets the same number as a REAL.
            t.FieldByName(u"D").SetAsDateTime(TDateTime(45000.0 + static_cast<double>(i) / 1440.0));
          },
          [&f](TKVTTable& t) {
            // Every second row goes.
            f.db->StartTransaction();
            t.First();
            // Delete and Next alternate. Eof is checked again after each Delete, so Next is never
            // called past the last row.
            while (!t.Eof()) {
              t.Delete();
              if (!t.Eof()) t.Next();
            }
            f.db->Commit();
          });
    }
    SqliteConnection s(sqlite.c_str());
    s.exec("CREATE TABLE t (k INTEGER, n INTEGER, x REAL, name VARCHAR(30), d REAL)");
    s.exec("CREATE INDEX ix_k ON t (k)");
    s.prepare_insert("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    s.exec("BEGIN");
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::string name = text_of(i);
      sqlite3_bind_int(s.ins, 1, static_cast<int>(i));
      sqlite3_bind_int(s.ins, 2, static_cast<int>(i * 7));
      sqlite3_bind_double(s.ins, 3, static_cast<double>(i) * 0.5);
      sqlite3_bind_text(s.ins, 4, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(s.ins, 5, 45000.0 + static_cast<double>(i) / 1440.0);
      s.insert_row();
    }
    s.exec("COMMIT");
    // This delete runs outside BEGIN, so it commits on its own. It removes the even keys, half of
    // the rows, before VACUUM is measured.
    s.exec("DELETE FROM t WHERE k % 2 = 0");
  }
  ~TableFiles() {
    remove_db_files(kvt);
    remove_db_files(sqlite);
  }
};
const TableFiles& table_files() {
  static const TableFiles files;
  return files;
}

// One component is opened on the source for all iterations, and each run backs up to the same
// target. Bytes are counted from the source file's size, so all three backup variants report the
// same amount of data.
void BM_Backup_kvt(benchmark::State& state) {
  const BackupFiles& files = backup_files();
  KvtFiles f(files.kvt);
  f.db->BackupParams().BlockSize = kBackupBlock;
  const std::string target = temp_path("plain.kvtb");
  for (auto _ : state) f.db->Backup(target, u"");
  state.SetBytesProcessed(state.iterations() * file_size(files.kvt));
  remove_db_files(target);
}
void BM_Backup_file_copy(benchmark::State& state) {
  const BackupFiles& files = backup_files();
  const std::string target = temp_path("copy.kvt");
  for (auto _ : state) plain_copy(files.kvt, target, kBackupBlock);
  state.SetBytesProcessed(state.iterations() * file_size(files.kvt));
  remove_db_files(target);
}
// Only removing the old target is paused. Opening both connections, the one-step backup of all
// pages (-1) and closing are timed. Anything other than SQLITE_DONE aborts.
void BM_Backup_sqlite(benchmark::State& state) {
  const BackupFiles& files = backup_files();
  const std::string target = temp_path("backup_copy.sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    remove_db_files(target);
    state.ResumeTiming();
    sqlite3* source = nullptr;
    sqlite3* dest = nullptr;
    sqlite3_open(files.sqlite.c_str(), &source);
    sqlite3_open(target.c_str(), &dest);
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", source, "main");
    if (b == nullptr || sqlite3_backup_step(b, -1) != SQLITE_DONE) std::abort();
    sqlite3_backup_finish(b);
    sqlite3_close(dest);
    sqlite3_close(source);
  }
  state.SetBytesProcessed(state.iterations() * file_size(files.sqlite));
  remove_db_files(target);
}

void BM_BackupZlib1_backup(benchmark::State& state) {
  const BackupFiles& files = backup_files();
  KvtFiles f(files.kvt);
  f.db->BackupParams().BlockSize = kBackupBlock;
  f.db->BackupParams().CompressionAlgorithm = TCompressionAlgorithm::caZLIB;
  f.db->BackupParams().CompressionMode = 1;
  const std::string target = temp_path("zlib.kvtb");
  // The ratio is the backup size over the database size after the last run; 0.4 would mean the
  // backup takes 40% of the file.
  for (auto _ : state) f.db->Backup(target, u"");
  state.SetBytesProcessed(state.iterations() * file_size(files.kvt));
  state.counters["backup_to_database"] =
      static_cast<double>(file_size(target)) / static_cast<double>(file_size(files.kvt));
  remove_db_files(target);
}
// The backup is made once, untimed, in an inner scope, so its component ends before the restoring
// component is created. Throughput is counted from the restored file's size.
void BM_BackupZlib1_restore(benchmark::State& state) {
  const BackupFiles& files = backup_files();
  const std::string restored = temp_path("restored.kvt");
  const std::string backup = temp_path("zlib_restore.kvtb");
  {
    KvtFiles f(files.kvt);
    f.db->BackupParams().BlockSize = kBackupBlock;
    f.db->BackupParams().CompressionAlgorithm = TCompressionAlgorithm::caZLIB;
    f.db->BackupParams().CompressionMode = 1;
    f.db->Backup(backup, u"");
  }
  KvtFiles f(restored);
  for (auto _ : state) f.db->Restore(backup, u"");
  state.SetBytesProcessed(state.iterations() * file_size(restored));
  remove_db_files(backup);
  remove_db_files(restored);
}

// A fresh copy of `master` at `work` before each timed run.
template <typename Run>
void on_fresh_copy(benchmark::State& state, const std::string& master, const std::string& work,
                   Run run) {
  // Only the timed run is measured; removing the old work file and copying the master in 1 MiB
  // blocks are paused. Items are the surviving half of the rows. The size ratio compares the last
  // result with the master, so 0.55 means the operation left 55% of the original size.
  for (auto _ : state) {
    state.PauseTiming();
    remove_db_files(work);
    plain_copy(master, work, 1 << 20);
    state.ResumeTiming();
    run();
  }
  state.SetItemsProcessed(state.iterations() * (table_rows() / 2));
  state.counters["size_ratio"] =
      static_cast<double>(file_size(work)) / static_cast<double>(file_size(master));
  remove_db_files(work);
}

void BM_Compact_kvt(benchmark::State& state) {
  // TableFiles builds its own KvtFiles, with its own KVTMainScope and session "Bench", so it must
  // be built and gone before f is created.
  const TableFiles& files = table_files();  // built before this run's component
  const std::string work = temp_path("compact.kvt");
  KvtFiles f(work);
  on_fresh_copy(state, files.kvt, work, [&] { f.db->CompactDatabase(); });
}
void BM_Compact_sqlite(benchmark::State& state) {
  const std::string work = temp_path("vacuum.sqlite");
  on_fresh_copy(state, table_files().sqlite, work, [&] {
    // The connection is opened and closed inside the timed region of every run.
    SqliteConnection s(work.c_str());
    s.exec("VACUUM");
  });
}

void BM_CopyDatabase_kvt(benchmark::State& state) {
  const std::string target = temp_path("copied.kvt");
  const TableFiles& files = table_files();  // built before this run's component
  KvtFiles f(files.kvt);
  for (auto _ : state) {
    state.PauseTiming();
    remove_db_files(target);
    state.ResumeTiming();
    // Copies straight from the shared master file, and a false return aborts. The old target is
    // removed, untimed, before every run.
    if (!f.db->CopyDatabase(target, u"")) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * (table_rows() / 2));
  remove_db_files(target);
}
void BM_CopyDatabase_sqlite(benchmark::State& state) {
  const std::string target = temp_path("vacuum_into.sqlite");
  // VACUUM INTO fails when its target exists and is not empty, which is why the loop removes the
  // target before each run.
  const std::string sql = "VACUUM INTO '" + target + "'";
  for (auto _ : state) {
    state.PauseTiming();
    remove_db_files(target);
    state.ResumeTiming();
    SqliteConnection s(table_files().sqlite.c_str());
    s.exec(sql.c_str());
  }
  state.SetItemsProcessed(state.iterations() * (table_rows() / 2));
  remove_db_files(target);
}

int iterations() { return smoke() ? 1 : 3; }

}  // namespace

// The iteration counts are fixed (3, or 1 in smoke mode) instead of being chosen by the library.
BENCHMARK(BM_Backup_kvt)->Name("BM_Backup/kvt_plain")->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK(BM_Backup_file_copy)->Name("BM_Backup/file_copy")->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK(BM_Backup_sqlite)->Name("BM_Backup/sqlite_backup")->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK(BM_BackupZlib1_backup)->Name("BM_BackupZlib1/backup")->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK(BM_BackupZlib1_restore)->Name("BM_BackupZlib1/restore")->Unit(benchmark::kMillisecond)->Iterations(iterations());
// The compaction and copy benchmarks run one iteration each, whatever the mode.
BENCHMARK(BM_Compact_kvt)->Name("BM_Compact/kvt")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Compact_sqlite)->Name("BM_Compact/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopyDatabase_kvt)->Name("BM_CopyDatabase/kvt")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopyDatabase_sqlite)->Name("BM_CopyDatabase/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);

// Supplies main, which initialises the library and runs every benchmark registered above.
BENCHMARK_MAIN();
