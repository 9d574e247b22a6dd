// The local session over test database data: sharing a disk database and
// freeing it with the last session; a session attached by a query (not
// connected) that keeps its database data alive and can still connect;
// queries that attach only for the call and leave the list as they found
// it; creating a database; a refused connect; transaction and
// stored-function errors of a detached session; memory and temporary
// databases.
#include "engine/expressions/KVTExpressions.h"
#include "engine/tables/KVTLocalSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/tests/fake_stored_function_catalogue.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "platform/core/utf.h"

namespace kvt {
namespace KVTLocalSession_test {
namespace {

namespace fs = std::filesystem;

// A local session whose new database data are test doubles: a disk one is
// freed when unused, a memory one stays listed.
class TestLocalSession final : public TKVTLocalSession {
 public:
  // Each call counts itself in `made` and returns a double that carries the session's flags. A
  // disk double is freed once unused, while a memory double stays listed. Every double is marked
  // encrypted, which the transient-attach test reads back.
  std::unique_ptr<TKVTDatabaseData> NewDatabaseData() override {
    ++made;
    auto d = std::make_unique<test::TestDatabaseData>();
    d->FInMemory = FInMemory;
    d->free_when_unused = !FInMemory;
    d->destroyed = destroyed;
    d->refuse_connect = refuse_connect;
    d->refuse_create = refuse_create;
    d->encrypted = true;
    return d;
  }
  // Counts the database data this session created; summed across sessions it shows sharing, e.g.
  // two sessions on one file give 1.
  int made = 0;
  bool refuse_connect = false, refuse_create = false;
  // Null until `on_file` points it at the fixture's flag; each double gets the pointer, and the
  // tests expect the flag to turn true when that double is freed.
  std::atomic<bool>* destroyed = nullptr;
};

class LocalSessionTest : public ::testing::Test {
 protected:
  // The directory name carries the process id, so separate processes do not share files. The
  // one-byte file makes the database exist on disk. `listed_before_` keeps the global list's
  // starting count, since that list outlives single tests.
  LocalSessionTest() {
    dir_ = fs::temp_directory_path() / ("kvt_session_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / "db.kvt";
    std::ofstream(file_) << "x";
    listed_before_ = DatabaseDataList().Count();
  }
  // The `error_code` overload keeps a failed removal from throwing out of the destructor.
  ~LocalSessionTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Narrow and UTF-16 names name the same file, so every session set up here finds the same listed
  // database data.
  void on_file(TestLocalSession& s) {
    s.FDatabaseFileName = file_.string();
    s.FDatabaseFileNameUnicode = plat::utf8_to_utf16(file_.string());
    s.destroyed = &destroyed_;
  }

  fs::path dir_, file_;
  std::int32_t listed_before_ = 0;
  std::atomic<bool> destroyed_{false};
};

TEST_F(LocalSessionTest, SessionsShareADiskDatabaseUntilTheLastLeaves) {
  TestLocalSession s1, s2;
  on_file(s1);
  on_file(s2);
  s1.SetConnected(true);
  s2.SetConnected(true);
  s2.SetConnected(true);  // already connected: nothing happens
  ASSERT_NE(s1.DatabaseData(), nullptr);
  EXPECT_EQ(s1.DatabaseData(), s2.DatabaseData());
  // The second session finds the listed data instead of making its own, so only one was made.
  EXPECT_EQ(s1.made + s2.made, 1);
  EXPECT_EQ(s1.FSessionID, 1);
  EXPECT_EQ(s2.FSessionID, 2);
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_ + 1);
  // The first session leaving only lowers the sessions count; the data survives because s2 still
  // holds it.
  s1.SetConnected(false);
  EXPECT_FALSE(destroyed_);
  EXPECT_EQ(s2.DatabaseData()->GetSessionsCount(), 1);
  // The last session leaving frees the data and removes it from the list.
  s2.SetConnected(false);
  EXPECT_TRUE(destroyed_);
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_);
}

TEST_F(LocalSessionTest, AQueryAttachmentKeepsTheDatabaseDataAndCanStillConnect) {
  TestLocalSession query, other;
  on_file(query);
  on_file(other);
  // A query on an unconnected session attaches it: `GetConnected` reports true while
  // `SessionConnected` stays false, and the data counts one attachment and no session.
  EXPECT_EQ(query.GetFormatVersion(), 0.0);
  EXPECT_TRUE(query.GetConnected());
  EXPECT_FALSE(query.SessionConnected());
  TKVTDatabaseData* data = query.DatabaseData();
  EXPECT_EQ(data->GetAttachmentsCount(), 1);

  // The last connected session leaves: the attached one still holds it.
  other.SetConnected(true);
  EXPECT_EQ(other.DatabaseData(), data);
  other.SetConnected(false);
  EXPECT_FALSE(destroyed_);
  EXPECT_EQ(query.TableExists(u"t"), false);  // still usable

  // Connecting an attached session registers it and gives it an id.
  query.SetConnected(true);
  EXPECT_TRUE(query.SessionConnected());
  // Connecting turns the attachment into a session, so the counts move from one attachment to one
  // session.
  EXPECT_EQ(query.FSessionID, 1);
  EXPECT_EQ(data->GetSessionsCount(), 1);
  EXPECT_EQ(data->GetAttachmentsCount(), 0);
  query.SetConnected(false);
  EXPECT_TRUE(destroyed_);

  // An attachment alone is released by a disconnect too.
  destroyed_ = false;
  TestLocalSession lone;
  on_file(lone);
  // This query alone attaches `lone`, and the disconnect on the next line frees what it attached.
  EXPECT_EQ(lone.GetTotalPageCount(), 0);
  lone.SetConnected(false);
  EXPECT_TRUE(destroyed_);
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_);
}

TEST_F(LocalSessionTest, ATransientAttachLeavesTheListAsItFoundIt) {
  TestLocalSession probe;
  on_file(probe);
  EXPECT_TRUE(probe.IsDatabaseEncrypted());  // a database data made for the call
  // The call made one database data and freed it before returning, leaving the session detached
  // and the list at its starting count.
  EXPECT_EQ(probe.made, 1);
  EXPECT_TRUE(destroyed_);
  EXPECT_FALSE(probe.GetConnected());
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_);

  // With the database open elsewhere, the call uses that one.
  destroyed_ = false;
  TestLocalSession holder;
  on_file(holder);
  holder.SetConnected(true);
  // A snapshot of `made`, so the test can show the next two calls reuse the holder's data rather
  // than create their own.
  const int made = probe.made;
  EXPECT_TRUE(probe.IsCryptoParamsValid());
  probe.RemoveDatabaseFromExe();
  EXPECT_EQ(probe.made, made);
  EXPECT_FALSE(destroyed_);
  // The probe's calls never registered it as a session, so the holder is still the only one.
  EXPECT_EQ(holder.DatabaseData()->GetSessionsCount(), 1);
  EXPECT_FALSE(probe.GetConnected());
  holder.SetConnected(false);
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_);
}

TEST_F(LocalSessionTest, CreateDatabaseReleasesWhatItMade) {
  TestLocalSession creator, holder;
  on_file(creator);
  // Creating makes a database data for the call and frees it, so the creator ends disconnected.
  creator.CreateDatabase();
  EXPECT_FALSE(creator.GetConnected());
  EXPECT_TRUE(destroyed_);
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_);

  destroyed_ = false;
  // The double then refuses creation with 99101; the data made for the attempt is still freed and
  // delisted.
  creator.refuse_create = true;
  EXPECT_KVT_ERROR(creator.CreateDatabase(), 99101);
  EXPECT_TRUE(destroyed_);
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_);

  on_file(holder);
  holder.SetConnected(true);
  // With another session holding the same file, creation is refused with
  // `kErrDatabaseAlreadyOpen`.
  EXPECT_KVT_ERROR(creator.CreateDatabase(), kErrDatabaseAlreadyOpen);
  holder.SetConnected(false);
}

TEST_F(LocalSessionTest, ARefusedConnectLeavesTheSessionDetached) {
  TestLocalSession s;
  on_file(s);
  s.refuse_connect = true;
  // The double refuses the connect with 99100; the data made for the attempt is freed, and the
  // session stays detached.
  EXPECT_KVT_ERROR(s.SetConnected(true), 99100);
  EXPECT_FALSE(s.GetConnected());
  EXPECT_TRUE(destroyed_);
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_);
}

TEST_F(LocalSessionTest, DetachedSessionAnswersAndErrors) {
  TestLocalSession s;
  on_file(s);
  // The queries up to the export answer with empty or zero values on a detached session; none of
  // them attaches it, because the list count is unchanged at the end.
  EXPECT_TRUE(s.GetTablesInfo(true).empty());
  EXPECT_EQ(s.GetTableState(u"t").TableState, 0u);
  EXPECT_TRUE(s.GetTableComment(u"t").empty());
  EXPECT_EQ(s.FindView(u"v"), nullptr);
  TKVTWideStringList names;
  names.Add(u"kept");
  // The caller's list keeps its entry, so the count stays 1.
  s.GetTablesList(names);
  EXPECT_EQ(names.Count(), 1);
  EXPECT_TRUE(s.GetDatabaseExists());
  EXPECT_EQ(s.ExportDatabaseToSQL(true, true, true, true, true, true, true, true, true, true),
            u"");

  alignas(16) unsigned char dummy[64] = {};
  auto& lexer = *reinterpret_cast<TKVTLexer*>(dummy);
  auto& token = *reinterpret_cast<TToken*>(dummy);
  static auto* parsed = new TKVTStoredFunctionPtr(nullptr, nullptr);
  std::unique_ptr<TKVTExpressions> params;
  TKVTVariant value{bftUnknown};
  std::vector<std::u16string> list;
  std::u16string sql, script = u"x";
  struct Case {
    std::int32_t code;
    std::function<void()> call;
  };
  const Case cases[] = {
      {kErrSessionFlushDetached, [&] { s.FlushFileBuffers(); }},
      {kErrSessionSetCommentDetached, [&] { s.SetTableComment(u"t", u"c"); }},
      {kErrSessionCreateViewDetached,
       [&] { s.CreateView(u"v", u"select 1", nullptr, false, u""); }},
      {kErrSessionDropViewDetached, [&] { s.DropView(u"v", false); }},
      {kErrStartTransactionDetached, [&] { s.StartTransaction(); }},
      {kErrCommitDetached, [&] { s.Commit(false); }},
      {kErrRollbackDetached, [&] { s.Rollback(); }},
      {kErrCreateStoredFunctionDetached, [&] { s.CreateStoredFunction(u"f"); }},
      {kErrParseStoredFunctionDetached,
       [&] { s.ParseStoredFunction(lexer, token, *parsed, script); }},
      {kErrDropStoredFunctionDetached, [&] { s.DropStoredFunction(u"f"); }},
      {kErrAlterStoredFunctionDetached, [&] { s.AlterStoredFunction(u"f", u"g"); }},
      {kErrRenameStoredFunctionDetached, [&] { s.AlterStoredFunctionRename(u"f", u"g"); }},
      {kErrExecuteStoredFunctionDetached, [&] { s.ExecuteStoredFunction(u"f", value, nullptr); }},
      {kErrFindStoredFunctionDetached, [&] { s.FindStoredFunction(u"f"); }},
      {kErrGetStoredFunctionDetached, [&] { s.GetStoredFunctionByName(u"f"); }},
      {kErrParseStoredFunctionParamsDetached,
       [&] { s.ParseStoredFunctionParams(lexer, nullptr, token, params); }},
      {kErrGetStoredFunctionsDetached, [&] { s.GetStoredFunctions(list, nullptr, false); }},
      {kErrExportStoredFunctionsDetached, [&] { s.ExportStoredFunctionsToSQL(sql); }},
  };
  // Each call must raise its own detached error code.
  for (const Case& c : cases) EXPECT_KVT_ERROR(c.call(), c.code);
  // `script` goes only to `ParseStoredFunction`, so that call emptied it even though it raised.
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(DatabaseDataList().Count(), listed_before_);
}

TEST_F(LocalSessionTest, TransactionChecks) {
  // The temporary database, listed as the engine's start-up lists it.
  auto temp_data = std::make_unique<test::TestDatabaseData>();
  temp_data->FDatabaseName = "TEMP";
  temp_data->FTemporary = true;
  test::ListedDatabaseData temp(std::move(temp_data));
  TestLocalSession t;
  t.FTemporary = true;
  t.SetConnected(true);
  EXPECT_EQ(t.DatabaseData(), temp.get());
  EXPECT_EQ(t.made, 0);
  EXPECT_KVT_ERROR(t.StartTransaction(), kErrTransactionNotOnDisk);
  t.SetConnected(false);
  EXPECT_EQ(temp->GetSessionsCount(), 0);  // the temporary database stays

  TestLocalSession d;
  on_file(d);
  d.SetConnected(true);
  // The commit error's message must contain the database file path.
  try {
    d.Commit(false);
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrCommitNoTransaction);
    EXPECT_NE(std::string(e.what()).find(file_.string()), std::string::npos) << e.what();
  }
  EXPECT_KVT_ERROR(d.Rollback(), kErrRollbackNoTransaction);
  // Neither failed call left the session in a transaction.
  EXPECT_FALSE(d.GetInTransaction());
}

TEST_F(LocalSessionTest, MemoryDatabasesStayListedAfterTheirSessions) {
  TestLocalSession m;
  m.FInMemory = true;
  m.FDatabaseName = "Mem1";
  m.FDatabaseFileName = "Mem1";
  // A memory database does not exist until a session first connects to it.
  EXPECT_FALSE(m.GetDatabaseExists());
  m.SetConnected(true);
  TKVTDatabaseData* data = m.DatabaseData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->FDatabaseName, "Mem1");
  m.SetConnected(false);
  // The data stays listed after its last session leaves, and the uppercase name "MEM1" still finds
  // "Mem1".
  EXPECT_EQ(FindDatabaseData(true, false, "MEM1", u""), data);
  EXPECT_TRUE(m.GetDatabaseExists());

  // Attached sessions reach the catalogue; functions are appended after a
  // line break.
  data->FStoredFunctionsManager = std::make_unique<test::FakeStoredFunctionCatalogue>();
  m.SetConnected(true);
  data->CreateStoredFunction(test::no_function(), u"f: body");
  std::u16string sql = u"-- head";
  m.ExportStoredFunctionsToSQL(sql);
  // The export added "\r\n" after the existing text, then the function body and ";".
  EXPECT_EQ(sql, u"-- head\r\nf: body;");
  m.SetConnected(false);
  DatabaseDataList().Remove(data).reset();  // what deleting the memory database does
  // Once removed from the list, the memory database is no longer found.
  EXPECT_EQ(FindDatabaseData(true, false, "Mem1", u""), nullptr);
}

}  // namespace
}  // namespace KVTLocalSession_test
}  // namespace kvt
