#include "engine/expressions/KVTExprNodeField.h"

#include <atomic>
#include <vector>

#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/wipe.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

namespace {

// The binding stamps handed out so far (BindingStamp).
std::atomic<std::uint64_t> g_field_bindings{0};

// Points the cursor's current record buffer elsewhere for one read and
// puts the old one back, also when the read fails.
class CurrentBufferSwap {
 public:
  CurrentBufferSwap(TKVTCursor& cursor, std::byte* buffer) noexcept
      : cursor_(cursor), saved_(cursor.FCurrentRecordBuffer) {
    cursor_.FCurrentRecordBuffer = buffer;
  }
  // The destructor restores the saved buffer on every exit from the scope, including an exception
  // thrown by GetBLOBValue.
  ~CurrentBufferSwap() { cursor_.FCurrentRecordBuffer = saved_; }
  CurrentBufferSwap(const CurrentBufferSwap&) = delete;
  CurrentBufferSwap& operator=(const CurrentBufferSwap&) = delete;

 private:
  TKVTCursor& cursor_;
  std::byte* saved_;
};

}  // namespace

TKVTExprNodeField::TKVTExprNodeField(TKVTExpression* aParentExpr, TKVTCursor* Cursor,
                                     std::u16string_view FieldName, std::u16string_view TableName)
    : TKVTExprNode(aParentExpr, true, false) {
  // A stamp is taken even for a node that is never bound.
  note_binding();
  set_names(FieldName, TableName);
  if (Cursor != nullptr) AssignCursor(Cursor);
}

// The names are wiped before the strings are released.
TKVTExprNodeField::~TKVTExprNodeField() {
  wipe_string(FFieldName);
  wipe_string(FTableName);
}

void TKVTExprNodeField::set_names(std::u16string_view FieldName, std::u16string_view TableName) {
  FFieldName.assign(FieldName);
  FTableName.assign(TableName);
  // Lookups compare these CRCs rather than the names, so every change of name must go through
  // set_names.
  FFieldNameCRC = CalcNameCRC(FFieldName, true);
  FTableNameCRC = CalcNameCRC(FTableName, true);
}

std::u16string TKVTExprNodeField::qualified_name(bool AlwaysDot) const {
  // Field "A" in table "T" gives "T.A"; with no table, AlwaysDot gives ".A" and otherwise just
  // "A".
  if (!AlwaysDot && FTableName.empty()) return FFieldName;
  return FTableName + u"." + FFieldName;
}

// --- binding ----------------------------------------------------------------------------

void TKVTExprNodeField::note_binding() noexcept {
  // The counter is atomic, so each stamp is distinct across threads; the +1 makes stamps start at
  // 1.
  FBindingStamp = g_field_bindings.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TKVTExprNodeField::AssignCursor(TKVTCursor* Cursor) {
  // While FDoNotReassign is set, both AssignCursor and AssignAO leave the current binding as it
  // is.
  if (FDoNotReassign) return;
  if (Cursor == nullptr) RaiseKVTError(kErrAssignNilCursor, u"Value is Null");
  std::int32_t field_no = -1;
  // All field definitions are searched first by name CRC; a visible definition only contributes
  // its reference into the full list.
  for (std::int32_t i = 0; i < Cursor->FFieldDefs.Count(); ++i) {
    if (Cursor->FFieldDefs.GetDef(i)->NameCRC() == FFieldNameCRC) {
      field_no = i;
      break;
    }
  }
  if (field_no < 0) {
    for (std::int32_t i = 0; i < Cursor->FVisibleFieldDefs.Count(); ++i) {
      const TKVTFieldDef* visible = Cursor->FVisibleFieldDefs.GetDef(i);
      if (visible->NameCRC() == FFieldNameCRC) {
        field_no = visible->FFieldNoReference;
        break;
      }
    }
  }
  if (field_no < 0) RaiseKVTError(kErrFieldNotFoundInCursor, u"Field '%s' not found", {FFieldName});
  // GetDef checks the number (a visible field's reference included).
  const TKVTFieldDef& def = *Cursor->FFieldDefs.GetDef(field_no);
  FFieldNo = field_no;
  FFieldOffsetInBuffer = def.FMemoryOffset;
  FFieldType = def.FAdvancedFieldType;
  FBaseFieldType = def.FBaseFieldType;
  FIsBlob = IsBlobBaseFieldType(FBaseFieldType);
  FFieldSize = def.FMemoryDataSize;
  LCursor = Cursor;
  // LAO is cleared so that AssignCursorBuffer does not return early and GetDataValue takes the
  // buffer path.
  LAO = nullptr;
  note_binding();
  AssignCursorBuffer(Cursor->FCurrentRecordBuffer);
}

void TKVTExprNodeField::AssignAO(TKVTAO* AO) {
  if (FDoNotReassign) return;
  note_binding();
  LCursor = nullptr;
  LRecordBuffer = nullptr;
  LAO = AO;
  // A null AO leaves the node unbound, so a later GetDataValue raises kErrFieldNotBound.
  if (AO == nullptr) return;
  std::vector<std::int32_t> numbers;
  AO->FieldExists(FFieldName, FTableName, true, &numbers, true);
  // Exactly one match is required; none, or an ambiguous name, raises.
  if (numbers.size() != 1) {
    RaiseKVTError(kErrFieldNotFoundInAO, u"Field '%s' not found", {qualified_name(true)});
  }
  FFieldNo = numbers.front();
  // An AO reads by field number, so no buffer offset applies.
  FFieldOffsetInBuffer = 0;
  FFieldType = AO->GetFieldType(FFieldNo);
  FFieldSize = AO->GetFieldSize(FFieldNo);
  FFieldPrecision = AO->GetFieldPrecision(FFieldNo);
  FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
  FIsBlob = IsBlobBaseFieldType(FBaseFieldType);
  note_binding();  // the field's place and type as the operator gave them
}

void TKVTExprNodeField::AssignCursorBuffer(std::byte* Buffer) {
  // The buffer is ignored while an AO is bound, and the same buffer again takes no new stamp.
  if (LAO != nullptr || LRecordBuffer == Buffer) return;
  LRecordBuffer = Buffer;
  note_binding();
}

bool TKVTExprNodeField::CanBeAssigned(TKVTAO* AO) {
  if (AO == nullptr) return false;
  std::vector<std::int32_t> numbers;
  AO->FieldExists(FFieldName, FTableName, false, &numbers, false);
  // This only tests for a unique match and never raises.
  return numbers.size() == 1;
}

bool TKVTExprNodeField::CanBeAssignedToSourceDataset(TKVTAO* AO) {
  // This holds only for the AO already bound.
  return AO != nullptr && AO == LAO && AO->SourceDatasetFieldExists(FFieldName);
}

bool TKVTExprNodeField::IsNodeFieldChildrenLinkedToAO(TKVTAO* AO) { return CanBeAssigned(AO); }

// --- value --------------------------------------------------------------------------------

TKVTVariant* TKVTExprNodeField::GetDataValue() {
  // The buffer path takes precedence over the AO path, and the field's NULL bit is tested before
  // any bytes are read.
  if (LRecordBuffer != nullptr) {
    // A buffer given to a node that was never bound to a field has no NULL
    // bit or slot to read.
    if (FFieldNo < 0) RaiseKVTError(kErrFieldNotBound, u"Dataset and AO not assigned");
    if (IsFieldNull(LRecordBuffer, FFieldNo)) {
      Value.Clear(FBaseFieldType);
    } else if (LCursor == nullptr) {
      RaiseNilPointer(kErrFieldValueNoCursor);
    } else if (FIsBlob) {
      // The cursor reads BLOBs from its current buffer, so LRecordBuffer is made current for this
      // one call.
      const CurrentBufferSwap swap(*LCursor, LRecordBuffer);
      LCursor->GetBLOBValue(Value, FFieldNo);
    } else {
      Value.SetData(LRecordBuffer + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false, false);
    }
  } else {
    // The AO path needs both an AO and a resolved field number.
    if (LAO == nullptr || FFieldNo == -1) {
      RaiseKVTError(kErrFieldNotBound, u"Dataset and AO not assigned");
    }
    LAO->GetFieldValue(Value, FFieldNo, true, true);
  }
  MarkEvaluated();
  return &Value;
}

// --- names ----------------------------------------------------------------------------------

void TKVTExprNodeField::ReplacePseudonyms(std::span<const TKVTSelectListItem> Items) {
  for (const TKVTSelectListItem& item : Items) {
    // Only unqualified plain fields are renamed, and the name is compared case-insensitively. Once
    // an item with a table name has matched, FTableName is no longer empty, so later items cannot
    // match.
    if (!item.IsExpression && FTableName.empty() &&
        WideUpperCaseText(FFieldName) == WideUpperCaseText(item.Pseudonym)) {
      set_names(std::u16string(item.FieldName), std::u16string(item.TableName));
    }
  }
}

bool TKVTExprNodeField::ExtractAllExternalFieldNodes(TKVTExternalFieldNodeList& List, TKVTAO* AO) {
  if (CanBeAssigned(AO)) return false;
  auto stand_in = std::make_unique<TKVTExprNodeConst>(LParentExpr, true, false);
  TKVTExternalFieldNode entry;
  entry.Field = this;
  entry.Const = stand_in.get();
  entry.PendingConst = std::move(stand_in);
  List.push_back(std::move(entry));
  return true;
}

void TKVTExprNodeField::CheckInvalidFieldNames() {
  // Always raises, naming the field as written.
  RaiseKVTError(kErrInvalidFieldName, u"Field '%s' not found", {qualified_name(false)});
}

void TKVTExprNodeField::FillItem(TKVTSelectListItem& Item) const {
  Item.TableName = FTableName;
  Item.FieldName = FFieldName;
  Item.ValueExpr = nullptr;
}

// --- copies ---------------------------------------------------------------------------------

TKVTExprNode::NodePtr TKVTExprNodeField::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeField>(aParentExpr, nullptr, u"", u"");
}

void TKVTExprNodeField::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  const auto& src = static_cast<const TKVTExprNodeField&>(*Source);
  if (&src == this) return;
  LCursor = src.LCursor;
  LAO = src.LAO;
  LRecordBuffer = src.LRecordBuffer;
  FTableName = src.FTableName;
  FTableNameCRC = src.FTableNameCRC;
  FFieldName = src.FFieldName;
  FFieldNameCRC = src.FFieldNameCRC;
  FFieldNo = src.FFieldNo;
  FFieldOffsetInBuffer = src.FFieldOffsetInBuffer;
  FFieldType = src.FFieldType;
  FBaseFieldType = src.FBaseFieldType;
  FFieldSize = src.FFieldSize;
  FFieldPrecision = src.FFieldPrecision;
  FIsBlob = src.FIsBlob;
  // The copy takes a stamp of its own, even though it shares the source's binding.
  note_binding();
}

}  // namespace kvt
