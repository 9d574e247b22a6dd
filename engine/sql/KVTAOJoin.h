#pragma once
// TKVTAOJoin: joins two operators. A cross join pairs every left row with
// every right row (left-major). Inner, left, right and full outer joins
// are index-nested loops: one side (the scanned side) is read row by row,
// and for each of its rows the other side (the filtered side) is searched
// through a key filter on its result table: one equality per join-column
// pair, compared case-sensitively, the scanned row's values as constants.
// The table's record search serves the filter through an index whose
// first column is a join column; the join asks a child for such an index
// on its copied rows at construction (the right child of a LEFT JOIN, the
// left child of the other kinds). A NULL join value never matches.
//   - Sides: a LEFT JOIN scans its left side, a RIGHT JOIN its right side;
//     an inner or full join filters the side whose result table alone has
//     a usable index, else scans the side with fewer rows (a disk table
//     with variable-length texts counting five times its rows).
//   - An optional match condition (the part of ON that is not a join-column
//     equality) is evaluated on the candidate pair inside the join: a pair
//     that fails it is no match, so an outer join still produces the
//     scanned row NULL-extended and a full join does not count the row as
//     matched. (Applied after the join as a filter it would drop the
//     preserved rows instead.) Its sub-queries run again in each execution
//     of the statement, correlated ones per candidate pair, and its
//     parameters are handed new values with the rest of the tree's.
//   - Index range: where the join has one column pair of integers (or of
//     one date or time type) and the filtered side's table has an index
//     whose first column is the pair's column, each scanned row goes to
//     its value's first row in that index (the table's own index when the
//     side reads its base table live; no copy is made for it) and reads
//     on while the value stays, instead of a key filter planned again for
//     every row; the table's index selection comes back when the join is
//     done. A scanned value outside the column's range has no match.
//     Where the searched side is much smaller than the scanned side (the
//     plan choice IndexedSideHash), the searched side is read once through
//     that index into a hash table instead, and each scanned row looks its
//     matches up there: the same rows in the same order, without a key
//     search per scanned row.
//   - Range walk: where the key filter would serve one column pair of
//     numbers or dates of one type through the index of a base table the
//     filtered side reads live (the plan choice JoinRangeWalk), each
//     scanned row's matches are read in one walk of that index's equal
//     keys into memory (TKVTAOTable::ReadKeyRows) and presented one after
//     another in the index's order, as the key filter finds them; a row
//     whose matches pass the walk's budget, or a table the walk cannot
//     read so, is searched by the key filter.
//   - Hash join: where every join-column pair can be hashed (integers,
//     dates and times, texts of one width) and neither side's table has a
//     usable index, the filtered side is read once into a hash table of
//     its rows by join values (JoinHashTable) and each scanned row looks
//     its matches up there, visiting them in the filtered side's order;
//     an inner or full join then scans the larger side. No index is asked
//     of a child for such a join. Past the hash-join budget of the plan
//     choices the table is dropped and the searched side's join values go
//     with their row positions into an indexed temporary table instead
//     (the temporary engine spills it to disk), searched per scanned row
//     by the key filter; the matches keep the searched side's order.
//   - Outer joins produce an unmatched scanned row with NULL in every column
//     of the other side; a full join ends with the filtered side's rows that
//     never matched (their record ids kept in a hash set), with NULL in the
//     scanned side.
//   - Read live: where the parent reads the rows once, forward
//     (SetRowsReadForward) and the join copies them as they are (no
//     filter, order, TOP, DISTINCT, INTO or expression column of its own,
//     no outer reference bound to it), the join is not copied: the parent
//     reads it row by row as the loop above finds its rows (the plan
//     choice JoinResultLive).
//   - NATURAL pairs the columns of equal name; USING and ON pair the columns
//     the two field lists name. An unqualified join column of a NATURAL or
//     USING join resolves to the left side's column; a name that resolves
//     to more than one column of a side is refused.
// Ownership: the join owns both children and its match condition.
// Thread safety: as every operator, one statement's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/hash_join.h"

namespace kvt {

class TKVTExprNodeConst;
class TKVTFields;
class TKVTTable;

inline constexpr std::int32_t kErrJoinListLength = 10330;  // the two column lists differ
inline constexpr std::int32_t kErrJoinInvalidField1 =
    10331;  // a left list item: no or many matches
inline constexpr std::int32_t kErrJoinInvalidField2 = 10332;  // a right list item
inline constexpr std::int32_t kErrJoinNoColumns = 10333;      // no join-column pair
inline constexpr std::int32_t kErrJoinSameSide = 10334;       // both columns of a pair on one side

namespace sql {

class TKVTAOTable;

class TKVTAOJoin : public TKVTAO {
 public:
  // FieldList1/FieldList2 pair the join columns item by item (unused, may be
  // null, for NATURAL and cross joins). MatchCondition, when given, is the
  // rest of ON; it is taken over.
  TKVTAOJoin(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string SessionName,
             std::unique_ptr<TKVTAO> LeftChild, std::unique_ptr<TKVTAO> RightChild,
             TKVTJoinType JoinType, bool IsNatural, bool IsUsing, const TKVTFields* FieldList1,
             const TKVTFields* FieldList2,
             std::unique_ptr<TKVTExpression> MatchCondition = nullptr);
  ~TKVTAOJoin() override;

  bool IsJoin(TKVTJoinType& Type) override {
    Type = FJoinType;
    return true;
  }
  std::int32_t FieldExists(std::u16string_view FieldName, std::u16string_view TableName,
                           bool Unhide, std::vector<std::int32_t>* FieldNumbers,
                           bool UnhideChildrenOnly) override;

  // The join-column pairs as link numbers (left, right).
  const std::vector<std::int32_t>& Fields1() const noexcept { return FFields1; }
  const std::vector<std::int32_t>& Fields2() const noexcept { return FFields2; }
  // Whether the last run found matches through a hash table, and whether
  // that table went over its budget into a temporary table.
  bool UsedHashJoin() const noexcept { return FHashJoin; }
  bool HashJoinSpilled() const noexcept { return FHashSpilled; }
  // Whether the last run read a scanned row's matches through a range walk,
  // and how many runs of any join did so in this process (a run whose
  // tree is gone leaves its count).
  bool RangeWalked() const noexcept { return FRangeWalked; }
  static std::uint64_t RangeWalkRuns() noexcept;
  // Whether the join would leave its rows to a parent that reads them
  // forward, and whether the last run did.
  bool RowsCanBeReadLive();
  bool ReadLive() const noexcept { return FReadLive; }
  // An outer join's side stands NULL row by row: its columns are not
  // passed on for every row.
  kvt::TKVTAO* PlaceSource(std::int32_t FieldNo, std::int32_t& SourceFieldNo) override {
    return FOuterJoin ? nullptr : TKVTAO::PlaceSource(FieldNo, SourceFieldNo);
  }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  std::int64_t InternalGetRecordCount() override;
  void Materialize() override;

 private:
  enum class Phase : std::uint8_t { Scan, Rest, End };
  void ResolveList(const TKVTFields* List, std::int32_t Code, std::vector<std::int32_t>& Out);
  void RequestKeyIndex(TKVTAO* Child, const std::vector<std::int32_t>& Keys);
  bool HasUsableIndex(TKVTAO* Child, const std::vector<std::int32_t>& Keys);
  std::int64_t WeightedRecordCount(TKVTAO* Child);
  std::u16string ResultColumnName(TKVTAO* Child, std::int32_t Key);
  void Prepare();
  void BuildKeyFilter(TKVTTable& Table, const std::vector<std::u16string>& Columns);
  bool ApplyKeyFilter();
  void RemoveKeyFilter() noexcept;
  void StartScanRow();
  void EnterRestPhase();
  void FindRow();
  void RecordMatch();
  bool IsRecorded();
  bool MatchAccepted();
  void SetFilterSideNull(bool Value);
  // Hash join: whether the pairs can be hashed, the choice of the run,
  // the table's build from the filtered side and the walk of a row's
  // matches (the key filter's rows when not hashing).
  bool HashableKeys() const;
  bool ChooseHashJoin(bool LeftIndex, bool RightIndex);
  // FHashKey of the current row's values of Keys (link numbers); false
  // when one is NULL (the row meets no other).
  bool MakeHashKey(const std::vector<std::int32_t>& Keys);
  // What an integer join column holds in its child's current record, read
  // in place: Value (in Number), Null, or Unknown (the column is not read
  // in place: its value is asked for).
  enum class InPlace : std::uint8_t { Value, Null, Unknown };
  InPlace ReadIntegerInPlace(std::int32_t Key, std::int64_t& Number);
  // Reads the filtered side into FHashTable; past the budget the table
  // goes into a temporary table when SpillPastBudget, else it is dropped
  // and false is returned (the caller keeps its key searches).
  bool BuildHashTable(bool SpillPastBudget);
  // Whether an index range's searched side of FilterRows rows is read
  // into a hash table instead (IndexedSideHash).
  bool ChooseIndexedSideHash(std::int64_t FilterRows);
  void SpillHashTable();
  bool SetKeyFilterValues();
  bool ApplySpillFilter();
  void GotoSpillRow();
  bool MatchEof();
  void MatchNext();
  void SetScanSideNull(bool Value);
  // Index range: the choice for the run, the range of a scanned row's
  // value, and the table's own index selection restored.
  bool ChooseIndexRange();
  bool ApplyIndexRange();
  void IndexRangeNext();
  void EndIndexRange();
  void EndIndexRangeQuietly() noexcept;
  // Range walk: the choice for the run and a scanned row's matches read;
  // false (matches not read) leaves the row to the key filter.
  bool ChooseRangeWalk();
  bool ApplyRangeWalk();
  // The filtered side's operator while it stands on walked rows, or
  // nullptr when the children are gone.
  TKVTAOTable* WalkSide() noexcept;
  void FinishMaterialization() noexcept override;
  // The search state a run leaves on the filtered side's table, given back.
  void ReleaseSearch() noexcept;
  void RestartExpressions() override;
  void AddOwnExpressions(std::vector<std::pair<TKVTExpression*, TKVTAO*>>& Out) override;

  TKVTJoinType FJoinType;
  bool FDekart, FOuterJoin, FInnerJoin, FIsNatural, FUsing;
  std::vector<std::int32_t> FFields1, FFields2;
  std::unique_ptr<TKVTExpression> FMatchCondition;
  bool FMatchConditionBound = false;

  // Iteration state of the keyed joins.
  bool FScanLeft = true;
  TKVTAO* FScanAO = nullptr;
  TKVTAO* FFilterAO = nullptr;
  TKVTTable* FFilterTable = nullptr;                 // the filtered child's result table
  std::vector<std::int32_t> FScanKeys, FFilterKeys;  // link numbers, pair i in entry i
  std::unique_ptr<TKVTExpression> FTempFilterExpr;   // the key filter
  std::vector<TKVTExprNodeConst*> FConstList;        // its constants, pair i in entry i
  bool FFilterApplied = false;
  bool FFilterTableEmpty = false;
  bool FSavedRandomOrder = false;
  bool FMatchedAny = false;
  bool FNullRowDone = false;
  std::unordered_set<std::uint64_t> FScannedRecords;  // matched filter rows (full join)
  Phase FPhase = Phase::End;
  // Hash join state: planned at construction, chosen per run.
  bool FHashCandidate = false;
  bool FHashJoin = false;
  JoinHashTable FHashTable;
  std::uint32_t FHashMatch = JoinHashTable::kNoRow;
  std::string FHashKey;
  bool FHashSpilled = false;
  std::unique_ptr<TKVTTable> FSpillTable;  // join values and row positions
  // Index range state: chosen per run.
  bool FIndexRange = false;
  bool FRangeEnded = false;         // the current scanned value's run is over
  bool FRangeUnique = false;        // the index holds each value once
  std::int32_t FRangeFieldNo = -1;  // the column in the filter table
  TKVTBaseFieldType FRangeType = bftUnknown;
  bool FRangeIndexChanged = false;  // the join selected the index
  std::string FRangeKey, FRangeRowKey;  // the scanned value's key, a row's key
  TKVTVariant FRangeValue;
  EngineBuffer FRangeKeyBuffer;  // the filter table's key, refilled per scanned row
  std::u16string FSavedIndex;      // the table's index selection before the join
  bool FSavedIndexByFields = false;
  TKVTVariant FHashValue;  // a key value read for FHashKey
  bool FReadLive = false;  // the last run left its rows to the parent
  // Range walk state: chosen per run; the scanned row's matches in
  // memory, their count and the one presented.
  TKVTAOTable* FWalkAO = nullptr;  // the filtered child, when walked
  bool FWalkServing = false;
  bool FRangeWalked = false;
  std::size_t FWalkRows = 0;
  std::size_t FWalkRow = 0;
};

}  // namespace sql
}  // namespace kvt
