// Condition splitting: parts of a condition pushed down operator trees
// (doubles of table and join operators), join keys taken by side, index
// conditions taken out of a filter and given back, and which comparisons
// an index may serve at all.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/index_scan_conditions.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/schema/KVTIndexDefs.h"

namespace kvt::test {
namespace KVTExpressions_optimizer_test {
namespace {

// --- operator doubles ---------------------------------------------------------------------

// A table operator: the fields of its table; it keeps the filter it gets.
class TableAO : public FakeAO {
 public:
  TableAO(std::u16string table, std::vector<std::u16string> names) {
    for (auto& n : names) fields.push_back({table, n, aftInteger, 0});
  }
  TKVTExpression* FilterExpr() override { return filter.get(); }
  void SetFilter(std::unique_ptr<TKVTExpression> Filter) override { filter = std::move(Filter); }
  std::unique_ptr<TKVTExpression> filter;
};

// A join: the fields of both inputs.
class JoinAO : public TableAO {
 public:
  JoinAO(TableAO& l, TableAO& r, TKVTJoinType t) : TableAO(u"", {}), left(l), right(r), type(t) {
    fields = l.fields;
    fields.insert(fields.end(), r.fields.begin(), r.fields.end());
  }
  TKVTAO* LeftAO() override { return &left; }
  TKVTAO* RightAO() override { return &right; }
  bool IsJoin(TKVTJoinType& Type) override {
    Type = type;
    return true;
  }
  TableAO& left;
  TableAO& right;
  TKVTJoinType type;
};

// --- a compact text of a tree -------------------------------------------------------------

std::string text(const TKVTExprNode* n) {
  if (n == nullptr) return "-";
  if (auto* f = dynamic_cast<const TKVTExprNodeField*>(n)) {
    std::u16string s = f->TableName().empty() ? f->FieldName() : f->TableName() + u"." + f->FieldName();
    return std::string(s.begin(), s.end());
  }
  if (auto* c = dynamic_cast<const TKVTExprNodeConst*>(n)) {
    return c->StoredValue().IsNull() ? "NULL" : utf16_to_utf8(c->StoredValue().AsWideString());
  }
  if (n->ChildrenCount() == 2 && dynamic_cast<const TKVTExprNodeComparison*>(n) != nullptr) {
    return text(n->Child(0)) + std::string(GetOperatorName(n->Operator())) + text(n->Child(1));
  }
  std::string s = std::string(GetOperatorName(n->Operator())) + "(";
  for (std::int32_t i = 0; i < n->ChildrenCount(); ++i) s += (i ? "," : "") + text(n->Child(i));
  return s + ")";
}
std::string text(const TKVTExpression* e) { return e == nullptr ? "-" : text(e->RootExprNode()); }

NodePtr fld(std::u16string_view table, std::u16string_view name) {
  return std::make_unique<TKVTExprNodeField>(nullptr, nullptr, name, table);
}
NodePtr eq(NodePtr a, NodePtr b) { return cmp(doEQ, std::move(a), std::move(b)); }

// A.x = 1 style parts.
NodePtr part(std::u16string_view table, std::u16string_view name, std::int32_t v,
             TKVTDataOperator op = doEQ) {
  return cmp(op, fld(table, name), lit_int(v));
}

std::unique_ptr<TKVTExpression> expression(NodePtr root) {
  return std::make_unique<TKVTExpression>(nullptr, nullptr, std::move(root), nullptr);
}

// --- filter parts down the operator tree --------------------------------------------------

TEST(ConditionSplitting, PartsSinkToTheOperatorsThatCanEvaluateThem) {
  struct Case {
    const char* what;
    TKVTJoinType join;
    bool join_on;
    const char* a_filter;
    const char* b_filter;
    const char* join_filter;
  };
  // WHERE A.x = 1 AND B.y = 2 AND A.id = B.id, or the same as an ON
  // condition. Outer joins never lose rows they would extend with NULLs:
  // WHERE parts go into the preserved side only, ON parts into the
  // null-supplying side only.
  const Case cases[] = {
      {"inner WHERE", ajtInner, false, "A.x=1", "B.y=2", "A.id=B.id"},
      {"inner ON", ajtInner, true, "A.x=1", "B.y=2", "A.id=B.id"},
      {"left WHERE", ajtLeftOuter, false, "A.x=1", "-", "AND(B.y=2,A.id=B.id)"},
      {"left ON", ajtLeftOuter, true, "-", "B.y=2", "AND(A.x=1,A.id=B.id)"},
      {"right WHERE", ajtRightOuter, false, "-", "B.y=2", "AND(A.x=1,A.id=B.id)"},
      {"right ON", ajtRightOuter, true, "A.x=1", "-", "AND(B.y=2,A.id=B.id)"},
      {"full", ajtFullOuter, false, "-", "-", "AND(A.x=1,B.y=2,A.id=B.id)"},
      {"full ON", ajtFullOuter, true, "-", "-", "AND(A.x=1,B.y=2,A.id=B.id)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableAO a(u"A", {u"id", u"x"}), b(u"B", {u"id", u"y"});
    JoinAO join(a, b, c.join);
    auto where = expression(boolean(
        doAND, nodes(part(u"A", u"x", 1), part(u"B", u"y", 2), eq(fld(u"A", u"id"), fld(u"B", u"id")))));
    EXPECT_FALSE(where->ApplyFilterParts(&join, false, c.join_on, false, true));
    EXPECT_TRUE(where->IsEmpty());
    EXPECT_EQ(text(a.filter.get()), c.a_filter);
    EXPECT_EQ(text(b.filter.get()), c.b_filter);
    EXPECT_EQ(text(join.filter.get()), c.join_filter);
  }
}

TEST(ConditionSplitting, ExistingFiltersGrowAndUntakenPartsStay) {
  TableAO a(u"A", {u"x", u"y"});
  a.SetFilter(expression(part(u"A", u"x", 0, doGT)));
  auto one = expression(part(u"A", u"y", 1));
  one->ApplyFilterParts(&a, false, false, false, true);
  EXPECT_EQ(text(a.filter.get()), "AND(A.x>0,A.y=1)");
  auto two = expression(boolean(doAND, nodes(part(u"A", u"x", 2), part(u"A", u"y", 3))));
  two->ApplyFilterParts(&a, false, false, false, true);
  EXPECT_EQ(text(a.filter.get()), "AND(A.x>0,A.y=1,A.x=2,A.y=3)");
  EXPECT_EQ(a.filter->RootExprNode()->ParentExpr(), a.filter.get());

  // A condition no operator can take stays as it is...
  auto outer = expression(part(u"C", u"z", 1));
  EXPECT_FALSE(outer->ApplyFilterParts(&a, false, false, false, true));
  EXPECT_EQ(text(outer.get()), "C.z=1");
  // ... unless it is forced onto the root operator of a sub-query.
  EXPECT_TRUE(outer->ApplyFilterParts(&a, false, false, true, true));
  EXPECT_TRUE(outer->IsEmpty());
  EXPECT_EQ(text(a.filter.get()), "AND(A.x>0,A.y=1,A.x=2,A.y=3,C.z=1)");

  // HAVING parts stay at the operator itself.
  TableAO l(u"A", {u"x"}), r(u"B", {u"y"});
  JoinAO join(l, r, ajtInner);
  auto having = expression(part(u"A", u"x", 1));
  having->ApplyFilterParts(&join, true, false, false, true);
  EXPECT_EQ(text(join.filter.get()), "A.x=1");
  EXPECT_EQ(l.filter, nullptr);
}

TEST(ConditionSplitting, JoinKeysGoToTheListOfTheirSide) {
  struct Case {
    const char* what;
    std::function<NodePtr()> make;
    std::int32_t count;
    const char* list1;
    const char* list2;
    const char* left;
  };
  const Case cases[] = {
      {"a = b AND c > 1",
       [] { return boolean(doAND, nodes(eq(fld(u"A", u"x"), fld(u"B", u"y")), part(u"A", u"c", 1, doGT))); },
       1, "A.x", "B.y", "AND(A.c>1)"},
      {"written the other way round", [] { return eq(fld(u"B", u"y"), fld(u"A", u"x")); }, 1, "A.x",
       "B.y", "-"},
      {"two fields of one side", [] { return eq(fld(u"A", u"x"), fld(u"A", u"c")); }, 0, "", "",
       "A.x=A.c"},
      {"a field and a constant", [] { return part(u"A", u"x", 1); }, 0, "", "", "A.x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableAO a(u"A", {u"x", u"c"}), b(u"B", {u"y"});
    auto e = expression(c.make());
    std::vector<TKVTSelectListItem> l1, l2;
    EXPECT_EQ(e->ExtractJoinConditions(&a, &b, l1, l2), c.count);
    auto names = [](const std::vector<TKVTSelectListItem>& l) {
      std::string s;
      for (const auto& i : l) s += utf16_to_utf8(i.TableName + u"." + i.FieldName);
      return s;
    };
    EXPECT_EQ(names(l1), c.list1);
    EXPECT_EQ(names(l2), c.list2);
    EXPECT_EQ(text(e.get()), c.left);
  }
}

TEST(ConditionSplitting, SourceDatasetPartsMoveIntoANewExpression) {
  TableAO a(u"A", {u"x", u"y"});
  a.dataset_fields = {u"x"};
  auto e = expression(boolean(doAND, nodes(part(u"A", u"x", 1), part(u"A", u"y", 2),
                                           part(u"A", u"x", 3, doGT), part(u"A", u"y", 4),
                                           part(u"A", u"x", 5, doLT))));
  e->AssignAO(&a);  // a dataset's field is one the operator's field is bound to
  std::vector<TKVTExprNode*> listed;
  e->ExtractFilterConditionsAssignedToAO(&a, listed);
  EXPECT_EQ(listed.size(), 5u);  // listed, not moved
  std::unique_ptr<TKVTExpression> taken = e->ExtractFilterConditionsAssignedToSourceDataset(&a);
  EXPECT_EQ(text(taken.get()), "AND(A.x=1,A.x>3,A.x<5)");
  EXPECT_EQ(text(e.get()), "AND(A.y=2,A.y=4)");
  EXPECT_EQ(taken->RootExprNode()->Child(0)->ParentExpr(), taken.get());

  auto single = expression(boolean(doAND, nodes(part(u"A", u"x", 1), part(u"A", u"y", 2))));
  single->AssignAO(&a);
  EXPECT_EQ(text(single->ExtractFilterConditionsAssignedToSourceDataset(&a).get()), "A.x=1");
  EXPECT_EQ(text(single.get()), "AND(A.y=2)");
  auto none = expression(part(u"A", u"y", 2));
  none->AssignAO(&a);
  EXPECT_EQ(none->ExtractFilterConditionsAssignedToSourceDataset(&a), nullptr);
}

TEST(ConditionSplitting, NestedAndsAndJoinedConditionsFlatten) {
  // Every nested AND is merged, the last child's too.
  auto e = expression(boolean(
      doAND, nodes(part(u"A", u"a", 1), boolean(doAND, nodes(part(u"A", u"b", 2), part(u"A", u"c", 3))),
                   part(u"A", u"d", 4))));
  e->MoveAndNodesToRoot();
  EXPECT_EQ(text(e.get()), "AND(A.a=1,A.d=4,A.b=2,A.c=3)");
  auto last = expression(boolean(
      doAND, nodes(part(u"A", u"a", 1), boolean(doAND, nodes(part(u"A", u"b", 2), part(u"A", u"c", 3))))));
  last->MoveAndNodesToRoot();
  EXPECT_EQ(text(last.get()), "AND(A.a=1,A.b=2,A.c=3)");

  auto other = expression(part(u"B", u"y", 5));
  e->AddJoinCondition(other.get());
  EXPECT_TRUE(other->IsEmpty());
  EXPECT_EQ(text(e.get()), "AND(A.a=1,A.d=4,A.b=2,A.c=3,B.y=5)");
  auto single = expression(part(u"A", u"a", 1));
  auto more = expression(part(u"A", u"b", 2));
  single->AddJoinCondition(more.get());
  EXPECT_EQ(text(single.get()), "AND(A.a=1,A.b=2)");
  EXPECT_KVT_ERROR(single->AddJoinCondition(nullptr), kErrJoinConditionNil);
}

// --- index conditions ---------------------------------------------------------------------

// Over the fixture's table T(A integer, B varchar(10), C wide varchar(10),
// D wide memo, E double) with one index per field A, B (case-insensitive),
// C and E; the index on E is descending.
class IndexConditions : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    add_index(11, u"A", false, false);
    add_index(12, u"B", false, true);
    add_index(13, u"C", false, false);
    add_index(14, u"E", true, false);
  }
  void add_index(std::int32_t id, std::u16string name, bool descending, bool ci) {
    TKVTIndexDef* def = defs_.AddCreated();
    def->SetName(u"I" + name);
    def->SetObjectID(id);
    def->AssignByNames({name}, {descending ? u"DESC" : u"ASC"}, {ci ? u"NO_CASE" : u"CASE"});
  }
  std::unique_ptr<TKVTExpression> parse(std::u16string_view filter, bool ci = false) {
    auto e = std::make_unique<TKVTExpression>(nullptr, nullptr);
    e->ParseForFilter(&cursor, filter, ci, false);
    return e;
  }
  // "index:condition" per condition appended, e.g. "11:= 14:<".
  std::string extract(TKVTExpression& e, TKVTScanSearchConditionArray& sc,
                      TKVTExtractedConditionsInfo& info) {
    sc.AddExpression(&e);
    ExtractConditionsFromExpressions(sc, defs_, info);
    std::string s;
    static const char* names[] = {"none", "=", "<", ">", "<=", ">="};
    for (std::int32_t i = 1; i < sc.Count(); ++i) {
      if (!s.empty()) s += ' ';
      s += std::to_string(sc.Item(i).IndexID) + ":" + names[sc.Item(i).Condition];
    }
    return s;
  }
  TKVTIndexDefs defs_;
};

TEST_F(IndexConditions, OnlyComparisonsTheIndexAnswersExactlyAreTaken) {
  struct Case {
    const char16_t* filter;
    bool ci;
    const char* conditions;  // taken; a range gets its NULL bound too
    const char* left;        // what stays in the filter ("?": something)
  };
  const Case cases[] = {
      {u"A = 5", false, "11:=", "-"},
      {u"A = 2.5", false, "", "A=2.5"},           // no integer reads back 2.5
      {u"E = '1.50'", false, "", "E=1.50"},       // compared as text by a scan
      {u"A > 5", false, "11:> 11:>", "-"},        // and "> NULL"
      {u"5 > A", false, "11:< 11:>", "-"},        // seen from the field
      {u"E >= 2", false, "14:<= 14:<", "-"},      // descending column
      {u"B = 'abc'", false, "", "B=abc"},         // the index ignores case, the filter not
      {u"B = 'abc'", true, "12:=", "-"},
      {u"B = 'abcdefghijk'", true, "", "B=abcdefghijk"},  // longer than the field
      {u"C = 'x'", false, "13:=", "-"},
      {u"A <> 5", false, "", "A<>5"},
      {u"A = 1 AND (E < 3 AND A > 0)", false, "11:= 14:> 14:< 11:> 11:>", "-"},
      {u"A = 1 OR A = 2", false, "", "OR(A=1,A=2)"},
      // BETWEEN gives both bounds of the range and the NULL bound.
      {u"A BETWEEN 2 AND 7", false, "11:>= 11:<= 11:>", "-"},
      {u"A BETWEEN 7 AND 2", false, "11:>= 11:<= 11:>", "-"},  // empty, by the merge
      {u"E BETWEEN 1 AND 2", false, "14:<= 14:>= 14:<", "-"},  // descending column
      {u"B BETWEEN 'a' AND 'b'", true, "12:>= 12:<= 12:>", "-"},
      {u"B BETWEEN 'a' AND 'b'", false, "", "?"},  // the index ignores case
      {u"A BETWEEN 2 AND 7.5", false, "", "?"},    // a bound that does not read back
      {u"A NOT BETWEEN 2 AND 7", false, "", "?"},
      {u"A BETWEEN A AND 7", false, "", "?"},      // a bound that is no value
      {u"A = 5 AND A BETWEEN 2 AND 7", false, "11:= 11:>= 11:<= 11:>", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.filter));
    auto e = parse(c.filter, c.ci);
    TKVTScanSearchConditionArray sc;
    TKVTExtractedConditionsInfo info;
    EXPECT_EQ(extract(*e, sc, info), c.conditions);
    if (std::string(c.left) == "?") {
      EXPECT_FALSE(e->IsEmpty());  // the node stays a filter
    } else {
      EXPECT_EQ(text(e.get()), c.left);
    }
    ReturnConditionsToExpressions(info);
    EXPECT_TRUE(info.empty());
    // Everything taken is back: the filter accepts what it accepted before.
    for (std::byte* row : {this->row(5, "abc", u"x", 2.0), this->row(1, "ABC", u"y", 1.5)}) {
      auto again = parse(c.filter, c.ci);
      e->AssignCursorBuffer(row);
      again->AssignCursorBuffer(row);
      EXPECT_EQ(e->GetResult(), again->GetResult());
    }
  }
}

TEST_F(IndexConditions, ParametersAndNullNeverUseAnIndex) {
  auto e = std::make_unique<TKVTExpression>(nullptr, nullptr);
  e->SetRootExprNode(cmp(doEQ, field(u"A"), lit_null(bftSignedInt32)));
  e->AssignCursor(&cursor);
  TKVTScanSearchConditionArray sc;
  TKVTExtractedConditionsInfo info;
  EXPECT_EQ(extract(*e, sc, info), "");
  EXPECT_FALSE(e->IsEmpty());
}

// A node handed over as an index condition that cannot be one is the
// caller's fault, reported with the fixed texts: no field or value operand,
// a field bound to no cursor, an index without columns.
TEST_F(IndexConditions, NodesThatCannotBeIndexConditionsAreRefused) {
  TKVTIndexDef no_columns;
  struct Case {
    const char* what;
    NodePtr node;
    const TKVTIndexDef* index;
    std::int32_t code;
    const char16_t* message;
  };
  Case cases[] = {
      {"two values", cmp(doEQ, lit_i32(1), lit_i32(2)), defs_.GetIndexDef(0),
       kErrIndexScanOperandMissing, u"Pointer is nil"},
      {"two fields", cmp(doEQ, field(u"A"), field(u"A")), defs_.GetIndexDef(0),
       kErrIndexScanOperandMissing, u"Pointer is nil"},
      {"no cursor",
       cmp(doEQ, std::make_unique<TKVTExprNodeField>(nullptr, nullptr, u"A", u""), lit_i32(2)),
       defs_.GetIndexDef(0), kErrIndexScanFieldUnbound, u"Pointer is nil"},
      {"no columns", cmp(doEQ, field(u"A"), lit_i32(2)), &no_columns, kErrIndexScanNoColumns,
       u"Invalid index for search"},
      {"BETWEEN without a field",
       boolean(doBETWEEN, nodes(lit_i32(1), lit_i32(0), lit_i32(2))), defs_.GetIndexDef(0),
       kErrIndexScanOperandMissing, u"Pointer is nil"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTScanSearchConditionArray sc;
    TKVTExtractedConditionsInfo info;
    std::u16string message;
    const auto add = [&] {
      if (auto* between = dynamic_cast<TKVTExprNodeBoolean*>(c.node.get()))
        between->AddAsIndexScanCondition(sc, *c.index, info, nullptr);
      else
        dynamic_cast<TKVTExprNodeComparison&>(*c.node).AddAsIndexScanCondition(sc, *c.index, info,
                                                                                nullptr);
    };
    EXPECT_EQ(code_of(add, &message), c.code);
    EXPECT_EQ(message.substr(0, std::u16string_view(c.message).size()), c.message);
  }
}

TEST_F(IndexConditions, AnEqualityLongerThanTheFieldCanNeverHold) {
  struct Case {
    const char16_t* filter;
    bool incompatible;
  };
  const Case cases[] = {
      {u"B = 'abcdefghij'", false},  // ten characters fit
      {u"B = 'abcdefghijk'", true},
      {u"B = 'abcdefghij   '", false},  // trailing blanks do not count
      {u"A = 1 AND C = '12345678901'", true},
      {u"B <> 'abcdefghijk'", false},
      {u"B = 'abcdefghijk' OR A = 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.filter));
    EXPECT_EQ(parse(c.filter)->IsIncompatible(), c.incompatible);
  }
}

TEST_F(IndexConditions, AnExtractedRootLeavesTheExpressionEmptyUntilGivenBack) {
  auto e = parse(u"A = 5");
  TKVTExprNode* node = e->RootExprNode();
  TKVTScanSearchConditionArray sc;
  TKVTExtractedConditionsInfo info;
  extract(*e, sc, info);
  EXPECT_TRUE(e->IsEmpty());
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].Taken.get(), node);  // moved, not freed
  ReturnConditionsToExpressions(info);
  EXPECT_EQ(e->RootExprNode(), node);
}

}  // namespace
}  // namespace KVTExpressions_optimizer_test
}  // namespace kvt::test
