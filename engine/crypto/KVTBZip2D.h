#pragma once
// KVTBZip2D: the engine's binding to the system libbzip2 for whole buffers.
// The compressed form is one bzip2 stream as libbzip2 writes it with the
// block size in units of 100,000 bytes, verbosity 0 and work factor 0 (the
// library's default), i.e. exactly what BZ2_bzBuffToBuffCompress writes.
//
// libbzip2's own fatal-error hook is not reachable here: the system library
// is built with standard I/O and ends the process itself on an internal
// assertion. EBZip2Error remains the base of the binding's errors.
//
// Ownership: the output buffers are HeapBuffers owned by the caller.
// Thread safety: re-entrant; every call has its own bzip2 stream.
#include <cstdint>
#include <string>
#include <utility>

#include "engine/crypto/heap_buffer.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt {

// Text: "Compression Error %d" (the library's code).
class EBZip2Error : public Exception {
 public:
  explicit EBZip2Error(int Code);
  int Status() const noexcept { return FStatus; }
  const char* class_name() const noexcept override { return "EBZip2Error"; }

 protected:
  EBZip2Error(std::u16string message, int Status)
      : Exception(std::move(message)), FStatus(Status) {}

 private:
  int FStatus;
};

// Text: "error %d" (the status).
class EBZCompressionError : public EBZip2Error {
 public:
  explicit EBZCompressionError(int Status);
  const char* class_name() const noexcept override { return "EBZCompressionError"; }
};

// Text: "error %d" (the status).
class EBZDecompressionError : public EBZip2Error {
 public:
  explicit EBZDecompressionError(int Status);
  const char* class_name() const noexcept override { return "EBZDecompressionError"; }
};

// Return Status; raise EBZCompressionError / EBZDecompressionError when it
// is negative.
int BZip2CompressCheck(int Status);
int BZip2DecompressCheck(int Status);

// Compresses InBytes (> 0) bytes at InBuf with BlockSize100k (1 .. 9) into
// OutBuf, OutBytes bytes. The buffer starts at InBytes + 10 % + 12 bytes
// rounded up to 256 and grows by 256 bytes when the library needs more.
// Raises EBZCompressionError (a bad block size, no memory, an output over
// 2 GiB); OutBuf is then empty and OutBytes 0.
void BZip2CompressBuf(const void* InBuf, std::int32_t InBytes, HeapBuffer& OutBuf,
                      std::int32_t& OutBytes, std::int32_t BlockSize100k);

// Decompresses the bzip2 stream at InBuf. With OutEstimate > 0 it is the
// expected size and also the most bytes the call may produce: a stream that
// would give more fails. With OutEstimate == 0 the size is unknown and the
// output may grow up to 2 GiB - 1 bytes. A stream that ends before its
// end-of-stream marker fails. Bytes after the end of the stream are ignored.
// Returns true with OutBuf holding OutBytes (> 0) bytes; false with OutBuf
// empty and OutBytes 0 otherwise. Never raises.
bool BZip2DecompressBuf(const void* InBuf, std::int32_t InBytes, std::int32_t OutEstimate,
                        std::int32_t& OutBytes, HeapBuffer& OutBuf) noexcept;

}  // namespace kvt
