#include "engine/foundation/KVTScanSearchCondition.h"

#include <gtest/gtest.h>

#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTScanSearchCondition_test {
namespace {

// The array only keeps the pointer of an expression condition: any
// address stands in for a parsed expression.
TKVTExpression* fake_expression() {
  static int stand_in = 0;
  return reinterpret_cast<TKVTExpression*>(&stand_in);
}

TEST(TKVTScanSearchConditionArray, AddDeleteAndErrors) {
  TKVTScanSearchConditionArray a;
  TKVTExpression* e = fake_expression();
  a.AddExpression(e);
  EXPECT_EQ(a.Item(0).Condition, scNone);
  EXPECT_EQ(a.Item(0).IndexID, -1);
  EXPECT_EQ(a.Item(0).Expression, e);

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

}  // namespace
}  // namespace KVTScanSearchCondition_test
}  // namespace kvt
