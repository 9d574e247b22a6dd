// Transactions through local sessions and cursors on disk and in-memory
// databases: rows inserted, updated and deleted in a transaction stay
// invisible to other sessions until the commit, a rollback leaves the
// tables (rows and index order) as they were, a commit that cannot lock a
// written table rolls back and keeps the session in its transaction until
// Rollback, a disconnect rolls an open transaction back, and a change whose
// write group cannot be written to the file is reported, not kept. The
// database verifier is clean after each ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/posix_file.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/storage/tests/forwarding_file_io.h"
#include "engine/storage/write_group_journal.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTransaction.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace session_transactions_test {
namespace {

// A table T (ID autoincrement, N indexed) and cursors on it (open()).
class Tables : public test::CursorBuffers {
 public:
  static void create(TKVTLocalSession& s, const char16_t* name) {
    auto c = s.CreateCursor(name, false);
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    test::add_field(f, u"ID", aftAutoIncInteger)->FAutoincIncrement = 1;
    test::add_field(f, u"N", aftInteger);
    test::add_index(ix, u"IX_N", u"N");
    c->CreateTable(f, ix, cons);
  }
  static void insert(TKVTLocalCursor& c, std::int64_t n) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, false);
    test::set_int64(c, 1, n);
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << std::string(c.FErrorMessage.begin(), c.FErrorMessage.end());
  }
  // The N values in the cursor's order.
  static std::vector<std::int64_t> values(TKVTLocalCursor& c) {
    std::vector<std::int64_t> out;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) out.push_back(test::get_int64(c, 1));
    return out;
  }
};

// While installed, wraps every file the storage layer opens; a write fails
// with EIO once fail_next_write is set (the flag clears itself).
class WriteFailures {
 public:
  WriteFailures() {
    set_file_io_wrapper([this](std::unique_ptr<FileIo> inner, const std::string&) {
      return std::make_unique<File>(std::move(inner), *this);
    });
  }
  ~WriteFailures() { set_file_io_wrapper(nullptr); }
  WriteFailures(const WriteFailures&) = delete;
  WriteFailures& operator=(const WriteFailures&) = delete;

  bool fail_next_write = false;

 private:
  class File final : public test::ForwardingFileIo {
   public:
    File(std::unique_ptr<FileIo> inner, WriteFailures& owner)
        : ForwardingFileIo(std::move(inner)), owner_(owner) {}
    std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) override {
      if (std::exchange(owner_.fail_next_write, false)) {
        return std::make_error_code(std::errc::io_error);
      }
      return ForwardingFileIo::write_at(pos, buffer, count);
    }

   private:
    WriteFailures& owner_;
  };
};

class DiskTransactions : public ::testing::Test {
 protected:
  DiskTransactions() {
    folder_.session()->CreateDatabase();
    auto s = folder_.connected_session();
    Tables::create(*s, u"T");
    Tables::create(*s, u"U");
  }
  // Table-lock waits of 30 ms keep the refused commit short.
  std::unique_ptr<TKVTLocalSession> connected() {
    auto s = folder_.session();
    s->FLockParams = TKVTLockParams{30, 1};
    s->SetConnected(true);
    return s;
  }
  void expect_clean() {
    const test::VerifierReport r = test::verify_database_file(folder_.file());
    EXPECT_TRUE(r.clean()) << r.text();
  }
  test::DiskDatabaseFolder folder_{"tx", "tx.db"};
  Tables t_;
};

// A disk table whose last cursor closed while the transaction still held
// it stays with its database data until the transaction ends, by commit or
// rollback, and goes then; a table another cursor keeps open stays.
TEST_F(DiskTransactions, TableDataClosedInsideATransactionGoWhenItEnds) {
  auto a = connected();
  TKVTDatabaseData& data = *a->DatabaseData();
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    auto keep = t_.open(*a, u"U");
    a->StartTransaction();
    {
      auto at = t_.open(*a, u"T");
      Tables::insert(*at, 7);
      auto au = t_.open(*a, u"U");
      Tables::insert(*au, 8);
    }
    EXPECT_EQ(data.TableDataCount(), 2);
    if (commit) {
      a->Commit(false);
    } else {
      a->Rollback();
    }
    EXPECT_EQ(data.TableDataCount(), 1);
    EXPECT_NE(data.FindTableDataByName(u"U"), nullptr);
  }
  EXPECT_EQ(data.TableDataCount(), 0);
  expect_clean();
}

TEST_F(DiskTransactions, OtherSessionsSeeTheRowsOnlyAfterTheCommit) {
  auto a = connected();
  auto b = connected();
  auto at = t_.open(*a, u"T"), au = t_.open(*a, u"U");
  auto bt = t_.open(*b, u"T"), bu = t_.open(*b, u"U", u"IX_N");
  Tables::insert(*at, 1);  // written through
  a->StartTransaction();
  EXPECT_TRUE(a->GetInTransaction());
  for (int i = 0; i < 300; ++i) Tables::insert(*at, 1000 + i);
  for (int i = 0; i < 50; ++i) Tables::insert(*au, 50 - i);
  EXPECT_EQ(Tables::values(*at).size(), 301u);  // the transaction sees its rows
  EXPECT_EQ(Tables::values(*bt), std::vector<std::int64_t>{1});
  EXPECT_TRUE(Tables::values(*bu).empty());
  a->Commit(true);
  EXPECT_FALSE(a->GetInTransaction());
  EXPECT_TRUE(a->LastCommitFlushError().empty());
  EXPECT_EQ(Tables::values(*bt).size(), 301u);
  std::vector<std::int64_t> sorted;
  for (int i = 1; i <= 50; ++i) sorted.push_back(i);
  EXPECT_EQ(Tables::values(*bu), sorted);  // index order
  at.reset(), au.reset(), bt.reset(), bu.reset();
  a.reset(), b.reset();
  expect_clean();
}

// The writer's table state (its key sequence, where its rows lie) is kept
// in memory during its transaction: another session reading the table in
// between, and the writer's last cursor closing and a new one opening, lose
// none of it. Every row comes back after the commit with its own key.
TEST_F(DiskTransactions, ReadsAndClosesInsideATransactionLoseNoneOfItsRows) {
  auto a = connected();
  auto b = connected();
  auto bt = t_.open(*b, u"T");
  auto keys = [&](TKVTLocalCursor& c) {
    std::vector<std::int64_t> out;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      TKVTVariant v;
      c.GetFieldValue(v, 0, false, true);
      out.push_back(v.AsInt64());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::int64_t> expected;
  auto at = t_.open(*a, u"T");
  Tables::insert(*at, 0);  // written through
  expected.push_back(1);
  a->StartTransaction();
  for (int step = 0; step < 4; ++step) {
    for (int i = 0; i < 150; ++i) Tables::insert(*at, i);
    for (int i = 0; i < 150; ++i) expected.push_back(static_cast<std::int64_t>(expected.size()) + 1);
    if (step < 2) {
      EXPECT_EQ(keys(*bt), std::vector<std::int64_t>{1});  // the committed row only
      if (step == 1) bt.reset();  // a's cursor now is the table's last one
    } else {
      at.reset();  // the table's files close inside the transaction
      at = t_.open(*a, u"T");
    }
  }
  EXPECT_EQ(keys(*at), expected);
  a->Commit(false);
  EXPECT_EQ(keys(*at), expected);
  at.reset();
  a.reset();
  expect_clean();
  auto c = connected();
  auto ct = t_.open(*c, u"T");
  EXPECT_EQ(keys(*ct), expected);
  Tables::insert(*ct, 1);
  EXPECT_EQ(keys(*ct).back(), static_cast<std::int64_t>(expected.size()) + 1);
}

TEST_F(DiskTransactions, RollbackLeavesTheTablesAsTheyWere) {
  auto a = connected();
  auto at = t_.open(*a, u"T", u"IX_N");
  for (int i = 0; i < 20; ++i) Tables::insert(*at, i);
  const std::vector<std::int64_t> before = Tables::values(*at);
  a->StartTransaction();
  for (int i = 0; i < 500; ++i) Tables::insert(*at, 7);
  at->InternalFirst();
  ASSERT_EQ(at->GetRecordBuffer(grmNext), grrOK);
  at->InternalDelete();
  ASSERT_EQ(at->FErrorCode, 0);
  a->Rollback();
  EXPECT_FALSE(a->GetInTransaction());
  EXPECT_EQ(Tables::values(*at), before);
  // The table takes new work after the rollback.
  Tables::insert(*at, 99);
  EXPECT_EQ(Tables::values(*at).back(), 99);
  at.reset();
  a.reset();
  expect_clean();
  auto c = connected();
  auto ct = t_.open(*c, u"T", u"IX_N");
  EXPECT_EQ(Tables::values(*ct).size(), before.size() + 1);
}

TEST_F(DiskTransactions, ACommitBlockedByAReaderRollsBackAndWaitsForRollback) {
  auto a = connected();
  auto b = connected();
  auto at = t_.open(*a, u"T");
  auto bt = t_.open(*b, u"T");
  a->StartTransaction();
  Tables::insert(*at, 5);
  // B holds its read lock on T across A's whole commit.
  bt->FTableData->LockTable(false, b.get(), kErrCursorLockTable, true);
  EXPECT_KVT_ERROR(a->Commit(false), kErrCommitTablesLocked);
  bt->FTableData->UnlockTable(false, b.get(), true);
  EXPECT_TRUE(a->GetInTransaction());
  // The failed transaction takes no more work until it is rolled back.
  EXPECT_KVT_ERROR(at->FTableData->LockTable(true, a.get(), kErrCursorLockTable, true),
                   kErrTransactionNeedsRollback);
  a->Rollback();
  EXPECT_FALSE(a->GetInTransaction());
  EXPECT_TRUE(Tables::values(*bt).empty());
  Tables::insert(*at, 6);
  EXPECT_EQ(Tables::values(*bt), std::vector<std::int64_t>{6});
  at.reset(), bt.reset(), a.reset(), b.reset();
  expect_clean();
}

// A change whose write group cannot be written to the file (the journal's
// first write fails; the group is rolled back) is reported by the post and
// by the commit, and is not found afterwards, neither by the session nor
// after reopening.
TEST_F(DiskTransactions, AChangeTheFileDidNotTakeIsReportedAndNotKept) {
  WriteFailures failures;
  {
    auto a = connected();
    auto at = t_.open(*a, u"T", u"IX_N");
    Tables::insert(*at, 1);
    failures.fail_next_write = true;
    at->InternalInitRecord(at->FCurrentRecordBuffer, false);
    test::set_int64(*at, 1, 2);
    at->InternalPost(true);
    EXPECT_NE(at->FErrorCode, 0);
    EXPECT_NE(std::u16string_view(at->FErrorMessage).find(u"Write group journal failure"),
              std::u16string_view::npos);
    EXPECT_FALSE(failures.fail_next_write);
    EXPECT_EQ(Tables::values(*at), std::vector<std::int64_t>{1});

    a->StartTransaction();
    Tables::insert(*at, 3);
    failures.fail_next_write = true;
    EXPECT_KVT_ERROR(a->Commit(false), kErrJournalFailure);
    a->Rollback();
    EXPECT_EQ(Tables::values(*at), std::vector<std::int64_t>{1});
    Tables::insert(*at, 4);
  }
  expect_clean();
  auto b = connected();
  auto bt = t_.open(*b, u"T", u"IX_N");
  EXPECT_EQ(Tables::values(*bt), (std::vector<std::int64_t>{1, 4}));
}

TEST_F(DiskTransactions, DisconnectingRollsAnOpenTransactionBack) {
  {
    auto a = connected();
    auto at = t_.open(*a, u"T");
    a->StartTransaction();
    EXPECT_KVT_ERROR(a->StartTransaction(), kErrTransactionAlreadyStarted);
    for (int i = 0; i < 10; ++i) Tables::insert(*at, i);
    at.reset();
    a->SetConnected(false);
    EXPECT_FALSE(a->GetInTransaction());
  }
  auto b = connected();
  auto bt = t_.open(*b, u"T");
  EXPECT_TRUE(Tables::values(*bt).empty());
  bt.reset();
  b.reset();
  expect_clean();
}

// In memory the rows live outside the table cache; the undo log takes them
// back on rollback, indexes included.
TEST(MemoryTransactions, RollbackRestoresRowsAndIndexOrderAndCommitKeepsThem) {
  auto s = test::memory_session("MemTx");
  Tables t;
  Tables::create(*s, u"T");
  {
    auto c = t.open(*s, u"T", u"IX_N");
    for (int i = 0; i < 30; ++i) Tables::insert(*c, (i * 7) % 30);
    const std::vector<std::int64_t> before = Tables::values(*c);
    s->StartTransaction();
    for (int i = 0; i < 40; ++i) Tables::insert(*c, 100 - i);
    c->InternalFirst();
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    c->InternalDelete();
    ASSERT_EQ(c->FErrorCode, 0);
    s->Rollback();
    EXPECT_EQ(Tables::values(*c), before);
    s->StartTransaction();
    Tables::insert(*c, -1);
    s->Commit(false);
    EXPECT_EQ(Tables::values(*c).front(), -1);
    EXPECT_EQ(Tables::values(*c).size(), before.size() + 1);
  }
  TKVTDatabaseData* data = s->DatabaseData();
  s->SetConnected(false);
  DatabaseDataList().Remove(data).reset();
}

}  // namespace
}  // namespace session_transactions_test
}  // namespace kvt
