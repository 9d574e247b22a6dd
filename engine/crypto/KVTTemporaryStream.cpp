#include "engine/crypto/KVTTemporaryStream.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "engine/crypto/stream_seek.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/wipe.h"

namespace kvt {

namespace {

constexpr std::int64_t kBlock = TKVTTempFileStream::kTempBlockSize;
constexpr std::size_t kTempKeySize = 56;

constexpr char16_t kTextCannotRead[] =
    u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr char16_t kTextTemporaryCannotWrite[] =
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

std::mutex& temp_directory_lock() {
  static std::mutex lock;
  return lock;
}

// The engine's temporary directory, read on first use.
std::filesystem::path& temp_directory_slot() {
  static std::filesystem::path directory = GetTempDirectory();
  return directory;
}

}  // namespace

// ---------------------------------------------------------------------------
// Temporary directory and names
// ---------------------------------------------------------------------------

std::filesystem::path GetTempDirectory() {
  std::error_code ec;
  std::filesystem::path directory = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  return directory;
}

void InitTempDirectory() {
  std::lock_guard guard(temp_directory_lock());
  temp_directory_slot() = GetTempDirectory();
}

std::filesystem::path EngineTempDirectory() {
  std::lock_guard guard(temp_directory_lock());
  return temp_directory_slot();
}

void GetTemporaryFileName(std::filesystem::path& Name) {
  const std::filesystem::path directory = EngineTempDirectory();
  if (directory.empty()) raise_range_error();
  std::string pattern = (directory / "KVTXXXXXX.tmp").string();
  // mkstemps creates the file (mode 0600) under a name no other file has.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) RaiseKVTError(kErrCannotCreateFile, u"Cannot create file. FileName = %s", {pattern});
  ::close(fd);
  Name = pattern;
}

// ---------------------------------------------------------------------------
// TKVTTempFileStream
// ---------------------------------------------------------------------------

TKVTTempFileStream::FileRemover::~FileRemover() {
  if (name.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(name, ignored);
}

TKVTTempFileStream::TKVTTempFileStream(TKVTStream& Source, bool Unlinked) {
  GetTemporaryFileName(remover_.name);
  FFileStream = std::make_unique<TKVTFileStream>(remover_.name, file_mode::kCreate);
  if (Unlinked) {
    // The open descriptors keep the file; its name goes now.
    std::error_code ignored;
    std::filesystem::remove(remover_.name, ignored);
    remover_.name.clear();
  }
  SetBlockSize(kTempBlockSize);
  FCachedBlock = make_zeroed_engine_buffer(kBlock);
  // The choice is made once: a stream made before any encryption keeps
  // storing plain bytes, one made after stores only encrypted blocks.
  if (EngineWipeEnabled) {
    FTempBlock = make_engine_buffer(kBlock);
    FCryptoInfo.CryptoAlgorithm = craBlowfish;
    FCryptoInfo.CryptoMode = acmCTS;
    FCryptoInfo.UseInitVector = false;
    std::uint8_t key[kTempKeySize];
    MakeRandomBytes(key, static_cast<std::int32_t>(kTempKeySize));
    FCryptoInfo.set_key(key, kTempKeySize);
    secure_fill(key, sizeof key, 0);
  }
  const std::int64_t source_position = Source.Position();
  Source.SaveToStream(*this);
  FPosition = source_position;
}

TKVTTempFileStream::~TKVTTempFileStream() {
  // The file goes away with the stream, so a pending block is not saved.
  FFileStream.reset();
  if (FCachedBlock && Encrypts()) secure_fill(FCachedBlock.get(), kBlock, 0);
}

void TKVTTempFileStream::ClearCache() noexcept {
  FCachedBlockNo = -1;
  std::memset(FCachedBlock.get(), 0, kBlock);
}

void TKVTTempFileStream::LoadBlock(std::int64_t BlockNo) {
  const std::int64_t at = checked_mul(BlockNo, kBlock);
  if (at < FSize) {
    const std::int64_t count = std::min(kBlock, FSize - at);
    std::int64_t got = 0;
    FCachedBlockNo = -1;
    if (FFileStream->Seek(at, soBeginning) == at)
      got = FFileStream->Read(FCachedBlock.get(), count);
    if (got != count)
      RaiseKVTError(kErrTempFileReadBlock, kTextCannotRead, {FPosition, FSize, kBlock, got});
    if (Encrypts()) DecryptBuffer(FCryptoInfo, FCachedBlock.get(), count);
    // Bytes past the valid ones read as zeros, never as another block's.
    std::memset(FCachedBlock.get() + count, 0, static_cast<std::size_t>(kBlock - count));
    FCachedBytes = count;
  } else {
    ClearCache();
    FCachedBytes = 0;
  }
  FCachedBlockNo = BlockNo;
}

void TKVTTempFileStream::SaveBlock(std::int64_t BlockNo) {
  if (FCachedBytes <= 0) return;
  const std::int64_t at = checked_mul(BlockNo, kBlock);
  const std::byte* from = FCachedBlock.get();
  if (Encrypts()) {
    std::memcpy(FTempBlock.get(), FCachedBlock.get(), static_cast<std::size_t>(FCachedBytes));
    EncryptBuffer(FCryptoInfo, FTempBlock.get(), FCachedBytes);
    from = FTempBlock.get();
  }
  std::int64_t put = 0;
  if (FFileStream->Seek(at, soBeginning) == at) put = FFileStream->Write(from, FCachedBytes);
  if (put != FCachedBytes) {
    RaiseKVTError(kErrTempFileWriteBlock, kTextTemporaryCannotWrite,
                  {FPosition, FSize, kBlock, put});
  }
}

void TKVTTempFileStream::FlushWriteCache() {
  if (FWriteCacheBlockNo < 0) return;
  SaveBlock(FWriteCacheBlockNo);
  FWriteCacheBlockNo = -1;
}

void TKVTTempFileStream::take_block(std::int64_t n, bool whole) {
  if (FCachedBlockNo == n) return;
  // A pending block is saved before the cache takes another one; dropping
  // it would lose its bytes and leave the file shorter than the stream.
  FlushWriteCache();
  if (whole) {
    FCachedBlockNo = n;
    FCachedBytes = 0;
  } else {
    LoadBlock(n);
  }
}

std::int64_t TKVTTempFileStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const std::int64_t start = FPosition;
  auto* out = static_cast<std::byte*>(Buffer);
  std::int64_t done = 0;
  try {
    while (done < Count && FPosition < FSize) {
      const std::int64_t n = FPosition / kBlock;
      const std::int64_t offset = FPosition % kBlock;
      take_block(n, false);
      const std::int64_t piece = std::min({kBlock - offset, Count - done, FSize - FPosition});
      std::memcpy(out + done, FCachedBlock.get() + offset, static_cast<std::size_t>(piece));
      done += piece;
      FPosition += piece;
    }
  } catch (const Exception&) {
    FPosition = start;
    return 0;
  }
  return done;
}

std::int64_t TKVTTempFileStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  std::int64_t end = 0;
  if (__builtin_add_overflow(FPosition, Count, &end)) return 0;
  try {
    if (end > FSize) InternalSetSize(end);
  } catch (const Exception&) {
    return 0;
  }
  const auto* in = static_cast<const std::byte*>(Buffer);
  std::int64_t done = 0;
  try {
    while (FPosition < end) {
      const std::int64_t n = FPosition / kBlock;
      const std::int64_t offset = FPosition % kBlock;
      const std::int64_t piece = std::min(kBlock - offset, end - FPosition);
      // A block the write covers whole needs no reading.
      take_block(n, offset == 0 && piece == kBlock);
      std::memcpy(FCachedBlock.get() + offset, in + done, static_cast<std::size_t>(piece));
      FCachedBytes = std::max(FCachedBytes, offset + piece);
      FWriteCacheBlockNo = n;
      done += piece;
      FPosition += piece;
    }
  } catch (const Exception&) {
    return done;
  }
  return done;
}

std::int64_t TKVTTempFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  FPosition = seek_target(FPosition, FSize, Offset, Origin);
  return FPosition;
}

void TKVTTempFileStream::trim_cache(std::int64_t NewSize) noexcept {
  if (FCachedBlockNo < 0) return;
  const std::int64_t start = FCachedBlockNo * kBlock;
  if (start >= NewSize) {
    if (FWriteCacheBlockNo == FCachedBlockNo) FWriteCacheBlockNo = -1;
    ClearCache();
    FCachedBytes = 0;
  } else if (FCachedBytes > NewSize - start) {
    FCachedBytes = NewSize - start;
    std::memset(FCachedBlock.get() + FCachedBytes, 0,
                static_cast<std::size_t>(kBlock - FCachedBytes));
  }
}

void TKVTTempFileStream::InternalSetSize(std::int64_t NewSize) {
  if (NewSize < 0) raise_range_error();
  if (NewSize == FSize) return;
  if (Encrypts()) {
    if (NewSize > FSize) {
      ExtendBlocks(NewSize);
    } else {
      TruncateBlocks(NewSize);
    }
    return;
  }
  // Plain blocks may be saved at any length, so the cache stays valid when
  // the file grows (its bytes past the valid ones are zeros, as the file's
  // new bytes are). A shrink cuts the cache first, so a pending block
  // cannot lengthen the file again.
  if (NewSize < FSize) {
    trim_cache(NewSize);
    FlushWriteCache();
  }
  FFileStream->SetSize(NewSize);
  FSize = FFileStream->GetSize();
}

void TKVTTempFileStream::ExtendBlocks(std::int64_t NewSize) {
  const std::int64_t first = FSize / kBlock;
  const std::int64_t last = NewSize / kBlock;
  take_block(first, false);
  // Bytes past the old end are zeros (never stale bytes of another block).
  std::memset(FCachedBlock.get() + FCachedBytes, 0,
              static_cast<std::size_t>(kBlock - FCachedBytes));
  for (std::int64_t n = first; n < last; ++n) {
    if (n > first) {
      std::memset(FCachedBlock.get(), 0, kBlock);
      FCachedBlockNo = n;
    }
    FCachedBytes = kBlock;
    SaveBlock(n);
    FWriteCacheBlockNo = -1;
  }
  const std::int64_t tail = NewSize - last * kBlock;
  if (tail > 0) {
    if (last > first) std::memset(FCachedBlock.get(), 0, kBlock);
    FCachedBlockNo = last;
    FCachedBytes = tail;
    FWriteCacheBlockNo = last;  // stored at its exact length when flushed
  }
  FSize = NewSize;
}

void TKVTTempFileStream::TruncateBlocks(std::int64_t NewSize) {
  const std::int64_t keep = NewSize / kBlock;
  const std::int64_t tail = NewSize - keep * kBlock;
  if (tail > 0) {
    take_block(keep, false);
    FCachedBytes = tail;
    std::memset(FCachedBlock.get() + tail, 0, static_cast<std::size_t>(kBlock - tail));
    SaveBlock(keep);  // re-encrypted at its new length
    if (FWriteCacheBlockNo == keep) FWriteCacheBlockNo = -1;
  }
  trim_cache(NewSize);
  FlushWriteCache();
  FFileStream->SetSize(NewSize);
  FSize = NewSize;
}

// ---------------------------------------------------------------------------
// TKVTTemporaryStream
// ---------------------------------------------------------------------------

TKVTTemporaryStream::TKVTTemporaryStream() : FMemoryStream(std::make_unique<TKVTMemoryStream>()) {
  SetBlockSize(TKVTTempFileStream::kTempBlockSize);
}

TKVTTemporaryStream::~TKVTTemporaryStream() = default;

TKVTStream& TKVTTemporaryStream::current() noexcept {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

std::int64_t TKVTTemporaryStream::Read(void* Buffer, std::int64_t Count) {
  return current().Read(Buffer, Count);
}

std::int64_t TKVTTemporaryStream::Write(const void* Buffer, std::int64_t Count) {
  return current().Write(Buffer, Count);
}

std::int64_t TKVTTemporaryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  return current().Seek(Offset, Origin);
}

std::int64_t TKVTTemporaryStream::GetSize() { return current().GetSize(); }

void TKVTTemporaryStream::InternalSetSize(std::int64_t NewSize) {
  if (FInMemory && NewSize > FMemoryLimit) {
    // The file stream is complete (content, position, size) before the
    // memory stream is given up, so a failure leaves the stream as it was.
    auto file = std::make_unique<TKVTTempFileStream>(*FMemoryStream, FUnlinked);
    file->SetSize(NewSize);
    FFileName = file->FileName();
    FFileStream = std::move(file);
    FMemoryStream.reset();
    FInMemory = false;
  } else {
    current().SetSize(NewSize);
  }
  TKVTStream& stream = current();
  if (stream.Position() > stream.Size()) stream.SetPosition(stream.Size());
}

}  // namespace kvt
