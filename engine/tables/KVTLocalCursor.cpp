// KVTLocalCursor: construction and destruction, the record-level operations
// forwarded to the table data, and those not built yet. Opening, closing
// and the table-definition operations are in KVTLocalCursor_tables.cpp,
// reading records and the editing cycle in KVTLocalCursor_records.cpp.
#include "engine/tables/KVTLocalCursor.h"

#include "engine/foundation/KVTExcept.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTLocalBLOBStream.h"
#include "engine/tables/KVTRecordBitmap.h"
#include "engine/tables/KVTTableData.h"

namespace kvt {

namespace {

[[noreturn]] void not_supported_yet() {
  RaiseKVTError(kErrNotSupportedYet, u"Error - operation is not supported");
}

}  // namespace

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
  if (FTableData == nullptr) RaiseKVTError(kErrCursorNotOpen, u"Nil pointer occured");
  return *FTableData;
}

// --- forwarded to the table data ----------------------------------------------

bool TKVTLocalCursor::IsRecordExists() { return table_data().IsRecordExists(*this); }

std::int64_t TKVTLocalCursor::GetRecordCount() {
  return table_data().GetRecordCount(*this, false);
}

void TKVTLocalCursor::SetRecNo(std::int64_t Value) { table_data().SetRecNo(*this, Value); }

std::int64_t TKVTLocalCursor::GetRecNo() { return table_data().GetRecNo(*this); }

void TKVTLocalCursor::DeleteVisibleRecords() { table_data().DeleteVisibleRecords(*this); }

std::int64_t TKVTLocalCursor::LastAutoincValue(std::int32_t FieldNo) {
  return table_data().LastAutoincValue(FieldNo, FSession);
}

void TKVTLocalCursor::SetLastAutoincValue(std::int64_t Value, std::int32_t FieldNo) {
  table_data().SetLastAutoincValue(Value, FieldNo, *this);
}

TKVTTableState TKVTLocalCursor::GetTableState() { return table_data().LoadTableState(); }

// --- BLOB streams ---------------------------------------------------------------

void TKVTLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  for (std::size_t i = 0; i < FBLOBStreams.size();) {
    auto* stream = dynamic_cast<TKVTLocalBLOBStream*>(FBLOBStreams[i].get());
    const bool taken = !WriteOnly || stream == nullptr || stream->OpenMode() != bomRead;
    if (!taken) {
      ++i;
      continue;
    }
    // A stream the dataset still holds is closed through the dataset, which
    // writes its value into the record buffer; that path is not built yet.
    if (stream != nullptr && stream->FUserBLOBStream != nullptr) not_supported_yet();
    FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// --- not built yet ----------------------------------------------------------------

bool TKVTLocalCursor::RepairTable(std::u16string&, TKVTBaseSession*, TKVTConstraintDefs*) {
  not_supported_yet();
}
std::u16string TKVTLocalCursor::ExportTableToSQL(bool, bool, bool, bool, bool, bool, bool, bool) {
  not_supported_yet();
}
TKVTStream* TKVTLocalCursor::InternalCreateBlobStream(bool, std::int32_t, TKVTBLOBOpenMode) {
  not_supported_yet();
}
void TKVTLocalCursor::InternalCloseBLOB(std::int32_t) { not_supported_yet(); }

}  // namespace kvt
