#pragma once
// firmware_image_format: the header words of a firmware image (its stored
// checksum, the firmware revision and the application's size in bytes) and
// the sum over an image's words. The word table, with how many words an
// image needs before each field is read, is in firmware_image_format.cpp
// above the reader. TKesuFwUpgrade reads both of its images through here.
//
// Thread safety: plain values and pure functions.
#include <cstdint>
#include <span>

namespace logger {

// Word positions (0-based) of the header fields.
inline constexpr std::uint32_t kImageWordCheckSum = 76;
inline constexpr std::uint32_t kImageWordRevision = 77;
inline constexpr std::uint32_t kImageWordAppSize = 78;

// Words an image must hold before a field is read. The file image (loaded
// from a firmware file) and the read-back image (read from the logger's
// flash) differ only in what the application size needs.
inline constexpr std::uint32_t kImageMinWordsCheckSum = 305;  // also the revision and the word sum
inline constexpr std::uint32_t kFileImageMinWordsAppSize = 313;
inline constexpr std::uint32_t kReadBackMinWordsAppSize = 80;

// The largest application size (bytes) a read-back accepts.
inline constexpr std::uint32_t kMaxAppSizeBytes = 196'608;

// What a field of an image too short to hold it reads as (all ones).
inline constexpr std::uint32_t kImageFieldNotAvailable = 0xFFFFFFFF;

enum class FirmwareImageKind : std::uint8_t { File, ReadBack };

struct FirmwareImageHeader {
  std::uint32_t CheckSum = kImageFieldNotAvailable;
  std::uint32_t Revision = kImageFieldNotAvailable;
  std::uint32_t AppSizeBytes = kImageFieldNotAvailable;
};

// Decodes the header of `image` (the image's words, nothing past its
// length); each field that the image is too short for is
// kImageFieldNotAvailable. Validity of the values is the caller's test.
FirmwareImageHeader decode_image_header(std::span<const std::uint32_t> image, FirmwareImageKind kind) noexcept;

// The sum modulo 2^32 of all words of `image`; kImageFieldNotAvailable when
// it has fewer than kImageMinWordsCheckSum words.
std::uint32_t image_word_sum(std::span<const std::uint32_t> image) noexcept;

}  // namespace logger
