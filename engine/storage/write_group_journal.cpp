#include "engine/storage/write_group_journal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/storage/database_header_format.h"

namespace kvt {
namespace {

constexpr std::size_t kOffMagic = 0, kOffFormat = 4, kOffSalt = 8, kOffDbOffset = 16,
                      kOffOrigLength = 24, kOffPageSize = 32, kOffHeaderCrc = 36;
constexpr std::size_t kHeaderCrcSpan = 36;
static_assert(kOffHeaderCrc + 4 <= kJournalHeaderSize);
constexpr std::uint32_t kJournalFormat = 1;
constexpr char kMagic[4] = {'K', 'V', 'T', 'J'};

std::uint32_t record_crc(std::uint32_t salt, const std::uint8_t* head12, const void* data,
                         std::size_t length) {
  std::uint8_t s[4];
  store_u32(s, salt);
  std::uint32_t crc = CalcBufferCRC32(0, s, 4);
  crc = CalcBufferCRC32(crc, head12, 12);
  return CalcBufferCRC32(crc, data, static_cast<std::int64_t>(length));
}

[[noreturn]] void raise_journal(const std::string& path, const std::string& what,
                                std::error_code ec) {
  RaiseKVTError(30381, u"Write group journal failure for '%s': %s. ErrorCode:%d. ErrorMessage: %s",
                {path, what, ec.value(), system_error_text(ec.value())});
}

void check(std::error_code ec, const std::string& path, const char* what) {
  if (ec) raise_journal(path, what, ec);
}

void sync_directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

struct JournalHeader {
  std::uint32_t salt = 0;
  std::int64_t db_offset = 0;
  std::int64_t orig_length = 0;
  std::uint32_t page_size = 0;
};

std::array<std::uint8_t, kJournalHeaderSize> encode_header(const JournalHeader& h) {
  std::array<std::uint8_t, kJournalHeaderSize> b{};
  std::memcpy(b.data() + kOffMagic, kMagic, 4);
  store_u32(b.data() + kOffFormat, kJournalFormat);
  store_u32(b.data() + kOffSalt, h.salt);
  store_i64(b.data() + kOffDbOffset, h.db_offset);
  store_i64(b.data() + kOffOrigLength, h.orig_length);
  store_u32(b.data() + kOffPageSize, h.page_size);
  store_u32(b.data() + kOffHeaderCrc, CalcBufferCRC32(0, b.data(), kHeaderCrcSpan));
  return b;
}

bool decode_header(const std::uint8_t* b, JournalHeader& h) {
  if (std::memcmp(b + kOffMagic, kMagic, 4) != 0) return false;
  if (load_u32(b + kOffFormat) != kJournalFormat) return false;
  if (load_u32(b + kOffHeaderCrc) != CalcBufferCRC32(0, b, kHeaderCrcSpan)) return false;
  h.salt = load_u32(b + kOffSalt);
  h.db_offset = load_i64(b + kOffDbOffset);
  h.orig_length = load_i64(b + kOffOrigLength);
  h.page_size = load_u32(b + kOffPageSize);
  return h.orig_length >= 0;
}

// Replays the records of a journal whose header is valid into `db`, cuts
// `db` to the original length and syncs it.
void replay(FileIo& journal, FileIo& db, const JournalHeader& h, const std::string& path) {
  std::int64_t jsize = 0;
  check(journal.size(jsize), path, "journal size");
  std::int64_t pos = kJournalHeaderSize;
  std::vector<std::uint8_t> data;
  while (pos + static_cast<std::int64_t>(kJournalRecordHeaderSize) <= jsize) {
    std::uint8_t head[kJournalRecordHeaderSize];
    check(journal.read_at(pos, head, sizeof head), path, "journal read");
    const std::int64_t offset = load_i64(head);
    const std::uint32_t length = load_u32(head + 8);
    const std::uint32_t crc = load_u32(head + 12);
    const std::int64_t remaining = jsize - pos - static_cast<std::int64_t>(kJournalRecordHeaderSize);
    if (offset < 0 || length == 0 || length > kMaxRecordBytes || length > remaining ||
        offset > h.orig_length || length > h.orig_length - offset) {
      break;
    }
    data.resize(length);
    check(journal.read_at(pos + static_cast<std::int64_t>(kJournalRecordHeaderSize), data.data(),
                          length),
          path, "journal read");
    if (record_crc(h.salt, head, data.data(), length) != crc) break;
    check(db.write_at(offset, data.data(), length), path, "database restore");
    pos += static_cast<std::int64_t>(kJournalRecordHeaderSize) + length;
  }
  check(db.truncate(h.orig_length), path, "database truncate");
  check(db.sync(), path, "database sync");
}

std::uint32_t random_salt() {
  static std::mutex m;
  static std::mt19937 gen(static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid()));
  std::lock_guard<std::mutex> g(m);
  return gen();
}

}  // namespace

std::string journal_path_for(const std::string& database_path) { return database_path + "-kvtj"; }

RecoveryResult recover_hot_journal(FileIo& database, const std::string& database_path,
                                   bool writable) {
  const std::string path = journal_path_for(database_path);
  if (::access(path.c_str(), F_OK) != 0) return RecoveryResult::NoJournal;
  std::error_code ec;
  auto journal = open_storage_file(path, writable ? OpenKind::OpenReadWrite : OpenKind::OpenReadOnly,
                                   ec);
  if (!journal) {
    if (!writable) {
      // A journal we cannot even read: treat as needing recovery only when it
      // has content; an unreadable one cannot be judged, so refuse.
      RaiseKVTError(30380,
                    u"Database '%s' needs recovery: journal '%s' found; open it read-write once",
                    {database_path, path});
    }
    raise_journal(path, "journal open", ec);
  }
  std::int64_t jsize = 0;
  check(journal->size(jsize), path, "journal size");
  if (jsize < static_cast<std::int64_t>(kJournalHeaderSize)) return RecoveryResult::NoJournal;
  std::array<std::uint8_t, kJournalHeaderSize> hb{};
  check(journal->read_at(0, hb.data(), hb.size()), path, "journal read");
  JournalHeader h;
  if (!decode_header(hb.data(), h)) return RecoveryResult::NoJournal;
  if (journal->try_lock(true)) return RecoveryResult::NoJournal;  // a live writer holds it
  if (!writable) {
    (void)journal->unlock();
    RaiseKVTError(30380,
                  u"Database '%s' needs recovery: journal '%s' found; open it read-write once",
                  {database_path, path});
  }
  replay(*journal, database, h, path);
  check(journal->truncate(0), path, "journal invalidate");
  check(journal->sync(), path, "journal sync");
  (void)journal->unlock();
  return RecoveryResult::Recovered;
}

WriteGroupJournal::WriteGroupJournal(FileIo& database, std::string database_path, SyncMode mode)
    : db_(database),
      db_path_(std::move(database_path)),
      path_(journal_path_for(db_path_)),
      mode_(mode) {}

WriteGroupJournal::~WriteGroupJournal() = default;

void WriteGroupJournal::set_layout(std::int64_t header_offset, std::int64_t first_page_offset,
                                   std::uint32_t page_size) {
  std::lock_guard<std::mutex> g(mu_);
  header_offset_ = header_offset;
  first_page_offset_ = first_page_offset;
  page_size_ = page_size == 0 ? 4096 : page_size;
}

void WriteGroupJournal::set_sync_mode(SyncMode mode) {
  std::lock_guard<std::mutex> g(mu_);
  mode_ = mode;
}

SyncMode WriteGroupJournal::sync_mode() const {
  std::lock_guard<std::mutex> g(mu_);
  return mode_;
}

bool WriteGroupJournal::in_group_on_this_thread() const {
  std::lock_guard<std::mutex> g(mu_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

void WriteGroupJournal::BeginGroup() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
      ++depth_;
      return;
    }
  }
  group_mutex_.lock();
  std::lock_guard<std::mutex> g(mu_);
  owner_ = std::this_thread::get_id();
  depth_ = 1;
  reset_group_state();
}

void WriteGroupJournal::reset_group_state() {
  overlay_.clear();
  overlay_bytes_ = 0;
  journaled_.clear();
  journal_started_ = false;
  journal_end_ = kJournalHeaderSize;
  orig_size_ = -1;
  logical_size_ = -1;
  low_water_ = -1;
}

// REQUIRES mu_. The first change of a group notes the file's length.
void WriteGroupJournal::note_first_change() {
  if (orig_size_ >= 0) return;
  orig_size_ = physical_size();
  logical_size_ = orig_size_;
  low_water_ = orig_size_;
}

std::int64_t WriteGroupJournal::physical_size() {
  std::int64_t s = 0;
  check(db_.size(s), db_path_, "database size");
  return s;
}

void WriteGroupJournal::EndGroup() {
  std::unique_lock<std::mutex> g(mu_);
  if (depth_ <= 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ > 0) return;
  try {
    if (orig_size_ >= 0) flush(true);
  } catch (...) {
    rollback();
    reset_group_state();
    owner_ = {};
    g.unlock();
    group_mutex_.unlock();
    throw;
  }
  reset_group_state();
  owner_ = {};
  g.unlock();
  group_mutex_.unlock();
}

void WriteGroupJournal::FailGroup() noexcept {
  std::unique_lock<std::mutex> g(mu_);
  if (depth_ <= 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ > 0) return;
  rollback();
  reset_group_state();
  owner_ = {};
  g.unlock();
  group_mutex_.unlock();
}

void WriteGroupJournal::block_range(std::int64_t pos, std::int64_t& start,
                                    std::int64_t& length) const {
  if (pos < header_offset_) {
    start = 0;
    length = header_offset_;
  } else if (pos < first_page_offset_) {
    start = header_offset_;
    length = first_page_offset_ - header_offset_;
  } else {
    const std::int64_t index = (pos - first_page_offset_) / page_size_;
    start = first_page_offset_ + index * page_size_;
    length = page_size_;
  }
}

WriteGroupJournal::Block& WriteGroupJournal::load_block(std::int64_t start, std::int64_t length) {
  auto it = overlay_.find(start);
  if (it != overlay_.end()) return it->second;
  Block b;
  b.bytes.assign(static_cast<std::size_t>(length), 0);
  const std::int64_t have = std::min(physical_size(), low_water_);
  if (have > start) {
    const std::int64_t n = std::min(length, have - start);
    check(db_.read_at(start, b.bytes.data(), static_cast<std::size_t>(n)), db_path_,
          "database read");
  }
  overlay_bytes_ += b.bytes.size();
  return overlay_.emplace(start, std::move(b)).first->second;
}

std::error_code WriteGroupJournal::read(std::int64_t pos, void* buffer, std::size_t count) {
  std::lock_guard<std::mutex> g(mu_);
  if (overlay_.empty() && logical_size_ < 0) return db_.read_at(pos, buffer, count);
  const std::int64_t logical = logical_size_ >= 0 ? logical_size_ : physical_size();
  if (pos < 0 || static_cast<std::int64_t>(count) > logical - pos) {
    return {EIO, std::generic_category()};
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t p = pos;
  const std::int64_t end = pos + static_cast<std::int64_t>(count);
  const std::int64_t disk_limit = std::min(physical_size(), low_water_ >= 0 ? low_water_ : logical);
  while (p < end) {
    std::int64_t bs = 0, bl = 0;
    block_range(p, bs, bl);
    const std::int64_t n = std::min(end, bs + bl) - p;
    auto it = overlay_.find(bs);
    if (it != overlay_.end()) {
      std::memcpy(out + (p - pos), it->second.bytes.data() + (p - bs), static_cast<std::size_t>(n));
    } else {
      // Bytes below the disk limit come from the file, the rest are zeros.
      const std::int64_t from_disk = std::max<std::int64_t>(0, std::min(n, disk_limit - p));
      if (from_disk > 0) {
        if (auto ec = db_.read_at(p, out + (p - pos), static_cast<std::size_t>(from_disk))) {
          return ec;
        }
      }
      std::memset(out + (p - pos) + from_disk, 0, static_cast<std::size_t>(n - from_disk));
    }
    p += n;
  }
  return {};
}

void WriteGroupJournal::write(std::int64_t pos, const void* buffer, std::size_t count) {
  WriteGroup group(*this);
  {
    std::lock_guard<std::mutex> g(mu_);
    note_first_change();
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::int64_t p = pos;
    const std::int64_t end = pos + static_cast<std::int64_t>(count);
    while (p < end) {
      std::int64_t bs = 0, bl = 0;
      block_range(p, bs, bl);
      const std::int64_t n = std::min(end, bs + bl) - p;
      Block& b = load_block(bs, bl);
      std::memcpy(b.bytes.data() + (p - bs), in + (p - pos), static_cast<std::size_t>(n));
      p += n;
    }
    logical_size_ = std::max(logical_size_, end);
    if (overlay_bytes_ > kSpillBytes) flush(false);
  }
  group.commit();
}

void WriteGroupJournal::set_size(std::int64_t length) {
  WriteGroup group(*this);
  {
    std::lock_guard<std::mutex> g(mu_);
    note_first_change();
    logical_size_ = length;
    low_water_ = std::min(low_water_, length);
    for (auto it = overlay_.begin(); it != overlay_.end();) {
      const std::int64_t bs = it->first;
      auto& bytes = it->second.bytes;
      if (bs >= length) {
        overlay_bytes_ -= bytes.size();
        it = overlay_.erase(it);
        continue;
      }
      const std::int64_t keep = length - bs;
      if (keep < static_cast<std::int64_t>(bytes.size())) {
        std::fill(bytes.begin() + keep, bytes.end(), 0);
      }
      ++it;
    }
  }
  group.commit();
}

std::int64_t WriteGroupJournal::size() {
  std::lock_guard<std::mutex> g(mu_);
  if (logical_size_ >= 0) return logical_size_;
  return physical_size();
}

void WriteGroupJournal::open_journal() {
  if (!journal_) {
    std::error_code ec;
    journal_ = open_storage_file(path_, OpenKind::CreateKeep, ec);
    if (!journal_) raise_journal(path_, "journal create", ec);
    if (mode_ == SyncMode::Full) sync_directory_of(path_);
  }
  if (!journal_locked_) {
    // A writer of another process (shared open) may hold it: wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto ec = journal_->try_lock(true);
      if (!ec) break;
      if (ec.value() != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) {
        raise_journal(path_, "journal lock", ec);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    journal_locked_ = true;
  }
}

void WriteGroupJournal::append_original(std::int64_t start, std::int64_t length) {
  if (!journaled_.insert(start).second) return;
  const std::int64_t n = std::min(length, orig_size_ - start);
  if (n <= 0) return;
  for (std::int64_t done = 0; done < n;) {
    const std::int64_t part = std::min<std::int64_t>(n - done, kMaxRecordBytes);
    std::vector<std::uint8_t> rec(kJournalRecordHeaderSize + static_cast<std::size_t>(part));
    store_i64(rec.data(), start + done);
    store_u32(rec.data() + 8, static_cast<std::uint32_t>(part));
    check(db_.read_at(start + done, rec.data() + kJournalRecordHeaderSize,
                      static_cast<std::size_t>(part)),
          db_path_, "database read");
    store_u32(rec.data() + 12, record_crc(salt_, rec.data(), rec.data() + kJournalRecordHeaderSize,
                                        static_cast<std::size_t>(part)));
    check(journal_->write_at(journal_end_, rec.data(), rec.size()), path_, "journal write");
    journal_end_ += static_cast<std::int64_t>(rec.size());
    done += part;
  }
}

// REQUIRES mu_. Steps (1) and (2) of a commit; with `final` also (3).
void WriteGroupJournal::flush(bool final) {
  const bool full = mode_ == SyncMode::Full;
  const std::int64_t physical = physical_size();
  const bool shrinks = logical_size_ < physical;
  if (!overlay_.empty() || logical_size_ != physical || journal_started_) {
    open_journal();
    if (!journal_started_) {
      salt_ = random_salt();
      const auto hb = encode_header({salt_, header_offset_, orig_size_, page_size_});
      check(journal_->truncate(0), path_, "journal truncate");
      check(journal_->write_at(0, hb.data(), hb.size()), path_, "journal write");
      journal_end_ = kJournalHeaderSize;
      journal_started_ = true;
    }
    for (const auto& [start, block] : overlay_) {
      if (start < orig_size_) append_original(start, static_cast<std::int64_t>(block.bytes.size()));
    }
    if (shrinks) {
      // Bytes cut off are part of the before image too.
      std::int64_t p = std::max<std::int64_t>(logical_size_, 0);
      while (p < std::min(physical, orig_size_)) {
        std::int64_t bs = 0, bl = 0;
        block_range(p, bs, bl);
        append_original(bs, bl);
        p = bs + bl;
      }
    }
    if (full) check(journal_->sync(), path_, "journal sync");
    for (const auto& [start, block] : overlay_) {
      const std::int64_t n =
          std::min<std::int64_t>(static_cast<std::int64_t>(block.bytes.size()), logical_size_ - start);
      if (n > 0) {
        check(db_.write_at(start, block.bytes.data(), static_cast<std::size_t>(n)), db_path_,
              "database write");
      }
    }
    if (logical_size_ != physical_size()) {
      check(db_.truncate(logical_size_), db_path_, "database truncate");
    }
    if (full) check(db_.sync(), db_path_, "database sync");
  }
  overlay_.clear();
  overlay_bytes_ = 0;
  low_water_ = logical_size_;
  if (final && journal_started_) {
    check(journal_->truncate(0), path_, "journal invalidate");
    if (full) check(journal_->sync(), path_, "journal sync");
    journal_started_ = false;
  }
  if (final && journal_locked_) {
    (void)journal_->unlock();
    journal_locked_ = false;
  }
}

// REQUIRES mu_.
void WriteGroupJournal::rollback() noexcept {
  overlay_.clear();
  overlay_bytes_ = 0;
  try {
    if (journal_started_) {
      std::array<std::uint8_t, kJournalHeaderSize> hb{};
      check(journal_->read_at(0, hb.data(), hb.size()), path_, "journal read");
      JournalHeader h;
      if (decode_header(hb.data(), h)) replay(*journal_, db_, h, path_);
      check(journal_->truncate(0), path_, "journal invalidate");
      if (mode_ == SyncMode::Full) check(journal_->sync(), path_, "journal sync");
      journal_started_ = false;
    }
  } catch (...) {
    // The journal stays hot; the next open recovers.
  }
  if (journal_locked_) {
    (void)journal_->unlock();
    journal_locked_ = false;
  }
}

}  // namespace kvt
