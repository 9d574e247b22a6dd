// The temporary page store: pages in memory up to the limit, the rest in a
// temporary stream; its stream form.
#include "engine/storage/KVTTemporaryPageManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/foundation/KVTStream.h"
#include "engine/storage/tests/page_store_test_util.h"

namespace kvt {
namespace KVTTemporaryPageManager_test {
namespace {

// Every page that add_pages creates carries this state type. The error test switches a page to
// dbstData to reach a different refusal.
constexpr auto kIndex = TKVTDBStateType::dbstIndex;

// The vector is sized from Size() before the rewind, so it holds the whole stream wherever the
// position was. The read is skipped for an empty stream, whose vector has no storage to read into.
std::vector<std::uint8_t> bytes_of(TKVTMemoryStream& s) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(s.Size()));
  s.Seek(0, soBeginning);
  if (!out.empty()) s.Read(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

// Adds `count` pages, the content of page n being n + 1 in bytes 0 and 4095.
void add_pages(TKVTTemporaryPageManager& store, int count) {
  // Bytes are written only after InternalAddPage because that call assigns the page number they
  // encode. Using n + 1 keeps page 0 distinct from a zeroed image, and bytes 0 and 4095 mark both
  // ends of a 4096-byte page.
  for (int i = 0; i < count; ++i) {
    TKVTPage page(&store, nullptr);
    page.SetStateType(kIndex);
    store.InternalAddPage(&page);
    page.PageBuffer()[0] = std::byte(page.PageNo() + 1);
    page.PageBuffer()[4095] = std::byte(page.PageNo() + 1);
    store.DirectWritePage(&page);
  }
}

// A fresh page object that carries only a number and a buffer, so the byte returned comes from the
// store's image and not from a page held elsewhere.
std::uint8_t first_byte(TKVTTemporaryPageManager& store, std::int32_t no) {
  TKVTPage page(&store, nullptr);
  page.SetPageNo(no);
  page.AllocPageBuffer();
  store.DirectReadPage(&page);
  return std::to_integer<std::uint8_t>(page.PageBuffer()[0]);
}

// Every number below AllocatedPageCount is removed. The tests do this before Destroy, which raises
// 20036 while pages are still in use.
void remove_all(TKVTTemporaryPageManager& store) {
  for (std::int32_t i = 0; i < store.AllocatedPageCount(); ++i) store.InternalRemovePage(i);
}

TEST(TemporaryPageManager, PagesBeyondTheLimitGoToTheStream) {
  // With a limit of 2, pages 0 and 1 stay in memory and pages 2 and 3 go to the stream at 4096
  // bytes each, which is 8192.
  TKVTTemporaryPageManager store(2);
  add_pages(store, 4);
  EXPECT_EQ(store.PageCount(), 4);
  EXPECT_EQ(store.MemoryPageManager().PageCount(), 2);
  EXPECT_EQ(store.TempStreamSize(), 2 * 4096);
  for (std::int32_t no = 0; no < 4; ++no) EXPECT_EQ(first_byte(store, no), no + 1);
  // A freed number beyond the limit is handed out again, with its image.
  store.InternalRemovePage(2);
  EXPECT_EQ(store.PageCount(), 3);
  // The freed stream number 2 is reused, so its slot is reused too and the stream does not grow.
  EXPECT_EQ(store.DirectAddPage(), 2);
  EXPECT_EQ(store.TempStreamSize(), 2 * 4096);
  // And one below the limit through the memory store.
  store.InternalRemovePage(0);
  // Number 0 goes back through the memory store, which returns to its limit of 2 pages.
  EXPECT_EQ(store.DirectAddPage(), 0);
  EXPECT_EQ(store.MemoryPageManager().PageCount(), 2);
  remove_all(store);
  EXPECT_EQ(store.PageCount(), 0);
  store.Destroy();
}

TEST(TemporaryPageManager, ErrorsOfUnusedPagesAndDestroy) {
  TKVTTemporaryPageManager store(1);
  TKVTPage page(&store, nullptr);
  page.SetPageNo(5);
  page.SetStateType(kIndex);
  page.AllocPageBuffer();
  // Page 5 was never added, so reading it raises 10396 and writing it raises 10397.
  EXPECT_KVT_ERROR(store.DirectReadPage(&page), 10396);
  EXPECT_KVT_ERROR(store.DirectWritePage(&page), 10397);
  EXPECT_KVT_ERROR(store.InternalWritePage(nullptr), 12292);
  page.SetStateType(TKVTDBStateType::dbstData);
  page.PageBuffer()[0] = std::byte{0};
  // A data-type page whose byte 0 is zero is refused on write with 12293, which differs from the
  // index-page case above.
  EXPECT_KVT_ERROR(store.DirectWritePage(&page), 12293);
  add_pages(store, 3);
  EXPECT_KVT_ERROR(store.Destroy(), 20036);
  // Nothing was freed.
  EXPECT_EQ(first_byte(store, 2), 3);
  remove_all(store);
  store.Destroy();
}

TEST(TemporaryPageManager, StreamFormRoundTripsByteForByte) {
  TKVTTemporaryPageManager store(2);
  add_pages(store, 5);
  // The freed number 3 lies in the stream part, so the saved form must carry the hole.
  store.InternalRemovePage(3);
  TKVTMemoryStream saved;
  saved.Write("pre", 3);  // the form may sit inside a larger stream
  store.SaveToStream(saved);
  saved.Write("post", 4);
  const auto bytes = bytes_of(saved);

  // Loading starts after "pre" and must stop exactly before "post". Saving the loaded store again
  // must give the same bytes, hole included.
  saved.Seek(3, soBeginning);
  TKVTTemporaryPageManager loaded;
  loaded.LoadFromStream(saved);
  EXPECT_EQ(saved.Position(), saved.Size() - 4);
  EXPECT_EQ(loaded.MaxMemoryPageCount(), 2);
  EXPECT_EQ(loaded.PageCount(), 4);
  EXPECT_FALSE(loaded.IsPageAllocated(3));
  for (const std::int32_t no : {0, 1, 2, 4}) EXPECT_EQ(first_byte(loaded, no), no + 1);
  TKVTMemoryStream again;
  again.Write("pre", 3);
  loaded.SaveToStream(again);
  again.Write("post", 4);
  EXPECT_EQ(bytes_of(again), bytes);
  remove_all(store);
  remove_all(loaded);
}

TEST(TemporaryPageManager, CorruptStreamFormsAreRefused) {
  TKVTTemporaryPageManager store(1);
  add_pages(store, 3);
  TKVTMemoryStream saved;
  store.SaveToStream(saved);
  const auto good = bytes_of(saved);
  remove_all(store);
  // The tail: ... count(4) limit(4) size(2) header(2) pages(4) streamsize(8) data.
  const std::size_t data = good.size() - 2 * 4096;
  const std::size_t stream_size_at = data - 8;
  const std::size_t count_at = stream_size_at - 16;
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    bool cut;
    std::int32_t code;
  };
  // Byte +7 is the top byte of the 4-byte limit, so 0x80 sets its sign. The stream size 8192 is
  // 0x2000. Setting its byte 1 to 0x0F gives 0x0F00 = 3840, too small for two pages. Setting byte
  // 2 to 1 adds 65536, which is beyond the data.
  const Case cases[] = {
      {"count unlike the map", count_at, 9, false, 11202},
      {"negative limit", count_at + 7, 0x80, false, 11203},
      {"page size", count_at + 8, 1, false, 11204},
      {"header size", count_at + 10, 1, false, 11205},
      {"page count unlike the map", count_at + 12, 7, false, 11206},
      {"stream too small for the pages", stream_size_at + 1, 0x0F, false, 11207},
      {"stream size beyond the data", stream_size_at + 2, 1, false, 11207},
      {"cut in the stream data", data + 100, 0, true, 11207},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = good;
    if (c.cut) {
      b.resize(c.at);
    } else {
      b[c.at] = c.value;
    }
    TKVTMemoryStream in;
    in.Write(b.data(), static_cast<std::int64_t>(b.size()));
    in.Seek(0, soBeginning);
    TKVTTemporaryPageManager target(1);
    EXPECT_KVT_ERROR(target.LoadFromStream(in), c.code);
    // A refused load leaves the target empty, with no pages and no stream.
    EXPECT_EQ(target.PageCount(), 0);
    EXPECT_EQ(target.TempStreamSize(), 0);
  }
}

}  // namespace
}  // namespace KVTTemporaryPageManager_test
}  // namespace kvt
