#pragma once
// KVTZlib: the engine's binding to the system zlib for whole buffers. The
// compressed form is one zlib stream (RFC 1950: two-byte header, deflate
// data, Adler-32 trailer) made with method deflate, 15 window bits, memory
// level 8 and the default strategy, i.e. exactly what zlib's compress2()
// writes at the same level.
//
// Ownership: the output buffers are HeapBuffers owned by the caller.
// Thread safety: re-entrant; every call has its own zlib stream.
#include <cstdint>
#include <string>

#include "engine/crypto/heap_buffer.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt {

class EZlibError : public Exception {
 public:
  using Exception::Exception;
  const char* class_name() const noexcept override { return "EZlibError"; }
};

// Text: "ZLib error " + the status as a decimal number + ": " + zlib's own
// message for that status.
class ECompressionError : public EZlibError {
 public:
  explicit ECompressionError(int Status);
  int Status() const noexcept { return FStatus; }
  const char* class_name() const noexcept override { return "ECompressionError"; }

 private:
  int FStatus;
};

// Returns Status; raises ECompressionError when it is negative.
int ZlibCheck(int Status);

// Compresses InBytes (> 0) bytes at InBuf at Level (0 .. 9; 0 stores) into
// OutBuf, OutBytes bytes. The buffer starts at InBytes + 10 % + 12 bytes
// rounded up to 256 and grows by 256 bytes when zlib needs more.
// Raises ECompressionError (a bad level, no memory, an output over 2 GiB);
// OutBuf is then empty and OutBytes 0.
void ZlibCompressBuf(const void* InBuf, std::int32_t InBytes, HeapBuffer& OutBuf,
                     std::int32_t& OutBytes, std::int32_t Level);

// Decompresses the zlib stream at InBuf. With OutEstimate > 0 it is the
// expected size and also the most bytes the call may produce: a stream that
// would give more fails. With OutEstimate == 0 the size is unknown and the
// output may grow up to 2 GiB - 1 bytes. Bytes after the end of the stream
// are ignored. Returns true with OutBuf holding OutBytes (> 0) bytes; false
// with OutBuf empty and OutBytes 0 for a truncated, corrupt or oversized
// stream, no memory, or OutEstimate < 0. Never raises.
bool ZlibDecompressBuf(const void* InBuf, std::int32_t InBytes, std::int32_t OutEstimate,
                       std::int32_t& OutBytes, HeapBuffer& OutBuf) noexcept;

}  // namespace kvt
