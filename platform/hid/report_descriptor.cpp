#include "platform/hid/report_descriptor.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace plat {
namespace {

// Report descriptor items (HID 1.11, 6.2.2), multi-byte data little-endian:
//
// Short item:
//  off size field    meaning, valid values                       bad value
//   0   1   prefix   bits 0-1 bSize: 0, 1, 2 or (code 3) 4 bytes  -
//                    bits 2-3 bType: 0 Main, 1 Global, 2 Local,
//                                    3 reserved (skipped)
//                    bits 4-7 bTag: item within its type
//   1   n   data     n = bSize; unsigned value, 0 when n = 0      truncated
// Long item (prefix 0xFE, skipped):
//   0   1   prefix   0xFE
//   1   1   size     bytes of data that follow                    -
//   2   1   tag      long item tag                                -
//   3   size data                                                 truncated
//
// Items used here; the rest are skipped:
//  type    tag  item          what is done with it
//  Main     9   Output        adds Report Size x Report Count bits to the
//                              output report of the current Report ID
//  Global   7   Report Size   bits per field; <= kMaxReportSizeBits
//  Global   8   Report ID     1..255; its presence means IDs are used
//  Global   9   Report Count  fields per item; <= kMaxReportCount
//  Global  10   Push          saves the globals; depth <= kMaxGlobalStackDepth
//  Global  11   Pop           restores them; never more Pops than Pushes
constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::size_t kLongItemHeaderSize = 3;  // prefix, size, tag
constexpr unsigned kTypeMain = 0, kTypeGlobal = 1;
constexpr unsigned kTagOutput = 9;
constexpr unsigned kTagReportSize = 7, kTagReportId = 8, kTagReportCount = 9;
constexpr unsigned kTagPush = 10, kTagPop = 11;
constexpr std::size_t kReportIds = 256;

struct Globals {
  std::uint32_t report_size = 0;
  std::uint32_t report_count = 0;
  std::uint8_t report_id = 0;
};

constexpr std::string_view kHidrawPrefix = "/dev/hidraw";

std::error_code malformed() { return std::make_error_code(std::errc::bad_message); }

}  // namespace

std::error_code parse_report_descriptor(std::span<const std::uint8_t> descriptor,
                                        ReportDescriptorSummary& out) {
  out = {};
  ReportDescriptorSummary summary;
  Globals globals;
  std::array<Globals, kMaxGlobalStackDepth> stack{};
  std::size_t depth = 0;
  // Bits of each output report so far, by report ID. Each stays below
  // kMaxReportDataBytes * 8, so adding one item's bits cannot overflow.
  std::array<std::uint64_t, kReportIds> output_bits{};
  std::array<bool, kReportIds> output_declared{};

  std::size_t pos = 0;
  while (pos < descriptor.size()) {
    const std::uint8_t prefix = descriptor[pos];
    const std::size_t remaining = descriptor.size() - pos - 1;
    if (prefix == kLongItemPrefix) {
      if (remaining < kLongItemHeaderSize - 1) return malformed();
      const std::size_t data_size = descriptor[pos + 1];
      if (remaining - (kLongItemHeaderSize - 1) < data_size) return malformed();
      pos += kLongItemHeaderSize + data_size;
      continue;
    }
    const std::size_t size_code = prefix & 0x03u;
    const std::size_t data_size = size_code == 3 ? 4 : size_code;
    const unsigned type = (prefix >> 2) & 0x03u;
    const unsigned tag = prefix >> 4;
    if (remaining < data_size) return malformed();
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < data_size; ++i) {
      value |= static_cast<std::uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
    }
    pos += 1 + data_size;

    if (type == kTypeGlobal) {
      switch (tag) {
        case kTagReportSize:
          if (value > kMaxReportSizeBits) return malformed();
          globals.report_size = value;
          break;
        case kTagReportCount:
          if (value > kMaxReportCount) return malformed();
          globals.report_count = value;
          break;
        case kTagReportId:
          if (value == 0 || value >= kReportIds) return malformed();
          globals.report_id = static_cast<std::uint8_t>(value);
          summary.uses_report_ids = true;
          break;
        case kTagPush:
          if (depth == stack.size()) return malformed();
          stack[depth++] = globals;
          break;
        case kTagPop:
          if (depth == 0) return malformed();
          globals = stack[--depth];
          break;
        default:
          break;
      }
    } else if (type == kTypeMain && tag == kTagOutput) {
      // Both factors are bounded above, so the product fits easily.
      const std::uint64_t item_bits =
          static_cast<std::uint64_t>(globals.report_size) * globals.report_count;
      output_declared[globals.report_id] = true;
      std::uint64_t& bits = output_bits[globals.report_id];
      bits += item_bits;
      if (bits > static_cast<std::uint64_t>(kMaxReportDataBytes) * 8) return malformed();
    }
  }

  // Any Output item declares its report, even one of zero bits.
  std::uint64_t max_bits = 0;
  bool any_output = false;
  for (std::size_t id = 0; id < kReportIds; ++id) {
    if (!output_declared[id]) continue;
    any_output = true;
    if (output_bits[id] > max_bits) max_bits = output_bits[id];
  }
  if (any_output) {
    // Whole bytes, then the report-ID byte every hidraw write starts with.
    summary.max_output_report_length = static_cast<std::size_t>((max_bits + 7) / 8) + 1;
  }
  out = summary;
  return {};
}

bool is_hidraw_node_path(std::string_view path) {
  if (!path.starts_with(kHidrawPrefix)) return false;
  const std::string_view number = path.substr(kHidrawPrefix.size());
  return !number.empty() && number.size() <= 9 &&
         number.find_first_not_of("0123456789") == std::string_view::npos;
}

std::error_code read_report_descriptor(std::string_view device_path, std::vector<std::uint8_t>& out,
                                       const std::filesystem::path& sysfs_root) {
  out.clear();
  // The node's name becomes part of a sysfs path, so nothing but
  // "/dev/hidrawN" ("..", "/") may get through.
  if (!is_hidraw_node_path(device_path)) return std::make_error_code(std::errc::invalid_argument);
  const std::string_view number = device_path.substr(kHidrawPrefix.size());
  const std::filesystem::path file = sysfs_root / "class" / "hidraw" /
                                     ("hidraw" + std::string(number)) / "device" /
                                     "report_descriptor";

  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  // One byte more than the limit tells a descriptor that is too long.
  std::vector<std::uint8_t> bytes(kMaxReportDescriptorSize + 1);
  std::size_t filled = 0;
  std::error_code result;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = {errno, std::generic_category()};
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (result) return result;
  if (filled > kMaxReportDescriptorSize) return std::make_error_code(std::errc::file_too_large);
  bytes.resize(filled);
  out = std::move(bytes);
  return {};
}

}  // namespace plat
