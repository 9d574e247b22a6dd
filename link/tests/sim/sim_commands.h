#pragma once
// The simulated logger's command handling: what the device does with one
// decoded command (code and 62-byte payload) in each mode, and the payload
// of its reply. Pure functions over DeviceState; the link, the bus, faults
// and timing belong to SimLogger (sim_logger.h).
//
// The request and reply layouts are tabled in sim_commands.cpp, beside the
// code; the bootloader's commands live in sim_bootloader.cpp.
// Thread safety: none; the event-loop thread only.
#include <cstdint>

#include "link/tests/sim/sim_payload.h"
#include "link/tests/sim/sim_state.h"

namespace logger::sim {

// Payload byte 2 of the replies that carry a status (tag chunks, FRAM and SD
// packets, and every reply that acknowledges a write or an action). Any
// value but kStatusDone means the device did not carry the request out and
// left its state as it was; the host may send the same request again.
inline constexpr std::size_t kStatusOffset = 2;
enum TransferStatus : std::uint8_t {
  kStatusDone = 0,
  kStatusNoTag = 1,       // no battery tag answers at that bus address
  kStatusBadRequest = 2,  // index, count, address or flag bytes out of range
  kStatusRefused = 3,     // not allowed now (serial number outside production mode)
};

// 0x93 reply, byte 0: the sector that 0x92 copied into RAM is ready there.
inline constexpr std::uint8_t kSdReadyInRam = 0x10;

// Byte 1 of a 0x30 chunk reply: 60 (bytes of text) for chunks 0 to 9, and
// this value for any other index, which carries nothing to store.
inline constexpr std::uint8_t kStringChunkText = 60;
inline constexpr std::uint8_t kStringChunkNone = 0xFF;

struct CommandOutcome {
  enum class Kind {
    Reply,    // send `reply` with the command's code
    NoReply,  // unknown command (or not served in this mode): silence
    Restart,  // 0xF1 with a valid pattern: leave the bus, come back in `restart_into`
  };
  Kind kind = Kind::NoReply;
  Payload reply{};
  Mode restart_into = Mode::Application;
};

// Runs one command in the mode of `s`, changing `s` as the device would.
CommandOutcome run_command(DeviceState& s, std::uint8_t code, const Payload& request);
CommandOutcome run_application_command(DeviceState& s, std::uint8_t code, const Payload& request);
CommandOutcome run_bootloader_command(DeviceState& s, std::uint8_t code, const Payload& request);

// The reply to a request that the device refuses without acting on it:
// request bytes 0 and 1 echoed, byte 2 = `status`, the rest zero.
Payload refusal_reply(const Payload& request, std::uint8_t status);

// Forgets what the device holds only while powered or running: the RAM
// buffer, the SD copy state, the tag enumeration latch, production and
// calibration modes. Called when the device comes (back) onto the bus.
void reset_volatile(DeviceState& s);

// Shared by both modes. 0xF1: bytes 0 to 3 GoToBootloaderPattern or
// GoToApplicationPattern name the mode to restart into; any other bytes are
// ignored (no reply, no restart).
CommandOutcome run_restart_command(const Payload& request);
// 0xE0: the revisions record, with wStatus from the mode.
CommandOutcome run_revisions_command(const DeviceState& s);

}  // namespace logger::sim
