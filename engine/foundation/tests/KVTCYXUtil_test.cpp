/*
 * Tests the CYX utilities. Crc32Std is checked against zlib's crc32 and for continuing over split
 * buffers, and the CRC presets against their check values. Class identities are checked as CRCs of
 * padded upper-case names. It also covers the class registry, class-name helpers, ancestry checks,
 * and the buffer helpers for wiping, XOR and byte reversal. zlib is the reference for both CRC and
 * identity values.
 */
#include "engine/foundation/KVTCYXUtil.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/KVTCYXCRC.h"
#include "engine/foundation/KVTCYXFmt.h"

namespace kvt {
namespace KVTCYXUtil_test {
namespace {

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(Crc32Std, MatchesZlibAndContinues) {
  // 0xCBF43926 is the standard CRC-32 check value for "123456789", so Crc32Std matches zlib's
  // convention from a zero seed.
  EXPECT_EQ(Crc32Std(0, "123456789", 9), 0xCBF43926u);
  // With zero length the seed comes back unchanged.
  EXPECT_EQ(Crc32Std(0x12345678u, "x", 0), 0x12345678u);
  std::mt19937 rng(7);
  for (const std::size_t n : {1u, 3u, 64u, 1000u, 4099u}) {
    SCOPED_TRACE(n);
    const auto data = random_bytes(rng, n);
    const std::uint32_t seed = rng();
    EXPECT_EQ(Crc32Std(seed, data.data(), n),
              crc32(seed, data.data(), static_cast<uInt>(n)));
    // Continuing over a split buffer gives the CRC of the whole.
    const std::size_t half = n / 2;
    // Feeding the first half's CRC as the seed of the second half gives the CRC of the whole
    // buffer.
    EXPECT_EQ(Crc32Std(Crc32Std(0, data.data(), half), data.data() + half, n - half),
              Crc32Std(0, data.data(), n));
  }
}

TEST(CrcPresets, CheckValues) {
  // CRC of the ASCII digits 1..9 for each preset (3 is CRC-16/ARC, 4
  // CRC-16/AUG-CCITT, 6 CRC-24/OpenPGP, 8 CRC-32, 9 CRC-32/JAMCRC); the others
  // computed once with a bit-by-bit reference model.
  const std::uint32_t expected[kCrcPresetCount] = {0x07,     0x391,      0xC61,      0xBB3D,
                                                   0xE5CC,   0xC73,      0x21CF02,   0x7DC08C09,
                                                   0xCBF43926, 0x340BC6D9};
  const std::string digits = "123456789";
  for (int i = 0; i < kCrcPresetCount; ++i) {
    SCOPED_TRACE(i);
    TCrcParams p;
    ASSERT_TRUE(SetupCrcPreset(p, i));
    crc_update(p, {reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()});
    EXPECT_EQ(crc_finish(p), expected[i]);
  }
  // Preset 8's table is zlib's.
  TCrcParams p8;
  ASSERT_TRUE(SetupCrcPreset(p8, 8));
  const z_crc_t* zt = get_crc_table();
  // All 256 entries of preset 8's table equal zlib's table.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p8.Table[i], zt[i]) << i;
}

TEST(CrcPresets, RejectsBadWidthAndIndex) {
  TCrcParams p;
  p.Width = 99;
  // Widths 7 and 33 both fall outside the accepted range.
  EXPECT_FALSE(SetupCrc(p, 0x07, 7, 0, 0, false));
  EXPECT_FALSE(SetupCrc(p, 0x07, 33, 0, 0, false));
  EXPECT_FALSE(SetupCrcPreset(p, -1));
  EXPECT_FALSE(SetupCrcPreset(p, kCrcPresetCount));
  // Failed setups leave the parameters as they were.
  EXPECT_EQ(p.Width, 99u);  // untouched
}

TEST(CYXIdentity, FromUpperCasedPaddedName) {
  // Crc32Std from the seed over "Z" x (256 - length) + the upper-cased name
  // in UTF-16LE; zlib's crc32 continues a CRC the same way.
  for (const std::string name : {"TCipher_Blowfish", "TFormat_HEX", "X"}) {
    SCOPED_TRACE(name);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // For "X" the padding is 255 Z characters. Appending a zero after each ASCII character gives
    // its UTF-16LE form.
    const std::string padded = std::string(256 - name.size(), 'Z') + upper;
    std::vector<std::uint8_t> utf16;
    for (const char c : padded) {
      utf16.push_back(static_cast<std::uint8_t>(c));
      utf16.push_back(0);
    }
    EXPECT_EQ(Identity(name), crc32(IdentitySeed, utf16.data(), static_cast<uInt>(utf16.size())));
  }
  EXPECT_EQ(Identity("TCipher_Blowfish"), 0x16319959u);
  // The name is upper-cased first, so case does not change the identity.
  EXPECT_EQ(Identity("tcipher_blowfish"), Identity("TCipher_Blowfish"));
  // A class info's identity is the identity of its name.
  EXPECT_EQ(Identity(&TFormat_HEX::ClassInfo), Identity("TFormat_HEX"));
}

TEST(CYXRegistry, RegisterIsIdempotentAndRejectsIdentityClash) {
  // Static storage keeps both records alive after registration, since the registry holds their
  // addresses.
  static const TCYXClassInfo first = {"TTest_RegistryFirst", &TCYXObject::ClassInfo, nullptr};
  // Another class whose identity is the same (identities ignore case).
  static const TCYXClassInfo clash = {"TTEST_REGISTRYFIRST", &TCYXObject::ClassInfo, nullptr};
  Register(&first);
  Register(&first);
  const auto list = CYXClassList();
  // Registering the same record twice leaves exactly one entry.
  EXPECT_EQ(std::count(list.begin(), list.end(), &first), 1);
  EXPECT_EQ(find_registered_class(Identity(&first)), &first);
  try {
    // Same identity but a different record: the registry refuses it and names both classes in the
    // message.
    Register(&clash);
    ADD_FAILURE() << "no exception";
  } catch (const ECYXException& e) {
    EXPECT_STREQ(e.what(),
                 "Another class \"TTest_RegistryFirst\" with the same identity as "
                 "\"TTEST_REGISTRYFIRST\" has already been registered.");
  }
  EXPECT_EQ(find_registered_class(Identity("TTest_NeverRegistered")), nullptr);
}

TEST(CYXClasses, NamesAndAncestry) {
  struct Case {
    const char* name;
    const char* stripped;
  };
  for (const Case& c : {Case{"TFormat_HEX", "HEX"}, Case{"TCipher_Rijndael_128", "Rijndael_128"},
                        Case{"TCYXObject", "TCYXObject"}, Case{"_X", "X"}, Case{"T_", ""}}) {
    SCOPED_TRACE(c.name);
    // Everything up to and including the first underscore is removed; names with no underscore
    // stay whole.
    EXPECT_EQ(StripClassPrefix(c.name), c.stripped);
  }
  EXPECT_EQ(ShortClassName(&TFormat_MIME64::ClassInfo), "MIME64");
  EXPECT_EQ(ShortClassName(nullptr), "");

  const TCYXObject& mime = TFormat_MIME64::Instance();
  EXPECT_STREQ(mime.ClassName(), "TFormat_MIME64");
  // IsValidObjectOf also accepts an ancestor class: the MIME64 instance counts as a HEX object and
  // as a base object.
  EXPECT_TRUE(IsValidObjectOf(&mime, &TFormat_HEX::ClassInfo));
  EXPECT_TRUE(IsValidObjectOf(&mime, &TCYXObject::ClassInfo));
  EXPECT_FALSE(IsValidObjectOf(&mime, &TFormat_Copy::ClassInfo));
  EXPECT_FALSE(IsValidObjectOf(nullptr, &TCYXObject::ClassInfo));

  // A class reference creates instances of its class.
  const std::unique_ptr<TCYXObject> made = TFormat_HEX::ClassInfo.Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassType(), &TFormat_HEX::ClassInfo);
}

TEST(CYXBuffers, WipeXorAndSwap) {
  std::vector<std::uint8_t> buf(37, 0x5A);
  WipeBuffer(buf.data(), 0);
  // Zero and negative lengths wipe nothing, as the unchanged buffer shows.
  WipeBuffer(buf.data(), -4);
  EXPECT_EQ(buf, std::vector<std::uint8_t>(37, 0x5A));
  WipeBuffer(buf.data(), 36);
  // A length of 36 clears exactly the first 36 bytes and leaves the last one.
  EXPECT_EQ(std::count(buf.begin(), buf.end() - 1, 0), 36);
  EXPECT_EQ(buf.back(), 0x5A);

  std::string secret = "digest bytes that must not linger";
  WipeByteString(secret);
  // The wiped string is left empty.
  EXPECT_TRUE(secret.empty());

  std::mt19937 rng(3);
  for (const std::ptrdiff_t n : {1, 4, 7, 33}) {
    SCOPED_TRACE(n);
    const auto a = random_bytes(rng, static_cast<std::size_t>(n));
    const auto b = random_bytes(rng, static_cast<std::size_t>(n));
    std::vector<std::uint8_t> expected(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) expected[i] = a[i] ^ b[i];
    std::vector<std::uint8_t> out(a.size());
    XorBytes(a.data(), b.data(), n, out.data());
    EXPECT_EQ(out, expected);
    auto in_place1 = a;  // Dest == I1
    // Output that aliases either input still gets the full XOR result.
    XorBytes(in_place1.data(), b.data(), n, in_place1.data());
    EXPECT_EQ(in_place1, expected);
    auto in_place2 = b;  // Dest == I2
    XorBytes(a.data(), in_place2.data(), n, in_place2.data());
    EXPECT_EQ(in_place2, expected);
  }
  // The four bytes come back in reverse order.
  EXPECT_EQ(ReverseBytes32(0x11223344u), 0x44332211u);
}

}  // namespace
}  // namespace KVTCYXUtil_test
}  // namespace kvt
