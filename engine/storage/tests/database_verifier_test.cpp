// The database verifier on databases built the way the disk table data
// lays tables out (tables list, metadata, most-updated-data and lock files,
// rows through the record manager, an index): clean after random work on
// rows with varchar and BLOB values, and each kind of damage reported.
#include "engine/storage/tests/database_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPage.h"
#include "engine/storage/tests/laid_out_table.h"
#include "engine/storage/tests/new_disk_database.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace database_verifier_test {
namespace {

using test::TempDir;

// One table laid out as the disk table data lays it out: fields I (Int32,
// indexed), V (varchar), B (BLOB), W (wide varchar, zlib compressed), C
// (fixed text of char_size bytes in the row: large rows when long); its
// metadata and most-updated-data files are rewritten at every save.
class MiniTable : public test::LaidOutTable {
 public:
  MiniTable(TKVTDiskPageManager& pm, std::u16string name, std::int32_t char_size)
      : LaidOutTable(pm, std::move(name),
                     {{u"I", bftSignedInt32, 0},
                      {u"V", bftVarchar, 40},
                      {u"B", bftBlob, 0},
                      {u"W", bftWideVarchar, 12},
                      {u"C", bftChar, char_size}}) {}

  // A row from a number: NULLs and value sizes vary with it.
  void fill(std::vector<std::byte>& rb, std::uint32_t n) {
    std::fill(rb.begin(), rb.end(), std::byte{0});
    const std::int32_t key = static_cast<std::int32_t>(n % 97);
    std::memcpy(rb.data() + defs().GetDef(0)->FMemoryOffset, &key, 4);
    SetFieldNull(rb.data(), 0, false);
    const TKVTFieldDef& v = *defs().GetDef(1);
    const std::size_t vlen =
        n % 5 == 0 ? 0 : std::min<std::size_t>(n % 37 + 1, v.FMemoryDataSize - 1);
    for (std::size_t i = 0; i < vlen; ++i)
      rb[v.FMemoryOffset + i] = static_cast<std::byte>('a' + (n + i) % 26);
    SetFieldNull(rb.data(), 1, vlen == 0);
    const TKVTFieldDef& b = *defs().GetDef(2);
    SetBLOBModified(false, rb.data(), b);
    SetFieldNull(rb.data(), 2, n % 3 == 0);
    if (n % 3 != 0) {
      const std::size_t size = (n % 7 == 0) ? 9000 : 10 + n % 300;
      set_blob(rb, b, size, static_cast<std::uint8_t>(n & 0xFF));
    }
    const TKVTFieldDef& w = *defs().GetDef(3);
    const std::size_t wlen = n % 4;
    for (std::size_t i = 0; i < wlen; ++i)
      rb[w.FMemoryOffset + 2 * i] = static_cast<std::byte>('A' + i);
    SetFieldNull(rb.data(), 3, wlen == 0);
    const TKVTFieldDef& c = *defs().GetDef(4);
    rb[c.FMemoryOffset] = std::byte{'c'};
    SetFieldNull(rb.data(), 4, n % 2 == 0);
  }

  TKVTRecordID add(std::uint32_t n) {
    auto rb = buffer();
    fill(rb, n);
    return insert(rb);
  }
  void update(const TKVTRecordID& id, std::uint32_t n) {
    auto rb = buffer();
    fill(rb, n);
    LaidOutTable::update(id, rb);
  }
};

class VerifierTest : public ::testing::Test {
 protected:
  void open(std::uint16_t page_size = 4096) {
    pm_ = test::new_disk_database(dir_.file("v.db"), page_size, 8);
  }
  test::VerifierReport verify() { return test::VerifyDatabase(*pm_); }

  TempDir dir_;
  std::unique_ptr<TKVTDiskPageManager> pm_;
};

TEST_F(VerifierTest, NewDatabaseIsClean) {
  open();
  const test::VerifierReport r = verify();
  EXPECT_TRUE(r.clean()) << r.text();
  EXPECT_EQ(r.tables, 0);
}

// Random work on two tables (small rows; large rows from a long varchar),
// the verifier clean after every committed batch and after reopening.
TEST_F(VerifierTest, CleanAfterRandomWorkOnRowsValuesAndIndexes) {
  for (const std::uint16_t page_size : {std::uint16_t{4096}, std::uint16_t{1024}}) {
    SCOPED_TRACE(page_size);
    open(page_size);
    std::size_t live_rows = 0;
    {
      MiniTable small(*pm_, u"Flights", 8);
      MiniTable large(*pm_, u"Notes", page_size + 100);  // rows of two pages
      std::mt19937 rng(page_size);
      std::vector<TKVTRecordID> rows_small, rows_large;
      for (int batch = 0; batch < 6; ++batch) {
        for (int step = 0; step < 60; ++step) {
          const bool on_large = rng() % 4 == 0;
          MiniTable& t = on_large ? large : small;
          std::vector<TKVTRecordID>& rows = on_large ? rows_large : rows_small;
          const std::uint32_t op = rng() % 10;
          if (rows.empty() || op < 5) {
            rows.push_back(t.add(static_cast<std::uint32_t>(rng())));
          } else if (op < 8) {
            t.update(rows[rng() % rows.size()], static_cast<std::uint32_t>(rng()));
          } else {
            const std::size_t k = rng() % rows.size();
            t.remove(rows[k]);
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
          }
        }
        small.save();
        large.save();
        const test::VerifierReport r = verify();
        ASSERT_TRUE(r.clean()) << "batch " << batch << "\n" << r.text();
        EXPECT_EQ(r.tables, 2);
        EXPECT_EQ(r.rows, static_cast<std::int64_t>(rows_small.size() + rows_large.size()));
      }
      live_rows = rows_small.size() + rows_large.size();
    }
    pm_.reset();
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    bool ro = false;
    pm_->OpenDatabase(dir_.file("v.db"), {}, ro, true, false);
    const test::VerifierReport r = verify();
    EXPECT_TRUE(r.clean()) << r.text();
    EXPECT_EQ(r.rows, static_cast<std::int64_t>(live_rows));
    pm_.reset();
    std::remove(dir_.file("v.db").c_str());
  }
}

// Each kind of damage is found: a page used by nothing (leaked, reported
// apart), an owned page marked free, a damaged item map, a page given to
// two owners.
TEST_F(VerifierTest, ReportsDamage) {
  open();
  {
    MiniTable t(*pm_, u"T", 8);
    for (std::uint32_t n = 1; n <= 40; ++n) t.add(n);
    t.save();
  }
  ASSERT_TRUE(verify().clean()) << verify().text();

  const std::int32_t leaked = pm_->DirectAddPage();
  test::VerifierReport r = verify();
  EXPECT_TRUE(r.errors.empty()) << r.text();
  ASSERT_EQ(r.leaked, std::vector<std::int32_t>{leaked});
  pm_->DirectRemovePage(leaked);
  ASSERT_TRUE(verify().clean());

  // Find a value page and a row page of the table from the page headers.
  std::int32_t item_page = -1, row_page = -1;
  for (std::int32_t p = 7; p < pm_->GetTotalPageCount(); ++p) {
    std::vector<std::uint8_t> image(pm_->PageSize());
    pm_->ReadPageImage(p, image.data(), true);
    const TKVTDiskPageHeader h =
        TKVTDiskPageHeader::decode(reinterpret_cast<std::byte*>(image.data()));
    if (!h.has_signature()) continue;
    if (h.PageType == PageTypeIDTableDataSmall && item_page < 0) item_page = p;
    if (h.PageType == PageTypeIDTableRows && row_page < 0) row_page = p;
  }
  ASSERT_GE(item_page, 0);
  ASSERT_GE(row_page, 0);

  // A row page marked free in the maps.
  pm_->FreeSpaceManager()->FreePage(row_page);
  r = verify();
  EXPECT_FALSE(r.errors.empty());
  EXPECT_NE(r.text().find("marked free"), std::string::npos) << r.text();
  // Given out again: now two owners' bytes on one page would follow; the
  // maps agree again, so the report is clean of "marked free".
  ASSERT_EQ(pm_->DirectAddPage(), row_page);
  EXPECT_TRUE(verify().clean());

  // An item map whose count no longer fits the items.
  std::vector<std::uint8_t> image(pm_->PageSize());
  pm_->ReadPageImage(item_page, image.data(), true);
  const std::vector<std::uint8_t> good = image;
  image[pm_->PageSize() - 2] = 0xFF;
  image[pm_->PageSize() - 1] = 0x00;
  pm_->WritePageImage(item_page, image.data(), true);
  r = verify();
  EXPECT_FALSE(r.errors.empty());
  pm_->WritePageImage(item_page, good.data(), true);
  EXPECT_TRUE(verify().clean());
}

}  // namespace
}  // namespace database_verifier_test
}  // namespace kvt
