// End to end on a disk database: a local session creates the file, cursors
// create a table with an autoincrement key, an indexed integer, a float, a
// date-time, a varchar and a BLOB; rows are inserted, read in physical and
// index order, sought by index key, updated and deleted through the
// cursor; a second session sees the committed rows; the database verifier is clean after the work and after
// reopening; rename, empty and drop. A writer killed with SIGKILL at chosen
// writes of its autocommit inserts loses no row it reported, and one killed
// or cut from power in the middle of bulk transactions loses no committed
// transaction. A bulk transaction costs the same syncs for any row count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/KVTVariant.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/write_group_journal.h"
#include "engine/storage/tests/crash_harness.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/storage/tests/forwarding_file_io.h"
#include "engine/storage/tests/storage_test_util.h"
#include "engine/tables/KVTDiskDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"
#include "engine/tables/KVTTableData.h"

namespace kvt {
namespace disk_end_to_end_test {
namespace {

namespace fs = std::filesystem;
using test::get_int64;
using test::set_int64;

class DiskEndToEnd : public ::testing::Test {
 protected:
  std::unique_ptr<TKVTLocalSession> session() { return folder_.session(); }
  static void define(TKVTFieldDefs& f, TKVTIndexDefs& ix) {
    test::add_field(f, u"ID", aftAutoIncInteger)->FAutoincIncrement = 1;
    test::add_field(f, u"N", aftInteger);
    test::add_field(f, u"X", aftDouble);
    test::add_field(f, u"D", aftDateTime);
    test::add_field(f, u"NAME", aftString, 40);
    test::add_field(f, u"B", aftBlob);
    test::add_index(ix, u"IX_N", u"N");
  }
  // Creates table T as define() gives it, through a cursor of session s.
  static void create_table(TKVTLocalSession& s) {
    auto c = s.CreateCursor(u"T", false);
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    define(f, ix);
    c->CreateTable(f, ix, cons);
  }
  // Opens the table in a cursor of session s with a record buffer.
  std::unique_ptr<TKVTLocalCursor> open(TKVTLocalSession& s, std::u16string_view index = {}) {
    return cursors_.open(s, u"T", index);
  }
  // Rows in the cursor's order: (ID, N).
  static std::vector<std::pair<std::int64_t, std::int64_t>> rows(TKVTLocalCursor& c) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      out.emplace_back(get_int64(c, 0), get_int64(c, 1));
    }
    return out;
  }
  static std::vector<std::uint8_t> blob_of(std::int64_t seed, std::size_t size) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return b;
  }
  // The BLOB field (5) of the cursor's current record buffer gets Bytes,
  // through a cursor stream closed as the dataset closes it.
  static void put_blob(TKVTLocalCursor& c, const std::vector<std::uint8_t>& bytes) {
    TKVTStream* s = c.InternalCreateBlobStream(true, 5, bomWrite);
    ASSERT_EQ(s->Write(bytes.data(), static_cast<std::int64_t>(bytes.size())),
              static_cast<std::int64_t>(bytes.size()));
    s->SetModified(true);
    c.InternalCloseBLOB(5);
  }
  static std::vector<std::uint8_t> get_blob(TKVTLocalCursor& c) {
    TKVTStream* s = c.InternalCreateBlobStream(false, 5, bomRead);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(s->GetSize()));
    if (!out.empty()) s->Read(out.data(), static_cast<std::int64_t>(out.size()));
    c.InternalCloseBLOB(5);
    return out;
  }
  void expect_clean() {
    const test::VerifierReport r = test::verify_database_file(file_);
    EXPECT_TRUE(r.clean()) << r.text();
  }

  test::DiskDatabaseFolder folder_{"e2e", "flights.db"};
  const fs::path& dir_ = folder_.dir();
  const std::string& file_ = folder_.file();
  test::CursorBuffers cursors_;
};

TEST_F(DiskEndToEnd, RowsThroughCursorsSurviveAndTheFileStaysSound) {
  session()->CreateDatabase();
  std::map<std::int64_t, std::int64_t> model;  // ID -> N
  std::map<std::int64_t, std::vector<std::uint8_t>> blobs;  // ID -> B
  {
    auto s = folder_.connected_session();
    create_table(*s);
    auto c = open(*s);
    std::mt19937 rng(7);
    for (int i = 0; i < 60; ++i) {
      c->InternalInitRecord(c->FCurrentRecordBuffer, true);
      const std::int64_t n = static_cast<std::int64_t>(rng() % 20);
      set_int64(*c, 1, n);
      TKVTVariant name;
      name.SetAsWideString(u"flight " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
      c->SetFieldValue(name, 4, false);
      if (i % 4 == 0) put_blob(*c, blob_of(n, 50 + 997 * i));
      c->InternalPost(true);
      ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
      model[get_int64(*c, 0)] = n;
      if (i % 4 == 0) blobs[get_int64(*c, 0)] = blob_of(n, 50 + 997 * i);
    }
    ASSERT_EQ(c->GetRecordCount(), 60);
    EXPECT_EQ(model.begin()->first, 1);  // autoincrement from 1
    EXPECT_EQ(model.rbegin()->first, 60);

    // Update every third row, delete every fifth, through the cursor.
    for (const auto& [id, n] : std::map<std::int64_t, std::int64_t>(model)) {
      c->InternalFirst();
      while (c->GetRecordBuffer(grmNext) == grrOK && get_int64(*c, 0) != id) {
      }
      if (id % 5 == 0) {
        c->InternalDelete();
        ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
        model.erase(id);
      } else if (id % 3 == 0) {
        std::vector<std::byte> old(c->FCurrentRecordBuffer,
                                   c->FCurrentRecordBuffer + c->FRecordBufferSize);
        c->FEditRecordBuffer = old.data();
        c->InternalEdit();
        set_int64(*c, 1, n + 100);
        c->InternalPost(false);
        ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
        model[id] = n + 100;
      }
    }
    // Physical order holds every row; index order sorts by N.
    auto physical = rows(*c);
    ASSERT_EQ(physical.size(), model.size());
    for (const auto& [id, n] : physical) EXPECT_EQ(model.at(id), n);
    auto by_n = open(*s, u"IX_N");
    auto indexed = rows(*by_n);
    ASSERT_EQ(indexed.size(), model.size());
    for (std::size_t i = 1; i < indexed.size(); ++i) {
      EXPECT_LE(indexed[i - 1].second, indexed[i].second);
    }

    // Seek by index: every N present is found and read; absent ones not.
    std::vector<std::byte> key(static_cast<std::size_t>(by_n->FRecordBufferSize), std::byte{0});
    by_n->FKeyBuffer = key.data();
    by_n->FKeyFieldCount = 1;
    for (std::int64_t n = -1; n < 125; ++n) {
      TKVTVariant v;
      v.SetAsInt64(n);
      by_n->SetFieldValue(v, 1, false, key.data());
      const bool present = std::any_of(model.begin(), model.end(),
                                       [&](const auto& row) { return row.second == n; });
      ASSERT_EQ(by_n->FindKey(scEqual), present) << n;
      if (!present) continue;
      ASSERT_EQ(by_n->GetRecordBuffer(grmCurrent), grrOK);
      EXPECT_EQ(get_int64(*by_n, 1), n);
      EXPECT_EQ(model.at(get_int64(*by_n, 0)), n);
    }
    by_n->FKeyBuffer = nullptr;

    // A second session sees the committed rows.
    auto s2 = folder_.connected_session();
    auto c2 = open(*s2);
    EXPECT_EQ(rows(*c2).size(), model.size());
  }
  expect_clean();

  // Reopened: the rows are there; rename, empty, drop.
  auto s = folder_.connected_session();
  {
    auto c = open(*s);
    EXPECT_EQ(rows(*c).size(), model.size());
    // The BLOB values came back from their items.
    std::size_t checked = 0;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      const auto it = blobs.find(get_int64(*c, 0));
      if (it == blobs.end() || !model.count(it->first)) continue;
      EXPECT_EQ(get_blob(*c), it->second) << "ID " << it->first;
      ++checked;
    }
    EXPECT_GT(checked, 5u);
    c->RenameTable(u"T2");
  }
  {
    auto c = test::local_cursor(*s, u"T2");
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(c->GetRecordCount(), static_cast<std::int64_t>(model.size()));
    c->CloseTable();
    c->EmptyTable();
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(c->GetRecordCount(), 0);
    c->CloseTable();
    c->DeleteTable(false);
  }
  s->SetConnected(false);
  expect_clean();
}

// A child inserts rows one by one (each insert written through in its own
// write group) and reports each finished insert; it is killed with SIGKILL
// at a chosen write, truncate or sync of its files (counted from the end of
// its setup), so each round stops it at a known point, however fast the
// machine runs. Reopened, the database holds every reported row (at most one
// more, the one being written), accepts new rows and is sound.
TEST_F(DiskEndToEnd, AKilledWriterLosesNoReportedRow) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 6; ++round) {
    // The first round stops the very first write of the first insert; the
    // others somewhere in the first few dozen inserts.
    const std::int64_t kill_after = round == 0 ? 1 : 1 + static_cast<std::int64_t>(rng() % 400);
    SCOPED_TRACE(testing::Message() << "round " << round << ", killed at operation " << kill_after);
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove(journal_path_for(file_), ec);
    session()->CreateDatabase();
    {
      auto s = folder_.connected_session();
      create_table(*s);
    }
    test::FaultPlan plan;
    plan.action = test::FaultAction::Kill;
    const test::CrashRun run = test::run_crashing_child(plan, [&](test::CrashChild& child) {
      auto s = folder_.connected_session();
      auto c = open(*s);
      child.arm(kill_after);
      for (std::int64_t k = 1;; ++k) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        set_int64(*c, 1, k);
        c->InternalPost(true);
        if (c->FErrorCode != 0) return;  // ends the child otherwise than the fault
        child.report(k);
      }
    });
    ASSERT_TRUE(run.ended_by_fault()) << run.how();

    // Opening read-write rolls a hot journal back; then the verifier.
    {
      TKVTDiskPageManager pm(TKVTLockParams{});
      bool ro = false;
      pm.OpenDatabase(file_, {}, ro, true, false);
    }
    expect_clean();
    auto s = folder_.connected_session();
    auto c = open(*s);
    std::set<std::int64_t> present;
    for (const auto& [id, n] : rows(*c)) present.insert(n);
    for (const std::int64_t q : run.reports) ASSERT_TRUE(present.count(q)) << "row " << q << " lost";
    EXPECT_LE(present.size(), run.reports.size() + 1);
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    set_int64(*c, 1, -1);
    c->InternalPost(true);
    EXPECT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
  }
}

// A child inserts rows in session transactions of kBatch rows each and
// reports each finished commit; it is killed with SIGKILL, or the power is
// cut (unsynced writes kept at random), at a chosen write, truncate or
// sync. Both opens are run: shared, where each page a transaction takes is
// written to the maps at once, and exclusive, where the page numbers reach
// the maps only with the commit's write group. Reopened, the database
// holds every row of every reported transaction, of the one being
// committed all rows or none, and nothing else; the verifier finds no
// fault (pages counted in use that no table holds are allowed after a
// crash) and it accepts new rows.
TEST_F(DiskEndToEnd, ACrashedBulkTransactionLosesNoCommittedRow) {
  constexpr std::int64_t kBatch = 60;
  std::mt19937 rng(1207);
  for (int round = 0; round < 12; ++round) {
    const bool exclusive = round >= 6;
    const std::int64_t kill_after =
        round % 6 == 0 ? 1 : 1 + static_cast<std::int64_t>(rng() % 300);
    const test::FaultAction action =
        round % 2 == 0 ? test::FaultAction::Kill : test::FaultAction::PowerCut;
    SCOPED_TRACE(testing::Message() << (exclusive ? "exclusive" : "shared") << " round " << round
                                    << ", " << (round % 2 == 0 ? "killed" : "power cut")
                                    << " at operation " << kill_after);
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove(file_ + "-kvtj", ec);
    session()->CreateDatabase();
    {
      auto s = session();
      s->SetConnected(true);
      create_table(*s);
    }
    test::FaultPlan plan;
    plan.action = action;
    plan.seed = rng();
    const test::CrashRun run = test::run_crashing_child(plan, [&](test::CrashChild& child) {
      auto s = session();
      s->FExclusive = exclusive;
      s->SetConnected(true);
      auto c = open(*s);
      child.arm(kill_after);
      for (std::int64_t batch = 1;; ++batch) {
        s->StartTransaction();
        for (std::int64_t k = 0; k < kBatch; ++k) {
          c->InternalInitRecord(c->FCurrentRecordBuffer, true);
          set_int64(*c, 1, batch * kBatch + k);
          c->InternalPost(true);
          if (c->FErrorCode != 0) return;  // ends the child otherwise than the fault
        }
        s->Commit(false);
        child.report(batch);
      }
    });
    ASSERT_TRUE(run.ended_by_fault()) << run.how();
    const std::int64_t committed = run.reports.empty() ? 0 : run.reports.back();

    {
      TKVTDiskPageManager pm(TKVTLockParams{});
      bool ro = false;
      pm.OpenDatabase(file_, {}, ro, true, false);
      // Pages a transaction's table took while a group of its lock files
      // ended may stay counted in use (leaked) after the crash; nothing
      // else may be wrong.
      const test::VerifierReport r = test::VerifyDatabase(pm);
      EXPECT_TRUE(r.errors.empty()) << r.text();
    }
    auto s = session();
    s->SetConnected(true);
    auto c = open(*s);
    std::set<std::int64_t> present;
    for (const auto& [id, n] : rows(*c)) present.insert(n);
    // Batches 1..committed, and perhaps the whole next one.
    const std::int64_t batches = static_cast<std::int64_t>(present.size()) / kBatch;
    ASSERT_EQ(static_cast<std::int64_t>(present.size()), batches * kBatch) << "a torn transaction";
    ASSERT_TRUE(batches == committed || batches == committed + 1)
        << batches << " batches present, " << committed << " reported";
    for (std::int64_t n = kBatch; n < (batches + 1) * kBatch; ++n) {
      ASSERT_TRUE(present.count(n)) << "row " << n << " lost";
    }
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    set_int64(*c, 1, -1);
    c->InternalPost(true);
    EXPECT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
  }
}

// Counts the syncs of every storage file opened while it lives.
class SyncCounter {
 public:
  SyncCounter() {
    set_file_io_wrapper([this](std::unique_ptr<FileIo> file, const std::string&) {
      return std::unique_ptr<FileIo>(std::make_unique<Counted>(std::move(file), syncs_));
    });
  }
  ~SyncCounter() { set_file_io_wrapper(nullptr); }
  SyncCounter(const SyncCounter&) = delete;
  SyncCounter& operator=(const SyncCounter&) = delete;
  std::int64_t syncs() const { return syncs_; }

 private:
  class Counted final : public test::ForwardingFileIo {
   public:
    Counted(std::unique_ptr<FileIo> inner, std::int64_t& syncs)
        : ForwardingFileIo(std::move(inner)), syncs_(syncs) {}
    std::error_code sync() override {
      ++syncs_;
      return inner().sync();
    }

   private:
    std::int64_t& syncs_;
  };
  std::int64_t syncs_ = 0;
};

// On an exclusive open a transaction's inserts reach the file with its
// commit: the syncs of a bulk transaction stay the same however many rows
// (and new pages) it holds. Every row is there after a reopen and the
// file is sound. (A shared open writes each page a transaction takes to
// the maps at once, since other processes allocate from them too.)
TEST_F(DiskEndToEnd, ABulkTransactionCostsTheSameSyncsForAnyRowCount) {
  session()->CreateDatabase();
  std::vector<std::int64_t> syncs;
  std::int64_t next = 0;
  {
    SyncCounter counter;
    auto s = session();
    s->FExclusive = true;
    s->SetConnected(true);
    create_table(*s);
    auto c = open(*s);
    for (const std::int64_t rows : {20, 1500}) {
      const std::int64_t before = counter.syncs();
      s->StartTransaction();
      for (std::int64_t k = 0; k < rows; ++k) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        set_int64(*c, 1, next++);
        c->InternalPost(true);
        ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
      }
      s->Commit(false);
      syncs.push_back(counter.syncs() - before);
    }
  }
  EXPECT_EQ(syncs[0], syncs[1]) << "20 rows: " << syncs[0] << " syncs, 1500 rows: " << syncs[1];
  EXPECT_LE(syncs[0], 8);
  expect_clean();
  auto s = session();
  s->SetConnected(true);
  auto c = open(*s);
  EXPECT_EQ(static_cast<std::int64_t>(rows(*c).size()), next);
}

// A database appended to an executable is found behind it and read through
// a read-only session.
TEST_F(DiskEndToEnd, ADatabaseBehindAnExecutableOpensReadOnly) {
  session()->CreateDatabase();
  {
    auto s = folder_.connected_session();
    create_table(*s);
    auto c = open(*s);
    for (std::int64_t n = 0; n < 25; ++n) {
      c->InternalInitRecord(c->FCurrentRecordBuffer, true);
      set_int64(*c, 1, n);
      c->InternalPost(true);
      ASSERT_EQ(c->FErrorCode, 0);
    }
  }
  const fs::path exe = dir_ / "program", out = dir_ / "program_with_db";
  {
    std::ofstream f(exe, std::ios::binary);
    f << std::string(100000, '\x90');
  }
  auto maker = session();
  TKVTDiskDatabaseData d;
  d.MakeExeDatabase(maker.get(), exe.u16string(), out.u16string());

  auto s = session();
  s->FDatabaseFileName = out.string();
  s->FReadOnly = true;
  s->SetConnected(true);
  auto c = open(*s);
  const auto got = rows(*c);
  ASSERT_EQ(got.size(), 25u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].second, static_cast<std::int64_t>(i));
}

}  // namespace
}  // namespace disk_end_to_end_test
}  // namespace kvt
