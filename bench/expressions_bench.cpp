// The expression library beside SQLite (in-memory, C API) in the same run:
// predicates evaluated over record buffers, and parsing.
//
// Table t(A INTEGER, B INTEGER, C DOUBLE, S VARCHAR(30), D DATETIME); every
// column NULL in about 10 % of the rows; values from a fixed seed (see
// make_rows). Ours keeps each row as a record buffer of a cursor of the
// table's definition (the schema tests' in-memory TestCursor), with no
// table behind it, so a predicate here is the evaluator alone; SQLite holds the same rows in
// an in-memory table, D as 'YYYY-MM-DD HH:MM:SS' text. SQLite's LIKE is made
// case-sensitive, as ours is.
//
// Predicate workloads (per row; rows:R the table size, 100,000):
//   <id>/<what>/kvt_buffer/rows:R  one parsed filter pointed at each record
//       buffer in turn (AssignCursorBuffer, then GetResult)
//   <id>/<what>/sqlite/rows:R      SELECT count(*) FROM t WHERE <the same>
// Both sides' counts are compared once at setup and on every run; a
// mismatch stops the workload with an error (and the program exits with 1),
// so both always do equal work.
// B0 is the scan baseline: ours a trivial predicate, SQLite's count(*)
// without a WHERE.
//
// Aggregate workloads (B2, B6; per row): see the section "Aggregates over
// every row"; B5 (CASE and COALESCE) is a predicate row.
//
// Parse workloads:
//   B9/filters/<side>           10,000 generated filters of about 200
//       characters each (per filter): ours ParseForFilter, SQLite
//       sqlite3_prepare_v2 of SELECT count(*) FROM t WHERE <filter>
//   B9/literal/<side>/chars:N   S = '<N characters>' (per character), at
//       1 Mi and 10 Mi characters: the time per character should not grow
//
// The predicate and aggregate workloads report allocs_per_row: the heap
// allocations of the timed loop per row of the table read.
//
// tools/bench_ratios.py pairs each kvt_* name with the sqlite name that
// differs only in that part. To add a predicate, add a row to kPredicates;
// a workload of another shape gets a section of its own over table().
// KVT_BENCH_SMOKE (set by CTest) runs each workload once on 1,000 rows,
// 100 filters and a 64 KiB literal.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_alloc_count.h"
#include "bench/bench_util.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/tests/schema_test_doubles.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::int64_t rows_for(std::int64_t requested) { return smoke() ? 1000 : requested; }

std::u16string widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// Stops a workload whose two sides disagree or cannot run; the program then
// exits with 1, so the smoke run fails too.
bool failed = false;
void fail(benchmark::State& state, const std::string& why) {
  failed = true;
  state.SkipWithError(why.c_str());
}

// ============================================================================
// The shared fixture: the rows, ours as record buffers, SQLite's table.
// ============================================================================

struct Row {
  std::optional<std::int32_t> a, b;
  std::optional<double> c;
  std::optional<std::string> s;
  std::optional<double> d;  // days since 1899-12-30, with the time as the fraction
};

// A: 0..999; B: 0..999; C: [0, 1); S: 5 to 30 letters of "abcxyz" (so
// '%abc%' matches some rows), a few of them "abc" in some letter case and a
// few with "xyz" from the second letter; D: 2015-2024 at whole seconds.
// Never an empty text (ours reads one as NULL).
std::vector<Row> make_rows(std::int64_t n) {
  std::mt19937_64 rng(20261213);
  auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<std::uint64_t>(k)); };
  auto null = [&] { return pick(10) == 0; };
  std::vector<Row> rows(static_cast<std::size_t>(n));
  for (Row& r : rows) {
    if (!null()) r.a = pick(1000);
    if (!null()) r.b = pick(1000);
    if (!null()) r.c = static_cast<double>(pick(1 << 20)) / (1 << 20);
    if (!null()) {
      std::string s;
      const int kind = pick(50);
      if (kind == 0) {
        static const char* const kAbc[] = {"abc", "ABC", "aBc", "Abc"};
        s = kAbc[pick(4)];
      } else {
        const int length = 5 + pick(26);
        for (int i = 0; i < length; ++i) s += "abcxyz"[pick(6)];
        if (kind == 1) s.replace(1, 3, "xyz");
      }
      r.s = std::move(s);
    }
    // 2015-01-01 is day 42005.
    if (!null()) r.d = 42005 + pick(3653) + static_cast<double>(pick(86400)) / 86400;
  }
  return rows;
}

// 'YYYY-MM-DD HH:MM:SS' of a day count from 1899-12-30 (days from civil, inverted).
std::string datetime_text(double days) {
  const auto whole = static_cast<std::int64_t>(days);
  const auto secs = static_cast<std::int64_t>((days - static_cast<double>(whole)) * 86400 + 0.5);
  std::int64_t z = whole - 25569 + 719468;  // 1970-01-01 is day 25569
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return text;
}

// The rows on both sides. Built once per size and shared by every workload.
class Table {
 public:
  explicit Table(std::int64_t n) {
    const std::vector<Row> rows = make_rows(n);
    build_ours(rows);
    build_sqlite(rows);
  }
  ~Table() { sqlite3_close(db_); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Ours: a cursor of the table's definition and one record buffer per row.
  test::TestCursor& cursor() { return cursor_; }
  const std::vector<std::byte*>& buffers() const { return buffers_; }
  sqlite3* db() const { return db_; }

 private:
  void build_ours(const std::vector<Row>& rows) {
    TKVTFieldDefs defs;
    const struct {
      const char16_t* name;
      TKVTAdvancedFieldType type;
      std::int32_t size;
    } columns[] = {{u"A", aftInteger, 0},
                   {u"B", aftInteger, 0},
                   {u"C", aftDouble, 0},
                   {u"S", aftString, 30},
                   {u"D", aftDateTime, 0}};
    for (const auto& col : columns) {
      TKVTFieldDef* def = defs.AddCreated();
      def->SetName(col.name);
      def->SetFieldDefDataType(col.type, col.size);
    }
    cursor_.FTableName = std::u16string(1, u'T');
    cursor_.init_fields(defs);
    const auto size = static_cast<std::size_t>(cursor_.FRecordBufferSize);
    records_.assign(size * rows.size(), std::byte{0});
    TKVTVariant v;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::byte* p = records_.data() + i * size;
      buffers_.push_back(p);
      for (std::int32_t f = 0; f < cursor_.FFieldDefs.Count(); ++f) SetFieldNull(p, f, true);
      auto set_int = [&](const std::optional<std::int32_t>& x, std::int32_t f) {
        if (!x) return;
        v.Clear(bftSignedInt32);
        v.SetAsInteger(*x);
        cursor_.SetFieldValue(v, f, true, p);
      };
      set_int(r.a, 0);
      set_int(r.b, 1);
      if (r.c) {
        v.Clear(bftDouble);
        v.SetAsDouble(*r.c);
        cursor_.SetFieldValue(v, 2, true, p);
      }
      if (r.s) {
        v.Clear(bftVarchar);
        v.SetAsString(*r.s);
        cursor_.SetFieldValue(v, 3, true, p);
      }
      if (r.d) {
        v.Clear(bftDateTime);
        v.SetAsTDateTime(*r.d);
        cursor_.SetFieldValue(v, 4, true, p);
      }
    }
  }

  void build_sqlite(const std::vector<Row>& rows) {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) std::abort();
    exec("PRAGMA case_sensitive_like = ON");
    exec("CREATE TABLE t(a INTEGER, b INTEGER, c DOUBLE, s VARCHAR(30), d DATETIME)");
    exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &ins, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    for (const Row& r : rows) {
      for (int k = 1; k <= 5; ++k) sqlite3_bind_null(ins, k);
      if (r.a) sqlite3_bind_int(ins, 1, *r.a);
      if (r.b) sqlite3_bind_int(ins, 2, *r.b);
      if (r.c) sqlite3_bind_double(ins, 3, *r.c);
      if (r.s) sqlite3_bind_text(ins, 4, r.s->c_str(), static_cast<int>(r.s->size()), SQLITE_TRANSIENT);
      if (r.d) {
        const std::string d = datetime_text(*r.d);
        sqlite3_bind_text(ins, 5, d.c_str(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
      }
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  test::TestCursor cursor_;
  std::vector<std::byte> records_;
  std::vector<std::byte*> buffers_;
  sqlite3* db_ = nullptr;
};

Table& table(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<Table>> tables;
  auto& slot = tables[rows];
  if (!slot) slot = std::make_unique<Table>(rows);
  return *slot;
}

// A statement of the table's database; an error names SQLite's message.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &q_, nullptr) != SQLITE_OK) {
      error_ = std::string("SQLite: ") + sqlite3_errmsg(db);
    }
  }
  ~Statement() { sqlite3_finalize(q_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  const std::string& error() const { return error_; }
  // The first column of the one row a count gives. Kept out of line, as
  // Filter::count is, so that callgrind can count the instructions of the
  // counting alone (--toggle-collect='*::count*').
  [[gnu::noinline]] std::int64_t count() {
    std::int64_t n = -1;
    if (sqlite3_step(q_) == SQLITE_ROW) n = sqlite3_column_int64(q_, 0);
    sqlite3_reset(q_);
    return n;
  }

 private:
  sqlite3_stmt* q_ = nullptr;
  std::string error_;
};

// One filter of ours parsed over the table's cursor; error() is the parse
// error's message.
class Filter {
 public:
  Filter(Table& t, std::u16string_view text) {
    try {
      expr_.ParseForFilter(&t.cursor(), text, false, false);
    } catch (const std::exception& e) {
      error_ = std::string("ours: ") + e.what();
    }
  }
  const std::string& error() const { return error_; }
  // Rows of buffers for which the filter holds (unknown counts as false).
  [[gnu::noinline]] std::int64_t count(const std::vector<std::byte*>& buffers) {
    std::int64_t n = 0;
    for (std::byte* b : buffers) {
      expr_.AssignCursorBuffer(b);
      n += expr_.GetResult() ? 1 : 0;
    }
    return n;
  }

 private:
  TKVTExpression expr_{nullptr, nullptr};
  std::string error_;
};

enum class Peer { kvt, sqlite };

// ============================================================================
// Predicates over every row (B0, B1, B3, B4; B1's over buffers is B8).
// ============================================================================

struct Predicate {
  const char* id;
  const char* what;
  const char16_t* ours;
  const char* sqlite;  // the WHERE condition; nullptr for none
};

const Predicate kPredicates[] = {
    {"B0", "scan", u"1 = 1", nullptr},
    {"B1", "arith_and", u"A + B * 2 > 1000 AND C < 0.5", "a + b * 2 > 1000 AND c < 0.5"},
    {"B3", "like_contains", u"S LIKE '%abc%'", "s LIKE '%abc%'"},
    {"B4", "upper_or_substring", u"UPPER(S) = 'ABC' OR SUBSTRING(S FROM 2 FOR 3) = 'xyz'",
     "upper(s) = 'ABC' OR substr(s, 2, 3) = 'xyz'"},
    {"B7", "date_parts", u"YEAR(D) = 2020 AND MONTH(D) IN (1, 2, 3)",
     "CAST(strftime('%Y', d) AS INTEGER) = 2020 AND CAST(strftime('%m', d) AS INTEGER) IN (1, 2, 3)"},
    // An empty text is NULL here, so COALESCE(S, '') <> '' is S IS NOT NULL.
    {"B5", "case_coalesce", u"CASE WHEN A > 5 THEN B ELSE 0 END > 3 AND COALESCE(S, '') <> ''",
     "CASE WHEN a > 5 THEN b ELSE 0 END > 3 AND s IS NOT NULL"},
};

std::string count_sql(const Predicate& p) {
  std::string sql = "SELECT count(*) FROM t";
  if (p.sqlite != nullptr) sql += std::string(" WHERE ") + p.sqlite;
  return sql;
}

// The count both sides agree on for p over rows, or the error that says
// why there is none (computed once per predicate and size).
struct Agreed {
  std::int64_t count = -1;
  std::string error;
};
const Agreed& agreed_count(const Predicate& p, std::int64_t rows) {
  static std::map<std::pair<const Predicate*, std::int64_t>, Agreed> known;
  const auto key = std::make_pair(&p, rows);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  Agreed& a = known[key];
  Table& t = table(rows);
  Filter ours(t, p.ours);
  Statement peer(t.db(), count_sql(p));
  if (!ours.error().empty() || !peer.error().empty()) {
    a.error = ours.error() + peer.error();
    return a;
  }
  const std::int64_t n = ours.count(t.buffers());
  const std::int64_t m = peer.count();
  if (n != m) {
    a.error = "counts differ: ours " + std::to_string(n) + ", SQLite " + std::to_string(m);
  } else {
    a.count = n;
  }
  return a;
}

void PredicateScan(benchmark::State& state, Peer peer, const Predicate* p) {
  const std::int64_t rows = rows_for(state.range(0));
  const Agreed& agreed = agreed_count(*p, rows);
  if (agreed.count < 0) {
    fail(state, agreed.error);
    return;
  }
  Table& t = table(rows);
  std::optional<Filter> ours;
  std::optional<Statement> theirs;
  if (peer == Peer::kvt) {
    ours.emplace(t, p->ours);
  } else {
    theirs.emplace(t.db(), count_sql(*p));
  }
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state) {
    const std::int64_t n = ours ? ours->count(t.buffers()) : theirs->count();
    if (n != agreed.count) {
      fail(state, "the count changed between runs");
      break;
    }
  }
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * rows);
  state.counters["matches"] = static_cast<double>(agreed.count);
  state.SetItemsProcessed(state.iterations() * rows);
}

void register_predicates() {
  for (const Predicate& p : kPredicates) {
    for (const Peer peer : {Peer::kvt, Peer::sqlite}) {
      const std::string name = std::string(p.id) + "/" + p.what + "/" +
                               (peer == Peer::kvt ? "kvt_buffer" : "sqlite");
      auto* b = benchmark::RegisterBenchmark(name.c_str(), PredicateScan, peer, &p);
      b->Unit(benchmark::kMillisecond)
          ->ArgName("rows")
          ->Arg(100000);
      if (smoke()) b->Iterations(1);
    }
  }
}

// ============================================================================
// Aggregates over every row (B2, B6).
// ============================================================================

// Ours: each select item its own parsed expression, driven as the grouping
// operator drives it (Init, then per row AssignCursorBuffer and Accumulate,
// then GetValue). SQLite: the SELECT, every result row read.
//   B2/aggregates                SUM(A), AVG(C), MIN(S), MAX(S), COUNT(B)
//   B6/count_distinct            COUNT(DISTINCT MOD(A, 100)), COUNT(DISTINCT S)
//   B6/group_by_count_distinct   COUNT(DISTINCT S) per group of A * 1000 + B
//       (tens of thousands of groups, NULL keys one group): ours groups the
//       row numbers by the key's value in a plain hash map, then runs one
//       Init / Accumulate / GetValue pass per group
// Both sides' results (a checksum over the groups for B6's GROUP BY) are
// compared once at setup and on every run.

struct Aggregate {
  const char* id;
  const char* what;
  std::vector<const char16_t*> ours;  // the select items
  const char16_t* group_key;          // nullptr: one group of every row
  const char* sqlite;                 // the whole query
};

const Aggregate kAggregates[] = {
    {"B2", "aggregates", {u"SUM(A)", u"AVG(C)", u"MIN(S)", u"MAX(S)", u"COUNT(B)"}, nullptr,
     // Ours compares texts without case in MIN and MAX.
     "SELECT sum(a), avg(c), min(s COLLATE NOCASE), max(s COLLATE NOCASE), count(b) FROM t"},
    {"B6", "count_distinct", {u"COUNT(DISTINCT MOD(A, 100))", u"COUNT(DISTINCT S)"}, nullptr,
     "SELECT count(DISTINCT a % 100), count(DISTINCT s) FROM t"},
    {"B6", "group_by_count_distinct", {u"COUNT(DISTINCT S)"}, u"A * 1000 + B",
     "SELECT count(DISTINCT s) FROM t GROUP BY a * 1000 + b"},
};

// A checksum of result values: numbers by value, texts by length, NULL as
// -1, summed over items and groups.
double checksum_of(const TKVTVariant* v) {
  if (v == nullptr || v->IsNull()) return -1;
  if (v->IsStringDataType()) return static_cast<double>(v->AsString().size());
  return v->AsDouble();
}

class AggregateRun {
 public:
  AggregateRun(Table& t, const Aggregate& a) : t_(t) {
    try {
      for (const char16_t* text : a.ours) {
        auto& e = items_.emplace_back(std::make_unique<TKVTExpression>(nullptr, nullptr));
        e->ParseForFilter(&t.cursor(), text, false, false);
      }
      if (a.group_key != nullptr) {
        key_ = std::make_unique<TKVTExpression>(nullptr, nullptr);
        key_->ParseForFilter(&t.cursor(), a.group_key, false, false);
      }
    } catch (const std::exception& e) {
      error_ = std::string("ours: ") + e.what();
    }
  }
  const std::string& error() const { return error_; }

  [[gnu::noinline]] double run() {
    const std::vector<std::byte*>& buffers = t_.buffers();
    if (!key_) return group(buffers);
    // The grouping: row buffers per key value (NULL keys together).
    std::unordered_map<std::int64_t, std::vector<std::byte*>> groups;
    std::vector<std::byte*> null_group;
    for (std::byte* b : buffers) {
      key_->AssignCursorBuffer(b);
      const TKVTVariant* k = key_->GetValue(true);
      if (k == nullptr || k->IsNull()) {
        null_group.push_back(b);
      } else {
        groups[k->AsInt64()].push_back(b);
      }
    }
    double sum = null_group.empty() ? 0 : group(null_group);
    for (const auto& [key, members] : groups) sum += group(members);
    return sum;
  }

 private:
  double group(const std::vector<std::byte*>& rows) {
    for (auto& e : items_) e->Init();
    for (std::byte* b : rows) {
      for (auto& e : items_) {
        e->AssignCursorBuffer(b);
        e->Accumulate(1);
      }
    }
    double sum = 0;
    for (auto& e : items_) sum += checksum_of(e->GetValue(true));
    return sum;
  }

  Table& t_;
  std::vector<std::unique_ptr<TKVTExpression>> items_;
  std::unique_ptr<TKVTExpression> key_;
  std::string error_;
};

// SQLite's checksum of the same query, over every row and column.
double sqlite_checksum(sqlite3* db, const char* sql, std::string& error) {
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) {
    error = std::string("SQLite: ") + sqlite3_errmsg(db);
    return 0;
  }
  double sum = 0;
  while (sqlite3_step(q) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(q); ++i) {
      switch (sqlite3_column_type(q, i)) {
        case SQLITE_NULL: sum += -1; break;
        case SQLITE_TEXT: sum += sqlite3_column_bytes(q, i); break;
        default: sum += sqlite3_column_double(q, i); break;
      }
    }
  }
  sqlite3_finalize(q);
  return sum;
}

// Checksums agree when equal to 1e-9 relative (AVG of a double column may
// differ in its last bits with the order of the additions).
bool checksums_agree(double x, double y) {
  return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(y));
}

void AggregateScan(benchmark::State& state, Peer peer, const Aggregate* a) {
  const std::int64_t rows = rows_for(state.range(0));
  Table& t = table(rows);
  AggregateRun ours(t, *a);
  std::string error = ours.error();
  const double expected = sqlite_checksum(t.db(), a->sqlite, error);
  if (error.empty() && !checksums_agree(ours.run(), expected)) error = "results differ from SQLite's";
  if (!error.empty()) {
    fail(state, error);
    return;
  }
  const std::int64_t allocs_before = allocs_so_far();
  for (auto _ : state) {
    const double got = peer == Peer::kvt ? ours.run() : sqlite_checksum(t.db(), a->sqlite, error);
    if (!checksums_agree(got, expected)) {
      fail(state, "the result changed between runs");
      break;
    }
  }
  set_allocs_per_row(state, allocs_so_far() - allocs_before, state.iterations() * rows);
  state.SetItemsProcessed(state.iterations() * rows);
}

void register_aggregates() {
  for (const Aggregate& a : kAggregates) {
    for (const Peer peer : {Peer::kvt, Peer::sqlite}) {
      const std::string name = std::string(a.id) + "/" + a.what + "/" +
                               (peer == Peer::kvt ? "kvt_buffer" : "sqlite");
      auto* b = benchmark::RegisterBenchmark(name.c_str(), AggregateScan, peer, &a);
      b->Unit(benchmark::kMillisecond)->ArgName("rows")->Arg(100000);
      if (smoke()) b->Iterations(1);
    }
  }
}

// ============================================================================
// Parsing (B9): generated filters, and one long literal.
// ============================================================================

// One filter in both dialects.
struct Both {
  std::u16string ours;
  std::string peer;
};

// Filters of at least 200 characters (ours): OR groups of one to three
// terms joined by AND; terms are comparisons (with arithmetic and string
// functions), LIKE, IN, BETWEEN and IS NULL over the table's columns.
class FilterGenerator {
 public:
  Both next() {
    std::string ours, peer;
    while (ours.size() < 200) {
      if (!ours.empty()) {
        ours += " AND ";
        peer += " AND ";
      }
      const int terms = 1 + pick(3);
      if (terms > 1) {
        ours += "(";
        peer += "(";
      }
      for (int i = 0; i < terms; ++i) {
        if (i > 0) {
          ours += " OR ";
          peer += " OR ";
        }
        const auto [o, s] = term();
        ours += o;
        peer += s;
      }
      if (terms > 1) {
        ours += ")";
        peer += ")";
      }
    }
    return {widen(ours), peer};
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  std::string num() { return std::to_string(pick(1000)); }
  std::string word() {
    std::string w;
    for (int i = 1 + pick(4); i > 0; --i) w += "abcxyz"[pick(6)];
    return w;
  }
  const char* cmp() {
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    return kOps[pick(6)];
  }
  std::pair<std::string, std::string> same(const std::string& s) { return {s, s}; }

  std::pair<std::string, std::string> term() {
    switch (pick(10)) {
      case 0: return same(std::string(pick(2) ? "A " : "B ") + cmp() + " " + num());
      case 1: return same("A + B * " + std::to_string(1 + pick(9)) + " " + cmp() + " " + num());
      case 2: return same("(A - B) / " + std::to_string(1 + pick(9)) + " " + cmp() + " " + num());
      case 3: return same("C " + std::string(cmp()) + " 0." + std::to_string(pick(100)));
      case 4: {
        const char* f = pick(2) ? "UPPER" : "LOWER";
        return same(std::string(f) + "(S) " + cmp() + " '" + word() + "'");
      }
      case 5: {
        const std::string from = std::to_string(1 + pick(5)), n = std::to_string(1 + pick(4));
        const std::string rest = std::string(" ") + cmp() + " '" + word() + "'";
        return {"SUBSTRING(S FROM " + from + " FOR " + n + ")" + rest,
                "substr(s, " + from + ", " + n + ")" + rest};
      }
      case 6: {
        const std::string pattern = pick(2) ? "'%" + word() + "%'" : "'" + word() + "_%'";
        return same(std::string("S ") + (pick(3) ? "LIKE " : "NOT LIKE ") + pattern);
      }
      case 7: {
        std::string list;
        const bool text = pick(2) == 0;
        for (int i = 1 + pick(5); i > 0; --i) {
          if (!list.empty()) list += ", ";
          list += text ? "'" + word() + "'" : num();
        }
        return same(std::string(text ? "S" : "A") + " IN (" + list + ")");
      }
      case 8: {
        const int lo = pick(900);
        return same("B BETWEEN " + std::to_string(lo) + " AND " + std::to_string(lo + pick(100)));
      }
      default: {
        static const char* const kCols[] = {"A", "B", "C", "S", "D"};
        return same(std::string("LENGTH(TRIM(S)) > ") + std::to_string(pick(30)) + " OR " +
                    kCols[pick(5)] + (pick(2) ? " IS NULL" : " IS NOT NULL"));
      }
    }
  }

  std::mt19937_64 rng_{9};
};

const std::vector<Both>& generated_filters() {
  static const std::vector<Both> filters = [] {
    FilterGenerator g;
    std::vector<Both> out(smoke() ? 100 : 10000);
    for (Both& f : out) f = g.next();
    return out;
  }();
  return filters;
}

// Parses every filter on both sides once; the first failure, or "".
const std::string& filters_parse_everywhere(Table& t) {
  static const std::string error = [&]() -> std::string {
    for (const Both& f : generated_filters()) {
      Filter ours(t, f.ours);
      if (!ours.error().empty()) return ours.error();
      Statement peer(t.db(), "SELECT count(*) FROM t WHERE " + f.peer);
      if (!peer.error().empty()) return peer.error() + " in " + f.peer;
    }
    return {};
  }();
  return error;
}

void ParseFilters(benchmark::State& state, Peer peer) {
  Table& t = table(rows_for(1000));
  if (const std::string& error = filters_parse_everywhere(t); !error.empty()) {
    fail(state, error);
    return;
  }
  const std::vector<Both>& filters = generated_filters();
  std::vector<std::string> peer_sql;
  std::int64_t chars = 0;
  for (const Both& f : filters) {
    peer_sql.push_back("SELECT count(*) FROM t WHERE " + f.peer);
    chars += static_cast<std::int64_t>(f.ours.size());
  }
  for (auto _ : state) {
    if (peer == Peer::kvt) {
      TKVTExpression expr(nullptr, nullptr);
      for (const Both& f : filters) expr.ParseForFilter(&t.cursor(), f.ours, false, false);
    } else {
      for (const std::string& sql : peer_sql) {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(t.db(), sql.c_str(), static_cast<int>(sql.size()), &q, nullptr);
        sqlite3_finalize(q);
      }
    }
  }
  state.counters["chars_per_filter"] = static_cast<double>(chars) / static_cast<double>(filters.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(filters.size()));
}

// S = '<n characters>' in both dialects: letters, with a doubled quote
// every 1,000 characters.
Both literal_filter(std::int64_t n) {
  std::string body;
  body.reserve(static_cast<std::size_t>(n + n / 1000));
  for (std::int64_t i = 0; i < n; ++i) {
    if (i % 1000 == 999) body += "''";
    else body += "abcxyz"[i % 6];
  }
  return {widen("S = '" + body + "'"), "SELECT count(*) FROM t WHERE s = '" + body + "'"};
}

void ParseLiteral(benchmark::State& state, Peer peer) {
  const std::int64_t n = state.range(0);
  Table& t = table(rows_for(1000));
  const Both text = literal_filter(n);
  {
    Filter ours(t, text.ours);
    Statement theirs(t.db(), text.peer);
    if (!ours.error().empty() || !theirs.error().empty()) {
      fail(state, ours.error() + theirs.error());
      return;
    }
  }
  for (auto _ : state) {
    if (peer == Peer::kvt) {
      TKVTExpression expr(nullptr, nullptr);
      expr.ParseForFilter(&t.cursor(), text.ours, false, false);
    } else {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(t.db(), text.peer.c_str(), static_cast<int>(text.peer.size()), &q, nullptr);
      sqlite3_finalize(q);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void register_parsing() {
  for (const Peer peer : {Peer::kvt, Peer::sqlite}) {
    const std::string side = peer == Peer::kvt ? "kvt" : "sqlite";
    benchmark::RegisterBenchmark(("B9/filters/" + side).c_str(), ParseFilters, peer)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(smoke() ? 1 : 10);
    auto* literal = benchmark::RegisterBenchmark(("B9/literal/" + side).c_str(), ParseLiteral, peer);
    literal->Unit(benchmark::kMillisecond)->ArgName("chars");
    if (smoke()) {
      literal->Arg(64 << 10)->Iterations(1);
    } else {
      literal->Arg(1 << 20)->Arg(10 << 20)->Iterations(5);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_predicates();
  register_aggregates();
  register_parsing();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
