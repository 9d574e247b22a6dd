#pragma once
// table_data_internal: helpers the table data's sources share (navigation,
// search, BLOB values, streams): the session id of a cursor, pooled work
// buffers with the clearing of their unread slots, a scoped save of a
// cursor's current buffer and position, a BLOB
// field's descriptor, a chunked copy between streams, the cancelling of
// a failed change and the scope of the pooled foreign-key cursors.
//
// Ownership: a work_buffer borrows its pool (the table's record-buffer
// cache), which outlives it; saved_cursor_state borrows its cursor.
// Thread safety: one thread at a time, as the cursor they serve.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTCursor.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/unread_slots.h"
#include "engine/tables/foreign_key_cursor_scope.h"
#include "engine/tables/record_caches.h"

namespace kvt::table_data_internal {

inline std::int32_t session_of(const TKVTCursor& Cursor) {
  return Cursor.FSession != nullptr ? Cursor.FSession->FSessionID : -1;
}

// A zeroed work buffer of at least Size bytes from the table's record-buffer
// pool (a private block while no cursor has the table open), given back when
// it goes.
class work_buffer {
 public:
  work_buffer(TKVTRecordBufferCache* Pool, std::int32_t Size) : pool_(Pool) {
    if (pool_ != nullptr) {
      data_ = pool_->GetBuffer(Size);
    } else {
      own_.assign(static_cast<std::size_t>(Size), std::byte{0});
      data_ = own_.data();
    }
  }
  ~work_buffer() {
    if (pool_ != nullptr) pool_->FreeBuffer(data_);
  }
  work_buffer(const work_buffer&) = delete;
  work_buffer& operator=(const work_buffer&) = delete;
  std::byte* get() const noexcept { return data_; }

 private:
  TKVTRecordBufferCache* pool_;
  std::vector<std::byte> own_;
  std::byte* data_ = nullptr;
};

// Clears the unread marks of a work buffer before it goes back to its pool.
class unread_slots_cleanup {
 public:
  unread_slots_cleanup(const TKVTFieldDefs& Defs, std::byte* Buffer, bool Active) noexcept
      : defs_(Defs), buffer_(Active ? Buffer : nullptr) {}
  ~unread_slots_cleanup() {
    if (buffer_ != nullptr) clear_unread_slots(defs_, buffer_);
  }
  unread_slots_cleanup(const unread_slots_cleanup&) = delete;
  unread_slots_cleanup& operator=(const unread_slots_cleanup&) = delete;

 private:
  const TKVTFieldDefs& defs_;
  std::byte* buffer_;
};

// The cursor's current buffer and position, put back when it goes.
class saved_cursor_state {
 public:
  explicit saved_cursor_state(TKVTCursor& Cursor)
      : cursor_(Cursor),
        buffer_(Cursor.FCurrentRecordBuffer),
        id_(Cursor.CurrentRecordID),
        first_(Cursor.FirstPosition),
        last_(Cursor.LastPosition) {}
  ~saved_cursor_state() {
    cursor_.FCurrentRecordBuffer = buffer_;
    cursor_.CurrentRecordID = id_;
    cursor_.FirstPosition = first_;
    cursor_.LastPosition = last_;
  }
  saved_cursor_state(const saved_cursor_state&) = delete;
  saved_cursor_state& operator=(const saved_cursor_state&) = delete;

 private:
  TKVTCursor& cursor_;
  std::byte* buffer_;
  TKVTRecordID id_;
  bool first_, last_;
};

// The descriptor a stream over the BLOB field starts with.
inline TKVTBLOBDescriptor field_descriptor(const TKVTFieldDef& F) {
  TKVTBLOBDescriptor d;
  d.BlockSize = F.FBLOBBlockSize;
  d.CompressionAlgorithm = F.FBLOBCompressionAlgorithm;
  d.CompressionMode = F.FBLOBCompressionMode;
  d.StartPosition = 0;
  return d;
}

// Copies Count bytes from Source's position to Target's in chunks of at
// most 64 KiB; Code with the read or write message for a short transfer.
inline void copy_stream_bytes(TKVTStream& Source, TKVTStream& Target, std::int64_t Count,
                              std::int32_t Code) {
  constexpr std::int64_t kChunk = 64 * 1024;
  std::vector<std::byte> chunk(static_cast<std::size_t>(std::min(kChunk, Count)));
  for (std::int64_t done = 0; done < Count;) {
    const std::int64_t n = std::min(kChunk, Count - done);
    LoadDataFromStream(chunk.data(), n, Source, Code);
    SaveDataToStream(chunk.data(), n, Target, Code);
    done += n;
  }
}

// Runs Work on Table; when it throws, Table's pending changes are cancelled
// and the exception goes on. A failure of the cancel itself is dropped: the
// first error is the one the caller sees.
template <typename Table, typename Work>
void cancel_changes_on_failure(Table& T, Work&& W) {
  try {
    W();
  } catch (...) {
    try {
      T.CancelChanges();
    } catch (...) {
    }
    throw;
  }
}

// The rows of one bulk delete or update share the auxiliary cursors of
// their foreign-key checks and actions (foreign_key_cursor_scope.h).
using kvt::foreign_key_cursor_scope;

}  // namespace kvt::table_data_internal
