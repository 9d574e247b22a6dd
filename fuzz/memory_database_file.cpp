// In-memory database and journal files for the database fuzz targets
// (memory_database_file.h).
#include "fuzz/memory_database_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/storage/cache_manager.h"
#include "engine/storage/posix_file.h"
#include "engine/storage/write_group_journal.h"

namespace kvt::fuzz {
namespace {

std::error_code error(int e) { return {e, std::generic_category()}; }

// The bytes of one path; every open of the path shares them.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::size_t cap = kMaxMemoryFileBytes;
};

// FileIo over an Image, with PosixFile's answers: EIO for a read past the
// end, ENOSPC past the cap, locks always granted (one opener at a time).
class MemoryFile final : public FileIo {
 public:
  explicit MemoryFile(Image& image) : image_(image) {}

  // A read must lie wholly inside the bytes, else EIO. The test `count > size - at` cannot
  // overflow once `at <= size`. Example: size 10, pos 8, count 4 gives 4 > 2, so EIO.
  std::error_code read_at(std::int64_t pos, void* buffer, std::size_t count) override {
    if (pos < 0) return error(EINVAL);
    const auto at = static_cast<std::uint64_t>(pos);
    const std::size_t size = image_.bytes.size();
    if (at > size || count > size - at) return error(EIO);
    if (count > 0) std::memcpy(buffer, image_.bytes.data() + pos, count);
    return {};
  }
  std::error_code write_at(std::int64_t pos, const void* buffer, std::size_t count) override {
    if (pos < 0) return error(EINVAL);
    const auto at = static_cast<std::uint64_t>(pos);
    // Written as a subtraction so that pos + count cannot wrap past the cap check.
    if (at > image_.cap || count > image_.cap - at) return error(ENOSPC);
    const std::size_t end = static_cast<std::size_t>(pos) + count;
    // A write past the end grows the image, and any gap before pos reads back as zeros.
    if (end > image_.bytes.size()) image_.bytes.resize(end, 0);
    if (count > 0) std::memcpy(image_.bytes.data() + pos, buffer, count);
    return {};
  }
  // Truncate can also lengthen the file, zero-filled, up to the cap.
  std::error_code truncate(std::int64_t length) override {
    if (length < 0) return error(EINVAL);
    if (static_cast<std::uint64_t>(length) > image_.cap) return error(ENOSPC);
    image_.bytes.resize(static_cast<std::size_t>(length), 0);
    return {};
  }
  std::error_code size(std::int64_t& length) override {
    length = static_cast<std::int64_t>(image_.bytes.size());
    return {};
  }
  std::error_code sync() override { return {}; }
  std::error_code try_lock(bool) override { return {}; }
  std::error_code unlock() override { return {}; }

 private:
  Image& image_;
};

CacheSweepSettings sweeps_without_thread() {
  CacheSweepSettings settings;
  settings.run_thread = false;
  return settings;
}

// cache_manager_scope is built after cache_manager and takes it by reference, so these two members
// must stay in this order.
struct Files {
  std::string database_path;
  std::string journal_path;
  Image database;
  Image journal;
  TKVTCacheManagerThread cache_manager{nullptr, sweeps_without_thread()};
  ScopedCacheManager cache_manager_scope{cache_manager};
};

// Set up once; never destroyed (the hook refers to it until exit).
Files* g_files = nullptr;

void remove_placeholders() {
  ::unlink(g_files->database_path.c_str());
  ::unlink(g_files->journal_path.c_str());
}

// Builds everything on the first call. The empty placeholder lets the open path find a real file,
// and the wrapper then swaps in the image for both paths.
Files& files() {
  if (g_files != nullptr) return *g_files;
  auto* f = new Files;
  const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  // The process id keeps fuzzing processes that share the folder from opening each other's
  // placeholders.
  f->database_path = std::string(dir) + "/kvt_fuzz_" + std::to_string(::getpid()) + ".db";
  f->journal_path = journal_path_for(f->database_path);
  ::unlink(f->journal_path.c_str());
  const int fd = ::open(f->database_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror("memory_database_file: cannot create the placeholder file");
    std::abort();
  }
  ::close(fd);
  // Every other path keeps its real file.
  set_file_io_wrapper([f](std::unique_ptr<FileIo> real, const std::string& path) {
    if (path == f->database_path) return std::unique_ptr<FileIo>(new MemoryFile(f->database));
    if (path == f->journal_path) return std::unique_ptr<FileIo>(new MemoryFile(f->journal));
    return real;
  });
  // Set before atexit registers remove_placeholders, which reads the paths through g_files.
  g_files = f;
  std::atexit(remove_placeholders);
  return *f;
}

}  // namespace

const std::string& use_as_database_file(const std::uint8_t* data, std::size_t size) {
  Files& f = files();
  f.database.bytes.assign(data, data + size);
  // The cap grows with the input. For a 1,000-byte input it is 4,194,304 + 2,000 = 4,196,304
  // bytes.
  f.database.cap = kMaxMemoryFileBytes + 2 * size;
  // Clearing the journal means no journal written during an earlier input is seen by this one.
  f.journal.bytes.clear();
  f.journal.cap = f.database.cap;
  return f.database_path;
}

}  // namespace kvt::fuzz
