#pragma once
// logger::sim::DeviceLink: the logger's side of the USB link and its
// scrambling. It keeps its own copy of the host's 64-byte table, learnt from
// the handshake, and decodes output reports and encodes input reports by the
// wire rules below. Written from the wire rules alone, apart from the host's
// driver, so that each checks the other.
//
// Output report (host to device, 65 bytes): byte 0 report ID 0; the command
// code is (byte 1 + byte 2) mod 256 on either link (a plain report has byte
// 2 = 0); payload byte k (0..61) is byte k+3, less table[k+3] mod 256 once
// the link is scrambled. A report whose code is LinkHandshakeMarker is a
// handshake: bytes 1..64 become the table, the device echoes them and turns
// scrambled. A report shorter than 65 bytes reads as 0 past its end; one
// shorter than 3 bytes, or with another report ID, is ignored.
// Input report (device to host, the 64 bytes after the report ID): plain:
// code, 0, payload; scrambled: r (fresh, 0..254), (code - r) mod 256, then
// payload byte k + table[k+3] mod 256.
//
// States: plain --accept_handshake()--> scrambled --reset()--> plain.
// Thread safety: none; the event-loop thread only.
#include <array>
#include <cstdint>
#include <random>
#include <span>

#include "link/logger_protocol.h"
#include "link/tests/sim/sim_payload.h"

namespace logger::sim {

using InputReport = std::array<std::uint8_t, kReportDataSize>;
using LinkTable = std::array<std::uint8_t, kReportSize>;  // index = report byte; 1..64 used

enum class ReportKind { Handshake, Command, Ignored };

struct DecodedReport {
  ReportKind kind = ReportKind::Ignored;
  std::uint8_t code = 0;  // (byte 1 + byte 2) mod 256; 0 when too short
  Payload payload{};      // bytes 3..64, unscrambled when `scrambled`
  bool scrambled = false; // decoded with the table
};

class DeviceLink {
 public:
  DeviceLink();

  // How the device reads `report` in its present state; changes nothing.
  DecodedReport decode(std::span<const std::uint8_t> report) const;
  // Learns the table from a handshake report, turns scrambled and returns
  // the echo: report bytes 1..64. REQUIRES: decode(report).kind == Handshake.
  InputReport accept_handshake(std::span<const std::uint8_t> report);
  // The input report that carries `payload` as the reply `code`.
  InputReport encode(std::uint8_t code, const Payload& payload);
  // Back to plain with the table forgotten (the device left the bus).
  void reset();

  bool scrambled() const { return scrambled_; }
  const LinkTable& table() const { return table_; }
  // Seeds the generator of the per-report byte r.
  void set_seed(std::uint32_t seed) { rng_.seed(seed); }

 private:
  std::uint8_t draw_random_part();

  LinkTable table_{};
  bool scrambled_ = false;
  std::mt19937 rng_;
};

}  // namespace logger::sim
