#pragma once
// TKVTAOTable: the leaf of an operator tree for one FROM item: a base
// table (or a view, once the engine opens views as tables), a sub-query in
// FROM (the operator runs the parsed query and reads its result rows), or
// the system table TABLES: one row per table of the database, sorted by
// name, with its
// creation date, last change, last operation, failure flags, change
// counters and comment. TABLES is built into a temporary table when the
// operator is made; a real table of that name takes precedence.
// Copy or live: the operator reads its source live (the source itself is
// the result dataset, filtered through its cursor, projected onto the
// result columns, ordered by an existing index) unless a copy is needed: a
// root without a live request, TOP, DISTINCT, expression columns, INTO, a
// filter part the source cursor cannot evaluate (a correlated sub-query),
// an order no index of the source gives, or a sub-query source that is
// filtered, ordered or changed here, a root, or run again (a sub-query
// whose rows the parent only reads is read from the query's rows). A copy
// moves the filter parts the
// source can evaluate into the source cursor (where indexes serve them),
// copies the rest row by row, then releases the source's table lock and,
// unless the operator runs again, the source.
// An order that an index of the source gives in the opposite direction
// (ORDER BY Date DESC over an ascending index on Date) is read through
// that index backwards while copying: a run of rows with equal keys is
// read in the index's own order, so ties come as the forward index gives
// them, and TOP n stops after n rows plus the rest of the last run. Where
// the copy reads only plain columns of the row (no filter or expression
// of the operator looks at the source's current row), the values of a run
// are kept in memory as it is read, so the index is stepped back once per
// row: the row that ends a run is the first of the next. A TOP window
// over such an order reads the index backwards in one walk instead (the
// plan choice TopWindowWalk), keeping the bytes a run's rows are read
// from until the row before the run shows it complete (BackwardRuns).
// A sub-query whose query is a join of plain columns, read once forward by
// the parent (SetRowsReadForward) and by nothing of the operator's own, is
// not run into result rows: the operator reads the join row by row as the
// parent reads it, holding the join's tables locked until it is unlocked
// (the plan choice JoinResultLive).
// A statement's root over a sub-query of one query block (no TOP, DISTINCT
// or grouping) hands the parts of its filter that read only plain columns
// of the query to the query's tree before the query runs, so the query's
// tables drop those rows before they are joined and copied (the plan
// choice DerivedFilterPushdown).
// Ownership: the operator owns its source table component (while live, the
// operator base holds it as the result dataset), the filter handed to the
// source cursor and a FROM sub-query's statement (which owns the cursor the
// source reads), and releases a table lock it holds when destroyed.
// Thread safety: as every operator, one statement's thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/bookmark.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/sql/KVTRelationalAlgebra.h"

namespace kvt {

class EKVTException;
class TKVTRecordVisitor;
class TKVTSQLUnion;

inline constexpr std::int32_t kErrAOTableOpen = 10303;       // "Cannot open table or sub-query ..."
inline constexpr std::int32_t kErrAOTableNotExists = 11505;  // "Table '%s' does not exist"
// ORDER BY INDEX names an index the source lacks (index, table).
inline constexpr std::int32_t kErrAOTableOrderByIndex = 11667;
// Going live: a result column is hidden, or has no display name.
inline constexpr std::int32_t kErrAOTableHiddenResultField = 11498;
inline constexpr std::int32_t kErrAOTableEmptyDisplayName = 11500;

namespace sql {

class TKVTAOTable : public TKVTAO {
 public:
  // Opens the table (DatabaseName, SessionName, TableName; bInMemory for a
  // table of an in-memory database); bSystemTable forces TABLES. 11505 for
  // a missing in-memory table; any other failure to open is raised as
  // 10303 naming the table, database, session and the inner message.
  TKVTAOTable(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string DatabaseName,
              std::string SessionName, std::u16string_view TableName,
              std::u16string_view TableAlias, bool bInMemory, bool bSystemTable);
  // A sub-query in FROM: the operator runs Query (parsed, not yet run) and
  // reads its result rows, under TableAlias. A failure to run it is raised
  // as 10303 with the inner message (and SubQuerySQL, the query's text for
  // the message, when given). A kept statement runs the query again on
  // every run of the operator, with the parameter values of that run. Its
  // rows are copied, and filters stay with the operator, wherever the
  // operator filters or changes them or runs again: the query's result
  // cursor is replaced on every run.
  TKVTAOTable(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string DatabaseName,
              std::string SessionName, std::unique_ptr<TKVTSQLUnion> Query,
              std::u16string_view TableAlias, bool bInMemory, std::u16string SubQuerySQL = {});
  ~TKVTAOTable() override;

  // A live result is asked for (the statement's request): a root without
  // TOP, DISTINCT, expressions or INTO then reads its source live.
  void SetRequestLive(bool Value) noexcept { FRequestLive = Value; }
  bool RequestLive() const noexcept { return FRequestLive; }
  // TABLES is ordered by an index of its own ("OrderByIndex") instead of a
  // result index; 11666 for a column number outside its columns.
  void SetOrderBy(const std::vector<TKVTSortSpecification>& OrderBySpecs,
                  std::u16string_view OrderByIndex) override;
  // A live operator whose cursor holds a filter of the tree keeps its
  // cursor (nullptr): handed over, the cursor would outlive the filter.
  std::unique_ptr<TKVTCursor> ResetRootAOCursorInResultDataset() override;
  TKVTCursor* SourceCursor() override;
  // While a backward read keeps its run in memory, the run's values stand
  // for the source's current row. While copying, and while a parent in
  // the tree reads a live base table, a plain column of the source (not a
  // BLOB) is read straight from the source's current record.
  void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                     bool AccessToHidden) override;
  // While copying (and not reading a run kept in memory), the slot of a
  // plain source column in the source's current record; a column of a
  // child operator is the base operator's.
  bool CurrentFieldSlot(std::int32_t FieldNo, FieldSlot& Slot) override;
  // The same places, decided once: they hold from the copy's start (or a
  // live source's preparation for its parent) to its end, and not while a
  // backward read keeps its run in memory; the version moves at each of
  // these steps.
  bool FieldPlace(std::int32_t FieldNo, FieldSlot& Slot) override;
  const std::byte* CurrentPlacesRecord() override;
  // A column of a child operator (a sub-query's rows read row by row) is
  // passed on as the base operator passes it; the source's own columns
  // have their places here, and a run kept in memory passes nothing on.
  kvt::TKVTAO* PlaceSource(std::int32_t FieldNo, std::int32_t& SourceFieldNo) override;

  void LockTable(bool bWriteMode) override;
  void UnlockTable() override;
  // Adds the table's name when it lives in Session's database (in-memory
  // flag, session and database names equal); a FROM sub-query adds the
  // tables of its own tree, the table listing none.
  void GetTableNames(TKVTBaseSession* Session, std::vector<std::u16string>& TableNames) override;
  bool SourceDatasetFieldExists(std::u16string_view FieldName) override;

  bool IsSystemTable() const noexcept { return FSystemTable; }
  bool IsSubQuerySource() const noexcept { return FSubQueryStatement != nullptr; }
  bool TableLocked() const noexcept { return FTableLocked; }
  // Whether the last materialisation reads the source live.
  bool Live() const noexcept { return FLive; }
  // Whether the rows are read from the FROM sub-query's join as it finds
  // them.
  bool ReadsJoinLive() const noexcept { return FJoinRows != nullptr; }
  // That join (nullptr when the rows are not read so).
  TKVTAO* LiveJoin() const noexcept { return FJoinRows; }
  // Whether the copy reads the source through an index backwards.
  bool ReadsBackwards() const noexcept { return FReverse; }
  // The source (also while the base holds it as the live result); nullptr
  // once a copy has released it.
  TKVTTable* SourceDataset() const noexcept { return LSource; }
  // Reads the live base table's rows once, from the first, in the order
  // First and Next give them, for a parent that reads only the plain
  // columns Links (link numbers) of them: while Visitor sees a row, the
  // reads of those columns (GetFieldValue, CurrentFieldSlot, the places)
  // read it from the walk's record, and only their fields are sure to be
  // read from the table (TKVTDataSet::ScanRecords). The operator's own
  // position does not move. False, having read nothing, where the rows
  // cannot be walked so (not a live base table read by a parent; a column
  // without a place; a filtered view; the plan choice AggregateTableWalk
  // off): the parent steps instead. REQUIRES: Visitor raises nothing.
  bool ScanRows(std::span<const std::int32_t> Links, TKVTRecordVisitor& Visitor);
  // Reads the rows of the live base table whose key in the source's index
  // equals Key (a key buffer of the source's cursor, its first
  // KeyFieldCount columns set) in one walk of that index under one table
  // lock (TKVTDataSet::ScanRecords), keeping each row's record in memory;
  // StandOnKeyRow(i) then makes row i (in the index's order) the row every
  // column of the operator is read from in place, until LeaveKeyRows.
  // The dataset's own position does not move. The number of rows read, or
  // nothing, having kept no row, where the rows cannot be read so (not a
  // live base table read in place by a parent; a column without a place,
  // as a BLOB; a filtered view; no index) or where they would take more
  // than Budget bytes: the caller searches the table instead.
  std::optional<std::size_t> ReadKeyRows(const std::byte* Key, std::int32_t KeyFieldCount,
                                         std::size_t Budget);
  void StandOnKeyRow(std::size_t Row) noexcept {
    FKeyRow = FKeyRows.data() + Row * FKeyRowSize;
  }
  // FreeMemory gives the kept records' memory back as well.
  void LeaveKeyRows(bool FreeMemory = false) noexcept {
    FKeyRow = nullptr;
    if (FreeMemory) std::vector<std::byte>().swap(FKeyRows);
  }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  std::int64_t InternalGetRecordCount() override;
  void Materialize() override;
  void CreateResultDataset() override;
  void RestoreMaterializationData() override;
  void RestartExpressions() override;
  // A copy's rows in one walk of the source (TKVTDataSet::ScanRecords),
  // where the source is the base table and every link in Links (and, read
  // backwards, every key column) has a place in its record: forwards, or
  // backwards through the index from its last row, each run of equal keys
  // given in index order once the row before it shows it complete, as the
  // steps give it (the plan choice TopWindowWalk is the caller's).
  bool WalkRowsForCopy(std::span<const std::int32_t> Links, TKVTRecordVisitor& Visitor) override;

 private:
  // The walk of ScanRows and WalkRowsForCopy once their checks passed
  // (Backward: through the reversed index, its runs given in index order
  // by BackwardRuns): false, having read nothing, where a link or key
  // column has no place or the dataset cannot walk its rows. Raises what
  // reading a run's key raised. With Key (forwards only), only the rows
  // whose key in the source's index equals it.
  bool WalkSource(std::span<const std::int32_t> Links, TKVTRecordVisitor& Visitor,
                  bool Backward = false, const std::byte* Key = nullptr,
                  std::int32_t KeyFieldCount = 0);
  void BuildSystemTable();
  void AddSourceLinks();
  // Runs the FROM sub-query (again) and opens the source over its rows.
  void RunSubQuery();
  // A FROM sub-query's failure as 10303 with the query's text.
  [[noreturn]] void RaiseSubQueryFailure(const EKVTException& e) const;
  // Whether the query's rows stay the same with fewer of its columns.
  bool ColumnsCanBeNarrowed();
  // Builds the query's tree without running it and makes the links of
  // the columns its rows will have.
  void PlanSubQuery();
  // The first run of a planned query: narrowed to the columns the outer
  // query has named, run, and the links moved onto the rows' columns.
  void RunPlannedSubQuery();
  // Per link: whether the outer query reads it.
  std::vector<bool> ColumnsRead();
  // Whether the planned query's rows can be read from its join as it finds
  // them; when so, the join is told that its rows are read forward.
  bool SubQueryJoinReadLive(TKVTAO& Root);
  // Runs the planned query's join without materialising it, its tables
  // locked, and points the links of the kept columns (Keep, by planned
  // column; PlannedLinks, the root's link of each) at the join's links.
  void RunSubQueryJoinLive(TKVTAO& Root, const std::vector<std::int32_t>& PlannedLinks,
                           const std::vector<bool>& Keep);
  // Moves the parts of the operator's filter that read only plain columns
  // of the planned query (PlannedLinks: the root's link of each planned
  // column) into the query's tree, where they filter as the query's own
  // WHERE does; Columns (by planned column) is set for those they read.
  void PushFilterIntoSubQuery(TKVTAO& Root, const std::vector<std::int32_t>& PlannedLinks,
                              std::vector<bool>& Columns);
  // Whether Node reads only such columns (noted in Columns) and constants,
  // through operations whose value does not depend on where they run.
  bool FilterPartPushable(TKVTExprNode& Node, TKVTAO& Root,
                          const std::vector<std::int32_t>& PlannedLinks, std::vector<bool>& Columns);
  bool CopyRequired();
  // Whether the outer query reads a FROM sub-query's rows as they are.
  bool SubQueryRowsReadLive();
  // Whether an order the source's index gives (either way) may stand for
  // the result index: the rows are read in that order and no one searches
  // the result by the index.
  bool OrderServedBySource() const noexcept;
  void GoLive();
  void ReleaseSourceAfterCopy() noexcept;
  void DetachFilters() noexcept;
  // Whether an index gives the requested order read backwards; when one
  // does, it becomes the source's index and the copy reads backwards.
  bool UseReversedIndex(const std::vector<std::u16string>& Fields,
                        const std::vector<std::u16string>& AscDesc,
                        const std::vector<std::u16string>& CaseIns);
  void ReverseFirst();
  void ReverseNext();
  // Gathers the run of rows whose keys equal the current row's, stepping
  // backwards, and stands on the run's first row in index order.
  void ReverseLoadRun();
  void ReadReverseKey(std::vector<TKVTVariant>& Key);
  // The run kept in memory: whether the copy may read it so, and the
  // walk over it.
  bool ReverseBufferFits();
  void BufferedReverseFirst();
  void BufferedLoadRun();
  // Reads the source's current row into Row (FBufferWidth values).
  void ReadBufferedRow(std::vector<std::unique_ptr<TKVTVariant>>& Row);
  bool SameReverseKey(const std::vector<TKVTVariant>& A, const std::vector<TKVTVariant>& B) const;
  // Where each plain column of the source (not a BLOB) lies in the
  // source's record buffer, for the reads of a copy.
  void PrepareSourceSlots();
  // Reads source field SourceFieldNo (as the dataset numbers it) from the
  // source's current record when it has a place there; false when it must
  // be read the usual way.
  bool ReadSourceSlot(TKVTVariant& Value, std::int32_t SourceFieldNo, bool bCopy);
  // The same for link FieldNo when it reads a plain source column.
  bool ReadLinkSourceSlot(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                          bool AccessToHidden);
  // The source slot and current record of link FieldNo when it reads a
  // plain source column (nullptr otherwise); the cursor's current record
  // is set to it, as the dataset's own read does.
  struct SourceSlot;
  // The place of link FieldNo when it reads a plain source column (nullptr
  // otherwise), and the source's current record with the cursor's current
  // record set to it (nullptr without a row).
  const SourceSlot* LinkPlace(std::int32_t FieldNo, bool AccessToHidden) const;
  std::byte* SourceRecord();
  const SourceSlot* LinkSourceSlot(std::int32_t FieldNo, bool AccessToHidden,
                                   std::byte*& Record);
  // A source field's value: from its place while a copy runs, else as the
  // dataset reads it.
  void ReadSourceField(TKVTVariant& Value, std::int32_t SourceFieldNo, bool bCopy);

  std::unique_ptr<TKVTTable> FSourceDataset;
  TKVTTable* LSource = nullptr;  // FSourceDataset, or the base's live result
  // The filter parts the source cursor evaluates while copying.
  std::unique_ptr<TKVTExpression> FSourceFilter;
  bool FLive = false;
  bool FRequestLive = false;
  bool FMaterializationRequired = false;
  std::unique_ptr<TKVTSQLUnion> FSubQueryStatement;  // a FROM sub-query
  bool FSubQueryRowsFresh = false;                   // the source holds this run's rows
  bool FSubQueryPlanned = false;                     // built, waiting for its first run
  bool FSubQueryRan = false;                         // the query has run once
  std::size_t FSubQueryColumns = 0;  // planned: links 0 .. n - 1 are the query's columns
  std::u16string FSubQuerySQL;
  TKVTAO* FJoinRows = nullptr;       // the query's root join, read as it finds its rows
  bool FSubQueryTreeLocked = false;  // its tables are locked by this operator
  bool FSystemTable = false;
  bool FTableLocked = false;
  bool FTableLockedInWriteMode = false;
  bool FInMemory = false;
  std::string FDatabaseName;
  // Reading backwards: the key columns of the source and their case
  // flags, the current run of equal keys (in index order) and the
  // position in it.
  bool FReverse = false;
  bool FReverseEof = false;
  bool FReverseRunAtStart = false;  // the run begins at the source's first row
  std::vector<std::int32_t> FReverseKeyFields;
  std::vector<bool> FReverseKeyCaseIns;
  std::vector<dbf::Bookmark> FReverseRun;
  std::size_t FReverseRunAt = 0;
  std::vector<TKVTVariant> FReverseKey, FReverseProbe;
  // The run kept in memory: the link numbers' slots (-1: not kept), the
  // source fields of the slots, the run's rows read so far (backwards,
  // FBufferRuns[0] the last in index order), the row presented, and the
  // row that ended the run with its key (the next run's first).
  bool FReverseBuffered = false;
  std::vector<std::int32_t> FBufferSlotOfLink;
  std::vector<std::int32_t> FBufferFields;
  std::vector<std::vector<std::unique_ptr<TKVTVariant>>> FBufferRuns;
  std::size_t FBufferRows = 0;
  std::size_t FBufferAt = 0;
  std::vector<std::unique_ptr<TKVTVariant>> FBufferPendingRow;
  std::vector<TKVTVariant> FBufferPendingKey;
  bool FBufferPending = false;
  // The places of the source's plain columns while a copy runs, by source
  // field number (Offset < 0: no place), and whether the copy is running.
  struct SourceSlot {
    std::int32_t Offset = -1;
    std::int32_t Size = 0;
    std::int32_t NullBit = 0;
    TKVTBaseFieldType Type = bftUnknown;
  };
  std::vector<SourceSlot> FSourceSlots;
  bool FSourceSlotsOn = false;
  bool FScanningRows = false;  // ScanRows runs: the cursor's current record is the row
  // ReadKeyRows: the rows' records, FKeyRowSize bytes each, and the one
  // the reads stand on (nullptr: the source's current record).
  std::vector<std::byte> FKeyRows;
  std::size_t FKeyRowSize = 0;
  std::byte* FKeyRow = nullptr;
};

}  // namespace sql
}  // namespace kvt
