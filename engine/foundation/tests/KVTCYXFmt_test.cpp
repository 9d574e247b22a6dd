/*
 * Tests the byte-to-text formats. HEX is checked for upper-case encoding and for its decoder's
 * rules on marks, lone digits and non-digits. MIME64 is checked against standard vectors and for
 * lenient decoding. Random bytes round-trip through HEX, MIME64 and the copying format, and the
 * base format is checked to encode and decode to empty text.
 */
#include "engine/foundation/KVTCYXFmt.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kvt {
namespace KVTCYXFmt_test {
namespace {

TEST(FormatHEX, EncodesUpperCaseDigits) {
  const TFormat_HEX& hex = TFormat_HEX::Instance();
  EXPECT_EQ(hex.Encode(std::string("\x00\xAB\xFF", 3)), "00ABFF");
  EXPECT_EQ(hex.Encode(""), "");
  // A negative length yields empty text.
  EXPECT_EQ(hex.Encode("abc", -1), "");
}

TEST(FormatHEX, Decodes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // Lower-case digits decode the same as upper case, and a leading $ or X is taken as a mark.
  const Case cases[] = {
      {"00ABFF", std::string("\x00\xAB\xFF", 3)},
      {"00abff", std::string("\x00\xAB\xFF", 3)},
      {"$00ABFF", std::string("\x00\xAB\xFF", 3)},
      {"X00ABFF", std::string("\x00\xAB\xFF", 3)},
      {"12X34", "\x34"},       // the first mark discards what came before
      {"X12$34", "\x12\x34"},  // later marks are skipped
      {"123", "\x12"},         // a lone last digit is dropped
      {"4", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TFormat_HEX::Instance().Decode(c.text), c.bytes);
  }
}

TEST(FormatHEX, RejectsNonDigits) {
  // TextIsValid accepts separators and white space that the decoder refuses.
  for (const char* text : {"ZZ", "0x34", "00 AB", "12g4", "(12)"}) {
    SCOPED_TRACE(text);
    try {
      (void)TFormat_HEX::Instance().Decode(text);
      ADD_FAILURE() << "no exception";
    } catch (const ECYXException& e) {
      // The exact message text is pinned, word for word.
      EXPECT_STREQ(e.what(), "Input is not an valid HEX format.");
    }
  }
  EXPECT_TRUE(TFormat_HEX::Instance().IsValid("(0x12) [AB]\t\r\n"));
  EXPECT_TRUE(TFormat_HEX::Instance().IsValid(""));
  EXPECT_FALSE(TFormat_HEX::Instance().IsValid("12G4"));
  // The string is built with length 4, so the zero byte is part of the text, and it makes the text
  // invalid.
  EXPECT_FALSE(TFormat_HEX::Instance().IsValid(std::string("12\0" "4", 4)));
}

TEST(FormatMIME64, Rfc4648Vectors) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // Each pair is checked both ways: encoding the bytes and decoding the text.
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}};
  const TFormat_MIME64& b64 = TFormat_MIME64::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(b64.Encode(c.bytes), c.text);
    EXPECT_EQ(b64.Decode(c.text), c.bytes);
  }
}

TEST(FormatMIME64, DecodingIsLenient) {
  struct Case {
    const char* text;
    const char* bytes;
  };
  const Case cases[] = {
      {"YW I=", "ab"},               // characters outside the alphabet are skipped
      {"Zm9v\r\nYmFy", "foobar"},
      {"YQ", "a"},                   // missing padding: k sextets give k - 1 bytes
      {"YWI", "ab"},
      {"Y", ""},
      {"YQ==Zm9v", "a"},             // "=" ends the input
      {"=Zm9v", ""},
      {"!!!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TFormat_MIME64::Instance().Decode(c.text), c.bytes);
  }
  // Spaces, CR, LF and "=" pass the check, but "#" does not.
  EXPECT_TRUE(TFormat_MIME64::Instance().IsValid("Zm9v YmFy=\r\n"));
  EXPECT_FALSE(TFormat_MIME64::Instance().IsValid("Zm9v#"));
}

TEST(Formats, RoundTripRandomBytes) {
  std::mt19937 rng(11);
  // Lengths 0..39 cover every remainder modulo 3, so every MIME64 padding case appears.
  for (std::size_t n = 0; n < 40; ++n) {
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    SCOPED_TRACE(n);
    // The casts give the initializer list a single element type, the base format.
    for (const TCYXFormat* f : {static_cast<const TCYXFormat*>(&TFormat_HEX::Instance()),
                                static_cast<const TCYXFormat*>(&TFormat_MIME64::Instance()),
                                static_cast<const TCYXFormat*>(&TFormat_Copy::Instance())}) {
      SCOPED_TRACE(f->ClassName());
      const std::string text = f->Encode(bytes);
      EXPECT_TRUE(f->IsValid(text));
      EXPECT_EQ(f->Decode(text), bytes);
    }
  }
}

TEST(Formats, BaseAndCopy) {
  const TCYXFormat& base = TCYXFormat::Instance();
  // The base format encodes and decodes to empty text and accepts no input as valid.
  EXPECT_EQ(base.Encode("abc"), "");
  EXPECT_EQ(base.Decode("abc"), "");
  EXPECT_FALSE(base.IsValid("abc"));
  // A null format falls back to the shared copying instance.
  EXPECT_EQ(&FormatOrCopy(nullptr), &TFormat_Copy::Instance());
  EXPECT_EQ(&FormatOrCopy(&TFormat_HEX::Instance()), &TFormat_HEX::Instance());
  EXPECT_TRUE(TFormat_Copy::Instance().IsValid("", 0));
  // For the copying format, empty text with length 0 is valid, but a negative length is not.
  EXPECT_FALSE(TFormat_Copy::Instance().IsValid("", -1));
}

}  // namespace
}  // namespace KVTCYXFmt_test
}  // namespace kvt
