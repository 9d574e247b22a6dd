#pragma once
// PassedFieldPlace: where a field bound to an operator lies in the record
// of the operator that holds it in place, found once through the operators
// that pass the field on as it stands (a grouping reading its input, a
// table operator reading a sub-query, a join reading its sides; each says
// so through PlaceSource) and kept while every operator on the way keeps
// its FieldPlacesVersion. A row then costs one compare of the count of
// versions issued (one version compare per operator on the way once any
// version was issued) and the holder's CurrentPlacesRecord, instead of one
// CurrentFieldSlot call per operator on the way.
// Ownership: borrows the operators; Forget() before any of them may be
// gone (an aggregate forgets at each group's start, when the tree is the
// one its rows come from).
// Thread safety: as the operators (one statement's thread).
#include <cstddef>
#include <cstdint>

#include "engine/expressions/algebra_operator.h"

namespace kvt {

class PassedFieldPlace {
 public:
  // Operators followed at most; a longer chain is read the usual way.
  static constexpr std::size_t kMaxHops = 8;

  void Forget() noexcept { hop_count_ = 0; }

  // The current row's record that holds field FieldNo of Ao, with the
  // field's slot in Slot (its Record set); null when the field is not read
  // in place now (the caller asks CurrentFieldSlot or the value instead).
  const std::byte* Record(TKVTAO* Ao, std::int32_t FieldNo, TKVTAO::FieldSlot& Slot) {
    if (!Holds(Ao, FieldNo)) Resolve(Ao, FieldNo);
    if (holder_ == nullptr) return nullptr;
    const std::byte* record = holder_->CurrentPlacesRecord();
    if (record == nullptr) return nullptr;
    Slot = slot_;
    Slot.Record = record;
    return record;
  }

 private:
  struct Hop {
    TKVTAO* ao = nullptr;
    std::uint64_t version = 0;
  };

  // No version issued since the way was last found to hold: every
  // operator on it keeps its version, with one compare for the row.
  bool Holds(TKVTAO* Ao, std::int32_t FieldNo) noexcept {
    if (hop_count_ == 0 || hops_[0].ao != Ao || field_no_ != FieldNo) return false;
    const std::uint64_t issued = TKVTAO::FieldPlacesVersionsIssued();
    if (issued == checked_at_) return true;
    for (std::size_t i = 0; i < hop_count_; ++i)
      if (hops_[i].ao->FieldPlacesVersion() != hops_[i].version) return false;
    checked_at_ = issued;
    return true;
  }

  // Follows the field from Ao to the operator that gives its place; each
  // operator's version is taken before it is asked.
  void Resolve(TKVTAO* Ao, std::int32_t FieldNo) {
    hop_count_ = 0;
    holder_ = nullptr;
    field_no_ = FieldNo;
    // Taken before any version is read: one issued during the walk makes
    // the next row check the versions again.
    checked_at_ = TKVTAO::FieldPlacesVersionsIssued();
    TKVTAO* ao = Ao;
    std::int32_t no = FieldNo;
    while (ao != nullptr && hop_count_ < kMaxHops) {
      hops_[hop_count_++] = Hop{ao, ao->FieldPlacesVersion()};
      TKVTAO::FieldSlot slot;
      if (ao->FieldPlace(no, slot)) {
        holder_ = ao;
        slot_ = slot;
        return;
      }
      std::int32_t source_no = -1;
      ao = ao->PlaceSource(no, source_no);
      no = source_no;
    }
  }

  Hop hops_[kMaxHops];
  std::size_t hop_count_ = 0;
  std::int32_t field_no_ = -1;
  std::uint64_t checked_at_ = 0;  // FieldPlacesVersionsIssued() when the versions last held
  TKVTAO* holder_ = nullptr;  // gives the place; null when none does
  TKVTAO::FieldSlot slot_;
};

}  // namespace kvt
