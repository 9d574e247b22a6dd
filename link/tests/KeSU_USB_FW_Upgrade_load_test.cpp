// Loading firmware images, the image header readers and progress.
#include "link/KeSU_USB_FW_Upgrade.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "link/tests/link_test_util.h"

namespace logger {
namespace KeSU_USB_FW_Upgrade_load_test {
namespace {

// A firmware-file object that serves a prepared parameter record and words.
class FakeFirmwareFile : public FirmwareFileSource {
 public:
  // Records the requested name before throwing or answering, so every case can check that the
  // loader reached the file object.
  bool LoadFile(const std::string& name) override {
    loaded = name;
    if (throw_on_load) throw std::runtime_error("not a firmware file");
    return load_ok;
  }
  // The declared size and sum come from the test, and the loader compares them with the words that
  // are actually delivered.
  bool ReadFwParamItems(std::u16string& PrjName, int& FwRev, double& RelDate, std::uint32_t& FwSize,
                        std::uint32_t& ui32CheckSum) override {
    PrjName = u"ZuMEK";
    FwRev = 205;
    RelDate = 45000;
    FwSize = declared_size;
    ui32CheckSum = declared_sum;
    return true;
  }
  // Copies at most FwSize words and sums only what it copied. It fails when the buffer is too
  // small or when fewer words exist than were asked for, which is what the "fewer records" case
  // relies on.
  bool ReadFwDataItems(std::span<std::uint32_t> pData, std::uint32_t FwSize, std::uint32_t& sum) override {
    sum = 0;
    if (FwSize > pData.size()) return false;
    for (std::uint32_t i = 0; i < FwSize && i < words.size(); ++i) {
      pData[i] = words[i];
      sum += words[i];
    }
    return FwSize <= words.size();
  }

  std::string loaded;
  bool load_ok = true;
  bool throw_on_load = false;
  std::uint32_t declared_size = 0;
  std::uint32_t declared_sum = 0;
  std::vector<std::uint32_t> words;
};

class FwLoadTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (platform_, file_, usb_, fw_), so each exists before
  // the object that borrows it.
  FwLoadTest() : platform_({1, 2, 3}), usb_(platform_), fw_(usb_, platform_, &file_) {}
  void serve(std::uint32_t word_count) {
    file_.words.resize(word_count);
    std::uint32_t sum = 0;
    // Multiplying by the odd 2654435761 modulo 2^32 makes every word distinct. The declared sum is
    // their wrapping 32-bit total, so the untouched file passes the loader's sum check.
    for (std::uint32_t i = 0; i < word_count; ++i) sum += file_.words[i] = i * 2654435761u;
    file_.declared_size = word_count;
    file_.declared_sum = sum;
  }
  std::string temp(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

  test::ScriptedPlatform platform_;
  FakeFirmwareFile file_;
  TKesuUSBdriver usb_;
  TKesuFwUpgrade fw_;
};

TEST_F(FwLoadTest, FirmwareFileResults) {
  struct Case {
    const char* what;
    std::function<void(FakeFirmwareFile&)> setup;
    KESU_FW_UPGRADE_RET_VAL expected;
  };
  const Case cases[] = {
      {"good", [](FakeFirmwareFile&) {}, KESU_FW_UPGRADE_RET_OK},
      {"load refused", [](FakeFirmwareFile& file) { file.load_ok = false; }, KESU_FW_UPGRADE_RET_FILE_READ_ERROR},
      {"too big", [](FakeFirmwareFile& file) { file.declared_size = kFwBufferWords + 1; },
       KESU_FW_UPGRADE_RET_FILE_TOO_BIG},
      {"wrong sum", [](FakeFirmwareFile& file) { ++file.declared_sum; }, KESU_FW_UPGRADE_RET_FILE_READ_ERROR},
      {"fewer records", [](FakeFirmwareFile& file) { file.words.pop_back(); }, KESU_FW_UPGRADE_RET_FILE_READ_ERROR},
      // An empty image is refused at load: a write of it would end "finished"
      // with nothing programmed.
      {"empty", [](FakeFirmwareFile& file) { file.declared_size = 0; file.declared_sum = 0; },
       KESU_FW_UPGRADE_RET_FILE_READ_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a reset upgrade object and a fresh 1000-word file, and then setup
    // spoils one thing.
    fw_.Init();
    file_ = FakeFirmwareFile{};
    serve(1000);
    c.setup(file_);
    EXPECT_EQ(fw_.ReadFromDbEncryptFile("a.fw"), c.expected);
    EXPECT_EQ(file_.loaded, "a.fw");
    const bool ok = c.expected == KESU_FW_UPGRADE_RET_OK;
    // A refused file leaves no image, with length and position 0. A good one gives 1000 words with
    // the 1-based read position at 1.
    EXPECT_EQ(fw_.ZuMEKfwUpgradeDatFile.DWordLength, ok ? 1000u : 0u);
    EXPECT_EQ(fw_.ZuMEKfwUpgradeDatFile.CurPos, ok ? 1u : 0u);
  }
  // The project name from the parameter record is kept in KeSUfwFileParams.
  EXPECT_EQ(fw_.KeSUfwFileParams.PrjName, u"ZuMEK");
}

TEST_F(FwLoadTest, FileObjectErrorsPassThrough) {
  file_.throw_on_load = true;
  // The loader lets exceptions from LoadFile pass. Without any file object it answers a read error
  // instead of failing.
  EXPECT_THROW(fw_.ReadFromDbEncryptFile("bad.fw"), std::runtime_error);
  TKesuFwUpgrade without_files(usb_, platform_, nullptr);
  EXPECT_EQ(without_files.ReadFromDbEncryptFile("a.fw"), KESU_FW_UPGRADE_RET_FILE_READ_ERROR);
}

TEST_F(FwLoadTest, RawImageFiles) {
  const auto path = temp("fw_raw_test.bin");
  // Raw files are read as little-endian 32-bit words, so the bytes 01 02 03 04 become 0x04030201.
  std::ofstream(path, std::ios::binary) << std::string("\x01\x02\x03\x04\xAA\xBB\xCC\xDD", 8);
  ASSERT_EQ(fw_.ReadFromFile(path), KESU_FW_UPGRADE_RET_OK);
  EXPECT_EQ(fw_.ZuMEKfwUpgradeDatFile.DWordLength, 2u);
  EXPECT_EQ(fw_.ZuMEKfwUpgradeDatFile.Buffer[0], 0x04030201u);
  EXPECT_EQ(fw_.ZuMEKfwUpgradeDatFile.Buffer[1], 0xDDCCBBAAu);

  std::ofstream(path, std::ios::binary) << std::string("\x01\x02\x03", 3);
  // Three bytes are not a whole word, so the file is refused.
  EXPECT_EQ(fw_.ReadFromFile(path), KESU_FW_UPGRADE_RET_FILE_READ_ERROR);
  std::ofstream(path, std::ios::binary) << std::string(524'292, '\0');
  // 524,292 bytes are 131,073 words, and the loader refuses that as too big.
  EXPECT_EQ(fw_.ReadFromFile(path), KESU_FW_UPGRADE_RET_FILE_TOO_BIG);
  std::filesystem::remove(path);
  EXPECT_EQ(fw_.ReadFromFile(path), KESU_FW_UPGRADE_RET_FILE_READ_ERROR);

  // The read-back image saves in the same form.
  auto& flash = fw_.ZuMEKfwUpgradeFlashFile;
  flash.DWordLength = 2;
  flash.Buffer[0] = 0x11223344;
  flash.Buffer[1] = 0x55667788;
  // Saving the read-back buffer and loading the file as a raw image gives the same words back.
  ASSERT_EQ(fw_.SaveFlashFWtoFile(path), KESU_FW_UPGRADE_RET_OK);
  ASSERT_EQ(fw_.ReadFromFile(path), KESU_FW_UPGRADE_RET_OK);
  EXPECT_EQ(fw_.ZuMEKfwUpgradeDatFile.Buffer[1], 0x55667788u);
  std::filesystem::remove(path);
  // A target that cannot be opened gives a write error rather than an exception.
  EXPECT_EQ(fw_.SaveFlashFWtoFile("/nonexistent-dir/x.bin"), KESU_FW_UPGRADE_RET_FILE_WRITE_ERROR);
}

TEST_F(FwLoadTest, HeaderReadersNeedEnoughWords) {
  auto& dat = fw_.ZuMEKfwUpgradeDatFile;
  // Word i holds 1000 + i, so each reader's result shows which word it used: 1076 is word 76, 1077
  // is word 77 and 1078 is word 78.
  for (std::uint32_t i = 0; i < 400; ++i) dat.Buffer[i] = 1000 + i;
  struct Case {
    std::uint32_t words;
    std::uint32_t checksum, revision, size, sum;
  };
  const std::uint32_t na = 0xFFFFFFFF;
  // 0xFFFFFFFF means unavailable. Checksum, revision and the sums need 305 words, and the size
  // word needs 313. For example, the sum of 305 words is 305000 + (0 + ... + 304) = 305000 +
  // 46360.
  const Case cases[] = {
      {304, na, na, na, na},
      {305, 1076, 1077, na, 305 * 1000 + 304 * 305 / 2},
      {312, 1076, 1077, na, 312 * 1000 + 311 * 312 / 2},
      {313, 1076, 1077, 1078, 313 * 1000 + 312 * 313 / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    dat.DWordLength = c.words;
    EXPECT_EQ(fw_.GetCheckSumFromDatFWBuffer(), c.checksum);
    EXPECT_EQ(fw_.GetFWrevisionFromDatBuffer(), c.revision);
    EXPECT_EQ(fw_.GetDatAppFWsize(), c.size);
    EXPECT_EQ(fw_.CalculateCheckSumFromDatFWBuffer(), c.sum);
    EXPECT_EQ(fw_.CheckDATFWdataConsistency(), c.sum);
  }
  auto& flash = fw_.ZuMEKfwUpgradeFlashFile;
  flash.Buffer[78] = 4000;
  // The read-back image's size word is word 78 and needs only 80 words, unlike the 313 words the
  // file image needs.
  flash.DWordLength = 79;
  EXPECT_EQ(fw_.GetFlashAppFWsize(), 0xFFFFFFFFu);
  flash.DWordLength = 80;
  EXPECT_EQ(fw_.GetFlashAppFWsize(), 4000u);
  // The read-back image's checksum and revision need as many words as the
  // file image's.
  flash.Buffer[76] = 76;
  flash.Buffer[77] = 77;
  flash.DWordLength = 304;
  EXPECT_EQ(fw_.GetCheckSumFromFlashFWBuffer(), na);
  EXPECT_EQ(fw_.GetFWrevisionFromFlashBuffer(), na);
  EXPECT_EQ(fw_.CalculateCheckSumFromFlashFWBuffer(), na);
  flash.DWordLength = 305;
  EXPECT_EQ(fw_.GetCheckSumFromFlashFWBuffer(), 76u);
  EXPECT_EQ(fw_.GetFWrevisionFromFlashBuffer(), 77u);
  EXPECT_EQ(fw_.GetFlashAppFWsize(), 4000u);
}

TEST_F(FwLoadTest, CompareImages) {
  auto& file_image = fw_.ZuMEKfwUpgradeDatFile;
  auto& read_back = fw_.ZuMEKfwUpgradeFlashFile;
  // With neither image loaded, the comparison answers -1.
  EXPECT_EQ(fw_.CompareFWbuffers(), -1);
  for (std::uint32_t i = 0; i < 10; ++i) file_image.Buffer[i] = read_back.Buffer[i] = i;
  file_image.DWordLength = 10;
  read_back.DWordLength = 8;
  // Only the shorter length (8 words) is compared, so equal prefixes give 0.
  EXPECT_EQ(fw_.CompareFWbuffers(), 0);  // equal within the shorter
  read_back.Buffer[5] = 99;
  // A mismatch is reported by its 1-based position, so index 5 gives 6.
  EXPECT_EQ(fw_.CompareFWbuffers(), 6);
}

TEST_F(FwLoadTest, ProgressIsRoundedAndNeverAbove100) {
  auto& image = fw_.ZuMEKfwUpgradeDatFile;
  struct Case {
    std::uint32_t pos, len;
    int percent;
  };
  // Progress is 100 * CurPos / DWordLength, rounded half to even and capped at 100, and 0 for a
  // zero length. So 3/200 (1.5) gives 2, 5/200 (2.5) gives 2, 7/200 (3.5) gives 4, and 11/10 (110)
  // gives 100.
  const Case cases[] = {{0, 10, 0}, {5, 0, 0}, {1, 200, 0}, {3, 200, 2}, {5, 200, 2},  // 2.5 to even
                        {7, 200, 4}, {513, 1000, 51}, {1001, 1000, 100}, {11, 10, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + "/" + std::to_string(c.len));
    image.CurPos = c.pos;
    image.DWordLength = c.len;
    EXPECT_EQ(fw_.GetFWupgradeWriteProgress(), c.percent);
  }
}

TEST_F(FwLoadTest, AnEmptyImageIsNeverWritten) {
  test::FakeController controller;
  auto device = controller.add(LoggerUsbVendorID, LoggerUsbProductID, "x");
  // Enumerates one simulated logger with a reply handler that only returns KESU_USB_RET_OK, so the
  // driver has a device it could write to.
  usb_.HidCtlEnumerate(controller, device->info, 0, [](PTUsbDataBuf, std::uint8_t&) { return KESU_USB_RET_OK; });
  // Nothing is loaded, so the start is refused, the status stays OK, and no report reaches the
  // device.
  EXPECT_EQ(fw_.WriteFWstart(), KESU_FW_UPGRADE_RET_INVALID_PARAMETER);
  EXPECT_EQ(fw_.GetStatus(), KESU_FW_UPGRADE_STATUS_OK);
  EXPECT_TRUE(device->written.empty());
}

}  // namespace
}  // namespace KeSU_USB_FW_Upgrade_load_test
}  // namespace logger
