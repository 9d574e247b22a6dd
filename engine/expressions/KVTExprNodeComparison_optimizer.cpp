// The comparison node's optimizer operations: whether an index serves the
// comparison, its index-scan condition, whether it can never hold, and
// whether it is a join condition between two operators.
//
// Operator as seen from the field, by the direction of the index's first
// column (a value on the left turns < into >, <= into >=):
//   from the field   ascending        descending
//   =                scEqual          scEqual
//   >                scGreater        scLower
//   <                scLower          scGreater
//   >=               scGreaterEqual   scLowerEqual
//   <=               scLowerEqual     scGreaterEqual
// Index keys put NULL before every value (after it in a descending
// column), so the NULL bound of a range is "> NULL" as seen from the field.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/expressions/KVTExprNodeComparison.h"

#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/locate_param_node.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTIndexDefs.h"

namespace kvt {

// "Invalid index for search" in the engine's message table.
constexpr std::size_t kMsgInvalidIndexForSearch = 123;

namespace {

bool is_text_field(TKVTBaseFieldType T) noexcept {
  switch (T) {
    case bftChar:
    case bftWideChar:
    case bftVarchar:
    case bftWideVarchar:
    case bftClob:
    case bftWideClob: return true;
    default: return false;
  }
}

TKVTDataOperator mirrored(TKVTDataOperator Op) noexcept {
  switch (Op) {
    case doGT: return doLT;
    case doLT: return doGT;
    case doGE: return doLE;
    case doLE: return doGE;
    default: return Op;
  }
}

TKVTSearchCondition search_condition(TKVTDataOperator Op, bool Descending) noexcept {
  switch (Op) {
    case doEQ: return scEqual;
    case doGT: return Descending ? scLower : scGreater;
    case doLT: return Descending ? scGreater : scLower;
    case doGE: return Descending ? scLowerEqual : scGreaterEqual;
    case doLE: return Descending ? scGreaterEqual : scLowerEqual;
    default: return scNone;
  }
}

// A zeroed record buffer of the cursor for a key.
EngineBuffer new_key_buffer(TKVTCursor& Cursor) {
  EngineBuffer buffer = Cursor.AllocateRecordBuffer();
  std::memset(buffer.get(), 0, static_cast<std::size_t>(Cursor.FRecordBufferSize));
  return buffer;
}

// Which of the two operators holds the field (0: neither or both).
int side_of(TKVTExprNodeField& Field, TKVTAO* AO1, TKVTAO* AO2) {
  // An operator counts its own matches only when it is given a list to
  // report them in; without one it only unhides.
  const auto found_in = [&](TKVTAO* AO) {
    std::vector<std::int32_t> numbers;
    return AO != nullptr &&
           AO->FieldExists(Field.FieldName(), Field.TableName(), true, &numbers, false) > 0;
  };
  const bool in1 = found_in(AO1);
  const bool in2 = found_in(AO2);
  if (in1 == in2) return 0;
  return in1 ? 1 : 2;
}

bool is_value_node(const TKVTExprNode* Node) noexcept {
  return dynamic_cast<const TKVTExprNodeConst*>(Node) != nullptr ||
         dynamic_cast<const LocateParamNode*>(Node) != nullptr;
}

}  // namespace

TKVTExprNodeField* TKVTExprNodeComparison::index_field() const noexcept {
  if (ChildrenCount() != 2) return nullptr;
  if (auto* f = dynamic_cast<TKVTExprNodeField*>(Children[1].get())) return f;
  return dynamic_cast<TKVTExprNodeField*>(Children[0].get());
}

TKVTExprNode* TKVTExprNodeComparison::index_value() const noexcept {
  if (ChildrenCount() != 2) return nullptr;
  if (is_value_node(Children[1].get())) return Children[1].get();
  return is_value_node(Children[0].get()) ? Children[0].get() : nullptr;
}

bool TKVTExprNodeComparison::CanUseIndex(const TKVTIndexDef& IndexDef) {
  TKVTExprNodeField* field = index_field();
  TKVTExprNode* value = index_value();
  if (field == nullptr || value == nullptr || FPartialKey) return false;
  if (FOperator != doEQ && FOperator != doGT && FOperator != doLT && FOperator != doGE &&
      FOperator != doLE) {
    return false;
  }
  return IndexServes(*field, *value, FCaseInsensitive, IndexDef);
}

bool TKVTExprNodeComparison::IsIndexValueNode(const TKVTExprNode* Node) noexcept {
  return is_value_node(Node);
}

bool TKVTExprNodeComparison::IndexServes(TKVTExprNodeField& Field, TKVTExprNode& Value,
                                         bool CaseInsensitive, const TKVTIndexDef& IndexDef) {
  if (IndexDef.ColumnCount() < 1) return false;
  const TKVTIndexColumn& column = IndexDef.GetIndexColumn(0);
  const TKVTBaseFieldType ft = Field.BaseFieldType();
  if (is_text_field(ft) && column.CaseInsensitive() != CaseInsensitive) return false;
  if (CalcNameCRC(column.FFieldName, true) != Field.FieldNameCRC()) return false;
  // The scan compares in the common type, the index in the field's: they
  // agree only when the common type is of the field's kind.
  const TKVTVariant* current = Value.GetDataValue();
  if (current == nullptr || current->IsNull()) return false;
  const TKVTVariant& v = *current;
  const FieldValueClass fk = index_value_class(ft);
  if (fk == FieldValueClass::kNone) return false;
  const TKVTBaseFieldType common = GetCommonBaseFieldType(ft, v.DataType());
  if (common == bftUnknown || index_value_class(common) != fk) return false;
  // The value itself is of the field's kind, or an ANSI text widened
  // without loss for a wide field.
  const FieldValueClass vk = index_value_class(v.DataType());
  return vk == fk || (fk == FieldValueClass::kWideText && vk == FieldValueClass::kAnsiText);
}

bool TKVTExprNodeComparison::AddAsIndexScanCondition(TKVTScanSearchConditionArray& ScanConditions,
                                                     const TKVTIndexDef& IndexDef,
                                                     TKVTExtractedConditionsInfo& Info,
                                                     TKVTExpression* Expression) {
  TKVTExprNodeField* field = index_field();
  TKVTExprNode* value = index_value();
  if (field == nullptr || value == nullptr) RaisePointerIsNil(kErrIndexScanOperandMissing);
  const bool field_second = ChildrenCount() == 2 && Children[1].get() == field;
  const TKVTDataOperator op = field_second ? mirrored(FOperator) : FOperator;
  EngineBuffer key = IndexKey(*field, *value, FCaseInsensitive);
  if (!key) return false;
  AddIndexBound(ScanConditions, Info, std::move(key), op, IndexDef, Expression, this);
  // Under three-valued logic a range never holds for NULL, which the index
  // keeps at one end: a second bound, "field > NULL", keeps it out.
  if (op != doEQ && F3ValueLogic) AddNullBound(ScanConditions, Info, *field, IndexDef, Expression);
  return true;
}

EngineBuffer TKVTExprNodeComparison::IndexKey(TKVTExprNodeField& Field, TKVTExprNode& Value,
                                              bool CaseInsensitive) {
  TKVTCursor* cursor = Field.Cursor();
  if (cursor == nullptr) RaisePointerIsNil(kErrIndexScanFieldUnbound);
  // The key: the value in the field's type. A value that does not read
  // back equal (2.5 in an integer, a text cut to the field) would make the
  // index find other records than the comparison accepts.
  EngineBuffer key = new_key_buffer(*cursor);
  TKVTVariant original;
  original.Assign(Value.GetDataValue(), true, false);
  try {
    TKVTVariant written;
    written.Assign(&original, true, false);
    cursor->SetFieldValue(written, Field.FieldNo(), true, key.get());
    TKVTVariant read_back;
    read_back.SetData(key.get() + Field.FieldOffsetInBuffer(), Field.FieldSize(),
                      Field.BaseFieldType(), false, false);
    if (read_back.Compare(original, false, CaseInsensitive, false) != cmprEqual) return nullptr;
  } catch (const EKVTException&) {
    return nullptr;
  }
  return key;
}

void TKVTExprNodeComparison::AddIndexBound(TKVTScanSearchConditionArray& ScanConditions,
                                           TKVTExtractedConditionsInfo& Info, EngineBuffer Key,
                                           TKVTDataOperator OpFromField,
                                           const TKVTIndexDef& IndexDef,
                                           TKVTExpression* Expression, TKVTExprNode* Node) {
  if (IndexDef.ColumnCount() < 1)
    throw EKVTException(kErrIndexScanNoColumns, kMessageTable[kMsgInvalidIndexForSearch]);
  TKVTScanSearchCondition condition;
  condition.Condition = search_condition(OpFromField, IndexDef.GetIndexColumn(0).Descending());
  condition.KeyRecordBuffer = Key.get();
  condition.KeyFieldCount = 1;
  condition.IndexID = IndexDef.ObjectID();
  ScanConditions.AddCondition(condition);
  TKVTExtractedConditionInfo entry;
  entry.KeyRecordBuffer = std::move(Key);
  entry.Node = Node;
  entry.Expression = Expression;
  Info.push_back(std::move(entry));
}

void TKVTExprNodeComparison::AddNullBound(TKVTScanSearchConditionArray& ScanConditions,
                                          TKVTExtractedConditionsInfo& Info,
                                          TKVTExprNodeField& Field, const TKVTIndexDef& IndexDef,
                                          TKVTExpression* Expression) {
  TKVTCursor* cursor = Field.Cursor();
  if (cursor == nullptr) RaisePointerIsNil(kErrIndexScanFieldUnbound);
  EngineBuffer null_key = new_key_buffer(*cursor);
  TKVTVariant null_value(Field.BaseFieldType());
  cursor->SetFieldValue(null_value, Field.FieldNo(), true, null_key.get());
  AddIndexBound(ScanConditions, Info, std::move(null_key), doGT, IndexDef, Expression, nullptr);
}

bool TKVTExprNodeComparison::IsIncompatible() {
  if (FOperator != doEQ) return false;
  TKVTExprNodeField* field = index_field();
  const auto* value = dynamic_cast<const TKVTExprNodeConst*>(index_value());
  if (field == nullptr || value == nullptr) return false;
  const TKVTBaseFieldType ft = field->BaseFieldType();
  // Large texts have no length limit.
  if (ft != bftChar && ft != bftVarchar && ft != bftWideChar && ft != bftWideVarchar) return false;
  const TKVTVariant& v = value->StoredValue();
  if (v.IsNull() || !v.IsStringDataType()) return false;
  // Characters the field holds: a cursor-bound field knows its slot (the
  // characters plus the terminator), an operator's field its declared size.
  std::int32_t capacity = field->FieldSize();
  if (field->Cursor() != nullptr) {
    const std::int32_t width = IsWideStringBaseFieldType(ft) ? 2 : 1;
    capacity = field->FieldSize() / width - 1;
  }
  if (capacity <= 0) return false;
  // Trailing blanks may compare as insignificant: they do not count.
  std::u16string text = v.AsWideString();
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return static_cast<std::int64_t>(text.size()) > capacity;
}

bool TKVTExprNodeComparison::IsJoinCondition(TKVTAO* AO1, TKVTAO* AO2) {
  return JoinField(AO1, AO2, true) != nullptr;
}

TKVTExprNode* TKVTExprNodeComparison::JoinField(TKVTAO* AO1, TKVTAO* AO2, bool FirstSide) {
  if (FOperator != doEQ || ChildrenCount() != 2) return nullptr;
  auto* a = dynamic_cast<TKVTExprNodeField*>(Children[0].get());
  auto* b = dynamic_cast<TKVTExprNodeField*>(Children[1].get());
  if (a == nullptr || b == nullptr) return nullptr;
  const int sa = side_of(*a, AO1, AO2);
  const int sb = side_of(*b, AO1, AO2);
  if (sa == 0 || sb == 0 || sa == sb) return nullptr;
  const int wanted = FirstSide ? 1 : 2;
  return sa == wanted ? static_cast<TKVTExprNode*>(a) : b;
}

}  // namespace kvt
