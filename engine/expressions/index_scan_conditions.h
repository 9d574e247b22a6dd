#pragma once
// index_scan_conditions: the hand-over of comparisons between the
// expressions of a record search and its scan-condition array. Before a
// search the comparisons on indexed fields are taken out of every
// expression condition and become index-scan conditions
// (ExtractConditionsFromExpressions); after it, also when it failed, they
// go back into their expressions (ReturnConditionsToExpressions).
//
// Ownership: an extraction record owns its key buffer, and the comparison
// node from the moment it leaves its tree until it is given back; a record
// dropped without being given back frees both. The array's index
// conditions borrow the records' key buffers, so the records must outlive
// the array's use.
// Thread safety: one thread at a time per expression and array.
#include <memory>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTScanSearchCondition.h"

namespace kvt {

class TKVTExpression;
class TKVTIndexDefs;

// One extraction: the key buffer the index condition compares with, the
// comparison taken out of Expression (Node while it is still in the tree,
// Taken once it is out), and that expression. A record without a node only
// holds a key buffer (the bound that keeps NULL keys out of a range scan).
struct TKVTExtractedConditionInfo {
  EngineBuffer KeyRecordBuffer;
  TKVTExprNode* Node = nullptr;
  TKVTExprNode::NodePtr Taken;
  TKVTExpression* Expression = nullptr;  // borrowed
};
using TKVTExtractedConditionsInfo = std::vector<TKVTExtractedConditionInfo>;

// Asks the expression of every expression condition present when the call
// starts to turn its comparisons on indexed fields into index conditions
// appended to Conditions, recording each in Info.
void ExtractConditionsFromExpressions(TKVTScanSearchConditionArray& Conditions,
                                      const TKVTIndexDefs& IndexDefs,
                                      TKVTExtractedConditionsInfo& Info);
// Gives every extracted comparison back to its expression, in order, and
// frees the key buffers; Info is empty afterwards. The array's index
// conditions made from Info must not be used any more.
void ReturnConditionsToExpressions(TKVTExtractedConditionsInfo& Info);

}  // namespace kvt
