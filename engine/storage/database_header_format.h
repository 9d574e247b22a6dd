#pragma once
// database_header_format: the stored records at the start of a database
// file (the database header, the free-space-manager, tables-list and
// stored-functions headers) and their codecs. The byte tables are in
// database_header_format.cpp above the codecs.
//
// File layout (H = offset of the header; 0 for a plain file):
//   H + 0    298  TKVTDBHeader
//   H + 298   12  TKVTFSMHeader
//   H + 310   12  TKVTTLHeader
//   H + 322    8  TKVTSFMHeader (Version >= 5.1 only)
//   H + 330    3  lock bytes (never written)
//   H + 333   ReservedSize bytes, then pages 0, 1, ... of PageSize bytes
//
// Thread safety: plain values and pure functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/crypto/KVTCrypto.h"
#include "engine/schema/KVTStoredFunctionManager.h"

namespace kvt {

// Reading the database header (its crypto header) failed.
inline constexpr std::int32_t kErrReadDBHeader = 10464;

inline constexpr std::size_t kDBHeaderSize = 298;
inline constexpr std::size_t kFSMHeaderSize = 12;
inline constexpr std::size_t kTLHeaderSize = 12;
inline constexpr std::size_t kLockedBytesCount = 3;
inline constexpr double kDatabaseVersion = 7.0;
inline constexpr double kMinDatabaseVersion = 5.0;
inline constexpr double kMaxDatabaseVersion = 7.999999;
// A file older than this has no stored-functions header.
inline constexpr double kSFMHeaderVersion = 5.099999999;

using TKVTSignature = std::array<std::uint8_t, 4>;

struct TKVTDBHeader {
  TKVTSignature Signature{};
  double Version = 0;
  std::uint16_t PageSize = 0;
  std::uint16_t HeaderSize = 0;
  std::uint16_t ExtentPageCount = 0;
  std::uint32_t MaxSessionCount = 0;
  std::uint32_t ReservedSize = 0;
  TKVTCryptoHeader CryptoHeader{};
  std::uint8_t FSMHeaderSize = 0;
  std::uint8_t TLHeaderSize = 0;
  std::uint8_t LockedBytesCount = 0;
  std::uint8_t FUnicodeNames = 0;  // ByteBool: 0xFF written, never read
};

struct TKVTFSMHeader {
  std::int32_t TotalPageCount = 0;
  std::int32_t FreePageCount = 0;
  std::uint32_t State = 0;
};

struct TKVTTLHeader {
  std::uint32_t TableCount = 0;
  std::uint32_t State = 0;
  std::uint32_t StatePageCount = 0;
};

// TKVTSFMHeader and kSFMHeaderSize (8) come from the stored-function
// catalogue's base (engine/schema), whose Header field is this record.

std::array<std::uint8_t, kDBHeaderSize> encode_db_header(const TKVTDBHeader& h) noexcept;
// Decodes every field; validity (signature, version, sizes) is the
// caller's test.
TKVTDBHeader decode_db_header(std::span<const std::uint8_t, kDBHeaderSize> b) noexcept;

std::array<std::uint8_t, kFSMHeaderSize> encode_fsm_header(const TKVTFSMHeader& h) noexcept;
TKVTFSMHeader decode_fsm_header(std::span<const std::uint8_t, kFSMHeaderSize> b) noexcept;
std::array<std::uint8_t, kTLHeaderSize> encode_tl_header(const TKVTTLHeader& h) noexcept;
TKVTTLHeader decode_tl_header(std::span<const std::uint8_t, kTLHeaderSize> b) noexcept;
std::array<std::uint8_t, kSFMHeaderSize> encode_sfm_header(const TKVTSFMHeader& h) noexcept;
TKVTSFMHeader decode_sfm_header(std::span<const std::uint8_t, kSFMHeaderSize> b) noexcept;

// Little-endian field helpers shared by the storage codecs.
void store_u16(std::uint8_t* p, std::uint16_t v) noexcept;
void store_u32(std::uint8_t* p, std::uint32_t v) noexcept;
std::uint16_t load_u16(const std::uint8_t* p) noexcept;
std::uint32_t load_u32(const std::uint8_t* p) noexcept;
void store_i64(std::uint8_t* p, std::int64_t v) noexcept;
std::int64_t load_i64(const std::uint8_t* p) noexcept;

}  // namespace kvt
