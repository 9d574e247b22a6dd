// The grouping operator: streaming groups over a child ordered by the
// grouping columns, aggregates and the COUNT(*) record-count shortcut.
#include "engine/sql/KVTAOGroupBy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExprNodeAggregated.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/table_managers.h"
#include "engine/foundation/string_helpers.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTExprNodeSubQuery.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/hash_groups.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/sql_texts.h"

namespace kvt::sql {

namespace {
using sql_texts::same_name;
}  // namespace

TKVTAOGroupBy::TKVTAOGroupBy(TKVTBaseSession* Session, TKVTSQLParams* Params,
                             std::string SessionName, std::unique_ptr<TKVTAO> Child,
                             const TKVTFields* FieldList)
    : TKVTAO(Session, Params, std::move(SessionName), u"", u"", std::move(Child), nullptr) {
  FAllFields = FieldList == nullptr || FieldList->ItemCount() == 0;
  FIsAOGroupBy = true;
  TKVTAO& child = *Left();
  for (std::int32_t i = 0; i < child.FieldCount(); ++i) {
    const TKVTFieldLink& c = child.FieldLinks()[static_cast<std::size_t>(i)];
    TKVTFieldLink l;
    l.FieldName = child.GetResultFieldName(i);
    l.OriginalFieldName = c.OriginalFieldName;
    l.TableName = c.TableName;
    l.TableAlias = c.TableAlias;
    l.FieldType = c.FieldType;
    l.FieldSize = c.FieldSize;
    l.FieldPrecision = c.FieldPrecision;
    l.BLOBCompressionAlgorithm = c.BLOBCompressionAlgorithm;
    l.BLOBCompressionMode = c.BLOBCompressionMode;
    l.BLOBBlockSize = c.BLOBBlockSize;
    // The child's expression columns are plain values of its rows here.
    l.IsAggregate = c.IsAggregate;
    l.AO = &child;
    l.FieldNo = i;
    l.IsHidden = true;
    AddFieldLink(std::move(l));
  }
  if (FAllFields) return;
  // Each grouping column names exactly one column of the child.
  std::int32_t i = 0;
  for (const TKVTSelectListItem& item : FieldList->Items()) {
    std::vector<std::int32_t> matches;
    const std::int32_t count = FieldExists(item.FieldName, item.TableName, true, &matches, false);
    if (count != 1 || matches.size() != 1) {
      throw EKVTException(kErrGroupByInvalidField, kMessageTable[364],
                          {item.TableName, item.FieldName, i, count});
    }
    FFields.push_back(matches.front());
    FValues.push_back(std::make_unique<TKVTVariant>());
    ++i;
  }
  // The ordered plan has the child deliver its rows ordered by the
  // grouping columns, texts compared case-sensitively as the keys are; the
  // first run decides whether it is needed.
  for (const TKVTSelectListItem& item : FieldList->Items()) {
    TKVTSortSpecification s;
    s.TableName = item.TableName;
    s.ColumnName = item.FieldName;
    FChildOrder.push_back(std::move(s));
  }
}

TKVTAOGroupBy::~TKVTAOGroupBy() = default;

void TKVTAOGroupBy::SetResultFields(std::vector<TKVTSelectListItem>& Fields, bool Distinct) {
  FCountAllOnly = FAllFields && Fields.size() == 1 && Fields.front().IsExpression &&
                  Fields.front().ValueExpr != nullptr && Fields.front().ValueExpr->IsCountAllOnly();
  TKVTAO::SetResultFields(Fields, false);
  for (const TKVTSelectListItem& item : Fields) {
    if (item.IsExpression || item.AllFields) continue;
    bool grouped = false;
    for (std::int32_t n : FFields) {
      const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(n)];
      if (!same_name(item.FieldName, l.FieldName) && !same_name(item.FieldName, l.DisplayName))
        continue;
      if (!item.TableName.empty() && !same_name(item.TableName, l.TableName) &&
          !same_name(item.TableName, l.TableAlias))
        continue;
      grouped = true;
      break;
    }
    if (!grouped) {
      throw EKVTException(kErrGroupByFieldNotGrouped, kMessageTable[361],
                          {item.TableName, item.FieldName});
    }
  }
  // Group rows differ in their keys: DISTINCT only has work to do when a
  // grouping column is left out of the result.
  if (Distinct && !FAllFields) {
    const std::vector<std::int32_t>& shown = ResultFieldsOrder();
    for (std::int32_t n : FFields) {
      if (std::find(shown.begin(), shown.end(), n) == shown.end()) {
        ApplyDistinct();
        break;
      }
    }
  }
}

// The record count answers the select list only when COUNT(*) is all it
// holds and no HAVING needs accumulated values.
bool TKVTAOGroupBy::CountShortcut() {
  return FCountAllOnly && (FilterExpr() == nullptr || !FilterExpr()->IsAggregated());
}

void TKVTAOGroupBy::InitAggregates() {
  for (const TKVTFieldLink& l : FieldLinks())
    if (l.IsAggregate && l.Expr != nullptr) l.Expr->Init();
  if (FilterExpr() != nullptr && FilterExpr()->IsAggregated()) FilterExpr()->Init();
}

void TKVTAOGroupBy::GatherAccumulated() {
  FAccumulated.clear();
  for (const TKVTFieldLink& l : FieldLinks())
    if (l.IsAggregate && l.Expr != nullptr) FAccumulated.push_back(l.Expr);
  if (FilterExpr() != nullptr && FilterExpr()->IsAggregated()) FAccumulated.push_back(FilterExpr());
}

void TKVTAOGroupBy::AccumulateRow() {
  for (TKVTExpression* e : FAccumulated) e->Accumulate(1);
}

bool TKVTAOGroupBy::StoreKey() {
  bool differs = false;
  TKVTVariant v;
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    GetFieldValue(v, FFields[i], true, true);
    TKVTVariant& stored = *FValues[i];
    if (!differs) {
      if (v.IsNull() || stored.IsNull())
        differs = v.IsNull() != stored.IsNull();
      else
        differs = v.Compare(stored, false, false, false) != cmprEqual;
    }
    stored.Assign(&v, true, false);
  }
  return differs;
}

void TKVTAOGroupBy::ReadGroup() {
  TKVTAO& child = *Left();
  InitAggregates();
  StoreKey();
  AccumulateRow();
  child.Next();
  while (!child.GetEof()) {
    if (StoreKey()) {
      // The child stands on the group's last row, which its plain columns
      // read; the next group starts at the following row.
      child.ResultDataset()->Prior();
      return;
    }
    AccumulateRow();
    child.Next();
  }
  // The group ends with the input: step back onto its last row.
  child.ResultDataset()->Last();
}

// --- hash grouping ----------------------------------------------------------------------------

// What the expressions of a grouping operator read: the aggregate nodes
// (each once), the operator's links read outside aggregates (at output,
// from the group's last row), and whether a part forbids hash grouping.
struct GroupReads {
  std::vector<TKVTExprNodeAggregated*> Aggregates;
  std::vector<std::int32_t> Links;
  bool Blocked = false;
};

namespace {

void gather_group_reads(TKVTExprNode* Node, const TKVTAO* Owner, bool InAggregate,
                        GroupReads& Out) {
  if (Node == nullptr) return;
  // A correlated sub-query reads the operator's row through nodes outside
  // its expressions.
  if (auto* q = dynamic_cast<TKVTExprNodeSubQuery*>(Node); q != nullptr && q->GetCorrelated())
    Out.Blocked = true;
  if (TKVTExprNodeField* f = Node->AsFieldNode();
      f != nullptr && !InAggregate && f->AO() == Owner && f->FieldNo() >= 0) {
    if (std::find(Out.Links.begin(), Out.Links.end(), f->FieldNo()) == Out.Links.end())
      Out.Links.push_back(f->FieldNo());
  }
  if (auto* a = dynamic_cast<TKVTExprNodeAggregated*>(Node)) {
    InAggregate = true;
    if (std::find(Out.Aggregates.begin(), Out.Aggregates.end(), a) == Out.Aggregates.end())
      Out.Aggregates.push_back(a);
    // A GROUP_CONCAT separator is read when a group starts; one that is not
    // a constant would be read at another row than the ordered plan reads it.
    if (a->ChildrenCount() > 1 && a->Child(1)->AsConstNode() == nullptr) Out.Blocked = true;
  }
  for (std::int32_t i = 0; i < Node->ChildrenCount(); ++i)
    gather_group_reads(Node->Child(i), Owner, InAggregate, Out);
}

// Key kinds whose order as values is the order of an index on them. Texts
// qualify as the plain column values they are (an expression's text may
// pass the column's size, which an index of the ordered plan would cut).
bool hashable_group_key(TKVTAdvancedFieldType Type, bool Expression) noexcept {
  switch (field_value_class(AdvancedToBaseFieldType(Type))) {
    case FieldValueClass::kAnsiText:
    case FieldValueClass::kWideText: return !Expression;
    case FieldValueClass::kInteger:
    case FieldValueClass::kFloat:
    case FieldValueClass::kDateTime: return true;
    default: return false;
  }
}

}  // namespace

GroupReads TKVTAOGroupBy::GatherReads() {
  GroupReads reads;
  for (const TKVTFieldLink& l : FieldLinks())
    if (l.Expr != nullptr) gather_group_reads(l.Expr->RootExprNode(), this, false, reads);
  if (FilterExpr() != nullptr) gather_group_reads(FilterExpr()->RootExprNode(), this, false, reads);
  return reads;
}

bool TKVTAOGroupBy::HashGroupingFits() {
  if (!plan_choices().HashGrouping || FAllFields) return false;
  for (std::int32_t n : FFields) {
    const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(n)];
    const bool expression =
        l.AO == nullptr || l.FieldNo < 0 || l.FieldNo >= l.AO->FieldCount() ||
        l.AO->FieldLinks()[static_cast<std::size_t>(l.FieldNo)].IsExpression;
    if (!hashable_group_key(l.FieldType, expression)) return false;
  }
  if (GatherReads().Blocked) return false;
  // A table whose own index gives the grouping order is read live through
  // it: cheaper than any hash table.
  if (const auto* leaf = dynamic_cast<const TKVTAOTable*>(Left());
      leaf != nullptr && leaf->SourceDataset() != nullptr) {
    TKVTWideStringList fields, asc_desc, case_ins;
    for (const TKVTSortSpecification& s : FChildOrder) {
      fields.Add(s.ColumnName);
      asc_desc.Add(u"ASC");
      case_ins.Add(u"CASE");
    }
    try {
      if (!leaf->SourceDataset()->FindIndex(fields, asc_desc, case_ins).empty()) return false;
    } catch (const EKVTException&) {
      // A source that cannot tell its indexes gives none.
    }
  }
  return true;
}

bool TKVTAOGroupBy::ReadsChildForward() {
  if (!plan_choices().JoinResultLive || CountShortcut() || DistinctApplied()) return false;
  if (FHashGroups) return true;
  if (!FAllFields) return false;
  // One group: its plain columns would read the input's last row, which
  // only a materialised child can step back to.
  const GroupReads reads = GatherReads();
  if (reads.Blocked || !reads.Links.empty()) return false;
  for (std::int32_t n : ResultFieldsOrder()) {
    if (n < 0 || n >= FieldCount()) return false;
    const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(n)];
    if (!l.IsExpression && !l.IsAggregate) return false;
  }
  return true;
}

void TKVTAOGroupBy::Execute(bool IsRootAO) {
  if (!FPlanChosen) {
    FPlanChosen = true;
    if (!FAllFields) {
      if (HashGroupingFits())
        FHashGroups = std::make_unique<HashGroups>();
      else
        Left()->SetOrderBy(FChildOrder, u"");
    }
    Left()->SetRowsReadForward(ReadsChildForward());
  }
  TKVTAO::Execute(IsRootAO);
}

// Reads the whole child once: each row enters its group, which starts its
// aggregates on its first row. The groups then come out in key order.
void TKVTAOGroupBy::HashFirst() {
  TKVTAO& child = *Left();
  GroupReads reads = GatherReads();
  // The grouping columns, the result's plain columns and the columns the
  // expressions read outside aggregates are kept from each group's last
  // row.
  FKeptLinks = FFields;
  std::vector<std::int32_t> wanted = ResultFieldsOrder();
  wanted.insert(wanted.end(), reads.Links.begin(), reads.Links.end());
  for (std::int32_t i : wanted) {
    if (i < 0 || i >= FieldCount()) continue;
    const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(i)];
    if (!l.IsExpression && l.Dataset == nullptr && l.AO == &child &&
        std::find(FKeptLinks.begin(), FKeptLinks.end(), i) == FKeptLinks.end())
      FKeptLinks.push_back(i);
  }
  FKeptSlot.assign(static_cast<std::size_t>(FieldCount()), -1);
  for (std::size_t k = 0; k < FKeptLinks.size(); ++k)
    FKeptSlot[static_cast<std::size_t>(FKeptLinks[k])] = static_cast<std::int32_t>(k);
  HashGroups& groups = *FHashGroups;
  groups.Reset(std::move(reads.Aggregates), FFields.size(), FKeptLinks.size());
  ForgetFieldPlaces();
  FReadingGroups = false;
  // Where a group keeps its key values alone, a row whose grouping columns
  // hold the same bytes as the last entered row's is in that row's group,
  // which is the current one, and gives no value to keep: its values are
  // not read (a join gives a scanned row's matches one after another).
  bool keys_placed = FKeptLinks.size() == FFields.size();
  for (std::int32_t n : FFields) {
    const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(n)];
    keys_placed = keys_placed && !l.IsExpression && !l.IsAggregate && l.Dataset == nullptr &&
                  l.AO == &child;
  }
  FKeyPlaces.assign(keys_placed ? FFields.size() : 0, PassedFieldPlace{});
  FKeySlots.assign(FKeyPlaces.size(), FieldSlot{});
  bool kept = false;  // FLastKeyBytes holds the last entered row's key bytes
  for (child.First(); !child.GetEof(); child.Next()) {
    const KeyBytes key = keys_placed ? CompareKeyBytes(kept) : KeyBytes::NotPlaced;
    if (key == KeyBytes::Same) {
      AccumulateRow();
      continue;
    }
    kept = false;
    std::vector<std::unique_ptr<TKVTVariant>>& row = groups.Row();
    for (std::size_t k = 0; k < FKeptLinks.size(); ++k)
      TKVTAO::GetFieldValue(*row[k], FKeptLinks[k], false, true);
    if (groups.Enter()) InitAggregates();
    if (key == KeyBytes::Differs) {
      KeepKeyBytes();
      kept = true;
    }
    AccumulateRow();
  }
  FKeyPlaces.clear();
  FGroupCount = groups.Finish();
  FGroupPos = 0;
  FEof = FGroupCount == 0;
  if (FEof) return;
  groups.Select(0);
  ForgetFieldPlaces();
  FReadingGroups = true;
}

TKVTAOGroupBy::KeyBytes TKVTAOGroupBy::CompareKeyBytes(bool Kept) {
  if (FLeftAONull) return KeyBytes::NotPlaced;
  bool same = Kept;
  std::size_t at = 0;
  for (std::size_t k = 0; k < FFields.size(); ++k) {
    const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(FFields[k])];
    FieldSlot& slot = FKeySlots[k];
    if (FKeyPlaces[k].Record(l.AO, l.FieldNo, slot) == nullptr || slot.Size < 0)
      return KeyBytes::NotPlaced;
    if (!same) continue;
    const auto size = static_cast<std::size_t>(slot.Size);
    if (IsFieldNull(slot.Record, slot.NullBit)) {
      same = at < FLastKeyBytes.size() && FLastKeyBytes[at] == '\0';
      ++at;
      continue;
    }
    same = at + 1 + size <= FLastKeyBytes.size() && FLastKeyBytes[at] == '\1' &&
           std::memcmp(FLastKeyBytes.data() + at + 1, slot.Record + slot.Offset, size) == 0;
    at += 1 + size;
  }
  return same && at == FLastKeyBytes.size() ? KeyBytes::Same : KeyBytes::Differs;
}

void TKVTAOGroupBy::KeepKeyBytes() {
  FLastKeyBytes.clear();
  for (const FieldSlot& slot : FKeySlots) {
    if (IsFieldNull(slot.Record, slot.NullBit)) {
      FLastKeyBytes.push_back('\0');
      continue;
    }
    FLastKeyBytes.push_back('\1');
    FLastKeyBytes.append(reinterpret_cast<const char*>(slot.Record + slot.Offset),
                         static_cast<std::size_t>(slot.Size));
  }
}

namespace {

// Collects into Links the child's links that the field nodes inside
// aggregates under Node read (each once). False when a node reads the
// operator's or the child's row outside an aggregate, reads a record
// buffer of its own, or reads an operator link that is not a plain column
// of the child: the walk of the child's rows would not serve those reads.
bool gather_walk_links(TKVTExprNode* Node, TKVTAO& Owner, TKVTAO& Child, bool InAggregate,
                       std::vector<std::int32_t>& Links) {
  if (Node == nullptr) return true;
  if (TKVTExprNodeField* f = Node->AsFieldNode()) {
    if (f->AO() == nullptr) return false;
    std::int32_t link = -1;
    if (f->AO() == &Owner) {
      const std::int32_t n = f->FieldNo();
      if (n < 0 || n >= Owner.FieldCount()) return false;
      const TKVTFieldLink& l = Owner.FieldLinks()[static_cast<std::size_t>(n)];
      if (l.IsExpression || l.IsAggregate || l.Dataset != nullptr || l.AO != &Child) return false;
      link = l.FieldNo;
    } else if (f->AO() == &Child) {
      link = f->FieldNo();
    }
    if (link != -1) {
      if (!InAggregate) return false;
      if (std::find(Links.begin(), Links.end(), link) == Links.end()) Links.push_back(link);
    }
  }
  if (dynamic_cast<TKVTExprNodeAggregated*>(Node) != nullptr) InAggregate = true;
  for (std::int32_t i = 0; i < Node->ChildrenCount(); ++i)
    if (!gather_walk_links(Node->Child(i), Owner, Child, InAggregate, Links)) return false;
  return true;
}

}  // namespace

bool TKVTAOGroupBy::ScanChildRows() {
  TKVTAO& child = *Left();
  auto* leaf = dynamic_cast<TKVTAOTable*>(&child);
  if (leaf == nullptr || !child.RowsReadForward()) return false;
  std::vector<std::int32_t> links;
  bool aggregates = false;
  for (const TKVTFieldLink& l : FieldLinks()) {
    aggregates = aggregates || l.IsAggregate;
    if (l.Expr != nullptr && !gather_walk_links(l.Expr->RootExprNode(), *this, child, false, links))
      return false;
  }
  if (FilterExpr() != nullptr &&
      !gather_walk_links(FilterExpr()->RootExprNode(), *this, child, false, links))
    return false;
  // Each row accumulates where stepping would; the first error ends the
  // walk and is raised as it was.
  class accumulate_row final : public TKVTRecordVisitor {
   public:
    explicit accumulate_row(TKVTAOGroupBy& Owner) : owner_(Owner) {}
    bool Visit(const TKVTRecordID& /*RecordID*/) override {
      try {
        owner_.AccumulateRow();
      } catch (...) {
        error_ = std::current_exception();
        return false;
      }
      ++rows_;
      return true;
    }
    std::exception_ptr error_;
    std::int64_t rows_ = 0;

   private:
    TKVTAOGroupBy& owner_;
  } visitor(*this);
  InitAggregates();
  if (!leaf->ScanRows(links, visitor)) return false;
  if (visitor.error_) std::rethrow_exception(visitor.error_);
  if (visitor.rows_ == 0) {
    // As an empty input read by steps: the one group's aggregates read
    // their initial values, columns NULL.
    ForgetFieldPlaces();
    if (aggregates) {
      FAllFieldsNull = true;
      InitAggregates();
    } else {
      FEof = true;
    }
  }
  return true;
}

void TKVTAOGroupBy::InternalFirst() {
  TKVTAO& child = *Left();
  FChildReadLive = !child.IsMaterialized();
  FChildWalked = false;
  ForgetFieldPlaces();
  GatherAccumulated();
  FAllFieldsNull = false;
  FEof = false;
  if (FHashGroups) {
    HashFirst();
    return;
  }
  FChildWalked = FAllFields && !CountShortcut() && ScanChildRows();
  if (FChildWalked) return;
  child.First();
  if (child.GetEof()) {
    bool aggregates = false;
    for (const TKVTFieldLink& l : FieldLinks()) aggregates = aggregates || l.IsAggregate;
    // Only the single group of a list without grouping exists without
    // rows: its aggregates read their initial values, columns NULL.
    if (FAllFields && aggregates) {
      ForgetFieldPlaces();
      FAllFieldsNull = true;
      InitAggregates();
    } else {
      FEof = true;
    }
    return;
  }
  if (!FAllFields) {
    ReadGroup();
    return;
  }
  InitAggregates();
  if (CountShortcut()) return;
  for (; !child.GetEof(); child.Next()) AccumulateRow();
  // A child read forward has no rows to step back to; nothing reads them.
  if (child.IsMaterialized()) child.ResultDataset()->Last();
}

void TKVTAOGroupBy::InternalNext() {
  if (FEof) return;
  if (FHashGroups) {
    if (++FGroupPos >= FGroupCount) {
      FEof = true;
      ForgetFieldPlaces();
      FReadingGroups = false;
      return;
    }
    FHashGroups->Select(FGroupPos);
    return;
  }
  TKVTAO& child = *Left();
  if (FAllFields) {
    FEof = true;
    return;
  }
  child.Next();
  if (child.GetEof()) {
    FEof = true;
    return;
  }
  ReadGroup();
}

std::int64_t TKVTAOGroupBy::InternalGetRecordCount() { return Left()->GetRecordCount(); }

void TKVTAOGroupBy::GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                                  bool AccessToHidden) {
  if (!IsMaterialized() && FieldNo >= 0 && FieldNo < FieldCount() && CountShortcut() &&
      !FAllFieldsNull) {
    const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(FieldNo)];
    if (l.IsAggregate) {
      Value.SetNull();
      const std::int64_t n = Left()->GetRecordCount();
      if (n <= INT32_MAX)
        Value.SetAsInteger(static_cast<std::int32_t>(n));
      else
        Value.SetAsInt64(n);
      return;
    }
  }
  if (FReadingGroups && FieldNo >= 0 && FieldNo < FieldCount()) {
    const std::int32_t slot = FKeptSlot[static_cast<std::size_t>(FieldNo)];
    const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(FieldNo)];
    if (slot >= 0 && !l.IsExpression && l.Dataset == nullptr && l.AO == Left()) {
      if (l.IsHidden && !AccessToHidden) {
        TKVTAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);  // raises its error
        return;
      }
      Value.Assign(&FHashGroups->Value(static_cast<std::size_t>(slot)), bCopy, false);
      return;
    }
  }
  TKVTAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
}

bool TKVTAOGroupBy::CurrentFieldSlot(std::int32_t FieldNo, FieldSlot& Slot) {
  if (FReadingGroups || FAllFieldsNull || IsMaterialized() || FieldNo < 0 ||
      FieldNo >= FieldCount())
    return false;
  const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(FieldNo)];
  if (l.IsAggregate || l.IsExpression || l.Dataset != nullptr || l.AO == nullptr ||
      l.AO != Left() || FLeftAONull)
    return false;
  return l.AO->CurrentFieldSlot(l.FieldNo, Slot);
}

kvt::TKVTAO* TKVTAOGroupBy::PlaceSource(std::int32_t FieldNo, std::int32_t& SourceFieldNo) {
  if (FReadingGroups || FAllFieldsNull || IsMaterialized() || FieldNo < 0 ||
      FieldNo >= FieldCount())
    return nullptr;
  const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(FieldNo)];
  if (l.IsAggregate || l.IsExpression || l.Dataset != nullptr || l.AO == nullptr ||
      l.AO != Left() || FLeftAONull)
    return nullptr;
  SourceFieldNo = l.FieldNo;
  return l.AO;
}

}  // namespace kvt::sql
