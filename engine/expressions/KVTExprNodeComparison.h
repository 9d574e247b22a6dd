#pragma once
// KVTExprNodeComparison: TKVTExprNodeComparison, the node of "=", "<>",
// "<", ">", "<=", ">=" between two operands (and IS NULL / IS NOT NULL over
// one), with the engine's NULL rules, case-insensitive and prefix
// (partial-key) string matching.
//
// A comparison never yields NULL: its value is always a Boolean. With
// three-valued logic (filters, SQL) a NULL operand makes "<>" true and
// every other comparison false; with two-valued logic (locate, foreign-key
// checks) NULL sorts below every value and equals NULL:
//
//   case                 three-valued          two-valued
//   L NULL, R not NULL   "<>" true, rest false  L lower:   <> < <= true
//   L not NULL, R NULL   "<>" true, rest false  L greater: <> > >= true
//   both NULL            "<>" true, rest false  equal:     = <= >= true
//
// Optimizer operations (KVTExprNodeComparison_optimizer.cpp): whether an
// index can serve the comparison, and its index-scan condition. An index
// serves it only when the scan through the index finds exactly the records
// the comparison accepts: the value is not NULL, the comparison's common
// type is of the field's kind (number with number, text of the same width
// with text, date/time with date/time), and the value written into a key
// reads back equal. IntCol = 5 uses an index; IntCol = 2.5 and
// FloatCol = '1.50' stay filters. A range under three-valued logic gets a
// second bound that keeps NULL keys out.
//
// Ownership: the two operands are children of the node; the node keeps
// which child is its left and which its right operand by position, so an
// operand replaced in the tree (a field of an outer query by its constant
// stand-in) is the operand from then on.
// Thread safety: one thread at a time per tree.
#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/index_scan_conditions.h"

namespace kvt {

class TKVTExprNodeConst;
class TKVTExprNodeField;
class TKVTIndexDef;

// The node's operator is no comparison operator ("Unknown operator: '%s'").
inline constexpr std::int32_t kErrComparisonUnknownOperator = 12383;
// AddAsIndexScanCondition: the field is bound to no cursor, a field or
// value operand is missing (both "Pointer is nil"), the index has no column
// ("Invalid index for search").
inline constexpr std::int32_t kErrIndexScanFieldUnbound = 20054;
inline constexpr std::int32_t kErrIndexScanOperandMissing = 20055;
inline constexpr std::int32_t kErrIndexScanNoColumns = 20057;

class TKVTExprNodeComparison : public TKVTExprNode {
 public:
  // An empty comparison (the form copies start from).
  TKVTExprNodeComparison(TKVTExpression* aParentExpr, bool CaseInsensitive, bool PartialKey);
  // Node1 Op Node2 (null nodes skipped). For "=" a field goes to the left:
  // when Node1 is no field node and Node2 is given, FNode1 is Node2.
  TKVTExprNodeComparison(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                         NodePtr Node2, bool TrueFalseNullLogic, bool CaseInsensitive,
                         bool PartialKey);

  const char* className() const noexcept override { return "TKVTExprNodeComparison"; }

  // A wide-text constant compared with an ANSI-text field is narrowed to
  // ANSI once, when every character has a byte in the engine code page, so
  // each row compares ANSI with ANSI. (Narrowing a character the code page
  // lacks would turn it into '?', which would equal a stored '?'.)
  void AdjustConstDataTypes() override;
  // The truth value as a Boolean in Value (never NULL).
  TKVTVariant* GetDataValue() override;
  // The same truth value, without writing Value.
  bool GetBooleanValue() override;
  TKVTAdvancedFieldType GetDataType() override { return aftBoolean; }
  std::int32_t GetDataSize() override { return 0; }
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  // The base copy, then the logic mode, and the copies of the source's left
  // and right operands as this node's.
  void Assign(const TKVTExprNode* Source) override;
  // This node, with its operands, when FNode1 is a field node on the field
  // with that name CRC.
  TKVTExprNode* FindComaprisonEQWithField(std::uint32_t FieldNameCRC, TKVTExprNode*& Node1,
                                          TKVTExprNode*& Node2) override;
  // The right and the left operand (nullptr when missing).
  TKVTExprNode* GetParameterNode() override { return operand(FNode2); }
  TKVTExprNode* GetFieldNode() override { return operand(FNode1); }

  bool ThreeValueLogic() const noexcept { return F3ValueLogic; }

  // --- optimizer operations ---------------------------------------------------------
  // Whether a scan of IndexDef (its first column) can answer this
  // comparison of a field with a constant: =, <, >, <=, >= without partial
  // keys, the field being the index's first column with the same case
  // rule for texts, the value not NULL and of the field's kind.
  bool CanUseIndex(const TKVTIndexDef& IndexDef);
  // After CanUseIndex accepted IndexDef: writes the value into a new key
  // buffer of the field's cursor and appends the index condition (and, for
  // a range under three-valued logic, the bound that excludes NULL keys)
  // to ScanConditions, recording the key buffers and this node in Info.
  // False, with nothing appended, when the value does not survive the
  // trip into the field's type (the comparison stays a filter). 20055,
  // 20054, 20057 as above.
  bool AddAsIndexScanCondition(TKVTScanSearchConditionArray& ScanConditions,
                               const TKVTIndexDef& IndexDef, TKVTExtractedConditionsInfo& Info,
                               TKVTExpression* Expression);
  // The parts of the two above, shared with BETWEEN. IndexServes: a scan
  // of IndexDef's first column compares Field with Value as the node would
  // (Value a constant or a locate key, not NULL). IndexKey: Value written
  // into a new key buffer of Field's cursor, null when it does not read
  // back equal. AddIndexBound: appends "field OpFromField key" to
  // ScanConditions and records the key (and Node, to be taken out of
  // Expression; may be null) in Info. AddNullBound: the bound "field >
  // NULL" that keeps NULL keys out of a range.
  static bool IsIndexValueNode(const TKVTExprNode* Node) noexcept;
  static bool IndexServes(TKVTExprNodeField& Field, TKVTExprNode& Value, bool CaseInsensitive,
                          const TKVTIndexDef& IndexDef);
  static EngineBuffer IndexKey(TKVTExprNodeField& Field, TKVTExprNode& Value,
                               bool CaseInsensitive);
  static void AddIndexBound(TKVTScanSearchConditionArray& ScanConditions,
                            TKVTExtractedConditionsInfo& Info, EngineBuffer Key,
                            TKVTDataOperator OpFromField, const TKVTIndexDef& IndexDef,
                            TKVTExpression* Expression, TKVTExprNode* Node);
  static void AddNullBound(TKVTScanSearchConditionArray& ScanConditions,
                           TKVTExtractedConditionsInfo& Info, TKVTExprNodeField& Field,
                           const TKVTIndexDef& IndexDef, TKVTExpression* Expression);
  // True when the comparison can never hold: an equality of a text field
  // with a text constant longer than the field holds characters.
  bool IsIncompatible();
  // An equality of two fields, one found only in AO1 and the other only in
  // AO2 (an equality of two fields of one side is no join condition).
  bool IsJoinCondition(TKVTAO* AO1, TKVTAO* AO2) override;
  // The field operand of a join condition that lies in AO1 (and the one in
  // AO2), whatever the written order; nullptr when this is none.
  TKVTExprNode* JoinField(TKVTAO* AO1, TKVTAO* AO2, bool FirstSide);

 private:
  // The truth value; 12383 for an operator that is no comparison, 12384
  // for a missing operand.
  bool evaluate();
  // The field operand (the second child preferred) and the value operand
  // (likewise: a constant, or a locate condition's key value) of a
  // two-operand comparison; nullptr when missing.
  TKVTExprNodeField* index_field() const noexcept;
  TKVTExprNode* index_value() const noexcept;
  // The child at Index, nullptr when there is none.
  TKVTExprNode* operand(std::int32_t Index) const noexcept {
    return Index >= 0 && Index < ChildrenCount() ? Children[static_cast<std::size_t>(Index)].get()
                                                 : nullptr;
  }

  bool F3ValueLogic = false;
  // Positions of the left and right operands among the children; -1: none.
  std::int32_t FNode1 = -1;
  std::int32_t FNode2 = -1;
};

}  // namespace kvt
