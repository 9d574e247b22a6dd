#pragma once
// Shared by the SQL tests: a fixture whose in-memory database "D" of
// session "Work" is created and open, beside a temporary folder of its own
// (named by the test's tag); the tests add their tables to it.
// Ownership: the session owns the database; the fixture borrows both.
// Thread safety: the test's thread.
#include <string>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/tests/component_test_util.h"

namespace kvt::test {

class MemoryDatabaseTest : public ComponentTest {
 protected:
  explicit MemoryDatabaseTest(const std::string& Tag)
      : dir_(Tag), db_(create_open_database(session_, dir_, true)) {}

  TempFolder dir_;
  TKVTSession& session_ = SessionList().OpenSession("Work");
  TKVTDatabase* db_;  // owned by session_
};

}  // namespace kvt::test
