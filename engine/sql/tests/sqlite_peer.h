#pragma once
// Shared by the SQL operator tests: SQLite as the peer that gives the
// expected rows, the rows of an operator's result in the same text form,
// a value expression parsed from text, and a closed table component over
// a table of the in-memory database "D".
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTLexer.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "platform/core/utf.h"

namespace kvt::test {

// Runs sql on the peer; the test fails when SQLite refuses it.
inline void peer_exec(sqlite3* peer, const std::string& sql) {
  ASSERT_EQ(sqlite3_exec(peer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

// The peer's rows of sql, each as its column texts joined by "|" (NULL
// written "NULL").
inline std::vector<std::string> peer_rows(sqlite3* peer, const char* sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(peer, sql, -1, &st, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i > 0) row += "|";
      const unsigned char* txt = sqlite3_column_text(st, i);
      row += txt ? reinterpret_cast<const char*>(txt) : "NULL";
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  return out;
}

// A value in the peer's text form: NULL, integers in decimal, anything
// else as its text.
inline std::string text_of(const TKVTVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsIntegerDataType()) return std::to_string(v.AsInt64());
  return utf16_to_utf8(v.AsWideString());
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The rows of root's result, in the form of peer_rows.
inline std::vector<std::string> rows_of(sql::TKVTAO& root) {
  std::vector<std::string> out;
  TKVTTable& r = *root.ResultDataset();
  TKVTVariant v;
  for (r.First(); !r.Eof(); r.Next()) {
    std::string row;
    for (std::int32_t i = 0; i < r.FieldCount(); ++i) {
      if (i > 0) row += "|";
      r.GetFieldValue(v, i, false, false);
      row += text_of(v);
    }
    out.push_back(row);
  }
  return out;
}

// The rows of a result table, each value followed by its field's data
// type ("value/type|"): two plans must agree on the types too.
inline std::vector<std::string> typed_rows_of(TKVTTable& r) {
  std::vector<std::string> out;
  TKVTVariant v;
  for (r.First(); !r.Eof(); r.Next()) {
    std::string row;
    for (std::int32_t i = 0; i < r.FieldCount(); ++i) {
      r.GetFieldValue(v, i, false, false);
      row += text_of(v) + "/" + std::to_string(static_cast<int>(r.Fields(i).DataType())) + "|";
    }
    out.push_back(row);
  }
  return out;
}

// The value expression of text, parsed without a cursor or parameters.
inline std::unique_ptr<TKVTExpression> parse_value_expression(const char16_t* text) {
  TKVTLexer lexer(text, nullptr);
  EXPECT_TRUE(lexer.GetNextCommand());
  auto e = std::make_unique<TKVTExpression>(nullptr, nullptr);
  e->ParseForValueExpression(lexer);
  return e;
}

// A closed table component over `name` in the in-memory database "D" of
// session "Work".
inline std::unique_ptr<TKVTTable> memory_table(std::u16string_view name) {
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName("Work");
  t->SetInMemory(true);
  t->SetDatabaseName("D");
  t->SetTableName(name);
  return t;
}

}  // namespace kvt::test
