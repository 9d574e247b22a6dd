#pragma once
// Safe unpacking of a downloaded zip archive into one folder. The whole
// archive is checked before anything is written: every entry must be a
// regular file or a folder with a plain relative name (no absolute path, no
// "." or ".." component, no "\", ":" or control character, no name used
// both for a file and for a folder), the archive must
// stay within the size and compression-ratio bounds, and no entry may land on
// a link or another non-regular file already in the folder. Files are then
// written to temporary files beside their targets and renamed into place
// only when all of them are complete, so an archive that fails leaves the
// folder as it was (folders made for its entries aside). No output is ever
// opened through a link.
//
// Thread safety: no shared state; one call at a time per target folder.
#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct ZipBounds {
  std::uint64_t max_total_size = 512ull << 20;  // all entries unpacked
  std::uint64_t max_ratio = 200;                // unpacked : packed, per entry
  std::uint64_t max_entries = 10000;
};

struct ZipExtractResult {
  bool ok = false;
  std::string error;               // why the archive was refused (when !ok)
  std::vector<std::string> files;  // the files written, relative names
};

// True when `name` is an entry name the unpacking accepts (a trailing "/"
// marks a folder).
bool IsSafeZipEntryName(const std::string& name);

// Checks the archive at `archive` and unpacks it into `folder` (absolute,
// existing). The file named `executable_name` (a bare name; may be empty)
// gets mode 0755, every other file 0644. When `required_file` is not empty
// the archive must hold that file at its top level. On refusal nothing is
// written and the result names the reason.
ZipExtractResult ExtractZipSafely(const std::string& archive, const std::string& folder,
                                  const std::string& executable_name, const std::string& required_file,
                                  const ZipBounds& bounds = {});

}  // namespace app
