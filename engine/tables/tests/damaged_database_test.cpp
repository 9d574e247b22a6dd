// Damaged and truncated disk databases through sessions and cursors. A copy
// of a database cut short is refused when the first session connects, read
// only or read-write, and the file is left byte for byte as it was. A
// damaged row page ends a scan (physical or index order) with its engine
// error, not early and silently as if the table had no more rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/held_page.h"
#include "engine/storage/tests/storage_test_util.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace damaged_database_test {
namespace {

constexpr std::int64_t kRows = 1000;

class DamagedDatabaseTest : public ::testing::Test {
 protected:
  // Table T: ID autoincrement, N indexed (IX_N), NAME; kRows rows over
  // several row pages, N descending so that index order is not physical
  // order. The database is closed afterwards.
  void SetUp() override {
    folder_.session()->CreateDatabase();
    auto s = folder_.connected_session();
    {
      auto c = s->CreateCursor(u"T", false);
      TKVTFieldDefs f;
      TKVTIndexDefs ix;
      TKVTConstraintDefs cons;
      test::add_field(f, u"ID", aftAutoIncInteger)->FAutoincIncrement = 1;
      test::add_field(f, u"N", aftInteger);
      test::add_field(f, u"NAME", aftString, 20);
      test::add_index(ix, u"IX_N", u"N");
      c->CreateTable(f, ix, cons);
    }
    auto c = open(*s);
    s->StartTransaction();  // one commit for all rows
    for (std::int64_t i = 0; i < kRows; ++i) {
      c->InternalInitRecord(c->FCurrentRecordBuffer, true);
      test::set_int64(*c, 1, kRows - i);
      TKVTVariant name;
      name.SetAsWideString(u"flight " + utf8_to_utf16(std::to_string(i)));
      c->SetFieldValue(name, 2, false);
      c->InternalPost(true);
      ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
    }
    s->Commit(false);
  }

  std::unique_ptr<TKVTLocalCursor> open(TKVTLocalSession& s, std::u16string_view index = {}) {
    return cursors_.open(s, u"T", index);
  }

  // A scan from the start in the cursor's order: the rows read before it
  // ended, and the native code of the error that ended it (0: grrEOF, -1:
  // another answer).
  struct Scan {
    std::int64_t rows = 0;
    std::int32_t error = 0;
  };
  static Scan scan(TKVTLocalCursor& c) {
    Scan r;
    c.InternalFirst();
    try {
      for (;;) {
        const TKVTGetRecordResult got = c.GetRecordBuffer(grmNext);
        if (got == grrEOF) return r;
        if (got != grrOK) {
          r.error = -1;
          return r;
        }
        ++r.rows;
      }
    } catch (const EKVTException& e) {
      r.error = e.NativeError();
    }
    return r;
  }

  const std::string& file() const { return folder_.file(); }

  test::DiskDatabaseFolder folder_{"damaged", "flights.db"};
  test::CursorBuffers cursors_;
};

// Cuts at page boundaries and inside pages, through a read-only and a
// read-write session: the connect fails with the engine's error for a file
// that lacks pages in use, no database stays open, and the file keeps its
// bytes (a read-write open used to extend it with zero pages and then read
// fewer rows without a word).
TEST_F(DamagedDatabaseTest, TruncatedCopiesAreRefusedAtConnectAndLeftAlone) {
  const std::vector<std::uint8_t> good = test::read_file(file());
  std::int64_t first_page = 0, page_size = 0;
  {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool ro = true;
    pm.OpenDatabase(file(), {}, ro, false, true);
    first_page = pm.OffsetToFirstPage();
    page_size = pm.PageSize();
    ASSERT_EQ(static_cast<std::int64_t>(good.size()),
              first_page + pm.GetTotalPageCount() * page_size);
  }
  const std::int64_t pages = (static_cast<std::int64_t>(good.size()) - first_page) / page_size;
  struct Case {
    const char* what;
    std::int64_t size;
  } cases[] = {
      {"last page missing", first_page + (pages - 1) * page_size},
      {"cut inside the last page", first_page + (pages - 1) * page_size + 1000},
      {"half the pages", first_page + pages / 2 * page_size},
      {"cut inside a middle page", first_page + pages / 2 * page_size + 21},
      {"system pages only", first_page + 7 * page_size},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + c.size);
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (read_only ? ", read-only" : ", read-write"));
      test::write_file(file(), cut);
      auto s = folder_.session();
      s->FReadOnly = read_only;
      EXPECT_EQ(test::native_code([&] { s->SetConnected(true); }), kErrFileLacksUsedPage);
      EXPECT_EQ(FindDatabaseData(false, false, file(), {}), nullptr);
      EXPECT_EQ(test::read_file(file()), cut);
    }
  }
  // The whole file opens and reads every row.
  test::write_file(file(), good);
  auto s = folder_.connected_session();
  auto c = open(*s);
  EXPECT_EQ(scan(*c).rows, kRows);
  EXPECT_EQ(scan(*c).error, 0);
}

// One bit of the database header or of the page count flipped: the header
// fields the page offsets derive from (ReservedSize at 22-25, the record
// sizes at 294-296) and the low bytes of TotalPageCount at 298-299 (bits
// that raise it past the file's end). A read-write connect is refused and
// leaves the file's bytes and length as they were (an open used to resize
// the file to the shifted or raised page count first, so that with the bit
// put back the file no longer opened); the good file opens after all of
// them.
TEST_F(DamagedDatabaseTest, AFlippedHeaderBitIsRefusedWithoutChangingTheFile) {
  const std::vector<std::uint8_t> good = test::read_file(file());
  struct Case {
    std::size_t byte;
    std::uint8_t bits;  // the bits to flip, one by one
    std::vector<std::int32_t> codes;  // the codes that may refuse it; empty: any
  };
  const std::vector<std::int32_t> count_codes = {kErrPageCountBelowUsedPage,
                                                  kErrFileLacksUsedPage};
  const std::vector<Case> cases = {
      {22, 0xFF, {}},  {23, 0xFF, {}},  {24, 0xFF, {}},  {25, 0xFF, {}},
      {294, 0xFF, {}}, {295, 0xFF, {}}, {296, 0xFF, {}},
      {298, static_cast<std::uint8_t>(~good[298]), count_codes},
      {299, static_cast<std::uint8_t>(~good[299]), count_codes},
  };
  int tried = 0;
  for (const Case& c : cases) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((c.bits >> bit & 1) == 0) continue;
      SCOPED_TRACE("byte " + std::to_string(c.byte) + " bit " + std::to_string(bit));
      std::vector<std::uint8_t> damaged = good;
      damaged[c.byte] ^= static_cast<std::uint8_t>(1u << bit);
      test::write_file(file(), damaged);
      auto s = folder_.session();
      const std::int32_t code = test::native_code([&] { s->SetConnected(true); });
      EXPECT_NE(code, 0);
      if (!c.codes.empty()) {
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end()) << code;
      }
      EXPECT_EQ(FindDatabaseData(false, false, file(), {}), nullptr);
      ASSERT_EQ(test::read_file(file()), damaged);
      ++tried;
    }
  }
  EXPECT_GT(tried, 60);
  test::write_file(file(), good);
  auto s = folder_.connected_session();
  auto c = open(*s);
  EXPECT_EQ(scan(*c).rows, kRows);
}

// One row page of the table damaged in the file, at offsets from the page
// format: the slot bitmap at the start of the page data, the page type in
// the page header; or the header of the table's page map (its table-PFS
// page). A scan in physical order reads the rows before that page and then
// raises; so does a scan in index order, which reaches the page's rows
// through the index.
TEST_F(DamagedDatabaseTest, ADamagedRowPageRaisesThroughTheCursor) {
  // The row page of the 600th row in physical order (not the first page).
  std::int32_t page_no = -1, map_page_no = -1;
  std::int32_t bitmap_size = 0;
  std::int64_t rows_before = 0;
  {
    auto s = folder_.connected_session();
    auto c = open(*s);
    c->InternalFirst();
    for (int i = 0; i < 600; ++i) ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    page_no = c->CurrentRecordID.PageNo;
    auto* rows = dynamic_cast<TKVTDiskRecordManager*>(c->FTableData->RecordManager());
    ASSERT_NE(rows, nullptr);
    bitmap_size = rows->SlotBitmapSize();
    map_page_no = rows->TablePageMapsManager().TablePFSPageMapItems().at(0).PageNo;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK && c->CurrentRecordID.PageNo != page_no) {
      ++rows_before;
    }
    ASSERT_GT(rows_before, 0);
  }
  std::int64_t page_at = 0, map_page_at = 0;
  {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool ro = true;
    pm.OpenDatabase(file(), {}, ro, false, true);
    page_at = pm.GetPageOffset(page_no);
    map_page_at = pm.GetPageOffset(map_page_no);
  }
  const std::vector<std::uint8_t> good = test::read_file(file());
  struct Case {
    const char* what;
    std::int64_t page;   // file offset of the damaged page
    std::size_t offset;  // in the page
    std::vector<std::uint8_t> bytes;
    std::int32_t physical;  // error of a scan in physical order
    std::int64_t rows;      // rows it reads first
    std::int32_t indexed;   // error of a scan in index order
  } cases[] = {
      {"every slot marked free", page_at, kDiskPageHeaderSize,
       std::vector<std::uint8_t>(static_cast<std::size_t>(bitmap_size), 0xFF),
       kErrLoadRecordWithValues, rows_before, kErrIndexEntryWithoutRow},
      {"page type of a value page", page_at, page_header::kPageTypeOffset,
       {PageTypeIDTableDataSmall, 0}, kErrTablePageInvalidType, rows_before,
       kErrTablePageInvalidType},
      {"page header zeroed", page_at, 0, std::vector<std::uint8_t>(page_header::kSize, 0),
       kErrTablePageInvalidType, rows_before, kErrTablePageInvalidType},
      {"table page map zeroed", map_page_at, 0, std::vector<std::uint8_t>(page_header::kSize, 0),
       kErrTablePageInvalidType, 0, kErrTablePageInvalidType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(),
              bytes.begin() + c.page + static_cast<std::ptrdiff_t>(c.offset));
    test::write_file(file(), bytes);
    auto s = folder_.session();
    s->FReadOnly = true;
    s->SetConnected(true);
    auto physical = open(*s);
    const Scan p = scan(*physical);
    EXPECT_EQ(p.error, c.physical);
    EXPECT_EQ(p.rows, c.rows);
    auto by_n = open(*s, u"IX_N");
    const Scan i = scan(*by_n);
    EXPECT_EQ(i.error, c.indexed);
    EXPECT_LT(i.rows, kRows);
  }
}

}  // namespace
}  // namespace damaged_database_test
}  // namespace kvt
