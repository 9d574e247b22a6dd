/*
 * Internal database files, kept as chains of pages under a disk page manager, are checked here:
 * how chain length follows content size, how rewrites grow and shrink the chain, the compression
 * threshold, refusal of damaged chains and compressed bodies, in-place direct access with byte
 * locks, encryption of content only, writes through the page cache, the system directory and the
 * active sessions file. Each test gets a fresh database in its own temp directory. Helpers write
 * through one file object and read back through another. patch edits the closed database on disk
 * and reopens it.
 */
#include "engine/storage/KVTInternalFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_routines.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/KVTSessionsFile.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace KVTInternalFile_test {
namespace {

using test::native_code;
using test::TempDir;

// Data bytes per page once the disk page header is taken off. It depends on the 4096-byte page
// size that create passes to CreateAndOpenDatabase, so the two must change together.
constexpr std::int32_t kPds = 4096 - kDiskPageHeaderSize;

class InternalFileTest : public ::testing::Test {
 protected:
  void SetUp() override { pm_ = create(); }
  std::unique_ptr<TKVTDiskPageManager> create() {
    auto pm = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm->SetSyncMode(SyncMode::Off);
    pm->CreateAndOpenDatabase(path(), {}, 2, 4096, 8, true);
    return pm;
  }
  // The old manager is destroyed first so that it closes the database before a new manager opens
  // the same path in exclusive mode.
  void reopen() {
    pm_.reset();
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    bool ro = false;
    pm_->OpenDatabase(path(), {}, ro, true, false);
  }
  std::string path() const { return dir_.file("if.db"); }
  // A direct object reads and writes its pages in place and has no data stream
  // (DirectAccessInPlace checks DataStream is null). With object id -1 and no cache, it writes
  // pages straight through the manager.
  std::unique_ptr<TKVTInternalDBFile> make(bool direct = false, bool compressed = false) {
    return std::make_unique<TKVTInternalDBFile>(pm_.get(), PageTypeIDTableList, -1, direct,
                                                compressed, nullptr);
  }
  // A plain file of `content` through a new object; returns its start page.
  std::int32_t store(const std::vector<std::uint8_t>& content, bool compressed = false) {
    // A fresh object is used so that a later load, through a different object, proves the content
    // came from disk and not from a stream held in memory.
    auto f = make(false, compressed);
    f->CreateFile(0, -1, TKVTDBStateType::dbstNone, 0);
    f->DataStream()->Write(content.data(), static_cast<std::int64_t>(content.size()));
    f->WriteFile(-1, TKVTDBStateType::dbstNone, 0);
    return f->StartPageNo();
  }
  std::vector<std::uint8_t> load(std::int32_t start, TKVTInternalDBFile* f = nullptr) {
    std::unique_ptr<TKVTInternalDBFile> own;
    if (!f) {
      own = make();
      f = own.get();
    }
    f->OpenFile(start);
    f->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(f->DataStream()->StreamSize()));
    // The copy is guarded because an empty vector's data pointer need not be usable; a zero-size
    // file still loads as an empty vector.
    if (!out.empty()) std::memcpy(out.data(), f->DataStream()->Buffer(), out.size());
    return out;
  }
  // Patches bytes of the closed file at page `page`: at offset `at` of its
  // page header, or of its data area behind the header.
  enum class Area : std::uint8_t { Header, Data };
  void patch(std::int32_t page, Area area, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    // The absolute offset is taken before pm_ is reset, because GetPageOffset needs the open
    // manager.
    const std::int64_t offset = pm_->GetPageOffset(page) +
                                (area == Area::Data ? kDiskPageHeaderSize : 0) +
                                static_cast<std::int64_t>(at);
    // The manager is closed before the raw file is rewritten, so no open handle can overwrite the
    // patch; reopen then picks up the edited bytes.
    pm_.reset();
    auto file = test::read_file(path());
    std::memcpy(file.data() + offset, bytes.data(), bytes.size());
    test::write_file(path(), file);
    reopen();
  }
  static std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1) {
    // A fixed seed gives the same bytes on every run. Tests pass the size as the seed so that
    // cases of different sizes differ in content too.
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }

  TempDir dir_;
  std::unique_ptr<TKVTDiskPageManager> pm_;
};

TEST_F(InternalFileTest, ChainLengthFollowsSize) {
  struct Case {
    std::uint32_t size;
    std::int32_t pages;
  };
  // Each file keeps a 10-byte header in front of its content, which the TotalSize check below
  // confirms. Size kPds-10 fills exactly one page's data area, kPds-9 spills one byte onto a
  // second page, and size 0 still takes one page.
  const Case cases[] = {{0, 1}, {kPds - 10, 1}, {kPds - 9, 2}, {2 * kPds - 10, 2}, {2 * kPds - 9, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto content = pattern(c.size, c.size);
    const std::int32_t start = store(content);
    auto f = make();
    EXPECT_EQ(load(start, f.get()), content);
    EXPECT_EQ(f->Pages().Count(), c.pages);
    EXPECT_EQ(f->Size(), c.size);
    EXPECT_EQ(f->TotalSize(), c.size + 10);
    EXPECT_EQ(f->CompressionAlgorithm(), 0);
  }
  // An empty file is one page whose data area starts "KVSF", 0, 0, 0.
  const std::int32_t start = store({});
  // The manager is closed so that the bytes read from disk include every write.
  pm_.reset();
  const auto file = test::read_file(path());
  const std::uint8_t expected[10] = {'K', 'V', 'S', 'F', 0, 0, 0, 0, 0, 0};
  // Page numbers count from kPlainFirstPageOffset in 4096-byte steps; the data area begins after
  // the page header.
  const auto at = test::kPlainFirstPageOffset + start * 4096 + kDiskPageHeaderSize;
  EXPECT_EQ(0, std::memcmp(file.data() + at, expected, 10));
}

TEST_F(InternalFileTest, WritesGrowAndShrinkTheChain) {
  auto f = make();
  // CreateFile reserves only one page for 100 bytes, and later writes set the chain length.
  f->CreateFile(100, -1, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(f->Pages().Count(), 1);
  const std::int32_t start = f->StartPageNo();
  auto write = [&](std::size_t n) {
    const auto content = pattern(n, static_cast<std::uint32_t>(n));
    f->DataStream()->SetSize(0);
    f->DataStream()->Write(content.data(), static_cast<std::int64_t>(n));
    f->WriteFile(-1, TKVTDBStateType::dbstNone, 0);
    EXPECT_EQ(load(start), content);
  };
  // 5000 bytes plus the 10-byte header exceed one page's data area, so the chain grows to two
  // pages.
  write(5000);
  EXPECT_EQ(test::page_numbers(f->Pages()), (std::vector<std::int32_t>{3, 4}));
  // Page 5 now sits after page 4. When the shrink frees page 4 it is counted as a free page and
  // not cut off as the database's tail, which is why the free count below is 1.
  ASSERT_EQ(pm_->DirectAddPage(), 5);  // keeps page 4 off the file's tail
  write(100);
  EXPECT_EQ(test::page_numbers(f->Pages()), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(pm_->GetFreePageCount(), 1);
  // Several pages at once come from the end of the database as one run,
  // not from the free page 4.
  write(20000);
  EXPECT_EQ(test::page_numbers(f->Pages()), (std::vector<std::int32_t>{3, 6, 7, 8, 9}));
  EXPECT_EQ(pm_->GetFreePageCount(), 1);
  EXPECT_EQ(f->StartPageNo(), start);
}

TEST_F(InternalFileTest, CompressionThreshold) {
  // The rest of the test relies on this default: content of 1433 bytes is stored plain, and one
  // more byte turns compression on.
  ASSERT_EQ(InternalFileCompressionThreshold.load(), 1433);
  struct Case {
    std::size_t size;
    std::uint8_t algorithm, mode;
  };
  const Case cases[] = {{1433, 0, 0}, {1434, 1, 1}, {60000, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::uint8_t> content(c.size);
    // The repeating i % 7 pattern compresses well, so even 60000 bytes fit in one page once
    // packed.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<std::uint8_t>(i % 7);
    auto w = make(false, true);
    w->CreateFile(0, -1, TKVTDBStateType::dbstNone, 0);
    w->DataStream()->Write(content.data(), static_cast<std::int64_t>(c.size));
    w->WriteFile(-1, TKVTDBStateType::dbstNone, 0);
    // The writer's stream keeps the uncompressed content.
    EXPECT_EQ(w->DataStream()->StreamSize(), static_cast<std::int64_t>(c.size));
    EXPECT_EQ(w->CompressionAlgorithm(), c.algorithm);
    auto r = make(false, true);
    EXPECT_EQ(load(w->StartPageNo(), r.get()), content);
    EXPECT_EQ(r->CompressionAlgorithm(), c.algorithm);
    EXPECT_EQ(r->CompressionMode(), c.mode);
    if (c.algorithm) {
      EXPECT_LT(r->Size(), c.size);
      EXPECT_EQ(r->Pages().Count(), 1);
    } else {
      EXPECT_EQ(r->Size(), c.size);
    }
  }
}

TEST_F(InternalFileTest, DamagedFilesEndInEngineErrors) {
  // 3*kPds plus the 10-byte header needs four pages; pages 0 to 2 are already in use in a fresh
  // database.
  const std::int32_t start = store(pattern(3 * kPds));  // pages 3, 4, 5, 6
  // 5000 equal bytes compress into the single page 7.
  const std::int32_t packed = store(std::vector<std::uint8_t>(5000, 'a'), true);  // page 7
  ASSERT_EQ(start, 3);
  ASSERT_EQ(packed, 7);
  // Encodes a value as four little-endian bytes, the form the patched size and next-page fields
  // take here.
  auto le = [](std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                     static_cast<std::uint8_t>(u >> 16),
                                     static_cast<std::uint8_t>(u >> 24)};
  };
  // Fields of the KVSF header at the start of the first page's data, and
  // the compressed content behind it (UncompressedSize, then zlib).
  constexpr std::size_t kSignature = 0, kSize = 4, kAlgorithm = 8;
  constexpr std::size_t kUncompressedSize = kInternalFileHeaderSize;
  constexpr std::size_t kZlibStream = kInternalFileHeaderSize + 4;
  constexpr std::size_t kNextPage = page_header::kNextPageNoOffset;
  struct Case {
    const char* what;
    std::int32_t page;
    Area area;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    std::int32_t open_page;
    std::int32_t code;
  };
  // The chain checks share one error code. A Size of 10 with a four-page chain fails as surely as
  // a Size far past the end of the file. The compressed-body failures share another code, and an
  // empty compressed file has a third.
  const Case cases[] = {
      {"no KVSF", 3, Area::Data, kSignature, {'K', 'V', 'S', 'X'}, 3, 11847},
      {"cycle back to the first page", 5, Area::Header, kNextPage, le(3), 3, 11883},
      {"page linked to itself", 4, Area::Header, kNextPage, le(4), 3, 11883},
      {"page beyond the file", 4, Area::Header, kNextPage, le(500), 3, 11883},
      {"page among the map pages", 4, Area::Header, kNextPage, le(1), 3, 11883},
      {"chain ends before Size", 5, Area::Header, kNextPage, le(-1), 3, 11883},
      {"chain longer than Size", 3, Area::Data, kSize, le(10), 3, 11883},
      {"Size far beyond the file", 3, Area::Data, kSize, le(0x7FFFFFF0), 3, 11883},
      {"compressed bytes damaged", 7, Area::Data, kZlibStream, {0xde, 0xad, 0xbe, 0xef}, 7, 11873},
      {"uncompressed size lies", 7, Area::Data, kUncompressedSize, le(0x7FFFFFFF), 7, 11873},
      {"unknown algorithm", 7, Area::Data, kAlgorithm, {9}, 7, 11873},
      {"compressed and empty", 7, Area::Data, kSize, le(0), 7, 11872},
  };
  // One snapshot is taken before any patch. Every case restores it, so patches never build up from
  // one case to the next.
  const auto original = test::read_file(path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pm_.reset();
    test::write_file(path(), original);
    reopen();
    patch(c.page, c.area, c.at, c.bytes);
    auto f = make();
    EXPECT_EQ(native_code([&] { load(c.open_page, f.get()); }), c.code);
    // A failed read must leave the object marked as not read, so that later operations refuse to
    // run on half-loaded content.
    EXPECT_FALSE(f->FileRead());
  }
  EXPECT_EQ(native_code([&] { make()->OpenFile(2); }), 10698);
  // ReadFile on an object that was never opened gives the same code that Connect gives on an
  // unopened sessions file below.
  EXPECT_EQ(native_code([&] { make()->ReadFile(-1, TKVTDBStateType::dbstNone, 0); }), 11849);
}

TEST_F(InternalFileTest, OperationsNeedAReadFile) {
  auto f = make();
  // Opening only locates the chain. Writing, emptying and deleting each need ReadFile first and
  // each refuse with its own code.
  f->OpenFile(3);
  EXPECT_EQ(native_code([&] { f->WriteFile(-1, TKVTDBStateType::dbstNone, 0); }), 11850);
  EXPECT_EQ(native_code([&] { f->EmptyFile(-1, TKVTDBStateType::dbstNone, 0); }), 11852);
  EXPECT_EQ(native_code([&] { f->DeleteFile(-1, TKVTDBStateType::dbstNone, 0); }), 11835);
  std::uint8_t b = 0;
  auto d = make(true);
  d->OpenFile(3);
  EXPECT_EQ(native_code([&] { d->DirectReadBuffer(&b, 1, 0, true); }), 11853);
  EXPECT_EQ(native_code([&] { d->DirectWriteBuffer(&b, 1, 0, true); }), 11854);
  // Even after CreateFile, WriteFile stays refused on a direct-access object; its content is
  // written only through DirectWriteBuffer.
  d->CreateFile(4, -1, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(native_code([&] { d->WriteFile(-1, TKVTDBStateType::dbstNone, 0); }), 11851);
}

TEST_F(InternalFileTest, EmptyAndDeleteReleasePages) {
  const std::int32_t start = store(pattern(3 * kPds));
  auto f = make();
  load(start, f.get());
  ASSERT_EQ(f->Pages().Count(), 4);
  // EmptyFile keeps the start page. Pages 4 to 6 become free, and because they form the database's
  // tail they are cut, leaving pages 0 to 3.
  f->EmptyFile(-1, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(f->Pages().Count(), 1);
  EXPECT_EQ(pm_->GetTotalPageCount(), 4);  // pages 4-6 freed, the free tail cut
  EXPECT_TRUE(load(start).empty());
  // Deleting a longer file releases its first page too.
  const std::int32_t other = store(pattern(2 * kPds));
  auto g = make();
  load(other, g.get());
  ASSERT_EQ(test::page_numbers(g->Pages()), (std::vector<std::int32_t>{4, 5, 6}));
  // Page 7 keeps pages 4 to 6 off the tail, so DeleteFile adds all three to the free count instead
  // of shrinking the database.
  ASSERT_EQ(pm_->DirectAddPage(), 7);  // keeps the file's pages off the tail
  const std::int32_t free_before = pm_->GetFreePageCount();
  g->DeleteFile(-1, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(pm_->GetFreePageCount(), free_before + 3);
  // After the delete the object has no start page and counts as not read.
  EXPECT_EQ(g->StartPageNo(), -1);
  EXPECT_FALSE(g->FileRead());
}

TEST_F(InternalFileTest, DirectAccessInPlace) {
  // Size + 10 is a multiple of the page data size: two full pages.
  const std::uint32_t size = 2 * kPds - 10;
  auto f = make(true);
  f->CreateFile(size, -1, TKVTDBStateType::dbstNone, 0);
  ASSERT_EQ(f->Pages().Count(), 2);
  const auto content = pattern(size);
  f->DirectWriteBuffer(content.data(), static_cast<std::int32_t>(size), 0, false);
  auto r = make(true);
  r->OpenFile(f->StartPageNo());
  r->ReadFile(-1, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(r->DataStream(), nullptr);
  std::vector<std::uint8_t> back(size);
  r->DirectReadBuffer(back.data(), static_cast<std::int32_t>(size), 0, false);
  EXPECT_EQ(back, content);
  std::uint8_t last = 0;
  r->DirectReadBuffer(&last, 1, static_cast<std::int32_t>(size - 1), false);
  EXPECT_EQ(last, content.back());
  // A piece across the page border.
  std::uint8_t piece[20];
  // Page one holds content bytes 0 to kPds-11. This read therefore takes 10 bytes from page one
  // and 10 from page two.
  r->DirectReadBuffer(piece, 20, kPds - 20, false);
  EXPECT_EQ(0, std::memcmp(piece, content.data() + kPds - 20, 20));

  struct Case {
    const char* what;
    std::int32_t position, count, read_code, write_code, region_code;
  };
  const std::int32_t s = static_cast<std::int32_t>(size);
  // Position s+10 starts past the chain, s-1 with count 2 runs one byte past the end, and -1 is
  // negative. Read, write and IsRegionLocked each report their own code for each case.
  const Case cases[] = {
      {"first page missing", s + 10, 1, 10647, 10651, 10658},
      {"last page missing", s - 1, 2, 10648, 10652, 10659},
      {"negative position", -1, 1, 10649, 10653, 10660},
  };
  std::vector<std::uint8_t> buf(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(native_code([&] { r->DirectReadBuffer(buf.data(), c.count, c.position, true); }),
              c.read_code);
    EXPECT_EQ(native_code([&] { r->DirectWriteBuffer(buf.data(), c.count, c.position, true); }),
              c.write_code);
    EXPECT_EQ(native_code([&] { r->IsRegionLocked(c.position, c.count); }), c.region_code);
  }
  // Inside the chain's pages but beyond Size.
  auto small = make(true);
  small->CreateFile(5, -1, TKVTDBStateType::dbstNone, 0);
  // A 5-byte file's pages have room behind Size, but reading bytes 4 to 5 still fails, with the
  // same code as a negative position.
  EXPECT_EQ(native_code([&] { small->DirectReadBuffer(buf.data(), 2, 4, true); }), 10649);
  EXPECT_EQ(native_code([&] { small->IsRegionLocked(0, 0); }), 10729);
  // Only bytes 0 to 4 can be locked: byte 5 equals Size and is refused, and so is the zero-length
  // region above.
  EXPECT_EQ(native_code([&] { small->LockByte(5); }), 10655);
  EXPECT_EQ(native_code([&] { small->UnlockByte(kPds); }), 10656);
  EXPECT_EQ(native_code([&] { small->IsByteLocked(kPds); }), 10657);
  EXPECT_TRUE(small->LockByte(4));
  EXPECT_TRUE(small->UnlockByte(4));
  EXPECT_FALSE(small->IsByteLocked(4));
  EXPECT_FALSE(small->IsRegionLocked(0, 5));
  EXPECT_TRUE(small->LockFile(true));
  EXPECT_TRUE(small->ExclusiveLock());
  EXPECT_TRUE(small->UnlockFile(true));
  EXPECT_FALSE(small->ExclusiveLock());
}

TEST_F(InternalFileTest, DirectAccessEncryptsContentOnly) {
  pm_.reset();
  const std::uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
  pm_->SetSyncMode(SyncMode::Off);
  // The crypto settings must be in place before CreateAndOpenDatabase, or the database would be
  // created without them.
  pm_->CryptoInfo().CryptoAlgorithm = craBlowfish;
  pm_->CryptoInfo().CryptoMode = acmCBC;
  pm_->CryptoInfo().set_key(key, sizeof key);
  pm_->CreateAndOpenDatabase(path(), {}, 2, 4096, 8, true);
  TKVTInternalDBFile f(pm_.get(), PageTypeIDActiveSessionList, -1, true, false, nullptr);
  f.CreateFile(16, -1, TKVTDBStateType::dbstNone, 0);
  const auto content = pattern(16);
  f.DirectWriteBuffer(content.data(), 16, 0, false);
  std::vector<std::uint8_t> raw(16), plain(16);
  // With its last argument true the read returns the bytes as stored, which differ from content.
  // With false it returns the plaintext.
  f.DirectReadBuffer(raw.data(), 16, 0, true);
  f.DirectReadBuffer(plain.data(), 16, 0, false);
  EXPECT_NE(raw, content);
  EXPECT_EQ(plain, content);
  // The header stays plain, so the chain reads without the key.
  TKVTInternalDBFile r(pm_.get(), PageTypeIDActiveSessionList, -1, true, false, nullptr);
  r.OpenFile(f.StartPageNo());
  r.ReadFile(-1, TKVTDBStateType::dbstNone, 0);
  EXPECT_EQ(r.Size(), 16u);
}

TEST_F(InternalFileTest, ThroughACache) {
  TKVTCache* cache = pm_->Cache();
  // Object id 42 and the table metadata page type end up in each page header, as checked at the
  // end of this test.
  TKVTInternalDBFile f(pm_.get(), KVTPageTypeIDTableMetadata, 42, false, false, cache);
  const auto content = pattern(2 * kPds);
  {
    // The write runs inside a journal write group. ApplyChanges pushes the cached pages out before
    // commit.
    WriteGroup group(*pm_->journal());
    f.CreateFile(0, 1, TKVTDBStateType::dbstTableMetaData, 7);
    f.DataStream()->Write(content.data(), static_cast<std::int64_t>(content.size()));
    f.WriteFile(1, TKVTDBStateType::dbstTableMetaData, 7);
    cache->ApplyChanges(0, TKVTDBStateType::dbstNone, 0);
    group.commit();
  }
  EXPECT_EQ(f.Pages().Count(), 3);
  // Clearing the cache makes r read the pages from disk and not from cached copies.
  pm_->ClearCache();
  // Read back past the cache: the pages are on disk with the file's ids.
  TKVTInternalDBFile r(pm_.get(), KVTPageTypeIDTableMetadata, 42, false, false, nullptr);
  EXPECT_EQ(load(f.StartPageNo(), &r), content);
  std::vector<std::uint8_t> page(4096);
  pm_->ReadPageImage(f.StartPageNo(), page.data(), false);
  const auto h = TKVTDiskPageHeader::decode(reinterpret_cast<const std::byte*>(page.data()));
  EXPECT_EQ(h.ObjectID, 42);
  EXPECT_EQ(h.PageType, KVTPageTypeIDTableMetadata);
  // The first page's header links to the second page of the chain.
  EXPECT_EQ(h.NextPageNo, f.Pages()[1]);
}

TEST_F(InternalFileTest, SystemDirectory) {
  TKVTSystemDirectory dir(pm_.get());
  dir.CreateDirectory();
  dir.CreateFile(dbftActiveSessionsList, 4);
  dir.SaveDirectory();
  TKVTSystemDirectory one(pm_.get());
  // A directory saved with only the sessions file fails to load; after a second file is added and
  // saved, it loads.
  EXPECT_EQ(native_code([&] { one.LoadDirectory(); }), 10633);
  dir.CreateFile(dbftTablesList, 5);
  dir.SaveDirectory();
  TKVTSystemDirectory two(pm_.get());
  two.LoadDirectory();
  EXPECT_EQ(two.GetFileFirstPageNo(dbftActiveSessionsList), 4);
  EXPECT_EQ(two.GetFileFirstPageNo(dbftTablesList), 5);
  // A file type that was never registered reports -1 as its first page.
  EXPECT_EQ(two.GetFileFirstPageNo(dbftStoredFunctionManager), -1);
  // A directory created anywhere but page 3 is refused.
  TKVTSystemDirectory late(pm_.get());
  EXPECT_EQ(native_code([&] { late.CreateDirectory(); }), 30392);
}

TEST_F(InternalFileTest, ActiveSessionsFile) {
  // Page 3 is taken here, so the sessions file created next starts at page 4.
  ASSERT_EQ(pm_->DirectAddPage(), 3);
  TKVTActiveSessionFile sessions(pm_.get(), TKVTLockParams{});
  EXPECT_EQ(sessions.CreateFile(2), 4);
  EXPECT_FALSE(sessions.IsOpened());
  EXPECT_EQ(native_code([&] { sessions.Connect(); }), 11849);
  // Page 3 is a bare added page with no internal file header, so opening it fails with the same
  // code as the missing KVSF case.
  EXPECT_EQ(native_code([&] { sessions.OpenFile(3); }), 11847);  // page 3 is no internal file
  sessions.OpenFile(4);
  ASSERT_TRUE(sessions.IsOpened());
  EXPECT_EQ(sessions.Handle()->Size(), 2u);
  EXPECT_EQ(sessions.Handle()->Pages().Count(), 1);
  // Connect returns 0 on a fresh sessions file.
  EXPECT_EQ(sessions.Connect(), 0);
  sessions.Disconnect(0);
  EXPECT_FALSE(sessions.IsAnySessionConnected());
  // Disconnect past the file's end gives the same code that UnlockByte gave past the end of the
  // small direct file.
  EXPECT_EQ(native_code([&] { sessions.Disconnect(2 * kPds); }), 10656);
  sessions.CloseFile();
  EXPECT_FALSE(sessions.IsOpened());
}

}  // namespace
}  // namespace KVTInternalFile_test
}  // namespace kvt
