// The operator base's part in narrowing the columns of a sub-query in
// FROM: the names its result table will give the root's result columns,
// read before the tree runs; dropping the columns the outer query does not
// read; and the parameter nodes of a tree that has not run yet.
#include <algorithm>

#include "engine/expressions/KVTExpressions.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/sql_texts.h"
#include "platform/core/utf.h"

namespace kvt::sql {

std::vector<TKVTAO::PlannedColumn> TKVTAO::PlannedResultColumns() const {
  // The naming of CreateResultDataset: the display name (else the field
  // name); a name taken before becomes "<alias or table>_<name>", then
  // "_1", "_2", ... until it is free.
  std::vector<PlannedColumn> out;
  const auto taken = [&](std::u16string_view n) {
    return std::any_of(out.begin(), out.end(), [&](const PlannedColumn& c) {
      return sql_texts::same_name(c.Name, n);
    });
  };
  const std::size_t visible = std::min(FResultFieldsOrder.size(),
                                       static_cast<std::size_t>(std::max(FResultFieldCount, 0)));
  for (std::size_t i = 0; i < visible; ++i) {
    const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[i])];
    std::u16string name = l.DisplayName.empty() ? l.FieldName : l.DisplayName;
    if (taken(name)) {
      const std::u16string prefix = (l.TableAlias.empty() ? l.TableName : l.TableAlias) + u"_" + name;
      std::u16string candidate = prefix;
      for (std::int32_t k = 1; taken(candidate); ++k)
        candidate = prefix + u"_" + utf8_to_utf16(std::to_string(k));
      name = candidate;
    }
    PlannedColumn c;
    c.Name = std::move(name);
    c.Type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(l.FieldType));
    c.Size = l.FieldSize;
    out.push_back(std::move(c));
  }
  return out;
}

void TKVTAO::KeepResultColumns(const std::vector<bool>& Keep) {
  const std::vector<PlannedColumn> planned = PlannedResultColumns();
  const std::size_t visible = planned.size();
  std::vector<bool> keep(visible, false);
  bool any = false;
  for (std::size_t i = 0; i < visible; ++i) {
    const std::int32_t link = FResultFieldsOrder[i];
    keep[i] = (i < Keep.size() && Keep[i]) || std::find(FResultIndexFieldNumbers.begin(), FResultIndexFieldNumbers.end(), link) !=
                                                   FResultIndexFieldNumbers.end();
    any = any || keep[i];
  }
  if (!any && visible > 0) keep[0] = true;
  std::vector<std::int32_t> order;
  for (std::size_t i = 0; i < FResultFieldsOrder.size(); ++i) {
    const std::int32_t link = FResultFieldsOrder[i];
    if (i < visible) {
      if (!keep[i]) continue;
      // Pinned, so that dropping a column renames none of the others.
      FFieldLinks[static_cast<std::size_t>(link)].DisplayName = planned[i].Name;
    }
    order.push_back(link);
  }
  std::int32_t dropped = 0;
  for (std::size_t i = 0; i < visible; ++i)
    if (!keep[i]) ++dropped;
  FResultFieldsOrder = std::move(order);
  FResultFieldCount -= dropped;
}

void TKVTAO::CollectParamNodes(std::vector<TKVTExprNode*>& Out) {
  std::vector<std::pair<TKVTExpression*, TKVTAO*>> own;
  ExpressionsOf(own, true);
  for (const TKVTFieldLink& l : FFieldLinks)
    if (l.Expr != nullptr) own.emplace_back(l.Expr, this);
  std::vector<TKVTExprNode*> nodes;
  for (const auto& e : own) e.first->ExtractAllParameterNodes(nodes);
  nodes.insert(nodes.end(), FParamNodes.begin(), FParamNodes.end());
  for (TKVTExprNode* n : nodes)
    if (std::find(Out.begin(), Out.end(), n) == Out.end()) Out.push_back(n);
  if (FLeftAO) FLeftAO->CollectParamNodes(Out);
  if (FRightAO) FRightAO->CollectParamNodes(Out);
}

}  // namespace kvt::sql
