#pragma once
// The engine's pseudo-random numbers for everything that needs no secrecy:
// the numbers in unique object names, the random suffixes of generated
// schema names, the SQL RANDOM function. One process-wide generator
// (64-bit Mersenne Twister), seeded from the system's entropy source on
// first use. Keys and vectors come from the cipher library's generator, not
// from here.
// Thread safety: internally synchronized; call from any thread.
#include <cstdint>

namespace kvt {

// A number from 0 to Range - 1; 0 when Range is 0.
std::uint32_t engine_random(std::uint32_t Range);

// Restarts the generator from Seed, so that a test sees a known sequence.
void engine_random_seed(std::uint64_t Seed);

}  // namespace kvt
