#pragma once
// The select lists and ORDER BY items that statements hand to the
// relational-algebra operators: TKVTFields (an ordered list of select-list
// items, join columns or grouping columns) and TKVTSortSpecification (one
// ORDER BY item). The item record itself, TKVTSelectListItem, is declared
// with the expressions, which read it for alias resolution.
//
// Ownership: a TKVTFields owns the ValueExpr of each of its items until an
// operator takes it over (the item's pointer is then set to nullptr).
// Thread safety: one statement, one thread.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/expressions/algebra_operator.h"

namespace kvt {

class TKVTSQLParams;
class TKVTBaseSession;
class TKVTStoredFunction;

// TKVTFields::Assign with no source ("Nil pointer occured").
inline constexpr std::int32_t kErrFieldsAssignNilSource = 12196;
// TKVTFields::Assign from an object of another class.
inline constexpr std::int32_t kErrFieldsAssignInvalidClass = 12197;

// One ORDER BY item: a column by name (ColumnNumber 0 or less) or the
// 1-based position of a select-list column.
struct TKVTSortSpecification {
  std::u16string TableName;
  std::u16string ColumnName;
  std::int32_t ColumnNumber = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TKVTFields {
 public:
  TKVTFields() = default;
  TKVTFields(const TKVTFields&) = delete;
  TKVTFields& operator=(const TKVTFields&) = delete;
  virtual ~TKVTFields();
  virtual const char* class_name() const noexcept { return "TKVTFields"; }

  // Appends a copy of Item; its ValueExpr belongs to the list from now on.
  void Append(const TKVTSelectListItem& Item);
  // Frees every item's expression (errors while freeing are ignored),
  // wipes the item's texts and empties the list.
  void Clear() noexcept;
  // A deep copy of Source: each expression copied with its node tree.
  // 12196 for a null Source, 12197 when the two are of different classes.
  void Assign(const TKVTFields* Source);
  // Points every item's expression at the stored function and the
  // parameter list. (An expression keeps the session it was made with.)
  // With LSession, the items' expressions are bound to that session too.
  void UpdateExpressionParams(TKVTStoredFunction* LStoredFunction, TKVTSQLParams* LParams,
                              TKVTBaseSession* LSession = nullptr);

  std::vector<TKVTSelectListItem>& Items() noexcept { return FItems; }
  const std::vector<TKVTSelectListItem>& Items() const noexcept { return FItems; }
  std::int32_t ItemCount() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  bool CaseInsensitive = false;

 private:
  std::vector<TKVTSelectListItem> FItems;
};

}  // namespace kvt
