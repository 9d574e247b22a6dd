/*
 * Unpacks a zip archive into one folder in three phases inside ExtractZipSafely, with no file
 * written until every entry has passed the checks. The checks cover the name (IsSafeZipEntryName),
 * the Unix file type, the stated sizes against ZipBounds, names used both as file and folder, and
 * what already sits at each target (target_is_safe). Each file is then streamed into an
 * exclusively created temporary file beside its target, inside folder descriptors from
 * open_folder_path that refuse links. The temporaries are renamed over their targets at the end.
 * Fd, ZipCloser and ZipFileCloser release descriptors and libzip handles on every early return,
 * and discard unlinks the temporaries written so far.
 */
#include "app/upgrade/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace app {

namespace {

struct ZipCloser {
  // zip_discard frees the handle without writing anything back, which fits an archive opened
  // read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Owns one descriptor and closes it on destruction, where -1 means none. It can be moved but not
// copied or move-assigned, so each descriptor is closed exactly once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // noexcept lets std::vector move existing elements, rather than copy them, when it grows. The
  // source is set to -1 so that its destructor closes nothing.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Splits at every '/' and keeps empty parts. For example, "a//b/" gives "a", "", "b", "", and ""
// gives a single empty part; IsSafeZipEntryName relies on these empty parts to refuse doubled
// slashes.
std::vector<std::string> split_path(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// One entry as the check accepted it.
struct Entry {
  // Position in the archive, used again to open the entry for reading and to make its temporary
  // name unique.
  zip_uint64_t index = 0;
  std::vector<std::string> folders;  // components of its folder
  std::string file;                  // empty for a folder entry
  // Uncompressed size as stated in the archive; the bytes actually read must match it exactly.
  zip_uint64_t size = 0;
  bool executable = false;
};

// Opens (making when missing) each folder component below `root` without
// following links. -1 when a component is a link or not a folder.
int open_folder_path(int root, const std::vector<std::string>& folders, bool create) {
  // Works on a duplicate so that closing fd in the loop never closes the caller's root. With no
  // folders, the caller gets a duplicate of root, which it then owns.
  int fd = ::dup(root);
  for (const std::string& part : folders) {
    // Catches a failed dup, or a failed openat from the previous component.
    if (fd < 0) return -1;
    // EEXIST is accepted because an earlier entry or an earlier run may have made the folder. If
    // that name is a link or a file, the openat below fails instead.
    if (create && ::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(fd);
      return -1;
    }
    // O_NOFOLLOW together with O_DIRECTORY makes a link or a non-folder component fail here.
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// What already sits at an entry's place: a link or a non-regular file there
// refuses the archive (a missing folder on the way is fine).
bool target_is_safe(int root, const Entry& entry) {
  // Walks the same components as open_folder_path, but only inspects them; AT_SYMLINK_NOFOLLOW
  // reports a link itself rather than its target.
  int fd = ::dup(root);
  for (const std::string& part : entry.folders) {
    struct stat st {};
    if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ::close(fd);
      // A missing component means nothing below it exists yet, so the entry passes; any other stat
      // error refuses it.
      return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return false;
    }
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return false;
    fd = next;
  }
  bool safe = true;
  if (!entry.file.empty()) {
    struct stat st {};
    // An existing regular file is accepted because the rename replaces it. A link, folder or
    // device at the file's name refuses the entry, and a folder entry (empty file) checks only its
    // chain.
    if (::fstatat(fd, entry.file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) safe = S_ISREG(st.st_mode);
    else safe = errno == ENOENT;
  }
  ::close(fd);
  return safe;
}

// Returns a result with ok false, files empty and the reason in error.
ZipExtractResult refuse(std::string why) {
  ZipExtractResult r;
  r.error = std::move(why);
  return r;
}

// A written temporary file waiting for its rename.
struct Pending {
  // Borrowed from the Fd in the folders vector, which keeps it open until the renames end.
  int folder_fd;
  std::string temporary;
  std::string target;
  std::string relative;
};

}  // namespace

// Examples: "a/b/" is accepted as a folder, "/a" is refused for the leading slash, "a/../b" for
// its ".." part and "a//b" for its empty part.
bool IsSafeZipEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (unsigned char c : name) {
    // The byte is read as unsigned, so UTF-8 bytes above 0x7F pass; only control bytes, DEL,
    // backslash and colon refuse the name.
    if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
  }
  std::string body = name;
  // Only one trailing slash is removed, so "a//" leaves "a/", whose last part is empty and is
  // refused.
  if (body.back() == '/') body.pop_back();
  if (body.empty()) return false;
  for (const std::string& part : split_path(body)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

ZipExtractResult ExtractZipSafely(const std::string& archive, const std::string& folder,
                                  const std::string& executable_name, const std::string& required_file,
                                  const ZipBounds& bounds) {
  int zip_error = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zip_error));
  if (!za) return refuse("not a valid zip archive");
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  // count is negative on error; the cast happens only after that sign check.
  if (count < 0 || static_cast<zip_uint64_t>(count) > bounds.max_entries) return refuse("too many entries");

  // 1. The check of every entry; nothing is written before it passes.
  std::vector<Entry> entries;
  std::set<std::string> file_paths, folder_paths;
  std::uint64_t total = 0;
  // With no required file, the condition counts as met from the start.
  bool has_required = required_file.empty();
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW gives the stored name bytes unconverted, so the checks see the exact bytes
    // later used as file names. The sizes must be valid because the bounds and the read-back
    // checks depend on them.
    if (zip_stat_index(za.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
      return refuse("unreadable entry");
    const std::string name(st.name);
    if (!IsSafeZipEntryName(name)) return refuse("unsafe entry name: " + name);
    const bool is_folder = name.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) != 0)
      return refuse("unreadable entry");
    if (opsys == ZIP_OPSYS_UNIX) {
      // For Unix-made archives, the high 16 bits of the external attributes hold st_mode. A type
      // of 0 (not recorded) passes, while a link or any type other than the one the trailing slash
      // implies is refused; other systems skip this check.
      const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
      const mode_t wanted = is_folder ? S_IFDIR : S_IFREG;
      if (type != 0 && type != wanted) return refuse("not a regular file: " + name);
    }
    if (is_folder && st.size != 0) return refuse("folder entry with data: " + name);
    // Comparing against max - total avoids an overflowing sum, and total never exceeds the
    // maximum, so the subtraction cannot wrap. Example: max 512 MiB, total 500 MiB, entry 20 MiB:
    // 20 > 12, so the archive is refused.
    if (st.size > bounds.max_total_size - total) return refuse("archive too large when unpacked");
    total += st.size;
    // Division avoids overflowing comp_size * max_ratio. Example: size 1,000,000 with ratio 200
    // gives 5000, so comp_size 4000 is refused and 5000 passes. An entry smaller than max_ratio
    // bytes gives 0 and always passes.
    if (st.size > 0 && st.size / bounds.max_ratio > st.comp_size) return refuse("compression ratio too high: " + name);
    Entry entry;
    entry.index = i;
    entry.size = st.size;
    // The trailing slash of a folder name is dropped first, so the split yields only real
    // components.
    std::vector<std::string> parts = split_path(is_folder ? name.substr(0, name.size() - 1) : name);
    if (!is_folder) {
      entry.file = parts.back();
      parts.pop_back();
      // An empty parts list means top level, so a file of that name inside a subfolder keeps mode
      // 0644.
      entry.executable = parts.empty() && entry.file == executable_name;
      if (parts.empty() && entry.file == required_file) has_required = true;
    }
    std::string prefix;
    for (const std::string& part : parts) {
      // Records every ancestor: "a/b/c.txt" adds "a" and "a/b".
      prefix += (prefix.empty() ? "" : "/") + part;
      folder_paths.insert(prefix);
    }
    // A name that appears twice yields two entries with distinct temporaries; both are written,
    // and the later rename wins.
    if (!is_folder) file_paths.insert(name);
    entry.folders = std::move(parts);
    entries.push_back(std::move(entry));
  }
  // A name used both for a file and for a folder would fail only at the
  // renames, after other files were already in place.
  for (const std::string& path : file_paths) {
    // Example: a file "a" and a file "a/b" put "a" in both sets, so the archive is refused here,
    // before any rename.
    if (folder_paths.count(path) != 0) return refuse("an entry is both a file and a folder: " + path);
  }
  if (!has_required) return refuse("the archive lacks " + required_file);

  // Held open for the whole call; every later open is relative to it, so writes stay in this
  // folder even if its path changes.
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return refuse("cannot open the folder " + folder);
  for (const Entry& entry : entries) {
    // Every entry is checked before the first write, so a refusal here leaves the folder
    // untouched.
    if (!target_is_safe(root.get(), entry)) return refuse("an entry's place holds a link or a special file");
  }

  // 2. Every file into a temporary file beside its target.
  std::vector<Pending> pending;
  // One Fd per entry, folder entries included, kept until return so that each Pending::folder_fd
  // stays valid through the renames.
  std::vector<Fd> folders;
  // Removes only the temporary files; folders made in phase 2 stay in place.
  auto discard = [&pending](std::string why) {
    for (const Pending& p : pending) ::unlinkat(p.folder_fd, p.temporary.c_str(), 0);
    return refuse(std::move(why));
  };
  // One 64 KiB buffer is reused for every entry.
  std::vector<char> buffer(1 << 16);
  for (const Entry& entry : entries) {
    // Creates missing folders now. A link that appeared after target_is_safe ran makes the openat
    // fail, which ends in discard.
    folders.emplace_back(open_folder_path(root.get(), entry.folders, true));
    const int dir = folders.back().get();
    if (dir < 0) return discard("cannot make a folder of the archive");
    // A folder entry is complete once its folder exists.
    if (entry.file.empty()) continue;
    std::string temporary;
    int out = -1;
    // The name combines pid, entry index and attempt, for example ".kvtunzip1234_5_0". O_EXCL
    // never reuses or follows an existing name; only EEXIST leads to another attempt, up to 100.
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
      temporary = ".kvtunzip" + std::to_string(::getpid()) + "_" + std::to_string(entry.index) + "_" +
                  std::to_string(attempt);
      out = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) return discard("cannot write into the folder");
    // Closes the output at the end of this iteration or on any early return.
    Fd out_fd(out);
    std::string relative;
    for (const std::string& part : entry.folders) relative += part + "/";
    relative += entry.file;
    // Queued before writing so that discard also removes a partly written temporary.
    pending.push_back({dir, temporary, entry.file, relative});
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za.get(), entry.index, 0));
    if (!in) return discard("cannot read " + relative);
    std::uint64_t written = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) return discard("damaged entry " + relative);
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      // Checked after each read, so an entry yielding more than it states stops just past its
      // stated size and the total bound still holds.
      if (written > entry.size) return discard("entry larger than stated: " + relative);
      // write may take fewer bytes than asked, so the loop continues from done; EINTR retries the
      // same chunk.
      for (zip_int64_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return discard("cannot write " + relative + ": " + std::strerror(errno));
        }
        done += w;
      }
    }
    if (written != entry.size) return discard("entry shorter than stated: " + relative);
    // fchmod sets the mode regardless of umask. fsync puts the data on disk before the rename
    // makes the name visible.
    if (::fchmod(out, entry.executable ? 0755 : 0644) != 0 || ::fsync(out) != 0)
      return discard("cannot write " + relative);
  }

  // 3. All complete: the renames into place (a rename replaces a name, it
  // never writes through a link).
  ZipExtractResult result;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    // Source and target use the same folder descriptor, so the rename replaces the target's name
    // within that folder.
    if (::renameat(p.folder_fd, p.temporary.c_str(), p.folder_fd, p.target.c_str()) != 0) {
      // Temporaries before i are already renamed and stay in place, listed in result.files; only
      // the rest are removed.
      for (std::size_t j = i; j < pending.size(); ++j)
        ::unlinkat(pending[j].folder_fd, pending[j].temporary.c_str(), 0);
      result.error = "cannot rename " + p.relative + " into place";
      return result;
    }
    result.files.push_back(p.relative);
  }
  ::fsync(root.get());
  result.ok = true;
  return result;
}

}  // namespace app
