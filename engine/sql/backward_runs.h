#pragma once
// BackwardRuns: the visitor of a walk through an index from its last row
// backwards (TKVTDataSet::ScanRecords with Backward) that hands each run of
// rows with equal keys on to the next visitor in the index's own order, as
// a stable sort by the key descending gives them: the rows of a run are
// kept as they come (the bytes of the NULL bitmap and of the slots the
// next visitor and the key read), and the run goes on once a row with
// another key, or the walk's end (Finish), shows that it is complete.
// While the next visitor sees a kept row, that row is the record the
// walk's visitor reads (Current); the walk's own record is put back after.
// The next visitor answering false ends the walk: the rows of the run
// after that one are not given.
// Ownership: owns the kept rows; borrows Current (the cursor's current
// record pointer), the key test and the next visitor for its lifetime.
// Thread safety: the walk's thread.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "engine/schema/table_managers.h"

namespace kvt::sql {

class BackwardRuns final : public TKVTRecordVisitor {
 public:
  // Bytes of a record a kept row holds: Size bytes at Offset.
  struct Span {
    std::int32_t Offset = 0;
    std::int32_t Size = 0;
  };
  // The run's key: whether Record's key equals it, and taking it from a
  // kept row (which stays as it is until the next Take).
  class Keys {
   public:
    virtual ~Keys() = default;
    virtual bool SameAsRun(const std::byte* Record) = 0;
    virtual void Take(const std::byte* Record) = 0;
  };

  // RecordSize: the bytes of a record; Kept: the spans a kept row holds,
  // in any order, overlapping or not. REQUIRES: every span lies inside
  // RecordSize bytes.
  BackwardRuns(std::byte*& Current, std::int32_t RecordSize, std::vector<Span> Kept, Keys& Key,
               TKVTRecordVisitor& Next);

  // Keeps the row Current points at; gives the run before it on first
  // when its key differs. False once the next visitor ended the walk or a
  // key read raised (kept for Error).
  bool Visit(const TKVTRecordID& RecordID) override;
  // Gives the last run, after a walk that ended by itself; false when the
  // next visitor ended it.
  bool Finish();
  // What a key read raised, or null.
  std::exception_ptr Error() const noexcept { return error_; }

 private:
  // Gives the kept run on, in index order (its last kept row first).
  bool GiveRun();

  std::byte*& current_;
  const std::size_t record_size_;
  std::vector<Span> kept_;  // by offset, apart
  Keys& key_;
  TKVTRecordVisitor& next_;
  // The run's rows, in the order read (rows_[0] the run's last in the
  // index), and their ids; rows_ keeps its buffers across runs.
  std::vector<std::unique_ptr<std::byte[]>> rows_;
  std::vector<TKVTRecordID> ids_;
  std::size_t count_ = 0;
  bool stopped_ = false;
  std::exception_ptr error_;
};

}  // namespace kvt::sql
