#include "app/program/program_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace app {

std::filesystem::path program_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

bool IsDirWritable(const std::string& folder) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += "chk.tmp";
  // Create-new: fails when the file exists, so a leftover probe (or a file
  // of someone else's by that name) is never touched.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::unlink(path.c_str());
  ::close(fd);
  return true;
}

}  // namespace app
