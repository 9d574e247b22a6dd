#pragma once
// plat::parse_report_descriptor: reads a USB HID report descriptor (the bytes
// a device sends to describe its reports) far enough to size its output
// reports, since hidapi's hidraw backend gives no way to ask the device.
// read_report_descriptor fetches the descriptor of a hidraw node from sysfs.
//
// The descriptor comes from the device, so it is untrusted: every item is
// checked against what remains, sizes and counts are bounded by the limits
// Linux itself applies, and arithmetic is checked; a malformed descriptor is
// an error, never a read out of bounds.
// Thread safety: free functions without shared state; call from any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace plat {

// Limits of the kernel's HID parser: a descriptor it refuses never reaches
// hidraw, so anything beyond them here is hostile or corrupt.
constexpr std::size_t kMaxReportDescriptorSize = 4096;  // HID_MAX_DESCRIPTOR_SIZE
constexpr std::uint32_t kMaxReportSizeBits = 256;       // one field, in bits
constexpr std::uint32_t kMaxReportCount = 12288;        // HID_MAX_USAGES
constexpr std::size_t kMaxReportDataBytes = 16383;      // HID_MAX_BUFFER_SIZE - 1
constexpr std::size_t kMaxGlobalStackDepth = 4;         // HID_GLOBAL_STACK_SIZE

struct ReportDescriptorSummary {
  // Bytes of the longest output report including the report-ID byte, which
  // every hidraw write starts with (byte 0 = 0 on a device without report
  // IDs); 0 when the descriptor declares no output report.
  std::size_t max_output_report_length = 0;
  // True when the descriptor declares report IDs: then every input report
  // read from hidraw starts with its ID byte.
  bool uses_report_ids = false;
};

// Parses `descriptor` into `out`. Returns std::errc::bad_message for a
// truncated item, a Report ID of 0 or above 255, a Report Size or Count past
// the limits above, a report longer than kMaxReportDataBytes, a Pop without
// Push or a Push past kMaxGlobalStackDepth; `out` is then left empty.
// Long items and items this summary does not need are skipped.
std::error_code parse_report_descriptor(std::span<const std::uint8_t> descriptor,
                                        ReportDescriptorSummary& out);

// True for a hidraw device node path: "/dev/hidraw" and 1 to 9 digits.
bool is_hidraw_node_path(std::string_view path);

// Reads the report descriptor of the hidraw node `device_path`
// ("/dev/hidrawN") from `sysfs_root`/class/hidraw/hidrawN/device/
// report_descriptor. Returns std::errc::invalid_argument when the path is
// not a hidraw node, std::errc::file_too_large past kMaxReportDescriptorSize
// bytes, or the error of open/read.
std::error_code read_report_descriptor(std::string_view device_path, std::vector<std::uint8_t>& out,
                                       const std::filesystem::path& sysfs_root = "/sys");

}  // namespace plat
