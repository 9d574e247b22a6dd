#pragma once
// Test data for the compression tests: text-like rows, random bytes and
// runs, each reproducible from a seed.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kvt::test {

using Bytes = std::vector<std::uint8_t>;

// Rows that look like a flight table exported as text: words, numbers and
// separators, with the repetition real records have.
inline Bytes text_rows(std::size_t size, unsigned seed = 1) {
  static const char* const kWords[] = {"flight", "model",   "battery", "throttle", "voltage",
                                       "start",  "landing", "motion",  "hard",     "normal",
                                       "Cessna", "Heli",    "LiPo",    "pilot",    "time"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    s += std::to_string(rng() % 5000) + ";";
    s += kWords[rng() % 15];
    s += ";" + std::to_string(rng() % 100) + "." + std::to_string(rng() % 10) + ";";
    s += kWords[rng() % 15];
    s += (rng() % 3 == 0) ? "\r\n" : ";";
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

inline Bytes random_bytes(std::size_t size, unsigned seed = 2) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Long runs of a few byte values (zeros with occasional markers).
inline Bytes repetitive(std::size_t size, unsigned seed = 3) {
  std::mt19937 rng(seed);
  Bytes b(size, 0);
  for (std::size_t i = 0; i < size; i += 1 + rng() % 700) b[i] = static_cast<std::uint8_t>(rng() % 4);
  return b;
}

}  // namespace kvt::test
