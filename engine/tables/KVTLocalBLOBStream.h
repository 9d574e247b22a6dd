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
// The cursor that opened the stream keeps it in its FBLOBStreams (owned)
// until the field is closed or the streams are cleared (KVTLocalCursor.cpp,
// "BLOB streams"). A dataset-side stream that wraps it links itself through
// FUserBLOBStream; its destructor must clear that link, then close the
// field through the cursor (InternalCloseBLOB with the visible number),
// catching what the close raises. When the cursor releases a stream that is
// still linked, it deletes the dataset-side stream (which must therefore
// come from new, and its holder must not free it afterwards).
//
// The value reaches the record buffer only through the table data's
// WriteBLOBFieldToRecordBuffer, which flushes the compressed stream first
// and raises its failure; whatever is still pending when this stream is
// destroyed belongs to a value nobody keeps, and is dropped unstored.
//
// Ownership: owns the compressed stream and the host stream beneath it (the
// compressed stream is freed first, while the host it borrows is alive).
// Borrows the cursor and the dataset-side stream (FUserBLOBStream).
// Thread safety: one thread at a time, the cursor's.
#include <cstdint>
#include <memory>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/foundation/KVTStream.h"
#include "engine/schema/KVTCursor.h"

namespace kvt {

inline constexpr std::int32_t kErrBLOBStreamReadOnlyWrite = 10115;
inline constexpr std::int32_t kErrBLOBStreamReadOnlySetSize = 10116;

// The cursor's BLOB stream operations (TKVTLocalCursor).
// "Invalid field number - FieldNo = %d, FieldCount = %d": opening, closing.
inline constexpr std::int32_t kErrCursorBLOBOpenFieldNo = 10110;
inline constexpr std::int32_t kErrCursorBLOBCloseFieldNo = 10118;
// "Nil pointer occured": the cursor is not open (it has no stream list).
inline constexpr std::int32_t kErrCursorBLOBOpenNotOpen = 10113;
inline constexpr std::int32_t kErrCursorBLOBCloseNotOpen = 10119;
// "Nil pointer occured": an empty entry in the stream list (opening,
// closing, clearing).
inline constexpr std::int32_t kErrCursorBLOBOpenEmptyEntry = 10114;
inline constexpr std::int32_t kErrCursorBLOBCloseEmptyEntry = 10120;
inline constexpr std::int32_t kErrCursorBLOBClearEmptyEntry = 10121;
// "BLOB field already opened. FieldNo = %d, FieldName = %s": a second
// writable stream on one table field (the same code as a read-only write).
inline constexpr std::int32_t kErrCursorBLOBAlreadyOpened = 10115;
// "Nil pointer occured": the table data handed out no table BLOB stream.
inline constexpr std::int32_t kErrCursorBLOBNoTableStream = 20380;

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
