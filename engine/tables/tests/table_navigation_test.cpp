// The table data's navigation: steps forward and backward in physical and
// index order with their BOF/EOF answers, filtered views through the
// cursor's record bitmap, record counts and record numbers, and the bulk
// delete and update of the visible records (only the visible ones, ids taken
// before the first change, a refused step fails the statement). The table
// keeps its rows in the test doubles' map record manager, wrapped to fail on
// demand, and its index in a real index manager over a memory page store.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace table_navigation_test {
namespace {

constexpr std::int32_t kSession = 1;

// The map record manager with failures on demand: records that cannot be
// read by id, deletes and updates it refuses, and deletes that take another
// record along (what a cascade does).
class FlakyRows final : public TKVTBaseRecordManager {
 public:
  explicit FlakyRows(std::int32_t size) : TKVTBaseRecordManager(size), inner_(size) {}

  void Empty(std::int32_t s) override { inner_.Empty(s), sync(); }
  bool AddRecord(std::byte* b, TKVTRecordID& id, std::int32_t s) override {
    const bool ok = inner_.AddRecord(b, id, s);
    sync();
    return ok;
  }
  bool UpdateRecord(std::byte* b, const TKVTRecordID& id, std::int32_t s) override {
    if (refuse_update.count(test::rid_key(id)) != 0) return false;
    ++updates;
    return inner_.UpdateRecord(b, id, s);
  }
  bool DeleteRecord(TKVTRecordID& id, std::int32_t s) override {
    if (refuse_delete.count(test::rid_key(id)) != 0) return false;
    const auto also = takes_along.find(test::rid_key(id));
    if (also != takes_along.end()) {
      TKVTRecordID other{also->second.first, also->second.second};
      inner_.DeleteRecord(other, s);
    }
    const bool ok = inner_.DeleteRecord(id, s);
    sync();
    return ok;
  }
  bool IsRecordExists(TKVTRecordID& id, std::int32_t s) override {
    return inner_.IsRecordExists(id, s);
  }
  void GetRecordBuffer(TKVTNavigationInfo& n) override {
    if (n.GetRecordMode == grmCurrent && unreadable.count(test::rid_key(n.RecordID)) != 0) {
      n.GetRecordResult = grrError;
      return;
    }
    inner_.GetRecordBuffer(n);
  }
  std::int64_t GetApproximateRecNo(const TKVTRecordID&, std::int32_t) override { return 0; }

  const std::map<test::RidKey, std::vector<std::byte>>& rows() const { return inner_.rows(); }

  std::set<test::RidKey> unreadable, refuse_delete, refuse_update;
  std::map<test::RidKey, test::RidKey> takes_along;
  int updates = 0;

 private:
  void sync() { FRecordCount = inner_.GetRecordCount(); }
  test::MapRecordManager inner_;
};

// A table of the tests over FlakyRows; the constraint check is recorded (and
// can refuse), physical record numbers are positions in the row map.
class NavTable final : public TKVTTableData, public TKVTRecordBitmapTable {
 public:
  explicit NavTable(TKVTDatabaseData* d) : TKVTTableData(d, d->FPageManager) {}

  FlakyRows& rows() { return static_cast<FlakyRows&>(*FRecordManager); }

  TKVTPageManager* GetPageManager() const override { return DatabaseData()->FPageManager; }
  void CreateRecordManager() override {
    FRecordManager = std::make_unique<FlakyRows>(CalcRecordBufferSize());
  }
  void CreateTable(TKVTCursor&, TKVTFieldDefs&, TKVTIndexDefs&, TKVTConstraintDefs&) override {
    test::not_needed();
  }
  std::int64_t GetBitmapRecNoByRecordID(const TKVTRecordID& r) override {
    return std::int64_t{r.PageNo} * 100 + r.PageItemNo;
  }
  TKVTRecordID GetRecordIDByBitmapRecNo(std::int64_t n) override {
    return {static_cast<std::int32_t>(n / 100), static_cast<std::uint16_t>(n % 100)};
  }
  std::int32_t CompareRecordID(const TKVTRecordID& a, const TKVTRecordID& b) override {
    return compare_record_id_disk(a, b);
  }
  bool InsertRecord(TKVTCursor& c) override {
    TKVTRecordID id;
    if (!FRecordManager->AddRecord(c.FCurrentRecordBuffer, id, kSession)) return false;
    c.CurrentRecordID = id;
    FIndexManager->InsertRecord(c);
    return true;
  }
  bool UpdateRecord(TKVTCursor&) override { test::not_needed(); }
  bool DeleteRecord(TKVTCursor&) override { test::not_needed(); }
  void InternalSetRecNo(TKVTCursor& c, std::int64_t n) override {
    auto it = rows().rows().begin();
    std::advance(it, n - 1);
    c.CurrentRecordID = {it->first.first, it->first.second};
  }
  std::int64_t InternalGetRecNo(TKVTCursor& c) override {
    std::int64_t n = 1;
    for (const auto& row : rows().rows()) {
      if (row.first == test::rid_key(c.CurrentRecordID)) return n;
      ++n;
    }
    return -1;
  }
  void CheckConstraints(TKVTCursor& c, std::int32_t, const std::byte* New, const std::byte* Old,
                        bool ToInsert, const TKVTRecordID&, bool) override {
    EXPECT_FALSE(ToInsert);
    EXPECT_EQ(New, c.FCurrentRecordBuffer);
    EXPECT_EQ(Old, c.FEditRecordBuffer);
    if (on_check) on_check(New, Old);
    ++checks;
  }

  // TKVTRecordBitmapTable
  bool InMemory() const override { return false; }
  bool Temporary() const override { return false; }
  std::int64_t InternalGetRecordCount() override { return TKVTTableData::InternalGetRecordCount(); }

  std::function<void(const std::byte*, const std::byte*)> on_check;
  int checks = 0;
};

// Rows (A, B): A = 1 .. 6 in physical order; B orders them 3 1 5 2 6 4 by
// index IXB, so index order is A = 2 4 1 6 3 5.
constexpr std::int32_t kB[] = {30, 10, 50, 20, 60, 40};
const std::vector<std::int32_t> kPhysical = {1, 2, 3, 4, 5, 6};
const std::vector<std::int32_t> kIndexOrder = {2, 4, 1, 6, 3, 5};

class TableNavigationTest : public ::testing::Test {
 protected:
  TableNavigationTest() {
    data_.FPageManager = &store_;
    session_.FSessionID = kSession;
    auto t = std::make_unique<NavTable>(&data_);
    table_ = t.get();
    data_.AddTableData(std::move(t));
    table_->SetTableName(u"T");
    TKVTFieldDefs fields;
    for (const char16_t* name : {u"A", u"B"}) test::add_field(fields, name, bftSignedInt32);
    TKVTIndexDefs indexes;
    test::add_index(indexes, u"IXB", u"B");
    TKVTConstraintDefs constraints;
    table_->CreateSequenceManager();
    table_->CreateFieldManager(fields);
    table_->CreateIndexManager(indexes);
    table_->CreateConstraintManager(constraints);
    table_->CreateRecordManager();
    table_->IndexManager()->CreateAllIndexes(kSession);
    index_id_ = table_->IndexManager()->FIndexDefs.GetDef(0)->ObjectID();

    cursor_.FSession = &session_;
    cursor_.init_fields(table_->FieldDefs());
    buffer_.assign(static_cast<std::size_t>(cursor_.FRecordBufferSize), std::byte{0});
    cursor_.FCurrentRecordBuffer = buffer_.data();
    bitmap_ = std::make_unique<TKVTRecordBitmap>(table_);
    cursor_.FRecordBitmap = bitmap_.get();
    table_->OpenTable(cursor_);
  }
  ~TableNavigationTest() override { table_->CloseTable(cursor_); }

  void fill(std::size_t n = 6) {
    for (std::size_t i = 0; i < n; ++i) {
      cursor_.InternalInitRecord(cursor_.FCurrentRecordBuffer, false);
      set(0, static_cast<std::int32_t>(i + 1));
      set(1, kB[i]);
      ASSERT_TRUE(table_->InsertRecord(cursor_));
    }
    cursor_.InternalFirst();
  }
  void set(std::int32_t field, std::int32_t value) {
    TKVTVariant v;
    v.SetAsInteger(value);
    cursor_.SetFieldValue(v, field, false);
  }
  std::int32_t get(std::int32_t field) {
    TKVTVariant v;
    cursor_.GetFieldValue(v, field, false, true);
    return v.AsInteger();
  }
  static std::int32_t field_of(const std::byte* buffer, const TKVTFieldDef& f) {
    std::int32_t v = 0;
    std::memcpy(&v, buffer + f.FMemoryOffset, sizeof v);
    return v;
  }
  // Only even A is visible.
  void filter_even() {
    cursor_.FilterRecord = [this](const std::byte* b) {
      ++filter_calls_;
      // The buffer has the cursor's full size, calculated area included.
      EXPECT_EQ(b[cursor_.FRecordBufferSize - 1], std::byte{0});
      return field_of(b, *table_->FieldDefs().GetDef(0)) % 2 == 0;
    };
  }
  // Every A reached by steps of Mode from the cursor's position.
  std::vector<std::int32_t> walk(TKVTGetRecordMode mode, TKVTGetRecordResult* end) {
    std::vector<std::int32_t> seen;
    for (int guard = 0; guard < 20; ++guard) {
      const TKVTGetRecordResult r = table_->GetRecordBuffer(cursor_, mode);
      if (r != grrOK) {
        *end = r;
        return seen;
      }
      seen.push_back(get(0));
    }
    ADD_FAILURE() << "the walk does not end";
    return seen;
  }
  std::vector<std::int32_t> stored_a() {
    std::vector<std::int32_t> out;
    for (const auto& row : table_->rows().rows()) {
      out.push_back(field_of(row.second.data(), *table_->FieldDefs().GetDef(0)));
    }
    return out;
  }
  // A in index order, read through a fresh unfiltered cursor state.
  std::vector<std::int32_t> index_walk() {
    cursor_.FilterRecord = nullptr;
    bitmap_->SetActive(false);
    cursor_.FIndexID = index_id_;
    cursor_.InternalFirst();
    TKVTGetRecordResult end = grrOK;
    return walk(grmNext, &end);
  }
  TKVTRecordID id_of_a(std::int32_t a) {
    for (const auto& row : table_->rows().rows()) {
      if (field_of(row.second.data(), *table_->FieldDefs().GetDef(0)) == a) {
        return {row.first.first, row.first.second};
      }
    }
    ADD_FAILURE() << "no row with A = " << a;
    return {};
  }

  TKVTMemoryPageManager store_;
  test::TestDatabaseData data_;
  test::TestSession session_;
  NavTable* table_ = nullptr;  // owned by data_
  std::unique_ptr<TKVTRecordBitmap> bitmap_;
  test::TestCursor cursor_;
  std::vector<std::byte> buffer_;
  std::int32_t index_id_ = -1;
  int filter_calls_ = 0;
};


// ---------------------------------------------------------------------------
// Steps

TEST_F(TableNavigationTest, WalksBothWaysInPhysicalIndexAndFilteredOrder) {
  fill();
  struct Case {
    const char* name;
    bool indexed, filtered;
    std::vector<std::int32_t> forward;
  };
  const Case cases[] = {
      {"physical", false, false, kPhysical},
      {"index", true, false, kIndexOrder},
      {"physical filtered", false, true, {2, 4, 6}},
      {"index filtered", true, true, {2, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cursor_.FIndexID = c.indexed ? index_id_ : -1;
    cursor_.FilterRecord = nullptr;
    bitmap_->SetActive(false);
    if (c.filtered) filter_even();
    const std::vector<std::int32_t>& expected = c.forward;

    cursor_.InternalFirst();
    TKVTGetRecordResult end = grrOK;
    EXPECT_EQ(walk(grmNext, &end), expected);
    EXPECT_EQ(end, grrEOF);
    EXPECT_TRUE(cursor_.LastPosition);
    EXPECT_FALSE(cursor_.FirstPosition);
    // From after the last record, prior steps come back in reverse.
    const std::vector<std::int32_t> backward = walk(grmPrior, &end);
    EXPECT_EQ(std::vector<std::int32_t>(backward.rbegin(), backward.rend()), expected);
    EXPECT_EQ(end, grrBOF);
    EXPECT_TRUE(cursor_.FirstPosition);
    // Before the first record a prior step stays BOF, a next step reads the first.
    EXPECT_EQ(table_->GetRecordBuffer(cursor_, grmPrior), grrBOF);
    ASSERT_EQ(table_->GetRecordBuffer(cursor_, grmNext), grrOK);
    EXPECT_EQ(get(0), expected.front());
    EXPECT_FALSE(cursor_.FirstPosition || cursor_.LastPosition);
    // The current record reads again where the cursor stands.
    std::memset(cursor_.FCurrentRecordBuffer, 0, 8);
    ASSERT_EQ(table_->GetRecordBuffer(cursor_, grmCurrent), grrOK);
    EXPECT_EQ(get(0), expected.front());
  }
}

TEST_F(TableNavigationTest, EmptyTableAnswersEOFInEveryMode) {
  for (const bool filtered : {false, true}) {
    cursor_.FilterRecord = nullptr;
    if (filtered) filter_even();
    for (const TKVTGetRecordMode m : {grmCurrent, grmNext, grmPrior}) {
      EXPECT_EQ(table_->GetRecordBuffer(cursor_, m), grrEOF) << filtered << " " << int(m);
    }
    EXPECT_EQ(table_->GetRecordCount(cursor_, false), 0);
    EXPECT_FALSE(bitmap_->Active());
  }
  EXPECT_EQ(filter_calls_, 0);
}

// Errors of a step raise through GetRecordBuffer too (a scan must not end
// early as if the table had no more records); a record that is not there
// is an answer: grrError.
TEST_F(TableNavigationTest, StepErrorsRaiseThroughGetRecordBuffer) {
  fill();
  // No current record buffer.
  TKVTNavigationInfo info;
  EXPECT_KVT_ERROR(table_->NavigateRecord(kSession, info), kErrNavigateNoRecordBuffer);
  cursor_.FCurrentRecordBuffer = nullptr;
  EXPECT_KVT_ERROR(table_->GetRecordBuffer(cursor_, grmNext), kErrNavigateNoRecordBuffer);
  cursor_.FCurrentRecordBuffer = buffer_.data();
  // A record the record manager does not find.
  cursor_.InternalFirst();
  ASSERT_EQ(table_->GetRecordBuffer(cursor_, grmNext), grrOK);
  table_->rows().unreadable.insert(test::rid_key(cursor_.CurrentRecordID));
  EXPECT_EQ(table_->GetRecordBuffer(cursor_, grmCurrent), grrError);
  // A restricted view whose cursor has no bitmap.
  filter_even();
  cursor_.FRecordBitmap = nullptr;
  EXPECT_KVT_ERROR(table_->GetRecordBuffer(cursor_, grmNext), kErrViewHasNoRecordBitmap);
  EXPECT_KVT_ERROR(table_->GetRecordCount(cursor_, false), kErrViewHasNoRecordBitmap);
  cursor_.FRecordBitmap = bitmap_.get();

  // Tables without managers.
  test::TestDatabaseData bare_data;
  auto bare_table = std::make_unique<NavTable>(&bare_data);
  NavTable& bare = *bare_table;
  bare_data.AddTableData(std::move(bare_table));
  std::byte b[8] = {};
  info.RecordBuffer = b;
  EXPECT_KVT_ERROR(bare.NavigateRecord(kSession, info), kErrNavigateNoRecordManager);
  TKVTFieldDefs fields;
  fields.AddCreated()->SetFieldDefDataType(bftSignedInt32, 0);
  bare.CreateSequenceManager();
  bare.CreateFieldManager(fields);
  bare.CreateRecordManager();
  EXPECT_KVT_ERROR(bare.NavigateRecord(kSession, info), kErrNavigateNoIndexManager);
}

// ---------------------------------------------------------------------------
// Counts and record numbers

TEST_F(TableNavigationTest, FilteredViewFillsItsBitmapOnceAndCountsVisibleRecords) {
  fill();
  EXPECT_EQ(table_->GetRecordCount(cursor_, false), 6);
  filter_even();
  EXPECT_EQ(table_->GetRecordCount(cursor_, false), 3);
  EXPECT_TRUE(bitmap_->Active());
  EXPECT_EQ(filter_calls_, 6);
  EXPECT_EQ(table_->GetRecordCount(cursor_, true), 3);
  cursor_.InternalFirst();
  TKVTGetRecordResult end = grrOK;
  walk(grmNext, &end);
  EXPECT_EQ(filter_calls_, 6);
  // The fill leaves the cursor's buffer and position as they were.
  EXPECT_EQ(cursor_.FCurrentRecordBuffer, buffer_.data());
  bitmap_->SetActive(false);
  cursor_.InternalLast();
  table_->FillRecordBitmap(cursor_);
  EXPECT_TRUE(cursor_.LastPosition);
  EXPECT_EQ(cursor_.FCurrentRecordBuffer, buffer_.data());
}

TEST_F(TableNavigationTest, RecordNumbersInEveryOrder) {
  fill();
  struct Case {
    const char* name;
    bool indexed, filtered;
    std::vector<std::int32_t> order;
  };
  const Case cases[] = {{"physical", false, false, kPhysical},
                        {"index", true, false, kIndexOrder},
                        {"filtered", false, true, {2, 4, 6}},
                        {"index filtered", true, true, {2, 4, 6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cursor_.FIndexID = c.indexed ? index_id_ : -1;
    cursor_.FilterRecord = nullptr;
    bitmap_->SetActive(false);
    if (c.filtered) filter_even();
    const auto n = static_cast<std::int64_t>(c.order.size());
    for (std::int64_t k = 1; k <= n; ++k) {
      table_->SetRecNo(cursor_, k);
      ASSERT_EQ(table_->GetRecordBuffer(cursor_, grmCurrent), grrOK);
      EXPECT_EQ(get(0), c.order[static_cast<std::size_t>(k - 1)]) << k;
      EXPECT_EQ(table_->GetRecNo(cursor_), k);
    }
    // Beyond the count: the last record.
    cursor_.InternalFirst();
    table_->SetRecNo(cursor_, n + 5);
    EXPECT_FALSE(cursor_.FirstPosition);
    ASSERT_EQ(table_->GetRecordBuffer(cursor_, grmCurrent), grrOK);
    EXPECT_EQ(get(0), c.order.back());
    // Below 1: nothing changes.
    for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{-3}}) {
      const TKVTRecordID before = cursor_.CurrentRecordID;
      table_->SetRecNo(cursor_, bad);
      EXPECT_EQ(test::rid_key(cursor_.CurrentRecordID), test::rid_key(before));
    }
    cursor_.InternalFirst();
    EXPECT_EQ(table_->GetRecNo(cursor_), -1);
    cursor_.InternalLast();
    EXPECT_EQ(table_->GetRecNo(cursor_), -1);
  }
  // A record the filter hides has no number in the view.
  cursor_.FIndexID = -1;
  cursor_.CurrentRecordID = id_of_a(3);
  cursor_.FirstPosition = cursor_.LastPosition = false;
  EXPECT_EQ(table_->GetRecNo(cursor_), -1);
}

TEST_F(TableNavigationTest, EmptyViewHasNoRecordNumbers) {
  fill();
  cursor_.FilterRecord = [](const std::byte*) { return false; };
  cursor_.InternalFirst();
  table_->SetRecNo(cursor_, 2);
  EXPECT_TRUE(cursor_.FirstPosition);
  cursor_.FirstPosition = false;
  EXPECT_EQ(table_->GetRecNo(cursor_), -1);
  EXPECT_EQ(table_->GetRecordBuffer(cursor_, grmNext), grrEOF);
}

// ---------------------------------------------------------------------------
// Bulk delete

TEST_F(TableNavigationTest, DeleteVisibleRecordsDeletesOnlyTheVisibleOnes) {
  fill();
  filter_even();  // bitmap not filled yet: the delete fills it first
  table_->DeleteVisibleRecords(cursor_);
  EXPECT_EQ(stored_a(), (std::vector<std::int32_t>{1, 3, 5}));
  EXPECT_EQ(bitmap_->GetRecordCount(), 0);
  // The index lost exactly those entries.
  EXPECT_EQ(index_walk(), (std::vector<std::int32_t>{1, 3, 5}));

  // Without a restriction every record goes.
  cursor_.FIndexID = -1;
  table_->DeleteVisibleRecords(cursor_);
  EXPECT_TRUE(stored_a().empty());
  EXPECT_TRUE(index_walk().empty());
}

TEST_F(TableNavigationTest, DeleteSkipsRecordsAlreadyGoneAndFailsOnARefusedStep) {
  fill();
  // Deleting A = 2 takes A = 5 along: A = 5 is passed over, not an error.
  table_->rows().takes_along[test::rid_key(id_of_a(2))] = test::rid_key(id_of_a(5));
  table_->DeleteVisibleRecords(cursor_);
  EXPECT_TRUE(stored_a().empty());
  table_->IndexManager()->EmptyAllIndexes(kSession);  // the entry of A = 5 stayed

  struct Case {
    const char* name;
    bool unreadable;
  };
  for (const Case c : {Case{"unreadable", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.name);
    fill();
    const test::RidKey bad = test::rid_key(id_of_a(3));
    (c.unreadable ? table_->rows().unreadable : table_->rows().refuse_delete).insert(bad);
    EXPECT_KVT_ERROR(table_->DeleteVisibleRecords(cursor_), kErrDeleteVisibleCannotLoad);
    EXPECT_EQ(stored_a(), (std::vector<std::int32_t>{3, 4, 5, 6}));
    // A refused row keeps the row but lost its index entries: the caller
    // undoes the statement; here the table starts over.
    table_->rows().unreadable.clear();
    table_->rows().refuse_delete.clear();
    table_->rows().Empty(kSession);
    table_->IndexManager()->EmptyAllIndexes(kSession);
  }
}

TEST_F(TableNavigationTest, DeleteWithReferentialActionsIsRefusedBeforeAnyChange) {
  fill();
  // The check of the action's restrictions comes first: a referencing table
  // that cannot be reached refuses the delete before any row goes.
  table_->ConstraintManager()->FConstraintDefs.AddFKAction()->FDeleteAction = cfkaDefault;
  EXPECT_KVT_ERROR(table_->DeleteVisibleRecords(cursor_), kErrFKAuxiliaryNoSession);
  EXPECT_EQ(stored_a(), kPhysical);
}

// ---------------------------------------------------------------------------
// Bulk update

class UpdateValues {
 public:
  void add(const char16_t* name, std::int32_t value) {
    names.Add(name);
    auto v = std::make_unique<TKVTVariant>();
    v->SetAsInteger(value);
    pointers.push_back(v.get());
    values.push_back(std::move(v));
  }
  TKVTWideStringList names;
  std::vector<std::unique_ptr<TKVTVariant>> values;
  std::vector<const TKVTVariant*> pointers;
};

TEST_F(TableNavigationTest, UpdateVisibleRecordsChangesOnlyTheVisibleOnes) {
  fill();
  filter_even();
  table_->on_check = [this](const std::byte* now, const std::byte* old) {
    const TKVTFieldDef& b = *table_->FieldDefs().GetDef(1);
    EXPECT_EQ(field_of(now, b), 7);
    EXPECT_NE(field_of(old, b), 7);  // the edit buffer keeps the old values
  };
  UpdateValues u;
  u.add(u"B", 7);
  table_->UpdateVisibleRecords(cursor_, u.names, u.pointers, false);
  EXPECT_EQ(table_->checks, 3);
  EXPECT_EQ(cursor_.FEditRecordBuffer, nullptr);
  std::vector<std::int32_t> b_values;
  for (const auto& row : table_->rows().rows()) {
    b_values.push_back(field_of(row.second.data(), *table_->FieldDefs().GetDef(1)));
  }
  EXPECT_EQ(b_values, (std::vector<std::int32_t>{30, 7, 50, 7, 60, 7}));
  // The index follows: the three B = 7 rows first.
  const std::vector<std::int32_t> order = index_walk();
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(std::set<std::int32_t>(order.begin(), order.begin() + 3),
            (std::set<std::int32_t>{2, 4, 6}));
  EXPECT_EQ(std::vector<std::int32_t>(order.begin() + 3, order.end()),
            (std::vector<std::int32_t>{1, 3, 5}));
}

TEST_F(TableNavigationTest, UpdateVisibleRecordsErrors) {
  fill();
  const TKVTVariant* none[] = {nullptr};
  {  // Two names, one value: refused before any record is read.
    UpdateValues u;
    u.add(u"A", 1);
    u.names.Add(u"B");
    EXPECT_KVT_ERROR(table_->UpdateVisibleRecords(cursor_, u.names, u.pointers, false),
                     kErrUpdateVisibleValueCount);
    TKVTWideStringList empty;
    EXPECT_KVT_ERROR(table_->UpdateVisibleRecords(cursor_, empty, std::span(none, 0), false),
                     kErrUpdateVisibleValueCount);
  }
  {  // A name of no visible field.
    UpdateValues u;
    u.add(u"C", 1);
    EXPECT_KVT_ERROR(table_->UpdateVisibleRecords(cursor_, u.names, u.pointers, false),
                     kErrUpdateVisibleNoField);
  }
  EXPECT_EQ(table_->checks, 0);
  EXPECT_EQ(table_->rows().updates, 0);

  UpdateValues u;
  u.add(u"A", 100);
  {  // The record manager refuses the second record.
    table_->rows().refuse_update.insert(test::rid_key(id_of_a(2)));
    EXPECT_KVT_ERROR(table_->UpdateVisibleRecords(cursor_, u.names, u.pointers, false),
                     kErrUpdateVisibleCannotLoad);
    EXPECT_EQ(table_->rows().updates, 1);
    EXPECT_EQ(cursor_.FEditRecordBuffer, nullptr);
    table_->rows().refuse_update.clear();
  }
  {  // A view with check option that the new values leave.
    cursor_.FIsViewWithCheckOption = true;
    cursor_.FViewName = u"V";
    cursor_.FilterRecord = [this](const std::byte* b) {
      return field_of(b, *table_->FieldDefs().GetDef(0)) < 50;
    };
    EXPECT_KVT_ERROR(table_->UpdateVisibleRecords(cursor_, u.names, u.pointers, false),
                     kErrUpdateVisibleCheckOption);
  }
}

}  // namespace
}  // namespace table_navigation_test
}  // namespace kvt
