// SELECT statements through the query component against SQLite on the same
// rows in the same run, both in memory. Each side prepares its statement
// once and, per iteration, runs it and reads every row and column to the
// end; every run checks its row count.
//
// Tables (R rows in T, R / 10 in U): T(ID, K indexed, N = K without an
// index, G10 = ID % 10, G1K = ID % 1000, G100K = ID % 100000, V double,
// NAME 20 characters, unique); K = ID * 7919 mod 1000003, so K is unique
// and a range of width w holds about w * R / 1000003 rows. U(ID, K
// indexed, M = K without an index) holds the K values of T's first R / 10
// rows, so each U row joins one T row.
//
// Workloads (name/<kvt|sqlite>/rows:R; R = 100,000 and 1,000,000, and
// 10,000 too for the full scan, DISTINCT, UNION, TOP 10 and TOP 20;
// times per row of T):
//   FullScan                            SELECT * FROM T, every row
//   Filter1pct/index, Filter1pct/scan   WHERE K (N) BETWEEN 0 AND 10000
//   Filter1pct/index_range              WHERE K >= 0 AND K <= 10000
//   OrderBy/index, OrderBy/sort         ORDER BY K (N), every row
//   Top10OrderBy                        TOP 10 / LIMIT 10 ORDER BY N
//   Top10OrderBy/text|distinct|expression  the same over NAME, with
//                                       DISTINCT (G1K, G10) by G1K DESC,
//                                       and by N * 2 - G10
//   Top20OrderBy/index_asc|index_desc   TOP 20 ORDER BY K (K DESC): the
//                                       ascending index read either way
//   GroupBy/groups10|1K|100K            GROUP BY G.. with COUNT(*), SUM(V)
//   Join/index_one_side                 T JOIN U ON T.N = U.K
//   Join/no_index                       T JOIN U ON T.N = U.M
//   LeftJoin                            T LEFT JOIN U ON T.N = U.K
//   FullJoin                            T FULL OUTER JOIN U ON T.N = U.K
//   Distinct                            SELECT DISTINCT NAME
//   Union                               SELECT K UNION SELECT N
//   CommaJoin15                         15 tables C1..C15 of 10 rows in a
//                                       FROM list whose WHERE equalities
//                                       (Ck.ID = Ck+1.ID) do not follow it
// The growth of the cost per row from one size to the next (tools/bench)
// shows whether a path is worse than n log n. The counter allocs_per_row
// is the heap allocations of the timed loop per row the statement returns
// (for TOP, GROUP BY and the joins too: per result row, not per row of T).
//
// KVT_BENCH_SMOKE (set by CTest) runs each workload once on 400 rows;
// KVT_BENCH_MAX_ROWS caps the sizes (100000 skips the million-row runs);
// KVT_BENCH_PLAIN_PLANS runs our side with the faster plans turned off
// (the plans before them, for a before-and-after comparison).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_alloc_count.h"
#include "bench/bench_sql_util.h"
#include "bench/bench_sqlite_util.h"
#include "bench/bench_util.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/query/KVTQuery.h"
#include "engine/sql/plan_choices.h"
#include "platform/core/utf.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

constexpr std::int64_t kModulus = 1000003;
constexpr int kCommaTables = 15;
constexpr std::int64_t kCommaRows = 10;  // rows of each table Ck (ID 0..9)
std::int64_t k_of(std::int64_t i) { return (i * 7919) % kModulus; }

// The rows of T whose K lies in [0, 10000].
std::int64_t filtered_rows(std::int64_t rows) {
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < rows; ++i) n += k_of(i) <= 10000 ? 1 : 0;
  return n;
}

struct Workload {
  const char* name;
  const char* ours;
  const char* sqlite;  // nullptr: the same text
  std::int64_t (*expected)(std::int64_t rows);
  bool small_too;  // also at 10,000 rows
};

const Workload kWorkloads[] = {
    {"FullScan", "SELECT * FROM T", nullptr, [](std::int64_t r) { return r; }, true},
    {"Filter1pct/index", "SELECT ID, K, NAME FROM T WHERE K BETWEEN 0 AND 10000", nullptr,
     filtered_rows, false},
    {"Filter1pct/scan", "SELECT ID, N, NAME FROM T WHERE N BETWEEN 0 AND 10000", nullptr,
     filtered_rows, false},
    {"Filter1pct/index_range", "SELECT ID, K, NAME FROM T WHERE K >= 0 AND K <= 10000", nullptr,
     filtered_rows, false},
    {"OrderBy/index", "SELECT ID, K FROM T ORDER BY K", nullptr,
     [](std::int64_t r) { return r; }, false},
    {"OrderBy/sort", "SELECT ID, N FROM T ORDER BY N", nullptr,
     [](std::int64_t r) { return r; }, false},
    {"Top10OrderBy", "SELECT TOP 10 ID, N FROM T ORDER BY N",
     "SELECT ID, N FROM T ORDER BY N LIMIT 10", [](std::int64_t r) { return std::min<std::int64_t>(r, 10); },
     true},
    {"Top10OrderBy/text", "SELECT TOP 10 ID, NAME FROM T ORDER BY NAME",
     "SELECT ID, NAME FROM T ORDER BY NAME LIMIT 10",
     [](std::int64_t r) { return std::min<std::int64_t>(r, 10); }, true},
    {"Top10OrderBy/distinct", "SELECT DISTINCT TOP 10 G1K, G10 FROM T ORDER BY G1K DESC",
     "SELECT DISTINCT G1K, G10 FROM T ORDER BY G1K DESC LIMIT 10",
     [](std::int64_t r) { return std::min<std::int64_t>(r, 10); }, true},
    {"Top10OrderBy/expression", "SELECT TOP 10 ID, N * 2 - G10 AS E FROM T ORDER BY E",
     "SELECT ID, N * 2 - G10 AS E FROM T ORDER BY E LIMIT 10",
     [](std::int64_t r) { return std::min<std::int64_t>(r, 10); }, true},
    {"Top20OrderBy/index_asc", "SELECT TOP 20 ID, K FROM T ORDER BY K",
     "SELECT ID, K FROM T ORDER BY K LIMIT 20",
     [](std::int64_t r) { return std::min<std::int64_t>(r, 20); }, true},
    {"Top20OrderBy/index_desc", "SELECT TOP 20 ID, K FROM T ORDER BY K DESC",
     "SELECT ID, K FROM T ORDER BY K DESC LIMIT 20",
     [](std::int64_t r) { return std::min<std::int64_t>(r, 20); }, true},
    {"GroupBy/groups10", "SELECT G10, COUNT(*), SUM(V) FROM T GROUP BY G10", nullptr,
     [](std::int64_t r) { return std::min<std::int64_t>(r, 10); }, false},
    {"GroupBy/groups1K", "SELECT G1K, COUNT(*), SUM(V) FROM T GROUP BY G1K", nullptr,
     [](std::int64_t r) { return std::min<std::int64_t>(r, 1000); }, false},
    {"GroupBy/groups100K", "SELECT G100K, COUNT(*), SUM(V) FROM T GROUP BY G100K", nullptr,
     [](std::int64_t r) { return std::min<std::int64_t>(r, 100000); }, false},
    {"Join/index_one_side", "SELECT T.ID, U.ID FROM T JOIN U ON T.N = U.K", nullptr,
     [](std::int64_t r) { return r / 10; }, false},
    {"Join/no_index", "SELECT T.ID, U.ID FROM T JOIN U ON T.N = U.M", nullptr,
     [](std::int64_t r) { return r / 10; }, false},
    {"LeftJoin", "SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.N = U.K", nullptr,
     [](std::int64_t r) { return r; }, false},
    {"FullJoin", "SELECT T.ID, U.ID FROM T FULL OUTER JOIN U ON T.N = U.K", nullptr,
     [](std::int64_t r) { return r; }, false},
    {"Distinct", "SELECT DISTINCT NAME FROM T", nullptr, [](std::int64_t r) { return r; }, true},
    {"Union", "SELECT K FROM T UNION SELECT N FROM T", nullptr, [](std::int64_t r) { return r; },
     true},
    {"CommaJoin15",
     "SELECT C1.ID, C15.ID FROM C1, C3, C5, C2, C4, C7, C9, C11, C6, C8, C10, C13, C15, C12, C14 "
     "WHERE C1.ID = C2.ID AND C2.ID = C3.ID AND C3.ID = C4.ID AND C4.ID = C5.ID AND "
     "C5.ID = C6.ID AND C6.ID = C7.ID AND C7.ID = C8.ID AND C8.ID = C9.ID AND C9.ID = C10.ID AND "
     "C10.ID = C11.ID AND C11.ID = C12.ID AND C12.ID = C13.ID AND C13.ID = C14.ID AND "
     "C14.ID = C15.ID",
     nullptr, [](std::int64_t) -> std::int64_t { return kCommaRows; }, false},
};

// --- our side: the in-memory database "Q" of session "Bench" ------------------------------

std::unique_ptr<KVTMainScope>& main_scope() {
  static std::unique_ptr<KVTMainScope> scope;
  return scope;
}

std::unique_ptr<TKVTTable> bench_table(const char16_t* name) {
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName("Bench");
  t->SetInMemory(true);
  t->SetDatabaseName("Q");
  t->SetTableName(name);
  return t;
}

// Builds T and U of `rows` rows in a fresh database "Q" (the process-wide
// state is started again, so the previous size's rows are gone).
void build_ours(std::int64_t rows) {
  main_scope().reset();
  main_scope() = std::make_unique<KVTMainScope>();
  TKVTSession& session = SessionList().OpenSession("Bench");
  auto* db = new TKVTDatabase(&session);
  db->SetDatabaseName("Q");
  db->SetInMemory(true);
  db->CreateDatabase();
  db->Open();
  auto t = bench_table(u"T");
  for (const char16_t* c : {u"ID", u"K", u"N", u"G10", u"G1K", u"G100K"}) {
    t->GetFieldDefs().Add(c, ftInteger);
  }
  t->GetFieldDefs().Add(u"V", ftFloat);
  t->GetFieldDefs().Add(u"NAME", ftWideString, 20);
  t->CreateTable();
  t->AddIndex(u"T_K", u"K", 0);
  t->Open();
  for (std::int64_t i = 0; i < rows; ++i) {
    t->Append();
    const auto k = static_cast<std::int32_t>(k_of(i));
    t->FieldByName(u"ID").SetAsInteger(static_cast<std::int32_t>(i));
    t->FieldByName(u"K").SetAsInteger(k);
    t->FieldByName(u"N").SetAsInteger(k);
    t->FieldByName(u"G10").SetAsInteger(static_cast<std::int32_t>(i % 10));
    t->FieldByName(u"G1K").SetAsInteger(static_cast<std::int32_t>(i % 1000));
    t->FieldByName(u"G100K").SetAsInteger(static_cast<std::int32_t>(i % 100000));
    t->FieldByName(u"V").SetAsFloat(static_cast<double>(i) * 0.5);
    t->FieldByName(u"NAME").SetAsWideString(row_name(i));
    t->Post();
  }
  t->Close();
  auto u = bench_table(u"U");
  for (const char16_t* c : {u"ID", u"K", u"M"}) u->GetFieldDefs().Add(c, ftInteger);
  u->CreateTable();
  u->AddIndex(u"U_K", u"K", 0);
  u->Open();
  for (std::int64_t i = 0; i < rows / 10; ++i) {
    u->Append();
    const auto k = static_cast<std::int32_t>(k_of(i));
    u->FieldByName(u"ID").SetAsInteger(static_cast<std::int32_t>(i));
    u->FieldByName(u"K").SetAsInteger(k);
    u->FieldByName(u"M").SetAsInteger(k);
    u->Post();
  }
  u->Close();
  for (int k = 1; k <= kCommaTables; ++k) {
    const std::u16string name = u"C" + utf8_to_utf16(std::to_string(k));
    auto c = bench_table(name.c_str());
    c->GetFieldDefs().Add(u"ID", ftInteger);
    c->CreateTable();
    c->Open();
    for (std::int64_t i = 0; i < kCommaRows; ++i) {
      c->Append();
      c->FieldByName(u"ID").SetAsInteger(static_cast<std::int32_t>(i));
      c->Post();
    }
    c->Close();
  }
}

void build_sqlite(SqliteConnection& c, std::int64_t rows) {
  c.exec("CREATE TABLE T (ID INTEGER, K INTEGER, N INTEGER, G10 INTEGER, G1K INTEGER, "
         "G100K INTEGER, V REAL, NAME TEXT)");
  c.exec("CREATE INDEX T_K ON T (K)");
  c.exec("CREATE TABLE U (ID INTEGER, K INTEGER, M INTEGER)");
  c.exec("CREATE INDEX U_K ON U (K)");
  c.exec("BEGIN");
  c.prepare_insert("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::string name = utf16_to_utf8(row_name(i));
    sqlite3_bind_int64(c.ins, 1, i);
    sqlite3_bind_int64(c.ins, 2, k_of(i));
    sqlite3_bind_int64(c.ins, 3, k_of(i));
    sqlite3_bind_int64(c.ins, 4, i % 10);
    sqlite3_bind_int64(c.ins, 5, i % 1000);
    sqlite3_bind_int64(c.ins, 6, i % 100000);
    sqlite3_bind_double(c.ins, 7, static_cast<double>(i) * 0.5);
    sqlite3_bind_text(c.ins, 8, name.c_str(), -1, SQLITE_TRANSIENT);
    c.insert_row();
  }
  sqlite3_finalize(c.ins);
  c.ins = nullptr;
  c.prepare_insert("INSERT INTO U VALUES (?, ?, ?)");
  for (std::int64_t i = 0; i < rows / 10; ++i) {
    sqlite3_bind_int64(c.ins, 1, i);
    sqlite3_bind_int64(c.ins, 2, k_of(i));
    sqlite3_bind_int64(c.ins, 3, k_of(i));
    c.insert_row();
  }
  for (int k = 1; k <= kCommaTables; ++k) {
    const std::string name = "C" + std::to_string(k);
    c.exec(("CREATE TABLE " + name + " (ID INTEGER)").c_str());
    for (std::int64_t i = 0; i < kCommaRows; ++i)
      c.exec(("INSERT INTO " + name + " VALUES (" + std::to_string(i) + ")").c_str());
  }
  c.exec("COMMIT");
  c.exec("ANALYZE");
}

// The tables of the size asked last, kept until another size is asked
// (the workloads are registered size by size).
std::int64_t& ours_rows() {
  static std::int64_t rows = -1;
  return rows;
}
std::unique_ptr<SqliteConnection>& sqlite_side(std::int64_t rows) {
  static std::unique_ptr<SqliteConnection> c;
  static std::int64_t built = -1;
  if (built != rows) {
    c.reset();
    c = std::make_unique<SqliteConnection>(":memory:");
    build_sqlite(*c, rows);
    built = rows;
  }
  return c;
}

void run_ours(benchmark::State& state, const Workload& w, std::int64_t rows) {
  if (ours_rows() != rows) {
    build_ours(rows);
    ours_rows() = rows;
  }
  const std::int64_t expected = w.expected(rows);
  try {
    TKVTQuery q;
    q.SetSessionName("Bench");
    q.SetInMemory(true);
    q.SetDatabaseName("Q");
    q.SQL().SetText(utf8_to_utf16(w.ours));
    q.Prepare();
    TKVTVariant v;
    const std::int64_t allocs_before = allocs_so_far();
    for (auto _ : state) {
      q.Open();
      std::int64_t n = 0;
      for (q.First(); !q.Eof(); q.Next(), ++n) {
        for (std::int32_t i = 0; i < q.FieldCount(); ++i) q.GetFieldValue(v, i, false, false);
      }
      q.Close();
      if (n != expected) {
        state.SkipWithError(("wrong row count " + std::to_string(n)).c_str());
        break;
      }
    }
    set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * expected);
    q.UnPrepare();
  } catch (const Exception& e) {
    state.SkipWithError(utf16_to_utf8(e.message()).c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void run_sqlite(benchmark::State& state, const Workload& w, std::int64_t rows) {
  SqliteConnection& c = *sqlite_side(rows);
  const std::int64_t expected = w.expected(rows);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(c.db, w.sqlite != nullptr ? w.sqlite : w.ours, -1, &st, nullptr) !=
      SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(c.db));
    return;
  }
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state) {
    std::int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        benchmark::DoNotOptimize(sqlite3_column_type(st, i) == SQLITE_TEXT
                                     ? static_cast<const void*>(sqlite3_column_text(st, i))
                                     : nullptr);
        benchmark::DoNotOptimize(sqlite3_column_int64(st, i));
      }
      ++n;
    }
    sqlite3_reset(st);
    if (n != expected) {
      state.SkipWithError(("wrong row count " + std::to_string(n)).c_str());
      break;
    }
  }
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * expected);
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * rows);
}

void register_all() {
  std::vector<std::int64_t> sizes;
  for (const std::int64_t r : {10000, 100000, 1000000}) {
    if (r <= bench_max_rows()) sizes.push_back(r);
  }
  if (smoke()) sizes.resize(std::min<std::size_t>(sizes.size(), 1));
  for (const std::int64_t size : sizes) {
    const std::int64_t rows = sql_rows_for(size);
    for (const Workload& w : kWorkloads) {
      if (size == 10000 && !w.small_too && !smoke()) continue;
      for (const bool ours : {true, false}) {
        const std::string name = std::string(w.name) + (ours ? "/kvt" : "/sqlite") + "/rows:" +
                                 std::to_string(size);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&w, rows, ours](benchmark::State& state) {
                                       if (ours) {
                                         run_ours(state, w, rows);
                                       } else {
                                         run_sqlite(state, w, rows);
                                       }
                                     })
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("KVT_BENCH_PLAIN_PLANS") != nullptr) {
    kvt::sql::plan_choices().ReverseIndexOrder = false;
    kvt::sql::plan_choices().ConnectedJoinOrder = false;
    kvt::sql::plan_choices().HashGrouping = false;
    kvt::sql::plan_choices().HashInSet = false;
    kvt::sql::plan_choices().CorrelatedKeyProbe = false;
    kvt::sql::plan_choices().MemorySort = false;
    kvt::sql::plan_choices().HashJoin = false;
    kvt::sql::plan_choices().HashDistinct = false;
    kvt::sql::plan_choices().JoinIndexRange = false;
    kvt::sql::plan_choices().TopWindowSort = false;
    kvt::sql::plan_choices().HashSetMembership = false;
    kvt::sql::plan_choices().IndexedSideHash = false;
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  main_scope().reset();
  return 0;
}
