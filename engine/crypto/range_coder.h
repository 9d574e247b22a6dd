#pragma once
// The PPM coder's range coder: a carry-less range coder (low and range
// registers of 32 bits, a byte leaves when the top byte of low is settled or
// the range falls below 2^15). The encoder starts with low 0 and range
// 0xFFFFFFFF and ends with the four bytes of low, most significant first;
// the decoder starts with the first four bytes as its code value. The
// decoder reads exactly the bytes the encoder wrote, so a decoder that
// needs a byte past the end of its input has been given data cut short
// and fails.
//
// An interval is (cum, freq) out of a total, or out of 2^bits. Totals up to
// kMaxTotal always fit; a larger one fails when the range cannot hold it.
// The decoder checks that each count it returns lies inside the total, so a
// corrupt stream fails (PpmError) instead of steering the model outside its
// intervals.
//
// Ownership: the encoder writes into a HeapBuffer it borrows and grows; the
// decoder borrows its input, which must outlive it.
// Thread safety: one thread at a time.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "engine/crypto/heap_buffer.h"

namespace kvt::ppmd {

// A PPM call cannot go on: corrupt input, no memory, an output over the
// limit, or a broken model invariant. Caught by PpmCompress/PpmDecompress.
class PpmError : public std::exception {
 public:
  const char* what() const noexcept override { return "PPM coder failure"; }
};

[[noreturn]] inline void ppm_fail() { throw PpmError(); }

inline constexpr std::uint32_t kRangeTop = 1u << 24;
inline constexpr std::uint32_t kRangeBottom = 1u << 15;
// The largest total that always fits: the range never falls below it.
inline constexpr std::uint32_t kMaxTotal = kRangeBottom;

class RangeEncoder {
 public:
  // Output goes to `out` from offset `start` on; `out` grows as needed, up
  // to `max_size` bytes in all (beyond that the encoder fails).
  RangeEncoder(HeapBuffer& out, std::size_t start, std::size_t max_size) noexcept
      : out_(out), pos_(start), max_size_(max_size) {}

  // Codes the interval [cum, cum + freq) of `total`; fails (PpmError) for
  // an empty interval or a total larger than the range.
  // REQUIRES: cum + freq <= total.
  void encode(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
    if (freq == 0 || total == 0 || total > range_) ppm_fail();
    range_ /= total;
    low_ += cum * range_;
    range_ *= freq;
    normalize();
  }
  // Codes the interval [cum, cum + freq) of 2^bits.
  void encode_bits(std::uint32_t cum, std::uint32_t freq, unsigned bits) {
    if (freq == 0) ppm_fail();
    range_ >>= bits;
    low_ += cum * range_;
    range_ *= freq;
    normalize();
  }
  // Writes the four bytes of low, most significant first.
  void flush() {
    for (int i = 0; i < 4; ++i) {
      put(static_cast<std::uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  // Bytes written so far, counted from the start of the buffer.
  std::size_t position() const noexcept { return pos_; }

 private:
  void normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kRangeTop) {
        if (range_ >= kRangeBottom) return;
        range_ = (0u - low_) & (kRangeBottom - 1);
      }
      put(static_cast<std::uint8_t>(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  void put(std::uint8_t b) {
    if (pos_ == out_.size()) grow();
    out_.data()[pos_++] = b;
  }
  void grow() {
    std::size_t size = out_.size() + out_.size() / 2 + 64;
    if (size > max_size_) size = max_size_;
    if (size <= out_.size() || !out_.resize(size)) ppm_fail();
  }

  HeapBuffer& out_;
  std::size_t pos_;
  const std::size_t max_size_;
  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

class RangeDecoder {
 public:
  // Reads the first four bytes; fails when there are fewer.
  RangeDecoder(const std::uint8_t* in, std::size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next();
  }

  // The count of the next interval out of `total`; fails when the code
  // lies outside the total or the total is larger than the range. Follow
  // with decode().
  std::uint32_t count(std::uint32_t total) {
    if (total == 0 || total > range_) ppm_fail();
    range_ /= total;
    return checked((code_ - low_) / range_, total);
  }
  // The same for a total of 2^bits.
  std::uint32_t count_bits(unsigned bits) {
    range_ >>= bits;
    return checked((code_ - low_) / range_, 1u << bits);
  }
  // Bytes read so far.
  std::size_t position() const noexcept { return pos_; }
  // Removes the interval [cum, cum + freq) that count() pointed into.
  void decode(std::uint32_t cum, std::uint32_t freq) {
    low_ += cum * range_;
    range_ *= freq;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kRangeTop) {
        if (range_ >= kRangeBottom) return;
        range_ = (0u - low_) & (kRangeBottom - 1);
      }
      code_ = (code_ << 8) | next();
      low_ <<= 8;
      range_ <<= 8;
    }
  }

 private:
  static std::uint32_t checked(std::uint32_t count, std::uint32_t total) {
    if (count >= total) ppm_fail();
    return count;
  }
  std::uint32_t next() {
    if (pos_ == size_) ppm_fail();
    return in_[pos_++];
  }

  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace kvt::ppmd
