// A transaction on a disk database takes all of its changes to the file or
// none. Two changes over three tables P <- Q <- R (Q references P, R
// references Q, both ON DELETE CASCADE): a session transaction that inserts
// into P, updates Q and deletes from R, and the delete of a P row outside a
// transaction, whose cascade through Q and R runs in an internal one.
//  - Crash harness: a child runs the change and is killed before each of
//    its writes, truncates and syncs in turn, or loses power before each
//    sync (unsynced writes kept at random). Reopened, the file is sound and
//    every table holds its rows from before the change, or every table
//    those from after it.
//  - In this process an I/O error hits each of those operations in turn:
//    when the change reports it, every table reads as before through the
//    session that made it and through another, the change then succeeds
//    when made again, and the file is sound.
// Both changes run on a shared and on an exclusive open (whose page
// numbers reach the maps only with the commit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/schema/table_managers.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/posix_file.h"
#include "engine/storage/tests/crash_harness.h"
#include "engine/storage/tests/database_verifier.h"
#include "engine/storage/tests/forwarding_file_io.h"
#include "engine/storage/tests/storage_test_util.h"
#include "engine/storage/write_group_journal.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace atomic_commit_test {
namespace {

using Snapshot = std::vector<std::vector<std::string>>;  // per table, rows sorted

constexpr const char16_t* kTables[] = {u"P", u"Q", u"R"};

// A table of integer fields with a primary key on the first one, and a
// foreign key over `fk_field` to `parent` (ON DELETE CASCADE) when named.
void create_table(TKVTLocalSession& s, std::u16string_view name,
                  const std::vector<std::u16string>& fields, std::u16string_view parent = {},
                  std::u16string_view fk_field = {}) {
  TKVTFieldDefs f;
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  for (const auto& field : fields) test::add_field(f, field, aftInteger);
  TKVTIndexDef* pk = test::add_index(ix, u"PK_" + std::u16string(name), fields[0]);
  pk->FPrimary = pk->FUnique = 255;
  AddKeyConstraintForIndexDef(*pk, cons);
  if (!parent.empty()) {
    test::add_index(ix, u"IX_" + std::u16string(name), fk_field);
    TKVTConstraintDefForeignKey* fk = cons.AddFK();
    fk->SetName(u"FK_" + std::u16string(name));
    fk->FReferencedTableName = std::u16string(parent);
    fk->FDeleteAction = cfkaCascade;
    fk->Columns.push_back({std::u16string(fk_field), 0});
  }
  s.CreateCursor(name, false)->CreateTable(f, ix, cons);
}

// The three tables open in cursors of one session.
struct Cursors {
  test::CursorBuffers buffers;
  std::vector<std::unique_ptr<TKVTLocalCursor>> c;

  std::vector<std::vector<std::byte>> edit;  // each cursor's edit buffer

  explicit Cursors(TKVTLocalSession& s) {
    for (const char16_t* t : kTables) {
      c.push_back(buffers.open(s, t));
      edit.emplace_back(static_cast<std::size_t>(c.back()->FRecordBufferSize));
      c.back()->FEditRecordBuffer = edit.back().data();
    }
  }
  TKVTLocalCursor& operator[](std::size_t i) { return *c[i]; }

  static void check(TKVTLocalCursor& c) {
    if (c.FErrorCode != 0) {
      throw std::runtime_error(std::string(c.FErrorMessage.begin(), c.FErrorMessage.end()));
    }
  }
  void insert(std::size_t t, const std::vector<std::int64_t>& row) {
    TKVTLocalCursor& x = *c[t];
    x.InternalInitRecord(x.FCurrentRecordBuffer, false);
    for (std::size_t f = 0; f < row.size(); ++f) {
      test::set_int64(x, static_cast<std::int32_t>(f), row[f]);
    }
    x.InternalPost(true);
    check(x);
  }
  // Moves table t's cursor to the row whose key is `key`.
  bool find(std::size_t t, std::int64_t key) {
    TKVTLocalCursor& x = *c[t];
    x.InternalFirst();
    while (x.GetRecordBuffer(grmNext) == grrOK) {
      if (test::get_int64(x, 0) == key) return true;
    }
    return false;
  }
  Snapshot rows() {
    Snapshot out;
    for (auto& x : c) {
      std::vector<std::string> lines;
      x->InternalFirst();
      while (x->GetRecordBuffer(grmNext) == grrOK) {
        std::string line;
        for (std::int32_t f = 0; f < x->FFieldDefs.Count(); ++f) {
          line += (f ? "|" : "") + std::to_string(test::get_int64(*x, f));
        }
        lines.push_back(line);
      }
      std::sort(lines.begin(), lines.end());
      out.push_back(std::move(lines));
    }
    return out;
  }
};

// While alive, wraps every storage file: once armed, the n-th write,
// truncate or sync from then on fails with EIO (once); while logging, the
// kind of each of them is noted ('w', 't', 's'), in the order the crash
// harness counts them.
class IoFailure {
 public:
  IoFailure() {
    set_file_io_wrapper([this](std::unique_ptr<FileIo> inner, const std::string&) {
      return std::make_unique<File>(std::move(inner), *this);
    });
  }
  ~IoFailure() { set_file_io_wrapper(nullptr); }
  IoFailure(const IoFailure&) = delete;
  IoFailure& operator=(const IoFailure&) = delete;

  void arm(std::int64_t n) { countdown_ = n, fired_ = false; }
  void disarm() { countdown_ = 0; }
  bool fired() const { return fired_; }
  std::string* log = nullptr;

 private:
  class File final : public test::ForwardingFileIo {
   public:
    File(std::unique_ptr<FileIo> inner, IoFailure& owner)
        : ForwardingFileIo(std::move(inner)), owner_(owner) {}
    std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) override {
      if (owner_.hit('w')) return std::make_error_code(std::errc::io_error);
      return ForwardingFileIo::write_at(pos, buffer, count);
    }
    std::error_code truncate(std::int64_t length) override {
      if (owner_.hit('t')) return std::make_error_code(std::errc::io_error);
      return ForwardingFileIo::truncate(length);
    }
    std::error_code sync() override {
      if (owner_.hit('s')) return std::make_error_code(std::errc::io_error);
      return ForwardingFileIo::sync();
    }

   private:
    IoFailure& owner_;
  };
  bool hit(char kind) {
    if (log != nullptr) log->push_back(kind);
    if (countdown_ <= 0 || --countdown_ > 0) return false;
    fired_ = true;
    return true;
  }
  std::int64_t countdown_ = 0;
  bool fired_ = false;
};

// The changes under test. Each raises when it is refused.
enum class Change { ThreeTableCommit, CascadingDelete };

void make_change(Change change, TKVTLocalSession& s, Cursors& c) {
  if (change == Change::CascadingDelete) {
    if (!c.find(0, 1)) throw std::runtime_error("no row 1");
    c[0].InternalDelete();
    Cursors::check(c[0]);
    return;
  }
  s.StartTransaction();
  try {
    c.insert(0, {5, 50});
    c.insert(0, {6, 60});
    for (std::int64_t id = 10; id < 14; ++id) {
      if (!c.find(1, id)) throw std::runtime_error("no Q row");
      c[1].InternalEdit();
      std::copy_n(c[1].FCurrentRecordBuffer, c.edit[1].size(), c.edit[1].data());
      test::set_int64(c[1], 2, 1000 + id);
      c[1].InternalPost(false);
      Cursors::check(c[1]);
    }
    for (std::int64_t id = 100; id < 104; ++id) {
      if (!c.find(2, id)) throw std::runtime_error("no R row");
      c[2].InternalDelete();
      Cursors::check(c[2]);
    }
  } catch (...) {
    s.Rollback();
    throw;
  }
  s.Commit(false);
}

struct Case {
  const char* name;
  Change change;
  bool exclusive;
};
const Case kCases[] = {
    {"three-table commit, shared", Change::ThreeTableCommit, false},
    {"three-table commit, exclusive", Change::ThreeTableCommit, true},
    {"cascading delete, shared", Change::CascadingDelete, false},
    {"cascading delete, exclusive", Change::CascadingDelete, true},
};

class AtomicCommit : public ::testing::Test {
 protected:
  AtomicCommit() {
    session(false)->CreateDatabase();
    {
      auto s = session(false);
      s->SetConnected(true);
      create_table(*s, u"P", {u"ID", u"N"});
      create_table(*s, u"Q", {u"ID", u"PID", u"N"}, u"P", u"PID");
      create_table(*s, u"R", {u"ID", u"QID"}, u"Q", u"QID");
      Cursors c(*s);
      for (std::int64_t i = 1; i <= 4; ++i) c.insert(0, {i, i * 10});
      for (std::int64_t i = 0; i < 8; ++i) c.insert(1, {10 + i, 1 + i % 4, i});
      for (std::int64_t i = 0; i < 16; ++i) c.insert(2, {100 + i, 10 + i % 8});
      before_ = c.rows();
    }
    image_ = test::read_file(file_);
  }

  std::unique_ptr<TKVTLocalSession> session(bool exclusive) const { return folder_.session(exclusive); }
  // The database as the fixture left it, without a journal.
  void restore() const {
    std::error_code ec;
    std::filesystem::remove(journal_path_for(file_), ec);
    test::write_file(file_, image_);
  }
  // The tables' rows through a new session.
  Snapshot read_back() const {
    auto s = session(false);
    s->SetConnected(true);
    Cursors c(*s);
    return c.rows();
  }
  // The tables after the change, made without faults; and the kind of
  // each operation (write, truncate, sync) the change takes, in order.
  std::pair<Snapshot, std::string> after(const Case& k) const {
    restore();
    std::string ops;
    {
      IoFailure watch;
      auto s = session(k.exclusive);
      s->SetConnected(true);
      Cursors c(*s);
      watch.log = &ops;
      make_change(k.change, *s, c);
      watch.log = nullptr;
    }
    return {read_back(), ops};
  }
  void crash_sweep(const Case& k);
  static std::string shown(const Snapshot& s) {
    std::string out;
    for (std::size_t t = 0; t < s.size(); ++t) {
      out += std::to_string(s[t].size()) + (t + 1 < s.size() ? "/" : " rows");
    }
    return out;
  }

  test::DiskDatabaseFolder folder_{"atomic", "atomic.db", test::crash_test_base()};
  std::string file_ = folder_.file();
  std::vector<std::uint8_t> image_;
  Snapshot before_;
};

// A child makes the change and is killed before one of its operations, or
// loses power before one of its syncs; each point in turn. Reopened: every
// table as before or every table as after, and the verifier finds no fault.
void AtomicCommit::crash_sweep(const Case& k) {
  SCOPED_TRACE(k.name);
  const auto [after_rows, ops] = after(k);
  ASSERT_NE(after_rows, before_);
  ASSERT_GT(ops.size(), 4u);
  // Kills before each operation; power cuts before each sync (where the
  // unsynced writes before it are kept at random), with two choices each.
  struct Point {
    test::FaultAction action;
    std::int64_t n;
    std::uint32_t seed;
  };
  std::vector<Point> points;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i + 1);
    points.push_back({test::FaultAction::Kill, n, 1});
    if (ops[i] == 's') {
      for (const std::uint32_t seed : {2u, 3u}) {
        points.push_back({test::FaultAction::PowerCut, n, seed + static_cast<std::uint32_t>(i)});
      }
    }
  }
  int saw_before = 0, saw_after = 0;
  for (const Point& point : points) {
    const std::int64_t n = point.n;
    SCOPED_TRACE(testing::Message() << test::fault_name(point.action) << " at operation " << n
                                    << " of " << ops);
    restore();
    test::FaultPlan plan;
    plan.action = point.action;
    plan.seed = point.seed;
    const test::CrashRun run = test::run_crashing_child(plan, [&](test::CrashChild& child) {
      auto s = session(k.exclusive);
      s->SetConnected(true);
      Cursors c(*s);
      child.arm(n);
      make_change(k.change, *s, c);
    });
    ASSERT_TRUE(run.ended_by_fault()) << run.how();
    {
      // A read-write open rolls a hot journal back.
      TKVTDiskPageManager pm(TKVTLockParams{});
      bool read_only = false;
      pm.OpenDatabase(file_, {}, read_only, true, false);
      const test::VerifierReport r = test::VerifyDatabase(pm);
      EXPECT_TRUE(r.clean()) << r.text();
    }
    const Snapshot now = read_back();
    if (now == before_) {
      ++saw_before;
    } else if (now == after_rows) {
      ++saw_after;
    } else {
      ADD_FAILURE() << "torn: " << shown(now) << ", before " << shown(before_) << ", after "
                    << shown(after_rows);
    }
  }
  // The sweep reached both sides of the commit point.
  EXPECT_GT(saw_before, 0);
  EXPECT_GT(saw_after, 0);
}

// One open mode per change keeps the forks few (the exclusive open's page
// numbers reach the maps only with the commit); the I/O-error test below
// runs both modes of both changes.
TEST_F(AtomicCommit, ACrashAnywhereInAThreeTableCommitLeavesAllTablesBeforeOrAllAfter) {
  crash_sweep(kCases[0]);
}

TEST_F(AtomicCommit, ACrashAnywhereInACascadingDeleteLeavesAllTablesBeforeOrAllAfter) {
  crash_sweep(kCases[3]);
}

// An I/O error at each operation of the change in turn: a change that
// reports it leaves every table as before, in memory (the committing
// session and another one) and in the file; made again, it takes effect.
TEST_F(AtomicCommit, AnIOErrorAnywhereInTheCommitLeavesEveryTableAsBefore) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const auto [after_rows, ops] = after(k);
    int refused = 0;
    IoFailure failure;
    for (std::int64_t n = 1; n <= static_cast<std::int64_t>(ops.size()); ++n) {
      SCOPED_TRACE(testing::Message() << "I/O error at operation " << n);
      restore();
      {
        auto s = session(k.exclusive);
        s->SetConnected(true);
        auto other = session(false);
        if (!k.exclusive) other->SetConnected(true);
        Cursors c(*s);
        failure.arm(n);
        bool failed = false;
        try {
          make_change(k.change, *s, c);
        } catch (const std::exception&) {
          failed = true;
        }
        failure.disarm();
        ASSERT_TRUE(failure.fired());
        if (failed) {
          ++refused;
          if (s->GetInTransaction()) s->Rollback();
          EXPECT_EQ(c.rows(), before_);
          if (!k.exclusive) {
            EXPECT_EQ(Cursors(*other).rows(), before_);
          }
          make_change(k.change, *s, c);
        }
        EXPECT_EQ(c.rows(), after_rows);
      }
      EXPECT_EQ(read_back(), after_rows);
      const test::VerifierReport r = test::verify_database_file(file_);
      EXPECT_TRUE(r.clean()) << r.text();
    }
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
}  // namespace atomic_commit_test
}  // namespace kvt
