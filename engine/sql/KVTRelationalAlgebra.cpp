// The relational-algebra operator base: links, name resolution, select
// list, ORDER BY, materialisation with DISTINCT and TOP, re-execution and
// correlated sub-query support.
#include "engine/sql/KVTRelationalAlgebra.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/components/adv_definitions.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/table_managers.h"
#include "engine/sql/KVTExprNodeSubQuery.h"
#include "engine/sql/distinct_rows.h"
#include "engine/sql/kept_result_database.h"
#include "engine/sql/memory_sort.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/sql_texts.h"
#include "engine/sql/top_rows_keeper.h"
#include "engine/tables/KVTLocalCursor.h"
#include "platform/core/utf.h"

namespace kvt::sql {

namespace {

using sql_texts::same_name;

// This is a linear search over link-number lists, so calling it inside loops over the columns
// costs quadratic time in the column count.
bool contains(const std::vector<std::int32_t>& v, std::int32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Throws message 348 with the field number and the link count as arguments. The range checks of
// the field accessors call it.
[[noreturn]] void raise_field_no(std::int32_t Code, std::int32_t FieldNo, std::int32_t Count) {
  throw EKVTException(Code, kMessageTable[348], {FieldNo, Count});
}

}  // namespace

// --- construction -----------------------------------------------------------------------------

TKVTAO::TKVTAO(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string SessionName,
               std::u16string_view TableName, std::u16string_view TableAlias,
               std::unique_ptr<TKVTAO> LeftAO, std::unique_ptr<TKVTAO> RightAO)
    : LSession(Session),
      LParams(Params),
      FSessionName(std::move(SessionName)),
      FTableName(TableName),
      FTableAlias(TableAlias),
      FLeftAO(std::move(LeftAO)),
      FRightAO(std::move(RightAO)) {}

TKVTAO::~TKVTAO() {
  // Children first (they close their tables early), then the result table.
  FreeChildren();
  // The live result table goes first, then the spare table and cursor kept between runs.
  FResultDataset.reset();
  FSpareResultTable.reset();
  FSpareResultCursor.reset();
}

// With an expression, the link points at it and FExpressions owns it. The new link's index is
// returned, which is the old count: with 5 links it returns 5.
std::int32_t TKVTAO::AddFieldLink(TKVTFieldLink Link, std::unique_ptr<TKVTExpression> Expr) {
  if (Expr) {
    Link.Expr = Expr.get();
    Link.IsExpression = true;
    FExpressions.push_back(std::move(Expr));
  }
  FFieldLinks.push_back(std::move(Link));
  return FieldCount() - 1;
}

// --- configuration ---------------------------------------------------------------------------

void TKVTAO::SetFilter(std::unique_ptr<TKVTExpression> FilterExpr) {
  FFilterExpr = std::move(FilterExpr);
  // The filter takes the case-insensitivity in force at this call; a later change of
  // FCaseInsensitive is not pushed to it here.
  if (FFilterExpr) FFilterExpr->SetCaseInsensitive(FCaseInsensitive);
}

void TKVTAO::SetResultTable(bool InMemory, std::u16string_view TableName,
                            std::string_view DatabaseName) {
  // Only stores the settings, which NewResultTable and CreateResultDataset use. An empty TableName
  // means there is no INTO target.
  FResultInMemory = InMemory;
  FResultTableName.assign(TableName);
  FResultDatabaseName.assign(DatabaseName);
}

void TKVTAO::SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
  FTopRowCount = TopRowCount;
  // A negative first row becomes 1, because CopyRow and OrderedCopy number rows from 1.
  FFirstRowNo = FirstRowNo < 0 ? 1 : FirstRowNo;
}

void TKVTAO::SetParametrized(bool Value) {
  FParametrized = Value;
  // The flag goes down the whole tree recursively.
  if (FLeftAO) FLeftAO->SetParametrized(Value);
  if (FRightAO) FRightAO->SetParametrized(Value);
}

void TKVTAO::SetRestartMaterialization(bool Value) {
  FRestartMaterialization = Value;
  // Expressions are restarted only when the flag is turned on; children get the same value either
  // way.
  if (Value) RestartExpressions();
  if (FLeftAO) FLeftAO->SetRestartMaterialization(Value);
  if (FRightAO) FRightAO->SetRestartMaterialization(Value);
}

// --- column resolution -----------------------------------------------------------------------

std::int32_t TKVTAO::FieldExists(std::u16string_view FieldName, std::u16string_view TableName,
                                 bool Unhide, std::vector<std::int32_t>* FieldNumbers,
                                 bool UnhideChildrenOnly) {
  // With UnhideChildrenOnly, children still unhide what they match, but this operator's own links
  // stay hidden.
  const bool unhide_own = Unhide && !UnhideChildrenOnly;
  std::vector<std::int32_t> found;
  const bool all = FieldName == u"*";
  if (FIsAOTable) {
    // On a table leaf, a qualifier that matches neither the table name nor the alias finds
    // nothing.
    if (!TableName.empty() && !same_name(TableName, FTableName) &&
        !same_name(TableName, FTableAlias))
      return 0;
    if (all) {
      for (std::int32_t i = 0; i < FieldCount(); ++i) found.push_back(i);
      if (unhide_own)
        for (TKVTFieldLink& l : FFieldLinks) l.IsHidden = false;
      if (FieldNumbers != nullptr)
        FieldNumbers->insert(FieldNumbers->end(), found.begin(), found.end());
      return static_cast<std::int32_t>(found.size());
    }
  }
  if (all) {
    // For "*", the child is asked for all its columns under the same qualifier, and those are
    // mapped back to this operator's plain links that read them. With an empty qualifier, own
    // expression links count only when FTableName is empty too.
    const auto report_child = [&](TKVTAO* child, bool with_expressions) {
      std::vector<std::int32_t> child_found;
      if (child != nullptr) child->FieldExists(u"*", TableName, Unhide, &child_found, false);
      for (std::int32_t i = 0; i < FieldCount(); ++i) {
        const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(i)];
        const bool from_child = child != nullptr && l.AO == child && !l.IsExpression &&
                                contains(child_found, l.FieldNo);
        const bool own_expression =
            with_expressions && l.IsExpression &&
            (TableName.empty() ? FTableName.empty() : same_name(TableName, FTableName));
        if (from_child || own_expression) found.push_back(i);
      }
    };
    report_child(FLeftAO.get(), true);
    // Own expression links are counted only on the left pass, so they are listed once.
    if (FRightAO) report_child(FRightAO.get(), false);
    // A grouping operator does not unhide its links on "*".
    if (unhide_own && !FIsAOGroupBy)
      for (std::int32_t i : found) FFieldLinks[static_cast<std::size_t>(i)].IsHidden = false;
    if (FieldNumbers != nullptr)
      FieldNumbers->insert(FieldNumbers->end(), found.begin(), found.end());
    return static_cast<std::int32_t>(found.size());
  }
  for (TKVTAO* child : {FLeftAO.get(), FRightAO.get()}) {
    if (child == nullptr) continue;
    std::vector<std::int32_t> child_found;
    // For a named column, each child's matches map to own links that read that child directly: not
    // an expression, not bound to a dataset, and not already found.
    child->FieldExists(FieldName, TableName, Unhide, &child_found, false);
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(i)];
      if (l.AO == child && !l.IsExpression && l.Dataset == nullptr &&
          contains(child_found, l.FieldNo) && !contains(found, i))
        found.push_back(i);
    }
  }
  // The count starts as the number of child matches.
  std::int32_t count = static_cast<std::int32_t>(found.size());
  // The first own link of that name: a column's own name comes before a
  // name given in the select list, so that an alias never hides a column
  // ("SELECT a AS b, b" reads column b second).
  const auto own_match = [&](bool ByDisplayName) {
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(i)];
      if (!same_name(ByDisplayName ? l.DisplayName : l.FieldName, FieldName)) continue;
      if (!TableName.empty() && !same_name(l.TableName, TableName) &&
          !same_name(l.TableAlias, TableName))
        continue;
      return i;
    }
    return -1;
  };
  std::int32_t own = own_match(false);
  // Display names (aliases) are tried only when no own link matched by column name and no child
  // matched.
  if (own < 0 && found.empty()) own = own_match(true);
  if (own >= 0 && !contains(found, own)) {
    found.push_back(own);
    // Without FieldNumbers, the own match is still added to found (so it can be unhidden), but it
    // is not counted in the returned number.
    if (FieldNumbers != nullptr) ++count;
  }
  if (unhide_own)
    for (std::int32_t i : found) FFieldLinks[static_cast<std::size_t>(i)].IsHidden = false;
  if (FieldNumbers != nullptr)
    FieldNumbers->insert(FieldNumbers->end(), found.begin(), found.end());
  return count;
}

// --- names, types and values ------------------------------------------------------------------

std::u16string TKVTAO::GetFieldName(std::int32_t FieldNo, bool ApplyOrderBy) {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    raise_field_no(kErrAOGetFieldNameRange, FieldNo, FieldCount());
  const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(FieldNo)];
  if (l.Dataset != nullptr) {
    // The operator's own result table is listed under the link's name, because result columns may
    // have been renamed; any other dataset gives its field's name.
    if (l.Dataset == static_cast<TKVTDataSet*>(FResultDataset.get())) return l.FieldName;
    return l.Dataset->Fields(l.FieldNo).FieldName();
  }
  if (ApplyOrderBy || l.AO == nullptr || l.AO == this) return l.FieldName;
  // Otherwise the name is asked of the source operator, link by link, until an own link or a
  // dataset is reached.
  return l.AO->GetFieldName(l.FieldNo, false);
}

std::u16string TKVTAO::GetResultFieldName(std::int32_t FieldNo) const {
  if (FieldNo < 0 || FieldNo >= FieldCount()) return {};
  const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(FieldNo)];
  return l.DisplayName.empty() ? l.FieldName : l.DisplayName;
}

TKVTAdvancedFieldType TKVTAO::GetFieldType(std::int32_t FieldNo) {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    raise_field_no(kErrAOGetFieldTypeRange, FieldNo, FieldCount());
  // Type, size and precision are returned as stored in the link when it was made; nothing is asked
  // of the source.
  return FFieldLinks[static_cast<std::size_t>(FieldNo)].FieldType;
}

std::int32_t TKVTAO::GetFieldSize(std::int32_t FieldNo) {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    raise_field_no(kErrAOGetFieldSizeRange, FieldNo, FieldCount());
  return FFieldLinks[static_cast<std::size_t>(FieldNo)].FieldSize;
}

std::int32_t TKVTAO::GetFieldPrecision(std::int32_t FieldNo) {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    raise_field_no(kErrAOGetFieldPrecisionRange, FieldNo, FieldCount());
  return FFieldLinks[static_cast<std::size_t>(FieldNo)].FieldPrecision;
}

void TKVTAO::GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                           bool AccessToHidden) {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    raise_field_no(kErrAOGetFieldValueRange, FieldNo, FieldCount());
  // Value is set to NULL first, so every early return below yields NULL.
  Value.SetNull();
  const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(FieldNo)];
  // The all-NULL row of an empty input is the copy's; links that read the
  // copied rows (a sub-query's root) read them as stored.
  const bool reads_copy = l.Dataset != nullptr && l.Dataset == FResultDataset.get();
  // After an empty input, every non-aggregate column reads NULL.
  if (FAllFieldsNull && !l.IsAggregate && !reads_copy) return;
  // An expression link whose expression was released reads from nowhere.
  if ((l.Dataset == nullptr && l.AO == nullptr) || (l.IsExpression && l.Expr == nullptr))
    throw EKVTException(kErrAOInvalidFieldLink, kMessageTable[337], {l.TableName, FieldNo});
  // Internal copy paths pass AccessToHidden = true to read sort columns that are not in the select
  // list.
  if (l.IsHidden && !AccessToHidden) {
    throw EKVTException(kErrAOHiddenField, kMessageTable[336],
                        {l.TableName, l.FieldName, l.DisplayName, FieldNo});
  }
  if (l.IsExpression) {
    // A NULL expression value stays NULL in the column (not a false).
    Value.Assign(l.Expr->GetValue(true), true, false);
    return;
  }
  if (l.Dataset != nullptr) {
    // The dataset's call takes its copy flag in the fourth position, after a fixed false.
    l.Dataset->GetFieldValue(Value, l.FieldNo, false, bCopy);
    return;
  }
  // The null side of an outer join reads NULL without asking its operator.
  if ((FLeftAONull && l.AO == FLeftAO.get()) || (FRightAONull && l.AO == FRightAO.get())) return;
  // A plain link reads recursively through the source operator with the source's own field number.
  l.AO->GetFieldValue(Value, l.FieldNo, bCopy, AccessToHidden);
}

bool TKVTAO::CurrentFieldSlot(std::int32_t FieldNo, FieldSlot& Slot) {
  if (FieldNo < 0 || FieldNo >= FieldCount() || FAllFieldsNull) return false;
  const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(FieldNo)];
  // Only plain pass-through links can name a slot; expressions, aggregates, dataset-bound links
  // and null join sides return false. The answer is left to the source operator.
  if (l.IsExpression || l.IsAggregate || l.Dataset != nullptr || l.AO == nullptr) return false;
  if ((FLeftAONull && l.AO == FLeftAO.get()) || (FRightAONull && l.AO == FRightAO.get()))
    return false;
  return l.AO->CurrentFieldSlot(l.FieldNo, Slot);
}

kvt::TKVTAO* TKVTAO::PlaceSource(std::int32_t FieldNo, std::int32_t& SourceFieldNo) {
  if (FieldNo < 0 || FieldNo >= FieldCount() || FAllFieldsNull) return nullptr;
  const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(FieldNo)];
  // Same conditions as CurrentFieldSlot, but one level only: it gives the immediate source
  // operator and its field number.
  if (l.IsExpression || l.IsAggregate || l.Dataset != nullptr || l.AO == nullptr) return nullptr;
  if ((FLeftAONull && l.AO == FLeftAO.get()) || (FRightAONull && l.AO == FRightAO.get()))
    return nullptr;
  SourceFieldNo = l.FieldNo;
  return l.AO;
}

// --- select list ----------------------------------------------------------------------------

bool TKVTAO::IsResultColumn(std::int32_t LinkNo) const {
  return contains(FResultFieldsOrder, LinkNo);
}

void TKVTAO::AddResultColumn(std::int32_t LinkNo, const TKVTSelectListItem& Item) {
  // When a link is selected twice, the copy's display name is cleared so that the item's name is
  // set on it below. copy.Expr is cleared because AddFieldLink points it at the new, separately
  // owned expression.
  if (IsResultColumn(LinkNo)) {
    // The same column selected twice: a copy of its link stands for the
    // second one.
    TKVTFieldLink copy = FFieldLinks[static_cast<std::size_t>(LinkNo)];
    copy.DisplayName.clear();
    if (copy.IsExpression && copy.Expr != nullptr) {
      // Each link owns its expression.
      auto expr = std::make_unique<TKVTExpression>(copy.Expr->Session(), nullptr);
      expr->Assign(*copy.Expr, true);
      expr->AssignAO(this);
      copy.Expr = nullptr;
      LinkNo = AddFieldLink(std::move(copy), std::move(expr));
    } else {
      LinkNo = AddFieldLink(std::move(copy));
    }
  }
  // FResultFieldsOrder holds link numbers in select-list order. A repeated column has been given a
  // new link, so no number appears twice.
  FResultFieldsOrder.push_back(LinkNo);
  TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(LinkNo)];
  l.IsHidden = false;
  // SetOrderBy searches these aliases first when an ORDER BY name is unqualified.
  if (!Item.Pseudonym.empty()) FResultAliases.emplace_back(Item.Pseudonym, LinkNo);
  // The pseudonym wins. Otherwise a plain column shows its item name, while "*" items and
  // expressions keep their current display name.
  if (!Item.Pseudonym.empty())
    l.DisplayName = Item.Pseudonym;
  else if (!Item.AllFields && !Item.IsExpression)
    l.DisplayName = Item.FieldName;
}

void TKVTAO::SetResultFields(std::vector<TKVTSelectListItem>& Fields, bool Distinct) {
  if (Fields.empty()) {
    // An empty select list takes every column that "*" finds, unhides it, and appends it straight
    // to FResultFieldsOrder.
    FieldExists(u"*", u"", true, &FResultFieldsOrder, false);
  } else {
    for (TKVTSelectListItem& item : Fields) {
      if (item.IsExpression && item.ValueExpr != nullptr) {
        // Ownership moves from the item to the link; item.ValueExpr is cleared so the item no
        // longer refers to it.
        std::unique_ptr<TKVTExpression> expr(item.ValueExpr);
        item.ValueExpr = nullptr;
        expr->AssignAO(this);
        TKVTFieldLink l;
        l.FieldName =
            !item.Pseudonym.empty() ? item.Pseudonym : utf8_to_utf16(MakeUniqueName("Expr"));
        l.DisplayName = l.FieldName;
        l.OriginalFieldName = l.FieldName;
        l.FieldType = expr->GetDataType();
        l.FieldSize = expr->GetDataSize();
        l.FieldPrecision = expr->GetPrecision();
        // Expression columns get a fixed BLOB block size of 102400.
        l.BLOBBlockSize = 102400;
        l.AO = this;
        l.IsAggregate = expr->IsAggregated();
        FExpressionsExists = true;
        if (l.IsAggregate) FAggregateExpressionsExists = true;
        FResultFieldsOrder.push_back(AddFieldLink(std::move(l), std::move(expr)));
        if (!item.Pseudonym.empty())
          FResultAliases.emplace_back(item.Pseudonym, FResultFieldsOrder.back());
        continue;
      }
      const std::u16string name = item.AllFields ? std::u16string(u"*") : item.FieldName;
      std::vector<std::int32_t> matches;
      FieldExists(name, item.TableName, true, &matches, false);
      // An item that matches nothing throws with its name, "*" included.
      if (matches.empty()) throw EKVTException(kErrAOFieldNotFound, kMessageTable[338], {name});
      if (!item.AllFields) {
        // A plain column takes only the first match. FieldExists lists child matches before the
        // operator's own match.
        AddResultColumn(matches.front(), item);
        continue;
      }
      for (std::int32_t m : matches) {
        // When the select list has more than one item, expression links among a "*"'s matches are
        // skipped; only a lone "*" selects them.
        if (Fields.size() > 1 && FFieldLinks[static_cast<std::size_t>(m)].IsExpression) continue;
        AddResultColumn(m, item);
      }
    }
  }
  for (std::int32_t n : FResultFieldsOrder) {
    TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(n)];
    // Every result column ends up with a display name, because CreateResultDataset names the
    // table's columns from it.
    if (l.DisplayName.empty()) l.DisplayName = l.FieldName;
  }
  if (Distinct) ApplyDistinct();
  // FResultFieldCount is the select list's width. SetOrderBy may append hidden sort columns beyond
  // it, and FinishResult projects those away.
  FResultFieldCount = static_cast<std::int32_t>(FResultFieldsOrder.size());
}

// --- ORDER BY -------------------------------------------------------------------------------

std::u16string TKVTAO::ResultNameOf(const TKVTFieldLink& l) const {
  // Links without a dataset, and links into the own result table, use their display name.
  if (l.Dataset == nullptr || l.Dataset == static_cast<TKVTDataSet*>(FResultDataset.get()))
    return l.DisplayName.empty() ? l.FieldName : l.DisplayName;
  return l.Dataset->Fields(l.FieldNo).FieldName();
}

namespace {
bool same_specs(const std::vector<TKVTSortSpecification>& a,
                const std::vector<TKVTSortSpecification>& b) {
  // Specs are equal only with the same length and, element by element in order, the same table,
  // name, number, direction and case setting.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].TableName != b[i].TableName || a[i].ColumnName != b[i].ColumnName ||
        a[i].ColumnNumber != b[i].ColumnNumber || a[i].Descending != b[i].Descending ||
        a[i].CaseInsensitive != b[i].CaseInsensitive)
      return false;
  }
  return true;
}
}  // namespace

void TKVTAO::SetOrderBy(const std::vector<TKVTSortSpecification>& OrderBySpecs,
                        std::u16string_view OrderByIndex) {
  // This flag is set on every call, the named-index branch included.
  FActivateIndexAfterMaterialize = true;
  if (!OrderByIndex.empty()) {
    // A named index replaces the computed one: only its name is stored, and no sort fields are
    // set.
    FResultIndexName.assign(OrderByIndex);
    return;
  }
  // The statement may apply the same ORDER BY twice: the second call must
  // neither add hidden columns again nor change the index.
  if (FResultIndexRequested && same_specs(OrderBySpecs, FOrderBySpecs)) return;
  std::vector<std::int32_t> numbers;
  std::vector<std::u16string> names, asc_desc, case_ins;
  // The work is done on a copy of the order, so a spec that throws leaves FResultFieldsOrder
  // unchanged.
  std::vector<std::int32_t> order = FResultFieldsOrder;
  std::vector<std::int32_t> unhide;
  for (const TKVTSortSpecification& s : OrderBySpecs) {
    std::int32_t link = -1;
    if (s.ColumnNumber >= 1) {
      if (s.ColumnNumber > static_cast<std::int32_t>(order.size())) {
        throw EKVTException(kErrAOOrderByNumber, kMessageTable[350],
                            {s.ColumnNumber - 1, static_cast<std::int32_t>(order.size())});
      }
      // Column numbers count from 1 over the current order. With order {4,7}, ORDER BY 2 picks
      // link 7, and ORDER BY 3 throws with the arguments 2 and 2.
      link = order[static_cast<std::size_t>(s.ColumnNumber - 1)];
    } else {
      if (s.TableName.empty()) {
        for (const auto& [alias, alias_link] : FResultAliases) {
          if (same_name(alias, s.ColumnName)) {
            link = alias_link;
            break;
          }
        }
      }
      if (link < 0) {
        std::vector<std::int32_t> matches;
        // A grouping operator does not unhide the column it matches for ORDER BY.
        FieldExists(s.ColumnName, s.TableName, !FIsAOGroupBy, &matches, false);
        if (matches.empty())
          throw EKVTException(kErrAOOrderByColumnNotFound, kMessageTable[60], {s.ColumnName});
        link = matches.front();
      }
    }
    if (!contains(order, link)) {
      // A sort column outside the select list is appended to the order so that it is copied into
      // the result, and it is unhidden below.
      order.push_back(link);
      unhide.push_back(link);
    }
    numbers.push_back(link);
    // The index names each column as ResultNameOf gives it; CreateResultDataset later renames
    // entries whose result column was renamed.
    names.push_back(ResultNameOf(FFieldLinks[static_cast<std::size_t>(link)]));
    asc_desc.push_back(s.Descending ? u"DESC" : u"ASC");
    case_ins.push_back(s.CaseInsensitive ? u"NO_CASE" : u"CASE");
  }
  // A repeated call with other items starts again from the select list.
  FResultFieldsOrder = std::move(order);
  if (FResultFieldCount > 0 && FResultIndexRequested) {
    // Drop hidden columns a previous call added beyond the select list.
    std::vector<std::int32_t> kept(FResultFieldsOrder.begin(),
                                   FResultFieldsOrder.begin() + FResultFieldCount);
    // Keeps the first FResultFieldCount columns, then only the extras the new specs use. With
    // select {1,2}, a first call that added 5, and a second call sorting on 6: {1,2,5,6} becomes
    // {1,2,6}.
    for (std::int32_t n : FResultFieldsOrder)
      if (!contains(kept, n) && contains(numbers, n)) kept.push_back(n);
    FResultFieldsOrder = std::move(kept);
  }
  for (std::int32_t n : unhide) FFieldLinks[static_cast<std::size_t>(n)].IsHidden = false;
  FResultIndexFieldNumbers = std::move(numbers);
  FResultIndexFieldsList = std::move(names);
  FResultIndexAscDescFieldsList = std::move(asc_desc);
  FResultIndexCaseInsFieldsList = std::move(case_ins);
  // An index is requested only when at least one spec was given.
  FResultIndexRequested = !FResultIndexFieldNumbers.empty();
  FOrderBySpecs = OrderBySpecs;
}

bool TKVTAO::RequestResultIndex(const std::vector<std::int32_t>& LinkNumbers) {
  // Refuses when an index is already requested, when no links are given, or when any link is out
  // of range, hidden, or outside a fixed select list. The index it sets is ascending and
  // case-sensitive, and it is not made current in FinishResult.
  if (FResultIndexRequested || LinkNumbers.empty()) return false;
  for (std::int32_t n : LinkNumbers) {
    if (n < 0 || n >= FieldCount() || FFieldLinks[static_cast<std::size_t>(n)].IsHidden)
      return false;
    if (FResultFieldCount > 0 && !contains(FResultFieldsOrder, n)) return false;
  }
  std::vector<std::u16string> names, asc_desc, case_ins;
  for (std::int32_t n : LinkNumbers) {
    names.push_back(ResultNameOf(FFieldLinks[static_cast<std::size_t>(n)]));
    asc_desc.push_back(u"ASC");
    case_ins.push_back(u"CASE");
  }
  FResultIndexFieldNumbers = LinkNumbers;
  FResultIndexFieldsList = std::move(names);
  FResultIndexAscDescFieldsList = std::move(asc_desc);
  FResultIndexCaseInsFieldsList = std::move(case_ins);
  FResultIndexRequested = true;
  FActivateIndexAfterMaterialize = false;
  return true;
}

// --- iteration -------------------------------------------------------------------------------

void TKVTAO::First() {
  if (FIsMaterialized)
    FResultDataset->First();
  else
    InternalFirst();
}

void TKVTAO::Next() {
  // Once materialized, stepping goes to the result table; before that, it goes to the operator's
  // own Internal* methods.
  if (FIsMaterialized)
    FResultDataset->Next();
  else
    InternalNext();
}

bool TKVTAO::GetEof() { return FIsMaterialized ? FResultDataset->Eof() : InternalEof(); }

std::int64_t TKVTAO::InternalGetRecordCount() {
  // Without a materialized result, the base answers 0; PrepareMaterialization takes this value as
  // its size estimate.
  return FIsMaterialized && FResultDataset ? FResultDataset->RecordCount() : 0;
}

std::int64_t TKVTAO::GetRecordCount() {
  return FIsMaterialized ? FResultDataset->RecordCount() : InternalGetRecordCount();
}

bool TKVTAO::IsRecordAccepted() {
  if (!FFilterExpr) return true;
  const bool r = FFilterExpr->GetResult();
  // No filter accepts every row; FNotFilterExpression inverts the filter's result.
  return FNotFilterExpression ? !r : r;
}

void TKVTAO::LockTable(bool bWriteMode) {
  // Locking is delegated to both children; the base operator locks nothing itself.
  if (FLeftAO) FLeftAO->LockTable(bWriteMode);
  if (FRightAO) FRightAO->LockTable(bWriteMode);
}

std::unique_ptr<TKVTCursor> TKVTAO::ResetRootAOCursorInResultDataset() {
  // Returns what ResetHandle gives, or null when there is no result table.
  if (!FResultDataset) return nullptr;
  return FResultDataset->ResetHandle();
}

void TKVTAO::TakeBackResultCursor(std::unique_ptr<TKVTCursor> Cursor) noexcept {
  // Any previous spare is dropped first, so at most one spare cursor is kept.
  FSpareResultCursor.reset();
  // A cursor is kept only when the result was marked reusable and the kept database still holds.
  if (!Cursor || !FResultReusable || !FKeptResultDatabase || !FKeptResultDatabase->Holds())
    return;
  TKVTCursor& c = *Cursor;
  // Only a cursor its readers left as they found it: none of them is
  // attached, and no filter, range, projection or index of theirs stays.
  const bool clean = c.Dataset == nullptr && c.FIsOpen && !c.FIsProjectionSet &&
                     c.FFilterExpression == nullptr && c.FSQLFilterExpression == nullptr &&
                     c.FViewSQLFilters.empty() && !c.FilterRecord &&
                     c.FRangeStartBuffer == nullptr && c.FRangeEndBuffer == nullptr &&
                     c.FIndexName.empty() && c.IsTemporaryTable();
  if (!clean) return;
  // What the statement and the readers set for themselves: the table is
  // written to again, its buffers come with the next open.
  c.FReadOnly = false;
  // Session and key buffer are cleared because the next open sets them again.
  c.FFilterSession = nullptr;
  c.FKeyBuffer = nullptr;
  FSpareResultCursor = std::move(Cursor);
  // The column layout is remembered, so ReopenSpareResultTable can refuse reuse when the columns
  // differ.
  FSpareResultColumns = FResultColumns;
}

std::unique_ptr<TKVTTable> TKVTAO::ReopenSpareResultTable() {
  std::unique_ptr<TKVTCursor> c = std::move(FSpareResultCursor);
  std::unique_ptr<TKVTTable> t = std::move(FSpareResultTable);
  // Both spares are moved out first, so on every failing path they are destroyed. Reuse needs both
  // spares and an unchanged column layout.
  if (!c || !t || FSpareResultColumns != FResultColumns) return nullptr;
  auto* local = dynamic_cast<TKVTLocalCursor*>(c.get());
  if (local == nullptr) return nullptr;
  try {
    // The table is emptied before reuse, so rows of the last run do not show.
    local->EmptyOwnTemporaryTable();
    t->SetTableName(c->FTableName);
    t->SetCaseInsensitive(FCaseInsensitive);
    t->AdoptHandle(std::move(c));
    t->Open();
  } catch (...) {
    // A table that cannot serve again is dropped with its cursor; the
    // caller makes a new one, which reports what fails.
    return nullptr;
  }
  return t;
}

void TKVTAO::KeepSpareResultTable() noexcept {
  // The result table always leaves FResultDataset here; when it is not kept, it is destroyed at
  // the end of this call.
  std::unique_ptr<TKVTTable> t = std::move(FResultDataset);
  FSpareResultTable.reset();
  // Only the table whose cursor came back, and closed: it holds nothing
  // of the last run (no cursor, buffers, fields or database use).
  if (!t || !FSpareResultCursor || t->Handle() != nullptr) return;
  try {
    t->Close();
  } catch (...) {
    // A table whose Close fails is dropped.
    return;
  }
  FSpareResultTable = std::move(t);
}

void TKVTAO::GetTableNames(TKVTBaseSession* Session, std::vector<std::u16string>& TableNames) {
  // Table names are gathered from the children, left then right.
  if (FLeftAO) FLeftAO->GetTableNames(Session, TableNames);
  if (FRightAO) FRightAO->GetTableNames(Session, TableNames);
}

void TKVTAO::UnlockTable() {
  if (FLeftAO) FLeftAO->UnlockTable();
  if (FRightAO) FRightAO->UnlockTable();
}

// --- expressions of the tree -------------------------------------------------------------------

void TKVTAO::ExpressionsOf(std::vector<std::pair<TKVTExpression*, TKVTAO*>>& Out, bool Nested) {
  // Order: own link expressions, the filter, AddOwnExpressions, then each child with Nested =
  // true, which skips the child's link expressions and its own children. GetNextExpression indexes
  // into this order.
  if (!Nested)
    for (const TKVTFieldLink& l : FFieldLinks)
      if (l.Expr != nullptr) Out.emplace_back(l.Expr, this);
  if (FFilterExpr) Out.emplace_back(FFilterExpr.get(), this);
  AddOwnExpressions(Out);
  if (!Nested) {
    if (FLeftAO) FLeftAO->ExpressionsOf(Out, true);
    if (FRightAO) FRightAO->ExpressionsOf(Out, true);
  }
}

TKVTExpression* TKVTAO::GetNextExpression(std::int32_t& Index, bool Nested, TKVTAO*& Owner) {
  // The whole list is rebuilt on each call, so walking n expressions costs quadratic time. Index
  // advances only when an expression is returned.
  std::vector<std::pair<TKVTExpression*, TKVTAO*>> all;
  ExpressionsOf(all, Nested);
  Owner = nullptr;
  if (Index < 0 || Index >= static_cast<std::int32_t>(all.size())) return nullptr;
  const auto& e = all[static_cast<std::size_t>(Index++)];
  Owner = e.second;
  return e.first;
}

void TKVTAO::MoveParamNodes(std::vector<TKVTExprNode*>& NodeList) {
  // Nodes are gathered bottom-up without duplicates, and this operator's list is cleared: they are
  // moved, not copied.
  if (FLeftAO) FLeftAO->MoveParamNodes(NodeList);
  if (FRightAO) FRightAO->MoveParamNodes(NodeList);
  for (TKVTExprNode* n : FParamNodes)
    if (std::find(NodeList.begin(), NodeList.end(), n) == NodeList.end()) NodeList.push_back(n);
  FParamNodes.clear();
}

// --- execution -------------------------------------------------------------------------------

namespace {
bool tree_has_parameters(TKVTAO& AO) {
  std::vector<TKVTExprNode*> nodes;
  std::int32_t i = 0;
  TKVTAO* owner = nullptr;
  while (TKVTExpression* e = AO.GetNextExpression(i, false, owner))
    e->ExtractAllParameterNodes(nodes);
  if (!nodes.empty()) return true;
  for (kvt::TKVTAO* c : {AO.LeftAO(), AO.RightAO()})
    if (c != nullptr && tree_has_parameters(static_cast<TKVTAO&>(*c))) return true;
  return false;
}
}  // namespace

void TKVTAO::Execute(bool IsRootAO) {
  FIsRootAO = IsRootAO;
  // A tree with parameters anywhere is re-run as a whole: every operator
  // keeps its children and copies again, so no operator returns the rows
  // of an earlier run.
  if (IsRootAO && !FParametrized && !FParamNodesGathered && tree_has_parameters(*this))
    SetParametrized(true);
  // A re-run with saved data restores the links and keeps the old result table as a spare, instead
  // of rebinding the filter and preparing the root again.
  if (FParametrized && FMaterializationDataSaved) {
    RestoreMaterializationData();
  } else {
    if (FFilterExpr) FFilterExpr->AssignAO(this);
    if (IsRootAO) PrepareRootExecution();
  }
  // Parameter nodes are gathered once per operator; any found mark it parametrized.
  if (!FParamNodesGathered) {
    FParamNodesGathered = true;
    std::int32_t i = 0;
    TKVTAO* owner = nullptr;
    std::vector<TKVTExprNode*> nodes;
    while (TKVTExpression* e = GetNextExpression(i, false, owner))
      e->ExtractAllParameterNodes(nodes);
    for (TKVTExprNode* n : nodes)
      if (std::find(FParamNodes.begin(), FParamNodes.end(), n) == FParamNodes.end())
        FParamNodes.push_back(n);
    if (!FParamNodes.empty()) FParametrized = true;
  }
  try {
    for (TKVTAO* child : {FLeftAO.get(), FRightAO.get()}) {
      if (child == nullptr) continue;
      // Children run left then right with this operator's restart flag. A parametrized child makes
      // its parent parametrized, and on the first run the root collects the children's parameter
      // nodes.
      child->FRestartMaterialization = FRestartMaterialization;
      child->Execute(false);
      if (child->FParametrized) FParametrized = true;
      if (IsRootAO && !FMaterializationDataSaved) child->MoveParamNodes(FParamNodes);
    }
    Materialize();
  } catch (...) {
    // After a failure, a run that will not repeat clears its index lists; a parametrized one keeps
    // them for its next run.
    if (!FParametrized) {
      FResultIndexFieldNumbers.clear();
      FResultIndexFieldsList.clear();
      FResultIndexAscDescFieldsList.clear();
      FResultIndexCaseInsFieldsList.clear();
    }
    throw;
  }
  // The restart flag is cleared only after a successful run.
  FRestartMaterialization = false;
}

void TKVTAO::SaveMaterializationData() {
  FMaterializationDataSaved = true;
  // The snapshot is taken before FinishResult, whose ReleaseAfterCopy rebinds the links to the
  // result table; restoring it gives back the source links.
  FSavedFieldLinks = FFieldLinks;
}

void TKVTAO::RestoreMaterializationData() {
  // Order: places are forgotten, the materialized flag is cleared, the old result becomes a spare,
  // and the saved links come back.
  ForgetFieldPlaces();
  FIsMaterialized = false;
  KeepSpareResultTable();
  FFieldLinks = FSavedFieldLinks;
}

void TKVTAO::PrepareMaterialization() {
  // DISTINCT reads its values into FDistinctFieldValues; the plain copy uses the single
  // FFieldValue.
  if (FDistinctApplied)
    SetDistinctByRecordHash();
  else
    FFieldValue = std::make_unique<TKVTVariant>();
  // Without a select list every visible column is copied, also when an
  // order asked for by a parent (grouping) has put its columns first. With
  // no column at all the first one is copied, so the rows stay countable.
  if (FResultFieldCount == 0) {
    for (std::int32_t i = 0; i < FieldCount(); ++i)
      if (!FFieldLinks[static_cast<std::size_t>(i)].IsHidden && !contains(FResultFieldsOrder, i))
        FResultFieldsOrder.push_back(i);
    if (FResultFieldsOrder.empty() && FieldCount() > 0) {
      FFieldLinks.front().IsHidden = false;
      FResultFieldsOrder.push_back(0);
    }
  }
  FDistinctFieldValues.clear();
  // DISTINCT holds one variant per result column; CopyRow passes these variants on as the row's
  // values.
  if (FDistinctAlgorithm != adaNone)
    for (std::size_t i = 0; i < FResultFieldsOrder.size(); ++i)
      FDistinctFieldValues.push_back(std::make_unique<TKVTVariant>());
  if (NeedsRecordComparison()) {
    // A plan choice selects DistinctRows or TKVTRecordComparison. The latter gets FieldCount()
    // slots because CheckDistinctByRecordHash hashes by link number.
    if (plan_choices().HashDistinct)
      FDistinctRows = std::make_unique<DistinctRows>(GetRecordCount());
    else
      FRecordComparison = std::make_unique<TKVTRecordComparison>(FieldCount(), GetRecordCount());
  }
  FTopApplied = HasTop();
  // TOP is cut inside the copy only when no result index orders the rows; otherwise it is cut
  // after ordering.
  if (FTopApplied) FTopInside = !FResultIndexRequested;
  FTopCutBySort = false;
  // With an INTO target, a TOP cut after ordering, or an ordered result, first fills a temporary
  // table, which OrderedCopy then copies into the target.
  FApplyTopWillCopyToResultTable =
      !FResultTableName.empty() && ((FTopApplied && !FTopInside) || FResultIndexRequested);
}

namespace {

// Keeps the database of a result table open from its creation until it is
// open itself: a temporary database that no dataset uses is freed (with
// its engine session) and would otherwise be made again for the opening.
class ResultDatabaseHold {
 public:
  explicit ResultDatabaseHold(TKVTTable& Table) {
    try {
      FDatabase = Table.OpenDatabase();
    } catch (...) {
      // Creating the table reports why its database cannot be opened.
      FDatabase = nullptr;
    }
  }
  ~ResultDatabaseHold() {
    try {
      TKVTDataSet::CloseDatabase(FDatabase);
    } catch (...) {
      // The table holds the database on its own by now.
    }
  }
  ResultDatabaseHold(const ResultDatabaseHold&) = delete;
  ResultDatabaseHold& operator=(const ResultDatabaseHold&) = delete;

 private:
  TKVTDatabase* FDatabase = nullptr;
};

}  // namespace

std::unique_ptr<TKVTTable> TKVTAO::NewResultTable(bool IntoTarget) const {
  // An INTO target is a named table, in memory or in a named database when set, and it throws if
  // it already exists; every other result table is temporary.
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName(FSessionName);
  if (IntoTarget) {
    if (FResultInMemory) t->SetInMemory(true);
    if (!FResultDatabaseName.empty()) t->SetDatabaseName(FResultDatabaseName);
    t->SetTableName(FResultTableName);
    if (t->Exists())
      throw EKVTException(kErrAOIntoTableExists, kMessageTable[40], {FResultTableName});
  } else {
    t->SetTemporary(true);
  }
  return t;
}

void TKVTAO::AddResultFieldDefs(TKVTTable& Table, std::size_t Count) const {
  // Only the first Count entries of FResultColumns become fields; OrderedCopy passes only the
  // visible ones.
  for (std::size_t i = 0; i < Count; ++i) {
    const ResultColumn& c = FResultColumns[i];
    TKVTAdvFieldDef* d = Table.AdvFieldDefs().Add(c.Name, c.Type, c.Size, false);
    d->BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(c.BlobAlgorithm);
    d->BlobCompressionMode = c.BlobMode;
    d->BlobBlockSize = c.BlobBlockSize;
  }
}

void TKVTAO::CreateResultDataset() {
  FResultDataset.reset();
  // The result goes straight into the INTO table only when no ordered copy into it follows.
  const bool into = !FResultTableName.empty() && !FApplyTopWillCopyToResultTable;
  FResultColumns.clear();
  FResultColumns.reserve(FResultFieldsOrder.size());
  // The names taken so far are those of the columns already listed.
  const auto is_used = [&](std::u16string_view n) {
    return std::any_of(FResultColumns.begin(), FResultColumns.end(),
                       [&](const ResultColumn& c) { return same_name(c.Name, n); });
  };
  for (std::int32_t link_no : FResultFieldsOrder) {
    TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(link_no)];
    std::u16string name = l.DisplayName.empty() ? l.FieldName : l.DisplayName;
    // A repeated name is prefixed with the table alias or name. Two "ID" columns from A and B make
    // the second "B_ID"; if that is taken too, "B_ID_1", then "B_ID_2". The link's display name is
    // updated to match.
    if (is_used(name)) {
      const std::u16string prefix =
          (l.TableAlias.empty() ? l.TableName : l.TableAlias) + u"_" + name;
      std::u16string candidate = prefix;
      for (std::int32_t k = 1; is_used(candidate); ++k)
        candidate = prefix + u"_" + utf8_to_utf16(std::to_string(k));
      name = candidate;
      l.DisplayName = name;
    }
    // The result index names the column as the result table does (a
    // table's link is listed under its source field's name, which an
    // alias replaces here).
    for (std::size_t j = 0; j < FResultIndexFieldNumbers.size(); ++j)
      if (FResultIndexFieldNumbers[j] == link_no) FResultIndexFieldsList[j] = name;
    // The type is round-tripped through its base type, so the column gets the advanced type
    // matching that base type.
    const TKVTAdvancedFieldType type =
        BaseToAdvancedFieldType(AdvancedToBaseFieldType(l.FieldType));
    FResultColumns.push_back({std::move(name), type, l.FieldSize, l.BLOBCompressionAlgorithm,
                              l.BLOBCompressionMode, l.BLOBBlockSize});
  }
  // The table itself carries the index only when the rows are not sorted in memory.
  const bool indexed = FResultIndexRequested && !FSortInMemory;
  // A tree that runs again fills the table of its last run again where
  // the statement gave its cursor back.
  FResultReusable = !into && !indexed && FKeptResultDatabase && FKeptResultDatabase->Holds();
  std::unique_ptr<TKVTTable> t;
  // A spare from the last run is tried first; on any mismatch or failure the result is null.
  if (FResultReusable) t = ReopenSpareResultTable();
  if (!t) {
    // Stale spares are dropped before a new table is made.
    FSpareResultCursor.reset();
    FSpareResultTable.reset();
    t = NewResultTable(into);
    AddResultFieldDefs(*t, FResultColumns.size());
    if (indexed) {
      TKVTIndexDef* ix = t->AdvIndexDefs().AddCreated();
      std::u16string ix_name;
      do {
        // Names are generated until none matches an existing index definition.
        ix_name = utf8_to_utf16(MakeUniqueName("TEMPORARY_TABLE_INDEX_"));
      } while (t->AdvIndexDefs().GetIndexDefByName(ix_name) != nullptr);
      ix->SetName(ix_name);
      ix->AssignByNames(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                        FResultIndexCaseInsFieldsList);
    }
    t->SetCaseInsensitive(FCaseInsensitive);
    // An operator that runs again keeps its result tables' database open
    // from run to run.
    if (FParametrized && !into) {
      // The kept database is made on first need and held by every later table of this operator.
      if (!FKeptResultDatabase) FKeptResultDatabase = std::make_unique<KeptResultDatabase>();
      FKeptResultDatabase->Hold(*t);
    }
    // Recomputed because a kept database may exist only now, so the first run's table can become a
    // spare.
    FResultReusable = !into && !indexed && FKeptResultDatabase && FKeptResultDatabase->Holds();
    // The hold stays alive through both CreateTable and Open, until the end of this block.
    const ResultDatabaseHold hold(*t);
    t->CreateTable();
    t->Open();
  }
  FResultDataset = std::move(t);
}

void TKVTAO::InsertResultRow(const std::vector<TKVTVariant*>& Values) {
  // One row is appended value by value, with the plan's direct-append choice.
  FResultDataset->BeginAppendRow(plan_choices().DirectResultAppend);
  for (std::size_t i = 0; i < Values.size(); ++i)
    FResultDataset->SetAppendValue(*Values[i], static_cast<std::int32_t>(i));
  FResultDataset->PostAppendRow();
}

bool TKVTAO::CheckDistinctByRecordHash() {
  const std::size_t n = FResultFieldsOrder.size();
  // Only select-list columns form the DISTINCT key. With 3 select columns and 1 extra sort column,
  // n = 4 and key_count = 3; the sort column is read but not compared.
  const std::size_t key_count =
      FResultFieldCount > 0 ? std::min(n, static_cast<std::size_t>(FResultFieldCount)) : n;
  // The key's values: on the stack for the usual widths, so a row costs
  // no allocation.
  constexpr std::size_t kInlineKeyValues = 16;
  const TKVTVariant* inline_key[kInlineKeyValues];
  std::vector<const TKVTVariant*> wide_key;
  if (key_count > kInlineKeyValues) wide_key.resize(key_count);
  const TKVTVariant** key_at = key_count > kInlineKeyValues ? wide_key.data() : inline_key;
  for (std::size_t i = 0; i < n; ++i) {
    TKVTVariant& v = *FDistinctFieldValues[i];
    // All n values are read, hidden ones included, because CopyRow writes the row from
    // FDistinctFieldValues.
    GetFieldValue(v, FResultFieldsOrder[i], false, true);
    if (i < key_count) {
      // The hash slot is the link number, matching the FieldCount() slots made in
      // PrepareMaterialization.
      if (FRecordComparison) FRecordComparison->AddFieldHash(v, FResultFieldsOrder[i]);
      key_at[i] = &v;
    }
  }
  const std::span<const TKVTVariant* const> key(key_at, key_count);
  if (FDistinctRows) return FDistinctRows->Insert(key);
  FRecordComparison->CalculateRecordHash();
  // A new hash means a new row without any key comparison; a known hash is settled by comparing
  // values.
  const bool is_new = FRecordComparison->AppendRecordHash() || !FRecordComparison->IsDuplicate(key);
  // Only new rows store their key, so the kept keys are exactly the accepted rows.
  if (is_new) FRecordComparison->AddRecord(key);
  return is_new;
}

struct TKVTAO::CopyRun {
  // copied counts rows written; row_no counts accepted distinct rows for the first-row offset.
  std::int64_t copied = 0;
  std::int64_t row_no = 0;
  bool top_inside = false;
  bool direct = false;
  std::vector<TKVTVariant*> values;
  TopRowsKeeper* keeper = nullptr;
  // The keeper's one integer key, read in place from the row's record
  // (key_placed) so that a row outside the window costs no value.
  bool key_placed = false;
  std::uint64_t key_place_version = 0;
  FieldSlot key_place;
};

bool TKVTAO::CopyRow(CopyRun& Run) {
  // Returning false ends the walk. The check comes before the filter, so the row after the window
  // is not evaluated.
  if (Run.top_inside && FTopRowCount >= 0 && Run.copied >= FTopRowCount) return false;
  if (!IsRecordAccepted()) return true;
  bool take = true;
  if (FDistinctAlgorithm != adaNone) take = CheckDistinctByRecordHash();
  // With FFirstRowNo = 3, the first two accepted rows are skipped and the third is copied; TOP
  // counts from there.
  if (take && Run.top_inside && FFirstRowNo >= 0) take = ++Run.row_no >= FFirstRowNo;
  // The in-place key read is valid only while the field places keep the version recorded at the
  // start of the copy.
  if (take && Run.keeper != nullptr && Run.key_placed &&
      FieldPlacesVersion() == Run.key_place_version) {
    // The value GetFieldValue would give: NULL by the row's NULL bit, else
    // the slot's number (a NULL key is left to Admits).
    const std::byte* record = CurrentPlacesRecord();
    const FieldSlot& p = Run.key_place;
    if (record != nullptr && !IsFieldNull(record, p.NullBit)) {
      const std::int64_t v = p.Type == bftSignedInt32
                                 ? load_field_bytes<std::int32_t>(record + p.Offset)
                                 : load_field_bytes<std::int64_t>(record + p.Offset);
      if (Run.keeper->PassesOver(v, p.Type)) take = false;
    }
  }
  if (take && Run.keeper != nullptr) {
    std::vector<TKVTVariant>& key = Run.keeper->Key();
    // The keeper gets its full key values, read with hidden access, before it decides.
    for (std::size_t j = 0; j < key.size(); ++j)
      GetFieldValue(key[j], FResultIndexFieldNumbers[j], false, true);
    take = Run.keeper->Admits();
  }
  if (take) {
    std::vector<TKVTVariant*>& values = Run.values;
    values.clear();
    if (FDistinctAlgorithm != adaNone) {
      for (auto& v : FDistinctFieldValues) values.push_back(v.get());
      TakeResultRow(values);
    } else if (FSorter) {
      // The first key decides most rows of a TOP window on its own: it is
      // read first, and a row after the window's last one is passed over
      // before its other values are read.
      const std::size_t first_key = FSorter->FirstKeyColumn();
      GetFieldValue(*FSortRow[first_key], FResultFieldsOrder[first_key], false, true);
      // A row past the window is skipped, but returning true keeps walking, because later rows may
      // still fall inside.
      if (FSorter->PassesOver(*FSortRow[first_key])) {
        for (auto& v : FDistinctFieldValues) v->SetNull();
        return true;
      }
      for (std::size_t i = 0; i < FResultFieldsOrder.size(); ++i) {
        if (i != first_key) GetFieldValue(*FSortRow[i], FResultFieldsOrder[i], false, true);
        values.push_back(FSortRow[i].get());
      }
      TakeResultRow(values);
    } else {
      FResultDataset->BeginAppendRow(Run.direct);
      for (std::size_t i = 0; i < FResultFieldsOrder.size(); ++i) {
        // Bytes are copied only when FColumnBytes is enabled and the column has not been found
        // unusable (Known with a null Def means the value path).
        if (!FColumnBytes.empty() &&
            (!FColumnBytes[i].Known || FColumnBytes[i].Def != nullptr) &&
            CopyResultBytes(FColumnBytes[i], FResultFieldsOrder[i], static_cast<std::int32_t>(i)))
          continue;
        GetFieldValue(*FFieldValue, FResultFieldsOrder[i], false, true);
        FResultDataset->SetAppendValue(*FFieldValue, static_cast<std::int32_t>(i));
      }
      FResultDataset->PostAppendRow();
    }
    ++Run.copied;
  }
  // The DISTINCT values are cleared after every row, including rejected ones.
  for (auto& v : FDistinctFieldValues) v->SetNull();
  return true;
}

namespace {

// Adds to Links the links of Owner that the field nodes under Node read;
// false when a node reads another operator's row or a record of its own,
// reads an expression or aggregate link, or runs a sub-query.
bool gather_copy_links(TKVTExprNode* Node, const TKVTAO& Owner, std::vector<std::int32_t>& Links) {
  if (Node == nullptr) return true;
  if (dynamic_cast<TKVTExprNodeSubQuery*>(Node) != nullptr) return false;
  if (TKVTExprNodeField* f = Node->AsFieldNode()) {
    // The links found may repeat; CopyWalkLinks sorts and deduplicates them.
    if (f->AO() != &Owner) return false;
    const std::int32_t n = f->FieldNo();
    if (n < 0 || n >= Owner.FieldCount()) return false;
    const TKVTFieldLink& l = Owner.FieldLinks()[static_cast<std::size_t>(n)];
    if (l.IsExpression || l.IsAggregate) return false;
    Links.push_back(n);
  }
  for (std::int32_t i = 0; i < Node->ChildrenCount(); ++i)
    if (!gather_copy_links(Node->Child(i), Owner, Links)) return false;
  return true;
}

}  // namespace

bool TKVTAO::CopyWalkLinks(std::vector<std::int32_t>& Links, bool Windowed) const {
  // A TOP window over an order: kept by the keeper or the sort (its rows
  // are few and are taken wherever they come from), or the first rows of
  // the order the source reads in (an index gives the ORDER BY, so the
  // TOP is applied inside the copy: CopyRow ends the walk at the row after
  // the window). Each row is read once, in the stepped order; a TOP
  // without ORDER BY steps.
  const bool kept_window = Windowed && !FTopInside;
  const bool ordered_cut = FTopInside && !FOrderBySpecs.empty();
  // No walk when the plan disables it, when there is no TOP, when neither window case applies, or
  // when rows go to an INTO table or to an ordered copy.
  if (!plan_choices().TopWindowWalk || !FTopApplied || !(kept_window || ordered_cut) ||
      !FResultTableName.empty() || FApplyTopWillCopyToResultTable)
    return false;
  Links.clear();
  const auto add_link = [&](std::int32_t n) {
    if (n < 0 || n >= FieldCount()) return false;
    const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(n)];
    if (l.IsAggregate) return false;
    if (!l.IsExpression) {
      Links.push_back(n);
      return true;
    }
    // An expression link adds the links its field nodes read; an aggregate, or an expression that
    // gather_copy_links rejects, rules the walk out.
    return l.Expr != nullptr && gather_copy_links(l.Expr->RootExprNode(), *this, Links);
  };
  for (const std::int32_t n : FResultFieldsOrder)
    if (!add_link(n)) return false;
  for (const std::int32_t n : FResultIndexFieldNumbers)
    if (!add_link(n)) return false;
  if (FFilterExpr && !gather_copy_links(FFilterExpr->RootExprNode(), *this, Links)) return false;
  // The walk gets each needed link once, in ascending order.
  std::sort(Links.begin(), Links.end());
  Links.erase(std::unique(Links.begin(), Links.end()), Links.end());
  return true;
}

void TKVTAO::CopyRows() {
  // The keeper may be null; CopyRow then skips its checks.
  const std::unique_ptr<TopRowsKeeper> keeper = MakeTopRowsKeeper();
  CopyRun run;
  run.top_inside = FTopApplied && FTopInside;
  run.direct = plan_choices().DirectResultAppend;
  run.keeper = keeper.get();
  // Each result column's place in the record it is read from, while it is
  // read in place.
  FColumnBytes.assign(run.direct && plan_choices().ResultBytesCopy ? FResultFieldsOrder.size() : 0,
                      ResultColumnBytes{});
  FWalkedRows = false;
  if (keeper && FResultIndexFieldNumbers.size() == 1 &&
      FieldPlace(FResultIndexFieldNumbers[0], run.key_place)) {
    const FieldSlot& p = run.key_place;
    // Only a signed 32- or 64-bit key whose slot holds the whole value is read in place.
    run.key_placed = (p.Type == bftSignedInt32 && p.Size >= 4) ||
                     (p.Type == bftSignedInt64 && p.Size >= 8);
    run.key_place_version = FieldPlacesVersion();
  }
  // A window kept by the keeper or the sorter may read the rows in one
  // walk; each row goes through CopyRow as a step would take it, and the
  // first error ends the walk and is raised as it was.
  std::vector<std::int32_t> links;
  // The window is kept when a keeper exists or the sorter has a window.
  if (CopyWalkLinks(links, keeper != nullptr || FSortWindow > 0)) {
    class copy_row final : public TKVTRecordVisitor {
     public:
      copy_row(TKVTAO& Owner, CopyRun& Run) : owner_(Owner), run_(Run) {}
      bool Visit(const TKVTRecordID& /*RecordID*/) override {
        // An exception is caught because Visit can only return a bool; the walk stops and the
        // exception is rethrown after it.
        try {
          return owner_.CopyRow(run_);
        } catch (...) {
          error_ = std::current_exception();
          return false;
        }
      }
      std::exception_ptr error_;

     private:
      TKVTAO& owner_;
      CopyRun& run_;
    } visitor(*this, run);
    // When the walk cannot run, rows are stepped one by one below instead.
    if (WalkRowsForCopy(links, visitor)) {
      FWalkedRows = true;
      if (visitor.error_) std::rethrow_exception(visitor.error_);
      return;
    }
  }
  First();
  while (!GetEof()) {
    // Stepping stops when CopyRow returns false, which happens at the end of an inside TOP.
    if (!CopyRow(run)) break;
    Next();
  }
}

bool TKVTAO::CopyResultBytes(ResultColumnBytes& Column, std::int32_t LinkNo,
                             std::int32_t ResultFieldNo) {
  if (!Column.Known) {
    // The result's fields stay as they are while it is filled.
    Column.Known = true;
    // The first call for a column records its definition and NULL bit; a null Def sends the column
    // to the value path.
    Column.Def = FResultDataset->AppendFieldDef(ResultFieldNo, Column.NullBit);
  }
  // Bytes are written only when the result table appends directly into its buffer.
  if (Column.Def == nullptr || !FResultDataset->AppendsDirectly()) return false;
  kvt::TKVTAO::FieldSlot slot;
  const TKVTFieldDef& def = *Column.Def;
  // A column not read in place, or of another type (cast first on the
  // value path), goes the value path for the rest of the copy: places are
  // decided at its start (a backward read keeping its runs in memory has
  // none), so asking again row by row would only cost.
  if (Column.Place.Record(this, LinkNo, slot) == nullptr || slot.Type != def.FBaseFieldType) {
    Column.Def = nullptr;
    return false;
  }
  // The bytes GetFieldValue gives as the value (the whole slot, none for
  // NULL) are stored as TKVTCursor::SetFieldValue stores that value.
  std::byte* record = FResultDataset->ActiveBuffer();
  const bool stored = !IsFieldNull(slot.Record, slot.NullBit) &&
                      copy_bytes_to_field(slot.Record + slot.Offset, slot.Size,
                                          record + def.FMemoryOffset, def.FMemoryDataSize,
                                          def.FBaseFieldType);
  // A NULL source, or a copy that fails, sets the column's NULL bit.
  SetFieldNull(record, Column.NullBit, !stored);
  return true;
}

void TKVTAO::OrderedCopy(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
  // Hidden sort columns are left out: with FResultFieldCount = 2 and 3 result columns, 2 columns
  // are copied.
  const std::size_t visible =
      FResultFieldCount > 0 && static_cast<std::size_t>(FResultFieldCount) < FResultColumns.size()
          ? static_cast<std::size_t>(FResultFieldCount)
          : FResultColumns.size();
  // A table made by an ordered copy is never kept for reuse.
  FResultReusable = false;
  auto t = NewResultTable(FApplyTopWillCopyToResultTable);
  AddResultFieldDefs(*t, visible);
  t->SetCaseInsensitive(FCaseInsensitive);
  {
    const ResultDatabaseHold hold(*t);
    t->CreateTable();
    t->Open();
  }
  TKVTVariant v;
  std::int64_t row_no = 0;
  std::int64_t copied = 0;
  const bool direct = plan_choices().DirectResultAppend;
  for (FResultDataset->First(); !FResultDataset->Eof(); FResultDataset->Next()) {
    ++row_no;
    // With FirstRowNo = 3 and TopRowCount = 2, rows 3 and 4 are copied and the loop breaks at row
    // 5; negative values turn either bound off.
    if (FirstRowNo >= 0 && row_no < FirstRowNo) continue;
    if (TopRowCount >= 0 && copied >= TopRowCount) break;
    t->BeginAppendRow(direct);
    for (std::size_t i = 0; i < visible; ++i) {
      FResultDataset->GetFieldValue(v, static_cast<std::int32_t>(i), false, false);
      t->SetAppendValue(v, static_cast<std::int32_t>(i));
    }
    t->PostAppendRow();
    ++copied;
  }
  t->EndAppendRows();
  // The sorted source table is released when it is replaced here.
  FResultDataset = std::move(t);
}

void TKVTAO::FinishResult() {
  if (FResultIndexRequested && FActivateIndexAfterMaterialize && !FSortInMemory) {
    // The index can be made current only when the table has exactly one index definition.
    if (FResultDataset->AdvIndexDefs().Count() != 1)
      throw EKVTException(kErrAOResultIndexCount, kMessageTable[457],
                          {FResultDataset->AdvIndexDefs().Count()});
    FResultDataset->SetIndexName(FResultDataset->AdvIndexDefs().GetIndexDef(0)->Name());
  }
  if (FResultFieldCount > 0 &&
      static_cast<std::size_t>(FResultFieldCount) < FResultColumns.size()) {
    TKVTWideStringList names, aliases;
    for (std::int32_t i = 0; i < FResultFieldCount; ++i) {
      names.Add(FResultColumns[static_cast<std::size_t>(i)].Name);
      aliases.Add(FResultColumns[static_cast<std::size_t>(i)].Name);
    }
    FResultReusable = false;
    // The projection hides the extra sort columns, so the table no longer matches its layout and
    // is not kept for reuse.
    FResultDataset->ApplyProjection(names, aliases);
  }
  // The ordered copy takes the TOP window, or brings ordered rows into the
  // INTO table; the operator's TOP settings stay as given, so a re-run
  // applies them again.
  if (FApplyTopWillCopyToResultTable && !FTopApplied)
    OrderedCopy(1, FResultDataset->RecordCount());
  else if (FTopApplied && !FTopInside && !FTopCutBySort)
    OrderedCopy(FFirstRowNo, FTopRowCount);
  ForgetFieldPlaces();
  FIsMaterialized = true;
  ReleaseAfterCopy();
}

void TKVTAO::ReleaseAfterCopy() {
  // Expression pointers are cleared in every link. FExpressions survives only for re-runs, whose
  // restored links point at it again.
  for (TKVTFieldLink& l : FFieldLinks) l.Expr = nullptr;
  if (!FParametrized) FExpressions.clear();
  // For a non-root or sub-query operator, each visible link is rebound to its position in
  // FResultFieldsOrder, or to its visible ordinal when the order is empty. A link outside the
  // result gets no dataset and FieldNo -1, so GetFieldValue throws for it.
  if (!FIsRootAO || FSubQuery) {
    ForgetFieldPlaces();  // the links go to the result table
    std::int32_t visible_no = 0;
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(i)];
      if (l.IsHidden) continue;
      std::int32_t pos = visible_no++;
      if (!FResultFieldsOrder.empty()) {
        const auto it = std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), i);
        pos = it == FResultFieldsOrder.end()
                  ? -1
                  : static_cast<std::int32_t>(it - FResultFieldsOrder.begin());
      }
      l.AO = nullptr;
      l.IsExpression = false;
      l.IsAggregate = false;
      l.Dataset = pos >= 0 ? FResultDataset.get() : nullptr;
      l.FieldNo = pos;
    }
  }
  // Children are kept when the operator will run again.
  if (!FParametrized) FreeChildren();
}

void TKVTAO::FreeChildren() {
  FLeftAO.reset();
  FRightAO.reset();
}

void TKVTAO::Materialize() {
  // A second call does nothing until something clears FIsMaterialized.
  if (FIsMaterialized) return;
  try {
    PrepareMaterialization();
    FSorter = MakeMemoryRowSorter();
    // The sorter decides FSortInMemory before the table is made, because only an unsorted result
    // gets the index in its table.
    FSortInMemory = FSorter != nullptr;
    CreateResultDataset();
    CopyRows();
    if (FSorter) WriteSortedRows();
    FResultDataset->EndAppendRows();
    // The snapshot is taken only on the first run, before FinishResult rebinds the links.
    if (FParametrized && !FMaterializationDataSaved) SaveMaterializationData();
    FinishResult();
  } catch (...) {
    // Scratch state is released on both the error path and the success path.
    FinishMaterialization();
    throw;
  }
  FinishMaterialization();
}

void TKVTAO::FinishMaterialization() noexcept {
  // FColumnBytes is cleared before the sorter and the value holders.
  FColumnBytes.clear();  // borrows the operators and the result's definitions
  FSorter.reset();
  FSortRow.clear();
  FFieldValue.reset();
  FDistinctFieldValues.clear();
  FRecordComparison.reset();
  FDistinctRows.reset();
}

// --- restarts --------------------------------------------------------------------------------

void TKVTAO::RestartExpressions() {
  // Sub-queries that do not depend on the row run again once in the new
  // execution; running functions start afresh.
  for (const auto& e : FExpressions)
    if (e && e->RootExprNode() != nullptr) e->RootExprNode()->ResetRunningState();
  // The filter's running state is reset as well as that of the link expressions.
  if (FFilterExpr && FFilterExpr->RootExprNode() != nullptr)
    FFilterExpr->RootExprNode()->ResetRunningState();
}

void TKVTAO::AddParamNodes(const std::vector<TKVTExprNode*>& Nodes) {
  // Nodes are added without duplicates; any node makes the operator parametrized.
  for (TKVTExprNode* n : Nodes)
    if (std::find(FParamNodes.begin(), FParamNodes.end(), n) == FParamNodes.end())
      FParamNodes.push_back(n);
  if (!FParamNodes.empty()) FParametrized = true;
}

// --- live leaves -------------------------------------------------------------------------------

void TKVTAO::FreeResultIndexLists() noexcept {
  // Clears the request and all four parallel lists together, so they stay the same length.
  FResultIndexRequested = false;
  FResultIndexFieldNumbers.clear();
  FResultIndexFieldsList.clear();
  FResultIndexAscDescFieldsList.clear();
  FResultIndexCaseInsFieldsList.clear();
}

void TKVTAO::FreeFilter() noexcept { FFilterExpr.reset(); }

void TKVTAO::AdoptLiveResult(std::unique_ptr<TKVTTable> Source) noexcept {
  // A table taken from elsewhere becomes the materialized result and is never kept as a spare.
  FResultReusable = false;
  FResultDataset = std::move(Source);
  ForgetFieldPlaces();
  FIsMaterialized = true;
}

std::unique_ptr<TKVTTable> TKVTAO::TakeResultDataset() noexcept {
  // The operator goes back to its own stepping, and the caller owns the table.
  ForgetFieldPlaces();
  FIsMaterialized = false;
  return std::move(FResultDataset);
}

// --- correlated sub-queries ---------------------------------------------------------------------

void TKVTAO::SetupSubQuery() {
  FSubQuery = true;
  // A sub-query operator and its whole subtree are parametrized, so they run again for each outer
  // row.
  FParametrized = true;
  if (FLeftAO) FLeftAO->SetupSubQuery();
  if (FRightAO) FRightAO->SetupSubQuery();
}

bool TKVTAO::FindExternalFieldNodes() {
  std::int32_t i = 0;
  TKVTAO* owner = nullptr;
  // Each external field node is gathered with the operator that owns its expression.
  while (TKVTExpression* e = GetNextExpression(i, false, owner))
    e->ExtractAllExternalFieldNodes(FExternalFieldNodes, owner);
  return !FExternalFieldNodes.empty();
}

void TKVTAO::AssignExternalFieldNodes(TKVTAO& SubQueryAO) {
  for (TKVTExternalFieldNode& n : SubQueryAO.FExternalFieldNodes) {
    // The sub-query's external nodes are bound to this operator and marked not to be reassigned;
    // they are also listed for later buffer updates.
    n.Field->AssignAO(this);
    n.Field->SetDoNotReassign(true);
    FExternalFieldNodesLinkedToSubQueryAO.push_back(n.Field);
  }
}

void TKVTAO::SetExternalFieldValues() {
  for (TKVTExternalFieldNode& n : FExternalFieldNodes) {
    TKVTExprNodeConst* c = n.Const != nullptr ? n.Const->AsConstNode() : nullptr;
    if (c == nullptr) continue;
    // Each constant gets the current outer value, or a NULL variant when the field gives none;
    // nodes without a constant are skipped.
    TKVTVariant* v = n.Field->GetDataValue();
    if (v != nullptr)
      c->SetDataValue(*v, true);
    else
      c->SetDataValue(TKVTVariant(), true);
  }
}

void TKVTAO::SetExternalFieldNodesCursor(TKVTCursor* Cursor) {
  // A cursor of another session is ignored. Nodes are matched by comparing CalcNameCRC of the
  // table names.
  if (Cursor == nullptr || Cursor->FSession != LSession) return;
  const std::uint32_t crc = CalcNameCRC(Cursor->FTableName, true);
  for (TKVTExternalFieldNode& n : FExternalFieldNodes) {
    TKVTExprNodeField* f = n.Field != nullptr ? n.Field->AsFieldNode() : nullptr;
    if (f == nullptr || CalcNameCRC(f->TableName(), true) != crc) continue;
    try {
      f->AssignCursor(Cursor);
      f->SetDoNotReassign(true);
    } catch (const EKVTException&) {
      // Another table of that name: the node keeps its binding.
    }
  }
}

void TKVTAO::SetExternalFieldNodesCursorBuffer(std::byte* Buffer) {
  // Every external field node reads the given buffer from now on.
  for (TKVTExternalFieldNode& n : FExternalFieldNodes)
    if (n.Field != nullptr) n.Field->AssignCursorBuffer(Buffer);
}

void TKVTAO::SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO(std::byte* Buffer) {
  for (TKVTExprNode* n : FExternalFieldNodesLinkedToSubQueryAO) n->AssignCursorBuffer(Buffer);
}

std::int32_t TKVTAO::GetFirstResultFieldNo() const {
  // -1 when no result column exists.
  return FResultFieldsOrder.empty() ? -1 : FResultFieldsOrder.front();
}

std::int32_t TKVTAO::GetFirstResultDatasetFieldNo() const {
  const std::int32_t n = GetFirstResultFieldNo();
  // This is the link's field number in its source, which after ReleaseAfterCopy is its column in
  // the result table.
  return n < 0 ? -1 : FFieldLinks[static_cast<std::size_t>(n)].FieldNo;
}

}  // namespace kvt::sql
