// Table, index, view and transaction statements against SQLite: generated
// scripts (CREATE TABLE with types, NOT NULL, DEFAULT, PRIMARY KEY, UNIQUE
// and FOREIGN KEY; CREATE [UNIQUE] INDEX and DROP INDEX; ALTER TABLE ADD,
// DROP, RENAME COLUMN and RENAME TO; EMPTY TABLE; DROP TABLE; views; and
// transactions around inserts and deletes) run statement by statement
// through the query component and through SQLite with foreign keys on.
// After each statement both must have accepted or refused it alike and
// hold the same schema (columns with their types through a mapping table,
// NOT NULL, defaults, primary, unique and plain indexes by columns, foreign
// keys), the same rows in every table (so inserts that hit and miss the
// constraints are accepted and refused alike) and the same rows in every
// view.
//
// The dialect's deliberate differences are in the ledger
// sql_ddl_differential_ledger.txt beside this file. Where a statement is
// written differently for the two engines, the generator names the ledger
// key of that difference, and the key must be in the ledger; the generated
// scripts otherwise steer clear of the differences. Every entry has probes
// below that must still differ, so an entry that no longer occurs fails
// the test, as does a probe whose key is not in the ledger.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/query/KVTQuery.h"
#include "engine/query/tests/sql_peer.h"
#include "platform/core/utf.h"

#ifndef KVT_SQL_DDL_LEDGER
#error "KVT_SQL_DDL_LEDGER names the ledger file of the definition statements"
#endif

namespace kvt {
namespace sql_ddl_differential_test {
namespace {

using namespace sql_peer;

// --- column types through the mapping table ---------------------------------------------

// A column type as both engines declare it, and the name both schemas are
// compared by. SQLite's INT (not INTEGER) keeps a one-column primary key
// an ordinary key rather than the row id.
struct TypeMapping {
  const char* ours;
  const char* lite;
  TKVTAdvancedFieldType advanced;
  const char* compared;
};
constexpr TypeMapping kTypes[] = {
    {"INTEGER", "INT", aftInteger, "INTEGER"},
    {"LARGEINT", "BIGINT", aftLargeint, "LARGEINT"},
    {"SMALLINT", "SMALLINT", aftSmallint, "SMALLINT"},
    {"FLOAT", "DOUBLE", aftDouble, "DOUBLE"},
    {"VARCHAR", "VARCHAR", aftString, "VARCHAR"},  // with "(size)" on both sides
};
constexpr int kVarcharType = 4;
constexpr int kFloatType = 3;

std::string compared_type_ours(TKVTAdvancedFieldType t, std::int32_t size) {
  for (const TypeMapping& m : kTypes) {
    if (m.advanced != t) continue;
    if (t == aftString) return std::string(m.compared) + "(" + std::to_string(size) + ")";
    return m.compared;
  }
  return "unmapped type " + std::to_string(static_cast<int>(t));
}

std::string compared_type_lite(std::string declared) {
  for (char& c : declared) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const TypeMapping& m : kTypes) {
    if (declared == m.lite) return m.compared;
    const std::string sized = std::string(m.lite) + "(";
    if (declared.starts_with(sized)) return std::string(m.compared) + declared.substr(std::string(m.lite).size());
  }
  return "unmapped type " + declared;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Column lists ("A;B" or "A,B") as "A,B" in upper case.
std::string column_list(const std::string& columns) {
  std::string out;
  for (char c : columns) out += (c == ';') ? ',' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string value_text(const TKVTVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsIntegerDataType()) return std::to_string(v.AsInt64());
  if (v.IsNumericDataType()) return number_text(v.AsDouble());
  return utf16_to_utf8(v.AsWideString());
}

// --- the schema in one text form --------------------------------------------------------

// One line per table, column, key and index, sorted. The engine's table
// list names its views too: those are left out.
std::vector<std::string> schema_ours(const std::string& database, const std::vector<std::string>& views) {
  std::vector<std::string> lines;
  TKVTTable names;
  names.SetSessionName("Work");
  names.SetInMemory(true);
  names.SetDatabaseName(database);
  for (const std::u16string& name16 : names.GetTableNames()) {
    const std::string name = upper(utf16_to_utf8(name16));
    if (std::find(views.begin(), views.end(), name) != views.end()) continue;
    lines.push_back(name);
    TKVTTable t;
    t.SetSessionName("Work");
    t.SetInMemory(true);
    t.SetDatabaseName(database);
    t.SetTableName(name16);
    t.Open();
    for (std::int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i) {
      const TKVTAdvFieldDef& f = t.AdvFieldDefs().Items(i);
      lines.push_back(name + " column " + std::to_string(i) + " " + upper(utf16_to_utf8(f.Name)) + " " +
                      compared_type_ours(f.DataType, f.Size) + (f.Required ? " NOT NULL" : "") +
                      " default " + value_text(f.DefaultValue));
    }
    for (std::int32_t i = 0; i < t.GetIndexDefs().Count(); ++i) {
      const dbf::IndexDef& ix = t.GetIndexDefs()[i];
      const std::string columns = column_list(utf16_to_utf8(ix.Fields));
      if ((ix.Options & dbf::ixPrimary) != 0) {
        lines.push_back(name + " primary key (" + columns + ")");
      } else if ((ix.Options & dbf::ixUnique) != 0) {
        lines.push_back(name + " unique (" + columns + ")");
      } else {
        lines.push_back(name + " index " + upper(utf16_to_utf8(ix.Name)) + " (" + columns + ")");
      }
    }
    for (std::int32_t i = 0; i < t.ForeignKeyDefs().Count(); ++i) {
      const TKVTForeignKeyDef& fk = *t.ForeignKeyDefs().Items(i);
      lines.push_back(name + " foreign key (" + column_list(utf16_to_utf8(fk.Columns)) + ") -> " +
                      upper(utf16_to_utf8(fk.ReferencedTableName)));
    }
    t.Close();
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> schema_lite(sqlite3* db) {
  std::vector<std::string> lines;
  const Result tables =
      run_sqlite(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
  for (const std::string& name : tables.rows) {
    lines.push_back(upper(name));
    // cid|name|type|notnull|dflt_value|pk
    const Result columns = run_sqlite(db, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + name + "')");
    std::map<int, std::string> key_columns;
    for (const std::string& row : columns.rows) {
      std::vector<std::string> c;
      std::string::size_type from = 0, bar;
      while ((bar = row.find('|', from)) != std::string::npos) {
        c.push_back(row.substr(from, bar - from));
        from = bar + 1;
      }
      c.push_back(row.substr(from));
      // The default's value as SQLite gives it when it evaluates the text.
      std::string def = "NULL";
      if (c[4] != "NULL") {
        const Result v = run_sqlite(db, "SELECT " + c[4]);
        def = v.rows.empty() ? "error: " + v.error : v.rows[0];
      }
      lines.push_back(upper(name) + " column " + c[0] + " " + upper(c[1]) + " " + compared_type_lite(c[2]) +
                      (c[3] == "1" ? " NOT NULL" : "") + " default " + def);
      if (c[5] != "0") key_columns[std::stoi(c[5])] = upper(c[1]);
    }
    if (!key_columns.empty()) {
      std::string k;
      for (const auto& [n, col] : key_columns) k += (k.empty() ? "" : ",") + col;
      lines.push_back(upper(name) + " primary key (" + k + ")");
    }
    // name|unique|origin of the indexes apart from the primary key.
    const Result indexes =
        run_sqlite(db, "SELECT name, \"unique\", origin FROM pragma_index_list('" + name + "') WHERE origin <> 'pk'");
    for (const std::string& row : indexes.rows) {
      const std::string index = row.substr(0, row.find('|'));
      const bool unique = row[index.size() + 1] == '1';
      const Result cols = run_sqlite(db, "SELECT name FROM pragma_index_info('" + index + "') ORDER BY seqno");
      std::string k;
      for (const std::string& col : cols.rows) k += (k.empty() ? "" : ",") + upper(col);
      lines.push_back(upper(name) + (unique ? " unique (" + k + ")" : " index " + upper(index) + " (" + k + ")"));
    }
    const Result keys = run_sqlite(
        db, "SELECT id, \"table\", group_concat(\"from\", ',') FROM (SELECT * FROM pragma_foreign_key_list('" +
                name + "') ORDER BY id, seq) GROUP BY id");
    for (const std::string& row : keys.rows) {
      const std::string rest = row.substr(row.find('|') + 1);
      const std::string parent = rest.substr(0, rest.find('|'));
      lines.push_back(upper(name) + " foreign key (" + upper(rest.substr(parent.size() + 1)) + ") -> " +
                      upper(parent));
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// --- running one statement --------------------------------------------------------------

// The outcome of one statement: its error (empty: it ran), led by our
// engine's error code (-1 for an exception without one).
std::string exec_ours(TKVTQuery& q, const std::string& sql) {
  std::string error;
  try {
    q.Close();
    q.SQL().SetText(utf8_to_utf16(sql));
    q.ExecSQL();
  } catch (const EKVTException& e) {
    error = std::to_string(e.NativeError()) + " " + utf16_to_utf8(e.message());
  } catch (const Exception& e) {
    error = "-1 " + utf16_to_utf8(e.message());
  }
  q.Close();
  return error;
}

std::string exec_lite(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  std::string error;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error = message != nullptr ? message : "error";
  }
  sqlite3_free(message);
  return error;
}

// --- the generator ----------------------------------------------------------------------

struct Column {
  std::string name;
  int type;  // index into kTypes
  int size = 0;
  bool not_null = false;
  std::string default_value;  // empty: none
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> key;     // primary key columns
  std::set<std::string> pinned;     // columns in a key, an index or a foreign key
  std::set<std::string> unique;     // columns in a key or a unique index: never NULL
  std::string parent;               // the table its foreign key references, if any
  std::string foreign_column;
};

struct Index {
  std::string name, table;
  std::vector<std::string> columns;
};

// One statement in both dialects. keys: the ledger entries of the ways
// the two texts differ. apply: what the statement does to the model when
// it runs. What is compared after it: the schema after a definition, the
// rows of the tables it changed (of all after the end of a transaction),
// the rows of the views after a change of rows or a new view.
struct Step {
  Step() = default;
  Step(std::string o, std::string l, std::set<std::string> k, std::function<void()> a)
      : ours(std::move(o)), lite(std::move(l)), keys(std::move(k)), apply(std::move(a)) {}
  std::string ours, lite;
  std::set<std::string> keys;
  std::function<void()> apply;
  bool definition = false;
  std::vector<std::string> rows_of;
  bool all_rows = false;
  bool views = false;
};

Step definition(Step s, std::vector<std::string> rows_of = {}) {
  s.definition = true;
  s.rows_of = std::move(rows_of);
  return s;
}
Step data_change(Step s, const std::string& table) {
  s.rows_of = {table};
  s.views = true;
  return s;
}

class DdlGenerator {
 public:
  explicit DdlGenerator(std::uint64_t seed) : rng_(seed) {}

  std::vector<std::string> views() const {
    std::vector<std::string> v;
    for (const auto& [name, table] : views_) v.push_back(name);
    return v;
  }
  // What the rows of the views are compared by: each view, and a read of
  // it with a condition of its own ("V3 WHERE V3K1 < 4").
  std::vector<std::string> view_reads() const {
    std::vector<std::string> v = views();
    for (const auto& [name, read] : view_reads_) v.push_back(read);
    return v;
  }
  std::vector<std::string> tables() const {
    std::vector<std::string> v;
    for (const Table& t : tables_) v.push_back(t.name);
    return v;
  }

  Step next() {
    if (in_transaction_) return transaction_step();
    if (tables_.size() < 2) return create_table();
    for (;;) {
      switch (rng_.below(16)) {
        case 0: if (tables_.size() < 5) return create_table(); break;
        case 1: if (Table* t = free_table(true)) return drop_table(*t); break;
        case 2: case 3: return create_index();
        case 4: if (!indexes_.empty()) return drop_index(); break;
        case 5: if (Table* t = free_table(false)) return add_column(*t); break;
        case 6: if (Table* t = free_table(false)) { if (Step s = drop_column(*t); !s.ours.empty()) return s; } break;
        case 7: if (Table* t = free_table(false)) return rename_column(*t); break;
        case 8: if (Table* t = free_table(true)) return rename_table(*t); break;
        case 9: return empty_table();
        case 10: return create_view();
        case 11: if (!views_.empty()) return drop_view(); break;
        case 12: return start_transaction();
        default: return insert();
      }
    }
  }

 private:
  Table& any_table() { return tables_[static_cast<std::size_t>(rng_.below(static_cast<int>(tables_.size())))]; }
  Table* find(const std::string& name) {
    for (Table& t : tables_) if (t.name == name) return &t;
    return nullptr;
  }
  bool viewed(const Table& t) const {
    return std::any_of(views_.begin(), views_.end(), [&](const auto& v) { return v.second == t.name; });
  }
  bool referenced(const Table& t) const {
    return std::any_of(tables_.begin(), tables_.end(), [&](const Table& o) { return o.parent == t.name; });
  }
  // A table no view reads (SQLite checks its views against a changed
  // table, this engine does not) and, with unreferenced, no other table's
  // foreign key references.
  Table* free_table(bool unreferenced) {
    std::vector<Table*> candidates;
    for (Table& t : tables_) {
      if (!viewed(t) && !(unreferenced && referenced(t))) candidates.push_back(&t);
    }
    if (candidates.empty()) return nullptr;
    return candidates[static_cast<std::size_t>(rng_.below(static_cast<int>(candidates.size())))];
  }

  std::string literal(const Column& c) {
    switch (c.type) {
      case kVarcharType: return "'" + rng_.pick(kDdlWords) + "'";
      case kFloatType: return number_text((rng_.below(21) - 5) * 0.25);
      default: return std::to_string(rng_.below(10));
    }
  }
  std::string type_text(const Column& c, bool lite) {
    std::string t = lite ? kTypes[c.type].lite : kTypes[c.type].ours;
    if (c.type == kVarcharType) t += "(" + std::to_string(c.size) + ")";
    return t;
  }

  Column new_column(const std::string& name) {
    Column c{name, rng_.below(static_cast<int>(std::size(kTypes))), 0, false, {}};
    if (c.type == kVarcharType) c.size = 6 + rng_.below(10);
    if (rng_.chance(35)) c.default_value = literal(c);
    c.not_null = rng_.chance(30);
    return c;
  }

  // A column's definition; a default that is a sum is an expression, which
  // SQLite wants in parentheses.
  Two column_text(const Column& c, Step& s) {
    Two t(c.name + " " + type_text(c, false), c.name + " " + type_text(c, true));
    if (c.not_null) t += " NOT NULL";
    if (!c.default_value.empty()) {
      if (c.type != kVarcharType && rng_.chance(30)) {
        // DEFAULT 1 + (v - 1): the value expression is taken when parsed.
        s.keys.insert("default-expression-unparenthesised");
        const std::string expr = "1 + (" + c.default_value + " - 1)";
        t += Two(" DEFAULT " + expr, " DEFAULT (" + expr + ")");
      } else {
        t += " DEFAULT " + c.default_value;
      }
    }
    return t;
  }

  Step create_table() {
    Table t;
    t.name = "T" + std::to_string(++names_);
    const int n = 2 + rng_.below(3);
    for (int i = 0; i < n; ++i) t.columns.push_back(new_column(t.name + "C" + std::to_string(i + 1)));
    // A primary key: inline on the first column, or a table key over one
    // or two columns.
    const int key = rng_.below(4);
    const bool inline_key = key == 1;
    if (key == 1 || key == 2) t.key = {t.columns[0].name};
    if (key == 3) t.key = {t.columns[0].name, t.columns[1].name};
    for (const std::string& k : t.key) t.pinned.insert(k);
    std::set<std::string> unique;
    for (std::size_t i = 1; i < t.columns.size(); ++i) {
      if (t.pinned.count(t.columns[i].name) == 0 && rng_.chance(20)) unique.insert(t.columns[i].name);
    }
    t.pinned.insert(unique.begin(), unique.end());
    t.unique = t.pinned;
    // A foreign key from an integer column of its own to a table whose key
    // is one integer column.
    std::vector<const Table*> parents;
    for (const Table& p : tables_) {
      if (p.key.size() != 1) continue;
      for (const Column& c : p.columns) {
        if (c.name == p.key[0] && c.type == 0) parents.push_back(&p);
      }
    }
    if (!parents.empty() && rng_.chance(60)) {
      t.parent = parents[static_cast<std::size_t>(rng_.below(static_cast<int>(parents.size())))]->name;
      t.foreign_column = t.name + "F";
      t.columns.push_back(Column{t.foreign_column, 0, 0, rng_.chance(30), {}});
      t.pinned.insert(t.foreign_column);
    }

    Step s;
    Two body;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      const Column& c = t.columns[i];
      if (i > 0) body += ", ";
      body += column_text(c, s);
      if (i == 0 && inline_key) body += " PRIMARY KEY";
      if (unique.count(c.name) > 0) body += " UNIQUE";
    }
    if (!t.key.empty() && !inline_key) {
      body += std::string(rng_.chance(50) ? ", CONSTRAINT PK" + t.name : ",") + " PRIMARY KEY (" + t.key[0] +
              (t.key.size() > 1 ? ", " + t.key[1] : "") + ")";
    }
    if (!t.parent.empty()) {
      body += std::string(rng_.chance(50) ? ", CONSTRAINT FK" + t.name : ",") + " FOREIGN KEY (" +
              t.foreign_column + ") REFERENCES " + t.parent;
    }
    const Two text = Two("CREATE TABLE " + t.name + " (") + body + ")";
    s.ours = text.ours;
    s.lite = text.lite;
    s.apply = [this, t] { tables_.push_back(t); };
    return definition(s);
  }

  Step drop_table(const Table& t) {
    const std::string name = t.name;
    Step s{"DROP TABLE " + name, "DROP TABLE " + name, {}, {}};
    if (!t.parent.empty()) {
      s.ours += " CASCADE";
      s.keys.insert("drop-table-with-foreign-key-needs-cascade");
    }
    s.apply = [this, name] {
      tables_.erase(std::remove_if(tables_.begin(), tables_.end(), [&](const Table& x) { return x.name == name; }),
                    tables_.end());
      indexes_.erase(std::remove_if(indexes_.begin(), indexes_.end(), [&](const Index& x) { return x.table == name; }),
                     indexes_.end());
    };
    return definition(s);
  }

  Step create_index() {
    Table& t = any_table();
    Index ix{"IX" + std::to_string(++names_), t.name, {}};
    ix.columns.push_back(t.columns[static_cast<std::size_t>(rng_.below(static_cast<int>(t.columns.size())))].name);
    if (t.columns.size() > 2 && rng_.chance(30)) {
      const std::string& other = t.columns[static_cast<std::size_t>(rng_.below(static_cast<int>(t.columns.size())))].name;
      if (other != ix.columns[0]) ix.columns.push_back(other);
    }
    // A unique index over a column that may hold NULL: SQLite takes
    // several NULLs, this engine counts them as one value.
    bool unique = rng_.chance(40);
    for (const std::string& name : ix.columns) {
      for (const Column& c : t.columns) {
        if (c.name == name && !c.not_null && t.unique.count(name) == 0) unique = false;
      }
    }
    std::string cols = ix.columns[0] + (ix.columns.size() > 1 ? ", " + ix.columns[1] : "");
    const std::string sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + ix.name + " ON " + t.name +
                            " (" + cols + ")";
    Step s{sql, sql, {}, {}};
    const std::string table = t.name;
    s.apply = [this, ix, table, unique] {
      indexes_.push_back(ix);
      Table* p = find(table);
      if (p == nullptr) return;
      for (const std::string& c : ix.columns) {
        p->pinned.insert(c);
        if (unique) p->unique.insert(c);
      }
    };
    return definition(s);
  }

  Step drop_index() {
    const Index ix = indexes_[static_cast<std::size_t>(rng_.below(static_cast<int>(indexes_.size())))];
    Step s{"DROP INDEX " + ix.table + "." + ix.name, "DROP INDEX " + ix.name, {"drop-index-names-its-table"}, {}};
    // The columns stay pinned: another index or key may still hold them.
    s.apply = [this, name = ix.name] {
      indexes_.erase(std::remove_if(indexes_.begin(), indexes_.end(), [&](const Index& x) { return x.name == name; }),
                     indexes_.end());
    };
    return definition(s);
  }

  // ADD of a nullable column, or of a NOT NULL one with a default (SQLite
  // takes no other).
  Step add_column(Table& t) {
    Column c = new_column(t.name + "A" + std::to_string(++names_));
    if (c.default_value.empty()) c.not_null = false;
    Step s;
    const Two def = column_text(c, s);
    s.ours = "ALTER TABLE " + t.name + " ADD (" + def.ours + ")";
    s.lite = "ALTER TABLE " + t.name + " ADD COLUMN " + def.lite;
    s.keys.insert("add-column-in-parentheses");
    s.apply = [this, name = t.name, c] { if (Table* p = find(name)) p->columns.push_back(c); };
    return definition(s, {t.name});
  }

  // DROP of a column no key, index or foreign key holds (SQLite refuses
  // those), leaving at least one column.
  Step drop_column(Table& t) {
    std::vector<std::string> free;
    for (const Column& c : t.columns) if (t.pinned.count(c.name) == 0) free.push_back(c.name);
    if (free.empty() || t.columns.size() < 2) return {};
    const std::string col = rng_.pick(free);
    const std::string ours = "ALTER TABLE " + t.name + (rng_.chance(50) ? " DROP COLUMN " : " DROP ") + col;
    Step s{ours, "ALTER TABLE " + t.name + " DROP COLUMN " + col, {}, {}};
    s.apply = [this, name = t.name, col] {
      Table* p = find(name);
      if (p == nullptr) return;
      p->columns.erase(std::remove_if(p->columns.begin(), p->columns.end(), [&](const Column& c) { return c.name == col; }),
                       p->columns.end());
    };
    return definition(s, {t.name});
  }

  Step rename_column(Table& t) {
    const std::size_t i = static_cast<std::size_t>(rng_.below(static_cast<int>(t.columns.size())));
    // Columns that keys, indexes or foreign keys hold keep their names, so
    // the model's references stay right.
    if (t.pinned.count(t.columns[i].name) > 0) return create_index();
    const std::string from = t.columns[i].name;
    const std::string to = t.name + "R" + std::to_string(++names_);
    const std::string sql = "ALTER TABLE " + t.name + " RENAME COLUMN " + from + " TO " + to;
    Step s{sql, sql, {}, {}};
    s.apply = [this, name = t.name, i, to] { if (Table* p = find(name)) p->columns[i].name = to; };
    return definition(s, {t.name});
  }

  Step rename_table(Table& t) {
    const std::string to = "T" + std::to_string(++names_);
    std::string ours;
    std::set<std::string> keys;
    switch (rng_.below(3)) {
      case 0: ours = "ALTER TABLE " + t.name + " RENAME TO " + to; break;
      case 1: ours = "RENAME TABLE " + t.name + " TO " + to; keys.insert("rename-table-statement"); break;
      default: ours = "RENAME " + t.name + " TO " + to; keys.insert("rename-table-statement"); break;
    }
    Step s{ours, "ALTER TABLE " + t.name + " RENAME TO " + to, keys, {}};
    s.apply = [this, from = t.name, to] {
      if (Table* p = find(from)) p->name = to;
      for (Index& ix : indexes_) if (ix.table == from) ix.table = to;
    };
    return definition(s, {to});
  }

  // Also on a table other tables reference: a referencing row refuses the
  // delete in both engines, else the table's rows go in both.
  Step empty_table() {
    const Table& t = any_table();
    return data_change({"EMPTY TABLE " + t.name, "DELETE FROM " + t.name, {"empty-table-statement"}, [] {}}, t.name);
  }

  Step create_view() {
    const Table& t = any_table();
    const std::string name = "V" + std::to_string(++names_);
    // Sometimes the view names its columns; its readers then use those.
    const bool named = rng_.chance(40);
    std::string cols, list;
    std::vector<std::pair<std::string, const Column*>> shown;
    for (const Column& c : t.columns) {
      if (!rng_.chance(60) && !cols.empty()) continue;
      cols += (cols.empty() ? "" : ", ") + c.name;
      const std::string as = named ? name + "K" + std::to_string(shown.size() + 1) : c.name;
      list += (list.empty() ? "" : ", ") + as;
      shown.emplace_back(as, &c);
    }
    std::string where;
    const Column& c = t.columns[static_cast<std::size_t>(rng_.below(static_cast<int>(t.columns.size())))];
    if (c.type != kVarcharType) where = " WHERE " + c.name + " > " + literal(c);
    const std::string sql = "CREATE VIEW " + name + (named ? " (" + list + ")" : "") + " AS SELECT " + cols +
                            " FROM " + t.name + where;
    // A read of the view with a condition of its own, beside the view's.
    std::string read;
    const auto& [as, column] = shown[static_cast<std::size_t>(rng_.below(static_cast<int>(shown.size())))];
    if (column->type != kVarcharType) read = name + " WHERE " + as + " < " + literal(*column);
    Step s{sql, sql, {}, [this, name, read, table = t.name] {
             views_[name] = table;
             if (!read.empty()) view_reads_[name] = read;
           }};
    s.views = true;
    return s;
  }

  Step drop_view() {
    auto it = views_.begin();
    std::advance(it, rng_.below(static_cast<int>(views_.size())));
    const std::string name = it->first;
    return {"DROP VIEW " + name, "DROP VIEW " + name, {}, [this, name] {
              views_.erase(name);
              view_reads_.erase(name);
            }};
  }

  Step start_transaction() {
    transaction_left_ = 1 + rng_.below(4);
    return {"START TRANSACTION", "BEGIN", {"start-transaction"}, [this] { in_transaction_ = true; }};
  }

  // Inserts and deletes, then COMMIT or ROLLBACK.
  Step transaction_step() {
    if (transaction_left_-- > 0) {
      if (rng_.chance(25)) {
        const Table& t = any_table();
        const Column& c = t.columns[static_cast<std::size_t>(rng_.below(static_cast<int>(t.columns.size())))];
        // A delete that no foreign key refuses: the table is no parent.
        if (!referenced(t)) {
          const std::string sql = "DELETE FROM " + t.name + " WHERE " + c.name + " = " + literal(c);
          return data_change({sql, sql, {}, [] {}}, t.name);
        }
      }
      return insert();
    }
    const std::string end = rng_.chance(50) ? "COMMIT" : "ROLLBACK";
    Step s{end, end, {}, [this] { in_transaction_ = false; }};
    s.all_rows = true;
    s.views = true;
    return s;
  }

  // An insert that may hit the constraints: a column left out takes its
  // default (or NULL), a value may be NULL, repeat a key or name a parent
  // row that is not there.
  Step insert() {
    const Table& t = any_table();
    std::string names, values;
    for (const Column& c : t.columns) {
      // SQLite's primary keys take NULL, and its unique indexes several
      // NULLs: the model gives those columns values (or their defaults).
      const bool key = t.unique.count(c.name) > 0;
      if ((!key || !c.default_value.empty()) && rng_.chance(25)) continue;
      const std::string v = (!key && rng_.chance(12)) ? "NULL" : literal(c);
      names += (names.empty() ? "" : ", ") + c.name;
      values += (values.empty() ? "" : ", ") + v;
    }
    if (names.empty()) {
      names = t.columns[0].name;
      values = literal(t.columns[0]);
    }
    const std::string sql = "INSERT INTO " + t.name + " (" + names + ") VALUES (" + values + ")";
    return data_change({sql, sql, {}, [] {}}, t.name);
  }

  const std::vector<std::string> kDdlWords = {"apple", "Apple", "pear", "kiwi", "fig", "plum"};
  Rng rng_;
  int names_ = 0;
  std::vector<Table> tables_;
  std::vector<Index> indexes_;
  std::map<std::string, std::string> views_;  // view -> its table
  std::map<std::string, std::string> view_reads_;  // view -> a conditioned read of it
  bool in_transaction_ = false;
  int transaction_left_ = 0;
};

// --- the fixture ------------------------------------------------------------------------

class SqlDdlDifferential : public test::ComponentTest {
 protected:
  // A fresh in-memory database "DDL<n>" and a fresh SQLite peer with
  // foreign keys on.
  void open_fresh() {
    close();
    database_ = "DDL" + std::to_string(++loads_);
    auto* db = new TKVTDatabase(&session_);
    db->SetDatabaseName(database_);
    db->SetInMemory(true);
    db->CreateDatabase();
    db->Open();
    ASSERT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    ASSERT_EQ(exec_lite(peer_, "PRAGMA foreign_keys = ON"), "");
    q_.SetSessionName("Work");
    q_.SetInMemory(true);
    q_.SetDatabaseName(database_);
  }
  void close() {
    q_.Close();
    sqlite3_close(peer_);
    peer_ = nullptr;
  }
  ~SqlDdlDifferential() override { close(); }

  // The rows of a table or view on either side, sorted.
  std::vector<std::string> rows_ours(const std::string& name) {
    Result r = run_ours(q_, "SELECT * FROM " + name);
    if (!r.error.empty()) return {"error"};
    std::sort(r.rows.begin(), r.rows.end());
    return r.rows;
  }
  std::vector<std::string> rows_lite(const std::string& name) {
    Result r = run_sqlite(peer_, "SELECT * FROM " + name);
    if (!r.error.empty()) return {"error"};
    std::sort(r.rows.begin(), r.rows.end());
    return r.rows;
  }

  TKVTSession& session_ = SessionList().OpenSession("Work");
  std::string database_;
  sqlite3* peer_ = nullptr;
  int loads_ = 0;
  TKVTQuery q_;
};

std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> only_a, only_b;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
  std::string s;
  for (std::size_t i = 0; i < only_a.size() && i < 4; ++i) s += "\n    ours only:   " + only_a[i];
  for (std::size_t i = 0; i < only_b.size() && i < 4; ++i) s += "\n    SQLite only: " + only_b[i];
  return s;
}

// Generated scripts agree with SQLite statement by statement: outcome,
// schema, the rows of every table and view.
TEST_F(SqlDdlDifferential, GeneratedDefinitionScriptsAgreeWithSQLite) {
  const std::map<std::string, std::string> ledger = read_ledger(KVT_SQL_DDL_LEDGER);
  const std::uint64_t seeds[] = {101, 102, 103};
  constexpr int kSteps = 80;
  int failures = 0;
  for (const std::uint64_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    open_fresh();
    DdlGenerator gen(seed);
    std::string script;  // the statements so far, for the failure message
    for (int k = 0; k < kSteps && failures < 5; ++k) {
      const Step step = gen.next();
      for (const std::string& key : step.keys) {
        EXPECT_EQ(ledger.count(key), 1u) << "a translation's key is not in the ledger: " << key;
      }
      script += "\n  " + step.ours;
      const std::string ours = exec_ours(q_, step.ours);
      const std::string lite = exec_lite(peer_, step.lite);
      if (lite.empty()) step.apply();
      std::string differs;
      if (ours.empty() != lite.empty()) {
        differs = "\n  ours:   " + (ours.empty() ? "ran" : ours) + "\n  SQLite: " + (lite.empty() ? "ran" : lite);
      } else {
        if (step.definition) {
          const std::vector<std::string> schema_a = schema_ours(database_, gen.views());
          const std::vector<std::string> schema_b = schema_lite(peer_);
          if (schema_a != schema_b) differs = "\n  schema:" + first_difference(schema_a, schema_b);
        }
        const std::vector<std::string> tables = step.all_rows ? gen.tables() : step.rows_of;
        for (const std::string& name : tables) {
          const std::vector<std::string> a = rows_ours(name), b = rows_lite(name);
          if (a != b) differs += "\n  rows of " + name + ":" + first_difference(a, b);
        }
        for (const std::string& name : step.views ? gen.view_reads() : std::vector<std::string>{}) {
          const std::vector<std::string> a = rows_ours(name), b = rows_lite(name);
          if (a != b) differs += "\n  rows of view " + name + ":" + first_difference(a, b);
        }
      }
      if (differs.empty()) continue;
      ++failures;
      ADD_FAILURE() << "differs from SQLite: " << step.ours << "\n  SQLite text: " << step.lite << differs
                    << "\n  script:" << script;
      break;  // the two sides no longer hold the same
    }
  }
  EXPECT_EQ(failures, 0);
}

// Each ledger entry still occurs, and every entry has a probe. The probes
// run on table P (a key and a word, one row, an index PI) and its child U
// (a unique column holding NULL), made alike on both sides.
TEST_F(SqlDdlDifferential, EveryLedgerEntryStillOccurs) {
  const LedgerProbe probes[] = {
      {"drop-index-names-its-table", 30279, "DROP INDEX PI", nullptr},
      {"drop-index-names-its-table", 0, "DROP INDEX P.PI", nullptr},
      {"add-column-in-parentheses", 30226, "ALTER TABLE P ADD COLUMN X INTEGER", nullptr},
      {"add-column-in-parentheses", 0, "ALTER TABLE P ADD (X INTEGER, Y FLOAT)", nullptr},
      {"rename-table-statement", 0, "RENAME P TO Q", nullptr},
      {"rename-table-statement", 0, "RENAME TABLE P TO Q", nullptr},
      {"empty-table-statement", 0, "EMPTY TABLE U", nullptr},
      {"start-transaction", 0, "START TRANSACTION", nullptr},
      {"default-expression-unparenthesised", 0, "CREATE TABLE D (A INTEGER DEFAULT 1 + 2)",
       "CREATE TABLE D (A INT DEFAULT 1 + 2)"},
      {"drop-table-with-foreign-key-needs-cascade", 30250, "DROP TABLE U", nullptr},
      {"unique-null-counts-once", -1, "INSERT INTO U (F) VALUES (1)", nullptr},
      {"drop-missing-table-succeeds", 0, "DROP TABLE NOPE", nullptr},
      {"reserved-words-as-column-names", 0, "CREATE TABLE W (SELECT INTEGER, [FROM] INTEGER)",
       "CREATE TABLE W (SELECT INT, [FROM] INT)"},
      {"type-names-of-the-engine", 30232, "CREATE TABLE W (A TEXT)", nullptr},
      {"type-names-of-the-engine", 30232, "CREATE TABLE W (A INT)", nullptr},
      {"type-names-of-the-engine", 0, "INSERT INTO P VALUES (2, 'a long string')", nullptr},
      {"type-names-of-the-engine", 30051, "INSERT INTO P VALUES ('x', 'a')", nullptr},
  };
  check_ledger_probes(KVT_SQL_DDL_LEDGER, probes, [&](const LedgerProbe& p) {
    open_fresh();
    for (const auto& [ours, lite] : std::vector<std::pair<const char*, const char*>>{
             {"CREATE TABLE P (ID INTEGER PRIMARY KEY, S VARCHAR(10))", "CREATE TABLE P (ID INT PRIMARY KEY, S VARCHAR(10))"},
             {"CREATE INDEX PI ON P (S)", "CREATE INDEX PI ON P (S)"},
             {"INSERT INTO P VALUES (1, 'one')", "INSERT INTO P VALUES (1, 'one')"},
             {"CREATE TABLE U (A INTEGER UNIQUE, F INTEGER, FOREIGN KEY (F) REFERENCES P)",
              "CREATE TABLE U (A INT UNIQUE, F INT, FOREIGN KEY (F) REFERENCES P)"},
             {"INSERT INTO U (F) VALUES (1)", "INSERT INTO U (F) VALUES (1)"}}) {
      ASSERT_EQ(exec_ours(q_, ours), "");
      ASSERT_EQ(exec_lite(peer_, lite), "");
    }
    const std::string ours = exec_ours(q_, p.ours);
    const std::string lite = exec_lite(peer_, p.lite_text());
    EXPECT_EQ(ours.empty() ? 0 : std::stoi(ours), p.code) << ours;
    const bool same_outcome = ours.empty() == lite.empty() && schema_ours(database_, {}) == schema_lite(peer_) &&
                              rows_ours("P") == rows_lite("P") && rows_ours("U") == rows_lite("U");
    EXPECT_FALSE(same_outcome) << "ledger entry " << p.key << " no longer occurs";
  });
}

}  // namespace
}  // namespace sql_ddl_differential_test
}  // namespace kvt
