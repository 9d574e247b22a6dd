#pragma once
// KVTIndexDefs: index definitions (an index with its columns) and the
// table's collection of them, with the lookups the SQL layer and the
// cursors use. Stream forms in KVTIndexDefs.cpp.
// Ownership and thread safety as KVTMetaObjectDefs.h.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/KVTMetaObjectDefs.h"

namespace kvt {

// Native error codes raised by the index definitions (stream codes: load /
// save of each stored field).
inline constexpr std::int32_t kErrLoadIndexColumnName = 10358;
inline constexpr std::int32_t kErrLoadIndexColumnDescending = 10360;
inline constexpr std::int32_t kErrLoadIndexColumnCaseInsensitive = 10361;
inline constexpr std::int32_t kErrSaveIndexColumnName = 10354;
inline constexpr std::int32_t kErrSaveIndexColumnDescending = 10356;
inline constexpr std::int32_t kErrSaveIndexColumnCaseInsensitive = 10357;
inline constexpr std::int32_t kErrAssignByNamesAscDescLength = 10278;
inline constexpr std::int32_t kErrAssignByNamesCaseLength = 10279;
inline constexpr std::int32_t kErrLoadIndexType = 10349;
inline constexpr std::int32_t kErrLoadIndexUnique = 10350;
inline constexpr std::int32_t kErrLoadIndexPrimary = 10351;
inline constexpr std::int32_t kErrLoadIndexColumnCount = 10352;
inline constexpr std::int32_t kErrLoadIndexRootPage = 10353;
inline constexpr std::int32_t kErrSaveIndexType = 10344;
inline constexpr std::int32_t kErrSaveIndexUnique = 10345;
inline constexpr std::int32_t kErrSaveIndexPrimary = 10346;
inline constexpr std::int32_t kErrSaveIndexColumnCount = 10347;
inline constexpr std::int32_t kErrSaveIndexRootPage = 10348;
inline constexpr std::int32_t kErrSaveIndexCount = 10343;
inline constexpr std::int32_t kErrFindIndexNilFieldNames = 10389;
inline constexpr std::int32_t kErrFindIndexNilAscDesc = 10390;
inline constexpr std::int32_t kErrFindIndexNilCaseList = 10391;
inline constexpr std::int32_t kErrFindIndexAscDescLength = 10276;
inline constexpr std::int32_t kErrFindIndexCaseLength = 10277;

class TKVTWideStringList;

// Stored as one byte.
enum TKVTIndexType : std::uint8_t { itBTree = 0, itAnotherOne = 1 };

class TKVTIndexColumn {
 public:
  // Sets FieldName and its case-insensitive NameCRC.
  void SetFieldName(std::u16string_view Value);
  // FieldName (10358), Descending (10360), CaseInsensitive (10361); sets
  // NameCRC. Writing: 10354, 10356, 10357.
  void LoadFromStream(TKVTStream& Stream);
  void SaveToStream(TKVTStream& Stream) const;
  void Assign(const TKVTIndexColumn& Source);

  bool Descending() const noexcept { return FDescending != 0; }
  bool CaseInsensitive() const noexcept { return FCaseInsensitive != 0; }

  std::u16string FFieldName;
  std::uint32_t FNameCRC = 0;
  std::uint8_t FDescending = 0;       // byte Boolean
  std::uint8_t FCaseInsensitive = 0;  // byte Boolean
};

class TKVTIndexDef : public TKVTMetaObjectDef {
 public:
  TKVTIndexDef() { FObjectID = 0; }

  // Type, Unique, Primary, RootPageNo, Temporary and the columns.
  // EInvalidCast when Source is not an index definition.
  void Assign(const TKVTMetaObjectDef& Source) override;
  // Reading checks the type (10349) and the column count (10352: negative,
  // or more columns than the bytes left can hold); the definition read is
  // never temporary.
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTIndexDef"; }

  std::int32_t ColumnCount() const noexcept { return static_cast<std::int32_t>(FIndexColumns.size()); }
  // New empty columns are appended, surplus ones freed from the end.
  // ERangeError for a negative count.
  void SetColumnCount(std::int32_t Value);
  // ERangeError outside 0 .. ColumnCount - 1.
  TKVTIndexColumn& GetIndexColumn(std::int32_t Index) const;
  // One column per name. Descending is set (255) when the marker is exactly
  // "DESC", CaseInsensitive (255) when the case marker is exactly "NO_CASE".
  // 10278 / 10279 "Error - different lists length. L1 = %d, L2 = %d" when
  // AscDescList / CaseSensitivityList are not as long as FieldNames.
  void AssignByNames(const std::vector<std::u16string>& FieldNames,
                     const std::vector<std::u16string>& AscDescList,
                     const std::vector<std::u16string>& CaseSensitivityList);
  // The first column whose NameCRC is that of FieldName, or -1.
  std::int32_t FindField(std::u16string_view FieldName) const;

  bool Unique() const noexcept { return FUnique != 0; }
  bool Primary() const noexcept { return FPrimary != 0; }
  bool Temporary() const noexcept { return FTemporary != 0; }

  TKVTIndexType FIndexType = itBTree;
  std::vector<std::unique_ptr<TKVTIndexColumn>> FIndexColumns;
  std::uint8_t FUnique = 0;     // byte Boolean
  std::uint8_t FPrimary = 0;    // byte Boolean
  std::int32_t FRootPageNo = -1;
  std::uint8_t FTemporary = 0;  // byte Boolean; never stored
};

class TKVTIndexDefs : public TKVTMetaObjectDefs {
 public:
  TKVTMetaObjectDef* InternalAddCreated() override;
  // Count of the non-temporary indexes (write 10343, read 10159), then
  // those definitions in order.
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTIndexDefs"; }
  bool is_item(const TKVTMetaObjectDef& Def) const noexcept override {
    return dynamic_cast<const TKVTIndexDef*>(&Def) != nullptr;
  }

  TKVTIndexDef* AddCreated() { return static_cast<TKVTIndexDef*>(InternalAddCreated()); }
  virtual TKVTIndexDef* GetIndexDef(std::int32_t Index) const {
    return static_cast<TKVTIndexDef*>(GetDef(Index));
  }
  virtual void SetIndexDef(std::int32_t Index, std::unique_ptr<TKVTIndexDef> Value) {
    SetDef(Index, std::move(Value));
  }
  TKVTIndexDef* GetIndexDefByName(std::u16string_view Name) const {
    return static_cast<TKVTIndexDef*>(GetDefByName(Name));
  }
  // The first definition with Primary set, or nullptr.
  TKVTIndexDef* FindPrimaryIndex() const noexcept;
  // ObjectID of the first index whose leading columns serve the names with
  // the markers, or -1. A name matches its column when both upper-cased
  // are equal; "ASC" / "DESC" require the column ascending / descending,
  // "CASE" / "NO_CASE" case-sensitive / case-insensitive; other marker
  // texts impose nothing. 10389, 10390, 10391 "Nil pointer occured" for a
  // null list; 10276 / 10277 when the marker lists differ in length from
  // the names.
  std::int32_t FindIndex(const TKVTWideStringList* FieldNames,
                         const TKVTWideStringList* AscDescList,
                         const TKVTWideStringList* CaseSensitivityList) const;
  bool IsIndexExists(const TKVTWideStringList* FieldNames, const TKVTWideStringList* AscDescList,
                     const TKVTWideStringList* CaseSensitivityList) const {
    return FindIndex(FieldNames, AscDescList, CaseSensitivityList) != -1;
  }
};

}  // namespace kvt
