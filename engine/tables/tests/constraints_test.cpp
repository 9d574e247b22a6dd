// Constraints end to end, through local sessions and cursors on a disk and
// on an in-memory database: one table with a primary key, a UNIQUE column,
// NOT NULL and CHECK ranges (integer, float, text and date bounds; lower
// only, upper only, both) refuses each violating insert and update with
// its error and message and stores nothing of it; NULL passes where the
// constraint lets it; the first violation in list order is the one
// reported; unnamed constraints get generated names. A table that gains a
// key index later refuses duplicates through its new constraint. In a
// transaction a refused row leaves the rest of the transaction going, a
// rollback restores both tables and a failure after a physical change
// makes the commit refuse (20331). Last, the ranges and NOT NULL answer as
// SQLite's CHECK (x BETWEEN a AND b) and NOT NULL do over random rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/posix_file.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/storage/tests/read_failures.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/KVTTransaction.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace constraints_test {
namespace {

std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// Field numbers of the table T.
enum Field : std::int32_t { kID, kCode, kName, kAlt, kTemp, kTag, kDay };

std::int32_t date_of(std::int32_t y, std::uint32_t m, std::uint32_t d) {
  return encode_kvt_date(y, m, d);
}

// One field value: an integer, a double, a text, a date, or NULL.
struct Value {
  enum Kind { kNull, kInt, kDouble, kText, kDate } kind = kNull;
  std::int64_t i = 0;
  double d = 0;
  std::string s;

  static Value null() { return {}; }
  static Value integer(std::int64_t v) { return {kInt, v, 0, {}}; }
  static Value real(double v) { return {kDouble, 0, v, {}}; }
  static Value text(std::string v) { return {kText, 0, 0, std::move(v)}; }
  static Value date(std::int32_t v) { return {kDate, v, 0, {}}; }

  void store(TKVTCursor& c, std::int32_t field) const {
    TKVTVariant v;
    switch (kind) {
      case kNull: break;
      case kInt: v.SetAsInt64(i); break;
      case kDouble: v.SetAsDouble(d); break;
      case kText: v.SetAsString(s); break;
      case kDate: {
        const auto days = static_cast<std::int32_t>(i);
        v.SetData(&days, sizeof days, bftDate, true, false);
        break;
      }
    }
    c.SetFieldValue(v, field, false);
  }
};

// A row of T: every field's value.
struct Row {
  Value id, code, name, alt, temp, tag, day;
  // A row every constraint accepts.
  static Row valid(std::int64_t n) {
    return {Value::integer(n),     Value::integer(1000 + n),       Value::text("Pilot"),
            Value::integer(50),    Value::real(20.0),              Value::text("c"),
            Value::date(date_of(2025, 6, 1))};
  }
  void store(TKVTCursor& c) const {
    const Value* v[] = {&id, &code, &name, &alt, &temp, &tag, &day};
    for (std::int32_t f = 0; f < 7; ++f) v[f]->store(c, f);
  }
};

// The constraints of T, in this order: PK_T (ID), UQ_Code (Code), two
// unnamed NOT NULL on Name, an unnamed CHECK Alt <= 100 (an Int64 bound on
// an integer field), CK_Temp -40.5 .. 60 (double), CK_Tag >= 'B' (a UTF-16
// bound on an 8-bit text field), CK_Day 2020-01-01 .. 2030-12-31.
void define_table(TKVTLocalSession& s, std::u16string_view name) {
  TKVTFieldDefs f;
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  test::add_field(f, u"ID", aftInteger);
  test::add_field(f, u"Code", aftInteger);
  test::add_field(f, u"Name", aftString, 20);
  test::add_field(f, u"Alt", aftInteger);
  test::add_field(f, u"Temp", aftDouble);
  test::add_field(f, u"Tag", aftString, 10);
  test::add_field(f, u"Day", aftDate);
  TKVTIndexDef* pk = test::add_index(ix, u"PK_T", u"ID");
  pk->FPrimary = pk->FUnique = 255;
  test::add_index(ix, u"UQ_Code", u"Code")->FUnique = 255;
  AddKeyConstraintForIndexDef(*pk, cons);
  AddKeyConstraintForIndexDef(*ix.GetIndexDef(1), cons);
  for (int i = 0; i < 2; ++i) cons.AddNotNull()->FColumnName = u"Name";
  TKVTConstraintDefCheck* alt = cons.AddCheck();
  alt->FColumnName = u"Alt";
  alt->FMaxValue.SetAsInt64(100);
  TKVTConstraintDefCheck* temp = cons.AddCheck();
  temp->SetName(u"CK_Temp");
  temp->FColumnName = u"Temp";
  temp->FMinValue.SetAsDouble(-40.5);
  temp->FMaxValue.SetAsDouble(60);
  TKVTConstraintDefCheck* tag = cons.AddCheck();
  tag->SetName(u"CK_Tag");
  tag->FColumnName = u"Tag";
  tag->FMinValue.SetAsWideString(u"B");
  TKVTConstraintDefCheck* when = cons.AddCheck();
  when->SetName(u"CK_Day");
  when->FColumnName = u"Day";
  const std::int32_t from = date_of(2020, 1, 1), to = date_of(2030, 12, 31);
  when->FMinValue.SetData(&from, sizeof from, bftDate, true, false);
  when->FMaxValue.SetData(&to, sizeof to, bftDate, true, false);
  s.CreateCursor(name, false)->CreateTable(f, ix, cons);
}

// A cursor with a current and an edit buffer, as the dataset gives it.
struct Cursor {
  std::unique_ptr<TKVTLocalCursor> c;
  std::vector<std::byte> current, edit;

  Cursor(TKVTLocalSession& s, std::u16string_view table, std::u16string_view index = u"PK_T",
         bool exclusive = false)
      : c(test::local_cursor(s, table)) {
    c->FExclusive = exclusive;
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    current.assign(static_cast<std::size_t>(c->FRecordBufferSize), std::byte{0});
    edit = current;
    c->FCurrentRecordBuffer = current.data();
    c->FEditRecordBuffer = edit.data();
    if (!index.empty()) c->SetIndexName(index);
  }
  // Posts the row; the post's error code (0 when stored) and message.
  std::int32_t insert(const Row& r) {
    c->InternalInitRecord(c->FCurrentRecordBuffer, false);
    r.store(*c);
    c->InternalPost(true);
    return c->FErrorCode;
  }
  // Posts a row of Values in fields 0, 1, ... (the others NULL); the post's
  // error code (0 when stored) and message.
  std::int32_t insert(std::initializer_list<Value> Values) {
    c->InternalInitRecord(c->FCurrentRecordBuffer, false);
    store(0, Values);
    c->InternalPost(true);
    return c->FErrorCode;
  }
  // Moves to the row whose field 0 is `id` and changes `field` to `v` (the
  // dataset's edit: the old contents in the edit buffer); the post's error
  // code.
  std::int32_t update(std::int64_t id, std::int32_t field, const Value& v) {
    return update(id, field, std::initializer_list<Value>{v});
  }
  // The same, Values into fields First, First + 1, ...
  std::int32_t update(std::int64_t id, std::int32_t First, std::initializer_list<Value> Values) {
    if (!find(id)) return 1;
    c->InternalEdit();
    edit = current;
    store(First, Values);
    c->InternalPost(false);
    const std::int32_t code = c->FErrorCode;
    // The cancel clears the post's outcome; the message is kept for the caller.
    const std::u16string message = c->FErrorMessage;
    if (code != 0) c->InternalCancel(false);
    c->FErrorMessage = message;
    return code;
  }
  void store(std::int32_t First, std::initializer_list<Value> Values) {
    for (const Value& v : Values) v.store(*c, First++);
  }
  bool find(std::int64_t id) {
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      if (test::get_int64(*c, kID) == id) return true;
    }
    return false;
  }
  // Every row as text (its first FieldCount fields), in the cursor's index
  // order.
  std::vector<std::string> rows(std::int32_t FieldCount = 7) {
    std::vector<std::string> out;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      std::string line;
      for (std::int32_t f = 0; f < FieldCount; ++f) {
        TKVTVariant v;
        c->GetFieldValue(v, f, false, true);
        line += v.IsNull() ? std::string("NULL") : narrow(v.AsWideString());
        line += '|';
      }
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> rows_by(std::u16string_view index) {
    c->SetIndexName(index);
    std::vector<std::string> out = rows();
    c->SetIndexName(u"PK_T");
    return out;
  }
};

// The native error at the end of a refused post's message; 0 without one.
std::int32_t native_error(const TKVTLocalCursor& c) {
  const std::u16string_view m = c.FErrorMessage;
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
  // The verifier's report on a disk database (every session closed); clean
  // for a memory one.
  bool clean(std::string& report) {
    if (!disk_) return true;
    const test::VerifierReport r = test::verify_database_file(folder_->file());
    report = r.text();
    return r.clean();
  }
  bool disk() const { return disk_; }

 private:
  bool disk_;
  std::string name_;
  std::unique_ptr<test::DiskDatabaseFolder> folder_;
  TKVTDatabaseData* data_ = nullptr;
};

// Closes the cursors, then the session, and expects the database's file
// (a disk database's) to verify clean.
void close_and_expect_clean(Database& db, std::unique_ptr<TKVTLocalSession>& s,
                            std::initializer_list<Cursor*> cursors) {
  for (Cursor* c : cursors) c->c.reset();
  s.reset();
  std::string report;
  EXPECT_TRUE(db.clean(report)) << report;
}

class Constraints : public ::testing::TestWithParam<bool> {
 protected:
  Constraints() : db_(GetParam(), GetParam() ? "cons_disk" : "cons_mem") {}
  Database db_;
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, Constraints, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

// Names the table gave its constraints, in list order.
std::vector<std::u16string> constraint_names(TKVTLocalCursor& c) {
  std::vector<std::u16string> out;
  for (std::int32_t i = 0; i < c.FConstraintDefs.Count(); ++i) {
    out.push_back(c.FConstraintDefs.GetDef(i)->Name());
  }
  return out;
}

TEST_P(Constraints, EachViolationIsRefusedWithItsErrorAndNothingIsStored) {
  auto s = db_.session();
  define_table(*s, u"T");
  Cursor t(*s, u"T");

  // Unnamed constraints got their names: the second NOT NULL on Name a
  // number after the first one's.
  const std::vector<std::u16string> names = constraint_names(*t.c);
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], u"PK_T");
  EXPECT_EQ(names[1], u"UQ_Code");
  EXPECT_EQ(names[2], u"$C_NotNull$Name");
  EXPECT_EQ(names[3].substr(0, 15), u"$C_NotNull$Name");
  EXPECT_GT(names[3].size(), 15u);
  EXPECT_TRUE(std::all_of(names[3].begin() + 15, names[3].end(),
                          [](char16_t ch) { return ch >= u'0' && ch <= u'9'; }));
  EXPECT_EQ(names[4], u"$C_Check$Alt");

  for (std::int64_t n = 1; n <= 3; ++n) ASSERT_EQ(t.insert(Row::valid(n)), 0) << n;
  const auto with = [](std::int64_t n, auto change) {
    Row r = Row::valid(n);
    change(r);
    return r;
  };
  // Each accepted row: NULL where the constraint lets it, and the bounds.
  const Row accepted[] = {
      with(10, [](Row& r) { r.alt = Value::null(), r.temp = Value::null(); }),
      with(11, [](Row& r) { r.tag = Value::null(), r.day = Value::null(); }),
      with(12, [](Row& r) { r.alt = Value::integer(100), r.temp = Value::real(-40.5); }),
      with(13, [](Row& r) { r.temp = Value::real(60), r.day = Value::date(date_of(2030, 12, 31)); }),
      with(14, [](Row& r) { r.tag = Value::text("B"), r.day = Value::date(date_of(2020, 1, 1)); }),
      with(15, [](Row& r) { r.code = Value::null(); }),  // UNIQUE takes one NULL key
      with(16, [](Row& r) { r.alt = Value::integer(-2000000000); }),
  };
  for (const Row& r : accepted) {
    EXPECT_EQ(t.insert(r), 0) << r.id.i << ": " << narrow(t.c->FErrorMessage);
  }
  const std::vector<std::string> stored = t.rows();
  const std::vector<std::string> by_code = t.rows_by(u"UQ_Code");

  struct Case {
    const char* what;
    Row row;
    std::int32_t code;
    std::u16string message;
  };
  const Case cases[] = {
      {"NULL key", with(20, [](Row& r) { r.id = Value::null(); }), kErrPrimaryKeyNull,
       u"Constraint 'PK_T' violated. Value in field 'ID' cannot be null"},
      {"duplicate key", with(2, [](Row& r) { r.code = Value::integer(7); }),
       kErrPrimaryKeyConstraintDuplicate, u"Primary Key constraint 'PK_T' violated. Duplicate found."},
      {"duplicate unique", with(21, [](Row& r) { r.code = Value::integer(1003); }),
       kErrUniqueConstraintDuplicate, u"Constraint unique 'UQ_Code' violated. Duplicate found."},
      // A UNIQUE index admits one NULL key, not a second one.
      {"second NULL unique", with(22, [](Row& r) { r.code = Value::null(); }),
       kErrUniqueConstraintDuplicate, u"Constraint unique 'UQ_Code' violated. Duplicate found."},
      // UNIQUE comes before NOT NULL in the list: it is the one reported.
      {"unique before not null",
       with(23, [](Row& r) { r.code = Value::integer(1001), r.name = Value::null(); }),
       kErrUniqueConstraintDuplicate, u"Constraint unique 'UQ_Code' violated. Duplicate found."},
      {"not null", with(24, [](Row& r) { r.name = Value::null(); }), kErrNotNullViolated,
       u"Constraint '$C_NotNull$Name' violated. Value in field 'Name' cannot be null"},
      {"upper only", with(25, [](Row& r) { r.alt = Value::integer(101); }), kErrCheckAboveMaxValue,
       u"Constraint '$C_Check$Alt' violated. Value in field 'Alt' cannot be greater then '100'"},
      {"float below", with(26, [](Row& r) { r.temp = Value::real(-40.6); }),
       kErrCheckBelowMinValue,
       u"Constraint 'CK_Temp' violated. Value in field 'Temp' cannot be lower then '-40.5'"},
      {"float above", with(27, [](Row& r) { r.temp = Value::real(60.01); }),
       kErrCheckAboveMaxValue,
       u"Constraint 'CK_Temp' violated. Value in field 'Temp' cannot be greater then '60'"},
      {"text below", with(28, [](Row& r) { r.tag = Value::text("a"); }), kErrCheckBelowMinValue,
       u"Constraint 'CK_Tag' violated. Value in field 'Tag' cannot be lower then 'B'"},
      // Letter case counts: 'b' sorts before 'B'.
      {"text case", with(29, [](Row& r) { r.tag = Value::text("b"); }), kErrCheckBelowMinValue,
       u"Constraint 'CK_Tag' violated. Value in field 'Tag' cannot be lower then 'B'"},
      {"date below", with(30, [](Row& r) { r.day = Value::date(date_of(2019, 12, 31)); }),
       kErrCheckBelowMinValue,
       u"Constraint 'CK_Day' violated. Value in field 'Day' cannot be lower then '2020-01-01'"},
      {"date above", with(31, [](Row& r) { r.day = Value::date(date_of(2031, 1, 1)); }),
       kErrCheckAboveMaxValue,
       u"Constraint 'CK_Day' violated. Value in field 'Day' cannot be greater then '2030-12-31'"},
      // Two CHECKs broken: the one listed first.
      {"first check listed",
       with(32, [](Row& r) { r.alt = Value::integer(500), r.tag = Value::text("a"); }),
       kErrCheckAboveMaxValue,
       u"Constraint '$C_Check$Alt' violated. Value in field 'Alt' cannot be greater then '100'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(t.insert(k.row), kCursorUndoneAfterError);
    // The post's message: its own text, then the constraint's with its
    // native error.
    const std::u16string& m = t.c->FErrorMessage;
    const std::size_t at = m.find(u"\r\n");
    ASSERT_NE(at, std::u16string::npos);
    EXPECT_EQ(narrow(m.substr(at + 2)),
              narrow(k.message) + " - Native error: " + std::to_string(k.code));
    EXPECT_EQ(t.rows(), stored);
    EXPECT_EQ(t.rows_by(u"UQ_Code"), by_code);
  }

  // Updates: each refused one leaves the row as it was.
  struct Change {
    const char* what;
    std::int64_t id;
    std::int32_t field;
    Value value;
    std::int32_t code;
  };
  const Change changes[] = {
      {"key to another's", 1, kID, Value::integer(2), kErrPrimaryKeyConstraintDuplicate},
      {"key to NULL", 1, kID, Value::null(), kErrPrimaryKeyNull},
      {"unique to another's", 1, kCode, Value::integer(1002), kErrUniqueConstraintDuplicate},
      {"not null", 2, kName, Value::null(), kErrNotNullViolated},
      {"upper only", 2, kAlt, Value::integer(101), kErrCheckAboveMaxValue},
      {"lower bound", 3, kTemp, Value::real(-41), kErrCheckBelowMinValue},
      {"text", 3, kTag, Value::text("A"), kErrCheckBelowMinValue},
  };
  for (const Change& k : changes) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(t.update(k.id, k.field, k.value), kCursorUndoneAfterError);
    EXPECT_EQ(native_error(*t.c), k.code) << narrow(t.c->FErrorMessage);
    EXPECT_EQ(t.rows(), stored);
  }
  // A row keeps its own keys while its other fields change; NULL passes.
  EXPECT_EQ(t.update(1, kAlt, Value::integer(100)), 0) << narrow(t.c->FErrorMessage);
  EXPECT_EQ(t.update(1, kTemp, Value::null()), 0) << narrow(t.c->FErrorMessage);
  EXPECT_EQ(t.update(1, kCode, Value::integer(1100)), 0) << narrow(t.c->FErrorMessage);
  EXPECT_EQ(t.update(1, kID, Value::integer(100)), 0) << narrow(t.c->FErrorMessage);
  close_and_expect_clean(db_, s, {&t});
}

// An index added to a table with rows brings its key constraint: valid
// inserts and updates go on, duplicates are refused with the constraint's
// error; dropping the index drops the constraint with it.
TEST_P(Constraints, AnIndexAddedLaterRefusesDuplicatesThroughItsConstraint) {
  auto s = db_.session();
  {
    auto c = test::local_cursor(*s, u"K");
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    test::add_field(f, u"A", aftInteger);
    test::add_field(f, u"B", aftInteger);
    c->CreateTable(f, ix, cons);
  }
  Cursor k(*s, u"K", {}, true);
  for (std::int64_t i = 1; i <= 5; ++i) {
    ASSERT_EQ(k.insert({Value::integer(i), Value::integer(10 * i)}), 0);
  }

  TKVTIndexDef primary, unique;
  primary.SetName(u"PK_A");
  primary.SetColumnCount(1);
  primary.GetIndexColumn(0).SetFieldName(u"A");
  primary.FPrimary = primary.FUnique = 255;
  unique.SetName(u"UQ_B");
  unique.SetColumnCount(1);
  unique.GetIndexColumn(0).SetFieldName(u"B");
  unique.FUnique = 255;
  k.c->AddIndex(primary);
  k.c->AddIndex(unique);
  EXPECT_EQ(constraint_names(*k.c), (std::vector<std::u16string>{u"PK_A", u"UQ_B"}));

  // Inserts, then updates of B (the row found by A): free keys pass, taken
  // ones are refused with their constraint's error and add no row.
  struct Case {
    const char* what;
    std::int64_t row;  // 0: insert; else the A of the row whose B changes
    std::int64_t a, b;
    std::int32_t code;  // the native error; 0: accepted
  };
  const Case cases[] = {
      {"insert: free keys", 0, 6, 60, 0},
      {"insert: primary key taken", 0, 6, 61, kErrPrimaryKeyConstraintDuplicate},
      {"insert: unique key taken", 0, 7, 60, kErrUniqueConstraintDuplicate},
      {"update: to a free key", 2, 2, 25, 0},
      {"update: to a taken key", 3, 3, 25, kErrUniqueConstraintDuplicate},
  };
  k.c->SetIndexName(u"PK_A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int32_t code = c.row == 0 ? k.insert({Value::integer(c.a), Value::integer(c.b)})
                                         : k.update(c.row, 1, {Value::integer(c.b)});
    if (c.code == 0) {
      EXPECT_EQ(code, 0) << narrow(k.c->FErrorMessage);
    } else {
      EXPECT_EQ(code, kCursorUndoneAfterError);
      EXPECT_EQ(native_error(*k.c), c.code);
    }
  }
  EXPECT_EQ(k.c->GetRecordCount(), 6);

  k.c->DeleteIndex(u"UQ_B");
  EXPECT_EQ(constraint_names(*k.c), std::vector<std::u16string>{u"PK_A"});
  EXPECT_EQ(k.update(3, 1, {Value::integer(25)}), 0);  // no UNIQUE constraint any more
  close_and_expect_clean(db_, s, {&k});
}

// A unique index that no key constraint stands for (created with the table
// alone, or left behind when its UNIQUE constraint was deleted) refuses a
// duplicate key on insert and on update with the unique constraint's error,
// named after the index. NULL keys count as UNIQUE counts them (one is
// taken, a second is not), and a case-insensitive index refuses a key that
// differs only in letter case.
TEST_P(Constraints, AUniqueIndexWithoutAConstraintRefusesDuplicates) {
  auto s = db_.session();
  {
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    test::add_field(f, u"A", aftInteger);
    test::add_field(f, u"B", aftInteger);
    test::add_field(f, u"N", aftString, 10);
    test::add_index(ix, u"UQ_A", u"A")->FUnique = 255;
    test::add_index(ix, u"UX_B", u"B")->FUnique = 255;
    TKVTIndexDef* n = test::add_index(ix, u"UX_N", u"N");
    n->FUnique = 255;
    n->GetIndexColumn(0).FCaseInsensitive = 255;
    AddKeyConstraintForIndexDef(*ix.GetIndexDef(0), cons);
    test::local_cursor(*s, u"U")->CreateTable(f, ix, cons);
  }
  Cursor u(*s, u"U", {}, true);
  u.c->DeleteConstraint(u"UQ_A", false, false);
  ASSERT_TRUE(constraint_names(*u.c).empty());
  // The three fields of every row, sorted.
  const auto rows = [&] {
    std::vector<std::string> out = u.rows(3);
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(u.insert({Value::integer(1), Value::integer(10), Value::text("abc")}), 0);
  ASSERT_EQ(u.insert({Value::integer(2), Value::integer(20), Value::null()}), 0);
  ASSERT_EQ(u.insert({Value::integer(3), Value::null(), Value::text("xyz")}), 0);

  struct Case {
    const char* what;
    std::int64_t row;  // 0: insert; else the A of the row updated
    std::int64_t a;
    Value b, n;
    const char16_t* index;  // nullptr: accepted
  };
  const Case cases[] = {
      {"insert: duplicate", 0, 4, Value::integer(10), Value::text("q"), u"UX_B"},
      {"insert: constraint deleted", 0, 1, Value::integer(40), Value::text("r"), u"UQ_A"},
      {"insert: second NULL", 0, 5, Value::null(), Value::text("s"), u"UX_B"},
      {"insert: other case", 0, 6, Value::integer(60), Value::text("ABC"), u"UX_N"},
      {"insert: second NULL text", 0, 7, Value::integer(70), Value::null(), u"UX_N"},
      {"update: onto a key", 2, 2, Value::integer(10), Value::null(), u"UX_B"},
      {"update: onto NULL", 2, 2, Value::null(), Value::null(), u"UX_B"},
      {"update: other case", 2, 2, Value::integer(20), Value::text("XYZ"), u"UX_N"},
      {"update: constraint deleted", 2, 3, Value::integer(20), Value::null(), u"UQ_A"},
      {"update: own keys kept", 1, 1, Value::integer(10), Value::text("abc"), nullptr},
      {"update: to a free key", 2, 2, Value::integer(25), Value::text("abd"), nullptr},
      {"insert: free keys", 0, 8, Value::integer(80), Value::text("abcd"), nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<std::string> before = rows();
    const std::int32_t code =
        k.row == 0 ? u.insert({Value::integer(k.a), k.b, k.n})
                   : u.update(k.row, 0, {Value::integer(k.a), k.b, k.n});
    if (k.index == nullptr) {
      EXPECT_EQ(code, 0) << narrow(u.c->FErrorMessage);
      continue;
    }
    EXPECT_EQ(code, kCursorUndoneAfterError);
    // The post's message ends with the constraint's and its native error.
    const std::string m = narrow(u.c->FErrorMessage);
    EXPECT_TRUE(m.ends_with("Constraint unique '" + narrow(k.index) +
                            "' violated. Duplicate found. - Native error: " +
                            std::to_string(kErrUniqueConstraintDuplicate)))
        << m;
    EXPECT_EQ(rows(), before);
  }
  EXPECT_EQ(u.c->GetRecordCount(), 4);
  close_and_expect_clean(db_, s, {&u});
}

// Two tables in one transaction; one insert is refused by a constraint and
// the transaction goes on. A rollback leaves both tables (rows, index
// order) as they were before it; a commit stores exactly the accepted rows.
TEST_P(Constraints, ARefusedRowLeavesTheTransactionGoing) {
  auto s = db_.session();
  define_table(*s, u"T");
  define_table(*s, u"U");
  {
    Cursor t(*s, u"T"), u(*s, u"U");
    for (std::int64_t n = 1; n <= 3; ++n) {
      ASSERT_EQ(t.insert(Row::valid(n)), 0);
      ASSERT_EQ(u.insert(Row::valid(n)), 0);
    }
    const std::vector<std::string> t_before = t.rows(), u_before = u.rows();
    const std::vector<std::string> t_codes = t.rows_by(u"UQ_Code");
    const std::vector<std::string> u_codes = u.rows_by(u"UQ_Code");

    for (const bool commit : {false, true}) {
      SCOPED_TRACE(commit ? "commit" : "rollback");
      s->StartTransaction();
      ASSERT_EQ(t.insert(Row::valid(4)), 0);
      Row bad = Row::valid(5);
      bad.alt = Value::integer(1000);
      EXPECT_EQ(u.insert(bad), kCursorUndoneAfterError);
      EXPECT_TRUE(s->GetInTransaction());
      ASSERT_EQ(u.insert(Row::valid(6)), 0);
      ASSERT_EQ(t.update(1, kAlt, Value::integer(99)), 0);
      EXPECT_EQ(t.update(2, kCode, Value::integer(1004)), kCursorUndoneAfterError);
      EXPECT_EQ(u.rows().size(), 4u);
      if (!commit) {
        s->Rollback();
        EXPECT_EQ(t.rows(), t_before);
        EXPECT_EQ(u.rows(), u_before);
        EXPECT_EQ(t.rows_by(u"UQ_Code"), t_codes);
        EXPECT_EQ(u.rows_by(u"UQ_Code"), u_codes);
      } else {
        s->Commit(false);
      }
    }
  }
  close_and_expect_clean(db_, s, {});
  // What a new session finds: the accepted rows only.
  auto r = db_.session();
  Cursor t(*r, u"T"), u(*r, u"U");
  std::vector<std::int64_t> t_ids, u_ids;
  for (const std::string& row : t.rows()) t_ids.push_back(std::stoll(row));
  for (const std::string& row : u.rows()) u_ids.push_back(std::stoll(row));
  EXPECT_EQ(t_ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(u_ids, (std::vector<std::int64_t>{1, 2, 3, 6}));
  ASSERT_TRUE(t.find(1));
  EXPECT_EQ(test::get_int64(*t.c, kAlt), 99);
  ASSERT_TRUE(t.find(2));
  EXPECT_EQ(test::get_int64(*t.c, kCode), 1002);
}

using test::ReadFailures;

// A change that fails inside a transaction once it has altered the table
// (a file read refused at each point of an update of U in turn, its pages
// dropped from the cache first) is reported; the commit then stores
// nothing, not even the accepted insert into T, and raises 20331. A
// failure before anything changed leaves the transaction to commit the
// rest. Both tables, their indexes and the file end as they were.
TEST(DiskConstraints, AFailureAfterAChangeMakesTheCommitStoreNothing) {
  ReadFailures failures;
  Database db(true, "cons_fail");
  auto s = db.session();
  define_table(*s, u"T");
  define_table(*s, u"U");
  Cursor t(*s, u"T"), u(*s, u"U");
  ASSERT_EQ(t.insert(Row::valid(1)), 0);
  for (std::int64_t n = 1; n <= 40; ++n) ASSERT_EQ(u.insert(Row::valid(n)), 0);
  const std::vector<std::string> t_before = t.rows(), u_before = u.rows();
  const std::vector<std::string> u_codes = u.rows_by(u"UQ_Code");
  bool refused_commit = false, committed = false;
  for (std::int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    s->StartTransaction();
    ASSERT_EQ(t.insert(Row::valid(2)), 0);
    ASSERT_TRUE(u.find(30));
    u.c->InternalEdit();
    u.edit = u.current;
    Value::integer(5).store(*u.c, kCode);  // a key before the others
    u.c->FTableData->Cache()->ClearSharedCache();
    failures.fail_read(n);
    u.c->InternalPost(false);
    failures.disarm();
    const bool failed = u.c->FErrorCode != 0;
    if (failed) u.c->InternalCancel(false);
    if (!failures.fired() || !failed) {
      s->Rollback();
      ASSERT_TRUE(failures.fired() || !failed);
      if (!failures.fired()) break;
      continue;
    }
    try {
      s->Commit(false);
      committed = true;
      EXPECT_EQ(t.rows().size(), t_before.size() + 1);
      ASSERT_TRUE(t.find(2));
      t.c->InternalDelete();
      ASSERT_EQ(t.c->FErrorCode, 0);
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), kErrCommitAfterFailedChange) << narrow(e.message());
      refused_commit = true;
      s->Rollback();
    }
    EXPECT_EQ(t.rows(), t_before);
    EXPECT_EQ(u.rows(), u_before);
    EXPECT_EQ(u.rows_by(u"UQ_Code"), u_codes);
  }
  EXPECT_TRUE(refused_commit) << "no failure came after a change";
  EXPECT_TRUE(committed) << "no failure came before a change";
  close_and_expect_clean(db, s, {&t, &u});
}

// Binds parameter Column of Statement to the value, or to NULL without one.
void bind_or_null(sqlite3_stmt* Statement, int Column, const std::optional<std::int64_t>& V) {
  if (V) sqlite3_bind_int64(Statement, Column, *V);
  else sqlite3_bind_null(Statement, Column);
}
void bind_or_null(sqlite3_stmt* Statement, int Column, const std::optional<double>& V) {
  if (V) sqlite3_bind_double(Statement, Column, *V);
  else sqlite3_bind_null(Statement, Column);
}
void bind_or_null(sqlite3_stmt* Statement, int Column, const std::optional<std::string>& V) {
  if (V) sqlite3_bind_text(Statement, Column, V->c_str(), -1, SQLITE_TRANSIENT);
  else sqlite3_bind_null(Statement, Column);
}

// The ranges and NOT NULL answer as SQLite's CHECK (x BETWEEN a AND b),
// one-sided CHECKs and NOT NULL do, row by row, over random rows with NULLs
// (texts of lowercase ASCII letters, where the engine's collation and
// SQLite's binary order agree). Left out on purpose: UNIQUE with NULL
// keys, where the engine's UNIQUE index admits one NULL key and SQLite any
// number of them.
TEST_P(Constraints, RangesAndNotNullAnswerAsSQLiteDoes) {
  auto s = db_.session();
  {
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    test::add_field(f, u"X", aftInteger);
    test::add_field(f, u"Y", aftDouble);
    test::add_field(f, u"S", aftString, 8);
    test::add_field(f, u"N", aftInteger);
    TKVTConstraintDefCheck* x = cons.AddCheck();
    x->FColumnName = u"X";
    x->FMinValue.SetAsInt64(-50);
    x->FMaxValue.SetAsInt64(50);
    TKVTConstraintDefCheck* y = cons.AddCheck();
    y->FColumnName = u"Y";
    y->FMinValue.SetAsDouble(0.5);
    TKVTConstraintDefCheck* z = cons.AddCheck();
    z->FColumnName = u"S";
    z->FMinValue.SetAsString("f");
    z->FMaxValue.SetAsString("p");
    cons.AddNotNull()->FColumnName = u"N";
    s->CreateCursor(u"D", false)->CreateTable(f, ix, cons);
  }
  Cursor d(*s, u"D", {});

  sqlite3* lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lite,
                         "CREATE TABLE D (X INTEGER CHECK (X BETWEEN -50 AND 50),"
                         " Y REAL CHECK (Y >= 0.5), S TEXT CHECK (S BETWEEN 'f' AND 'p'),"
                         " N INTEGER NOT NULL)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* put = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(lite, "INSERT INTO D VALUES (?, ?, ?, ?)", -1, &put, nullptr),
            SQLITE_OK);

  std::mt19937 random(20261213);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::int64_t engine_rows = 0, lite_rows = 0, mismatches = 0;
  s->StartTransaction();  // one write of the file for all rows
  for (int i = 0; i < 3000; ++i) {
    std::optional<std::int64_t> x, n;
    std::optional<double> y;
    std::optional<std::string> text;
    if (pick(5) != 0) x = pick(161) - 80;
    if (pick(5) != 0) y = (pick(21) - 8) * 0.25;
    if (pick(5) != 0) {
      std::string t(static_cast<std::size_t>(1 + pick(4)), 'a');
      for (char& ch : t) ch = static_cast<char>('a' + pick(26));
      text = t;
    }
    if (pick(8) != 0) n = pick(1000);

    const std::int32_t code =
        d.insert({x ? Value::integer(*x) : Value::null(), y ? Value::real(*y) : Value::null(),
                  text ? Value::text(*text) : Value::null(), n ? Value::integer(*n) : Value::null()});
    const bool engine_took = code == 0;
    if (!engine_took) {
      EXPECT_EQ(code, kCursorUndoneAfterError);
    }

    sqlite3_reset(put);
    bind_or_null(put, 1, x);
    bind_or_null(put, 2, y);
    bind_or_null(put, 3, text);
    bind_or_null(put, 4, n);
    const int rc = sqlite3_step(put);
    ASSERT_TRUE(rc == SQLITE_DONE || rc == SQLITE_CONSTRAINT) << sqlite3_errmsg(lite);
    const bool lite_took = rc == SQLITE_DONE;

    engine_rows += engine_took;
    lite_rows += lite_took;
    if (engine_took != lite_took && ++mismatches <= 5) {
      ADD_FAILURE() << "row " << i << ": X=" << (x ? std::to_string(*x) : "NULL")
                    << " Y=" << (y ? std::to_string(*y) : "NULL")
                    << " S=" << (text ? *text : "NULL") << " N=" << (n ? std::to_string(*n) : "NULL")
                    << " engine " << engine_took << ", SQLite " << lite_took << ": "
                    << narrow(d.c->FErrorMessage);
    }
  }
  s->Commit(false);
  sqlite3_finalize(put);
  sqlite3_close(lite);
  EXPECT_EQ(mismatches, 0);
  // Both answers occur often enough to mean something.
  EXPECT_GT(engine_rows, 300);
  EXPECT_LT(engine_rows, 2700);
  EXPECT_EQ(d.c->GetRecordCount(), engine_rows);
  EXPECT_EQ(engine_rows, lite_rows);
}

}  // namespace
}  // namespace constraints_test
}  // namespace kvt
