// Field access in memory record buffers: the NULL bitmap, bounded text
// copies in both directions (a damaged slot without a terminator is never
// read past), and the error code of each kind of failed copy.
#include "engine/schema/record_buffer.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTFieldDefs.h"

namespace kvt {
namespace record_buffer_access_test {
namespace {

struct Field {
  TKVTBaseFieldType type;
  std::int32_t offset;
  std::int32_t size;
};

void add_fields(TKVTFieldDefs& defs, std::initializer_list<Field> fields) {
  for (const auto& f : fields) {
    TKVTFieldDef* d = defs.AddCreated();
    d->FBaseFieldType = f.type;
    d->FMemoryOffset = f.offset;
    d->FMemoryDataSize = f.size;
  }
}

std::int32_t error_code(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKVTException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(RecordBufferAccess, NullBitmapOfNineFields) {
  // Nine 1-byte fields after a 2-byte bitmap: field 8 is bit 0 of byte 1.
  TKVTFieldDefs defs;
  for (int i = 0; i < 9; ++i) add_fields(defs, {{bftSignedInt8, 2 + i, 1}});
  std::vector<std::byte> record(11, std::byte{0});
  SetFieldDataToRecordBuffer(8, defs, nullptr, record.data(), 11);
  EXPECT_EQ(record[0], std::byte{0});
  EXPECT_EQ(record[1], std::byte{1});

  std::byte out{0x5A};
  EXPECT_FALSE(GetFieldDataFromRecordBuffer(8, defs, &out, record.data(), 11));
  EXPECT_EQ(out, std::byte{0x5A});  // untouched
  const std::byte value{7};
  SetFieldDataToRecordBuffer(8, defs, &value, record.data(), 11);
  EXPECT_EQ(record[1], std::byte{0});
  EXPECT_TRUE(GetFieldDataFromRecordBuffer(8, defs, nullptr, record.data(), 11));
  EXPECT_TRUE(GetFieldDataFromRecordBuffer(8, defs, &out, record.data(), 11));
  EXPECT_EQ(out, std::byte{7});
}

TEST(RecordBufferAccess, TextsAreCutToTheSlotAndEmptyTextIsNull) {
  TKVTFieldDefs defs;
  add_fields(defs, {{bftChar, 1, 5}, {bftWideChar, 6, 6}, {bftBlob, 12, 8}});
  std::vector<std::byte> record(20, std::byte{0});
  SetFieldDataToRecordBuffer(0, defs, "abcdefg", record.data(), 20);
  EXPECT_EQ(std::memcmp(record.data() + 1, "abcd\0", 5), 0);
  char text[8] = "xxxxxxx";
  EXPECT_TRUE(GetFieldDataFromRecordBuffer(0, defs, text, record.data(), 20));
  EXPECT_EQ(std::memcmp(text, "abcd\0xx", 8), 0);  // 5 bytes copied

  const char16_t wide[] = u"wxyz";
  SetFieldDataToRecordBuffer(1, defs, wide, record.data(), 20);
  char16_t wide_out[4] = {1, 1, 1, 1};
  EXPECT_TRUE(GetFieldDataFromRecordBuffer(1, defs, wide_out, record.data(), 20));
  EXPECT_EQ(std::u16string(wide_out, 3), (std::u16string{u'w', u'x', 0}));
  EXPECT_EQ(wide_out[3], 1);

  SetFieldDataToRecordBuffer(0, defs, "", record.data(), 20);
  EXPECT_FALSE(GetFieldDataFromRecordBuffer(0, defs, text, record.data(), 20));

  // A BLOB field that is not NULL reports true and copies nothing.
  const std::byte blob[8] = {};
  SetFieldDataToRecordBuffer(2, defs, blob, record.data(), 20);
  std::byte blob_out[8];
  std::memset(blob_out, 0x33, 8);
  EXPECT_TRUE(GetFieldDataFromRecordBuffer(2, defs, blob_out, record.data(), 20));
  EXPECT_EQ(blob_out[0], std::byte{0x33});
}

TEST(RecordBufferAccess, DamagedSlotWithoutTerminatorIsNotReadPast) {
  // The text slots end the record exactly, filled with non-zero bytes (a
  // damaged row): the scans stop at the slot (ASan would see one byte
  // more), and odd sizes of a UTF-16 slot count whole units only.
  for (const Field f : {Field{bftChar, 1, 6}, Field{bftWideChar, 1, 6}, Field{bftWideChar, 1, 7}}) {
    TKVTFieldDefs defs;
    add_fields(defs, {f});
    const auto size = static_cast<std::size_t>(f.offset + f.size);
    auto record = std::make_unique<std::byte[]>(size);
    std::memset(record.get(), 0x41, size);
    record[0] = std::byte{0};
    std::vector<std::byte> out(static_cast<std::size_t>(f.size), std::byte{0x7F});
    EXPECT_TRUE(GetFieldDataFromRecordBuffer(0, defs, out.data(), record.get(),
                                             static_cast<std::int64_t>(size)));
    const std::int32_t unit = text_unit_size(f.type);
    const std::int32_t chars = f.size / unit - 1;
    for (std::int32_t i = 0; i < chars * unit; ++i) EXPECT_EQ(out[i], std::byte{0x41});
    for (std::int32_t i = chars * unit; i < (chars + 1) * unit; ++i) EXPECT_EQ(out[i], std::byte{0});

    // A source text without a terminator is read only as far as the slot
    // holds.
    std::vector<std::byte> source(static_cast<std::size_t>(f.size - unit), std::byte{0x42});
    SetFieldDataToRecordBuffer(0, defs, source.data(), record.get(), static_cast<std::int64_t>(size));
    EXPECT_EQ(record[static_cast<std::size_t>(f.offset + chars * unit)], std::byte{0});
  }
}

TEST(RecordBufferAccess, ErrorCodesByKindOfField) {
  TKVTFieldDefs defs;
  // Each slot lies past a 10-byte record.
  add_fields(defs, {{bftWideChar, 8, 4}, {bftChar, 8, 4}, {bftSignedInt16, 9, 2}});
  std::vector<std::byte> record(10, std::byte{0});
  const std::byte value[4] = {std::byte{1}, std::byte{1}, std::byte{0}, std::byte{0}};
  std::byte out[4];
  struct Case {
    std::int32_t field;
    std::int32_t get_code;
    std::int32_t set_code;
  };
  for (const Case c : {Case{0, 70733, 10734}, Case{1, 10733, 10734}, Case{2, 10002, 10732},
                       Case{3, 10000, 10004}, Case{-1, 10000, 10004}}) {
    EXPECT_EQ(error_code([&] { GetFieldDataFromRecordBuffer(c.field, defs, out, record.data(), 10); }),
              c.get_code)
        << c.field;
    EXPECT_EQ(error_code([&] { SetFieldDataToRecordBuffer(c.field, defs, value, record.data(), 10); }),
              c.set_code)
        << c.field;
  }
}

}  // namespace
}  // namespace record_buffer_access_test
}  // namespace kvt
