/*
 * Binds zlib's deflate and inflate to the shared buffer loops: ZlibCompressBuf wraps the input in
 * a Deflater and runs compress_to_end, ZlibDecompressBuf wraps it in an Inflater and runs
 * decompress_bounded. Both adapters derive from ZStream, whose input and output pointers those
 * loops move. Compression turns any negative zlib status into ECompressionError through ZlibCheck,
 * while decompression reports every failure by returning false. Either way a failure leaves the
 * output buffer reset.
 */
#include "engine/crypto/KVTZlib.h"

#include <cstddef>
#include <string>

#include <zlib.h>

#include "engine/crypto/compression_internal.h"

namespace kvt {

namespace {

// zError's result is checked for null; the ASCII text is widened char by char into UTF-16.
std::u16string zlib_error_text(int status) {
  const char* message = zError(status);
  std::string text = "ZLib error " + std::to_string(status) + ": " + (message ? message : "");
  return std::u16string(text.begin(), text.end());
}

// The input and output side of a z_stream, shared by both adapters.
class ZStream {
 public:
  ZStream(const void* in, std::int32_t in_size) noexcept {
    // zlib declares next_in without const but only reads the input.
    stream_.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    stream_.avail_in = static_cast<uInt>(in_size);
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  void set_output(std::uint8_t* p, std::size_t n) noexcept {
    stream_.next_out = p;
    stream_.avail_out = static_cast<uInt>(n);
  }
  std::size_t avail_in() const noexcept { return stream_.avail_in; }
  std::size_t avail_out() const noexcept { return stream_.avail_out; }
  std::uint64_t total_out() const noexcept { return stream_.total_out; }

 protected:
  // Protected and non-virtual: only the adapters destroy a ZStream, never through a base pointer.
  ~ZStream() = default;
  // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream stream_{};
};

// Adapter of a deflate stream for compress_to_end.
class Deflater : public ZStream {
 public:
  Deflater(const void* in, std::int32_t in_size, int level) : ZStream(in, in_size) {
    // A bad level makes deflateInit fail and ZlibCheck throw; the constructor then never finished,
    // so deflateEnd is not run on an unopened stream.
    ZlibCheck(deflateInit(&stream_, level));
  }
  ~Deflater() { deflateEnd(&stream_); }

  detail::Step step() {
    return ZlibCheck(deflate(&stream_, Z_FINISH)) == Z_STREAM_END ? detail::Step::End
                                                                  : detail::Step::More;
  }
  [[noreturn]] void raise_no_memory() { throw ECompressionError(Z_MEM_ERROR); }
  [[noreturn]] void raise_no_progress() { throw ECompressionError(Z_BUF_ERROR); }
};

// Adapter of an inflate stream for decompress_bounded.
class Inflater : public ZStream {
 public:
  Inflater(const void* in, std::int32_t in_size) noexcept
      : ZStream(in, in_size), open_(inflateInit(&stream_) == Z_OK) {}
  ~Inflater() {
    if (open_) inflateEnd(&stream_);
  }
  bool open() const noexcept { return open_; }

  // Z_NEED_DICT is a failure too: the engine never writes a preset
  // dictionary, and growing the buffer would not help.
  detail::Step step() noexcept {
    const int status = inflate(&stream_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) return detail::Step::End;
    // Z_BUF_ERROR, returned when inflate can make no progress, maps to Error too, so running out
    // of input before the stream ends fails here.
    return status == Z_OK ? detail::Step::More : detail::Step::Error;
  }

 private:
  const bool open_;
};

}  // namespace

ECompressionError::ECompressionError(int Status)
    : EZlibError(zlib_error_text(Status)), FStatus(Status) {}

int ZlibCheck(int Status) {
  // Positive statuses such as Z_STREAM_END pass through unchanged.
  if (Status < 0) throw ECompressionError(Status);
  return Status;
}

void ZlibCompressBuf(const void* InBuf, std::int32_t InBytes, HeapBuffer& OutBuf,
                     std::int32_t& OutBytes, std::int32_t Level) {
  OutBytes = 0;
  if (InBuf == nullptr || InBytes <= 0) {
    OutBuf.reset();
    throw ECompressionError(Z_STREAM_ERROR);
  }
  // The buffer keeps its block: allocate() reuses it for the output.
  try {
    Deflater deflater(InBuf, InBytes, Level);
    detail::compress_to_end(deflater, OutBuf, static_cast<std::size_t>(InBytes));
  } catch (...) {
    // Also covers a throw from the Deflater constructor, before compress_to_end could reset the
    // buffer.
    OutBuf.reset();
    throw;
  }
  // compress_to_end caps the output at kMaxCodecOutput, so the cast fits.
  OutBytes = static_cast<std::int32_t>(OutBuf.size());
}

bool ZlibDecompressBuf(const void* InBuf, std::int32_t InBytes, std::int32_t OutEstimate,
                       std::int32_t& OutBytes, HeapBuffer& OutBuf) noexcept {
  OutBytes = 0;
  if (InBuf == nullptr || InBytes <= 0 || OutEstimate < 0) {
    OutBuf.reset();
    return false;
  }
  // The buffer keeps its block: allocate() reuses it for the output.
  Inflater inflater(InBuf, InBytes);
  if (!inflater.open() ||
      !detail::decompress_bounded(inflater, OutBuf, static_cast<std::size_t>(InBytes),
                                  static_cast<std::size_t>(OutEstimate))) {
    OutBuf.reset();
    return false;
  }
  OutBytes = static_cast<std::int32_t>(OutBuf.size());
  return true;
}

}  // namespace kvt
