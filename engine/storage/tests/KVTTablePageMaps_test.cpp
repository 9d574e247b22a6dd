#include "engine/storage/KVTTablePageMaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/held_page.h"
#include "engine/storage/tests/storage_table_double.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace KVTTablePageMaps_test {
namespace {

using test::native_code;
using test::StorageTableDouble;
using test::TempDir;

constexpr std::int32_t kSid = 1;

// A disk database with one table (id 1) and its page map.
class PageMapTest : public ::testing::Test {
 protected:
  void open(std::uint16_t page_size, std::int32_t retry = 10) {
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    pm_->CreateAndOpenDatabase(dir_.file("map.db"), {}, 2, page_size, 8, true);
    table_ = std::make_unique<StorageTableDouble>(pm_.get(), 1);
    table_->set_retry_count(retry);
    map_ = std::make_unique<TKVTTablePageMapsManager>(table_.get(), retry);
  }
  void TearDown() override {
    map_.reset();
    table_.reset();
    other_.reset();
    pm_.reset();
  }
  // A new page of the kind with its entry set; returns its number.
  std::int32_t add(TKVTTablePageType kind, std::uint16_t entry) {
    HeldPage p(table_.get(), map_->AddPage(kSid, kind));
    const std::int32_t no = p.no();
    p.reset();
    map_->SetPageRecordCount(kSid, no, kind, entry);
    return no;
  }
  std::vector<std::uint8_t> pfs_bytes(std::int32_t item) {
    HeldPage p(table_.get(), table_->GetPage(kSid, map_->TablePFSPageMapItems()[item].PageNo,
                                             TKVTDBStateType::dbstTablePFS, table_->TableState(),
                                             true, false, false));
    std::vector<std::uint8_t> out(p->PageSize());
    std::memcpy(out.data(), p->PageBuffer(), out.size());
    return out;
  }

  TempDir dir_;
  std::unique_ptr<TKVTDiskPageManager> pm_;
  std::unique_ptr<StorageTableDouble> table_;
  std::unique_ptr<StorageTableDouble> other_;
  std::unique_ptr<TKVTTablePageMapsManager> map_;
};

TEST_F(PageMapTest, TablePFSPageLayoutOnFourKilobytePages) {
  open(4096);
  EXPECT_EQ(map_->PFSItemsPerPage(), 1811);
  EXPECT_EQ(map_->PageTypeOffset(), 3622);
  const std::int32_t first = add(tptVarchar, 100);
  ASSERT_EQ(map_->TablePFSPageCount(), 1);
  EXPECT_EQ(map_->PageCount(), first + 1);
  map_->SetTablePageType(kSid, 17, tptBLOB);

  const auto page = pfs_bytes(0);
  const TKVTDiskPageHeader h = TKVTDiskPageHeader::decode(
      reinterpret_cast<const std::byte*>(page.data()));
  EXPECT_EQ(h.PageType, PageTypeIDTablePFS);
  EXPECT_EQ(h.ObjectID, 1);
  const std::uint8_t* data = page.data() + 21;
  // Page 17's kind: bits 2-3 of data byte 3,626.
  EXPECT_EQ((data[3626] >> 2) & 3, tptBLOB);
  // The first page's entry and kind; untouched entries read 0xFFFF.
  EXPECT_EQ(data[2 * first] | (data[2 * first + 1] << 8), 100);
  EXPECT_EQ((data[3622 + first / 4] >> (2 * (first % 4))) & 3, tptVarchar);
  EXPECT_EQ(data[2 * 1810], 0xFF);
  EXPECT_EQ(data[2 * 1810 + 1], 0xFF);
}

TEST_F(PageMapTest, RowTotalFollowsRowPageEntriesOnly) {
  open(4096);
  const std::int32_t rows = add(tptRowStart, 5);
  EXPECT_EQ(map_->GetRecordCount(), 5);
  map_->SetPageRecordCount(kSid, rows, tptRowStart, 3);
  EXPECT_EQ(map_->GetRecordCount(), 3);
  const std::int32_t text = add(tptVarchar, 4000);
  map_->SetPageRecordCount(kSid, text, tptVarchar, 12);
  map_->RemovePage(kSid, text, tptVarchar);
  EXPECT_EQ(map_->GetRecordCount(), 3);
  map_->RemovePage(kSid, rows, tptRowStart);
  EXPECT_EQ(map_->GetRecordCount(), 0);

  TKVTTablePageType kind = tptBLOB;
  std::uint16_t entry = 0;
  map_->GetPageTypeAndRecordCount(kSid, rows, kind, entry);
  EXPECT_EQ(entry, kNoTablePage);
  // Pages beyond the map.
  EXPECT_EQ(native_code([&] { map_->SetTablePageType(kSid, 1811, tptRowStart); }), 10512);
  EXPECT_EQ(native_code([&] { map_->SetPageRecordCount(kSid, 1811, tptRowStart, 1); }), 10513);
  EXPECT_EQ(native_code([&] { (void)map_->GetPageRecordCount(kSid, -1); }), 10515);
  EXPECT_EQ(native_code([&] { map_->AddTablePFSPageItem(map_->TablePFSPageMapItems()[0].PageNo); }),
            10480);
}

// Every change to a map page lands in the open change set, however often
// the same page was changed before, across commits and rollbacks: a change
// the change set missed would be lost at the commit.
TEST_F(PageMapTest, MapPageChangesJoinEachNewChangeSet) {
  open(4096);
  const std::int32_t rows = add(tptRowStart, 1);
  const std::int32_t pfs = map_->TablePFSPageMapItems()[0].PageNo;
  table_->commit();
  const auto entry = [&] {
    const auto page = pfs_bytes(0);
    const std::uint8_t* data = page.data() + 21;
    return data[2 * rows] | (data[2 * rows + 1] << 8);
  };
  struct Step {
    const char* what;
    std::uint16_t value;
    bool commit;  // else rolled back
    int expected; // the entry the next change set starts from
  };
  const Step steps[] = {
      {"after the first commit", 2, true, 2},
      {"after a second commit", 3, false, 2},
      {"after a rollback", 4, true, 4},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    EXPECT_FALSE(table_->cache().IsPageInChangeSet(pfs));
    map_->SetPageRecordCount(kSid, rows, tptRowStart, st.value);
    EXPECT_TRUE(table_->cache().IsPageInChangeSet(pfs));
    map_->SetPageRecordCount(kSid, rows, tptRowStart, static_cast<std::uint16_t>(st.value + 10));
    map_->SetPageRecordCount(kSid, rows, tptRowStart, st.value);
    EXPECT_TRUE(table_->cache().IsPageInChangeSet(pfs));
    if (st.commit) {
      table_->commit();
    } else {
      table_->rollback();
    }
    EXPECT_EQ(entry(), st.expected);
  }
}

TEST_F(PageMapTest, PersistedFormRoundTripsAndRefusesHostileCounts) {
  open(4096);
  const std::vector<std::uint8_t> golden = {83, 0, 0, 0, 1, 0, 0, 0, 13, 0, 0, 0, 0x68, 3, 0, 0};
  TKVTMemoryStream in;
  in.Write(golden.data(), static_cast<std::int64_t>(golden.size()));
  in.SetPosition(0);
  map_->LoadFileFromStream(in);
  EXPECT_EQ(map_->PageCount(), 83);
  ASSERT_EQ(map_->TablePFSPageCount(), 1);
  EXPECT_EQ(map_->TablePFSPageMapItems()[0].PageNo, 13);
  EXPECT_EQ(map_->GetRecordCount(), 872);
  TKVTMemoryStream out;
  map_->SaveFileToStream(out);
  ASSERT_EQ(out.StreamSize(), static_cast<std::int64_t>(golden.size()));
  EXPECT_EQ(std::memcmp(out.Buffer(), golden.data(), golden.size()), 0);

  struct Case {
    const char* what;
    std::vector<std::int32_t> words;
    std::int32_t code;
  };
  const Case cases[] = {
      {"short PageCount", {}, 11773},
      {"short count", {83}, 11774},
      {"negative count", {83, -1}, 10598},
      {"negative PageCount", {-5, 0}, 10598},
      {"count not covering PageCount", {1812, 1, 13, 0}, 10598},
      {"count beyond PageCount", {83, 2, 13, 0, 14, 0}, 10598},
      {"absurd count", {0x7FFFFFFF, 0x7FFFFFFF / 1811 + 1}, 11775},
      {"items cut short", {2000, 2, 13, 0, 14}, 11775},
      {"negative page number", {83, 1, -4, 0}, 10598},
      {"negative row total", {83, 1, 13, -1}, 10598},
      {"page listed twice", {2000, 2, 13, 0, 13, 0}, 10480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTMemoryStream bad;
    for (const std::int32_t w : c.words) save_le_to_stream<std::int32_t>(w, bad, 1);
    bad.SetPosition(0);
    EXPECT_EQ(native_code([&] { map_->LoadFileFromStream(bad); }), c.code);
    // The map is left as it was.
    EXPECT_EQ(map_->PageCount(), 83);
    EXPECT_EQ(map_->TablePFSPageCount(), 1);
  }
}

// The choice of page with room equals a plain scan (last table-PFS page
// first, entries from 0), whatever the search hints remember; one read per
// tried table-PFS page. Every other found page gets a new entry through the
// map page the search kept (FoundMapEntry), as the record manager sets it;
// later searches see the model only if it landed on that page's entry.
TEST_F(PageMapTest, SearchForRoomMatchesPlainScan) {
  open(256);  // n = 104
  const std::int32_t n = map_->PFSItemsPerPage();
  ASSERT_EQ(n, 104);
  std::mt19937 rng(7);
  std::map<std::int32_t, std::pair<TKVTTablePageType, std::uint16_t>> model;
  // Pages start with little room, so that searches move past them and
  // later changes below that point matter.
  for (int i = 0; i < 240; ++i) {
    const auto kind = static_cast<TKVTTablePageType>(rng() % 4);
    const auto entry = static_cast<std::uint16_t>(kind == tptRowStart ? 40 + rng() % 20 : rng() % 10);
    model[add(kind, entry)] = {kind, entry};
  }
  ASSERT_GE(map_->TablePFSPageCount(), 3);
  auto expected = [&](TKVTTablePageType kind, std::int32_t size) {
    for (std::int32_t item = map_->TablePFSPageCount() - 1; item >= 0; --item) {
      for (const auto& [no, e] : model) {
        if (no / n != item || e.first != kind || e.second == kNoTablePage) continue;
        if (kind == tptRowStart ? e.second < size : e.second >= size) return no;
      }
    }
    return -1;
  };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    if (rng() % 3 == 0) {  // change a page's entry
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      const auto v = static_cast<std::uint16_t>(rng() % 5 == 0 ? kNoTablePage : rng() % 60);
      map_->SetPageRecordCount(kSid, it->first, it->second.first, v);
      if (v == kNoTablePage) map_->SetPageRecordCount(kSid, it->first, it->second.first, 0);
      it->second.second = v == kNoTablePage ? 0 : v;
      continue;
    }
    const auto kind = static_cast<TKVTTablePageType>(std::array{0, 2, 3}[rng() % 3]);
    const std::int32_t size = kind == tptRowStart ? 40 : static_cast<std::int32_t>(10 + rng() % 40);
    const std::int32_t want = expected(kind, size);
    const std::int64_t reads = map_->search_reads();
    std::uint16_t entry = 0;
    FoundMapEntry found;
    HeldPage p(table_.get(), map_->GetPageForAddingNewData(kSid, kind, size, entry, &found));
    EXPECT_LE(map_->search_reads() - reads, map_->TablePFSPageCount());
    EXPECT_TRUE(p->Updated());
    if (want >= 0) {
      ASSERT_EQ(p.no(), want);
      EXPECT_EQ(entry, model[want].second);
      ASSERT_TRUE(found.map_page);
      EXPECT_EQ(found.page_no, want);
      if (step % 2 == 0) {
        const auto v = static_cast<std::uint16_t>(rng() % 60);
        p.reset();
        map_->SetPageRecordCount(kSid, want, kind, v, &found);
        EXPECT_FALSE(found.map_page);  // given back
        model[want].second = v;
      }
    } else {
      EXPECT_FALSE(found.map_page);
      EXPECT_EQ(entry, kNoTablePage);
      const std::int32_t no = p.no();
      p.reset();
      map_->SetPageRecordCount(kSid, no, kind, 0);
      model[no] = {kind, 0};
    }
  }
  // The row total follows every entry set, through a kept map page or not.
  std::int64_t rows = 0;
  for (const auto& [no, e] : model) rows += e.first == tptRowStart ? e.second : 0;
  EXPECT_EQ(map_->GetRecordCount(), rows);
}

TEST_F(PageMapTest, RandomModeReadsAtMostRetryCountPagesAndIsSeedable) {
  open(256, 2);
  const std::int32_t n = map_->PFSItemsPerPage();
  while (map_->PageCount() < 5 * n) add(tptVarchar, 0);  // all full
  ASSERT_GT(map_->TablePFSPageCount(), 2);
  // One page with room in every range but the last.
  std::vector<std::int32_t> roomy;
  for (std::int32_t item = 0; item + 1 < map_->TablePFSPageCount(); ++item) {
    for (std::int32_t no = item * n; no < item * n + n; ++no) {
      TKVTTablePageType kind = tptRowStart;
      std::uint16_t entry = 0;
      map_->GetPageTypeAndRecordCount(kSid, no, kind, entry);
      if (entry == 0 && kind == tptVarchar) {
        map_->SetPageRecordCount(kSid, no, tptVarchar, 100);
        roomy.push_back(no);
        break;
      }
    }
  }
  table_->commit();
  TKVTMemoryStream saved;
  map_->SaveFileToStream(saved);
  // Each search starts from the same state; only the generator differs.
  std::vector<std::int32_t> picked[2];
  for (auto& run : picked) {
    map_->set_random_seed(42);
    for (int i = 0; i < 20; ++i) {
      const std::int64_t reads = map_->search_reads();
      std::uint16_t entry = 0;
      HeldPage p(table_.get(), map_->GetPageForAddingNewData(kSid, tptVarchar, 50, entry));
      EXPECT_LE(map_->search_reads() - reads, 2);
      run.push_back(entry == kNoTablePage ? -1 : p.no());
      p.reset();
      table_->rollback();
      saved.SetPosition(0);
      map_->LoadFileFromStream(saved);
    }
  }
  EXPECT_EQ(picked[0], picked[1]);
  for (const std::int32_t no : picked[0]) {
    EXPECT_TRUE(no == -1 || std::find(roomy.begin(), roomy.end(), no) != roomy.end()) << no;
  }
}

TEST_F(PageMapTest, RowPagesInOrderAndRowNumbers) {
  open(256);
  EXPECT_EQ(map_->GetFirstRowBeginPageNo(kSid), -1);
  EXPECT_EQ(map_->GetRecordIDByRecNo(kSid, 0).PageNo, -1);
  std::vector<std::int32_t> rows;  // row pages with 1..3 rows, ascending
  std::vector<std::uint16_t> counts;
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      add(tptVarchar, 10);
    } else {
      counts.push_back(static_cast<std::uint16_t>(1 + i % 3));
      rows.push_back(add(tptRowStart, counts.back()));
    }
  }
  const std::int32_t pfs_pages = map_->TablePFSPageCount();
  ASSERT_GE(pfs_pages, 3);
  std::int64_t total = 0;
  for (auto c : counts) total += c;
  EXPECT_EQ(map_->GetRecordCount(), total);
  // Walks both ways.
  std::vector<std::int32_t> fwd, back;
  for (std::int32_t p = map_->GetFirstRowBeginPageNo(kSid); p >= 0;
       p = map_->GetNextRowBeginPageNo(kSid, p)) {
    fwd.push_back(p);
  }
  for (std::int32_t p = map_->GetLastRowBeginPageNo(kSid); p >= 0;
       p = map_->GetPriorRowBeginPageNo(kSid, p)) {
    back.insert(back.begin(), p);
  }
  EXPECT_EQ(fwd, rows);
  EXPECT_EQ(back, rows);
  // Numbers: rows before each page; every row found again by number.
  std::int64_t before = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(map_->GetRecNoByRecordID(kSid, TKVTRecordID{rows[i], 0}), before);
    for (std::uint16_t k = 0; k < counts[i]; ++k) {
      const TKVTRecordID id = map_->GetRecordIDByRecNo(kSid, before + k);
      EXPECT_EQ(id.PageNo, rows[i]);
      EXPECT_EQ(id.PageItemNo, k);
    }
    before += counts[i];
  }
  EXPECT_EQ(map_->GetRecordIDByRecNo(kSid, total).PageNo, -1);
  EXPECT_EQ(map_->GetRecNoByRecordID(kSid, TKVTRecordID{pfs_pages * 104, 0}), -1);

  // Empty gives every page back to the database.
  table_->commit();
  const std::int32_t used_before = pm_->GetTotalPageCount() - pm_->GetFreePageCount();
  map_->Empty(kSid);
  table_->commit();
  EXPECT_EQ(pm_->GetTotalPageCount() - pm_->GetFreePageCount(), used_before - 300 - pfs_pages);
  EXPECT_EQ(map_->TablePFSPageCount(), 0);
  EXPECT_EQ(map_->PageCount(), 0);
  EXPECT_EQ(map_->GetRecordCount(), 0);
}

// Reads of an entry come from a copy while nothing changed since it was
// read; every change, of either session, in the change set, committed or
// rolled back, is seen by the next read of the session it concerns.
TEST_F(PageMapTest, EntryReadsFollowEveryChange) {
  open(4096);
  constexpr std::int32_t kOther = 2;
  const std::int32_t rows = add(tptRowStart, 5);
  table_->commit();
  const auto entry = [&](std::int32_t sid) {
    TKVTTablePageType kind = tptBLOB;
    std::uint16_t count = 0;
    map_->GetPageTypeAndRecordCount(sid, rows, kind, count);
    EXPECT_EQ(kind, tptRowStart);
    return count;
  };
  struct Step {
    const char* what;
    std::int32_t reader;  // the session that reads last before the step
    int change;           // the new entry set in kSid's change set, or -1
    char end;             // 'c' commit, 'r' rollback, '-' none
    int own;              // what kSid reads after the step
    int other;            // what kOther reads after the step
  };
  const Step steps[] = {
      {"unchanged", kSid, -1, '-', 5, 5},
      {"changed, not committed", kSid, 7, '-', 7, 5},
      {"changed again in the same change set", kSid, 8, '-', 8, 5},
      {"committed", kOther, -1, 'c', 8, 8},
      {"changed and rolled back", kSid, 9, 'r', 8, 8},
      {"changed and committed", kOther, 0, 'c', 0, 0},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    // Both sessions read, the step's reader last and twice, so that its
    // next read may answer from a copy.
    const std::int32_t first = st.reader == kSid ? kOther : kSid;
    entry(first);
    entry(st.reader);
    entry(st.reader);
    if (st.change >= 0) {
      map_->SetPageRecordCount(kSid, rows, tptRowStart, static_cast<std::uint16_t>(st.change));
    }
    if (st.end == 'c') table_->commit();
    if (st.end == 'r') table_->rollback();
    const int expected_first = st.reader == kSid ? st.own : st.other;
    const int expected_second = st.reader == kSid ? st.other : st.own;
    EXPECT_EQ(entry(st.reader), expected_first);
    EXPECT_EQ(entry(st.reader), expected_first);
    EXPECT_EQ(entry(first), expected_second);
  }
}

// Item i of the list always stands for pages i*n .. i*n + n - 1, also when
// a new table-PFS page takes a page number below the table's others (a page
// another table freed just before).
TEST_F(PageMapTest, NewTablePFSPageWithLowerNumberKeepsEveryPageReachable) {
  open(256);
  other_ = std::make_unique<StorageTableDouble>(pm_.get(), 2, u"B");
  TKVTTablePageMapsManager other_map(other_.get(), 10);
  // Table B takes the low page numbers.
  for (int i = 0; i < 60; ++i) {
    HeldPage p(other_.get(), other_map.AddPage(kSid, tptRowStart));
    const std::int32_t no = p.no();
    p.reset();
    other_map.SetPageRecordCount(kSid, no, tptRowStart, 1);
  }
  other_->commit();

  // Table A's pages lie above; when its second range needs a table-PFS
  // page, table B has just given its pages back.
  bool freed = false;
  table_->set_before_add_page([&](TKVTDBStateType st) {
    if (st != TKVTDBStateType::dbstTablePFS || map_->TablePFSPageCount() != 1 || freed) return;
    other_map.Empty(kSid);
    other_->commit();
    freed = true;
  });
  std::map<std::int32_t, std::uint16_t> rows;
  for (int i = 0; rows.empty() || rows.rbegin()->first < 104 + 20; ++i) {
    rows[add(tptRowStart, static_cast<std::uint16_t>(1 + i % 5))] = static_cast<std::uint16_t>(1 + i % 5);
  }
  ASSERT_TRUE(freed);
  ASSERT_EQ(map_->TablePFSPageCount(), 2);
  const auto& items = map_->TablePFSPageMapItems();
  EXPECT_LT(items[1].PageNo, items[0].PageNo);  // the case of interest
  // The low pages now come to table A, in the first range.
  for (int i = 0; i < 30; ++i) rows[add(tptRowStart, 2)] = 2;
  ASSERT_LT(rows.begin()->first, std::max(items[0].PageNo, items[1].PageNo));
  table_->commit();

  auto check = [&](TKVTTablePageMapsManager& map) {
    std::int64_t total = 0;
    for (const auto& [no, count] : rows) {
      TKVTTablePageType kind = tptBLOB;
      std::uint16_t entry = 0;
      map.GetPageTypeAndRecordCount(kSid, no, kind, entry);
      EXPECT_EQ(kind, tptRowStart) << no;
      EXPECT_EQ(entry, count) << no;
      EXPECT_EQ(map.GetRecordIDByRecNo(kSid, total).PageNo, no);
      total += count;
    }
    EXPECT_EQ(map.GetRecordCount(), total);
    std::vector<std::int32_t> walked, want;
    for (std::int32_t p = map.GetFirstRowBeginPageNo(kSid); p >= 0;
         p = map.GetNextRowBeginPageNo(kSid, p)) {
      walked.push_back(p);
    }
    for (const auto& r : rows) want.push_back(r.first);
    EXPECT_EQ(walked, want);
  };
  check(*map_);
  // The saved list keeps the items in range order.
  TKVTMemoryStream s;
  map_->SaveFileToStream(s);
  s.SetPosition(0);
  TKVTTablePageMapsManager reloaded(table_.get(), 10);
  reloaded.LoadFileFromStream(s);
  check(reloaded);
}

}  // namespace
}  // namespace KVTTablePageMaps_test
}  // namespace kvt
