#include "engine/foundation/KVTMemory.h"

#include <malloc.h>
#include <sys/sysinfo.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string.h>  // explicit_bzero

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/le_bytes.h"
#include "engine/foundation/memory_tally.h"
#include "engine/foundation/page_block_pool.h"

namespace kvt {

// Block layout. malloc returns B (16-byte aligned); the user pointer is
// U = B + 16, so user data stays 16-byte aligned. Offsets from U, little-endian:
//  off  size  field       meaning                                   bad value
//  -16    4   manager     id of the manager that handed it out       -
//  -12    1   source      0 malloc, 1 the page block pool            -
//  -11    2   -           unused padding, never read                -
//   -9    4   size        user size n in bytes (1 .. 2^32 - 14)      -
//   -5    1   method      AllocMethod: 0 heap, 1 virtual, 2 global   30340 inside 30138
//   -4    4   head guard  0xACCACCAC                                 30001 / 30002 / 30005
//    0    n   user bytes
//    n    4   tail guard  0xACCEACCE (unaligned)                     30137 (block freed)
// A block occupies n + 20 bytes; the method thresholds are computed on
// n + 13, the size of the header, user bytes and tail alone. Blocks of the
// page sizes come from the page block pool (page_block_pool.h), all others
// from malloc; the source byte tells free and realloc which.
namespace {

constexpr std::ptrdiff_t kOffManager = -16;
constexpr std::ptrdiff_t kOffSource = -12;
constexpr std::uint8_t kSourceMalloc = 0, kSourcePool = 1;
constexpr std::ptrdiff_t kOffSize = -9;
constexpr std::ptrdiff_t kOffMethod = -5;
constexpr std::ptrdiff_t kOffHeadGuard = -4;
constexpr std::size_t kPrefixSize = 16;  // from B to U
constexpr std::size_t kTailSize = 4;
constexpr std::int64_t kAccountedOverhead = 13;  // header 9 + tail 4
static_assert(kOffSize + 4 == kOffMethod && kOffMethod + 1 == kOffHeadGuard &&
              kOffHeadGuard + 4 == 0);
static_assert(kOffSize + static_cast<std::ptrdiff_t>(kPrefixSize) >= 0);
static_assert(kOffManager + 4 == kOffSource && kOffSource + 1 < kOffSize);
static_assert(kPrefixSize + kTailSize == page_block_pool::kPooledBlockOverhead);

constexpr std::uint32_t kHeadGuard = 0xACCACCACu;
constexpr std::uint32_t kTailGuard = 0xACCEACCEu;

constexpr char16_t kTextInvalidPointer[] = u"Invalid pointer";
constexpr char16_t kTextOutOfMemory[] = u"Out of memory";

std::uint8_t* user_bytes(const void* Buffer) noexcept {
  return static_cast<std::uint8_t*>(const_cast<void*>(Buffer));
}

bool head_guard_ok(const void* Buffer) noexcept {
  return Buffer != nullptr && le_u32(user_bytes(Buffer) + kOffHeadGuard) == kHeadGuard;
}

std::uint32_t stored_size(const void* Buffer) noexcept {
  return le_u32(user_bytes(Buffer) + kOffSize);
}

bool tail_guard_ok(const void* Buffer) noexcept {
  return le_u32(user_bytes(Buffer) + stored_size(Buffer)) == kTailGuard;
}

void* block_start(void* Buffer) noexcept { return user_bytes(Buffer) - kPrefixSize; }

}  // namespace

// ---------------------------------------------------------------------------

TKVTMemoryManager::TKVTMemoryManager() noexcept : TKVTMemoryManager(0) {}
TKVTMemoryManager::TKVTMemoryManager(std::int64_t MaxMemorySize) noexcept
    : FMaxMemorySize(MaxMemorySize > 0 ? MaxMemorySize : 0), FId(MemoryTallies::new_id()) {
  MemoryTallies::add_manager(*this);
}

TKVTMemoryManager::~TKVTMemoryManager() { MemoryTallies::remove_manager(*this); }

// Reserves `size` bytes against the limit and returns the new total: a
// compare-and-swap, so two threads cannot both pass a test that only one of
// them fits. Only for a manager with a limit.
std::int64_t TKVTMemoryManager::reserve(std::int64_t size) {
  std::int64_t total = FTotalMemAllocated.load(std::memory_order_relaxed);
  std::int64_t wanted;
  do {
    wanted = total + size;
    if (wanted > FMaxMemorySize) {
      RaiseKVTError(kErrMemoryLimitExceeded, u"Memory limit exceeded (Limit = %d bytes)",
                    {FMaxMemorySize});
    }
  } while (!FTotalMemAllocated.compare_exchange_weak(total, wanted, std::memory_order_relaxed));
  return wanted;
}

// Raises the high-water mark to `total` unless it is already higher.
void TKVTMemoryManager::note_total(std::int64_t total) noexcept {
  std::int64_t max = FMaxMemAllocated.load(std::memory_order_relaxed);
  while (total > max &&
         !FMaxMemAllocated.compare_exchange_weak(max, total, std::memory_order_relaxed)) {
  }
}

// Gives back `size` reserved bytes of a manager with a limit.
void TKVTMemoryManager::unreserve(std::int64_t size) noexcept {
  FTotalMemAllocated.fetch_sub(size, std::memory_order_relaxed);
}

void TKVTMemoryManager::uncount_foreign(std::int64_t size) noexcept {
  MemoryTallies::uncount_clamped(*this, size);
}

namespace {

// The calling thread's last used tally and its manager's id, the fast path
// of tally(); its block of tallies; whether the thread is ending.
thread_local std::uint32_t tls_memory_tally_owner = 0;
thread_local MemoryTally* tls_memory_tally = nullptr;
thread_local ThreadTallies* tls_memory_tallies = nullptr;
thread_local bool tls_memory_tallies_ended = false;

// Hands the thread's tallies over when it ends; allocations after that
// (later thread-local destructors) count in the shared atomics.
struct MemoryTalliesThreadEnd {
  ~MemoryTalliesThreadEnd() {
    tls_memory_tally_owner = 0;
    tls_memory_tally = nullptr;
    tls_memory_tallies_ended = true;
    if (tls_memory_tallies != nullptr) MemoryTallies::end_thread(tls_memory_tallies);
    tls_memory_tallies = nullptr;
  }
};

}  // namespace

namespace {

// Small blocks (up to kSpareBlockMax bytes with header and tail) are
// requested from malloc rounded up to a multiple of 16, and a few freed
// ones of each size are kept per thread for the next request of that size:
// reuse then costs no malloc call. This also keeps 1 KiB buffers, whose 20
// extra bytes pass glibc's own per-thread cache, as fast as smaller ones.
// Larger blocks go straight to malloc.
constexpr std::size_t kSpareBlockMax = 16 * ThreadTallies::kSpareClasses;

std::size_t malloc_request(std::int64_t BufferSize) noexcept {
  const std::size_t r = kPrefixSize + static_cast<std::size_t>(BufferSize) + kTailSize;
  return r <= kSpareBlockMax ? (r + 15) & ~std::size_t{15} : r;
}

void* take_block(std::size_t request) noexcept {
  ThreadTallies* const b = tls_memory_tallies;
  if (request <= kSpareBlockMax && b != nullptr) {
    const std::size_t c = request / 16 - 1;
    if (b->spare_count[c] > 0) {
      b->spare_bytes -= static_cast<std::int64_t>(request);
      return b->spare_blocks[c][--b->spare_count[c]];
    }
  }
  return std::malloc(request);
}

void give_block(void* base, std::size_t request) noexcept {
  ThreadTallies* const b = tls_memory_tallies;
  if (request <= kSpareBlockMax && b != nullptr &&
      b->spare_bytes + static_cast<std::int64_t>(request) <= ThreadTallies::kSpareBytesMax) {
    const std::size_t c = request / 16 - 1;
    if (b->spare_count[c] < ThreadTallies::kSparesPerClass) {
      b->spare_blocks[c][b->spare_count[c]++] = base;
      b->spare_bytes += static_cast<std::int64_t>(request);
      return;
    }
  }
  std::free(base);
}

}  // namespace

MemoryTally* TKVTMemoryManager::tally() const noexcept {
  if (tls_memory_tally_owner == FId) [[likely]] return tls_memory_tally;
  if (tls_memory_tallies_ended) return nullptr;
  if (tls_memory_tallies == nullptr) {
    thread_local MemoryTalliesThreadEnd thread_end;
    (void)thread_end;
    tls_memory_tallies = MemoryTallies::start_thread();
    if (tls_memory_tallies == nullptr) return nullptr;
  }
  MemoryTally* t =
      MemoryTallies::find_or_claim(*tls_memory_tallies, const_cast<TKVTMemoryManager&>(*this));
  if (t != nullptr) {
    tls_memory_tally_owner = FId;
    tls_memory_tally = t;
  }
  return t;
}

void TKVTMemoryManager::count_call(MemoryTally* t, int which, std::int64_t delta) noexcept {
  if (t != nullptr) {
    // The thread alone writes its tally: a plain load and store.
    std::atomic<std::int64_t>& c = t->calls[which];
    c.store(c.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  } else {
    FCalls[which].fetch_add(delta, std::memory_order_relaxed);
  }
}

std::int64_t TKVTMemoryManager::calls(int which) const noexcept {
  return MemoryTallies::sum(*this).calls[which];
}

void TKVTMemoryManager::count_bytes(MemoryTally* t, std::int64_t delta) noexcept {
  if (t == nullptr) {
    const std::int64_t total = FTotalMemAllocated.fetch_add(delta, std::memory_order_relaxed) + delta;
    if (delta > 0) note_total(total);
    return;
  }
  const std::int64_t held = t->held.load(std::memory_order_relaxed) + delta;
  t->held.store(held, std::memory_order_relaxed);
  if (held > t->held_peak.load(std::memory_order_relaxed)) {
    t->held_peak.store(held, std::memory_order_relaxed);
  }
  if (held > kTallyHandOverBytes || held < -kTallyHandOverBytes) {
    MemoryTallies::hand_over(*this, *t);
  }
}

std::int64_t TKVTMemoryManager::TotalMemAllocated() const noexcept {
  const std::int64_t held = MemoryTallies::sum(*this).held;
  return held < 0 ? 0 : held;
}

std::int64_t TKVTMemoryManager::MaxMemAllocated() const noexcept {
  const_cast<TKVTMemoryManager*>(this)->note_total(MemoryTallies::sum(*this).peak);
  return FMaxMemAllocated.load(std::memory_order_relaxed);
}

void* TKVTMemoryManager::GetMem(std::int64_t BufferSize) {
  MemoryTally* const t = tally();
  count_call(t, 1, 1);
  if (BufferSize < 1) RaiseKVTError(kErrAllocZeroBytes, u"Cannot alocate 0 bytes");
  const std::int64_t total = FMaxMemorySize > 0 ? reserve(BufferSize) : 0;

  void* base = nullptr;
  const int pool_class = page_block_pool::size_class_of(BufferSize);
  if (pool_class >= 0) {
    base = page_block_pool::take(pool_class);
  } else if (BufferSize <= kMaxBlockSize) {
    base = take_block(malloc_request(BufferSize));
  }
  if (base == nullptr) {
    if (FMaxMemorySize > 0) unreserve(BufferSize);
    RaiseKVTError(kErrGetMemFailed, u"GetMem error: %s", {kTextOutOfMemory});
  }
  auto* user = static_cast<std::uint8_t*>(base) + kPrefixSize;
  put_le_u32(user + kOffManager, FId);
  user[kOffSource] = pool_class >= 0 ? kSourcePool : kSourceMalloc;
  put_le_u32(user + kOffSize, static_cast<std::uint32_t>(BufferSize));
  user[kOffMethod] = static_cast<std::uint8_t>(ChooseAllocMethod(BufferSize + kAccountedOverhead));
  put_le_u32(user + kOffHeadGuard, kHeadGuard);
  put_le_u32(user + BufferSize, kTailGuard);
  if (FMaxMemorySize > 0) {
    note_total(total);
  } else {
    count_bytes(t, BufferSize);
  }
  return user;
}

void* TKVTMemoryManager::AllocMem(std::int64_t BufferSize) {
  MemoryTally* const t = tally();
  count_call(t, 0, 1);
  void* p;
  try {
    p = GetMem(BufferSize);
  } catch (...) {
    count_call(t, 1, -1);
    throw;
  }
  count_call(t, 1, -1);
  std::memset(p, 0, static_cast<std::size_t>(BufferSize));
  return p;
}

// Gives back the bytes of a block being freed or shrunk: those of a block
// of this manager exactly, those of a foreign one as far as this manager
// holds any.
void TKVTMemoryManager::release_bytes(MemoryTally* t, const void* Buffer,
                                      std::int64_t size) noexcept {
  if (le_u32(user_bytes(Buffer) + kOffManager) != FId) {
    uncount_foreign(size);
  } else if (FMaxMemorySize > 0) {
    unreserve(size);
  } else {
    count_bytes(t, -size);
  }
}

void TKVTMemoryManager::free_block(void*& Buffer, bool wipe) {
  MemoryTally* const t = tally();
  count_call(t, 2, 1);
  if (Buffer == nullptr) return;
  if (!head_guard_ok(Buffer)) RaiseKVTError(kErrFreeMemInvalidPointer, kTextInvalidPointer);
  const std::uint8_t method = user_bytes(Buffer)[kOffMethod];
  if (method > static_cast<std::uint8_t>(AllocMethod::Global)) {
    // The header was overwritten from below: the block cannot be trusted,
    // so it is left alone.
    const std::u16string inner = kvt_error_message(
        kErrUnknownAllocMethod, u"Unknown GetMem method type: %d", {{FormatArg(method)}});
    RaiseKVTError(kErrFreeMemFailed, u"FreeAndNillMem error: %s", {inner});
  }
  const bool tail_ok = tail_guard_ok(Buffer);
  const std::uint32_t size = stored_size(Buffer);
  if (wipe && EngineWipeEnabled) explicit_bzero(Buffer, size);
  release_bytes(t, Buffer, size);
  // Break the head guard, so that a second free of the same pointer is more
  // likely to be caught than to corrupt the heap.
  put_le_u32(user_bytes(Buffer) + kOffHeadGuard, 0);
  if (user_bytes(Buffer)[kOffSource] == kSourcePool) {
    page_block_pool::give(block_start(Buffer));
  } else {
    give_block(block_start(Buffer), malloc_request(size));
  }
  Buffer = nullptr;
  if (!tail_ok) RaiseKVTError(kErrMemoryOverrun, u"Memory overrun detected");
}

void TKVTMemoryManager::FreeAndNilMem(void*& Buffer) { free_block(Buffer, false); }
void TKVTMemoryManager::WipeAndFreeMem(void*& Buffer) { free_block(Buffer, true); }

void TKVTMemoryManager::ReallocMem(void*& Buffer, std::int64_t BufferSize, bool ClearTail) {
  MemoryTally* const t = tally();
  count_call(t, 3, 1);
  // A sound block from malloc resizes in place through realloc (large
  // blocks move by remapping, not copying); a pooled block, whose slot has
  // one size, and a damaged one take the copying path below, which reports
  // the damage.
  if (head_guard_ok(Buffer) && tail_guard_ok(Buffer) &&
      user_bytes(Buffer)[kOffSource] == kSourceMalloc && BufferSize >= 1 &&
      BufferSize <= kMaxBlockSize &&
      user_bytes(Buffer)[kOffMethod] <= static_cast<std::uint8_t>(AllocMethod::Global)) {
    const std::int64_t old_size = stored_size(Buffer);
    const std::int64_t growth = BufferSize - old_size;
    const bool limited = FMaxMemorySize > 0;
    std::int64_t total = 0;
    if (growth > 0 && limited) {
      try {
        total = reserve(growth);
      } catch (const Exception& e) {
        RaiseKVTError(kErrReallocMemFailed, u"ReallocMem error: %s", {e.message()});
      }
    }
    void* base = std::realloc(block_start(Buffer), malloc_request(BufferSize));
    if (base == nullptr) {
      if (growth > 0 && limited) unreserve(growth);
      const std::u16string inner =
          kvt_error_message(kErrGetMemFailed, u"GetMem error: %s", {{FormatArg(kTextOutOfMemory)}});
      RaiseKVTError(kErrReallocMemFailed, u"ReallocMem error: %s", {inner});
    }
    auto* user = static_cast<std::uint8_t*>(base) + kPrefixSize;
    put_le_u32(user + kOffSize, static_cast<std::uint32_t>(BufferSize));
    user[kOffMethod] = static_cast<std::uint8_t>(ChooseAllocMethod(BufferSize + kAccountedOverhead));
    put_le_u32(user + BufferSize, kTailGuard);
    if (ClearTail && growth > 0) {
      std::memset(user + old_size, 0, static_cast<std::size_t>(growth));
    }
    if (growth > 0) {
      if (limited) {
        note_total(total);
      } else {
        count_bytes(t, growth);
      }
    } else if (growth < 0) {
      release_bytes(t, user, -growth);
    }
    Buffer = user;
    return;
  }
  void* fresh = nullptr;
  try {
    if (!head_guard_ok(Buffer)) RaiseKVTError(kErrReallocMemInvalidPointer, kTextInvalidPointer);
    const std::int64_t old_size = stored_size(Buffer);
    fresh = GetMem(BufferSize);
    const std::int64_t keep = old_size < BufferSize ? old_size : BufferSize;
    std::memcpy(fresh, Buffer, static_cast<std::size_t>(keep));
    if (ClearTail && BufferSize > old_size) {
      std::memset(static_cast<std::uint8_t*>(fresh) + old_size, 0,
                  static_cast<std::size_t>(BufferSize - old_size));
    }
    FreeAndNilMem(Buffer);
  } catch (const Exception& e) {
    if (fresh != nullptr && Buffer == nullptr) {
      // The old block was freed but found overrun: the new block must not
      // leak. The caller's variable stays nullptr.
      try {
        FreeAndNilMem(fresh);
      } catch (const Exception&) {
        assert(false && "a block just allocated cannot be damaged");
      }
    } else if (fresh != nullptr) {
      FreeAndNilMem(fresh);
    }
    RaiseKVTError(kErrReallocMemFailed, u"ReallocMem error: %s", {e.message()});
  }
  Buffer = fresh;
  count_call(t, 1, -1);
  count_call(t, 2, -1);
}

std::int64_t TKVTMemoryManager::GetMemoryBufferSize(const void* Buffer) const {
  if (Buffer == nullptr) return 0;
  if (!head_guard_ok(Buffer)) RaiseKVTError(kErrMemSizeInvalidPointer, kTextInvalidPointer);
  return stored_size(Buffer);
}

namespace {

// MemAvailable from /proc/meminfo in bytes, or free RAM from sysinfo().
std::int64_t query_free_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::int64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  struct sysinfo info {};
  if (sysinfo(&info) == 0) {
    return static_cast<std::int64_t>(info.freeram) * static_cast<std::int64_t>(info.mem_unit);
  }
  return 0;
}

}  // namespace

std::int64_t TKVTMemoryManager::GetFreeMemorySize() {
  const std::int64_t free = query_free_memory();
  FFreeSystemMemorySize.store(free, std::memory_order_relaxed);
  if (FMaxMemorySize > 0 && free >= FMaxMemorySize) return FMaxMemorySize;
  return free;
}

// ---------------------------------------------------------------------------

std::atomic<std::int32_t> DefaultMaxMemoryPageCount{1000};

namespace {
std::atomic<std::int32_t> g_ref_count{0};
}  // namespace

void KeepFreedHeapForReuse() noexcept {
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
  // Left to itself, glibc unmaps a freed block above its mapping threshold
  // and gives the heap's free top back to the system once it passes 128
  // KiB; the next statement's result pages and sort arrays are then new
  // pages, each faulted in on first write. On a virtual machine those
  // faults cost more than the copy itself (a million-row result faults
  // in about 100 MB per run). The settings keep blocks up to 32 MiB in
  // the heap and up to kKeptFreeHeapBytes of its free top mapped, so the
  // next run writes into pages the process already holds.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockMappingThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeHeapBytes));
#endif
}

TKVTMemoryManager& EngineMemoryManager() {
  static TKVTMemoryManager* const instance = [] {
    KeepFreedHeapForReuse();
    auto* m = new TKVTMemoryManager;  // immortal, see the header
    const std::int64_t pages = m->GetFreeMemorySize() / 10 / 4096;
    DefaultMaxMemoryPageCount.store(
        static_cast<std::int32_t>(pages > INT32_MAX ? INT32_MAX : pages));
    return m;
  }();
  return *instance;
}

TKVTMemoryManager& AcquireMemoryManager() {
  TKVTMemoryManager& m = EngineMemoryManager();
  g_ref_count.fetch_add(1);
  return m;
}

void ReleaseMemoryManager() noexcept {
  std::int32_t count = g_ref_count.load();
  while (!g_ref_count.compare_exchange_weak(count, count < 2 ? 0 : count - 1)) {
  }
}

std::int32_t memory_manager_ref_count() noexcept { return g_ref_count.load(); }

AllocMethod ChooseAllocMethod(std::int64_t TotalSize) noexcept {
  if (TotalSize <= 726) return AllocMethod::Heap;
  if (TotalSize <= 64500) return AllocMethod::Global;
  if (TotalSize <= 1048576) return AllocMethod::Heap;
  return AllocMethod::Global;
}

// Growth steps:
//   size up to       step
//   10,240           1,024
//   102,400          10,240
//   1,048,576        102,400
//   10,485,760       1,048,576
//   104,857,600      2,097,152
//   1,073,741,824    10,485,760
//   above            104,857,600
std::int64_t GetAllocationStep(std::int64_t Size) noexcept {
  if (Size <= 10240) return 1024;
  if (Size <= 102400) return 10240;
  if (Size <= 1048576) return 102400;
  if (Size <= 10485760) return 1048576;
  if (Size <= 104857600) return 2097152;
  if (Size <= 1073741824) return 10485760;
  return 104857600;
}

void SafeMove(const void* Source, void* Dest, std::int64_t Count) noexcept {
  if (Count > 0) std::memmove(Dest, Source, static_cast<std::size_t>(Count));
}

// ---------------------------------------------------------------------------

void EngineBufferDeleter::operator()(std::byte* p) const noexcept {
  void* block = p;
  try {
    EngineMemoryManager().WipeAndFreeMem(block);
  } catch (const Exception&) {
    assert(false && "engine buffer damaged (overrun or foreign pointer)");
  }
}

EngineBuffer make_engine_buffer(std::int64_t size) {
  return adopt_engine_buffer(EngineMemoryManager().GetMem(size));
}

EngineBuffer make_zeroed_engine_buffer(std::int64_t size) {
  return adopt_engine_buffer(EngineMemoryManager().AllocMem(size));
}

std::int64_t engine_buffer_size(const EngineBuffer& buffer) {
  return EngineMemoryManager().GetMemoryBufferSize(buffer.get());
}

void free_engine_buffer(EngineBuffer& buffer) {
  void* block = buffer.get();
  try {
    EngineMemoryManager().WipeAndFreeMem(block);
  } catch (...) {
    if (block == nullptr) (void)buffer.release();  // freed, guard broken
    throw;
  }
  (void)buffer.release();
}

}  // namespace kvt
