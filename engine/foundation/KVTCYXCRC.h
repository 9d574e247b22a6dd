#pragma once
// KVTCYXCRC: the cipher library's table-driven CRC unit with its ten stored
// presets, and Crc32Std, the CRC-32 of ISO 3309 / ITU-T V.42 (preset 8) that
// the library's class identities are computed with.
//
// A TCrcParams is a plain value: its owner fills it with SetupCrc or
// SetupCrcPreset and runs it with crc_update / crc_finish.
// Thread safety: everything here is pure or works on the caller's TCrcParams;
// the preset-8 table is a compile-time constant, so Crc32Std may run on any
// thread from the first instruction on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kvt {

// One CRC definition, fields in the library's order.
struct TCrcParams {
  std::array<std::uint32_t, 256> Table{};  // per-byte remainders
  std::uint32_t Current = 0;               // running value (InitialValue after setup)
  std::uint32_t Reflected = 0;             // Boolean: least significant bit first
  std::uint32_t Shift = 0;                 // Width - 8
  std::uint32_t InitialValue = 0;
  std::uint32_t FinalXor = 0;
  std::uint32_t Mask = 0;                  // the low Width bits set
  std::uint32_t Width = 0;                 // 8..32
  std::uint32_t Poly = 0;                  // normal form
};

inline constexpr int kCrcPresetCount = 10;

// Fills Params for the CRC of polynomial Poly (normal form) over Width bits.
// Returns false, leaving Params untouched, when Width is below 8 or above 32.
bool SetupCrc(TCrcParams& Params, std::uint32_t Poly, std::uint32_t Width,
              std::uint32_t InitialValue, std::uint32_t FinalXor, bool Reflected);

// SetupCrc with preset Index (0..9, table in KVTCYXCRC.cpp). Returns false,
// leaving Params untouched, for an index outside 0..9.
bool SetupCrcPreset(TCrcParams& Params, int Index);

// The CRC-32 of preset 8 continued from CRC over Size bytes: the running
// value is inverted on entry and on exit, so Crc32Std(0, ...) is the usual
// CRC-32 and a later call continues an earlier one. Size 0 returns CRC.
std::uint32_t Crc32Std(std::uint32_t CRC, const void* Buffer, std::size_t Size) noexcept;

// Runs Params over `data` from Params.Current (no final XOR) and stores the
// new running value in Params.Current.
void crc_update(TCrcParams& Params, std::span<const std::uint8_t> data) noexcept;
// The finished CRC of Params.Current: FinalXor applied, cut to Width bits.
std::uint32_t crc_finish(const TCrcParams& Params) noexcept;

}  // namespace kvt
