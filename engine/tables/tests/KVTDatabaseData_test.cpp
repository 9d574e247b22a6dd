// The database data and the process-wide list: sessions sharing one
// database data until the last one leaves; the lookup by kind and name and,
// for disk databases, by the file itself (spellings of one file, files
// differing in letter case); atomic find-or-create of a table under
// threads; session ids; the open-table queries; the object-id sequence;
// stored-function forwarding and its errors without a catalogue.
#include "engine/expressions/KVTExpressions.h"
#include "engine/tables/KVTDatabaseData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/tests/fake_stored_function_catalogue.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "platform/core/utf.h"

namespace kvt {
namespace KVTDatabaseData_test {
namespace {

namespace fs = std::filesystem;

// Converts a path to UTF-16 through its narrow string, which is the form the database data keeps
// in FDatabaseNameUnicode; the temp paths here are ASCII, so nothing is lost on the way.
std::u16string u16(const fs::path& p) { return plat::utf8_to_utf16(p.string()); }

// A fresh folder for the test's files, removed afterwards.
class TempDir {
 public:
  // The folder name joins the process id with a per-process counter, so each TempDir in one run,
  // and each test process running at the same time, gets its own folder.
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("kvt_tables_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload of remove_all reports failure through ec instead of throwing, so the
    // destructor cannot throw even if the folder is already gone.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Writes one byte so the file really exists on disk; the temporary ofstream is closed at the end
  // of its statement, before the path is returned.
  fs::path touch(const std::string& name) const {
    const fs::path p = path_ / name;
    std::ofstream(p) << "x";
    return p;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// ---------------------------------------------------------------------------
// Sessions

TEST(DatabaseDataSessions, TwoSessionsShareOneDatabaseDataAndTheLastDisconnectFreesIt) {
  TempDir dir;
  const fs::path file = dir.touch("shared.kvt");
  // Handed to s1 only, this flag tells exactly when the shared database data is destroyed; it must
  // stay false until both sessions have left.
  std::atomic<bool> destroyed{false};
  test::ConnectingSession s1, s2;
  s1.FDatabaseFileNameUnicode = u16(file);
  s1.destroyed = &destroyed;
  // The second session names the same file another way.
  s2.FDatabaseFileNameUnicode = u16(dir.path() / "." / "shared.kvt");

  // s1 finds nothing in the process-wide list and creates the data; s2 reaches the same file
  // through "/./", so both end up on one object with two sessions and ids 1 and 2.
  s1.SetConnected(true);
  s2.SetConnected(true);
  ASSERT_NE(s1.data, nullptr);
  EXPECT_EQ(s1.data, s2.data);
  EXPECT_EQ(s1.data->GetSessionsCount(), 2);
  EXPECT_EQ(s1.FSessionID, 1);
  EXPECT_EQ(s2.FSessionID, 2);

  // Kept so the checks after each disconnect do not depend on what a session still points to.
  TKVTDatabaseData* shared = s1.data;
  // One session is left, so the data stays listed and alive.
  s1.SetConnected(false);
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(DatabaseDataList().Contains(shared));
  EXPECT_EQ(shared->GetSessionsCount(), 1);
  // A session that comes now gets the id that was freed.
  test::ConnectingSession s3;
  // Only id 2 is taken now, so the lowest free id, 1, goes to s3.
  s3.FDatabaseFileNameUnicode = s1.FDatabaseFileNameUnicode;
  s3.SetConnected(true);
  EXPECT_EQ(s3.data, shared);
  EXPECT_EQ(s3.FSessionID, 1);
  s3.SetConnected(false);

  // s2 is the last session: its disconnect destroys the data, takes it off the list, and a lookup
  // by the same file then finds nothing.
  s2.SetConnected(false);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(DatabaseDataList().Contains(shared));
  EXPECT_EQ(FindDatabaseData(false, false, {}, s1.FDatabaseFileNameUnicode), nullptr);
}

// The list owns what is added to it. It frees an entry only when that entry
// is one to free when unused and no session uses it, and hands an entry
// back on Remove; a pointer it does not list is left alone.
TEST(DatabaseDataList, FreesOnlyUnusedEntriesThatAreFreedWhenUnused) {
  std::atomic<bool> freed{false};
  auto made = std::make_unique<test::TestDatabaseData>();
  test::TestDatabaseData* d = made.get();
  d->destroyed = &freed;
  // Add returns the pointer it now owns; adding null adds nothing and returns null.
  EXPECT_EQ(DatabaseDataList().Add(std::move(made)), d);
  EXPECT_EQ(DatabaseDataList().Add(nullptr), nullptr);
  ASSERT_TRUE(DatabaseDataList().Contains(d));

  DatabaseDataList().FreeIfUnused(d);  // kept for the process, as a memory database
  EXPECT_FALSE(freed);
  // With free_when_unused on but one attachment counted, the entry is still in use, so the next
  // FreeIfUnused must leave it.
  d->free_when_unused = true;
  d->AddAttachment();
  DatabaseDataList().FreeIfUnused(d);  // still used
  EXPECT_FALSE(freed);
  d->RemoveAttachment();

  // Remove hands ownership back as a unique_ptr; a second Remove of the same pointer returns null
  // because it is no longer listed.
  std::unique_ptr<TKVTDatabaseData> back = DatabaseDataList().Remove(d);
  EXPECT_EQ(back.get(), d);
  EXPECT_FALSE(DatabaseDataList().Contains(d));
  EXPECT_EQ(DatabaseDataList().Remove(d), nullptr);
  DatabaseDataList().FreeIfUnused(d);  // not listed: stays the caller's
  EXPECT_FALSE(freed);

  // Listed again, marked to free and with no attachments, the entry is destroyed by the next
  // FreeIfUnused and leaves the list.
  DatabaseDataList().Add(std::move(back));
  DatabaseDataList().FreeIfUnused(d);
  EXPECT_TRUE(freed);
  EXPECT_FALSE(DatabaseDataList().Contains(d));
}

TEST(DatabaseDataSessions, FreeSessionIdIsTheFirstGapFromOne) {
  struct Case {
    std::vector<std::int32_t> ids;
    std::int32_t expected;
  };
  // Traced: no ids gives 1; {1,2,4} gives 3; {2,1} gives 3, so the order of adding does not
  // matter; {3,2} gives 1; {1,1,2} counts the duplicate 1 once and gives 3.
  const Case cases[] = {{{}, 1}, {{1, 2, 4}, 3}, {{2, 1}, 3}, {{3, 2}, 1}, {{1, 1, 2}, 3}};
  for (const Case& c : cases) {
    // A fresh database data for each case, so sessions from one case cannot affect the next.
    test::TestDatabaseData data;
    std::vector<std::unique_ptr<test::TestSession>> sessions;
    for (const std::int32_t id : c.ids) {
      sessions.push_back(std::make_unique<test::TestSession>());
      sessions.back()->FSessionID = id;
      data.AddSession(sessions.back().get());
    }
    EXPECT_EQ(data.GetFreeSessionID(), c.expected) << ::testing::PrintToString(c.ids);
    // Each session is removed by pointer; with {1,1,2} three sessions go and the count still
    // reaches 0, so two sessions sharing an id are both tracked.
    for (auto& s : sessions) data.RemoveSession(s.get());
    EXPECT_EQ(data.GetSessionsCount(), 0);
  }
}

// ---------------------------------------------------------------------------
// FindDatabaseData

class FindDatabaseDataTest : public ::testing::Test {
 public:
  FindDatabaseDataTest() {
    // A.kvt and a.kvt are two separate files only on a case-sensitive file system, which the case
    // tests below rely on.
    upper_file_ = dir_.touch("A.kvt");
    lower_file_ = dir_.touch("a.kvt");
    fs::create_directories(dir_.path() / "sub");
    // link.kvt points at A.kvt, so a lookup through it matches upper_ only if links are resolved
    // to the file they name.
    fs::create_symlink(upper_file_, dir_.path() / "link.kvt");
    // Memory and temporary entries carry an 8-bit name and an empty UTF-16 name; Firmware carries
    // both names; disk entries carry only their UTF-16 path.
    memory_ = add(u"", "MEMORY", true, false);
    temp_ = add(u"", "TEMP", false, true);
    firmware_ = add(u"Firmware", "Firmware", true, false);
    upper_ = add(u16(upper_file_), "", false, false);
    lower_ = add(u16(lower_file_), "", false, false);
    // A disk database whose file is not there yet (being created).
    fresh_ = add(u16(dir_.path() / "new.kvt"), "", false, false);
  }

  // Each entry is held by a ListedDatabaseData in entries_, in the order memory, temp, firmware,
  // upper, lower, fresh; erasing from entries_ is how a later test takes one out of the list.
  TKVTDatabaseData* add(std::u16string wide, std::string name, bool in_memory, bool temporary) {
    auto d = std::make_unique<test::TestDatabaseData>();
    d->FDatabaseNameUnicode = std::move(wide);
    d->FDatabaseName = std::move(name);
    d->FInMemory = in_memory;
    d->FTemporary = temporary;
    entries_.push_back(std::make_unique<test::ListedDatabaseData>(std::move(d)));
    return entries_.back()->get();
  }

  TempDir dir_;
  fs::path upper_file_, lower_file_;
  std::vector<std::unique_ptr<test::ListedDatabaseData>> entries_;
  TKVTDatabaseData *memory_, *temp_, *firmware_, *upper_, *lower_, *fresh_;
};

TEST_F(FindDatabaseDataTest, ByKindAndName) {
  struct Case {
    const char* what;
    bool in_memory, temporary;
    std::string name;
    std::u16string wide;
    TKVTDatabaseData* FindDatabaseDataTest::*expected;  // null member: none
  };
  using F = FindDatabaseDataTest;
  // Memory names match in any letter case, but only among memory databases, so "TEMP" with the
  // memory flag finds nothing; a disk search with both flags false still matches a memory database
  // by its 8-bit or UTF-16 name; empty names match nothing, even though memory entries have an
  // empty UTF-16 name.
  const Case cases[] = {
      {"memory by name, any case", true, false, "memory", u"", &F::memory_},
      {"TEMP is not a memory database", true, false, "TEMP", u"", nullptr},
      {"temporary by name", false, true, "temp", u"", &F::temp_},
      {"both flags: never", true, true, "MEMORY", u"", nullptr},
      {"disk search with a memory database's name", false, false, "MEMORY", u"", &F::memory_},
      {"disk search by UTF-16 name of a memory database", false, false, "x", u"firmware",
       &F::firmware_},
      {"unknown memory database", true, false, "Other", u"", nullptr},
      {"empty names name nothing", false, false, "", u"", nullptr},
      {"empty memory name", true, false, "", u"", nullptr},
  };
  for (const Case& c : cases) {
    // A pointer to member lets the fixed case table name a fixture field whose value exists only
    // after the constructor ran; a null member means no match is expected.
    TKVTDatabaseData* expected = c.expected != nullptr ? this->*c.expected : nullptr;
    EXPECT_EQ(FindDatabaseData(c.in_memory, c.temporary, c.name, c.wide), expected) << c.what;
  }
}

TEST_F(FindDatabaseDataTest, DiskDatabasesByTheirFile) {
  const fs::path cwd = fs::current_path();
  struct Case {
    const char* what;
    fs::path spelling;
    TKVTDatabaseData* FindDatabaseDataTest::*expected;
  };
  using F = FindDatabaseDataTest;
  // A.kvt and a.kvt stay apart, while "..", a symbolic link and a relative spelling all reach
  // A.kvt; new.kvt matches under another spelling although the file is not there yet; A.KVT names
  // no file and matches neither entry.
  const Case cases[] = {
      {"its own name", upper_file_, &F::upper_},
      {"the other file, differing in case", lower_file_, &F::lower_},
      {"through '..'", dir_.path() / "sub" / ".." / "A.kvt", &F::upper_},
      {"through a symbolic link", dir_.path() / "link.kvt", &F::upper_},
      {"relative to the current folder", fs::relative(upper_file_, cwd), &F::upper_},
      {"a file not created yet, spelled another way", dir_.path() / "." / "new.kvt", &F::fresh_},
      {"a third case spelling that is no file", dir_.path() / "A.KVT", nullptr},
  };
  for (const Case& c : cases) {
    TKVTDatabaseData* expected = c.expected != nullptr ? this->*c.expected : nullptr;
    // The 8-bit name given here is not used when a UTF-16 name is present.
    EXPECT_EQ(FindDatabaseData(false, false, "ignored", u16(c.spelling)), expected) << c.what;
    // The 8-bit name alone leads to the same file (ASCII paths here).
    EXPECT_EQ(FindDatabaseData(false, false, c.spelling.string(), u""), expected) << c.what;
  }
}

TEST_F(FindDatabaseDataTest, AHardLinkIsTheSameFile) {
  const fs::path hard = dir_.path() / "hard.kvt";
  // The hard link has its own path text but is the same file, so the match must go by the file's
  // identity and not by the spelling.
  fs::create_hard_link(upper_file_, hard);
  EXPECT_EQ(FindDatabaseData(false, false, {}, u16(hard)), upper_);
}

TEST_F(FindDatabaseDataTest, ADatabaseDataTakenOutOfTheListIsNotFound) {
  // Erasing index 3 destroys the wrapper that listed upper_; a.kvt, being a different file, still
  // finds lower_.
  entries_.erase(entries_.begin() + 3);  // upper_
  EXPECT_EQ(FindDatabaseData(false, false, {}, u16(upper_file_)), nullptr);
  EXPECT_EQ(FindDatabaseData(false, false, {}, u16(lower_file_)), lower_);
}

// ---------------------------------------------------------------------------
// Table data of a database

TEST(DatabaseDataTables, FindOrCreateMakesOneTableDataUnderThreads) {
  test::TestDatabaseData data;
  // The delay widens the window between the lookup and the insertion, so a find-or-create that was
  // not atomic would make a second table data.
  data.create_delay = std::chrono::milliseconds(3);
  constexpr int kThreads = 8;
  std::vector<TKVTTableData*> found(kThreads, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      test::TestCursor cursor;
      // Two tables, each asked for by four threads in varying letter case.
      cursor.FTableName = i % 2 == 0 ? (i % 4 == 0 ? u"Orders" : u"ORDERS") : u"items";
      // A spin barrier: no thread calls FindOrCreateTableData until all eight are ready, so the
      // calls overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      found[static_cast<std::size_t>(i)] = data.FindOrCreateTableData(cursor);
    });
  }
  for (auto& t : threads) t.join();
  // One creation per table name whatever its letter case; each even thread must get thread 0's
  // result and each odd thread thread 1's.
  EXPECT_EQ(data.creations.load(), 2);
  EXPECT_EQ(data.TableDataCount(), 2);
  for (int i = 2; i < kThreads; ++i) {
    EXPECT_EQ(found[static_cast<std::size_t>(i)], found[static_cast<std::size_t>(i % 2)]) << i;
  }
  EXPECT_NE(found[0], found[1]);
}

// The database data owns its table data: it hands one back when asked to
// remove it, frees one only when it says it is unused, and a table data
// freed after its database data is gone does not reach back into it.
TEST(DatabaseDataTables, TableDataLeaveTheListBeforeTheyAreFreed) {
  std::atomic<bool> freed{false};
  // Declared outside the inner scope so the table data it takes over is destroyed after its
  // database data.
  std::unique_ptr<TKVTTableData> taken;
  {
    test::TestDatabaseData data;
    auto owned = std::make_unique<test::TestTableData>(&data);
    test::TestTableData* table = owned.get();
    table->destroyed = &freed;
    EXPECT_EQ(data.AddTableData(std::move(owned)), table);
    EXPECT_EQ(data.AddTableData(nullptr), nullptr);
    EXPECT_EQ(data.TableDataCount(), 1);

    data.FreeTableDataIfUnused(table);  // still used
    EXPECT_FALSE(freed);
    EXPECT_EQ(data.TableDataCount(), 1);
    // Only once the table data says it is unused is it taken off the list and destroyed.
    table->unused = true;
    data.FreeTableDataIfUnused(table);
    EXPECT_TRUE(freed);
    EXPECT_EQ(data.TableDataCount(), 0);
    data.FreeTableDataIfUnused(table);  // no longer listed: not touched

    freed = false;
    owned = std::make_unique<test::TestTableData>(&data);
    table = owned.get();
    table->destroyed = &freed;
    data.AddTableData(std::move(owned));
    // RemoveTableData hands ownership back; the table data stays alive in taken.
    taken = data.RemoveTableData(table);
    EXPECT_EQ(taken.get(), table);
    EXPECT_EQ(data.TableDataCount(), 0);
    EXPECT_EQ(data.RemoveTableData(table), nullptr);
    data.FreeTableData(table);  // not listed: stays the caller's
    EXPECT_FALSE(freed);
  }
  // taken is reset only after data's scope has ended, so the destructor runs with the database
  // data already gone; the flag shows it did run.
  taken.reset();
  EXPECT_TRUE(freed);
}

TEST(DatabaseDataTables, QueriesOverTheOpenTables) {
  test::TestDatabaseData data;
  // Each table is created through FindOrCreateTableData, then given metadata state 3 and the
  // comment "about " plus its name.
  auto make = [&](const char16_t* name, std::uint32_t state) {
    test::TestCursor c;
    c.FTableName = name;
    TKVTTableData* t = data.FindOrCreateTableData(c);
    TKVTTableState s;
    s.TableState = state;
    s.TableMetaDataState = 3;
    t->SetTableStateRecord(s);
    t->FComment = std::u16string(u"about ") + name;
    return t;
  };
  // beta is created before Alpha, so the unsorted list keeps that order; sorted, Alpha comes first
  // whether names compare by case or not.
  make(u"beta", 11);
  make(u"Alpha", 22);

  TKVTWideStringList names;
  data.GetTablesList(nullptr, names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.GetStrings(0), u"beta");
  EXPECT_EQ(names.GetStrings(1), u"Alpha");

  const TKVTTableInfoArray unsorted = data.GetTablesInfo(false);
  const TKVTTableInfoArray sorted = data.GetTablesInfo(true);
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(unsorted[0].TableName, u"beta");
  EXPECT_EQ(sorted[0].TableName, u"Alpha");
  EXPECT_EQ(sorted[0].Comment, u"about Alpha");
  EXPECT_EQ(sorted[0].TableState.TableState, 22u);

  // The lookup by name ignores letter case; an empty or unknown name gives an all-zero state.
  EXPECT_EQ(data.GetTableState(u"BETA").TableState, 11u);
  EXPECT_EQ(data.GetTableState(u"BETA").TableMetaDataState, 3);
  for (const char16_t* none : {u"", u"gamma"}) {
    const TKVTTableState s = data.GetTableState(none);
    EXPECT_EQ(s.TableState, 0u);
    EXPECT_EQ(s.TableMetaDataState, 0);
    EXPECT_EQ(s.LastModificationDate, 0.0);
  }
  EXPECT_TRUE(data.TableExists(nullptr, u"ALPHA"));
  EXPECT_FALSE(data.TableExists(nullptr, u"gamma"));
  EXPECT_FALSE(data.TableExists(nullptr, u""));
  test::TestDatabaseData empty;
  EXPECT_TRUE(empty.GetTablesInfo(true).empty());

  // After all table data is freed, no name is found any more.
  data.FreeAllTableData();
  EXPECT_EQ(data.TableDataCount(), 0);
  EXPECT_FALSE(data.TableExists(nullptr, u"alpha"));
}

TEST(DatabaseDataTables, ObjectIdsComeFromTheSequenceAndStayInInt32) {
  test::TestDatabaseData data;
  EXPECT_EQ(data.GetNewObjectId(), 1);
  EXPECT_EQ(data.GetNewObjectId(), 2);
  // Raising the last id to max - 1 makes the next id INT32_MAX; the one after that would leave
  // int32, so GetNewObjectId raises ERangeError.
  data.RaiseLastObjectId(std::numeric_limits<std::int32_t>::max() - 1);
  EXPECT_EQ(data.GetNewObjectId(), std::numeric_limits<std::int32_t>::max());
  EXPECT_THROW(data.GetNewObjectId(), ERangeError);
}

TEST(DatabaseDataTables, ViewsAreNotSupportedByTheBase) {
  test::TestDatabaseData data;
  EXPECT_KVT_ERROR(data.DropView(nullptr, u"v", false), kErrDropViewNotSupported);
  EXPECT_EQ(data.FindView(nullptr, u"v"), nullptr);
}

// ---------------------------------------------------------------------------
// Stored functions

TEST(DatabaseDataStoredFunctions, EachOperationRaisesItsCodeWithoutACatalogue) {
  test::TestDatabaseData data;
  data.FDatabaseName = "db%s.kvt";  // a '%' in a value is shown as it is
  data.FDatabaseNameUnicode = u"/d/db.kvt";
  alignas(16) unsigned char dummy[64] = {};
  auto& lexer = *reinterpret_cast<TKVTLexer*>(dummy);
  auto& token = *reinterpret_cast<TToken*>(dummy);
  TKVTVariant value{bftUnknown};
  std::vector<std::u16string> names;
  TKVTWideStringList wide_names;
  // Never destroyed: the function class belongs to the SQL layer.
  static auto* parsed_holder = new TKVTStoredFunctionPtr(nullptr, nullptr);
  auto& parsed = *parsed_holder;
  // Starts non-empty so the final check shows ParseStoredFunction emptied it even though it
  // raised.
  std::u16string script = u"left over";

  struct Case {
    std::int32_t code;
    std::function<void()> call;
  };
  // Each operation raises its own code; CreateStoredFunction raises kErrNoSFMCreate when given a
  // script and kErrNoSFMCreateObject when given a function object, and the two GetStoredFunctions
  // overloads raise different codes.
  const Case cases[] = {
      {kErrNoSFMCreate, [&] { data.CreateStoredFunction(nullptr, u"create function f"); }},
      {kErrNoSFMCreateObject, [&] { data.CreateStoredFunction(test::no_function(), u"f"); }},
      {kErrNoSFMParse, [&] { data.ParseStoredFunction(nullptr, lexer, token, parsed, script); }},
      {kErrNoSFMDrop, [&] { data.DropStoredFunction(nullptr, u"f"); }},
      {kErrNoSFMAlter, [&] { data.AlterStoredFunction(nullptr, u"f", u"g"); }},
      {kErrNoSFMRename, [&] { data.AlterStoredFunctionRename(nullptr, u"f", u"g"); }},
      {kErrNoSFMExecute, [&] { data.ExecuteStoredFunction(nullptr, u"f", nullptr, value); }},
      {kErrNoSFMFind, [&] { data.FindStoredFunction(u"f"); }},
      {kErrNoSFMGetByName, [&] { data.GetStoredFunctionByName(u"f", nullptr); }},
      {kErrNoSFMList, [&] { data.GetStoredFunctions(names, nullptr, true); }},
      {kErrNoSFMListWide, [&] { data.GetStoredFunctions(wide_names, nullptr, true); }},
      {kErrNoSFMExport, [&] { data.ExportStoredFunctionsToSQL(); }},
  };
  // A call that returns instead of raising is recorded as a failure; every message must carry the
  // class, both names and the in-memory flag.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.code << " not raised";
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_NE(std::string(e.what()).find("ClassName = TKVTDatabaseData, DatabaseName = "
                                           "'db%s.kvt', DatabaseNameUnicode = '/d/db.kvt', "
                                           "InMemory = False"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_TRUE(script.empty());  // cleared before the check
  std::unique_ptr<TKVTExpressions> params;
  // Without a catalogue this call raises nothing and gives back null.
  EXPECT_EQ(data.ParseStoredFunctionParams(nullptr, lexer, nullptr, token, params), nullptr);
}

TEST(DatabaseDataStoredFunctions, ForwardsToTheCatalogue) {
  test::TestDatabaseData data;
  auto owned = std::make_unique<test::FakeStoredFunctionCatalogue>();
  // The reference lets the test inspect the catalogue's functions and lock counts after ownership
  // moves into data.
  test::FakeStoredFunctionCatalogue& catalogue = *owned;
  data.FStoredFunctionsManager = std::move(owned);

  data.CreateStoredFunction(test::no_function(), u"f: body");
  data.AlterStoredFunction(nullptr, u"f", u"f: new body");
  EXPECT_EQ(data.FindStoredFunction(u"f"), u"f: new body");
  // After the rename only g is listed, and the export still shows the script text it stored, each
  // followed by ';'.
  data.AlterStoredFunctionRename(nullptr, u"f", u"g");
  std::vector<std::u16string> names, scripts;
  data.GetStoredFunctions(names, &scripts, true);
  EXPECT_EQ(names, std::vector<std::u16string>{u"g"});
  EXPECT_EQ(data.ExportStoredFunctionsToSQL(), u"f: new body;");
  data.DropStoredFunction(nullptr, u"g");
  EXPECT_TRUE(catalogue.functions.empty());
  // The catalogue's own errors pass through.
  EXPECT_KVT_ERROR(data.DropStoredFunction(nullptr, u"g"), test::FakeStoredFunctionCatalogue::kFakeError);
  // Creating from a script parses it first, then hands it over under the
  // write lock.
  const int locks = catalogue.locks;
  data.CreateStoredFunction(nullptr, u"h: from text");
  EXPECT_EQ(data.FindStoredFunction(u"h"), u"h: from text");
  EXPECT_EQ(catalogue.locks, locks + 1);
  EXPECT_EQ(catalogue.unlocks, catalogue.locks);
}

}  // namespace
}  // namespace KVTDatabaseData_test
}  // namespace kvt
