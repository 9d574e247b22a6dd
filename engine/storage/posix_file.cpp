/*
 * Opens storage files on a POSIX descriptor and serves positioned reads and writes, length,
 * truncation, data sync and non-blocking whole-file locks, retrying each call on EINTR and
 * reporting errno as a generic std::error_code. open_storage_file opens through PosixFile::open
 * and then passes the new file to the process-wide wrapper, if one is set, which may return
 * another FileIo. The wrapper sits in a function-local static guarded by its own mutex.
 * set_file_io_wrapper replaces it under that lock.
 */
#include "engine/storage/posix_file.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt {
namespace {

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
FileIoWrapper& hook() {
  static FileIoWrapper w;
  return w;
}

}  // namespace

std::unique_ptr<PosixFile> PosixFile::open(const std::string& path, OpenKind kind,
                                           std::error_code& error) {
  int flags = O_CLOEXEC;
  switch (kind) {
    case OpenKind::CreateReplace: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenKind::OpenReadWrite: flags |= O_RDWR; break;
    case OpenKind::OpenReadOnly: flags |= O_RDONLY; break;
    case OpenKind::CreateKeep: flags |= O_RDWR | O_CREAT; break;
  }
  int fd;
  do {
    // The 0644 mode matters only when O_CREAT creates the file.
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno_code(errno);
    return nullptr;
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so it is refused here as EISDIR; if fstat itself fails
  // the file is kept.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = errno_code(EISDIR);
    return nullptr;
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  error.clear();
  return std::unique_ptr<PosixFile>(new PosixFile(fd));
}

PosixFile::~PosixFile() { (void)close(); }

std::error_code PosixFile::close() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  // Cleared before the result is checked, so a later close or the destructor does nothing. EINTR
  // counts as success and the descriptor is not closed again.
  fd_ = -1;
  return rc == 0 || errno == EINTR ? std::error_code{} : errno_code(errno);
}

std::error_code PosixFile::read_at(std::int64_t pos, void* buffer, std::size_t count) {
  auto* p = static_cast<char*>(buffer);
  while (count > 0) {
    // pread may move fewer bytes than asked: for count 4096 and a return of 1000, the next call
    // reads 3096 bytes at pos+1000.
    const ssize_t n = ::pread(fd_, p, count, pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    if (n == 0) return errno_code(EIO);  // end of file before count bytes
    p += n;
    pos += n;
    count -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code PosixFile::write_at(std::int64_t pos, const void* buffer, std::size_t count) {
  const auto* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, p, count, pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    // A zero-byte write would repeat forever, so it is reported as ENOSPC.
    if (n == 0) return errno_code(ENOSPC);
    p += n;
    pos += n;
    count -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code PosixFile::truncate(std::int64_t length) {
  while (::ftruncate(fd_, length) != 0) {
    if (errno != EINTR) return errno_code(errno);
  }
  return {};
}

std::error_code PosixFile::size(std::int64_t& length) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno_code(errno);
  length = st.st_size;
  return {};
}

std::error_code PosixFile::sync() {
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return errno_code(errno);
  }
  return {};
}

std::error_code PosixFile::try_lock(bool exclusive) {
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; only EINTR is retried.
  while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno != EINTR) return errno_code(errno);
  }
  return {};
}

std::error_code PosixFile::unlock() {
  while (::flock(fd_, LOCK_UN) != 0) {
    if (errno != EINTR) return errno_code(errno);
  }
  return {};
}

std::unique_ptr<FileIo> open_storage_file(const std::string& path, OpenKind kind,
                                          std::error_code& error) {
  std::unique_ptr<FileIo> file = PosixFile::open(path, kind, error);
  if (!file) return nullptr;
  FileIoWrapper wrapper;
  {
    std::lock_guard<std::mutex> g(hook_mutex());
    // The wrapper is copied under the lock and called after it is released, so it runs without the
    // mutex held.
    wrapper = hook();
  }
  if (wrapper) file = wrapper(std::move(file), path);
  return file;
}

void set_file_io_wrapper(FileIoWrapper wrapper) {
  std::lock_guard<std::mutex> g(hook_mutex());
  hook() = std::move(wrapper);
}

std::string system_error_text(int error) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = ::strerror_r(error, buf, sizeof buf);
  // A null text gives an empty string.
  return text ? std::string(text) : std::string();
}

}  // namespace kvt
