/*
 * Renders transcript entries in the header's one-line text form, folds the host's commands into a
 * run-length summary and counts entries by direction, kind and code. format_entry is the one
 * formatter that text joins, and hex_bytes serves both payload and raw wire dumps.
 */
#include "link/tests/sim/sim_transcript.h"

#include <cstdio>

namespace logger::sim {
namespace {

std::string hex_code(std::uint8_t code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", code);
  return buf;
}

std::size_t usual_length(Direction direction) {
  // Only decides the length marker: a 65-byte host report or a 64-byte device report prints none,
  // and a 6-byte truncated reply gets " [6 bytes]".
  return direction == Direction::HostToDevice ? kReportSize : kReportDataSize;
}

}  // namespace

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i != 0) out += ' ';
    out += buf;
  }
  return out;
}

std::string raw_hex(const TranscriptEntry& entry) { return hex_bytes(entry.wire); }

std::string format_entry(const TranscriptEntry& entry, bool with_time) {
  std::string line;
  if (with_time) line = "[" + std::to_string(entry.tick_ms) + "] ";
  line += entry.direction == Direction::HostToDevice ? "H>D " : "D>H ";
  // Raw entries stop here, so their code, link state and payload fields are never printed, only
  // the wire bytes.
  if (entry.kind == EntryKind::Raw) return line + "raw | " + raw_hex(entry);

  line += entry.scrambled ? "scr " : "pln ";
  line += hex_code(entry.code);
  if (entry.kind == EntryKind::Handshake) line += " handshake";
  if (entry.kind == EntryKind::Echo) line += " echo";
  if (entry.wire.size() != usual_length(entry.direction)) {
    line += " [" + std::to_string(entry.wire.size()) + " bytes]";
  }
  // Trailing zero bytes are trimmed: payload 05 20 00 ... 00 prints " | 05 20", and an all-zero
  // payload prints just " |".
  std::size_t used = entry.payload.size();
  while (used > 0 && entry.payload[used - 1] == 0) --used;
  line += " |";
  if (used > 0) line += " " + hex_bytes(std::span(entry.payload).first(used));
  return line;
}

std::string Transcript::text(bool with_time) const {
  std::string out;
  for (const TranscriptEntry& entry : entries_) out += format_entry(entry, with_time) + "\n";
  return out;
}

std::string Transcript::command_summary() const {
  std::string out;
  int run = 0;
  // -1 equals no byte code, so the first command always starts a new run.
  int last = -1;
  auto flush = [&] {
    if (run == 0) return;
    if (!out.empty()) out += ", ";
    out += hex_code(static_cast<std::uint8_t>(last));
    if (run > 1) out += " x" + std::to_string(run);
  };
  for (const TranscriptEntry& entry : entries_) {
    // Only host commands count, so a reply or handshake between two 0x60 commands does not split
    // their run: 0x60, reply, 0x60 folds to "0x60 x2".
    if (entry.direction != Direction::HostToDevice || entry.kind != EntryKind::Command) continue;
    if (entry.code == last) {
      ++run;
      continue;
    }
    flush();
    last = entry.code;
    run = 1;
  }
  flush();
  return out;
}

std::size_t Transcript::count(Direction direction, EntryKind kind, std::uint8_t code) const {
  std::size_t found = 0;
  for (const TranscriptEntry& entry : entries_) {
    if (entry.direction == direction && entry.kind == kind && entry.code == code) ++found;
  }
  return found;
}

}  // namespace logger::sim
