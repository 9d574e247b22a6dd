#include "engine/foundation/thread_id.h"

#include <sys/types.h>
#include <unistd.h>

namespace kvt {

std::int32_t detail::read_thread_id() noexcept {
  // gettid is a system call; a thread's id never changes, so the caller
  // keeps it.
  return static_cast<std::int32_t>(::gettid());
}

}  // namespace kvt
