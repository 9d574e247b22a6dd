// KVTLocalCursor: construction and destruction, the record-level operations
// forwarded to the table data, and the BLOB streams. Opening, closing and
// the table-definition operations are in KVTLocalCursor_tables.cpp, reading
// records and the editing cycle in KVTLocalCursor_records.cpp, the repair
// in _repair, the SQL export in _export.
#include "engine/tables/KVTLocalCursor.h"

#include <utility>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalBLOBStream.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"

namespace kvt {

TKVTLocalCursor::TKVTLocalCursor() {
  FMemoryTableAllocBy = kDefaultMemoryTableAllocBy;
  FIndexID = -1;
}

TKVTLocalCursor::~TKVTLocalCursor() {
  // A dataset frees its cursor on every path, also after a failure: the
  // close must not throw out of here.
  try {
    CloseTable();
  } catch (...) {
  }
  FTempRecordBuffer.reset();
}

TKVTTableData& TKVTLocalCursor::table_data() const {
  if (FTableData == nullptr) RaiseNilPointer(kErrCursorNotOpen);
  return *FTableData;
}

// --- forwarded to the table data ----------------------------------------------

bool TKVTLocalCursor::IsRecordExists() { return table_data().IsRecordExists(*this); }

std::int64_t TKVTLocalCursor::GetRecordCount() {
  return table_data().GetRecordCount(*this, false);
}

void TKVTLocalCursor::SetRecNo(std::int64_t Value) { table_data().SetRecNo(*this, Value); }

std::int64_t TKVTLocalCursor::GetRecNo() { return table_data().GetRecNo(*this); }


std::int64_t TKVTLocalCursor::LastAutoincValue(std::int32_t FieldNo) {
  return table_data().LastAutoincValue(FieldNo, FSession);
}

void TKVTLocalCursor::SetLastAutoincValue(std::int64_t Value, std::int32_t FieldNo) {
  table_data().SetLastAutoincValue(Value, FieldNo, *this);
}

TKVTTableState TKVTLocalCursor::GetTableState() { return table_data().LoadTableState(); }

// --- BLOB streams ---------------------------------------------------------------
//
// Every entry of FBLOBStreams is a table BLOB stream (TKVTLocalBLOBStream)
// the cursor owns. A dataset-side stream may wrap one and link itself
// through its FUserBLOBStream; its destructor unlinks and closes the field
// through the dataset, which ends in InternalCloseBLOB here. Those closes
// can nest: releasing a linked stream deletes the dataset-side stream,
// whose close walks the list again. So a stream leaves the list before it
// is written or its dataset-side stream is deleted, a nested walk never
// sees it, and each stream is written at most once and released once.

std::int32_t TKVTLocalCursor::blob_table_field_no(std::int32_t FieldNo, std::int32_t Code) const {
  const std::int32_t visible = FVisibleFieldDefs.Count();
  if (FieldNo < 0 || FieldNo >= visible) {
    RaiseKVTError(Code, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                  {FieldNo, visible});
  }
  const std::int32_t field = FVisibleFieldDefs.GetDef(FieldNo)->FFieldNoReference;
  if (field < 0 || field >= FFieldDefs.Count()) {
    RaiseKVTError(Code, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                  {field, FFieldDefs.Count()});
  }
  return field;
}

TKVTLocalBLOBStream& TKVTLocalCursor::blob_stream_at(std::size_t Index,
                                                     std::int32_t EmptyCode) const {
  auto* stream = dynamic_cast<TKVTLocalBLOBStream*>(FBLOBStreams[Index].get());
  if (stream == nullptr) RaiseNilPointer(EmptyCode);
  return *stream;
}

std::exception_ptr TKVTLocalCursor::release_user_blob_stream(TKVTLocalBLOBStream& Stream) {
  // Unlinked first: should the dataset-side stream close the field before
  // it unlinks itself, the close must not find the link and delete it again.
  TKVTStream* user = Stream.FUserBLOBStream;
  Stream.FUserBLOBStream = nullptr;
  std::exception_ptr outer = std::exchange(blob_close_failure_, nullptr);
  ++blob_release_depth_;
  delete user;
  --blob_release_depth_;
  return std::exchange(blob_close_failure_, outer);
}

TKVTStream* TKVTLocalCursor::InternalCreateBlobStream(bool ToInsert, std::int32_t FieldNo,
                                                      TKVTBLOBOpenMode OpenMode) {
  const std::int32_t visible = FVisibleFieldDefs.Count();
  if (FieldNo < 0 || FieldNo >= visible) {
    RaiseKVTError(kErrCursorBLOBOpenFieldNo,
                  u"Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, visible});
  }
  if (FTableData == nullptr) RaiseNilPointer(kErrCursorBLOBOpenNotOpen);
  const std::int32_t field = blob_table_field_no(FieldNo, kErrCursorBLOBOpenFieldNo);
  if (OpenMode != bomRead) {
    for (std::size_t i = 0; i < FBLOBStreams.size(); ++i) {
      const TKVTLocalBLOBStream& open = blob_stream_at(i, kErrCursorBLOBOpenEmptyEntry);
      if (open.FieldNo() == field && open.OpenMode() != bomRead) {
        RaiseKVTError(kErrCursorBLOBAlreadyOpened,
                      u"BLOB field already opened. FieldNo = %d, FieldName = %s",
                      {field, FFieldDefs.GetDef(field)->Name()});
      }
    }
  }
  std::unique_ptr<TKVTStream> stream(
      FTableData->InternalCreateBlobStream(*this, ToInsert, field, OpenMode));
  if (dynamic_cast<TKVTLocalBLOBStream*>(stream.get()) == nullptr) {
    RaiseNilPointer(kErrCursorBLOBNoTableStream);
  }
  FBLOBStreams.push_back(std::move(stream));
  return FBLOBStreams.back().get();
}

void TKVTLocalCursor::InternalCloseBLOB(std::int32_t FieldNo) {
  try {
    const std::int32_t visible = FVisibleFieldDefs.Count();
    if (FieldNo < 0 || FieldNo >= visible) {
      RaiseKVTError(kErrCursorBLOBCloseFieldNo,
                    u"Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, visible});
    }
    if (FTableData == nullptr) RaiseNilPointer(kErrCursorBLOBCloseNotOpen);
    const std::int32_t field = blob_table_field_no(FieldNo, kErrCursorBLOBCloseFieldNo);
    // Every stream of the field is released, also after a failed write;
    // the first failure is passed on at the end.
    std::exception_ptr failure;
    for (std::size_t i = 0; i < FBLOBStreams.size();) {
      TKVTLocalBLOBStream& entry = blob_stream_at(i, kErrCursorBLOBCloseEmptyEntry);
      if (entry.FieldNo() != field) {
        ++i;
        continue;
      }
      std::unique_ptr<TKVTStream> owned = std::move(FBLOBStreams[i]);
      FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
      if (entry.OpenMode() != bomRead) {
        // The table data stores only a stream marked modified.
        try {
          FTableData->WriteBLOBFieldToRecordBuffer(*this, field, entry);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
      if (entry.FUserBLOBStream != nullptr) {
        std::exception_ptr nested = release_user_blob_stream(entry);
        if (nested && !failure) failure = nested;
      }
      // The walk goes on at position i: the nested closes removed only
      // streams of this field, and none lies before i.
    }
    if (failure) std::rethrow_exception(failure);
  } catch (...) {
    // A close made by a dataset-side stream the cursor deletes: its
    // destructor swallows the error, the cursor passes it on.
    if (blob_release_depth_ > 0 && !blob_close_failure_) {
      blob_close_failure_ = std::current_exception();
    }
    throw;
  }
}

void TKVTLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  // A closing cursor (no table data any more) discards everything: the
  // closes the dataset-side streams try then fail and are not reported.
  const bool report = FTableData != nullptr;
  std::exception_ptr failure;
  for (std::size_t i = 0; i < FBLOBStreams.size();) {
    TKVTLocalBLOBStream& entry = blob_stream_at(i, kErrCursorBLOBClearEmptyEntry);
    if (WriteOnly && entry.OpenMode() == bomRead) {
      ++i;
      continue;
    }
    if (entry.FUserBLOBStream != nullptr) {
      // The dataset-side stream's close writes the value and removes the
      // field's streams; the same position is looked at again (a stream
      // its close left behind is unlinked now and goes below).
      std::exception_ptr nested = release_user_blob_stream(entry);
      if (nested && report && !failure) failure = nested;
      continue;
    }
    FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (failure) std::rethrow_exception(failure);
}


}  // namespace kvt
