/*
 * Wraps one storage file of the engine: creating, opening, closing and deleting it under a
 * share-mode lock, plus positioned reads, writes, size changes and flushes that raise engine
 * errors naming the file, position and size. While a write-group journal is attached (journal_),
 * reads, writes, size queries and size changes go through the journal instead of the file handle,
 * and CloseFile detaches it. position_ only records where the last read, write, resize or seek
 * ended, because every transfer takes its own position. GetOffsetToSignature scans the file for a
 * four-byte signature and checks for a valid header when the signature is the database's.
 */
#include "engine/storage/KVTDatabaseFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/code_page.h"
#include "engine/storage/write_group_journal.h"

namespace kvt {

// The Unicode name wins when it is given; otherwise the narrow name is decoded with the engine's
// code page, so either form ends up as a UTF-8 path.
std::string database_path(const std::string& FileName, const std::u16string& FileNameUnicode) {
  if (!FileNameUnicode.empty()) return utf16_to_utf8(FileNameUnicode);
  return utf16_to_utf8(engine_code_page().decode(FileName));
}

namespace {

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Used only in messages; when one name is empty the result is just the other.
std::string both_names(const std::string& ansi, const std::u16string& wide) {
  return ansi + utf16_to_utf8(wide);
}

}  // namespace

TKVTDatabaseFile::TKVTDatabaseFile() = default;

// Engine exceptions from closing are swallowed here; CloseFile marks the object closed before it
// raises, so nothing is left half open.
TKVTDatabaseFile::~TKVTDatabaseFile() {
  if (FIsOpened) {
    try {
      CloseFile();
    } catch (const Exception&) {
      // A destructor cannot report it; the descriptor is gone either way.
    }
  }
}

void TKVTDatabaseFile::CheckOpened(const char* operation) const {
  if (!FIsOpened) {
    RaiseKVTError(kErrFileClosed, u"Cannot perform this operation (%s) on a closed file",
                  {operation});
  }
}

void TKVTDatabaseFile::CheckClosed(const char* operation) const {
  if (FIsOpened) {
    RaiseKVTError(kErrFileOpened, u"Cannot perform this operation (%s) on a opened file",
                  {operation});
  }
}

// The new file replaces any existing one and is always opened read-write and exclusive; at least
// one of the two names must be non-empty.
void TKVTDatabaseFile::CreateAndOpenFile(const std::string& FileName,
                                         const std::u16string& FileNameUnicode) {
  CheckClosed("CreateFile");
  if (FileName.empty() && FileNameUnicode.empty()) {
    RaiseKVTError(kErrBlankFileName, u"Cannot create file with blank FileName");
  }
  const std::string path = database_path(FileName, FileNameUnicode);
  std::error_code ec;
  auto file = open_storage_file(path, OpenKind::CreateReplace, ec);
  if (!file) {
    RaiseKVTError(kErrCreateFileFailed,
                  u"Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                  {FileName, ec.value(), system_error_text(ec.value())});
  }
  adopt(std::move(file), FileName, FileNameUnicode, path, amReadWrite, smExclusive);
}

// Takes the share-mode lock (flock, never waiting) and makes `file` the
// open file. Throws 30364 when another opener holds a conflicting lock.
void TKVTDatabaseFile::adopt(std::unique_ptr<FileIo> file, const std::string& FileName,
                             const std::u16string& FileNameUnicode, const std::string& path,
                             TKVTAccessMode access, TKVTShareMode share) {
  // The members are set only after the lock succeeds, so a conflicting lock leaves the object
  // closed and the new handle is released with `file`.
  if (const auto lock = file->try_lock(share == smExclusive)) {
    RaiseKVTError(
        kErrOpenFileFailed, u"Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
        {both_names(FileName, FileNameUnicode), lock.value(), system_error_text(lock.value())});
  }
  FFileName = FileName;
  FFileNameUnicode = FileNameUnicode;
  FAccessMode = access;
  FShareMode = share;
  FHandle = std::move(file);
  path_ = path;
  // A freshly adopted file starts with its recorded position at 0.
  position_ = 0;
  FIsOpened = true;
}

void TKVTDatabaseFile::OpenFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                TKVTAccessMode& AccessMode, TKVTShareMode& ShareMode,
                                bool SkipExistsCheck) {
  CheckClosed("OpenFile");
  // Both modes are checked before the file system is touched, so a bad mode never opens anything.
  if (AccessMode != amReadOnly && AccessMode != amReadWrite) {
    RaiseKVTError(kErrUnknownAccessMode, u"Unknown Access mode: '%d'",
                  {static_cast<int>(AccessMode)});
  }
  if (ShareMode != smExclusive && ShareMode != smShared) {
    RaiseKVTError(kErrUnknownShareMode, u"Unknown Share mode: '%d'", {static_cast<int>(ShareMode)});
  }
  const std::string path = database_path(FileName, FileNameUnicode);
  const std::string names = both_names(FileName, FileNameUnicode);
  // With SkipExistsCheck the access check is skipped, and a missing file surfaces as the open
  // failure below instead of kErrDatabaseFileMissing.
  if (!SkipExistsCheck && !file_exists(path)) {
    RaiseKVTError(kErrDatabaseFileMissing, u"Error - database file '%s' does not exists", {names});
  }
  std::error_code ec;
  TKVTAccessMode access = AccessMode;
  auto file = open_storage_file(
      path, access == amReadWrite ? OpenKind::OpenReadWrite : OpenKind::OpenReadOnly, ec);
  // AccessMode is in and out: a read-write request that can only be opened for reading comes back
  // with AccessMode set to amReadOnly, so the caller learns of the downgrade.
  if (!file && access == amReadWrite) {
    // A medium or file that allows reading only: go on read-only.
    access = amReadOnly;
    file = open_storage_file(path, OpenKind::OpenReadOnly, ec);
  }
  if (!file) {
    RaiseKVTError(kErrOpenFileFailed, u"Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                  {names, ec.value(), system_error_text(ec.value())});
  }
  adopt(std::move(file), FileName, FileNameUnicode, path, access, ShareMode);
  AccessMode = access;
}

void TKVTDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  // Only a PosixFile reports a close error; the state is cleared before raising, so a failed close
  // still leaves the object closed and the destructor does not try again.
  journal_ = nullptr;
  std::error_code ec;
  if (auto* posix = dynamic_cast<PosixFile*>(FHandle.get())) ec = posix->close();
  FHandle.reset();
  FIsOpened = false;
  if (ec) {
    RaiseKVTError(kErrCloseFileFailed, u"Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                  {FFileName, ec.value(), system_error_text(ec.value())});
  }
}

// Works on a closed object with the names kept from the last open or create, so it is called after
// CloseFile.
void TKVTDatabaseFile::DeleteFile() {
  CheckClosed("DeleteFile");
  auto remove = [](const std::string& path, const std::string& name) {
    if (::unlink(path.c_str()) != 0) {
      const int e = errno;
      RaiseKVTError(kErrDeleteFileFailed,
                    u"Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",
                    {name, e, system_error_text(e)});
    }
  };
  if (!FFileName.empty()) remove(database_path(FFileName, {}), FFileName);
  // A failure to delete the narrow name raises before the Unicode name is tried.
  if (!FFileNameUnicode.empty()) {
    const std::string wide = utf16_to_utf8(FFileNameUnicode);
    // Both names usually name the same file: delete the second only when it
    // is still there.
    if (FFileName.empty() || file_exists(wide)) remove(wide, wide);
  }
}

void TKVTDatabaseFile::raise_read(std::int32_t code, std::int64_t pos, std::int64_t count,
                                  int error) {
  RaiseKVTError(code,
                u"Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                u"FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                {FFileName, pos, count, position_, GetSize(), error, system_error_text(error)});
}

// The check Count > size - Pos avoids overflowing Pos + Count; for example, with a size of 4096,
// Pos 4000 and Count 200, 200 > 96 raises kErrReadBeyondEOF, while Pos equal to size with Count 0
// passes.
void TKVTDatabaseFile::ReadBuffer(void* Buffer, std::int64_t Count, std::int64_t Pos,
                                  std::int32_t ErrorCode, bool DoLock) {
  CheckOpened("ReadBuffer");
  if (DoLock) Lock();
  const std::int64_t size = GetSize();
  if (Count < 0 || Pos < 0 || Pos > size || Count > size - Pos) {
    RaiseKVTError(kErrReadBeyondEOF,
                  u"Disk file read error - cannot read beyond EOF. Position = %d, Count = %d, "
                  u"File size = %d",
                  {Pos, Count, size});
  }
  // With a journal attached, the read sees the journal's view of the file, including writes not
  // yet on disk.
  const auto ec = journal_ ? journal_->read(Pos, Buffer, static_cast<std::size_t>(Count))
                           : FHandle->read_at(Pos, Buffer, static_cast<std::size_t>(Count));
  if (ec) raise_read(ErrorCode, Pos, Count, ec.value());
  position_ = Pos + Count;
  if (DoLock) Unlock();
}

void TKVTDatabaseFile::WriteBuffer(const void* Buffer, std::int64_t Count, std::int64_t Pos,
                                   std::int32_t ErrorCode, bool DoLock) {
  CheckOpened("WriteBuffer");
  if (DoLock) Lock();
  std::error_code ec;
  // Bad arguments and a read-only file are turned into EINVAL and EBADF, so they are reported
  // under the caller's ErrorCode with the same message as an operating-system failure.
  if (Count < 0 || Pos < 0) {
    ec = {EINVAL, std::generic_category()};
  } else if (FAccessMode == amReadOnly) {
    ec = {EBADF, std::generic_category()};
  } else if (journal_) {
    // The journal's write returns no error code here, so a journaled write never raises at this
    // point.
    journal_->write(Pos, Buffer, static_cast<std::size_t>(Count));
  } else {
    ec = FHandle->write_at(Pos, Buffer, static_cast<std::size_t>(Count));
  }
  if (ec) {
    RaiseKVTError(ErrorCode,
                  u"Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                  u"FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                  {FFileName, Pos, Count, position_, GetSize(), ec.value(),
                   system_error_text(ec.value())});
  }
  // Unlike reads, writes are not checked against the file size.
  position_ = Pos + Count;
  if (DoLock) Unlock();
}

void TKVTDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  // Syncs the underlying handle even while a journal is attached.
  if (const auto ec = FHandle->sync()) {
    RaiseKVTError(kErrFlushFileFailed,
                  u"Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                  {FFileName, ec.value(), system_error_text(ec.value())});
  }
}

std::int64_t TKVTDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  if (journal_) return journal_->size();
  std::int64_t size = 0;
  if (const auto ec = FHandle->size(size)) {
    RaiseKVTError(kErrGetFileSizeFailed,
                  u"Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                  {FFileName, ec.value(), system_error_text(ec.value())});
  }
  return size;
}

void TKVTDatabaseFile::SetSize(std::int64_t Value) {
  CheckOpened("SetSize");
  std::error_code ec;
  // Negative sizes and read-only files are reported like system errors (EINVAL, EBADF) under
  // kErrTruncateFileFailed.
  if (Value < 0) {
    ec = {EINVAL, std::generic_category()};
  } else if (FAccessMode == amReadOnly) {
    ec = {EBADF, std::generic_category()};
  } else if (journal_) {
    journal_->set_size(Value);
  } else {
    ec = FHandle->truncate(Value);
  }
  if (ec) {
    RaiseKVTError(kErrTruncateFileFailed,
                  u"Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                  {FFileName, Value, ec.value(), system_error_text(ec.value())});
  }
  // After a resize, the recorded position is the new end of the file.
  position_ = Value;
}

std::int64_t TKVTDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  return position_;
}

void TKVTDatabaseFile::SetPosition(std::int64_t Value) {
  CheckOpened("SetPosition");
  Seek(0, Value);
}

// Only negative positions are rejected, and positions past the end are accepted; an ErrorCode of
// 0, as SetPosition passes, selects kErrSeekFileFailed.
void TKVTDatabaseFile::Seek(std::int32_t ErrorCode, std::int64_t Pos) {
  CheckOpened("Seek");
  if (Pos < 0) {
    RaiseKVTError(ErrorCode == 0 ? kErrSeekFileFailed : ErrorCode,
                  u"Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, "
                  u"FileSize = %d",
                  {Pos, FFileName, position_, GetSize()});
  }
  position_ = Pos;
}

// No region is actually locked: LockByte and UnlockByte only require an open file and report
// success, so IsRegionLocked returns false for any open file.
bool TKVTDatabaseFile::LockByte(std::int64_t, std::int32_t, bool) {
  CheckOpened("LockByte");
  return true;
}

bool TKVTDatabaseFile::UnlockByte(std::int64_t, std::int32_t, bool) {
  CheckOpened("UnlockByte");
  return true;
}

bool TKVTDatabaseFile::IsByteLocked(std::int64_t Offset) { return IsRegionLocked(Offset, 1); }

bool TKVTDatabaseFile::IsRegionLocked(std::int64_t Offset, std::int32_t Count) {
  CheckOpened("IsRegionLocked");
  if (!LockByte(Offset, Count, true)) return true;
  UnlockByte(Offset, Count, true);
  return false;
}

bool TKVTDatabaseFile::IsDBHeaderValid(std::int64_t Offset) {
  const std::int64_t size = GetSize();
  // The file must extend beyond the end of the header at Offset; otherwise false is returned
  // without reading.
  if (Offset < 0 || Offset >= size || static_cast<std::int64_t>(kDBHeaderSize) >= size - Offset) {
    return false;
  }
  std::array<std::uint8_t, kDBHeaderSize> bytes{};
  ReadBuffer(bytes.data(), kDBHeaderSize, Offset, kErrReadDBHeaderAt, true);
  const TKVTDBHeader h = decode_db_header(bytes);
  // A header is valid only when its decoded signature is the database signature and its version
  // lies in the supported range, inclusive at both ends.
  return h.Signature == DatabaseSignature() && h.Version >= kMinDatabaseVersion &&
         h.Version <= kMaxDatabaseVersion;
}

std::int64_t TKVTDatabaseFile::GetOffsetToSignature(const TKVTSignature& sgn,
                                                    std::int64_t StartOffset) {
  // For the database signature, a valid header right at StartOffset returns 0 at once; otherwise
  // the file is scanned from StartOffset on.
  const bool is_db = sgn == DatabaseSignature();
  if (is_db && IsDBHeaderValid(StartOffset)) return 0;
  Lock();
  const std::int64_t size = GetSize();
  // The window keeps the last 3 bytes of the previous read in front of the
  // new bytes, so an occurrence that spans two reads is seen.
  EngineBuffer chunk = make_engine_buffer(kSignatureScanRead + 3);
  auto* window = reinterpret_cast<std::uint8_t*>(chunk.get());
  std::size_t carried = 0;
  std::int64_t pos = std::max<std::int64_t>(StartOffset, 0);
  // The result is an offset relative to StartOffset, or -1 when no match is found before the end
  // of the file.
  std::int64_t result = -1;
  while (pos < size && result < 0) {
    const std::int64_t n = std::min(kSignatureScanRead, size - pos);
    ReadBuffer(window + carried, n, pos, kErrReadSignatureWindow);
    const std::size_t total = carried + static_cast<std::size_t>(n);
    // window[0] lies `carried` bytes before pos, so window_start + i is the file offset of
    // window[i].
    const std::int64_t window_start = pos - static_cast<std::int64_t>(carried);
    for (std::size_t i = 0; i + 4 <= total; ++i) {
      // Jump to the next place where the first byte matches.
      const void* first = std::memchr(window + i, sgn[0], total - 3 - i);
      if (first == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(first) - window);
      // On a mismatch the loop's ++i moves one byte past this candidate.
      if (std::memcmp(window + i, sgn.data(), 4) != 0) continue;
      const std::int64_t at = window_start + static_cast<std::int64_t>(i);
      // A database-signature match without a valid header there is skipped, and the scan goes on.
      if (!is_db || IsDBHeaderValid(at)) {
        result = at - StartOffset;
        break;
      }
    }
    // The last three bytes become the front of the next window; a signature starting at total - 3
    // has only three bytes so far, and it is matched once the next read supplies its fourth.
    carried = std::min<std::size_t>(3, total);
    std::memmove(window, window + total - carried, carried);
    pos += n;
  }
  Unlock();
  return result;
}

}  // namespace kvt
