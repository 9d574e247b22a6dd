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
#include <vector>

#include "link/tests/sim/sim_payload.h"
#include "link/tests/sim/sim_state.h"

namespace logger::sim {

// Payload byte 2 of the application's replies that carry a status (tag
// chunks, FRAM and SD packets, and every reply that acknowledges a write or
// an action). The bootloader's flash replies carry it elsewhere: byte 3 for
// 0x80/0x81 (kPieceStatusOffset), word 6 for 0x85/0x86 (kFlashStatusOffset).
// Any value but kStatusDone (and, for 0x86, kStatusFlashBusy) means the
// device did not carry the request out and left its state as it was; the
// host may send the same request again.
inline constexpr std::size_t kStatusOffset = 2;
inline constexpr std::size_t kPieceStatusOffset = 3;
inline constexpr std::size_t kFlashStatusOffset = 6;
enum TransferStatus : std::uint8_t {
  kStatusDone = 0,
  kStatusNoTag = 1,       // no battery tag answers at that bus address
  kStatusBadRequest = 2,  // index, count, address or flag bytes out of range
  kStatusRefused = 3,     // not allowed now (serial number outside production
                          // mode, flash command without the guard word)
  kStatusFlashBusy = 8,   // 0x86: the write is still running, another reply follows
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
  // Replies that answer the same request before `reply`, in order (0x86:
  // "write still in progress"). Empty for every other command.
  std::vector<Payload> interim{};
};

// Runs one command in the mode of `device`, changing `device` as the logger would.
CommandOutcome run_command(DeviceState& device, std::uint8_t code, const Payload& request);
CommandOutcome run_application_command(DeviceState& device, std::uint8_t code, const Payload& request);
CommandOutcome run_bootloader_command(DeviceState& device, std::uint8_t code, const Payload& request);

// The reply to a request that the device refuses without acting on it:
// request bytes 0 and 1 echoed, byte 2 = `status`, the rest zero.
Payload refusal_reply(const Payload& request, std::uint8_t status);
// The refusal of `code` in the mode of `device`, with `status` in the field where
// that reply carries its status: the bootloader's flash codes as tabled in
// sim_bootloader.cpp (bootloader_refusal), everything else refusal_reply.
Payload refusal_reply(const DeviceState& device, std::uint8_t code, const Payload& request,
                      std::uint8_t status);
// The bootloader's refusal of a flash command (0x80, 0x81, 0x85, 0x86):
// 0x80/0x81 byte 2 (count) 0, byte 3 `status`; 0x85/0x86 word 6 `status`;
// every other byte 0. REQUIRES: code is one of the four.
Payload bootloader_refusal(std::uint8_t code, std::uint16_t status);
bool is_flash_command(std::uint8_t code);

// Forgets what the device holds only while powered or running: the RAM
// buffer, the SD copy state, the tag enumeration latch, production and
// calibration modes, the bootloader's block buffer. Called when the device comes (back) onto the bus.
void reset_volatile(DeviceState& device);

// Shared by both modes. 0xF1: bytes 0 to 3 GoToBootloaderPattern or
// GoToApplicationPattern name the mode to restart into; any other bytes are
// ignored (no reply, no restart).
CommandOutcome run_restart_command(const Payload& request);
// 0xE0: the revisions record, with wStatus from the mode.
CommandOutcome run_revisions_command(const DeviceState& device);

}  // namespace logger::sim
