// The firmware image header: a header written word by word from the table,
// decoded field by field from either kind of image, and images that are one
// word short of each field's minimum.
#include "link/firmware_image_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace logger {
namespace firmware_image_format_test {
namespace {

constexpr std::uint32_t kNa = kImageFieldNotAvailable;

// A 313-word image: words 0 and 1 all ones (so the word sum wraps), words 74
// to 80 as below, every other word 0.
std::vector<std::uint32_t> golden_image() {
  std::vector<std::uint32_t> image(313, 0);
  image[0] = 0xFFFFFFFF;
  image[1] = 0xFFFFFFFF;
  const std::uint32_t around_header[] = {
      0x0800A1C5,  // 74
      0x0800A1C9,  // 75
      0x5EED1234,  // 76 CheckSum
      0x000000CD,  // 77 Revision 205
      0x0001F400,  // 78 AppSizeBytes 128,000
      0x0800A1CD,  // 79
      0x0800A1D1,  // 80
  };
  std::copy(std::begin(around_header), std::end(around_header), image.begin() + 74);
  return image;
}

// The sum of the words above modulo 2^32.
constexpr std::uint32_t kGoldenSum = 0x7EF18E2B;

TEST(FirmwareImageFormat, GoldenHeaderWords) {
  const auto image = golden_image();
  for (const auto kind : {FirmwareImageKind::File, FirmwareImageKind::ReadBack}) {
    SCOPED_TRACE(kind == FirmwareImageKind::File ? "file image" : "read-back image");
    const FirmwareImageHeader header = decode_image_header(image, kind);
    EXPECT_EQ(header.CheckSum, 0x5EED1234u);
    EXPECT_EQ(header.Revision, 205u);
    EXPECT_EQ(header.AppSizeBytes, 128'000u);
  }
  EXPECT_EQ(image_word_sum(image), kGoldenSum);
}

// Each row is an image of the golden words cut to a length: one word below a
// minimum the field reads as all ones, at the minimum it reads.
TEST(FirmwareImageFormat, ShortImagesLeaveFieldsUnavailable) {
  constexpr std::uint32_t kSum = 0x5EED1234, kRev = 205, kSize = 128'000;
  struct Case {
    FirmwareImageKind kind;
    std::size_t words;
    std::uint32_t checksum, revision, app_size, sum;
  };
  using enum FirmwareImageKind;
  const Case cases[] = {
      {File, 0, kNa, kNa, kNa, kNa},
      {File, kImageMinWordsCheckSum - 1, kNa, kNa, kNa, kNa},
      {File, kImageMinWordsCheckSum, kSum, kRev, kNa, kGoldenSum},
      {File, kFileImageMinWordsAppSize - 1, kSum, kRev, kNa, kGoldenSum},
      {File, kFileImageMinWordsAppSize, kSum, kRev, kSize, kGoldenSum},
      {ReadBack, 0, kNa, kNa, kNa, kNa},
      {ReadBack, kReadBackMinWordsAppSize - 1, kNa, kNa, kNa, kNa},
      {ReadBack, kReadBackMinWordsAppSize, kNa, kNa, kSize, kNa},
      {ReadBack, kImageMinWordsCheckSum - 1, kNa, kNa, kSize, kNa},
      {ReadBack, kImageMinWordsCheckSum, kSum, kRev, kSize, kGoldenSum},
  };
  const auto image = golden_image();
  for (const Case& c : cases) {
    SCOPED_TRACE((c.kind == File ? "file image of " : "read-back image of ") + std::to_string(c.words));
    const std::span<const std::uint32_t> words(image.data(), c.words);
    const FirmwareImageHeader header = decode_image_header(words, c.kind);
    EXPECT_EQ(header.CheckSum, c.checksum);
    EXPECT_EQ(header.Revision, c.revision);
    EXPECT_EQ(header.AppSizeBytes, c.app_size);
    EXPECT_EQ(image_word_sum(words), c.sum);
  }
}

}  // namespace
}  // namespace firmware_image_format_test
}  // namespace logger
