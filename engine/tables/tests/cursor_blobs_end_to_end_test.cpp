// BLOB values end to end through a local session, on a disk database and
// on a memory database: every value is written and read through the
// cursor's streams, wrapped in the dataset-side stream double as the
// dataset layer will. Rows get values of many sizes (none, one byte, about
// a page, several pages and blocks) in plain, zlib, bzip2, memo and wide
// memo fields; some writers are still held by the dataset when the post
// runs; inserts and edits are cancelled with writers open; rows are
// updated (replaced, emptied, appended to) and deleted, and read back
// after reopening. Afterwards the disk file passes the database verifier
// (no page or value item without its owner) and the memory database gives
// back every byte of engine memory.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/schema/record_buffer.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/dataset_blob_stream_double.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace cursor_blobs_end_to_end_test {
namespace {

using test::DatasetBlobStream;
using test::get_int64;
using test::set_int64;
using Bytes = std::vector<std::uint8_t>;
// Table fields; the cursor shows them all, so visible numbers are the same.
constexpr std::int32_t kId = 0, kN = 1;
constexpr std::int32_t kBlobFields[] = {2, 3, 4, 5, 6};
constexpr std::int32_t kPlain = 2, kZlib = 3, kBzip = 4, kMemo = 5, kWide = 6;
using Row = std::map<std::int32_t, Bytes>;  // BLOB field -> value (empty: NULL)

// Value sizes around the page (4,096) and block sizes of the fields.
constexpr std::size_t kSizes[] = {0, 1, 17, 999, 4095, 4096, 9000, 30000, 70000};

Bytes value_for(std::uint32_t seed, std::size_t size) {
  Bytes b(size);
  std::mt19937 rng(seed);
  // Half of the values do not compress, half do.
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = seed % 2 == 0 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>("flight "[i % 7]);
  }
  return b;
}

class CursorBlobsEndToEnd : public ::testing::TestWithParam<bool> {
 protected:
  bool disk() const { return GetParam(); }

  std::unique_ptr<TKVTLocalSession> session() {
    return disk() ? folder_.connected_session() : test::memory_session("BlobsEndToEnd");
  }
  void create_table() {
    if (disk()) folder_.session()->CreateDatabase();
    auto s = session();
    TKVTFieldDefs f;
    auto add = [&](const char16_t* name, TKVTAdvancedFieldType t, TKVTCompressionAlgorithm a,
                   std::int32_t block) {
      TKVTFieldDef* d = test::add_field(f, name, t);
      d->FBLOBCompressionAlgorithm = a;
      d->FBLOBCompressionMode = 6;
      d->FBLOBBlockSize = block;
      return d;
    };
    add(u"ID", aftAutoIncInteger, acaNone, 0)->FAutoincIncrement = 1;
    add(u"N", aftInteger, acaNone, 0);
    add(u"PLAIN", aftBlob, acaNone, 4096);
    add(u"Z", aftBlob, acaZLIB, 1000);
    add(u"BZ", aftGraphic, acaBZIP, 5000);
    add(u"MEMO", aftMemo, acaZLIB, 8192);
    add(u"WIDE", aftWideMemo, acaNone, 3000);
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    test::local_cursor(*s, u"T")->CreateTable(f, ix, cons);
  }
  // The table open in a new cursor of s, with a record buffer.
  std::unique_ptr<TKVTLocalCursor> open(TKVTLocalSession& s) { return cursors_.open(s, u"T"); }
  // Writes b into field f through a dataset-side stream of Mode (appending
  // in bomReadWrite); a held stream is left to the post or cancel.
  static void write(TKVTLocalCursor& c, std::int32_t f, const Bytes& b,
                    TKVTBLOBOpenMode Mode = bomWrite, bool held = false) {
    auto* d = new DatasetBlobStream(c, f, Mode);
    d->Seek(0, soEnd);
    if (!b.empty()) {
      ASSERT_EQ(d->Write(b.data(), static_cast<std::int64_t>(b.size())),
                static_cast<std::int64_t>(b.size()));
    }
    if (!held) delete d;
  }
  static void make_empty(TKVTLocalCursor& c, std::int32_t f) {
    auto* d = new DatasetBlobStream(c, f, bomWrite);
    d->SetSize(0);
    delete d;
  }
  static Bytes read(TKVTLocalCursor& c, std::int32_t f) {
    std::unique_ptr<DatasetBlobStream> d(new DatasetBlobStream(c, f, bomRead));
    Bytes out(static_cast<std::size_t>(d->GetSize()));
    if (!out.empty()) {
      EXPECT_EQ(d->Read(out.data(), static_cast<std::int64_t>(out.size())),
                static_cast<std::int64_t>(out.size()));
    }
    return out;
  }
  static bool seek_row(TKVTLocalCursor& c, std::int64_t id) {
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      if (get_int64(c, kId) == id) return true;
    }
    return false;
  }
  // Every row, read in a new session and cursor, equals the model.
  void expect_rows(const std::map<std::int64_t, Row>& model, const char* when) {
    SCOPED_TRACE(when);
    auto s = session();
    auto c = open(*s);
    std::size_t seen = 0;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      const std::int64_t id = get_int64(*c, kId);
      ASSERT_TRUE(model.count(id)) << "row " << id;
      for (const std::int32_t f : kBlobFields) {
        const Bytes& want = model.at(id).at(f);
        EXPECT_EQ(IsFieldNull(c->FCurrentRecordBuffer, f), want.empty()) << id << "/" << f;
        EXPECT_EQ(read(*c, f), want) << id << "/" << f;
      }
      EXPECT_TRUE(c->FBLOBStreams.empty());
      ++seen;
    }
    EXPECT_EQ(seen, model.size());
  }
  void expect_sound(const char* when) {
    if (!disk()) return;
    const test::VerifierReport r = test::verify_database_file(folder_.file());
    EXPECT_TRUE(r.clean()) << when << ": " << r.text();
  }

  test::DiskDatabaseFolder folder_{"cursor_blobs", "blobs.db"};
  test::CursorBuffers cursors_;
};

TEST_P(CursorBlobsEndToEnd, ValuesWrittenAndReadThroughCursorStreams) {
  const std::int64_t memory_before = EngineMemoryManager().TotalMemAllocated();
  create_table();
  std::map<std::int64_t, Row> model;
  constexpr int kRows = 18;
  {
    auto s = session();
    auto c = open(*s);
    for (int i = 0; i < kRows; ++i) {
      SCOPED_TRACE(i);
      c->InternalInitRecord(c->FCurrentRecordBuffer, true);
      set_int64(*c, kN, i);
      Row row;
      for (const std::int32_t f : kBlobFields) {
        const std::size_t size = kSizes[static_cast<std::size_t>(i + f) % std::size(kSizes)];
        row[f] = value_for(static_cast<std::uint32_t>(i * 10 + f), size);
        // Every fourth row leaves its last writer to the post.
        write(*c, f, row[f], bomWrite, i % 4 == 1 && f == kWide);
      }
      c->InternalPost(true);
      ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
      EXPECT_TRUE(c->FBLOBStreams.empty());
      model[get_int64(*c, kId)] = row;
    }
    // A cancelled insert with one writer closed, one held by the dataset
    // and one never wrapped: nothing of it stays.
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    write(*c, kZlib, value_for(1, 5000));
    write(*c, kBzip, value_for(2, 9000), bomWrite, true);
    c->InternalCreateBlobStream(true, kPlain, bomWrite)->Write("lost", 4);
    c->InternalCancel(true);
    EXPECT_TRUE(c->FBLOBStreams.empty());
    EXPECT_EQ(c->GetRecordCount(), kRows);
  }
  expect_sound("after the inserts");
  expect_rows(model, "after the inserts");

  {
    auto s = session();
    auto c = open(*s);
    std::vector<std::byte> old(static_cast<std::size_t>(c->FRecordBufferSize));
    c->FEditRecordBuffer = old.data();
    for (auto& [id, row] : model) {
      if (id % 2 != 0) continue;
      SCOPED_TRACE(id);
      ASSERT_TRUE(seek_row(*c, id));
      std::copy(c->FCurrentRecordBuffer, c->FCurrentRecordBuffer + old.size(), old.begin());
      c->InternalEdit();
      // Replaced, emptied, appended to; BZ left alone; WIDE replaced by a
      // writer the dataset still holds at the post.
      row[kZlib] = value_for(static_cast<std::uint32_t>(id * 100), 6000 + static_cast<std::size_t>(id));
      write(*c, kZlib, row[kZlib]);
      make_empty(*c, kPlain);
      row[kPlain].clear();
      const Bytes tail = value_for(static_cast<std::uint32_t>(id), 3000);
      write(*c, kMemo, tail, bomReadWrite);
      row[kMemo].insert(row[kMemo].end(), tail.begin(), tail.end());
      row[kWide] = value_for(static_cast<std::uint32_t>(id * 7), 1234);
      write(*c, kWide, row[kWide], bomWrite, true);
      c->InternalPost(false);
      ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
    }
    // A cancelled edit with writers open leaves its row as it was.
    const std::int64_t kept = model.begin()->first;
    ASSERT_TRUE(seek_row(*c, kept));
    std::copy(c->FCurrentRecordBuffer, c->FCurrentRecordBuffer + old.size(), old.begin());
    c->InternalEdit();
    write(*c, kZlib, value_for(5, 7000));
    write(*c, kBzip, value_for(6, 100), bomWrite, true);
    make_empty(*c, kMemo);
    c->InternalCancel(false);
    // Deletes.
    for (auto it = model.begin(); it != model.end();) {
      if (it->first % 3 != 0) {
        ++it;
        continue;
      }
      ASSERT_TRUE(seek_row(*c, it->first));
      c->InternalDelete();
      ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
      it = model.erase(it);
    }
  }
  expect_sound("after updates and deletes");
  expect_rows(model, "after updates and deletes");

  // Every row deleted: no BLOB value or page is left behind.
  {
    auto s = session();
    auto c = open(*s);
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      c->InternalDelete();
      ASSERT_EQ(c->FErrorCode, 0) << utf16_to_utf8(c->FErrorMessage);
      c->InternalFirst();
    }
    EXPECT_EQ(c->GetRecordCount(), 0);
  }
  expect_sound("after deleting every row");
  if (!disk()) {
    {
      auto s = session();
      test::local_cursor(*s, u"T")->DeleteTable(false);
    }
    DatabaseDataList().Remove(FindDatabaseData(true, false, "BLOBSENDTOEND", u"")).reset();
    EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memory_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CursorBlobsEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Disk" : "Memory";
                         });

}  // namespace
}  // namespace cursor_blobs_end_to_end_test
}  // namespace kvt
