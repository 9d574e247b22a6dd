// Stored functions shared between threads: two first uses of one function
// at once store one parsed object; calls running while another thread
// alters or drops the function finish with a result of the old or the new
// definition, and every object let go is freed once its last call ends
// (AddressSanitizer reports a leak or a use after free otherwise;
// ThreadSanitizer a race). Threads start together on a latch; nothing
// waits on the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/sql/KVTStoredFunctionCatalogue.h"
#include "engine/sql/KVTStoredFunctions.h"
#include "engine/sql/sql_node_factory.h"
#include "engine/tables/KVTDatabaseData.h"

namespace kvt {
namespace stored_function_threads_test {
namespace {

constexpr char16_t kAddOne[] = u"CREATE FUNCTION F(a: INTEGER): INTEGER; BEGIN RESULT := a + 1; END;";
constexpr char16_t kAddTwo[] = u"CREATE FUNCTION F(a: INTEGER): INTEGER; BEGIN RESULT := a + 2; END;";

template <typename Fn>
void under_write_lock(TKVTStoredFunctionManager& c, Fn&& f) {
  c.Lock(true);
  try {
    f();
  } catch (...) {
    c.Unlock(true);
    throw;
  }
  c.Unlock(true);
}

void create(TKVTSQLStoredFunctionManager& c, std::u16string_view text) {
  TKVTStoredFunctionPtr f = c.ParseDefinitionText(nullptr, text, kErrCreateParse);
  under_write_lock(c, [&] { c.InternalCreateStoredFunction(std::move(f), text); });
}

std::int32_t call(TKVTSQLStoredFunctionManager& c, std::int32_t a) {
  TKVTSQLParams args;
  args.AddCreated()->SetAsInteger(a);
  TKVTVariant r;
  if (!c.ExecuteStoredFunction(nullptr, u"f", r, &args)) return -1;
  return r.AsInteger();
}

TEST(StoredFunctionThreads, TwoFirstUsesStoreOneObject) {
  sql::RegisterSqlNodeFactory();
  for (int round = 0; round < 20; ++round) {
    TKVTSQLStoredFunctionManager source(nullptr);
    create(source, kAddOne);
    TKVTMemoryStream block;
    source.Save(block, false);
    TKVTSQLStoredFunctionManager c(nullptr);
    block.SetPosition(0);
    c.Load(block, false);
    ASSERT_FALSE(c.IsParsed(0));
    std::latch start(2);
    TKVTStoredFunction* seen[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        seen[t] = c.GetStoredFunctionByName(u"F", nullptr);
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(call(c, 1), 2);
  }
}

TEST(StoredFunctionThreads, CallsRunWhileAnotherThreadAltersAndDrops) {
  sql::RegisterSqlNodeFactory();
  TKVTSQLStoredFunctionManager c(nullptr);
  create(c, kAddOne);
  constexpr int kRounds = 200;
  std::latch start(2);
  std::atomic<int> bad{0};
  std::thread caller([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      try {
        const std::int32_t r = call(c, 10);
        if (r != 11 && r != 12 && r != -1) ++bad;
      } catch (const EKVTException&) {
        ++bad;
      }
    }
  });
  std::thread changer([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      const char16_t* text = i % 2 ? kAddOne : kAddTwo;
      if (i % 10 == 9) {
        under_write_lock(c, [&] { c.InternalDropStoredFunction(u"F"); });
        create(c, text);
      } else {
        TKVTStoredFunctionPtr f = c.ParseDefinitionText(nullptr, text, kErrAlterParse);
        under_write_lock(c, [&] { c.InternalAlterStoredFunction(std::move(f), u"F", text); });
      }
    }
  });
  caller.join();
  changer.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(call(c, 0), 1);
}

}  // namespace
}  // namespace stored_function_threads_test
}  // namespace kvt
