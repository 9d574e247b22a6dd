// The table operator's part in filtering a sub-query in FROM inside the
// query: the parts of the statement's WHERE that read only plain columns of
// the query move into the query's tree before it runs, renamed to the
// columns they stand for there, and go down its operators as the query's
// own WHERE does (never into the null-supplying input of an outer join).
// The query then copies only the rows the statement keeps.
//
// A part moves only when it reads nothing but such columns and constants
// through operations whose value does not depend on the operator that
// evaluates it: no parameter (its value comes with a run of the
// statement), sub-query, aggregate, stored function, variable or system
// value, and no BLOB column.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTSQLSelect.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/plan_choices.h"

namespace kvt::sql {

namespace {

// Operations whose value is a function of their children's values alone.
bool value_of_children_only(const TKVTExprNode& Node) {
  static const char* const kinds[] = {
      "TKVTExprNodeComparison",      "TKVTExprNodeBoolean",         "TKVTExprNodeArithmetic",
      "TKVTExprNodeCast",            "TKVTExprNodeIsNullFunction",  "TKVTExprNodeNullIfFunction",
      "TKVTExprNodeCoalesceFunction", "TKVTExprNodeCase",           "TKVTExprNodeStringFunction",
      "TKVTExprNodeDateFunction",    "TKVTExprNodeDateAddFunction", "TKVTExprNodeDateDiffFunction",
  };
  const char* name = Node.className();
  for (const char* k : kinds)
    if (std::strcmp(name, k) == 0) return true;
  return false;
}

// The names by which Root finds its link Link: the column's own name and
// its table's alias (else the table's name).
struct ColumnName {
  std::u16string Field, Table;
};

ColumnName name_in(const TKVTAO& Root, std::int32_t Link) {
  const TKVTFieldLink& l = Root.FieldLinks()[static_cast<std::size_t>(Link)];
  return {l.FieldName, l.TableAlias.empty() ? l.TableName : l.TableAlias};
}

}  // namespace

bool TKVTAOTable::FilterPartPushable(TKVTExprNode& Node, TKVTAO& Root,
                                     const std::vector<std::int32_t>& PlannedLinks,
                                     std::vector<bool>& Columns) {
  if (TKVTExprNodeField* f = Node.AsFieldNode()) {
    const std::int32_t no = f->FieldNo();
    // Links 0 .. FSubQueryColumns - 1 are the query's columns.
    if (f->AO() != this || no < 0 || static_cast<std::size_t>(no) >= FSubQueryColumns ||
        static_cast<std::size_t>(no) >= PlannedLinks.size())
      return false;
    const std::int32_t link = PlannedLinks[static_cast<std::size_t>(no)];
    if (link < 0 || link >= Root.FieldCount()) return false;
    const TKVTFieldLink& l = Root.FieldLinks()[static_cast<std::size_t>(link)];
    if (l.IsExpression || l.IsAggregate ||
        IsBlobBaseFieldType(AdvancedToBaseFieldType(l.FieldType)))
      return false;
    // The column's names must find that link alone in the query's tree.
    const ColumnName n = name_in(Root, link);
    std::vector<std::int32_t> found;
    Root.FieldExists(n.Field, n.Table, false, &found, false);
    if (found.size() != 1 || found.front() != link) return false;
    Columns[static_cast<std::size_t>(no)] = true;
    return true;
  }
  if (TKVTExprNodeConst* c = Node.AsConstNode()) return !c->IsParameter();
  if (Node.IsParameter() || !value_of_children_only(Node)) return false;
  for (std::int32_t i = 0; i < Node.ChildrenCount(); ++i)
    if (!FilterPartPushable(*Node.Child(i), Root, PlannedLinks, Columns)) return false;
  return true;
}

namespace {

// Puts, below Node, a field node of the query's names in place of each
// field node of the operator's planned columns.
void rename_fields(TKVTExprNode& Node, TKVTExpression& Expr, const TKVTAO& Root,
                   const std::vector<std::int32_t>& PlannedLinks) {
  for (std::int32_t i = 0; i < Node.ChildrenCount(); ++i) {
    TKVTExprNode& child = *Node.Child(i);
    TKVTExprNodeField* f = child.AsFieldNode();
    if (f == nullptr) {
      rename_fields(child, Expr, Root, PlannedLinks);
      continue;
    }
    const ColumnName n = name_in(Root, PlannedLinks[static_cast<std::size_t>(f->FieldNo())]);
    auto renamed = std::make_unique<TKVTExprNodeField>(&Expr, nullptr, n.Field, n.Table);
    renamed->SetCaseInsensitive(f->CaseInsensitive());
    Node.ReplaceChild(i, std::move(renamed));
  }
}

}  // namespace

void TKVTAOTable::PushFilterIntoSubQuery(TKVTAO& Root, const std::vector<std::int32_t>& PlannedLinks,
                                         std::vector<bool>& Columns) {
  // Only where the operator's rows are the statement's own result: a
  // sub-query's, a correlated or an inner operator's filter stays with it.
  TKVTExpression* filter = FilterExpr();
  if (!plan_choices().DerivedFilterPushdown || filter == nullptr || filter->IsEmpty() ||
      !IsRootAO() || IsSubQueryAO() || HasExternalFieldNodesLinked() ||
      !ExternalFieldNodes().empty())
    return;
  // A filter moved below TOP would pick other rows; DISTINCT and grouping
  // never reach here (their columns are not narrowed).
  const TKVTQueryExprNode* node = FSubQueryStatement->RootNode();
  if (node == nullptr || node->NodeType != qetSelect || !node->SelectCommand) return;
  const TKVTSQLSelect& block = *node->SelectCommand;
  if (block.TopRowCount >= 0 || block.FirstRowNo >= 0 || block.Distinct) return;

  filter->MoveAndNodesToRoot();
  TKVTExprNode* top = filter->RootExprNode();
  const bool is_and = top->Operator() == doAND && top->ChildrenCount() > 0 &&
                      dynamic_cast<const TKVTExprNodeBoolean*>(top) != nullptr;
  // A part that is one column alone stays: the query's tree would read it
  // as a value, not as a condition.
  const auto pushable = [&](TKVTExprNode& part) {
    std::vector<bool> columns(Columns.size(), false);
    if (part.AsFieldNode() != nullptr || !FilterPartPushable(part, Root, PlannedLinks, columns))
      return false;
    for (std::size_t k = 0; k < columns.size(); ++k)
      if (columns[k]) Columns[k] = true;
    return true;
  };
  auto pushed = std::make_unique<TKVTExpression>(filter->Session(), filter->LocalParams(), nullptr,
                                                 filter->SQLCommand(), filter->StoredFunction());
  pushed->SetCaseInsensitive(filter->CaseInsensitive());
  if (!is_and) {
    if (!pushable(*top)) return;
    pushed->AddNode(filter->ReleaseRootExprNode());
  } else {
    std::vector<std::int32_t> moving;
    for (std::int32_t i = 0; i < top->ChildrenCount(); ++i)
      if (pushable(*top->Child(i))) moving.push_back(i);
    if (moving.empty()) return;
    std::vector<TKVTExprNode::NodePtr> parts;
    for (auto it = moving.rbegin(); it != moving.rend(); ++it) parts.push_back(top->TakeChild(*it));
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pushed->AddNode(std::move(*it));
    // What stays is one part, or the AND of those left.
    if (top->ChildrenCount() == 1) {
      TKVTExprNode::NodePtr only = top->TakeChild(0);
      filter->SetRootExprNode(std::move(only));
    } else if (top->ChildrenCount() == 0) {
      filter->SetRootExprNode(nullptr);
    }
  }
  if (filter->IsEmpty()) FreeFilter();
  // No part is a column alone, so every field node has a parent.
  rename_fields(*pushed->RootExprNode(), *pushed, Root, PlannedLinks);
  // Down the query's operators as its own WHERE goes; a part no operator
  // below takes stays on the query's root.
  pushed->ApplyFilterParts(&Root, false, false, true, true);
}

}  // namespace kvt::sql
