#pragma once
// The process-wide random source of the engine, standing for the platform's
// system random generator: numbers drawn from the operating system's random
// source (getrandom), kept in a small pool behind a mutex. The seed strings
// of the random keys and of the crypto header's control block come from it
// (KVTCrypto.h), and so can any other engine user of "a random number".
//
// Ownership: one instance for the process (process_random()), never freed.
// Thread safety: internally synchronized; call from any thread.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/thread_annotations.h"

namespace kvt {

class ProcessRandom {
 public:
  ProcessRandom() = default;
  ProcessRandom(const ProcessRandom&) = delete;
  ProcessRandom& operator=(const ProcessRandom&) = delete;

  // Size random bytes into Buffer. Throws EOSError when the system cannot
  // give random bytes.
  void fill(void* Buffer, std::size_t Size);
  // A number uniform in 0 .. Range - 1; 0 when Range is 0.
  std::uint32_t below(std::uint32_t Range);

 private:
  void refill() KVT_REQUIRES(lock_);

  TKVTCriticalSection lock_{this, "ProcessRandom", {}};
  std::uint8_t pool_[256] KVT_GUARDED_BY(lock_) = {};
  std::size_t used_ KVT_GUARDED_BY(lock_) = sizeof pool_;  // empty at start
};

ProcessRandom& process_random();

}  // namespace kvt
