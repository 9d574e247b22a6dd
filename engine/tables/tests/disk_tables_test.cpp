// Disk databases through the local session: creating the file, opening it
// for the first session and closing it with the last, session ids, the
// questions answered with the database closed, views in the tables list
// and databases appended to executables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/system_directory.h"
#include "engine/tables/KVTDiskDatabaseData.h"
#include "engine/tables/KVTDiskTableData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace disk_tables_test {
namespace {

namespace fs = std::filesystem;

class DiskDatabaseTest : public ::testing::Test {
 protected:
  DiskDatabaseTest() {
    // The folder name joins the process id with a per-process counter that each fixture
    // construction increments, so no two tests in one run, nor two runs at once, share a folder or
    // database file.
    dir_ = fs::temp_directory_path() / ("kvt_disk_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(counter_++));
    fs::create_directories(dir_);
    file_ = (dir_ / "d.db").string();
  }
  ~DiskDatabaseTest() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
  }
  // Each call returns a new, unconnected session aimed at this test's file; the small page size
  // and extent keep the file sizes that the tests check predictable.
  std::unique_ptr<TKVTLocalSession> session() {
    auto s = std::make_unique<TKVTLocalSession>();
    s->FDatabaseFileName = file_;
    // Two is enough here: the id test never has more than two sessions connected at once.
    s->FOptions.MaxSessionCount = 2;
    s->FOptions.PageSize = 4096;
    s->FOptions.ExtentPageCount = 8;
    return s;
  }
  TKVTDiskDatabaseData& data(TKVTLocalSession& s) {
    // A dynamic_cast to a reference throws std::bad_cast when the session's database data is not
    // the disk kind, so the test fails instead of misusing the object.
    return dynamic_cast<TKVTDiskDatabaseData&>(*s.DatabaseData());
  }

  static inline int counter_ = 0;
  fs::path dir_;
  std::string file_;
};

TEST_F(DiskDatabaseTest, CreateLaysOutSystemPagesAndClosesTheFile) {
  // The session is temporary: it creates the file and is destroyed at the end of the statement.
  session()->CreateDatabase();
  // The size is 333 bytes ahead of seven pages of PageSize 4096; these are the same 7 pages that
  // GetTotalPageCount reports for the closed file in the next test.
  EXPECT_EQ(fs::file_size(file_), 333u + 7u * 4096u);
  TKVTDiskPageManager pm(TKVTLockParams{});
  bool ro = true;
  // Reads the file through a bare page manager, with no session, to see the system directory
  // exactly as creation wrote it.
  pm.OpenDatabase(file_, {}, ro, false, true);
  TKVTSystemDirectory dir(&pm);
  dir.LoadDirectory();
  // Creation writes three system files, in pages 4, 5 and 6, in this order.
  ASSERT_EQ(dir.FileList().size(), 3u);
  EXPECT_EQ(dir.FileList()[0].FirstPageNo, 4);
  EXPECT_EQ(dir.FileList()[0].FileID, dbftActiveSessionsList);
  EXPECT_EQ(dir.FileList()[1].FirstPageNo, 5);
  EXPECT_EQ(dir.FileList()[1].FileID, dbftTablesList);
  EXPECT_EQ(dir.FileList()[2].FirstPageNo, 6);
  EXPECT_EQ(dir.FileList()[2].FileID, dbftStoredFunctionManager);
  // Creating does not leave the file registered as an open database: either no database is listed
  // or none matches this file.
  EXPECT_TRUE(DatabaseDataList().Items().empty() ||
              FindDatabaseData(false, false, file_, {}) == nullptr);
}

TEST_F(DiskDatabaseTest, SessionsShareOneOpenDatabaseAndReuseIds) {
  session()->CreateDatabase();
  auto a = session(), b = session(), c = session();
  // Connecting the first session opens the database; session ids start at 1.
  a->SetConnected(true);
  b->SetConnected(true);
  EXPECT_EQ(a->FSessionID, 1);
  EXPECT_EQ(b->FSessionID, 2);
  EXPECT_EQ(a->DatabaseData(), b->DatabaseData());
  EXPECT_TRUE(data(*a).IsOpen());
  // Disconnecting a frees id 1, and c gets that id rather than 3.
  a->SetConnected(false);
  c->SetConnected(true);
  EXPECT_EQ(c->FSessionID, 1);
  b->SetConnected(false);
  c->SetConnected(false);
  // Once the last session disconnects, the database is closed and no longer found in the list.
  EXPECT_EQ(FindDatabaseData(false, false, file_, {}), nullptr);
  // Closed: a short-lived page manager answers.
  TKVTDiskDatabaseData closed;
  auto q = session();
  EXPECT_DOUBLE_EQ(closed.GetFormatVersion(q.get()), 7.0);
  EXPECT_EQ(closed.GetTotalPageCount(q.get()), 7);
  EXPECT_FALSE(closed.IsDatabaseEncrypted(q.get()));
  EXPECT_TRUE(closed.IsKuvetraDatabaseFile(q.get()));
  // A missing file raises no error: it reads as not encrypted, with valid crypto parameters, and
  // not a database file.
  q->FDatabaseFileName = (dir_ / "missing.db").string();
  EXPECT_FALSE(closed.IsDatabaseEncrypted(q.get()));
  EXPECT_TRUE(closed.IsCryptoParamsValid(q.get()));
  EXPECT_FALSE(closed.IsKuvetraDatabaseFile(q.get()));
}

// An exclusive open of a table that another session has open is refused
// with 10810 and its own text; the other session's cursor stays open.
TEST_F(DiskDatabaseTest, AnExclusiveOpenBesideAnotherSessionIsRefused) {
  session()->CreateDatabase();
  auto a = session(), b = session();
  a->SetConnected(true);
  b->SetConnected(true);
  {
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    test::add_field(f, u"ID", aftInteger);
    // The block scope destroys the cursor that created T before the opens below.
    a->CreateCursor(u"T", false)->CreateTable(f, ix, cons);
  }
  test::CursorBuffers buffers;
  auto shared = buffers.open(*a, u"T");
  auto exclusive = test::local_cursor(*b, u"T");
  // The flag must be set before the open that it governs.
  exclusive->FExclusive = true;
  try {
    exclusive->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // ADD_FAILURE, unlike FAIL, lets the check on the shared cursor below still run.
    ADD_FAILURE() << "the exclusive open was not refused";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrOpenTableExclusive);
    EXPECT_EQ(e.message(),
              u"Error - table 'T' is already opened in exclusive mode - Native error: 10810");
  }
  EXPECT_TRUE(shared->FIsOpen);
  exclusive.reset();
  shared.reset();
}

TEST_F(DiskDatabaseTest, ViewsAndStreamsOfTheTablesList) {
  session()->CreateDatabase();
  auto s = session();
  s->SetConnected(true);
  TKVTDiskDatabaseData& d = data(*s);
  TKVTViewDef v;
  d.CreateView(s.get(), u"V1", v);
  // Views live in the tables list and are looked up without regard to case: "V1" is created and
  // "v1" is found.
  EXPECT_TRUE(d.TableExists(s.get(), u"v1"));
  ASSERT_NE(d.FindView(s.get(), u"V1"), nullptr);
  try {
    // A second view whose name differs only in case is refused with kErrViewNameExists.
    d.CreateView(s.get(), u"v1", v);
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrViewNameExists);
  }
  d.DropView(s.get(), u"V1", false);
  EXPECT_FALSE(d.TableExists(s.get(), u"V1"));
  EXPECT_EQ(d.FindView(s.get(), u"V1"), nullptr);
  TKVTMemoryStream m;
  EXPECT_THROW(d.SaveDatabaseToStream(s.get(), m, acaNone, 0, 0), EKVTException);
  // Disconnecting the only session closes the database before the fixture removes the folder.
  s->SetConnected(false);
}

TEST_F(DiskDatabaseTest, ExeDatabaseIsFoundBehindTheExecutable) {
  session()->CreateDatabase();
  // exe holds 1000 bytes of 'x'; MakeExeDatabase writes those bytes to out, followed by the
  // database.
  const fs::path exe = dir_ / "app", out = dir_ / "app_db";
  {
    std::ofstream f(exe, std::ios::binary);
    f << std::string(1000, 'x');
  }
  TKVTDiskDatabaseData d;
  auto s = session();
  d.MakeExeDatabase(s.get(), exe.u16string(), out.u16string());
  // The output is the executable's bytes followed by the whole database file.
  EXPECT_EQ(fs::file_size(out), 1000u + fs::file_size(file_));
  s->FDatabaseFileName = out.string();
  // The database is found behind the executable's bytes, so out counts as a database file and
  // reports format version 7.
  EXPECT_TRUE(d.IsKuvetraDatabaseFile(s.get()));
  EXPECT_DOUBLE_EQ(d.GetFormatVersion(s.get()), 7.0);
  s->FDatabaseFileName = exe.string();
  // The executable alone has no database behind it.
  EXPECT_FALSE(d.IsKuvetraDatabaseFile(s.get()));
}

}  // namespace
}  // namespace disk_tables_test
}  // namespace kvt
