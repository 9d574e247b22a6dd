// Two threads, each with a session of its own, open and close database
// components of one disk file and list its tables, and open and close an
// in-memory database by name through their sessions, many times over. Run
// under ThreadSanitizer: the shared session lock, the current component
// manager, the database-data list and the reference counts must be free of
// races, and every round must see the table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/tests/component_test_util.h"

namespace kvt {
namespace components_threads_test {
namespace {

TEST(ComponentsThreads, SessionsOfTwoThreadsOpenAndCloseOneFile) {
  KVTMainScope main;
  test::TempFolder dir("thr");
  const std::string file = dir.path("shared.kvt");
  {
    TKVTDatabase maker(nullptr);
    maker.SetDatabaseName("Maker");
    maker.SetDatabaseFileNameAnsi(file);
    maker.CreateDatabase();
    maker.Open();
    test::create_rows(maker, u"T", test::sample_rows());
    maker.Close();
  }
  TKVTSession& s1 = SessionList().OpenSession("One");
  TKVTSession& s2 = SessionList().OpenSession("Two");
  std::atomic<int> failures{0};
  auto work = [&](TKVTSession& s) {
    try {
      for (int round = 0; round < 20; ++round) {
        TKVTDatabase d(&s);
        d.SetDatabaseName("Db");
        d.SetDatabaseFileNameAnsi(file);
        d.SetExclusive(false);
        d.Open();
        std::vector<std::u16string> names;
        d.GetTablesList(&names);
        if (names != std::vector<std::u16string>{u"T"}) ++failures;
        d.Close();
        TKVTDatabase* named = s.OpenDatabase("Db2", true, false);
        if (named != nullptr) s.CloseDatabase(named);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      ++failures;
    }
  };
  std::thread a(work, std::ref(s1));
  std::thread b(work, std::ref(s2));
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace components_threads_test
}  // namespace kvt
