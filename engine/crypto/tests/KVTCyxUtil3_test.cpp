/*
 * Tests the numbered string formats (upper and lower hex, MIME base 64, UU and XX), the shared
 * format registry, the CRC, byte-swap and line-break helpers, and TProtection coding.
 * BytesToFormat and FormatToBytes pick a format by number from the registry, so the Registry test
 * must put HEX back after replacing it. XorProtection logs B, C<size> and E for each BeginCoding,
 * CodeBlock and EndCoding call, which lets the protection tests check the call order and block
 * sizes along a chain.
 */
#include "engine/crypto/KVTCyxUtil3.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/tests/cyx_test_util.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {
namespace KVTCyxUtil3_test {
namespace {

// Each int is cut to a char, so 0xFF becomes the byte 255 and test data can hold any byte value.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s.push_back(static_cast<char>(v));
  return s;
}

using cyx_test::error_text;

TEST(StringFormat, Hex) {
  // Format 16 writes upper-case digits and 1016 lower-case ones, two per byte with the high nibble
  // first: 0x0A gives "0A".
  EXPECT_EQ(BytesToFormat(bytes({0x0A, 0xFF}), 16), "0AFF");
  EXPECT_EQ(BytesToFormat(bytes({0x0A, 0xFF}), 1016), "0aff");
  struct Case {
    const char* text;
    std::int32_t number;
    std::string expected;
  };
  const Case cases[] = {
      {"0aff", 16, bytes({0x0A, 0xFF})},
      {"0A FF", 16, bytes({0x0A, 0xFF})},     // separators are skipped
      {"0x0AFF", 16, bytes({0x0A, 0xFF})},    // "x" folds to the mark "X"
      {"$0A:FF\r\n", 16, bytes({0x0A, 0xFF})},
      {"12X34", 16, bytes({0x34})},           // the first mark discards "12"
      {"123", 16, bytes({0x12})},             // a lone last digit is dropped
      {"0aff", 1016, bytes({0x0A, 0xFF})},
      {"0aFF", 1016, bytes({0x0A})},          // HEXL skips upper-case letters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatToBytes(c.text, c.number), c.expected);
  }
  // Characters outside the table are refused before decoding.
  EXPECT_EQ(error_text([] { FormatToBytes("0G", 16); }),
            "Input is not an valid Hexadecimal Format.");
  EXPECT_EQ(error_text([] { FormatToBytes("0g", 1016); }),
            "Input is not an valid Hexadecimal lowercase Format.");
}

TEST(StringFormat, Mime64) {
  // Format 4196 turns each 3 bytes into 4 characters. A final group of 2 bytes gives 3 characters
  // and one "=", and a group of 1 byte gives 2 characters and "==".
  EXPECT_EQ(BytesToFormat("abc", 4196), "YWJj");
  EXPECT_EQ(BytesToFormat("ab", 4196), "YWI=");
  EXPECT_EQ(BytesToFormat("a", 4196), "YQ==");
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"YWJj", "abc"}, {"YWI=", "ab"}, {"YQ==", "a"},
      {"YWI", "ab"},  // missing padding reads as if present
      {"YQ", "a"},
      {"YW\r\nJj", "abc"},  // line breaks are skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatToBytes(c.text, 4196), c.expected);
    EXPECT_EQ(FormatToBytes(c.text, -1), c.expected);  // -1: the default form
  }
  // 256 bytes make 85 full groups and a last group of one byte, so the round trip uses every byte
  // value and the "==" case.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(FormatToBytes(BytesToFormat(all, 4196), 4196), all);
  // "." is outside the base 64 alphabet, so decoding refuses the text.
  EXPECT_EQ(error_text([] { FormatToBytes("YW.J", 4196); }),
            "Input is not an valid MIME Base 64 Format.");
}

TEST(StringFormat, UUAndXX) {
  // Classic uuencode of "Cat"; the UU table writes 0 as a backtick.
  EXPECT_EQ(BytesToFormat("Cat", 21845), "#0V%T");
  // Each 6-bit zero maps to a backtick, so three zero bytes give the count "#" and four backticks.
  EXPECT_EQ(BytesToFormat(bytes({0, 0, 0}), 21845), "#````");
  // 46 bytes are one more than a full 45-byte line, which forces a second line.
  std::string data(46, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + 1);
  const std::string uu = BytesToFormat(data, 21845);
  // Two lines: 45 bytes (count "M" + 60 characters), then 1 byte (count "!"
  // + 4 characters).
  ASSERT_EQ(uu.size(), 1u + 60 + 1 + 4);
  EXPECT_EQ(uu[0], 'M');
  EXPECT_EQ(uu[61], '!');
  // The decoder reads the count character of each line to know how many bytes that line holds.
  EXPECT_EQ(FormatToBytes(uu, 21845), data);
  // Line breaks and spaces between lines are skipped.
  EXPECT_EQ(FormatToBytes(uu.substr(0, 61) + "\r\n" + uu.substr(61) + "\r\n", 21845), data);
  const std::string xx = BytesToFormat(data, 22616);
  EXPECT_EQ(xx[0], 'h');  // XX character of 45
  EXPECT_EQ(FormatToBytes(xx, 22616), data);

  const char* invalid[] = {"N", "#0V", "#0V%", "M0V%T"};  // count 46; lines cut short
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_text([&] { FormatToBytes(text, 21845); }),
              "Input is not an valid UU Coding Format.");
    // Calling the UU format object directly with length -1 raises the same error, so the check
    // does not depend on the registry lookup.
    EXPECT_EQ(error_text([&] { TStringFormat_UU::Instance().ToStr(text, -1); }),
              "Input is not an valid UU Coding Format.");
  }
}

TEST(StringFormat, EmptyInputsAndUnknownNumbers) {
  // Format number 0 yields an empty string in both directions without an error, while the unknown
  // number 7 throws.
  EXPECT_EQ(BytesToFormat("abc", 0), "");
  EXPECT_EQ(FormatToBytes("abc", 0), "");
  // Empty or null input returns "" before the format number is looked up, so 7 raises no error
  // here.
  EXPECT_EQ(BytesToFormat("", 7), "");
  EXPECT_EQ(BytesToFormat(nullptr, 3, 16), "");
  EXPECT_EQ(error_text([] { BytesToFormat("abc", 7); }), "String Format \"7\" not exists.");
  EXPECT_EQ(error_text([] { FormatToBytes("abc", 7); }), "String Format \"7\" not exists.");
  // A negative length reads up to the first zero byte.
  const char text[] = "ab\0cd";
  EXPECT_EQ(BytesToFormat(text, -1, 16), "6162");
  EXPECT_EQ(BytesToFormat(text, 5, 16), "6162006364");
}

// Registers under any chosen number. It wraps the base StrTo result in angle brackets, so the
// output shows which object served the call.
class NumberedCopy : public TStringFormat {
 public:
  explicit NumberedCopy(std::int32_t number) : number_(number) {}
  std::string StrTo(const char* Value, std::int32_t Len) const override {
    return "<" + TStringFormat::StrTo(Value, Len) + ">";
  }
  const char* Name() const noexcept override { return "test"; }
  std::int32_t Format() const noexcept override { return number_; }

 private:
  std::int32_t number_;
};

TEST(StringFormat, Registry) {
  const std::vector<TStringFormatClass> start = StringFormatList();
  // The list keeps registration order, and the loop below relies on that order.
  ASSERT_EQ(start.size(), 6u);
  const std::int32_t numbers[] = {1, 16, 1016, 4196, 21845, 22616};
  for (std::size_t i = 0; i < start.size(); ++i) EXPECT_EQ(start[i]->Format(), numbers[i]);
  // -1 resolves to the MIME 64 instance, the same default FormatToBytes uses.
  EXPECT_EQ(FindStringFormat(-1), &TStringFormat_MIME64::Instance());
  // The lookup returns nullptr for an unknown number, while BytesToFormat throws.
  EXPECT_EQ(FindStringFormat(5), nullptr);

  // These are static because the registry keeps their addresses after the test, and 777 is never
  // removed.
  static const NumberedCopy added(777);
  static const NumberedCopy replacing(16);
  RegisterFormats({&added, &replacing});
  EXPECT_EQ(StringFormatList().size(), 7u);  // 777 appended, 16 replaced in place
  EXPECT_EQ(StringFormatList()[1], &replacing);
  EXPECT_EQ(BytesToFormat("ab", 777), "<ab>");
  EXPECT_EQ(BytesToFormat("ab", 16), "<ab>");
  // Re-registering HEX replaces entry 16 in place. Entry 777 stays for the rest of the process.
  RegisterFormats({&TStringFormat_HEX::Instance()});  // restore
  EXPECT_EQ(BytesToFormat("ab", 16), "6162");
}

TEST(CyxUtil3, Helpers) {
  EXPECT_EQ(UpdateCrc16(0, "123456789", 9), 0xBB3D);  // CRC-16/ARC check value
  // A null buffer or a zero length leaves the running CRC unchanged.
  EXPECT_EQ(UpdateCrc16(0x1234, nullptr, 9), 0x1234);
  EXPECT_EQ(UpdateCrc16(0x1234, "1", 0), 0x1234);
  // PlainCrc32 does no final inversion, so the caller inverts. With the start value 0xFFFFFFFF the
  // result is the standard CRC-32 check value.
  EXPECT_EQ(~PlainCrc32(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  std::uint32_t words[2] = {0x11223344u, 0xAABBCCDDu};
  // Source and destination may be the same array.
  SwapBytes32Array(words, words, 2);
  EXPECT_EQ(words[0], 0x44332211u);
  EXPECT_EQ(words[1], 0xDDCCBBAAu);

  const std::string s128(128, 'x');
  // A CRLF follows every full 64-character line, including the last one.
  const std::string broken = InsertLineBreaks(s128, 64);
  EXPECT_EQ(broken, std::string(64, 'x') + "\r\n" + std::string(64, 'x') + "\r\n");
  EXPECT_EQ(InsertLineBreaks(s128, 0), s128);
  // A string no longer than the width gets no break. This differs from 128 chars at width 64,
  // which ends in CRLF.
  EXPECT_EQ(InsertLineBreaks(s128, 128), s128);
  // 130 chars give two broken lines and a 2-char tail with no CRLF after it.
  EXPECT_EQ(InsertLineBreaks(std::string(130, 'x'), 64),
            std::string(64, 'x') + "\r\n" + std::string(64, 'x') + "\r\nxx");
  EXPECT_EQ(RemoveLineBreaks(broken), s128);
  // A lone CR and a lone LF are removed as well as CRLF pairs.
  EXPECT_EQ(RemoveLineBreaks("a\rb\nc\r\n"), "abc");
}

// A protection that XORs with a fixed byte and records its calls.
class XorProtection : public TProtection {
 public:
  explicit XorProtection(std::uint8_t key, std::shared_ptr<TProtection> chain = nullptr)
      : TProtection(std::move(chain)), key_(key) {}
  const char* ClassName() const noexcept override { return "TXorProtection"; }
  void BeginCoding(TPAction Action) override {
    log += "B";
    TProtection::BeginCoding(Action);
  }
  void EndCoding(TPAction Action) override {
    log += "E";
    TProtection::EndCoding(Action);
  }
  // Logs before the failure check, so a failing call still records C<size>. paCalc leaves the data
  // unchanged. The base call passes the block on along the chain.
  void CodeBlock(void* Buffer, std::int32_t BufferSize, TPAction Action) override {
    log += "C" + std::to_string(BufferSize);
    if (fail) throw EProtection(u"test failure");
    if (Action != paCalc) {
      auto* p = static_cast<std::uint8_t*>(Buffer);
      for (std::int32_t i = 0; i < BufferSize; ++i) p[i] ^= key_;
    }
    TProtection::CodeBlock(Buffer, BufferSize, Action);
  }
  std::string log;
  bool fail = false;

 private:
  std::uint8_t key_;
};

// SetChained refuses a link that would loop back to the object and keeps the old link.
TEST(Protection, ChainingRefusesCycles) {
  auto a = std::make_shared<XorProtection>(1);
  auto b = std::make_shared<XorProtection>(2);
  a->SetChained(b);
  EXPECT_EQ(a->GetChained(), b);
  EXPECT_EQ(error_text([&] { b->SetChained(a); }),
            "Circular Protection detected, Protection Object is invalid.");
  EXPECT_EQ(b->GetChained(), nullptr);
  EXPECT_THROW(a->SetChained(a), EProtection);
  EXPECT_EQ(a->GetChained(), b);  // unchanged after the refusal
  a->SetChained(nullptr);
  b->SetChained(a);  // no cycle any more
  EXPECT_EQ(b->GetChained(), a);
  // The chain keeps its objects alive.
  std::weak_ptr<TProtection> weak = a;
  a.reset();
  EXPECT_FALSE(weak.expired());
}

TEST(Protection, IdentityIsTheInvertedCrc16OfTheName) {
  // Identity takes the name's CRC-16 from start 0x1234, inverts it, and keeps 16 bits.
  EXPECT_EQ(TProtection::Identity("TProtection"),
            static_cast<std::uint16_t>(~UpdateCrc16(0x1234, "TProtection", 11)));
  XorProtection p(1);
  // The instance Identity uses ClassName, so each subclass gets its own value.
  EXPECT_EQ(p.Identity(), TProtection::Identity("TXorProtection"));
  EXPECT_NE(p.Identity(), TProtection::Identity("TProtection"));
}

TEST(Protection, CodeBufferEndsCodingAfterAFailure) {
  auto inner = std::make_shared<XorProtection>(0x0F);
  XorProtection outer(0xF0, inner);
  std::string data = "abcd";
  // The result is the number of bytes coded. The data passes through outer 0xF0 and then inner
  // 0x0F, 0xFF in all.
  EXPECT_EQ(outer.CodeBuffer(data.data(), 4, paEncode), 4);
  EXPECT_EQ(data, bytes({'a' ^ 0xFF, 'b' ^ 0xFF, 'c' ^ 0xFF, 'd' ^ 0xFF}));
  EXPECT_EQ(outer.log, "BC4E");
  EXPECT_EQ(inner->log, "BC4E");
  outer.fail = true;
  outer.log.clear();
  // The failing CodeBlock throws, yet the log still ends in E, so EndCoding runs after the
  // failure.
  EXPECT_THROW(outer.CodeBuffer(data.data(), 4, paEncode), EProtection);
  EXPECT_EQ(outer.log, "BC4E");
}

TEST(Protection, CodeStreamInPlaceAndBetweenStreams) {
  std::string data(10000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  XorProtection p(0x5A);

  TKVTMemoryStream stream;
  stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
  // A count of -1 codes the whole stream, and a null destination writes back in place. 10000 bytes
  // go in blocks of 4096, 4096 and 1808.
  p.CodeStream(&stream, nullptr, -1, paEncode);  // whole stream, in place
  EXPECT_EQ(p.log, "BC4096C4096C1808E");
  std::string coded(data.size(), '\0');
  stream.SetPosition(0);
  stream.Read(coded.data(), static_cast<std::int64_t>(coded.size()));
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(coded[i], data[i] ^ 0x5A) << i;

  // Part of a stream into another one, from their current positions.
  TKVTMemoryStream dest;
  dest.Write("head", 4);
  stream.SetPosition(100);
  // 50 bytes from position 100 are decoded with the same XOR back to plain and appended after
  // "head", which gives size 54.
  p.CodeStream(&stream, &dest, 50, paDecode);
  EXPECT_EQ(dest.Size(), 54);
  std::string part(50, '\0');
  dest.SetPosition(4);
  dest.Read(part.data(), 50);
  EXPECT_EQ(part, data.substr(100, 50));

  // paCalc reads and writes nothing back.
  p.log.clear();
  stream.SetPosition(0);
  // 5000 bytes give blocks of 4096 and 904, and nothing is written back.
  p.CodeStream(&stream, nullptr, 5000, paCalc);
  EXPECT_EQ(p.log, "BC4096C904E");
  stream.SetPosition(0);
  stream.Read(coded.data(), static_cast<std::int64_t>(coded.size()));
  EXPECT_EQ(coded[0], data[0] ^ 0x5A);
}

TEST(Protection, CodeAnsiString) {
  XorProtection p(0x01);
  EXPECT_EQ(p.CodeAnsiString("", paEncode, 16), "");
  // Each byte is XORed with 1 and then written as hex: 'a' (0x61) becomes "60".
  EXPECT_EQ(p.CodeAnsiString("abc", paEncode, 16), "606362");
  EXPECT_EQ(p.CodeAnsiString("606362", paDecode, 16), "abc");
  EXPECT_EQ(p.CodeAnsiString("abc", paCalc, 16), "616263");  // data unchanged
  // With the default format on both sides, encode followed by decode returns the input.
  EXPECT_EQ(p.CodeAnsiString(p.CodeAnsiString("hello", paEncode), paDecode), "hello");
}

class ProtectionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("kvt_cyxutil3_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static void write(const std::filesystem::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path dir_;
};

TEST_F(ProtectionFiles, CodeFile) {
  XorProtection p(0x20);
  const auto source = dir_ / "source.bin";
  const auto dest = dir_ / "dest.bin";
  write(source, "Hello");
  write(dest, "a much longer old content");
  // The longer old content of dest disappears, so the destination is rewritten rather than
  // patched.
  p.CodeFile(source, dest, paEncode);
  EXPECT_EQ(read(dest), "hELLO");  // created anew
  EXPECT_EQ(read(source), "Hello");
  p.CodeFile(source, "", paEncode);  // blank destination: in place
  EXPECT_EQ(read(source), "hELLO");
  p.CodeFile(source, source, paDecode);  // same name: in place
  EXPECT_EQ(read(source), "Hello");
  p.CodeFile(source, dest, paCalc);  // reads only
  EXPECT_EQ(read(source), "Hello");
  EXPECT_EQ(read(dest), "hELLO");
}

}  // namespace
}  // namespace KVTCyxUtil3_test
}  // namespace kvt
