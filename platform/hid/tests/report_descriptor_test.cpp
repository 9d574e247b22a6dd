/*
 * Tests the HID report descriptor parser and the sysfs descriptor reader. Table-driven cases check
 * that parse_report_descriptor gives the right output report length and report-ID flag for
 * well-formed descriptors, and that it rejects malformed ones with bad_message and a zeroed
 * summary. A fixture builds a separate sysfs-like tree for each test under the test temp
 * directory. It checks read_report_descriptor against that tree for file content, size limits and
 * path checks.
 */
#include "platform/hid/report_descriptor.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace plat {
namespace report_descriptor_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A vendor-defined device with one 64-byte input and one 64-byte output
// report and no report IDs, as the logger declares them.
const Bytes kVendor64 = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Var, Abs)
    0xC0,              // End Collection
};

// Joins the byte vectors in order, so a test can put extra items before kVendor64 and still expect
// kVendor64's result.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The expected length is the longest output report's bits rounded up to whole bytes, plus one byte
// even when no report IDs are used: 64 data bytes give 65, and a zero-bit item gives 1. Items
// under the same report ID add up, so ID 1's 32 and 40 bytes make 72 and give 73, beating ID 2's
// 63.
TEST(ReportDescriptor, SizesTheLongestOutputReport) {
  struct Case {
    const char* what;
    Bytes descriptor;
    std::size_t output_length;
    bool uses_report_ids;
  };
  // Pop case worked through: four 1-bit fields (4 bits) plus, after Pop, sixteen 8-bit fields (128
  // bits) make 132 bits, which round up to 17 bytes, plus one gives 18.
  const Case cases[] = {
      {"vendor 64 in / 64 out, no IDs", kVendor64, 65, false},
      {"empty descriptor", {}, 0, false},
      {"input only",
       {0x75, 0x08, 0x95, 0x40, 0x81, 0x02}, 0, false},
      {"boot keyboard LEDs: 5 bits + 3 padding bits make one byte",
       {0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x95, 0x05, 0x75, 0x01, 0x91, 0x02,  // 5 x 1 bit
        0x95, 0x01, 0x75, 0x03, 0x91, 0x03},                                     // 1 x 3 bits
       2, false},
      {"odd bit count rounds up to whole bytes",
       {0x75, 0x01, 0x95, 0x09, 0x91, 0x02}, 3, false},
      {"two IDs: items of one ID add up, the longest report wins",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x20, 0x91, 0x02,  // ID 1: 32 bytes
        0x85, 0x02, 0x95, 0x3F, 0x91, 0x02,              // ID 2: 63 bytes
        0x85, 0x01, 0x95, 0x28, 0x91, 0x02},             // ID 1: +40 = 72 bytes
       73, true},
      {"two IDs, the second longer",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x10, 0x91, 0x02,   // ID 1: 16 bytes
        0x85, 0x02, 0x95, 0x3F, 0x91, 0x02},              // ID 2: 63 bytes
       64, true},
      {"Feature items are not output",
       {0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0, false},
      {"zero-bit output item still declares the report (ID byte only)",
       {0x75, 0x08, 0x95, 0x00, 0x91, 0x02}, 1, false},
      {"Pop restores size and count",
       {0x75, 0x08, 0x95, 0x10,              // 8 x 16
        0xA4, 0x75, 0x01, 0x95, 0x04, 0x91, 0x02,  // Push; 4 bits out
        0xB4, 0x91, 0x02},                   // Pop; 16 bytes out
       18, false},
      {"Pop restores the report ID",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x04,
        0xA4, 0x85, 0x02, 0x95, 0x08, 0x91, 0x02,  // ID 2: 8 bytes
        0xB4, 0x91, 0x02, 0x91, 0x02, 0x91, 0x02},  // ID 1: 3 x 4 = 12 bytes
       13, true},
      {"long item skipped",
       concat({{0xFE, 0x03, 0x10, 0x91, 0x91, 0x91}, kVendor64}), 65, false},
      {"four-byte data, reserved type and locals skipped",
       {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x02, 0x00, 0x00, 0x00,  // size 8, count 2 (4-byte data)
        0x0C, 0x0D, 0x01,                                            // reserved-type items
        0x91, 0x02},
       3, false},
      {"largest sizes the kernel accepts",
       {0x76, 0x00, 0x01, 0x96, 0xFF, 0x01, 0x91, 0x02}, 511 * 32 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportDescriptorSummary summary;
    // A false result means success; ASSERT stops at the first case that fails to parse, so that
    // case's summary fields are not checked.
    ASSERT_FALSE(parse_report_descriptor(c.descriptor, summary));
    EXPECT_EQ(summary.max_output_report_length, c.output_length);
    EXPECT_EQ(summary.uses_report_ids, c.uses_report_ids);
  }
}

TEST(ReportDescriptor, RejectsMalformedDescriptors) {
  struct Case {
    const char* what;
    Bytes descriptor;
  };
  // Cut-off items, out-of-range size, count and ID values, reports longer than the limit, and
  // unbalanced or too-deep Push/Pop must all be refused.
  const Case cases[] = {
      {"short item data cut off", {0x75, 0x08, 0x26, 0xFF}},
      {"four-byte data cut off", {0x97, 0x01, 0x00, 0x00}},
      {"long item header cut off", {0xFE, 0x05}},
      {"long item data cut off", {0xFE, 0x05, 0x10, 0x00, 0x00}},
      {"Report Size past 256 bits", {0x76, 0x01, 0x01}},
      {"Report Count past 12288", {0x96, 0x01, 0x30}},
      {"Report Count 2^32 - 1", {0x97, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Report ID 0", {0x85, 0x00}},
      {"Report ID without data is 0", {0x84}},
      {"Report ID past 255", {0x86, 0x00, 0x01}},
      {"one item longer than a report may be",
       {0x76, 0x00, 0x01, 0x96, 0x00, 0x30, 0x91, 0x02}},
      {"items adding up past the longest report",
       {0x76, 0x00, 0x01, 0x96, 0xFF, 0x01, 0x91, 0x02, 0x95, 0x01, 0x91, 0x02}},
      {"Pop without Push", {0x75, 0x08, 0xB4}},
      {"more Pops than Pushes", {0xA4, 0xB4, 0xB4}},
      {"Push past the stack depth", {0xA4, 0xA4, 0xA4, 0xA4, 0xA4}},
      {"valid descriptor truncated by one byte", Bytes(kVendor64.begin(), kVendor64.end() - 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportDescriptorSummary summary;
    // Seeded with a nonzero value so the check below shows that a failed parse resets the length
    // rather than leaving it as it was.
    summary.max_output_report_length = 99;
    EXPECT_EQ(parse_report_descriptor(c.descriptor, summary), std::errc::bad_message);
    EXPECT_EQ(summary.max_output_report_length, 0u);
  }
}

// Each report is 16 bits x 8000 = 16000 bytes, giving 16001. Together the 255 reports would go far
// past one report's limit, so passing shows the limit is counted per report ID.
TEST(ReportDescriptor, OutputsOfManyReportIdsStayWithinTheirOwnLimit) {
  // 255 reports of 16000 bytes each: fine one by one, whatever the total.
  Bytes d = {0x75, 0x10, 0x96, 0x40, 0x1F};  // 16 bits x 8000
  for (int id = 1; id <= 255; ++id) {
    d.insert(d.end(), {0x85, static_cast<std::uint8_t>(id), 0x91, 0x02});
  }
  ReportDescriptorSummary summary;
  ASSERT_FALSE(parse_report_descriptor(d, summary));
  EXPECT_EQ(summary.max_output_report_length, 16001u);
}

// Builds a separate sysfs-like tree for each test. The directory name adds the process ID and test
// name so that concurrent test processes and tests never share files, and SetUp first removes
// anything left by an earlier run with the same name.
class ReportDescriptorFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("sysfs_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Writes the bytes where read_report_descriptor, given root_ as its sysfs root, looks for the
  // node's descriptor: class/hidraw/<node>/device/report_descriptor.
  void write_descriptor(const std::string& node, const Bytes& bytes) {
    const auto dir = root_ / "class" / "hidraw" / node / "device";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path root_;
};

TEST_F(ReportDescriptorFile, ReadsTheDescriptorOfAHidrawNode) {
  write_descriptor("hidraw3", kVendor64);
  Bytes out;
  ASSERT_FALSE(read_report_descriptor("/dev/hidraw3", out, root_));
  EXPECT_EQ(out, kVendor64);

  // A descriptor of exactly kMaxReportDescriptorSize bytes is still read whole; one byte more
  // fails with file_too_large in the next test.
  write_descriptor("hidraw4", Bytes(kMaxReportDescriptorSize, 0xB4));
  ASSERT_FALSE(read_report_descriptor("/dev/hidraw4", out, root_));
  EXPECT_EQ(out.size(), kMaxReportDescriptorSize);
}

TEST_F(ReportDescriptorFile, RefusesOtherPathsMissingFilesAndOversizedDescriptors) {
  write_descriptor("hidraw1", Bytes(kMaxReportDescriptorSize + 1, 0));
  write_descriptor("hidraw2", kVendor64);
  struct Case {
    const char* path;
    std::errc error;
  };
  // Each malformed path is refused with invalid_argument, even where it would reach an existing
  // node as /dev/hidraw2/../hidraw2 does. A missing node gives no_such_file_or_directory, and the
  // oversized hidraw1 gives file_too_large.
  const Case cases[] = {
      {"/dev/hidraw1", std::errc::file_too_large},
      {"/dev/hidraw9", std::errc::no_such_file_or_directory},
      {"/dev/hidraw", std::errc::invalid_argument},
      {"/dev/hidraw2/../hidraw2", std::errc::invalid_argument},
      {"/dev/hidraw-2", std::errc::invalid_argument},
      {"/dev/hidraw 2", std::errc::invalid_argument},
      {"/dev/usb/hiddev0", std::errc::invalid_argument},
      {"hidraw2", std::errc::invalid_argument},
      {"/dev/hidraw1234567890", std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts nonempty so the check below shows that every failure clears the output.
    Bytes out = {1, 2, 3};
    EXPECT_EQ(read_report_descriptor(c.path, out, root_), c.error);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace report_descriptor_test
}  // namespace plat
