#pragma once
// Helpers of the value-node tests (arithmetic, cast, system, string and
// BLOB nodes): node builders, a value shown as text, and the images of a
// tree's constants, by which a test proves that evaluation left them alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/expressions/KVTExprNodeArithmetic.h"
#include "engine/expressions/tests/expr_node_test_util.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"

namespace kvt::test {

inline NodePtr arith(TKVTDataOperator op, std::vector<NodePtr> children) {
  auto node = std::make_unique<TKVTExprNodeArithmetic>(nullptr, op, true, false);
  for (NodePtr& c : children) node->AddChild(std::move(c));
  return node;
}

// "N" for NULL, else the value's text (texts as UTF-8).
inline std::string show(const TKVTVariant* v) {
  if (v == nullptr) return "nil";
  if (v->IsNull()) return "N";
  if (v->IsWideStringDataType()) return utf16_to_utf8(v->AsWideString());
  return utf16_to_utf8(engine_code_page().decode(v->AsString()));
}
inline std::string eval(TKVTExprNode& n) { return show(n.GetDataValue()); }

// One row of a node table: the node and the text of its value ("N" for
// NULL), or the native code its evaluation raises.
struct NodeCase {
  const char* what;
  NodePtr node;
  const char* result;
  std::int32_t error = 0;
};
template <std::size_t N>
void run_node_cases(NodeCase (&cases)[N]) {
  for (NodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error != 0) {
      EXPECT_KVT_ERROR(c.node->GetDataValue(), c.error);
    } else {
      EXPECT_EQ(eval(*c.node), c.result);
    }
  }
}

// One row of a declared-type table: the node's GetDataType and GetDataSize.
struct TypeCase {
  const char* what;
  NodePtr node;
  TKVTAdvancedFieldType type;
  std::int32_t size;
};
template <std::size_t N>
void run_type_cases(TypeCase (&cases)[N]) {
  for (TypeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.node->GetDataType(), c.type);
    EXPECT_EQ(c.node->GetDataSize(), c.size);
  }
}

// Each constant of the tree as its type and bytes.
inline std::vector<std::string> constant_images(const TKVTExprNode& root) {
  std::vector<std::string> out;
  std::vector<const TKVTExprNode*> stack{&root};
  while (!stack.empty()) {
    const TKVTExprNode* n = stack.back();
    stack.pop_back();
    if (dynamic_cast<const TKVTExprNodeConst*>(n) != nullptr) {
      const TKVTVariant& v = n->StoredValue();
      std::string bytes(1, static_cast<char>(v.DataType()));
      if (!v.IsNull()) {
        bytes.append(reinterpret_cast<const char*>(v.PData()), static_cast<std::size_t>(v.DataSize()));
      }
      out.push_back(bytes);
    }
    for (std::int32_t i = 0; i < n->ChildrenCount(); ++i) stack.push_back(n->Child(i));
  }
  return out;
}

}  // namespace kvt::test
