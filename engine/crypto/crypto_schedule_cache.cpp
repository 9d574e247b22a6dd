/*
 * Hands out clones of cached, already-initialised cipher prototypes, keyed by lookup key, and
 * builds through the caller's callback on a miss. The lock guards the entries, logical clock and
 * counters, but the build and the cloning run outside it. Each hit or insert stamps its entry with
 * the next clock value, and trim evicts the lowest stamp until the size fits the capacity.
 */
#include "engine/crypto/crypto_schedule_cache.h"

#include <algorithm>
#include <utility>

namespace kvt {

std::unique_ptr<TCYXCipher> CryptoScheduleCache::get(
    const SecretBytes& lookup_key, const std::function<std::unique_ptr<TCYXCipher>()>& build) {
  std::shared_ptr<const TCYXCipher> prototype;
  {
    const WriteLockGuard guard(lock_);
    for (Entry& e : entries_) {
      if (e.key == lookup_key) {
        e.last_use = ++clock_;
        // The shared_ptr copy keeps the prototype alive for the clone below even if another thread
        // evicts its entry first.
        prototype = e.prototype;
        ++hits_;
        break;
      }
    }
    if (!prototype) ++misses_;
  }
  if (prototype) return prototype->Clone();

  std::unique_ptr<TCYXCipher> cipher = build();
  // The clone goes into the cache and the built cipher goes to the caller, so no caller ever holds
  // the prototype itself.
  std::shared_ptr<const TCYXCipher> copy = cipher->Clone();
  const WriteLockGuard guard(lock_);
  // With capacity 0 the miss is still counted, but nothing is stored.
  if (capacity_ == 0) return cipher;
  // Another thread may have cached the same key meanwhile: keep one entry.
  for (const Entry& e : entries_) {
    if (e.key == lookup_key) return cipher;
  }
  entries_.push_back(Entry{lookup_key.Clone(), std::move(copy), ++clock_});
  trim();
  return cipher;
}

void CryptoScheduleCache::trim() {
  // A linear search finds the oldest stamp each round, so lowering the capacity from 16 to 4 drops
  // the 12 least recently used entries.
  while (entries_.size() > capacity_) {
    const auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
    entries_.erase(oldest);
  }
}

void CryptoScheduleCache::clear() {
  const WriteLockGuard guard(lock_);
  entries_.clear();
}

void CryptoScheduleCache::set_capacity(std::size_t capacity) {
  const WriteLockGuard guard(lock_);
  capacity_ = capacity;
  trim();
}

std::size_t CryptoScheduleCache::size() {
  const WriteLockGuard guard(lock_);
  return entries_.size();
}

std::uint64_t CryptoScheduleCache::hits() {
  const WriteLockGuard guard(lock_);
  return hits_;
}

std::uint64_t CryptoScheduleCache::misses() {
  const WriteLockGuard guard(lock_);
  return misses_;
}

CryptoScheduleCache& crypto_schedule_cache() {
  static CryptoScheduleCache cache;  // wiped at exit
  return cache;
}

}  // namespace kvt
