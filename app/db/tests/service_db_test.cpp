// The service database against the real engine: the file and a model's
// table created on first use, records inserted and updated from the
// editors' values, the sums by the window's SQL texts, table names and
// editor texts that are refused.
#include "app/db/ZuMEKserviceDatabase.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "app/db/app_db_errors.h"
#include "app/db/model_id.h"
#include "app/db/tests/app_db_test_util.h"
#include "engine/foundation/KVTExcept.h"

namespace app {
namespace service_db_test {
namespace {

using kvt::test::file_bytes;

class ServiceDb : public kvt::test::ComponentTest {
 protected:
  std::string file() const { return dir_.path(kServiceDbFile); }
  static std::int32_t count(kvt::TKVTTable& t) {
    std::int32_t n = 0;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    return n;
  }
  kvt::test::TempFolder dir_{"service"};
  std::unique_ptr<TZuMEKserviceDb> db_ = std::make_unique<TZuMEKserviceDb>(dir_.dir());
  const std::u16string model_ = id_hex(45092.5, 12);
};

TEST_F(ServiceDb, AModelTableIsMadeOnFirstUseAndASaveAfterACreateUpdatesIt) {
  ASSERT_FALSE(kvt::test::fs::exists(file()));
  db_->DBcreateOrOpenTableIfExists(model_);
  EXPECT_TRUE(kvt::test::fs::exists(file()));
  kvt::TKVTTable& t = *db_->KVTTableActions;
  EXPECT_EQ(t.GetIndexNames(), (std::vector<std::u16string>{u"ByID", u"ByDate", u"BySubject"}));
  EXPECT_EQ(t.FieldCount(), 7);
  EXPECT_EQ(count(t), 0);

  // "Create new record" inserts the editors' state, with no type chosen;
  // "Save record" then overwrites that record.
  ServiceActionEditors e{45100, u"Crash", -1, u"0", u"0", u"wing"};
  db_->InsertNewServiceAction(e);
  EXPECT_EQ(t.FieldByName(u"ActionType").AsInteger(), -1);
  e = {45101, u"Repair", 1, u" 1200 ", u"+3", u"new wing \u010d"};
  db_->UpdateServiceAction(e);
  ASSERT_EQ(count(t), 1);
  t.First();
  EXPECT_EQ(t.FieldByName(u"Subject").AsWideString(), u"Repair");
  EXPECT_EQ(t.FieldByName(u"Costs").AsInteger(), 1200);
  EXPECT_EQ(t.FieldByName(u"TimeSpent").AsInteger(), 3);
  EXPECT_EQ(t.FieldByName(u"Date").AsFloat(), 45101);
  EXPECT_EQ(t.FieldByName(u"Comments").AsWideString(), u"new wing \u010d");

  // Reopened by name in a new instance, the table and its record stay.
  db_.reset();
  db_ = std::make_unique<TZuMEKserviceDb>(dir_.dir());
  db_->DBcreateOrOpenTableIfExists(model_);
  EXPECT_EQ(count(*db_->KVTTableActions), 1);
}

TEST_F(ServiceDb, EditorTextsThatAreNoIntegersInsertNothing) {
  db_->DBcreateOrOpenTableIfExists(model_);
  for (const char16_t* text : {u"", u"12a", u"1.5", u"2147483648", u"-", u"0x10"}) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)).c_str());
    EXPECT_THROW(db_->InsertNewServiceAction({1, u"x", 0, text, u"1", u""}), kvt::EConvertError);
    EXPECT_THROW(db_->InsertNewServiceAction({1, u"x", 0, u"1", text, u""}), kvt::EConvertError);
    EXPECT_FALSE(db_->KVTTableActions->Modified());
  }
  EXPECT_EQ(count(*db_->KVTTableActions), 0);
  EXPECT_EQ(editor_integer(u"-2147483648"), -2147483647 - 1);
}

TEST_F(ServiceDb, OnlyModelNamesAreTableNames) {
  for (const char16_t* name : {u"", u"ABC", u"0123456789abcdef", u"X]; DROP TABLE t", u"00000000000000000"}) {
    EXPECT_EQ(kvt::test::code_of([&] { db_->DBcreateOrOpenTableIfExists(name); }), kErrServiceTableName);
    EXPECT_EQ(kvt::test::code_of([&] { db_->GetServiceCostTotal(name); }), kErrServiceTableName);
  }
  EXPECT_FALSE(kvt::test::fs::exists(file()));
}

TEST_F(ServiceDb, AnExistingFileThatCannotBeOpenedIsKept) {
  kvt::test::write_file(file(), std::string(5000, 'x'));
  EXPECT_ANY_THROW(db_->DBcreateOrOpenTableIfExists(model_));
  EXPECT_EQ(file_bytes(file()), std::vector<char>(5000, 'x'));

  std::filesystem::remove(file());
  db_->DBcreateOrOpenTableIfExists(model_);
  db_.reset();
  const auto good = file_bytes(file());
  const int other = ::open(file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  db_ = std::make_unique<TZuMEKserviceDb>(dir_.dir());
  EXPECT_ANY_THROW(db_->DBcreateOrOpenTableIfExists(model_));
  ::close(other);
  EXPECT_EQ(file_bytes(file()), good);
}

TEST_F(ServiceDb, SumsOfCostsAndTimeByTheWindowsQueries) {
  // A model without a table gets an empty one, whose sums are 0.
  EXPECT_EQ(db_->GetServiceCostTotalForTable(model_), 0);
  EXPECT_EQ(db_->GetServiceTimeTotalForTable(model_), 0);
  EXPECT_EQ(db_->GetServiceCostTotal(model_), 0);
  db_->InsertNewServiceAction({1, u"a", 0, u"100", u"2", u""});
  db_->InsertNewServiceAction({2, u"b", 2, u"250", u"5", u""});
  const std::u16string other = id_hex(45093.25, 12);
  db_->GetServiceCostTotalForTable(other);
  db_->InsertNewServiceAction({3, u"c", 4, u"7", u"1", u""});
  EXPECT_EQ(db_->GetServiceCostTotalForTable(model_), 350);
  EXPECT_EQ(db_->GetServiceTimeTotalForTable(model_), 7);
  EXPECT_EQ(db_->GetServiceCostTotal(other), 7);
  // The table last asked for is the current one.
  EXPECT_EQ(db_->KVTTableActions->TableName(), model_);
}

TEST_F(ServiceDb, SumsAfterEditsShowThemAndTheCurrentRecordStays) {
  db_->DBcreateOrOpenTableIfExists(model_);
  db_->InsertNewServiceAction({1, u"a", 0, u"100", u"2", u""});
  db_->InsertNewServiceAction({2, u"b", 1, u"200", u"3", u""});
  db_->InsertNewServiceAction({3, u"c", 2, u"300", u"4", u""});
  EXPECT_EQ(db_->GetServiceCostTotalForTable(model_), 600);
  kvt::TKVTTable& t = *db_->KVTTableActions;
  t.First();
  t.Next();
  db_->UpdateServiceAction({2, u"b", 1, u"1000", u"30", u""});
  EXPECT_EQ(db_->GetServiceCostTotalForTable(model_), 1400);
  EXPECT_EQ(db_->GetServiceTimeTotalForTable(model_), 36);
  EXPECT_EQ(t.FieldByName(u"Subject").AsWideString(), u"b");
  t.Delete();
  EXPECT_EQ(db_->GetServiceCostTotalForTable(model_), 400);
  // A record left in editing is not kept by asking for the sums.
  t.First();
  t.Edit();
  t.FieldByName(u"Costs").SetAsInteger(5);
  EXPECT_EQ(db_->GetServiceCostTotalForTable(model_), 400);
  EXPECT_EQ(count(t), 2);
}

// The sums asked again and again (their statements kept from run to
// run) follow every change: rows of several tables in turn, a database
// closed and opened again in between, a table emptied.
TEST_F(ServiceDb, RepeatedSumsFollowTablesAndReopens) {
  const std::u16string other = id_hex(45093.25, 12);
  using Sums = std::pair<std::int64_t, std::int64_t>;  // costs, time
  const auto sums = [&](const std::u16string& table) {
    return Sums{db_->GetServiceCostTotalForTable(table), db_->GetServiceTimeTotalForTable(table)};
  };
  EXPECT_EQ(sums(model_), (Sums{0, 0}));
  db_->InsertNewServiceAction({1, u"a", 0, u"100", u"2", u""});
  EXPECT_EQ(sums(model_), (Sums{100, 2}));
  EXPECT_EQ(sums(other), (Sums{0, 0}));
  db_->InsertNewServiceAction({2, u"b", 0, u"5", u"1", u""});
  EXPECT_EQ(sums(other), (Sums{5, 1}));
  EXPECT_EQ(sums(model_), (Sums{100, 2}));
  db_->DBfileOpenIfNotExistsCreate();
  db_->DBcreateOrOpenTableIfExists(model_);
  db_->InsertNewServiceAction({3, u"c", 0, u"20", u"4", u""});
  EXPECT_EQ(sums(model_), (Sums{120, 6}));
  EXPECT_EQ(db_->GetServiceCostTotal(other), 5);
  kvt::TKVTTable& t = *db_->KVTTableActions;
  while (count(t) > 0) {
    t.First();
    t.Delete();
  }
  EXPECT_EQ(sums(model_), (Sums{0, 0}));
}

}  // namespace
}  // namespace service_db_test
}  // namespace app
