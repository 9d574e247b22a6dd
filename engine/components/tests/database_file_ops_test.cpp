// The whole-file utilities: an atomic write that fails anywhere leaves the
// old file byte for byte; the exclusive lock sees every other open; a
// rename never replaces a file and keeps away from hot journals.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

#include "engine/components/database_file_ops.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/crypto/KVTCrypto.h"
#include "engine/storage/write_group_journal.h"

namespace kvt {
namespace database_file_ops_test {
namespace {

using test::file_bytes;
using test::TempFolder;
using test::write_file;
namespace fs = std::filesystem;

// Turns a string into the vector form that file_bytes returns, so the two can be compared
// directly.
std::vector<char> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

using test::write_journal;

TEST(AtomicFileWriter, CommitReplacesAndRemovesTheOldJournal) {
  TempFolder dir("aw");
  const std::string target = dir.path("t.kvt");
  write_file(target, "old");
  // A journal with an invalid header, written beside the target. A commit must remove it.
  write_journal(target, false);
  {
    AtomicFileWriter w(target);
    // Write returns the number of bytes it took. The commit then puts the temporary file in place
    // of the target.
    ASSERT_EQ(w.Stream().Write("new bytes", 9), 9);
    w.Commit();
  }
  EXPECT_EQ(file_bytes(target), bytes_of("new bytes"));
  EXPECT_FALSE(fs::exists(journal_path_for(target)));
  // The temporary file is gone after the commit, so only the target remains in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()), 1);
}

TEST(AtomicFileWriter, WithoutCommitTheTargetStaysAndNoTemporaryIsLeft) {
  TempFolder dir("aw");
  const std::string target = dir.path("t.kvt");
  write_file(target, "old");
  {
    AtomicFileWriter w(target);
    w.Stream().Write("partial", 7);
    // The temporary file exists while the writer lives. Destroying the writer without Commit
    // removes it and leaves the target as it was.
    EXPECT_TRUE(fs::exists(w.TemporaryPath()));
  }
  EXPECT_EQ(file_bytes(target), bytes_of("old"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()), 1);
}

TEST(AtomicFileWriter, RefusesToReplaceAFileOpenElsewhere) {
  TempFolder dir("aw");
  const std::string target = dir.path("t.kvt");
  write_file(target, "old");
  const int other = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  // A shared flock on a separate descriptor. While it is held, Commit fails with
  // kErrAtomicWriteFailed and the target keeps its old bytes.
  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  AtomicFileWriter w(target);
  w.Stream().Write("new", 3);
  try {
    w.Commit();
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrAtomicWriteFailed);
  }
  ::close(other);
  EXPECT_EQ(file_bytes(target), bytes_of("old"));
}

TEST(AtomicFileWriter, AFolderThatCannotTakeTheTemporaryFileRaises) {
  // The test is skipped for root, because root can write into the read-only folder.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder dir("aw");
  const std::string target = dir.path("t.kvt");
  write_file(target, "old");
  // A folder with read and execute permission only cannot take the temporary file, so the
  // constructor throws. Full permissions are restored before the check so the folder can be
  // cleaned up.
  fs::permissions(dir.dir(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(AtomicFileWriter w(target), EKVTException);
  fs::permissions(dir.dir(), fs::perms::owner_all);
  EXPECT_EQ(file_bytes(target), bytes_of("old"));
}

TEST(ExclusiveFileLock, SeesOtherOpensAndMissingFiles) {
  TempFolder dir("lock");
  const std::string f = dir.path("f");
  // An absent file reports Missing rather than a held lock.
  EXPECT_TRUE(ExclusiveFileLock(f).Missing());
  write_file(f, "x");
  {
    ExclusiveFileLock first(f);
    ASSERT_TRUE(first.Held());
    // A second open, even in this process, is refused while it is held.
    EXPECT_FALSE(ExclusiveFileLock(f).Held());
  }
  // The first lock's scope has ended, so a new lock is held again.
  EXPECT_TRUE(ExclusiveFileLock(f).Held());
  // A shared open of a database (flock LOCK_SH) keeps it out as well.
  const int shared = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(shared, LOCK_SH), 0);
  EXPECT_FALSE(ExclusiveFileLock(f).Held());
  ::close(shared);
}

TEST(Journal, OnlyAValidHeaderIsHot) {
  TempFolder dir("j");
  const std::string db = dir.path("d.kvt");
  EXPECT_FALSE(has_hot_journal(db));
  write_journal(db, false);
  // A journal whose header is not valid is not hot.
  EXPECT_FALSE(has_hot_journal(db));
  write_journal(db, true);
  EXPECT_TRUE(has_hot_journal(db));
  EXPECT_TRUE(remove_journal(db));
  // remove_journal returns true when there is no journal to remove.
  EXPECT_TRUE(remove_journal(db));  // missing is fine
  EXPECT_FALSE(fs::exists(journal_path_for(db)));
}

TEST(RenameDatabaseFile, NeverReplacesRefusesHotJournalsAndMovesOtherwise) {
  TempFolder dir("ren");
  const std::string a = dir.path("a.kvt"), b = dir.path("b.kvt"), c = dir.path("c.kvt");
  write_file(a, "AAA");
  write_file(b, "BBB");
  const auto code_of = [](auto&& f) {
    try {
      f();
    } catch (const EKVTException& e) {
      return e.NativeError();
    }
    return 0;
  };
  // The target exists, so the rename is refused and both files keep their bytes. A missing source
  // gets the same code.
  EXPECT_EQ(code_of([&] { rename_database_file(a, b); }), kErrRenameDatabaseFile);
  EXPECT_EQ(file_bytes(a), bytes_of("AAA"));
  EXPECT_EQ(file_bytes(b), bytes_of("BBB"));
  EXPECT_EQ(code_of([&] { rename_database_file(dir.path("none"), c); }), kErrRenameDatabaseFile);
  write_journal(a, true);
  EXPECT_EQ(code_of([&] { rename_database_file(a, c); }), kErrDatabaseNeedsRecovery);
  EXPECT_TRUE(fs::exists(a));
  // An invalid journal does not block the move, and it is removed together with the file.
  write_journal(a, false);  // invalidated: goes away with the move
  rename_database_file(a, c);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(journal_path_for(a)));
  EXPECT_EQ(file_bytes(c), bytes_of("AAA"));
}

}  // namespace
}  // namespace database_file_ops_test
}  // namespace kvt
