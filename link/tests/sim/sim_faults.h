#pragma once
// logger::sim::FaultPlan: faults that tests inject into the simulated
// logger, each bound to a command code and to a window of occurrences of it
// (the nth occurrence and the count - 1 after it, counted per fault from
// when it was added).
//
//   sim.faults().add({.code = 0x61, .nth = 3, .count = 2, .action = FaultAction::Drop});
//   sim.faults().add({.code = 0x21, .action = FaultAction::Status, .status = 1});
//   sim.faults().add({.nth = 5, .action = FaultAction::FailWrite});  // 5th write, any code
//   sim.faults().add({.code = 0x80, .action = FaultAction::Patch, .offset = 2, .bytes = {0}});
//   sim.faults().add({.code = 0x91, .nth = 4, .action = FaultAction::Previous});
//
// Occurrences: FailWrite counts writes (of `code`, or every write with
// kAnyCode); WrongEcho counts handshakes; the others count commands of
// `code` (or every command) that reach the device.
// A command with several replies (0x86: "in progress" replies, then the
// final one): Drop, Duplicate, Truncate, Patch, NoEcho and Previous act on
// the final reply, Delay moves all of them, Stale comes before all of them.
// Previous replaces the reply after the other changes; the reply it stands
// for is still the one a later Previous or Stale answers with.
// Thread safety: none; the event-loop thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/tests/sim/sim_payload.h"

namespace logger::sim {

enum class FaultAction {
  Drop,       // the device carries the command out; its reply is lost
  Status,     // the device refuses, state unchanged: `status` in the reply's status
              // field (refusal_reply in sim_commands.h): byte 2 with bytes 0 and 1
              // echoed; in the bootloader byte 3 of 0x80/0x81, word 6 of 0x85/0x86
  Delay,      // the reply comes `delay` later than it otherwise would
  Duplicate,  // the reply comes twice
  Stale,      // the previous reply of that code (zeros when none) comes first
  Truncate,   // only the first `length` bytes of the reply's input report arrive
  FailWrite,  // write_report fails; the device never sees the report
  WrongEcho,  // the handshake echo differs from the table in one byte
  Patch,      // the device acts as usual; its reply's payload bytes from `offset`
              // are replaced by `bytes` (those past the payload's end are left out)
  NoEcho,     // the device acts as usual; its reply leaves out the echo of the
              // request's index fields: payload bytes 0 and 1 come as 0
  Previous,   // the device acts as usual, but answers with the reply it gave to
              // the command of that code before this one (zeros when none)
};

inline constexpr int kAnyCode = -1;

struct Fault {
  int code = kAnyCode;  // command code (0..255), or kAnyCode
  int nth = 1;          // first occurrence hit, from 1
  int count = 1;        // occurrences hit
  FaultAction action = FaultAction::Drop;
  std::uint8_t status = 1;                     // Status: the value in the status field
  std::chrono::milliseconds delay{100};        // Delay
  std::size_t length = 0;                      // Truncate: bytes that arrive
  std::size_t offset = 0;                      // Patch: first payload byte replaced
  std::vector<std::uint8_t> bytes{};           // Patch: the bytes written there
};

// One Patch fault's change to a reply payload.
struct PayloadPatch {
  std::size_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// What the faults do to one report; several may apply at once.
struct FaultHits {
  bool fail_write = false;
  bool wrong_echo = false;
  bool drop = false;
  bool duplicate = false;
  bool stale = false;
  bool no_echo = false;
  bool previous = false;
  std::optional<std::uint8_t> status;
  std::optional<std::chrono::milliseconds> delay;
  std::optional<std::size_t> truncate;
  std::vector<PayloadPatch> patches;  // in the order the faults were added

  // Applies `patches` to `payload`, in order.
  void patch(Payload& payload) const;
};

class FaultPlan {
 public:
  // Adds a fault; nth below 1 counts as 1, a negative count as 0.
  void add(const Fault& fault);
  void clear() { faults_.clear(); }
  // True when every fault added has hit all its occurrences.
  bool all_fired() const;

  // Count one occurrence and say what hits it. on_write: every report handed
  // to write_report (`code` = decoded code); on_handshake: a handshake that
  // reached the device; on_command: a command that reached the device.
  FaultHits on_write(std::uint8_t code);
  FaultHits on_handshake();
  FaultHits on_command(std::uint8_t code);

 private:
  struct Entry {
    Fault fault;
    int seen;
  };
  enum class Stage { Write, Handshake, Command };
  FaultHits count(Stage stage, std::uint8_t code);

  std::vector<Entry> faults_;
};

}  // namespace logger::sim
