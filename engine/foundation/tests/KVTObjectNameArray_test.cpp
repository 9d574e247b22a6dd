/*
 * Checks the name array against its stream form, corrupt input and a plain vector model. A saved
 * block is a little-endian total size and name count, then each name as a byte length followed by
 * UTF-16 units, low byte first. expected_form rebuilds that block on its own, so the saved output
 * can be compared byte for byte. Loading either replaces the contents with a whole valid block, or
 * raises an error and keeps the old contents. A seeded run of random adds, sets and deletes keeps
 * a std::vector in step, then compares contents, the stream form and Assign copies.
 */
#include "engine/foundation/KVTObjectNameArray.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt {
namespace KVTObjectNameArray_test {
namespace {

using test::Bytes;
using test::fill_stream;
using test::hex;
using test::stream_bytes;

// Saves with the flag false, where the save must return 0, and hands back the bytes written;
// GoldenStreamForm shows that passing true returns the block size instead.
Bytes saved(const TKVTObjectNameArray& a) {
  TKVTMemoryStream s;
  EXPECT_EQ(a.SaveToStream(s, false), 0);
  return stream_bytes(s);
}

// The stream form built independently from a list of names.
Bytes expected_form(const std::vector<std::u16string>& names) {
  Bytes body;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const auto& n : names) {
    // The length is in bytes, two per UTF-16 unit, so u"ab" gives 4.
    put32(static_cast<std::uint32_t>(n.size() * 2));
    for (const char16_t c : n) {
      body.push_back(static_cast<std::uint8_t>(c & 0xFF));
      body.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  Bytes out;
  // The total counts its own 4 bytes and the 4-byte count, hence 8 plus the body; for "ab" and ""
  // the body is 4+4 plus 4+0, so the total is 20.
  const auto total = static_cast<std::uint32_t>(8 + body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(names.size() >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(TKVTObjectNameArray, GoldenStreamForm) {
  TKVTObjectNameArray a;
  // An empty array is only the header: total 8, count 0.
  EXPECT_EQ(saved(a), hex("08 00 00 00 00 00 00 00"));

  const Bytes golden =
      hex("14 00 00 00 | 02 00 00 00 | 04 00 00 00 61 00 62 00 | 00 00 00 00 | EE");
  TKVTMemoryStream s;
  fill_stream(s, golden);
  // The trailing EE lies outside the 20-byte block, so a correct load must stop before it.
  a.LoadFromStream(s);
  EXPECT_EQ(s.Position(), 20);  // the block only, not the byte after it
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a.GetString(0), u"ab");
  EXPECT_EQ(a.GetString(1), u"");
  EXPECT_EQ(a.GetString(2), u"");  // out of range: empty, no error
  EXPECT_EQ(a.GetString(-1), u"");
  // With true the save returns the byte count of the block, here 20.
  EXPECT_EQ(a.SaveToStream(s, true), 20);
  // Saving again reproduces the golden bytes without the trailing EE.
  EXPECT_EQ(saved(a), Bytes(golden.begin(), golden.end() - 1));
}

// An empty name given as a default view (null data) is stored as length 0.
TEST(TKVTObjectNameArray, EmptyViewWithoutDataIsAnEmptyName) {
  TKVTObjectNameArray a;
  a.Add(std::u16string_view{});
  a.Add(u"ab");
  // SetString with a default view also clears a name that was set.
  a.SetString(1, std::u16string_view{});
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a.GetString(0), u"");
  EXPECT_EQ(a.GetString(1), u"");
  // Each empty name costs only its 4-byte length: 8 + 4 + 4 = 16.
  EXPECT_EQ(saved(a), hex("10 00 00 00 | 02 00 00 00 | 00 00 00 00 | 00 00 00 00"));
}

TEST(TKVTObjectNameArray, TotalOfZeroOrLessIsAnEmptyArray) {
  // A total of 0 and a total of -1 (all FF read as signed) both mean an empty array; the 55 bytes
  // after them are never read.
  for (const char* bytes : {"00 00 00 00 | 55 55", "FF FF FF FF | 55 55"}) {
    SCOPED_TRACE(bytes);
    TKVTObjectNameArray a;
    // The array starts non-empty so the load has to clear it.
    a.Add(u"x");
    TKVTMemoryStream s;
    fill_stream(s, hex(bytes));
    a.LoadFromStream(s);
    // Only the 4-byte total is consumed; no count follows it.
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(saved(a), hex("08 00 00 00 00 00 00 00"));
  }
}

TEST(TKVTObjectNameArray, CorruptStreamsAreRejected) {
  struct Case {
    const char* what;
    const char* bytes;
    std::int32_t code;
  };
  // Each case starts from an array holding "keep", so the checks after the failed load show it
  // untouched. Only a stream too short for the total gives 11955. For "name past the total": a
  // total of 14 leaves 6 bytes, and a 4-byte length plus 4 bytes of text needs 8.
  const Case cases[] = {
      {"total cut short", "08 00", 11955},
      {"total below the header", "05 00 00 00 00 00 00 00", 11956},
      {"block cut short", "14 00 00 00 01 00 00 00 04 00", 11956},
      {"huge total from a tiny stream", "FF FF FF 7F 01 00 00 00", 11956},
      {"negative count", "08 00 00 00 FF FF FF FF", 11956},
      {"count beyond the names", "0C 00 00 00 02 00 00 00 00 00 00 00", 11956},
      {"odd name length", "0D 00 00 00 01 00 00 00 01 00 00 00 41", 11956},
      {"negative name length", "0C 00 00 00 01 00 00 00 FC FF FF FF", 11956},
      {"name past the total", "0E 00 00 00 01 00 00 00 04 00 00 00 41 00 42 00", 11956},
      {"bytes after the last name", "10 00 00 00 01 00 00 00 02 00 00 00 41 00 42 00", 11956},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTObjectNameArray a;
    a.Add(u"keep");
    TKVTMemoryStream s;
    fill_stream(s, hex(c.bytes));
    EXPECT_KVT_ERROR(a.LoadFromStream(s), c.code);
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(a.GetString(0), u"keep");
  }
}

TEST(TKVTObjectNameArray, EditsMatchAModelList) {
  // A fixed seed makes the 600-step run the same on every execution.
  std::mt19937 rng(7);
  TKVTObjectNameArray a;
  std::vector<std::u16string> model;
  auto random_name = [&] {
    std::u16string n(rng() % 40, u'\0');
    for (auto& c : n) c = static_cast<char16_t>(u'a' + rng() % 26);
    if (rng() % 5 == 0) n += u'\u010D';  // a character beyond 8 bits
    return n;
  };
  for (int step = 0; step < 600; ++step) {
    // The index may equal the model size, one past the end, so SetString and Delete also get an
    // out-of-range index; on an empty model 0 is out of range too.
    const int index = model.empty() ? 0 : static_cast<int>(rng() % (model.size() + 1));
    // Cases 0 and 1 both add, so about half the steps add and the list tends to grow.
    switch (rng() % 4) {
      case 0:
      case 1: {
        const auto n = random_name();
        a.Add(n);
        model.push_back(n);
        break;
      }
      case 2: {
        const auto n = random_name();
        a.SetString(index, n);  // index == size is ignored
        if (index < static_cast<int>(model.size())) model[static_cast<std::size_t>(index)] = n;
        break;
      }
      case 3:
        a.Delete(index);
        // Deleting the one-past-end index must leave the array alone, which the count check below
        // confirms.
        if (index < static_cast<int>(model.size())) model.erase(model.begin() + index);
        break;
    }
    ASSERT_EQ(a.Count(), static_cast<std::int32_t>(model.size()));
    // After every edit the used size must stay within the allocation.
    ASSERT_LE(a.TotalSize(), a.AllocatedSize());
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(a.GetString(static_cast<std::int32_t>(i)), model[i]);
  }
  // The final contents must save to exactly the form built from the model.
  EXPECT_EQ(saved(a), expected_form(model));

  TKVTObjectNameArray copy;
  // Comparing saved forms checks every name and their order in one step.
  copy.Assign(&a);
  EXPECT_EQ(saved(copy), saved(a));
  copy.Assign(nullptr);  // changes nothing
  EXPECT_EQ(copy.Count(), a.Count());
  TKVTObjectNameArray empty;
  // Assigning an empty array clears the copy.
  copy.Assign(&empty);
  EXPECT_EQ(copy.Count(), 0);
}

TEST(TKVTObjectNameArray, SaveShortWrite) {
  class Refusing : public TKVTMemoryStream {
   public:
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
  } s;
  TKVTObjectNameArray a;
  // The save refuses its header when Write reports fewer bytes than asked, here 0, and raises
  // 11954.
  EXPECT_KVT_ERROR(a.SaveToStream(s, false), 11954);
}

}  // namespace
}  // namespace KVTObjectNameArray_test
}  // namespace kvt
