// Update archives as the web upgrade unpacks them: arbitrary bytes written
// as the downloaded archive into a fresh temporary folder and unpacked into
// its folder "out". Whatever the input, nothing may appear in the temporary
// folder but the archive and "out", no link may be created, and a refused
// archive leaves "out" holding nothing but folders.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/upgrade/zip_extract.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string pattern = (fs::temp_directory_path() / "fuzz_upgrade_archive_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 0;
  const fs::path root = pattern;
  const fs::path archive = root / "in.zip";
  const fs::path out = root / "out";
  fs::create_directory(out);
  {
    std::ofstream file(archive, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Small bounds keep every input's unpacked size small.
  app::ZipBounds bounds;
  bounds.max_total_size = 8u << 20;
  bounds.max_entries = 1000;
  const app::ZipExtractResult result = app::ExtractZipSafely(archive.string(), out.string(), "ZuMEK", "", bounds);

  std::size_t top = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    ++top;
    if (entry.path() != archive && entry.path() != out) std::abort();
  }
  if (top != 2) std::abort();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) std::abort();
    if (S_ISLNK(st.st_mode)) std::abort();
    if (!S_ISDIR(st.st_mode) && (!result.ok || !S_ISREG(st.st_mode))) std::abort();
  }
  if (ec) std::abort();
  fs::remove_all(root, ec);
  return 0;
}
