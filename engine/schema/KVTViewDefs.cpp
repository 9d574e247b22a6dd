/*
 * Builds, copies, reads and writes view definitions, and finds or removes the views that depend on
 * a named object. Each view keeps its child names alongside an array of their case-insensitive
 * name CRCs. The CRCs are not stored: they are rebuilt after construction and after every load, so
 * FindChild, FindChildren and DeleteChildren compare integers instead of strings. The collection
 * reads a count checked against the smallest view size, then creates and loads each view in turn.
 */
#include "engine/schema/KVTViewDefs.h"

#include <memory>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "platform/core/date_time.h"

namespace kvt {

// ---------------------------------------------------------------------------
// View definition (little-endian), after the definition head:
//  item             encoding                               write read
//  SelectStatement  wide string (Int32 byte length, UTF-16) 12558 12555
//  Comment          wide string                            12559 12576
//  WithCheckOption  byte, 0 or 255 written, non-zero = True 12575 12556
//  ChildrenNames    name array form (KVTObjectNameArray)   11954 11955/11956
//  ColumnNames      name array form                        11954 11955/11956
// CreationDate is not stored. Reading rebuilds the children CRCs.
// ---------------------------------------------------------------------------
constexpr std::int64_t kMinViewDefSize = kMinDefHeadSize + 4 + 4 + 1 + 4 + 4;

// Delegating to the default constructor sets FObjectID to 0 before any field is filled.
TKVTViewDef::TKVTViewDef(std::u16string_view aName, std::u16string_view aSelectStatement,
                         const TKVTWideStringList& aChildrenNames,
                         const TKVTWideStringList* aColumnNames, bool aCheckOption,
                         std::u16string_view aComment)
    : TKVTViewDef() {
  SetName(aName);
  FSelectStatement.assign(aSelectStatement);
  FComment.assign(aComment);
  FWithCheckOption = aCheckOption;
  for (std::int32_t i = 0; i < aChildrenNames.Count(); ++i) {
    FChildrenNames.Add(aChildrenNames.GetStrings(i));
  }
  // FindChild depends on this array, so it is built right after the children are copied; column
  // names get no CRCs.
  rebuild_children_crc();
  if (aColumnNames != nullptr) {
    for (std::int32_t i = 0; i < aColumnNames->Count(); ++i) {
      FColumnNames.Add(aColumnNames->GetStrings(i));
    }
  }
  // If the current time cannot be encoded, value_or leaves the creation date at 0.
  FCreationDate = plat::encode_date_time(plat::local_now()).value_or(0);
}

// One CRC per child, in the order of the names. The cast keeps the bit pattern, so a CRC of
// 0xFFFFFFFF is held as -1.
void TKVTViewDef::rebuild_children_crc() {
  FChildrenCRC.SetSize(0);
  for (std::int32_t i = 0; i < FChildrenNames.Count(); ++i) {
    FChildrenCRC.Append(static_cast<std::int32_t>(CalcNameCRC(FChildrenNames.GetString(i), true)));
  }
}

void TKVTViewDef::Assign(const TKVTMetaObjectDef& Source) {
  if (&Source == this) return;
  TKVTMetaObjectDef::Assign(Source);
  const auto* src = dynamic_cast<const TKVTViewDef*>(&Source);
  // A source that is not a view copies only the head.
  if (src == nullptr) return;
  FSelectStatement = src->FSelectStatement;
  FWithCheckOption = src->FWithCheckOption;
  // The CRCs are copied, not rebuilt, and so they stay in step with the copied names.
  FChildrenCRC.Assign(src->FChildrenCRC);
  FChildrenNames.Assign(&src->FChildrenNames);
  FColumnNames.Assign(&src->FColumnNames);
  FCreationDate = src->FCreationDate;
}

// The fields are read in the order SaveToStream writes them, and each field has its own error
// code.
void TKVTViewDef::LoadFromStream(TKVTStream& Stream) {
  TKVTMetaObjectDef::LoadFromStream(Stream);
  LoadWideStringFromStream(FSelectStatement, Stream, kErrLoadViewSelect);
  LoadWideStringFromStream(FComment, Stream, kErrLoadViewComment);
  LoadBooleanFromStream(FWithCheckOption, Stream, kErrLoadViewCheckOption);
  FChildrenNames.LoadFromStream(Stream);
  FColumnNames.LoadFromStream(Stream);
  rebuild_children_crc();
}

void TKVTViewDef::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  SaveWideStringToStream(FSelectStatement, Stream, kErrSaveViewSelect);
  SaveWideStringToStream(FComment, Stream, kErrSaveViewComment);
  SaveBooleanToStream(FWithCheckOption, Stream, kErrSaveViewCheckOption);
  FChildrenNames.SaveToStream(Stream, false);
  FColumnNames.SaveToStream(Stream, false);
}

// crc gets the same cast as the stored values, so equal CRCs compare equal.
bool TKVTViewDef::FindChild(std::uint32_t crc) const noexcept {
  return FChildrenCRC.IsValueExists(static_cast<std::int32_t>(crc));
}

TKVTMetaObjectDef* TKVTViewDefs::InternalAddCreated() {
  return Add(std::make_unique<TKVTViewDef>());
}

void TKVTViewDefs::LoadFromStream(TKVTStream& Stream) {
  // The smallest view is the head plus 17 bytes: two string lengths, the flag byte and two array
  // counts.
  const std::int32_t count = load_count(Stream, kMinViewDefSize);
  for (std::int32_t i = 0; i < count; ++i) InternalAddCreated()->LoadFromStream(Stream);
}

void TKVTViewDefs::SaveToStream(TKVTStream& Stream) const {
  // The base writes the count that load_count reads back.
  TKVTMetaObjectDefs::SaveToStream(Stream);
  for (std::int32_t i = 0; i < Count(); ++i) GetDef(i)->SaveToStream(Stream);
}

bool TKVTViewDefs::FindChildren(std::u16string_view Name) const {
  const std::uint32_t crc = CalcNameCRC(Name, true);
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (GetDef(i)->FindChild(crc)) return true;
  }
  return false;
}

void TKVTViewDefs::DeleteChildren(std::u16string_view Name) {
  const std::uint32_t crc = CalcNameCRC(Name, true);
  // i advances only when nothing is deleted, because Delete moves later views down. With views 0
  // and 1 both matching, deleting 0 moves the old view 1 to index 0, where it is checked again.
  for (std::int32_t i = 0; i < Count();) {
    if (GetDef(i)->FindChild(crc)) {
      Delete(i);
    } else {
      ++i;
    }
  }
}

}  // namespace kvt
