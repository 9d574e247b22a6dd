#pragma once
// The engine's PPM coder for whole buffers: a parameter word, then the PPM
// model's symbols (ppmd_model.h) through the range coder (range_coder.h).
// The stored layout is tabled in ppmd_coder.cpp. The data carries neither
// the uncompressed size nor a checksum: the decoder stops at the coded end
// symbol, and callers compare the size with their own headers.
//
// Ownership: each call owns its model memory (obtained at the start,
// released at the end) and writes into buffers the caller owns.
// Thread safety: re-entrant; all model state lives in the call.
#include <cstdint>

#include "engine/crypto/heap_buffer.h"

namespace kvt {

// The parameter word of the format for a model order (2 .. 16) and memory
// size in MiB (1 .. 256).
std::uint32_t PpmParameterWord(int MaxOrder, int MemoryMB) noexcept;

// Compresses InSize (> 0) bytes at InBuf with a model of MaxOrder (2 .. 16)
// and MemoryMB (1 .. 256) MiB into OutBuf: the buffer starts at InSize +
// InSize / 20 + 50 bytes, grows when the coded data needs more, and is cut
// to the size returned. Returns the bytes written including the parameter
// word; 0, with OutBuf empty, for bad arguments, when the model memory or
// the output cannot be obtained, or when the output would pass 2 GiB.
std::int32_t PpmCompress(const void* InBuf, std::int32_t InSize, HeapBuffer& OutBuf,
                         int MaxOrder, int MemoryMB) noexcept;

namespace ppmd {
// PpmCompress that also gives how often the model memory ran out and the
// model started again (`restarts`, for tests and benchmarks).
std::int32_t compress(const void* InBuf, std::int32_t InSize, HeapBuffer& OutBuf, int MaxOrder,
                      int MemoryMB, std::uint32_t& restarts) noexcept;
}  // namespace ppmd

// Decodes the PPM data at InBuf (InSize bytes) into OutBuf, which holds
// OutSize bytes. Returns the number of bytes decoded (at most OutSize);
// 0 when the parameter word is not of this format (another variant letter,
// order 1, bits 16-31 set), the model memory cannot be obtained, the data
// is corrupt or cut short (the decoder needed bytes past InSize), or
// decoding would produce more than OutSize bytes. Bytes after the coded
// end are ignored.
std::int32_t PpmDecompress(const void* InBuf, std::int32_t InSize, void* OutBuf,
                           std::int32_t OutSize) noexcept;

}  // namespace kvt
