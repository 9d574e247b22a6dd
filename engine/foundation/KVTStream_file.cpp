// TKVTFileStream: a file stream on POSIX descriptors (KVTStream.h).
//
// Transfers use pread/pwrite at the stream's own position, looping over
// partial transfers and EINTR. Sharing between opens is kept with
// open-file-description (OFD) locks, which belong to one open of the file
// and so also separate two opens inside one process. Each open holds a
// shared lock on the marker bytes that describe it, far beyond any real
// file size (the file's own bytes and the database's byte locks are never
// near them):
//   kShareBase + 0   the open reads
//   kShareBase + 1   the open writes
//   kShareBase + 2   the open denies reading to others
//   kShareBase + 3   the open denies writing to others
// An open first takes its markers, then looks for a conflicting marker of
// another open (a read wanted while another denies reading, ...). Two opens
// racing each other may then both see the conflict and both fail, never
// both succeed. Where the file system has no OFD locks, opens are not
// coordinated.
//
// Mode word -> open(2):
//   kCreate (0xFF00)   O_RDWR | O_CREAT, truncated once the sharing allows
//                      it; shares reading and writing
//   low bits 0 / 1 / 2 O_RDONLY / O_WRONLY / O_RDWR of an existing file;
//                      low bits 3 are refused
//   sharing 0x10       denies reading and writing to others
//   sharing 0x20       denies writing to others
//   any other sharing  denies nothing
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"
#include "platform/core/utf.h"

namespace kvt {

namespace {

constexpr off_t kShareBase = std::numeric_limits<off_t>::max() - 15;
constexpr off_t kMarkReading = 0, kMarkWriting = 1, kMarkDenyRead = 2, kMarkDenyWrite = 3;

// One transfer call never asks for more than this (Linux moves at most
// about 2 GiB per call anyway).
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

struct ShareRequest {
  bool reads;
  bool writes;
  bool deny_read;
  bool deny_write;
};

ShareRequest share_request(std::uint16_t mode) {
  if (mode == file_mode::kCreate) return {true, true, false, false};
  const std::uint16_t access = mode & 0x3;
  const std::uint16_t sharing = mode & 0xF0;
  ShareRequest r{access == file_mode::kOpenRead || access == file_mode::kOpenReadWrite,
                 access == file_mode::kOpenWrite || access == file_mode::kOpenReadWrite, false,
                 false};
  if (sharing == file_mode::kShareExclusive) {
    r.deny_read = r.deny_write = true;
  } else if (sharing == file_mode::kShareDenyWrite) {
    r.deny_write = true;
  }
  return r;
}

enum class LockResult { Taken, Unsupported, Conflict };

LockResult take_marker(int fd, off_t mark) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + mark;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return LockResult::Taken;
  if (errno == EAGAIN || errno == EACCES) return LockResult::Conflict;
  return LockResult::Unsupported;
}

// Whether another open holds the marker.
bool marker_held_by_other(int fd, off_t mark) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + mark;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Takes the markers of `r` on lock_fd and checks the other opens' markers.
// False when the sharing of this open and another one's conflict.
bool claim_sharing(int lock_fd, const ShareRequest& r) {
  const std::pair<bool, off_t> marks[] = {{r.reads, kMarkReading},
                                          {r.writes, kMarkWriting},
                                          {r.deny_read, kMarkDenyRead},
                                          {r.deny_write, kMarkDenyWrite}};
  for (const auto& [wanted, mark] : marks) {
    if (!wanted) continue;
    switch (take_marker(lock_fd, mark)) {
      case LockResult::Taken:
        break;
      case LockResult::Unsupported:
        return true;  // no OFD locks here: opens are not coordinated
      case LockResult::Conflict:
        return false;
    }
  }
  if (r.reads && marker_held_by_other(lock_fd, kMarkDenyRead)) return false;
  if (r.writes && marker_held_by_other(lock_fd, kMarkDenyWrite)) return false;
  if (r.deny_read && marker_held_by_other(lock_fd, kMarkReading)) return false;
  if (r.deny_write && marker_held_by_other(lock_fd, kMarkWriting)) return false;
  return true;
}

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

[[noreturn]] void raise_os_error(int error, const char* what) {
  throw EOSError(error, plat::utf8_to_utf16(std::string(what) + ": " + std::strerror(error)));
}

}  // namespace

TKVTFileStream::TKVTFileStream(const std::filesystem::path& FileName, std::uint16_t Mode)
    : FFileName(FileName), FMode(Mode) {
  const bool create = Mode == file_mode::kCreate;
  const auto fail = [&]() {
    close_fd(lock_fd_);
    close_fd(FHandle);
    const std::u16string name = FFileName.u16string();
    if (create) RaiseKVTError(kErrCannotCreateFile, u"Cannot create file. FileName = %s", {name});
    RaiseKVTError(kErrCannotOpenFile, u"Cannot open file. FileName = %s, Mode = %d", {name, Mode});
  };

  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT;
  } else {
    switch (Mode & 0x3) {
      case file_mode::kOpenRead:
        flags |= O_RDONLY;
        break;
      case file_mode::kOpenWrite:
        flags |= O_WRONLY;
        break;
      case file_mode::kOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        fail();
    }
  }
  if (FFileName.empty()) fail();
  do {
    FHandle = ::open(FFileName.c_str(), flags, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) fail();

  struct stat st {};
  if (::fstat(FHandle, &st) != 0 || S_ISDIR(st.st_mode)) fail();

  // OFD read locks need a descriptor open for reading.
  const ShareRequest request = share_request(Mode);
  if (request.reads) {
    lock_fd_ = ::dup(FHandle);
  } else {
    lock_fd_ = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (lock_fd_ >= 0 && !claim_sharing(lock_fd_, request)) fail();

  if (create) {
    int rc;
    do {
      rc = ::ftruncate(FHandle, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) fail();
  }
}

TKVTFileStream::~TKVTFileStream() {
  // Closing the lock descriptor drops this open's sharing markers. dup()
  // shares the open file description, so the markers live until both
  // descriptors are closed.
  close_fd(lock_fd_);
  close_fd(FHandle);
}

std::int64_t TKVTFileStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  auto* out = static_cast<std::uint8_t*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    const std::int64_t want = std::min(Count - done, kMaxTransfer);
    const ssize_t got = ::pread(FHandle, out + done, static_cast<std::size_t>(want),
                                static_cast<off_t>(FPosition + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  FPosition += done;
  return done;
}

std::int64_t TKVTFileStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    const std::int64_t want = std::min(Count - done, kMaxTransfer);
    const ssize_t put = ::pwrite(FHandle, in + done, static_cast<std::size_t>(want),
                                 static_cast<off_t>(FPosition + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (put == 0) break;
    done += put;
  }
  FPosition += done;
  return done;
}

std::int64_t TKVTFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t target;
  switch (Origin) {
    case soBeginning:
      target = Offset;
      break;
    case soCurrent:
      target = checked_add(FPosition, Offset);
      break;
    case soEnd:
      target = checked_add(GetSize(), Offset);
      break;
    default:
      raise_range_error();
  }
  if (target < 0) raise_range_error();
  FPosition = target;
  return FPosition;
}

std::int64_t TKVTFileStream::GetSize() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) raise_os_error(errno, "Cannot read file size");
  return st.st_size;
}

void TKVTFileStream::SetSize(std::int64_t NewSize) {
  const std::int64_t remembered = FPosition;
  if (NewSize < 0) raise_os_error(EINVAL, "Cannot set file size");
  int rc;
  do {
    rc = ::ftruncate(FHandle, static_cast<off_t>(NewSize));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) raise_os_error(errno, "Cannot set file size");
  FPosition = remembered > NewSize ? NewSize : remembered;
}

void TKVTFileStream::ZeroFill() {
  constexpr std::int64_t kPiece = 4096;
  static const std::uint8_t zeros[kPiece] = {};
  const std::int64_t size = GetSize();
  FPosition = 0;
  while (FPosition < size) {
    const std::int64_t n = std::min(kPiece, size - FPosition);
    errno = 0;
    if (Write(zeros, n) != n) raise_os_error(errno != 0 ? errno : EIO, "Cannot zero-fill file");
  }
}

}  // namespace kvt
