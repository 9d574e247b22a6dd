#pragma once
// Reading a stream's whole content into one engine block, as BLOB values
// are read: Size content bytes followed by a zero terminator of one or two
// bytes. The size a stream states may come from a damaged file, so it is
// checked against the caller's bound, the largest engine block and the
// memory the engine manager can give before anything is allocated, and a
// large stated size is believed only as far as the content goes: the block
// starts at a bounded piece and grows as the content is read.
//
// Ownership: the block returned belongs to the caller (an EngineBuffer).
// Thread safety: as the stream read; the memory manager is thread-safe.
#include <cstdint>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {

// The block size a content of Size bytes needs with its Terminator bytes.
// Raises the memory manager's "GetMem error" when Size is negative, when
// Size + Terminator passes MaxBytes, SIZE_MAX or the largest engine block,
// and 30004 or the "GetMem error" when it is beyond what the engine memory
// manager can give (its limit, else the free memory).
std::int64_t WholeStreamBufferSize(std::int64_t Size, std::int64_t MaxBytes,
                                   std::int32_t Terminator);

// The whole content of Stream (from position 0) in a new engine block of
// Size + Terminator bytes, the terminator bytes zero; Size receives the
// content's size (an empty content gives no block). The stated size is
// checked by WholeStreamBufferSize first; a content shorter than stated
// raises ReadErrorCode.
EngineBuffer ReadWholeStream(TKVTStream& Stream, std::int64_t MaxBytes, std::int32_t Terminator,
                             std::int32_t ReadErrorCode, std::int64_t& Size);

}  // namespace kvt
