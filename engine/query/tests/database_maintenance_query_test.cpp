// Database maintenance over a database built with SQL: compact, repair
// (both ways), a page-size change and a copy each keep every table's rows,
// the unique, range and foreign-key constraints, the stored functions and
// the views.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/query/KVTQuery.h"
#include "engine/schema/KVTViewDefs.h"
#include "platform/core/utf.h"

namespace kvt {
namespace database_maintenance_query_test {
namespace {

// Stored function Inc returns its argument plus one, so expect_constraints can check that Inc on
// QTY 50 gives 51 after every rebuild.
constexpr char16_t kFunction[] =
    u"CREATE FUNCTION Inc(a: INTEGER): INTEGER;\r\nBEGIN RESULT := a + 1;\r\nEND;";

class MaintenanceQuery : public test::ComponentTest {
 protected:
  // Builds database D on disk with tables P and C, two views and one stored function, then closes
  // it, so each maintenance operation in the test starts on a closed database.
  MaintenanceQuery() {
    db_ = new TKVTDatabase(&session_);
    db_->SetDatabaseName("D");
    db_->SetDatabaseFileNameAnsi(dir_.path("d.kvt"));
    db_->CreateDatabase();
    db_->Open();
    bind(q_, "D");
    exec(u"CREATE TABLE P (ID AUTOINC PRIMARY KEY, CODE VARCHAR(10) NOT NULL UNIQUE, "
         u"QTY INTEGER MINVALUE 0 MAXVALUE 100, DATA BLOB)");
    exec(u"CREATE TABLE C (CID INTEGER PRIMARY KEY, PID INTEGER, "
         u"CONSTRAINT FK_C_P FOREIGN KEY (PID) REFERENCES P)");
    exec(u"START TRANSACTION");
    // All 80 inserts run in one transaction; for i = 7 the P row is CODE 'c7', QTY 7 (i % 100
    // stays within 0..100), DATA 'blob 7', and the C row is (7, 7).
    for (int i = 1; i <= 40; ++i) {
      const std::u16string n = utf8_to_utf16(std::to_string(i));
      exec(u"INSERT INTO P (CODE, QTY, DATA) VALUES ('c" + n + u"', " +
           utf8_to_utf16(std::to_string(i % 100)) + u", 'blob " + n + u"')");
      exec(u"INSERT INTO C VALUES (" + n + u", " + n + u")");
    }
    exec(u"COMMIT");
    // This leaves 20 rows in C, so V2, which keeps PID < 10, holds 9 rows (PID 1 to 9).
    exec(u"DELETE FROM C WHERE CID > 20");
    // V keeps QTY 6 to 40, which is 35 rows; its check option, comment and column names are
    // compared through contents.
    exec(u"CREATE VIEW V (K, Q) AS SELECT CODE, QTY FROM P WHERE QTY > 5 "
         u"WITH CHECK OPTION COMMENT 'big'");
    exec(u"CREATE VIEW V2 AS SELECT CID FROM C WHERE PID < 10");
    db_->CreateStoredFunction(kFunction);
    db_->Close();
  }
  // Points a dataset at session "Work" and the named database, so the same helpers can read D and
  // the copy E.
  void bind(TKVTDataSet& d, const std::string& database) const {
    d.SetSessionName("Work");
    d.SetDatabaseName(database);
  }
  // Closing q_ first lets the one shared query run each statement in turn.
  void exec(const std::u16string& sql) {
    q_.Close();
    q_.SQL().SetText(sql);
    q_.ExecSQL();
  }
  // Rows of the tables and of the views as "a|b" texts, the view
  // definitions and the function scripts of database `name`, open.
  std::map<std::u16string, std::vector<std::string>> contents(const std::string& name) {
    // The map is keyed by table or view name, "view X" and "functions"; the test compares whole
    // maps, so any change in rows, their order, blob bytes, view text or function scripts fails
    // it.
    std::map<std::u16string, std::vector<std::string>> out;
    for (const char16_t* table : {u"P", u"C", u"V", u"V2"}) {
      TKVTQuery q;
      bind(q, name);
      q.SQL().SetText(u"SELECT * FROM " + std::u16string(table));
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        std::string row;
        for (std::int32_t i = 0; i < q.FieldCount(); ++i) {
          const dbf::Field& f = q.Fields(i);
          if (i > 0) row += "|";
          // Blob fields are appended as their raw bytes and other fields as text, joined by "|".
          if (f.DataType() == ftBlob) {
            const std::vector<std::uint8_t> b = f.AsBytes();
            row += std::string(b.begin(), b.end());
          } else {
            row += utf16_to_utf8(f.AsWideString());
          }
        }
        out[table].push_back(row);
      }
    }
    TKVTDatabase* d = session_.FindDatabase(name, false, false, nullptr);
    for (const char16_t* view : {u"V", u"V2"}) {
      const TKVTViewDef* def = d->Handle()->FindView(view);
      // A view missing from the handle adds no "view" key, which shows up as a map difference.
      if (def == nullptr) continue;
      std::string text = utf16_to_utf8(def->FSelectStatement) + " check " +
                         std::to_string(def->FWithCheckOption) + " comment " +
                         utf16_to_utf8(def->FComment) + " columns";
      for (std::int32_t i = 0; i < def->FColumnNames.Count(); ++i)
        text += " " + utf16_to_utf8(def->FColumnNames.GetString(i));
      out[u"view " + std::u16string(view)].push_back(text);
    }
    TKVTWideStringList names, scripts;
    // Fills names and scripts side by side; each entry becomes "name: script".
    d->GetStoredFunctions(names, &scripts, true);
    for (std::int32_t i = 0; i < names.Count(); ++i)
      out[u"functions"].push_back(utf16_to_utf8(names.GetStrings(i) + u": " + scripts.GetStrings(i)));
    return out;
  }
  // Each constraint still holds: a statement breaking it fails.
  void expect_constraints() {
    // These break, in turn, the unique CODE (a duplicate 'c1'), the QTY maximum of 100 (101), and
    // the foreign key (a C row with PID 77).
    for (const char16_t* breaking :
         {u"INSERT INTO P (CODE, QTY) VALUES ('c1', 1)", u"INSERT INTO P (CODE, QTY) VALUES ('n', 101)",
          u"INSERT INTO C VALUES (99, 77)"}) {
      SCOPED_TRACE(utf16_to_utf8(breaking));
      EXPECT_ANY_THROW(exec(breaking));
    }
    // A valid insert, then Inc(50) must give 51, showing the stored function still runs.
    exec(u"INSERT INTO P (CODE, QTY) VALUES ('new', 50)");
    q_.Close();
    q_.SQL().SetText(u"SELECT Inc(QTY) AS N FROM P WHERE CODE = 'new'");
    q_.Open();
    EXPECT_EQ(q_.Fields(0).AsInteger(), 51);
    q_.Close();
  }

  // Declared before db_ and q_, so the folder and session exist when the constructor body creates
  // D.
  test::TempFolder dir_{"maintenance_sql"};
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_;
  TKVTQuery q_;
};

TEST_F(MaintenanceQuery, EveryRebuildKeepsRowsConstraintsFunctionsAndViews) {
  db_->Open();
  const auto before = contents("D");
  db_->Close();
  ASSERT_EQ(before.at(u"P").size(), 40u);
  ASSERT_EQ(before.at(u"C").size(), 20u);
  ASSERT_EQ(before.at(u"V").size(), 35u);
  ASSERT_EQ(before.at(u"V2").size(), 9u);
  ASSERT_EQ(before.at(u"functions").size(), 1u);
  ASSERT_EQ(before.count(u"view V"), 1u);

  TKVTOptionsEditor options;
  options.SetPageSize(2048);
  // Compact returns nothing, so its lambda always reports success; the others return the engine's
  // result.
  const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
      {"compact", [&] { db_->CompactDatabase(); return true; }},
      {"repair", [&] { return db_->RepairDatabase(false); }},
      {"low-level repair", [&] { return db_->RepairDatabase(true); }},
      {"page size", [&] { return db_->ChangeDatabaseSettings(&options, nullptr); }},
  };
  // The operations run one after another on the same file, so each one works on what the one
  // before it left.
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(run());
    db_->Open();
    EXPECT_EQ(contents("D"), before);
    db_->Close();
  }
  std::u16string log;
  // On failure, the log that CopyDatabase filled is printed.
  ASSERT_TRUE(db_->CopyDatabase(log, dir_.path("copy.kvt"), u"")) << utf16_to_utf8(log);
  // The copy is opened as E in the same session, so contents("E") reads it the same way as D.
  auto* copy = new TKVTDatabase(&session_);
  copy->SetDatabaseName("E");
  copy->SetDatabaseFileNameAnsi(dir_.path("copy.kvt"));
  copy->Open();
  EXPECT_EQ(contents("E"), before);
  copy->Close();
  db_->Open();
  // Runs last because its insert changes P and would break the later comparisons with before.
  expect_constraints();
}

}  // namespace
}  // namespace database_maintenance_query_test
}  // namespace kvt
