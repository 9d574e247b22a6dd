/*
 * Renames a file with renameat2 and RENAME_NOREPLACE, so an existing target makes it fail, and
 * starts a program with posix_spawn; each failure comes back as false with the strerror text.
 */
#include "app/upgrade/restart.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace app {

bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool ProcessRestarter::Restart(const std::filesystem::path& absolute_path, std::string& error) {
  if (!absolute_path.is_absolute()) {
    error = "not an absolute path: " + absolute_path.string();
    return false;
  }
  std::string path = absolute_path.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno, hence strerror(rc); the child
  // is not awaited here.
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  return true;
}

}  // namespace app
