// Filtered views through local cursors on a memory and a disk table: the
// dataset filter (ActivateFilters), the SQL filter, ranges and the
// dataset's record filter together, Locate, the bulk operations on the
// visible records, and the property that the records found never depend on
// which indexes the table has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTRecordID.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTDiskRecordManager.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/expression_locate_parser.h"
#include "engine/tables/search_read_fields.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace cursor_filters_test {
namespace {

enum class Kind { memory, disk };

// Table T: N (the row's number), A integer, B integer, S varchar(5), F
// double, W wide varchar(6). With indexes: IX_A (A), IX_S (S, case
// ignored), IX_F (F descending), IX_W (W). A missing value is NULL.
constexpr std::int32_t kN = 0, kA = 1, kB = 2, kS = 3, kF = 4, kW = 5;

struct Row {
  std::int32_t n = 0;
  std::optional<std::int32_t> a;
  std::int32_t b = 0;
  std::optional<std::string> s;
  std::optional<double> f;
  std::optional<std::u16string> w;
  TKVTRecordID id;
};

Row make_row(std::int32_t n, std::mt19937& rng) {
  static const char* const texts[] = {"ab", "AB", "abc", "Abd", "x", "abcde", "b"};
  static const double floats[] = {0.5, 1.5, 1.25, 2.0, 10.0, 12.75};
  static const char16_t* const wides[] = {u"ab", u"\u03a9x", u"abcdef", u"AB"};
  Row r;
  r.n = n;
  if (rng() % 10 != 0) r.a = static_cast<std::int32_t>(rng() % 100);
  r.b = static_cast<std::int32_t>(rng() % 7);
  if (rng() % 8 != 0) r.s = texts[rng() % 7];
  if (rng() % 6 != 0) r.f = floats[rng() % 6];
  if (rng() % 5 != 0) r.w = wides[rng() % 4];
  return r;
}

class FilterDatabase {
 public:
  FilterDatabase(Kind kind, bool indexed)
      : kind_(kind), folder_("filters", indexed ? "filters_ix.db" : "filters.db") {
    static int counter = 0;
    session_ = folder_.session();
    if (kind == Kind::memory) {
      session_->FInMemory = true;
      session_->FDatabaseFileName = "filters_memory_" + std::to_string(++counter);
      session_->FDatabaseName = session_->FDatabaseFileName;
    } else {
      session_->CreateDatabase();
    }
    session_->SetConnected(true);
    TKVTFieldDefs fields;
    test::add_field(fields, u"N", bftSignedInt32);
    test::add_field(fields, u"A", bftSignedInt32);
    test::add_field(fields, u"B", bftSignedInt32);
    test::add_field(fields, u"S", aftString, 5);
    test::add_field(fields, u"F", aftDouble);
    test::add_field(fields, u"W", aftWideString, 6);
    TKVTIndexDefs indexes;
    if (indexed) {
      auto add = [&](const char16_t* name, const char16_t* field, const char16_t* dir,
                     const char16_t* kase) {
        TKVTIndexDef* def = indexes.AddCreated();
        def->SetName(name);
        def->AssignByNames({field}, {dir}, {kase});
      };
      add(u"IX_A", u"A", u"ASC", u"CASE");
      add(u"IX_S", u"S", u"ASC", u"NO_CASE");
      add(u"IX_F", u"F", u"DESC", u"CASE");
      add(u"IX_W", u"W", u"ASC", u"CASE");
    }
    TKVTConstraintDefs constraints;
    new_cursor()->CreateTable(fields, indexes, constraints);
  }
  ~FilterDatabase() {
    cursors_.clear();
    session_->SetConnected(false);
  }

  TKVTLocalCursor& open(const std::u16string& Index = u"") {
    cursors_.push_back(new_cursor());
    return buffers_.open(*cursors_.back(), Index);
  }

  void fill(std::int32_t count, std::uint32_t seed) {
    TKVTLocalCursor& c = open();
    std::mt19937 rng(seed);
    session_->StartTransaction();
    for (std::int32_t n = 1; n <= count; ++n) insert(c, make_row(n, rng));
    session_->Commit(false);
  }
  static void insert(TKVTLocalCursor& c, const Row& r) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    TKVTVariant v;
    v.SetAsInteger(r.n);
    c.SetFieldValue(v, kN, false);
    auto put = [&](std::int32_t field, auto&& set, bool present) {
      v.Clear(bftUnknown);
      if (present) set();
      c.SetFieldValue(v, field, false);
    };
    put(kA, [&] { v.SetAsInteger(*r.a); }, r.a.has_value());
    put(kB, [&] { v.SetAsInteger(r.b); }, true);
    put(kS, [&] { v.Clear(bftVarchar); v.SetAsString(*r.s); }, r.s.has_value());
    put(kF, [&] { v.SetAsDouble(*r.f); }, r.f.has_value());
    put(kW, [&] { v.Clear(bftWideVarchar); v.SetAsWideString(*r.w); }, r.w.has_value());
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  }
  // The current record of c as a row.
  static Row current(TKVTLocalCursor& c) {
    Row r;
    TKVTVariant v;
    c.GetFieldValue(v, kN, true, true);
    r.n = v.AsInteger();
    c.GetFieldValue(v, kA, true, true);
    if (!v.IsNull()) r.a = v.AsInteger();
    c.GetFieldValue(v, kB, true, true);
    r.b = v.IsNull() ? -1 : v.AsInteger();
    c.GetFieldValue(v, kS, true, true);
    if (!v.IsNull()) r.s = utf16_to_utf8(v.AsWideString());
    c.GetFieldValue(v, kF, true, true);
    if (!v.IsNull()) r.f = v.AsDouble();
    c.GetFieldValue(v, kW, true, true);
    if (!v.IsNull()) r.w = v.AsWideString();
    r.id = c.CurrentRecordID;
    return r;
  }
  // The visible rows of c in its order, forward.
  static std::vector<Row> walk(TKVTLocalCursor& c) {
    std::vector<Row> rows;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) rows.push_back(current(c));
    return rows;
  }
  static std::vector<std::int32_t> numbers(const std::vector<Row>& rows) {
    std::vector<std::int32_t> out;
    for (const Row& r : rows) out.push_back(r.n);
    return out;
  }

  TKVTLocalSession& session() { return *session_; }

 private:
  std::unique_ptr<TKVTLocalCursor> new_cursor() {
    auto c = std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(session_->CreateCursor(u"T", false).release()));
    c->FInMemory = kind_ == Kind::memory;
    return c;
  }

  Kind kind_;
  test::DiskDatabaseFolder folder_;
  std::unique_ptr<TKVTLocalSession> session_;
  test::CursorBuffers buffers_;  // declared first: outlives the cursors
  std::vector<std::unique_ptr<TKVTLocalCursor>> cursors_;
};

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
bool s_is(const Row& r, const std::string& x, bool ci) {
  return r.s && (ci ? lower(*r.s) == lower(x) : *r.s == x);
}
bool s_starts(const Row& r, const std::string& x, bool ci) {
  return r.s && (ci ? lower(*r.s) : *r.s).starts_with(ci ? lower(x) : x);
}

using Pred = std::function<bool(const Row&)>;

std::vector<std::int32_t> select(const std::vector<Row>& rows, const Pred& p) {
  std::vector<std::int32_t> out;
  for (const Row& r : rows) {
    if (p(r)) out.push_back(r.n);
  }
  return out;
}

// --- the view of a dataset filter ----------------------------------------------------------

class CursorFilters : public ::testing::TestWithParam<Kind> {
 protected:
  static constexpr std::int32_t kRows = 10000;
  CursorFilters() : db_(GetParam(), true) { db_.fill(kRows, 77); }

  // Count, both directions, bookmarks and record numbers of c's view
  // against the rows of order (c's order, unrestricted) that p accepts.
  void expect_view(TKVTLocalCursor& c, const std::vector<Row>& order, const Pred& p) {
    const std::vector<std::int32_t> want = select(order, p);
    EXPECT_EQ(c.GetRecordCount(), static_cast<std::int64_t>(want.size()));
    std::vector<std::int32_t> forward, backward;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      forward.push_back(FilterDatabase::current(c).n);
      // The bookmark written into the buffer is the record's.
      const TKVTRecordID bookmark = LoadRecordID(c.FCurrentRecordBuffer + c.FBookmarkOffset);
      EXPECT_EQ(bookmark.PageNo, c.CurrentRecordID.PageNo);
      EXPECT_EQ(bookmark.PageItemNo, c.CurrentRecordID.PageItemNo);
    }
    c.InternalLast();
    while (c.GetRecordBuffer(grmPrior) == grrOK) backward.push_back(FilterDatabase::current(c).n);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, want);
    EXPECT_EQ(backward, want);
    // Record numbers: 1-based positions in the view.
    for (std::size_t k : {std::size_t{0}, want.size() / 2, want.size() - 1}) {
      if (want.empty()) break;
      c.SetRecNo(static_cast<std::int64_t>(k + 1));
      ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
      EXPECT_EQ(FilterDatabase::current(c).n, want[k]);
      EXPECT_EQ(c.GetRecNo(), static_cast<std::int64_t>(k + 1));
    }
  }

  FilterDatabase db_;
};

TEST_P(CursorFilters, TheViewHoldsExactlyTheRowsTheFilterSelects) {
  struct Case {
    const char16_t* filter;
    bool ci, partial;
    Pred pred;
  };
  const Case cases[] = {
      {u"A = 5", false, false, [](const Row& r) { return r.a == 5; }},
      {u"A > 90 AND B = 3", false, false, [](const Row& r) { return r.a && *r.a > 90 && r.b == 3; }},
      {u"B < 2 OR A = 7", false, false, [](const Row& r) { return r.b < 2 || r.a == 7; }},
      {u"S = 'ab'", false, false, [](const Row& r) { return s_is(r, "ab", false); }},
      {u"S = 'ab'", true, false, [](const Row& r) { return s_is(r, "ab", true); }},
      {u"S = 'ab'", true, true, [](const Row& r) { return s_starts(r, "ab", true); }},
      {u"S = 'ab'", false, true, [](const Row& r) { return s_starts(r, "ab", false); }},
      {u"F >= 10", false, false, [](const Row& r) { return r.f && *r.f >= 10; }},
      {u"F < 1.5", false, false, [](const Row& r) { return r.f && *r.f < 1.5; }},
      {u"A <= 3 AND F > 1", false, false, [](const Row& r) { return r.a && *r.a <= 3 && r.f && *r.f > 1; }},
      {u"A = 2.5", false, false, [](const Row&) { return false; }},
      {u"S = 'abcdef'", false, false, [](const Row&) { return false; }},
      {u"W = 'ab'", false, false, [](const Row& r) { return r.w == u"ab"; }},
      {u"A IS NULL AND B = 1", false, false, [](const Row& r) { return !r.a && r.b == 1; }},
  };
  TKVTLocalCursor& c = db_.open();
  const std::vector<Row> order = FilterDatabase::walk(c);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kRows));
  for (const Case& tc : cases) {
    SCOPED_TRACE(utf16_to_utf8(tc.filter) + (tc.ci ? " ci" : "") + (tc.partial ? " partial" : ""));
    c.ActivateFilters(tc.filter, tc.ci, tc.partial);
    expect_view(c, order, tc.pred);
  }
  c.DeactivateFilters();
  EXPECT_EQ(c.GetRecordCount(), kRows);
}

// A filter on a number column activated again, in the same form or with
// its bound written otherwise, selects the rows as another cursor rewrote
// them between the walks (values moved across the bound and set to NULL),
// in a view and tested step by step.
TEST_P(CursorFilters, AFilterActivatedAgainSeesRowsRewrittenBetweenWalks) {
  TKVTLocalCursor& c = db_.open();
  TKVTLocalCursor& w = db_.open();
  std::vector<std::byte> edit(static_cast<std::size_t>(w.FRecordBufferSize));
  w.FEditRecordBuffer = edit.data();  // the row before the change, as a dataset keeps it
  std::vector<Row> order = FilterDatabase::walk(w);
  const auto below_50 = [](const Row& r) { return r.a && *r.a < 50; };
  c.ActivateFilters(u"A < 50", false, false);
  EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)), select(order, below_50));
  for (const std::int32_t round : {0, 1}) {
    SCOPED_TRACE(round);
    w.InternalFirst();
    while (w.GetRecordBuffer(grmNext) == grrOK) {
      const std::int32_t n = FilterDatabase::current(w).n;
      if (n % 3 == round || n > 1200) continue;
      w.InternalEdit();
      std::copy_n(w.FCurrentRecordBuffer, edit.size(), edit.data());
      TKVTVariant v;
      if (n % 5 != 0) v.SetAsInteger(n % 2 == round ? 10 : 90);
      w.SetFieldValue(v, kA, false);
      w.InternalPost(false);
      ASSERT_EQ(w.FErrorCode, 0) << utf16_to_utf8(w.FErrorMessage);
    }
    w.FEditRecordBuffer = nullptr;
    order = FilterDatabase::walk(w);
    w.FEditRecordBuffer = edit.data();
    const std::vector<std::int32_t> want = select(order, below_50);
    ASSERT_FALSE(want.empty());
    for (const char16_t* f : {u"A < 50", u"A < 49.5", u"50 > A"}) {
      SCOPED_TRACE(utf16_to_utf8(f));
      c.ActivateFilters(f, false, false);
      EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)), want);
      c.DisableRecordBitmap();  // the filter tested at each step
      EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)), want);
    }
  }
}

TEST_P(CursorFilters, RangeFilterAndRecordCallbackTogether) {
  TKVTLocalCursor& c = db_.open(u"IX_A");
  const std::vector<Row> order = FilterDatabase::walk(c);
  std::vector<std::byte> start(static_cast<std::size_t>(c.FRecordBufferSize)),
      end(static_cast<std::size_t>(c.FRecordBufferSize));
  c.InternalInitKeyBuffer(start.data());
  c.InternalInitKeyBuffer(end.data());
  TKVTVariant v;
  v.SetAsInteger(20);
  c.SetFieldValue(v, kA, true, start.data());
  v.SetAsInteger(40);
  c.SetFieldValue(v, kA, true, end.data());
  c.ApplyRange(start.data(), end.data(), 1, 1, false, true);
  c.ActivateFilters(u"S = 'AB' AND B <> 3", true, false);
  c.FilterRecord = [&c](const std::byte* buffer) {
    std::int32_t n = 0;
    std::memcpy(&n, buffer + c.FFieldDefs.GetDef(kN)->FMemoryOffset, sizeof n);
    return n % 2 == 0;
  };
  expect_view(c, order, [](const Row& r) {
    return r.a && *r.a >= 20 && *r.a < 40 && s_is(r, "ab", true) && r.b != 3 && r.n % 2 == 0;
  });
  c.FilterRecord = nullptr;
  c.ResetRange();
}

TEST_P(CursorFilters, ReplacingFailingAndSqlFilters) {
  TKVTLocalCursor& c = db_.open();
  const std::vector<Row> order = FilterDatabase::walk(c);
  c.ActivateFilters(u"A = 5", false, false);
  const auto five = select(order, [](const Row& r) { return r.a == 5; });
  EXPECT_EQ(c.GetRecordCount(), static_cast<std::int64_t>(five.size()));
  // A text that does not parse raises the parser's error; the filter in
  // force stays, also for a view collected afresh.
  EXPECT_THROW(c.ActivateFilters(u"A = = 6", false, false), EKVTException);
  EXPECT_THROW(c.ActivateFilters(u"Q = 6", false, false), EKVTException);
  c.DisableRecordBitmap();
  EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)), five);
  // A second filter replaces the first.
  c.ActivateFilters(u"A = 6", false, false);
  EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)),
            select(order, [](const Row& r) { return r.a == 6; }));

  // An SQL filter made by the statement restricts the view together with
  // the dataset filter; while it is set, DeactivateFilters changes nothing.
  TKVTExpression sql(&db_.session(), nullptr);
  sql.ParseForFilter(&c, u"B = 1", false, false);
  c.SetSQLFilter(&sql);
  c.ActivateFilters(u"A < 50", false, false);
  const auto both = select(order, [](const Row& r) { return r.a && *r.a < 50 && r.b == 1; });
  EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)), both);
  c.DeactivateFilters();
  EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)), both);
  // Another statement filter replaces it; the statement frees both.
  TKVTExpression other(&db_.session(), nullptr);
  other.ParseForFilter(&c, u"B = 2", false, false);
  c.SetSQLFilter(&other);
  c.DisableRecordBitmap();
  EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)),
            select(order, [](const Row& r) { return r.a && *r.a < 50 && r.b == 2; }));
  c.SetSQLFilter(nullptr);
  c.DeactivateFilters();
  EXPECT_EQ(c.GetRecordCount(), kRows);
}

TEST_P(CursorFilters, BulkOperationsActOnTheVisibleRows) {
  TKVTLocalCursor& c = db_.open();
  const std::vector<Row> order = FilterDatabase::walk(c);
  const Pred gone = [](const Row& r) { return r.b == 2 && r.a && *r.a > 60 && s_is(r, "x", false); };
  c.ActivateFilters(u"B = 2 AND A > 60 AND S = 'x'", false, false);
  c.DeleteVisibleRecords();
  c.DeactivateFilters();
  const Pred kept = [&](const Row& r) { return !gone(r); };
  EXPECT_EQ(FilterDatabase::numbers(FilterDatabase::walk(c)), select(order, kept));

  const Pred chosen = [&](const Row& r) { return kept(r) && r.b == 5 && r.f == 1.5; };
  c.ActivateFilters(u"B = 5 AND F = 1.5", false, false);
  TKVTVariant hundred;
  hundred.SetAsInteger(100);
  const std::int32_t fields[] = {kB};
  const TKVTVariant* values[] = {&hundred};
  c.UpdateVisibleRecords(fields, values);
  c.DeactivateFilters();
  std::vector<std::int32_t> updated;
  for (const Row& r : FilterDatabase::walk(c)) {
    if (r.b == 100) updated.push_back(r.n);
  }
  EXPECT_EQ(updated, select(order, chosen));
}

TEST_P(CursorFilters, LocateFindsTheFirstVisibleMatchInTheCursorsOrder) {
  struct Case {
    const char16_t* index;
    const char16_t* fields;
    Variant values;
    bool ci, partial;
    const char16_t* filter;  // the dataset filter in force, or nullptr
    Pred pred;
  };
  const Case cases[] = {
      {u"", u"A", Variant::Integer(42), false, false, nullptr, [](const Row& r) { return r.a == 42; }},
      {u"IX_F", u"A", Variant::Integer(42), false, false, nullptr, [](const Row& r) { return r.a == 42; }},
      {u"", u"B", Variant::Integer(4), false, false, u"A > 95",
       [](const Row& r) { return r.b == 4 && r.a && *r.a > 95; }},
      {u"IX_A", u"B;S", Variant::VariantArray({Variant::Integer(3), Variant::OleStr(u"abd")}), true,
       false, nullptr, [](const Row& r) { return r.b == 3 && s_is(r, "abd", true); }},
      {u"IX_S", u"S,A", Variant::VariantArray({Variant::OleStr(u"AB"), Variant::Integer(9)}), false,
       true, nullptr, [](const Row& r) { return s_starts(r, "AB", false) && r.a == 9; }},
      {u"", u"A", Variant::Integer(1000), false, false, nullptr, [](const Row&) { return false; }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(utf16_to_utf8(tc.fields) + " in " + utf16_to_utf8(tc.index));
    TKVTLocalCursor& c = db_.open(tc.index);
    const std::vector<Row> order = FilterDatabase::walk(c);
    if (tc.filter != nullptr) c.ActivateFilters(tc.filter, false, false);
    const std::vector<std::int32_t> want = select(order, tc.pred);
    c.InternalFirst();
    ASSERT_EQ(c.Locate(tc.fields, tc.values, tc.ci, tc.partial), !want.empty());
    if (!want.empty()) {
      EXPECT_EQ(FilterDatabase::current(c).n, want.front());
    }
  }
  // A value list shorter than the field list: the parser's error.
  TKVTLocalCursor& c = db_.open();
  EXPECT_KVT_ERROR(c.Locate(u"A;B", Variant::Integer(1), false, false), kErrLocateCountMismatch);
}

TEST_P(CursorFilters, ACachedLocateConditionTakesNewKeyValues) {
  TKVTLocalCursor& c = db_.open(u"IX_A");
  const std::vector<Row> order = FilterDatabase::walk(c);
  TKVTExpressionLocateParser parser;
  auto condition = parser.ParseForLocate(c, u"A;B", Variant::VariantArray({Variant::Integer(7),
                                                                           Variant::Integer(1)}),
                                         false, false);
  for (std::int32_t a : {7, 8, 1000}) {
    parser.SetLocateParams(*condition, Variant::VariantArray({Variant::Integer(a), Variant::Integer(1)}));
    const auto want = select(order, [a](const Row& r) { return r.a == a && r.b == 1; });
    ASSERT_EQ(c.FTableData->Locate(c, condition.get()), !want.empty());
    if (!want.empty()) {
      EXPECT_EQ(FilterDatabase::current(c).n, want.front());
    }
  }
  EXPECT_KVT_ERROR(parser.ParseForLocate(c, u"A;B", Variant::Integer(1), false, false),
                   kErrLocateCountMismatch);
}

TEST_P(CursorFilters, AnEqualityThatCannotHoldReadsNoRecord) {
  TKVTLocalCursor& c = db_.open();
  int reads = 0;
  c.FilterRecord = [&reads](const std::byte*) {
    ++reads;
    return true;
  };
  c.ActivateFilters(u"S = 'abcdef' AND B = 1", false, false);
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(reads, 0);
  c.FilterRecord = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Engines, CursorFilters, ::testing::Values(Kind::memory, Kind::disk),
                         [](const auto& info) {
                           return info.param == Kind::memory ? "Memory" : "Disk";
                         });

// --- results do not depend on indexes ------------------------------------------------------

// The same random rows in a table with every index and in one without;
// random comparisons of every field with constants and parameters of
// matching and other types must find the same rows in both.
class IndexIndependence : public ::testing::TestWithParam<Kind> {};

TEST_P(IndexIndependence, RecordsFoundAreTheSameWithAndWithoutIndexes) {
  FilterDatabase indexed(GetParam(), true), plain(GetParam(), false);
  indexed.fill(400, 5);
  plain.fill(400, 5);
  struct Operand {
    const char16_t* field;
    std::vector<std::u16string> values;
  };
  const Operand operands[] = {
      {u"A", {u"5", u"2.5", u"NULL", u"'5'", u"-1", u"99", u":P"}},
      {u"F", {u"1.5", u"'1.50'", u"2", u"NULL", u"12.75", u":P"}},
      {u"S", {u"'ab'", u"'AB'", u"'abcdef'", u"'abcde'", u"NULL", u"'b'", u":P"}},
      {u"W", {u"'ab'", u"'abcdefg'", u"'\u03a9x'", u"NULL", u":P"}},
  };
  const char16_t* const ops[] = {u"=", u"<>", u"<", u">", u"<=", u">="};
  // Values a parameter takes: NULL, numbers, texts.
  auto param_value = [](std::mt19937& rng, TKVTVariant& v) {
    switch (rng() % 5) {
      case 0: v.Clear(bftSignedInt32); break;  // NULL
      case 1: v.SetAsInteger(static_cast<std::int32_t>(rng() % 100)); break;
      case 2: v.SetAsDouble(2.5); break;
      case 3: v.Clear(bftVarchar); v.SetAsString("ab"); break;
      default: v.Clear(bftWideVarchar); v.SetAsWideString(u"1.50"); break;
    }
  };
  TKVTLocalCursor& ci = indexed.open();
  TKVTLocalCursor& cp = plain.open();
  std::mt19937 rng(99);
  auto comparison = [&] {
    const Operand& o = operands[rng() % 4];
    std::u16string text = std::u16string(o.field) + u" " + ops[rng() % 6] + u" " +
                          o.values[rng() % o.values.size()];
    return text;
  };
  for (int round = 0; round < 150; ++round) {
    std::u16string filter = comparison();
    if (rng() % 3 == 0) filter += u" AND " + comparison();
    const bool case_insensitive = rng() % 2 == 0;
    TKVTVariant p;
    param_value(rng, p);
    SCOPED_TRACE(utf16_to_utf8(filter) + (case_insensitive ? " ci" : ""));
    std::vector<std::int32_t> found[2];
    std::string errors[2];
    TKVTLocalCursor* cursors[2] = {&ci, &cp};
    for (int k = 0; k < 2; ++k) {
      TKVTLocalCursor& c = *cursors[k];
      TKVTExpression sql(&indexed.session(), nullptr);
      try {
        sql.ParseForFilter(&c, filter, case_insensitive, false);
        std::vector<TKVTExprNode*> params;
        sql.ExtractAllParameterNodes(params);
        for (TKVTExprNode* n : params) static_cast<TKVTExprNodeConst*>(n)->SetDataValue(p, true);
        c.SetSQLFilter(&sql);
        c.DisableRecordBitmap();
        found[k] = FilterDatabase::numbers(FilterDatabase::walk(c));
      } catch (const EKVTException& e) {
        errors[k] = std::to_string(e.NativeError());
      }
      c.SetSQLFilter(nullptr);
    }
    EXPECT_EQ(errors[0], errors[1]);
    EXPECT_EQ(found[0], found[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, IndexIndependence, ::testing::Values(Kind::memory, Kind::disk),
                         [](const auto& info) {
                           return info.param == Kind::memory ? "Memory" : "Disk";
                         });

// --- texts a search does not read --------------------------------------------------------

// A search reads only the fields its conditions use (a disk table leaves
// the other texts in the store); every record a reader then gets, or that
// a change writes back, still holds all of its values.
class UnreadTexts : public ::testing::TestWithParam<Kind> {
 protected:
  UnreadTexts() : db_(GetParam(), true) { db_.fill(300, 11); }

  static auto key(const Row& r) { return std::tie(r.n, r.a, r.b, r.s, r.f, r.w); }
  // The rows of got against the rows of all with their numbers, every
  // field compared (the order is other tests' concern: a change may move
  // a row in physical order).
  static void expect_rows(std::vector<Row> got, const std::vector<Row>& all,
                          std::vector<std::int32_t> numbers) {
    std::sort(got.begin(), got.end(), [](const Row& x, const Row& y) { return x.n < y.n; });
    std::sort(numbers.begin(), numbers.end());
    ASSERT_EQ(FilterDatabase::numbers(got), numbers);
    for (const Row& r : got) {
      const Row& want = all[static_cast<std::size_t>(r.n - 1)];
      EXPECT_TRUE(key(r) == key(want)) << "row " << r.n;
    }
  }

  FilterDatabase db_;
};

TEST_P(UnreadTexts, EveryReaderOfARecordSeesAllItsValues) {
  TKVTLocalCursor& c = db_.open();
  std::vector<Row> all = FilterDatabase::walk(c);
  ASSERT_EQ(all.size(), 300u);
  struct Case {
    const char16_t* index;
    const char16_t* filter;
    Pred pred;
  };
  const Case cases[] = {
      {u"", u"A < 30", [](const Row& r) { return r.a && *r.a < 30; }},
      {u"", u"B = 3 AND S = 'ab'", [](const Row& r) { return r.b == 3 && s_is(r, "ab", false); }},
      {u"IX_A", u"B = 1", [](const Row& r) { return r.b == 1; }},
      {u"IX_S", u"F >= 10", [](const Row& r) { return r.f && *r.f >= 10; }},
      {u"IX_W", u"A IS NULL", [](const Row& r) { return !r.a; }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(utf16_to_utf8(tc.filter) + " in order " + utf16_to_utf8(tc.index));
    TKVTLocalCursor& o = db_.open(tc.index);
    std::vector<Row> order = FilterDatabase::walk(o);
    // At the end of a walk in index order the buffer still holds the last
    // row, all of it.
    if (!order.empty()) {
      EXPECT_TRUE(key(FilterDatabase::current(o)) == key(order.back()));
    }
    expect_rows(order, all, FilterDatabase::numbers(order));
    o.ActivateFilters(tc.filter, false, false);
    expect_rows(FilterDatabase::walk(o), all, select(order, tc.pred));
    // Locate finds the first visible row of the order and reads it whole.
    const std::vector<std::int32_t> want = select(order, tc.pred);
    o.DeactivateFilters();
    TKVTExpression sql(&db_.session(), nullptr);
    sql.ParseForFilter(&o, tc.filter, false, false);
    o.SetSQLFilter(&sql);
    expect_rows(FilterDatabase::walk(o), all, want);
    o.SetSQLFilter(nullptr);
  }

  // A bulk update of another field through a filter on A writes every
  // text back as it was.
  c.ActivateFilters(u"A < 50", false, false);
  TKVTVariant value;
  value.SetAsInteger(99);
  const std::int32_t fields[] = {kB};
  const TKVTVariant* values[] = {&value};
  c.UpdateVisibleRecords(fields, values);
  c.DeactivateFilters();
  for (Row& r : all) {
    if (r.a && *r.a < 50) r.b = 99;
  }
  std::vector<std::int32_t> every(300);
  for (std::int32_t n = 1; n <= 300; ++n) every[static_cast<std::size_t>(n - 1)] = n;
  expect_rows(FilterDatabase::walk(c), all, every);

  // So does an edit of the record a Locate on A reached.
  const auto located = std::find_if(all.begin(), all.end(), [](const Row& r) { return r.a == 42; });
  ASSERT_NE(located, all.end());
  ASSERT_TRUE(c.Locate(u"A", Variant::Integer(42), false, false));
  EXPECT_TRUE(key(FilterDatabase::current(c)) == key(*located));
  // The dataset reads the record it moved to (which writes its bookmark).
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  // The dataset's edit: the old contents in the edit buffer.
  auto edit = c.AllocateRecordBuffer();
  c.FEditRecordBuffer = edit.get();
  c.InternalEdit();
  std::memcpy(edit.get(), c.FCurrentRecordBuffer, static_cast<std::size_t>(c.FRecordBufferSize));
  value.SetAsInteger(-5);
  c.SetFieldValue(value, kB, true);
  c.InternalPost(false);
  c.FEditRecordBuffer = nullptr;
  ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  located->b = -5;
  expect_rows(FilterDatabase::walk(c), all, every);
}

INSTANTIATE_TEST_SUITE_P(Engines, UnreadTexts, ::testing::Values(Kind::memory, Kind::disk),
                         [](const auto& info) {
                           return info.param == Kind::memory ? "Memory" : "Disk";
                         });

// An operand of a kind the search's walk does not know: it might read the
// record in its own way.
class OpaqueOperand : public TKVTExprNode {
 public:
  explicit OpaqueOperand(TKVTExpression* Parent) : TKVTExprNode(Parent, false, false) {}
  TKVTVariant* GetDataValue() override { return &Value; }
};

TEST(UnreadTextsOfASearch, OnlyTextsNoConditionReadsAreSkipped) {
  FilterDatabase db(Kind::memory, true);
  TKVTLocalCursor& c = db.open();
  const std::int32_t ix_w = c.FIndexDefs.GetIndexDefByName(u"IX_W")->ObjectID();
  struct Case {
    const char16_t* filter;
    std::int32_t index;  // an index condition's index too, -1: none
    bool record_filter, opaque;
    std::vector<std::uint8_t> skip;  // N A B S F W; empty: read everything
  };
  const Case cases[] = {
      {u"A < 5", -1, false, false, {0, 0, 0, 1, 0, 1}},
      {u"S = 'x'", -1, false, false, {0, 0, 0, 0, 0, 1}},
      {u"UPPER(W) = 'X' OR B = 1", -1, false, false, {0, 0, 0, 1, 0, 0}},
      {u"S = 'x' AND W = 'y'", -1, false, false, {}},
      {u"A < 5", ix_w, false, false, {0, 0, 0, 1, 0, 0}},
      {u"A < 5", -1, true, false, {}},
      {u"A < 5", -1, false, true, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(utf16_to_utf8(tc.filter));
    TKVTExpression e(&db.session(), nullptr);
    e.ParseForFilter(&c, tc.filter, false, false);
    if (tc.opaque) e.RootExprNode()->AddChild(std::make_unique<OpaqueOperand>(&e));
    TKVTScanSearchConditionArray conditions;
    conditions.AddExpression(&e);
    if (tc.index != -1) {
      TKVTScanSearchCondition key;
      key.Condition = scEqual;
      key.IndexID = tc.index;
      conditions.AddCondition(key);
    }
    EXPECT_EQ(search_skip_values(conditions, -1, tc.record_filter, c.FFieldDefs, c.FIndexDefs),
              tc.skip);
  }
}

TEST(UnreadTextsOfASearch, ATestingWalkSkipsTheFixedValuesNoConditionReads) {
  FilterDatabase db(Kind::memory, true);
  TKVTLocalCursor& c = db.open();
  const std::int32_t ix_a = c.FIndexDefs.GetIndexDefByName(u"IX_A")->ObjectID();
  struct Case {
    const char16_t* filter;
    std::int32_t cursor_index;
    std::vector<std::uint8_t> skip;  // N A B S F W; empty: read everything
  };
  const Case cases[] = {
      {u"A < 5", -1, {1, 0, 1, 1, 1, 1}},
      {u"F > 1 AND S = 'x'", -1, {1, 1, 1, 0, 0, 1}},
      {u"B = 1", ix_a, {1, 0, 0, 1, 1, 1}},
      {u"N + A + B + F = 1 AND S = W", -1, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(utf16_to_utf8(tc.filter));
    TKVTExpression e(&db.session(), nullptr);
    e.ParseForFilter(&c, tc.filter, false, false);
    TKVTScanSearchConditionArray conditions;
    conditions.AddExpression(&e);
    EXPECT_EQ(search_skip_fields(conditions, tc.cursor_index, false, c.FFieldDefs, c.FIndexDefs),
              tc.skip);
  }
}

// The disk record manager reads the rows of a row page it keeps in one loop
// (disk_page_scan_enabled); off, every row is a step of its own. Both walks
// give the same rows with the same values, in views, counts, both
// directions and Locate, over a table with deleted rows between the kept ones.
TEST(DiskPageScan, GivesTheRowsOfTheStepByStepWalk) {
  FilterDatabase db(Kind::disk, false);
  db.fill(3000, 91);
  TKVTLocalCursor& c = db.open();
  c.ActivateFilters(u"B = 4 OR N > 2900", false, false);
  c.DeleteVisibleRecords();  // holes inside and at the ends of pages
  c.DeactivateFilters();
  struct Walked {
    std::vector<std::vector<Row>> views;
    std::vector<std::int64_t> counts;
    std::vector<std::int32_t> located;
  };
  const char16_t* const filters[] = {u"A < 20", u"S = 'ab' AND F > 1", u"N < 0", u"B <> 4"};
  const auto walk_all = [&] {
    Walked w;
    for (const char16_t* f : filters) {
      c.ActivateFilters(f, false, false);
      w.views.push_back(FilterDatabase::walk(c));
      w.counts.push_back(c.GetRecordCount());
      std::vector<Row> back;
      c.InternalLast();
      while (c.GetRecordBuffer(grmPrior) == grrOK) back.push_back(FilterDatabase::current(c));
      std::reverse(back.begin(), back.end());
      w.views.push_back(back);
      c.DeactivateFilters();
    }
    for (const double f : {1.25, 12.75, 99.0}) {
      const bool found = c.Locate(u"F", Variant::Double(f), false, false) &&
                         c.GetRecordBuffer(grmCurrent) == grrOK;
      w.located.push_back(found ? FilterDatabase::current(c).n : -1);
    }
    return w;
  };
  const Walked paged = walk_all();
  disk_page_scan_enabled() = false;
  const Walked stepped = walk_all();
  disk_page_scan_enabled() = true;
  ASSERT_EQ(paged.views.size(), stepped.views.size());
  const auto key = [](const Row& r) {
    return std::tie(r.n, r.a, r.b, r.s, r.f, r.w, r.id.PageNo, r.id.PageItemNo);
  };
  for (std::size_t v = 0; v < paged.views.size(); ++v) {
    SCOPED_TRACE(v);
    ASSERT_EQ(paged.views[v].size(), stepped.views[v].size());
    for (std::size_t k = 0; k < paged.views[v].size(); ++k) {
      EXPECT_TRUE(key(paged.views[v][k]) == key(stepped.views[v][k])) << "row " << k;
    }
  }
  EXPECT_EQ(paged.counts, stepped.counts);
  EXPECT_EQ(paged.located, stepped.located);
  EXPECT_FALSE(paged.views[0].empty());
  EXPECT_TRUE(paged.views[4].empty());
}

}  // namespace
}  // namespace cursor_filters_test
}  // namespace kvt
