// The conditional nodes: ISNULL in both forms, NULLIF, COALESCE and CASE,
// their values, declared types and sizes, the NULL walk and copies.
#include <string>

#include "engine/expressions/KVTExprNodeConditional.h"
#include "engine/expressions/tests/value_node_test_util.h"

namespace kvt::test {
namespace KVTExprNodeConditional_test {
namespace {

// Builds an ISNULL node with its children added in argument order. With one child it is the
// Boolean test; with two, the second replaces a NULL first, as the evaluation cases expect.
template <typename... Nodes>
NodePtr isnull(Nodes&&... n) {
  auto node = std::make_unique<TKVTExprNodeIsNullFunction>(nullptr, doISNULLFUNCTION, true, false);
  (node->AddChild(std::forward<Nodes>(n)), ...);
  return node;
}
// The ci flag becomes the node's third constructor argument. With the default true, NULLIF('abc',
// 'ABC') gives NULL; with false it gives 'abc'.
NodePtr nullif(NodePtr a, NodePtr b, bool ci = true) {
  auto node = std::make_unique<TKVTExprNodeNullIfFunction>(nullptr, doNULLIFFUNCTION, ci, false);
  node->AddChild(std::move(a));
  node->AddChild(std::move(b));
  return node;
}
template <typename... Nodes>
NodePtr coalesce(Nodes&&... n) {
  return std::make_unique<TKVTExprNodeCoalesceFunction>(nullptr, nodes(std::forward<Nodes>(n)...));
}
// The children are the operand, then `when` pairs of WHEN value and THEN result, then an optional
// ELSE. For example, simple_case(2, 2, 1, 'a', 2, 'b', 'c') has operand 2, pairs (1, 'a') and (2,
// 'b'), and ELSE 'c', so it gives 'b'.
template <typename... Nodes>
NodePtr simple_case(std::int32_t when, Nodes&&... n) {
  return std::make_unique<TKVTExprNodeCase>(nullptr, true, when, nodes(std::forward<Nodes>(n)...));
}
// Same layout without the operand: `when` pairs of condition and result, and any child after them
// is the ELSE.
template <typename... Nodes>
NodePtr searched_case(std::int32_t when, Nodes&&... n) {
  return std::make_unique<TKVTExprNodeCase>(nullptr, false, when, nodes(std::forward<Nodes>(n)...));
}

// A stub of a declared type and size holding V (NULL when V is null).
std::unique_ptr<StubNode> typed(TKVTAdvancedFieldType t, std::int32_t size, NodePtr v = nullptr) {
  auto node = std::make_unique<StubNode>(nullptr, true, false);
  node->type = t;
  node->size = size;
  node->null_when_child_null = false;
  // The value is copied in as given, even when it is longer than size. So text_column(10,
  // "abcdefghijklmno") holds 15 characters, and only COALESCE cuts it.
  if (v) node->value().Assign(v->GetDataValue(), true, true);
  return node;
}
std::unique_ptr<StubNode> text_column(std::int32_t size, const std::string& text) {
  return typed(aftString, size, lit_str(text));
}
std::unique_ptr<StubNode> null_of(TKVTAdvancedFieldType t, TKVTBaseFieldType b) {
  auto node = typed(t, 0);
  // Clearing to base type b makes a NULL that keeps b as its storage type, which the ISNULL cases
  // set against the replacement's type.
  node->value().Clear(b);
  return node;
}
// 1 + NULL gives a subtree that contains a NULL. The NULL walk must decide whether that NULL
// reaches the enclosing node's own value.
NodePtr plus_null() { return arith(doADD, nodes(lit_int(1), lit_null(bftSignedInt32))); }

TEST(ConditionalNodes, EvaluateToTheirValues) {
  // A non-NULL BLOB: ISNULL returns it unchanged, while the NULL BLOB with a text replacement
  // raises kErrIsNullTypesMismatch.
  auto blob = typed(aftBlob, 0);
  blob->value().Clear(bftBlob);
  blob->value().SetAsString("bytes");
  // Each row holds the case name, the node and the expected shown value, with "N" for NULL. A
  // nullptr result followed by an error code expects that error instead.
  NodeCase cases[] = {
      // ISNULL as a test is never NULL.
      {"ISNULL(NULL)", isnull(lit_null()), "True"},
      {"ISNULL(1)", isnull(lit_int(1)), "False"},
      {"ISNULL(1, 2)", isnull(lit_int(1), lit_int(2)), "1"},
      // Both types scalar: the replacement takes the column's storage type.
      {"ISNULL(NULL text column, 5)", isnull(null_of(aftString, bftVarchar), lit_int(5)), "5"},
      {"ISNULL(NULL BLOB, 'x')", isnull(null_of(aftBlob, bftBlob), lit_str("x")), nullptr,
       kErrIsNullTypesMismatch},
      {"ISNULL(BLOB, 'x')", isnull(std::move(blob), lit_str("x")), "bytes"},
      {"NULLIF('abc', 'ABC') case-insensitive", nullif(lit_str("abc"), lit_str("ABC")), "N"},
      {"NULLIF('abc', 'ABC') case-sensitive", nullif(lit_str("abc"), lit_str("ABC"), false), "abc"},
      {"NULLIF(NULL, NULL)", nullif(lit_null(), lit_null()), "N"},
      {"NULLIF(1, NULL)", nullif(lit_int(1), lit_null()), "1"},
      {"NULLIF(NULL, 1)", nullif(lit_null(bftSignedInt32), lit_int(1)), "N"},
      {"COALESCE(NULL, NULL)", coalesce(lit_null(), lit_null()), "N"},
      {"COALESCE(NULL, 'x', 'y')", coalesce(lit_null(), lit_str("x"), lit_str("y")), "x"},
      {"COALESCE(NULL, 5, 'abc') as text", coalesce(lit_null(), lit_int(5), lit_str("abc")), "5"},
      {"simple CASE, no match, no ELSE", simple_case(1, lit_int(1), lit_int(2), lit_str("a")), "N"},
      {"CASE NULL WHEN NULL THEN 1 ELSE 2 END",
       simple_case(1, lit_null(), lit_null(), lit_int(1), lit_int(2)), "2"},
      {"simple CASE, second WHEN",
       simple_case(2, lit_int(2), lit_int(1), lit_str("a"), lit_int(2), lit_str("b"), lit_str("c")), "b"},
      {"simple CASE ignores case (parser flag)",
       simple_case(1, lit_str("a"), lit_str("A"), lit_int(1), lit_int(2)), "1"},
      {"searched CASE, ELSE", searched_case(1, lit_bool(false), lit_int(1), lit_int(9)), "9"},
      {"searched CASE, NULL condition is false",
       searched_case(2, lit_null(), lit_int(1), lit_bool(true), lit_int(2)), "2"},
  };
  run_node_cases(cases);
}

// Each row expects a declared type and size. Text mixed with a non-text operand gives size 1024
// unless a text operand is wider, as the 2000-character case shows.
TEST(ConditionalNodes, DeclareTypesAndSizes) {
  TypeCase cases[] = {
      {"ISNULL(x)", isnull(lit_int(1)), aftBoolean, 0},
      {"ISNULL(text 10, text 30)", isnull(text_column(10, ""), text_column(30, "")), aftString, 30},
      {"NULLIF is its first operand", nullif(text_column(12, "a"), lit_int(1)), aftString, 12},
      {"COALESCE of 10 and 20 characters", coalesce(text_column(10, ""), text_column(20, "")), aftString, 20},
      {"COALESCE of a text and an integer", coalesce(text_column(10, ""), typed(aftInteger, 0)), aftString,
       1024},
      // Never narrower than a text it may return.
      {"COALESCE of a 2000-character text and an integer",
       coalesce(text_column(2000, ""), typed(aftInteger, 0)), aftString, 2000},
      {"COALESCE of integers", coalesce(typed(aftInteger, 0), typed(aftLargeint, 0)), aftLargeint, 0},
      // The WHEN values are left out; the simple form's operand is not.
      {"CASE int WHEN 'x' THEN int", simple_case(1, typed(aftInteger, 0), text_column(50, ""),
                                                 typed(aftInteger, 0)),
       aftInteger, 0},
      {"CASE int WHEN 1 THEN text 20", simple_case(1, typed(aftInteger, 0), lit_int(1), text_column(20, "")),
       aftString, 1024},
      {"searched CASE, conditions left out",
       searched_case(1, text_column(90, ""), text_column(20, ""), text_column(30, "")), aftString, 30},
  };
  run_type_cases(cases);
}

TEST(ConditionalNodes, CoalesceCutsOnlyToASizeItsChildrenGive) {
  // An operand of no declared size may hold any length: nothing is cut.
  const std::string long_text(1500, 'x');
  // The first operand is a string stub of size 0 holding 1500 characters. With no declared size to
  // cut to, the whole text comes back.
  NodePtr open = coalesce(typed(aftString, 0, lit_str(long_text)), lit_str("y"));
  EXPECT_EQ(eval(*open), long_text);
  // Every alternative a text of a known size: the value fits the larger.
  NodePtr sized = coalesce(text_column(10, "abcdefghijklmno"), text_column(5, ""));
  // Size 10 is larger than size 5, so the 15-character value is cut to its first 10 characters.
  EXPECT_EQ(eval(*sized), "abcdefghij");
}

TEST(ConditionalNodes, CaseKeepsTheBranchTypeAndEvaluatesNoLaterBranch) {
  // This stub is the third condition, after the true one that decides the result, so it must never
  // be evaluated.
  auto later = typed(aftInteger, 0, lit_int(3));
  // The raw pointer is taken before the stub is moved into the tree, so its evaluation count can
  // still be read afterwards.
  StubNode* later_seen = later.get();
  NodePtr node = searched_case(3, lit_bool(false), lit_int(1), lit_bool(true), lit_str("two"),
                               std::move(later), lit_int(3));
  // Before any declared type is asked for, a missing result is of no type.
  NodePtr none = searched_case(1, lit_bool(false), lit_int(1));
  // This node has one WHEN pair and no ELSE, and its false condition leaves it no result to take a
  // type from.
  EXPECT_EQ(none->GetDataValue()->DataType(), bftUnknown);
  EXPECT_EQ(eval(*node), "two");
  EXPECT_EQ(later_seen->evaluations, 0);
  // The result is not cast to the declared (text) type.
  NodePtr mixed = searched_case(1, lit_bool(true), lit_int(7), lit_str("x"));
  EXPECT_EQ(mixed->GetDataType(), aftString);
  // The taken branch's 7 stays a 64-bit integer, though the ELSE makes the declared type text.
  EXPECT_EQ(mixed->GetDataValue()->DataType(), bftSignedInt64);
  NodePtr unmatched = searched_case(1, lit_bool(false), lit_int(7), lit_str("x"));
  // The declared type is computed before the value. The false condition sends evaluation to ELSE
  // 'x', so the value is a varchar.
  unmatched->GetDataType();
  EXPECT_EQ(unmatched->GetDataValue()->DataType(), bftVarchar);
}

TEST(ConditionalNodes, AnswerTheNullWalkForTheirOwnValue) {
  // Each case pairs a node with whether HasNullValues should report a NULL in the node's own
  // value. A NULL in an operand that is not used, as in COALESCE(1 + NULL, 2), does not count.
  const struct {
    const char* what;
    NodePtr node;
    bool has_null;
  } cases[] = {
      {"COALESCE(1 + NULL, 2)", coalesce(plus_null(), lit_int(2)), false},
      {"COALESCE(1 + NULL, NULL)", coalesce(plus_null(), lit_null()), true},
      {"CASE with a NULL in the branch not taken",
       searched_case(1, lit_bool(true), lit_int(1), plus_null()), false},
      {"ISNULL(1 + NULL, 2)", isnull(plus_null(), lit_int(2)), false},
      // The replacement is not used: its NULL does not make the value NULL.
      {"ISNULL(1, 1 + NULL)", isnull(lit_int(1), plus_null()), false},
      {"ISNULL(NULL, 1 + NULL)", isnull(lit_null(), plus_null()), true},
      {"ISNULL(x) as a test", isnull(plus_null()), false},
      {"NULLIF(1 + NULL, 1)", nullif(plus_null(), lit_int(1)), true},
      {"NULLIF(1, 1 + NULL)", nullif(lit_int(1), plus_null()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.node->HasNullValues(), c.has_null);
  }
}

TEST(ConditionalNodes, CopiesEvaluateAlike) {
  NodePtr originals[] = {
      isnull(lit_null(), lit_int(4)),
      nullif(lit_str("a"), lit_str("b")),
      coalesce(lit_null(), lit_str("abc")),
      simple_case(1, lit_int(1), lit_int(1), lit_str("one"), lit_str("other")),
      searched_case(1, lit_bool(false), lit_int(1), lit_int(2)),
  };
  for (NodePtr& original : originals) {
    SCOPED_TRACE(original->className());
    // The declared type is resolved on the original first, so the copy is made from a node that
    // has already computed it. Value, type and size must then all match.
    original->GetDataType();
    NodePtr copy = original->MakeCopy(nullptr);
    EXPECT_EQ(eval(*copy), eval(*original));
    EXPECT_EQ(copy->GetDataType(), original->GetDataType());
    EXPECT_EQ(copy->GetDataSize(), original->GetDataSize());
  }
}

}  // namespace
}  // namespace KVTExprNodeConditional_test
}  // namespace kvt::test
