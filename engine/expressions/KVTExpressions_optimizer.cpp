// The expression's optimizer operations: a condition is the AND of its
// parts (the children of an AND root, or the root alone), and the parts
// move, never copied, to where they are evaluated best: the filters of the
// operators that can evaluate them, the key lists of a join, the index-scan
// conditions of a record search (given back after it), or a filter of a
// table operator's own dataset.
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/schema/KVTIndexDefs.h"

namespace kvt {

namespace {

using NodePtr = TKVTExprNode::NodePtr;

// A node counts as an AND group only when its operator is doAND and it is a boolean node. A null
// node gives false, so callers may pass an expression's empty root.
bool is_and(const TKVTExprNode* Node) noexcept {
  return Node != nullptr && Node->Operator() == doAND &&
         dynamic_cast<const TKVTExprNodeBoolean*>(Node) != nullptr;
}

// Gives Node and its subtree Expr as their expression.
void adopt(TKVTExprNode& Node, TKVTExpression* Expr) {
  // The node is set first and then each child in turn, so the whole subtree reports Expr. Every
  // part that moves between expressions goes through here, or its nodes would still point at the
  // expression it left.
  Node.SetParentExpr(Expr);
  for (std::int32_t i = 0; i < Node.ChildrenCount(); ++i) adopt(*Node.Child(i), Expr);
}

NodePtr and_node(TKVTExpression* Expr, NodePtr A, NodePtr B, bool CaseInsensitive,
                 bool PartialKey) {
  // Builds a two-child AND. Callers pass the flags: AddNode uses the expression's own, while the
  // filter and join merges pass true and false.
  return std::make_unique<TKVTExprNodeBoolean>(Expr, doAND, std::move(A), std::move(B),
                                               CaseInsensitive, PartialKey);
}

// Only AND groups are searched. One incompatible comparison anywhere in the conjunction makes the
// whole incompatible; OR, NOT and other nodes are not looked into and count as compatible.
bool incompatible(TKVTExprNode* Node) {
  if (is_and(Node)) {
    for (std::int32_t i = 0; i < Node->ChildrenCount(); ++i) {
      if (incompatible(Node->Child(i))) return true;
    }
    return false;
  }
  auto* comparison = dynamic_cast<TKVTExprNodeComparison*>(Node);
  return comparison != nullptr && comparison->IsIncompatible();
}

}  // namespace

std::uint64_t TKVTAO::NewFieldPlacesVersion() noexcept {
  // fetch_add returns the old value, so adding 1 hands out the value after the increment. Each
  // caller gets a distinct number even across threads; relaxed order suffices because the counter
  // orders no other memory.
  return places_versions_issued_.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TKVTAO::SetFilter(std::unique_ptr<TKVTExpression> /*Filter*/) {
  // Any call on this operator raises kErrOperatorTakesNoFilter, and the filter passed in is
  // destroyed as the call unwinds.
  RaiseNilPointer(kErrOperatorTakesNoFilter);
}

bool TKVTExpression::root_is_and() const noexcept { return is_and(FRootExprNode.get()); }

// Positions must be ascending, distinct child indexes of the root. If the root is not an AND, the
// whole root is taken for any non-empty Positions.
std::vector<TKVTExpression::NodePtr> TKVTExpression::take_parts(
    const std::vector<std::int32_t>& Positions) {
  std::vector<NodePtr> parts;
  if (Positions.empty() || !FRootExprNode) return parts;
  if (!root_is_and()) {
    parts.push_back(std::move(FRootExprNode));
    return parts;
  }
  // Taking from the highest index down keeps the lower indexes still to be taken valid. Example:
  // root AND(a,b,c) with {0,2} takes c, then a, and leaves b.
  for (auto it = Positions.rbegin(); it != Positions.rend(); ++it) {
    parts.push_back(FRootExprNode->TakeChild(*it));
  }
  // The reversal restores written order: [c,a] becomes [a,c].
  std::reverse(parts.begin(), parts.end());
  // With every child taken, the empty AND is dropped and the expression is left with no tree.
  if (FRootExprNode->ChildrenCount() == 0) FRootExprNode.reset();
  return parts;
}

void TKVTExpression::MoveAndNodesToRoot() {
  // A non-AND root is left as it is, even if it has AND descendants.
  if (!root_is_and()) return;
  TKVTExprNode& root = *FRootExprNode;
  // Every child is examined, the last and the moved ones included, so that
  // no part stays hidden in a nested AND.
  std::int32_t i = 0;
  while (i < root.ChildrenCount()) {
    if (!is_and(root.Child(i))) {
      ++i;
      continue;
    }
    // i is not advanced: the next child shifts into place i, and the group's children are appended
    // at the end. Example: AND(a, AND(b, AND(c,d))) becomes a,b,AND(c,d) and then a,b,c,d.
    NodePtr group = root.TakeChild(i);
    while (group->ChildrenCount() > 0) root.AddChild(group->TakeChild(0));
  }
}

// Parts are first offered down to the inputs, recursing with this same expression, so each part
// settles at the deepest operator that accepts it. Only what is left is offered to AO. The result
// is true only when a part stays at the sub-query root although AO cannot evaluate it; the inputs'
// results are ignored.
bool TKVTExpression::ApplyFilterParts(TKVTAO* AO, bool bHaving, bool bJoinOn, bool bSubQuery,
                                      bool bRootAO) {
  if (AO == nullptr) return false;
  MoveAndNodesToRoot();
  // Which inputs receive parts. A part pushed below an outer join must not
  // remove rows the join would otherwise extend with NULLs: WHERE parts go
  // only into the preserved input, the join's own ON parts only into the
  // null-supplying one.
  bool to_left = true, to_right = true;
  // ajtCross is only the default; IsJoin fills in the real type for a join.
  TKVTJoinType join = ajtCross;
  if (AO->IsJoin(join)) {
    switch (join) {
      case ajtFullOuter:
        to_left = to_right = false;
        break;
      case ajtLeftOuter:
        to_left = !bJoinOn;
        to_right = bJoinOn;
        break;
      case ajtRightOuter:
        to_left = bJoinOn;
        to_right = !bJoinOn;
        break;
      case ajtCross:
      case ajtInner:
        break;
    }
  }
  // HAVING parts are never pushed below AO.
  if (bHaving) to_left = to_right = false;
  if (to_left && AO->LeftAO() != nullptr) {
    ApplyFilterParts(AO->LeftAO(), bHaving, false, bSubQuery, false);
  }
  if (to_right && AO->RightAO() != nullptr) {
    ApplyFilterParts(AO->RightAO(), bHaving, false, bSubQuery, false);
  }
  // The inputs may have taken every part.
  if (IsEmpty()) return false;

  bool result = false;
  std::vector<std::int32_t> taken;
  auto offer = [&](TKVTExprNode* Part, std::int32_t Position) {
    bool fits = Part->CanBeAssigned(AO);
    if (!fits && bSubQuery && bRootAO) {
      // A part on outer rows stays at the sub-query's root operator.
      fits = true;
      result = true;
    }
    if (fits) taken.push_back(Position);
  };
  if (root_is_and()) {
    for (std::int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i) {
      offer(FRootExprNode->Child(i), i);
    }
  } else {
    offer(FRootExprNode.get(), 0);
  }
  // taken is filled in ascending order, as take_parts needs.
  if (taken.empty()) return result;

  TKVTExpression* old = AO->FilterExpr();
  // The existing filter's tree is released and extended, so the new parts are ANDed with it.
  // Example: with filter p and parts q and r, the loop builds AND(p,q) and then appends r, giving
  // AND(p,q,r).
  NodePtr filter = old != nullptr ? old->ReleaseRootExprNode() : nullptr;
  for (NodePtr& part : take_parts(taken)) {
    if (!filter) {
      filter = std::move(part);
    } else if (is_and(filter.get())) {
      filter->AddChild(std::move(part));
    } else {
      filter = and_node(this, std::move(filter), std::move(part), true, false);
    }
  }
  auto expression =
      std::make_unique<TKVTExpression>(LSession, LParams, std::move(filter), LSQLCommand);
  // adopt also re-parents the nodes carried over from the old filter and any AND made with this,
  // so that all of them point to the new expression.
  if (TKVTExprNode* root = expression->RootExprNode()) adopt(*root, expression.get());
  AO->SetFilter(std::move(expression));
  return result;
}

// Only comparisons that IsJoinCondition accepts for AO1 and AO2 are taken. The two lists are
// appended to, never cleared, and grow in step, one item per condition.
std::int32_t TKVTExpression::ExtractJoinConditions(TKVTAO* AO1, TKVTAO* AO2,
                                                   std::vector<TKVTSelectListItem>& FieldList1,
                                                   std::vector<TKVTSelectListItem>& FieldList2) {
  if (IsEmpty()) return 0;
  MoveAndNodesToRoot();
  std::vector<std::int32_t> joins;
  auto take = [&](TKVTExprNode* Part, std::int32_t Position) {
    auto* comparison = dynamic_cast<TKVTExprNodeComparison*>(Part);
    if (comparison == nullptr || !comparison->IsJoinCondition(AO1, AO2)) return;
    // Each field goes to the list of its side, whatever the written order.
    TKVTSelectListItem item1, item2;
    static_cast<TKVTExprNodeField*>(comparison->JoinField(AO1, AO2, true))->FillItem(item1);
    static_cast<TKVTExprNodeField*>(comparison->JoinField(AO1, AO2, false))->FillItem(item2);
    FieldList1.push_back(std::move(item1));
    FieldList2.push_back(std::move(item2));
    joins.push_back(Position);
  };
  if (root_is_and()) {
    for (std::int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i) {
      take(FRootExprNode->Child(i), i);
    }
  } else {
    take(FRootExprNode.get(), 0);
  }
  // The returned parts are discarded at once. The conditions now exist only as the key pairs in
  // the two lists.
  take_parts(joins);  // freed
  return static_cast<std::int32_t>(joins.size());
}

// Each top-level part is tried against the indexes, and the node's own methods record any match in
// Info. Removal waits until the loop ends, because taking children during it would shift the
// indexes the loop walks.
void TKVTExpression::ExtractIndexScanConditions(const TKVTIndexDefs& IndexDefs,
                                                TKVTScanSearchConditionArray& ScanConditions,
                                                TKVTExtractedConditionsInfo& Info) {
  if (IsEmpty()) return;
  MoveAndNodesToRoot();
  // The comparisons and BETWEENs of the top AND (or the root itself).
  const auto try_node = [&](TKVTExprNode* Node) {
    if (auto* c = dynamic_cast<TKVTExprNodeComparison*>(Node)) {
      TryExtractIndexScanConditionsFromNode(*c, IndexDefs, ScanConditions, Info);
    } else if (auto* b = dynamic_cast<TKVTExprNodeBoolean*>(Node);
               b != nullptr && b->Operator() == doBETWEEN) {
      for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
        const TKVTIndexDef* def = IndexDefs.GetIndexDef(i);
        if (def != nullptr && b->CanUseIndex(*def)) {
          // Only the first index that fits is tried, as for a comparison.
          b->AddAsIndexScanCondition(ScanConditions, *def, Info, this);
          return;
        }
      }
    }
  };
  if (root_is_and()) {
    for (std::int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i)
      try_node(FRootExprNode->Child(i));
  } else {
    try_node(FRootExprNode.get());
  }
  RemoveExtractedNodes(Info);
}

void TKVTExpression::TryExtractIndexScanConditionsFromNode(
    TKVTExprNodeComparison& Node, const TKVTIndexDefs& IndexDefs,
    TKVTScanSearchConditionArray& ScanConditions, TKVTExtractedConditionsInfo& Info) {
  for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const TKVTIndexDef* def = IndexDefs.GetIndexDef(i);
    if (def != nullptr && Node.CanUseIndex(*def)) {
      // Only the first index that fits is tried.
      Node.AddAsIndexScanCondition(ScanConditions, *def, Info, this);
      return;
    }
  }
}

// Entries of other expressions, entries without a node and entries already taken are skipped.
// Ownership of a matched node moves into entry.Taken, so the node outlives its removal from the
// tree.
void TKVTExpression::RemoveExtractedNodes(TKVTExtractedConditionsInfo& Info) {
  for (TKVTExtractedConditionInfo& entry : Info) {
    if (entry.Expression != this || entry.Node == nullptr || entry.Taken) continue;
    if (FRootExprNode.get() == entry.Node) {
      entry.Taken = std::move(FRootExprNode);
      continue;
    }
    std::int32_t position = -1;
    if (root_is_and()) {
      for (std::int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i) {
        if (FRootExprNode->Child(i) == entry.Node) {
          position = i;
          break;
        }
      }
    }
    // A recorded node must be the root or a top-level child of an AND root. One nested deeper, for
    // example under an OR, raises kErrExtractedNodeNotInRoot.
    if (position < 0) RaiseKVTError(kErrExtractedNodeNotInRoot, u"Invalid index No (IndexOf)");
    entry.Taken = FRootExprNode->TakeChild(position);
    // Removing the last child drops the empty AND, as take_parts does.
    if (FRootExprNode->ChildrenCount() == 0) FRootExprNode.reset();
  }
}

// A null node is ignored. The node is adopted first; then it becomes the root, joins an AND root
// as a new child, or is paired with a non-AND root under a new AND.
void TKVTExpression::AddNode(NodePtr Node) {
  if (!Node) return;
  adopt(*Node, this);
  if (!FRootExprNode) {
    FRootExprNode = std::move(Node);
  } else if (root_is_and()) {
    FRootExprNode->AddChild(std::move(Node));
  } else {
    FRootExprNode =
        and_node(this, std::move(FRootExprNode), std::move(Node), FCaseInsensitive, FPartialKey);
  }
}

// An empty expression gives false, because every check fails on a null node.
bool TKVTExpression::IsIncompatible() { return incompatible(FRootExprNode.get()); }

std::unique_ptr<TKVTExpression> TKVTExpression::ExtractFilterConditionsAssignedToSourceDataset(
    TKVTAO* AO) {
  // Returns null, with this expression unchanged, when nothing fits. Otherwise the fitting parts
  // leave this expression for the new one.
  if (IsEmpty() || AO == nullptr) return nullptr;
  MoveAndNodesToRoot();
  std::vector<std::int32_t> positions;
  if (root_is_and()) {
    for (std::int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i) {
      if (FRootExprNode->Child(i)->CanBeAssignedToSourceDataset(AO)) positions.push_back(i);
    }
  } else if (FRootExprNode->CanBeAssignedToSourceDataset(AO)) {
    positions.push_back(0);
  }
  if (positions.empty()) return nullptr;
  auto expression = std::make_unique<TKVTExpression>(nullptr, nullptr);
  // The new expression is set up from this one by Assign and bound to AO's source cursor before
  // any part moves into it.
  expression->Assign(*this, false);
  expression->AssignCursor(AO->SourceCursor());
  std::vector<NodePtr> parts = take_parts(positions);
  NodePtr tree;
  // A single part stands alone; several go under a new AND with CaseInsensitive true and
  // PartialKey false.
  if (parts.size() == 1) {
    tree = std::move(parts.front());
  } else {
    tree = std::make_unique<TKVTExprNodeBoolean>(expression.get(), doAND, true, false);
    for (NodePtr& part : parts) tree->AddChild(std::move(part));
  }
  adopt(*tree, expression.get());
  expression->SetRootExprNode(std::move(tree));
  return expression;
}

// Nothing moves here: Extracted receives pointers that this tree still owns, valid only while the
// tree is unchanged. The tree is not flattened first, so a nested AND is judged as a whole.
void TKVTExpression::ExtractFilterConditionsAssignedToAO(TKVTAO* AO,
                                                         std::vector<TKVTExprNode*>& Extracted) {
  if (IsEmpty()) return;
  if (!root_is_and()) {
    if (FRootExprNode->CanBeAssigned(AO)) Extracted.push_back(FRootExprNode.get());
    return;
  }
  for (std::int32_t i = 0; i < FRootExprNode->ChildrenCount(); ++i) {
    if (FRootExprNode->Child(i)->CanBeAssigned(AO)) Extracted.push_back(FRootExprNode->Child(i));
  }
}

void TKVTExpression::AddJoinCondition(TKVTExpression* Expression) {
  // A null expression raises kErrJoinConditionNil, while an empty one adds nothing.
  if (Expression == nullptr) RaiseNilPointer(kErrJoinConditionNil);
  if (Expression->IsEmpty()) return;
  // The other expression is left with no tree, and its nodes are adopted here before they are
  // attached.
  NodePtr other = Expression->ReleaseRootExprNode();
  adopt(*other, this);
  if (!FRootExprNode) {
    FRootExprNode = std::move(other);
  } else if (root_is_and()) {
    FRootExprNode->AddChild(std::move(other));
  } else {
    FRootExprNode = and_node(this, std::move(FRootExprNode), std::move(other), true, false);
  }
}

}  // namespace kvt
