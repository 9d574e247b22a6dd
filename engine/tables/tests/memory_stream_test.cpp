// Memory database streams: exact round trips (plain and compressed, deleted
// slots, BLOB values, index pages), the pinned header layout, a
// firmware-sized table, and hostile streams that must end in engine errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTObjectNameArray.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/le_bytes.h"
#include "engine/schema/record_buffer.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/tests/index_verifier.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTMemoryDatabaseData.h"
#include "engine/tables/KVTMemoryRecordManager.h"
#include "engine/tables/KVTMemoryTableData.h"
#include "engine/tables/memory_database_stream.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace memory_stream_test {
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
    test::add_field(fields, u"ID", bftSignedInt32);
    test::add_field(fields, u"V", bftSignedInt32);
    if (blob) test::add_field(fields, u"B", bftBlob);
    TKVTIndexDefs indexes;
    if (index) test::add_index(indexes, u"IXV", u"V");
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
               {acaBZIP, 0, 0}, {acaPPM, 3, 0}, {acaPPM, 9, 11}};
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
  } cases[] = {{7.0001, 0}, {7.0002, kErrStreamVersionTooNew}, {5.0, 0}, {1.03, 0},
               {1.020001, kErrStreamVersion102}, {1.02, kErrStreamVersion102},
               {1.0, kErrStreamVersion10}, {1.005, kErrStreamVersion101},
               {std::nan(""), kErrStreamVersionTooNew}};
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

// --- index pages of a loaded table ---------------------------------------------------

// Where the page images of the one table's page store start in a saved
// uncompressed stream: the store's header is found by its fixed fields
// (AllocateBy 50, PageSize 4096, PageHeaderSize 0) and its map skipped.
std::size_t page_images(const std::vector<std::byte>& b) {
  const unsigned char fixed[] = {0x32, 0, 0, 0, 0x00, 0x10, 0, 0};
  for (std::size_t i = 8; i + 8 <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, fixed, 8) != 0) continue;
    std::int32_t bits = 0;
    std::memcpy(&bits, b.data() + i + 12, 4);
    return i + 20 + static_cast<std::size_t>((bits + 7) / 8);
  }
  return 0;
}

// A table whose index IXV is two levels deep: 900 rows (V = 3 * i) under a
// root node at page 0, slot 450 deleted.
struct TwoLevelIndex {
  TwoLevelIndex() {
    for (std::int32_t i = 0; i < 900; ++i) d.insert(3 * i, 0);
    d.remove(450);
    d.close();
    bytes = d.save();
    pages = page_images(bytes);
  }
  std::byte* page(std::int32_t no) { return bytes.data() + pages + 4096 * static_cast<std::size_t>(no); }
  std::int32_t i32(const std::byte* at) const {
    std::int32_t v = 0;
    std::memcpy(&v, at, 4);
    return v;
  }
  void put(std::byte* at, std::int32_t v, int width = 4) { std::memcpy(at, &v, static_cast<std::size_t>(width)); }
  // Node entries: 5 key bytes, then the child's page number.
  std::byte* child_ref(std::int32_t entry) { return page(0) + 18 + 9 * entry + 5; }
  std::int32_t leaf(std::int32_t entry) { return i32(child_ref(entry)); }

  Db d{false, true};
  std::vector<std::byte> bytes;
  std::size_t pages = 0;
};

// Damaged index pages in an otherwise valid stream end in
// kErrStreamIndexDamaged naming the fault, and the database keeps the table
// it had.
TEST(MemoryStreamIndexPages, DamagedPagesRejectTheTableAndKeepThePreviousOne) {
  TwoLevelIndex good;
  ASSERT_NE(good.pages, 0u);
  ASSERT_EQ(std::to_integer<int>(*good.page(0)), 1);      // root
  ASSERT_EQ(std::to_integer<int>(*(good.page(0) + 1)), 0);  // node
  ASSERT_GE(good.i32(good.page(0) + 14) & 0xFFFF, 2);     // at least two leaves
  struct Case {
    const char* what;
    std::function<void(TwoLevelIndex&)> damage;
    const char* says;  // in the error's text
  };
  const Case cases[] = {
      {"child pointer to a free page", [](TwoLevelIndex& t) { t.put(t.child_ref(1), 45); },
       "child page 45 cannot be read"},
      {"child pointer back to the root (a cycle)", [](TwoLevelIndex& t) { t.put(t.child_ref(1), 0); },
       "child page 0 met twice"},
      {"two children the same page", [](TwoLevelIndex& t) { t.put(t.child_ref(1), t.leaf(0)); },
       "met twice"},
      {"leaf entry count one short",
       [](TwoLevelIndex& t) {
         std::byte* p = t.page(t.leaf(1)) + 14;
         t.put(p, (t.i32(p) & 0xFFFF) - 1, 2);
       },
       "898 entries for 899 rows"},
      {"leaf entry count one too many",
       [](TwoLevelIndex& t) {
         std::byte* p = t.page(t.leaf(1)) + 14;
         t.put(p, (t.i32(p) & 0xFFFF) + 1, 2);
       },
       "second entry of row"},
      {"entries past the page end", [](TwoLevelIndex& t) { t.put(t.page(t.leaf(0)) + 16, 4000, 2); },
       "cannot be read"},
      {"entry names the deleted slot", [](TwoLevelIndex& t) { t.put(t.page(t.leaf(0)) + 18 + 5, 450); },
       "no live row (450, 0)"},
      {"entry names a slot past the last row",
       [](TwoLevelIndex& t) { t.put(t.page(t.leaf(0)) + 18 + 5, 5000); }, "no live row (5000, 0)"},
      {"entry filed under another key than its row's (order kept)",
       [](TwoLevelIndex& t) { t.put(t.page(t.leaf(0)) + 18 + 1, -5); }, "another key than the row"},
      {"right link skips a leaf", [](TwoLevelIndex& t) { t.put(t.page(t.leaf(0)) + 6, -1); },
       "right link"},
      {"root flag cleared", [](TwoLevelIndex& t) { *t.page(0) = std::byte{0}; }, "wrong root flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoLevelIndex t;
    c.damage(t);
    TKVTMemoryDatabaseData target;
    load(target, good.bytes);
    TKVTMemoryTableData* before = only_table(target);
    ASSERT_NE(before, nullptr);
    try {
      load(target, t.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), kErrStreamIndexDamaged);
      EXPECT_NE(utf16_to_utf8(e.message()).find(c.says), std::string::npos)
          << utf16_to_utf8(e.message());
    }
    EXPECT_EQ(only_table(target), before);
    expect_same_rows(*good.d.table, *before);
  }
}

// A sound two-level index loads and stays usable: every live row is found
// once through it.
TEST(MemoryStreamIndexPages, SoundIndexesLoadAndWork) {
  TwoLevelIndex t;
  TKVTMemoryDatabaseData back;
  load(back, t.bytes);
  TKVTMemoryTableData* table = only_table(back);
  ASSERT_NE(table, nullptr);
  TKVTMemoryRecordManager& rows = *table->MemoryRecordManager();
  std::vector<TKVTRecordID> live;
  for (std::int32_t s = rows.FirstRecordID(); s <= rows.LastRecordID(); ++s) {
    if (!rows.slot_flagged(s)) live.push_back({s, 0});
  }
  ASSERT_EQ(live.size(), 899u);
  const std::int32_t id = table->IndexManager()->FIndexDefs.GetIndexDef(0)->ObjectID();
  std::shared_ptr<TKVTIndex> index = table->IndexManager()->OpenIndex(id);
  const test::IndexWalkReport report = test::walk_index(
      static_cast<TKVTBTreeIndex&>(*index), 2,
      [&](const TKVTRecordID& r) { return r.PageItemNo == 0 && !rows.slot_flagged(r.PageNo); }, live);
  EXPECT_TRUE(report.ok()) << report.faults.front();
  table->IndexManager()->CloseIndex(id);
}

// The store's own fields: a growth step that would reserve gigabytes on
// the next page, and a page in use above LastAllocatedPageNo.
TEST(MemoryStreamIndexPages, PageStoreFieldsAreChecked) {
  TwoLevelIndex good;
  // 20 header bytes and a 50-bit map (8 + 7 bytes) before the images.
  const std::size_t store = good.pages - 20 - 8 - 7;
  struct Case {
    const char* what;
    std::size_t at;
    std::int32_t value;
    std::int32_t code;
  } cases[] = {
      {"AllocateBy huge", store + 8, 0x7FFFFFFF, kErrMemoryPagesReadAllocateBy},
      {"LastAllocatedPageNo below a page in use", store + 4, 0, kErrMemoryPagesReadLastAllocated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> b = good.bytes;
    std::memcpy(b.data() + c.at, &c.value, 4);
    TKVTMemoryDatabaseData back;
    try {
      load(back, b);
      ADD_FAILURE() << "loaded";
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
    }
  }
}

// --- golden bytes -------------------------------------------------------------------

namespace golden {

constexpr double kNow = 45000.25;  // the fixed date clock of these tests

// Expected stream bytes, built piece by piece from the stream layout.
struct Bytes {
  std::vector<std::byte> b;
  Bytes& u8(unsigned v) {
    b.push_back(static_cast<std::byte>(v));
    return *this;
  }
  Bytes& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) u8(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& i16(std::int32_t v) { return le(static_cast<std::uint16_t>(v), 2); }
  Bytes& i32(std::int64_t v) { return le(static_cast<std::uint32_t>(v), 4); }
  Bytes& i64(std::int64_t v) { return le(static_cast<std::uint64_t>(v), 8); }
  Bytes& f64(double v) {
    std::uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    return le(u, 8);
  }
  Bytes& zeros(std::size_t n) {
    b.insert(b.end(), n, std::byte{0});
    return *this;
  }
  Bytes& ascii(const char* s) {  // the characters alone
    while (*s != 0) u8(static_cast<unsigned char>(*s++));
    return *this;
  }
  Bytes& wide(const char* s) {  // Int32 byte length, UTF-16LE
    i32(2 * static_cast<std::int64_t>(std::strlen(s)));
    while (*s != 0) u8(static_cast<unsigned char>(*s++)).u8(0);
    return *this;
  }
  Bytes& wide(std::u16string_view s) {  // the same for any UTF-16 text
    i32(2 * static_cast<std::int64_t>(s.size()));
    for (const char16_t c : s) le(c, 2);
    return *this;
  }
  Bytes& append(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  std::size_t size() const { return b.size(); }
};

// Field definition items 1-5 and, when given, the BLOB settings (varchar
// and BLOB types under 7.0), then a null default of type 0.
Bytes field(const char* name, std::int32_t id, unsigned base, unsigned advanced,
            std::int32_t size, bool blob_items) {
  Bytes f;
  f.wide(name).i32(id).u8(base).u8(advanced).i32(size);
  if (blob_items) f.u8(0).u8(0).i32(102400);  // no compression, block size
  f.u8(0).u8(0xFF);                           // default: type 0, null
  return f;
}

// The empty stored-function block: Count 0, State 0, two empty name blocks.
Bytes no_functions() {
  Bytes f;
  f.i32(0).i32(0).i32(8).i32(0).i32(8).i32(0);
  return f;
}

// A three-byte BLOB value as the engine keeps it: NumBlocks, the
// uncompressed size, then the block chain (opaque to the stream).
constexpr unsigned char kBlob[] = {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0xB1, 0xB2};

// The database of the golden streams:
//   tA: K Int32 (index IK), S varchar(5), B BLOB; rows (10, "ab", blob),
//       (20, NULL, NULL) deleted, (5, "c", NULL).
//   tB: X Int32, Y Int64, no index; rows (1, -2), (7, 0x0102030405060708).
struct GoldenDb {
  struct NoTables {};
  explicit GoldenDb(NoTables) : db([] { return kNow; }) { s.FSessionID = 1; }
  GoldenDb() : GoldenDb(NoTables{}) {
    {
      TKVTFieldDefs fields;
      test::add_field(fields, u"K", bftSignedInt32);
      test::add_field(fields, u"S", bftVarchar, 5);
      test::add_field(fields, u"B", bftBlob);
      TKVTIndexDefs indexes;
      test::add_index(indexes, u"IK", u"K");
      Table& a = make(u"tA", fields, indexes);
      a.row({10, "ab", true});
      a.row({20, nullptr, false});
      a.row({5, "c", false});
      a.remove(1);
      a.close();
    }
    {
      TKVTFieldDefs fields;
      test::add_field(fields, u"X", bftSignedInt32);
      test::add_field(fields, u"Y", bftSignedInt64);
      TKVTIndexDefs none;
      Table& b = make(u"tB", fields, none);
      for (const auto& [x, y] : {std::pair<std::int32_t, std::int64_t>{1, -2},
                                 {7, 0x0102030405060708LL}}) {
        TKVTVariant vx, vy;
        vx.SetAsInteger(x);
        b.c.SetFieldValue(vx, 0, false);
        vy.SetAsInt64(y);
        b.c.SetFieldValue(vy, 1, false);
        EXPECT_TRUE(b.t->InsertRecord(b.c));
      }
      b.close();
    }
  }

  struct RowA {
    std::int32_t k;
    const char* s;
    bool blob;
  };
  struct Table {
    TKVTMemoryTableData* t = nullptr;
    test::TestCursor c;
    std::vector<std::byte> cur;
    bool open = true;
    void row(const RowA& r) {
      TKVTVariant v;
      v.SetAsInteger(r.k);
      c.SetFieldValue(v, 0, false);
      if (r.s != nullptr) {
        TKVTVariant text;  // a setter keeps a typed value's type
        text.SetAsString(r.s);
        c.SetFieldValue(text, 1, false);
      } else {
        SetFieldNull(cur.data(), 1, true);
      }
      const TKVTFieldDef& f = *t->FieldDefs().GetDef(2);
      if (r.blob) {
        void* block = EngineMemoryManager().GetMem(sizeof kBlob);
        std::memcpy(block, kBlob, sizeof kBlob);
        SetFieldNull(cur.data(), 2, false);
        set_blob_block_address(block, cur.data(), f);
        SetBLOBModified(true, cur.data(), f);
      } else {
        SetFieldNull(cur.data(), 2, true);
      }
      EXPECT_TRUE(t->InsertRecord(c));
    }
    void remove(std::int32_t slot) {
      c.CurrentRecordID = {slot, 0};
      c.FirstPosition = c.LastPosition = false;
      std::memcpy(cur.data(), t->MemoryRecordManager()->slot_data(slot), cur.size());
      EXPECT_TRUE(t->DeleteRecord(c));
    }
    void close() {
      if (open) t->CloseTable(c);
      open = false;
    }
  };

  Table& make(const char16_t* name, TKVTFieldDefs& fields, TKVTIndexDefs& indexes,
               std::int32_t alloc_by = 8, std::u16string_view comment = {}) {
    auto table = std::make_unique<Table>();
    Table& t = *table;
    t.c.FSession = &s;
    t.c.FTableName = name;
    t.c.FMemoryTableAllocBy = alloc_by;
    t.c.FComment = comment;
    t.t = static_cast<TKVTMemoryTableData*>(db.CreateTableData(t.c));
    TKVTConstraintDefs constraints;
    t.t->CreateTable(t.c, fields, indexes, constraints);
    t.c.init_fields(t.t->FieldDefs());
    t.cur.assign(static_cast<std::size_t>(t.c.FRecordBufferSize), std::byte{0});
    t.c.FCurrentRecordBuffer = t.cur.data();
    t.c.FEditRecordBuffer = t.cur.data();
    t.t->OpenTable(t.c);
    tables.push_back(std::move(table));
    return t;
  }
  std::vector<std::byte> save(TKVTCompressionAlgorithm alg) {
    TKVTMemoryStream ms;
    db.SaveDatabaseToStream(&s, ms, alg, 0, 1048576);
    return {ms.Buffer(), ms.Buffer() + ms.GetSize()};
  }

  TKVTMemoryDatabaseData db;
  test::TestSession s;
  std::vector<std::unique_ptr<Table>> tables;
};

// Items 2-6 of a table stream (name, creation date, state, comment, last
// object id) for the fixed clock: every change counts in TableState (from
// 0 for a memory table) and dates the table.
Bytes table_items(const char* name, std::uint32_t state, unsigned last_op) {
  Bytes h;
  h.wide(name).f64(kNow);
  h.i32(state).u8(0).i16(0).u8(last_op).f64(kNow);  // TableState
  h.i32(0);                                          // empty comment
  h.i64(6);                                          // LastObjectId: 6 ids handed out
  return h;
}

// The table block of tA; base is where the block starts in its stream
// (ItemPositions count from it).
Bytes block_a(std::int64_t base) {
  Bytes k;
  k.i32(0);  // sequences
  k.i32(3);  // fields; record: 1 NULL-bitmap byte, K 4, S 6, B 8 = 19 bytes
  k.append(field("K", 1, 7, 7, 0, false));  // bftSignedInt32 / aftInteger
  k.append(field("S", 2, 3, 2, 5, true));   // bftVarchar / aftString, size 5
  k.append(field("B", 3, 18, 31, 0, true)); // bftBlob / aftBlob
  k.i32(0);                                 // constraints
  k.i32(1);                                 // indexes
  k.wide("IK").i32(4).u8(0).u8(0).u8(0).i32(1).i32(0);  // itBTree, root page 0
  k.wide("K").u8(0).u8(0);                               // ascending, case-sensitive
  // Page store: 50 slots allocated at once, page 0 in use.
  k.i32(50).i32(0).i32(50).i16(4096).i16(0).i32(1);
  k.i32(50).i32(1).u8(0x01).zeros(6);  // allocation map
  // Page 0, the root leaf: key = null flag + Int32 (5 bytes), entry = key
  // + record id (slot Int32, item UInt16) = 11 bytes, in key order.
  Bytes page;
  page.u8(1).u8(1).i32(-1).i32(-1).u8(1).u8(0).i16(5).i16(2).i16(0);
  page.u8(0).i32(5).i32(2).i16(0);   // K 5 -> slot 2
  page.u8(0).i32(10).i32(0).i16(0);  // K 10 -> slot 0
  // The deleted row's entry (K 20 -> slot 1) was cleared with it: nothing
  // stays behind the count.
  page.zeros(4096 - page.size());
  k.append(page);
  k.zeros(49 * 4096);
  // Record manager: 8 slots, a record was deleted, slots 0..2, slot 1 and
  // the unused 3..7 flagged.
  k.i32(8).u8(0).i32(0).i32(2).u8(0xFA);
  // Slot 0 with its BLOB item right after the record.
  const std::int64_t item = base + static_cast<std::int64_t>(k.size()) + 19;
  k.u8(0x00).i32(10).ascii("ab").zeros(4).i64(item);
  k.i32(1).i64(3).i64(3).u8(0xB0).u8(0xB1).u8(0xB2);  // NumBlocks, size, DataSize, data
  // Slot 2: B is NULL (bit 2) and zeroed.
  k.u8(0x04).i32(5).ascii("c").zeros(5).zeros(8);
  return k;
}

Bytes block_b() {
  Bytes k;
  k.i32(0);
  k.i32(2);  // record: 1 + 4 + 8 = 13 bytes
  k.append(field("X", 5, 7, 7, 0, false));
  k.append(field("Y", 6, 8, 8, 0, false));  // bftSignedInt64 / aftLargeint
  k.i32(0);
  k.i32(0);
  k.i32(0).i32(0).i32(50).i16(4096).i16(0).i32(0).i32(0).i32(0);  // empty page store
  k.i32(8).u8(0xFF).i32(0).i32(1).u8(0xFC);  // never deleted; slots 2..7 free
  k.u8(0).i32(1).i64(-2);
  k.u8(0).i32(7).i64(0x0102030405060708LL);
  return k;
}

Bytes header(std::int64_t records, std::int64_t uncompressed, std::int32_t size_or_block,
             unsigned alg) {
  Bytes h;
  h.ascii("KVS5").f64(7.0).i64(records).i64(uncompressed).i64(0).i32(size_or_block);
  h.u8(alg).u8(1);  // mode 0 is written as 1
  return h;
}

}  // namespace golden

TEST(MemoryStreamGolden, UncompressedDatabaseMatchesTheLayoutByteForByte) {
  using namespace golden;
  GoldenDb d;
  const std::vector<std::byte> got = d.save(acaNone);
  Bytes want;
  want.i32(2);
  want.append(header(2, 0, 1048576, 0)).append(table_items("tA", 4, ltoDelete));
  want.append(block_a(static_cast<std::int64_t>(want.size())));
  want.append(header(2, 0, 1048576, 0)).append(table_items("tB", 2, ltoInsert));
  want.append(block_b());
  want.append(no_functions());
  ASSERT_EQ(got.size(), want.size());
  const auto diff = std::mismatch(got.begin(), got.end(), want.b.begin());
  EXPECT_EQ(diff.first, got.end()) << "first difference at offset " << (diff.first - got.begin());
  // Loading and saving again gives the same bytes.
  TKVTMemoryDatabaseData back([] { return kNow; });
  load(back, got);
  TKVTMemoryStream again;
  back.SaveDatabaseToStream(&d.s, again, acaNone, 0, 1048576);
  EXPECT_EQ(std::vector<std::byte>(again.Buffer(), again.Buffer() + again.GetSize()), got);
}

// zlib units depend on the zlib build: the header fields but
// CompressedSize are pinned, and the unit must inflate to the same block
// as the plain stream's, with ItemPositions counted from the block start.
TEST(MemoryStreamGolden, ZlibDatabaseHeadersAndInflatedBlocks) {
  using namespace golden;
  GoldenDb d;
  const std::vector<std::byte> got = d.save(acaZLIB);
  const Bytes blocks[] = {block_a(0), block_b()};
  const char* names[] = {"tA", "tB"};
  // Table states: tA 3 inserts and a delete, tB 2 inserts.
  const std::uint32_t states[] = {4, 2};
  const unsigned last_ops[] = {ltoDelete, ltoInsert};
  std::size_t at = 4;
  ASSERT_EQ(std::to_integer<int>(got[0]), 2);
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(names[t]);
    const Bytes& block = blocks[t];
    ASSERT_GE(got.size(), at + 42);
    std::int32_t packed = 0;
    std::memcpy(&packed, got.data() + at + 36, 4);
    Bytes want = header(2, static_cast<std::int64_t>(block.size()), packed, 1);
    want.append(table_items(names[t], states[t], last_ops[t]));
    ASSERT_GE(got.size(), at + want.size() + static_cast<std::size_t>(packed));
    EXPECT_TRUE(std::equal(want.b.begin(), want.b.end(), got.begin() + static_cast<std::ptrdiff_t>(at)));
    at += want.size();
    HeapBuffer out;
    std::int32_t out_size = static_cast<std::int32_t>(block.size());
    ASSERT_TRUE(DecompressBuffer(acaZLIB, got.data() + at, packed, out_size, out));
    ASSERT_EQ(static_cast<std::size_t>(out_size), block.size());
    EXPECT_EQ(std::memcmp(out.data(), block.b.data(), block.size()), 0);
    at += static_cast<std::size_t>(packed);
  }
  const Bytes tail = no_functions();
  ASSERT_EQ(got.size(), at + tail.size());
  EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), got.begin() + static_cast<std::ptrdiff_t>(at)));
}

// One table with a comment and two bitmaps whose bit counts are not
// multiples of 8, saved with the fixed clock:
//   tC: X Int32 with index IX, 10 record slots at a time, created with the
//       comment "draft", which SetTableComment then replaces (under
//       another spelling of the name) by a text with U+2013, so the
//       UTF-16LE form is pinned; rows X = 30, 10, 20, 40 in slots 0..3,
//       then slot 1 (X = 10) deleted.
// The expected bytes are written field by field from the stream layout
// (memory_database_stream.cpp), the field definition form, the memory
// page store's form with its allocation map (the bit array form: BitCount,
// NonZeroBitCount, ceil(BitCount / 8) bytes), the index page layout
// (btree_page_format.h) and the record manager's state
// (KVTMemoryRecordManager.cpp); the comments name each value's origin.
// A damaged field size makes a record image of hundreds of megabytes (here
// three slots of 773,332,200 bytes) that the stream cannot hold: the load is
// refused with the record read error before any room is reserved for the
// records (it used to reserve 2.3 GB first).
TEST(MemoryStreamGolden, RecordImagesLargerThanTheStreamAreRefusedBeforeAllocating) {
  using namespace golden;
  GoldenDb d;
  std::vector<std::byte> bytes = d.save(acaNone);
  // Where the size of tA's field S (varchar(5)) is stored.
  Bytes before_size;
  before_size.i32(2).append(header(2, 0, 1048576, 0)).append(table_items("tA", 4, ltoDelete));
  before_size.i32(0).i32(3).append(field("K", 1, 7, 7, 0, false));
  before_size.wide("S").i32(2).u8(3).u8(2);
  const std::size_t at = before_size.size();
  ASSERT_EQ(le_get<std::int32_t>(bytes.data() + at), 5);
  le_put(bytes.data() + at, std::int32_t{773332186});  // record: 1 + 4 + 773,332,187 + 8
  const std::int64_t held = EngineMemoryManager().TotalMemAllocated();
  TKVTMemoryDatabaseData back([] { return kNow; });
  EXPECT_KVT_ERROR(load(back, bytes), kErrStreamRecordRead);
  EXPECT_LT(EngineMemoryManager().MaxMemAllocated(), held + (64 << 20));
  EXPECT_EQ(only_table(back), nullptr);
}

TEST(MemoryStreamGolden, CommentAndPartialBitmapsMatchTheLayout) {
  using namespace golden;
  const std::u16string comment = u"Tlak \u2013 kalibrace";
  GoldenDb d{GoldenDb::NoTables{}};
  {
    TKVTFieldDefs fields;
    test::add_field(fields, u"X", bftSignedInt32);
    TKVTIndexDefs indexes;
    test::add_index(indexes, u"IX", u"X");
    GoldenDb::Table& t = d.make(u"tC", fields, indexes, 10, u"draft");
    for (const std::int32_t x : {30, 10, 20, 40}) {
      TKVTVariant v;
      v.SetAsInteger(x);
      t.c.SetFieldValue(v, 0, false);
      EXPECT_TRUE(t.t->InsertRecord(t.c));
    }
    t.remove(1);
    t.close();
  }
  EXPECT_EQ(d.db.GetTableComment(u"tC"), u"draft");
  d.db.SetTableComment(u"TC", comment);
  const std::vector<std::byte> got = d.save(acaNone);

  Bytes want;
  want.i32(1);                                // TableCount
  want.append(header(3, 0, 1048576, 0));      // 3 live rows, plain, BlockSize, mode 0 -> 1
  want.wide("tC").f64(kNow);                  // TableName, CreationDate
  want.i32(5).u8(0).i16(0).u8(ltoDelete);     // TableState: 4 inserts + 1 delete,
  want.f64(kNow);                             //   last operation and its date
  want.wide(comment);                         // Comment: 16 units = 32 bytes, 13 20 for U+2013
  want.i64(2);                                // LastObjectId: X got 1, IX 2
  // Table block.
  want.i32(0);                                // no sequences
  want.i32(1);                                // one field; record: NULL byte + X = 5 bytes
  want.append(field("X", 1, 7, 7, 0, false)); // bftSignedInt32 / aftInteger
  want.i32(0);                                // no constraints
  want.i32(1);                                // one index: name, id, itBTree, not unique,
  want.wide("IX").i32(2).u8(0).u8(0).u8(0);   //   not primary,
  want.i32(1).i32(0);                         //   one column, root page 0;
  want.wide("X").u8(0).u8(0);                 //   X ascending, case-sensitive
  // Page store: AllocatedPageCount 50 (one AllocateBy step), last page 0,
  // AllocateBy 50, page size 4096, no page header, 1 page in use.
  want.i32(50).i32(0).i32(50).i16(4096).i16(0).i32(1);
  // Its allocation map, a bit array of 50 bits: BitCount, NonZeroBitCount,
  // ceil(50 / 8) = 7 bytes with bit 0 (page 0) set; the map is kept bit by
  // bit, so its spare bits 50..55 stay 0.
  want.i32(50).i32(1).u8(0x01).zeros(6);
  // Page 0, the root leaf of IX: IsRoot 1, IsLeaf 1, no left or right
  // page, HasKeys 1, no suffixes, key size 5 (null flag + Int32), 3
  // entries, no page prefix; then the entries in key order, each key +
  // record id (slot Int32, item UInt16). The deleted row's entry is gone
  // and the rest of the page is zero.
  Bytes page;
  page.u8(1).u8(1).i32(-1).i32(-1).u8(1).u8(0).i16(5).i16(3).i16(0);
  page.u8(0).i32(20).i32(2).i16(0);  // X 20 -> slot 2
  page.u8(0).i32(30).i32(0).i16(0);  // X 30 -> slot 0
  page.u8(0).i32(40).i32(3).i16(0);  // X 40 -> slot 3
  page.zeros(4096 - page.size());
  want.append(page);
  want.zeros(49 * 4096);  // pages 1..49, allocated with page 0, unused
  // Record manager: 10 slots, a record was deleted (0), first slot 0, last
  // slot 3; the delete-flag bitmap of ceil(10 / 8) = 2 bytes: slot 1 and
  // the unused slots 4..7 flagged (F2), slots 8 and 9 flagged with the
  // spare bits 10..15 of the byte, which are kept set (the bitmap grows by
  // whole 0xFF bytes): FF, not 03.
  want.i32(10).u8(0).i32(0).i32(3).u8(0xF2).u8(0xFF);
  want.u8(0).i32(30);  // slot 0
  want.u8(0).i32(20);  // slot 2
  want.u8(0).i32(40);  // slot 3
  want.append(no_functions());

  ASSERT_EQ(got.size(), want.size());
  const auto diff = std::mismatch(got.begin(), got.end(), want.b.begin());
  EXPECT_EQ(diff.first, got.end()) << "first difference at offset " << (diff.first - got.begin());
  // The comment comes back with the table, and the loaded database saves
  // the same bytes.
  TKVTMemoryDatabaseData back([] { return kNow; });
  load(back, got);
  EXPECT_EQ(back.GetTableComment(u"tc"), comment);
  TKVTMemoryStream again;
  back.SaveDatabaseToStream(&d.s, again, acaNone, 0, 1048576);
  EXPECT_EQ(std::vector<std::byte>(again.Buffer(), again.Buffer() + again.GetSize()), got);
}

// --- the stored-function block ------------------------------------------------------

// A catalogue block of two functions, laid out field by field: Count,
// State, one 24-byte header per function (creation and modification
// dates, name CRC case-insensitive, text CRC case-sensitive), then the
// names and the texts as name arrays (block size including itself, item
// count, per item its byte length and UTF-16LE units). With headers < 2
// the block claims (and carries headers for) fewer functions than it names.
golden::Bytes two_functions(std::int32_t headers = 2) {
  struct Fn {
    const char* name;
    const char* text;
    double created, modified;
  } fns[] = {{"Twice", "CREATE FUNCTION Twice(x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END",
              45000.5, 45000.5},
             {"Greet", "CREATE PROCEDURE Greet() BEGIN END", 45001.0, 45002.75}};
  const auto u16 = [](const char* a) { return std::u16string(a, a + std::strlen(a)); };
  golden::Bytes b;
  b.i32(headers).i32(5);  // Count, State
  for (std::int32_t i = 0; i < headers; ++i) {
    const Fn& f = fns[i];
    b.f64(f.created).f64(f.modified);
    b.le(CalcNameCRC(u16(f.name), true), 4).le(CalcNameCRC(u16(f.text), false), 4);
  }
  for (const bool texts : {false, true}) {
    golden::Bytes items;
    for (const Fn& f : fns) items.wide(texts ? f.text : f.name);
    b.i32(8 + static_cast<std::int64_t>(items.size())).i32(2).append(items);
  }
  return b;
}

// Without the SQL layer a memory database has no catalogue object: the
// block is checked, kept as read and written back unchanged.
TEST(MemoryStreamFunctions, BlockOfTwoFunctionsRoundTripsUnchanged) {
  Db d(false, false);
  d.insert(1, 0);
  d.close();
  std::vector<std::byte> stream = d.save();
  stream.resize(stream.size() - 24);  // the empty block of a new database
  const golden::Bytes block = two_functions();
  ASSERT_EQ(block.size(), 8u + 2 * 24 + (8 + 14 + 14) + (8 + 4 + 144 + 4 + 68));
  stream.insert(stream.end(), block.b.begin(), block.b.end());
  TKVTMemoryDatabaseData back;
  load(back, stream);
  EXPECT_EQ(back.FStoredFunctionBlock, block.b);
  ASSERT_NE(only_table(back), nullptr);
  test::TestSession s;
  TKVTMemoryStream again;
  back.SaveDatabaseToStream(&s, again, acaNone, 0, 1048576);
  EXPECT_EQ(std::vector<std::byte>(again.Buffer(), again.Buffer() + again.GetSize()), stream);
}

// A block that does not hold together ends in an engine error; the tables
// read before it stay loaded and the database keeps the block it had.
TEST(MemoryStreamFunctions, DamagedBlocksAreRefused) {
  Db d(false, false);
  d.close();
  std::vector<std::byte> tables = d.save();
  tables.resize(tables.size() - 24);
  const std::size_t names = 8 + 2 * 24;  // offset of the names block
  struct Case {
    const char* what;
    std::int32_t headers;
    std::size_t at;
    std::int32_t value;  // 0: as built
    std::int32_t code;
  } cases[] = {{"negative count", 2, 0, -1, kErrStoredFunctionBlockRead},
               {"more headers than bytes", 2, 0, 0x10000000, kErrStoredFunctionBlockRead},
               {"one function, two names and texts", 1, 0, 0, kErrStoredFunctionBlockRead},
               {"names block past the stream", 2, names, 0x7FFFFFF0, kErrObjectNamesLoadBlockShort},
               {"names block smaller than its header", 2, names, 6, kErrObjectNamesLoadBlockShort},
               {"one name instead of two", 2, names + 4, 1, kErrObjectNamesLoadBlockShort}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    golden::Bytes block = two_functions(c.headers);
    if (c.value != 0) std::memcpy(block.b.data() + c.at, &c.value, 4);
    std::vector<std::byte> stream = tables;
    stream.insert(stream.end(), block.b.begin(), block.b.end());
    TKVTMemoryDatabaseData back;
    back.FStoredFunctionBlock = two_functions().b;
    try {
      load(back, stream);
      ADD_FAILURE() << "loaded";
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
    }
    EXPECT_NE(only_table(back), nullptr);
    EXPECT_EQ(back.FStoredFunctionBlock, two_functions().b);
  }
}

}  // namespace
}  // namespace memory_stream_test
}  // namespace kvt
