#pragma once
// KVTViewDefs: the definition of a view (its SELECT text, the names of the
// objects it reads with their CRCs, its column names) and the collection of
// a database's views. Stream forms in KVTViewDefs.cpp.
// Ownership and thread safety as KVTMetaObjectDefs.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/KVTArrays.h"
#include "engine/foundation/KVTObjectNameArray.h"
#include "engine/schema/KVTMetaObjectDefs.h"

namespace kvt {

// Stream codes of the view definition (load / save of each stored field).
inline constexpr std::int32_t kErrLoadViewSelect = 12555;
inline constexpr std::int32_t kErrLoadViewComment = 12576;
inline constexpr std::int32_t kErrLoadViewCheckOption = 12556;
inline constexpr std::int32_t kErrSaveViewSelect = 12558;
inline constexpr std::int32_t kErrSaveViewComment = 12559;
inline constexpr std::int32_t kErrSaveViewCheckOption = 12575;

class TKVTWideStringList;

class TKVTViewDef : public TKVTMetaObjectDef {
 public:
  TKVTViewDef() { FObjectID = 0; }
  // The view aName over aSelectStatement; each child name is recorded with
  // its case-insensitive CRC, the column names when aColumnNames is given;
  // CreationDate is now.
  TKVTViewDef(std::u16string_view aName, std::u16string_view aSelectStatement,
              const TKVTWideStringList& aChildrenNames, const TKVTWideStringList* aColumnNames,
              bool aCheckOption, std::u16string_view aComment);

  // The head, and when Source is a view: SelectStatement, WithCheckOption,
  // the children CRCs and names, the column names and CreationDate (not
  // Comment: the engine's copies of views do not carry it).
  void Assign(const TKVTMetaObjectDef& Source) override;
  // Reading rebuilds the children CRCs from the names; CreationDate is not
  // stored and keeps its value.
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTViewDef"; }

  // Some child has the name CRC crc.
  bool FindChild(std::uint32_t crc) const noexcept;

  std::u16string FSelectStatement;
  std::u16string FComment;
  bool FWithCheckOption = false;
  TKVTIntegerArray FChildrenCRC{0, 10, 100};  // CRCs as their 32-bit patterns
  TKVTObjectNameArray FChildrenNames;
  TKVTObjectNameArray FColumnNames;
  double FCreationDate = 0;  // date-time number

 private:
  void rebuild_children_crc();
};

class TKVTViewDefs : public TKVTMetaObjectDefs {
 public:
  TKVTMetaObjectDef* InternalAddCreated() override;
  // Count (10158 / 10159), then every view definition.
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTViewDefs"; }
  bool is_item(const TKVTMetaObjectDef& Def) const noexcept override {
    return dynamic_cast<const TKVTViewDef*>(&Def) != nullptr;
  }

  TKVTViewDef* GetDef(std::int32_t Index) const {
    return static_cast<TKVTViewDef*>(TKVTMetaObjectDefs::GetDef(Index));
  }
  // Some view lists Name among its children (by CRC, case-insensitive).
  bool FindChildren(std::u16string_view Name) const;
  // Removes every view that lists Name among its children.
  void DeleteChildren(std::u16string_view Name);
};

}  // namespace kvt
