/*
 * Implements independent shared helpers: the total lock wait with range and overflow checks,
 * unique names built from random numbers, ticks and the thread id, a table-driven byte mix of two
 * hashes, the code-page test of a text and month lengths.
 */
#include "engine/foundation/engine_routines.h"

#include <array>

#include "engine/foundation/checked.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/engine_random.h"
#include "engine/foundation/thread_id.h"

namespace kvt {

std::uint32_t GetLockWaitTime(const TKVTLockParams& LockParams) {
  // With no delay, each retry counts as one millisecond, and narrow rejects a negative RetryCount.
  if (LockParams.Delay == 0) return narrow<std::uint32_t>(LockParams.RetryCount);
  const std::int64_t total = std::int64_t{LockParams.RetryCount} * LockParams.Delay;
  // The product is formed in 64 bits first, so a negative total is told apart from one that only
  // overflows 32 bits.
  if (total < 0) return narrow<std::uint32_t>(total);  // throws ERangeError
  return checked_mul<std::uint32_t>(LockParams.RetryCount, LockParams.Delay);
}

std::string MakeUniqueName(std::string_view Prefix) {
  // The order of the four readings is fixed: R1, T1, R2, T2.
  const std::uint32_t r1 = engine_random(0x7FFFFFFF);
  const std::uint32_t t1 = GetEngineTickCount();
  const std::uint32_t r2 = engine_random(0x7FFFFFFF);
  const std::uint32_t t2 = GetEngineTickCount();
  std::string name(Prefix);
  name += std::to_string(r1 ^ t1 ^ r2 ^ t2);
  name += '_';
  name += std::to_string(current_thread_id());
  return name;
}

namespace {

// For N mod 12: the byte of B combined with byte 3, 2, 1 and 0 of A.
constexpr std::array<std::array<std::uint8_t, 4>, 12> kMixBytes = {{
    {0, 1, 2, 3},
    {0, 3, 1, 2},
    {3, 1, 2, 0},
    {2, 3, 1, 0},
    {2, 0, 3, 1},
    {2, 1, 0, 3},
    {3, 0, 2, 1},
    {1, 3, 0, 2},
    {1, 0, 3, 2},
    {0, 3, 2, 1},
    {2, 1, 3, 0},
    {1, 0, 2, 3},
}};

}  // namespace

std::uint32_t MixHashValues(std::uint32_t A, std::uint32_t B, std::uint8_t N) noexcept {
  const auto& row = kMixBytes[N % 12];
  std::uint32_t mixed = 0;
  // Example for N = 13 (row 1, {0, 3, 1, 2}): byte 3 of A is xor-ed with byte 0 of B, byte 2 with
  // byte 3, byte 1 with byte 1 and byte 0 with byte 2.
  for (int k = 3; k >= 0; --k) {
    const std::uint8_t byte =
        GetCardinalByte(A, static_cast<std::uint8_t>(k)) ^ GetCardinalByte(B, row[3 - k]);
    mixed |= std::uint32_t{byte} << (8 * k);
  }
  return mixed;
}

bool IsUnicodeText(std::u16string_view S) noexcept {
  return !S.empty() && !engine_code_page().can_encode(S);
}

std::uint16_t GetDaysInMonth(std::uint16_t Month, std::int32_t Year) noexcept {
  switch (Month) {
    case 2: {
      // 1900 is divisible by 100 but not by 400, so it gives 28; 2000 gives 29.
      const bool leap = Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
      return leap ? 29 : 28;
    }
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

}  // namespace kvt
