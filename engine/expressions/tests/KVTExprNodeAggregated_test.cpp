// The aggregate node driven as the grouping operator drives it: Init, then
// Accumulate per row (record buffers of the fixture's table, or a stub
// whose value the test sets per row), then GetDataValue.
#include <cmath>
#include <string>
#include <vector>

#include "engine/expressions/KVTExprNodeAggregated.h"
#include "engine/expressions/KVTExprNodeConditional.h"
#include "engine/expressions/tests/value_node_test_util.h"

namespace kvt::test {
namespace KVTExprNodeAggregated_test {
namespace {

using Row = std::byte*;

// Builds aggregate nodes over the fixture's fields and turns lists of values into row buffers
// through the fixture's row(), one buffer per value.
class Aggregates : public TableFixture {
 protected:
  // Arguments follow the constructor's order: the operator, the DISTINCT flag, the operand, the
  // descending flag and then the separator; the first constructor argument is always passed as
  // null.
  NodePtr agg(TKVTDataOperator op, NodePtr x, bool distinct = false, bool desc = false,
              NodePtr separator = nullptr) {
    return std::make_unique<TKVTExprNodeAggregated>(nullptr, op, distinct, std::move(x), desc,
                                                    std::move(separator));
  }
  // One group over the rows; the result as text ("N" for NULL).
  static std::string group(TKVTExprNode& node, const std::vector<Row>& rows) {
    // Init starts a group and drops any earlier group's state, which is what lets one node run
    // many groups in the tests further down.
    node.Init();
    for (Row r : rows) {
      // Each buffer is handed over before Accumulate so that field operands read that row; the 1
      // is the number of rows the call stands for, which COUNT(*) adds.
      node.AssignCursorBuffer(r);
      node.Accumulate(1);
    }
    return show(node.GetDataValue());
  }
  // A nullopt gives a row whose first column is NULL; COUNT skips such a row, but COUNT(*) still
  // counts it.
  std::vector<Row> ints(std::initializer_list<std::optional<std::int32_t>> values) {
    std::vector<Row> out;
    for (const auto& v : values) out.push_back(row(v));
    return out;
  }
  std::vector<Row> texts(std::initializer_list<const char*> values) {
    std::vector<Row> out;
    // The first column is fixed at 1, so only the text varies; a null pointer gives a NULL text,
    // which GROUP_CONCAT, MIN and MAX skip.
    for (const char* v : values) out.push_back(row(1, v ? std::optional<std::string>(v) : std::nullopt));
    return out;
  }
  std::vector<Row> doubles(std::initializer_list<std::optional<double>> values) {
    std::vector<Row> out;
    // Only the fourth argument varies; the cases read it through field E, and rows built by ints
    // leave it NULL.
    for (const auto& v : values) out.push_back(row(1, std::nullopt, std::nullopt, v));
    return out;
  }
};

// A stub whose value the test sets before each row.
struct Feed {
  // Owns the stub only until it is moved into an aggregate; node keeps the raw pointer, so the
  // test can still set the value after the move.
  std::unique_ptr<StubNode> owned;
  StubNode* node;
  // The type given here is the operand type the aggregate sees, and that type decides result types
  // such as aftString for MAX.
  explicit Feed(TKVTAdvancedFieldType t = aftUnknown) : owned(std::make_unique<StubNode>(nullptr, true, false)) {
    owned->null_when_child_null = false;
    owned->type = t;
    node = owned.get();
  }
  TKVTVariant& value() { return node->value(); }
};

TEST_F(Aggregates, GroupsGiveTheirResults) {
  // Each case owns its node, so the loop below has to take the cases by non-const reference:
  // NodePtr cannot be copied, and group needs a mutable node.
  struct Case {
    const char* what;
    NodePtr node;
    std::vector<Row> rows;
    const char* result;
  } cases[] = {
      {"COUNT skips NULL rows", agg(doCOUNT, field(u"A")), ints({1, std::nullopt, 2}), "2"},
      {"COUNT(*) counts them", std::make_unique<TKVTExprNodeAggregated>(nullptr, doCOUNTALL),
       ints({1, std::nullopt, 2}), "3"},
      {"SUM of NULLs is 0", agg(doSUM, field(u"A")), ints({std::nullopt, std::nullopt}), "0"},
      {"SUM of no rows is NULL", agg(doSUM, field(u"A")), {}, "N"},
      {"AVG of no rows", agg(doAVG, field(u"A")), {}, "N"},
      {"AVG of NULLs", agg(doAVG, field(u"A")), ints({std::nullopt}), "N"},
      {"AVG of integers keeps the integer quotient", agg(doAVG, field(u"A")), ints({1, 2}), "1"},
      {"AVG of -1 and -2 truncates toward zero", agg(doAVG, field(u"A")), ints({-1, -2}), "-1"},
      {"AVG of doubles", agg(doAVG, field(u"E")), doubles({1.0, 2.0}), "1.5"},
      {"SUM(DISTINCT)", agg(doSUM, field(u"A"), true), ints({1, 1, 2}), "3"},
      {"AVG(DISTINCT)", agg(doAVG, field(u"A"), true), ints({1, 1, 4}), "2"},
      {"COUNT(DISTINCT)", agg(doCOUNT, field(u"A"), true), ints({1, 1, std::nullopt, 2}), "2"},
      // The DISTINCT store tells case apart whatever the node's flag.
      {"COUNT(DISTINCT) of 'a', 'A'", agg(doCOUNT, field(u"B"), true), texts({"a", "A", "a"}), "2"},
      {"GROUP_CONCAT sorts", agg(doGROUP_CONCAT, field(u"B")), texts({"b", "a", "b"}), "a,b,b"},
      {"GROUP_CONCAT(DISTINCT)", agg(doGROUP_CONCAT, field(u"B"), true), texts({"b", "a", "b"}), "a,b"},
      {"GROUP_CONCAT(DESC)", agg(doGROUP_CONCAT, field(u"B"), false, true), texts({"b", "a", "b"}), "b,b,a"},
      {"GROUP_CONCAT with a separator", agg(doGROUP_CONCAT, field(u"B"), false, false, lit_str(";")),
       texts({"b", "a", nullptr, "b"}), "a;b;b"},
      {"GROUP_CONCAT of numbers", agg(doGROUP_CONCAT, field(u"A")), ints({10, 9, 100}), "9,10,100"},
      {"GROUP_CONCAT of no values", agg(doGROUP_CONCAT, field(u"B")), texts({nullptr}), "N"},
      {"MIN keeps the first of equal minima", agg(doMIN, field(u"B")), texts({"b", "A", "a"}), "A"},
      {"MAX", agg(doMAX, field(u"B")), texts({"b", "A", nullptr, "a"}), "b"},
      {"MIN of NULLs", agg(doMIN, field(u"A")), ints({std::nullopt}), "N"},
      {"STDDEV of one value", agg(doSTDDEV, field(u"A")), ints({5}), "0"},
      {"STDDEV of none", agg(doSTDDEV, field(u"A")), ints({std::nullopt}), "N"},
      // A NULL below the operand drops the row; COALESCE answers for itself.
      {"SUM(A + E) with E NULL", agg(doSUM, arith(doADD, nodes(field(u"A"), field(u"E")))),
       ints({1, 2}), "0"},
      {"SUM(COALESCE(E, 0) + A)",
       agg(doSUM, arith(doADD, nodes(std::make_unique<TKVTExprNodeCoalesceFunction>(
                                          nullptr, nodes(field(u"E"), lit_int(0))),
                                      field(u"A")))),
       ints({1, 2}), "3"},
      // Integer sums run in 64 bits whatever the column's width.
      {"SUM of INTEGER past 2^31", agg(doSUM, field(u"A")), ints({2147483647, 2147483647, 2}),
       "4294967296"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(group(*c.node, c.rows), c.result);
  }
}

TEST_F(Aggregates, DeclareTheirResultTypes) {
  // Each case gives the expected type and size; MIN, MAX and GROUP_CONCAT report 1024 here, even
  // over a VARCHAR(10) column or a text with no size.
  TypeCase cases[] = {
      {"SUM of INTEGER", agg(doSUM, field(u"A")), aftLargeint, 0},
      {"SUM of DOUBLE", agg(doSUM, field(u"E")), aftDouble, 0},
      {"AVG", agg(doAVG, field(u"A")), aftDouble, 0},
      {"STDDEV", agg(doSTDDEV, field(u"A")), aftDouble, 0},
      {"COUNT", agg(doCOUNT, field(u"B")), aftInteger, 0},
      {"MIN of VARCHAR(10)", agg(doMIN, field(u"B")), aftString, 1024},
      {"MAX of a text of no size", agg(doMAX, Feed(aftString).owned), aftString, 1024},
      {"GROUP_CONCAT of a wide text", agg(doGROUP_CONCAT, field(u"C")), aftWideString, 1024},
      {"GROUP_CONCAT of numbers", agg(doGROUP_CONCAT, field(u"A")), aftWideChar, 1024},
  };
  run_type_cases(cases);
  // MIN and MAX take a child's size when it is larger.
  Feed wide(aftString);
  // 2000 is above the 1024 default, so MAX reports the child's size instead.
  wide.node->size = 2000;
  NodePtr max = agg(doMAX, std::move(wide.owned));
  EXPECT_EQ(max->GetDataSize(), 2000);
}

TEST_F(Aggregates, StddevAndFloatingSums) {
  NodePtr sd = agg(doSTDDEV, field(u"A"));
  // Mean 5, and the squared deviations 9, 1, 1, 1, 0, 0, 4 and 16 sum to 32; 32 / (8 − 1) gives
  // sqrt(4.571…) = 2.1381, a divisor of n − 1.
  group(*sd, ints({2, 4, 4, 4, 5, 5, 7, 9}));
  EXPECT_DOUBLE_EQ(sd->GetDataValue()->AsDouble(), 2.138089935299395);
  NodePtr sd_desc = agg(doSTDDEV, field(u"A"), true, true);
  // The distinct values 2, 4, 5, 7 and 9 have mean 5.4 and squared deviations summing to 29.2,
  // divided by 4; the descending flag leaves the result unchanged.
  group(*sd_desc, ints({2, 4, 4, 4, 5, 5, 7, 9}));
  EXPECT_DOUBLE_EQ(sd_desc->GetDataValue()->AsDouble(), std::sqrt(29.2 / 4));  // of 2, 4, 5, 7, 9

  // A million 0.1s: Double and Single columns sum in Double; the Single
  // sum is not the single-precision 100958.34.
  for (const TKVTBaseFieldType t : {bftDouble, bftSingle}) {
    SCOPED_TRACE(static_cast<int>(t));
    Feed feed(t == bftDouble ? aftDouble : aftSingle);
    StubNode* stub = feed.node;
    NodePtr sum = agg(doSUM, std::move(feed.owned));
    sum->Init();
    // Clear(t) sets the variant's base type before the value is set once; every Accumulate then
    // rereads that same value, with no cursor buffer involved.
    stub->value().Clear(t);
    if (t == bftDouble) {
      stub->value().SetAsDouble(0.1);
    } else {
      stub->value().SetAsSingle(0.1f);
    }
    for (int i = 0; i < 1000000; ++i) sum->Accumulate(1);
    const TKVTVariant* v = sum->GetDataValue();
    // The result keeps the operand's base type even though the sum runs in Double; a tolerance of
    // 2 still rules out the single-precision total, which is about 958 too high.
    EXPECT_EQ(v->DataType(), t);
    EXPECT_NEAR(v->AsDouble(), 100000.0, t == bftDouble ? 1e-5 : 2.0);
  }
}

TEST_F(Aggregates, KeepWholeValues) {
  // Two values with a common 1,024-character prefix are two values, and
  // GROUP_CONCAT shows them whole.
  const std::string prefix(1024, 'p');
  Feed feed(aftString);
  StubNode* stub = feed.node;
  // The count gets its own stub operand, fed each row with a copy of the concat stub's value.
  NodePtr count = agg(doCOUNT, Feed(aftString).owned, true);
  NodePtr concat = agg(doGROUP_CONCAT, std::move(feed.owned), true);
  count->Init();
  concat->Init();
  // The operand is reached through Child(0), because ownership has already moved into the count
  // node.
  TKVTExprNode* count_operand = count->Child(0);
  for (const char* tail : {"x", "y", "x"}) {
    stub->value().Clear(bftVarchar);
    stub->value().SetAsString(prefix + tail);
    static_cast<StubNode*>(count_operand)->value().Assign(&stub->value(), true, true);
    count->Accumulate(1);
    concat->Accumulate(1);
  }
  // x, y, x gives two distinct values; the texts differ only after their first 1024 characters.
  EXPECT_EQ(show(count->GetDataValue()), "2");
  EXPECT_EQ(show(concat->GetDataValue()), prefix + "x," + prefix + "y");
}

TEST_F(Aggregates, CountAllTakesARowCountAndErrorsAreNamed) {
  TKVTExprNodeAggregated count_all(nullptr, doCOUNTALL);
  count_all.Init();
  // The argument is the number of rows the call stands for: 5 + 1 = 6.
  count_all.Accumulate(5);
  count_all.Accumulate(1);
  EXPECT_EQ(show(count_all.GetDataValue()), "6");
  EXPECT_TRUE(count_all.IsCountAll());
  EXPECT_TRUE(count_all.IsAggregated());
  // Any other aggregate would take the row's value once for all the rows a
  // count stands for: the shortcut is refused.
  NodePtr avg_of_count = agg(doAVG, field(u"A"));
  avg_of_count->Init();
  EXPECT_FALSE(avg_of_count->IsCountAll());
  // Debug builds must abort with a message containing "row-count shortcut"; in other builds the
  // call only runs.
  EXPECT_DEBUG_DEATH(avg_of_count->Accumulate(5), "row-count shortcut");

  NodePtr sum = agg(doSUM, field(u"B"));
  sum->Init();
  // A text operand: SUM and AVG raise their own codes at Accumulate, not at Init.
  sum->AssignCursorBuffer(row(1, "x"));
  EXPECT_KVT_ERROR(sum->Accumulate(1), kErrSumNotNumeric);
  NodePtr avg = agg(doAVG, field(u"B"));
  avg->Init();
  avg->AssignCursorBuffer(row(1, "x"));
  EXPECT_KVT_ERROR(avg->Accumulate(1), kErrAvgNotNumeric);
  TKVTExprNodeAggregated concat(nullptr, doGROUP_CONCAT);
  // GROUP_CONCAT with no operand fails as early as Init.
  EXPECT_KVT_ERROR(concat.Init(), kErrAggregateNoChildren);
  // doADD is not an aggregate; construction and Init pass, and the error comes at the first
  // Accumulate.
  NodePtr odd = agg(doADD, field(u"A"));
  odd->Init();
  odd->AssignCursorBuffer(row(1));
  EXPECT_KVT_ERROR(odd->Accumulate(1), kErrAggregateUnknownOperator);
}

TEST_F(Aggregates, CopiesStartTheirOwnGroups) {
  NodePtr original = agg(doGROUP_CONCAT, field(u"B"), true, true, lit_str("|"));
  // The original's group ends as b|a: distinct values, descending order, "|" separator.
  group(*original, texts({"a", "b"}));
  // The copy keeps the operator, the flags and the separator, yet starts empty: c, d, c gives d|c,
  // and the original still answers b|a.
  NodePtr copy = original->MakeCopy(nullptr);
  EXPECT_EQ(group(*copy, texts({"c", "d", "c"})), "d|c");
  EXPECT_EQ(show(original->GetDataValue()), "b|a");
}

// Large groups and many groups: the containers hold one entry per value
// (no copy per row of what came before, no table per group) and a group's
// state is dropped at the next Init.
TEST_F(Aggregates, LargeAndManyGroupsStayLinear) {
  Feed feed(aftInteger);
  StubNode* stub = feed.node;
  NodePtr concat = agg(doGROUP_CONCAT, std::move(feed.owned));
  concat->Init();
  stub->value().Clear(bftSignedInt32);
  // i % 7 gives the digits 0 to 6, so the sorted join is a million one-digit values with 999,999
  // commas, 1,999,999 characters in all.
  for (int i = 0; i < 1000000; ++i) {
    stub->value().SetAsInteger(i % 7);
    concat->Accumulate(1);
  }
  // Without DISTINCT, one value is stored per accumulated row.
  EXPECT_EQ(static_cast<TKVTExprNodeAggregated&>(*concat).StoredValueCount(), 1000000u);
  const std::u16string joined = concat->GetDataValue()->AsWideString();
  EXPECT_EQ(joined.size(), 2 * 1000000u - 1);
  EXPECT_EQ(joined.substr(0, 3), u"0,0");
  EXPECT_EQ(joined.substr(joined.size() - 3), u"6,6");

  Feed keys(aftInteger);
  StubNode* key = keys.node;
  NodePtr distinct = agg(doCOUNT, std::move(keys.owned), true);
  key->value().Clear(bftSignedInt32);
  std::int64_t total = 0;
  for (int g = 0; g < 100000; ++g) {
    distinct->Init();
    for (int r = 0; r < 3; ++r) {
      // g + r % 2 gives g, g + 1 and then g again: two distinct keys per group, so 100,000 groups
      // count 200,000 in all.
      key->value().SetAsInteger(g + r % 2);
      distinct->Accumulate(1);
    }
    total += distinct->GetDataValue()->AsInt64();
    // At most two stored values per group shows that Init dropped the previous group's values.
    EXPECT_LE(static_cast<TKVTExprNodeAggregated&>(*distinct).StoredValueCount(), 2u);
  }
  EXPECT_EQ(total, 200000);
}

}  // namespace
}  // namespace KVTExprNodeAggregated_test
}  // namespace kvt::test
