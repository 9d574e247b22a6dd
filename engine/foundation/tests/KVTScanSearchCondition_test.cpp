#include "engine/foundation/KVTScanSearchCondition.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace {

// A stand-in for a parsed filter: each extraction appends one key condition
// on index 7 and records it; given-back nodes are collected.
class FakeExpression : public IndexScanExpression {
 public:
  void ExtractIndexScanConditions(const TKVTIndexDefs&, TKVTScanSearchConditionArray& Conditions,
                                  TKVTExtractedConditionsInfo& Info) override {
    TKVTExtractedConditionInfo entry;
    entry.KeyRecordBuffer = make_engine_buffer(16);
    TKVTScanSearchCondition condition;
    condition.Condition = scGreaterEqual;
    condition.KeyRecordBuffer = entry.KeyRecordBuffer.get();
    condition.KeyFieldCount = 1;
    condition.IndexID = 7;
    Conditions.AddCondition(condition);
    entry.Node = reinterpret_cast<TKVTExpressionNode*>(&node_);
    entry.Expression = this;
    Info.push_back(std::move(entry));
  }
  void AddNode(TKVTExpressionNode* Node) override { returned.push_back(Node); }

  std::vector<TKVTExpressionNode*> returned;

 private:
  int node_ = 0;
};

// The fake never reads the index definitions; any object stands in.
const TKVTIndexDefs& index_defs() {
  static const int stand_in = 0;
  return reinterpret_cast<const TKVTIndexDefs&>(stand_in);
}

TEST(TKVTScanSearchConditionArray, AddDeleteAndErrors) {
  TKVTScanSearchConditionArray a;
  FakeExpression e;
  a.AddExpression(&e);
  EXPECT_EQ(a.Item(0).Condition, scNone);
  EXPECT_EQ(a.Item(0).IndexID, -1);
  EXPECT_EQ(a.Item(0).Expression, &e);

  TKVTScanSearchCondition c;
  c.Condition = scEqual;
  c.IndexID = 3;
  c.KeyFieldCount = 2;
  a.AddCondition(c);
  c.IndexID = 99;  // the array holds its own copy
  EXPECT_EQ(a.Item(1).IndexID, 3);
  EXPECT_EQ(a.Item(1).KeyFieldCount, 2);

  TKVTScanSearchCondition neither;
  EXPECT_KVT_ERROR(a.AddCondition(neither), 10388);
  EXPECT_KVT_ERROR(a.Delete(2), 10413);
  EXPECT_KVT_ERROR(a.Delete(-1), 10413);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(a.Item(0).IndexID, 3);
}

TEST(TKVTScanSearchConditionArray, ExtractAndReturnConditions) {
  TKVTScanSearchConditionArray a;
  FakeExpression e1, e2;
  a.AddExpression(&e1);
  a.AddExpression(&e2);
  TKVTExtractedConditionsInfo info;
  a.ExtractConditionsFromExpressions(index_defs(), info);
  EXPECT_EQ(a.Count(), 4);  // the appended ones are not asked again
  EXPECT_EQ(a.Item(2).IndexID, 7);
  ASSERT_EQ(info.size(), 2u);

  TKVTScanSearchConditionArray::ReturnConditionsToExpressions(info);
  EXPECT_TRUE(info.empty());
  EXPECT_EQ(e1.returned.size(), 1u);
  EXPECT_EQ(e2.returned.size(), 1u);
}

TEST(TKVTScanSearchConditionArray, ReturnChecksEachRecord) {
  struct Case {
    const char* what;
    int missing;  // 0 expression, 1 node, 2 key buffer
    std::int32_t code;
  };
  for (const Case& c :
       {Case{"expression", 0, 20060}, Case{"node", 1, 20061}, Case{"key buffer", 2, 20062}}) {
    SCOPED_TRACE(c.what);
    FakeExpression e;
    TKVTScanSearchConditionArray a;
    TKVTExtractedConditionsInfo info;
    a.AddExpression(&e);
    a.AddExpression(&e);
    a.ExtractConditionsFromExpressions(index_defs(), info);
    TKVTExtractedConditionInfo& bad = info[1];
    if (c.missing == 0) bad.Expression = nullptr;
    if (c.missing == 1) bad.Node = nullptr;
    if (c.missing == 2) bad.KeyRecordBuffer.reset();
    EXPECT_KVT_ERROR(TKVTScanSearchConditionArray::ReturnConditionsToExpressions(info), c.code);
    EXPECT_EQ(e.returned.size(), 1u);  // the first went back
    EXPECT_EQ(info.size(), 1u);        // the bad one stays
  }
}

}  // namespace
}  // namespace kvt
