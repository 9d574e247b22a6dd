#include "engine/sql/backward_runs.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kvt::sql {

BackwardRuns::BackwardRuns(std::byte*& Current, std::int32_t RecordSize, std::vector<Span> Kept,
                           Keys& Key, TKVTRecordVisitor& Next)
    : current_(Current),
      record_size_(RecordSize > 0 ? static_cast<std::size_t>(RecordSize) : 0),
      kept_(std::move(Kept)),
      key_(Key),
      next_(Next) {
  // Overlapping or touching spans are copied as one.
  std::sort(kept_.begin(), kept_.end(),
            [](const Span& a, const Span& b) { return a.Offset < b.Offset; });
  std::size_t n = 0;
  for (const Span& s : kept_) {
    if (n > 0 && s.Offset <= kept_[n - 1].Offset + kept_[n - 1].Size) {
      kept_[n - 1].Size = std::max(kept_[n - 1].Size, s.Offset + s.Size - kept_[n - 1].Offset);
    } else {
      kept_[n++] = s;
    }
  }
  kept_.resize(n);
}

bool BackwardRuns::Visit(const TKVTRecordID& RecordID) {
  if (stopped_) return false;
  try {
    const std::byte* record = current_;
    // A row with another key completes the run before it.
    if (count_ > 0 && !key_.SameAsRun(record)) {
      if (!GiveRun()) return false;
      count_ = 0;
    }
    if (rows_.size() == count_) {
      // Zeroed: the bytes outside the spans are never read, only kept
      // defined.
      rows_.push_back(std::make_unique<std::byte[]>(record_size_));
      ids_.emplace_back();
    }
    std::byte* row = rows_[count_].get();
    // Only the spans: the walk leaves the other slots unread (and, in the
    // address-sanitized build, poisoned).
    for (const Span& s : kept_)
      std::memcpy(row + s.Offset, record + s.Offset, static_cast<std::size_t>(s.Size));
    ids_[count_] = RecordID;
    if (count_ == 0) key_.Take(row);
    ++count_;
    return true;
  } catch (...) {
    error_ = std::current_exception();
    stopped_ = true;
    return false;
  }
}

bool BackwardRuns::Finish() {
  if (stopped_) return false;
  if (count_ > 0 && !GiveRun()) return false;
  count_ = 0;
  return true;
}

bool BackwardRuns::GiveRun() {
  std::byte* const walk_record = current_;
  for (std::size_t i = count_; i-- > 0;) {
    current_ = rows_[i].get();
    if (!next_.Visit(ids_[i])) {
      stopped_ = true;
      break;
    }
  }
  current_ = walk_record;
  return !stopped_;
}

}  // namespace kvt::sql
