// The advanced table data: write-through of changes outside a transaction
// (state counter, failure flag set then cleared, one write group, the table
// cache committed), changes kept until commit inside a transaction, the
// table's part of commit and rollback (joined only once the IRW lock is
// held, finished once, a reader's rollback leaving the writer's changes),
// a failure after the physical change marking the transaction failed,
// autoincrement values on insert and lock time-outs in virtual time.
#include "engine/tables/KVTAdvancedTableData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/tests/allocation_failure.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTransaction.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace advanced_table_data_test {
namespace {

using test::VirtualSleeper;

using test::TxSession;

// Rows in a map record manager, pages in the memory store; records the
// stored states and write groups, and can fail the index step.
class AdvTable final : public test::MapAdvancedTable {
 public:
  explicit AdvTable(TKVTDatabaseData* d) : MapAdvancedTable(d) {}
  void SaveTableState() override { saved.push_back(FTableState); }
  void ApplyChanges(std::uint32_t a, TKVTDBStateType b, std::uint32_t c) override {
    if (fail_apply) RaiseKVTError(99200, u"disk full");
    flag_at_apply.push_back(FTableState.TableFailureFlags & 1u);
    TKVTAdvancedTableData::ApplyChanges(a, b, c);
  }
  void LoadMostUpdatedData(std::int32_t s) override {
    ++mud_loads;
    TKVTAdvancedTableData::LoadMostUpdatedData(s);
  }
  void CheckForeignKeyRestrictions(TKVTCursor&, bool) override {
    if (refuse_fk_check) RaiseKVTError(99201, u"referenced");
  }
  // Constraint checks come with the constraint manager; here they pass.
  void CheckConstraints(TKVTCursor&, std::int32_t, const std::byte*, const std::byte*, bool,
                        const TKVTRecordID&, bool) override {}
  void ExecuteForeignKeyActions(TKVTCursor&, bool) override {
    RaiseKVTError(99202, u"action failed");
  }
  void Rollback(std::int32_t s) override {
    TKVTAdvancedTableData::Rollback(s);
    if (fail_rollback) RaiseKVTError(99203, u"rollback failed");
  }
  void BeginWriteGroup() override { ++groups_begun; }
  void EndWriteGroup(bool failed) noexcept override { (failed ? groups_failed : groups_ended)++; }

  std::vector<TKVTTableState> saved;
  std::vector<unsigned> flag_at_apply;
  bool fail_apply = false, refuse_fk_check = false;
  bool fail_rollback = false;  // raised after the table's rollback
  int mud_loads = 0, groups_begun = 0, groups_ended = 0, groups_failed = 0;
};

class AdvancedTableDataTest : public ::testing::Test {
 protected:
  AdvancedTableDataTest() {
    data_.FPageManager = &store_;
    data_.FLockParams = TKVTLockParams{100, 1};
    table_ = make_table(u"T");
    a_.FSessionID = 1;
    b_.FSessionID = 2;
    for (auto* c : {&ca_, &cb_}) setup_cursor(*c, c == &ca_ ? a_ : b_, *table_);
  }
  // A table (ID autoincrement, V indexed) owned by the database data.
  AdvTable* make_table(const char16_t* name) {
    auto t = std::make_unique<AdvTable>(&data_);
    AdvTable* table = t.get();
    data_.AddTableData(std::move(t));
    table->SetTableName(name);
    table->CreateLockManager(&clock_, &sleeper_);
    TKVTFieldDefs fields;
    TKVTFieldDef* id = test::add_field(fields, u"ID", aftAutoIncInteger);
    id->FAutoincInitialValue = 0;
    id->FAutoincIncrement = 1;
    id->FAutoincMaxValue = 1000000;
    test::add_field(fields, u"V", bftSignedInt32);
    TKVTIndexDefs indexes;
    test::add_index(indexes, u"IXV", u"V");
    table->define(fields, indexes);
    table->ApplyChanges(table->TableState(), TKVTDBStateType::dbstNone, 0);
    table->flag_at_apply.clear();
    return table;
  }
  ~AdvancedTableDataTest() override {
    for (auto* c : {&ca_, &cb_}) table_->CloseTable(*c);
  }
  void setup_cursor(test::TestCursor& c, TKVTBaseSession& s, AdvTable& table) {
    c.FSession = &s;
    c.init_fields(table.FieldDefs());
    auto& buf = bufs_.emplace_back(static_cast<std::size_t>(c.FRecordBufferSize), std::byte{0});
    c.FCurrentRecordBuffer = buf.data();
    table.OpenTable(c);
  }
  bool insert(test::TestCursor& c, std::int32_t value, AdvTable* table = nullptr) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, false);
    TKVTVariant v;
    v.SetAsInteger(value);
    c.SetFieldValue(v, 1, false);
    return (table != nullptr ? table : table_)->InsertRecord(c);
  }
  std::size_t visible_rows() { return table_->rows().rows().size(); }

  ManualEngineClock clock_{1000};
  VirtualSleeper sleeper_{clock_};
  TKVTMemoryPageManager store_;
  test::TestDatabaseData data_;
  AdvTable* table_ = nullptr;
  TxSession a_, b_;
  test::TestCursor ca_, cb_;
  std::vector<std::vector<std::byte>> bufs_;
};

TEST_F(AdvancedTableDataTest, ChangesOutsideATransactionAreWrittenThrough) {
  const std::uint32_t state0 = table_->TableState();
  ASSERT_TRUE(insert(ca_, 5));
  EXPECT_EQ(test::get_int64(ca_, 0), 1);  // autoincrement filled
  ASSERT_TRUE(insert(ca_, 6));
  EXPECT_EQ(test::get_int64(ca_, 0), 2);
  EXPECT_EQ(table_->LastAutoincValue(0, &a_), 2);

  // Each change: state + 1, flag set on the first save and while written,
  // cleared on the second, one write group.
  EXPECT_EQ(table_->TableState(), state0 + 2);
  ASSERT_EQ(table_->saved.size(), 4u);
  EXPECT_EQ(table_->saved[0].TableFailureFlags & 1u, 1u);
  EXPECT_EQ(table_->saved[1].TableFailureFlags & 1u, 0u);
  EXPECT_EQ(table_->saved[1].TableState, state0 + 1);
  EXPECT_EQ(table_->flag_at_apply, (std::vector<unsigned>{1u, 1u}));
  EXPECT_EQ(table_->groups_begun, 2);
  EXPECT_EQ(table_->groups_ended, 2);
  EXPECT_EQ(table_->TableStateRecord().LastTableOperation, ltoInsert);

  // Update and delete are written through the same way; locks released.
  // The edit buffer holds the record as it was (the index finds its old
  // key there).
  std::vector<std::byte> edit(ca_.FCurrentRecordBuffer,
                              ca_.FCurrentRecordBuffer + ca_.FRecordBufferSize);
  ca_.FEditRecordBuffer = edit.data();
  table_->EditRecord(ca_);
  TKVTVariant v;
  v.SetAsInteger(60);
  ca_.SetFieldValue(v, 1, false);
  ASSERT_TRUE(table_->UpdateRecord(ca_));
  EXPECT_EQ(table_->TableStateRecord().LastTableOperation, ltoUpdate);
  ASSERT_TRUE(table_->DeleteRecord(ca_));
  EXPECT_EQ(table_->TableStateRecord().LastTableOperation, ltoDelete);
  EXPECT_EQ(table_->TableState(), state0 + 4);
  EXPECT_EQ(table_->groups_ended, 4);
  EXPECT_EQ(visible_rows(), 1u);
  EXPECT_EQ(table_->LockCount(), 0u);
  const auto info = table_->LockManager()->TableLockInfo();
  EXPECT_EQ(info.LockRWSessionID, -1);
  EXPECT_EQ(info.NumLockU, 0u);
}

TEST_F(AdvancedTableDataTest, AFailedWriteThroughFailsItsGroupAndLeavesTheFlagSet) {
  table_->fail_apply = true;
  EXPECT_THROW(insert(ca_, 5), EKVTException);
  EXPECT_EQ(table_->groups_failed, 1);
  EXPECT_EQ(table_->groups_ended, 0);
  ASSERT_EQ(table_->saved.size(), 1u);  // only the "being written" state
  EXPECT_EQ(table_->saved[0].TableFailureFlags & 1u, 1u);
  EXPECT_EQ(table_->LockCount(), 0u);
  EXPECT_EQ(table_->LockManager()->TableLockInfo().LockRWSessionID, -1);
}

TEST_F(AdvancedTableDataTest, TransactionChangesWaitForCommitAndRollbackDropsThem) {
  const std::uint32_t state0 = table_->TableState();
  a_.in_tx = true;
  ASSERT_TRUE(insert(ca_, 5));
  EXPECT_EQ(table_->TransactionSessionID(), 1);
  EXPECT_EQ(table_->TransactionCount(), 1u);
  EXPECT_EQ(table_->TableState(), state0);  // nothing written yet
  EXPECT_TRUE(table_->saved.empty());
  EXPECT_EQ(table_->LockCount(), 1u);  // the transaction's own count

  a_.commit();
  EXPECT_EQ(table_->TableState(), state0 + 1);
  EXPECT_EQ(table_->TableStateRecord().LastTableOperation, ltoCommit);
  ASSERT_EQ(table_->saved.size(), 2u);
  EXPECT_EQ(table_->saved[0].TableFailureFlags & 1u, 1u);
  EXPECT_EQ(table_->saved[1].TableFailureFlags & 1u, 0u);
  EXPECT_EQ(table_->TransactionSessionID(), -1);
  EXPECT_EQ(table_->TransactionCount(), 0u);
  EXPECT_EQ(table_->LockCount(), 0u);
  EXPECT_EQ(table_->LockManager()->TableLockInfo().LockIRWSessionID, -1);

  // A second commit or rollback of the finished transaction does nothing.
  table_->Commit(1);
  table_->Rollback(1);
  EXPECT_EQ(table_->TableState(), state0 + 1);
  EXPECT_EQ(table_->saved.size(), 2u);

  a_.in_tx = true;
  ASSERT_TRUE(insert(ca_, 7));
  a_.rollback();
  EXPECT_EQ(table_->TableState(), state0 + 1);
  EXPECT_EQ(table_->TransactionSessionID(), -1);
  EXPECT_EQ(table_->LockCount(), 0u);
}

TEST_F(AdvancedTableDataTest, ATimedOutTransactionDoesNotJoinNorCancelTheWritersChanges) {
  a_.in_tx = true;
  ASSERT_TRUE(insert(ca_, 5));  // A writes T in its transaction
  b_.in_tx = true;
  const std::uint32_t before = clock_.tick_count();
  try {
    table_->GetRecordCount(cb_, false);
    FAIL() << "B's IRW lock was granted";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrLockGetRecordCount);
  }
  EXPECT_GE(clock_.tick_count() - before, table_->MaxWaitLockTime());
  EXPECT_TRUE(b_.tables.empty());  // B was not joined to A's transaction
  EXPECT_EQ(table_->TransactionCount(), 1u);

  // B's rollback, even when called for the table, leaves A alone.
  table_->Rollback(2);
  EXPECT_EQ(table_->TransactionSessionID(), 1);
  EXPECT_EQ(table_->TransactionCount(), 1u);
  EXPECT_EQ(table_->LockCount(), 1u);

  const std::uint32_t state = table_->TableState();
  a_.commit();
  EXPECT_EQ(table_->TableState(), state + 1);  // A's change survived
  EXPECT_EQ(table_->GetRecordCount(cb_, false), 1);
}

TEST_F(AdvancedTableDataTest, EditLocksTheRecordAgainstOtherSessions) {
  ASSERT_TRUE(insert(ca_, 5));
  cb_.CurrentRecordID = ca_.CurrentRecordID;
  table_->EditRecord(ca_);
  auto code_of = [](auto&& f) {
    try {
      f();
    } catch (const EKVTException& e) {
      return e.NativeError();
    }
    return 0;
  };
  EXPECT_EQ(code_of([&] { table_->EditRecord(cb_); }), kErrEditRecordLocked);
  EXPECT_EQ(code_of([&] { table_->DeleteRecord(cb_); }), kErrDeleteRecordLocked);
  table_->CancelRecord(ca_, false);
  EXPECT_EQ(code_of([&] { table_->EditRecord(cb_); }), 0);
  table_->CancelRecord(cb_, false);

  // Cursor position errors.
  ca_.InternalFirst();
  EXPECT_EQ(code_of([&] { table_->EditRecord(ca_); }), kErrEditOnBOF);
  EXPECT_EQ(code_of([&] { table_->UpdateRecord(ca_); }), kErrUpdateOnBOF);
  ca_.InternalLast();
  EXPECT_EQ(code_of([&] { table_->DeleteRecord(ca_); }), kErrDeleteOnEOF);
}

TEST_F(AdvancedTableDataTest, DeleteMovesToTheNeighbourAndToBOFWhenEmpty) {
  std::vector<TKVTRecordID> ids;
  for (int v : {1, 2, 3}) {
    ASSERT_TRUE(insert(ca_, v));
    ids.push_back(ca_.CurrentRecordID);
  }
  ca_.CurrentRecordID = ids[1];
  ASSERT_TRUE(table_->DeleteRecord(ca_));
  EXPECT_EQ(test::rid_key(ca_.CurrentRecordID), test::rid_key(ids[2]));  // next
  ASSERT_TRUE(table_->DeleteRecord(ca_));
  EXPECT_EQ(test::rid_key(ca_.CurrentRecordID), test::rid_key(ids[0]));  // prior
  ASSERT_TRUE(table_->DeleteRecord(ca_));
  EXPECT_TRUE(ca_.FirstPosition);
  EXPECT_FALSE(ca_.LastPosition);
  // A record that no longer exists.
  ca_.FirstPosition = false;
  ca_.CurrentRecordID = ids[0];
  try {
    table_->DeleteRecord(ca_);
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrDeleteNoRecord);
  }
  EXPECT_EQ(table_->LockCount(), 0u);
}

TEST_F(AdvancedTableDataTest, AFailureAfterThePhysicalChangeMarksTheTransactionFailed) {
  ASSERT_TRUE(insert(ca_, 5));
  TKVTConstraintDefs defs;
  defs.AddFKAction()->FUpdateAction = cfkaCascade;
  table_->CreateConstraintManager(defs);
  std::vector<std::byte> edit(ca_.FCurrentRecordBuffer,
                              ca_.FCurrentRecordBuffer + ca_.FRecordBufferSize);
  ca_.FEditRecordBuffer = edit.data();
  TKVTVariant v;
  v.SetAsInteger(9);

  // A refused restriction check comes before the change: nothing changed,
  // the transaction stays sound.
  const auto before = table_->rows().rows();
  a_.in_tx = true;
  table_->refuse_fk_check = true;
  ca_.SetFieldValue(v, 1, false);
  EXPECT_KVT_ERROR(table_->UpdateRecord(ca_), 99201);
  EXPECT_EQ(ca_.FErrorCode, kCursorUndoneAfterError);
  EXPECT_FALSE(a_.failed);
  EXPECT_EQ(table_->rows().rows(), before);

  // An action failing after the row changed marks the transaction failed.
  table_->refuse_fk_check = false;
  EXPECT_KVT_ERROR(table_->UpdateRecord(ca_), 99202);
  EXPECT_TRUE(a_.failed);
  EXPECT_EQ(table_->LockCount(), 1u);
  a_.rollback();
  EXPECT_EQ(table_->LockCount(), 0u);
}

TEST_F(AdvancedTableDataTest, NonLocalSessionCannotJoinATransaction) {
  test::TestSession plain;
  plain.FSessionID = 3;
  struct InTx final : test::TestSession {
    bool GetInTransaction() override { return true; }
  } other;
  other.FSessionID = 3;
  test::TestCursor c;
  c.FSession = &other;
  try {
    table_->GetRecordCount(c, false);
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrNotALocalSession);
  }
  EXPECT_EQ(table_->LockCount(), 0u);
}


// A session whose open transaction is a TKVTTransaction, as a local
// session's is.
class TransactionSession final : public test::TestSession, public TableTransactionHost {
 public:
  bool GetInTransaction() override { return tx != nullptr; }
  bool IsTableDataInTransaction(const TKVTAdvancedTableData* t) override {
    return tx != nullptr && tx->ContainsTableData(t);
  }
  bool AddTableData(TKVTAdvancedTableData* t) override { return tx != nullptr && tx->AddTableData(t); }
  void MarkTransactionFailed() override { tx->MarkFailed(); }
  void start(LockWaitSleeper& sleeper) { tx = std::make_unique<TKVTTransaction>(this, nullptr, &sleeper); }
  std::unique_ptr<TKVTTransaction> tx;
};

// Transactions over two tables: T and U.
class TransactionTest : public AdvancedTableDataTest {
 protected:
  TransactionTest() {
    u_ = make_table(u"U");
    tx_.FSessionID = 3;
    setup_cursor(ct_, tx_, *table_);
    setup_cursor(cu_, tx_, *u_);
    setup_cursor(cb_u_, b_, *u_);
    tx_.start(sleeper_);
  }
  ~TransactionTest() override {
    tx_.tx.reset();
    table_->CloseTable(ct_);
    u_->CloseTable(cu_);
    u_->CloseTable(cb_u_);
  }
  AdvTable* u_ = nullptr;
  TransactionSession tx_;
  test::TestCursor ct_, cu_, cb_u_;
  ScopedEngineClock scoped_clock_{clock_};
};

TEST_F(TransactionTest, TablesJoinOnceAndCommitInOrder) {
  EXPECT_KVT_ERROR(tx_.tx->AddTableData(nullptr), kErrTransactionNilTable);
  ASSERT_TRUE(insert(ct_, 1));
  ASSERT_TRUE(insert(cu_, 2, u_));
  ASSERT_TRUE(insert(ct_, 3));
  EXPECT_FALSE(tx_.tx->AddTableData(table_));  // already listed
  EXPECT_EQ(table_->TransactionSessionID(), 3);
  EXPECT_EQ(u_->TransactionSessionID(), 3);
  const std::uint32_t t0 = table_->TableState(), u0 = u_->TableState();
  tx_.tx->Commit(false);
  EXPECT_TRUE(tx_.tx->IsFinished());
  EXPECT_EQ(table_->TableState(), t0 + 1);
  EXPECT_EQ(u_->TableState(), u0 + 1);
  EXPECT_EQ(table_->TransactionSessionID(), -1);
  EXPECT_EQ(table_->LockManager()->TableLockInfo().LockIRWSessionID, -1);
  EXPECT_EQ(u_->LockManager()->TableLockInfo().LockIRWSessionID, -1);
  EXPECT_EQ(table_->GetRecordCount(cb_, false), 2);
  EXPECT_EQ(u_->GetRecordCount(cb_u_, false), 1);
  // Finished: a rollback changes nothing any more.
  tx_.tx->Rollback();
  EXPECT_EQ(table_->GetRecordCount(cb_, false), 2);
}

TEST_F(TransactionTest, AReadOnlyTransactionCommitsWithoutWriteLocks) {
  EXPECT_EQ(table_->GetRecordCount(ct_, false), 0);  // joins T with IRW
  EXPECT_EQ(table_->LockManager()->TableLockInfo().LockIRWSessionID, 3);
  EXPECT_EQ(table_->TransactionSessionID(), -1);
  // A reader outside the transaction holds S for the whole commit: a
  // read-only transaction does not need RW.
  table_->LockTable(false, &b_, kErrCursorLockTable, true);
  tx_.tx->Commit(false);
  table_->UnlockTable(false, &b_, true);
  EXPECT_EQ(table_->LockManager()->TableLockInfo().LockIRWSessionID, -1);
}

TEST_F(TransactionTest, ACommitThatCannotLockAWrittenTableRollsBackEverything) {
  ASSERT_TRUE(insert(cu_, 1, u_));
  ASSERT_TRUE(insert(ct_, 2));
  const std::uint32_t t0 = table_->TableState(), u0 = u_->TableState();
  table_->LockTable(false, &b_, kErrCursorLockTable, true);  // B reads T past the wait time
  const std::uint32_t before = clock_.tick_count();
  EXPECT_KVT_ERROR(tx_.tx->Commit(false), kErrCommitTablesLocked);
  table_->UnlockTable(false, &b_, true);
  EXPECT_GT(clock_.tick_count() - before, table_->MaxWaitLockTime());
  EXPECT_TRUE(tx_.tx->IsFinished());
  EXPECT_EQ(table_->TableState(), t0);  // nothing written
  EXPECT_EQ(u_->TableState(), u0);
  EXPECT_TRUE(table_->saved.empty() && u_->saved.empty());
  EXPECT_EQ(table_->TransactionSessionID(), -1);
  EXPECT_EQ(u_->LockManager()->TableLockInfo().LockIRWSessionID, -1);
}

// An error while taking the commit's locks (here memory refused) rolls
// everything back and reaches the caller as it is, not as a lock refused
// by other sessions.
TEST_F(TransactionTest, AnErrorWhileLockingForCommitRollsBackAndPassesOn) {
  ASSERT_TRUE(insert(ct_, 1));
  ASSERT_TRUE(insert(cu_, 2, u_));
  const std::uint32_t t0 = table_->TableState(), u0 = u_->TableState();
  {
    test::FailAllocation fail;
    EXPECT_THROW(tx_.tx->Commit(false), std::bad_alloc);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_TRUE(tx_.tx->IsFinished());
  EXPECT_EQ(table_->TableState(), t0);
  EXPECT_EQ(u_->TableState(), u0);
  EXPECT_TRUE(table_->saved.empty() && u_->saved.empty());
  for (AdvTable* t : {table_, u_}) {
    EXPECT_EQ(t->TransactionSessionID(), -1);
    EXPECT_EQ(t->LockManager()->TableLockInfo().LockIRWSessionID, -1);
  }
}

TEST_F(TransactionTest, AFailingTableCommitKeepsTheTablesBeforeItAndRollsBackTheRest) {
  AdvTable* w = make_table(u"W");
  test::TestCursor cw, cb_w;
  setup_cursor(cw, tx_, *w);
  setup_cursor(cb_w, b_, *w);
  ASSERT_TRUE(insert(ct_, 1));
  ASSERT_TRUE(insert(cu_, 2, u_));
  ASSERT_TRUE(insert(cw, 3, w));
  const std::uint32_t t0 = table_->TableState(), w0 = w->TableState();
  u_->fail_apply = true;
  EXPECT_KVT_ERROR(tx_.tx->Commit(false), 99200);
  u_->fail_apply = false;
  EXPECT_TRUE(tx_.tx->IsFinished());
  // T was written before U failed: without a journal (no disk database)
  // the tables commit one by one.
  EXPECT_EQ(table_->TableState(), t0 + 1);
  // U kept its failure flag set (the table is marked as needing repair); W
  // was never written.
  ASSERT_FALSE(u_->saved.empty());
  EXPECT_EQ(u_->saved.back().TableFailureFlags & 1u, 1u);
  EXPECT_EQ(w->TableState(), w0);
  EXPECT_TRUE(w->saved.empty());
  for (AdvTable* t : {table_, u_, w}) {
    EXPECT_EQ(t->TransactionSessionID(), -1);
    EXPECT_EQ(t->TransactionCount(), 0u);
    EXPECT_EQ(t->LockManager()->TableLockInfo().LockIRWSessionID, -1);
  }
  w->CloseTable(cw);
  w->CloseTable(cb_w);
}

// A table whose rollback fails does not stop the others; its error then
// reaches the caller of Rollback.
TEST_F(TransactionTest, AFailedTableRollbackRollsBackTheOthersAndPassesOn) {
  ASSERT_TRUE(insert(ct_, 1));
  ASSERT_TRUE(insert(cu_, 2, u_));
  table_->fail_rollback = true;
  EXPECT_KVT_ERROR(tx_.tx->Rollback(), 99203);
  table_->fail_rollback = false;
  EXPECT_TRUE(tx_.tx->IsFinished());
  for (AdvTable* t : {table_, u_}) {
    EXPECT_EQ(t->TransactionSessionID(), -1);
    EXPECT_EQ(t->TransactionCount(), 0u);
    EXPECT_EQ(t->LockManager()->TableLockInfo().LockIRWSessionID, -1);
  }
  EXPECT_TRUE(table_->saved.empty() && u_->saved.empty());
}

// A disconnect rolls the open transaction back; a failed rollback does not
// keep the session connected, and reaches the caller once it has left.
TEST_F(TransactionTest, ADisconnectPassesOnAFailedRollbackAfterLeaving) {
  TKVTLocalSession s;
  s.FInMemory = true;
  s.FDatabaseName = "RollbackFails";
  s.FDatabaseFileName = "RollbackFails";
  s.SetConnected(true);
  s.StartTransaction();
  ASSERT_TRUE(s.AddTableData(table_));
  TKVTDatabaseData* data = s.DatabaseData();
  table_->fail_rollback = true;
  EXPECT_KVT_ERROR(s.SetConnected(false), 99203);
  table_->fail_rollback = false;
  EXPECT_FALSE(s.GetConnected());
  EXPECT_FALSE(s.GetInTransaction());
  EXPECT_EQ(data->SessionsCount(), 0);
  // The process-wide list owns the data: take it out before it goes, so no
  // later lookup by name meets a freed entry.
  std::unique_ptr<TKVTDatabaseData> owned = DatabaseDataList().Remove(data);
  EXPECT_EQ(owned.get(), data);
}

TEST_F(TransactionTest, AChangeFailedHalfWayMakesTheCommitRollBack) {
  ASSERT_TRUE(insert(ct_, 1));
  const std::uint32_t t0 = table_->TableState();
  tx_.MarkTransactionFailed();
  EXPECT_KVT_ERROR(tx_.tx->Commit(false), kErrCommitAfterFailedChange);
  EXPECT_EQ(table_->TableState(), t0);
  EXPECT_TRUE(table_->saved.empty());
  EXPECT_EQ(table_->TransactionSessionID(), -1);
}

TEST_F(TransactionTest, DestroyingAnOpenTransactionRollsItBack) {
  ASSERT_TRUE(insert(ct_, 1));
  ASSERT_TRUE(insert(cu_, 2, u_));
  const std::uint32_t t0 = table_->TableState();
  tx_.tx.reset();
  EXPECT_EQ(table_->TableState(), t0);
  EXPECT_TRUE(table_->saved.empty() && u_->saved.empty());
  EXPECT_EQ(table_->TransactionSessionID(), -1);
  EXPECT_EQ(table_->LockManager()->TableLockInfo().LockIRWSessionID, -1);
}

}  // namespace
}  // namespace advanced_table_data_test
}  // namespace kvt
