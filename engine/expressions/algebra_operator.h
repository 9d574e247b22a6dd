#pragma once
// What expression nodes need of the SQL layer's relational-algebra
// operators and select lists, as two small declarations: the abstract
// operator TKVTAO that a field node binds to, and the select-list item
// TKVTSelectListItem that alias resolution reads. The SQL layer derives its
// operators from TKVTAO; this library never depends on that layer.
//
// Ownership: nodes only borrow an operator, which must outlive the binding.
// Thread safety: as the operator implementing it (one statement, one
// thread).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTTypes.h"

namespace kvt {

class TKVTExpression;
class TKVTVariant;

// A relational-algebra operator as expression nodes see it: a row source
// with numbered result fields.
class TKVTAO {
 public:
  virtual ~TKVTAO() = default;

  // The number of result fields named FieldName (and, when TableName is
  // not empty, belonging to that table name or alias); their numbers are
  // appended to FieldNumbers when it is given. Unhide and
  // UnhideChildrenOnly make matching hidden fields of the operator, or of
  // its input operators only, visible.
  virtual std::int32_t FieldExists(std::u16string_view FieldName, std::u16string_view TableName,
                                   bool Unhide, std::vector<std::int32_t>* FieldNumbers,
                                   bool UnhideChildrenOnly) = 0;
  // Declared type, size and precision of result field FieldNo.
  virtual TKVTAdvancedFieldType GetFieldType(std::int32_t FieldNo) = 0;
  virtual std::int32_t GetFieldSize(std::int32_t FieldNo) = 0;
  virtual std::int32_t GetFieldPrecision(std::int32_t FieldNo) = 0;
  // The current row's value of result field FieldNo into Value (an owned
  // copy when bCopy); hidden fields are readable with AccessToHidden.
  virtual void GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                             bool AccessToHidden) = 0;
  // For a table operator: whether the dataset it reads has a field
  // definition named FieldName. False for every other operator.
  virtual bool SourceDatasetFieldExists(std::u16string_view FieldName) = 0;
};

// One item of a select list.
struct TKVTSelectListItem {
  std::u16string TableName;
  bool AllFields = false;
  std::u16string FieldName;
  bool IsExpression = false;
  TKVTExpression* ValueExpr = nullptr;  // the item's expression; not owned here
  std::u16string Pseudonym;             // the alias
};

}  // namespace kvt
