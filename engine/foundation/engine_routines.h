#pragma once
// Small routines that many engine units share: unique names for temporary
// objects, byte mixing of hash values, the Unicode test of a text, the total
// wait of lock parameters, the length of a month, and the size above which
// internal database files are stored compressed. (The tick counter and wait
// levels are in engine_clock.h, the table information records in
// table_info.h, wiping in wipe.h.)
// Thread safety: pure functions, except MakeUniqueName (draws from the
// engine's random generator, internally synchronized); the threshold is
// atomic.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

// Retries of a lock wait: the wait lasts RetryCount x Delay milliseconds,
// or RetryCount milliseconds when Delay is 0.
struct TKVTLockParams {
  std::int32_t RetryCount = 0;
  std::int32_t Delay = 0;
};

// The total wait of LockParams in milliseconds. Throws ERangeError when it
// is negative and EIntOverflow when it passes 32 bits.
std::uint32_t GetLockWaitTime(const TKVTLockParams& LockParams);

// Prefix, the decimal form of R1 xor T1 xor R2 xor T2 (two engine random
// numbers from 0 to 0x7FFFFFFE and two tick counts, taken in that order, as
// an unsigned 32-bit number), "_", the calling thread's id in decimal. For
// the names of temporary tables, datasets and databases.
std::string MakeUniqueName(std::string_view Prefix);

// Byte N (0 = lowest) of Value; 0 for N above 3.
constexpr std::uint8_t GetCardinalByte(std::uint32_t Value, std::uint8_t N) noexcept {
  return N <= 3 ? static_cast<std::uint8_t>(Value >> (8 * N)) : 0;
}

// Combines hash B into hash A for the value at position N: each byte of A
// is xor-ed with a byte of B chosen by N mod 12 (table in
// engine_routines.cpp). Hashes of DISTINCT rows and of parameter lists are
// built with it, so the table must never change.
std::uint32_t MixHashValues(std::uint32_t A, std::uint32_t B, std::uint8_t N) noexcept;

// Whether S holds a character that the engine's 8-bit code page cannot
// represent, so that an 8-bit copy would lose it; false for an empty S.
bool IsUnicodeText(std::u16string_view S) noexcept;

// 28 or 29 (leap years of the Gregorian calendar) for Month 2; 30 for
// months 4, 6, 9 and 11; 31 for every other value.
std::uint16_t GetDaysInMonth(std::uint16_t Month, std::int32_t Year) noexcept;

// Internal database files larger than this many bytes are stored
// compressed.
inline constexpr std::int32_t kInternalFileCompressionThreshold = 1433;
inline std::atomic<std::int32_t> InternalFileCompressionThreshold{
    kInternalFileCompressionThreshold};

}  // namespace kvt
