#pragma once
// TKVTExprNodeSubQuery: the expression node of a sub-query inside a
// condition or value expression: a scalar sub-query (its first row's first
// column, NULL without rows), [NOT] EXISTS, [NOT] IN, and a comparison with
// [NOT] ANY / SOME / ALL. The node owns its query (a TKVTSQLUnion parsed as
// a sub-query); the first operation that needs it builds the query's
// operator tree and finds whether the query refers to fields of the outer
// query (correlated).
//
// When it runs:
//   - a query that is not correlated runs once per execution of the outer
//     statement: when prepared, and again after the outer tree is told to
//     run again (ResetRunningState through the operator's restart), then
//     at its next use; every evaluation in between reads the kept result;
//   - a correlated query runs for every evaluation, with the outer row's
//     values copied into its tree; a correlated EXISTS of the shape a key
//     probe serves (correlated_key_probe.h) runs once and then answers
//     by an index lookup per outer row (the plan choice CorrelatedKeyProbe
//     turns it off).
//
// Comparisons follow the node's case-insensitivity (sub-query nodes are
// made case-insensitive): IN searches the result, ordered by its first
// column, by key; ANY and ALL walk it. IN never yields NULL: a NULL left
// operand gives FALSE (NOT IN: TRUE) without a search, and a left value
// that does not read back equal once written into the result column's type
// (2.5 into an integer, a text cut to the column's size) has no match.
// ANY and ALL follow three-valued logic in the value form. A query that is
// not correlated and gives integers or dates answers IN from a hash set of
// its values built once per run, read straight from the query's rows: the
// query is not ordered and its rows are not copied into an indexed table
// for it. A left value of another type than the column's gets the key
// search over an ordered copy made for it on first need, so the answers
// are those of the key search (the plan choice HashInSet turns the set
// off). A query with TOP is not ordered for IN either (TOP picks the rows
// in the query's own order); its key search reads such a copy too.
//
// Ownership: the node owns its query and, as its only child, the left
// operand of IN, ANY and ALL. The outer operator it is bound to is
// borrowed. The parameter nodes of the query's tree belong to that tree.
// Thread safety: one statement, one thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/sql/correlated_key_probe.h"
#include "engine/sql/int64_key_set.h"

namespace kvt {

class TKVTSQLUnion;
class TKVTTable;

// An IN, ANY or ALL node made without its left operand ("Error parsing
// subquery - no argumnet passed").
inline constexpr std::int32_t kErrSubQueryNoArgument = 10850;
// "Nil pointer occured": a scalar sub-query without a tree at preparation;
// a correlated node evaluated while its query has no tree.
inline constexpr std::int32_t kErrSubQueryScalarNoTree = 12422;
inline constexpr std::int32_t kErrSubQueryCorrelatedNoTree = 12423;

class TKVTExprNodeSubQuery : public TKVTExprNode {
 public:
  // Operator: doSubQuery, doSubQueryIN, doSubQueryEXISTS, doSubQueryANY or
  // doSubQueryALL. The node takes over aQuery and SourceNode (the left
  // operand of IN, ANY and ALL; 10850 when such a node has none).
  // ComparisonOperator: the comparison of ANY and ALL (doEQ .. doLE).
  TKVTExprNodeSubQuery(TKVTExpression* aParentExpr, TKVTDataOperator Operator,
                       std::unique_ptr<TKVTSQLUnion> aQuery, bool bNot, NodePtr SourceNode,
                       TKVTDataOperator ComparisonOperator, bool CaseInsensitive, bool PartialKey);
  ~TKVTExprNodeSubQuery() override;
  const char* className() const noexcept override { return "TKVTExprNodeSubQuery"; }

  // Prepares when needed; whether the query refers to outer fields.
  bool GetCorrelated();
  TKVTVariant* GetDataValue() override;
  bool GetBooleanValue() override;
  void AssignAO(TKVTAO* AO) override;
  void AssignCursor(TKVTCursor* Cursor) override;
  void AssignCursorBuffer(std::byte* Buffer) override;
  TKVTAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  // A correlated query can go to an operator only where its outer
  // references resolve, and never into a source cursor's filter.
  bool CanBeAssigned(TKVTAO* AO) override;
  bool CanBeAssignedToSourceDataset(TKVTAO* AO) override;
  // The left operand's parameters and those of the query's tree, so that
  // a statement run again with new values hands them to the query too.
  void ExtractAllParameterNodes(std::vector<TKVTExprNode*>& NodeList) override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  // A copy of Source's query (still a sub-query) and left operand; the
  // copy prepares itself again.
  void Assign(const TKVTExprNode* Source) override;
  void UpdateExpressionParams() override;

  TKVTSQLUnion* Query() const noexcept { return FQuery.get(); }
  bool IsNot() const noexcept { return FNot; }
  TKVTDataOperator ComparisonOperator() const noexcept { return FComparisonOperator; }
  // How many times sub-queries of this process have run (counted for
  // tests: a non-correlated query runs once per outer execution).
  static std::uint64_t RunCount() noexcept;
  // How many IN tests a hash set has answered (for tests).
  static std::uint64_t InSetAnswerCount() noexcept;
  // How many EXISTS tests a key probe has answered (for tests).
  static std::uint64_t KeyProbeAnswerCount() noexcept;

 protected:
  bool IsCorrelatedSubQuery() override { return GetCorrelated(); }
  // The outer statement runs again: a query that is not correlated runs
  // again at its next use.
  void ClearRunningState() override;

 private:
  // An empty node for CreateEmptyCopy (Assign fills it).
  TKVTExprNodeSubQuery(TKVTExpression* aParentExpr, bool CaseInsensitive, bool PartialKey);
  void Prepare();
  // Runs the query for the current outer row.
  void Run();
  // Runs the query once after a restart of the outer statement.
  void RunIfStale();
  void CalculateSubQueryResult(bool BooleanOnly);
  // A correlated EXISTS: the key probe's answer for the current outer row
  // into FResult (and Value unless BooleanOnly); false when the query must
  // run. The first evaluation runs the query and then looks for a probe.
  bool ProbeExists(bool BooleanOnly);
  bool CalculateIn();
  // Fills FInSet from the query's result column; FInSetUsable stays false
  // when a value is of another type than the first or of a kind the set
  // does not hold.
  void BuildInSet(TKVTTable& Rows);
  // The key search of IN over Rows, ordered by FieldNo.
  bool SearchIn(TKVTTable& Rows, std::int32_t FieldNo, const TKVTVariant& Source);
  // The result column copied into a table ordered by it, for the key
  // search when the query was run without order (FInUnordered).
  TKVTTable& OrderedInRows(TKVTTable& Rows);
  void CalculateQuantified(bool& Unknown);

  std::unique_ptr<TKVTSQLUnion> FQuery;
  bool FResult = false;
  bool FNot = false;
  TKVTExprNode* FSourceNode = nullptr;  // Children[0] when present
  TKVTAdvancedFieldType FDataType = aftUnknown;
  TKVTBaseFieldType FBaseType = bftUnknown;
  std::int32_t FDataSize = 0;
  bool FPrepared = false;
  bool FCorrelated = false;
  bool FStale = false;  // not correlated: the kept result is an earlier run's
  TKVTAO* LAO = nullptr;
  std::int32_t FResultFieldNo = -1;
  std::int32_t FResultDatasetFieldNo = -1;
  TKVTDataOperator FComparisonOperator = doEQ;
  std::vector<TKVTExprNode*> FQueryParamNodes;  // nodes of the query's tree
  // IN over a query that is not correlated: the canonical keys of its
  // values, for the current run.
  sql::Int64KeySet FInSet;
  TKVTBaseFieldType FInSetType = bftUnknown;
  bool FInSetBuilt = false;
  bool FInSetUsable = false;
  // The query runs unordered and IN answers from the set (else from the
  // key search over its ordered result).
  bool FInHashPlan = false;
  // The query runs without the order of the key search (the hash plan, or
  // a TOP): key searches read FInOrderedRows.
  bool FInUnordered = false;
  std::unique_ptr<TKVTTable> FInOrderedRows;  // of the current run, made on need
  // A correlated EXISTS: whether a probe was looked for, and the probe.
  bool FProbeChecked = false;
  std::unique_ptr<sql::CorrelatedKeyProbe> FKeyProbe;
};

}  // namespace kvt
