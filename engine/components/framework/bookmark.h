#pragma once
// Bookmark: the dataset layer's bookmark, a 7-byte value that names one
// stored record. Datasets hand bookmarks out and take them back by value;
// there is nothing to free.
//
// Form, little-endian:
//  off size field       meaning
//   0   4   PageNo      page of the record (signed)
//   4   2   PageItemNo  item of the record on its page
//   6   1   -           written 0; ignored on read
// The first six bytes are the record id's stored form (KVTRecordID.h).
// Thread safety: a plain value.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/foundation/KVTRecordID.h"

namespace kvt::dbf {

inline constexpr std::size_t kBookmarkRecordIDOffset = 0;
inline constexpr std::size_t kBookmarkReservedOffset = 6;
inline constexpr std::size_t kBookmarkBytes = 7;
static_assert(kBookmarkRecordIDOffset + kRecordIDSize == kBookmarkReservedOffset);
static_assert(kBookmarkReservedOffset + 1 == kBookmarkBytes);

class Bookmark {
 public:
  Bookmark() = default;
  explicit Bookmark(const TKVTRecordID& RecordID) {
    StoreRecordID(RecordID, bytes_.data() + kBookmarkRecordIDOffset);
  }
  // REQUIRES: Bytes holds at least kRecordIDSize bytes (the reserved byte
  // is not read).
  static Bookmark FromBytes(std::span<const std::byte> Bytes) {
    Bookmark b;
    std::copy_n(Bytes.begin(), kRecordIDSize, b.bytes_.begin());
    return b;
  }

  TKVTRecordID RecordID() const noexcept { return LoadRecordID(bytes_.data()); }
  const std::array<std::byte, kBookmarkBytes>& Bytes() const noexcept { return bytes_; }
  std::byte* Data() noexcept { return bytes_.data(); }
  const std::byte* Data() const noexcept { return bytes_.data(); }

  friend bool operator==(const Bookmark&, const Bookmark&) = default;

 private:
  std::array<std::byte, kBookmarkBytes> bytes_{};
};

}  // namespace kvt::dbf
