// The repair of disk tables through local cursors: a healthy table comes
// back with the same rows, definitions and name and its sequence going on;
// a damaged row page or value page loses only what cannot be read, with the
// log naming each loss, and the result passes the database verifier; the
// old table stays whenever the new one cannot take its place; a read that
// never settles ends its pass; random damage to the row pages never crashes
// the repair and keeps every row that still reads. Tables in foreign keys:
// an in-place repair leaves them and every key as they were; one into
// another database hands the keys to the caller's list or checks the rows
// against the parent there, logging each row refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/table_managers.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/tests/storage_test_util.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace table_repair_test {
namespace {

constexpr std::int32_t kID = 0, kN = 1, kName = 2, kPic = 3;

// A row as the tests compare it: the BLOB's bytes, "" for NULL or empty.
struct Row {
  std::int64_t id = 0, n = 0;
  std::u16string name;
  std::string pic;
  bool name_null = false;
  friend bool operator==(const Row&, const Row&) = default;
};

std::string pic_for(std::int64_t n, std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

int count_of(const std::u16string& text, std::u16string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::u16string::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class RepairTest : public ::testing::Test {
 protected:
  RepairTest() { folder_.session()->CreateDatabase(); }

  // T: ID autoincrement (Increment), N integer under a unique index and a
  // CHECK 0 .. 1,000,000, NAME string (30) NOT NULL, PIC BLOB; primary key
  // on ID, a comment; `rows` rows with N = 10 * i and BLOBs of `pic` bytes.
  void make_table(std::int64_t rows, std::int64_t increment = 1, std::size_t pic = 60) {
    auto s = folder_.connected_session();
    {
      TKVTFieldDefs f;
      TKVTIndexDefs ix;
      TKVTConstraintDefs cons;
      TKVTFieldDef* id = test::add_field(f, u"ID", aftAutoIncLargeint);
      id->FAutoincIncrement = increment;
      if (increment < 0) {
        id->FAutoincInitialValue = 1000000;
        id->FAutoincMinValue = 1;
      }
      test::add_field(f, u"N", aftInteger);
      test::add_field(f, u"NAME", aftString, 30);
      test::add_field(f, u"PIC", aftBlob);
      TKVTIndexDef* pk = test::add_index(ix, u"PK_T", u"ID");
      pk->FPrimary = pk->FUnique = 255;
      AddKeyConstraintForIndexDef(*pk, cons);
      TKVTIndexDef* uq = test::add_index(ix, u"UQ_N", u"N");
      uq->FUnique = 255;
      AddKeyConstraintForIndexDef(*uq, cons);
      cons.AddNotNull()->FColumnName = u"NAME";
      TKVTConstraintDefCheck* ck = cons.AddCheck();
      ck->FColumnName = u"N";
      ck->FMinValue.SetAsInt64(0);
      ck->FMaxValue.SetAsInt64(1000000);
      auto c = s->CreateCursor(u"T", false);
      c->FComment = u"flights";
      c->CreateTable(f, ix, cons);
    }
    test::CursorBuffers buffers;
    auto c = buffers.open(*s, u"T");
    s->StartTransaction();
    for (std::int64_t i = 0; i < rows; ++i) insert(*c, 10 * i, pic);
    s->Commit(false);
  }
  static void insert(TKVTLocalCursor& c, std::int64_t n, std::size_t pic = 60) {
    ASSERT_EQ(post_row(c, n, pic), 0) << utf16_to_utf8(c.FErrorMessage);
  }
  // Posts a new row of T; the post's error code.
  static std::int32_t post_row(TKVTLocalCursor& c, std::int64_t n, std::size_t pic = 60) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    test::set_int64(c, kN, n);
    TKVTVariant name;
    name.SetAsWideString(u"flight " + utf8_to_utf16(std::to_string(n)));
    c.SetFieldValue(name, kName, false);
    const std::string bytes = pic_for(n, pic);
    TKVTStream* w = c.InternalCreateBlobStream(true, kPic, bomWrite);
    w->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    w->SetModified(true);
    c.InternalCloseBLOB(kPic);
    c.InternalPost(true);
    const std::int32_t code = c.FErrorCode;
    if (code != 0) c.InternalCancel(true);
    return code;
  }

  // T's relatives in s: P (K integer, primary key PK_P) holding K = 10 * i
  // for i < `parents`; T's key FK_T on N referencing P (unless !t_key);
  // C (ID, TID) whose key FK_C on TID references T, one row for each of
  // T's first three rows.
  static void make_parent(TKVTLocalSession& s, std::int64_t parents) {
    {
      TKVTFieldDefs f;
      TKVTIndexDefs ix;
      TKVTConstraintDefs cons;
      test::add_field(f, u"K", aftInteger);
      TKVTIndexDef* pk = test::add_index(ix, u"PK_P", u"K");
      pk->FPrimary = pk->FUnique = 255;
      AddKeyConstraintForIndexDef(*pk, cons);
      s.CreateCursor(u"P", false)->CreateTable(f, ix, cons);
    }
    for (std::int64_t i = 0; i < parents; ++i) ASSERT_EQ(insert_ints(s, u"P", {10 * i}), 0);
  }
  void make_relatives(std::int64_t parents) {
    auto s = folder_.connected_session();
    make_parent(*s, parents);
    {
      auto t = test::local_cursor(*s, u"T");
      t->FExclusive = true;
      t->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      TKVTConstraintDefForeignKey fk;
      fk.SetName(u"FK_T");
      fk.FReferencedTableName = u"P";
      fk.Columns.push_back({u"N", 0});
      t->AddForeignKey(fk);
    }
    {
      TKVTFieldDefs f;
      TKVTIndexDefs ix;
      TKVTConstraintDefs cons;
      test::add_field(f, u"ID", aftInteger);
      test::add_field(f, u"TID", aftLargeint);
      TKVTIndexDef* pk = test::add_index(ix, u"PK_C", u"ID");
      pk->FPrimary = pk->FUnique = 255;
      AddKeyConstraintForIndexDef(*pk, cons);
      TKVTConstraintDefForeignKey* fk = cons.AddFK();
      fk->SetName(u"FK_C");
      fk->FReferencedTableName = u"T";
      fk->Columns.push_back({u"TID", 0});
      s->CreateCursor(u"C", false)->CreateTable(f, ix, cons);
    }
    std::int64_t child = 100;
    for (const auto& [id, row] : rows_of(*s)) {
      if (child == 103) break;
      ASSERT_EQ(insert_ints(*s, u"C", {child++, id}), 0);
    }
  }
  // A row of integers posted to `table`; the post's error code.
  static std::int32_t insert_ints(TKVTLocalSession& s, std::u16string_view table,
                                  const std::vector<std::int64_t>& values) {
    test::CursorBuffers buffers;
    auto c = buffers.open(s, table);
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    for (std::size_t f = 0; f < values.size(); ++f) {
      test::set_int64(*c, static_cast<std::int32_t>(f), values[f]);
    }
    c->InternalPost(true);
    return c->FErrorCode;
  }
  // Deletes the row of `table` whose first field is `key`; the delete's
  // error code.
  static std::int32_t delete_row(TKVTLocalSession& s, std::u16string_view table,
                                 std::int64_t key) {
    test::CursorBuffers buffers;
    auto c = buffers.open(s, table);
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      if (test::get_int64(*c, 0) != key) continue;
      c->InternalDelete();
      return c->FErrorCode;
    }
    ADD_FAILURE() << "no row " << key;
    return -1;
  }
  // The names of the table's foreign keys and actions, in list order.
  static std::vector<std::u16string> keys_of(TKVTLocalSession& s, std::u16string_view table) {
    test::CursorBuffers buffers;
    auto c = buffers.open(s, table);
    std::vector<std::u16string> names;
    for (std::int32_t i = 0; i < c->FConstraintDefs.Count(); ++i) {
      const TKVTConstraintDef* def = c->FConstraintDefs.GetDef(i);
      if (def->ConstraintType() == ctFK || def->ConstraintType() == ctFKAction) {
        names.push_back(def->Name());
      }
    }
    return names;
  }

  // Every row of T in physical order, keyed by ID; a scan error raises.
  static std::map<std::int64_t, Row> rows_of(TKVTLocalSession& s) {
    test::CursorBuffers buffers;
    auto c = buffers.open(s, u"T");
    std::map<std::int64_t, Row> rows;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      Row r = read_row(*c);
      rows[r.id] = r;
    }
    return rows;
  }
  static Row read_row(TKVTLocalCursor& c) {
    Row r;
    // Damage may leave any field NULL.
    TKVTVariant v;
    c.GetFieldValue(v, kID, false, true);
    r.id = v.IsNull() ? INT64_MIN : v.AsInt64();
    c.GetFieldValue(v, kN, false, true);
    r.n = v.IsNull() ? INT64_MIN : v.AsInt64();
    c.GetFieldValue(v, kName, false, true);
    r.name_null = v.IsNull();
    if (!r.name_null) r.name = v.AsWideString();
    TKVTStream* in = c.InternalCreateBlobStream(false, kPic, bomRead);
    r.pic.resize(static_cast<std::size_t>(in->GetSize()));
    in->Read(r.pic.data(), static_cast<std::int64_t>(r.pic.size()));
    c.InternalCloseBLOB(kPic);
    return r;
  }
  static std::set<std::u16string> names_of(const std::vector<std::u16string>& v) {
    return {v.begin(), v.end()};
  }
  static std::vector<std::u16string> tables_of(TKVTLocalSession& s) {
    TKVTWideStringList names;
    s.GetTablesList(names);
    std::vector<std::u16string> v;
    for (std::int32_t i = 0; i < names.Count(); ++i) v.push_back(names.GetStrings(i));
    return v;
  }
  // Repairs T in place through an exclusive cursor of s.
  static bool repair(TKVTLocalSession& s, std::u16string& log, TKVTBaseSession* other = nullptr,
                     std::u16string_view table = u"T", TKVTConstraintDefs* keys = nullptr) {
    auto c = test::local_cursor(s, table);
    c->FExclusive = true;
    return c->RepairTable(log, other, keys);
  }
  void expect_verifier_clean() {
    const test::VerifierReport report = test::verify_database_file(folder_.file());
    EXPECT_TRUE(report.clean()) << report.text();
  }

  // Where the rows of T lie: their row page, the page of their BLOB value.
  struct Places {
    std::map<std::int64_t, std::int32_t> row_page, pic_page;
  };
  Places places() {
    auto s = folder_.connected_session();
    test::CursorBuffers buffers;
    auto c = buffers.open(*s, u"T");
    const TKVTFieldDef& pic = *c->FFieldDefs.GetDef(kPic);
    Places p;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      const std::int64_t id = test::get_int64(*c, kID);
      p.row_page[id] = c->CurrentRecordID.PageNo;
      p.pic_page[id] = LoadRecordID(c->FCurrentRecordBuffer + pic.FMemoryOffset).PageNo;
    }
    return p;
  }
  // The page's header zeroed in the file (no session may be open).
  void zero_page_header(std::int32_t page_no) {
    std::int64_t at = 0;
    {
      TKVTDiskPageManager pm(TKVTLockParams{});
      bool ro = true;
      pm.OpenDatabase(folder_.file(), {}, ro, false, true);
      at = pm.GetPageOffset(page_no);
    }
    auto bytes = test::read_file(folder_.file());
    std::fill_n(bytes.begin() + at, page_header::kSize, std::uint8_t{0});
    test::write_file(folder_.file(), bytes);
  }

  test::DiskDatabaseFolder folder_{"repair", "flights.db"};
};

// Same rows, definitions, comment and name; the sequence goes on after the
// largest copied value (the smallest for a negative increment); no table
// of a drawn name is left; the verifier finds nothing.
TEST_F(RepairTest, HealthyTableComesBackWholeAndItsSequenceGoesOn) {
  // The last case copies more rows than one batch of the new table holds.
  const struct {
    std::int64_t rows, increment;
  } cases[] = {{120, 1}, {120, -1}, {5000, 1}};
  for (const auto& k : cases) {
    const std::int64_t increment = k.increment;
    SCOPED_TRACE(std::to_string(k.rows) + " rows, increment " + std::to_string(increment));
    folder_.session()->CreateDatabase();
    make_table(k.rows, increment);
    std::map<std::int64_t, Row> before;
    std::u16string log;
    {
      auto s = folder_.connected_session();
      before = rows_of(*s);
      ASSERT_TRUE(repair(*s, log));
      EXPECT_EQ(utf16_to_utf8(log), "");
      EXPECT_EQ(tables_of(*s), std::vector<std::u16string>{u"T"});
      EXPECT_EQ(rows_of(*s), before);
      test::CursorBuffers buffers;
      auto c = buffers.open(*s, u"T");
      EXPECT_EQ(c->FComment, u"flights");
      ASSERT_EQ(c->FFieldDefs.Count(), 4);
      EXPECT_EQ(c->FFieldDefs.GetDef(kID)->FAutoincIncrement, increment);
      EXPECT_EQ(c->FFieldDefs.GetDef(kName)->FAdvancedFieldType, aftString);
      ASSERT_EQ(c->GetIndexDefs().Count(), 2);
      EXPECT_TRUE(c->GetIndexDefs().GetIndexDefByName(u"UQ_N")->Unique());
      EXPECT_TRUE(c->GetIndexDefs().GetIndexDefByName(u"PK_T")->Primary());
      EXPECT_EQ(c->FConstraintDefs.Count(), 4);
      // The same structure as a script.
      EXPECT_NE(c->ExportTableToSQL(true, false, true, false, false, false, false, true)
                    .find(u"NAME STRING (30) NOT NULL"),
                std::u16string::npos);
      insert(*c, 5);
      const std::int64_t edge =
          increment > 0 ? before.rbegin()->first : before.begin()->first;
      EXPECT_EQ(rows_of(*s).size(), before.size() + 1);
      EXPECT_EQ(test::get_int64(*c, kID), edge + increment);
    }
    expect_verifier_clean();
  }
}

// A row page with its header zeroed: the forward pass copies the rows
// before it, the backward pass those after it; only the page's rows are
// lost, and the log says where each pass broke off.
TEST_F(RepairTest, DamagedRowPageLosesOnlyItsRows) {
  make_table(600);
  const Places p = places();
  std::map<std::int64_t, Row> before;
  {
    auto s = folder_.connected_session();
    before = rows_of(*s);
  }
  const std::int32_t page = p.row_page.at(p.row_page.begin()->first + 300);
  zero_page_header(page);
  std::u16string log;
  {
    auto s = folder_.connected_session();
    ASSERT_TRUE(repair(*s, log));
    std::map<std::int64_t, Row> want;
    for (const auto& [id, row] : before) {
      if (p.row_page.at(id) != page) want[id] = row;
    }
    ASSERT_LT(want.size(), before.size());
    EXPECT_EQ(rows_of(*s), want);
    EXPECT_EQ(tables_of(*s), std::vector<std::u16string>{u"T"});
  }
  EXPECT_EQ(count_of(log,
                     u"Error during table repairing. Cannot get records from first, table: T\r\n"
                     u"Error during table repairing. Cannot get record, PageNo = "),
            1)
      << utf16_to_utf8(log);
  EXPECT_EQ(count_of(log, u"talbeName = "), 2);
  EXPECT_EQ(count_of(log, u"Native error: 11167"), 1);
  // The backward pass ends where it meets the same page (11168).
  EXPECT_EQ(count_of(log, u"Cannot get records from last, table: T"), 1);
  EXPECT_EQ(count_of(log, u"Native error: 11168"), 1);
  expect_verifier_clean();
}

// A value page with its header zeroed: BLOB values on it become empty,
// each logged with field and table; NAME values on it cannot be read, so
// the new table refuses those rows (NOT NULL), which is logged too.
TEST_F(RepairTest, DamagedValuePageEmptiesBLOBsAndLogsRefusedRows) {
  make_table(400);
  const Places p = places();
  std::map<std::int64_t, Row> before;
  {
    auto s = folder_.connected_session();
    before = rows_of(*s);
  }
  const std::int32_t page = p.pic_page.at(p.pic_page.begin()->first + 200);
  zero_page_header(page);
  std::u16string log;
  std::map<std::int64_t, Row> after;
  {
    auto s = folder_.connected_session();
    ASSERT_TRUE(repair(*s, log));
    after = rows_of(*s);
  }
  int emptied = 0, refused = 0, refused_on_page = 0;
  for (const auto& [id, row] : before) {
    SCOPED_TRACE(id);
    const bool on_page = p.pic_page.at(id) == page;
    const auto it = after.find(id);
    if (it == after.end()) {
      ++refused;
      if (on_page) ++refused_on_page;
      continue;
    }
    Row expected = row;
    if (on_page) {
      expected.pic.clear();
      ++emptied;
    }
    EXPECT_EQ(it->second, expected);
  }
  EXPECT_GT(emptied, 0);
  // A refused row's BLOB may have been on the page as well.
  EXPECT_EQ(
      count_of(log, u"Error during table repairing. Cannot read BLOB values, field: PIC.T\r\n"),
      emptied + refused_on_page)
      << utf16_to_utf8(log);
  EXPECT_EQ(count_of(log, u"Error during table repairing. Cannot insert record, table: T\r\n"),
            refused);
  expect_verifier_clean();
}

// The cursor double: after `good` records forward it answers `stuck`
// (grrReloadCache, grrBOF or grrError) to every next step.
class StuckCursor final : public TKVTLocalCursor {
 public:
  TKVTGetRecordResult GetRecordBuffer(TKVTGetRecordMode Mode) override {
    if (Mode == grmNext && FRepair && ++nexts > good) {
      ++stuck_answers;
      return stuck;
    }
    return TKVTLocalCursor::GetRecordBuffer(Mode);
  }
  int good = 2, nexts = 0, stuck_answers = 0;
  TKVTGetRecordResult stuck = grrReloadCache;
};

// The third record answers anything but a record again and again: the
// forward pass gives up on it after a few tries with 11167, and the
// backward pass copies everything from the last record down to where the
// forward pass stopped, so no row is lost.
TEST_F(RepairTest, ARecordThatNeverSettlesEndsTheForwardPass) {
  make_table(30);
  std::map<std::int64_t, Row> before;
  {
    auto s = folder_.connected_session();
    before = rows_of(*s);
  }
  for (const TKVTGetRecordResult answer : {grrReloadCache, grrBOF, grrError}) {
    SCOPED_TRACE(static_cast<int>(answer));
    auto s = folder_.connected_session();
    StuckCursor c;
    c.FTableName = u"T";
    c.FSession = s.get();
    c.FExclusive = true;
    c.stuck = answer;
    std::u16string log;
    ASSERT_TRUE(c.RepairTable(log, nullptr, nullptr));
    EXPECT_EQ(c.stuck_answers, answer == grrError ? 1 : kRepairReadRetries + 1);
    EXPECT_EQ(rows_of(*s), before);
    EXPECT_EQ(count_of(log, u"Cannot get records from first, table: T\r\nError during table "
                            u"repairing. Cannot get record, PageNo = "),
              1)
        << utf16_to_utf8(log);
    EXPECT_EQ(count_of(log, u"Native error: 11167"), 1);
    EXPECT_EQ(count_of(log, u"\r\n"), 2);
  }
}

// What a dataset's calculated fields run on every record read: here a hook
// that the test sets.
class HookOwner final : public ICursorOwner {
 public:
  void ClearAndGetCalcFields(std::byte*) override {
    if (hook) std::exchange(hook, nullptr)();
  }
  void ActivateFilters() override {}
  void UpdateIndexDefinitions(TKVTCursor&) override {}
  std::function<void()> hook;
};

// The new table cannot take the old one's place: the old table stays as it
// was, no table of a drawn name is left behind, the result is false and
// the log says why. (A second cursor holding the table keeps it from being
// dropped; a failure of another kind stops the copy; inside a transaction
// the old table could not be dropped, so nothing starts.)
TEST_F(RepairTest, TheOldTableStaysWhenTheNewOneCannotReplaceIt) {
  make_table(20);
  auto s = folder_.connected_session();
  const std::map<std::int64_t, Row> before = rows_of(*s);
  test::CursorBuffers buffers;
  std::unique_ptr<TKVTLocalCursor> holder;
  const struct {
    const char* what;
    std::function<void()> hook;
    const char16_t* logged;
  } cases[] = {
      {"the old table is held open",
       [&] { holder = buffers.open(*s, u"T"); },
       u"Error - repair table failed. Cannot delete table: T\r\n"},
      {"the copy fails", [] { throw std::runtime_error("out of buffers"); },
       u"Error - repair table failed. Cannot copy records, table: T\r\nout of buffers\r\n"},
      {"the session is in a transaction", nullptr,
       u"Error - repair table failed. Cannot perform this operation inside a transaction, "
       u"table: T\r\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    HookOwner owner;
    owner.hook = k.hook;
    auto c = test::local_cursor(*s, u"T");
    c->FExclusive = true;
    c->Dataset = &owner;
    std::u16string log;
    if (!k.hook) s->StartTransaction();
    EXPECT_FALSE(c->RepairTable(log, nullptr, nullptr));
    if (!k.hook) s->Rollback();
    EXPECT_EQ(count_of(log, k.logged), 1) << utf16_to_utf8(log);
    holder.reset();
    EXPECT_EQ(tables_of(*s), std::vector<std::u16string>{u"T"});
    EXPECT_EQ(rows_of(*s), before);
  }
}

// A session that reports the first drawn repair name as taken.
class CollidingSession final : public TKVTLocalSession {
 public:
  bool TableExists(std::u16string_view TableName) override {
    if (TableName.find(u"_REPAIRED_") != std::u16string_view::npos) {
      asked.emplace_back(TableName);
      if (asked.size() == 1) return true;
    }
    return TKVTLocalSession::TableExists(TableName);
  }
  std::vector<std::u16string> asked;
};

// Built in another database: the old table stays, the new one takes its
// name there; a drawn name that is taken there is drawn again. A caller's
// foreign-key list stays empty for a table without foreign keys. Memory
// and temporary cursors are left alone; a shared cursor is refused.
TEST_F(RepairTest, IntoAnotherDatabaseAndTheRefusals) {
  make_table(25);
  test::DiskDatabaseFolder other{"repair_other", "copy.db"};
  other.session()->CreateDatabase();
  auto s = folder_.connected_session();
  auto s2 = std::make_unique<CollidingSession>();
  {
    auto like = other.session();
    s2->FDatabaseFileName = like->FDatabaseFileName;
    s2->FOptions = like->FOptions;
    s2->FLockParams = like->FLockParams;
    s2->SetConnected(true);
  }
  const std::map<std::int64_t, Row> before = rows_of(*s);
  auto c = test::local_cursor(*s, u"T");
  c->FExclusive = true;
  std::u16string log;
  TKVTConstraintDefs fks;
  ASSERT_TRUE(c->RepairTable(log, s2.get(), &fks));
  EXPECT_EQ(utf16_to_utf8(log), "");
  EXPECT_EQ(fks.Count(), 0);
  EXPECT_EQ(rows_of(*s), before);
  EXPECT_EQ(rows_of(*s2), before);
  EXPECT_EQ(tables_of(*s2), std::vector<std::u16string>{u"T"});
  ASSERT_EQ(s2->asked.size(), 2u);
  EXPECT_NE(s2->asked[0], s2->asked[1]);
  EXPECT_EQ(s2->asked[1].rfind(u"T_REPAIRED_", 0), 0u);

  auto shared = test::local_cursor(*s, u"T");
  EXPECT_EQ(test::native_code([&] { shared->RepairTable(log, nullptr, nullptr); }),
            kErrRepairNotExclusive);
  auto memory = test::local_cursor(*s, u"T");
  memory->FInMemory = true;
  EXPECT_TRUE(memory->RepairTable(log, nullptr, nullptr));
  auto missing = test::local_cursor(*s, u"NOPE");
  missing->FExclusive = true;
  EXPECT_FALSE(missing->RepairTable(log, nullptr, nullptr));
  EXPECT_EQ(utf16_to_utf8(log), "");
}

// An in-place repair of a table that has a foreign key or is referenced by
// one cannot drop the old table: the old table stays with its rows, no
// table of a drawn name is left, every table's keys are as they were and
// still hold both ways (a child is checked against its parent, a parent
// row with children is not deleted); a list for the keys is given none.
TEST_F(RepairTest, InPlaceRepairOfATableInAKeyKeepsEveryTableAsItWas) {
  make_table(20);
  make_relatives(20);
  auto s = folder_.connected_session();
  const std::map<std::int64_t, Row> before = rows_of(*s);
  const std::set<std::u16string> tables = names_of(tables_of(*s));
  std::map<std::u16string, std::vector<std::u16string>> keys;
  for (const auto& t : tables) keys[t] = keys_of(*s, t);
  ASSERT_EQ(keys[u"T"].size(), 2u);  // FK_T and the action of FK_C
  const std::int64_t first = before.begin()->first;
  for (const std::u16string table : {u"T", u"P", u"C"}) {
    for (const bool with_list : {false, true}) {
      SCOPED_TRACE(utf16_to_utf8(table) + (with_list ? ", with a list" : ""));
      std::u16string log;
      TKVTConstraintDefs list;
      EXPECT_FALSE(repair(*s, log, nullptr, table, with_list ? &list : nullptr));
      EXPECT_EQ(count_of(log, u"Error - repair table failed. Cannot delete table: " + table +
                                  u"\r\n"),
                1)
          << utf16_to_utf8(log);
      EXPECT_EQ(count_of(log, u"Native error: 11481"), 1);
      EXPECT_EQ(list.Count(), 0);  // the old table keeps its keys
      EXPECT_EQ(names_of(tables_of(*s)), tables);
      EXPECT_EQ(rows_of(*s), before);
      for (const auto& t : tables) EXPECT_EQ(keys_of(*s, t), keys[t]) << utf16_to_utf8(t);
      EXPECT_NE(insert_ints(*s, u"C", {200, 999999}), 0);  // no such row of T
      EXPECT_NE(delete_row(*s, u"T", first), 0);           // a row of C refers to it
      EXPECT_NE(delete_row(*s, u"P", 0), 0);               // T's first row refers to it
      test::CursorBuffers buffers;
      auto t = buffers.open(*s, u"T");
      EXPECT_NE(post_row(*t, 7), 0);  // no such row of P
    }
  }
  s.reset();
  expect_verifier_clean();
}

// Built in another database: with a list for the keys the new table has
// none and the list gets T's own key (not the action of C's key into T);
// without a list the new table keeps its key into the P there, and each
// row whose parent is missing there is refused and logged; without a P
// there the new table cannot be made. The new table never carries the
// action of a key of a table that is not there: its rows delete freely.
TEST_F(RepairTest, IntoAnotherDatabaseTheKeysGoToTheListOrAreCheckedThere) {
  make_table(20);
  make_relatives(20);
  auto s = folder_.connected_session();
  const std::map<std::int64_t, Row> before = rows_of(*s);
  const struct {
    const char* what;
    bool list;
    std::int64_t parents;  // rows of P there, -1 for no P
  } cases[] = {{"a list", true, -1}, {"no list, half the parents", false, 10},
               {"no list, no parent table", false, -1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    test::DiskDatabaseFolder other{"repair_fk_other", "copy.db"};
    other.session()->CreateDatabase();
    auto s2 = other.connected_session();
    if (k.parents >= 0) make_parent(*s2, k.parents);
    std::u16string log;
    TKVTConstraintDefs list;
    const bool made = k.list || k.parents >= 0;
    ASSERT_EQ(repair(*s, log, s2.get(), u"T", k.list ? &list : nullptr), made)
        << utf16_to_utf8(log);
    EXPECT_EQ(rows_of(*s), before);
    if (!made) {
      EXPECT_EQ(count_of(log, u"Error - repair table failed. Cannot create new table: T_REPAIRED_"),
                1)
          << utf16_to_utf8(log);
      EXPECT_EQ(tables_of(*s2), std::vector<std::u16string>{});
      continue;
    }
    std::map<std::int64_t, Row> want;
    for (const auto& [id, row] : before) {
      if (k.list || row.n < 10 * k.parents) want[id] = row;
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(rows_of(*s2), want);
    EXPECT_EQ(static_cast<std::size_t>(
                  count_of(log, u"Error during table repairing. Cannot insert record, table: "
                                u"T\r\nError adding record, table name = T_REPAIRED_")),
              before.size() - want.size())
        << utf16_to_utf8(log);
    EXPECT_EQ(static_cast<std::size_t>(
                  count_of(log, u"Constraint foreign key 'FK_T' violated in table 'T_REPAIRED_")),
              before.size() - want.size())
        << utf16_to_utf8(log);
    if (k.list) {
      EXPECT_EQ(keys_of(*s2, u"T"), std::vector<std::u16string>{});
      ASSERT_EQ(list.Count(), 1);
      ASSERT_EQ(list.GetDef(0)->ConstraintType(), ctFK);
      const auto& fk = static_cast<const TKVTConstraintDefForeignKey&>(*list.GetDef(0));
      EXPECT_EQ(fk.Name(), u"FK_T");
      EXPECT_EQ(fk.FReferencedTableName, u"P");
      ASSERT_EQ(fk.Columns.size(), 1u);
      EXPECT_EQ(fk.Columns[0].ColumnName, u"N");
    } else {
      EXPECT_EQ(keys_of(*s2, u"T"), std::vector<std::u16string>{u"FK_T"});
      test::CursorBuffers buffers;
      auto t = buffers.open(*s2, u"T");
      EXPECT_NE(post_row(*t, 7), 0);          // no such row of P
      EXPECT_NE(delete_row(*s2, u"P", 0), 0);  // T's first row refers to it
    }
    EXPECT_EQ(delete_row(*s2, u"T", want.begin()->first), 0);
  }
}

// Random bytes of T's row pages damaged, seed after seed: the repair never
// crashes, and every row that a plain scan still reads (forward up to the
// first error, backward down to the first error) is in the new table, or
// the log says the new table refused a row. The verifier is clean after.
TEST_F(RepairTest, RandomDamageToRowPagesKeepsEveryRowThatStillReads) {
  make_table(300);
  const Places p = places();
  std::vector<std::int32_t> pages;
  for (const auto& [id, page] : p.row_page) pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  std::vector<std::int64_t> offsets;
  std::int64_t page_size = 0;
  {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool ro = true;
    pm.OpenDatabase(folder_.file(), {}, ro, false, true);
    page_size = pm.PageSize();
    for (const std::int32_t page : pages) offsets.push_back(pm.GetPageOffset(page));
  }
  const std::vector<std::uint8_t> good = test::read_file(folder_.file());
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto bytes = good;
    const int hits = std::uniform_int_distribution<int>(1, 24)(rng);
    for (int i = 0; i < hits; ++i) {
      const std::int64_t page = offsets[rng() % offsets.size()];
      bytes[static_cast<std::size_t>(page + static_cast<std::int64_t>(rng() % page_size))] =
          static_cast<std::uint8_t>(rng());
    }
    test::write_file(folder_.file(), bytes);
    // Rows compared whole: damage may give two rows the same ID.
    using Key = std::tuple<std::int64_t, std::int64_t, std::u16string>;
    std::set<Key> readable;
    {
      auto s = folder_.session();
      s->FReadOnly = true;
      s->SetConnected(true);
      test::CursorBuffers buffers;
      auto c = buffers.open(*s, u"T");
      for (const TKVTGetRecordMode mode : {grmNext, grmPrior}) {
        if (mode == grmNext) c->InternalFirst(); else c->InternalLast();
        try {
          while (c->GetRecordBuffer(mode) == grrOK) {
            const Row r = read_row(*c);
            readable.insert({r.id, r.n, r.name});
          }
        } catch (const Exception&) {
          // Where the plain scan stops.
        }
      }
    }
    std::u16string log;
    std::set<Key> after;
    {
      auto s = folder_.connected_session();
      repair(*s, log);
      test::CursorBuffers buffers;
      auto c = buffers.open(*s, u"T");
      c->InternalFirst();
      while (c->GetRecordBuffer(grmNext) == grrOK) {
        const Row r = read_row(*c);
        after.insert({r.id, r.n, r.name});
      }
    }
    int missing = 0;
    for (const Key& k : readable) missing += after.count(k) == 0 ? 1 : 0;
    EXPECT_LE(missing, count_of(log, u"Cannot insert record, table: T")) << utf16_to_utf8(log);
    expect_verifier_clean();
  }
}

}  // namespace
}  // namespace table_repair_test
}  // namespace kvt
