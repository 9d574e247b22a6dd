#pragma once
// TKVTAO: the base of the relational-algebra operators that SELECT trees
// are built from (table leaves, joins, set operations, grouping). It holds
// what every operator shares:
//   - field links: one per column the operator exposes; a link reads its
//     value from its expression, else from a dataset (a source or the
//     operator's result table), else from a child operator. Links start
//     hidden where they come from a table and are made visible by name
//     resolution (FieldExists with Unhide), so only referenced columns are
//     copied;
//   - the select list (SetResultFields): result columns in order, expression
//     columns, the same column selected twice (duplicated link, renamed in
//     the result table: alias or table, "_", name, then "_1", "_2", ...);
//   - ORDER BY (SetOrderBy) through an index of the result table, or, where
//     the rows' values give the index's order, sorted in memory and written
//     in order into a table without one; ORDER BY columns not in the
//     select list are copied hidden and projected away;
//   - materialisation (Execute): the rows accepted by the filter are copied
//     into a temporary TKVTTable, with DISTINCT (one hash set of the rows'
//     value bytes, or a record hash, then value comparison) and TOP n[, m]
//     (while copying when no order is needed, else by a second, ordered
//     copy);
//   - re-execution: a parametrized operator (parameters, sub-queries, or a
//     statement kept for re-running: SetParametrized on the whole tree)
//     keeps children, expressions and result table, and every Execute after
//     SetRestartMaterialization copies the rows again from its children;
//   - correlated sub-query support: the field nodes that refer to outer
//     operators are taken out of the sub-query's expressions, bound to the
//     outer operator, and their values copied into constant stand-ins
//     before each run.
// Column values while copying are read with GetFieldValue; the result table
// is reached through ResultDataset.
//
// The abstract TKVTAO of the expressions (algebra_operator.h) is what field
// nodes bind to; this class, in namespace kvt::sql, is the operator base the
// SQL layer derives its operators from.
//
// Ownership: an operator owns its children, its result table, its filter,
// the expressions of its links (also those of the links saved for
// re-execution), the external field nodes of a correlated sub-query and its
// parameter node list (the nodes belong to the expressions); an operator
// that runs again holds its result tables' temporary database open from
// run to run. The session and the parameter list are borrowed.
// Thread safety: a tree belongs to one statement and runs on the thread
// that executes it; no locks of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/algebra_operator.h"
#include "engine/expressions/passed_field_place.h"
#include "engine/foundation/KVTTypes.h"
#include "engine/sql/KVTRecordComparison.h"
#include "engine/sql/KVTSelectList.h"

namespace kvt {

class TKVTBaseSession;
class TKVTCursor;
class TKVTDataSet;
class TKVTExpression;
class TKVTRecordVisitor;
class TKVTFieldDef;
class TKVTSQLParams;
class TKVTTable;
class TKVTVariant;

// Native error codes of the operator base.
inline constexpr std::int32_t kErrAOFieldNotFound = 10305;      // "Cannot find field %s"
inline constexpr std::int32_t kErrAOGetFieldNameRange = 10306;  // field number out of range
inline constexpr std::int32_t kErrAOGetFieldValueRange = 10307;
inline constexpr std::int32_t kErrAOInvalidFieldLink = 10309;
inline constexpr std::int32_t kErrAOHiddenField = 10310;
inline constexpr std::int32_t kErrAOGetFieldTypeRange = 10376;
inline constexpr std::int32_t kErrAOGetFieldSizeRange = 10377;
inline constexpr std::int32_t kErrAOGetFieldPrecisionRange = 10378;
inline constexpr std::int32_t kErrAOOrderByColumnNotFound = 30195;
inline constexpr std::int32_t kErrAOOrderByNumber = 11666;
inline constexpr std::int32_t kErrAOResultIndexCount = 11385;
inline constexpr std::int32_t kErrAOExternalFieldNotFound = 12432;
inline constexpr std::int32_t kErrAOExternalFieldBind = 12433;
// SELECT ... INTO a table that exists already ("Cannot create table. Table
// '%s' already exists"): checked before creating, because creating a table
// of an in-memory database would replace the existing one and its rows.
inline constexpr std::int32_t kErrAOIntoTableExists = 10379;

// How DISTINCT finds duplicates (only adaNone and adaByRecordHash are used).
enum TKVTDistinctAlgorithm : std::uint8_t {
  adaNone,
  adaBySourceIndex,
  adaByDestIndex,
  adaByRecordHash
};

namespace sql {

class TKVTAO;
class DistinctRows;
class KeptResultDatabase;
class MemoryRowSorter;

// One column of an operator.
struct TKVTFieldLink {
  std::u16string FieldName;          // the column's own name
  std::u16string DisplayName;        // its name in the result; empty until set
  std::u16string OriginalFieldName;  // the name before any renaming
  std::u16string TableName;          // table and alias it comes from
  std::u16string TableAlias;
  TKVTAdvancedFieldType FieldType = aftUnknown;
  std::int32_t FieldPrecision = 0;
  std::int32_t FieldSize = 0;
  std::uint8_t BLOBCompressionAlgorithm = 0;
  std::uint8_t BLOBCompressionMode = 0;
  std::int32_t BLOBBlockSize = 102400;
  TKVTAO* AO = nullptr;            // the child operator that supplies the value
  TKVTDataSet* Dataset = nullptr;  // the dataset that holds the value
  bool IsHidden = false;
  std::int32_t FieldNo = 0;  // number in AO, or field number in Dataset
  bool IsExpression = false;
  bool IsAggregate = false;
  TKVTExpression* Expr = nullptr;  // owned by the operator (FExpressions)
};

class TKVTAO : public kvt::TKVTAO {
 public:
  TKVTAO(const TKVTAO&) = delete;
  TKVTAO& operator=(const TKVTAO&) = delete;
  ~TKVTAO() override;

  // --- configuration by the statement ------------------------------------------
  // Takes over FilterExpr as the operator's filter (with the operator's
  // case-insensitivity); an earlier filter is freed.
  void SetFilter(std::unique_ptr<TKVTExpression> FilterExpr) override;
  // The INTO target.
  void SetResultTable(bool InMemory, std::u16string_view TableName, std::string_view DatabaseName);
  // TOP TopRowCount[, FirstRowNo]; a negative FirstRowNo starts at row 1.
  void SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount);
  void ApplyDistinct() noexcept { FDistinctApplied = true; }
  // The select list (an empty one is "*"). Expression items are taken over
  // (their ValueExpr becomes nullptr). 10305 for a column that matches
  // nothing.
  virtual void SetResultFields(std::vector<TKVTSelectListItem>& Fields, bool Distinct);
  // The order of the result. A name without table names a select-list
  // alias first, else a column. A non-empty OrderByIndex is only kept (table
  // operators use it). Calling it again with the same items changes
  // nothing. 11666 for a column number above the result columns, 30195 for
  // a name that matches nothing.
  virtual void SetOrderBy(const std::vector<TKVTSortSpecification>& OrderBySpecs,
                          std::u16string_view OrderByIndex);
  // An index of the result table over the columns LinkNumbers (ascending,
  // compared case-sensitively), built when the rows are copied and not
  // made the active index, so the rows keep their order (a join asks the
  // child it searches by key for it). Nothing is requested, and false
  // returned, when the operator already has a result index (its ORDER BY)
  // or a column is not among its result columns.
  bool RequestResultIndex(const std::vector<std::int32_t>& LinkNumbers);
  // Whether the tree can be run again: keeps children, expressions and the
  // result table after a materialisation. Set on the whole subtree.
  void SetParametrized(bool Value);
  void SetCaseInsensitive(bool Value) noexcept { FCaseInsensitive = Value; }
  // Told by the parent before Execute: it reads this operator's rows once,
  // forward, through First, Next, GetEof and GetFieldValue only (no count,
  // search, step back or result table), so an operator that can may leave
  // its rows unmaterialised and produce them as they are read.
  void SetRowsReadForward(bool Value) noexcept { FRowsReadForward = Value; }
  bool RowsReadForward() const noexcept { return FRowsReadForward; }

  // --- narrowing a FROM sub-query's columns (derived_columns.cpp) -----------------
  // The result column one result column of this (not yet executed) root
  // becomes: its name in the result table (a name taken before made
  // unique as the result table does), type and size.
  struct PlannedColumn {
    std::u16string Name;
    TKVTAdvancedFieldType Type = aftUnknown;
    std::int32_t Size = 0;
  };
  std::vector<PlannedColumn> PlannedResultColumns() const;
  // Before the first Execute: drops the visible result columns whose Keep
  // entry is false, except keys of the result's order (at least one column
  // stays); the kept ones keep their planned names.
  void KeepResultColumns(const std::vector<bool>& Keep);
  // The parameter nodes of the subtree's expressions and of the lists the
  // operators hold (a FROM sub-query's), before any Execute gathers them.
  void CollectParamNodes(std::vector<TKVTExprNode*>& Out);

  // --- execution ----------------------------------------------------------------
  // Executes the subtree and materialises the operator.
  virtual void Execute(bool IsRootAO);
  // Sets the restart flag on the whole subtree: the next Execute copies
  // again.
  void SetRestartMaterialization(bool Value);
  virtual void LockTable(bool bWriteMode);
  virtual void UnlockTable();
  // The names of the subtree's tables in Session's database (table
  // operators add theirs).
  virtual void GetTableNames(TKVTBaseSession* Session, std::vector<std::u16string>& TableNames);
  // Called on the root after execution: its result table hands its cursor
  // over to the caller, so the rows outlive the tree. Null when there is no
  // result table or it holds no cursor of its own.
  virtual std::unique_ptr<TKVTCursor> ResetRootAOCursorInResultDataset();
  // The statement gives back, before the tree runs again, the cursor the
  // root handed over after the last run: no reader has it any more. A
  // temporary result table without an index whose cursor its readers left
  // as they found it is kept open, emptied and filled again when the next
  // run's result has the same columns, instead of being dropped and made
  // anew; any other cursor is freed at once.
  void TakeBackResultCursor(std::unique_ptr<TKVTCursor> Cursor) noexcept;

  // --- iteration -----------------------------------------------------------------
  void First();
  void Next();
  bool GetEof();
  std::int64_t GetRecordCount();

  // --- columns (kvt::TKVTAO) ----------------------------------------------------
  std::int32_t FieldExists(std::u16string_view FieldName, std::u16string_view TableName,
                           bool Unhide, std::vector<std::int32_t>* FieldNumbers,
                           bool UnhideChildrenOnly) override;
  TKVTAdvancedFieldType GetFieldType(std::int32_t FieldNo) override;
  std::int32_t GetFieldSize(std::int32_t FieldNo) override;
  std::int32_t GetFieldPrecision(std::int32_t FieldNo) override;
  void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                     bool AccessToHidden) override;
  // A column GetFieldValue reads from a child operator as it is: the
  // child's slot for it. False for expressions, aggregates, dataset links,
  // the all-NULL row and a child that stands NULL (GetFieldValue then
  // makes the value). An operator whose GetFieldValue reads otherwise
  // overrides this as well.
  bool CurrentFieldSlot(std::int32_t FieldNo, FieldSlot& Slot) override;
  // The child that CurrentFieldSlot asks for a plain column. The sides of
  // an operator stand NULL only in an outer join, which overrides this;
  // the places move when the links are repointed at a result table.
  kvt::TKVTAO* PlaceSource(std::int32_t FieldNo, std::int32_t& SourceFieldNo) override;
  bool SourceDatasetFieldExists(std::u16string_view) override { return false; }
  kvt::TKVTAO* LeftAO() override { return FLeftAO.get(); }
  kvt::TKVTAO* RightAO() override { return FRightAO.get(); }
  TKVTExpression* FilterExpr() override { return FFilterExpr.get(); }

  // 10306 out of range.
  std::u16string GetFieldName(std::int32_t FieldNo, bool ApplyOrderBy);
  // DisplayName (or FieldName); empty out of range.
  std::u16string GetResultFieldName(std::int32_t FieldNo) const;

  // --- expressions of the tree ----------------------------------------------------
  // One expression per call, continuing from Index (0 at the start);
  // nullptr at the end. Owner receives the operator holding it.
  TKVTExpression* GetNextExpression(std::int32_t& Index, bool Nested, TKVTAO*& Owner);
  // Moves the parameter nodes of the operator and its subtree to NodeList.
  void MoveParamNodes(std::vector<TKVTExprNode*>& NodeList);
  const std::vector<TKVTExprNode*>& ParamNodes() const noexcept { return FParamNodes; }

  // --- correlated sub-queries ---------------------------------------------------------
  // Marks every operator of the tree as a re-runnable sub-query.
  void SetupSubQuery();
  // Takes the field nodes that refer to outer operators out of the tree's
  // expressions; true when there is one.
  bool FindExternalFieldNodes();
  // Binds the external field nodes of SubQueryAO to this operator.
  virtual void AssignExternalFieldNodes(TKVTAO& SubQueryAO);
  // Copies the current value of each external field node into its stand-in.
  void SetExternalFieldValues();
  // Binds to Cursor every external field node of Cursor's table (by the
  // table name's case-insensitive CRC) when Cursor belongs to this
  // operator's session; a node that cannot be bound stays as it was.
  void SetExternalFieldNodesCursor(TKVTCursor* Cursor);
  // Points every external field node at Buffer.
  void SetExternalFieldNodesCursorBuffer(std::byte* Buffer);
  // For a table operator after each move of its source: the external
  // nodes bound to it read Buffer, the current outer row.
  void SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO(std::byte* Buffer);
  std::int32_t GetFirstResultFieldNo() const;
  std::int32_t GetFirstResultDatasetFieldNo() const;
  TKVTExternalFieldNodeList& ExternalFieldNodes() noexcept { return FExternalFieldNodes; }
  // The outer-reference nodes of correlated sub-queries bound to this
  // operator.
  const std::vector<TKVTExprNode*>& ExternalFieldNodesBoundHere() const noexcept {
    return FExternalFieldNodesLinkedToSubQueryAO;
  }

  // --- properties -------------------------------------------------------------------
  bool IsMaterialized() const noexcept { return FIsMaterialized; }
  bool IsRootAO() const noexcept { return FIsRootAO; }
  bool Parametrized() const noexcept { return FParametrized; }
  // Whether TOP n[, m] picks the operator's rows.
  bool HasTopRows() const noexcept { return HasTop(); }
  bool RestartMaterialization() const noexcept { return FRestartMaterialization; }
  std::int32_t FieldCount() const noexcept { return static_cast<std::int32_t>(FFieldLinks.size()); }
  std::int32_t ResultFieldCount() const noexcept { return FResultFieldCount; }
  TKVTTable* ResultDataset() const noexcept { return FResultDataset.get(); }
  const std::u16string& TableName() const noexcept { return FTableName; }
  const std::u16string& TableAlias() const noexcept { return FTableAlias; }
  TKVTBaseSession* Session() const noexcept { return LSession; }
  TKVTSQLParams* Params() const noexcept { return LParams; }
  bool CaseInsensitive() const noexcept { return FCaseInsensitive; }
  const std::vector<TKVTFieldLink>& FieldLinks() const noexcept { return FFieldLinks; }
  // Link numbers of the result columns, in select-list order.
  const std::vector<std::int32_t>& ResultFieldsOrder() const noexcept { return FResultFieldsOrder; }
  // Whether the last copy read its rows in one walk (TopWindowWalk).
  bool WalkedRows() const noexcept { return FWalkedRows; }

 protected:
  // The common initialisation of every operator: session and parameters
  // (borrowed), the session component name the result tables open in,
  // table name, alias and the children (taken over).
  TKVTAO(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string SessionName,
         std::u16string_view TableName, std::u16string_view TableAlias,
         std::unique_ptr<TKVTAO> LeftAO, std::unique_ptr<TKVTAO> RightAO);

  // Row iteration of an operator that is not materialised.
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalEof() { return false; }
  virtual std::int64_t InternalGetRecordCount();

  virtual void CreateResultDataset();
  // Reads the rows of a copy in one walk, in the order First and Next give
  // them, for a copy that reads only the links Links (plain columns of
  // the operator's rows): while Visitor sees a row it is the operator's
  // current row for those links. False, having read nothing, where the
  // operator steps instead (the base always). REQUIRES: Visitor raises
  // nothing.
  virtual bool WalkRowsForCopy(std::span<const std::int32_t> Links, TKVTRecordVisitor& Visitor) {
    (void)Links;
    (void)Visitor;
    return false;
  }
  bool IsRecordAccepted();
  bool HasTop() const noexcept { return FTopRowCount >= 0 || FFirstRowNo >= 0; }
  bool NeedsRecordComparison() const noexcept {
    return FDistinctAlgorithm == adaBySourceIndex || FDistinctAlgorithm == adaByRecordHash;
  }
  void SetDistinctByRecordHash() noexcept { FDistinctAlgorithm = adaByRecordHash; }
  void PrepareMaterialization();
  virtual void Materialize();
  virtual void FinishMaterialization() noexcept;
  virtual void PrepareRootExecution() {}
  void SaveMaterializationData();
  virtual void RestoreMaterializationData();

  // Appends a link; the operator takes over Expr when given.
  std::int32_t AddFieldLink(TKVTFieldLink Link, std::unique_ptr<TKVTExpression> Expr = nullptr);
  std::vector<TKVTFieldLink>& Links() noexcept { return FFieldLinks; }
  TKVTAO* Left() const noexcept { return FLeftAO.get(); }
  TKVTAO* Right() const noexcept { return FRightAO.get(); }
  const std::string& SessionName() const noexcept { return FSessionName; }

  // --- for a leaf that reads its source live instead of copying it -------------
  bool DistinctApplied() const noexcept { return FDistinctApplied; }
  const std::u16string& IntoTableName() const noexcept { return FResultTableName; }
  bool ResultIndexRequested() const noexcept { return FResultIndexRequested; }
  const std::u16string& ResultIndexName() const noexcept { return FResultIndexName; }
  const std::vector<std::u16string>& ResultIndexFields() const noexcept {
    return FResultIndexFieldsList;
  }
  const std::vector<std::u16string>& ResultIndexAscDesc() const noexcept {
    return FResultIndexAscDescFieldsList;
  }
  const std::vector<std::u16string>& ResultIndexCaseIns() const noexcept {
    return FResultIndexCaseInsFieldsList;
  }
  // Forgets the requested result index: the source delivers the order.
  void FreeResultIndexLists() noexcept;
  bool IsSubQueryAO() const noexcept { return FSubQuery; }
  // Whether outer field nodes of a correlated sub-query read this
  // operator's current row straight from its cursor buffer.
  bool HasExternalFieldNodesLinked() const noexcept {
    return !FExternalFieldNodesLinkedToSubQueryAO.empty();
  }
  bool MaterializationDataSaved() const noexcept { return FMaterializationDataSaved; }
  // Frees the operator's filter (a live source no longer needs it).
  void FreeFilter() noexcept;
  // The operator is materialised with Source as its result dataset (read
  // live); TakeResultDataset gives it back.
  void AdoptLiveResult(std::unique_ptr<TKVTTable> Source) noexcept;
  std::unique_ptr<TKVTTable> TakeResultDataset() noexcept;
  // Called by SetRestartMaterialization(true) on each operator: the
  // expressions it holds start a new execution.
  virtual void RestartExpressions();
  // Expressions an operator evaluates itself besides its links and its
  // filter (a join's match condition), so that their parameters,
  // sub-queries and outer references are found with the others.
  virtual void AddOwnExpressions(std::vector<std::pair<TKVTExpression*, TKVTAO*>>& Out) {
    (void)Out;
  }
  // Parameter nodes of a query the operator runs itself (a FROM
  // sub-query): the statement hands new values to them too.
  void AddParamNodes(const std::vector<TKVTExprNode*>& Nodes);
  void SaveMaterializationDataOnce() {
    if (FParametrized && !FMaterializationDataSaved) SaveMaterializationData();
  }

  bool FIsAOTable = false;
  bool FIsAOGroupBy = false;
  bool FLeftAONull = false;
  bool FRightAONull = false;
  bool FNotFilterExpression = false;
  bool FAllFieldsNull = false;

 private:
  struct ResultColumn {
    std::u16string Name;
    TKVTAdvancedFieldType Type;
    std::int32_t Size;
    std::uint8_t BlobAlgorithm, BlobMode;
    std::int32_t BlobBlockSize;
    bool operator==(const ResultColumn&) const = default;
  };
  // The kept result table of the last run with its cursor, emptied and
  // open, when it has the columns of this run; null (both freed) when it
  // cannot serve.
  std::unique_ptr<TKVTTable> ReopenSpareResultTable();
  // Keeps the result table, closed, for the next run when its cursor came
  // back (FSpareResultCursor); otherwise frees it. FResultDataset is null
  // afterwards.
  void KeepSpareResultTable() noexcept;
  // Adds the first Count result columns to Table's field definitions.
  void AddResultFieldDefs(TKVTTable& Table, std::size_t Count) const;
  void AddResultColumn(std::int32_t LinkNo, const TKVTSelectListItem& Item);
  bool IsResultColumn(std::int32_t LinkNo) const;
  std::u16string ResultNameOf(const TKVTFieldLink& Link) const;
  void CopyRows();
  // One copy's running state, and the copy of the current row into it:
  // false when the copy is complete (a TOP without order has its rows).
  struct CopyRun;
  bool CopyRow(CopyRun& Run);
  // The links a copy of a TOP window reads, each a plain column of this
  // operator (the result columns, the ORDER BY keys, the columns the
  // expressions and the filter read); false when the copy cannot be read
  // in one walk (not such a window, an INTO table, an aggregate, a
  // sub-query, a field node read elsewhere, the plan choice off). Windowed:
  // the window is kept by the keeper or the sort; a TOP applied inside
  // the copy over an ORDER BY the source's read gives is one too.
  bool CopyWalkLinks(std::vector<std::int32_t>& Links, bool Windowed) const;
  // A result column copied as bytes: its place in the record it is read
  // from, and its slot in the row being appended (Def null: the column
  // goes the value path for the rest of the copy).
  struct ResultColumnBytes {
    PassedFieldPlace Place;
    const TKVTFieldDef* Def = nullptr;
    std::int32_t NullBit = 0;
    bool Known = false;
  };
  // Stores link LinkNo of the current row into result field ResultFieldNo
  // of the row appended straight through the cursor, from the bytes of
  // its place, as SetAppendValue stores its value; false, having stored
  // nothing, where the link is not read in place now or its value would
  // be cast: the caller stores the value.
  bool CopyResultBytes(ResultColumnBytes& Column, std::int32_t LinkNo, std::int32_t ResultFieldNo);
  // The keeper of a TOP window over the result index, for a copy that can
  // use one (top_rows_keeper.cpp); null otherwise.
  std::unique_ptr<class TopRowsKeeper> MakeTopRowsKeeper();
  // Whether the keeper can take the TOP window of this copy (plain columns,
  // number and date keys, no DISTINCT); Descending, when given, receives
  // each key's direction.
  bool TopRowsKeeperFits(std::vector<bool>* Descending) const;
  // The rows a TOP window needs from the top of the order (its skipped
  // rows and its count), or 0 when there is no window or it is too large
  // to be kept in memory.
  std::size_t SortWindowRows() const noexcept;
  // An ORDER BY sorted in memory (memory_sort.cpp): the sorter for a copy
  // whose order the rows' values give, else null; the result table is
  // then made without its index.
  std::unique_ptr<MemoryRowSorter> MakeMemoryRowSorter();
  // A row of the copy: to the sorter, or (no sorter, or past its budget)
  // into the result table.
  void TakeResultRow(const std::vector<TKVTVariant*>& Values);
  // Past the budget: the indexed result table after all, with the rows
  // gathered so far written into it.
  void SpillSortedRows();
  void WriteSortedRows();
  bool CheckDistinctByRecordHash();
  void InsertResultRow(const std::vector<TKVTVariant*>& Values);
  void FinishResult();
  void OrderedCopy(std::int64_t FirstRowNo, std::int64_t TopRowCount);
  void ReleaseAfterCopy();
  void FreeChildren();
  std::unique_ptr<TKVTTable> NewResultTable(bool IntoTarget) const;
  void ExpressionsOf(std::vector<std::pair<TKVTExpression*, TKVTAO*>>& Out, bool Nested);

  TKVTBaseSession* LSession;
  TKVTSQLParams* LParams;
  std::string FSessionName;
  std::u16string FTableName, FTableAlias;
  std::unique_ptr<TKVTAO> FLeftAO, FRightAO;
  std::unique_ptr<TKVTExpression> FFilterExpr;
  std::vector<std::unique_ptr<TKVTExpression>> FExpressions;  // owned by the links
  std::vector<TKVTFieldLink> FFieldLinks;
  std::vector<TKVTFieldLink> FSavedFieldLinks;
  std::vector<std::int32_t> FResultFieldsOrder;
  // The select list's aliases and the links of their result columns, which
  // ORDER BY finds before the columns of the tables.
  std::vector<std::pair<std::u16string, std::int32_t>> FResultAliases;
  std::int32_t FResultFieldCount = 0;
  std::int64_t FTopRowCount = -1;
  std::int64_t FFirstRowNo = -1;
  bool FIsRootAO = false;
  bool FParametrized = false;
  bool FParamNodesGathered = false;
  std::vector<TKVTExprNode*> FParamNodes;
  bool FRestartMaterialization = false;
  bool FMaterializationDataSaved = false;
  bool FIsMaterialized = false;
  bool FResultInMemory = false;
  std::u16string FResultTableName;
  std::string FResultDatabaseName;
  std::unique_ptr<TKVTTable> FResultDataset;
  // The database of the result tables, kept open between runs.
  std::unique_ptr<KeptResultDatabase> FKeptResultDatabase;
  std::vector<ResultColumn> FResultColumns;
  // The last result table can be taken back (temporary, no index, its
  // columns FResultColumns); the cursor given back and the columns of its
  // table. Declared after the kept database, which the cursor's engine
  // session needs.
  bool FResultReusable = false;
  std::unique_ptr<TKVTCursor> FSpareResultCursor;
  std::vector<ResultColumn> FSpareResultColumns;
  // The table component that showed that cursor, closed (it holds nothing
  // then), so that the next run need not make one again.
  std::unique_ptr<TKVTTable> FSpareResultTable;
  bool FDistinctApplied = false;
  TKVTDistinctAlgorithm FDistinctAlgorithm = adaNone;
  std::vector<std::unique_ptr<TKVTVariant>> FDistinctFieldValues;
  std::unique_ptr<TKVTVariant> FFieldValue;
  std::unique_ptr<TKVTRecordComparison> FRecordComparison;
  std::unique_ptr<DistinctRows> FDistinctRows;  // instead of FRecordComparison
  // ORDER BY sorted in memory while copying; its scratch row.
  std::unique_ptr<MemoryRowSorter> FSorter;
  std::vector<std::unique_ptr<TKVTVariant>> FSortRow;
  // The result columns a copy stores as bytes (ResultBytesCopy), set up
  // again for each copy.
  std::vector<ResultColumnBytes> FColumnBytes;
  bool FSortInMemory = false;
  // A TOP window kept by the sorter: the rows it needs (0: none), and
  // whether the sorted rows written were the window itself.
  std::size_t FSortWindow = 0;
  bool FTopCutBySort = false;
  // ORDER BY: link numbers, result names, "ASC"/"DESC", "CASE"/"NO_CASE".
  bool FResultIndexRequested = false;
  std::vector<std::int32_t> FResultIndexFieldNumbers;
  std::vector<std::u16string> FResultIndexFieldsList;
  std::vector<std::u16string> FResultIndexAscDescFieldsList;
  std::vector<std::u16string> FResultIndexCaseInsFieldsList;
  std::u16string FResultIndexName;
  std::vector<TKVTSortSpecification> FOrderBySpecs;  // the items of the last SetOrderBy
  bool FActivateIndexAfterMaterialize = false;
  bool FExpressionsExists = false;
  bool FAggregateExpressionsExists = false;
  bool FApplyTopWillCopyToResultTable = false;
  bool FTopApplied = false;
  bool FTopInside = false;
  bool FCaseInsensitive = false;
  bool FRowsReadForward = false;
  bool FSubQuery = false;
  std::int64_t FRowNo = 0;  // rows numbered for TOP's first row while copying
  bool FWalkedRows = false;  // the last copy walked its rows
  TKVTExternalFieldNodeList FExternalFieldNodes;
  std::vector<TKVTExprNode*> FExternalFieldNodesLinkedToSubQueryAO;
};

}  // namespace sql
}  // namespace kvt
