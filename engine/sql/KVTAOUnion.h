#pragma once
// TKVTAOUnion: the set-operation operator of SELECT trees. It combines two
// operands (the roots of two query expressions) by UNION, INTERSECT or
// EXCEPT, with or without ALL; columns are paired by position or, with
// CORRESPONDING, by result name.
//   - UNION reads the left operand, then the right one; without ALL the
//     materialisation drops later duplicates;
//   - INTERSECT and EXCEPT read one operand (the search operand) into a
//     hash table of its rows at First, then scan the other one and keep
//     the rows found (INTERSECT) or not found (EXCEPT) in it. Every
//     qualifying scan row is kept under ALL, repeated ones too. The table
//     is a set of the rows' value bytes (DistinctRows), or with the plan
//     choice HashSetMembership off, record hashes whose rows are compared
//     value by value.
// Each pair of columns has a common type; values of both operands are cast
// to it before they are hashed, compared or copied, so INTEGER 1, LARGEINT
// 1 and FLOAT 1.0 are the same value here. A pair without a common type,
// and for the comparing operations (and UNION ALL) a pair of non-scalar
// columns, is refused when the operator is built.
//
// Ownership: the operator owns both operands (as base children) and its
// hash table; the session and parameters are borrowed.
// Thread safety: as every operator, used by the one statement thread.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sql/KVTRelationalAlgebra.h"

namespace kvt {

class TKVTFields;

// Native error codes of the set operation.
inline constexpr std::int32_t kErrUnionEmptyCorrespondingList = 10337;
inline constexpr std::int32_t kErrUnionPairListLength = 10338;
inline constexpr std::int32_t kErrUnionNoPair = 10339;
inline constexpr std::int32_t kErrUnionLeftWithoutColumns = 11985;
inline constexpr std::int32_t kErrUnionRightWithoutColumns = 11986;

namespace sql {

enum TKVTUnionType : std::uint8_t { autUnion, autIntersect, autExcept };

class TKVTAOUnion : public TKVTAO {
 public:
  // FieldList is the CORRESPONDING BY list (names only) or nullptr;
  // bDistinct is true without ALL. Takes both operands over. Raises 10337
  // (empty BY list), 11985/11986 (an operand without result columns),
  // 10305 (a corresponding name without partner), 30044 (a pair that
  // cannot be combined), 10339 (no pair at all).
  TKVTAOUnion(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string SessionName,
              std::unique_ptr<TKVTAO> LeftChild, std::unique_ptr<TKVTAO> RightChild,
              TKVTUnionType UnionType, bool IsCorresponding, bool bDistinct,
              const TKVTFields* FieldList);
  ~TKVTAOUnion() override;

  void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                     bool AccessToHidden) override;
  // The rows come from either side: no slot.
  bool CurrentFieldSlot(std::int32_t, FieldSlot&) override { return false; }
  kvt::TKVTAO* PlaceSource(std::int32_t, std::int32_t&) override { return nullptr; }

  TKVTUnionType UnionType() const noexcept { return FUnionType; }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;

 private:
  void AddPair(std::int32_t LeftNo, std::int32_t RightNo, bool bDistinct);
  void Show(bool ShowLeft);
  // The pair values of the shown operand's current row, cast to the
  // columns' types, into Values: owned copies (Own), else values that may
  // point into the operand's row and last until it moves.
  void ReadValues(std::vector<std::unique_ptr<TKVTVariant>>& Values, bool Own);
  // The same; returns the row hash.
  std::uint32_t ReadRow(std::vector<std::unique_ptr<TKVTVariant>>& Values);
  bool IsFound();
  void MoveToQualifying();

  TKVTUnionType FUnionType;
  std::vector<std::int32_t> FFields1, FFields2;  // pair i: left and right link numbers
  bool FShowLeft = true;
  TKVTAO* FSearchAO = nullptr;
  TKVTAO* FScanAO = nullptr;
  bool FSearchEmpty = true;
  // The search operand's rows: pair values row after row, and the rows of
  // each record hash.
  std::vector<std::unique_ptr<TKVTVariant>> FSearchValues;
  std::unordered_multimap<std::uint32_t, std::size_t> FSearchRows;
  std::vector<std::unique_ptr<TKVTVariant>> FScanValues;
  // The search operand's rows as a set of value bytes (instead of the two
  // members above).
  std::unique_ptr<DistinctRows> FSearchKeys;
  std::vector<const TKVTVariant*> FRowView;  // a row's values, for FSearchKeys
  // Per column: the column's type and whether the values of operand AO's
  // column FieldNo are cast to it.
  struct ColumnCast {
    TKVTAO* AO = nullptr;
    std::int32_t FieldNo = -1;
    TKVTBaseFieldType Type = bftUnknown;
    bool Cast = false;
    bool Known = false;
  };
  std::vector<ColumnCast> FCasts;
};

}  // namespace sql
}  // namespace kvt
