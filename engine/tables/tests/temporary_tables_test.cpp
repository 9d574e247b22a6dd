// Temporary tables through local cursors of the "TEMP" database: generated
// names, drop on the last close, memory pages and the spill under the TEMP
// budget (records read back in order, the spill unlinked and enciphered),
// insert-only refusals, BLOB items appended, the table stream saved and
// loaded, and hostile table streams refused before anything is allocated.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTemporaryDatabaseData.h"
#include "engine/tables/KVTTemporaryTableData.h"
#include "engine/tables/memory_database_stream.h"
#include "engine/tables/tests/dataset_blob_stream_double.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace temporary_tables_test {
namespace {

using test::get_int64;
using test::set_int64;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kId = 0, kName = 1, kBlob = 2;
constexpr char kMarker[] = "FLIGHTLOGMARK";

// Sets the TEMP budget for one test and puts the default back.
struct BudgetScope {
  explicit BudgetScope(std::int64_t bytes) { SetTemporaryRecordBudget(bytes); }
  ~BudgetScope() { SetTemporaryRecordBudget(-1); }
};

class TemporaryTablesTest : public ::testing::Test {
 protected:
  TemporaryTablesTest() {
    temp_listed_before_ = FindDatabaseData(false, true, "TEMP", u"") != nullptr;
    session_ = std::make_unique<TKVTLocalSession>();
    session_->FTemporary = true;
    session_->SetConnected(true);
    budget_before_ = TemporaryRecordBytesInUse();
  }
  ~TemporaryTablesTest() override {
    cursors_.clear();
    session_.reset();
    // Every table of a test is gone with its last cursor, and its pages
    // with it.
    EXPECT_EQ(TemporaryRecordBytesInUse(), budget_before_);
    // The "TEMP" database the session made on first use goes again, so a
    // later test in this process finds the list as this test found it.
    if (!temp_listed_before_)
      DatabaseDataList().Remove(FindDatabaseData(false, true, "TEMP", u"")).reset();
  }

  TKVTDatabaseData& temp() { return *FindDatabaseData(false, true, "TEMP", u""); }

  // A new table asked for as "T" (ID, NAME string, optionally a BLOB and an
  // index on NAME); returns its generated name.
  std::u16string create(bool blob, bool index = false) {
    TKVTFieldDefs f;
    test::add_field(f, u"ID", aftInteger);
    test::add_field(f, u"NAME", aftString, 20);
    if (blob) {
      TKVTFieldDef* b = test::add_field(f, u"DATA", aftBlob);
      b->FBLOBBlockSize = 1000;
      b->FBLOBCompressionAlgorithm = acaZLIB;
      b->FBLOBCompressionMode = 1;
    }
    TKVTIndexDefs ix;
    if (index) test::add_index(ix, u"IXNAME", u"NAME");
    TKVTConstraintDefs cons;
    auto c = test::local_cursor(*session_, u"T");
    c->CreateTable(f, ix, cons);
    return c->FTableName;
  }
  // A new temporary table of ID (integer, unique index UXID) and NAME
  // (text of 20); its name.
  std::u16string create_with_unique_id() {
    TKVTFieldDefs f;
    test::add_field(f, u"ID", aftInteger);
    test::add_field(f, u"NAME", aftString, 20);
    TKVTIndexDefs ix;
    test::add_index(ix, u"UXID", u"ID")->FUnique = 255;
    TKVTConstraintDefs cons;
    auto t = test::local_cursor(*session_, u"T");
    t->CreateTable(f, ix, cons);
    return t->FTableName;
  }

  TKVTLocalCursor& open(const std::u16string& name, std::u16string_view index = {}) {
    cursors_.push_back(buffers_.open(*session_, name, index));
    return *cursors_.back();
  }
  void close_all() { cursors_.clear(); }

  static std::string name_of(std::int64_t i) {
    std::string s = std::to_string(1000000 - i);  // descending in text order
    return i % 100 == 0 ? kMarker : s;
  }
  static void insert(TKVTLocalCursor& c, std::int64_t i) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    set_int64(c, kId, i);
    TKVTVariant v;
    v.SetAsString(name_of(i));
    c.SetFieldValue(v, kName, false);
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  }
  static std::string name_at(TKVTLocalCursor& c) {
    TKVTVariant v;
    c.GetFieldValue(v, kName, false, true);
    return v.AsString();
  }
  static TKVTTemporaryTableData& table(TKVTLocalCursor& c) {
    return dynamic_cast<TKVTTemporaryTableData&>(*c.FTableData);
  }
  // Reads every record in physical order and checks that record i holds i.
  static void expect_in_order(TKVTLocalCursor& c, std::int64_t n) {
    c.InternalFirst();
    std::int64_t i = 0;
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      ASSERT_EQ(get_int64(c, kId), i);
      ASSERT_EQ(name_at(c), name_of(i));
      ++i;
    }
    EXPECT_EQ(i, n);
  }

  std::unique_ptr<TKVTLocalSession> session_;
  test::CursorBuffers buffers_;
  std::vector<std::unique_ptr<TKVTLocalCursor>> cursors_;
  std::int64_t budget_before_ = 0;
  bool temp_listed_before_ = false;
};

TEST_F(TemporaryTablesTest, GeneratedNamesAndDropOnLastClose) {
  const std::int32_t before = temp().TableDataCount();
  const std::u16string a = create(false);
  const std::u16string b = create(false);
  EXPECT_NE(a, b);
  for (const auto& n : {a, b}) EXPECT_EQ(n.rfind(u"TEMPORARY_TABLE_", 0), 0u);
  EXPECT_EQ(temp().TableDataCount(), before + 2);
  EXPECT_EQ(temp().FTemporary, true);
  EXPECT_EQ(session_->FSessionID, 0);
  // Two cursors on a: the table stays until the second closes.
  TKVTLocalCursor& c1 = open(a);
  open(a);
  insert(c1, 0);
  cursors_.erase(cursors_.begin());
  EXPECT_NE(temp().FindTableDataByName(a), nullptr);
  close_all();
  EXPECT_EQ(temp().FindTableDataByName(a), nullptr);
  // b was never opened: a cursor that opens and closes it drops it.
  open(b);
  close_all();
  EXPECT_EQ(temp().TableDataCount(), before);
}

// Records in memory pages of 1,000 while the budget allows, then in the
// spill; read back in order through next steps and record numbers.
TEST_F(TemporaryTablesTest, PagesAndSpillUnderTheBudget) {
  const std::u16string probe = create(false);
  std::int64_t record_size = 0;
  {
    TKVTLocalCursor& c = open(probe);
    record_size = table(c).CalcRecordBufferSize();
    close_all();
  }
  const std::int64_t page = 1000 * record_size;
  struct Case {
    const char* what;
    std::int64_t budget;
    std::int64_t records;
    std::size_t pages;
    std::int32_t spilled;
  };
  const Case cases[] = {
      {"second page for record 1,000", 10 * page, 1001, 2, 0},
      {"one page, then the spill", page + page / 2, 2500, 1, 1500},
      {"nothing in memory", 0, 1200, 0, 1200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BudgetScope budget(k.budget);
    const std::u16string name = create(false);
    TKVTLocalCursor& c = open(name);
    for (std::int64_t i = 0; i < k.records; ++i) insert(c, i);
    TKVTTemporaryRecordManager& rows = *table(c).TemporaryRecordManager();
    EXPECT_EQ(rows.MemoryPageCount(), k.pages);
    EXPECT_EQ(rows.TempPageRecordCount(), k.spilled);
    EXPECT_EQ(rows.CachedRecordCount(), k.records - k.spilled);
    EXPECT_EQ(rows.SpillStream() != nullptr, k.spilled > 0);
    EXPECT_EQ(c.GetRecordCount(), k.records);
    expect_in_order(c, k.records);
    // Record numbers: 0 and 1 both select record 0; record 1,000 (the
    // second page, or the spill) and the last.
    for (const std::int64_t recno : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1001},
                                     k.records}) {
      SCOPED_TRACE(recno);
      c.InternalLast();  // from anywhere
      c.FirstPosition = c.LastPosition = false;
      table(c).InternalSetRecNo(c, recno);
      ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
      const std::int64_t want = recno <= 1 ? 0 : recno - 1;
      EXPECT_EQ(get_int64(c, kId), want);
      EXPECT_EQ(c.GetRecNo(), want + 1);
    }
    // Backwards from the end.
    c.InternalLast();
    ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK);
    EXPECT_EQ(get_int64(c, kId), k.records - 1);
    // Emptying gives back the pages and closes the spill (the table is
    // kept past this close, as one still being filled is).
    c.FCreateTableStarted = true;
    close_all();
    auto e = test::local_cursor(*session_, name);
    e->EmptyTable();
    TKVTLocalCursor& again = open(name);
    EXPECT_EQ(table(again).TemporaryRecordManager()->SpillStream(), nullptr);
    EXPECT_EQ(table(again).TemporaryRecordManager()->MemoryPageCount(), 0u);
    EXPECT_EQ(again.GetRecordCount(), 0);
    insert(again, 0);
    expect_in_order(again, 1);
    close_all();
  }
}

// The spill has no name in the temporary directory, and while an
// enciphered database is open (EngineWipeEnabled) its bytes on disk hold no
// plaintext of the records.
TEST_F(TemporaryTablesTest, SpillIsUnlinkedAndEnciphered) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kvt_spill_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string kept = old_tmpdir != nullptr ? old_tmpdir : "";
  ::setenv("TMPDIR", dir.c_str(), 1);
  InitTempDirectory();
  BudgetScope budget(0);
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    if (enciphered) EngineWipeEnabled = true;
    const std::u16string name = create(false);
    TKVTLocalCursor& c = open(name);
    for (std::int64_t i = 0; i < 3000; ++i) insert(c, i);
    TKVTTempFileStream* spill = table(c).TemporaryRecordManager()->SpillStream();
    ASSERT_NE(spill, nullptr);
    EXPECT_EQ(spill->Encrypts(), enciphered);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    expect_in_order(c, 3000);  // flushes the cached block to the file too
    std::string raw(static_cast<std::size_t>(::lseek(spill->FileHandle(), 0, SEEK_END)), '\0');
    ASSERT_EQ(::pread(spill->FileHandle(), raw.data(), raw.size(), 0),
              static_cast<ssize_t>(raw.size()));
    EXPECT_GT(raw.size(), 0u);
    EXPECT_EQ(raw.find(kMarker) != std::string::npos, !enciphered);
    close_all();
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  EngineWipeEnabled.reset_for_testing();
  if (old_tmpdir != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  InitTempDirectory();
  std::filesystem::remove_all(dir);
}

TEST_F(TemporaryTablesTest, InsertOnly) {
  const std::u16string name = create(false);
  TKVTLocalCursor& c = open(name);
  for (std::int64_t i = 0; i < 3; ++i) insert(c, i);
  c.SetRecNo(2);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_FALSE(table(c).DeleteRecord(c));
  EXPECT_FALSE(table(c).UpdateRecord(c));
  EXPECT_KVT_ERROR(table(c).DeleteVisibleRecords(c), kErrTemporaryNotSupported);
  c.InternalDelete();
  EXPECT_NE(c.FErrorCode, 0);
  c.InternalEdit();
  EXPECT_NE(c.FErrorCode, 0);
  expect_in_order(c, 3);
  // Foreign keys are refused at creation.
  TKVTFieldDefs f;
  test::add_field(f, u"ID", aftInteger);
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  TKVTConstraintDefForeignKey* fk = cons.AddFK();
  fk->SetName(u"FK1");
  fk->FReferencedTableName = u"OTHER";
  auto t = test::local_cursor(*session_, u"T");
  EXPECT_KVT_ERROR(t->CreateTable(f, ix, cons), kErrTemporaryForeignKeys);
}

// A unique index of a temporary table refuses a duplicate key with the
// unique constraint's error, named after the index, also while the index
// changes of the inserts before it are still pending; nothing is stored.
TEST_F(TemporaryTablesTest, UniqueIndexRefusesDuplicates) {
  TKVTLocalCursor& c = open(create_with_unique_id());
  for (std::int64_t i = 0; i < 5; ++i) insert(c, i);
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{4}}) {
    SCOPED_TRACE(id);
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    set_int64(c, kId, id);
    c.InternalPost(true);
    EXPECT_NE(c.FErrorCode, 0);
    EXPECT_NE(c.FErrorMessage.find(
                  u"Constraint unique 'UXID' violated. Duplicate found. - Native error: " +
                  utf8_to_utf16(std::to_string(kErrUniqueConstraintDuplicate))),
              std::u16string::npos)
        << utf16_to_utf8(c.FErrorMessage);
  }
  insert(c, 5);
  expect_in_order(c, 6);
}

// The one cursor that has a table open empties it in place and fills it
// again: the same table, its unique index emptied with its records (the
// keys come again without a duplicate). While another cursor has the table
// open, or on a closed cursor, it refuses and the rows stay.
TEST_F(TemporaryTablesTest, SoleCursorEmptiesInPlace) {
  const std::u16string name = create_with_unique_id();
  TKVTLocalCursor& c = open(name);
  TKVTTemporaryTableData* data = &table(c);
  for (std::int64_t i = 0; i < 5; ++i) insert(c, i);
  c.EmptyOwnTemporaryTable();
  EXPECT_EQ(temp().FindTableDataByName(name), data);
  EXPECT_EQ(c.GetRecordCount(), 0);
  for (std::int64_t i = 0; i < 3; ++i) insert(c, i);
  expect_in_order(c, 3);
  open(name);
  EXPECT_KVT_ERROR(c.EmptyOwnTemporaryTable(), kErrEmptyTableOpenElsewhere);
  cursors_.pop_back();
  expect_in_order(c, 3);
  auto closed = test::local_cursor(*session_, name);
  EXPECT_KVT_ERROR(closed->EmptyOwnTemporaryTable(), kErrCursorNotOpen);
}

// BLOB values: each write appends an item, the record points at the last
// one; a table without BLOB fields has no BLOB stream; after emptying,
// values are written again.
TEST_F(TemporaryTablesTest, BlobItemsAppended) {
  const auto write = [](TKVTLocalCursor& c, const Bytes& b) {
    test::DatasetBlobStream d(c, kBlob, bomWrite);
    ASSERT_EQ(d.Write(b.data(), static_cast<std::int64_t>(b.size())),
              static_cast<std::int64_t>(b.size()));
  };
  const auto read = [](TKVTLocalCursor& c) {
    test::DatasetBlobStream d(c, kBlob, bomRead);
    Bytes out(static_cast<std::size_t>(d.GetSize()));
    if (!out.empty()) d.Read(out.data(), static_cast<std::int64_t>(out.size()));
    return out;
  };
  Bytes first(3000, 'a'), second(2'000'000);
  // Does not compress: the stream passes its memory limit.
  std::uint32_t x = 12345;
  for (auto& b : second) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  {
    const std::u16string plain = create(false);
    EXPECT_EQ(table(open(plain)).BLOBFile(), nullptr);
    close_all();
  }
  const std::u16string name = create(true);
  TKVTLocalCursor& c = open(name);
  TKVTTemporaryStream* blobs = table(c).BLOBFile();
  ASSERT_NE(blobs, nullptr);
  c.InternalInitRecord(c.FCurrentRecordBuffer, true);
  set_int64(c, kId, 1);
  write(c, first);
  const std::int64_t after_first = blobs->GetSize();
  write(c, second);
  c.InternalPost(true);
  ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  EXPECT_GT(after_first, 20);
  EXPECT_GT(blobs->GetSize(), after_first + 20);
  EXPECT_FALSE(blobs->InMemory());
  EXPECT_FALSE(std::filesystem::exists(blobs->FileName()));
  c.SetRecNo(1);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(le_get<std::int64_t>(c.FCurrentRecordBuffer +
                                 table(c).FieldDefs().GetDef(kBlob)->FMemoryOffset),
            after_first);
  EXPECT_EQ(read(c), second);
  // The table outlives this close (as one still being filled does), is
  // emptied, and takes BLOB values again.
  // Emptying is refused while a cursor has the table open, and the values
  // stay readable.
  EXPECT_KVT_ERROR(table(c).EmptyTable(c, false), kErrEmptyTableOpenElsewhere);
  EXPECT_EQ(read(c), second);
  c.FCreateTableStarted = true;
  close_all();
  test::local_cursor(*session_, name)->EmptyTable();
  TKVTLocalCursor& e = open(name);
  EXPECT_EQ(e.GetRecordCount(), 0);
  EXPECT_EQ(table(e).BLOBFile()->GetSize(), 0);
  e.InternalInitRecord(e.FCurrentRecordBuffer, true);
  set_int64(e, kId, 2);
  write(e, first);
  e.InternalPost(true);
  ASSERT_EQ(e.FErrorCode, 0) << utf16_to_utf8(e.FErrorMessage);
  e.SetRecNo(1);
  ASSERT_EQ(e.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(read(e), first);
}

// Saving and loading: a new name, the same definitions, records (memory
// and spill) and BLOB values; the index gives the same order.
TEST_F(TemporaryTablesTest, SaveAndLoad) {
  BudgetScope budget(0);
  const std::u16string name = create(true, true);
  TKVTLocalCursor& c = open(name);
  constexpr std::int64_t kRows = 1500;
  for (std::int64_t i = 0; i < kRows; ++i) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    set_int64(c, kId, i);
    TKVTVariant v;
    v.SetAsString(name_of(i));
    c.SetFieldValue(v, kName, false);
    if (i % 500 == 7) {
      test::DatasetBlobStream d(c, kBlob, bomWrite);
      const Bytes b(static_cast<std::size_t>(i + 1), static_cast<std::uint8_t>(i));
      d.Write(b.data(), static_cast<std::int64_t>(b.size()));
    }
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0);
  }
  TKVTMemoryStream saved;
  saved.Write("xyz", 3);  // the form reads from any position
  table(c).SaveTableToStream(saved, acaNone, 0, 0, true);
  EXPECT_EQ(saved.Position(), saved.GetSize());
  saved.SetPosition(3);
  SetTemporaryRecordBudget(-1);
  auto loader = test::local_cursor(*session_, u"T");
  loader->LoadTableFromStream(saved);
  const std::u16string loaded = loader->FTableName;
  EXPECT_NE(loaded, name);
  EXPECT_EQ(loaded.rfind(u"TEMPORARY_TABLE_", 0), 0u);
  TKVTLocalCursor& l = open(loaded);
  EXPECT_EQ(table(l).FieldDefs().Count(), 3);
  EXPECT_EQ(table(l).TemporaryRecordManager()->TempPageRecordCount(), 0);  // all in memory now
  expect_in_order(l, kRows);
  for (const std::int64_t i : {std::int64_t{7}, std::int64_t{507}, std::int64_t{1007}}) {
    l.SetRecNo(i + 1);
    ASSERT_EQ(l.GetRecordBuffer(grmCurrent), grrOK);
    test::DatasetBlobStream d(l, kBlob, bomRead);
    EXPECT_EQ(d.GetSize(), i + 1);
  }
  // Index order: names descend with the id, so the first in NAME order is
  // the marker-free largest id.
  TKVTLocalCursor& ix = open(loaded, u"IXNAME");
  ix.InternalFirst();
  std::vector<std::string> in_order;
  while (ix.GetRecordBuffer(grmNext) == grrOK) in_order.push_back(name_at(ix));
  EXPECT_EQ(in_order.size(), static_cast<std::size_t>(kRows));
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
}

// Hostile table streams: the record manager's counts and the BLOB size
// are checked against the loaded definitions and the bytes left before
// anything is allocated; a cut stream ends in an engine error.
TEST_F(TemporaryTablesTest, HostileStreamsRefused) {
  const std::u16string name = create(false, true);
  TKVTLocalCursor& c = open(name);
  constexpr std::int64_t kRows = 5;
  for (std::int64_t i = 0; i < kRows; ++i) insert(c, i);
  TKVTMemoryStream good;
  table(c).SaveTableToStream(good, acaNone, 0, 0, true);
  const auto size = static_cast<std::int64_t>(table(c).CalcRecordBufferSize());
  close_all();
  const std::int64_t total = good.GetSize();
  // Record manager head: size, count, per page, page size, alloc by.
  const std::int64_t head = total - 8 - kRows * size - 24;
  Bytes bytes(static_cast<std::size_t>(total));
  std::memcpy(bytes.data(), good.Buffer(), bytes.size());
  ASSERT_EQ(le_get<std::int32_t>(bytes.data() + head), size);
  ASSERT_EQ(le_get<std::int64_t>(bytes.data() + head + 4), kRows);

  struct Case {
    const char* what;
    std::int64_t at;
    int width;
    std::int64_t value;
    std::int32_t code;
  };
  const Case cases[] = {
      {"record size of other definitions", head, 4, size + 1, kErrTemporaryRecordsReadBufferSize},
      {"record size 0", head, 4, 0, kErrTemporaryRecordsReadBufferSize},
      {"count past the bytes left", head + 4, 8, kRows + 1, kErrTemporaryRecordsReadCount},
      {"huge count", head + 4, 8, std::int64_t{1} << 40, kErrTemporaryRecordsReadCount},
      {"negative count", head + 4, 8, -1, kErrTemporaryRecordsReadCount},
      {"records per page 0", head + 12, 4, 0, kErrTemporaryRecordsReadRecordsPerPage},
      {"alloc by 0", head + 20, 4, 0, kErrTemporaryRecordsReadAllocBy},
      {"alloc by too large", head + 20, 4, kMaxTemporaryAllocRecordsBy + 1,
       kErrTemporaryRecordsReadAllocBy},
      {"BLOB size past the end", total - 8, 8, 1, kErrTemporaryBLOBSizeRead},
      {"negative BLOB size", total - 8, 8, -5, kErrTemporaryBLOBSizeRead},
  };
  const std::int32_t tables_before = temp().TableDataCount();
  const auto load = [&](const Bytes& b) {
    TKVTMemoryStream s;
    s.Write(b.data(), static_cast<std::int64_t>(b.size()));
    s.SetPosition(0);
    test::local_cursor(*session_, u"T")->LoadTableFromStream(s);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes b = bytes;
    if (k.width == 4) {
      le_put(b.data() + k.at, static_cast<std::int32_t>(k.value));
    } else {
      le_put(b.data() + k.at, k.value);
    }
    EXPECT_KVT_ERROR(load(b), k.code);
    EXPECT_EQ(temp().TableDataCount(), tables_before);
  }
  // A record whose text has no end inside its field; one whose key no
  // longer matches its index entry.
  {
    TKVTFieldDefs f;
    test::add_field(f, u"ID", aftInteger);
    test::add_field(f, u"NAME", aftString, 20);
    f.RecalcFieldOffsets();
    const TKVTFieldDef* nm = f.GetDef(kName);
    Bytes b = bytes;
    std::uint8_t* text = b.data() + head + 24 + nm->FMemoryOffset;
    std::memset(text, 'x', static_cast<std::size_t>(nm->FMemoryDataSize));
    EXPECT_KVT_ERROR(load(b), kErrTemporaryRecordsReadLastPage);
    b = bytes;
    ASSERT_EQ(text[0], kMarker[0]);
    text[0] = 'Z';
    EXPECT_KVT_ERROR(load(b), kErrStreamIndexDamaged);
  }
  // Cut streams: at every byte from the record manager's part on, at a
  // stride through the definitions and index pages (their own loaders are
  // fuzzed apart).
  for (std::int64_t cut = 0; cut < total; cut += cut < head - 8 ? 61 : 1) {
    Bytes b(bytes.begin(), bytes.begin() + cut);
    try {
      load(b);
      ADD_FAILURE() << "a stream cut at " << cut << " loaded";
    } catch (const EKVTException&) {
    }
  }
  EXPECT_EQ(temp().TableDataCount(), tables_before);
  // The whole stream still loads; its first cursor's close drops it.
  TKVTMemoryStream s;
  s.Write(bytes.data(), total);
  s.SetPosition(0);
  auto loader = test::local_cursor(*session_, u"T");
  loader->LoadTableFromStream(s);
  EXPECT_EQ(temp().TableDataCount(), tables_before + 1);
  expect_in_order(open(loader->FTableName), kRows);
  close_all();
  EXPECT_EQ(temp().TableDataCount(), tables_before);
}

}  // namespace
}  // namespace temporary_tables_test
}  // namespace kvt
