// The local cursor's BLOB streams over a memory table whose table data
// counts the streams it is asked to store: one writable stream per field
// beside any number of read streams, closing a field (every stream of it
// released, only the modified writable ones stored, each once), clearing
// before a post or cancel (unlinked writers discarded, linked ones closed
// through the dataset-side stream, read streams kept), nested closes of
// linked streams, a failed store reported by the post, a host that fails
// to take a value's last block (the post fails, the record keeps its
// value), a projection's visible-to-table mapping, closing the table, and
// the error codes. Every case ends with the engine memory of streams and
// value blocks given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/crypto/tests/torn_write_stream.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/KVTLocalBLOBStream.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTMemoryTableData.h"
#include "engine/tables/tests/dataset_blob_stream_double.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace local_cursor_blobs_test {
namespace {

using test::DatasetBlobStream;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kId = 0, kB = 1, kM = 2, kP = 3;

// A memory table that notes every stream it is asked to store.
class CountingTable final : public TKVTMemoryTableData {
 public:
  using TKVTMemoryTableData::TKVTMemoryTableData;
  void WriteBLOBFieldToRecordBuffer(TKVTCursor& Cursor, std::int32_t FieldNo,
                                    TKVTStream& Stream) override {
    stored.push_back(&Stream);
    if (fail_after == 0) fail_store = true;
    if (fail_after >= 0) --fail_after;
    if (fail_store) RaiseKVTError(99400, u"no room for the value");
    TKVTMemoryTableData::WriteBLOBFieldToRecordBuffer(Cursor, FieldNo, Stream);
  }
  TKVTStream* InternalCreateBlobStream(TKVTCursor& Cursor, bool ToInsert, std::int32_t FieldNo,
                                       TKVTBLOBOpenMode OpenMode) override {
    if (hand_out_plain) return new TKVTMemoryStream;
    if (torn_write > 0 && OpenMode == bomWrite) {
      // A new value, as the base makes it, over a host that tears a write.
      const TKVTFieldDef& f = *FieldDefs().GetDef(FieldNo);
      TKVTBLOBDescriptor d;
      d.BlockSize = f.FBLOBBlockSize;
      d.CompressionAlgorithm = f.FBLOBCompressionAlgorithm;
      d.CompressionMode = f.FBLOBCompressionMode;
      auto host = std::make_unique<test::TornWriteStream>();
      host->fail_at = std::exchange(torn_write, 0);
      auto value = std::make_unique<TKVTCompressedBLOBStream>(*host, d, true, false);
      return new TKVTLocalBLOBStream(std::move(host), std::move(value), &Cursor, OpenMode,
                                     FieldNo);
    }
    return TKVTMemoryTableData::InternalCreateBlobStream(Cursor, ToInsert, FieldNo, OpenMode);
  }
  std::size_t times_stored(const TKVTStream* s) const {
    return static_cast<std::size_t>(std::count(stored.begin(), stored.end(), s));
  }

  std::vector<const TKVTStream*> stored;
  bool fail_store = false, hand_out_plain = false;
  int fail_after = -1;  // stores that succeed before the rest fail (-1: off)
  // The next write stream's host tears this write (0: off).
  std::int64_t torn_write = 0;
};

Bytes bytes_of(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 3);
  return b;
}

class CursorBlobs : public ::testing::Test {
 protected:
  CursorBlobs() {
    auto t = std::make_unique<CountingTable>(&data_, 4);
    table_ = t.get();
    data_.AddTableData(std::move(t));
    session_.FSessionID = 1;
    maker_.FSession = &session_;
    maker_.FTableName = u"T";
    TKVTFieldDefs fields;
    auto add = [&](const char16_t* name, TKVTAdvancedFieldType type) {
      TKVTFieldDef* f = test::add_field(fields, name, type);
      f->FBLOBBlockSize = 1000;
      f->FBLOBCompressionMode = 6;
      return f;
    };
    add(u"ID", aftInteger);
    add(u"B", aftBlob)->FBLOBCompressionAlgorithm = acaZLIB;
    add(u"M", aftMemo);
    add(u"P", aftBlob)->FBLOBCompressionAlgorithm = acaBZIP;
    TKVTIndexDefs indexes;
    TKVTConstraintDefs constraints;
    table_->CreateTable(maker_, fields, indexes, constraints);
    cursor_.FSession = &session_;
    cursor_.FTableName = u"T";
    cursor_.OpenTable(table_);
    buffer_.assign(static_cast<std::size_t>(cursor_.FRecordBufferSize), std::byte{0});
    cursor_.FCurrentRecordBuffer = buffer_.data();
    cursor_.InternalInitRecord(buffer_.data(), false);
    before_ = EngineMemoryManager().TotalMemAllocated();
  }
  ~CursorBlobs() override {
    cursor_.ClearBLOBStreams(false);
    table_->ClearBLOBFieldsInRecordBuffer(buffer_.data());
    EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before_);
    cursor_.CloseTable();
  }

  // The value of table field F in the buffer, read outside the cursor's list.
  Bytes value(std::int32_t F) {
    std::unique_ptr<TKVTStream> s(table_->InternalCreateBlobStream(cursor_, false, F, bomRead));
    Bytes out(static_cast<std::size_t>(s->GetSize()));
    if (!out.empty()) s->Read(out.data(), static_cast<std::int64_t>(out.size()));
    return out;
  }
  // Field F (visible = table numbers here) gets Bytes, as the dataset
  // writes a value: a write stream, written, freed.
  void store(std::int32_t F, const Bytes& b) {
    auto* d = new DatasetBlobStream(cursor_, F, bomWrite);
    d->Write(b.data(), static_cast<std::int64_t>(b.size()));
    delete d;
  }
  TKVTStream* open(std::int32_t F, TKVTBLOBOpenMode Mode) {
    return cursor_.InternalCreateBlobStream(false, F, Mode);
  }
  std::size_t open_streams() const { return cursor_.FBLOBStreams.size(); }

  test::TestDatabaseData data_;
  CountingTable* table_ = nullptr;  // owned by data_
  test::TxSession session_;
  test::TestCursor maker_;
  TKVTLocalCursor cursor_;
  std::vector<std::byte> buffer_;
  std::int64_t before_ = 0;
};

TEST_F(CursorBlobs, ReadStreamsShareAFieldWithOneWriterOnly) {
  store(kB, bytes_of(50, 1));
  TKVTStream* r1 = open(kB, bomRead);
  TKVTStream* r2 = open(kB, bomRead);
  TKVTStream* w = open(kB, bomWrite);
  for (const TKVTBLOBOpenMode second : {bomWrite, bomReadWrite}) {
    try {
      open(kB, second);
      ADD_FAILURE() << "a second writer was opened";
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), kErrCursorBLOBAlreadyOpened);
      EXPECT_NE(e.message().find(u"BLOB field already opened. FieldNo = 1, FieldName = B"),
                std::u16string::npos);
    }
  }
  // A reader more, and a writer of another field, are fine.
  open(kB, bomRead);
  TKVTStream* other = open(kM, bomReadWrite);
  EXPECT_EQ(open_streams(), 5u);
  EXPECT_EQ(r1->GetSize(), 50);
  EXPECT_EQ(r2->GetSize(), 50);

  // Closing B releases its four streams; only the writer goes to the
  // table data, which keeps the value since it was never written to.
  table_->stored.clear();
  cursor_.InternalCloseBLOB(kB);
  ASSERT_EQ(table_->stored.size(), 1u);
  EXPECT_EQ(table_->stored[0], w);
  EXPECT_EQ(value(kB), bytes_of(50, 1));
  ASSERT_EQ(open_streams(), 1u);
  EXPECT_EQ(cursor_.FBLOBStreams[0].get(), other);
  // The field takes a writer again.
  open(kB, bomReadWrite);
}

// One row per way the dataset uses a stream: what the field holds after
// the close, through both ways a close comes: the holder frees the
// dataset-side stream, or the dataset closes the field while the stream is
// still linked and the cursor frees it.
TEST_F(CursorBlobs, ClosingStoresOnlyModifiedWritableStreamsOnce) {
  const Bytes old = bytes_of(3000, 7);
  struct Case {
    const char* what;
    TKVTBLOBOpenMode mode;
    Bytes write;
    bool cut;  // SetSize(0) before the write
    std::optional<Bytes> expect;  // empty: NULL
  };
  Bytes appended = old;
  appended.insert(appended.end(), {1, 2});
  const Case cases[] = {
      {"writer never written", bomWrite, {}, false, old},
      {"writer written", bomWrite, {9, 8, 7}, false, Bytes{9, 8, 7}},
      {"writer emptied", bomWrite, {}, true, std::nullopt},
      {"read-write appended", bomReadWrite, {1, 2}, false, appended},
      {"read-write emptied", bomReadWrite, {}, true, std::nullopt},
      {"read-write untouched", bomReadWrite, {}, false, old},
      {"reader", bomRead, {}, false, old},
  };
  for (const Case& c : cases) {
    for (const bool cursor_frees : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (cursor_frees ? ", closed by the dataset" : ", freed"));
      store(kB, old);
      table_->stored.clear();
      int destroyed = 0;
      std::optional<std::int32_t> close_error;
      auto* d = new DatasetBlobStream(cursor_, kB, c.mode);
      d->destroyed = &destroyed;
      d->close_error = &close_error;
      const TKVTStream* local = &d->local();
      if (c.cut) d->SetSize(0);
      d->Seek(0, soEnd);
      if (!c.write.empty()) d->Write(c.write.data(), static_cast<std::int64_t>(c.write.size()));
      if (cursor_frees) {
        cursor_.InternalCloseBLOB(kB);
      } else {
        delete d;
      }
      EXPECT_EQ(destroyed, 1);
      EXPECT_FALSE(close_error.has_value());
      EXPECT_EQ(table_->times_stored(local), c.mode == bomRead ? 0u : 1u);
      EXPECT_EQ(open_streams(), 0u);
      if (c.expect) {
        EXPECT_FALSE(IsFieldNull(buffer_.data(), kB));
        EXPECT_EQ(value(kB), *c.expect);
      } else {
        EXPECT_TRUE(IsFieldNull(buffer_.data(), kB));
      }
    }
  }
}

TEST_F(CursorBlobs, ClearingBeforeAPostOrCancelTakesOnlyWriters) {
  store(kB, bytes_of(20, 3));
  // Unlinked: a reader and a written writer of B.
  TKVTStream* reader = open(kB, bomRead);
  TKVTStream* writer = open(kB, bomWrite);
  const Bytes lost = bytes_of(10, 9);
  writer->Write(lost.data(), 10);
  writer->SetModified(true);
  // Linked: a written writer of M.
  int destroyed = 0;
  auto* d = new DatasetBlobStream(cursor_, kM, bomWrite);
  d->destroyed = &destroyed;
  const TKVTStream* linked = &d->local();
  const Bytes kept = bytes_of(5, 4);
  d->Write(kept.data(), 5);

  table_->stored.clear();
  cursor_.ClearBLOBStreams(true);
  // The unlinked writer went unwritten; the linked one was closed through
  // the dataset-side stream, which stored its value; the reader stays.
  EXPECT_EQ(table_->stored, std::vector<const TKVTStream*>{linked});
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(value(kB), bytes_of(20, 3));
  EXPECT_EQ(value(kM), kept);
  ASSERT_EQ(open_streams(), 1u);
  EXPECT_EQ(cursor_.FBLOBStreams[0].get(), reader);
  EXPECT_EQ(reader->GetSize(), 20);

  // A cancel of an insert frees what the closes stored; the reader is
  // still there until the table closes its streams.
  cursor_.InternalCancel(true);
  EXPECT_TRUE(IsFieldNull(buffer_.data(), kB));
  EXPECT_TRUE(IsFieldNull(buffer_.data(), kM));
  EXPECT_EQ(open_streams(), 1u);
}

// A linked writer whose close, made through the dataset, releases the
// field's other linked streams, whose own closes then find nothing left.
TEST_F(CursorBlobs, NestedClosesOfLinkedStreamsReleaseEachStreamOnce) {
  store(kB, bytes_of(40, 2));
  int destroyed = 0;
  std::vector<const TKVTStream*> locals;
  DatasetBlobStream* writer = nullptr;
  for (const TKVTBLOBOpenMode mode : {bomRead, bomReadWrite, bomRead}) {
    auto* d = new DatasetBlobStream(cursor_, kB, mode);
    d->destroyed = &destroyed;
    locals.push_back(&d->local());
    if (mode == bomReadWrite) writer = d;
  }
  const std::uint8_t tail = 0xEE;
  writer->Seek(0, soEnd);
  writer->Write(&tail, 1);
  open(kM, bomRead);  // another field's stream stays

  table_->stored.clear();
  for (const bool write_only : {true, false}) {
    SCOPED_TRACE(write_only);
    cursor_.ClearBLOBStreams(write_only);
  }
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(table_->stored, std::vector<const TKVTStream*>{locals[1]});
  Bytes expect = bytes_of(40, 2);
  expect.push_back(tail);
  EXPECT_EQ(value(kB), expect);
  EXPECT_EQ(open_streams(), 0u);
}

TEST_F(CursorBlobs, AFailedStoreFailsTheClearAndThePostAfterReleasingEverything) {
  int destroyed = 0;
  auto* d = new DatasetBlobStream(cursor_, kB, bomWrite);
  d->destroyed = &destroyed;
  std::optional<std::int32_t> seen_by_dataset;
  d->close_error = &seen_by_dataset;
  d->Write("abc", 3);
  open(kM, bomWrite);
  table_->fail_store = true;
  EXPECT_KVT_ERROR(cursor_.ClearBLOBStreams(true), 99400);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(seen_by_dataset, 99400);
  EXPECT_EQ(open_streams(), 0u);
  EXPECT_TRUE(IsFieldNull(buffer_.data(), kB));

  // Through the post: the insert is not made and the code says why.
  d = new DatasetBlobStream(cursor_, kB, bomWrite);
  d->Write("abc", 3);
  cursor_.InternalPost(true);
  EXPECT_EQ(cursor_.FErrorCode, kCursorInsertFailed);
  EXPECT_NE(cursor_.FErrorMessage.find(u"no room for the value"), std::u16string::npos);
  EXPECT_EQ(table_->GetRecordCount(cursor_, true), 0);
  table_->fail_store = false;
}

// The host of a new value tears a write of the last block, which the post
// flushes: the post fails with the store's error, the buffer keeps the
// value written earlier in the edit, and the table the value it stored.
TEST_F(CursorBlobs, AFailedFlushFailsThePostAndKeepsTheStoredValue) {
  const Bytes stored = bytes_of(1500, 2);
  store(kB, stored);
  cursor_.InternalPost(true);
  ASSERT_EQ(cursor_.FErrorCode, kCursorEditOK);
  cursor_.InternalFirst();
  ASSERT_EQ(cursor_.GetRecordBuffer(grmNext), grrOK);
  std::vector<std::byte> old(buffer_);
  cursor_.FEditRecordBuffer = old.data();
  cursor_.InternalEdit();
  const Bytes edited = bytes_of(700, 3);
  store(kB, edited);

  // 2,500 bytes in blocks of 1,000: the writes store the two full blocks
  // (header and bytes: host writes 1 to 4); the post's flush makes write 5
  // (header) and write 6 (bytes) for the last block.
  for (const std::int64_t torn : {5, 6}) {
    SCOPED_TRACE(torn);
    table_->torn_write = torn;
    auto* d = new DatasetBlobStream(cursor_, kB, bomWrite);
    const Bytes lost = bytes_of(2500, 4);
    ASSERT_EQ(d->Write(lost.data(), 2500), 2500);
    cursor_.InternalPost(false);
    EXPECT_EQ(cursor_.FErrorCode, kCursorUpdateFailed);
    const std::u16string code =
        test::native_error_tag(torn == 5 ? kErrBLOBWriteBlockHeader : kErrBLOBWriteBlockData);
    EXPECT_NE(cursor_.FErrorMessage.find(code), std::u16string::npos);
    EXPECT_EQ(open_streams(), 0u);
    EXPECT_EQ(value(kB), edited);
  }

  cursor_.InternalCancel(false);
  cursor_.InternalFirst();
  ASSERT_EQ(cursor_.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(value(kB), stored);
  EXPECT_EQ(table_->GetRecordCount(cursor_, true), 1);
  cursor_.InternalDelete();
  EXPECT_EQ(cursor_.FErrorCode, kCursorEditOK);
  cursor_.FEditRecordBuffer = nullptr;
  cursor_.InternalInitRecord(buffer_.data(), false);
}

TEST_F(CursorBlobs, AFailedStoreDuringACancelStillCancelsTheRecord) {
  auto* first = new DatasetBlobStream(cursor_, kB, bomWrite);
  first->Write("abc", 3);
  auto* second = new DatasetBlobStream(cursor_, kM, bomWrite);
  second->Write("def", 3);
  std::optional<std::int32_t> seen;
  second->close_error = &seen;
  table_->fail_store = false;
  const std::int64_t held = EngineMemoryManager().TotalMemAllocated();
  // The first writer is stored, then the second fails: the value block the
  // first one left in the buffer is freed by the cancel all the same.
  table_->fail_after = 1;
  EXPECT_KVT_ERROR(cursor_.InternalCancel(true), 99400);
  table_->fail_store = false;
  EXPECT_EQ(open_streams(), 0u);
  EXPECT_LE(EngineMemoryManager().TotalMemAllocated(), held);
  EXPECT_TRUE(value(kB).empty());
}

TEST_F(CursorBlobs, AProjectionOpensAndClosesTheTableFieldItShows) {
  // Visible 0 shows P (table 3), visible 1 shows ID.
  cursor_.FVisibleFieldDefs.Clear();
  for (const std::int32_t f : {kP, kId}) {
    TKVTFieldDef* v = cursor_.FVisibleFieldDefs.AddCreated();
    v->Assign(*cursor_.FFieldDefs.GetDef(f));
    v->FFieldNoReference = f;
  }
  auto* d = new DatasetBlobStream(cursor_, 0, bomWrite);
  EXPECT_EQ(d->local().FieldNo(), kP);
  try {
    open(0, bomReadWrite);
    ADD_FAILURE() << "a second writer was opened";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrCursorBLOBAlreadyOpened);
    EXPECT_NE(e.message().find(u"FieldNo = 3, FieldName = P"), std::u16string::npos);
  }
  const Bytes b = bytes_of(2500, 5);
  d->Write(b.data(), static_cast<std::int64_t>(b.size()));
  delete d;
  EXPECT_EQ(value(kP), b);
  try {
    open(2, bomRead);
    ADD_FAILURE() << "visible field 2 was opened";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrCursorBLOBOpenFieldNo);
    EXPECT_NE(e.message().find(u"FieldNo = 2, FieldCount = 2"), std::u16string::npos);
  }
  EXPECT_KVT_ERROR(cursor_.InternalCloseBLOB(2), kErrCursorBLOBCloseFieldNo);
  // A visible field showing a table field that does not exist.
  cursor_.FVisibleFieldDefs.GetDef(1)->FFieldNoReference = 4;
  EXPECT_KVT_ERROR(open(1, bomRead), kErrCursorBLOBOpenFieldNo);
  EXPECT_KVT_ERROR(cursor_.InternalCloseBLOB(1), kErrCursorBLOBCloseFieldNo);
}

TEST_F(CursorBlobs, ClosingTheTableReleasesEveryStreamAndStoresNothing) {
  store(kB, bytes_of(30, 6));
  int destroyed = 0;
  std::optional<std::int32_t> close_error;
  for (const TKVTBLOBOpenMode mode : {bomWrite, bomRead}) {
    auto* d = new DatasetBlobStream(cursor_, kB, mode);
    d->destroyed = &destroyed;
    d->close_error = &close_error;
    if (mode == bomWrite) d->Write("xy", 2);
  }
  open(kM, bomWrite)->Write("z", 1);
  open(kP, bomRead);
  table_->stored.clear();
  cursor_.CloseTable();
  EXPECT_EQ(destroyed, 2);
  // The dataset-side streams' closes found the cursor closed; the table
  // was closed all the same.
  EXPECT_TRUE(close_error.has_value());
  EXPECT_TRUE(table_->stored.empty());
  EXPECT_EQ(open_streams(), 0u);
  EXPECT_TRUE(IsFieldNull(buffer_.data(), kM));
  cursor_.OpenTable(table_);  // for the fixture's checks
  EXPECT_EQ(value(kB), bytes_of(30, 6));
}

TEST_F(CursorBlobs, ErrorCodes) {
  // Field numbers outside the visible fields.
  for (const std::int32_t bad : {-1, 4}) {
    SCOPED_TRACE(bad);
    EXPECT_KVT_ERROR(open(bad, bomRead), kErrCursorBLOBOpenFieldNo);
    EXPECT_KVT_ERROR(cursor_.InternalCloseBLOB(bad), kErrCursorBLOBCloseFieldNo);
  }
  // A field of another type: the table data refuses it.
  EXPECT_KVT_ERROR(open(kId, bomRead), kErrNotABLOBField);
  EXPECT_EQ(open_streams(), 0u);

  // An empty entry in the list.
  cursor_.FBLOBStreams.emplace_back();
  EXPECT_KVT_ERROR(open(kB, bomWrite), kErrCursorBLOBOpenEmptyEntry);
  EXPECT_KVT_ERROR(cursor_.InternalCloseBLOB(kB), kErrCursorBLOBCloseEmptyEntry);
  EXPECT_KVT_ERROR(cursor_.ClearBLOBStreams(true), kErrCursorBLOBClearEmptyEntry);
  cursor_.FBLOBStreams.clear();

  // A table data handing out a stream that is no table BLOB stream.
  table_->hand_out_plain = true;
  EXPECT_KVT_ERROR(open(kB, bomRead), kErrCursorBLOBNoTableStream);
  table_->hand_out_plain = false;
  EXPECT_EQ(open_streams(), 0u);

  // A cursor that is not open (visible fields set by hand).
  TKVTLocalCursor closed;
  closed.FVisibleFieldDefs.Assign(cursor_.FVisibleFieldDefs);
  EXPECT_KVT_ERROR(closed.InternalCreateBlobStream(false, kB, bomRead), kErrCursorBLOBOpenNotOpen);
  EXPECT_KVT_ERROR(closed.InternalCloseBLOB(kB), kErrCursorBLOBCloseNotOpen);
  closed.ClearBLOBStreams(false);
}

}  // namespace
}  // namespace local_cursor_blobs_test
}  // namespace kvt
