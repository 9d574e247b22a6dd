#pragma once
// RowReader: reads records of an open dataset without moving it, for views
// that show many rows of a dataset with one visible record (grids, charts,
// exports). Each call reads up to a given number of records that follow a
// bookmark (or from the first record), each into a scratch record buffer
// under the temporary Filter state, so the dataset's fields (display texts
// with their OnGetText handlers, typed values) read that record while the
// visitor runs. Calculated fields and filters apply as for any fetch.
// Afterwards the dataset's state, its visible record and the cursor's
// position are as they were (the engine's dataset saves and restores its
// cursor's position around the reads).
//
// Ownership: borrows the dataset, which must outlive the reader.
// Thread safety: the dataset's thread; not reentrant for one dataset.
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/components/framework/bookmark.h"

namespace kvt::dbf {

class DataSet;

class RowReader {
 public:
  // Called once per record read with its bookmark; the dataset's fields
  // read that record during the call.
  using Visitor = std::function<void(const Bookmark& Row)>;

  explicit RowReader(DataSet& ADataSet) : FDataSet(ADataSet) {}
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Reads up to Count records after After (from the first record when
  // After is empty) and returns how many were read. Reads nothing on a
  // closed dataset or one that is not browsing (an edit or insert keeps
  // its cursor). A visitor's exception ends the read and is passed on
  // after the dataset has been put back.
  std::int32_t Read(const std::optional<Bookmark>& After, std::int32_t Count,
                    const Visitor& Visit);

  // Records read by this reader since it was made (for callers that must
  // show how much a view has fetched).
  std::int64_t RecordsRead() const noexcept { return FRecordsRead; }

 private:
  DataSet& FDataSet;
  std::int64_t FRecordsRead = 0;
};

}  // namespace kvt::dbf
