#pragma once
// FieldDefs and IndexDefs: the dataset layer's descriptions of a dataset's
// columns and indexes, as grids and code that creates tables see them.
// A dataset fills them from its cursor when it opens (or code fills them
// before a table is created); the engine's own definitions are converted
// to and from them (definition_mapping.h).
//
// Names are looked up without regard to case through the engine's
// collation (collation.h), so "id" finds "ID" and "straße" finds "STRASSE"
// only when the collation says they are equal.
//
// Ownership: a collection owns its definitions; pointers handed out stay
// valid until the definition is deleted or the collection cleared.
// Thread safety: one thread at a time (the owning dataset's).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/dataset_field_type.h"

namespace kvt::dbf {

// True when a and b are equal names for the engine's collation, case
// ignored.
bool same_name(std::u16string_view a, std::u16string_view b);
// The names of a field list "A;B" (also "A, B"), each trimmed of blanks;
// empty pieces are dropped.
std::vector<std::u16string> split_field_names(std::u16string_view Fields);

struct FieldDef {
  std::u16string Name;
  TFieldType DataType = ftUnknown;
  std::int32_t Size = 0;
  bool Required = false;
};

class FieldDefs {
 public:
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // REQUIRES: 0 <= Index < Count().
  FieldDef& operator[](std::int32_t Index) { return *items_.at(static_cast<std::size_t>(Index)); }
  const FieldDef& operator[](std::int32_t Index) const {
    return *items_.at(static_cast<std::size_t>(Index));
  }
  // Appends a definition; Changed() is signalled.
  FieldDef& Add(std::u16string_view Name, TFieldType DataType, std::int32_t Size = 0,
                bool Required = false);
  void Clear();
  // Position of the first definition of that name (case ignored), or -1.
  std::int32_t IndexOf(std::u16string_view Name) const;
  // The definition of that name; EDatabaseError "Field '%s' not found"
  // when there is none.
  FieldDef& Find(std::u16string_view Name);
  void Assign(const FieldDefs& Source);

  // Up to date with the dataset's table (set by the dataset when it reads
  // its definitions; cleared by every change).
  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool Value) noexcept { updated_ = Value; }
  // Has the owner read its definitions again (nothing without an owner
  // hook).
  void Update() {
    if (on_update) on_update();
  }
  std::function<void()> on_update;  // set by the owning dataset
  std::function<void()> on_change;  // told after every change

 private:
  void changed();
  std::vector<std::unique_ptr<FieldDef>> items_;
  bool updated_ = false;
};

// Index options (a set).
using IndexOptions = std::uint8_t;
inline constexpr IndexOptions ixPrimary = 1;
inline constexpr IndexOptions ixUnique = 2;
inline constexpr IndexOptions ixDescending = 4;
inline constexpr IndexOptions ixCaseInsensitive = 8;

struct IndexDef {
  std::u16string Name;
  std::u16string Fields;  // column names separated by ";"
  IndexOptions Options = 0;
  std::u16string DescFields;     // descending columns, ";"-separated
  std::u16string CaseInsFields;  // case-insensitive columns, ";"-separated
};

class IndexDefs {
 public:
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // REQUIRES: 0 <= Index < Count().
  IndexDef& operator[](std::int32_t Index) { return *items_.at(static_cast<std::size_t>(Index)); }
  const IndexDef& operator[](std::int32_t Index) const {
    return *items_.at(static_cast<std::size_t>(Index));
  }
  IndexDef& Add(std::u16string_view Name, std::u16string_view Fields, IndexOptions Options);
  void Clear();
  std::int32_t IndexOf(std::u16string_view Name) const;
  // EKVTException-free lookup: EDatabaseError "Index '%s' not found".
  IndexDef& Find(std::u16string_view Name);
  // The first index whose columns are Fields (case ignored), else the
  // first whose leading columns are; with CaseInsensitive only indexes with
  // ixCaseInsensitive count. Null when none.
  IndexDef* GetIndexForFields(std::u16string_view Fields, bool CaseInsensitive);
  // As GetIndexForFields; EDatabaseError "No index for fields '%s'".
  IndexDef& FindIndexForFields(std::u16string_view Fields);
  void Assign(const IndexDefs& Source);

  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool Value) noexcept { updated_ = Value; }
  void Update() {
    if (on_update) on_update();
  }
  std::function<void()> on_update;

 private:
  std::vector<std::unique_ptr<IndexDef>> items_;
  bool updated_ = false;
};

}  // namespace kvt::dbf
