#include "engine/foundation/KVTConst.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {
namespace KVTConst_test {
namespace {

// zlib's crc32 inverts the value on entry and on exit; ours does neither,
// so ours(c, data) == ~zlib(~c, data).
std::uint32_t zlib_relative(std::uint32_t start, const std::uint8_t* data, std::size_t len) {
  return ~static_cast<std::uint32_t>(
      crc32(static_cast<uLong>(~start), data, static_cast<uInt>(len)));
}

TEST(UpdateCRC32, MatchesZlibOnRandomBuffers) {
  std::mt19937 rng(20240611);
  std::vector<std::uint8_t> buf(5000);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  // Every short length and alignment (the 8-byte loop and its tail), then
  // longer random slices with random start values.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t len = 0; len <= 40; ++len) {
      const std::uint32_t start = rng();
      SCOPED_TRACE(testing::Message() << "offset " << offset << " len " << len);
      ASSERT_EQ(crc32_update(start, buf.data() + offset, len),
                zlib_relative(start, buf.data() + offset, len));
    }
  }
  for (int i = 0; i < 200; ++i) {
    const std::size_t offset = rng() % 100;
    const std::size_t len = rng() % (buf.size() - offset);
    const std::uint32_t start = rng();
    SCOPED_TRACE(testing::Message() << "offset " << offset << " len " << len);
    ASSERT_EQ(UpdateCRC32(start, buf.data() + offset, static_cast<std::int32_t>(len)),
              zlib_relative(start, buf.data() + offset, len));
  }
}

TEST(UpdateCRC32, ContinuesAcrossPiecesAndIgnoresEmptyInput) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const std::uint32_t whole = UpdateCRC32(0x12345678, text.data(), 43);
  const std::uint32_t first = UpdateCRC32(0x12345678, text.data(), 10);
  EXPECT_EQ(UpdateCRC32(first, text.data() + 10, 33), whole);
  EXPECT_EQ(UpdateCRC32(0xDEADBEEF, text.data(), 0), 0xDEADBEEFu);
  EXPECT_EQ(UpdateCRC32(0xDEADBEEF, text.data(), -5), 0xDEADBEEFu);
  EXPECT_EQ(UpdateCRC32(0xDEADBEEF, nullptr, 5), 0xDEADBEEFu);
  // No inversion: the plain CRC-32 of "abc" is 0x352441C2, ours differs.
  EXPECT_EQ(UpdateCRC32(0, "abc", 3), 0xCA6598D0u);
}

TEST(CalcNameCRC, PinnedValues) {
  // These values are stored in database files: they must never change.
  struct Case {
    const char16_t* name;
    bool case_insensitive;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {u"", false, 0},
      {u"", true, 0},
      {u"abc", true, 0x2E4D55B9},
      {u"ABC", false, 0x2E4D55B9},
      {u"abc", false, 0x1C57DB13},
      {u"ABSOLUTE", false, 0xEF85EDB5},
      {u"select", true, 0x45A767E6},
      {u"\u010Daj", true, 0x639C711C},                       // čaj -> ČAJ
      {u"Stra\u00DFe", true, 0xDB249133},                    // ß has no 1:1 upper case
      {u"\u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148", true, 0xB3F85960},
      {u"\u00E4", true, 0xAF96124A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.name));
    EXPECT_EQ(CalcNameCRC(c.name, c.case_insensitive), c.crc);
  }
}

TEST(CalcNameCRC, CaseInsensitiveEqualsCRCOfTheUpperCaseText) {
  // Random names over ASCII, Latin, Greek, Cyrillic, a surrogate pair and a
  // lone surrogate; the case-insensitive CRC takes a fast path for ASCII.
  const std::u16string pool =
      u"aZ_09 -\u00DF\u00E4\u010D\u0159\u03B1\u03A9\u0436\u0131\u01C5\U00010428\xD800";
  std::mt19937 rng(99);
  for (int i = 0; i < 500; ++i) {
    std::u16string name(rng() % 300, u' ');
    for (auto& c : name) c = pool[rng() % pool.size()];
    SCOPED_TRACE(utf16_to_utf8(name));
    ASSERT_EQ(CalcNameCRC(name, true), CalcNameCRC(WideUpperCaseText(name), false));
  }
}

TEST(CalcNameCRCAnsi, PinnedValues) {
  struct Case {
    const char* name;
    bool case_insensitive;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 0x5CC2DA5A},
      {"abc", false, 0xCA6598D0},
      {"\xE8" "aj", false, 0x767053B8},  // čaj in Windows-1250
      {"\xE8" "aj", true, 0xE0D71132},   // upper-cased to ČAJ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CalcNameCRCAnsi(c.name, c.case_insensitive), c.crc);
  }
}

TEST(ReservedWords, TableAndCRCs) {
  EXPECT_EQ(ReservedWordTexts[rwABSOLUTE], u"ABSOLUTE");
  EXPECT_EQ(ReservedWordTexts[rwZONE], u"ZONE");
  EXPECT_EQ(ReservedWordTexts[rwPASSWORD], u"PASSWORD");
  EXPECT_EQ(ReservedWordTexts[rwEND_EXEC], u"END-EXEC");
  EXPECT_EQ(ReservedWordTexts[rwNAnsiChar], u"NCHAR");
  EXPECT_EQ(ReservedWordTexts[rwLAST_AUTOINC], u"LASTAUTOINC");
  EXPECT_EQ(ReservedWordTexts[rwDIV], u"DIV");
  EXPECT_EQ(static_cast<int>(rwZONE), 235);
  EXPECT_EQ(static_cast<int>(rwDIV), 378);
  EXPECT_EQ(ReservedWordCRCs[rwABSOLUTE], 0xEF85EDB5u);
  EXPECT_EQ(ReservedWordCRCs[rwDIV], 0x9E34A51Fu);
  EXPECT_EQ(ReservedWordCRCs[rwEND_EXEC], 0xA1FD7FA8u);
  // The compile-time table agrees with the run-time routine.
  for (std::size_t i = 0; i < kReservedWordCount; ++i) {
    SCOPED_TRACE(utf16_to_utf8(std::u16string(ReservedWordTexts[i])));
    ASSERT_EQ(ReservedWordCRCs[i], CalcNameCRC(ReservedWordTexts[i], false));
  }
}

TEST(ReservedWords, LookupByTokenText) {
  // Every word is found from its lower-case text, at its own index (no two
  // words share a CRC).
  for (std::size_t i = 0; i < kReservedWordCount; ++i) {
    std::u16string lower(ReservedWordTexts[i]);
    for (auto& ch : lower) {
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    }
    SCOPED_TRACE(utf16_to_utf8(lower));
    ASSERT_EQ(ReservedWordOf(lower), static_cast<TReservedWord>(i));
  }
  struct Case {
    const char16_t* token;
    TReservedWord word;
  };
  const Case cases[] = {
      {u"Select", rwSELECT}, {u"end-exec", rwEND_EXEC}, {u"nChar", rwNAnsiChar},
      {u"selects", rwNone},  {u"", rwNone},            {u"END_EXEC", rwNone},
      {u"s\u00E9lect", rwNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.token));
    EXPECT_EQ(ReservedWordOf(c.token), c.word);
  }
  EXPECT_EQ(ReservedWordByCRC(0), rwNone);
}

TEST(KVTConst, OperationNamesAndSignature) {
  EXPECT_EQ(OperationNamesMaxLength, 23);  // "RENAME REFERENCED TABLE"
  EXPECT_EQ(TableOperationNames[15], u"CREATE VIEW");
  const auto& sig = DatabaseSignature();
  EXPECT_EQ(std::string(sig.begin(), sig.end()), std::string("KVT") + "5");
  EXPECT_EQ(kLineBreak, u"\r\n");
}

TEST(EngineWipeEnabled, OnceOnStaysOn) {
  EngineWipeEnabled.reset_for_testing();
  EXPECT_FALSE(EngineWipeEnabled);
  EngineWipeEnabled = false;  // opening a plain database first
  EXPECT_FALSE(EngineWipeEnabled);
  EngineWipeEnabled = true;  // an encrypted one
  EXPECT_TRUE(EngineWipeEnabled);
  EngineWipeEnabled = false;  // a plain one again: wiping goes on
  EXPECT_TRUE(EngineWipeEnabled);
  EngineWipeEnabled.reset_for_testing();
}

}  // namespace
}  // namespace KVTConst_test
}  // namespace kvt
