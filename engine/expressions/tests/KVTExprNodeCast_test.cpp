// Cast and system nodes: CAST's conversions and its size limit (before and
// after the conversion), NULL operands, result types, copies and linked
// operands over records; LASTAUTOINC through a reader factory (the value
// read anew at every evaluation, the column checked when the node is
// built, copies opening the table again) and the cursor-backed reader.
#include "engine/expressions/KVTExprNodeCast.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/expressions/KVTExprNodeSystem.h"
#include "engine/expressions/tests/value_node_test_util.h"

namespace kvt {
namespace KVTExprNodeCast_test {
namespace {

using namespace test;

// The optional size child is left null when the CAST carries no length.
NodePtr cast(NodePtr operand, TKVTAdvancedFieldType type, NodePtr size = nullptr) {
  return std::make_unique<TKVTExprNodeCast>(nullptr, std::move(operand), type, std::move(size));
}

TEST(CastNode, ConversionsAndSizes) {
  struct Case {
    const char* what;
    NodePtr node;
    const char* result;
    TKVTBaseFieldType stored;  // the value's type afterwards
    std::int32_t error;
  };
  // 12345 AS VARCHAR(3) first becomes "12345" and is then cut to "123", so the limit applies to
  // the converted text. A size of 0 or below means no limit. A NULL operand stays NULL but takes
  // the target's stored type.
  Case cases[] = {
      {"10 chars AS VARCHAR(4)", cast(lit_str("abcdefghij"), aftString, lit_int(4)), "abcd", bftVarchar, 0},
      {"10 chars AS VARCHAR", cast(lit_str("abcdefghij"), aftString), "abcdefghij", bftVarchar, 0},
      {"size 0: no limit", cast(lit_str("abcdefghij"), aftString, lit_int(0)), "abcdefghij", bftVarchar, 0},
      {"negative size: no limit", cast(lit_str("abc"), aftString, lit_int(-5)), "abc", bftVarchar, 0},
      {"12345 AS VARCHAR(3): cut after converting", cast(lit_int(12345), aftString, lit_int(3)), "123", bftVarchar, 0},
      {"12345 AS WIDEVARCHAR(2)", cast(lit_int(12345), aftWideString, lit_int(2)), "12", bftWideVarchar, 0},
      {"wide AS WIDEVARCHAR(2)", cast(lit_wide(u"žluť"), aftWideString, lit_int(2)), "žl", bftWideVarchar, 0},
      {"wide AS VARCHAR(3)", cast(lit_wide(u"žluť"), aftString, lit_int(3)), "žlu", bftVarchar, 0},
      {"NULL AS INTEGER", cast(lit_null(bftVarchar), aftInteger), "N", bftSignedInt32, 0},
      {"NULL AS VARCHAR(2)", cast(lit_null(bftSignedInt64), aftString, lit_int(2)), "N", bftVarchar, 0},
      {"'12' AS INTEGER", cast(lit_str("12"), aftInteger), "12", bftSignedInt32, 0},
      {"2.75 AS LARGEINT", cast(lit_double(2.75), aftLargeint), "2", bftSignedInt64, 0},
      {"'x' AS INTEGER", cast(lit_str("x"), aftInteger), "", bftUnknown, kErrCastSourceTooShort},
      {"size NULL", cast(lit_str("x"), aftString, lit_null()), "", bftUnknown, kErrValueIsNull},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Error cases are checked only for the code, because no result or stored type exists
    // afterwards.
    if (c.error != 0) {
      EXPECT_KVT_ERROR(c.node->GetDataValue(), c.error);
      continue;
    }
    EXPECT_EQ(eval(*c.node), c.result);
    EXPECT_EQ(c.node->StoredValue().DataType(), c.stored);
  }
}

TEST(CastNode, TypeIsTheTargetAndCopiesKeepIt) {
  NodePtr n = cast(lit_str("7"), aftSmallint);
  EXPECT_EQ(n->GetDataType(), aftSmallint);
  NodePtr copy = n->MakeCopy(nullptr);
  EXPECT_EQ(copy->GetDataType(), aftSmallint);
  EXPECT_EQ(eval(*copy), "7");
  // The copy's stored value takes the base type of the SMALLINT target, a signed 16-bit integer.
  EXPECT_EQ(copy->StoredValue().DataType(), bftSignedInt16);
  // The declared size of a VARCHAR target: each child counts at least 1024.
  EXPECT_EQ(cast(lit_str("abc"), aftString)->GetDataSize(), 1024);
}

class CastRows : public TableFixture {};

TEST_F(CastRows, OperandsStayLinkedAndRecordsUnchanged) {
  NodePtr short_cast = cast(field(u"B"), aftString, lit_int(20));
  NodePtr cut = cast(field(u"B"), aftString, lit_int(2));
  NodePtr to_int = cast(field(u"A"), aftLargeint);
  // The same three CAST nodes evaluate every row, so each AssignCursorBuffer switches the operands
  // to the new record.
  for (NodePtr* n : {&short_cast, &cut, &to_int}) (*n)->AssignCursor(&cursor);
  std::vector<std::byte*> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(row(i, "row" + std::to_string(i)));
  const auto before = buffers;
  for (std::byte* r : rows) {
    for (NodePtr* n : {&short_cast, &cut, &to_int}) {
      (*n)->AssignCursorBuffer(r);
      (*n)->GetDataValue();
    }
  }
  EXPECT_TRUE(buffers == before);
  EXPECT_EQ(eval(*short_cast), "row49");
  EXPECT_TRUE(short_cast->StoredValue().IsDataLinked());  // a text within the size is not copied
  EXPECT_EQ(eval(*cut), "ro");
  // The last row bound is row 49: "row49" fits in 20 characters, the 2-character cut gives "ro",
  // and A gives 49.
  EXPECT_EQ(eval(*to_int), "49");
}

// --- LASTAUTOINC --------------------------------------------------------------------------

// Tables by name, each with its columns (name -> type) and last values.
struct FakeTables : TKVTAutoincReaderFactory {
  // One table's declared column types and the last autoincrement value per column. A test raises
  // the last value to stand for an insert.
  struct Table {
    std::map<std::u16string, TKVTAdvancedFieldType> columns;
    std::map<std::u16string, std::int64_t> last;
  };
  std::map<std::u16string, Table> tables;
  // Counts Open calls, so the test can show that each node, and each copy, opens the table itself.
  int opens = 0;
  TKVTAutoincTable last_opened;

  struct Reader : TKVTAutoincReader {
    Table* table;
    explicit Reader(Table* t) : table(t) {}
    TKVTAdvancedFieldType ColumnType(std::u16string_view name) override {
      const auto it = table->columns.find(std::u16string(name));
      return it == table->columns.end() ? aftUnknown : it->second;
    }
    std::int64_t LastAutoincValue(std::u16string_view name) override {
      // A column missing from the last-value map makes at() throw std::out_of_range.
      return table->last.at(std::u16string(name));
    }
  };
  std::unique_ptr<TKVTAutoincReader> Open(const TKVTAutoincTable& t) override {
    ++opens;
    last_opened = t;
    const auto it = tables.find(t.TableName);
    // An unknown table raises native error 10200, which the test expects when a node is built on a
    // missing table.
    if (it == tables.end()) RaiseKVTError(10200, u"Table '%s' not found", {t.TableName});
    return std::make_unique<Reader>(&it->second);
  }
};

TEST(SystemNode, LastAutoincFollowsInsertsAndChecksTheColumnAtOnce) {
  FakeTables db;
  db.tables[u"Flights"].columns[u"ID"] = aftAutoIncInteger;
  db.tables[u"Flights"].last[u"ID"] = 41;
  TKVTAutoincTable t{"S", "", u"Flights", true};
  // Building the node opens the table once and passes the session name and the in-memory flag to
  // Open.
  TKVTExprNodeSystem node(nullptr, doLASTAUTOINC, db, t, u"ID");
  EXPECT_EQ(db.last_opened.SessionName, "S");
  EXPECT_TRUE(db.last_opened.InMemory);
  EXPECT_EQ(node.GetDataType(), aftAutoIncInteger);
  EXPECT_EQ(node.GetDataSize(), 0);
  EXPECT_EQ(eval(node), "41");
  // The value is read again at each evaluation, so the new last value appears without rebuilding
  // the node.
  db.tables[u"Flights"].last[u"ID"] = 42;  // an insert
  EXPECT_EQ(eval(node), "42");
  EXPECT_EQ(node.StoredValue().DataType(), bftSignedInt64);

  // A copy opens the table for itself.
  NodePtr copy = node.MakeCopy(nullptr);
  // One Open for the original node and one for its copy.
  EXPECT_EQ(db.opens, 2);
  EXPECT_EQ(copy->GetDataType(), aftAutoIncInteger);
  EXPECT_EQ(eval(*copy), "42");

  // A column the table lacks fails when the node is built; so does a
  // table that cannot be opened.
  EXPECT_KVT_ERROR(TKVTExprNodeSystem(nullptr, doLASTAUTOINC, db, t, u"Nope"), kErrAutoincFieldNotFound);
  EXPECT_KVT_ERROR(TKVTExprNodeSystem(nullptr, doLASTAUTOINC, db, {"S", "", u"Gone", false}, u"ID"), 10200);

  // A system node built with an operator other than LASTAUTOINC, or with none at all, fails only
  // when evaluated.
  TKVTExprNodeSystem wrong(nullptr, doCAST, db, t, u"ID");
  EXPECT_KVT_ERROR(wrong.GetDataValue(), kErrSystemUnknownOperator);
  TKVTExprNodeSystem empty(nullptr, true, false);
  EXPECT_KVT_ERROR(empty.GetDataValue(), kErrSystemUnknownOperator);
}

// A cursor whose last autoincrement values a test sets per table field.
class AutoincCursor : public TestCursor {
 public:
  // The last values by table field number, read with at(), so an unknown number throws.
  std::map<std::int32_t, std::int64_t> last;
  std::int64_t LastAutoincValue(std::int32_t FieldNo) override { return last.at(FieldNo); }
};

TEST(SystemNode, CursorReaderLooksColumnsUpInTheTableFields) {
  auto cursor = std::make_unique<AutoincCursor>();
  TKVTFieldDefs defs;
  for (const auto& [name, type] : {std::pair{u"Name", aftString}, std::pair{u"No", aftAutoIncLargeint}}) {
    TKVTFieldDef* d = defs.AddCreated();
    d->SetName(name);
    d->SetFieldDefDataType(type, type == aftString ? 10 : 0);
  }
  cursor->init_fields(defs);
  // Field 1 is "No", the second definition added, so its last value is 7.
  cursor->last[1] = 7;
  TKVTCursorAutoincReader reader(std::move(cursor));
  EXPECT_EQ(reader.ColumnType(u"No"), aftAutoIncLargeint);
  EXPECT_EQ(reader.ColumnType(u"Missing"), aftUnknown);
  EXPECT_EQ(reader.LastAutoincValue(u"No"), 7);
  EXPECT_KVT_ERROR(reader.LastAutoincValue(u"Missing"), kErrAutoincFieldNotFound);
  // With no cursor, every column reads as aftUnknown.
  TKVTCursorAutoincReader none(nullptr);
  EXPECT_EQ(none.ColumnType(u"No"), aftUnknown);
}

}  // namespace
}  // namespace KVTExprNodeCast_test
}  // namespace kvt
