/*
 * Implements the shared definition head and the owning, ordered collection that typed definition
 * lists build on. SetName keeps FNameCRC in step with FName, which every name lookup here depends
 * on, because lookups compare CRCs rather than text. Add, Insert and SetDef admit only items that
 * pass is_item. Assign rebuilds the list through the subclass's InternalAddCreated, and loading a
 * collection clears it before reading its count.
 */
#include "engine/schema/KVTMetaObjectDefs.h"

#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Definition head (little-endian), first in every definition's form:
//  off  size  field     meaning                               bad value
//   0    4    L         byte length of the name (2 x units)   negative or past
//                                                             the end: 10166
//   4    L    Name      UTF-16LE, no terminator               -
//   4+L  4    ObjectID  Int32                                 short: 10169
// Reading sets NameCRC = CalcNameCRC(Name, case-insensitive).
// ---------------------------------------------------------------------------

void TKVTMetaObjectDef::SetName(std::u16string_view Value) {
  FName.assign(Value);
  // The CRC is recomputed on every rename, so GetDefNumberByName and the duplicate check in the
  // collection's Assign find the definition under its new name.
  FNameCRC = CalcNameCRC(FName, true);
}

void TKVTMetaObjectDef::Assign(const TKVTMetaObjectDef& Source) {
  if (&Source == this) return;
  FName = Source.FName;
  FNameCRC = Source.FNameCRC;
  FObjectID = Source.FObjectID;
}

void TKVTMetaObjectDef::LoadFromStream(TKVTStream& Stream) {
  std::u16string name;
  // The stream carries no CRC, so the name goes through SetName and the CRC is derived from the
  // loaded text.
  LoadWideStringFromStream(name, Stream, kErrLoadDefName);
  SetName(name);
  FObjectID = load_le_from_stream<std::int32_t>(Stream, kErrLoadDefObjectID);
}

void TKVTMetaObjectDef::SaveToStream(TKVTStream& Stream) const {
  SaveWideStringToStream(FName, Stream, kErrSaveDefName);
  save_le_to_stream<std::int32_t>(FObjectID, Stream, kErrSaveDefObjectID);
}

// ---------------------------------------------------------------------------
// Collection count (little-endian), first in every collection's form:
//  off size field  meaning                      bad value
//   0   4   Count  Int32 number of items        negative, or more items than
//                                               the bytes left can hold: 10159
// ---------------------------------------------------------------------------

std::int32_t TKVTMetaObjectDefs::GetCount() const noexcept {
  return static_cast<std::int32_t>(FDefsList.size());
}

TKVTMetaObjectDef* TKVTMetaObjectDefs::InternalAddCreated() {
  RaiseKVTError(kErrAddCreatedNotOverridden, u"The method '%s' not overrided in class '%s'",
                {"InternalAddCreated", class_name()});
}

// It clears first, so a failed read leaves an empty collection with FLoadedItemCount 0 rather than
// the old items. Example: a count of 10 with MinItemSize 42 needs 420 bytes left; with fewer,
// 10159 is raised before any item is allocated.
std::int32_t TKVTMetaObjectDefs::load_count(TKVTStream& Stream, std::int64_t MinItemSize) {
  Clear();
  FLoadedItemCount = 0;
  const auto count = load_le_from_stream<std::int32_t>(Stream, kErrLoadDefsCount);
  // A negative count is reported under the count's code 10159, the same code as a short read.
  if (count < 0) raise_stream_read_error(Stream, kErrLoadDefsCount, 4, 4);
  // The product is formed in 64 bits, so a count near the Int32 limit multiplied by the item size
  // cannot wrap.
  require_stream_bytes(Stream, std::int64_t{count} * MinItemSize, kErrLoadDefsCount);
  FLoadedItemCount = count;
  return count;
}

// MinItemSize 0 checks only the sign of the count; a caller that knows its item size can pass that
// size to load_count instead.
void TKVTMetaObjectDefs::LoadFromStream(TKVTStream& Stream) { load_count(Stream, 0); }

void TKVTMetaObjectDefs::SaveToStream(TKVTStream& Stream) const {
  save_le_to_stream<std::int32_t>(GetCount(), Stream, kErrSaveDefsCount);
}

void TKVTMetaObjectDefs::Assign(const TKVTMetaObjectDefs& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& def : Source.FDefsList) {
    // The check runs against items already copied, so two source items whose names share a CRC
    // raise 10424 at the second one, and the items copied before it stay in place.
    if (GetDefNumberByCRC(def->NameCRC()) >= 0) {
      RaiseKVTError(kErrDuplicateDefName, u"Duplicate field name %s", {def->Name()});
    }
    // InternalAddCreated makes an item of the subclass's own class, so the virtual Assign copies
    // that class's fields; on the base class it raises 30339.
    InternalAddCreated()->Assign(*def);
  }
}

TKVTMetaObjectDef* TKVTMetaObjectDefs::Add(std::unique_ptr<TKVTMetaObjectDef> Def) {
  if (!Def || !is_item(*Def)) throw EInvalidCast();
  FDefsList.push_back(std::move(Def));
  return FDefsList.back().get();
}

void TKVTMetaObjectDefs::Delete(std::int32_t Index) {
  // Erasing the unique_ptr frees the definition, so any pointer obtained from GetDef for it is no
  // longer valid.
  const std::size_t i = checked_index(Index, FDefsList.size());
  FDefsList.erase(FDefsList.begin() + static_cast<std::ptrdiff_t>(i));
}

TKVTMetaObjectDef* TKVTMetaObjectDefs::Insert(std::int32_t Index,
                                              std::unique_ptr<TKVTMetaObjectDef> Def) {
  // The bound is Count + 1, so Index may equal Count and the item is appended; the index is
  // checked before the item class.
  const std::size_t i = checked_index(Index, FDefsList.size() + 1);
  if (!Def || !is_item(*Def)) throw EInvalidCast();
  return FDefsList.insert(FDefsList.begin() + static_cast<std::ptrdiff_t>(i), std::move(Def))
      ->get();
}

void TKVTMetaObjectDefs::Move(std::int32_t CurIndex, std::int32_t NewIndex) {
  const std::size_t from = checked_index(CurIndex, FDefsList.size());
  const std::size_t to = checked_index(NewIndex, FDefsList.size());
  // NewIndex is checked against the size before the removal but applies to the list after it.
  // Example: moving item 0 to 2 in A,B,C gives B,C,A.
  auto def = std::move(FDefsList[from]);
  FDefsList.erase(FDefsList.begin() + static_cast<std::ptrdiff_t>(from));
  FDefsList.insert(FDefsList.begin() + static_cast<std::ptrdiff_t>(to), std::move(def));
}

void TKVTMetaObjectDefs::Clear() { FDefsList.clear(); }

TKVTMetaObjectDef* TKVTMetaObjectDefs::GetDef(std::int32_t Index) const {
  return FDefsList[checked_index(Index, FDefsList.size())].get();
}

void TKVTMetaObjectDefs::SetDef(std::int32_t Index, std::unique_ptr<TKVTMetaObjectDef> Value) {
  const std::size_t i = checked_index(Index, FDefsList.size());
  if (!Value || !is_item(*Value)) throw EInvalidCast();
  FDefsList[i] = std::move(Value);
}

std::int32_t TKVTMetaObjectDefs::GetDefNumberByName(std::u16string_view Name) const {
  return GetDefNumberByCRC(CalcNameCRC(Name, true));
}

// The first match wins, so when two names' CRCs collide the earlier item hides the later one.
std::int32_t TKVTMetaObjectDefs::GetDefNumberByCRC(std::uint32_t CRC) const noexcept {
  for (std::size_t i = 0; i < FDefsList.size(); ++i) {
    if (FDefsList[i]->NameCRC() == CRC) return static_cast<std::int32_t>(i);
  }
  return -1;
}

TKVTMetaObjectDef* TKVTMetaObjectDefs::GetDefByName(std::u16string_view Name) const {
  const std::int32_t i = GetDefNumberByName(Name);
  return i < 0 ? nullptr : FDefsList[static_cast<std::size_t>(i)].get();
}

// Nothing in this class keeps object ids unique; the first item with the id is returned.
std::int32_t TKVTMetaObjectDefs::GetDefNumberByObjectId(std::int32_t ObjectId) const noexcept {
  for (std::size_t i = 0; i < FDefsList.size(); ++i) {
    if (FDefsList[i]->ObjectID() == ObjectId) return static_cast<std::int32_t>(i);
  }
  return -1;
}

TKVTMetaObjectDef* TKVTMetaObjectDefs::GetDefByObjectId(std::int32_t ObjectId) const noexcept {
  const std::int32_t i = GetDefNumberByObjectId(ObjectId);
  return i < 0 ? nullptr : FDefsList[static_cast<std::size_t>(i)].get();
}

}  // namespace kvt
