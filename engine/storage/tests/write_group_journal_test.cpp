// The write-group journal: group atomicity at the file level, hot-journal
// rules, and the crash tests (a process ended at every write or sync of a
// scripted workload, with and without a torn write; a power cut that keeps
// a random subset of unsynced writes; a child killed with SIGKILL at chosen
// writes).
#include "engine/storage/write_group_journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/crash_harness.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace {

using test::native_code;
using test::FaultAction;
using test::FaultPlan;
using test::TempDir;

std::unique_ptr<FileIo> open_rw(const std::string& path) {
  std::error_code ec;
  auto f = open_storage_file(path, OpenKind::CreateKeep, ec);
  if (!f) throw std::runtime_error("open failed");
  return f;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13);
  return v;
}

// --- file level ---------------------------------------------------------------

class JournalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("data");
    test::write_file(path_, pattern(333 + 4 * 512, 1));
    db_ = open_rw(path_);
    journal_ = std::make_unique<WriteGroupJournal>(*db_, path_, SyncMode::Full);
    journal_->set_layout(0, 333, 512);
    before_ = test::read_file(path_);
  }
  TempDir dir_;
  std::string path_;
  std::unique_ptr<FileIo> db_;
  std::unique_ptr<WriteGroupJournal> journal_;
  std::vector<std::uint8_t> before_;
};

TEST_F(JournalFileTest, GroupIsInvisibleOnDiskUntilItEndsButVisibleToReaders) {
  journal_->BeginGroup();
  const auto data = pattern(700, 77);
  journal_->write(300, data.data(), data.size());  // head block and page 0 and 1
  journal_->set_size(333 + 6 * 512);
  EXPECT_EQ(test::read_file(path_), before_);
  // Another thread reads the group's bytes, not the file's.
  std::vector<std::uint8_t> seen(700);
  std::thread reader([&] { EXPECT_FALSE(journal_->read(300, seen.data(), seen.size())); });
  reader.join();
  EXPECT_EQ(seen, data);
  std::uint8_t tail[4] = {1, 1, 1, 1};
  EXPECT_FALSE(journal_->read(333 + 6 * 512 - 4, tail, 4));
  EXPECT_EQ(tail[0] | tail[1] | tail[2] | tail[3], 0);  // the grown part reads as zeros
  journal_->EndGroup();

  auto after = before_;
  after.resize(333 + 6 * 512, 0);
  std::copy(data.begin(), data.end(), after.begin() + 300);
  EXPECT_EQ(test::read_file(path_), after);
  EXPECT_EQ(test::read_file(journal_path_for(path_)).size(), 0u);  // invalidated
}

TEST_F(JournalFileTest, FailedGroupRestoresTheFileAlsoAfterASpill) {
  struct Case {
    const char* name;
    std::size_t bytes;
  } cases[] = {{"small", 1000}, {"spilled", kSpillBytes + 4 * 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_->BeginGroup();
    const auto data = pattern(c.bytes, 5);
    journal_->write(100, data.data(), data.size());
    journal_->set_size(333 + 2 * 512);  // shrink below the original length too
    journal_->FailGroup();
    EXPECT_EQ(test::read_file(path_), before_);
    std::vector<std::uint8_t> back(before_.size());
    EXPECT_FALSE(journal_->read(0, back.data(), back.size()));
    EXPECT_EQ(back, before_);
  }
}

TEST_F(JournalFileTest, NestedGroupsCommitOnceAtTheOutermostEnd) {
  journal_->BeginGroup();
  journal_->BeginGroup();
  const std::uint8_t one = 0xAB;
  journal_->write(400, &one, 1);
  journal_->EndGroup();
  EXPECT_EQ(test::read_file(path_), before_);
  journal_->EndGroup();
  EXPECT_EQ(test::read_file(path_)[400], 0xAB);
}

TEST_F(JournalFileTest, HotJournalRulesOnOpen) {
  // The child opens its own files through the hook, so give it a fresh
  // journal object over a fresh descriptor.
  {
    auto db = open_rw(path_);
    WriteGroupJournal j(*db, path_, SyncMode::Full);
    j.set_layout(0, 333, 512);
    const pid_t pid = ::fork();
    if (pid == 0) {
      test::isolate_forked_child();
      FaultPlan plan;
      plan.fail_at = 9;  // journal: truncate, header, 4 records, sync; head block; then page 0 torn
      plan.action = FaultAction::TornExit;
      test::install_fault_files(plan);
      auto cdb = open_rw(path_);
      WriteGroupJournal cj(*cdb, path_, SyncMode::Full);
      cj.set_layout(0, 333, 512);
      cj.BeginGroup();
      const auto data = pattern(1200, 9);
      cj.write(200, data.data(), data.size());
      cj.EndGroup();
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the fault should have ended the child";
  }
  ASSERT_NE(test::read_file(path_), before_) << "the torn write should have changed the file";
  ASSERT_GT(test::read_file(journal_path_for(path_)).size(), kJournalHeaderSize);

  // A live writer holds the journal: not hot.
  std::error_code ec;
  auto holder = PosixFile::open(journal_path_for(path_), OpenKind::OpenReadWrite, ec);
  ASSERT_TRUE(holder);
  ASSERT_FALSE(holder->try_lock(true));
  auto db = open_rw(path_);
  EXPECT_EQ(recover_hot_journal(*db, path_, true), RecoveryResult::NoJournal);
  holder->unlock();
  // Read-only: refused while hot.
  EXPECT_EQ(native_code([&] { recover_hot_journal(*db, path_, false); }), 30380);
  EXPECT_EQ(recover_hot_journal(*db, path_, true), RecoveryResult::Recovered);
  EXPECT_EQ(test::read_file(path_), before_);
  EXPECT_EQ(recover_hot_journal(*db, path_, true), RecoveryResult::NoJournal);
}

// --- crash tests over a scripted workload of the disk page manager ----------

// Runs the workload; after each finished group calls `done`.
void run_workload(const std::string& path, const std::function<void()>& done) {
  TKVTDiskPageManager pm(TKVTLockParams{});
  pm.SetSyncMode(SyncMode::Full);
  pm.CreateAndOpenDatabase(path, {}, 2, 1024, 4, true);
  done();
  for (int i = 0; i < 3; ++i) {
    pm.DirectAddPage();
    done();
  }
  {
    // A caller's own group: a page allocated and written together.
    WriteGroup group(*pm.journal());
    const std::int32_t p = pm.DirectAddPage();
    const auto data = pattern(1024, static_cast<std::uint8_t>(p));
    pm.WritePageImage(p, data.data(), false);
    const auto header = pattern(12, 3);
    pm.WriteFileBuffer(header.data(), 11783, pm.OffsetToTLHeader(), 12);
    group.commit();
    done();
  }
  TKVTPageArray pages;
  pm.DirectAddPages(pages, 6, true);
  done();
  for (const std::int32_t p : test::page_numbers(pages)) {
    const auto data = pattern(1024, static_cast<std::uint8_t>(p + 1));
    pm.WritePageImage(p, data.data(), false);  // each write its own group
    done();
  }
  pm.DirectRemovePage(4);
  done();
  pm.DirectRemovePages(pages, 4);  // frees the tail: the file shrinks at close
  done();
  pm.CloseDatabase();
  done();
}

struct Images {
  std::vector<std::vector<std::uint8_t>> after;  // after[0]: before the workload
  std::int64_t operations = 0;
};

Images record_images(const std::string& path) {
  Images images;
  images.after.push_back({});
  FaultPlan plan;  // counts only
  test::install_fault_files(plan);
  run_workload(path, [&] { images.after.push_back(test::read_file(path)); });
  test::uninstall_fault_files();
  images.operations = plan.count;
  ::unlink(path.c_str());
  ::unlink(journal_path_for(path).c_str());
  return images;
}

// Runs the workload in a child that the plan ends; returns the number of
// groups the child finished.
std::size_t run_child(const std::string& path, FaultPlan plan) {
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    test::isolate_forked_child();
    ::close(fds[0]);
    test::install_fault_files(plan);
    try {
      run_workload(path, [&] {
        const char b = 1;
        if (::write(fds[1], &b, 1) != 1) ::_exit(3);
      });
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::size_t groups = 0;
  char buf[64];
  ssize_t n;
  // A child that stops making progress (a fork taken while another thread
  // held a lock) is ended after a minute, so the test fails instead of hanging.
  for (;;) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, 60'000) != 1) {
      ADD_FAILURE() << "crash-test child made no progress for 60 s";
      ::kill(pid, SIGKILL);
      break;
    }
    if ((n = ::read(fds[0], buf, sizeof buf)) <= 0) break;
    groups += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return groups;
}

// Rolls back a hot journal and checks the file equals the image after
// `groups` or after `groups + 1` finished groups; then that it opens.
void check_recovered(const std::string& path, const Images& images, std::size_t groups) {
  if (test::file_exists(path)) {
    std::error_code ec;
    auto db = open_storage_file(path, OpenKind::OpenReadWrite, ec);
    ASSERT_TRUE(db);
    recover_hot_journal(*db, path, true);
  }
  const auto now = test::read_file(path);
  ASSERT_LT(groups, images.after.size());
  const bool before = now == images.after[groups];
  const bool after = groups + 1 < images.after.size() && now == images.after[groups + 1];
  ASSERT_TRUE(before || after) << "groups finished: " << groups << ", file size " << now.size();
  if (!now.empty()) {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool ro = false;
    pm.OpenDatabase(path, {}, ro, true, false);
    const std::int32_t total = pm.GetTotalPageCount();
    ASSERT_GE(total, 3);
    pm.CloseDatabase();
  }
}

// Crash tests fork a child per crash point; on a memory file system the
// many real syncs cost nothing (the faults themselves are simulated).
class CrashTest : public ::testing::Test {
 protected:
  CrashTest() : dir_(test::file_exists("/dev/shm") ? "/dev/shm" : "/tmp") {}
  void SetUp() override {
    path_ = dir_.file("crash.db");
    images_ = record_images(path_);
    ASSERT_GT(images_.operations, 20);
  }
  void reset() {
    ::unlink(path_.c_str());
    ::unlink(journal_path_for(path_).c_str());
  }
  TempDir dir_;
  std::string path_;
  Images images_;
};

TEST_F(CrashTest, EveryWriteAndSyncIsACrashPoint) {
  for (const FaultAction action : {FaultAction::Exit, FaultAction::TornExit}) {
    for (std::int64_t n = 1; n <= images_.operations; ++n) {
      SCOPED_TRACE(testing::Message() << "operation " << n << " torn "
                                      << (action == FaultAction::TornExit));
      reset();
      FaultPlan plan;
      plan.fail_at = n;
      plan.action = action;
      const std::size_t groups = run_child(path_, plan);
      ASSERT_NO_FATAL_FAILURE(check_recovered(path_, images_, groups));
    }
  }
}

TEST_F(CrashTest, PowerLossKeepsARandomSubsetOfUnsyncedWrites) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 120; ++round) {
    FaultPlan plan;
    plan.fail_at = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(images_.operations));
    plan.action = FaultAction::PowerCut;
    plan.seed = rng();
    SCOPED_TRACE(testing::Message() << "cut at " << plan.fail_at << " seed " << plan.seed);
    reset();
    const std::size_t groups = run_child(path_, plan);
    ASSERT_NO_FATAL_FAILURE(check_recovered(path_, images_, groups));
  }
}

// A child writes groups (a page added and written) and reports each
// finished one; it is killed with SIGKILL at a chosen write, truncate or
// sync of its files, counted from the end of its setup, so each round stops
// it at a known point whatever the machine's speed.
TEST(KillTest, KilledWriterLosesNoFinishedGroup) {
  TempDir dir(test::crash_test_base());
  const std::string path = dir.file("kill.db");
  std::mt19937 rng(99);
  for (int round = 0; round < 8; ++round) {
    // The first round stops the very first write of the first group.
    const std::int64_t kill_after = round == 0 ? 1 : 1 + static_cast<std::int64_t>(rng() % 200);
    SCOPED_TRACE(testing::Message() << "round " << round << ", killed at operation " << kill_after);
    ::unlink(path.c_str());
    ::unlink(journal_path_for(path).c_str());
    FaultPlan plan;
    plan.action = FaultAction::Kill;
    // Reports: the setup's page count, then each finished group's page.
    const test::CrashRun run = test::run_crashing_child(plan, [&](test::CrashChild& child) {
      TKVTDiskPageManager pm(TKVTLockParams{});
      pm.CreateAndOpenDatabase(path, {}, 2, 1024, 4, true);
      child.report(pm.GetTotalPageCount());
      child.arm(kill_after);
      for (;;) {
        WriteGroup group(*pm.journal());
        const std::int32_t p = pm.DirectAddPage();
        const auto data = pattern(1024, static_cast<std::uint8_t>(p));
        pm.WritePageImage(p, data.data(), false);
        group.commit();
        child.report(p);
      }
    });
    ASSERT_TRUE(run.ended_by_fault()) << run.how();
    ASSERT_FALSE(run.reports.empty());
    const auto setup = static_cast<std::int32_t>(run.reports.front());
    const std::vector<std::int64_t> done(run.reports.begin() + 1, run.reports.end());
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool ro = false;
    pm.OpenDatabase(path, {}, ro, true, false);
    const std::int32_t total = pm.GetTotalPageCount();
    // The pages of the setup, every finished group's page, and perhaps the
    // page of the group the kill cut short.
    const auto last = static_cast<std::int32_t>(done.empty() ? setup - 1 : done.back());
    EXPECT_TRUE(total == last + 1 || total == last + 2) << total << " after page " << last;
    std::vector<std::uint8_t> back(1024);
    for (const std::int64_t q : done) {
      pm.ReadPageImage(static_cast<std::int32_t>(q), back.data(), false);
      ASSERT_EQ(back, pattern(1024, static_cast<std::uint8_t>(q))) << "page " << q;
    }
    EXPECT_EQ(pm.DirectAddPage(), total);  // still accepts work
  }
}

}  // namespace
}  // namespace kvt
