#include "engine/components/framework/row_reader.h"

#include "engine/components/framework/dataset.h"

namespace kvt::dbf {

std::int32_t RowReader::Read(const std::optional<Bookmark>& After, std::int32_t Count,
                             const Visitor& Visit) {
  DataSet& ds = FDataSet;
  if (Count <= 0 || ds.State() != DataSetState::Browse) return 0;
  EngineBuffer scratch = ds.AllocRecordBuffer();
  ds.BeginScratchRead();
  std::int32_t read = 0;
  // Puts the dataset back whatever happens below: the scratch buffer goes,
  // the cursor returns to where it stood, and the next navigation places
  // it on the visible record again.
  struct Restore {
    DataSet& ds;
    EngineBuffer& scratch;
    ~Restore() {
      ds.EndScratchRead();
      ds.CursorPosChanged();
      ds.FreeRecordBuffer(scratch);
    }
  } restore{ds, scratch};
  if (After)
    ds.InternalGotoBookmark(*After);
  else
    ds.InternalFirst();
  while (read < Count && ds.GetRecord(scratch.get(), GetMode::Next, false) == GetResult::OK) {
    Bookmark row;
    ds.GetBookmarkData(scratch.get(), row);
    ++read;
    ++FRecordsRead;
    const DataSetState old = ds.SetTempState(DataSetState::Filter, scratch.get());
    try {
      Visit(row);
    } catch (...) {
      ds.RestoreState(old);
      throw;
    }
    ds.RestoreState(old);
  }
  return read;
}

}  // namespace kvt::dbf
