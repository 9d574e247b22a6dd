#include "engine/storage/KVTDiskRecordManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/unread_slots.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/held_page.h"
#include "engine/storage/tests/storage_table_double.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace KVTDiskRecordManager_test {
namespace {

using test::native_code;
using test::StorageTableDouble;
using test::TempDir;

constexpr std::int32_t kSid = 1;

struct FieldSpec {
  TKVTAdvancedFieldType type;
  std::int32_t size;
  TKVTCompressionAlgorithm compression = acaNone;
  std::uint8_t mode = 0;
};

// A value of one field in the model: nullopt is NULL. Texts are the
// characters (one byte each, widened for wide fields); BLOBs are
// NumBlocks, UncompressedSize and the stored bytes.
struct Value {
  std::string bytes;
  std::int32_t blocks = 0;
  std::int64_t uncompressed = 0;
  bool operator==(const Value&) const = default;
};
using Row = std::vector<std::optional<Value>>;

// A disk database, one table (id 1) with the given fields, its record
// manager, and verbs to build and read record buffers.
class RecordManagerTest : public ::testing::Test {
 protected:
  void open(std::uint16_t page_size, const std::vector<FieldSpec>& fields) {
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    pm_->CreateAndOpenDatabase(dir_.file("rows" + std::to_string(++opened_) + ".db"), {}, 2,
                               page_size, 8, true);
    table_ = std::make_unique<StorageTableDouble>(pm_.get(), 1, u"Models");
    set_fields(fields);
  }
  // New definitions over the same rows: the page map goes over to the new
  // record manager, as a table reloads it with its definitions.
  void set_fields(const std::vector<FieldSpec>& fields) {
    TKVTMemoryStream map;
    if (rm_) {
      rm_->SaveTablePFSMapToStream(map);
      map.SetPosition(0);
    }
    rm_.reset();
    TKVTFieldDefs& defs = table_->defs();
    defs.Clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      TKVTFieldDef* d = defs.AddCreated();
      d->SetName(u"F" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
      d->SetFieldDefDataType(fields[i].type, fields[i].size);
      d->FBLOBCompressionAlgorithm = fields[i].compression;
      d->FBLOBCompressionMode = fields[i].mode;
    }
    defs.RecalcFieldOffsets();
    const TKVTFieldDef* last = defs.GetDef(defs.Count() - 1);
    rm_ = std::make_unique<TKVTDiskRecordManager>(defs.GetMemoryRecordBufferSize(),
                                                  last->FDiskOffset + last->FDiskDataSize,
                                                  table_.get());
    table_->set_record_manager(rm_.get());
    if (map.GetSize() > 0) rm_->LoadTablePFSMapFromStream(map);
  }
  void TearDown() override {
    rm_.reset();
    table_.reset();
    pm_.reset();
  }
  const TKVTFieldDef& field(std::int32_t i) { return *table_->defs().GetDef(i); }
  std::int32_t field_count() { return table_->defs().Count(); }
  std::vector<std::byte> new_buffer() {
    return std::vector<std::byte>(static_cast<std::size_t>(rm_->RecordBufferSize()), std::byte{0});
  }

  // Puts the row's values into rb; BLOBs become modified blocks unless
  // keep_blobs says the buffer's stored ids stand.
  void fill(std::vector<std::byte>& rb, const Row& row, bool keep_blobs = false) {
    for (std::int32_t i = 0; i < field_count(); ++i) {
      const TKVTFieldDef& f = field(i);
      std::byte* slot = rb.data() + f.FMemoryOffset;
      if (IsBlobBaseFieldType(f.FBaseFieldType)) {
        if (keep_blobs) continue;
        SetFieldNull(rb.data(), i, !row[i]);
        SetBLOBModified(false, rb.data(), f);
        if (!row[i]) continue;
        const Value& v = *row[i];
        auto* block = static_cast<std::byte*>(
            EngineMemoryManager().GetMem(12 + static_cast<std::int64_t>(v.bytes.size())));
        std::memcpy(block, &v.blocks, 4);
        std::memcpy(block + 4, &v.uncompressed, 8);
        if (!v.bytes.empty()) std::memcpy(block + 12, v.bytes.data(), v.bytes.size());
        set_blob_block_address(block, rb.data(), f);
        SetBLOBModified(true, rb.data(), f);
        continue;
      }
      SetFieldNull(rb.data(), i, !row[i]);
      if (!row[i]) continue;
      const std::string& s = row[i]->bytes;
      std::memset(slot, 0, static_cast<std::size_t>(f.FMemoryDataSize));
      if (IsVarcharBaseFieldType(f.FBaseFieldType)) {
        const std::int32_t unit = text_unit_size(f.FBaseFieldType);
        for (std::size_t k = 0; k < s.size(); ++k) slot[k * unit] = static_cast<std::byte>(s[k]);
      } else {
        std::memcpy(slot, s.data(), std::min<std::size_t>(s.size(), f.FMemoryDataSize));
      }
    }
  }
  // The row a record buffer holds (BLOBs read through their items).
  Row decode(const std::vector<std::byte>& rb) {
    Row row(static_cast<std::size_t>(field_count()));
    for (std::int32_t i = 0; i < field_count(); ++i) {
      const TKVTFieldDef& f = field(i);
      if (IsFieldNull(rb.data(), i)) continue;
      const std::byte* slot = rb.data() + f.FMemoryOffset;
      Value v;
      if (IsBlobBaseFieldType(f.FBaseFieldType)) {
        EXPECT_FALSE(IsBLOBModified(rb.data(), f));
        std::int64_t size = 0;
        EngineBuffer buffer;
        TKVTDataItemHeader h;
        rm_->ReadDataItem(kSid, LoadRecordID(slot), size, buffer, h, false);
        v.bytes.assign(reinterpret_cast<const char*>(buffer.get()), static_cast<std::size_t>(size));
        v.blocks = h.NumBlocks;
        v.uncompressed = h.UncompressedSize;
      } else if (IsVarcharBaseFieldType(f.FBaseFieldType)) {
        const std::int32_t unit = text_unit_size(f.FBaseFieldType);
        for (std::int32_t k = 0; slot[k * unit] != std::byte{0}; ++k) {
          v.bytes.push_back(static_cast<char>(slot[k * unit]));
        }
      } else {
        v.bytes.assign(reinterpret_cast<const char*>(slot), static_cast<std::size_t>(f.FMemoryDataSize));
      }
      row[static_cast<std::size_t>(i)] = v;
    }
    return row;
  }
  TKVTRecordID add(const Row& row) {
    auto rb = new_buffer();
    fill(rb, row);
    TKVTRecordID id;
    EXPECT_TRUE(rm_->AddRecord(rb.data(), id, kSid));
    return id;
  }
  // A read of row id into rb, as the session's cursor asks for it.
  static TKVTNavigationInfo by_id(const TKVTRecordID& id, std::vector<std::byte>& rb) {
    TKVTNavigationInfo info;
    info.SessionID = kSid;
    info.GetRecordMode = grmCurrent;
    info.RecordID = id;
    info.RecordBuffer = rb.data();
    return info;
  }
  // A walk from the first row into rb that leaves the values Skip names
  // unread.
  static TKVTNavigationInfo from_first(std::vector<std::byte>& rb, const std::uint8_t* Skip) {
    TKVTNavigationInfo info;
    info.SessionID = kSid;
    info.RecordBuffer = rb.data();
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    info.SkipValues = Skip;
    return info;
  }
  std::vector<std::byte> read(const TKVTRecordID& id) {
    auto rb = new_buffer();
    TKVTNavigationInfo info = by_id(id, rb);
    rm_->GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    return rb;
  }
  // All record ids in physical order, walking forward or backward.
  std::vector<TKVTRecordID> walk(bool forward) {
    std::vector<TKVTRecordID> ids;
    auto rb = new_buffer();
    TKVTNavigationInfo info;
    info.SessionID = kSid;
    info.RecordBuffer = rb.data();
    info.FirstPosition = forward;
    info.LastPosition = !forward;
    info.GetRecordMode = forward ? grmNext : grmPrior;
    for (;;) {
      rm_->GetRecordBuffer(info);
      if (info.GetRecordResult != grrOK) break;
      ids.push_back(info.RecordID);
    }
    EXPECT_EQ(info.GetRecordResult, forward ? grrEOF : grrBOF);
    if (!forward) std::reverse(ids.begin(), ids.end());
    return ids;
  }
  // A page in the session's change set, to look at or damage.
  HeldPage page(std::int32_t no, TKVTDBStateType st) {
    return HeldPage(table_.get(),
                    table_->GetPage(kSid, no, st, table_->TableState(), true, true, false));
  }
  // The value address field i of a stored row holds.
  TKVTRecordID stored_id(const TKVTRecordID& row, std::int32_t i) {
    HeldPage p = page(row.PageNo, TKVTDBStateType::dbstRow);
    const std::int64_t at = rm_->SlotBitmapSize() +
                            std::int64_t{row.PageItemNo} * rm_->DiskRecordBufferSize() +
                            field(i).FDiskOffset;
    return LoadRecordID(p.data() + at);
  }
  // A fresh table whose three texts "one", "two", "three" share one value
  // page; their value addresses in order.
  std::vector<TKVTRecordID> three_items_on_one_page() {
    open(4096, {{aftString, 20}});
    std::vector<TKVTRecordID> items;
    for (const char* t : {"one", "two", "three"}) items.push_back(stored_id(add({Value{std::string(t)}}), 0));
    EXPECT_EQ(items[0].PageNo, items[2].PageNo);
    return items;
  }
  // Damages entry Entry of value page PageNo's item map: its size when Size
  // is not 0, else its id.
  void damage_map_entry(std::int32_t PageNo, std::int32_t Entry, std::uint16_t Id, std::uint16_t Size) {
    HeldPage p = page(PageNo, TKVTDBStateType::dbstVarchar);
    const std::byte* n = p.data() + rm_->PageDataSize() - 2;  // the entry count
    const std::int32_t count = std::to_integer<int>(n[0]) | std::to_integer<int>(n[1]) << 8;
    std::byte* e = p.data() + rm_->PageDataSize() - 2 - 4 * (count - Entry);
    if (Size != 0) {
      e[2] = static_cast<std::byte>(Size & 0xFF);
      e[3] = static_cast<std::byte>(Size >> 8);
    } else {
      e[0] = static_cast<std::byte>(Id);
    }
  }
  // The error code a read of the item at Id raises (0 when none).
  std::int32_t item_read_code(const TKVTRecordID& Id) {
    std::int64_t size = 0;
    EngineBuffer b;
    TKVTDataItemHeader h;
    return native_code([&] { rm_->ReadDataItem(kSid, Id, size, b, h, true); });
  }

  TempDir dir_;
  int opened_ = 0;
  std::unique_ptr<TKVTDiskPageManager> pm_;
  std::unique_ptr<StorageTableDouble> table_;
  std::unique_ptr<TKVTDiskRecordManager> rm_;
};

std::uint16_t u16_at(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    (std::to_integer<unsigned>(p[1]) << 8));
}
std::int64_t i64_at(const std::byte* p) {
  std::int64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}
void put_i64(std::byte* p, std::int64_t v) { std::memcpy(p, &v, 8); }
void put_i32(std::byte* p, std::int32_t v) { std::memcpy(p, &v, 4); }

Value text(std::string s) { return Value{std::move(s)}; }
Value blob(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Value v;
  v.bytes.resize(n);
  for (auto& c : v.bytes) c = static_cast<char>(rng());
  v.blocks = static_cast<std::int32_t>(1 + n / 1000);
  v.uncompressed = static_cast<std::int64_t>(n) * 3;
  return v;
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST_F(RecordManagerTest, RowGeometryAndFullPageBitmap) {
  open(4096, {{aftAutoInc, 0}, {aftString, 100}, {aftString, 1000}, {aftString, 1000},
              {aftString, 1000}});
  EXPECT_EQ(rm_->DiskRecordBufferSize(), 29);
  EXPECT_EQ(rm_->RecordsPerPage(), 139);
  EXPECT_EQ(rm_->SlotBitmapSize(), 18);
  EXPECT_FALSE(rm_->LargeRows());
  EXPECT_EQ(rm_->GetBitmapRecNoByRecordID({5, 3}), (5 << 8) | 3);
  EXPECT_EQ(rm_->GetRecordIDByBitmapRecNo((5 << 8) | 3), (TKVTRecordID{5, 3}));

  Row row(5);
  TKVTRecordID first;
  for (int i = 0; i < 139; ++i) {
    row[0] = text(std::string("\0\0\0\0", 4));
    std::memcpy(row[0]->bytes.data(), &i, 4);
    const TKVTRecordID id = add(row);
    if (i == 0) first = id;
    EXPECT_EQ(id.PageNo, first.PageNo);
    EXPECT_EQ(id.PageItemNo, i);
  }
  {
    HeldPage p = page(first.PageNo, TKVTDBStateType::dbstRow);
    EXPECT_EQ(table_page_header(p.get()).PageType, PageTypeIDTableRows);
    EXPECT_EQ(table_page_header(p.get()).ObjectID, 1);
    for (int b = 0; b < 17; ++b) EXPECT_EQ(p.data()[b], std::byte{0}) << b;
    EXPECT_EQ(p.data()[17], std::byte{0xF8});
  }
  EXPECT_NE(add(row).PageNo, first.PageNo);
  EXPECT_EQ(rm_->GetRecordCount(), 140);
}

TEST_F(RecordManagerTest, LargeRowThreshold) {
  struct Case {
    std::int32_t bytes;  // DiskRecordBufferSize = 1 + bytes
    bool large;
    std::int32_t per_page;
  };
  for (const Case c : {Case{2036, false, 2}, Case{2037, true, 1}}) {
    SCOPED_TRACE(c.bytes);
    open(4096, {{aftBytes, c.bytes}});
    EXPECT_EQ(rm_->LargeRows(), c.large);
    EXPECT_EQ(rm_->RecordsPerPage(), c.per_page);
    if (c.large) {
      EXPECT_EQ(rm_->GetBitmapRecNoByRecordID({9, 0}), 9 << 1);
    }
    TearDown();
  }
}

TEST_F(RecordManagerTest, VarcharItemsOnASharedPage) {
  open(4096, {{aftString, 20}, {aftWideString, 20}});
  const TKVTRecordID row = add({text("Thirteen char"), text("Thirteen char")});
  const TKVTRecordID a = stored_id(row, 0), w = stored_id(row, 1);
  ASSERT_EQ(a.PageNo, w.PageNo);
  EXPECT_EQ(a.PageItemNo, 0);
  EXPECT_EQ(w.PageItemNo, 1);
  {
    HeldPage p = page(a.PageNo, TKVTDBStateType::dbstVarchar);
    EXPECT_EQ(table_page_header(p.get()).PageType, PageTypeIDTableDataSmall);
    const std::byte* d = p.data();
    // {-1, 14, 14} + 14 bytes, then {-1, 28, 28} + 28 bytes.
    EXPECT_EQ(i64_at(d + 4), 14);
    EXPECT_EQ(i64_at(d + 12), 14);
    EXPECT_EQ(std::memcmp(d + 20, "Thirteen char", 14), 0);
    EXPECT_EQ(i64_at(d + 34 + 4), 28);
    EXPECT_EQ(i64_at(d + 34 + 12), 28);
    EXPECT_EQ(d[34 + 20 + 2], std::byte{'h'});
    // Item map at the end: {0, 34}, {1, 48}, count 2.
    const std::int32_t pds = rm_->PageDataSize();
    EXPECT_EQ(u16_at(d + pds - 2), 2);
    EXPECT_EQ(u16_at(d + pds - 10), 0);
    EXPECT_EQ(u16_at(d + pds - 8), 34);
    EXPECT_EQ(u16_at(d + pds - 6), 1);
    EXPECT_EQ(u16_at(d + pds - 4), 48);
  }
  EXPECT_EQ(rm_->TablePageMapsManager().GetPageRecordCount(kSid, a.PageNo),
            rm_->PageDataSize() - 82 - 8 - 2);
  EXPECT_EQ(decode(read(row)), (Row{text("Thirteen char"), text("Thirteen char")}));
}

TEST_F(RecordManagerTest, ItemOfPageDataSizeLessSixTakesAChain) {
  open(4096, {{aftBlob, 0}});
  const std::int32_t pds = rm_->PageDataSize();
  struct Case {
    std::size_t stored;
    std::uint16_t page_type;
  };
  for (const Case c : {Case{static_cast<std::size_t>(pds - 27), PageTypeIDTableDataSmall},
                       Case{static_cast<std::size_t>(pds - 26), PageTypeIDTableDataLarge},
                       Case{static_cast<std::size_t>(3 * pds), PageTypeIDTableDataLarge}}) {
    SCOPED_TRACE(c.stored);
    const Value v = blob(c.stored, 3);
    const TKVTRecordID row = add({v});
    const TKVTRecordID item = stored_id(row, 0);
    {
      HeldPage p = page(item.PageNo, TKVTDBStateType::dbstBLOB);
      EXPECT_EQ(table_page_header(p.get()).PageType, c.page_type);
    }
    EXPECT_EQ(decode(read(row)), Row{v});
  }
}

TEST_F(RecordManagerTest, DeletedItemIdIsReusedAfterTheLastItem) {
  open(4096, {{aftString, 30}});
  const TKVTRecordID r0 = add({text("first value")});
  const TKVTRecordID r1 = add({text("second, longer value")});
  const TKVTRecordID r2 = add({text("third")});
  const std::int32_t item_page = stored_id(r0, 0).PageNo;
  ASSERT_EQ(stored_id(r2, 0), (TKVTRecordID{item_page, 2}));
  TKVTRecordID gone = r1;
  rm_->DeleteRecord(gone, kSid);
  const TKVTRecordID r3 = add({text("fourth one")});
  EXPECT_EQ(stored_id(r3, 0), (TKVTRecordID{item_page, 1}));
  {
    HeldPage p = page(item_page, TKVTDBStateType::dbstVarchar);
    const std::byte* d = p.data();
    const std::int32_t pds = rm_->PageDataSize();
    ASSERT_EQ(u16_at(d + pds - 2), 3);
    // Map order {0, 32}, {2, 26}, {1, 31}: item 2 moved down to offset 32.
    const std::byte* map = d + pds - 2 - 12;
    EXPECT_EQ(u16_at(map + 0), 0);
    EXPECT_EQ(u16_at(map + 4), 2);
    EXPECT_EQ(u16_at(map + 8), 1);
    EXPECT_EQ(std::memcmp(d + 32 + 20, "third", 6), 0);
    EXPECT_EQ(std::memcmp(d + 32 + 26 + 20, "fourth one", 11), 0);
  }
  EXPECT_EQ(decode(read(r0)), Row{text("first value")});
  EXPECT_EQ(decode(read(r2)), Row{text("third")});
  EXPECT_EQ(decode(read(r3)), Row{text("fourth one")});
}

// Texts added one after another to the value page take the next id after
// the page's last item as the page stands, also when the items added last
// went away with a rollback or a delete in between.
TEST_F(RecordManagerTest, TextsAddedAfterARollbackOrADeleteFollowTheStoredMap) {
  open(4096, {{aftString, 30}});
  const TKVTRecordID r0 = add({text("kept one")});
  const TKVTRecordID r1 = add({text("kept two")});
  const std::int32_t item_page = stored_id(r0, 0).PageNo;
  table_->commit();
  TKVTMemoryStream saved;
  rm_->SaveTablePFSMapToStream(saved);
  add({text("rolled back")});
  add({text("rolled back too")});
  table_->rollback();
  saved.SetPosition(0);
  rm_->LoadTablePFSMapFromStream(saved);
  const TKVTRecordID r2 = add({text("after rollback")});
  EXPECT_EQ(stored_id(r2, 0), (TKVTRecordID{item_page, 2}));
  const TKVTRecordID r3 = add({text("next")});
  EXPECT_EQ(stored_id(r3, 0), (TKVTRecordID{item_page, 3}));
  TKVTRecordID gone = r1;
  rm_->DeleteRecord(gone, kSid);
  const TKVTRecordID r4 = add({text("in the gap")});
  EXPECT_EQ(stored_id(r4, 0), (TKVTRecordID{item_page, 1}));
  const TKVTRecordID r5 = add({text("last")});
  EXPECT_EQ(stored_id(r5, 0), (TKVTRecordID{item_page, 4}));
  {
    HeldPage p = page(item_page, TKVTDBStateType::dbstVarchar);
    const std::byte* d = p.data();
    const std::int32_t pds = rm_->PageDataSize();
    ASSERT_EQ(u16_at(d + pds - 2), 5);
    const std::byte* map = d + pds - 2 - 20;
    const std::uint16_t ids[] = {0, 2, 3, 1, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(u16_at(map + 4 * i), ids[i]) << "entry " << i;
  }
  const std::pair<TKVTRecordID, const char*> rows[] = {
      {r0, "kept one"}, {r2, "after rollback"}, {r3, "next"}, {r4, "in the gap"}, {r5, "last"}};
  for (const auto& [id, t] : rows) EXPECT_EQ(decode(read(id)), Row{text(t)}) << t;
  EXPECT_EQ(walk(true).size(), 5u);
}

TEST_F(RecordManagerTest, LastRowOfAPageFreesItAndEmptyTableNavigation) {
  open(4096, {{aftInteger, 0}});
  auto rb = new_buffer();
  TKVTNavigationInfo info;
  info.SessionID = kSid;
  info.RecordBuffer = rb.data();
  struct Case {
    bool first;
    TKVTGetRecordMode mode;
    TKVTGetRecordResult result;
  };
  for (const Case c : {Case{true, grmNext, grrEOF}, Case{true, grmPrior, grrBOF},
                       Case{true, grmCurrent, grrError}, Case{false, grmPrior, grrBOF},
                       Case{false, grmNext, grrEOF}}) {
    info.FirstPosition = c.first;
    info.LastPosition = !c.first;
    info.GetRecordMode = c.mode;
    rm_->GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, c.result);
  }
  TKVTRecordID id = add({text("abcd")});
  const std::int32_t no = id.PageNo;
  EXPECT_TRUE(rm_->IsRecordExists(id, kSid));
  rm_->DeleteRecord(id, kSid);
  EXPECT_FALSE(rm_->IsRecordExists(id, kSid));
  EXPECT_EQ(rm_->TablePageMapsManager().GetPageRecordCount(kSid, no), kNoTablePage);
  EXPECT_EQ(rm_->GetRecordCount(), 0);
  EXPECT_EQ(native_code([&] { rm_->DeleteRecord(id, kSid); }), 10540);
  const TKVTRecordID again = add({text("efgh")});
  HeldPage p = page(again.PageNo, TKVTDBStateType::dbstRow);
  EXPECT_EQ(p.data()[0], std::byte{0xFE});  // a fresh bitmap, slot 0 used
  for (std::int32_t b = 1; b < rm_->SlotBitmapSize(); ++b) EXPECT_EQ(p.data()[b], std::byte{0xFF});
}

TEST_F(RecordManagerTest, UpdateKeepsReplacesOrClearsBlobItems) {
  open(4096, {{aftInteger, 0}, {aftBlob, 0}});
  const Value v = blob(500, 1);
  const TKVTRecordID row = add({text("abcd"), v});
  auto rb = read(row);
  const TKVTRecordID item = LoadRecordID(rb.data() + field(1).FMemoryOffset);
  // Not modified: the item and its id stay.
  fill(rb, {text("wxyz"), v}, true);
  rm_->UpdateRecord(rb.data(), row, kSid);
  EXPECT_EQ(stored_id(row, 1), item);
  EXPECT_EQ(decode(read(row)), (Row{text("wxyz"), v}));
  // Modified: a new item replaces the old one.
  const Value w = blob(7000, 2);
  fill(rb, {text("wxyz"), w});
  rm_->UpdateRecord(rb.data(), row, kSid);
  EXPECT_EQ(decode(read(row)), (Row{text("wxyz"), w}));
  EXPECT_FALSE(IsBLOBModified(rb.data(), field(1)));  // the slot holds the new id
  EXPECT_EQ(LoadRecordID(rb.data() + field(1).FMemoryOffset), stored_id(row, 1));
  // Cleared: the item goes too (its pages come back).
  table_->commit();
  const std::int32_t used = pm_->GetTotalPageCount() - pm_->GetFreePageCount();
  rb = read(row);
  SetFieldNull(rb.data(), 1, true);
  rm_->UpdateRecord(rb.data(), row, kSid);
  table_->commit();
  EXPECT_EQ(pm_->GetTotalPageCount() - pm_->GetFreePageCount(), used - 2);
  EXPECT_EQ(decode(read(row)), (Row{text("wxyz"), std::nullopt}));
}

TEST_F(RecordManagerTest, BlobSlotMarkerAndAddress) {
  open(4096, {{aftInteger, 0}, {aftBlob, 0}});
  const TKVTFieldDef& f = field(1);
  EXPECT_EQ(f.FMemoryDataSize, 8);
  EXPECT_EQ(f.FDiskDataSize, 6);
  auto rb = new_buffer();
  std::byte* marker = rb.data() + f.FMemoryOffset + 6;
  SetBLOBModified(true, rb.data(), f);
  EXPECT_EQ(u16_at(marker), 0x0F0F);
  EXPECT_TRUE(IsBLOBModified(rb.data(), f));
  SetBLOBModified(false, rb.data(), f);
  EXPECT_EQ(u16_at(marker), 0xF0F0);
  EXPECT_FALSE(IsBLOBModified(rb.data(), f));
  int local = 0;
  set_blob_block_address(&local, rb.data(), f);
  EXPECT_EQ(blob_block_address(rb.data(), f), &local);
  EXPECT_EQ(u16_at(marker), 0xF0F0);  // the marker stays
  const auto* high = reinterpret_cast<const void*>(std::uintptr_t{1} << 48);
  EXPECT_EQ(native_code([&] { set_blob_block_address(high, rb.data(), f); }), 10594);
  EXPECT_EQ(blob_block_address(rb.data(), f), &local);
}

TEST_F(RecordManagerTest, FailedCompressionStoresNothing) {
  // bzip2 takes no mode 0: the compressor refuses.
  open(4096, {{aftString, 50, acaBZIP, 0}, {aftInteger, 0}});
  auto rb = new_buffer();
  fill(rb, {text("some text"), text("abcd")});
  TKVTRecordID id;
  EXPECT_EQ(native_code([&] { rm_->AddRecord(rb.data(), id, kSid); }), 10596);
  EXPECT_EQ(rm_->GetRecordCount(), 0);
  EXPECT_EQ(rm_->TablePageMapsManager().TablePFSPageCount(), 0);
}

// ---------------------------------------------------------------------------
// Against a model
// ---------------------------------------------------------------------------

struct ModelConfig {
  const char* name;
  std::uint16_t page_size;
  std::vector<FieldSpec> fields;
  bool rollbacks;
};

class RecordManagerModelTest : public RecordManagerTest,
                               public ::testing::WithParamInterface<ModelConfig> {};

TEST_P(RecordManagerModelTest, RandomChangesMatchTheModel) {
  const ModelConfig& cfg = GetParam();
  open(cfg.page_size, cfg.fields);
  std::mt19937 rng(11);
  auto random_row = [&] {
    Row row(cfg.fields.size());
    for (std::size_t i = 0; i < cfg.fields.size(); ++i) {
      if (rng() % 6 == 0) continue;  // NULL
      const TKVTFieldDef& f = field(static_cast<std::int32_t>(i));
      if (IsBlobBaseFieldType(f.FBaseFieldType)) {
        const std::size_t sizes[] = {0, 10, 300, 900, 2500};
        row[i] = blob(sizes[rng() % 5], static_cast<std::uint32_t>(rng()));
      } else if (IsVarcharBaseFieldType(f.FBaseFieldType)) {
        const std::size_t max = static_cast<std::size_t>(f.FFieldSize);
        std::string s(1 + rng() % max, 'a');
        for (auto& c : s) c = static_cast<char>('a' + rng() % (i % 2 == 0 ? 3 : 26));
        row[i] = text(s);
      } else {
        std::string s(static_cast<std::size_t>(f.FMemoryDataSize), '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        row[i] = text(s);
      }
    }
    return row;
  };
  auto less = [](const TKVTRecordID& a, const TKVTRecordID& b) {
    return compare_record_id_disk(a, b) < 0;
  };
  using Model = std::map<TKVTRecordID, Row, decltype(less)>;
  Model model(less);
  TKVTMemoryStream saved;
  rm_->SaveTablePFSMapToStream(saved);

  for (int batch = 0; batch < 12; ++batch) {
    SCOPED_TRACE(batch);
    const Model before = model;
    for (int op = 0; op < 40; ++op) {
      const unsigned pick = rng() % 10;
      if (model.empty() || pick < 5) {
        const Row row = random_row();
        const TKVTRecordID id = add(row);
        ASSERT_EQ(model.count(id), 0u);
        model.emplace(id, row);
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        TKVTRecordID id = it->first;
        if (pick < 8) {
          // Update from the row as read: BLOBs not modified keep their items.
          auto rb = read(id);
          const Row row = random_row();
          const bool modify_blobs = rng() % 2 == 0;
          fill(rb, row, !modify_blobs);
          Row expect = row;
          for (std::int32_t i = 0; i < field_count(); ++i) {
            if (!modify_blobs && IsBlobBaseFieldType(field(i).FBaseFieldType)) {
              expect[static_cast<std::size_t>(i)] = it->second[static_cast<std::size_t>(i)];
            }
          }
          rm_->UpdateRecord(rb.data(), id, kSid);
          it->second = expect;
        } else {
          rm_->DeleteRecord(id, kSid);
          EXPECT_FALSE(rm_->IsRecordExists(id, kSid));
          model.erase(it);
        }
      }
    }
    if (cfg.rollbacks && batch % 3 == 2) {
      table_->rollback();
      saved.SetPosition(0);
      rm_->LoadTablePFSMapFromStream(saved);
      model = before;
    } else {
      table_->commit();
      saved.SetSize(0);
      rm_->SaveTablePFSMapToStream(saved);
    }

    ASSERT_EQ(rm_->GetRecordCount(), static_cast<std::int64_t>(model.size()));
    std::vector<TKVTRecordID> order;
    std::int64_t no = 1;
    for (auto& [id, row] : model) {
      TKVTRecordID copy = id;
      EXPECT_TRUE(rm_->IsRecordExists(copy, kSid));
      ASSERT_EQ(decode(read(id)), row) << id.PageNo << "/" << id.PageItemNo;
      if (no % 7 == 1) {
        EXPECT_EQ(rm_->GetRecNoByRecordID(id, kSid), no);
        EXPECT_EQ(rm_->GetRecordIDByRecNo(no, kSid), id);
      }
      order.push_back(id);
      ++no;
    }
    EXPECT_EQ(rm_->GetRecordIDByRecNo(no, kSid).PageNo, -1);
    EXPECT_EQ(walk(true), order);
    EXPECT_EQ(walk(false), order);
  }
}

const std::vector<FieldSpec> kMixedFields = {
    {aftInteger, 0},  {aftString, 40},     {aftString, 300, acaZLIB, 6}, {aftWideString, 30},
    {aftBlob, 0},     {aftMemo, 0},        {aftDouble, 0}};

INSTANTIATE_TEST_SUITE_P(
    Tables, RecordManagerModelTest,
    ::testing::Values(ModelConfig{"small_rows", 1024, kMixedFields, false},
                      ModelConfig{"small_rows_rollbacks", 1024, kMixedFields, true},
                      ModelConfig{"large_rows", 1024,
                                  {{aftInteger, 0}, {aftBytes, 1500}, {aftString, 20},
                                   {aftBlob, 0}},
                                  false}),
    [](const ::testing::TestParamInfo<ModelConfig>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Damaged pages
// ---------------------------------------------------------------------------

// Damage to a varchar item: the row read fails (10519), the item read
// reports the fault it sees (0: the item itself reads, only its text is
// bad), and repair mode reads the row with the field NULL.
TEST_F(RecordManagerTest, DamagedVarcharItemsAreEngineErrors) {
  using Damage = void (*)(std::byte* data, std::int32_t pds, std::int32_t field_no);
  struct Case {
    const char* what;
    Damage damage;
    std::int32_t item_code;
  };
  const Case cases[] = {
      {"stored size beyond the item", [](std::byte* d, std::int32_t, std::int32_t) { put_i64(d + 12, 4000); },
       10538},
      {"text without terminator",
       [](std::byte* d, std::int32_t, std::int32_t f) { d[20 + (f == 0 ? 5 : 8)] = std::byte{'x'}; }, 0},
      {"uncompressed size beyond the slot",
       [](std::byte* d, std::int32_t, std::int32_t) { put_i64(d + 4, 5000); }, 0},
      {"uncompressed size below one character",
       [](std::byte* d, std::int32_t, std::int32_t) { put_i64(d + 4, 0); }, 0},
      {"item count 0",
       [](std::byte* d, std::int32_t pds, std::int32_t) { d[pds - 2] = d[pds - 1] = std::byte{0}; }, 10537},
      {"item count past the page",
       [](std::byte* d, std::int32_t pds, std::int32_t) { d[pds - 2] = d[pds - 1] = std::byte{0xFF}; }, 10537},
      {"item size below its header",
       [](std::byte* d, std::int32_t pds, std::int32_t) {
         d[pds - 4] = std::byte{3};
         d[pds - 3] = std::byte{0};
       },
       10597},
      {"items past the map",
       [](std::byte* d, std::int32_t pds, std::int32_t) {
         d[pds - 4] = std::byte{0xF0};
         d[pds - 3] = std::byte{0xFF};
       },
       10597},
      {"unknown item id", [](std::byte* d, std::int32_t pds, std::int32_t) { d[pds - 6] = std::byte{7}; },
       10549},
      {"not an item page",
       [](std::byte* d, std::int32_t, std::int32_t) {
         // The page type in the page header in front of the data.
         std::byte* header = d - kDiskPageHeaderSize;
         header[page_header::kPageTypeOffset] = std::byte{PageTypeIDTableRows};
       },
       10536},
  };
  for (const std::int32_t field_no : {0, 1}) {  // plain, then compressed
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (field_no == 0 ? " (plain)" : " (compressed)"));
      open(4096, {{aftString, 20}, {aftString, 200, acaZLIB, 6}});
      Row row(2);
      row[static_cast<std::size_t>(field_no)] = text(field_no == 0 ? "hello" : "compressible text");
      const TKVTRecordID id = add(row);
      const TKVTRecordID item = stored_id(id, field_no);
      {
        HeldPage p = page(item.PageNo, TKVTDBStateType::dbstVarchar);
        c.damage(p.data(), rm_->PageDataSize(), field_no);
      }
      auto rb = new_buffer();
      TKVTNavigationInfo info;
      info.SessionID = kSid;
      info.RecordID = id;
      info.RecordBuffer = rb.data();
      EXPECT_EQ(native_code([&] { rm_->GetRecordBuffer(info); }), 10519);
      EXPECT_EQ(native_code([&] {
                  std::int64_t size = 0;
                  EngineBuffer b;
                  TKVTDataItemHeader h;
                  rm_->ReadDataItem(kSid, item, size, b, h, true);
                }),
                c.item_code);
      rm_->SetRepair(true);
      EXPECT_EQ(decode(read(id)), Row(2));
      TearDown();
    }
  }
}

// An item read walks the page's item map only up to its own entry, but
// every entry passed on the way is checked: a damaged entry in front of
// the item is an error, one behind it does not touch the bytes read.
TEST_F(RecordManagerTest, ItemMapEntriesBeforeTheItemAreChecked) {
  struct Case {
    const char* what;
    std::int32_t entry;  // map entry to damage, 0 = the first item's
    std::uint16_t size;
    std::int32_t first_code, third_code;
  };
  const Case cases[] = {
      {"first item below its header", 0, 3, 10597, 10597},
      {"first item past the map", 0, 0xFFF0, 10597, 10597},
      {"last item below its header", 2, 3, 0, 10597},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TKVTRecordID> items = three_items_on_one_page();
    damage_map_entry(items[0].PageNo, c.entry, 0, c.size);
    for (const auto& [at, code] : {std::pair{0, c.first_code}, std::pair{2, c.third_code}})
      EXPECT_EQ(item_read_code(items[static_cast<std::size_t>(at)]), code) << "item " << at;
    TearDown();
  }
}

// Committed value pages are kept between reads and answer later reads from
// an offset index of their item map: reads in any order, and again after
// changes move the items, give the stored texts; two texts of one row on
// one page come from one get.
TEST_F(RecordManagerTest, KeptValuePagesGiveTheStoredTextsInAnyOrder) {
  open(1024, {{aftString, 20}, {aftInteger, 0}, {aftWideString, 12}});
  std::vector<TKVTRecordID> ids;
  std::vector<Row> rows;
  for (int i = 0; i < 60; ++i) {
    Row r{text("t" + std::to_string(i * 37)), text(std::string(4, static_cast<char>('a' + i % 26))),
          i % 7 == 3 ? std::nullopt : std::optional<Value>(text("w" + std::to_string(i)))};
    rows.push_back(r);
    ids.push_back(add(r));
  }
  table_->commit();
  const auto check_all = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Forward, backward and scattered, each read several times over.
    std::vector<std::size_t> reads = order;
    reads.insert(reads.end(), order.rbegin(), order.rend());
    std::mt19937 rng(7);
    for (int k = 0; k < 3; ++k) {
      std::shuffle(order.begin(), order.end(), rng);
      reads.insert(reads.end(), order.begin(), order.end());
    }
    for (const std::size_t i : reads) {
      if (rows[i].empty()) continue;
      EXPECT_EQ(decode(read(ids[i])), rows[i]) << "row " << i;
    }
    EXPECT_EQ(walk(true), walk(false));
  };
  check_all("committed");
  // Changes in the session: texts replaced (their items move) and a row
  // with its items removed, read before and after the commit.
  for (std::size_t i = 0; i < ids.size(); i += 5) {
    rows[i][0] = text("changed" + std::to_string(i));
    auto rb = new_buffer();
    fill(rb, rows[i]);
    ASSERT_TRUE(rm_->UpdateRecord(rb.data(), ids[i], kSid));
  }
  ASSERT_TRUE(rm_->DeleteRecord(ids[3], kSid));
  rows[3].clear();
  check_all("changed");
  table_->commit();
  check_all("changed and committed");
}

// The checks of a single item read hold for every read of a kept page: a
// damaged entry in front of the item or an unknown id fails the first read,
// the read that indexes the page and the reads from the index alike.
TEST_F(RecordManagerTest, KeptValuePagesKeepTheItemMapChecks) {
  struct Case {
    const char* what;
    std::int32_t entry;  // map entry to damage
    std::uint16_t id, size;
    std::int32_t code;  // of a read of the last item
  };
  const Case cases[] = {
      {"first item below its header", 0, 0, 3, 10597},
      {"first item past the map", 0, 0, 0xFFF0, 10597},
      {"last item's id unknown", 2, 9, 0, 10549},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TKVTRecordID> items = three_items_on_one_page();
    damage_map_entry(items[0].PageNo, c.entry, c.id, c.size);
    table_->commit();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(item_read_code(items[2]), c.code) << "read " << k;
    TearDown();
  }
}

// A committed page whose map is damaged behind an item still gives that
// item on every read (its offset index stops at the damaged entry), while
// the items at and behind the damage fail as a single read fails.
TEST_F(RecordManagerTest, KeptValuePageWithADamagedEntryReadsTheItemsInFront) {
  const std::vector<TKVTRecordID> items = three_items_on_one_page();
  damage_map_entry(items[0].PageNo, 1, 0, 3);
  table_->commit();
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(item_read_code(items[0]), 0);
    EXPECT_EQ(item_read_code(items[1]), 10597);
    EXPECT_EQ(item_read_code(items[2]), 10597);
  }
  std::int64_t size = 0;
  EngineBuffer b;
  TKVTDataItemHeader h;
  rm_->ReadDataItem(kSid, items[0], size, b, h, true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.get()), 3), "one");
}

// A row's text found on the kept value page is checked as a text read
// through the page is: damage to the third text of a committed page fails
// the read of its row after the rows in front have kept the page, repair
// mode reads it as NULL, and the texts in front still read.
TEST_F(RecordManagerTest, DamagedTextsOnAKeptValuePageFailAsAnyRead) {
  using Damage = void (*)(std::byte* item);
  struct Case {
    const char* what;
    Damage damage;
  };
  const Case cases[] = {
      {"text without terminator", [](std::byte* d) { d[20 + 5] = std::byte{'x'}; }},
      {"stored size beyond the item", [](std::byte* d) { put_i64(d + 12, 4000); }},
      {"uncompressed size beyond the slot", [](std::byte* d) { put_i64(d + 4, 5000); }},
      {"uncompressed size below one character", [](std::byte* d) { put_i64(d + 4, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(4096, {{aftString, 20}});
    std::vector<TKVTRecordID> rows;
    for (const char* t : {"one", "two", "three"}) rows.push_back(add({text(t)}));
    const TKVTRecordID last = stored_id(rows[2], 0);
    ASSERT_EQ(stored_id(rows[0], 0).PageNo, last.PageNo);
    {
      // Items follow each other from the page start: header and text with
      // its terminator ("one", "two").
      HeldPage p = page(last.PageNo, TKVTDBStateType::dbstVarchar);
      c.damage(p.data() + 2 * (20 + 4));
    }
    table_->commit();
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(decode(read(rows[0])), Row{text("one")});
      EXPECT_EQ(decode(read(rows[1])), Row{text("two")});
      auto rb = new_buffer();
      TKVTNavigationInfo info;
      info.SessionID = kSid;
      info.RecordID = rows[2];
      info.RecordBuffer = rb.data();
      EXPECT_EQ(native_code([&] { rm_->GetRecordBuffer(info); }), 10519);
    }
    rm_->SetRepair(true);
    EXPECT_EQ(decode(read(rows[1])), Row{text("two")});
    EXPECT_EQ(decode(read(rows[2])), Row(1));
    TearDown();
  }
}

// A row read that reaches a committed value page first finds its text in
// the page's item map, later reads of the kept page through its offset
// index: both apply the map's checks to the entries up to the text's own
// wherever it stands in the map (in the first eight entries, behind them,
// behind an entry whose id is out of its place). Each case reads one row
// first, then all of them twice.
TEST_F(RecordManagerTest, RowReadsFindTextsAnywhereInADamagedItemMap) {
  struct Case {
    const char* what;
    std::int32_t entry;           // map entry damaged
    std::uint16_t id, size;       // as damage_map_entry takes them
    std::int32_t first;           // row read first
    std::vector<int> failing;     // rows whose read fails (10519)
    std::pair<int, int> text_of = {-1, -1};  // row .first reads the text of row .second
  };
  const Case cases[] = {
      {"size below a header in the first eight", 5, 0, 3, 12, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"size below a header behind the first eight", 10, 0, 3, 9, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"size past the map", 17, 0, 0xFFF0, 17, {17, 18, 19}},
      {"id out of its place", 3, 99, 0, 17, {3}},
      // The first entry with an id is the item's: row 18 reads row 3's text.
      {"id of an entry behind", 3, 18, 0, 18, {3}, {18, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(4096, {{aftString, 20}});
    std::vector<TKVTRecordID> rows;
    std::vector<Row> texts;
    for (int i = 0; i < 20; ++i) {
      texts.push_back(Row{text("text " + std::to_string(i * 7))});
      rows.push_back(add(texts.back()));
    }
    ASSERT_EQ(stored_id(rows[0], 0).PageNo, stored_id(rows[19], 0).PageNo);
    damage_map_entry(stored_id(rows[0], 0).PageNo, c.entry, c.id, c.size);
    table_->commit();
    const auto check = [&](int i) {
      SCOPED_TRACE(i);
      const bool fails = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
      auto rb = new_buffer();
      TKVTNavigationInfo info = by_id(rows[static_cast<std::size_t>(i)], rb);
      EXPECT_EQ(native_code([&] { rm_->GetRecordBuffer(info); }), fails ? 10519 : 0);
      const int from = i == c.text_of.first ? c.text_of.second : i;
      if (!fails) {
        EXPECT_EQ(decode(rb), texts[static_cast<std::size_t>(from)]);
      }
    };
    check(c.first);
    for (int k = 0; k < 2; ++k) {
      for (int i = 0; i < 20; ++i) check(i);
    }
    TearDown();
  }
}

// Row reads that alternate between two committed value pages meet each one
// at random, never twice in a row: each read searches the page's item map
// on its own, after reads of the other page whose map lies elsewhere. Six
// rows, three texts of about 1,200 bytes per 4,096-byte page.
class RandomTextReadTest : public RecordManagerTest {
 protected:
  void SetUp() override {
    open(4096, {{aftString, 1300}});
    for (int i = 0; i < 6; ++i) {
      texts_.push_back(Row{text(std::string(1200 + 10 * i, static_cast<char>('a' + i)))});
      rows_.push_back(add(texts_.back()));
    }
    ASSERT_EQ(stored_id(rows_[0], 0).PageNo, stored_id(rows_[2], 0).PageNo);
    ASSERT_EQ(stored_id(rows_[3], 0).PageNo, stored_id(rows_[5], 0).PageNo);
    ASSERT_NE(stored_id(rows_[0], 0).PageNo, stored_id(rows_[3], 0).PageNo);
    table_->commit();
  }
  // Three rounds of reads alternating between the pages (rows 0, 3, 1, 4,
  // 2, 5); codes[i] the read code row i gives (0: its text).
  void read_alternating(const std::vector<std::int32_t>& codes) {
    for (int round = 0; round < 3; ++round) {
      for (int i : {0, 3, 1, 4, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "round " << round << " row " << i);
        auto rb = new_buffer();
        TKVTNavigationInfo info = by_id(rows_[static_cast<std::size_t>(i)], rb);
        const std::int32_t code = native_code([&] { rm_->GetRecordBuffer(info); });
        EXPECT_EQ(code, codes[static_cast<std::size_t>(i)]);
        if (code == 0) {
          EXPECT_EQ(decode(rb), texts_[static_cast<std::size_t>(i)]);
        }
      }
    }
  }
  std::vector<TKVTRecordID> rows_;
  std::vector<Row> texts_;
};

// What random reads found on a page never serves its bytes after a change:
// texts rewritten (one shorter, which moves the items behind it, one
// longer) and committed after rounds of reads read as they are now.
TEST_F(RandomTextReadTest, RandomReadsFollowRewrittenPages) {
  read_alternating({0, 0, 0, 0, 0, 0});
  for (const auto& [i, length] : {std::pair{0, 300}, std::pair{4, 1290}}) {
    texts_[static_cast<std::size_t>(i)] =
        Row{text(std::string(static_cast<std::size_t>(length), 'z'))};
    auto rb = read(rows_[static_cast<std::size_t>(i)]);
    fill(rb, texts_[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(rm_->UpdateRecord(rb.data(), rows_[static_cast<std::size_t>(i)], kSid));
  }
  table_->commit();
  read_alternating({0, 0, 0, 0, 0, 0});
}

// Random reads keep the map's checks after sound reads of the same page: a
// damaged entry fails the reads of the texts at and behind it through
// every round, and the texts in front still read.
TEST_F(RandomTextReadTest, RandomReadsKeepTheItemMapChecks) {
  struct Case {
    const char* what;
    std::uint16_t id, size;  // as damage_map_entry takes them (entry 1)
    std::vector<std::int32_t> codes;
  };
  const Case cases[] = {
      {"size below a header", 0, 3, {0, 10519, 10519, 0, 0, 0}},
      {"size past the map", 0, 0xFFF0, {0, 10519, 10519, 0, 0, 0}},
      {"id unknown", 9, 0, {0, 10519, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) SetUp();
    read_alternating({0, 0, 0, 0, 0, 0});  // the sound map first
    damage_map_entry(stored_id(rows_[0], 0).PageNo, 1, c.id, c.size);
    table_->commit();
    read_alternating(c.codes);
    TearDown();
    rows_.clear();
    texts_.clear();
  }
}

// A row read that is the first to reach a committed value page keeps that
// page for the reads after it; the page's checks hold for that read too:
// damage to the page, or a value address outside the file, fails the row
// read (10519) on every read, and repair mode reads the text as NULL.
TEST_F(RecordManagerTest, DamagedCommittedValuePagesFailTheRowReadThatReachesThem) {
  using Damage = void (*)(std::byte* data, std::int32_t pds);
  struct Case {
    const char* what;
    bool address;   // damage the row's value address instead of the page
    Damage damage;  // of the value page's data
  };
  const Case cases[] = {
      {"item count 0", false,
       [](std::byte* d, std::int32_t pds) { d[pds - 2] = d[pds - 1] = std::byte{0}; }},
      {"item size below its header", false,
       [](std::byte* d, std::int32_t pds) {
         d[pds - 4] = std::byte{3};
         d[pds - 3] = std::byte{0};
       }},
      {"unknown item id", false, [](std::byte* d, std::int32_t pds) { d[pds - 6] = std::byte{7}; }},
      {"not an item page", false,
       [](std::byte* d, std::int32_t) {
         std::byte* header = d - kDiskPageHeaderSize;  // in front of the data
         header[page_header::kPageTypeOffset] = std::byte{PageTypeIDTableRows};
       }},
      {"value page outside the file", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(4096, {{aftString, 20}});
    const TKVTRecordID id = add({text("hello")});
    if (c.address) {
      HeldPage p = page(id.PageNo, TKVTDBStateType::dbstRow);
      put_i32(p.data() + rm_->SlotBitmapSize() +
                  std::int64_t{id.PageItemNo} * rm_->DiskRecordBufferSize() + field(0).FDiskOffset,
              1000000);
    } else {
      HeldPage p = page(stored_id(id, 0).PageNo, TKVTDBStateType::dbstVarchar);
      c.damage(p.data(), rm_->PageDataSize());
    }
    table_->commit();
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      auto rb = new_buffer();
      TKVTNavigationInfo info = by_id(id, rb);
      EXPECT_EQ(native_code([&] { rm_->GetRecordBuffer(info); }), 10519);
    }
    rm_->SetRepair(true);
    EXPECT_EQ(decode(read(id)), Row(1));
    TearDown();
  }
}

TEST_F(RecordManagerTest, TextLongerThanItsSlotIsRefused) {
  // A file whose field shrank (or was crafted): the stored text does not
  // fit the record buffer's slot.
  open(4096, {{aftString, 100}, {aftInteger, 0}});
  const TKVTRecordID id = add({text(std::string(60, 'q')), text("abcd")});
  set_fields({{aftString, 10}, {aftInteger, 0}});
  auto rb = new_buffer();
  TKVTNavigationInfo info;
  info.SessionID = kSid;
  info.RecordID = id;
  info.RecordBuffer = rb.data();
  EXPECT_EQ(native_code([&] { rm_->GetRecordBuffer(info); }), 10519);
  rm_->SetRepair(true);
  EXPECT_EQ(decode(read(id)), (Row{std::nullopt, text("abcd")}));
}

TEST_F(RecordManagerTest, DamagedChainsEndInErrorsNotHangs) {
  open(1024, {{aftBlob, 0}});
  const std::int32_t pds = rm_->PageDataSize();
  struct Case {
    const char* what;
    int page;              // chain page to damage (0 = first)
    std::int32_t next;     // its new NextPageNo (-2: first page's number)
    std::int64_t stored;   // new StoredSize (0: unchanged)
    std::int32_t code;
  };
  const Case cases[] = {
      {"cycle back to the first page", 2, -2, 0, 10247},
      {"next page outside the file", 1, 1000000, 0, 10247},
      {"chain cut short", 1, -1, 0, 10538},
      {"stored size beyond the file", 0, 0, std::int64_t{1} << 40, 10538},
      {"negative stored size", 0, 0, -5, 10538},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Value v = blob(static_cast<std::size_t>(4 * pds), 5);
    const TKVTRecordID row = add({v});
    const TKVTRecordID item = stored_id(row, 0);
    std::vector<std::int32_t> chain{item.PageNo};
    while (chain.size() < 5) {
      HeldPage p = page(chain.back(), TKVTDBStateType::dbstBLOB);
      const std::int32_t next = table_page_header(p.get()).NextPageNo;
      if (next < 0) break;
      chain.push_back(next);
    }
    ASSERT_EQ(chain.size(), 5u);
    {
      HeldPage p = page(chain[static_cast<std::size_t>(c.page)], TKVTDBStateType::dbstBLOB);
      if (c.stored != 0) put_i64(p.data() + 12, c.stored);
      if (c.next != 0) put_i32(p->PageBuffer() + 4, c.next == -2 ? chain[0] : c.next);
    }
    std::int64_t size = 0;
    EngineBuffer b;
    TKVTDataItemHeader h;
    EXPECT_EQ(native_code([&] { rm_->ReadDataItem(kSid, item, size, b, h, false); }), c.code);
    if (c.next == -2 || c.next == 1000000) {
      TKVTRecordID gone = row;
      EXPECT_EQ(native_code([&] { rm_->DeleteRecord(gone, kSid); }), 10247);
    }
    table_->rollback();
    TKVTMemoryStream none;
    save_le_to_stream<std::int32_t>(0, none, 1);
    save_le_to_stream<std::int32_t>(0, none, 1);
    none.SetPosition(0);
    rm_->LoadTablePFSMapFromStream(none);
  }
}

// A walk that meets a damaged row page raises instead of ending there as
// if the table had no more rows: a page the map lists whose slot bitmap
// holds no row, and a page whose header is not a row page's; forward and
// backward.
TEST_F(RecordManagerTest, WalksRaiseOnDamagedRowPages) {
  open(4096, {{aftInteger, 0}});
  const std::int32_t rpp = rm_->RecordsPerPage();
  std::vector<TKVTRecordID> ids;
  for (std::int32_t i = 0; i < 2 * rpp + 1; ++i) ids.push_back(add({text("abcd")}));
  const std::int32_t middle = ids[static_cast<std::size_t>(rpp)].PageNo;
  ASSERT_NE(middle, ids.front().PageNo);
  ASSERT_NE(middle, ids.back().PageNo);
  struct Case {
    const char* what;
    std::size_t offset;  // in the page buffer
    std::vector<std::uint8_t> bytes;
    std::int32_t code;
  } cases[] = {
      {"every slot free", kDiskPageHeaderSize,
       std::vector<std::uint8_t>(static_cast<std::size_t>(rm_->SlotBitmapSize()), 0xFF), 10518},
      {"value page type", page_header::kPageTypeOffset, {PageTypeIDTableDataSmall, 0},
       kErrTablePageInvalidType},
  };
  auto rb = new_buffer();
  for (const Case& c : cases) {
    std::vector<std::byte> kept;
    {
      HeldPage p = page(middle, TKVTDBStateType::dbstRow);
      kept.assign(p->PageBuffer(), p->PageBuffer() + p->PageSize());
      std::memcpy(p->PageBuffer() + c.offset, c.bytes.data(), c.bytes.size());
    }
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (forward ? ", forward" : ", backward"));
      TKVTNavigationInfo info;
      info.SessionID = kSid;
      info.RecordBuffer = rb.data();
      info.FirstPosition = forward;
      info.LastPosition = !forward;
      info.GetRecordMode = forward ? grmNext : grmPrior;
      std::int32_t rows = 0;
      EXPECT_EQ(native_code([&] {
                  for (;;) {
                    rm_->GetRecordBuffer(info);
                    if (info.GetRecordResult != grrOK) return;
                    ++rows;
                  }
                }),
                c.code);
      EXPECT_EQ(rows, forward ? rpp : 1);
    }
    HeldPage p = page(middle, TKVTDBStateType::dbstRow);
    std::memcpy(p->PageBuffer(), kept.data(), kept.size());
  }
  EXPECT_EQ(walk(true), ids);
}

TEST_F(RecordManagerTest, DamagedRowPagesAreEngineErrors) {
  open(4096, {{aftInteger, 0}});
  TKVTRecordID id = add({text("abcd")});
  TKVTRecordID second = add({text("efgh")});
  // A free slot is neither read, rewritten nor removed.
  TKVTRecordID free_slot{id.PageNo, 5};
  auto rb = new_buffer();
  EXPECT_EQ(native_code([&] { rm_->UpdateRecord(rb.data(), free_slot, kSid); }), 10525);
  EXPECT_EQ(native_code([&] { rm_->DeleteRecord(free_slot, kSid); }), 10525);
  EXPECT_FALSE(rm_->IsRecordExists(free_slot, kSid));
  // Read by id, a row that is not there is an answer, not an error.
  TKVTNavigationInfo info = by_id(free_slot, rb);
  rm_->GetRecordBuffer(info);
  EXPECT_EQ(info.GetRecordResult, grrError);
  TKVTRecordID past{id.PageNo, static_cast<std::uint16_t>(rm_->RecordsPerPage())};
  info.RecordID = past;
  rm_->GetRecordBuffer(info);
  EXPECT_EQ(info.GetRecordResult, grrError);
  EXPECT_TRUE(rm_->IsRecordExists(second, kSid));
  // A page map that says the page is full while its bitmap has room.
  rm_->TablePageMapsManager().SetPageRecordCount(kSid, id.PageNo, tptRowStart,
                                                 static_cast<std::uint16_t>(rm_->RecordsPerPage() - 1));
  {
    HeldPage p = page(id.PageNo, TKVTDBStateType::dbstRow);
    std::memset(p.data(), 0, static_cast<std::size_t>(rm_->SlotBitmapSize()));
  }
  auto full = new_buffer();
  fill(full, {text("ijkl")});
  TKVTRecordID out;
  EXPECT_EQ(native_code([&] { rm_->AddRecord(full.data(), out, kSid); }), 10527);
}

// A walk's reads by id (an index's equal keys) answer as point reads do,
// row for row: rows on pages visited in turn and again, slots that hold no
// row, pages the map does not list, and a damaged row page's error.
TEST_F(RecordManagerTest, WalkReadsByIdAnswerAsPointReads) {
  open(4096, {{aftInteger, 0}, {aftString, 12}});
  const std::int32_t rpp = rm_->RecordsPerPage();
  std::vector<TKVTRecordID> ids;
  for (std::int32_t i = 0; i < 3 * rpp; ++i)
    ids.push_back(add({text(std::to_string(i)), text("t" + std::to_string(i))}));
  TKVTRecordID gone = ids[static_cast<std::size_t>(rpp) + 1];
  rm_->DeleteRecord(gone, kSid);
  const std::int32_t first = ids.front().PageNo, middle = ids[static_cast<std::size_t>(rpp)].PageNo,
                     last = ids.back().PageNo;
  ASSERT_TRUE(first != middle && middle != last);
  // Pages in turn, back to one read before, and the ids that hold no row.
  const std::vector<TKVTRecordID> order = {
      ids[0], ids[static_cast<std::size_t>(rpp)], ids[1], ids.back(), ids[2], gone,
      ids[static_cast<std::size_t>(rpp) + 2], TKVTRecordID{first, static_cast<std::uint16_t>(rpp)},
      TKVTRecordID{last + 1000, 0}, TKVTRecordID{-1, 0}, ids[3]};
  const auto read_all = [&](bool walk) {
    std::vector<std::pair<TKVTGetRecordResult, std::vector<std::byte>>> got;
    for (const TKVTRecordID& id : order) {
      auto rb = new_buffer();
      TKVTNavigationInfo info = by_id(id, rb);
      walk ? rm_->GetWalkRecord(info) : rm_->GetRecordBuffer(info);
      if (info.GetRecordResult != grrOK) rb.clear();
      got.emplace_back(info.GetRecordResult, rb);
    }
    return got;
  };
  const auto points = read_all(false);
  EXPECT_EQ(read_all(true), points);
  EXPECT_EQ(points[5].first, grrError);
  EXPECT_EQ(decode(points[3].second)[1], text("t" + std::to_string(3 * rpp - 1)));
  // A listed row page with a value page's header fails either read alike.
  {
    HeldPage p = page(middle, TKVTDBStateType::dbstRow);
    const std::uint8_t type[] = {PageTypeIDTableDataSmall, 0};
    std::memcpy(p->PageBuffer() + page_header::kPageTypeOffset, type, sizeof type);
  }
  auto rb = new_buffer();
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walk read" : "point read");
    TKVTNavigationInfo info = by_id(ids[static_cast<std::size_t>(rpp) + 2], rb);
    EXPECT_EQ(native_code([&] { walk ? rm_->GetWalkRecord(info) : rm_->GetRecordBuffer(info); }),
              kErrTablePageInvalidType);
  }
}

// A read that names texts its reader does not look at leaves exactly those
// unread: fixed fields, NULL bits, BLOB ids and the other texts are the
// row's, each skipped slot is marked (poisoned in the sanitized build), a
// NULL text is not, and a full read into the same buffer gives the whole
// row back without a mark left.
TEST_F(RecordManagerTest, SkippedTextsStayUnreadAndAFullReadBringsThemBack) {
  open(4096, {{aftInteger, 0}, {aftString, 40}, {aftWideString, 12}, {aftString, 8}, {aftBlob, 0}});
  const auto number = [](char n) { return Value{std::string{n, 0, 0, 0}}; };
  const std::vector<Row> rows{
      {number(7), text("a text the reader never asks for"), text("wide"), text("short"), blob(50, 3)},
      {number(8), std::nullopt, text("w2"), std::nullopt, std::nullopt},
      {number(9), text(""), std::nullopt, text("s"), blob(10, 4)},
  };
  for (const Row& r : rows) add(r);
  // Texts 1 and 2 skipped, text 3 read; the BLOB's flag changes nothing.
  const std::vector<std::uint8_t> skip{0, 1, 1, 0, 1};
  const std::size_t size = static_cast<std::size_t>(rm_->RecordBufferSize());
#ifdef KVT_UNREAD_SLOTS_POISON
  constexpr bool kPoisonedMarks = true;
#else
  constexpr bool kPoisonedMarks = false;
#endif
  auto marked = [&](const std::vector<std::byte>& rb, std::int32_t i) {
    const std::byte* slot = rb.data() + field(i).FMemoryOffset;
#ifdef KVT_UNREAD_SLOTS_POISON
    return __asan_address_is_poisoned(slot) != 0;
#else
    return slot[0] == std::byte{0} && slot[1] == std::byte{0};
#endif
  };
  auto rb = new_buffer();
  TKVTNavigationInfo info = from_first(rb, skip.data());
  for (const Row& want : rows) {
    SCOPED_TRACE(want[0]->bytes[0]);
    rm_->GetRecordBuffer(info);
    ASSERT_EQ(info.GetRecordResult, grrOK);
    for (std::int32_t i : {1, 2}) {
      const bool has_value = want[static_cast<std::size_t>(i)].has_value();
      EXPECT_EQ(IsFieldNull(rb.data(), i), !has_value);
      // Outside the sanitized build a mark is the empty text, which a NULL
      // slot may still hold from the row before: only a value's slot tells.
      if (has_value || kPoisonedMarks) {
        EXPECT_EQ(marked(rb, i), has_value);
      }
    }
    // The fields read, decoded from a copy (field by field: a skipped slot
    // is not to be read) whose skipped texts are NULL.
    std::vector<std::byte> read_part(size, std::byte{0});
    for (std::int32_t i = 0; i < field_count(); ++i) {
      const TKVTFieldDef& f = field(i);
      if (skip[static_cast<std::size_t>(i)] != 0 && IsVarcharBaseFieldType(f.FBaseFieldType)) continue;
      std::memcpy(read_part.data() + f.FMemoryOffset, rb.data() + f.FMemoryOffset,
                  static_cast<std::size_t>(f.FMemoryDataSize));
    }
    std::memcpy(read_part.data(), rb.data(), static_cast<std::size_t>(null_bitmap_size(field_count())));
    SetFieldNull(read_part.data(), 1, true);
    SetFieldNull(read_part.data(), 2, true);
    Row part = want;
    part[1].reset();
    part[2].reset();
    EXPECT_EQ(decode(read_part), part);
  }
  info.SkipValues = nullptr;
  info.GetRecordMode = grmCurrent;
  rm_->GetRecordBuffer(info);
  ASSERT_EQ(info.GetRecordResult, grrOK);
  EXPECT_EQ(decode(rb), rows.back());
  info.RecordID = TKVTRecordID{info.RecordID.PageNo, 0};
  rm_->GetRecordBuffer(info);
  EXPECT_EQ(decode(rb), rows.front());
#ifdef KVT_UNREAD_SLOTS_POISON
  EXPECT_EQ(__asan_region_is_poisoned(rb.data(), size), nullptr);
#endif
}

// A walk that leaves its texts unread copies the other fields of each row
// in groups (the leading ones, which lie alike in the row and the record
// buffer, in one move): every field it reads, NULL bits included, is the
// row's, for fields of each width before and after a text, with skipped
// fixed-width fields among them, across pages.
TEST_F(RecordManagerTest, WalkLeavingTextsUnreadGivesEveryOtherFieldOfTheRow) {
  open(4096, {{aftInteger, 0}, {aftSmallint, 0}, {aftLargeint, 0}, {aftDouble, 0}, {aftString, 20},
              {aftInteger, 0}, {aftLargeint, 0}, {aftWord, 0}});
  const std::int32_t text_field = 4;
  const std::int32_t count = 2 * rm_->RecordsPerPage() + 3;
  std::vector<Row> rows;
  for (std::int32_t i = 0; i < count; ++i) {
    Row r(static_cast<std::size_t>(field_count()));
    for (std::int32_t k = 0; k < field_count(); ++k) {
      if ((i + k) % 5 == 0) continue;  // NULL
      if (k == text_field) {
        r[static_cast<std::size_t>(k)] = text("t" + std::to_string(i));
        continue;
      }
      std::string bytes(static_cast<std::size_t>(field(k).FMemoryDataSize), '\0');
      for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(i * 7 + k * 31 + b);
      r[static_cast<std::size_t>(k)] = Value{bytes};
    }
    rows.push_back(r);
    add(r);
  }
  table_->commit();  // committed pages are the ones a walk keeps
  // A visitor that checks the fields the walk reads against the rows.
  std::vector<const TKVTFieldDef*> defs;
  for (std::int32_t k = 0; k < field_count(); ++k) defs.push_back(&field(k));
  struct check_row final : TKVTRecordVisitor {
    const std::vector<const TKVTFieldDef*>& defs;
    const std::vector<Row>& rows;
    const std::vector<std::uint8_t>& skip;
    const std::vector<std::byte>& rb;
    std::size_t at = 0;
    check_row(const std::vector<const TKVTFieldDef*>& D, const std::vector<Row>& R,
              const std::vector<std::uint8_t>& S, const std::vector<std::byte>& B)
        : defs(D), rows(R), skip(S), rb(B) {}
    bool Visit(const TKVTRecordID&) override {
      if (at >= rows.size()) {
        ADD_FAILURE() << "more rows than added";
        return false;
      }
      const Row& want = rows[at++];
      for (std::int32_t k = 0; k < static_cast<std::int32_t>(defs.size()); ++k) {
        const auto& w = want[static_cast<std::size_t>(k)];
        EXPECT_EQ(IsFieldNull(rb.data(), k), !w.has_value()) << "row " << at - 1 << " field " << k;
        const TKVTFieldDef& f = *defs[static_cast<std::size_t>(k)];
        if (skip[static_cast<std::size_t>(k)] != 0 || !w || IsVarcharBaseFieldType(f.FBaseFieldType))
          continue;
        const std::string got(reinterpret_cast<const char*>(rb.data() + f.FMemoryOffset),
                              static_cast<std::size_t>(f.FMemoryDataSize));
        EXPECT_EQ(got, w->bytes) << "row " << at - 1 << " field " << k;
      }
      return true;
    }
  };
  for (const std::vector<std::uint8_t>& skip :
       {std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}, {0, 1, 0, 0, 1, 0, 1, 0},
        {1, 0, 1, 1, 1, 1, 0, 0}, {0, 0, 0, 1, 1, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1, 0},
        {1, 1, 1, 1, 1, 1, 1, 1}}) {
    SCOPED_TRACE(::testing::PrintToString(skip));
    auto rb = new_buffer();
    TKVTNavigationInfo info = from_first(rb, skip.data());
    check_row visitor(defs, rows, skip, rb);
    rm_->ScanRecords(info, visitor);
    EXPECT_EQ(visitor.at, rows.size());
    clear_unread_slots(table_->defs(), rb.data());
  }
}

}  // namespace
}  // namespace KVTDiskRecordManager_test
}  // namespace kvt
