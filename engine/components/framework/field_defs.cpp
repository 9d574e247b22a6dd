/*
 * Keeps the ordered lists of column and index definitions, each one on the heap so references
 * returned by Add and Find survive later appends. Names are compared through same_name. Each
 * FieldDefs change goes through changed(), which clears the updated flag and runs on_change;
 * IndexDefs only clears its flag.
 */
#include "engine/components/framework/field_defs.h"

#include "engine/components/framework/database_error.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/collation.h"

namespace kvt::dbf {

bool same_name(std::u16string_view a, std::u16string_view b) {
  return collate_compare(a, b, false) == 0;
}

std::vector<std::u16string> split_field_names(std::u16string_view Fields) {
  std::vector<std::u16string> out;
  std::size_t start = 0;
  // The <= bound gives one more pass after a trailing separator. That pass, like an empty input,
  // yields an empty piece, which is dropped. Example: "A, B" gives end 1 and piece "A", then start
  // 2, no separator left, and piece " B" trimmed to "B".
  while (start <= Fields.size()) {
    std::size_t end = Fields.find_first_of(u";,", start);
    if (end == std::u16string_view::npos) end = Fields.size();
    std::u16string_view piece = Fields.substr(start, end - start);
    while (!piece.empty() && piece.front() <= u' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() <= u' ') piece.remove_suffix(1);
    // Pieces made only of blanks are dropped here, so "A;;B" yields two names.
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// --- FieldDefs ----------------------------------------------------------------

FieldDef& FieldDefs::Add(std::u16string_view Name, TFieldType DataType, std::int32_t Size,
                         bool Required) {
  items_.push_back(std::make_unique<FieldDef>(FieldDef{std::u16string(Name), DataType, Size, Required}));
  changed();
  return *items_.back();
}

void FieldDefs::Clear() {
  items_.clear();
  changed();
}

std::int32_t FieldDefs::IndexOf(std::u16string_view Name) const {
  // A linear scan that returns the first match, so a later duplicate name is never found.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (same_name(items_[i]->Name, Name)) return static_cast<std::int32_t>(i);
  return -1;
}

FieldDef& FieldDefs::Find(std::u16string_view Name) {
  const std::int32_t i = IndexOf(Name);
  if (i < 0)
    DatabaseError(format_text(framework_message(FrameworkMessage::FieldNotFound), {Name}));
  return *items_[static_cast<std::size_t>(i)];
}

void FieldDefs::Assign(const FieldDefs& Source) {
  // Self-assignment returns early because clearing items_ first would destroy the definitions
  // being copied.
  if (&Source == this) return;
  items_.clear();
  // Each definition is copied into a new object, so the two collections share none.
  for (const auto& d : Source.items_) items_.push_back(std::make_unique<FieldDef>(*d));
  changed();
}

void FieldDefs::changed() {
  updated_ = false;
  if (on_change) on_change();
}

// --- IndexDefs ----------------------------------------------------------------

IndexDef& IndexDefs::Add(std::u16string_view Name, std::u16string_view Fields,
                         IndexOptions Options) {
  items_.push_back(std::make_unique<IndexDef>(
      IndexDef{std::u16string(Name), std::u16string(Fields), Options, {}, {}}));
  updated_ = false;
  return *items_.back();
}

void IndexDefs::Clear() {
  items_.clear();
  updated_ = false;
}

std::int32_t IndexDefs::IndexOf(std::u16string_view Name) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (same_name(items_[i]->Name, Name)) return static_cast<std::int32_t>(i);
  return -1;
}

IndexDef& IndexDefs::Find(std::u16string_view Name) {
  const std::int32_t i = IndexOf(Name);
  if (i < 0) DatabaseError(format_text(framework_message(FrameworkMessage::IndexNotFound), {Name}));
  return *items_[static_cast<std::size_t>(i)];
}

IndexDef* IndexDefs::GetIndexForFields(std::u16string_view Fields, bool CaseInsensitive) {
  const std::vector<std::u16string> wanted = split_field_names(Fields);
  // An empty or all-blank list matches no index.
  if (wanted.empty()) return nullptr;
  // Tests whether d's columns begin with the wanted names; with exact set, the counts must also be
  // equal.
  auto leading = [&](const IndexDef& d, bool exact) {
    const std::vector<std::u16string> have = split_field_names(d.Fields);
    if (have.size() < wanted.size() || (exact && have.size() != wanted.size())) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (!same_name(have[i], wanted[i])) return false;
    return true;
  };
  // Exact matches are tried over all indexes before any prefix match. Example: wanted "A;B", with
  // X on "A;B;C" listed before Y on "A;B", gives Y.
  for (const bool exact : {true, false})
    for (const auto& d : items_) {
      // With CaseInsensitive, indexes lacking ixCaseInsensitive are skipped in both passes.
      if (CaseInsensitive && (d->Options & ixCaseInsensitive) == 0) continue;
      if (leading(*d, exact)) return d.get();
    }
  return nullptr;
}

IndexDef& IndexDefs::FindIndexForFields(std::u16string_view Fields) {
  IndexDef* d = GetIndexForFields(Fields, false);
  if (d == nullptr)
    DatabaseError(format_text(framework_message(FrameworkMessage::NoIndexForFields), {Fields}));
  return *d;
}

void IndexDefs::Assign(const IndexDefs& Source) {
  if (&Source == this) return;
  items_.clear();
  for (const auto& d : Source.items_) items_.push_back(std::make_unique<IndexDef>(*d));
  updated_ = false;
}

}  // namespace kvt::dbf
