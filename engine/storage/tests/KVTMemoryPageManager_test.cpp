// The in-memory page store and its stream form.
#include "engine/storage/KVTMemoryPageManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/foundation/KVTStream.h"
#include "engine/storage/tests/page_store_test_util.h"

namespace kvt {
namespace KVTMemoryPageManager_test {
namespace {

std::vector<std::uint8_t> stream_bytes(TKVTMemoryStream& s) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(s.Size()));
  s.Seek(0, TSeekOrigin::soBeginning);
  if (!out.empty()) s.Read(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

TEST(MemoryPageManager, FreedNumberAndSlotAreReused) {
  TKVTMemoryPageManager store;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(store.DirectAddPage(), i);
  EXPECT_EQ(store.PageCount(), 6);
  EXPECT_EQ(store.AllocatedPageCount(), 50);
  const std::byte* slot3 = store.slot_buffer(3);
  const_cast<std::byte*>(slot3)[0] = const_cast<std::byte*>(slot3)[4095] = std::byte{0x5A};
  store.InternalRemovePage(3);
  EXPECT_EQ(slot3[0], std::byte{0});  // a free slot keeps no old bytes
  EXPECT_EQ(slot3[4095], std::byte{0});
  EXPECT_FALSE(store.IsPageAllocated(3));
  EXPECT_EQ(store.PageCount(), 5);
  EXPECT_EQ(store.DirectAddPage(), 3);
  EXPECT_EQ(store.slot_buffer(3), slot3);
  EXPECT_EQ(store.DirectAddPage(), 6);
  for (int i = 0; i < 7; ++i) store.InternalRemovePage(i);
}

TEST(MemoryPageManager, GrowsPastTheFirstStep) {
  TKVTMemoryPageManager store;
  for (int i = 0; i < 51; ++i) ASSERT_EQ(store.DirectAddPage(), i);
  EXPECT_EQ(store.AllocatedPageCount(), 100);
  EXPECT_EQ(store.LastAllocatedPageNo(), 50);
  for (int i = 0; i < 51; ++i) store.InternalRemovePage(i);
}

TEST(MemoryPageManager, PagesWorkOnTheStoreBuffers) {
  TKVTMemoryPageManager store;
  TKVTPage page(&store, nullptr);
  page.SetStateType(TKVTDBStateType::dbstIndex);
  store.InternalAddPage(&page);
  EXPECT_FALSE(page.OwnBuffer());
  EXPECT_EQ(page.PageBuffer(), store.slot_buffer(page.PageNo()));
  // An enlarged page owns a copy and is written back with PageSize bytes.
  page.EnlargePageBuffer(6000);
  page.PageBuffer()[0] = std::byte{0x11};
  page.PageBuffer()[4095] = std::byte{0x22};
  page.PageBuffer()[4096] = std::byte{0x33};
  store.DirectWritePage(&page);
  EXPECT_EQ(store.slot_buffer(page.PageNo())[0], std::byte{0x11});
  EXPECT_EQ(store.slot_buffer(page.PageNo())[4095], std::byte{0x22});
  // A read gives the page the slot buffer again.
  store.DirectReadPage(&page);
  EXPECT_FALSE(page.OwnBuffer());
  EXPECT_EQ(page.PageBuffer(), store.slot_buffer(page.PageNo()));
  store.InternalRemovePage(page.PageNo());
}

TEST(MemoryPageManager, ErrorsOfReadAndWrite) {
  TKVTMemoryPageManager store;
  TKVTPage page(&store, nullptr);
  page.AllocPageBuffer();
  page.SetPageNo(4);
  page.SetStateType(TKVTDBStateType::dbstIndex);
  EXPECT_KVT_ERROR(store.DirectReadPage(&page), 10392);
  EXPECT_KVT_ERROR(store.DirectWritePage(&page), 10393);
  EXPECT_KVT_ERROR(store.InternalWritePage(nullptr), 12294);
  // A data page needs its signature (the memory store has no header).
  page.SetStateType(TKVTDBStateType::dbstData);
  page.PageBuffer()[0] = std::byte{0};
  EXPECT_KVT_ERROR(store.DirectWritePage(&page), 12295);
}

TEST(MemoryPageManager, DestroyWithCountedPagesRaises) {
  TKVTMemoryPageManager store;
  store.DirectAddPage();
  EXPECT_KVT_ERROR(store.Destroy(), 20023);
  TKVTMemoryPageManager empty;
  empty.Destroy();
}

// The stream form of a store with pages 0 and 2 in use (page 1 freed),
// written by hand from the format table.
std::vector<std::uint8_t> golden_two_page_store() {
  std::vector<std::uint8_t> g = {
      50, 0, 0, 0,  // FAllocatedPageCount
      2,  0, 0, 0,  // LastAllocatedPageNo
      50, 0, 0, 0,  // FAllocateBy
      0,  16,       // PageSize 4096
      0,  0,        // PageHeaderSize
      2,  0, 0, 0,  // PageCount
      // Allocation map, bit-array form: 50 bits, 2 set, 7 bytes.
      50, 0, 0, 0, 2, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0,
  };
  for (int page = 0; page < 50; ++page) {
    std::vector<std::uint8_t> image(4096, 0);
    if (page == 0) image[0] = 0xA0, image[4095] = 0xA1;
    if (page == 1) image[0] = 0xB0;  // a free page as another writer left it
    if (page == 2) image[100] = 0xC0;
    g.insert(g.end(), image.begin(), image.end());
  }
  return g;
}

TEST(MemoryPageManager, StreamFormGoldenRoundTrip) {
  const auto golden = golden_two_page_store();
  TKVTMemoryStream in;
  in.Write(golden.data(), static_cast<std::int64_t>(golden.size()));
  in.Seek(0, TSeekOrigin::soBeginning);
  TKVTMemoryPageManager store;
  store.LoadFromStream(in);
  EXPECT_EQ(store.PageCount(), 2);
  EXPECT_TRUE(store.IsPageAllocated(0));
  EXPECT_FALSE(store.IsPageAllocated(1));
  EXPECT_TRUE(store.IsPageAllocated(2));
  EXPECT_EQ(store.slot_buffer(2)[100], std::byte{0xC0});
  TKVTMemoryStream out;
  store.SaveToStream(out);
  EXPECT_EQ(stream_bytes(out), golden);
  // Built the same way, a store saves the same bytes.
  TKVTMemoryPageManager built;
  for (int i = 0; i < 3; ++i) built.DirectAddPage();
  const_cast<std::byte*>(built.slot_buffer(0))[0] = std::byte{0xA0};
  const_cast<std::byte*>(built.slot_buffer(0))[4095] = std::byte{0xA1};
  const_cast<std::byte*>(built.slot_buffer(1))[0] = std::byte{0xB0};
  const_cast<std::byte*>(built.slot_buffer(2))[100] = std::byte{0xC0};
  built.InternalRemovePage(1);
  TKVTMemoryStream out2;
  built.SaveToStream(out2);
  // Except that a page freed here is saved zeroed.
  auto expected = golden;
  expected[expected.size() - 49 * 4096] = 0;  // page 1 of 50
  EXPECT_EQ(stream_bytes(out2), expected);
  built.InternalRemovePage(0);
  built.InternalRemovePage(2);
  store.InternalRemovePage(0);
  store.InternalRemovePage(2);
}

TEST(MemoryPageManager, CorruptStreamFormsAreRefused) {
  const auto golden = golden_two_page_store();
  struct Case {
    const char* name;
    std::size_t at;       // byte to change (or truncate at, when cut)
    std::uint8_t value;
    bool cut;
    std::int32_t code;
  };
  const Case cases[] = {
      {"truncated in the count", 2, 0, true, 10369},
      {"negative allocated count", 3, 0x80, false, 10369},
      {"last page beyond the count", 4, 60, false, 10370},
      {"zero growth step", 8, 0, false, 10371},
      {"page size 4097", 12, 1, false, 10372},
      {"header size 21", 14, 21, false, 10373},
      {"page count beyond the map", 16, 3, false, 10374},
      {"truncated in the images", 5000, 0, true, 10375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = golden;
    if (c.cut) {
      bytes.resize(c.at);
    } else {
      bytes[c.at] = c.value;
    }
    TKVTMemoryStream in;
    in.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    in.Seek(0, TSeekOrigin::soBeginning);
    TKVTMemoryPageManager store;
    EXPECT_KVT_ERROR(store.LoadFromStream(in), c.code);
    EXPECT_EQ(store.PageCount(), 0);
    EXPECT_EQ(store.AllocatedPageCount(), 0);
  }
}

}  // namespace
}  // namespace KVTMemoryPageManager_test
}  // namespace kvt
