// Compact, repair, copy and settings changes of disk databases through the
// database component: the rebuilt file keeps every table, row, index and
// foreign key and is smaller after deletions; it replaces the database by
// a rename in its own folder and nothing else is left there; refused,
// aborted and failing operations leave the file byte-identical (a repair
// that loses a table keeps the original under a dated name); pages that
// killed writers left counted in use are free again after a compact; a
// compact killed at any point leaves the old or the new database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/adv_definitions.h"
#include "engine/components/framework/dataset.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/tests/crash_harness.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/tables/KVTDatabaseData.h"

namespace kvt {
namespace database_maintenance_test {
namespace {

using test::db_error_of;
using test::file_bytes;
using test::Row;
using test::TempFolder;
namespace fs = std::filesystem;

std::int32_t code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKVTException& e) {
    return e.NativeError();
  }
  return 0;
}

// The verifier's report on a closed database file.
test::VerifierReport verify_file(const std::string& path) {
  TKVTDiskPageManager pm(TKVTLockParams{});
  bool read_only = true;
  pm.OpenDatabase({}, utf8_to_utf16(path), read_only, false, true);
  return test::VerifyDatabase(pm);
}

std::vector<Row> numbered_rows(int count, std::size_t blob) {
  std::vector<Row> rows;
  for (int i = 1; i <= count; ++i) {
    rows.push_back({i, u"row " + utf8_to_utf16(std::to_string(i)),
                    std::string(blob, static_cast<char>('a' + i % 26))});
  }
  return rows;
}

// Inserts a row of table T's shape (ID, NAME, B) with a 3,000-byte BLOB.
void insert_row(TKVTLocalCursor& c, std::int64_t id) {
  c.InternalInitRecord(c.FCurrentRecordBuffer, true);
  TKVTVariant v;
  v.SetAsInt64(id);
  c.SetFieldValue(v, 0, false);
  const std::string blob(3000, 'k');
  TKVTStream* s = c.InternalCreateBlobStream(true, 2, bomWrite);
  s->Write(blob.data(), static_cast<std::int64_t>(blob.size()));
  s->SetModified(true);
  c.InternalCloseBLOB(2);
  c.InternalPost(true);
  if (c.FErrorCode != 0) throw EKVTException(c.FErrorCode, c.FErrorMessage);
}

class DatabaseMaintenance : public test::ComponentTest {
 protected:
  // d.kvt: tables tA (120 rows with BLOBs) and tB, a parent P with a
  // primary key and a child C with a unique index and a foreign key to P.
  DatabaseMaintenance() {
    db_ = test::create_open_database(session_, dir_, false);
    without_syncs();
    test::create_rows(*db_, u"tA", numbered_rows(120, 1500));
    test::create_rows(*db_, u"tB", test::sample_rows());
    {
      auto p = table(u"P");
      p->GetFieldDefs().Add(u"ID", ftInteger, 0);
      p->GetIndexDefs().Add(u"PK_P", u"ID", dbf::ixPrimary | dbf::ixUnique);
      p->CreateTable();
      auto c = table(u"C");
      c->GetFieldDefs().Add(u"ID", ftInteger, 0);
      c->GetFieldDefs().Add(u"PID", ftInteger, 0);
      c->GetIndexDefs().Add(u"UQ_C", u"ID", dbf::ixUnique);
      c->CreateTable();
      for (int id : {1, 2, 3}) add(u"P", id, -1);
      for (int id : {10, 11}) add(u"C", id, id - 9);
      TKVTForeignKeyDef fk;
      fk.Name = u"FK_C";
      fk.ReferencedTableName = u"P";
      fk.Columns = u"PID";
      c->AddForeignKey(fk);
    }
    db_->Close();
  }

  // The many small write groups of the setup go without syncs.
  void without_syncs() {
    static_cast<TKVTDiskPageManager*>(test::engine_session(*db_).DatabaseData()->FPageManager)
        ->SetSyncMode(SyncMode::Off);
  }
  std::unique_ptr<TKVTTable> table(std::u16string_view name) {
    auto t = std::make_unique<TKVTTable>();
    t->SetSessionName("Maintenance");
    t->SetDatabaseName("D");
    t->SetTableName(name);
    return t;
  }
  void add(std::u16string_view name, int id, int pid) {
    auto t = table(name);
    t->Open();
    t->Append();
    t->FieldByName(u"ID").SetAsInteger(id);
    if (pid >= 0) t->FieldByName(u"PID").SetAsInteger(pid);
    t->Post();
  }
  // Every table's rows (tA and tB with their BLOBs), read through an open.
  std::map<std::u16string, std::vector<Row>> contents() {
    db_->Open();
    std::map<std::u16string, std::vector<Row>> out;
    for (const char16_t* name : {u"tA", u"tB"}) out[name] = test::read_rows(*db_, name);
    for (const char16_t* name : {u"P", u"C"}) {
      auto t = table(name);
      t->Open();
      for (t->First(); !t->Eof(); t->Next()) {
        const std::int64_t pid = name == std::u16string_view(u"C") ? t->FieldByName(u"PID").AsInteger() : 0;
        out[name].push_back({t->FieldByName(u"ID").AsInteger(), {}, std::to_string(pid)});
      }
    }
    db_->Close();
    return out;
  }
  // Files of the folder other than the database.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.dir())) {
      if (e.path().string() != database_) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string bytes() const {
    const std::vector<char> b = file_bytes(database_);
    return {b.begin(), b.end()};
  }
  void delete_even_rows(std::u16string_view name) {
    auto t = table(name);
    t->Open();
    t->First();
    while (!t->Eof()) {
      if (t->FieldByName(u"ID").AsInteger() % 2 == 0)
        t->Delete();
      else
        t->Next();
    }
  }

  TKVTSession& session_ = SessionList().OpenSession("Maintenance");
  TempFolder dir_{"maintenance"};
  const std::string database_ = dir_.path("d.kvt");
  TKVTDatabase* db_ = nullptr;  // owned by the session
};

// After half of the rows are deleted a compact makes the file smaller and
// keeps every row, index and foreign key; the new file is built beside the
// database (TMPDIR plays no part), replaces it by a rename, and nothing
// else remains; progress runs from 0 to 100 as a compact.
TEST_F(DatabaseMaintenance, CompactAfterDeletingHalfTheRowsShrinksTheFileAndKeepsEverything) {
  db_->Open();
  without_syncs();
  delete_even_rows(u"tA");
  db_->Close();
  const auto before = contents();
  const auto size_before = fs::file_size(database_);
  std::vector<double> seen;
  std::vector<std::string> beside;
  db_->OnProgress = [&](dbf::Component* sender, double percent, TKVTDatabaseOperation op,
                        bool&) {
    EXPECT_EQ(sender, db_);
    EXPECT_EQ(op, TKVTDatabaseOperation::dbopCompact);
    seen.push_back(percent);
    if (percent > 0 && percent < 100 && beside.empty()) beside = strays();
  };
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string kept_tmpdir = tmpdir != nullptr ? tmpdir : "";
  ::setenv("TMPDIR", "/nonexistent-kvt-folder", 1);
  db_->CompactDatabase();
  if (tmpdir != nullptr)
    ::setenv("TMPDIR", kept_tmpdir.c_str(), 1);
  else
    ::unsetenv("TMPDIR");

  EXPECT_LT(fs::file_size(database_), size_before * 3 / 4);
  ASSERT_FALSE(beside.empty());
  for (const std::string& name : beside) EXPECT_TRUE(name.starts_with(".d.kvt.kvttmp")) << name;
  EXPECT_EQ(strays(), std::vector<std::string>{});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FALSE(db_->Connected());
  EXPECT_EQ(contents(), before);
  const test::VerifierReport report = verify_file(database_);
  EXPECT_TRUE(report.clean()) << report.text();
  EXPECT_EQ(report.tables, 4);
  // The foreign key came along: a child without a parent is refused.
  db_->Open();
  EXPECT_ANY_THROW(add(u"C", 12, 7));
  add(u"C", 12, 3);
  EXPECT_ANY_THROW(add(u"C", 12, 3));  // the unique index came along too
}

// The preconditions and the operations that end early, each leaving the
// database file byte-identical with nothing beside it.
TEST_F(DatabaseMaintenance, RefusedAndAbortedOperationsLeaveTheFileAsItWas) {
  const std::string original = bytes();
  const std::u16string open_4 = u"Cannot perform this operation on an open database 4";
  std::u16string log;
  // Open databases.
  db_->Open();
  EXPECT_EQ(db_error_of([&] { db_->CompactDatabase(); }), open_4);
  EXPECT_EQ(db_error_of([&] { db_->RepairDatabase(false); }), open_4);
  EXPECT_EQ(db_error_of([&] { db_->CopyDatabase(dir_.path("copy.kvt"), u""); }),
            u"Cannot perform this operation on an open database 2");
  db_->Close();
  // Shared: only a copy runs.
  db_->SetExclusive(false);
  EXPECT_EQ(code_of([&] { db_->CompactDatabase(); }), kErrDatabaseNotExclusive);
  EXPECT_EQ(code_of([&] { db_->RepairDatabase(false); }), kErrDatabaseNotExclusive);
  db_->SetExclusive(true);
  EXPECT_EQ(code_of([&] { db_->CopyDatabase(std::string(), u""); }), kErrCopyDatabaseNoFileName);
  // Aborted at the first progress call.
  db_->OnProgress = [](dbf::Component*, double, TKVTDatabaseOperation, bool& abort) {
    abort = true;
  };
  EXPECT_FALSE(db_->RepairDatabase(log, false));
  EXPECT_EQ(log, u"\r\nOperation aborted");
  EXPECT_EQ(code_of([&] { db_->CompactDatabase(); }), kErrCompactDatabaseFailed);
  db_->OnProgress = nullptr;
  // A table whose copy fails (its progress handler aborts it) stops a
  // compact, whose error carries the log.
  db_->OnTableProgress = [](dbf::Component* sender, double, TKVTTableOperation, bool& abort) {
    abort = static_cast<TKVTTable*>(sender)->TableName() == u"tB";
  };
  try {
    db_->CompactDatabase();
    ADD_FAILURE() << "the compact did not fail";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrCompactDatabaseFailed);
    const std::u16string text = e.message();
    EXPECT_TRUE(text.starts_with(u"Cannot compact database file '" +
                                 utf8_to_utf16(database_) +
                                 u"', repair database is recommended. Error log: "))
        << utf16_to_utf8(text);
    EXPECT_NE(text.find(u"Error - repair table 'tB' failed."), std::u16string::npos);
    EXPECT_NE(text.find(u"\r\n\r\nOperation aborted"), std::u16string::npos);
  }
  EXPECT_FALSE(db_->Connected());
  EXPECT_EQ(bytes(), original);
  EXPECT_EQ(strays(), std::vector<std::string>{});

  // In-memory databases have no file to rebuild.
  auto* memory = new TKVTDatabase(&session_);
  memory->SetDatabaseName("M");
  memory->SetInMemory(true);
  EXPECT_EQ(code_of([&] { memory->CompactDatabase(); }), kErrCompactNotDiskDatabase);
  EXPECT_EQ(code_of([&] { memory->RepairDatabase(false); }), kErrRepairNotDiskDatabase);
  EXPECT_EQ(code_of([&] { memory->ChangeDatabaseSettings(&memory->Options(), nullptr); }),
            kErrChangeSettingsNotDiskDatabase);
}

// A repair goes on after a table it cannot copy, returns False, and keeps
// the original file under a dated name given in the log; the other tables
// are in the rebuilt database. A repair without failures keeps no copy.
TEST_F(DatabaseMaintenance, RepairThatLosesATableKeepsTheOriginal) {
  const auto before = contents();
  for (bool low_level : {false, true}) {
    SCOPED_TRACE(low_level);
    std::u16string log;
    ASSERT_TRUE(db_->RepairDatabase(log, low_level)) << utf16_to_utf8(log);
    EXPECT_EQ(log, u"");
    EXPECT_EQ(strays(), std::vector<std::string>{});
    EXPECT_EQ(contents(), before);
  }
  const std::string repaired = bytes();
  db_->OnTableProgress = [](dbf::Component* sender, double, TKVTTableOperation, bool& abort) {
    abort = static_cast<TKVTTable*>(sender)->TableName() == u"tB";
  };
  std::u16string log;
  EXPECT_FALSE(db_->RepairDatabase(log, false));
  db_->OnTableProgress = nullptr;
  const std::vector<std::string> kept = strays();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("d.kvt.before-repair-")) << kept[0];
  EXPECT_EQ(kept[0].size(), std::string("d.kvt.before-repair-yyyymmdd-hhmmss").size());
  EXPECT_NE(log.find(u"Error - repair table 'tB' failed."), std::u16string::npos);
  EXPECT_NE(log.find(utf8_to_utf16(kept[0])), std::u16string::npos) << utf16_to_utf8(log);
  const std::vector<char> kept_bytes = file_bytes(dir_.path(kept[0]));
  EXPECT_EQ(std::string(kept_bytes.begin(), kept_bytes.end()), repaired);
  db_->Open();
  EXPECT_FALSE(db_->TableExists(u"tB"));
  EXPECT_EQ(test::read_rows(*db_, u"tA"), before.at(u"tA"));
  db_->Close();
}

// A row page of tA with its header zeroed: the low-level repair copies
// every row that still reads, logs the loss, returns False and keeps the
// damaged original beside the result.
TEST_F(DatabaseMaintenance, RepairOfADamagedTableKeepsEveryReadableRow) {
  const auto before = contents();
  std::map<std::int64_t, std::int32_t> page_of;
  {
    db_->Open();
    std::vector<std::byte> buffer;
    auto c = test::open_cursor(*db_, u"tA", buffer);
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      TKVTVariant id;
      c->GetFieldValue(id, 0, false, true);
      page_of[id.AsInt64()] = c->CurrentRecordID.PageNo;
    }
    c->CloseTable();
    db_->Close();
  }
  const std::int32_t damaged = page_of.at(60);
  {
    std::int64_t at = 0;
    {
      TKVTDiskPageManager pm(TKVTLockParams{});
      bool ro = true;
      pm.OpenDatabase(database_, {}, ro, false, true);
      at = pm.GetPageOffset(damaged);
    }
    std::string b = bytes();
    std::fill_n(b.begin() + at, page_header::kSize, '\0');
    test::write_file(database_, b);
  }
  const std::string original = bytes();
  std::u16string log;
  EXPECT_FALSE(db_->RepairDatabase(log, true));
  EXPECT_NE(log.find(u"Cannot get record"), std::u16string::npos) << utf16_to_utf8(log);
  const std::vector<std::string> kept = strays();
  ASSERT_EQ(kept.size(), 1u);
  const std::vector<char> kept_bytes = file_bytes(dir_.path(kept[0]));
  EXPECT_TRUE(std::string(kept_bytes.begin(), kept_bytes.end()) == original);
  std::vector<Row> readable;
  for (const Row& r : before.at(u"tA")) {
    if (page_of.at(r.id) != damaged) readable.push_back(r);
  }
  ASSERT_LT(readable.size(), before.at(u"tA").size());
  const auto after = contents();
  EXPECT_EQ(after.at(u"tA"), readable);
  EXPECT_EQ(after.at(u"tB"), before.at(u"tB"));
  const test::VerifierReport report = verify_file(database_);
  EXPECT_TRUE(report.clean()) << report.text();
}

// A foreign key that cannot be added in the rebuilt database (a row
// without a parent got into the copy of C before the keys are added) is
// logged, and the repair still succeeds.
TEST_F(DatabaseMaintenance, ForeignKeyThatCannotBeAddedIsLoggedAndTheResultStaysTrue) {
  bool planted = false;
  db_->OnProgress = [&](dbf::Component*, double percent, TKVTDatabaseOperation, bool&) {
    if (percent < 100 || planted) return;
    planted = true;
    for (std::int32_t i = 0; i < session_.DatabaseCount(); ++i) {
      TKVTDatabase* d = session_.Databases(i);
      if (!d->DatabaseName().starts_with("TempDatabase")) continue;
      TKVTTable c;
      c.SetSessionName("Maintenance");
      c.SetDatabaseName(d->DatabaseName());
      c.SetTableName(u"C");
      c.Open();
      c.Append();
      c.FieldByName(u"ID").SetAsInteger(99);
      c.FieldByName(u"PID").SetAsInteger(42);
      c.Post();
    }
  };
  std::u16string log;
  EXPECT_TRUE(db_->RepairDatabase(log, false)) << utf16_to_utf8(log);
  ASSERT_TRUE(planted);
  EXPECT_TRUE(log.starts_with(u"Cannot add foreign key 'FK_C' to table 'C' due to error: \r\n"))
      << utf16_to_utf8(log);
  EXPECT_TRUE(log.ends_with(u"\r\n"));
  EXPECT_EQ(strays(), std::vector<std::string>{});
  db_->Open();
  add(u"C", 100, 77);  // no key any more
}

// Page size and encryption changes: the database reopens with the new
// settings (the component takes them over) and the same contents.
TEST_F(DatabaseMaintenance, SettingsChangesReopenWithTheNewSettingsAndTheSameContents) {
  const auto before = contents();
  TKVTOptionsEditor options;
  options.SetPageSize(8192);
  ASSERT_TRUE(db_->ChangeDatabaseSettings(&options, nullptr));
  db_->Open();
  EXPECT_EQ(db_->Options().PageSize(), 8192u);
  db_->Close();
  EXPECT_EQ(contents(), before);

  struct Step {
    TKVTCryptoAlgorithm algorithm;
    const char16_t* password;
  };
  for (const Step& step : {Step{craRijndael_128, u"first"}, Step{craRijndael_128, u"second"},
                           Step{craNone, u""}}) {
    SCOPED_TRACE(utf16_to_utf8(step.password));
    TKVTCryptoParamsEditor crypto;
    crypto.SetCryptoAlgorithm(step.algorithm);
    crypto.SetCryptoMode(acmCBC);
    crypto.SetPassword(step.password);
    ASSERT_TRUE(db_->ChangeDatabaseSettings(nullptr, &crypto));
    db_->Open();
    EXPECT_EQ(db_->IsDatabaseEncrypted(), step.algorithm != craNone);
    EXPECT_EQ(db_->Options().PageSize(), 8192u);
    db_->Close();
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(strays(), std::vector<std::string>{});
    if (step.algorithm != craNone) {
      // The previous password no longer opens it.
      db_->CryptoParams().SetPassword(u"wrong");
      EXPECT_ANY_THROW(db_->Open());
      db_->Close();
      db_->CryptoParams().SetPassword(step.password);
    }
  }
}

// A copy of a database that another process holds open: it works, leaves
// the source byte-identical and writes only the named file (the ANSI name,
// else the wide one).
TEST_F(DatabaseMaintenance, CopyOfASharedDatabaseWritesOnlyTheNamedFile) {
  const auto before = contents();
  const std::string original = bytes();
  db_->SetExclusive(false);
  test::DatabaseHeldByChild holder([&] { db_->Open(); });
  ASSERT_TRUE(holder.opened());
  const std::string ansi = dir_.path("copy.kvt");
  const std::u16string wide = utf8_to_utf16(dir_.path("kopie \u010d.kvt"));
  std::u16string log;
  EXPECT_TRUE(db_->CopyDatabase(log, ansi, u"ignored.kvt")) << utf16_to_utf8(log);
  EXPECT_TRUE(db_->CopyDatabase(log, std::string(), wide)) << utf16_to_utf8(log);
  // A compact needs the database to itself.
  EXPECT_EQ(code_of([&] { db_->CompactDatabase(); }), kErrDatabaseNotExclusive);
  EXPECT_TRUE(holder.release());
  EXPECT_EQ(bytes(), original);
  EXPECT_EQ(strays(), (std::vector<std::string>{"copy.kvt", "kopie \u010d.kvt"}));
  for (const std::string& name : {ansi, utf16_to_utf8(wide)}) {
    SCOPED_TRACE(name);
    auto* copy = new TKVTDatabase(&session_);
    copy->SetDatabaseName("CopyOfD");
    copy->SetDatabaseFileNameUnicode(utf8_to_utf16(name));
    copy->Open();
    EXPECT_EQ(test::read_rows(*copy, u"tA"), before.at(u"tA"));
    EXPECT_EQ(test::read_rows(*copy, u"tB"), before.at(u"tB"));
    copy->Close();
    delete copy;
    const test::VerifierReport report = verify_file(name);
    EXPECT_TRUE(report.clean()) << report.text();
  }
}

// Writers killed in the middle of their inserts leave pages counted in use
// that no table holds; a compact gives a file whose maps and verifier
// agree on every page, with every row that was committed.
TEST_F(DatabaseMaintenance, CompactTakesBackPagesThatKilledWritersLeft) {
  std::mt19937 rng(53);
  for (int kill = 0; kill < 3; ++kill) {
    const std::int64_t at = 20 + static_cast<std::int64_t>(rng() % 200);
    // Shared opens write each page a transaction takes to the maps at once.
    const bool shared = kill % 2 == 0;
    SCOPED_TRACE(testing::Message() << "kill " << kill << " at " << at);
    const test::CrashRun run =
        test::run_crashing_child(test::fault_at(-1, test::FaultAction::Kill),
                                 [&](test::CrashChild& child) {
      db_->SetExclusive(!shared);
      db_->Open();
      std::vector<std::byte> buffer;
      auto c = test::open_cursor(*db_, u"tA", buffer);
      child.arm(at);
      for (int i = 0;; ++i) {
        db_->StartTransaction();
        for (int k = 0; k < 10; ++k) insert_row(*c, 100000 + kill * 10000 + i * 10 + k);
        db_->Commit(false);
        child.report(i);
      }
    });
    ASSERT_TRUE(run.ended_by_fault()) << run.how();
    // A read-write open rolls back what the kill left half-written.
    db_->Open();
    db_->Close();
  }
  const test::VerifierReport killed = verify_file(database_);
  EXPECT_TRUE(killed.errors.empty()) << killed.text();
  EXPECT_FALSE(killed.leaked.empty()) << "the kills left no page to take back";
  db_->SetExclusive(true);
  const auto before = contents();
  EXPECT_GT(before.at(u"tA").size(), 120u);
  db_->CompactDatabase();
  const test::VerifierReport compacted = verify_file(database_);
  EXPECT_TRUE(compacted.clean()) << compacted.text();
  EXPECT_EQ(contents(), before);
}

// A compact killed at operations spread over its whole run leaves, under
// the database's name, the old or the new database, which opens and
// verifies clean with the same rows.
TEST_F(DatabaseMaintenance, CompactKilledAnywhereLeavesTheOldOrTheNewDatabase) {
  db_->Open();
  without_syncs();
  delete_even_rows(u"tA");
  db_->Close();
  const auto before = contents();
  const std::string old_bytes = bytes();
  const std::int64_t total = test::count_operations([&](const test::FaultPlan&) {
    db_->CompactDatabase();
  });
  const std::string new_bytes = bytes();
  ASSERT_GT(total, 10);
  std::mt19937 rng(4293);
  for (int seed = 0; seed < 3; ++seed) {
    // Restart from the uncompacted file each time.
    test::write_file(database_, old_bytes);
    const std::int64_t at = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(total));
    SCOPED_TRACE(at);
    const test::CrashRun run = test::run_crashing_child(
        test::fault_at(at, test::FaultAction::Kill), [&](test::CrashChild&) {
          db_->CompactDatabase();
        });
    ASSERT_TRUE(run.ended_by_fault()) << run.how();
    const std::string now = bytes();
    EXPECT_TRUE(now == old_bytes || fs::file_size(database_) < old_bytes.size());
    const test::VerifierReport report = verify_file(database_);
    EXPECT_TRUE(report.clean()) << report.text();
    EXPECT_EQ(contents(), before);
    // What a kill leaves beside the database is its unfinished copy only.
    for (const std::string& stray : strays()) {
      EXPECT_TRUE(stray.starts_with(".d.kvt.kvttmp")) << stray;
      fs::remove(dir_.path(stray));
    }
  }
  (void)new_bytes;
}

}  // namespace
}  // namespace database_maintenance_test
}  // namespace kvt
