// KVTLocalCursor: what the cursor sees and how it finds records: the record
// bitmap's reset, the projected fields, the dataset and SQL filters, the
// range on the current index, FindKey, and the table locks a dataset takes
// around several calls. The table data applies the filters and the range
// (KVTTableData_search.cpp); the cursor only keeps them and empties its
// record bitmap whenever they change, so that the next navigation collects
// the visible records again.
//
// Filters given as text (ActivateFilters) and locate conditions are parsed
// by the expressions layer for this cursor; the table data evaluates them.
#include <memory>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"

namespace kvt {

void TKVTLocalCursor::DisableRecordBitmap() {
  if (FRecordBitmap != nullptr) FRecordBitmap->SetActive(false);
}

void TKVTLocalCursor::ApplyProjection(const TKVTWideStringList& FieldNamesList,
                                      const TKVTWideStringList* AliasList) {
  // Without an alias list every field keeps its name.
  const std::int32_t names = FieldNamesList.Count();
  const std::int32_t aliases = AliasList != nullptr ? AliasList->Count() : names;
  if (names != aliases) {
    RaiseKVTError(kErrProjectionListLengths, u"Error - different lists length. L1 = %d, L2 = %d",
                  {names, aliases});
  }
  if (names == 0) {
    RaiseKVTError(kErrProjectionNoFields, u"No fields were specified while setting projection");
  }
  FVisibleFieldDefs.Clear();
  for (std::int32_t i = 0; i < names; ++i) {
    const std::u16string name = FieldNamesList.GetStrings(i);
    std::int32_t no = -1;
    if (FViewFieldDefs.Count() > 0) {
      // Over a view, the names are the view's columns.
      const std::int32_t shown = FViewFieldDefs.GetDefNumberByName(name);
      if (shown >= 0) no = FViewFieldDefs.GetDef(shown)->FFieldNoReference;
    } else {
      no = FFieldDefs.GetDefNumberByName(name);
    }
    if (no < 0) RaiseKVTError(kErrProjectionNoField, u"Cannot find field %s", {name});
    TKVTFieldDef* visible = FVisibleFieldDefs.AddCreated();
    visible->Assign(*FFieldDefs.GetDef(no));
    visible->FFieldNoReference = no;
    if (AliasList != nullptr) {
      const std::u16string alias = AliasList->GetStrings(i);
      if (!alias.empty()) visible->SetName(alias);
    }
  }
}

void TKVTLocalCursor::ActivateFilters(std::u16string_view FilterText, bool CaseInsensitive,
                                      bool PartialKey) {
  // Parsed apart and installed only once it parsed: a failing text leaves
  // the filter in force that the view was built with.
  // A sub-query of the filter reads the tables of the dataset's database
  // (the cursor's own unless its rows are a copy in a temporary table): its
  // session names it (session, database and memory flag), as a statement
  // run on that session would.
  TKVTBaseSession* scope = FFilterSession != nullptr ? FFilterSession : FSession;
  auto filter = std::make_unique<TKVTExpression>(scope, nullptr);
  if (scope != nullptr) {
    filter->SetSessionName(scope->FSessionName);
    filter->SetDatabaseName(scope->FDatabaseName);
    filter->SetInMemory(scope->FInMemory);
  }
  filter->ParseForFilter(this, FilterText, CaseInsensitive, PartialKey);
  filter_expression_ = std::move(filter);
  FFilterExpression = filter_expression_.get();
  DisableRecordBitmap();
}

void TKVTLocalCursor::DeactivateFilters() {
  // An SQL filter keeps the dataset's filter as it is.
  if (HasSQLFilter()) return;
  FFilterExpression = nullptr;
  filter_expression_.reset();
  DisableRecordBitmap();
}

bool TKVTLocalCursor::Locate(std::u16string_view KeyFields, const Variant& KeyValues,
                             bool CaseInsensitive, bool PartialKey) {
  TKVTTableData& data = table_data();
  const auto condition = std::make_unique<TKVTExpression>(FSession, nullptr);
  condition->ParseForLocate(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  return data.Locate(*this, condition.get());
}

bool TKVTLocalCursor::FindKey(TKVTSearchCondition SearchCondition) {
  return table_data().FindKey(*this, SearchCondition);
}

bool TKVTLocalCursor::KeyExists() { return table_data().KeyExists(*this); }

void TKVTLocalCursor::ResetRange() {
  // The buffers are the dataset's: it frees them.
  FRangeStartBuffer = nullptr;
  FRangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

void TKVTLocalCursor::ApplyRange(std::byte* StartBuffer, std::byte* EndBuffer,
                                 std::int32_t StartKeyFieldCount, std::int32_t EndKeyFieldCount,
                                 bool StartExclusive, bool EndExclusive) {
  FRangeStartBuffer = StartBuffer;
  FRangeEndBuffer = EndBuffer;
  FRangeStartKeyFieldCount = StartKeyFieldCount;
  FRangeEndKeyFieldCount = EndKeyFieldCount;
  FRangeStartExclusive = StartExclusive;
  FRangeEndExclusive = EndExclusive;
  DisableRecordBitmap();
}

void TKVTLocalCursor::SetSQLFilter(TKVTExpression* FilterExpr) {
  // The statement owns its filter: a previous one is dropped, not freed.
  // The record bitmap is left as it is: the statement hands its filter
  // over before it reads.
  if (FilterExpr != nullptr) FilterExpr->AssignCursor(this);
  FSQLFilterExpression = FilterExpr;
}

void TKVTLocalCursor::LockTable(bool bWriteMode) {
  table_data().LockTable(bWriteMode, FSession, kErrCursorLockTable, true);
}

void TKVTLocalCursor::UnlockTable(bool bWriteMode) {
  table_data().UnlockTable(bWriteMode, FSession, true);
}

}  // namespace kvt
