#pragma once
// KVTTableReference: TKVTTableReference, one FROM item of a query
// block: a table (of the statement's database, of the in-memory
// database "MEMORY", or of a named database), the system table TABLES, a
// sub-query, or the join of two FROM items with its join type, NATURAL
// flag, USING names and ON condition. A FROM item followed by joins becomes
// a left-deep tree whose root is the item the FROM clause holds
// (MakeJoin).
//
// Ownership: an item owns its operands, its USING list, its ON condition,
// the parameter values of a sub-query item and the parsed sub-query.
// Thread safety: one statement, one thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/algebra_operator.h"

namespace kvt {

class TKVTBaseSession;
class TKVTExpression;
class TKVTSQLParams;
class TKVTSQLUnion;
class TKVTStoredFunction;

// Assign from no item ("Nil pointer occured") or from another class.
inline constexpr std::int32_t kErrTableRefAssignNil = 12189;
inline constexpr std::int32_t kErrTableRefAssignClass = 12190;

// What a FROM item is.
enum TKVTTableType : std::uint8_t { attTable, attJoinedTable, attSubQuery };

class TKVTTableReference {
 public:
  // A table item with empty names, no operands, list, condition or
  // parameters.
  TKVTTableReference();
  TKVTTableReference(const TKVTTableReference&) = delete;
  TKVTTableReference& operator=(const TKVTTableReference&) = delete;
  virtual ~TKVTTableReference();
  virtual const char* ClassName() const noexcept { return "TKVTTableReference"; }

  // The item's whole present content moves into a new left operand; the
  // item becomes the join of that operand and RightNode (taken over) with
  // JType, IsNatural, the USING names (null without USING) and the ON
  // condition (null without ON).
  void MakeJoin(std::unique_ptr<TKVTTableReference> RightNode, TKVTJoinType JType, bool IsNatural,
                std::unique_ptr<std::vector<std::u16string>> Fields,
                std::unique_ptr<TKVTExpression> OnCondition);
  // A deep copy of Source (operands, USING list, ON condition, parameters
  // and sub-query copied); what the item held before is freed. 12189 for a
  // null Source, 12190 for another class.
  void Assign(const TKVTTableReference* Source);
  // Operands first; the ON condition gets the stored function, session and
  // local parameters; the session's names fill what the item lacks.
  void UpdateExpressionParams(TKVTStoredFunction* LStoredFunction, TKVTBaseSession* LSession,
                              TKVTSQLParams* LParams);

  TKVTTableType TableType = attTable;
  std::string SessionName;
  std::string DatabaseName;  // "MEMORY" for a table named with MEMORY
  std::u16string TableName;
  std::u16string SubQuerySQL;             // the text of a sub-query item
  std::unique_ptr<TKVTSQLParams> Params;  // parameter values of a sub-query item
  std::u16string Pseudonym;
  bool InMemory = false;
  bool NaturalJoin = false;
  TKVTJoinType JoinType = ajtInner;
  std::unique_ptr<TKVTTableReference> LeftTable, RightTable;
  std::unique_ptr<std::vector<std::u16string>> UsingFields;  // null without USING
  std::unique_ptr<TKVTExpression> SearchCondition;           // ON; null without ON
  bool SystemTable = false;
  // The parsed query of a sub-query item (the query that SubQuerySQL
  // rebuilds); running it is the table operator's.
  std::unique_ptr<TKVTSQLUnion> SubQuery;
};

}  // namespace kvt
