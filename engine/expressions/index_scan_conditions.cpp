#include "engine/expressions/index_scan_conditions.h"

#include "engine/expressions/KVTExpressions.h"

namespace kvt {

void ExtractConditionsFromExpressions(TKVTScanSearchConditionArray& Conditions,
                                      const TKVTIndexDefs& IndexDefs,
                                      TKVTExtractedConditionsInfo& Info) {
  // The extraction appends to the array: only the conditions present now
  // are asked (the condition objects themselves never move).
  const std::int32_t count = Conditions.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    TKVTExpression* expression = Conditions.Item(i).Expression;
    if (expression != nullptr) expression->ExtractIndexScanConditions(IndexDefs, Conditions, Info);
  }
}

void ReturnConditionsToExpressions(TKVTExtractedConditionsInfo& Info) {
  // Each record leaves Info as it is given back, so that an error part way
  // leaves only what was not given back yet.
  while (!Info.empty()) {
    TKVTExtractedConditionInfo entry = std::move(Info.front());
    Info.erase(Info.begin());
    if (entry.Taken && entry.Expression != nullptr) {
      entry.Expression->AddNode(std::move(entry.Taken));
    }
  }
}

}  // namespace kvt
