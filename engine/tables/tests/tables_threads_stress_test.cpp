// Two sessions on one disk table from two real threads: each thread inserts
// rows through its own session's cursor, updates some of them and reads the
// table between writes, while the other does the same; in a second run each
// thread writes its rows in transactions of ten (a transaction the other
// session keeps from its table or its commit is rolled back and done
// again). Small enough for the ThreadSanitizer build (label "tsan"): a data
// race between the sessions' shared table data, caches or lock manager
// shows there; the rows each thread wrote must all be there afterwards,
// each with its last value. More runs have two sessions read one table of
// texts, and one of BLOBs (compressed, and stored as they are), at the same
// time, as readers under shared table locks do, and one has a writer insert
// against two scanning readers.
//
// A lock request that waits out the lock time-out while the other session
// holds the table is expected contention, however long the machine takes:
// the thread meets it as a client would, by trying the step again. Only the
// number of tries is bounded, never the time they take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTransaction.h"
#include "engine/tables/tests/dataset_blob_stream_double.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace tables_threads_stress_test {
namespace {

namespace fs = std::filesystem;
using test::get_int64;
using test::set_int64;

// How often one step may be refused a lock before the test gives up: far
// more than two threads that both make progress ever need.
constexpr int kMaxTries = 10000;

// Whether a native code is a table lock refused within the lock time-out
// (the other session held the table): reading, inserting, updating, and
// the IRW check of an edit outside a transaction.
bool lock_refused(std::int32_t code) {
  return code == kErrLockGetRecordBuffer || code == kErrLockInsertRecord ||
         code == kErrLockUpdateRecord || code == kErrEditTableWritten;
}

// The native code at the end of a cursor's error text ("... - Native
// error: 11897"); 0 when there is none.
std::int32_t native_code_in(std::u16string_view text) {
  constexpr std::u16string_view kTag = u"Native error: ";
  const std::size_t at = text.rfind(kTag);
  if (at == std::u16string_view::npos) return 0;
  std::int32_t code = 0;
  for (std::size_t i = at + kTag.size(); i < text.size() && text[i] >= u'0' && text[i] <= u'9';
       ++i) {
    code = code * 10 + (text[i] - u'0');
  }
  return code;
}

// Runs `step` again while it raises a lock refusal; other errors pass on.
// False (and a test failure) when every one of kMaxTries tries was refused.
template <class Step>
bool retry_while_refused(const char* what, Step&& step) {
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    try {
      step();
      return true;
    } catch (const EKVTException& e) {
      if (!lock_refused(e.NativeError())) throw;
    }
    std::this_thread::yield();
  }
  ADD_FAILURE() << what << ": refused " << kMaxTries << " times";
  return false;
}

class TablesThreadsStress : public ::testing::Test {
 protected:
  std::unique_ptr<TKVTLocalSession> session() { return folder_.session(); }

  // Two sessions read one column of type `type` of one table together (a
  // BLOB column compressed or not).
  void read_together(TKVTAdvancedFieldType type, bool compressed = true);

  // Posts the cursor's record; a post refused its table lock is posted
  // again (the record stays as it was). False after any other error, or
  // after kMaxTries refusals, with the error reported.
  static bool post(TKVTLocalCursor& c, bool insert, int thread) {
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
      c.InternalPost(insert);
      if (c.FErrorCode == 0) return true;
      if (!lock_refused(native_code_in(c.FErrorMessage))) break;
      std::this_thread::yield();
    }
    ADD_FAILURE() << "thread " << thread << ": " << c.FErrorCode << " "
                  << utf16_to_utf8(c.FErrorMessage);
    return false;
  }

  // Reads the table from its first row outside a transaction, calling
  // visit for each; a read refused its lock half-way starts over.
  template <class Visit>
  static bool read_all(TKVTLocalCursor& c, Visit&& visit) {
    return retry_while_refused("read", [&] {
      c.InternalFirst();
      while (c.GetRecordBuffer(grmNext) == grrOK) visit();
    });
  }

  // A new database with table T: K (indexed) and V, integers.
  void create_database() {
    session()->CreateDatabase();
    auto s = folder_.connected_session();
    auto c = test::local_cursor(*s, u"T");
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    for (const char16_t* name : {u"K", u"V"}) test::add_field(f, name, aftInteger);
    test::add_index(ix, u"IX_K", u"K");
    c->CreateTable(f, ix, cons);
  }

  // A thread that posts rows K = i, V = 7 * i for i below `rows` through
  // its own session, counting failed posts, and clears `writing` at its end.
  std::thread start_writer(int rows, std::atomic<bool>& writing, std::atomic<int>& failures) {
    return std::thread([this, rows, &writing, &failures] {
      try {
        auto s = folder_.connected_session();
        test::CursorBuffers cursors;
        auto c = cursors.open(*s, u"T");
        for (int i = 0; i < rows; ++i) {
          c->InternalInitRecord(c->FCurrentRecordBuffer, true);
          set_int64(*c, 0, i);
          set_int64(*c, 1, i * 7);
          if (!post(*c, true, 0)) failures++;
        }
      } catch (const std::exception& e) {
        failures++;
        ADD_FAILURE() << "writer: " << e.what();
      }
      writing.store(false);
    });
  }

  // Every row of T as (K, V), read through a new session.
  std::multimap<std::int64_t, std::int64_t> rows() {
    auto s = folder_.connected_session();
    test::CursorBuffers cursors;
    auto c = cursors.open(*s, u"T");
    std::multimap<std::int64_t, std::int64_t> out;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) out.emplace(get_int64(*c, 0), get_int64(*c, 1));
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
      auto s = folder_.connected_session();
      auto c = test::local_cursor(*s, u"T");
      c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      std::vector<std::byte> buf(static_cast<std::size_t>(c->FRecordBufferSize));
      std::vector<std::byte> old(buf.size());
      c->FCurrentRecordBuffer = buf.data();
      for (int i = 0; i < kRows; ++i) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        set_int64(*c, 0, t * 1000 + i);
        set_int64(*c, 1, i);
        if (!post(*c, true, t)) failures++;
        if (i % 10 == 9) {
          // Read the whole table, then bump V of this thread's newest row
          // once (a read that starts over does not bump it again).
          bool bumped = false;
          const bool read = read_all(*c, [&] {
            const std::int64_t key = get_int64(*c, 0);
            if (bumped || key / 1000 != t || key % 1000 != i) return;
            // The dataset hands the record as it was in the edit buffer.
            old = buf;
            c->FEditRecordBuffer = old.data();
            if (!retry_while_refused("edit", [&] { c->InternalEdit(); })) {
              failures++;
              return;
            }
            set_int64(*c, 1, get_int64(*c, 1) + 100);
            if (!post(*c, false, t)) failures++;
            bumped = true;
          });
          if (!read || !bumped) {
            failures++;
            ADD_FAILURE() << "thread " << t << ": row " << i << " not bumped";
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
      // Short lock waits: the other session's transaction refuses often,
      // which is the path under test.
      s->FLockParams = TKVTLockParams{20, 1};
      s->SetConnected(true);
      auto c = test::local_cursor(*s, u"T");
      c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      std::vector<std::byte> buf(static_cast<std::size_t>(c->FRecordBufferSize));
      c->FCurrentRecordBuffer = buf.data();
      for (int b = 0; b < kBatches; ++b) {
        bool done = false;
        for (int attempt = 0; attempt < kMaxTries && !done; ++attempt) {
          s->StartTransaction();
          bool ok = true;
          for (int i = 0; i < kBatch && ok; ++i) {
            c->InternalInitRecord(c->FCurrentRecordBuffer, true);
            set_int64(*c, 0, t * 1000 + b * kBatch + i);
            set_int64(*c, 1, 0);
            c->InternalPost(true);
            ok = c->FErrorCode == 0;
            if (!ok && !lock_refused(native_code_in(c->FErrorMessage))) {
              failures++;
              ADD_FAILURE() << "thread " << t << ": " << utf16_to_utf8(c->FErrorMessage);
              s->Rollback();
              return;
            }
          }
          if (ok) {
            try {
              s->Commit(false);
              done = true;
              break;
            } catch (const EKVTException& e) {
              // Refused at commit (a reader held the table): rolled back,
              // done again below.
              if (e.NativeError() != kErrCommitTablesLocked) throw;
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
        if (!read_all(*c, [] {})) failures++;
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

// Two sessions read one column of one table at the same time, each through
// its own cursor, four passes each; every value must read back whole. For
// a text column the readers share the table's record and page caches; for
// a BLOB column they also share its BLOB pages: an uncompressed value is
// read from them block by block as it is stored, a compressed one is
// decompressed by each reader into its own copy.
void TablesThreadsStress::read_together(TKVTAdvancedFieldType type, bool compressed) {
  session()->CreateDatabase();
  constexpr int kRows = 120;
  const auto value_of = [](std::int64_t k) {
    return std::string(static_cast<std::size_t>(300 + k % 400), static_cast<char>('a' + k % 26));
  };
  const bool blob = type == aftBlob;
  {
    auto s = folder_.connected_session();
    auto c = test::local_cursor(*s, u"T");
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    test::add_field(f, u"K", aftInteger);
    TKVTFieldDef* d = test::add_field(f, u"S", type, blob ? 0 : 1000);
    if (blob) {
      if (compressed) {
        d->FBLOBCompressionAlgorithm = acaZLIB;
        d->FBLOBCompressionMode = 6;
      }
      d->FBLOBBlockSize = 256;
    }
    c->CreateTable(f, ix, cons);
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    std::vector<std::byte> buf(static_cast<std::size_t>(c->FRecordBufferSize));
    c->FCurrentRecordBuffer = buf.data();
    for (int k = 0; k < kRows; ++k) {
      c->InternalInitRecord(c->FCurrentRecordBuffer, true);
      set_int64(*c, 0, k);
      const std::string text = value_of(k);
      if (blob) {
        test::DatasetBlobStream w(*c, 1, bomWrite);
        ASSERT_EQ(w.Write(text.data(), static_cast<std::int64_t>(text.size())),
                  static_cast<std::int64_t>(text.size()));
      } else {
        TKVTVariant v;
        v.Clear(bftVarchar);
        v.SetAsString(text);
        c->SetFieldValue(v, 1, false);
      }
      ASSERT_TRUE(post(*c, true, 0));
    }
  }
  const auto read_value = [blob](TKVTLocalCursor& c) {
    if (!blob) {
      TKVTVariant v;
      c.GetFieldValue(v, 1, false, true);
      return v.AsString();
    }
    test::DatasetBlobStream r(c, 1, bomRead);
    std::string out(static_cast<std::size_t>(r.GetSize()), '\0');
    if (!out.empty() && r.Read(out.data(), static_cast<std::int64_t>(out.size())) !=
                            static_cast<std::int64_t>(out.size())) {
      out.clear();
    }
    return out;
  };
  std::atomic<int> failures{0};
  auto reader = [&](int t) {
    try {
      auto s = folder_.connected_session();
      test::CursorBuffers cursors;
      auto c = cursors.open(*s, u"T");
      for (int pass = 0; pass < 4; ++pass) {
        int seen = 0;
        const bool read = retry_while_refused("read", [&] {
          seen = 0;
          c->InternalFirst();
          while (c->GetRecordBuffer(grmNext) == grrOK) {
            if (read_value(*c) != value_of(get_int64(*c, 0))) failures++;
            ++seen;
          }
        });
        if (!read || seen != kRows) {
          failures++;
          ADD_FAILURE() << "thread " << t << ": pass " << pass << " read " << seen << " rows";
        }
      }
    } catch (const std::exception& e) {
      failures++;
      ADD_FAILURE() << "thread " << t << ": " << e.what();
    }
  };
  std::thread a(reader, 1), b(reader, 2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

// A writer inserting rows outside a transaction (each post takes RW)
// against two readers scanning the table over and over, whose read locks
// go the lock manager's fast way whenever no writer holds or waits: every
// row read is whole, a reader's row count never falls from one pass to the
// next, every row posted is there at the end, and no read lock is left.
TEST_F(TablesThreadsStress, WriterAgainstScanningReaders) {
  create_database();
  constexpr int kRows = 40;
  std::atomic<bool> writing{true};
  std::atomic<int> readers_done{0};
  std::atomic<int> failures{0};
  std::thread writer = start_writer(kRows, writing, failures);
  auto reader = [&](int t) {
    try {
      auto s = folder_.connected_session();
      test::CursorBuffers cursors;
      auto c = cursors.open(*s, u"T");
      std::int64_t last = 0;
      // Passes go on while the writer writes, and once more after it.
      for (bool more = true; more;) {
        more = writing.load();
        std::int64_t seen = 0;
        const bool read = retry_while_refused("read", [&] {
          seen = 0;
          c->InternalFirst();
          while (c->GetRecordBuffer(grmNext) == grrOK) {
            if (get_int64(*c, 1) != get_int64(*c, 0) * 7) failures++;
            ++seen;
          }
        });
        if (!read || seen < last) {
          failures++;
          ADD_FAILURE() << "reader " << t << ": " << seen << " rows after " << last;
        }
        last = seen;
      }
      if (last != kRows) {
        failures++;
        ADD_FAILURE() << "reader " << t << ": the last pass read " << last << " rows";
      }
      if (t == 1) {
        // Once the other reader is done (it always ends: the writer does),
        // no read lock may be left, while this session keeps the table open.
        while (readers_done.load() == 0) std::this_thread::yield();
        const TKVTTableLockManager* locks =
            static_cast<TKVTAdvancedTableData*>(c->FTableData)->LockManager();
        EXPECT_EQ(locks->FastSharedCount(), 0u);
      }
    } catch (const std::exception& e) {
      failures++;
      ADD_FAILURE() << "reader " << t << ": " << e.what();
    }
    readers_done++;
  };
  std::thread a(reader, 1), b(reader, 2);
  writer.join();
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows().size(), static_cast<std::size_t>(kRows));
}

// Readers holding a statement's read lock (the cursor's LockTable, which
// gives the sessions lock back at once) across each pass, with a writer
// posting rows: holds are counted up under the table's count lock and
// down without it, so the count must come back to nothing, and every row
// is there at the end.
TEST_F(TablesThreadsStress, StatementReadLocksLeaveNoLockCountBehind) {
  create_database();
  constexpr int kRows = 30;
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread writer = start_writer(kRows, writing, failures);
  auto reader = [&](int t) {
    try {
      auto s = folder_.connected_session();
      test::CursorBuffers cursors;
      auto c = cursors.open(*s, u"T");
      for (bool more = true; more;) {
        more = writing.load();
        bool held = false;
        for (int attempt = 0; !held && attempt < kMaxTries; ++attempt) {
          try {
            c->LockTable(false);
            held = true;
          } catch (const EKVTException& e) {
            if (e.NativeError() != kErrCursorLockTable) throw;
            std::this_thread::yield();
          }
        }
        if (!held) {
          failures++;
          ADD_FAILURE() << "reader " << t << ": statement lock refused " << kMaxTries << " times";
          break;
        }
        const bool read = retry_while_refused("read", [&] {
          c->InternalFirst();
          while (c->GetRecordBuffer(grmNext) == grrOK) {
            if (get_int64(*c, 1) != get_int64(*c, 0) * 7) failures++;
          }
        });
        c->UnlockTable(false);
        if (!read) failures++;
      }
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
  EXPECT_EQ(rows().size(), static_cast<std::size_t>(kRows));
  auto s = folder_.connected_session();
  test::CursorBuffers cursors;
  auto c = cursors.open(*s, u"T");
  auto* table = static_cast<TKVTAdvancedTableData*>(c->FTableData);
  EXPECT_EQ(table->LockCount(), 0u);
  EXPECT_EQ(table->LockManager()->FastSharedCount(), 0u);
}

TEST_F(TablesThreadsStress, TwoSessionsReadTextsOfOneTableTogether) { read_together(aftString); }

TEST_F(TablesThreadsStress, TwoSessionsReadBlobsOfOneTableTogether) { read_together(aftBlob); }

TEST_F(TablesThreadsStress, TwoSessionsReadUncompressedBlobsOfOneTableTogether) {
  read_together(aftBlob, false);
}

}  // namespace
}  // namespace tables_threads_stress_test
}  // namespace kvt
