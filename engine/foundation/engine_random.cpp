/*
 * Keeps one generator, created on first use and never freed, behind a mutex; engine_random draws
 * from it under that mutex, and engine_random_seed restarts the same engine, so both share one
 * sequence.
 */
#include "engine/foundation/engine_random.h"

#include <mutex>
#include <random>

namespace kvt {

namespace {

struct Generator {
  std::mutex lock;
  std::mt19937_64 engine;
  Generator() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine.seed(seed);
  }
};

Generator& generator() {
  static Generator* const g = new Generator;  // never destroyed
  return *g;
}

}  // namespace

std::uint32_t engine_random(std::uint32_t Range) {
  // A Range of 0 would wrap the distribution's upper bound to 0xFFFFFFFF, so it is answered before
  // the generator is touched.
  if (Range == 0) return 0;
  Generator& g = generator();
  std::uniform_int_distribution<std::uint32_t> pick(0, Range - 1);
  const std::lock_guard<std::mutex> guard(g.lock);
  return pick(g.engine);
}

void engine_random_seed(std::uint64_t Seed) {
  Generator& g = generator();
  const std::lock_guard<std::mutex> guard(g.lock);
  g.engine.seed(Seed);
}

}  // namespace kvt
