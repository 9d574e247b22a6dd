/*
 * Implements the collections of column definitions and foreign-key definitions. Each collection
 * keeps a vector of owned definitions, hands out raw pointers into it and finds entries by name
 * with case ignored. Add fills in a definition appended by the bare AddFieldDef or
 * AddForeignKeyDef. Assign on either collection clears it and then copies each source definition
 * into a new one through the element's own Assign. Bad indexes are handled differently: the field
 * collection throws ERangeError, while the foreign-key Items returns null and its other methods
 * throw the engine's own error.
 */
#include "engine/components/adv_definitions.h"

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/collation.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {

TKVTCompressionAlgorithm CompressionAlgorithmToKVT(TCompressionAlgorithm Value) noexcept {
  const auto v = static_cast<std::uint8_t>(Value);
  // For example, ordinal 2 comes back as 2, while 0 or 7 both fall to acaNone, so no out-of-range
  // ordinal is cast into the target enum.
  return v >= 1 && v <= 3 ? static_cast<TKVTCompressionAlgorithm>(v) : acaNone;
}

TCompressionAlgorithm KVTToCompressionAlgorithm(TKVTCompressionAlgorithm Value) noexcept {
  const auto v = static_cast<std::uint8_t>(Value);
  return v >= 1 && v <= 3 ? static_cast<TCompressionAlgorithm>(v) : TCompressionAlgorithm::caNone;
}

// --- TKVTAdvFieldDef(s) ---------------------------------------------------------

void TKVTAdvFieldDef::Assign(const TKVTAdvFieldDef& Source) {
  // Self-assignment returns at once and leaves the definition untouched.
  if (&Source == this) return;
  Name = Source.Name;
  DataType = Source.DataType;
  Required = Source.Required;
  Size = Source.Size;
  DefaultValue.Assign(&Source.DefaultValue, true, false);
  MinValue.Assign(&Source.MinValue, true, false);
  MaxValue.Assign(&Source.MaxValue, true, false);
  AutoincIncrement = Source.AutoincIncrement;
  AutoincInitialValue = Source.AutoincInitialValue;
  AutoincMinValue = Source.AutoincMinValue;
  AutoincMaxValue = Source.AutoincMaxValue;
  AutoincCycled = Source.AutoincCycled;
  BlobCompressionAlgorithm = Source.BlobCompressionAlgorithm;
  BlobCompressionMode = Source.BlobCompressionMode;
  BlobBlockSize = Source.BlobBlockSize;
}

TKVTAdvFieldDef& TKVTAdvFieldDefs::Items(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError();
  return *FItems[static_cast<std::size_t>(Index)];
}

void TKVTAdvFieldDefs::SetItems(std::int32_t Index, std::unique_ptr<TKVTAdvFieldDef> Value) {
  // A null Value is rejected with the same ERangeError as a bad index, so no slot holds null and
  // Items can dereference without a check.
  if (Index < 0 || Index >= Count() || !Value) throw ERangeError();
  FItems[static_cast<std::size_t>(Index)] = std::move(Value);
}

TKVTAdvFieldDef* TKVTAdvFieldDefs::AddFieldDef() {
  // Names are not checked for duplicates here, so if two entries share a name, IndexOf and Find
  // reach only the first.
  FItems.push_back(std::make_unique<TKVTAdvFieldDef>());
  return FItems.back().get();
}

TKVTAdvFieldDef* TKVTAdvFieldDefs::Add(std::u16string_view Name, TKVTAdvancedFieldType DataType,
                                       std::int32_t Size, bool Required) {
  TKVTAdvFieldDef* d = AddFieldDef();
  d->Name = Name;
  d->DataType = DataType;
  d->Size = Size;
  d->Required = Required;
  return d;
}

void TKVTAdvFieldDefs::DeleteFieldDef(std::u16string_view FieldName) {
  const std::int32_t i = IndexOf(FieldName);
  // The sought name is passed as the message argument; nothing is erased when it is absent.
  if (i < 0) throw EKVTException(kErrAdvFieldDefNotFound, kMessageTable[62], {FieldName});
  FItems.erase(FItems.begin() + i);
}

std::int32_t TKVTAdvFieldDefs::IndexOf(std::u16string_view Name) const {
  // The sought name's CRC is computed once, but each stored name's CRC is computed again on every
  // call because definitions store none. The collation compare runs only on a CRC match, so a CRC
  // collision still needs that compare to succeed.
  const std::uint32_t crc = CalcNameCRC(Name, true);
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (CalcNameCRC(FItems[i]->Name, true) != crc) continue;
    if (collate_compare(FItems[i]->Name, Name, false) == 0) return static_cast<std::int32_t>(i);
  }
  return -1;
}

TKVTAdvFieldDef* TKVTAdvFieldDefs::Find(std::u16string_view Name) const {
  const std::int32_t i = IndexOf(Name);
  return i < 0 ? nullptr : FItems[static_cast<std::size_t>(i)].get();
}

bool TKVTAdvFieldDefs::IsVarcharExists() const noexcept {
  // Only aftString and aftWideString count; an empty collection returns false.
  for (const auto& d : FItems)
    if (d->DataType == aftString || d->DataType == aftWideString) return true;
  return false;
}

void TKVTAdvFieldDefs::Assign(const TKVTAdvFieldDefs& Source) {
  if (&Source == this) return;
  // Clear runs first, so earlier pointers into this collection are invalid afterwards; each copy
  // is a new definition, so nothing is shared with Source.
  Clear();
  for (const auto& d : Source.FItems) AddFieldDef()->Assign(*d);
}

// --- TKVTForeignKeyDef(s) -------------------------------------------------------

TKVTForeignKeyDef* TKVTForeignKeyDefs::Items(std::int32_t Index) const noexcept {
  // A bad index, including the -1 from IndexOf, yields null instead of an exception; Find relies
  // on this.
  if (Index < 0 || Index >= Count()) return nullptr;
  return FItems[static_cast<std::size_t>(Index)].get();
}

void TKVTForeignKeyDefs::SetItems(std::int32_t Index, std::unique_ptr<TKVTForeignKeyDef> Value) {
  // An out-of-range index and a null Value both raise this error, with Index and Count as the
  // message arguments.
  if (Index < 0 || Index >= Count() || !Value)
    throw EKVTException(kErrForeignKeyDefIndex, kMessageTable[349], {Index, Count()});
  FItems[static_cast<std::size_t>(Index)] = std::move(Value);
}

TKVTForeignKeyDef* TKVTForeignKeyDefs::AddForeignKeyDef() {
  FItems.push_back(std::make_unique<TKVTForeignKeyDef>());
  return FItems.back().get();
}

TKVTForeignKeyDef* TKVTForeignKeyDefs::Add(std::u16string_view Name, std::u16string_view Columns,
                                           std::u16string_view ReferencedTableName,
                                           TKVTForeignKeyMatchType MatchType,
                                           TKVTForeignKeyAction DeleteAction,
                                           TKVTForeignKeyAction UpdateAction) {
  TKVTForeignKeyDef* d = AddForeignKeyDef();
  d->Name = Name;
  d->Columns = Columns;
  d->ReferencedTableName = ReferencedTableName;
  d->MatchType = MatchType;
  d->DeleteAction = DeleteAction;
  d->UpdateAction = UpdateAction;
  return d;
}

void TKVTForeignKeyDefs::DeleteForeignKeyDef(std::u16string_view Name) {
  const std::int32_t i = IndexOf(Name);
  if (i < 0) throw EKVTException(kErrForeignKeyDefNotFound, kMessageTable[455], {Name});
  // Delete's bounds check cannot fail here, because IndexOf returned an index inside the vector.
  Delete(i);
}

void TKVTForeignKeyDefs::Delete(std::int32_t Index) {
  if (Index < 0 || Index >= Count())
    throw EKVTException(kErrForeignKeyDefIndex, kMessageTable[349], {Index, Count()});
  FItems.erase(FItems.begin() + Index);
}

std::int32_t TKVTForeignKeyDefs::IndexOf(std::u16string_view Name) const {
  // The sought name is upper-cased once and each stored name on every comparison. No CRC prefilter
  // is used, unlike in the field collection, and the first match wins.
  const std::u16string upper = WideUpperCaseText(Name);
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (WideUpperCaseText(FItems[i]->Name) == upper) return static_cast<std::int32_t>(i);
  return -1;
}

TKVTForeignKeyDef* TKVTForeignKeyDefs::Find(std::u16string_view Name) const {
  // Items turns IndexOf's -1 into null, so no separate check is needed.
  return Items(IndexOf(Name));
}

void TKVTForeignKeyDefs::Assign(const TKVTForeignKeyDefs& Source) {
  if (&Source == this) return;
  Clear();
  // Each copy goes into a newly created TKVTForeignKeyDef, filled through that object's Assign.
  for (const auto& d : Source.FItems) AddForeignKeyDef()->Assign(*d);
}

}  // namespace kvt
