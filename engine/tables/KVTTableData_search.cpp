// The table data's record search: the scan conditions of a search, their
// merge into the narrowest conditions per index, the choice of the index
// (and the range on it) to scan, the four ways a search runs, and the tests
// of a record against what is left.
//
// Divisions:
//   gathering        BuildScanConditions
//   merging          OptimizeScanConditions, MergeScanConditions (the merge
//                    table), RemoveDuplicateScanConditions
//   choosing         ChooseScanConditions and its three choosers
//   searching        FindRecord, SearchByConditions and the strategies
//   record tests     NeedsRecordCheck, IsRecordAcceptedByConditions,
//                    IsRecordInRange, IsCursorRecordAccepted
//   cursor searches  Locate, FindKey, KeyExists, ShowRecord
//
// How a search runs, by the chosen condition (First) and the cursor's order:
//   no index condition          walk the cursor's order, test every record
//   condition on cursor index   scan that index from the current record
//   cursor in physical order    scan the whole range, keep the nearest id
//   condition on another index  scan the whole range, keep the nearest
//                               place in the cursor's index
// A record the scan reaches is read and tested only when something besides
// the scanned range is left to test (NeedsRecordCheck).
//
// Expressions (a search expression, the cursor's filter and SQL filter) are
// expression conditions: before the search the comparisons an index serves
// are taken out of them and become index conditions (given back when the
// search ends, also on failure); an expression that can never hold makes
// the search empty before any record is read; what is left is evaluated
// per record on the work buffer the expressions are bound to.
#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/index_scan_conditions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/schema/index_key_search.h"
#include "engine/schema/unread_slots.h"
#include "engine/storage/KVTBTreeIndex.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/search_read_fields.h"
#include "engine/tables/table_data_internal.h"

namespace kvt {

using table_data_internal::session_of;
using table_data_internal::unread_slots_cleanup;
using table_data_internal::work_buffer;

namespace {

constexpr char16_t kTextNoPosition[] = u"Cannot find record position in index %d, RecordID = %d %d";

bool is_index_condition(const TKVTScanSearchCondition& C) noexcept {
  return C.Expression == nullptr;
}

// An expression condition with something left to evaluate.
bool has_expression(const TKVTScanSearchCondition& C) noexcept {
  return C.Expression != nullptr && !C.Expression->IsEmpty();
}

// Points every expression condition at Buffer, the record it tests.
void bind_expressions(const TKVTScanSearchConditionArray& Conditions, std::byte* Buffer) {
  for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
    const TKVTScanSearchCondition& c = Conditions.Item(i);
    if (has_expression(c)) c.Expression->AssignCursorBuffer(Buffer);
  }
}

// A filter bound to Buffer accepts it (no filter or an empty one accepts
// every record).
bool filter_accepts(TKVTExpression* Filter, std::byte* Buffer) {
  if (Filter == nullptr || Filter->IsEmpty()) return true;
  Filter->AssignCursorBuffer(Buffer);
  return Filter->GetResult();
}

// ---------------------------------------------------------------------------
// The merge table
//
// For two conditions A and B on one index, with key field counts nA and nB
// and cmp the comparison of A's key with B's over the shorter key, the
// outcome of the merge for cmp below, equal to and above 0. A guarded cell
// applies its outcome only when the guard holds and keeps both conditions
// otherwise.
//
// Four cells differ from the table the engine was first written with:
// (=, <, 0), (=, >, 0), (<, =, 0) and (>, =, 0) said "empty" whatever the
// key lengths, which is only true when the equality's key is at least as
// long as the bound's: a = 0 together with (a, b) < (0, 1) holds for
// (0, 0). They are empty only under that guard now.

enum class merge_outcome : std::uint8_t {
  keep,          // both conditions stay
  empty,         // no key satisfies both
  a,             // A implies B: A stays
  b,             // B implies A: B replaces A
  shorter,       // the condition with the shorter key
  longer,        // the condition with the longer key
  longer_equal,  // the longer key, as an equality
};

enum class merge_guard : std::uint8_t {
  always,
  a_is_max,
  a_is_min,
  b_is_max,
  b_is_min,
  same_length
};

struct merge_cell {
  merge_outcome outcome;
  merge_guard guard = merge_guard::always;
};

using outcome = merge_outcome;
using guard = merge_guard;

// Rows: A's comparison, then B's, in the order scEqual, scLower, scGreater,
// scLowerEqual, scGreaterEqual; columns cmp < 0, = 0, > 0.
// clang-format off
constexpr merge_cell kMergeTable[5][5][3] = {
    // A: =
    {{{outcome::empty}, {outcome::longer}, {outcome::empty}},                            // =
     {{outcome::a}, {outcome::empty, guard::a_is_max}, {outcome::empty}},                // <
     {{outcome::empty}, {outcome::empty, guard::a_is_max}, {outcome::a}},                // >
     {{outcome::a}, {outcome::a, guard::a_is_max}, {outcome::empty}},                    // <=
     {{outcome::empty}, {outcome::a, guard::a_is_max}, {outcome::a}}},                   // >=
    // A: <
    {{{outcome::empty}, {outcome::empty, guard::a_is_min}, {outcome::b}},                // =
     {{outcome::a}, {outcome::shorter}, {outcome::b}},                                   // <
     {{outcome::empty}, {outcome::empty}, {outcome::keep}},                              // >
     {{outcome::a}, {outcome::a}, {outcome::b}},                                         // <=
     {{outcome::empty}, {outcome::empty, guard::a_is_min}, {outcome::keep}}},            // >=
    // A: >
    {{{outcome::b}, {outcome::empty, guard::a_is_min}, {outcome::empty}},                // =
     {{outcome::keep}, {outcome::empty}, {outcome::empty}},                              // <
     {{outcome::b}, {outcome::shorter}, {outcome::a}},                                   // >
     {{outcome::keep}, {outcome::empty, guard::a_is_min}, {outcome::empty}},             // <=
     {{outcome::b}, {outcome::a}, {outcome::a}}},                                        // >=
    // A: <=
    {{{outcome::empty}, {outcome::b, guard::b_is_max}, {outcome::b}},                    // =
     {{outcome::a}, {outcome::keep}, {outcome::b}},                                      // <
     {{outcome::empty}, {outcome::empty, guard::b_is_min}, {outcome::keep}},             // >
     {{outcome::a}, {outcome::longer}, {outcome::b}},                                    // <=
     {{outcome::empty}, {outcome::longer_equal, guard::same_length}, {outcome::keep}}},  // >=
    // A: >=
    {{{outcome::b}, {outcome::b, guard::b_is_max}, {outcome::empty}},                    // =
     {{outcome::keep}, {outcome::empty, guard::b_is_min}, {outcome::empty}},             // <
     {{outcome::b}, {outcome::b}, {outcome::a}},                                         // >
     {{outcome::keep}, {outcome::longer_equal, guard::same_length}, {outcome::empty}},   // <=
     {{outcome::b}, {outcome::longer}, {outcome::a}}},                                   // >=
};
// clang-format on

merge_outcome merge_outcome_of(TKVTSearchCondition A, TKVTSearchCondition B, int cmp,
                               std::int32_t nA, std::int32_t nB) {
  const merge_cell& cell = kMergeTable[A - scEqual][B - scEqual][cmp < 0 ? 0 : cmp == 0 ? 1 : 2];
  const std::int32_t lo = std::min(nA, nB), hi = std::max(nA, nB);
  bool holds = true;
  switch (cell.guard) {
    case guard::always:
      break;
    case guard::a_is_max:
      holds = nA == hi;
      break;
    case guard::a_is_min:
      holds = nA == lo;
      break;
    case guard::b_is_max:
      holds = nB == hi;
      break;
    case guard::b_is_min:
      holds = nB == lo;
      break;
    case guard::same_length:
      holds = nA == nB;
      break;
  }
  return holds ? cell.outcome : outcome::keep;
}

// A condition that compares a key: not scNone and with a key buffer.
bool compares_key(const TKVTScanSearchCondition& C) noexcept {
  return C.KeyRecordBuffer != nullptr && C.Condition >= scEqual && C.Condition <= scGreaterEqual;
}

bool satisfies(TKVTSearchCondition Condition, int cmp) noexcept {
  switch (Condition) {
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

}  // namespace

// ---------------------------------------------------------------------------
// Gathering

void TKVTTableData::BuildScanConditions(TKVTCursor& Cursor,
                                        TKVTScanSearchConditionArray& Conditions,
                                        const TKVTScanSearchCondition* KeyCondition,
                                        TKVTExpression* SearchExpression) {
  if (KeyCondition != nullptr) {
    if (KeyCondition->Expression == nullptr && KeyCondition->KeyRecordBuffer == nullptr) {
      RaiseNilPointer(kErrSearchKeyWithoutBuffer);
    }
    Conditions.AddCondition(*KeyCondition);
  }
  if (SearchExpression != nullptr) Conditions.AddExpression(SearchExpression);
  if (Cursor.FFilterExpression != nullptr) Conditions.AddExpression(Cursor.FFilterExpression);
  if (Cursor.FSQLFilterExpression != nullptr) {
    Conditions.AddExpression(Cursor.FSQLFilterExpression);
  }
  for (TKVTExpression* view_filter : Cursor.FViewSQLFilters) Conditions.AddExpression(view_filter);
  if (Cursor.FRangeStartBuffer != nullptr) {
    TKVTScanSearchCondition start;
    start.Condition = Cursor.FRangeStartExclusive ? scGreater : scGreaterEqual;
    start.KeyRecordBuffer = Cursor.FRangeStartBuffer;
    start.KeyFieldCount = Cursor.FRangeStartKeyFieldCount;
    start.IndexID = Cursor.FIndexID;
    Conditions.AddCondition(start);
  }
  if (Cursor.FRangeEndBuffer != nullptr) {
    TKVTScanSearchCondition end;
    end.Condition = Cursor.FRangeEndExclusive ? scLower : scLowerEqual;
    end.KeyRecordBuffer = Cursor.FRangeEndBuffer;
    end.KeyFieldCount = Cursor.FRangeEndKeyFieldCount;
    end.IndexID = Cursor.FIndexID;
    Conditions.AddCondition(end);
  }
}

// ---------------------------------------------------------------------------
// Merging

std::shared_ptr<TKVTIndex> TKVTTableData::search_index(std::int32_t IndexID,
                                                       std::int32_t ErrorCode) {
  if (FIndexManager == nullptr || IndexID == -1 ||
      FIndexManager->FIndexDefs.GetDefByObjectId(IndexID) == nullptr) {
    RaisePointerIsNil(ErrorCode);
  }
  return FIndexManager->OpenIndex(IndexID);
}

void TKVTTableData::MergeScanConditions(TKVTScanSearchCondition& A,
                                        const TKVTScanSearchCondition& B, bool& Merged,
                                        bool& Empty) {
  Merged = false;
  Empty = false;
  if (!compares_key(A) || !compares_key(B)) return;
  if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
  const std::int32_t nA = A.KeyFieldCount, nB = B.KeyFieldCount;
  const std::int32_t lo = std::min(nA, nB);
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(A.IndexID);
  const int cmp =
      index->CompareRecordBuffersByIndex(static_cast<const std::byte*>(A.KeyRecordBuffer),
                                         static_cast<const std::byte*>(B.KeyRecordBuffer), lo);
  const TKVTScanSearchCondition* result = nullptr;
  bool as_equality = false;
  switch (merge_outcome_of(A.Condition, B.Condition, cmp, nA, nB)) {
    case outcome::keep:
      return;
    case outcome::empty:
      Empty = true;
      return;
    case outcome::a:
      result = &A;
      break;
    case outcome::b:
      result = &B;
      break;
    case outcome::shorter:
      result = nA == lo ? &A : &B;
      break;
    case outcome::longer:
      result = nA == std::max(nA, nB) ? &A : &B;
      break;
    case outcome::longer_equal:
      result = nA == std::max(nA, nB) ? &A : &B;
      as_equality = true;
      break;
  }
  TKVTScanSearchCondition merged;
  merged.Condition = as_equality ? scEqual : result->Condition;
  merged.KeyRecordBuffer = result->KeyRecordBuffer;
  merged.KeyFieldCount = result->KeyFieldCount;
  merged.IndexID = A.IndexID;
  A = merged;
  Merged = true;
}

bool TKVTTableData::IsSameScanCondition(const TKVTScanSearchCondition& A,
                                        const TKVTScanSearchCondition& B) {
  if (A.IndexID != B.IndexID || A.Condition != B.Condition || A.Condition == scNone ||
      A.KeyFieldCount != B.KeyFieldCount) {
    return false;
  }
  if (A.KeyRecordBuffer == nullptr || B.KeyRecordBuffer == nullptr) {
    return A.KeyRecordBuffer == B.KeyRecordBuffer;
  }
  if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(A.IndexID);
  return index->CompareRecordBuffersByIndex(static_cast<const std::byte*>(A.KeyRecordBuffer),
                                            static_cast<const std::byte*>(B.KeyRecordBuffer),
                                            A.KeyFieldCount) == 0;
}

namespace {

// Removes, walking from the first item, every item equal to another one,
// so that the last of each group of equal items stays.
template <typename Same>
void remove_duplicates(std::vector<TKVTScanSearchCondition>& Items, Same same) {
  std::size_t i = 0;
  while (i < Items.size() && Items.size() > 1) {
    bool duplicate = false;
    for (std::size_t j = 0; j < Items.size() && !duplicate; ++j) {
      duplicate = j != i && same(Items[i], Items[j]);
    }
    if (duplicate) {
      Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void replace_conditions(TKVTScanSearchConditionArray& Conditions,
                        const std::vector<TKVTScanSearchCondition>& Items) {
  while (Conditions.Count() > 0) Conditions.Delete(Conditions.Count() - 1);
  for (const TKVTScanSearchCondition& item : Items) Conditions.AddCondition(item);
}

std::vector<TKVTScanSearchCondition> copy_conditions(
    const TKVTScanSearchConditionArray& Conditions) {
  std::vector<TKVTScanSearchCondition> items;
  items.reserve(static_cast<std::size_t>(Conditions.Count()));
  for (std::int32_t i = 0; i < Conditions.Count(); ++i) items.push_back(Conditions.Item(i));
  return items;
}

}  // namespace

void TKVTTableData::RemoveDuplicateScanConditions(TKVTScanSearchConditionArray& Conditions) {
  std::vector<TKVTScanSearchCondition> items = copy_conditions(Conditions);
  const std::size_t before = items.size();
  remove_duplicates(items,
                    [this](const auto& a, const auto& b) { return IsSameScanCondition(a, b); });
  if (items.size() != before) replace_conditions(Conditions, items);
}

void TKVTTableData::OptimizeScanConditions(TKVTScanSearchConditionArray& Conditions, bool& Empty) {
  Empty = false;
  // A single index condition is already as narrow as it gets (the usual
  // key lookup).
  if (Conditions.Count() == 0) return;
  if (Conditions.Count() == 1) {
    const TKVTScanSearchCondition& only = Conditions.Item(0);
    if (!is_index_condition(only)) Empty = only.Expression->IsIncompatible();
    return;
  }
  const std::vector<TKVTScanSearchCondition> input = copy_conditions(Conditions);
  std::vector<std::int32_t> index_ids;  // in order of first appearance
  for (const TKVTScanSearchCondition& c : input) {
    if (!is_index_condition(c)) {
      // A condition that can never hold: no record can match.
      if (c.Expression->IsIncompatible()) {
        Empty = true;
        return;
      }
      continue;
    }
    if (std::find(index_ids.begin(), index_ids.end(), c.IndexID) == index_ids.end()) {
      index_ids.push_back(c.IndexID);
    }
  }
  std::vector<TKVTScanSearchCondition> kept;
  for (const std::int32_t id : index_ids) {
    for (const TKVTScanSearchCondition& b : input) {
      if (b.IndexID != id || !is_index_condition(b)) continue;
      bool merged_somewhere = false;
      for (TKVTScanSearchCondition& a : kept) {
        if (a.IndexID != id) continue;
        bool merged = false;
        MergeScanConditions(a, b, merged, Empty);
        if (Empty) return;  // Conditions stays as it was
        merged_somewhere = merged_somewhere || merged;
      }
      if (!merged_somewhere) kept.push_back(b);
    }
  }
  remove_duplicates(kept,
                    [this](const auto& a, const auto& b) { return IsSameScanCondition(a, b); });
  for (const TKVTScanSearchCondition& c : input) {
    if (!is_index_condition(c)) kept.push_back(c);
  }
  replace_conditions(Conditions, kept);
}

// ---------------------------------------------------------------------------
// Choosing

bool TKVTTableData::IsUniqueSearchIndex(std::int32_t IndexID) {
  if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
  const auto* def =
      static_cast<const TKVTIndexDef*>(FIndexManager->FIndexDefs.GetDefByObjectId(IndexID));
  if (def == nullptr) RaiseKVTError(kErrIndexNotFound, u"Index not found");
  if (def->Unique() || def->Primary()) return true;
  if (def->ColumnCount() < 1 || FFieldManager == nullptr) return false;
  const auto* field = static_cast<const TKVTFieldDef*>(
      FFieldManager->FFieldDefs.GetDefByName(def->GetIndexColumn(0).FFieldName));
  return field != nullptr && field->IsAutoInc();
}

bool TKVTTableData::ChooseUniqueEqualityCondition(const TKVTScanSearchConditionArray& Conditions,
                                                  std::int32_t CursorIndexID, std::int32_t& Second,
                                                  std::int32_t& First) {
  First = -1;
  Second = -1;
  std::int32_t equalities = 0, last_equality = -1;
  std::int32_t index_conditions = 0, last_index_condition = -1;
  for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
    const TKVTScanSearchCondition& c = Conditions.Item(i);
    if (!is_index_condition(c)) continue;
    ++index_conditions;
    last_index_condition = i;
    if (c.IndexID == -1 || c.Condition != scEqual) continue;
    ++equalities;
    last_equality = i;
    if (IsUniqueSearchIndex(c.IndexID)) {
      First = i;
      return true;
    }
  }
  if (equalities == 1) {
    First = last_equality;
    return true;
  }
  if (index_conditions == 1 && Conditions.Item(last_index_condition).IndexID == CursorIndexID &&
      CursorIndexID != -1) {
    First = last_index_condition;
    return true;
  }
  return false;
}

bool TKVTTableData::ChooseIndexConditionsByCost(std::int32_t SessionID,
                                                const TKVTScanSearchConditionArray& Conditions,
                                                std::int32_t& Second, std::int32_t& First,
                                                const TKVTRecordID& CurrentRecordID,
                                                std::int32_t CursorIndexID) {
  First = -1;
  Second = -1;
  const std::int64_t total = InternalGetRecordCount();
  std::int64_t best = total;
  const std::int32_t count = Conditions.Count();
  for (std::int32_t p = 0; p < count;) {
    const TKVTScanSearchCondition& c = Conditions.Item(p);
    if (!is_index_condition(c) || c.IndexID == -1) {
      ++p;
      continue;
    }
    std::int32_t end = p;
    if (p + 1 < count) {
      const TKVTScanSearchCondition& next = Conditions.Item(p + 1);
      if (is_index_condition(next) && next.IndexID == c.IndexID) end = p + 1;
    }
    const std::shared_ptr<TKVTIndex> index = search_index(c.IndexID, kErrSearchEstimateNoIndex);
    const std::int64_t estimate =
        index->GetApproxRangeRecordCount(SessionID, total, &c, &Conditions.Item(end));
    if (estimate < best) {
      best = estimate;
      First = p;
      Second = end == p ? -1 : end;
    }
    p = end + 1;
  }
  if (First == -1) return false;

  // A scan is worth it while the square of its estimate stays within the
  // threshold (compared without forming the square, which overflows).
  std::int64_t threshold = total;
  if (CursorIndexID == -1) {
    const std::int64_t before =
        FRecordManager != nullptr ? FRecordManager->GetApproximateRecNo(CurrentRecordID, SessionID)
                                  : 0;
    threshold = (total - before) / 5;
  }
  bool too_wide;
  if (threshold < 0) {
    too_wide = true;
  } else if (best <= 0) {
    too_wide = false;
  } else {
    too_wide = best > threshold / best;
  }
  if (too_wide) {
    First = -1;
    Second = -1;
  }
  return First != -1;
}

bool TKVTTableData::ChooseFirstIndexCondition(const TKVTScanSearchConditionArray& Conditions,
                                              std::int32_t /*CursorIndexID*/, std::int32_t& Second,
                                              std::int32_t& First) {
  First = -1;
  Second = -1;
  for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
    const TKVTScanSearchCondition& c = Conditions.Item(i);
    if (is_index_condition(c) && c.IndexID != -1) {
      First = i;
      // Its neighbour on the same index bounds the walk's other end (as in
      // the cost rule's pairs): a key range never walks on to the end of
      // the index.
      if (i + 1 < Conditions.Count()) {
        const TKVTScanSearchCondition& next = Conditions.Item(i + 1);
        if (is_index_condition(next) && next.IndexID == c.IndexID) Second = i + 1;
      }
      return true;
    }
  }
  return false;
}

void TKVTTableData::ChooseScanConditions(std::int32_t SessionID,
                                         const TKVTScanSearchConditionArray& Conditions,
                                         std::int32_t& Second, std::int32_t& First, bool GoForward,
                                         const TKVTRecordID& CurrentRecordID,
                                         std::int32_t CursorIndexID) {
  const bool chosen = ChooseUniqueEqualityCondition(Conditions, CursorIndexID, Second, First) ||
                      ChooseIndexConditionsByCost(SessionID, Conditions, Second, First,
                                                  CurrentRecordID, CursorIndexID) ||
                      ChooseFirstIndexCondition(Conditions, CursorIndexID, Second, First);
  if (!chosen || Second == -1) return;
  // The scan runs from its start condition to its end condition: going
  // forward the lower bound starts, going backward the upper one. An
  // equality paired with a bound is the other end of the range (it is the
  // lower end below an upper bound, the upper end above a lower bound).
  const std::shared_ptr<TKVTIndex> index =
      search_index(Conditions.Item(First).IndexID, kErrSearchPairNoIndex);
  const TKVTScanSearchCondition& a = Conditions.Item(First);
  const TKVTScanSearchCondition& b = Conditions.Item(Second);
  const std::int32_t ab = index->CompareConditions(&a, &b);
  const bool first_is_lower = ab < 0 || (ab == 0 && index->CompareConditions(&b, &a) > 0);
  if (first_is_lower != GoForward) std::swap(First, Second);
}

bool TKVTTableData::IsScanConditionSatisfied(const TKVTScanSearchCondition& Condition,
                                             const std::byte* RecordBuffer) {
  if (!compares_key(Condition) || RecordBuffer == nullptr) return false;
  if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(Condition.IndexID);
  const int cmp = index->CompareRecordBuffersByIndex(
      RecordBuffer, static_cast<const std::byte*>(Condition.KeyRecordBuffer),
      Condition.KeyFieldCount);
  return satisfies(Condition.Condition, cmp);
}

// ---------------------------------------------------------------------------
// Record tests

bool TKVTTableData::NeedsRecordCheck(const TKVTScanSearchConditionArray& Conditions,
                                     std::int32_t First, bool FilterRecordGiven,
                                     std::int32_t Second) {
  for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
    if (i == First || i == Second) continue;
    // An index condition is left to test; so is an expression that still
    // holds a part (its index parts may all have been taken out).
    const TKVTScanSearchCondition& c = Conditions.Item(i);
    if (is_index_condition(c) || has_expression(c)) return true;
  }
  return FilterRecordGiven;
}

namespace {

// The dataset's filter callback on Buffer; the cursor's current record
// buffer is put back afterwards, whatever the callback did with it.
bool call_filter_record(TKVTCursor& Cursor, const std::byte* Buffer) {
  struct restore {
    TKVTCursor& cursor;
    std::byte* saved;
    ~restore() { cursor.FCurrentRecordBuffer = saved; }
  } keep{Cursor, Cursor.FCurrentRecordBuffer};
  return Cursor.FilterRecord(Buffer);
}

}  // namespace

bool TKVTTableData::IsRecordAcceptedByConditions(const TKVTScanSearchConditionArray& Conditions,
                                                 std::int32_t First, const std::byte* RecordBuffer,
                                                 TKVTCursor& Cursor, std::int32_t Second) {
  for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
    if (i == First || i == Second) continue;
    const TKVTScanSearchCondition& c = Conditions.Item(i);
    if (!is_index_condition(c)) {
      // Bound to RecordBuffer by the strategy that reads into it.
      if (has_expression(c) && !c.Expression->GetResult()) return false;
      continue;
    }
    if (!IsScanConditionSatisfied(c, RecordBuffer)) return false;
  }
  if (Cursor.FilterRecord) return call_filter_record(Cursor, RecordBuffer);
  return true;
}

bool TKVTTableData::IsRecordInRange(TKVTCursor& Cursor) {
  if (Cursor.FRangeStartBuffer == nullptr && Cursor.FRangeEndBuffer == nullptr) return true;
  if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
  const std::byte* record = Cursor.FCurrentRecordBuffer;
  if (record == nullptr) RaiseNilPointer(kErrNavigateNoRecordBuffer);
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(Cursor.FIndexID);
  if (Cursor.FRangeStartBuffer != nullptr) {
    const int cmp = index->CompareRecordBuffersByIndex(record, Cursor.FRangeStartBuffer,
                                                       Cursor.FRangeStartKeyFieldCount);
    if (Cursor.FRangeStartExclusive ? cmp <= 0 : cmp < 0) return false;
  }
  if (Cursor.FRangeEndBuffer != nullptr) {
    const int cmp = index->CompareRecordBuffersByIndex(record, Cursor.FRangeEndBuffer,
                                                       Cursor.FRangeEndKeyFieldCount);
    if (Cursor.FRangeEndExclusive ? cmp >= 0 : cmp > 0) return false;
  }
  return true;
}

bool TKVTTableData::IsCursorRecordAccepted(TKVTCursor& Cursor) {
  if (!filter_accepts(Cursor.FSQLFilterExpression, Cursor.FCurrentRecordBuffer)) return false;
  return IsViewRecordAccepted(Cursor);
}

bool TKVTTableData::IsViewRecordAccepted(TKVTCursor& Cursor) {
  if (!IsRecordInRange(Cursor)) return false;
  if (!filter_accepts(Cursor.FFilterExpression, Cursor.FCurrentRecordBuffer)) return false;
  for (TKVTExpression* view_filter : Cursor.FViewSQLFilters) {
    if (!filter_accepts(view_filter, Cursor.FCurrentRecordBuffer)) return false;
  }
  if (Cursor.FilterRecord) return call_filter_record(Cursor, Cursor.FCurrentRecordBuffer);
  return true;
}

// ---------------------------------------------------------------------------
// Searching

std::int32_t TKVTTableData::search_buffer_size(const TKVTCursor& Cursor) const {
  // A work buffer may reach the dataset's filter, which reads the bookmark
  // and calculated area too: the cursor's full size.
  return std::max(Cursor.FRecordBufferSize, CalcRecordBufferSize());
}

bool TKVTTableData::read_search_record(std::int32_t SessionID, const TKVTRecordID& RecordID,
                                       std::byte* Buffer) {
  TKVTNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.IndexID = -1;
  info.RecordID = RecordID;
  info.RecordBuffer = Buffer;
  NavigateRecord(SessionID, info);
  return info.GetRecordResult == grrOK;
}

bool TKVTTableData::FindRecord(TKVTCursor& Cursor, TKVTExpression* SearchExpression,
                               const TKVTScanSearchCondition* KeyCondition, bool Restart,
                               bool GoForward, TKVTRecordID* ResultRecordID,
                               TKVTRecordBitmap* RecordBitmap, bool /*InternalCall*/,
                               bool StopAtFirstFoundRecord) {
  if (InternalGetRecordCount() <= 0) return false;
  // A cursor at the end it searches away from starts there; at the other
  // end nothing lies ahead of it.
  if (!Restart) {
    if (GoForward ? Cursor.FirstPosition : Cursor.LastPosition) {
      Restart = true;
    } else if (GoForward ? Cursor.LastPosition : Cursor.FirstPosition) {
      return false;
    }
  }

  TKVTScanSearchConditionArray conditions;
  TKVTExtractedConditionsInfo extracted;
  bool found = false;
  try {
    BuildScanConditions(Cursor, conditions, KeyCondition, SearchExpression);
    if (FIndexManager != nullptr) {
      ExtractConditionsFromExpressions(conditions, FIndexManager->FIndexDefs, extracted);
    }
    bool empty = false;
    OptimizeScanConditions(conditions, empty);
    if (!empty) {
      const std::int32_t session = session_of(Cursor);
      std::int32_t first = -1, second = -1;
      ChooseScanConditions(session, conditions, second, first, GoForward, Cursor.CurrentRecordID,
                           Cursor.FIndexID);
      const search_request request{Cursor,
                                   session,
                                   conditions,
                                   StopAtFirstFoundRecord,
                                   Cursor.FRandomOrder,
                                   RecordBitmap,
                                   ResultRecordID,
                                   GoForward,
                                   Restart,
                                   Cursor.CurrentRecordID,
                                   Cursor.FIndexID,
                                   second,
                                   first};
      found = SearchByConditions(request);
    }
  } catch (...) {
    try {
      ReturnConditionsToExpressions(extracted);
    } catch (...) {
      // The search's own error is the one the caller sees.
    }
    throw;
  }
  ReturnConditionsToExpressions(extracted);
  return found;
}

bool TKVTTableData::SearchByConditions(const search_request& Request) {
  if (Request.First == -1) return SearchByNavigation(Request);
  if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
  if (Request.First >= Request.Conditions.Count()) {
    RaiseKVTError(kErrSearchConditionNo, u"Invalid condition number = %d, count = %d",
                  {Request.First, Request.Conditions.Count()});
  }
  if (Request.CursorIndexID == -1) return SearchInPhysicalOrder(Request);
  if (Request.CursorIndexID == Request.Conditions.Item(Request.First).IndexID) {
    return SearchInCursorIndex(Request);
  }
  return SearchInOtherIndex(Request);
}

bool TKVTTableData::SearchByNavigation(const search_request& Request) {
  if (Request.RecordBitmap != nullptr && Request.Conditions.Count() == 0 &&
      !Request.Cursor.FilterRecord) {
    // Nothing restricts the view: a disk table's bitmap shows every record
    // it is asked about.
    if (!FInMemory && !FTemporary) Request.RecordBitmap->SetDistinct(true);
    return false;
  }
  work_buffer buffer(FRecordBufferCache.get(), search_buffer_size(Request.Cursor));
  bind_expressions(Request.Conditions, buffer.get());
  // Only the conditions read the work buffer: the texts they do not look
  // at stay in the store (a disk table keeps them outside the row) and the
  // fixed-width values they do not look at are not copied.
  const std::vector<std::uint8_t> skip =
      FIndexManager != nullptr
          ? search_skip_fields(Request.Conditions, Request.CursorIndexID,
                               static_cast<bool>(Request.Cursor.FilterRecord), FieldDefs(),
                               FIndexManager->FIndexDefs)
          : std::vector<std::uint8_t>{};
  const unread_slots_cleanup cleanup(FieldDefs(), buffer.get(), !skip.empty());
  TKVTNavigationInfo info;
  info.SkipValues = skip.empty() ? nullptr : skip.data();
  info.GetRecordMode = Request.GoForward ? grmNext : grmPrior;
  info.IndexID = Request.CursorIndexID;
  info.RecordID = Request.StartRecordID;
  info.RecordBuffer = buffer.get();
  info.FirstPosition = Request.Restart && Request.GoForward;
  info.LastPosition = Request.Restart && !Request.GoForward;
  // Each record the walk reads is tested on the spot; the walk ends at the
  // first accepted one unless a bitmap collects them all. Without index
  // conditions to test, the expressions to run are picked out once: a row
  // runs them and the dataset's filter, as IsRecordAcceptedByConditions
  // would, without going over the conditions again.
  class test_record final : public TKVTRecordVisitor {
   public:
    test_record(TKVTTableData& Table, const search_request& Request, std::byte* Buffer)
        : table_(Table), request_(Request), buffer_(Buffer) {
      for (std::int32_t i = 0; i < Request.Conditions.Count(); ++i) {
        if (i == Request.First || i == Request.Second) continue;
        const TKVTScanSearchCondition& c = Request.Conditions.Item(i);
        if (is_index_condition(c)) {
          general_ = true;
        } else {
          expressions_.push_back(c.Expression);
        }
      }
    }
    bool Visit(const TKVTRecordID& RecordID) override {
      if (!accepted()) return true;
      if (request_.RecordBitmap == nullptr) return false;
      request_.RecordBitmap->ShowRecord(RecordID);
      return true;
    }

   private:
    bool accepted() {
      if (general_) {
        return table_.IsRecordAcceptedByConditions(request_.Conditions, request_.First, buffer_,
                                                   request_.Cursor, request_.Second);
      }
      for (TKVTExpression* e : expressions_) {
        if (!e->IsEmpty() && !e->GetResult()) return false;
      }
      if (request_.Cursor.FilterRecord) return call_filter_record(request_.Cursor, buffer_);
      return true;
    }

    TKVTTableData& table_;
    const search_request& request_;
    std::byte* buffer_;
    bool general_ = false;  // an index condition is tested: the general way
    std::vector<TKVTExpression*> expressions_;
  } test(*this, Request, buffer.get());
  ScanRecords(Request.SessionID, info, test);
  if (info.GetRecordResult != grrOK) {
    // A bitmap must hold the whole view: an unreadable record fails the
    // fill instead of cutting the view short.
    if (Request.RecordBitmap != nullptr && info.GetRecordResult == grrError) {
      raise_cannot_load(kErrFillBitmapCannotLoad, info.RecordID);
    }
    return false;
  }
  if (Request.ResultRecordID != nullptr) *Request.ResultRecordID = info.RecordID;
  return true;
}

namespace {

// One range scan of an index with its search info, restarting only on the
// first step.
class index_scan {
 public:
  index_scan(TKVTIndex& Index, std::int32_t SessionID, bool Restart, bool GoForward,
             const TKVTScanSearchCondition* Start, const TKVTScanSearchCondition* End)
      : index_(Index),
        session_(SessionID),
        restart_(Restart),
        forward_(GoForward),
        start_(Start),
        end_(End),
        info_(Index.CreateSearchInfo()) {}
  ~index_scan() { index_.FreeSearchInfo(info_); }
  index_scan(const index_scan&) = delete;
  index_scan& operator=(const index_scan&) = delete;

  // The next entry's record into RecordID; RecordBuffer holds the record
  // the scan continues from (read only on a first step without restart).
  bool next(const std::byte* RecordBuffer, TKVTRecordID& RecordID) {
    const bool found = index_.FindRecord(session_, restart_, forward_, start_, end_, RecordBuffer,
                                         RecordID, info_.get());
    restart_ = false;
    return found;
  }
  TKVTIndexSearchInfo* info() const noexcept { return info_.get(); }

 private:
  TKVTIndex& index_;
  std::int32_t session_;
  bool restart_;
  bool forward_;
  const TKVTScanSearchCondition* start_;
  const TKVTScanSearchCondition* end_;
  std::unique_ptr<TKVTIndexSearchInfo> info_;
};

const TKVTScanSearchCondition* end_condition(const TKVTScanSearchConditionArray& Conditions,
                                             std::int32_t Second) {
  return Second == -1 ? nullptr : &Conditions.Item(Second);
}

}  // namespace

bool TKVTTableData::SearchInCursorIndex(const search_request& Request) {
  work_buffer buffer(FRecordBufferCache.get(), search_buffer_size(Request.Cursor));
  bind_expressions(Request.Conditions, buffer.get());
  const TKVTScanSearchCondition& start = Request.Conditions.Item(Request.First);
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(start.IndexID);
  // The scan continues from the current record's key.
  if (!Request.Restart &&
      !read_search_record(Request.SessionID, Request.StartRecordID, buffer.get())) {
    return false;
  }
  const bool check =
      NeedsRecordCheck(Request.Conditions, Request.First,
                       static_cast<bool>(Request.Cursor.FilterRecord), Request.Second);
  index_scan scan(*index, Request.SessionID, Request.Restart, Request.GoForward, &start,
                  end_condition(Request.Conditions, Request.Second));
  TKVTRecordID id = Request.StartRecordID;
  while (scan.next(buffer.get(), id)) {
    if (check) {
      if (!read_search_record(Request.SessionID, id, buffer.get())) {
        raise_cannot_load(kErrFillBitmapCannotLoad, id);
      }
      if (!IsRecordAcceptedByConditions(Request.Conditions, Request.First, buffer.get(),
                                        Request.Cursor, Request.Second)) {
        continue;
      }
    }
    if (Request.RecordBitmap != nullptr) {
      Request.RecordBitmap->ShowRecord(id);
      continue;
    }
    if (Request.ResultRecordID != nullptr) *Request.ResultRecordID = id;
    return true;
  }
  return false;
}

bool TKVTTableData::SearchInPhysicalOrder(const search_request& Request) {
  work_buffer buffer(FRecordBufferCache.get(), search_buffer_size(Request.Cursor));
  bind_expressions(Request.Conditions, buffer.get());
  const TKVTScanSearchCondition& start = Request.Conditions.Item(Request.First);
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(start.IndexID);
  const bool check =
      NeedsRecordCheck(Request.Conditions, Request.First,
                       static_cast<bool>(Request.Cursor.FilterRecord), Request.Second);
  // The index orders by key, the cursor by record id: the whole range is
  // scanned and the nearest accepted record kept.
  index_scan scan(*index, Request.SessionID, true, Request.GoForward, &start,
                  end_condition(Request.Conditions, Request.Second));
  std::vector<TKVTRecordID> accepted;
  bool have = false;
  TKVTRecordID best;
  TKVTRecordID id;
  while (scan.next(buffer.get(), id)) {
    if (check) {
      if (!read_search_record(Request.SessionID, id, buffer.get())) {
        raise_cannot_load(kErrFillBitmapCannotLoad, id);
      }
      if (!IsRecordAcceptedByConditions(Request.Conditions, Request.First, buffer.get(),
                                        Request.Cursor, Request.Second)) {
        continue;
      }
    }
    if (Request.StopAtFirstFoundRecord) {
      if (Request.ResultRecordID != nullptr) *Request.ResultRecordID = id;
      return true;
    }
    if (Request.RecordBitmap != nullptr) {
      accepted.push_back(id);
      continue;
    }
    if (!Request.Restart) {
      const std::int32_t from_start = CompareRecordID(id, Request.StartRecordID);
      if (Request.GoForward ? from_start <= 0 : from_start >= 0) continue;
    }
    if (!have ||
        (Request.GoForward ? CompareRecordID(id, best) < 0 : CompareRecordID(id, best) > 0)) {
      best = id;
      have = true;
    }
  }
  if (Request.RecordBitmap != nullptr) {
    if (!Request.RandomOrder) {
      std::sort(accepted.begin(), accepted.end(),
                [this](const TKVTRecordID& a, const TKVTRecordID& b) {
                  return CompareRecordID(a, b) < 0;
                });
    }
    for (const TKVTRecordID& r : accepted) Request.RecordBitmap->ShowRecord(r);
    return false;
  }
  if (have && Request.ResultRecordID != nullptr) *Request.ResultRecordID = best;
  return have;
}

bool TKVTTableData::SearchInOtherIndex(const search_request& Request) {
  work_buffer buffer(FRecordBufferCache.get(), search_buffer_size(Request.Cursor));
  bind_expressions(Request.Conditions, buffer.get());
  const TKVTScanSearchCondition& start = Request.Conditions.Item(Request.First);
  const std::shared_ptr<TKVTIndex> order = FIndexManager->OpenIndex(Request.CursorIndexID);
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(start.IndexID);
  auto raise_position = [&](std::int32_t Code, const TKVTRecordID& Id) {
    RaiseKVTError(Code, kTextNoPosition,
                  {Request.CursorIndexID, Id.PageNo, static_cast<std::int32_t>(Id.PageItemNo)});
  };
  // The start record's place in the cursor's order.
  std::unique_ptr<TKVTIndexPosition> start_position = order->CreateIndexPosition();
  if (!Request.Restart) {
    TKVTNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.IndexID = -1;
    info.RecordID = Request.StartRecordID;
    info.RecordBuffer = buffer.get();
    NavigateRecord(Request.SessionID, info);
    if (info.GetRecordResult != grrOK)
      raise_position(kErrSearchStartCannotRead, Request.StartRecordID);
    if (CompareRecordID(info.RecordID, Request.StartRecordID) != 0) {
      raise_position(kErrSearchStartOtherID, Request.StartRecordID);
    }
    // The cursor's index finds a position by key and record id together,
    // so a position it gives always belongs to the start record.
    if (!order->GetIndexPosition(Request.SessionID, Request.StartRecordID, buffer.get(),
                                 start_position.get())) {
      raise_position(kErrSearchStartNoPosition, Request.StartRecordID);
    }
  }
  const bool check =
      NeedsRecordCheck(Request.Conditions, Request.First,
                       static_cast<bool>(Request.Cursor.FilterRecord), Request.Second);
  index_scan scan(*index, Request.SessionID, true, Request.GoForward, &start,
                  end_condition(Request.Conditions, Request.Second));
  std::vector<std::pair<std::unique_ptr<TKVTIndexPosition>, TKVTRecordID>> accepted;
  std::unique_ptr<TKVTIndexPosition> best;
  TKVTRecordID best_id;
  TKVTRecordID id;
  while (scan.next(buffer.get(), id)) {
    // The record is read in any case: its place in the cursor's order
    // comes from its key.
    if (!read_search_record(Request.SessionID, id, buffer.get())) {
      raise_cannot_load(kErrFillBitmapCannotLoad, id);
    }
    if (check && !IsRecordAcceptedByConditions(Request.Conditions, Request.First, buffer.get(),
                                               Request.Cursor, Request.Second)) {
      continue;
    }
    if (Request.StopAtFirstFoundRecord) {
      if (Request.ResultRecordID != nullptr) *Request.ResultRecordID = id;
      return true;
    }
    std::unique_ptr<TKVTIndexPosition> position = order->CreateIndexPosition();
    if (!order->GetIndexPosition(Request.SessionID, id, buffer.get(), position.get())) {
      raise_position(Request.RecordBitmap != nullptr ? kErrSearchFoundNoPositionBitmap
                                                     : kErrSearchFoundNoPosition,
                     id);
    }
    if (Request.RecordBitmap != nullptr) {
      accepted.emplace_back(std::move(position), id);
      continue;
    }
    if (!Request.Restart) {
      const std::int32_t from_start =
          order->CompareRecordPositionsInIndex(position.get(), start_position.get());
      if (Request.GoForward ? from_start <= 0 : from_start >= 0) continue;
    }
    if (best == nullptr) {
      best = std::move(position);
      best_id = id;
      continue;
    }
    const std::int32_t to_best = order->CompareRecordPositionsInIndex(position.get(), best.get());
    if (Request.GoForward ? to_best < 0 : to_best > 0) {
      best = std::move(position);
      best_id = id;
    }
  }
  if (Request.RecordBitmap != nullptr) {
    // Positions in one index are distinct, so the order is total.
    if (!Request.RandomOrder) {
      std::sort(accepted.begin(), accepted.end(), [&order](const auto& a, const auto& b) {
        return order->CompareRecordPositionsInIndex(a.first.get(), b.first.get()) < 0;
      });
    }
    for (const auto& entry : accepted) Request.RecordBitmap->ShowRecord(entry.second);
    return false;
  }
  if (best != nullptr && Request.ResultRecordID != nullptr) *Request.ResultRecordID = best_id;
  return best != nullptr;
}

// ---------------------------------------------------------------------------
// Cursor searches

bool TKVTTableData::find_key_or_expression(TKVTCursor& Cursor, TKVTExpression* SearchExpression,
                                           const TKVTScanSearchCondition* KeyCondition,
                                           bool ReadFound) {
  EngineBuffer saved = Cursor.SavePosition();
  TKVTRecordID found_id;
  bool found = false;
  try {
    found = FindRecord(Cursor, SearchExpression, KeyCondition, true, true, &found_id, nullptr,
                       false, false);
  } catch (...) {
    Cursor.RestorePosition(saved);
    throw;
  }
  if (!found) {
    Cursor.RestorePosition(saved);
    return false;
  }
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  Cursor.CurrentRecordID = found_id;
  if (ReadFound) {
    GetRecordBuffer(Cursor, grmCurrent);
  } else if (FRecordManager != nullptr) {
    // The caller usually reads the row next.
    FRecordManager->PrefetchRecord(found_id);
  }
  return true;
}

bool TKVTTableData::Locate(TKVTCursor& Cursor, TKVTExpression* SearchExpression) {
  if (SearchExpression == nullptr) RaiseNilPointer(kErrLocateNoExpression);
  return find_key_or_expression(Cursor, SearchExpression, nullptr, true);
}

bool TKVTTableData::FindKey(TKVTCursor& Cursor, TKVTSearchCondition SearchCondition) {
  // scNone compares nothing: no key satisfies it.
  if (SearchCondition < scEqual || SearchCondition > scGreaterEqual) return false;
  TKVTScanSearchCondition key;
  key.Condition = SearchCondition;
  key.KeyFieldCount = Cursor.FKeyFieldCount;
  key.KeyRecordBuffer = Cursor.FKeyBuffer;
  key.IndexID = Cursor.FIndexID;
  if (key_search_in_index_only(Cursor)) return find_key_in_index(Cursor, key);
  return find_key_or_expression(Cursor, nullptr, &key, false);
}

bool TKVTTableData::key_search_in_index_only(const TKVTCursor& Cursor) const {
  return Cursor.FKeyBuffer != nullptr && !Cursor.IsViewRestricted() && !Cursor.FilterRecord &&
         Cursor.FIndexID != -1 && FIndexManager != nullptr &&
         FIndexManager->FIndexDefs.GetDefByObjectId(Cursor.FIndexID) != nullptr;
}

bool TKVTTableData::KeyExists(TKVTCursor& Cursor) {
  if (!key_search_in_index_only(Cursor)) return TKVTTableData::FindKey(Cursor, scEqual);
  TKVTScanSearchCondition key;
  key.Condition = scEqual;
  key.KeyFieldCount = Cursor.FKeyFieldCount;
  key.KeyRecordBuffer = Cursor.FKeyBuffer;
  key.IndexID = Cursor.FIndexID;
  return IndexKeyExists(session_of(Cursor), key, Cursor.FKeySearch);
}

// Existence alone needs no record id and no cursor position: the B-tree
// answers a key inside the leaf its kept state holds without reading a
// page (TKVTBTreeIndex::KeyExists).
bool TKVTTableData::IndexKeyExists(std::int32_t SessionID, const TKVTScanSearchCondition& Key,
                                   std::unique_ptr<TKVTIndexKeySearch>& Search) {
  if (InternalGetRecordCount() <= 0) return false;
  if (!Search) Search = std::make_unique<TKVTIndexKeySearch>();
  TKVTIndex* index = nullptr;
  TKVTIndexSearchInfo& info = prepare_key_search(*Search, Key.IndexID, index);
  TKVTIndex& found_in = *index;
  if (typeid(found_in) == typeid(TKVTBTreeIndex))
    return static_cast<TKVTBTreeIndex&>(found_in).KeyExists(SessionID, Key, &info);
  TKVTRecordID found;
  return found_in.FindRecord(SessionID, true, true, &Key, nullptr, nullptr, found, &info);
}

TKVTIndexSearchInfo& TKVTTableData::prepare_key_search(TKVTIndexKeySearch& Search,
                                                       std::int32_t IndexID, TKVTIndex*& Index) {
  const std::uint64_t list_version = FIndexManager->OpenListVersion();
  std::shared_ptr<TKVTIndex> opened;
  const std::shared_ptr<TKVTIndex>* index =
      Search.KeptIndex(FIndexManager.get(), list_version, IndexID);
  if (index == nullptr) {
    opened = FIndexManager->OpenIndex(IndexID);
    index = &opened;
  }
  TKVTIndexSearchInfo& info = Search.Prepare(*index, FIndexManager.get(), list_version);
  Index = index->get();
  return info;
}

// A key search on a cursor that nothing else restricts (no filter, range,
// view condition or filter callback) has one condition, the key on the
// cursor's own index, which the search plan would always choose: the index
// is positioned straight from the key buffer, and its first entry there is
// the record. The cursor moves only when one is found.
// The search state is the cursor's, kept from one key search to the next:
// callers that probe one index row after row reuse it, and its copy of the
// last leaf read answers a probe that lands in that leaf again.
bool TKVTTableData::find_key_in_index(TKVTCursor& Cursor, const TKVTScanSearchCondition& Key) {
  if (InternalGetRecordCount() <= 0) return false;
  if (!Cursor.FKeySearch) Cursor.FKeySearch = std::make_unique<TKVTIndexKeySearch>();
  TKVTIndex* index = nullptr;
  TKVTIndexSearchInfo& info = prepare_key_search(*Cursor.FKeySearch, Key.IndexID, index);
  TKVTIndex& found_in = *index;
  TKVTRecordID id = Cursor.CurrentRecordID;
  if (!found_in.FindRecord(session_of(Cursor), true, true, &Key, nullptr, nullptr, id, &info))
    return false;
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  Cursor.CurrentRecordID = id;
  // The caller usually reads the row next.
  if (FRecordManager != nullptr) FRecordManager->PrefetchRecord(id);
  return true;
}

// One scan of the cursor's index over the entries equal to the key (the
// scan ends at the first entry that differs), each record read by its id:
// no bitmap is built and the index is not searched again per record. A
// B-tree gives the further entries of the leaf a step reached in one call
// (TKVTBTreeIndex::NextInLeaf) instead of a step per entry; the records
// and their order are the steps'.
TKVTGetRecordResult TKVTTableData::scan_key_records(TKVTCursor& Cursor, const std::byte* Key,
                                                    std::int32_t KeyFieldCount,
                                                    const std::uint8_t* Skip, std::byte* Buffer,
                                                    TKVTRecordVisitor& Visitor) {
  TKVTScanSearchCondition key;
  key.Condition = scEqual;
  key.KeyRecordBuffer = const_cast<std::byte*>(Key);
  key.KeyFieldCount = KeyFieldCount;
  key.IndexID = Cursor.FIndexID;
  const std::int32_t session = session_of(Cursor);
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(key.IndexID);
  TKVTIndex& scanned = *index;
  auto* btree = typeid(scanned) == typeid(TKVTBTreeIndex) ? static_cast<TKVTBTreeIndex*>(&scanned)
                                                          : nullptr;
  index_scan scan(scanned, session, true, true, &key, nullptr);
  TKVTNavigationInfo info;
  info.SkipValues = Skip;
  info.RecordBuffer = Buffer;
  info.GetRecordMode = grmCurrent;
  // NavigateRecord's checks, once for the walk (a read of the current
  // record is never answered at an end); each read is its record
  // manager's read of a walk's record.
  (void)answered_at_an_end(session, info);
  // Reads the row of Id and shows it to the visitor: grrOK to go on,
  // grrEOF when the visitor ends the walk, grrError for a row not read.
  const auto visit = [&](const TKVTRecordID& Id) {
    info.GetRecordMode = grmCurrent;
    info.IndexID = -1;
    info.RecordID = Id;
    info.FirstPosition = false;
    info.LastPosition = false;
    FRecordManager->SetRepair(FRepair);
    FRecordManager->GetWalkRecord(info);
    if (info.GetRecordResult != grrOK) return grrError;
    return Visitor.Visit(Id) ? grrOK : grrEOF;
  };
  constexpr std::size_t kLeafRun = 64;  // entries taken from the leaf copy at once
  std::vector<TKVTRecordID> run;
  TKVTRecordID id;
  while (scan.next(Buffer, id)) {
    TKVTGetRecordResult r = visit(id);
    if (r != grrOK) return r == grrEOF ? grrOK : grrError;
    if (btree == nullptr) continue;
    for (;;) {
      run.clear();
      bool ended = false;
      btree->NextInLeaf(session, scan.info(), kLeafRun, run, ended);
      for (const TKVTRecordID& next : run) {
        r = visit(next);
        if (r != grrOK) return r == grrEOF ? grrOK : grrError;
      }
      if (ended) return grrEOF;
      if (run.empty()) break;
    }
  }
  return grrEOF;
}

void TKVTTableData::ShowRecord(TKVTCursor& Cursor) {
  TKVTRecordBitmap& bitmap = view_bitmap(Cursor);
  const std::size_t size = static_cast<std::size_t>(Cursor.FRecordBufferSize);
  std::byte* current = Cursor.FCurrentRecordBuffer;
  if (current == nullptr) RaiseNilPointer(kErrNavigateNoRecordBuffer);
  // The steps below read into the current buffer, which the view tests; the
  // record shown is put back afterwards.
  const std::vector<std::byte> kept(current, current + size);
  struct restore {
    TKVTCursor& cursor;
    std::byte* buffer;
    const std::vector<std::byte>& bytes;
    TKVTRecordID id;
    bool first, last;
    ~restore() {
      std::memcpy(buffer, bytes.data(), bytes.size());
      cursor.FCurrentRecordBuffer = buffer;
      cursor.CurrentRecordID = id;
      cursor.FirstPosition = first;
      cursor.LastPosition = last;
    }
  } put_back{
      Cursor, current, kept, Cursor.CurrentRecordID, Cursor.FirstPosition, Cursor.LastPosition};

  const TKVTRecordID shown = Cursor.CurrentRecordID;
  TKVTNavigationInfo info;
  info.GetRecordMode = grmPrior;
  info.IndexID = Cursor.FIndexID;
  info.RecordID = shown;
  info.RecordBuffer = current;
  const std::int32_t session = session_of(Cursor);
  bool reached = false;
  for (;;) {
    NavigateRecord(session, info);
    if (info.GetRecordResult != grrOK) break;
    Cursor.CurrentRecordID = info.RecordID;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    if (IsCursorRecordAccepted(Cursor)) {
      reached = true;
      break;
    }
  }
  if (reached) {
    bitmap.InsertVisibleRecord(shown, info.RecordID, false, false);
  } else {
    bitmap.InsertVisibleRecord(shown, TKVTRecordID{}, true, false);
  }
}

void TKVTTableData::ShowInsertedRecord(TKVTCursor& Cursor, const EngineBuffer& SavedPosition) {
  TKVTRecordBitmap& bitmap = view_bitmap(Cursor);
  if (!IsCursorRecordAccepted(Cursor)) {
    Cursor.RestorePosition(SavedPosition);
    if (!Cursor.FirstPosition && !Cursor.LastPosition) {
      TKVTTableData::GetRecordBuffer(Cursor, grmCurrent);
    }
    return;
  }
  if (bitmap.IsRecordVisible(Cursor.CurrentRecordID)) return;
  if (Cursor.IsIndexApplied()) {
    ShowRecord(Cursor);
  } else {
    bitmap.InsertVisibleRecord(Cursor.CurrentRecordID, TKVTRecordID{}, false, true);
  }
}

void TKVTTableData::RefreshUpdatedRecordVisibility(TKVTCursor& Cursor) {
  TKVTRecordBitmap& bitmap = view_bitmap(Cursor);
  const TKVTRecordID updated = Cursor.CurrentRecordID;
  if (IsCursorRecordAccepted(Cursor)) {
    if (Cursor.IsIndexApplied() && Cursor.FEditRecordBuffer != nullptr &&
        FIndexManager != nullptr &&
        FIndexManager->CompareRecordBuffersByIndex(Cursor.FIndexID, Cursor.FCurrentRecordBuffer,
                                                   Cursor.FEditRecordBuffer, 0) != 0) {
      if (bitmap.IsRecordVisible(updated)) bitmap.HideRecord(updated);
      ShowRecord(Cursor);
    }
    return;
  }
  if (!bitmap.IsRecordVisible(updated)) return;
  // Off the view: the cursor moves to a neighbour before the record goes.
  if (TKVTTableData::GetRecordBuffer(Cursor, grmNext) != grrOK) {
    Cursor.CurrentRecordID = updated;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    TKVTTableData::GetRecordBuffer(Cursor, grmPrior);
  }
  bitmap.HideRecord(updated);
}

}  // namespace kvt
