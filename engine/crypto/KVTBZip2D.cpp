/*
 * Compresses and decompresses whole buffers with libbzip2 into a caller's HeapBuffer. BzStream
 * holds a bz_stream's input and output pointers. BzCompressor and BzDecompressor add the library's
 * init and end calls and a step() that turns a library status into a detail::Step. The adapters
 * are handed to detail::compress_to_end and detail::decompress_bounded. Compression reports
 * failure by throwing and decompression by returning false; either way the buffer is reset and
 * OutBytes stays 0.
 */
#include "engine/crypto/KVTBZip2D.h"

#include <cstddef>
#include <string>

#include <bzlib.h>

#include "engine/crypto/compression_internal.h"

namespace kvt {

namespace {

// Widens the ASCII text one char at a time; prefix "error " and code -3 give u"error -3".
std::u16string code_text(const char* prefix, int code) {
  const std::string text = prefix + std::to_string(code);
  return std::u16string(text.begin(), text.end());
}

// The input and output side of a bz_stream, shared by both adapters.
class BzStream {
 public:
  BzStream(const void* in, std::int32_t in_size) noexcept {
    stream_.next_in = static_cast<char*>(const_cast<void*>(in));
    stream_.avail_in = static_cast<unsigned>(in_size);
  }
  BzStream(const BzStream&) = delete;
  BzStream& operator=(const BzStream&) = delete;

  void set_output(std::uint8_t* p, std::size_t n) noexcept {
    stream_.next_out = reinterpret_cast<char*>(p);
    stream_.avail_out = static_cast<unsigned>(n);
  }
  std::size_t avail_in() const noexcept { return stream_.avail_in; }
  std::size_t avail_out() const noexcept { return stream_.avail_out; }
  std::uint64_t total_out() const noexcept {
    // libbzip2 splits the output count into two 32-bit halves: hi 1 and lo 5 give 4294967301.
    return (std::uint64_t{stream_.total_out_hi32} << 32) | stream_.total_out_lo32;
  }

 protected:
  // Protected and non-virtual: only the derived adapters are destroyed, never through a BzStream
  // pointer.
  ~BzStream() = default;
  bz_stream stream_{};
};

// Adapter of a bzip2 compression stream for compress_to_end.
class BzCompressor : public BzStream {
 public:
  BzCompressor(const void* in, std::int32_t in_size, int block_size) : BzStream(in, in_size) {
    // A bad block size makes init return a negative status. The throw leaves the constructor, so
    // the destructor's BZ2_bzCompressEnd never runs on a stream that failed to open.
    BZip2CompressCheck(BZ2_bzCompressInit(&stream_, block_size, 0, 0));
  }
  ~BzCompressor() { BZ2_bzCompressEnd(&stream_); }

  detail::Step step() {
    // BZ_FINISH on every call because the whole input is present from the start. BZ_STREAM_END
    // means the stream is complete; any other non-negative status means more output room is
    // needed.
    return BZip2CompressCheck(BZ2_bzCompress(&stream_, BZ_FINISH)) == BZ_STREAM_END
               ? detail::Step::End
               : detail::Step::More;
  }
  [[noreturn]] void raise_no_memory() { throw EBZCompressionError(BZ_MEM_ERROR); }
  [[noreturn]] void raise_no_progress() { throw EBZCompressionError(BZ_SEQUENCE_ERROR); }
};

// Adapter of a bzip2 decompression stream for decompress_bounded.
class BzDecompressor : public BzStream {
 public:
  BzDecompressor(const void* in, std::int32_t in_size) noexcept
      : BzStream(in, in_size), open_(BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK) {}
  ~BzDecompressor() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
  }
  bool open() const noexcept { return open_; }

  detail::Step step() noexcept {
    const int status = BZ2_bzDecompress(&stream_);
    if (status == BZ_STREAM_END) return detail::Step::End;
    // Any other status, negative ones included, becomes Error instead of an exception.
    return status == BZ_OK ? detail::Step::More : detail::Step::Error;
  }

 private:
  const bool open_;
};

}  // namespace

EBZip2Error::EBZip2Error(int Code) : EBZip2Error(code_text("Compression Error ", Code), Code) {}
EBZCompressionError::EBZCompressionError(int Status)
    : EBZip2Error(code_text("error ", Status), Status) {}
EBZDecompressionError::EBZDecompressionError(int Status)
    : EBZip2Error(code_text("error ", Status), Status) {}

int BZip2CompressCheck(int Status) {
  if (Status < 0) throw EBZCompressionError(Status);
  return Status;
}

int BZip2DecompressCheck(int Status) {
  if (Status < 0) throw EBZDecompressionError(Status);
  return Status;
}

void BZip2CompressBuf(const void* InBuf, std::int32_t InBytes, HeapBuffer& OutBuf,
                      std::int32_t& OutBytes, std::int32_t BlockSize100k) {
  OutBytes = 0;
  if (InBuf == nullptr || InBytes <= 0) {
    OutBuf.reset();
    throw EBZCompressionError(BZ_PARAM_ERROR);
  }
  // The buffer keeps its block: allocate() reuses it for the output.
  try {
    BzCompressor compressor(InBuf, InBytes, BlockSize100k);
    detail::compress_to_end(compressor, OutBuf, static_cast<std::size_t>(InBytes));
  } catch (...) {
    // Empties the buffer before rethrowing, so a partial stream never reaches the caller.
    OutBuf.reset();
    throw;
  }
  OutBytes = static_cast<std::int32_t>(OutBuf.size());
}

bool BZip2DecompressBuf(const void* InBuf, std::int32_t InBytes, std::int32_t OutEstimate,
                        std::int32_t& OutBytes, HeapBuffer& OutBuf) noexcept {
  OutBytes = 0;
  if (InBuf == nullptr || InBytes <= 0 || OutEstimate < 0) {
    OutBuf.reset();
    return false;
  }
  // The buffer keeps its block: allocate() reuses it for the output.
  BzDecompressor decompressor(InBuf, InBytes);
  // A stream that failed to open or failed to decode within the bounds leaves OutBuf empty.
  if (!decompressor.open() ||
      !detail::decompress_bounded(decompressor, OutBuf, static_cast<std::size_t>(InBytes),
                                  static_cast<std::size_t>(OutEstimate))) {
    OutBuf.reset();
    return false;
  }
  OutBytes = static_cast<std::int32_t>(OutBuf.size());
  return true;
}

}  // namespace kvt
