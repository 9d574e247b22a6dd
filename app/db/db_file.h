#pragma once
// Whether a database file's path is taken. Anything at the path (a file, a
// folder, a dangling link) or a path that cannot be examined counts as
// taken: the database's open then decides, so a file that cannot be opened
// ends in the engine's error and is never replaced by a new database.
// Thread safe.
#include <filesystem>
#include <system_error>

namespace app {

inline bool database_path_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace app
