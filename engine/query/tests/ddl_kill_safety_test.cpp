// Table definition statements on a disk database survive a killed process:
// a child of the test runs CREATE TABLE, CREATE INDEX, ALTER TABLE (the
// restructure through a copy of the table), RENAME and DROP TABLE as SQL
// text and is killed at a chosen write, truncate or sync of its files (the
// crash harness counts them, so a point is the same on every machine).
// Reopened, the database holds exactly the definitions and rows from before
// the statement or those from after it (for ALTER TABLE also the foreign
// key of the table that references the altered one), and the verifier
// finds no damaged structure.
// The crash points are sampled over the statement's operations (both ends
// and seeded points between), not tried one by one, to keep the run short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/query/KVTQuery.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/crash_harness.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/storage/write_group_journal.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "platform/core/utf.h"

namespace kvt {
namespace ddl_kill_safety_test {
namespace {

// The tables' definitions and rows, one line each, sorted.
using DatabaseState = std::vector<std::string>;

DatabaseState read_state(const std::string& database) {
  DatabaseState lines;
  TKVTTable names;
  names.SetSessionName("Work");
  names.SetDatabaseName(database);
  for (const std::u16string& name16 : names.GetTableNames()) {
    const std::string name = utf16_to_utf8(name16);
    TKVTTable t;
    t.SetSessionName("Work");
    t.SetDatabaseName(database);
    t.SetTableName(name16);
    t.Open();
    std::string columns = name + " columns:";
    for (std::int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i) {
      const TKVTAdvFieldDef& f = t.AdvFieldDefs().Items(i);
      columns += " " + utf16_to_utf8(f.Name) + "/" + std::to_string(static_cast<int>(f.DataType)) + "/" +
                 std::to_string(f.Size) + (f.Required ? "/required" : "");
    }
    lines.push_back(columns);
    for (std::int32_t i = 0; i < t.GetIndexDefs().Count(); ++i) {
      const dbf::IndexDef& ix = t.GetIndexDefs()[i];
      // Generated index names end in a random number: compared by columns.
      const bool generated = ix.Name.starts_with(u"C_");
      lines.push_back(name + " index " + (generated ? std::string("generated") : utf16_to_utf8(ix.Name)) + " (" +
                      utf16_to_utf8(ix.Fields) + ") " + std::to_string(static_cast<int>(ix.Options)));
    }
    for (std::int32_t i = 0; i < t.ForeignKeyDefs().Count(); ++i) {
      const TKVTForeignKeyDef& fk = *t.ForeignKeyDefs().Items(i);
      lines.push_back(name + " foreign key (" + utf16_to_utf8(fk.Columns) + ") -> " +
                      utf16_to_utf8(fk.ReferencedTableName));
    }
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row = name + " row";
      for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
        const dbf::Field& f = t.Fields(i);
        if (f.IsNull()) {
          row += "|NULL";
        } else if (f.DataType() == ftBlob) {
          const std::vector<std::uint8_t> bytes = f.AsBytes();
          row += "|" + std::string(bytes.begin(), bytes.end());
        } else {
          row += "|" + utf16_to_utf8(f.AsWideString());
        }
      }
      lines.push_back(row);
    }
    t.Close();
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string shown(const DatabaseState& s) {
  std::string out;
  for (const std::string& line : s) {
    if (line.find(" row|") == std::string::npos) out += "\n    " + line;
  }
  return out + "\n    " + std::to_string(s.size()) + " lines";
}

struct KillCase {
  const char* name;
  std::vector<const char16_t*> setup;  // after the common table T
  const char16_t* statement;
  int between = 4;  // seeded crash points between both ends
};

class DdlKillSafety : public test::ComponentTest {
 protected:
  // A database component on the file under a name not used before (a
  // child inherits the parent's components; fresh names keep them apart).
  TKVTDatabase* open_database() {
    auto* db = new TKVTDatabase(&session_);
    db->SetDatabaseName("K" + std::to_string(++opens_));
    db->SetDatabaseFileNameAnsi(file_);
    db->Open();
    return db;
  }
  void exec(TKVTDatabase* db, const std::u16string& sql) {
    TKVTQuery q;
    q.SetSessionName("Work");
    q.SetDatabaseName(db->DatabaseName());
    q.SQL().SetText(sql);
    q.ExecSQL();
  }
  // The file as it was after the set-up, with no journal beside it.
  void restore() {
    std::filesystem::remove(journal_path_for(file_));
    test::write_file(file_, std::string(image_.begin(), image_.end()));
  }
  DatabaseState state_now() {
    TKVTDatabase* db = open_database();
    const DatabaseState s = read_state(db->DatabaseName());
    db->Close();
    return s;
  }
  void sweep(const KillCase& k);

  test::DiskDatabaseFolder folder_{"ddlkill", "k.kvt", test::crash_test_base()};
  std::string file_ = folder_.file();
  TKVTSession& session_ = SessionList().OpenSession("Work");
  int opens_ = 0;
  std::vector<char> image_;
};

// The set-up, then the statement counted in this process, then the
// statement in children killed at sampled operations.
void DdlKillSafety::sweep(const KillCase& k) {
  SCOPED_TRACE(k.name);
  std::filesystem::remove(file_);
  std::filesystem::remove(journal_path_for(file_));
  {
    auto* db = new TKVTDatabase(&session_);
    db->SetDatabaseName("K" + std::to_string(++opens_));
    db->SetDatabaseFileNameAnsi(file_);
    db->CreateDatabase();
    db->Open();
    exec(db, u"CREATE TABLE T (ID AUTOINC PRIMARY KEY, S VARCHAR(10) UNIQUE, N INTEGER, B BLOB)");
    exec(db, u"START TRANSACTION");
    for (int i = 0; i < 12; ++i) {
      const std::u16string n = utf8_to_utf16(std::to_string(i));
      exec(db, u"INSERT INTO T (S, N, B) VALUES ('s" + n + u"', " + n + u", 'blob " + n + u"')");
    }
    exec(db, u"COMMIT");
    for (const char16_t* sql : k.setup) exec(db, sql);
    db->Close();
  }
  image_ = test::file_bytes(file_);
  const DatabaseState before = state_now();
  restore();

  // The statement's operations, from after the open to the end of the
  // close, counted in this process.
  std::int64_t start = 0;
  const std::int64_t total = test::count_operations([&](const test::FaultPlan& counting) {
    TKVTDatabase* db = open_database();
    start = counting.count;
    exec(db, k.statement);
    db->Close();
  });
  const std::int64_t ops = total - start;
  ASSERT_GT(ops, 2);
  const DatabaseState after = state_now();
  ASSERT_NE(after, before);

  // Both ends and seeded points between.
  std::vector<std::int64_t> points = {1, ops};
  std::uint64_t r = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(ops);
  for (int i = 0; i < k.between; ++i) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    points.push_back(1 + static_cast<std::int64_t>(r % static_cast<std::uint64_t>(ops)));
  }
  int saw_before = 0, saw_after = 0;
  for (const std::int64_t n : points) {
    SCOPED_TRACE(testing::Message() << "killed at operation " << n << " of " << ops);
    restore();
    test::FaultPlan plan;  // armed once the database is open
    plan.action = test::FaultAction::Kill;
    const test::CrashRun run = test::run_crashing_child(plan, [&](test::CrashChild& child) {
      TKVTDatabase* db = open_database();
      child.arm(n);
      exec(db, k.statement);
      db->Close();
    });
    ASSERT_TRUE(run.ended_by_fault()) << run.how();
    const DatabaseState now = state_now();
    if (now == before) {
      ++saw_before;
    } else if (now == after) {
      ++saw_after;
    } else {
      ADD_FAILURE() << "neither before nor after:" << shown(now) << "\n  before:" << shown(before)
                    << "\n  after:" << shown(after);
    }
    const test::VerifierReport report = [&] {
      TKVTDiskPageManager pm(TKVTLockParams{});
      bool read_only = true;
      pm.OpenDatabase(file_, {}, read_only, false, true);
      return test::VerifyDatabase(pm);
    }();
    // No structure is damaged, and no page is left in the maps that no
    // structure owns.
    EXPECT_TRUE(report.clean()) << report.text();
  }
  // A kill at the first operation leaves the database as it was.
  EXPECT_GT(saw_before, 0);
  EXPECT_EQ(saw_before + saw_after, static_cast<int>(points.size()));
}

TEST_F(DdlKillSafety, CreateTableLeavesTheOldOrTheNewDefinition) {
  sweep({"create table", {}, u"CREATE TABLE N (A INTEGER PRIMARY KEY, B VARCHAR(8) UNIQUE, C FLOAT)"});
}

TEST_F(DdlKillSafety, CreateIndexLeavesTheOldOrTheNewDefinition) {
  sweep({"create index", {}, u"CREATE INDEX IX_N ON T (N DESC)"});
}

// The restructure copies the rows into a new table, drops the old one and
// renames the copy; the foreign key of the child table C is made again to
// name the new table.
TEST_F(DdlKillSafety, AlterTableLeavesTheOldOrTheNewDefinition) {
  sweep({"alter table",
         {u"CREATE TABLE C (CID INTEGER PRIMARY KEY, TID INTEGER, FOREIGN KEY (TID) REFERENCES T)",
          u"INSERT INTO C VALUES (1, 3)", u"INSERT INTO C VALUES (2, 5)"},
         u"ALTER TABLE T ADD (EXTRA INTEGER DEFAULT 7)", 6});
}

TEST_F(DdlKillSafety, RenameAndDropTableLeaveTheOldOrTheNewDefinition) {
  sweep({"rename", {}, u"RENAME T TO U", 2});
  sweep({"drop table", {}, u"DROP TABLE T"});
}

}  // namespace
}  // namespace ddl_kill_safety_test
}  // namespace kvt
