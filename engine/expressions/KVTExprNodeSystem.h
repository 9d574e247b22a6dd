#pragma once
// KVTExprNodeSystem: TKVTExprNodeSystem, LASTAUTOINC(table, column): the
// last value the engine generated for an autoincrement column, read anew
// at every evaluation (so it follows inserts made after the node was
// built). The table is opened read-only through an injected reader
// factory (autoinc_reader.h) when the node is built or assigned, and the
// column is checked then: a missing column fails the parse, not the run.
//
// Ownership: the node owns its reader; the factory is borrowed and must
// outlive the node and its copies.
// Thread safety: one thread at a time per tree.
#include <memory>
#include <string>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/autoinc_reader.h"

namespace kvt {

// Evaluated with an operator other than LASTAUTOINC ("Unknown operator:
// '%s'").
inline constexpr std::int32_t kErrSystemUnknownOperator = 30338;

class TKVTExprNodeSystem : public TKVTExprNode {
 public:
  // The base constructor forms: a node without a table (what
  // CreateEmptyCopy makes before Assign).
  using TKVTExprNode::TKVTExprNode;
  // Opens Table through Factory and looks ColumnName up: its declared type
  // becomes the node's type. Raises 30337 when the table has no such
  // column and what opening raises; no node is made then.
  TKVTExprNodeSystem(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                     TKVTAutoincReaderFactory& Factory, TKVTAutoincTable Table,
                     std::u16string ColumnName);
  ~TKVTExprNodeSystem() override;

  const char* className() const noexcept override { return "TKVTExprNodeSystem"; }

  // The column's last autoincrement value as a 64-bit integer. 30338 for
  // another operator; 12384 for a node without a table.
  TKVTVariant* GetDataValue() override;
  TKVTAdvancedFieldType GetDataType() override { return FFieldType; }
  std::int32_t GetDataSize() override { return 0; }
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  // The base copy, the names, then the table opened anew for this node.
  void Assign(const TKVTExprNode* Source) override;

  const TKVTAutoincTable& Table() const noexcept { return FTable; }
  const std::u16string& ColumnName() const noexcept { return FColumnName; }

 private:
  // Opens the table and takes the column's type (30337 when missing).
  void open();

  TKVTAutoincTable FTable;
  std::u16string FColumnName;
  TKVTAdvancedFieldType FFieldType = aftUnknown;
  TKVTAutoincReaderFactory* FFactory = nullptr;
  std::unique_ptr<TKVTAutoincReader> FReader;
};

}  // namespace kvt
