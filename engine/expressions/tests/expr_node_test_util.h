#pragma once
// Helpers shared by the expression-node tests: a small table behind a test
// cursor with record buffers built row by row and its parse errors, node builders, an operator
// double, and a stub node whose type, size and value a test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expressions/KVTExprNode.h"
#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/tests/lexer_test_util.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/tests/schema_test_doubles.h"

namespace kvt::test {

using NodePtr = TKVTExprNode::NodePtr;

// --- values and constants ---------------------------------------------------------------

inline NodePtr const_node(const TKVTVariant& v, bool parameter = false) {
  auto node = std::make_unique<TKVTExprNodeConst>(nullptr, true, false);
  node->SetDataValue(v, true);
  node->SetIsParameter(parameter);
  return node;
}
inline NodePtr lit_int(std::int64_t i) {
  TKVTVariant v;
  v.SetAsInt64(i);
  return const_node(v);
}
inline NodePtr lit_i32(std::int32_t i) {
  TKVTVariant v;
  v.SetAsInteger(i);
  return const_node(v);
}
// A literal of a base type narrower than 32 bits (what date parts give).
inline NodePtr lit_small(TKVTBaseFieldType t, std::int32_t i) {
  TKVTVariant v;
  v.SetAsInteger(i);
  v.Cast(t);
  return const_node(v);
}
inline NodePtr lit_double(double d) {
  TKVTVariant v;
  v.SetAsDouble(d);
  return const_node(v);
}
inline NodePtr lit_str(std::string_view s) {
  TKVTVariant v(bftVarchar);
  v.SetAsString(s);
  return const_node(v);
}
inline NodePtr lit_wide(std::u16string_view s) {
  TKVTVariant v(bftWideVarchar);
  v.SetAsWideString(s);
  return const_node(v);
}
inline NodePtr lit_bool(bool b) {
  TKVTVariant v;
  v.SetAsBoolean(b);
  return const_node(v);
}
inline NodePtr lit_null(TKVTBaseFieldType t = bftUnknown) { return const_node(TKVTVariant(t)); }

// --- operators ------------------------------------------------------------------------------

inline NodePtr cmp(TKVTDataOperator op, NodePtr a, NodePtr b, bool three_valued = true,
                   bool ci = false, bool partial = false) {
  return std::make_unique<TKVTExprNodeComparison>(nullptr, op, std::move(a), std::move(b),
                                                  three_valued, ci, partial);
}

inline NodePtr boolean(TKVTDataOperator op, std::vector<NodePtr> children, bool ci = false) {
  auto node = std::make_unique<TKVTExprNodeBoolean>(nullptr, op, ci, false);
  for (NodePtr& c : children) node->AddChild(std::move(c));
  return node;
}

template <typename... Nodes>
std::vector<NodePtr> nodes(Nodes&&... n) {
  std::vector<NodePtr> out;
  (out.push_back(std::forward<Nodes>(n)), ...);
  return out;
}

// "T", "F" or "N" for a three-valued result.
inline std::string truth(TKVTExprNode& node) {
  const TKVTVariant* v = node.GetDataValue();
  if (v == nullptr) return "nil";
  if (v->IsNull()) return "N";
  return v->AsBoolean() ? "T" : "F";
}
inline std::string truth2(TKVTExprNode& node) { return node.GetBooleanValue() ? "T" : "F"; }

// --- a table behind a cursor ------------------------------------------------------------------

// A cursor over a test table, record buffers for it (kept for the
// fixture's lifetime) and the parse errors of texts over it. A fixture
// derived from it defines the table in SetUp.
class CursorFixture : public testing::Test {
 protected:
  static void add(TKVTFieldDefs& defs, const char16_t* name, TKVTAdvancedFieldType t,
                  std::int32_t size) {
    TKVTFieldDef* def = defs.AddCreated();
    def->SetName(name);
    def->SetFieldDefDataType(t, size);
  }

  // A new record buffer with every field NULL.
  std::byte* null_row() {
    auto& buffer = buffers.emplace_back(static_cast<std::size_t>(cursor.FRecordBufferSize), std::byte{0});
    std::byte* p = buffer.data();
    for (std::int32_t f = 0; f < cursor.FFieldDefs.Count(); ++f) SetFieldNull(p, f, true);
    return p;
  }

  // The message of the error ParseForFilter raises for text over this
  // table, its code in code; a failed parse must leave the expression
  // empty. Fails the test when the text parses.
  std::string parse_error(std::u16string_view text, std::int32_t& code,
                          TKVTAutoincReaderFactory* factory = nullptr) {
    TKVTExpression expr(nullptr, nullptr);
    expr.SetAutoincReaderFactory(factory);
    try {
      expr.ParseForFilter(&cursor, text, false, false);
    } catch (const EKVTException& e) {
      code = e.NativeError();
      EXPECT_TRUE(expr.IsEmpty());
      return e.what();
    }
    ADD_FAILURE() << "no error";
    code = 0;
    return {};
  }

  // One row of a parse-error table: the text, the code its parse raises and
  // the message without " - Native error: ..." (nullptr: the code alone is
  // checked).
  struct ParseErrorCase {
    const char16_t* text;
    std::int32_t code;
    const char* message;
  };
  template <std::size_t N>
  void expect_parse_errors(const ParseErrorCase (&cases)[N]) {
    for (const ParseErrorCase& c : cases) {
      SCOPED_TRACE(utf16_to_utf8(c.text));
      std::int32_t code = 0;
      const std::string what = parse_error(c.text, code);
      EXPECT_EQ(code, c.code) << what;
      if (c.message != nullptr) {
        EXPECT_EQ(what, error_text(c.code, utf8_to_utf16(c.message)));
      }
    }
  }

  TestCursor cursor;
  std::vector<std::vector<std::byte>> buffers;
};

// Table T(A integer, B varchar(10), C wide varchar(10), D wide memo (BLOB),
// E double), every field visible. row() builds a record buffer; a missing
// value is NULL.
class TableFixture : public CursorFixture {
 protected:
  void SetUp() override {
    TKVTFieldDefs table;
    add(table, u"A", aftInteger, 0);
    add(table, u"B", aftString, 10);
    add(table, u"C", aftWideString, 10);
    add(table, u"D", aftWideMemo, 0);
    add(table, u"E", aftDouble, 0);
    cursor.FTableName = u"T";
    cursor.init_fields(table);
  }

  std::byte* row(std::optional<std::int32_t> a, std::optional<std::string> b = std::nullopt,
               std::optional<std::u16string> c = std::nullopt,
               std::optional<double> e = std::nullopt) {
    std::byte* p = null_row();
    TKVTVariant v;
    if (a) {
      v.Clear(bftSignedInt32);
      v.SetAsInteger(*a);
      cursor.SetFieldValue(v, 0, true, p);
    }
    if (b) {
      v.Clear(bftVarchar);
      v.SetAsString(*b);
      cursor.SetFieldValue(v, 1, true, p);
    }
    if (c) {
      v.Clear(bftWideVarchar);
      v.SetAsWideString(*c);
      cursor.SetFieldValue(v, 2, true, p);
    }
    if (e) {
      v.Clear(bftDouble);
      v.SetAsDouble(*e);
      cursor.SetFieldValue(v, 4, true, p);
    }
    return p;
  }

  NodePtr field(std::u16string_view name) {
    return std::make_unique<TKVTExprNodeField>(nullptr, &cursor, name, u"");
  }
};

// --- an operator double ---------------------------------------------------------------------

// Result fields by table and name; the current row's values are set by the
// test.
class FakeAO : public TKVTAO {
 public:
  struct Field {
    std::u16string table, name;
    TKVTAdvancedFieldType type;
    std::int32_t size;
  };
  std::vector<Field> fields;
  std::map<std::int32_t, std::int64_t> row;  // field number -> value; missing: NULL
  std::vector<std::u16string> dataset_fields;

  std::int32_t FieldExists(std::u16string_view FieldName, std::u16string_view TableName, bool,
                           std::vector<std::int32_t>* FieldNumbers, bool) override {
    std::int32_t n = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == FieldName && (TableName.empty() || fields[i].table == TableName)) {
        ++n;
        if (FieldNumbers != nullptr) FieldNumbers->push_back(static_cast<std::int32_t>(i));
      }
    }
    return n;
  }
  TKVTAdvancedFieldType GetFieldType(std::int32_t FieldNo) override {
    return fields.at(static_cast<std::size_t>(FieldNo)).type;
  }
  std::int32_t GetFieldSize(std::int32_t FieldNo) override {
    return fields.at(static_cast<std::size_t>(FieldNo)).size;
  }
  std::int32_t GetFieldPrecision(std::int32_t) override { return 0; }
  void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool, bool) override {
    const auto it = row.find(FieldNo);
    if (it == row.end()) {
      Value.Clear(bftSignedInt64);
    } else {
      Value.Clear(bftSignedInt64);
      Value.SetAsInt64(it->second);
    }
  }
  bool SourceDatasetFieldExists(std::u16string_view FieldName) override {
    for (const auto& f : dataset_fields) {
      if (f == FieldName) return true;
    }
    return false;
  }
};

// --- a stub node ----------------------------------------------------------------------------------

// A node of no particular kind: its type and size are set by the test (or
// follow the base rules when base_type / base_size are set), its value is Value, and it counts
// its evaluations. It makes no copies.
class StubNode : public TKVTExprNode {
 public:
  using TKVTExprNode::TKVTExprNode;
  TKVTVariant* GetDataValue() override {
    ++evaluations;
    for (std::int32_t i = 0; i < ChildrenCount(); ++i) Child(i)->GetDataValue();
    if (null_when_child_null) {
      bool any_null = false;
      for (std::int32_t i = 0; i < ChildrenCount(); ++i) {
        any_null = any_null || Child(i)->StoredValue().IsNull();
      }
      if (any_null) {
        Value.Clear(bftSignedInt32);
      } else {
        Value.SetAsInteger(1);
      }
    }
    MarkEvaluated();
    return return_nil ? nullptr : &Value;
  }
  TKVTAdvancedFieldType GetDataType() override {
    return base_type ? TKVTExprNode::GetDataType() : type;
  }
  std::int32_t GetDataSize() override { return base_size ? TKVTExprNode::GetDataSize() : size; }
  bool IsCorrelatedSubQuery() override { return correlated; }
  TKVTVariant& value() { return Value; }

  TKVTAdvancedFieldType type = aftUnknown;
  std::int32_t size = 0;
  bool base_type = false;  // the base rules for the type
  bool base_size = false;  // the base rules for the size
  bool null_when_child_null = true;
  bool return_nil = false;
  bool correlated = false;
  int evaluations = 0;
};

}  // namespace kvt::test
