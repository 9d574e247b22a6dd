/*
 * Converts a table's description between the framework definitions, the advanced definitions and
 * the engine's field, index and constraint definitions, one routine per direction, each filling
 * its target straight from its source with no state kept between calls. Column properties map
 * field by field, while NOT NULL and CHECK constraints are folded into Required and Min/MaxValue
 * on the way to the framework side and split out again on the way to the engine. Constraints name
 * columns by object id, so the file-local helpers find a field's position by id and then the
 * visible definition that refers to that position. Index and foreign-key column lists travel as
 * text, cut by FieldNamesToList and rebuilt by join with ';'.
 */
#include "engine/components/definition_mapping.h"

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"
#include "engine/schema/table_managers.h"

namespace kvt {

namespace {

// The engine type and size of a framework definition.
std::pair<TKVTAdvancedFieldType, std::int32_t> engine_type(const dbf::FieldDef& d) {
  // Checked before the type table, so the framework Size is ignored for a GUID.
  if (d.DataType == ftGuid) return {aftChar, kGuidFieldSize};
  return {FieldTypeToAdvancedFieldType(d.DataType), d.Size};
}

// The narrow and wide, fixed and varying string kinds; used only for the default-size rule of
// AdvFieldDefsToKVTDefs.
bool is_character_base(TKVTBaseFieldType t) noexcept {
  return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar;
}

// No trailing separator: {A, B, C} gives "A;B;C", and an empty list gives an empty string, which
// FieldNamesToList turns back into an empty list.
std::u16string join(const std::vector<std::u16string>& names) {
  std::u16string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += u';';
    out += names[i];
  }
  return out;
}

// Position of the field with that object id among Defs, or -1.
std::int32_t field_position(const TKVTFieldDefs& Defs, std::int32_t ObjectID) {
  // Linear search; the first match wins, so a duplicated id resolves to the lower position.
  for (std::int32_t i = 0; i < Defs.Count(); ++i)
    if (Defs.GetDef(i)->ObjectID() == ObjectID) return i;
  return -1;
}

// The visible definition showing table field Position, or -1.
std::int32_t visible_showing(const TKVTFieldDefs& Visible, std::int32_t Position) {
  // FFieldNoReference is compared with a position in the table's full definitions, as
  // field_position returns for AllFieldDefs; the first visible definition that matches wins.
  for (std::int32_t i = 0; i < Visible.Count(); ++i)
    if (Visible.GetDef(i)->FFieldNoReference == Position) return i;
  return -1;
}

}  // namespace

// Each framework definition becomes one advanced definition in the same order, keeping Name and
// Required; type and size come from engine_type.
void DBFieldDefsToAdvFieldDefs(const dbf::FieldDefs& FieldDefs, TKVTAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  for (std::int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const dbf::FieldDef& d = FieldDefs[i];
    const auto [type, size] = engine_type(d);
    AdvFieldDefs.Add(d.Name, type, size, d.Required);
  }
}

// Name, size and Required pass through; only the type goes back through the table.
void AdvFieldDefsToDBFieldDefs(const TKVTAdvFieldDefs& AdvFieldDefs, dbf::FieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (std::int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TKVTAdvFieldDef& d = AdvFieldDefs.Items(i);
    FieldDefs.Add(d.Name, AdvancedFieldTypeToFieldType(d.DataType), d.Size, d.Required);
  }
}

// Required is not carried: only name, type and size are set, and no NOT NULL constraint is made.
void DBFieldDefsToKVTFieldDefs(const dbf::FieldDefs& FieldDefs, TKVTFieldDefs& KVTFieldDefs) {
  KVTFieldDefs.Clear();
  for (std::int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const dbf::FieldDef& d = FieldDefs[i];
    TKVTFieldDef* f = KVTFieldDefs.AddCreated();
    f->SetName(d.Name);
    const auto [type, size] = engine_type(d);
    f->SetFieldDefDataType(type, size);
  }
}

void KVTFieldDefsToDBFieldDefs(const TKVTFieldDefs& VisibleFieldDefs,
                               const TKVTConstraintDefs& ConstraintDefs,
                               dbf::FieldDefs& FieldDefs) {
  FieldDefs.Clear();
  // First pass adds every visible field as not required; the second pass marks those that a NOT
  // NULL constraint names.
  for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    const TKVTFieldDef& f = *VisibleFieldDefs.GetDef(i);
    FieldDefs.Add(f.Name(), AdvancedFieldTypeToFieldType(f.FAdvancedFieldType), f.FFieldSize,
                  false);
  }
  for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TKVTConstraintDef* c = ConstraintDefs.GetDef(i);
    if (c->ConstraintType() != ctNotNull) continue;
    const auto* nn = static_cast<const TKVTConstraintDefNotNull*>(c);
    // Here the column id is looked up among the visible definitions themselves, and an unknown or
    // hidden id is skipped rather than raising an error.
    const std::int32_t v = field_position(VisibleFieldDefs, nn->FColumnObjectID);
    if (v < 0) continue;
    // Found again by name through IndexOf rather than reused as position v; a name IndexOf cannot
    // find leaves nothing marked.
    const std::int32_t d = FieldDefs.IndexOf(VisibleFieldDefs.GetDef(v)->Name());
    if (d >= 0) FieldDefs[d].Required = true;
  }
}

void FieldDefsToAdvFieldDefs(const TKVTFieldDefs& VisibleFieldDefs,
                             const TKVTFieldDefs& AllFieldDefs,
                             const TKVTConstraintDefs& ConstraintDefs,
                             TKVTAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  // The advanced definitions follow the visible ones index for index, which the constraint pass
  // relies on when it writes to Items(v).
  for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    const TKVTFieldDef& f = *VisibleFieldDefs.GetDef(i);
    TKVTAdvFieldDef* a = AdvFieldDefs.Add(f.Name(), f.FAdvancedFieldType, f.FFieldSize, false);
    a->AutoincIncrement = f.FAutoincIncrement;
    a->AutoincInitialValue = f.FAutoincInitialValue;
    a->AutoincMinValue = f.FAutoincMinValue;
    a->AutoincMaxValue = f.FAutoincMaxValue;
    // Any nonzero engine flag reads as cycled.
    a->AutoincCycled = f.FAutoincCycled != 0;
    a->BlobCompressionAlgorithm = KVTToCompressionAlgorithm(f.FBLOBCompressionAlgorithm);
    a->BlobCompressionMode = f.FBLOBCompressionMode;
    a->BlobBlockSize = f.FBLOBBlockSize;
    a->DefaultValue.Assign(&f.FDefaultValue, true, false);
  }
  for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TKVTConstraintDef* c = ConstraintDefs.GetDef(i);
    switch (c->ConstraintType()) {
      case ctNotNull: {
        const auto* nn = static_cast<const TKVTConstraintDefNotNull*>(c);
        // An id that is no field of the table is an error, whereas a field the visible list does
        // not show (v < 0) is skipped without one.
        const std::int32_t p = field_position(AllFieldDefs, nn->FColumnObjectID);
        if (p < 0)
          throw EKVTException(kErrAdvNotNullFieldNotFound, kMessageTable[111],
                              {nn->FColumnObjectID});
        const std::int32_t v = visible_showing(VisibleFieldDefs, p);
        if (v >= 0) AdvFieldDefs.Items(v).Required = true;
        break;
      }
      case ctCheck: {
        const auto* ck = static_cast<const TKVTConstraintDefCheck*>(c);
        const std::int32_t p = field_position(AllFieldDefs, ck->FColumnObjectID);
        if (p < 0)
          throw EKVTException(kErrAdvCheckFieldNotFound, kMessageTable[111],
                              {ck->FColumnObjectID});
        const std::int32_t v = visible_showing(VisibleFieldDefs, p);
        if (v >= 0) {
          AdvFieldDefs.Items(v).MinValue.Assign(&ck->FMinValue, true, false);
          AdvFieldDefs.Items(v).MaxValue.Assign(&ck->FMaxValue, true, false);
        }
        break;
      }
      // Key and foreign-key constraints are not column properties, so they leave the advanced
      // definitions as they are.
      case ctPK:
      case ctFK:
      case ctUnique:
      case ctFKAction:
        break;
      // Any other kind stops the conversion; by then every field is in AdvFieldDefs but only the
      // constraints before this one have been applied.
      default:
        throw EKVTException(kErrAdvConstraintType, kMessageTable[97]);
    }
  }
}

void AdvFieldDefsToKVTDefs(const TKVTAdvFieldDefs& AdvFieldDefs, TKVTFieldDefs& KVTFieldDefs,
                           const TKVTIndexDefs& KVTIndexDefs, TKVTConstraintDefs& ConstraintDefs,
                           bool FieldDefsOnly) {
  // Both targets are cleared, even when FieldDefsOnly leaves ConstraintDefs empty.
  KVTFieldDefs.Clear();
  ConstraintDefs.Clear();
  for (std::int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TKVTAdvFieldDef& a = AdvFieldDefs.Items(i);
    TKVTFieldDef* f = KVTFieldDefs.AddCreated();
    f->SetName(a.Name);
    // The size rule is applied before the sizes are computed, so a negative
    // size of a character column gets the default too instead of failing.
    const bool character = is_character_base(AdvancedToBaseFieldType(a.DataType));
    // A non-character column keeps its Size as given, even below 1.
    f->SetFieldDefDataType(a.DataType,
                           character && a.Size < 1 ? kDefaultCharFieldSize : a.Size);
    f->FAutoincIncrement = a.AutoincIncrement;
    f->FAutoincInitialValue = a.AutoincInitialValue;
    f->FAutoincMinValue = a.AutoincMinValue;
    f->FAutoincMaxValue = a.AutoincMaxValue;
    f->FAutoincCycled = a.AutoincCycled ? 1 : 0;
    f->FDefaultValue.Assign(&a.DefaultValue, true, false);
    f->FBLOBCompressionAlgorithm = CompressionAlgorithmToKVT(a.BlobCompressionAlgorithm);
    f->FBLOBCompressionMode = a.BlobCompressionMode;
    f->FBLOBBlockSize = a.BlobBlockSize;
    // With FieldDefsOnly every column property is still copied; only the constraints are skipped.
    if (FieldDefsOnly) continue;
    if (a.Required) ConstraintDefs.AddNotNull()->SetNames(a.Name);
    // One CHECK holds both bounds, so a column with only a minimum still gets a CHECK carrying a
    // null maximum.
    if (!a.MinValue.IsNull() || !a.MaxValue.IsNull()) {
      TKVTConstraintDefCheck* ck = ConstraintDefs.AddCheck();
      ck->SetNames(a.Name);
      ck->FMinValue.Assign(&a.MinValue, true, false);
      ck->FMaxValue.Assign(&a.MaxValue, true, false);
    }
  }
  if (FieldDefsOnly) return;
  // Key constraints come after all column constraints, one call per index; what each index
  // contributes is up to AddKeyConstraintForIndexDef.
  for (std::int32_t i = 0; i < KVTIndexDefs.Count(); ++i)
    AddKeyConstraintForIndexDef(*KVTIndexDefs.GetIndexDef(i), ConstraintDefs);
}

// --- indexes ----------------------------------------------------------------------

void DBIndexDefsToKVTIndexDefs(const dbf::IndexDefs& IndexDefs, TKVTIndexDefs& KVTIndexDefs,
                               const dbf::FieldDefs* FieldDefs,
                               const TKVTAdvFieldDefs* AdvFieldDefs) {
  // A failing index leaves the earlier ones converted and the failing one already added at the
  // end, partly filled.
  KVTIndexDefs.Clear();
  for (std::int32_t i = 0; i < IndexDefs.Count(); ++i)
    DBIndexDefToKVTIndexDef(IndexDefs[i], *KVTIndexDefs.AddCreated(), FieldDefs, AdvFieldDefs);
}

void DBIndexDefToKVTIndexDef(const dbf::IndexDef& IndexDef, TKVTIndexDef& KVTIndexDef,
                             const dbf::FieldDefs* FieldDefs,
                             const TKVTAdvFieldDefs* AdvFieldDefs) {
  FillKVTIndexDef(KVTIndexDef, IndexDef.Name, IndexDef.Fields, IndexDef.Options,
                  IndexDef.DescFields, IndexDef.CaseInsFields, FieldDefs, AdvFieldDefs);
}

void FillKVTIndexDef(TKVTIndexDef& KVTIndexDef, std::u16string_view Name,
                     std::u16string_view Fields, dbf::IndexOptions Options,
                     std::u16string_view DescFields, std::u16string_view CaseInsFields,
                     const dbf::FieldDefs* FieldDefs, const TKVTAdvFieldDefs* AdvFieldDefs) {
  // Both checks run before anything is written, so these two errors leave KVTIndexDef untouched.
  if (Name.empty()) throw EKVTException(kErrIndexDefEmptyName, kMessageTable[120], {u""});
  if (Fields.empty()) throw EKVTException(kErrIndexDefNoFields, kMessageTable[119], {u""});
  KVTIndexDef.SetName(Name);
  // Every index is made a B-tree; unique and primary are independent flags taken from the option
  // bits.
  KVTIndexDef.FIndexType = itBTree;
  KVTIndexDef.FUnique = (Options & dbf::ixUnique) != 0 ? 1 : 0;
  KVTIndexDef.FPrimary = (Options & dbf::ixPrimary) != 0 ? 1 : 0;
  std::vector<std::u16string> names, desc, caseins;
  FieldNamesToList(&names, Fields);
  FieldNamesToList(&desc, DescFields);
  FieldNamesToList(&caseins, CaseInsFields);
  // The count is set from the parsed list first, so an unknown-field error leaves the count set
  // and only the columns before the failing one filled in.
  KVTIndexDef.SetColumnCount(static_cast<std::int32_t>(names.size()));
  auto listed = [](const std::vector<std::u16string>& list, const std::u16string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::u16string& n = names[i];
    // A name counts as known if either list has it; with both lists null every column fails with
    // 20050.
    const bool known = (FieldDefs != nullptr && FieldDefs->IndexOf(n) >= 0) ||
                       (AdvFieldDefs != nullptr && AdvFieldDefs->Find(n) != nullptr);
    if (!known) throw EKVTException(kErrIndexDefUnknownField, kMessageTable[119], {n});
    TKVTIndexColumn& c = KVTIndexDef.GetIndexColumn(static_cast<std::int32_t>(i));
    c.SetFieldName(n);
    // Membership is an exact, case-sensitive comparison of trimmed names, and the option flag
    // covers all columns only when no per-column list was given. Example: Fields "A;B" with
    // DescFields "B" and ixDescending gives A ascending and B descending.
    c.FDescending = (listed(desc, n) || ((Options & dbf::ixDescending) != 0 && desc.empty())) ? 1 : 0;
    c.FCaseInsensitive =
        (listed(caseins, n) || ((Options & dbf::ixCaseInsensitive) != 0 && caseins.empty())) ? 1
                                                                                             : 0;
  }
}

void KVTIndexDefsToDBIndexDefs(const TKVTIndexDefs& KVTIndexDefs, dbf::IndexDefs& IndexDefs) {
  IndexDefs.Clear();
  for (std::int32_t i = 0; i < KVTIndexDefs.Count(); ++i) {
    const TKVTIndexDef& k = *KVTIndexDefs.GetIndexDef(i);
    std::vector<std::u16string> all, desc, caseins;
    for (std::int32_t c = 0; c < k.ColumnCount(); ++c) {
      const TKVTIndexColumn& col = k.GetIndexColumn(c);
      all.push_back(col.FFieldName);
      if (col.Descending()) desc.push_back(col.FFieldName);
      if (col.CaseInsensitive()) caseins.push_back(col.FFieldName);
    }
    // Only unique and primary become options; direction and case go out per column in DescFields
    // and CaseInsFields, so FillKVTIndexDef rebuilds the same column flags from them.
    dbf::IndexOptions options = 0;
    if (k.Unique()) options |= dbf::ixUnique;
    if (k.Primary()) options |= dbf::ixPrimary;
    dbf::IndexDef& d = IndexDefs.Add(k.Name(), join(all), options);
    d.DescFields = join(desc);
    d.CaseInsFields = join(caseins);
  }
}

// --- foreign keys -----------------------------------------------------------------

void ForeignKeyDefsToConstraintDefs(const TKVTForeignKeyDefs& ForeignKeyDefs,
                                    TKVTConstraintDefs& ConstraintDefs) {
  // Appends without clearing, and a definition that fails leaves its foreign-key constraint
  // already added.
  for (std::int32_t i = 0; i < ForeignKeyDefs.Count(); ++i)
    ForeignKeyDefToConstraintDef(*ForeignKeyDefs.Items(i), *ConstraintDefs.AddFK());
}

void ForeignKeyDefToConstraintDef(const TKVTForeignKeyDef& ForeignKeyDef,
                                  TKVTConstraintDefForeignKey& Constraint) {
  Constraint.SetName(ForeignKeyDef.Name);
  Constraint.FReferencedTableName = ForeignKeyDef.ReferencedTableName;
  Constraint.FMatchType = static_cast<TKVTConstraintForeignKeyMatchType>(ForeignKeyDef.MatchType);
  Constraint.FDeleteAction = static_cast<TKVTConstraintForeignKeyAction>(ForeignKeyDef.DeleteAction);
  Constraint.FUpdateAction = static_cast<TKVTConstraintForeignKeyAction>(ForeignKeyDef.UpdateAction);
  // The constraint and each of its columns get object id -1; only names are filled in.
  Constraint.SetObjectID(-1);
  std::vector<std::u16string> names;
  FieldNamesToList(&names, ForeignKeyDef.Columns);
  // Checked after the scalar fields are set, so this error leaves the constraint named but with
  // its previous columns.
  if (names.empty())
    throw EKVTException(kErrFKDefNoColumns, kMessageTable[454],
                        {ForeignKeyDef.Name, ForeignKeyDef.ReferencedTableName});
  Constraint.Columns.clear();
  for (const std::u16string& n : names) Constraint.Columns.push_back({n, -1});
}

void ConstraintDefsToForeignKeyDefs(const TKVTConstraintDefs& ConstraintDefs,
                                    TKVTForeignKeyDefs& ForeignKeyDefs, bool ClearFirst) {
  // Without ClearFirst the foreign keys are appended to what the target holds, with no check for
  // duplicate names.
  if (ClearFirst) ForeignKeyDefs.Clear();
  for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TKVTConstraintDef* c = ConstraintDefs.GetDef(i);
    if (c->ConstraintType() != ctFK) continue;
    const auto* fk = static_cast<const TKVTConstraintDefForeignKey*>(c);
    std::vector<std::u16string> names;
    // Column names are rejoined with ';' whatever separator they were made with: "A, B" comes back
    // as "A;B".
    for (const TKVTConstraintColumn& col : fk->Columns) names.push_back(col.ColumnName);
    ForeignKeyDefs.Add(fk->Name(), join(names), fk->FReferencedTableName,
                       static_cast<TKVTForeignKeyMatchType>(fk->FMatchType),
                       static_cast<TKVTForeignKeyAction>(fk->FDeleteAction),
                       static_cast<TKVTForeignKeyAction>(fk->FUpdateAction));
  }
}

void RenameForeignKeyReferences(std::u16string_view OldTableName,
                                std::u16string_view NewTableName,
                                TKVTForeignKeyDefs& ForeignKeyDefs) {
  // Both sides are upper-cased, so "orders" matches "ORDERS"; only ReferencedTableName changes.
  const std::u16string old_upper = WideUpperCaseText(OldTableName);
  for (std::int32_t i = 0; i < ForeignKeyDefs.Count(); ++i) {
    TKVTForeignKeyDef* d = ForeignKeyDefs.Items(i);
    if (WideUpperCaseText(d->ReferencedTableName) == old_upper)
      d->ReferencedTableName = NewTableName;
  }
}

bool DBFieldDefsContain(const dbf::FieldDefs& FieldDefs, std::u16string_view Name) {
  // The first match returns true; an empty list gives false.
  const std::u16string upper = WideUpperCaseText(Name);
  for (std::int32_t i = 0; i < FieldDefs.Count(); ++i)
    if (WideUpperCaseText(FieldDefs[i].Name) == upper) return true;
  return false;
}

void FieldNamesToList(std::vector<std::u16string>* List, std::u16string_view Text) {
  // A null List is a no-op, not an error.
  if (List == nullptr) return;
  List->clear();
  auto trim = [](std::u16string_view s) {
    while (!s.empty() && s.front() <= u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
    return std::u16string(s);
  };
  std::size_t start = 0;
  // Example: " A ,;B;" gives "A", "", "B": the empty name between "," and ";" is kept, while the
  // final separator moves start to the end and the loop stops there.
  while (start < Text.size()) {
    std::size_t end = Text.find_first_of(u";,", start);
    if (end == std::u16string_view::npos) end = Text.size();
    List->push_back(trim(Text.substr(start, end - start)));
    start = end + 1;
  }
}

}  // namespace kvt
