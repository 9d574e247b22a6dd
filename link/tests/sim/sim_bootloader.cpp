#include "link/tests/sim/sim_commands.h"

// Bootloader-mode commands of the simulated logger. For now the bootloader
// only tells who it is (0xE0, wStatus = 1) and restarts on 0xF1; the flash
// commands (0x80, 0x81, 0x85, 0x86: block buffer, programming and read-back)
// belong here, with their layouts tabled beside them, when they are added.
// Every other command gets no reply.

namespace logger::sim {

CommandOutcome run_bootloader_command(DeviceState& s, std::uint8_t code, const Payload& request) {
  switch (code) {
    case 0xE0: return run_revisions_command(s);
    case 0xF1: return run_restart_command(request);
    default: return {};
  }
}

}  // namespace logger::sim
