// TKVTBaseConstraintManager (declared in table_managers.h): checking a
// record against the table's constraints, linking the definitions to the
// table's fields and indexes, generated names, the key constraints of
// indexes and the actions a referenced table keeps for foreign keys.
//
// A check resolves each definition once (field numbers, bounds in the
// field's type) and keeps that beside the definition. A resolved entry is
// reused only while it still fits: the same definition object, and each
// column's field number still naming a field of that object id and storage
// type. So a row costs one comparison per column, and any change of the
// definitions or of the field definitions (restructuring, reloading) makes
// the entry be resolved again.
#include "engine/schema/table_managers.h"

#include <string>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/engine_random.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

using schema_detail::decimal_text;
using schema_detail::kNameSuffixCount;

namespace {

[[noreturn]] void raise_field_number_not_found(std::int32_t Code, std::int32_t ColumnObjectID) {
  RaiseKVTError(Code, u"Field #%d not found", {ColumnObjectID});
}

[[noreturn]] void raise_not_implemented(std::int32_t Code) {
  RaiseKVTError(Code, u"Not implemented yet");
}

bool is_number(TKVTBaseFieldType Type) noexcept { return IsNumericBaseFieldType(Type); }
bool is_text_type(TKVTBaseFieldType Type) noexcept {
  return AreStringTypesComparable(Type, bftChar) || AreStringTypesComparable(Type, bftWideChar);
}

// Bound converted to FieldType when the conversion is exact (converting
// back gives a value equal to the bound), so that comparing in the field's
// type gives the answer comparing in the common type gives; nullptr when
// it is not, or when the two are not both numbers or both texts (dates and
// mixed kinds compare through Compare's own stack buffers).
std::unique_ptr<TKVTVariant> exact_bound(const TKVTVariant& Bound, TKVTBaseFieldType FieldType) {
  if (Bound.IsNull() || Bound.DataType() == FieldType) return nullptr;
  const bool numbers = is_number(Bound.DataType()) && is_number(FieldType);
  const bool texts = is_text_type(Bound.DataType()) && is_text_type(FieldType);
  if (!numbers && !texts) return nullptr;
  try {
    std::int32_t size = 0;
    EngineBuffer converted =
        ConvertValue(Bound.PData(), Bound.DataSize(), Bound.DataType(), FieldType, size);
    auto result = std::make_unique<TKVTVariant>(FieldType);
    result->SetData(converted.get(), size, FieldType, true, false);
    std::int32_t back_size = 0;
    EngineBuffer back =
        ConvertValue(converted.get(), size, FieldType, Bound.DataType(), back_size);
    TKVTVariant round_trip(Bound.DataType());
    round_trip.SetData(back.get(), back_size, Bound.DataType(), true, false);
    if (Bound.Compare(round_trip, false, false, false) != cmprEqual) return nullptr;
    return result;
  } catch (const EKVTException&) {
    return nullptr;  // out of the field's range, or no conversion
  }
}

}  // namespace

// What a check needs of one definition, made by resolved().
struct TKVTBaseConstraintManager::Resolved {
  const TKVTConstraintDef* def = nullptr;
  // Per column (one for NOT NULL and CHECK): the column's object id when
  // resolved, its field number (-1: no such field) and storage type.
  std::vector<std::int32_t> column_ids;
  std::vector<std::int32_t> field_nos;
  std::vector<TKVTBaseFieldType> field_types;
  // CHECK bounds in the field's type, or nullptr: compare the definition's.
  std::unique_ptr<TKVTVariant> min_value;
  std::unique_ptr<TKVTVariant> max_value;
};

TKVTBaseConstraintManager::TKVTBaseConstraintManager(ConstraintTable* TableData)
    : FTableData(TableData) {}

TKVTBaseConstraintManager::~TKVTBaseConstraintManager() = default;

void TKVTBaseConstraintManager::LoadFromStream(TKVTStream& Stream) {
  FResolved.clear();
  FConstraintDefs.LoadFromStream(Stream);
  if (FConstraintDefs.Count() > 0) FEmpty = false;
}

// ---------------------------------------------------------------------------
// Resolving a definition for the check

const TKVTBaseConstraintManager::Resolved& TKVTBaseConstraintManager::resolved(
    std::int32_t Index) {
  if (FResolved.size() != static_cast<std::size_t>(FConstraintDefs.Count())) {
    FResolved.resize(static_cast<std::size_t>(FConstraintDefs.Count()));
  }
  const TKVTConstraintDef* def = FConstraintDefs.GetDef(Index);
  const TKVTFieldDefs& fields = FTableData->ConstraintFieldDefs();

  // The object ids of the definition's columns, in order.
  const auto for_each_id = [def](auto&& visit) {
    switch (def->ConstraintType()) {
      case ctPK:
      case ctUnique:
        for (const auto& c : static_cast<const TKVTConstraintDefUnique*>(def)->Columns) {
          visit(c.ColumnObjectID);
        }
        break;
      case ctNotNull:
        visit(static_cast<const TKVTConstraintDefNotNull*>(def)->FColumnObjectID);
        break;
      case ctCheck:
        visit(static_cast<const TKVTConstraintDefCheck*>(def)->FColumnObjectID);
        break;
      default:
        break;
    }
  };

  // The kept form serves while it was made for this definition, its
  // columns and their fields: compared in place, as every row checked asks.
  std::unique_ptr<Resolved>& slot = FResolved[static_cast<std::size_t>(Index)];
  if (slot != nullptr && slot->def == def) {
    const std::size_t count = slot->column_ids.size();
    std::size_t k = 0;
    bool fits = true;
    for_each_id([&](std::int32_t id) {
      if (fits && k < count) {
        const std::int32_t no = slot->field_nos[k];
        fits = slot->column_ids[k] == id && no >= 0 && no < fields.Count() &&
               fields.GetDef(no)->ObjectID() == id &&
               fields.GetDef(no)->FBaseFieldType == slot->field_types[k];
      }
      ++k;
    });
    if (fits && k == count) return *slot;
  }

  std::vector<std::int32_t> ids;
  for_each_id([&ids](std::int32_t id) { ids.push_back(id); });
  auto r = std::make_unique<Resolved>();
  r->def = def;
  r->column_ids = ids;
  for (const std::int32_t id : ids) {
    const std::int32_t no = fields.GetDefNumberByObjectId(id);
    r->field_nos.push_back(no);
    r->field_types.push_back(no >= 0 ? fields.GetDef(no)->FBaseFieldType : bftUnknown);
  }
  if (def->ConstraintType() == ctCheck && r->field_nos[0] >= 0) {
    const auto* check = static_cast<const TKVTConstraintDefCheck*>(def);
    r->min_value = exact_bound(check->FMinValue, r->field_types[0]);
    r->max_value = exact_bound(check->FMaxValue, r->field_types[0]);
  }
  slot = std::move(r);
  return *slot;
}

// ---------------------------------------------------------------------------
// Checking a record

void TKVTBaseConstraintManager::check_range(const TKVTConstraintDefCheck& Def, const Resolved& R,
                                            const std::byte* NewRecordBuffer) {
  const TKVTFieldDef* field = FTableData->ConstraintFieldDefs().GetDef(R.field_nos[0]);
  if (IsFieldNull(NewRecordBuffer, R.field_nos[0])) return;
  // The field's bytes, linked where they lie in the record.
  TKVTVariant value(field->FBaseFieldType);
  value.SetData(NewRecordBuffer + field->FMemoryOffset, field->FMemoryDataSize,
                field->FBaseFieldType, false, false);
  if (value.IsNull()) RaiseKVTError(kErrCheckValueIsNull, u"Value is Null");
  if (!Def.FMinValue.IsNull()) {
    const TKVTVariant& bound = R.min_value != nullptr ? *R.min_value : Def.FMinValue;
    if (bound.Compare(value, false, false, false) == cmprGreater) {
      RaiseKVTError(kErrCheckBelowMinValue,
                    u"Constraint '%s' violated. Value in field '%s' cannot be lower then '%s'",
                    {Def.Name(), field->Name(), Def.FMinValue.AsWideString()});
    }
  }
  if (!Def.FMaxValue.IsNull()) {
    const TKVTVariant& bound = R.max_value != nullptr ? *R.max_value : Def.FMaxValue;
    if (bound.Compare(value, false, false, false) == cmprLower) {
      RaiseKVTError(kErrCheckAboveMaxValue,
                    u"Constraint '%s' violated. Value in field '%s' cannot be greater then '%s'",
                    {Def.Name(), field->Name(), Def.FMaxValue.AsWideString()});
    }
  }
}

void TKVTBaseConstraintManager::CheckConstraints(TKVTCursor& Cursor, std::int32_t SessionID,
                                                 const std::byte* NewRecordBuffer,
                                                 const std::byte* OldRecordBuffer, bool ToInsert,
                                                 const TKVTRecordID& CurrentRecordID,
                                                 bool SkipFKCheck) {
  const TKVTFieldDefs& fields = FTableData->ConstraintFieldDefs();
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TKVTConstraintDef* def = FConstraintDefs.GetDef(i);
    switch (def->ConstraintType()) {
      case ctPK: {
        const auto& key = static_cast<const TKVTConstraintDefUnique&>(*def);
        const Resolved& r = resolved(i);
        for (std::size_t k = 0; k < r.field_nos.size(); ++k) {
          if (r.field_nos[k] < 0) {
            raise_field_number_not_found(kErrPrimaryKeyFieldNotFound, r.column_ids[k]);
          }
          if (IsFieldNull(NewRecordBuffer, r.field_nos[k])) {
            RaiseKVTError(kErrPrimaryKeyNull,
                          u"Constraint '%s' violated. Value in field '%s' cannot be null",
                          {key.Name(), fields.GetDef(r.field_nos[k])->Name()});
          }
        }
        if (FTableData->IsUniqueConstraintFailed(Cursor, SessionID, key.FIndexObjectID,
                                                 NewRecordBuffer, OldRecordBuffer, ToInsert,
                                                 CurrentRecordID)) {
          RaiseKVTError(kErrPrimaryKeyConstraintDuplicate,
                        u"Primary Key constraint '%s' violated. Duplicate found.", {key.Name()});
        }
        break;
      }
      case ctFK:
        if (SkipFKCheck) break;
        if (FTableData->IsForeignKeyConstraintFailed(
                Cursor, static_cast<const TKVTConstraintDefForeignKey&>(*def))) {
          RaiseKVTError(kErrForeignKeyViolated,
                        u"Constraint foreign key '%s' violated in table '%s'",
                        {def->Name(), FTableData->ConstraintTableName()});
        }
        break;
      case ctUnique: {
        const auto& key = static_cast<const TKVTConstraintDefUnique&>(*def);
        if (FTableData->IsUniqueConstraintFailed(Cursor, SessionID, key.FIndexObjectID,
                                                 NewRecordBuffer, OldRecordBuffer, ToInsert,
                                                 CurrentRecordID)) {
          RaiseKVTError(kErrUniqueConstraintDuplicate, u"Constraint unique '%s' violated. Duplicate found.",
                        {key.Name()});
        }
        break;
      }
      case ctNotNull: {
        const Resolved& r = resolved(i);
        if (r.field_nos[0] < 0) {
          raise_field_number_not_found(kErrNotNullFieldNotFound, r.column_ids[0]);
        }
        if (IsFieldNull(NewRecordBuffer, r.field_nos[0])) {
          RaiseKVTError(kErrNotNullViolated,
                        u"Constraint '%s' violated. Value in field '%s' cannot be null",
                        {def->Name(), fields.GetDef(r.field_nos[0])->Name()});
        }
        break;
      }
      case ctCheck: {
        const Resolved& r = resolved(i);
        if (r.field_nos[0] < 0) raise_field_number_not_found(kErrCheckFieldNotFound, r.column_ids[0]);
        check_range(static_cast<const TKVTConstraintDefCheck&>(*def), r, NewRecordBuffer);
        break;
      }
      case ctFKAction:
        break;  // the table data runs the actions
      default:
        raise_not_implemented(kErrCheckConstraintKind);
    }
  }
}

// ---------------------------------------------------------------------------
// Linking, names

void TKVTBaseConstraintManager::LinkObjectId(TKVTConstraintDef& ConstraintDef) {
  const TKVTFieldDefs& fields = FTableData->ConstraintFieldDefs();
  const auto field_id = [&](const std::u16string& Name, std::int32_t Code) {
    const TKVTMetaObjectDef* field = fields.GetDefByName(Name);
    if (field == nullptr) RaiseKVTError(Code, u"Field '%s' not found", {Name});
    return field->ObjectID();
  };
  switch (ConstraintDef.ConstraintType()) {
    case ctPK:
    case ctUnique: {
      const bool primary = ConstraintDef.ConstraintType() == ctPK;
      auto& key = static_cast<TKVTConstraintDefUnique&>(ConstraintDef);
      const TKVTIndexDefs* indexes = FTableData->ConstraintIndexDefs();
      const TKVTMetaObjectDef* index =
          indexes != nullptr ? indexes->GetDefByName(key.FIndexName) : nullptr;
      if (index == nullptr) {
        RaiseKVTError(primary ? kErrLinkPrimaryKeyIndex : kErrLinkUniqueIndex,
                      u"Index '%s' not found", {key.FIndexName});
      }
      key.FIndexObjectID = index->ObjectID();
      for (TKVTConstraintColumn& column : key.Columns) {
        column.ColumnObjectID =
            field_id(column.ColumnName, primary ? kErrLinkPrimaryKeyField : kErrLinkUniqueField);
      }
      break;
    }
    case ctFK:
      for (TKVTConstraintColumn& column :
           static_cast<TKVTConstraintDefForeignKey&>(ConstraintDef).Columns) {
        column.ColumnObjectID = field_id(column.ColumnName, kErrLinkForeignKeyField);
      }
      break;
    case ctNotNull: {
      auto& def = static_cast<TKVTConstraintDefNotNull&>(ConstraintDef);
      def.FColumnObjectID = field_id(def.FColumnName, kErrLinkConstraintField);
      break;
    }
    case ctCheck: {
      auto& def = static_cast<TKVTConstraintDefCheck&>(ConstraintDef);
      def.FColumnObjectID = field_id(def.FColumnName, kErrLinkConstraintField);
      break;
    }
    case ctFKAction:
      break;
    default:
      raise_not_implemented(kErrLinkConstraintKind);
  }
}

void TKVTBaseConstraintManager::LinkObjectIds() {
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    LinkObjectId(*FConstraintDefs.GetDef(i));
  }
  FEmpty = FConstraintDefs.Count() == 0;
}

bool TKVTBaseConstraintManager::name_taken(std::u16string_view Name) const {
  return FConstraintDefs.GetDefByName(Name) != nullptr;
}

void TKVTBaseConstraintManager::FillConstraintAutoNames() {
  const CodePage& code_page = engine_code_page();
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TKVTConstraintDef* def = FConstraintDefs.GetDef(i);
    if (!def->Name().empty()) continue;
    std::u16string base;
    switch (def->ConstraintType()) {
      case ctFK:
      case ctFKAction:
        base = code_page.decode(MakeUniqueName("FOREIGN_KEY_"));
        break;
      case ctNotNull:
        base = u"$C_NotNull$" + static_cast<TKVTConstraintDefNotNull*>(def)->FColumnName;
        break;
      case ctCheck:
        base = u"$C_Check$" + static_cast<TKVTConstraintDefCheck*>(def)->FColumnName;
        break;
      default:
        raise_not_implemented(kErrUnnamedKeyConstraint);
    }
    std::u16string name = base;
    // Random suffixes while the name is taken; then, so that a table with
    // very many such names cannot keep the loop going, each in order.
    for (std::uint32_t tries = 0; name_taken(name) && tries < kNameSuffixCount; ++tries) {
      name = base + decimal_text(engine_random(kNameSuffixCount));
    }
    for (std::uint32_t suffix = 0; name_taken(name) && suffix < kNameSuffixCount; ++suffix) {
      name = base + decimal_text(suffix);
    }
    if (name_taken(name)) RaiseKVTError(kErrDuplicateDefName, u"Duplicate field name %s", {name});
    def->SetName(name);
  }
}

// ---------------------------------------------------------------------------
// Key constraints of indexes, foreign-key actions

TKVTConstraintDefUnique* AddKeyConstraintForIndexDef(const TKVTIndexDef& IndexDef,
                                                     TKVTConstraintDefs& ConstraintDefs) {
  TKVTConstraintDefUnique* key = nullptr;
  if (IndexDef.Primary()) {
    key = ConstraintDefs.AddPK();
  } else if (IndexDef.Unique()) {
    key = ConstraintDefs.AddUnique();
  } else {
    return nullptr;
  }
  key->SetName(IndexDef.Name());
  key->FIndexName = IndexDef.Name();
  key->FIndexObjectID = IndexDef.ObjectID();
  for (const auto& column : IndexDef.FIndexColumns) {
    key->Columns.push_back({column->FFieldName, 0});
  }
  return key;
}

void TKVTBaseConstraintManager::AddConstraintFromIndex(const TKVTIndexDef& IndexDef) {
  TKVTConstraintDefUnique* key = AddKeyConstraintForIndexDef(IndexDef, FConstraintDefs);
  if (key == nullptr) return;
  // A constraint that cannot be given its id or linked does not stay.
  try {
    key->SetObjectID(FTableData->NewConstraintObjectId());
    LinkObjectId(*key);
  } catch (...) {
    FConstraintDefs.Delete(FConstraintDefs.Count() - 1);
    throw;
  }
  FEmpty = false;
}

void TKVTBaseConstraintManager::DeleteConstraintForIndexID(std::int32_t IndexObjectID) {
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TKVTConstraintDef* def = FConstraintDefs.GetDef(i);
    if (def->ConstraintType() != ctPK && def->ConstraintType() != ctUnique) continue;
    if (static_cast<const TKVTConstraintDefUnique*>(def)->FIndexObjectID != IndexObjectID) continue;
    FConstraintDefs.Delete(i);
    break;
  }
  FEmpty = FConstraintDefs.Count() == 0;
}

TKVTConstraintDefForeignKeyAction* TKVTBaseConstraintManager::AddForeignKeyAction(
    const TKVTConstraintDefForeignKey& ConstraintDef, std::u16string_view ReferencedTableName,
    std::int32_t ReferencedTableObjectID) {
  // Names pass through the engine's 8-bit code page, as stored catalogues
  // of other programs hold them.
  const CodePage& code_page = engine_code_page();
  std::u16string name = code_page.decode(code_page.encode(ConstraintDef.Name() + u"_Action"));
  while (name_taken(name)) {
    name = code_page.decode(MakeUniqueName(code_page.encode(ConstraintDef.Name() + u"_Action_")));
  }
  const std::int32_t id = FTableData->NewConstraintObjectId();
  TKVTConstraintDefForeignKeyAction* action = FConstraintDefs.AddFKAction();
  action->SetName(name);
  action->SetObjectID(id);
  action->FReferencedTableName.assign(ReferencedTableName);
  action->FReferencedTableObjectID = ReferencedTableObjectID;
  action->FReferencedFKName = ConstraintDef.Name();
  action->FReferencedFKObjectID = ConstraintDef.ObjectID();
  action->Columns = ConstraintDef.Columns;
  action->FDeleteAction = ConstraintDef.FDeleteAction;
  action->FUpdateAction = ConstraintDef.FUpdateAction;
  action->FMatchType = ConstraintDef.FMatchType;
  return action;
}

}  // namespace kvt
