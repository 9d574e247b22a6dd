// The BETWEEN node's index scan: "field BETWEEN a AND b" with constant
// bounds becomes the range ">= a" and "<= b" on an index whose first
// column is the field, so a search reads only the records in the range
// instead of testing every record. The bounds are made with the
// comparison node's rules (same field kind, same case rule, values that
// read back equal in the field's type).
#include <utility>

#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt {

namespace {

// The tested field and the two bounds of a BETWEEN that an index may
// serve; false when the node is no such BETWEEN.
bool between_parts(TKVTExprNode& Node, TKVTExprNodeField*& Field, TKVTExprNode*& Low,
                   TKVTExprNode*& High) {
  if (Node.Operator() != doBETWEEN || Node.ChildrenCount() != 3) return false;
  Field = dynamic_cast<TKVTExprNodeField*>(Node.Child(0));
  Low = Node.Child(1);
  High = Node.Child(2);
  return Field != nullptr && TKVTExprNodeComparison::IsIndexValueNode(Low) &&
         TKVTExprNodeComparison::IsIndexValueNode(High);
}

}  // namespace

bool TKVTExprNodeBoolean::CanUseIndex(const TKVTIndexDef& IndexDef) {
  TKVTExprNodeField* field = nullptr;
  TKVTExprNode* low = nullptr;
  TKVTExprNode* high = nullptr;
  if (FPartialKey || !between_parts(*this, field, low, high)) return false;
  return TKVTExprNodeComparison::IndexServes(*field, *low, FCaseInsensitive, IndexDef) &&
         TKVTExprNodeComparison::IndexServes(*field, *high, FCaseInsensitive, IndexDef);
}

bool TKVTExprNodeBoolean::AddAsIndexScanCondition(TKVTScanSearchConditionArray& ScanConditions,
                                                  const TKVTIndexDef& IndexDef,
                                                  TKVTExtractedConditionsInfo& Info,
                                                  TKVTExpression* Expression) {
  TKVTExprNodeField* field = nullptr;
  TKVTExprNode* low = nullptr;
  TKVTExprNode* high = nullptr;
  if (!between_parts(*this, field, low, high)) RaisePointerIsNil(kErrIndexScanOperandMissing);
  // Both keys first: a bound that does not read back leaves the node a
  // filter, with nothing appended.
  EngineBuffer low_key = TKVTExprNodeComparison::IndexKey(*field, *low, FCaseInsensitive);
  if (!low_key) return false;
  EngineBuffer high_key = TKVTExprNodeComparison::IndexKey(*field, *high, FCaseInsensitive);
  if (!high_key) return false;
  TKVTExprNodeComparison::AddIndexBound(ScanConditions, Info, std::move(low_key), doGE, IndexDef,
                                        Expression, this);
  TKVTExprNodeComparison::AddIndexBound(ScanConditions, Info, std::move(high_key), doLE,
                                        IndexDef, Expression, nullptr);
  // BETWEEN never holds for NULL, which the index keeps at one end.
  TKVTExprNodeComparison::AddNullBound(ScanConditions, Info, *field, IndexDef, Expression);
  return true;
}

}  // namespace kvt
