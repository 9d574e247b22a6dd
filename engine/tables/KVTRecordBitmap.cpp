#include "engine/tables/KVTRecordBitmap.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/KVTExcept.h"

namespace kvt {

namespace {

// Map key of an id: both fields, so ids that one order treats as equal
// (the in-memory order ignores PageItemNo) stay apart.
std::uint64_t id_key(const TKVTRecordID& RecordID) noexcept {
  return (std::uint64_t{static_cast<std::uint32_t>(RecordID.PageNo)} << 16) | RecordID.PageItemNo;
}

[[noreturn]] void raise_duplicate(const TKVTRecordID& RecordID) {
  RaiseKVTError(kErrRecordMapDuplicateID,
                u"Error adding record to record map - duplicate record ID = %d %d",
                {RecordID.PageNo, RecordID.PageItemNo});
}

}  // namespace

TKVTRecordBitmap::TKVTRecordBitmap(TKVTRecordBitmapTable* aTableData)
    : FTableData(aTableData), FVisibleRecords(0, 10, 100) {
  if (aTableData == nullptr) RaiseNilPointer(kErrRecordLookupNil);
  FVisibleRecords.SetInMemory(aTableData->InMemory());
  FVisibleRecords.SetTemporary(aTableData->Temporary());
}

void TKVTRecordBitmap::SetActive(bool Value) {
  FActive = Value;
  FDistinct = false;
  if (!Value) ClearVisibleRecords();
}

// --- lookups ----------------------------------------------------------------

void TKVTRecordBitmap::drop_positions() const noexcept {
  positions_.clear();
  positions_valid_ = false;
}

std::int32_t TKVTRecordBitmap::find_position(const TKVTRecordID& RecordID) const {
  const auto items = FVisibleRecords.Items();
  if (items.empty()) return -1;
  if (FVisibleRecords.Sorted()) {
    // Sorted lists rise strictly in the table's order, so at most one item
    // compares equal; it must also be the same id.
    const auto it = std::lower_bound(items.begin(), items.end(), RecordID,
                                     [this](const TKVTRecordID& a, const TKVTRecordID& b) {
                                       return FVisibleRecords.CompareRecordID(a, b) < 0;
                                     });
    if (it == items.end() || !(*it == RecordID)) return -1;
    return static_cast<std::int32_t>(it - items.begin());
  }
  if (!positions_valid_) {
    positions_.clear();
    positions_.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      positions_.emplace(id_key(items[i]), static_cast<std::int32_t>(i));
    positions_valid_ = true;
  }
  return positions_.find(id_key(RecordID));
}

std::int32_t TKVTRecordBitmap::find_position_near_hint(const TKVTRecordID& RecordID) const {
  const auto items = FVisibleRecords.Items();
  const auto count = static_cast<std::int64_t>(items.size());
  for (const std::int64_t p : {std::int64_t{hint_}, std::int64_t{hint_} + 1, std::int64_t{hint_} - 1}) {
    if (p >= 0 && p < count && items[static_cast<std::size_t>(p)] == RecordID) {
      hint_ = static_cast<std::int32_t>(p);
      return hint_;
    }
  }
  const std::int32_t p = find_position(RecordID);
  if (p >= 0) hint_ = p;
  return p;
}

std::int64_t TKVTRecordBitmap::GetRecNoByRecordID(const TKVTRecordID& RecordID) const {
  const std::int32_t p = find_position_near_hint(RecordID);
  return p < 0 ? -1 : std::int64_t{p} + 1;
}

TKVTRecordID TKVTRecordBitmap::GetRecordIDByRecNo(std::int64_t RecNo) const {
  const std::int64_t count = FVisibleRecords.ItemCount();
  if (RecNo < 1 || RecNo > count) {
    const std::int64_t item_no = RecNo > std::numeric_limits<std::int64_t>::min() ? RecNo - 1 : RecNo;
    RaiseKVTError(kErrRecordBitmapItemNo, u"Invalid item number - ItemNo = %d, ItemCount = %d",
                  {item_no, count});
  }
  return FVisibleRecords.Items()[static_cast<std::size_t>(RecNo - 1)];
}

bool TKVTRecordBitmap::IsRecordVisible(const TKVTRecordID& RecordID) const {
  const bool visible = find_position(RecordID) >= 0;
  if (FDistinct) {
    // The index walks every entry once per numbering; an id it meets again
    // (the next numbering) is already there and must not be added twice.
    if (!visible) append(RecordID);
    return true;
  }
  return visible;
}

// --- changes ----------------------------------------------------------------

// Appends an id known not to be visible, keeping Sorted, MaxRecordID and the
// position map.
void TKVTRecordBitmap::append(const TKVTRecordID& RecordID) const {
  const std::int32_t at = FVisibleRecords.ItemCount();
  const bool was_empty = at == 0;
  FVisibleRecords.Append(RecordID);
  if (was_empty) {
    FVisibleRecords.SetMaxRecordID(RecordID);
    // An empty list is sorted again only through ClearVisibleRecords or a
    // deactivation; an unsorted one keeps its map.
  } else if (FVisibleRecords.Sorted()) {
    // Equal in the table's order but another id (only the in-memory order
    // has such pairs) breaks the strict rise that lookups rely on.
    if (FVisibleRecords.CompareRecordID(RecordID, FVisibleRecords.MaxRecordID()) > 0) {
      FVisibleRecords.SetMaxRecordID(RecordID);
      return;
    }
    FVisibleRecords.SetSorted(false);
    drop_positions();
    return;
  }
  if (!FVisibleRecords.Sorted() && positions_valid_) positions_.emplace(id_key(RecordID), at);
}

void TKVTRecordBitmap::ShowRecord(const TKVTRecordID& RecordID) {
  if (FVisibleRecords.ItemCount() > 0) {
    // A sorted list holds nothing above its maximum: no lookup needed for
    // the ascending appends of a scan.
    const bool above_max =
        FVisibleRecords.Sorted() &&
        FVisibleRecords.CompareRecordID(RecordID, FVisibleRecords.MaxRecordID()) > 0;
    if (!above_max && find_position(RecordID) >= 0) raise_duplicate(RecordID);
  }
  append(RecordID);
}

void TKVTRecordBitmap::InsertVisibleRecord(const TKVTRecordID& RecordID,
                                           const TKVTRecordID& PriorRecordID, bool bFirst,
                                           bool bLast) {
  const std::int32_t count = FVisibleRecords.ItemCount();
  std::int32_t at = count;
  if (!bLast) {
    if (bFirst) {
      at = 0;
    } else {
      const std::int32_t prior = find_position_near_hint(PriorRecordID);
      if (prior < 0) {
        RaiseKVTError(kErrInsertVisibleMissing,
                      u"Record does not exist, ID = %d, %d. Probably it was deleted by other "
                      u"sessions or by the transaction Rollback.",
                      {PriorRecordID.PageNo, PriorRecordID.PageItemNo});
      }
      at = prior + 1;
    }
  }
  if (find_position(RecordID) >= 0) raise_duplicate(RecordID);
  if (FVisibleRecords.Sorted()) {
    FVisibleRecords.SetSorted(false);
    drop_positions();
  }
  FVisibleRecords.Insert(at, RecordID);
  if (at != count) {
    drop_positions();
  } else if (positions_valid_) {
    positions_.emplace(id_key(RecordID), at);
  }
}

void TKVTRecordBitmap::HideRecord(const TKVTRecordID& RecordID) {
  const std::int32_t at = find_position_near_hint(RecordID);
  if (at < 0) {
    RaiseKVTError(kErrHideRecordMissing,
                  u"Record does not exist, ID = %d, %d. Probably it was deleted by other "
                  u"sessions or by the transaction Rollback.",
                  {RecordID.PageNo, RecordID.PageItemNo});
  }
  const std::int32_t last = FVisibleRecords.ItemCount() - 1;
  FVisibleRecords.Delete(at);
  if (at == last) {
    if (positions_valid_) positions_.erase(id_key(RecordID));
    // The maximum of a sorted list follows its new last id, so the hidden
    // record can be shown again without breaking the order.
    if (FVisibleRecords.Sorted() && last > 0)
      FVisibleRecords.SetMaxRecordID(FVisibleRecords.Items()[static_cast<std::size_t>(last - 1)]);
  } else {
    drop_positions();
  }
}

void TKVTRecordBitmap::ClearVisibleRecords() {
  FVisibleRecords.SetSize(0);
  FVisibleRecords.SetSorted(true);
  drop_positions();
  hint_ = 0;
}

// --- navigation -------------------------------------------------------------

void TKVTRecordBitmap::GetRecord(TKVTNavigationInfo& NavigationInfo) const {
  auto& info = NavigationInfo;
  if (!FActive) {
    info.GetRecordResult = grrError;
    return;
  }
  const auto items = FVisibleRecords.Items();
  if (items.empty()) {
    info.GetRecordResult = grrEOF;
    return;
  }
  const std::size_t last = items.size() - 1;
  if (info.FirstPosition) {
    switch (info.GetRecordMode) {
      case grmCurrent: info.GetRecordResult = grrError; return;
      case grmNext:
        info.RecordID = items[0];
        hint_ = 0;
        info.GetRecordResult = grrOK;
        return;
      case grmPrior: info.GetRecordResult = grrBOF; return;
    }
  }
  if (info.LastPosition) {
    switch (info.GetRecordMode) {
      case grmCurrent: info.GetRecordResult = grrError; return;
      case grmNext: info.GetRecordResult = grrEOF; return;
      case grmPrior:
        info.RecordID = items[last];
        hint_ = static_cast<std::int32_t>(last);
        info.GetRecordResult = grrOK;
        return;
    }
  }
  const std::int32_t at = find_position_near_hint(info.RecordID);
  if (at < 0) {
    info.GetRecordResult = grrError;
    return;
  }
  const auto pos = static_cast<std::size_t>(at);
  switch (info.GetRecordMode) {
    case grmCurrent: info.GetRecordResult = grrOK; return;
    case grmNext:
      if (pos == last) {
        info.GetRecordResult = grrEOF;
        return;
      }
      info.RecordID = items[pos + 1];
      hint_ = at + 1;
      info.GetRecordResult = grrOK;
      return;
    case grmPrior:
      if (pos == 0) {
        info.GetRecordResult = grrBOF;
        return;
      }
      info.RecordID = items[pos - 1];
      hint_ = at - 1;
      info.GetRecordResult = grrOK;
      return;
  }
  info.GetRecordResult = grrError;  // a mode outside the enumeration
}

void TKVTRecordBitmap::PrepareBitmapForActivation() {
  const std::int64_t tenth = FTableData->InternalGetRecordCount() / 10;
  std::int32_t largest = static_cast<std::int32_t>(
      std::min<std::int64_t>(tenth, std::numeric_limits<std::int32_t>::max()));
  if (largest <= 0) largest = 1000;
  const std::int32_t first = std::max(largest / 100, 10);
  // The steps are fixed when an array is made: make a new one and carry the
  // list and its flags over.
  TKVTRecordIDArray grown(0, first, largest);
  grown.SetInMemory(FVisibleRecords.InMemory());
  grown.SetTemporary(FVisibleRecords.Temporary());
  grown.Assign(FVisibleRecords);
  grown.SetSorted(FVisibleRecords.Sorted());
  grown.SetMaxRecordID(FVisibleRecords.MaxRecordID());
  FVisibleRecords = std::move(grown);
}

}  // namespace kvt
