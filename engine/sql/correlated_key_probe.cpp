// The key probe of a correlated EXISTS: recognising the query's shape,
// finding the index, and the lookup per outer row.
#include "engine/sql/correlated_key_probe.h"

#include <cstring>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/value_size.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/record_buffer.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/sql_texts.h"
#include "engine/tables/KVTLocalCursor.h"

namespace kvt::sql {

namespace {

// The field node of Source's table on one side of Eq and, on the other,
// the stand-in of an outer reference of Root; false for another shape.
bool split_key_equality(TKVTAO& Root, TKVTExprNode& Eq, TKVTExprNodeField*& Inner,
                        TKVTExprNode*& Outer) {
  if (Eq.Operator() != doEQ || Eq.ChildrenCount() != 2) return false;
  for (std::int32_t side = 0; side < 2; ++side) {
    TKVTExprNodeField* f = Eq.Child(side)->AsFieldNode();
    TKVTExprNode* other = Eq.Child(1 - side);
    if (f == nullptr) continue;
    for (TKVTExternalFieldNode& n : Root.ExternalFieldNodes()) {
      if (n.Const != other || n.Field == nullptr) continue;
      Inner = f;
      Outer = n.Field;
      return true;
    }
  }
  return false;
}

}  // namespace

CorrelatedKeyProbe::~CorrelatedKeyProbe() = default;

std::unique_ptr<CorrelatedKeyProbe> CorrelatedKeyProbe::Make(TKVTAO& Root) {
  auto* leaf = dynamic_cast<TKVTAOTable*>(&Root);
  // Read live, the table's cursor evaluates the whole condition and the
  // select list holds columns only.
  if (leaf == nullptr || !leaf->Live() || leaf->IsSystemTable() || leaf->IsSubQuerySource() ||
      Root.HasTopRows())
    return nullptr;
  for (const TKVTFieldLink& l : Root.FieldLinks())
    if (l.IsExpression || l.IsAggregate) return nullptr;
  TKVTTable* src = leaf->SourceDataset();
  TKVTExpression* filter = Root.FilterExpr();
  if (src == nullptr || src->Temporary() || filter == nullptr || filter->RootExprNode() == nullptr)
    return nullptr;
  TKVTExprNodeField* inner = nullptr;
  TKVTExprNode* outer = nullptr;
  if (!split_key_equality(Root, *filter->RootExprNode(), inner, outer)) return nullptr;
  if (inner->Cursor() == nullptr || inner->Cursor() != src->Handle()) return nullptr;
  const TKVTBaseFieldType type = inner->BaseFieldType();
  if (!IsIntegerBaseFieldType(type) && !IsDateTimeBaseFieldType(type)) return nullptr;

  auto probe = std::unique_ptr<CorrelatedKeyProbe>(new CorrelatedKeyProbe());
  auto t = std::make_unique<TKVTTable>();
  t->SetSessionName(src->SessionName());
  t->SetInMemory(src->InMemory());
  t->SetDatabaseName(src->DatabaseName());
  t->SetTableName(src->TableName());
  t->Open();
  std::int32_t field_no = -1;
  for (std::int32_t i = 0; i < t->FieldCount() && field_no < 0; ++i)
    if (sql_texts::same_name(t->Fields(i).FieldName(), inner->FieldName())) field_no = i;
  if (field_no < 0) return nullptr;
  // Numbers and dates sort alike with or without case: any index on the
  // column alone serves.
  std::u16string index;
  for (const char16_t* order : {u"ASC", u"DESC"})
    for (const char16_t* cases : {u"CASE", u"NO_CASE"}) {
      if (!index.empty()) break;
      TKVTWideStringList fields, asc_desc, case_ins;
      fields.Add(t->Fields(field_no).FieldName());
      asc_desc.Add(order);
      case_ins.Add(cases);
      index = t->FindIndex(fields, asc_desc, case_ins);
    }
  if (index.empty()) return nullptr;
  t->SetIndexName(index);
  probe->FKey = t->Handle()->AllocateKeyRecordBuffer();
  t->Handle()->InternalInitKeyBuffer(probe->FKey.get());
  probe->LOuter = outer;
  probe->FTable = std::move(t);
  probe->LLocal = dynamic_cast<TKVTLocalCursor*>(probe->FTable->Handle());
  probe->FFieldNo = field_no;
  probe->FType = type;
  // The slot the cursor's SetFieldValue would write for this visible field,
  // used directly when it holds exactly a value of the column's type.
  const TKVTCursor& c = *probe->FTable->Handle();
  const TKVTFieldDef* def = c.FVisibleFieldDefs.GetDef(field_no);
  const std::int32_t width = fixed_value_size(type);
  if (def != nullptr && def->FBaseFieldType == type && width > 0 && def->FMemoryDataSize == width &&
      def->FMemoryOffset >= 0 && def->FMemoryOffset + width <= c.FKeyBufferSize &&
      def->FFieldNoReference >= 0 && def->FFieldNoReference < c.FFieldDefs.Count()) {
    probe->key_offset_ = def->FMemoryOffset;
    probe->key_size_ = width;
    probe->key_null_bit_ = def->FFieldNoReference;
  }
  return probe;
}

std::optional<bool> CorrelatedKeyProbe::Exists() {
  TKVTVariant* v = LOuter->GetDataValue();
  if (v == nullptr || v->IsNull() || v->DataType() != FType) return std::nullopt;
  // Only whether the key is there counts: the table's index answers it
  // without moving the cursor or reading a record (which nothing reads).
  TKVTCursor& c = *FTable->Handle();
  if (key_offset_ >= 0 && v->DataSize() >= key_size_ && v->PData() != nullptr) {
    std::memcpy(FKey.get() + key_offset_, v->PData(), static_cast<std::size_t>(key_size_));
    SetFieldNull(FKey.get(), key_null_bit_, false);
  } else {
    c.SetFieldValue(*v, FFieldNo, false, FKey.get());
  }
  c.FKeyBuffer = FKey.get();
  c.FKeyFieldCount = 1;
  if (LLocal != nullptr) return LLocal->KeyExists();
  return c.FindKey(scEqual);
}

}  // namespace kvt::sql
