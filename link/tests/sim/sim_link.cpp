/*
 * Carries out the wire rules of sim_link.h. decode only reads, accept_handshake stores the table
 * and turns the link scrambled, encode builds input reports, and reset returns to plain. The table
 * is indexed by report byte, so payload byte k pairs with table[k+3] in both directions.
 */
#include "link/tests/sim/sim_link.h"

#include <algorithm>

namespace logger::sim {
namespace {

constexpr std::size_t kPayloadOffset = 3;  // report byte of payload byte 0
// Three header bytes (ID and the two code bytes) plus the payload fill the report exactly.
static_assert(kPayloadOffset + kPayloadSize == kReportSize);
// The fixed seed makes the sequence of r bytes repeat from run to run unless set_seed is called.
constexpr std::uint32_t kDefaultSeed = 0x5EED;

// The report padded (or cut) to 65 bytes; missing bytes read as 0.
LinkTable padded(std::span<const std::uint8_t> report) {
  LinkTable out{};
  // A longer report is cut at 65 bytes; a shorter one is zero-filled.
  std::copy_n(report.begin(), std::min(report.size(), out.size()), out.begin());
  return out;
}

}  // namespace

DeviceLink::DeviceLink() : rng_(kDefaultSeed) {}

DecodedReport DeviceLink::decode(std::span<const std::uint8_t> report) const {
  DecodedReport decoded;
  if (report.size() < kPayloadOffset || report[0] != 0) {
    // An ignored report of 3 or more bytes still gets its code, for the transcript.
    if (report.size() >= kPayloadOffset) decoded.code = static_cast<std::uint8_t>(report[1] + report[2]);
    return decoded;  // Ignored
  }
  const LinkTable bytes = padded(report);
  decoded.code = static_cast<std::uint8_t>(bytes[1] + bytes[2]);
  // The handshake payload is taken raw, even on a link that is already scrambled.
  if (decoded.code == LinkHandshakeMarker) {
    decoded.kind = ReportKind::Handshake;
    std::copy_n(bytes.begin() + kPayloadOffset, kPayloadSize, decoded.payload.begin());
    return decoded;
  }
  decoded.kind = ReportKind::Command;
  decoded.scrambled = scrambled_;
  for (std::size_t k = 0; k < kPayloadSize; ++k) {
    const std::size_t i = k + kPayloadOffset;
    // The subtraction wraps mod 256: wire byte 0x05 with table byte 0x10 gives 0xF5.
    decoded.payload[k] = scrambled_ ? static_cast<std::uint8_t>(bytes[i] - table_[i]) : bytes[i];
  }
  return decoded;
}

InputReport DeviceLink::accept_handshake(std::span<const std::uint8_t> report) {
  table_ = padded(report);
  // Byte 0 is the report ID position and never takes part in scrambling.
  table_[0] = 0;
  scrambled_ = true;
  InputReport echo{};
  std::copy_n(table_.begin() + 1, echo.size(), echo.begin());
  return echo;
}

InputReport DeviceLink::encode(std::uint8_t code, const Payload& payload) {
  InputReport out{};  // out[i] is report byte i + 1
  if (scrambled_) {
    // The two bytes add back to the code: code 0x21, r 0x30 gives 0xF1, and 0x30 + 0xF1 = 0x121,
    // which is 0x21 mod 256.
    const std::uint8_t random_part = draw_random_part();
    out[0] = random_part;
    out[1] = static_cast<std::uint8_t>(code - random_part);
  } else {
    out[0] = code;
    out[1] = 0;
  }
  for (std::size_t k = 0; k < kPayloadSize; ++k) {
    const std::size_t i = k + kPayloadOffset;
    // out is offset by one because the input report leaves out the report ID byte.
    out[i - 1] = scrambled_ ? static_cast<std::uint8_t>(payload[k] + table_[i]) : payload[k];
  }
  return out;
}

void DeviceLink::reset() {
  table_.fill(0);
  scrambled_ = false;
}

// `% 255` keeps r in 0..254.
std::uint8_t DeviceLink::draw_random_part() { return static_cast<std::uint8_t>(rng_() % 255); }

}  // namespace logger::sim
