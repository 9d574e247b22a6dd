/*
 * Works out and checks the block size for a stream's whole content, then reads that content into
 * one engine block that grows as it fills. WholeStreamBufferSize rejects a size past the caller's
 * bound, SIZE_MAX, the largest engine block, the manager's memory limit or, for large blocks, the
 * free memory. ReadWholeStream calls it first and starts the block at min(total, 16 MiB). It reads
 * from position 0 piece by piece, growing the block each time the content part is full, and zeroes
 * the terminator bytes last.
 */
#include "engine/foundation/whole_stream_read.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/KVTExcept.h"

namespace kvt {

namespace {

// Below this size a whole-content block is not worth a look at the free
// memory (which reads a system file) and is allocated at once; a larger
// one grows from this size as its content is read.
constexpr std::int64_t kWholeReadPiece = std::int64_t{16} << 20;

[[noreturn]] void out_of_memory() {
  RaiseKVTError(kErrGetMemFailed, u"GetMem error: %s", {u"Out of memory"});
}

}  // namespace

std::int64_t WholeStreamBufferSize(std::int64_t Size, std::int64_t MaxBytes,
                                   std::int32_t Terminator) {
  const std::int64_t cap = std::min(MaxBytes, TKVTMemoryManager::kMaxBlockSize);
  // The SIZE_MAX test keeps Size + Terminator from overflowing a size_t, and the cap test keeps
  // the block within both MaxBytes and the largest engine block.
  if (Size < 0 || static_cast<std::uint64_t>(Size) > SIZE_MAX - Terminator ||
      Size > cap - Terminator)
    out_of_memory();
  const std::int64_t total = Size + Terminator;
  TKVTMemoryManager& mm = EngineMemoryManager();
  if (mm.MaxMemorySize() > 0) {
    if (total > mm.MaxMemorySize() - mm.TotalMemAllocated())
      RaiseKVTError(kErrMemoryLimitExceeded, u"Memory limit exceeded (Limit = %d bytes)",
                    {mm.MaxMemorySize()});
  } else if (total >= kWholeReadPiece) {
    // A free size of zero or less is taken as unknown and does not stop the read.
    const std::int64_t free = mm.GetFreeMemorySize();
    if (free > 0 && total > free) out_of_memory();
  }
  return total;
}

EngineBuffer ReadWholeStream(TKVTStream& Stream, std::int64_t MaxBytes, std::int32_t Terminator,
                             std::int32_t ReadErrorCode, std::int64_t& Size) {
  Size = Stream.GetSize();
  // A zero or negative stated size gives no block and reports Size 0.
  if (Size <= 0) {
    Size = 0;
    return {};
  }
  const std::int64_t total = WholeStreamBufferSize(Size, MaxBytes, Terminator);
  std::int64_t capacity = std::min(total, kWholeReadPiece);
  EngineBuffer data = make_engine_buffer(capacity);
  Stream.SetPosition(0);
  std::int64_t done = 0;
  while (done < Size) {
    if (done == capacity - Terminator) {
      // The block doubles until doubling would pass total, then jumps to total: for Size 40 MiB
      // and Terminator 1, the steps are 16 MiB, 32 MiB, then 40 MiB + 1.
      const std::int64_t grown = capacity <= total / 2 ? capacity * 2 : total;
      // The block leaves data's ownership for the reallocation and data takes it back whether
      // ReallocMem returns or throws, so the block is still freed on failure.
      void* block = data.release();
      try {
        EngineMemoryManager().ReallocMem(block, grown);
      } catch (...) {
        data = adopt_engine_buffer(block);
        throw;
      }
      data = adopt_engine_buffer(block);
      capacity = grown;
    }
    // Each piece fills the content part of the current block, and the last one stops at Size.
    const std::int64_t piece = std::min(Size, capacity - Terminator) - done;
    LoadDataFromStream(data.get() + done, piece, Stream, ReadErrorCode);
    done += piece;
  }
  std::memset(data.get() + Size, 0, static_cast<std::size_t>(Terminator));
  return data;
}

}  // namespace kvt
