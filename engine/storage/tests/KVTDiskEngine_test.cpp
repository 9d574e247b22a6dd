#include "engine/storage/KVTDiskEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTDiskStoredFunctionManager.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTSessionsFile.h"
#include "engine/storage/KVTTableListFile.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/tests/fake_stored_function_catalogue.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace {

using test::native_code;
using test::TempDir;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return load_u32(b.data() + at);
}

class DiskEngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<TKVTDiskPageManager> create(const std::string& name, std::uint16_t page_size = 4096,
                                              std::uint16_t extent = 8) {
    auto pm = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm->SetSyncMode(SyncMode::Off);
    pm->CreateAndOpenDatabase(dir_.file(name), {}, 2, page_size, extent, true);
    return pm;
  }
  std::unique_ptr<TKVTDiskPageManager> open(const std::string& name, bool read_only = false,
                                            bool exclusive = true) {
    auto pm = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm->SetSyncMode(SyncMode::Off);
    bool ro = read_only;
    pm->OpenDatabase(dir_.file(name), {}, ro, exclusive, false);
    return pm;
  }
  TempDir dir_;
};

TEST_F(DiskEngineTest, NewDatabaseMatchesGoldenBytes) {
  auto pm = create("golden.db");
  // The system pages 3-6 as the database data places them: the system
  // directory, the active-sessions file, the tables list and the stored
  // functions, then the directory's entries.
  {
    TKVTSystemDirectory directory(pm.get());
    directory.CreateDirectory();
    TKVTActiveSessionFile sessions(pm.get(), TKVTLockParams{});
    const std::int32_t sessions_page = sessions.CreateFile(2);
    TKVTTableListFile tables(pm.get());
    const std::int32_t tables_page = tables.CreateFile();
    std::int32_t functions_page = -1;
    TKVTDiskStoredFunctionManager functions(
        nullptr, pm.get(), std::make_unique<test::FakeStoredFunctionCatalogue>(), true,
        functions_page);
    directory.CreateFile(dbftActiveSessionsList, sessions_page);
    directory.CreateFile(dbftTablesList, tables_page);
    directory.CreateFile(dbftStoredFunctionManager, functions_page);
    directory.SaveDirectory();
  }
  pm->CloseDatabase();
  const auto b = test::read_file(dir_.file("golden.db"));
  ASSERT_EQ(b.size(), 29005u);  // 333 + 7 x 4,096
  std::uint8_t head[26] = {0x00, 0x56, 0x54, 0x35, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x1c, 0x40, 0x00, 0x10, 0x2a, 0x01, 0x08, 0x00,
                           0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  head[0] = 0x4b;
  EXPECT_EQ(0, std::memcmp(b.data(), head, sizeof head));
  for (std::size_t i = 26; i < 294; ++i) ASSERT_EQ(b[i], 0) << i;  // plain crypto header
  EXPECT_EQ(b[294], 0x0c);
  EXPECT_EQ(b[295], 0x0c);
  EXPECT_EQ(b[296], 0x03);
  EXPECT_EQ(b[297], 0xff);
  EXPECT_EQ(le32(b, 298), 7u);  // FSM header {7, 0, State 4}
  EXPECT_EQ(le32(b, 302), 0u);
  EXPECT_EQ(le32(b, 306), 4u);
  for (std::size_t i = 310; i < 333; ++i) EXPECT_EQ(b[i], 0) << i;  // TL, SFM, lock bytes
  const std::uint8_t map_header[21] = {'K', 'V', 'S', 'P', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                       0xff, 0,   0,   0,   0,   1,    0,    0,    0,    0};
  const std::uint8_t first_data_byte[3] = {0x7f, 0x01, 0x00};  // PFS, GAM, SGAM
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const std::size_t at = 333 + static_cast<std::size_t>(page) * 4096;
    EXPECT_EQ(0, std::memcmp(b.data() + at, map_header, 21));
    EXPECT_EQ(b[at + 21], first_data_byte[page]);
    for (std::size_t i = at + 22; i < at + 4096; ++i) ASSERT_EQ(b[i], 0) << i;
  }
  // Pages 3-6: "KVSP", next -1, object -1, the file's page type; data
  // "KVSF", Size, algorithm 0, mode 0, the content, zeros after it.
  struct SystemPage {
    std::uint16_t type;
    std::vector<std::uint8_t> content;
  };
  const SystemPage system_pages[4] = {
      {5, {4, 0, 0, 0, 2, 5, 0, 0, 0, 1, 6, 0, 0, 0, 3}}, {6, {0, 0}}, {7, {}}, {17, {}}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(3 + i);
    const std::size_t at = 333 + static_cast<std::size_t>(3 + i) * 4096;
    std::vector<std::uint8_t> expected(4096, 0);
    const std::uint8_t header[16] = {'K', 'V', 'S', 'P', 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0};
    std::memcpy(expected.data(), header, sizeof header);
    expected[16] = static_cast<std::uint8_t>(system_pages[i].type);
    const std::uint8_t kvsf[4] = {'K', 'V', 'S', 'F'};
    std::memcpy(expected.data() + 21, kvsf, 4);
    expected[25] = static_cast<std::uint8_t>(system_pages[i].content.size());
    std::copy(system_pages[i].content.begin(), system_pages[i].content.end(),
              expected.begin() + 31);
    EXPECT_EQ(0, std::memcmp(b.data() + at, expected.data(), 4096));
  }
  // The directory reads back.
  auto again = open("golden.db");
  TKVTSystemDirectory directory(again.get());
  directory.LoadDirectory();
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftActiveSessionsList), 4);
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftTablesList), 5);
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftStoredFunctionManager), 6);
  TKVTTLHeader tl{1, 1, 1};
  again->ReadTLHeader(tl);
  EXPECT_EQ(tl.TableCount, 0u);
  EXPECT_EQ(tl.State, 0u);
  EXPECT_EQ(tl.StatePageCount, 0u);
  TKVTSFMHeader sfm{1, 1};
  again->ReadSFMHeader(sfm);
  EXPECT_EQ(sfm.Count, 0);
  EXPECT_EQ(sfm.State, 0u);
}

TEST_F(DiskEngineTest, OffsetsAndHeaderFields) {
  auto pm = create("off.db");
  EXPECT_EQ(pm->OffsetToFSMHeader(), 298);
  EXPECT_EQ(pm->OffsetToTLHeader(), 310);
  EXPECT_EQ(pm->OffsetToSFMHeader(), 322);
  EXPECT_EQ(pm->OffsetToLockedBytes(), 330);
  EXPECT_EQ(pm->OffsetToFirstPage(), 333);
  EXPECT_EQ(pm->GetPageOffset(83), 340301);
  EXPECT_EQ(native_code([&] { pm->GetPageOffset(-1); }), 10471);
  EXPECT_TRUE(pm->IsSystemPage(6));
  EXPECT_FALSE(pm->IsSystemPage(7));
  pm.reset();

  auto big = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
  big->CreateAndOpenDatabase(dir_.file("sessions.db"), {}, 65537, 4096, 8, true);
  EXPECT_EQ(big->DBHeader().MaxSessionCount, 1u);
  big.reset();

  // An older file: version 5.0 and 16 reserved bytes move the lock bytes
  // and page 0; no stored-functions header.
  auto bytes = test::read_file(dir_.file("off.db"));
  TKVTDBHeader h = decode_db_header(std::span<const std::uint8_t, kDBHeaderSize>(bytes.data(), kDBHeaderSize));
  h.Version = 5.0;
  h.ReservedSize = 16;
  const auto hb = encode_db_header(h);
  std::copy(hb.begin(), hb.end(), bytes.begin());
  test::write_file(dir_.file("old.db"), bytes);
  auto old = open("old.db", true);
  EXPECT_EQ(old->OffsetToSFMHeader(), -1);
  EXPECT_EQ(old->OffsetToLockedBytes(), 322);
  EXPECT_EQ(old->OffsetToFirstPage(), 341);
  EXPECT_FALSE(old->IsSystemPage(6));
  EXPECT_TRUE(old->IsSystemPage(5));
}

TEST_F(DiskEngineTest, OpenCloseAndResize) {
  auto pm = create("resize.db");
  TKVTPageArray pages;
  pm->DirectAddPages(pages, 20, true);
  ASSERT_EQ(pages.GetItem(0), 3);
  ASSERT_EQ(pages.GetItem(19), 22);
  pm->CloseDatabase();
  EXPECT_EQ(test::read_file(dir_.file("resize.db")).size(), 333u + 23 * 4096);

  pm = open("resize.db");
  EXPECT_EQ(pm->GetTotalPageCount(), 23);
  EXPECT_EQ(pm->GetFreePageCount(), 0);
  pm->DirectRemovePage(10);
  EXPECT_EQ(pm->GetFreePageCount(), 1);
  pm->DirectRemovePages(pages, 3);  // 22, 21, 20: the tail shrinks
  EXPECT_EQ(pm->GetTotalPageCount(), 20);
  EXPECT_EQ(pm->DirectAddPage(), 10);
  pm->CloseDatabase();
  EXPECT_EQ(test::read_file(dir_.file("resize.db")).size(), 333u + 20 * 4096);
  EXPECT_FALSE(test::file_exists(dir_.file("resize.db-kvtj")));

  // A file cut short by a crash between groups is extended on open.
  auto bytes = test::read_file(dir_.file("resize.db"));
  ASSERT_GT(bytes.size(), 4096u);
  bytes.erase(bytes.end() - 4096, bytes.end());
  test::write_file(dir_.file("resize.db"), bytes);
  pm = open("resize.db");
  EXPECT_EQ(test::read_file(dir_.file("resize.db")).size(), 333u + 20 * 4096);
}

TEST_F(DiskEngineTest, SecondExclusiveOpenRefused) {
  auto first = create("excl.db");
  EXPECT_EQ(native_code([&] { open("excl.db"); }), 30364);
  EXPECT_EQ(native_code([&] { open("excl.db", false, false); }), 30364);
  first->CloseDatabase();
  auto shared1 = open("excl.db", false, false);
  auto shared2 = open("excl.db", true, false);
  EXPECT_EQ(shared2->GetTotalPageCount(), 3);
  EXPECT_EQ(native_code([&] { open("excl.db"); }), 30364);
}

TEST_F(DiskEngineTest, ExtentSizesThatStraddleMapPagesAreRefused) {
  struct Case {
    std::uint16_t page_size, extent;
    std::int32_t code;
  } cases[] = {{4096, 16, 30383}, {4096, 3, 50028}, {4096, 8, 0}, {128, 4, 0}, {100, 8, 30385}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page_size << "/" << c.extent);
    const std::string path = dir_.file("ext.db");
    TKVTDiskPageManager pm(TKVTLockParams{});
    EXPECT_EQ(native_code([&] {
                pm.CreateAndOpenDatabase(path, {}, 2, c.page_size, c.extent, true);
              }),
              c.code);
    EXPECT_EQ(test::file_exists(path), c.code == 0);
    pm.CloseDatabase();
    ::unlink(path.c_str());
  }
}

TEST_F(DiskEngineTest, EncryptedPagesRoundTripAndMapPagesStayPlain) {
  const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto make = [&](std::uint8_t last_key_byte) {
    auto pm = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm->SetSyncMode(SyncMode::Off);
    std::uint8_t k[16];
    std::memcpy(k, key, 16);
    k[15] = last_key_byte;
    pm->CryptoInfo().CryptoAlgorithm = craRijndael_128;
    pm->CryptoInfo().CryptoMode = acmCBC;
    pm->CryptoInfo().set_key(k, sizeof k);
    return pm;
  };
  auto pm = make(16);
  pm->CreateAndOpenDatabase(dir_.file("enc.db"), {}, 2, 4096, 8, true);
  const std::int32_t page_no = pm->DirectAddPage();
  std::vector<std::uint8_t> page(4096);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7);
  std::memcpy(page.data(), "KVSP", 4);
  pm->WritePageImage(page_no, page.data(), false);
  std::vector<std::uint8_t> back(4096);
  pm->ReadPageImage(page_no, back.data(), false);
  EXPECT_EQ(back, page);
  // Page parts are coded on their own (another page: a part coded alone
  // does not decode as part of the whole page).
  const std::int32_t part_page = pm->DirectAddPage();
  std::uint8_t part[10];
  pm->WritePagePart("0123456789", part_page, false, 10, 100);
  pm->ReadPagePart(part, part_page, false, 10, 100);
  EXPECT_EQ(std::memcmp(part, "0123456789", 10), 0);
  EXPECT_EQ(native_code([&] { pm->ReadPagePart(part, part_page, false, 10, 4090); }), 10476);
  pm->CloseDatabase();

  const auto file = test::read_file(dir_.file("enc.db"));
  const std::size_t at = 333 + static_cast<std::size_t>(page_no) * 4096;
  EXPECT_NE(0, std::memcmp(file.data() + at, page.data(), 4096));
  for (int map = 0; map < 3; ++map) {
    EXPECT_EQ(0, std::memcmp(file.data() + 333 + map * 4096, "KVSP", 4)) << map;
  }
  EXPECT_EQ(file[333 + 21], 0x1f);  // PFS: pages 0-4 in use
  EXPECT_EQ(file[26 + 260], craRijndael_128);
  EXPECT_TRUE(TKVTDiskPageManager::IsUnencryptedPage(TKVTDBStateType::dbstFreeSpaceManager, 1));
  EXPECT_TRUE(TKVTDiskPageManager::IsUnencryptedPage(TKVTDBStateType::dbstData, 6));
  EXPECT_TRUE(TKVTDiskPageManager::IsUnencryptedPage(TKVTDBStateType::dbstData, 9));
  EXPECT_FALSE(TKVTDiskPageManager::IsUnencryptedPage(TKVTDBStateType::dbstRow, 12));

  auto wrong = make(99);
  bool ro = false;
  EXPECT_EQ(native_code([&] { wrong->OpenDatabase(dir_.file("enc.db"), {}, ro, true, false); }),
            10712);
  wrong.reset();
  auto right = make(16);
  right->OpenDatabase(dir_.file("enc.db"), {}, ro, true, false);
  right->ReadPageImage(page_no, back.data(), false);
  EXPECT_EQ(back, page);
  right->ReadPagePart(part, part_page, false, 10, 100);
  EXPECT_EQ(std::memcmp(part, "0123456789", 10), 0);
}

TEST_F(DiskEngineTest, PagesThroughTheDatabaseCache) {
  auto pm = create("cache.db");
  const std::uint8_t key[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  pm->CloseDatabase();
  pm->CryptoInfo().CryptoAlgorithm = craBlowfish;
  pm->CryptoInfo().CryptoMode = acmCBC;
  pm->CryptoInfo().set_key(key, sizeof key);
  pm->CreateAndOpenDatabase(dir_.file("cache.db"), {}, 2, 4096, 8, true);
  std::int32_t page_no = -1;
  {
    WriteGroup group(*pm->journal());
    TKVTPage* page = pm->Cache()->AddPage(1, TKVTDBStateType::dbstRow, 0, false);
    page_no = page->PageNo();
    EXPECT_EQ(page_no, 3);
    EXPECT_EQ(TKVTDiskPageHeader::decode(page->PageBuffer()).PageType, PageTypeIDEmpty);
    std::memset(page->PageData(), 0x42, static_cast<std::size_t>(page->PageDataSize()));
    pm->PutPage(page);
    pm->ApplyChanges(0, TKVTDBStateType::dbstNone, 0);
    group.commit();
  }
  EXPECT_EQ(pm->GetPageCount(), 4);
  pm->ClearCache();
  TKVTPage* back = pm->GetPage(2, page_no, TKVTDBStateType::dbstRow, 0, true, false, false);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(TKVTDiskPageHeader::decode(back->PageBuffer()).has_signature());
  EXPECT_EQ(std::to_integer<int>(back->PageData()[0]), 0x42);
  EXPECT_EQ(std::to_integer<int>(back->PageData()[back->PageDataSize() - 1]), 0x42);
  pm->PutPage(back);
  // On disk the page is encrypted, header included.
  const auto file = test::read_file(dir_.file("cache.db"));
  EXPECT_NE(0, std::memcmp(file.data() + 333 + 3 * 4096, "KVSP", 4));
  // A page whose header is not a page header is refused.
  TKVTPage bad(pm.get(), nullptr);
  bad.AllocPageBuffer();
  bad.SetPageNo(page_no);
  std::memset(bad.PageBuffer(), 0, 4);
  EXPECT_EQ(native_code([&] { pm->InternalWritePage(&bad); }), 12291);
  EXPECT_EQ(native_code([&] { pm->InternalWritePage(nullptr); }), 12290);
}

// Writers outside any group and free-space operations (each a group) on
// other threads: the group mutex is always taken before the file lock, so
// nothing deadlocks, and readers see whole pages.
TEST_F(DiskEngineTest, ConcurrentWritersReadersAndAllocations) {
  auto pm = create("threads.db");
  TKVTPageArray pages;
  pm->DirectAddPages(pages, 4, true);
  {
    const std::vector<std::uint8_t> zero(4096, 0);
    for (std::int32_t k = 0; k < pages.Count(); ++k) pm->WritePageImage(pages.GetItem(k), zero.data(), false);
  }
  std::atomic<bool> failed{false};
  auto guarded = [&](auto body) {
    return [&failed, body](auto... args) {
      try {
        body(args...);
      } catch (const Exception&) {
        failed = true;
      }
    };
  };
  auto writer = [&](std::int32_t page_no, std::uint8_t seed) {
    std::vector<std::uint8_t> page(4096);
    for (int i = 0; i < 150 && !failed; ++i) {
      std::fill(page.begin(), page.end(), static_cast<std::uint8_t>(seed + i));
      pm->WritePageImage(page_no, page.data(), false);
    }
  };
  auto reader = [&](std::int32_t page_no) {
    std::vector<std::uint8_t> page(4096);
    for (int i = 0; i < 300 && !failed; ++i) {
      pm->ReadPageImage(page_no, page.data(), false);
      if (std::count(page.begin(), page.end(), page[0]) != 4096) failed = true;
    }
  };
  auto allocator = [&] {
    for (int i = 0; i < 100 && !failed; ++i) pm->DirectRemovePage(pm->DirectAddPage());
  };
  std::vector<std::thread> threads;
  threads.emplace_back(guarded(writer), pages.GetItem(0), std::uint8_t{1});
  threads.emplace_back(guarded(writer), pages.GetItem(1), std::uint8_t{100});
  threads.emplace_back(guarded(reader), pages.GetItem(0));
  threads.emplace_back(guarded(reader), pages.GetItem(1));
  threads.emplace_back(guarded(allocator));
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(pm->GetTotalPageCount(), 7);
}

TEST_F(DiskEngineTest, ExecutableDatabaseRemovalKeepsPlainFiles) {
  auto pm = create("plain.db");
  pm->DirectAddPage();
  pm->CloseDatabase();
  const auto db = test::read_file(dir_.file("plain.db"));
  std::vector<std::uint8_t> exe(1000000, 0xCC);
  std::vector<std::uint8_t> combined = exe;
  combined.insert(combined.end(), db.begin(), db.end());
  test::write_file(dir_.file("app"), combined);
  test::write_file(dir_.file("tool"), exe);

  TKVTDiskPageManager probe(TKVTLockParams{});
  EXPECT_TRUE(probe.IsKuvetraDatabaseFile(dir_.file("app"), {}));
  EXPECT_TRUE(probe.IsKuvetraDatabaseFile(dir_.file("plain.db"), {}));
  EXPECT_FALSE(probe.IsKuvetraDatabaseFile(dir_.file("tool"), {}));
  EXPECT_FALSE(probe.IsKuvetraDatabaseFile(dir_.file("missing"), {}));

  // The database appended to an executable opens at its offset.
  auto in_exe = open("app", true);
  EXPECT_EQ(in_exe->OffsetToDBHeader(), 1000000);
  EXPECT_EQ(in_exe->OffsetToFirstPage(), 1000333);
  EXPECT_EQ(in_exe->GetTotalPageCount(), 4);
  in_exe.reset();

  EXPECT_EQ(native_code([&] { probe.RemoveDatabaseFromExe(dir_.file("plain.db"), {}); }), 30382);
  EXPECT_EQ(test::read_file(dir_.file("plain.db")), db);
  probe.RemoveDatabaseFromExe(dir_.file("tool"), {});
  EXPECT_EQ(test::read_file(dir_.file("tool")), exe);
  probe.RemoveDatabaseFromExe(dir_.file("app"), {});
  EXPECT_EQ(test::read_file(dir_.file("app")), exe);
}

TEST_F(DiskEngineTest, DamagedHeadersAreRefused) {
  auto pm = create("bad.db");
  pm->CloseDatabase();
  const auto good = test::read_file(dir_.file("bad.db"));
  struct Case {
    const char* name;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    std::int32_t code;
  } cases[] = {
      {"page size 0", 12, {0, 0}, 30385},
      {"extent 0", 16, {0, 0}, 30385},
      {"header size 10", 14, {10, 0}, 30385},
      {"total pages 0", 298, {0, 0, 0, 0}, 30385},
      {"free pages = total", 302, {3, 0, 0, 0}, 30385},
      {"signature gone", 0, {'X'}, 11289},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    test::write_file(dir_.file("bad.db"), bytes);
    EXPECT_EQ(native_code([&] { open("bad.db", true); }), c.code);
  }
}

}  // namespace
}  // namespace kvt
