// Foreign keys on a disk database through a local session and cursors,
// against SQLite (PRAGMA foreign_keys = ON) on the same schema in the same
// run; files in the system's temporary folder. Schema: P (ID primary key,
// NAME) and C (ID primary key, PID referencing P, NAME), optionally an
// index on C.PID. Our database is opened exclusively, as the program opens
// its files. Durability: ours SyncMode::Off, SQLite synchronous=OFF,
// journal_mode=DELETE.
//   BM_FKChildInsert/txn/{kvt,sqlite}          10,000 child inserts, each
//       checked against 1,000 parents, in one transaction; per row. Ours
//       runs them as one insert loop (foreign_key_cursor_scope): the checks
//       share their cursor on P, as SQLite's prepared statement keeps its.
//   BM_FKChildInsert/autocommit/{kvt,sqlite}   the same, one change per
//       insert (ours writes each through; SQLite commits each).
//   BM_FKCascadeDelete/{indexed,unindexed}/rows:R/{kvt,sqlite}   one
//       statement deletes R parents with ON DELETE CASCADE, each with 5
//       children; per parent. Without an index on C.PID each parent's
//       action scans every child: quadratic in both engines.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_tables_util.h"
#include "bench/bench_util.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/tables/foreign_key_cursor_scope.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

// Setup gives child i the parent i % parents, so each parent ends with exactly this many children;
// at 250 parents that is 1,250 children.
constexpr std::int64_t kChildrenPerParent = 5;

// Child i references parent i % parent_rows(), so every PID names an existing parent: 10,000
// children over 1,000 parents is 10 each.
std::int64_t child_rows() { return smoke() ? 200 : 10000; }
std::int64_t parent_rows() { return smoke() ? 20 : 1000; }

std::string temp_path(const std::string& name) { return temp_db_path("foreign_keys_bench", name); }

// Writes into the cursor's current record buffer by field index; each call builds its own variant,
// so no type set for one field carries over to another.
void set_int(TKVTLocalCursor& c, std::int32_t field, std::int64_t v) {
  TKVTVariant value;
  value.SetAsInt64(v);
  c.SetFieldValue(value, field, false);
}
void set_text(TKVTLocalCursor& c, std::int32_t field, const std::string& v) {
  TKVTVariant value;
  value.SetAsString(v);
  c.SetFieldValue(value, field, false);
}

// Builds an empty database with P and C, then keeps one open cursor on each; both cursors draw
// their record buffers from the shared buffers vector.
struct KvtDb {
  KvtDb(const std::string& path, bool index_children) : path_(path) {
    // Files left from an earlier run go first, so every instance starts from a new, empty
    // database.
    remove_db_files(path_);
    exclusive_session(path_)->CreateDatabase();
    // The session that created the file is a temporary already gone by this line, so this
    // exclusive session can open the file.
    s = exclusive_session(path_);
    s->SetConnected(true);
    sync_off(*s);
    {
      TKVTFieldDefs f;
      add_field(f, u"ID", aftInteger, 0);
      add_field(f, u"NAME", aftString, 20);
      TKVTIndexDefs ix;
      TKVTIndexDef* pk = add_index(ix, u"PK_P", u"ID");
      // Both flags at 255 make ID the unique primary key, and AddKeyConstraintForIndexDef turns
      // that index into the table's key constraint.
      pk->FUnique = pk->FPrimary = 255;
      TKVTConstraintDefs cons;
      AddKeyConstraintForIndexDef(*pk, cons);
      s->CreateCursor(u"P", false)->CreateTable(f, ix, cons);
    }
    {
      TKVTFieldDefs f;
      add_field(f, u"ID", aftInteger, 0);
      add_field(f, u"PID", aftInteger, 0);
      add_field(f, u"NAME", aftString, 20);
      TKVTIndexDefs ix;
      TKVTIndexDef* pk = add_index(ix, u"PK_C", u"ID");
      pk->FUnique = pk->FPrimary = 255;
      // Without IX_C_PID the cascade for each parent scans every child, which makes the unindexed
      // delete cases quadratic.
      if (index_children) add_index(ix, u"IX_C_PID", u"PID");
      TKVTConstraintDefs cons;
      AddKeyConstraintForIndexDef(*pk, cons);
      TKVTConstraintDefForeignKey* fk = cons.AddFK();
      fk->SetName(u"FK_C");
      fk->FReferencedTableName = u"P";
      // Deleting a parent removes its children; PID is the only referencing column.
      fk->FDeleteAction = cfkaCascade;
      fk->Columns.push_back({u"PID", 0});
      s->CreateCursor(u"C", false)->CreateTable(f, ix, cons);
    }
    // Opened only after both tables exist, since C's foreign key names P.
    parent = open(u"P");
    child = open(u"C");
  }
  // Cursors are released before the session that owns them, and the session before its files are
  // removed.
  ~KvtDb() {
    parent.reset();
    child.reset();
    s.reset();
    remove_db_files(path_);
  }
  std::unique_ptr<TKVTLocalCursor> open(const char16_t* table) {
    std::unique_ptr<TKVTLocalCursor> c(
        static_cast<TKVTLocalCursor*>(s->CreateCursor(table, false).release()));
    open_with_buffer(*c, buffers);
    return c;
  }
  void insert_parent(std::int64_t i) {
    TKVTLocalCursor& c = *parent;
    // Resets the buffer to a new record; fields then go in by index (0 ID, 1 NAME), and a nonzero
    // FErrorCode after the post aborts the run rather than timing a failed insert.
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    set_int(c, 0, i);
    set_text(c, 1, "parent " + std::to_string(i));
    c.InternalPost(true);
    if (c.FErrorCode != 0) std::abort();
  }
  // The post checks PID against P; a PID with no parent would leave FErrorCode set and abort the
  // run.
  void insert_child(std::int64_t i, std::int64_t pid) {
    TKVTLocalCursor& c = *child;
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    set_int(c, 0, i);
    set_int(c, 1, pid);
    set_text(c, 2, "child " + std::to_string(i));
    c.InternalPost(true);
    if (c.FErrorCode != 0) std::abort();
  }
  // Part of the timed step: after the delete on P, reading C from its first row must find nothing,
  // because a row still there means the cascade left a child.
  void delete_parents() {
    parent->DeleteVisibleRecords();
    child->InternalFirst();
    if (child->GetRecordBuffer(grmNext) == grrOK) std::abort();  // every child went
  }
  void begin() { s->StartTransaction(); }
  void commit() { s->Commit(false); }
  // One insert loop: the checks of its rows share their cursor on P.
  static std::unique_ptr<foreign_key_cursor_scope> insert_loop() {
    return std::make_unique<foreign_key_cursor_scope>();
  }

  std::string path_;
  std::unique_ptr<TKVTLocalSession> s;
  std::vector<std::vector<std::byte>> buffers;
  std::unique_ptr<TKVTLocalCursor> parent, child;
};

struct SqliteDb {
  SqliteDb(const std::string& path, bool index_children) : path_(path) {
    remove_db_files(path_);
    sqlite3_open(path_.c_str(), &db);
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA journal_mode=DELETE");
    exec("PRAGMA foreign_keys=ON");
    exec("CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT)");
    exec("CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p ON DELETE CASCADE,"
         " name TEXT)");
    if (index_children) exec("CREATE INDEX ix_c_pid ON c(pid)");
    sqlite3_prepare_v2(db, "INSERT INTO p VALUES(?, ?)", -1, &ins_p, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO c VALUES(?, ?, ?)", -1, &ins_c, nullptr);
  }
  ~SqliteDb() {
    sqlite3_finalize(ins_p);
    sqlite3_finalize(ins_c);
    sqlite3_close(db);
    remove_db_files(path_);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void step(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
  }
  void insert_parent(std::int64_t i) {
    sqlite3_bind_int64(ins_p, 1, i);
    const std::string t = "parent " + std::to_string(i);
    sqlite3_bind_text(ins_p, 2, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    step(ins_p);
  }
  void insert_child(std::int64_t i, std::int64_t pid) {
    sqlite3_bind_int64(ins_c, 1, i);
    sqlite3_bind_int64(ins_c, 2, pid);
    const std::string t = "child " + std::to_string(i);
    sqlite3_bind_text(ins_c, 3, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    step(ins_c);
  }
  void delete_parents() { exec("DELETE FROM p"); }
  void begin() { exec("BEGIN"); }
  void commit() { exec("COMMIT"); }
  // A placeholder return value so child_insert compiles the same way for both engines.
  static int insert_loop() { return 0; }  // the prepared statement is the loop's

  std::string path_;
  sqlite3* db = nullptr;
  sqlite3_stmt* ins_p = nullptr;
  sqlite3_stmt* ins_c = nullptr;
};

// A fresh database with parent_rows() parents, made untimed.
template <typename Db>
std::unique_ptr<Db> with_parents(const std::string& path, bool indexed, std::int64_t parents) {
  // Parents 0 to parents-1 go in through one transaction, so the setup cost stays small and
  // outside the timing.
  auto db = std::make_unique<Db>(path, indexed);
  db->begin();
  for (std::int64_t i = 0; i < parents; ++i) db->insert_parent(i);
  db->commit();
  return db;
}

template <typename Db>
void child_insert(benchmark::State& state, const std::string& path, bool in_transaction) {
  const std::int64_t n = child_rows();
  // The first lambda builds a fresh database untimed; only the second is timed. The child-insert
  // cases always pass false for indexed, so C.PID has no index here.
  time_on_fresh(
      state, [&] { return with_parents<Db>(path, false, parent_rows()); },
      [&](Db& db) {
        if (in_transaction) db.begin();
        // The loop scope lives only through the inner for and is destroyed before commit; the
        // autocommit branch runs with no scope, so each insert does its own checks.
        if (in_transaction) {
          [[maybe_unused]] const auto loop = Db::insert_loop();
          for (std::int64_t i = 0; i < n; ++i) db.insert_child(i, i % parent_rows());
        } else {
          for (std::int64_t i = 0; i < n; ++i) db.insert_child(i, i % parent_rows());
        }
        if (in_transaction) db.commit();
      });
  state.SetItemsProcessed(state.iterations() * n);
}

template <typename Db>
void cascade_delete(benchmark::State& state, const std::string& path, bool indexed) {
  // Smoke runs use 20 parents whatever row count was registered.
  const std::int64_t parents = smoke() ? 20 : state.range(0);
  time_on_fresh(
      state,
      [&] {
        auto db = with_parents<Db>(path, indexed, parents);
        db->begin();
        // Setup builds parents times five children inside one transaction, so the timed delete
        // removes exactly that many children.
        for (std::int64_t i = 0; i < parents * kChildrenPerParent; ++i) {
          db->insert_child(i, i % parents);
        }
        db->commit();
        return db;
      },
      [](Db& db) { db.delete_parents(); });
  state.SetItemsProcessed(state.iterations() * parents);
}

void BM_FKChildInsert_txn_kvt(benchmark::State& state) {
  child_insert<KvtDb>(state, temp_path("insert_txn.db"), true);
}
void BM_FKChildInsert_txn_sqlite(benchmark::State& state) {
  child_insert<SqliteDb>(state, temp_path("insert_txn.sqlite"), true);
}
void BM_FKChildInsert_autocommit_kvt(benchmark::State& state) {
  child_insert<KvtDb>(state, temp_path("insert_auto.db"), false);
}
void BM_FKChildInsert_autocommit_sqlite(benchmark::State& state) {
  child_insert<SqliteDb>(state, temp_path("insert_auto.sqlite"), false);
}
void BM_FKCascadeDelete_indexed_kvt(benchmark::State& state) {
  cascade_delete<KvtDb>(state, temp_path("cascade_ix.db"), true);
}
void BM_FKCascadeDelete_indexed_sqlite(benchmark::State& state) {
  cascade_delete<SqliteDb>(state, temp_path("cascade_ix.sqlite"), true);
}
void BM_FKCascadeDelete_unindexed_kvt(benchmark::State& state) {
  cascade_delete<KvtDb>(state, temp_path("cascade.db"), false);
}
void BM_FKCascadeDelete_unindexed_sqlite(benchmark::State& state) {
  cascade_delete<SqliteDb>(state, temp_path("cascade.sqlite"), false);
}

// Registration happens at run time because the cascade names carry their row counts; every case
// runs a fixed 3 iterations, or 1 in smoke runs.
void register_all() {
  const int iterations = smoke() ? 1 : 3;
  const auto plain = [&](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(iterations);
  };
  plain("BM_FKChildInsert/txn/kvt", BM_FKChildInsert_txn_kvt);
  plain("BM_FKChildInsert/txn/sqlite", BM_FKChildInsert_txn_sqlite);
  plain("BM_FKChildInsert/autocommit/kvt", BM_FKChildInsert_autocommit_kvt);
  plain("BM_FKChildInsert/autocommit/sqlite", BM_FKChildInsert_autocommit_sqlite);
  const auto sized = [&](const char* kind, const char* peer, void (*fn)(benchmark::State&)) {
    // Smoke registers only the 20-row size, which matches the 20 parents cascade_delete uses in
    // smoke mode.
    for (const std::int64_t r : smoke() ? std::vector<std::int64_t>{20}
                                        : std::vector<std::int64_t>{250, 500, 1000}) {
      const std::string name = std::string("BM_FKCascadeDelete/") + kind +
                               "/rows:" + std::to_string(r) + "/" + peer;
      benchmark::RegisterBenchmark(name.c_str(), fn)
          ->Arg(r)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(iterations);
    }
  };
  sized("indexed", "kvt", BM_FKCascadeDelete_indexed_kvt);
  sized("indexed", "sqlite", BM_FKCascadeDelete_indexed_sqlite);
  sized("unindexed", "kvt", BM_FKCascadeDelete_unindexed_kvt);
  sized("unindexed", "sqlite", BM_FKCascadeDelete_unindexed_sqlite);
}

}  // namespace

// The benchmarks are registered before Initialize parses the command line, so flags such as a name
// filter apply to all of them.
int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
