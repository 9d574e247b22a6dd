// The table data's navigation operations: steps in physical or index order,
// reading the cursor's current record, record counts and record numbers, the
// record bitmap of a restricted view, and the bulk delete and update of the
// visible records that SQL statements use.
//
// A cursor's view is restricted by a filter or a range; its visible records
// are then kept in its record bitmap, which the record search
// (KVTTableData_search.cpp) fills on first use and which is then navigated,
// counted and numbered instead of the table.
//
// Bulk changes take the ids to change before the first change: a change (or
// a cascade it starts) never makes the walk visit a record twice or skip one,
// and an id that is gone by the time its turn comes is passed over. A record
// that exists but cannot be read, or that the record manager refuses to
// delete or store, fails the statement with the step's error so that the
// caller undoes the statement's changes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/search_read_fields.h"
#include "engine/tables/table_data_internal.h"

namespace kvt {

using table_data_internal::saved_cursor_state;
using table_data_internal::session_of;
using table_data_internal::unread_slots_cleanup;
using table_data_internal::work_buffer;

namespace {

// The cursor's edit buffer for the time of a bulk update.
class scoped_edit_buffer {
 public:
  explicit scoped_edit_buffer(TKVTCursor& Cursor)
      : cursor_(Cursor), buffer_(Cursor.AllocateRecordBuffer()) {
    cursor_.FEditRecordBuffer = buffer_.get();
  }
  ~scoped_edit_buffer() { cursor_.FEditRecordBuffer = nullptr; }
  scoped_edit_buffer(const scoped_edit_buffer&) = delete;
  scoped_edit_buffer& operator=(const scoped_edit_buffer&) = delete;

 private:
  TKVTCursor& cursor_;
  EngineBuffer buffer_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Steps

bool TKVTTableData::answered_at_an_end(std::int32_t SessionID,
                                       TKVTNavigationInfo& NavigationInfo) const {
  if (FRecordManager == nullptr) RaiseNilPointer(kErrNavigateNoRecordManager);
  if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
  if (NavigationInfo.RecordBuffer == nullptr) RaiseNilPointer(kErrNavigateNoRecordBuffer);
  NavigationInfo.SessionID = SessionID;
  // Nothing lies before the first or after the last record, in any order.
  if (NavigationInfo.FirstPosition && NavigationInfo.GetRecordMode == grmPrior) {
    NavigationInfo.GetRecordResult = grrBOF;
    return true;
  }
  if (NavigationInfo.LastPosition && NavigationInfo.GetRecordMode == grmNext) {
    NavigationInfo.GetRecordResult = grrEOF;
    return true;
  }
  return false;
}

void TKVTTableData::NavigateRecord(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo) {
  if (answered_at_an_end(SessionID, NavigationInfo)) return;
  if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent) {
    FIndexManager->GetRecordBuffer(SessionID, NavigationInfo);
  } else {
    FRecordManager->SetRepair(FRepair);
    FRecordManager->GetRecordBuffer(NavigationInfo);
  }
  // The managers do not all settle the flags themselves; a cursor that
  // reached a record must not stay "before the first" (its next step would
  // read the first record again).
  switch (NavigationInfo.GetRecordResult) {
    case grrOK:
      NavigationInfo.FirstPosition = false;
      NavigationInfo.LastPosition = false;
      break;
    case grrBOF:
      NavigationInfo.FirstPosition = true;
      NavigationInfo.LastPosition = false;
      break;
    case grrEOF:
      NavigationInfo.FirstPosition = false;
      NavigationInfo.LastPosition = true;
      break;
    default:
      break;
  }
}

void TKVTTableData::ScanRecords(std::int32_t SessionID, TKVTNavigationInfo& NavigationInfo,
                                TKVTRecordVisitor& Visitor) {
  const bool physical = NavigationInfo.IndexID == -1 && NavigationInfo.GetRecordMode != grmCurrent;
  if (!physical) {
    // In index order a step reaches a row; the rows after it are read along
    // the index's leaves for as long as the index stays as the step found
    // it, and the next step takes over at the index's end or after a change.
    const bool in_index = NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent;
    for (;;) {
      NavigateRecord(SessionID, NavigationInfo);
      if (NavigationInfo.GetRecordResult != grrOK) return;
      if (!Visitor.Visit(NavigationInfo.RecordID)) return;
      if (in_index && !FIndexManager->WalkOn(SessionID, NavigationInfo, Visitor)) return;
    }
  }
  // NavigateRecord's checks and answers at either end, once for the walk.
  if (answered_at_an_end(SessionID, NavigationInfo)) return;
  FRecordManager->SetRepair(FRepair);
  FRecordManager->ScanRecords(NavigationInfo, Visitor);
  // The flags of the step that ended the walk, as NavigateRecord settles
  // them (a visitor's stop leaves them cleared, as after any row).
  if (NavigationInfo.GetRecordResult == grrBOF) {
    NavigationInfo.FirstPosition = true;
    NavigationInfo.LastPosition = false;
  } else if (NavigationInfo.GetRecordResult == grrEOF) {
    NavigationInfo.FirstPosition = false;
    NavigationInfo.LastPosition = true;
  }
}

TKVTGetRecordResult TKVTTableData::NavigateCursor(TKVTCursor& Cursor,
                                                  TKVTGetRecordMode GetRecordMode) {
  TKVTNavigationInfo info;
  info.GetRecordMode = GetRecordMode;
  info.IndexID = Cursor.FIndexID;
  info.RecordID = Cursor.CurrentRecordID;
  info.RecordBuffer = Cursor.FCurrentRecordBuffer;
  info.FirstPosition = Cursor.FirstPosition;
  info.LastPosition = Cursor.LastPosition;
  NavigateRecord(session_of(Cursor), info);
  Cursor.CurrentRecordID = info.RecordID;
  Cursor.FirstPosition = info.FirstPosition;
  Cursor.LastPosition = info.LastPosition;
  return info.GetRecordResult;
}

std::optional<TKVTGetRecordResult> TKVTTableData::ScanCursorRecords(
    TKVTCursor& Cursor, std::span<const std::uint8_t> Read, TKVTRecordVisitor& Visitor,
    bool Backward, const std::byte* Key, std::int32_t KeyFieldCount) {
  if (Cursor.IsViewRestricted()) return std::nullopt;
  if (Key != nullptr && (Backward || Cursor.FIndexID == -1 || FIndexManager == nullptr))
    return std::nullopt;
  if (InternalGetRecordCount() <= 0) return Backward ? grrBOF : grrEOF;
  // The buffer has the cursor's full size, zeroed, as the dataset's own
  // record buffers: the visitor reads it as the cursor's current record.
  const std::int32_t size = std::max(Cursor.FRecordBufferSize, CalcRecordBufferSize());
  work_buffer buffer(FRecordBufferCache.get(), size);
  const std::vector<std::uint8_t> skip =
      walk_skip_fields(Read, Cursor.FIndexID, FieldDefs(),
                       FIndexManager != nullptr ? &FIndexManager->FIndexDefs : nullptr);
  const unread_slots_cleanup cleanup(FieldDefs(), buffer.get(), !skip.empty());
  saved_cursor_state saved(Cursor);
  Cursor.FCurrentRecordBuffer = buffer.get();
  if (Key != nullptr)
    return scan_key_records(Cursor, Key, KeyFieldCount, skip.empty() ? nullptr : skip.data(),
                            buffer.get(), Visitor);
  TKVTNavigationInfo info;
  info.SkipValues = skip.empty() ? nullptr : skip.data();
  // Forwards from before the first row, backwards from after the last.
  info.GetRecordMode = Backward ? grmPrior : grmNext;
  info.IndexID = Cursor.FIndexID;
  info.RecordBuffer = buffer.get();
  info.FirstPosition = !Backward;
  info.LastPosition = Backward;
  ScanRecords(session_of(Cursor), info, Visitor);
  return info.GetRecordResult;
}

// Errors of the step raise: answering grrError for them would end a scan
// early, silently, on a damaged page or row.
TKVTGetRecordResult TKVTTableData::GetRecordBuffer(TKVTCursor& Cursor,
                                                   TKVTGetRecordMode GetRecordMode) {
  if (InternalGetRecordCount() <= 0) return grrEOF;
  if (!Cursor.IsViewRestricted()) return NavigateCursor(Cursor, GetRecordMode);

  TKVTRecordBitmap& bitmap = view_bitmap(Cursor);
  if (!bitmap.Active()) FillRecordBitmap(Cursor);
  TKVTNavigationInfo info;
  info.SessionID = session_of(Cursor);
  info.GetRecordMode = GetRecordMode;
  info.IndexID = Cursor.FIndexID;
  info.RecordID = Cursor.CurrentRecordID;
  info.RecordBuffer = Cursor.FCurrentRecordBuffer;
  info.FirstPosition = Cursor.FirstPosition;
  info.LastPosition = Cursor.LastPosition;
  bitmap.GetRecord(info);
  if (info.GetRecordResult == grrOK) {
    info.GetRecordMode = grmCurrent;
    info.IndexID = -1;
    info.FirstPosition = false;
    info.LastPosition = false;
    NavigateRecord(info.SessionID, info);
  } else if (info.GetRecordResult == grrBOF) {
    info.FirstPosition = true;
    info.LastPosition = false;
  } else if (info.GetRecordResult == grrEOF) {
    info.FirstPosition = false;
    info.LastPosition = true;
  }
  Cursor.CurrentRecordID = info.RecordID;
  Cursor.FirstPosition = info.FirstPosition;
  Cursor.LastPosition = info.LastPosition;
  return info.GetRecordResult;
}

bool TKVTTableData::IsRecordExists(TKVTCursor& Cursor) {
  if (FRecordManager == nullptr) RaiseNilPointer(kErrNavigateNoRecordManager);
  TKVTRecordID id = Cursor.CurrentRecordID;
  return FRecordManager->IsRecordExists(id, session_of(Cursor));
}

// ---------------------------------------------------------------------------
// Visible records

TKVTRecordBitmap& TKVTTableData::view_bitmap(TKVTCursor& Cursor) const {
  if (Cursor.FRecordBitmap == nullptr) RaiseNilPointer(kErrViewHasNoRecordBitmap);
  return *Cursor.FRecordBitmap;
}

void TKVTTableData::FillRecordBitmap(TKVTCursor& Cursor) {
  TKVTRecordBitmap& bitmap = view_bitmap(Cursor);
  bitmap.SetActive(false);
  bitmap.SetIndexed(Cursor.IsIndexApplied());
  bitmap.PrepareBitmapForActivation();
  if (InternalGetRecordCount() <= 0) return;

  // The work buffer may reach the dataset's filter, which also reads the
  // bookmark and calculated area: it has the cursor's full size, zeroed.
  const std::int32_t size = std::max(Cursor.FRecordBufferSize, CalcRecordBufferSize());
  work_buffer buffer(FRecordBufferCache.get(), size);
  saved_cursor_state saved(Cursor);
  Cursor.FCurrentRecordBuffer = buffer.get();
  Cursor.InternalFirst();
  FindRecord(Cursor, nullptr, nullptr, true, true, nullptr, &bitmap, true, false);
  bitmap.SetActive(true);
}

// ---------------------------------------------------------------------------
// Counts and record numbers

std::int64_t TKVTTableData::GetRecordCount(TKVTCursor& Cursor, bool /*InternalCall*/) {
  if (!Cursor.IsViewRestricted()) return InternalGetRecordCount();
  TKVTRecordBitmap& bitmap = view_bitmap(Cursor);
  if (!bitmap.Active()) FillRecordBitmap(Cursor);
  return bitmap.GetRecordCount();
}

void TKVTTableData::SetRecNo(TKVTCursor& Cursor, std::int64_t RecNo) {
  // Record numbers count from 1; anything below names no record.
  if (RecNo < 1) return;
  const std::int64_t count = GetRecordCount(Cursor, true);
  if (count <= 0) return;
  if (RecNo > count) RecNo = count;
  if (Cursor.IsViewRestricted()) {
    const TKVTRecordID id = view_bitmap(Cursor).GetRecordIDByRecNo(RecNo);
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    Cursor.CurrentRecordID = id;
  } else if (Cursor.IsIndexApplied()) {
    if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
    const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(Cursor.FIndexID);
    const TKVTRecordID id =
        index->GetRecordIDByRecNo(session_of(Cursor), RecNo, Cursor.FRecordBitmap);
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    Cursor.CurrentRecordID = id;
  } else {
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    InternalSetRecNo(Cursor, RecNo);
  }
}

std::int64_t TKVTTableData::GetRecNo(TKVTCursor& Cursor) {
  if (Cursor.FirstPosition || Cursor.LastPosition) return -1;
  if (GetRecordCount(Cursor, true) <= 0) return -1;
  if (Cursor.IsViewRestricted()) return view_bitmap(Cursor).GetRecNoByRecordID(Cursor.CurrentRecordID);
  if (!Cursor.IsIndexApplied()) return InternalGetRecNo(Cursor);

  if (FIndexManager == nullptr) RaiseNilPointer(kErrNavigateNoIndexManager);
  work_buffer buffer(FRecordBufferCache.get(), CalcRecordBufferSize());
  TKVTNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = Cursor.CurrentRecordID;
  info.RecordBuffer = buffer.get();
  NavigateRecord(session_of(Cursor), info);
  if (info.GetRecordResult != grrOK) return -1;
  const std::shared_ptr<TKVTIndex> index = FIndexManager->OpenIndex(Cursor.FIndexID);
  return index->GetRecNoByRecordID(session_of(Cursor), Cursor.CurrentRecordID, buffer.get(),
                                   Cursor.FRecordBitmap);
}

// ---------------------------------------------------------------------------
// Bulk delete and update

void TKVTTableData::raise_cannot_load(std::int32_t ErrorCode, const TKVTRecordID& RecordID) const {
  RaiseKVTError(ErrorCode,
                u"Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'",
                {RecordID.PageNo, RecordID.PageItemNo, FTableName});
}

std::vector<TKVTRecordID> TKVTTableData::bulk_record_ids(TKVTCursor& Cursor,
                                                         std::int32_t ErrorCode) {
  std::vector<TKVTRecordID> ids;
  // A restricted view acts on its visible records only, also before the
  // cursor has navigated.
  if (Cursor.IsViewRestricted() && !view_bitmap(Cursor).Active()) FillRecordBitmap(Cursor);
  if (Cursor.FRecordBitmap != nullptr && Cursor.FRecordBitmap->Active()) {
    const TKVTRecordBitmap& bitmap = *Cursor.FRecordBitmap;
    const std::int64_t count = bitmap.GetRecordCount();
    ids.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 1; i <= count; ++i) ids.push_back(bitmap.GetRecordIDByRecNo(i));
    return ids;
  }
  if (Cursor.IsViewRestricted()) return ids;  // an empty table: nothing is visible

  work_buffer buffer(FRecordBufferCache.get(), CalcRecordBufferSize());
  TKVTNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.RecordBuffer = buffer.get();
  info.FirstPosition = true;
  const std::int32_t session = session_of(Cursor);
  ids.reserve(static_cast<std::size_t>(std::max<std::int64_t>(InternalGetRecordCount(), 0)));
  for (;;) {
    NavigateRecord(session, info);
    if (info.GetRecordResult == grrEOF) return ids;
    if (info.GetRecordResult != grrOK) raise_cannot_load(ErrorCode, info.RecordID);
    ids.push_back(info.RecordID);
  }
}

void TKVTTableData::read_bulk_record(TKVTCursor& Cursor, const TKVTRecordID& RecordID,
                                     std::int32_t ErrorCode) {
  TKVTNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = RecordID;
  info.RecordBuffer = Cursor.FCurrentRecordBuffer;
  NavigateRecord(session_of(Cursor), info);
  if (info.GetRecordResult != grrOK) raise_cannot_load(ErrorCode, RecordID);
  Cursor.CurrentRecordID = RecordID;
}

void TKVTTableData::DeleteVisibleRecords(TKVTCursor& Cursor) {
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  if (FRecordManager == nullptr) RaiseNilPointer(kErrNavigateNoRecordManager);
  const bool fk_actions = FConstraintManager != nullptr &&
                          FConstraintManager->FConstraintDefs.ForeignKeysActionsDeleteExists();
  const std::vector<TKVTRecordID> ids = bulk_record_ids(Cursor, kErrDeleteVisibleCannotLoad);
  const std::int32_t session = session_of(Cursor);
  // The rows' checks and actions share their cursors on the other tables.
  table_data_internal::foreign_key_cursor_scope foreign_key_cursors;
  // Referencing rows that refuse the delete of any of the records are
  // found before the first record goes.
  if (fk_actions) CheckForeignKeyRestrictionsOfRows(Cursor, ids);
  const bool indexed = FIndexManager != nullptr && FIndexManager->FIndexDefs.Count() > 0;
  for (const TKVTRecordID& id : ids) {
    TKVTRecordID probe = id;
    // Gone earlier in this call: deleted by the cascade of a record before
    // it (a self-reference or a cycle).
    if (!FRecordManager->IsRecordExists(probe, session)) continue;
    read_bulk_record(Cursor, id, kErrDeleteVisibleCannotLoad);
    if (indexed) FIndexManager->DeleteRecord(Cursor);
    // The buffer's BLOB slots point at the stored values (a disk item or
    // the memory table's own block), not at blocks the buffer owns: the
    // record manager releases them with the record.
    TKVTRecordID target = id;
    if (!FRecordManager->DeleteRecord(target, session)) {
      raise_cannot_load(kErrDeleteVisibleCannotLoad, id);
    }
    // The row is gone before its actions run, so a row that references
    // itself or a cycle back to it never finds it again; the key values
    // stay in the cursor's buffer.
    if (fk_actions) ExecuteForeignKeyActions(Cursor, false);
  }
  // Every visible record is gone.
  if (Cursor.FRecordBitmap != nullptr && Cursor.FRecordBitmap->Active()) {
    Cursor.FRecordBitmap->ClearVisibleRecords();
  }
}

void TKVTTableData::UpdateVisibleRecords(TKVTCursor& Cursor, const TKVTWideStringList& FieldNames,
                                         std::span<const TKVTVariant* const> FieldValues,
                                         bool SkipFKCheck) {
  const auto value_count = static_cast<std::int64_t>(FieldValues.size());
  if (value_count == 0 || value_count != FieldNames.Count()) {
    RaiseKVTError(kErrUpdateVisibleValueCount, u"Invalid item number - ItemNo = %d, ItemCount = %d",
                  {value_count, FieldNames.Count()});
  }
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  if (FRecordManager == nullptr) RaiseNilPointer(kErrNavigateNoRecordManager);
  // Names resolve to visible fields before any record is touched.
  std::vector<std::int32_t> field_nos;
  for (std::int32_t i = 0; i < FieldNames.Count(); ++i) {
    const std::u16string name = FieldNames.GetStrings(i);
    const std::int32_t no = Cursor.FVisibleFieldDefs.GetDefNumberByName(name);
    if (no < 0) {
      RaiseKVTError(kErrUpdateVisibleNoField, u"Cannot find field %s in table %s",
                    {name, FTableName});
    }
    field_nos.push_back(no);
  }
  const bool fk_actions = FConstraintManager != nullptr &&
                          FConstraintManager->FConstraintDefs.ForeignKeysActionsUpdateExists();
  const std::vector<TKVTRecordID> ids = bulk_record_ids(Cursor, kErrUpdateVisibleCannotLoad);
  const std::int32_t session = session_of(Cursor);
  const bool indexed = FIndexManager != nullptr && FIndexManager->FIndexDefs.Count() > 0;
  // The rows' checks and actions share their cursors on the other tables.
  table_data_internal::foreign_key_cursor_scope foreign_key_cursors;
  scoped_edit_buffer edit(Cursor);
  for (const TKVTRecordID& id : ids) {
    TKVTRecordID probe = id;
    if (!FRecordManager->IsRecordExists(probe, session)) continue;
    read_bulk_record(Cursor, id, kErrUpdateVisibleCannotLoad);
    std::memcpy(Cursor.FEditRecordBuffer, Cursor.FCurrentRecordBuffer,
                static_cast<std::size_t>(Cursor.FRecordBufferSize));
    for (std::size_t k = 0; k < field_nos.size(); ++k) {
      // SetFieldValue casts its value in place: each record gets a copy.
      TKVTVariant value;
      if (FieldValues[k] != nullptr) value.Assign(FieldValues[k], true, false);
      Cursor.SetFieldValue(value, field_nos[k], false);
    }
    CheckConstraints(Cursor, session, Cursor.FCurrentRecordBuffer, Cursor.FEditRecordBuffer, false,
                     id, SkipFKCheck);
    if (Cursor.FIsViewWithCheckOption && !IsViewRecordAccepted(Cursor)) {
      RaiseKVTError(kErrUpdateVisibleCheckOption,
                    u"Error - cannot update record in table '%s' from view '%s' with CHECK "
                    u"OPTION. Record with such field values does not belong to this view.",
                    {FTableName, Cursor.FViewName});
    }
    if (fk_actions) CheckForeignKeyRestrictions(Cursor, true);
    if (indexed) FIndexManager->UpdateRecord(Cursor);
    if (!FRecordManager->UpdateRecord(Cursor.FCurrentRecordBuffer, id, session)) {
      raise_cannot_load(kErrUpdateVisibleCannotLoad, id);
    }
    if (fk_actions) ExecuteForeignKeyActions(Cursor, true);
  }
}

}  // namespace kvt
