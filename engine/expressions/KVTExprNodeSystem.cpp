/*
 * Evaluates LASTAUTOINC. The constructor and Assign open a reader for the table through the
 * borrowed factory and record the column's type, and each GetDataValue asks that reader for the
 * column's latest value as a 64-bit integer.
 */
#include "engine/expressions/KVTExprNodeSystem.h"

#include "engine/foundation/KVTExcept.h"

namespace kvt {

TKVTExprNodeSystem::TKVTExprNodeSystem(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                                       TKVTAutoincReaderFactory& Factory, TKVTAutoincTable Table,
                                       std::u16string ColumnName)
    : TKVTExprNode(aParentExpr, Op, true, false),
      FTable(std::move(Table)),
      FColumnName(std::move(ColumnName)),
      FFactory(&Factory) {
  // Opening here makes a missing column fail when the node is built; if this throws, no node
  // exists.
  open();
}

TKVTExprNodeSystem::~TKVTExprNodeSystem() = default;

void TKVTExprNodeSystem::open() {
  // Reset first, so a failing open, also one reached from Assign, leaves a node with no reader and
  // an unknown type rather than the previous table's.
  FReader.reset();
  FFieldType = aftUnknown;
  // A node from the base constructor has no factory and stays without a reader; evaluating it
  // raises.
  if (FFactory == nullptr) return;
  std::unique_ptr<TKVTAutoincReader> reader = FFactory->Open(FTable);
  if (!reader) RaiseNilPointer(kErrBooleanValueNil);
  const TKVTAdvancedFieldType type = reader->ColumnType(FColumnName);
  if (type == aftUnknown) {
    RaiseKVTError(kErrAutoincFieldNotFound, u"Field '%s' not found", {FColumnName});
  }
  FReader = std::move(reader);
  FFieldType = type;
}

TKVTVariant* TKVTExprNodeSystem::GetDataValue() {
  if (FOperator != doLASTAUTOINC) {
    RaiseKVTError(kErrSystemUnknownOperator, u"Unknown operator: '%s'",
                  {GetOperatorName(FOperator)});
  }
  if (!FReader) RaiseNilPointer(kErrBooleanValueNil);
  Value.Clear(bftSignedInt64);
  Value.SetAsInt64(FReader->LastAutoincValue(FColumnName));
  MarkEvaluated();
  return &Value;
}

TKVTExprNode::NodePtr TKVTExprNodeSystem::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeSystem>(aParentExpr, true, false);
}

void TKVTExprNodeSystem::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  // Self-assignment keeps the open reader instead of reopening the table.
  if (Source == this) return;
  const auto* s = static_cast<const TKVTExprNodeSystem*>(Source);
  FTable = s->FTable;
  FColumnName = s->FColumnName;
  FFactory = s->FFactory;
  open();
}

}  // namespace kvt
