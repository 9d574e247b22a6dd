#include "engine/sql/KVTAOTable.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/table_info.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/record_buffer.h"
#include "engine/sql/KVTAOJoin.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/backward_runs.h"
#include "engine/sql/cursor_table.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/sql_texts.h"
#include "platform/core/utf.h"

namespace kvt::sql {

namespace {

std::u16string hex(std::uint32_t Value, int Digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", Digits, Value);
  return utf8_to_utf16(buf);
}

}  // namespace

TKVTAOTable::TKVTAOTable(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string DatabaseName,
                         std::string SessionName, std::u16string_view TableName,
                         std::u16string_view TableAlias, bool bInMemory, bool bSystemTable)
    : TKVTAO(Session, Params, SessionName, TableName, TableAlias, nullptr, nullptr),
      FInMemory(bInMemory),
      FDatabaseName(DatabaseName) {
  FIsAOTable = true;
  FSourceDataset = std::make_unique<TKVTTable>();
  LSource = FSourceDataset.get();
  TKVTTable& t = *FSourceDataset;
  t.SetSessionName(SessionName);
  t.SetInMemory(bInMemory);
  t.SetDatabaseName(DatabaseName);
  t.SetTableName(TableName);
  try {
    if (bSystemTable || t.IsSystemTable()) {
      FSystemTable = true;
      BuildSystemTable();
    } else {
      if (bInMemory && !t.Exists())
        throw EKVTException(kErrAOTableNotExists, kMessageTable[407], {std::u16string(TableName)});
      t.Open();
    }
  } catch (const EKVTException& e) {
    if (e.NativeError() == kErrAOTableNotExists) throw;
    throw EKVTException(
        kErrAOTableOpen, kMessageTable[340],
        {std::u16string(TableName), utf8_to_utf16(DatabaseName), utf8_to_utf16(SessionName),
         std::u16string(bInMemory ? u"True" : u"False"), std::u16string(), e.message()});
  }
  AddSourceLinks();
}

TKVTAOTable::TKVTAOTable(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string DatabaseName,
                         std::string SessionName, std::unique_ptr<TKVTSQLUnion> Query,
                         std::u16string_view TableAlias, bool bInMemory, std::u16string SubQuerySQL)
    : TKVTAO(Session, Params, SessionName, TableAlias, TableAlias, nullptr, nullptr),
      FInMemory(bInMemory),
      FDatabaseName(DatabaseName) {
  FSubQueryStatement = std::move(Query);
  FSubQuerySQL = std::move(SubQuerySQL);
  FIsAOTable = true;
  auto source = std::make_unique<TKVTCursorTable>();
  source->SetSessionName(SessionName);
  source->SetInMemory(bInMemory);
  source->SetDatabaseName(DatabaseName);
  FSourceDataset = std::move(source);
  LSource = FSourceDataset.get();
  if (!FSubQueryStatement) RaiseNilPointer(kErrSubQueryNoTree);
  // Kept: the query runs again whenever the operator does.
  FSubQueryStatement->SetKeptForRerun(true);
  if (plan_choices().DerivedColumnPruning && ColumnsCanBeNarrowed()) {
    // The query runs when the operator materialises, once the outer query
    // has named the columns it reads.
    PlanSubQuery();
    return;
  }
  RunSubQuery();
  AddSourceLinks();
  // The query's parameters are the statement's: new values reach them.
  if (sql::TKVTAO* root = FSubQueryStatement->GetRootAO()) AddParamNodes(root->ParamNodes());
}

void TKVTAOTable::RaiseSubQueryFailure(const EKVTException& e) const {
  throw EKVTException(
      kErrAOTableOpen, kMessageTable[340],
      {TableAlias(), utf8_to_utf16(FDatabaseName), utf8_to_utf16(SessionName()),
       std::u16string(FInMemory ? u"True" : u"False"), FSubQuerySQL, e.message()});
}

bool TKVTAOTable::ColumnsCanBeNarrowed() {
  // One query block: dropping a column changes no row unless the block
  // compares whole rows (DISTINCT) or groups them; set operations compare
  // whole rows too.
  const TKVTQueryExprNode* node = FSubQueryStatement->RootNode();
  if (node == nullptr || node->NodeType != qetSelect || !node->SelectCommand) return false;
  TKVTSQLSelect& block = *node->SelectCommand;
  return !block.Distinct && block.IntoTable.empty() && !block.IsAggregating();
}

void TKVTAOTable::PlanSubQuery() {
  try {
    FSubQueryStatement->BuildTreeForRun();
  } catch (const EKVTException& e) {
    RaiseSubQueryFailure(e);
  }
  TKVTAO* root = FSubQueryStatement->GetRootAO();
  if (root == nullptr) RaiseNilPointer(kErrSubQueryNoTree);
  // The columns the query's rows will have, each hidden until the outer
  // query names it; they read from no dataset until the query has run.
  std::int32_t i = 0;
  for (TKVTAO::PlannedColumn& c : root->PlannedResultColumns()) {
    TKVTFieldLink l;
    l.FieldName = std::move(c.Name);
    l.OriginalFieldName = l.FieldName;
    l.TableName = this->TableName();
    l.TableAlias = this->TableAlias();
    l.FieldType = c.Type;
    l.FieldSize = c.Size;
    l.Dataset = nullptr;
    l.FieldNo = i++;
    l.IsHidden = true;
    AddFieldLink(std::move(l));
  }
  FSubQueryColumns = static_cast<std::size_t>(i);
  std::vector<TKVTExprNode*> params;
  root->CollectParamNodes(params);
  AddParamNodes(params);
  FSubQueryPlanned = true;
}

void TKVTAOTable::RunPlannedSubQuery() {
  FSubQueryPlanned = false;
  TKVTAO* root = FSubQueryStatement->GetRootAO();
  if (root == nullptr) RaiseNilPointer(kErrSubQueryNoTree);
  const std::size_t columns = FSubQueryColumns;
  std::vector<std::int32_t> planned_links = root->ResultFieldsOrder();
  planned_links.resize(std::min(planned_links.size(), columns));
  // The columns that the parts of the filter moved into the query read
  // stay, as the query's own WHERE keeps them.
  std::vector<bool> keep(columns, false);
  if (planned_links.size() == columns) PushFilterIntoSubQuery(*root, planned_links, keep);
  // Only what the outer query reads is computed and copied; with nothing
  // read, one column keeps the rows countable.
  const std::vector<bool> read = ColumnsRead();
  for (std::size_t j = 0; j < read.size(); ++j) {
    if (!read[j]) continue;
    if (j < columns) {
      keep[j] = true;
      continue;
    }
    // A second link of a column selected twice reads that column.
    const TKVTFieldLink& l = FieldLinks()[j];
    if (l.IsExpression || l.AO != nullptr) continue;
    for (std::size_t k = 0; k < columns; ++k)
      if (sql_texts::same_name(FieldLinks()[k].FieldName, l.FieldName)) keep[k] = true;
  }
  if (planned_links.size() == columns && SubQueryJoinReadLive(*root)) {
    root->KeepResultColumns(keep);
    RunSubQueryJoinLive(*root, planned_links, keep);
    AddParamNodes(root->ParamNodes());
    return;
  }
  root->KeepResultColumns(keep);
  RunSubQuery();
  TKVTTable& t = *LSource;
  for (TKVTFieldLink& l : Links()) {
    // The links of the rows' columns (and their copies for a column
    // selected twice); expression links are the operator's own.
    if (l.IsExpression || l.AO != nullptr || l.Dataset != nullptr) continue;
    std::int32_t no = -1;
    for (std::int32_t k = 0; k < t.FieldCount() && no < 0; ++k)
      if (sql_texts::same_name(t.Fields(k).FieldName(), l.FieldName)) no = k;
    if (no < 0) {
      // A column the query no longer computes: reading it is an error,
      // never a value of another column.
      l.Dataset = nullptr;
      l.AO = nullptr;
      l.FieldNo = -1;
      continue;
    }
    const auto& def = t.AdvFieldDefs().Items(no);
    l.FieldType = def.DataType;
    l.FieldSize = def.Size;
    l.Dataset = &t;
    l.FieldNo = no;
  }
  ForgetFieldPlaces();  // the links read the query's result table
  // The query's own parameter nodes, as a run gathers them.
  AddParamNodes(root->ParamNodes());
}

namespace {

// Marks the links of AO that field nodes of the subtree read.
void mark_fields_read(TKVTExprNode* Node, const TKVTAO* AO, std::vector<bool>& Read) {
  if (Node == nullptr) return;
  if (TKVTExprNodeField* f = Node->AsFieldNode()) {
    const std::int32_t no = f->FieldNo();
    if (f->AO() == AO && no >= 0 && static_cast<std::size_t>(no) < Read.size())
      Read[static_cast<std::size_t>(no)] = true;
  }
  for (std::int32_t i = 0; i < Node->ChildrenCount(); ++i) mark_fields_read(Node->Child(i), AO, Read);
}

// A column's place in Record (nullptr: the caller supplies the record).
template <class Place>
void fill_slot(const Place& P, const std::byte* Record, TKVTAO::FieldSlot& Slot) {
  Slot.Record = Record;
  Slot.Offset = P.Offset;
  Slot.Size = P.Size;
  Slot.NullBit = P.NullBit;
  Slot.Type = P.Type;
}

}  // namespace

std::vector<bool> TKVTAOTable::ColumnsRead() {
  // Operators above unhide the links they read; the operator's own filter
  // and expressions, and outer references of correlated sub-queries bound
  // here, read links without unhiding them.
  std::vector<bool> read;
  for (const TKVTFieldLink& l : FieldLinks()) read.push_back(!l.IsHidden);
  for (std::int32_t n : ResultFieldsOrder())
    if (n >= 0 && static_cast<std::size_t>(n) < read.size()) read[static_cast<std::size_t>(n)] = true;
  std::int32_t index = 0;
  TKVTAO* owner = nullptr;
  while (TKVTExpression* e = GetNextExpression(index, false, owner))
    mark_fields_read(e->RootExprNode(), this, read);
  for (TKVTExprNode* n : ExternalFieldNodesBoundHere()) mark_fields_read(n, this, read);
  return read;
}

bool TKVTAOTable::SubQueryJoinReadLive(TKVTAO& Root) {
  auto* join = dynamic_cast<TKVTAOJoin*>(&Root);
  if (join == nullptr || !plan_choices().JoinResultLive || !RowsReadForward() || IsRootAO() ||
      IsSubQueryAO() || Parametrized() || HasTop() || DistinctApplied() ||
      !IntoTableName().empty() || ResultIndexRequested() || !ResultIndexName().empty() ||
      FilterExpr() != nullptr || ResultFieldCount() > 0 || HasExternalFieldNodesLinked())
    return false;
  for (const TKVTFieldLink& l : FieldLinks())
    if (l.IsExpression || l.AO != nullptr) return false;
  join->SetRowsReadForward(true);
  if (join->RowsCanBeReadLive()) return true;
  join->SetRowsReadForward(false);
  return false;
}

void TKVTAOTable::RunSubQueryJoinLive(TKVTAO& Root, const std::vector<std::int32_t>& PlannedLinks,
                                      const std::vector<bool>& Keep) {
  // The join's tables stay locked while the parent reads its rows; the
  // operator's UnlockTable releases them.
  // Marked first: a lock that fails half way is released the same way.
  FSubQueryTreeLocked = true;
  try {
    Root.LockTable(false);
    Root.Execute(true);
  } catch (const EKVTException& e) {
    UnlockTable();
    RaiseSubQueryFailure(e);
  } catch (...) {
    UnlockTable();
    throw;
  }
  FSubQueryRan = true;
  FJoinRows = &Root;
  for (TKVTFieldLink& l : Links()) {
    if (l.IsExpression || l.AO != nullptr || l.Dataset != nullptr) continue;
    // A planned column by its name (also the second link of a column
    // selected twice); a column the query does not keep reads nothing.
    std::int32_t link = -1;
    for (std::size_t k = 0; k < PlannedLinks.size() && link < 0; ++k)
      if (Keep[k] && sql_texts::same_name(FieldLinks()[k].FieldName, l.FieldName))
        link = PlannedLinks[k];
    l.AO = link >= 0 ? &Root : nullptr;
    l.FieldNo = link;
  }
  ForgetFieldPlaces();  // the links read the query's rows
}

void TKVTAOTable::RunSubQuery() {
  auto& source = static_cast<TKVTCursorTable&>(*LSource);
  source.Close();
  try {
    bool read_only = true;
    if (FSubQueryStatement->GetRootAO() == nullptr || !FSubQueryRan)
      FSubQueryStatement->ExecSQL(true, false, read_only);
    else
      FSubQueryStatement->Reopen(false, read_only);
    FSubQueryRan = true;
    TKVTCursor* rows = FSubQueryStatement->GetResultCursor();
    if (rows == nullptr) RaiseNilPointer(kErrSubQueryNoResult);
    source.OpenOver(rows);
  } catch (const EKVTException& e) {
    RaiseSubQueryFailure(e);
  }
  FSubQueryRowsFresh = true;
}

void TKVTAOTable::AddSourceLinks() {
  TKVTTable& t = *LSource;
  for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
    TKVTFieldLink l;
    l.FieldName = t.Fields(i).FieldName();
    l.OriginalFieldName = l.FieldName;
    l.TableName = this->TableName();
    l.TableAlias = this->TableAlias();
    const auto& def = t.AdvFieldDefs().Items(i);
    l.FieldType = def.DataType;
    l.FieldSize = def.Size;
    l.Dataset = &t;
    l.FieldNo = i;
    l.IsHidden = true;
    AddFieldLink(std::move(l));
  }
}

TKVTAOTable::~TKVTAOTable() {
  try {
    UnlockTable();
  } catch (...) {
    // The table goes away with the operator; a failed unlock changes nothing.
  }
  // The base frees the filter (and a live source) after this destructor:
  // the source cursor must not keep pointing at it.
  DetachFilters();
  // A FROM sub-query's source reads the query's cursor: it goes first,
  // also while the base holds it as the live result.
  if (FSubQueryStatement && FLive && !FSourceDataset) FSourceDataset = TakeResultDataset();
  if (FSubQueryStatement && FSourceDataset) {
    FSourceDataset.reset();
    LSource = nullptr;
  }
}

void TKVTAOTable::DetachFilters() noexcept {
  if (LSource == nullptr || LSource->Handle() == nullptr) return;
  try {
    LSource->SetSQLFilter(nullptr);
  } catch (...) {
    // Without a cursor there is nothing to detach.
  }
}

void TKVTAOTable::BuildSystemTable() {
  TKVTTable& t = *FSourceDataset;
  TKVTDatabase* db = t.Database();
  const bool opened_here = db == nullptr;
  if (opened_here) db = t.OpenDatabase();
  if (db == nullptr)
    throw EKVTException(kErrAOTableNotExists, kMessageTable[407], {utf8_to_utf16(FDatabaseName)});
  TKVTTableInfoArray info;
  try {
    info = db->GetTablesInfo(true);
  } catch (...) {
    if (opened_here) TKVTDataSet::CloseDatabase(db);
    throw;
  }
  if (opened_here) TKVTDataSet::CloseDatabase(db);
  std::int32_t name_size = 1, comment_size = 1;
  for (const TKVTTableInfo& ti : info) {
    name_size = std::max(name_size, static_cast<std::int32_t>(ti.TableName.size()));
    comment_size = std::max(comment_size, static_cast<std::int32_t>(ti.Comment.size()));
  }
  t.SetInMemory(false);
  t.SetTableName(u"");
  t.SetTemporary(true);
  t.GetFieldDefs().Clear();
  t.GetFieldDefs().Add(u"Table Name", ftFixedWideChar, name_size);
  t.GetFieldDefs().Add(u"Creation Date", ftDateTime, 0);
  t.GetFieldDefs().Add(u"Last Modification Date", ftDateTime, 0);
  t.GetFieldDefs().Add(u"Last Operation", ftFixedWideChar, 23);
  t.GetFieldDefs().Add(u"Status", ftFixedChar, 4);
  t.GetFieldDefs().Add(u"State", ftFixedChar, 8);
  t.GetFieldDefs().Add(u"MetaData State", ftFixedChar, 2);
  t.GetFieldDefs().Add(u"Comment", ftFixedWideChar, comment_size);
  t.CreateTable();
  t.Open();
  for (const TKVTTableInfo& ti : info) {
    t.Append();
    t.Fields(0).SetAsWideString(ti.TableName);
    t.Fields(1).SetAsDateTime(ti.CreationDate);
    t.Fields(2).SetAsDateTime(ti.TableState.LastModificationDate);
    t.Fields(3).SetAsWideString(LastTableOperationName(ti.TableState.LastTableOperation));
    t.Fields(4).SetAsWideString(hex(ti.TableState.TableFailureFlags, 4));
    t.Fields(5).SetAsWideString(hex(ti.TableState.TableState, 8));
    t.Fields(6).SetAsWideString(hex(ti.TableState.TableMetaDataState, 2));
    t.Fields(7).SetAsWideString(ti.Comment);
    t.Post();
  }
}

void TKVTAOTable::LockTable(bool bWriteMode) {
  if (FTableLocked || LSource == nullptr || LSource->Handle() == nullptr) return;
  if (LSource->Handle()->IsTemporaryTable()) return;
  LSource->LockTable(bWriteMode);
  FTableLocked = true;
  FTableLockedInWriteMode = bWriteMode;
}

void TKVTAOTable::UnlockTable() {
  if (FSubQueryTreeLocked) {
    FSubQueryTreeLocked = false;
    if (TKVTAO* root = FSubQueryStatement ? FSubQueryStatement->GetRootAO() : nullptr)
      root->UnlockTable();
  }
  if (!FTableLocked) return;
  FTableLocked = false;
  if (LSource != nullptr && LSource->Handle() != nullptr)
    LSource->UnlockTable(FTableLockedInWriteMode);
}

void TKVTAOTable::GetTableNames(TKVTBaseSession* Session, std::vector<std::u16string>& TableNames) {
  if (FSystemTable) return;
  if (FSubQueryStatement) {
    // A sub-query reads the tables of its own tree.
    if (TKVTAO* root = FSubQueryStatement->GetRootAO()) root->GetTableNames(Session, TableNames);
    return;
  }
  // Only tables of Session's own database count (names compared exactly).
  if (Session == nullptr || Session->FInMemory != FInMemory ||
      Session->FSessionName != SessionName() || Session->FDatabaseName != FDatabaseName)
    return;
  if (std::find(TableNames.begin(), TableNames.end(), TableName()) == TableNames.end())
    TableNames.push_back(TableName());
}

bool TKVTAOTable::SourceDatasetFieldExists(std::u16string_view FieldName) {
  if (LSource == nullptr || FSubQueryStatement) return false;
  for (std::int32_t i = 0; i < LSource->FieldCount(); ++i) {
    const std::u16string& n = LSource->Fields(i).FieldName();
    if (n.size() != FieldName.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < n.size() && same; ++k) {
      char16_t a = n[k], b = FieldName[k];
      if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
      if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

TKVTCursor* TKVTAOTable::SourceCursor() { return LSource != nullptr ? LSource->Handle() : nullptr; }

void TKVTAOTable::InternalFirst() {
  if (FJoinRows != nullptr) {
    FJoinRows->First();
    return;
  }
  if (LSource == nullptr) return;
  if (FReverse) {
    ReverseFirst();
    if (TKVTCursor* c = LSource->Handle())
      SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO(c->FCurrentRecordBuffer);
    return;
  }
  LSource->First();
  if (TKVTCursor* c = LSource->Handle())
    SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO(c->FCurrentRecordBuffer);
}

void TKVTAOTable::InternalNext() {
  if (FJoinRows != nullptr) {
    FJoinRows->Next();
    return;
  }
  if (LSource == nullptr) return;
  if (FReverse) {
    ReverseNext();
    if (TKVTCursor* c = LSource->Handle())
      SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO(c->FCurrentRecordBuffer);
    return;
  }
  LSource->Next();
  if (TKVTCursor* c = LSource->Handle())
    SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO(c->FCurrentRecordBuffer);
}

bool TKVTAOTable::InternalEof() {
  if (FJoinRows != nullptr) return FJoinRows->GetEof();
  if (LSource == nullptr) return true;
  return FReverse ? FReverseEof : LSource->Eof();
}

// --- reading through an index backwards --------------------------------------------------------

void TKVTAOTable::ReadReverseKey(std::vector<TKVTVariant>& Key) {
  for (std::size_t i = 0; i < FReverseKeyFields.size(); ++i)
    ReadSourceField(Key[i], FReverseKeyFields[i], true);
}

bool TKVTAOTable::SameReverseKey(const std::vector<TKVTVariant>& A,
                                 const std::vector<TKVTVariant>& B) const {
  for (std::size_t i = 0; i < A.size(); ++i) {
    // NULLs are equal to each other here, as in the index.
    if (A[i].IsNull() || B[i].IsNull()) {
      if (A[i].IsNull() != B[i].IsNull()) return false;
      continue;
    }
    if (A[i].Compare(B[i], false, FReverseKeyCaseIns[i], false) != cmprEqual) return false;
  }
  return true;
}

bool TKVTAOTable::ReverseBufferFits() {
  // The operator's own filter, expressions and outer references read the
  // source's cursor buffer, which stands one row ahead while a run is kept.
  if (!plan_choices().ReverseRunBuffer || FilterExpr() != nullptr || IsSubQueryAO() ||
      HasExternalFieldNodesLinked())
    return false;
  const std::vector<TKVTFieldLink>& links = FieldLinks();
  FBufferSlotOfLink.assign(links.size(), -1);
  FBufferFields.clear();
  for (std::size_t i = 0; i < links.size(); ++i) {
    const TKVTFieldLink& l = links[i];
    if (l.IsExpression || l.AO != nullptr) return false;
    const bool read = !l.IsHidden || std::find(ResultFieldsOrder().begin(), ResultFieldsOrder().end(),
                                               static_cast<std::int32_t>(i)) !=
                                         ResultFieldsOrder().end();
    if (!read || l.Dataset != LSource) continue;
    FBufferSlotOfLink[i] = static_cast<std::int32_t>(FBufferFields.size());
    FBufferFields.push_back(l.FieldNo);
  }
  return true;
}

void TKVTAOTable::ReadBufferedRow(std::vector<std::unique_ptr<TKVTVariant>>& Row) {
  while (Row.size() < FBufferFields.size()) Row.push_back(std::make_unique<TKVTVariant>());
  for (std::size_t i = 0; i < FBufferFields.size(); ++i)
    ReadSourceField(*Row[i], FBufferFields[i], true);
}

void TKVTAOTable::BufferedReverseFirst() {
  FBufferRows = 0;
  FBufferAt = 0;
  FBufferPending = false;
  LSource->Last();
  if (LSource->IsEmpty()) {
    FReverseEof = true;
    return;
  }
  ReadBufferedRow(FBufferPendingRow);
  if (FBufferPendingKey.size() != FReverseKeyFields.size())
    FBufferPendingKey = std::vector<TKVTVariant>(FReverseKeyFields.size());
  ReadReverseKey(FBufferPendingKey);
  FBufferPending = true;
  BufferedLoadRun();
}

void TKVTAOTable::BufferedLoadRun() {
  if (!FBufferPending) {
    FReverseEof = true;
    return;
  }
  if (FBufferRuns.empty()) FBufferRuns.emplace_back();
  FBufferRuns[0].swap(FBufferPendingRow);
  FReverseKey.swap(FBufferPendingKey);
  FBufferRows = 1;
  FBufferPending = false;
  for (;;) {
    LSource->Prior();
    // At the first row the dataset stays on it: the run ends the read.
    if (LSource->Bof()) break;
    ReadReverseKey(FReverseProbe);
    if (!SameReverseKey(FReverseKey, FReverseProbe)) {
      ReadBufferedRow(FBufferPendingRow);
      FBufferPendingKey.swap(FReverseProbe);
      if (FReverseProbe.size() != FReverseKeyFields.size())
        FReverseProbe = std::vector<TKVTVariant>(FReverseKeyFields.size());
      FBufferPending = true;
      break;
    }
    if (FBufferRuns.size() <= FBufferRows) FBufferRuns.emplace_back();
    ReadBufferedRow(FBufferRuns[FBufferRows]);
    ++FBufferRows;
  }
  // The run is presented in index order: its last row read comes first.
  FBufferAt = FBufferRows - 1;
}

void TKVTAOTable::GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                                bool AccessToHidden) {
  if (FReverseBuffered && !FReverseEof && FieldNo >= 0 &&
      static_cast<std::size_t>(FieldNo) < FBufferSlotOfLink.size()) {
    const std::int32_t slot = FBufferSlotOfLink[static_cast<std::size_t>(FieldNo)];
    const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(FieldNo)];
    if (slot >= 0 && l.Dataset == LSource && (AccessToHidden || !l.IsHidden)) {
      Value.Assign(FBufferRuns[FBufferAt][static_cast<std::size_t>(slot)].get(), bCopy, false);
      return;
    }
  }
  if (FSourceSlotsOn && ReadLinkSourceSlot(Value, FieldNo, bCopy, AccessToHidden)) return;
  TKVTAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
}

void TKVTAOTable::PrepareSourceSlots() {
  FSourceSlotsOn = false;
  FKeyRow = nullptr;
  ForgetFieldPlaces();
  FSourceSlots.clear();
  TKVTCursor* c = LSource != nullptr ? LSource->Handle() : nullptr;
  if (c == nullptr) return;
  const TKVTFieldDefs& visible = c->FVisibleFieldDefs;
  FSourceSlots.resize(static_cast<std::size_t>(std::max(visible.Count(), 0)));
  for (std::int32_t i = 0; i < visible.Count(); ++i) {
    const TKVTFieldDef* d = visible.GetDef(i);
    // A BLOB is read through its stream; a place outside the record (a
    // damaged definition) is left to the usual read, which reports it.
    const std::int64_t end = std::int64_t{d->FMemoryOffset} + d->FMemoryDataSize;
    if (IsBlobBaseFieldType(d->FBaseFieldType) || d->FMemoryOffset < 0 ||
        d->FMemoryDataSize < 0 || end > c->FRecordBufferSize || d->FFieldNoReference < 0 ||
        d->FFieldNoReference >= c->FFieldDefs.Count())
      continue;
    SourceSlot& s = FSourceSlots[static_cast<std::size_t>(i)];
    s.Offset = d->FMemoryOffset;
    s.Size = d->FMemoryDataSize;
    s.NullBit = d->FFieldNoReference;
    s.Type = d->FBaseFieldType;
  }
  FSourceSlotsOn = true;
}

bool TKVTAOTable::ReadSourceSlot(TKVTVariant& Value, std::int32_t SourceFieldNo, bool bCopy) {
  if (!FSourceSlotsOn || SourceFieldNo < 0 ||
      static_cast<std::size_t>(SourceFieldNo) >= FSourceSlots.size())
    return false;
  const SourceSlot& s = FSourceSlots[static_cast<std::size_t>(SourceFieldNo)];
  if (s.Offset < 0) return false;
  std::byte* record = LSource->GetActiveRecordBuffer();
  TKVTCursor* c = LSource->Handle();
  if (record == nullptr || c == nullptr) return false;
  // As the dataset's own read: the cursor's current record is the one read.
  c->FCurrentRecordBuffer = record;
  if (IsFieldNull(record, s.NullBit))
    Value.Clear(s.Type);
  else
    Value.SetData(record + s.Offset, s.Size, s.Type, bCopy, false);
  return true;
}

// Inline: it is the per-row read of every copied column.
inline const TKVTAOTable::SourceSlot* TKVTAOTable::LinkPlace(std::int32_t FieldNo,
                                                             bool AccessToHidden) const {
  if (!FSourceSlotsOn || FieldNo < 0 || static_cast<std::size_t>(FieldNo) >= FieldLinks().size() ||
      FAllFieldsNull)
    return nullptr;
  const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(FieldNo)];
  if (l.IsExpression || l.Dataset != LSource || LSource == nullptr ||
      (l.IsHidden && !AccessToHidden) || l.FieldNo < 0 ||
      static_cast<std::size_t>(l.FieldNo) >= FSourceSlots.size())
    return nullptr;
  const SourceSlot& s = FSourceSlots[static_cast<std::size_t>(l.FieldNo)];
  return s.Offset < 0 ? nullptr : &s;
}

inline std::byte* TKVTAOTable::SourceRecord() {
  if (FKeyRow != nullptr) return FKeyRow;
  TKVTCursor* c = LSource->Handle();
  // The walk of ScanRows makes each row the cursor's current record.
  if (FScanningRows) return c != nullptr ? c->FCurrentRecordBuffer : nullptr;
  std::byte* record = LSource->GetActiveRecordBuffer();
  if (record == nullptr || c == nullptr) return nullptr;
  // As the dataset's own read: the cursor's current record is the one read.
  c->FCurrentRecordBuffer = record;
  return record;
}

inline const TKVTAOTable::SourceSlot* TKVTAOTable::LinkSourceSlot(std::int32_t FieldNo,
                                                                  bool AccessToHidden,
                                                                  std::byte*& Record) {
  const SourceSlot* s = LinkPlace(FieldNo, AccessToHidden);
  if (s == nullptr) return nullptr;
  Record = SourceRecord();
  return Record == nullptr ? nullptr : s;
}

bool TKVTAOTable::ReadLinkSourceSlot(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                                     bool AccessToHidden) {
  std::byte* record = nullptr;
  const SourceSlot* s = LinkSourceSlot(FieldNo, AccessToHidden, record);
  if (s == nullptr) return false;
  if (IsFieldNull(record, s->NullBit))
    Value.Clear(s->Type);
  else
    Value.SetData(record + s->Offset, s->Size, s->Type, bCopy, false);
  return true;
}

bool TKVTAOTable::ScanRows(std::span<const std::int32_t> Links, TKVTRecordVisitor& Visitor) {
  if (!plan_choices().AggregateTableWalk || !FLive || !FSourceSlotsOn || FReverse ||
      FJoinRows != nullptr || FSubQueryStatement || IsRootAO() || IsSubQueryAO() ||
      HasExternalFieldNodesLinked() || LSource == nullptr)
    return false;
  return WalkSource(Links, Visitor);
}

std::optional<std::size_t> TKVTAOTable::ReadKeyRows(const std::byte* Key,
                                                    std::int32_t KeyFieldCount,
                                                    std::size_t Budget) {
  FKeyRow = nullptr;
  FKeyRows.clear();
  if (!FLive || !FSourceSlotsOn || FReverse || FReverseBuffered || FJoinRows != nullptr ||
      FSubQueryStatement || FSystemTable || HasExternalFieldNodesLinked() || LSource == nullptr ||
      LSource->Handle() == nullptr)
    return std::nullopt;
  // Every column is read from the kept record: each must have its place.
  std::vector<std::int32_t> links;
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    if (LinkPlace(i, true) == nullptr) return std::nullopt;
    links.push_back(i);
  }
  FKeyRowSize = static_cast<std::size_t>(std::max(LSource->Handle()->FRecordBufferSize, 1));
  // Copies the walk's record of each row; past the budget the walk ends.
  class keep_row final : public TKVTRecordVisitor {
   public:
    keep_row(TKVTAOTable& Owner, std::size_t Budget) : owner_(Owner), budget_(Budget) {}
    bool Visit(const TKVTRecordID& /*RecordID*/) override {
      std::vector<std::byte>& rows = owner_.FKeyRows;
      if (rows.size() + owner_.FKeyRowSize > budget_) {
        over_ = true;
        return false;
      }
      const std::byte* record = owner_.SourceRecord();
      if (record == nullptr) {
        over_ = true;
        return false;
      }
      try {
        rows.insert(rows.end(), record, record + owner_.FKeyRowSize);
      } catch (const std::bad_alloc&) {
        over_ = true;
        return false;
      }
      return true;
    }
    bool over_ = false;

   private:
    TKVTAOTable& owner_;
    std::size_t budget_;
  } visitor(*this, Budget);
  if (!WalkSource(links, visitor, false, Key, KeyFieldCount) || visitor.over_) {
    FKeyRows.clear();
    return std::nullopt;
  }
  return FKeyRows.size() / FKeyRowSize;
}

bool TKVTAOTable::WalkRowsForCopy(std::span<const std::int32_t> Links,
                                  TKVTRecordVisitor& Visitor) {
  // A copy from the base table itself, whose rows no sub-query reads
  // through the cursor's record; an index read backwards is walked from
  // its last row, its runs of equal keys kept and given in index order.
  if (FLive || !FSourceSlotsOn || FReverseBuffered || FJoinRows != nullptr ||
      FSubQueryStatement || HasExternalFieldNodesLinked() || LSource == nullptr)
    return false;
  return WalkSource(Links, Visitor, FReverse);
}

bool TKVTAOTable::WalkSource(std::span<const std::int32_t> Links, TKVTRecordVisitor& Visitor,
                             bool Backward, const std::byte* Key, std::int32_t KeyFieldCount) {
  TKVTCursor* c = LSource->Handle();
  if (c == nullptr) return false;
  std::vector<std::uint8_t> read(static_cast<std::size_t>(std::max(c->FFieldDefs.Count(), 0)), 0);
  // Backwards, a kept row holds the NULL bitmap and the slots read: those
  // of the links and of the key.
  std::vector<BackwardRuns::Span> kept;
  if (Backward) kept.push_back({0, null_bitmap_size(c->FFieldDefs.Count())});
  const auto mark = [&](const SourceSlot& s) {
    read[static_cast<std::size_t>(s.NullBit)] = 1;
    if (Backward) kept.push_back({s.Offset, s.Size});
  };
  for (const std::int32_t link : Links) {
    const SourceSlot* s = LinkPlace(link, true);
    if (s == nullptr) return false;
    mark(*s);
  }
  struct scanning_scope {
    bool& flag;
    explicit scanning_scope(bool& Flag) : flag(Flag) { flag = true; }
    ~scanning_scope() { flag = false; }
    scanning_scope(const scanning_scope&) = delete;
    scanning_scope& operator=(const scanning_scope&) = delete;
  };
  if (!Backward) {
    const scanning_scope scanning(FScanningRows);
    return LSource->ScanRecords(read, Visitor, false, Key, KeyFieldCount);
  }
  std::vector<const SourceSlot*> key_slots;
  for (const std::int32_t f : FReverseKeyFields) {
    if (f < 0 || static_cast<std::size_t>(f) >= FSourceSlots.size() ||
        FSourceSlots[static_cast<std::size_t>(f)].Offset < 0 ||
        FReverseKey.size() != FReverseKeyFields.size() ||
        FReverseProbe.size() != FReverseKeyFields.size())
      return false;
    key_slots.push_back(&FSourceSlots[static_cast<std::size_t>(f)]);
    mark(*key_slots.back());
  }
  // The run's key as the stepped read compares it (SameReverseKey): the
  // key's values read from their places, not copied.
  class run_key final : public BackwardRuns::Keys {
   public:
    run_key(TKVTAOTable& Owner, const std::vector<const SourceSlot*>& Slots)
        : owner_(Owner), slots_(Slots) {}
    bool SameAsRun(const std::byte* Record) override {
      read(Record, owner_.FReverseProbe);
      return owner_.SameReverseKey(owner_.FReverseKey, owner_.FReverseProbe);
    }
    void Take(const std::byte* Record) override { read(Record, owner_.FReverseKey); }

   private:
    void read(const std::byte* Record, std::vector<TKVTVariant>& Key) const {
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        const SourceSlot& s = *slots_[i];
        if (IsFieldNull(Record, s.NullBit))
          Key[i].Clear(s.Type);
        else
          Key[i].SetData(Record + s.Offset, s.Size, s.Type, false, false);
      }
    }
    TKVTAOTable& owner_;
    const std::vector<const SourceSlot*>& slots_;
  } key(*this, key_slots);
  BackwardRuns runs(c->FCurrentRecordBuffer, c->FRecordBufferSize, std::move(kept), key, Visitor);
  const scanning_scope scanning(FScanningRows);
  if (!LSource->ScanRecords(read, runs, true)) return false;
  if (runs.Error()) std::rethrow_exception(runs.Error());
  // The walk ended by itself (or at the next visitor's answer): the last
  // run is complete.
  runs.Finish();
  return true;
}

bool TKVTAOTable::CurrentFieldSlot(std::int32_t FieldNo, FieldSlot& Slot) {
  // A run kept in memory stands for the source's row: read as values.
  if (FReverseBuffered) return false;
  std::byte* record = nullptr;
  const SourceSlot* s = LinkSourceSlot(FieldNo, true, record);
  // Any other link reads as the base operator reads it.
  if (s == nullptr) return TKVTAO::CurrentFieldSlot(FieldNo, Slot);
  fill_slot(*s, record, Slot);
  return true;
}

bool TKVTAOTable::FieldPlace(std::int32_t FieldNo, FieldSlot& Slot) {
  if (FReverseBuffered) return false;
  const SourceSlot* s = LinkPlace(FieldNo, true);
  if (s == nullptr) return false;
  fill_slot(*s, nullptr, Slot);
  return true;
}

kvt::TKVTAO* TKVTAOTable::PlaceSource(std::int32_t FieldNo, std::int32_t& SourceFieldNo) {
  if (FReverseBuffered || LinkPlace(FieldNo, true) != nullptr) return nullptr;
  return TKVTAO::PlaceSource(FieldNo, SourceFieldNo);
}

const std::byte* TKVTAOTable::CurrentPlacesRecord() {
  if (!FSourceSlotsOn || FReverseBuffered || LSource == nullptr) return nullptr;
  return SourceRecord();
}

void TKVTAOTable::ReadSourceField(TKVTVariant& Value, std::int32_t SourceFieldNo, bool bCopy) {
  if (!ReadSourceSlot(Value, SourceFieldNo, bCopy))
    LSource->GetFieldValue(Value, SourceFieldNo, false, bCopy);
}

void TKVTAOTable::ReverseFirst() {
  FReverseBuffered = ReverseBufferFits();
  ForgetFieldPlaces();
  if (FReverseBuffered) {
    FReverseEof = false;
    BufferedReverseFirst();
    return;
  }
  FReverseRun.clear();
  FReverseRunAt = 0;
  FReverseEof = false;
  LSource->Last();
  if (LSource->IsEmpty()) {
    FReverseEof = true;
    return;
  }
  ReverseLoadRun();
}

void TKVTAOTable::ReverseLoadRun() {
  FReverseRun.clear();
  FReverseRunAt = 0;
  ReadReverseKey(FReverseKey);
  std::optional<dbf::Bookmark> at = LSource->GetBookmark();
  if (!at) {
    FReverseEof = true;
    return;
  }
  FReverseRun.push_back(*at);
  FReverseRunAtStart = false;
  for (;;) {
    LSource->Prior();
    // At the first row the dataset stays on it.
    if (LSource->Bof()) {
      FReverseRunAtStart = true;
      break;
    }
    ReadReverseKey(FReverseProbe);
    if (!SameReverseKey(FReverseKey, FReverseProbe)) break;
    at = LSource->GetBookmark();
    if (!at) break;
    FReverseRun.push_back(*at);
  }
  if (FReverseRun.size() == 1) {
    // One row: step back onto it (unless the first row stopped the walk).
    if (!FReverseRunAtStart) LSource->Next();
    return;
  }
  std::reverse(FReverseRun.begin(), FReverseRun.end());
  LSource->GotoBookmark(FReverseRun.front());
}

void TKVTAOTable::ReverseNext() {
  if (FReverseEof) return;
  if (FReverseBuffered) {
    if (FBufferAt > 0)
      --FBufferAt;
    else
      BufferedLoadRun();
    return;
  }
  if (++FReverseRunAt < FReverseRun.size()) {
    LSource->GotoBookmark(FReverseRun[FReverseRunAt]);
    return;
  }
  if (FReverseRunAtStart) {
    FReverseEof = true;
    return;
  }
  // The row before the run's first one ends the next run.
  if (FReverseRun.size() > 1) LSource->GotoBookmark(FReverseRun.front());
  LSource->Prior();
  if (LSource->Bof()) {
    FReverseEof = true;
    return;
  }
  ReverseLoadRun();
}

bool TKVTAOTable::UseReversedIndex(const std::vector<std::u16string>& Fields,
                                   const std::vector<std::u16string>& AscDesc,
                                   const std::vector<std::u16string>& CaseIns) {
  if (!plan_choices().ReverseIndexOrder || !OrderServedBySource() || FSubQueryStatement ||
      FSystemTable ||
      Fields.empty() || AscDesc.size() != Fields.size() || CaseIns.size() != Fields.size())
    return false;
  TKVTTable& src = *LSource;
  std::vector<std::int32_t> key_fields;
  for (const std::u16string& f : Fields) {
    std::int32_t no = -1;
    for (std::int32_t i = 0; i < src.FieldCount() && no < 0; ++i)
      if (sql_texts::same_name(src.Fields(i).FieldName(), f)) no = i;
    if (no < 0) return false;
    key_fields.push_back(no);
  }
  TKVTWideStringList fields, flipped, case_ins;
  for (const std::u16string& f : Fields) fields.Add(f);
  for (const std::u16string& d : AscDesc) flipped.Add(d == u"DESC" ? u"ASC" : u"DESC");
  for (const std::u16string& c : CaseIns) case_ins.Add(c);
  const std::u16string index = src.FindIndex(fields, flipped, case_ins);
  if (index.empty()) return false;
  src.SetIndexName(index);
  FReverseKeyFields = std::move(key_fields);
  FReverseKeyCaseIns.clear();
  for (const std::u16string& c : CaseIns) FReverseKeyCaseIns.push_back(c == u"NO_CASE");
  FReverseKey = std::vector<TKVTVariant>(FReverseKeyFields.size());
  FReverseProbe = std::vector<TKVTVariant>(FReverseKeyFields.size());
  FReverse = true;
  return true;
}

std::int64_t TKVTAOTable::InternalGetRecordCount() {
  if (FJoinRows != nullptr) return FJoinRows->GetRecordCount();
  return LSource != nullptr ? LSource->RecordCount() : 0;
}

// --- ORDER BY ---------------------------------------------------------------------------------

void TKVTAOTable::SetOrderBy(const std::vector<TKVTSortSpecification>& OrderBySpecs,
                             std::u16string_view OrderByIndex) {
  if (!FSystemTable || !OrderByIndex.empty() || OrderBySpecs.empty()) {
    TKVTAO::SetOrderBy(OrderBySpecs, OrderByIndex);
    return;
  }
  // The listing is a temporary table of its own: an index on it gives the
  // order, compared without case as names are.
  std::u16string fields, desc;
  const auto append = [](std::u16string& list, const std::u16string& name) {
    if (!list.empty()) list += u';';
    list += name;
  };
  for (const TKVTSortSpecification& s : OrderBySpecs) {
    std::u16string name = s.ColumnName;
    if (s.ColumnNumber >= 1) {
      if (s.ColumnNumber > FieldCount())
        throw EKVTException(kErrAOOrderByNumber, kMessageTable[350],
                            {s.ColumnNumber - 1, FieldCount()});
      name = FieldLinks()[static_cast<std::size_t>(s.ColumnNumber - 1)].FieldName;
    } else {
      std::vector<std::int32_t> matches;
      FieldExists(name, s.TableName, false, &matches, false);
      if (matches.empty())
        throw EKVTException(kErrAOOrderByColumnNotFound, kMessageTable[60], {name});
      name = FieldLinks()[static_cast<std::size_t>(matches.front())].FieldName;
    }
    append(fields, name);
    if (s.Descending) append(desc, name);
  }
  TKVTTable& t = *LSource;
  bool exists = false;
  for (const std::u16string& n : t.GetIndexNames())
    exists = exists || WideUpperCaseText(n) == u"ORDERBYINDEX";
  if (!exists) t.AddIndex(u"OrderByIndex", fields, dbf::ixCaseInsensitive, desc, fields);
  t.SetIndexName(u"OrderByIndex");
  FreeResultIndexLists();
}

// --- materialisation ------------------------------------------------------------------------

bool TKVTAOTable::OrderServedBySource() const noexcept {
  // A tree that runs again keeps the order as a result index where a
  // parent or a sub-query searches the result by it; the statement's own
  // root only reads its rows in order, run after run from the same index.
  return !Parametrized() || (IsRootAO() && !IsSubQueryAO());
}

bool TKVTAOTable::SubQueryRowsReadLive() {
  // The query's result rows stand as they are for a parent that reads
  // them row by row: nothing of the operator's own (filter, order, TOP,
  // DISTINCT, an expression or a column selected twice) changes them. A
  // root hands its rows over, a sub-query's or re-run tree copies, as
  // before.
  if (!plan_choices().DerivedTableLive || IsRootAO() || IsSubQueryAO() || Parametrized() ||
      HasTop() || DistinctApplied() || !IntoTableName().empty() || ResultIndexRequested() ||
      !ResultIndexName().empty() || FilterExpr() != nullptr || ResultFieldCount() > 0 ||
      HasExternalFieldNodesLinked())
    return false;
  for (const TKVTFieldLink& l : FieldLinks()) {
    if (l.IsExpression || l.AO != nullptr) return false;
    if (!l.IsHidden && l.Dataset != LSource) return false;
  }
  return true;
}

bool TKVTAOTable::CopyRequired() {
  TKVTTable& src = *LSource;
  const bool wanted = (IsRootAO() && !FRequestLive) || HasTop();
  bool copy = true;
  if (!DistinctApplied() && FieldCount() <= src.FieldCount()) {
    copy = !IntoTableName().empty() || wanted;
    // Two result columns under one name are renamed by a copy only.
    std::vector<std::u16string> names;
    for (std::int32_t n : ResultFieldsOrder()) {
      const std::u16string name = WideUpperCaseText(GetResultFieldName(n));
      if (std::find(names.begin(), names.end(), name) != names.end()) copy = true;
      names.push_back(name);
    }
  }
  // Read live, the source cursor evaluates the whole filter: every part
  // must be one it can evaluate (not a correlated sub-query, say).
  if (!copy && FilterExpr() != nullptr && FilterExpr()->RootExprNode() != nullptr &&
      !FilterExpr()->RootExprNode()->CanBeAssignedToSourceDataset(this))
    copy = true;
  if (ResultIndexRequested()) {
    TKVTWideStringList fields, asc_desc, case_ins;
    for (const std::u16string& f : ResultIndexFields()) fields.Add(f);
    for (const std::u16string& f : ResultIndexAscDesc()) asc_desc.Add(f);
    for (const std::u16string& f : ResultIndexCaseIns()) case_ins.Add(f);
    const std::u16string index = src.FindIndex(fields, asc_desc, case_ins);
    if (index.empty()) {
      copy = true;
      // The copy reads backwards through an index of the opposite order,
      // so it needs no index of its own.
      if (UseReversedIndex(ResultIndexFields(), ResultIndexAscDesc(), ResultIndexCaseIns()))
        FreeResultIndexLists();
    } else {
      src.SetIndexName(index);
      if (OrderServedBySource()) FreeResultIndexLists();
    }
  }
  return copy;
}

void TKVTAOTable::Materialize() {
  if (IsMaterialized() || LSource == nullptr) return;
  // A query waiting for the outer query's columns runs first: the checks
  // below read its rows' table.
  if (FSubQueryPlanned) RunPlannedSubQuery();
  // The join's rows are read as the parent reads this operator.
  if (FJoinRows != nullptr) return;
  TKVTTable& src = *LSource;
  src.SetCaseInsensitive(CaseInsensitive());
  if (const std::u16string& index = ResultIndexName(); !index.empty()) {
    bool found = false;
    for (const std::u16string& n : src.GetIndexNames())
      found = found || WideUpperCaseText(n) == WideUpperCaseText(index);
    if (!found)
      throw EKVTException(kErrAOTableOrderByIndex, kMessageTable[270],
                          {index, FSystemTable ? std::u16string(u"TABLES") : TableName()});
    src.SetIndexName(index);
  }
  if (FSubQueryStatement) {
    // Each run of a kept operator runs the query again first; its rows
    // are copied unless the outer query only reads them.
    if (!FSubQueryRowsFresh) RunSubQuery();
    FSubQueryRowsFresh = false;
    FMaterializationRequired = !SubQueryRowsReadLive();
  } else if (!RestartMaterialization() || !MaterializationDataSaved()) {
    FMaterializationRequired = CopyRequired();
  }
  if (!FMaterializationRequired) {
    GoLive();
    return;
  }
  FLive = false;
  try {
    TKVTAO::Materialize();
  } catch (...) {
    FSourceSlotsOn = false;
    FReverseBuffered = false;
    ForgetFieldPlaces();
    ReleaseSourceAfterCopy();
    throw;
  }
  // The kept run and the source's places are the copy's: later reads go
  // to the result.
  FSourceSlotsOn = false;
  FReverseBuffered = false;
  ForgetFieldPlaces();
  ReleaseSourceAfterCopy();
}

void TKVTAOTable::CreateResultDataset() {
  TKVTAO::CreateResultDataset();
  TKVTCursor* cursor = SourceCursor();
  if (cursor == nullptr) return;
  // The parts the source can evaluate go to its cursor once; a re-run
  // keeps them there with their parameters' new values.
  if (!FSourceFilter && FilterExpr() != nullptr) {
    FSourceFilter = FilterExpr()->ExtractFilterConditionsAssignedToSourceDataset(this);
    if (FSourceFilter) {
      LSource->SetSQLFilter(FSourceFilter.get());
      if (FilterExpr()->IsEmpty()) FreeFilter();
    }
  }
  cursor->DisableRecordBitmap();
  // The source is set up for the copy: its columns' places hold from here.
  PrepareSourceSlots();
}

void TKVTAOTable::ReleaseSourceAfterCopy() noexcept {
  try {
    UnlockTable();
  } catch (...) {
    // The copy is made; a failed unlock leaves the lock to the destructor.
  }
  // A root keeps its source: its links still name the source's fields.
  if (Parametrized() || IsRootAO() || !FSourceDataset) return;
  DetachFilters();
  LSource = nullptr;
  FSourceDataset.reset();
  FSourceFilter.reset();
}

void TKVTAOTable::GoLive() {
  TKVTTable& src = *LSource;
  if (IsSubQueryAO()) {
    // A sub-query's table: the source cursor evaluates the whole filter.
    if (FilterExpr() != nullptr) src.SetSQLFilter(FilterExpr());
    if (TKVTCursor* c = src.Handle()) c->DisableRecordBitmap();
    src.First();
  } else {
    const std::int32_t n = ResultFieldCount();
    if (n > 0) {
      TKVTWideStringList names, aliases;
      for (std::int32_t i = 0; i < n; ++i) {
        const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(
            ResultFieldsOrder()[static_cast<std::size_t>(i)])];
        if (l.IsHidden)
          throw EKVTException(kErrAOTableHiddenResultField, kMessageTable[336],
                              {l.TableName, l.FieldName, l.DisplayName, i});
        if (l.DisplayName.empty())
          throw EKVTException(kErrAOTableEmptyDisplayName, kMessageTable[485],
                              {l.TableName, l.FieldName, i});
        names.Add(l.FieldName);
        aliases.Add(l.DisplayName);
      }
      src.First();
      src.ApplyProjection(names, aliases);
    }
    if (FilterExpr() != nullptr) src.SetSQLFilter(FilterExpr());
    if (TKVTCursor* c = src.Handle()) c->DisableRecordBitmap();
    src.First();
  }
  FLive = true;
  ForgetFieldPlaces();
  SaveMaterializationDataOnce();
  if (!IsSubQueryAO()) {
    const std::int32_t n = ResultFieldCount();
    for (std::int32_t i = 0; i < n; ++i) {
      TKVTFieldLink& l =
          Links()[static_cast<std::size_t>(ResultFieldsOrder()[static_cast<std::size_t>(i)])];
      l.AO = nullptr;
      l.Dataset = &src;
      l.FieldNo = i;
    }
  }
  // A parent in the tree reads the plain columns straight from the
  // source's current record, as it does while copying; a root's and a
  // sub-query's rows are read by others through the dataset.
  if (!IsRootAO() && !IsSubQueryAO() && !FSubQueryStatement) PrepareSourceSlots();
  AdoptLiveResult(std::move(FSourceDataset));
}

void TKVTAOTable::RestoreMaterializationData() {
  FSourceSlotsOn = false;
  ForgetFieldPlaces();
  // A live source comes back from the base before it drops its result.
  if (FLive && !FSourceDataset) FSourceDataset = TakeResultDataset();
  TKVTAO::RestoreMaterializationData();
  if (LSource != nullptr && LSource->Handle() != nullptr) {
    LSource->Handle()->DisableRecordBitmap();
  }
}

void TKVTAOTable::RestartExpressions() {
  TKVTAO::RestartExpressions();
  if (FSourceFilter && FSourceFilter->RootExprNode() != nullptr)
    FSourceFilter->RootExprNode()->ResetRunningState();
}

std::unique_ptr<TKVTCursor> TKVTAOTable::ResetRootAOCursorInResultDataset() {
  if (FLive && LSource != nullptr && LSource->Handle() != nullptr &&
      LSource->Handle()->HasSQLFilter())
    return nullptr;
  return TKVTAO::ResetRootAOCursorInResultDataset();
}

}  // namespace kvt::sql
