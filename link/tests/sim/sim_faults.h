#pragma once
// logger::sim::FaultPlan: faults that tests inject into the simulated
// logger, each bound to a command code and to a window of occurrences of it
// (the nth occurrence and the count - 1 after it, counted per fault from
// when it was added).
//
//   sim.faults().add({.code = 0x61, .nth = 3, .count = 2, .action = FaultAction::Drop});
//   sim.faults().add({.code = 0x21, .action = FaultAction::Status, .status = 1});
//   sim.faults().add({.nth = 5, .action = FaultAction::FailWrite});  // 5th write, any code
//
// Occurrences: FailWrite counts writes (of `code`, or every write with
// kAnyCode); WrongEcho counts handshakes; the others count commands of
// `code` (or every command) that reach the device.
// Thread safety: none; the event-loop thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace logger::sim {

enum class FaultAction {
  Drop,       // the device carries the command out; its reply is lost
  Status,     // the device refuses: byte 2 = `status`, bytes 0 and 1 echoed, state unchanged
  Delay,      // the reply comes `delay` later than it otherwise would
  Duplicate,  // the reply comes twice
  Stale,      // the previous reply of that code (zeros when none) comes first
  Truncate,   // only the first `length` bytes of the reply's input report arrive
  FailWrite,  // write_report fails; the device never sees the report
  WrongEcho,  // the handshake echo differs from the table in one byte
};

inline constexpr int kAnyCode = -1;

struct Fault {
  int code = kAnyCode;  // command code (0..255), or kAnyCode
  int nth = 1;          // first occurrence hit, from 1
  int count = 1;        // occurrences hit
  FaultAction action = FaultAction::Drop;
  std::uint8_t status = 1;                     // Status: non-zero byte 2
  std::chrono::milliseconds delay{100};        // Delay
  std::size_t length = 0;                      // Truncate: bytes that arrive
};

// What the faults do to one report; several may apply at once.
struct FaultHits {
  bool fail_write = false;
  bool wrong_echo = false;
  bool drop = false;
  bool duplicate = false;
  bool stale = false;
  std::optional<std::uint8_t> status;
  std::optional<std::chrono::milliseconds> delay;
  std::optional<std::size_t> truncate;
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
