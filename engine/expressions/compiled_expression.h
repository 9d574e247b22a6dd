#pragma once
// compiled_expression: the flat form of a bound expression tree, which a
// filter or a WHERE condition runs once per row instead of walking the
// tree's virtual calls. The tree stays the reference: the program reaches
// the same result (errors included) and falls back to a node's own
// evaluation wherever it has no fast path of its own.
//
// Fast paths: fields of the fixed-width numeric types read straight from
// the record buffer (a field bound to an operator that reads it in place:
// at the place the operator gives once per places version, in the record
// of its current row), constants, + - * / over integers and doubles (an
// overflow or any other case the value type raises for is handed back to
// the node, which raises), the comparisons, AND, OR, NOT, IS [NOT] NULL,
// BETWEEN and LIKE of an 8-bit text field with a literal pattern (a pattern
// of one literal run between optional "%" is a plain substring test).
// A comparison of a number with a text, which the value type makes as texts
// (the number converted per row), keeps the outcomes of the last distinct
// numbers against that text: a number met again is not converted again.
// + - * over integer fields (of records or of operators) and constants
// (nested as deep as the tree has them) runs as one postfix program over
// 64-bit integers with the value type's overflow and Int32 range checks;
// a NULL, another type or an overflow sends the step the general way,
// which decides as before.
// Anything else is an opaque node that evaluates itself. A literal constant
// is decoded once per ConstantValuesGeneration (parameters and constants
// linked to outside bytes every time).
//
// Ownership: the program borrows the tree it was built from. It records the
// ChildrenVersion of every node it looked into (versions are unique across
// nodes), so IsCurrent tells whether the tree is still the one compiled;
// a program must not run once it is not. While no children version has
// been issued since the last check, the check is not made again.
// A comparison of a field with a literal number, the commonest filter, is a
// step of its own: the field's bytes are compared with the constant as
// decoded once per constant-values generation, with no value built between.
// Where the field lies (its slot, NULL bit, width and type), the constant
// and the operator's truth for each order are worked out once per binding
// of the field (its BindingStamp) and constant-values generation, so a row
// costs a NULL test, a load and a compare; a NULL or anything the plan does
// not cover goes the general way.
// Thread safety: one thread at a time per program (its scratch state).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/foundation/KVTVariant.h"

namespace kvt {

class CompiledExpression {
 public:
  // Compiles the tree under Root (borrowed).
  explicit CompiledExpression(TKVTExprNode& Root);
  ~CompiledExpression();
  CompiledExpression(const CompiledExpression&) = delete;
  CompiledExpression& operator=(const CompiledExpression&) = delete;

  // True when Root is the tree this program was built from and no node the
  // program looked into has had a child added, replaced or removed since.
  // The usual case (nothing issued since the last check) is decided inline:
  // a filter asks once per row.
  bool IsCurrent(const TKVTExprNode& Root) const noexcept {
    if (&Root != root_ || Root.ChildrenVersion() != root_version_) return false;
    return ChildrenVersionsIssued() == verified_at_ || versions_match();
  }
  // The root's GetBooleanValue: unknown counts as false; the errors of the
  // tree. REQUIRES: IsCurrent.
  bool Result() {
    bool truth;
    if (root_plan_ != nullptr && planned_result(*root_plan_, truth)) return truth;
    return result_general();
  }
  // The root's GetDataValue. A number computed by the program, or the truth
  // of a comparison at the root, is held by the program; anything else is
  // the node's own value. Valid until the next evaluation. REQUIRES:
  // IsCurrent.
  TKVTVariant* Value();
  // Points every field of the tree at Buffer, as the tree's
  // AssignCursorBuffer does (fields bound to an operator ignore it).
  // REQUIRES: IsCurrent.
  void AssignCursorBuffer(std::byte* Buffer);

  // How many of the program's steps have a fast path, and how many hand
  // the work to a node (for tests).
  std::size_t FastSteps() const noexcept;
  std::size_t NodeSteps() const noexcept;

 private:
  struct Step;
  // A comparison of a record-buffer field with a literal number as worked
  // out for the field's binding and the constants' generation (both 0:
  // not yet).
  struct FieldConstPlan {
    enum Load : std::uint8_t { kNone, kInt32, kInt64, kDouble, kOtherInt };
    const TKVTExprNodeField* field = nullptr;
    std::uint64_t binding = 0;
    std::uint64_t generation = 0;
    Load load = kNone;  // kNone: the general way
    std::uint8_t null_mask = 0;
    bool when_lower = false;  // the truth when the field is below the constant
    bool when_equal = false;  // ... equal to it (also either a NaN)
    bool when_greater = false;
    const std::byte* null_byte = nullptr;
    const std::byte* slot = nullptr;
    TKVTBaseFieldType type = bftUnknown;  // kOtherInt
    std::int32_t size = 0;                // kOtherInt
    std::int64_t i = 0;
    double d = 0;
  };
  template <typename T>
  static bool planned_truth(const FieldConstPlan& P, T X, T C) noexcept {
    return X < C ? P.when_lower : (C < X ? P.when_greater : P.when_equal);
  }
  // The truth of the plan's comparison for the current row into Out; false
  // when the plan does not hold for the field's binding or the constants'
  // generation, the field is NULL, or the load is not a plain one.
  static bool planned_result(const FieldConstPlan& P, bool& Out) noexcept {
    if (P.binding != P.field->BindingStamp() || P.generation != ConstantValuesGeneration() ||
        (std::to_integer<unsigned>(*P.null_byte) & P.null_mask) != 0) {
      return false;
    }
    switch (P.load) {
      case FieldConstPlan::kInt32: {
        std::int32_t x;
        std::memcpy(&x, P.slot, sizeof x);
        Out = planned_truth<std::int64_t>(P, x, P.i);
        return true;
      }
      case FieldConstPlan::kInt64: {
        std::int64_t x;
        std::memcpy(&x, P.slot, sizeof x);
        Out = planned_truth(P, x, P.i);
        return true;
      }
      case FieldConstPlan::kDouble: {
        double x;
        std::memcpy(&x, P.slot, sizeof x);
        Out = planned_truth(P, x, P.d);
        return true;
      }
      default: return false;
    }
  }
  bool result_general();
  // Works the plan of comparison step S out again when the field's binding
  // or the constants' generation moved since.
  void refresh_plan(const Step& S, FieldConstPlan& P);

  struct Val;
  struct LikeProgram;
  struct NumberTextMemo;
  struct IntProgram;
  struct OperatorPlace;

  // Appends the steps of Node as a condition / as a value; returns the
  // index of its step.
  std::uint32_t compile_test(TKVTExprNode* Node);
  std::uint32_t compile_value(TKVTExprNode* Node);
  std::uint32_t add_step(Step S, const std::vector<std::uint32_t>& Args);
  // Records what binding and validity need: the nodes looked into, the
  // fields, the opaque nodes that bind their own subtrees.
  void collect(TKVTExprNode* Node);

  bool test(std::uint32_t Index);
  void value(std::uint32_t Index, Val& Out);
  // value() with the plain constant and field reads inline.
  void operand(std::uint32_t Index, Val& Out);
  // The value of a + - * / step (kArith).
  void arith_value(const Step& S, Val& Out);
  // A step of integer shape computed by its postfix program in 64-bit
  // integers, as the general way computes it: its value and width (32:
  // Int32, 64: Int64); false when an operand is NULL, of another type or
  // not yet decoded, or a result overflows its type (the general way then
  // decides).
  bool int_tree(const Step& S, std::int64_t& Out, int& Width);
  // A field bound to an operator that reads it in place: its value when it
  // is a number of a fixed-width type that is not NULL, read at the place
  // the operator gave for its current places version (asked again when
  // the version moves); false when the node must be asked.
  bool read_operator_place(std::uint32_t Place, const TKVTExprNodeField& F, Val& Out);
  bool versions_match() const noexcept;
  bool compare_step(const Step& S);
  // A record-buffer field against a literal number: read and compared
  // here; anything else (NULL, another type, a constant not yet decoded)
  // is compare_step's.
  bool compare_field_const_step(const Step& S);
  bool between_step(const Step& S);
  bool like_step(const Step& S);
  // The memo slot of Number against Text for comparison step memo Memo
  // (cleared first when the text or flags changed); a slot that holds
  // another number is freed for this one.
  std::size_t number_text_slot(std::uint32_t Memo, const Val& Number, bool NumberLeft,
                               const TKVTVariant& Text, std::uint8_t Flags);
  static std::uint64_t number_bits(const Val& Number) noexcept;

  const TKVTExprNode* root_;
  std::uint64_t root_version_;
  // The children versions issued when the nodes' versions last matched:
  // while no version has been issued since, the tree is unchanged.
  mutable std::uint64_t verified_at_ = 0;
  std::vector<Step> steps_;
  std::vector<std::uint32_t> args_;  // the operand steps of each step
  std::vector<std::pair<const TKVTExprNode*, std::uint64_t>> versions_;
  std::vector<TKVTExprNode*> fields_;
  std::vector<TKVTExprNode*> opaque_;
  std::vector<std::unique_ptr<LikeProgram>> likes_;
  std::vector<std::unique_ptr<NumberTextMemo>> number_text_memos_;  // per comparison
  std::vector<std::unique_ptr<IntProgram>> int_programs_;  // per integer-shaped step
  std::vector<OperatorPlace> places_;                      // per field step
  std::vector<FieldConstPlan> plans_;  // per field-constant comparison step
  FieldConstPlan* root_plan_ = nullptr;  // the root's, when it is such a step
  std::uint32_t entry_ = 0;        // the root as a condition
  std::uint32_t value_entry_ = 0;  // the root as a value
  TKVTVariant result_;             // what Value computed
};

}  // namespace kvt
