#pragma once
// Whole-file operations on database files and the files saved from
// databases, each aware of the write-group journal "<file>-kvtj" that lies
// beside a disk database (engine/storage/write_group_journal.h):
//  - ExclusiveFileLock: proof that no other open of a file exists, in this
//    process or another (flock LOCK_EX|LOCK_NB on a descriptor of its own;
//    every database open holds LOCK_SH or LOCK_EX on the file). Held from
//    just before a file is deleted, renamed or replaced until that is done.
//  - AtomicFileWriter: creates or replaces a file so that a failure at any
//    point leaves the old file as it was: the bytes go to a temporary file
//    beside the target, which is synced, renamed over the target, and the
//    folder synced.
//  - journal helpers: whether a database has a hot journal (one a crash left
//    that the next read-write open must roll back), removing a journal.
// Ownership: each object owns the descriptors and temporary file it made.
// Thread safety: one thread per object; the functions are reentrant.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/KVTStream.h"

namespace kvt {

// Renaming a database file failed; the message gives both names and the
// system's text. Neither file was changed.
inline constexpr std::int32_t kErrRenameDatabaseFile = 30461;
// A database with a hot journal cannot be renamed, copied or backed up
// until a read-write open has rolled the journal back.
inline constexpr std::int32_t kErrDatabaseNeedsRecovery = 30462;
// Creating, writing, syncing or renaming the temporary file of an atomic
// write failed (the system's text in the message), or the target is open
// elsewhere; the target is unchanged.
inline constexpr std::int32_t kErrAtomicWriteFailed = 30463;

// The path an engine file-name pair names, as UTF-8: WideFirst picks the
// wide name when it is not empty, else the ANSI name (decoded with the
// engine code page); !WideFirst picks the ANSI name when it is not empty.
std::string file_name_pair_path(std::string_view AnsiName, std::u16string_view WideName,
                                bool WideFirst);

// Whether the journal beside DatabasePath has a valid header: a group was
// interrupted, and the file holds half-written blocks until a read-write
// open rolls it back. An invalidated (zeroed) or missing journal is not hot.
bool has_hot_journal(const std::string& DatabasePath);
// Removes the journal beside DatabasePath; a missing journal is no error.
// Returns false when it exists and cannot be removed.
bool remove_journal(const std::string& DatabasePath);

class ExclusiveFileLock {
 public:
  // Tries the lock at once. Held() tells whether it was granted; Missing()
  // that the file does not exist (nothing to guard).
  explicit ExclusiveFileLock(const std::string& Path);
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  ~ExclusiveFileLock();  // releases the lock

  bool Held() const noexcept { return FFd >= 0; }
  bool Missing() const noexcept { return FMissing; }
  // The errno of a refused or failed attempt (EWOULDBLOCK: open elsewhere).
  int Error() const noexcept { return FErrno; }

 private:
  int FFd = -1;
  bool FMissing = false;
  int FErrno = 0;
};

class AtomicFileWriter {
 public:
  // Creates ".<name>.kvttmpXXXXXX" in Target's folder. Throws
  // kErrAtomicWriteFailed when it cannot.
  explicit AtomicFileWriter(std::string Target);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  // Without Commit: the temporary file is removed; the target is untouched.
  ~AtomicFileWriter();

  // The temporary file as an engine stream (position 0 at start).
  TKVTStream& Stream() noexcept { return *FStream; }
  const std::string& TemporaryPath() const noexcept { return FTemporary; }
  const std::string& Target() const noexcept { return FTarget; }

  // Syncs the temporary file, takes ExclusiveFileLock on an existing target
  // (refused: kErrAtomicWriteFailed "in use", nothing changed), removes the
  // target's journal, renames the temporary file over the target and syncs
  // the folder. Throws kErrAtomicWriteFailed with the system's text;
  // before the rename nothing of the target has changed.
  void Commit();

 private:
  std::string FTarget;
  std::string FTemporary;
  int FFd = -1;
  std::unique_ptr<TKVTStream> FStream;
  bool FCommitted = false;
};

// Creates an empty file ".<name>.kvttmpXXXXXX" in Target's folder, for a
// database that is built there and later put in Target's place; returns
// its path. Throws kErrAtomicWriteFailed when it cannot.
std::string create_temporary_beside(const std::string& Target);

// Puts the finished file Temporary (closed) in Target's place: syncs it,
// takes ExclusiveFileLock on an existing Target and holds it to the end
// (refused: kErrAtomicWriteFailed "in use"), links the old Target under
// KeepOriginalAs when that is not empty, removes Target's journal, renames
// Temporary over Target and syncs the folder. Target always names a whole
// file. Throws kErrAtomicWriteFailed with the system's text; on failure
// Target is unchanged, a link already made is removed again, and Temporary
// is left for the caller.
void replace_with_temporary(const std::string& Temporary, const std::string& Target,
                            const std::string& KeepOriginalAs);

// Renames the database file From to To without ever replacing a file:
// renameat2(RENAME_NOREPLACE), and across file systems a copy beside To,
// synced, linked into place without replacing, then From unlinked. Refuses
// (kErrDatabaseNeedsRecovery) a database with a hot journal, and
// (kErrRenameDatabaseFile, "in use") one that is open elsewhere; an
// invalidated journal is removed. Any failure raises kErrRenameDatabaseFile
// with the system's text and leaves both names as they were.
void rename_database_file(const std::string& From, const std::string& To);

}  // namespace kvt
