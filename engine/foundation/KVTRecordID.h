#pragma once
// KVTRecordID: the address of a row everywhere in the engine (rows in pages,
// B-tree entries, cursor bookmarks, visible-record maps), its three orders,
// and the navigation record passed between a cursor's table and its record
// manager or index.
//
// Stored form of TKVTRecordID (6 bytes, little-endian, no padding):
//   off size field       meaning
//    0   4   PageNo      signed 32-bit page number
//    4   2   PageItemNo  unsigned 16-bit item number within the page
// In memory the struct is not packed: read and write the stored form with
// LoadRecordID / StoreRecordID (or the stream helpers), never by casting.
// Thread safety: plain values and pure functions.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/le_bytes.h"

namespace kvt {

class TKVTStream;

struct TKVTRecordID {
  std::int32_t PageNo = 0;
  std::uint16_t PageItemNo = 0;

  friend constexpr bool operator==(const TKVTRecordID&, const TKVTRecordID&) = default;
};

inline constexpr std::size_t kRecordIDOffPageNo = 0;
inline constexpr std::size_t kRecordIDOffPageItemNo = 4;
inline constexpr std::size_t kRecordIDSize = 6;
static_assert(kRecordIDOffPageItemNo + 2 == kRecordIDSize);

// The stored 6 bytes at Dest / Source (no alignment needed).
inline void StoreRecordID(const TKVTRecordID& RecordID, void* Dest) noexcept {
  auto* p = static_cast<std::uint8_t*>(Dest);
  le_put(p + kRecordIDOffPageNo, RecordID.PageNo);
  put_le_u16(p + kRecordIDOffPageItemNo, RecordID.PageItemNo);
}
inline TKVTRecordID LoadRecordID(const void* Source) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(Source);
  TKVTRecordID r;
  r.PageNo = le_get<std::int32_t>(p + kRecordIDOffPageNo);
  r.PageItemNo = le_u16(p + kRecordIDOffPageItemNo);
  return r;
}

// The stored form through a stream; ErrorCode names the field for a short
// transfer (KVTStream.h).
void SaveRecordIDToStream(const TKVTRecordID& RecordID, TKVTStream& Stream, std::int32_t ErrorCode);
TKVTRecordID LoadRecordIDFromStream(TKVTStream& Stream, std::int32_t ErrorCode);

// The three orders of record addresses: -1, 0 or 1.
//   disk tables       PageNo (signed), then PageItemNo
//   in-memory tables  PageNo (signed) alone
//   temporary tables  the six bytes as an unsigned 48-bit number with
//                     PageItemNo as the high 16 bits: PageItemNo, then
//                     PageNo as unsigned
constexpr int compare_record_id_disk(const TKVTRecordID& a, const TKVTRecordID& b) noexcept {
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.PageItemNo != b.PageItemNo) return a.PageItemNo < b.PageItemNo ? -1 : 1;
  return 0;
}
constexpr int compare_record_id_in_memory(const TKVTRecordID& a, const TKVTRecordID& b) noexcept {
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  return 0;
}
constexpr int compare_record_id_temporary(const TKVTRecordID& a, const TKVTRecordID& b) noexcept {
  const std::uint64_t ka =
      (std::uint64_t{a.PageItemNo} << 32) | static_cast<std::uint32_t>(a.PageNo);
  const std::uint64_t kb =
      (std::uint64_t{b.PageItemNo} << 32) | static_cast<std::uint32_t>(b.PageNo);
  if (ka != kb) return ka < kb ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------------------
// One navigation step between a cursor's table and its record manager or
// index (memory only).
// ---------------------------------------------------------------------------
enum TKVTGetRecordMode : std::uint8_t { grmCurrent, grmNext, grmPrior };
enum TKVTGetRecordResult : std::uint8_t { grrOK, grrBOF, grrEOF, grrError, grrReloadCache };

struct TKVTNavigationInfo {
  std::int32_t SessionID = 0;
  TKVTGetRecordMode GetRecordMode = grmCurrent;
  std::int32_t IndexID = -1;     // ObjectID of the index to walk; -1: physical order
  TKVTRecordID RecordID;         // the position to move from, then the record found
  void* RecordBuffer = nullptr;  // the record buffer to fill (borrowed)
  bool FirstPosition = false;    // before the first record
  bool LastPosition = false;     // after the last record
  TKVTGetRecordResult GetRecordResult = grrOK;
  // One flag per table field (borrowed; null: every value is read): a
  // nonzero flag lets a record manager that keeps varchar texts outside the
  // row leave that field's text unread, its slot marked, and leave a
  // fixed-width field's slot as it was (unread_slots.h). Only a reader
  // that looks at none of the flagged fields may set them.
  const std::uint8_t* SkipValues = nullptr;
};

}  // namespace kvt
