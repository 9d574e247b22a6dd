/*
 * Turns a UTF-16 file name into a key for comparing database files: a canonical UTF-8 path, plus
 * device and inode from stat when the file exists. same_database_file matches keys by path first,
 * then by that pair.
 */
#include "engine/tables/database_file_key.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/core/utf.h"

namespace kvt {

database_file_key database_file_key_of(std::u16string_view FileName) {
  database_file_key key;
  if (FileName.empty()) return key;
  const std::filesystem::path given(plat::utf16_to_utf8(FileName));
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(given, ec);
  // When resolving fails, the absolute or given spelling is normalized lexically instead.
  if (ec) {
    ec.clear();
    canonical = std::filesystem::absolute(given, ec);
    if (ec) canonical = given;
    canonical = canonical.lexically_normal();
  }
  key.path = canonical.string();
  struct stat st {};
  if (::stat(key.path.c_str(), &st) == 0) {
    key.has_id = true;
    key.device = static_cast<std::uint64_t>(st.st_dev);
    key.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  return key;
}

bool same_database_file(const database_file_key& A, const database_file_key& B) noexcept {
  if (A.path.empty() || B.path.empty()) return false;
  if (A.path == B.path) return true;
  // Both ids are required, so two missing files never match on their zero device and inode.
  return A.has_id && B.has_id && A.device == B.device && A.inode == B.inode;
}

}  // namespace kvt
