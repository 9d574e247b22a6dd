// The table data's record search. Scan conditions: the merge table cell by
// cell and checked against brute force over two-field keys, the merge of a
// condition list into the narrowest conditions per index, duplicates, the
// choice of the index to scan (unique equality first, the cost threshold on
// 10,000 records with fake estimates, range pairs ordered by direction),
// searches that cannot find anything. Searches: the four strategies on a
// memory table and a disk table against a brute-force model. Through the
// local cursor: FindKey with every comparison, range views, ShowRecord,
// projection and the filter and lock operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/KVTScanSearchCondition.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/storage/KVTMemoryPageManager.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTIndexManager.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_doubles.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace table_search_test {
namespace {

// Field numbers follow the order the fields are added in the constructor, so A, B and C are 0, 1
// and 2 and ID is 3; kSession is used both as the fixture session's id and as the session passed
// to define and the index choice.
constexpr std::int32_t kSession = 1;
constexpr std::int32_t kA = 0, kB = 1, kC = 2;

// ---------------------------------------------------------------------------
// Conditions on a table without rows: fields A, B, C (Int32) and ID
// (autoincrement); indexes IX_AB (A, B), IX_C (C), UQ_B (B, unique), IX_ID
// (ID) and PK_C (C, primary).

class ScanConditions : public ::testing::Test {
 protected:
  // The table data is handed to data_, which owns it, and table_ keeps only a raw pointer for the
  // test. The cursor gets the table's field definitions so its record buffer size and field
  // offsets match the key buffers built by key().
  ScanConditions() {
    data_.FPageManager = &store_;
    session_.FSessionID = kSession;
    auto t = std::make_unique<test::TestTableData>(&data_);
    table_ = t.get();
    data_.AddTableData(std::move(t));
    table_->SetTableName(u"T");
    TKVTFieldDefs fields;
    for (const char16_t* name : {u"A", u"B", u"C"}) test::add_field(fields, name, bftSignedInt32);
    // ID is an autoincrement integer with step 1, which is what makes IX_ID count as a unique
    // search index below although it has no unique flag.
    test::add_field(fields, u"ID", aftAutoIncInteger)->FAutoincIncrement = 1;
    TKVTIndexDefs indexes;
    // Builds an index definition with the given columns in order and returns it, so a caller can
    // still set FUnique or FPrimary on it.
    auto add_index = [&](const char16_t* name, std::vector<const char16_t*> columns) {
      TKVTIndexDef* ix = indexes.AddCreated();
      ix->SetName(name);
      ix->SetColumnCount(static_cast<std::int32_t>(columns.size()));
      for (std::size_t i = 0; i < columns.size(); ++i) {
        ix->GetIndexColumn(static_cast<std::int32_t>(i)).SetFieldName(columns[i]);
      }
      return ix;
    };
    add_index(u"IX_AB", {u"A", u"B"});
    add_index(u"IX_C", {u"C"});
    add_index(u"UQ_B", {u"B"})->FUnique = 1;
    add_index(u"IX_ID", {u"ID"});
    add_index(u"PK_C", {u"C"})->FPrimary = 1;
    table_->define(fields, indexes, kSession);
    // The object ids are assigned by define; they are read back by position, in the order the five
    // indexes were added above.
    const TKVTIndexDefs& defs = table_->IndexManager()->FIndexDefs;
    ab_ = defs.GetDef(0)->ObjectID();
    c_ = defs.GetDef(1)->ObjectID();
    uq_ = defs.GetDef(2)->ObjectID();
    id_ = defs.GetDef(3)->ObjectID();
    pk_ = defs.GetDef(4)->ObjectID();
    cursor_.FSession = &session_;
    cursor_.init_fields(table_->FieldDefs());
    // The buffer size is known only after init_fields, so the current record buffer is allocated
    // here rather than in the member declaration.
    current_.assign(static_cast<std::size_t>(cursor_.FRecordBufferSize), std::byte{0});
    cursor_.FCurrentRecordBuffer = current_.data();
  }

  // A key buffer with A, B, C set.
  void* key(std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
    // Each call appends a fresh buffer, so two calls with equal values give equal keys at
    // different addresses, which the duplicate and merge checks rely on. Earlier pointers stay
    // valid as keys_ grows, because moving an inner std::vector keeps its heap storage. Fields not
    // passed stay 0.
    keys_.emplace_back(static_cast<std::size_t>(cursor_.FRecordBufferSize), std::byte{0});
    std::byte* k = keys_.back().data();
    cursor_.InternalInitRecord(k, false);
    for (const auto& [field, value] : {std::pair{kA, a}, {kB, b}, {kC, c}}) {
      TKVTVariant v;
      v.SetAsInteger(value);
      cursor_.SetFieldValue(v, field, false, k);
    }
    return k;
  }
  TKVTScanSearchCondition cond(std::int32_t index, TKVTSearchCondition op, void* k,
                               std::int32_t n = 1) {
    // Expression is left at its default; KeyFieldCount n counts the leading columns of the index
    // that take part, so with IX_AB n = 1 compares A only and n = 2 compares A then B.
    TKVTScanSearchCondition c;
    c.Condition = op;
    c.KeyRecordBuffer = k;
    c.KeyFieldCount = n;
    c.IndexID = index;
    return c;
  }

  TKVTMemoryPageManager store_;
  test::TestDatabaseData data_;
  test::TestSession session_;
  test::TestTableData* table_ = nullptr;
  test::TestCursor cursor_;
  std::vector<std::byte> current_;
  std::vector<std::vector<std::byte>> keys_;
  std::int32_t ab_ = -1, c_ = -1, uq_ = -1, id_ = -1, pk_ = -1;
};

// The five comparisons the tables and the model iterate over; scNone is left out because it never
// merges and is never satisfied.
constexpr TKVTSearchCondition kOps[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};

// Any first character other than '=' or '<' reads as a greater comparison, so ">" gives scGreater
// and ">=" gives scGreaterEqual.
TKVTSearchCondition op_of(char16_t c1, char16_t c2) {
  if (c1 == u'=') return scEqual;
  if (c1 == u'<') return c2 == u'=' ? scLowerEqual : scLower;
  return c2 == u'=' ? scGreaterEqual : scGreater;
}
TKVTSearchCondition op_of(const std::u16string& s) {
  // The string must not be empty; a one-character string is read with a blank as its second
  // character, so "<" gives scLower.
  return op_of(s[0], s.size() > 1 ? s[1] : u' ');
}

// What a merge of A with B did: 'e' empty, '-' both kept, 'a' A's
// condition stays, 'b' B's condition replaces A's, '=' the longer key
// (A's, at equal lengths) as an equality.
char merge_result(TKVTTableData& table, TKVTScanSearchCondition a,
                  const TKVTScanSearchCondition& b) {
  // MergeScanConditions changes its first argument in place; a is a copy of the caller's
  // condition, and original keeps the values before the merge for the comparisons below.
  const TKVTScanSearchCondition original = a;
  bool merged = false, empty = false;
  table.MergeScanConditions(a, b, merged, empty);
  if (empty) return 'e';
  if (!merged) return '-';
  EXPECT_EQ(a.IndexID, original.IndexID);
  EXPECT_EQ(a.Expression, nullptr);
  // Checked before 'a' and 'b': an equality produced from two non-equalities means the two bounds
  // met on one key, for example >= 5 with <= 5 becoming = 5.
  if (a.Condition == scEqual && original.Condition != scEqual && b.Condition != scEqual) {
    return '=';
  }
  if (a.KeyRecordBuffer == original.KeyRecordBuffer && a.Condition == original.Condition &&
      a.KeyFieldCount == original.KeyFieldCount) {
    return 'a';
  }
  if (a.KeyRecordBuffer == b.KeyRecordBuffer && a.Condition == b.Condition &&
      a.KeyFieldCount == b.KeyFieldCount) {
    return 'b';
  }
  // No table entry expects '?', so a merge that ends in any other state fails the expectation at
  // the caller.
  return '?';
}

// The merge table for keys of equal length: A's comparison, B's, and the
// outcome when A's key is below, equal to and above B's.
TEST_F(ScanConditions, MergeTableForKeysOfEqualLength) {
  // outcomes holds three characters, one per comparison of A's key with B's key: below, equal,
  // above.
  struct Row {
    std::u16string a, b;
    const char* outcomes;  // cmp < 0, = 0, > 0
  };
  // clang-format off
  const Row rows[] = {
      {u"=", u"=", "eae"},   {u"=", u"<", "aee"},   {u"=", u">", "eea"},   {u"=", u"<=", "aae"},
      {u"=", u">=", "eaa"},  {u"<", u"=", "eeb"},   {u"<", u"<", "aab"},   {u"<", u">", "ee-"},
      {u"<", u"<=", "aab"},  {u"<", u">=", "ee-"},  {u">", u"=", "bee"},   {u">", u"<", "-ee"},
      {u">", u">", "baa"},   {u">", u"<=", "-ee"},  {u">", u">=", "baa"},  {u"<=", u"=", "ebb"},
      {u"<=", u"<", "a-b"},  {u"<=", u">", "ee-"},  {u"<=", u"<=", "aab"}, {u"<=", u">=", "e=-"},
      {u">=", u"=", "bbe"},  {u">=", u"<", "-ee"},  {u">=", u">", "bba"},  {u">=", u"<=", "-=e"},
      {u">=", u">=", "baa"},
  };
  // clang-format on
  for (const Row& row : rows) {
    // k = 0, 1, 2 gives A's key 4, 5, 6 against B's 5, so the comparison is k - 1. Both keys use
    // one field, so the differing B values 1 and 2 must not matter. Worked row "<" / "<=": A < 4
    // with B <= 5 keeps A ('a'); A < 5 with B <= 5 keeps A; A < 6 with B <= 5 takes B ('b'). Row
    // "<=" / ">=" at equal keys gives '=': <= 5 and >= 5 leave only 5.
    for (int k = 0; k < 3; ++k) {
      // A's key 4, 5 or 6 against B's 5, over one field of IX_AB.
      const auto a = cond(ab_, op_of(row.a), key(4 + k, 1));
      const auto b = cond(ab_, op_of(row.b), key(5, 2));
      EXPECT_EQ(merge_result(*table_, a, b), row.outcomes[k])
          << utf16_to_utf8(row.a) << " " << utf16_to_utf8(row.b) << " cmp " << k - 1;
    }
  }
}

// The cells whose outcome depends on the key lengths (equal leading
// fields): nA and nB fields of IX_AB. The four equality-against-strict-bound
// cells are empty only when the equality's key is at least as long.
TEST_F(ScanConditions, MergeTableCellsThatDependOnKeyLengths) {
  // na and nb are the key field counts of A's and B's condition over IX_AB; outcome is the
  // expected merge_result character.
  struct Cell {
    std::u16string a, b;
    std::int32_t na, nb;
    char outcome;
  };
  // clang-format off
  const Cell cells[] = {
      {u"=", u"=", 1, 2, 'b'},   {u"=", u"=", 2, 1, 'a'},   {u"=", u"<", 2, 1, 'e'},
      {u"=", u"<", 1, 2, '-'},   {u"=", u">", 2, 1, 'e'},   {u"=", u">", 1, 2, '-'},
      {u"=", u"<=", 2, 1, 'a'},  {u"=", u"<=", 1, 2, '-'},  {u"=", u">=", 2, 1, 'a'},
      {u"=", u">=", 1, 2, '-'},  {u"<", u"=", 1, 2, 'e'},   {u"<", u"=", 2, 1, '-'},
      {u">", u"=", 1, 2, 'e'},   {u">", u"=", 2, 1, '-'},   {u"<", u"<", 1, 2, 'a'},
      {u"<", u"<", 2, 1, 'b'},   {u">", u">", 1, 2, 'a'},   {u">", u">", 2, 1, 'b'},
      {u"<", u">=", 1, 2, 'e'},  {u"<", u">=", 2, 1, '-'},  {u">", u"<=", 1, 2, 'e'},
      {u">", u"<=", 2, 1, '-'},  {u"<=", u"=", 1, 2, 'b'},  {u"<=", u"=", 2, 1, '-'},
      {u">=", u"=", 1, 2, 'b'},  {u">=", u"=", 2, 1, '-'},  {u"<=", u">", 2, 1, 'e'},
      {u"<=", u">", 1, 2, '-'},  {u">=", u"<", 2, 1, 'e'},  {u">=", u"<", 1, 2, '-'},
      {u"<=", u"<=", 1, 2, 'b'}, {u"<=", u"<=", 2, 1, 'a'}, {u">=", u">=", 1, 2, 'b'},
      {u">=", u">=", 2, 1, 'a'}, {u"<=", u">=", 1, 2, '-'}, {u">=", u"<=", 2, 1, '-'},
  };
  // clang-format on
  for (const Cell& c : cells) {
    // The keys (5, 1) and (5, 2) agree on A and differ on B, so the outcome turns on the lengths:
    // with "=" / "=" at 1 and 2 fields B's longer equality on (5, 2) is the narrower one and
    // replaces A ('b'); at 2 and 1 A's (5, 1) is kept ('a').
    const auto a = cond(ab_, op_of(c.a), key(5, 1), c.na);
    const auto b = cond(ab_, op_of(c.b), key(5, 2), c.nb);
    EXPECT_EQ(merge_result(*table_, a, b), c.outcome)
        << utf16_to_utf8(c.a) << " " << c.na << " / " << utf16_to_utf8(c.b) << " " << c.nb;
  }
}

// Every merge over two-field keys and key lengths 1 and 2 is sound: an
// empty outcome leaves no key satisfying both, a merged condition holds for
// exactly the keys satisfying both.
TEST_F(ScanConditions, EveryMergeKeepsExactlyTheKeysSatisfyingBoth) {
  // Key records the A and B values written into each key buffer, so holds() can evaluate a
  // condition from its buffer address alone.
  struct Key {
    std::int32_t a, b;
  };
  std::map<const void*, Key> values;
  // Compares A first and B only when the condition uses two key fields, the same way a two-field
  // IX_AB key orders; the default branch stands for scGreaterEqual, the only comparison of kOps
  // left.
  auto holds = [&](const TKVTScanSearchCondition& c, std::int32_t a, std::int32_t b) {
    const Key k = values.at(c.KeyRecordBuffer);
    int cmp = a < k.a ? -1 : a > k.a ? 1 : 0;
    if (cmp == 0 && c.KeyFieldCount == 2) cmp = b < k.b ? -1 : b > k.b ? 1 : 0;
    switch (c.Condition) {
      case scEqual:
        return cmp == 0;
      case scLower:
        return cmp < 0;
      case scGreater:
        return cmp > 0;
      case scLowerEqual:
        return cmp <= 0;
      default:
        return cmp >= 0;
    }
  };
  std::vector<void*> keys;
  // Nine key buffers, every (A, B) with A and B in 0..2.
  for (std::int32_t a = 0; a <= 2; ++a) {
    for (std::int32_t b = 0; b <= 2; ++b) {
      keys.push_back(key(a, b));
      values[keys.back()] = {a, b};
    }
  }
  // The loops try 5 x 5 comparisons, 2 x 2 key lengths and 9 x 9 key pairs, 8,100 merges in all,
  // each checked on 25 points.
  int merges = 0, empties = 0;
  for (const TKVTSearchCondition op_a : kOps) {
    for (const TKVTSearchCondition op_b : kOps) {
      for (std::int32_t na = 1; na <= 2; ++na) {
        for (std::int32_t nb = 1; nb <= 2; ++nb) {
          for (void* ka : keys) {
            for (void* kb : keys) {
              TKVTScanSearchCondition a = cond(ab_, op_a, ka, na);
              const TKVTScanSearchCondition b = cond(ab_, op_b, kb, nb);
              const TKVTScanSearchCondition original = a;
              bool merged = false, empty = false;
              table_->MergeScanConditions(a, b, merged, empty);
              merges += merged ? 1 : 0;
              empties += empty ? 1 : 0;
              // Probe points run one past the key values on each side, so strict bounds at 0 and 2
              // still have points to exclude.
              for (std::int32_t x = -1; x <= 3; ++x) {
                for (std::int32_t y = -1; y <= 3; ++y) {
                  // Compared against original, since a may have been rewritten by the merge.
                  const bool both = holds(original, x, y) && holds(b, x, y);
                  if (empty) {
                    // Only the two reported outcomes are checked: empty must leave no point
                    // satisfying both, merged must hold exactly where both did. When neither is
                    // reported both conditions remain and nothing is claimed.
                    ASSERT_FALSE(both)
                        << op_a << "/" << na << " " << op_b << "/" << nb << " at " << x << "," << y;
                  } else if (merged) {
                    ASSERT_EQ(holds(a, x, y), both)
                        << op_a << "/" << na << " " << op_b << "/" << nb << " at " << x << "," << y;
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  // Without these counts the loops would pass as well for a merge that never merges and never
  // reports empty.
  EXPECT_GT(merges, 0);
  EXPECT_GT(empties, 0);
}

TEST_F(ScanConditions, NoMergeWithoutKeyOrComparison) {
  // A condition with scNone and one with a null key buffer, each against a valid equality. The
  // flags start as true, so the expectations also show that the call resets both to false.
  for (const auto& [a, b] : {std::pair{cond(ab_, scNone, key(5)), cond(ab_, scEqual, key(5))},
                             std::pair{cond(ab_, scEqual, nullptr), cond(ab_, scEqual, key(6))}}) {
    TKVTScanSearchCondition merged_into = a;
    bool merged = true, empty = true;
    table_->MergeScanConditions(merged_into, b, merged, empty);
    EXPECT_FALSE(merged);
    EXPECT_FALSE(empty);
  }
}

// A condition list as (index, comparison, A, B, key fields).
struct C {
  // For 'c' the value a goes into field C, with A and B zero; for 'a' the key is (a, b) over n
  // fields of IX_AB.
  char index;  // 'a': IX_AB, 'c': IX_C
  const char16_t* op;
  std::int32_t a, b, n;
};

TEST_F(ScanConditions, OptimizeKeepsTheNarrowestConditionsGroupedByIndex) {
  struct Case {
    const char* name;
    std::vector<C> in;
    bool empty;
    std::vector<C> out;  // when not empty
  };
  // The last two cases show the grouping: in "a third condition narrows a kept pair" C < 9 and C <
  // 4 become C < 4 and the IX_C conditions come out before IX_AB's, as IX_C's first condition came
  // first. In "short equality and long strict bound" A = 0 over one field and (A, B) < (0, 1) over
  // two are both kept, matching the cell where the equality's key is the shorter one.
  const std::vector<Case> cases = {
      {"range of one key",
       {{'a', u">=", 5, 0, 1}, {'a', u"<=", 5, 0, 1}},
       false,
       {{'a', u"=", 5, 0, 1}}},
      {"two equalities", {{'a', u"=", 5, 0, 1}, {'a', u"=", 6, 0, 1}}, true, {}},
      {"below and above", {{'a', u"<", 5, 0, 1}, {'a', u">", 5, 0, 1}}, true, {}},
      {"two lower bounds",
       {{'a', u">", 3, 0, 1}, {'a', u">", 7, 0, 1}},
       false,
       {{'a', u">", 7, 0, 1}}},
      {"two upper bounds",
       {{'a', u"<", 3, 0, 1}, {'a', u"<", 7, 0, 1}},
       false,
       {{'a', u"<", 3, 0, 1}}},
      {"long equality and bound",
       {{'a', u"=", 5, 1, 2}, {'a', u">=", 5, 0, 1}},
       false,
       {{'a', u"=", 5, 1, 2}}},
      {"long equality and upper bound",
       {{'a', u"=", 5, 1, 2}, {'a', u"<=", 5, 0, 1}},
       false,
       {{'a', u"=", 5, 1, 2}}},
      {"short equality and long strict bound",
       {{'a', u"=", 0, 0, 1}, {'a', u"<", 0, 1, 2}},
       false,
       {{'a', u"=", 0, 0, 1}, {'a', u"<", 0, 1, 2}}},
      {"a third condition narrows a kept pair",
       {{'c', u">", 1, 0, 1}, {'a', u">", 2, 0, 1}, {'c', u"<", 9, 0, 1}, {'c', u"<", 4, 0, 1}},
       false,
       {{'c', u">", 1, 0, 1}, {'c', u"<", 4, 0, 1}, {'a', u">", 2, 0, 1}}},
      {"conflict on the second index",
       {{'a', u">", 2, 0, 1}, {'c', u"=", 1, 0, 1}, {'c', u">", 1, 0, 1}},
       true,
       {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TKVTScanSearchConditionArray array;
    // in_keys records the buffer of each condition as added, so an empty outcome can be checked to
    // leave the array as it was, in count and in order.
    std::vector<void*> in_keys;
    for (const C& c : tc.in) {
      array.AddCondition(cond(c.index == 'a' ? ab_ : c_, op_of(c.op),
                              c.index == 'a' ? key(c.a, c.b) : key(0, 0, c.a), c.n));
      in_keys.push_back(array.Item(array.Count() - 1).KeyRecordBuffer);
    }
    bool empty = false;
    table_->OptimizeScanConditions(array, empty);
    EXPECT_EQ(empty, tc.empty);
    if (tc.empty) {
      // Nothing changed.
      ASSERT_EQ(array.Count(), static_cast<std::int32_t>(tc.in.size()));
      for (std::int32_t i = 0; i < array.Count(); ++i) {
        EXPECT_EQ(array.Item(i).KeyRecordBuffer, in_keys[static_cast<std::size_t>(i)]);
      }
      continue;
    }
    ASSERT_EQ(array.Count(), static_cast<std::int32_t>(tc.out.size()));
    for (std::int32_t i = 0; i < array.Count(); ++i) {
      const C& want = tc.out[static_cast<std::size_t>(i)];
      const TKVTScanSearchCondition& got = array.Item(i);
      EXPECT_EQ(got.IndexID, want.index == 'a' ? ab_ : c_) << i;
      EXPECT_EQ(got.Condition, op_of(want.op)) << i;
      EXPECT_EQ(got.KeyFieldCount, want.n) << i;
      // The values are read straight from the key buffer at each field's memory offset, four bytes
      // for the Int32 fields.
      const auto* k = static_cast<const std::byte*>(got.KeyRecordBuffer);
      std::int32_t a = 0, b = 0, cval = 0;
      const TKVTFieldDefs& f = table_->FieldDefs();
      std::memcpy(&a, k + f.GetDef(kA)->FMemoryOffset, 4);
      std::memcpy(&b, k + f.GetDef(kB)->FMemoryOffset, 4);
      std::memcpy(&cval, k + f.GetDef(kC)->FMemoryOffset, 4);
      if (want.index == 'a') {
        EXPECT_EQ(a, want.a) << i;
        // B is compared only for two-field keys, since a one-field condition never reads it.
        if (want.n == 2) {
          EXPECT_EQ(b, want.b) << i;
        }
      } else {
        EXPECT_EQ(cval, want.a) << i;
      }
    }
  }
}

TEST_F(ScanConditions, DuplicatesLeaveTheLastOfEachGroup) {
  // five and other_five hold equal keys in separate buffers, so duplicates are judged here by key
  // contents and comparison, not by buffer address.
  TKVTScanSearchConditionArray array;
  void* five = key(0, 0, 5);
  void* other_five = key(0, 0, 5);
  array.AddCondition(cond(c_, scGreater, five));
  array.AddCondition(cond(ab_, scEqual, key(2)));
  array.AddCondition(cond(c_, scGreater, other_five));  // equal key, other buffer
  array.AddCondition(cond(c_, scGreater, key(0, 0, 6)));
  array.AddCondition(cond(c_, scGreaterEqual, five));
  table_->RemoveDuplicateScanConditions(array);
  // Of the five conditions four remain: the IX_AB equality first, then a single C > 5 carried by
  // the later buffer other_five, C > 6 with its different key, and C >= 5 with its different
  // comparison.
  ASSERT_EQ(array.Count(), 4);
  EXPECT_EQ(array.Item(0).IndexID, ab_);
  EXPECT_EQ(array.Item(1).KeyRecordBuffer, other_five);
  EXPECT_EQ(array.Item(2).Condition, scGreater);
  EXPECT_EQ(array.Item(3).Condition, scGreaterEqual);

  TKVTScanSearchConditionArray two;
  // Two equal upper bounds collapse to one, again the one added last.
  two.AddCondition(cond(c_, scLower, five));
  two.AddCondition(cond(c_, scLower, other_five));
  table_->RemoveDuplicateScanConditions(two);
  ASSERT_EQ(two.Count(), 1);
  EXPECT_EQ(two.Item(0).KeyRecordBuffer, other_five);
}

TEST_F(ScanConditions, UniqueSearchIndexes) {
  // IX_AB and IX_C have no unique flag; UQ_B is unique, PK_C primary and IX_ID starts with the
  // autoincrement field. An id no index has raises kErrIndexNotFound.
  EXPECT_FALSE(table_->IsUniqueSearchIndex(ab_));
  EXPECT_FALSE(table_->IsUniqueSearchIndex(c_));
  EXPECT_TRUE(table_->IsUniqueSearchIndex(uq_));
  EXPECT_TRUE(table_->IsUniqueSearchIndex(id_));  // autoincrement first column
  EXPECT_TRUE(table_->IsUniqueSearchIndex(pk_));
  EXPECT_KVT_ERROR(table_->IsUniqueSearchIndex(9999), kErrIndexNotFound);
}

TEST_F(ScanConditions, EqualityOnAUniqueIndexWinsWithoutEstimates) {
  struct Case {
    const char* name;
    std::vector<TKVTScanSearchCondition> conditions;
    std::int32_t cursor_index;
    bool chosen;
    std::int32_t first;
  };
  // UQ_B at position 2 wins over the earlier equalities and over IX_ID after it; a lone equality
  // is chosen even on a non-unique index; two plain equalities leave the choice to the cost; a
  // single non-equality is chosen in these cases only when it lies on the cursor's index.
  const std::vector<Case> cases = {
      {"unique equality after others",
       {cond(c_, scEqual, key(0, 0, 1)), cond(ab_, scEqual, key(1)), cond(uq_, scEqual, key(0, 7)),
        cond(id_, scEqual, key(0))},
       -1,
       true,
       2},
      {"the only equality, not unique",
       {cond(ab_, scGreater, key(1)), cond(c_, scEqual, key(0, 0, 1))},
       -1,
       true,
       1},
      {"two plain equalities",
       {cond(ab_, scEqual, key(1)), cond(c_, scEqual, key(0, 0, 1))},
       -1,
       false,
       -1},
      {"the only condition, on the cursor's index", {cond(c_, scLower, key(0, 0, 1))}, c_, true, 0},
      {"the only condition, on another index", {cond(c_, scLower, key(0, 0, 1))}, ab_, false, -1},
      {"nothing", {}, ab_, false, -1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TKVTScanSearchConditionArray array;
    for (const auto& c : tc.conditions) array.AddCondition(c);
    // Both outputs start at 99, so the expectations show the call writes first and second in every
    // case, -1 where nothing is chosen.
    std::int32_t first = 99, second = 99;
    EXPECT_EQ(table_->ChooseUniqueEqualityCondition(array, tc.cursor_index, second, first),
              tc.chosen);
    EXPECT_EQ(first, tc.first);
    EXPECT_EQ(second, -1);
  }
}

TEST_F(ScanConditions, FirstIndexConditionAndConditionTests) {
  TKVTScanSearchConditionArray array;
  std::int32_t first = 0, second = 0;
  // With no conditions nothing is chosen and first becomes -1.
  EXPECT_FALSE(table_->ChooseFirstIndexCondition(array, -1, second, first));
  EXPECT_EQ(first, -1);
  array.AddCondition(cond(c_, scLower, key(0, 0, 3)));
  array.AddCondition(cond(ab_, scEqual, key(1)));
  // The first condition in the array is taken, here the IX_C bound at position 0, although the
  // cursor's index is IX_AB at position 1.
  EXPECT_TRUE(table_->ChooseFirstIndexCondition(array, ab_, second, first));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, -1);
  // Two bounds on one index come as a pair: the walk stops at the second.
  TKVTScanSearchConditionArray range;
  range.AddCondition(cond(ab_, scGreaterEqual, key(2)));
  range.AddCondition(cond(ab_, scLowerEqual, key(4)));
  range.AddCondition(cond(c_, scLower, key(0, 0, 3)));
  EXPECT_TRUE(table_->ChooseFirstIndexCondition(range, ab_, second, first));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  // A record (A, B, C) = (5, 1, 7) against conditions on IX_AB and IX_C.
  void* record = key(5, 1, 7);
  const auto* r = static_cast<const std::byte*>(record);
  struct Case {
    TKVTScanSearchCondition condition;
    bool satisfied;
  };
  // With A equal to 5, an equality on (5, 9) holds over one field but not over two, since B is 1;
  // (5, 1) < (5, 2) holds while (5, 1) < (5, 1) does not; (5, 1) > (5, 0) fails over one field
  // because A alone is equal. scNone and a null key buffer are never satisfied.
  const Case cases[] = {
      {cond(ab_, scEqual, key(5, 9), 1), true},      {cond(ab_, scEqual, key(5, 9), 2), false},
      {cond(ab_, scLower, key(5, 2), 2), true},      {cond(ab_, scLower, key(5, 1), 2), false},
      {cond(ab_, scLowerEqual, key(5, 1), 2), true}, {cond(ab_, scGreater, key(5, 0), 1), false},
      {cond(ab_, scGreaterEqual, key(5), 1), true},  {cond(c_, scGreater, key(0, 0, 6)), true},
      {cond(c_, scNone, key(0, 0, 7)), false},       {cond(c_, scEqual, nullptr), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(table_->IsScanConditionSatisfied(c.condition, r), c.satisfied);
}

// Searches that cannot find anything read no record: an empty table (even
// with a condition that would fail to build) and conditions that exclude
// each other.
TEST_F(ScanConditions, SearchesThatCannotFindAnythingReadNothing) {
  // The filter accepts every record and counts the calls, so tested shows how many records the
  // searches read and tested.
  int tested = 0;
  cursor_.FilterRecord = [&](const std::byte*) { return ++tested, true; };
  TKVTScanSearchCondition no_key = cond(ab_, scEqual, nullptr);
  EXPECT_FALSE(
      table_->FindRecord(cursor_, nullptr, &no_key, true, true, nullptr, nullptr, false, false));

  // Ten rows with A = B = 1..10 and C = A mod 3, inserted straight through the table data.
  for (std::int32_t a = 1; a <= 10; ++a) {
    cursor_.InternalInitRecord(cursor_.FCurrentRecordBuffer, true);
    for (const auto& [field, value] : {std::pair{kA, a}, {kB, a}, {kC, a % 3}}) {
      TKVTVariant v;
      v.SetAsInteger(value);
      cursor_.SetFieldValue(v, field, false);
    }
    ASSERT_TRUE(table_->InsertRecord(cursor_));
  }
  // With rows present, the condition without key buffer is no longer skipped and raises
  // kErrSearchKeyWithoutBuffer.
  EXPECT_KVT_ERROR(
      table_->FindRecord(cursor_, nullptr, &no_key, true, true, nullptr, nullptr, false, false),
      kErrSearchKeyWithoutBuffer);
  // A range on IX_AB starting at A = 6 excludes the equality on 5, so the search returns false
  // without reading any record, which the filter count of zero confirms.
  cursor_.FIndexID = ab_;
  cursor_.FRangeStartBuffer = static_cast<std::byte*>(key(6));
  cursor_.FRangeStartKeyFieldCount = 1;
  const TKVTScanSearchCondition five = cond(ab_, scEqual, key(5));
  TKVTRecordID found;
  EXPECT_FALSE(
      table_->FindRecord(cursor_, nullptr, &five, true, true, &found, nullptr, false, false));
  EXPECT_EQ(tested, 0);
  // The same key without the range is found, and tested once.
  cursor_.FRangeStartBuffer = nullptr;
  EXPECT_TRUE(
      table_->FindRecord(cursor_, nullptr, &five, true, true, &found, nullptr, false, false));
  EXPECT_EQ(tested, 1);
}

// ---------------------------------------------------------------------------
// Index choice by cost: a table that reports the record count and the
// approximate record number a case gives, with indexes whose estimates the
// case sets.

using test::not_needed;

// An index that answers only what the choice asks: the estimate of its
// index id, and range bounds ordered by their comparison alone (as the
// B-tree index orders them).
class EstimateIndex final : public TKVTIndex {
 public:
  // estimates_ and calls_ refer to the manager's members, so a case can set estimates after the
  // indexes exist and count estimate requests across all indexes. The estimate ignores the key and
  // bounds and is looked up by the index's object id; std::map::at throws for an id without
  // estimate.
  EstimateIndex(TKVTBaseIndexManager* m, const std::map<std::int32_t, std::int64_t>& estimates,
                int& calls)
      : TKVTIndex(m), estimates_(estimates), calls_(calls) {}
  std::int64_t GetApproxRangeRecordCount(std::int32_t, std::int64_t, const TKVTScanSearchCondition*,
                                         const TKVTScanSearchCondition*) override {
    ++calls_;
    return estimates_.at(IndexDef()->ObjectID());
  }
  // Lower bounds (> and >=) order before upper bounds (< and <=), and an equality orders level
  // with either; the second condition is not looked at.
  std::int32_t CompareConditions(const TKVTScanSearchCondition* c,
                                 const TKVTScanSearchCondition*) override {
    if (c->Condition == scGreater || c->Condition == scGreaterEqual) return -1;
    if (c->Condition == scLower || c->Condition == scLowerEqual) return 1;
    return 0;
  }
  void ClearIndexCache(std::int32_t) override {}
  // The members below are outside what the index choice asks of an index and go to not_needed.
  void DropIndex(std::int32_t, bool) override { not_needed(); }
  void GetRecordBuffer(std::int32_t, TKVTNavigationInfo&) override { not_needed(); }
  std::unique_ptr<TKVTIndexPosition> CreateIndexPosition() override { not_needed(); }
  void FreeIndexPosition(std::unique_ptr<TKVTIndexPosition>&) override { not_needed(); }
  bool GetIndexPosition(std::int32_t, const TKVTRecordID&, const std::byte*,
                        TKVTIndexPosition*) override {
    not_needed();
  }
  std::int32_t CompareRecordPositionsInIndex(const TKVTIndexPosition*,
                                             const TKVTIndexPosition*) override {
    not_needed();
  }
  std::int64_t GetRecNoByRecordID(std::int32_t, const TKVTRecordID&, const std::byte*,
                                  const TKVTRecordVisibility*) override {
    not_needed();
  }
  TKVTRecordID GetRecordIDByRecNo(std::int32_t, std::int64_t,
                                  const TKVTRecordVisibility*) override {
    not_needed();
  }
  std::unique_ptr<TKVTIndexSearchInfo> CreateSearchInfo() override { not_needed(); }
  void FreeSearchInfo(std::unique_ptr<TKVTIndexSearchInfo>&) override { not_needed(); }
  bool FindRecord(std::int32_t, bool, bool, const TKVTScanSearchCondition*,
                  const TKVTScanSearchCondition*, const std::byte*, TKVTRecordID&,
                  TKVTIndexSearchInfo*) override {
    not_needed();
  }
  std::int32_t CompareRecordBuffersByIndex(const std::byte*, const std::byte*,
                                           std::int32_t) override {
    not_needed();
  }
  bool CanInsertRecord(std::int32_t, const std::byte*) override { not_needed(); }
  bool CanUpdateRecord(std::int32_t, const std::byte*, const std::byte*) override { not_needed(); }
  void InsertRecord(TKVTCursor&) override { not_needed(); }
  void DeleteRecord(TKVTCursor&) override { not_needed(); }
  void UpdateRecord(TKVTCursor&) override { not_needed(); }

 private:
  const std::map<std::int32_t, std::int64_t>& estimates_;
  int& calls_;
};

class EstimateIndexManager final : public TKVTIndexManager {
 public:
  // estimates and calls are public so a case can set them directly; each index created through
  // NewIndex keeps references to them, so they must outlive the indexes.
  explicit EstimateIndexManager(TKVTTableData* t) : TKVTIndexManager(t) {}
  std::map<std::int32_t, std::int64_t> estimates;
  int calls = 0;

 protected:
  std::unique_ptr<TKVTIndex> NewIndex() override {
    return std::make_unique<EstimateIndex>(this, estimates, calls);
  }
};

class CountedRows final : public TKVTBaseRecordManager {
 public:
  // set() fixes the record count the cost choice sees and the approximate record number returned
  // for any record id; Empty does nothing.
  CountedRows() : TKVTBaseRecordManager(16) {}
  void set(std::int64_t count, std::int64_t approx) {
    FRecordCount = count;
    approx_ = approx;
  }
  void Empty(std::int32_t) override {}
  bool AddRecord(std::byte*, TKVTRecordID&, std::int32_t) override { not_needed(); }
  bool IsRecordExists(TKVTRecordID&, std::int32_t) override { not_needed(); }
  void GetRecordBuffer(TKVTNavigationInfo&) override { not_needed(); }
  std::int64_t GetApproximateRecNo(const TKVTRecordID&, std::int32_t) override { return approx_; }

 private:
  std::int64_t approx_ = 0;
};

class CostTable final : public TKVTTableData {
 public:
  // The record and index managers are swapped for the counting ones right in the constructor,
  // before any index is defined.
  explicit CostTable(TKVTDatabaseData* d) : TKVTTableData(d, d->FPageManager) {
    FRecordManager = std::make_unique<CountedRows>();
    FIndexManager = std::make_unique<EstimateIndexManager>(this);
  }
  // Both casts hold because the constructor installed exactly these manager types.
  CountedRows& rows() { return static_cast<CountedRows&>(*FRecordManager); }
  EstimateIndexManager& indexes() { return static_cast<EstimateIndexManager&>(*FIndexManager); }

  TKVTPageManager* GetPageManager() const override { return nullptr; }
  void CreateRecordManager() override { not_needed(); }
  void CreateTable(TKVTCursor&, TKVTFieldDefs&, TKVTIndexDefs&, TKVTConstraintDefs&) override {
    not_needed();
  }
  std::int64_t GetBitmapRecNoByRecordID(const TKVTRecordID&) override { not_needed(); }
  TKVTRecordID GetRecordIDByBitmapRecNo(std::int64_t) override { not_needed(); }
  // Record ids compare as on a disk table.
  std::int32_t CompareRecordID(const TKVTRecordID& a, const TKVTRecordID& b) override {
    return compare_record_id_disk(a, b);
  }
  bool InsertRecord(TKVTCursor&) override { not_needed(); }
  bool DeleteRecord(TKVTCursor&) override { not_needed(); }
  bool UpdateRecord(TKVTCursor&) override { not_needed(); }
  void InternalSetRecNo(TKVTCursor&, std::int64_t) override { not_needed(); }
  std::int64_t InternalGetRecNo(TKVTCursor&) override { not_needed(); }
};

// Explicit object ids, set through SetObjectID below, so the estimates map can be keyed by them.
constexpr std::int32_t kIx1 = 11, kIx2 = 12, kUnique = 13;

class IndexChoice : public ::testing::Test {
 protected:
  // Three one-column indexes on A; only UQ is unique. The definitions go straight to the index
  // manager, whose NewIndex creates EstimateIndex objects.
  IndexChoice() {
    auto t = std::make_unique<CostTable>(&data_);
    table_ = t.get();
    data_.AddTableData(std::move(t));
    TKVTIndexDefs defs;
    for (const auto& [id, name] : {std::pair{kIx1, u"IX1"}, {kIx2, u"IX2"}, {kUnique, u"UQ"}}) {
      TKVTIndexDef* d = defs.AddCreated();
      d->SetName(name);
      d->SetObjectID(id);
      d->SetColumnCount(1);
      d->GetIndexColumn(0).SetFieldName(u"A");
      d->FUnique = id == kUnique ? 1 : 0;
    }
    table_->indexes().CreateIndexDefs(defs);
  }
  // Conditions "index op" with a dummy key.
  void fill(TKVTScanSearchConditionArray& array,
            const std::vector<std::pair<std::int32_t, TKVTSearchCondition>>& conditions) {
    // Every condition points to the same key_ buffer; its contents do not matter because
    // EstimateIndex ignores keys and only the comparison and index id are used.
    for (const auto& [index, op] : conditions) {
      TKVTScanSearchCondition c;
      c.Condition = op;
      c.KeyRecordBuffer = key_;
      c.KeyFieldCount = 1;
      c.IndexID = index;
      array.AddCondition(c);
    }
  }

  test::TestDatabaseData data_;
  CostTable* table_ = nullptr;
  std::byte key_[16] = {};
};

// total is the record count, approx_rec_no the approximate record number the physical-order cases
// start from, est1 and est2 the estimates for IX1 and IX2, and first the condition
// ChooseScanConditions picks.
TEST_F(IndexChoice, CheapestConditionOnlyWithinTheThreshold) {
  struct Case {
    const char* name;
    std::int32_t cursor_index;
    std::int64_t total, approx_rec_no, est1, est2;
    std::int32_t first;  // after ChooseScanConditions
    bool by_cost;
  };
  constexpr std::int64_t kHuge = 10'000'000'000;
  // The boundaries the cases pin down: with a cursor on IX1 and 10,000 records an estimate of 100
  // stands and 101 falls back to the first condition; in physical order from the start 44 stands
  // and 45 falls, and from record 9,000 of 10,000 14 stands and 15 falls. 5,000,000,000 squared is
  // 2.5e19, above the signed 64-bit maximum of about 9.2e18, while 100,000 squared equals the
  // 10,000,000,000 records.
  const Case cases[] = {
      {"indexed, 100 of 10,000 stands", kIx1, 10000, 0, 1000, 100, 1, true},
      {"indexed, 101 of 10,000 falls back to the first", kIx1, 10000, 0, 1000, 101, 0, false},
      {"equal estimates: the first", kIx1, 10000, 0, 100, 100, 0, true},
      {"no estimate below the record count", kIx1, 10000, 0, 10000, 10000, 0, false},
      {"physical order from the start: 44", -1, 10000, 0, 5000, 44, 1, true},
      {"physical order from the start: 45", -1, 10000, 0, 5000, 45, 0, false},
      {"physical order near the end: 14", -1, 10000, 9000, 5000, 14, 1, true},
      {"physical order near the end: 15", -1, 10000, 9000, 5000, 15, 0, false},
      {"physical order past the estimated end", -1, 10000, 12000, 5000, 0, 0, false},
      {"squares beyond 64 bits", kIx1, kHuge, 0, 6'000'000'000, 5'000'000'000, 0, false},
      {"large table, small estimate", kIx1, kHuge, 0, 6'000'000'000, 100'000, 1, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Both the counts and the estimates are replaced per case, so no case depends on the one
    // before.
    table_->rows().set(tc.total, tc.approx_rec_no);
    table_->indexes().estimates = {{kIx1, tc.est1}, {kIx2, tc.est2}};
    TKVTScanSearchConditionArray array;
    fill(array, {{kIx1, scGreater}, {kIx2, scLower}});
    std::int32_t first = 0, second = 0;
    EXPECT_EQ(table_->ChooseIndexConditionsByCost(kSession, array, second, first, TKVTRecordID{},
                                                  tc.cursor_index),
              tc.by_cost);
    // The same array goes through the full choice; when the cost gives no result first falls back
    // to 0, the first condition, and second stays -1 since the two conditions are on different
    // indexes.
    table_->ChooseScanConditions(kSession, array, second, first, true, TKVTRecordID{},
                                 tc.cursor_index);
    EXPECT_EQ(first, tc.first);
    EXPECT_EQ(second, -1);
  }
}

TEST_F(IndexChoice, UniqueEqualityNeedsNoEstimate) {
  // UQ's estimate of 5,000 is the worst of the three, yet its equality is chosen, and calls
  // staying 0 shows no estimate was asked for.
  table_->rows().set(10000, 0);
  table_->indexes().estimates = {{kIx1, 1}, {kIx2, 1}, {kUnique, 5000}};
  TKVTScanSearchConditionArray array;
  fill(array, {{kIx1, scEqual}, {kIx2, scEqual}, {kUnique, scEqual}});
  std::int32_t first = 0, second = 0;
  table_->ChooseScanConditions(kSession, array, second, first, true, TKVTRecordID{}, kIx1);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(table_->indexes().calls, 0);
}

// Neighbouring conditions on one index form a range pair, scanned from its
// lower end going forward and from its upper end going backward; an
// equality paired with a bound is the other end of the range.
TEST_F(IndexChoice, RangePairsAreOrderedByDirection) {
  // forward_first and forward_second are the positions chosen when scanning forward; a backward
  // scan must return them swapped.
  struct Case {
    std::vector<std::pair<std::int32_t, TKVTSearchCondition>> conditions;
    std::int32_t forward_first, forward_second;
  };
  // In each case the IX1 pair sits at positions 1 and 2 between IX2 equalities. With (<, >) the >
  // at 2 is the lower end and comes first forward; (<=, =) puts the equality first as the lower
  // end; (=, >=) puts the >= first and the equality becomes the upper end.
  const Case cases[] = {
      {{{kIx2, scEqual}, {kIx1, scGreaterEqual}, {kIx1, scLowerEqual}, {kIx2, scEqual}}, 1, 2},
      {{{kIx2, scEqual}, {kIx1, scLower}, {kIx1, scGreater}, {kIx2, scEqual}}, 2, 1},
      {{{kIx2, scEqual}, {kIx1, scLowerEqual}, {kIx1, scEqual}, {kIx2, scEqual}}, 2, 1},
      {{{kIx2, scEqual}, {kIx1, scEqual}, {kIx1, scLowerEqual}, {kIx2, scEqual}}, 1, 2},
      {{{kIx2, scEqual}, {kIx1, scEqual}, {kIx1, scGreaterEqual}, {kIx2, scEqual}}, 2, 1},
  };
  table_->rows().set(10000, 0);
  // IX1's estimate of 10 is far below IX2's 500, so the IX1 pair is the one chosen in every case.
  table_->indexes().estimates = {{kIx1, 10}, {kIx2, 500}};
  for (const Case& tc : cases) {
    TKVTScanSearchConditionArray array;
    fill(array, tc.conditions);
    std::int32_t first = 0, second = 0;
    table_->ChooseScanConditions(kSession, array, second, first, true, TKVTRecordID{}, kIx1);
    EXPECT_EQ(first, tc.forward_first);
    EXPECT_EQ(second, tc.forward_second);
    // The array is reused after the forward choice, as the expectations assume the choice leaves
    // its order unchanged.
    table_->ChooseScanConditions(kSession, array, second, first, false, TKVTRecordID{}, kIx1);
    EXPECT_EQ(first, tc.forward_second);
    EXPECT_EQ(second, tc.forward_first);
  }
}

TEST_F(IndexChoice, UnknownIndexOfAnEstimate) {
  // Index 999 has no definition, so asking for its estimate raises kErrSearchEstimateNoIndex;
  // cursor index -1 means physical order.
  table_->rows().set(10000, 0);
  TKVTScanSearchConditionArray array;
  fill(array, {{999, scGreater}});
  std::int32_t first = 0, second = 0;
  EXPECT_KVT_ERROR(
      table_->ChooseIndexConditionsByCost(kSession, array, second, first, TKVTRecordID{}, -1),
      kErrSearchEstimateNoIndex);
}

// ---------------------------------------------------------------------------
// Searches on a memory table and on a disk table of the engines, through
// local cursors, against a brute-force model. Rows (A, B, C) with many
// duplicates; indexes IX_AB (A, B) and IX_C (C).

enum class Kind { memory, disk };

// One open database with table T, and cursors on it with their buffers.
class SearchDatabase {
 public:
  // A memory database gets a name unique within the process from the static counter, so instances
  // do not meet; a disk database is created in the folder. The table is created through a
  // temporary cursor that is destroyed at the end of that statement.
  explicit SearchDatabase(Kind kind) : kind_(kind) {
    static int counter = 0;
    session_ = folder_.session();
    if (kind == Kind::memory) {
      session_->FInMemory = true;
      session_->FDatabaseFileName = "search_memory_" + std::to_string(++counter);
      session_->FDatabaseName = session_->FDatabaseFileName;
    } else {
      session_->CreateDatabase();
    }
    session_->SetConnected(true);
    TKVTFieldDefs fields;
    for (const char16_t* name : {u"A", u"B", u"C"}) test::add_field(fields, name, bftSignedInt32);
    TKVTIndexDefs indexes;
    TKVTIndexDef* ab = indexes.AddCreated();
    ab->SetName(u"IX_AB");
    ab->SetColumnCount(2);
    ab->GetIndexColumn(0).SetFieldName(u"A");
    ab->GetIndexColumn(1).SetFieldName(u"B");
    test::add_index(indexes, u"IX_C", u"C");
    TKVTConstraintDefs constraints;
    new_cursor()->CreateTable(fields, indexes, constraints);
  }
  ~SearchDatabase() {
    // The cursors are released while the session is still connected.
    cursors_.clear();
    session_->SetConnected(false);
  }

  // A cursor on T in the order of Index (empty: physical), with a current
  // record buffer and key buffers of its own.
  TKVTLocalCursor& open(const std::u16string& Index = u"") {
    // Each cursor and its current record buffer live in the vectors until the database object
    // ends; the references handed out stay valid as the vectors grow, because the unique_ptr
    // targets and the moved inner vectors keep their storage.
    cursors_.push_back(new_cursor());
    TKVTLocalCursor& c = *cursors_.back();
    c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    buffers_.emplace_back(static_cast<std::size_t>(c.FRecordBufferSize), std::byte{0});
    c.FCurrentRecordBuffer = buffers_.back().data();
    if (!Index.empty()) c.SetIndexName(Index);
    return c;
  }
  std::byte* buffer(TKVTLocalCursor& c) {
    // A buffer laid out for c and initialised as an empty record, used for keys and range bounds.
    buffers_.emplace_back(static_cast<std::size_t>(c.FRecordBufferSize), std::byte{0});
    c.InternalInitRecord(buffers_.back().data(), false);
    return buffers_.back().data();
  }
  static void set(TKVTLocalCursor& c, std::byte* buffer, std::int32_t field, std::int32_t value) {
    TKVTVariant v;
    v.SetAsInteger(value);
    c.SetFieldValue(v, field, false, buffer);
  }
  static std::int32_t get(const TKVTLocalCursor& c, const std::byte* buffer, std::int32_t field) {
    // Reads the four raw bytes at the field's offset rather than going through a variant.
    std::int32_t v = 0;
    std::memcpy(&v, buffer + c.FFieldDefs.GetDef(field)->FMemoryOffset, sizeof v);
    return v;
  }
  void insert(TKVTLocalCursor& c, std::int32_t a, std::int32_t b, std::int32_t cv) {
    // The record is built in the cursor's current buffer and posted as an insert; a nonzero
    // FErrorCode reports a failed post with its message.
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    set(c, c.FCurrentRecordBuffer, kA, a);
    set(c, c.FCurrentRecordBuffer, kB, b);
    set(c, c.FCurrentRecordBuffer, kC, cv);
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
  }
  std::int32_t index_id(const TKVTLocalCursor& c, const std::u16string& Name) const {
    // Looks up the index definition by name in the cursor's index definitions; the name must exist
    // there.
    return c.FIndexDefs.GetDefByName(Name)->ObjectID();
  }
  TKVTLocalSession& session() { return *session_; }
  Kind kind() const { return kind_; }

  // A second session on the same database with a cursor on T.
  class Other {
   public:
    // A second session on the same folder, so its locks compete with the first session's; its
    // cursor is released before it disconnects.
    explicit Other(SearchDatabase& db) : session_(db.folder_.session()) {
      session_->SetConnected(true);
      cursor_.reset(static_cast<TKVTLocalCursor*>(session_->CreateCursor(u"T", false).release()));
      cursor_->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    }
    ~Other() {
      cursor_.reset();
      session_->SetConnected(false);
    }
    TKVTLocalCursor& cursor() { return *cursor_; }

   private:
    std::unique_ptr<TKVTLocalSession> session_;
    std::unique_ptr<TKVTLocalCursor> cursor_;
  };

 private:
  std::unique_ptr<TKVTLocalCursor> new_cursor() {
    // CreateCursor returns a base cursor pointer, cast here to the local cursor type the tests
    // use; FInMemory follows the kind of database.
    auto c = std::unique_ptr<TKVTLocalCursor>(
        static_cast<TKVTLocalCursor*>(session_->CreateCursor(u"T", false).release()));
    c->FInMemory = kind_ == Kind::memory;
    return c;
  }

  Kind kind_;
  // Declaration order matters: members are destroyed in reverse, so buffers and cursors go before
  // the session and the session before the folder, and the folder exists before the constructor
  // body asks it for a session.
  test::DiskDatabaseFolder folder_{"search", "search.db"};
  std::unique_ptr<TKVTLocalSession> session_;
  std::vector<std::unique_ptr<TKVTLocalCursor>> cursors_;
  std::vector<std::vector<std::byte>> buffers_;
};

// A row as the model sees it.
struct Row {
  // id is the record's id, used to compare what a search found with the model's row.
  TKVTRecordID id;
  std::int32_t a, b, c;
};

// A key comparison as the model evaluates it: over (A, B) or (C), the
// first n fields.
struct ModelCondition {
  // For a condition on C, k1 is the C value and n is 1; for IX_AB, k1 and k2 are A and B and n
  // says whether B takes part. scNone holds for no row.
  bool on_c = false;
  TKVTSearchCondition op = scEqual;
  std::int32_t k1 = 0, k2 = 0, n = 1;

  bool holds(const Row& r) const {
    int cmp = 0;
    if (on_c) {
      cmp = r.c < k1 ? -1 : r.c > k1 ? 1 : 0;
    } else {
      cmp = r.a < k1 ? -1 : r.a > k1 ? 1 : 0;
      if (cmp == 0 && n == 2) cmp = r.b < k2 ? -1 : r.b > k2 ? 1 : 0;
    }
    switch (op) {
      case scEqual:
        return cmp == 0;
      case scLower:
        return cmp < 0;
      case scGreater:
        return cmp > 0;
      case scLowerEqual:
        return cmp <= 0;
      case scGreaterEqual:
        return cmp >= 0;
      default:
        return false;
    }
  }
};

bool same_id(const TKVTRecordID& x, const TKVTRecordID& y) {
  // Compares the page number and the item within the page only.
  return x.PageNo == y.PageNo && x.PageItemNo == y.PageItemNo;
}

class SearchModel : public ::testing::TestWithParam<Kind> {
 protected:
  // 3,000 rows over 30 values of A, 6 of B and 120 of C, so every key value repeats many times.
  static constexpr int kRows = 3000;

  SearchModel() : db_(GetParam()) {}

  void fill() {
    TKVTLocalCursor& c = db_.open();
    // A fixed seed gives the same rows on every run, so a failing trial can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < kRows; ++i) {
      db_.insert(c, static_cast<std::int32_t>(rng() % 30), static_cast<std::int32_t>(rng() % 6),
                 static_cast<std::int32_t>(rng() % 120));
    }
  }
  // Every row in the cursor's order, read through an unrestricted walk.
  std::vector<Row> walk(TKVTLocalCursor& c) {
    // InternalFirst places the cursor before the first record, and each grmNext read moves to the
    // next until the end.
    std::vector<Row> rows;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      const std::byte* b = c.FCurrentRecordBuffer;
      rows.push_back({c.CurrentRecordID, db_.get(c, b, kA), db_.get(c, b, kB), db_.get(c, b, kC)});
    }
    return rows;
  }

  SearchDatabase db_;
};

// Random searches in every order: a key condition on either index or none,
// a range on the cursor's index, a record filter; forward and backward,
// from the start or from a record; the nearest match, any match
// (StopAtFirstFoundRecord) or every match into a bitmap.
TEST_P(SearchModel, EveryStrategyFindsWhatTheModelFinds) {
  fill();
  std::mt19937 rng(99);
  // Returns a value in 0..n-1.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int found_count = 0, bitmap_rows = 0;
  for (const std::u16string order : {u"", u"IX_AB", u"IX_C"}) {
    TKVTLocalCursor& c = db_.open(order);
    // The positions in rows are the model's order: a nearest match is judged by its position in
    // this list.
    const std::vector<Row> rows = walk(c);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    // Three buffers, one for the key and one per range end, reused by every trial of this order.
    const std::int32_t ab = db_.index_id(c, u"IX_AB"), ic = db_.index_id(c, u"IX_C");
    std::byte* key_buffer = db_.buffer(c);
    std::byte* start_buffer = db_.buffer(c);
    std::byte* end_buffer = db_.buffer(c);
    for (int trial = 0; trial < 120; ++trial) {
      SCOPED_TRACE(::testing::Message() << "order " << utf16_to_utf8(order) << " trial " << trial);
      // The key condition.
      const bool with_key = pick(4) != 0;
      ModelCondition key;
      TKVTScanSearchCondition scan;
      if (with_key) {
        key.on_c = pick(2) == 0;
        key.op = kOps[pick(5)];
        // C keys run from -2 to 121 and A keys from -1 to 30, a little past the stored 0..119 and
        // 0..29, and k2 reaches 6 past B's 0..5, so some keys lie beyond every row.
        key.n = key.on_c ? 1 : 1 + pick(2);
        key.k1 = key.on_c ? pick(124) - 2 : pick(32) - 1;
        key.k2 = pick(7);
        // All three fields are written into the one buffer; the condition's index decides which of
        // them are read.
        db_.set(c, key_buffer, kA, key.k1);
        db_.set(c, key_buffer, kB, key.k2);
        db_.set(c, key_buffer, kC, key.k1);
        scan.Condition = key.op;
        scan.KeyRecordBuffer = key_buffer;
        scan.KeyFieldCount = key.n;
        scan.IndexID = key.on_c ? ic : ab;
      }
      // A range on the cursor's index.
      std::vector<ModelCondition> range;
      // The range from the previous trial is cleared before a new one may be set.
      c.FRangeStartBuffer = c.FRangeEndBuffer = nullptr;
      // A range is set only on an ordered cursor, one trial in three, and each end is left out one
      // time in three, so one-ended ranges occur as well.
      if (!order.empty() && pick(3) == 0) {
        const bool on_c = order == u"IX_C";
        for (int end = 0; end < 2; ++end) {
          if (pick(3) == 0) continue;
          ModelCondition bound;
          bound.on_c = on_c;
          bound.n = on_c ? 1 : 1 + pick(2);
          bound.k1 = on_c ? pick(120) : pick(30);
          bound.k2 = pick(6);
          const bool exclusive = pick(2) == 0;
          // The start is a lower bound and the end an upper bound, each strict or inclusive, which
          // the model evaluates as an ordinary condition.
          bound.op = end == 0 ? (exclusive ? scGreater : scGreaterEqual)
                              : (exclusive ? scLower : scLowerEqual);
          std::byte* buffer = end == 0 ? start_buffer : end_buffer;
          db_.set(c, buffer, kA, bound.k1);
          db_.set(c, buffer, kB, bound.k2);
          db_.set(c, buffer, kC, bound.k1);
          if (end == 0) {
            c.FRangeStartBuffer = buffer;
            c.FRangeStartKeyFieldCount = bound.n;
            c.FRangeStartExclusive = exclusive;
          } else {
            c.FRangeEndBuffer = buffer;
            c.FRangeEndKeyFieldCount = bound.n;
            c.FRangeEndExclusive = exclusive;
          }
          range.push_back(bound);
        }
      }
      // A record filter.
      const bool filtered = pick(3) == 0;
      int filter_calls = 0;
      // The filter accepts rows whose C is not a multiple of 3; filter_calls counts its calls.
      c.FilterRecord = nullptr;
      if (filtered) {
        c.FilterRecord = [&](const std::byte* b) {
          ++filter_calls;
          return db_.get(c, b, kC) % 3 != 0;
        };
      }
      // The model: a row matches when it satisfies the key condition, every range bound and the
      // filter.
      auto matches = [&](const Row& r) {
        if (with_key && !key.holds(r)) return false;
        for (const ModelCondition& bound : range) {
          if (!bound.holds(r)) return false;
        }
        return !filtered || r.c % 3 != 0;
      };
      std::vector<std::size_t> hits;  // positions in the cursor's order
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (matches(rows[i])) hits.push_back(i);
      }

      // Mode 0 asks for the nearest match, 1 for any match, 2 for every match into the bitmap.
      const int mode = pick(3);  // 0 nearest, 1 any, 2 bitmap
      TKVTRecordID found;
      if (mode == 2) {
        // The bitmap is deactivated before the search fills it; the search call itself returns
        // false in this mode. On an unordered or IX_C cursor one time in four FRandomOrder is set,
        // and then the bitmap's order is not checked: its positions are sorted before comparing.
        TKVTRecordBitmap& bitmap = *c.FRecordBitmap;
        bitmap.SetActive(false);
        c.FRandomOrder = order != u"IX_AB" && pick(4) == 0;
        EXPECT_FALSE(c.FTableData->FindRecord(c, nullptr, with_key ? &scan : nullptr, true, true,
                                              nullptr, &bitmap, true, false));
        std::vector<std::size_t> got;
        // Maps each record id to its position in the cursor's order, so bitmap entries can be
        // compared with hits.
        std::map<std::pair<std::int32_t, std::uint16_t>, std::size_t> rank;
        for (std::size_t i = 0; i < rows.size(); ++i)
          rank[{rows[i].id.PageNo, rows[i].id.PageItemNo}] = i;
        for (std::int64_t n = 1; n <= bitmap.GetRecordCount(); ++n) {
          const TKVTRecordID id = bitmap.GetRecordIDByRecNo(n);
          got.push_back(rank.at({id.PageNo, id.PageItemNo}));
        }
        if (c.FRandomOrder) std::sort(got.begin(), got.end());
        if (!with_key && range.empty() && !filtered) {
          // Nothing restricts the records: a disk table's bitmap shows
          // every record it is asked about instead of listing them.
          EXPECT_TRUE(got.empty());
          EXPECT_EQ(bitmap.Distinct(), db_.kind() == Kind::disk);
          // The distinct state is cleared so the next trial starts from a plain bitmap.
          bitmap.SetDistinct(false);
        } else {
          EXPECT_EQ(got, hits);
        }
        bitmap_rows += static_cast<int>(got.size());
        bitmap.SetActive(false);
        c.FRandomOrder = false;
        continue;
      }
      const bool forward = pick(2) == 0;
      // Any-match searches always restart; the others restart half the time.
      bool restart = mode == 1 || pick(2) == 0;
      std::size_t from = 0;
      c.FirstPosition = c.LastPosition = false;
      if (!restart) {
        if (pick(8) == 0) {
          // At the end the search starts from: as a restart.
          (forward ? c.FirstPosition : c.LastPosition) = true;
          restart = true;
        } else {
          // Otherwise the search starts from a random row; the nearest match must then lie
          // strictly after it forward, or strictly before it backward.
          from = static_cast<std::size_t>(pick(kRows));
          c.CurrentRecordID = rows[from].id;
        }
      }
      // With FirstPosition or LastPosition set the restart argument is false: the position flag
      // alone makes the search start from that end.
      const bool ok = c.FTableData->FindRecord(c, nullptr, with_key ? &scan : nullptr,
                                               restart && !c.FirstPosition && !c.LastPosition,
                                               forward, &found, nullptr, false, mode == 1);
      if (mode == 1) {
        // Any match is accepted as long as one exists and the found row satisfies the model.
        ASSERT_EQ(ok, !hits.empty());
        if (ok) {
          const auto it = std::find_if(rows.begin(), rows.end(),
                                       [&](const Row& r) { return same_id(r.id, found); });
          ASSERT_NE(it, rows.end());
          EXPECT_TRUE(matches(*it));
        }
      } else {
        std::optional<std::size_t> want;
        for (const std::size_t h : hits) {
          // Forward takes the first hit past the start and backward the last one before it. For
          // hits at positions 3, 7 and 12 starting from 7, forward finds 12 and backward finds 3;
          // a restart finds 3 forward and 12 backward.
          if (forward && (restart || h > from)) {
            want = h;
            break;
          }
          if (!forward && (restart || h < from)) want = h;
        }
        ASSERT_EQ(ok, want.has_value()) << "from " << from << (forward ? " forward" : " backward");
        if (ok) {
          EXPECT_TRUE(same_id(found, rows[*want].id))
              << "found " << found.PageNo << ":" << found.PageItemNo << " want position " << *want;
        }
      }
      found_count += ok ? 1 : 0;
      if (!filtered) {
        EXPECT_EQ(filter_calls, 0);
      }
    }
    // The cursor stays open for the rest of the test, so its range and filter are cleared before
    // the next order.
    c.FRangeStartBuffer = c.FRangeEndBuffer = nullptr;
    c.FilterRecord = nullptr;
  }
  // The trials found something often enough to mean something.
  EXPECT_GT(found_count, 100);
  // The bitmap trials must have listed records as well, not just passed on empty results.
  EXPECT_GT(bitmap_rows, 1000);
}

// A cursor after the last record searching forward (before the first,
// backward) finds nothing.
TEST_P(SearchModel, NothingLiesBeyondTheEnds) {
  TKVTLocalCursor& c = db_.open(u"IX_C");
  // One row, so the single record is both first and last.
  db_.insert(c, 1, 1, 1);
  TKVTRecordID found;
  // InternalLast places the cursor after the last record; the restart argument is false, so the
  // search starts from that position rather than from an end.
  c.InternalLast();
  EXPECT_FALSE(
      c.FTableData->FindRecord(c, nullptr, nullptr, false, true, &found, nullptr, false, false));
  // Backward from the same position the one record is found.
  EXPECT_TRUE(
      c.FTableData->FindRecord(c, nullptr, nullptr, false, false, &found, nullptr, false, false));
  c.InternalFirst();
  EXPECT_FALSE(
      c.FTableData->FindRecord(c, nullptr, nullptr, false, false, &found, nullptr, false, false));
}

// The name generator gives the Memory and Disk instances of each model test readable names.
INSTANTIATE_TEST_SUITE_P(Engines, SearchModel, ::testing::Values(Kind::memory, Kind::disk),
                         [](const auto& info) {
                           return std::string(info.param == Kind::memory ? "Memory" : "Disk");
                         });

// ---------------------------------------------------------------------------
// Through the local cursor.

// Every row in the cursor's view and order.
std::vector<Row> view_rows(SearchDatabase& db, TKVTLocalCursor& c, bool backward = false) {
  // Starts before the first record, or after the last when backward, and reads until the cursor
  // reports no more records.
  std::vector<Row> rows;
  if (backward) {
    c.InternalLast();
  } else {
    c.InternalFirst();
  }
  while (c.GetRecordBuffer(backward ? grmPrior : grmNext) == grrOK) {
    const std::byte* b = c.FCurrentRecordBuffer;
    rows.push_back({c.CurrentRecordID, db.get(c, b, kA), db.get(c, b, kB), db.get(c, b, kC)});
  }
  return rows;
}

std::vector<std::pair<std::int32_t, std::int32_t>> keys_of(const std::vector<Row>& rows) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const Row& r : rows) out.emplace_back(r.a, r.b);
  return out;
}

// FindKey on a disk table ordered by IX_AB: the first record in index order
// whose key compares as asked becomes the current record, unread; not
// found, the cursor stays where it was.
TEST(CursorSearch, FindKeyWithEveryComparisonPositionsWithoutReading) {
  SearchDatabase db(Kind::disk);
  TKVTLocalCursor& writer = db.open();
  // Inserted out of order; IX_AB orders them as (10, 2), (10, 6), (20, 1), (20, 4), (30, 3), (40,
  // 5), so parked is (20, 1).
  for (const auto& [a, b] : std::vector<std::pair<std::int32_t, std::int32_t>>{
           {20, 1}, {10, 2}, {30, 3}, {20, 4}, {40, 5}, {10, 6}}) {
    db.insert(writer, a, b, 0);
  }
  TKVTLocalCursor& c = db.open(u"IX_AB");
  const std::vector<Row> order = view_rows(db, c);
  ASSERT_EQ(order.size(), 6u);
  c.FKeyBuffer = db.buffer(c);
  const Row& parked = order[2];
  for (const std::int32_t fields : {1, 2}) {
    c.FKeyFieldCount = fields;
    // Keys below every row (5), between rows (25), above every row (45) and equal to stored A
    // values, with B values below, between and above the stored ones.
    for (const std::int32_t a : {5, 10, 20, 25, 40, 45}) {
      for (const std::int32_t b : {0, 4, 9}) {
        db.set(c, c.FKeyBuffer, kA, a);
        db.set(c, c.FKeyBuffer, kB, b);
        for (const TKVTSearchCondition op : kOps) {
          SCOPED_TRACE(::testing::Message()
                       << fields << " fields, key " << a << "," << b << " op " << op);
          // The expected record is the first in index order whose key compares as asked, so for <
          // and <= it is the lowest record whenever any qualifies: A < 25 lands on (10, 2).
          const ModelCondition model{false, op, a, b, fields};
          const auto want = std::find_if(order.begin(), order.end(),
                                         [&](const Row& r) { return model.holds(r); });
          // Each search starts parked on (20, 1) with no end flag, so a search that finds nothing
          // must leave the cursor exactly there.
          c.CurrentRecordID = parked.id;
          c.FirstPosition = c.LastPosition = false;
          // The buffer is filled with 0xAB so a record read by FindKey would show as changed
          // bytes.
          std::memset(c.FCurrentRecordBuffer, 0xAB, static_cast<std::size_t>(c.FRecordBufferSize));
          ASSERT_EQ(c.FindKey(op), want != order.end());
          const Row& at = want != order.end() ? *want : parked;
          EXPECT_TRUE(same_id(c.CurrentRecordID, at.id));
          EXPECT_FALSE(c.FirstPosition);
          EXPECT_FALSE(c.LastPosition);
          for (std::int32_t i = 0; i < c.FRecordBufferSize; ++i) {
            ASSERT_EQ(c.FCurrentRecordBuffer[i], std::byte{0xAB}) << "the record was read";
          }
        }
      }
    }
  }
  // scNone compares nothing; a cursor before the first record stays there.
  c.InternalFirst();
  EXPECT_FALSE(c.FindKey(scNone));
  EXPECT_TRUE(c.FirstPosition);

  // Within a range only the view's records are found.
  std::byte* start = db.buffer(c);
  std::byte* end = db.buffer(c);
  db.set(c, start, kA, 20);
  db.set(c, end, kA, 30);
  // The range [20, 30] over A; A < 25 then finds (20, 1), the first record of the view, and A <=
  // 15 finds nothing because (10, 2) and (10, 6) lie outside the view.
  c.ApplyRange(start, end, 1, 1, false, false);
  c.FKeyFieldCount = 1;
  db.set(c, c.FKeyBuffer, kA, 25);
  ASSERT_TRUE(c.FindKey(scLower));
  EXPECT_TRUE(same_id(c.CurrentRecordID, order[2].id));  // (20, 1), not (10, 2)
  db.set(c, c.FKeyBuffer, kA, 15);
  EXPECT_FALSE(c.FindKey(scLowerEqual));
  c.ResetRange();

  // A cursor without index, and a key condition without key buffer.
  TKVTLocalCursor& physical = db.open();
  // The key buffer is borrowed from c, which has the same table layout; the physical cursor has no
  // index for the key to be compared by.
  physical.FKeyBuffer = c.FKeyBuffer;
  physical.FKeyFieldCount = 1;
  EXPECT_KVT_ERROR(physical.FindKey(scEqual), kErrInvalidScanCondition);
  c.FKeyBuffer = nullptr;
  EXPECT_KVT_ERROR(c.FindKey(scEqual), kErrSearchKeyWithoutBuffer);
}

// A cursor's key searches keep the index they opened only while the
// table's open-index list stays: after the table closes the index (a
// drop, an emptying, a restructure close it the same way) the next search
// opens it through the table again and finds what the index holds then.
TEST(CursorSearch, FindKeyOpensTheIndexAgainAfterTheTableClosedIt) {
  SearchDatabase db(Kind::disk);
  TKVTLocalCursor& writer = db.open();
  db.insert(writer, 10, 1, 0);
  db.insert(writer, 20, 2, 0);
  TKVTLocalCursor& c = db.open(u"IX_AB");
  c.FKeyBuffer = db.buffer(c);
  c.FKeyFieldCount = 1;
  TKVTIndexManager& indexes = *c.FTableData->IndexManager();
  const auto find = [&](std::int32_t a) {
    db.set(c, c.FKeyBuffer, kA, a);
    return c.FindKey(scEqual);
  };
  ASSERT_TRUE(find(20));
  const TKVTRecordID twenty = c.CurrentRecordID;
  ASSERT_TRUE(find(10));
  // first holds the old index object alive, so the index opened again after CloseIndex cannot
  // reuse its address and the inequality below really shows a new object.
  const std::shared_ptr<TKVTIndex> first = indexes.FindOpenIndex(c.FIndexID);
  ASSERT_NE(first, nullptr);

  indexes.CloseIndex(c.FIndexID);
  ASSERT_TRUE(find(20));
  EXPECT_TRUE(same_id(c.CurrentRecordID, twenty));
  const std::shared_ptr<TKVTIndex> again = indexes.FindOpenIndex(c.FIndexID);
  ASSERT_NE(again, nullptr) << "the search did not ask the table for its index";
  EXPECT_NE(again, first);

  // A row inserted after the reopening is found through the reopened index, and a key between the
  // stored values still is not.
  db.insert(writer, 30, 3, 0);
  EXPECT_TRUE(find(30));
  EXPECT_FALSE(find(25));
}

// A range on IX_AB restricts counts, navigation and record numbers to the
// keys between its bounds, each inclusive or exclusive, over one or two
// fields; ResetRange shows every record again.
TEST(CursorSearch, RangeViewsCountNavigateAndNumberTheirRecords) {
  SearchDatabase db(Kind::memory);
  TKVTLocalCursor& writer = db.open();
  std::vector<std::pair<std::int32_t, std::int32_t>> all;
  for (std::int32_t a = 1; a <= 10; ++a) {
    for (std::int32_t b = 1; b <= 3; ++b) all.emplace_back(a, b);
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> shuffled = all;
  // The rows are inserted in a shuffled order with a fixed seed, so index order differs from
  // insertion order; C = A * 10 + B.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  for (const auto& [a, b] : shuffled) db.insert(writer, a, b, a * 10 + b);

  // A bound not given is passed as a null buffer; n is its key field count and exclusive makes it
  // strict.
  struct Bound {
    bool given;
    std::int32_t a, b, n;
    bool exclusive;
  };
  struct Case {
    const char* name;
    Bound start, end;
  };
  // "[(4, 2), (6, 1))" keeps (4, 2), (4, 3) and (5, 1) to (5, 3), five rows. "empty" starts at 7
  // and ends at 3, so no row lies between the bounds.
  const Case cases[] = {
      {"[3, 5]", {true, 3, 0, 1, false}, {true, 5, 0, 1, false}},
      {"(3, 5]", {true, 3, 0, 1, true}, {true, 5, 0, 1, false}},
      {"[3, 5)", {true, 3, 0, 1, false}, {true, 5, 0, 1, true}},
      {"(3, 5)", {true, 3, 0, 1, true}, {true, 5, 0, 1, true}},
      {"from 9", {true, 9, 0, 1, false}, {false, 0, 0, 0, false}},
      {"up to 2", {false, 0, 0, 0, false}, {true, 2, 0, 1, false}},
      {"[(4, 2), (6, 1))", {true, 4, 2, 2, false}, {true, 6, 1, 2, true}},
      {"((4, 3), (6, 1)]", {true, 4, 3, 2, true}, {true, 6, 1, 2, false}},
      {"empty", {true, 7, 0, 1, false}, {true, 3, 0, 1, false}},
  };
  TKVTLocalCursor& c = db.open(u"IX_AB");
  std::byte* start = db.buffer(c);
  std::byte* end = db.buffer(c);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The model of the range: a key below an inclusive start, at or below a strict start, above an
    // inclusive end or at or above a strict end lies outside.
    auto inside = [&](const std::pair<std::int32_t, std::int32_t>& k) {
      for (const auto& [bound, lower] : {std::pair{tc.start, true}, {tc.end, false}}) {
        if (!bound.given) continue;
        int cmp = k.first < bound.a ? -1 : k.first > bound.a ? 1 : 0;
        if (cmp == 0 && bound.n == 2) cmp = k.second < bound.b ? -1 : k.second > bound.b ? 1 : 0;
        if (lower && (bound.exclusive ? cmp <= 0 : cmp < 0)) return false;
        if (!lower && (bound.exclusive ? cmp >= 0 : cmp > 0)) return false;
      }
      return true;
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> want;
    for (const auto& k : all) {
      if (inside(k)) want.push_back(k);
    }
    // Each case starts from the full 30 records, which also shows the previous ResetRange restored
    // every record.
    ASSERT_EQ(c.GetRecordCount(), 30);
    // The values of an unused bound are written too, but its buffer is passed as null.
    db.set(c, start, kA, tc.start.a);
    db.set(c, start, kB, tc.start.b);
    db.set(c, end, kA, tc.end.a);
    db.set(c, end, kB, tc.end.b);
    c.ApplyRange(tc.start.given ? start : nullptr, tc.end.given ? end : nullptr, tc.start.n,
                 tc.end.n, tc.start.exclusive, tc.end.exclusive);
    EXPECT_FALSE(c.FRecordBitmap->Active());
    const auto n = static_cast<std::int64_t>(want.size());
    EXPECT_EQ(c.GetRecordCount(), n);
    EXPECT_EQ(keys_of(view_rows(db, c)), want);
    std::vector<std::pair<std::int32_t, std::int32_t>> backward = keys_of(view_rows(db, c, true));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, want);
    for (std::int64_t k = 1; k <= n; ++k) {
      // Record numbers count from 1 within the view, so record k of the view must be want[k - 1].
      c.SetRecNo(k);
      ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
      EXPECT_EQ(c.GetRecNo(), k);
      const std::pair<std::int32_t, std::int32_t> at{db.get(c, c.FCurrentRecordBuffer, kA),
                                                     db.get(c, c.FCurrentRecordBuffer, kB)};
      EXPECT_EQ(at, want[static_cast<std::size_t>(k - 1)]);
    }
    if (n > 0) {
      // Numbers below 1 change nothing; beyond the count, the last record.
      c.SetRecNo(1);
      // SetRecNo(1) first, so the unchanged number after SetRecNo(0) is 1.
      c.SetRecNo(0);
      EXPECT_EQ(c.GetRecNo(), 1);
      c.SetRecNo(n + 5);
      EXPECT_EQ(c.GetRecNo(), n);
    }
    c.ResetRange();
    EXPECT_FALSE(c.FRecordBitmap->Active());
    EXPECT_EQ(c.FRangeStartBuffer, nullptr);
    EXPECT_EQ(c.FRangeEndBuffer, nullptr);
  }
}

// ShowRecord puts a record back among the visible records right after the
// nearest accepted record before it in the cursor's order, or first.
TEST(CursorSearch, ShowRecordInsertsAtTheRecordsPlaceInTheView) {
  SearchDatabase db(Kind::disk);
  TKVTLocalCursor& writer = db.open();
  // Rows with A from 1 to 7; the range A >= 2 and a filter dropping 4 leave the view 2, 3, 5, 6,
  // 7.
  for (std::int32_t a : {5, 1, 4, 2, 6, 3, 7}) db.insert(writer, a, 0, 0);
  TKVTLocalCursor& c = db.open(u"IX_AB");
  std::byte* start = db.buffer(c);
  db.set(c, start, kA, 2);
  c.ApplyRange(start, nullptr, 1, 0, false, false);
  c.FilterRecord = [&](const std::byte* b) { return db.get(c, b, kA) != 4; };
  ASSERT_EQ(c.GetRecordCount(), 5);  // 2 3 5 6 7
  const std::vector<Row> view = view_rows(db, c);
  TKVTRecordBitmap& bitmap = *c.FRecordBitmap;
  // Lists the A values of the bitmap's records in its record-number order, -1 for an id not in the
  // view.
  auto listed = [&] {
    std::vector<std::int32_t> ids;
    for (std::int64_t k = 1; k <= bitmap.GetRecordCount(); ++k) {
      const TKVTRecordID id = bitmap.GetRecordIDByRecNo(k);
      const auto it =
          std::find_if(view.begin(), view.end(), [&](const Row& r) { return same_id(r.id, id); });
      ids.push_back(it == view.end() ? -1 : it->a);
    }
    return ids;
  };
  // The first, middle and last records of the view, 2, 5 and 7, so a record goes back both at the
  // front and after a neighbour.
  for (const std::size_t k : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(view[k].a);
    bitmap.HideRecord(view[k].id);
    c.CurrentRecordID = view[k].id;
    c.FirstPosition = c.LastPosition = false;
    // The buffer is filled with 0x5C so a record read by ShowRecord would show; the check below
    // looks at its first byte.
    std::memset(c.FCurrentRecordBuffer, 0x5C, static_cast<std::size_t>(c.FRecordBufferSize));
    c.FTableData->ShowRecord(c);
    EXPECT_EQ(listed(), (std::vector<std::int32_t>{2, 3, 5, 6, 7}));
    EXPECT_TRUE(same_id(c.CurrentRecordID, view[k].id));
    EXPECT_EQ(c.FCurrentRecordBuffer[0], std::byte{0x5C});
  }
  c.FilterRecord = nullptr;
  c.ResetRange();
}

// The fields a dataset sees: B and A shown as B and X read the right
// values; the lists' errors.
TEST(CursorSearch, ProjectionShowsNamedFieldsUnderTheirAliases) {
  SearchDatabase db(Kind::memory);
  TKVTLocalCursor& c = db.open();
  db.insert(c, 7, 8, 9);
  TKVTWideStringList names, aliases;
  auto set = [](TKVTWideStringList& l, std::vector<std::u16string> items) -> TKVTWideStringList& {
    l.Clear();
    for (const auto& i : items) l.Add(i);
    return l;
  };
  // An empty alias keeps the field's own name, so the visible fields are B and X;
  // FFieldNoReference gives the table field each refers to, B = 1 and A = 0.
  c.ApplyProjection(set(names, {u"B", u"A"}), &set(aliases, {u"", u"X"}));
  ASSERT_EQ(c.FVisibleFieldDefs.Count(), 2);
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(0)->Name(), u"B");
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(1)->Name(), u"X");
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(0)->FFieldNoReference, 1);
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(1)->FFieldNoReference, 0);
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  TKVTVariant v;
  // Field values are read by visible position: position 0 is B with 8, position 1 is A with 7.
  c.GetFieldValue(v, 0, false, true);
  EXPECT_EQ(v.AsInteger(), 8);
  c.GetFieldValue(v, 1, false, true);
  EXPECT_EQ(v.AsInteger(), 7);

  // The same field twice, no alias list.
  c.ApplyProjection(set(names, {u"C", u"C"}), nullptr);
  ASSERT_EQ(c.FVisibleFieldDefs.Count(), 2);
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(1)->Name(), u"C");
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(1)->FFieldNoReference, 2);

  try {
    c.ApplyProjection(set(names, {u"A", u"B"}), &set(aliases, {u"", u"", u""}));
    ADD_FAILURE() << "no error";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrProjectionListLengths);
    // The message carries both list lengths, 2 names and 3 aliases.
    EXPECT_NE(std::string(e.what()).find("L1 = 2, L2 = 3"), std::string::npos) << e.what();
  }
  EXPECT_KVT_ERROR(c.ApplyProjection(set(names, {}), &set(aliases, {})), kErrProjectionNoFields);
  EXPECT_KVT_ERROR(c.ApplyProjection(set(names, {u"A", u"Z", u"B"}), nullptr),
                   kErrProjectionNoField);
  // The unknown Z stops the projection after the fields before it, so only A is left visible.
  ASSERT_EQ(c.FVisibleFieldDefs.Count(), 1);  // the fields before the unknown one
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(0)->Name(), u"A");
}

// Filters and the record bitmap: what works without the expressions layer,
// and what says it is not available.
TEST(CursorSearch, FilterOperationsAndTheRecordBitmap) {
  SearchDatabase db(Kind::memory);
  TKVTLocalCursor& c = db.open();
  // Rows with A from 1 to 4; the filter keeps even A, two records.
  for (std::int32_t a = 1; a <= 4; ++a) db.insert(c, a, 0, 0);
  c.FilterRecord = [&](const std::byte* b) { return db.get(c, b, kA) % 2 == 0; };
  EXPECT_EQ(c.GetRecordCount(), 2);
  // Counting with a dataset filter fills the record bitmap and leaves it active.
  EXPECT_TRUE(c.FRecordBitmap->Active());
  c.DisableRecordBitmap();
  EXPECT_FALSE(c.FRecordBitmap->Active());
  // With the bitmap disabled the filter still applies, so the count stays 2.
  EXPECT_EQ(c.GetRecordCount(), 2);

  // No filter set: deactivating empties the bitmap.
  c.DeactivateFilters();
  EXPECT_FALSE(c.FRecordBitmap->Active());
  // The count is again 2, as the dataset filter is still set, and the bitmap is active again for
  // the SQL filter step.
  EXPECT_EQ(c.GetRecordCount(), 2);
  // An SQL filter keeps the dataset filter and the bitmap as they are.
  int statement_filter = 0;
  auto* sql = reinterpret_cast<TKVTExpression*>(&statement_filter);
  c.FSQLFilterExpression = sql;
  c.DeactivateFilters();
  EXPECT_TRUE(c.FRecordBitmap->Active());
  // Dropping the SQL filter leaves the bitmap alone.
  c.SetSQLFilter(nullptr);
  EXPECT_EQ(c.FSQLFilterExpression, nullptr);
  EXPECT_TRUE(c.FRecordBitmap->Active());
  // Locate without an expression raises kErrLocateNoExpression.
  EXPECT_KVT_ERROR(c.FTableData->Locate(c, nullptr), kErrLocateNoExpression);
}

// A dataset's table lock holds other sessions off until it is released,
// and the cursor's own searches run inside it.
TEST(CursorSearch, TableLocksOfTheCursor) {
  SearchDatabase db(Kind::disk);
  TKVTLocalCursor& c = db.open(u"IX_C");
  db.insert(c, 1, 1, 1);
  // A one-field key on IX_C for C = 1, the only row.
  c.FKeyBuffer = db.buffer(c);
  c.FKeyFieldCount = 1;
  db.set(c, c.FKeyBuffer, kC, 1);

  // The other session is opened before the locks are taken, so its lock requests compete with c's.
  auto other = std::make_unique<SearchDatabase::Other>(db);
  c.LockTable(true);
  EXPECT_TRUE(c.FindKey(scEqual));  // nested in the cursor's own lock
  // While c holds LockTable(true), the other session's LockTable(false) fails with
  // kErrCursorLockTable.
  EXPECT_KVT_ERROR(other->cursor().LockTable(false), kErrCursorLockTable);
  c.UnlockTable(true);
  // After the release the other session's shared lock succeeds, and c's own shared lock is then
  // taken next to it.
  other->cursor().LockTable(false);
  c.LockTable(false);  // readers share the table
  EXPECT_TRUE(c.FindKey(scGreaterEqual));
  c.UnlockTable(false);
  other->cursor().UnlockTable(false);
}

// Bulk changes of a ranged cursor act on the records of its range only,
// also before the cursor has navigated (its bitmap still inactive).
TEST(CursorSearch, BulkDeleteOfARangedCursorTakesOnlyItsRange) {
  SearchDatabase db(Kind::memory);
  TKVTLocalCursor& writer = db.open();
  for (std::int32_t a = 1; a <= 8; ++a) db.insert(writer, a, 0, 0);
  TKVTLocalCursor& c = db.open(u"IX_AB");
  std::byte* start = db.buffer(c);
  std::byte* end = db.buffer(c);
  db.set(c, start, kA, 3);
  db.set(c, end, kA, 6);
  // The range (3, 6] holds 4, 5 and 6, and the bitmap is still inactive when the bulk delete runs.
  c.ApplyRange(start, end, 1, 1, true, false);  // (3, 6]
  ASSERT_FALSE(c.FRecordBitmap->Active());
  c.DeleteVisibleRecords();
  c.ResetRange();
  std::vector<std::int32_t> left;
  for (const Row& r : view_rows(db, c)) left.push_back(r.a);
  EXPECT_EQ(left, (std::vector<std::int32_t>{1, 2, 3, 7, 8}));
}

// Inserts and updates through a ranged cursor keep its visible records
// right: a new record inside the range appears at its place in index order,
// one outside stays hidden and the cursor returns to where it was; an
// update moving the key inside the range moves the record, one moving it
// out hides it and the cursor goes to the next record (the prior at the
// end).
TEST(CursorSearch, ChangesThroughARangedCursorFollowTheRange) {
  // Each kind gets its own database, created and dropped within one pass of the loop.
  for (const Kind kind : {Kind::memory, Kind::disk}) {
    SCOPED_TRACE(kind == Kind::memory ? "memory" : "disk");
    SearchDatabase db(kind);
    TKVTLocalCursor& writer = db.open();
    // Rows 1, 4, 8 and 12; the range [3, 10] shows only 4 and 8.
    for (const std::int32_t a : {1, 4, 8, 12}) db.insert(writer, a, 0, 0);
    TKVTLocalCursor& c = db.open(u"IX_AB");
    std::byte* start = db.buffer(c);
    std::byte* end = db.buffer(c);
    db.set(c, start, kA, 3);
    db.set(c, end, kA, 10);
    c.ApplyRange(start, end, 1, 1, false, false);  // [3, 10]
    const auto visible = [&] {
      std::vector<std::int32_t> a;
      for (const Row& r : view_rows(db, c)) a.push_back(r.a);
      return a;
    };
    ASSERT_EQ(visible(), (std::vector<std::int32_t>{4, 8}));

    // The record 6 is inserted through the ranged cursor itself and takes its place between 4 and
    // 8.
    db.insert(c, 6, 0, 0);
    EXPECT_EQ(c.GetRecordCount(), 3);
    EXPECT_EQ(visible(), (std::vector<std::int32_t>{4, 6, 8}));

    // Positioned on 6, a record outside the range is inserted.
    c.InternalFirst();
    // Two reads from before the first record land on the second record of the view, 6.
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    const TKVTRecordID on_six = c.CurrentRecordID;
    db.insert(c, 20, 0, 0);
    EXPECT_TRUE(same_id(c.CurrentRecordID, on_six));
    EXPECT_EQ(db.get(c, c.FCurrentRecordBuffer, kA), 6);
    EXPECT_EQ(c.GetRecordCount(), 3);

    const auto update = [&](std::int32_t to) {
      // The current record is copied as the old values for the edit; FEditRecordBuffer is cleared
      // after the post because old is freed when the lambda returns.
      std::vector<std::byte> old(c.FCurrentRecordBuffer,
                                 c.FCurrentRecordBuffer + c.FRecordBufferSize);
      c.FEditRecordBuffer = old.data();
      c.InternalEdit();
      db.set(c, c.FCurrentRecordBuffer, kA, to);
      c.InternalPost(false);
      c.FEditRecordBuffer = nullptr;
      ASSERT_EQ(c.FErrorCode, 0) << utf16_to_utf8(c.FErrorMessage);
    };
    update(9);  // 6 -> 9: stays, moves behind 8
    EXPECT_EQ(visible(), (std::vector<std::int32_t>{4, 8, 9}));
    c.InternalFirst();
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);  // on 4
    update(30);  // 4 -> 30: leaves the range, the cursor moves to 8
    EXPECT_EQ(db.get(c, c.FCurrentRecordBuffer, kA), 8);
    EXPECT_EQ(c.GetRecordCount(), 2);
    c.InternalLast();
    ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK);  // on 9, the last
    update(40);  // no next record: the cursor moves to the prior one
    EXPECT_EQ(db.get(c, c.FCurrentRecordBuffer, kA), 8);
    EXPECT_EQ(visible(), (std::vector<std::int32_t>{8}));
    // A view with CHECK OPTION over the range takes no record outside it.
    c.FIsViewWithCheckOption = true;
    // 50 lies outside [3, 10], so with the check option the post fails and the message names CHECK
    // OPTION; the record 5 inside the range is then accepted.
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    db.set(c, c.FCurrentRecordBuffer, kA, 50);
    c.InternalPost(true);
    EXPECT_NE(c.FErrorCode, 0);
    EXPECT_NE(c.FErrorMessage.find(u"CHECK OPTION"), std::u16string::npos);
    db.insert(c, 5, 0, 0);
    c.FIsViewWithCheckOption = false;
    c.ResetRange();
    // Without the range every row shows in index order: 20 was the insert hidden by the range, and
    // 30 and 40 are records updated out of it.
    EXPECT_EQ(visible(), (std::vector<std::int32_t>{1, 5, 8, 12, 20, 30, 40}));
  }
}

}  // namespace
}  // namespace table_search_test
}  // namespace kvt
