// Two sessions on one disk table from two real threads: each thread inserts
// rows through its own session's cursor, updates some of them and reads the
// table between writes, while the other does the same; in a second run each
// thread writes its rows in transactions of ten (a transaction the other
// session keeps from its table or its commit is rolled back and done again). Small enough for the
// ThreadSanitizer build (label "tsan"): a data race between the sessions'
// shared table data, caches or lock manager shows there; the rows each
// thread wrote must all be there afterwards, each with its last value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/disk_database_folder.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;

class TablesThreadsStress : public ::testing::Test {
 protected:
  std::unique_ptr<TKVTLocalSession> session() { return folder_.session(); }
  static std::unique_ptr<TKVTLocalCursor> cursor(TKVTLocalSession& s) {
    return std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(s.CreateCursor(u"T", false).release()));
  }
  static void set(TKVTLocalCursor& c, std::int32_t field, std::int64_t n) {
    TKVTVariant v;
    v.SetAsInt64(n);
    c.SetFieldValue(v, field, false);
  }
  static std::int64_t get(TKVTLocalCursor& c, std::int32_t field) {
    TKVTVariant v;
    c.GetFieldValue(v, field, false, true);
    return v.AsInt64();
  }

  // A new database with table T: K (indexed) and V, integers.
  void create_database() {
    session()->CreateDatabase();
    auto s = session();
    s->SetConnected(true);
    auto c = cursor(*s);
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    for (const char16_t* name : {u"K", u"V"}) {
      TKVTFieldDef* d = f.AddCreated();
      d->SetName(name);
      d->SetFieldDefDataType(aftInteger, 0);
    }
    TKVTIndexDef* i = ix.AddCreated();
    i->SetName(u"IX_K");
    i->SetColumnCount(1);
    i->GetIndexColumn(0).SetFieldName(u"K");
    c->CreateTable(f, ix, cons);
  }

  // Every row of T as (K, V), read through a new session.
  std::multimap<std::int64_t, std::int64_t> rows() {
    auto s = session();
    s->SetConnected(true);
    auto c = cursor(*s);
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    std::vector<std::byte> buf(static_cast<std::size_t>(c->FRecordBufferSize));
    c->FCurrentRecordBuffer = buf.data();
    std::multimap<std::int64_t, std::int64_t> out;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) out.emplace(get(*c, 0), get(*c, 1));
    return out;
  }

  test::DiskDatabaseFolder folder_{"stress", "stress.db"};
  const fs::path& dir_ = folder_.dir();
  const std::string& file_ = folder_.file();
};

TEST_F(TablesThreadsStress, TwoSessionsInsertUpdateAndReadOneTable) {
  create_database();

  constexpr int kRows = 60;
  std::atomic<int> failures{0};
  auto worker = [&](int t) {
    try {
      auto s = session();
      s->SetConnected(true);
      auto c = cursor(*s);
      c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      std::vector<std::byte> buf(static_cast<std::size_t>(c->FRecordBufferSize));
      c->FCurrentRecordBuffer = buf.data();
      // A write that waits for the other session's lock longer than the
      // lock time-out fails with the post error and no engine exception;
      // like a client, the thread tries it again (bounded), so every row
      // ends up written.
      auto post = [&](bool insert) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
          c->InternalPost(insert);
          if (c->FErrorCode == 0) return;
          if (c->FErrorMessage.find(u"\r\n") != std::u16string::npos) break;  // an exception
          std::this_thread::yield();
        }
        failures++;
        ADD_FAILURE() << "thread " << t << ": " << c->FErrorCode << " "
                      << utf16_to_utf8(c->FErrorMessage);
      };
      for (int i = 0; i < kRows; ++i) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        set(*c, 0, t * 1000 + i);
        set(*c, 1, i);
        post(true);
        if (i % 10 == 9) {
          // Read the whole table, then bump V of this thread's newest row.
          c->InternalFirst();
          while (c->GetRecordBuffer(grmNext) == grrOK) {
            const std::int64_t key = get(*c, 0);
            if (key / 1000 == t && key % 1000 == i) {
              // The dataset hands the record as it was in the edit buffer.
              std::vector<std::byte> old(buf);
              c->FEditRecordBuffer = old.data();
              c->InternalEdit();
              set(*c, 1, get(*c, 1) + 100);
              post(false);
            }
          }
        }
      }
    } catch (const std::exception& e) {
      failures++;
      ADD_FAILURE() << "thread " << t << ": " << e.what();
    } catch (...) {
      failures++;
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);

  const std::multimap<std::int64_t, std::int64_t> seen = rows();
  ASSERT_EQ(seen.size(), 2u * kRows);
  for (int t = 1; t <= 2; ++t) {
    for (int i = 0; i < kRows; ++i) {
      const auto row = seen.find(t * 1000 + i);
      ASSERT_NE(row, seen.end()) << "row " << t * 1000 + i;
      EXPECT_EQ(row->second, i % 10 == 9 ? i + 100 : i) << "row " << t * 1000 + i;
    }
  }
}

TEST_F(TablesThreadsStress, TwoSessionsWriteOneTableInTransactions) {
  create_database();
  constexpr int kBatches = 5, kBatch = 10;
  std::atomic<int> failures{0};
  auto worker = [&](int t) {
    try {
      auto s = session();
      s->FLockParams = TKVTLockParams{20, 1};
      s->SetConnected(true);
      auto c = cursor(*s);
      c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      std::vector<std::byte> buf(static_cast<std::size_t>(c->FRecordBufferSize));
      c->FCurrentRecordBuffer = buf.data();
      for (int b = 0; b < kBatches; ++b) {
        bool done = false;
        for (int attempt = 0; attempt < 500 && !done; ++attempt) {
          s->StartTransaction();
          bool ok = true;
          for (int i = 0; i < kBatch && ok; ++i) {
            c->InternalInitRecord(c->FCurrentRecordBuffer, true);
            set(*c, 0, t * 1000 + b * kBatch + i);
            set(*c, 1, 0);
            c->InternalPost(true);
            ok = c->FErrorCode == 0;
          }
          if (ok) {
            try {
              s->Commit(false);
              done = true;
              break;
            } catch (const EKVTException&) {
              // Refused at commit: rolled back, done again below.
            }
          }
          s->Rollback();
          std::this_thread::yield();
        }
        if (!done) {
          failures++;
          ADD_FAILURE() << "thread " << t << ": batch " << b << " never committed";
        }
        // A read outside a transaction between batches.
        c->InternalFirst();
        while (c->GetRecordBuffer(grmNext) == grrOK) {
        }
      }
    } catch (const std::exception& e) {
      failures++;
      ADD_FAILURE() << "thread " << t << ": " << e.what();
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);

  const std::multimap<std::int64_t, std::int64_t> seen = rows();
  ASSERT_EQ(seen.size(), 2u * kBatches * kBatch);
  for (int t = 1; t <= 2; ++t) {
    for (int k = 0; k < kBatches * kBatch; ++k) EXPECT_EQ(seen.count(t * 1000 + k), 1u) << k;
  }
}

}  // namespace
}  // namespace kvt
