// Databases appended to executables through the database component: the
// appended file's length, offset and permission bits, removal restoring the
// executable byte for byte, an output naming the executable itself, and the
// refusals that leave every file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTDatabaseFile.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/tables/KVTDiskDatabaseData.h"

namespace kvt {
namespace exe_database_test {
namespace {

using test::code_of;
using test::db_error_of;
using test::file_bytes;
using test::TempFolder;
using test::write_file;
namespace fs = std::filesystem;

// Size of the program image. The appended database must begin exactly at this offset.
constexpr std::int64_t kExeSize = 1000000;
constexpr std::int64_t kDatabaseSize = 340301;  // 333 + 83 pages of 4,096

// Masks with 07777 so that the permission and special bits compare exactly against modes such as
// 0750. The test fails if stat fails.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Opens the file read-only and shared, and searches for the database signature from offset 0. In
// an appended file this offset is where the program ends.
std::int64_t database_offset(const std::string& path) {
  TKVTDatabaseFile f;
  TKVTAccessMode am = amReadOnly;
  TKVTShareMode sm = smShared;
  f.OpenFile(path, {}, am, sm, false);
  const std::int64_t offset = f.GetOffsetToSignature(DatabaseSignature(), 0);
  f.CloseFile();
  return offset;
}

class ExeDatabase : public test::ComponentTest {
 protected:
  ExeDatabase() {
    std::string program(static_cast<std::size_t>(kExeSize), '\0');
    // The bytes follow a changing pattern, so a copy that is shifted or truncated would not
    // compare equal.
    for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 7 + 1);
    write_file(exe_, program);
    ::chmod(exe_.c_str(), 0750);
    // A database of 83 pages: created by the component, grown by the pager.
    TKVTDatabase& maker = component("Maker", db_);
    // The component creates the file. A page manager opened on it then adds pages directly until
    // there are 83, which fixes the size that the first test checks.
    maker.CreateDatabase();
    TKVTDiskPageManager pm{TKVTLockParams{}};
    bool read_only = false;
    pm.OpenDatabase(db_, {}, read_only, true, false);
    while (pm.GetTotalPageCount() < 83) pm.DirectAddPage();
    pm.CloseDatabase();
  }

  // Each component is created on the heap and attached to the session; the reference returned is
  // not freed here.
  TKVTDatabase& component(const std::string& name, const std::string& file) {
    auto* d = new TKVTDatabase(&session_);
    d->SetDatabaseName(name);
    d->SetDatabaseFileNameAnsi(file);
    return *d;
  }

  // The paths are built from `dir_`, so `dir_` has to be declared before them for member
  // initialization order.
  TKVTSession& session_ = SessionList().OpenSession("Exe");
  TempFolder dir_{"exe"};
  const std::string exe_ = dir_.path("program");
  const std::string db_ = dir_.path("texts.kvt");
  const std::string out_ = dir_.path("program.db");
};

TEST_F(ExeDatabase, AppendedThenRemovedRestoresTheProgram) {
  ASSERT_EQ(fs::file_size(db_), static_cast<std::uintmax_t>(kDatabaseSize));
  const auto program = file_bytes(exe_);
  component("Db", db_).MakeExeDatabase(exe_, out_);

  // The output is the program followed directly by the database, with nothing in between.
  EXPECT_EQ(fs::file_size(out_), static_cast<std::uintmax_t>(kExeSize + kDatabaseSize));
  EXPECT_EQ(database_offset(out_), kExeSize);
  EXPECT_EQ(mode_of(out_), 0750u);
  auto appended = file_bytes(out_);
  EXPECT_TRUE(std::equal(program.begin(), program.end(), appended.begin()));
  // The tail of the output must equal the database file byte for byte.
  EXPECT_TRUE(std::equal(appended.begin() + kExeSize, appended.end(), file_bytes(db_).begin()));

  TKVTDatabase& in_exe = component("InExe", out_);
  EXPECT_TRUE(in_exe.IsKuvetraDatabaseFile());
  // The plain program and a missing file are both reported as not being a database.
  EXPECT_FALSE(component("Program", exe_).IsKuvetraDatabaseFile());
  EXPECT_FALSE(component("Missing", dir_.path("missing")).IsKuvetraDatabaseFile());
  // Readable where it is, read-only and shared, as a program reads its own.
  in_exe.SetReadOnly(true);
  in_exe.SetExclusive(false);
  in_exe.Open();
  EXPECT_TRUE(in_exe.Connected());
  EXPECT_TRUE(in_exe.IsKuvetraDatabaseFile());  // asked while connected
  in_exe.Close();

  in_exe.SetReadOnly(false);
  in_exe.SetExclusive(true);
  // Cutting needs the component closed and exclusive. Afterwards the file equals the original
  // program and keeps its 0750 mode.
  in_exe.RemoveDatabaseFromExe();
  EXPECT_EQ(file_bytes(out_), program);
  EXPECT_EQ(mode_of(out_), 0750u);
  EXPECT_FALSE(in_exe.Connected());
}

TEST_F(ExeDatabase, OutputNamingTheProgramAppendsToIt) {
  const auto program = file_bytes(exe_);
  // Output and program are the same path, so the database is appended in place.
  component("Db", db_).MakeExeDatabase(exe_, exe_);
  EXPECT_EQ(fs::file_size(exe_), static_cast<std::uintmax_t>(kExeSize + kDatabaseSize));
  EXPECT_EQ(database_offset(exe_), kExeSize);
  EXPECT_EQ(mode_of(exe_), 0750u);
  // Cut off again, the program is as it was.
  component("Self", exe_).RemoveDatabaseFromExe();
  EXPECT_EQ(file_bytes(exe_), program);
}

TEST_F(ExeDatabase, RefusalsChangeNothing) {
  const std::string link = dir_.path("link.kvt");
  // A hard link gives the database file a second name. Making that name the output must still be
  // refused.
  ASSERT_EQ(::link(db_.c_str(), link.c_str()), 0);
  const auto program = file_bytes(exe_);
  const auto database = file_bytes(db_);
  TKVTDatabase& db = component("Db", db_);
  struct Case {
    const char* name;
    std::function<void()> run;
    std::int32_t code;
  } cases[] = {
      {"cut from a plain database file", [&] { db.RemoveDatabaseFromExe(); }, 30382},
      {"output is the database file", [&] { db.MakeExeDatabase(exe_, db_); },
       kErrExeOutputIsDatabase},
      {"output is a link to the database file", [&] { db.MakeExeDatabase(exe_, link); },
       kErrExeOutputIsDatabase},
      {"missing database file, append",
       [&] { component("M1", dir_.path("none.kvt")).MakeExeDatabase(exe_, out_); },
       kErrMakeExeNoDatabaseFile},
      {"missing database file, cut",
       [&] { component("M2", dir_.path("none.kvt")).RemoveDatabaseFromExe(); },
       kErrRemoveExeNoDatabaseFile},
  };
  // Every refusal must leave both files unchanged and create no output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(c.run), c.code);
    EXPECT_EQ(file_bytes(db_), database);
    EXPECT_EQ(file_bytes(exe_), program);
    EXPECT_FALSE(fs::exists(out_));
  }

  // Without exclusive access, both operations are refused before any file is touched.
  db.SetExclusive(false);
  EXPECT_EQ(code_of([&] { db.MakeExeDatabase(exe_, out_); }), kErrMakeExeNotExclusive);
  EXPECT_EQ(code_of([&] { db.RemoveDatabaseFromExe(); }), kErrRemoveExeNotExclusive);
  db.SetExclusive(true);

  // A connected component: nothing is written.
  db.Open();
  // While the component is open, both operations are refused with a database error and the
  // component stays connected.
  EXPECT_EQ(db_error_of([&] { db.MakeExeDatabase(exe_, out_); }),
            u"Cannot perform this operation on an open database 2");
  EXPECT_EQ(db_error_of([&] { db.RemoveDatabaseFromExe(); }),
            u"Cannot perform this operation on an open database 2");
  EXPECT_TRUE(db.Connected());
  db.Close();
  EXPECT_FALSE(fs::exists(out_));

  // A database that a crash left half-written is not copied.
  test::write_journal(db_, true);
  // The journal marks the database as half-written, so copying it is refused and nothing is
  // written.
  EXPECT_EQ(code_of([&] { db.MakeExeDatabase(exe_, out_); }), kErrExeCopyWhileWriting);
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(file_bytes(exe_), program);
  EXPECT_EQ(file_bytes(db_), database);
  EXPECT_EQ(mode_of(exe_), 0750u);
  // No temporary file is left behind by any refusal.
  std::size_t files = 0;
  // Counts the directory entries to show that no refusal left an extra file behind.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.dir())) ++files;
  EXPECT_EQ(files, 4u);  // program, texts.kvt, its journal, link.kvt
}

}  // namespace
}  // namespace exe_database_test
}  // namespace kvt
