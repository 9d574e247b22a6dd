#pragma once
// A small cache of initialised cipher objects (key schedule and vector
// ready), keyed by everything the initialisation depends on: the algorithm
// and the key material (the password, or the key bytes) and the vector.
// Database encryption codes every page with "a fresh cipher, the same key
// and the same vector"; a clone of the cached prototype is exactly that, so
// a 4 KiB page costs the cipher and not its key setup (for Blowfish the
// setup costs more than the page).
//
// Ownership: the cache owns its prototypes and copies of their lookup keys;
// both are wiped when an entry is dropped (least recently used first), on
// clear() and at exit. Callers own the clones they get.
// Thread safety: internally synchronized; prototypes are only read (cloned)
// outside the lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/crypto/KVTCYXCipher.h"
#include "engine/crypto/secret_bytes.h"
#include "engine/foundation/KVTCriticalSection.h"
#include "engine/foundation/thread_annotations.h"

namespace kvt {

class CryptoScheduleCache {
 public:
  explicit CryptoScheduleCache(std::size_t capacity = 16) : capacity_(capacity) {}
  CryptoScheduleCache(const CryptoScheduleCache&) = delete;
  CryptoScheduleCache& operator=(const CryptoScheduleCache&) = delete;

  // A cipher initialised for `lookup_key`: a clone of the cached prototype,
  // or, on a miss, the result of `build` (which must return an initialised
  // cipher), whose clone is cached. Failures of `build` propagate and cache
  // nothing.
  std::unique_ptr<TCYXCipher> get(const SecretBytes& lookup_key,
                                  const std::function<std::unique_ptr<TCYXCipher>()>& build);

  // Drops (and wipes) every entry.
  void clear();
  // At most `capacity` entries; 0 turns caching off (every get builds).
  void set_capacity(std::size_t capacity);

  std::size_t size();
  std::uint64_t hits();
  std::uint64_t misses();

 private:
  struct Entry {
    SecretBytes key;
    std::shared_ptr<const TCYXCipher> prototype;
    std::uint64_t last_use = 0;
  };
  void trim() KVT_REQUIRES(lock_);

  TKVTCriticalSection lock_{this, "CryptoScheduleCache", {}};
  std::size_t capacity_ KVT_GUARDED_BY(lock_);
  std::vector<Entry> entries_ KVT_GUARDED_BY(lock_);
  std::uint64_t clock_ KVT_GUARDED_BY(lock_) = 0;
  std::uint64_t hits_ KVT_GUARDED_BY(lock_) = 0;
  std::uint64_t misses_ KVT_GUARDED_BY(lock_) = 0;
};

// The process-wide cache that EncryptBuffer and DecryptBuffer use.
CryptoScheduleCache& crypto_schedule_cache();

}  // namespace kvt
