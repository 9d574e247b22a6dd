// Fuzz target: the HID report descriptor parser, fed the bytes a device
// reports as its descriptor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, data == nullptr ? 0 : size);
  plat::ReportDescriptorSummary summary;
  const std::error_code ec = plat::parse_report_descriptor(bytes, summary);
  // Whatever the input, the result stays within what hidraw can carry.
  if (!ec && summary.max_output_report_length > plat::kMaxReportDataBytes + 1) std::abort();
  if (ec && (summary.max_output_report_length != 0 || summary.uses_report_ids)) std::abort();
  return 0;
}
