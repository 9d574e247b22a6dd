#pragma once
// posix_file: the byte-level file the database layer reads and writes
// through. FileIo is the interface (positioned transfers, length, sync,
// whole-file advisory locks); PosixFile implements it on a POSIX descriptor.
// Everything reports errno through std::error_code and throws nothing; the
// engine maps failures to its own errors (KVTDatabaseFile.cpp,
// write_group_journal.cpp).
//
// A process-wide wrapper hook lets tests put a fault-injecting or
// power-loss-simulating decorator around every file the storage layer opens
// (database files and journals alike).
//
// Ownership: a PosixFile owns its descriptor and closes it in the
// destructor.
// Thread safety: one PosixFile may be used by several threads at once for
// pread/pwrite (no shared file position); the hook is set by tests before
// files are opened.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace kvt {

class FileIo {
 public:
  virtual ~FileIo() = default;
  // Reads exactly `count` bytes at `pos`; a transfer that ends early (end
  // of file) reports EIO.
  virtual std::error_code read_at(std::int64_t pos, void* buffer, std::size_t count) = 0;
  // Writes exactly `count` bytes at `pos` (extending the file as needed).
  virtual std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) = 0;
  virtual std::error_code truncate(std::int64_t length) = 0;
  virtual std::error_code size(std::int64_t& length) = 0;
  // fdatasync.
  virtual std::error_code sync() = 0;
  // flock: exclusive or shared, never waiting; EWOULDBLOCK when held.
  virtual std::error_code try_lock(bool exclusive) = 0;
  virtual std::error_code unlock() = 0;
};

enum class OpenKind : std::uint8_t {
  CreateReplace,  // O_CREAT|O_TRUNC, read-write
  OpenReadWrite,
  OpenReadOnly,
  CreateKeep,     // O_CREAT without truncation, read-write (journals)
};

class PosixFile final : public FileIo {
 public:
  // Opens `path`; on failure returns nullptr and sets `error`.
  static std::unique_ptr<PosixFile> open(const std::string& path, OpenKind kind,
                                         std::error_code& error);
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::error_code read_at(std::int64_t pos, void* buffer, std::size_t count) override;
  std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) override;
  std::error_code truncate(std::int64_t length) override;
  std::error_code size(std::int64_t& length) override;
  std::error_code sync() override;
  std::error_code try_lock(bool exclusive) override;
  std::error_code unlock() override;
  // Closes the descriptor now; reports the close error.
  std::error_code close();

 private:
  explicit PosixFile(int fd) : fd_(fd) {}
  int fd_;
};

// Opens `path` as PosixFile and passes it through the wrapper hook.
std::unique_ptr<FileIo> open_storage_file(const std::string& path, OpenKind kind,
                                          std::error_code& error);

// The wrapper hook (tests): given the freshly opened file and its path,
// returns the object to use instead. Empty = no wrapping.
using FileIoWrapper =
    std::function<std::unique_ptr<FileIo>(std::unique_ptr<FileIo>, const std::string& path)>;
void set_file_io_wrapper(FileIoWrapper wrapper);

// The system's text for an errno value (strerror_r).
std::string system_error_text(int error);

}  // namespace kvt
