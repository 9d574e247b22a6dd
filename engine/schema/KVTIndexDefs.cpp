/*
 * Reads, writes, copies and searches index definitions. A collection load reads a count, then
 * creates and loads each definition in turn. Each definition reads the common head, its type and
 * flag bytes, the column count and the root page, checks the count against the bytes left, then
 * loads the columns. Saving uses the same order but leaves out temporary definitions.
 */
#include "engine/schema/KVTIndexDefs.h"

#include <utility>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Index column (little-endian):
//  size field            write read  meaning
//   4+L FieldName        10354 10358 wide string (Int32 byte length, UTF-16LE)
//   1   Descending       10356 10360 byte Boolean, written as held
//   1   CaseInsensitive  10357 10361 byte Boolean, written as held
//
// Index definition, after the definition head:
//  #  size field         write read  bad value
//  3   1   IndexType     10344 10349 not itBTree / itAnotherOne: 10349
//  4   1   Unique        10345 10350 -
//  5   1   Primary       10346 10351 -
//  6   4   column count  10347 10352 negative, or more columns than the
//                                    bytes left can hold: 10352
//  7   4   RootPageNo    10348 10353 -
//  8   .   the columns, count times
// Temporary is not stored; a definition read is never temporary.
// ---------------------------------------------------------------------------
constexpr std::int64_t kMinIndexColumnSize = 4 + 1 + 1;
// Smallest stored forms: a column with an empty name takes 4 + 1 + 1 = 6 bytes, and a definition
// takes 11 bytes after its head. The column count check and the collection count read use them.
constexpr std::int64_t kMinIndexDefSize = kMinDefHeadSize + 1 + 1 + 1 + 4 + 4;

// FindField compares only NameCRC, so names must be set here for the CRC to follow; assigning
// FFieldName directly leaves the old CRC.
void TKVTIndexColumn::SetFieldName(std::u16string_view Value) {
  FFieldName.assign(Value);
  FNameCRC = CalcNameCRC(FFieldName, true);
}

void TKVTIndexColumn::LoadFromStream(TKVTStream& Stream) {
  std::u16string name;
  LoadWideStringFromStream(name, Stream, kErrLoadIndexColumnName);
  SetFieldName(name);
  // Flag bytes are kept as read, so any nonzero byte counts as true and is written back unchanged.
  FDescending = load_le_from_stream<std::uint8_t>(Stream, kErrLoadIndexColumnDescending);
  FCaseInsensitive = load_le_from_stream<std::uint8_t>(Stream, kErrLoadIndexColumnCaseInsensitive);
}

void TKVTIndexColumn::SaveToStream(TKVTStream& Stream) const {
  SaveWideStringToStream(FFieldName, Stream, kErrSaveIndexColumnName);
  save_le_to_stream<std::uint8_t>(FDescending, Stream, kErrSaveIndexColumnDescending);
  save_le_to_stream<std::uint8_t>(FCaseInsensitive, Stream, kErrSaveIndexColumnCaseInsensitive);
}

void TKVTIndexColumn::Assign(const TKVTIndexColumn& Source) {
  FFieldName = Source.FFieldName;
  FNameCRC = Source.FNameCRC;
  FDescending = Source.FDescending;
  FCaseInsensitive = Source.FCaseInsensitive;
}

// Self-assignment returns early. Otherwise the column list is resized to Source's count first, so
// both lists have the same length and each kept column object is overwritten in place.
void TKVTIndexDef::Assign(const TKVTMetaObjectDef& Source) {
  const auto& src = def_cast<TKVTIndexDef>(Source);
  if (&src == this) return;
  TKVTMetaObjectDef::Assign(Source);
  FIndexType = src.FIndexType;
  FUnique = src.FUnique;
  FPrimary = src.FPrimary;
  FRootPageNo = src.FRootPageNo;
  FTemporary = src.FTemporary;
  SetColumnCount(src.ColumnCount());
  for (std::size_t i = 0; i < FIndexColumns.size(); ++i) {
    FIndexColumns[i]->Assign(*src.FIndexColumns[i]);
  }
}

// A negative count raises before any change. Example: 3 columns set to 1 frees columns 1 and 2; 3
// set to 5 appends two columns with an empty name and a zero CRC.
void TKVTIndexDef::SetColumnCount(std::int32_t Value) {
  if (Value < 0) raise_range_error();
  const auto n = static_cast<std::size_t>(Value);
  if (n < FIndexColumns.size()) FIndexColumns.resize(n);
  while (FIndexColumns.size() < n) FIndexColumns.push_back(std::make_unique<TKVTIndexColumn>());
}

TKVTIndexColumn& TKVTIndexDef::GetIndexColumn(std::int32_t Index) const {
  return *FIndexColumns[checked_index(Index, FIndexColumns.size())];
}

// Both list lengths are checked before SetColumnCount, so a mismatch leaves the columns unchanged.
void TKVTIndexDef::AssignByNames(const std::vector<std::u16string>& FieldNames,
                                 const std::vector<std::u16string>& AscDescList,
                                 const std::vector<std::u16string>& CaseSensitivityList) {
  const auto n = narrow<std::int32_t>(FieldNames.size());
  if (AscDescList.size() != FieldNames.size()) {
    RaiseKVTError(kErrAssignByNamesAscDescLength,
                  u"Error - different lists length. L1 = %d, L2 = %d",
                  {n, narrow<std::int32_t>(AscDescList.size())});
  }
  if (CaseSensitivityList.size() != FieldNames.size()) {
    RaiseKVTError(kErrAssignByNamesCaseLength, u"Error - different lists length. L1 = %d, L2 = %d",
                  {n, narrow<std::int32_t>(CaseSensitivityList.size())});
  }
  SetColumnCount(n);
  for (std::size_t i = 0; i < FieldNames.size(); ++i) {
    TKVTIndexColumn& c = *FIndexColumns[i];
    c.SetFieldName(FieldNames[i]);
    // Markers compare exactly and case-sensitively, so "desc" or "Desc" gives an ascending column;
    // a set flag is stored as 255.
    c.FDescending = AscDescList[i] == u"DESC" ? 255 : 0;
    c.FCaseInsensitive = CaseSensitivityList[i] == u"NO_CASE" ? 255 : 0;
  }
}

// The name's CRC is computed once and compared with each column's stored NameCRC in order; the
// name text itself is not compared. An index with no columns returns -1.
std::int32_t TKVTIndexDef::FindField(std::u16string_view FieldName) const {
  const std::uint32_t crc = CalcNameCRC(FieldName, true);
  for (std::size_t i = 0; i < FIndexColumns.size(); ++i) {
    if (FIndexColumns[i]->FNameCRC == crc) return static_cast<std::int32_t>(i);
  }
  return -1;
}

void TKVTIndexDef::LoadFromStream(TKVTStream& Stream) {
  TKVTMetaObjectDef::LoadFromStream(Stream);
  const auto type = load_le_from_stream<std::uint8_t>(Stream, kErrLoadIndexType);
  if (type > itAnotherOne) raise_stream_read_error(Stream, kErrLoadIndexType, 1, 1);
  FIndexType = static_cast<TKVTIndexType>(type);
  FUnique = load_le_from_stream<std::uint8_t>(Stream, kErrLoadIndexUnique);
  FPrimary = load_le_from_stream<std::uint8_t>(Stream, kErrLoadIndexPrimary);
  const auto count = load_le_from_stream<std::int32_t>(Stream, kErrLoadIndexColumnCount);
  FRootPageNo = load_le_from_stream<std::int32_t>(Stream, kErrLoadIndexRootPage);
  // The count is checked only after the root page is read, so both fields are consumed first.
  // Widening to 64 bits keeps count * 6 from overflowing: 2147483647 columns need 12884901882
  // bytes left.
  if (count < 0) raise_stream_read_error(Stream, kErrLoadIndexColumnCount, 4, 4);
  require_stream_bytes(Stream, std::int64_t{count} * kMinIndexColumnSize, kErrLoadIndexColumnCount);
  FTemporary = 0;
  SetColumnCount(count);
  for (auto& c : FIndexColumns) c->LoadFromStream(Stream);
}

// Same order as LoadFromStream, so a saved definition loads back with the same fields, except
// FTemporary, which is not written.
void TKVTIndexDef::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  save_le_to_stream<std::uint8_t>(FIndexType, Stream, kErrSaveIndexType);
  save_le_to_stream<std::uint8_t>(FUnique, Stream, kErrSaveIndexUnique);
  save_le_to_stream<std::uint8_t>(FPrimary, Stream, kErrSaveIndexPrimary);
  save_le_to_stream<std::int32_t>(ColumnCount(), Stream, kErrSaveIndexColumnCount);
  save_le_to_stream<std::int32_t>(FRootPageNo, Stream, kErrSaveIndexRootPage);
  for (const auto& c : FIndexColumns) c->SaveToStream(Stream);
}

TKVTMetaObjectDef* TKVTIndexDefs::InternalAddCreated() {
  return Add(std::make_unique<TKVTIndexDef>());
}

void TKVTIndexDefs::LoadFromStream(TKVTStream& Stream) {
  const std::int32_t count = load_count(Stream, kMinIndexDefSize);
  for (std::int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(Stream);
}

// The non-temporary definitions are counted in a first pass because the count precedes them.
// Example: with three definitions and the middle one temporary, a count of 2 is written, then the
// first and the third.
void TKVTIndexDefs::SaveToStream(TKVTStream& Stream) const {
  std::int32_t stored = 0;
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (!GetIndexDef(i)->Temporary()) ++stored;
  }
  save_le_to_stream<std::int32_t>(stored, Stream, kErrSaveIndexCount);
  for (std::int32_t i = 0; i < Count(); ++i) {
    const TKVTIndexDef* def = GetIndexDef(i);
    if (!def->Temporary()) def->SaveToStream(Stream);
  }
}

TKVTIndexDef* TKVTIndexDefs::FindPrimaryIndex() const noexcept {
  for (const auto& def : FDefsList) {
    auto* index = static_cast<TKVTIndexDef*>(def.get());
    if (index->Primary()) return index;
  }
  return nullptr;
}

// Null lists raise before any length is compared, and the names are upper-cased once before the
// scan. With an empty name list every definition passes, so the first one's ObjectID is returned,
// or -1 for an empty collection.
std::int32_t TKVTIndexDefs::FindIndex(const TKVTWideStringList* FieldNames,
                                      const TKVTWideStringList* AscDescList,
                                      const TKVTWideStringList* CaseSensitivityList) const {
  if (FieldNames == nullptr) RaiseNilPointer(kErrFindIndexNilFieldNames);
  if (AscDescList == nullptr) RaiseNilPointer(kErrFindIndexNilAscDesc);
  if (CaseSensitivityList == nullptr) RaiseNilPointer(kErrFindIndexNilCaseList);
  const std::int32_t n = FieldNames->Count();
  if (AscDescList->Count() != n) {
    RaiseKVTError(kErrFindIndexAscDescLength, u"Error - different lists length. L1 = %d, L2 = %d",
                  {n, AscDescList->Count()});
  }
  if (CaseSensitivityList->Count() != n) {
    RaiseKVTError(kErrFindIndexCaseLength, u"Error - different lists length. L1 = %d, L2 = %d",
                  {n, CaseSensitivityList->Count()});
  }
  std::vector<std::u16string> names, asc, cases;
  for (std::int32_t i = 0; i < n; ++i) {
    names.push_back(WideUpperCaseText(FieldNames->GetStrings(i)));
    asc.push_back(AscDescList->GetStrings(i));
    cases.push_back(CaseSensitivityList->GetStrings(i));
  }
  for (std::int32_t k = 0; k < Count(); ++k) {
    const TKVTIndexDef* def = GetIndexDef(k);
    // A definition shorter than the request cannot serve it, but extra trailing columns are
    // allowed, so (A, B) is served by an index on (A, B, C).
    if (def->ColumnCount() < n) continue;
    bool match = true;
    for (std::int32_t i = 0; i < n && match; ++i) {
      const TKVTIndexColumn& c = def->GetIndexColumn(i);
      const auto u = static_cast<std::size_t>(i);
      if (WideUpperCaseText(c.FFieldName) != names[u]) match = false;
      // Marker texts compare exactly; any other text, such as "asc", leaves that column's order or
      // case free.
      if (asc[u] == u"ASC" && c.Descending()) match = false;
      if (asc[u] == u"DESC" && !c.Descending()) match = false;
      if (cases[u] == u"CASE" && c.CaseInsensitive()) match = false;
      if (cases[u] == u"NO_CASE" && !c.CaseInsensitive()) match = false;
    }
    // The ObjectID is returned, not the position in the list.
    if (match) return def->ObjectID();
  }
  return -1;
}

}  // namespace kvt
