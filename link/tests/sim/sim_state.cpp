/*
 * Converts between DeviceState's byte-wise application flash and 32-bit words, least significant
 * byte first, in both directions, and stops at the last whole word the flash holds.
 */
#include "link/tests/sim/sim_state.h"

#include <algorithm>

namespace logger::sim {

std::vector<std::uint32_t> DeviceState::flash_words(std::size_t count) const {
  // flash.size() / 4 rounds down, so a count past the end returns fewer words and never reads
  // beyond the flash.
  const std::size_t words_held = std::min(count, flash.size() / 4);
  std::vector<std::uint32_t> out(words_held);
  for (std::size_t i = 0; i < words_held; ++i) {
    const std::size_t at = 4 * i;
    out[i] = static_cast<std::uint32_t>(flash[at]) | (static_cast<std::uint32_t>(flash[at + 1]) << 8) |
             (static_cast<std::uint32_t>(flash[at + 2]) << 16) |
             (static_cast<std::uint32_t>(flash[at + 3]) << 24);
  }
  return out;
}

void DeviceState::set_flash_words(std::span<const std::uint32_t> words) {
  const std::size_t words_held = std::min(words.size(), flash.size() / 4);
  for (std::size_t i = 0; i < words_held; ++i) {
    for (std::size_t byte = 0; byte < 4; ++byte) {
      // Byte b of word i takes bits 8b to 8b+7: 0x04030201 is stored as 01 02 03 04, the order
      // flash_words reads back.
      flash[4 * i + byte] = static_cast<std::uint8_t>(words[i] >> (8 * byte));
    }
  }
}

}  // namespace logger::sim
