#pragma once
// record_copier: CopyDataSetRecords, which moves every record of one dataset
// into another (table import, export, restructure, repair and
// INSERT ... SELECT). Fields are mapped once per copy, by name, by position
// or through a column list; autoincrement values of the copied rows are
// kept when the copy restores a table; progress goes through the OnProgress
// event of the source or the destination table. Every failure of a record
// is written into the log and the copy goes on; the log is empty when every
// record was copied.
//
// Inserts into a disk table are grouped into engine transactions of
// kCopierBatchRows records when the destination's session has none open
// (each post then is not a write group of its own); a record the table
// refuses is still logged and the copy goes on. Inside a transaction of the
// caller the copier opens none of its own.
//
// Ownership: borrows both datasets and the column list for the call.
// Thread safety: the calling dataset's thread; no lock of its own.
#include <cstdint>
#include <string>

#include "engine/components/KVTDatabase.h"

namespace kvt {

namespace dbf {
class DataSet;
}
class TKVTWideStringList;

// Records per engine transaction of a copy into a disk table.
inline constexpr std::int64_t kCopierBatchRows = 1000;

struct TKVTCopyOptions {
  // The progress event of the source (else of the destination) is called.
  bool ProgressOnSource = false;
  TKVTTableOperation Operation = TKVTTableOperation::tbopCopy;
  // Fields by name; else by position, or by FieldNames when given.
  bool ByName = true;
  // The i-th name is the destination column of the i-th source field;
  // source fields beyond the list are not copied. Borrowed, may be null.
  const TKVTWideStringList* FieldNames = nullptr;
  // A field that cannot take its value cancels the whole record (the SQL
  // path: no row with a silently missing value). Otherwise the field keeps
  // its default and the record is posted.
  bool CancelRecordOnFieldError = false;
};

// Copies the records of Source into Dest from Source's first record. Log
// receives the failures ("Operation aborted" alone when the first progress
// report asks to abort). Source returns to its position afterwards. With a
// record count of 0 or less taken at the start, only 0 and 100 are
// reported; progress never exceeds 100. Errors of Dest.Insert, of the
// field map and of the progress handler pass to the caller (after the end
// steps have run).
void CopyDataSetRecords(dbf::DataSet& Source, dbf::DataSet& Dest, const TKVTCopyOptions& Options,
                        std::u16string& Log);

}  // namespace kvt
