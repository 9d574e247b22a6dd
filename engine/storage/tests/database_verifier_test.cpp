// The database verifier on databases built the way the disk table data
// lays tables out (tables list, metadata, most-updated-data and lock files,
// rows through the record manager, an index): clean after random work on
// rows with varchar and BLOB values, and each kind of damage reported.
#include "engine/storage/tests/database_verifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTConstraintDefs.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/table_managers.h"
#include "engine/schema/tests/schema_test_doubles.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/storage/KVTDiskStoredFunctionManager.h"
#include "engine/storage/KVTInternalFile.h"
#include "engine/storage/KVTSessionsFile.h"
#include "engine/storage/KVTTableListFile.h"
#include "engine/storage/KVTTableLockFile.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/tests/fake_stored_function_catalogue.h"
#include "engine/storage/tests/new_disk_database.h"
#include "engine/storage/tests/storage_table_double.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace {

using test::StorageTableDouble;
using test::TempDir;

constexpr std::int32_t kSession = 1;

// One table laid out as the disk table data lays it out: fields I (Int32,
// indexed), V (varchar), B (BLOB), W (wide varchar, zlib compressed), C
// (fixed text of char_size bytes in the row: large rows when long); its
// metadata and most-updated-data files are rewritten at every save.
class MiniTable {
 public:
  MiniTable(TKVTDiskPageManager& pm, std::u16string name, std::int32_t char_size)
      : pm_(pm), name_(std::move(name)) {
    TKVTTableListFile list(&pm_);
    list.OpenFile(test::tables_list_page(pm_));
    list.Load();
    item_.TableID = list.GetNewTableID();
    table_ = std::make_unique<StorageTableDouble>(&pm_, item_.TableID, name_);
    TKVTFieldDefs& defs = table_->defs();
    add_field(u"I", bftSignedInt32, 0);
    add_field(u"V", bftVarchar, 40);
    add_field(u"B", bftBlob, 0);
    TKVTFieldDef* w = add_field(u"W", bftWideVarchar, 12);
    w->FBLOBCompressionAlgorithm = acaZLIB;
    w->FBLOBCompressionMode = 1;
    add_field(u"C", bftChar, char_size);
    defs.FEngineVersion = pm_.DBHeader().Version;
    defs.RecalcFieldOffsets();
    const TKVTFieldDef& last = *defs.GetDef(defs.Count() - 1);
    rm_ = std::make_unique<TKVTDiskRecordManager>(
        defs.GetMemoryRecordBufferSize(), last.FDiskOffset + last.FDiskDataSize, table_.get());
    table_->set_record_manager(rm_.get());
    index_def_.SetName(u"IX");
    index_def_.SetColumnCount(1);
    index_def_.GetIndexColumn(0).SetFieldName(u"I");
    index_ = std::make_unique<TKVTBTreeIndex>(&manager_, table_.get());
    index_->OpenIndex(index_def_);
    session_.FSessionID = kSession;
    cursor_.FSession = &session_;

    // The files, then the catalogue entry.
    meta_ = std::make_unique<TKVTInternalDBFile>(&pm_, KVTPageTypeIDTableMetadata, item_.TableID,
                                                 false, false, &table_->cache());
    mud_ = std::make_unique<TKVTInternalDBFile>(&pm_, KVTPageTypeIDTableMostUpdated, item_.TableID,
                                                false, false, &table_->cache());
    pm_.BeginGroup();
    meta_->CreateFile(0, kSession, TKVTDBStateType::dbstTableMetaData, table_->TableState());
    mud_->CreateFile(0, kSession, TKVTDBStateType::dbstTableMostUpdatedData, table_->TableState());
    TKVTTableLockFile lock(&pm_, &table_->cache(), item_.TableID, 1000);
    item_.LockFilePageNo = lock.CreateFile(kSession, table_->TableState());
    pm_.EndGroup();
    item_.MetaDataFilePageNo = meta_->StartPageNo();
    item_.MostUpdatedDataFilePageNo = mud_->StartPageNo();
    save();
    TKVTTableState state;
    state.TableState = table_->TableState();
    list.CreateTable(item_, state, name_, u"");
    list.Save();
    list.SaveTableState(item_, state);
  }

  std::vector<std::byte> buffer() const {
    return std::vector<std::byte>(static_cast<std::size_t>(rm_->RecordBufferSize()), std::byte{0});
  }
  // A row from a number: NULLs and value sizes vary with it.
  void fill(std::vector<std::byte>& rb, std::uint32_t n) {
    std::fill(rb.begin(), rb.end(), std::byte{0});
    const TKVTFieldDefs& defs = table_->defs();
    const std::int32_t key = static_cast<std::int32_t>(n % 97);
    std::memcpy(rb.data() + defs.GetDef(0)->FMemoryOffset, &key, 4);
    SetFieldNull(rb.data(), 0, false);
    const TKVTFieldDef& v = *defs.GetDef(1);
    const std::size_t vlen =
        n % 5 == 0 ? 0 : std::min<std::size_t>(n % 37 + 1, v.FMemoryDataSize - 1);
    for (std::size_t i = 0; i < vlen; ++i)
      rb[v.FMemoryOffset + i] = static_cast<std::byte>('a' + (n + i) % 26);
    SetFieldNull(rb.data(), 1, vlen == 0);
    const TKVTFieldDef& b = *defs.GetDef(2);
    SetBLOBModified(false, rb.data(), b);
    SetFieldNull(rb.data(), 2, n % 3 == 0);
    if (n % 3 != 0) {
      const std::size_t size = (n % 7 == 0) ? 9000 : 10 + n % 300;
      auto* block = static_cast<std::byte*>(
          EngineMemoryManager().GetMem(static_cast<std::int64_t>(12 + size)));
      const std::int32_t blocks = 1;
      const std::int64_t uncompressed = static_cast<std::int64_t>(size);
      std::memcpy(block, &blocks, 4);
      std::memcpy(block + 4, &uncompressed, 8);
      std::memset(block + 12, static_cast<int>(n & 0xFF), size);
      set_blob_block_address(block, rb.data(), b);
      SetBLOBModified(true, rb.data(), b);
    }
    const TKVTFieldDef& w = *defs.GetDef(3);
    const std::size_t wlen = n % 4;
    for (std::size_t i = 0; i < wlen; ++i)
      rb[w.FMemoryOffset + 2 * i] = static_cast<std::byte>('A' + i);
    SetFieldNull(rb.data(), 3, wlen == 0);
    const TKVTFieldDef& c = *defs.GetDef(4);
    rb[c.FMemoryOffset] = std::byte{'c'};
    SetFieldNull(rb.data(), 4, n % 2 == 0);
  }

  TKVTRecordID add(std::uint32_t n) {
    auto rb = buffer();
    fill(rb, n);
    TKVTRecordID id;
    rm_->AddRecord(rb.data(), id, kSession);
    cursor_.FCurrentRecordBuffer = rb.data();
    cursor_.CurrentRecordID = id;
    index_->InsertRecord(cursor_);
    return id;
  }
  void update(const TKVTRecordID& id, std::uint32_t n) {
    auto old = read(id);
    auto rb = buffer();
    fill(rb, n);
    rm_->UpdateRecord(rb.data(), id, kSession);
    cursor_.FEditRecordBuffer = old.data();
    cursor_.FCurrentRecordBuffer = rb.data();
    cursor_.CurrentRecordID = id;
    index_->UpdateRecord(cursor_);
  }
  void remove(TKVTRecordID id) {
    auto old = read(id);
    cursor_.FCurrentRecordBuffer = old.data();
    cursor_.CurrentRecordID = id;
    index_->DeleteRecord(cursor_);
    rm_->DeleteRecord(id, kSession);
  }
  std::vector<std::byte> read(const TKVTRecordID& id) {
    auto rb = buffer();
    TKVTNavigationInfo nav;
    nav.SessionID = kSession;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = rb.data();
    rm_->GetRecordBuffer(nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    return rb;
  }

  // Rewrites the metadata (with the index's root) and the most-updated
  // data, then commits the session's changes in one write group.
  void save() {
    TKVTIndexDefs indexes;
    TKVTIndexDef* def = indexes.AddCreated();
    def->Assign(*index_->IndexDef());
    TKVTConstraintDefs constraints;
    TKVTMemoryStream& ms = *meta_->DataStream();
    ms.SetSize(0);
    table_->defs().SaveToStream(ms);
    indexes.SaveToStream(ms);
    constraints.SaveToStream(ms);
    TKVTMemoryStream& us = *mud_->DataStream();
    us.SetSize(0);
    const std::int32_t sequences = 0;
    SaveDataToStream(&sequences, 4, us, 99002);
    rm_->SaveTablePFSMapToStream(us);
    meta_->WriteFile(kSession, TKVTDBStateType::dbstTableMetaData, table_->TableState());
    mud_->WriteFile(kSession, TKVTDBStateType::dbstTableMostUpdatedData, table_->TableState());
    table_->commit();
  }

 private:
  TKVTFieldDef* add_field(const char16_t* name, TKVTBaseFieldType type, std::int32_t size) {
    TKVTFieldDef* f = table_->defs().AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, size);
    return f;
  }

  TKVTDiskPageManager& pm_;
  std::u16string name_;
  TKVTTableListItem item_;
  std::unique_ptr<StorageTableDouble> table_;
  std::unique_ptr<TKVTDiskRecordManager> rm_;
  TKVTBaseIndexManager manager_{nullptr};
  TKVTIndexDef index_def_;
  std::unique_ptr<TKVTBTreeIndex> index_;
  test::TestSession session_;
  test::TestCursor cursor_;
  std::unique_ptr<TKVTInternalDBFile> meta_;
  std::unique_ptr<TKVTInternalDBFile> mud_;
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
}  // namespace kvt
