// Table lock manager against a small model: random lock and unlock
// requests of several sessions, in virtual time (a refused request times
// out after a few virtual milliseconds). Every grant or refusal is compared
// with the model's answer, and after every step the manager's table-wide
// and per-session state must match the model and no two sessions may hold
// modes that exclude each other.
//
// The model is written from the lock rules, not from the manager's code:
// which mode a session's own locks already cover, which modes of other
// sessions a request must not meet, which locks a transaction keeps until
// it finishes. Sessions follow the callers' protocol: every request other
// than IS or X comes from a session that has the table open (holds IS) or
// holds X, and a session closes its last IS only when it holds nothing else.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/engine_clock.h"
#include "engine/tables/KVTTableLockManager.h"

namespace kvt {
namespace lock_manager_model_test {
namespace {

class ModelOwner final : public TableLockOwner {
 public:
  TKVTLockParams TableLockParams() const override { return {8, 1}; }
  bool TableExclusive() const override { return false; }
  // Session 0 is the table's writing transaction: the end of its X inside a
  // transaction keeps IRW, the others' keeps S.
  std::int32_t TableTransactionSessionID() const override { return 0; }
};

class ClockSleeper final : public LockWaitSleeper {
 public:
  explicit ClockSleeper(ManualEngineClock& c) : clock_(c) {}
  void sleep_ms(std::uint32_t ms) override { clock_.advance(ms == 0 ? 1 : ms); }

 private:
  ManualEngineClock& clock_;
};

// One session's locks in the model.
struct ModelSession {
  std::uint32_t is = 0, s = 0, irw = 0;
  bool rw = false, x = false, u = false;
  TKVTRecordID urec{};
  bool in_tx = false;                       // the test's own view
  std::optional<std::array<bool, 4>> marks; // the transaction record: IS, S, IRW, RW
  bool holds_anything() const { return is || s || irw || rw || x || u; }
};

constexpr int kSessions = 4;
const TKVTRecordID kRecords[] = {{3, 1}, {3, 2}};

class LockModel {
 public:
  std::array<ModelSession, kSessions> ss;

  // Whether the session's own locks already give it the mode.
  bool covered(int sid, TKVTLockType m) const {
    const ModelSession& me = ss[sid];
    if (me.x) return true;
    switch (m) {
      case ltIS: return me.is > 0;
      case ltS: return me.s > 0 || me.irw > 0 || me.rw;
      case ltIRW: return me.irw > 0 || me.rw;
      case ltRW: return me.rw;
      default: return false;
    }
  }
  // Whether another session's locks keep the mode out.
  bool blocked(int sid, TKVTLockType m, TKVTRecordID rec) const {
    for (int o = 0; o < kSessions; ++o) {
      if (o == sid) continue;
      const ModelSession& other = ss[o];
      switch (m) {
        case ltIS: if (other.x) return true; break;
        case ltS: if (other.rw) return true; break;
        case ltIRW: if (other.irw || other.rw) return true; break;
        case ltRW: if (other.s || other.irw || other.rw) return true; break;
        case ltU: if (other.u && other.urec == rec) return true; break;
        case ltX: if (other.x || other.is) return true; break;
      }
    }
    return false;
  }
  void grant(int sid, TKVTLockType m, TKVTRecordID rec) {
    ModelSession& me = ss[sid];
    switch (m) {
      case ltIS: ++me.is; break;
      case ltS: ++me.s; break;
      case ltIRW: ++me.irw; break;
      case ltRW: me.rw = true; break;
      case ltU: me.u = true; me.urec = rec; break;
      case ltX: me.x = true; break;
    }
  }
  void release(int sid, TKVTLockType m) {
    ModelSession& me = ss[sid];
    switch (m) {
      case ltIS: if (me.is) --me.is; break;
      case ltS: if (me.s) --me.s; break;
      case ltIRW: if (me.irw) --me.irw; break;
      case ltRW: me.rw = false; break;
      case ltU: me.u = false; break;
      case ltX: me.x = false; break;
    }
  }

  bool lock(int sid, TKVTLockType m, TKVTRecordID rec, bool in_tx) {
    ModelSession& me = ss[sid];
    const bool markable = m <= ltRW;
    if (in_tx && markable && me.marks && (*me.marks)[m]) return true;
    const bool ok = covered(sid, m) || !blocked(sid, m, rec);
    if (!ok) return false;
    grant(sid, m, rec);
    if (in_tx) {
      if (!me.marks) me.marks = std::array<bool, 4>{};
      if (markable) (*me.marks)[m] = true;
    }
    return true;
  }
  void unlock(int sid, TKVTLockType m) {
    ModelSession& me = ss[sid];
    if (!me.holds_anything()) return;
    if (me.marks && m == ltX && me.x) {
      // Ending X inside a transaction keeps the transaction's locks.
      auto& mk = *me.marks;
      if (!mk[ltIS]) { ++me.is; mk[ltIS] = true; }
      if (sid == 0) {
        if (!mk[ltIRW]) { ++me.irw; mk[ltIRW] = true; }
      } else if (!mk[ltS]) {
        ++me.s;
        mk[ltS] = true;
      }
    }
    if (me.marks && m == ltIS && me.is == 1) {
      (*me.marks)[ltIS] = true;  // kept until the transaction ends
      return;
    }
    release(sid, m);
  }
  void finish(int sid) {
    ModelSession& me = ss[sid];
    if (!me.marks) return;
    const auto mk = *me.marks;
    me.marks.reset();
    for (TKVTLockType m : {ltRW, ltIRW, ltS, ltIS}) {
      if (mk[m] && me.holds_anything()) release(sid, m);
    }
  }
};

const char* const kModeNames[] = {"IS", "S", "IRW", "RW", "U", "X"};

class LockManagerModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(LockManagerModel, RandomRequestsMatchTheModel) {
  ModelOwner owner;
  ManualEngineClock clock(1000);
  ClockSleeper sleeper(clock);
  TKVTTableLockManager lm(&owner, false, &clock, &sleeper);
  LockModel model;
  std::mt19937 rng(GetParam());
  std::ostringstream trace;

  auto check_state = [&](int step) {
    const std::string all = trace.str();
    SCOPED_TRACE(all.substr(all.size() > 240 ? all.size() - 240 : 0));
    const TKVTTableLockInfo t = lm.TableLockInfo();
    std::uint32_t sum_is = 0, sum_s = 0, num_u = 0;
    int x_holder = -1, irw_holder = -1, rw_holder = -1;
    for (int sid = 0; sid < kSessions; ++sid) {
      const ModelSession& m = model.ss[sid];
      sum_is += m.is;
      sum_s += m.s;
      num_u += m.u ? 1 : 0;
      if (m.x) { ASSERT_EQ(x_holder, -1) << "two sessions hold X at step " << step; x_holder = sid; }
      if (m.irw) { ASSERT_EQ(irw_holder, -1) << "two sessions hold IRW"; irw_holder = sid; }
      if (m.rw) { ASSERT_EQ(rw_holder, -1) << "two sessions hold RW"; rw_holder = sid; }
      for (int o = 0; o < kSessions; ++o) {
        if (o == sid) continue;
        const ModelSession& n = model.ss[o];
        ASSERT_FALSE(m.x && n.is) << "X beside another session's IS, step " << step;
        ASSERT_FALSE(m.rw && (n.s || n.irw)) << "RW beside S or IRW, step " << step;
        ASSERT_FALSE(m.u && n.u && m.urec == n.urec) << "two U on one record, step " << step;
      }
      const auto e = lm.SessionLockInfo(sid);
      ASSERT_EQ(e.has_value(), m.holds_anything()) << "entry of session " << sid << " step " << step;
      if (e) {
        EXPECT_EQ(e->NumLocksIS, m.is) << "session " << sid << " step " << step;
        EXPECT_EQ(e->NumLocksS, m.s) << "session " << sid << " step " << step;
        EXPECT_EQ(e->NumLocksIRW, m.irw) << "session " << sid << " step " << step;
        EXPECT_EQ(e->LockRW, m.rw) << "session " << sid << " step " << step;
        EXPECT_EQ(e->LockX, m.x) << "session " << sid << " step " << step;
        EXPECT_EQ(e->LockU, m.u) << "session " << sid << " step " << step;
        if (m.u) {
          EXPECT_TRUE(e->LockedRecordID == m.urec) << "session " << sid << " step " << step;
        }
        EXPECT_FALSE(e->IsWaiting);
      }
      EXPECT_EQ(lm.TransactionLockInfo(sid).has_value(), m.marks.has_value())
          << "transaction record of session " << sid << " step " << step;
    }
    EXPECT_EQ(t.NumLockIS, sum_is) << "step " << step;
    EXPECT_EQ(t.NumLockS, sum_s) << "step " << step;
    EXPECT_EQ(t.NumLockU, num_u) << "step " << step;
    EXPECT_EQ(t.LockXSessionID, x_holder) << "step " << step;
    EXPECT_EQ(t.LockIRWSessionID, irw_holder) << "step " << step;
    EXPECT_EQ(t.LockRWSessionID, rw_holder) << "step " << step;
    EXPECT_TRUE(lm.WaitingSessions().empty());
  };

  int grants = 0, refusals = 0;
  for (int step = 0; step < 3000; ++step) {
    const int sid = static_cast<int>(rng() % kSessions);
    ModelSession& me = model.ss[sid];
    const bool open = me.is > 0 || me.x;
    const unsigned op = rng() % 10;
    if (op < 5) {
      // A request: IS and X from anywhere, the rest only with the table open.
      auto mode = static_cast<TKVTLockType>(rng() % 6);
      if (!open && mode != ltIS && mode != ltX) mode = ltIS;
      const TKVTRecordID rec = kRecords[rng() % 2];
      const bool tx = me.in_tx;
      trace << sid << ":lock " << kModeNames[mode] << (tx ? "(tx)" : "")
            << (mode == ltU ? (rec == kRecords[0] ? "@A" : "@B") : "") << ' ';
      const bool expected = model.lock(sid, mode, rec, tx);
      const bool got = lm.LockTable(sid, mode, mode == ltU ? &rec : nullptr, tx);
      ASSERT_EQ(got, expected) << "step " << step << ": " << trace.str();
      (got ? grants : refusals)++;
    } else if (op < 8) {
      auto mode = static_cast<TKVTLockType>(rng() % 6);
      // The last IS closes the table: only when nothing else is held.
      if (mode == ltIS && me.is == 1 && (me.s || me.irw || me.rw || me.u)) continue;
      trace << sid << ":unlock " << kModeNames[mode] << ' ';
      model.unlock(sid, mode);
      lm.UnlockTable(sid, mode);
    } else if (op == 8) {
      if (!me.in_tx) {
        // A transaction begins on a session that has only its cursors open.
        if (me.s || me.irw || me.rw || me.u || me.x) continue;
        trace << sid << ":begin ";
        me.in_tx = true;
      } else {
        if (me.u || me.x) continue;  // U and X end before the commit
        trace << sid << ":finish ";
        me.in_tx = false;
        model.finish(sid);
        lm.FinishTransaction(sid);
      }
    } else {
      if (me.in_tx) continue;
      trace << sid << ":all ";
      model.ss[sid] = ModelSession{};
      model.ss[sid].marks = me.marks;
      lm.UnlockSessionAll(sid);
    }
    check_state(step);
    if (HasFatalFailure() || HasFailure()) {
      return;
    }
  }
  // Both answers must have come up often enough for the run to mean much.
  EXPECT_GT(grants, 300);
  EXPECT_GT(refusals, 50);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LockManagerModel, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
}  // namespace lock_manager_model_test
}  // namespace kvt
