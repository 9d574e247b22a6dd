#pragma once
// KVTStream: the engine's byte streams and the checked field helpers that
// every stored engine format reads and writes through.
//
//   TKVTStream        abstract stream: size, position, read, write, seek,
//                     plus a lock for callers that share it between
//                     threads, a block size, a progress event with abort and
//                     block-wise copying to and from other streams and files.
//   TKVTMemoryStream  a growing buffer of the engine memory manager.
//   TKVTFileStream    a POSIX file opened by name with an open/share mode.
//   Field helpers     SaveDataToStream / LoadDataFromStream (exactly Count
//                     bytes, else the caller's error code), wide strings,
//                     Booleans, checked position changes, and little-endian
//                     integers. Each call site passes the code that names
//                     its field, so a short read or write says which field
//                     failed.
//
// Ownership: a memory stream owns its engine buffer; a file stream owns its
// descriptor (closed in the destructor). Copy operations take the other
// stream by reference and only borrow it for the call.
// Thread safety: one thread at a time. Streams never lock themselves;
// callers that share one stream bracket their use with Lock/Unlock.
// Sources: KVTStream.cpp (base, memory stream, helpers), KVTStream_file.cpp
// (file stream).
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/le_bytes.h"

namespace kvt {

// Native error codes raised by TKVTStream and the file stream.
inline constexpr std::int32_t kErrSaveToStreamBlockSize = 10418;
inline constexpr std::int32_t kErrLoadFromStreamBlockSize = 10419;
inline constexpr std::int32_t kErrSaveToStreamRead = 10146;
inline constexpr std::int32_t kErrSaveToStreamWrite = 10147;
inline constexpr std::int32_t kErrLoadFromStreamRead = 10148;
inline constexpr std::int32_t kErrLoadFromStreamWrite = 10149;
inline constexpr std::int32_t kErrCannotCreateFile = 10104;
inline constexpr std::int32_t kErrCannotOpenFile = 10105;

class TKVTStream;

// Origin of a seek.
enum TSeekOrigin : std::uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Progress of a block-wise copy: Sender, PercentDone (0 to 100) and Abort,
// which the handler sets to stop the copy after the current block.
using TKVTProgressEvent = std::function<void(TKVTStream& Sender, double PercentDone, bool& Abort)>;

// The block size of new streams and of block-wise copies.
inline constexpr std::int32_t kDefaultStreamBlockSize = 102400;

class TKVTStream {
 public:
  TKVTStream();
  TKVTStream(const TKVTStream&) = delete;
  TKVTStream& operator=(const TKVTStream&) = delete;
  virtual ~TKVTStream();

  // --- the byte-stream contract -------------------------------------------
  // Reads up to Count bytes at the position into Buffer and advances the
  // position by the number read, which it returns (0 at or past the end,
  // for Count <= 0 and on a failure of the medium).
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  // Writes Count bytes at the position, extending the stream as needed, and
  // advances the position; returns the number written (fewer on failure).
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  // Moves the position relative to Origin and returns the new position.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  // Sets the stream's size; a position past the new end moves to the end.
  virtual void SetSize(std::int64_t NewSize) = 0;
  // The stream's size (default: seeks to the end and back).
  virtual std::int64_t GetSize();

  std::int64_t Size() { return GetSize(); }
  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t Position) { Seek(Position, soBeginning); }

  // --- lock ----------------------------------------------------------------
  // Takes (releases) the stream's exclusive lock, re-entrant for the thread
  // that holds it.
  virtual void Lock();
  virtual void Unlock();

  // --- properties ----------------------------------------------------------
  std::int32_t BlockSize() const noexcept { return FBlockSize; }
  void SetBlockSize(std::int32_t Value) noexcept { FBlockSize = Value; }
  bool Modified() const noexcept { return FModified; }
  void SetModified(bool Value) noexcept { FModified = Value; }
  const TKVTProgressEvent& OnProgress() const noexcept { return FOnProgress; }
  void SetOnProgress(TKVTProgressEvent Handler) { FOnProgress = std::move(Handler); }

  // --- block-wise copies ---------------------------------------------------
  // Copies this whole stream into Stream at Stream's current position, in
  // pieces of BlockSize bytes, reporting progress. Both positions are
  // restored afterwards, also on failure. Throws EKVTException 10418 when
  // BlockSize is 0 (or negative), 10146 on a short read, 10147 on a short
  // write (Stream keeps what was written).
  void SaveToStream(TKVTStream& Stream);
  // LoadFromStreamWithPosition(Stream, 0, Stream's size).
  void LoadFromStream(TKVTStream& Stream);
  // Replaces this stream's content by the StreamSize bytes of Stream that
  // start at FromPosition. Both positions are restored afterwards (this
  // stream's may then lie past its new end). Throws 10419 when BlockSize is
  // 0 (or negative), 10148 on a short read (Stream ends earlier), 10149 on
  // a short write.
  void LoadFromStreamWithPosition(TKVTStream& Stream, std::int64_t FromPosition,
                                  std::int64_t StreamSize);
  // Loads the whole file (opened for reading, others denied writing).
  // Throws 10105 when it cannot be opened, else as LoadFromStream.
  void LoadFromFile(const std::filesystem::path& FileName);
  // Creates (truncates) the file and saves this stream into it. Throws
  // 10104 when it cannot be created, else as SaveToStream.
  void SaveToFile(const std::filesystem::path& FileName);
  // Size 0, position 0.
  void Reset();

 protected:
  // Calls OnProgress, when set, with this stream, PercentDone and FAbort.
  void DoProgress(double PercentDone);

 private:
  TKVTCriticalSection FThreadSync;
  std::int32_t FBlockSize = kDefaultStreamBlockSize;
  TKVTProgressEvent FOnProgress;
  bool FModified = false;
  bool FAbort = false;
};

// ---------------------------------------------------------------------------
// TKVTMemoryStream: a stream over one block of the engine memory manager.
// The block grows in steps that rise with its size (GetAllocationStep), is
// rounded to multiples of 4, shrinks only when the surplus reaches a full
// step, and is zero-filled before release when EngineWipeEnabled is on.
// Bytes between the old end and a write past it read as zero.
// ---------------------------------------------------------------------------
class TKVTMemoryStream : public TKVTStream {
 public:
  // An empty stream.
  TKVTMemoryStream();
  // Adopts Buffer (a block of EngineMemoryManager(), may be empty): the
  // stream's size is BufferSize, or the block's size when BufferSize is
  // negative. Throws ERangeError when BufferSize exceeds the block.
  explicit TKVTMemoryStream(EngineBuffer Buffer, std::int64_t BufferSize = -1);
  ~TKVTMemoryStream() override;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // Returns 0 (writes nothing) when Count <= 0 or the position is negative.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // The position is stored without clamping: past the end a read returns
  // 0 bytes and a write first extends the stream. Throws ERangeError for an
  // unknown origin or when the new position overflows.
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t NewSize) override { InternalSetSize(NewSize); }
  std::int64_t GetSize() override { return FSize; }

  // Adopts another block (position 0, size and buffer size aBufferSize or,
  // when negative, the block's size) and hands the block held before back
  // to the caller, neither wiped nor released.
  [[nodiscard]] EngineBuffer SetBuffer(EngineBuffer aBuffer, std::int64_t aBufferSize = -1);
  // Announces the size the stream will reach: when NewSize exceeds both the
  // size and the buffer size, the next growth takes NewSize bytes at once
  // and later growths keep that step.
  void SetApproximateSize(std::int64_t NewSize);

  // The data (nullptr while nothing is allocated); valid until the next
  // size change.
  std::byte* Buffer() noexcept { return FBuffer.get(); }
  const std::byte* Buffer() const noexcept { return FBuffer.get(); }
  std::int64_t StreamSize() const noexcept { return FSize; }
  std::int64_t BufferSize() const noexcept { return FBufferSize; }
  std::int32_t FastReallocCount() const noexcept { return FFastReallocCount; }
  std::int64_t ReallocDelta() const noexcept { return FReallocDelta; }

 protected:
  // Every size change goes through here (rules in KVTStream.cpp).
  void InternalSetSize(std::int64_t NewSize);
  std::int64_t InternalSetPosition(std::int64_t Position) noexcept {
    FPosition = Position;
    return FPosition;
  }
  std::int64_t GetDefaultReallocDelta() const noexcept;

 private:
  EngineBuffer FBuffer;
  std::int64_t FPosition = 0;
  std::int64_t FSize = 0;
  std::int64_t FBufferSize = 0;
  std::int32_t FFastReallocCount = 0;
  std::int64_t FReallocDelta = 0;
  bool FDeltaSet = false;
};

// ---------------------------------------------------------------------------
// TKVTFileStream: a file opened with a mode word. The create mode makes or
// truncates the file for reading and writing; other modes open an existing
// file with the access in the low two bits and the sharing in bits 0xF0.
// Sharing is kept between the opens of this process and of others through
// open-file-description locks on marker bytes far beyond any real file
// size: an open that conflicts with another open's sharing fails like a
// missing file.
// ---------------------------------------------------------------------------
namespace file_mode {
inline constexpr std::uint16_t kCreate = 0xFF00;
inline constexpr std::uint16_t kOpenRead = 0x0000;
inline constexpr std::uint16_t kOpenWrite = 0x0001;
inline constexpr std::uint16_t kOpenReadWrite = 0x0002;
inline constexpr std::uint16_t kShareCompat = 0x0000;
inline constexpr std::uint16_t kShareExclusive = 0x0010;
inline constexpr std::uint16_t kShareDenyWrite = 0x0020;
inline constexpr std::uint16_t kShareDenyRead = 0x0030;
inline constexpr std::uint16_t kShareDenyNone = 0x0040;
}  // namespace file_mode

class TKVTFileStream : public TKVTStream {
 public:
  // Creates (Mode == file_mode::kCreate) or opens FileName. Throws
  // EKVTException 10104 (create) or 10105 (open, with the mode) on failure,
  // leaving nothing open.
  TKVTFileStream(const std::filesystem::path& FileName, std::uint16_t Mode);
  ~TKVTFileStream() override;

  // Transfers loop over partial transfers and EINTR; a system failure
  // returns the bytes moved before it (0 when none).
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // Throws ERangeError for an unknown origin or a negative or overflowing
  // result.
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  // Throws EOSError when the system cannot set the size.
  void SetSize(std::int64_t NewSize) override;
  std::int64_t GetSize() override;

  // Overwrites the whole file with zero bytes (pieces of 4,096 bytes); the
  // position ends at the size. Throws EOSError when a write fails.
  void ZeroFill();

  int Handle() const noexcept { return FHandle; }
  const std::filesystem::path& FileName() const noexcept { return FFileName; }
  std::uint16_t Mode() const noexcept { return FMode; }

 private:
  int FHandle = -1;
  std::filesystem::path FFileName;
  std::uint16_t FMode = 0;
  std::int64_t FPosition = 0;
  int lock_fd_ = -1;  // holds this open's sharing locks (KVTStream_file.cpp)
};

// ---------------------------------------------------------------------------
// Field helpers. ErrorCode is the engine error code the caller assigns to
// the field; a failure raises EKVTException with that code and the read- or
// write-error text (position before the transfer, stream size, Count and
// bytes transferred).
// ---------------------------------------------------------------------------

// Writes exactly Count bytes at the position.
void SaveDataToStream(const void* Buffer, std::int64_t Count, TKVTStream& Stream,
                      std::int32_t ErrorCode);
// Reads exactly Count bytes; fewer (or a negative Count) raises ErrorCode.
void LoadDataFromStream(void* Buffer, std::int64_t Count, TKVTStream& Stream,
                        std::int32_t ErrorCode);
// The byte length L = 2 x code units as a 4-byte little-endian integer,
// then the UTF-16LE text. Throws ErrorCode also for a text of 2^30 or more
// code units, whose length does not fit.
void SaveWideStringToStream(std::u16string_view Text, TKVTStream& Stream, std::int32_t ErrorCode);
// Reads what SaveWideStringToStream writes. A negative L, or an L beyond
// the bytes left in the stream, raises ErrorCode before anything is
// allocated; an odd L is read whole and its last byte dropped.
void LoadWideStringFromStream(std::u16string& Text, TKVTStream& Stream, std::int32_t ErrorCode);
// One byte: 255 for true, 0 for false; any non-zero byte reads as true.
void SaveBooleanToStream(bool Value, TKVTStream& Stream, std::int32_t ErrorCode);
void LoadBooleanFromStream(bool& Value, TKVTStream& Stream, std::int32_t ErrorCode);
// Sets the position and reads it back; a different position raises
// ErrorCode ("Cannot set stream position ...").
void SetStreamPosition(TKVTStream& Stream, std::int32_t ErrorCode, std::int64_t Position);

// Bytes between the position and the end (0 when the position is past it).
std::int64_t stream_remaining(TKVTStream& Stream);
// Raises ErrorCode with the read-error text unless 0 <= Count <= the bytes
// left: the check every reader makes on a length or count it has read
// before it allocates or indexes anything by it.
void require_stream_bytes(TKVTStream& Stream, std::int64_t Count, std::int32_t ErrorCode);

// Raises ErrorCode with the read-error text for Stream (its position and
// size, Count, Done): for a field whose bytes arrived but whose value is
// impossible (a length that runs past its block, a negative count).
[[noreturn]] void raise_stream_read_error(TKVTStream& Stream, std::int32_t ErrorCode,
                                          std::int64_t Count, std::int64_t Done);

// Little-endian integers (and enumerations) through the helpers above.
template <typename T>
requires(std::is_integral_v<T> ||
         std::is_enum_v<T>) void save_le_to_stream(T Value, TKVTStream& Stream,
                                                   std::int32_t ErrorCode) {
  unsigned char bytes[sizeof(T)];
  le_put(bytes, Value);
  SaveDataToStream(bytes, sizeof(T), Stream, ErrorCode);
}
template <typename T>
requires(std::is_integral_v<T> || std::is_enum_v<T>) T
    load_le_from_stream(TKVTStream& Stream, std::int32_t ErrorCode) {
  unsigned char bytes[sizeof(T)];
  LoadDataFromStream(bytes, sizeof(T), Stream, ErrorCode);
  return le_get<T>(bytes);
}

// Whether a file exists (links followed). FileExistsEx tests WideName when
// it is not empty, else AnsiName; false when both are empty.
bool FileExistsAnsi(const char* FileName);
bool FileExistsWide(const char16_t* FileName);
bool FileExistsEx(std::string_view AnsiName, std::u16string_view WideName);

}  // namespace kvt
