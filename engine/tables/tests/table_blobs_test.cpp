// BLOB values in a cursor's record buffer: values written through table
// BLOB streams and read back (plain and compressed, one and many blocks),
// an empty stream making the field NULL, a second write replacing the
// first block, a failed store (a torn last block, a short read of the
// compressed bytes) keeping the field's value, the markers that decide
// what a cancel frees, and the error codes of the operations.
// Every case checks the engine memory manager's byte count: no value block
// outlives its field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/crypto/tests/torn_write_stream.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/tables/KVTLocalBLOBStream.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace table_blobs_test {
namespace {

using test::add_field;

constexpr std::int32_t kId = 0, kB1 = 1, kB2 = 2;

std::int32_t native_code(const std::function<void()> &f) {
  try {
    f();
  } catch (const EKVTException &e) {
    return e.NativeError();
  }
  return 0;
}

std::vector<std::uint8_t> pattern(std::int64_t n) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return v;
}

class TableBlobsTest : public ::testing::Test {
protected:
  TableBlobsTest() : before_(EngineMemoryManager().TotalMemAllocated()) {
    data_.FPageManager = &store_;
    table_ = test::test_table_factory()(data_);
    table_->SetTableName(u"T");
  }
  ~TableBlobsTest() override {
    table_->ClearBLOBFieldsInRecordBuffer(buffer());
    EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before_);
  }

  // ID Int32, B1 a BLOB, B2 a memo; every field NULL in the cursor's buffer.
  void define(TKVTCompressionAlgorithm Algorithm = acaZLIB,
              std::int32_t BlockSize = 4096) {
    TKVTFieldDefs fields;
    add_field(fields, u"ID", aftInteger);
    add_field(fields, u"B1", aftBlob)->FBLOBCompressionAlgorithm = Algorithm;
    add_field(fields, u"B2", aftMemo);
    for (std::int32_t i = 1; i <= 2; ++i) {
      fields.GetDef(i)->FBLOBBlockSize = BlockSize;
      fields.GetDef(i)->FBLOBCompressionMode = 6;
    }
    TKVTIndexDefs indexes;
    static_cast<test::TestTableData *>(table_)->define(fields, indexes);
    buffer_.assign(static_cast<std::size_t>(table_->CalcRecordBufferSize()),
                   std::byte{0});
    for (std::int32_t i = 0; i < 3; ++i)
      SetFieldNull(buffer(), i, true);
    cursor_.FCurrentRecordBuffer = buffer();
  }
  std::uint16_t get_marker(std::int32_t FieldNo) {
    std::uint16_t m = 0;
    std::memcpy(
        &m, buffer() + def(FieldNo).FMemoryOffset + def(FieldNo).FDiskDataSize,
        2);
    return m;
  }
  std::byte *buffer() { return buffer_.empty() ? nullptr : buffer_.data(); }
  const TKVTFieldDef &def(std::int32_t FieldNo) {
    return *table_->FieldDefs().GetDef(FieldNo);
  }

  std::unique_ptr<TKVTStream> open(std::int32_t FieldNo,
                                   TKVTBLOBOpenMode Mode) {
    return std::unique_ptr<TKVTStream>(
        table_->InternalCreateBlobStream(cursor_, false, FieldNo, Mode));
  }
  // Writes Bytes through a new write stream and closes the field.
  void store(std::int32_t FieldNo, const std::vector<std::uint8_t> &Bytes) {
    auto s = open(FieldNo, bomWrite);
    ASSERT_EQ(s->Write(Bytes.data(), static_cast<std::int64_t>(Bytes.size())),
              static_cast<std::int64_t>(Bytes.size()));
    s->SetModified(true);
    table_->WriteBLOBFieldToRecordBuffer(cursor_, FieldNo, *s);
  }
  std::vector<std::uint8_t> load(std::int32_t FieldNo) {
    auto s = open(FieldNo, bomRead);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(s->GetSize()));
    EXPECT_EQ(s->Read(out.data(), static_cast<std::int64_t>(out.size())),
              static_cast<std::int64_t>(out.size()));
    return out;
  }

  const std::int64_t before_;
  TKVTMemoryPageManager store_;
  test::TestDatabaseData data_;
  TKVTTableData *table_ = nullptr; // owned by data_
  test::TestCursor cursor_;
  std::vector<std::byte> buffer_;
};

TEST_F(TableBlobsTest, ValuesWrittenIntoTheBufferReadBackThroughStreams) {
  struct Case {
    TKVTCompressionAlgorithm algorithm;
    std::int32_t block_size;
    std::int64_t size;
  };
  const Case cases[] = {{acaNone, 4096, 1},     {acaNone, 100, 1000},
                        {acaZLIB, 4096, 1},     {acaZLIB, 4096, 4096},
                        {acaZLIB, 1000, 25001}, {acaBZIP, 512, 3000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int{c.algorithm} << " " << c.block_size << " " << c.size);
    buffer_.clear();
    define(c.algorithm, c.block_size);
    const auto bytes = pattern(c.size);
    store(kB1, bytes);
    EXPECT_FALSE(IsFieldNull(buffer(), kB1));
    EXPECT_TRUE(IsBLOBModified(buffer(), def(kB1)));
    EXPECT_EQ(load(kB1), bytes);
    // Twice: reading leaves the value in place.
    EXPECT_EQ(load(kB1), bytes);
    // A write stream starts empty even over a value; a read stream refuses
    // changes.
    EXPECT_EQ(open(kB1, bomWrite)->GetSize(), 0);
    EXPECT_EQ(open(kB1, bomReadWrite)->GetSize(), c.size);
    {
      auto r = open(kB1, bomRead);
      const std::uint8_t one = 1;
      EXPECT_EQ(native_code([&] { r->Write(&one, 1); }),
                kErrBLOBStreamReadOnlyWrite);
      EXPECT_EQ(native_code([&] { r->SetSize(0); }),
                kErrBLOBStreamReadOnlySetSize);
    }
    table_->ClearBLOBFieldsInRecordBuffer(buffer());
    EXPECT_TRUE(IsFieldNull(buffer(), kB1));
    EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before_);
  }
}

TEST_F(TableBlobsTest, EmptyUnmodifiedAndRepeatedWrites) {
  define();
  // A NULL field and a cursor without a buffer give empty streams.
  EXPECT_EQ(open(kB1, bomRead)->GetSize(), 0);
  cursor_.FCurrentRecordBuffer = nullptr;
  EXPECT_EQ(open(kB1, bomReadWrite)->GetSize(), 0);
  cursor_.FCurrentRecordBuffer = buffer();

  store(kB1, pattern(5000));
  const std::int64_t one_value = EngineMemoryManager().TotalMemAllocated();
  // A second value replaces the first block: one block stays.
  store(kB1, pattern(5000));
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), one_value);
  store(kB1, pattern(7));
  EXPECT_EQ(load(kB1), pattern(7));

  // A stream never marked modified changes nothing.
  {
    auto s = open(kB1, bomReadWrite);
    s->SetSize(0);
    table_->WriteBLOBFieldToRecordBuffer(cursor_, kB1, *s);
  }
  EXPECT_EQ(load(kB1), pattern(7));

  // An empty modified stream frees the block and makes the field NULL.
  {
    auto s = open(kB1, bomWrite);
    s->SetModified(true);
    table_->WriteBLOBFieldToRecordBuffer(cursor_, kB1, *s);
  }
  EXPECT_TRUE(IsFieldNull(buffer(), kB1));
  EXPECT_EQ(blob_block_address(buffer(), def(kB1)), nullptr);
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before_);
}

// A host that reports its size but gives only half of it on reading.
class HalfReadStream final : public TKVTMemoryStream {
public:
  std::int64_t Read(void *Buffer, std::int64_t Count) override {
    if (!cut)
      return TKVTMemoryStream::Read(Buffer, Count);
    const std::int64_t limit = GetSize() / 2 - Position();
    return limit <= 0 ? 0
                      : TKVTMemoryStream::Read(Buffer, std::min(Count, limit));
  }
  bool cut = false;
};

// A store that fails: the host tears the last block when the store
// flushes it (kErrBLOBWriteBlockData), or gives back only half of the
// compressed bytes (kErrBLOBValueShortRead). The error is raised, the
// field keeps what it held (NULL, or the value an earlier store left), and
// no block is left over.
TEST_F(TableBlobsTest, AFailedStoreRaisesAndKeepsTheFieldsValue) {
  define();
  // Blocks of 4,096: the write stores two full blocks (host writes 1 to
  // 4), the store's flush the last 1,808 bytes (writes 5 and 6).
  const auto bytes = pattern(10000);
  for (const bool owned_before : {false, true}) {
    for (const bool torn : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "owned before " << owned_before << ", torn " << torn);
      if (owned_before)
        store(kB1, pattern(300));
      std::unique_ptr<TKVTMemoryStream> host;
      HalfReadStream *half = nullptr;
      if (torn) {
        auto t = std::make_unique<test::TornWriteStream>();
        t->fail_at = 6;
        host = std::move(t);
      } else {
        auto h = std::make_unique<HalfReadStream>();
        half = h.get();
        host = std::move(h);
      }
      TKVTBLOBDescriptor d;
      d.BlockSize = 4096;
      d.CompressionAlgorithm = acaZLIB;
      d.CompressionMode = 6;
      auto value =
          std::make_unique<TKVTCompressedBLOBStream>(*host, d, true, false);
      TKVTLocalBLOBStream s(std::move(host), std::move(value), &cursor_,
                            bomWrite, kB1);
      ASSERT_EQ(s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())),
                static_cast<std::int64_t>(bytes.size()));
      s.SetModified(true);
      if (half != nullptr) {
        s.TemporaryStream().Flush();
        half->cut = true;
      }
      EXPECT_EQ(native_code([&] {
                  table_->WriteBLOBFieldToRecordBuffer(cursor_, kB1, s);
                }),
                torn ? kErrBLOBWriteBlockData : kErrBLOBValueShortRead);
      EXPECT_EQ(IsFieldNull(buffer(), kB1), !owned_before);
      if (owned_before) {
        EXPECT_EQ(load(kB1), pattern(300));
      }
    }
    table_->ClearBLOBFieldsInRecordBuffer(buffer());
    EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before_);
  }
}

TEST_F(TableBlobsTest,
       CancelFreesOnlyModifiedValuesAndFailedAddGivesMarkersBack) {
  define();
  // B2 stands for a stored value: its block belongs to the store.
  store(kB2, pattern(100));
  SetBLOBModified(false, buffer(), def(kB2));
  void *stored = blob_block_address(buffer(), def(kB2));
  store(kB1, pattern(200));

  // An add marks the values stored; when it fails, exactly the fields it
  // changed are marked modified again, so the cancel frees B1 and keeps B2.
  const std::vector<std::int32_t> changed =
      table_->SetBLOBValuesModified(false, cursor_);
  EXPECT_EQ(changed, std::vector<std::int32_t>{kB1});
  EXPECT_FALSE(IsBLOBModified(buffer(), def(kB1)));
  table_->RestoreBLOBValuesModified(false, cursor_, changed);
  EXPECT_TRUE(IsBLOBModified(buffer(), def(kB1)));
  EXPECT_FALSE(IsBLOBModified(buffer(), def(kB2)));

  table_->CancelRecord(cursor_, true);
  EXPECT_TRUE(IsFieldNull(buffer(), kB1));
  EXPECT_FALSE(IsFieldNull(buffer(), kB2));
  EXPECT_EQ(blob_block_address(buffer(), def(kB2)), stored);
  // The stored value still reads (the base keeps stored values in blocks).
  EXPECT_EQ(load(kB2), pattern(100));

  // NULL fields keep their marker.
  const std::uint16_t marker_before = get_marker(kB1);
  table_->SetBLOBValuesModified(true, cursor_);
  EXPECT_EQ(get_marker(kB1), marker_before);
  EXPECT_TRUE(IsBLOBModified(buffer(), def(kB2)));
  table_->CancelRecord(cursor_, false);
  EXPECT_TRUE(IsFieldNull(buffer(), kB2));
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before_);
}

TEST_F(TableBlobsTest, ErrorsOfTheOperations) {
  define();
  // A non-NULL field without a block: reading raises kErrBLOBValueNilOnRead,
  // freeing kErrBLOBValueNilOnFree.
  SetFieldNull(buffer(), kB1, false);
  SetBLOBModified(true, buffer(), def(kB1));
  set_blob_block_address(nullptr, buffer(), def(kB1));
  EXPECT_EQ(native_code([&] { open(kB1, bomRead); }), kErrBLOBValueNilOnRead);
  EXPECT_EQ(
      native_code([&] { table_->ClearBLOBFieldInRecordBuffer(buffer(), kB1); }),
      kErrBLOBValueNilOnFree);
  // A block shorter than its head is refused, not read past its end.
  void* tiny = EngineMemoryManager().AllocMem(5);
  set_blob_block_address(tiny, buffer(), def(kB1));
  EXPECT_EQ(native_code([&] { open(kB1, bomRead); }), kErrBLOBValueBlockDamaged);
  table_->ClearBLOBFieldInRecordBuffer(buffer(), kB1);
  // A NULL field is left alone.
  table_->ClearBLOBFieldInRecordBuffer(buffer(), kB1);

  // Field numbers outside the table and fields of other types.
  EXPECT_EQ(native_code([&] { open(3, bomWrite); }), kErrBLOBFieldNoInvalid);
  EXPECT_EQ(native_code([&] { open(-1, bomWrite); }), kErrBLOBFieldNoInvalid);
  EXPECT_EQ(native_code([&] { open(kId, bomWrite); }), kErrNotABLOBField);
  TKVTMemoryStream plain;
  plain.SetModified(true);
  EXPECT_EQ(native_code([&] {
              table_->WriteBLOBFieldToRecordBuffer(cursor_, kId, plain);
            }),
            kErrNotABLOBField);
  // Only a table BLOB stream can be stored, and only into a buffer.
  EXPECT_EQ(native_code([&] {
              table_->WriteBLOBFieldToRecordBuffer(cursor_, kB1, plain);
            }),
            kErrBLOBWriteNoStreamOrBuffer);
  {
    auto s = open(kB1, bomWrite);
    s->SetModified(true);
    cursor_.FCurrentRecordBuffer = nullptr;
    EXPECT_EQ(native_code([&] {
                table_->WriteBLOBFieldToRecordBuffer(cursor_, kB1, *s);
              }),
              kErrBLOBWriteNoStreamOrBuffer);
    cursor_.FCurrentRecordBuffer = buffer();
  }
  // A field whose block size became 0.
  table_->FieldManager()->FFieldDefs.GetDef(kB1)->FBLOBBlockSize = 0;
  EXPECT_EQ(native_code([&] { open(kB1, bomWrite); }),
            kErrBLOBStreamBlockSizeZero);
}

TEST_F(TableBlobsTest, TableWithoutBLOBFieldsClearsNothing) {
  TKVTFieldDefs fields;
  add_field(fields, u"ID", aftInteger);
  TKVTIndexDefs indexes;
  static_cast<test::TestTableData *>(table_)->define(fields, indexes);
  buffer_.assign(static_cast<std::size_t>(table_->CalcRecordBufferSize()),
                 std::byte{0x5A});
  const auto copy = buffer_;
  cursor_.FCurrentRecordBuffer = buffer();
  table_->ClearBLOBFieldInRecordBuffer(buffer(), kId);
  table_->ClearBLOBFieldsInRecordBuffer(buffer());
  table_->CancelRecord(cursor_, true);
  EXPECT_TRUE(table_->SetBLOBValuesModified(false, cursor_).empty());
  EXPECT_EQ(buffer_, copy);
}

} // namespace
}  // namespace table_blobs_test
} // namespace kvt
