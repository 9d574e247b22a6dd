// The free-space maps against a model: a std::vector<bool> of pages in use
// and the allocation rules (lowest free page below TotalPageCount, else a
// page at the end with map pages inserted at their fixed places, tail
// shrinking on release), under random allocate/release on 128-byte pages
// so that PFS pages (every 856 pages) and GAM intervals (3,424 pages with
// extent 4) are crossed many times.
#include "engine/storage/KVTDiskEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "engine/foundation/KVTExcept.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace free_space_test {
namespace {

using test::native_code;
// Mirrors the expected allocator state: one used/free flag per page below TotalPageCount and a
// count of free pages, changed only by find_free, append and release.
class Model {
 public:
  Model(std::int64_t per_pfs, std::int64_t extent)
      : per_pfs_(per_pfs), per_ext_(per_pfs * extent), extent_(extent) {
    // Pages 0, 1 and 2 are the first PFS, GAM and SGAM pages, so a new database starts at three
    // used pages with none free.
    used_.assign(3, true);
  }
  bool is_map(std::int64_t p) const {
    // Map pages are each multiple of per_pfs_ (PFS) and the two pages after each multiple of
    // per_ext_ (GAM, SGAM); per_ext_ is a multiple of per_pfs_, so page 0 of each GAM interval is
    // also a PFS page.
    return p % per_pfs_ == 0 || p % per_ext_ == 1 || p % per_ext_ == 2;
  }
  std::int32_t total() const { return static_cast<std::int32_t>(used_.size()); }
  std::int32_t free_count() const { return free_; }
  bool used(std::int64_t p) const { return used_[static_cast<std::size_t>(p)]; }

  // Gives out the lowest free page below the end, scanning from page 0; only when none is free
  // does the database grow.
  std::int32_t find_free() {
    if (free_ > 0) {
      for (std::size_t p = 0; p < used_.size(); ++p) {
        if (!used_[p]) {
          used_[p] = true;
          --free_;
          return static_cast<std::int32_t>(p);
        }
      }
    }
    return append();
  }
  std::int32_t append() {
    const auto T = static_cast<std::int64_t>(used_.size());
    // A new GAM interval: PFS, GAM and SGAM pages come before the data page, so with extent 4, T =
    // 3424 adds pages 3424 to 3427 and returns 3427.
    if (T % per_ext_ == 0) {
      used_.resize(used_.size() + 4, true);
      return static_cast<std::int32_t>(T + 3);
    }
    // A new PFS interval only: T = 856 adds the PFS page 856 and returns 857.
    if (T % per_pfs_ == 0) {
      used_.resize(used_.size() + 2, true);
      return static_cast<std::int32_t>(T + 1);
    }
    used_.push_back(true);
    return static_cast<std::int32_t>(T);
  }
  void release(std::int32_t p) {
    used_[static_cast<std::size_t>(p)] = false;
    ++free_;
    const auto T = static_cast<std::int64_t>(used_.size());
    // The tail is trimmed only when the released page is the last one or the page after it is
    // free; a following PFS page blocks that second case.
    const bool next_free = (p + 1) % per_pfs_ != 0 && (p + 1 >= T || !used_[p + 1]);
    if (p + 1 == T || next_free) truncate_tail();
  }

 private:
  void truncate_tail() {
    const auto L = static_cast<std::int64_t>(used_.size()) - 1;
    // A tail ending on a PFS page is left as it is.
    if (L % per_pfs_ == 0) return;
    std::int64_t counted = 0, stop = 2;
    // Walks back over free pages and used map pages, stopping at the first used data page or at
    // page 2; e.g. with pages 32601 and 32602 free, 32600 is skipped and 32599 stops the walk, so
    // the database shrinks to 32600 pages, PFS page included.
    for (std::int64_t p = L; p >= 0; --p) {
      if (!used_[static_cast<std::size_t>(p)]) {
        ++counted;
      } else if (p <= 2 || !is_map(p)) {
        stop = p;
        break;
      }
    }
    if (stop < L) {
      used_.resize(static_cast<std::size_t>(stop + 1));
      // Free pages cut off the end no longer count as free.
      if (free_ >= counted) free_ -= static_cast<std::int32_t>(counted);
    }
  }

  std::int64_t per_pfs_, per_ext_, extent_;
  std::vector<bool> used_;
  std::int32_t free_ = 0;
};

class FreeSpaceTest : public ::testing::Test {
 protected:
  void create(std::uint16_t page_size, std::uint16_t extent) {
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    pm_->CreateAndOpenDatabase(dir_.file("fsm.db"), {}, 2, page_size, extent, true);
  }
  void reopen() {
    pm_->CloseDatabase();
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    bool ro = false;
    pm_->OpenDatabase(dir_.file("fsm.db"), {}, ro, true, false);
  }
  // Compares header and every map bit below TotalPageCount with the model.
  void check_maps(const Model& m) {
    auto* fsm = pm_->FreeSpaceManager();
    ASSERT_EQ(fsm->Header().TotalPageCount, m.total());
    ASSERT_EQ(fsm->Header().FreePageCount, m.free_count());
    const std::int64_t per_pfs = fsm->PagePerPFSPage();
    const std::int64_t per_ext = fsm->PagePerExt();
    const std::int64_t E = fsm->ExtentPageCount();
    std::vector<std::uint8_t> page(pm_->PageSize());
    // Map bits are read from the page image starting at byte 21, one bit per page or extent, least
    // significant bit first.
    auto bit = [&](std::int64_t b) { return (page[21 + b / 8] >> (b % 8)) & 1; };
    for (std::int64_t p = 0; p < m.total(); ++p) {
      // A new PFS page is loaded each time p reaches the start of its interval, so bit(p %
      // per_pfs) reads the flag of page p.
      if (p % per_pfs == 0) pm_->ReadPageImage(static_cast<std::int32_t>(p), page.data(), true);
      ASSERT_EQ(bit(p % per_pfs) != 0, m.used(p)) << "PFS bit of page " << p;
    }
    for (std::int64_t first = 0; first + E <= m.total(); first += E) {
      // The GAM page is page 1 of the interval holding the extent, and the SGAM page follows it; e
      // is the extent's index within that interval.
      const std::int64_t gam = first - first % per_ext + 1;
      const std::int64_t e = (first % per_ext) / E;
      bool any = false, all = true;
      // GAM must be set when any page of the extent is used, SGAM only when all are; extents
      // running past the end are not checked.
      for (std::int64_t p = first; p < first + E; ++p) {
        any = any || m.used(p);
        all = all && m.used(p);
      }
      pm_->ReadPageImage(static_cast<std::int32_t>(gam), page.data(), true);
      ASSERT_EQ(bit(e) != 0, any) << "GAM bit of extent at " << first;
      pm_->ReadPageImage(static_cast<std::int32_t>(gam + 1), page.data(), true);
      ASSERT_EQ(bit(e) != 0, all) << "SGAM bit of extent at " << first;
    }
  }

  test::TempDir dir_;
  std::unique_ptr<TKVTDiskPageManager> pm_;
};

TEST_F(FreeSpaceTest, RandomAllocateReleaseMatchesModel) {
  for (const std::uint16_t extent : {4, 8}) {
    SCOPED_TRACE(extent);
    create(128, extent);
    auto* fsm = pm_->FreeSpaceManager();
    // 128-byte pages give 856 pages per PFS page, so 2500 steps cross PFS and GAM boundaries many
    // times.
    ASSERT_EQ(fsm->PagePerPFSPage(), 856);
    Model m(856, extent);
    std::mt19937 rng(12345 + extent);
    std::vector<std::int32_t> live;
    std::int32_t max_total = 0;
    for (int step = 0; step < 2500; ++step) {
      const unsigned op = rng() % 100;
      // Single adds must pick what find_free picks, so reuse of the lowest free page is checked
      // along with growth.
      if (op < 40 || live.empty()) {
        const std::int32_t got = pm_->DirectAddPage();
        ASSERT_EQ(got, m.find_free()) << "step " << step;
        live.push_back(got);
      } else if (op < 52) {
        TKVTPageArray pages;
        const std::int32_t n = 1 + static_cast<std::int32_t>(rng() % 80);
        pm_->DirectAddPages(pages, n, true);
        for (const std::int32_t got : test::page_numbers(pages)) {
          ASSERT_EQ(got, m.append()) << "step " << step;
          live.push_back(got);
        }
      } else if (op < 60) {
        TKVTPageArray pages;
        pm_->DirectAddPages(pages, 1 + static_cast<std::int32_t>(rng() % 10), false);
        for (const std::int32_t got : test::page_numbers(pages)) {
          ASSERT_EQ(got, m.find_free()) << "step " << step;
          live.push_back(got);
        }
      } else if (op < 95) {
        const std::size_t i = rng() % live.size();
        const std::int32_t p = live[i];
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        pm_->DirectRemovePage(p);
        m.release(p);
      } else {
        std::shuffle(live.begin(), live.end(), rng);
        // At most 30 pages, and never more than are live; the model then releases that many
        // entries from the back of live.
        const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(live.size()), 1 + rng() % 30);
        pm_->DirectRemovePages(test::page_array(live), static_cast<std::int32_t>(n));
        for (std::uint32_t k = 0; k < n; ++k) {
          m.release(live.back());
          live.pop_back();
        }
      }
      ASSERT_EQ(fsm->Header().TotalPageCount, m.total()) << "step " << step;
      max_total = std::max(max_total, m.total());
      ASSERT_EQ(fsm->Header().FreePageCount, m.free_count()) << "step " << step;
      if (step % 100 == 0) {
        ASSERT_NO_FATAL_FAILURE(check_maps(m));
      }
    }
    // PagePerExt is 3424 or 6848 here; only a run that grew past it has tested the second
    // interval's map pages.
    EXPECT_GT(max_total, fsm->PagePerExt()) << "the run should cross a GAM interval";
    ASSERT_NO_FATAL_FAILURE(check_maps(m));
    // Checking again after reopening shows that header and map pages were written to the file, not
    // only kept in memory.
    reopen();
    fsm = pm_->FreeSpaceManager();
    ASSERT_NO_FATAL_FAILURE(check_maps(m));
    pm_->CloseDatabase();
    ::unlink(dir_.file("fsm.db").c_str());
  }
}

TEST_F(FreeSpaceTest, EdgeCasesOfAllocationAndRelease) {
  create(4096, 8);
  TKVTPageArray pages;
  pm_->DirectAddPages(pages, 7, true);  // pages 3..9: a 10-page database
  ASSERT_EQ(pages.GetItem(6), 9);
  pm_->DirectRemovePage(5);
  EXPECT_EQ(pm_->GetFreePageCount(), 1);
  EXPECT_EQ(pm_->DirectAddPage(), 5);
  EXPECT_EQ(pm_->GetFreePageCount(), 0);
  pm_->DirectRemovePage(9);  // the last page: the file shrinks
  EXPECT_EQ(pm_->GetTotalPageCount(), 9);
  EXPECT_EQ(pm_->GetFreePageCount(), 0);
  // Page 8 is still used, so no trim yet; removing 8, the last page, then walks back over 8 and 7
  // to used page 6, giving 7 pages and a free count back to 0.
  pm_->DirectRemovePage(7);
  pm_->DirectRemovePage(8);
  EXPECT_EQ(pm_->GetTotalPageCount(), 7);
  EXPECT_EQ(pm_->GetFreePageCount(), 0);

  struct Case {
    std::int32_t page;
    std::int32_t code;
  } cases[] = {{0, 11818}, {1, 11818}, {2, 11818}, {32600, 11818}, {7, 11816}, {-1, 11816}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(native_code([&] { pm_->DirectRemovePage(c.page); }), c.code);
  }
  pm_->DirectRemovePage(4);
  // Freeing a page that is already free gives 11817.
  EXPECT_EQ(native_code([&] { pm_->DirectRemovePage(4); }), 11817);
  // A failed operation leaves maps and header as they were.
  EXPECT_EQ(pm_->GetTotalPageCount(), 7);
  EXPECT_EQ(pm_->GetFreePageCount(), 1);
}

TEST_F(FreeSpaceTest, ConsecutivePagesCrossAPFSPage) {
  create(4096, 8);
  TKVTPageArray pages;
  // On 4096-byte pages the first PFS interval ends at 32599, so this fills it exactly.
  pm_->DirectAddPages(pages, 32600 - 3, true);
  EXPECT_EQ(pages.GetItem(pages.Count() - 1), 32599);
  pages.Clear();
  // The next consecutive run must skip the PFS page at 32600.
  pm_->DirectAddPages(pages, 2, true);
  EXPECT_EQ(test::page_numbers(pages), (std::vector<std::int32_t>{32601, 32602}));
  // A number already in the array is refused and the array is left as it was.
  TKVTPageArray holding = test::page_array({3});
  pm_->DirectRemovePage(3);
  // Page 3 is the free page the request would take, but the array already holds it, so the call
  // fails with 11812 without using up page 3.
  EXPECT_EQ(test::native_code([&] { pm_->DirectAddPages(holding, 1, false); }), 11812);
  EXPECT_EQ(holding.Count(), 1);
  EXPECT_EQ(pm_->DirectAddPage(), 3);  // 32,600 is a PFS page
  EXPECT_TRUE(pm_->FreeSpaceManager()->IsMapPage(32600));
  EXPECT_EQ(native_code([&] { pm_->DirectRemovePage(32600); }), 11818);
  // Removing 32601 leaves 32602 used, so nothing is trimmed until 32602 goes.
  pm_->DirectRemovePage(32601);
  pm_->DirectRemovePage(32602);
  // Both freed: the tail (and the PFS page) leave the database.
  EXPECT_EQ(pm_->GetTotalPageCount(), 32600);
  // After the trim, a freed page in the middle is still the lowest free page and is handed back
  // first.
  pm_->DirectRemovePage(100);
  EXPECT_EQ(pm_->DirectAddPage(), 100);
}

}  // namespace
}  // namespace free_space_test
}  // namespace kvt
