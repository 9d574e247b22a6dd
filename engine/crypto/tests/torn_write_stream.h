#pragma once
// Test double of a host stream whose write fails: a memory stream that
// counts its writes and tears the FailAt-th one (counted from 1; 0 tears
// none): that write stores only the first half of its bytes and reports
// the half, as a full disk or a dying medium does. Every other write
// behaves normally.
//
// Ownership: a plain memory stream. Thread safety: one thread at a time.
#include <cstdint>

#include "engine/foundation/KVTStream.h"

namespace kvt::test {

class TornWriteStream final : public TKVTMemoryStream {
 public:
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    ++writes;
    if (writes == fail_at) return TKVTMemoryStream::Write(Buffer, Count / 2);
    return TKVTMemoryStream::Write(Buffer, Count);
  }

  std::int64_t writes = 0;   // writes made so far
  std::int64_t fail_at = 0;  // the write to tear (0: none)
};

}  // namespace kvt::test
