#include "engine/sql/KVTAOJoin.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/components/framework/bookmark.h"
#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/record_buffer.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/plan_choices.h"
#include "platform/core/utf.h"

namespace kvt::sql {

namespace {

bool same_ascii_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool contains(const std::vector<std::int32_t>& v, std::int32_t x) {
  for (std::int32_t e : v)
    if (e == x) return true;
  return false;
}

std::atomic<std::uint64_t> range_walk_runs{0};

// A record id as one hash key.
std::uint64_t id_key(const TKVTRecordID& Id) noexcept {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(Id.PageNo)) << 16) | Id.PageItemNo;
}

bool is_variable_text(TKVTAdvancedFieldType T) noexcept {
  return T == aftString || T == aftWideString;
}

// Whether an integer fits the column type's range (a value outside it
// equals no value of the column).
bool join_range_value_fits(std::int64_t V, TKVTBaseFieldType T) noexcept {
  switch (T) {
    case bftSignedInt8: return V >= INT8_MIN && V <= INT8_MAX;
    case bftSignedInt16: return V >= INT16_MIN && V <= INT16_MAX;
    case bftSignedInt32: return V >= INT32_MIN && V <= INT32_MAX;
    case bftUnsignedInt8: return V >= 0 && V <= UINT8_MAX;
    case bftUnsignedInt16: return V >= 0 && V <= UINT16_MAX;
    case bftUnsignedInt32: return V >= 0 && V <= static_cast<std::int64_t>(UINT32_MAX);
    default: return true;
  }
}

}  // namespace

TKVTAOJoin::TKVTAOJoin(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string SessionName,
                       std::unique_ptr<TKVTAO> LeftChild, std::unique_ptr<TKVTAO> RightChild,
                       TKVTJoinType JoinType, bool IsNatural, bool IsUsing,
                       const TKVTFields* FieldList1, const TKVTFields* FieldList2,
                       std::unique_ptr<TKVTExpression> MatchCondition)
    : TKVTAO(Session, Params, std::move(SessionName), u"", u"", std::move(LeftChild),
             std::move(RightChild)),
      FJoinType(JoinType),
      FDekart(JoinType == ajtCross),
      FOuterJoin(JoinType == ajtLeftOuter || JoinType == ajtRightOuter || JoinType == ajtFullOuter),
      FInnerJoin(JoinType == ajtInner),
      FIsNatural(IsNatural),
      FUsing(IsUsing),
      FMatchCondition(std::move(MatchCondition)) {
  if (!FDekart && !FIsNatural) {
    const std::int32_t n1 = FieldList1 != nullptr ? FieldList1->ItemCount() : 0;
    const std::int32_t n2 = FieldList2 != nullptr ? FieldList2->ItemCount() : 0;
    if (n1 != n2) throw EKVTException(kErrJoinListLength, kMessageTable[347], {n1, n2});
  }
  // The left child's links, then the right child's, read through the child.
  for (TKVTAO* child : {Left(), Right()}) {
    for (std::int32_t i = 0; i < child->FieldCount(); ++i) {
      const TKVTFieldLink& c = child->FieldLinks()[static_cast<std::size_t>(i)];
      TKVTFieldLink l;
      l.FieldName = c.FieldName;
      l.OriginalFieldName = c.FieldName;
      l.TableName = c.TableName;
      l.TableAlias = c.TableAlias;
      l.FieldType = c.FieldType;
      l.FieldSize = c.FieldSize;
      l.BLOBCompressionAlgorithm = c.BLOBCompressionAlgorithm;
      l.BLOBCompressionMode = c.BLOBCompressionMode;
      l.BLOBBlockSize = c.BLOBBlockSize;
      l.IsHidden = c.IsHidden;
      l.IsAggregate = c.IsAggregate;
      // The child computes its expression columns; the join only reads them.
      l.IsExpression = false;
      l.AO = child;
      l.FieldNo = i;
      AddFieldLink(std::move(l));
    }
  }
  if (FDekart) return;
  if (FIsNatural) {
    const std::int32_t nl = Left()->FieldCount();
    for (std::int32_t r = nl; r < FieldCount(); ++r) {
      for (std::int32_t l = 0; l < nl; ++l) {
        TKVTFieldLink& ll = Links()[static_cast<std::size_t>(l)];
        TKVTFieldLink& rl = Links()[static_cast<std::size_t>(r)];
        if (!same_ascii_name(ll.FieldName, rl.FieldName)) continue;
        FFields1.push_back(l);
        FFields2.push_back(r);
        ll.IsHidden = false;
        rl.IsHidden = false;
        Left()->FieldExists(ll.FieldName, u"", true, nullptr, false);
        Right()->FieldExists(rl.FieldName, u"", true, nullptr, false);
      }
    }
  } else {
    ResolveList(FieldList1, kErrJoinInvalidField1, FFields1);
    ResolveList(FieldList2, kErrJoinInvalidField2, FFields2);
  }
  if (FFields1.empty())
    throw EKVTException(kErrJoinNoColumns, kMessageTable[363], {std::int32_t{0}});
  for (std::size_t i = 0; i < FFields1.size(); ++i) {
    const TKVTFieldLink& a = Links()[static_cast<std::size_t>(FFields1[i])];
    const TKVTFieldLink& b = Links()[static_cast<std::size_t>(FFields2[i])];
    if (a.AO == b.AO) {
      throw EKVTException(kErrJoinSameSide, kMessageTable[362],
                          {a.FieldName, b.FieldName, FFields1[i], FFields2[i]});
    }
    if (a.AO == Right()) std::swap(FFields1[i], FFields2[i]);
  }
  // Bound now, while the children can still be told to copy the columns
  // the condition reads.
  if (FMatchCondition) {
    FMatchCondition->AssignAO(this);
    FMatchConditionBound = true;
  }
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    std::u16string name = GetFieldName(i, false);
    if (name.empty()) name = utf8_to_utf16(MakeUniqueName("Expr"));
    Links()[static_cast<std::size_t>(i)].FieldName = std::move(name);
  }
  // A join whose keys hash finds its matches through a hash table where no
  // index of a side serves them: no child copies its rows to index them.
  FHashCandidate = plan_choices().HashJoin && HashableKeys();
  if (FHashCandidate) return;
  // The side that is searched by key gets an index on its join columns.
  // Children copy their rows into result tables, so an index of a base
  // table never serves the search: the index is asked for on the copy.
  if (FJoinType == ajtLeftOuter)
    RequestKeyIndex(Right(), FFields2);
  else
    RequestKeyIndex(Left(), FFields1);
}

TKVTAOJoin::~TKVTAOJoin() {
  RemoveKeyFilter();
  EndIndexRangeQuietly();
}

void TKVTAOJoin::RequestKeyIndex(TKVTAO* Child, const std::vector<std::int32_t>& Keys) {
  std::vector<std::int32_t> numbers;
  for (std::int32_t k : Keys) {
    const TKVTFieldLink& l = Links()[static_cast<std::size_t>(k)];
    if (l.AO != Child || contains(numbers, l.FieldNo)) continue;
    numbers.push_back(l.FieldNo);
  }
  Child->RequestResultIndex(numbers);
}

// Resolves each item of List on the join. An item must name exactly one
// column: with several matches the pairs would no longer line up.
void TKVTAOJoin::ResolveList(const TKVTFields* List, std::int32_t Code,
                             std::vector<std::int32_t>& Out) {
  if (List == nullptr) return;
  for (std::int32_t i = 0; i < List->ItemCount(); ++i) {
    const TKVTSelectListItem& item = List->Items()[static_cast<std::size_t>(i)];
    std::vector<std::int32_t> matches;
    const std::int32_t n = FieldExists(item.FieldName, item.TableName, true, &matches, false);
    if (matches.size() != 1) {
      throw EKVTException(Code, kMessageTable[364],
                          {item.TableName, item.FieldName, i,
                           n > 0 ? n : static_cast<std::int32_t>(matches.size())});
    }
    Out.push_back(matches.front());
  }
}

std::int32_t TKVTAOJoin::FieldExists(std::u16string_view FieldName, std::u16string_view TableName,
                                     bool Unhide, std::vector<std::int32_t>* FieldNumbers,
                                     bool UnhideChildrenOnly) {
  if (!(FIsNatural || FUsing) || FieldName == u"*")
    return TKVTAO::FieldExists(FieldName, TableName, Unhide, FieldNumbers, UnhideChildrenOnly);
  // A join column named without qualifier is the left side's only; named
  // with the right table's name it is the right side's.
  std::vector<std::int32_t> found;
  for (TKVTAO* child : {Left(), Right()}) {
    std::vector<std::int32_t> child_found;
    child->FieldExists(FieldName, TableName, Unhide, &child_found, false);
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      const TKVTFieldLink& l = Links()[static_cast<std::size_t>(i)];
      if (l.AO != child || !contains(child_found, l.FieldNo) || contains(found, i)) continue;
      if (child == Right() && TableName.empty() && contains(FFields2, i)) continue;
      found.push_back(i);
    }
  }
  if (Unhide && !UnhideChildrenOnly)
    for (std::int32_t i : found) Links()[static_cast<std::size_t>(i)].IsHidden = false;
  if (FieldNumbers != nullptr)
    FieldNumbers->insert(FieldNumbers->end(), found.begin(), found.end());
  return static_cast<std::int32_t>(found.size());
}

// --- iteration
// -------------------------------------------------------------------------------

void TKVTAOJoin::SetFilterSideNull(bool Value) { (FScanLeft ? FRightAONull : FLeftAONull) = Value; }

void TKVTAOJoin::SetScanSideNull(bool Value) { (FScanLeft ? FLeftAONull : FRightAONull) = Value; }

// The name of join column Key (a link of the join) in its child's result
// table: the child may have renamed it while copying.
std::u16string TKVTAOJoin::ResultColumnName(TKVTAO* Child, std::int32_t Key) {
  const TKVTFieldLink& own = Links()[static_cast<std::size_t>(Key)];
  const TKVTFieldLink& l = Child->FieldLinks()[static_cast<std::size_t>(own.FieldNo)];
  TKVTTable* t = Child->ResultDataset();
  if (t != nullptr && l.Dataset == static_cast<TKVTDataSet*>(t) && l.FieldNo >= 0 &&
      l.FieldNo < t->FieldCount())
    return t->Fields(l.FieldNo).FieldName();
  return Child->GetResultFieldName(own.FieldNo);
}

// Whether the child's result table has an index that can serve the key
// filter: its first column is one of the join columns and, for a text
// column, compares case-sensitively.
bool TKVTAOJoin::HasUsableIndex(TKVTAO* Child, const std::vector<std::int32_t>& Keys) {
  TKVTTable* t = Child->ResultDataset();
  if (t == nullptr || t->Handle() == nullptr) return false;
  const TKVTIndexDefs& defs = t->Handle()->FIndexDefs;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TKVTIndexDef* def = defs.GetIndexDef(i);
    if (def == nullptr || def->ColumnCount() < 1) continue;
    const TKVTIndexColumn& first = def->GetIndexColumn(0);
    for (std::int32_t k : Keys) {
      if (!same_ascii_name(first.FFieldName, ResultColumnName(Child, k))) continue;
      const TKVTFieldLink& l = Links()[static_cast<std::size_t>(k)];
      if (IsStringAdvancedFieldType(l.FieldType) && first.CaseInsensitive()) continue;
      return true;
    }
  }
  return false;
}

// The child's record count for choosing the scanned side: a disk table
// with a variable-length text column counts five times.
std::int64_t TKVTAOJoin::WeightedRecordCount(TKVTAO* Child) {
  const std::int64_t n = Child->GetRecordCount();
  TKVTTable* t = Child->ResultDataset();
  if (t == nullptr || t->InMemory() || t->Temporary()) return n;
  for (std::int32_t i = 0; i < t->AdvFieldDefs().Count(); ++i) {
    if (is_variable_text(t->AdvFieldDefs().Items(i).DataType))
      return n > INT64_MAX / 5 ? INT64_MAX : n * 5;
  }
  return n;
}

void TKVTAOJoin::Prepare() {
  RemoveKeyFilter();
  if (TKVTAOTable* side = WalkSide()) side->LeaveKeyRows();
  FWalkAO = nullptr;
  FRangeWalked = false;
  EndIndexRange();
  FHashSpilled = false;
  FSpillTable.reset();
  FLeftAONull = false;
  FRightAONull = false;
  if (FMatchCondition && !FMatchConditionBound) {
    FMatchCondition->AssignAO(this);
    FMatchConditionBound = true;
  }
  // The key filter works on result tables: a child not run yet is run now.
  for (TKVTAO* child : {Left(), Right()})
    if (!child->IsMaterialized()) child->Execute(false);
  const bool left_ix = HasUsableIndex(Left(), FFields1);
  const bool right_ix = HasUsableIndex(Right(), FFields2);
  FHashJoin = ChooseHashJoin(left_ix, right_ix);
  if (FJoinType == ajtLeftOuter) {
    FScanLeft = true;
  } else if (FJoinType == ajtRightOuter) {
    FScanLeft = false;
  } else if (FHashJoin) {
    // The smaller side goes into the hash table.
    FScanLeft = Left()->GetRecordCount() >= Right()->GetRecordCount();
  } else {
    if (left_ix != right_ix)
      FScanLeft = right_ix;
    else
      FScanLeft = WeightedRecordCount(Left()) <= WeightedRecordCount(Right());
  }
  FScanAO = FScanLeft ? Left() : Right();
  FFilterAO = FScanLeft ? Right() : Left();
  FScanKeys = FScanLeft ? FFields1 : FFields2;
  FFilterKeys = FScanLeft ? FFields2 : FFields1;
  FFilterTable = FFilterAO->ResultDataset();
  FScannedRecords.clear();
  const std::int64_t filter_rows = FFilterAO->GetRecordCount();
  FFilterTableEmpty = filter_rows <= 0;
  if (FJoinType == ajtFullOuter && filter_rows > 0) {
    const std::int64_t at_most = std::min(filter_rows, FScanAO->GetRecordCount());
    FScannedRecords.reserve(static_cast<std::size_t>(std::max<std::int64_t>(at_most, 0)));
  }
  TKVTCursor* cursor = FFilterTable->Handle();
  FSavedRandomOrder = cursor->FRandomOrder;
  if (FHashJoin) {
    BuildHashTable(true);
    return;
  }
  FIndexRange = ChooseIndexRange();
  if (FIndexRange) {
    // The index is selected: a hash table read through it holds each
    // value's rows in the index's order, as the key search finds them.
    if (ChooseIndexedSideHash(filter_rows)) FHashJoin = BuildHashTable(false);
    return;
  }
  // Matches come in the order the search finds them.
  cursor->FRandomOrder = true;
  std::vector<std::u16string> columns;
  for (std::int32_t k : FFilterKeys) columns.push_back(ResultColumnName(FFilterAO, k));
  BuildKeyFilter(*FFilterTable, columns);
  FWalkAO = ChooseRangeWalk() ? dynamic_cast<TKVTAOTable*>(FFilterAO) : nullptr;
}

// A range walk where the key filter's one equality is served by the
// filtered table's own index: the pair's columns of one number or date
// type (the key holds the scanned value as it is), the table's selected
// index starting with the column, a base table read live in place (its
// operator checks the rest when it reads). Not for a full join (its rest
// phase finds the matched rows by the dataset's bookmarks) nor with a
// match condition.
bool TKVTAOJoin::ChooseRangeWalk() {
  if (!plan_choices().JoinRangeWalk || FJoinType == ajtFullOuter || FMatchCondition ||
      FScanKeys.size() != 1 || FFilterTable == nullptr || FFilterTable->Handle() == nullptr)
    return false;
  auto* side = dynamic_cast<TKVTAOTable*>(FFilterAO);
  if (side == nullptr || side->SourceDataset() != FFilterTable || !side->Live()) return false;
  const TKVTBaseFieldType scan_type =
      AdvancedToBaseFieldType(Links()[static_cast<std::size_t>(FScanKeys[0])].FieldType);
  const TKVTBaseFieldType type =
      AdvancedToBaseFieldType(Links()[static_cast<std::size_t>(FFilterKeys[0])].FieldType);
  if (scan_type != type || (!IsNumericBaseFieldType(type) && !IsDateTimeBaseFieldType(type)))
    return false;
  // A filtered or ranged view is searched by the key filter with the rest
  // of its conditions.
  TKVTCursor& cursor = *FFilterTable->Handle();
  if (cursor.FIndexID == -1 || cursor.IsViewRestricted()) return false;
  const TKVTIndexDef* index = nullptr;
  for (std::int32_t i = 0; i < cursor.FIndexDefs.Count() && index == nullptr; ++i) {
    const TKVTIndexDef* def = cursor.FIndexDefs.GetIndexDef(i);
    if (def != nullptr && def->ObjectID() == cursor.FIndexID) index = def;
  }
  const std::u16string column = ResultColumnName(FFilterAO, FFilterKeys[0]);
  if (index == nullptr || index->ColumnCount() < 1 ||
      !same_ascii_name(index->GetIndexColumn(0).FFieldName, column))
    return false;
  FRangeFieldNo = -1;
  for (std::int32_t i = 0; i < FFilterTable->FieldCount() && FRangeFieldNo < 0; ++i)
    if (same_ascii_name(FFilterTable->Fields(i).FieldName(), column)) FRangeFieldNo = i;
  if (FRangeFieldNo < 0) return false;
  FRangeKeyBuffer = cursor.AllocateKeyRecordBuffer();
  cursor.InternalInitKeyBuffer(FRangeKeyBuffer.get());
  return true;
}

// Reads the current scanned row's matches through the walk and stands on
// the first; false when the walk cannot take the row (the key filter
// searches it then) or, with FFilterApplied left false, when it has no
// match.
bool TKVTAOJoin::ApplyRangeWalk() {
  TKVTVariant& v = FRangeValue;
  GetFieldValue(v, FScanKeys[0], false, true);
  if (v.IsNull()) return true;
  FFilterTable->Handle()->SetFieldValue(v, FRangeFieldNo, false, FRangeKeyBuffer.get());
  const std::optional<std::size_t> rows =
      FWalkAO->ReadKeyRows(FRangeKeyBuffer.get(), 1, plan_choices().JoinRangeWalkBudget);
  if (!rows) return false;
  if (!FRangeWalked) range_walk_runs.fetch_add(1, std::memory_order_relaxed);
  FRangeWalked = true;
  if (*rows == 0) return true;
  FWalkServing = true;
  FWalkRows = *rows;
  FWalkRow = 0;
  FWalkAO->StandOnKeyRow(0);
  FFilterApplied = true;
  FLeftAONull = false;
  FRightAONull = false;
  return true;
}

std::uint64_t TKVTAOJoin::RangeWalkRuns() noexcept {
  return range_walk_runs.load(std::memory_order_relaxed);
}

TKVTAOTable* TKVTAOJoin::WalkSide() noexcept {
  if (FWalkAO == nullptr || (FFilterAO != Left() && FFilterAO != Right()) ||
      static_cast<TKVTAO*>(FWalkAO) != FFilterAO)
    return nullptr;
  return FWalkAO;
}

// Every join-column pair meets through hash keys (a NATURAL join's too).
bool TKVTAOJoin::HashableKeys() const {
  if (FFields1.empty() || FFields1.size() != FFields2.size()) return false;
  for (std::size_t i = 0; i < FFields1.size(); ++i) {
    const TKVTFieldLink& a = FieldLinks()[static_cast<std::size_t>(FFields1[i])];
    const TKVTFieldLink& b = FieldLinks()[static_cast<std::size_t>(FFields2[i])];
    if (!JoinHashTable::KeyTypesMeet(AdvancedToBaseFieldType(a.FieldType),
                                     AdvancedToBaseFieldType(b.FieldType)))
      return false;
  }
  return true;
}

// A hash join where it was planned and the searched side has no index
// that serves the search (for an inner or full join: neither side has).
bool TKVTAOJoin::ChooseHashJoin(bool LeftIndex, bool RightIndex) {
  if (!FHashCandidate) return false;
  if (FJoinType == ajtLeftOuter) return !RightIndex;
  if (FJoinType == ajtRightOuter) return !LeftIndex;
  return !LeftIndex && !RightIndex;
}

bool TKVTAOJoin::MakeHashKey(const std::vector<std::int32_t>& Keys) {
  FHashKey.clear();
  for (std::int32_t k : Keys) {
    // An integer read in place costs no value copy: the usual per-row key.
    std::int64_t number = 0;
    const InPlace in_place = ReadIntegerInPlace(k, number);
    if (in_place == InPlace::Null) return false;
    if (in_place == InPlace::Value) {
      JoinHashTable::AppendIntegerKey(number, FHashKey);
      continue;
    }
    GetFieldValue(FHashValue, k, false, true);
    if (!JoinHashTable::AppendKey(FHashValue, FHashKey)) return false;
  }
  return true;
}

// The child's column as GetFieldValue reads it: the same bytes, taken
// straight from the record the child stands on, where the child offers
// them (a table operator reading its source's record) and its side is not
// NULL-extended.
TKVTAOJoin::InPlace TKVTAOJoin::ReadIntegerInPlace(std::int32_t Key, std::int64_t& Number) {
  const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(Key)];
  if (FAllFieldsNull || l.IsExpression || l.Dataset != nullptr || l.AO == nullptr ||
      (FLeftAONull && l.AO == Left()) || (FRightAONull && l.AO == Right()))
    return InPlace::Unknown;
  FieldSlot slot;
  if (!l.AO->CurrentFieldSlot(l.FieldNo, slot) || slot.Record == nullptr ||
      field_value_class(slot.Type) != FieldValueClass::kInteger)
    return InPlace::Unknown;
  if (IsFieldNull(slot.Record, slot.NullBit)) return InPlace::Null;
  return read_ordered_integer(slot.Type, slot.Record + slot.Offset, slot.Size, Number)
             ? InPlace::Value
             : InPlace::Unknown;
}

// Reads the filtered side once: each row with no NULL join value goes into
// the hash table under its key, in the side's order.
bool TKVTAOJoin::BuildHashTable(bool SpillPastBudget) {
  FHashTable.Clear();
  FHashMatch = JoinHashTable::kNoRow;
  const std::size_t budget = plan_choices().HashJoinBudget;
  for (FFilterAO->First(); !FFilterAO->GetEof(); FFilterAO->Next()) {
    if (!MakeHashKey(FFilterKeys)) continue;
    if (std::optional<dbf::Bookmark> b = FFilterTable->GetBookmark()) FHashTable.Add(FHashKey, *b);
    if (FHashTable.Bytes() > budget) {
      if (!SpillPastBudget) {
        FHashTable.Clear();
        return false;
      }
      SpillHashTable();
      return true;
    }
  }
  return true;
}

// A searched side with at most 1 / IndexedSideHashRatio of the scanned
// side's rows (any, with a ratio of 0): reading it once costs less than a
// key search per scanned row.
bool TKVTAOJoin::ChooseIndexedSideHash(std::int64_t FilterRows) {
  const PlanChoices& choices = plan_choices();
  if (!choices.IndexedSideHash || FilterRows <= 0) return false;
  const std::size_t ratio = choices.IndexedSideHashRatio;
  if (ratio == 0) return true;
  const std::int64_t scan_rows = FScanAO->GetRecordCount();
  if (scan_rows <= 0) return false;
  return static_cast<std::uint64_t>(FilterRows) <= static_cast<std::uint64_t>(scan_rows) / ratio;
}

// The hash table went over its budget: it is dropped, and each row of the
// filtered side with no NULL join value goes, with its join values and its
// row position, into a temporary table indexed on the join values, in the
// side's order. The key filter searches it as it would search an indexed
// copy of the side.
void TKVTAOJoin::SpillHashTable() {
  FHashTable.Clear();
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName(FFilterTable->SessionName());
  t->SetTemporary(true);
  std::vector<std::u16string> columns, asc, cases;
  for (std::size_t i = 0; i < FFilterKeys.size(); ++i) {
    const TKVTFieldLink& l = Links()[static_cast<std::size_t>(FFilterKeys[i])];
    columns.push_back(u"K" + utf8_to_utf16(std::to_string(i)));
    asc.push_back(u"ASC");
    cases.push_back(u"CASE");
    t->AdvFieldDefs().Add(columns.back(),
                          BaseToAdvancedFieldType(AdvancedToBaseFieldType(l.FieldType)),
                          l.FieldSize, false);
  }
  const auto key_count = static_cast<std::int32_t>(FFilterKeys.size());
  t->AdvFieldDefs().Add(u"ROW_PAGE", aftInteger, 0, false);
  t->AdvFieldDefs().Add(u"ROW_ITEM", aftInteger, 0, false);
  TKVTIndexDef* ix = t->AdvIndexDefs().AddCreated();
  ix->SetName(u"JOIN_KEYS");
  ix->AssignByNames(columns, asc, cases);
  t->SetCaseInsensitive(false);
  t->CreateTable();
  t->Open();
  std::vector<TKVTVariant> values(FFilterKeys.size());
  TKVTVariant number;
  for (FFilterAO->First(); !FFilterAO->GetEof(); FFilterAO->Next()) {
    bool keyed = true;
    for (std::size_t i = 0; i < FFilterKeys.size() && keyed; ++i) {
      GetFieldValue(values[i], FFilterKeys[i], false, true);
      keyed = !values[i].IsNull();
    }
    if (!keyed) continue;
    const std::optional<dbf::Bookmark> b = FFilterTable->GetBookmark();
    if (!b) continue;
    const TKVTRecordID id = b->RecordID();
    t->Insert();
    for (std::int32_t i = 0; i < key_count; ++i)
      t->SetFieldValue(values[static_cast<std::size_t>(i)], i, false);
    number.SetAsInteger(id.PageNo);
    t->SetFieldValue(number, key_count, false);
    number.SetAsInteger(id.PageItemNo);
    t->SetFieldValue(number, key_count + 1, false);
    t->Post();
  }
  // Matches come in the order the search finds them: the side's order.
  t->Handle()->FRandomOrder = true;
  FSpillTable = std::move(t);
  BuildKeyFilter(*FSpillTable, columns);
  FHashSpilled = true;
}

// The key filter's constants from the current scan row's join values;
// false when one is NULL (the row meets no other).
bool TKVTAOJoin::SetKeyFilterValues() {
  TKVTVariant v;
  for (std::size_t i = 0; i < FScanKeys.size(); ++i) {
    // A wide text searched in an 8-bit column is narrowed (on a copy of
    // the value) when the code page holds it, so that an index of that
    // column can serve the search.
    const TKVTAdvancedFieldType filter_type =
        Links()[static_cast<std::size_t>(FFilterKeys[i])].FieldType;
    const bool narrow_text = filter_type == aftChar || filter_type == aftString;
    GetFieldValue(v, FScanKeys[i], narrow_text, true);
    if (v.IsNull()) return false;
    if (narrow_text) v.ConvertWideStringToAnsiStringIfNotUnicode();
    FConstList[i]->SetDataValue(v, true);
  }
  return true;
}

// Puts the key filter for the current scan row on the spilled table and
// goes to the filtered side's row of its first match.
bool TKVTAOJoin::ApplySpillFilter() {
  if (!SetKeyFilterValues()) return false;
  TKVTCursor* cursor = FSpillTable->Handle();
  cursor->FFilterExpression = FTempFilterExpr.get();
  cursor->DisableRecordBitmap();
  FFilterApplied = true;
  FSpillTable->First();
  if (FSpillTable->Eof()) return false;
  GotoSpillRow();
  FLeftAONull = false;
  FRightAONull = false;
  return true;
}

void TKVTAOJoin::GotoSpillRow() {
  const auto key_count = static_cast<std::int32_t>(FFilterKeys.size());
  TKVTVariant v;
  TKVTRecordID id;
  FSpillTable->GetFieldValue(v, key_count, false, true);
  id.PageNo = static_cast<std::int32_t>(v.AsInt64());
  FSpillTable->GetFieldValue(v, key_count + 1, false, true);
  id.PageItemNo = static_cast<std::uint16_t>(v.AsInt64());
  FFilterTable->GotoBookmark(dbf::Bookmark(id));
}

bool TKVTAOJoin::MatchEof() {
  if (FWalkServing) return FWalkRow >= FWalkRows;
  if (FHashSpilled) return FSpillTable->Eof();
  if (FHashJoin) return FHashMatch == JoinHashTable::kNoRow;
  return (FIndexRange && FRangeEnded) || FFilterAO->GetEof();
}

void TKVTAOJoin::MatchNext() {
  if (FWalkServing) {
    if (++FWalkRow < FWalkRows) FWalkAO->StandOnKeyRow(FWalkRow);
    return;
  }
  if (FHashSpilled) {
    FSpillTable->Next();
    if (!FSpillTable->Eof()) GotoSpillRow();
    return;
  }
  if (FHashJoin) {
    FHashMatch = FHashTable.Next(FHashMatch);
    if (FHashMatch != JoinHashTable::kNoRow)
      FFilterTable->GotoBookmark(FHashTable.RowAt(FHashMatch));
    return;
  }
  if (FIndexRange) {
    IndexRangeNext();
    return;
  }
  FFilterAO->Next();
}

// The key filter: an AND of one case-sensitive equality per join-column
// pair, the filtered side's column against a constant that takes the
// scanned row's value.
void TKVTAOJoin::BuildKeyFilter(TKVTTable& Table, const std::vector<std::u16string>& Columns) {
  FTempFilterExpr.reset();
  FConstList.clear();
  TKVTCursor* cursor = Table.Handle();
  auto e = std::make_unique<TKVTExpression>(Session(), nullptr);
  e->SetCaseInsensitive(false);
  e->AssignCursor(cursor);
  std::vector<std::unique_ptr<TKVTExprNode>> parts;
  for (const std::u16string& column : Columns) {
    auto field = std::make_unique<TKVTExprNodeField>(e.get(), cursor, column, u"");
    auto value = std::make_unique<TKVTExprNodeConst>(e.get(), false, false);
    FConstList.push_back(value.get());
    parts.push_back(std::make_unique<TKVTExprNodeComparison>(
        e.get(), doEQ, std::move(field), std::move(value), false, false, false));
  }
  if (parts.size() == 1) {
    e->SetRootExprNode(std::move(parts.front()));
  } else {
    auto root = std::make_unique<TKVTExprNodeBoolean>(e.get(), doAND, false, false);
    for (auto& p : parts) root->AddChild(std::move(p));
    e->SetRootExprNode(std::move(root));
  }
  FTempFilterExpr = std::move(e);
}

// Puts the key filter for the current scan row on the filter table and
// moves to its first match; false when there is none (a NULL join value
// has none without a search).
bool TKVTAOJoin::ApplyKeyFilter() {
  if (FFilterTableEmpty) return false;
  if (FHashSpilled) return ApplySpillFilter();
  if (FHashJoin) {
    if (!MakeHashKey(FScanKeys)) return false;
    FHashMatch = FHashTable.Find(FHashKey);
    if (FHashMatch == JoinHashTable::kNoRow) return false;
    FFilterApplied = true;
    FFilterTable->GotoBookmark(FHashTable.RowAt(FHashMatch));
    FLeftAONull = false;
    FRightAONull = false;
    return true;
  }
  if (FIndexRange) return ApplyIndexRange();
  if (FWalkAO != nullptr && ApplyRangeWalk()) return FFilterApplied;
  if (!SetKeyFilterValues()) return false;
  TKVTCursor* cursor = FFilterTable->Handle();
  cursor->FFilterExpression = FTempFilterExpr.get();
  cursor->DisableRecordBitmap();
  FFilterApplied = true;
  FFilterAO->First();
  if (!FFilterAO->GetEof()) {
    FLeftAONull = false;
    FRightAONull = false;
    return true;
  }
  return false;
}

// An index range serves the search where the one column pair is of
// integers (or of one date or time type) and an index of the filtered
// side's table starts with the pair's column; that index becomes the
// table's selection for the run.
bool TKVTAOJoin::ChooseIndexRange() {
  FRangeFieldNo = -1;
  if (!plan_choices().JoinIndexRange || FScanKeys.size() != 1 || FFilterTable == nullptr ||
      FFilterTable->Handle() == nullptr)
    return false;
  const TKVTBaseFieldType scan_type =
      AdvancedToBaseFieldType(Links()[static_cast<std::size_t>(FScanKeys[0])].FieldType);
  const TKVTBaseFieldType type =
      AdvancedToBaseFieldType(Links()[static_cast<std::size_t>(FFilterKeys[0])].FieldType);
  if (!IsIntegerBaseFieldType(type) && !IsDateTimeBaseFieldType(type)) return false;
  if (!JoinHashTable::KeyTypesMeet(scan_type, type)) return false;
  const std::u16string column = ResultColumnName(FFilterAO, FFilterKeys[0]);
  for (std::int32_t i = 0; i < FFilterTable->FieldCount() && FRangeFieldNo < 0; ++i)
    if (same_ascii_name(FFilterTable->Fields(i).FieldName(), column)) FRangeFieldNo = i;
  if (FRangeFieldNo < 0) return false;
  // An index of that column alone with unique keys is taken first: a
  // scanned value then has one match at most, and no next row is read.
  const TKVTIndexDefs& defs = FFilterTable->Handle()->FIndexDefs;
  const TKVTIndexDef* index = nullptr;
  FRangeUnique = false;
  for (std::int32_t i = 0; i < defs.Count() && !FRangeUnique; ++i) {
    const TKVTIndexDef* def = defs.GetIndexDef(i);
    if (def == nullptr || def->ColumnCount() < 1 ||
        !same_ascii_name(def->GetIndexColumn(0).FFieldName, column))
      continue;
    const bool unique = def->ColumnCount() == 1 && (def->Unique() || def->Primary());
    if (index == nullptr || unique) index = def;
    FRangeUnique = unique;
  }
  if (index == nullptr) return false;
  FRangeType = type;
  // One key buffer of the table's cursor takes every scanned value.
  TKVTCursor& cursor = *FFilterTable->Handle();
  FRangeKeyBuffer = cursor.AllocateKeyRecordBuffer();
  cursor.InternalInitKeyBuffer(FRangeKeyBuffer.get());
  FRangeIndexChanged = false;
  FSavedIndexByFields = !FFilterTable->IndexFieldNames().empty();
  FSavedIndex = FSavedIndexByFields ? FFilterTable->IndexFieldNames() : FFilterTable->IndexName();
  if (FSavedIndexByFields || !same_ascii_name(FSavedIndex, index->Name())) {
    FRangeIndexChanged = true;
    FFilterTable->SetIndexName(index->Name());
  }
  return true;
}

// Moves the filter table to the first row of the index with the scanned
// row's value; false when there is none.
bool TKVTAOJoin::ApplyIndexRange() {
  TKVTVariant& v = FRangeValue;
  GetFieldValue(v, FScanKeys[0], false, true);
  if (v.IsNull()) return false;
  if (IsIntegerBaseFieldType(FRangeType) && !join_range_value_fits(v.AsInt64(), FRangeType))
    return false;
  FRangeKey.clear();
  if (!JoinHashTable::AppendKey(v, FRangeKey)) return false;
  TKVTTable& t = *FFilterTable;
  t.Handle()->SetFieldValue(v, FRangeFieldNo, false, FRangeKeyBuffer.get());
  if (!t.GotoKeyBuffer(FRangeKeyBuffer.get(), 1)) return false;
  FFilterApplied = true;
  FRangeEnded = false;
  FLeftAONull = false;
  FRightAONull = false;
  return true;
}

// The next row of the index; the run of the scanned value ends at the
// first row with another value.
void TKVTAOJoin::IndexRangeNext() {
  if (FRangeUnique) {
    FRangeEnded = true;
    return;
  }
  FFilterAO->Next();
  if (FFilterAO->GetEof()) return;
  GetFieldValue(FRangeValue, FFilterKeys[0], false, true);
  FRangeRowKey.clear();
  if (!JoinHashTable::AppendKey(FRangeValue, FRangeRowKey) || FRangeRowKey != FRangeKey)
    FRangeEnded = true;
}

// Gives the filter table back its index selection.
void TKVTAOJoin::EndIndexRange() {
  if (!FIndexRange) return;
  FIndexRange = false;
  if (FFilterTable == nullptr || (FFilterAO != Left() && FFilterAO != Right()) ||
      FFilterAO->ResultDataset() != FFilterTable || FFilterTable->Handle() == nullptr)
    return;
  if (FRangeIndexChanged) {
    FRangeIndexChanged = false;
    if (FSavedIndexByFields)
      FFilterTable->SetIndexFieldNames(FSavedIndex);
    else
      FFilterTable->SetIndexName(FSavedIndex);
  }
}

// The same where no error may leave (the join ends or goes away): the
// table is left as it is.
void TKVTAOJoin::EndIndexRangeQuietly() noexcept {
  try {
    EndIndexRange();
  } catch (...) {
    FIndexRange = false;
  }
}

void TKVTAOJoin::RemoveKeyFilter() noexcept {
  if (!FFilterApplied) return;
  FFilterApplied = false;
  if (FWalkServing) {
    FWalkServing = false;
    if (TKVTAOTable* side = WalkSide()) side->LeaveKeyRows();
    return;
  }
  FHashMatch = JoinHashTable::kNoRow;
  if (FHashSpilled) {
    TKVTCursor* spill = FSpillTable ? FSpillTable->Handle() : nullptr;
    if (spill != nullptr && spill->FFilterExpression == FTempFilterExpr.get()) {
      spill->FFilterExpression = nullptr;
      spill->DisableRecordBitmap();
    }
    return;
  }
  // The hash join puts no filter on the table; an index range stays
  // until the next scanned row sets another one or the join ends.
  if (FHashJoin || FIndexRange) return;
  // The children, and with them the filter table, may be gone already.
  if (FFilterTable == nullptr || (FFilterAO != Left() && FFilterAO != Right()) ||
      FFilterAO->ResultDataset() != FFilterTable)
    return;
  TKVTCursor* cursor = FFilterTable->Handle();
  if (cursor == nullptr || cursor->FFilterExpression != FTempFilterExpr.get()) return;
  cursor->FFilterExpression = nullptr;
  cursor->DisableRecordBitmap();
}

void TKVTAOJoin::StartScanRow() {
  FMatchedAny = false;
  FNullRowDone = false;
  RemoveKeyFilter();
  if (!FScanAO->GetEof()) ApplyKeyFilter();
}

void TKVTAOJoin::EnterRestPhase() {
  RemoveKeyFilter();
  EndIndexRange();
  FPhase = Phase::Rest;
  SetScanSideNull(true);
  SetFilterSideNull(false);
  FFilterAO->First();
}

void TKVTAOJoin::RecordMatch() {
  if (FJoinType != ajtFullOuter) return;
  std::optional<dbf::Bookmark> b = FFilterTable->GetBookmark();
  if (b) FScannedRecords.insert(id_key(b->RecordID()));
}

bool TKVTAOJoin::IsRecorded() {
  std::optional<dbf::Bookmark> b = FFilterTable->GetBookmark();
  return b && FScannedRecords.count(id_key(b->RecordID())) != 0;
}

bool TKVTAOJoin::MatchAccepted() { return !FMatchCondition || FMatchCondition->GetResult(); }

void TKVTAOJoin::FindRow() {
  for (;;) {
    if (FPhase == Phase::Scan) {
      if (FScanAO->GetEof()) {
        if (FJoinType == ajtFullOuter) {
          EnterRestPhase();
          continue;
        }
        RemoveKeyFilter();
        EndIndexRange();
        FPhase = Phase::End;
        if (FReadLive) ReleaseSearch();
        return;
      }
      SetFilterSideNull(false);
      if (FFilterApplied) {
        for (; !MatchEof(); MatchNext()) {
          if (MatchAccepted()) {
            FMatchedAny = true;
            RecordMatch();
            return;
          }
        }
        RemoveKeyFilter();
      }
      if (!FMatchedAny && FOuterJoin && !FNullRowDone) {
        FNullRowDone = true;
        SetFilterSideNull(true);
        return;
      }
      FScanAO->Next();
      StartScanRow();
      continue;
    }
    if (FPhase == Phase::Rest) {
      for (; !FFilterAO->GetEof(); FFilterAO->Next())
        if (!IsRecorded()) return;
      FPhase = Phase::End;
      if (FReadLive) ReleaseSearch();
    }
    return;
  }
}

void TKVTAOJoin::InternalFirst() {
  if (FDekart) {
    Left()->First();
    Right()->First();
    return;
  }
  Prepare();
  FScanAO->First();
  FPhase = Phase::Scan;
  if (FInnerJoin && FFilterTableEmpty) {
    FPhase = Phase::End;
    if (FReadLive) ReleaseSearch();
    return;
  }
  if (FJoinType == ajtFullOuter && FScanAO->GetEof()) {
    EnterRestPhase();
  } else {
    StartScanRow();
  }
  FindRow();
}

void TKVTAOJoin::InternalNext() {
  if (FDekart) {
    Right()->Next();
    if (Right()->GetEof()) {
      Left()->Next();
      if (!Left()->GetEof()) Right()->First();
    }
    return;
  }
  if (FPhase == Phase::End) return;
  if (FPhase == Phase::Rest)
    FFilterAO->Next();
  else if (FFilterApplied)
    MatchNext();
  FindRow();
}

bool TKVTAOJoin::InternalEof() {
  if (FDekart) return Left()->GetEof() || Right()->GetEof();
  return FPhase == Phase::End;
}

std::int64_t TKVTAOJoin::InternalGetRecordCount() {
  if (IsMaterialized() && ResultDataset() != nullptr) return ResultDataset()->RecordCount();
  if (FReadLive) {
    // Rows left to the parent are counted by reading them (the parent asks
    // before or after its own read, never during it).
    std::int64_t n = 0;
    for (InternalFirst(); !InternalEof(); InternalNext()) ++n;
    return n;
  }
  const std::int64_t l = Left() ? Left()->GetRecordCount() : 0;
  const std::int64_t r = Right() ? Right()->GetRecordCount() : 0;
  if (FDekart) {
    if (l != 0 && r > INT64_MAX / l) return INT64_MAX;
    return l * r;
  }
  if (FOuterJoin) return l == 0 ? r : (r == 0 ? l : 0);
  return (l == 0 || r == 0) ? 0 : std::max(l, r);
}

// The match condition's sub-queries run again in a new execution, and its
// parameter nodes and outer references are found with the tree's others.
void TKVTAOJoin::RestartExpressions() {
  TKVTAO::RestartExpressions();
  if (FMatchCondition && FMatchCondition->RootExprNode() != nullptr)
    FMatchCondition->RootExprNode()->ResetRunningState();
}

void TKVTAOJoin::AddOwnExpressions(std::vector<std::pair<TKVTExpression*, TKVTAO*>>& Out) {
  if (FMatchCondition) Out.emplace_back(FMatchCondition.get(), this);
}

bool TKVTAOJoin::RowsCanBeReadLive() {
  if (!plan_choices().JoinResultLive || !RowsReadForward() || FDekart || IsSubQueryAO() ||
      HasTop() || DistinctApplied() || !IntoTableName().empty() || ResultIndexRequested() ||
      !ResultIndexName().empty() || FilterExpr() != nullptr || HasExternalFieldNodesLinked())
    return false;
  // Every column the rows carry is a child's column, read as it stands.
  for (const TKVTFieldLink& l : FieldLinks())
    if (l.IsExpression || (l.AO != Left() && l.AO != Right())) return false;
  return true;
}

void TKVTAOJoin::Materialize() {
  if (IsMaterialized()) return;
  FReadLive = RowsCanBeReadLive();
  // The parent reads the rows through InternalFirst and InternalNext.
  if (FReadLive) return;
  TKVTAO::Materialize();
}

void TKVTAOJoin::ReleaseSearch() noexcept {
  RemoveKeyFilter();
  if (TKVTAOTable* side = WalkSide()) side->LeaveKeyRows(true);
  FWalkAO = nullptr;
  EndIndexRangeQuietly();
  if (FFilterTable != nullptr && FFilterAO != nullptr &&
      (FFilterAO == Left() || FFilterAO == Right()) && FFilterAO->ResultDataset() == FFilterTable &&
      FFilterTable->Handle() != nullptr)
    FFilterTable->Handle()->FRandomOrder = FSavedRandomOrder;
  FTempFilterExpr.reset();
  FConstList.clear();
  FHashTable.Clear();
  FSpillTable.reset();
  FFilterTable = nullptr;
}

void TKVTAOJoin::FinishMaterialization() noexcept {
  ReleaseSearch();
  TKVTAO::FinishMaterialization();
}

}  // namespace kvt::sql
