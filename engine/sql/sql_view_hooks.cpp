#include "engine/sql/sql_view_hooks.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTViewDefs.h"
#include "engine/components/KVTDataSet.h"
#include "engine/sql/KVTLocalSQLProcessor.h"
#include "engine/sql/KVTSQLCursorCommand.h"
#include "engine/tables/KVTLocalSession.h"

namespace kvt::sql {

namespace {

// A view whose select text gives no live cursor (its rows are a copy).
constexpr std::int32_t kErrViewNotLive = 12606;
// A view that names more columns than its query gives: when created, and
// when read after a table it reads lost columns.
constexpr std::int32_t kErrViewColumnNamesCount = 12577;
constexpr std::int32_t kErrViewColumnCount = 12607;
// A view whose columns, as named, repeat a name.
constexpr std::int32_t kErrViewColumnTwice = 12609;

// The queries a cursor over a view of a view depends on; members go in
// reverse order, so the outer query is released before the inner one.
struct ViewQueryChain {
  std::shared_ptr<void> inner;
  std::shared_ptr<void> outer;
};

// A processor over the session's database for Text.
std::unique_ptr<TKVTLocalSQLProcessor> view_processor(TKVTBaseSession& Session,
                                                      std::u16string_view Text) {
  auto p = std::make_unique<TKVTLocalSQLProcessor>(nullptr, Session.FCaseInsensitive);
  Session.SetDatabaseParams(p->FDefaultDatabaseParams);
  p->FRequestLive = true;
  p->PrepareStatement(Text);
  return p;
}

std::vector<std::u16string> view_tables_read(TKVTBaseSession& Session,
                                             std::u16string_view SelectStatement) {
  std::unique_ptr<TKVTLocalSQLProcessor> p = view_processor(Session, SelectStatement);
  TKVTWideStringList names;
  p->OpenQuery(&names);
  std::vector<std::u16string> out;
  names.ExportToTstrings(&out);
  return out;
}

// The view's column names, when it gives them, replace the names of its
// query's columns in order (columns past the list keep theirs); the
// columns as named become those a statement over the view refers to.
// 12607 when the list is longer than the query's columns (a table the
// view reads lost columns since), 12609 when a name comes twice.
void name_view_columns(TKVTCursor& Cursor, const TKVTViewDef& View) {
  const std::int32_t named = View.FColumnNames.Count();
  const std::int32_t count = Cursor.FVisibleFieldDefs.Count();
  if (named > count) {
    RaiseKVTError(kErrViewColumnCount,
                  u"Error - view '%s' names %d columns, but its query gives %d",
                  {View.Name(), named, count});
  }
  Cursor.FViewFieldDefs.Clear();
  for (std::int32_t i = 0; i < count; ++i) {
    TKVTFieldDef* visible = Cursor.FVisibleFieldDefs.GetDef(i);
    if (i < named) visible->SetName(View.FColumnNames.GetString(i));
    if (Cursor.FViewFieldDefs.GetDefNumberByName(visible->Name()) >= 0) {
      RaiseKVTError(kErrViewColumnTwice, u"Error - view '%s' has two columns named '%s'",
                    {View.Name(), visible->Name()});
    }
    TKVTFieldDef* shown = Cursor.FViewFieldDefs.AddCreated();
    shown->Assign(*visible);
    shown->FFieldNoReference = visible->FFieldNoReference;
  }
}

std::unique_ptr<TKVTCursor> view_open(TKVTBaseSession& Session, const TKVTViewDef& View) {
  std::shared_ptr<TKVTLocalSQLProcessor> p = view_processor(Session, View.FSelectStatement);
  p->OpenQuery(nullptr);
  std::unique_ptr<TKVTCursor> c = p->ResetRootAOCursorInResultDataset();
  if (c == nullptr) {
    // A live result that the query's own condition filters stays with the
    // root's dataset; the processor lives as long as the cursor, so the
    // dataset may hand it over.
    auto* query = dynamic_cast<TKVTSQLCursorCommand*>(p->LastStatement());
    TKVTCursor* result = query != nullptr ? query->GetResultCursor() : nullptr;
    TKVTDataSet* dataset = query != nullptr ? query->GetResultDataset() : nullptr;
    if (result != nullptr && !result->IsTemporaryTable() && dataset != nullptr)
      c = dataset->ResetHandle();
  }
  if (c == nullptr) {
    RaiseKVTError(kErrViewNotLive,
                  u"Error - the rows of view '%s' cannot be opened: its query gives no live result",
                  {View.Name()});
  }
  name_view_columns(*c, View);
  // The query's condition is the view's own: a statement over the view
  // sets its filter beside it, never in its place.
  if (c->FSQLFilterExpression != nullptr) {
    c->FViewSQLFilters.push_back(c->FSQLFilterExpression);
    c->FSQLFilterExpression = nullptr;
  }
  // The cursor's filter belongs to the query's tree: the processor stays
  // as long as the cursor. Over another view the cursor is that view's own,
  // whose query must stay too: it goes after this one.
  if (c->FKeepAlive) {
    auto chain = std::make_shared<ViewQueryChain>();
    chain->inner = std::move(c->FKeepAlive);
    chain->outer = std::move(p);
    c->FKeepAlive = std::move(chain);
  } else {
    c->FKeepAlive = std::move(p);
  }
  c->FIsView = true;
  c->FIsViewWithCheckOption = View.FWithCheckOption;
  c->FViewName = View.Name();
  c->FViewSelect = View.FSelectStatement;
  return c;
}

}  // namespace

void CheckViewColumnNames(TKVTBaseSession& Session, std::u16string_view ViewName,
                          std::u16string_view SelectStatement,
                          const TKVTWideStringList& ColumnNames) {
  const std::int32_t named = ColumnNames.Count();
  if (named == 0) return;
  std::unique_ptr<TKVTLocalSQLProcessor> p = view_processor(Session, SelectStatement);
  p->OpenQuery(nullptr);
  auto* query = dynamic_cast<TKVTSQLCursorCommand*>(p->LastStatement());
  TKVTCursor* result = query != nullptr ? query->GetResultCursor() : nullptr;
  // Without a result the session's own checks of the text report it.
  if (result == nullptr) return;
  const std::int32_t count = result->FVisibleFieldDefs.Count();
  if (named > count) {
    RaiseKVTError(kErrViewColumnNamesCount,
                  u"Error - cannot create view '%s'. Invalid columns count specified ( %d ), "
                  u"query returns %d columns, SQL statement: \r\n%s",
                  {ViewName, named, count, SelectStatement});
  }
  const TKVTWideStringList no_children;
  const TKVTViewDef view(ViewName, SelectStatement, no_children, &ColumnNames, false, {});
  name_view_columns(*result, view);
}

void RegisterSqlViewHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    TKVTViewSqlHooks hooks;
    hooks.TablesRead = &view_tables_read;
    hooks.OpenView = &view_open;
    SetViewSqlHooks(hooks);
  });
}

}  // namespace kvt::sql
