#include "link/tests/sim/sim_state.h"

#include <algorithm>

namespace logger::sim {

std::vector<std::uint32_t> DeviceState::flash_words(std::size_t count) const {
  const std::size_t n = std::min(count, flash.size() / 4);
  std::vector<std::uint32_t> out(n);
  for (std::size_t w = 0; w < n; ++w) {
    const std::size_t at = 4 * w;
    out[w] = static_cast<std::uint32_t>(flash[at]) | (static_cast<std::uint32_t>(flash[at + 1]) << 8) |
             (static_cast<std::uint32_t>(flash[at + 2]) << 16) |
             (static_cast<std::uint32_t>(flash[at + 3]) << 24);
  }
  return out;
}

void DeviceState::set_flash_words(std::span<const std::uint32_t> words) {
  const std::size_t n = std::min(words.size(), flash.size() / 4);
  for (std::size_t w = 0; w < n; ++w) {
    for (std::size_t b = 0; b < 4; ++b) {
      flash[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    }
  }
}

}  // namespace logger::sim
