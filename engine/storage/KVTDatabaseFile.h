#pragma once
// KVTDatabaseFile: the file through which every byte of a disk database is
// read and written, and the search for a database header in a file (a
// plain database file, or a database appended to an executable).
//
// Transfers are positioned (pread/pwrite); share modes are flock locks
// (smExclusive = LOCK_EX, smShared = LOCK_SH, never waiting), so a second
// exclusive open, in this process or another, is refused. When a write
// group journal is attached (attach_journal), reads, writes and the length
// go through it (write_group_journal.h): that is how every write of the
// page manager lands in a group.
// Byte-range locks lock nothing (LockByte answers True, IsByteLocked False).
//
// Ownership: owns the open file; borrows the attached journal, which must
// be detached before it is destroyed.
// Thread safety: one thread at a time (the disk page manager serialises
// callers with its file lock); transfers themselves keep no shared
// position, so concurrent reads are harmless.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/database_header_format.h"
#include "engine/storage/posix_file.h"

namespace kvt {

// Native error codes raised by TKVTDatabaseFile.
inline constexpr std::int32_t kErrFileClosed = 30376;
inline constexpr std::int32_t kErrFileOpened = 30377;
inline constexpr std::int32_t kErrBlankFileName = 30374;
inline constexpr std::int32_t kErrCreateFileFailed = 30361;
inline constexpr std::int32_t kErrOpenFileFailed = 30364;
inline constexpr std::int32_t kErrUnknownAccessMode = 30366;
inline constexpr std::int32_t kErrUnknownShareMode = 30367;
inline constexpr std::int32_t kErrDatabaseFileMissing = 11351;
inline constexpr std::int32_t kErrCloseFileFailed = 30365;
inline constexpr std::int32_t kErrDeleteFileFailed = 30362;
inline constexpr std::int32_t kErrReadBeyondEOF = 11673;
inline constexpr std::int32_t kErrFlushFileFailed = 30379;
inline constexpr std::int32_t kErrGetFileSizeFailed = 30371;
inline constexpr std::int32_t kErrTruncateFileFailed = 30370;
inline constexpr std::int32_t kErrSeekFileFailed = 30372;
inline constexpr std::int32_t kErrReadDBHeaderAt = 11295;
inline constexpr std::int32_t kErrReadSignatureWindow = 11293;

class WriteGroupJournal;

enum TKVTAccessMode : std::uint8_t { amReadOnly = 0, amReadWrite = 1 };
enum TKVTShareMode : std::uint8_t { smExclusive = 0, smShared = 1 };

inline constexpr std::int64_t kSignatureScanChunk = 4096;
// The scan reads this many bytes per system call (16 chunks): the program
// scans its own executable at every start. The result is the same as with
// chunk-sized reads.
inline constexpr std::int64_t kSignatureScanRead = 16 * kSignatureScanChunk;

// The UTF-8 path of a file named by an ANSI name (engine code page) and a
// wide name (UTF-16); the wide name wins when not empty.
std::string database_path(const std::string& FileName, const std::u16string& FileNameUnicode);

class TKVTDatabaseFile {
 public:
  TKVTDatabaseFile();
  // Closes an open file; close failures are swallowed.
  ~TKVTDatabaseFile();
  TKVTDatabaseFile(const TKVTDatabaseFile&) = delete;
  TKVTDatabaseFile& operator=(const TKVTDatabaseFile&) = delete;

  // Creates (replacing) and opens read-write, exclusive. Throws 30377 when
  // open, 30374 for blank names, 30361 when the system refuses, 30364 when
  // another opener holds the file.
  void CreateAndOpenFile(const std::string& FileName, const std::u16string& FileNameUnicode);
  // Opens an existing file. A refused read-write open is retried read-only;
  // AccessMode and ShareMode return the modes used. Throws 30377, 11351
  // (missing, unless SkipExistsCheck), 30364 (refused, or share mode
  // conflict), 30366/30367 for unknown modes.
  void OpenFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                TKVTAccessMode& AccessMode, TKVTShareMode& ShareMode, bool SkipExistsCheck);
  void CloseFile();   // 30376 when closed, 30365 when close fails
  void DeleteFile();  // 30377 when open, 30362 when the system refuses

  // Exactly Count bytes at Pos. Read: 11673 past the end of file, ErrorCode
  // when the system fails. Write: ErrorCode when the system fails.
  void ReadBuffer(void* Buffer, std::int64_t Count, std::int64_t Pos, std::int32_t ErrorCode,
                  bool DoLock = false);
  void WriteBuffer(const void* Buffer, std::int64_t Count, std::int64_t Pos,
                   std::int32_t ErrorCode, bool DoLock = false);
  void FlushFileBuffers();  // 30379
  std::int64_t GetSize();   // 30371
  void SetSize(std::int64_t Value);  // 30370
  std::int64_t GetPosition();
  void SetPosition(std::int64_t Value);
  void Seek(std::int32_t ErrorCode, std::int64_t Pos);

  bool LockByte(std::int64_t Offset, std::int32_t Count, bool Exclusive);
  bool UnlockByte(std::int64_t Offset, std::int32_t Count, bool Exclusive);
  bool IsByteLocked(std::int64_t Offset);
  bool IsRegionLocked(std::int64_t Offset, std::int32_t Count);
  void Lock() {}
  void Unlock() {}

  // True when a header with the database signature and a version in
  // [5.0, 7.999999] starts at Offset and the file goes on after it.
  bool IsDBHeaderValid(std::int64_t Offset);
  // Offset (from StartOffset) of the first occurrence of sgn; for the
  // database signature only occurrences that start a valid header count.
  // -1 when none.
  std::int64_t GetOffsetToSignature(const TKVTSignature& sgn, std::int64_t StartOffset);

  bool IsOpened() const { return FIsOpened; }
  TKVTAccessMode AccessMode() const { return FAccessMode; }
  TKVTShareMode ShareMode() const { return FShareMode; }
  const std::string& FileName() const { return FFileName; }
  const std::u16string& FileNameUnicode() const { return FFileNameUnicode; }
  // The UTF-8 path opened.
  const std::string& path() const { return path_; }
  // The open file (REQUIRES IsOpened()); for the journal and tests.
  FileIo& io() { return *FHandle; }
  // Routes transfers through `journal` (nullptr: straight to the file).
  void attach_journal(WriteGroupJournal* journal) { journal_ = journal; }

 private:
  void adopt(std::unique_ptr<FileIo> file, const std::string& FileName,
             const std::u16string& FileNameUnicode, const std::string& path,
             TKVTAccessMode access, TKVTShareMode share);
  void CheckOpened(const char* operation) const;
  void CheckClosed(const char* operation) const;
  [[noreturn]] void raise_read(std::int32_t code, std::int64_t pos, std::int64_t count, int error);

  std::string FFileName;
  std::u16string FFileNameUnicode;
  TKVTAccessMode FAccessMode = amReadWrite;
  TKVTShareMode FShareMode = smShared;
  std::unique_ptr<FileIo> FHandle;
  bool FIsOpened = false;
  std::string path_;
  std::int64_t position_ = 0;
  WriteGroupJournal* journal_ = nullptr;  // borrowed
};

}  // namespace kvt
