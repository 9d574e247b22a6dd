#include "engine/foundation/KVTStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "platform/core/utf.h"

namespace kvt {

// Stored engine formats are little-endian; texts and integers are copied as
// they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char16_t kTextCannotRead[] =
    u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr char16_t kTextCannotWrite[] =
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
constexpr char16_t kTextCannotSetPosition[] =
    u"Cannot set stream position to %d. Position = %d, Size = %d";
constexpr char16_t kTextBlockSizeZero[] = u"Stream block size = 0 is not allowed";

// The smallest buffer a memory stream takes when it starts without a step
// announced, and the step that takes an adopted 4-byte buffer to it.
constexpr std::int64_t kMinMemoryBuffer = 1024;
constexpr std::int64_t kTinyBuffer = 4;

[[noreturn]] void raise_read_error(std::int32_t code, std::int64_t position, std::int64_t size,
                                   std::int64_t count, std::int64_t done) {
  RaiseKVTError(code, kTextCannotRead, {position, size, count, done});
}

[[noreturn]] void raise_write_error(std::int32_t code, std::int64_t position, std::int64_t size,
                                    std::int64_t count, std::int64_t done) {
  RaiseKVTError(code, kTextCannotWrite, {position, size, count, done});
}

// Restores the positions of the two streams of a copy, on success and when
// an error leaves the copy loop. A failing seek while an error is already
// on its way must not replace that error.
class PositionRestorer {
 public:
  PositionRestorer(TKVTStream& a, TKVTStream& b)
      : a_(a), b_(b), pa_(a.Position()), pb_(b.Position()) {}
  PositionRestorer(const PositionRestorer&) = delete;
  PositionRestorer& operator=(const PositionRestorer&) = delete;
  ~PositionRestorer() {
    try {
      a_.SetPosition(pa_);
      b_.SetPosition(pb_);
    } catch (const Exception&) {
      // Only reachable on a broken medium; the copy's own error (if any)
      // is the one worth reporting.
    }
  }

 private:
  TKVTStream& a_;
  TKVTStream& b_;
  std::int64_t pa_;
  std::int64_t pb_;
};

}  // namespace

// ---------------------------------------------------------------------------
// TKVTStream
// ---------------------------------------------------------------------------

TKVTStream::TKVTStream() : FThreadSync(this, "TKVTStream", {}) {}

TKVTStream::~TKVTStream() = default;

std::int64_t TKVTStream::GetSize() {
  const std::int64_t position = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

// Lock wrapper: taken here, given back by the matching call elsewhere,
// which the thread-safety analysis cannot pair.
void TKVTStream::Lock() KVT_NO_THREAD_SAFETY_ANALYSIS { FThreadSync.WaitAndLockForWrite(); }

void TKVTStream::Unlock() KVT_NO_THREAD_SAFETY_ANALYSIS { FThreadSync.Unlock(); }

void TKVTStream::DoProgress(double PercentDone) {
  if (FOnProgress) FOnProgress(*this, PercentDone, FAbort);
}

void TKVTStream::SaveToStream(TKVTStream& Stream) {
  if (FBlockSize <= 0) RaiseKVTError(kErrSaveToStreamBlockSize, kTextBlockSizeZero);
  {
    PositionRestorer restore(*this, Stream);
    SetPosition(0);
    FAbort = false;
    DoProgress(0);
    const std::int64_t total = Size();
    EngineBuffer buffer = make_engine_buffer(std::clamp<std::int64_t>(total, 1, FBlockSize));
    std::int64_t done = 0;
    while (!FAbort && done < total) {
      const std::int64_t n = std::min<std::int64_t>(FBlockSize, total - done);
      const std::int64_t read_at = Position();
      const std::int64_t got = Read(buffer.get(), n);
      if (got != n) raise_read_error(kErrSaveToStreamRead, read_at, Size(), n, got);
      const std::int64_t write_at = Stream.Position();
      const std::int64_t put = Stream.Write(buffer.get(), n);
      if (put != n) raise_write_error(kErrSaveToStreamWrite, write_at, Stream.Size(), n, put);
      done += n;
      DoProgress(static_cast<double>(done) / static_cast<double>(total) * 100.0);
    }
  }
  if (!FAbort) DoProgress(100);
}

void TKVTStream::LoadFromStream(TKVTStream& Stream) {
  LoadFromStreamWithPosition(Stream, 0, Stream.Size());
}

void TKVTStream::LoadFromStreamWithPosition(TKVTStream& Stream, std::int64_t FromPosition,
                                            std::int64_t StreamSize) {
  if (FBlockSize <= 0) RaiseKVTError(kErrLoadFromStreamBlockSize, kTextBlockSizeZero);
  {
    PositionRestorer restore(*this, Stream);
    const std::int64_t end = checked_add(FromPosition, std::max<std::int64_t>(StreamSize, 0));
    Stream.SetPosition(FromPosition);
    SetSize(0);
    SetPosition(0);
    FAbort = false;
    DoProgress(0);
    EngineBuffer buffer =
        make_engine_buffer(std::clamp<std::int64_t>(end - FromPosition, 1, FBlockSize));
    while (!FAbort && Stream.Position() < end) {
      const std::int64_t read_at = Stream.Position();
      const std::int64_t n = std::min<std::int64_t>(FBlockSize, end - read_at);
      const std::int64_t got = Stream.Read(buffer.get(), n);
      if (got != n) raise_read_error(kErrLoadFromStreamRead, read_at, Stream.Size(), n, got);
      const std::int64_t write_at = Position();
      const std::int64_t put = Write(buffer.get(), n);
      if (put != n) raise_write_error(kErrLoadFromStreamWrite, write_at, Size(), n, put);
      // The share of the whole source stream, not of the copied window.
      const std::int64_t source_size = Stream.Size();
      if (source_size > 0) {
        DoProgress(static_cast<double>(Stream.Position()) / static_cast<double>(source_size) *
                   100.0);
      }
    }
  }
  if (!FAbort) DoProgress(100);
}

void TKVTStream::LoadFromFile(const std::filesystem::path& FileName) {
  TKVTFileStream file(FileName, file_mode::kOpenRead | file_mode::kShareDenyWrite);
  LoadFromStream(file);
}

void TKVTStream::SaveToFile(const std::filesystem::path& FileName) {
  TKVTFileStream file(FileName, file_mode::kCreate);
  SaveToStream(file);
}

void TKVTStream::Reset() {
  SetSize(0);
  SetPosition(0);
}

// ---------------------------------------------------------------------------
// TKVTMemoryStream
//
// Size rules (InternalSetSize, NewSize against the current size FSize):
//   NewSize == FSize   nothing.
//   NewSize <= 0       the buffer is released (zero-filled first when
//                      EngineWipeEnabled is on); all sizes 0.
//   no buffer yet      a buffer of the announced step (at least NewSize)
//                      when SetApproximateSize set one, else of
//                      max(NewSize, 1,024) bytes.
//   shrinking          the buffer is cut to NewSize only when the surplus
//                      reaches a full step D; otherwise it keeps its size.
//   growing past it    the buffer grows by max(D, missing bytes), rounded
//                      up to a multiple of 4.
//   growing within it  FastReallocCount + 1.
// D is the announced step, else 1,020 for a 4-byte buffer (so it becomes
// 1,024), else GetAllocationStep(buffer size). Bytes a growth adds to the
// stream read as zero. A position past the new size moves to the size.
// ---------------------------------------------------------------------------

TKVTMemoryStream::TKVTMemoryStream() = default;

TKVTMemoryStream::TKVTMemoryStream(EngineBuffer Buffer, std::int64_t BufferSize) {
  if (Buffer) {
    const std::int64_t block = engine_buffer_size(Buffer);
    const std::int64_t size = BufferSize < 0 ? block : BufferSize;
    if (size > block) raise_range_error();
    FBuffer = std::move(Buffer);
    FBufferSize = size;
    FSize = size;
  }
}

TKVTMemoryStream::~TKVTMemoryStream() = default;  // the buffer's deleter wipes

std::int64_t TKVTMemoryStream::GetDefaultReallocDelta() const noexcept {
  if (FBufferSize == kTinyBuffer) return kMinMemoryBuffer - kTinyBuffer;
  return GetAllocationStep(FBufferSize);
}

namespace {

// A new block of `size` bytes holding the first `keep` bytes of `old`; the
// old block is released through its owner (and so wiped when wiping is on).
EngineBuffer move_to_new_block(EngineBuffer& old, std::int64_t keep, std::int64_t size) {
  EngineBuffer fresh = make_engine_buffer(size);
  if (keep > 0) std::memcpy(fresh.get(), old.get(), static_cast<std::size_t>(keep));
  return fresh;
}

}  // namespace

void TKVTMemoryStream::InternalSetSize(std::int64_t NewSize) {
  if (NewSize == FSize) return;
  const std::int64_t old_size = FSize;
  if (NewSize <= 0) {
    FBuffer.reset();
    FBufferSize = 0;
    FSize = 0;
    FFastReallocCount = 0;
    if (!FDeltaSet) FReallocDelta = 0;
  } else if (!FBuffer) {
    std::int64_t size;
    if (FDeltaSet) {
      size = std::max(FReallocDelta, NewSize);
    } else {
      size = std::max(NewSize, kMinMemoryBuffer);
    }
    FBuffer = make_engine_buffer(size);
    FBufferSize = size;
    FSize = NewSize;
    FFastReallocCount = 0;
  } else {
    const std::int64_t step = FDeltaSet ? FReallocDelta : GetDefaultReallocDelta();
    if (NewSize < FSize) {
      if (FBufferSize - NewSize >= step) {
        FBuffer = move_to_new_block(FBuffer, NewSize, NewSize);
        FBufferSize = NewSize;
        FFastReallocCount = 0;
      }
    } else if (NewSize > FBufferSize) {
      FReallocDelta = std::max(step, NewSize - FBufferSize);
      const std::int64_t wanted = checked_add(FBufferSize, FReallocDelta);
      const std::int64_t rounded = checked_add(wanted, std::int64_t{3}) & ~std::int64_t{3};
      FReallocDelta += rounded - wanted;
      FBuffer = move_to_new_block(FBuffer, FSize, rounded);
      FBufferSize = rounded;
      FFastReallocCount = 0;
    } else {
      ++FFastReallocCount;
    }
    FSize = NewSize;
  }
  if (FSize > old_size) {
    std::memset(FBuffer.get() + old_size, 0, static_cast<std::size_t>(FSize - old_size));
  }
  if (FPosition > FSize) FPosition = FSize;
}

std::int64_t TKVTMemoryStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const std::int64_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FBuffer.get() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TKVTMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  // A position before the start (Seek stores any position) has no bytes to
  // write to; refuse it like Read does.
  if (Count <= 0 || FPosition < 0) return 0;
  const std::int64_t end = checked_add(FPosition, Count);
  if (end > FSize) InternalSetSize(end);
  std::memcpy(FBuffer.get() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = end;
  return Count;
}

std::int64_t TKVTMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning:
      return InternalSetPosition(Offset);
    case soCurrent:
      return InternalSetPosition(checked_add(FPosition, Offset));
    case soEnd:
      return InternalSetPosition(checked_add(FSize, Offset));
  }
  raise_range_error();
}

EngineBuffer TKVTMemoryStream::SetBuffer(EngineBuffer aBuffer, std::int64_t aBufferSize) {
  const std::int64_t block = engine_buffer_size(aBuffer);
  const std::int64_t size = aBufferSize < 0 ? block : aBufferSize;
  if (size > block) raise_range_error();
  EngineBuffer previous = std::exchange(FBuffer, std::move(aBuffer));
  FPosition = 0;
  FSize = size;
  FBufferSize = size;
  FFastReallocCount = 0;
  if (!FDeltaSet) FReallocDelta = 0;
  return previous;
}

void TKVTMemoryStream::SetApproximateSize(std::int64_t NewSize) {
  if (NewSize > FSize && NewSize > FBufferSize) {
    FDeltaSet = true;
    FReallocDelta = NewSize;
  }
}

// ---------------------------------------------------------------------------
// Field helpers
// ---------------------------------------------------------------------------

void SaveDataToStream(const void* Buffer, std::int64_t Count, TKVTStream& Stream,
                      std::int32_t ErrorCode) {
  if (Count == 0) return;
  const std::int64_t position = Stream.Position();
  const std::int64_t written = Count > 0 ? Stream.Write(Buffer, Count) : 0;
  if (written != Count) raise_write_error(ErrorCode, position, Stream.Size(), Count, written);
}

void LoadDataFromStream(void* Buffer, std::int64_t Count, TKVTStream& Stream,
                        std::int32_t ErrorCode) {
  if (Count == 0) return;
  const std::int64_t position = Stream.Position();
  const std::int64_t read = Count > 0 ? Stream.Read(Buffer, Count) : 0;
  if (read != Count) raise_read_error(ErrorCode, position, Stream.Size(), Count, read);
}

void SaveWideStringToStream(std::u16string_view Text, TKVTStream& Stream, std::int32_t ErrorCode) {
  constexpr std::size_t kMaxUnits = 0x7FFFFFFF / 2;
  if (Text.size() > kMaxUnits) {
    raise_write_error(ErrorCode, Stream.Position(), Stream.Size(),
                      static_cast<std::int64_t>(Text.size()) * 2, 0);
  }
  const auto length = static_cast<std::int32_t>(Text.size() * 2);
  save_le_to_stream(length, Stream, ErrorCode);
  SaveDataToStream(Text.data(), length, Stream, ErrorCode);
}

void LoadWideStringFromStream(std::u16string& Text, TKVTStream& Stream, std::int32_t ErrorCode) {
  const auto length = load_le_from_stream<std::int32_t>(Stream, ErrorCode);
  require_stream_bytes(Stream, length, ErrorCode);
  std::u16string text(static_cast<std::size_t>(length / 2), u'\0');
  LoadDataFromStream(text.data(), length / 2 * 2, Stream, ErrorCode);
  if (length % 2 != 0) {
    // Only a damaged stream holds an odd length: the lone byte is read so
    // the next field starts where the writer's would, and dropped.
    std::uint8_t odd_byte = 0;
    LoadDataFromStream(&odd_byte, 1, Stream, ErrorCode);
  }
  Text.swap(text);
}

void SaveBooleanToStream(bool Value, TKVTStream& Stream, std::int32_t ErrorCode) {
  const std::uint8_t byte = Value ? 0xFF : 0x00;
  SaveDataToStream(&byte, 1, Stream, ErrorCode);
}

void LoadBooleanFromStream(bool& Value, TKVTStream& Stream, std::int32_t ErrorCode) {
  std::uint8_t byte = 0;
  LoadDataFromStream(&byte, 1, Stream, ErrorCode);
  Value = byte != 0;
}

void SetStreamPosition(TKVTStream& Stream, std::int32_t ErrorCode, std::int64_t Position) {
  const std::int64_t before = Stream.Position();
  std::int64_t now = before;
  try {
    Stream.SetPosition(Position);
    now = Stream.Position();
  } catch (const Exception&) {
    // A position the stream cannot take is reported under the caller's code.
  }
  if (now != Position) {
    RaiseKVTError(ErrorCode, kTextCannotSetPosition, {Position, before, Stream.Size()});
  }
}

std::int64_t stream_remaining(TKVTStream& Stream) {
  const std::int64_t position = Stream.Position();
  const std::int64_t size = Stream.Size();
  if (position < 0 || position >= size) return 0;
  return size - position;
}

void require_stream_bytes(TKVTStream& Stream, std::int64_t Count, std::int32_t ErrorCode) {
  if (Count >= 0 && Count <= stream_remaining(Stream)) return;
  raise_stream_read_error(Stream, ErrorCode, Count, 0);
}

void raise_stream_read_error(TKVTStream& Stream, std::int32_t ErrorCode, std::int64_t Count,
                             std::int64_t Done) {
  raise_read_error(ErrorCode, Stream.Position(), Stream.Size(), Count, Done);
}

bool FileExistsAnsi(const char* FileName) {
  if (FileName == nullptr || *FileName == '\0') return false;
  struct stat st {};
  return ::stat(FileName, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileExistsWide(const char16_t* FileName) {
  if (FileName == nullptr || *FileName == u'\0') return false;
  return FileExistsAnsi(plat::utf16_to_utf8(FileName).c_str());
}

bool FileExistsEx(std::string_view AnsiName, std::u16string_view WideName) {
  if (!WideName.empty()) return FileExistsWide(std::u16string(WideName).c_str());
  if (!AnsiName.empty()) return FileExistsAnsi(std::string(AnsiName).c_str());
  return false;
}

}  // namespace kvt
