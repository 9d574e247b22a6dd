#pragma once
// KVTTemporaryStream: where the engine keeps intermediate data (pages of
// temporary tables beyond the memory limit, BLOB values being edited,
// values of temporary tables).
//
//   TKVTTempFileStream   a stream over a temporary file of its own, read and
//                        written through one cached block of 32,768 bytes.
//                        Made while EngineWipeEnabled is on, it stores every
//                        block encrypted (Blowfish, CTS, a random 56-byte key
//                        that exists only in this object), so data of an
//                        encrypted database never reaches the disk in clear.
//   TKVTTemporaryStream  a memory stream that moves into a TKVTTempFileStream
//                        when its size is set beyond MemoryLimit, and never
//                        moves back.
//   GetTemporaryFileName a new, unique, created file "KVTxxxxxx.tmp" in the
//                        engine's temporary directory.
//
// Ownership: a TKVTTempFileStream owns its file and deletes it when it is
// destroyed, and also when its construction fails; one made Unlinked
// removes the file's name as soon as the file is open, so nothing of it
// stays visible in the directory (nor after a crash) and the data lives
// only as long as the open file. A TKVTTemporaryStream owns whichever of
// its two streams exists.
// Thread safety: one thread at a time (the owner: a page manager, a BLOB
// stream, a temporary table). The temporary directory is internally
// synchronized.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {

// Native error codes raised by TKVTTempFileStream (creating the file
// raises kErrCannotCreateFile, KVTStream.h).
inline constexpr std::int32_t kErrTempFileReadBlock = 11697;
inline constexpr std::int32_t kErrTempFileWriteBlock = 11698;

// The operating system's temporary directory (TMPDIR, else /tmp).
std::filesystem::path GetTempDirectory();
// EngineTempDirectory := GetTempDirectory(). Called once on first use;
// calling it again reads the directory anew (tests point TMPDIR elsewhere).
void InitTempDirectory();
// The directory where temporary files are made.
std::filesystem::path EngineTempDirectory();
// Makes a new, empty file with a unique name "KVT" + 6 characters + ".tmp"
// in EngineTempDirectory and returns its name in Name. Throws ERangeError
// when the directory is empty, EKVTException 10104 when no file can be
// created there.
void GetTemporaryFileName(std::filesystem::path& Name);

// ---------------------------------------------------------------------------
// TKVTTempFileStream. Block n holds stream bytes n x 32,768 .. n x 32,768 +
// 32,767 at the same offset of the file; on disk a block holds only its
// valid bytes (min(32,768, size - n x 32,768)), and when the stream encrypts
// each block is encrypted as one piece of exactly that length, so the file
// is as long as the stream. A block with unsaved changes stays in the cache
// until the cache needs another block or the size changes.
// ---------------------------------------------------------------------------
class TKVTTempFileStream : public TKVTStream {
 public:
  static constexpr std::int32_t kTempBlockSize = 32768;

  // Creates a temporary file, decides once (by EngineWipeEnabled) whether
  // the stream encrypts, copies the whole of Source into it and takes
  // Source's position. Throws EKVTException 10104 when the file cannot be
  // created, 10146/10147 when the copy is short (SaveToStream); the file is
  // removed again then. Unlinked: the name is removed right after the file
  // is opened (FileName() then names no file).
  explicit TKVTTempFileStream(TKVTStream& Source, bool Unlinked = false);
  ~TKVTTempFileStream() override;

  // Up to Count bytes at the position; 0 for Count <= 0, a position outside
  // the stream, or a failure of the file (then the position is unchanged).
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // Writes at the position, extending the stream (a gap reads as zeros).
  // Returns 0 for Count <= 0, a negative position, or a failure before any
  // byte was taken; the count taken so far when the file fails later.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // Stores the new position without clamping. Throws ERangeError for an
  // unknown origin or an overflowing result.
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  // A position past the new size moves to it. Throws 11697/11698 for a
  // short transfer, EOSError when the file's size cannot be set, and the
  // encryption errors of KVTCrypto.h.
  void SetSize(std::int64_t NewSize) override {
    InternalSetSize(NewSize);
    if (FPosition > FSize) FPosition = FSize;
  }
  std::int64_t GetSize() override { return FSize; }

  const std::filesystem::path& FileName() const noexcept { return FFileStream->FileName(); }
  bool Encrypts() const noexcept { return static_cast<bool>(FTempBlock); }
  // The open file's descriptor: the only way to the bytes of an unlinked
  // file (tests read what reached the disk through it).
  int FileHandle() const noexcept { return FFileStream->Handle(); }

 private:
  // Removes the file when the stream goes, also when the constructor
  // throws after the file was made. Declared first, so it runs last.
  struct FileRemover {
    std::filesystem::path name;
    ~FileRemover();
  };

  void LoadBlock(std::int64_t BlockNo);
  void SaveBlock(std::int64_t BlockNo);
  void ClearCache() noexcept;
  void FlushWriteCache();
  void ExtendBlocks(std::int64_t NewSize);
  void TruncateBlocks(std::int64_t NewSize);
  void InternalSetSize(std::int64_t NewSize);
  // Makes block n the cached block: flushes a pending other block first,
  // then loads n unless `whole` (the caller overwrites all of it).
  void take_block(std::int64_t n, bool whole);
  // Cuts the cached block to NewSize (drops it when it lies wholly beyond).
  void trim_cache(std::int64_t NewSize) noexcept;

  FileRemover remover_;
  std::unique_ptr<TKVTFileStream> FFileStream;
  EngineBuffer FCachedBlock;
  std::int64_t FCachedBlockNo = -1;
  std::int64_t FCachedBytes = 0;
  std::int64_t FPosition = 0;
  std::int64_t FSize = 0;
  std::int64_t FWriteCacheBlockNo = -1;
  TKVTCryptoInfo FCryptoInfo;
  EngineBuffer FTempBlock;  // present only when the stream encrypts
};

// ---------------------------------------------------------------------------
// TKVTTemporaryStream. The move into a file happens only through a size
// change beyond MemoryLimit (SetSize); Write past the limit keeps the data
// in memory.
// ---------------------------------------------------------------------------
class TKVTTemporaryStream : public TKVTStream {
 public:
  static constexpr std::int32_t kDefaultMemoryLimit = 1048576;

  TKVTTemporaryStream();
  ~TKVTTemporaryStream() override;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  // In memory and NewSize > MemoryLimit: the content and the position move
  // into a new TKVTTempFileStream, which then takes NewSize. When that
  // fails the stream stays in memory as it was (and no file is left); the
  // error is passed on. A position past the new size moves to it.
  void SetSize(std::int64_t NewSize) override { InternalSetSize(NewSize); }
  std::int64_t GetSize() override;

  std::int32_t MemoryLimit() const noexcept { return FMemoryLimit; }
  void SetMemoryLimit(std::int32_t Value) noexcept { FMemoryLimit = Value; }
  bool InMemory() const noexcept { return FInMemory; }
  // nullptr after the move.
  TKVTMemoryStream* MemoryStream() const noexcept { return FMemoryStream.get(); }
  // nullptr before the move.
  TKVTTempFileStream* FileStream() const noexcept { return FFileStream.get(); }
  // Whether the file a move creates is unlinked at once (see
  // TKVTTempFileStream); set before the move. Off by default.
  void SetUnlinked(bool Value) noexcept { FUnlinked = Value; }
  // The temporary file's name; empty before the move.
  const std::filesystem::path& FileName() const noexcept { return FFileName; }

 private:
  void InternalSetSize(std::int64_t NewSize);
  TKVTStream& current() noexcept;

  std::int32_t FMemoryLimit = kDefaultMemoryLimit;
  std::unique_ptr<TKVTMemoryStream> FMemoryStream;
  std::unique_ptr<TKVTTempFileStream> FFileStream;
  std::filesystem::path FFileName;
  bool FInMemory = true;
  bool FUnlinked = false;
};

}  // namespace kvt
