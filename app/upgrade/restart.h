#pragma once
// The file operations around the upgrade's restart: moving the running
// executable aside without ever replacing a file, and starting the new
// executable. The start goes through the small interface AppRestarter so
// tests can stand in for it; the real one starts the program by its
// absolute path, without a shell and without a PATH search.
//
// Thread safety: no shared state.
#include <filesystem>
#include <string>

namespace app {

// Renames `from` to `to`; fails (false, `error` set) when `to` exists, as
// it does for any other reason. Never replaces a file.
bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

class AppRestarter {
 public:
  virtual ~AppRestarter() = default;
  // Starts the executable at `absolute_path` as a new process; false (with
  // `error`) when it could not be started.
  virtual bool Restart(const std::filesystem::path& absolute_path, std::string& error) = 0;
};

// posix_spawn of the absolute path with the path as its only argument; the
// new process inherits the environment and the current folder.
class ProcessRestarter final : public AppRestarter {
 public:
  bool Restart(const std::filesystem::path& absolute_path, std::string& error) override;
};

}  // namespace app
