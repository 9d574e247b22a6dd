#pragma once
// The engine's thread identifiers: the kernel's id of the calling thread
// (gettid), a positive 32-bit number that is unique among the live threads
// of the system. Locks record which thread holds them by it, and temporary
// object names include it.
// Thread safety: each thread reads its own id; cached per thread.
//
// Every engine lock asks for the id on each entry, so the cached id is read
// inline; only a thread's first call goes out to the system call.
#include <cstdint>

namespace kvt {

namespace detail {
// The calling thread's id from the system (gettid).
std::int32_t read_thread_id() noexcept;
// The calling thread's id once read; 0 before its first call.
inline thread_local std::int32_t t_thread_id = 0;
}  // namespace detail

// The calling thread's id (never 0 or -1).
inline std::int32_t current_thread_id() noexcept {
  std::int32_t id = detail::t_thread_id;
  if (id == 0) [[unlikely]] {
    id = detail::read_thread_id();
    detail::t_thread_id = id;
  }
  return id;
}

}  // namespace kvt
