#pragma once
// TKVTAOGroupBy: the grouping operator of SELECT trees. Its child is read
// in the order of the grouping columns (the child materialises through an
// index on them); consecutive rows with equal keys (compared
// case-sensitively, NULLs equal) form a group, and the aggregates of the
// select list and of HAVING (the operator's filter) accumulate its rows.
// One row comes out per group; a grouping column or any other child column
// reads the group's last row. Without a grouping list all rows form one
// group, and that one row also exists for an empty input; with a grouping
// list an empty input gives no row. A select list that is COUNT(*) alone,
// without grouping list and without an aggregated HAVING, is answered from
// the child's record count without reading rows.
//
// Where the grouping keys are numbers or dates, the operator may instead
// read the child in its own order and gather the groups in a hash table
// (see HashGroups), then give them in the order of their keys: the rows
// are the ones the ordered reading gives. The plan choice HashGrouping
// turns this off.
//
// Where the operator reads its child once, forward (hash grouping, or one
// group of aggregates alone, no record-count shortcut, no DISTINCT), it
// tells the child so before running it: a join there is read row by row
// instead of being copied (the plan choice JoinResultLive). One group of
// aggregates over a base table read live walks the table's rows in one
// pass that reads only the columns the aggregates read (the plan choice
// AggregateTableWalk); the rows, their order and the values are those of
// stepping through the child.
//
// Ownership: the operator owns its child (as base child); session and
// parameters are borrowed.
// Thread safety: as every operator, used by the one statement thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/passed_field_place.h"
#include "engine/sql/KVTRelationalAlgebra.h"

namespace kvt {

class TKVTFields;

// Native error codes of grouping.
inline constexpr std::int32_t kErrGroupByFieldNotGrouped = 10342;
inline constexpr std::int32_t kErrGroupByInvalidField = 10343;

namespace sql {

class HashGroups;
struct GroupReads;

class TKVTAOGroupBy : public TKVTAO {
 public:
  // FieldList is the GROUP BY list (column names with optional table
  // names) or nullptr. Takes the child over; asks it for its rows in the
  // order of the grouping columns. 10343 for a grouping column that
  // matches no column or several.
  TKVTAOGroupBy(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string SessionName,
                std::unique_ptr<TKVTAO> Child, const TKVTFields* FieldList);
  ~TKVTAOGroupBy() override;

  // DISTINCT applies to the group rows when a grouping column is not in the
  // result (with every one there the rows differ already). 10342 for a
  // plain column that is not a grouping column.
  void SetResultFields(std::vector<TKVTSelectListItem>& Fields, bool Distinct) override;
  void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                     bool AccessToHidden) override;
  // A plain column of the child, read where GetFieldValue would read it
  // (the child's current row): the child's slot. False while the links
  // read kept groups, for the all-NULL row, and for every other link.
  bool CurrentFieldSlot(std::int32_t FieldNo, FieldSlot& Slot) override;
  // The child, for the same columns; the places move whenever the links
  // start or stop reading kept groups or the all-NULL row.
  kvt::TKVTAO* PlaceSource(std::int32_t FieldNo, std::int32_t& SourceFieldNo) override;
  // Chooses between hash grouping and the ordered child on the first run.
  void Execute(bool IsRootAO) override;
  // True when the last run gathered its groups in a hash table.
  bool HashGrouped() const noexcept { return FHashGroups != nullptr; }
  // True when the last run read its child's rows as the child produced
  // them (the child made no result table).
  bool ReadChildLive() const noexcept { return FChildReadLive; }
  // True when the last run read its child's rows through the table's walk
  // (AggregateTableWalk).
  bool WalkedChild() const noexcept { return FChildWalked; }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return FEof; }
  std::int64_t InternalGetRecordCount() override;

 private:
  bool CountShortcut();
  // Finds the expressions each row accumulates (the aggregated links and
  // an aggregated HAVING), once per run.
  void GatherAccumulated();
  void InitAggregates();
  void AccumulateRow();
  // Copies the current child row's key; true when it differs from the
  // stored one.
  bool StoreKey();
  void ReadGroup();
  GroupReads GatherReads();
  bool HashGroupingFits();
  // Whether the child's rows are read once, forward, and nothing of the
  // group row reads a child column outside an aggregate after the input.
  bool ReadsChildForward();
  void HashFirst();
  // Whether the current child row's grouping columns hold, as the records
  // keep them, the bytes of FLastKeyBytes (when Kept: it holds a row's);
  // their slots go to FKeySlots. NotPlaced where a column is not read in
  // place.
  enum class KeyBytes : std::uint8_t { NotPlaced, Same, Differs };
  KeyBytes CompareKeyBytes(bool Kept);
  // FLastKeyBytes from FKeySlots: a NULL flag and the bytes per column.
  void KeepKeyBytes();
  // One group without grouping list: the child's rows through its walk
  // (TKVTAOTable::ScanRows); false, having read nothing, where the child
  // cannot be walked.
  bool ScanChildRows();

  std::vector<TKVTSortSpecification> FChildOrder;  // the order the ordered plan asks for
  bool FPlanChosen = false;
  std::unique_ptr<HashGroups> FHashGroups;
  std::vector<std::int32_t> FKeptLinks;  // links each hash group keeps (grouping ones first)
  std::vector<std::int32_t> FKeptSlot;   // per link: its place in FKeptLinks, or -1
  std::vector<PassedFieldPlace> FKeyPlaces;  // per grouping column: its place in the child's rows
  std::vector<FieldSlot> FKeySlots;          // per grouping column: its slot in the current row
  std::string FLastKeyBytes;                 // the key bytes of the last row entered in full
  std::size_t FGroupCount = 0;
  std::size_t FGroupPos = 0;
  bool FReadingGroups = false;  // links read the current hash group's last row
  bool FChildReadLive = false;
  bool FChildWalked = false;

  bool FAllFields = true;
  std::vector<std::int32_t> FFields;  // link numbers of the grouping columns
  std::vector<std::unique_ptr<TKVTVariant>> FValues;
  std::vector<TKVTExpression*> FAccumulated;  // borrowed from the links and the filter
  bool FEof = true;
  bool FCountAllOnly = false;  // the select list is COUNT(*) alone
};

}  // namespace sql
}  // namespace kvt
