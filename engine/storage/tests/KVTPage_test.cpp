// Pages, the page header and the base page store.
#include "engine/storage/KVTPage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "engine/foundation/engine_clock.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/storage/tests/page_store_test_util.h"

namespace kvt {
namespace KVTPage_test {
namespace {

// A store with a header of 21 bytes whose pages 0..6 are system pages.
class HeaderStore final : public TKVTPageManager {
 public:
  HeaderStore() : TKVTPageManager(4096, 21) {}
  ~HeaderStore() override { destroy_cache(); }
  void InternalAddPage(TKVTPage* p) override { p->SetPageNo(next_++); }
  void InternalRemovePage(std::int32_t no) override { removed.push_back(no); }
  void InternalReadPage(TKVTPage*) override {}
  void InternalWritePage(TKVTPage*) override {}
  bool IsSystemPage(std::int32_t no) override { return no >= 0 && no < 7; }
  std::vector<std::int32_t> removed;

 private:
  std::int32_t next_ = 100;
};

TEST(PageHeader, GoldenBytesDecodeAndEncodeBack) {
  // Written by hand from the header table: "KVSP", next 0x01020304,
  // object -1, CRC 0xDEADBEEF, type 12, CRCType 1, CipherType 2,
  // Reserved 0x7F.
  const std::array<std::uint8_t, 21> golden = {0x4B, 0x56, 0x53, 0x50, 0x04, 0x03, 0x02,
                                               0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE,
                                               0xAD, 0xDE, 0x0C, 0x00, 0x01, 0x02, 0x7F};
  std::array<std::byte, 21> bytes;
  std::memcpy(bytes.data(), golden.data(), 21);
  const TKVTDiskPageHeader h = TKVTDiskPageHeader::decode(bytes.data());
  EXPECT_TRUE(h.has_signature());
  EXPECT_EQ(h.NextPageNo, 0x01020304);
  EXPECT_EQ(h.ObjectID, -1);
  EXPECT_EQ(h.CRC32, 0xDEADBEEFu);
  EXPECT_EQ(h.PageType, PageTypeIDTableRows);
  EXPECT_EQ(h.CRCType, 1);
  EXPECT_EQ(h.CipherType, 2);
  EXPECT_EQ(h.Reserved, 0x7F);
  std::array<std::byte, 21> back{};
  h.encode(back.data());
  EXPECT_EQ(std::memcmp(back.data(), golden.data(), 21), 0);
}

TEST(PageHeader, InitPageHeaderKeepsReservedByte) {
  std::array<std::byte, 24> buf;
  buf.fill(std::byte{0xAA});
  InitPageHeader(buf.data());
  const std::array<std::uint8_t, 21> expected = {'K', 'V', 'S', 'P', 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,
                                                 0,    0,    0,    0,    0,    0,    0xAA};
  EXPECT_EQ(std::memcmp(buf.data(), expected.data(), 21), 0);
  EXPECT_EQ(buf[21], std::byte{0xAA});  // beyond the header: untouched
}

TEST(Page, CreationDefaultsAndNilStore) {
  EXPECT_KVT_ERROR(TKVTPage(nullptr, nullptr), 11867);
  HeaderStore store;
  TKVTPage page(&store, nullptr);
  EXPECT_EQ(page.PageNo(), -1);
  EXPECT_EQ(page.PageBuffer(), nullptr);
  EXPECT_TRUE(page.OwnBuffer());
  EXPECT_EQ(page.UseCount(), 0);
  EXPECT_EQ(page.StateType(), TKVTDBStateType::dbstData);
  EXPECT_EQ(page.TableID(), -1);
  EXPECT_EQ(page.PageHeaderSize(), 21);
  EXPECT_EQ(page.PageDataSize(), 4096 - 21);
  page.AllocPageBuffer();
  EXPECT_FALSE(page.IsHeaderCorrupted());
  EXPECT_EQ(page.PageData(), page.PageBuffer() + 21);
}

// A page's use time is the engine clock at its stamp; inside a
// PageUseTimeScope the stamps share one reading, read again after
// kStampsPerReading stamps and by the next outermost scope.
// The use and reference counts share one word: a pin raises both, an
// unpin lowers the use count only (never below 0), and neither count
// carries into or borrows from the other. The last release deletes the
// page (the sanitizers catch a leak or a second delete).
TEST(Page, PinsAndReferencesCountApartAndTheLastReleaseDeletes) {
  HeaderStore store;
  auto* page = new TKVTPage(&store, nullptr);
  page->add_ref();  // the owner's reference
  page->pin();
  page->pin();
  EXPECT_EQ(page->UseCount(), 2);
  EXPECT_EQ(page->ref_count(), 3);
  ASSERT_TRUE(page->unpin());
  TKVTPage::release(page);
  ASSERT_TRUE(page->unpin());
  TKVTPage::release(page);
  EXPECT_EQ(page->UseCount(), 0);
  EXPECT_EQ(page->ref_count(), 1);
  EXPECT_FALSE(page->unpin());  // nothing to give back: the counts stay
  EXPECT_EQ(page->UseCount(), 0);
  EXPECT_EQ(page->ref_count(), 1);
  page->set_use_count_for_testing(-1);  // a negative use count keeps the references
  EXPECT_EQ(page->UseCount(), -1);
  EXPECT_EQ(page->ref_count(), 1);
  EXPECT_FALSE(page->unpin());
  page->pin();
  EXPECT_EQ(page->UseCount(), 0);
  EXPECT_EQ(page->ref_count(), 2);
  TKVTPage::release(page);
  TKVTPage::release(page);  // the last reference: deleted
}

TEST(Page, UseTimesShareOneClockReadingInsideAScope) {
  ManualEngineClock clock(1000);
  ScopedEngineClock use_clock{clock};
  HeaderStore store;
  TKVTPage page(&store, nullptr);
  const auto stamp = [&page] {
    page.touch();
    return page.LastAccessTime();
  };
  EXPECT_EQ(stamp(), 1000u);
  clock.advance(5);
  EXPECT_EQ(stamp(), 1005u) << "outside a scope every stamp reads the clock";
  {
    PageUseTimeScope outer;
    EXPECT_EQ(stamp(), 1005u);
    clock.advance(5);
    {
      PageUseTimeScope inner;
      EXPECT_EQ(stamp(), 1005u) << "one reading for the operation";
    }
    EXPECT_EQ(stamp(), 1005u) << "an inner scope's end ends no sharing";
    for (std::uint32_t i = 3; i < PageUseTimeScope::kStampsPerReading; ++i) stamp();
    EXPECT_EQ(stamp(), 1010u) << "read again after kStampsPerReading stamps";
  }
  clock.advance(5);
  {
    PageUseTimeScope next;
    EXPECT_EQ(stamp(), 1015u) << "a new scope reads the clock anew";
  }
}

TEST(Page, IsHeaderCorruptedCases) {
  HeaderStore store;
  struct Case {
    const char* name;
    bool buffer;
    bool signature;
    TKVTDBStateType type;
    std::int32_t page_no;
    bool corrupted;
  };
  const Case cases[] = {
      {"no buffer", false, true, TKVTDBStateType::dbstData, 10, true},
      {"data page with signature", true, true, TKVTDBStateType::dbstData, 10, false},
      {"data page without signature", true, false, TKVTDBStateType::dbstData, 10, true},
      {"index page without signature", true, false, TKVTDBStateType::dbstIndex, 10, false},
      {"index type on a system page", true, false, TKVTDBStateType::dbstIndex, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKVTPage page(&store, nullptr);
    page.SetPageNo(c.page_no);
    page.SetStateType(c.type);
    if (c.buffer) page.AllocPageBuffer();
    if (c.buffer && !c.signature) page.PageBuffer()[0] = std::byte{'X'};
    EXPECT_EQ(page.IsHeaderCorrupted(), c.corrupted);
  }
}

TEST(Page, EnlargeOwnedAndBorrowedBuffers) {
  HeaderStore store;
  TKVTPage page(&store, nullptr);
  EXPECT_KVT_ERROR(page.EnlargePageBuffer(5000), 20038);
  page.AllocPageBuffer();
  page.PageBuffer()[4095] = std::byte{7};
  EXPECT_KVT_ERROR(page.EnlargePageBuffer(4095), 20039);
  page.EnlargePageBuffer(6000);
  EXPECT_EQ(page.PageSize(), 4096);
  EXPECT_EQ(page.BufferSize(), 6000);
  EXPECT_EQ(page.PageBuffer()[4095], std::byte{7});
  EXPECT_EQ(page.PageBuffer()[5999], std::byte{0});

  std::vector<std::byte> lent(4096, std::byte{3});
  TKVTPage borrowed(&store, nullptr);
  borrowed.SetBorrowedBuffer(lent.data());
  EXPECT_FALSE(borrowed.OwnBuffer());
  borrowed.EnlargePageBuffer(8192);
  EXPECT_TRUE(borrowed.OwnBuffer());
  EXPECT_NE(borrowed.PageBuffer(), lent.data());
  EXPECT_EQ(borrowed.PageBuffer()[4095], std::byte{3});
  borrowed.PageBuffer()[0] = std::byte{9};
  EXPECT_EQ(lent[0], std::byte{3});  // the lender's buffer is left alone
}

// Derived data is handed out only for the read epoch it was kept at, and
// a new buffer (the page read again or freed) drops it.
TEST(Page, DerivedDataHoldsForItsEpochAndGoesWithTheBuffer) {
  struct Note final : TKVTPageDerived {};
  HeaderStore store;
  TKVTPage page(&store, nullptr);
  page.AllocPageBuffer();
  EXPECT_EQ(page.Derived(5), nullptr);
  auto note = std::make_shared<Note>();
  page.SetDerived(5, note);
  EXPECT_EQ(page.Derived(5), note);
  EXPECT_EQ(page.Derived(6), nullptr);
  EXPECT_EQ(page.Derived(0), nullptr);
  page.SetDerived(0, note);  // epoch 0 means none: never handed out
  EXPECT_EQ(page.Derived(0), nullptr);

  const struct {
    const char* what;
    void (*change)(TKVTPage&);
  } drops[] = {
      {"new buffer", [](TKVTPage& p) { p.AllocPageBuffer(); }},
      {"buffer freed", [](TKVTPage& p) { p.FreeAndNilPageBuffer(); }},
      {"buffer lent", [](TKVTPage& p) { p.SetBorrowedBuffer(nullptr); }},
  };
  for (const auto& d : drops) {
    SCOPED_TRACE(d.what);
    page.SetDerived(7, note);
    d.change(page);
    EXPECT_EQ(page.Derived(7), nullptr);
  }
  EXPECT_EQ(note.use_count(), 1);  // the page holds no copy any more
}

TEST(PageManager, DirectReadWriteCheckTheirArgument) {
  HeaderStore store;
  TKVTPage page(&store, nullptr);
  EXPECT_KVT_ERROR(store.DirectReadPage(nullptr), 11868);
  EXPECT_KVT_ERROR(store.DirectReadPage(&page), 11869);
  EXPECT_KVT_ERROR(store.DirectWritePage(nullptr), 11870);
  EXPECT_KVT_ERROR(store.DirectWritePage(&page), 11871);
  page.AllocPageBuffer();
  store.DirectReadPage(&page);
  store.DirectWritePage(&page);
}

TEST(PageManager, BaseAddAndRemovePages) {
  HeaderStore store;
  TKVTPageArray pages;
  pages.Insert(7);
  store.DirectAddPages(pages, 3, true);
  ASSERT_EQ(pages.Count(), 4);
  EXPECT_EQ(pages[1], 100);
  EXPECT_EQ(pages[3], 102);
  // All numbers, last first; the array is left unchanged.
  store.DirectRemovePages(pages, 0);
  EXPECT_EQ(store.removed, (std::vector<std::int32_t>{102, 101, 100, 7}));
  EXPECT_EQ(pages.Count(), 4);
  store.removed.clear();
  store.DirectRemovePages(pages, 2);
  EXPECT_EQ(store.removed, (std::vector<std::int32_t>{102, 101}));
}

}  // namespace
}  // namespace KVTPage_test
}  // namespace kvt
