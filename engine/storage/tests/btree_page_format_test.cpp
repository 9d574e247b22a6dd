// The index page layout: a hand-written page read field by field and
// written back byte for byte, the checks on pages read from a store, the
// capacity the page size gives, and the in-page entry edits.
#include "engine/storage/btree_page_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/tests/page_store_test_util.h"

namespace kvt {
namespace btree_page_format_test {
namespace {

// Key: one int32 column (flag + 4 bytes = 5 bytes).
TKVTBTreeKeyRef int_key() {
  TKVTBTreeKeyRef ref;
  ref.AddPart(0, 1, 4, bftSignedInt32, false, false);
  return ref;
}

struct PageFixture {
  explicit PageFixture(std::uint16_t size = 256) : store(size), page(&store, nullptr) {
    page.AllocPageBuffer();
    page.SetPageNo(7);
  }
  test::CopyingPageStore store;
  TKVTPage page;
};

// A leaf of 2 entries, written by hand from the layout table.
const std::vector<std::uint8_t> kGoldenLeaf = {
    0x00, 0x01,              // IsRoot 0, IsLeaf 1
    0x03, 0x00, 0x00, 0x00,  // LeftPageNo 3
    0xFF, 0xFF, 0xFF, 0xFF,  // RightPageNo -1
    0x01, 0x00,              // HasKeys 1, HasSuffixes 0
    0x05, 0x00,              // KeyPrefixSize 5
    0x02, 0x00,              // EntryCount 2
    0x00, 0x00,              // PagePrefixSize 0
    // entry 0: key NULL, record id (page 0x100, item 0x203)
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x02,
    // entry 1: key (flag 0, int32 10), record id (page 9, item 1)
    0x00, 0x0A, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00,
};

TEST(BTreePageFormat, ReadsAndWritesTheGoldenLeaf) {
  const TKVTBTreeKeyRef ref = int_key();
  PageFixture f;
  std::memcpy(f.page.PageBuffer(), kGoldenLeaf.data(), kGoldenLeaf.size());
  TKVTBTreePage p(&f.page, ref);
  EXPECT_NO_THROW(p.CheckPage());
  EXPECT_FALSE(p.IsRoot());
  EXPECT_TRUE(p.IsLeaf());
  EXPECT_EQ(p.LeftPageNo(), 3);
  EXPECT_EQ(p.RightPageNo(), -1);
  EXPECT_TRUE(p.HasKeys());
  EXPECT_FALSE(p.HasSuffixes());
  EXPECT_EQ(p.KeyPrefixSize(), 5);
  EXPECT_EQ(p.EntryCount(), 2);
  EXPECT_EQ(p.EntriesOffset(), 18);
  EXPECT_EQ(p.EntrySize(), 11);
  EXPECT_EQ(LoadRecordID(p.GetPReference(0)).PageNo, 0x100);
  EXPECT_EQ(LoadRecordID(p.GetPReference(0)).PageItemNo, 0x203);
  EXPECT_EQ(ref.CompareKeys(p.GetPKey(0), p.GetPKey(1)), -1);

  // Written back field by field into a zeroed page: the same bytes.
  PageFixture g;
  TKVTBTreePage q(&g.page, ref);
  std::memset(g.page.PageBuffer(), 0, 256);
  q.Init();
  q.SetIsLeaf(true);
  q.SetHasKeys(true);
  q.SetLeftPageNo(3);
  q.SetKeyPrefixSize(5);
  const std::uint8_t k0[5] = {0, 10, 0, 0, 0};
  const std::uint8_t k1[5] = {1, 0, 0, 0, 0};
  std::byte r0[6], r1[6];
  StoreRecordID({9, 1}, r0);
  StoreRecordID({0x100, 0x203}, r1);
  q.InsertEntryAt(reinterpret_cast<const std::byte*>(k0), r0, 0);
  q.InsertEntryAt(reinterpret_cast<const std::byte*>(k1), r1, 0);
  EXPECT_EQ(0, std::memcmp(g.page.PageBuffer(), kGoldenLeaf.data(), kGoldenLeaf.size()));
}

TEST(BTreePageFormat, RefusesPagesThatCannotBeRead) {
  const TKVTBTreeKeyRef ref = int_key();
  struct Bad {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    const char* fault;  // what the error text names
  };
  // 256-byte page, 11-byte entries: at most 21 entries.
  const std::vector<Bad> bad = {
      {"IsLeaf 2", 1, 2, "flag"},
      {"IsRoot 7", 0, 7, "flag"},
      {"IsRoot 0x80", 0, 0x80, "flag"},
      {"HasSuffixes 2", 11, 2, "flag"},
      {"KeyPrefixSize other than the key", 12, 6, "KeyPrefixSize"},
      {"KeyPrefixSize high byte", 13, 1, "KeyPrefixSize"},
      {"EntryCount beyond the page", 14, 22, "EntryCount"},
      {"EntryCount high byte", 15, 1, "EntryCount"},
      {"PagePrefixSize beyond the page", 17, 1, "EntryCount"},
      {"HasSuffixes 1: the entries no longer fit", 11, 1, "EntryCount"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    PageFixture f;
    std::memcpy(f.page.PageBuffer(), kGoldenLeaf.data(), kGoldenLeaf.size());
    f.page.PageBuffer()[14] = std::byte{15};  // 15 entries: full once suffixed (17 bytes each)
    f.page.PageBuffer()[b.at] = std::byte{b.value};
    TKVTBTreePage p(&f.page, ref);
    EXPECT_KVT_ERROR(p.CheckPage(), 20081);
    try {
      p.CheckPage();
    } catch (const EKVTException& e) {
      EXPECT_NE(std::string(e.what()).find(b.fault), std::string::npos) << e.what();
    }
  }
  PageFixture f;
  std::memcpy(f.page.PageBuffer(), kGoldenLeaf.data(), kGoldenLeaf.size());
  f.page.PageBuffer()[14] = std::byte{21};  // exactly full
  EXPECT_NO_THROW(TKVTBTreePage(&f.page, ref).CheckPage());
}

TEST(BTreePageFormat, CapacityOfA102ByteKeyOn4096BytePages) {
  TKVTBTreeKeyRef ref;
  ref.AddPart(0, 1, 101, bftChar, false, true);
  ASSERT_EQ(ref.KeySize(), 102);
  PageFixture f(4096);
  TKVTBTreePage p(&f.page, ref);
  p.InitAsRoot();
  EXPECT_TRUE(p.IsRoot());
  EXPECT_TRUE(p.IsLeaf());
  EXPECT_TRUE(p.HasKeys());
  EXPECT_EQ(p.EntryCount(), 0);
  EXPECT_EQ(p.KeyPrefixSize(), 102);
  EXPECT_EQ(p.EntrySize(), 108);
  std::vector<std::byte> key(102, std::byte{0});
  std::byte rid[6] = {};
  int leaf_fit = 0;
  while (p.CanInsertEntry()) {
    p.InsertEntryAt(key.data(), rid, p.EntryCount());
    ++leaf_fit;
  }
  EXPECT_EQ(leaf_fit, 37);
  EXPECT_FALSE(p.IsOverflow());
  p.InsertEntryAt(key.data(), rid, 0);  // one entry beyond the page
  EXPECT_TRUE(p.IsOverflow());
  EXPECT_GE(f.page.BufferSize(), 4096 + 108);

  PageFixture g(4096);
  TKVTBTreePage n(&g.page, ref);
  n.InitAsRoot();
  n.SetIsLeaf(false);
  EXPECT_EQ(n.EntrySize(), 106);
  int node_fit = 0;
  while (n.CanInsertEntry()) {
    n.InsertEntryAt(nullptr, rid, 0);
    ++node_fit;
  }
  EXPECT_EQ(node_fit, 38);
}

TEST(BTreePageFormat, EditsEntriesInPlace) {
  const TKVTBTreeKeyRef ref = int_key();
  PageFixture f;
  TKVTBTreePage p(&f.page, ref);
  p.InitAsRoot();
  const auto key = [](std::int32_t v) {
    std::vector<std::byte> k(5, std::byte{0});
    std::memcpy(k.data() + 1, &v, 4);
    return k;
  };
  std::byte rid[6] = {};
  for (std::int32_t v : {10, 20, 30}) p.InsertEntryAt(key(v).data(), rid, p.EntryCount());
  p.DeleteEntryAt(1);
  ASSERT_EQ(p.EntryCount(), 2);
  EXPECT_EQ(0, std::memcmp(p.GetPKey(1), key(30).data(), 5));
  p.UpdateKey(0, key(5).data());
  EXPECT_EQ(0, std::memcmp(p.GetPKey(0), key(5).data(), 5));

  PageFixture g;
  TKVTBTreePage q(&g.page, ref);
  q.InitAsRoot();
  q.InsertEntryAt(key(1).data(), rid, 0);
  q.AppendFrom(p, 0, 2);
  q.InsertFrom(p, 1, 1);
  ASSERT_EQ(q.EntryCount(), 4);
  EXPECT_EQ(0, std::memcmp(q.GetPKey(0), key(30).data(), 5));
  EXPECT_EQ(0, std::memcmp(q.GetPKey(1), key(1).data(), 5));
  EXPECT_EQ(0, std::memcmp(q.GetPKey(3), key(30).data(), 5));

  q.DeleteEntryAt(0);
  q.DeleteEntryAt(0);
  q.DeleteEntryAt(0);
  q.DeleteEntryAt(0);
  EXPECT_KVT_ERROR(q.DeleteEntryAt(0), 20025);
}

TEST(BTreePageFormat, RefusesAnEntryThatCannotStandTwiceInThePage) {
  // 120-byte key on 256-byte pages: one leaf entry (126) fits, two do not.
  TKVTBTreeKeyRef ref;
  ref.AddPart(0, 1, 119, bftChar, false, false);
  PageFixture f;
  TKVTBTreePage p(&f.page, ref);
  p.InitAsRoot();
  std::vector<std::byte> key(120, std::byte{0});
  std::byte rid[6] = {};
  p.InsertEntryAt(key.data(), rid, 0);
  EXPECT_KVT_ERROR(p.InsertEntryAt(key.data(), rid, 0), 20080);
  EXPECT_EQ(p.EntryCount(), 1);
}

}  // namespace
}  // namespace btree_page_format_test
}  // namespace kvt
