/*
 * Reads, writes and copies the schema's constraint definitions and keeps the collection that owns
 * them. Each definition kind first handles the common definition head through TKVTMetaObjectDef
 * and then its own fields in a fixed order; its loader must read the same fields in the same order
 * its saver writes them, with separate write and read error codes. The collection writes a type
 * byte before each definition, and on load it creates an empty definition of that type through
 * AddByType before the definition reads itself. Two flags record whether FK and FK-action
 * constraints are present: the Add methods set them, Delete and Clear recompute them, and the
 * FK-action queries use the action flag to skip the scan.
 */
#include "engine/schema/KVTConstraintDefs.h"

#include <memory>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Constraint definitions (little-endian), after the definition head; codes
// are write / read. W = wide string (Int32 byte length, UTF-16LE), V = the
// value form of KVTVariant.h.
//  NOT NULL     ColumnObjectID Int32 10242/10251, ColumnName W 10247/10256
//  CHECK        ColumnObjectID Int32 10229/10232, ColumnName W 10225/10237,
//               MinValue V, MaxValue V
//  UNIQUE, PK   IndexObjectID Int32 30318/30317, IndexName W 30400/30396,
//               column count Int32 30394/30309, then per column
//               ColumnObjectID Int32 30395/30310, ColumnName W 30397/30311
//  FK, FK       ReferencedTableName W 11408/11398,
//  action       ReferencedTableObjectID Int32 11410/11400,
//               ReferencedFKName W 11436/11439,
//               ReferencedFKObjectID Int32 11438/11441,
//               DeleteAction byte 11412/11402, UpdateAction byte
//               11413/11403, MatchType byte 11411/11401,
//               column count Int32 11414/11404, then per column
//               ColumnObjectID Int32 11415/11405, ColumnName W 11416/11406
// Bad values on read: a column count that is negative or larger than the
// bytes left can hold raises the count's read code; an action above
// cfkaNoAction or a match type above cfkmtPartial raises its read code.
//
// Collection: Int32 count (10158 / 10159), then per constraint its
// ConstraintType byte (10219 / 10220; unknown: 30316) and its definition.
// ---------------------------------------------------------------------------
constexpr std::int64_t kMinConstraintColumnSize = 4 + 4;
// Lower bound per stored constraint, given to load_count: the type byte, the smallest definition
// head and eight more bytes, such as a NOT NULL column id and an empty name's length.
constexpr std::int64_t kMinConstraintSize = 1 + kMinDefHeadSize + 4 + 4;

namespace {

// Reads a column count and then that many id/name pairs, replacing whatever Columns held before.
void load_columns(std::vector<TKVTConstraintColumn>& Columns, TKVTStream& Stream,
                  std::int32_t CountCode, std::int32_t IdCode, std::int32_t NameCode) {
  const auto count = load_le_from_stream<std::int32_t>(Stream, CountCode);
  if (count < 0) raise_stream_read_error(Stream, CountCode, 4, 4);
  // The count is checked against the bytes left before Columns.assign allocates, so a corrupt
  // count fails with CountCode instead of building a huge vector; the product is taken in 64 bits,
  // where 2^31-1 times 8 cannot overflow.
  require_stream_bytes(Stream, std::int64_t{count} * kMinConstraintColumnSize, CountCode);
  Columns.assign(static_cast<std::size_t>(count), {});
  for (auto& c : Columns) {
    c.ColumnObjectID = load_le_from_stream<std::int32_t>(Stream, IdCode);
    LoadWideStringFromStream(c.ColumnName, Stream, NameCode);
  }
}

// Writes the exact layout load_columns reads: the size as Int32, then each column's id and name.
void save_columns(const std::vector<TKVTConstraintColumn>& Columns, TKVTStream& Stream,
                  std::int32_t CountCode, std::int32_t IdCode, std::int32_t NameCode) {
  save_le_to_stream<std::int32_t>(static_cast<std::int32_t>(Columns.size()), Stream, CountCode);
  for (const auto& c : Columns) {
    save_le_to_stream<std::int32_t>(c.ColumnObjectID, Stream, IdCode);
    SaveWideStringToStream(c.ColumnName, Stream, NameCode);
  }
}

// Reads one byte as an enum, accepting only values from 0 to Max and raising Code with the byte's
// size otherwise.
template <typename E>
E load_enum_byte(TKVTStream& Stream, std::int32_t Code, std::uint8_t Max) {
  const auto v = load_le_from_stream<std::uint8_t>(Stream, Code);
  if (v > Max) raise_stream_read_error(Stream, Code, 1, 1);
  return static_cast<E>(v);
}

}  // namespace

void TKVTConstraintDef::Assign(const TKVTMetaObjectDef& Source) {
  const auto& src = def_cast<TKVTConstraintDef>(Source);
  TKVTMetaObjectDef::Assign(Source);
  FConstraintType = src.FConstraintType;
}

void TKVTConstraintDefNotNull::Assign(const TKVTMetaObjectDef& Source) {
  const auto& src = def_cast<TKVTConstraintDefNotNull>(Source);
  TKVTConstraintDef::Assign(Source);
  FColumnName = src.FColumnName;
  FColumnObjectID = src.FColumnObjectID;
}

void TKVTConstraintDefNotNull::LoadFromStream(TKVTStream& Stream) {
  TKVTMetaObjectDef::LoadFromStream(Stream);
  FColumnObjectID = load_le_from_stream<std::int32_t>(Stream, kErrLoadNotNullColumnID);
  LoadWideStringFromStream(FColumnName, Stream, kErrLoadNotNullColumnName);
}

void TKVTConstraintDefNotNull::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  save_le_to_stream<std::int32_t>(FColumnObjectID, Stream, kErrSaveNotNullColumnID);
  SaveWideStringToStream(FColumnName, Stream, kErrSaveNotNullColumnName);
}

// Unlike the other Assign methods, this one returns early on self-assignment, so the two value
// copies below never take themselves as their source.
void TKVTConstraintDefCheck::Assign(const TKVTMetaObjectDef& Source) {
  const auto& src = def_cast<TKVTConstraintDefCheck>(Source);
  if (&src == this) return;
  TKVTConstraintDef::Assign(Source);
  FColumnName = src.FColumnName;
  FColumnObjectID = src.FColumnObjectID;
  FMinValue.Assign(&src.FMinValue, true, false);
  FMaxValue.Assign(&src.FMaxValue, true, false);
}

// Field order must match SaveToStream: id, name, then the minimum and maximum values in the value
// form.
void TKVTConstraintDefCheck::LoadFromStream(TKVTStream& Stream) {
  TKVTMetaObjectDef::LoadFromStream(Stream);
  FColumnObjectID = load_le_from_stream<std::int32_t>(Stream, kErrLoadCheckColumnID);
  LoadWideStringFromStream(FColumnName, Stream, kErrLoadCheckColumnName);
  FMinValue.LoadFromStream(Stream);
  FMaxValue.LoadFromStream(Stream);
}

void TKVTConstraintDefCheck::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  save_le_to_stream<std::int32_t>(FColumnObjectID, Stream, kErrSaveCheckColumnID);
  SaveWideStringToStream(FColumnName, Stream, kErrSaveCheckColumnName);
  FMinValue.SaveToStream(Stream);
  FMaxValue.SaveToStream(Stream);
}

void TKVTConstraintDefUnique::Assign(const TKVTMetaObjectDef& Source) {
  const auto& src = def_cast<TKVTConstraintDefUnique>(Source);
  TKVTConstraintDef::Assign(Source);
  FIndexName = src.FIndexName;
  FIndexObjectID = src.FIndexObjectID;
  Columns = src.Columns;
}

// Shared by UNIQUE and PK, which store the same fields: index id, index name, then the columns.
void TKVTConstraintDefUnique::LoadFromStream(TKVTStream& Stream) {
  TKVTMetaObjectDef::LoadFromStream(Stream);
  FIndexObjectID = load_le_from_stream<std::int32_t>(Stream, kErrLoadUniqueIndexID);
  LoadWideStringFromStream(FIndexName, Stream, kErrLoadUniqueIndexName);
  load_columns(Columns, Stream, kErrLoadUniqueColumnCount, kErrLoadUniqueColumnID,
               kErrLoadUniqueColumnName);
}

void TKVTConstraintDefUnique::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  save_le_to_stream<std::int32_t>(FIndexObjectID, Stream, kErrSaveUniqueIndexID);
  SaveWideStringToStream(FIndexName, Stream, kErrSaveUniqueIndexName);
  save_columns(Columns, Stream, kErrSaveUniqueColumnCount, kErrSaveUniqueColumnID,
               kErrSaveUniqueColumnName);
}

void TKVTConstraintDefForeignKeyAction::Assign(const TKVTMetaObjectDef& Source) {
  const auto& src = def_cast<TKVTConstraintDefForeignKeyAction>(Source);
  TKVTConstraintDef::Assign(Source);
  FReferencedTableName = src.FReferencedTableName;
  FReferencedTableObjectID = src.FReferencedTableObjectID;
  FReferencedFKName = src.FReferencedFKName;
  FReferencedFKObjectID = src.FReferencedFKObjectID;
  FDeleteAction = src.FDeleteAction;
  FUpdateAction = src.FUpdateAction;
  FMatchType = src.FMatchType;
  Columns = src.Columns;
}

// FK-action fields put the referenced table name before its id, the reverse of the other kinds,
// and SaveToStream keeps the same order.
void TKVTConstraintDefForeignKeyAction::LoadFromStream(TKVTStream& Stream) {
  TKVTMetaObjectDef::LoadFromStream(Stream);
  LoadWideStringFromStream(FReferencedTableName, Stream, kErrLoadFKReferencedTableName);
  FReferencedTableObjectID = load_le_from_stream<std::int32_t>(Stream, kErrLoadFKReferencedTableID);
  LoadWideStringFromStream(FReferencedFKName, Stream, kErrLoadFKReferencedFKName);
  FReferencedFKObjectID = load_le_from_stream<std::int32_t>(Stream, kErrLoadFKReferencedFKID);
  // Delete and update actions above cfkaNoAction and match types above cfkmtPartial are rejected
  // here instead of being cast to an out-of-range enum.
  FDeleteAction =
      load_enum_byte<TKVTConstraintForeignKeyAction>(Stream, kErrLoadFKDeleteAction, cfkaNoAction);
  FUpdateAction =
      load_enum_byte<TKVTConstraintForeignKeyAction>(Stream, kErrLoadFKUpdateAction, cfkaNoAction);
  FMatchType =
      load_enum_byte<TKVTConstraintForeignKeyMatchType>(Stream, kErrLoadFKMatchType, cfkmtPartial);
  load_columns(Columns, Stream, kErrLoadFKColumnCount, kErrLoadFKColumnID, kErrLoadFKColumnName);
}

void TKVTConstraintDefForeignKeyAction::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  SaveWideStringToStream(FReferencedTableName, Stream, kErrSaveFKReferencedTableName);
  save_le_to_stream<std::int32_t>(FReferencedTableObjectID, Stream, kErrSaveFKReferencedTableID);
  SaveWideStringToStream(FReferencedFKName, Stream, kErrSaveFKReferencedFKName);
  save_le_to_stream<std::int32_t>(FReferencedFKObjectID, Stream, kErrSaveFKReferencedFKID);
  // Actions and match type go out as single bytes; the loader bounds them when they are read back.
  save_le_to_stream<std::uint8_t>(FDeleteAction, Stream, kErrSaveFKDeleteAction);
  save_le_to_stream<std::uint8_t>(FUpdateAction, Stream, kErrSaveFKUpdateAction);
  save_le_to_stream<std::uint8_t>(FMatchType, Stream, kErrSaveFKMatchType);
  save_columns(Columns, Stream, kErrSaveFKColumnCount, kErrSaveFKColumnID, kErrSaveFKColumnName);
}

// --- collection ---------------------------------------------------------------

TKVTConstraintDefNotNull* TKVTConstraintDefs::AddNotNull() {
  // Add takes ownership of the new definition and returns it as the base type; the cast is sound
  // because the object was just made as this kind.
  return static_cast<TKVTConstraintDefNotNull*>(Add(std::make_unique<TKVTConstraintDefNotNull>()));
}
TKVTConstraintDefCheck* TKVTConstraintDefs::AddCheck() {
  return static_cast<TKVTConstraintDefCheck*>(Add(std::make_unique<TKVTConstraintDefCheck>()));
}
TKVTConstraintDefPrimary* TKVTConstraintDefs::AddPK() {
  return static_cast<TKVTConstraintDefPrimary*>(Add(std::make_unique<TKVTConstraintDefPrimary>()));
}
TKVTConstraintDefUnique* TKVTConstraintDefs::AddUnique() {
  return static_cast<TKVTConstraintDefUnique*>(Add(std::make_unique<TKVTConstraintDefUnique>()));
}
TKVTConstraintDefForeignKey* TKVTConstraintDefs::AddFK() {
  auto* def =
      static_cast<TKVTConstraintDefForeignKey*>(Add(std::make_unique<TKVTConstraintDefForeignKey>()));
  // Set after the definition is added, so ForeignKeysActions queries and callers checking the flag
  // see it at once.
  FForeignKeysExists = true;
  return def;
}
TKVTConstraintDefForeignKeyAction* TKVTConstraintDefs::AddFKAction() {
  auto* def = static_cast<TKVTConstraintDefForeignKeyAction*>(
      Add(std::make_unique<TKVTConstraintDefForeignKeyAction>()));
  FForeignKeysActionsExists = true;
  return def;
}

// Creates an empty definition of the given kind and returns it for the caller to fill by
// LoadFromStream or Assign.
TKVTConstraintDef* TKVTConstraintDefs::AddByType(TKVTConstraintType Type) {
  switch (Type) {
    case ctPK:
      return AddPK();
    case ctFK:
      return AddFK();
    case ctUnique:
      return AddUnique();
    case ctNotNull:
      return AddNotNull();
    case ctCheck:
      return AddCheck();
    case ctFKAction:
      return AddFKAction();
  }
  // Reached for any type value no case names; LoadFromStream already rejects bytes above
  // ctFKAction before calling here.
  RaiseKVTError(kErrConstraintTypeNotImplemented, u"Not implemented yet");
}

void TKVTConstraintDefs::LoadFromStream(TKVTStream& Stream) {
  // load_count bounds the count by kMinConstraintSize; the flags are cleared and then set again by
  // AddFK and AddFKAction as each loaded constraint is created.
  const std::int32_t count = load_count(Stream, kMinConstraintSize);
  FForeignKeysExists = false;
  FForeignKeysActionsExists = false;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto type = load_le_from_stream<std::uint8_t>(Stream, kErrLoadConstraintType);
    if (type > ctFKAction)
      RaiseKVTError(kErrUnknownConstraintType, u"Unknown Constraint Type: '%d'", {type});
    // The definition joins the list before it reads its fields, so if its read raises, a partly
    // loaded definition stays in the collection.
    AddByType(static_cast<TKVTConstraintType>(type))->LoadFromStream(Stream);
  }
}

void TKVTConstraintDefs::SaveToStream(TKVTStream& Stream) const {
  // The base writes the collection head; each definition is then preceded by its type byte, the
  // order LoadFromStream expects.
  TKVTMetaObjectDefs::SaveToStream(Stream);
  for (std::int32_t i = 0; i < Count(); ++i) {
    const TKVTConstraintDef* def = GetDef(i);
    save_le_to_stream<std::uint8_t>(def->ConstraintType(), Stream, kErrSaveConstraintType);
    def->SaveToStream(Stream);
  }
}

// Rebuilds this collection as copies of Source's definitions, each created by type and then
// assigned.
void TKVTConstraintDefs::Assign(const TKVTMetaObjectDefs& Source) {
  if (&Source == this) return;
  Clear();
  for (std::int32_t i = 0; i < Source.Count(); ++i) {
    const auto& src = def_cast<TKVTConstraintDef>(*Source.GetDef(i));
    // Unnamed constraints are named once they join a table.
    if (!src.Name().empty() && GetDefNumberByCRC(src.NameCRC()) >= 0) {
      RaiseKVTError(kErrDuplicateDefName, u"Duplicate field name %s", {src.Name()});
    }
    AddByType(src.ConstraintType())->Assign(src);
  }
}

void TKVTConstraintDefs::Delete(std::int32_t Index) {
  // Deleting may remove the last FK or FK-action constraint, so both flags are recomputed from
  // what remains.
  TKVTMetaObjectDefs::Delete(Index);
  recompute_flags();
}

void TKVTConstraintDefs::Clear() {
  TKVTMetaObjectDefs::Clear();
  recompute_flags();
}

// Rescans every definition; a flag is true only if at least one constraint of its type is left.
void TKVTConstraintDefs::recompute_flags() noexcept {
  FForeignKeysExists = false;
  FForeignKeysActionsExists = false;
  for (const auto& def : FDefsList) {
    const auto type = static_cast<const TKVTConstraintDef*>(def.get())->ConstraintType();
    if (type == ctFK) FForeignKeysExists = true;
    if (type == ctFKAction) FForeignKeysActionsExists = true;
  }
}

// Removes every FK and FK-action constraint and copies only the plain FKs into Dest; with a null
// Dest they are simply dropped.
void TKVTConstraintDefs::ExtractForeignKeys(TKVTConstraintDefs* Dest) {
  // The index advances only when a definition is kept, since Delete shifts the rest down: [PK, FK,
  // FKAction, Unique] checks i=0, then i=1 three times, and leaves [PK, Unique].
  for (std::int32_t i = 0; i < Count();) {
    const TKVTConstraintDef* def = GetDef(i);
    if (def->ConstraintType() == ctFK || def->ConstraintType() == ctFKAction) {
      if (Dest != nullptr && def->ConstraintType() == ctFK) Dest->AddFK()->Assign(*def);
      Delete(i);
    } else {
      ++i;
    }
  }
}

// The member pointer chooses which action field to test, so one scan serves both update and delete
// queries.
bool TKVTConstraintDefs::any_action_other_than_no_action(
    TKVTConstraintForeignKeyAction TKVTConstraintDefForeignKeyAction::*Action) const noexcept {
  // Without any FK-action constraint the answer is false without scanning the list.
  if (!FForeignKeysActionsExists) return false;
  for (const auto& def : FDefsList) {
    const auto* c = static_cast<const TKVTConstraintDef*>(def.get());
    if (c->ConstraintType() == ctFKAction &&
        static_cast<const TKVTConstraintDefForeignKeyAction*>(c)->*Action != cfkaNoAction) {
      return true;
    }
  }
  return false;
}

// True when some FK-action constraint has an update action other than cfkaNoAction.
bool TKVTConstraintDefs::ForeignKeysActionsUpdateExists() const noexcept {
  return any_action_other_than_no_action(&TKVTConstraintDefForeignKeyAction::FUpdateAction);
}

// True when some FK-action constraint has a delete action other than cfkaNoAction.
bool TKVTConstraintDefs::ForeignKeysActionsDeleteExists() const noexcept {
  return any_action_other_than_no_action(&TKVTConstraintDefForeignKeyAction::FDeleteAction);
}

}  // namespace kvt
