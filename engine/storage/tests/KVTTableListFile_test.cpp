#include "engine/storage/KVTTableListFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/storage/KVTSessionsFile.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/tests/crash_harness.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace KVTTableListFile_test {
namespace {

using test::native_code;
using test::TempDir;

// The system files as a new database has them (pages 3-6), the tables
// list created through `list`; returns its start page.
std::int32_t create_system_files(TKVTDiskPageManager& pm, TKVTTableListFile& list) {
  TKVTSystemDirectory directory(&pm);
  directory.CreateDirectory();
  TKVTActiveSessionFile sessions(&pm, TKVTLockParams{});
  directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(2));
  const std::int32_t start = list.CreateFile();
  directory.CreateFile(dbftTablesList, start);
  TKVTInternalDBFile functions(&pm, PageTypeIDStoredFunctions, -1, false, false, nullptr);
  functions.CreateFile(0, -1, TKVTDBStateType::dbstNone, 0);
  directory.CreateFile(dbftStoredFunctionManager, functions.StartPageNo());
  directory.SaveDirectory();
  return start;
}

class TableListTest : public ::testing::Test {
 protected:
  // A new database of the given page size with an empty tables list.
  void build(std::uint16_t page_size = 4096) {
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    pm_->CreateAndOpenDatabase(path(), {}, 2, page_size, 8, true);
    list_ = std::make_unique<TKVTTableListFile>(pm_.get());
    start_ = create_system_files(*pm_, *list_);
  }
  // A fresh object over the same file, loaded.
  std::unique_ptr<TKVTTableListFile> fresh(TKVTDiskPageManager* pm = nullptr) {
    auto list = std::make_unique<TKVTTableListFile>(pm ? pm : pm_.get());
    list->OpenFile(start_);
    list->Load();
    return list;
  }
  std::unique_ptr<TKVTDiskPageManager> open_shared() {
    auto pm = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm->SetSyncMode(SyncMode::Off);
    bool ro = false;
    pm->OpenDatabase(path(), {}, ro, false, false);
    return pm;
  }
  TKVTTableListItem create(std::u16string_view name, std::u16string_view comment = {},
                           TKVTTableListFile* list = nullptr) {
    if (!list) list = list_.get();
    TKVTTableListItem item;
    item.TableID = list->GetNewTableID();
    item.CreationDate = 45000.5 + static_cast<double>(list->TableList().size());
    item.MetaDataFilePageNo = 100;
    item.MostUpdatedDataFilePageNo = 101;
    item.LockFilePageNo = 102;
    list->CreateTable(item, {}, name, comment);
    return item;
  }
  static std::unique_ptr<TKVTViewDef> view(std::vector<std::u16string> children = {}) {
    TKVTWideStringList names;
    for (const auto& c : children) names.Add(c);
    return std::make_unique<TKVTViewDef>(u"", u"SELECT 1", names, nullptr, false, u"");
  }
  // The catalogue's content as stored.
  std::vector<std::uint8_t> content() {
    TKVTInternalDBFile f(pm_.get(), PageTypeIDTableList, -1, false, false, nullptr);
    f.OpenFile(start_);
    f.ReadFile(-1, TKVTDBStateType::dbstNone, 0);
    const auto* data = reinterpret_cast<const std::uint8_t*>(f.DataStream()->Buffer());
    return {data, data + f.DataStream()->StreamSize()};
  }
  // Replaces the catalogue's content (compressed when asked) and the header.
  void store(const std::vector<std::uint8_t>& bytes, const TKVTTLHeader& header,
             bool compressed = false) {
    TKVTInternalDBFile f(pm_.get(), PageTypeIDTableList, -1, false, compressed, nullptr);
    f.OpenFile(start_);
    f.ReadFile(-1, TKVTDBStateType::dbstNone, 0);
    f.DataStream()->SetSize(0);
    f.DataStream()->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    f.WriteFile(-1, TKVTDBStateType::dbstNone, 0);
    pm_->WriteTLHeader(header);
  }
  TKVTTLHeader header() {
    TKVTTLHeader h;
    pm_->ReadTLHeader(h);
    return h;
  }
  std::vector<std::u16string> names(const TKVTTableListFile& list) {
    std::vector<std::u16string> out;
    for (std::int32_t i = 0; i < list.Names().Count(); ++i) out.push_back(list.Names().GetString(i));
    return out;
  }
  std::string path() const { return dir_.file("tl.db"); }

  TempDir dir_;
  std::unique_ptr<TKVTDiskPageManager> pm_;
  std::unique_ptr<TKVTTableListFile> list_;
  std::int32_t start_ = -1;
};

std::u16string num(int i) {
  const std::string s = std::to_string(i);
  return {s.begin(), s.end()};
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// One table named with 9 characters, no comment, no view: 80 bytes, each
// written here from the layout table; the item and state codecs give the
// same bytes back.
TEST_F(TableListTest, OneTableFileIsEightyBytes) {
  build();
  EXPECT_EQ(header().TableCount, 0u);
  EXPECT_EQ(content().size(), 0u);
  list_->SetRandomIDSource([] { return 0x01020304; });
  const TKVTTableListItem item = create(u"TableName");
  EXPECT_EQ(item.TableStateAddress, (TKVTRecordID{7, 0}));  // first page after the system files
  list_->Save();

  std::vector<std::uint8_t> expected;
  put32(expected, 30);  // names: total, count, length, UTF-16LE text
  put32(expected, 1);
  put32(expected, 18);
  for (char16_t c : std::u16string(u"TableName")) {
    expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
  }
  put32(expected, 12);  // comments: one empty comment
  put32(expected, 1);
  put32(expected, 0);
  put32(expected, CalcNameCRC(u"TableName", true));  // item
  put32(expected, 0x01020304);
  const std::uint8_t address[6] = {7, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), address, address + 6);
  const std::uint8_t date[8] = {0, 0, 0, 0, 0x10, 0xf9, 0xe5, 0x40};  // 45000.5
  expected.insert(expected.end(), date, date + 8);
  put32(expected, 100);
  put32(expected, 101);
  put32(expected, 102);
  put32(expected, 0);  // no view
  ASSERT_EQ(expected.size(), 80u);
  EXPECT_EQ(content(), expected);
  const TKVTTLHeader h = header();
  EXPECT_EQ(h.TableCount, 1u);
  EXPECT_EQ(h.State, 1u);
  EXPECT_EQ(h.StatePageCount, 1u);

  std::uint8_t bytes[kTableListItemSize];
  encode_table_list_item(decode_table_list_item(expected.data() + 42), bytes);
  EXPECT_EQ(0, std::memcmp(bytes, expected.data() + 42, kTableListItemSize));

  // The state record: written in place, 16 bytes at the item's address.
  const TKVTTableState state{0xA1B2C3D4, 7, 0x0102, ltoInsert, 45000.5};
  list_->SaveTableState(item, state);
  std::uint8_t raw[kTableStateSize];
  pm_->ReadPagePart(raw, 7, true, kTableStateSize, 0);
  const std::uint8_t state_bytes[16] = {0xD4, 0xC3, 0xB2, 0xA1, 7, 0x02, 0x01, ltoInsert,
                                        0,    0,    0,    0,    0x10, 0xf9, 0xe5, 0x40};
  EXPECT_EQ(0, std::memcmp(raw, state_bytes, 16));
  const TKVTTableState back = fresh()->LoadTableState(item);
  EXPECT_EQ(back.TableState, state.TableState);
  EXPECT_EQ(back.TableMetaDataState, 7);
  EXPECT_EQ(back.TableFailureFlags, 0x0102);
  EXPECT_EQ(back.LastTableOperation, ltoInsert);
  EXPECT_EQ(back.LastModificationDate, 45000.5);

  auto again = fresh();
  TKVTTableListItem found;
  std::u16string comment = u"x";
  ASSERT_TRUE(again->GetTableItemIfExists(CalcNameCRC(u"tablename", true), u"tablename", found,
                                          comment));
  EXPECT_EQ(found, item);
  EXPECT_EQ(comment, u"");
}

// 257 tables on 4,096-byte pages need two state pages; a freed slot is
// reused lowest first; dropping every table of the second page gives the
// page back at the save that stops naming it.
TEST_F(TableListTest, StatePagesFollowTheTables) {
  build();
  std::vector<TKVTTableListItem> items;
  for (int i = 0; i < 258; ++i) items.push_back(create(u"T" + std::u16string(1, u'A' + i % 26) +
                                                       std::u16string(1, u'a' + i / 26)));
  ASSERT_EQ(list_->StatePages().Count(), 2);
  const std::int32_t second = items[256].TableStateAddress.PageNo;
  EXPECT_EQ(items[255].TableStateAddress, (TKVTRecordID{7, 255 * 16}));
  EXPECT_EQ(items[256].TableStateAddress, (TKVTRecordID{second, 0}));
  EXPECT_EQ(items[257].TableStateAddress, (TKVTRecordID{second, 16}));
  list_->Save();
  EXPECT_EQ(header().StatePageCount, 2u);

  auto copy = fresh();
  EXPECT_EQ(copy->TableList().size(), 258u);
  EXPECT_EQ(copy->StatePages().Count(), 2);

  const std::int32_t free_before = pm_->GetFreePageCount();
  for (int k = 0; k < 2; ++k) {  // tables 256 and 257, the last two
    const std::u16string name = list_->Names().GetString(256);
    list_->DeleteTable(CalcNameCRC(name, true), name);
  }
  EXPECT_EQ(list_->StatePages().Count(), 1);
  EXPECT_EQ(list_->PendingFreeStatePages(), std::vector<std::int32_t>{second});
  EXPECT_EQ(pm_->GetFreePageCount(), free_before);  // not before the save
  list_->Save();
  EXPECT_EQ(pm_->GetFreePageCount(), free_before + 1);
  EXPECT_EQ(header().StatePageCount, 1u);

  // Slot 5 of the first page is the lowest free one after its table goes.
  list_->DeleteTable(items[5].TableNameCRC, list_->Names().GetString(5));
  EXPECT_EQ(create(u"Again").TableStateAddress, (TKVTRecordID{7, 5 * 16}));
}

// Page sizes whose record count is not a multiple of 8 (200 bytes: 12
// records, 4 padding bits per page of the map) keep every table on its own
// record and free pages as they empty.
TEST_F(TableListTest, OddStatesPerPageKeepRecordsApart) {
  build(200);
  ASSERT_EQ(list_->StatesPerPage(), 12);
  ASSERT_EQ(list_->StateMapBytesPerPage(), 2);
  std::vector<TKVTTableListItem> items;
  for (int i = 0; i < 30; ++i) items.push_back(create(u"T" + num(i)));
  EXPECT_EQ(list_->StatePages().Count(), 3);
  auto check_distinct = [&](const std::vector<TKVTTableListItem>& list) {
    std::set<std::pair<std::int32_t, int>> seen;
    for (const auto& it : list) {
      EXPECT_LT(it.TableStateAddress.PageItemNo, 12 * 16);
      EXPECT_TRUE(seen.insert({it.TableStateAddress.PageNo, it.TableStateAddress.PageItemNo}).second);
    }
  };
  check_distinct(list_->TableList());
  for (int i = 0; i < 30; ++i) {
    list_->SaveTableState(items[i], {static_cast<std::uint32_t>(i), 0, 0, 0, 0});
  }
  // Tables 12-23 fill the second page; dropping them frees it.
  const std::int32_t second = items[12].TableStateAddress.PageNo;
  for (int i = 12; i < 24; ++i) {
    list_->DeleteTable(items[i].TableNameCRC, u"T" + num(i));
  }
  EXPECT_EQ(list_->StatePages().Count(), 2);
  EXPECT_EQ(list_->PendingFreeStatePages(), std::vector<std::int32_t>{second});
  list_->Save();
  // New tables fill the third page's free records, then need a new page.
  for (int i = 30; i < 40; ++i) create(u"T" + num(i));
  EXPECT_EQ(list_->StatePages().Count(), 3);
  check_distinct(list_->TableList());
  list_->Save();
  auto copy = fresh();
  EXPECT_EQ(copy->StatePages().Count(), 3);
  check_distinct(copy->TableList());
  for (int i : {0, 11, 24, 29}) {
    EXPECT_EQ(copy->LoadTableState(items[i]).TableState, static_cast<std::uint32_t>(i));
  }
}

TEST_F(TableListTest, NamesAreUniqueWhateverTheCase) {
  build();
  create(u"Orders");
  list_->CreateView(u"Totals", view());
  for (const char16_t* name : {u"ORDERS", u"orders", u"TOTALS"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    EXPECT_EQ(native_code([&] { create(name); }), 30394);
  }
  EXPECT_EQ(list_->TableList().size(), 1u);
  EXPECT_EQ(list_->StatePages().Count(), 1);
  EXPECT_TRUE(list_->TableExists(u"totals"));
  TKVTTableListItem item;
  EXPECT_FALSE(list_->GetTableItemIfExists(CalcNameCRC(u"Totals", true), u"Totals", item));
  EXPECT_TRUE(list_->GetTableItemIfExists(CalcNameCRC(u"orders", true), u"orders", item));
}

// Deleting table 0 of three keeps the others' items (dates, files, state
// records) with their names and comments; rename and delete refuse unknown
// names.
TEST_F(TableListTest, DeleteRenameAndComments) {
  build();
  const TKVTTableListItem a = create(u"A", u"first");
  TKVTTableListItem b = create(u"B", u"second");
  const TKVTTableListItem c = create(u"C", u"third");
  list_->DeleteTable(a.TableNameCRC, u"a");
  list_->Save();
  auto copy = fresh();
  ASSERT_EQ(copy->TableList().size(), 2u);
  EXPECT_EQ(copy->TableList()[0], b);
  EXPECT_EQ(copy->TableList()[1], c);
  EXPECT_EQ(names(*copy), (std::vector<std::u16string>{u"B", u"C"}));
  EXPECT_EQ(copy->GetTableComment(u"c"), u"third");

  EXPECT_EQ(native_code([&] { list_->DeleteTable(a.TableNameCRC, u"A"); }), 40003);
  EXPECT_EQ(native_code([&] { list_->RenameTable(u"A", u"Z"); }), 40003);
  list_->RenameTable(u"b", u"Beta");
  EXPECT_FALSE(list_->TableExists(u"B"));
  ASSERT_TRUE(list_->GetTableItemIfExists(CalcNameCRC(u"BETA", true), u"BETA", b));
  EXPECT_EQ(b.TableNameCRC, CalcNameCRC(u"Beta", true));

  list_->SetTableComment(u"beta", u"renamed");
  list_->CreateView(u"V", view());
  list_->SetTableComment(u"v", u"a view");
  EXPECT_EQ(list_->GetTableComment(u"Beta"), u"renamed");
  EXPECT_EQ(list_->GetTableComment(u"V"), u"a view");
  EXPECT_EQ(list_->GetTableComment(u"nothing"), u"");
  EXPECT_EQ(native_code([&] { list_->SetTableComment(u"nothing", u"x"); }), 11964);

  std::int32_t index = -1;
  ASSERT_TRUE(list_->GetTableItemIfExists(c.TableNameCRC, u"C", b, index));
  TKVTTableListItem changed = b;
  changed.MetaDataFilePageNo = 77;
  list_->UpdateTableItem(index, changed, u"new");
  list_->UpdateTableItem(5, b, u"ignored");
  EXPECT_EQ(list_->TableList()[static_cast<std::size_t>(index)].MetaDataFilePageNo, 77);
  EXPECT_EQ(list_->GetTableComment(u"C"), u"new");
}

// V1 reads table T, V2 reads V1.
TEST_F(TableListTest, ViewsDropWithCascadeRules) {
  build();
  create(u"T");
  list_->CreateView(u"V1", view({u"T"}));
  list_->CreateView(u"V2", view({u"v1"}));
  EXPECT_EQ(native_code([&] { list_->DropView(u"V1", false); }), 12583);
  EXPECT_EQ(native_code([&] { list_->DeleteViewsByTable(u"t", false); }), 12580);
  EXPECT_EQ(list_->Views().Count(), 2);
  list_->DropView(u"V2", false);  // nothing reads V2
  EXPECT_FALSE(list_->ViewExists(u"V2"));
  list_->CreateView(u"V2", view({u"V1"}));
  list_->DropView(u"v1", true);
  EXPECT_EQ(list_->Views().Count(), 0);

  list_->CreateView(u"V3", view({u"T"}));
  list_->CreateView(u"V4", view());
  list_->DeleteViewsByTable(u"T", true);
  ASSERT_EQ(list_->Views().Count(), 1);
  EXPECT_TRUE(list_->ViewExists(u"v4"));
  EXPECT_TRUE(list_->TableExists(u"T"));  // only views go

  auto copy = list_->FindView(u"V4");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->FSelectStatement, u"SELECT 1");
  EXPECT_GT(copy->FCreationDate, 0.0);
  copy->FSelectStatement = u"changed";
  EXPECT_EQ(list_->FindView(u"V4")->FSelectStatement, u"SELECT 1");
  EXPECT_EQ(list_->FindView(u"none"), nullptr);

  TKVTWideStringList all;
  list_->GetTablesList(all);
  ASSERT_EQ(all.Count(), 2);
  EXPECT_EQ(all.GetStrings(0), u"T");
  EXPECT_EQ(all.GetStrings(1), u"V4");
}

// Views outlive the tables: with no table left the catalogue holds the
// views alone; an empty catalogue is an empty file.
TEST_F(TableListTest, ViewsSurviveTheLastTable) {
  build();
  list_->CreateView(u"Constants", view());  // a view in a database without tables
  list_->Save();
  EXPECT_EQ(fresh()->Views().Count(), 1);

  const TKVTTableListItem t = create(u"T");
  list_->Save();
  list_->DeleteTable(t.TableNameCRC, u"T");
  list_->Save();
  EXPECT_EQ(header().TableCount, 0u);
  EXPECT_EQ(header().StatePageCount, 0u);
  const auto stored = content();
  ASSERT_GE(stored.size(), 4u);
  EXPECT_EQ(stored[0], 1);  // the views' count first
  auto copy = fresh();
  EXPECT_TRUE(copy->TableList().empty());
  ASSERT_EQ(copy->Views().Count(), 1);
  EXPECT_EQ(copy->Views().GetDef(0)->Name(), u"Constants");

  copy->DropView(u"Constants", false);
  copy->Save();
  EXPECT_TRUE(content().empty());
  EXPECT_EQ(fresh()->Views().Count(), 0);
}

// The loader takes the header's count when the items would fit into the
// database file, else as many items as the content holds (files of older
// engines); one case for each.
TEST_F(TableListTest, ItemSourceFollowsTheFileSize) {
  build(512);
  // Header count: one table, plus views after the item.
  const TKVTTableListItem t = create(u"T");
  list_->CreateView(u"V", view());
  list_->Save();
  auto copy = fresh();
  EXPECT_EQ(copy->TableList().size(), 1u);
  EXPECT_EQ(copy->Views().Count(), 1);
  EXPECT_EQ(copy->State(), 1u);

  // Content larger than the database file (stored compressed): its items
  // count, State becomes 0, no views.
  std::vector<std::int32_t> pages;
  for (int i = 0; i < 12; ++i) pages.push_back(pm_->DirectAddPage());
  auto file_size = [&] {
    return pm_->OffsetToFirstPage() + static_cast<std::int64_t>(pm_->GetTotalPageCount()) * 512;
  };
  // Storing the content may take pages: size it until it covers the file.
  std::int64_t r = 0;
  for (int round = 0; round < 4 && r * kTableListItemSize < file_size(); ++round) {
    r = file_size() / kTableListItemSize + 2;
    ASSERT_LE(r, 12 * 32);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(r * kTableListItemSize));
    for (std::int64_t i = 0; i < r; ++i) {
      TKVTTableListItem item;
      item.TableStateAddress = {pages[static_cast<std::size_t>(i / 32)],
                                static_cast<std::uint16_t>(i % 32 * 16)};
      encode_table_list_item(item, bytes.data() + i * kTableListItemSize);
    }
    store(bytes, {0, 9, 0}, true);
  }
  ASSERT_GE(r * kTableListItemSize, file_size());
  copy = fresh();
  EXPECT_EQ(copy->TableList().size(), static_cast<std::size_t>(r));
  EXPECT_EQ(copy->Header().TableCount, static_cast<std::uint32_t>(r));
  EXPECT_EQ(copy->State(), 0u);
  EXPECT_EQ(copy->StatePages().Count(), (r + 31) / 32);
  EXPECT_EQ(copy->Views().Count(), 0);
  EXPECT_EQ(copy->TableList()[40].TableStateAddress, (TKVTRecordID{pages[1], 8 * 16}));
  (void)t;
}

// Damaged catalogues end in engine errors; a failed load keeps the copy
// that was loaded before.
TEST_F(TableListTest, DamagedCatalogueIsAnEngineError) {
  build();
  const TKVTTableListItem a = create(u"A");
  create(u"B");
  list_->Save();
  const auto good = content();  // names 20, comments 16, 2 items, views 4
  ASSERT_EQ(good.size(), 20u + 16u + 68u + 4u);
  auto with_item = [&](int k, TKVTRecordID address) {
    auto v = good;
    StoreRecordID(address, v.data() + 36 + k * kTableListItemSize + 8);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    TKVTTLHeader header;
    std::int32_t code;
  };
  std::vector<std::uint8_t> huge_names = good;
  huge_names[0] = 0xFF;  // the names' total runs past the content
  const Case cases[] = {
      {"cut inside the items", {good.begin(), good.begin() + 60}, {2, 50, 1}, 11957},
      {"count above the items", good, {3, 50, 1}, 11960},
      {"names past the end", huge_names, {2, 50, 1}, 11956},
      {"state on a map page", with_item(1, {0, 16}), {2, 50, 1}, 11959},
      {"state on a system page", with_item(1, {5, 16}), {2, 50, 1}, 11959},
      {"state past the file", with_item(1, {500, 16}), {2, 50, 1}, 11959},
      {"state between records", with_item(1, {a.TableStateAddress.PageNo, 17}), {2, 50, 1}, 11959},
      {"two tables on one record", with_item(1, a.TableStateAddress), {2, 50, 1}, 11959},
  };
  auto copy = fresh();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.bytes, c.header);
    EXPECT_EQ(native_code([&] { copy->Load(); }), c.code);
    EXPECT_EQ(copy->TableList().size(), 2u);
    EXPECT_EQ(names(*copy), (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_EQ(native_code([&] { fresh(); }), c.code);
  }
  // A chain whose first page lost its signature.
  store(good, {2, 60, 1});
  const std::uint8_t junk[4] = {'J', 'U', 'N', 'K'};
  pm_->WritePagePart(junk, start_, true, 4, 21);
  EXPECT_EQ(native_code([&] { copy->Load(); }), 11847);
}

TEST_F(TableListTest, TablesInfoSortedWithViews) {
  build();
  const TKVTTableListItem b = create(u"b", u"bee");
  const TKVTTableListItem c = create(u"C");
  list_->SaveTableState(b, {11, 1, 0, ltoUpdate, 45001.0});
  list_->SaveTableState(c, {22, 2, 0, ltoInsert, 45002.0});
  list_->CreateView(u"a", view());
  const auto in_order = list_->GetTablesInfo(false);
  ASSERT_EQ(in_order.size(), 3u);
  EXPECT_EQ(in_order[0].TableName, u"b");
  EXPECT_EQ(in_order[2].TableName, u"a");
  const auto sorted = list_->GetTablesInfo(true);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].TableName, u"a");
  EXPECT_EQ(sorted[0].TableState.LastTableOperation, ltoCreateView);
  EXPECT_EQ(sorted[0].TableState.TableState, 0u);
  EXPECT_EQ(sorted[0].CreationDate, sorted[0].TableState.LastModificationDate);
  EXPECT_EQ(sorted[1].TableName, u"b");
  EXPECT_EQ(sorted[1].Comment, u"bee");
  EXPECT_EQ(sorted[1].TableState.TableState, 11u);
  EXPECT_EQ(sorted[1].CreationDate, b.CreationDate);
  EXPECT_EQ(sorted[2].TableName, u"C");
  EXPECT_EQ(sorted[2].TableState.LastTableOperation, ltoInsert);
}

// Another open copy of the database sees a change once the header's State
// moved, and reads nothing while it has not.
TEST_F(TableListTest, OtherCopyReloadsWhenStateMoves) {
  build();
  create(u"T");
  list_->Save();
  list_.reset();
  pm_.reset();
  auto pm_a = open_shared();
  auto pm_b = open_shared();
  auto a = fresh(pm_a.get());
  auto b = fresh(pm_b.get());
  create(u"U", u"", a.get());
  a->Save();
  b->Load();
  EXPECT_TRUE(b->TableExists(u"U"));
  EXPECT_EQ(b->State(), a->State());

  // The content damaged behind the header's back: no reload, no error.
  const std::uint8_t junk[4] = {'J', 'U', 'N', 'K'};
  pm_a->WritePagePart(junk, start_, true, 4, 21);
  b->Load();
  EXPECT_EQ(b->TableList().size(), 2u);
  TKVTTLHeader h;
  pm_a->ReadTLHeader(h);
  ++h.State;
  pm_a->WriteTLHeader(h);
  EXPECT_EQ(native_code([&] { b->Load(); }), 11847);
  b->SetNotLoaded(true);
  EXPECT_EQ(b->TableList().size(), 2u);
}

TEST_F(TableListTest, NewTableIDsAreFreeAndNeverMinusOne) {
  build();
  std::vector<std::int32_t> draws = {5, -1, 5, 9};
  std::size_t next = 0;
  list_->SetRandomIDSource([&] { return draws[next++]; });
  EXPECT_EQ(create(u"T").TableID, 5);
  EXPECT_EQ(list_->GetNewTableID(), 9);  // -1 and the id in use are drawn again
  EXPECT_EQ(next, 4u);
  list_->SetRandomIDSource({});
  for (int i = 0; i < 100; ++i) EXPECT_NE(list_->GetNewTableID(), -1);
}

// A save stopped at any write or sync of the database or its journal
// leaves, once the journal is rolled back, the catalogue before the save
// or after it, never a mix: the save is one write group.
TEST(TableListCrashTest, SaveIsAllOrNothing) {
  TempDir dir(test::file_exists("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::string path = dir.file("tl_crash.db");
  auto name = [](const char* prefix, int i) {
    const std::string s = prefix + std::to_string(i);
    return std::u16string(s.begin(), s.end());
  };
  const std::u16string comment(40, u'c');
  std::int32_t start = -1;
  {
    TKVTDiskPageManager pm(TKVTLockParams{});
    pm.SetSyncMode(SyncMode::Off);
    pm.CreateAndOpenDatabase(path, {}, 2, 512, 8, true);
    TKVTTableListFile list(&pm);
    start = create_system_files(pm, list);
    for (int i = 0; i < 30; ++i) {
      TKVTTableListItem item;
      list.CreateTable(item, {}, name("T", i), comment);
    }
    list.Save();
  }
  const auto base = test::read_file(path);
  std::set<std::u16string> before, after;
  for (int i = 0; i < 30; ++i) before.insert(name("T", i));
  for (int i = 10; i < 30; ++i) after.insert(name("T", i));
  for (int i = 0; i < 3; ++i) after.insert(name("N", i));

  // Drops ten tables (one state slot each), adds three, then saves.
  auto workload = [&](const std::function<void()>& before_save) {
    TKVTDiskPageManager pm(TKVTLockParams{});
    bool ro = false;
    pm.OpenDatabase(path, {}, ro, true, false);
    TKVTTableListFile list(&pm);
    list.OpenFile(start);
    list.Load();
    for (int i = 0; i < 10; ++i) list.DeleteTable(CalcNameCRC(name("T", i), true), name("T", i));
    for (int i = 0; i < 3; ++i) {
      TKVTTableListItem item;
      list.CreateTable(item, {}, name("N", i), comment);
    }
    before_save();
    list.Save();
  };
  // The crash points: every operation of the save.
  std::int64_t save_from = 0;
  const std::int64_t save_to = test::count_operations(
      [&](const test::FaultPlan& counting) { workload([&] { save_from = counting.count; }); });
  ASSERT_GT(save_to - save_from, 4);

  for (const test::FaultAction action : {test::FaultAction::Exit, test::FaultAction::TornExit}) {
    for (std::int64_t n = save_from + 1; n <= save_to; ++n) {
      SCOPED_TRACE(testing::Message() << "operation " << n << ", " << test::fault_name(action));
      test::write_file(path, base);
      ::unlink(journal_path_for(path).c_str());
      const test::CrashRun run = test::run_crashing_child(
          test::fault_at(n, action), [&](test::CrashChild&) { workload([] {}); });
      ASSERT_TRUE(run.ended_by_fault()) << run.how();
      TKVTDiskPageManager pm(TKVTLockParams{});  // rolls a hot journal back
      bool ro = false;
      pm.OpenDatabase(path, {}, ro, true, false);
      TKVTTableListFile list(&pm);
      list.OpenFile(start);
      ASSERT_NO_THROW(list.Load());
      std::set<std::u16string> now;
      for (std::int32_t i = 0; i < list.Names().Count(); ++i) now.insert(list.Names().GetString(i));
      EXPECT_TRUE(now == before || now == after);
      for (const auto& item : list.TableList()) EXPECT_NO_THROW(list.LoadTableState(item));
    }
  }
}

}  // namespace
}  // namespace KVTTableListFile_test
}  // namespace kvt
