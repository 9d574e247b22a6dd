#pragma once
// KVTExprNodeField: TKVTExprNodeField, the leaf through which an expression
// reads a column: of a record buffer of a cursor (filters, locate and
// foreign-key conditions; AssignCursor, then AssignCursorBuffer per record
// to test) or of the current row of a relational-algebra operator (SQL
// statements; AssignAO). Bound to at most one source at a time.
//
// A value read from a record buffer is linked into the buffer, not copied
// (BLOB fields excepted, which the cursor reads into Value); it is valid
// while the buffer holds that record.
// Ownership: the cursor, the record buffer and the operator are borrowed
// and must outlive the binding. The names are wiped when the node is freed.
// Thread safety: one thread at a time per tree; a BLOB read briefly points
// the cursor's current record buffer at the node's buffer, so that thread
// must be the cursor's only user meanwhile.
#include <string>
#include <string_view>

#include "engine/expressions/KVTExprNode.h"

namespace kvt {

// GetDataValue: the record's field is not NULL but no cursor is bound
// ("Nil pointer occured").
inline constexpr std::int32_t kErrFieldValueNoCursor = 11300;
// GetDataValue: neither a record buffer nor an operator is bound, or the
// field is unbound ("Dataset and AO not assigned").
inline constexpr std::int32_t kErrFieldNotBound = 30196;
// AssignAO: the operator has not exactly one field of that name.
inline constexpr std::int32_t kErrFieldNotFoundInAO = 30197;
// AssignCursor: a nil cursor ("Value is Null").
inline constexpr std::int32_t kErrAssignNilCursor = 30202;
// AssignCursor: the cursor has no field of that name.
inline constexpr std::int32_t kErrFieldNotFoundInCursor = 30115;
// CheckInvalidFieldNames: a field that no operator accepted.
inline constexpr std::int32_t kErrInvalidFieldName = 11764;

class TKVTExprNodeField : public TKVTExprNode {
 public:
  // An unbound node for the column FieldName of TableName (empty: any
  // table), bound at once to Cursor when it is given.
  TKVTExprNodeField(TKVTExpression* aParentExpr, TKVTCursor* Cursor, std::u16string_view FieldName,
                    std::u16string_view TableName);
  ~TKVTExprNodeField() override;

  const char* className() const noexcept override { return "TKVTExprNodeField"; }
  TKVTExprNodeField* AsFieldNode() noexcept override { return this; }

  bool CanBeAssignedToSourceDataset(TKVTAO* AO) override;
  bool IsNodeFieldChildrenLinkedToAO(TKVTAO* AO) override;
  // The field's value in the bound record buffer (NULL of the field's type
  // when its NULL bit is set), or the operator's current value of it.
  // 30196 when unbound, 11300 for a record buffer without a cursor.
  TKVTVariant* GetDataValue() override;
  // Binds to the operator's one result field of this name (30197 when there
  // is not exactly one); nothing while DoNotReassign is set.
  void AssignAO(TKVTAO* AO) override;
  // Binds to the cursor's field of this name (table fields first, then
  // visible fields) and to its current record buffer; 30202 for a nil
  // cursor, 30115 when the field is missing; nothing while DoNotReassign is
  // set. The node's own case flag is not taken from the cursor.
  void AssignCursor(TKVTCursor* Cursor) override;
  // The record buffer to read; ignored while bound to an operator.
  void AssignCursorBuffer(std::byte* Buffer) override;
  TKVTAdvancedFieldType GetDataType() override { return FFieldType; }
  std::int32_t GetDataSize() override { return FFieldSize; }
  // True when AO has exactly one visible result field of this name.
  bool CanBeAssigned(TKVTAO* AO) override;
  void ReplacePseudonyms(std::span<const TKVTSelectListItem> Items) override;
  bool ExtractAllExternalFieldNodes(TKVTExternalFieldNodeList& List, TKVTAO* AO) override;
  // Always raises 11764 naming the field.
  void CheckInvalidFieldNames() override;
  NodePtr CreateEmptyCopy(TKVTExpression* aParentExpr) const override;
  // The base copy, then the names and the binding: a copy reads the same
  // source until it is bound again.
  void Assign(const TKVTExprNode* Source) override;

  // Writes the names into Item and clears its value expression.
  void FillItem(TKVTSelectListItem& Item) const;

  const std::u16string& TableName() const noexcept { return FTableName; }
  const std::u16string& FieldName() const noexcept { return FFieldName; }
  std::uint32_t TableNameCRC() const noexcept { return FTableNameCRC; }
  std::uint32_t FieldNameCRC() const noexcept { return FFieldNameCRC; }
  std::int32_t FieldNo() const noexcept { return FFieldNo; }
  std::int32_t FieldOffsetInBuffer() const noexcept { return FFieldOffsetInBuffer; }
  std::int32_t FieldSize() const noexcept { return FFieldSize; }
  TKVTBaseFieldType BaseFieldType() const noexcept { return FBaseFieldType; }
  TKVTCursor* Cursor() const noexcept { return LCursor; }
  // The record buffer read (nullptr when none, or when bound to an operator).
  std::byte* RecordBuffer() const noexcept { return LRecordBuffer; }
  TKVTAO* AO() const noexcept { return LAO; }
  // A number that changes whenever the binding changes (cursor, operator,
  // record buffer, field number, slot, type or size), unique across all
  // field nodes and never 0: a reader that worked out where the field
  // lies may keep its answer while the number stays the same.
  std::uint64_t BindingStamp() const noexcept { return FBindingStamp; }

 private:
  void note_binding() noexcept;
  void set_names(std::u16string_view FieldName, std::u16string_view TableName);
  // "table.field", or the field name alone when AlwaysDot is false and
  // there is no table name.
  std::u16string qualified_name(bool AlwaysDot) const;

  TKVTCursor* LCursor = nullptr;
  TKVTAO* LAO = nullptr;
  std::byte* LRecordBuffer = nullptr;
  std::u16string FTableName;
  std::uint32_t FTableNameCRC = 0;
  std::u16string FFieldName;
  std::uint32_t FFieldNameCRC = 0;
  std::int32_t FFieldNo = -1;
  std::int32_t FFieldOffsetInBuffer = 0;
  TKVTAdvancedFieldType FFieldType = aftUnknown;
  TKVTBaseFieldType FBaseFieldType = bftUnknown;
  std::int32_t FFieldSize = 0;
  std::int32_t FFieldPrecision = 0;
  bool FIsBlob = false;
  std::uint64_t FBindingStamp = 0;
};

}  // namespace kvt
