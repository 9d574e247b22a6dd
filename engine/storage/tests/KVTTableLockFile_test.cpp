/*
 * Tests the table lock file kept on pages of a disk database: its size, the session count read
 * back from that size, its page header and freeing its page. The fixture creates a fresh database
 * in a temporary directory before each test, and every lock file is made on that database's page
 * manager. A lock file's session count comes from its byte length, 14 + 10 per session. For the
 * four sessions the tests expect, that is 54 zero bytes.
 */
#include "engine/storage/KVTTableLockFile.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace KVTTableLockFile_test {
namespace {

using test::native_code;
using test::TempDir;

constexpr std::uint32_t kMaxWait = 2400;

class TableLockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    pm_->CreateAndOpenDatabase(path(), {}, 4, 4096, 8, true);
  }
  std::string path() const { return dir_.file("lock.db"); }
  std::unique_ptr<TKVTTableLockFile> make() {
    // Object id 42 is what the page header's ObjectID must show after creation.
    return std::make_unique<TKVTTableLockFile>(pm_.get(), nullptr, 42, kMaxWait);
  }
  std::vector<std::uint8_t> bytes(TKVTTableLockFile& f) {
    // Reads the file's whole stored image through its handle, so comparisons cover every byte,
    // zero fill included.
    std::vector<std::uint8_t> out(f.Handle()->Size());
    f.Handle()->DirectReadBuffer(out.data(), static_cast<std::int32_t>(out.size()), 0, true);
    return out;
  }

  TempDir dir_;
  std::unique_ptr<TKVTDiskPageManager> pm_;
};

// 14 + 10 x N zero bytes, also on a reused page that held other bytes;
// reopening finds N again; deleting gives the page back.
TEST_F(TableLockFileTest, SizeFollowsMaxSessionCount) {
  // Fills a page with 0xAB and frees it, so CreateFile must reuse it and clear the old bytes.
  const std::int32_t dirty = pm_->DirectAddPage();
  pm_->DirectAddPage();  // keeps the freed page off the file's tail
  const std::vector<std::uint8_t> junk(4096, 0xAB);
  pm_->WritePageImage(dirty, junk.data(), true);
  pm_->DirectRemovePage(dirty);

  auto f = make();
  // Before any create or open, GetStartPageNo fails with native code 10483.
  EXPECT_EQ(native_code([&] { f->GetStartPageNo(); }), 10483);
  const std::int32_t start = f->CreateFile(-1, 0);
  EXPECT_EQ(start, dirty);
  EXPECT_EQ(bytes(*f), std::vector<std::uint8_t>(14 + 10 * 4, 0));
  EXPECT_EQ(f->MaxSessionCount(), 4);

  auto g = make();
  g->OpenFile(start);
  EXPECT_EQ(g->MaxSessionCount(), 4);
  // LastSessionNo is MaxSessionCount minus one: four sessions give 3.
  EXPECT_EQ(g->LastSessionNo(), 3);
  EXPECT_EQ(g->GetStartPageNo(), start);
  std::uint8_t raw[kDiskPageHeaderSize];
  pm_->ReadPagePart(raw, start, true, kDiskPageHeaderSize, 0);
  const auto page_header = TKVTDiskPageHeader::decode(reinterpret_cast<const std::byte*>(raw));
  EXPECT_EQ(page_header.PageType, PageTypeIDTableLocks);
  EXPECT_EQ(page_header.ObjectID, 42);

  const std::int32_t free_before = pm_->GetFreePageCount();
  // A fresh object can delete the file given only its start page.
  make()->DeleteFile(start, -1, 0);
  EXPECT_EQ(pm_->GetFreePageCount(), free_before + 1);
}

TEST_F(TableLockFileTest, OpenTakesTheSessionCountFromTheSize) {
  struct Case {
    std::uint32_t size;
    std::int32_t sessions;  // 0: refused with 11890
  };
  // 64 bytes gives 5 sessions, and 73 also gives 5, so the 9 bytes left over are ignored. 23 and
  // 13 are both refused.
  for (const Case c : {Case{14 + 10 * 5, 5}, Case{14 + 10 * 5 + 9, 5}, Case{23, 0}, Case{13, 0}}) {
    SCOPED_TRACE(c.size);
    // A generic internal file of the lock page type lets each case pick a size that CreateFile
    // would not produce.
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

// A read-only database opens the file (nothing is written).
TEST_F(TableLockFileTest, ReadOnlyDatabaseOpensTheFile) {
  std::int32_t start = -1;
  {
    auto f = make();
    start = f->CreateFile(-1, 0);
  }
  // Closes and reopens the database; ro asks for read-only.
  pm_.reset();
  pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
  bool ro = true;
  pm_->OpenDatabase(path(), {}, ro, true, false);
  auto f = make();
  f->OpenFile(start);
  EXPECT_EQ(f->MaxSessionCount(), 4);
  EXPECT_EQ(bytes(*f), std::vector<std::uint8_t>(54, 0));
}

}  // namespace
}  // namespace KVTTableLockFile_test
}  // namespace kvt
