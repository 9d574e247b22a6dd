#pragma once
// database_file_key: the identity of a disk database's file, by which the
// process finds the database data already open for it. Two names name the
// same database when they lead to the same file: the same canonical path
// (symbolic links, "." and ".." resolved, relative names taken from the
// current folder; letter case kept, as the file system keeps it) or, while
// the file exists, the same device and inode (a hard link, a path that
// changed spelling). Names are UTF-16 and reach the file system as UTF-8.
// Thread safety: plain values; database_file_key_of asks the file system.
#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

struct database_file_key {
  std::string path;        // canonical path (UTF-8); empty for an empty name
  bool has_id = false;     // the file existed when the key was made
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The key of FileName. Never throws for names the file system refuses: a
// path that cannot be resolved keeps its absolute, normalized spelling.
database_file_key database_file_key_of(std::u16string_view FileName);

// True when both keys name one file (see above); an empty key matches none.
bool same_database_file(const database_file_key& A, const database_file_key& B) noexcept;

}  // namespace kvt
