#pragma once
// KVTConstraintDefs: the constraint definitions of a table (NOT NULL, CHECK
// of a column's range, UNIQUE, PRIMARY KEY, FOREIGN KEY and the referential
// action a referenced table keeps) and their collection, which writes each
// constraint's kind in front of its form. Stream forms in
// KVTConstraintDefs.cpp.
// Ownership and thread safety as KVTMetaObjectDefs.h.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/KVTVariant.h"
#include "engine/schema/KVTMetaObjectDefs.h"

namespace kvt {

// Stream codes of the constraint definitions (load / save of each field;
// column lists: count, column id, column name).
inline constexpr std::int32_t kErrLoadNotNullColumnID = 10251;
inline constexpr std::int32_t kErrLoadNotNullColumnName = 10256;
inline constexpr std::int32_t kErrSaveNotNullColumnID = 10242;
inline constexpr std::int32_t kErrSaveNotNullColumnName = 10247;
inline constexpr std::int32_t kErrLoadCheckColumnID = 10232;
inline constexpr std::int32_t kErrLoadCheckColumnName = 10237;
inline constexpr std::int32_t kErrSaveCheckColumnID = 10229;
inline constexpr std::int32_t kErrSaveCheckColumnName = 10225;
inline constexpr std::int32_t kErrLoadUniqueIndexID = 30317;
inline constexpr std::int32_t kErrLoadUniqueIndexName = 30396;
inline constexpr std::int32_t kErrLoadUniqueColumnCount = 30309;
inline constexpr std::int32_t kErrLoadUniqueColumnID = 30310;
inline constexpr std::int32_t kErrLoadUniqueColumnName = 30311;
inline constexpr std::int32_t kErrSaveUniqueIndexID = 30318;
inline constexpr std::int32_t kErrSaveUniqueIndexName = 30400;
inline constexpr std::int32_t kErrSaveUniqueColumnCount = 30394;
inline constexpr std::int32_t kErrSaveUniqueColumnID = 30395;
inline constexpr std::int32_t kErrSaveUniqueColumnName = 30397;
inline constexpr std::int32_t kErrLoadFKReferencedTableName = 11398;
inline constexpr std::int32_t kErrLoadFKReferencedTableID = 11400;
inline constexpr std::int32_t kErrLoadFKReferencedFKName = 11439;
inline constexpr std::int32_t kErrLoadFKReferencedFKID = 11441;
inline constexpr std::int32_t kErrLoadFKDeleteAction = 11402;
inline constexpr std::int32_t kErrLoadFKUpdateAction = 11403;
inline constexpr std::int32_t kErrLoadFKMatchType = 11401;
inline constexpr std::int32_t kErrLoadFKColumnCount = 11404;
inline constexpr std::int32_t kErrLoadFKColumnID = 11405;
inline constexpr std::int32_t kErrLoadFKColumnName = 11406;
inline constexpr std::int32_t kErrSaveFKReferencedTableName = 11408;
inline constexpr std::int32_t kErrSaveFKReferencedTableID = 11410;
inline constexpr std::int32_t kErrSaveFKReferencedFKName = 11436;
inline constexpr std::int32_t kErrSaveFKReferencedFKID = 11438;
inline constexpr std::int32_t kErrSaveFKDeleteAction = 11412;
inline constexpr std::int32_t kErrSaveFKUpdateAction = 11413;
inline constexpr std::int32_t kErrSaveFKMatchType = 11411;
inline constexpr std::int32_t kErrSaveFKColumnCount = 11414;
inline constexpr std::int32_t kErrSaveFKColumnID = 11415;
inline constexpr std::int32_t kErrSaveFKColumnName = 11416;
inline constexpr std::int32_t kErrLoadConstraintType = 10220;
inline constexpr std::int32_t kErrSaveConstraintType = 10219;
// A constraint kind without a definition class; an unknown stored kind.
inline constexpr std::int32_t kErrConstraintTypeNotImplemented = 30035;
inline constexpr std::int32_t kErrUnknownConstraintType = 30316;

// Stored as one byte in front of each constraint.
enum TKVTConstraintType : std::uint8_t {
  ctPK = 0,
  ctFK = 1,
  ctUnique = 2,
  ctNotNull = 3,
  ctCheck = 4,
  ctFKAction = 5,
};

// Stored as one byte.
enum TKVTConstraintForeignKeyAction : std::uint8_t {
  cfkaDefault = 0,
  cfkaCascade = 1,
  cfkaSetNull = 2,
  cfkaSetDefault = 3,
  cfkaNoAction = 4,
};

// Stored as one byte.
enum TKVTConstraintForeignKeyMatchType : std::uint8_t {
  cfkmtDefault = 0,
  cfkmtFull = 1,
  cfkmtPartial = 2,
};

struct TKVTConstraintColumn {
  std::u16string ColumnName;
  std::int32_t ColumnObjectID = 0;
  friend bool operator==(const TKVTConstraintColumn&, const TKVTConstraintColumn&) = default;
};

class TKVTConstraintDef : public TKVTMetaObjectDef {
 public:
  explicit TKVTConstraintDef(TKVTConstraintType Type) : FConstraintType(Type) {}
  // Copies the head and the type. EInvalidCast when Source is not a
  // constraint definition.
  void Assign(const TKVTMetaObjectDef& Source) override;
  const char* class_name() const noexcept override { return "TKVTConstraintDef"; }
  TKVTConstraintType ConstraintType() const noexcept { return FConstraintType; }

 protected:
  TKVTConstraintType FConstraintType;
};

class TKVTConstraintDefNotNull : public TKVTConstraintDef {
 public:
  TKVTConstraintDefNotNull() : TKVTConstraintDef(ctNotNull) { FObjectID = 0; }
  void Assign(const TKVTMetaObjectDef& Source) override;
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTConstraintDefNotNull"; }
  void SetNames(std::u16string_view ColumnName) { FColumnName.assign(ColumnName); }

  std::u16string FColumnName;
  std::int32_t FColumnObjectID = 0;
};

class TKVTConstraintDefCheck : public TKVTConstraintDef {
 public:
  TKVTConstraintDefCheck() : TKVTConstraintDef(ctCheck) { FObjectID = 0; }
  void Assign(const TKVTMetaObjectDef& Source) override;
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTConstraintDefCheck"; }
  void SetNames(std::u16string_view ColumnName) { FColumnName.assign(ColumnName); }

  std::u16string FColumnName;
  std::int32_t FColumnObjectID = 0;
  TKVTVariant FMinValue{bftUnknown};
  TKVTVariant FMaxValue{bftUnknown};
};

class TKVTConstraintDefUnique : public TKVTConstraintDef {
 public:
  TKVTConstraintDefUnique() : TKVTConstraintDef(ctUnique) {}
  void Assign(const TKVTMetaObjectDef& Source) override;
  // Reading checks the column count (30309: negative, or more columns
  // than the bytes left can hold).
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTConstraintDefUnique"; }

  std::u16string FIndexName;
  std::int32_t FIndexObjectID = 0;
  std::vector<TKVTConstraintColumn> Columns;

 protected:
  explicit TKVTConstraintDefUnique(TKVTConstraintType Type) : TKVTConstraintDef(Type) {}
};

class TKVTConstraintDefPrimary : public TKVTConstraintDefUnique {
 public:
  TKVTConstraintDefPrimary() : TKVTConstraintDefUnique(ctPK) {}
  const char* class_name() const noexcept override { return "TKVTConstraintDefPrimary"; }
};

class TKVTConstraintDefForeignKeyAction : public TKVTConstraintDef {
 public:
  TKVTConstraintDefForeignKeyAction() : TKVTConstraintDef(ctFKAction) {}
  void Assign(const TKVTMetaObjectDef& Source) override;
  // Reading checks the action and match bytes (11402, 11403, 11401) and the
  // column count (11404: negative, or more columns than the bytes left).
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override {
    return "TKVTConstraintDefForeignKeyAction";
  }

  std::u16string FReferencedTableName;
  std::int32_t FReferencedTableObjectID = 0;
  std::u16string FReferencedFKName;
  std::int32_t FReferencedFKObjectID = 0;
  TKVTConstraintForeignKeyAction FDeleteAction = cfkaDefault;
  TKVTConstraintForeignKeyAction FUpdateAction = cfkaDefault;
  TKVTConstraintForeignKeyMatchType FMatchType = cfkmtDefault;
  std::vector<TKVTConstraintColumn> Columns;

 protected:
  explicit TKVTConstraintDefForeignKeyAction(TKVTConstraintType Type) : TKVTConstraintDef(Type) {}
};

class TKVTConstraintDefForeignKey : public TKVTConstraintDefForeignKeyAction {
 public:
  TKVTConstraintDefForeignKey() : TKVTConstraintDefForeignKeyAction(ctFK) {}
  const char* class_name() const noexcept override { return "TKVTConstraintDefForeignKey"; }
};

class TKVTConstraintDefs : public TKVTMetaObjectDefs {
 public:
  // Count (10158 / 10159), then per constraint its type byte (write 10219,
  // read 10220; an unknown type raises 30316 "Unknown Constraint Type:
  // '%d'") and its definition.
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  // Clears, resets both flags and re-creates each source constraint by its
  // type (AddPK ... AddFKAction), then assigns it. 10424 for a repeated
  // name CRC (unnamed constraints may repeat).
  void Assign(const TKVTMetaObjectDefs& Source) override;
  // Frees the constraint and recomputes both flags from the rest.
  void Delete(std::int32_t Index) override;
  void Clear() override;
  const char* class_name() const noexcept override { return "TKVTConstraintDefs"; }
  bool is_item(const TKVTMetaObjectDef& Def) const noexcept override {
    return dynamic_cast<const TKVTConstraintDef*>(&Def) != nullptr;
  }

  TKVTConstraintDefNotNull* AddNotNull();
  TKVTConstraintDefCheck* AddCheck();
  TKVTConstraintDefPrimary* AddPK();
  TKVTConstraintDefUnique* AddUnique();
  TKVTConstraintDefForeignKey* AddFK();                   // sets ForeignKeysExists
  TKVTConstraintDefForeignKeyAction* AddFKAction();       // sets ForeignKeysActionsExists
  // A new definition of that type; 30035 "Not implemented yet" for any
  // other type value.
  TKVTConstraintDef* AddByType(TKVTConstraintType Type);

  TKVTConstraintDef* GetDef(std::int32_t Index) const {
    return static_cast<TKVTConstraintDef*>(TKVTMetaObjectDefs::GetDef(Index));
  }
  // Removes every ctFK and ctFKAction entry; when Dest is given, appends a
  // copy of each ctFK entry to it.
  void ExtractForeignKeys(TKVTConstraintDefs* Dest);

  bool ForeignKeysExists() const noexcept { return FForeignKeysExists; }
  bool ForeignKeysActionsExists() const noexcept { return FForeignKeysActionsExists; }
  // True when ForeignKeysActionsExists and some ctFKAction entry's update
  // (delete) action is not cfkaNoAction.
  bool ForeignKeysActionsUpdateExists() const noexcept;
  bool ForeignKeysActionsDeleteExists() const noexcept;

 private:
  void recompute_flags() noexcept;
  bool any_action_other_than_no_action(
      TKVTConstraintForeignKeyAction TKVTConstraintDefForeignKeyAction::*Action) const noexcept;

  bool FForeignKeysExists = false;
  bool FForeignKeysActionsExists = false;
};

}  // namespace kvt
