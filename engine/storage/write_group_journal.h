#pragma once
// write_group_journal: crash safety for a database file whose format writes
// changed pages in place. Every write to the database file belongs to a
// write group. Inside a group writes go to an in-memory overlay of blocks
// (the head area before page 0 is one block, every page is one block); the
// outermost EndGroup then (1) appends the original bytes of every changed
// block that lies inside the file's length at group start to the side file
// "<database file>-kvtj" and syncs it, (2) writes the overlay into the
// database file, sets its length and syncs it, (3) invalidates the journal
// (truncates it to 0 and syncs). A journal whose header is valid and that no
// live process holds locked (flock, held by the writer for the whole group)
// is hot: recover_hot_journal() copies its records back and cuts the file to
// its original length, so the file shows the state before the group.
// Large groups spill: past kSpillBytes the overlay is journaled and written
// early, the journal stays valid until the group ends.
//
// Journal layout (little-endian):
//  off size field          meaning                                 bad value
//   0   4   magic          "KVTJ"                                  not hot
//   4   4   format         1                                       not hot
//   8   4   salt           random per group; part of record CRCs   -
//  12   4   -              0                                       ignored
//  16   8   db offset      offset of the database header (H)       -
//  24   8   orig length    database file length at group start     not hot (<0)
//  32   4   page size      block size of the pages                 -
//  36   4   header CRC     CalcBufferCRC32(0, bytes 0..35)          not hot
//  40 472   -              0                                       ignored
// then records from byte 512, each:
//   0   8   offset         file offset of the saved block          stop replay
//   8   4   length         bytes saved (<= kMaxRecordBytes)         stop replay
//  12   4   CRC            CRC over salt, offset, length and data   stop replay
//  16   n   data           the block's bytes before the group
// A record that fails its checks ends the replay: it was never synced, so
// none of the blocks it guards were overwritten.
//
// Ownership: borrows the database FileIo (must outlive the journal); owns
// the journal file.
// Thread safety: internally synchronized. Groups are counted per thread: the
// group mutex (the outermost storage lock) is held by the owning thread from
// its first BeginGroup to its last EndGroup; other threads' writes wait for
// it, their reads see the open group's overlay.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/posix_file.h"

namespace kvt {

enum class SyncMode : std::uint8_t {
  Full,  // journal and database are synced: a finished group survives power loss
  Off,   // no syncs: atomic against a killed process, not against power loss
};

inline constexpr std::size_t kJournalHeaderSize = 512;
inline constexpr std::size_t kJournalRecordHeaderSize = 16;
inline constexpr std::uint32_t kMaxRecordBytes = 1u << 20;
inline constexpr std::size_t kSpillBytes = 8u << 20;

// The journal's path for a database path.
std::string journal_path_for(const std::string& database_path);

enum class RecoveryResult : std::uint8_t { NoJournal, Recovered };

// Rolls a hot journal of `database` back. Without write access a hot
// journal raises EKVTException 30380 (the database needs a read-write open
// first). A journal that a live writer holds, or whose header is not valid,
// is left alone (NoJournal). Throws 30381 when the recovery fails.
RecoveryResult recover_hot_journal(FileIo& database, const std::string& database_path,
                                   bool writable);

class WriteGroupJournal {
 public:
  WriteGroupJournal(FileIo& database, std::string database_path, SyncMode mode);
  ~WriteGroupJournal();
  WriteGroupJournal(const WriteGroupJournal&) = delete;
  WriteGroupJournal& operator=(const WriteGroupJournal&) = delete;

  // The block layout: the head block [header_offset, first_page_offset) and
  // pages of page_size bytes from first_page_offset. REQUIRES no open group.
  void set_layout(std::int64_t header_offset, std::int64_t first_page_offset,
                  std::uint32_t page_size);
  void set_sync_mode(SyncMode mode);
  SyncMode sync_mode() const;

  // Opens (or joins, on the same thread) a group.
  void BeginGroup();
  // Ends one level; the outermost commits. On a commit failure the group is
  // rolled back and EKVTException 30381 is raised.
  void EndGroup();
  // Ends one level of a failed group; the outermost rolls everything back.
  // Never throws (a failed rollback leaves the hot journal for the next
  // open).
  void FailGroup() noexcept;
  bool in_group_on_this_thread() const;

  // Transfers through the overlay. read() fails with EIO past the logical
  // end of file. write()/set_size() outside a group run in a group of their
  // own.
  std::error_code read(std::int64_t pos, void* buffer, std::size_t count);
  void write(std::int64_t pos, const void* buffer, std::size_t count);
  void set_size(std::int64_t length);
  std::int64_t size();

 private:
  struct Block {
    std::vector<std::uint8_t> bytes;
  };
  void block_range(std::int64_t pos, std::int64_t& start, std::int64_t& length) const;
  Block& load_block(std::int64_t start, std::int64_t length);
  void flush(bool final);
  void rollback() noexcept;
  void reset_group_state();
  void note_first_change();
  void open_journal();
  void append_original(std::int64_t start, std::int64_t length);
  std::int64_t physical_size();

  FileIo& db_;
  const std::string db_path_;
  const std::string path_;

  std::mutex group_mutex_;  // held by the group's owner
  std::thread::id owner_;   // guarded by mu_
  int depth_ = 0;           // guarded by mu_

  mutable std::mutex mu_;  // overlay, sizes, journal file
  SyncMode mode_;
  std::int64_t header_offset_ = 0;
  std::int64_t first_page_offset_ = 0;
  std::uint32_t page_size_ = 4096;
  std::map<std::int64_t, Block> overlay_;
  std::size_t overlay_bytes_ = 0;
  std::int64_t orig_size_ = -1;      // physical length at group start
  std::int64_t logical_size_ = -1;   // length the group leaves
  std::int64_t low_water_ = -1;      // smallest length in the group
  std::set<std::int64_t> journaled_;  // block starts saved in this group
  bool journal_started_ = false;      // header written in this group
  bool journal_locked_ = false;
  std::int64_t journal_end_ = 0;
  std::uint32_t salt_ = 0;
  std::unique_ptr<FileIo> journal_;
};

// Brackets a group: EndGroup on commit(), FailGroup when left otherwise.
class WriteGroup {
 public:
  explicit WriteGroup(WriteGroupJournal& journal) : journal_(journal) { journal_.BeginGroup(); }
  ~WriteGroup() {
    if (!done_) journal_.FailGroup();
  }
  WriteGroup(const WriteGroup&) = delete;
  WriteGroup& operator=(const WriteGroup&) = delete;
  void commit() {
    done_ = true;
    journal_.EndGroup();
  }

 private:
  WriteGroupJournal& journal_;
  bool done_ = false;
};

}  // namespace kvt
