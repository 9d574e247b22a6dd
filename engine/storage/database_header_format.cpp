#include "engine/storage/database_header_format.h"

#include <cstring>

#include "engine/foundation/le_bytes.h"

namespace kvt {

// Little-endian throughout; records are packed.
//
// TKVTDBHeader (298 bytes):
//  off size field             meaning                              reader
//    0   4  Signature         "KVT5" (DatabaseSignature)           open refuses other
//    4   8  Version           IEEE double; 7.0 written             open: 5.0..7.999999
//   12   2  PageSize          bytes per page                       open: >= 128
//   14   2  HeaderSize        298                                  offsets derive from it
//   16   2  ExtentPageCount   pages per extent, >= 4               free-space maps check
//   18   4  MaxSessionCount   low 16 bits of the requested count   -
//   22   4  ReservedSize      0                                    offsets derive from it
//   26 268  CryptoHeader      KVTCrypto.cpp; byte 260 = algorithm  key check
//  294   1  FSMHeaderSize     12                                   offsets derive from it
//  295   1  TLHeaderSize      12                                   offsets derive from it
//  296   1  LockedBytesCount  3                                    offsets derive from it
//  297   1  FUnicodeNames     0xFF written                         not read
constexpr std::size_t kOffSignature = 0, kOffVersion = 4, kOffHeaderPageSize = 12,
                      kOffHeaderSize = 14, kOffExtentPageCount = 16, kOffMaxSessionCount = 18,
                      kOffReservedSize = 22, kOffCryptoHeader = 26, kOffFSMHeaderSize = 294,
                      kOffTLHeaderSize = 295, kOffLockedBytesCount = 296, kOffUnicodeNames = 297;
static_assert(kOffCryptoHeader + kCryptoHeaderSize == kOffFSMHeaderSize);
static_assert(kOffUnicodeNames + 1 == kDBHeaderSize);

void store_u16(std::uint8_t* p, std::uint16_t v) noexcept { put_le_u16(p, v); }
void store_u32(std::uint8_t* p, std::uint32_t v) noexcept { put_le_u32(p, v); }
std::uint16_t load_u16(const std::uint8_t* p) noexcept { return le_u16(p); }
std::uint32_t load_u32(const std::uint8_t* p) noexcept { return le_u32(p); }

void store_i64(std::uint8_t* p, std::int64_t v) noexcept { le_put(p, v); }
std::int64_t load_i64(const std::uint8_t* p) noexcept { return le_get<std::int64_t>(p); }

std::array<std::uint8_t, kDBHeaderSize> encode_db_header(const TKVTDBHeader& h) noexcept {
  std::array<std::uint8_t, kDBHeaderSize> b{};
  std::memcpy(b.data() + kOffSignature, h.Signature.data(), 4);
  put_le_f64(b.data() + kOffVersion, h.Version);
  store_u16(b.data() + kOffHeaderPageSize, h.PageSize);
  store_u16(b.data() + kOffHeaderSize, h.HeaderSize);
  store_u16(b.data() + kOffExtentPageCount, h.ExtentPageCount);
  store_u32(b.data() + kOffMaxSessionCount, h.MaxSessionCount);
  store_u32(b.data() + kOffReservedSize, h.ReservedSize);
  WriteCryptoHeader(h.CryptoHeader,
                    std::span<std::uint8_t, kCryptoHeaderSize>(b.data() + kOffCryptoHeader,
                                                               kCryptoHeaderSize));
  b[kOffFSMHeaderSize] = h.FSMHeaderSize;
  b[kOffTLHeaderSize] = h.TLHeaderSize;
  b[kOffLockedBytesCount] = h.LockedBytesCount;
  b[kOffUnicodeNames] = h.FUnicodeNames;
  return b;
}

TKVTDBHeader decode_db_header(std::span<const std::uint8_t, kDBHeaderSize> b) noexcept {
  TKVTDBHeader h;
  std::memcpy(h.Signature.data(), b.data() + kOffSignature, 4);
  h.Version = le_f64(b.data() + kOffVersion);
  h.PageSize = load_u16(b.data() + kOffHeaderPageSize);
  h.HeaderSize = load_u16(b.data() + kOffHeaderSize);
  h.ExtentPageCount = load_u16(b.data() + kOffExtentPageCount);
  h.MaxSessionCount = load_u32(b.data() + kOffMaxSessionCount);
  h.ReservedSize = load_u32(b.data() + kOffReservedSize);
  // The span has exactly kCryptoHeaderSize bytes, so this cannot throw.
  h.CryptoHeader =
      ReadCryptoHeader(b.subspan(kOffCryptoHeader, kCryptoHeaderSize), kErrReadDBHeader);
  h.FSMHeaderSize = b[kOffFSMHeaderSize];
  h.TLHeaderSize = b[kOffTLHeaderSize];
  h.LockedBytesCount = b[kOffLockedBytesCount];
  h.FUnicodeNames = b[kOffUnicodeNames];
  return h;
}

// TKVTFSMHeader (12): 0 TotalPageCount int32 (pages, map pages included),
// 4 FreePageCount int32, 8 State uint32 (+1 per completed operation).
// TKVTTLHeader (12): 0 TableCount, 4 State, 8 StatePageCount (uint32 each).
// TKVTSFMHeader (8): 0 Count int32, 4 State uint32.
// Readers check the counts where they use them (free-space maps: 3 <=
// TotalPageCount, 0 <= FreePageCount < TotalPageCount).
std::array<std::uint8_t, kFSMHeaderSize> encode_fsm_header(const TKVTFSMHeader& h) noexcept {
  std::array<std::uint8_t, kFSMHeaderSize> b{};
  store_u32(b.data(), static_cast<std::uint32_t>(h.TotalPageCount));
  store_u32(b.data() + 4, static_cast<std::uint32_t>(h.FreePageCount));
  store_u32(b.data() + 8, h.State);
  return b;
}
TKVTFSMHeader decode_fsm_header(std::span<const std::uint8_t, kFSMHeaderSize> b) noexcept {
  return {static_cast<std::int32_t>(load_u32(b.data())),
          static_cast<std::int32_t>(load_u32(b.data() + 4)), load_u32(b.data() + 8)};
}
std::array<std::uint8_t, kTLHeaderSize> encode_tl_header(const TKVTTLHeader& h) noexcept {
  std::array<std::uint8_t, kTLHeaderSize> b{};
  store_u32(b.data(), h.TableCount);
  store_u32(b.data() + 4, h.State);
  store_u32(b.data() + 8, h.StatePageCount);
  return b;
}
TKVTTLHeader decode_tl_header(std::span<const std::uint8_t, kTLHeaderSize> b) noexcept {
  return {load_u32(b.data()), load_u32(b.data() + 4), load_u32(b.data() + 8)};
}
std::array<std::uint8_t, kSFMHeaderSize> encode_sfm_header(const TKVTSFMHeader& h) noexcept {
  std::array<std::uint8_t, kSFMHeaderSize> b{};
  store_u32(b.data(), static_cast<std::uint32_t>(h.Count));
  store_u32(b.data() + 4, h.State);
  return b;
}
TKVTSFMHeader decode_sfm_header(std::span<const std::uint8_t, kSFMHeaderSize> b) noexcept {
  return {static_cast<std::int32_t>(load_u32(b.data())), load_u32(b.data() + 4)};
}

}  // namespace kvt
