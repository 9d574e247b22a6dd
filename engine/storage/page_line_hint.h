#pragma once
// PageLineHint: the lines of a page's bytes its reader will read first,
// named for the next page got from a cache on this thread. A page met in
// the cache's shared pages has those lines fetched (a prefetch, nothing
// read) together with its page object, from the buffer address the cache
// keeps beside the page's number, instead of after the object: a random
// read of a page not touched lately waits for one memory trip less.
//
// Offsets are in bytes from the start of the page buffer (the store's page
// header included); a negative offset names nothing. The buffer's first
// line (the headers) is always fetched. A wrong or stale hint costs one
// useless fetch, never a wrong read.
//
// Ownership: none. Thread safety: the hint is the calling thread's own;
// the scope restores the one it replaced (nested scopes).
#include <cstdint>

namespace kvt {

class PageLineHint {
 public:
  struct Lines {
    std::int32_t first;
    std::int32_t second;
  };

  PageLineHint(std::int32_t First, std::int32_t Second) noexcept : saved_(current_) {
    current_ = Lines{First, Second};
  }
  ~PageLineHint() { current_ = saved_; }
  PageLineHint(const PageLineHint&) = delete;
  PageLineHint& operator=(const PageLineHint&) = delete;

  // The lines named on this thread now (both -1 outside every scope).
  static Lines current() noexcept { return current_; }

 private:
  Lines saved_;
  static inline thread_local Lines current_{-1, -1};
};

}  // namespace kvt
