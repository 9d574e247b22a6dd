#pragma once
// KVTScanSearchCondition: the index-scan conditions that the query layer
// builds from filter expressions, and the hand-over of comparisons between
// a parsed expression and the condition array.
//
// A condition either still wraps an expression (not yet turned into index
// conditions) or names an index with a key: the comparison (=, <, >, <=,
// >=), a key record buffer and how many leading index columns it uses.
// The expressions layer implements IndexScanExpression: it takes the
// comparisons on indexed fields out of its filter, appends them here as
// conditions and records each extraction (key buffer, node, expression) so
// that it can be given back later.
//
// Ownership: the array owns its condition objects. A condition borrows its
// key buffer and expression. An extraction record owns its key buffer (an
// engine block); its node passes to the expression when it is given back,
// so records must be given back (ReturnConditionsToExpressions) before
// they are dropped.
// Thread safety: one owner; the owner's lock covers every use.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/KVTMemory.h"

namespace kvt {

// Native error codes raised by TKVTScanSearchConditionArray.
inline constexpr std::int32_t kErrScanConditionItemNo = 10413;
inline constexpr std::int32_t kErrScanConditionNilItem = 10414;
inline constexpr std::int32_t kErrInvalidScanCondition = 10388;
inline constexpr std::int32_t kErrScanConditionNilExpression = 20060;
inline constexpr std::int32_t kErrScanConditionNilNode = 20061;
inline constexpr std::int32_t kErrScanConditionNilKeyBuffer = 20062;

class TKVTIndexDefs;       // the table's index definitions (schema layer)
class TKVTExpressionNode;  // a node of a parsed expression (expressions layer)
class TKVTScanSearchConditionArray;
class IndexScanExpression;

enum TKVTSearchCondition : std::uint8_t {
  scNone,
  scEqual,
  scLower,
  scGreater,
  scLowerEqual,
  scGreaterEqual
};

// One comparison taken out of an expression: the key record buffer it
// compares with (engine memory), the extracted node and the expression it
// came from.
struct TKVTExtractedConditionInfo {
  EngineBuffer KeyRecordBuffer;
  TKVTExpressionNode* Node = nullptr;         // until given back to Expression
  IndexScanExpression* Expression = nullptr;  // borrowed
};
using TKVTExtractedConditionsInfo = std::vector<TKVTExtractedConditionInfo>;

// What the condition array needs of a parsed expression.
class IndexScanExpression {
 public:
  virtual ~IndexScanExpression() = default;
  // Turns comparisons on indexed fields into conditions appended to
  // Conditions and records each extraction in Info.
  virtual void ExtractIndexScanConditions(const TKVTIndexDefs& IndexDefs,
                                          TKVTScanSearchConditionArray& Conditions,
                                          TKVTExtractedConditionsInfo& Info) = 0;
  // ANDs Node into the expression's root condition; the expression takes
  // ownership of Node.
  virtual void AddNode(TKVTExpressionNode* Node) = 0;
};

struct TKVTScanSearchCondition {
  TKVTSearchCondition Condition = scNone;
  void* KeyRecordBuffer = nullptr;            // the key values (borrowed)
  std::int32_t KeyFieldCount = 0;             // leading index columns the key uses
  std::int32_t IndexID = -1;                  // ObjectID of the index definition; -1: none
  IndexScanExpression* Expression = nullptr;  // not yet turned into conditions (borrowed)

  // Copies all five fields.
  void Assign(const TKVTScanSearchCondition& Source) noexcept { *this = Source; }
};

class TKVTScanSearchConditionArray {
 public:
  TKVTScanSearchConditionArray() = default;
  TKVTScanSearchConditionArray(const TKVTScanSearchConditionArray&) = delete;
  TKVTScanSearchConditionArray& operator=(const TKVTScanSearchConditionArray&) = delete;

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // The condition at ItemNo. Throws EKVTException 10413 outside
  // 0 .. Count - 1.
  TKVTScanSearchCondition& Item(std::int32_t ItemNo);
  const TKVTScanSearchCondition& Item(std::int32_t ItemNo) const;

  // Appends a condition wrapping Expression (scNone, no key, KeyFieldCount
  // 0, IndexID -1).
  void AddExpression(IndexScanExpression* Expression);
  // Appends a copy of ScanSearchCondition. Throws 10388 when it has neither
  // an expression nor an index.
  void AddCondition(const TKVTScanSearchCondition& ScanSearchCondition);
  // Frees the condition at ItemNo and closes the gap. Throws 10413 outside
  // 0 .. Count - 1.
  void Delete(std::int32_t ItemNo);

  // Asks every condition's expression (those present when the call starts)
  // to extract its index conditions into this array, recording each
  // extraction in Info.
  void ExtractConditionsFromExpressions(const TKVTIndexDefs& IndexDefs,
                                        TKVTExtractedConditionsInfo& Info);
  // Gives every extracted node back to its expression, in order, and frees
  // the key buffers and the records. Throws 20060, 20061 or 20062 when a
  // record lacks its expression, node or key buffer; the records already
  // given back are gone, that one and the rest stay in Info.
  static void ReturnConditionsToExpressions(TKVTExtractedConditionsInfo& Info);

 private:
  std::vector<std::unique_ptr<TKVTScanSearchCondition>> FItems;
};

}  // namespace kvt
