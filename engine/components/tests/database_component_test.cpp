// The database component through named sessions: defaults and the clamped
// options, disk and in-memory databases created, opened, closed, renamed
// and deleted; two components sharing one database's data; in-memory
// databases saved to files and loaded back, and saves that fail part-way;
// deleting a file another process holds; renaming onto an existing file;
// a component sharing another's engine session; corrupt and foreign files;
// the record events' Abort flag.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/database_file_ops.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/foundation/KVTObjectNameArray.h"
#include "engine/foundation/thread_id.h"
#include "engine/storage/write_group_journal.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTMemoryDatabaseData.h"

namespace kvt {
namespace database_component_test {
namespace {

using test::file_bytes;
using test::Row;
using test::TempFolder;
using test::write_file;
namespace fs = std::filesystem;

using test::code_of;

// Runs f and returns the message of the dbf::EDatabaseError it throws. If f returns normally, the
// result is "(none)", so a comparison with an expected message fails and shows that nothing was
// thrown. Exceptions of any other type pass through to the test.
template <typename F>
std::u16string db_error_of(F&& f) {
  try {
    f();
  } catch (const dbf::EDatabaseError& e) {
    return e.message();
  }
  return u"(none)";
}

// The helpers create components on the heap with session_ as owner, so tests only call delete on
// one when the deletion itself is what they check.
class DatabaseComponent : public test::ComponentTest {
 protected:
  // A component of session "Work" (owned by it) for a disk file.
  TKVTDatabase& disk(const std::string& name, const std::string& file) {
    auto* d = new TKVTDatabase(&session_);
    d->SetDatabaseName(name);
    d->SetDatabaseFileNameAnsi(dir_.path(file));
    return *d;
  }
  // An in-memory component has no file name: its DatabaseName alone selects the shared database
  // data, so two components given the same name reach the same data.
  TKVTDatabase& memory(const std::string& name) {
    auto* d = new TKVTDatabase(&session_);
    d->SetDatabaseName(name);
    d->SetInMemory(true);
    return *d;
  }
  // Searches the database data list while holding its lock. The first argument is true here and
  // false in the disk lookups below, which pass a file path in place of the name. The lock is
  // released on return, so callers use the pointer only while some component keeps that data open.
  static TKVTDatabaseData* listed_memory(const std::string& name) {
    DatabaseDataListLock lock;
    return FindDatabaseData(true, false, name, u"");
  }

  // Members are initialised in declaration order, so the session exists before the folder and
  // before any helper runs.
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TempFolder dir_{"db"};
};

TEST_F(DatabaseComponent, NewComponentDefaults) {
  TKVTDatabase a(&session_), b(nullptr);
  // "KuvetraDB_", decimal digits, "_" and the creating thread's id.
  const std::string& n = a.DatabaseName();
  // Worked example: with thread id 1234 and the name "KuvetraDB_42_1234", the tail is "_1234", the
  // first ten characters are the prefix and "42" is what remains between them.
  const std::string tail = "_" + std::to_string(current_thread_id());
  // Strictly greater guarantees at least one character between the prefix and the tail, so the
  // digit check below never passes on an empty string.
  ASSERT_GT(n.size(), 10 + tail.size()) << n;
  EXPECT_EQ(n.substr(0, 10), "KuvetraDB_");
  EXPECT_EQ(n.substr(n.size() - tail.size()), tail);
  const std::string digits = n.substr(10, n.size() - 10 - tail.size());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << n;
  EXPECT_NE(a.DatabaseName(), b.DatabaseName());
  EXPECT_EQ(a.Session(), &session_);
  // A component built with a null session falls back to the default session.
  EXPECT_EQ(b.Session(), &DefaultSession());
  EXPECT_EQ(b.SessionName(), "Default");
  EXPECT_TRUE(a.KeepConnection());
  EXPECT_TRUE(a.Exclusive());
  EXPECT_DOUBLE_EQ(a.FormatVersion(), 7.0);
  EXPECT_TRUE(a.IsStoredFunctionManagerExists());
  EXPECT_EQ(a.TotalPageCount(), 0);
  EXPECT_DOUBLE_EQ(a.Density(), 0.0);
}

TEST_F(DatabaseComponent, OptionsAndLockParametersClamp) {
  TKVTDatabase d(&session_);
  TKVTOptionsEditor& o = d.Options();
  EXPECT_EQ(o.MaxSessionCount(), 2u);
  EXPECT_EQ(o.PageSize(), 4096u);
  EXPECT_EQ(o.ExtentPageCount(), 8u);
  EXPECT_EQ(o.RandomSearchRetryCount(), 10u);
  // Each row pairs a member-function setter with a captureless lambda getter, which converts to
  // the plain function pointer `get`. The rows run in order on one editor, and each row is checked
  // only against its own written value. The rows show these ranges: page size 128..65535, extent
  // page count 4..256, max session count 1..2 and retry count 1..100.
  const struct {
    void (TKVTOptionsEditor::*set)(std::uint32_t);
    std::uint32_t (*get)(const TKVTOptionsEditor&);
    std::uint32_t written, read;
  } cases[] = {
      {&TKVTOptionsEditor::SetPageSize, [](const TKVTOptionsEditor& e) { return e.PageSize(); }, 100, 128},
      {&TKVTOptionsEditor::SetPageSize, [](const TKVTOptionsEditor& e) { return e.PageSize(); }, 70000, 65535},
      {&TKVTOptionsEditor::SetPageSize, [](const TKVTOptionsEditor& e) { return e.PageSize(); }, 8192, 8192},
      {&TKVTOptionsEditor::SetExtentPageCount, [](const TKVTOptionsEditor& e) { return std::uint32_t{e.ExtentPageCount()}; }, 1000, 256},
      {&TKVTOptionsEditor::SetExtentPageCount, [](const TKVTOptionsEditor& e) { return std::uint32_t{e.ExtentPageCount()}; }, 70000, 256},
      {&TKVTOptionsEditor::SetExtentPageCount, [](const TKVTOptionsEditor& e) { return std::uint32_t{e.ExtentPageCount()}; }, 1, 4},
      {&TKVTOptionsEditor::SetMaxSessionCount, [](const TKVTOptionsEditor& e) { return e.MaxSessionCount(); }, 0, 1},
      {&TKVTOptionsEditor::SetMaxSessionCount, [](const TKVTOptionsEditor& e) { return e.MaxSessionCount(); }, 5, 2},
      {&TKVTOptionsEditor::SetRandomSearchRetryCount, [](const TKVTOptionsEditor& e) { return e.RandomSearchRetryCount(); }, 0, 1},
      {&TKVTOptionsEditor::SetRandomSearchRetryCount, [](const TKVTOptionsEditor& e) { return e.RandomSearchRetryCount(); }, 500, 100},
  };
  for (const auto& c : cases) {
    (o.*c.set)(c.written);
    EXPECT_EQ(c.get(o), c.read) << c.written;
  }
  // These are not range clamps. A retry count of 0 reads back as 1000, while a delay of -1 reads
  // back as 1.
  d.LockParams().SetRetryCount(0);
  d.LockParams().SetDelay(-1);
  EXPECT_EQ(d.LockParams().RetryCount(), 1000);
  EXPECT_EQ(d.LockParams().Delay(), 1);
}

TEST_F(DatabaseComponent, FileNamePairsClearEachOther) {
  TKVTDatabase d(&session_);
  d.SetDatabaseFileNameAnsi("a.kvt");
  d.SetDatabaseFileName(u"b.kvt");
  EXPECT_EQ(d.DatabaseFileNameAnsi(), "");
  EXPECT_EQ(d.DatabaseFileName(), u"b.kvt");
  d.SetDatabaseFileNameAnsi("a.kvt");
  EXPECT_EQ(d.DatabaseFileName(), u"");
  // First clear the wide name, so that the next ANSI assignment is checked against an empty
  // partner.
  d.SetDatabaseFileName(u"");
  d.SetDatabaseFileNameAnsi("a.kvt");  // unchanged value: still clears
  EXPECT_EQ(d.DatabaseFileNameAnsi(), "a.kvt");
}

TEST_F(DatabaseComponent, DiskDatabaseLifecycle) {
  TKVTDatabase& d = disk("Flights", "f.kvt");
  EXPECT_FALSE(d.Exists());
  // A page size set before CreateDatabase goes into the new file. The 4096 set below is replaced
  // on Open by the file's own value.
  d.Options().SetPageSize(8192);
  d.CreateDatabase();
  EXPECT_FALSE(d.Connected());
  EXPECT_TRUE(d.Exists());
  int before = 0, after = 0;
  d.BeforeConnect = [&](dbf::Component*) { ++before; };
  d.AfterConnect = [&](dbf::Component*) { ++after; };
  d.Options().SetPageSize(4096);
  d.Open();
  // A second Open on a connected component only raises RefCount to 2. The connect events fire only
  // once.
  d.Open();
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(d.RefCount(), 2);
  EXPECT_EQ(d.Options().PageSize(), 8192u);  // the file's page size
  EXPECT_EQ(db_error_of([&] { d.CreateDatabase(); }),
            u"Cannot perform this operation on an open database 2");
  test::create_rows(d, u"T", test::sample_rows());
  // One Close takes RefCount from 2 to 0, not to 1.
  d.Close();
  EXPECT_FALSE(d.Connected());
  EXPECT_EQ(d.RefCount(), 0);
  // TableExists answers on a closed component and leaves it closed.
  EXPECT_TRUE(d.TableExists(u"T"));
  EXPECT_FALSE(d.TableExists(u""));
  EXPECT_FALSE(d.Connected());

  // The ANSI name is empty, so the component takes the wide name as its new file name.
  d.RenameDatabase("", utf8_to_utf16(dir_.path("g.kvt")));
  EXPECT_EQ(d.DatabaseFileName(), utf8_to_utf16(dir_.path("g.kvt")));
  EXPECT_FALSE(fs::exists(dir_.path("f.kvt")));
  d.Open();
  EXPECT_EQ(test::read_rows(d, u"T").size(), 3u);
  d.Close();
  // A journal of 512 zero bytes has no valid header, so it does not block the delete, and the
  // delete removes it together with the database.
  write_file(journal_path_for(dir_.path("g.kvt")), std::string(512, '\0'));  // invalidated
  d.DeleteDatabase();
  EXPECT_FALSE(d.Exists());
  EXPECT_FALSE(fs::exists(dir_.path("g.kvt")));
  EXPECT_FALSE(fs::exists(journal_path_for(dir_.path("g.kvt"))));
}

TEST_F(DatabaseComponent, OpenChecks) {
  TKVTDatabase& d = disk("X", "x.kvt");
  d.SetName("Db");
  int before = 0;
  d.BeforeConnect = [&](dbf::Component*) { ++before; };
  d.SetDatabaseName("");
  // The message is prefixed with the component's Name. BeforeConnect has already fired before the
  // name check fails.
  EXPECT_EQ(db_error_of([&] { d.Open(); }), u"Db: Database name missing");
  EXPECT_EQ(before, 1);
  d.SetDatabaseName("X");
  EXPECT_NE(code_of([&] { d.Open(); }), 0);  // no such file
  EXPECT_FALSE(d.Connected());
  EXPECT_EQ(d.RefCount(), 0);
  EXPECT_EQ(db_error_of([&] { d.StartTransaction(); }), u"Db: Database is not opened");
}

TEST_F(DatabaseComponent, DeletingAndErrorsOfDeletion) {
  TKVTDatabase temp(&session_);
  temp.SetTemporary(true);
  // Temporary databases cannot be deleted through this call and raise their own engine code.
  EXPECT_EQ(code_of([&] { temp.DeleteDatabase(); }), kErrDeleteTemporaryDatabase);
  TKVTDatabase& nameless = disk("N", "n.kvt");
  nameless.SetDatabaseFileNameAnsi("");
  // An empty file name raises ERangeError here, not an engine error.
  EXPECT_THROW(nameless.DeleteDatabase(), ERangeError);

  TKVTDatabase& m = memory("Mem1");
  m.CreateDatabase();
  EXPECT_TRUE(m.Exists());
  // A second component with the same in-memory name. While it is open, the first component is
  // refused the delete with the in-use code. Once it closes, the delete goes ahead.
  TKVTDatabase& user = memory("Mem1");
  user.SetName("user");
  user.Open();
  EXPECT_EQ(code_of([&] { m.DeleteDatabase(); }), kErrMemoryDatabaseInUse);
  user.Close();
  m.DeleteDatabase();
  EXPECT_FALSE(m.Exists());
}

TEST_F(DatabaseComponent, TwoComponentsShareTheDatabaseDataAndTheLastCloseFreesIt) {
  TKVTDatabase& a = disk("Shared", "s.kvt");
  a.CreateDatabase();
  // Set only after CreateDatabase. Both components must be non-exclusive so that the second Open
  // of the same file is allowed.
  a.SetExclusive(false);
  TKVTDatabase& b = disk("Shared2", "s.kvt");
  b.SetExclusive(false);
  a.Open();
  b.Open();
  auto data_of = [](TKVTDatabase& d) { return test::engine_session(d).DatabaseData(); };
  // The components have different DatabaseNames but one file, so their engine sessions point at
  // one data object.
  EXPECT_EQ(data_of(a), data_of(b));
  test::create_rows(a, u"T", test::sample_rows());
  EXPECT_EQ(test::read_rows(b, u"T").size(), 3u);
  a.Close();
  {
    DatabaseDataListLock lock;
    // After a closes, b still holds the data, so the data stays listed under the file path. Only
    // the last close removes it.
    EXPECT_NE(FindDatabaseData(false, false, dir_.path("s.kvt"), u""), nullptr);
  }
  b.Close();
  DatabaseDataListLock lock;
  EXPECT_EQ(FindDatabaseData(false, false, dir_.path("s.kvt"), u""), nullptr);
}

// One stored function, as the catalogue writes its block.
std::vector<std::byte> one_function_block() {
  TKVTMemoryStream s;
  // A 32-byte head with its first eight bytes set and the rest zero. The name array and the text
  // array follow it.
  std::uint8_t head[8 + 24] = {1, 0, 0, 0, 5, 0, 0, 0};
  s.Write(head, sizeof head);
  TKVTObjectNameArray names, texts;
  names.Add(u"F1");
  texts.Add(u"FUNCTION F1() BEGIN RETURN 1; END");
  names.SaveToStream(s, false);
  texts.SaveToStream(s, false);
  std::vector<std::byte> b(static_cast<std::size_t>(s.GetSize()));
  // The writes left the position at the end, so it is rewound before the whole stream is read back
  // into b.
  s.SetPosition(0);
  s.Read(b.data(), static_cast<std::int64_t>(b.size()));
  return b;
}

TEST_F(DatabaseComponent, InMemoryDatabaseSavedToAFileAndLoadedBack) {
  TKVTDatabase& m = memory("Fw");
  m.CreateDatabase();
  m.Open();
  test::create_rows(m, u"T", test::sample_rows());
  test::create_rows(m, u"U", {{7, u"seven", std::string(70000, 'z')}});
  auto* data = static_cast<TKVTMemoryDatabaseData*>(listed_memory("Fw"));
  // Set directly on the listed data, so the test can check that the block survives a save and a
  // load.
  data->FStoredFunctionBlock = one_function_block();
  const std::string file = dir_.path("fw.dat");
  // An existing file with other content. The save must replace it.
  write_file(file, "previous");
  m.SaveDatabaseToFile(file, u"", TCompressionAlgorithm::caZLIB, 0, 1048576);
  // Saving leaves the component connected.
  EXPECT_TRUE(m.Connected());
  m.Close();

  TKVTDatabase& back = memory("FwBack");
  back.LoadDatabaseFromFile("", utf8_to_utf16(file));
  // Loading keeps the component's previous connection state, and here it was not connected.
  EXPECT_FALSE(back.Connected());  // it was not connected before
  back.Open();
  std::vector<Row> expected = test::sample_rows();
  // The expected rows are sorted by id to match the order the read returns them in.
  std::sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  EXPECT_EQ(test::read_rows(back, u"T"), expected);
  EXPECT_EQ(test::read_rows(back, u"U"), (std::vector<Row>{{7, u"seven", std::string(70000, 'z')}}));
  EXPECT_EQ(static_cast<TKVTMemoryDatabaseData*>(listed_memory("FwBack"))->FStoredFunctionBlock,
            one_function_block());
  // Loading again while connected reconnects.
  back.LoadDatabaseFromFile(file, u"");
  EXPECT_TRUE(back.Connected());
  EXPECT_EQ(test::read_rows(back, u"U").size(), 1u);
}

TEST_F(DatabaseComponent, ASaveThatFailsPartWayLeavesThePreviousFile) {
  TKVTDatabase& m = memory("Big");
  m.CreateDatabase();
  m.Open();
  test::create_rows(m, u"T", {{1, u"a", std::string(20000, 'q')}, {2, u"b", "x"}});
  const std::string file = dir_.path("big.dat");
  const std::string previous(30000, 'P');
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{100}, rlim_t{4096}, rlim_t{12000}}) {
    // The previous content is rewritten before each limit, so each round checks a fresh
    // replacement.
    write_file(file, previous);
    // The child's files may not grow past limit bytes: its save fails
    // part way, as on a full disk.
    EXPECT_EQ(test::run_in_child(
                  [&] { m.SaveDatabaseToFile(file, u"", TCompressionAlgorithm::caNone, 0, 4096); },
                  limit),
              1)
        << limit;
    // The target is still byte-identical to the previous content, whatever the limit.
    EXPECT_EQ(file_bytes(file), std::vector<char>(previous.begin(), previous.end())) << limit;
    // Only the target is left in the folder, so every temporary file was removed after the
    // failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.dir()), fs::directory_iterator()), 1)
        << "a temporary file was left at " << limit;
  }
  // A stream that fails at byte k directly.
  class FailingStream final : public TKVTStream {
   public:
    explicit FailingStream(std::int64_t k) : k_(k) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override {
      const std::int64_t n = std::min(Count, k_ - pos_);
      pos_ += n;
      return n;
    }
    // The origin is ignored: the position becomes Offset as given.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin) override { return pos_ = Offset; }
    void SetSize(std::int64_t) override {}

   private:
    std::int64_t k_, pos_ = 0;
  };
  for (const std::int64_t k : {0, 3, 50, 5000}) {
    FailingStream s(k);
    EXPECT_NE(code_of([&] { m.SaveDatabaseToStream(s, TCompressionAlgorithm::caNone, 0, 4096); }), 0)
        << k;
  }
  // None of the failed saves disconnected the component.
  EXPECT_TRUE(m.Connected());
}

TEST_F(DatabaseComponent, DeletingADatabaseHeldOpenElsewhereFailsAndKeepsTheFile) {
  TKVTDatabase& d = disk("Held", "held.kvt");
  d.CreateDatabase();
  const std::string file = dir_.path("held.kvt");
  const auto size_before = fs::file_size(file);
  // This process: an open component.
  d.Open();
  TKVTDatabase& other = disk("Held2", "held.kvt");
  // The file is held by d in this process, so a different component of the same file cannot delete
  // it.
  EXPECT_EQ(code_of([&] { other.DeleteDatabase(); }), kErrCannotDeleteDatabaseFile);
  d.Close();
  // A child process that holds the file open as a shared database open does.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // A non-blocking shared flock, the kind of lock a shared database open holds.
    const bool locked = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    const char c = locked ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    char x;
    (void)::read(release[0], &x, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  try {
    d.DeleteDatabase();
    ADD_FAILURE() << "deleted";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrCannotDeleteDatabaseFile);
    // The error message names the file that could not be deleted.
    EXPECT_NE(e.message().find(utf8_to_utf16(file)), std::u16string::npos);
  }
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), size_before);
  (void)::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  d.DeleteDatabase();
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DatabaseComponent, RenamingOntoAnExistingFileFailsAndChangesNeither) {
  TKVTDatabase& d = disk("R", "r.kvt");
  d.CreateDatabase();
  const std::string from = dir_.path("r.kvt"), to = dir_.path("exists.kvt");
  write_file(to, "someone else's");
  const auto from_bytes = file_bytes(from);
  // The target exists, so the rename is refused. Both files keep their bytes, and the component
  // keeps its old name.
  EXPECT_EQ(code_of([&] { d.RenameDatabase(to, u""); }), kErrRenameDatabaseFile);
  EXPECT_EQ(file_bytes(from), from_bytes);
  EXPECT_EQ(file_bytes(to), std::vector<char>({'s','o','m','e','o','n','e',' ','e','l','s','e','\'','s'}));
  EXPECT_EQ(d.DatabaseFileNameAnsi(), from);
  // A hot journal keeps the database where it is.
  std::array<std::uint8_t, 512> h{};
  std::memcpy(h.data(), "KVTJ", 4);
  const std::uint32_t crc = CalcBufferCRC32(0, h.data(), 508);
  for (int i = 0; i < 4; ++i) h[508 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  write_file(journal_path_for(from), std::string(h.begin(), h.end()));
  // With a valid hot journal beside it, the rename is refused with the recovery code and the file
  // stays where it was.
  EXPECT_EQ(code_of([&] { d.RenameDatabase(dir_.path("new.kvt"), u""); }),
            kErrDatabaseNeedsRecovery);
  EXPECT_TRUE(fs::exists(from));
}

TEST_F(DatabaseComponent, ClosingTheOwnerOfASharedEngineSessionClosesItsSharersFirst) {
  TKVTDatabase* owner = &memory("ShareMe");
  owner->CreateDatabase();
  owner->SetHandleShared(true);
  owner->Open();
  TKVTDatabase& sharer = memory("ShareMe");
  sharer.SetHandleShared(true);
  bool sharer_closed_first = false;
  // Records whether the owner was still connected when the sharer disconnected, which shows the
  // sharer was closed first.
  sharer.BeforeDisconnect = [&](dbf::Component*) { sharer_closed_first = owner->Connected(); };
  sharer.Open();
  // Both components use one engine session handle.
  EXPECT_EQ(sharer.Handle(), owner->Handle());
  test::create_rows(sharer, u"T", {{1, u"a", ""}});
  delete owner;  // frees its engine session
  EXPECT_TRUE(sharer_closed_first);
  EXPECT_FALSE(sharer.Connected());
  // The handler reads owner, which has been deleted, so it must be cleared before the sharer
  // disconnects again.
  sharer.BeforeDisconnect = nullptr;
  sharer.Open();  // an engine session of its own now
  EXPECT_EQ(test::read_rows(sharer, u"T").size(), 1u);
}

TEST_F(DatabaseComponent, ADroppedInMemoryDatabaseLivesUntilItsLastSessionLeaves) {
  TKVTDatabase& keeper = memory("Dropped");
  keeper.CreateDatabase();
  keeper.Open();
  test::create_rows(keeper, u"T", test::sample_rows());
  TKVTDatabase& dropper = memory("Dropped");
  // With the name check skipped, the delete goes ahead even though keeper has the database open,
  // unlike the refused delete earlier.
  dropper.SetSkipDatabaseNameCheck(true);
  dropper.DeleteDatabase();
  EXPECT_EQ(listed_memory("Dropped"), nullptr);
  EXPECT_FALSE(dropper.Exists());
  // The dropped data leaves the list but is counted as retired until keeper, its last session,
  // closes.
  EXPECT_EQ(DatabaseDataList().RetiredCount(), 1);
  EXPECT_EQ(test::read_rows(keeper, u"T").size(), 3u);  // still readable
  keeper.Close();
  EXPECT_EQ(DatabaseDataList().RetiredCount(), 0);
}

TEST_F(DatabaseComponent, CorruptAndForeignFilesFailToOpenAndStayUnchanged) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"text", "this is not a database\n"},
               {"zeros", std::string(8192, '\0')},
               {"noise", [] {
                  std::string s(20000, ' ');
                  // Deterministic bytes: each byte is i * 131 + 7 truncated to char, so i = 1
                  // gives 138.
                  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 131 + 7);
                  return s;
                }()}};
  for (const auto& c : cases) {
    const std::string file = dir_.path(std::string(c.what) + ".kvt");
    write_file(file, c.bytes);
    TKVTDatabase& d = disk(c.what, std::string(c.what) + ".kvt");
    EXPECT_THROW(d.Open(), EKVTException) << c.what;
    EXPECT_FALSE(d.Connected());
    EXPECT_EQ(file_bytes(file), std::vector<char>(c.bytes.begin(), c.bytes.end())) << c.what;
    // A failed open creates no journal beside the file.
    EXPECT_FALSE(fs::exists(journal_path_for(file))) << c.what;
    // Through the session the failure is swallowed and nothing is left.
    EXPECT_EQ(session_.OpenDatabase(c.what, false, false), nullptr);
  }
}

TEST_F(DatabaseComponent, EngineErrorCodesOfTheComponent) {
  TKVTDatabase& d = disk("Codes", "missing.kvt");
  TKVTDatabase& m = memory("CodesMem");
  TKVTMemoryStream empty;
  // A std::function holds each call, because the lambdas capture d, m and empty.
  const struct {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
  } cases[] = {
      {"encrypted, no file", [&] { d.IsDatabaseEncrypted(); }, kErrIsEncryptedNoDatabase},
      {"by password, no file", [&] { d.IsDatabaseEncryptedByPassword(); },
       kErrIsEncryptedByPasswordNoDatabase},
      {"crypto valid, no file", [&] { d.IsCryptoParamsValid(); }, kErrIsCryptoParamsValidNoDatabase},
      {"tables list, no list", [&] { m.GetTablesList(static_cast<TKVTWideStringList*>(nullptr)); },
       kErrGetTablesListNilWide},
      {"tables list, no strings",
       [&] { m.GetTablesList(static_cast<std::vector<std::u16string>*>(nullptr)); },
       kErrGetTablesListNil},
      {"save tables, no list",
       [&] { m.SaveTablesToStream(nullptr, empty, TCompressionAlgorithm::caNone, 0, 0); },
       kErrSaveTablesNilList},
      {"load tables, no count", [&] { m.LoadAllTablesFromStream(empty); }, kErrLoadTablesCountRead},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.call), c.code) << c.what;
  // None of the failing calls connects either component.
  EXPECT_FALSE(d.Connected());
  EXPECT_FALSE(m.Connected());
}

TEST_F(DatabaseComponent, RecordEventsStartWithAbortFalse) {
  TKVTDatabase& d = memory("Ev");
  TKVTFieldValues values(1);
  bool abort = true;
  // abort starts true. Without a handler, the call resets it to false.
  d.DoBeforeInsertRecord(nullptr, u"T", values, abort);
  EXPECT_FALSE(abort);  // no handler
  d.BeforeInsertRecord = [](dbf::Component*, std::u16string_view t, const TKVTFieldValues&, bool& a) {
    a = t == u"Blocked";
  };
  d.BeforeExecuteSQL = [](dbf::Component*, bool& a) { a = true; };
  // The insert handler sets abort only for a table named "Blocked". The SQL handler always sets
  // it.
  d.DoBeforeInsertRecord(nullptr, u"T", values, abort);
  EXPECT_FALSE(abort);
  d.DoBeforeInsertRecord(nullptr, u"Blocked", values, abort);
  EXPECT_TRUE(abort);
  abort = false;
  d.DoBeforeExecuteSQL(nullptr, abort);
  EXPECT_TRUE(abort);
  d.Open();
  // A plain Open on an in-memory component, after which SendMessage raises its not-supported
  // error.
  EXPECT_EQ(db_error_of([&] { d.SendMessage("hi"); }), u"Error - operation is not supported");
}

}  // namespace
}  // namespace database_component_test
}  // namespace kvt
