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
namespace KVTDiskEngine_test {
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
  // The pages move 8 bytes on, where the header puts page 0.
  bytes.insert(bytes.begin() + test::kPlainFirstPageOffset, 8, 0);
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

  // The file grows with each allocation, in the allocation's group, so no
  // crash leaves it short of a page the maps count.
  pm = open("resize.db");
  EXPECT_EQ(pm->DirectAddPage(), 20);
  EXPECT_EQ(test::read_file(dir_.file("resize.db")).size(), 333u + 21 * 4096);
  TKVTPageArray more;
  pm->DirectAddPages(more, 5, true);
  EXPECT_EQ(test::read_file(dir_.file("resize.db")).size(), 333u + 26 * 4096);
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
  // A database image inside a program (more program bytes follow it) is
  // not cut out: the program would lose its tail.
  std::vector<std::uint8_t> embedding = combined;
  embedding.insert(embedding.end(), exe.begin(), exe.begin() + 5000);
  test::write_file(dir_.file("installer"), embedding);
  EXPECT_EQ(native_code([&] { probe.RemoveDatabaseFromExe(dir_.file("installer"), {}); }),
            30382);
  EXPECT_EQ(test::read_file(dir_.file("installer")), embedding);
  probe.RemoveDatabaseFromExe(dir_.file("tool"), {});
  EXPECT_EQ(test::read_file(dir_.file("tool")), exe);
  probe.RemoveDatabaseFromExe(dir_.file("app"), {});
  EXPECT_EQ(test::read_file(dir_.file("app")), exe);
}

TEST_F(DiskEngineTest, DamagedHeadersAreRefused) {
  auto pm = create("bad.db");
  pm->CloseDatabase();
  const auto good = test::read_file(dir_.file("bad.db"));
  using Db = TKVTDBHeader;
  using Fsm = TKVTFSMHeader;
  struct Case {
    const char* name;
    std::function<void(TKVTDBHeader&)> db;    // edits of the database header
    std::function<void(TKVTFSMHeader&)> fsm;  // and of the free-space header
    std::int32_t code;
  } cases[] = {
      {"page size 0", [](Db& h) { h.PageSize = 0; }, nullptr, 30385},
      {"extent 0", [](Db& h) { h.ExtentPageCount = 0; }, nullptr, 30385},
      {"header size 10", [](Db& h) { h.HeaderSize = 10; }, nullptr, 30385},
      {"total pages 0", nullptr, [](Fsm& h) { h.TotalPageCount = 0; }, 30385},
      {"free pages = total", nullptr, [](Fsm& h) { h.FreePageCount = h.TotalPageCount; }, 30385},
      {"signature gone", [](Db& h) { h.Signature[0] = 'X'; }, nullptr, 11289},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    if (c.db) test::edit_db_header(bytes, c.db);
    if (c.fsm) test::edit_fsm_header(bytes, c.fsm);
    ASSERT_NE(bytes, good) << c.name;
    test::write_file(dir_.file("bad.db"), bytes);
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (read_only ? ", read-only" : ", read-write"));
      EXPECT_EQ(native_code([&] { open("bad.db", read_only); }), c.code);
      // A refused open adjusts nothing (a file cut to its header by the
      // close of a refused open would lose every page).
      EXPECT_EQ(test::read_file(dir_.file("bad.db")), bytes);
    }
  }
}

// The file's length against its free-space maps at open. A copy cut short
// lacks pages the maps mark in use: refused, read-only or read-write, and
// left byte for byte as it was (not extended with zero pages). Cuts at
// page boundaries and inside pages; the missing page reported is the first
// one in use, past free ones. Pages missing at the end that the maps call
// free are added by a read-write open, as before.
TEST_F(DiskEngineTest, FilesShortOfPagesInUseAreRefusedUnchanged) {
  // 128-byte pages: a PFS page describes 856 pages, so a second one (page
  // 856) is near; pages 800-855 are freed, so a cut at 800 lacks free
  // pages first and then the PFS page.
  auto pm = create("cut.db", 128, 8);
  TKVTPageArray pages;
  pm->DirectAddPages(pages, 900, true);  // 3..903, page 856 a PFS page
  ASSERT_EQ(pm->GetTotalPageCount(), 904);
  pm->DirectRemovePage(500);
  TKVTPageArray tail;
  for (std::int32_t p = 800; p < 856; ++p) tail.Insert(p, false);
  pm->DirectRemovePages(tail, 0);
  pm->CloseDatabase();
  const auto good = test::read_file(dir_.file("cut.db"));
  ASSERT_EQ(good.size(), 333u + 904 * 128);
  auto page_at = [](std::int64_t p) { return test::kPlainFirstPageOffset + p * 128; };
  struct Case {
    const char* what;
    std::int64_t size;
    std::int64_t missing;  // first page in use the file lacks
  } cases[] = {
      {"last page missing", page_at(903), 903},
      {"cut inside the last page", page_at(903) + 60, 903},
      {"one byte short", page_at(904) - 1, 903},
      {"cut at a free page", page_at(500), 501},
      {"cut inside a free page", page_at(500) + 1, 501},
      {"only free pages before the next PFS page", page_at(800), 856},
      {"cut inside the first page", page_at(0) + 5, 0},
      {"only the headers", 320, 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + c.size);
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (read_only ? ", read-only" : ", read-write"));
      test::write_file(dir_.file("cut.db"), cut);
      try {
        open("cut.db", read_only);
        ADD_FAILURE() << "opened";
      } catch (const EKVTException& e) {
        EXPECT_EQ(e.NativeError(), kErrFileLacksUsedPage);
        EXPECT_NE(e.message().find(u"Position = " + utf8_to_utf16(std::to_string(page_at(c.missing))) +
                                   u", Count = 128, File size = " +
                                   utf8_to_utf16(std::to_string(c.size))),
                  std::u16string::npos)
            << e.what();
      }
      EXPECT_EQ(test::read_file(dir_.file("cut.db")), cut);
      EXPECT_FALSE(test::file_exists(dir_.file("cut.db-kvtj")));
    }
  }

  // Two pages past the file that the maps call free (the header counts 906
  // pages, a damaged count): refused as well, the file left as it is (an
  // open used to add the pages).
  auto counted = good;
  test::edit_fsm_header(counted, [](TKVTFSMHeader& h) { h.TotalPageCount = 906; });
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "counted past the end, read-only" : "counted past the end");
    test::write_file(dir_.file("cut.db"), counted);
    EXPECT_EQ(native_code([&] { open("cut.db", read_only); }), kErrPageCountBelowUsedPage);
    EXPECT_EQ(test::read_file(dir_.file("cut.db")), counted);
  }
}

// A free-space header that counts fewer pages than the maps use below the
// file's end: a read-write open would cut those pages off. Refused, the
// file unchanged; pages past the count that the maps call free are cut as
// before.
TEST_F(DiskEngineTest, PageCountsBelowPagesInUseAreRefusedUnchanged) {
  auto pm = create("count.db");
  TKVTPageArray pages;
  pm->DirectAddPages(pages, 20, true);  // 3..22
  pm->DirectRemovePages(pages, 2);      // 22, 21: the count shrinks to 21
  ASSERT_EQ(pm->GetTotalPageCount(), 21);
  pm->CloseDatabase();
  auto bytes = test::read_file(dir_.file("count.db"));
  ASSERT_EQ(bytes.size(), 333u + 21 * 4096);
  auto with_count = [&](std::int32_t total, std::size_t pages_kept) {
    std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
    b.resize(static_cast<std::size_t>(test::kPlainFirstPageOffset) + pages_kept * 4096);
    test::edit_fsm_header(b, [&](TKVTFSMHeader& h) { h.TotalPageCount = total; });
    return b;
  };
  const auto undercounted = with_count(18, 21);  // pages 18-20 in use
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "read-write");
    test::write_file(dir_.file("count.db"), undercounted);
    EXPECT_EQ(native_code([&] { open("count.db", read_only); }), kErrPageCountBelowUsedPage);
    EXPECT_EQ(test::read_file(dir_.file("count.db")), undercounted);
  }
  // Pages 21 and 22 were freed: the file keeps them until an open cuts it.
  test::write_file(dir_.file("count.db"), with_count(21, 23));
  open("count.db", false).reset();
  EXPECT_EQ(test::read_file(dir_.file("count.db")).size(), 333u + 21 * 4096);
}

}  // namespace
}  // namespace KVTDiskEngine_test
}  // namespace kvt
