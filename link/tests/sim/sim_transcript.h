#pragma once
// logger::sim::Transcript: every report between the host and the simulated
// logger, in wire order, as the device saw or sent it: time, direction,
// kind, link state, decoded code and payload, and the bytes on the wire.
// Host reports are recorded when write_report accepts them; device reports
// when they reach the host (a dropped reply, or one lost because the device
// left the bus first, is not on the wire and not recorded).
//
// Text form, one line per report (hex upper case, payload trimmed of
// trailing zero bytes, " [n bytes]" when the wire length is not the usual
// 65 to the device or 64 to the host):
//   H>D scr 0x61 | 05 20           a command, decoded with the table
//   D>H scr 0x61 | 05 20 00 11 22  its reply
//   H>D pln 0x5A handshake | ...   table bytes 3..64;  D>H pln 0x5A echo | ...
//   D>H raw | ...                  unsolicited or ignored reports: the wire bytes
// Thread safety: none; the event-loop thread only.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/tests/sim/sim_payload.h"

namespace logger::sim {

enum class Direction { HostToDevice, DeviceToHost };
enum class EntryKind { Handshake, Echo, Command, Reply, Raw };

struct TranscriptEntry {
  std::uint64_t tick_ms = 0;  // loop time when sent (host) or delivered (device)
  Direction direction = Direction::HostToDevice;
  EntryKind kind = EntryKind::Raw;
  bool scrambled = false;  // the device's link state for this report
  std::uint8_t code = 0;   // decoded command code
  Payload payload{};       // decoded payload (the table for handshake and echo)
  std::vector<std::uint8_t> wire;  // host: report ID + 64 bytes; device: 64 bytes
};

class Transcript {
 public:
  void add(TranscriptEntry entry) { entries_.push_back(std::move(entry)); }
  void clear() { entries_.clear(); }
  const std::vector<TranscriptEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  // One line per entry (see above); `with_time` prefixes "[tick] ".
  std::string text(bool with_time = false) const;
  // The host's commands in order, runs of one code folded:
  // "0xE0, 0x60 x16, 0x62".
  std::string command_summary() const;
  // Number of entries of that direction and kind with that code.
  std::size_t count(Direction direction, EntryKind kind, std::uint8_t code) const;

 private:
  std::vector<TranscriptEntry> entries_;
};

// One line of the text form, without a line break.
std::string format_entry(const TranscriptEntry& entry, bool with_time = false);
// The wire bytes, two hex digits each, separated by spaces.
std::string raw_hex(const TranscriptEntry& entry);
std::string hex_bytes(std::span<const std::uint8_t> bytes);

}  // namespace logger::sim
