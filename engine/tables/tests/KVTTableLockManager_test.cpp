// Table lock manager in virtual time: the sleeper moves a manual clock, so
// waits and time-outs run without sleeping.
#include "engine/tables/KVTTableLockManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/foundation/engine_clock.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTTableLockManager_test {
namespace {

class FakeOwner final : public TableLockOwner {
 public:
  TKVTLockParams params{1000, 1};
  bool exclusive = false;
  std::int32_t transaction_session = -1;

  TKVTLockParams TableLockParams() const override { return params; }
  bool TableExclusive() const override { return exclusive; }
  std::int32_t TableTransactionSessionID() const override { return transaction_session; }
};

// Moves the clock by each sleep and records it; runs `on_sleep` once, at
// the first sleep after it was set.
class VirtualSleeper final : public LockWaitSleeper {
 public:
  explicit VirtualSleeper(ManualEngineClock& clock) : clock_(clock) {}
  void sleep_ms(std::uint32_t ms) override {
    sleeps.push_back(ms);
    clock_.advance(ms);
    if (on_sleep) {
      auto hook = std::move(on_sleep);
      on_sleep = nullptr;
      hook();
    }
  }
  std::vector<std::uint32_t> sleeps;
  std::function<void()> on_sleep;

 private:
  ManualEngineClock& clock_;
};

class TableLockManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TKVTTableLockManager> make(bool file_server = false) {
    return std::make_unique<TKVTTableLockManager>(&owner, file_server, &clock, &sleeper);
  }
  void SetUp() override { lm = make(); }

  FakeOwner owner;
  ManualEngineClock clock{5000};
  VirtualSleeper sleeper{clock};
  std::unique_ptr<TKVTTableLockManager> lm;
};

constexpr TKVTRecordID kRecA{7, 1};
constexpr TKVTRecordID kRecB{7, 2};

TEST_F(TableLockManagerTest, CompatibilityMatrix) {
  // Session 1 holds `held`, session 2 (holding nothing else) asks for
  // `requested`. Real sessions also hold IS while their cursor is open,
  // which is what keeps X out (see ExclusiveNeedsNoOtherOpenCursor).
  struct Case {
    TKVTLockType held;
    TKVTLockType requested;
    bool granted;
  };
  constexpr bool Y = true, N = false;
  const Case cases[] = {
      {ltIS, ltIS, Y},   {ltIS, ltS, Y},   {ltIS, ltIRW, Y},   {ltIS, ltRW, Y},
      {ltIS, ltU, Y},    {ltIS, ltX, N},   {ltS, ltIS, Y},     {ltS, ltS, Y},
      {ltS, ltIRW, Y},   {ltS, ltRW, N},   {ltS, ltU, Y},      {ltS, ltX, Y},
      {ltIRW, ltIS, Y},  {ltIRW, ltS, Y},  {ltIRW, ltIRW, N},  {ltIRW, ltRW, N},
      {ltIRW, ltU, Y},   {ltIRW, ltX, Y},  {ltRW, ltIS, Y},    {ltRW, ltS, N},
      {ltRW, ltIRW, N},  {ltRW, ltRW, N},  {ltRW, ltU, Y},     {ltRW, ltX, Y},
      {ltU, ltIS, Y},    {ltU, ltS, Y},    {ltU, ltIRW, Y},    {ltU, ltRW, Y},
      {ltU, ltU, N},  // same record
      {ltU, ltX, Y},     {ltX, ltIS, N},   {ltX, ltS, Y},      {ltX, ltIRW, Y},
      {ltX, ltRW, Y},    {ltX, ltU, Y},    {ltX, ltX, N},
  };
  owner.params = {0, 0};  // a refused request fails at once
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << int(c.held) << " requested " << int(c.requested));
    auto m = make();
    ASSERT_TRUE(m->LockTable(1, c.held, &kRecA));
    EXPECT_EQ(m->LockTable(2, c.requested, &kRecA), c.granted);
    EXPECT_TRUE(m->WaitingSessions().empty());
  }
}

TEST_F(TableLockManagerTest, UpdateLocksAreRecordLocks) {
  owner.params = {0, 0};
  ASSERT_TRUE(lm->LockTable(1, ltU, &kRecA));
  EXPECT_TRUE(lm->LockTable(2, ltU, &kRecB));
  EXPECT_FALSE(lm->LockTable(3, ltU, &kRecA));
  EXPECT_EQ(lm->TableLockInfo().NumLockU, 2u);
  lm->UnlockTable(1, ltU);
  EXPECT_TRUE(lm->LockTable(3, ltU, &kRecA));
}

TEST_F(TableLockManagerTest, HeldLocksCoverWeakerRequests) {
  owner.params = {0, 0};
  // IRW covers S, and the S count rises.
  ASSERT_TRUE(lm->LockTable(1, ltIRW));
  ASSERT_TRUE(lm->LockTable(1, ltS));
  EXPECT_EQ(lm->SessionLockInfo(1)->NumLocksS, 1u);
  EXPECT_EQ(lm->TableLockInfo().NumLockS, 1u);
  // S alone may become RW; another session's S prevents it.
  ASSERT_TRUE(lm->LockTable(2, ltS));
  ASSERT_TRUE(lm->LockTable(3, ltS));
  EXPECT_FALSE(lm->LockTable(2, ltRW));
  lm->UnlockTable(3, ltS);
  lm->UnlockTable(1, ltS);
  lm->UnlockTable(1, ltIRW);
  EXPECT_TRUE(lm->LockTable(2, ltRW));
  EXPECT_EQ(lm->TableLockInfo().LockRWSessionID, 2);
  // X covers everything, U included.
  lm->UnlockSessionAll(2);
  ASSERT_TRUE(lm->LockTable(4, ltX));
  EXPECT_TRUE(lm->LockTable(4, ltU, &kRecA));
  EXPECT_TRUE(lm->LockTable(4, ltIS));
}

TEST_F(TableLockManagerTest, ExclusiveNeedsNoOtherOpenCursor) {
  owner.params = {0, 0};
  ASSERT_TRUE(lm->LockTable(1, ltIS));
  ASSERT_TRUE(lm->LockTable(2, ltIS));
  EXPECT_FALSE(lm->LockTable(1, ltX));
  lm->UnlockTable(2, ltIS);
  EXPECT_FALSE(lm->SessionLockInfo(2).has_value());  // nothing held: entry freed
  EXPECT_TRUE(lm->LockTable(1, ltX));
  EXPECT_FALSE(lm->LockTable(2, ltIS));
  lm->UnlockTable(1, ltX);
  EXPECT_TRUE(lm->LockTable(2, ltIS));
}

TEST_F(TableLockManagerTest, WaitScheduleAndTimeOut) {
  // 1000 ms: 4 ms and 1 ms alternately up to wait level 127 (about 511 ms),
  // then the normal delay (1 ms), from level 193 (about 772 ms) 0 and 1.
  ASSERT_TRUE(lm->LockTable(1, ltS));
  const std::uint32_t start = clock.tick_count();
  EXPECT_FALSE(lm->LockTable(2, ltRW));
  const std::uint32_t waited = clock.tick_count() - start;
  EXPECT_GT(waited, 1000u);
  EXPECT_LE(waited, 1005u);
  std::uint32_t t = 0;
  bool saw_zero = false;
  for (std::size_t i = 0; i < sleeper.sleeps.size(); ++i) {
    const std::uint32_t ms = sleeper.sleeps[i];
    if (i % 2 == 1) {
      EXPECT_EQ(ms, 1u) << "at " << t;
    } else if (t < 508) {
      EXPECT_EQ(ms, 4u) << "at " << t;
    } else if (t >= 512 && t < 772) {
      EXPECT_EQ(ms, 1u) << "at " << t;
    } else if (t >= 772) {
      EXPECT_EQ(ms, 0u) << "at " << t;
      saw_zero = true;
    }
    t += ms;
  }
  EXPECT_TRUE(saw_zero);
  // The failed request leaves no trace: session 2 held nothing.
  EXPECT_FALSE(lm->SessionLockInfo(2).has_value());
  EXPECT_TRUE(lm->WaitingSessions().empty());
  EXPECT_EQ(lm->TableLockInfo().LockRWSessionID, -1);
}

TEST_F(TableLockManagerTest, ZeroWaitFailsWithinTheMillisecond) {
  owner.params = {0, 5};
  lm = make();
  EXPECT_EQ(lm->MaxWaitLockTime(), 0u);
  ASSERT_TRUE(lm->LockTable(1, ltX));
  EXPECT_FALSE(lm->LockTable(2, ltIS));
  EXPECT_EQ(sleeper.sleeps, (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(TableLockManagerTest, FailedWaitKeepsTheLocksAlreadyHeld) {
  owner.params = {0, 0};
  ASSERT_TRUE(lm->LockTable(1, ltIS));
  ASSERT_TRUE(lm->LockTable(2, ltIS));
  ASSERT_TRUE(lm->LockTable(2, ltS));
  EXPECT_FALSE(lm->LockTable(1, ltRW));
  const auto e = lm->SessionLockInfo(1);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->NumLocksIS, 1u);
  EXPECT_FALSE(e->IsWaiting);
  EXPECT_FALSE(e->LockRW);
}

TEST_F(TableLockManagerTest, OlderConflictingWaiterGoesFirstUnlessAskerHoldsLocks) {
  // Session 9 holds S; session 1 (holding nothing) waits for RW. Once its
  // wait has come some way, a session holding nothing must queue behind it
  // even for S (until its own wait level reaches the top at its last try),
  // while session 9 (holding S) goes ahead at once, and IS never waits.
  ASSERT_TRUE(lm->LockTable(9, ltS));
  bool newcomer_s = false, holder_irw = false, newcomer_is = false;
  std::uint32_t holder_wait = 1, newcomer_wait = 0;
  std::vector<std::int32_t> waiting_during;
  sleeper.on_sleep = [&] {
    clock.advance(400);
    waiting_during = lm->WaitingSessions();
    std::uint32_t t = clock.tick_count();
    holder_irw = lm->LockTable(9, ltIRW);
    newcomer_is = lm->LockTable(3, ltIS);
    holder_wait = clock.tick_count() - t;
    t = clock.tick_count();
    newcomer_s = lm->LockTable(2, ltS);
    newcomer_wait = clock.tick_count() - t;
  };
  EXPECT_FALSE(lm->LockTable(1, ltRW));
  EXPECT_EQ(waiting_during, std::vector<std::int32_t>{1});
  EXPECT_TRUE(holder_irw);
  EXPECT_TRUE(newcomer_is);
  EXPECT_EQ(holder_wait, 0u);
  EXPECT_TRUE(newcomer_s);
  EXPECT_EQ(newcomer_wait, 1000u);
}

TEST_F(TableLockManagerTest, WaiterBlocksOnlyOnceItHasWaitedLonger) {
  // Session 1's commit leaves it waiting for RW (session 9 holds S). A
  // conflicting request of the same wait level passes; 400 ms later one
  // that holds nothing waits behind it until its own level is the top one,
  // at its last try.
  ASSERT_TRUE(lm->LockTable(1, ltIRW, nullptr, true));
  ASSERT_TRUE(lm->LockTable(9, ltS));
  ASSERT_FALSE(lm->TryToLockRWForCommit(1));
  EXPECT_TRUE(lm->LockTable(2, ltS));
  clock.advance(400);
  const std::uint32_t start = clock.tick_count();
  EXPECT_TRUE(lm->LockTable(3, ltS));
  EXPECT_EQ(clock.tick_count() - start, 1000u);
  EXPECT_EQ(lm->WaitingSessions(), std::vector<std::int32_t>{1});
}

TEST_F(TableLockManagerTest, TransactionKeepsLastOpenLockUntilItEnds) {
  owner.params = {0, 0};
  ASSERT_TRUE(lm->LockTable(1, ltIS));
  ASSERT_TRUE(lm->LockTable(1, ltIS));
  ASSERT_TRUE(lm->LockTable(1, ltIRW, nullptr, true));
  lm->UnlockTable(1, ltIS);  // a second cursor closes: released at once
  EXPECT_EQ(lm->SessionLockInfo(1)->NumLocksIS, 1u);
  lm->UnlockTable(1, ltIS);  // the last one stays with the transaction
  EXPECT_EQ(lm->SessionLockInfo(1)->NumLocksIS, 1u);
  EXPECT_TRUE(lm->TransactionLockInfo(1)->LockIS);
  EXPECT_FALSE(lm->LockTable(2, ltIRW));
  EXPECT_FALSE(lm->LockTable(2, ltX));

  lm->FinishTransaction(1);
  EXPECT_FALSE(lm->TransactionLockInfo(1).has_value());
  EXPECT_FALSE(lm->SessionLockInfo(1).has_value());
  const TKVTTableLockInfo t = lm->TableLockInfo();
  EXPECT_EQ(t.NumLockIS, 0u);
  EXPECT_EQ(t.LockIRWSessionID, -1);
  EXPECT_TRUE(lm->LockTable(2, ltIRW));
}

TEST_F(TableLockManagerTest, ModeKeptByTransactionIsGrantedWithoutTheEntry) {
  owner.params = {0, 0};
  ASSERT_TRUE(lm->LockTable(1, ltS, nullptr, true));
  lm->UnlockSessionAll(1);  // the entry goes, the transaction record stays
  ASSERT_TRUE(lm->TransactionLockInfo(1).has_value());
  ASSERT_TRUE(lm->LockTable(2, ltRW));
  EXPECT_TRUE(lm->LockTable(1, ltS, nullptr, true));
  EXPECT_FALSE(lm->SessionLockInfo(1).has_value());
  EXPECT_FALSE(lm->LockTable(1, ltS, nullptr, false));
}

TEST_F(TableLockManagerTest, CommitTakesRWWithOneTry) {
  owner.params = {0, 0};
  // Without IRW kept in a transaction: the table's Exclusive flag.
  EXPECT_FALSE(lm->TryToLockRWForCommit(1));
  owner.exclusive = true;
  EXPECT_TRUE(lm->TryToLockRWForCommit(1));
  owner.exclusive = false;

  ASSERT_TRUE(lm->LockTable(1, ltIRW, nullptr, true));
  ASSERT_TRUE(lm->LockTable(2, ltS));
  EXPECT_FALSE(lm->TryToLockRWForCommit(1));
  EXPECT_EQ(lm->WaitingSessions(), std::vector<std::int32_t>{1});  // keeps its place
  lm->UnlockTable(2, ltS);
  EXPECT_TRUE(lm->TryToLockRWForCommit(1));
  EXPECT_TRUE(lm->TransactionLockInfo(1)->LockRW);
  EXPECT_TRUE(lm->WaitingSessions().empty());
  lm->FinishTransaction(1);
  const TKVTTableLockInfo t = lm->TableLockInfo();
  EXPECT_EQ(t.LockRWSessionID, -1);
  EXPECT_EQ(t.LockIRWSessionID, -1);
  EXPECT_TRUE(lm->LockTable(2, ltRW));
}

TEST_F(TableLockManagerTest, FinishTransactionEndsAWait) {
  owner.params = {0, 0};
  ASSERT_TRUE(lm->LockTable(1, ltIS));
  ASSERT_TRUE(lm->LockTable(1, ltIRW, nullptr, true));
  ASSERT_TRUE(lm->LockTable(2, ltS));
  ASSERT_FALSE(lm->TryToLockRWForCommit(1));
  lm->FinishTransaction(1);
  EXPECT_TRUE(lm->WaitingSessions().empty());
  EXPECT_FALSE(lm->SessionLockInfo(1)->IsWaiting);
  EXPECT_EQ(lm->TableLockInfo().LockIRWSessionID, -1);
}

TEST_F(TableLockManagerTest, EndOfExclusiveInsideTransactionKeepsAndThenReleasesItsLocks) {
  // The locks taken when X ends are released with the transaction.
  struct Case {
    const char* what;
    bool writer;  // the owner's transaction session
  };
  const Case cases[] = {{"writer keeps IS and IRW", true}, {"reader keeps IS and S", false}};
  owner.params = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = make();
    owner.transaction_session = c.writer ? 1 : -1;
    ASSERT_TRUE(m->LockTable(1, ltX));
    ASSERT_TRUE(m->LockTable(1, ltRW, nullptr, true));
    m->UnlockTable(1, ltX);
    auto e = m->SessionLockInfo(1);
    ASSERT_TRUE(e.has_value());
    EXPECT_FALSE(e->LockX);
    EXPECT_EQ(e->NumLocksIS, 1u);
    EXPECT_EQ(e->NumLocksIRW, c.writer ? 1u : 0u);
    EXPECT_EQ(e->NumLocksS, c.writer ? 0u : 1u);
    EXPECT_FALSE(m->LockTable(2, ltX));
    m->FinishTransaction(1);
    EXPECT_FALSE(m->SessionLockInfo(1).has_value());
    const TKVTTableLockInfo t = m->TableLockInfo();
    EXPECT_EQ(t.NumLockIS, 0u);
    EXPECT_EQ(t.NumLockS, 0u);
    EXPECT_EQ(t.LockIRWSessionID, -1);
    EXPECT_EQ(t.LockRWSessionID, -1);
    EXPECT_TRUE(m->LockTable(2, ltX));
  }
  owner.transaction_session = -1;
}

TEST_F(TableLockManagerTest, UnlockSessionAllReleasesEverything) {
  owner.params = {0, 0};
  ASSERT_TRUE(lm->LockTable(1, ltIS));
  ASSERT_TRUE(lm->LockTable(1, ltIS));
  ASSERT_TRUE(lm->LockTable(1, ltS));
  ASSERT_TRUE(lm->LockTable(1, ltIRW));
  ASSERT_TRUE(lm->LockTable(1, ltU, &kRecA));
  ASSERT_TRUE(lm->LockTable(2, ltIS));
  lm->UnlockSessionAll(1);
  lm->UnlockSessionAll(1);  // a session without entry: nothing
  EXPECT_FALSE(lm->SessionLockInfo(1).has_value());
  const TKVTTableLockInfo t = lm->TableLockInfo();
  EXPECT_EQ(t.NumLockIS, 1u);
  EXPECT_EQ(t.NumLockS, 0u);
  EXPECT_EQ(t.NumLockU, 0u);
  EXPECT_EQ(t.LockIRWSessionID, -1);
  lm->UnlockTable(3, ltS);  // unknown session: nothing
  EXPECT_TRUE(lm->LockTable(3, ltU, &kRecA));
}

TEST_F(TableLockManagerTest, CreateChecksItsArguments) {
  EXPECT_KVT_ERROR(TKVTTableLockManager(nullptr, false, &clock, &sleeper),
                   kErrLockManagerNoTableData);
  owner.params = {-1, 1};
  EXPECT_THROW(make(), ERangeError);
  owner.params = {10, -1};
  EXPECT_THROW(make(), ERangeError);
  // Large parameters are cut to the longest measurable wait, not refused.
  owner.params = {0x7FFFFFFF, 1000};
  EXPECT_EQ(make()->MaxWaitLockTime(), kMaxLockWaitTime);
  owner.params = {300, 0};
  EXPECT_EQ(make()->MaxWaitLockTime(), 300u);
  owner.params = {1000, 1};
  auto fs = make(true);
  EXPECT_EQ(fs->MinDelay(), 1u);
  owner.params = {1000, 0};
  EXPECT_EQ(make(true)->NormalDelay(), 1u);
  EXPECT_EQ(make(false)->MinDelay(), 0u);
}

TEST_F(TableLockManagerTest, FileServerHooksMirrorLocks) {
  owner.params = {0, 0};
  auto m = make(true);
  std::vector<std::pair<char, int>> calls;
  bool allow = true;
  m->SetLockTableInFileServer([&](PKVTSessionLockInfo e) {
    calls.push_back({'L', e->WaitLockType});
    return allow;
  });
  m->SetUnlockTableInFileServer([&](PKVTSessionLockInfo e) {
    calls.push_back({'U', e->WaitLockType});
    return true;
  });
  m->SetClearWaitLevelInFileServer([&](PKVTSessionLockInfo e) {
    calls.push_back({'C', e->WaitLockType});
  });
  ASSERT_TRUE(m->LockTable(1, ltIS));
  allow = false;  // another process holds the table
  EXPECT_FALSE(m->LockTable(1, ltS));
  m->UnlockTable(1, ltIS);
  const std::vector<std::pair<char, int>> expected = {
      {'L', ltIS}, {'L', ltS}, {'C', ltS}, {'U', ltIS}};
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(m->FileServer());

  // Without callbacks the mode switches itself off.
  auto bare = make(true);
  EXPECT_TRUE(bare->LockTable(1, ltIS));
  EXPECT_FALSE(bare->FileServer());
}

// Session ids of every size take the fast path (memory databases number
// their sessions by thread id), and the rules hold for each: a writer
// waits for the fast readers of other sessions, a reader arriving while it
// waits or writes goes the ordinary way, and the writer's own fast hold
// does not keep it out.
TEST_F(TableLockManagerTest, FastReadersOfAnySessionIdAreSeenByAWriter) {
  const std::int32_t ids[] = {0, 255, 256, 70001, 140737, 0x7FFFFFFE};
  for (const std::int32_t reader : ids) {
    SCOPED_TRACE(reader);
    const std::int32_t writer = reader ^ 1, late = reader ^ 2;
    ASSERT_TRUE(lm->TryLockSharedFast(reader));
    EXPECT_EQ(lm->FastSharedCount(), 1u);
    bool late_fast = true, gave_back = false;
    sleeper.on_sleep = [&] {
      late_fast = lm->TryLockSharedFast(late);
      gave_back = lm->UnlockSharedFast(reader);
    };
    ASSERT_TRUE(lm->LockTable(writer, ltRW));
    EXPECT_TRUE(gave_back);
    EXPECT_FALSE(late_fast);
    EXPECT_FALSE(lm->TryLockSharedFast(late));  // RW held
    lm->UnlockTable(writer, ltRW);
    ASSERT_TRUE(lm->TryLockSharedFast(writer));
    EXPECT_TRUE(lm->LockTable(writer, ltRW)) << "its own fast hold";
    lm->UnlockTable(writer, ltRW);
    EXPECT_TRUE(lm->UnlockSharedFast(writer));
    EXPECT_EQ(lm->FastSharedCount(), 0u);
  }
}

// A session holding a fast S (a statement's lock) takes its cursor calls'
// S the fast way while a writer waits for it, as the rules grant a held
// mode at once; the writer waits until every hold is back, and a session
// holding none still goes the ordinary way.
TEST_F(TableLockManagerTest, FastReaderTakesMoreWhileAWriterWaitsForIt) {
  const std::int32_t reader = 3, writer = 4, late = 5;
  ASSERT_TRUE(lm->TryLockSharedFast(reader));
  bool nested = false, late_fast = true;
  std::uint32_t held_while_waiting = 0;
  sleeper.on_sleep = [&] {
    nested = lm->TryLockSharedFast(reader);
    late_fast = lm->TryLockSharedFast(late);
    held_while_waiting = lm->FastSharedCount();
    EXPECT_TRUE(lm->UnlockSharedFast(reader));
    EXPECT_TRUE(lm->UnlockSharedFast(reader));
  };
  ASSERT_TRUE(lm->LockTable(writer, ltRW));
  EXPECT_TRUE(nested);
  EXPECT_FALSE(late_fast);
  EXPECT_EQ(held_while_waiting, 2u);
  EXPECT_EQ(lm->FastSharedCount(), 0u);
  lm->UnlockTable(writer, ltRW);
}

// A session's fast holds are its own: nested holds come back one by one,
// another session cannot give them back, and UnlockSessionAll drains them.
// Slots go back once their holds do, so any number of sessions in turn
// keep finding one; sessions beyond the free slots go the ordinary way.
TEST_F(TableLockManagerTest, FastHoldsAreCountedPerSessionAndTheirSlotsReused) {
  const std::int32_t a = 1 << 20;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(lm->TryLockSharedFast(a));
  EXPECT_FALSE(lm->UnlockSharedFast(a + 1));
  EXPECT_TRUE(lm->UnlockSharedFast(a));
  EXPECT_EQ(lm->FastSharedCount(), 2u);
  lm->UnlockSessionAll(a);
  EXPECT_EQ(lm->FastSharedCount(), 0u);
  EXPECT_FALSE(lm->UnlockSharedFast(a));

  for (std::int32_t id = 5000; id < 7000; ++id) {
    ASSERT_TRUE(lm->TryLockSharedFast(id)) << id;
    ASSERT_TRUE(lm->UnlockSharedFast(id)) << id;
  }
  // Held all at once, more sessions than slots: some are sent the ordinary
  // way, and every hold taken counts until it is given back.
  std::vector<std::int32_t> fast;
  for (std::int32_t id = 9000; id < 9600; ++id) {
    if (lm->TryLockSharedFast(id)) fast.push_back(id);
  }
  EXPECT_GT(fast.size(), 0u);
  EXPECT_LT(fast.size(), 600u);
  EXPECT_EQ(lm->FastSharedCount(), fast.size());
  EXPECT_FALSE(lm->LockTable(1, ltRW));
  for (const std::int32_t id : fast) lm->UnlockSessionAll(id);
  EXPECT_EQ(lm->FastSharedCount(), 0u);
  EXPECT_TRUE(lm->LockTable(1, ltRW));
}

}  // namespace
}  // namespace KVTTableLockManager_test
}  // namespace kvt
