// The record copier between table components: fields by name and by a
// column list, failed records logged with their numbers while the copy goes
// on, an abort at the first report, autoincrement values kept with each
// column's own extreme, progress with and without a record count, and the
// engine transactions around a copy into a disk table.
#include "engine/components/record_copier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/tables/KVTLocalSession.h"
#include "platform/core/utf.h"

namespace kvt {
namespace record_copier_test {
namespace {

// A table whose record count taken at the start of a copy is 0 although it
// yields rows.
class UncountedTable : public TKVTTable {
 public:
  std::int32_t RecordCount() override { return 0; }
};

class RecordCopier : public test::ComponentTest {
 protected:
  RecordCopier() {
    mem_ = new TKVTDatabase(&session_);
    mem_->SetDatabaseName("M");
    mem_->SetInMemory(true);
    mem_->CreateDatabase();
    mem_->Open();
  }

  template <class T = TKVTTable>
  std::unique_ptr<T> table(const char16_t* name, const char* db = "M") {
    auto t = std::make_unique<T>();
    t->SetSessionName("Work");
    t->SetInMemory(std::string(db) == "M");
    t->SetDatabaseName(db);
    t->SetTableName(name);
    return t;
  }
  struct Col {
    const char16_t* name;
    TKVTAdvancedFieldType type;
    std::int64_t increment = 1;
  };
  // Creates the table with the columns and opens it; a unique index on the
  // first column when asked.
  std::unique_ptr<TKVTTable> make(const char16_t* name, std::initializer_list<Col> cols,
                                  bool unique_first = false, const char* db = "M") {
    auto t = table(name, db);
    for (const Col& c : cols) {
      TKVTAdvFieldDef* d = t->AdvFieldDefs().Add(c.name, c.type, c.type == aftWideString ? 20 : 0,
                                                 false);
      d->AutoincIncrement = c.increment;
    }
    t->CreateTable();
    if (unique_first) t->AddIndex(u"UX", cols.begin()->name, dbf::ixUnique);
    t->Open();
    return t;
  }
  static void add_rows(TKVTTable& t, const std::vector<std::vector<int>>& rows) {
    for (const auto& r : rows) {
      t.Append();
      for (std::size_t i = 0; i < r.size(); ++i) t.Fields(static_cast<std::int32_t>(i)).SetAsInteger(r[i]);
      t.Post();
    }
  }
  static std::vector<std::string> rows_of(TKVTTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
        if (i > 0) row += "|";
        row += t.Fields(i).IsNull() ? "NULL" : utf16_to_utf8(t.Fields(i).AsWideString());
      }
      out.push_back(row);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempFolder dir_{"copier"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* mem_;
};

TEST_F(RecordCopier, MapsFieldsByNameOrByColumnList) {
  auto src = make(u"S", {{u"A", aftInteger}, {u"X", aftInteger}, {u"B", aftInteger}});
  add_rows(*src, {{1, 10, 100}, {2, 20, 200}});

  auto by_name = make(u"N", {{u"B", aftInteger}, {u"A", aftInteger}});
  std::u16string log;
  CopyDataSetRecords(*src, *by_name, {}, log);
  EXPECT_EQ(log, u"");
  EXPECT_EQ(rows_of(*by_name), (std::vector<std::string>{"100|1", "200|2"}));

  auto by_list = make(u"L", {{u"P", aftInteger}, {u"Q", aftInteger}, {u"R", aftInteger}});
  TKVTWideStringList names;
  names.Add(u"R");
  names.Add(u"P");
  TKVTCopyOptions o;
  o.ByName = false;
  o.FieldNames = &names;
  CopyDataSetRecords(*src, *by_list, o, log);
  EXPECT_EQ(log, u"");
  // The third source field has no name in the list: it is not copied.
  EXPECT_EQ(rows_of(*by_list), (std::vector<std::string>{"10|NULL|1", "20|NULL|2"}));
}

// A record the destination refuses is logged with its number and the copy
// goes on; a value that does not fit its field is logged and the record is
// posted with the field's default, or left out on the SQL path.
TEST_F(RecordCopier, FailedRecordsAreLoggedAndTheCopyGoesOn) {
  auto src = make(u"S", {{u"A", aftInteger}, {u"T", aftWideString}});
  for (auto [a, t] : std::vector<std::pair<int, const char16_t*>>{
           {1, u"5"}, {1, u"6"}, {2, u"x"}, {3, u"7"}}) {
    src->Append();
    src->Fields(0).SetAsInteger(a);
    src->Fields(1).SetAsWideString(t);
    src->Post();
  }
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "SQL path" : "table path");
    auto dst = make(cancel ? u"D2" : u"D1", {{u"A", aftInteger}, {u"N", aftInteger}}, true);
    TKVTCopyOptions o;
    o.ByName = false;
    o.CancelRecordOnFieldError = cancel;
    std::u16string log;
    CopyDataSetRecords(*src, *dst, o, log);
    EXPECT_NE(log.find(u"Error copying table. Record #2 was not imported due to error: "),
              std::u16string::npos)
        << utf16_to_utf8(log);
    if (cancel) {
      EXPECT_NE(log.find(u"Error copying table. Record #3 was not imported due to error: "),
                std::u16string::npos);
      EXPECT_EQ(rows_of(*dst), (std::vector<std::string>{"1|5", "3|7"}));
    } else {
      EXPECT_NE(log.find(u"Error copying table. Record #3, field 'T' was copied with Null value "
                         u"due to error: "),
                std::u16string::npos);
      EXPECT_EQ(rows_of(*dst), (std::vector<std::string>{"1|5", "2|NULL", "3|7"}));
    }
  }
}

TEST_F(RecordCopier, ProgressAbortAndUncountedSources) {
  auto src = make(u"S", {{u"A", aftInteger}});
  for (int i = 0; i < 250; ++i) add_rows(*src, {{i}});
  auto dst = make(u"D", {{u"A", aftInteger}});
  std::vector<double> reports;
  bool abort_at_first = true;
  dst->OnProgress = [&](dbf::Component*, double p, TKVTTableOperation op, bool& abort) {
    EXPECT_EQ(op, TKVTTableOperation::tbopImport);
    reports.push_back(p);
    abort = abort_at_first && reports.size() == 1;
  };
  TKVTCopyOptions o;
  o.Operation = TKVTTableOperation::tbopImport;
  std::u16string log;
  CopyDataSetRecords(*src, *dst, o, log);
  EXPECT_EQ(log, u"Operation aborted");
  EXPECT_EQ(reports, std::vector<double>{0});
  EXPECT_TRUE(rows_of(*dst).empty());

  // Whole percents, rising, ending with 100.
  abort_at_first = false;
  reports.clear();
  CopyDataSetRecords(*src, *dst, o, log);
  EXPECT_EQ(log, u"");
  EXPECT_EQ(rows_of(*dst).size(), 250u);
  ASSERT_EQ(reports.size(), 102u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), 100);

  // A source whose count is 0 while it yields rows reports 0 and 100 only.
  auto uncounted = table<UncountedTable>(u"S");
  uncounted->Open();
  auto dst2 = make(u"D2", {{u"A", aftInteger}});
  dst2->OnProgress = dst->OnProgress;
  reports.clear();
  CopyDataSetRecords(*uncounted, *dst2, o, log);
  EXPECT_EQ(log, u"");
  EXPECT_EQ(rows_of(*dst2).size(), 250u);
  EXPECT_EQ(reports, (std::vector<double>{0, 100}));
}

// Copied autoincrement values are kept and each autoincrement column's last
// value ends at its own extreme: the largest with a positive increment, the
// smallest with a negative one.
TEST_F(RecordCopier, ImportKeepsAutoincrementValuesPerColumn) {
  auto src = make(u"S", {{u"K", aftInteger}, {u"J", aftInteger}});
  add_rows(*src, {{5, 30}, {9, 10}, {7, 20}});
  auto dst = make(u"D", {{u"K", aftAutoInc, 1}, {u"J", aftAutoInc, -1}});
  TKVTCopyOptions o;
  o.Operation = TKVTTableOperation::tbopImport;
  std::u16string log;
  CopyDataSetRecords(*src, *dst, o, log);
  EXPECT_EQ(log, u"");
  EXPECT_EQ(rows_of(*dst), (std::vector<std::string>{"5|30", "7|20", "9|10"}));
  EXPECT_FALSE(dst->Handle()->FDirectSetAutoInc);
  // The next record numbers on from there.
  dst->Append();
  dst->Post();
  EXPECT_EQ(rows_of(*dst), (std::vector<std::string>{"10|9", "5|30", "7|20", "9|10"}));
}

// Into a disk table the copier commits every 1,000 records when the
// session has no transaction open, and opens none inside the caller's.
TEST_F(RecordCopier, DiskCopiesRunInBatchesOfTheirOwnOrInTheCallersTransaction) {
  auto* disk = test::create_open_database(session_, dir_, false);
  auto src = make(u"S", {{u"A", aftInteger}});
  for (int i = 0; i < 10000; ++i) add_rows(*src, {{i}});
  auto dst = make(u"T", {{u"A", aftInteger}}, true, "D");
  auto& engine = test::engine_session(*disk);
  const std::int64_t started = engine.TransactionsStarted();
  std::u16string log;
  CopyDataSetRecords(*src, *dst, {}, log);
  EXPECT_EQ(log, u"");
  EXPECT_EQ(engine.TransactionsStarted() - started, 10);
  EXPECT_EQ(engine.TransactionsCommitted() - started, 10);
  EXPECT_FALSE(disk->InTransaction());

  // A refused record inside a batch does not cost the others theirs.
  auto dup = make(u"U", {{u"A", aftInteger}}, true, "D");
  auto few = make(u"F", {{u"A", aftInteger}});
  add_rows(*few, {{1}, {2}, {2}, {3}});
  CopyDataSetRecords(*few, *dup, {}, log);
  EXPECT_NE(log.find(u"Record #3 was not imported"), std::u16string::npos);
  EXPECT_EQ(rows_of(*dup), (std::vector<std::string>{"1", "2", "3"}));

  auto inner = make(u"I", {{u"A", aftInteger}}, false, "D");
  disk->StartTransaction();
  const std::int64_t before = engine.TransactionsStarted();
  CopyDataSetRecords(*few, *inner, {}, log);
  EXPECT_EQ(engine.TransactionsStarted(), before);
  EXPECT_TRUE(disk->InTransaction());
  disk->Rollback();
  EXPECT_TRUE(rows_of(*inner).empty());
}

}  // namespace
}  // namespace record_copier_test
}  // namespace kvt
