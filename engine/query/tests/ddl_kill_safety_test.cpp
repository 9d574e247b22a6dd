// Table definition statements on a disk database survive a killed process:
// a child of the test runs CREATE TABLE, CREATE INDEX, ALTER TABLE (the
// restructure through a copy of the table), RENAME and DROP TABLE as SQL
// text and is killed at a chosen write, truncate or sync of its files (the
// crash harness counts them, so a point is the same on every machine).
// Reopened, the database holds either the definitions and rows from before
// the statement or those from after it, and the verifier finds no damaged
// structure. ALTER TABLE restructures through committed steps (a copy of
// the table, the drop of the old one, the rename of the copy): killed
// between them, the table or its copy holds every row with the old or the
// new definition, and a copy may be left beside the old table.
// The crash points are sampled over the statement's operations (both ends
// and seeded points between), not tried one by one, to keep the run short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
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

// Table T's definition and rows, and the rows of the other tables: from
// T, or when T is gone from a restructure's copy of it
// ("TEMP_TABLE_T_<number>_<thread>"), named T.
DatabaseState table_part(const DatabaseState& s) {
  static const std::regex copy_name("^TEMP_TABLE_T_[0-9]+_[0-9]+ ");
  const bool has_t = std::any_of(s.begin(), s.end(), [](const std::string& l) { return l.starts_with("T "); });
  DatabaseState out;
  for (const std::string& line : s) {
    const std::string named = has_t ? line : std::regex_replace(line, copy_name, "T ");
    if (named.starts_with("T ") || named.find(" row|") != std::string::npos) {
      if (!named.starts_with("TEMP_TABLE_")) out.push_back(named);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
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
  bool restructure = false;  // ALTER TABLE through a copy of T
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
  for (int i = 0; i < (k.restructure ? 4 : 2); ++i) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    points.push_back(1 + static_cast<std::int64_t>(r % static_cast<std::uint64_t>(ops)));
  }
  int saw_before = 0, saw_after = 0, saw_copy = 0;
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
    } else if (k.restructure && (table_part(now) == table_part(before) || table_part(now) == table_part(after))) {
      // The restructure is a sequence of committed steps (copy, drop,
      // rename): killed between them, the table or, once it is dropped, its
      // copy holds every row with the old or the new definition, and a copy
      // may be left beside it.
      ++saw_copy;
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
    // No structure is damaged. A kill inside a definition's write group
    // can leave pages in the maps that no structure owns (space, not
    // rows); those are not counted here.
    EXPECT_TRUE(report.errors.empty()) << report.text();
  }
  // A kill at the first operation leaves the database as it was.
  EXPECT_GT(saw_before, 0);
  EXPECT_EQ(saw_before + saw_after + saw_copy, static_cast<int>(points.size()));
}

TEST_F(DdlKillSafety, CreateTableLeavesTheOldOrTheNewDefinition) {
  sweep({"create table", {}, u"CREATE TABLE N (A INTEGER PRIMARY KEY, B VARCHAR(8) UNIQUE, C FLOAT)", false});
}

TEST_F(DdlKillSafety, CreateIndexLeavesTheOldOrTheNewDefinition) {
  sweep({"create index", {}, u"CREATE INDEX IX_N ON T (N DESC)", false});
}

// The restructure copies the rows into a new table, drops the old one and
// renames the copy; a child table's foreign key is made again.
TEST_F(DdlKillSafety, AlterTableLeavesTheOldOrTheNewDefinition) {
  sweep({"alter table",
         {u"CREATE TABLE C (CID INTEGER PRIMARY KEY, TID INTEGER, FOREIGN KEY (TID) REFERENCES T)",
          u"INSERT INTO C VALUES (1, 3)", u"INSERT INTO C VALUES (2, 5)"},
         u"ALTER TABLE T ADD (EXTRA INTEGER DEFAULT 7)", true});
}

TEST_F(DdlKillSafety, RenameAndDropTableLeaveTheOldOrTheNewDefinition) {
  sweep({"rename", {}, u"RENAME T TO U", false});
  sweep({"drop table", {}, u"DROP TABLE T", false});
}

}  // namespace
}  // namespace ddl_kill_safety_test
}  // namespace kvt
