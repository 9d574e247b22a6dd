/*
 * Base class of the expression tree nodes. Each node owns its children, keeps their height, and
 * keeps a children version drawn from a process-wide counter, which changes whenever the set of
 * children changes. Most virtual hooks walk the children and combine their answers. Subclasses
 * override the hooks that need node-specific behaviour. MakeCopy combines the virtual
 * CreateEmptyCopy with Assign, and PassValue and HasNullValues reuse values already computed in
 * the current evaluation pass.
 */
#include "engine/expressions/KVTExprNode.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>

#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTCursor.h"

namespace kvt {

namespace detail {
// Both counters start at 1, and fetch_add hands out the value before the add, so the first version
// given out is 1.
std::atomic<std::uint64_t> g_constants_generation{1};
std::atomic<std::uint64_t> g_children_versions{1};
}  // namespace detail

namespace {

using detail::g_children_versions;
using detail::g_constants_generation;

// A children version no node has had before, so that a node and its version
// name one state of one node even when a freed node's memory is reused.
std::uint64_t next_children_version() noexcept {
  // Relaxed order is enough here: only the uniqueness of each value matters, and the atomic add
  // gives that across threads.
  return g_children_versions.fetch_add(1, std::memory_order_relaxed);
}

// The size a text operand contributes to the declared size of a result
// built from several operands.
constexpr std::int32_t kDefaultTextSize = 1024;

}  // namespace

void NoteConstantValueChanged() noexcept {
  // Each call moves the shared generation on by one. Relaxed order makes the count atomic but
  // orders no other memory.
  g_constants_generation.fetch_add(1, std::memory_order_relaxed);
}

bool PlaceExternalFieldStandIn(std::unique_ptr<TKVTExprNode>& Slot, TKVTExternalFieldNodeList& List) {
  if (!Slot) return false;
  for (TKVTExternalFieldNode& entry : List) {
    if (entry.Field == Slot.get() && entry.PendingConst) {
      entry.RemovedField = std::exchange(Slot, std::move(entry.PendingConst));
      return true;
    }
  }
  return false;
}

// --- construction ---------------------------------------------------------------------

TKVTExprNode::TKVTExprNode(TKVTExpression* aParentExpr, bool CaseInsensitive, bool PartialKey)
    : FCaseInsensitive(CaseInsensitive),
      FPartialKey(PartialKey),
      LParentExpr(aParentExpr),
      FChildrenVersion(next_children_version()) {}

// The operator is set after the delegated constructor has given the node its first children
// version.
TKVTExprNode::TKVTExprNode(TKVTExpression* aParentExpr, TKVTDataOperator Op, bool CaseInsensitive,
                           bool PartialKey)
    : TKVTExprNode(aParentExpr, CaseInsensitive, PartialKey) {
  FOperator = Op;
}

TKVTExprNode::TKVTExprNode(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node,
                           bool CaseInsensitive, bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, CaseInsensitive, PartialKey) {
  // AddChild ignores a null node, so a missing operand leaves the node with fewer children and no
  // error.
  AddChild(std::move(Node));
}

TKVTExprNode::TKVTExprNode(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                           NodePtr Node2, bool CaseInsensitive, bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, std::move(Node1), CaseInsensitive, PartialKey) {
  AddChild(std::move(Node2));
}

TKVTExprNode::TKVTExprNode(TKVTExpression* aParentExpr, TKVTDataOperator Op, NodePtr Node1,
                           NodePtr Node2, NodePtr Node3, bool CaseInsensitive, bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), CaseInsensitive,
                   PartialKey) {
  AddChild(std::move(Node3));
}

TKVTExprNode::~TKVTExprNode() = default;

// --- children ---------------------------------------------------------------------------

TKVTExprNode* TKVTExprNode::Child(std::int32_t Index) const {
  // The index is validated by checked_index before the element is read.
  return Children[checked_index(Index, Children.size())].get();
}

void TKVTExprNode::AddChild(NodePtr Node) {
  if (!Node) return;
  // Height is one more than the tallest child, saturating at INT32_MAX. Example: a child of height
  // 3 makes this node at least 4.
  FHeight = std::max(FHeight, Node->FHeight < INT32_MAX ? Node->FHeight + 1 : INT32_MAX);
  Children.push_back(std::move(Node));
  FChildrenVersion = next_children_version();
}

void TKVTExprNode::recompute_height() noexcept {
  std::int32_t h = 1;
  // A full recount is needed because replacing or removing the tallest child can lower the height,
  // which the one-step update in AddChild cannot do. A node without children has height 1.
  for (const NodePtr& c : Children) h = std::max(h, c->FHeight < INT32_MAX ? c->FHeight + 1 : INT32_MAX);
  FHeight = h;
}

TKVTExprNode::NodePtr TKVTExprNode::ReplaceChild(std::int32_t Index, NodePtr Node) {
  const std::size_t i = checked_index(Index, Children.size());
  // The index and the null check both come before any change, so a rejected call leaves the
  // children and their version as they were.
  if (!Node) RaiseNilPointer(kErrAssignNilSource);
  FChildrenVersion = next_children_version();
  // Ownership of the replaced child passes to the caller.
  NodePtr old = std::exchange(Children[i], std::move(Node));
  recompute_height();
  return old;
}

TKVTExprNode::NodePtr TKVTExprNode::TakeChild(std::int32_t Index) {
  const std::size_t i = checked_index(Index, Children.size());
  FChildrenVersion = next_children_version();
  NodePtr taken = std::move(Children[i]);
  // Erasing moves every later child down one index.
  Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
  recompute_height();
  return taken;
}

// --- walks over the children ------------------------------------------------------------

void TKVTExprNode::AdjustConstDataTypes() {
  for (const NodePtr& c : Children) c->AdjustConstDataTypes();
}

bool TKVTExprNode::CanBeAssignedToSourceDataset(TKVTAO* AO) {
  // True for a node without children, since all_of over an empty range is true.
  return std::all_of(Children.begin(), Children.end(),
                     [&](const NodePtr& c) { return c->CanBeAssignedToSourceDataset(AO); });
}

bool TKVTExprNode::IsNodeFieldChildrenLinkedToAO(TKVTAO* AO) {
  // False for a node without children, since any_of over an empty range is false.
  return std::any_of(Children.begin(), Children.end(),
                     [&](const NodePtr& c) { return c->IsNodeFieldChildrenLinkedToAO(AO); });
}

bool TKVTExprNode::GetBooleanValue() {
  const TKVTVariant* v = GetDataValue();
  if (v == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  // A SQL NULL reads as false; only a missing value raises.
  if (v->IsNull()) return false;
  return v->AsBoolean();
}

bool TKVTExprNode::IsAggregated() {
  return std::any_of(Children.begin(), Children.end(),
                     [](const NodePtr& c) { return c->IsAggregated(); });
}

bool TKVTExprNode::IsCountAll() {
  return std::any_of(Children.begin(), Children.end(),
                     [](const NodePtr& c) { return c->IsCountAll(); });
}

void TKVTExprNode::Init() {
  for (const NodePtr& c : Children) c->Init();
}

void TKVTExprNode::Accumulate(std::int32_t Increment) {
  for (const NodePtr& c : Children) c->Accumulate(Increment);
}

void TKVTExprNode::AssignAO(TKVTAO* AO) {
  for (const NodePtr& c : Children) c->AssignAO(AO);
}

void TKVTExprNode::AssignCursor(TKVTCursor* Cursor) {
  // A nil cursor is left to the field nodes below, which refuse it.
  if (Cursor != nullptr) FCaseInsensitive = Cursor->FCaseInsensitive;
  for (const NodePtr& c : Children) c->AssignCursor(Cursor);
}

void TKVTExprNode::AssignCursorBuffer(std::byte* Buffer) {
  for (const NodePtr& c : Children) c->AssignCursorBuffer(Buffer);
}

TKVTAdvancedFieldType TKVTExprNode::GetDataType() {
  if (Children.empty()) return aftUnknown;
  TKVTAdvancedFieldType t = Children.front()->GetDataType();
  for (std::size_t i = 1; i < Children.size(); ++i) {
    // The common type is built left to right, one child at a time.
    t = GetCommonAdvancedFieldType(t, Children[i]->GetDataType());
  }
  return t;
}

// The size of a text result; 0 for any other result.
//  GROUP_CONCAT                1024
//  + || MIN MAX CAST           the sum of one term per operand: for a
//                              VARCHAR result the larger of the operand's
//                              size and 1024 (an operand wider than 1024
//                              keeps its width, so the declared size never
//                              cuts a value); otherwise the operand's size,
//                              1024 when it has none
//  HEX                         by the first operand's type (table below),
//                              plus the prefix a second operand 1 ("$") or
//                              2 ("0x") asks for
//  any other                   0
std::int32_t TKVTExprNode::GetDataSize() {
  // The decision uses the base type of this node's own result, so HEX or CAST with a non-text
  // result gives 0.
  const TKVTBaseFieldType b = AdvancedToBaseFieldType(GetDataType());
  if (!IsStringBaseFieldType(b)) return 0;
  switch (FOperator) {
    case doGROUP_CONCAT:
      return kDefaultTextSize;
    case doADD:
    case doCONCAT:
    case doMIN:
    case doMAX:
    case doCAST: {
      std::int32_t sum = 0;
      for (const NodePtr& c : Children) {
        const std::int32_t size = c->GetDataSize();
        // Example, VARCHAR result: operands of sizes 10 and 2000 give 1024 + 2000 = 3024. Example,
        // other text result: sizes 0 and 20 give 1024 + 20 = 1044.
        const std::int32_t term = IsVarcharBaseFieldType(b) ? std::max(size, kDefaultTextSize)
                                  : size > 0                 ? size
                                                             : kDefaultTextSize;
        sum = checked_add(sum, term);
      }
      return sum;
    }
    case doHEX: {
      if (Children.empty()) return 0;
      std::int32_t size = 0;
      TKVTExprNode& operand = *Children.front();
      switch (operand.GetDataType()) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString:
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo: {
          const std::int32_t n = operand.GetDataSize();
          // Two hex digits per character plus 2, so a 10-character operand gives 22. An unsized
          // operand gives 1024.
          size = n > 0 ? checked_add(checked_mul(n, 2), 2) : kDefaultTextSize;
          break;
        }
        case aftShortint:
        case aftByte:
        case aftAutoIncShortint:
        case aftAutoIncByte: size = 3; break;
        case aftSmallint:
        case aftWord:
        case aftAutoIncSmallint:
        case aftAutoIncWord: size = 5; break;
        case aftInteger:
        case aftCardinal:
        case aftAutoInc:
        case aftAutoIncInteger:
        case aftAutoIncCardinal: size = 9; break;
        case aftLargeint:
        case aftAutoIncLargeint: size = 17; break;
        default: size = 0; break;
      }
      // Only a second operand with a stored non-null Value counts. Its Value is read directly; no
      // evaluation through GetDataValue takes place.
      if (Children.size() == 2 && !Children[1]->Value.IsNull()) {
        std::int64_t format = 0;
        try {
          format = Children[1]->Value.AsInt64();
        } catch (const Exception&) {
          format = 0;  // a format that is no number adds no prefix
        }
        // Example: format 2 on an Integer operand gives 9 + 2 = 11.
        if (format == 1 || format == 2) size = checked_add(size, static_cast<std::int32_t>(format));
      }
      return size;
    }
    default:
      return 0;
  }
}

std::int32_t TKVTExprNode::GetPrecision() { return 0; }

bool TKVTExprNode::CanBeAssigned(TKVTAO* AO) {
  return std::all_of(Children.begin(), Children.end(),
                     [&](const NodePtr& c) { return c->CanBeAssigned(AO); });
}

bool TKVTExprNode::IsJoinCondition(TKVTAO* /*AO1*/, TKVTAO* /*AO2*/) { return false; }

void TKVTExprNode::ReplacePseudonyms(std::span<const TKVTSelectListItem> Items) {
  for (const NodePtr& c : Children) c->ReplacePseudonyms(Items);
}

void TKVTExprNode::ExtractAllParameterNodes(std::vector<TKVTExprNode*>& NodeList) {
  for (const NodePtr& c : Children) c->ExtractAllParameterNodes(NodeList);
}

bool TKVTExprNode::ExtractAllExternalFieldNodes(TKVTExternalFieldNodeList& List, TKVTAO* AO) {
  bool extracted = false;
  for (NodePtr& c : Children) {
    if (c->ExtractAllExternalFieldNodes(List, AO)) {
      if (PlaceExternalFieldStandIn(c, List)) FChildrenVersion = next_children_version();
      extracted = true;
    }
  }
  return extracted;
}

void TKVTExprNode::CheckInvalidFieldNames() {
  for (const NodePtr& c : Children) c->CheckInvalidFieldNames();
}

TKVTVariant* TKVTExprNode::PassValue() {
  const TKVTEvaluationPass pass = CurrentEvaluationPass();
  // Pass 0 means no pass is open. Within an open pass, a node already evaluated in that pass
  // returns its stored Value without computing it again.
  if (pass != 0 && FEvaluatedPass == pass) return &Value;
  return GetDataValue();
}

bool TKVTExprNode::HasNullValuesInPass() {
  const TKVTVariant* v = PassValue();
  // A missing or null value here is enough. Otherwise the walk goes on into the children, each
  // also looked up through the pass.
  if (v == nullptr || v->IsNull()) return true;
  return std::any_of(Children.begin(), Children.end(),
                     [](const NodePtr& c) { return c->HasNullValuesInPass(); });
}

bool TKVTExprNode::HasNullValues() {
  // The scope opens one pass for the whole walk, so each node's value is computed at most once
  // during it.
  const EvaluationPassScope pass;
  return HasNullValuesInPass();
}

TKVTExprNode::NodePtr TKVTExprNode::CreateEmptyCopy(TKVTExpression* /*aParentExpr*/) const {
  // The base class cannot copy itself, so MakeCopy raises for any node class that does not
  // override this.
  return nullptr;
}

void TKVTExprNode::Assign(const TKVTExprNode* Source) {
  if (Source == nullptr) RaiseNilPointer(kErrAssignNilSource);
  if (Source == this) return;
  // The dynamic types must match exactly; a base or derived class of this node is refused.
  if (typeid(*Source) != typeid(*this)) {
    RaiseKVTError(kErrAssignInvalidClass,
                  u"Error in Assign method - invalid source class. Self.ClassName = %s, "
                  u"Source.ClassName = %s",
                  {className(), Source->className()});
  }
  // The copies are made before the old children go, so a failure leaves
  // this node as it was.
  std::vector<NodePtr> copies;
  copies.reserve(Source->Children.size());
  // Each child is copied under this node's own parent expression, not under Source's.
  for (const NodePtr& c : Source->Children) copies.push_back(c->MakeCopy(LParentExpr));
  Clear();
  Children = std::move(copies);
  FChildrenVersion = next_children_version();
  recompute_height();
  FOperator = Source->FOperator;
  Value.Assign(&Source->Value, true, true);
  FCaseInsensitive = Source->FCaseInsensitive;
  FPartialKey = Source->FPartialKey;
  FIsParameter = Source->FIsParameter;
  FParamCRC = Source->FParamCRC;
  // Pass 0 never equals an open pass, so a value cached before the assignment is never reused by
  // PassValue.
  FEvaluatedPass = 0;
}

void TKVTExprNode::Clear() {
  Children.clear();
  FChildrenVersion = next_children_version();
  // With no children left, the node's height goes back to 1, the height of a leaf.
  FHeight = 1;
}

TKVTExprNode* TKVTExprNode::FindComaprisonEQWithField(std::uint32_t FieldNameCRC,
                                                       TKVTExprNode*& Node1, TKVTExprNode*& Node2) {
  for (const NodePtr& c : Children) {
    // Only direct children that are comparison nodes with doEQ are asked. Any other child, with
    // its whole subtree, is not searched.
    if (dynamic_cast<const TKVTExprNodeComparison*>(c.get()) == nullptr || c->FOperator != doEQ) {
      continue;
    }
    // The first child that finds a match ends the search.
    if (TKVTExprNode* found = c->FindComaprisonEQWithField(FieldNameCRC, Node1, Node2)) return found;
  }
  return nullptr;
}

TKVTExprNode* TKVTExprNode::GetParameterNode() { return nullptr; }

TKVTExprNode* TKVTExprNode::GetFieldNode() { return nullptr; }

void TKVTExprNode::UpdateExpressionParams() {
  for (const NodePtr& c : Children) c->UpdateExpressionParams();
}

// --- non-virtual operations ---------------------------------------------------------------

TKVTExprNode::NodePtr TKVTExprNode::MakeCopy(TKVTExpression* aParentExpr) const {
  // The subclass makes an empty node, and Assign then fills it. CreateEmptyCopy must therefore
  // return the same class as this node, or Assign raises kErrAssignInvalidClass.
  NodePtr copy = CreateEmptyCopy(aParentExpr);
  if (!copy) {
    // The node's address, as text, for the error message.
    const std::u16string self = format_text(u"%p", {static_cast<const void*>(this)});
    RaiseKVTError(kErrMakeCopyNotSupported,
                  u"Error in %s object - cannot make a copy of the command. Self = %s",
                  {className(), self});
  }
  copy->Assign(this);
  return copy;
}

void TKVTExprNode::ResetRunningState() {
  // This node's running state is cleared before its children's, top down.
  ClearRunningState();
  for (const NodePtr& c : Children) c->ResetRunningState();
}

bool TKVTExprNode::CorrelatedSubQueriesExists() {
  // The walk stops at the first correlated subquery it finds, checking this node before its
  // children.
  if (IsCorrelatedSubQuery()) return true;
  return std::any_of(Children.begin(), Children.end(),
                     [](const NodePtr& c) { return c->CorrelatedSubQueriesExists(); });
}

}  // namespace kvt
