#pragma once
// The engine's thread identifiers: the kernel's id of the calling thread
// (gettid), a positive 32-bit number that is unique among the live threads
// of the system. Locks record which thread holds them by it, and temporary
// object names include it.
// Thread safety: each thread reads its own id; cached per thread.
#include <cstdint>

namespace kvt {

// The calling thread's id (never 0 or -1).
std::int32_t current_thread_id() noexcept;

}  // namespace kvt
