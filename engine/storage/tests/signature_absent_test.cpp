// The database signature is built at run time, so no program or library of
// this build carries its four bytes: a program with a database appended
// behind it would otherwise be found at its own code. The test reads every
// object, library and executable of the build tree; in a program that
// carries an appended database, the first occurrence must be that
// database's valid header.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/foundation/KVTConst.h"
#include "engine/storage/KVTDatabaseFile.h"

namespace kvt {
namespace signature_absent_test {
namespace {

namespace fs = std::filesystem;

bool is_binary(std::string_view bytes) {
  return bytes.starts_with("\x7f" "ELF") || bytes.starts_with("!<arch>\n");
}

// A read-only mapping of a whole file: the build tree holds gigabytes of
// binaries, which copying into memory would make the slowest test of all.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<std::size_t>(size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

TEST(SignatureAbsent, NoBuiltBinaryCarriesTheSignature) {
  const auto& sig = DatabaseSignature();
  const std::string needle(sig.begin(), sig.end());
  std::size_t scanned = 0;
  for (const auto& e : fs::recursive_directory_iterator(KVT_BUILD_TREE)) {
    if (!e.is_regular_file() || e.path().string().find("CMakeFiles/CMakeTmp") != std::string::npos)
      continue;
    const MappedFile file(e.path());
    const std::string_view bytes = file.bytes();
    if (!is_binary(bytes)) continue;
    ++scanned;
    const void* hit = ::memmem(bytes.data(), bytes.size(), needle.data(), needle.size());
    if (hit == nullptr) continue;
    const std::int64_t at = static_cast<const char*>(hit) - bytes.data();
    // Only a database appended behind the program may carry it.
    TKVTDatabaseFile f;
    TKVTAccessMode am = amReadOnly;
    TKVTShareMode sm = smShared;
    f.OpenFile(e.path().string(), {}, am, sm, false);
    EXPECT_TRUE(f.IsDBHeaderValid(at)) << e.path() << " at " << at;
    f.CloseFile();
  }
  EXPECT_GT(scanned, 10u);  // the tree was found and holds this build
}

}  // namespace
}  // namespace signature_absent_test
}  // namespace kvt
