#pragma once
// KVTLocalBLOBStream: TKVTLocalBLOBStream, the stream over one BLOB field of
// a cursor's current record that the table data hands out. The value is a
// compressed BLOB stream over a host stream (a temporary stream) holding the
// value's compressed bytes; reads, seeks, writes and size changes go to the
// compressed stream, which decompresses and compresses on demand. A stream
// opened for reading refuses writes and size changes. Seek and SetSize take
// 64-bit arguments only; a 32-bit caller's argument widens with its sign.
//
// The modified flag (TKVTStream::Modified) is set by whoever writes through
// the stream, not by the stream itself; the table data stores only a
// stream whose flag is set into the record buffer when the field is closed.
//
// Ownership: owns the compressed stream and the host stream beneath it (the
// compressed stream is freed first: its destructor still flushes into the
// host). Borrows the cursor and the dataset-side stream (FUserBLOBStream).
// Thread safety: one thread at a time, the cursor's.
#include <cstdint>
#include <memory>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTCursor.h"

namespace kvt {

inline constexpr std::int32_t kErrBLOBStreamReadOnlyWrite = 10115;
inline constexpr std::int32_t kErrBLOBStreamReadOnlySetSize = 10116;

class TKVTLocalBLOBStream : public TKVTStream {
public:
  // Takes Host (the compressed bytes) and Value (the compressed stream over
  // Host); both must be non-null. Position 0.
  TKVTLocalBLOBStream(std::unique_ptr<TKVTStream> Host,
                      std::unique_ptr<TKVTCompressedBLOBStream> Value,
                      TKVTCursor *Cursor, TKVTBLOBOpenMode OpenMode,
                      std::int32_t FieldNo);
  ~TKVTLocalBLOBStream() override;

  std::int64_t Read(void *Buffer, std::int64_t Count) override;
  // 10115 "Cannot write to read only stream" in bomRead.
  std::int64_t Write(const void *Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  // 10116 "Cannot write to read only stream" in bomRead.
  void SetSize(std::int64_t NewSize) override;
  std::int64_t GetSize() override;

  TKVTBLOBOpenMode OpenMode() const noexcept { return FOpenMode; }
  std::int32_t FieldNo() const noexcept { return FFieldNo; }
  TKVTCursor *Cursor() const noexcept { return FCursor; }
  // The compressed stream that holds the value.
  TKVTCompressedBLOBStream &TemporaryStream() const noexcept {
    return *FTemporaryStream;
  }

  // The dataset-side stream wrapping this one, or null; set and cleared by
  // that stream.
  TKVTStream *FUserBLOBStream = nullptr;

private:
  std::unique_ptr<TKVTStream> FHost;
  std::unique_ptr<TKVTCompressedBLOBStream> FTemporaryStream;
  TKVTCursor *FCursor;
  TKVTBLOBOpenMode FOpenMode;
  std::int32_t FFieldNo;
};

} // namespace kvt
