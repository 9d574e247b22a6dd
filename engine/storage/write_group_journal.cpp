#include "engine/storage/write_group_journal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/storage/database_header_format.h"

namespace kvt {

using namespace journal_format;

namespace {

constexpr char kMagic[4] = {'K', 'V', 'T', 'J'};
constexpr std::int64_t kItemHeadSize = static_cast<std::int64_t>(kJournalRecordHeaderSize);
// Pending journal bytes kept allocated between groups.
constexpr std::size_t kKeptPendingBytes = 256 * 1024;
// The older layout (format 1): its header CRC covered bytes 0..35 and sat at
// offset 36; it carried no owner.
constexpr std::uint32_t kOlderFormat = 1;
constexpr std::size_t kOlderHeaderCrcOffset = 36;

// The unit in which the kernel caches a file and carries it to the disk:
// the database writes of a batch avoid dirtying a page they need not.
constexpr std::int64_t kFilePageBytes = 4096;

std::int64_t padded(std::uint32_t length) { return (static_cast<std::int64_t>(length) + 15) & ~15; }

std::uint32_t item_crc(std::uint32_t salt, const std::uint8_t* head12, const void* payload,
                       std::size_t length) {
  std::uint8_t s[4];
  store_u32(s, salt);
  std::uint32_t crc = CalcBufferCRC32(0, s, 4);
  crc = CalcBufferCRC32(crc, head12, 12);
  return CalcBufferCRC32(crc, payload, static_cast<std::int64_t>(length));
}

// The CRC register carried over kAfterChunkBytes zero bytes. The CRC has
// no inversion at either end, so it is linear: the CRC from register r over
// a chunk is chunk_shift(r) ^ (the chunk's CRC from 0). That continues a
// CRC over a block from its chunks' CRCs, one table step per chunk.
std::uint32_t chunk_shift(std::uint32_t r) {
  static const auto tables = [] {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    const std::array<std::uint8_t, kAfterChunkBytes> zeros{};
    for (int k = 0; k < 4; ++k) {
      for (std::uint32_t b = 0; b < 256; ++b) {
        t[k][b] = CalcBufferCRC32(b << (8 * k), zeros.data(), zeros.size());
      }
    }
    return t;
  }();
  return tables[0][r & 0xFF] ^ tables[1][(r >> 8) & 0xFF] ^ tables[2][(r >> 16) & 0xFF] ^
         tables[3][r >> 24];
}

// The CRC from `crc` over the block's bytes, whose chunks' CRCs (from 0)
// are known; a last chunk shorter than kAfterChunkBytes is read.
std::uint32_t crc_over_chunks(std::uint32_t crc, const std::uint8_t* block, std::size_t size,
                              const std::vector<std::uint32_t>& crcs) {
  const std::size_t whole = size / kAfterChunkBytes;
  for (std::size_t i = 0; i < whole; ++i) crc = chunk_shift(crc) ^ crcs[i];
  const std::size_t rest = size - whole * kAfterChunkBytes;
  return CalcBufferCRC32(crc, block + whole * kAfterChunkBytes, static_cast<std::int64_t>(rest));
}

// The stored size of an item with `length` payload bytes.
std::size_t item_size(std::size_t length) {
  return static_cast<std::size_t>(kItemHeadSize + padded(static_cast<std::uint32_t>(length)));
}

// Writes one item as stored (head, payload, zero padding) at `item`, which
// has room for item_size(length) bytes.
void write_item(std::uint8_t* item, std::uint32_t salt, std::int64_t tag, const void* payload,
                std::size_t length) {
  std::uint8_t* const body = item + kItemHeadSize;
  if (length > 0) std::memcpy(body, payload, length);
  std::memset(body + length, 0,
              item_size(length) - static_cast<std::size_t>(kItemHeadSize) - length);
  store_i64(item, tag);
  store_u32(item + 8, static_cast<std::uint32_t>(length));
  store_u32(item + 12, item_crc(salt, item, body, length));
}

// The payloads of a batch end and of a synced mark.
std::array<std::uint8_t, kBatchEndSize> batch_end_payload(std::int64_t low_length,
                                                          std::int64_t new_length,
                                                          std::uint32_t count,
                                                          std::uint32_t chain) {
  std::array<std::uint8_t, kBatchEndSize> p{};
  store_i64(p.data(), low_length);
  store_i64(p.data() + 8, new_length);
  store_u32(p.data() + 16, count);
  store_u32(p.data() + 20, chain);
  return p;
}
std::array<std::uint8_t, kSyncedSize> synced_payload(std::uint32_t batch_no, std::uint32_t chain) {
  std::array<std::uint8_t, kSyncedSize> p{};
  store_u32(p.data(), batch_no);
  store_u32(p.data() + 4, chain);
  return p;
}

// Appends to `out` the chunk CRCs of a block's bytes (kAfterChunkBytes
// each, the last one shorter).
void append_chunk_crcs(std::vector<std::uint32_t>& out, const std::uint8_t* block,
                       std::size_t size) {
  for (std::size_t from = 0; from < size; from += kAfterChunkBytes) {
    const std::size_t n = std::min(kAfterChunkBytes, size - from);
    out.push_back(CalcBufferCRC32(0, block + from, static_cast<std::int64_t>(n)));
  }
}

// Adds the after state entries of one block (its start, `count` chunk
// CRCs) to the after states payload being built; a payload that has no
// room for another entry goes out through emit(payload bytes, length)
// first, so each item holds at most kMaxRecordBytes. emit_rest() sends
// what is left at the end.
class AfterStatesPayload {
 public:
  explicit AfterStatesPayload(std::vector<std::uint8_t>& payload) : payload_(payload) {
    payload_.clear();
  }
  template <typename Emit>
  void add(std::int64_t start, const std::uint32_t* crcs, std::size_t count, Emit&& emit) {
    constexpr std::size_t kMaxCrcs = (kMaxRecordBytes - kAfterEntryHeadSize) / 4;
    for (std::size_t first = 0; first < count;) {
      if (kMaxRecordBytes - payload_.size() < kAfterEntryHeadSize + 4) emit_rest(emit);
      const std::size_t room = (kMaxRecordBytes - payload_.size() - kAfterEntryHeadSize) / 4;
      const std::size_t n = std::min({count - first, room, kMaxCrcs});
      const std::size_t at = payload_.size();
      payload_.resize(at + kAfterEntryHeadSize + 4 * n);
      std::uint8_t* const entry = payload_.data() + at;
      store_i64(entry, start);
      store_u32(entry + 8, static_cast<std::uint32_t>(first));
      store_u32(entry + 12, static_cast<std::uint32_t>(n));
      for (std::size_t i = 0; i < n; ++i) {
        store_u32(entry + kAfterEntryHeadSize + 4 * i, crcs[first + i]);
      }
      first += n;
    }
  }
  template <typename Emit>
  void emit_rest(Emit&& emit) {
    if (payload_.empty()) return;
    emit(payload_.data(), payload_.size());
    payload_.clear();
  }

 private:
  std::vector<std::uint8_t>& payload_;  // borrowed: the caller's buffer
};

[[noreturn]] void raise_journal(const std::string& path, const std::string& what,
                                std::error_code ec) {
  RaiseKVTError(kErrJournalFailure,
                u"Write group journal failure for '%s': %s. ErrorCode:%d. ErrorMessage: %s",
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

// The block [start, start + length) that holds `pos` in a layout.
void layout_block(std::int64_t header_offset, std::int64_t first_page, std::uint32_t page_size,
                  std::int64_t pos, std::int64_t& start, std::int64_t& length) {
  if (pos < header_offset) {
    start = 0;
    length = header_offset;
  } else if (pos < first_page) {
    start = header_offset;
    length = first_page - header_offset;
  } else {
    const std::int64_t index = (pos - first_page) / page_size;
    start = first_page + index * page_size;
    length = page_size;
  }
}

// Decodes a header of format 2 or 3; returns false when a field is out of
// range.
bool decode_header(const std::uint8_t* b, Header& h) {
  h.format = load_u32(b + kOffFormat);
  h.salt = load_u32(b + kOffSalt);
  h.page_size = load_u32(b + kOffPageSize);
  h.db_offset = load_i64(b + kOffDbOffset);
  h.first_page = load_i64(b + kOffFirstPage);
  h.start_length = load_i64(b + kOffStartLength);
  h.restore_length = load_i64(b + kOffRestoreLength);
  h.flags = load_u32(b + kOffFlags);
  std::memcpy(h.identity.data(), b + kOffIdentity, kIdentitySize);
  constexpr std::int64_t kLimit = std::int64_t{1} << 62;  // far past any file
  if ((h.format != kFormat && h.format != kFormatWithoutAfterStates) || h.page_size < 1 ||
      h.page_size > 0xFFFF || h.db_offset < 0 || h.db_offset > kLimit ||
      h.first_page <= h.db_offset || h.first_page > kLimit || h.start_length < 0 ||
      h.start_length > kLimit || h.restore_length < 0 || h.restore_length > h.start_length ||
      (h.flags & ~kFlagNewDatabase) != 0) {
    return false;
  }
  const bool new_database =
      h.start_length < h.db_offset + static_cast<std::int64_t>(kIdentitySize);
  return ((h.flags & kFlagNewDatabase) != 0) == new_database;
}

// A refusal: the reason, which names the journal.
struct Refusal {
  std::string reason;
  explicit operator bool() const { return !reason.empty(); }
};

// One saved block part that checked out: where it goes and where its bytes
// are in the journal.
struct SavedPart {
  std::int64_t offset = 0;
  std::uint32_t length = 0;
  std::int64_t data_pos = 0;
};

// One after states entry: CRCs of chunks first, first + 1, ... of a block.
struct AfterState {
  std::int64_t start = 0;
  std::uint32_t first = 0;
  std::vector<std::uint32_t> crcs;
};

struct Batch {
  std::vector<SavedPart> parts;  // intact block parts
  std::vector<AfterState> after;
  bool damaged = false;          // an item failed its checks
  std::int64_t low_length = -1;  // from the batch end
  std::int64_t new_length = -1;
  std::int64_t end_pos = 0;      // first byte after the batch end
  std::uint32_t count = 0;       // intact block parts seen
  std::uint32_t chain = 0;       // their chain CRC
  std::uint32_t end_chain = 0;   // the chain CRC its batch end gives
};

// What a journal holds and how it must be replayed, or why it is refused.
struct Analysis {
  Header h;
  std::vector<Batch> replay;          // batches to restore, in order
  std::vector<SavedPart> tail_parts;  // intact parts of the unsynced tail
  bool tail_written = false;          // the tail holds an intact item
  Refusal refusal;
};

// Appends the entries of an after states payload; false when they do not
// fill it exactly.
bool decode_after_states(const std::vector<std::uint8_t>& payload, std::vector<AfterState>& out) {
  std::size_t at = 0;
  if (payload.empty()) return false;
  while (at < payload.size()) {
    if (payload.size() - at < kAfterEntryHeadSize) return false;
    AfterState a;
    a.start = load_i64(payload.data() + at);
    a.first = load_u32(payload.data() + at + 8);
    const std::uint32_t count = load_u32(payload.data() + at + 12);
    at += kAfterEntryHeadSize;
    if (a.start < 0 || count == 0 || count > (payload.size() - at) / 4) return false;
    a.crcs.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) a.crcs[i] = load_u32(payload.data() + at + 4 * i);
    at += 4 * std::size_t{count};
    out.push_back(std::move(a));
  }
  return true;
}

// Reads every item of a journal whose header decoded and applies the
// journal's own rules (everything but the database file beside it).
Analysis analyse(FileIo& journal, std::int64_t jsize, const Header& h, const std::string& path) {
  Analysis a;
  a.h = h;
  std::vector<Batch> closed;
  Batch open;
  std::vector<std::int64_t> intact_at;  // positions of intact items
  std::int64_t expect_mark_at = -1;     // where the last batch end's mark goes
  std::vector<std::uint8_t> payload;
  auto refuse = [&](const std::string& why) {
    if (!a.refusal) a.refusal.reason = "journal '" + path + "' " + why;
  };
  std::int64_t pos = kJournalHeaderSize;
  while (pos < jsize && !a.refusal) {
    if (jsize - pos < kItemHeadSize) break;  // a head cut short: the tail
    std::uint8_t head[kJournalRecordHeaderSize];
    check(journal.read_at(pos, head, sizeof head), path, "journal read");
    const std::int64_t tag = load_i64(head);
    const std::uint32_t length = load_u32(head + 8);
    if (length > kMaxRecordBytes || padded(length) > jsize - pos - kItemHeadSize) break;
    payload.resize(length);
    if (length > 0) {
      check(journal.read_at(pos + kItemHeadSize, payload.data(), length), path, "journal read");
    }
    const std::int64_t next = pos + kItemHeadSize + padded(length);
    if (item_crc(h.salt, head, payload.data(), length) != load_u32(head + 12)) {
      open.damaged = true;  // torn or garbled; judged below
      pos = next;
      continue;
    }
    intact_at.push_back(pos);
    if (tag >= 0) {
      if (length == 0) refuse("holds an empty saved block");
      open.parts.push_back({tag, length, pos + kItemHeadSize});
      open.count += 1;
      open.chain = CalcBufferCRC32(open.chain, head, sizeof head);
    } else if (tag == kTagAfterStates && h.format == kFormat) {
      if (!decode_after_states(payload, open.after)) refuse("holds after states out of shape");
      open.count += 1;
      open.chain = CalcBufferCRC32(open.chain, head, sizeof head);
    } else if (tag == kTagBatchEnd && length == kBatchEndSize) {
      open.low_length = load_i64(payload.data());
      open.new_length = load_i64(payload.data() + 8);
      open.end_chain = load_u32(payload.data() + 20);
      if (load_u32(payload.data() + 16) != open.count || open.end_chain != open.chain) {
        open.damaged = true;
      }
      if (open.low_length < 0 || open.low_length > open.new_length) {
        refuse("holds file lengths out of range");
      }
      open.end_pos = next;
      expect_mark_at = next;
      closed.push_back(std::move(open));
      open = Batch{};
    } else if (tag == kTagSynced && length == kSyncedSize) {
      // Written right after its batch was synced, so it proves that (as any
      // intact item after a batch does); one out of place is damage.
      if (pos != expect_mark_at || load_u32(payload.data()) != closed.size() ||
          load_u32(payload.data() + 4) != closed.back().end_chain) {
        open.damaged = true;
      }
    } else {
      refuse("holds an item its writer never writes");
    }
    pos = next;
  }
  if (a.refusal) return a;
  auto intact_from = [&](std::int64_t from) {
    return std::lower_bound(intact_at.begin(), intact_at.end(), from) != intact_at.end();
  };
  // A damaged batch followed by an intact item was synced before: damaged
  // after the fact.
  for (const Batch& b : closed) {
    if (b.damaged && intact_from(b.end_pos)) {
      refuse("is damaged: a checksum fails in a part written before the database was changed");
      return a;
    }
  }
  std::vector<SavedPart> tail = open.parts;
  if (!closed.empty() && closed.back().damaged) {
    tail.insert(tail.begin(), closed.back().parts.begin(), closed.back().parts.end());
    closed.pop_back();
  }
  a.replay = std::move(closed);
  a.tail_parts = std::move(tail);
  // Intact items after the last replayed batch (its own synced mark aside)
  // show that the next batch had begun: that batch's writes never started.
  const std::int64_t tail_from = a.replay.empty() ? kJournalHeaderSize : a.replay.back().end_pos;
  for (auto it = std::lower_bound(intact_at.begin(), intact_at.end(), tail_from);
       it != intact_at.end(); ++it) {
    if (a.replay.empty() || *it != tail_from) a.tail_written = true;
  }
  // Every saved part: inside one block of the layout, below the restore
  // length, cut the way the writer cuts blocks, saved once.
  std::set<std::int64_t> seen;
  auto fits = [&](const SavedPart& p) {
    std::int64_t bs = 0, bl = 0;
    layout_block(h.db_offset, h.first_page, h.page_size, p.offset, bs, bl);
    const std::int64_t block_end = std::min(bs + bl, h.restore_length);
    if (p.offset >= block_end || (p.offset - bs) % kMaxRecordBytes != 0) return false;
    return p.length == std::min<std::int64_t>(kMaxRecordBytes, block_end - p.offset) &&
           seen.insert(p.offset).second;
  };
  for (const Batch& b : a.replay) {
    for (const SavedPart& p : b.parts) {
      if (!fits(p)) {
        refuse("does not fit the database: a saved block lies off the page layout or beyond "
               "the original length");
        return a;
      }
    }
  }
  for (const SavedPart& p : a.tail_parts) {
    if (!fits(p)) {
      refuse("does not fit the database: a saved block lies off the page layout or beyond "
             "the original length");
      return a;
    }
  }
  // A rollback restores the length; every byte below it that the group cut
  // must come back from the journal.
  if (!a.replay.empty()) {
    std::int64_t low = h.restore_length;
    for (const Batch& b : a.replay) low = std::min(low, b.low_length);
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const Batch& b : a.replay) {
      for (const SavedPart& p : b.parts) spans.emplace_back(p.offset, p.offset + p.length);
    }
    std::sort(spans.begin(), spans.end());
    std::int64_t covered = low;
    for (const auto& [from, to] : spans) {
      if (from > covered) break;
      covered = std::max(covered, to);
    }
    if (covered < h.restore_length) {
      refuse("does not fit the database: its original length is not backed by saved blocks");
      return a;
    }
  }
  return a;
}

// The journal must be of the moment the database file was left in: each
// saved block, in chunks, holds its saved bytes or an after state of a
// replayed batch, but for one chunk (a write cut short ends inside it).
// Chunks the file does not hold whole (past its end) are not judged: the
// rollback gives them back.
Refusal check_moment(const Analysis& a, FileIo& journal, FileIo& db, std::int64_t length,
                     const std::string& path) {
  Refusal r;
  const Header& h = a.h;
  struct States {
    std::vector<std::uint8_t> saved;
    std::vector<const AfterState*> after;
  };
  std::map<std::int64_t, States> blocks;
  for (const Batch& b : a.replay) {
    for (const SavedPart& p : b.parts) {
      std::int64_t bs = 0, bl = 0;
      layout_block(h.db_offset, h.first_page, h.page_size, p.offset, bs, bl);
      std::vector<std::uint8_t>& saved = blocks[bs].saved;
      const auto at = static_cast<std::size_t>(p.offset - bs);
      if (saved.size() < at + p.length) saved.resize(at + p.length);
      check(journal.read_at(p.data_pos, saved.data() + at, p.length), path, "journal read");
    }
  }
  for (const Batch& b : a.replay) {
    for (const AfterState& s : b.after) {
      auto it = blocks.find(s.start);
      if (it == blocks.end()) {
        r.reason = "journal '" + path +
                   "' does not fit the database: it records a block state it saved no block for";
        return r;
      }
      it->second.after.push_back(&s);
    }
  }
  std::vector<std::uint8_t> now;
  for (const auto& [bs, states] : blocks) {
    std::int64_t start = 0, bl = 0;
    layout_block(h.db_offset, h.first_page, h.page_size, bs, start, bl);
    const auto held = static_cast<std::size_t>(std::clamp<std::int64_t>(length - bs, 0, bl));
    now.resize(held);
    if (held > 0) check(db.read_at(bs, now.data(), held), path, "database read");
    int unmatched = 0;
    for (std::size_t from = 0; from < held; from += kAfterChunkBytes) {
      const std::size_t to = std::min(from + kAfterChunkBytes, static_cast<std::size_t>(bl));
      if (to > held) break;  // cut by the file's end
      bool match = states.saved.size() >= to &&
                   std::memcmp(now.data() + from, states.saved.data() + from, to - from) == 0;
      if (!match) {
        const auto chunk = static_cast<std::uint32_t>(from / kAfterChunkBytes);
        const std::uint32_t crc =
            CalcBufferCRC32(0, now.data() + from, static_cast<std::int64_t>(to - from));
        for (const AfterState* s : states.after) {
          if (chunk >= s->first && chunk - s->first < s->crcs.size() &&
              s->crcs[chunk - s->first] == crc) {
            match = true;
            break;
          }
        }
      }
      if (!match) ++unmatched;
    }
    if (unmatched > 1) {
      r.reason = "journal '" + path +
                 "' was written at another moment than the database beside it: the block at "
                 "offset " +
                 std::to_string(bs) + " holds neither the bytes it saved nor what its group wrote";
      return r;
    }
  }
  return r;
}

// The database file beside the journal: it must be the journal's database,
// with a length the group can have left, and the unsynced tail's blocks
// must be as the tail saved them.
Refusal check_database(const Analysis& a, FileIo& journal, FileIo& db, const std::string& path) {
  Refusal r;
  const Header& h = a.h;
  std::int64_t length = 0;
  check(db.size(length), path, "database size");
  // Owner.
  std::array<std::uint8_t, kIdentitySize> id{};
  const std::int64_t have =
      std::clamp<std::int64_t>(length - h.db_offset, 0, static_cast<std::int64_t>(kIdentitySize));
  if (have > 0) {
    check(db.read_at(h.db_offset, id.data(), static_cast<std::size_t>(have)), path,
          "database read");
  }
  bool same = true;
  if ((h.flags & kFlagNewDatabase) != 0) {
    // The group wrote the header: any part of it may have landed.
    for (std::int64_t i = 0; i < have; ++i) {
      same = same && (id[i] == h.identity[i] || id[i] == 0);
    }
  } else {
    same = have == static_cast<std::int64_t>(kIdentitySize) && id == h.identity;
  }
  if (!same) {
    r.reason = "journal '" + path + "' belongs to another database";
    return r;
  }
  // Length: the one the last replayed batch left; while its writes may
  // have been under way, anything from the one before through its cut; an
  // interrupted rollback moves it towards the restore length.
  const std::int64_t last = a.replay.empty() ? h.start_length : a.replay.back().new_length;
  std::int64_t low = std::min(last, h.restore_length);
  std::int64_t high = std::max(last, h.restore_length);
  if (!a.tail_written) {
    const std::int64_t before =
        a.replay.size() < 2 ? h.start_length : a.replay[a.replay.size() - 2].new_length;
    low = std::min(low, before);
    high = std::max(high, before);
    if (!a.replay.empty()) low = std::min(low, a.replay.back().low_length);
  }
  if (length < low || length > high) {
    r.reason = "journal '" + path + "' does not fit the database: the file is " +
               std::to_string(length) + " bytes long, the journal expects " +
               std::to_string(low) + (low == high ? "" : " to " + std::to_string(high));
    return r;
  }
  // The tail: its batch never reached the database, so its saved blocks
  // still hold what they saved.
  std::vector<std::uint8_t> saved, now;
  for (const SavedPart& p : a.tail_parts) {
    saved.resize(p.length);
    now.resize(p.length);
    check(journal.read_at(p.data_pos, saved.data(), p.length), path, "journal read");
    if (p.offset + p.length > length ||
        db.read_at(p.offset, now.data(), p.length) || now != saved) {
      r.reason = "journal '" + path +
                 "' is damaged: the database holds changes of a batch whose journal part fails "
                 "its checks";
      return r;
    }
  }
  if (h.format == kFormat) r = check_moment(a, journal, db, length, path);
  return r;
}

// Writes the saved blocks of the replayed batches back, cuts the file to
// the restore length and syncs it.
void apply(FileIo& journal, FileIo& db, const Analysis& a, const std::string& path) {
  std::vector<std::uint8_t> data;
  for (const Batch& b : a.replay) {
    for (const SavedPart& p : b.parts) {
      data.resize(p.length);
      check(journal.read_at(p.data_pos, data.data(), p.length), path, "journal read");
      check(db.write_at(p.offset, data.data(), p.length), path, "database restore");
    }
  }
  check(db.truncate(a.h.restore_length), path, "database truncate");
  check(db.sync(), path, "database sync");
}

// Whether the item at the first item's place is whole and holds its CRC
// under `salt`.
bool first_item_intact(FileIo& journal, std::int64_t jsize, std::uint32_t salt,
                       const std::string& path) {
  const std::int64_t pos = kJournalHeaderSize;
  if (jsize - pos < kItemHeadSize) return false;
  std::uint8_t head[kJournalRecordHeaderSize];
  check(journal.read_at(pos, head, sizeof head), path, "journal read");
  const std::uint32_t length = load_u32(head + 8);
  if (length > kMaxRecordBytes || padded(length) > jsize - pos - kItemHeadSize) return false;
  std::vector<std::uint8_t> payload(length);
  if (length > 0) {
    check(journal.read_at(pos + kItemHeadSize, payload.data(), length), path, "journal read");
  }
  return item_crc(salt, head, payload.data(), length) == load_u32(head + 12);
}

std::uint32_t random_salt() {
  static std::mutex m;
  static std::mt19937 gen(static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid()));
  std::lock_guard<std::mutex> g(m);
  return gen();
}

}  // namespace

namespace journal_format {

std::array<std::uint8_t, kJournalHeaderSize> encode_header(const Header& h) {
  std::array<std::uint8_t, kJournalHeaderSize> b{};
  std::memcpy(b.data() + kOffMagic, kMagic, 4);
  store_u32(b.data() + kOffFormat, h.format);
  store_u32(b.data() + kOffSalt, h.salt);
  store_u32(b.data() + kOffPageSize, h.page_size);
  store_i64(b.data() + kOffDbOffset, h.db_offset);
  store_i64(b.data() + kOffFirstPage, h.first_page);
  store_i64(b.data() + kOffStartLength, h.start_length);
  store_i64(b.data() + kOffRestoreLength, h.restore_length);
  store_u32(b.data() + kOffFlags, h.flags);
  std::memcpy(b.data() + kOffIdentity, h.identity.data(), kIdentitySize);
  store_u32(b.data() + kOffHeaderCrc, CalcBufferCRC32(0, b.data(), kOffHeaderCrc));
  return b;
}

std::vector<std::uint8_t> encode_item(std::uint32_t salt, std::int64_t tag, const void* payload,
                                      std::size_t length) {
  std::vector<std::uint8_t> item(item_size(length));
  write_item(item.data(), salt, tag, payload, length);
  return item;
}

std::vector<std::uint8_t> encode_batch_end(std::uint32_t salt, std::int64_t low_length,
                                           std::int64_t new_length, std::uint32_t count,
                                           std::uint32_t chain) {
  const auto p = batch_end_payload(low_length, new_length, count, chain);
  return encode_item(salt, kTagBatchEnd, p.data(), p.size());
}

std::vector<std::uint8_t> encode_synced(std::uint32_t salt, std::uint32_t batch_no,
                                        std::uint32_t chain) {
  const auto p = synced_payload(batch_no, chain);
  return encode_item(salt, kTagSynced, p.data(), p.size());
}

std::uint32_t chain_crc(std::uint32_t chain, const std::vector<std::uint8_t>& item) {
  return CalcBufferCRC32(chain, item.data(), kItemHeadSize);
}

std::vector<std::uint32_t> chunk_crcs(const std::uint8_t* block, std::size_t size) {
  std::vector<std::uint32_t> crcs;
  crcs.reserve((size + kAfterChunkBytes - 1) / kAfterChunkBytes);
  append_chunk_crcs(crcs, block, size);
  return crcs;
}

std::vector<std::vector<std::uint8_t>> encode_after_states(
    std::uint32_t salt,
    const std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>>& blocks) {
  std::vector<std::vector<std::uint8_t>> items;
  std::vector<std::uint8_t> buffer;
  AfterStatesPayload payload(buffer);
  auto emit = [&](const std::uint8_t* bytes, std::size_t length) {
    items.push_back(encode_item(salt, kTagAfterStates, bytes, length));
  };
  for (const auto& [start, crcs] : blocks) payload.add(start, crcs.data(), crcs.size(), emit);
  payload.emit_rest(emit);
  return items;
}

}  // namespace journal_format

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
      // A journal that cannot even be read cannot be judged: refuse.
      RaiseKVTError(kErrJournalNeedsRecovery,
                    u"Database '%s' needs recovery: journal '%s' found; open it read-write once",
                    {database_path, path});
    }
    raise_journal(path, "journal open", ec);
  }
  // No magic: not a journal, or its group's header never landed (the group
  // then wrote nothing to the database).
  std::array<std::uint8_t, kJournalHeaderSize> hb{};
  auto has_magic = [&](std::int64_t& jsize) {
    check(journal->size(jsize), path, "journal size");
    const std::int64_t head = std::min<std::int64_t>(jsize, kJournalHeaderSize);
    if (head < 4) return false;
    check(journal->read_at(0, hb.data(), static_cast<std::size_t>(head)), path, "journal read");
    return std::memcmp(hb.data() + kOffMagic, kMagic, 4) == 0;
  };
  std::int64_t jsize = 0;
  if (!has_magic(jsize)) return RecoveryResult::NoJournal;
  if (journal->try_lock(true)) return RecoveryResult::NoJournal;  // a live writer holds it
  struct Unlock {
    FileIo& file;
    ~Unlock() { (void)file.unlock(); }
  } unlock{*journal};
  // Read again under the lock: a writer may have finished meanwhile.
  if (!has_magic(jsize)) return RecoveryResult::NoJournal;
  // A header cut short: its group had not reached the database either.
  if (jsize < static_cast<std::int64_t>(kJournalHeaderSize)) return RecoveryResult::NoJournal;

  // Throws: the journal is left as it is (and unlocked), the database too.
  auto refuse = [&](const std::string& reason) {
    RaiseKVTError(kErrJournalRefused, u"Cannot open database file '%s' due to error: %s",
                  {database_path, reason + "; it was not replayed, and neither file was changed"});
  };
  const std::uint32_t format = load_u32(hb.data() + kOffFormat);
  if (format == kOlderFormat) {
    // That layout's reader took a header failing its CRC for no journal.
    if (load_u32(hb.data() + kOlderHeaderCrcOffset) !=
        CalcBufferCRC32(0, hb.data(), kOlderHeaderCrcOffset)) {
      return RecoveryResult::NoJournal;
    }
    refuse("journal '" + path + "' has an older format that does not name its database");
  }
  if (load_u32(hb.data() + kOffHeaderCrc) != CalcBufferCRC32(0, hb.data(), kOffHeaderCrc)) {
    // Written whole (its first item holds under its salt), then damaged.
    if (first_item_intact(*journal, jsize, load_u32(hb.data() + kOffSalt), path)) {
      refuse("journal '" + path + "' is damaged: its header checksum fails");
    }
    // A header cut short before its group's first sync: the group never
    // reached the database. Its magic goes, so no one takes it for hot.
    if (writable) {
      const std::array<std::uint8_t, kInvalidatedPrefix> zeros{};
      check(journal->write_at(0, zeros.data(), zeros.size()), path, "journal invalidate");
      check(journal->sync(), path, "journal sync");
    }
    return RecoveryResult::NoJournal;
  }
  if (format != kFormat && format != kFormatWithoutAfterStates) {
    refuse("journal '" + path + "' has an unknown format");
  }
  Header h;
  if (!decode_header(hb.data(), h)) refuse("journal '" + path + "' has header values out of range");
  const Analysis a = analyse(*journal, jsize, h, path);
  if (a.refusal) refuse(a.refusal.reason);
  if (const Refusal r = check_database(a, *journal, database, path)) refuse(r.reason);
  if (!writable) {
    RaiseKVTError(kErrJournalNeedsRecovery,
                  u"Database '%s' needs recovery: journal '%s' found; open it read-write once",
                  {database_path, path});
  }
  apply(*journal, database, a, path);
  check(journal->truncate(0), path, "journal invalidate");
  check(journal->sync(), path, "journal sync");
  return RecoveryResult::Recovered;
}

WriteGroupJournal::WriteGroupJournal(FileIo& database, std::string database_path, SyncMode mode)
    : db_(database),
      db_path_(std::move(database_path)),
      path_(journal_path_for(db_path_)),
      mode_(mode) {
  spare_blocks_.reserve(kSpareNodes);
  spare_starts_.reserve(kSpareNodes);
}

WriteGroupJournal::~WriteGroupJournal() {
  // A sole writer's kept journal file that holds no valid header is
  // emptied, so the page manager removes it at close as it removes a
  // truncated one. (A shared journal may be another writer's by now.)
  if (journal_ && sole_writer_ && !journal_hot_) (void)journal_->truncate(0);
}

void WriteGroupJournal::set_layout(std::int64_t header_offset, std::int64_t first_page_offset,
                                   std::uint32_t page_size) {
  std::lock_guard<std::mutex> g(mu_);
  header_offset_ = header_offset;
  first_page_offset_ = first_page_offset;
  identity_known_ = false;
  page_size_ = page_size == 0 ? 4096 : page_size;
  drop_kept_blocks();
}

void WriteGroupJournal::set_sole_writer(bool sole) {
  std::lock_guard<std::mutex> g(mu_);
  sole_writer_ = sole;
  drop_kept_blocks();
}

// REQUIRES mu_.
void WriteGroupJournal::drop_kept_blocks() noexcept {
  kept_.clear();
  kept_bytes_ = 0;
  known_size_ = -1;
}

// REQUIRES mu_.
const std::uint8_t* WriteGroupJournal::kept_block(std::int64_t start, std::int64_t length) const {
  if (kept_.empty()) return nullptr;
  auto it = kept_.find(start);
  if (it == kept_.end() || static_cast<std::int64_t>(it->second.bytes.size()) != length) {
    return nullptr;
  }
  return it->second.bytes.data();
}

// REQUIRES mu_.
const WriteGroupJournal::KeptBlock* WriteGroupJournal::kept_with_crcs(std::int64_t start,
                                                                      std::int64_t length) {
  if (kept_.empty()) return nullptr;
  auto it = kept_.find(start);
  if (it == kept_.end() || static_cast<std::int64_t>(it->second.bytes.size()) != length) {
    return nullptr;
  }
  KeptBlock& k = it->second;
  if (k.crcs.empty()) k.crcs = chunk_crcs(k.bytes.data(), k.bytes.size());
  return &k;
}

// REQUIRES mu_, the overlay written and the file at logical_size_. A block
// the file does not hold whole is not kept; a group too large to keep
// leaves nothing kept but what it did not touch.
void WriteGroupJournal::keep_written_blocks() {
  if (!sole_writer_) return;
  for (auto it = kept_.begin(); it != kept_.end();) {
    const std::size_t size = it->second.bytes.size();
    const bool beyond = it->first + static_cast<std::int64_t>(size) > logical_size_;
    auto written = overlay_.find(it->first);
    if (beyond || (written != overlay_.end() && written->second.size != size)) {
      kept_bytes_ -= size;
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
  std::size_t added = 0;
  for (const auto& [start, block] : overlay_) {
    if (kept_.count(start) == 0) added += block.size;
  }
  if (overlay_bytes_ > kKeptBatchBytes) {
    // Too large to keep: nothing it wrote stays.
    for (const auto& [start, block] : overlay_) {
      auto it = kept_.find(start);
      if (it == kept_.end()) continue;
      kept_bytes_ -= it->second.bytes.size();
      kept_.erase(it);
    }
    return;
  }
  if (kept_bytes_ + added > kKeptBlockBytes) drop_kept_blocks();
  auto span = changed_spans_.cbegin();
  for (const auto& [start, block] : overlay_) {
    if (start + static_cast<std::int64_t>(block.size) > logical_size_) continue;
    auto [it, made] = kept_.try_emplace(start);
    while (span != changed_spans_.cend() && span->start < start) ++span;
    if (!made && span != changed_spans_.cend() && span->start == start &&
        it->second.bytes.size() == block.size) {
      // The batch compared the block with this copy: they differ only in
      // the changed span.
      if (span->from < span->to) {
        std::memcpy(it->second.bytes.data() + span->from, block.bytes + span->from,
                    span->to - span->from);
      }
    } else {
      // A block kept before is overwritten in place: no allocation.
      it->second.bytes.assign(block.bytes, block.bytes + block.size);
    }
    // The batch's after state CRCs of the block, when it recorded them
    // (after_index_ is in order of start).
    auto crcs = std::lower_bound(after_index_.begin(), after_index_.end(), start,
                                 [](const auto& e, std::int64_t s) { return e.first < s; });
    if (crcs != after_index_.end() && crcs->first == start) {
      const auto from = after_crcs_.begin() + static_cast<std::ptrdiff_t>(crcs->second);
      const auto count =
          static_cast<std::ptrdiff_t>((block.size + kAfterChunkBytes - 1) / kAfterChunkBytes);
      it->second.crcs.assign(from, from + count);
    } else {
      it->second.crcs.clear();
    }
    if (made) kept_bytes_ += block.size;
  }
}

void WriteGroupJournal::set_sync_mode(SyncMode mode) {
  std::lock_guard<std::mutex> g(mu_);
  mode_ = mode;
}

void WriteGroupJournal::set_spill_bytes(std::size_t bytes) {
  std::lock_guard<std::mutex> g(mu_);
  spill_bytes_ = bytes;
}

SyncMode WriteGroupJournal::sync_mode() const {
  std::lock_guard<std::mutex> g(mu_);
  return mode_;
}

bool WriteGroupJournal::in_group_on_this_thread() const {
  std::lock_guard<std::mutex> g(mu_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

bool WriteGroupJournal::group_changed_on_this_thread() const {
  std::lock_guard<std::mutex> g(mu_);
  return depth_ > 0 && owner_ == std::this_thread::get_id() && orig_size_ >= 0;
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

bool WriteGroupJournal::failed_part_of_group() const {
  std::lock_guard<std::mutex> g(mu_);
  return part_failed_;
}

void WriteGroupJournal::reset_group_state() {
  part_failed_ = false;
  drop_overlay();
  while (!journaled_.empty() && spare_starts_.size() < spare_starts_.capacity()) {
    spare_starts_.push_back(journaled_.extract(journaled_.begin()));
  }
  journaled_.clear();
  journal_started_ = false;
  journal_end_ = kJournalHeaderSize;
  pending_len_ = 0;
  // A large group's pending bytes are not kept for the next ones.
  if (pending_.size() > kKeptPendingBytes) std::vector<std::uint8_t>().swap(pending_);
  orig_size_ = -1;
  logical_size_ = -1;
  low_water_ = -1;
  restore_size_ = -1;
  discard_from_ = -1;
  batch_no_ = 0;
  batch_count_ = 0;
  batch_chain_ = 0;
}

void WriteGroupJournal::discard_beyond(std::int64_t end) {
  std::lock_guard<std::mutex> g(mu_);
  if (depth_ <= 0 || owner_ != std::this_thread::get_id() || journal_started_ || end < 0) return;
  discard_from_ = discard_from_ < 0 ? end : std::min(discard_from_, end);
}

// REQUIRES mu_. The first change of a group notes the file's length.
void WriteGroupJournal::note_first_change() {
  if (orig_size_ >= 0) return;
  orig_size_ = physical_size();
  logical_size_ = orig_size_;
  low_water_ = orig_size_;
}

std::int64_t WriteGroupJournal::physical_size() {
  if (known_size_ >= 0) return known_size_;
  std::int64_t s = 0;
  check(db_.size(s), db_path_, "database size");
  // Only this process changes a sole writer's file: its length holds until
  // the journal itself changes it.
  if (sole_writer_) known_size_ = s;
  return s;
}

void WriteGroupJournal::set_group_hooks(GroupEndHooks* hooks) { hooks_.store(hooks); }

void WriteGroupJournal::EndGroup() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (depth_ <= 0 || owner_ != std::this_thread::get_id()) return;
    if (depth_ > 1) {
      --depth_;
      return;
    }
  }
  if (failed_part_of_group()) {
    FailGroup();
    RaiseKVTError(kErrJournalFailure,
                  u"Write group journal failure for '%s': a part of the group failed, the "
                  u"group was rolled back",
                  {db_path_});
  }
  // The outermost level: the hooks' writes still join this group.
  GroupEndHooks* hooks = hooks_.load();
  if (hooks != nullptr) {
    try {
      hooks->before_commit();
    } catch (...) {
      FailGroup();
      throw;
    }
  }
  std::unique_lock<std::mutex> g(mu_);
  --depth_;
  try {
    if (orig_size_ >= 0) flush(true);
  } catch (...) {
    rollback();
    reset_group_state();
    owner_ = {};
    g.unlock();
    if (hooks != nullptr) hooks->after_group(false);
    group_mutex_.unlock();
    throw;
  }
  reset_group_state();
  owner_ = {};
  g.unlock();
  if (hooks != nullptr) hooks->after_group(true);
  group_mutex_.unlock();
}

void WriteGroupJournal::FailGroup() noexcept {
  std::unique_lock<std::mutex> g(mu_);
  if (depth_ <= 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ > 0) {
    part_failed_ = true;
    return;
  }
  rollback();
  reset_group_state();
  owner_ = {};
  g.unlock();
  if (GroupEndHooks* hooks = hooks_.load()) hooks->after_group(false);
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

std::uint8_t* WriteGroupJournal::BlockArena::take(std::size_t n) {
  if (n > kSlabBytes) {
    large_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(n));
    return large_.back().get();
  }
  if (slabs_.empty() || used_ + n > kSlabBytes) {
    slabs_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kSlabBytes));
    used_ = 0;
  }
  std::uint8_t* p = slabs_.back().get() + used_;
  used_ += n;
  return p;
}

void WriteGroupJournal::BlockArena::clear() noexcept {
  large_.clear();
  if (slabs_.size() > 1) slabs_.erase(slabs_.begin() + 1, slabs_.end());
  used_ = 0;
}

// REQUIRES mu_.
void WriteGroupJournal::drop_overlay() noexcept {
  // The nodes go to the spares (room reserved: no allocation here).
  while (!overlay_.empty() && spare_blocks_.size() < spare_blocks_.capacity()) {
    spare_blocks_.push_back(overlay_.extract(overlay_.begin()));
  }
  overlay_.clear();
  overlay_bytes_ = 0;
  arena_.clear();
}

WriteGroupJournal::Block& WriteGroupJournal::load_block(std::int64_t start, std::int64_t length,
                                                        bool whole) {
  auto it = overlay_.find(start);
  if (it != overlay_.end()) return it->second;
  Block b;
  b.size = static_cast<std::size_t>(length);
  // A block the caller overwrites whole needs no zeros first, nor do the
  // bytes read into it below.
  b.bytes = arena_.take(b.size);
  // Bytes below the group's lowest length come from the file; a new page
  // past it (the usual block of a growing file) costs no file access.
  std::size_t filled = 0;
  if (!whole && start < low_water_) {
    const std::int64_t have = std::min(physical_size(), low_water_);
    if (have > start) {
      const std::int64_t n = std::min(length, have - start);
      if (const std::uint8_t* kept = kept_block(start, length)) {
        std::memcpy(b.bytes, kept, static_cast<std::size_t>(n));
      } else {
        check(db_.read_at(start, b.bytes, static_cast<std::size_t>(n)), db_path_, "database read");
      }
      filled = static_cast<std::size_t>(n);
    }
  }
  if (!whole) std::memset(b.bytes + filled, 0, b.size - filled);
  auto placed = overlay_.end();
  if (!spare_blocks_.empty()) {
    auto node = std::move(spare_blocks_.back());
    spare_blocks_.pop_back();
    node.key() = start;
    node.mapped() = b;
    placed = overlay_.insert(std::move(node)).position;
  } else {
    placed = overlay_.emplace(start, b).first;
  }
  overlay_bytes_ += b.size;
  return placed->second;
}

std::error_code WriteGroupJournal::read(std::int64_t pos, void* buffer, std::size_t count) {
  std::lock_guard<std::mutex> g(mu_);
  return read_locked(pos, buffer, count);
}

// REQUIRES mu_.
std::error_code WriteGroupJournal::read_locked(std::int64_t pos, void* buffer, std::size_t count) {
  if (overlay_.empty() && logical_size_ < 0) {
    if (!kept_.empty()) {
      std::int64_t bs = 0, bl = 0;
      block_range(pos, bs, bl);
      const std::uint8_t* kept = kept_block(bs, bl);
      if (kept != nullptr && pos + static_cast<std::int64_t>(count) <= bs + bl) {
        std::memcpy(buffer, kept + (pos - bs), count);
        return {};
      }
    }
    return db_.read_at(pos, buffer, count);
  }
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
      std::memcpy(out + (p - pos), it->second.bytes + (p - bs), static_cast<std::size_t>(n));
    } else {
      // Bytes below the disk limit come from the file, the rest are zeros.
      const std::int64_t from_disk = std::max<std::int64_t>(0, std::min(n, disk_limit - p));
      if (from_disk > 0) {
        if (const std::uint8_t* kept = kept_block(bs, bl)) {
          std::memcpy(out + (p - pos), kept + (p - bs), static_cast<std::size_t>(from_disk));
        } else if (auto ec =
                       db_.read_at(p, out + (p - pos), static_cast<std::size_t>(from_disk))) {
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
    if (pos < header_offset_ + static_cast<std::int64_t>(kIdentitySize) &&
        pos + static_cast<std::int64_t>(count) > header_offset_) {
      identity_known_ = false;
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::int64_t p = pos;
    const std::int64_t end = pos + static_cast<std::int64_t>(count);
    while (p < end) {
      std::int64_t bs = 0, bl = 0;
      block_range(p, bs, bl);
      const std::int64_t n = std::min(end, bs + bl) - p;
      Block& b = load_block(bs, bl, n == bl);
      std::memcpy(b.bytes + (p - bs), in + (p - pos), static_cast<std::size_t>(n));
      p += n;
    }
    logical_size_ = std::max(logical_size_, end);
    if (overlay_bytes_ > spill_bytes_) flush(false);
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
      const Block& block = it->second;
      if (bs >= length) {
        overlay_bytes_ -= block.size;
        it = overlay_.erase(it);
        continue;
      }
      const std::int64_t keep = length - bs;
      if (keep < static_cast<std::int64_t>(block.size)) {
        std::memset(block.bytes + keep, 0, block.size - static_cast<std::size_t>(keep));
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

// REQUIRES mu_. Saves the block's bytes below the restore length, once per
// group, as block parts of the open batch, built in place in the pending
// bytes.
void WriteGroupJournal::append_original(std::int64_t start, std::int64_t length) {
  if (!spare_starts_.empty()) {
    auto node = std::move(spare_starts_.back());
    spare_starts_.pop_back();
    node.value() = start;
    auto placed = journaled_.insert(std::move(node));
    if (!placed.inserted) {
      spare_starts_.push_back(std::move(placed.node));
      return;
    }
  } else if (!journaled_.insert(start).second) {
    return;
  }
  const std::int64_t n = std::min(length, restore_size_ - start);
  // The group has not written this block to the file yet: a kept copy is
  // what the file holds, and its chunk CRCs give the item's CRC.
  const KeptBlock* kept = kept_with_crcs(start, length);
  for (std::int64_t done = 0; done < n;) {
    const auto part = static_cast<std::size_t>(std::min<std::int64_t>(n - done, kMaxRecordBytes));
    const auto size =
        static_cast<std::size_t>(kItemHeadSize + padded(static_cast<std::uint32_t>(part)));
    std::uint8_t* item = grow_pending(size);
    std::uint8_t* payload = item + kItemHeadSize;
    if (kept != nullptr) {
      std::memcpy(payload, kept->bytes.data() + done, part);
    } else {
      check(db_.read_at(start + done, payload, part), db_path_, "database read");
    }
    std::memset(payload + part, 0, size - kItemHeadSize - part);
    store_i64(item, start + done);
    store_u32(item + 8, static_cast<std::uint32_t>(part));
    // A whole block's part starts at a chunk boundary: its chunks' CRCs
    // are those of the kept copy.
    if (kept != nullptr && done == 0 && part == static_cast<std::size_t>(length)) {
      std::uint8_t s4[4];
      store_u32(s4, salt_);
      const std::uint32_t head = CalcBufferCRC32(CalcBufferCRC32(0, s4, 4), item, 12);
      store_u32(item + 12, crc_over_chunks(head, payload, part, kept->crcs));
    } else {
      store_u32(item + 12, item_crc(salt_, item, payload, part));
    }
    batch_count_ += 1;
    batch_chain_ = CalcBufferCRC32(batch_chain_, item, kItemHeadSize);
    if (pending_len_ >= kMaxRecordBytes) write_pending();
    done += static_cast<std::int64_t>(part);
  }
}

// REQUIRES mu_. Records, as items of the open batch, how the batch leaves
// each of the blocks at `starts`: the overlay's bytes, or for a block the
// batch only cuts, the file's bytes below the cut and zeros past it (as a
// read through the group sees it), zeros past the file's end. A chunk the
// batch left as the kept copy holds it takes the kept copy's CRC. The
// CRCs and the payload are built in buffers the journal keeps, so a batch
// allocates nothing once they have grown.
void WriteGroupJournal::append_after_states(const std::vector<std::int64_t>& starts) {
  after_crcs_.clear();
  after_index_.clear();
  changed_spans_.clear();
  AfterStatesPayload payload(after_payload_);
  auto emit = [this](const std::uint8_t* bytes, std::size_t length) {
    append_item(kTagAfterStates, bytes, length, true);
  };
  std::vector<std::uint8_t> image;
  for (const std::int64_t start : starts) {
    std::int64_t bs = 0, bl = 0;
    block_range(start, bs, bl);
    const std::size_t at = after_crcs_.size();
    auto it = overlay_.find(start);
    if (it != overlay_.end()) {
      const Block& block = it->second;
      if (const KeptBlock* kept = kept_with_crcs(start, static_cast<std::int64_t>(block.size))) {
        after_crcs_.resize(at + kept->crcs.size());
        std::uint32_t* const out = after_crcs_.data() + at;
        const std::uint8_t* const was = kept->bytes.data();
        const std::uint32_t* const was_crcs = kept->crcs.data();
        // The chunks the batch changed, from the first to the end of the
        // last: all the block's write has to carry (see flush()).
        std::size_t changed_from = block.size, changed_to = 0;
        for (std::size_t from = 0, i = 0; from < block.size; from += kAfterChunkBytes, ++i) {
          const std::size_t n = std::min(kAfterChunkBytes, block.size - from);
          const std::uint8_t* chunk = block.bytes + from;
          if (std::memcmp(chunk, was + from, n) == 0) {
            out[i] = was_crcs[i];
          } else {
            out[i] = CalcBufferCRC32(0, chunk, static_cast<std::int64_t>(n));
            changed_from = std::min(changed_from, from);
            changed_to = from + n;
          }
        }
        changed_spans_.push_back({start, changed_from, changed_to});
      } else {
        append_chunk_crcs(after_crcs_, block.bytes, block.size);
      }
      if (sole_writer_) after_index_.emplace_back(start, at);
    } else {
      image.assign(static_cast<std::size_t>(bl), 0);
      const std::int64_t n = std::clamp<std::int64_t>(logical_size_ - start, 0, bl);
      if (n > 0) {
        check(read_locked(start, image.data(), static_cast<std::size_t>(n)), db_path_,
              "database read");
      }
      append_chunk_crcs(after_crcs_, image.data(), image.size());
    }
    payload.add(start, after_crcs_.data() + at, after_crcs_.size() - at, emit);
  }
  payload.emit_rest(emit);
}

// REQUIRES mu_. Queues an item at the journal's end, built in place; a
// `chained` item (a block part or after states) counts in the open batch
// and continues its chain CRC.
void WriteGroupJournal::append_item(std::int64_t tag, const void* payload, std::size_t length,
                                    bool chained) {
  std::uint8_t* const item = grow_pending(item_size(length));
  write_item(item, salt_, tag, payload, length);
  if (chained) {
    batch_count_ += 1;
    batch_chain_ = CalcBufferCRC32(batch_chain_, item, kItemHeadSize);
  }
  if (pending_len_ >= kMaxRecordBytes) write_pending();
}

// REQUIRES mu_.
std::uint8_t* WriteGroupJournal::grow_pending(std::size_t n) {
  if (pending_len_ == 0) pending_at_ = journal_end_;
  if (pending_.size() < pending_len_ + n) pending_.resize(pending_len_ + n);
  std::uint8_t* at = pending_.data() + pending_len_;
  pending_len_ += n;
  journal_end_ += static_cast<std::int64_t>(n);
  return at;
}

// REQUIRES mu_.
void WriteGroupJournal::write_pending() {
  if (pending_len_ == 0) return;
  check(journal_->write_at(pending_at_, pending_.data(), pending_len_), path_,
        "journal write");
  pending_len_ = 0;
}

// REQUIRES mu_. Steps (1) and (2) of a commit, as one batch; with `final`
// also (3).
void WriteGroupJournal::flush(bool final) {
  const bool full = mode_ == SyncMode::Full;
  const std::int64_t physical = physical_size();
  // The batch cuts the file to the lowest length it set (bytes past it read
  // as zeros even where the batch grew the file again).
  const bool shrinks = low_water_ < physical;
  if (!overlay_.empty() || logical_size_ != physical || shrinks || journal_started_) {
    open_journal();
    if (!journal_started_) {
      // Bytes past the database's last page need no before image.
      restore_size_ = discard_from_ >= 0 ? std::min(orig_size_, discard_from_) : orig_size_;
      Header h;
      h.salt = salt_ = random_salt();
      h.page_size = page_size_;
      h.db_offset = header_offset_;
      h.first_page = first_page_offset_;
      h.start_length = orig_size_;
      h.restore_length = restore_size_;
      // The owner: the database header. A group that starts before the
      // header exists writes it; its new bytes name the database then.
      const std::int64_t id_end = header_offset_ + static_cast<std::int64_t>(kIdentitySize);
      if (orig_size_ < id_end) {
        h.flags = kFlagNewDatabase;
        const std::int64_t n = std::clamp<std::int64_t>(
            logical_size_ - header_offset_, 0, static_cast<std::int64_t>(kIdentitySize));
        if (n > 0) {
          check(read_locked(header_offset_, h.identity.data(), static_cast<std::size_t>(n)),
                db_path_, "database read");
        }
      } else {
        if (!identity_known_) {
          check(db_.read_at(header_offset_, identity_.data(), kIdentitySize), db_path_,
                "database read");
          identity_known_ = true;
        }
        h.identity = identity_;
      }
      const auto hb = encode_header(h);
      // A sole writer's journal file keeps its length: the header and items
      // overwrite it from the start, and what lies past them is a former
      // group's, whose items fail their CRCs under this group's salt.
      if (!sole_writer_) check(journal_->truncate(0), path_, "journal truncate");
      journal_hot_ = true;
      journal_end_ = 0;
      std::memcpy(grow_pending(hb.size()), hb.data(), hb.size());
      journal_started_ = true;
    }
    batch_count_ = 0;
    batch_chain_ = 0;
    for (const auto& [start, block] : overlay_) {
      if (start < restore_size_) append_original(start, static_cast<std::int64_t>(block.size));
    }
    // The saved blocks this batch writes or cuts: their after states.
    std::vector<std::int64_t>& after_starts = after_starts_;
    after_starts.clear();
    for (const auto& [start, block] : overlay_) {
      if (start < restore_size_) after_starts.push_back(start);
    }
    if (shrinks) {
      // Bytes cut off below the restore length are part of the before
      // image too.
      std::int64_t p = std::max<std::int64_t>(low_water_, 0);
      while (p < std::min(physical, restore_size_)) {
        std::int64_t bs = 0, bl = 0;
        block_range(p, bs, bl);
        append_original(bs, bl);
        after_starts.push_back(bs);
        p = bs + bl;
      }
    }
    std::sort(after_starts.begin(), after_starts.end());
    after_starts.erase(std::unique(after_starts.begin(), after_starts.end()), after_starts.end());
    append_after_states(after_starts);
    const auto end = batch_end_payload(std::min(low_water_, physical), logical_size_,
                                       batch_count_, batch_chain_);
    append_item(kTagBatchEnd, end.data(), end.size(), false);
    batch_no_ += 1;
    write_pending();
    if (full) check(journal_->sync(), path_, "journal sync");
    const auto mark = synced_payload(batch_no_, batch_chain_);
    append_item(kTagSynced, mark.data(), mark.size(), false);
    write_pending();
    known_size_ = -1;  // the writes below may change the length
    // The file's length as the writes below leave it (a sole writer's
    // file changes only through us, so no second look is needed).
    std::int64_t length_now = physical;
    if (shrinks) {
      // Kept blocks past the cut no longer match the file.
      drop_kept_blocks();
      check(db_.truncate(low_water_), db_path_, "database truncate");
      length_now = low_water_;
    }
    // A block whose kept copy the file holds needs only the chunks the
    // batch changed written (changed_spans_, from append_after_states):
    // the rest of it is in the file already, byte for byte. So the file
    // ends with the same bytes as after a whole write, and a write cut
    // short anywhere leaves each chunk as the file held it, as the batch
    // leaves it, or (the one the cut falls in) partly written, as a cut
    // whole write would; but the kernel has fewer pages to carry to the
    // disk at the sync. A block the batch did not change is not written.
    // Without kept copies (or after the cut above dropped them) every
    // block is written whole.
    const bool trim = sole_writer_ && !shrinks;
    auto span = changed_spans_.cbegin();
    // Pieces next to each other in the file and in the arena go out in
    // one write each, unless a whole file page lies between them that
    // neither would dirty (the bytes between two pieces of neighbouring
    // blocks are those blocks' unchanged bytes, the same as the file's).
    std::int64_t run_at = 0;
    const std::uint8_t* run_bytes = nullptr;
    std::size_t run_size = 0;
    std::int64_t run_block_end = -1;  // file end of the run's last block
    const std::uint8_t* run_block_bytes_end = nullptr;
    auto write_run = [&] {
      if (run_size > 0) {
        check(db_.write_at(run_at, run_bytes, run_size), db_path_, "database write");
        length_now = std::max(length_now, run_at + static_cast<std::int64_t>(run_size));
      }
      run_size = 0;
      run_block_end = -1;
    };
    for (const auto& [start, block] : overlay_) {
      const std::int64_t n =
          std::min<std::int64_t>(static_cast<std::int64_t>(block.size), logical_size_ - start);
      if (n <= 0) continue;
      std::int64_t from = 0, to = n;
      while (span != changed_spans_.cend() && span->start < start) ++span;
      if (trim && span != changed_spans_.cend() && span->start == start) {
        from = static_cast<std::int64_t>(span->from);
        to = std::min(to, static_cast<std::int64_t>(span->to));
        if (from >= to) continue;  // unchanged: the file holds it
      }
      const std::int64_t at = start + from;
      const bool joins =
          run_size > 0 && start == run_block_end && block.bytes == run_block_bytes_end &&
          at / kFilePageBytes <=
              (run_at + static_cast<std::int64_t>(run_size) - 1) / kFilePageBytes + 1;
      if (joins) {
        run_size = static_cast<std::size_t>(at + (to - from) - run_at);
      } else {
        write_run();
        run_at = at;
        run_bytes = block.bytes + from;
        run_size = static_cast<std::size_t>(to - from);
      }
      run_block_end = start + static_cast<std::int64_t>(block.size);
      run_block_bytes_end = block.bytes + block.size;
      // A block cut short by the length ends its run.
      if (n < static_cast<std::int64_t>(block.size)) write_run();
    }
    write_run();
    if (!sole_writer_) length_now = physical_size();
    if (logical_size_ != length_now) {
      check(db_.truncate(logical_size_), db_path_, "database truncate");
      length_now = logical_size_;
    }
    known_size_ = sole_writer_ ? length_now : -1;
    if (full) check(db_.sync(), db_path_, "database sync");
    keep_written_blocks();
  }
  drop_overlay();
  low_water_ = logical_size_;
  if (final && journal_started_) {
    // A failed invalidation leaves the journal whole: the group is rolled
    // back from it and the error raised. Once the journal is invalidated
    // (cut, or its prefix zeroed) the group is in the database and the
    // journal no longer counts, so a failing sync of the invalidation
    // cannot undo the group: it stands (at worst a power cut brings the
    // journal back and the next open rolls the group back as a whole).
    if (sole_writer_ && journal_end_ <= static_cast<std::int64_t>(kKeptJournalBytes)) {
      const std::array<std::uint8_t, kInvalidatedPrefix> zeros{};
      check(journal_->write_at(0, zeros.data(), zeros.size()), path_, "journal invalidate");
    } else {
      check(journal_->truncate(0), path_, "journal invalidate");
    }
    journal_started_ = false;
    journal_hot_ = false;
    if (full) (void)journal_->sync();
  }
  if (final && journal_locked_) {
    (void)journal_->unlock();
    journal_locked_ = false;
  }
}

// REQUIRES mu_.
void WriteGroupJournal::rollback() noexcept {
  drop_overlay();
  // The file goes back to what the journal saved, or stays half written.
  drop_kept_blocks();
  try {
    if (journal_started_) {
      // Our own journal of this group: the database beside it needs no
      // judging, but the journal's own rules still hold.
      std::array<std::uint8_t, kJournalHeaderSize> hb{};
      check(journal_->read_at(0, hb.data(), hb.size()), path_, "journal read");
      Header h;
      std::int64_t jsize = 0;
      check(journal_->size(jsize), path_, "journal size");
      if (load_u32(hb.data() + kOffHeaderCrc) == CalcBufferCRC32(0, hb.data(), kOffHeaderCrc) &&
          decode_header(hb.data(), h)) {
        const Analysis a = analyse(*journal_, jsize, h, path_);
        // A journal failing its own rules stays: the next open reports it.
        if (a.refusal) throw std::runtime_error(a.refusal.reason);
        apply(*journal_, db_, a, path_);
      }
      check(journal_->truncate(0), path_, "journal invalidate");
      if (mode_ == SyncMode::Full) check(journal_->sync(), path_, "journal sync");
      journal_started_ = false;
      journal_hot_ = false;
    }
  } catch (...) {
    // The journal stays hot; the next open recovers.
  }
  known_size_ = -1;
  if (journal_locked_) {
    (void)journal_->unlock();
    journal_locked_ = false;
  }
}

}  // namespace kvt
