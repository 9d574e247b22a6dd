#pragma once
// The component-level descriptions of a table that carry what the
// framework's definitions cannot: TKVTAdvFieldDefs (each column with its
// engine type, NOT NULL, DEFAULT, range CHECK, autoincrement and BLOB
// settings) and TKVTForeignKeyDefs (the table's foreign keys). Every
// dataset owns one of each; the table component a second set for
// restructuring. Conversions to the framework's and the engine's
// definitions are in definition_mapping.h.
//
// Ownership: each collection owns its definitions; a pointer handed out
// stays valid until that definition is deleted, replaced or cleared.
// Thread safety: one thread at a time (the owning dataset's).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/database_param_editors.h"
#include "engine/crypto/KVTCompression.h"
#include "engine/foundation/KVTTypes.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/schema/KVTConstraintDefs.h"

namespace kvt {

// Native error codes of the collections.
inline constexpr std::int32_t kErrAdvFieldDefNotFound = 30349;     // "Field '%s' not found"
inline constexpr std::int32_t kErrForeignKeyDefNotFound = 11396;   // "Cannot find foreign key '%s'"
inline constexpr std::int32_t kErrForeignKeyDefIndex = 11397;      // "Invalid item number ..."

// The same ordinals as their engine counterparts (conversions copy them).
enum TKVTForeignKeyMatchType : std::uint8_t { fkmtDefault, fkmtFull, fkmtPartial };
enum TKVTForeignKeyAction : std::uint8_t {
  fkaDefault, fkaCascade, fkaSetNull, fkaSetDefault, fkaNoAction
};
static_assert(fkmtPartial == static_cast<int>(cfkmtPartial));
static_assert(fkaNoAction == static_cast<int>(cfkaNoAction));

// Ordinals 1..3 map to themselves, anything else to none.
TKVTCompressionAlgorithm CompressionAlgorithmToKVT(TCompressionAlgorithm Value) noexcept;
TCompressionAlgorithm KVTToCompressionAlgorithm(TKVTCompressionAlgorithm Value) noexcept;

class TKVTAdvFieldDef {
 public:
  TKVTAdvFieldDef() = default;
  TKVTAdvFieldDef(const TKVTAdvFieldDef&) = delete;
  TKVTAdvFieldDef& operator=(const TKVTAdvFieldDef&) = delete;
  // Copies every field; the three values with their data.
  void Assign(const TKVTAdvFieldDef& Source);

  std::u16string Name;
  TKVTAdvancedFieldType DataType = aftUnknown;
  bool Required = false;  // NOT NULL
  std::int32_t Size = 0;  // length of character and byte types
  TKVTVariant DefaultValue{bftUnknown};
  TKVTVariant MinValue{bftUnknown};  // range CHECK bounds
  TKVTVariant MaxValue{bftUnknown};
  std::int64_t AutoincIncrement = 1;
  std::int64_t AutoincInitialValue = 0;
  std::int64_t AutoincMinValue = 0;
  std::int64_t AutoincMaxValue = 9223372036854775807LL;
  bool AutoincCycled = false;
  TCompressionAlgorithm BlobCompressionAlgorithm = TCompressionAlgorithm::caNone;
  std::uint8_t BlobCompressionMode = 0;  // 0..9
  std::int32_t BlobBlockSize = 102400;
};

class TKVTAdvFieldDefs {
 public:
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // ERangeError outside 0 .. Count - 1.
  TKVTAdvFieldDef& Items(std::int32_t Index) const;
  // Frees the definition at Index and stores Value (owned from now on).
  void SetItems(std::int32_t Index, std::unique_ptr<TKVTAdvFieldDef> Value);
  // A new definition with the initial values, appended.
  TKVTAdvFieldDef* AddFieldDef();
  TKVTAdvFieldDef* Add(std::u16string_view Name, TKVTAdvancedFieldType DataType,
                       std::int32_t Size, bool Required);
  // 30349 "Field '%s' not found" when there is none.
  void DeleteFieldDef(std::u16string_view FieldName);
  // The first definition of that name, case ignored (names compared only
  // when their case-insensitive name CRCs agree); -1 / null when none.
  std::int32_t IndexOf(std::u16string_view Name) const;
  TKVTAdvFieldDef* Find(std::u16string_view Name) const;
  // Some column is a variable-length character type.
  bool IsVarcharExists() const noexcept;
  void Clear() noexcept { FItems.clear(); }
  void Assign(const TKVTAdvFieldDefs& Source);

 private:
  std::vector<std::unique_ptr<TKVTAdvFieldDef>> FItems;
};

class TKVTForeignKeyDef {
 public:
  virtual ~TKVTForeignKeyDef() = default;
  virtual void Assign(const TKVTForeignKeyDef& Source) { *this = Source; }

  std::u16string Name;
  std::u16string ReferencedTableName;
  std::u16string Columns;  // referencing columns separated by ";" or ","
  TKVTForeignKeyMatchType MatchType = fkmtDefault;
  TKVTForeignKeyAction DeleteAction = fkaDefault;
  TKVTForeignKeyAction UpdateAction = fkaDefault;
};

class TKVTForeignKeyDefs {
 public:
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // Null outside 0 .. Count - 1.
  TKVTForeignKeyDef* Items(std::int32_t Index) const noexcept;
  void SetItems(std::int32_t Index, std::unique_ptr<TKVTForeignKeyDef> Value);
  TKVTForeignKeyDef* AddForeignKeyDef();
  TKVTForeignKeyDef* Add(std::u16string_view Name, std::u16string_view Columns,
                         std::u16string_view ReferencedTableName,
                         TKVTForeignKeyMatchType MatchType, TKVTForeignKeyAction DeleteAction,
                         TKVTForeignKeyAction UpdateAction);
  // 11396 "Cannot find foreign key '%s'" when there is none.
  void DeleteForeignKeyDef(std::u16string_view Name);
  // 11397 "Invalid item number - ItemNo = %d, ItemCount = %d".
  void Delete(std::int32_t Index);
  // Names compared after upper-casing both.
  std::int32_t IndexOf(std::u16string_view Name) const;
  TKVTForeignKeyDef* Find(std::u16string_view Name) const;
  void Clear() noexcept { FItems.clear(); }
  void Assign(const TKVTForeignKeyDefs& Source);

 private:
  std::vector<std::unique_ptr<TKVTForeignKeyDef>> FItems;
};

}  // namespace kvt
