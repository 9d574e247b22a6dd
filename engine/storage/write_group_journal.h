#pragma once
// write_group_journal: crash safety for a database file whose format writes
// changed pages in place. Every write to the database file belongs to a
// write group. Inside a group writes go to an in-memory overlay of blocks
// (the head area before page 0 is one block, every page is one block); the
// outermost EndGroup then (1) appends to the side file "<database
// file>-kvtj" the original bytes of every changed or cut block below the
// restore length (the file's length at group start), closes the batch with
// a batch end, syncs it and appends a synced mark, (2) writes the overlay
// into the database file (of a block the file holds as a kept copy says,
// only the chunks the batch changed), sets its length and syncs it, (3)
// invalidates the journal and syncs: a journal shared with other processes
// (or longer than kKeptJournalBytes) is truncated to 0; a sole writer's
// journal file keeps
// its length and has its first kInvalidatedPrefix bytes (magic, format,
// salt) zeroed, so the next group overwrites blocks the file already has
// and its syncs carry no change of length. The header and the first items
// of a group go out in one write before the first sync, so a header that
// fails its CRC was never synced and its group never reached the database
// (reading rules). Large groups
// spill: past kSpillBytes the overlay is journaled and written early as a
// batch of its own; the journal stays valid until the group ends.
//
// The journal belongs to its database: its header carries a copy of the
// database header (which no group changes; only the group that creates the
// database writes it) and the lengths the group started from. At open,
// recover_hot_journal() rolls a journal back only when it is hot (a valid
// header, and no live process holds it locked: the writer holds flock for
// the whole group) and everything in it fits the database file beside it;
// a journal that names another database, whose lengths or saved blocks do
// not fit the file, or whose synced part is damaged is refused and both
// files are left as they are.
//
// Journal layout, format 3 (little-endian):
// Header (512 bytes):
//  off size field          meaning                                  bad value
//   0   4   magic          "KVTJ"                                   not a journal
//   4   4   format         3; 2 is the layout without after         refused (1: when
//                          states (replayed under its own rules);    its CRC holds;
//                          1 the older one, which named no database others)
//   8   4   salt           random per group; part of item CRCs      -
//  12   4   page size      block size of the pages, 1..65535        refused
//  16   8   db offset      H, offset of the database header         refused (< 0)
//  24   8   first page     offset of page 0 (end of the head block) refused (<= H)
//  32   8   start length   the database file's length at start      refused (< 0)
//  40   8   restore length the length a rollback gives the file:    refused (< 0 or
//                          the start length, or less when the        > start length)
//                          group cut bytes past the last page
//  48   4   flags          bit 0: the group writes a new database   refused unless it
//                          header (start length < H + 298)          agrees
//  52   4   -              0                                        ignored
//  56 298   identity       bytes [H, H + 298) of the database       refused when the
//                          (its header; zeros past a new file's end) file differs
// 354 154   -              0                                        ignored
// 508   4   header CRC     CalcBufferCRC32(0, bytes 0..507)          refused
// Items from byte 512, each padded with zeros to a multiple of 16 bytes:
//   0   8   tag            >= 0: file offset of a saved block part;
//                          -1 batch end; -2 synced mark; -3 after states
//   8   4   length         payload bytes: 1..kMaxRecordBytes for a block part
//                          or after states, 24 for a batch end, 8 for a
//                          synced mark
//  12   4   CRC            CalcBufferCRC32 over the salt, bytes 0..11 and
//                          the payload
//  16   n   payload        block part: the bytes before the group
//                          after states: entries of 16 + 4c bytes: 0 block
//                          start (int64), 8 first chunk i (uint32), 12
//                          chunk count c, then c chunk CRCs
//                          (CalcBufferCRC32 of the block's chunks i..i+c-1
//                          as the batch leaves them)
//                          batch end: 0 lowest length (int64: the batch
//                          first cuts the file to it when it cuts), 8 new
//                          length (int64, the file's length after the
//                          batch), 16 item count, 20 chain CRC
//                          (CalcBufferCRC32 over the heads of the batch's
//                          block parts and after states, their CRCs
//                          included, in order)
//                          synced mark: 0 batch number (from 1), 4 the
//                          batch end's chain CRC
// A block (one page, the head block or the bytes before H) is saved once
// per group, in parts of at most kMaxRecordBytes, and only below the
// restore length. Every batch records the after state of each such block
// it writes or cuts: the block as the batch leaves it (zeros past the
// file's end), in chunks of kAfterChunkBytes from the block's start.
//
// Reading rules. A journal without magic or shorter than its header is no
// journal: its group had not reached the database. Nor is one whose header
// fails its CRC while the item at byte 512 fails its CRC under the header's
// salt: a header write cut short over a kept file's zeroed prefix, before
// the group's first sync (the bytes behind it are a former group's, whose
// salt differs). A failing header followed by an intact item was written
// whole and damaged afterwards: refused. Bytes past a group's last item
// (a former group's items in a kept file) fail their CRCs under its salt
// and are read as an unsynced tail. The database is written only after a
// batch's journal items are synced, so a batch whose items
// fail their checks was never synced, none of its blocks were overwritten,
// and no later item exists: it is the tail and is not replayed, as long as
// the file agrees (the tail's intact saved blocks still hold what they
// saved, and the file has the length the previous batch left). A damaged
// batch followed by any intact item (a synced mark is written only after
// the sync) was synced: the journal is damaged and refused. The file's
// current length must be one the group (or an interrupted rollback) can
// have left; the saved blocks must fit the page layout and the restore
// length, and cover every byte the group cut below the restore length.
// The journal must be of the moment the file was left in: every chunk of
// every saved block that the file holds whole must hold the block's saved
// bytes or one of its after states, but for one chunk per block (a write
// cut short, by the crash or by an interrupted rollback, ends inside it).
// A journal beside a backup of the database or beside a later state of it
// is refused so.
//
// Ownership: borrows the database FileIo (must outlive the journal); owns
// the journal file.
// Thread safety: internally synchronized. Groups are counted per thread: the
// group mutex (the outermost storage lock) is held by the owning thread from
// its first BeginGroup to its last EndGroup; other threads' writes wait for
// it, their reads see the open group's overlay.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/database_header_format.h"
#include "engine/storage/posix_file.h"

namespace kvt {

enum class SyncMode : std::uint8_t {
  Full,  // journal and database are synced: a finished group survives power loss
  Off,   // no syncs: atomic against a killed process, not against power loss
};

inline constexpr std::size_t kJournalHeaderSize = 512;
inline constexpr std::size_t kJournalRecordHeaderSize = 16;
inline constexpr std::uint32_t kMaxRecordBytes = 1u << 20;
// The overlay size past which a group spills. A large group's overlay
// copies pages the page cache holds as well, so a bulk load's memory stays
// within about this much of its cached pages; a spill costs a journal and
// a database sync, little beside writing a megabyte.
inline constexpr std::size_t kSpillBytes = 1u << 20;
// At most this many bytes of blocks are kept between groups (set_sole_writer).
inline constexpr std::size_t kKeptBlockBytes = 2u << 20;
// A batch that writes more than this keeps none of the blocks it wrote:
// kept copies serve the small groups that follow (a few pages each), and
// a large batch (a bulk load) writes mostly pages they never touch, whose
// copies would only add to the memory the group already holds.
inline constexpr std::size_t kKeptBatchBytes = 256u << 10;
// A sole writer's journal file is kept between groups up to this length;
// a longer one is truncated when its group ends.
inline constexpr std::size_t kKeptJournalBytes = 2u << 20;

// A hot journal while the database may only be read.
inline constexpr std::int32_t kErrJournalNeedsRecovery = 30380;
// A journal transfer failed (the errno is in the message).
inline constexpr std::int32_t kErrJournalFailure = 30381;
// A journal that does not belong to its database file or does not fit it;
// neither file was changed. The message names the journal.
inline constexpr std::int32_t kErrJournalRefused = 30386;

// The stored form (table above), for the writer, the reader and tests.
namespace journal_format {
inline constexpr std::uint32_t kFormat = 3;
// The layout without after states; still replayed.
inline constexpr std::uint32_t kFormatWithoutAfterStates = 2;
inline constexpr std::size_t kOffMagic = 0, kOffFormat = 4, kOffSalt = 8, kOffPageSize = 12,
                             kOffDbOffset = 16, kOffFirstPage = 24, kOffStartLength = 32,
                             kOffRestoreLength = 40, kOffFlags = 48, kOffIdentity = 56,
                             kOffHeaderCrc = 508;
inline constexpr std::size_t kIdentitySize = kDBHeaderSize;
static_assert(kOffIdentity + kIdentitySize <= kOffHeaderCrc);
static_assert(kOffHeaderCrc + 4 == kJournalHeaderSize);
inline constexpr std::uint32_t kFlagNewDatabase = 1;
// The bytes zeroed to invalidate a kept journal file: magic, format, salt.
inline constexpr std::size_t kInvalidatedPrefix = kOffSalt + 4;
inline constexpr std::int64_t kTagBatchEnd = -1, kTagSynced = -2, kTagAfterStates = -3;
inline constexpr std::uint32_t kBatchEndSize = 24, kSyncedSize = 8;
inline constexpr std::size_t kAfterChunkBytes = 128;
inline constexpr std::size_t kAfterEntryHeadSize = 16;

struct Header {
  std::uint32_t format = kFormat;
  std::uint32_t salt = 0;
  std::uint32_t page_size = 0;
  std::int64_t db_offset = 0;
  std::int64_t first_page = 0;
  std::int64_t start_length = 0;
  std::int64_t restore_length = 0;
  std::uint32_t flags = 0;
  std::array<std::uint8_t, kIdentitySize> identity{};
};

std::array<std::uint8_t, kJournalHeaderSize> encode_header(const Header& h);
// One item as stored: head, payload, zero padding.
std::vector<std::uint8_t> encode_item(std::uint32_t salt, std::int64_t tag, const void* payload,
                                      std::size_t length);
std::vector<std::uint8_t> encode_batch_end(std::uint32_t salt, std::int64_t low_length,
                                           std::int64_t new_length, std::uint32_t count,
                                           std::uint32_t chain);
std::vector<std::uint8_t> encode_synced(std::uint32_t salt, std::uint32_t batch_no,
                                        std::uint32_t chain);
// The batch's chain CRC continued by one encoded block part or after
// states item (its head).
std::uint32_t chain_crc(std::uint32_t chain, const std::vector<std::uint8_t>& item);
// The chunk CRCs of a block's bytes (kAfterChunkBytes each, the last one
// shorter), as an after state records them.
std::vector<std::uint32_t> chunk_crcs(const std::uint8_t* block, std::size_t size);
// After states items for (block start, chunk CRCs) pairs, each item at most
// kMaxRecordBytes of payload.
std::vector<std::vector<std::uint8_t>> encode_after_states(
    std::uint32_t salt,
    const std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>>& blocks);
}  // namespace journal_format

// The journal's path for a database path.
std::string journal_path_for(const std::string& database_path);

enum class RecoveryResult : std::uint8_t { NoJournal, Recovered };

// Rolls a hot journal of `database` back. A journal that does not belong to
// `database` or does not fit it (reading rules above) raises
// kErrJournalRefused and changes nothing. Without write access a hot
// journal raises kErrJournalNeedsRecovery (the database needs a read-write
// open first). A journal that a live writer holds, or that has no complete
// header (its group never reached the database), is left alone (NoJournal).
// Throws kErrJournalFailure when a transfer fails.
RecoveryResult recover_hot_journal(FileIo& database, const std::string& database_path,
                                   bool writable);

// Work a group's owner does when its outermost group ends: before_commit
// runs inside the group (its writes join it; a throw fails the group);
// after_group follows once the group is committed (true) or rolled back
// (false, also after FailGroup), still on the owner's thread and before
// another group can begin.
class GroupEndHooks {
 public:
  virtual void before_commit() = 0;
  virtual void after_group(bool committed) noexcept = 0;

 protected:
  ~GroupEndHooks() = default;
};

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
  // The overlay size past which a group spills (kSpillBytes; tests use a
  // few pages to make groups of many batches).
  void set_spill_bytes(std::size_t bytes);

  // Whether this process is the file's only writer (a read-write exclusive
  // open). While it is, the blocks a group leaves in the file are kept
  // (up to kKeptBlockBytes; none of a batch above kKeptBatchBytes) and
  // give the next groups their before images and partly written blocks
  // without reading the file again. Dropped whenever the file may hold
  // other bytes: a rollback, a change of layout or of this flag.
  void set_sole_writer(bool sole);

  // The hooks of every outermost group from now on (nullptr: none);
  // borrowed, must outlive their use. Set while no other thread's group
  // can end (at open or close).
  void set_group_hooks(GroupEndHooks* hooks);
  GroupEndHooks* hooks() const { return hooks_.load(); }

  // Opens (or joins, on the same thread) a group.
  void BeginGroup();
  // Ends one level; the outermost commits. On a commit failure the group is
  // rolled back and EKVTException 30381 is raised. A group one of whose
  // inner levels failed is rolled back as well (30381): the failed part's
  // writes may be half done, and its caller took them as undone.
  void EndGroup();
  // Ends one level of a failed group; the outermost rolls everything back,
  // an inner one marks the group failed (see EndGroup). Never throws (a
  // failed rollback leaves the hot journal for the next open).
  void FailGroup() noexcept;
  bool in_group_on_this_thread() const;
  // Whether the calling thread's open group has changed the file yet (a
  // write or a length change); false outside its group.
  bool group_changed_on_this_thread() const;

  // Transfers through the overlay. read() fails with EIO past the logical
  // end of file. write()/set_size() outside a group run in a group of their
  // own.
  std::error_code read(std::int64_t pos, void* buffer, std::size_t count);
  void write(std::int64_t pos, const void* buffer, std::size_t count);
  void set_size(std::int64_t length);
  std::int64_t size();
  // Bytes at and beyond `end` lie past the database's last page and are not
  // part of it: when the calling thread's open group cuts them, no before
  // image is saved, and a rollback gives the file back its length only up
  // to `end`. Lasts until the group ends; has no effect once the group has
  // begun its journal (the cut bytes are then saved as usual).
  void discard_beyond(std::int64_t end);

 private:
  // A block as the file holds it, with the CRCs of its kAfterChunkBytes
  // chunks when known (empty until first needed): a later group's before
  // image CRC and after states take the chunks it did not change from them.
  struct KeptBlock {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> crcs;
  };
  // A block's bytes in the overlay; they live in the block arena.
  struct Block {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
  };
  // The open group's block bytes, carved in order from slabs of
  // kSlabBytes: blocks made one after another lie next to each other in
  // memory, so a run of them goes to the file in one write, and a group
  // costs a few allocations, not one per page. One slab is kept for the
  // next group.
  class BlockArena {
   public:
    // n bytes, not set, valid until clear().
    std::uint8_t* take(std::size_t n);
    void clear() noexcept;

   private:
    static constexpr std::size_t kSlabBytes = 256 * 1024;
    std::vector<std::unique_ptr<std::uint8_t[]>> slabs_;
    std::size_t used_ = 0;  // bytes taken from slabs_.back()
    std::vector<std::unique_ptr<std::uint8_t[]>> large_;  // blocks above a slab
  };
  void block_range(std::int64_t pos, std::int64_t& start, std::int64_t& length) const;
  // The kept copy of the file's block at `start` when it holds `length`
  // bytes; nullptr otherwise. REQUIRES mu_.
  const std::uint8_t* kept_block(std::int64_t start, std::int64_t length) const;
  // The kept block at `start` holding `length` bytes with its chunk CRCs
  // (computed now when not known yet); nullptr when none. REQUIRES mu_.
  const KeptBlock* kept_with_crcs(std::int64_t start, std::int64_t length);
  // After the overlay went to the file: the kept blocks follow the file.
  void keep_written_blocks();
  void drop_kept_blocks() noexcept;
  // The overlay block at `start`, made (with the file's bytes) when
  // missing; `whole`: the caller overwrites every byte, nothing is read.
  Block& load_block(std::int64_t start, std::int64_t length, bool whole);
  void drop_overlay() noexcept;
  void flush(bool final);
  void rollback() noexcept;
  void reset_group_state();
  bool failed_part_of_group() const;
  void note_first_change();
  void open_journal();
  void append_original(std::int64_t start, std::int64_t length);
  void append_after_states(const std::vector<std::int64_t>& starts);
  void append_item(std::int64_t tag, const void* payload, std::size_t length, bool chained);
  // Room for n more pending bytes at the journal's end, unset. REQUIRES mu_.
  std::uint8_t* grow_pending(std::size_t n);
  void write_pending();
  std::error_code read_locked(std::int64_t pos, void* buffer, std::size_t count);
  std::int64_t physical_size();

  FileIo& db_;
  const std::string db_path_;
  const std::string path_;

  std::mutex group_mutex_;  // held by the group's owner
  std::thread::id owner_;   // guarded by mu_
  int depth_ = 0;           // guarded by mu_
  bool part_failed_ = false;  // an inner level failed; guarded by mu_

  mutable std::mutex mu_;  // overlay, sizes, journal file
  SyncMode mode_;
  std::size_t spill_bytes_ = kSpillBytes;
  std::int64_t header_offset_ = 0;
  std::int64_t first_page_offset_ = 0;
  std::uint32_t page_size_ = 4096;
  std::map<std::int64_t, Block> overlay_;
  BlockArena arena_;
  std::size_t overlay_bytes_ = 0;
  std::int64_t orig_size_ = -1;      // physical length at group start
  std::int64_t logical_size_ = -1;   // length the group leaves
  std::int64_t low_water_ = -1;      // smallest length in the group
  std::int64_t restore_size_ = -1;   // rollback length (journal header)
  std::int64_t discard_from_ = -1;   // discard_beyond() of this group
  std::set<std::int64_t> journaled_;  // block starts saved in this group
  // Nodes of the last groups' overlay_ and journaled_, reused by the next
  // ones so that a small group allocates none; at most kSpareNodes each.
  static constexpr std::size_t kSpareNodes = 64;
  std::vector<std::map<std::int64_t, Block>::node_type> spare_blocks_;
  std::vector<std::set<std::int64_t>::node_type> spare_starts_;
  bool journal_started_ = false;      // header written in this group
  // The journal file may hold a valid header (from the first write of a
  // group until its invalidation or rollback went through).
  bool journal_hot_ = false;
  bool journal_locked_ = false;
  std::int64_t journal_end_ = 0;
  // Journal bytes not yet written, from pending_at_: a batch goes out in
  // one transfer (or a few, past kMaxRecordBytes) before its sync. The
  // first pending_len_ bytes of pending_ count; the vector only grows, so
  // items are built in place without zeroing it each time.
  std::vector<std::uint8_t> pending_;
  std::size_t pending_len_ = 0;
  std::int64_t pending_at_ = 0;
  std::uint32_t salt_ = 0;
  // The database header's bytes, read once; a write over them drops them.
  std::array<std::uint8_t, journal_format::kIdentitySize> identity_{};
  bool identity_known_ = false;
  std::uint32_t batch_no_ = 0;     // batches ended in this group
  std::uint32_t batch_count_ = 0;  // block parts in the open batch
  std::uint32_t batch_chain_ = 0;  // their chain CRC
  std::unique_ptr<FileIo> journal_;
  std::atomic<GroupEndHooks*> hooks_{nullptr};
  // Copies of blocks as the file holds them (set_sole_writer), by start.
  bool sole_writer_ = false;
  std::unordered_map<std::int64_t, KeptBlock> kept_;
  // The after state chunk CRCs of the batch being flushed, block after
  // block, and for each overlay block (while sole_writer_) its start and
  // the index of its first CRC, in order of start: the kept blocks take
  // them over once the batch is written.
  std::vector<std::uint32_t> after_crcs_;
  std::vector<std::pair<std::int64_t, std::size_t>> after_index_;
  // Scratch of flush(), kept between batches: the blocks whose after
  // states a batch records, and the after states payload.
  std::vector<std::int64_t> after_starts_;
  std::vector<std::uint8_t> after_payload_;
  // For each overlay block of the batch that had a kept copy, in order of
  // start: the bytes [from, to) spanning the chunks the batch changed
  // (from >= to: none). The database write and the kept copy take only
  // those.
  struct ChangedSpan {
    std::int64_t start;
    std::size_t from;
    std::size_t to;
  };
  std::vector<ChangedSpan> changed_spans_;
  std::size_t kept_bytes_ = 0;
  std::int64_t known_size_ = -1;  // the file's length while sole_writer_, or -1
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
