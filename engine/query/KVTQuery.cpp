/*
 * Implements the SQL query dataset and the link that ties it to a master dataset. A change to the
 * SQL text closes and unprepares the query, rewrites "?" parameters and rebuilds the parameter
 * list. Preparing makes a local SQL processor statement handle. ExecSQL and OpenCursor both run
 * through ExecuteOrOpen, which lets the database block the run, prepares if needed and binds
 * parameters, copying unbound ones from the master's current record. DB flags are reasons to keep
 * the statement prepared, and clearing the last one unprepares. Changes on the master reopen the
 * query through RefreshParams.
 */
#include "engine/query/KVTQuery.h"

#include "engine/components/framework/database_error.h"
#include "engine/components/framework/field.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/query/query_params.h"
#include "engine/sql/KVTLocalSQLProcessor.h"

namespace kvt {

namespace {
// The index into kMessageTable of the error raised when the database's before-execute hook blocks
// a run.
constexpr std::size_t kMsgExecuteBlocked = 500;
}  // namespace

// --- the master link ------------------------------------------------------------------

dbf::DataSet* TKVTQueryDataLink::GetDetailDataSet() const noexcept { return FQuery; }

void TKVTQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

// Only a change that names no single field reopens the query; a change to one field of the master
// record does not.
void TKVTQueryDataLink::RecordChanged(dbf::Field* Field) {
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

void TKVTQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// --- the query --------------------------------------------------------------------------

TKVTQuery::TKVTQuery(dbf::Component* AOwner)
    : TKVTDataSet(AOwner), FDataLink(std::make_unique<TKVTQueryDataLink>(this)) {
  SetIsTable(false);
  FSQL.SetOnChange([this](TKVTWideStringList&) { QueryChanged(); });
}

TKVTQuery::~TKVTQuery() {
  // Detached first, so nothing that touches the list during teardown calls back into QueryChanged.
  FSQL.SetOnChange(nullptr);
  try {
    Disconnect();
  } catch (...) {
    // A failing close must not escape a destructor; the handle goes anyway.
  }
  FStmtHandle.reset();
  FDataLink->SetDataSource(nullptr);
  // Overwrites the kept SQL text, which may hold passwords, before its memory is released.
  for (char16_t& c : FText) c = u'\xFFFF';
}

void TKVTQuery::SetSQL(const TKVTWideStringList& Value) {
  // An assignment of the same text is skipped, so it neither closes nor unprepares the query.
  if (Value.GetText() != FSQL.GetText()) FSQL.Assign(&Value);
}

void TKVTQuery::QueryChanged() {
  Disconnect();
  // Setting the rewritten text fires this handler again. The nested call skips the rewrite, and
  // the outer call then reads the already rewritten text.
  if (!FRewriting) RewritePositionalParams();
  const std::u16string text = FSQL.GetText();
  if (FParamCheck) {
    dbf::Params fresh;
    // The new list follows the parameter names of the SQL with unknown types, and the old list's
    // values are carried over before it is replaced.
    for (const std::u16string& name : ParamNamesOfSQL(text)) {
      fresh.CreateParam(ftUnknown, name);
    }
    fresh.AssignValues(FParams);
    FParams.Assign(fresh);
  }
  FText = text;
  DataEvent(dbf::DataEvent::PropertyChange);
}

void TKVTQuery::RewritePositionalParams() {
  const std::u16string text = FSQL.GetText();
  if (text.find(u'?') == std::u16string::npos) return;
  std::u16string rewritten;
  try {
    rewritten = ReplacePositionalParams(text);
  } catch (const Exception&) {
    return;  // a text the lexer rejects is kept as written; running it reports the fault
  }
  // An unchanged result is not set, so no further change notification fires.
  if (rewritten == text) return;
  FRewriting = true;
  try {
    FSQL.SetText(rewritten);
  } catch (...) {
    FRewriting = false;
    throw;
  }
  FRewriting = false;
}

void TKVTQuery::SetDataSource(dbf::DataSource* Value) {
  for (dbf::DataSource* s = Value; s != nullptr;) {
    dbf::DataSet* ds = s->GetDataSet();
    // Follows the chain of query data sources: if A's source shows B and B's source shows A,
    // linking A raises the circular-link error. A dataset that is not a query ends the walk.
    if (ds == this) {
      dbf::DatabaseError(dbf::framework_message(dbf::FrameworkMessage::CircularDataLink), this);
    }
    auto* query = dynamic_cast<TKVTQuery*>(ds);
    s = query != nullptr ? query->DataSource() : nullptr;
  }
  FDataLink->SetDataSource(Value);
}

std::int64_t TKVTQuery::RowsAffected() const noexcept {
  // Reads the live handle's count, or else the copy FreeStatement saved, which is -1 after a
  // prepare.
  return FStmtHandle ? FStmtHandle->FRowsAffected : FRowsAffected;
}

// --- preparing --------------------------------------------------------------------------

std::unique_ptr<TKVTLocalSQLProcessor> TKVTQuery::NewStatementHandle() {
  return std::make_unique<TKVTLocalSQLProcessor>(this, CaseInsensitive());
}

void TKVTQuery::CreateStatement(std::u16string_view Text) {
  auto handle = NewStatementHandle();
  handle->FKVTQuery = this;
  handle->FRequestLive = FRequestLive;
  handle->FDefaultDatabaseParams.RequestLive = FRequestLive;
  handle->FInMemory = InMemory();
  handle->FKeepPreparedQueries = PreparedExplicitly();
  handle->PrepareStatement(Text);
  // The handle is stored only after PrepareStatement succeeds, so a failed prepare leaves
  // FStmtHandle as it was.
  FStmtHandle = std::move(handle);
}

void TKVTQuery::FreeStatement() {
  // The row count is saved only when the last run gave no cursor, before the handle is freed.
  if (FNoCursor && FStmtHandle) FRowsAffected = FStmtHandle->FRowsAffected;
  TKVTDataSet::DestroyHandle();
  FStmtHandle.reset();
  FPrepared = false;
}

void TKVTQuery::SetPrepare(bool Value) {
  if (Value) {
    if (Handle() != nullptr) {
      RaiseKVTError(kErrQueryPrepareOpen, u"Cannot perform this operation on an open dataset");
    }
    if (FPrepared) return;
    FRowsAffected = -1;
    FNoCursor = true;
    const std::u16string text = FSQL.GetText();
    if (text.empty()) RaiseKVTError(kErrQueryPrepareNoSQL, u"No SQL statement available");
    CreateStatement(text);
    FPrepared = true;
  } else {
    if (!FPrepared) return;
    FreeStatement();
  }
}

void TKVTQuery::Prepare() {
  // The flag is a reason to stay prepared and is withdrawn if preparing throws.
  SetDBFlag(kDBFlagPrepared, true);
  try {
    SetPrepare(true);
  } catch (...) {
    SetDBFlag(kDBFlagPrepared, false);
    throw;
  }
}

void TKVTQuery::UnPrepare() {
  SetPrepare(false);
  // Unpreparing first means clearing the flag afterwards finds nothing left to free.
  SetDBFlag(kDBFlagPrepared, false);
}

void TKVTQuery::PrepareSQL(std::u16string_view Value) { CreateStatement(Value); }

void TKVTQuery::SetDBFlag(int Flag, bool Value) {
  if (!Value && Flag >= 0 && Flag <= 15) {
    const auto rest = static_cast<std::uint16_t>(DBFlags() & ~(1u << Flag));
    // With only the cursor flag set, clearing it gives rest 0 and unprepares before the base class
    // clears the bit; only flags 0 .. 15 are counted.
    if (rest == 0 && FPrepared) SetPrepare(false);
  }
  TKVTDataSet::SetDBFlag(Flag, Value);
}

void TKVTQuery::Disconnect() {
  Close();
  UnPrepare();
}

// --- running ------------------------------------------------------------------------------

void TKVTQuery::SetParamsFromCursor() {
  dbf::DataSet* master = DataSource() != nullptr ? DataSource()->GetDataSet() : nullptr;
  if (master == nullptr) return;
  master->GetFieldDefs().Update();
  for (std::int32_t i = 0; i < FParams.Count(); ++i) {
    dbf::Param& p = FParams.Items(i);
    // A parameter the caller bound keeps its value. The others take the same-named master field's
    // value and are marked unbound again, so each run reads the master's current record.
    if (p.Bound()) continue;
    p.SetValue(master->FieldByName(p.Name()).Value());
    p.SetBound(false);
  }
}

TKVTCursor* TKVTQuery::ExecuteOrOpen(bool GetCursor) {
  if (FSQL.Count() == 0) RaiseKVTError(kErrQueryNoSQL, u"No SQL statement available");
  if (TKVTDatabase* db = Database()) {
    bool block = false;
    db->DoBeforeExecuteSQL(this, block);
    // The hook sets block to forbid the run, which then fails before anything is prepared.
    if (block) dbf::DatabaseError(kMessageTable[kMsgExecuteBlocked], this);
  }
  if (!FPrepared) SetPrepare(true);
  if (DataSource() != nullptr) SetParamsFromCursor();
  if (FParams.Count() > 0) BindParams(FParams, FStmtHandle->SQLParams());
  TKVTCursor* cursor = nullptr;
  if (GetCursor) {
    cursor = FStmtHandle->OpenQuery(nullptr);
    SetReadOnly(FStmtHandle->FReadOnly);
    // A result that shows some columns of a live table under their select
    // names is a projection of that table's cursor.
    SetProjectionSet(cursor != nullptr && cursor->FIsProjectionSet);
  } else {
    FStmtHandle->ExecuteQuery();
  }
  if (TKVTDatabase* db = Database()) db->DoAfterExecuteSQL(this);
  // Records whether the last run produced a cursor; FreeStatement reads it to keep the
  // rows-affected count.
  FNoCursor = cursor == nullptr;
  return cursor;
}

void TKVTQuery::ExecSQL() {
  CheckInactive();
  // The flag keeps the statement prepared during the run, and clearing it afterwards unprepares
  // unless another reason remains.
  SetDBFlag(kDBFlagQueryResult, true);
  try {
    ExecuteOrOpen(false);
  } catch (...) {
    SetDBFlag(kDBFlagQueryResult, false);
    throw;
  }
  SetDBFlag(kDBFlagQueryResult, false);
}

void TKVTQuery::OpenCursor(bool InfoQuery) {
  if (Handle() == nullptr) {
    SetDBFlag(kDBFlagCursor, true);
    // Marks that this open set the cursor flag, so a failed open or CloseCursor clears only a flag
    // this open set.
    FHoldsCursorReason = true;
    try {
      // The cursor stays the handle's last statement's; the dataset
      // borrows it. Without one the open fails with "Error creating table
      // handle" after the statements have run.
      if (TKVTCursor* cursor = ExecuteOrOpen(true)) SetExternalHandle(cursor);
    } catch (...) {
      FHoldsCursorReason = false;
      SetDBFlag(kDBFlagCursor, false);
      throw;
    }
  }
  try {
    TKVTDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    // A failed base open withdraws the cursor reason this open added.
    if (FHoldsCursorReason) {
      FHoldsCursorReason = false;
      if ((DBFlags() & (1u << kDBFlagCursor)) != 0) SetDBFlag(kDBFlagCursor, false);
    }
    throw;
  }
}

void TKVTQuery::CloseCursor() {
  TKVTDataSet::CloseCursor();
  if (FHoldsCursorReason) {
    FHoldsCursorReason = false;
    if ((DBFlags() & (1u << kDBFlagCursor)) != 0) SetDBFlag(kDBFlagCursor, false);
  }
}

void TKVTQuery::DestroyHandle() {
  TKVTDataSet::DestroyHandle();
  // A query with parameters, or one prepared explicitly, keeps its
  // prepared handle for the next run; any other prepares again on the
  // next open.
  if (FParams.Count() == 0 && FPrepared && !PreparedExplicitly()) FreeStatement();
}

void TKVTQuery::RefreshParams() {
  DisableControls();
  try {
    dbf::DataSet* master = DataSource() != nullptr ? DataSource()->GetDataSet() : nullptr;
    // Reopens only while the master is active and not in SetKey state; DisableControls keeps
    // controls from showing the closed state between Close and Open.
    if (master != nullptr && master->Active() &&
        master->State() != dbf::DataSetState::SetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TKVTQuery::GetDetailLinkFields(std::vector<dbf::Field*>& MasterFields,
                                    std::vector<dbf::Field*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  dbf::DataSet* master = DataSource() != nullptr ? DataSource()->GetDataSet() : nullptr;
  if (master == nullptr) return;
  for (std::int32_t i = 0; i < FParams.Count(); ++i) {
    const std::u16string& name = FParams.Items(i).Name();
    // A pair needs a master field of the parameter's name; the detail field is added only when it
    // also exists, so the two lists may differ in length.
    if (dbf::Field* f = master->FindField(name)) {
      MasterFields.push_back(f);
      if (dbf::Field* d = FindField(name)) DetailFields.push_back(d);
    }
  }
}

}  // namespace kvt
