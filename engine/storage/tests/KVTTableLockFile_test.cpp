#include "engine/storage/KVTTableLockFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_clock.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace {

using test::native_code;
using test::TempDir;

constexpr std::uint32_t kMaxWait = 2400;  // 10 ms per wait level

class TableLockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    pm_->CreateAndOpenDatabase(path(), {}, 4, 4096, 8, true);
  }
  std::string path() const { return dir_.file("lock.db"); }
  std::unique_ptr<TKVTTableLockFile> make() {
    return std::make_unique<TKVTTableLockFile>(pm_.get(), nullptr, 42, kMaxWait);
  }
  std::vector<std::uint8_t> bytes(TKVTTableLockFile& f) {
    std::vector<std::uint8_t> out(f.Handle()->Size());
    f.Handle()->DirectReadBuffer(out.data(), static_cast<std::int32_t>(out.size()), 0, true);
    return out;
  }
  TKVTTableLockFileHeader header(TKVTTableLockFile& f) {
    const auto b = bytes(f);
    return {static_cast<std::int32_t>(load_u32(b.data() + 3)),
            static_cast<std::int32_t>(load_u32(b.data() + 7)), b[11], b[12], b[13]};
  }
  void poke(TKVTTableLockFile& f, std::int32_t at, std::vector<std::uint8_t> v) {
    f.Handle()->DirectWriteBuffer(v.data(), static_cast<std::int32_t>(v.size()), at, true);
  }
  // A request of `type` by `session` that has waited `waited` ms.
  TKVTSessionLockInfo request(std::int32_t session, TKVTLockType type, std::uint32_t waited = 0) {
    TKVTSessionLockInfo info;
    info.SessionID = session;
    info.WaitLockType = type;
    info.WaitTime = clock_.tick_count() - waited;
    return info;
  }

  TempDir dir_;
  ManualEngineClock clock_{100000};
  ScopedEngineClock scoped_{clock_};
  std::unique_ptr<TKVTDiskPageManager> pm_;
};

// 14 + 10 x N zero bytes, also on a reused page that held other bytes;
// reopening finds N again; deleting gives the page back.
TEST_F(TableLockFileTest, SizeFollowsMaxSessionCount) {
  const std::int32_t dirty = pm_->DirectAddPage();
  pm_->DirectAddPage();  // keeps the freed page off the file's tail
  const std::vector<std::uint8_t> junk(4096, 0xAB);
  pm_->WritePageImage(dirty, junk.data(), true);
  pm_->DirectRemovePage(dirty);

  auto f = make();
  EXPECT_EQ(native_code([&] { f->GetStartPageNo(); }), 10483);
  const std::int32_t start = f->CreateFile(-1, 0);
  EXPECT_EQ(start, dirty);
  EXPECT_EQ(bytes(*f), std::vector<std::uint8_t>(14 + 10 * 4, 0));
  EXPECT_EQ(f->MaxSessionCount(), 4);

  auto g = make();
  g->OpenFile(start);
  EXPECT_EQ(g->MaxSessionCount(), 4);
  EXPECT_EQ(g->LastSessionNo(), 3);
  EXPECT_EQ(g->GetStartPageNo(), start);
  std::uint8_t raw[kDiskPageHeaderSize];
  pm_->ReadPagePart(raw, start, true, kDiskPageHeaderSize, 0);
  const auto page_header = TKVTDiskPageHeader::decode(reinterpret_cast<const std::byte*>(raw));
  EXPECT_EQ(page_header.PageType, PageTypeIDTableLocks);
  EXPECT_EQ(page_header.ObjectID, 42);

  const std::int32_t free_before = pm_->GetFreePageCount();
  make()->DeleteFile(start, -1, 0);
  EXPECT_EQ(pm_->GetFreePageCount(), free_before + 1);
}

TEST_F(TableLockFileTest, OpenTakesTheSessionCountFromTheSize) {
  struct Case {
    std::uint32_t size;
    std::int32_t sessions;  // 0: refused with 11890
  };
  for (const Case c : {Case{14 + 10 * 5, 5}, Case{14 + 10 * 5 + 9, 5}, Case{23, 0}, Case{13, 0}}) {
    SCOPED_TRACE(c.size);
    TKVTInternalDBFile file(pm_.get(), PageTypeIDTableLocks, 42, true, false, nullptr);
    file.CreateFile(c.size, -1, TKVTDBStateType::dbstNone, 0);
    auto f = make();
    if (c.sessions == 0) {
      EXPECT_EQ(native_code([&] { f->OpenFile(file.StartPageNo()); }), 11890);
    } else {
      f->OpenFile(file.StartPageNo());
      EXPECT_EQ(f->MaxSessionCount(), c.sessions);
      EXPECT_EQ(f->LastSessionNo(), c.sessions - 1);
    }
  }
}

// IS registers sessions in the header; X clears the registration and the
// per-session data; unlocking the last IS clears it too.
TEST_F(TableLockFileTest, IntentionSharedAndExclusiveHeaderRules) {
  auto f = make();
  f->CreateFile(-1, 0);
  auto is0 = request(0, ltIS);
  ASSERT_TRUE(f->LockTable(&is0));
  EXPECT_EQ(header(*f), (TKVTTableLockFileHeader{0, 0, 0, 0, 0}));  // a zero header names 0
  auto is2 = request(2, ltIS);
  ASSERT_TRUE(f->LockTable(&is2));
  EXPECT_EQ(header(*f), (TKVTTableLockFileHeader{0, 2, 0, 0, 0}));

  poke(*f, 14 + 3 * 4, {9, 9, 9, 9});  // wait levels of a stale run
  auto x = request(1, ltX);
  ASSERT_TRUE(f->LockTable(&x));
  EXPECT_EQ(header(*f), (TKVTTableLockFileHeader{-1, -1, 0, 0, 0}));
  const auto b = bytes(*f);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 26, b.begin() + 30), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 30, b.end()), std::vector<std::uint8_t>(24, 0xFF));
  ASSERT_TRUE(f->UnlockTable(&x));

  auto is3 = request(3, ltIS);
  ASSERT_TRUE(f->LockTable(&is3));
  EXPECT_EQ(header(*f), (TKVTTableLockFileHeader{3, 3, 0, 0, 0}));
  is2 = request(2, ltIS);
  ASSERT_TRUE(f->LockTable(&is2));
  EXPECT_EQ(header(*f), (TKVTTableLockFileHeader{2, 3, 0, 0, 0}));
  ASSERT_TRUE(f->UnlockTable(&is2));  // two registered: kept
  EXPECT_EQ(header(*f), (TKVTTableLockFileHeader{2, 3, 0, 0, 0}));
  poke(*f, 3, {3, 0, 0, 0});  // only session 3 left registered
  ASSERT_TRUE(f->UnlockTable(&is3));
  EXPECT_EQ(header(*f), (TKVTTableLockFileHeader{-1, -1, 0, 0, 0}));
}

// S, IRW and RW requests yield to longer waiters and publish their own
// wait level when held back; U requests yield per record.
TEST_F(TableLockFileTest, WaitLevelsHoldRequestsBack) {
  auto f = make();
  f->CreateFile(-1, 0);
  poke(*f, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0, 200, 0});  // sessions 0-1, an RW waiter at 200
  auto s = request(0, ltS, 500);                      // level 50
  EXPECT_FALSE(f->LockTable(&s));
  EXPECT_EQ(header(*f).SMaxWaitLevel, 50);
  s = request(0, ltS, 2100);  // level 210
  EXPECT_TRUE(f->LockTable(&s));
  EXPECT_EQ(header(*f).SMaxWaitLevel, 0);

  poke(*f, 12, {0});  // no RW waiter; an S waiter at 100
  poke(*f, 13, {100});
  auto rw = request(1, ltRW, 500);
  EXPECT_FALSE(f->LockTable(&rw));
  EXPECT_EQ(header(*f).RWMaxWaitLevel, 50);
  rw.NumLocksS = 1;  // a session holding S locks does not yield to S waiters
  poke(*f, 12, {0});
  EXPECT_TRUE(f->LockTable(&rw));
  f->ClearWaitLevel(&s);
  EXPECT_EQ(header(*f).SMaxWaitLevel, 0);

  // Session 0 waits for record {7, 3} at level 60.
  const std::int32_t n = 4;
  poke(*f, 14 + 3 * n, {60});
  std::uint8_t rid[6];
  StoreRecordID({7, 3}, rid);
  poke(*f, 14 + 4 * n, {rid, rid + 6});
  auto u = request(1, ltU, 100);  // level 10
  u.LockedRecordID = {7, 3};
  EXPECT_FALSE(f->LockTable(&u));
  EXPECT_EQ(bytes(*f)[14 + 3 * n + 1], 10);  // its own wait level published
  u.LockedRecordID = {7, 4};
  EXPECT_TRUE(f->LockTable(&u));
  const auto b = bytes(*f);
  EXPECT_EQ(b[14 + 3 * n + 1], 0);
  EXPECT_EQ(LoadRecordID(b.data() + 14 + 4 * n + 6), (TKVTRecordID{7, 4}));
  f->ClearWaitLevel(&u);
}

TEST_F(TableLockFileTest, BadRequestsAreEngineErrors) {
  auto f = make();
  f->CreateFile(-1, 0);
  auto bad = request(4, ltIS);
  EXPECT_EQ(native_code([&] { f->LockTable(&bad); }), 10484);
  bad.SessionID = -1;
  EXPECT_EQ(native_code([&] { f->UnlockTable(&bad); }), 10484);
  EXPECT_EQ(native_code([&] { f->ClearWaitLevel(nullptr); }), 10483);
}

// A read-only database takes every session as registered and writes
// nothing.
TEST_F(TableLockFileTest, ReadOnlyDatabaseWritesNothing) {
  std::int32_t start = -1;
  {
    auto f = make();
    start = f->CreateFile(-1, 0);
  }
  pm_.reset();
  pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
  bool ro = true;
  pm_->OpenDatabase(path(), {}, ro, true, false);
  auto f = make();
  f->OpenFile(start);
  auto is = request(3, ltIS);
  EXPECT_TRUE(f->LockTable(&is));
  EXPECT_EQ(f->Header(), (TKVTTableLockFileHeader{0, 3, 0, 0, 0}));
  auto x = request(1, ltX);
  EXPECT_TRUE(f->LockTable(&x));
  auto u = request(2, ltU);
  EXPECT_TRUE(f->LockTable(&u));
  EXPECT_EQ(bytes(*f), std::vector<std::uint8_t>(54, 0));
}

}  // namespace
}  // namespace kvt
