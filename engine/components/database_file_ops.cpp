/*
 * Performs the file-level steps that replace, move or inspect a database file on POSIX systems.
 * New contents go to a hidden temporary made by mkostemp in the target's folder. That file is
 * synced and then renamed over the target, but only when a non-blocking exclusive flock on the
 * target succeeds or the target is absent. A journal beside the target is removed first so it
 * cannot be replayed onto the new file. AtomicFileWriter wraps this for streamed writes, and
 * create_temporary_beside with replace_with_temporary covers a database built by path.
 * rename_database_file moves a file and copies it when the move crosses file systems.
 */
#include "engine/components/database_file_ops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"
#include "engine/storage/posix_file.h"
#include "engine/storage/write_group_journal.h"

namespace kvt {

namespace {

// Journal header fields this unit reads (the full table is in
// engine/storage/write_group_journal.h): "KVTJ" at 0, the header CRC
// (CalcBufferCRC32 over bytes 0..507) at 508, little-endian.
constexpr std::size_t kJournalMagicOffset = 0;
constexpr std::size_t kJournalCrcOffset = 508;
// The CRC field fills the header's last four bytes, so the CRC covers every byte before it.
static_assert(kJournalCrcOffset + 4 == kJournalHeaderSize);

// Gives the folder used for temporaries and folder syncs: "db.kvt" gives ".", "/db.kvt" gives "/",
// and "a/b/db.kvt" gives "a/b".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "a/b/db.kvt" gives "db.kvt"; a path without a slash comes back whole.
std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fsyncs the folder that holds path so a rename, link or unlink done in it reaches disk; the
// callers here ignore a false result.
bool sync_folder(const std::string& path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

[[noreturn]] void raise_atomic(std::u16string_view what, const std::string& path, int err) {
  // "Cannot create file: '%s' Error code: %d. ErrorMessage: %s" carries the
  // step in the name part.
  RaiseKVTError(kErrAtomicWriteFailed, kMessageTable[27],
                {utf8_to_utf16(path) + u" (" + std::u16string(what) + u")", err,
                 utf8_to_utf16(system_error_text(err))});
}

[[noreturn]] void raise_rename(const std::string& from, const std::string& to, int err) {
  RaiseKVTError(kErrRenameDatabaseFile, kMessageTable[29],
                {utf8_to_utf16(from), utf8_to_utf16(to), err, utf8_to_utf16(system_error_text(err))});
}

// An engine stream over a descriptor it borrows: positioned pread/pwrite.
class DescriptorStream final : public TKVTStream {
 public:
  explicit DescriptorStream(int fd) : fd_(fd) {}
  // Reads at the stream's own position with pread, leaving the descriptor's offset alone. It
  // retries on EINTR and returns a short count at end of file or on error instead of throwing.
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    std::int64_t done = 0;
    auto* p = static_cast<char*>(Buffer);
    while (done < Count) {
      const ssize_t n = ::pread(fd_, p + done, static_cast<std::size_t>(Count - done), pos_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
      pos_ += n;
    }
    return done;
  }
  // A write of zero bytes or a failed write ends the loop, so the caller sees a short count rather
  // than an exception.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    std::int64_t done = 0;
    const auto* p = static_cast<const char*>(Buffer);
    while (done < Count) {
      const ssize_t n = ::pwrite(fd_, p + done, static_cast<std::size_t>(Count - done), pos_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
      pos_ += n;
    }
    return done;
  }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    std::int64_t base = 0;
    switch (Origin) {
      case soBeginning: base = 0; break;
      case soCurrent: base = pos_; break;
      // soEnd measures from the size reported by fstat, which is 0 when fstat fails.
      case soEnd: base = GetSize(); break;
    }
    const std::int64_t to = base + Offset;
    // Only a negative position is rejected; a position past the end is kept, and a later write
    // there extends the file.
    if (to < 0) throw ERangeError();
    pos_ = to;
    return pos_;
  }
  void SetSize(std::int64_t NewSize) override {
    if (::ftruncate(fd_, NewSize) != 0) {
      const int err = errno;
      throw EOSError(err, u"ftruncate: " + utf8_to_utf16(system_error_text(err)));
    }
  }
  std::int64_t GetSize() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  }

 private:
  int fd_;
  std::int64_t pos_ = 0;
};

}  // namespace

std::string file_name_pair_path(std::string_view AnsiName, std::u16string_view WideName,
                                bool WideFirst) {
  // With WideFirst set, the wide name wins when it is non-empty; otherwise the wide name is used
  // only when AnsiName is empty. For example, WideFirst false with AnsiName "db" decodes "db"
  // through the engine code page. Both routes end in UTF-8.
  const bool use_wide = WideFirst ? !WideName.empty() : AnsiName.empty();
  if (use_wide) return utf16_to_utf8(WideName);
  return utf16_to_utf8(engine_code_page().decode(AnsiName));
}

// A journal counts as hot only when a full header can be read, the magic matches and the stored
// CRC agrees; a missing, short or damaged journal returns false.
bool has_hot_journal(const std::string& DatabasePath) {
  const int fd = ::open(journal_path_for(DatabasePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<std::uint8_t, kJournalHeaderSize> h{};
  std::size_t got = 0;
  while (got < h.size()) {
    const ssize_t n = ::pread(fd, h.data() + got, h.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < h.size()) return false;
  if (std::memcmp(h.data() + kJournalMagicOffset, "KVTJ", 4) != 0) return false;
  const std::uint32_t stored = static_cast<std::uint32_t>(h[kJournalCrcOffset]) |
                               static_cast<std::uint32_t>(h[kJournalCrcOffset + 1]) << 8 |
                               static_cast<std::uint32_t>(h[kJournalCrcOffset + 2]) << 16 |
                               static_cast<std::uint32_t>(h[kJournalCrcOffset + 3]) << 24;
  return CalcBufferCRC32(0, h.data(), kJournalCrcOffset) == stored;
}

bool remove_journal(const std::string& DatabasePath) {
  // A journal that is already absent counts as removed, so callers can call this without checking
  // first.
  return ::unlink(journal_path_for(DatabasePath).c_str()) == 0 || errno == ENOENT;
}

// ---------------------------------------------------------------------------
// ExclusiveFileLock

ExclusiveFileLock::ExclusiveFileLock(const std::string& Path) {
  // Opening read-only is enough for flock. A missing file is recorded apart from other open errors
  // so that replacing callers can allow it.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FErrno = errno;
    FMissing = FErrno == ENOENT;
    return;
  }
  // LOCK_NB makes a file that is locked elsewhere fail at once, keeping errno, instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    FErrno = errno;
    ::close(fd);
    return;
  }
  FFd = fd;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (FFd >= 0) ::close(FFd);  // closing the descriptor releases the lock
}

// ---------------------------------------------------------------------------
// AtomicFileWriter

AtomicFileWriter::AtomicFileWriter(std::string Target) : FTarget(std::move(Target)) {
  if (FTarget.empty()) raise_atomic(u"mkstemp", FTarget, ENOENT);
  // The temporary is created in the target's own folder so the later rename stays on one file
  // system; mkostemp fills in the XXXXXX.
  std::string name = folder_of(FTarget) + "/." + base_of(FTarget) + ".kvttmpXXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) raise_atomic(u"mkstemp", FTarget, errno);
  FFd = fd;
  FTemporary.assign(buf.data());
  // The new file takes an existing target's permission bits, else 0644.
  struct stat st {};
  const mode_t mode = ::stat(FTarget.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  (void)::fchmod(FFd, mode);
  FStream = std::make_unique<DescriptorStream>(FFd);
}

AtomicFileWriter::~AtomicFileWriter() {
  // The stream is dropped before the descriptor it borrows is closed. Unless Commit succeeded, the
  // temporary is unlinked, so an abandoned write leaves no file behind.
  FStream.reset();
  if (FFd >= 0) ::close(FFd);
  if (!FCommitted && !FTemporary.empty()) ::unlink(FTemporary.c_str());
}

void AtomicFileWriter::Commit() {
  // The data is synced before the rename, so the target name never points at contents that have
  // not yet reached disk.
  if (::fdatasync(FFd) != 0) raise_atomic(u"fdatasync", FTemporary, errno);
  // The lock is held until Commit returns, and the rename is refused while another holder has the
  // target locked; a missing target is allowed.
  ExclusiveFileLock lock(FTarget);
  if (!lock.Held() && !lock.Missing()) raise_atomic(u"in use", FTarget, lock.Error());
  // A journal left beside the old file would be replayed onto the new one.
  if (!remove_journal(FTarget)) raise_atomic(u"journal", FTarget, errno);
  if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
    raise_atomic(u"rename", FTarget, errno);
  }
  // Set before the folder sync, whose result is ignored, so the destructor no longer unlinks the
  // temporary path.
  FCommitted = true;
  sync_folder(FTarget);
}

// ---------------------------------------------------------------------------
// A database built beside its target

std::string create_temporary_beside(const std::string& Target) {
  // Makes an empty temporary with the same naming as AtomicFileWriter and closes it; the caller
  // fills it by path and later hands it to replace_with_temporary.
  if (Target.empty()) raise_atomic(u"mkstemp", Target, ENOENT);
  std::string name = folder_of(Target) + "/." + base_of(Target) + ".kvttmpXXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) raise_atomic(u"mkstemp", Target, errno);
  ::close(fd);
  return std::string(buf.data());
}

void replace_with_temporary(const std::string& Temporary, const std::string& Target,
                            const std::string& KeepOriginalAs) {
  {
    // The temporary is reopened only to sync it, and errno is saved before close can change it.
    const int fd = ::open(Temporary.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) raise_atomic(u"open", Temporary, errno);
    const bool synced = ::fdatasync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!synced) raise_atomic(u"fdatasync", Temporary, err);
  }
  ExclusiveFileLock lock(Target);
  if (!lock.Held() && !lock.Missing()) raise_atomic(u"in use", Target, lock.Error());
  // The original is kept as a hard link only when a name was given and the target exists. link
  // fails if KeepOriginalAs already exists.
  const bool keep = !KeepOriginalAs.empty() && !lock.Missing();
  if (keep && ::link(Target.c_str(), KeepOriginalAs.c_str()) != 0) {
    raise_atomic(u"link", KeepOriginalAs, errno);
  }
  // Removes the kept link when a later step fails, so a failed replace leaves just the untouched
  // target.
  const auto undo_keep = [&] {
    if (keep) ::unlink(KeepOriginalAs.c_str());
  };
  // A journal left beside the old file would be replayed onto the new one.
  if (!remove_journal(Target)) {
    const int err = errno;
    undo_keep();
    raise_atomic(u"journal", Target, err);
  }
  if (::rename(Temporary.c_str(), Target.c_str()) != 0) {
    const int err = errno;
    undo_keep();
    raise_atomic(u"rename", Target, err);
  }
  sync_folder(Target);
}

// ---------------------------------------------------------------------------
// Renaming a database file

namespace {

// Copies From to a temporary beside To, syncs it and links it into place
// without replacing anything; then unlinks From. For a move across file
// systems, where renameat2 answers EXDEV.
void copy_across(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) raise_rename(from, to, errno);
  std::string name = folder_of(to) + "/." + base_of(to) + ".kvttmpXXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int out = ::mkostemp(buf.data(), O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    raise_rename(from, to, err);
  }
  const std::string temporary(buf.data());
  int err = 0;
  // The copy runs in 64 KiB chunks, retrying on EINTR; a write that stores zero bytes is reported
  // as ENOSPC.
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    ssize_t put = 0;
    while (put < n) {
      const ssize_t w = ::write(out, chunk.data() + put, static_cast<std::size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w < 0 ? errno : ENOSPC;
        break;
      }
      put += w;
    }
    if (err != 0) break;
  }
  struct stat st {};
  // Permissions are copied only after a clean copy, and an fchmod failure is ignored.
  if (err == 0 && ::fstat(in, &st) == 0) (void)::fchmod(out, st.st_mode & 07777);
  if (err == 0 && ::fdatasync(out) != 0) err = errno;
  ::close(in);
  ::close(out);
  // link() fails with EEXIST instead of replacing.
  if (err == 0 && ::link(temporary.c_str(), to.c_str()) != 0) err = errno;
  ::unlink(temporary.c_str());
  // The temporary name has already been unlinked at this point, whether or not link succeeded; on
  // success, To is the copy's only name.
  if (err != 0) raise_rename(from, to, err);
  sync_folder(to);
  // From is removed only after To and its folder are synced, so a crash in between leaves two
  // copies rather than none.
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());  // the copy goes again; From stays as it was
    raise_rename(from, to, err);
  }
  sync_folder(from);
}

}  // namespace

void rename_database_file(const std::string& From, const std::string& To) {
  // An empty name on either side raises as ENOENT.
  if (From.empty() || To.empty()) raise_rename(From, To, ENOENT);
  // A file with a hot journal is refused, because the journal is looked up by the file's name and
  // would no longer match it after the move.
  if (has_hot_journal(From)) {
    RaiseKVTError(kErrDatabaseNeedsRecovery, kMessageTable[505], {utf8_to_utf16(From)});
  }
  ExclusiveFileLock lock(From);
  // Moving needs the source to exist and be unlocked: a missing file becomes ENOENT and any other
  // lock failure becomes EBUSY.
  if (!lock.Held()) raise_rename(From, To, lock.Missing() ? ENOENT : EBUSY);
  // RENAME_NOREPLACE makes an existing To fail instead of being overwritten; only EXDEV falls back
  // to copying.
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err != EXDEV) raise_rename(From, To, err);
    copy_across(From, To);
  } else {
    // Syncs the folder of To so the renamed entry reaches disk.
    sync_folder(To);
  }
  // The journal is invalidated (not hot): it belongs to the old name only.
  remove_journal(From);
}

}  // namespace kvt
