#include "engine/foundation/thread_id.h"

#include <sys/types.h>
#include <unistd.h>

namespace kvt {

std::int32_t current_thread_id() noexcept {
  // gettid is a system call; a thread's id never changes, so ask once.
  thread_local const std::int32_t id = static_cast<std::int32_t>(::gettid());
  return id;
}

}  // namespace kvt
