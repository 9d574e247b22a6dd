// Reads through one session's cursors while another session changes the
// table between them, on a disk database: every row a reader meets, by a
// scan it goes on with, a new scan in storage or index order, or a lookup by
// key, is the row as last committed (or as its own session changed it),
// never a page it read before the change. The page caches keep the last
// pages a table structure read between calls; this is what must not go
// stale. Rounds also run with a cache sweep that frees every unpinned page
// between reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KVTVariant.h"
#include "engine/storage/cache_manager.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/tests/disk_database_folder.h"

namespace kvt {
namespace cursor_reads_after_changes_test {
namespace {

// ID -> (N, NAME): N unique and indexed; NAME a varchar kept outside the row.
using Model = std::map<std::int64_t, std::pair<std::int64_t, std::string>>;

class Table {
 public:
  static void create(TKVTLocalSession& s) {
    auto c = s.CreateCursor(u"T", false);
    TKVTFieldDefs f;
    TKVTIndexDefs ix;
    TKVTConstraintDefs cons;
    TKVTFieldDef* id = f.AddCreated();
    id->SetName(u"ID");
    id->SetFieldDefDataType(aftAutoIncInteger, 0);
    id->FAutoincIncrement = 1;
    TKVTFieldDef* n = f.AddCreated();
    n->SetName(u"N");
    n->SetFieldDefDataType(aftInteger, 0);
    TKVTFieldDef* name = f.AddCreated();
    name->SetName(u"NAME");
    name->SetFieldDefDataType(aftString, 24);
    TKVTIndexDef* k = ix.AddCreated();
    k->SetName(u"IX_N");
    k->SetColumnCount(1);
    k->GetIndexColumn(0).SetFieldName(u"N");
    c->CreateTable(f, ix, cons);
  }

  // A cursor of session s on T (physical order, or IX_N) with a record
  // buffer and a key buffer.
  std::unique_ptr<TKVTLocalCursor> open(TKVTLocalSession& s, bool by_n) {
    auto c = std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(s.CreateCursor(u"T", false).release()));
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    c->FCurrentRecordBuffer = buffer(c->FRecordBufferSize);
    c->FEditRecordBuffer = buffer(c->FRecordBufferSize);
    if (by_n) {
      c->SetIndexName(u"IX_N");
      c->FKeyBuffer = buffer(c->FRecordBufferSize);
      c->FKeyFieldCount = 1;
    }
    return c;
  }

  static std::string name_of(std::int64_t n, int version) {
    return "row " + std::to_string(n) + " v" + std::to_string(version);
  }
  static void insert(TKVTLocalCursor& c, std::int64_t n, const std::string& name) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, false);
    set(c, n, name);
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << std::string(c.FErrorMessage.begin(), c.FErrorMessage.end());
  }
  // The row of the cursor's current record buffer: (ID, (N, NAME)).
  static Model::value_type row(TKVTLocalCursor& c) {
    TKVTVariant id, n, name;
    c.GetFieldValue(id, 0, false, true);
    c.GetFieldValue(n, 1, false, true);
    c.GetFieldValue(name, 2, false, true);
    return {id.AsInt64(), {n.AsInt64(), name.AsString()}};
  }
  // Positions an IX_N cursor on the row with N = n; false when none.
  static bool find(TKVTLocalCursor& c, std::int64_t n) {
    TKVTVariant v;
    v.SetAsInt64(n);
    c.SetFieldValue(v, 1, false, c.FKeyBuffer);
    return c.FindKey(scEqual) && c.GetRecordBuffer(grmCurrent) == grrOK;
  }
  // On the cursor's current row: new N and NAME.
  static void update(TKVTLocalCursor& c, std::int64_t n, const std::string& name) {
    std::memcpy(c.FEditRecordBuffer, c.FCurrentRecordBuffer,
                static_cast<std::size_t>(c.FRecordBufferSize));
    c.InternalEdit();
    set(c, n, name);
    c.InternalPost(false);
    ASSERT_EQ(c.FErrorCode, 0) << std::string(c.FErrorMessage.begin(), c.FErrorMessage.end());
  }
  static void remove(TKVTLocalCursor& c) {
    c.InternalDelete();
    ASSERT_EQ(c.FErrorCode, 0) << std::string(c.FErrorMessage.begin(), c.FErrorMessage.end());
  }

 private:
  static void set(TKVTLocalCursor& c, std::int64_t n, const std::string& name) {
    TKVTVariant vn, vname;
    vn.SetAsInt64(n);
    c.SetFieldValue(vn, 1, false);
    vname.SetAsString(name);
    c.SetFieldValue(vname, 2, false);
  }
  std::byte* buffer(std::int32_t size) {
    buffers_.emplace_back(static_cast<std::size_t>(size), std::byte{0});
    return buffers_.back().data();
  }
  std::vector<std::vector<std::byte>> buffers_;
};

// A writer session and a reader session on one disk database whose caches
// register with a manager of the test's own, swept only on request and
// then freeing every unpinned page.
class CursorReadsAfterChanges : public ::testing::Test {
 protected:
  CursorReadsAfterChanges() {
    folder_.session()->CreateDatabase();
    writer_ = connected();
    Table::create(*writer_);
    reader_ = connected();
    w_ = t_.open(*writer_, true);
    scan_ = t_.open(*reader_, false);
    by_n_ = t_.open(*reader_, true);
  }
  ~CursorReadsAfterChanges() override {
    w_.reset(), scan_.reset(), by_n_.reset();
    writer_.reset(), reader_.reset();  // the database and its caches go
  }
  std::unique_ptr<TKVTLocalSession> connected() {
    auto s = folder_.session();
    s->SetConnected(true);
    return s;
  }
  static CacheSweepSettings sweep_everything() {
    CacheSweepSettings s;
    s.run_thread = false;
    s.memory_limit = 0;
    return s;
  }

  // The reader's every way of reading against the model: a whole scan in
  // storage order, one in index order, and a lookup of each N (and of Ns
  // that are not there).
  void expect_reader_sees(const Model& model) {
    Model scanned;
    scan_->InternalFirst();
    while (scan_->GetRecordBuffer(grmNext) == grrOK) scanned.insert(Table::row(*scan_));
    EXPECT_EQ(scanned, model);
    std::vector<std::int64_t> order;
    by_n_->InternalFirst();
    while (by_n_->GetRecordBuffer(grmNext) == grrOK) {
      const auto r = Table::row(*by_n_);
      ASSERT_EQ(model.count(r.first), 1u) << "ID " << r.first;
      EXPECT_EQ(model.at(r.first), r.second);
      order.push_back(r.second.first);
    }
    EXPECT_EQ(order.size(), model.size());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    std::set<std::int64_t> ns;
    for (const auto& [id, row] : model) ns.insert(row.first);
    for (const auto& [id, row] : model) {
      ASSERT_TRUE(Table::find(*by_n_, row.first)) << "N " << row.first;
      EXPECT_EQ(Table::row(*by_n_), (Model::value_type{id, row}));
      // A key between two of the index's (the lookups keep the leaf they
      // read last and answer from it while the table has not changed).
      const std::int64_t next = row.first + 1;
      ASSERT_EQ(Table::find(*by_n_, next), ns.count(next) != 0) << "N " << next;
    }
  }

  // The writer's random round: NAME of many rows, N of some, deletes and
  // inserts (new N values among the old ones, so index pages split).
  void change(Model& model, std::mt19937& rng, int version) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, row] : model) ids.push_back(id);
    for (const std::int64_t id : ids) {
      const std::int64_t n = model.at(id).first;
      const unsigned pick = rng() % 8;
      if (pick >= 4) continue;
      ASSERT_TRUE(Table::find(*w_, n)) << "N " << n;
      if (pick == 0) {
        Table::remove(*w_);
        model.erase(id);
      } else if (pick == 1) {
        const std::int64_t moved = -(id * 100 + version);  // unique: negative, by ID
        Table::update(*w_, moved, Table::name_of(moved, version));
        model.at(id) = {moved, Table::name_of(moved, version)};
      } else {
        Table::update(*w_, n, Table::name_of(n, version));
        model.at(id).second = Table::name_of(n, version);
      }
    }
    for (int i = 0; i < 60; ++i) {
      const std::int64_t n = static_cast<std::int64_t>(rng() % 1'000'000) * 2 + 1;  // odd: new
      if (std::any_of(model.begin(), model.end(),
                      [&](const auto& r) { return r.second.first == n; })) {
        continue;
      }
      Table::insert(*w_, n, Table::name_of(n, version));
      model[Table::row(*w_).first] = {n, Table::name_of(n, version)};
    }
  }

  Model fill(int rows) {
    Model model;
    writer_->StartTransaction();
    for (int i = 0; i < rows; ++i) {
      const std::int64_t n = std::int64_t{i} * 2000;  // even: the first rows
      Table::insert(*w_, n, Table::name_of(n, 0));
      model[Table::row(*w_).first] = {n, Table::name_of(n, 0)};
    }
    writer_->Commit(true);
    return model;
  }

  TKVTCacheManagerThread manager_{nullptr, sweep_everything()};
  const ScopedCacheManager use_manager_{manager_};
  test::DiskDatabaseFolder folder_{"reads_after_changes", "t.db"};
  Table t_;
  std::unique_ptr<TKVTLocalSession> writer_, reader_;
  std::unique_ptr<TKVTLocalCursor> w_, scan_, by_n_;
};

TEST_F(CursorReadsAfterChanges, EveryReadShowsTheLastCommitOfAnotherSession) {
  // Rounds of committed changes; every other round also frees every idle
  // page before the reader reads again.
  std::mt19937 rng(20261213);
  Model model = fill(700);
  expect_reader_sees(model);
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    writer_->StartTransaction();
    change(model, rng, round);
    writer_->Commit(true);
    if (round % 2 == 0) manager_.sweep();
    expect_reader_sees(model);
  }
}

TEST_F(CursorReadsAfterChanges, AScanGoingOnAcrossACommitReadsTheNewRows) {
  // The reader stands mid-table in both orders when the writer commits;
  // the rows it reads after that carry the new values. The writer renames
  // every row, so a row read from a page kept from before would show.
  Model model = fill(700);
  scan_->InternalFirst();
  by_n_->InternalFirst();
  for (int i = 0; i < 350; ++i) {
    ASSERT_EQ(scan_->GetRecordBuffer(grmNext), grrOK);
    ASSERT_EQ(by_n_->GetRecordBuffer(grmNext), grrOK);
  }
  writer_->StartTransaction();
  for (auto& [id, row] : model) {
    ASSERT_TRUE(Table::find(*w_, row.first));
    row.second = Table::name_of(row.first, 1);
    Table::update(*w_, row.first, row.second);
  }
  writer_->Commit(true);
  int after = 0;
  while (scan_->GetRecordBuffer(grmNext) == grrOK) {
    EXPECT_EQ(Table::row(*scan_).second, model.at(Table::row(*scan_).first));
    ++after;
  }
  EXPECT_EQ(after, 350);
  after = 0;
  while (by_n_->GetRecordBuffer(grmNext) == grrOK) {
    EXPECT_EQ(Table::row(*by_n_).second, model.at(Table::row(*by_n_).first));
    ++after;
  }
  EXPECT_EQ(after, 350);
}

TEST_F(CursorReadsAfterChanges, UncommittedChangesStayWithTheirSessionAndARollbackUndoesThem) {
  // Open changes are seen by the writer's own cursor only; after the
  // rollback neither session sees them, however many pages both read in
  // between (and a sweep freed).
  std::mt19937 rng(7);
  const Model committed = fill(500);
  expect_reader_sees(committed);
  Model open = committed;
  writer_->StartTransaction();
  change(open, rng, 1);
  expect_reader_sees(committed);
  for (const auto& [id, row] : open) {
    ASSERT_TRUE(Table::find(*w_, row.first)) << "N " << row.first;
    EXPECT_EQ(Table::row(*w_), (Model::value_type{id, row}));
  }
  manager_.sweep();
  writer_->Rollback();
  expect_reader_sees(committed);
  for (const auto& [id, row] : committed) {
    ASSERT_TRUE(Table::find(*w_, row.first)) << "N " << row.first;
    EXPECT_EQ(Table::row(*w_), (Model::value_type{id, row}));
  }
}

// What happens between two steps of the reader's walks.
enum class Between { nothing, sweep, commit_rename, commit_delete, own_open_rename };

struct BetweenCase {
  const char* name;
  Between between;
};

TEST_F(CursorReadsAfterChanges, WalksGoingOnAfterAChangeBetweenStepsReadTheRowsAsTheyAreNow) {
  // A scan in storage order and a filtered view (a filter on the text kept
  // outside the row, so the view's fill reads it) both stand mid-table when
  // something happens; every row either reads afterwards is the row as its
  // session sees it now, deleted rows ahead are not met, and the view's rows
  // stay those its filter chose.
  const BetweenCase cases[] = {
      {"nothing", Between::nothing},
      {"a sweep frees every idle page", Between::sweep},
      {"another session deletes rows", Between::commit_delete},
      {"the reader's own open transaction renames every row", Between::own_open_rename},
      {"another session renames every row", Between::commit_rename},
  };
  Model model = fill(300);
  for (const BetweenCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = t_.open(*reader_, false);
    // N = i * 2000: every fifth row's NAME holds "6000 v".
    view->ActivateFilters(u"NAME LIKE '%6000 v%'", false, false);
    std::vector<std::int64_t> shown;
    for (const auto& [id, row] : model) {
      if (row.second.find("6000 v") != std::string::npos) shown.push_back(id);
    }
    ASSERT_GE(shown.size(), 40u);
    scan_->InternalFirst();
    view->InternalFirst();
    std::int64_t scan_at = 0;
    for (int i = 0; i < 150; ++i) {
      ASSERT_EQ(scan_->GetRecordBuffer(grmNext), grrOK);
      scan_at = Table::row(*scan_).first;
    }
    const std::size_t view_half = shown.size() / 2;
    for (std::size_t i = 0; i < view_half; ++i) {
      ASSERT_EQ(view->GetRecordBuffer(grmNext), grrOK);
      EXPECT_EQ(Table::row(*view).first, shown[i]);
    }
    Model seen = model;  // as the reader's session sees the table afterwards
    switch (c.between) {
      case Between::nothing:
        break;
      case Between::sweep:
        manager_.sweep();
        break;
      case Between::commit_rename:
      case Between::own_open_rename: {
        const bool own = c.between == Between::own_open_rename;
        TKVTLocalSession& s = own ? *reader_ : *writer_;
        TKVTLocalCursor& w = own ? *by_n_ : *w_;
        s.StartTransaction();
        for (auto& [id, row] : seen) {
          ASSERT_TRUE(Table::find(w, row.first));
          row.second = "renamed " + std::to_string(row.first) + " 6000 v";
          Table::update(w, row.first, row.second);
        }
        if (!own) s.Commit(true);
        break;
      }
      case Between::commit_delete: {
        // Every third row the view does not show, ahead of both walks too.
        writer_->StartTransaction();
        int k = 0;
        for (auto it = seen.begin(); it != seen.end();) {
          if (++k % 3 == 0 && std::find(shown.begin(), shown.end(), it->first) == shown.end()) {
            ASSERT_TRUE(Table::find(*w_, it->second.first));
            Table::remove(*w_);
            it = seen.erase(it);
          } else {
            ++it;
          }
        }
        writer_->Commit(true);
        break;
      }
    }
    Model expected, scanned;
    for (const auto& r : seen) {
      if (r.first > scan_at) expected.insert(r);
    }
    while (scan_->GetRecordBuffer(grmNext) == grrOK) scanned.insert(Table::row(*scan_));
    EXPECT_EQ(scanned, expected);
    std::size_t next = view_half;
    while (view->GetRecordBuffer(grmNext) == grrOK) {
      const auto r = Table::row(*view);
      ASSERT_LT(next, shown.size());
      EXPECT_EQ(r.first, shown[next]);
      EXPECT_EQ(r.second, seen.at(r.first));
      ++next;
    }
    EXPECT_EQ(next, shown.size());
    if (c.between == Between::own_open_rename) reader_->Rollback();
    if (c.between != Between::own_open_rename) model = seen;
  }
}

}  // namespace
}  // namespace cursor_reads_after_changes_test
}  // namespace kvt
