// Memory database streams: exact round trips (plain and compressed, deleted
// slots, BLOB values, index pages), the pinned header layout, a
// firmware-sized table, and hostile streams that must end in engine errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTMemoryDatabaseData.h"
#include "engine/tables/KVTMemoryRecordManager.h"
#include "engine/tables/KVTMemoryTableData.h"
#include "engine/tables/memory_database_stream.h"
#include "engine/tables/tests/tables_test_doubles.h"

namespace kvt {
namespace {

constexpr std::int32_t kV = 1, kB = 2;

// One memory database with a table T (ID, V Int32, B BLOB; index on V).
struct Db {
  explicit Db(bool blob = true, bool index = true) {
    s.FSessionID = 1;
    c.FSession = &s;
    c.FTableName = u"T";
    c.FMemoryTableAllocBy = 8;
    table = static_cast<TKVTMemoryTableData*>(db.CreateTableData(c));
    TKVTFieldDefs fields;
    TKVTFieldDef* id = fields.AddCreated();
    id->SetName(u"ID");
    id->SetFieldDefDataType(bftSignedInt32, 0);
    TKVTFieldDef* v = fields.AddCreated();
    v->SetName(u"V");
    v->SetFieldDefDataType(bftSignedInt32, 0);
    if (blob) {
      TKVTFieldDef* b = fields.AddCreated();
      b->SetName(u"B");
      b->SetFieldDefDataType(bftBlob, 0);
    }
    TKVTIndexDefs indexes;
    if (index) {
      TKVTIndexDef* ix = indexes.AddCreated();
      ix->SetName(u"IXV");
      ix->SetColumnCount(1);
      ix->GetIndexColumn(0).SetFieldName(u"V");
    }
    TKVTConstraintDefs constraints;
    table->CreateTable(c, fields, indexes, constraints);
    table->FCreationDate = 45000.5;
    table->SetTableStateRecord({0x11223344, 7, 0, 1, 45001.25});
    c.init_fields(table->FieldDefs());
    cur.assign(static_cast<std::size_t>(c.FRecordBufferSize), std::byte{0});
    c.FCurrentRecordBuffer = cur.data();
    c.FEditRecordBuffer = cur.data();
    table->OpenTable(c);
  }
  ~Db() {
    if (open) table->CloseTable(c);
  }
  void insert(std::int32_t value, std::int32_t blob_len) {
    TKVTVariant v;
    v.SetAsInteger(value);
    c.SetFieldValue(v, kV, false);
    if (blob_len > 0) {
      const TKVTFieldDef& f = *table->FieldDefs().GetDef(kB);
      void* block = EngineMemoryManager().GetMem(12 + blob_len);
      std::memset(block, value & 0xFF, static_cast<std::size_t>(12 + blob_len));
      SetFieldNull(cur.data(), kB, false);
      set_blob_block_address(block, cur.data(), f);
      SetBLOBModified(true, cur.data(), f);
    } else if (table->BLOBFieldsPresent()) {
      SetFieldNull(cur.data(), kB, true);
    }
    ASSERT_TRUE(table->InsertRecord(c));
  }
  void remove(std::int32_t slot) {
    c.CurrentRecordID = {slot, 0};
    c.FirstPosition = c.LastPosition = false;
    std::memcpy(cur.data(), table->MemoryRecordManager()->slot_data(slot), cur.size());
    ASSERT_TRUE(table->DeleteRecord(c));
  }
  void close() {
    table->CloseTable(c);
    open = false;
  }
  std::vector<std::byte> save(TKVTCompressionAlgorithm alg = acaNone, std::uint8_t mode = 0,
                              std::int64_t at = 0) {
    TKVTMemoryStream ms;
    ms.SetSize(at);
    ms.SetPosition(at);
    db.SaveDatabaseToStream(&s, ms, alg, mode, 1048576);
    return {ms.Buffer(), ms.Buffer() + ms.GetSize()};
  }

  TKVTMemoryDatabaseData db;
  test::TestSession s;
  test::TestCursor c;
  TKVTMemoryTableData* table = nullptr;
  std::vector<std::byte> cur;
  bool open = true;
};

void load(TKVTMemoryDatabaseData& db, const std::vector<std::byte>& bytes, std::int64_t at = 0) {
  test::TestSession s;
  s.FSessionID = 2;
  TKVTMemoryStream ms;
  ms.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  ms.SetPosition(at);
  db.LoadDatabaseFromStream(&s, ms);
}

TKVTMemoryTableData* only_table(TKVTMemoryDatabaseData& db) {
  TKVTMemoryTableData* found = nullptr;
  db.WithTableDataList([&](const std::vector<TKVTTableData*>& l) {
    if (l.size() == 1) found = static_cast<TKVTMemoryTableData*>(l[0]);
  });
  return found;
}

// Same slots, same live flags, same field bytes and BLOB values.
void expect_same_rows(TKVTMemoryTableData& a, TKVTMemoryTableData& b) {
  TKVTMemoryRecordManager& ra = *a.MemoryRecordManager();
  TKVTMemoryRecordManager& rb = *b.MemoryRecordManager();
  ASSERT_EQ(ra.GetRecordCount(), rb.GetRecordCount());
  if (ra.GetRecordCount() == 0) return;
  ASSERT_EQ(ra.FirstRecordID(), rb.FirstRecordID());
  ASSERT_EQ(ra.LastRecordID(), rb.LastRecordID());
  const TKVTFieldDefs& defs = a.FieldDefs();
  for (std::int32_t s = ra.FirstRecordID(); s <= ra.LastRecordID(); ++s) {
    ASSERT_EQ(ra.slot_flagged(s), rb.slot_flagged(s)) << s;
    if (ra.slot_flagged(s)) continue;
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      const TKVTFieldDef& f = *defs.GetDef(i);
      ASSERT_EQ(IsFieldNull(ra.slot_data(s), i), IsFieldNull(rb.slot_data(s), i));
      if (IsFieldNull(ra.slot_data(s), i)) continue;
      if (IsBlobBaseFieldType(f.FBaseFieldType)) {
        const void* ba = blob_block_address(ra.slot_data(s), f);
        const void* bb = blob_block_address(rb.slot_data(s), f);
        const auto n = EngineMemoryManager().GetMemoryBufferSize(ba);
        ASSERT_EQ(n, EngineMemoryManager().GetMemoryBufferSize(bb));
        EXPECT_EQ(std::memcmp(ba, bb, static_cast<std::size_t>(n)), 0);
      } else {
        EXPECT_EQ(std::memcmp(ra.slot_data(s) + f.FMemoryOffset, rb.slot_data(s) + f.FMemoryOffset,
                              static_cast<std::size_t>(f.FMemoryDataSize)),
                  0);
      }
    }
  }
}

void fill(Db& d) {
  for (int i = 0; i < 20; ++i) d.insert(100 - i, i % 3 == 0 ? 0 : 5 + i);
  d.remove(3);
  d.remove(10);
  d.remove(11);
  d.close();
}

TEST(MemoryStream, RoundTripsPlainCompressedAndAtAnOffset) {
  Db d;
  fill(d);
  struct Case {
    TKVTCompressionAlgorithm alg;
    std::uint8_t mode;
    std::int64_t at;
  } cases[] = {{acaNone, 0, 0}, {acaNone, 0, 37}, {acaZLIB, 0, 0}, {acaZLIB, 9, 5},
               {acaBZIP, 0, 0}, {acaPPM, 3, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.alg) * 100 + k.at);
    const std::vector<std::byte> bytes = d.save(k.alg, k.mode, k.at);
    TKVTMemoryDatabaseData back;
    load(back, bytes, k.at);
    TKVTMemoryTableData* t = only_table(back);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->TableName(), u"T");
    EXPECT_EQ(t->FCreationDate, 45000.5);
    EXPECT_EQ(t->TableStateRecord().TableState, d.table->TableStateRecord().TableState);
    EXPECT_EQ(t->IndexManager()->FIndexDefs.Count(), 1);
    expect_same_rows(*d.table, *t);
    // Saving the loaded database gives the same bytes.
    TKVTMemoryStream again;
    again.SetSize(k.at);
    again.SetPosition(k.at);
    test::TestSession s;
    back.SaveDatabaseToStream(&s, again, k.alg, k.mode, 1048576);
    ASSERT_EQ(again.GetSize(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(std::memcmp(again.Buffer() + k.at, bytes.data() + k.at, bytes.size() - k.at), 0);
  }
}

TEST(MemoryStream, HeaderLayoutIsPinned) {
  Db d(false, false);
  d.insert(0x12345678, 0);
  d.insert(2, 0);
  d.insert(3, 0);
  d.close();
  const std::vector<std::byte> b = d.save();
  auto u8 = [&](std::size_t i) { return std::to_integer<unsigned>(b[i]); };
  // TableCount 1, then the 42-byte header.
  const unsigned expect[] = {1, 0, 0, 0, 'K', 'V', 'S', '5', 0, 0, 0, 0, 0, 0, 0x1c, 0x40,
                             3, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < std::size(expect); ++i) EXPECT_EQ(u8(i), expect[i]) << i;
  for (std::size_t i = 24; i < 40; ++i) EXPECT_EQ(u8(i), 0u) << i;  // sizes, reserved
  const unsigned tail[] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01};     // BlockSize, alg, mode 0->1
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(u8(40 + i), tail[i]) << i;
  // Name "T", creation date, state, empty comment.
  const unsigned name[] = {2, 0, 0, 0, 'T', 0};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(u8(46 + i), name[i]);
  double cd = 0;
  std::memcpy(&cd, b.data() + 52, 8);
  EXPECT_EQ(cd, 45000.5);
  std::uint32_t state = 0;
  std::memcpy(&state, b.data() + 60, 4);
  EXPECT_EQ(state, d.table->TableStateRecord().TableState);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(u8(76 + i), 0u);  // comment L = 0
  // The stored-function block of a database without catalogue closes it.
  const unsigned sf[] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(u8(b.size() - 24 + i), sf[i]);
}

TEST(MemoryStream, EmptyDatabaseAndStreamWithoutFunctionBlock) {
  TKVTMemoryDatabaseData empty;
  test::TestSession s;
  TKVTMemoryStream ms;
  empty.SaveDatabaseToStream(&s, ms, acaNone, 0, 0);
  EXPECT_EQ(ms.GetSize(), 28);
  Db d(false, false);
  d.close();
  std::vector<std::byte> b = d.save();
  b.resize(b.size() - 24);  // ends after the last table stream
  TKVTMemoryDatabaseData back;
  load(back, b);
  ASSERT_NE(only_table(back), nullptr);
}

TEST(MemoryStream, VersionWindow) {
  Db d(false, false);
  d.close();
  const std::vector<std::byte> good = d.save();
  struct Case {
    double version;
    std::int32_t code;  // 0: loads
  } cases[] = {{7.0001, 0},     {7.0002, 10162}, {5.0, 0}, {1.03, 0}, {1.020001, 10455},
               {1.02, 10455},  {1.0, 10443},    {1.005, 10454}, {std::nan(""), 10162}};
  for (const Case& k : cases) {
    std::vector<std::byte> b = good;
    std::memcpy(b.data() + 8, &k.version, 8);
    // Before 5.0 no creation date, state or comment follow the name.
    if (k.version < 5.0) b.erase(b.begin() + 52, b.begin() + 52 + 28);
    TKVTMemoryDatabaseData back;
    if (k.code == 0) {
      EXPECT_NO_THROW(load(back, b)) << k.version;
    } else {
      try {
        load(back, b);
        ADD_FAILURE() << k.version;
      } catch (const EKVTException& e) {
        EXPECT_EQ(e.NativeError(), k.code) << k.version;
      }
    }
  }
}

TEST(MemoryStream, ReplacesTableOfSameNameOnlyAfterSuccess) {
  Db d;
  fill(d);
  std::vector<std::byte> b = d.save();
  Db target(false, false);
  target.close();
  std::vector<std::byte> bad = b;
  bad.resize(bad.size() / 2);  // a damaged stream leaves the old table
  EXPECT_THROW(load(target.db, bad), EKVTException);
  ASSERT_EQ(only_table(target.db), target.table);
  load(target.db, b);
  TKVTMemoryTableData* t = only_table(target.db);
  ASSERT_NE(t, nullptr);
  expect_same_rows(*d.table, *t);
}

TEST(MemoryStream, FirmwareSizedTableRoundTrips) {
  Db d(false, false);
  for (std::int32_t i = 0; i < 131072; ++i) d.insert(i * 7, 0);
  d.close();
  const std::vector<std::byte> b = d.save(acaZLIB, 0);
  TKVTMemoryDatabaseData back;
  load(back, b);
  TKVTMemoryTableData* t = only_table(back);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->MemoryRecordManager()->GetRecordCount(), 131072);
  expect_same_rows(*d.table, *t);
}

// Counts and sizes beyond what the stream holds end in the field's engine
// error before anything is allocated by them.
TEST(MemoryStream, HostileStreamsEndInEngineErrors) {
  Db d;
  for (int i = 0; i < 3; ++i) d.insert(i, i == 1 ? 0 : 9);
  d.remove(1);
  d.close();
  // Pointed cases: a huge record count, a huge table count, a bomb size.
  const std::vector<std::byte> good = d.save(acaZLIB);
  struct Case {
    std::size_t at;
    std::int64_t value;
    int width;
    std::int32_t code;
  } cases[] = {{0, 0x7FFFFFFF, 4, kErrTableCountRead},
               {0, -1, 4, kErrTableCountRead},
               {4 + 20, 0x7FFFFFFF, 8, kErrStreamHeaderRead},
               {4 + 36, 0x7FFFFFFF, 4, kErrStreamHeaderRead}};
  for (const Case& k : cases) {
    std::vector<std::byte> b = good;
    std::memcpy(b.data() + k.at, &k.value, static_cast<std::size_t>(k.width));
    TKVTMemoryDatabaseData back;
    try {
      load(back, b);
      ADD_FAILURE() << k.at;
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), k.code) << k.at;
    }
  }
}

TEST(MemoryStream, ReadTableNameLeavesPositionAndChecksSignature) {
  Db d(false, false);
  d.close();
  std::vector<std::byte> b = d.save();
  TKVTMemoryStream ms;
  ms.Write(b.data(), static_cast<std::int64_t>(b.size()));
  ms.SetPosition(4);
  EXPECT_EQ(ReadTableNameFromStream(ms), u"T");
  EXPECT_EQ(ms.Position(), 4);
  ms.SetPosition(5);
  EXPECT_EQ(ReadTableNameFromStream(ms), u"");
  EXPECT_EQ(ms.Position(), 5);
}

}  // namespace
}  // namespace kvt
