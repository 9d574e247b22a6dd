// KVTLocalCursor: reading the current, next or prior record into the
// dataset's buffer, and the record steps of the dataset's editing cycle
// (edit, post, cancel, delete) with the bulk update and delete of visible
// records.
//
// The table data does the work (for shared tables the advanced table data,
// which takes the table and record locks). What the cursor adds:
//   - the bookmark: after a successful read and after every insert post the
//     record address and its flag are written at FBookmarkOffset of the
//     current buffer; an update post and a delete take the record to work on
//     from the bookmark in that buffer, not from the cursor's position;
//   - the outcome of post and delete in FErrorCode / FErrorMessage instead
//     of an exception (the dataset reads both after each call and raises
//     from them);
//   - the closing of write-mode BLOB streams before post and cancel;
//   - the refusal of edit, cancel and delete on temporary tables, whose
//     rows are written only by statements.
//
// FErrorCode after these calls (KVTCursor.h names them):
//   0   succeeded
//   -1  insert failed          FErrorMessage "Error adding record, ..."
//   -2  update failed          FErrorMessage "Error updating record: ..."
//   -3  delete failed          FErrorMessage the exception's text, or empty
//   -8  the table data undid a refused insert or update (a constraint, a
//       view's check option); kept, with the message as for -1 / -2
//   -9, -10, -11  edit, delete, cancel refused on a temporary table
// Edit and cancel report their own failures (BOF / EOF, lock refusals) by
// raising; only engine exceptions (kvt::Exception) become error codes,
// anything else (memory exhaustion) passes through.
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTSession.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTTableData.h"

namespace kvt {

namespace {

// A number the dataset shows for a flag: -1 true, 0 false.
const char16_t* flag_number(bool Value) { return Value ? u"-1" : u"0"; }

// Runs Change (true: it succeeded). When the table's foreign-key actions may
// change rows of other tables and the session is not in a transaction, the
// change runs inside an internal transaction of the session: committed when
// it succeeds, rolled back when it fails or raises, so a cascade that fails
// anywhere leaves every table as it was.
template <typename Change>
bool with_cascade_transaction(TKVTTableData& Table, TKVTBaseSession* Session, bool ToUpdate,
                              Change&& change) {
  if (Session == nullptr || Table.Temporary() || !Table.ForeignKeyActionsChangeRows(ToUpdate) ||
      Session->GetInTransaction()) {
    return change();
  }
  Session->StartTransaction();
  bool ok = false;
  try {
    ok = change();
    if (ok) Session->Commit(false);
  } catch (...) {
    // A failed commit has rolled the tables back already; the transaction
    // ends here either way.
    try {
      Session->Rollback();
    } catch (...) {
      // The change's error is the one the caller sees.
    }
    throw;
  }
  if (!ok) Session->Rollback();
  return ok;
}

}  // namespace

bool TKVTLocalCursor::temporary_table_data() const {
  return FTableData != nullptr && FTableData->Temporary();
}

void TKVTLocalCursor::take_bookmark_from_buffer() {
  if (FCurrentRecordBuffer == nullptr || FBookmarkOffset < 0 ||
      std::int64_t{FBookmarkOffset} + static_cast<std::int64_t>(kRecordIDSize) >
          FRecordBufferSize) {
    RaiseNilPointer(kErrCursorNoRecordBuffer);
  }
  CurrentRecordID = LoadRecordID(FCurrentRecordBuffer + FBookmarkOffset);
}

// --- navigation ---------------------------------------------------------------------

TKVTGetRecordResult TKVTLocalCursor::GetRecordBuffer(TKVTGetRecordMode GetRecordMode) {
  const TKVTGetRecordResult result = table_data().GetRecordBuffer(*this, GetRecordMode);
  // Off either end or unreadable: the buffer keeps the bookmark it had.
  if (result == grrOK) GetCalcFieldsAndBookMarkData(false);
  return result;
}

std::optional<TKVTGetRecordResult> TKVTLocalCursor::ScanVisibleRecords(
    std::span<const std::uint8_t> Read, TKVTRecordVisitor& Visitor, bool Backward,
    const std::byte* Key, std::int32_t KeyFieldCount) {
  return table_data().ScanCursorRecords(*this, Read, Visitor, Backward, Key, KeyFieldCount);
}

// --- editing cycle ----------------------------------------------------------------------

void TKVTLocalCursor::InternalEdit() {
  FErrorCode = kCursorEditOK;
  FErrorMessage.clear();
  if (temporary_table_data()) {
    FErrorCode = kCursorEditTemporary;
    return;
  }
  table_data().EditRecord(*this);
}

void TKVTLocalCursor::InternalCancel(bool ToInsert) {
  FErrorCode = kCursorEditOK;
  FErrorMessage.clear();
  if (temporary_table_data()) {
    FErrorCode = kCursorCancelTemporary;
    return;
  }
  TKVTTableData& table = table_data();
  // A held writer that fails to store its value still leaves a value block
  // in the buffer: the record is cancelled (freeing it and the U lock)
  // before the error is passed on.
  try {
    ClearBLOBStreams(true);
  } catch (...) {
    table.CancelRecord(*this, ToInsert);
    throw;
  }
  table.CancelRecord(*this, ToInsert);
}

void TKVTLocalCursor::InternalPost(bool ToInsert) {
  FErrorCode = kCursorEditOK;
  FErrorMessage.clear();
  if (ToInsert) {
    post_insert();
  } else {
    post_update();
  }
}

void TKVTLocalCursor::post_insert() {
  // The fixed part is formatted alone; an exception's text is appended as
  // it is, so a "%" in it (a LIKE pattern, a quoted value) stays literal.
  const auto failure_text = [this] {
    return format_text(u"Error adding record, table name = %s, InMemory = %s, Temporary = %s",
                       {FTableName, flag_number(FInMemory), flag_number(FTemporary)});
  };
  try {
    ClearBLOBStreams(true);
    if (!table_data().InsertRecord(*this)) {
      FErrorCode = kCursorInsertFailed;
      FErrorMessage = failure_text();
    }
  } catch (const Exception& e) {
    if (FErrorCode != kCursorUndoneAfterError) FErrorCode = kCursorInsertFailed;
    FErrorMessage = failure_text() + u"\r\n" + e.message();
  }
  // The new record's bookmark (flag 3) and the calculated fields, whatever
  // the outcome; without a buffer there is nothing to write into.
  if (FCurrentRecordBuffer != nullptr) GetCalcFieldsAndBookMarkData(true);
}

void TKVTLocalCursor::post_update() {
  static constexpr std::u16string_view kUpdateFailed = u"Error updating record: ";
  try {
    ClearBLOBStreams(true);
    take_bookmark_from_buffer();
    FErrorCode = kCursorEditOK;
    TKVTTableData& table = table_data();
    if (!with_cascade_transaction(table, FSession, true,
                                  [&] { return table.UpdateRecord(*this); })) {
      FErrorCode = kCursorUpdateFailed;
      FErrorMessage = kUpdateFailed;
    }
  } catch (const Exception& e) {
    if (FErrorCode != kCursorUndoneAfterError) FErrorCode = kCursorUpdateFailed;
    FErrorMessage = std::u16string(kUpdateFailed) + e.message();
  }
}

void TKVTLocalCursor::InternalDelete() {
  FErrorMessage.clear();
  if (temporary_table_data()) {
    FErrorCode = kCursorDeleteTemporary;
    return;
  }
  try {
    take_bookmark_from_buffer();
    FErrorCode = kCursorEditOK;
    TKVTTableData& table = table_data();
    if (!with_cascade_transaction(table, FSession, false,
                                  [&] { return table.DeleteRecord(*this); })) {
      FErrorCode = kCursorDeleteFailed;
    }
  } catch (const Exception& e) {
    FErrorCode = kCursorDeleteFailed;
    FErrorMessage = e.message();
  }
}

// --- bulk update ---------------------------------------------------------------------------

void TKVTLocalCursor::UpdateVisibleRecords(std::span<const std::int32_t> FieldNos,
                                           std::span<const TKVTVariant* const> Values) {
  TKVTTableData& table = table_data();
  // The table data takes visible field names; the numbers given here are
  // table numbers. A visible field may show a table field under another
  // name (a view's column name, an alias): the name it shows is passed.
  TKVTWideStringList names;
  for (const std::int32_t no : FieldNos) {
    if (no < 0 || no >= FFieldDefs.Count()) {
      RaiseKVTError(kErrCursorUpdateVisibleFieldNo,
                    u"Invalid item number - ItemNo = %d, ItemCount = %d",
                    {no, FFieldDefs.Count()});
    }
    std::u16string name = FFieldDefs.GetDef(no)->Name();
    for (std::int32_t v = 0; v < FVisibleFieldDefs.Count(); ++v) {
      const TKVTFieldDef* shown = FVisibleFieldDefs.GetDef(v);
      if (shown->FFieldNoReference == no) {
        name = shown->Name();
        break;
      }
    }
    names.Add(name);
  }
  with_cascade_transaction(table, FSession, true, [&] {
    table.UpdateVisibleRecords(*this, names, Values, false);
    return true;
  });
}

void TKVTLocalCursor::DeleteVisibleRecords() {
  TKVTTableData& table = table_data();
  with_cascade_transaction(table, FSession, false, [&] {
    table.DeleteVisibleRecords(*this);
    return true;
  });
}

}  // namespace kvt
