#include "engine/foundation/blob_text.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/KVTCYXUtil.h"

namespace kvt {
namespace blob_text_test {
namespace {

std::vector<std::uint8_t> bytes_of(const EngineBuffer& b) {
  const auto n = static_cast<std::size_t>(engine_buffer_size(b));
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.get());
  return std::vector<std::uint8_t>(p, p + n);
}

TEST(BlobText, HexLiteralBytesAreTheValue) {
  // X'4142' is the two bytes 41 42, not their text widened to UTF-16.
  struct Case {
    const char16_t* text;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {u"4142", {0x41, 0x42}},
      {u"$00ff80", {0x00, 0xFF, 0x80}},
      {u"0a0B0c", {0x0A, 0x0B, 0x0C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size());
    const EngineBuffer b = HexTextToBuffer(c.text);
    EXPECT_EQ(bytes_of(b), c.bytes);
  }
  EXPECT_EQ(HexTextToBuffer(u""), nullptr);
  EXPECT_EQ(HexTextToBuffer(u"$"), nullptr);
  EXPECT_EQ(HexTextToBuffer(u"7"), nullptr);  // a lone digit gives no byte
}

TEST(BlobText, BadHexRaisesTheFormatError) {
  // "é" narrows to a byte of the code page that is no hex digit; U+4E00 has
  // no byte at all and narrows to "?".
  for (const char16_t* text : {u"4G", u"41 42", u"41\u00E92", u"41\u4E00"}) {
    SCOPED_TRACE(testing::Message() << std::u16string(text).size());
    EXPECT_THROW(HexTextToBuffer(text), ECYXException);
  }
}

TEST(BlobText, Base64RoundTripKeepsEveryByte) {
  std::mt19937 rng(5);
  for (const std::size_t n : {1u, 2u, 3u, 4u, 100u, 1001u}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::u16string text = BufferToBase64Text(data.data(), static_cast<std::int64_t>(n));
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(bytes_of(Base64TextToBuffer(text)), data);
  }
  EXPECT_EQ(BufferToBase64Text("AB", 2), u"QUI=");
  EXPECT_EQ(BufferToBase64Text("AB", 0), u"");
  EXPECT_EQ(bytes_of(Base64TextToBuffer(u"QU I=\r\n")), (std::vector<std::uint8_t>{0x41, 0x42}));
  EXPECT_EQ(Base64TextToBuffer(u""), nullptr);
  EXPECT_EQ(Base64TextToBuffer(u"!?"), nullptr);
}

}  // namespace
}  // namespace blob_text_test
}  // namespace kvt
