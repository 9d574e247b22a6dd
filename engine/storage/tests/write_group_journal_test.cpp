// The write-group journal: group atomicity at the file level, hot-journal
// rules, the crash tests (a process ended at every write or sync of a
// scripted workload and of a group of many batches, with and without a torn
// write; a power cut that keeps a random subset of unsynced writes; a child
// killed with SIGKILL at chosen writes), a journal refused when it does not
// belong to or fit the database beside it, and cutting trailing bytes at
// open without journaling them.
#include "engine/storage/write_group_journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <unistd.h>

#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/crash_harness.h"
#include "engine/storage/tests/forwarding_file_io.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace write_group_journal_test {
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

// Groups in a row over the same blocks, each committed one followed by one
// that spills (its batches reach the file) and then fails: every failed
// group saved its blocks afresh, whatever the groups before it saved, so
// the file goes back to the last committed state.
TEST_F(JournalFileTest, EachGroupSavesItsBlocksAfreshAfterTheOnesBefore) {
  journal_->set_spill_bytes(512);
  std::vector<std::uint8_t> model = before_;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto kept = pattern(2 * 512, static_cast<std::uint8_t>(40 + round));
    journal_->BeginGroup();
    journal_->write(333 + 512, kept.data(), kept.size());
    journal_->EndGroup();
    std::copy(kept.begin(), kept.end(), model.begin() + 333 + 512);
    journal_->BeginGroup();
    const auto lost = pattern(4 * 512, static_cast<std::uint8_t>(90 + round));
    journal_->write(333, lost.data(), lost.size());
    journal_->FailGroup();
    EXPECT_EQ(test::read_file(path_), model);
  }
}

// Counts the reads of the database file and notes its writes (offset,
// length).
class ReadCountingFile final : public test::ForwardingFileIo {
 public:
  using ForwardingFileIo::ForwardingFileIo;
  std::error_code read_at(std::int64_t pos, void* buffer, std::size_t count) override {
    ++reads;
    return ForwardingFileIo::read_at(pos, buffer, count);
  }
  std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) override {
    writes.emplace_back(pos, count);
    return ForwardingFileIo::write_at(pos, buffer, count);
  }
  int reads = 0;
  std::vector<std::pair<std::int64_t, std::size_t>> writes;
};

// A sole writer's journal over a file that starts as Start, with pages of
// 4096 bytes behind a 333-byte head, as a database lays them out (a page
// spans two of the kernel's file pages), and the model of what the file
// must hold: write() writes through the journal and into the model.
struct ModelledJournal {
  static constexpr std::int64_t kPage = 4096, kFirst = 333;

  explicit ModelledJournal(std::vector<std::uint8_t> start)
      : path(dir.file("data")), model(std::move(start)) {
    test::write_file(path, model);
    counting = std::make_unique<ReadCountingFile>(open_rw(path));
    journal = std::make_unique<WriteGroupJournal>(*counting, path, SyncMode::Off);
    journal->set_layout(0, kFirst, static_cast<std::uint32_t>(kPage));
    journal->set_sole_writer(true);
  }
  void write(std::int64_t at, const std::vector<std::uint8_t>& bytes) {
    journal->write(at, bytes.data(), bytes.size());
    if (model.size() < at + bytes.size()) model.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), model.begin() + at);
  }
  // The file and a read through the journal both hold the model.
  void expect_exact() {
    EXPECT_EQ(test::read_file(path), model);
    std::vector<std::uint8_t> seen(model.size());
    EXPECT_FALSE(journal->read(0, seen.data(), seen.size()));
    EXPECT_EQ(seen, model);
  }

  TempDir dir;
  std::string path;
  std::vector<std::uint8_t> model;
  std::unique_ptr<ReadCountingFile> counting;
  std::unique_ptr<WriteGroupJournal> journal;
};

// A sole writer's journal takes before images and partly written blocks
// from what its last groups wrote, not from the file; a journal that may
// share the file reads it each time, so a change made beside it counts.
// Every step compares the file and a read through the journal with a model.
TEST(JournalKeptBlocksTest, TheNextGroupsUseWhatTheLastOneWroteAndStayExact) {
  for (const bool sole : {true, false}) {
    SCOPED_TRACE(sole ? "sole writer" : "shared");
    TempDir dir;
    const std::string path = dir.file("data");
    std::vector<std::uint8_t> model = pattern(333 + 4 * 512, 1);
    test::write_file(path, model);
    auto counting = std::make_unique<ReadCountingFile>(open_rw(path));
    ReadCountingFile& db = *counting;
    WriteGroupJournal journal(db, path, SyncMode::Off);
    journal.set_layout(0, 333, 512);
    journal.set_sole_writer(sole);
    auto check = [&](const char* step) {
      SCOPED_TRACE(step);
      EXPECT_EQ(test::read_file(path), model);
      std::vector<std::uint8_t> seen(model.size());
      EXPECT_FALSE(journal.read(0, seen.data(), seen.size()));
      EXPECT_EQ(seen, model);
    };
    auto write = [&](std::int64_t at, const std::vector<std::uint8_t>& bytes) {
      journal.write(at, bytes.data(), bytes.size());
      std::copy(bytes.begin(), bytes.end(), model.begin() + at);
    };
    // Pages 0 and 1 written whole: the next groups may keep them.
    journal.BeginGroup();
    write(333, pattern(1024, 7));
    journal.EndGroup();
    check("whole pages");
    const int reads_before = db.reads;
    journal.BeginGroup();
    write(333 + 10, pattern(20, 9));  // part of page 0: its rest and its before image
    journal.EndGroup();
    if (sole) EXPECT_EQ(db.reads, reads_before);
    else EXPECT_GT(db.reads, reads_before);
    check("part of a kept page");
    // A failed group goes back to the kept state.
    journal.BeginGroup();
    journal.write(333 + 600, pattern(30, 11).data(), 30);
    journal.FailGroup();
    check("failed group");
    // Cut through page 1 and grown again: the cut part reads as zeros, not
    // as the kept bytes.
    journal.BeginGroup();
    journal.set_size(333 + 512 + 100);
    journal.set_size(static_cast<std::int64_t>(model.size()));
    std::fill(model.begin() + 333 + 512 + 100, model.end(), 0);
    write(333 + 512 + 4, pattern(8, 13));
    journal.EndGroup();
    check("cut and grown");
    if (!sole) {
      // Another writer changes page 0 between groups.
      const auto other = pattern(512, 21);
      auto f = open_rw(path);
      ASSERT_FALSE(f->write_at(333, other.data(), other.size()));
      std::copy(other.begin(), other.end(), model.begin() + 333);
    }
    journal.BeginGroup();
    write(333 + 200, pattern(5, 17));
    journal.EndGroup();
    check("after a change beside the journal");
  }
}

// A sole writer writes of a block the file holds only the chunks a group
// changed, and nothing of a block the group left as it was; without kept
// copies (after a failed group) blocks go out whole. Pages of 4096 bytes
// behind a 333-byte head, as a database lays them out, so a page spans two
// of the kernel's file pages. The file and a read through the journal
// always match a model.
TEST(JournalKeptBlocksTest, WritesOnlyTheChangedChunksOfKeptBlocks) {
  constexpr std::int64_t kPage = ModelledJournal::kPage, kFirst = ModelledJournal::kFirst;
  ModelledJournal f(pattern(kFirst + 3 * kPage, 1));
  ReadCountingFile& db = *f.counting;
  WriteGroupJournal& journal = *f.journal;
  std::vector<std::uint8_t>& model = f.model;
  const std::string& path = f.path;
  auto write = [&f](std::int64_t at, const std::vector<std::uint8_t>& bytes) {
    f.write(at, bytes);
  };
  auto page = [&](int p) {
    return std::vector<std::uint8_t>(model.begin() + kFirst + p * kPage,
                                     model.begin() + kFirst + (p + 1) * kPage);
  };
  // Bytes the group wrote to the database file.
  auto group = [&](const char* step, const std::function<void()>& body) {
    SCOPED_TRACE(step);
    db.writes.clear();
    journal.BeginGroup();
    body();
    journal.EndGroup();
    f.expect_exact();
    std::size_t bytes = 0;
    for (const auto& w : db.writes) bytes += w.second;
    return bytes;
  };

  // No kept copies yet: every page goes out whole.
  EXPECT_EQ(group("first", [&] {
              for (int p = 0; p < 3; ++p) write(kFirst + p * kPage, pattern(kPage, 30 + p));
            }),
            static_cast<std::size_t>(3 * kPage));
  // Page 1 written again unchanged, a few bytes of pages 0 and 2 changed.
  const std::size_t changed = group("scattered", [&] {
    auto p0 = page(0), p1 = page(1), p2 = page(2);
    p0[5] ^= 0xFF;
    p2[kPage - 3] ^= 0xFF;
    write(kFirst, p0);
    write(kFirst + kPage, p1);
    write(kFirst + 2 * kPage, p2);
  });
  // One chunk of each changed page; page 1 not at all.
  constexpr std::size_t kChunk = journal_format::kAfterChunkBytes;
  const std::vector<std::pair<std::int64_t, std::size_t>> expected{
      {kFirst, kChunk}, {kFirst + 3 * kPage - static_cast<std::int64_t>(kChunk), kChunk}};
  EXPECT_EQ(db.writes, expected);
  EXPECT_EQ(changed, 2 * kChunk);
  // Every page written with what the file holds: nothing goes out.
  EXPECT_EQ(group("unchanged",
                  [&] {
                    write(kFirst, std::vector<std::uint8_t>(model.begin() + kFirst, model.end()));
                  }),
            0u);
  // Changes at both ends of page 1: one write from the first changed chunk
  // to the end of the last, nothing past it.
  group("both ends", [&] {
    write(kFirst + kPage + 1, pattern(2, 77));
    write(kFirst + 2 * kPage - 2, pattern(2, 78));
  });
  ASSERT_EQ(db.writes.size(), 1u);
  EXPECT_EQ(db.writes[0].first, kFirst + kPage);
  EXPECT_EQ(db.writes[0].second, static_cast<std::size_t>(kPage));
  // A failed group drops the kept copies: the next one writes whole pages.
  journal.BeginGroup();
  journal.write(kFirst + 10, pattern(30, 11).data(), 30);
  journal.FailGroup();
  EXPECT_EQ(test::read_file(path), model);
  EXPECT_EQ(group("after a failed group", [&] { write(kFirst + 2 * kPage + 7, pattern(3, 5)); }),
            static_cast<std::size_t>(kPage));
  // A group that grows the file and cuts it back within its last page.
  group("cut within a page", [&] {
    model.resize(static_cast<std::size_t>(kFirst + 3 * kPage + 100));
    write(kFirst + 3 * kPage, pattern(100, 3));
    journal.set_size(kFirst + 2 * kPage + 1000);
    model.resize(static_cast<std::size_t>(kFirst + 2 * kPage + 1000));
    write(kFirst + 2 * kPage + 500, pattern(8, 9));
  });
}

// A sole writer keeps the blocks of a batch up to kKeptBatchBytes, not
// those of a larger one (a bulk load): after it, the next group reads what
// it needs from the file, and the file and reads through the journal stay
// exact either way.
TEST(JournalKeptBlocksTest, ALargeBatchKeepsNothingItWrote) {
  constexpr std::int64_t kPage = ModelledJournal::kPage, kFirst = ModelledJournal::kFirst;
  constexpr std::int64_t kKeptPages = static_cast<std::int64_t>(kKeptBatchBytes) / kPage;
  const struct {
    const char* name;
    std::int64_t pages;
    bool kept;
  } cases[] = {{"at the limit", kKeptPages, true}, {"one page past it", kKeptPages + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelledJournal f(pattern(kFirst, 1));
    // One batch of whole new pages.
    f.journal->BeginGroup();
    f.write(kFirst, pattern(static_cast<std::size_t>(c.pages * kPage), 7));
    f.journal->EndGroup();
    // A few bytes of its first page: the before image and the rest of the
    // page come from a kept copy or from the file.
    const int reads_before = f.counting->reads;
    f.journal->BeginGroup();
    f.write(kFirst + 10, pattern(20, 9));
    f.journal->EndGroup();
    EXPECT_EQ(f.counting->reads == reads_before, c.kept);
    f.expect_exact();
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

// An inner level that fails takes the whole group with it: its writes may
// be half done and its caller took them as undone, so the outermost end
// rolls everything back and says so; the next group is a fresh one.
TEST_F(JournalFileTest, FailedInnerLevelRollsTheGroupBackAtItsEnd) {
  journal_->BeginGroup();
  const std::uint8_t one = 0xAB;
  journal_->write(400, &one, 1);
  journal_->BeginGroup();
  journal_->write(900, &one, 1);
  journal_->FailGroup();
  journal_->write(1200, &one, 1);
  try {
    journal_->EndGroup();
    ADD_FAILURE() << "the group was committed";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrJournalFailure);
  }
  EXPECT_EQ(test::read_file(path_), before_);
  EXPECT_FALSE(journal_->in_group_on_this_thread());
  journal_->BeginGroup();
  journal_->write(400, &one, 1);
  journal_->EndGroup();
  EXPECT_EQ(test::read_file(path_)[400], 0xAB);
}

TEST_F(JournalFileTest, HotJournalRulesOnOpen) {
  // The child opens its own files through the hook, so it makes a fresh
  // journal object over a fresh descriptor. Its operations: journal
  // truncate; header, 4 blocks and batch end in one write; sync; synced
  // mark; database: head block, then page 0, torn by the fault.
  const test::CrashRun run =
      test::run_crashing_child(test::fault_at(6, FaultAction::TornExit), [&](test::CrashChild&) {
        auto db = open_rw(path_);
        WriteGroupJournal j(*db, path_, SyncMode::Full);
        j.set_layout(0, 333, 512);
        j.BeginGroup();
        // Past the database header [0, kDBHeaderSize) that names the
        // database: it stays as it is (groups never change it).
        static_assert(kDBHeaderSize < 300);
        const auto data = pattern(1200, 9);
        j.write(300, data.data(), data.size());
        j.EndGroup();
      });
  ASSERT_TRUE(run.ended_by_fault()) << run.how();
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

// One group of several batches (a spill past two pages): it rewrites pages,
// cuts the file, grows it again past the cut, rewrites part of the head
// block and grows the file.
void many_batch_group(const std::string& path) {
  auto db = open_rw(path);
  WriteGroupJournal j(*db, path, SyncMode::Full);
  j.set_layout(0, 333, 512);
  j.set_spill_bytes(2 * 512);
  j.BeginGroup();
  for (int p = 0; p < 4; ++p) {
    const auto data = pattern(512, static_cast<std::uint8_t>(40 + p));
    j.write(333 + p * 512, data.data(), data.size());
  }
  j.set_size(333 + 2 * 512 + 100);
  const auto grown = pattern(3 * 512, 60);
  j.write(333 + 5 * 512, grown.data(), grown.size());
  const auto head = pattern(20, 70);
  j.write(300, head.data(), head.size());
  j.set_size(333 + 9 * 512 + 50);
  j.EndGroup();
}

TEST(JournalBatchesTest, EveryCrashInAGroupOfManyBatchesRollsBack) {
  TempDir dir(test::crash_test_base());
  const std::string path = dir.file("batches.db");
  const auto before = pattern(333 + 8 * 512 + 200, 1);
  // What the group leaves: bytes past the cut read as zeros, also where
  // the file grew again.
  auto after = before;
  for (int p = 0; p < 4; ++p) {
    const auto data = pattern(512, static_cast<std::uint8_t>(40 + p));
    std::copy(data.begin(), data.end(), after.begin() + 333 + p * 512);
  }
  after.resize(333 + 2 * 512 + 100);
  after.resize(333 + 9 * 512 + 50, 0);
  const auto grown = pattern(3 * 512, 60);
  std::copy(grown.begin(), grown.end(), after.begin() + 333 + 5 * 512);
  const auto head = pattern(20, 70);
  std::copy(head.begin(), head.end(), after.begin() + 300);

  test::write_file(path, before);
  const std::int64_t operations =
      test::count_operations([&](const FaultPlan&) { many_batch_group(path); });
  ASSERT_EQ(test::read_file(path), after);
  ASSERT_GT(operations, 15);

  const FaultAction actions[] = {FaultAction::Exit, FaultAction::TornExit, FaultAction::PowerCut};
  for (const FaultAction action : actions) {
    for (std::int64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE(testing::Message() << "operation " << n << ", " << test::fault_name(action));
      test::write_file(path, before);
      ::unlink(journal_path_for(path).c_str());
      const test::CrashRun run = test::run_crashing_child(
          test::fault_at(n, action, static_cast<std::uint32_t>(n * 7 + 1)),
          [&](test::CrashChild&) { many_batch_group(path); });
      ASSERT_TRUE(run.ended_by_fault()) << run.how();
      auto db = open_rw(path);
      ASSERT_NO_THROW(recover_hot_journal(*db, path, true));
      const auto now = test::read_file(path);
      ASSERT_TRUE(now == before || now == after) << "file size " << now.size();
    }
  }
}

// A sole writer keeps its journal file between groups. Three groups: four
// pages (a long journal), a growth of the file alone (its first journal
// write, header and batch end, is shorter than two headers, so a torn one
// ends inside the header, over the prefix the first group zeroed), and a
// few bytes in two pages (its saved pages and after states take their CRCs
// from the kept copies). `done` follows each finished group.
void kept_file_groups(const std::string& path, const std::function<void()>& done) {
  auto db = open_rw(path);
  WriteGroupJournal j(*db, path, SyncMode::Full);
  j.set_layout(0, 333, 512);
  j.set_sole_writer(true);
  j.BeginGroup();
  for (int p = 0; p < 4; ++p) {
    const auto data = pattern(512, static_cast<std::uint8_t>(40 + p));
    j.write(333 + p * 512, data.data(), data.size());
  }
  j.EndGroup();
  done();
  j.set_size(333 + 6 * 512);
  done();
  j.BeginGroup();
  const auto bytes = pattern(10, 90);
  j.write(333 + 512 + 100, bytes.data(), bytes.size());
  j.write(333 + 3 * 512 + 300, bytes.data(), bytes.size());
  j.EndGroup();
  done();
}

TEST(JournalKeptFileTest, EveryCrashLeavesAFinishedGroupOrTheOneBefore) {
  TempDir dir(test::crash_test_base());
  const std::string path = dir.file("kept.db");
  const auto initial = pattern(333 + 4 * 512, 1);
  std::vector<std::vector<std::uint8_t>> images{initial};
  std::vector<std::size_t> journal_sizes;
  test::write_file(path, initial);
  const std::int64_t operations = test::count_operations([&](const FaultPlan&) {
    kept_file_groups(path, [&] {
      images.push_back(test::read_file(path));
      journal_sizes.push_back(test::read_file(journal_path_for(path)).size());
    });
  });
  ASSERT_EQ(images.size(), 4u);
  // The journal file keeps the first group's length between groups and is
  // emptied when the journal goes.
  EXPECT_GT(journal_sizes[0], 4 * 512u);
  EXPECT_EQ(journal_sizes[2], journal_sizes[0]);
  EXPECT_TRUE(test::read_file(journal_path_for(path)).empty());

  const FaultAction actions[] = {FaultAction::Exit, FaultAction::TornExit, FaultAction::PowerCut};
  for (const FaultAction action : actions) {
    for (std::int64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE(testing::Message() << "operation " << n << ", " << test::fault_name(action));
      test::write_file(path, initial);
      ::unlink(journal_path_for(path).c_str());
      const test::CrashRun run = test::run_crashing_child(
          test::fault_at(n, action, static_cast<std::uint32_t>(n * 5 + 3)),
          [&](test::CrashChild& child) {
            std::int64_t groups = 0;
            kept_file_groups(path, [&] { child.report(++groups); });
          });
      ASSERT_TRUE(run.ended_by_fault()) << run.how();
      const std::size_t finished = run.reports.size();
      auto db = open_rw(path);
      ASSERT_NO_THROW(recover_hot_journal(*db, path, true));
      const auto now = test::read_file(path);
      ASSERT_TRUE(now == images[finished] ||
                  (finished + 1 < images.size() && now == images[finished + 1]))
          << "groups finished: " << finished << ", file size " << now.size();
      // Whatever is left of the journal is no longer hot.
      EXPECT_EQ(recover_hot_journal(*db, path, true), RecoveryResult::NoJournal);
    }
  }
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
  images.operations = test::count_operations([&](const FaultPlan&) {
    run_workload(path, [&] { images.after.push_back(test::read_file(path)); });
  });
  ::unlink(path.c_str());
  ::unlink(journal_path_for(path).c_str());
  return images;
}

// Runs the workload in a child that the plan ends; returns the number of
// groups the child finished.
std::size_t run_child(const std::string& path, const FaultPlan& plan) {
  const test::CrashRun run = test::run_crashing_child(plan, [&](test::CrashChild& child) {
    std::int64_t groups = 0;
    run_workload(path, [&] { child.report(++groups); });
  });
  EXPECT_TRUE(run.ended_by_fault()) << run.how();
  return run.reports.size();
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

// Crash tests fork a child per crash point (in a folder of
// test::crash_test_base()).
class CrashTest : public ::testing::Test {
 protected:
  CrashTest() : dir_(test::crash_test_base()) {}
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
      SCOPED_TRACE(testing::Message() << "operation " << n << ", " << test::fault_name(action));
      reset();
      const std::size_t groups = run_child(path_, test::fault_at(n, action));
      ASSERT_NO_FATAL_FAILURE(check_recovered(path_, images_, groups));
    }
  }
}

TEST_F(CrashTest, PowerLossKeepsARandomSubsetOfUnsyncedWrites) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 120; ++round) {
    const std::int64_t at =
        1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(images_.operations));
    const FaultPlan plan = test::fault_at(at, FaultAction::PowerCut, rng());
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

// --- the journal belongs to its database --------------------------------------

// The code and text of the EKVTException `f` raises (0 and "" when none).
std::pair<std::int32_t, std::string> error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKVTException& e) {
    return {e.NativeError(), utf16_to_utf8(e.message())};
  }
  return {0, ""};
}

// Page 0 of a plain database, and the page size of the databases below.
constexpr std::int64_t kFirstPage = test::kPlainFirstPageOffset;
constexpr std::int64_t kPage = 1024;
std::int64_t page_at(std::int64_t n) { return kFirstPage + n * kPage; }

// A journal built item by item, as a writer would leave it.
struct JournalSpec {
  struct Part {
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  journal_format::Header header;
  std::vector<Part> parts;
  // The file as the group leaves it: the after state of each saved page.
  std::vector<std::uint8_t> leaves;
  std::int64_t new_length = 0;
  bool batch_end = true;
  bool synced = true;
};

std::vector<std::uint8_t> build_journal(const JournalSpec& spec) {
  using namespace journal_format;
  const auto hb = encode_header(spec.header);
  std::vector<std::uint8_t> out(hb.begin(), hb.end());
  const std::uint32_t salt = spec.header.salt;
  std::uint32_t chain = 0;
  std::uint32_t count = 0;
  std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>> after;
  for (const auto& p : spec.parts) {
    const auto item = encode_item(salt, p.offset, p.bytes.data(), p.bytes.size());
    chain = chain_crc(chain, item);
    ++count;
    out.insert(out.end(), item.begin(), item.end());
    std::vector<std::uint8_t> page(kPage, 0);
    const auto from = std::min(spec.leaves.size(), static_cast<std::size_t>(p.offset));
    const auto to = std::min(spec.leaves.size(), static_cast<std::size_t>(p.offset + kPage));
    std::copy(spec.leaves.begin() + from, spec.leaves.begin() + to, page.begin());
    after.emplace_back(p.offset, chunk_crcs(page.data(), page.size()));
  }
  if (spec.header.format == kFormat && !after.empty()) {
    for (const auto& item : encode_after_states(salt, after)) {
      chain = chain_crc(chain, item);
      ++count;
      out.insert(out.end(), item.begin(), item.end());
    }
  }
  auto add = [&](const std::vector<std::uint8_t>& item) {
    out.insert(out.end(), item.begin(), item.end());
  };
  if (spec.batch_end) {
    const std::int64_t low = std::min(spec.header.start_length, spec.new_length);
    add(encode_batch_end(salt, low, spec.new_length, count, chain));
  }
  if (spec.batch_end && spec.synced) add(encode_synced(salt, 1, chain));
  return out;
}

// A real database; a crash in the middle of a group that rewrote pages 3
// and 5 and added two pages left the file as `after_`; the journal of that
// group rolls it back to `before_` (`rewritten_`: the same without the
// added pages; `torn_`: with page 3 written part way). `older_` is a backup
// taken two pages earlier, `backup_` one of the same length taken before
// pages 3 and 5 were last written, `later_` the file after a later group
// rewrote page 5; `other_` is another database made with other settings.
class JournalOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("owner.db");
    {
      TKVTDiskPageManager pm(TKVTLockParams{});
      pm.CreateAndOpenDatabase(path_, {}, 2, kPage, 4, true);
      for (int i = 0; i < 4; ++i) {
        const std::int32_t p = pm.DirectAddPage();
        const auto data = pattern(kPage, static_cast<std::uint8_t>(p));
        pm.WritePageImage(p, data.data(), false);
      }
      pm.CloseDatabase();
    }
    older_ = test::read_file(path_);
    {
      TKVTDiskPageManager pm(TKVTLockParams{});
      bool ro = false;
      pm.OpenDatabase(path_, {}, ro, true, false);
      for (int i = 0; i < 2; ++i) pm.DirectAddPage();
      pm.CloseDatabase();
    }
    before_ = test::read_file(path_);
    ASSERT_EQ(before_.size(), static_cast<std::size_t>(page_at(9)));
    after_ = before_;
    for (const std::int64_t p : {3, 5}) {
      const auto data = pattern(kPage, static_cast<std::uint8_t>(100 + p));
      std::copy(data.begin(), data.end(), after_.begin() + page_at(p));
    }
    rewritten_ = after_;
    after_.resize(after_.size() + 2 * kPage, 0x5A);
    // Page 3 written up to the middle of a chunk when the crash came.
    torn_ = after_;
    std::copy(before_.begin() + page_at(3) + 300, before_.begin() + page_at(4),
              torn_.begin() + page_at(3) + 300);
    // Pages 3 and 5 as an earlier group left them, and page 5 as a group
    // after the crashed one left it.
    backup_ = before_;
    later_ = after_;
    for (const std::int64_t p : {3, 5}) {
      const auto data = pattern(kPage, static_cast<std::uint8_t>(200 + p));
      std::copy(data.begin(), data.end(), backup_.begin() + page_at(p));
      if (p == 5) std::copy(data.begin(), data.end(), later_.begin() + page_at(p));
    }
    {
      TKVTDiskPageManager pm(TKVTLockParams{});
      pm.CreateAndOpenDatabase(dir_.file("other.db"), {}, 7, kPage, 4, true);
      pm.CloseDatabase();
    }
    other_ = test::read_file(dir_.file("other.db"));
  }

  // The journal the crashed group left.
  JournalSpec genuine() const {
    JournalSpec j;
    j.header.salt = 0x1234567u;
    j.header.page_size = kPage;
    j.header.db_offset = 0;
    j.header.first_page = kFirstPage;
    j.header.start_length = static_cast<std::int64_t>(before_.size());
    j.header.restore_length = j.header.start_length;
    std::copy_n(before_.begin(), journal_format::kIdentitySize, j.header.identity.begin());
    for (const std::int64_t p : {3, 5}) {
      j.parts.push_back({page_at(p), std::vector<std::uint8_t>(before_.begin() + page_at(p),
                                                                before_.begin() + page_at(p + 1))});
    }
    j.leaves = after_;
    j.new_length = static_cast<std::int64_t>(after_.size());
    return j;
  }

  std::string journal() const { return journal_path_for(path_); }

  TempDir dir_;
  std::string path_;
  std::vector<std::uint8_t> older_, before_, after_, rewritten_, other_, torn_, backup_, later_;
};

TEST_F(JournalOwnerTest, ReplaysOnlyAJournalThatFitsItsDatabase) {
  using Spec = std::function<void(JournalSpec&)>;
  using Bytes = std::function<void(std::vector<std::uint8_t>&)>;
  const Spec same = [](JournalSpec&) {};
  const Bytes intact = [](std::vector<std::uint8_t>&) {};
  // A saved page in the journal: the item's head, then the page.
  const std::int64_t part_item = kJournalRecordHeaderSize + kPage;
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* database;  // the file beside the journal
    Spec spec;
    Bytes bytes;
    bool replayed;
  };
  const Case cases[] = {
      {"genuine hot journal", &after_, same, intact, true},
      {"header of another database", &after_,
       [&](JournalSpec& j) {
         std::copy_n(other_.begin(), journal_format::kIdentitySize, j.header.identity.begin());
       },
       intact, false},
      {"beside another database", &other_, same, intact, false},
      {"a backup restored beside a journal of a later crash", &older_, same, intact, false},
      {"original length 0", &after_,
       [](JournalSpec& j) {
         j.header.start_length = j.header.restore_length = 0;
         j.header.flags = journal_format::kFlagNewDatabase;
       },
       intact, false},
      {"original length 0, not flagged as a new database", &after_,
       [](JournalSpec& j) { j.header.start_length = j.header.restore_length = 0; }, intact,
       false},
      {"original length 2^40", &after_,
       [](JournalSpec& j) { j.header.start_length = j.header.restore_length = 1ll << 40; },
       intact, false},
      {"restore length beyond the original length", &after_,
       [](JournalSpec& j) { j.header.restore_length = j.header.start_length + kPage; }, intact,
       false},
      {"saved page beyond the original length", &after_,
       [](JournalSpec& j) { j.parts[1].offset = page_at(9); }, intact, false},
      {"saved page off the page layout", &after_,
       [](JournalSpec& j) { j.parts[1].offset = page_at(5) + 100; }, intact, false},
      {"saved page of another page size", &after_,
       [](JournalSpec& j) { j.parts[1].bytes.resize(kPage / 2); }, intact, false},
      {"database file longer than the group left it", &after_,
       [](JournalSpec& j) { j.new_length -= kPage; }, intact, false},
      {"garbled header", &after_, same,
       [](std::vector<std::uint8_t>& b) { b[journal_format::kOffIdentity + 20] ^= 1; }, false},
      {"garbled saved page of a synced batch", &after_, same,
       [&](std::vector<std::uint8_t>& b) { b[kJournalHeaderSize + part_item + 40] ^= 1; },
       false},
      {"cut inside a batch whose pages were already written", &after_, same,
       [&](std::vector<std::uint8_t>& b) { b.resize(kJournalHeaderSize + part_item + 100); },
       false},
      {"cut inside a batch whose pages were already written, length unchanged", &rewritten_,
       [&](JournalSpec& j) { j.new_length = static_cast<std::int64_t>(before_.size()); },
       [&](std::vector<std::uint8_t>& b) { b.resize(kJournalHeaderSize + part_item + 100); },
       false},
      {"torn tail of a batch that never reached the database", &before_, same,
       [&](std::vector<std::uint8_t>& b) { b.resize(kJournalHeaderSize + part_item + 100); },
       true},
      {"synced batch whose pages were not written yet", &before_, same, intact, true},
      {"page torn inside a chunk by the crash", &torn_, same, intact, true},
      {"a backup of the same header and length beside a journal of a later crash", &backup_,
       same, intact, false},
      {"a later state of the database beside the journal of an earlier crash", &later_, same,
       intact, false},
      {"journal without after states (the previous layout)", &after_,
       [](JournalSpec& j) { j.header.format = journal_format::kFormatWithoutAfterStates; },
       intact, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalSpec spec = genuine();
    c.spec(spec);
    auto bytes = build_journal(spec);
    c.bytes(bytes);
    test::write_file(path_, *c.database);
    test::write_file(journal(), bytes);
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(read_only ? "read-only open" : "read-write open");
      TKVTDiskPageManager pm(TKVTLockParams{});
      bool ro = read_only;
      const auto [code, message] = error_of([&] { pm.OpenDatabase(path_, {}, ro, true, false); });
      if (c.replayed) {
        EXPECT_EQ(code, read_only ? kErrJournalNeedsRecovery : 0) << message;
        if (read_only) continue;
        pm.CloseDatabase();
        EXPECT_EQ(test::read_file(path_), before_);
        EXPECT_TRUE(!test::file_exists(journal()) || test::read_file(journal()).empty());
      } else {
        EXPECT_EQ(code, kErrJournalRefused) << message;
        EXPECT_NE(message.find(journal()), std::string::npos) << message;
        EXPECT_EQ(test::read_file(path_), *c.database);
        EXPECT_EQ(test::read_file(journal()), bytes);
      }
    }
  }
}

TEST_F(JournalOwnerTest, RefusesAJournalOfTheOlderFormat) {
  // Format 1 named no database. The fields of its header that this
  // journal fills (magic and format sit where they sit in format 2):
  //  off size field
  //  24   8   original length   0 here: a replay would empty the file
  //  32   4   page size
  //  36   4   header CRC        CalcBufferCRC32(0, bytes 0..35)
  constexpr std::uint32_t kOlderFormat = 1;
  constexpr std::size_t kOlderOffStartLength = 24, kOlderOffPageSize = 32, kOlderOffHeaderCrc = 36;
  std::vector<std::uint8_t> j(kJournalHeaderSize, 0);
  std::memcpy(j.data() + journal_format::kOffMagic, "KVTJ", 4);
  store_u32(j.data() + journal_format::kOffFormat, kOlderFormat);
  store_i64(j.data() + kOlderOffStartLength, 0);
  store_u32(j.data() + kOlderOffPageSize, kPage);
  store_u32(j.data() + kOlderOffHeaderCrc, CalcBufferCRC32(0, j.data(), kOlderOffHeaderCrc));
  test::write_file(path_, before_);
  test::write_file(journal(), j);
  TKVTDiskPageManager pm(TKVTLockParams{});
  bool ro = false;
  const auto [code, message] = error_of([&] { pm.OpenDatabase(path_, {}, ro, true, false); });
  EXPECT_EQ(code, kErrJournalRefused);
  EXPECT_NE(message.find(journal()), std::string::npos) << message;
  EXPECT_NE(message.find("older format"), std::string::npos) << message;
  EXPECT_EQ(test::read_file(path_), before_);
  EXPECT_EQ(test::read_file(journal()), j);
}

// --- a cut past the last page journals no tail --------------------------------

// Counts the bytes written to journals.
class CountingFile final : public test::ForwardingFileIo {
 public:
  CountingFile(std::unique_ptr<FileIo> inner, bool journal, std::int64_t& journaled)
      : ForwardingFileIo(std::move(inner)), journal_(journal), journaled_(journaled) {}
  std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) override {
    if (journal_) journaled_ += static_cast<std::int64_t>(count);
    return ForwardingFileIo::write_at(pos, buffer, count);
  }

 private:
  bool journal_;
  std::int64_t& journaled_;
};

// Appends `bytes` bytes past the database's last page: a sparse run of
// zeros ending in a few marked bytes.
void append_trailing_bytes(const std::string& path, std::int64_t bytes) {
  std::error_code ec;
  auto f = PosixFile::open(path, OpenKind::OpenReadWrite, ec);
  ASSERT_TRUE(f);
  std::int64_t size = 0;
  ASSERT_FALSE(f->size(size));
  const auto marks = pattern(100, 0xC3);
  ASSERT_FALSE(f->write_at(size + bytes - 100, marks.data(), marks.size()));
}

TEST_F(JournalOwnerTest, CuttingTrailingBytesAtOpenJournalsNoTail) {
  append_trailing_bytes(path_, 64 << 20);
  std::int64_t journaled = 0;
  set_file_io_wrapper([&](std::unique_ptr<FileIo> inner, const std::string& path) {
    const bool journal = path == journal_path_for(path_);
    return std::unique_ptr<FileIo>(new CountingFile(std::move(inner), journal, journaled));
  });
  {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool ro = false;
    pm.OpenDatabase(path_, {}, ro, true, false);
    pm.CloseDatabase();
  }
  set_file_io_wrapper(nullptr);
  EXPECT_EQ(test::read_file(path_), before_);
  // The header, a batch end and a synced mark: not one saved page.
  EXPECT_GT(journaled, 0);
  EXPECT_LT(journaled, static_cast<std::int64_t>(kJournalHeaderSize) + kPage);
}

TEST_F(JournalOwnerTest, CuttingTrailingBytesAtOpenSurvivesACrashAnywhere) {
  std::vector<std::uint8_t> junk = before_;
  const auto tail = pattern(3 * kPage + 100, 0x77);
  junk.insert(junk.end(), tail.begin(), tail.end());
  auto open_once = [&] {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool ro = false;
    pm.OpenDatabase(path_, {}, ro, true, false);
    pm.CloseDatabase();
  };
  test::write_file(path_, junk);
  const std::int64_t operations = test::count_operations([&](const FaultPlan&) { open_once(); });
  ASSERT_GT(operations, 4);
  const FaultAction actions[] = {FaultAction::Exit, FaultAction::TornExit, FaultAction::PowerCut};
  for (const FaultAction action : actions) {
    for (std::int64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE(testing::Message() << "operation " << n << ", " << test::fault_name(action));
      test::write_file(path_, junk);
      ::unlink(journal_path_for(path_).c_str());
      const test::CrashRun run =
          test::run_crashing_child(test::fault_at(n, action, static_cast<std::uint32_t>(n)),
                                   [&](test::CrashChild&) { open_once(); });
      ASSERT_TRUE(run.ended_by_fault()) << run.how();
      // Whatever the crash left opens, and its pages are those of before.
      ASSERT_NO_THROW(open_once());
      EXPECT_EQ(test::read_file(path_), before_);
    }
  }
}

}  // namespace
}  // namespace write_group_journal_test
}  // namespace kvt
