#pragma once
// KVTMetaObjectDefs: the base of every schema definition (a named object with
// an object id and a name CRC) and the base of the ordered, owning
// collections that keep a table's definitions. The typed definitions live
// beside it: KVTSequenceDefs.h, KVTFieldDefs.h, KVTIndexDefs.h,
// KVTConstraintDefs.h, KVTViewDefs.h.
//
// Names are identified by their case-insensitive name CRC (CalcNameCRC):
// lookups never compare texts, so names that differ in letter case, or whose
// CRCs collide, are the same name (stored catalogues rely on it).
//
// Stream forms (little-endian; the byte tables are in the .cpp files above
// each reader and writer): every definition starts with the head tabled in
// KVTMetaObjectDefs.cpp; every collection starts with an Int32 count.
// Every count and length read is checked against the bytes left in the
// stream before anything is allocated; a failed read leaves the definition
// or collection partly filled (callers discard it).
//
// Ownership: a collection owns its definitions; GetDef and the lookups
// return borrowed pointers valid while the definition stays in it.
// Thread safety: one thread at a time; the owner (table data, cursor)
// locks.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// Native error codes raised by the definition lists.
inline constexpr std::int32_t kErrAddCreatedNotOverridden = 30339;
inline constexpr std::int32_t kErrDuplicateDefName = 10424;

class TKVTStream;

// Stream codes of the definition head and of the collection count.
inline constexpr std::int32_t kErrSaveDefName = 10164;
inline constexpr std::int32_t kErrLoadDefName = 10166;
inline constexpr std::int32_t kErrSaveDefObjectID = 10168;
inline constexpr std::int32_t kErrLoadDefObjectID = 10169;
inline constexpr std::int32_t kErrSaveDefsCount = 10158;
inline constexpr std::int32_t kErrLoadDefsCount = 10159;

// Bytes of the smallest definition head (empty name, object id): the least
// a counted item can take, used to check counts before reading the items.
inline constexpr std::int64_t kMinDefHeadSize = 8;

class TKVTMetaObjectDef {
 public:
  TKVTMetaObjectDef() = default;
  TKVTMetaObjectDef(const TKVTMetaObjectDef&) = delete;
  TKVTMetaObjectDef& operator=(const TKVTMetaObjectDef&) = delete;
  virtual ~TKVTMetaObjectDef() = default;

  // --- virtual operations ------------------------------------------------
  // Copies Name (with its CRC) and ObjectID; subclasses then copy their own
  // fields.
  virtual void Assign(const TKVTMetaObjectDef& Source);
  // The head: Name, ObjectID (codes 10166 / 10169 on read, 10164 / 10168 on
  // write). Reading sets NameCRC from the name.
  virtual void LoadFromStream(TKVTStream& Stream);
  virtual void SaveToStream(TKVTStream& Stream) const;
  // The class name the engine shows in messages.
  virtual const char* class_name() const noexcept { return "TKVTMetaObjectDef"; }

  const std::u16string& Name() const noexcept { return FName; }
  // Also sets NameCRC (case-insensitive).
  void SetName(std::u16string_view Value);
  std::int32_t ObjectID() const noexcept { return FObjectID; }
  void SetObjectID(std::int32_t Value) noexcept { FObjectID = Value; }
  std::uint32_t NameCRC() const noexcept { return FNameCRC; }

 protected:
  std::u16string FName;
  std::int32_t FObjectID = -1;
  std::uint32_t FNameCRC = 0;
};

class TKVTMetaObjectDefs {
 public:
  TKVTMetaObjectDefs() = default;
  TKVTMetaObjectDefs(const TKVTMetaObjectDefs&) = delete;
  TKVTMetaObjectDefs& operator=(const TKVTMetaObjectDefs&) = delete;
  virtual ~TKVTMetaObjectDefs() = default;

  // --- virtual operations, in the engine's order ---------------------------
  virtual std::int32_t GetCount() const noexcept;
  // Creates a definition of the collection's item class, appends and
  // returns it. The base has no item class: EKVTException 30339.
  virtual TKVTMetaObjectDef* InternalAddCreated();
  // Base form: clears the collection, reads the Int32 count (10159; a
  // negative count too) and keeps it in LoadedItemCount. Typed collections
  // then read their items.
  virtual void LoadFromStream(TKVTStream& Stream);
  // Base form: the Int32 count (10158).
  virtual void SaveToStream(TKVTStream& Stream) const;
  // Clears, then for each source definition in order: 10424 "Duplicate
  // field name %s" when its name CRC is already here, else
  // InternalAddCreated and Assign from it.
  virtual void Assign(const TKVTMetaObjectDefs& Source);
  // Take ownership of Def and return it; EInvalidCast for a null Def or
  // one of another class than the collection's items.
  virtual TKVTMetaObjectDef* Add(std::unique_ptr<TKVTMetaObjectDef> Def);
  // ERangeError for an index outside the collection (Insert: 0 .. Count).
  virtual void Delete(std::int32_t Index);
  virtual TKVTMetaObjectDef* Insert(std::int32_t Index, std::unique_ptr<TKVTMetaObjectDef> Def);
  virtual void Move(std::int32_t CurIndex, std::int32_t NewIndex);
  virtual void Clear();
  virtual const char* class_name() const noexcept { return "TKVTMetaObjectDefs"; }
  // Whether Def may join this collection (typed collections accept only
  // their item class; Add, Insert and SetDef raise EInvalidCast otherwise).
  virtual bool is_item(const TKVTMetaObjectDef&) const noexcept { return true; }

  std::int32_t Count() const noexcept { return GetCount(); }
  // The definition at Index; ERangeError outside 0 .. Count - 1.
  TKVTMetaObjectDef* GetDef(std::int32_t Index) const;
  // Replaces (and frees) the definition at Index.
  void SetDef(std::int32_t Index, std::unique_ptr<TKVTMetaObjectDef> Value);

  // Linear lookups in collection order: index or -1, definition or nullptr.
  std::int32_t GetDefNumberByName(std::u16string_view Name) const;
  std::int32_t GetDefNumberByCRC(std::uint32_t CRC) const noexcept;
  TKVTMetaObjectDef* GetDefByName(std::u16string_view Name) const;
  std::int32_t GetDefNumberByObjectId(std::int32_t ObjectId) const noexcept;
  TKVTMetaObjectDef* GetDefByObjectId(std::int32_t ObjectId) const noexcept;

  // The count read by the last LoadFromStream.
  std::int32_t LoadedItemCount() const noexcept { return FLoadedItemCount; }

 protected:
  // Reads the count as the base LoadFromStream does and checks that at
  // least count x MinItemSize bytes follow (10159 otherwise).
  std::int32_t load_count(TKVTStream& Stream, std::int64_t MinItemSize);

  std::vector<std::unique_ptr<TKVTMetaObjectDef>> FDefsList;
  std::int32_t FLoadedItemCount = 0;
};

// The typed view of a definition: Source cast to T, else EInvalidCast.
template <typename T>
const T& def_cast(const TKVTMetaObjectDef& Source);

}  // namespace kvt

#include "engine/foundation/KVTExcept.h"

template <typename T>
const T& kvt::def_cast(const TKVTMetaObjectDef& Source) {
  const T* p = dynamic_cast<const T*>(&Source);
  if (p == nullptr) throw EInvalidCast();
  return *p;
}
