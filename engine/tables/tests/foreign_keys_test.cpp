// Foreign keys end to end, through local sessions and cursors on a disk and
// on an in-memory database, each case also with the child's key columns
// indexed and not: a parent P with a two-column primary key, a child C
// referencing it, a grandchild G referencing C. One table of cases changes
// a parent under each MATCH type and action and compares the rows that
// remain, with SQLite (PRAGMA foreign_keys = ON) as the peer; the cases
// where this engine differs on purpose are named in the ledger below and
// still differ as written. Further tests: the check of new and changed
// children under each MATCH rule, adding and dropping keys over existing
// rows, self-references and cycles under ON DELETE CASCADE, cascades that
// fail midway inside and outside transactions, renames, the temporary-name
// prefix, and a memory database saved and loaded with its keys.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/table_managers.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/KVTTransaction.h"
#include "engine/tables/foreign_key_cursor_scope.h"
#include "engine/crypto/KVTCompression.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/posix_file.h"
#include "engine/storage/tests/read_failures.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace foreign_keys_test {
namespace {

std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// A field value: an integer, a text, or NULL.
struct Value {
  std::optional<std::int64_t> i;
  std::optional<std::string> s;
  bool null() const { return !i && !s; }
  void store(TKVTCursor& c, std::int32_t field) const {
    TKVTVariant v;
    if (i) v.SetAsInt64(*i);
    if (s) v.SetAsString(*s);
    c.SetFieldValue(v, field, false);
  }
  std::string sql() const { return i ? std::to_string(*i) : s ? "'" + *s + "'" : "NULL"; }
};
Value I(std::int64_t v) { return {v, {}}; }
Value S(std::string v) { return {{}, std::move(v)}; }
const Value N{};

// A cursor with a current and an edit buffer, as the dataset gives it.
struct Cursor {
  std::unique_ptr<TKVTLocalCursor> c;
  std::vector<std::byte> current, edit;

  Cursor(TKVTLocalSession& s, std::u16string_view table, bool exclusive = false)
      : c(test::local_cursor(s, table)) {
    c->FExclusive = exclusive;
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    current.assign(static_cast<std::size_t>(c->FRecordBufferSize), std::byte{0});
    edit = current;
    c->FCurrentRecordBuffer = current.data();
    c->FEditRecordBuffer = edit.data();
  }
  std::int32_t fields() const { return c->FFieldDefs.Count(); }
  // The post's error code (0 when stored).
  std::int32_t insert(const std::vector<Value>& row) {
    c->InternalInitRecord(c->FCurrentRecordBuffer, false);
    for (std::size_t f = 0; f < row.size(); ++f) row[f].store(*c, static_cast<std::int32_t>(f));
    c->InternalPost(true);
    return c->FErrorCode;
  }
  // Moves to the first row whose field 0 reads `key` (as text).
  bool find(const std::string& key) {
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      if (text(0) == key) return true;
    }
    return false;
  }
  std::int32_t update(const std::string& key, std::int32_t field, const Value& v) {
    if (!find(key)) return 1;
    c->InternalEdit();
    edit = current;
    v.store(*c, field);
    c->InternalPost(false);
    const std::int32_t code = c->FErrorCode;
    const std::u16string message = c->FErrorMessage;
    if (code != 0) c->InternalCancel(false);
    c->FErrorMessage = message;
    return code;
  }
  std::int32_t remove(const std::string& key) {
    if (!find(key)) return 1;
    c->InternalDelete();
    return c->FErrorCode;
  }
  std::string text(std::int32_t f) {
    TKVTVariant v;
    c->GetFieldValue(v, f, false, true);
    return v.IsNull() ? std::string("NULL") : narrow(v.AsWideString());
  }
  // Every row as "a|b|c", in physical order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      std::string line;
      for (std::int32_t f = 0; f < fields(); ++f) line += (f ? "|" : "") + text(f);
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The native error at the end of a message; 0 without one.
std::int32_t native_error(std::u16string_view m) {
  const std::size_t at = m.rfind(u"Native error: ");
  if (at == std::u16string_view::npos) return 0;
  return std::stoi(narrow(m.substr(at + 14)));
}

// A database of either kind with its sessions.
class Database {
 public:
  Database(bool disk, const std::string& tag) : disk_(disk), name_(tag) {
    if (disk_) {
      folder_ = std::make_unique<test::DiskDatabaseFolder>(tag, tag + ".db");
      folder_->session()->CreateDatabase();
    }
  }
  ~Database() {
    if (!disk_ && data_ != nullptr) DatabaseDataList().Remove(data_).reset();
  }
  std::unique_ptr<TKVTLocalSession> session() {
    std::unique_ptr<TKVTLocalSession> s;
    if (disk_) {
      s = folder_->session();
      s->FLockParams = TKVTLockParams{30, 1};
      s->SetConnected(true);
    } else {
      s = test::memory_session(name_);
      data_ = s->DatabaseData();
    }
    return s;
  }
  // The verifier's report on a disk database (every session closed).
  void expect_clean() {
    if (!disk_) return;
    const test::VerifierReport r = test::verify_database_file(folder_->file());
    EXPECT_TRUE(r.clean()) << r.text();
  }
  bool disk() const { return disk_; }

 private:
  bool disk_;
  std::string name_;
  std::unique_ptr<test::DiskDatabaseFolder> folder_;
  TKVTDatabaseData* data_ = nullptr;
};

// --- schema -------------------------------------------------------------------------

struct Key {
  std::u16string name, table;
  std::vector<std::u16string> columns;
  TKVTConstraintForeignKeyMatchType match = cfkmtDefault;
  TKVTConstraintForeignKeyAction on_delete = cfkaDefault, on_update = cfkaDefault;
};

void add_key(TKVTConstraintDefs& cons, const Key& k) {
  TKVTConstraintDefForeignKey* fk = cons.AddFK();
  fk->SetName(k.name);
  fk->FReferencedTableName = k.table;
  fk->FMatchType = k.match;
  fk->FDeleteAction = k.on_delete;
  fk->FUpdateAction = k.on_update;
  for (const auto& column : k.columns) fk->Columns.push_back({column, 0});
}

TKVTIndexDef* add_index(TKVTIndexDefs& ix, std::u16string_view name,
                        const std::vector<std::u16string>& columns) {
  TKVTIndexDef* def = ix.AddCreated();
  def->SetName(name);
  def->SetColumnCount(static_cast<std::int32_t>(columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    def->GetIndexColumn(static_cast<std::int32_t>(i)).SetFieldName(columns[i]);
  }
  return def;
}

// The declared type of a field of letter `t` in create()'s `types`: 's' a
// 10-character text, 'h' a 16-bit, 'l' a 64-bit, 'u' an unsigned 32-bit
// integer; any other letter a 32-bit integer.
TKVTAdvancedFieldType field_type(char t) {
  switch (t) {
    case 's': return aftString;
    case 'h': return aftSmallint;
    case 'l': return aftLargeint;
    case 'u': return aftCardinal;
    default: return aftInteger;
  }
}

// A table: fields of the types `types` spells (field_type), a primary
// key over `key`, an index over `indexed` when given, the keys `fks`, and
// per field an optional default.
void create(TKVTLocalSession& s, std::u16string_view name, const std::vector<std::u16string>& fields,
            std::string_view types, const std::vector<std::u16string>& key,
            const std::vector<Key>& fks, const std::vector<std::u16string>& indexed = {},
            const std::vector<Value>& defaults = {}) {
  TKVTFieldDefs f;
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TKVTFieldDef* def = types[i] == 's' ? test::add_field(f, fields[i], aftString, 10)
                                        : test::add_field(f, fields[i], field_type(types[i]));
    if (i < defaults.size() && !defaults[i].null()) {
      if (defaults[i].i) def->FDefaultValue.SetAsInt64(*defaults[i].i);
      if (defaults[i].s) def->FDefaultValue.SetAsString(*defaults[i].s);
    }
  }
  TKVTIndexDef* pk = add_index(ix, u"PK_" + std::u16string(name), key);
  pk->FPrimary = pk->FUnique = 255;
  AddKeyConstraintForIndexDef(*pk, cons);
  if (!indexed.empty()) add_index(ix, u"IX_" + std::u16string(name), indexed);
  for (const Key& k : fks) add_key(cons, k);
  s.CreateCursor(name, false)->CreateTable(f, ix, cons);
}

// Names of the table's foreign keys and actions, in list order.
std::vector<std::string> key_names(TKVTLocalSession& s, std::u16string_view table) {
  Cursor c(s, table);
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < c.c->FConstraintDefs.Count(); ++i) {
    const TKVTConstraintDef* def = c.c->FConstraintDefs.GetDef(i);
    if (def->ConstraintType() == ctFK || def->ConstraintType() == ctFKAction) {
      out.push_back(narrow(def->Name()));
    }
  }
  return out;
}

// --- the peer -------------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite() {
    sqlite3_open(":memory:", &db_);
    exec("PRAGMA foreign_keys = ON");
  }
  ~Sqlite() { sqlite3_close(db_); }
  // True when the statement succeeded.
  bool exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
  }
  std::vector<std::string> rows(const std::string& table) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, ("SELECT * FROM " + table).c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int f = 0; f < sqlite3_column_count(st); ++f) {
        const auto* t = sqlite3_column_text(st, f);
        line += (f ? "|" : "") + (t ? std::string(reinterpret_cast<const char*>(t)) : "NULL");
      }
      out.push_back(line);
    }
    sqlite3_finalize(st);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

const char* sql_action(TKVTConstraintForeignKeyAction a) {
  switch (a) {
    case cfkaCascade: return "CASCADE";
    case cfkaSetNull: return "SET NULL";
    case cfkaSetDefault: return "SET DEFAULT";
    case cfkaNoAction: return "NO ACTION";
    default: return "RESTRICT";  // the default action refuses at once
  }
}

// --- the table of parent changes ------------------------------------------------------

enum class Change { kDeleteParent, kUpdateParentKey, kUpdateParentName };

struct ParentCase {
  const char* name;
  TKVTConstraintForeignKeyMatchType match;
  TKVTConstraintForeignKeyAction on_delete, on_update, grandchild_on_delete;
  Change change;
  std::int32_t code;  // 0, or the refusal's native error
  std::vector<std::string> p, c, g;  // rows that remain
  // Why SQLite ends elsewhere, when it does on purpose (the ledger).
  const char* differs_from_sqlite = nullptr;
};

const std::vector<std::string> kP = {"1|a|x", "2|b|y"};
const std::vector<std::string> kC = {"10|1|a", "11|1|a", "12|2|b", "13|NULL|NULL", "14|1|NULL"};
const std::vector<std::string> kG = {"100|10", "101|12"};

const ParentCase kParentCases[] = {
    {"default refuses delete", cfkmtDefault, cfkaDefault, cfkaDefault, cfkaDefault,
     Change::kDeleteParent, kErrFKDeleteRestricted, kP, kC, kG},
    {"default refuses key update", cfkmtDefault, cfkaDefault, cfkaDefault, cfkaDefault,
     Change::kUpdateParentKey, kErrFKUpdateRestricted, kP, kC, kG},
    {"update of a non-key field runs no action", cfkmtDefault, cfkaDefault, cfkaDefault,
     cfkaDefault, Change::kUpdateParentName, 0, {"1|a|z", "2|b|y"}, kC, kG},
    {"cascade through two levels", cfkmtDefault, cfkaCascade, cfkaDefault, cfkaCascade,
     Change::kDeleteParent, 0, {"2|b|y"}, {"12|2|b", "13|NULL|NULL", "14|1|NULL"}, {"101|12"}},
    {"cascade refused by the grandchild changes nothing", cfkmtDefault, cfkaCascade, cfkaDefault,
     cfkaDefault, Change::kDeleteParent, kErrFKDeleteRestricted, kP, kC, kG},
    {"set null", cfkmtDefault, cfkaSetNull, cfkaDefault, cfkaDefault, Change::kDeleteParent, 0,
     {"2|b|y"}, {"10|NULL|NULL", "11|NULL|NULL", "12|2|b", "13|NULL|NULL", "14|1|NULL"}, kG},
    {"set default", cfkmtDefault, cfkaSetDefault, cfkaDefault, cfkaDefault, Change::kDeleteParent,
     0, {"2|b|y"}, {"10|2|b", "11|2|b", "12|2|b", "13|NULL|NULL", "14|1|NULL"}, kG},
    {"no action leaves orphans", cfkmtDefault, cfkaNoAction, cfkaDefault, cfkaDefault,
     Change::kDeleteParent, 0, {"2|b|y"}, kC, kG,
     "NO ACTION checks nothing here; SQLite refuses the delete at the statement's end"},
    {"cascade key update", cfkmtDefault, cfkaDefault, cfkaCascade, cfkaDefault,
     Change::kUpdateParentKey, 0, {"2|b|y", "5|a|x"},
     {"10|5|a", "11|5|a", "12|2|b", "13|NULL|NULL", "14|1|NULL"}, kG},
    {"set null on key update", cfkmtDefault, cfkaDefault, cfkaSetNull, cfkaDefault,
     Change::kUpdateParentKey, 0, {"2|b|y", "5|a|x"},
     {"10|NULL|NULL", "11|NULL|NULL", "12|2|b", "13|NULL|NULL", "14|1|NULL"}, kG},
    {"set default on key update", cfkmtDefault, cfkaDefault, cfkaSetDefault, cfkaDefault,
     Change::kUpdateParentKey, 0, {"2|b|y", "5|a|x"},
     {"10|2|b", "11|2|b", "12|2|b", "13|NULL|NULL", "14|1|NULL"}, kG},
    // The filter of a MATCH PARTIAL action is three-valued: a partly NULL
    // row is not among the rows it finds.
    {"MATCH PARTIAL cascade", cfkmtPartial, cfkaCascade, cfkaDefault, cfkaCascade,
     Change::kDeleteParent, 0, {"2|b|y"}, {"12|2|b", "13|NULL|NULL", "14|1|NULL"}, {"101|12"}},
    {"MATCH FULL default refuses delete", cfkmtFull, cfkaDefault, cfkaDefault, cfkaDefault,
     Change::kDeleteParent, kErrFKDeleteRestricted, kP, kC, kG},
};

// The child rows of the table of cases: 14|1|NULL breaks MATCH FULL, so that
// case starts without it.
std::vector<std::vector<Value>> child_rows(TKVTConstraintForeignKeyMatchType match) {
  std::vector<std::vector<Value>> rows = {
      {I(10), I(1), S("a")}, {I(11), I(1), S("a")}, {I(12), I(2), S("b")}, {I(13), N, N}};
  if (match != cfkmtFull) rows.push_back({I(14), I(1), N});
  return rows;
}

struct Kind {
  bool disk;
  bool indexed;
};

class ForeignKeys : public ::testing::TestWithParam<Kind> {
 protected:
  std::string tag(const std::string& name) const {
    return std::string(GetParam().disk ? "fk_disk_" : "fk_mem_") +
           (GetParam().indexed ? "ix_" : "") + name;
  }
  std::vector<std::u16string> child_index() const {
    return GetParam().indexed ? std::vector<std::u16string>{u"F1", u"F2"}
                              : std::vector<std::u16string>{};
  }
  // P, C (key FK_C on F1, F2, defaults 2 / 'b') and G (key FK_G on CID).
  void define(TKVTLocalSession& s, TKVTConstraintForeignKeyMatchType match,
              TKVTConstraintForeignKeyAction on_delete, TKVTConstraintForeignKeyAction on_update,
              TKVTConstraintForeignKeyAction g_on_delete, const Value& f1_default = I(2)) {
    create(s, u"P", {u"K1", u"K2", u"Name"}, "iss", {u"K1", u"K2"}, {});
    create(s, u"C", {u"ID", u"F1", u"F2"}, "iis", {u"ID"},
           {{u"FK_C", u"P", {u"F1", u"F2"}, match, on_delete, on_update}}, child_index(),
           {N, f1_default, S("b")});
    create(s, u"G", {u"ID", u"CID"}, "ii", {u"ID"},
           {{u"FK_G", u"C", {u"CID"}, cfkmtDefault, g_on_delete, cfkaDefault}},
           GetParam().indexed ? std::vector<std::u16string>{u"CID"}
                              : std::vector<std::u16string>{});
  }
  void fill(TKVTLocalSession& s, TKVTConstraintForeignKeyMatchType match) {
    Cursor p(s, u"P"), c(s, u"C"), g(s, u"G");
    ASSERT_EQ(p.insert({I(1), S("a"), S("x")}), 0) << narrow(p.c->FErrorMessage);
    ASSERT_EQ(p.insert({I(2), S("b"), S("y")}), 0);
    for (const auto& row : child_rows(match)) {
      ASSERT_EQ(c.insert(row), 0) << narrow(c.c->FErrorMessage);
    }
    ASSERT_EQ(g.insert({I(100), I(10)}), 0) << narrow(g.c->FErrorMessage);
    ASSERT_EQ(g.insert({I(101), I(12)}), 0);
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignKeys,
                         ::testing::Values(Kind{true, false}, Kind{true, true}, Kind{false, false},
                                           Kind{false, true}),
                         [](const auto& info) {
                           return std::string(info.param.disk ? "Disk" : "Memory") +
                                  (info.param.indexed ? "Indexed" : "NotIndexed");
                         });

TEST_P(ForeignKeys, ParentChangesUnderEachActionAgainstSQLite) {
  int n = 0;
  for (const ParentCase& k : kParentCases) {
    SCOPED_TRACE(k.name);
    Database db(GetParam().disk, tag("case" + std::to_string(n++)));
    {
      auto s = db.session();
      define(*s, k.match, k.on_delete, k.on_update, k.grandchild_on_delete);
      fill(*s, k.match);
      Cursor p(*s, u"P");
      std::int32_t code = 0;
      std::u16string message;
      switch (k.change) {
        case Change::kDeleteParent:
          code = p.remove("1");
          message = p.c->FErrorMessage;
          break;
        case Change::kUpdateParentKey:
          code = p.update("1", 0, I(5));
          message = p.c->FErrorMessage;
          break;
        case Change::kUpdateParentName:
          code = p.update("1", 2, S("z"));
          break;
      }
      EXPECT_EQ(code == 0 ? 0 : native_error(message), k.code) << narrow(message);
      if (k.code == kErrFKDeleteRestricted) {
        EXPECT_NE(message.find(u"Cannot delete record(s) in table '"), std::u16string::npos)
            << narrow(message);
      }
      Cursor c(*s, u"C"), g(*s, u"G");
      std::vector<std::string> want_c = k.c;
      if (k.match == cfkmtFull) std::erase(want_c, "14|1|NULL");
      EXPECT_EQ(p.rows(), k.p);
      EXPECT_EQ(c.rows(), want_c);
      EXPECT_EQ(g.rows(), k.g);

      // The same workload in SQLite; the ledger's cases still differ.
      if (k.match == cfkmtFull) continue;  // SQLite does not enforce MATCH FULL
      Sqlite peer;
      ASSERT_TRUE(peer.exec("CREATE TABLE P (K1 INTEGER, K2 TEXT, Name TEXT, PRIMARY KEY (K1, K2))"));
      ASSERT_TRUE(peer.exec(std::string("CREATE TABLE C (ID INTEGER PRIMARY KEY, F1 INTEGER "
                                        "DEFAULT 2, F2 TEXT DEFAULT 'b', FOREIGN KEY (F1, F2) "
                                        "REFERENCES P ON DELETE ") +
                            sql_action(k.on_delete) + " ON UPDATE " + sql_action(k.on_update) +
                            ")"));
      ASSERT_TRUE(peer.exec(std::string("CREATE TABLE G (ID INTEGER PRIMARY KEY, CID INTEGER "
                                        "REFERENCES C ON DELETE ") +
                            sql_action(k.grandchild_on_delete) + ")"));
      peer.exec("INSERT INTO P VALUES (1, 'a', 'x'), (2, 'b', 'y')");
      for (const auto& row : child_rows(k.match)) {
        ASSERT_TRUE(peer.exec("INSERT INTO C VALUES (" + row[0].sql() + ", " + row[1].sql() +
                              ", " + row[2].sql() + ")"));
      }
      peer.exec("INSERT INTO G VALUES (100, 10), (101, 12)");
      const char* statement = k.change == Change::kDeleteParent ? "DELETE FROM P WHERE K1 = 1"
                              : k.change == Change::kUpdateParentKey
                                  ? "UPDATE P SET K1 = 5 WHERE K1 = 1"
                                  : "UPDATE P SET Name = 'z' WHERE K1 = 1";
      const bool peer_ok = peer.exec(statement);
      const bool same = peer.rows("P") == p.rows() && peer.rows("C") == c.rows() &&
                        peer.rows("G") == g.rows() && peer_ok == (k.code == 0);
      if (k.differs_from_sqlite != nullptr) {
        EXPECT_FALSE(same) << "no longer differs: " << k.differs_from_sqlite;
      } else {
        EXPECT_TRUE(same) << "SQLite ok " << peer_ok << ", C " << testing::PrintToString(peer.rows("C"));
      }
    }
    db.expect_clean();
  }
}

TEST_P(ForeignKeys, ChildrenAreCheckedUnderEachMatchRule) {
  struct Case {
    Value f1, f2;
    std::int32_t simple, full, partial;  // 0 or 11420
  };
  const std::int32_t V = kErrForeignKeyViolated;
  const Case cases[] = {
      {I(1), S("a"), 0, 0, 0},  // the parent exists
      {I(9), S("a"), V, V, V},  // it does not
      {N, N, 0, 0, 0},          // all NULL: nothing to look up
      {I(1), N, 0, V, 0},       // partly NULL: MATCH FULL refuses, PARTIAL finds 1
      {I(9), N, 0, V, V},       // PARTIAL looks up 9 and finds nothing
      {N, S("b"), 0, V, 0},
  };
  int n = 0;
  for (auto match : {cfkmtDefault, cfkmtFull, cfkmtPartial}) {
    SCOPED_TRACE(testing::Message() << "match " << match);
    Database db(GetParam().disk, tag("match" + std::to_string(n++)));
    auto s = db.session();
    define(*s, match, cfkaDefault, cfkaDefault, cfkaDefault);
    Cursor p(*s, u"P"), c(*s, u"C");
    ASSERT_EQ(p.insert({I(1), S("a"), S("x")}), 0);
    ASSERT_EQ(p.insert({I(2), S("b"), S("y")}), 0);
    // The peer parses MATCH but checks every key as MATCH SIMPLE does: the
    // ledger's difference is each row MATCH FULL or PARTIAL refuses here.
    Sqlite peer;
    const char* clause = match == cfkmtFull ? " MATCH FULL" : match == cfkmtPartial ? " MATCH PARTIAL" : "";
    ASSERT_TRUE(peer.exec("CREATE TABLE P (K1 INTEGER, K2 TEXT, Name TEXT, PRIMARY KEY (K1, K2))"));
    ASSERT_TRUE(peer.exec(std::string("CREATE TABLE C (ID INTEGER PRIMARY KEY, F1 INTEGER, F2 TEXT, "
                                      "FOREIGN KEY (F1, F2) REFERENCES P") + clause + ")"));
    ASSERT_TRUE(peer.exec("INSERT INTO P VALUES (1, 'a', 'x'), (2, 'b', 'y')"));
    std::vector<std::string> stored;
    std::int64_t id = 1;
    for (const Case& k : cases) {
      const std::int32_t want = match == cfkmtDefault ? k.simple
                                : match == cfkmtFull  ? k.full
                                                      : k.partial;
      const std::int32_t code = c.insert({I(id), k.f1, k.f2});
      SCOPED_TRACE(testing::Message() << k.f1.sql() << ", " << k.f2.sql());
      const bool peer_accepts = peer.exec("INSERT INTO C VALUES (" + std::to_string(id) + ", " +
                                          k.f1.sql() + ", " + k.f2.sql() + ")");
      EXPECT_EQ(peer_accepts, k.simple == 0);
      EXPECT_EQ(peer_accepts == (code == 0), want == k.simple) << "ledger: MATCH FULL / PARTIAL";
      if (want == 0) {
        EXPECT_EQ(code, 0) << narrow(c.c->FErrorMessage);
        stored.push_back(std::to_string(id) + "|" + (k.f1.i ? std::to_string(*k.f1.i) : "NULL") +
                         "|" + (k.f2.s ? *k.f2.s : "NULL"));
      } else {
        EXPECT_EQ(code, kCursorUndoneAfterError);
        EXPECT_EQ(native_error(c.c->FErrorMessage), want);
        EXPECT_NE(c.c->FErrorMessage.find(u"Constraint foreign key 'FK_C' violated in table 'C'"),
                  std::u16string::npos)
            << narrow(c.c->FErrorMessage);
      }
      ++id;
    }
    // A changed child is checked as a new one: row 1 (1, 'a') moved to a
    // parent that does not exist is refused and stays.
    EXPECT_EQ(c.update("1", 1, I(9)), kCursorUndoneAfterError);
    EXPECT_EQ(native_error(c.c->FErrorMessage), V);
    EXPECT_EQ(c.update("1", 1, I(2)), kCursorUndoneAfterError);  // (2, 'a') is no parent either
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(c.rows(), stored);
  }
}

TEST_P(ForeignKeys, KeysAddedOverExistingRowsAndDropped) {
  Database db(GetParam().disk, tag("add"));
  {
    auto s = db.session();
    define(*s, cfkmtDefault, cfkaCascade, cfkaDefault, cfkaDefault);
    create(*s, u"H", {u"ID", u"CID"}, "ii", {u"ID"}, {});
    {
      Cursor c(*s, u"C"), h(*s, u"H");
      ASSERT_EQ(Cursor(*s, u"P").insert({I(1), S("a"), S("x")}), 0);
      ASSERT_EQ(c.insert({I(10), I(1), S("a")}), 0);
      ASSERT_EQ(h.insert({I(1), I(10)}), 0);
      ASSERT_EQ(h.insert({I(2), I(99)}), 0);  // dangling
      ASSERT_EQ(h.insert({I(3), N}), 0);
    }
    const auto add = [&](const Key& k) {
      Cursor h(*s, u"H", true);
      TKVTConstraintDefForeignKey fk;
      fk.SetName(k.name);
      fk.FReferencedTableName = k.table;
      fk.FDeleteAction = k.on_delete;
      for (const auto& column : k.columns) fk.Columns.push_back({column, 0});
      h.c->AddForeignKey(fk);
    };
    const std::vector<std::string> c_keys = key_names(*s, u"C");
    struct Bad {
      Key key;
      std::int32_t code;
    };
    const Bad bad[] = {
        {{u"FK_H", u"C", {u"CID"}, cfkmtDefault, cfkaCascade}, kErrFKExistingRecordViolates},
        {{u"PK_H", u"C", {u"CID"}}, kErrFKNameInUse},
        {{u"FK_H", u"C", {u"NOPE"}}, kErrFKColumnMissing},
        {{u"FK_H", u"C", {u"CID", u"ID"}}, kErrFKColumnCountDiffers},
        {{u"FK_H", u"NOTABLE", {u"CID"}}, kErrCursorTableDoesNotExist},
    };
    for (const Bad& b : bad) {
      SCOPED_TRACE(narrow(b.key.name) + " " + std::to_string(b.code));
      EXPECT_KVT_ERROR(add(b.key), b.code);
      // Neither side keeps anything.
      EXPECT_EQ(key_names(*s, u"H"), std::vector<std::string>{});
      EXPECT_EQ(key_names(*s, u"C"), c_keys);
    }
    ASSERT_EQ(Cursor(*s, u"H").remove("2"), 0);
    add({u"FK_H", u"C", {u"CID"}, cfkmtDefault, cfkaCascade});
    EXPECT_EQ(key_names(*s, u"H"), std::vector<std::string>{"FK_H"});
    std::vector<std::string> with_action = c_keys;
    with_action.push_back("FK_H_Action");
    EXPECT_EQ(key_names(*s, u"C"), with_action);
    // The new key is checked and its action runs from now on.
    EXPECT_NE(Cursor(*s, u"H").insert({I(4), I(99)}), 0);
    ASSERT_EQ(Cursor(*s, u"C").remove("10"), 0);
    EXPECT_EQ(Cursor(*s, u"H").rows(), std::vector<std::string>{"3|NULL"});

    // Dropped from the referencing side, the action goes with it; with
    // the partial flag only the local end goes.
    {
      Cursor h(*s, u"H", true);
      h.c->DeleteConstraint(u"FK_H", false, false);
    }
    EXPECT_EQ(key_names(*s, u"H"), std::vector<std::string>{});
    EXPECT_EQ(key_names(*s, u"C"), c_keys);
    EXPECT_KVT_ERROR(Cursor(*s, u"H", true).c->DeleteConstraint(u"FK_H", false, false),
                     kErrConstraintNotFound);
    {
      Cursor g(*s, u"G", true);
      g.c->DeleteConstraint(u"FK_G", false, true);
    }
    EXPECT_EQ(key_names(*s, u"G"), std::vector<std::string>{});
    EXPECT_EQ(key_names(*s, u"C").size(), c_keys.size());  // its action stays
  }
  db.expect_clean();
}

TEST_P(ForeignKeys, ReferencedPrimaryKeyDroppedOnlyWithCascade) {
  Database db(GetParam().disk, tag("droppk"));
  auto s = db.session();
  define(*s, cfkmtDefault, cfkaDefault, cfkaDefault, cfkaDefault);
  create(*s, u"D", {u"ID", u"F1", u"F2"}, "iis", {u"ID"}, {{u"FK_D", u"P", {u"F1", u"F2"}}});
  {
    Cursor p(*s, u"P", true);
    EXPECT_KVT_ERROR(p.c->DeleteConstraint(u"PK_P", false, false), kErrPrimaryKeyReferenced);
  }
  EXPECT_EQ(key_names(*s, u"P").size(), 2u);
  {
    Cursor p(*s, u"P", true);
    p.c->DeleteConstraint(u"PK_P", true, false);
    EXPECT_EQ(p.c->GetIndexDefs().FindPrimaryIndex(), nullptr);
  }
  EXPECT_EQ(key_names(*s, u"P"), std::vector<std::string>{});
  EXPECT_EQ(key_names(*s, u"D"), std::vector<std::string>{});
  // G's key into C and its action there are untouched.
  EXPECT_EQ(key_names(*s, u"C"), std::vector<std::string>{"FK_G_Action"});
  EXPECT_EQ(key_names(*s, u"G"), std::vector<std::string>{"FK_G"});
}

TEST_P(ForeignKeys, DroppingATableDropsTheOtherEndsOfItsKeys) {
  Database db(GetParam().disk, tag("droptable"));
  {
    auto s = db.session();
    define(*s, cfkmtDefault, cfkaCascade, cfkaDefault, cfkaDefault);
    fill(*s, cfkmtDefault);
    const auto drop = [&](std::u16string_view table, bool cascade) {
      auto c = test::local_cursor(*s, table);
      c->FInMemory = !db.disk();
      c->DeleteTable(cascade);
    };
    // Refused without CASCADE, the table stays whole.
    EXPECT_KVT_ERROR(drop(u"G", false), kErrDeleteTableForeignKey);
    EXPECT_EQ(Cursor(*s, u"G").rows(), kG);
    drop(u"G", true);
    EXPECT_FALSE(s->TableExists(u"G"));
    EXPECT_EQ(key_names(*s, u"C"), std::vector<std::string>{"FK_C"});
    drop(u"P", true);
    EXPECT_EQ(key_names(*s, u"C"), std::vector<std::string>{});
    // The rows stay; nothing checks them any more.
    Cursor c(*s, u"C");
    EXPECT_EQ(c.rows(), kC);
    EXPECT_EQ(c.insert({I(20), I(9), S("z")}), 0);
  }
  db.expect_clean();
}

TEST_P(ForeignKeys, RenamingAReferencedTableRenamesItsReferences) {
  Database db(GetParam().disk, tag("rename"));
  {
    auto s = db.session();
    define(*s, cfkmtDefault, cfkaCascade, cfkaDefault, cfkaCascade);
    create(*s, u"D", {u"ID", u"F1", u"F2"}, "iis", {u"ID"},
           {{u"FK_D", u"P", {u"F1", u"F2"}, cfkmtDefault, cfkaCascade}});
    ASSERT_EQ(Cursor(*s, u"P").insert({I(1), S("a"), S("x")}), 0);
    ASSERT_EQ(Cursor(*s, u"C").insert({I(10), I(1), S("a")}), 0);
    ASSERT_EQ(Cursor(*s, u"D").insert({I(20), I(1), S("a")}), 0);
    s->CreateCursor(u"P", false)->RenameTable(u"Parent");
    for (const char16_t* t : {u"C", u"D"}) {
      Cursor c(*s, t);
      const auto* fk = static_cast<const TKVTConstraintDefForeignKeyAction*>(
          c.c->FConstraintDefs.GetDefByName(std::u16string(u"FK_") + t));
      ASSERT_NE(fk, nullptr);
      EXPECT_EQ(fk->FReferencedTableName, u"Parent");
    }
    // The relation still works under the new name.
    EXPECT_NE(Cursor(*s, u"C").insert({I(11), I(9), S("a")}), 0);
    ASSERT_EQ(Cursor(*s, u"Parent").remove("1"), 0);
    EXPECT_EQ(Cursor(*s, u"C").rows(), std::vector<std::string>{});
    EXPECT_EQ(Cursor(*s, u"D").rows(), std::vector<std::string>{});
  }
  db.expect_clean();
}

TEST_P(ForeignKeys, SelfReferencesAndCyclesDeleteEveryRowOnce) {
  Database db(GetParam().disk, tag("cycle"));
  {
    auto s = db.session();
    const auto idx = [&](std::u16string col) {
      return GetParam().indexed ? std::vector<std::u16string>{col} : std::vector<std::u16string>{};
    };
    create(*s, u"T", {u"ID", u"UP"}, "ii", {u"ID"},
           {{u"FK_T", u"T", {u"UP"}, cfkmtDefault, cfkaCascade}}, idx(u"UP"));
    Cursor t(*s, u"T");
    // A row that references itself cannot be stored in one step: the check
    // runs before the row is there. Ledger: SQLite checks at the end of
    // the statement and takes it.
    EXPECT_EQ(t.insert({I(1), I(1)}), kCursorUndoneAfterError);
    {
      Sqlite peer;
      ASSERT_TRUE(peer.exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, UP INTEGER REFERENCES T)"));
      EXPECT_TRUE(peer.exec("INSERT INTO T VALUES (1, 1)"));
    }
    ASSERT_EQ(t.insert({I(1), N}), 0);
    ASSERT_EQ(t.update("1", 1, I(1)), 0) << narrow(t.c->FErrorMessage);  // the root
    for (auto [id, up] : {std::pair{2, 1}, {3, 1}, {4, 2}, {5, 4}, {6, 6}}) {
      if (id == 6) {
        ASSERT_EQ(t.insert({I(6), N}), 0);
        ASSERT_EQ(t.update("6", 1, I(6)), 0);  // a second root
      } else {
        ASSERT_EQ(t.insert({I(id), I(up)}), 0) << id;
      }
    }
    ASSERT_EQ(t.remove("1"), 0) << narrow(t.c->FErrorMessage);
    EXPECT_EQ(t.rows(), std::vector<std::string>{"6|6"});

    // Two tables referencing each other, both ON DELETE CASCADE.
    create(*s, u"A", {u"ID", u"BID"}, "ii", {u"ID"}, {});
    create(*s, u"B", {u"ID", u"AID"}, "ii", {u"ID"},
           {{u"FK_BA", u"A", {u"AID"}, cfkmtDefault, cfkaCascade}}, idx(u"AID"));
    Cursor a(*s, u"A"), b(*s, u"B");
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(a.insert({I(i), N}), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(b.insert({I(i), I(i)}), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(a.update(std::to_string(i), 1, I(i % 3 + 1)), 0);
    {
      Cursor x(*s, u"A", true);
      TKVTConstraintDefForeignKey fk;
      fk.SetName(u"FK_AB");
      fk.FReferencedTableName = u"B";
      fk.FDeleteAction = cfkaCascade;
      fk.Columns.push_back({u"BID", 0});
      x.c->AddForeignKey(fk);
    }
    // A1 -> B2 -> A2 -> B3 -> A3 -> B1 -> A1: one delete empties both.
    ASSERT_EQ(a.remove("1"), 0) << narrow(a.c->FErrorMessage);
    EXPECT_EQ(a.rows(), std::vector<std::string>{});
    EXPECT_EQ(b.rows(), std::vector<std::string>{});

    // Under the default action a row with children stays, but a statement
    // that deletes the children with it passes.
    create(*s, u"R", {u"ID", u"UP"}, "ii", {u"ID"}, {{u"FK_R", u"R", {u"UP"}}}, idx(u"UP"));
    Cursor r(*s, u"R");
    ASSERT_EQ(r.insert({I(1), N}), 0);
    for (int i = 2; i <= 5; ++i) ASSERT_EQ(r.insert({I(i), I(i - 1)}), 0);
    EXPECT_EQ(r.remove("3"), kCursorDeleteFailed);
    EXPECT_EQ(native_error(r.c->FErrorMessage), kErrFKDeleteRestricted);
    EXPECT_EQ(r.rows().size(), 5u);
    r.c->DeleteVisibleRecords();
    EXPECT_EQ(r.rows(), std::vector<std::string>{});

    // A bulk delete whose cascade removes later rows of the same table.
    t.c->DeleteVisibleRecords();
    ASSERT_EQ(t.insert({I(1), N}), 0);
    for (int i = 2; i <= 50; ++i) ASSERT_EQ(t.insert({I(i), I(i - 1)}), 0);
    t.c->DeleteVisibleRecords();
    EXPECT_EQ(t.rows(), std::vector<std::string>{});

    // A chain far deeper than a call per level could take: the check and
    // the cascade work level by level in a loop.
    const int deep = GetParam().indexed ? 3000 : 600;
    s->StartTransaction();
    ASSERT_EQ(t.insert({I(1), N}), 0);
    for (int i = 2; i <= deep; ++i) ASSERT_EQ(t.insert({I(i), I(i - 1)}), 0);
    s->Commit(false);
    ASSERT_EQ(t.remove("1"), 0) << narrow(t.c->FErrorMessage);
    EXPECT_EQ(t.rows(), std::vector<std::string>{});
  }
  db.expect_clean();
}

// One statement deleting every parent runs each row's checks and actions
// on cursors the rows share; they are all closed when the statement ends,
// so another session then opens each table exclusively.
// An action kind the engine does not know (a damaged definition) fails
// only the change of a row that other rows reference; an unreferenced row
// deletes as usual.
TEST_P(ForeignKeys, AnUnknownActionKindFailsOnlyAReferencedRow) {
  // A disk table reads its definition back from the stored stream, which
  // refuses such a kind outright; only an in-memory table can carry one.
  if (GetParam().disk) GTEST_SKIP() << "a stored definition refuses an unknown action kind";
  Database db(GetParam().disk, tag("unknown_action"));
  {
    auto s = db.session();
    const auto unknown = static_cast<TKVTConstraintForeignKeyAction>(cfkaNoAction + 1);
    define(*s, cfkmtDefault, unknown, cfkaDefault, cfkaDefault);
    fill(*s, cfkmtDefault);
    Cursor p(*s, u"P");
    ASSERT_EQ(p.insert({I(3), S("c"), S("z")}), 0) << narrow(p.c->FErrorMessage);
    const auto remove = [&](const std::string& key) {
      try {
        const std::int32_t code = p.remove(key);
        return code == 0 ? 0 : native_error(p.c->FErrorMessage);
      } catch (const EKVTException& e) {
        return e.NativeError();
      }
    };
    EXPECT_EQ(remove("3"), 0);
    EXPECT_EQ(remove("1"), kErrFKInvalidAction);
    EXPECT_EQ(p.rows(), (std::vector<std::string>{"1|a|x", "2|b|y"}));
  }
  db.expect_clean();
}

TEST_P(ForeignKeys, ABulkDeleteSharesItsCursorsAndClosesThem) {
  struct Case {
    const char* name;
    TKVTConstraintForeignKeyAction on_delete;
    std::vector<std::string> c, g;  // rows that remain
  };
  const Case cases[] = {
      {"cascade", cfkaCascade, {"13|NULL|NULL", "14|1|NULL"}, {}},
      {"set null",
       cfkaSetNull,
       {"10|NULL|NULL", "11|NULL|NULL", "12|NULL|NULL", "13|NULL|NULL", "14|1|NULL"},
       kG},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Database db(GetParam().disk, tag("bulk" + std::to_string(n++)));
    {
      auto s = db.session();
      define(*s, cfkmtDefault, k.on_delete, cfkaDefault, cfkaCascade);
      fill(*s, cfkmtDefault);
      {
        Cursor p(*s, u"P");
        p.c->DeleteVisibleRecords();
        EXPECT_EQ(p.rows(), std::vector<std::string>{});
      }
      auto other = db.session();
      for (const char16_t* table : {u"P", u"C", u"G"}) {
        EXPECT_NO_THROW(Cursor(*other, table, true)) << narrow(table);
      }
      EXPECT_EQ(Cursor(*s, u"C").rows(), k.c);
      EXPECT_EQ(Cursor(*s, u"G").rows(), k.g);
    }
    db.expect_clean();
  }
}

TEST_P(ForeignKeys, AnInsertLoopSharesItsCursorsAndClosesThem) {
  // Inside one loop the checks share their cursor on P: it still sees a
  // parent added between two rows, refusals stay refusals, and nothing is
  // left open on P when the loop ends.
  Database db(GetParam().disk, tag("loop"));
  {
    auto s = db.session();
    define(*s, cfkmtDefault, cfkaDefault, cfkaDefault, cfkaDefault);
    {
      Cursor p(*s, u"P"), c(*s, u"C");
      ASSERT_EQ(p.insert({I(1), S("a"), S("x")}), 0);
      foreign_key_cursor_scope loop;
      EXPECT_EQ(c.insert({I(10), I(1), S("a")}), 0) << narrow(c.c->FErrorMessage);
      EXPECT_EQ(c.insert({I(11), I(2), S("b")}), kCursorUndoneAfterError);
      ASSERT_EQ(p.insert({I(2), S("b"), S("y")}), 0);
      EXPECT_EQ(c.insert({I(11), I(2), S("b")}), 0) << narrow(c.c->FErrorMessage);
      EXPECT_EQ(c.insert({I(12), I(9), S("a")}), kCursorUndoneAfterError);
      EXPECT_EQ(native_error(c.c->FErrorMessage), kErrForeignKeyViolated);
      EXPECT_EQ(c.insert({I(12), I(1), S("a")}), 0) << narrow(c.c->FErrorMessage);
    }
    EXPECT_EQ(Cursor(*s, u"C").rows(), (std::vector<std::string>{"10|1|a", "11|2|b", "12|1|a"}));
    auto other = db.session();
    EXPECT_NO_THROW(Cursor(*other, u"P", true));
  }
  db.expect_clean();
}

TEST_P(ForeignKeys, IntegerKeysOfAnotherTypeMatchOnlyEqualValues) {
  // The parent's key is a 32-bit integer; the child's key column is of the
  // same or another integer type. A child finds its parent by an equal
  // value only: not by the same low bytes of a wider value, not by the
  // same bits read without a sign.
  struct Case {
    const char* what;
    char child_type;
    std::int64_t key;
    bool accepted;
  };
  const Case cases[] = {
      {"same type", 'i', 300, true},
      {"same type, no such parent", 'i', 301, false},
      {"same type, negative", 'i', -5, true},
      {"16-bit child", 'h', 300, true},
      {"16-bit child, negative", 'h', -5, true},
      {"16-bit child, no such parent", 'h', 7, false},
      {"64-bit child", 'l', 300, true},
      {"64-bit child, 2^32 + 300", 'l', (std::int64_t{1} << 32) + 300, false},
      {"unsigned child", 'u', 300, true},
      {"unsigned child, the bits of -5", 'u', (std::int64_t{1} << 32) - 5, false},
  };
  Database db(GetParam().disk, tag("int_types"));
  auto s = db.session();
  create(*s, u"P", {u"ID"}, "i", {u"ID"}, {});
  Cursor p(*s, u"P");
  ASSERT_EQ(p.insert({I(300)}), 0);
  ASSERT_EQ(p.insert({I(-5)}), 0);
  std::int32_t n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::u16string child = u"C" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
    create(*s, child, {u"ID", u"PID"}, std::string("i") + k.child_type, {u"ID"},
           {{u"FK_" + child, u"P", {u"PID"}}},
           GetParam().indexed ? std::vector<std::u16string>{u"PID"} : std::vector<std::u16string>{});
    Cursor c(*s, child);
    // Each row twice: on its own, and inside an insert loop.
    for (const bool loop : {false, true}) {
      std::optional<foreign_key_cursor_scope> scope;
      if (loop) scope.emplace();
      const std::int32_t code = c.insert({I(loop ? 2 : 1), I(k.key)});
      EXPECT_EQ(code, k.accepted ? 0 : kCursorUndoneAfterError) << narrow(c.c->FErrorMessage);
      if (!k.accepted) {
        EXPECT_EQ(native_error(c.c->FErrorMessage), kErrForeignKeyViolated);
      }
    }
  }
  // Every row once more in one insert loop: the checks of all the tables
  // share one cursor on P, whether the direct key probe decides a row or
  // the general search does (a value the key field cannot hold).
  foreign_key_cursor_scope loop;
  n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Cursor c(*s, u"C" + std::u16string(1, static_cast<char16_t>(u'a' + n++)));
    const std::int32_t code = c.insert({I(3), I(k.key)});
    EXPECT_EQ(code, k.accepted ? 0 : kCursorUndoneAfterError) << narrow(c.c->FErrorMessage);
  }
}

TEST_P(ForeignKeys, AnInsertLoopSeesParentsDeletedAndRolledBackInIt) {
  // The loop's cursor on P keeps what its last check read: a parent
  // deleted, or added and rolled back, between two rows of the loop is
  // seen as gone by the next check.
  Database db(GetParam().disk, tag("loop_changes"));
  auto s = db.session();
  define(*s, cfkmtDefault, cfkaDefault, cfkaDefault, cfkaDefault);
  Cursor p(*s, u"P"), c(*s, u"C");
  for (std::int64_t k = 1; k <= 3; ++k) ASSERT_EQ(p.insert({I(k), S("a"), S("x")}), 0);
  foreign_key_cursor_scope loop;
  EXPECT_EQ(c.insert({I(10), I(2), S("a")}), 0) << narrow(c.c->FErrorMessage);
  ASSERT_EQ(p.remove("3"), 0);
  EXPECT_EQ(c.insert({I(11), I(3), S("a")}), kCursorUndoneAfterError);
  EXPECT_EQ(native_error(c.c->FErrorMessage), kErrForeignKeyViolated);
  s->StartTransaction();
  ASSERT_EQ(p.insert({I(4), S("a"), S("x")}), 0);
  EXPECT_EQ(c.insert({I(12), I(4), S("a")}), 0) << narrow(c.c->FErrorMessage);
  s->Rollback();
  EXPECT_EQ(c.insert({I(13), I(4), S("a")}), kCursorUndoneAfterError);
  EXPECT_EQ(c.insert({I(14), I(1), S("a")}), 0) << narrow(c.c->FErrorMessage);
  std::vector<std::string> rows = c.rows();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"10|2|a", "14|1|a"}));
}

TEST_P(ForeignKeys, ChecksSeeTheTransactionsParentsAndOnlyExactKeys) {
  // A check finds the parents its own transaction added and not those it
  // deleted or rolled back; a key value that differs from every stored key
  // only past what the key field holds (a longer text, another case) finds
  // none.
  Database db(GetParam().disk, tag("txn"));
  auto s = db.session();
  define(*s, cfkmtDefault, cfkaDefault, cfkaDefault, cfkaDefault);
  Cursor p(*s, u"P"), c(*s, u"C");
  ASSERT_EQ(p.insert({I(1), S("a"), S("x")}), 0);
  ASSERT_EQ(p.insert({I(2), S("b"), S("y")}), 0);
  ASSERT_EQ(p.insert({I(5), S("e"), S("w")}), 0);
  struct Row {
    std::int64_t f1;
    const char* f2;
    bool accepted;
  };
  const Row keys[] = {
      {1, "a", true},   {1, "A", false},  {1, "b", false},          {2, "b", true},
      {1, "a ", false}, {3, "c", false},  {1, "aaaaaaaaaaaaa", false},
  };
  std::int64_t id = 1;
  for (const Row& k : keys) {
    SCOPED_TRACE(testing::Message() << k.f1 << ", '" << k.f2 << "'");
    const std::int32_t code = c.insert({I(id++), I(k.f1), S(k.f2)});
    EXPECT_EQ(code, k.accepted ? 0 : kCursorUndoneAfterError) << narrow(c.c->FErrorMessage);
  }
  s->StartTransaction();
  ASSERT_EQ(p.insert({I(3), S("c"), S("z")}), 0);
  EXPECT_EQ(c.insert({I(20), I(3), S("c")}), 0) << narrow(c.c->FErrorMessage);
  ASSERT_EQ(p.remove("5"), 0);
  EXPECT_EQ(c.insert({I(21), I(5), S("e")}), kCursorUndoneAfterError);
  EXPECT_EQ(native_error(c.c->FErrorMessage), kErrForeignKeyViolated);
  s->Rollback();
  EXPECT_EQ(c.insert({I(22), I(3), S("c")}), kCursorUndoneAfterError);
  EXPECT_EQ(c.insert({I(23), I(5), S("e")}), 0) << narrow(c.c->FErrorMessage);
  std::vector<std::string> rows = c.rows();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1|1|a", "23|5|e", "4|2|b"}));
}

TEST_P(ForeignKeys, ACascadeFailingMidwayChangesNoTable) {
  // The grandchild's SET DEFAULT names a C row that does not exist: its
  // check refuses after P's row and C's rows are already gone.
  for (const bool in_transaction : {true, false}) {
    SCOPED_TRACE(in_transaction ? "inside a transaction" : "outside");
    Database db(GetParam().disk, tag(in_transaction ? "midtx" : "mid"));
    {
      auto s = db.session();
      create(*s, u"P", {u"K1", u"K2", u"Name"}, "iss", {u"K1", u"K2"}, {});
      create(*s, u"C", {u"ID", u"F1", u"F2"}, "iis", {u"ID"},
             {{u"FK_C", u"P", {u"F1", u"F2"}, cfkmtDefault, cfkaCascade}}, child_index());
      create(*s, u"G", {u"ID", u"CID"}, "ii", {u"ID"},
             {{u"FK_G", u"C", {u"CID"}, cfkmtDefault, cfkaSetDefault}}, {}, {N, I(77)});
      fill(*s, cfkmtDefault);
      Cursor p(*s, u"P"), c(*s, u"C"), g(*s, u"G");
      const auto before = std::vector{p.rows(), c.rows(), g.rows()};
      if (in_transaction) s->StartTransaction();
      EXPECT_NE(p.remove("1"), 0);
      EXPECT_EQ(native_error(p.c->FErrorMessage), kErrForeignKeyViolated)
          << narrow(p.c->FErrorMessage);
      if (in_transaction) {
        EXPECT_KVT_ERROR(s->Commit(false), kErrCommitAfterFailedChange);
        s->Rollback();
      }
      EXPECT_FALSE(s->GetInTransaction());
      EXPECT_EQ((std::vector{p.rows(), c.rows(), g.rows()}), before);
    }
    db.expect_clean();
  }
}

using test::ReadFailures;

// A cascade P -> C -> G started outside a transaction, with a file read
// refused at each point of it in turn (the tables' pages dropped from the
// caches first), commit included: the delete fails and leaves all three
// tables as they were; the file stays sound.
TEST(DiskForeignKeys, AnIOFailureAnywhereInACascadeChangesNoTable) {
  ReadFailures failures;
  Database db(true, "fk_iofail");
  {
    auto s = db.session();
    create(*s, u"P", {u"K1", u"K2", u"Name"}, "iss", {u"K1", u"K2"}, {});
    create(*s, u"C", {u"ID", u"F1", u"F2"}, "iis", {u"ID"},
           {{u"FK_C", u"P", {u"F1", u"F2"}, cfkmtDefault, cfkaCascade}});
    create(*s, u"G", {u"ID", u"CID"}, "ii", {u"ID"},
           {{u"FK_G", u"C", {u"CID"}, cfkmtDefault, cfkaCascade}});
    Cursor p(*s, u"P"), c(*s, u"C"), g(*s, u"G");
    ASSERT_EQ(p.insert({I(1), S("a"), S("x")}), 0);
    ASSERT_EQ(p.insert({I(2), S("b"), S("y")}), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(c.insert({I(10 + i), I(1 + i % 2), S(i % 2 ? "b" : "a")}), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(g.insert({I(100 + i), I(10 + i)}), 0);
    const auto before = std::vector{p.rows(), c.rows(), g.rows()};
    int failed = 0;
    for (std::int64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      for (Cursor* x : {&p, &c, &g}) x->c->FTableData->Cache()->ClearSharedCache();
      ASSERT_TRUE(p.find("1"));
      failures.fail_read(n);
      p.c->InternalDelete();
      failures.disarm();
      if (!failures.fired()) {
        ASSERT_EQ(p.c->FErrorCode, 0) << narrow(p.c->FErrorMessage);
        break;
      }
      if (p.c->FErrorCode == 0) break;  // the failure hit a read the delete could do without
      ++failed;
      EXPECT_FALSE(s->GetInTransaction());
      ASSERT_EQ((std::vector{p.rows(), c.rows(), g.rows()}), before) << narrow(p.c->FErrorMessage);
    }
    EXPECT_GT(failed, 10);
  }
  db.expect_clean();
}

TEST(ForeignKeyNames, TemporaryPrefixIsStripped) {
  struct Case {
    std::u16string in, out;
  };
  const Case cases[] = {{u"FK_A", u"FK_A"}, {u"KVTFKTNP_FK_A", u"FK_A"},
                        {u"kvtfktnp_x", u"x"}, {u"KVTFKTNP", u"KVTFKTNP"}};
  for (const Case& c : cases) {
    EXPECT_EQ(TKVTTableData::StripTemporaryFKNamePrefix(c.in), c.out) << narrow(c.in);
  }
  EXPECT_KVT_ERROR(TKVTTableData::StripTemporaryFKNamePrefix(u"KVTFKTNP_"), kErrFKTemporaryName);
}

TEST(ForeignKeyStreams, AMemoryDatabaseKeepsItsKeysThroughItsStream) {
  TKVTMemoryStream saved;
  {
    Database db(false, "fk_stream_a");
    auto s = db.session();
    create(*s, u"P", {u"ID"}, "i", {u"ID"}, {});
    create(*s, u"C", {u"ID", u"PID"}, "ii", {u"ID"},
           {{u"FK_C", u"P", {u"PID"}, cfkmtDefault, cfkaCascade}});
    ASSERT_EQ(Cursor(*s, u"P").insert({I(1)}), 0);
    ASSERT_EQ(Cursor(*s, u"C").insert({I(10), I(1)}), 0);
    s->SaveDatabaseToStream(saved, acaNone, 0, 1048576);
  }
  Database db(false, "fk_stream_b");
  auto s = db.session();
  saved.SetPosition(0);
  s->LoadDatabaseFromStream(saved);
  EXPECT_EQ(key_names(*s, u"C"), std::vector<std::string>{"FK_C"});
  EXPECT_EQ(key_names(*s, u"P"), std::vector<std::string>{"FK_C_Action"});
  EXPECT_NE(Cursor(*s, u"C").insert({I(11), I(2)}), 0);
  ASSERT_EQ(Cursor(*s, u"P").remove("1"), 0);
  EXPECT_EQ(Cursor(*s, u"C").rows(), std::vector<std::string>{});
}

}  // namespace
}  // namespace foreign_keys_test
}  // namespace kvt
