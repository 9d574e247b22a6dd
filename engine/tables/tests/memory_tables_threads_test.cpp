// An in-memory table shared by the sessions of two real threads (memory
// sessions of two threads have two session ids): while one thread changes
// the table's comment again and again, the other opens and closes cursors
// on the table (each takes the comment with it), lists the tables and reads
// the comment; and a drop from one thread while the other thread's cursor
// has the table open is refused and leaves the table, then goes through
// once that cursor has closed; and object ids are handed out while the
// other thread saves and loads the database, whose table streams record the
// last id and raise it on load; and a writer inserts rows against two
// threads scanning the table. Small enough for the ThreadSanitizer build
// (label "tsan"): a race on the comment, in the drop, on the object-id
// sequence or between the read locks and the writer's shows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTMemoryTableData.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace memory_tables_threads_test {
namespace {

const std::u16string kComments[] = {u"created", u"first", u"second", u"third"};

using test::memory_session;

// Takes the in-memory database Name out of the process-wide list and frees
// it, so that the next test of this binary finds no trace of it.
void forget_database(const char* Name) {
  DatabaseDataList().Remove(FindDatabaseData(true, false, Name, u"")).reset();
}

// A cursor on T of an in-memory table (as the dataset sets it up).
std::unique_ptr<TKVTLocalCursor> cursor(TKVTLocalSession& s) {
  auto c = test::local_cursor(s, u"T");
  c->FInMemory = true;
  return c;
}

// Table T (one Int32 field) with the comment "created".
void create_table(TKVTLocalSession& s) {
  TKVTFieldDefs f;
  test::add_field(f, u"A", aftInteger);
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  auto c = cursor(s);
  c->FComment = kComments[0];
  c->CreateTable(f, ix, cons);
}

TEST(MemoryTablesThreads, CommentChangesWhileAnotherThreadOpensAndListsTheTable) {
  constexpr int kRounds = 150;
  {
    auto owner = memory_session("MemThreadsComment");
    create_table(*owner);
    std::thread writer([] {
      auto s = memory_session("MemThreadsComment");
      for (int i = 0; i < kRounds; ++i) s->SetTableComment(u"t", kComments[1 + i % 3]);
    });
    std::set<std::u16string> seen;
    std::thread reader([&seen] {
      auto s = memory_session("MemThreadsComment");
      for (int i = 0; i < kRounds; ++i) {
        auto c = cursor(*s);
        c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        seen.insert(c->FComment);
        c->CloseTable();
        const TKVTTableInfoArray info = s->GetTablesInfo(false);
        ASSERT_EQ(info.size(), 1u);
        seen.insert(info[0].Comment);
        seen.insert(s->GetTableComment(u"T"));
      }
    });
    writer.join();
    reader.join();
    // Only whole comments were ever seen.
    for (const std::u16string& c : seen) {
      EXPECT_NE(std::find(std::begin(kComments), std::end(kComments), c), std::end(kComments));
    }
    EXPECT_EQ(owner->GetTableComment(u"T"), kComments[1 + (kRounds - 1) % 3]);
  }
  forget_database("MEMTHREADSCOMMENT");
}

TEST(MemoryTablesThreads, DropIsRefusedWhileAnotherThreadHasTheTableOpen) {
  {
    auto s = memory_session("MemThreadsDrop");
    create_table(*s);
    std::promise<void> opened, tried;
    std::thread holder([opened_by = &opened, tried_done = tried.get_future()]() mutable {
      auto h = memory_session("MemThreadsDrop");
      auto c = cursor(*h);
      c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      opened_by->set_value();
      tried_done.wait();
      c->CloseTable();
    });
    opened.get_future().wait();
    EXPECT_KVT_ERROR(cursor(*s)->DeleteTable(false), kErrMemoryDropNotExclusive);
    EXPECT_TRUE(s->TableExists(u"T"));
    EXPECT_EQ(s->GetTableComment(u"T"), kComments[0]);
    tried.set_value();
    holder.join();
    cursor(*s)->DeleteTable(false);
    EXPECT_FALSE(s->TableExists(u"T"));
  }
  forget_database("MEMTHREADSDROP");
}

TEST(MemoryTablesThreads, ObjectIdsStayIncreasingWhileAnotherThreadSavesAndLoads) {
  constexpr int kRounds = 60;
  {
    auto owner = memory_session("MemThreadsIds");
    create_table(*owner);
    TKVTDatabaseData& data = *owner->DatabaseData();
    // Ids taken as creating fields and indexes takes them.
    std::vector<std::int32_t> ids;
    std::thread taker([&data, &ids] {
      for (int i = 0; i < kRounds; ++i) ids.push_back(data.GetNewObjectId());
    });
    std::thread saver([] {
      auto s = memory_session("MemThreadsIds");
      for (int i = 0; i < kRounds / 4; ++i) {
        TKVTMemoryStream stream;
        s->SaveDatabaseToStream(stream, acaNone, 0, 1048576);
        stream.SetPosition(0);
        s->LoadDatabaseFromStream(stream);  // replaces T with its copy
        ASSERT_TRUE(s->TableExists(u"T"));
      }
    });
    taker.join();
    saver.join();
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRounds));
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
    EXPECT_GT(data.GetNewObjectId(), ids.back());
  }
  forget_database("MEMTHREADSIDS");
}

// How often one step may be refused its table lock (the other thread held
// the table through a whole lock wait) before the test gives up; only the
// number of tries is bounded, never the time they take.
constexpr int kMaxLockTries = 10000;

// A writer inserting rows (K, 7K) outside a transaction, each post taking
// RW, against two threads scanning the table over and over, whose read
// locks go the lock manager's fast way while no writer holds or waits:
// every row read is whole, a scan never sees fewer rows than the one
// before, the last one sees every row, and no read lock is left over.
TEST(MemoryTablesThreads, WriterAgainstScanningReaders) {
  constexpr int kRows = 40;
  {
    auto owner = memory_session("MemThreadsScan");
    {
      TKVTFieldDefs f;
      for (const char16_t* name : {u"K", u"V"}) test::add_field(f, name, aftInteger);
      TKVTIndexDefs ix;
      TKVTConstraintDefs cons;
      cursor(*owner)->CreateTable(f, ix, cons);
    }
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::thread writer([&] {
      try {
        auto s = memory_session("MemThreadsScan");
        test::CursorBuffers buffers;
        auto c = cursor(*s);
        buffers.open(*c);
        for (int i = 0; i < kRows; ++i) {
          c->InternalInitRecord(c->FCurrentRecordBuffer, true);
          test::set_int64(*c, 0, i);
          test::set_int64(*c, 1, i * 7);
          int tries = 0;
          for (c->InternalPost(true); c->FErrorCode != 0 && ++tries < kMaxLockTries;) {
            std::this_thread::yield();
            c->InternalPost(true);
          }
          if (c->FErrorCode != 0) failures++;
        }
      } catch (const std::exception& e) {
        failures++;
        ADD_FAILURE() << "writer: " << e.what();
      }
      writing.store(false);
    });
    auto reader = [&](int t) {
      try {
        auto s = memory_session("MemThreadsScan");
        test::CursorBuffers buffers;
        auto c = cursor(*s);
        buffers.open(*c);
        std::int64_t last = 0;
        // Scans go on while the writer writes, and once more after it.
        for (bool more = true; more;) {
          more = writing.load();
          std::int64_t seen = -1;
          for (int tries = 0; seen < 0 && tries < kMaxLockTries; ++tries) {
            try {
              std::int64_t n = 0;
              c->InternalFirst();
              while (c->GetRecordBuffer(grmNext) == grrOK) {
                if (test::get_int64(*c, 1) != test::get_int64(*c, 0) * 7) failures++;
                ++n;
              }
              seen = n;
            } catch (const EKVTException& e) {
              if (e.NativeError() != kErrLockGetRecordBuffer) throw;
            }
          }
          if (seen < last) {
            failures++;
            ADD_FAILURE() << "reader " << t << ": " << seen << " rows after " << last;
          }
          last = seen;
        }
        EXPECT_EQ(last, kRows) << "reader " << t;
      } catch (const std::exception& e) {
        failures++;
        ADD_FAILURE() << "reader " << t << ": " << e.what();
      }
    };
    std::thread a(reader, 1), b(reader, 2);
    writer.join();
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    auto c = cursor(*owner);
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(static_cast<TKVTAdvancedTableData*>(c->FTableData)->LockManager()->FastSharedCount(),
              0u);
    c->CloseTable();
  }
  forget_database("MEMTHREADSSCAN");
}

}  // namespace
}  // namespace memory_tables_threads_test
}  // namespace kvt
