// The grouping operator: streaming groups over a child ordered by the
// grouping columns, aggregates and the COUNT(*) record-count shortcut.
#include "engine/sql/KVTAOGroupBy.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/string_helpers.h"
#include "engine/sql/KVTSelectList.h"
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
  // The child delivers its rows ordered by the grouping columns, texts
  // compared case-sensitively as the keys are.
  std::vector<TKVTSortSpecification> specs;
  for (const TKVTSelectListItem& item : FieldList->Items()) {
    TKVTSortSpecification s;
    s.TableName = item.TableName;
    s.ColumnName = item.FieldName;
    specs.push_back(std::move(s));
  }
  child.SetOrderBy(specs, u"");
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

void TKVTAOGroupBy::AccumulateRow() {
  for (const TKVTFieldLink& l : FieldLinks())
    if (l.IsAggregate && l.Expr != nullptr) l.Expr->Accumulate(1);
  if (FilterExpr() != nullptr && FilterExpr()->IsAggregated()) FilterExpr()->Accumulate(1);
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

void TKVTAOGroupBy::InternalFirst() {
  TKVTAO& child = *Left();
  FAllFieldsNull = false;
  FEof = false;
  child.First();
  if (child.GetEof()) {
    bool aggregates = false;
    for (const TKVTFieldLink& l : FieldLinks()) aggregates = aggregates || l.IsAggregate;
    // Only the single group of a list without grouping exists without
    // rows: its aggregates read their initial values, columns NULL.
    if (FAllFields && aggregates) {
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
  child.ResultDataset()->Last();
}

void TKVTAOGroupBy::InternalNext() {
  if (FEof) return;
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
  TKVTAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
}

}  // namespace kvt::sql
