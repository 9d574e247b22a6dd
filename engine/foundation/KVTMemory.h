#pragma once
// KVTMemory: the engine's allocator TKVTMemoryManager and its one process-wide
// instance EngineMemoryManager(), which hands out every raw engine buffer
// (records, pages, value data, BLOB blocks, stream buffers). Each block
// carries a header with its size and a guard word on either side (layout in
// KVTMemory.cpp), so freeing a foreign pointer or writing past the end of a
// buffer is reported. Blocks of the page sizes are carved from slabs and
// reused (page_block_pool.h); the rest come from malloc, and every block
// counts alike. The manager keeps running totals and call counts and
// can enforce a limit on the bytes held. The unit also gives the growth step
// of growing buffers (GetAllocationStep) and EngineBuffer, the owning handle
// that returns a block to the manager.
//
// Ownership: a block belongs to whoever holds its pointer until it is passed
// to FreeAndNilMem; prefer EngineBuffer, which cannot forget it.
// Thread safety: internally synchronized; any thread may allocate and free.
// A manager without a limit counts bytes and calls per thread (a tally the
// thread alone writes, so the hot path has no locked instruction), and the
// totals are added up when they are read; a manager with a limit reserves
// each block's bytes atomically against the limit. The EngineMemoryManager()
// instance is never destroyed, so blocks freed during static destruction
// are still handled.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace kvt {

// Native error codes raised by the engine memory manager.
inline constexpr std::int32_t kErrMemoryLimitExceeded = 30004;
inline constexpr std::int32_t kErrAllocZeroBytes = 30286;
inline constexpr std::int32_t kErrGetMemFailed = 30015;
inline constexpr std::int32_t kErrFreeMemInvalidPointer = 30001;
inline constexpr std::int32_t kErrReallocMemInvalidPointer = 30002;
inline constexpr std::int32_t kErrMemSizeInvalidPointer = 30005;
inline constexpr std::int32_t kErrUnknownAllocMethod = 30340;
inline constexpr std::int32_t kErrFreeMemFailed = 30138;
inline constexpr std::int32_t kErrMemoryOverrun = 30137;
inline constexpr std::int32_t kErrReallocMemFailed = 30014;

struct MemoryTally;

// Allocation method byte stored in each block header.
enum class AllocMethod : std::uint8_t { Heap = 0, Virtual = 1, Global = 2 };

class TKVTMemoryManager {
 public:
  // No limit.
  TKVTMemoryManager() noexcept;
  // MaxMemorySize: the most user bytes the manager may hold at once; 0 (or
  // less) means no limit.
  explicit TKVTMemoryManager(std::int64_t MaxMemorySize) noexcept;
  TKVTMemoryManager(const TKVTMemoryManager&) = delete;
  TKVTMemoryManager& operator=(const TKVTMemoryManager&) = delete;
  // Forgets the threads' tallies of this manager.
  ~TKVTMemoryManager();

  // A new block of BufferSize uninitialised bytes. Throws EKVTException:
  // 30286 for BufferSize < 1; 30004 when the limit would be exceeded (the
  // limit is reserved atomically, so concurrent callers cannot pass it
  // together); 30015 when the system has no memory for it or BufferSize is
  // above kMaxBlockSize.
  void* GetMem(std::int64_t BufferSize);
  // GetMem, zero-filled.
  void* AllocMem(std::int64_t BufferSize);
  // Frees the block and sets Buffer to nullptr; a null Buffer is a no-op.
  // Throws 30001 (nothing freed, Buffer unchanged) when Buffer is not a
  // block of the manager; 30137 when the bytes after the block were
  // overwritten (the block is freed and Buffer is nullptr all the same).
  void FreeAndNilMem(void*& Buffer);
  // As FreeAndNilMem, zero-filling the block first when EngineWipeEnabled is
  // on (for buffers that held data: values, pages, stream contents).
  void WipeAndFreeMem(void*& Buffer);
  // Moves the block to a new one of BufferSize bytes, keeping
  // min(old, new) bytes; with ClearTail the bytes a growing block gains are
  // zeroed. Any failure throws 30014 with the inner message; Buffer is then
  // unchanged, except when the old block turned out overrun (30137 inside),
  // in which case both blocks are freed and Buffer is nullptr.
  void ReallocMem(void*& Buffer, std::int64_t BufferSize, bool ClearTail = false);
  void ReallocMemAndClearTail(void*& Buffer, std::int64_t BufferSize) {
    ReallocMem(Buffer, BufferSize, true);
  }
  // Typed-pointer forms of the three above.
  template <typename T>
    requires(!std::is_void_v<T>)
  void FreeAndNilMem(T*& Buffer);
  template <typename T>
    requires(!std::is_void_v<T>)
  void WipeAndFreeMem(T*& Buffer);
  template <typename T>
    requires(!std::is_void_v<T>)
  void ReallocMem(T*& Buffer, std::int64_t BufferSize, bool ClearTail = false);
  template <typename T>
    requires(!std::is_void_v<T>)
  void ReallocMemAndClearTail(T*& Buffer, std::int64_t BufferSize) {
    ReallocMem(Buffer, BufferSize, true);
  }

  // The user size of a block; 0 for nullptr; 30005 for a foreign pointer.
  std::int64_t GetMemoryBufferSize(const void* Buffer) const;
  // Available physical memory (MemAvailable), or the limit when one is set
  // and the free memory is not below it. Stored as FreeSystemMemorySize().
  std::int64_t GetFreeMemorySize();

  // The largest block size a header can record.
  static constexpr std::int64_t kMaxBlockSize = 0xFFFFFFFFLL - 13;

  // Limit and statistics. The totals add up the threads' tallies, so they
  // are exact whenever no allocation is under way; while threads allocate
  // they are a recent sum (never below 0). MaxMemAllocated is the high-water
  // mark: exact for one thread, and for several never below the true peak
  // by more than what threads allocated since they last handed their tally
  // to the manager (at most a megabyte each, see memory_tally.h).
  std::int64_t MaxMemorySize() const noexcept { return FMaxMemorySize; }
  std::int64_t TotalMemAllocated() const noexcept;
  std::int64_t MaxMemAllocated() const noexcept;
  std::int64_t FreeSystemMemorySize() const noexcept { return FFreeSystemMemorySize.load(); }
  std::int64_t AllocMemCallCount() const noexcept { return calls(0); }
  std::int64_t GetMemCallCount() const noexcept { return calls(1); }
  std::int64_t FreeMemCallCount() const noexcept { return calls(2); }
  std::int64_t ReallocMemCallCount() const noexcept { return calls(3); }

 private:
  friend struct MemoryTallies;

  // This thread's tally for the manager, or nullptr when it has none (the
  // thread is ending, or holds tallies of too many managers): then the
  // shared atomics below count instead.
  MemoryTally* tally() const noexcept;
  void count_call(MemoryTally* t, int which, std::int64_t delta) noexcept;
  std::int64_t calls(int which) const noexcept;
  // Adds `delta` bytes (negative for a release) for a block of this manager.
  void count_bytes(MemoryTally* t, std::int64_t delta) noexcept;
  // Gives back the bytes of a block another manager handed out: never
  // more than this manager holds.
  void uncount_foreign(std::int64_t size) noexcept;
  void release_bytes(MemoryTally* t, const void* Buffer, std::int64_t size) noexcept;
  std::int64_t reserve(std::int64_t size);
  void note_total(std::int64_t total) noexcept;
  void unreserve(std::int64_t size) noexcept;
  void free_block(void*& Buffer, bool wipe);

  const std::int64_t FMaxMemorySize;  // constant after construction
  const std::uint32_t FId;            // unique per manager, stamped into its blocks
  // Bytes held as far as handed over by the tallies (with a limit: all).
  alignas(64) std::atomic<std::int64_t> FTotalMemAllocated{0};
  alignas(64) mutable std::atomic<std::int64_t> FMaxMemAllocated{0};
  std::atomic<std::int64_t> FFreeSystemMemorySize{0};
  // Calls counted outside a tally and those of ended threads: AllocMem,
  // GetMem, FreeAndNilMem/WipeAndFreeMem, ReallocMem.
  std::atomic<std::int64_t> FCalls[4] = {};
  // The live managers form a list, so that an ending thread can hand its
  // tallies over (guarded by the tally registry's mutex).
  TKVTMemoryManager* FNextManager = nullptr;
  TKVTMemoryManager* FPrevManager = nullptr;
};

// The engine's instance (no limit), created on first use and never freed.
// Its creation also sets the C heap (glibc) to keep freed memory for reuse:
// blocks below kHeapBlockMappingThreshold bytes come from the heap, and up
// to kKeptFreeHeapBytes of free heap top stay mapped (KeepFreedHeapForReuse).
TKVTMemoryManager& EngineMemoryManager();
inline constexpr std::int64_t kHeapBlockMappingThreshold = std::int64_t{32} << 20;
inline constexpr std::int64_t kKeptFreeHeapBytes = std::int64_t{256} << 20;
// Sets the C heap so (where the C library has such settings; idempotent).
void KeepFreedHeapForReuse() noexcept;
// Reference counting of the engine units that use the instance: the first
// acquire creates it (setting DefaultMaxMemoryPageCount); a release lowers
// the count (to 0 when below 2). The instance itself is never freed.
TKVTMemoryManager& AcquireMemoryManager();
void ReleaseMemoryManager() noexcept;
std::int32_t memory_manager_ref_count() noexcept;

// Page budget of the temporary page manager: 1,000 until the engine memory
// manager is created, then a tenth of the free memory in 4,096-byte pages.
extern std::atomic<std::int32_t> DefaultMaxMemoryPageCount;

// The allocation method recorded for a block of TotalSize (= user size + 13)
// bytes: heap up to 726, global 727..64,500, heap up to 1,048,576, global
// above. Every method is served by malloc; the byte is kept in the header.
AllocMethod ChooseAllocMethod(std::int64_t TotalSize) noexcept;
// The growth step of a buffer of Size bytes (table in KVTMemory.cpp).
std::int64_t GetAllocationStep(std::int64_t Size) noexcept;
// Copies Count bytes from Source to Dest; the ranges may overlap.
void SafeMove(const void* Source, void* Dest, std::int64_t Count) noexcept;
// The message-pump hook of the local engine: its interval is 0, so it
// returns at once.
inline void ProcessMessagesPeriodically() noexcept {}

// ---------------------------------------------------------------------------
// EngineBuffer: owns one block of EngineMemoryManager(). Its deleter
// zero-fills the block first when EngineWipeEnabled is on. A block whose
// guard is found broken on release is a bug of ours: asserted in debug
// builds, freed as far as possible otherwise (a destructor cannot throw);
// call free_engine_buffer() to get the error instead.
// ---------------------------------------------------------------------------
struct EngineBufferDeleter {
  void operator()(std::byte* p) const noexcept;
};
using EngineBuffer = std::unique_ptr<std::byte[], EngineBufferDeleter>;

// GetMem / AllocMem into an owning handle (errors as GetMem).
EngineBuffer make_engine_buffer(std::int64_t size);
EngineBuffer make_zeroed_engine_buffer(std::int64_t size);
// Takes over a block of EngineMemoryManager() (nullptr gives an empty handle).
inline EngineBuffer adopt_engine_buffer(void* block) noexcept {
  return EngineBuffer(static_cast<std::byte*>(block));
}
// The block's user size; 0 for an empty handle.
std::int64_t engine_buffer_size(const EngineBuffer& buffer);
// Frees the block now, wiping as the deleter does, and reports a broken
// guard as FreeAndNilMem does (the handle is empty afterwards either way,
// unless the pointer was foreign: 30001 leaves it owned).
void free_engine_buffer(EngineBuffer& buffer);

// ---------------------------------------------------------------------------

template <typename T>
  requires(!std::is_void_v<T>)
void TKVTMemoryManager::FreeAndNilMem(T*& Buffer) {
  void* p = const_cast<void*>(static_cast<const void*>(Buffer));
  try {
    FreeAndNilMem(p);
  } catch (...) {
    Buffer = static_cast<T*>(p);
    throw;
  }
  Buffer = nullptr;
}

template <typename T>
  requires(!std::is_void_v<T>)
void TKVTMemoryManager::WipeAndFreeMem(T*& Buffer) {
  void* p = const_cast<void*>(static_cast<const void*>(Buffer));
  try {
    WipeAndFreeMem(p);
  } catch (...) {
    Buffer = static_cast<T*>(p);
    throw;
  }
  Buffer = nullptr;
}

template <typename T>
  requires(!std::is_void_v<T>)
void TKVTMemoryManager::ReallocMem(T*& Buffer, std::int64_t BufferSize, bool ClearTail) {
  void* p = const_cast<void*>(static_cast<const void*>(Buffer));
  try {
    ReallocMem(p, BufferSize, ClearTail);
  } catch (...) {
    Buffer = static_cast<T*>(p);
    throw;
  }
  Buffer = static_cast<T*>(p);
}

}  // namespace kvt
