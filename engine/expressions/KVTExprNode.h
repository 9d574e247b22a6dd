#pragma once
// KVTExprNode: TKVTExprNode, the base class of every node of an expression
// tree (filters, locate and foreign-key conditions, select items, WHERE and
// HAVING conditions, INSERT and UPDATE values). A node holds its operator,
// its operands (children) and its result value, and offers the virtual
// operations through which a tree is bound to its data source (a cursor and
// record buffers, or a relational-algebra operator), evaluated, aggregated,
// copied and inspected. Most operations of the base walk the children; each
// node class overrides what concerns it.
//
// Ownership: a node owns its children (std::unique_ptr, never null) and its
// Value; a tree is freed from its root. GetDataValue returns a value that
// belongs to the node and stays valid until the node is evaluated again or
// freed; it may be linked to bytes the node does not own (a field value
// linked into a record buffer), so a caller that keeps it copies it. The
// parent expression, cursors, record buffers and operators are borrowed.
// Thread safety: one thread at a time per tree; nodes take no locks.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/expressions/algebra_operator.h"
#include "engine/expressions/data_operators.h"
#include "engine/expressions/evaluation_pass.h"
#include "engine/foundation/KVTTypes.h"
#include "engine/foundation/KVTVariant.h"

namespace kvt {

class TKVTCursor;
class TKVTExpression;  // the expression object that owns a tree
class TKVTExprNode;
class TKVTExprNodeConst;
class TKVTExprNodeField;

// GetBooleanValue: GetDataValue gave no value ("Nil pointer occured"); also
// a comparison that misses an operand it needs.
inline constexpr std::int32_t kErrBooleanValueNil = 12384;
// Assign from a nil source ("Nil pointer occured").
inline constexpr std::int32_t kErrAssignNilSource = 12191;
// Assign between nodes of two classes.
inline constexpr std::int32_t kErrAssignInvalidClass = 12192;
// MakeCopy of a node whose class makes no copies.
inline constexpr std::int32_t kErrMakeCopyNotSupported = 12193;

// A counter that moves whenever the value of a constant node changes
// (SetDataValue, CastValue). Nodes that analyse constant operands once (an
// IN list, a LIKE pattern) keep the count, and their own ChildrenVersion,
// from the analysis and analyse again when either moved.
// The two counts are read once per evaluated row by compiled programs, so
// their reads are inline.
namespace detail {
extern std::atomic<std::uint64_t> g_constants_generation;
extern std::atomic<std::uint64_t> g_children_versions;
}  // namespace detail
inline std::uint64_t ConstantValuesGeneration() noexcept {
  return detail::g_constants_generation.load(std::memory_order_relaxed);
}
void NoteConstantValueChanged() noexcept;
// The count of children versions handed out so far: while it stays the
// same, no node has been created or had its children changed, so a program
// that checked its nodes' versions at that count need not check again.
inline std::uint64_t ChildrenVersionsIssued() noexcept {
  return detail::g_children_versions.load(std::memory_order_relaxed);
}

// One field node that ExtractAllExternalFieldNodes took out of a tree, and
// the constant node that stands in its place, whose value the statement
// layer fills from the outer row.
struct TKVTExternalFieldNode {
  TKVTExprNode* Field = nullptr;                // the field node
  std::unique_ptr<TKVTExprNode> RemovedField;   // owns it once out of the tree
  TKVTExprNode* Const = nullptr;                // its stand-in
  std::unique_ptr<TKVTExprNode> PendingConst;   // owns it until it is placed
};
using TKVTExternalFieldNodeList = std::vector<TKVTExternalFieldNode>;

// When Slot holds the field node of an entry of List whose stand-in is not
// yet placed, swaps that stand-in into Slot (the field node moves into the
// entry) and returns true. The expression uses it for a field node at the
// root of its tree.
bool PlaceExternalFieldStandIn(std::unique_ptr<TKVTExprNode>& Slot, TKVTExternalFieldNodeList& List);

class TKVTExprNode {
 public:
  using NodePtr = std::unique_ptr<TKVTExprNode>;

  // Each constructor sets the operator (doUNDEFINED unless given), a null
  // Value of type bftUnknown and the two flags, and takes over the operand
  // nodes given; null operands are skipped, so the children are the
  // non-null operands in argument order.
  TKVTExprNode(TKVTExpression* aParentExpr, bool CaseInsensitive, bool PartialKey);
  TKVTExprNode(TKVTExpression* aParentExpr, TKVTDataOperator Op, bool CaseInsensitive,
               bool PartialKey);
  TKVTExprNode(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node,
               bool CaseInsensitive, bool PartialKey);
  TKVTExprNode(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1, NodePtr Node2,
               bool CaseInsensitive, bool PartialKey);
  TKVTExprNode(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1, NodePtr Node2,
               NodePtr Node3, bool CaseInsensitive, bool PartialKey);
  TKVTExprNode(const TKVTExprNode&) = delete;
  TKVTExprNode& operator=(const TKVTExprNode&) = delete;
  virtual ~TKVTExprNode();

  // The node class's name as messages show it ("TKVTExprNodeBoolean").
  virtual const char* className() const noexcept { return "TKVTExprNode"; }
  // This node as a field or a constant node; nullptr for any other kind.
  // The kind test of walks that run at every binding, so once per row: a
  // dynamic_cast there costs type-name comparisons up the class chain.
  virtual TKVTExprNodeField* AsFieldNode() noexcept { return nullptr; }
  virtual TKVTExprNodeConst* AsConstNode() noexcept { return nullptr; }

  // --- virtual operations, in the engine's order --------------------------------
  // Per child; the comparison narrows a wide constant against an ANSI field.
  virtual void AdjustConstDataTypes();
  // True when every child is (true without children).
  virtual bool CanBeAssignedToSourceDataset(TKVTAO* AO);
  // True when some child is.
  virtual bool IsNodeFieldChildrenLinkedToAO(TKVTAO* AO);
  // The node's value (as a rule its own Value); see the header comment.
  virtual TKVTVariant* GetDataValue() = 0;
  // GetDataValue as a Boolean: false for NULL. 12384 when there is no value.
  virtual bool GetBooleanValue();
  virtual bool IsAggregated();
  virtual bool IsCountAll();
  virtual void Init();
  virtual void Accumulate(std::int32_t Increment);
  virtual void AssignAO(TKVTAO* AO);
  // Takes the cursor's case-insensitivity setting, then binds the children.
  virtual void AssignCursor(TKVTCursor* Cursor);
  virtual void AssignCursorBuffer(std::byte* Buffer);
  // Without children aftUnknown; else the children's common type, left to
  // right.
  virtual TKVTAdvancedFieldType GetDataType();
  // The declared size of a text result, 0 for any other (see the .cpp).
  virtual std::int32_t GetDataSize();
  virtual std::int32_t GetPrecision();
  // True when every child is (true without children).
  virtual bool CanBeAssigned(TKVTAO* AO);
  virtual bool IsJoinCondition(TKVTAO* AO1, TKVTAO* AO2);
  virtual void ReplacePseudonyms(std::span<const TKVTSelectListItem> Items);
  // Appends every parameter constant of the subtree (not owned by the list).
  virtual void ExtractAllParameterNodes(std::vector<TKVTExprNode*>& NodeList);
  // Replaces, in the subtree, each field node that AO cannot resolve by a
  // constant stand-in (the entries of List own what left the tree). True
  // when something was extracted below this node.
  virtual bool ExtractAllExternalFieldNodes(TKVTExternalFieldNodeList& List, TKVTAO* AO);
  virtual void CheckInvalidFieldNames();
  // The walk of HasNullValues within the pass under way: true when this
  // node's value in the pass (PassValue) is NULL, else when some child's
  // walk is true. The null-handling nodes override it.
  virtual bool HasNullValuesInPass();
  // A new, empty node of this class for aParentExpr; nullptr for a class
  // that makes no copies.
  virtual NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const;
  // Makes this node a copy of Source's own state: copies of Source's
  // children (for this node's expression), operator, value (owned copy) and
  // flags; the parent expression and DoNotReassign stay. Classes with state
  // of their own extend it. 12191 for a nil Source, 12192 when the classes
  // differ. REQUIRES: Source is not inside this node's subtree.
  virtual void Assign(const TKVTExprNode* Source);
  // Frees every child.
  virtual void Clear();
  // The first direct child that is an equality comparison on the field with
  // this name CRC (see the comparison node); nullptr when none.
  virtual TKVTExprNode* FindComaprisonEQWithField(std::uint32_t FieldNameCRC, TKVTExprNode*& Node1,
                                                  TKVTExprNode*& Node2);
  virtual TKVTExprNode* GetParameterNode();
  virtual TKVTExprNode* GetFieldNode();
  virtual void UpdateExpressionParams();

  // --- non-virtual operations -------------------------------------------------------
  // A deep copy of the subtree for aParentExpr. 12193 when the class makes
  // no copies.
  NodePtr MakeCopy(TKVTExpression* aParentExpr) const;
  // True when this node or one below it is a correlated sub-query.
  bool CorrelatedSubQueriesExists();
  // True when the node's value, or a value below it that reaches it, is
  // NULL in the current row. Opens a new evaluation pass, so each node of
  // the subtree is evaluated at most once (a node already evaluated as part
  // of its parent's value is not evaluated again).
  bool HasNullValues();
  // Starts every running function of the subtree (CUMSUM, CUMPROD) afresh,
  // as a new pass over rows needs; other nodes keep their state.
  void ResetRunningState();

  // --- children ------------------------------------------------------------------------
  std::int32_t ChildrenCount() const noexcept { return static_cast<std::int32_t>(Children.size()); }
  // ERangeError outside 0 .. ChildrenCount - 1.
  TKVTExprNode* Child(std::int32_t Index) const;
  // Appends Node (a null Node is skipped).
  void AddChild(NodePtr Node);
  // Puts Node (not null) in place of child Index and returns the old one.
  NodePtr ReplaceChild(std::int32_t Index, NodePtr Node);
  // Takes child Index out of the node (the later children move up) and
  // returns it. ERangeError outside 0 .. ChildrenCount - 1.
  NodePtr TakeChild(std::int32_t Index);
  // Moves whenever a child is added, replaced or removed; no two nodes of
  // the process ever share a value.
  std::uint64_t ChildrenVersion() const noexcept { return FChildrenVersion; }
  // The height of the subtree: 1 for a leaf, else 1 + the highest child's.
  // Kept as children are attached, so the parser can refuse a tree whose
  // walks would recurse too deep before any walk runs. A node attached
  // below a parent later does not raise the parent's figure; the parser
  // builds bottom-up, where that does not happen.
  std::int32_t Height() const noexcept { return FHeight; }

  // --- properties ----------------------------------------------------------------------
  TKVTDataOperator Operator() const noexcept { return FOperator; }
  // The value as it stands, without evaluating.
  const TKVTVariant& StoredValue() const noexcept { return Value; }
  bool CaseInsensitive() const noexcept { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value) noexcept { FCaseInsensitive = Value; }
  bool PartialKey() const noexcept { return FPartialKey; }
  bool IsParameter() const noexcept { return FIsParameter; }
  void SetIsParameter(bool Value) noexcept { FIsParameter = Value; }
  std::uint32_t ParamCRC() const noexcept { return FParamCRC; }
  void SetParamCRC(std::uint32_t Value) noexcept { FParamCRC = Value; }
  TKVTExpression* ParentExpr() const noexcept { return LParentExpr; }
  void SetParentExpr(TKVTExpression* Value) noexcept { LParentExpr = Value; }
  bool DoNotReassign() const noexcept { return FDoNotReassign; }
  void SetDoNotReassign(bool Value) noexcept { FDoNotReassign = Value; }

 protected:
  // Records that Value holds this node's result of the pass under way.
  // GetDataValue implementations that return Value call it last.
  void MarkEvaluated() noexcept { FEvaluatedPass = CurrentEvaluationPass(); }
  // This node's value in the pass under way: Value when the node computed
  // it in this pass, else GetDataValue.
  TKVTVariant* PassValue();
  // Whether this node is a sub-query that refers to outer rows (the SQL
  // layer's sub-query node overrides it).
  virtual bool IsCorrelatedSubQuery() { return false; }
  // This node's own part of ResetRunningState; nothing by default.
  virtual void ClearRunningState() {}

  std::vector<NodePtr> Children;
  TKVTDataOperator FOperator = doUNDEFINED;
  TKVTVariant Value;
  bool FCaseInsensitive;
  bool FPartialKey;
  bool FIsParameter = false;
  std::uint32_t FParamCRC = 0;
  TKVTExpression* LParentExpr;
  bool FDoNotReassign = false;

 private:
  // Recomputes FHeight from the children.
  void recompute_height() noexcept;

  TKVTEvaluationPass FEvaluatedPass = 0;
  std::uint64_t FChildrenVersion = 0;
  std::int32_t FHeight = 1;
};

}  // namespace kvt
