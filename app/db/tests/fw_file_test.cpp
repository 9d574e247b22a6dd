// Firmware files written and read back through the engine, the reader
// behind the firmware upgrade's file interface, damaged files, the writer's
// size limits and a save that fails.
#include "app/db/FWdatCryptDBFile.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/db/app_db_errors.h"
#include "app/db/tests/app_db_test_util.h"
#include "engine/foundation/KVTExcept.h"
#include "link/KeSU_USB_FW_Upgrade.h"
#include "link/logger_protocol.h"
#include "link/tests/link_test_util.h"

namespace app {
namespace fw_file_test {
namespace {

using kvt::test::file_bytes;
using kvt::test::write_file;

// Words that wrap modulo 2^32 once the addend and the index product are
// added.
std::vector<std::uint32_t> image(std::uint32_t n) {
  // Even indices multiply and wrap as unsigned arithmetic, and odd ones count down from 2^32−1, so
  // neighbouring words differ and a reversed order would be noticed.
  std::vector<std::uint32_t> w(n);
  for (std::uint32_t i = 0; i < n; ++i) w[i] = i % 2 ? 0xFFFFFFFFu - i : i * 2654435761u;
  return w;
}

class FwFile : public kvt::test::ComponentTest {
 protected:
  // Writes a complete file of the words with the declared size and sum
  // (the real ones unless changed by `edit`).
  void write(const std::string& path, const std::vector<std::uint32_t>& words,
             const std::function<void(std::u16string&, std::uint32_t&, std::uint32_t&)>& edit = {}) {
    // The data rows go in first because InsertFwDataItems fills in the sum that the parameter row
    // then declares. The edit runs in between, so a case can declare a size or sum that differs
    // from the rows written.
    fw_.FWcryptFileCreate();
    std::uint32_t sum = 0;
    fw_.InsertFwDataItems(words, static_cast<std::uint32_t>(words.size()), sum);
    std::u16string product = u"ZuMEK";
    std::uint32_t size = static_cast<std::uint32_t>(words.size());
    if (edit) edit(product, size, sum);
    // Revision 205 and release date 45000.5 are the values the round-trip test reads back.
    fw_.InsertFwParamItems(product, 205, 45000.5, size, sum);
    fw_.SaveFile(path);
  }
  // Loads the file through the firmware upgrade object.
  logger::KESU_FW_UPGRADE_RET_VAL load(const std::string& path) {
    // Init runs before every read, and the damaged-file cases rely on DWordLength being 0 after a
    // failed load.
    upgrade_.Init();
    return upgrade_.ReadFromDbEncryptFile(path);
  }
  std::vector<std::uint32_t> loaded_words() const {
    const auto& img = upgrade_.ZuMEKfwUpgradeDatFile;
    // Only the first DWordLength words of the fixed buffer belong to the image.
    return {img.Buffer.begin(), img.Buffer.begin() + img.DWordLength};
  }

  kvt::test::TempFolder dir_{"fw"};
  TFFWdatCryptDBFileSupport fw_;
  logger::test::ScriptedPlatform platform_{{1, 2, 3}};
  logger::TKesuUSBdriver usb_{platform_};
  // The upgrade object reads files through fw_, the same instance the tests write with.
  logger::TKesuFwUpgrade upgrade_{usb_, platform_, &fw_};
};

TEST_F(FwFile, WrittenWordsReadBackInOrder) {
  // One word, a middle size, and 65,536, the writer's largest image.
  for (const std::uint32_t n : {1u, 1000u, 65536u}) {
    SCOPED_TRACE(n);
    const auto words = image(n);
    const std::string path = dir_.path("a.fw");
    write(path, words);
    ASSERT_EQ(load(path), logger::KESU_FW_UPGRADE_RET_OK);
    EXPECT_EQ(loaded_words(), words);
    EXPECT_EQ(upgrade_.KeSUfwFileParams.PrjName, u"ZuMEK");
    EXPECT_EQ(upgrade_.KeSUfwFileParams.Revision, 205);
    EXPECT_EQ(upgrade_.KeSUfwFileParams.ReleaseDate, 45000.5);
  }
}

// The writer stores the words in reverse with scramble_fw_word: row i holds word n−1−i scrambled
// with index i. Row 0 is the last word plus the addend, and row 1 adds the multiplier once,
// wrapping modulo 2^32.
TEST_F(FwFile, TheFirstRowHoldsTheLastWordAndExtraRowsAreIgnored) {
  const std::vector<std::uint32_t> words = {10, 20, 30, 0xFFFFFFFFu};
  std::uint32_t sum = 0;
  fw_.FWcryptFileCreate();
  fw_.InsertFwDataItems(words, 4, sum);
  kvt::TKVTTable& rows = *fw_.KVTTable2;
  rows.First();
  const std::uint32_t first = static_cast<std::uint32_t>(rows.Fields(1).AsLargeInt());
  EXPECT_EQ(first, static_cast<std::uint32_t>(0xFFFFFFFFu + logger::FirmwareFileScrambleAddend));
  rows.Next();
  EXPECT_EQ(static_cast<std::uint32_t>(rows.Fields(1).AsLargeInt()),
            static_cast<std::uint32_t>(30 + logger::FirmwareFileScrambleAddend +
                                       logger::FirmwareFileScrambleMultiplier));

  // Reading two of the four rows fills words 1 and 0 and nothing beyond.
  std::vector<std::uint32_t> out(4, 7);
  // read_sum starts at 1 but ends as the sum of the two rows read, so the reader overwrites it
  // rather than adding to it.
  std::uint32_t read_sum = 1;
  EXPECT_TRUE(fw_.ReadFwDataItems(out, 2, read_sum));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{30, 0xFFFFFFFFu, 7, 7}));
  EXPECT_EQ(read_sum, static_cast<std::uint32_t>(first + scramble_fw_word(30, 1)));
  // More words than rows: False.
  std::vector<std::uint32_t> more(6, 7);
  // Six words requested from four rows.
  EXPECT_FALSE(fw_.ReadFwDataItems(more, 6, read_sum));
  // More words than the buffer: False, and nothing written.
  std::vector<std::uint32_t> buffer(6, 7);
  // A span of two words with a request for three: the call fails before writing into the vector
  // behind it.
  EXPECT_FALSE(fw_.ReadFwDataItems(std::span(buffer).first(2), 3, read_sum));
  EXPECT_EQ(buffer, std::vector<std::uint32_t>(6, 7));
}

// The second LoadFile replaces the table: after a.fw (3 rows) and b.fw (2 rows), only b's 2 rows
// remain.
TEST_F(FwFile, ASecondLoadReplacesTheFirst) {
  write(dir_.path("a.fw"), image(3));
  write(dir_.path("b.fw"), {5, 6});
  fw_.LoadFile(dir_.path("a.fw"));
  fw_.LoadFile(dir_.path("b.fw"));
  std::int32_t rows = 0;
  for (fw_.KVTTable2->First(); !fw_.KVTTable2->Eof(); fw_.KVTTable2->Next()) ++rows;
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(load(dir_.path("b.fw")), logger::KESU_FW_UPGRADE_RET_OK);
  EXPECT_EQ(loaded_words(), (std::vector<std::uint32_t>{5, 6}));
}

// Rows are built one by one in the writer's reversed order and scramble, and the parameter fields
// follow InsertFwParamItems' order: product, revision, date, size, sum.
TEST_F(FwFile, AFullSizeImageBuiltWithTheEngineReadsBack) {
  // The writer stops at 65,536 words; the reader takes the image buffer's
  // 131,072.
  const auto words = image(logger::kFwBufferWords);
  fw_.FWcryptFileCreate();
  std::uint32_t sum = 0;
  kvt::TKVTTable& rows = *fw_.KVTTable2;
  for (std::uint32_t i = 0; i < words.size(); ++i) {
    const std::uint32_t u = scramble_fw_word(words[words.size() - 1 - i], i);
    rows.Append();
    rows.Fields(1).SetAsLargeInt(u);
    rows.Post();
    // The sum wraps modulo 2^32, just as the writer's does.
    sum += u;
  }
  kvt::TKVTTable& param = *fw_.KVTTable1;
  param.Append();
  param.Fields(0).SetAsWideString(u"ZuMEK");
  param.Fields(1).SetAsInteger(300);
  param.Fields(2).SetAsFloat(45000);
  param.Fields(3).SetAsInteger(static_cast<std::int32_t>(words.size()));
  param.Fields(4).SetAsLargeInt(sum);
  param.Post();
  fw_.SaveFile(dir_.path("big.fw"));
  ASSERT_EQ(load(dir_.path("big.fw")), logger::KESU_FW_UPGRADE_RET_OK);
  EXPECT_EQ(loaded_words(), words);
}

// The declared values must agree with the rows. A sum off by one, size 0, or 1,001 for 1,000 rows
// each give a file read error and leave no words loaded.
TEST_F(FwFile, DamagedFilesEndInAnErrorAndNeverOverrunTheBuffer) {
  const std::string good = dir_.path("good.fw");
  write(good, image(1000));
  const auto bytes = file_bytes(good);
  using Edit = std::function<void(std::u16string&, std::uint32_t&, std::uint32_t&)>;
  struct Case {
    const char* what;
    Edit edit;
    logger::KESU_FW_UPGRADE_RET_VAL expected;
  };
  const Case declared[] = {
      {"checksum off by one", [](std::u16string&, std::uint32_t&, std::uint32_t& s) { ++s; },
       logger::KESU_FW_UPGRADE_RET_FILE_READ_ERROR},
      {"size 0", [](std::u16string&, std::uint32_t& n, std::uint32_t&) { n = 0; },
       logger::KESU_FW_UPGRADE_RET_FILE_READ_ERROR},
      {"size above the rows", [](std::u16string&, std::uint32_t& n, std::uint32_t&) { n = 1001; },
       logger::KESU_FW_UPGRADE_RET_FILE_READ_ERROR},
  };
  for (const Case& c : declared) {
    SCOPED_TRACE(c.what);
    write(dir_.path("bad.fw"), image(1000), c.edit);
    EXPECT_EQ(load(dir_.path("bad.fw")), c.expected);
    EXPECT_EQ(upgrade_.ZuMEKfwUpgradeDatFile.DWordLength, 0u);
  }

  // Sizes the writer refuses, stored straight into the parameter row.
  for (const std::int32_t size : {131073, -1}) {
    SCOPED_TRACE(size);
    write(dir_.path("bad.fw"), image(10));
    // The parameter row of the file just written is edited in place and saved again to the same
    // path.
    fw_.KVTTable1->Open();
    fw_.KVTTable1->First();
    fw_.KVTTable1->Edit();
    fw_.KVTTable1->Fields(3).SetAsInteger(size);
    fw_.KVTTable1->Post();
    fw_.SaveFile(dir_.path("bad.fw"));
    EXPECT_EQ(load(dir_.path("bad.fw")), logger::KESU_FW_UPGRADE_RET_FILE_TOO_BIG);
  }

  // The product name is handed over as stored; the upgrade dialog compares it.
  write(dir_.path("other.fw"), image(10), [](std::u16string& p, std::uint32_t&, std::uint32_t&) { p = u"Other"; });
  ASSERT_EQ(load(dir_.path("other.fw")), logger::KESU_FW_UPGRADE_RET_OK);
  EXPECT_EQ(upgrade_.KeSUfwFileParams.PrjName, u"Other");

  // Files that are no firmware file at all raise from the load.
  const std::string raw(bytes.begin(), bytes.end());
  std::string hostile = raw;
  // Every four-byte group in the first 64 bytes is overwritten with the same four bytes, and the
  // rest of the file stays as written.
  for (std::size_t i = 0; i + 4 <= hostile.size() && i < 64; i += 4) hostile.replace(i, 4, "\xFF\xFF\xFF\x7F", 4);
  const std::pair<const char*, std::string> broken[] = {
      {"empty file", std::string()},
      {"truncated", raw.substr(0, raw.size() / 2)},
      {"hostile counts", hostile},
      {"foreign", std::string(4096, 'x')},
  };
  // Each of these, and a path with no file, must make the load throw.
  for (const auto& [what, content] : broken) {
    SCOPED_TRACE(what);
    write_file(dir_.path("broken.fw"), content);
    EXPECT_ANY_THROW(load(dir_.path("broken.fw")));
  }
  EXPECT_ANY_THROW(load(dir_.path("missing.fw")));
}

// 0 and 65,537 words are refused with kErrFirmwareImageSize, as is a count above the span's
// length. The table is still empty afterwards.
TEST_F(FwFile, TheWriterTakesOneTo65536Words) {
  fw_.FWcryptFileCreate();
  std::vector<std::uint32_t> words(65537, 1);
  std::uint32_t sum = 0;
  for (const std::uint32_t n : {0u, 65537u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(kvt::test::code_of([&] { fw_.InsertFwDataItems(words, n, sum); }), kErrFirmwareImageSize);
  }
  EXPECT_EQ(kvt::test::code_of([&] { fw_.InsertFwDataItems(std::span(words).first(3), 4, sum); }),
            kErrFirmwareImageSize);
  fw_.KVTTable2->First();
  EXPECT_TRUE(fw_.KVTTable2->Eof());
}

// Another descriptor holds a shared flock on the target, so SaveFile throws and the file keeps the
// ten-word image written before.
TEST_F(FwFile, AFailedSaveLeavesThePreviousFile) {
  const std::string path = dir_.path("a.fw");
  write(path, image(10));
  const auto before = file_bytes(path);
  fw_.FWcryptFileCreate();
  std::uint32_t sum = 0;
  fw_.InsertFwDataItems(image(20), 20, sum);
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  EXPECT_ANY_THROW(fw_.SaveFile(path));
  ::close(other);
  EXPECT_EQ(file_bytes(path), before);
}

}  // namespace
}  // namespace fw_file_test
}  // namespace app
