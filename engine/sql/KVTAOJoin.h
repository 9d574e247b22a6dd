#pragma once
// TKVTAOJoin: joins two operators. A cross join pairs every left row with
// every right row (left-major). Inner, left, right and full outer joins
// scan one side and look up, for each scanned row, the rows of the other
// (filtered) side whose join columns equal the scanned row's: the filtered
// side's rows are hashed once by their join-column values, so each lookup
// touches only the rows of its bucket, and each candidate is confirmed by
// a case-sensitive comparison in the columns' common type. A NULL join
// value never matches.
//   - An optional match condition (the part of ON that is not a join-column
//     equality) is evaluated on the candidate pair inside the join: a pair
//     that fails it is no match, so an outer join still produces the
//     scanned row NULL-extended and a full join does not count the row as
//     matched. (Applied after the join as a filter it would drop the
//     preserved rows instead.)
//   - Outer joins produce an unmatched scanned row with NULL in every column
//     of the other side; a full join ends with the filtered side's rows that
//     never matched (kept in a hash set), with NULL in the scanned side.
//   - NATURAL pairs the columns of equal name; USING and ON pair the columns
//     the two field lists name. An unqualified join column of a NATURAL or
//     USING join resolves to the left side's column; a name that resolves
//     to more than one column of a side is refused.
// Ownership: the join owns both children and its match condition.
// Thread safety: as every operator, one statement's thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/components/framework/bookmark.h"
#include "engine/sql/KVTRelationalAlgebra.h"

namespace kvt {

class TKVTFields;

inline constexpr std::int32_t kErrJoinListLength = 10330;  // the two column lists differ
inline constexpr std::int32_t kErrJoinInvalidField1 =
    10331;  // a left list item: no or many matches
inline constexpr std::int32_t kErrJoinInvalidField2 = 10332;  // a right list item
inline constexpr std::int32_t kErrJoinNoColumns = 10333;      // no join-column pair
inline constexpr std::int32_t kErrJoinSameSide = 10334;       // both columns of a pair on one side

namespace sql {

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

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  std::int64_t InternalGetRecordCount() override;

 private:
  enum class Phase : std::uint8_t { Scan, Rest, End };
  void ResolveList(const TKVTFields* List, std::int32_t Code, std::vector<std::int32_t>& Out);
  void Prepare();
  void StartScanRow();
  void FindRow();
  void PositionFilter(std::int64_t Ordinal);
  bool KeysEqual();
  bool MatchAccepted();
  void SetFilterSideNull(bool Value);
  void SetScanSideNull(bool Value);

  TKVTJoinType FJoinType;
  bool FDekart, FOuterJoin, FInnerJoin, FIsNatural, FUsing;
  std::vector<std::int32_t> FFields1, FFields2;
  std::unique_ptr<TKVTExpression> FMatchCondition;
  bool FMatchConditionBound = false;

  // Iteration state of the keyed joins.
  bool FScanLeft = true;
  TKVTAO* FScanAO = nullptr;
  TKVTAO* FFilterAO = nullptr;
  std::vector<std::int32_t> FScanKeys, FFilterKeys;  // link numbers
  std::unordered_map<std::string, std::vector<std::int64_t>> FBuckets;
  std::vector<dbf::Bookmark> FPositions;  // filter row ordinal -> position
  bool FByBookmark = false;
  std::int64_t FFilterOrdinal = -1;  // where the filter side stands when scanned in order
  const std::vector<std::int64_t>* FCandidates = nullptr;
  std::size_t FCandidatePos = 0;
  bool FMatchedAny = false;
  bool FNullRowDone = false;
  std::unordered_set<std::int64_t> FScannedRecords;  // matched filter rows (full join)
  Phase FPhase = Phase::End;
  std::int64_t FRestOrdinal = 0;
};

}  // namespace sql
}  // namespace kvt
