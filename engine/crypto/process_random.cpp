#include "engine/crypto/process_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/foundation/KVTCYXUtil.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt {

void ProcessRandom::refill() {
  std::size_t got = 0;
  while (got < sizeof pool_) {
    const ssize_t n = getrandom(pool_ + got, sizeof pool_ - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw EOSError(error, utf8_to_utf16("getrandom: " + std::string(std::strerror(error))));
    }
    got += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

void ProcessRandom::fill(void* Buffer, std::size_t Size) {
  auto* out = static_cast<std::uint8_t*>(Buffer);
  const WriteLockGuard guard(lock_);
  while (Size > 0) {
    if (used_ == sizeof pool_) refill();
    std::size_t n = sizeof pool_ - used_;
    if (n > Size) n = Size;
    std::memcpy(out, pool_ + used_, n);
    // Bytes handed out are not kept in the pool.
    WipeBuffer(pool_ + used_, static_cast<std::ptrdiff_t>(n));
    used_ += n;
    out += n;
    Size -= n;
  }
}

std::uint32_t ProcessRandom::below(std::uint32_t Range) {
  if (Range <= 1) return 0;
  // Rejection sampling: values in the last incomplete run of Range are drawn
  // again, so every result is equally likely.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % Range;
  for (;;) {
    std::uint32_t v;
    fill(&v, sizeof v);
    if (v < limit) return v % Range;
  }
}

ProcessRandom& process_random() {
  static ProcessRandom* instance = new ProcessRandom;  // immortal: used until exit
  return *instance;
}

}  // namespace kvt
