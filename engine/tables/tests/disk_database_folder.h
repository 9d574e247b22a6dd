#pragma once
// Test helper: a temporary folder holding one disk database file, removed
// with the object, and local sessions for that file with the settings the
// program uses (4 sessions, 4,096-byte pages, extents of 8, table-lock
// waits of up to 1 s), shared or exclusive.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/tables/KVTLocalSession.h"

namespace kvt::test {

class DiskDatabaseFolder {
 public:
  // Folder <base>/kvt_<tag>_<pid>, file <name> in it; the base is the
  // system's temporary folder unless given.
  DiskDatabaseFolder(const std::string& tag, const std::string& name,
                     const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : dir_(base / ("kvt_" + tag + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / name).string();
  }
  ~DiskDatabaseFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  DiskDatabaseFolder(const DiskDatabaseFolder&) = delete;
  DiskDatabaseFolder& operator=(const DiskDatabaseFolder&) = delete;

  const std::filesystem::path& dir() const noexcept { return dir_; }
  const std::string& file() const noexcept { return file_; }
  std::unique_ptr<TKVTLocalSession> session(bool exclusive = false) const {
    auto s = std::make_unique<TKVTLocalSession>();
    s->FDatabaseFileName = file_;
    s->FOptions.MaxSessionCount = 4;
    s->FOptions.PageSize = 4096;
    s->FOptions.ExtentPageCount = 8;
    s->FLockParams = TKVTLockParams{1000, 1};
    s->FExclusive = exclusive;
    return s;
  }
  // A session() connected to the database, which must exist.
  std::unique_ptr<TKVTLocalSession> connected_session() const {
    auto s = session();
    s->SetConnected(true);
    return s;
  }

 private:
  std::filesystem::path dir_;
  std::string file_;
};

}  // namespace kvt::test
