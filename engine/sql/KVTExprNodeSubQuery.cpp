// The sub-query expression node: preparation, runs, the scalar, IN,
// EXISTS, ANY and ALL results, binding and copies.
#include "engine/sql/KVTExprNodeSubQuery.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExprNodeAggregated.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTSession.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/plan_choices.h"

namespace kvt {

namespace {

std::atomic<std::uint64_t> g_runs{0};
std::atomic<std::uint64_t> g_in_set_answers{0};
std::atomic<std::uint64_t> g_key_probe_answers{0};

sql::TKVTAO* root_of(const TKVTSQLUnion* Query) {
  return Query != nullptr ? Query->GetRootAO() : nullptr;
}

// The parameter nodes of every expression of the tree.
void collect_parameters(sql::TKVTAO& AO, std::vector<TKVTExprNode*>& Out) {
  std::int32_t i = 0;
  sql::TKVTAO* owner = nullptr;
  std::vector<TKVTExprNode*> nodes;
  while (TKVTExpression* e = AO.GetNextExpression(i, false, owner))
    e->ExtractAllParameterNodes(nodes);
  for (TKVTExprNode* n : AO.ParamNodes()) nodes.push_back(n);
  for (TKVTExprNode* n : nodes)
    if (std::find(Out.begin(), Out.end(), n) == Out.end()) Out.push_back(n);
  for (kvt::TKVTAO* c : {AO.LeftAO(), AO.RightAO()})
    if (c != nullptr) collect_parameters(static_cast<sql::TKVTAO&>(*c), Out);
}

bool holds(TKVTCompareResult r, TKVTDataOperator Op) {
  switch (Op) {
    case doEQ:
      return r == cmprEqual;
    case doNE:
      return r != cmprEqual;
    case doGT:
      return r == cmprGreater;
    case doLT:
      return r == cmprLower;
    case doGE:
      return r == cmprEqual || r == cmprGreater;
    case doLE:
      return r == cmprEqual || r == cmprLower;
    default:
      return false;
  }
}

// The set key of an integer or date value: the integer, or the bits of
// the date's number (+0.0 folds a negative zero onto zero, as the
// comparison does).
std::int64_t InSetKey(const TKVTVariant& V) {
  if (V.IsIntegerDataType()) {
    // Read from the value's bytes by its type (the number AsInt64 gives),
    // with no conversion call per row.
    std::int64_t i;
    if (V.PData() != nullptr && read_ordered_integer(V.DataType(), V.PData(), V.DataSize(), i)) {
      return i;
    }
    return V.AsInt64();
  }
  const double d = static_cast<double>(V.AsTDateTime()) + 0.0;
  return std::bit_cast<std::int64_t>(d);
}

bool is_null_outcome(TKVTCompareResult r) {
  return r == cmprLeftNull || r == cmprRightNull || r == cmprBothNull;
}

}  // namespace

std::uint64_t TKVTExprNodeSubQuery::RunCount() noexcept { return g_runs.load(); }

std::uint64_t TKVTExprNodeSubQuery::InSetAnswerCount() noexcept { return g_in_set_answers.load(); }

std::uint64_t TKVTExprNodeSubQuery::KeyProbeAnswerCount() noexcept {
  return g_key_probe_answers.load();
}

TKVTExprNodeSubQuery::TKVTExprNodeSubQuery(TKVTExpression* aParentExpr, TKVTDataOperator Operator,
                                           std::unique_ptr<TKVTSQLUnion> aQuery, bool bNot,
                                           NodePtr SourceNode, TKVTDataOperator ComparisonOperator,
                                           bool CaseInsensitive, bool PartialKey)
    : TKVTExprNode(aParentExpr, Operator, CaseInsensitive, PartialKey),
      FQuery(std::move(aQuery)),
      FNot(bNot),
      FComparisonOperator(ComparisonOperator) {
  if (SourceNode) {
    FSourceNode = SourceNode.get();
    AddChild(std::move(SourceNode));
  } else if (Operator != doSubQuery && Operator != doSubQueryEXISTS) {
    RaiseKVTError(kErrSubQueryNoArgument, u"Error parsing subquery - no argumnet passed");
  }
}

TKVTExprNodeSubQuery::TKVTExprNodeSubQuery(TKVTExpression* aParentExpr, bool CaseInsensitive,
                                           bool PartialKey)
    : TKVTExprNode(aParentExpr, CaseInsensitive, PartialKey) {}

TKVTExprNodeSubQuery::~TKVTExprNodeSubQuery() = default;

// --- preparation and runs ------------------------------------------------------------------

void TKVTExprNodeSubQuery::Prepare() {
  if (FPrepared) return;
  if (!FQuery) RaiseNilPointer(kErrSubQueryNoTree);
  FCorrelated = FQuery->PrepareSubQuery(false);
  sql::TKVTAO* root = root_of(FQuery.get());
  if (root == nullptr)
    RaiseNilPointer(FOperator == doSubQuery ? kErrSubQueryScalarNoTree : kErrSubQueryNoTree);
  FInHashPlan = false;
  FInUnordered = false;
  if (FOperator == doSubQueryIN) {
    // Integers and dates of a query that runs once per execution go into
    // a hash set straight from its rows. A TOP picks its rows in the
    // query's own order: an order for the search would change which rows
    // it picks (and its copy would lose the index).
    const TKVTBaseFieldType column =
        AdvancedToBaseFieldType(root->GetFieldType(root->GetFirstResultFieldNo()));
    FInHashPlan = !FCorrelated && sql::plan_choices().HashInSet &&
                  (IsIntegerBaseFieldType(column) || IsDateTimeBaseFieldType(column));
    FInUnordered = FInHashPlan || root->HasTopRows();
    if (!FInUnordered) {
      // Ordered by its first column so that a key search finds a value;
      // compared as the node compares.
      TKVTSortSpecification first;
      first.ColumnNumber = 1;
      first.CaseInsensitive = FCaseInsensitive;
      root->SetOrderBy({first}, u"");
    }
  }
  FQueryParamNodes.clear();
  collect_parameters(*root, FQueryParamNodes);
  if (FOperator == doSubQuery) {
    FResultFieldNo = root->GetFirstResultFieldNo();
    FDataType = root->GetFieldType(FResultFieldNo);
    FDataSize = root->GetFieldSize(FResultFieldNo);
  } else {
    FDataType = aftBoolean;
    FDataSize = 0;
  }
  FBaseType = AdvancedToBaseFieldType(FDataType);
  Value.Clear(FBaseType);
  FResultDatasetFieldNo = -1;
  FPrepared = true;
  if (!FCorrelated) {
    Run();
    if (FSourceNode == nullptr) {
      CalculateSubQueryResult(false);
      FResult = !Value.IsNull() && Value.AsBoolean();
    }
  }
}

void TKVTExprNodeSubQuery::Run() {
  FQuery->ExecuteSubQuery();
  ++g_runs;
  FStale = false;
  FInSetBuilt = false;
  FInOrderedRows.reset();
  FResultDatasetFieldNo = -1;
}

void TKVTExprNodeSubQuery::RunIfStale() {
  if (!FStale) return;
  Run();
  if (FSourceNode == nullptr) {
    CalculateSubQueryResult(false);
    FResult = !Value.IsNull() && Value.AsBoolean();
  }
}

void TKVTExprNodeSubQuery::ClearRunningState() {
  if (FPrepared && !FCorrelated) FStale = true;
}

bool TKVTExprNodeSubQuery::GetCorrelated() {
  Prepare();
  return FCorrelated;
}

// --- evaluation -----------------------------------------------------------------------------

TKVTVariant* TKVTExprNodeSubQuery::GetDataValue() {
  Prepare();
  if (FCorrelated) {
    if (root_of(FQuery.get()) == nullptr) RaiseNilPointer(kErrSubQueryCorrelatedNoTree);
    if (LAO == nullptr) RaiseNilPointer(kErrSubQueryRunNoTree);
    if (!ProbeExists(false)) {
      Run();
      CalculateSubQueryResult(false);
    }
  } else {
    RunIfStale();
    if (FSourceNode != nullptr || FOperator == doSubQueryEXISTS) CalculateSubQueryResult(false);
  }
  MarkEvaluated();
  return &Value;
}

bool TKVTExprNodeSubQuery::GetBooleanValue() {
  Prepare();
  if (FCorrelated) {
    if (root_of(FQuery.get()) == nullptr) RaiseNilPointer(kErrSubQueryCorrelatedNoTree);
    if (LAO == nullptr) RaiseNilPointer(kErrSubQueryRunNoTree);
    if (ProbeExists(true)) return FResult;
    Run();
    if (FOperator == doSubQuery) {
      CalculateSubQueryResult(false);
      FResult = !Value.IsNull() && Value.AsBoolean();
    } else {
      CalculateSubQueryResult(true);
    }
  } else {
    RunIfStale();
    if (FSourceNode != nullptr) CalculateSubQueryResult(true);
  }
  return FResult;
}

bool TKVTExprNodeSubQuery::ProbeExists(bool BooleanOnly) {
  if (FOperator != doSubQueryEXISTS) return false;
  if (!FProbeChecked) {
    // The first row runs the query: its tree is then bound and read live
    // where it can be, which the probe's shape needs.
    Run();
    CalculateSubQueryResult(BooleanOnly);
    FProbeChecked = true;
    if (sql::plan_choices().CorrelatedKeyProbe) {
      try {
        FKeyProbe = sql::CorrelatedKeyProbe::Make(*root_of(FQuery.get()));
      } catch (const EKVTException&) {
        // A table the probe cannot open by itself: the query runs per row.
        FKeyProbe.reset();
      }
    }
    return true;
  }
  if (!FKeyProbe) return false;
  const std::optional<bool> found = FKeyProbe->Exists();
  if (!found) return false;
  ++g_key_probe_answers;
  FResult = *found != FNot;
  if (!BooleanOnly) Value.SetAsBoolean(FResult);
  return true;
}

void TKVTExprNodeSubQuery::CalculateSubQueryResult(bool BooleanOnly) {
  sql::TKVTAO& root = *root_of(FQuery.get());
  switch (FOperator) {
    case doSubQuery: {
      root.First();
      if (root.GetEof())
        Value.Clear(FBaseType);
      else
        root.GetFieldValue(Value, FResultFieldNo, true, true);
      return;
    }
    case doSubQueryIN:
      FResult = CalculateIn();
      if (!BooleanOnly) Value.SetAsBoolean(FResult);
      return;
    case doSubQueryEXISTS:
      root.First();
      FResult = root.GetEof() == FNot;
      if (!BooleanOnly) Value.SetAsBoolean(FResult);
      return;
    case doSubQueryANY:
    case doSubQueryALL: {
      bool unknown = false;
      CalculateQuantified(unknown);
      // A NULL comparison leaves the test unknown where no row decided it:
      // ANY still false, ALL still true. Unknown is NULL in the value form
      // and false as a condition, for ALL as for ANY.
      const bool undecided = FOperator == doSubQueryANY ? !FResult : FResult;
      if (!BooleanOnly) {
        if (unknown && undecided)
          Value.Clear(bftLogical);
        else
          Value.SetAsBoolean(FResult);
      }
      if (unknown && undecided) FResult = false;
      return;
    }
    default:
      return;
  }
}

bool TKVTExprNodeSubQuery::CalculateIn() {
  sql::TKVTAO& root = *root_of(FQuery.get());
  if (FResultDatasetFieldNo < 0) FResultDatasetFieldNo = root.GetFirstResultDatasetFieldNo();
  TKVTVariant* source = FSourceNode->GetDataValue();
  // A NULL left operand is in no set: FALSE, NOT IN TRUE, without a search.
  if (source == nullptr || source->IsNull()) return FNot;
  TKVTTable* rows = root.ResultDataset();
  if (rows == nullptr) return FNot;
  const bool use_set = FInHashPlan || (!FCorrelated && sql::plan_choices().HashInSet);
  if (use_set) {
    if (!FInSetBuilt) BuildInSet(*rows);
    // A value of the column's own type is written into the column as it
    // is: its key decides. (An empty result or one of NULLs only holds no
    // key.)
    if (FInSetUsable && source->DataType() == FInSetType) {
      ++g_in_set_answers;
      return FInSet.Contains(InSetKey(*source)) != FNot;
    }
  }
  if (FInUnordered) {
    TKVTTable& ordered = OrderedInRows(*rows);
    if (ordered.RecordCount() == 0) return FNot;
    return SearchIn(ordered, 0, *source) != FNot;
  }
  if (rows->RecordCount() == 0) return FNot;
  return SearchIn(*rows, FResultDatasetFieldNo, *source) != FNot;
}

bool TKVTExprNodeSubQuery::SearchIn(TKVTTable& Rows, std::int32_t FieldNo,
                                    const TKVTVariant& Source) {
  TKVTVariant wanted, key, stored;
  wanted.Assign(&Source, true, false);
  key.Assign(&Source, true, false);
  Rows.SetKey();
  bool found = false;
  try {
    Rows.SetFieldValue(key, FieldNo, false);
    // What the column's type keeps of the value: a value that does not
    // read back equal has no match.
    Rows.GetFieldValue(stored, FieldNo, false, true);
    found = Rows.GotoKey();
  } catch (...) {
    Rows.Cancel();
    throw;
  }
  if (found && (stored.IsNull() || wanted.Compare(stored, true, false, false) != cmprEqual))
    found = false;
  return found;
}

TKVTTable& TKVTExprNodeSubQuery::OrderedInRows(TKVTTable& Rows) {
  if (FInOrderedRows) return *FInOrderedRows;
  // The column as the query's ordered result would hold it, and the index
  // that ordering would build.
  sql::TKVTAO& root = *root_of(FQuery.get());
  const std::int32_t link = root.GetFirstResultFieldNo();
  const TKVTAdvancedFieldType type =
      BaseToAdvancedFieldType(AdvancedToBaseFieldType(root.GetFieldType(link)));
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName(Rows.SessionName());
  t->SetTemporary(true);
  const std::u16string name = u"V";
  t->AdvFieldDefs().Add(name, type, root.GetFieldSize(link), false);
  TKVTIndexDef* ix = t->AdvIndexDefs().AddCreated();
  ix->SetName(u"ORDERED_V");
  ix->AssignByNames({name}, {u"ASC"}, {FCaseInsensitive ? u"NO_CASE" : u"CASE"});
  t->SetCaseInsensitive(root.CaseInsensitive());
  t->CreateTable();
  t->Open();
  TKVTVariant v;
  for (Rows.First(); !Rows.Eof(); Rows.Next()) {
    Rows.GetFieldValue(v, FResultDatasetFieldNo, false, true);
    t->Insert();
    t->SetFieldValue(v, 0, false);
    t->Post();
  }
  t->SetIndexName(u"ORDERED_V");
  FInOrderedRows = std::move(t);
  return *FInOrderedRows;
}

void TKVTExprNodeSubQuery::BuildInSet(TKVTTable& Rows) {
  FInSetBuilt = true;
  FInSetUsable = true;
  FInSetType = bftUnknown;
  FInSet.Clear();
  FInSet.Reserve(static_cast<std::size_t>(std::max<std::int64_t>(Rows.RecordCount(), 0)));
  TKVTVariant v;
  for (Rows.First(); !Rows.Eof(); Rows.Next()) {
    Rows.GetFieldValue(v, FResultDatasetFieldNo, false, true);
    if (v.IsNull()) continue;
    if (FInSetType == bftUnknown) FInSetType = v.DataType();
    // Integers and dates compare by value alone; texts and floating
    // values keep the key search.
    if (v.DataType() != FInSetType || !(v.IsIntegerDataType() || v.IsDateTimeDataType())) {
      FInSetUsable = false;
      FInSet.Clear();
      return;
    }
    FInSet.Insert(InSetKey(v));
  }
}

void TKVTExprNodeSubQuery::CalculateQuantified(bool& Unknown) {
  sql::TKVTAO& root = *root_of(FQuery.get());
  if (FResultDatasetFieldNo < 0) FResultDatasetFieldNo = root.GetFirstResultDatasetFieldNo();
  const bool any = FOperator == doSubQueryANY;
  FResult = !any;
  Unknown = false;
  TKVTVariant source;
  if (TKVTVariant* left = FSourceNode->GetDataValue()) source.Assign(left, true, false);
  TKVTTable* rows = root.ResultDataset();
  if (rows != nullptr) {
    TKVTVariant v;
    for (rows->First(); !rows->Eof(); rows->Next()) {
      rows->GetFieldValue(v, FResultDatasetFieldNo, false, true);
      const TKVTCompareResult r = source.Compare(v, true, FCaseInsensitive, FPartialKey);
      if (is_null_outcome(r)) {
        Unknown = true;
        continue;
      }
      const bool holds_now = holds(r, FComparisonOperator);
      if (any && holds_now) {
        FResult = true;
        break;
      }
      if (!any && !holds_now) {
        FResult = false;
        break;
      }
    }
  }
  if (FNot) FResult = !FResult;
}

// --- binding ----------------------------------------------------------------------------------

void TKVTExprNodeSubQuery::AssignAO(TKVTAO* AO) {
  LAO = AO;
  if (FSourceNode != nullptr) FSourceNode->AssignAO(AO);
  Prepare();
  sql::TKVTAO* root = root_of(FQuery.get());
  auto* outer = dynamic_cast<sql::TKVTAO*>(AO);
  if (FCorrelated && root != nullptr && outer != nullptr) outer->AssignExternalFieldNodes(*root);
}

void TKVTExprNodeSubQuery::AssignCursor(TKVTCursor* Cursor) {
  Prepare();
  sql::TKVTAO* root = root_of(FQuery.get());
  if (FCorrelated && root != nullptr) root->SetExternalFieldNodesCursor(Cursor);
  if (FSourceNode != nullptr) {
    try {
      FSourceNode->AssignCursor(Cursor);
    } catch (const EKVTException&) {
      // The left operand may belong to another table of the statement.
    }
  }
}

void TKVTExprNodeSubQuery::AssignCursorBuffer(std::byte* Buffer) {
  Prepare();
  sql::TKVTAO* root = root_of(FQuery.get());
  if (FCorrelated && root != nullptr) root->SetExternalFieldNodesCursorBuffer(Buffer);
  if (FSourceNode != nullptr) FSourceNode->AssignCursorBuffer(Buffer);
}

TKVTAdvancedFieldType TKVTExprNodeSubQuery::GetDataType() {
  Prepare();
  return FDataType;
}

std::int32_t TKVTExprNodeSubQuery::GetDataSize() {
  Prepare();
  return FDataSize;
}

bool TKVTExprNodeSubQuery::CanBeAssigned(TKVTAO* AO) {
  if (!TKVTExprNode::CanBeAssigned(AO)) return false;
  if (!GetCorrelated()) return true;
  sql::TKVTAO* root = root_of(FQuery.get());
  if (root == nullptr) return false;
  for (TKVTExternalFieldNode& n : root->ExternalFieldNodes())
    if (n.Field == nullptr || !n.Field->CanBeAssigned(AO)) return false;
  return true;
}

bool TKVTExprNodeSubQuery::CanBeAssignedToSourceDataset(TKVTAO* AO) {
  if (GetCorrelated()) return false;
  return TKVTExprNode::CanBeAssignedToSourceDataset(AO);
}

void TKVTExprNodeSubQuery::ExtractAllParameterNodes(std::vector<TKVTExprNode*>& NodeList) {
  TKVTExprNode::ExtractAllParameterNodes(NodeList);
  Prepare();
  for (TKVTExprNode* n : FQueryParamNodes)
    if (std::find(NodeList.begin(), NodeList.end(), n) == NodeList.end()) NodeList.push_back(n);
}

// --- copies -----------------------------------------------------------------------------------

TKVTExprNode::NodePtr TKVTExprNodeSubQuery::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return NodePtr(new TKVTExprNodeSubQuery(aParentExpr, FCaseInsensitive, FPartialKey));
}

void TKVTExprNodeSubQuery::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  const auto& src = static_cast<const TKVTExprNodeSubQuery&>(*Source);
  std::unique_ptr<TKVTSQLUnion> query;
  if (src.FQuery) {
    std::unique_ptr<TKVTSQLCommand> copy = src.FQuery->MakeCopy(nullptr, src.FQuery->LParams);
    query.reset(dynamic_cast<TKVTSQLUnion*>(copy.get()));
    if (query) copy.release();
    // A copy of a sub-query stays one; whether it is correlated is found
    // again when the copy prepares.
    if (query) query->FSubQuery = true;
  }
  FQuery = std::move(query);
  FSourceNode = Children.empty() ? nullptr : Children.front().get();
  FNot = src.FNot;
  FComparisonOperator = src.FComparisonOperator;
  FResult = false;
  FDataType = aftUnknown;
  FBaseType = bftUnknown;
  FDataSize = 0;
  FPrepared = false;
  FCorrelated = false;
  FStale = false;
  LAO = nullptr;
  FResultFieldNo = -1;
  FResultDatasetFieldNo = -1;
  FQueryParamNodes.clear();
  FInHashPlan = false;
  FInUnordered = false;
  FInOrderedRows.reset();
  FProbeChecked = false;
  FKeyProbe.reset();
}

void TKVTExprNodeSubQuery::UpdateExpressionParams() {
  if (FQuery && LParentExpr != nullptr) {
    FQuery->LStoredFunction = LParentExpr->StoredFunction();
    FQuery->LParams = LParentExpr->LocalParams();
    if (TKVTBaseSession* session = LParentExpr->Session()) {
      session->SetDatabaseParams(FQuery->FDatabaseParams);
    } else {
      FQuery->FDatabaseParams.Session = nullptr;
    }
    FQuery->UpdateExpressionParams();
  }
  TKVTExprNode::UpdateExpressionParams();
}

}  // namespace kvt
