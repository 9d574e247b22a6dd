#pragma once
// Test support for the storage tests: a temporary folder, whole-file
// helpers, edits of a file image's headers through their codecs, and the
// fault-injecting file used by the crash tests (crash_harness.h runs them).
//
// FaultFile wraps a FileIo. A shared FaultPlan counts writes, truncates and
// syncs of every wrapped file; at the planned operation it ends the process
// (_exit), optionally after writing only the first half of the transfer (a
// torn write), or kills it with SIGKILL before the operation, or simulates
// a power cut: every file is reset to its synced image plus a random subset
// of its unsynced writes (some of them torn), then the process ends.
// Thread safety: one thread (the crash tests run single-threaded children).
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/KVTPageArray.h"
#include "engine/storage/database_header_format.h"
#include "engine/storage/posix_file.h"

namespace kvt::test {

class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp");
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool file_exists(const std::string& path);

// The numbers of a page array, in order; and an array of numbers.
std::vector<std::int32_t> page_numbers(const TKVTPageArray& pages);
TKVTPageArray page_array(const std::vector<std::int32_t>& numbers);

// Where page 0 starts in a plain file of the current version without
// reserved bytes: behind the database, free-space-manager, tables-list and
// stored-functions headers and the lock bytes.
inline constexpr std::int64_t kPlainFirstPageOffset =
    static_cast<std::int64_t>(kDBHeaderSize + kFSMHeaderSize + kTLHeaderSize + kLockedBytesCount) +
    kSFMHeaderSize;

// Rewrite the database header at `at` (0 for a plain file), or the
// free-space-manager header behind it, of a file image through the
// records' codecs, so a damaged field is named, not found by its offset.
void edit_db_header(std::vector<std::uint8_t>& file, const std::function<void(TKVTDBHeader&)>& edit,
                    std::size_t at = 0);
void edit_fsm_header(std::vector<std::uint8_t>& file,
                     const std::function<void(TKVTFSMHeader&)>& edit, std::size_t at = 0);

// The native code of the EKVTException `f` raises; 0 when it raises none.
std::int32_t native_code(const std::function<void()>& f);

enum class FaultAction : std::uint8_t { None, Exit, TornExit, Kill, PowerCut };

struct FaultPlan {
  std::int64_t fail_at = -1;  // 1-based operation number; -1 never
  FaultAction action = FaultAction::None;
  std::uint32_t seed = 1;
  std::int64_t count = 0;     // operations so far
};

// Call first in a forked child: new page caches register with a private
// cache manager without a thread (the parent's manager thread does not
// exist in the child, and its locks may have been copied held).
void isolate_forked_child();

// Installs the wrapper hook for every storage file opened from now on;
// the plan must outlive the files. uninstall_fault_files() removes it.
void install_fault_files(FaultPlan& plan);
void uninstall_fault_files();

}  // namespace kvt::test
